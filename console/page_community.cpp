#include "console/page_community.h"

#include <memory>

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
  auto number = [&](const char* name, const char* format, std::string& field) {
    if (admin.QueryDword(name, &value)) field = Format(format, int(value));
  };
  flag("ChatPublish", publishAlways);
  flag("ChatPublishBySched", bySchedule);
  flag("ChatUnlisted", unlisted);
  admin.QueryString("ChatComment", comment);
  admin.QueryString("ChatClass", category);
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
