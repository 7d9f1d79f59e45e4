// The server information commands against the real executable: VERSION,
// ADMIN, TIME, INFO, USERHOST, USERS, SUMMON and REHASH, before and after
// registration, compared line for line (times and counts masked).
#include <gtest/gtest.h>

#include <ctime>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "tests/irc/irc_fixture.h"

namespace {

using Lines = std::vector<std::string>;

// These tests start a server on seeded registry values, send one command at a time and compare its
// replies word for word. Expect covers replies that are the same on every run, while Masked
// replaces times and build dates first and leaves the comparison to its caller. Both read a fixed
// number of lines and then call Sync, so each command has to be paired with the exact count of
// lines it should produce.
class ServerInfoTest : public IrcServerTest {
 protected:
  // Contact data, flood control and user room registration on, so that
  // every field and flag letter shows.
  static void SeedInfo(TempRegistry& reg) {
    const std::string server = TempRegistry::ConfigPath("ChatServer");
    ASSERT_TRUE(reg.SetString(server, "ChatUid", "A test server"));
    ASSERT_TRUE(reg.SetString(server, "ChatContact", "The Admin"));
    ASSERT_TRUE(reg.SetString(server, "ChatEmail", "admin@irc.test"));
    ASSERT_TRUE(reg.SetDword(TempRegistry::ConfigPath("ChatSecurity"), "ChatFloodControl", 1));
    ASSERT_TRUE(reg.SetDword(TempRegistry::ConfigPath("ChatChans"), "ChatAllowUsersReg", 1));
    SeedAdministrator(reg);
  }
  void Expect(LineClient& client, const std::string& line, const Lines& expected) {
    client.SendLine(line);
    // The number of lines read comes from expected, so a surplus reply is not part of this
    // comparison and is still unread when Sync runs.
    EXPECT_EQ(NextLines(client, expected.size()), expected) << line;
    Sync(client);
  }
  // The lines of a command with its times and counts as T and N.
  Lines Masked(LineClient& client, const std::string& line, std::size_t count) {
    client.SendLine(line);
    Lines lines;
    for (std::string got : NextLines(client, count)) {
      // Masking still checks the form: "Tuesday March 5, 2024 -- 9:07 UTC" becomes "T", but a date
      // written in another way stays as it is and fails the caller's comparison.
      got = std::regex_replace(
          got, std::regex("[A-Z][a-z]+day [A-Z][a-z]+ [0-9]{1,2}, [0-9]{4} -- [0-9]{1,2}:[0-9]{2} UTC"), "T");
      // The day is padded with a space when it has one digit, as in "Mar  5 2024", hence the space
      // in the first character class of the day.
      got = std::regex_replace(got, std::regex("compiled [A-Z][a-z]{2} [ 0-9][0-9] [0-9]{4}"), "compiled D");
      lines.push_back(got);
    }
    Sync(client);
    return lines;
  }
};

TEST_F(ServerInfoTest, VersionAndAdminAnswerBeforeRegistration) {
  StartServer(SeedInfo);
  auto client = Connect();
  const Lines admin = {":irc.test 256 * :Administrative info about irc.test", ":irc.test 257 * :A test server",
                       ":irc.test 259 * :The Admin (email: admin@irc.test)"};
  const struct {
    std::string line;
    Lines expected;
  } cases[] = {
      {"VERSION", {":irc.test 351 * LQ1.4. irc.test :nfu"}},
      {"VERSION elsewhere.test", {":irc.test 451 * :You have not registered"}},
      {"ADMIN", admin},
      {"ADMIN irc.test", {":irc.test 451 * :You have not registered"}},
      // INFO passes the gate but has nobody to answer; TIME does not pass.
      {"INFO", {}},
      {"TIME", {":irc.test 451 * :You have not registered"}},
  };
  // For INFO the expected list is empty, so no line is read. Had the server answered it after all,
  // that line would be taken for the reply to TIME in the next case and fail there, so the order
  // of these two cases matters.
  for (const auto& c : cases) {
    client->SendLine(c.line);
    EXPECT_EQ(NextLines(*client, c.expected.size()), c.expected) << c.line;
  }
  // The same once registered, to the nick; nobody is in administrator
  // mode, so ADMIN names nobody.
  Register(*client, "alice");
  Expect(*client, "VERSION", {":irc.test 351 alice LQ1.4. irc.test :nfu"});
  Expect(*client, "VERSION irc.test", {":irc.test 351 alice LQ1.4. irc.test :nfu"});
  Expect(*client, "ADMIN",
         {":irc.test 256 alice :Administrative info about irc.test", ":irc.test 257 alice :A test server",
          ":irc.test 259 alice :The Admin (email: admin@irc.test)"});
  // Once registered, an unknown server name gets 402; before registration, naming a server at all
  // got 451.
  Expect(*client, "VERSION nowhere.test", {":irc.test 402 alice nowhere.test :No such server"});
}

TEST_F(ServerInfoTest, AdminNamesTheAdministratorsOnlineInNetworkStyleZero) {
  StartServer([](TempRegistry& reg) {
    SeedAdministrator(reg);
    ASSERT_TRUE(reg.SetString(TempRegistry::ConfigPath("ChatServer"), "ChatContact", "Nobody"));
  });
  auto boss = Administrator("boss");
  auto alice = Client("alice");
  const Lines head = {":irc.test 256 alice :Administrative info about irc.test",
                      ":irc.test 257 alice :", ":irc.test 259 alice :Nobody"};
  // The list grows from head by one 260 line, and only that last line is edited later, so head
  // itself stays usable for the final check without administrators.
  Lines expected = head;
  expected.push_back(":irc.test 260 alice boss :Currently signed on administrator");
  Expect(*alice, "ADMIN", expected);
  // boss and alice are separate connections with no order between them. Waiting for the 306 makes
  // sure the away state is set before alice asks.
  Await(*boss, "AWAY :lunch", " 306 ");
  expected.back() = ":irc.test 260 alice boss (Away) :Currently signed on administrator";
  Expect(*alice, "ADMIN", expected);
  // Leaving administrator mode takes the name off the list.
  Await(*boss, "MODE boss -a", " MODE ");
  Expect(*alice, "ADMIN", head);
}

TEST_F(ServerInfoTest, AdminInNetworkStyleTwoNamesNoAdministrators) {
  StartServer([](TempRegistry& reg) {
    SeedAdministrator(reg);
    ASSERT_TRUE(reg.SetDword(TempRegistry::ConfigPath("ChatServer"), "ChatNetStyle", 2));
  });
  auto boss = Administrator("boss");
  Expect(*boss, "ADMIN",
         {":irc.test 256 boss :Administrative info about irc.test", ":irc.test 257 boss :", ":irc.test 259 boss :"});
  Expect(*boss, "VERSION", {":irc.test 351 boss LQ1.4. irc.test :l"});
}

TEST_F(ServerInfoTest, FixedAnswersTimeAndInfo) {
  StartServer(SeedInfo);
  auto alice = Client("alice");
  Expect(*alice, "USERS", {":irc.test 446 alice :USERS has been disabled"});
  Expect(*alice, "SUMMON bob", {":irc.test 445 alice :SUMMON has been disabled"});
  EXPECT_EQ(Masked(*alice, "TIME", 1), Lines{":irc.test 391 alice irc.test :T"});
  // A nick is accepted in place of a server name and stands for the server its user is on, here
  // this one.
  EXPECT_EQ(Masked(*alice, "TIME alice", 1), Lines{":irc.test 391 alice irc.test :T"});
  Expect(*alice, "TIME nowhere.test", {":irc.test 402 alice nowhere.test :No such server"});

  // The listener is bound to every address, so the hint names the address
  // this client reached.
  const std::string port = std::to_string(instance.ircPort);
  const std::string web = std::to_string(instance.httpPort);
  // The count of one signed-on user holds only while alice is the sole client; connecting another
  // before INFO would change the first line.
  const Lines info = {":irc.test 371 alice :0 Registered users, 1 signed-on currently",
                      ":irc.test 371 alice :Loquorium version 1.4, compiled D",
                      ":irc.test 371 alice :Up since T",
                      ":irc.test 371 alice :To connect from the web, use URL: http://127.0.0.1:" + web,
                      ":irc.test 371 alice :To connect from an IRC client, type  /SERVER 127.0.0.1 " + port,
                      ":irc.test 374 alice :End of /INFO list."};
  EXPECT_EQ(Masked(*alice, "INFO", info.size()), info);
  EXPECT_EQ(Masked(*alice, "INFO irc.test", info.size()), info);
}

TEST_F(ServerInfoTest, UserhostListsSignedOnUsers) {
  StartServer([](TempRegistry& reg) {
    SeedAdministrator(reg);
    ASSERT_TRUE(reg.SetDword(TempRegistry::ConfigPath("ChatSecurity"), "ChatHidingHostname", 1));
  });
  // The others first: the administrator reads who connects afterwards.
  std::vector<std::unique_ptr<LineClient>> others;
  for (const char* nick : {"bob", "carol", "dave", "eve", "frank"}) others.push_back(Client(nick));
  auto boss = Administrator("boss");
  LineClient& bob = *others[0];

  // Everybody but an administrator-operator sees the display host.
  bob.SendLine("USERHOST boss");
  const std::string line = Next(bob);
  // The match holds iterators into line rather than copies of its text, so line has to be a named
  // string that outlives match.
  const std::smatch match = [&] {
    std::smatch m;
    EXPECT_TRUE(std::regex_match(line, m, std::regex(":irc\\.test 302 bob :boss\\*=\\+uboss@(.+)"))) << line;
    return m;
  }();
  // The display host can't be known beforehand, so it is learned from boss's entry and reused for
  // bob and frank, who connect from the same address. After a failed match "?" stands in.
  const std::string masked = match.size() > 1 ? match[1].str() : "?";
  EXPECT_NE(masked, "127.0.0.1");
  Sync(bob);

  auto item = [&](const std::string& nick, const std::string& host) { return nick + "=+u" + nick + "@" + host; };
  // The cases cover mixed commas and double spaces, six nicks in one query, nicks in another case
  // answered in their own spelling, and unknown nicks, which are left out even if that empties the
  // list.
  const struct {
    LineClient* client;
    std::string line;
    std::string expected;
  } cases[] = {
      {boss.get(), "USERHOST boss bob,carol dave  eve frank",
       ":irc.test 302 boss :boss*=+uboss@127.0.0.1 " + item("bob", "127.0.0.1") + " " + item("carol", "127.0.0.1") +
           " " + item("dave", "127.0.0.1") + " " + item("eve", "127.0.0.1") + " " + item("frank", "127.0.0.1")},
      {&bob, "USERHOST Frank nobody BOB", ":irc.test 302 bob :" + item("frank", masked) + " " + item("bob", masked)},
      {&bob, "USERHOST nobody nothere", ":irc.test 302 bob :"},
      {&bob, "USERHOST", ":irc.test 461 bob USERHOST :Not enough parameters"},
  };
  for (const auto& c : cases) Expect(*c.client, c.line, {c.expected});

  // Items that would pass the line's end are left off, with all after them.
  std::string many = "USERHOST";
  // The query is only 8 + 40 * 4 = 168 characters long, so it is the reply that reaches the limit.
  for (int i = 0; i < 40; ++i) many += " bob";
  bob.SendLine(many);
  const std::string full = Next(bob);
  EXPECT_LT(full.size(), 512u);
  const std::string one = item("bob", masked);
  // The prefix takes 19 characters. With a display host of 10, an item takes 20, so the first
  // gives 39 and each further one adds 21: 22 more reach 501, the next would make 522, and the
  // reply holds 23 of the 40.
  std::string expected = ":irc.test 302 bob :" + one;
  while (expected.size() + one.size() + 1 < 512) expected += " " + one;
  EXPECT_EQ(full, expected);
  Sync(bob);
}

TEST_F(ServerInfoTest, RehashIsForOperatorsAndReloadsOnlyWhatChanged) {
  StartServer(SeedAdministrator);
  auto alice = Client("alice");
  auto boss = Administrator("boss");
  Expect(*alice, "REHASH", {":irc.test 481 alice :Permission Denied- You're not an IRC operator"});
  // The server name is looked up before the operator check, so alice gets 402 for an unknown
  // server and 481 for a known one.
  Expect(*alice, "REHASH nowhere.test", {":irc.test 402 alice nowhere.test :No such server"});
  Expect(*alice, "REHASH irc.test", {":irc.test 481 alice :Permission Denied- You're not an IRC operator"});

  // Nothing changed in the registry: the answer and the notice, no load.
  const std::string contact = TempRegistry::ConfigPath("ChatServer");
  // Only the contact is written and ChatConfigTime is left alone, so the ADMIN after this REHASH
  // must still show the empty contact.
  ASSERT_TRUE(instance.registry.SetString(contact, "ChatContact", "New contact"));
  Expect(*boss, "REHASH",
         {":irc.test 382 boss RegistryInfo :Rehashing",
          ":irc.test NOTICE boss :boss is rehashing the server configuration"});
  Expect(*boss, "ADMIN",
         {":irc.test 256 boss :Administrative info about irc.test", ":irc.test 257 boss :", ":irc.test 259 boss :",
          ":irc.test 260 boss boss :Currently signed on administrator"});

  // A newer stamp: the same answer, and the new values are in force.
  ASSERT_TRUE(
      instance.registry.SetDword(TempRegistry::ConfigPath(), "ChatConfigTime", DWORD(std::time(nullptr) + 100000)));
  // The stamp lies nearly 28 hours ahead, so it counts as newer even if the server started within
  // the same second. The contact written earlier is what this load brings in.
  Expect(*boss, "REHASH irc.test",
         {":irc.test 382 boss RegistryInfo :Rehashing",
          ":irc.test NOTICE boss :boss is rehashing the server configuration"});
  Expect(*boss, "ADMIN",
         {":irc.test 256 boss :Administrative info about irc.test", ":irc.test 257 boss :",
          ":irc.test 259 boss :New contact", ":irc.test 260 boss boss :Currently signed on administrator"});
}

}  // namespace
