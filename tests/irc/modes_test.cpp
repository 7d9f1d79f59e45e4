// Room and user modes: the pure rules of the mode engine as tables, the
// room timestamp rule against a scripted peer link, and MODE end to end
// through the real executable with an operator and members in one room.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "irc/irc_channel.h"
#include "irc/irc_config.h"
#include "irc/irc_connection.h"
#include "irc/irc_server.h"
#include "irc/irc_tables.h"
#include "irc/irc_user.h"
#include "irc/server_link.h"
#include "registry_fixture.h"
#include "runtime/hash_table.h"
#include "runtime/thread_context.h"
#include "tests/irc/irc_fixture.h"
#include "tests/irc/irc_state_fixture.h"

namespace {

using Lines = std::vector<std::string>;

// ---------------------------------------------------------------- rules

TEST(ModeRulesTest, NormalisingKeepsLastFlagsAndTheOrderOfArguments) {
  struct Case {
    std::string word;
    std::string normal;
  };
  const Case cases[] = {
      {"+obm", "+mob"},        // equal orders keep their order, so o and b keep their arguments
      {"+spsp", "+sp"},        // the last s and the last p
      {"+tnmi", "+mnti"},      // m n t i by print order
      {"+i-i+i", "+i"},        // only the last of a repeated flag
      {"+k-l", "-l+k"},        // l before k, signs follow
      {"-o+o+b", "-o+ob"},     // o and b repeat freely
      {"ov", "+ov"},           // the sign at the start is +
      {"+ m  n", "+mn"},       // blanks are skipped
      {"+-", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    std::string word = c.word;
    IrcChannel::NormalizeModes(word);
    EXPECT_EQ(word, c.normal) << c.word;
  }
  EXPECT_EQ(IrcChannel::GetModeOrder('p'), 0);
  EXPECT_EQ(IrcChannel::GetModeOrder('s'), 0);
  EXPECT_EQ(IrcChannel::GetModeOrder('m'), 2);
  EXPECT_EQ(IrcChannel::GetModeOrder('k'), 7);
  EXPECT_EQ(IrcChannel::GetModeOrder('r'), 8);
}

TEST(ModeRulesTest, ArgumentsAreTakenInOrderOrAsTheFirstNumber) {
  std::vector<std::string> args{"key", "10abc", "20", "30"};
  std::string out;
  EXPECT_TRUE(IrcChannel::TakeModeArgument(out, args, true));
  EXPECT_EQ(out, "20");
  EXPECT_EQ(args, (std::vector<std::string>{"key", "10abc", "30"}));
  EXPECT_TRUE(IrcChannel::TakeModeArgument(out, args, false));
  EXPECT_EQ(out, "key");
  EXPECT_TRUE(IrcChannel::TakeModeArgument(out, args, true));
  EXPECT_EQ(out, "30");
  EXPECT_FALSE(IrcChannel::TakeModeArgument(out, args, true));
  EXPECT_EQ(args, (std::vector<std::string>{"10abc"}));
  args.clear();
  EXPECT_FALSE(IrcChannel::TakeModeArgument(out, args, false));
}

// ---------------------------------------------------------------- engine

// One room on this server with alice (its operator) and bob on client
// connections and rob behind the peer link "peer.test"; the room's
// timestamp is 800.
class ModeEngineTest : public IrcStateTest {
 protected:
  void SetUp() override {
    IrcStateTest::SetUp();
    UseServer();
    aliceConn = OpenClient();
    bobConn = OpenClient();
    peerConn = OpenLink("peer.test");
    link = peerConn->serverLink;
    guard.Acquire();
    alice = AddUser("alice", {.via = aliceConn.get()});
    bob = AddUser("bob", {.via = bobConn.get()});
    rob = AddUser("rob", {.via = peerConn.get()});
    room = MakeRoom("#room");
    room->channelTimestamp = 800;
  }
  // alice first (so she is its operator), then bob and rob; nothing queued.
  IrcChannel* MakeRoom(const std::string& name) {
    IrcChannel* channel = AddRoom(name, {alice, bob, rob});
    TakeAll();
    return channel;
  }

  std::unique_ptr<CapturingConnection> aliceConn, bobConn, peerConn;
  ServerLink* link = nullptr;
  IrcUser* alice = nullptr;
  IrcUser* bob = nullptr;
  IrcUser* rob = nullptr;
  IrcChannel* room = nullptr;
};

TEST_F(ModeEngineTest, AYoungerPeerIsToldToTakeItsChangeBack) {
  room->noOutsideMessages = true;
  // Their +o with 900 against our 800 while we have an operator.
  EXPECT_EQ(room->Mode("+o bob 900", "peer.test", link), "");
  EXPECT_EQ(peerConn->Take(), (Lines{":irc.test MODE #room -o bob 800", ":irc.test MODE #room +n 800"}));
  EXPECT_FALSE(room->IsOperator("bob"));
  EXPECT_TRUE(room->GetMember("bob")->isProtected);
  // A de-op stays a de-op: only its +o is turned back.
  EXPECT_EQ(room->Mode("-o+m alice 900", "peer.test", link), "");
  EXPECT_EQ(peerConn->Take(), (Lines{":irc.test MODE #room +-o-m alice 800", ":irc.test MODE #room +n 800"}));
  EXPECT_TRUE(room->IsOperator("alice"));
  EXPECT_FALSE(room->moderated);
  EXPECT_EQ(room->channelTimestamp, 800);
  EXPECT_TRUE(aliceConn->Take().empty());
  EXPECT_TRUE(bobConn->Take().empty());

  // Older: theirs is taken, and the change goes to our members only.
  EXPECT_EQ(room->Mode("+o bob 700", "peer.test", link), "+o bob");
  EXPECT_EQ(room->channelTimestamp, 700);
  EXPECT_TRUE(room->IsOperator("bob"));
  EXPECT_FALSE(room->GetMember("bob")->isProtected);
  EXPECT_EQ(aliceConn->Take(), Lines{":peer.test MODE #room +o bob"});
  EXPECT_EQ(bobConn->Take(), Lines{":peer.test MODE #room +o bob"});
  EXPECT_TRUE(peerConn->Take().empty());
  // Without a timestamp nothing about the time changes.
  EXPECT_EQ(room->Mode("+m", "peer.test", link), "+m");
  EXPECT_EQ(room->channelTimestamp, 700);

  // A room where only the peer's own members sit takes their younger time.
  IrcChannel* quiet = new IrcChannel("#quiet", &ChanTable(), server.get());
  ASSERT_TRUE(quiet->AddMember("rob", ""));
  quiet->channelTimestamp = 800;
  EXPECT_EQ(quiet->Mode("+i 900", "peer.test", link), "+i");
  EXPECT_EQ(quiet->channelTimestamp, 900);
}

TEST_F(ModeEngineTest, EqualTimestampsSettleOnTheLowerLimitAndTheSmallerKey) {
  room->limit = 30;
  room->key = "mmm";
  EXPECT_EQ(room->Mode("+l 50 800", "peer.test", link), "");
  EXPECT_EQ(room->limit, 30);
  EXPECT_EQ(room->Mode("+lk 20 zzz 800", "peer.test", link), "+l 20");
  EXPECT_EQ(room->key, "mmm");
  EXPECT_EQ(room->Mode("+k aaa 800", "peer.test", link), "+k aaa");
  // The same values again from a link change nothing.
  EXPECT_EQ(room->Mode("+lk 20 aaa 800", "peer.test", link), "");
  EXPECT_EQ(aliceConn->Take(), (Lines{":peer.test MODE #room +l 20", ":peer.test MODE #room +k aaa"}));
  // Servers may remove a key without knowing it.
  EXPECT_EQ(room->Mode("-k x 800", "peer.test", link), "-k aaa");
  EXPECT_EQ(room->key, "");
}

TEST_F(ModeEngineTest, UsersChangesReachTheLinksWithTheTimestamp) {
  room->channelTimestamp = 1234;
  EXPECT_EQ(room->Mode("+mb bad", "alice", nullptr), "+mb bad!*@*");
  EXPECT_EQ(aliceConn->Take(), Lines{":alice!ualice@host.example MODE #room +mb bad!*@*"});
  EXPECT_EQ(bobConn->Take(), Lines{":alice!ualice@host.example MODE #room +mb bad!*@*"});
  EXPECT_EQ(peerConn->Take(), Lines{":alice MODE #room +mb bad!*@* 1234"});
  // A remote user's change is not sent back where it came from.
  EXPECT_EQ(room->Mode("-m 1234", "rob", link), "-m");
  EXPECT_EQ(aliceConn->Take(), Lines{":rob!urob@host.example MODE #room -m"});
  EXPECT_TRUE(peerConn->Take().empty());
  // Local-only rooms never reach the links.
  IrcChannel* local = MakeRoom("&here");
  EXPECT_EQ(local->Mode("+t", "alice", nullptr), "+t");
  EXPECT_EQ(bobConn->Take(), Lines{":alice!ualice@host.example MODE &here +t"});
  EXPECT_TRUE(peerConn->Take().empty());
  TakeAll();

  // An administrator who is not the room's operator changes it in the
  // server's name.
  bob->isOperator = bob->isAdmin = true;
  EXPECT_EQ(room->Mode("+i", "bob", nullptr), "+i");
  EXPECT_EQ(aliceConn->Take(), Lines{":irc.test MODE #room +i"});
  EXPECT_EQ(peerConn->Take(), Lines{":irc.test MODE #room +i 1234"});
}

TEST_F(ModeEngineTest, BanLimitsHoldForUsersButNotForServers) {
  for (int i = 0; i < 10; ++i) {
    const std::string change = Format("+bbbb a%d b%d c%d d%d", i, i, i, i);
    EXPECT_EQ(room->Mode(change, "alice", nullptr), Format("+bbbb a%d!*@* b%d!*@* c%d!*@* d%d!*@*", i, i, i, i));
  }
  EXPECT_EQ(room->Mode("+b extra", "alice", nullptr), "");
  EXPECT_EQ(room->bans.size(), 40u);
  EXPECT_EQ(room->Mode("+b extra", "peer.test", link), "+b extra!*@*");
  EXPECT_EQ(room->bans.size(), 41u);
  EXPECT_EQ(room->banDetails.back().rfind("peer.test ", 0), 0u);
  // "-b -" lifts them all in one change.
  const std::string lifted = room->Mode("-b -", "alice", nullptr);
  EXPECT_EQ(lifted.rfind("-" + std::string(41, 'b') + " a0!*@* b0!*@* ", 0), 0u) << lifted;
  EXPECT_TRUE(room->bans.empty());
  EXPECT_TRUE(room->banDetails.empty());
  EXPECT_EQ(room->Mode("-b -", "alice", nullptr), "");

  // "-nick" bans the neighbourhood of that user's real host; narrower masks
  // are covered by it.
  bob->SetHost("dial-7.isp.example");
  EXPECT_EQ(room->Mode("+b -bob", "alice", nullptr), "+b *!*@*.isp.example");
  EXPECT_EQ(room->Mode("+bb x!y@a.isp.example -???", "alice", nullptr), "");
  EXPECT_EQ(room->banDetails.front().rfind("alice ", 0), 0u);
}

TEST_F(ModeEngineTest, NetworkStylesAndRoomKindsDecideWhatALetterMeans) {
  struct Case {
    const char* what;
    int style;
    const char* roomName;
    std::function<void(IrcChannel&)> before;
    std::string change;
    bool fromServer;
    std::string result;
    Lines toAlice;
    std::function<bool(const IrcChannel&)> after;
  };
  const auto none = [](IrcChannel&) {};
  const Case cases[] = {
      {"style 1: one kind of o, v, b per change", 1, "#a", none, "+ov bob bob", false, "+o bob",
       {":alice!ualice@host.example MODE #a +o bob"}, [](const IrcChannel& c) { return !c.IsVoiced("bob"); }},
      {"style 1: -k needs the key", 1, "#b", [](IrcChannel& c) { c.key = "right"; }, "-k wrong", false, "", {},
       [](const IrcChannel& c) { return c.key == "right"; }},
      {"style 1: -k with the key", 1, "#c", [](IrcChannel& c) { c.key = "right"; }, "-k right", false, "-k right",
       {":alice!ualice@host.example MODE #c -k right"}, [](const IrcChannel& c) { return c.key.empty(); }},
      {"style 2: -k without a word keeps it", 2, "#d", [](IrcChannel& c) { c.key = "right"; }, "-k", false, "", {},
       [](const IrcChannel& c) { return c.key == "right"; }},
      {"style 2: no r", 2, "#e", none, "+r", false, "", {":irc.test 472 alice r :is unknown mode char to me"},
       [](const IrcChannel& c) { return !c.registeredChannel; }},
      {"servers register rooms", 0, "#f", none, "+r", true, "+r", {":irc.test MODE #f +r"},
       [](const IrcChannel& c) { return c.registeredChannel && c.agentLeftTime != 0; }},
      {"a managed room stays registered", 0, "#g",
       [](IrcChannel& c) {
         c.registeredChannel = true;
         c.agentCount = 1;
       },
       "-r", false, "", {":irc.test 514 alice :#g is registered and actively managed. May not set mode -r"},
       [](const IrcChannel& c) { return c.registeredChannel; }},
      {"a server's +o for an operator is no change", 0, "#h", none, "+o alice", true, "", {},
       [](const IrcChannel& c) { return c.IsOperator("alice"); }},
      {"a user's +o for an operator is echoed", 0, "#i", none, "+o alice", false, "+o alice",
       {":alice!ualice@host.example MODE #i +o alice"}, [](const IrcChannel& c) { return c.IsOperator("alice"); }},
      {"-o follows nick changes", 0, "#j",
       [](IrcChannel& c) {
         c.GetMember("bob")->SetOp(true);
         AddWhowasEntry("oldbob", *static_cast<IrcUser*>(UserTable().Find("bob")));
       },
       "-o oldbob", false, "-o bob", {":alice!ualice@host.example MODE #j -o bob"},
       [](const IrcChannel& c) { return !c.IsOperator("bob"); }},
      {"+ rooms take r", 0, "+k", none, "+r", true, "+r", {":irc.test MODE +k +r"},
       [](const IrcChannel& c) { return c.registeredChannel; }},
      {"+ rooms stop at any other letter", 0, "+j", none, "+nr", true, "", {},
       [](const IrcChannel& c) { return !c.registeredChannel && !c.noOutsideMessages; }},
      {"+ rooms answer 503", 0, "+l",
       [](IrcChannel&) {
         IrcUser* alice = static_cast<IrcUser*>(UserTable().Find("alice"));
         alice->isOperator = alice->isAdmin = true;
       },
       "+m", false, "", {":irc.test 503 alice :Channel +l is modeless"},
       [](const IrcChannel& c) { return !c.moderated; }},
  };
  for (const Case& c : cases) {
    theIrcConfig().netStyle = c.style;
    alice->isOperator = alice->isAdmin = false;
    IrcChannel* channel = MakeRoom(c.roomName);
    c.before(*channel);
    EXPECT_EQ(channel->Mode(c.change, c.fromServer ? "irc.test" : "alice", nullptr), c.result) << c.what;
    EXPECT_EQ(aliceConn->Take(), c.toAlice) << c.what;
    EXPECT_TRUE(c.after(*channel)) << c.what;
    TakeAll();
  }
  theIrcConfig().whowasHistory.clear();
}

TEST_F(ModeEngineTest, LinesFromTheLinkSpeakOnlyForItsOwnSide) {
  // The handler takes the IRC state lock itself.
  guard.Release();
  auto mode = [&](const std::string& source, std::string line) {
    peerConn->nick = source;
    EXPECT_EQ(peerConn->OnMode(line), 0);
  };
  mode("rob", "rob +iw");
  mode("rob", "alice +i");
  mode("peer.test", "#new +nt 500");
  mode("peer.test", "#room +m 800");
  guard.Acquire();
  EXPECT_TRUE(rob->invisible);
  EXPECT_TRUE(rob->wallops);
  EXPECT_NE(ChanTable().Find("~wallops"), nullptr);
  EXPECT_FALSE(alice->invisible);
  auto* created = static_cast<IrcChannel*>(ChanTable().Find("#new"));
  ASSERT_NE(created, nullptr);
  EXPECT_TRUE(created->noOutsideMessages && created->topicLock);
  EXPECT_EQ(created->channelTimestamp, 500);
  EXPECT_TRUE(room->moderated);
  EXPECT_EQ(aliceConn->Take(), Lines{":peer.test MODE #room +m"});
  EXPECT_TRUE(peerConn->Take().empty());
}

// ---------------------------------------------------------------- e2e

// A server whose clock runs fast enough that the pause after a fresh nick
// (5 s, then 20 s) costs a fraction of a second, with keep-alives far
// apart so that a client not being read is never pinged out.
class ModesTest : public IrcServerTest {
 protected:
  static std::string Numeric(const std::string& nick, const std::string& text) {
    return ":irc.test " + text.substr(0, 3) + " " + nick + " " + text.substr(4);
  }
};

TEST_F(ModesTest, RoomFlagsAreEchoedNormalisedAndOnlyOperatorsChangeThem) {
  StartFastServer();
  auto alice = Client("alice");
  auto bob = Client("bob");
  auto carol = Client("carol");
  Join(*alice, "alice", "#room");
  Join(*bob, "bob", "#room", {alice.get()});
  Join(*carol, "carol", "#room", {alice.get(), bob.get()});
  const std::vector<LineClient*> all{alice.get(), bob.get(), carol.get()};
  const std::string echo = ":" + Prefix("alice") + " MODE #room ";

  alice->SendLine("MODE #room");
  EXPECT_EQ(Next(*alice), Numeric("alice", "324 #room + "));
  alice->SendLine("MODE #room +tnm");
  ExpectAll(all, echo + "+mnt");
  bob->SendLine("MODE #room");
  EXPECT_EQ(Next(*bob), Numeric("bob", "324 #room +mtn "));
  bob->SendLine("MODE #room -m");
  EXPECT_EQ(Next(*bob), Numeric("bob", "482 #room :You're not channel operator"));

  // s and p exclude each other; what was set before the change is echoed
  // as cleared.
  alice->SendLine("MODE #room +spsp");
  ExpectAll(all, echo + "+p");
  alice->SendLine("MODE #room +s");
  ExpectAll(all, echo + "+s-p");
  alice->SendLine("MODE #room :-mi+p-t");
  ExpectAll(all, echo + "+p-smt");
  // Letters that change nothing are not echoed; unknown letters and r
  // (for anyone but an agent) are refused one by one.
  alice->SendLine("MODE #room +pn-i");
  alice->SendLine("MODE #room +zr");
  EXPECT_EQ(Next(*alice), Numeric("alice", "472 z :is unknown mode char to me"));
  EXPECT_EQ(Next(*alice), Numeric("alice", "472 r :is unknown mode char to me"));
  alice->SendLine("MODE #room");
  EXPECT_EQ(Next(*alice), Numeric("alice", "324 #room +pn "));

  alice->SendLine("MODE #nowhere +m");
  EXPECT_EQ(Next(*alice), Numeric("alice", "403 #nowhere :No such channel"));
  alice->SendLine("MODE");
  EXPECT_EQ(Next(*alice), Numeric("alice", "461 MODE :Not enough parameters"));
  alice->SendLine("MODE :");
  EXPECT_EQ(Next(*alice), Numeric("alice", "461 MODE :Not enough parameters"));
  Sync(*alice);
  SyncAll({bob.get(), carol.get()});
}

TEST_F(ModesTest, OperatorsAndVoiceDecideWhoChangesModes) {
  StartFastServer([](TempRegistry& reg) { ASSERT_TRUE(reg.SetDword(TempRegistry::ConfigPath("ChatSecurity"), "ChatAudit", 1)); });
  auto alice = Client("alice");
  auto bob = Client("bob");
  auto carol = Client("carol");
  auto dave = Client("dave");
  Join(*alice, "alice", "#room");
  Join(*bob, "bob", "#room", {alice.get()});
  Join(*carol, "carol", "#room", {alice.get(), bob.get()});
  const std::vector<LineClient*> all{alice.get(), bob.get(), carol.get()};

  alice->SendLine("MODE #room +o bob");
  ExpectAll(all, ":" + Prefix("alice") + " MODE #room +o bob");
  EXPECT_TRUE(instance.WaitForLog("MODERATOR bob 127.0.0.1 #room"));
  bob->SendLine("MODE #room -o+m alice");
  ExpectAll(all, ":" + Prefix("bob") + " MODE #room +m-o alice");
  alice->SendLine("MODE #room -m");
  EXPECT_EQ(Next(*alice), Numeric("alice", "482 #room :You're not channel operator"));

  // Targets that are gone or elsewhere.
  bob->SendLine("MODE #room +o nobody");
  EXPECT_EQ(Next(*bob), Numeric("bob", "401 nobody :No such nick/channel"));
  bob->SendLine("MODE #room +v dave");
  EXPECT_EQ(Next(*bob), Numeric("bob", "441 dave #room :They aren't on that channel"));
  // v without a nick asks nothing and changes nothing.
  bob->SendLine("MODE #room +v");
  Sync(*bob);

  // A user's change takes at most four o, v and b.
  bob->SendLine("MODE #room +vvvvv carol carol carol carol carol");
  ExpectAll(all, ":" + Prefix("bob") + " MODE #room +vvvv carol carol carol carol");
  bob->SendLine("MODE #room -v CAROL");
  ExpectAll(all, ":" + Prefix("bob") + " MODE #room -v carol");

  // A change right after a nick change waits a while, then goes out under
  // the new nick.
  bob->SendLine("NICK bobby");
  ExpectAll(all, ":" + Prefix("bob") + " NICK :bobby");
  bob->SendLine("MODE #room -m");
  ExpectAll(all, ":bobby!ubob@127.0.0.1 MODE #room -m");
  SyncAll(all);
  Sync(*dave);
}

TEST_F(ModesTest, BansAreNormalisedListedCoveredAndLimited) {
  StartFastServer([](TempRegistry& reg) { ASSERT_TRUE(reg.SetDword(TempRegistry::ConfigPath("ChatSecurity"), "ChatAudit", 1)); });
  auto alice = Client("alice");
  auto bob = Client("bob");
  Join(*alice, "alice", "#room");
  Join(*bob, "bob", "#room", {alice.get()});
  const std::vector<LineClient*> all{alice.get(), bob.get()};
  const std::string echo = ":" + Prefix("alice") + " MODE #room ";

  alice->SendLine("MODE #room +bb Carol *.Example.NET");
  ExpectAll(all, echo + "+bb carol!*@* *!*@*.example.net");
  EXPECT_TRUE(instance.WaitForLog("BAN alice 127.0.0.1 #room *!*@*.example.net"));
  // Covered by a ban already there: nothing to do.
  alice->SendLine("MODE #room +b carol!X@y");
  Sync(*alice);
  // Anyone may read the list: mask, setter and time.
  for (const char* ask : {"MODE #room b", "MODE #room +b"}) {
    bob->SendLine(ask);
    const Lines list = NextLines(*bob, 3);
    EXPECT_EQ(list[0].rfind(Numeric("bob", "367 #room carol!*@* alice "), 0), 0u) << list[0];
    EXPECT_EQ(list[1].rfind(Numeric("bob", "367 #room *!*@*.example.net alice "), 0), 0u) << list[1];
    EXPECT_EQ(list[2], Numeric("bob", "368 #room :End of Channel Ban List"));
  }
  alice->SendLine("MODE #room -b CAROL!*@*");
  ExpectAll(all, echo + "-b carol!*@*");
  alice->SendLine("MODE #room -b nobody");
  Sync(*alice);

  // 40 bans at most from users; long masks so that removing them all at
  // once takes more than one line.
  std::vector<std::string> masks{"*!*@*.example.net"};
  for (int i = 1; i < 40; ++i) masks.push_back(Format("*!*@host-%02d.a-rather-long-domain.example.org", i));
  for (std::size_t i = 1; i < masks.size(); i += 3) {
    std::string line = "MODE #room +bbb", args;
    for (std::size_t j = i; j < i + 3 && j < masks.size(); ++j) args += " " + masks[j];
    alice->SendLine(line + args);
    const std::size_t count = std::min<std::size_t>(3, masks.size() - i);
    ExpectAll(all, echo + "+" + std::string(count, 'b') + args);
  }
  alice->SendLine("MODE #room +b one-too-many");
  Sync(*alice);
  bob->SendLine("MODE #room b");
  const Lines list = NextLines(*bob, 41);
  EXPECT_EQ(list[40], Numeric("bob", "368 #room :End of Channel Ban List"));

  // "-b -" lifts every ban; the echo is split into whole lines.
  alice->SendLine("MODE #room -b -");
  std::vector<std::string> lifted;
  while (lifted.size() < masks.size()) {
    const std::string line = Next(*bob);
    ASSERT_EQ(line.rfind(echo + "-b", 0), 0u) << line;
    EXPECT_LE(line.size(), 512u);
    std::vector<std::string> words;
    std::size_t pos = echo.size();
    while (pos < line.size()) {
      const std::size_t end = std::min(line.find(' ', pos), line.size());
      words.push_back(line.substr(pos, end - pos));
      pos = end + 1;
    }
    ASSERT_FALSE(words.empty());
    EXPECT_EQ(words[0], "-" + std::string(words.size() - 1, 'b')) << line;
    lifted.insert(lifted.end(), words.begin() + 1, words.end());
  }
  EXPECT_EQ(lifted, masks);
  Sync(*bob);
  bob->SendLine("MODE #room b");
  EXPECT_EQ(Next(*bob), Numeric("bob", "368 #room :End of Channel Ban List"));
}

TEST_F(ModesTest, KeysAndLimitsTakeOnlyWhatFits) {
  StartFastServer();
  auto alice = Client("alice");
  auto bob = Client("bob");
  auto dave = Client("dave");
  Join(*alice, "alice", "#room");
  Join(*bob, "bob", "#room", {alice.get()});
  const std::vector<LineClient*> all{alice.get(), bob.get()};
  const std::string echo = ":" + Prefix("alice") + " MODE #room ";

  alice->SendLine("MODE #room +k secret");
  ExpectAll(all, echo + "+k secret");
  // The key is for members' eyes only.
  bob->SendLine("MODE #room");
  EXPECT_EQ(Next(*bob), Numeric("bob", "324 #room +k secret "));
  dave->SendLine("MODE #room");
  EXPECT_EQ(Next(*dave), Numeric("dave", "324 #room +k "));
  alice->SendLine("MODE #room +k other");
  EXPECT_EQ(Next(*alice), Numeric("alice", "467 #room :Channel key already set"));
  // In this network style any -k removes the key, and the echo names it.
  alice->SendLine("MODE #room -k wrong");
  ExpectAll(all, echo + "-k secret");
  alice->SendLine("MODE #room +k 123456789012345678901234567890");
  ExpectAll(all, echo + "+k 12345678901234567890123");
  alice->SendLine("MODE #room -k");
  ExpectAll(all, echo + "-k 12345678901234567890123");

  // Limits are digits only, ten at most, and must fit.
  for (const char* ignored : {"+l 10abc", "+l 99999999999", "+l 9999999999", "+l 2147483648", "+l", "+l -5"})
    alice->SendLine(std::string("MODE #room ") + ignored);
  Sync(*alice);
  alice->SendLine("MODE #room +l 2147483647");
  ExpectAll(all, echo + "+l 2147483647");
  alice->SendLine("MODE #room +l 0000000007");
  ExpectAll(all, echo + "+l 7");
  // The limit takes the first number wherever it stands; k the next word.
  alice->SendLine("MODE #room +kl key 20");
  ExpectAll(all, echo + "+lk 20 key");
  bob->SendLine("MODE #room");
  EXPECT_EQ(Next(*bob), Numeric("bob", "324 #room +lk 20 key "));
  alice->SendLine("MODE #room -lk x");
  ExpectAll(all, echo + "-lk key");
  alice->SendLine("MODE #room -l");
  Sync(*alice);
  SyncAll(all);
}

TEST_F(ModesTest, UserModesAndTheHiddenNoticeRooms) {
  StartFastServer();
  auto alice = Client("alice");
  auto bob = Client("bob");

  alice->SendLine("MODE alice +i");
  EXPECT_EQ(Next(*alice), ":alice MODE alice :+i");
  alice->SendLine("MODE alice");
  EXPECT_EQ(Next(*alice), Numeric("alice", "221 +i"));
  alice->SendLine("MODE bob +i");
  EXPECT_EQ(Next(*alice), Numeric("alice", "502 :Cant change mode for other users"));
  alice->SendLine("MODE nobody +i");
  EXPECT_EQ(Next(*alice), Numeric("alice", "401 nobody :No such nick/channel"));
  // Operator status is not to be had this way, and says nothing.
  alice->SendLine("MODE alice +o");
  alice->SendLine("MODE alice +x");
  EXPECT_EQ(Next(*alice), Numeric("alice", "501 :Unknown MODE flag"));
  Sync(*alice);

  // w, g and s put the user into the hidden rooms and take it out again,
  // silently; a room lives while someone is in it.
  for (const char* room : {"~wallops", "~globops", "~srvrmsgs"}) {
    alice->SendLine(std::string("MODE ") + room);
    EXPECT_EQ(Next(*alice), Numeric("alice", std::string("403 ") + room + " :No such channel"));
  }
  alice->SendLine("MODE alice +wgs");
  EXPECT_EQ(Next(*alice), ":alice MODE alice :+wgs");
  bob->SendLine("MODE bob +w");
  EXPECT_EQ(Next(*bob), ":bob MODE bob :+w");
  Sync(*bob);
  for (const char* room : {"~wallops", "~globops", "~srvrmsgs"}) {
    alice->SendLine(std::string("MODE ") + room);
    EXPECT_EQ(Next(*alice), Numeric("alice", std::string("324 ") + room + " +s "));
  }
  alice->SendLine("MODE alice -ws");
  EXPECT_EQ(Next(*alice), ":alice MODE alice :-ws");
  for (const char* room : {"~wallops", "~globops", "~srvrmsgs"}) alice->SendLine(std::string("MODE ") + room);
  EXPECT_EQ(Next(*alice), Numeric("alice", "324 ~wallops +s "));  // bob is still there
  EXPECT_EQ(Next(*alice), Numeric("alice", "324 ~globops +s "));
  EXPECT_EQ(Next(*alice), Numeric("alice", "403 ~srvrmsgs :No such channel"));
  bob->SendLine("MODE bob -w");
  EXPECT_EQ(Next(*bob), ":bob MODE bob :-w");
  Sync(*bob);
  alice->SendLine("MODE ~wallops");
  EXPECT_EQ(Next(*alice), Numeric("alice", "403 ~wallops :No such channel"));
  // Nobody but the operators of a hidden room changes it.
  alice->SendLine("MODE ~globops -s");
  EXPECT_EQ(Next(*alice), Numeric("alice", "482 ~globops :You're not channel operator"));
  alice->SendLine("MODE alice");
  EXPECT_EQ(Next(*alice), Numeric("alice", "221 +ig"));
  Sync(*alice);
}

TEST_F(ModesTest, LongModeLinesAreHandledWithinTheirRules) {
  StartFastServer();
  auto alice = Client("alice");
  Join(*alice, "alice", "#room");
  const std::string echo = ":" + Prefix("alice") + " MODE #room ";
  // 500 letters: repeated flags count once.
  std::string flags = "+";
  while (flags.size() < 500) flags += "mn";
  alice->SendLine("MODE #room " + flags);
  EXPECT_EQ(Next(*alice), echo + "+mn");
  // 100 arguments: four o are taken, each answered, the rest ignored.
  std::string line = "MODE #room +" + std::string(100, 'o');
  for (int i = 0; i < 100; ++i) line += Format(" n%d", i);
  alice->SendLine(line.substr(0, 510));
  for (int i = 0; i < 4; ++i) EXPECT_EQ(Next(*alice), Numeric("alice", Format("401 n%d :No such nick/channel", i)));
  // As many k, l and b as fit.
  std::string mixed = "MODE #room +";
  for (int i = 0; i < 60; ++i) mixed += "klb";
  for (int i = 0; mixed.size() < 500; ++i) mixed += Format(" %d", i);
  alice->SendLine(mixed);
  const std::string answer = Next(*alice);
  EXPECT_EQ(answer.rfind(echo + "+l", 0), 0u) << answer;
  Sync(*alice);
  alice->SendLine("MODE #room");
  EXPECT_EQ(Next(*alice).rfind(Numeric("alice", "324 #room +mnlk "), 0), 0u);
}

TEST_F(ModesTest, OtherCommandsObeyTheRoomModes) {
  StartFastServer();
  auto alice = Client("alice");
  auto bob = Client("bob");
  auto carol = Client("carol");
  auto dave = Client("dave");
  Join(*alice, "alice", "#room");
  Join(*bob, "bob", "#room", {alice.get()});
  Join(*carol, "carol", "#room", {alice.get(), bob.get()});
  const std::vector<LineClient*> all{alice.get(), bob.get(), carol.get()};
  const std::string echo = ":" + Prefix("alice") + " MODE #room ";

  // n: members only; m: operators and voiced members only.
  alice->SendLine("MODE #room +n");
  ExpectAll(all, echo + "+n");
  dave->SendLine("PRIVMSG #room :from outside");
  EXPECT_EQ(Next(*dave), Numeric("dave", "404 #room :Cannot send to channel"));
  alice->SendLine("MODE #room +m");
  ExpectAll(all, echo + "+m");
  carol->SendLine("PRIVMSG #room :hello");
  EXPECT_EQ(Next(*carol), Numeric("carol", "404 #room :Cannot send to channel"));
  alice->SendLine("MODE #room +v carol");
  ExpectAll(all, echo + "+v carol");
  carol->SendLine("PRIVMSG #room :hello");
  for (LineClient* client : {alice.get(), bob.get()}) EXPECT_EQ(Next(*client), ":" + Prefix("carol") + " PRIVMSG #room :hello");
  Sync(*carol);

  // t: the topic is the operators'.
  alice->SendLine("MODE #room +t");
  ExpectAll(all, echo + "+t");
  bob->SendLine("TOPIC #room :mine");
  EXPECT_EQ(Next(*bob), Numeric("bob", "482 #room :You're not channel operator"));

  // i: only the invited come in, once each.
  alice->SendLine("MODE #room +i");
  ExpectAll(all, echo + "+i");
  dave->SendLine("JOIN #room");
  EXPECT_EQ(Next(*dave), Numeric("dave", "473 #room :Cannot join channel (+i)"));
  alice->SendLine("INVITE dave #room");
  EXPECT_EQ(Next(*alice), Numeric("alice", "341 dave #room"));
  EXPECT_EQ(Next(*dave), ":" + Prefix("alice") + " INVITE dave :#room");
  Join(*dave, "dave", "#room", all);
  dave->SendLine("PART #room");
  for (LineClient* client : {alice.get(), bob.get(), carol.get(), dave.get()})
    EXPECT_EQ(Next(*client), ":" + Prefix("dave") + " PART #room");
  // The invitation was used up.
  dave->SendLine("JOIN #room");
  EXPECT_EQ(Next(*dave), Numeric("dave", "473 #room :Cannot join channel (+i)"));

  // k, l and b at the door.
  alice->SendLine("MODE #room -i+kl sesame 3");
  ExpectAll(all, echo + "-i+lk 3 sesame");
  dave->SendLine("JOIN #room");
  EXPECT_EQ(Next(*dave), Numeric("dave", "475 #room :Cannot join channel"));
  dave->SendLine("JOIN #room sesame");
  EXPECT_EQ(Next(*dave), Numeric("dave", "471 #room :Cannot join channel (+l)"));
  alice->SendLine("MODE #room -l+b dave");
  ExpectAll(all, echo + "-l+b dave!*@*");
  dave->SendLine("JOIN #room sesame");
  EXPECT_EQ(Next(*dave), Numeric("dave", "474 #room :Cannot join channel"));
  SyncAll(all);
  Sync(*dave);
}

TEST_F(ModesTest, SecretRoomsAreHiddenFromOutsiders) {
  StartFastServer();
  auto alice = Client("alice");
  auto dave = Client("dave");
  Join(*alice, "alice", "#hush");
  alice->SendLine("MODE #hush +s");
  EXPECT_EQ(Next(*alice), ":" + Prefix("alice") + " MODE #hush +s");

  const auto mentions = [](const Lines& lines) {
    for (const std::string& line : lines)
      if (line.find("#hush") != std::string::npos) return true;
    return false;
  };
  dave->SendLine("LIST");
  const Lines list = NextLines(*dave, 2);
  EXPECT_EQ(list, (Lines{Numeric("dave", "321 Channel :Users  Name"), Numeric("dave", "323 :End of /LIST")}));
  Sync(*dave);
  dave->SendLine("WHOIS alice");
  Lines whois;
  for (std::string line = Next(*dave); line != "<nothing>"; line = Next(*dave)) {
    whois.push_back(line);
    if (line.find(" 318 ") != std::string::npos) break;
  }
  EXPECT_FALSE(mentions(whois)) << ::testing::PrintToString(whois);
  ASSERT_FALSE(whois.empty());
  EXPECT_EQ(whois.back(), Numeric("dave", "318 alice :End of /WHOIS list."));
  // A member still sees it.
  alice->SendLine("LIST");
  EXPECT_TRUE(mentions(NextLines(*alice, 3)));
  Sync(*alice);

  // Nor is it counted among the rooms, and neither is a private one.
  Join(*alice, "alice", "#open");
  Join(*alice, "alice", "#closed");
  const auto roomCount = [&]() {
    dave->SendLine("LUSERS");
    for (const std::string& line : Drain(*dave))
      if (line.find(" 254 ") != std::string::npos) return line;
    return std::string("no 254");
  };
  EXPECT_EQ(roomCount(), Numeric("dave", "254 2 :channels formed"));
  alice->SendLine("MODE #closed +p");
  EXPECT_EQ(Next(*alice), ":" + Prefix("alice") + " MODE #closed +p");
  EXPECT_EQ(roomCount(), Numeric("dave", "254 1 :channels formed"));
  alice->SendLine("MODE #open +s");
  EXPECT_EQ(Next(*alice), ":" + Prefix("alice") + " MODE #open +s");
  EXPECT_EQ(roomCount(), "no 254");
}

TEST_F(ModesTest, AnAdministratorChangesAnyRoomAndTheOperatorsAreTold) {
  StartFastServer([](TempRegistry& reg) {
    const std::string key = TempRegistry::ConfigPath("ChatOper\\boss");
    ASSERT_TRUE(reg.SetString(key, "ChatPasswd", "Corr3ct Horse"));
    ASSERT_TRUE(reg.SetDword(key, "ChatAdmin", 1));
    ASSERT_TRUE(reg.SetDword(key, "ChatScope", 1));
    ASSERT_TRUE(reg.SetString(key + "\\ChatOhosts\\h1", "ChatUid", "*"));
    ASSERT_TRUE(reg.SetString(key + "\\ChatOhosts\\h1", "ChatHostName", "127.0.0.1"));
  });
  auto alice = Client("alice");
  auto bob = Client("bob");
  auto root = Client("root");
  Join(*alice, "alice", "#room");
  Join(*bob, "bob", "#room", {alice.get()});
  root->SendLine("OPER boss Corr3ct Horse");
  EXPECT_EQ(Next(*root), Numeric("root", "381 :You are now a Server Administrator"));
  EXPECT_EQ(Next(*root), ":root MODE root :+owsgca");
  Sync(*root);

  // From outside the room, in the server's name.
  root->SendLine("MODE #room +m");
  for (LineClient* client : {alice.get(), bob.get()}) EXPECT_EQ(Next(*client), ":irc.test MODE #room +m");
  EXPECT_EQ(Next(*root), ":irc.test WALLOPS :Server Admin root used MODE #room +m");
  Sync(*root);
  // A room operator's change is nobody else's business.
  alice->SendLine("MODE #room -m");
  for (LineClient* client : {alice.get(), bob.get()})
    EXPECT_EQ(Next(*client), ":" + Prefix("alice") + " MODE #room -m");
  Sync(*alice);
  Sync(*root);
  // Even the hidden notice rooms, which users cannot touch.
  // (root is that room's first member, and so holds its operator flag:
  // no WALLOPS for this one.)
  root->SendLine("MODE ~wallops +t");
  EXPECT_EQ(Next(*root), ":irc.test MODE ~wallops +t");
  Sync(*root);
}

}  // namespace
