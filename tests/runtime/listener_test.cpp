// Listeners: a port that is already taken, a stop with connections still
// open, and direct in-process links between two servers.
#include <arpa/inet.h>

#include "frame_fixture.h"

namespace frame_test {
namespace {

class ListenerTest : public FrameTest {};

// A port held by a plain listening socket for the test's lifetime.
class BusyPort {
 public:
  BusyPort() {
    fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    for (int attempt = 0; attempt < 20; ++attempt) {
      port = FreePort();
      address.sin_port = htons(static_cast<std::uint16_t>(port));
      if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && listen(fd, 4) == 0) return;
    }
    port = 0;
  }
  ~BusyPort() { close(fd); }
  int fd = -1;
  int port = 0;
};

TEST_F(ListenerTest, PortInUseEndsOnlyThatListener) {
  BusyPort busy;
  ASSERT_NE(busy.port, 0);
  int free = FreePort();
  SetPorts(Format("%d,%d", busy.port, free));
  EchoServer* server = Start();
  EXPECT_TRUE(log.Has(Format("*:%d could not be opened: [10048] Address already in use", busy.port)));
  // The first listener that opened is the main one.
  EXPECT_EQ(server->GetPort(), free);
  LineClient client(free);
  EXPECT_NE(ReadGreeting(client), 0);
}

TEST_F(ListenerTest, StopWithConnectionsOpenClosesThemAndEnds) {
  int port = FreePort();
  SetPorts(std::to_string(port));
  Start();
  std::vector<std::unique_ptr<LineClient>> clients;
  for (int i = 0; i < 5; ++i) {
    clients.push_back(std::make_unique<LineClient>(port));
    ASSERT_NE(ReadGreeting(*clients.back()), 0);
  }
  ASSERT_TRUE(Stop());
  for (auto& client : clients) EXPECT_TRUE(client->WaitClosed());
  auto closes = recorder->Closes();
  ASSERT_EQ(closes.size(), 5u);
  for (const CloseEvent& e : closes) {
    EXPECT_EQ(e.event, kLineClosed);
    EXPECT_TRUE(e.shutdown);
  }
  EXPECT_TRUE(recorder->WaitStopped());
  EXPECT_TRUE(log.Has("Echo server stoping"));
  EXPECT_TRUE(log.Has("Echo server stoped"));
  // Nothing listens any more.
  EXPECT_TRUE(PortFree(port));
}

// A connection is made only for a socket that was accepted: one made first
// and dropped when nothing was pending could meanwhile have been woken (by
// the stop's pass, say), run and handed to the closed queue, to be deleted
// twice.
TEST_F(ListenerTest, OnlyAcceptedSocketsBecomeConnections) {
  int port = FreePort();
  SetPorts(std::to_string(port));
  EchoServer* server = Start();
  std::vector<std::unique_ptr<LineClient>> clients;
  for (int i = 0; i < 5; ++i) {
    clients.push_back(std::make_unique<LineClient>(port));
    ASSERT_NE(ReadGreeting(*clients.back()), 0);
  }
  ServerStats stats;
  server->GetStats(&stats);
  EXPECT_EQ(stats.connectionsTotal, 5);
}

// The stop drains queued output first; a peer that never reads must not hold
// it for ever: the send time-out still ends that connection while the
// server waits for its listeners.
TEST_F(ListenerTest, StopIsNotHeldUpByAPeerThatNeverReads) {
  int port = FreePort();
  SetPorts(std::to_string(port));
  Start();
  int fd = ConnectSmallWindow(port);
  ASSERT_GE(fd, 0);
  const std::string flood = "FLOOD 1000 16000\r\n";
  ASSERT_EQ(send(fd, flood.data(), flood.size(), MSG_NOSIGNAL), static_cast<ssize_t>(flood.size()));
  ASSERT_TRUE(recorder->WaitLine(0, "FLOOD 1000 16000"));
  EXPECT_TRUE(Stop());
  CloseEvent e;
  ASSERT_TRUE(recorder->WaitClosed(0, &e));
  EXPECT_EQ(e.reason, kCloseSendTimeout);
  close(fd);
}

TEST_F(ListenerTest, OutgoingConnectionsFromTheServerThread) {
  int port = FreePort();
  SetPorts(std::to_string(port));
  Start();
  auto other = std::make_shared<Recorder>();
  EchoOptions quiet;
  quiet.defaultPort = 0;
  EchoServer* peer = StartOther(other, quiet, "Peer");
  ASSERT_TRUE(other->WaitStarted());
  int refused = FreePort();
  peer->RunOnThread([peer, port, refused] {
    peer->Connect("127.0.0.1", port, 0);
    peer->Connect("127.0.0.1", refused, 0);
  });
  // The connected one greets and is answered; the refused one still gets
  // its OnOpen and then closes with the socket error.
  ASSERT_TRUE(recorder->WaitLine(0, "hello"));
  ASSERT_TRUE(other->WaitLine(0, "hello"));
  CloseEvent e;
  ASSERT_TRUE(other->WaitClosed(0, &e));
  EXPECT_EQ(e.event, kLineError);
  EXPECT_EQ(e.reason, net::kWsaEconnrefused);
  EXPECT_TRUE(log.WaitFor(Format("Could not connect to 127.0.0.1:%d: [10061] Connection refused", refused)));
  EXPECT_EQ(other->Opens().size(), 2u);
}

class DirectLinkTest : public FrameTest {
 protected:
  void SetUp() override {
    FrameTest::SetUp();
    // Neither server listens: a direct link needs no port.
    EchoOptions quiet;
    quiet.defaultPort = 0;
    a = Start(quiet, "Echo");
    b = StartOther(other, quiet, "Peer");
    ASSERT_TRUE(other->WaitStarted());
    b->RunOnThread([this] { b->OpenDirect(a, 0); });
    // Both ends greet: "hello" from the requesting end (B), "welcome" from A.
    ASSERT_TRUE(recorder->WaitLine(0, "hello"));
    ASSERT_TRUE(other->WaitLine(0, "welcome"));
    ASSERT_TRUE(other->WaitLine(0, "echo hello"));
    aId = recorder->Opens().at(0);
    bId = other->Opens().at(0);
  }

