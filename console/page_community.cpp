/*
 * Loads the directory settings from the store into plain fields and holds the rules the view
 * applies to them: which publishing box gives way, which time texts draw a warning, and how a
 * stored category maps to a list item and back. A value missing from the store leaves its field at
 * the default, and so does a store that cannot be opened for writing.
 */
#include "console/page_community.h"

#include <memory>

#include "console/config_fields.h"
#include "platform/format.h"
#include "runtime/reg_key.h"

CPropertyPage7_Directory::CPropertyPage7_Directory() : ConfigPage("Community") {
  std::unique_ptr<RegKey> root(OpenConfigKey(nullptr));
  if (!root->OpenForWrite()) return;
  RegKey admin(*root, "ChatAdmin");
  if (!admin.Create(false)) return;
  DWORD value = 0;
  auto flag = [&](const char* name, bool& field) {
    if (admin.QueryDword(name, &value)) field = value != 0;
  };
  // Hours are padded with a blank and minutes with a zero: 7 becomes " 7" as an hour and "07" as a
  // minute.
  auto number = [&](const char* name, const char* format, std::string& field) {
    if (admin.QueryDword(name, &value)) field = Format(format, int(value));
  };
  flag("ChatPublish", publishAlways);
  flag("ChatPublishBySched", bySchedule);
  flag("ChatUnlisted", unlisted);
  admin.QueryString("ChatComment", comment);
  admin.QueryString("ChatClass", category);
  // An empty category would select the first item in CategoryIndex, since every text begins with
  // the empty one.
  if (category.empty()) category = "General";
  number("ChatEndHrs", "%2i", endHour);
  number("ChatEndMins", "%02i", endMinutes);
  flag("ChatEndPM", endPM);
  number("ChatStartHrs", "%2i", startHour);
  number("ChatStartMins", "%02i", startMinutes);
  flag("ChatStartPM", startPM);
  flag("ChatWeekDays", weekdays);
  flag("ChatWeekEnds", weekends);
}

void CPropertyPage7_Directory::OnPublish() {
  if (publishAlways && bySchedule) bySchedule = false;
}

void CPropertyPage7_Directory::OnBySchedule() {
  if (publishAlways && bySchedule) publishAlways = false;
}

// Hours run on a 12-hour clock, with AM or PM held apart, so 0 and 13 both draw the warning.
bool CPropertyPage7_Directory::CheckHour(const std::string& text) {
  const long long value = config::LeadingNumber(text);
  if (value >= 1 && value <= 12) return true;
  config::Message("Not a valid time value. Must be between 1 and 12", config::Icon::kStop);
  return false;
}

bool CPropertyPage7_Directory::CheckMinutes(const std::string& text) {
  const long long value = config::LeadingNumber(text);
  if (value >= 0 && value <= 59) return true;
  config::Message("Not a valid time value. Must be between 0 and 59", config::Icon::kStop);
  return false;
}

const std::vector<std::string>& CPropertyPage7_Directory::Categories() {
  static const std::vector<std::string> items = {"Adult",         "Art & Music", "Business",   "Education",
                                                 "Entertainment", "General",     "Politics",   "Recreation",
                                                 "Technology",    "Unclassified"};
  return items;
}

// Compares only as many characters as the stored text has: "ent" finds "Entertainment", while "E"
// stops at "Education", the earlier of two.
int CPropertyPage7_Directory::CategoryIndex() const {
  const std::vector<std::string>& items = Categories();
  for (std::size_t i = 0; i < items.size(); ++i)
    if (items[i].size() >= category.size() && EqualsNoCase(items[i].substr(0, category.size()), category))
      return int(i);
  return -1;
}

void CPropertyPage7_Directory::TakeCategory(int index) {
  const std::vector<std::string>& items = Categories();
  category = index >= 0 && index < int(items.size()) ? items[std::size_t(index)] : std::string();
}
