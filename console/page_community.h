// The "Community" page: the directory-publishing settings of ChatAdmin,
// held as fields for the editor's save, which corrects times out of range.
#pragma once

#include <string>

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
};
