// The editor's save: the rows of a first run, the conversions, one
// transaction that readers see whole, a refused save that changes nothing,
// and the service switch.
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <thread>

#include "console/config_driver.h"
#include "console/property_sheet.h"
#include "host/server_app.h"
#include "tests/console/editor_fixture.h"

namespace {

using ConfigSaveTest = EditorTest;

// The key listings are compared as whole vectors, so the expected names must stand in the order
// the store returns them, which ignores case. Sorting here lets the tables below list names in any
// order; a name listed twice would stay twice and fail the comparison.
std::vector<std::string> Sorted(std::vector<std::string> names) {
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    return CompareNoCase(a, b) < 0;
  });
  return names;
}

// No page is touched, so each row comes from the defaults a sheet takes when the store holds
// nothing.
TEST_F(ConfigSaveTest, InvisibleRunOnAnEmptyStoreWritesExactlyTheFirstRunRows) {
  ASSERT_TRUE(config::RunConfigurationEditor(true));
  EXPECT_EQ(theApp.propertySheet, nullptr);  // never left pointing at the gone sheet
  EXPECT_EQ(registry.SubKeys(Root()), (std::vector<std::string>{"ChatAdmin", "ChatChans", "ChatNicks",
                                                                "ChatSecurity", "ChatServer", "HTTP", "IRC"}));
  const std::map<std::string, std::vector<std::string>> rows = {
      {"", {"ChatConfigTime", "NTService", "Startup", "ChatNetStyle", "Hostname", "Limit", "DNS"}},
      {"ChatServer", {"ChatUid", "ChatContact", "ChatEmail", "ChatNetStyle", "ChatServerName"}},
      {"ChatChans",
       {"ChatAllowDynChan", "ChatChanShow0", "ChatAllowUsersReg", "ChatUid", "ChatAllowRegChan", "ChatMaxReg"}},
      {"ChatNicks", {"ChatUseRegNicks", "ChatAllowUsersReg", "ChatMaxNicks", "ChatRegNickRequired"}},
      {"ChatAdmin",
       {"ChatPublish", "ChatPublishBySched", "ChatUnlisted", "ChatComment", "ChatClass", "ChatEndHrs", "ChatEndMins",
        "ChatEndPM", "ChatStartHrs", "ChatStartMins", "ChatStartPM", "ChatWeekDays", "ChatWeekEnds"}},
      {"HTTP", {"Channel", "Only", "Port", "Hostname", "Limit", "DNS"}},
      {"ChatSecurity",
       {"ChatFloodControl", "ChatFloodInterval", "ChatFloodMaxPenalties", "ChatUserMaxChannels", "ChatNoSpoof",
        "ChatAudit", "ChatHidingHostname"}},
      {"IRC", {"Hostname", "Only", "Port", "Ports", "Limit", "DNS"}},
  };
  // Equality catches an extra row as well as a missing one, and the key is printed because the
  // loop would otherwise not tell which block differs.
  for (const auto& [key, names] : rows) EXPECT_EQ(registry.ValueNames(Root(key)), Sorted(names)) << key;

  EXPECT_EQ(registry.GetDword(Root(), "ChatConfigTime"), DWORD(now));
  EXPECT_EQ(registry.GetDword(Root(), "Startup"), 1u);
  EXPECT_EQ(registry.GetString(Root(), "NTService"), "");
  EXPECT_EQ(registry.GetString(Root("IRC"), "Ports"), "7000,6667");
  // The port is the first number of the list above: "7000,6667" gives 7000.
  EXPECT_EQ(registry.GetDword(Root("IRC"), "Port"), 7000u);
  EXPECT_EQ(registry.GetString(Root("HTTP"), "Channel"), "Lobby");
  EXPECT_EQ(registry.GetDword(Root("HTTP"), "Port"), 8000u);
  EXPECT_EQ(registry.GetString(Root("ChatServer"), "ChatUid"), "Chat Server");
  EXPECT_EQ(registry.GetString(Root("ChatServer"), "ChatContact"), "?");
  // The name is built from the same held time as ChatConfigTime, so the expected text is computed
  // from it and not written out.
  EXPECT_EQ(registry.GetString(Root("ChatChans"), "ChatUid"), Format("SVCAGENT-%lld", (long long)now));
  EXPECT_EQ(registry.GetDword(Root("ChatNicks"), "ChatUseRegNicks"), 1u);
  EXPECT_EQ(registry.GetDword(Root("ChatAdmin"), "ChatStartHrs"), 5u);
  EXPECT_EQ(registry.GetDword(Root("ChatAdmin"), "ChatEndHrs"), 10u);
  EXPECT_EQ(registry.GetString(Root("ChatAdmin"), "ChatClass"), "General");
  EXPECT_EQ(registry.GetDword(Root("ChatSecurity"), "ChatFloodMaxPenalties"), 8u);
}

