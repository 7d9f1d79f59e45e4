/*
 * Runs one session of the configuration editor and stores its result. A sheet object holds the
 * values, filled either by a hidden initialisation or by the user in a window. The service switch
 * is then acted on, and the name it returns goes into the store together with the page values. The
 * save is one transaction over a root key and its sub-keys. Leaving the window without OK skips
 * both the service step and the save.
 */
#include "console/config_driver.h"

#include "console/console.h"

#include <memory>

#include "console/config_fields.h"
#include "console/config_sheet_window.h"
#include "console/property_sheet.h"
#include "host/server_app.h"
#include "platform/registry_store.h"
#include "runtime/process_info.h"
#include "runtime/reg_key.h"

namespace config {
namespace {

DWORD Flag(bool value) { return value ? 1 : 0; }

// A time text of the Community page as the save stores it.
DWORD ClockPart(const std::string& text, long long low, long long high, DWORD otherwise) {
  // Falls back to otherwise when the number is out of range. For a start hour (1 to 12, otherwise
  // 5), "7" gives 7, while "13" gives 5, and so does an empty text, because it reads as 0. For
  // minutes 0 is in range, so an empty text gives 0.
  const long long value = LeadingNumber(text);
  return value >= low && value <= high ? DWORD(value) : otherwise;
}

// Each block opens its own key below the root and is skipped as a whole
// when that key cannot be made.
template <typename Write>
void Block(RegKey& root, const char* subKey, Write write) {
  // The key object lives only for this call, so a later block may open the same sub-key again, as
  // the two HTTP blocks do.
  RegKey key(root, subKey);
  if (key.Create(false)) write(key);
}

}  // namespace

// The returned name is worked out from the page first: empty when the service is switched off, the
// product name when it is on but unnamed. The steps after that act on the service, and just one of
// them changes the name.
std::string ApplyServiceSwitch(CMyPropertySheet& sheet, bool remote) {
  CMyPropertyPage1_Gen& general = sheet.general;
  std::string name = general.runAsService
                         ? (general.serviceName.empty() ? std::string(kProductName) : general.serviceName)
                         : std::string();
  // Compares with the state the page was built with, so saving an untouched switch neither
  // installs nor removes anything. The name is still returned, because the save writes its row
  // either way.
  if (general.runAsService == general.runAsServiceAsBuilt) return name;
  if (remote) {
    // The service manager that would act is this machine's, not the one
    // whose settings are edited.
    Message("The service of a remote machine is installed or removed on that machine with \"-install\" or "
            "\"-remove\".",
            Icon::kExclamation);
    return name;
  }
  if (general.runAsService) {
    Host().installService();
  } else if (Host().serviceRunning()) {
    Message(kServiceStopFirstText, Icon::kStop);
    // A running service is not removed, so the row must not go empty as the switch alone would
    // make it. The product name is returned in its place.
    name = kProductName;
  } else {
    Host().removeService();
  }
  return name;
}

bool WriteConfiguration(CMyPropertySheet& sheet, const std::string& serviceName) {
  CMyPropertyPage1_Gen& general = sheet.general;
  CMyPropertyPage2_Client& client = sheet.client;
  CMyPropertyPage5_Chan& rooms = sheet.rooms;
  CMyPropertyPage6_Nick& nicks = sheet.nicknames;
  CPropertyPage7_Directory& community = sheet.community;
  CMyPropertyPage4_Hub& security = sheet.security;
  // The page holds "disable" and the store holds "enabled", so the flag is turned round here: a
  // ticked box is stored as 0.
  const DWORD dns = general.disableDns ? 0 : 1;
  // The host name counts only while the server is bound to it. Otherwise an empty text is stored,
  // which also clears a name saved earlier.
  const std::string hostName = general.onlyThisHostName ? general.hostName : std::string();
  const DWORD only = Flag(general.onlyThisHostName);
  const DWORD limit = DWORD(general.connectionLimit);

  // Opened before any key, so that the writes below belong to it. If it is not active the function
  // leaves before the first write.
  registry::Transaction save(RegKey::RemoteHandle());
  if (!save.IsActive()) {
    Message("The configuration could not be saved: the settings store cannot be written.", Icon::kStop);
    return false;
  }
  std::unique_ptr<RegKey> root(OpenConfigKey(nullptr));
  if (root->Create(false)) {
    root->SetDword("ChatConfigTime", DWORD(Host().now()));
    root->SetString("NTService", serviceName);
    root->SetDword("Startup", Flag(general.startup));
    root->SetDword("ChatNetStyle", DWORD(general.netStyle));
    root->SetString("Hostname", hostName);
    root->SetDword("Limit", limit);
    root->SetDword("DNS", dns);
  }
  Block(*root, "ChatServer", [&](RegKey& key) {
    key.SetString("ChatUid", general.description);
    key.SetString("ChatContact", general.contact);
    key.SetString("ChatEmail", general.email);
    key.SetDword("ChatNetStyle", DWORD(general.netStyle));
    key.SetString("ChatServerName", general.serverName);
    // A time of 0 leaves the stored message and its time as they are. The two rows are written
    // together or not at all, so a message never gets another one's time.
    if (client.motdTime != 0) {
      key.SetString("ChatMotd", client.motd);
      key.SetDword("ChatMotdTime", DWORD(client.motdTime));
    }
  });
  Block(*root, "ChatChans", [&](RegKey& key) {
    key.SetDword("ChatAllowDynChan", Flag(rooms.allowDynamicRooms));
    key.SetDword("ChatChanShow0", Flag(rooms.showEmptyRooms));
    key.SetDword("ChatAllowUsersReg", Flag(rooms.allowUsersRegister));
    key.SetString("ChatUid", rooms.agentNick);
    key.SetDword("ChatAllowRegChan", Flag(rooms.allowRegisteredRooms));
    key.SetDword("ChatMaxReg", DWORD(rooms.maxRegisteredRooms));
  });
  Block(*root, "ChatNicks", [&](RegKey& key) {
    key.SetDword("ChatUseRegNicks", Flag(nicks.useRegisteredNicks));
    key.SetDword("ChatAllowUsersReg", Flag(nicks.allowUsersRegister));
    key.SetDword("ChatMaxNicks", DWORD(nicks.maxNicks));
    key.SetDword("ChatRegNickRequired", Flag(nicks.registeredNickRequired));
  });
  Block(*root, "ChatAdmin", [&](RegKey& key) {
    key.SetDword("ChatPublish", Flag(community.publishAlways));
    key.SetDword("ChatPublishBySched", Flag(community.bySchedule));
    key.SetDword("ChatUnlisted", Flag(community.unlisted));
    key.SetString("ChatComment", community.comment);
    key.SetString("ChatClass", community.category);
    key.SetDword("ChatEndHrs", ClockPart(community.endHour, 1, 12, 10));
    key.SetDword("ChatEndMins", ClockPart(community.endMinutes, 0, 59, 0));
    key.SetDword("ChatEndPM", Flag(community.endPM));
    key.SetDword("ChatStartHrs", ClockPart(community.startHour, 1, 12, 5));
    key.SetDword("ChatStartMins", ClockPart(community.startMinutes, 0, 59, 0));
    key.SetDword("ChatStartPM", Flag(community.startPM));
    key.SetDword("ChatWeekDays", Flag(community.weekdays));
    key.SetDword("ChatWeekEnds", Flag(community.weekends));
  });
  Block(*root, "HTTP", [&](RegKey& key) {
    key.SetString("Channel", general.defaultRoom);
    key.SetDword("Only", only);
    key.SetDword("Port", DWORD(general.webPort));
  });
  Block(*root, "ChatSecurity", [&](RegKey& key) {
    key.SetDword("ChatFloodControl", Flag(security.floodControl));
    key.SetDword("ChatFloodInterval", DWORD(security.floodInterval));
    key.SetDword("ChatFloodMaxPenalties", DWORD(security.floodPenalties));
    key.SetDword("ChatUserMaxChannels", DWORD(security.roomsPerUser));
    key.SetDword("ChatNoSpoof", Flag(security.spoofProtection));
    key.SetDword("ChatAudit", Flag(security.auditing));
    key.SetDword("ChatHidingHostname", Flag(security.hideHostNames));
  });
  Block(*root, "IRC", [&](RegKey& key) {
    // Port takes the number at the start of the list, while Ports keeps the whole text.
    // "6667,7000" gives Port 6667; "70000" or a text without leading digits gives Port 0.
    const long long port = LeadingNumber(general.chatPorts);
    key.SetString("Hostname", hostName);
    key.SetDword("Only", only);
    key.SetDword("Port", port > 0 && port <= 65535 ? DWORD(port) : 0);
    key.SetString("Ports", general.chatPorts);
    key.SetDword("Limit", limit);
    key.SetDword("DNS", dns);
  });
  // Completes the HTTP key begun above. Only comes from the same constant in both blocks, so the
  // second write does not alter it.
  Block(*root, "HTTP", [&](RegKey& key) {
    key.SetString("Hostname", hostName);
    key.SetDword("Only", only);
    key.SetDword("Limit", limit);
    key.SetDword("DNS", dns);
  });
  // The sub-key objects went away at the end of their blocks; the root object is released here, so
  // none of them outlasts the transaction.
  root.reset();
  if (!save.Commit()) {
    Message("The configuration could not be saved; the stored configuration is unchanged.", Icon::kStop);
    return false;
  }
  return true;
}

bool RunConfigurationEditor(bool invisible) {
  CMyPropertySheet sheet(theApp.remoteMachine);
  theApp.propertySheet = &sheet;
  // The pointer never outlives the sheet it names.
  struct ClearPointer {
    // Declared after the sheet and therefore destroyed before it, on the early return as well as
    // at the end.
    ~ClearPointer() { theApp.propertySheet = nullptr; }
  } clear;

  // A display that is named but does not answer is no display: the editor
  // then saves at once, as with -init.
  if (!invisible && !console::EnsureApplication()) invisible = true;
  if (invisible) {
    // Creating the hidden sheet initialises its first page, with the
    // first-run proposals.
    sheet.general.InitDialog();
  } else if (!RunSheetWindow(sheet)) {
    // Leaves before the service step, so a cancelled window installs and removes nothing and the
    // caller gets no reason to reload the servers.
    return false;
  }
  // Has to run before the write, which needs the name it returns. A non-empty machine name means
  // the edited settings belong to another machine.
  const std::string serviceName = ApplyServiceSwitch(sheet, !theApp.remoteMachine.empty());
  return WriteConfiguration(sheet, serviceName);
}

}  // namespace config
