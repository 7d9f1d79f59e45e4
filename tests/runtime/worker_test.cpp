// The worker pool: a busy worker does not hold up other connections, one
// connection never runs on two workers at once, idle workers end, and new
// work after that still finds a worker.
#include <future>

#include "frame_fixture.h"

namespace frame_test {
namespace {

class WorkerTest : public FrameTest {};

TEST_F(WorkerTest, BlockedConnectionDoesNotHoldUpOthers) {
  int port = FreePort();
  SetPorts(std::to_string(port));
  EchoServer* server = Start();
  LineClient blocked(port);
  LineClient other(port);
  ASSERT_NE(ReadGreeting(blocked), 0);
  int otherId = ReadGreeting(other);
  ASSERT_NE(otherId, 0);
  ASSERT_TRUE(blocked.SendLine("BLOCK"));
  ASSERT_TRUE(recorder->WaitBlocked(1));
  // Lines for the blocked connection wait for its worker; the other one is
  // served by another.
  ASSERT_TRUE(blocked.SendLine("queued behind"));
  ASSERT_TRUE(other.SendLine("free"));
  std::string line;
  if (!other.ReadLine(line)) {
    recorder->OpenGate();
    FAIL() << "a blocked worker held up another connection";
  }
  EXPECT_EQ(line, "free");
  ServerStats stats;
  server->GetStats(&stats);
  EXPECT_GE(stats.peakWorkers, 2);
  recorder->OpenGate();
  ASSERT_TRUE(blocked.ReadLine(line));
  EXPECT_EQ(line, "UNBLOCKED");
  ASSERT_TRUE(blocked.ReadLine(line));
  EXPECT_EQ(line, "queued behind");
  EXPECT_EQ(recorder->reentered.load(), 0);
}

// A job signalled while its worker is inside Process may be handed to a
// second worker; that one must leave it to the first at once instead of
// spinning (and so holding up every job posted to it behind).
TEST_F(WorkerTest, SecondRunWhileAnotherWorkerIsInsideReturnsAtOnce) {
  int port = FreePort();
  SetPorts(std::to_string(port));
  EchoServer* server = Start();
  LineClient blocked(port);
  int id = ReadGreeting(blocked);
  ASSERT_NE(id, 0);
  ASSERT_TRUE(blocked.SendLine("BLOCK"));
  ASSERT_TRUE(recorder->WaitBlocked(1));
  Connection* connection = server->connections.Lookup(id);
  ASSERT_NE(connection, nullptr);
  connection->Wake(0);
  auto second = std::async(std::launch::async, [&] { server->RunConnection(id); });
  bool returned = second.wait_for(std::chrono::milliseconds(kWaitMs)) == std::future_status::ready;
  recorder->OpenGate();
  second.wait();
  EXPECT_TRUE(returned);
  std::string line;
  ASSERT_TRUE(blocked.ReadLine(line));
  EXPECT_EQ(line, "UNBLOCKED");
  ASSERT_TRUE(blocked.SendLine("after"));
  ASSERT_TRUE(blocked.ReadLine(line));
  EXPECT_EQ(line, "after");
}

// The pool runs no more workers than its limit, but a worker in a pause
// does not count: connections in pauses never hold up the others.
TEST_F(WorkerTest, PausesBeyondThePoolLimitDoNotHoldUpOtherConnections) {
  int port = FreePort();
  SetPorts(std::to_string(port));
  EchoServer* server = Start();
  server->workers.SetLimit(2);
  constexpr int kPausing = 5;
  std::vector<std::unique_ptr<LineClient>> pausing;
  for (int i = 0; i < kPausing; ++i) {
    pausing.push_back(std::make_unique<LineClient>(port));
    ASSERT_NE(ReadGreeting(*pausing.back()), 0) << i;
  }
  LineClient other(port);
  ASSERT_NE(ReadGreeting(other), 0);
  // Three real seconds: longer than the waits below on a quiet machine.
  for (auto& client : pausing) ASSERT_TRUE(client->SendLine("PAUSE 300000"));
  ASSERT_TRUE(Eventually([&] { return server->workers.GetAlive() >= kPausing + 1; }));
  ASSERT_TRUE(other.SendLine("free"));
  std::string line;
  ASSERT_TRUE(other.ReadLine(line));
  EXPECT_EQ(line, "free");
}

TEST_F(WorkerTest, IdleWorkersEndAndNewWorkStillRuns) {
  int port = FreePort();
  SetPorts(std::to_string(port));
  EchoServer* server = Start();
  {
    LineClient client(port);
    ASSERT_NE(ReadGreeting(client), 0);
  }
  ASSERT_TRUE(recorder->WaitCloseCount(1));
  // Sixty idle seconds (0.6 s at the test's time scale) end every worker.
  EXPECT_TRUE(Eventually([&] { return server->workers.GetAlive() == 0; }));
  EXPECT_GE(server->workers.GetTotal(), 1);
  for (int round = 0; round < 3; ++round) {
    LineClient client(port);
    ASSERT_NE(ReadGreeting(client), 0) << round;
    ASSERT_TRUE(client.SendLine("again"));
    std::string line;
    ASSERT_TRUE(client.ReadLine(line));
    EXPECT_EQ(line, "again");
    client.Close();
    ASSERT_TRUE(recorder->WaitCloseCount(static_cast<std::size_t>(2 + round)));
    // Workers retire while new connections keep coming: a hand-over must
    // never go to a worker that is ending.
    EXPECT_TRUE(Eventually([&] { return server->workers.GetAlive() == 0; }));
  }
}

TEST_F(WorkerTest, ConcurrentSignalsFromManyThreadsRunOneWorkerAtATime) {
  int port = FreePort();
  SetPorts(std::to_string(port));
  EchoServer* server = Start();
  LineClient target(port);
  int targetId = ReadGreeting(target);
  ASSERT_NE(targetId, 0);
  // Four threads queue lines to the same connection while its own client
  // keeps it busy with input.
  std::vector<std::thread> senders;
  for (int t = 0; t < 4; ++t)
    senders.emplace_back([server, targetId, t] {
      for (int i = 0; i < 200; ++i) {
        server->RunOnThread([server, targetId, t, i] {
          auto* message = new Message(Format("from %d #%d", t, i));
          server->SendTo(targetId, message);
          message->Release();
        });
      }
    });
  bool allSent = true;
  for (int i = 0; i < 200 && allSent; ++i) allSent = target.SendLine(Format("in %d", i));
  for (auto& s : senders) s.join();
  ASSERT_TRUE(allSent);
  int got = 0;
  std::string line;
  while (got < 1000 && target.ReadLine(line)) ++got;
  EXPECT_EQ(got, 1000);
  EXPECT_EQ(recorder->reentered.load(), 0);
}

}  // namespace
}  // namespace frame_test
