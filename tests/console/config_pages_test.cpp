// The pages' models over a real store: what they read, propose and check,
// and what their item dialogs write, with the dialogs played by the test.
#include "console/property_sheet.h"
#include "tests/console/editor_fixture.h"

namespace {

using GeneralPageTest = EditorTest;

// The values are checked straight after the sheet is built, without InitDialog, so the constructor
// has to supply them. Style 0 is the one with all eight tabs here; the later tests get six in
// styles 1 and 2.
TEST_F(GeneralPageTest, AnEmptyStoreGivesTheFirstConfiguration) {
  CMyPropertySheet sheet;
  const CMyPropertyPage1_Gen& page = sheet.general;
  EXPECT_EQ(page.description, "%FIRSTTIME%");
  EXPECT_EQ(page.chatPorts, "7000,6667");
  EXPECT_EQ(page.defaultRoom, "Lobby");
  EXPECT_EQ(page.webPort, 8000);
  EXPECT_TRUE(page.startup);
  EXPECT_FALSE(page.disableDns);
  EXPECT_FALSE(page.limitEnabled);
  EXPECT_EQ(page.hostName, "");
  EXPECT_FALSE(page.runAsService);
  EXPECT_EQ(page.netStyle, 0);
  EXPECT_EQ(sheet.TabCaptions(), (std::vector<std::string>{"General", "Client", "Operators", "Servers", "Security",
                                                           "Community", "Rooms", "Nicknames"}));
  EXPECT_EQ(sheet.title, "Loquorium");
}

// The answer to the port test is put in through the host hook, so the result does not depend on
// the machine. With the port free the page proposes 80; once HTTP has a Port, the stored 8080 wins
// although the hook still says yes.
TEST_F(GeneralPageTest, PortEightyWhenNoWebKeyAndItCanBeBound) {
  config::Host().canBindPort80 = [](const std::string&) { return true; };
  EXPECT_EQ(CMyPropertySheet().general.webPort, 80);
  ASSERT_TRUE(registry.SetDword(Root("HTTP"), "Port", 8080));
  EXPECT_EQ(CMyPropertySheet().general.webPort, 8080);
}

TEST_F(GeneralPageTest, FirstRunProposalsFromTheRootValues) {
  ASSERT_TRUE(registry.SetString(Root(), "Name", "Chat Admin"));
  ASSERT_TRUE(registry.SetString(Root(), "Company", "Acme"));
  ASSERT_TRUE(registry.SetString(Root(), "Email", "ops@acme.test"));
  CMyPropertySheet sheet("HOSTX");
  sheet.general.InitDialog();
  EXPECT_TRUE(sheet.cancelToClose);
  EXPECT_EQ(sheet.general.serverName, "admin.chat.server");
  EXPECT_EQ(sheet.general.contact, "Chat Admin");
  EXPECT_EQ(sheet.general.description, "Acme Chat Server");
  EXPECT_EQ(sheet.general.email, "ops@acme.test");
  EXPECT_EQ(sheet.title, "Loquorium on HOSTX");
}

TEST_F(GeneralPageTest, StoredValuesAndTheirFallbacks) {
  ASSERT_TRUE(registry.SetString(Root(), "Hostname", "chat.example"));
  ASSERT_TRUE(registry.SetDword(Root("IRC"), "Only", 0));
  // The page keeps this switch the other way round: a stored DNS of 0 shows as disableDns set.
  // Limit is one value behind two fields, 40 giving both the number and the ticked limit box.
  ASSERT_TRUE(registry.SetDword(Root("IRC"), "DNS", 0));
  ASSERT_TRUE(registry.SetDword(Root("IRC"), "Limit", 40));
  ASSERT_TRUE(registry.SetDword(Root("ChatServer"), "ChatNetStyle", 1));
  ASSERT_TRUE(registry.SetString(Root("ChatServer"), "ChatUid", "Ours"));
  ASSERT_TRUE(registry.SetString(Root(), "NTService", "Chat"));
  CMyPropertySheet sheet;
  EXPECT_EQ(sheet.general.hostName, "");  // not bound to it, so not kept
  EXPECT_TRUE(sheet.general.disableDns);
  EXPECT_EQ(sheet.general.connectionLimit, 40);
  EXPECT_TRUE(sheet.general.limitEnabled);
  EXPECT_TRUE(sheet.general.runAsServiceAsBuilt);
  EXPECT_EQ(sheet.TabCaptions().size(), 6u);  // no Rooms, no Nicknames in style 1
  sheet.general.InitDialog();
  EXPECT_FALSE(sheet.cancelToClose);
}

TEST_F(GeneralPageTest, ServerNameChecks) {
  CMyPropertySheet sheet;
  const struct {
    const char* typed;
    // Null where the name is accepted. An empty name passes, and so does one with blanks at its
    // ends; a blank inside is refused.
    const char* message;
  } cases[] = {
      {"chat server.net", "The server name may not contain blanks"},
      {"chat_server.net", "The server name may not contain underscores (\"_\")"},
      {"chatserver", "The server name must contain at least one dot (\".\")"},
      {"bad.\r\nname", "The server name may not contain control characters"},
      {"", nullptr},
      {"  irc.example.net  ", nullptr},
  };
  for (const auto& c : cases) {
    messages.texts.clear();
    EXPECT_EQ(sheet.general.OnServerNameKillFocus(c.typed), c.message == nullptr) << c.typed;
    EXPECT_EQ(messages.Last(), c.message ? c.message : "") << c.typed;
  }
  // With the server running, a changed name is accepted with a restart notice. Leaving the field
  // again with the same name gives none, so the handler has to remember the name it last took.
  ircRunning = true;
  EXPECT_TRUE(sheet.general.OnServerNameKillFocus("other.example.net"));
  EXPECT_EQ(messages.Last(), "Loquorium must be restarted in order for the change to the Server Name to take effect");
  messages.texts.clear();
  EXPECT_TRUE(sheet.general.OnServerNameKillFocus("other.example.net"));
  EXPECT_TRUE(messages.texts.empty());
  // A bad name is also refused when the page's values are taken.
  sheet.general.serverName = "no dot";
  std::string problem;
  EXPECT_FALSE(sheet.general.Validate(&problem));
  // The name is put right first so that the room is the only fault left: 33 characters, one over
  // the limit of 32. Validate hands its text back through the pointer.
  sheet.general.serverName = "ok.name";
  sheet.general.defaultRoom = std::string(33, 'r');
  EXPECT_FALSE(sheet.general.Validate(&problem));
  EXPECT_EQ(problem, "Please enter no more than 32 characters.");
}

TEST_F(GeneralPageTest, AdvancedOptionsNetworkStyleAndTheRoomsPages) {
  ASSERT_TRUE(registry.SetDword(Root("ChatServer"), "ChatNetStyle", 2));
  CMyPropertySheet sheet;
  ASSERT_EQ(sheet.TabCaptions().size(), 6u);
  bool ircdOnly = false;
  // Plays the dialog for both rounds; ircdOnly is captured by reference, so setting it between the
  // calls changes what the second round does. OnInitDialog comes first, and OnOK supplies the
  // result the page gets.
  sheet.general.runAdvanced = [&](CAdvancedDlg& dialog) {
    dialog.OnInitDialog();
    if (ircdOnly) {
      dialog.ircdOnly = true;
      dialog.OnIrcdOnly();
    }
    return dialog.OnOK();
  };
  sheet.general.OnAdvanced();  // style 2 becomes 0 on OK
  EXPECT_EQ(sheet.general.netStyle, 0);
  EXPECT_EQ(sheet.TabCaptions().back(), "Nicknames");
  ircdOnly = true;
  // The IRCd-only box leads to style 1, which takes the Rooms and Nicknames pages away again and
  // sets the web port to 0.
  sheet.general.OnAdvanced();
  EXPECT_EQ(sheet.general.netStyle, 1);
  EXPECT_EQ(sheet.TabCaptions().size(), 6u);
  EXPECT_EQ(sheet.general.webPort, 0);
}

TEST(AdvancedOptions, BoxHandlers) {
  config::ResetHost();
  CAdvancedDlg dialog;
  // Set before OnInitDialog, so that 8080 is the port the dialog opened with. The IRCd-only box
  // then forces the port to 0 and locks the disable-web box on; clearing it unticks that box and
  // brings 8080 back.
  dialog.webPort = 8080;
  dialog.OnInitDialog();
  dialog.ircdOnly = true;
  dialog.OnIrcdOnly();
  EXPECT_TRUE(dialog.disableWeb);
  EXPECT_FALSE(dialog.disableWebEnabled);
  EXPECT_EQ(dialog.webPort, 0);
  dialog.ircdOnly = false;
  dialog.OnIrcdOnly();
  EXPECT_FALSE(dialog.disableWeb);
  EXPECT_EQ(dialog.webPort, 8080);  // the port the dialog opened with

  dialog.limitEnabled = true;
  dialog.OnLimit();
  EXPECT_EQ(dialog.connectionLimit, 99999);
  dialog.limitEnabled = false;
  dialog.OnLimit();
  EXPECT_EQ(dialog.connectionLimit, 0);
  dialog.hostName = "x";
  dialog.onlyThisHostName = false;
  dialog.OnOnlyHostname();
  EXPECT_EQ(dialog.hostName, "");
}

TEST(AdvancedOptions, PortCountsAndRanges) {
  // 6667-6669 counts as 3 and 7000 as 1. A range that runs backwards counts as none, the empty
  // item between two commas is skipped, and blanks, semicolons, tabs and line ends separate as
  // commas do.
  EXPECT_EQ(CAdvancedDlg::CountPorts("6667-6669,7000"), 4);
  EXPECT_EQ(CAdvancedDlg::CountPorts("7000-6667"), 0);
  EXPECT_EQ(CAdvancedDlg::CountPorts(" 1;2\t3\n4,,5 "), 5);
  // The count is held at 1000000 for this range, whose upper end does not fit a 32-bit int.
  EXPECT_EQ(CAdvancedDlg::CountPorts("1-999999999999"), 1000000);
  EXPECT_EQ(CAdvancedDlg::PortRangeProblem("6667,7000-7002"), "");
  EXPECT_EQ(CAdvancedDlg::PortRangeProblem("irc"), "");  // not a number: the server skips it
  EXPECT_EQ(CAdvancedDlg::PortRangeProblem("6667,70000"), "The chat port 70000 is not a port from 1 to 65535");
}

using AdvancedOptionsTest = EditorTest;

TEST_F(AdvancedOptionsTest, PortsWarningAndTheRestartQuestion) {
  CAdvancedDlg dialog;
  std::string ports;
  for (int i = 0; i < 26; ++i) ports += Format("%d,", 7000 + i);
  dialog.chatPorts = ports;
  dialog.OnPortsKillFocus();
  EXPECT_EQ(messages.Last(), "Too many ports specified... only the first 25 will be used");
  EXPECT_EQ(dialog.chatPorts, ports);  // the text stays

  dialog.chatPorts = "6667,99999";
  EXPECT_FALSE(dialog.OnOK());
  dialog.chatPorts = "6667";
  EXPECT_TRUE(dialog.OnOK());  // nothing runs: no question

  // From here on an OK brings up a question. Cancel as the answer makes OnOK return false; turning
  // on runAsService changes the question from a restart of the server to a reboot of the system.
  ircRunning = true;
  messages.answers = {config::kAnswerCancel};
  EXPECT_FALSE(dialog.OnOK());
  EXPECT_EQ(messages.Last(), "You must re-start the chat server in order for these changes to take effect");
  dialog.runAsService = true;  // switched on in this dialog
  EXPECT_TRUE(dialog.OnOK());
  EXPECT_EQ(messages.Last(), "You must reboot the system in order for these changes to take effect");

  serviceRunning = true;
  // The handler sees the box already cleared, as a click would leave it, and has to tick it again
  // because the service is running.
  dialog.runAsService = false;
  dialog.OnRunAsService();
  EXPECT_TRUE(dialog.runAsService);
  EXPECT_EQ(messages.Last(), "The service must be stopped with systemctl before you make this change.");
}

// ---- Client ----------------------------------------------------------------

using ClientPageTest = EditorTest;

TEST_F(ClientPageTest, DefaultClassesAndTheDialogsWrites) {
  // The root key has to exist before the sheet is built: only then is ZDEFAULT written, with five
  // values. A later test builds the sheet without the root and finds Z_DEFAULT after InitDialog
  // instead.
  ASSERT_TRUE(registry.CreateKey(Root()));
  CMyPropertySheet sheet;
  CMyPropertyPage2_Client& page = sheet.client;
  EXPECT_EQ(registry.SubKeys(Root("ChatClient")), (std::vector<std::string>{"ZDEFAULT"}));
  EXPECT_EQ(registry.ValueNames(Root("ChatClient\\ZDEFAULT")).size(), 5u);
  page.InitDialog();
  EXPECT_EQ(page.classes.lines(), (std::vector<std::string>{"ZDEFAULT"}));

  std::string proposed;
  // Stands in for the user: notes the proposed name, changes two fields and presses OK. The other
  // values come from the dialog's defaults, which is how the new key ends up with nine.
  page.runClassDialog = [&](CClientClassDlg& dialog) {
    proposed = dialog.className;
    dialog.userId = "web*";
    dialog.pingFrequency = 120;
    return dialog.OnOK();
  };
  page.OnAdd();
  EXPECT_EQ(proposed, "Class2");
  EXPECT_EQ(page.classes.lines(), (std::vector<std::string>{"Class2", "ZDEFAULT"}));
  const std::string added = Root("ChatClient\\Class2");
  EXPECT_EQ(registry.ValueNames(added).size(), 9u);
  EXPECT_EQ(registry.GetString(added, "ChatUid"), "web*");
  EXPECT_EQ(registry.GetDword(added, "ChatPingFreq"), 120u);
  EXPECT_EQ(registry.GetDword(added, "ChatSignonSendMOTD"), 1u);

  // Editing ZDEFAULT shows the missing sign-on values on and writes them.
  page.classes.Select(page.classes.Find("ZDEFAULT"));
  bool shownOn = false;
  page.runClassDialog = [&](CClientClassDlg& dialog) {
    shownOn = dialog.sendMotd && dialog.sendLusers && dialog.alternateWelcome && dialog.multipleClients;
    return true;
  };
  page.OnEdit();
  EXPECT_TRUE(shownOn);
  EXPECT_EQ(registry.GetDword(Root("ChatClient\\ZDEFAULT"), "ChatSignonSendWelcome"), 1u);
  EXPECT_EQ(registry.ValueNames(Root("ChatClient\\ZDEFAULT")).size(), 9u);

  // A rename is a delete and an add.
  page.classes.Select(page.classes.Find("Class2"));
  page.runClassDialog = [&](CClientClassDlg& dialog) {
    dialog.className = "Web";
    return dialog.OnOK();
  };
  // The old key must be gone and the untouched user id must have come along to the new one:
  // ChatUid is still "web*" under Web.
  page.OnEdit();
  EXPECT_EQ(page.classes.lines(), (std::vector<std::string>{"Web", "ZDEFAULT"}));
  EXPECT_FALSE(registry.KeyExists(added));
  EXPECT_EQ(registry.GetString(Root("ChatClient\\Web"), "ChatUid"), "web*");

  // A name typed again in another case writes that class, listed once.
  page.runClassDialog = [&](CClientClassDlg& dialog) {
    dialog.className = "WEB";
    return dialog.OnOK();
  };
  page.OnAdd();
  EXPECT_EQ(page.classes.Count(), 2);
}

TEST_F(ClientPageTest, NamesThatCannotBeKeysAreRefused) {
  CMyPropertySheet sheet;
  sheet.client.InitDialog();
  for (const char* name : {"", "a\\b", ".."}) {
    CClientClassDlg dialog;
    dialog.className = name;
    EXPECT_FALSE(dialog.OnOK()) << name;
  }
  CClientClassDlg dialog;
  dialog.fromHost = "*\n";
  EXPECT_FALSE(dialog.OnOK());
  EXPECT_EQ(messages.Last(), "The host may not contain control characters");
}

TEST_F(ClientPageTest, DeleteTheOnlyLineAndTheMessageOfTheDayStamp) {
  CMyPropertySheet sheet;  // the store has no root: no ZDEFAULT now
  CMyPropertyPage2_Client& page = sheet.client;
  page.InitDialog();
  EXPECT_EQ(page.classes.lines(), (std::vector<std::string>{"Z_DEFAULT"}));
  EXPECT_EQ(registry.GetDword(Root("ChatClient\\Z_DEFAULT"), "ChatWebOnly"), 0u);
  page.classes.Select(0);
  page.OnDelete();
  EXPECT_FALSE(page.classes.HasSelection());
  EXPECT_FALSE(registry.KeyExists(Root("ChatClient\\Z_DEFAULT")));
  EXPECT_EQ(page.motdTime, 0);
  page.OnMotdChange("Hello\r\nthere");
  EXPECT_EQ(page.motdTime, now);
}

// ---- Servers -----------------------------------------------------------------

using ServersPageTest = EditorTest;

TEST_F(ServersPageTest, ProposalsAndTheDisabledMarkerRoundTrip) {
  CMyPropertySheet sheet;
  CMyPropertyPage3_Conn& page = sheet.servers;
  page.InitDialog();
  EXPECT_FALSE(page.complex);
  EXPECT_EQ(page.LowerTitle(), "Other Servers");
  std::vector<std::string> proposed;
  page.runConnectionDialog = [&](CServerConnDlg& dialog) {
    proposed.push_back(dialog.connectionName);
    // A plain server is renamed to Alpha and disabled, while a hub keeps the proposed name; the
    // three hubs then show the proposals moving on from Primary Hub to Standby Hub1 and Standby
    // Hub2.
    dialog.connectionName = dialog.hubMode ? dialog.connectionName : "Alpha";
    dialog.serverName = "alpha.example";
    dialog.passwordSent = "out";
    dialog.passwordExpected = "in";
    dialog.allowConnectOut = true;
    dialog.disabled = !dialog.hubMode;
    dialog.OnInitDialog();
    return dialog.OnOK();
  };
  page.OnAddServer();
  page.OnAddHub();
  page.OnAddHub();
  page.OnAddHub();
  EXPECT_EQ(proposed, (std::vector<std::string>{"Connection 0", "Primary Hub", "Standby Hub1", "Standby Hub2"}));
  // The disabled state is held twice, as ChatDisabled and as a marker at the end of the key name.
  // Enabling the entry below therefore renames its key, and the test checks that the old key is
  // gone and the password came across.
  const std::string alpha = Root("ChatServers\\Alpha*DISABLED*");
  EXPECT_EQ(registry.GetDword(alpha, "ChatDisabled"), 1u);
  EXPECT_EQ(registry.GetDword(alpha, "ChatIsUplink"), 0u);
  EXPECT_EQ(registry.GetDword(alpha, "ChatBackup"), 1u);  // auto connect off
  EXPECT_EQ(registry.GetDword(Root("ChatHubServers\\Primary Hub"), "ChatIsUplink"), 1u);
  EXPECT_EQ(registry.GetDword(Root("ChatHubServers\\Primary Hub"), "ChatBackup"), 0u);
  EXPECT_EQ(page.servers.lines(), (std::vector<std::string>{"Alpha*DISABLED*"}));

  page.servers.Select(0);
  page.runConnectionDialog = [&](CServerConnDlg& dialog) {
    dialog.OnInitDialog();
    dialog.disabled = false;
    return dialog.OnOK();
  };
  page.OnEditServer();
  EXPECT_EQ(page.servers.lines(), (std::vector<std::string>{"Alpha"}));
  EXPECT_FALSE(registry.KeyExists(alpha));
  EXPECT_EQ(registry.GetDword(Root("ChatServers\\Alpha"), "ChatDisabled"), 0u);
  EXPECT_EQ(registry.GetString(Root("ChatServers\\Alpha"), "ChatPasswdIn"), "in");

  // Complex to Simple keeps the hubs in the store.
  page.OnMode(true);
  page.hubs.Select(0);
  page.OnMode(false);
  EXPECT_FALSE(page.hubs.HasSelection());
  EXPECT_EQ(registry.SubKeys(Root("ChatHubServers")).size(), 3u);
}

TEST_F(ServersPageTest, OlderEntriesAndTheChecksOnOk) {
  const std::string old = Root("ChatServers\\Old");
  // An older entry holds the interval in ChatConnFreq, in minutes: 5 shows as 300 in the dialog, 5
  // times 60. An OK writes 300 to ChatConnFreqSecs, after which ChatConnFreq reads as 0.
  ASSERT_TRUE(registry.SetDword(old, "ChatConnFreq", 5));
  ASSERT_TRUE(registry.SetString(old, "ChatHostName", "old.example"));
  CMyPropertySheet sheet;
  CMyPropertyPage3_Conn& page = sheet.servers;
  page.InitDialog();
  page.servers.Select(0);
  CServerConnDlg seen;
  // Copies the dialog out so that its fields can be checked after the page is done with it, and
  // returns false as Cancel does, leaving the store as it was.
  page.runConnectionDialog = [&](CServerConnDlg& dialog) {
    seen = dialog;
    return false;
  };
  page.OnEditServer();
  EXPECT_EQ(seen.connectFrequency, 300);
  EXPECT_TRUE(seen.allowConnectOut);  // no ChatConnout, but a host
  EXPECT_TRUE(seen.autoConnect);
  EXPECT_EQ(seen.serverName, "old.example");
  EXPECT_EQ(registry.GetDword(old, "ChatConnFreq"), 5u);  // Cancel

  page.runConnectionDialog = [&](CServerConnDlg& dialog) {
    dialog.OnInitDialog();
    dialog.passwordSent = dialog.passwordExpected = "p";
    return dialog.OnOK();
  };
  page.OnEditServer();
  EXPECT_EQ(registry.GetDword(old, "ChatConnFreqSecs"), 300u);
  EXPECT_EQ(registry.GetDword(old, "ChatConnFreq"), 0u);

  CServerConnDlg dialog;
  // The list is what the name is checked against for duplicates. Each step below mends the last
  // fault before it adds the next, so the last message belongs to a single cause.
  dialog.list = &page.servers;
  dialog.connectionName = "New";
  dialog.serverName = "new.example";
  dialog.passwordSent = "s";
  EXPECT_FALSE(dialog.OnOK());
  EXPECT_EQ(messages.Last(), "Password Expected is required");
  dialog.passwordExpected = "e";
  dialog.connectionName = "Old";
  EXPECT_FALSE(dialog.OnOK());
  EXPECT_EQ(messages.Last(), "Connection name is not unique");
  dialog.connectionName = "a\\b";
  EXPECT_FALSE(dialog.OnOK());
  EXPECT_EQ(messages.Last(), "The connection name may not contain \"\\\"");
  dialog.connectionName = "Hub";
  // For a hub these are recommendations: OnOK returns true both times. Allowing connect-out
  // satisfies the first, and the message moves on to auto connect.
  dialog.hubMode = true;
  EXPECT_TRUE(dialog.OnOK());
  EXPECT_EQ(messages.Last(), "It is HIGHLY recommended that all hubs be specified with connection information");
  dialog.allowConnectOut = true;
  EXPECT_TRUE(dialog.OnOK());
  EXPECT_EQ(messages.Last(), "It is HIGHLY recommended that all hubs set AUTO CONNECT on");

  // An entry removed meanwhile is not made again.
  ASSERT_TRUE(registry.DeleteKey(old));
  // The list still shows the line though its key is gone, so the page has to look in the store
  // before it opens the dialog. runs staying 0 proves it did not open.
  page.servers.Select(0);
  int runs = 0;
  page.runConnectionDialog = [&](CServerConnDlg&) { return ++runs, true; };
  page.OnEditServer();
  EXPECT_EQ(runs, 0);
  EXPECT_FALSE(registry.KeyExists(old));
}

// ---- Security ----------------------------------------------------------------

using SecurityPageTest = EditorTest;

TEST_F(SecurityPageTest, DefaultsAndBans) {
  CMyPropertySheet sheet;
  CMyPropertyPage4_Hub& page = sheet.security;
  EXPECT_TRUE(page.floodControl);
  EXPECT_EQ(page.floodInterval, 1);
  EXPECT_EQ(page.floodPenalties, 8);
  EXPECT_EQ(page.roomsPerUser, 12);
  EXPECT_FALSE(page.spoofProtection);
  EXPECT_FALSE(page.auditing);
  EXPECT_TRUE(page.hideHostNames);

  const std::string global = Root("ChatKills\\bad@*.example");
  ASSERT_TRUE(registry.SetString(global, "ChatUid", "bad"));
  ASSERT_TRUE(registry.SetString(global, "ChatHostName", "*.example"));
  ASSERT_TRUE(registry.SetString(global, "ChatOriginator", "oper"));
  ASSERT_TRUE(registry.SetDword(global, "ChatScope", 1));
  page.InitDialog();

  // OK on an untouched new ban gives the mask *@*. It sorts ahead of bad@*.example, and it is
  // stamped with ControlPanel as its originator and the fixture's clock as its time.
  page.runBanDialog = [](CServerBanDlg& dialog) { return dialog.OnOK(); };
  page.OnAddBan();
  EXPECT_EQ(page.bans.lines(), (std::vector<std::string>{"*@*", "bad@*.example"}));
  EXPECT_EQ(registry.GetString(Root("ChatKills\\*@*"), "ChatOriginator"), "ControlPanel");
  EXPECT_EQ(registry.GetDword(Root("ChatKills\\*@*"), "ChatCreateTime"), DWORD(now));

  bool noteShown = false;
  page.bans.Select(page.bans.Find("bad@*.example"));
  page.runBanDialog = [&](CServerBanDlg& dialog) {
    noteShown = dialog.global;
    dialog.reason = "spam";
    return dialog.OnOK();
  };
  // Editing the reason must leave the rest alone: the originator stays "oper", not ControlPanel,
  // and the scope stays 1, which the dialog shows as global.
  page.OnEditBan();
  EXPECT_TRUE(noteShown);
  EXPECT_EQ(registry.GetString(global, "ChatComment"), "spam");
  EXPECT_EQ(registry.GetString(global, "ChatOriginator"), "oper");
  EXPECT_EQ(registry.GetDword(global, "ChatScope"), 1u);

  page.bans.Select(page.bans.Find("bad@*.example"));
  page.runBanDialog = [&](CServerBanDlg& dialog) {
    // The key is named after the mask, so another host means another key. The new key holds three
    // values, fewer than the five written under the old one, so not everything is carried over.
    dialog.hostName = "*.other";
    return dialog.OnOK();
  };
  page.OnEditBan();
  EXPECT_FALSE(registry.KeyExists(global));
  EXPECT_EQ(registry.ValueNames(Root("ChatKills\\bad@*.other")).size(), 3u);

  // A ban removed by an operator meanwhile: nothing is written, least of
  // all a ban on everyone.
  ASSERT_TRUE(registry.DeleteKey(Root("ChatKills")));
  page.bans.Select(page.bans.Find("bad@*.other"));
  // Says OK to whatever it is shown, so only the page's own look at the store keeps a ban from
  // being written.
  page.runBanDialog = [](CServerBanDlg&) { return true; };
  page.OnEditBan();
  EXPECT_FALSE(registry.KeyExists(Root("ChatKills\\*@*")));

  CServerBanDlg bad;
  bad.userId = "a\\b";
  EXPECT_FALSE(bad.OnOK());
}

TEST_F(SecurityPageTest, ProhibitedNicknamesAndForbiddenWords) {
  // RN5 has no ChatUid and is listed under its key name, while RN6 shows as "guest". RW7 has no
  // values at all and is listed as an empty line.
  const std::string bare = Root("ChatSecurity\\ChatRnicks\\RN5");
  ASSERT_TRUE(registry.SetString(bare, "ChatComment", "no name"));
  ASSERT_TRUE(registry.SetString(Root("ChatSecurity\\ChatRnicks\\RN6"), "ChatUid", "guest"));
  ASSERT_TRUE(registry.CreateKey(Root("ChatSecurity\\ChatRwords\\RW7")));
  CMyPropertySheet sheet;
  CMyPropertyPage4_Hub& page = sheet.security;
  page.InitDialog();
  EXPECT_EQ(page.nicknames.lines(), (std::vector<std::string>{"guest", "RN5"}));
  EXPECT_EQ(page.words.lines(), (std::vector<std::string>{""}));

  CProhibitedNickDlg nick;
  nick.list = &page.nicknames;
  nick.OnShowWindow();
  EXPECT_FALSE(nick.OnOK());
  EXPECT_EQ(messages.Last(), "Nickname cannot be blank");
  // Duplicates are found without regard to case, since the list holds "guest". initialNickname is
  // the name the edit began with, and the same name is let through.
  nick.nickname = "Guest";
  EXPECT_FALSE(nick.OnOK());
  EXPECT_EQ(messages.Last(), "This nickname is already present in the list");
  nick.initialNickname = "Guest";  // editing it without a change passes
  EXPECT_TRUE(nick.OnOK());

  // Two in one second get keys of their own.
  page.runNickDialog = [](CProhibitedNickDlg& dialog) {
    // The first call finds no Admin and takes that name, the second takes Root. Both fall on the
    // same clock value, so their keys are RN plus now and RN plus now + 1.
    dialog.nickname = dialog.list->Find("Admin") < 0 ? "Admin" : "Root";
    return dialog.OnOK();
  };
  page.OnAddNick();
  page.OnAddNick();
  EXPECT_EQ(registry.GetString(Root(Format("ChatSecurity\\ChatRnicks\\RN%lld", (long long)now)), "ChatUid"),
            "Admin");
  EXPECT_EQ(registry.GetString(Root(Format("ChatSecurity\\ChatRnicks\\RN%lld", (long long)now + 1)), "ChatUid"),
            "Root");

  // The key-name line edits and deletes the entry without ChatUid.
  page.nicknames.Select(page.nicknames.Find("RN5"));
  std::string shown;
  page.runNickDialog = [&](CProhibitedNickDlg& dialog) {
    shown = dialog.nickname + "/" + dialog.reason;
    return false;
  };
  page.OnEditNick();
  EXPECT_EQ(shown, "RN5/no name");
  page.OnDeleteNick();
  EXPECT_FALSE(registry.KeyExists(bare));

  CForbiddenWordDlg word;
  EXPECT_EQ(word.substitution, "*BLEEP*");
  EXPECT_EQ(word.warning, "Message was sent with substition text");
  EXPECT_TRUE(word.anywhereInWord);
  word.word = "   ";
  EXPECT_FALSE(word.OnOK());
  EXPECT_EQ(messages.Last(), "Word may not be left blank");

  page.runWordDialog = [](CForbiddenWordDlg& dialog) {
    dialog.word = "darn";
    return dialog.OnOK();
  };
  page.OnAddWord();
  const std::string added = Root(Format("ChatSecurity\\ChatRwords\\RW%lld", (long long)now));
  EXPECT_EQ(registry.GetString(added, "ChatSubsitition"), "*BLEEP*");
  EXPECT_EQ(registry.GetDword(added, "ChatScope"), 1u);
  word = CForbiddenWordDlg();
  word.list = &page.words;
  word.word = "DARN";
  EXPECT_FALSE(word.OnOK());
  EXPECT_EQ(messages.Last(), "Word already in forbidden word list");

  // The entry listed as an empty line can be deleted.
  page.words.Select(page.words.Find(""));
  page.OnDeleteWord();
  EXPECT_FALSE(registry.KeyExists(Root("ChatSecurity\\ChatRwords\\RW7")));
  EXPECT_TRUE(registry.KeyExists(added));
}

TEST_F(SecurityPageTest, AdvancedOptionsCopyTheSwitches) {
  CMyPropertySheet sheet;
  CMyPropertyPage4_Hub& page = sheet.security;
  bool floodEnabled = true;
  page.runAdvancedDialog = [&](CAdvSecurityDlg& dialog) {
    dialog.OnInitDialog();
    // The dialog works on values, and the page takes them over when the hook returns true. The
    // interval of 5 is copied even though clearing the flood box has disabled its controls.
    dialog.values.floodControl = false;
    dialog.OnFloodBox();
    floodEnabled = dialog.floodControlsEnabled;
    dialog.values.floodInterval = 5;
    return true;
  };
  page.OnAdvanced();
  EXPECT_FALSE(floodEnabled);
  EXPECT_FALSE(page.floodControl);
  EXPECT_EQ(page.floodInterval, 5);
}

}  // namespace
