// NAMES through the real executable: the exact 353/366 lines, who may see
// which room and which user, and how long lists are cut into lines.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "tests/irc/irc_fixture.h"

namespace {

class NamesTest : public IrcServerTest {
 protected:
  // Sends a mode change and reads up to its echo, so that the change is in
  // force before the test goes on.
  void Mode(LineClient& client, const std::string& change) {
    client.SendLine("MODE " + change);
    for (;;) {
      const std::string line = Next(client);
      if (line == "<nothing>") {
        ADD_FAILURE() << "no echo of MODE " << change;
        return;
      }
      if (line.find(" MODE ") != std::string::npos) return;
    }
  }
};

TEST_F(NamesTest, ListsOperatorsVoicesAndPlainMembersAndEndsOnceForTheWholeList) {
  StartServer();
  auto alice = Client("alice");
  auto bob = Client("bob");
  auto carol = Client("carol");
  auto dave = Client("dave");
  Join(*alice, "alice", "#room");
  Join(*bob, "bob", "#room");
  Join(*carol, "carol", "#room");
  Mode(*alice, "#room +v bob");
  Drain(*bob);
  Drain(*carol);

  // Members are listed newest first, with their status prefixes; an
  // outsider sees the same list of an open room.
  const std::vector<std::string> list = {":irc.test 353 dave = #room :carol +bob @alice",
                                         ":irc.test 366 dave #room :End of /NAMES list."};
  dave->SendLine("NAMES #room");
  EXPECT_EQ(NextLines(*dave, 2), list);
  // Rooms that do not exist are skipped; one 366 carries the list as typed.
  dave->SendLine("NAMES #none,#ROOM,#none2");
  EXPECT_EQ(NextLines(*dave, 2),
            (std::vector<std::string>{":irc.test 353 dave = #room :carol +bob @alice",
                                      ":irc.test 366 dave #none,#ROOM,#none2 :End of /NAMES list."}));
  // The server argument: this server answers itself, an unknown one is
  // reported; a leading colon is no part of the room's name.
  dave->SendLine("NAMES #room irc.test");
  EXPECT_EQ(NextLines(*dave, 2), list);
  dave->SendLine("NAMES :#room");
  EXPECT_EQ(NextLines(*dave, 2), list);
  dave->SendLine("NAMES #room elsewhere.test");
  EXPECT_EQ(Next(*dave), ":irc.test 402 dave elsewhere.test :No such server");
  Sync(*dave);
  Sync(*alice);
}

TEST_F(NamesTest, SecretRoomsAndInvisibleUsersAreListedOnlyToThoseWhoMaySeeThem) {
  StartServer([](TempRegistry& reg) {
    const std::string key = TempRegistry::ConfigPath("ChatOper\\boss");
    ASSERT_TRUE(reg.SetString(key, "ChatPasswd", "Corr3ct Horse"));
    ASSERT_TRUE(reg.SetDword(key, "ChatAdmin", 1));
    ASSERT_TRUE(reg.SetDword(key, "ChatScope", 1));
    ASSERT_TRUE(reg.SetString(key + "\\ChatOhosts\\h1", "ChatUid", "*"));
    ASSERT_TRUE(reg.SetString(key + "\\ChatOhosts\\h1", "ChatHostName", "127.0.0.1"));
  });
  auto alice = Client("alice");
  auto bob = Client("bob");
  auto carol = Client("carol");
  auto dave = Client("dave");
  auto erin = Client("erin");
  auto frank = Client("frank");
  // Server notices: frank is in the hidden room "~srvrmsgs" only.
  Mode(*frank, "frank +s");
  Join(*alice, "alice", "#secret");
  Mode(*alice, "#secret +s");
  Join(*bob, "bob", "#open");
  Mode(*erin, "erin +i");
  Join(*erin, "erin", "#open");
  Join(*erin, "erin", "#secret");
  Drain(*alice);
  Drain(*bob);

  // From outside: the secret room shows nothing but its 366, the invisible
  // member of the open room is not shown, and alice, who is only in a
  // secret room, is among the users in no visible room.
  dave->SendLine("NAMES #secret");
  EXPECT_EQ(Next(*dave), ":irc.test 366 dave #secret :End of /NAMES list.");
  dave->SendLine("NAMES ~srvrmsgs");
  EXPECT_EQ(Next(*dave), ":irc.test 366 dave ~srvrmsgs :End of /NAMES list.");
  dave->SendLine("NAMES");
  EXPECT_EQ(NextLines(*dave, 3), (std::vector<std::string>{":irc.test 353 dave = #open :@bob",
                                                            ":irc.test 353 dave * * :alice carol dave frank",
                                                            ":irc.test 366 dave * :End of /NAMES list."}));
  Sync(*dave);
  // A member sees the secret room and, in its rooms, the invisible user.
  alice->SendLine("NAMES");
  EXPECT_EQ(NextLines(*alice, 4), (std::vector<std::string>{":irc.test 353 alice = #open :@bob",
                                                             ":irc.test 353 alice = #secret :erin @alice",
                                                             ":irc.test 353 alice * * :alice carol dave frank",
                                                             ":irc.test 366 alice * :End of /NAMES list."}));
  Sync(*alice);
  bob->SendLine("NAMES #open");
  EXPECT_EQ(NextLines(*bob, 2), (std::vector<std::string>{":irc.test 353 bob = #open :erin @bob",
                                                           ":irc.test 366 bob #open :End of /NAMES list."}));
  Sync(*bob);
  // An administrator sees secret rooms and invisible members everywhere,
  // but never a hidden room, and no invisible user among those in no room.
  auto grace = Client("grace");
  Mode(*grace, "grace +i");
  Await(*grace, "OPER boss :Corr3ct Horse", " MODE grace ");
  Drain(*grace);
  grace->SendLine("NAMES");
  EXPECT_EQ(NextLines(*grace, 4), (std::vector<std::string>{":irc.test 353 grace = #open :erin @bob",
                                                             ":irc.test 353 grace = #secret :erin @alice",
                                                             ":irc.test 353 grace * * :alice carol dave frank",
                                                             ":irc.test 366 grace * :End of /NAMES list."}));
  grace->SendLine("NAMES ~srvrmsgs,#secret");
  EXPECT_EQ(NextLines(*grace, 2), (std::vector<std::string>{":irc.test 353 grace = #secret :erin @alice",
                                                             ":irc.test 366 grace ~srvrmsgs,#secret :End of /NAMES list."}));
  Sync(*grace);
}

TEST_F(NamesTest, LongMemberListsAreCutIntoLinesThatFitTheLimit) {
  StartServer();
  auto first = Client("alice");
  Join(*first, "alice", "#big");
  std::vector<std::unique_ptr<LineClient>> members;
  std::vector<std::string> nicks;
  for (int i = 0; i < 20; ++i) {
    // 30 characters, the longest nick.
    const std::string nick = Format("member%02d", i) + std::string(22, 'x');
    members.push_back(Client(nick));
    Join(*members.back(), nick, "#big");
    nicks.push_back(nick);
  }
  auto viewer = Client("viewer");
  viewer->SendLine("NAMES #big");
  const std::string head = ":irc.test 353 viewer = #big :";
  // viewer!uviewer@127.0.0.1: 2 x nick + user name + host + 8.
  const std::size_t prefixLength = 2 * 6 + 7 + 9 + 8;
  std::vector<std::string> listed;
  std::vector<std::string> lines;
  for (;;) {
    const std::string line = Next(*viewer);
    if (line.rfind(":irc.test 366 viewer #big ", 0) == 0 || line == "<nothing>") break;
    ASSERT_EQ(line.rfind(head, 0), 0u) << line;
    EXPECT_LE(line.size(), 512u);
    lines.push_back(line.substr(head.size()));
    std::istringstream words(lines.back());
    for (std::string word; words >> word;) listed.push_back(word);
  }
  ASSERT_EQ(lines.size(), 2u);
  // Each line but the last was closed only because the next name would
  // not have fitted: name + names + room name + prefix length + 9 > 512.
  const std::string nextName = lines[1].substr(0, lines[1].find(' '));
  EXPECT_GT(nextName.size() + lines[0].size() + 4 + prefixLength + 9, 512u);
  std::vector<std::string> expected;
  for (auto it = nicks.rbegin(); it != nicks.rend(); ++it) expected.push_back(*it);
  expected.push_back("@alice");
  EXPECT_EQ(listed, expected);
  Sync(*viewer);
}

}  // namespace
