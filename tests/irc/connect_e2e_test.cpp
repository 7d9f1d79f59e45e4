// CONNECT between real processes: an operator's request is dialled at the
// next housekeeping tick, long before the link's own connect frequency
// would try again, and a request naming another server is carried out
// there.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

#include "tests/irc/link_e2e_fixture.h"

namespace {

// Stands in for a server that is not running yet: takes one connection on
// its port and closes it at once, so the dialling side sees its attempt
// fail.
bool RefuseOneDial(int port, int timeoutMs) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return false;
  const int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  bool dialled = false;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && listen(fd, 1) == 0) {
    pollfd waiting{fd, POLLIN, 0};
    if (poll(&waiting, 1, timeoutMs) == 1) {
      const int accepted = accept(fd, nullptr, nullptr);
      dialled = accepted >= 0;
      if (accepted >= 0) close(accepted);
    }
  }
  close(fd);
  return dialled;
}

class ConnectE2eTest : public LinkE2eTest {};

TEST_F(ConnectE2eTest, OperatorsAskForLinksHereAndOnAnotherServer) {
  Node& a = NewNode("a.test");
  Node& b = NewNode("b.test");
  Node& c = NewNode("c.test");
  a.AddLink(b, true, "b2a", "a2b");
  b.AddLink(a, false, "a2b", "b2a");
  b.AddLink(c, true, "c2b", "b2c");
  c.AddLink(b, false, "b2c", "c2b");
  a.AddOperator("op", "secret");
  a.instance.registry.Use();
  // Left to itself, a.test tries b.test once and then not again for a day.
  EXPECT_TRUE(a.instance.registry.SetDword(TempRegistry::ConfigPath("ChatServers\\b.test"), "ChatConnFreqSecs",
                                           24 * 3600));
  b.instance.registry.Use();
  // b.test dials c.test only when asked to.
  EXPECT_TRUE(b.instance.registry.SetDword(TempRegistry::ConfigPath("ChatServers\\c.test"), "ChatBackup", 1));

  ASSERT_TRUE(a.Start());
  ASSERT_TRUE(RefuseOneDial(b.instance.ircPort, 20000));
  ASSERT_TRUE(b.Start());
  ASSERT_TRUE(c.Start());
  auto bob = Client(b, "bob");
  bob->SendLine("MODE bob +w");
  NextWith(*bob, " MODE ");
  auto carol = Client(c, "carol");
  auto alice = Client(a, "alice");
  ASSERT_TRUE(Oper(*alice, "op", "secret"));
  alice->SendLine("WHOIS bob");
  EXPECT_EQ(NextWith(*alice, " 401 "), ":a.test 401 alice bob :No such nick/channel");
  NextWith(*alice, " 318 ");

  alice->SendLine("CONNECT b.test");
  // The notices of the refused first dial may still reach the operator.
  EXPECT_EQ(NextWith(*alice, "Connecting to"), ":a.test NOTICE alice :*** Notice -- Connecting to *@b.test[127.0.0.1].");
  ASSERT_TRUE(WaitUntilKnown(*alice, "bob"));
  alice->SendLine("CONNECT b.test");
  EXPECT_EQ(NextWith(*alice, "already connected"),
            ":a.test NOTICE alice :*** Notice -- *@b.test[127.0.0.1] is already connected.");

  // The order of the two names does not matter: c.test is not linked, so
  // it is the server to link and b.test the one to do it.
  alice->SendLine("CONNECT b.test 0 c.test");
  EXPECT_EQ(NextWith(*bob, " WALLOPS "),
            Format(":b.test WALLOPS :Remote CONNECT c.test %d from alice", c.instance.ircPort));
  ASSERT_TRUE(WaitUntilKnown(*alice, "carol"));
  ASSERT_TRUE(WaitUntilKnown(*carol, "alice"));
  Sync(*alice, "a.test");
}

}  // namespace
