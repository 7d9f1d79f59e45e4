// Rooms through the real executable: JOIN, PART, TOPIC, LIST and QUIT as
// several clients in one room see them, line for line, and a long random
// mix of joins, parts and quits after which the room table still matches
// who is in which room.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/format.h"
#include "tests/irc/irc_fixture.h"

namespace {

using Lines = std::vector<std::string>;

class ChannelsTest : public IrcServerTest {
 protected:

  // A room mode change by its operator, echoed to every member.
  void SetMode(LineClient& op, const std::string& nick, const std::string& room, const std::string& modes,
               const std::vector<LineClient*>& others = {}) {
    op.SendLine("MODE " + room + " " + modes);
    const std::string echo = Next(op);
    ASSERT_EQ(echo.rfind(":" + Prefix(nick) + " MODE " + room + " ", 0), 0u) << echo;
    for (LineClient* other : others) EXPECT_EQ(Next(*other), echo);
  }
};

TEST_F(ChannelsTest, JoinEchoesToEveryMemberOnceWithTheNamesList) {
  StartFastServer();
  auto alice = Client("alice");
  auto bob = Client("bob");
  auto carol = Client("carol");

  alice->SendLine("JOIN #room");
  EXPECT_EQ(NextLines(*alice, 3), (Lines{
                                      JoinLine("alice", "#room"),
                                      ":irc.test 353 alice = #room :@alice ",
                                      ":irc.test 366 alice #room :End of /NAMES list.",
                                  }));
  Sync(*alice);

  // The room keeps the case it was created with.
  bob->SendLine("JOIN #ROOM");
  EXPECT_EQ(NextLines(*bob, 3), (Lines{
                                    JoinLine("bob", "#room"),
                                    ":irc.test 353 bob = #room :bob @alice ",
                                    ":irc.test 366 bob #room :End of /NAMES list.",
                                }));
  EXPECT_EQ(Next(*alice), JoinLine("bob", "#room"));
  SyncAll({bob.get(), alice.get()});

  // Joining again changes nothing and says nothing, to anybody.
  bob->SendLine("JOIN #room");
  SyncAll({bob.get(), alice.get(), carol.get()});

  // The first member of a modeless room is no operator; a local room works
  // like any other here.
  carol->SendLine("JOIN +plain,&local");
  EXPECT_EQ(NextLines(*carol, 6), (Lines{
                                      JoinLine("carol", "+plain"),
                                      ":irc.test 353 carol = +plain :carol ",
                                      ":irc.test 366 carol +plain :End of /NAMES list.",
                                      JoinLine("carol", "&local"),
                                      ":irc.test 353 carol = &local :@carol ",
                                      ":irc.test 366 carol &local :End of /NAMES list.",
                                  }));
  SyncAll({carol.get(), alice.get(), bob.get()});

  // The word with a control-C in front (what web clients send) is JOIN too.
  carol->SendLine("\x03JOIN #web");
  EXPECT_EQ(Next(*carol), JoinLine("carol", "#web"));
  EXPECT_EQ(Next(*carol), ":irc.test 353 carol = #web :@carol ");
  EXPECT_EQ(Next(*carol), ":irc.test 366 carol #web :End of /NAMES list.");
  Sync(*carol);
}

TEST_F(ChannelsTest, JoinChecksAnswerTheirNumericsAndAnAdministratorPassesThem) {
  StartFastServer(SeedAdministrator);
  auto alice = Client("alice");
  auto bob = Client("bob");
  Join(*alice, "alice", "#keyed");
  SetMode(*alice, "alice", "#keyed", "+k sesame");
  Join(*alice, "alice", "#banned");
  SetMode(*alice, "alice", "#banned", "+b bob!*@*");
  Join(*alice, "alice", "#full");
  SetMode(*alice, "alice", "#full", "+l 1");
  Join(*alice, "alice", "#invite");
  SetMode(*alice, "alice", "#invite", "+i");
  Sync(*alice);

  struct Case {
    std::string line;
    Lines answer;
  };
  const std::vector<Case> refused = {
      {"JOIN #keyed", {":irc.test 475 bob #keyed :Cannot join channel"}},
      {"JOIN #keyed Sesame", {":irc.test 475 bob #keyed :Cannot join channel"}},
      {"JOIN #banned", {":irc.test 474 bob #banned :Cannot join channel"}},
      {"JOIN #full", {":irc.test 471 bob #full :Cannot join channel (+l)"}},
      {"JOIN #invite", {":irc.test 473 bob #invite :Cannot join channel (+i)"}},
      // Keys pair with rooms in order: the first room takes the key.
      {"JOIN #invite,#keyed sesame",
       {":irc.test 473 bob #invite :Cannot join channel (+i)", ":irc.test 475 bob #keyed :Cannot join channel"}},
  };
  for (const Case& c : refused) {
    bob->SendLine(c.line);
    EXPECT_EQ(NextLines(*bob, c.answer.size()), c.answer) << c.line;
    Sync(*bob);
  }
  Sync(*alice);

  // The right key, given as the second of a list whose first room needs
  // none, lets bob in.
  bob->SendLine("JOIN #open,#keyed x,sesame");
  EXPECT_EQ(Next(*bob), JoinLine("bob", "#open"));
  EXPECT_EQ(Next(*bob), ":irc.test 353 bob = #open :@bob ");
  EXPECT_EQ(Next(*bob), ":irc.test 366 bob #open :End of /NAMES list.");
  EXPECT_EQ(Next(*bob), JoinLine("bob", "#keyed"));
  EXPECT_EQ(Next(*bob), ":irc.test 353 bob = #keyed :bob @alice ");
  EXPECT_EQ(Next(*bob), ":irc.test 366 bob #keyed :End of /NAMES list.");
  EXPECT_EQ(Next(*alice), JoinLine("bob", "#keyed"));
  SyncAll({bob.get(), alice.get()});

  // An invitation lets bob into the invite-only room once.
  alice->SendLine("INVITE bob #invite");
  EXPECT_FALSE(Drain(*alice).empty());
  EXPECT_FALSE(Drain(*bob).empty());
  Join(*bob, "bob", "#invite", {alice.get()});
  bob->SendLine("PART #invite");
  const std::string part = ":" + Prefix("bob") + " PART #invite";
  EXPECT_EQ(Next(*bob), part);
  EXPECT_EQ(Next(*alice), part);
  bob->SendLine("JOIN #invite");
  EXPECT_EQ(Next(*bob), ":irc.test 473 bob #invite :Cannot join channel (+i)");
  SyncAll({bob.get(), alice.get()});

  // An administrator-operator passes key, ban, limit and invitation alike.
  auto boss = Administrator("boss");
  for (const std::string room : {"#keyed", "#banned", "#full", "#invite"}) {
    boss->SendLine("JOIN " + room);
    EXPECT_EQ(Next(*boss), JoinLine("boss", room)) << room;
    std::string line;
    EXPECT_TRUE(boss->WaitFor(" 366 boss " + room + " ", &line, 20000)) << room;
    EXPECT_EQ(Next(*alice), JoinLine("boss", room));
  }
  SyncAll({boss.get(), alice.get()});
}

TEST_F(ChannelsTest, BadRoomNamesAndLongListsAreAnsweredAndTheServerGoesOn) {
  StartFastServer();
  auto alice = Client("alice");
  const std::string longest(255, 'x');
  const std::vector<std::pair<std::string, Lines>> cases = {
      {"JOIN ~hidden", {":irc.test 403 alice ~hidden :No such channel"}},
      {"JOIN room", {":irc.test 403 alice room :No such channel"}},
      {"JOIN #a\x03" "b", {":irc.test 403 alice #a\x03" "b :No such channel"}},
      {"JOIN #" + longest + "y", {":irc.test 403 alice #" + longest + "y :No such channel"}},
      {"JOIN", {}},
      {"JOIN ,,,", {}},
      {"PART #nosuch", {":irc.test 403 alice #nosuch :No such channel"}},
      {"PART room", {":irc.test 403 alice room :No such channel"}},
      {"PART ~hidden", {}},
  };
  for (const auto& [line, answer] : cases) {
    alice->SendLine(line);
    EXPECT_EQ(NextLines(*alice, answer.size()), answer) << line;
    Sync(*alice);
  }

  // 256 characters is still a name; commas only separate, and a room
  // name may carry other control characters.
  const std::string wide = "#" + longest;
  alice->SendLine("JOIN ,," + wide + ",,#bell\x07,");
  EXPECT_EQ(Next(*alice), JoinLine("alice", wide));
  EXPECT_EQ(Next(*alice), ":irc.test 353 alice = " + wide + " :@alice ");
  EXPECT_EQ(Next(*alice), ":irc.test 366 alice " + wide + " :End of /NAMES list.");
  EXPECT_EQ(Next(*alice), JoinLine("alice", "#bell\x07"));
  EXPECT_EQ(Next(*alice), ":irc.test 353 alice = #bell\x07 :@alice ");
  EXPECT_EQ(Next(*alice), ":irc.test 366 alice #bell\x07 :End of /NAMES list.");
  Sync(*alice);
  alice->SendLine("JOIN 0");
  EXPECT_EQ(NextLines(*alice, 2), (Lines{":" + Prefix("alice") + " PART " + wide,
                                          ":" + Prefix("alice") + " PART #bell\x07"}));
  Sync(*alice);

  // A hundred rooms in one line: the first twelve are joined, the rest
  // exceed the rooms a user may be in.
  std::string list;
  for (int i = 0; i < 100; ++i) list += Format("%s#r%02d", i == 0 ? "" : ",", i);
  alice->SendLine("JOIN " + list);
  for (int i = 0; i < 12; ++i) {
    const std::string room = Format("#r%02d", i);
    EXPECT_EQ(NextLines(*alice, 3), (Lines{JoinLine("alice", room), ":irc.test 353 alice = " + room + " :@alice ",
                                           ":irc.test 366 alice " + room + " :End of /NAMES list."}));
  }
  for (int i = 12; i < 100; ++i)
    EXPECT_EQ(Next(*alice), Format(":irc.test 405 alice #r%02d :You have joined too many channels", i));
  Sync(*alice);

  // "JOIN 0" leaves them all, each without a reason.
  alice->SendLine("JOIN 0");
  for (int i = 0; i < 12; ++i) EXPECT_EQ(Next(*alice), Format(":%s PART #r%02d", Prefix("alice").c_str(), i));
  Sync(*alice);
  alice->SendLine("JOIN 0");
  Sync(*alice);
}

TEST_F(ChannelsTest, ARestrictedClientIsInOneRoomAtATime) {
  StartFastServer([](TempRegistry& reg) {
    ASSERT_TRUE(reg.SetDword(TempRegistry::ConfigPath("ChatClient\\Everyone"), "ChatWebOnly", 1));
  });
  auto web = Client("web");
  web->SendLine("\x03JOIN #first");
  EXPECT_EQ(NextLines(*web, 3), (Lines{JoinLine("web", "#first"), ":irc.test 353 web = #first :@web ",
                                        ":irc.test 366 web #first :End of /NAMES list."}));
  // A second room is ignored without a word; the message to itself that
  // follows shows that nothing came before it (such a client may not PING).
  web->SendLine("\x03JOIN #second");
  web->SendLine("\x03JOIN 0");
  web->SendLine("PRIVMSG web :mark");
  EXPECT_EQ(Next(*web), ":" + Prefix("web") + " PRIVMSG web :mark");
}

TEST_F(ChannelsTest, RoomsPerUserComeFromTheSettingAndAdministratorsHaveNoLimit) {
  StartFastServer([](TempRegistry& reg) {
    ASSERT_TRUE(reg.SetDword(TempRegistry::ConfigPath("ChatSecurity"), "ChatUserMaxChannels", 2));
    SeedAdministrator(reg);
  });
  auto alice = Client("alice");
  Join(*alice, "alice", "#a");
  Join(*alice, "alice", "#b");
  alice->SendLine("JOIN #c");
  EXPECT_EQ(Next(*alice), ":irc.test 405 alice #c :You have joined too many channels");
  Sync(*alice);

  auto boss = Administrator("boss");
  for (const std::string room : {"#a", "#b", "#c"}) Join(*boss, "boss", room);
  Sync(*boss);

  // "JOIN 0" leaves the rooms but not the hidden notice rooms, which follow
  // the operator's modes: the server notices still reach it.
  boss->SendLine("JOIN 0");
  for (const std::string room : {"#a", "#b", "#c"}) EXPECT_EQ(Next(*boss), ":" + Prefix("boss") + " PART " + room);
  Sync(*boss);
  auto late = Client("late");
  const std::string notice = Next(*boss);
  EXPECT_EQ(notice.rfind(":irc.test NOTICE boss :*** Notice -- Client connecting on port ", 0), 0u) << notice;
}

TEST_F(ChannelsTest, WithoutDynamicRoomsOnlyTheWebDefaultRoomAndExistingRoomsCanBeJoined) {
  StartFastServer([](TempRegistry& reg) {
    ASSERT_TRUE(reg.SetDword(TempRegistry::ConfigPath("ChatChans"), "ChatAllowDynChan", 0));
    SeedAdministrator(reg);
  });
  // The default room is the web server's setting: it is known once that
  // server listens.
  ASSERT_TRUE(instance.WaitForPort(instance.httpPort));
  auto alice = Client("alice");
  alice->SendLine("JOIN #new");
  EXPECT_EQ(Next(*alice),
            ":irc.test 494 alice :This server does not allow creation of channels on the fly. Please join an "
            "existing one");
  Sync(*alice);
  // The web server's default room is stored as "lobby".
  Join(*alice, "alice", "#Lobby");
  Sync(*alice);

  auto boss = Administrator("boss");
  Join(*boss, "boss", "#staff");
  Join(*alice, "alice", "#staff", {boss.get()});
  SyncAll({alice.get(), boss.get()});
}

TEST_F(ChannelsTest, PartTellsEveryMemberAndTheLastOneTakesTheRoomAway) {
  StartFastServer();
  auto alice = Client("alice");
  auto bob = Client("bob");
  auto carol = Client("carol");
  Join(*alice, "alice", "#room");
  Join(*bob, "bob", "#room", {alice.get()});

  bob->SendLine("PART #room :see you later");
  const std::string part = ":" + Prefix("bob") + " PART #room :see you later";
  EXPECT_EQ(Next(*bob), part);
  EXPECT_EQ(Next(*alice), part);
  SyncAll({bob.get(), alice.get(), carol.get()});

  bob->SendLine("PART #room,#gone");
  EXPECT_EQ(NextLines(*bob, 2), (Lines{":irc.test 442 bob #room :You're not on that channel",
                                        ":irc.test 403 bob #gone :No such channel"}));
  SyncAll({bob.get(), alice.get()});

  // carol is not in the room: 442 for her too.
  carol->SendLine("PART #room :x");
  EXPECT_EQ(Next(*carol), ":irc.test 442 carol #room :You're not on that channel");
  SyncAll({carol.get(), alice.get()});

  alice->SendLine("PART :#room");
  EXPECT_EQ(Next(*alice), ":" + Prefix("alice") + " PART #room");
  Sync(*alice);
  // The room went with its last member: the next one founds it anew.
  carol->SendLine("JOIN #room");
  EXPECT_EQ(NextLines(*carol, 2),
            (Lines{JoinLine("carol", "#room"), ":irc.test 353 carol = #room :@carol "}));
  Next(*carol);
  SyncAll({carol.get(), alice.get(), bob.get()});
}

TEST_F(ChannelsTest, QuitReachesEveryRoomMateOnceAndALostConnectionToo) {
  StartFastServer();
  auto alice = Client("alice");
  auto bob = Client("bob");
  auto carol = Client("carol");
  auto dave = Client("dave");
  Join(*alice, "alice", "#a");
  Join(*alice, "alice", "#b");
  Join(*bob, "bob", "#a", {alice.get()});
  Join(*bob, "bob", "#b", {alice.get()});
  Join(*carol, "carol", "#b", {bob.get(), alice.get()});
  Join(*bob, "bob", "#solo");

  // alice shares two rooms with bob and hears his QUIT once.
  bob->SendLine("QUIT :gone fishing");
  EXPECT_EQ(Next(*bob), "ERROR :Closing Link: bob[ubob@127.0.0.1] (gone fishing)");
  EXPECT_TRUE(bob->WaitClosed(20000));
  const std::string quit = ":" + Prefix("bob") + " QUIT :gone fishing";
  EXPECT_EQ(Next(*alice), quit);
  EXPECT_EQ(Next(*carol), quit);
  SyncAll({alice.get(), carol.get(), dave.get()});

  // Without a reason the nick is the reason.
  carol->SendLine("QUIT");
  EXPECT_EQ(Next(*carol), "ERROR :Closing Link: carol[ucarol@127.0.0.1] (carol)");
  EXPECT_EQ(Next(*alice), ":" + Prefix("carol") + " QUIT :carol");
  Sync(*alice);

  // A connection that just ends quits with "EOF from client".
  Join(*dave, "dave", "#a", {alice.get()});
  dave.reset();
  EXPECT_EQ(Next(*alice), ":" + Prefix("dave") + " QUIT :EOF from client");
  Sync(*alice);

  // The rooms bob alone was in went with him; his nick is free again and
  // WHOWAS knows it.
  alice->SendLine("LIST");
  EXPECT_EQ(NextLines(*alice, 4), (Lines{":irc.test 321 alice Channel :Users  Name", ":irc.test 322 alice #a 1 :",
                                          ":irc.test 322 alice #b 1 :", ":irc.test 323 alice :End of /LIST"}));
  Sync(*alice);
  auto bobAgain = Client("bob");
  Join(*bobAgain, "bob", "#solo");
  Sync(*bobAgain);
}

TEST_F(ChannelsTest, TopicIsReadSetAndGuarded) {
  StartFastServer();
  auto alice = Client("alice");
  auto bob = Client("bob");
  auto carol = Client("carol");
  Join(*alice, "alice", "#t");
  Join(*bob, "bob", "#t", {alice.get()});

  const std::vector<std::pair<std::string, Lines>> answers = {
      {"TOPIC #t", {":irc.test 331 carol #t :No topic is set."}},
      {"TOPIC", {":irc.test 461 carol TOPIC :Not enough parameters"}},
      {"TOPIC #none", {":irc.test 442 carol #none :You're not on that channel"}},
      {"TOPIC #none :x", {":irc.test 442 carol #none :You're not on that channel"}},
      {"TOPIC #t :mine now", {":irc.test 442 carol #t :You're not on that channel"}},
  };
  for (const auto& [line, answer] : answers) {
    carol->SendLine(line);
    EXPECT_EQ(NextLines(*carol, answer.size()), answer) << line;
    Sync(*carol);
  }

  bob->SendLine("TOPIC #t :Hello, world");
  const std::string set = ":" + Prefix("bob") + " TOPIC #t :Hello, world";
  EXPECT_EQ(Next(*bob), set);
  EXPECT_EQ(Next(*alice), set);
  SyncAll({bob.get(), alice.get(), carol.get()});

  // Members get the setter and time as well; others only the text.
  alice->SendLine("TOPIC #t");
  EXPECT_EQ(Next(*alice), ":irc.test 332 alice #t :Hello, world");
  const std::string stamp = Next(*alice);
  EXPECT_EQ(stamp.rfind(":irc.test 333 alice #t bob ", 0), 0u) << stamp;
  Sync(*alice);
  carol->SendLine("TOPIC #t");
  EXPECT_EQ(Next(*carol), ":irc.test 332 carol #t :Hello, world");
  Sync(*carol);

  // A joiner sees it before the names.
  carol->SendLine("JOIN #t");
  EXPECT_EQ(Next(*carol), JoinLine("carol", "#t"));
  EXPECT_EQ(Next(*carol), ":irc.test 332 carol #t :Hello, world");
  EXPECT_EQ(Next(*carol), ":irc.test 333 carol" + stamp.substr(std::string(":irc.test 333 alice").size()));
  EXPECT_EQ(Next(*carol), ":irc.test 353 carol = #t :carol bob @alice ");
  Next(*carol);
  EXPECT_EQ(Next(*alice), JoinLine("carol", "#t"));
  EXPECT_EQ(Next(*bob), JoinLine("carol", "#t"));

  // One leading colon goes, and a topic keeps 300 characters.
  const std::string longTopic(400, 'z');
  alice->SendLine("TOPIC #t ::" + longTopic);
  const std::string cut = ":" + Prefix("alice") + " TOPIC #t ::" + std::string(299, 'z');
  for (LineClient* member : {alice.get(), bob.get(), carol.get()}) EXPECT_EQ(Next(*member), cut);

  // With +t only operators set it; an empty text clears it.
  SetMode(*alice, "alice", "#t", "+t", {bob.get(), carol.get()});
  bob->SendLine("TOPIC #t :not allowed");
  EXPECT_EQ(Next(*bob), ":irc.test 482 bob #t :You're not channel operator");
  alice->SendLine("TOPIC #t :");
  const std::string cleared = ":" + Prefix("alice") + " TOPIC #t :";
  for (LineClient* member : {alice.get(), bob.get(), carol.get()}) EXPECT_EQ(Next(*member), cleared);
  carol->SendLine("TOPIC #t");
  EXPECT_EQ(Next(*carol), ":irc.test 331 carol #t :No topic is set.");
  SyncAll({alice.get(), bob.get(), carol.get()});

  // A secret room tells outsiders nothing, asked or not.
  SetMode(*alice, "alice", "#t", "+s", {bob.get(), carol.get()});
  auto dave = Client("dave");
  for (const std::string line : {"TOPIC #t", "TOPIC #t :hi"}) {
    dave->SendLine(line);
    EXPECT_EQ(Next(*dave), ":irc.test 442 dave #t :You're not on that channel") << line;
  }
  SyncAll({dave.get(), alice.get(), bob.get(), carol.get()});
}

TEST_F(ChannelsTest, ListShowsWhatEachUserMaySee) {
  StartFastServer(SeedAdministrator);
  auto alice = Client("alice");
  auto bob = Client("bob");
  Join(*alice, "alice", "#pub");
  alice->SendLine("TOPIC #pub :Open to all");
  Next(*alice);
  Join(*alice, "alice", "#sec");
  SetMode(*alice, "alice", "#sec", "+si");
  SetMode(*alice, "alice", "#sec", "+k pw");
  alice->SendLine("TOPIC #sec :Quiet here");
  Next(*alice);
  Join(*bob, "bob", "#pub", {alice.get()});
  Sync(*alice);

  const std::string head = ":irc.test 321 %s Channel :Users  Name";
  bob->SendLine("LIST");
  EXPECT_EQ(NextLines(*bob, 3), (Lines{Format(head.c_str(), "bob"), ":irc.test 322 bob #pub 2 :Open to all",
                                        ":irc.test 323 bob :End of /LIST"}));
  Sync(*bob);
  alice->SendLine("LIST");
  EXPECT_EQ(NextLines(*alice, 4), (Lines{Format(head.c_str(), "alice"), ":irc.test 322 alice #pub 2 :Open to all",
                                          ":irc.test 322 alice #sec 1 :Quiet here",
                                          ":irc.test 323 alice :End of /LIST"}));
  Sync(*alice);
  alice->SendLine("LIST #S*");
  EXPECT_EQ(NextLines(*alice, 3), (Lines{Format(head.c_str(), "alice"), ":irc.test 322 alice #sec 1 :Quiet here",
                                          ":irc.test 323 alice :End of /LIST"}));
  Sync(*alice);

  // The administrator sees the secret room with what guards it, and never
  // the hidden notice rooms it is in itself.
  auto boss = Administrator("boss");
  boss->SendLine("LIST");
  EXPECT_EQ(NextLines(*boss, 4),
            (Lines{Format(head.c_str(), "boss"), ":irc.test 322 boss #pub 2 :Open to all",
                   ":irc.test 322 boss #sec 1 :(secret,invite-only,password) Quiet here",
                   ":irc.test 323 boss :End of /LIST"}));
  Sync(*boss);

  // A server name: this one answers itself, an unknown one is 402.
  bob->SendLine("LIST #pub irc.test");
  EXPECT_EQ(NextLines(*bob, 3), (Lines{Format(head.c_str(), "bob"), ":irc.test 322 bob #pub 2 :Open to all",
                                        ":irc.test 323 bob :End of /LIST"}));
  bob->SendLine("LIST * far.away");
  EXPECT_EQ(Next(*bob), ":irc.test 402 bob far.away :No such server");
  Sync(*bob);
}

TEST_F(ChannelsTest, OperatorsHearOfForbiddenWordsAndExitsAndTheAuditKeepsTheRest) {
  StartFastServer([](TempRegistry& reg) {
    SeedAdministrator(reg);
    const std::string word = TempRegistry::ConfigPath("ChatSecurity\\ChatRwords\\w1");
    ASSERT_TRUE(reg.SetString(word, "ChatUid", "darn"));
    ASSERT_TRUE(reg.SetDword(word, "ChatScope", 1));
    ASSERT_TRUE(reg.SetString(word, "ChatSubsitition", "****"));
    ASSERT_TRUE(reg.SetString(word, "ChatComment", "Mind your words"));
    ASSERT_TRUE(reg.SetDword(TempRegistry::ConfigPath("ChatSecurity"), "ChatAudit", 1));
  });
  // alice first, so that boss is not told of her connection.
  auto alice = Client("alice");
  auto boss = Administrator("boss");

  const std::string refused = ":irc.test 497 alice :You used a word that is forbidden on this server. Mind your words";
  const std::string notice = ":irc.test NOTICE boss :*** Notice -- alice used a forbidden word (Mind your words)";
  alice->SendLine("JOIN #darnit");
  EXPECT_EQ(Next(*alice), refused);
  EXPECT_EQ(Next(*boss), notice);
  SyncAll({alice.get(), boss.get()});
  // No room was made of it.
  alice->SendLine("LIST");
  EXPECT_EQ(NextLines(*alice, 2), (Lines{":irc.test 321 alice Channel :Users  Name", ":irc.test 323 alice :End of /LIST"}));

  Join(*alice, "alice", "#fine");
  alice->SendLine("TOPIC #fine :darn it");
  EXPECT_EQ(Next(*alice), refused);
  EXPECT_EQ(Next(*boss), notice);
  alice->SendLine("PART #fine");
  Next(*alice);
  SyncAll({alice.get(), boss.get()});

  alice->SendLine("QUIT :bye now");
  EXPECT_EQ(Next(*alice), "ERROR :Closing Link: alice[ualice@127.0.0.1] (bye now)");
  EXPECT_EQ(Next(*boss), ":irc.test NOTICE boss :*** Notice -- Client exiting: alice (ualice@127.0.0.1) [bye now]");
  Sync(*boss);
  EXPECT_TRUE(instance.WaitForLog("SIGNOFF alice 127.0.0.1 \"bye now\""));
  const std::string log = instance.Log();
  EXPECT_NE(log.find("JOIN alice 127.0.0.1 #fine"), std::string::npos);
  EXPECT_NE(log.find("MODERATOR alice 127.0.0.1 #fine"), std::string::npos);
  EXPECT_NE(log.find("PART alice 127.0.0.1 #fine"), std::string::npos);
}

TEST_F(ChannelsTest, ChanInfoIsForTheServiceAgentOnly) {
  StartFastServer();
  auto alice = Client("alice");
  Join(*alice, "alice", "#room");
  alice->SendLine("CHANINFO #room,#none");
  Sync(*alice);
}

// 100 clients send a seeded random mix of 10,000 JOIN, PART and QUIT lines
// (a client that quits comes back under a new nick); afterwards LIST and
// NAMES from a fresh client must show exactly who the test expects where.
TEST_F(ChannelsTest, RandomJoinsPartsAndQuitsLeaveTheRoomTableConsistent) {
  StartFastServer();
  constexpr int kClients = 100;
  constexpr int kRooms = 10;
  constexpr int kOperations = 10000;
  constexpr int kBatch = 1000;
  std::mt19937 random(20261219);

  struct Seat {
    std::unique_ptr<LineClient> client;
    std::string nick;
    int generation = 0;
  };
  std::vector<Seat> seats(kClients);
  for (int i = 0; i < kClients; ++i) {
    seats[i].nick = Format("s%d", i);
    seats[i].client = Client(seats[i].nick);
    ASSERT_TRUE(seats[i].client->Connected());
  }
  std::map<std::string, std::set<std::string>> model;  // room -> nicks
  auto room = [](int r) { return Format("#r%d", r); };

  for (int done = 0; done < kOperations;) {
    for (int n = 0; n < kBatch && done < kOperations; ++n, ++done) {
      Seat& seat = seats[random() % kClients];
      const int kind = static_cast<int>(random() % 100);
      const std::string first = room(static_cast<int>(random() % kRooms));
      const std::string second = room(static_cast<int>(random() % kRooms));
      if (kind < 48) {
        const bool both = kind % 3 == 0;
        seat.client->SendLine("JOIN " + first + (both ? "," + second : ""));
        model[first].insert(seat.nick);
        if (both) model[second].insert(seat.nick);
      } else if (kind < 96) {
        const bool both = kind % 3 == 0;
        seat.client->SendLine("PART " + first + (both ? "," + second : "") + " :bye");
        model[first].erase(seat.nick);
        if (both) model[second].erase(seat.nick);
      } else {
        seat.client->SendLine("QUIT :later");
        for (auto& [name, nicks] : model) nicks.erase(seat.nick);
        seat.nick = Format("s%dg%d", static_cast<int>(&seat - seats.data()), ++seat.generation);
        seat.client = Client(seat.nick);
        ASSERT_TRUE(seat.client->Connected());
      }
    }
    // Every line sent so far has been handled once each client's PING is
    // answered; what the rooms sent meanwhile is read away.
    for (Seat& seat : seats) {
      const Lines before = Drain(*seat.client);
      ASSERT_EQ(std::count(before.begin(), before.end(), "<nothing>"), 0) << seat.nick;
    }
  }

  auto observer = Client("observer");
  observer->SendLine("LIST");
  std::map<std::string, int> listed;
  for (std::string line = Next(*observer); line != ":irc.test 323 observer :End of /LIST";
       line = Next(*observer)) {
    ASSERT_NE(line, "<nothing>");
    std::istringstream fields(line);
    std::string server, numeric, target, name;
    int count = 0;
    fields >> server >> numeric >> target >> name >> count;
    if (numeric == "322") listed[name] = count;
  }
  std::map<std::string, int> expected;
  for (const auto& [name, nicks] : model)
    if (!nicks.empty()) expected[name] = static_cast<int>(nicks.size());
  EXPECT_EQ(listed, expected);

  for (const auto& [name, nicks] : model) {
    if (nicks.empty()) continue;
    observer->SendLine("NAMES " + name);
    std::set<std::string> shown;
    for (std::string line = Next(*observer); line.find(" 366 ") == std::string::npos; line = Next(*observer)) {
      ASSERT_NE(line, "<nothing>");
      const std::size_t colon = line.find(" :");
      ASSERT_NE(colon, std::string::npos) << line;
      std::istringstream names(line.substr(colon + 2));
      for (std::string nick; names >> nick;) shown.insert(nick[0] == '@' || nick[0] == '+' ? nick.substr(1) : nick);
    }
    EXPECT_EQ(shown, nicks) << name;
  }
  Sync(*observer);
}

}  // namespace