// The rows are seeded before a sheet exists because a sheet reads the store when it is built.
// Seeding them later would leave the defaults in the sheet, and the save would overwrite 250 and
// "Technology".
TEST_F(ConfigSaveTest, ConversionsAndValuesKeptWhenNotEdited) {
  ASSERT_TRUE(registry.SetString(Root("ChatServer"), "ChatMotd", "old motd"));
  ASSERT_TRUE(registry.SetDword(Root("ChatServer"), "ChatMotdTime", 5));
  ASSERT_TRUE(registry.SetDword(Root("ChatServer"), "ChatNetStyle", 1));
  ASSERT_TRUE(registry.SetDword(Root("ChatChans"), "ChatMaxReg", 250));
  ASSERT_TRUE(registry.SetString(Root("ChatAdmin"), "ChatClass", "Technology"));
  // Port takes the leading number of the first entry. "6667-6670,7000" stops at the dash and gives
  // 6667; "irc,6667" gives 0 because the second entry is not tried; "-5" and "99999" lie outside
  // the port range and give 0.
  const struct {
    const char* ports;
    DWORD port;
  } portCases[] = {{"6667-6670,7000", 6667}, {"irc,6667", 0}, {"-5", 0}, {"99999", 0}};
  for (const auto& c : portCases) {
    // A new sheet per case reads back what the case before it saved, so the kept values go through
    // four rounds of reading and writing.
    CMyPropertySheet sheet;
    sheet.general.chatPorts = c.ports;
    // The community fields are free text. Hour "13" falls outside a twelve-hour clock and ends as
    // 10, the same hour a first run writes; "7pm" keeps its leading 7; minutes "60" and "-5" both
    // end as 0.
    sheet.community.endHour = "13";
    sheet.community.startHour = "7pm";
    sheet.community.endMinutes = "60";
    sheet.community.startMinutes = "-5";
    ASSERT_TRUE(config::WriteConfiguration(sheet, ""));
    EXPECT_EQ(registry.GetDword(Root("IRC"), "Port"), c.port) << c.ports;
    // The list is stored as typed even when no port could be taken from it.
    EXPECT_EQ(registry.GetString(Root("IRC"), "Ports"), c.ports);
    EXPECT_EQ(registry.GetDword(Root("ChatAdmin"), "ChatEndHrs"), 10u);
    EXPECT_EQ(registry.GetDword(Root("ChatAdmin"), "ChatStartHrs"), 7u);
    EXPECT_EQ(registry.GetDword(Root("ChatAdmin"), "ChatEndMins"), 0u);
    EXPECT_EQ(registry.GetDword(Root("ChatAdmin"), "ChatStartMins"), 0u);
  }
  // Style 1: the Rooms page was never shown, and its values are written
  // as they were read.
  EXPECT_EQ(registry.GetDword(Root("ChatChans"), "ChatMaxReg"), 250u);
  EXPECT_EQ(registry.GetString(Root("ChatAdmin"), "ChatClass"), "Technology");
  EXPECT_EQ(registry.GetString(Root("ChatServer"), "ChatMotd"), "old motd");
  // A time of 5 can't come from the held clock, so finding it still there shows that an unedited
  // message is not stamped again.
  EXPECT_EQ(registry.GetDword(Root("ChatServer"), "ChatMotdTime"), 5u);

  CMyPropertySheet edited;
  // Going through the change handler marks the message as edited, and that makes the save write
  // both the new text and a new time.
  edited.client.OnMotdChange("new\r\nmotd");
  ASSERT_TRUE(config::WriteConfiguration(edited, ""));
  EXPECT_EQ(registry.GetString(Root("ChatServer"), "ChatMotd"), "new\r\nmotd");
  EXPECT_EQ(registry.GetDword(Root("ChatServer"), "ChatMotdTime"), DWORD(now));
}

