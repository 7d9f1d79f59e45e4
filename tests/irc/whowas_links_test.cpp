// WHOWAS, LINKS and ISON end to end on one server, with exact lines: the
// history of users who left (its window for ordinary users, counts, host
// hiding, the server word), the tree of a server without links, and which
// nicks are signed on.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/irc/irc_fixture.h"

namespace {

using Lines = std::vector<std::string>;

class WhowasLinksIsonTest : public IrcServerTest {
 protected:
  // Registers nick with its own user name and real name, so that history
  // entries of one nick can be told apart.
  std::unique_ptr<LineClient> ClientAs(const std::string& nick, const std::string& user, const std::string& real) {
    auto client = Connect();
    client->SendLine("NICK " + nick);
    client->SendLine("USER " + user + " x y :" + real);
    for (;;) {
      const std::string line = Next(*client);
      if (line == "<nothing>") {
        ADD_FAILURE() << "no welcome for " << nick;
        break;
      }
      if (line.find(" 376 " + nick + " ") != std::string::npos || line.find(" 422 " + nick + " ") != std::string::npos)
        break;
    }
    return client;
  }
  // QUIT, read through the server's close: the user is in the history.
  static void Leave(LineClient& client) {
    client.SendLine("QUIT");
    while (Next(client) != "<nothing>") {
    }
  }
  // Sends line and expects exactly these lines back, then nothing more.
  void Expect(LineClient& client, const std::string& line, const Lines& expected) {
    client.SendLine(line);
    EXPECT_EQ(NextLines(client, expected.size()), expected) << line;
    Sync(client);
  }
};

// The 312 time of WHOWAS as the server formats it (the instance runs in UTC).
std::string LeftAt(std::time_t when) {
  std::tm parts{};
  gmtime_r(&when, &parts);
  char text[64];
  std::strftime(text, sizeof text, "%a %b %d %H:%M:%S %Y", &parts);
  return text;
}

// On the real clock: the entry's time is a second between before and after.
bool LeftBetween(const std::string& line, const std::string& head, std::time_t before, std::time_t after) {
  if (line.rfind(head, 0) != 0) return false;
  for (std::time_t t = before; t <= after; ++t)
    if (line.substr(head.size()) == LeftAt(t)) return true;
  return false;
}

// On a sped-up clock only the shape of the time can be known.
bool LeftSomeTime(const std::string& line, const std::string& head) {
  static const std::regex shape("[A-Z][a-z]{2} [A-Z][a-z]{2} [0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} [0-9]{4}");
  return line.rfind(head, 0) == 0 && std::regex_match(line.substr(head.size()), shape);
}

// Within the window everybody sees the entry; the host is masked for all
// but operators; the server word naming this server (any case) is answered
// here, and a count of any size or sign is read safely.
TEST_F(WhowasLinksIsonTest, WhowasAnswersAUserWhoJustLeft) {
  // The real clock: nothing here may age past the 15-second window.
  instance.env["LOQUORIUM_TIME_SCALE"] = "1";
  StartServer([](TempRegistry& reg) {
    SeedAdministrator(reg);
    ASSERT_TRUE(reg.SetDword(TempRegistry::ConfigPath("ChatSecurity"), "ChatHidingHostname", 1));
  });
  // bob leaves before there is an operator to be told of it.
  auto bob = Client("bob");
  const std::time_t before = std::time(nullptr);
  Leave(*bob);
  const std::time_t after = std::time(nullptr);
  auto alice = Client("alice");
  auto boss = Administrator("boss");

  const struct {
    const char* line;
    const char* asked;  // as 369 repeats it
  } cases[] = {
      {"WHOWAS bob", "bob"},
      {"WHOWAS BoB", "BoB"},
      {"WHOWAS bob irc.test", "bob"},
      {"WHOWAS bob IRC.Test", "bob"},
      {"WHOWAS bob 1 IRC.TEST", "bob"},
      {"WHOWAS bob 0 irc.test", "bob"},
      {"WHOWAS bob :irc.test", "bob"},
      {"WHOWAS bob -3", "bob"},
      {"WHOWAS bob 99999999999999999999999", "bob"},
      {"WHOWAS bob -99999999999999999999999", "bob"},
  };
  for (const auto& c : cases) {
    for (LineClient* viewer : {alice.get(), boss.get()}) {
      const std::string me = viewer == alice.get() ? "alice" : "boss";
      const std::string host = viewer == alice.get() ? "127.0.0.999" : "127.0.0.1";
      viewer->SendLine(c.line);
      const Lines got = NextLines(*viewer, 3);
      EXPECT_EQ(got[0], ":irc.test 314 " + me + " bob ubob " + host + " * :Real bob") << c.line;
      EXPECT_TRUE(LeftBetween(got[1], ":irc.test 312 " + me + " bob irc.test :", before, after)) << got[1];
      EXPECT_EQ(got[2], ":irc.test 369 " + me + " " + c.asked + " :End of WHOWAS") << c.line;
      Sync(*viewer);
    }
  }

  Expect(*alice, "WHOWAS nobody", {":irc.test 406 alice nobody :There was no such nickname",
                                   ":irc.test 369 alice nobody :End of WHOWAS"});
  Expect(*alice, "WHOWAS", {":irc.test 431 alice :No nickname given"});
  Expect(*alice, "WHOWAS :", {":irc.test 431 alice :No nickname given"});
  Expect(*alice, "WHOWAS bob far.test", {":irc.test 402 alice far.test :No such server"});
  Expect(*alice, "WHOWAS bob 2 far.test", {":irc.test 402 alice far.test :No such server"});
}

// Past the window an ordinary user is told there was no such nick; an
// operator still gets the entry.
TEST_F(WhowasLinksIsonTest, OnlyOperatorsSeePastFifteenSeconds) {
  StartServer([](TempRegistry& reg) { SeedAdministrator(reg); });
  auto bob = Client("bob");
  Leave(*bob);
  auto alice = Client("alice");
  auto boss = Administrator("boss");
  // 30 s on the instance's clock, 20 times faster than the real one.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));

  Expect(*alice, "WHOWAS bob", {":irc.test 406 alice bob :There was no such nickname",
                                ":irc.test 369 alice bob :End of WHOWAS"});
  boss->SendLine("WHOWAS bob");
  const Lines got = NextLines(*boss, 3);
  EXPECT_EQ(got[0], ":irc.test 314 boss bob ubob 127.0.0.1 * :Real bob");
  EXPECT_TRUE(LeftSomeTime(got[1], ":irc.test 312 boss bob irc.test :")) << got[1];
  EXPECT_EQ(got[2], ":irc.test 369 boss bob :End of WHOWAS");
  Sync(*boss);
}

// Three users called bob left one after the other: newest first, a count
// caps the matches, 0 means all of them, and other nicks' entries in
// between do not count.
TEST_F(WhowasLinksIsonTest, WhowasCountsMatchesNewestFirst) {
  instance.env["LOQUORIUM_TIME_SCALE"] = "1";
  StartServer();
  auto alice = Client("alice");
  for (const char* user : {"first", "second", "third"}) {
    auto bob = ClientAs("bob", user, std::string("Bob the ") + user);
    Leave(*bob);
    auto other = Client(std::string("x") + user);
    Leave(*other);
  }
  const auto entry = [](const std::string& user) {
    return ":irc.test 314 alice bob " + user + " 127.0.0.1 * :Bob the " + user;
  };
  const struct {
    const char* line;
    Lines users;
  } cases[] = {
      {"WHOWAS bob", {"third", "second", "first"}},
      {"WHOWAS bob 2", {"third", "second"}},
      {"WHOWAS bob 1", {"third"}},
      {"WHOWAS bob 0", {"third", "second", "first"}},
      {"WHOWAS bob 00", {"third", "second", "first"}},
      {"WHOWAS bob 2irc.test", {"third", "second"}},
      {"WHOWAS bob 5", {"third", "second", "first"}},
  };
  for (const auto& c : cases) {
    alice->SendLine(c.line);
    for (const std::string& user : c.users) {
      EXPECT_EQ(Next(*alice), entry(user)) << c.line;
      const std::string left = Next(*alice);
      EXPECT_TRUE(LeftSomeTime(left, ":irc.test 312 alice bob irc.test :")) << left;
    }
    EXPECT_EQ(Next(*alice), ":irc.test 369 alice bob :End of WHOWAS") << c.line;
    Sync(*alice);
  }
}

TEST_F(WhowasLinksIsonTest, IsonEchoesTheSignedOnNicksAsTyped) {
  StartServer();
  auto alice = Client("alice");
  auto bob = Client("bob");
  // Only NICK: known to the server, not signed on.
  auto carol = Connect();
  carol->SendLine("NICK carol");
  // Any answer to a later line shows the NICK was taken.
  carol->SendLine("PING early");
  EXPECT_NE(Next(*carol), "<nothing>");

  const struct {
    const char* line;
    const char* answer;
  } cases[] = {
      {"ISON alice BOB nobody alice", ":irc.test 303 alice :alice BOB alice"},
      {"ISON :bob  Alice", ":irc.test 303 alice :bob Alice"},
      {"ISON nobody carol", ":irc.test 303 alice :"},
      {"ISON", ":irc.test 461 alice ISON :Not enough parameters"},
  };
  for (const auto& c : cases) Expect(*alice, c.line, {c.answer});
}

TEST_F(WhowasLinksIsonTest, LinksOfAServerWithoutLinks) {
  StartServer([](TempRegistry& reg) {
    ASSERT_TRUE(reg.SetString(TempRegistry::ConfigPath("ChatServer"), "ChatUid", "Test server"));
  });
  auto alice = Client("alice");
  const std::string self = ":irc.test 364 alice irc.test irc.test :0 Test server";
  const struct {
    const char* line;
    Lines expected;
  } cases[] = {
      {"LINKS", {self, ":irc.test 365 alice * :End of /LINKS list."}},
      {"LINKS IRC.*", {self, ":irc.test 365 alice irc.* :End of /LINKS list."}},
      {"LINKS *.NoWhere", {":irc.test 365 alice *.nowhere :End of /LINKS list."}},
      {"LINKS Irc.Test :*.NoWhere", {":irc.test 365 alice *.nowhere :End of /LINKS list."}},
      {"LINKS far.test *", {":irc.test 402 alice far.test :No such server"}},
  };
  for (const auto& c : cases) Expect(*alice, c.line, c.expected);
}

}  // namespace
