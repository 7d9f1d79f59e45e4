// Event mode against the real executable: the switches and who may
// throw them, who is let in, what the audience sees and is seen as, the
// anonymous event users, and that lines from other servers still arrive.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/irc/irc_fixture.h"
#include "tests/irc/link_e2e_fixture.h"

namespace {

using Lines = std::vector<std::string>;

class EventModeTest : public IrcServerTest {
 protected:
  // The administrator definition, an operator definition "oper" without
  // administrator rights, and a class "Crew" for user names "ucrew*" that
  // comes before the catch-all class and names a host, so that its members
  // are ordinary users even during an event.
  static void SeedEvent(TempRegistry& reg) {
    SeedAdministrator(reg);
    const std::string op = TempRegistry::ConfigPath("ChatOper\\oper");
    ASSERT_TRUE(reg.SetString(op, "ChatPasswd", "letmein"));
    ASSERT_TRUE(reg.SetDword(op, "ChatAdmin", 0));
    ASSERT_TRUE(reg.SetDword(op, "ChatScope", 1));
    ASSERT_TRUE(reg.SetString(op + "\\ChatOhosts\\h1", "ChatUid", "*"));
    ASSERT_TRUE(reg.SetString(op + "\\ChatOhosts\\h1", "ChatHostName", "*"));
    const std::string crew = TempRegistry::ConfigPath("ChatClient\\Crew");
    ASSERT_TRUE(reg.SetString(crew, "ChatUid", "ucrew*"));
    ASSERT_TRUE(reg.SetString(crew, "ChatPasswd", "*"));
    ASSERT_TRUE(reg.SetString(crew, "ChatHostName", "127.0.0.1"));
  }