// The value name of key path (below HKEY_LOCAL_MACHINE) as another process
// reads it, through a connection of its own.
class RawReader {
 public:
  // The busy timeout lets a read wait up to five seconds for a lock held by a save, where it would
  // otherwise fail at once.
  explicit RawReader(const std::string& file) {
    sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_busy_timeout(db_, 5000);
  }
  // SQLite refuses to close a connection that has open statements, so Value must finalize each one
  // it prepares on every path.
  ~RawReader() { sqlite3_close(db_); }
  // A plain BEGIN takes no snapshot yet; the first SELECT does. Reads between Begin and End then
  // see one state of the store, while without it each Value call could see a different save.
  bool Begin() { return sqlite3_exec(db_, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK; }
  void End() { sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr); }
  // Walks the key tree one path step at a time, from the row without a parent down to the last
  // key, then fetches the value's raw bytes. A missing key or value gives an empty string, the
  // same as a value with no data.
  std::string Value(const std::string& path, const std::string& name) {
    sqlite3_int64 id = -1;
    std::string rest = "HKEY_LOCAL_MACHINE\\" + path;
    bool first = true;
    while (!rest.empty()) {
      // On the last step there is no backslash left: cut is npos, substr returns the whole
      // remainder, and rest becomes empty, which ends the loop.
      const std::size_t cut = rest.find('\\');
      const std::string step = rest.substr(0, cut);
      rest = cut == std::string::npos ? "" : rest.substr(cut + 1);
      sqlite3_stmt* s = nullptr;
      sqlite3_prepare_v2(db_,
                         first ? "SELECT id FROM keys WHERE parent IS NULL AND name = ?1"
                               : "SELECT id FROM keys WHERE parent = ?2 AND name = ?1",
                         -1, &s, nullptr);
      sqlite3_bind_text(s, 1, step.c_str(), -1, SQLITE_TRANSIENT);
      // The statement for the root has no second parameter, so the parent id is bound from the
      // second step on.
      if (!first) sqlite3_bind_int64(s, 2, id);
      id = sqlite3_step(s) == SQLITE_ROW ? sqlite3_column_int64(s, 0) : -1;
      sqlite3_finalize(s);
      first = false;
      // The statement is already finalized here, so the early return leaks nothing.
      if (id < 0) return "";
    }
    sqlite3_stmt* s = nullptr;
    // The table name is quoted because VALUES is an SQL keyword.
    sqlite3_prepare_v2(db_, "SELECT data FROM \"values\" WHERE key = ?1 AND name = ?2", -1, &s, nullptr);
    sqlite3_bind_int64(s, 1, id);
    sqlite3_bind_text(s, 2, name.c_str(), -1, SQLITE_TRANSIENT);
    std::string data;
    // The length is passed along because a DWORD's bytes may be zero. The copy has to be made
    // before the finalize, which ends the life of the column's memory.
    if (sqlite3_step(s) == SQLITE_ROW)
      data.assign(static_cast<const char*>(sqlite3_column_blob(s, 0)), std::size_t(sqlite3_column_bytes(s, 0)));
    sqlite3_finalize(s);
    return data;
  }

 private:
  sqlite3* db_ = nullptr;
};

