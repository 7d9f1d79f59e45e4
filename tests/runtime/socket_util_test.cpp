/*
 * Exercises the socket layer against real loopback connections: error texts, name lookups, and
 * notifications that reach a socket through its thread's window. Lookup tests put a table-driven
 * lookup in place for one scope, so the machine's resolver has no say in their results. Event
 * tests start a connection, a send or a close, then pump the calling thread's window until a
 * recorded notification or a changed state shows up. Handlers run inside that pump, on the test's
 * own thread, so they may touch the test's local variables without locks.
 */
#include "runtime/socket_util.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "runtime/name_lookup.h"

namespace {

constexpr std::uint32_t kLoopback = 0x7F000001;
// An upper bound for a slow machine, not a delay: a pump ends as soon as its condition holds.
constexpr int kWaitMs = 20000;

net::Endpoint AddressOf(std::uint32_t host) { return net::Endpoint{host, 0}; }

// Lookups answered from the test's own tables, so that a test decides what a
// reverse or forward lookup says.
class FakeLookup : public NameLookup {
 public:
  std::string hostName = "testhost";
  std::map<std::string, std::vector<std::uint32_t>> forward;
  std::map<std::string, std::string> official;
  std::map<std::uint32_t, std::string> reverse;

  std::string LocalHostName() override { return hostName; }
  // Follows the return convention of the real lookups: 0 for success, otherwise an error number,
  // here 11001 (host not found). A failure leaves both outputs untouched. officialName may be
  // null, and a name without an entry in official is its own official name.
  int Forward(const std::string& name, std::vector<std::uint32_t>* addresses, std::string* officialName) override {
    auto it = forward.find(name);
    if (it == forward.end()) return 11001;
    *addresses = it->second;
    if (officialName) *officialName = official.count(name) ? official[name] : name;
    return 0;
  }
  int Reverse(std::uint32_t address, std::string* name) override {
    auto it = reverse.find(address);
    if (it == reverse.end()) return 11001;
    *name = it->second;
    return 0;
  }
};

// Installs a lookup for the life of the scope and puts the previous one back. It does not own the
// lookup, so declare it after the fake: destruction in reverse order then restores the old lookup
// before the fake goes away.
class ScopedLookup {
 public:
  explicit ScopedLookup(NameLookup* lookup) : previous(SetNameLookup(lookup)) {}
  ~ScopedLookup() { SetNameLookup(previous); }