  // Sync for the event: PING is not among the words a user who is no
  // operator may use then, LIST is. The list of a room that does not exist
  // is its head and end alone.
  static void Settle(LineClient& client) {
    client.SendLine("LIST #none");
    const Lines got = NextLines(client, 2);
    EXPECT_TRUE(got[0].find(" 321 ") != std::string::npos && got[0].ends_with(" Channel :Users  Name") &&
                got[1].find(" 323 ") != std::string::npos && got[1].ends_with(" :End of /LIST"))
        << got[0] << " / " << got[1];
  }
  static void SettleAll(const std::vector<LineClient*>& clients) {
    for (LineClient* client : clients) Settle(*client);
  }
  static void Expect(LineClient& client, const std::string& line, const Lines& expected) {
    client.SendLine(line);
    EXPECT_EQ(NextLines(client, expected.size()), expected) << line;
    Settle(client);
  }
  static std::string Notice(const std::string& nick, const std::string& text) {
    return ":irc.test NOTICE " + nick + " :" + text;
  }
  // The notice an operator reading connection notices gets for a client.
  static std::string Connecting(const std::string& reader, const std::string& nick, int port) {
    return Notice(reader, Format("*** Notice -- Client connecting on port %d: %s (u%s@127.0.0.1)", port, nick.c_str(),
                                 nick.c_str()));
  }
};

TEST_F(EventModeTest, SwitchesAnswerEachSenderAndDecideWhoIsLetIn) {
  StartServer(SeedEvent);
  auto alice = Administrator("alice");
  auto bob = Client("bob");
  EXPECT_EQ(Next(*alice), Connecting("alice", "bob", instance.ircPort));
  auto frank = Client("frank");
  EXPECT_EQ(Next(*alice), Connecting("alice", "frank", instance.ircPort));
  Expect(*frank, "OPER oper letmein", {":irc.test 381 frank :You are now an IRC Operator", ":frank MODE frank :+owsgc"});
  EXPECT_EQ(Next(*alice), Notice("alice", "*** Notice -- frank (ufrank@127.0.0.1) is now an IRC Operator (O)"));
  Settle(*alice);

  const std::string notPlaced = "*** Notice -- Server has not been placed in SpecialEvent mode";
  const std::string notAdmin = "*** Notice -- You must be a server administrator to change this mode of operation";
  const std::string noOper = ":irc.test 481 bob :Permission Denied- You're not an IRC operator";
  const struct {
    LineClient* client;
    std::string nick;
    std::string line;
    Lines expected;
  } steps[] = {
      {bob.get(), "bob", "SPECIALEVENT", {noOper}},
      {frank.get(), "frank", "SPECIALEVENT", {Notice("frank", notAdmin)}},
      // The mode is asked before the sender's rights.
      {bob.get(), "bob", "EVENTOPEN", {Notice("bob", notPlaced)}},
      {frank.get(), "frank", "EVENTCLOSE", {Notice("frank", notPlaced)}},
      {alice.get(), "alice", "SPECIALEVENT", {Notice("alice", "The special event is marked as being in effect")}},
      // Users who are not operators may no longer use these words at all.
      {bob.get(), "bob", "EVENTOPEN", {}},
      {bob.get(), "bob", "SPECIALEVENT", {}},
      {frank.get(), "frank", "EVENTOPEN", {Notice("frank", "*** Notice -- Special event is now in progress")}},
      // Switching the mode off and on keeps the event open.
      {alice.get(), "alice", "SPECIALEVENT", {Notice("alice", "The special event is marked not in effect")}},
      {alice.get(), "alice", "EVENTCLOSE", {Notice("alice", notPlaced)}},
      {alice.get(), "alice", "SPECIALEVENT", {Notice("alice", "The special event is marked as being in effect")}},
  };
  for (const auto& step : steps) Expect(*step.client, step.line, step.expected);

  // Open: a visitor of the catch-all class is let in (as audience, with no
  // connection notice).
  auto viewer = Client("viewer");
  Settle(*alice);

  Expect(*alice, "EVENTCLOSE", {Notice("alice", "*** Notice -- Special event is no longer in progress")});
  // Closed: the same kind of visitor is refused, one of another class is not.
  auto late = Connect();
  late->SendLine("NICK late");
  late->SendLine("USER ulate x y :Real late");
  EXPECT_EQ(Next(*late), "ERROR :Closing Link: late[ulate@127.0.0.1] (Special Event is not available)");
  EXPECT_TRUE(late->WaitClosed(10000));
  auto crew = Client("crew1");
  EXPECT_EQ(NextLines(*alice, 2), (Lines{Notice("alice", "*** Notice -- Unauthorized connection from late[ulate@127.0.0.1]"),
                                         Connecting("alice", "crew1", instance.ircPort)}));
  Settle(*alice);
  Settle(*viewer);
}

TEST_F(EventModeTest, TheAudienceWatchesUnseen) {
  StartServer(SeedEvent);
  auto alice = Administrator("alice");
  Join(*alice, "alice", "#event");
  Expect(*alice, "SPECIALEVENT", {Notice("alice", "The special event is marked as being in effect")});
  Expect(*alice, "EVENTOPEN", {Notice("alice", "*** Notice -- Special event is now in progress")});
  auto crew = Client("crew1");
  EXPECT_EQ(Next(*alice), Connecting("alice", "crew1", instance.ircPort));
  auto viewer = Client("viewer");
  Join(*crew, "crew1", "#event", {alice.get()});

  // The watcher's join is its own news; the list it gets leaves it out.
  viewer->SendLine("JOIN #event");
  EXPECT_EQ(NextLines(*viewer, 3), (Lines{JoinLine("viewer", "#event"), ":irc.test 353 viewer = #event :crew1 @alice ",
                                          ":irc.test 366 viewer #event :End of /NAMES list."}));
  SettleAll({alice.get(), crew.get(), viewer.get()});

  // It hears the room's talk.
  alice->SendLine("PRIVMSG #event :welcome to the show");
  ExpectAll({crew.get(), viewer.get()}, ":" + Prefix("alice") + " PRIVMSG #event :welcome to the show");
  SettleAll({alice.get(), crew.get(), viewer.get()});

  // Nobody sees it listed, not even an administrator.
  const struct {
    std::string line;
    Lines expected;
  } queries[] = {
      {"NAMES #event",
       {":irc.test 353 alice = #event :crew1 @alice", ":irc.test 366 alice #event :End of /NAMES list."}},
      {"WHO #event",
       {":irc.test 352 alice #event ucrew1 127.0.0.1 irc.test crew1 H :0 Real crew1",
        ":irc.test 352 alice #event ualice 127.0.0.1 irc.test alice H*@ :0 Real alice",
        ":irc.test 315 alice #event :End of /WHO list."}},
      {"WHO viewer", {":irc.test 315 alice viewer :End of /WHO list."}},
      {"WHOIS viewer",
       {":irc.test 401 alice viewer :No such nick/channel", ":irc.test 318 alice viewer :End of /WHOIS list."}},
  };
  for (const auto& query : queries) Expect(*alice, query.line, query.expected);
  Expect(*alice, "PROFILE viewer",
         {":irc.test 401 alice viewer :No such nick/channel", ":irc.test 318 alice viewer :End of /WHOIS list."});

  // During the event only operators open rooms: a JOIN elsewhere is ignored.
  Expect(*crew, "JOIN #backstage", {});
  Expect(*alice, "NAMES #backstage", {":irc.test 366 alice #backstage :End of /NAMES list."});

  // A private message from a user who is not an operator is dropped; an
  // operator's goes through.
  Expect(*crew, "PRIVMSG viewer :psst", {});
  Settle(*viewer);
  alice->SendLine("PRIVMSG viewer :enjoy");
  EXPECT_EQ(Next(*viewer), ":" + Prefix("alice") + " PRIVMSG viewer :enjoy");

  // Its leaving is no one's news either.
  viewer->SendLine("PART #event");
  EXPECT_EQ(Next(*viewer), ":" + Prefix("viewer") + " PART #event");
  Settle(*viewer);
  viewer->SendLine("QUIT :bye");
  EXPECT_TRUE(viewer->WaitClosed(10000));
  SettleAll({alice.get(), crew.get()});
}

TEST_F(EventModeTest, EventUsersGetAnonymousNicksAndAreSeatedInTheEventRoom) {
  StartServer(SeedEvent);
  auto alice = Administrator("alice");
  // Before the mode is on: refused, and no number is used up.
  auto early = Connect();
  early->SendLine("EVENTUSER :Too Early");
  EXPECT_EQ(Next(*early), "ERROR :Server has not been placed in SpecialEvent mode");
  early->Close();

  Join(*alice, "alice", "#event");
  Expect(*alice, "SPECIALEVENT", {Notice("alice", "The special event is marked as being in effect")});
  Expect(*alice, "EVENTOPEN", {Notice("alice", "*** Notice -- Special event is now in progress")});

  std::vector<std::unique_ptr<LineClient>> guests;
  for (const std::string nick : {"U9999999", "U9999998", "U9999997"}) {
    auto guest = Connect();
    guest->SendLine("EVENTUSER :Guest of " + nick);
    const std::string me = nick + "!EventUser@127.0.0.1";
    // A welcome without the server's story, then straight into the room.
    EXPECT_EQ(NextLines(*guest, 5),
              (Lines{":irc.test 001 " + nick + " :Welcome to Loquorium, " + nick,
                     ":irc.test 004 " + nick + " irc.test LQ1.4 oiwsagch biklmnoprstv",
                     ":" + me + " JOIN :#event",
                     ":irc.test 353 " + nick + " = #event :@alice ",
                     ":irc.test 366 " + nick + " #event :End of /NAMES list."}))
        << nick;
    Settle(*guest);
    guests.push_back(std::move(guest));
  }
  Settle(*alice);

  // Registered once, an event user cannot become another one.
  Expect(*guests[0], "EVENTUSER :again", {":irc.test 462 U9999999 :You may not reregister"});

  alice->SendLine("PRIVMSG #event :on air");
  for (auto& guest : guests) EXPECT_EQ(Next(*guest), ":" + Prefix("alice") + " PRIVMSG #event :on air");
  Settle(*alice);
}

// ---------------------------------------------------------------- over a link

class EventE2eTest : public LinkE2eTest {};

// b.test holds the event; alice on a.test is no operator, and what she does
// in a room shared with b.test still arrives there, while the same from
// bob, a local user of b.test, is dropped.
TEST_F(EventE2eTest, TheEventGateStopsOnlyLocalUsers) {
  Node& a = NewNode("a.test");
  Node& b = NewNode("b.test");
  a.AddLink(b, true, "b2a", "a2b");
  b.AddLink(a, false, "a2b", "b2a");
  b.AddOperator("boss", "pw", true);
  ASSERT_TRUE(b.Start());
  auto bob = Client(b, "bob");
  auto carol = Client(b, "carol");
  ASSERT_TRUE(Oper(*carol, "boss", "pw"));
  ASSERT_TRUE(a.Start());
  auto alice = Client(a, "alice");
  ASSERT_TRUE(WaitUntilKnown(*alice, "bob"));
  ASSERT_TRUE(WaitUntilKnown(*bob, "alice"));

  alice->SendLine("JOIN #room");
  NextWith(*alice, " 366 ");
  ASSERT_TRUE(WaitUntilAnswered(*bob, "NAMES #room", " 353 ", "@alice"));
  bob->SendLine("JOIN #room");
  NextWith(*bob, " 366 ");
  EXPECT_EQ(Next(*alice), ":" + Prefix("bob") + " JOIN :#room");

  carol->SendLine("SPECIALEVENT");
  EXPECT_EQ(NextWith(*carol, " :The special event "), ":b.test NOTICE carol :The special event is marked as being in effect");

  alice->SendLine("TOPIC #room :from afar");
  EXPECT_EQ(Next(*alice), ":" + Prefix("alice") + " TOPIC #room :from afar");
  EXPECT_EQ(Next(*bob), ":" + Prefix("alice") + " TOPIC #room :from afar");
  bob->SendLine("TOPIC #room :from here");
  // PING is not for bob during the event; LIST is.
  bob->SendLine("LIST #none");
  EXPECT_EQ(Next(*bob), ":b.test 321 bob Channel :Users  Name");
  EXPECT_EQ(Next(*bob), ":b.test 323 bob :End of /LIST");
  Sync(*alice, "a.test");
}

}  // namespace
