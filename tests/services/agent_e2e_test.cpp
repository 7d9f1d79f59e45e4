// The services agent end to end: the real executable with its agent logged
// in over the in-process link, seen by real clients over sockets.
#include <algorithm>
#include <chrono>
#include <thread>

#include "platform/format.h"
#include "tests/irc/irc_fixture.h"

namespace {

constexpr const char* kDiagnostics = "#SERVICES-DIAGNOSTICS";

class AgentE2eTest : public IrcServerTest {
 protected:
  static std::string Chans(const std::string& sub = "") {
    return TempRegistry::ConfigPath(sub.empty() ? "ChatChans" : "ChatChans\\" + sub);
  }
  // Room services on, the agent called Warden, and #lobby registered as the
  // configuration editor writes a room.
  static void SeedLobby(TempRegistry& reg) {
    ASSERT_TRUE(reg.SetDword(Chans(), "ChatAllowRegChan", 1));
    ASSERT_TRUE(reg.SetString(Chans(), "ChatUid", "Warden"));
    const std::string room = Chans("RC1000000000");
    ASSERT_TRUE(reg.SetString(room, "ChatUid", "#lobby"));
    ASSERT_TRUE(reg.SetString(room, "ChatMode", "+tnlk 25 door"));
    ASSERT_TRUE(reg.SetString(room, "ChatTopic", "Registered topic"));
    ASSERT_TRUE(reg.SetString(room, "ChatGreeting", "Hi there"));
    ASSERT_TRUE(reg.SetDword(room, "ChatChanTime", 1000000000));
    ASSERT_TRUE(reg.SetDword(room, "ChatJoinTime", DWORD(std::time(nullptr))));
    ASSERT_TRUE(reg.SetString(room, "ChatSopPass", "ownpw"));
    const std::string entries = room + "\\ChatAutoOp\\";
    ASSERT_TRUE(reg.SetString(entries + "AO1", "ChatUid", "*"));
    ASSERT_TRUE(reg.SetString(entries + "AO1", "ChatUserid", "uop"));
    ASSERT_TRUE(reg.SetString(entries + "AO1", "ChatHostName", "127.0.0.1"));
    ASSERT_TRUE(reg.SetDword(entries + "AO1", "ChatScope", 0));
    ASSERT_TRUE(reg.SetString(entries + "AO2", "ChatUid", "owner"));
    ASSERT_TRUE(reg.SetString(entries + "AO2", "ChatUserid", ""));
    ASSERT_TRUE(reg.SetString(entries + "AO2", "ChatHostName", ""));
    ASSERT_TRUE(reg.SetDword(entries + "AO2", "ChatScope", 1));
  }
  static void SeedNick(TempRegistry& reg, const std::string& key, const std::string& nick,
                       const std::string& password) {
    const std::string path = TempRegistry::ConfigPath("ChatNicks\\" + key);
    ASSERT_TRUE(reg.SetString(path, "ChatUid", nick));
    ASSERT_TRUE(reg.SetString(path, "ChatPasswd", password));
  }

