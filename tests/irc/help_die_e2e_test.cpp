// HELP and DIE against the real executable: the command list, the call for
// help on one server and across a link, and an operator's stop of the
// server with every client told who stopped it.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "irc/command_table.h"
#include "tests/irc/irc_fixture.h"
#include "tests/irc/link_e2e_fixture.h"

namespace {

using Lines = std::vector<std::string>;

class HelpDieTest : public IrcServerTest {
 protected:
  // Sends line and expects exactly these lines back, then nothing more.
  void Expect(LineClient& client, const std::string& line, const Lines& expected) {
    client.SendLine(line);
    EXPECT_EQ(NextLines(client, expected.size()), expected) << line;
    Sync(client);
  }
};

TEST_F(HelpDieTest, HelpListsTheCommandWordsAndCallsTheHelpOps) {
  StartServer([](TempRegistry& reg) { SeedAdministrator(reg); });
  auto alice = Administrator("alice");
  // No connection notices: only what HELP sends reaches her.
  Expect(*alice, "MODE alice -c+h", {":alice MODE alice :-c+h"});
  auto bob = Client("bob");
  Expect(*bob, "MODE bob +h", {":irc.test 481 bob :Permission Denied- You're not an IRC operator"});

  Lines list;
  for (const CommandInfo* row = CommandTable(); row->word != nullptr; ++row) {
    if (row->listedInHelp) list.push_back(std::string(":irc.test NOTICE bob :") + row->word);
  }
  ASSERT_EQ(list.front(), ":irc.test NOTICE bob :PRIVMSG");
  ASSERT_EQ(list.back(), ":irc.test NOTICE bob :SERVICES");
  list.push_back(":irc.test NOTICE bob :For help with Channel Registration issues, enter cmd /MSG SERVICES HELP");
  for (const std::string line : {"HELP", "HELP :", "HELP  \t "}) Expect(*bob, line, list);
  Sync(*alice);

  // A text is a call for help: the HelpOps hear it, the caller does not.
  const struct {
    std::string line;
    std::string heard;
  } calls[] = {
      {"HELP :where am I?  ", "where am I?"},
      {"HELP lost  in space", "lost  in space"},
      {"HELP :\x01PING 1\x01\x07", "\x01PING 1\x01\x07"},
  };
  for (const auto& call : calls) {
    Expect(*bob, call.line, {});
    EXPECT_EQ(Next(*alice), ":irc.test NOTICE alice :*** HelpOp from bob: " + call.heard) << call.line;
    Sync(*alice);
  }
  Expect(*alice, "HELP :testing", {":irc.test NOTICE alice :*** HelpOp from alice: testing"});
}

TEST_F(HelpDieTest, DieStopsTheServerAndTellsEveryClientWhoStoppedIt) {
  StartServer([](TempRegistry& reg) {
    SeedAdministrator(reg);
    ASSERT_TRUE(reg.SetDword(TempRegistry::ConfigPath("ChatSecurity"), "ChatAudit", 1));
  });
  auto alice = Administrator("alice");
  // The readers of server notices take no connection notices, whose
  // "Client exiting" lines would race with the shutdown's.
  Expect(*alice, "MODE alice -c", {":alice MODE alice :-c"});
  auto bob = Client("bob");
  auto frank = Client("frank");
  Expect(*bob, "DIE", {":irc.test 481 bob :Permission Denied- You're not an IRC operator"});

  // A local operator (one SETOPER LOCAL makes) may not stop the server.
  alice->SendLine("SETOPER frank LOCAL");
  EXPECT_EQ(NextLines(*frank, 3), (Lines{":irc.test 381 frank :You are now an IRC Operator", ":frank MODE frank :+owsgc",
                                         ":irc.test WALLOPS :Server Admin alice issued SetOper frank LOCAL"}));
  EXPECT_EQ(NextLines(*alice, 2),
            (Lines{":irc.test NOTICE alice :*** Notice -- frank (ufrank@127.0.0.1) is now an IRC Operator (o)",
                   ":irc.test WALLOPS :Server Admin alice issued SetOper frank LOCAL"}));
  Sync(*alice);
  Expect(*frank, "MODE frank -c", {":frank MODE frank :-c"});
  Expect(*frank, "DIE", {":irc.test NOTICE frank :You are not a global operator"});
  Sync(*alice);
  Sync(*bob);

  alice->SendLine("DIE");
  for (LineClient* reader : {alice.get(), frank.get()}) {
    const std::string nick = reader == alice.get() ? "alice" : "frank";
    EXPECT_EQ(Next(*reader), ":irc.test NOTICE " + nick + " :alice Issued die command");
  }
  for (const auto& [client, nick] : {std::pair{alice.get(), "alice"}, {bob.get(), "bob"}, {frank.get(), "frank"}}) {
    EXPECT_EQ(Next(*client), Format("ERROR :Closing Link: %s[u%s@127.0.0.1] (Server irc.test shutdown - "
                                    "alice[ualice@127.0.0.1])",
                                    nick, nick));
    EXPECT_TRUE(client->WaitClosed(10000)) << nick;
  }
  EXPECT_TRUE(instance.WaitForLog("DIE alice 127.0.0.1"));

  // The IRC server no longer listens; the process goes on until stopped.
  bool refused = false;
  for (int i = 0; i < 50 && !refused; ++i) {
    LineClient late(instance.ircPort, 1000);
    refused = !late.Connected() || !late.SendLine("NICK late") || late.WaitClosed(200);
    if (!refused) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(refused);
}

// ---------------------------------------------------------------- over a link

class HelpLinkTest : public LinkE2eTest {};

TEST_F(HelpLinkTest, ACallForHelpReachesTheHelpOpsOfTheOtherServer) {
  Node& a = NewNode("a.test");
  Node& b = NewNode("b.test");
  a.AddLink(b, true, "b2a", "a2b");
  b.AddLink(a, false, "a2b", "b2a");
  b.AddOperator("helper", "helpme");
  ASSERT_TRUE(b.Start());
  auto bob = Client(b, "bob");
  ASSERT_TRUE(Oper(*bob, "helper", "helpme"));
  bob->SendLine("MODE bob +h");
  EXPECT_EQ(NextWith(*bob, " MODE bob "), ":bob MODE bob :+h");
  ASSERT_TRUE(a.Start());
  auto alice = Client(a, "alice");
  ASSERT_TRUE(WaitUntilKnown(*alice, "bob"));
  // What bob, an operator, was told of the link meanwhile does not matter.
  bob->SendLine("PING settled");
  NextWith(*bob, "settled");

  alice->SendLine("HELP :my client froze");
  EXPECT_EQ(Next(*bob), ":b.test NOTICE bob :*** HelpOp from alice: my client froze");
  Sync(*bob, "b.test");
  Sync(*alice, "a.test");
}

}  // namespace
