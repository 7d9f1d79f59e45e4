// The SERVICES command language end to end: real clients talk to the agent
// of the real executable, and what the commands write survives a restart.
#include <chrono>
#include <ctime>
#include <functional>
#include <thread>

#include "platform/format.h"
#include "tests/irc/irc_fixture.h"

namespace {

class ServicesE2eTest : public IrcServerTest {
 protected:
  static std::string Chans() { return TempRegistry::ConfigPath("ChatChans"); }
  // Room and nickname services on, the agent called Warden.
  static void SeedServices(TempRegistry& reg) {
    ASSERT_TRUE(reg.SetDword(Chans(), "ChatAllowRegChan", 1));
    ASSERT_TRUE(reg.SetDword(Chans(), "ChatAllowUsersReg", 1));
    ASSERT_TRUE(reg.SetString(Chans(), "ChatUid", "Warden"));
    ASSERT_TRUE(reg.SetDword(TempRegistry::ConfigPath("ChatNicks"), "ChatUseRegNicks", 1));
    ASSERT_TRUE(reg.SetDword(TempRegistry::ConfigPath("ChatClient\\Everyone"), "ChatPingFreq", 1000000));
  }
  void Start(const std::vector<std::string>& args = {}) {
    StartServer(SeedServices, true, args);
    auto probe = Client("probe");
    ASSERT_TRUE(WaitForAgent(*probe, "Warden"));
    probe->SendLine("QUIT");
  }
  // What the agent says to nick.
  static std::string Says(const std::string& nick, const std::string& text) {
    return ":SERVICES!SvcAgent@127.0.0.1 PRIVMSG " + nick + " :" + text;
  }
  // Sends text to the agent and returns its next count answers (its lines
  // to the client; other lines in between are passed over). A message to
  // an agent soon after a nick change is held back a while by the server,
  // so the wait is on the answers themselves.
  static std::vector<std::string> Ask(LineClient& client, const std::string& text, std::size_t count = 1) {
    client.SendLine("PRIVMSG Warden :" + text);
    std::vector<std::string> answers;
    while (answers.size() < count) {
      const std::string line = Next(client);
      if (line == "<nothing>") break;
      if (line.rfind(":SERVICES!", 0) == 0) answers.push_back(line);
    }
    return answers;
  }
  static std::string NextWith(LineClient& client, const std::string& marker) {
    for (;;) {
      const std::string line = Next(client);
      if (line == "<nothing>" || line.find(marker) != std::string::npos) return line;
    }
  }
  // The agent has taken a room back once its registered topic is there;
  // false after thirty seconds (a loaded sanitizer build is slow to start).
  bool WaitForTopic(LineClient& client, const std::string& nick, const std::string& room, const std::string& topic) {
    const std::string wanted = ":irc.test 332 " + nick + " " + room + " :" + topic;
    std::vector<std::string> answer;
    for (int i = 0; i < 300; ++i) {
      client.SendLine("TOPIC " + room);
      // Under a loaded machine a reply can come after its drain gave up, so
      // it is looked for among every line, not only the first.
      answer = Drain(client);
      for (const std::string& line : answer)
        if (line == wanted) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    for (const std::string& line : answer) ADD_FAILURE() << "last answer: " << line;
    return false;
  }
  // whileStopped runs between the stop and the start.
  void Restart(const std::vector<std::string>& args = {}, const std::function<void()>& whileStopped = {}) {
    ASSERT_EQ(instance.Stop(), 0);
    if (whileStopped) whileStopped();
    ASSERT_TRUE(instance.Start(args));
    ASSERT_TRUE(instance.WaitForPort(instance.ircPort));
    auto probe = Client("probe");
    ASSERT_TRUE(WaitForAgent(*probe, "Warden"));
    probe->SendLine("QUIT");
  }
};

// A nickname registered through the agent is the IRC server's registered
// nickname, also after a restart: it holds its password back, GHOST frees
// it, SET changes it and DROP lets it go.
TEST_F(ServicesE2eTest, NicknameLifecycle) {
  Start();
  auto tamsin = Client("tamsin");
  EXPECT_EQ(Ask(*tamsin, "REGISTER tamsin lanternfig"),
            (std::vector<std::string>{Says("tamsin", "You have successfully registered nickname: tamsin  with "
                                                     "password: lanternfig")}));
  EXPECT_EQ(Ask(*tamsin, "REGISTER tamsin again"),
            (std::vector<std::string>{Says("tamsin", "Nickname tamsin already registered")}));
  EXPECT_EQ(Ask(*tamsin, "SET tamsin EMAIL t@example.net"),
            (std::vector<std::string>{Says("tamsin", "email for tamsin changed")}));
  const std::vector<std::string> keys = instance.registry.SubKeys(TempRegistry::ConfigPath("ChatNicks"));
  ASSERT_EQ(keys.size(), 1u);
  const std::string key = TempRegistry::ConfigPath("ChatNicks\\" + keys[0]);
  EXPECT_EQ(instance.registry.GetString(key, "ChatUid"), "tamsin");
  EXPECT_EQ(instance.registry.GetString(key, "ChatEmail"), "t@example.net");
  tamsin->SendLine("QUIT");
  tamsin.reset();

  Restart();
  auto impostor = Connect();
  impostor->SendLine("NICK tamsin");
  impostor->SendLine("USER x x x :x");
  EXPECT_EQ(NextWith(*impostor, " 512 "), ":irc.test 512 tamsin :Authorization required to use Registered Nickname tamsin");
  auto real = Client("real");
  EXPECT_EQ(Ask(*real, "GHOST tamsin wrong"),
            (std::vector<std::string>{Says("real", "Password incorrect.  You cannot kill a ghost unless you provide the "
                                                   "correct password (or you are a server administrator on irc.test)")}));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the pause of the refused password (scaled)
  real->SendLine("PRIVMSG Warden :GHOST tamsin lanternfig");
  EXPECT_NE(NextWith(*impostor, "Ghost(issued by real)"), "<nothing>");
  real->SendLine("NICK tamsin");
  EXPECT_EQ(NextWith(*real, " NICK "), ":real!ureal@127.0.0.1 NICK :tamsin");
  real->SendLine("PASS lanternfig");
  EXPECT_EQ(NextWith(*real, " 296 "), ":irc.test 296 tamsin tamsin :Password accepted");
  EXPECT_EQ(Ask(*real, "DROP tamsin"), (std::vector<std::string>{Says("tamsin", "Nickname tamsin has been dropped")}));
  EXPECT_FALSE(instance.registry.KeyExists(key));
}

// A room registered by its operator is managed at once and after a
// restart; its passwords, SET, the auto-op lists and DROP work through the
// agent.
TEST_F(ServicesE2eTest, RoomLifecycle) {
  Start();
  auto owner = Client("owner");
  Join(*owner, "owner", "#club");
  const std::vector<std::string> registered = Ask(*owner, "REGISTER #club modpw ownpw", 2);
  ASSERT_GE(registered.size(), 2u);
  EXPECT_EQ(registered[0], Says("owner", "owner Registered #club "));
  EXPECT_EQ(registered[1], Says("owner", "To gain SOP access (and channel ops status), join the channel and issue "
                                         "/msg services IDENTIFY #club ownpw"));
  // The agent takes the room: its topic and modes, and the room's
  // operators in line with its (still empty) auto-op list.
  EXPECT_EQ(NextWith(*owner, " TOPIC #club"), ":Warden!SvcAgent@127.0.0.1 TOPIC #club : ");
  EXPECT_EQ(Next(*owner), ":irc.test MODE #club -k+r *");
  EXPECT_EQ(Next(*owner), ":irc.test MODE #club +nt");
  EXPECT_EQ(Next(*owner), ":irc.test MODE #club -o owner");
  // The SOP password, given in the room, is the owner's authority.
  owner->SendLine("PRIVMSG Warden :IDENTIFY #club ownpw");
  EXPECT_EQ(Next(*owner), ":irc.test MODE #club +o owner");

  auto friendly = Client("friend");
  Join(*friendly, "friend", "#club");
  friendly->SendLine("PRIVMSG Warden :IDENTIFY #club modpw");
  EXPECT_EQ(NextWith(*friendly, " MODE #club +o"), ":irc.test MODE #club +o friend");
  EXPECT_EQ(Ask(*friendly, "SET #club TOPIC nope", 2),
            (std::vector<std::string>{Says("friend", "You must have SOP privileges in order to perform this action"),
                                      Says("friend", "You should join the channel and IDENTIFY, or contact a server "
                                                     "administrator")}));
  const std::vector<std::string> set = Ask(*owner, "SET #club TOPIC Club business");
  ASSERT_FALSE(set.empty());
  EXPECT_EQ(set[0], Says("owner", "owner set TOPIC on #club: Club business"));
  EXPECT_NE(NextWith(*friendly, " TOPIC #club :Club business"), "<nothing>");

  // A hundred entries in a row, each under a key of its own.
  for (int i = 0; i < 100; ++i) owner->SendLine(Format("PRIVMSG Warden :AOP #club ADD regular%d", i));
  for (int i = 0; i < 100; ++i)
    EXPECT_EQ(NextWith(*owner, "Added AOP"), Says("owner", Format("owner Added AOP #club entry regular%d!*@*", i)));
  const std::vector<std::string> rooms = instance.registry.SubKeys(Chans());
  ASSERT_EQ(rooms.size(), 1u);
  const std::string roomKey = Chans() + "\\" + rooms[0];
  EXPECT_EQ(instance.registry.SubKeys(roomKey + "\\ChatAutoOp").size(), 100u);
  EXPECT_EQ(Ask(*owner, "AOP #club DEL regular7"),
            (std::vector<std::string>{Says("owner", "owner deleted AOP #club entry regular7!*@*")}));

  owner.reset();
  friendly.reset();
  // The first run's sped-up clock ran ahead of the one a restart begins
  // with, so the registration would look younger than the room the agent is
  // about to make, and the server would refuse its stamped topic. Made an
  // hour ago on the real clock, it is as old as it would be in real use.
  Restart({}, [&] {
    ASSERT_TRUE(instance.registry.SetDword(roomKey, "ChatChanTime", static_cast<DWORD>(std::time(nullptr) - 3600)));
  });
  auto again = Client("again");
  EXPECT_TRUE(WaitForTopic(*again, "again", "#club", "Club business"));
  Join(*again, "again", "#club");
  again->SendLine("PRIVMSG Warden :IDENTIFY #club ownpw");
  EXPECT_EQ(NextWith(*again, " MODE #club +o"), ":irc.test MODE #club +o again");
  const std::vector<std::string> dropped = Ask(*again, "DROP #club");
  ASSERT_FALSE(dropped.empty());
  EXPECT_EQ(dropped[0], Says("again", "again Deleted registered channel #club"));
  EXPECT_FALSE(instance.registry.KeyExists(roomKey));
}

// Every command without its argument, overlong and odd arguments, and a
// password with blanks and a colon: the language's answers, and the agent
// stays up.
TEST_F(ServicesE2eTest, BadInputGetsItsAnswers) {
  Start();
  auto alice = Client("alice");
  for (const char* command : {"EXPLAIN", "LISTCHAN", "PEEK", "IDENTIFY", "REGISTER", "DROP", "SET", "USERMASK", "AOP",
                              "SOP", "ADD", "DEL", "GHOST", "RESET", "KICK", "FROB"})
    EXPECT_EQ(Ask(*alice, command),
              (std::vector<std::string>{Says("alice", Format("Not enough parameters.... nothing specified for %s",
                                                             command))}))
        << command;
  EXPECT_EQ(Ask(*alice, "FROB x"),
            (std::vector<std::string>{Says("alice", "Unknown services command : FROB  -- use /MSG SERVICES HELP")}));
  EXPECT_EQ(Ask(*alice, "LIST"),
            (std::vector<std::string>{Says("alice", "No channels are being managed by this service (on irc.test)")}));
  EXPECT_EQ(Ask(*alice, "DROP #" + std::string(299, 'a')).size(), 1u);
  EXPECT_EQ(Ask(*alice, "REGISTER " + std::string(2000, 'n') + " pw").size(), 1u);
  EXPECT_EQ(Ask(*alice, "SET \x01\x02 INFO \x7f").size(), 1u);
  EXPECT_EQ(Ask(*alice, "INFO " + std::string(450, '*')).size(), 1u);
  // The room form of IDENTIFY takes the password up to a colon, blanks and
  // all; the answer names the room as typed.
  EXPECT_EQ(Ask(*alice, "IDENTIFY #nowhere pass word:more"),
            (std::vector<std::string>{Says("alice", "Channel #nowhere not defined")}));
  EXPECT_EQ(Ask(*alice, "HELP nosuchtopic").size(), 1u);
  Drain(*alice);
  alice->SendLine("ISON Warden");
  EXPECT_EQ(NextWith(*alice, " 303 "), ":irc.test 303 alice :Warden");
}

// The queries and the maintenance commands through the executable: each
// answers with its first line as the language has it.
TEST_F(ServicesE2eTest, QueriesAndMaintenance) {
  StartServer([](TempRegistry& reg) {
    SeedServices(reg);
    SeedAdministrator(reg);
    const std::string room = Chans() + "\\RC1000000000";
    ASSERT_TRUE(reg.SetString(room, "ChatUid", "#lobby"));
    ASSERT_TRUE(reg.SetString(room, "ChatMode", "+tn"));
    ASSERT_TRUE(reg.SetString(room, "ChatTopic", "Lobby"));
    ASSERT_TRUE(reg.SetString(room, "ChatSopPass", "ownpw"));
    ASSERT_TRUE(reg.SetString(room, "ChatChanCreator", "founder!u@h"));
    ASSERT_TRUE(reg.SetDword(room, "ChatChanTime", 1000000000));
    ASSERT_TRUE(reg.SetDword(room, "ChatJoinTime", DWORD(std::time(nullptr))));
    const std::string nick = TempRegistry::ConfigPath("ChatNicks\\RN1");
    ASSERT_TRUE(reg.SetString(nick, "ChatUid", "tamsin"));
    ASSERT_TRUE(reg.SetString(nick, "ChatPasswd", "lanternfig"));
  });
  auto boss = Administrator("boss");
  ASSERT_TRUE(WaitForAgent(*boss, "Warden"));
  auto alice = Client("alice");
  ASSERT_TRUE(WaitForTopic(*alice, "alice", "#lobby", "Lobby"));
  Join(*alice, "alice", "#lobby");
  Drain(*alice);

  const std::vector<std::string> info = Ask(*boss, "INFO #lobby", 4);
  EXPECT_EQ(info, (std::vector<std::string>{Says("boss", "------ #lobby ------"),
                                            Says("boss", "Managed by Service Agent Warden on irc.test"),
                                            Says("boss", "Created By: founder!u@h  on: 01:46:40 09/09/01"),
                                            info.size() > 3 ? info[3] : ""}));
  EXPECT_EQ(Ask(*alice, "UNUSED"),
            (std::vector<std::string>{Says("alice", "No channels have been unused for more than 15 days")}));
  EXPECT_EQ(Ask(*alice, "EXPLAIN #lobby"),
            (std::vector<std::string>{Says("alice", "Server irc.test is currently managing #lobby. Use EXPLAIN #lobby "
                                                    "<nick!userid@hostname> for info on a particular user")}));
  EXPECT_EQ(Ask(*alice, "PEEK tamsin"),
            (std::vector<std::string>{
                Says("alice", "You must be a Server Administrator to peek at Registered Nickname Passwords")}));
  boss->SendLine("PRIVMSG Warden :PEEK tamsin");
  EXPECT_EQ(NextWith(*boss, " 228 "), ":irc.test 228 boss tamsin :Password: lanternfig");
  alice->SendLine("PRIVMSG Warden :LISTCHAN #lobby");
  EXPECT_EQ(NextWith(*alice, " 227 "), ":irc.test 227 alice founder!u@h irc.test :01:46:40 09/09/01");
  EXPECT_EQ(Ask(*alice, "KICK #lobby boss rude"),
            (std::vector<std::string>{Says("alice", "You must have SOP privileges in order to perform this action"),
                                      }));
  Drain(*alice);
  boss->SendLine("PRIVMSG Warden :KICK #lobby alice rude");
  EXPECT_NE(NextWith(*alice, " KICK #lobby alice :"), "<nothing>");

  auto tamsin = Connect();
  tamsin->SendLine("PASS lanternfig");
  Register(*tamsin, "tamsin");
  EXPECT_EQ(Ask(*tamsin, "USERMASK tamsin ADD utamsin@127.0.0.*"),
            (std::vector<std::string>{Says("tamsin", "utamsin@127.0.0.* has been added to user@hostname masks for "
                                                     "registered nickname tamsin")}));
  EXPECT_EQ(Ask(*tamsin, "USERMASK tamsin ADD utamsin@127.0.0.*"),
            (std::vector<std::string>{Says("tamsin", "utamsin@127.0.0.* is already a user@hostname mask for "
                                                     "registered nickname tamsin")}));

  Join(*tamsin, "tamsin", "#lobby");
  const std::vector<std::string> reset = Ask(*boss, "RESET #lobby x :cleanup", 1);
  EXPECT_EQ(reset, (std::vector<std::string>{Says("boss", "boss RESET #lobby")}));
  EXPECT_NE(NextWith(*tamsin, " KICK #lobby tamsin :Resetting Channel (cleanup)"), "<nothing>");

  for (const char* topic : {"INFO", "LIST", "EXPLAIN", "UNUSED", "REGISTER", "DROP", "RESET", "SET", "USERMASK", "PEEK",
                            "KICK", "GHOST", "AOP", "SOP", "IDENTIFY", "HELP"}) {
    // Each topic's block opens with the command's name.
    alice->SendLine(std::string("PRIVMSG Warden :HELP ") + topic);
    EXPECT_NE(NextWith(*alice, Says("alice", std::string(topic) + " ")), "<nothing>") << topic;
  }
}

// The trace keeps no password of a SERVICES command.
TEST_F(ServicesE2eTest, TraceMasksServicesPasswords) {
  Start({"-log"});
  auto alice = Client("alice");
  Ask(*alice, "REGISTER alice sesame-one");
  alice->SendLine("SERVICES GHOST alice sesame-three");
  Ask(*alice, "SET alice PASS sesame four");
  // A wrong password (here refused unchecked: the GHOST's pause still
  // lasts) would put alice into a nickname conflict: last.
  alice->SendLine("PRIVMSG Warden :IDENTIFY alice sesame-two");
  Drain(*alice);
  ASSERT_EQ(instance.Stop(), 0);
  const std::string log = instance.Log();
  EXPECT_NE(log.find("REGISTER alice *"), std::string::npos);
  for (const char* secret : {"sesame-one", "sesame-two", "sesame-three", "sesame four"})
    EXPECT_EQ(log.find(secret), std::string::npos) << secret;
}

}  // namespace
