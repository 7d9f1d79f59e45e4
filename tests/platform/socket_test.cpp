/*
 * Runs the socket wrappers and EpollSet against real loopback sockets and an eventfd, checking
 * return values, the Windows Sockets numbers left behind on failure, and reported readiness. A
 * failing call is checked in two steps, its result and then net::LastError(), which later
 * successes leave alone, so the number must be read right after the failure. The connection tests
 * share one path: a LoopbackListener picks a port, a client connects, Accept yields the server
 * end, and the test works on that pair. CreateTcpSocket returns non-blocking sockets, so tests
 * that want Connect or Accept to wait call SetBlocking first.
 */
#include "platform/socket.h"

#include <gtest/gtest.h>
#include <netdb.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>

namespace {

// Addresses are plain numbers with the first octet in the highest byte, so 127 is 0x7F at the top.
constexpr std::uint32_t kLoopback = 0x7F000001;  // 127.0.0.1
// An upper limit for epoll waits; a wait ends as soon as its event arrives, so a passing test does
// not spend it.
constexpr int kWaitMs = 20000;

// A listening socket on an ephemeral loopback port, closed at the end.
struct LoopbackListener {
  int fd = -1;
  std::uint16_t port = 0;

  // Failures here are EXPECTs because gtest's ASSERT macros return, which a constructor cannot do;
  // the test goes on with the failure recorded.
  LoopbackListener() {
    fd = net::CreateTcpSocket();
    EXPECT_GE(fd, 0);
    EXPECT_TRUE(net::SetReuseAddress(fd));
    // Port 0 lets the kernel choose a free port, which LocalAddress then reads back for the
    // clients.
    EXPECT_TRUE(net::Bind(fd, kLoopback, 0));
    EXPECT_TRUE(net::Listen(fd, 16));
    net::Endpoint local;
    EXPECT_TRUE(net::LocalAddress(fd, &local));
    port = local.port;
  }
  ~LoopbackListener() { net::Close(fd); }
};

TEST(SocketErrnoMapping, TranslatesToWindowsSocketsNumbers) {
  struct Row {
    int err;
    int wsa;
  };
  // EAGAIN and EWOULDBLOCK are one number on Linux. EPIPE has no Windows Sockets counterpart and
  // shares 10054 with ECONNRESET, which the closed-peer test below relies on.
  const Row rows[] = {
      {0, 0},
      {EINTR, 10004},
      {EBADF, 10009},
      {EACCES, 10013},
      {EFAULT, 10014},
      {EINVAL, 10022},
      {EMFILE, 10024},
      {EAGAIN, 10035},
      {EWOULDBLOCK, 10035},
      {EINPROGRESS, 10036},
      {EALREADY, 10037},
      {ENOTSOCK, 10038},
      {EDESTADDRREQ, 10039},
      {EMSGSIZE, 10040},
      {EPROTOTYPE, 10041},
      {ENOPROTOOPT, 10042},
      {EPROTONOSUPPORT, 10043},
      {ESOCKTNOSUPPORT, 10044},
      {EOPNOTSUPP, 10045},
      {EPFNOSUPPORT, 10046},
      {EAFNOSUPPORT, 10047},
      {EADDRINUSE, 10048},
      {EADDRNOTAVAIL, 10049},
      {ENETDOWN, 10050},
      {ENETUNREACH, 10051},
      {ENETRESET, 10052},
      {ECONNABORTED, 10053},
      {ECONNRESET, 10054},
      {EPIPE, 10054},
      {ENOBUFS, 10055},
      {EISCONN, 10056},
      {ENOTCONN, 10057},
      {ESHUTDOWN, 10058},
      {ETOOMANYREFS, 10059},
      {ETIMEDOUT, 10060},
      {ECONNREFUSED, 10061},
      {ELOOP, 10062},
      {ENAMETOOLONG, 10063},
      {EHOSTDOWN, 10064},
      {EHOSTUNREACH, 10065},
      {ENOTEMPTY, 10066},
      {EUSERS, 10068},
      {EDQUOT, 10069},
      {ESTALE, 10070},
      {EREMOTE, 10071},
  };
  for (const Row& row : rows) EXPECT_EQ(net::ErrnoToWsa(row.err), row.wsa) << std::strerror(row.err);
  // An errno without a socket meaning must not borrow another error's text.
  EXPECT_EQ(net::ErrnoToWsa(ENOENT), 10000 + ENOENT);
}

TEST(SocketErrnoMapping, TranslatesLookupErrors) {
  EXPECT_EQ(net::LookupErrorToWsa(0, 0), 0);
  EXPECT_EQ(net::LookupErrorToWsa(EAI_NONAME, 0), 11001);
  EXPECT_EQ(net::LookupErrorToWsa(EAI_AGAIN, 0), 11002);
  EXPECT_EQ(net::LookupErrorToWsa(EAI_FAIL, 0), 11003);
#ifdef EAI_NODATA
  EXPECT_EQ(net::LookupErrorToWsa(EAI_NODATA, 0), 11004);
#endif
  // EAI_SYSTEM says that the real reason is in errno, so the second argument goes through the
  // errno mapping.
  EXPECT_EQ(net::LookupErrorToWsa(EAI_SYSTEM, ECONNREFUSED), 10061);
}

TEST(SocketLastError, IsPerThreadAndSurvivesLaterSuccess) {
  net::SetLastError(10061);
  int fd = net::CreateTcpSocket();
  ASSERT_GE(fd, 0);
  net::Close(fd);
  EXPECT_EQ(net::LastError(), 10061);
  // Starts at -1 so that the 0 expected below proves that the thread wrote its own value.
  int other = -1;
  std::thread([&] { other = net::LastError(); }).join();
  EXPECT_EQ(other, 0);
}

TEST(SocketCalls, RefusedConnectReports10061) {
  // A bound socket that does not listen holds the port, so nobody else can
  // start listening on it while the test connects.
  int holder = net::CreateTcpSocket();
  ASSERT_TRUE(net::Bind(holder, kLoopback, 0));
  net::Endpoint local;
  ASSERT_TRUE(net::LocalAddress(holder, &local));

  int fd = net::CreateTcpSocket();
  // A blocking connect waits for the refusal; a non-blocking one could return earlier with
  // would-block.
  ASSERT_TRUE(net::SetBlocking(fd, true));
  EXPECT_FALSE(net::Connect(fd, kLoopback, local.port));
  EXPECT_EQ(net::LastError(), net::kWsaEconnrefused);
  net::Close(fd);
  net::Close(holder);
}

TEST(SocketCalls, PortInUseReports10048) {
  LoopbackListener listener;
  int fd = net::CreateTcpSocket();
  // On Linux this option does not allow a bind to a port where another socket is listening, so the
  // Bind below must still fail.
  ASSERT_TRUE(net::SetReuseAddress(fd));
  EXPECT_FALSE(net::Bind(fd, kLoopback, listener.port));
  EXPECT_EQ(net::LastError(), net::kWsaEaddrinuse);
  net::Close(fd);
}

TEST(SocketCalls, NonBlockingCallsReportWouldBlock) {
  LoopbackListener listener;
  EXPECT_EQ(net::Accept(listener.fd, nullptr), -1);
  EXPECT_EQ(net::LastError(), net::kWsaEwouldblock);

  int client = net::CreateTcpSocket();
  ASSERT_FALSE(net::IsBlocking(client));
  // Connecting on loopback may finish at once or still be under way, and both are accepted. The
  // kernel's EINPROGRESS would map to 10036 in the table, but Connect is expected to report 10035.
  bool connected = net::Connect(client, kLoopback, listener.port);
  if (!connected) {
    EXPECT_EQ(net::LastError(), net::kWsaEwouldblock);
  }

  net::EpollSet set;
  // A listener becomes readable when a connection is ready to be accepted, so the non-blocking
  // Accept after the wait finds one.
  ASSERT_TRUE(set.Add(listener.fd, net::EpollSet::kReadable, 1));
  net::EpollSet::Event event;
  ASSERT_EQ(set.Wait(&event, 1, kWaitMs), 1);
  net::Endpoint peer;
  int server = net::Accept(listener.fd, &peer);
  ASSERT_GE(server, 0);
  EXPECT_EQ(peer.address, kLoopback);
  // Linux does not pass the listener's non-blocking mode on to accepted sockets, so this has to
  // come from Accept itself.
  EXPECT_FALSE(net::IsBlocking(server));

  char byte;
  EXPECT_EQ(net::Receive(server, &byte, 1), -1);
  EXPECT_EQ(net::LastError(), net::kWsaEwouldblock);
  net::Close(client);
  net::Close(server);
}

TEST(SocketCalls, SendToClosedPeerFailsWithoutSignal) {
  LoopbackListener listener;
  int client = net::CreateTcpSocket();
  ASSERT_TRUE(net::SetBlocking(client, true));
  // Connecting before accepting works on one thread because the kernel completes the handshake in
  // the listener's backlog.
  ASSERT_TRUE(net::Connect(client, kLoopback, listener.port));
  ASSERT_TRUE(net::SetBlocking(listener.fd, true));
  int server = net::Accept(listener.fd, nullptr);
  ASSERT_GE(server, 0);
  net::Close(server);
  // The first send may still be accepted locally; the reset then makes a
  // later one fail. Without MSG_NOSIGNAL the process would die here.
  long result = 0;
  // At most 4000 rounds of 5 ms, about 20 seconds; the pause gives the peer's reset time to come
  // back.
  for (int i = 0; i < 4000 && result >= 0; ++i) {
    result = net::Send(client, "x", 1);
    if (result >= 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(result, -1);
  // The kernel may report EPIPE or ECONNRESET here, and both map to this number.
  EXPECT_EQ(net::LastError(), net::kWsaEconnreset);
  net::Close(client);
}

TEST(SocketCalls, DottedAddressesRoundTrip) {
  std::uint32_t address = 0;
  EXPECT_TRUE(net::ParseDottedAddress("10.1.2.3", &address));
  EXPECT_EQ(address, 0x0A010203u);
  EXPECT_EQ(net::DottedAddress(address), "10.1.2.3");
  // Host names are not looked up, and all four parts are required: "1.2.3" fails, although the
  // classic inet_aton would take it as 1.2.0.3.
  EXPECT_FALSE(net::ParseDottedAddress("localhost", &address));
  EXPECT_FALSE(net::ParseDottedAddress("1.2.3", &address));
}

TEST(EpollSetTest, ReportsReadableWritableAndHangup) {
  LoopbackListener listener;
  int client = net::CreateTcpSocket();
  ASSERT_TRUE(net::SetBlocking(client, true));
  ASSERT_TRUE(net::Connect(client, kLoopback, listener.port));
  ASSERT_TRUE(net::SetBlocking(listener.fd, true));
  int server = net::Accept(listener.fd, nullptr);
  ASSERT_GE(server, 0);

  net::EpollSet set;
  ASSERT_TRUE(set.IsOpen());
  ASSERT_TRUE(set.Add(server, net::EpollSet::kReadable, 42));
  net::EpollSet::Event events[4];
  EXPECT_EQ(set.Wait(events, 4, 0), 0);

  ASSERT_EQ(net::Send(client, "hello", 5), 5);
  ASSERT_EQ(set.Wait(events, 4, kWaitMs), 1);
  EXPECT_EQ(events[0].token, 42u);
  EXPECT_TRUE(events[0].readable);
  // The socket could take output, but the interest was kReadable alone, so writability is not
  // reported.
  EXPECT_FALSE(events[0].writable);

  // Changing the interest reports the readiness that is already there.
  ASSERT_TRUE(set.Modify(server, net::EpollSet::kReadable | net::EpollSet::kWritable, 43));
  ASSERT_EQ(set.Wait(events, 4, kWaitMs), 1);
  EXPECT_EQ(events[0].token, 43u);
  EXPECT_TRUE(events[0].readable);
  EXPECT_TRUE(events[0].writable);

  // With no interest left, readiness to read or write cannot end the waits below; a hang-up still
  // can.
  ASSERT_TRUE(set.Modify(server, net::EpollSet::kNone, 44));
  char buffer[16];
  ASSERT_EQ(net::Receive(server, buffer, sizeof buffer), 5);
  // Ends the server's sending half; the client's close ends the other half, and epoll reports a
  // hang-up once both are closed.
  ASSERT_TRUE(net::Shutdown(server, net::kShutdownSend));
  net::Close(client);
  // Both directions closed: the hang-up comes whatever the interest.
  bool hangup = false;
  // The client's close may take a moment to arrive, so empty waits are retried, up to 100 times
  // 200 ms.
  for (int i = 0; i < 100 && !hangup; ++i) {
    int n = set.Wait(events, 4, 200);
    hangup = n == 1 && events[0].hangup;
  }
  EXPECT_TRUE(hangup);

  EXPECT_TRUE(set.Remove(server));
  // The descriptor is still open but no longer in the set, so a second removal reports failure.
  EXPECT_FALSE(set.Remove(server));
  net::Close(server);
}

TEST(EpollSetTest, EdgeTriggeredReportsOncePerArrival) {
  LoopbackListener listener;
  int client = net::CreateTcpSocket();
  ASSERT_TRUE(net::SetBlocking(client, true));
  ASSERT_TRUE(net::Connect(client, kLoopback, listener.port));
  ASSERT_TRUE(net::SetBlocking(listener.fd, true));
  int server = net::Accept(listener.fd, nullptr);

  net::EpollSet set;
  ASSERT_TRUE(set.Add(server, net::EpollSet::kReadable | net::EpollSet::kEdgeTriggered, 7));
  ASSERT_EQ(net::Send(client, "a", 1), 1);
  net::EpollSet::Event event;
  ASSERT_EQ(set.Wait(&event, 1, kWaitMs), 1);
  // Unread data does not report again until more arrives.
  EXPECT_EQ(set.Wait(&event, 1, 0), 0);
  ASSERT_EQ(net::Send(client, "b", 1), 1);
  // The new arrival triggers a report even though "a" is still unread.
  EXPECT_EQ(set.Wait(&event, 1, kWaitMs), 1);
  net::Close(client);
  net::Close(server);
}

TEST(EpollSetTest, SetDescriptorIsPollableAndPlainFdsWork) {
  net::EpollSet set;
  // The counter starts at 0, so the descriptor is not readable until the poster writes to it.
  int efd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  ASSERT_GE(efd, 0);
  ASSERT_TRUE(set.Add(efd, net::EpollSet::kReadable, 9));
  net::EpollSet outer;
  // An epoll descriptor is itself readable while it has events to report, so one set can watch
  // another.
  ASSERT_TRUE(outer.Add(set.fd(), net::EpollSet::kReadable, 1));

  std::thread poster([efd] {
    std::uint64_t one = 1;
    // An eventfd takes writes of 8 bytes, which is why the value is a 64-bit integer.
    EXPECT_EQ(::write(efd, &one, sizeof one), static_cast<ssize_t>(sizeof one));
  });
  net::EpollSet::Event event;
  ASSERT_EQ(outer.Wait(&event, 1, kWaitMs), 1);
  EXPECT_EQ(event.token, 1u);
  // No waiting is needed: the outer set has just reported that this one holds an event.
  ASSERT_EQ(set.Wait(&event, 1, 0), 1);
  EXPECT_EQ(event.token, 9u);
  // The poster has to finish before the descriptor it writes to is closed.
  poster.join();
  ::close(efd);
}

}  // namespace
