// The program's TCP socket and what goes with it: the per-thread socket
// window that delivers a socket's notifications on the thread that owns it,
// name resolution for peers and bound addresses (a reverse lookup believed
// only when a forward lookup leads back), and the texts of socket errors.
//
// A socket belongs to the thread whose window receives its notifications:
// the thread that created it, or for an accepted socket the thread that
// accepted it. Listeners and connections derive from Socket.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "platform/socket.h"

class ServerThread;
class Listener;
class SocketWindow;

// Notification bits, as the socket events are named throughout the program.
inline constexpr long FD_READ = 0x01;
inline constexpr long FD_WRITE = 0x02;
inline constexpr long FD_OOB = 0x04;
inline constexpr long FD_ACCEPT = 0x08;
inline constexpr long FD_CONNECT = 0x10;
inline constexpr long FD_CLOSE = 0x20;
inline constexpr long FD_ALLEVENTS = FD_READ | FD_WRITE | FD_OOB | FD_ACCEPT | FD_CONNECT | FD_CLOSE;

class Socket {
 public:
  Socket();
  // Closes the socket and leaves its window.
  virtual ~Socket();
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  // Bound address or host name of this end.
  std::string localName;
  // The peer's host name or address; "UNKNOWN" until resolved for accepted
  // sockets.
  std::string remoteName;
  // The window of the thread that owns the socket; its notifications go
  // there. Shared, so that a socket that outlives its thread stays safe.
  std::shared_ptr<SocketWindow> socketWindow;

  // Creates an Internet socket of type (kStreamSocket only) on the calling
  // thread's window asking for events, sets SO_REUSEADDR and no linger,
  // and binds it to port of bindAddress (null or "" = all addresses). A
  // failed bind closes the socket and keeps the bind's error as the last
  // error; false.
  bool Create(unsigned port = 0, int type = net::kStreamSocket, long events = FD_ALLEVENTS,
              const char* bindAddress = nullptr);
  // Binds to port of address (null or "" = all addresses, localName
  // "localhost"). A dotted address is used as it is; a name is looked up
  // and its first address used, and one that cannot be found fails with
  // 10022. After the bind a localName that does not start with a digit is
  // replaced by the name of the bound address.
  bool Bind(unsigned port, const char* address);
  bool Listen(int backlog = 5);
  // Accepts the next pending connection into s (which must not be open):
  // s.remoteName = "UNKNOWN", s.localName = this localName, and s joins the
  // calling thread's window with this socket's events. address may be null.
  bool Accept(Socket& s, net::Endpoint* address = nullptr);
  // The two halves of Accept, for a caller that must not make s before it
  // knows a connection is there: the accepted descriptor, or -1 (the last
  // error says why; also when this thread has no window to join); then s
  // takes it over as Accept would.
  int AcceptPending(net::Endpoint* address = nullptr);
  void AdoptAccepted(Socket& s, int fd);
  // remoteName = host; connects to port of host (a dotted address or a name,
  // looked up here). In non-blocking mode a connect that is under way fails
  // with 10035 and completes with OnConnect.
  bool ConnectTo(const char* host, unsigned port);
  // Asks for the notifications in events; 0 switches them off. May be
  // called from any thread; switching them on again reports readiness that
  // arrived while they were off.
  bool Select(long events);
  // With the socket blocking for the time of the lookup: remoteName = the
  // name of the peer's address when the address can be read. The socket is
  // non-blocking afterwards in any case.
  void ResolvePeer();

  bool SetBlocking(bool blocking);
  // Bytes written or read, or -1 with the error in GetLastError() (10035
  // when it would block). Receive returns 0 when the peer closed in order.
  long Send(const void* data, std::size_t length);
  long Receive(void* buffer, std::size_t length);
  bool ShutDown(net::ShutdownHow how = net::kShutdownBoth);
  // Leaves the window and closes the descriptor; harmless when closed.
  void Close();

  int fd() const { return fd_; }
  bool IsOpen() const { return fd_ >= 0; }
  // The bound port, 0 when unknown.
  unsigned GetLocalPort() const;
  bool GetPeerAddress(net::Endpoint* out) const;
  bool GetLocalAddress(net::Endpoint* out) const;
  long GetEvents() const { return events_; }

