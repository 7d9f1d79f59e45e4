/*
 * Links the pages to their sheet and keeps the ordered list of those shown as tabs. The pages are
 * members, so tabs_ holds plain pointers that stay valid as long as the sheet, which is why it
 * cannot be copied.
 */
#include "console/property_sheet.h"

#include <algorithm>

#include "runtime/process_info.h"

CMyPropertySheet::CMyPropertySheet(const std::string& remoteMachine) {
  // The page constructors have already run by now, so they cannot use their sheet pointer.
  for (ConfigPage* page : AllPages()) page->sheet = this;
  tabs_ = {&general, &client, &operators, &servers, &security, &community};
  // The general page has loaded netStyle by this point; 0 shows both extra tabs, after community.
  if (general.netStyle == 0) {
    tabs_.push_back(&rooms);
    tabs_.push_back(&nicknames);
  }
  title = kProductName;
  if (!remoteMachine.empty()) title += " on " + remoteMachine;
}

void CMyPropertySheet::ShowRoomsAndNicknames(bool show) {
  auto remove = [this](ConfigPage* page) { tabs_.erase(std::remove(tabs_.begin(), tabs_.end(), page), tabs_.end()); };
  // Removing both first means that a repeated call with true adds no duplicates and keeps their
  // order.
  remove(&rooms);
  remove(&nicknames);
  if (show) {
    tabs_.push_back(&rooms);
    tabs_.push_back(&nicknames);
  }
  if (tabsChanged) tabsChanged();
}

std::vector<std::string> CMyPropertySheet::TabCaptions() const {
  std::vector<std::string> captions;
  for (const ConfigPage* page : tabs_) captions.push_back(page->caption);
  return captions;
}

bool CMyPropertySheet::IsTab(const ConfigPage* page) const {
  return std::find(tabs_.begin(), tabs_.end(), page) != tabs_.end();
}

std::vector<ConfigPage*> CMyPropertySheet::AllPages() {
  return {&general, &client, &operators, &servers, &security, &rooms, &nicknames, &community, &web};
}