 private:
  NameLookup* previous;
};

TEST(SocketErrorText, HasEveryTableEntry) {
  const std::pair<int, const char*> table[] = {
      {0, "[0] No Error"},
      {10004, "[10004] Interrupted system call"},
      {10009, "[10009] Bad file number"},
      {10013, "[10013] Permission denied"},
      {10014, "[10014] Bad address"},
      {10022, "[10022] Invalid argument"},
      {10024, "[10024] Too many open files"},
      {10035, "[10035] Operation would block"},
      {10036, "[10036] Operation now in progress"},
      {10037, "[10037] Operation already in progress"},
      {10038, "[10038] Socket operation on non-socket"},
      {10039, "[10039] Destination address required"},
      {10040, "[10040] Message too long"},
      {10041, "[10041] Protocol wrong type for socket"},
      {10042, "[10042] Bad protocol option"},
      {10043, "[10043] Protocol not supported"},
      {10044, "[10044] Socket type not supported"},
      {10045, "[10045] Operation not supported on socket"},
      {10046, "[10046] Protocol family not supported"},
      {10047, "[10047] Address family not supported by protocol family"},
      {10048, "[10048] Address already in use"},
      {10049, "[10049] Can't assign requested address"},
      {10050, "[10050] Network is down"},
      {10051, "[10051] Network is unreachable"},
      {10052, "[10052] Net dropped connection or reset"},
      {10053, "[10053] Software caused connection abort"},
      {10054, "[10054] Connection reset by peer"},
      {10055, "[10055] No buffer space available"},
      {10056, "[10056] Socket is already connected"},
      {10057, "[10057] Socket is not connected"},
      {10058, "[10058] Can't send after socket shutdown"},
      {10059, "[10059] Too many references, can't splice"},
      {10060, "[10060] Connection timed out"},
      {10061, "[10061] Connection refused"},
      {10062, "[10062] Too many levels of symbolic links"},
      {10063, "[10063] File name too long"},
      {10064, "[10064] Host is down"},
      {10065, "[10065] No Route to Host"},
      {10066, "[10066] Directory not empty"},
      {10067, "[10067] Too many processes"},
      {10068, "[10068] Too many users"},
      {10069, "[10069] Disc Quota Exceeded"},
      {10070, "[10070] Stale NFS file handle"},
      {10071, "[10071] Too many levels of remote in path"},
      {10091, "[10091] Network SubSystem is unavailable"},
      {10092, "[10092] WINSOCK DLL Version out of range"},
      {10093, "[10093] Successful WSASTARTUP not yet performed"},
      {11001, "[11001] Host not found"},
      {11002, "[11002] Non-Authoritative Host not found"},
      {11003, "[11003] Non-Recoverable errors: FORMERR, REFUSED, NOTIMP"},
      {11004, "[11004] Valid name, no data record of requested type"},
  };
  // Catches a row dropped from this table, which the loop below could not notice.
  EXPECT_EQ(std::size(table), 51u);
  for (const auto& [number, text] : table) {
    net::SetLastError(number);
    EXPECT_STREQ(GetSocketErrorText(), text);
    EXPECT_EQ(GetSocketErrorText(number), text);
  }
}

TEST(SocketErrorText, UnknownNumbersAndThreadBuffers) {
  net::SetLastError(10101);
  EXPECT_STREQ(GetSocketErrorText(), "[10101] Unknown Error");
  // The last error is still 10101 here, so the 10002 in the text shows that this form uses its
  // argument and not the thread's last error.
  EXPECT_EQ(GetSocketErrorText(10000 + 2), "[10002] Unknown Error");

  net::SetLastError(10061);
  // The pointer is kept while another thread builds its own text. With one buffer shared by both
  // threads, the last check would read the 10048 text through it.
  const char* mine = GetSocketErrorText();
  std::string other;
  std::thread([&] {
    net::SetLastError(10048);
    other = GetSocketErrorText();
  }).join();
  EXPECT_EQ(other, "[10048] Address already in use");
  EXPECT_STREQ(mine, "[10061] Connection refused");
}

TEST(NameResolution, LooksUpLoopbackAndFailsOnUnknownNames) {
  std::uint32_t address = 0;
  EXPECT_TRUE(LookupHostAddress("127.0.0.1", &address));
  EXPECT_EQ(address, kLoopback);
  address = 0;
  EXPECT_TRUE(LookupHostAddress("localhost", &address));
  // Accepts any 127.x.x.x address, because a hosts file may map localhost to something other than
  // 127.0.0.1.
  EXPECT_EQ(address >> 24, 127u);

  // Cleared first, so that an error left by an earlier call cannot satisfy the range check below.
  // The range is wide because resolvers differ in how they report a failed lookup.
  net::SetLastError(0);
  EXPECT_FALSE(LookupHostAddress("no-such-host.invalid", &address));
  EXPECT_GE(net::LastError(), 11001);
  EXPECT_LE(net::LastError(), 11004);
}

// A reverse name counts only if its forward lookup lists the same address again; otherwise the
// dotted address is the result. An accepted name is still cut at a blank and to 71 characters.
TEST(NameResolution, ReverseNameIsBelievedOnlyWhenItLeadsBack) {
  FakeLookup fake;
  const std::uint32_t peer = 0x0A000001;       // 10.0.0.1
  const std::uint32_t liar = 0x0A000002;       // 10.0.0.2
  const std::uint32_t blank = 0x0A000003;      // 10.0.0.3
  const std::uint32_t unnamed = 0x0A000004;    // 10.0.0.4
  const std::uint32_t longName = 0x0A000005;   // 10.0.0.5
  const std::string seventyFive(75, 'a');
  fake.reverse[peer] = "peer.example";
  // The matching address comes second, so the check has to go through the whole list and not just
  // its first entry.
  fake.forward["peer.example"] = {0x0A0000FF, peer};
  fake.reverse[liar] = "bank.example";
  fake.forward["bank.example"] = {0x0A000063};
  // Only the full name has a forward entry. If the name were cut to "evil" before the check, the
  // lookup would fail and the result would be 10.0.0.3.
  fake.reverse[blank] = "evil name.example";
  fake.forward["evil name.example"] = {blank};
  // 75 characters go in and 71 come out. As with the blank, the forward entry exists for the uncut
  // name only.
  fake.reverse[longName] = seventyFive;
  fake.forward[seventyFive] = {longName};
  ScopedLookup scoped(&fake);

  struct Case {
    std::uint32_t address;
    std::string name;
  };
  const Case cases[] = {
      {peer, "peer.example"},
      {liar, "10.0.0.2"},
      {blank, "evil"},
      {unnamed, "10.0.0.4"},
      {longName, std::string(71, 'a')},
  };
  for (const Case& c : cases) {
    net::Endpoint sa = AddressOf(c.address);
    EXPECT_EQ(AddressToName(&sa), c.name);
  }
}

TEST(NameResolution, AllInterfacesStandForThisMachine) {
  FakeLookup fake;
  fake.hostName = "box";
  fake.forward["box"] = {0x7F000101};
  fake.official["box"] = "box.example.net";
  ScopedLookup scoped(&fake);
  // The reverse table is empty, so the expected name can only come from a forward lookup of the
  // host name "box" and the official name it returns.
  net::Endpoint any = AddressOf(INADDR_ANY);
  EXPECT_STREQ(AddressToName(&any), "box.example.net");

  // A host name that does not resolve goes on with 0.0.0.0 itself.
  fake.forward.clear();
  EXPECT_STREQ(AddressToName(&any), "0.0.0.0");
}

// A socket that records its notifications.
class RecordingSocket : public Socket {
 public:
  // One entry per notification, as the kind and its error number, for example "connect 10061". The
  // number is an error and not a byte count, so "receive 0" means readable without error.
  std::vector<std::string> seen;
  // Optional action for a test to run inside the accept notification, after it has been recorded.
  std::function<void()> onAccept;
  void OnAccept(int error) override {
    seen.push_back("accept " + std::to_string(error));
    if (onAccept) onAccept();
  }
  void OnReceive(int error) override { seen.push_back("receive " + std::to_string(error)); }
  void OnSend(int error) override { seen.push_back("send " + std::to_string(error)); }
  // Passes the result on to the base class as well, so that its own handling of a finished connect
  // still takes place; the other overrides only record.
  void OnConnect(int error) override {
    seen.push_back("connect " + std::to_string(error));
    Socket::OnConnect(error);
  }
  void OnClose(int error) override { seen.push_back("close " + std::to_string(error)); }