  // Asks command until a line of its answer holds every one of wanted;
  // that line, or "" after 30 s.
  std::string AskUntil(LineClient& client, const std::string& command, const std::vector<std::string>& wanted) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      client.SendLine(command);
      std::string found;
      for (const std::string& line : Drain(client)) {
        bool all = true;
        for (const std::string& part : wanted) all = all && line.find(part) != std::string::npos;
        if (all) found = line;
      }
      if (!found.empty()) return found;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return "";
  }
  // Joins room (with a key, if the text holds one) and reads through the end
  // of the names list and up to a line holding marker, in whatever order
  // they come; the lines read.
  static std::vector<std::string> JoinAndCollect(LineClient& client, const std::string& nick, const std::string& room,
                                                 const std::string& marker) {
    client.SendLine("JOIN " + room);
    std::vector<std::string> lines;
    bool listed = false;
    bool marked = false;
    while (!listed || !marked) {
      const std::string line = Next(client);
      if (line == "<nothing>") break;
      lines.push_back(line);
      listed = listed || line.find(" 366 " + nick + " ") != std::string::npos;
      marked = marked || line.find(marker) != std::string::npos;
    }
    if (!marked) ADD_FAILURE() << "no line with \"" << marker << "\" after joining " << room;
    return lines;
  }
  static bool Holds(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
  // Reads until a line holds marker; that line, or "<nothing>".
  static std::string NextWith(LineClient& client, const std::string& marker) {
    for (;;) {
      const std::string line = Next(client);
      if (line == "<nothing>" || line.find(marker) != std::string::npos) return line;
    }
  }
  // A client that joined the diagnostics room once the agent is there.
  std::unique_ptr<LineClient> Watcher(const std::string& nick, const std::string& agent = "Warden") {
    auto watcher = Client(nick);
    EXPECT_NE(AskUntil(*watcher, "ISON " + agent, {" 303 ", agent}), "");
    Join(*watcher, nick, kDiagnostics);
    return watcher;
  }
};

// The agent logs in with its configured nick, takes over the registered
// room with its stored settings, and greets and ops by its auto-op list; a
// nick-only entry counts only for a user who owns the nick.
TEST_F(AgentE2eTest, ManagesARegisteredRoom) {
  StartFastServer(SeedLobby);
  auto watcher = Watcher("watcher");
  auto op = Client("op");  // user name "uop"
  EXPECT_NE(AskUntil(*op, "TOPIC #lobby", {" 332 op #lobby :Registered topic"}), "");
  // The agent's greeting and op race the server's replies to the join.
  const std::vector<std::string> joined = JoinAndCollect(*op, "op", "#lobby door", " MODE #lobby +o");
  for (const std::string& line : {JoinLine("op", "#lobby"), std::string(":irc.test 332 op #lobby :Registered topic"),
                                  std::string(":op!SvcAgent@127.0.0.1 NOTICE op :[Welcome] Hi there"),
                                  std::string(":irc.test MODE #lobby +o op")})
    EXPECT_TRUE(Holds(joined, line)) << line;
  op->SendLine("MODE #lobby");
  const std::string modes = NextWith(*op, " 324 ");
  EXPECT_EQ(modes.rfind(":irc.test 324 op #lobby +", 0), 0u) << modes;
  for (const char letter : {'t', 'n', 'r', 'l', 'k'}) EXPECT_NE(modes.find(letter, 20), std::string::npos) << modes;
  EXPECT_NE(modes.find(" 25 door"), std::string::npos) << modes;

  // Registered nicknames are not in use here: the nick alone proves nothing.
  auto owner = Client("owner");
  const std::vector<std::string> ownerJoined = JoinAndCollect(*owner, "owner", "#lobby door", "NOTICE owner");
  EXPECT_TRUE(Holds(ownerJoined, ":owner!SvcAgent@127.0.0.1 NOTICE owner :[Welcome] Hi there"));
  EXPECT_FALSE(Holds(ownerJoined, ":irc.test MODE #lobby +o owner"));
  EXPECT_EQ(Drain(*owner), std::vector<std::string>{});
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // a few ticks: the WHO pass stays quiet too
  EXPECT_EQ(Drain(*owner), std::vector<std::string>{});
  // The diagnostics room heard the agent take the room.
  EXPECT_NE(AskUntil(*watcher, std::string("TOPIC ") + kDiagnostics,
                     {" 332 watcher #SERVICES-DIAGNOSTICS :Hidden room where Services diagnostic messages are sent"}),
            "");
}

// With registered nicknames in use, the owner of a nick is opped by a
// nick-only entry; a user who holds the nick without its password is
// warned three times and killed, and one who gives the password in time is
// left alone.
TEST_F(AgentE2eTest, EnforcesRegisteredNicknames) {
  StartFastServer([](TempRegistry& reg) {
    SeedLobby(reg);
    ASSERT_TRUE(reg.SetDword(TempRegistry::ConfigPath("ChatNicks"), "ChatUseRegNicks", 1));
    SeedNick(reg, "RN1", "carol", "pw1");
    SeedNick(reg, "RN2", "dave", "pw2");
    SeedNick(reg, "RN3", "owner", "pw3");
    SeedNick(reg, "RN4", "erin", "pw4");
  });
  auto watcher = Watcher("watcher");

  auto owner = Connect();
  owner->SendLine("PASS pw3");
  Register(*owner, "owner");
  EXPECT_TRUE(Holds(JoinAndCollect(*owner, "owner", "#lobby door", " MODE #lobby +o"),
                    ":irc.test MODE #lobby +o owner"));

  auto carol = Connect();
  carol->SendLine("NICK carol");
  carol->SendLine("USER ucarol x y :Real carol");
  const std::string warning = "NOTICE carol :You have %d seconds to change your nick or provide the password before "
                              "you are disconnected";
  for (const int seconds : {60, 40, 20})
    EXPECT_EQ(NextWith(*carol, "NOTICE carol :You have"), ":carol!SvcAgent@127.0.0.1 " + Format(warning.c_str(), seconds));
  const std::string end = NextWith(*carol, "Nickname Enforcement");
  EXPECT_NE(end, "<nothing>");

  auto dave = Connect();
  dave->SendLine("NICK dave");
  dave->SendLine("USER udave x y :Real dave");
  EXPECT_NE(NextWith(*dave, "NOTICE dave :You have 60 seconds"), "<nothing>");
  dave->SendLine("PASS pw2");
  NextWith(*dave, " 376 dave ");
  // IDENTIFY through the nickname services ends it the same way.
  auto erin = Connect();
  erin->SendLine("NICK erin");
  erin->SendLine("USER uerin x y :Real erin");
  EXPECT_NE(NextWith(*erin, "NOTICE erin :You have 60 seconds"), "<nothing>");
  erin->SendLine("PRIVMSG NickServ :IDENTIFY pw4");
  NextWith(*erin, " 376 erin ");
  std::this_thread::sleep_for(std::chrono::seconds(1));  // five ticks
  for (LineClient* client : {dave.get(), erin.get()})
    for (const std::string& line : Drain(*client)) EXPECT_EQ(line.find("seconds to change"), std::string::npos) << line;
  dave->SendLine("ISON dave erin");
  EXPECT_EQ(NextWith(*dave, " 303 "), ":irc.test 303 dave :dave erin");
}

// Users talk to the agent by private message: a room's SOP password makes
// its giver an operator with authority over the room's lists.
TEST_F(AgentE2eTest, AnswersServicesCommands) {
  StartFastServer(SeedLobby);
  auto watcher = Watcher("watcher");
  auto sop = Client("sop");
  EXPECT_NE(AskUntil(*sop, "TOPIC #lobby", {" 332 sop #lobby :Registered topic"}), "");
  JoinAndCollect(*sop, "sop", "#lobby door", "[Welcome]");
  sop->SendLine("PRIVMSG Warden :SOP #lobby ADD friend");
  const std::string refused = NextWith(*sop, " PRIVMSG sop :");
  EXPECT_NE(refused.find(" PRIVMSG sop :You must have SOP privileges in order to perform this action"),
            std::string::npos)
      << refused;
  NextWith(*sop, "IDENTIFY, or contact");
  sop->SendLine("PRIVMSG Warden :IDENTIFY #lobby ownpw");
  EXPECT_EQ(NextWith(*sop, " MODE #lobby "), ":irc.test MODE #lobby +o sop");
  sop->SendLine("PRIVMSG Warden :SOP #lobby ADD friend");
  const std::string added = NextWith(*sop, " PRIVMSG sop :");
  EXPECT_EQ(added, ":SERVICES!SvcAgent@127.0.0.1 PRIVMSG sop :sop Added SOP #lobby entry friend!*@*");
  EXPECT_NE(NextWith(*watcher, "Added SOP #lobby entry friend!*@*"), "<nothing>");
  const std::vector<std::string> entries = instance.registry.SubKeys(Chans("RC1000000000\\ChatAutoOp"));
  EXPECT_EQ(entries.size(), 3u);
  sop->SendLine("PRIVMSG Warden :LIST");
  EXPECT_NE(NextWith(*sop, "This service (on irc.test) is managing the following channels:"), "<nothing>");
  EXPECT_NE(NextWith(*sop, "Channel:  #lobby"), "<nothing>");
  // The IRC server's SERVICES command reaches the same agent.
  sop->SendLine("SERVICES HELP PEEK");
  EXPECT_EQ(NextLines(*sop, 3),
            (std::vector<std::string>{":SERVICES!SvcAgent@127.0.0.1 PRIVMSG sop :PEEK     - Peeks at a password for a "
                                      "registered nickname",
                                      ":SERVICES!SvcAgent@127.0.0.1 PRIVMSG sop :   Usage : PEEK <nickname> ",
                                      ":SERVICES!SvcAgent@127.0.0.1 PRIVMSG sop :   Example : PEEK Tamsin"}));
  Sync(*sop);
}

// Both switches off: the managed rooms lose r, then the agent leaves, and
// none comes back while they stay off.
TEST_F(AgentE2eTest, StopsWhenBothSwitchesGoOff) {
  StartServer(SeedLobby);
  auto watcher = Watcher("watcher");
  auto op = Client("op");
  EXPECT_NE(AskUntil(*op, "TOPIC #lobby", {" 332 op #lobby :Registered topic"}), "");
  JoinAndCollect(*op, "op", "#lobby door", " MODE #lobby +o op");
  ASSERT_TRUE(instance.registry.SetDword(Chans(), "ChatAllowRegChan", 0));
  ASSERT_TRUE(instance.registry.SetDword(TempRegistry::ConfigPath(), "ChatConfigTime", DWORD(std::time(nullptr) + 10)));
  EXPECT_EQ(NextWith(*op, " MODE #lobby "), ":irc.test MODE #lobby -r");
  EXPECT_EQ(NextWith(*watcher, " QUIT "), ":Warden!SvcAgent@127.0.0.1 QUIT :EOF from client");
  std::this_thread::sleep_for(std::chrono::seconds(3));  // four housekeeping runs of the IRCBot thread
  EXPECT_EQ(Drain(*watcher), std::vector<std::string>{});
}

// The IRC side ends the agent's connection: a new agent logs in within a
// couple of housekeeping runs and takes its room back.
TEST_F(AgentE2eTest, ComesBackAfterBeingKilled) {
  StartServer([](TempRegistry& reg) {
    SeedLobby(reg);
    SeedAdministrator(reg);
  });
  auto watcher = Watcher("watcher");
  auto boss = Administrator("boss");
  auto op = Client("op");
  EXPECT_NE(AskUntil(*op, "TOPIC #lobby", {" 332 op #lobby :Registered topic"}), "");
  boss->SendLine("KILL Warden :testing");
  EXPECT_EQ(NextWith(*watcher, " QUIT "), ":Warden!SvcAgent@127.0.0.1 QUIT :Local kill by boss (testing)");
  EXPECT_EQ(NextWith(*watcher, " JOIN "), ":Warden!SvcAgent@127.0.0.1 JOIN :#SERVICES-DIAGNOSTICS");
  EXPECT_NE(NextWith(*watcher, "Service Agent on irc.test joins channel #lobby"), "<nothing>");
  // The new agent may still be putting the room's modes back meanwhile.
  EXPECT_TRUE(Holds(JoinAndCollect(*op, "op", "#lobby door", " MODE #lobby +o"), ":irc.test MODE #lobby +o op"));
}

// Unused rooms and nicknames expire at the hourly run, which also cleans
// up rooms without an agent.
TEST_F(AgentE2eTest, ExpiresUnusedRoomsAndNicknames) {
  const std::time_t now = std::time(nullptr);
  constexpr std::time_t kDay = 86400;
  instance.env["LOQUORIUM_TIME_SCALE"] = "600";  // the hourly run comes after six seconds
  StartServer([&](TempRegistry& reg) {
    ASSERT_TRUE(reg.SetDword(TempRegistry::ConfigPath("ChatClient\\Everyone"), "ChatPingFreq", 1000000));
    ASSERT_TRUE(reg.SetDword(Chans(), "ChatAllowRegChan", 1));
    ASSERT_TRUE(reg.SetString(Chans(), "ChatUid", "Warden"));
    ASSERT_TRUE(reg.SetDword(Chans(), "ChatChanExpDays", 7));
    for (const auto& [key, name, age] : {std::tuple{"RC1", "#old", 20 * kDay}, std::tuple{"RC2", "#young", 2 * kDay}}) {
      ASSERT_TRUE(reg.SetString(Chans(key), "ChatUid", name));
      ASSERT_TRUE(reg.SetDword(Chans(key), "ChatChanTime", DWORD(now - age)));
      ASSERT_TRUE(reg.SetDword(Chans(key), "ChatJoinTime", DWORD(now - age)));
    }
    ASSERT_TRUE(reg.SetDword(TempRegistry::ConfigPath("ChatNicks"), "ChatUseRegNicks", 1));
    ASSERT_TRUE(reg.SetDword(TempRegistry::ConfigPath("ChatNicks"), "ChatExpiration", 30));
    for (const auto& [key, nick, unused] : {std::tuple{"RN1", "gone", 40 * kDay}, std::tuple{"RN2", "kept", 5 * kDay}}) {
      SeedNick(reg, key, nick, "pw");
      const std::string path = TempRegistry::ConfigPath(std::string("ChatNicks\\") + key);
      ASSERT_TRUE(reg.SetDword(path, "ChatCreateTime", DWORD(now - 50 * kDay)));
      ASSERT_TRUE(reg.SetDword(path, "ChatLastUsed", DWORD(now - unused)));
    }
  });
  auto watcher = Watcher("watcher");
  const std::string dropped = NextWith(*watcher, " dropped ");
  EXPECT_EQ(dropped.rfind(":Warden!SvcAgent@127.0.0.1 PRIVMSG #SERVICES-DIAGNOSTICS :Warden dropped #old - Has not "
                          "been joined since ",
                          0),
            0u)
      << dropped;
  EXPECT_FALSE(instance.registry.KeyExists(Chans("RC1")));
  EXPECT_TRUE(instance.registry.KeyExists(Chans("RC2")));
  EXPECT_FALSE(instance.registry.KeyExists(TempRegistry::ConfigPath("ChatNicks\\RN1")));
  EXPECT_TRUE(instance.registry.KeyExists(TempRegistry::ConfigPath("ChatNicks\\RN2")));
}

// The agent's password stays out of the trace, on both ends of its link.
TEST_F(AgentE2eTest, TraceMasksTheAgentPassword) {
  StartServer(SeedLobby, true, {"-log"});
  auto watcher = Watcher("watcher");
  EXPECT_EQ(instance.Stop(), 0);
  const std::string log = instance.Log();
  int passes = 0;
  for (std::size_t at = log.find("PASS "); at != std::string::npos; at = log.find("PASS ", at + 1)) {
    ++passes;
    EXPECT_EQ(log.compare(at, 6, "PASS *"), 0) << log.substr(at, 40);
  }
  EXPECT_GE(passes, 2) << "the agent's PASS, as sent and as received";
  EXPECT_NE(log.find(":SERVICES -> "), std::string::npos);
}

}  // namespace
