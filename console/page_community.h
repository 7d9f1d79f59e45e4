// The "Community" page: the directory-publishing settings of ChatAdmin,
// held as fields for the editor's save, which corrects times out of range.
#pragma once

#include <string>
#include <vector>

#include "console/config_page.h"

class CPropertyPage7_Directory : public ConfigPage {
 public:
  // Reads the values from ChatAdmin, which it creates when missing.
  CPropertyPage7_Directory();

  bool weekdays = true;       // ChatWeekDays
  bool weekends = true;       // ChatWeekEnds
  bool bySchedule = false;    // ChatPublishBySched
  std::string startHour;      // ChatStartHrs, "%2i"
  std::string startMinutes;   // ChatStartMins, "%02i"
  std::string endHour;        // ChatEndHrs, "%2i"
  std::string endMinutes;     // ChatEndMins, "%02i"
  bool publishAlways = true;  // ChatPublish
  bool unlisted = false;      // ChatUnlisted
  std::string comment;        // ChatComment
  std::string category = "General";  // ChatClass
  bool startPM = false;       // ChatStartPM
  bool endPM = false;         // ChatEndPM

  // The two publishing boxes exclude each other: the one clicked wins.
  void OnPublish();
  void OnBySchedule();
  // What UpdateControls enables: the schedule's controls with "by
  // schedule", the listing details with either publishing box.
  bool ScheduleEnabled() const { return bySchedule; }
  bool ListingEnabled() const { return publishAlways || bySchedule; }
  // The checks run on every change of a time text: they only warn (the
  // save corrects the value). True when the text is acceptable.
  static bool CheckHour(const std::string& text);
  static bool CheckMinutes(const std::string& text);

  // The listing categories, in the list's order.
  static const std::vector<std::string>& Categories();
  // The item the category list selects: the first that begins with the
  // stored category (any case); -1 when none.
  int CategoryIndex() const;
  // The category as the list gives it back: the item's text, or empty.
  void TakeCategory(int index);
};