  bool Saw(const std::string& what) const {
    for (const std::string& s : seen)
      if (s == what) return true;
    return false;
  }
};

// Runs the calling thread's window until done() holds or the deadline passes.
bool PumpUntil(const std::function<bool()>& done) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
  std::shared_ptr<SocketWindow> window = SocketWindow::Current();
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    // Waits in slices of 100 ms, so the deadline is checked even when no event arrives. A negative
    // result is a failed wait and ends the pump at once.
    if (window->Wait(100) < 0) return false;
  }
  return true;
}

TEST(SocketTest, BindsDottedAddressAndNamesAllAddressesAfterTheMachine) {
  Socket dotted;
  // Port 0 lets the system pick a free port, which keeps tests from colliding; GetLocalPort then
  // tells which one it was.
  ASSERT_TRUE(dotted.Create(0, SOCK_STREAM, FD_ACCEPT, "127.0.0.1"));
  EXPECT_EQ(dotted.localName, "127.0.0.1");
  EXPECT_NE(dotted.GetLocalPort(), 0u);

  FakeLookup fake;
  fake.hostName = "box";
  fake.forward["box"] = {kLoopback};
  fake.official["box"] = "box.example.net";
  fake.forward["localhost"] = {kLoopback};
  ScopedLookup scoped(&fake);
  // "localhost" does not start with a digit, so the bound address's name
  // replaces it.
  Socket any;
  // Without an address the socket is bound to all interfaces, so it takes the machine's official
  // name, as AddressToName does for 0.0.0.0.
  ASSERT_TRUE(any.Create(0, SOCK_STREAM, FD_ACCEPT, nullptr));
  EXPECT_EQ(any.localName, "box.example.net");
  Socket named;
  ASSERT_TRUE(named.Create(0, SOCK_STREAM, FD_ACCEPT, "localhost"));
  EXPECT_EQ(named.localName, "127.0.0.1");  // no reverse name for it in the table
}