TEST_F(ConfigSaveTest, AReaderSeesTheOldOrTheNewConfigurationNeverHalf) {
  CMyPropertySheet sheet;
  sheet.general.chatPorts = "even";
  // This save puts a full configuration in place before the thread starts to read.
  ASSERT_TRUE(config::WriteConfiguration(sheet, ""));
  std::atomic<bool> done{false};
  std::atomic<int> reads{0}, mixed{0};
  const std::string root = "Software\\Loquorium\\Loquorium\\1.3";
  std::thread reader([&] {
    // The connection is opened, used and closed on the reader's own thread.
    RawReader raw(registry.path());
    while (!done.load()) {
      if (!raw.Begin()) continue;
      // The first row and the last block of one save.
      const std::string stamp = raw.Value(root, "ChatConfigTime");
      const std::string dns = raw.Value(root + "\\HTTP", "DNS");
      const std::string ports = raw.Value(root + "\\IRC", "Ports");
      // Ending the transaction lets go of the snapshot; otherwise the next BEGIN would fail and
      // the reader would stay on the old state.
      raw.End();
      // A stamp that is missing or not four bytes long can't be judged, so the round counts
      // neither as read nor as mixed.
      if (stamp.size() != 4) continue;
      DWORD time = 0;
      std::memcpy(&time, stamp.data(), 4);
      // Strings are stored with their closing zero, and a DWORD with its low byte first. The
      // comparison therefore appends '\0' to the ports and gives the DNS literals an explicit
      // length of 4, since they would otherwise end at their first zero byte.
      const bool odd = time % 2 == 1;
      // Odd saves write ports "odd" and DNS 0, even ones "even" and DNS 1.
      if (ports != std::string(odd ? "odd" : "even") + '\0' || dns != std::string(odd ? "\0\0\0\0" : "\1\0\0\0", 4))
        ++mixed;
      ++reads;
    }
  });
  // Time, ports and DNS change together before each save. For i = 1 the time is 1700000001, which
  // is odd, with "odd" and DNS switched off; i = 2 turns all three back.
  for (int i = 1; i <= 60; ++i) {
    now = 1700000000 + i;
    sheet.general.chatPorts = i % 2 == 1 ? "odd" : "even";
    sheet.general.disableDns = i % 2 == 1;
    ASSERT_TRUE(config::WriteConfiguration(sheet, ""));
  }
  done = true;
  // The thread uses the counters and strings by reference, so it must have ended before they are
  // checked or go out of scope.
  reader.join();
  // A reader that never finished a round would also report no mixed ones, so at least one read is
  // required.
  EXPECT_GT(reads.load(), 0);
  EXPECT_EQ(mixed.load(), 0);
}