  // The calling thread's last socket error (a Windows Sockets number).
  static int GetLastError() { return net::LastError(); }

  // Notifications, called on the owning thread with the socket error of the
  // event (0 for none).
  virtual void OnAccept(int error);
  virtual void OnReceive(int error);
  virtual void OnSend(int error);
  // On success, when remoteName does not start with a digit, ResolvePeer().
  virtual void OnConnect(int error);
  virtual void OnClose(int error);

 private:
  friend class SocketWindow;
  enum State { kIdle, kListening, kConnecting, kConnected };

  // Takes over a descriptor (an accepted one) on the calling thread's window.
  void Attach(int fd, long events);
  // Brings the socket's membership in its window's epoll set in line with
  // its state and events.
  bool Arm();
  unsigned Interest() const;

  int fd_ = -1;
  std::atomic<long> events_{0};
  std::atomic<State> state_{kIdle};
  std::uint64_t token_ = 0;  // this socket's key in its window, 0 = none
  bool inSet_ = false;       // GUARDED_BY(socketWindow->lock_)
};

// A thread's socket window: the epoll set of the sockets the thread owns.
// Only the owning thread waits on it and receives the notifications; any
// thread may change a socket's interest in it.
class SocketWindow {
 public:
  // The calling thread's window, made at first use; null when no epoll set
  // can be created (the last socket error says why).
  static std::shared_ptr<SocketWindow> Current();
  // The calling thread's window if it has made one, else null.
  static std::shared_ptr<SocketWindow> Existing();

  SocketWindow();
  ~SocketWindow();
  SocketWindow(const SocketWindow&) = delete;
  SocketWindow& operator=(const SocketWindow&) = delete;

  bool IsOpen() const { return set_.IsOpen(); }
  // The epoll descriptor: readable while a member has an event, so that a
  // loop waiting elsewhere can include it and then call Wait(0).
  int fd() const { return set_.fd(); }

  // A plain descriptor (a thread queue's eventfd) whose readability makes
  // Wait return without anything being dispatched. Level-triggered: it
  // keeps Wait returning until the owner drains it.
  bool WatchFd(int fd);
  bool UnwatchFd(int fd);

  // Waits up to timeoutMs (-1 = no limit) and dispatches the events that
  // arrived to their sockets' handlers on the calling thread. Returns how
  // many socket events were dispatched (0 on time-out or when only a
  // watched descriptor woke it), -1 on failure.
  int Wait(int timeoutMs);

  // Sockets currently in this window (for tests and diagnostics).
  std::size_t GetSocketCount();

 private:
  friend class Socket;
  std::uint64_t Register(Socket* socket);
  void Unregister(std::uint64_t token);
  Socket* Find(std::uint64_t token);
  bool Dispatch(const net::EpollSet::Event& event);

  net::EpollSet set_;
  std::mutex lock_;
  std::unordered_map<std::uint64_t, Socket*> sockets_;  // GUARDED_BY(lock_)
  std::uint64_t nextToken_ = 1;                         // GUARDED_BY(lock_)
};

// The name of an address, in the calling thread's buffer (valid until the
// thread calls again). With the current server's "DNS" setting off, the
// dotted address. Otherwise the reverse name, believed only when looking
// that name up again yields the address; a failed or disbelieved lookup
// gives the dotted address. 0.0.0.0 stands for this machine: its official
// name (DNS on) or its first address (DNS off). Cut at the first blank and
// at 71 characters. Blocks; never call it on the main thread.
const char* AddressToName(const net::Endpoint* address);

// The text of the calling thread's last socket error, in the calling
// thread's buffer: "[10061] Connection refused", "[0] No Error", or
// "[%d] Unknown Error" for a number without a text; at most 80 characters.
const char* GetSocketErrorText();
// The same text for a given error number.
std::string GetSocketErrorText(int wsaError);

// Looks host up (a dotted address or a name): its first IPv4 address in
// host byte order. A failure keeps the lookup error (11001...) as the last
// socket error.
bool LookupHostAddress(const std::string& host, std::uint32_t* address);

// The server and the listener the calling thread works for, null off them.
ServerThread* GetCurrentServer();
Listener* GetCurrentListener();
