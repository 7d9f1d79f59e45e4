// The services commands against the real executable, as a web chat client,
// an ordinary user and an administrator send them: GUEST, SERVICES, the
// refusals of the administrators' commands, the agents' commands that a
// client cannot use, and KILLGHOSTS on a half-registered connection.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "tests/irc/irc_fixture.h"

namespace {

using Lines = std::vector<std::string>;

class ServicesInterfaceE2eTest : public IrcServerTest {};

// A server-chosen nick from the range of an empty server, the web client's
// user name and (localhost has no dot) the numeric address as host; then
// registered, so a second GUEST is refused.
TEST_F(ServicesInterfaceE2eTest, GuestRegistersAWebClientUnderADrawnNick) {
  StartServer();
  auto web = Connect();
  web->SendLine("GUEST");
  const std::string welcome = Next(*web);
  std::smatch match;
  ASSERT_TRUE(std::regex_match(welcome, match, std::regex(":irc\\.test 001 (Guest[0-9]) .*"))) << welcome;
  const std::string guest = match[1];
  for (std::string line = Next(*web);; line = Next(*web)) {
    ASSERT_NE(line, "<nothing>");
    if (line.find(" 376 " + guest + " ") != std::string::npos || line.find(" 422 " + guest + " ") != std::string::npos)
      break;
  }
  web->SendLine("WHOIS " + guest);
  EXPECT_EQ(Next(*web), ":irc.test 311 " + guest + " " + guest + " JAVGUEST 127.0.0.1 * :Guest");
  Drain(*web);
  web->SendLine("GUEST");
  EXPECT_EQ(Next(*web), ":irc.test 462 " + guest + " :You may not reregister");
  Sync(*web);
}

TEST_F(ServicesInterfaceE2eTest, OrdinaryUserIsRefusedOrIgnored) {
  StartServer();
  auto alice = Client("alice");
  auto bob = Client("bob");
  struct Case {
    const char* line;
    Lines answer;
  };
  const std::vector<Case> cases = {
      {"CLEANDEAD", {":irc.test 481 alice :Permission Denied- You're not an IRC operator"}},
      {"SETNICKSERV alice *",
       {":irc.test NOTICE alice :*** Notice -- You must be a server administrator to perform this command"}},
      {"KILLGHOSTS", {":irc.test NOTICE alice :***Notice -- must be an administrator to killghosts"}},
      // Only an agent may challenge a user or speak for the services.
      {"CHALLENGE bob pw", {}},
      {"DELIVERREPLY bob :irc.test 301 bob alice :forged", {}},
      // No agent in this network: SERVICES ends where PRIVMSG services does.
      {"SERVICES :help", {":irc.test NOTICE alice :*** Notice -- No services are currently available"}},
      {"SERVICES info bob", {"NOTICE alice :There are no Registed Nickname Services currently on the network"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    alice->SendLine(c.line);
    EXPECT_EQ(Drain(*alice), c.answer);
  }
  Sync(*bob);
}

// A connection that has sent NICK and nothing more is a ghost: it is
// killed and closed; registered users stay.
TEST_F(ServicesInterfaceE2eTest, KillGhostsKillsAConnectionThatOnlySentNick) {
  StartServer(SeedAdministrator);
  auto boss = Administrator("boss");
  auto alice = Client("alice");
  Drain(*boss);  // alice's connection notice
  auto pending = Connect();
  pending->SendLine("NICK halfway");
  // Its answer says the NICK before it is in.
  pending->SendLine("PING x");
  EXPECT_EQ(Next(*pending), ":irc.test 451 * :You have not registered");
  boss->SendLine("KILLGHOSTS");
  EXPECT_EQ(Drain(*boss), (Lines{":irc.test NOTICE boss :*** Notice -- Received KILL message for halfway. From boss "
                                 "Path: 127.0.0.1!boss (Obvious ghost)",
                                 ":irc.test NOTICE boss :***Notice -- Killed 1 ghosts"}));
  EXPECT_EQ(NextLines(*pending, 3),
            (Lines{":boss!uboss@127.0.0.1 KILL halfway :127.0.0.1!boss (Obvious ghost)",
                   "ERROR :Closing Link: halfway[unknown@] (Local kill by boss (Obvious ghost))", "<nothing>"}));
  Sync(*alice);
  boss->SendLine("KILLGHOSTS irc.test");
  EXPECT_EQ(Drain(*boss), Lines{":irc.test NOTICE boss :***Notice -- Killed 0 ghosts"});
}

}  // namespace
