// Connections over real loopback sockets: line assembly, the receive
// buffer's limit, chunk mode, closing with and without queued output, and
// the send time-out of a peer that never reads.
#include "frame_fixture.h"

namespace frame_test {
namespace {

class ConnectionTest : public FrameTest {
 protected:
  int StartOnFreePort(const EchoOptions& options = {}) {
    int port = FreePort();
    SetPorts(std::to_string(port));
    Start(options);
    return port;
  }
};

// Each case is a sequence of reads the server sees one after the other: the
// client sends the next only once the lines of the previous one came back
// (a small send on loopback arrives whole, in one read).
struct ReadStep {
  std::string data;
  std::vector<std::string> lines;  // handed to the protocol after this read
};
struct AssemblyCase {
  const char* name;
  std::vector<ReadStep> reads;
};

TEST_F(ConnectionTest, LineAssemblyTable) {
  int port = StartOnFreePort();
  const std::vector<AssemblyCase> cases = {
      {"CR LF and LF in one read", {{"A\r\nB\n", {"A", "B"}}}},
      {"CR ends a read, LF starts the next", {{"A\r", {"A"}}, {"\nB\n", {"", "B"}}}},
      {"LF CR in one read", {{"A\n\rB\r", {"A", "", "B"}}}},
      {"half line across reads", {{"X\nhal", {"X"}}, {"f line\n", {"half line"}}}},
      {"NUL does not hide a later line end", {{std::string("x\0y\nZ\n", 6), {"x", "Z"}}}},
  };
  for (const AssemblyCase& c : cases) {
    SCOPED_TRACE(c.name);
    LineClient client(port);
    int id = ReadGreeting(client);
    ASSERT_NE(id, 0);
    std::vector<std::string> all;
    for (const ReadStep& step : c.reads) {
      ASSERT_TRUE(client.SendRaw(step.data));
      for (const std::string& expected : step.lines) {
        std::string line;
        ASSERT_TRUE(client.ReadLine(line));
        EXPECT_EQ(line, expected);
        all.push_back(expected);
      }
    }
    EXPECT_EQ(recorder->LinesOf(id), all);
  }
}

TEST_F(ConnectionTest, FullBufferWithoutLineEndClosesWith8888) {
  int port = StartOnFreePort();
  struct Case {
    std::string data;
    bool closes;
  };
  const std::vector<Case> cases = {
      {std::string(4094, 'a') + "\n", false},
      {std::string(4095, 'b'), true},
      {std::string(5000, 'c'), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.data.size());
    LineClient client(port);
    int id = ReadGreeting(client);
    ASSERT_NE(id, 0);
    ASSERT_TRUE(client.SendRaw(c.data));
    if (!c.closes) {
      std::string line;
      ASSERT_TRUE(client.ReadLine(line));
      EXPECT_EQ(line, std::string(4094, 'a'));
      continue;
    }
    CloseEvent e;
    ASSERT_TRUE(recorder->WaitClosed(id, &e));
    EXPECT_EQ(e.event, kLineError);
    EXPECT_EQ(e.reason, kCloseBufferFull);
    EXPECT_TRUE(client.WaitClosed());
    EXPECT_TRUE(log.Has("Data exceeded internal buffer length"));
  }
}

TEST_F(ConnectionTest, ChunkModeDeliversWithoutLineEnd) {
  int port = StartOnFreePort();
  LineClient client(port);
  int id = ReadGreeting(client);
  ASSERT_NE(id, 0);
  ASSERT_TRUE(client.SendLine("CHUNK 5"));
  std::string line;
  ASSERT_TRUE(client.ReadLine(line));
  ASSERT_EQ(line, "READY");
  ASSERT_TRUE(client.SendRaw("abcde"));
  ASSERT_TRUE(client.ReadLine(line));
  EXPECT_EQ(line, "abcde");
}

TEST_F(ConnectionTest, CloseRequestDrainsQueuedOutputThenEndsNormally) {
  int port = StartOnFreePort();
  LineClient client(port);
  int id = ReadGreeting(client);
  ASSERT_NE(id, 0);
  ASSERT_TRUE(client.SendLine("FLOOD 200 1000"));
  ASSERT_TRUE(client.SendLine("QUIT"));
  std::string line;
  for (int i = 0; i < 200; ++i) {
    ASSERT_TRUE(client.ReadLine(line)) << i;
    ASSERT_EQ(line.size(), 1000u);
  }
  ASSERT_TRUE(client.ReadLine(line));
  EXPECT_EQ(line, "BYE");
  EXPECT_TRUE(client.WaitClosed());
  CloseEvent e;
  ASSERT_TRUE(recorder->WaitClosed(id, &e));
  EXPECT_EQ(e.event, kLineClosed);
  EXPECT_EQ(e.reason, 0);
  // A closed connection takes no more output, and releases what it is given.
  EXPECT_TRUE(e.queueRefused);
}

// A peer that goes on sending after the server decided to close: closing
// on its unread input would reset the connection and lose the output the
// peer had not read yet. It gets all of it and the end of stream, and the
// server lets go of a peer that never closes by the send time-out.
TEST_F(ConnectionTest, CloseRequestWhileThePeerStillSendsLosesNoOutput) {
  int port = StartOnFreePort();
  LineClient client(port);
  int id = ReadGreeting(client);
  ASSERT_NE(id, 0);
  ASSERT_TRUE(client.SendLine("FLOOD 2000 1000"));
  ASSERT_TRUE(client.SendLine("QUIT"));
  ASSERT_TRUE(recorder->WaitLine(id, "QUIT"));
  // Arrives after the close request, unread by the protocol.
  std::string more;
  for (int i = 0; i < 1000; ++i) more += "after the quit\r\n";
  client.SendRaw(more);
  std::string line;
  for (int i = 0; i < 2000; ++i) {
    ASSERT_TRUE(client.ReadLine(line)) << i;
    ASSERT_EQ(line.size(), 1000u);
  }
  ASSERT_TRUE(client.ReadLine(line));
  EXPECT_EQ(line, "BYE");
  EXPECT_TRUE(client.WaitClosed());
  // The client keeps its end open.
  CloseEvent e;
  ASSERT_TRUE(recorder->WaitClosed(id, &e));
  EXPECT_EQ(e.event, kLineClosed);
  EXPECT_EQ(e.reason, 0);
}

TEST_F(ConnectionTest, OpenRefusedEndsWithoutInput) {
  EchoOptions options;
  options.refuseOpen = true;
  int port = StartOnFreePort(options);
  LineClient client(port);
  ASSERT_TRUE(client.Connected());
  client.SendLine("ignored");
  EXPECT_TRUE(client.WaitClosed());
  CloseEvent e;
  ASSERT_TRUE(recorder->WaitClosed(0, &e));
  EXPECT_EQ(e.event, kLineClosed);
  EXPECT_TRUE(recorder->LinesOf(e.id).empty());
}

TEST_F(ConnectionTest, PeerThatNeverReadsTimesOutWith4321) {
  int port = StartOnFreePort();
  int fd = ConnectSmallWindow(port);
  ASSERT_GE(fd, 0);
  const std::string flood = "FLOOD 1000 16000\r\n";
  ASSERT_EQ(send(fd, flood.data(), flood.size(), MSG_NOSIGNAL), static_cast<ssize_t>(flood.size()));
  CloseEvent e;
  ASSERT_TRUE(recorder->WaitClosed(0, &e));
  EXPECT_EQ(e.event, kLineError);
  EXPECT_EQ(e.reason, kCloseSendTimeout);
  EXPECT_TRUE(log.Has("Timeout on send to"));
  close(fd);
}

TEST_F(ConnectionTest, PeerClosingEarlyOrResettingMidLine) {
  int port = StartOnFreePort();
  // Connects and closes before anything is said.
  int quick = ConnectLoopback(port, 5000);
  ASSERT_GE(quick, 0);
  close(quick);
  ASSERT_TRUE(recorder->WaitCloseCount(1));

  // Resets while a line is half sent: the half line is never handed over.
  LineClient client(port);
  int id = ReadGreeting(client);
  ASSERT_NE(id, 0);
  ASSERT_TRUE(client.SendRaw("partial"));
  linger hard{1, 0};
  setsockopt(client.fd(), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  client.Close();
  CloseEvent e;
  ASSERT_TRUE(recorder->WaitClosed(id, &e));
  // The reset reaches the connection as its error, or, when the worker reads
  // first, as the end of the stream; either way it closes.
  if (e.event == kLineError) {
    EXPECT_EQ(e.reason, net::kWsaEconnreset);
  } else {
    EXPECT_EQ(e.event, kLineClosed);
  }
  EXPECT_TRUE(recorder->LinesOf(id).empty());

  // The server goes on serving.
  LineClient after(port);
  ASSERT_NE(ReadGreeting(after), 0);
  ASSERT_TRUE(after.SendLine("still here"));
  std::string line;
  ASSERT_TRUE(after.ReadLine(line));
  EXPECT_EQ(line, "still here");
}

TEST_F(ConnectionTest, IdleTimeoutClosesWhenTheProtocolSaysSo) {
  EchoOptions options;
  options.idleSeconds = 30;
  options.keepIdle = false;
  int port = StartOnFreePort(options);
  LineClient client(port);
  int id = ReadGreeting(client);
  ASSERT_NE(id, 0);
  CloseEvent e;
  ASSERT_TRUE(recorder->WaitClosed(id, &e));
  EXPECT_EQ(e.event, kLineClosed);
  EXPECT_TRUE(client.WaitClosed());
}

}  // namespace
}  // namespace frame_test