TEST(SocketTest, CreateFailures) {
  Socket first;
  ASSERT_TRUE(first.Create(0, SOCK_STREAM, FD_ACCEPT, "127.0.0.1"));
  ASSERT_TRUE(first.Listen(5));
  Socket second;
  // The first socket is listening on this very address and port, so the bind must fail and leave
  // the second socket closed.
  EXPECT_FALSE(second.Create(first.GetLocalPort(), SOCK_STREAM, FD_ACCEPT, "127.0.0.1"));
  EXPECT_FALSE(second.IsOpen());
  EXPECT_STREQ(GetSocketErrorText(), "[10048] Address already in use");

  FakeLookup fake;
  ScopedLookup scoped(&fake);
  Socket unknown;
  EXPECT_FALSE(unknown.Create(0, SOCK_STREAM, FD_ACCEPT, "nowhere.example"));
  // The fake's tables are empty and its lookup answers 11001, but Create reports an unresolvable
  // bind address as 10022, invalid argument.
  EXPECT_EQ(Socket::GetLastError(), 10022);
  EXPECT_FALSE(unknown.IsOpen());
}

TEST(SocketTest, BlockingConnectToNobodyIsRefused) {
  Socket holder;  // holds the port without listening
  // A bound port cannot be handed to another program, yet refuses connections as long as nobody
  // listens on it. That makes the refusal dependable.
  ASSERT_TRUE(holder.Create(0, SOCK_STREAM, 0, "127.0.0.1"));
  Socket client;
  ASSERT_TRUE(client.Create(0, SOCK_STREAM, FD_ALLEVENTS, nullptr));
  // In blocking mode ConnectTo returns the final outcome, so the refusal can be read right after
  // the call without pumping.
  ASSERT_TRUE(client.SetBlocking(true));
  EXPECT_FALSE(client.ConnectTo("127.0.0.1", holder.GetLocalPort()));
  EXPECT_STREQ(GetSocketErrorText(), "[10061] Connection refused");
  EXPECT_EQ(client.remoteName, "127.0.0.1");
}

TEST(SocketTest, NonBlockingConnectReportsItsFailureThroughOnConnect) {
  Socket holder;
  ASSERT_TRUE(holder.Create(0, SOCK_STREAM, 0, "127.0.0.1"));
  RecordingSocket client;
  ASSERT_TRUE(client.Create(0, SOCK_STREAM, FD_ALLEVENTS, nullptr));
  // False covers both a failure and a connect still under way; the last error tells them apart,
  // with 10035 meaning that the result will come through OnConnect.
  ASSERT_FALSE(client.ConnectTo("127.0.0.1", holder.GetLocalPort()));
  if (Socket::GetLastError() == 10061) return;  // refused at once: nothing under way
  ASSERT_EQ(Socket::GetLastError(), 10035);
  ASSERT_TRUE(PumpUntil([&] { return !client.seen.empty(); }));
  EXPECT_EQ(client.seen.front(), "connect 10061");
  // The failed socket has left the set: no further notifications.
  client.seen.clear();
  SocketWindow::Current()->Wait(0);
  EXPECT_TRUE(client.seen.empty());
}

