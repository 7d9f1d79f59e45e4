// PRIVMSG and NOTICE through the real executable: private messages, room
// messages, their refusals and the forbidden-word filter, compared line for
// line on real sockets.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/irc/irc_fixture.h"

namespace {

class MessagesTest : public IrcServerTest {
 protected:
  static void SeedOperator(TempRegistry& reg) {
    const std::string key = TempRegistry::ConfigPath("ChatOper\\oper");
    ASSERT_TRUE(reg.SetString(key, "ChatPasswd", "letmein"));
    ASSERT_TRUE(reg.SetDword(key, "ChatAdmin", 0));
    ASSERT_TRUE(reg.SetDword(key, "ChatScope", 1));
    ASSERT_TRUE(reg.SetString(key + "\\ChatOhosts\\h1", "ChatUid", "*"));
    ASSERT_TRUE(reg.SetString(key + "\\ChatOhosts\\h1", "ChatHostName", "*"));
  }
};

// The seed of a forbidden word entry.
void AddForbiddenWord(TempRegistry& reg, const std::string& entry, const std::string& word, DWORD scope,
                      const std::string& substitution, const std::string& comment) {
  const std::string key = TempRegistry::ConfigPath("ChatSecurity\\ChatRwords\\" + entry);
  ASSERT_TRUE(reg.SetString(key, "ChatUid", word));
  ASSERT_TRUE(reg.SetDword(key, "ChatScope", scope));
  ASSERT_TRUE(reg.SetString(key, "ChatSubsitition", substitution));
  ASSERT_TRUE(reg.SetString(key, "ChatComment", comment));
}

TEST_F(MessagesTest, PrivateMessagesAndNoticesGoBothWaysAndNeverBackToTheSender) {
  StartServer();
  auto alice = Client("alice");
  auto bob = Client("bob");

  alice->SendLine("PRIVMSG bob :hello bob");
  EXPECT_EQ(Next(*bob), ":" + Prefix("alice") + " PRIVMSG bob :hello bob");
  bob->SendLine("PRIVMSG Alice :hi, alice: how are you?");
  // The target stands as it was typed; the text keeps its punctuation.
  EXPECT_EQ(Next(*alice), ":" + Prefix("bob") + " PRIVMSG Alice :hi, alice: how are you?");
  alice->SendLine("NOTICE bob :a notice");
  EXPECT_EQ(Next(*bob), ":" + Prefix("alice") + " NOTICE bob :a notice");
  // A text without a colon is the rest of the line.
  bob->SendLine("NOTICE alice back");
  EXPECT_EQ(Next(*alice), ":" + Prefix("bob") + " NOTICE alice :back");
  // A message to oneself is delivered like any other.
  alice->SendLine("PRIVMSG alice :note to self");
  EXPECT_EQ(Next(*alice), ":" + Prefix("alice") + " PRIVMSG alice :note to self");
  // user@host names the one user with that user name and host.
  alice->SendLine("PRIVMSG ubob@127.0.0.1 :by address");
  EXPECT_EQ(Next(*bob), ":" + Prefix("alice") + " PRIVMSG ubob@127.0.0.1 :by address");
  Sync(*alice);

  // An away recipient still gets the message; a private message tells the
  // sender why there may be no answer, a notice does not.
  bob->SendLine("AWAY :out for lunch");
  EXPECT_EQ(Next(*bob), ":irc.test 306 bob :You have been marked as being away");
  alice->SendLine("PRIVMSG bob :are you there?");
  EXPECT_EQ(Next(*alice), ":irc.test 301 alice bob :out for lunch");
  EXPECT_EQ(Next(*bob), ":" + Prefix("alice") + " PRIVMSG bob :are you there?");
  alice->SendLine("NOTICE bob :fyi");
  EXPECT_EQ(Next(*bob), ":" + Prefix("alice") + " NOTICE bob :fyi");
  Sync(*alice);
  Sync(*bob);
}

TEST_F(MessagesTest, RefusalsAnswerTheirNumericsAndDeliverNothing) {
  StartServer();
  auto alice = Client("alice");
  auto bob = Client("bob");
  // Two users with the same user name on the same host.
  auto twin1 = Connect();
  twin1->SendLine("NICK twin1");
  twin1->SendLine("USER same x y :Twin");
  auto twin2 = Connect();
  twin2->SendLine("NICK twin2");
  twin2->SendLine("USER same x y :Twin");
  // Their welcomes.
  Drain(*twin1);
  Drain(*twin2);

  struct Case {
    std::string line;
    std::vector<std::string> replies;  // to alice, in order
  };
  const std::vector<Case> cases = {
      {"PRIVMSG", {":irc.test 411 alice :No recipient given (PRIVMSG)"}},
      {"PRIVMSG ,, :text", {":irc.test 411 alice :No recipient given (PRIVMSG)"}},
      {"PRIVMSG bob", {":irc.test 412 alice :No text to send"}},
      {"PRIVMSG bob :", {":irc.test 412 alice :No text to send"}},
      {"PRIVMSG nobody :hi", {":irc.test 401 alice nobody :No such nick/channel"}},
      {"PRIVMSG @nobody :hi", {":irc.test 401 alice nobody :No such nick/channel"}},
      {"PRIVMSG nobody@127.0.0.1 :hi", {":irc.test 401 alice nobody@127.0.0.1 :No such nick/channel"}},
      {"PRIVMSG same@127.0.0.1 :hi",
       {":irc.test 407 alice same@127.0.0.1 :Duplicate recipients. No message delivered"}},
      {"PRIVMSG #nowhere :hi", {":irc.test 404 alice #nowhere :Cannot send to channel"}},
      {"PRIVMSG &nowhere :hi", {":irc.test 404 alice &nowhere :Cannot send to channel"}},
      // A hidden room that does not exist is not admitted to.
      {"PRIVMSG ~nowhere :hi", {}},
      {"PRIVMSG $*.test :hi", {":irc.test 481 alice :Permission Denied- You're not an IRC operator"}},
      {"PRIVMSG $ :hi", {":irc.test 481 alice :Permission Denied- You're not an IRC operator"}},
      {"NOTICE ~nowhere :hi", {":irc.test 403 alice ~nowhere :No such channel"}},
      {"NOTICE nobody :hi", {":irc.test 401 alice nobody :No such nick/channel"}},
      {"NOTICE #nowhere :hi", {":irc.test 404 alice #nowhere :Cannot send to channel"}},
      // A notice is never answered for what it lacks.
      {"NOTICE", {}},
      {"NOTICE bob", {}},
      {"NOTICE bob :", {}},
  };
  for (const Case& c : cases) {
    alice->SendLine(c.line);
    EXPECT_EQ(Drain(*alice), c.replies) << c.line;
  }
  Sync(*bob);
  Sync(*twin1);
  Sync(*twin2);
}

TEST_F(MessagesTest, TargetListsDeliverOncePerTargetAndAnswerEachMissingOne) {
  StartServer();
  auto alice = Client("alice");
  auto bob = Client("bob");
  auto carol = Client("carol");

  // 50 targets: bob and carol (each again in other cases), and 23 missing
  // nicks named twice each.
  std::string list = "bob,carol,BOB,Carol";
  std::vector<std::string> expected;
  for (int i = 0; i < 23; ++i) {
    list += Format(",ghost%d,Ghost%d", i, i);
    expected.push_back(Format(":irc.test 401 alice ghost%d :No such nick/channel", i));
  }
  alice->SendLine("PRIVMSG " + list + " :to many");
  EXPECT_EQ(Next(*bob), ":" + Prefix("alice") + " PRIVMSG bob :to many");
  EXPECT_EQ(Next(*carol), ":" + Prefix("alice") + " PRIVMSG carol :to many");
  EXPECT_EQ(Drain(*alice), expected);
  Sync(*bob);
  Sync(*carol);

  // NOTICE splits on commas too.
  alice->SendLine("NOTICE carol,bob,carol :both");
  EXPECT_EQ(Next(*carol), ":" + Prefix("alice") + " NOTICE carol :both");
  EXPECT_EQ(Next(*bob), ":" + Prefix("alice") + " NOTICE bob :both");
  Sync(*alice);
  Sync(*bob);
  Sync(*carol);
}

TEST_F(MessagesTest, LongTextsAreCutToTheLineLimit) {
  StartServer();
  auto alice = Client("alice");
  auto bob = Client("bob");
  const std::string text(600, 'x');
  alice->SendLine("PRIVMSG bob :" + text);
  const std::string line = Next(*bob);
  const std::string head = ":" + Prefix("alice") + " PRIVMSG bob :";
  ASSERT_EQ(line.size(), 512u);
  EXPECT_EQ(line, head + std::string(512 - head.size(), 'x'));
  Sync(*alice);
}

TEST_F(MessagesTest, ForbiddenWordsAreReplacedAndReported) {
  StartServer([](TempRegistry& reg) {
    AddForbiddenWord(reg, "darn", "darn", 0, "d*rn", "Mind your language");
    // Scope 1: the word inside other words too.
    AddForbiddenWord(reg, "heck", "heck", 1, "h*ck", "No hecking");
  });
  auto alice = Client("alice");
  auto bob = Client("bob");

  // Matched: the text is rebuilt from its words with single blanks; the
  // comment is the last match's.
  alice->SendLine("PRIVMSG bob :Darn, what the  checkered mess.");
  EXPECT_EQ(Next(*bob), ":" + Prefix("alice") + " PRIVMSG bob :d*rn what the h*ck mess");
  EXPECT_EQ(Next(*alice), ":irc.test 497 alice :You used a word that is forbidden on this server. No hecking");
  // Not matched: the text stays exactly as it was.
  alice->SendLine("PRIVMSG bob :darning,  darned.");
  EXPECT_EQ(Next(*bob), ":" + Prefix("alice") + " PRIVMSG bob :darning,  darned.");
  Sync(*alice);
  // One report per command however many targets it had.
  bob->SendLine("NOTICE alice,bob :oh darn");
  EXPECT_EQ(Next(*alice), ":" + Prefix("bob") + " NOTICE alice :oh d*rn");
  EXPECT_EQ(NextLines(*bob, 2),
            (std::vector<std::string>{
                ":irc.test 497 bob :You used a word that is forbidden on this server. Mind your language",
                ":" + Prefix("bob") + " NOTICE bob :oh d*rn"}));
  Sync(*alice);
  Sync(*bob);
}

TEST_F(MessagesTest, ServiceAliasesWithoutServicesAnswerWithTheirNotices) {
  StartServer();
  auto alice = Client("alice");

  // identify is consumed: the password goes nowhere.
  alice->SendLine("PRIVMSG nickserv :identify secret");
  Sync(*alice);
  // A request naming a nick, with no nickname services configured.
  alice->SendLine("PRIVMSG NickServ :register secret");
  EXPECT_EQ(Next(*alice), "NOTICE alice :There are no Registed Nickname Services currently on the network");
  alice->SendLine("PRIVMSG services :help register");
  EXPECT_EQ(Next(*alice), ":irc.test NOTICE alice :*** Notice -- No services are currently available");
  alice->SendLine("PRIVMSG chanserv :help");
  EXPECT_EQ(Next(*alice), ":irc.test NOTICE alice :*** Notice -- No services are currently available");
  Sync(*alice);
}

TEST_F(MessagesTest, NickservIdentifySettlesANicknameConflict) {
  StartServer([](TempRegistry& reg) {
    const std::string nicks = TempRegistry::ConfigPath("ChatNicks");
    ASSERT_TRUE(reg.SetDword(nicks, "ChatUseRegNicks", 1));
    ASSERT_TRUE(reg.SetDword(nicks, "ChatConfigTime", 1000));
    const std::string key = nicks + "\\RN1";
    ASSERT_TRUE(reg.SetString(key, "ChatUid", "owner"));
    ASSERT_TRUE(reg.SetString(key, "ChatPasswd", "s3cret"));
    ASSERT_TRUE(reg.SetDword(key, "ChatCreateTime", 900));
    ASSERT_TRUE(reg.SetDword(key, "ChatLastUsed", 900));
    ASSERT_TRUE(reg.SetDword(key, "ChatConfigTime", 900));
  });
  auto bob = Client("bob");
  bob->SendLine("NICK owner");
  EXPECT_EQ(Next(*bob), ":bob!ubob@127.0.0.1 NICK :owner");
  EXPECT_EQ(Next(*bob), ":irc.test 512 owner :Authorization required to use Registered Nickname owner");
  // The two notices that follow; in the conflict PING is refused, so the
  // fixture's PING-based Drain and Sync cannot be used until it is settled.
  EXPECT_EQ(NextLines(*bob, 2).size(), 2u);
  bob->SendLine("PRIVMSG nickserv :identify nope");
  EXPECT_EQ(Next(*bob), ":irc.test 297 owner owner :Password incorrect");
  bob->SendLine("PRIVMSG NickServ :IDENTIFY s3cret");
  EXPECT_EQ(Next(*bob), ":irc.test 296 owner owner :Password accepted");
  Sync(*bob);
}

TEST_F(MessagesTest, ServiceRequestsNeverReachAUserWhoIsNoAgent) {
  // On the real clock the agent, once killed, is back only at its
  // server's next housekeeping run, up to 15 seconds later; meanwhile a
  // client takes its nick, and the agent comes back under a generated one.
  instance.env["LOQUORIUM_TIME_SCALE"] = "1";
  StartServer([](TempRegistry& reg) {
    const std::string rooms = TempRegistry::ConfigPath("ChatChans");
    ASSERT_TRUE(reg.SetString(rooms, "ChatUid", "helper"));
    ASSERT_TRUE(reg.SetDword(rooms, "ChatAllowRegChan", 1));
    ASSERT_TRUE(reg.SetDword(TempRegistry::ConfigPath("ChatNicks"), "ChatUseRegNicks", 1));
    SeedAdministrator(reg);
  });
  auto boss = Administrator("boss");
  ASSERT_TRUE(WaitForAgent(*boss, "helper"));
  boss->SendLine("KILL helper :make room");
  Drain(*boss);
  auto alice = Client("alice");
  // Holds the agent's nick, which is also the nickname services' nick.
  auto helper = Client("helper");
  const std::string refused = ":irc.test NOTICE alice :*** Notice -- Service not currently available";
  for (const char* line : {"PRIVMSG nickserv :register secret", "PRIVMSG ChanServ :register #room secret",
                           "PRIVMSG services :help"}) {
    alice->SendLine(line);
    EXPECT_EQ(Drain(*alice), std::vector<std::string>{refused}) << line;
  }
  Sync(*helper);
}

TEST_F(MessagesTest, RoomMessagesReachEveryOtherMemberOnce) {
  StartServer();
  auto alice = Client("alice");
  auto bob = Client("bob");
  auto carol = Client("carol");
  auto dave = Client("dave");
  Join(*alice, "alice", "#room");
  Join(*bob, "bob", "#room");
  Join(*carol, "carol", "#room");
  Join(*carol, "carol", "#other");
  Join(*bob, "bob", "#other");
  Drain(*alice);
  Drain(*bob);
  Drain(*carol);

  alice->SendLine("PRIVMSG #room :hello room");
  EXPECT_EQ(Next(*bob), ":" + Prefix("alice") + " PRIVMSG #room :hello room");
  EXPECT_EQ(Next(*carol), ":" + Prefix("alice") + " PRIVMSG #room :hello room");
  Sync(*alice);
  // Two rooms in one command: a member of both gets each line once.
  carol->SendLine("PRIVMSG #room,#other,#ROOM :twice");
  EXPECT_EQ(NextLines(*bob, 2), (std::vector<std::string>{":" + Prefix("carol") + " PRIVMSG #room :twice",
                                                           ":" + Prefix("carol") + " PRIVMSG #other :twice"}));
  EXPECT_EQ(Next(*alice), ":" + Prefix("carol") + " PRIVMSG #room :twice");
  Sync(*carol);
  bob->SendLine("NOTICE #room :room notice");
  EXPECT_EQ(Next(*alice), ":" + Prefix("bob") + " NOTICE #room :room notice");
  EXPECT_EQ(Next(*carol), ":" + Prefix("bob") + " NOTICE #room :room notice");
  Sync(*bob);
  // An outsider may speak in a room without n.
  dave->SendLine("PRIVMSG #other :from outside");
  EXPECT_EQ(Next(*bob), ":" + Prefix("dave") + " PRIVMSG #other :from outside");
  EXPECT_EQ(Next(*carol), ":" + Prefix("dave") + " PRIVMSG #other :from outside");
  Sync(*dave);
  Sync(*alice);
  Sync(*bob);
  Sync(*carol);
}

TEST_F(MessagesTest, RoomRulesDecideWhoMaySpeak) {
  StartServer();
  auto alice = Client("alice");
  auto bob = Client("bob");
  auto carol = Client("carol");
  auto dave = Client("dave");
  Join(*alice, "alice", "#mod");
  Join(*bob, "bob", "#mod");
  Join(*carol, "carol", "#mod");
  Drain(*alice);
  Drain(*bob);
  const std::string refused = ":irc.test 404 %s #mod :Cannot send to channel";
  const std::string from = ":" + Prefix("alice") + " ";

  // n: outsiders are refused.
  Await(*alice, "MODE #mod +n", " MODE ");
  dave->SendLine("PRIVMSG #mod :let me in");
  EXPECT_EQ(Next(*dave), Format(refused.c_str(), "dave"));
  // m: plain members are refused, for notices too.
  Await(*alice, "MODE #mod +m", " MODE ");
  EXPECT_EQ(NextLines(*bob, 2), (std::vector<std::string>{from + "MODE #mod +n", from + "MODE #mod +m"}));
  EXPECT_EQ(NextLines(*carol, 2), (std::vector<std::string>{from + "MODE #mod +n", from + "MODE #mod +m"}));
  bob->SendLine("PRIVMSG #mod :may I?");
  EXPECT_EQ(Next(*bob), Format(refused.c_str(), "bob"));
  bob->SendLine("NOTICE #mod :may I?");
  EXPECT_EQ(Next(*bob), Format(refused.c_str(), "bob"));
  // Operators and voiced members speak in a moderated room.
  Await(*alice, "MODE #mod +v bob", " MODE ");
  EXPECT_EQ(Next(*bob), from + "MODE #mod +v bob");
  EXPECT_EQ(Next(*carol), from + "MODE #mod +v bob");
  alice->SendLine("PRIVMSG #mod :you may");
  EXPECT_EQ(Next(*bob), from + "PRIVMSG #mod :you may");
  EXPECT_EQ(Next(*carol), from + "PRIVMSG #mod :you may");
  bob->SendLine("PRIVMSG #mod :thanks");
  EXPECT_EQ(Next(*alice), ":" + Prefix("bob") + " PRIVMSG #mod :thanks");
  EXPECT_EQ(Next(*carol), ":" + Prefix("bob") + " PRIVMSG #mod :thanks");
  // A banned member is refused unless voiced or operator.
  Await(*alice, "MODE #mod -m", " MODE ");
  Await(*alice, "MODE #mod +b carol!*@*", " MODE ");
  Await(*alice, "MODE #mod +b bob!*@*", " MODE ");
  Drain(*bob);
  Drain(*carol);
  carol->SendLine("PRIVMSG #mod :am I banned?");
  EXPECT_EQ(Next(*carol), Format(refused.c_str(), "carol"));
  bob->SendLine("PRIVMSG #mod :voiced");
  EXPECT_EQ(Next(*alice), ":" + Prefix("bob") + " PRIVMSG #mod :voiced");
  EXPECT_EQ(Next(*carol), ":" + Prefix("bob") + " PRIVMSG #mod :voiced");
  Sync(*alice);
  Sync(*bob);
  Sync(*carol);
  Sync(*dave);
}

TEST_F(MessagesTest, OperatorsReachUsersByServerAndHostMasks) {
  StartServer([](TempRegistry& reg) { SeedOperator(reg); });
  auto alice = Client("alice");
  auto bob = Client("bob");
  auto carol = Client("carol");
  Await(*alice, "OPER oper letmein", " MODE alice ");
  Drain(*alice);

  // In network style 0 an operator's mask is not checked.
  for (const char* target : {"$irc.test", "$*", "$", "#127.0.0.*", "#*"}) {
    alice->SendLine(Format("PRIVMSG %s :to all", target));
    const std::string line = ":" + Prefix("alice") + Format(" PRIVMSG %s :to all", target);
    EXPECT_EQ(Next(*bob), line);
    EXPECT_EQ(Next(*carol), line);
    Sync(*alice);
  }
  // A host mask that nobody matches is a room that does not exist; a mask
  // of servers that nobody is on reaches nobody.
  alice->SendLine("PRIVMSG #10.* :anyone?");
  EXPECT_EQ(Next(*alice), ":irc.test 404 alice #10.* :Cannot send to channel");
  alice->SendLine("NOTICE $*.example :anyone?");
  Sync(*alice);
  Sync(*bob);
  Sync(*carol);
}

TEST_F(MessagesTest, ServerMasksAreCheckedOutsideStyleZeroAndDccShowsTheRealHost) {
  StartServer([](TempRegistry& reg) {
    SeedOperator(reg);
    ASSERT_TRUE(reg.SetDword(TempRegistry::ConfigPath("ChatServer"), "ChatNetStyle", 2));
    ASSERT_TRUE(reg.SetDword(TempRegistry::ConfigPath("ChatSecurity"), "ChatHidingHostname", 1));
  });
  auto alice = Client("alice");
  auto bob = Client("bob");
  Await(*alice, "OPER oper letmein", " MODE alice ");
  Drain(*alice);

  const std::vector<std::pair<std::string, std::string>> refusals = {
      {"$*", ":irc.test 413 alice * :No toplevel domain specified"},
      {"$irc", ":irc.test 413 alice irc :No toplevel domain specified"},
      {"$*.t*", ":irc.test 414 alice *.t* :Wildcard in toplevel Domain"},
      {"$irc.te?t", ":irc.test 414 alice irc.te?t :Wildcard in toplevel Domain"},
  };
  for (const auto& [target, reply] : refusals) {
    alice->SendLine("PRIVMSG " + target + " :x");
    EXPECT_EQ(Next(*alice), reply) << target;
  }
  // Others see the masked host, except in a DCC request, whose peer has to
  // reach the real one.
  alice->SendLine("PRIVMSG $*.test :masked");
  EXPECT_EQ(Next(*bob), ":alice!ualice@127.0.0.999 PRIVMSG $*.test :masked");
  alice->SendLine("PRIVMSG bob :\001DCC CHAT chat 2130706433 5000\001");
  EXPECT_EQ(Next(*bob), ":alice!ualice@127.0.0.1 PRIVMSG bob :\001DCC CHAT chat 2130706433 5000\001");
  alice->SendLine("PRIVMSG bob :\001ACTION waves\001");
  EXPECT_EQ(Next(*bob), ":alice!ualice@127.0.0.999 PRIVMSG bob :\001ACTION waves\001");
  Sync(*alice);
  Sync(*bob);
}

}  // namespace
