// SHUN and SILENCE through the real executable: the lists, their limits and
// echoes, and the messages they keep from arriving, compared line for line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/format.h"
#include "tests/irc/irc_fixture.h"

namespace {

using Lines = std::vector<std::string>;

class ShunSilenceTest : public IrcServerTest {
 protected:
  // "oper" (password "letmein") makes an operator without administrator
  // rights; SeedAdministrator's "boss" an administrator-operator.
  void Start(const Seed& extra = nullptr) {
    StartServer([&](TempRegistry& reg) {
      const std::string key = TempRegistry::ConfigPath("ChatOper\\oper");
      ASSERT_TRUE(reg.SetString(key, "ChatPasswd", "letmein"));
      ASSERT_TRUE(reg.SetDword(key, "ChatAdmin", 0));
      ASSERT_TRUE(reg.SetDword(key, "ChatScope", 1));
      ASSERT_TRUE(reg.SetString(key + "\\ChatOhosts\\h1", "ChatUid", "*"));
      ASSERT_TRUE(reg.SetString(key + "\\ChatOhosts\\h1", "ChatHostName", "*"));
      SeedAdministrator(reg);
      if (extra) extra(reg);
    });
  }
  // A client made an operator through definition, with the reader modes
  // (server notices, WALLOPS, ...) taken off again, so that only the
  // test's own lines come to it.
  std::unique_ptr<LineClient> Operator(const std::string& nick, const std::string& definition = "oper",
                                       const std::string& password = "letmein") {
    auto client = Client(nick);
    Await(*client, "OPER " + definition + " " + password, " MODE " + nick + " :+o");
    Await(*client, "MODE " + nick + " -wsgc", " MODE " + nick + " :-");
    Sync(*client);
    return client;
  }
  std::unique_ptr<LineClient> Administrator(const std::string& nick) { return Operator(nick, "boss", "secret"); }
  // Sends line and expects exactly these lines back, then nothing more.
  void Expect(LineClient& client, const std::string& line, const Lines& expected) {
    client.SendLine(line);
    EXPECT_EQ(NextLines(client, expected.size()), expected) << line;
    Sync(client);
  }
  // from sends text to target; the line arrives at each of receivers and
  // nothing at all comes to anybody else of everyone, sender included.
  void ExpectDelivery(LineClient& from, const std::string& fromNick, const std::string& target,
                      const std::vector<LineClient*>& receivers, const std::vector<LineClient*>& everyone) {
    const std::string text = Format("PRIVMSG %s :from %s", target.c_str(), fromNick.c_str());
    from.SendLine(text);
    for (LineClient* receiver : receivers) EXPECT_EQ(Next(*receiver), ":" + Prefix(fromNick) + " " + text);
    Sync(from);
    SyncAll(everyone);
  }
};

TEST_F(ShunSilenceTest, AnyoneListsShunsAndOnlyOperatorsChangeThem) {
  Start();
  auto alice = Operator("alice");
  auto bob = Client("bob");
  const std::string echo = ":" + Prefix("alice") + " SHUN ";
  const struct {
    LineClient* client;
    std::string line;
    Lines expected;
  } cases[] = {
      {bob.get(), "SHUN", {":irc.test 292 bob :End of Shun List"}},
      {bob.get(), "SHUN +carol", {":irc.test 481 bob :Permission Denied- You're not an IRC operator"}},
      {bob.get(), "SHUN -carol", {":irc.test 481 bob :Permission Denied- You're not an IRC operator"}},
      {alice.get(), "SHUN +", {":irc.test 461 alice SHUN :Not enough parameters"}},
      {alice.get(), "SHUN -  ", {":irc.test 461 alice SHUN :Not enough parameters"}},
      // No sign adds; the echo shows the normalised mask as typed.
      {alice.get(), "SHUN Carol", {echo + "+Carol!*@*"}},
      // Present already, whatever the case: no answer.
      {alice.get(), "SHUN +carol", {}},
      {alice.get(), "SHUN +CAROL!*@*", {}},
      // A comma or a blank ends the mask; the rest is ignored.
      {alice.get(), "SHUN +  *.Example.NET,dave erin", {echo + "+*!*@*.Example.NET"}},
      {alice.get(), "SHUN +ufred@10.*", {echo + "+*!ufred@10.*"}},
      {bob.get(), "SHUN",
       {":irc.test 291 bob :carol!*@*", ":irc.test 291 bob :*!*@*.example.net", ":irc.test 291 bob :*!ufred@10.*",
        ":irc.test 292 bob :End of Shun List"}},
      // Absent: nothing happens.
      {alice.get(), "SHUN -nobody", {}},
      {alice.get(), "SHUN -CAROL", {echo + "-CAROL!*@*"}},
      {alice.get(), "SHUN -carol", {}},
      {alice.get(), "SHUN",
       {":irc.test 291 alice :*!*@*.example.net", ":irc.test 291 alice :*!ufred@10.*",
        ":irc.test 292 alice :End of Shun List"}},
  };
  for (const auto& c : cases) Expect(*c.client, c.line, c.expected);
  Sync(*bob);
}

TEST_F(ShunSilenceTest, ShunnedSendersAreDroppedSilentlyAndAdministratorsAreExempt) {
  Start();
  auto alice = Operator("alice");
  auto bob = Client("bob");
  auto carol = Client("carol");
  auto boss = Administrator("boss");
  const std::vector<LineClient*> everyone{alice.get(), bob.get(), carol.get(), boss.get()};
  Join(*bob, "bob", "#room");
  Join(*carol, "carol", "#room", {bob.get()});
  Join(*boss, "boss", "#room", {bob.get(), carol.get()});

  Expect(*alice, "SHUN *!ucarol@*", {":" + Prefix("alice") + " SHUN +*!ucarol@*"});
  ExpectDelivery(*carol, "carol", "bob", {}, everyone);
  ExpectDelivery(*carol, "carol", "#room", {}, everyone);
  // Not even an unknown target is answered: the message is dropped whole.
  ExpectDelivery(*carol, "carol", "nosuchnick", {}, everyone);
  carol->SendLine("NOTICE bob :a notice");
  Sync(*carol);
  SyncAll(everyone);
  // Others still speak, and the shunned user still hears them.
  ExpectDelivery(*bob, "bob", "carol", {carol.get()}, everyone);

  // A mask that covers every client of the test: the operator is shunned
  // like anybody else, the administrator-operator is not.
  Expect(*alice, "SHUN *!*@127.0.0.*", {":" + Prefix("alice") + " SHUN +*!*@127.0.0.*"});
  ExpectDelivery(*alice, "alice", "bob", {}, everyone);
  ExpectDelivery(*bob, "bob", "#room", {}, everyone);
  ExpectDelivery(*boss, "boss", "bob", {bob.get()}, everyone);
  ExpectDelivery(*boss, "boss", "#room", {bob.get(), carol.get()}, everyone);

  Expect(*alice, "SHUN -*!*@127.0.0.*", {":" + Prefix("alice") + " SHUN -*!*@127.0.0.*"});
  Expect(*alice, "SHUN -*!ucarol@*", {":" + Prefix("alice") + " SHUN -*!ucarol@*"});
  ExpectDelivery(*carol, "carol", "#room", {bob.get(), boss.get()}, everyone);
}

TEST_F(ShunSilenceTest, TheShunListHoldsFortyMasks) {
  Start();
  auto alice = Operator("alice");
  for (int i = 1; i <= 40; ++i) {
    const std::string mask = Format("m%d", i);
    Expect(*alice, "SHUN +" + mask, {":" + Prefix("alice") + " SHUN +" + mask + "!*@*"});
  }
  Expect(*alice, "SHUN +m41", {":irc.test NOTICE alice :Maximum shuns defined"});
  // A mask present already is no new entry, so it is not refused either.
  Expect(*alice, "SHUN +m40", {});
  alice->SendLine("SHUN");
  const Lines listed = NextLines(*alice, 41);
  EXPECT_EQ(listed.front(), ":irc.test 291 alice :m1!*@*");
  EXPECT_EQ(listed[39], ":irc.test 291 alice :m40!*@*");
  EXPECT_EQ(listed.back(), ":irc.test 292 alice :End of Shun List");
  Sync(*alice);
  // Room again once one is removed; the new one goes last.
  Expect(*alice, "SHUN -m1", {":" + Prefix("alice") + " SHUN -m1!*@*"});
  Expect(*alice, "SHUN +m41", {":" + Prefix("alice") + " SHUN +m41!*@*"});
  alice->SendLine("SHUN");
  const Lines after = NextLines(*alice, 41);
  EXPECT_EQ(after.front(), ":irc.test 291 alice :m2!*@*");
  EXPECT_EQ(after[39], ":irc.test 291 alice :m41!*@*");
  EXPECT_EQ(after.back(), ":irc.test 292 alice :End of Shun List");
  Sync(*alice);
}

TEST_F(ShunSilenceTest, EachUserKeepsAndListsTheirOwnSilences) {
  Start();
  auto alice = Client("alice");
  auto bob = Client("bob");
  const std::string echo = ":" + Prefix("bob") + " SILENCE ";
  const struct {
    LineClient* client;
    std::string line;
    Lines expected;
  } cases[] = {
      {bob.get(), "SILENCE", {":irc.test 272 bob :End of Silence List"}},
      {bob.get(), "SILENCE +", {":irc.test 461 bob SILENCE :Not enough parameters"}},
      {bob.get(), "SILENCE - ,x", {":irc.test 461 bob SILENCE :Not enough parameters"}},
      // Stored and shown lower-cased; present already: no answer.
      {bob.get(), "SILENCE Carol", {echo + "+carol!*@*"}},
      {bob.get(), "SILENCE +CAROL", {}},
      // "+-nick" names a signed-on user by the wildcard of its host.
      {bob.get(), "SILENCE +-Alice", {echo + "+*!*@127.0.0.*"}},
      {bob.get(), "SILENCE +-nobody", {}},
      {bob.get(), "SILENCE +-", {}},
      // Only the first mask of a list counts.
      {bob.get(), "SILENCE Dave,erin frank", {echo + "+dave!*@*"}},
      {bob.get(), "SILENCE",
       {":irc.test 271 bob :carol!*@*", ":irc.test 271 bob :*!*@127.0.0.*", ":irc.test 271 bob :dave!*@*",
        ":irc.test 272 bob :End of Silence List"}},
      // Another user's list is their own.
      {alice.get(), "SILENCE", {":irc.test 272 alice :End of Silence List"}},
      {alice.get(), "SILENCE -carol", {}},
      {bob.get(), "SILENCE --alice", {echo + "-*!*@127.0.0.*"}},
      {bob.get(), "SILENCE -erin", {}},
      {bob.get(), "SILENCE -CAROL", {echo + "-carol!*@*"}},
      {bob.get(), "SILENCE", {":irc.test 271 bob :dave!*@*", ":irc.test 272 bob :End of Silence List"}},
      {bob.get(), "SILENCE -*", {echo + "-*"}},
      {bob.get(), "SILENCE", {":irc.test 272 bob :End of Silence List"}},
      {bob.get(), "SILENCE -*", {echo + "-*"}},
      // "*" without the minus is an ordinary mask.
      {bob.get(), "SILENCE *", {echo + "+*!*@*"}},
  };
  for (const auto& c : cases) Expect(*c.client, c.line, c.expected);
}

TEST_F(ShunSilenceTest, SilencingByNickShowsNoMoreOfAHiddenHostThanItsMask) {
  Start([](TempRegistry& reg) {
    ASSERT_TRUE(reg.SetDword(TempRegistry::ConfigPath("ChatSecurity"), "ChatHidingHostname", 1));
  });
  auto alice = Client("alice");
  auto bob = Client("bob");
  // Others see 127.0.0.999; the wildcard of the real host gives away no
  // more than that, and still matches it.
  Expect(*bob, "SILENCE +-alice", {":bob!ubob@127.0.0.999 SILENCE +*!*@127.0.0.*"});
  alice->SendLine("PRIVMSG bob :hidden");
  Sync(*alice);
  Sync(*bob);
}

TEST_F(ShunSilenceTest, SilencedSendersReachNobodyWhoSilencedThem) {
  Start();
  auto alice = Client("alice");
  auto bob = Client("bob");
  auto carol = Client("carol");
  auto boss = Administrator("boss");
  const std::vector<LineClient*> everyone{alice.get(), bob.get(), carol.get(), boss.get()};
  Join(*alice, "alice", "#room");
  Join(*bob, "bob", "#room", {alice.get()});
  Join(*carol, "carol", "#room", {alice.get(), bob.get()});
  Join(*boss, "boss", "#room", {alice.get(), bob.get(), carol.get()});

  Expect(*bob, "SILENCE *!ucarol@*", {":" + Prefix("bob") + " SILENCE +*!ucarol@*"});
  ExpectDelivery(*carol, "carol", "bob", {}, everyone);
  ExpectDelivery(*carol, "carol", "alice", {alice.get()}, everyone);
  ExpectDelivery(*carol, "carol", "#room", {alice.get(), boss.get()}, everyone);
  // The silence is bob's alone: bob still speaks to carol.
  ExpectDelivery(*bob, "bob", "carol", {carol.get()}, everyone);

  // A mask that covers every client: the administrator-operator still
  // gets through.
  Expect(*bob, "SILENCE +-alice", {":" + Prefix("bob") + " SILENCE +*!*@127.0.0.*"});
  ExpectDelivery(*alice, "alice", "bob", {}, everyone);
  ExpectDelivery(*boss, "boss", "bob", {bob.get()}, everyone);
  ExpectDelivery(*boss, "boss", "#room", {alice.get(), bob.get(), carol.get()}, everyone);

  Expect(*bob, "SILENCE -*", {":" + Prefix("bob") + " SILENCE -*"});
  ExpectDelivery(*carol, "carol", "#room", {alice.get(), bob.get(), boss.get()}, everyone);
}

TEST_F(ShunSilenceTest, TheSilenceListHoldsTwentyMasksWhateverALineNames) {
  Start();
  auto bob = Client("bob");
  const std::string echo = ":" + Prefix("bob") + " SILENCE ";
  // A hundred masks in one line, by commas or by blanks: one change.
  std::string commas, blanks;
  for (int i = 1; i <= 100; ++i) {
    commas += Format("%sc%d", i == 1 ? "" : ",", i);
    blanks += Format(" b%d", i);
  }
  Expect(*bob, "SILENCE +" + commas, {echo + "+c1!*@*"});
  Expect(*bob, "SILENCE" + blanks, {echo + "+b1!*@*"});
  for (int i = 3; i <= 20; ++i) Expect(*bob, Format("SILENCE +m%d", i), {echo + Format("+m%d!*@*", i)});
  Expect(*bob, "SILENCE +m21", {":irc.test 493 bob :Maximum SILENCEs defined"});
  Expect(*bob, "SILENCE +new," + commas, {":irc.test 493 bob :Maximum SILENCEs defined"});
  // Present already: neither an entry nor a refusal.
  Expect(*bob, "SILENCE +m20", {});
  Expect(*bob, "SILENCE +" + commas, {});
  bob->SendLine("SILENCE");
  const Lines listed = NextLines(*bob, 21);
  EXPECT_EQ(listed[0], ":irc.test 271 bob :c1!*@*");
  EXPECT_EQ(listed[1], ":irc.test 271 bob :b1!*@*");
  EXPECT_EQ(listed[19], ":irc.test 271 bob :m20!*@*");
  EXPECT_EQ(listed[20], ":irc.test 272 bob :End of Silence List");
  Sync(*bob);
  Expect(*bob, "SILENCE -c1," + commas, {echo + "-c1!*@*"});
  Expect(*bob, "SILENCE +m21", {echo + "+m21!*@*"});
}

}  // namespace