TEST_F(ConfigSaveTest, ARefusedSaveSaysSoAndChangesNothing) {
  CMyPropertySheet sheet;
  ASSERT_TRUE(config::WriteConfiguration(sheet, ""));
  sheet.general.chatPorts = "6000";
  // The clock moves on so that a stamp written by the refused save would differ from the first
  // one.
  now += 100;
  sqlite3* holder = nullptr;
  ASSERT_EQ(sqlite3_open(registry.path().c_str(), &holder), SQLITE_OK);
  // BEGIN IMMEDIATE takes the write lock at once without changing a row, so the save finds the
  // store busy until the rollback.
  ASSERT_EQ(sqlite3_exec(holder, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  // The save gives up after 200 ms instead of holding up the test for the longer wait, which is
  // set again right afterwards for later saves.
  registry::SetBusyTimeoutMs(200);
  EXPECT_FALSE(config::WriteConfiguration(sheet, ""));
  registry::SetBusyTimeoutMs(10000);
  sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(holder);
  ASSERT_FALSE(messages.texts.empty());
  EXPECT_NE(messages.Last().find("The configuration could not be saved"), std::string::npos) << messages.Last();
  EXPECT_EQ(registry.GetString(Root("IRC"), "Ports"), "7000,6667");
  EXPECT_EQ(registry.GetDword(Root(), "ChatConfigTime"), DWORD(now - 100));
}

TEST_F(ConfigSaveTest, ServiceSwitch) {
  {
    CMyPropertySheet sheet;
    sheet.general.runAsService = true;
    // The result is the name to store as NTService, empty for no service. With no name entered,
    // the service is called "Loquorium".
    EXPECT_EQ(config::ApplyServiceSwitch(sheet, false), "Loquorium");
    sheet.general.serviceName = "ChatSvc";
    EXPECT_EQ(config::ApplyServiceSwitch(sheet, false), "ChatSvc");
    // Nothing was saved between the two calls, so the second one still counts as switching on and
    // installs again.
    EXPECT_EQ(calls, (std::vector<std::string>{"install", "install"}));
  }
  ASSERT_TRUE(registry.SetString(Root(), "NTService", "Loquorium"));
  calls.clear();
  {
    // This sheet is built after NTService was stored and so starts as a service; clearing the flag
    // is then a real change.
    CMyPropertySheet sheet;
    sheet.general.runAsService = false;
    serviceRunning = true;
    // While the service runs the switch is refused: the old name comes back, so a save would keep
    // it, and nothing is removed.
    EXPECT_EQ(config::ApplyServiceSwitch(sheet, false), "Loquorium");
    EXPECT_EQ(messages.Last(), "The service must be stopped with systemctl before you make this change.");
    EXPECT_TRUE(calls.empty());
    serviceRunning = false;
    EXPECT_EQ(config::ApplyServiceSwitch(sheet, false), "");
    EXPECT_EQ(calls, (std::vector<std::string>{"remove"}));
    // Editing another machine's settings never touches this one's service.
    calls.clear();
    EXPECT_EQ(config::ApplyServiceSwitch(sheet, true), "");
    EXPECT_TRUE(calls.empty());
    // Unchanged: nothing happens.
    sheet.general.runAsService = true;
    EXPECT_EQ(config::ApplyServiceSwitch(sheet, false), "Loquorium");
    EXPECT_TRUE(calls.empty());
  }
}

TEST_F(ConfigSaveTest, TheSwitchInstallsAndRemovesTheUnitThroughTheServiceLayer) {
  TempDir units, bin;
  ScopedEnv unitDir("LOQUORIUM_UNIT_DIR", units.path());
  // With PATH cut down to this directory, the script below is the systemctl that gets found, not
  // the machine's own. It can do its work with shell builtins alone.
  ScopedEnv path("PATH", bin.path());
  // The script appends its arguments to a file, one line per call, answers is-active with
  // "inactive" so that removal isn't refused, and reports success.
  WriteFile(bin.File("systemctl"), "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" + bin.File("calls") +
                                       "'\n[ \"$1\" = is-active ] && echo inactive\nexit 0\n");
  ASSERT_EQ(::chmod(bin.File("systemctl").c_str(), 0755), 0);
  // The time is copied first because ResetHost replaces the host functions, the clock among them.
  const std::time_t fixed = now;
  config::ResetHost();
  config::Host().now = [fixed] { return fixed; };
  config::Host().canBindPort80 = [](const std::string&) { return false; };

  CMyPropertySheet on;
  on.general.runAsService = true;
  // The switch runs while the arguments are evaluated, so the unit is installed before its name is
  // written to the store.
  ASSERT_TRUE(config::WriteConfiguration(on, config::ApplyServiceSwitch(on, false)));
  EXPECT_TRUE(FileExists(units.File("Loquorium.service")));
  EXPECT_EQ(registry.GetString(Root(), "NTService"), "Loquorium");
  EXPECT_NE(ReadFile(bin.File("calls")).find("enable Loquorium.service"), std::string::npos);

  // Built after the first save, this sheet reads the stored service name. Built earlier, it would
  // start without a service, and clearing the flag would change nothing.
  CMyPropertySheet off;
  EXPECT_TRUE(off.general.runAsServiceAsBuilt);
  off.general.runAsService = false;
  ASSERT_TRUE(config::WriteConfiguration(off, config::ApplyServiceSwitch(off, false)));
  EXPECT_FALSE(FileExists(units.File("Loquorium.service")));
  EXPECT_EQ(registry.GetString(Root(), "NTService"), "");
}

}  // namespace