TEST(SocketTest, NotificationsArriveOnTheOwningThread) {
  RecordingSocket listener;
  ASSERT_TRUE(listener.Create(0, SOCK_STREAM, FD_ACCEPT, "127.0.0.1"));
  ASSERT_TRUE(listener.Listen(5));
  RecordingSocket accepted;
  listener.onAccept = [&] {
    net::Endpoint peer;
    EXPECT_TRUE(listener.Accept(accepted, &peer));
    EXPECT_EQ(peer.address, kLoopback);
  };

  RecordingSocket client;
  ASSERT_TRUE(client.Create(0, SOCK_STREAM, FD_READ | FD_WRITE | FD_CONNECT | FD_CLOSE, nullptr));
  // Either outcome is fine: connected at once, or 10035 with the connect still under way.
  if (!client.ConnectTo("127.0.0.1", listener.GetLocalPort())) {
    EXPECT_EQ(Socket::GetLastError(), 10035);
  }
  // The two ends finish independently, so the pump waits for both the accepted socket and the
  // client's own connect notification.
  ASSERT_TRUE(PumpUntil([&] { return accepted.IsOpen() && client.Saw("connect 0"); }));
  // Accepting does not look up the peer, so its name is a placeholder here, while the local name
  // is already filled in.
  EXPECT_EQ(accepted.remoteName, "UNKNOWN");
  EXPECT_EQ(accepted.localName, "127.0.0.1");
  EXPECT_EQ(accepted.socketWindow, listener.socketWindow);

  // The accepted socket inherits accept-only interest; it hears nothing
  // until it asks for data events.
  ASSERT_EQ(client.Send("line\n", 5), 5);
  accepted.seen.clear();
  SocketWindow::Current()->Wait(0);
  EXPECT_TRUE(accepted.seen.empty());
  // The five bytes were sent before this call. Asking for data events must still report data that
  // is already waiting.
  ASSERT_TRUE(accepted.Select(FD_READ | FD_WRITE | FD_CLOSE));
  ASSERT_TRUE(PumpUntil([&] { return accepted.Saw("receive 0"); }));
  char buffer[16];
  EXPECT_EQ(accepted.Receive(buffer, sizeof buffer), 5);
  // The data has been read and the peer is still open, so this is -1 with 10035. A result of 0
  // would mean the end of the stream.
  EXPECT_EQ(accepted.Receive(buffer, sizeof buffer), -1);
  EXPECT_EQ(Socket::GetLastError(), 10035);

  // An orderly close is reported by the read of 0 bytes, not as a close.
  client.Close();
  // Drops the earlier "receive 0", which would otherwise end the next pump before the close has
  // been noticed.
  accepted.seen.clear();
  ASSERT_TRUE(PumpUntil([&] { return accepted.Saw("receive 0"); }));
  EXPECT_EQ(accepted.Receive(buffer, sizeof buffer), 0);
  EXPECT_FALSE(accepted.Saw("close 0"));
}

TEST(SocketTest, ResetIsReportedAsCloseWithItsError) {
  RecordingSocket listener;
  ASSERT_TRUE(listener.Create(0, SOCK_STREAM, FD_ACCEPT, "127.0.0.1"));
  ASSERT_TRUE(listener.Listen(5));
  RecordingSocket accepted;
  listener.onAccept = [&] { listener.Accept(accepted); };
  Socket client;
  // Interest 0 asks for no notifications; the client is driven by blocking calls alone.
  ASSERT_TRUE(client.Create(0, SOCK_STREAM, 0, nullptr));
  ASSERT_TRUE(client.SetBlocking(true));
  ASSERT_TRUE(client.ConnectTo("127.0.0.1", listener.GetLocalPort()));
  ASSERT_TRUE(PumpUntil([&] { return accepted.IsOpen(); }));
  ASSERT_TRUE(accepted.Select(FD_READ | FD_CLOSE));

  // Linger with a zero time-out makes close send a reset.
  linger hard{1, 0};
  ASSERT_EQ(setsockopt(client.fd(), SOL_SOCKET, SO_LINGER, &hard, sizeof hard), 0);
  client.Close();
  ASSERT_TRUE(PumpUntil([&] { return accepted.Saw("close 10054"); }));
}

