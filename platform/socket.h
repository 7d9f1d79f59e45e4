// The thin layer over BSD sockets and epoll: non-blocking IPv4 TCP sockets,
// an epoll set, and the translation of errno into the Windows Sockets error
// numbers that the rest of the program speaks (so that one table of error
// texts serves every caller). Nothing above this file calls the socket API
// directly.
//
// Every failing call records its error, already translated, as the calling
// thread's last socket error; a later call that succeeds leaves it alone, as
// errno would be overwritten by unrelated calls in between otherwise.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace net {

// Windows Sockets error numbers the program tests for by name.
inline constexpr int kWsaEintr = 10004;
inline constexpr int kWsaEbadf = 10009;
inline constexpr int kWsaEacces = 10013;
inline constexpr int kWsaEinval = 10022;
inline constexpr int kWsaEwouldblock = 10035;
inline constexpr int kWsaEinprogress = 10036;
inline constexpr int kWsaEnotsock = 10038;
inline constexpr int kWsaEaddrinuse = 10048;
inline constexpr int kWsaEaddrnotavail = 10049;
inline constexpr int kWsaEconnaborted = 10053;
inline constexpr int kWsaEconnreset = 10054;
inline constexpr int kWsaEnotconn = 10057;
inline constexpr int kWsaEtimedout = 10060;
inline constexpr int kWsaEconnrefused = 10061;
inline constexpr int kWsaHostNotFound = 11001;
inline constexpr int kWsaTryAgain = 11002;
inline constexpr int kWsaNoRecovery = 11003;
inline constexpr int kWsaNoData = 11004;

// An IPv4 address and port, both in host byte order.
struct Endpoint {
  std::uint32_t address = 0;
  std::uint16_t port = 0;
};

// The address that stands for all of this machine's addresses.
inline constexpr std::uint32_t kAnyAddress = 0;
// The one type of socket the program makes (SOCK_STREAM).
inline constexpr int kStreamSocket = 1;

// errno -> Windows Sockets number; 0 stays 0. An errno with no socket
// meaning maps to 10000 + errno, which has no text and so reads as
// "[n] Unknown Error" rather than as a wrong text.
int ErrnoToWsa(int err);
// getaddrinfo/getnameinfo result (EAI_*) -> Windows Sockets number. For
// EAI_SYSTEM the saved errno is translated instead.
int LookupErrorToWsa(int eaiCode, int savedErrno);

// The calling thread's last socket error (a Windows Sockets number, 0 when
// none was recorded yet).
int LastError();
void SetLastError(int wsaError);
// Records ErrnoToWsa(errno) and returns it.
int RecordErrno();

// A new IPv4 stream socket, non-blocking and close-on-exec; -1 on failure.
int CreateTcpSocket();
// SO_REUSEADDR on, so that a restarted server can bind its port at once.
bool SetReuseAddress(int fd);
// Linger off: close returns at once and the system sends what is queued.
bool SetNoLinger(int fd);
bool SetBlocking(int fd, bool blocking);
bool IsBlocking(int fd);
// The longest a blocking connect on fd waits (real milliseconds, > 0); one
// that takes longer fails with 10060, as a connect the system gave up on.
bool SetConnectTimeout(int fd, std::int64_t ms);

// address and port in host byte order (kAnyAddress = all addresses).
bool Bind(int fd, std::uint32_t address, std::uint16_t port);
bool Listen(int fd, int backlog);
// The next pending connection as a non-blocking, close-on-exec descriptor;
// -1 on failure (10035 when none is pending). peer may be null.
int Accept(int fd, Endpoint* peer);
// Connects to address:port (host byte order). On a non-blocking socket a
// connect that has not finished yet fails with 10035, as Windows Sockets
// reports it; completion then shows as writability, and PendingError tells
// the result.
bool Connect(int fd, std::uint32_t address, std::uint16_t port);

// Bytes written, or -1 (10035 when nothing could be written now). Never
// raises SIGPIPE.
long Send(int fd, const void* data, std::size_t length);
// Bytes read, 0 when the peer closed in order, -1 on failure (10035 when
// nothing is there now).
long Receive(int fd, void* buffer, std::size_t length);

enum ShutdownHow { kShutdownReceive = 0, kShutdownSend = 1, kShutdownBoth = 2 };
bool Shutdown(int fd, ShutdownHow how);
// Closes fd when it is not -1; a close is never retried (EINTR included).
void Close(int fd);

bool LocalAddress(int fd, Endpoint* out);
bool PeerAddress(int fd, Endpoint* out);
// The socket's pending error (SO_ERROR), translated; 0 when none.
int PendingError(int fd);

// Dotted form of an address in host byte order: "127.0.0.1".
std::string DottedAddress(std::uint32_t address);
// Parses a dotted IPv4 address; false when text is not one.
bool ParseDottedAddress(const std::string& text, std::uint32_t* address);

// An epoll set: descriptors with their interest, each carrying a token of
// the caller's choice that comes back with its events. The set's own
// descriptor is itself pollable (readable when a member has an event), so a
// loop that waits elsewhere can include it.
class EpollSet {
 public:
  enum Interest : unsigned {
    kNone = 0,
    kReadable = 1,
    kWritable = 2,
    // Report a readiness once per change instead of while it lasts; the
    // owner must then read or write until 10035 before waiting again.
    kEdgeTriggered = 4,
  };

  struct Event {
    std::uint64_t token = 0;
    bool readable = false;
    bool writable = false;
    bool error = false;   // EPOLLERR: read the error with PendingError
    bool hangup = false;  // EPOLLHUP: both directions are closed
  };

  EpollSet();
  ~EpollSet();
  EpollSet(const EpollSet&) = delete;
  EpollSet& operator=(const EpollSet&) = delete;

  // False when the set could not be created (the last error says why).
  bool IsOpen() const { return epollFd_ >= 0; }
  int fd() const { return epollFd_; }

  // Errors and hang-ups are reported whatever the interest. Adding a
  // descriptor, or modifying it, reports readiness that already exists.
  bool Add(int fd, unsigned interest, std::uint64_t token);
  bool Modify(int fd, unsigned interest, std::uint64_t token);
  bool Remove(int fd);

  // Waits up to timeoutMs (-1 = no limit, 0 = poll) and fills at most
  // maxEvents events. Returns their count, 0 on time-out or interruption,
  // -1 on failure.
  int Wait(Event* events, int maxEvents, int timeoutMs);

 private:
  int epollFd_ = -1;
};

}  // namespace net