  std::shared_ptr<Recorder> other = std::make_shared<Recorder>();
  EchoServer* a = nullptr;
  EchoServer* b = nullptr;
  int aId = 0;
  int bId = 0;
};

TEST_F(DirectLinkTest, LinesPassBothWaysInOrder) {
  EXPECT_EQ(other->LinesOf(bId), (std::vector<std::string>{"welcome", "echo hello"}));
  EXPECT_EQ(recorder->LinesOf(aId), (std::vector<std::string>{"hello"}));
  // A burst of lines keeps its order across the link.
  a->RunOnThread([this] {
    for (int i = 0; i < 50; ++i) {
      auto* line = new Message(Format("line %d", i));
      a->SendTo(aId, line);
      line->Release();
    }
  });
  ASSERT_TRUE(other->WaitLine(bId, "line 49"));
  auto lines = other->LinesOf(bId);
  ASSERT_EQ(lines.size(), 52u);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(lines[2 + i], Format("line %d", i));
}

TEST_F(DirectLinkTest, ClosingOneEndClosesTheOtherWith9999) {
  ASSERT_TRUE(b->Disconnect(bId));
  CloseEvent first;
  CloseEvent second;
  ASSERT_TRUE(other->WaitClosed(bId, &first));
  ASSERT_TRUE(recorder->WaitClosed(aId, &second));
  EXPECT_EQ(first.event, kLineClosed);
  EXPECT_EQ(first.reason, 0);
  EXPECT_EQ(second.event, kLineClosed);
  EXPECT_EQ(second.reason, kClosePeerClosed);
  EXPECT_EQ(first.remoteName, "DIRECT");
  EXPECT_EQ(second.remoteName, "DIRECT");
  // Both ends are deleted by their owners.
  EXPECT_TRUE(Eventually([&] { return a->GetConnectionCount() == 0 && b->GetConnectionCount() == 0; }));
}

TEST_F(DirectLinkTest, ClosingTheAcceptingEndFirst) {
  ASSERT_TRUE(a->Disconnect(aId));
  CloseEvent e;
  ASSERT_TRUE(other->WaitClosed(bId, &e));
  EXPECT_EQ(e.event, kLineClosed);
  EXPECT_EQ(e.reason, kClosePeerClosed);
  EXPECT_TRUE(recorder->WaitClosed(aId));
}

TEST_F(DirectLinkTest, StoppingBothServersWithTheLinkOpen) {
  EXPECT_TRUE(Stop());
  EXPECT_TRUE(recorder->WaitClosed(aId));
  EXPECT_TRUE(other->WaitClosed(bId));
}

}  // namespace
}  // namespace frame_test
