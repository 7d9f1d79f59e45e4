// Server threads: which listeners the settings start, the connection limit
// read from the server key and the root, SendTo, and many clients at once.
#include <unistd.h>

#include <cstdlib>
#include <ctime>

#include "frame_fixture.h"

namespace frame_test {
namespace {

class ServerThreadTest : public FrameTest {};

// Consecutive free ports, for ranges. Taken below the range the system
// hands out for port 0, so that the other test processes' FreePort() calls
// do not pick them meanwhile.
int FreeRange(int count) {
  std::srand(static_cast<unsigned>(getpid()) ^ static_cast<unsigned>(std::time(nullptr)));
  for (int attempt = 0; attempt < 200; ++attempt) {
    int base = 20000 + std::rand() % 12000;
    bool ok = true;
    for (int i = 0; ok && i < count; ++i) ok = PortFree(base + i);
    if (ok) return base;
  }
  return 0;
}

bool Greets(int port) {
  LineClient client(port, 2000);
  std::string line;
  return client.Connected() && client.ReadLine(line) && line.rfind("HELLO ", 0) == 0;
}

TEST_F(ServerThreadTest, PortsStartOneListenerPerPortInOrder) {
  // Another process may still take a chosen port before the server binds
  // it; such a round is repeated with other ports.
  for (int round = 0; round < 5; ++round) {
    int base = FreeRange(3);
    ASSERT_NE(base, 0);
    // Tokens that are not ports are skipped rather than listened on.
    SetPorts(Format("%d-%d;abc 0,%d", base, base + 1, base + 2));
    recorder = std::make_shared<Recorder>();
    EchoServer* server = Start();
    bool taken = false;
    for (int p = base; p <= base + 2; ++p) taken = taken || log.Has(Format("*:%d could not be opened", p));
    if (taken) {
      ASSERT_TRUE(Stop());
      continue;
    }
    EXPECT_EQ(server->GetPort(), base);
    EXPECT_EQ(server->listenerManager.GetAlive(), 3);
    EXPECT_TRUE(Greets(base));
    EXPECT_TRUE(Greets(base + 1));
    EXPECT_TRUE(Greets(base + 2));
    return;
  }
  FAIL() << "no free ports for the range";
}

TEST_F(ServerThreadTest, WhenTheServerListensAtAll) {
  struct Case {
    const char* name;
    int defaultPort;
    const char* ports;  // null: not set
    int port;           // -2: not set
    int expectedListeners;
  };
  int free = FreePort();
  const std::vector<Case> cases = {
      {"default port 0 ignores Ports", 0, "x", -2, 0},
      {"default port 0 ignores Port", 0, nullptr, free, 0},
      {"Port 0 and no Ports", free, nullptr, 0, 0},
      {"Port -1 means the default port", free, nullptr, -1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    recorder = std::make_shared<Recorder>();
    registry.DeleteKey(ServerKey());
    if (c.ports != nullptr) SetPorts(c.ports == std::string("x") ? std::to_string(free) : c.ports);
    if (c.port != -2) registry.SetDword(ServerKey(), "Port", static_cast<DWORD>(c.port));
    EchoOptions options;
    options.defaultPort = c.defaultPort;
    EchoServer* server = Start(options);
    EXPECT_EQ(server->listenerManager.GetAlive(), c.expectedListeners);
    EXPECT_EQ(server->GetPort(), c.expectedListeners != 0 ? free : 0);
    if (c.expectedListeners == 0) {
      EXPECT_EQ(server->GetAddress(), nullptr);
    }
    ASSERT_TRUE(Stop());
  }
}

TEST_F(ServerThreadTest, LimitFromServerKeyAndRootTheRootWinning) {
  struct Case {
    int root;    // -1: not set
    int server;  // -1: not set
    int limit;
  };
  const std::vector<Case> cases = {{5, 10, 5}, {0, 10, 0}, {-1, 3, 3}, {-1, -1, 0}, {-3, 7, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(Format("root %d server %d", c.root, c.server));
    recorder = std::make_shared<Recorder>();
    registry.DeleteValue(TempRegistry::ConfigPath(), "Limit");
    registry.DeleteValue(ServerKey(), "Limit");
    if (c.root != -1) registry.SetDword(TempRegistry::ConfigPath(), "Limit", static_cast<DWORD>(c.root));
    if (c.server != -1) registry.SetDword(ServerKey(), "Limit", static_cast<DWORD>(c.server));
    EchoServer* server = Start();
    EXPECT_EQ(server->GetConnectionLimit(), c.limit);
    ASSERT_TRUE(Stop());
  }
}

TEST_F(ServerThreadTest, ConnectionBeyondTheLimitIsRefused) {
  int port = FreePort();
  SetPorts(std::to_string(port));
  registry.SetDword(ServerKey(), "Limit", 2);
  EchoServer* server = Start();
  LineClient first(port);
  LineClient second(port);
  ASSERT_NE(ReadGreeting(first), 0);
  ASSERT_NE(ReadGreeting(second), 0);
  // A connection is counted just after its greeting has gone out.
  ASSERT_TRUE(Eventually([&] { return server->GetCurrentConnections() == 2; }));
  LineClient third(port);
  ASSERT_NE(ReadGreeting(third), 0);
  std::string line;
  ASSERT_TRUE(third.ReadLine(line));
  EXPECT_EQ(line, "Connection limit exceeded");
  EXPECT_TRUE(third.WaitClosed());
  EXPECT_TRUE(recorder->WaitCloseCount(1));
  EXPECT_TRUE(Eventually([&] { return server->GetCurrentConnections() == 2; }));
  // The two within the limit still work.
  ASSERT_TRUE(first.SendLine("ok"));
  ASSERT_TRUE(first.ReadLine(line));
  EXPECT_EQ(line, "ok");
}

TEST_F(ServerThreadTest, SendToQueuesOncePerConnectionAndRefusesGoneIds) {
  int port = FreePort();
  SetPorts(std::to_string(port));
  EchoServer* server = Start();
  LineClient client(port);
  ASSERT_NE(ReadGreeting(client), 0);
  ASSERT_TRUE(client.SendLine("TWICE"));
  std::string line;
  ASSERT_TRUE(client.ReadLine(line));
  EXPECT_EQ(line, "TWICE-LINE");
  ASSERT_TRUE(client.ReadLine(line));
  EXPECT_EQ(line, "DONE");
  EXPECT_EQ(server->twiceFirst.load(), 1);
  EXPECT_EQ(server->twiceSecond.load(), 1);

  auto* message = new Message(std::string("nobody"));
  EXPECT_FALSE(server->SendTo(424242, message));
  EXPECT_EQ(message->GetRefCount(), 1);
  message->Release();
}

TEST_F(ServerThreadTest, ManyClientsAtOnceEachGetTheirOwnLinesInOrder) {
  int port = FreePort();
  SetPorts(std::to_string(port));
  EchoServer* server = Start();
  constexpr int kClients = 60;
  constexpr int kLines = 25;
  std::vector<std::unique_ptr<LineClient>> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.push_back(std::make_unique<LineClient>(port));
    ASSERT_NE(ReadGreeting(*clients.back()), 0) << i;
  }
  for (int n = 0; n < kLines; ++n)
    for (int i = 0; i < kClients; ++i) ASSERT_TRUE(clients[i]->SendLine(Format("c%d n%d", i, n)));
  for (int i = 0; i < kClients; ++i)
    for (int n = 0; n < kLines; ++n) {
      std::string line;
      ASSERT_TRUE(clients[i]->ReadLine(line)) << i << " " << n;
      ASSERT_EQ(line, Format("c%d n%d", i, n));
    }
  EXPECT_EQ(recorder->reentered.load(), 0);
  clients.clear();
  ASSERT_TRUE(recorder->WaitCloseCount(kClients));
  // Every message made for them is gone again.
  EXPECT_TRUE(Eventually([&] { return server->GetConnectionCount() == 0 && server->messagesAlive.Get() == 0; }));
}

}  // namespace
}  // namespace frame_test