TEST(SocketTest, SocketDeletedInAHandlerGetsNoLaterNotification) {
  RecordingSocket listener;
  ASSERT_TRUE(listener.Create(0, SOCK_STREAM, FD_ACCEPT, "127.0.0.1"));
  ASSERT_TRUE(listener.Listen(5));
  // Allocated by hand because it has to be destroyed in the middle of a dispatch, from inside
  // another socket's handler.
  auto* victim = new RecordingSocket;
  ASSERT_TRUE(victim->Create(0, SOCK_STREAM, FD_ACCEPT, "127.0.0.1"));
  ASSERT_TRUE(victim->Listen(5));
  // Both listeners become ready in one batch; whichever handler runs first
  // deletes the victim, and the victim's event must then be skipped.
  bool victimDeleted = false;
  listener.onAccept = [&] {
    Socket s;
    listener.Accept(s);
    // Guards against a second delete should the listener be notified again. If the victim's
    // handler happens to run first, it accepts its connection and is deleted afterwards.
    if (!victimDeleted) {
      delete victim;
      victimDeleted = true;
    }
  };
  victim->onAccept = [&] {
    Socket s;
    victim->Accept(s);
  };
  Socket c1, c2;
  ASSERT_TRUE(c1.Create(0, SOCK_STREAM, 0, nullptr));
  ASSERT_TRUE(c2.Create(0, SOCK_STREAM, 0, nullptr));
  // Blocking connects complete through the listen queue without an accept, so both listeners have
  // a connection waiting before the pump starts.
  c1.SetBlocking(true);
  c2.SetBlocking(true);
  ASSERT_TRUE(c1.ConnectTo("127.0.0.1", listener.GetLocalPort()));
  ASSERT_TRUE(c2.ConnectTo("127.0.0.1", victim->GetLocalPort()));
  ASSERT_TRUE(PumpUntil([&] { return victimDeleted; }));
  EXPECT_EQ(SocketWindow::Current()->Wait(0), 0);
}

TEST(SocketTest, WatchedDescriptorWakesTheWindowWithoutDispatch) {
  std::shared_ptr<SocketWindow> window = SocketWindow::Current();
  int pipes[2];
  ASSERT_EQ(pipe(pipes), 0);
  ASSERT_TRUE(window->WatchFd(pipes[0]));
  pollfd pfd{window->fd(), POLLIN, 0};
  // Nothing has been written yet, so the window's descriptor must not be readable; this makes the
  // wake-up below attributable to the pipe.
  EXPECT_EQ(poll(&pfd, 1, 0), 0);
  ASSERT_EQ(write(pipes[1], "x", 1), 1);
  // The window's own descriptor turns readable, so an outer loop wakes; a
  // Wait dispatches nothing for it and leaves the data to its owner.
  EXPECT_EQ(poll(&pfd, 1, kWaitMs), 1);
  EXPECT_EQ(window->Wait(kWaitMs), 0);
  char c;
  // The byte is still in the pipe, which shows that Wait did not consume it.
  EXPECT_EQ(read(pipes[0], &c, 1), 1);
  // Stop watching before closing, since the system may give a closed descriptor's number to
  // something else.
  EXPECT_TRUE(window->UnwatchFd(pipes[0]));
  close(pipes[0]);
  close(pipes[1]);
}

// Calls on a socket without a descriptor must fail through their return values, while Close and
// ResolvePeer simply return and leave the names empty.
TEST(SocketTest, NeverCreatedSocketIsHarmless) {
  Socket s;
  EXPECT_FALSE(s.IsOpen());
  EXPECT_FALSE(s.Select(FD_READ));
  EXPECT_EQ(s.Send("x", 1), -1);
  EXPECT_EQ(s.Receive(nullptr, 0), -1);
  EXPECT_FALSE(s.ShutDown());
  s.Close();
  s.ResolvePeer();
  EXPECT_EQ(s.remoteName, "");
}

}  // namespace
