/*
 * Wraps the socket, address and epoll system calls so that callers see plain results and
 * translated error numbers. Most wrappers test the call and, when it fails, go at once through
 * Fail or RecordErrno, which turn errno into a kErrnoTable number and keep it in a per-thread slot
 * for LastError. Addresses stay in host byte order outside; MakeAddress and EndpointOf swap them
 * at the system call boundary. A server goes through CreateTcpSocket, Bind, Listen and Accept,
 * while a client's Connect may finish later, with its outcome read through PendingError.
 */
#include "platform/socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>

namespace net {
namespace {

// One slot per thread, so a failure must be read on the thread that made the call. Constant
// initialization starts it at 0 without any run-time setup.
constinit thread_local int tlsLastError = 0;

struct ErrnoRow {
  int err;
  int wsa;
};

// The Windows Sockets numbers are the BSD errno values offset by 10000, so
// each row pairs the Linux errno with the BSD meaning it stands for.
constexpr ErrnoRow kErrnoTable[] = {
    {EINTR, 10004},        {EBADF, 10009},           {EACCES, 10013},
    {EPERM, 10013},        {EFAULT, 10014},          {EINVAL, 10022},
    {EMFILE, 10024},       {ENFILE, 10024},          {EAGAIN, 10035},
    {EWOULDBLOCK, 10035},  {EINPROGRESS, 10036},     {EALREADY, 10037},
    {ENOTSOCK, 10038},     {EDESTADDRREQ, 10039},    {EMSGSIZE, 10040},
    {EPROTOTYPE, 10041},   {ENOPROTOOPT, 10042},     {EPROTONOSUPPORT, 10043},
    {ESOCKTNOSUPPORT, 10044}, {EOPNOTSUPP, 10045},   {EPFNOSUPPORT, 10046},
    {EAFNOSUPPORT, 10047}, {EADDRINUSE, 10048},      {EADDRNOTAVAIL, 10049},
    {ENETDOWN, 10050},     {ENETUNREACH, 10051},     {ENETRESET, 10052},
    {ECONNABORTED, 10053}, {ECONNRESET, 10054},      {EPIPE, 10054},
    {ENOBUFS, 10055},      {ENOMEM, 10055},          {EISCONN, 10056},
    {ENOTCONN, 10057},     {ESHUTDOWN, 10058},       {ETOOMANYREFS, 10059},
    {ETIMEDOUT, 10060},    {ECONNREFUSED, 10061},    {ELOOP, 10062},
    {ENAMETOOLONG, 10063}, {EHOSTDOWN, 10064},       {EHOSTUNREACH, 10065},
    {ENOTEMPTY, 10066},    {EUSERS, 10068},          {EDQUOT, 10069},
    {ESTALE, 10070},       {EREMOTE, 10071},
};

// Lets a wrapper end in "call == 0 || Fail()". It reads errno, so no other system call may come
// between the failure and this one.
bool Fail() {
  RecordErrno();
  return false;
}

// The header states these two values itself, without the system headers; a mismatch stops the
// build here.
static_assert(kStreamSocket == SOCK_STREAM);
static_assert(kAnyAddress == INADDR_ANY);

sockaddr_in MakeAddress(std::uint32_t address, std::uint16_t port) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(address);
  sa.sin_port = htons(port);
  return sa;
}

Endpoint EndpointOf(const sockaddr_in& sa) { return Endpoint{ntohl(sa.sin_addr.s_addr), ntohs(sa.sin_port)}; }

using AddressCall = int (*)(int, sockaddr*, socklen_t*);

// getsockname and getpeername share one signature, so the caller passes which to use. On failure
// out keeps its old value.
bool ReadAddress(AddressCall call, int fd, Endpoint* out) {
  sockaddr_in sa{};
  socklen_t length = sizeof sa;
  if (call(fd, reinterpret_cast<sockaddr*>(&sa), &length) != 0) return Fail();
  *out = EndpointOf(sa);
  return true;
}

}  // namespace

int ErrnoToWsa(int err) {
  if (err == 0) return 0;
  // The first match wins, so the repeated value of EAGAIN and EWOULDBLOCK on Linux is harmless:
  // both rows give 10035. An errno without a row, such as ENOENT (2), becomes 10002.
  for (const ErrnoRow& row : kErrnoTable)
    if (row.err == err) return row.wsa;
  return 10000 + err;
}

int LookupErrorToWsa(int eaiCode, int savedErrno) {
  switch (eaiCode) {
    case 0:
      return 0;
    case EAI_NONAME:
#ifdef EAI_ADDRFAMILY
    case EAI_ADDRFAMILY:
#endif
      return kWsaHostNotFound;
    case EAI_AGAIN:
      return kWsaTryAgain;
    case EAI_FAIL:
      return kWsaNoRecovery;
#ifdef EAI_NODATA
    case EAI_NODATA:
#endif
    case EAI_SERVICE:
      return kWsaNoData;
    case EAI_FAMILY:
      return 10047;
    case EAI_SOCKTYPE:
      return 10044;
    case EAI_MEMORY:
      return 10055;
    case EAI_BADFLAGS:
      return kWsaEinval;
    case EAI_OVERFLOW:
      return 10040;
    case EAI_SYSTEM:
      // Only this code says that the reason is in errno. The caller must have saved it right after
      // the lookup; a saved 0 would otherwise read as success, so it becomes the no-recovery
      // number.
      return savedErrno ? ErrnoToWsa(savedErrno) : kWsaNoRecovery;
    default:
      return kWsaNoRecovery;
  }
}

int LastError() { return tlsLastError; }
void SetLastError(int wsaError) { tlsLastError = wsaError; }

int RecordErrno() {
  tlsLastError = ErrnoToWsa(errno);
  return tlsLastError;
}

int CreateTcpSocket() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) RecordErrno();
  return fd;
}

bool SetReuseAddress(int fd) {
  int on = 1;
  return ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0 || Fail();
}

bool SetNoLinger(int fd) {
  linger off{};
  return ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &off, sizeof off) == 0 || Fail();
}

// The connections write whole batches of lines themselves; Nagle's
// algorithm would only hold a line back until the peer acknowledges the
// one before, which a peer that delays its acknowledgements makes 40 ms.
void SetNoDelay(int fd) {
  int on = 1;
  (void)::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

bool SetBlocking(int fd, bool blocking) {
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0) return Fail();
  // Only the O_NONBLOCK bit changes; the descriptor's other status flags are written back as they
  // were read.
  int wanted = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
  if (wanted == flags) return true;
  return ::fcntl(fd, F_SETFL, wanted) == 0 || Fail();
}

bool IsBlocking(int fd) {
  int flags = ::fcntl(fd, F_GETFL);
  // A descriptor whose flags cannot be read counts as not blocking, and the last error is left
  // alone.
  return flags >= 0 && (flags & O_NONBLOCK) == 0;
}

bool SetConnectTimeout(int fd, std::int64_t ms) {
  // A blocking connect waits for as long as the send time-out allows.
  timeval limit{};
  // Whole seconds and the rest in microseconds: 1500 ms gives 1 s and 500000 us. A result of zero
  // in both fields would mean no limit at all to the system, hence the header's demand for ms > 0.
  limit.tv_sec = static_cast<time_t>(ms / 1000);
  limit.tv_usec = static_cast<suseconds_t>((ms % 1000) * 1000);
  return ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit) == 0 || Fail();
}

bool Bind(int fd, std::uint32_t address, std::uint16_t port) {
  sockaddr_in sa = MakeAddress(address, port);
  return ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 || Fail();
}

bool Listen(int fd, int backlog) { return ::listen(fd, backlog) == 0 || Fail(); }

int Accept(int fd, Endpoint* peer) {
  sockaddr_in sa{};
  socklen_t length = sizeof sa;
  int accepted;
  do {
    // On Linux an accepted socket does not inherit O_NONBLOCK from the listener, so both flags are
    // asked for here, in the same step that creates the descriptor.
    accepted = ::accept4(fd, reinterpret_cast<sockaddr*>(&sa), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
  } while (accepted < 0 && errno == EINTR);
  if (accepted < 0) {
    RecordErrno();
    return -1;
  }
  SetNoDelay(accepted);
  if (peer) *peer = EndpointOf(sa);
  return accepted;
}

bool Connect(int fd, std::uint32_t address, std::uint16_t port) {
  sockaddr_in sa = MakeAddress(address, port);
  // Set before connecting, so it already holds for the first data sent. Its result is ignored,
  // since a connection works without it.
  SetNoDelay(fd);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0) return true;
  if (errno == EINTR && IsBlocking(fd)) {
    // An interrupted blocking connect goes on in the background; wait for
    // its outcome rather than reporting a failure that is not one.
    pollfd pfd{fd, POLLOUT, 0};
    while (::poll(&pfd, 1, -1) < 0 && errno == EINTR) {
    }
    // Writability only says that the attempt has ended, not how. SO_ERROR holds the outcome, and
    // PendingError returns it without recording it, so a non-zero value is stored by hand below.
    int pending = PendingError(fd);
    if (pending == 0) return true;
    tlsLastError = pending;
    return false;
  }
  if (errno == EINPROGRESS) {
    // On a blocking socket this is the end of its connect time-out.
    tlsLastError = IsBlocking(fd) ? kWsaEtimedout : kWsaEwouldblock;
    return false;
  }
  return Fail();
}

long Send(int fd, const void* data, std::size_t length) {
  ssize_t n;
  do {
    // A signal is retried only when nothing was sent; a partial count is returned as it is, and
    // the caller must send the remainder. With MSG_NOSIGNAL a broken connection comes back as
    // EPIPE, which the table turns into 10054.
    n = ::send(fd, data, length, MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  if (n < 0) RecordErrno();
  return static_cast<long>(n);
}

long Receive(int fd, void* buffer, std::size_t length) {
  ssize_t n;
  do {
    n = ::recv(fd, buffer, length, 0);
  } while (n < 0 && errno == EINTR);
  if (n < 0) RecordErrno();
  return static_cast<long>(n);
}

bool Shutdown(int fd, ShutdownHow how) {
  int mode = how == kShutdownReceive ? SHUT_RD : how == kShutdownSend ? SHUT_WR : SHUT_RDWR;
  return ::shutdown(fd, mode) == 0 || Fail();
}

void Close(int fd) {
  // Accepting a negative descriptor lets ~EpollSet run unchanged after a failed epoll_create1.
  if (fd >= 0) ::close(fd);
}

bool LocalAddress(int fd, Endpoint* out) { return ReadAddress(::getsockname, fd, out); }

bool PeerAddress(int fd, Endpoint* out) { return ReadAddress(::getpeername, fd, out); }

int PendingError(int fd) {
  int pending = 0;
  socklen_t length = sizeof pending;
  // Reading SO_ERROR also clears it, so a second call would return 0 for the same failure. If the
  // query itself fails, that error is recorded and returned instead.
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &pending, &length) != 0) return RecordErrno();
  return ErrnoToWsa(pending);
}

std::string DottedAddress(std::uint32_t address) {
  char text[INET_ADDRSTRLEN] = {};
  in_addr in{};
  // inet_ntop expects network byte order: 0x7F000001 is swapped here and prints as 127.0.0.1.
  in.s_addr = htonl(address);
  ::inet_ntop(AF_INET, &in, text, sizeof text);
  return text;
}

bool ParseDottedAddress(const std::string& text, std::uint32_t* address) {
  in_addr in{};
  // inet_pton returns 1 only for a full four-part address. Otherwise address is not written and no
  // socket error is recorded.
  if (::inet_pton(AF_INET, text.c_str(), &in) != 1) return false;
  *address = ntohl(in.s_addr);
  return true;
}

EpollSet::EpollSet() {
  epollFd_ = ::epoll_create1(EPOLL_CLOEXEC);
  if (epollFd_ < 0) RecordErrno();
}

EpollSet::~EpollSet() { Close(epollFd_); }

namespace {

// Shared by Add and Modify, so both map interest bits alike. With kNone no event bit is set, yet
// the token is still stored.
epoll_event MakeEvent(unsigned interest, std::uint64_t token) {
  epoll_event ev{};
  if (interest & EpollSet::kReadable) ev.events |= EPOLLIN;
  if (interest & EpollSet::kWritable) ev.events |= EPOLLOUT;
  if (interest & EpollSet::kEdgeTriggered) ev.events |= EPOLLET;
  ev.data.u64 = token;
  return ev;
}

}  // namespace

bool EpollSet::Add(int fd, unsigned interest, std::uint64_t token) {
  epoll_event ev = MakeEvent(interest, token);
  return ::epoll_ctl(epollFd_, EPOLL_CTL_ADD, fd, &ev) == 0 || Fail();
}

bool EpollSet::Modify(int fd, unsigned interest, std::uint64_t token) {
  // The system replaces the whole registration, token included, so the caller must pass the token
  // again even when only the interest changes.
  epoll_event ev = MakeEvent(interest, token);
  return ::epoll_ctl(epollFd_, EPOLL_CTL_MOD, fd, &ev) == 0 || Fail();
}

bool EpollSet::Remove(int fd) {
  // The contents are ignored for a removal, but old kernels insist on a non-null pointer.
  epoll_event ev{};
  return ::epoll_ctl(epollFd_, EPOLL_CTL_DEL, fd, &ev) == 0 || Fail();
}

int EpollSet::Wait(Event* events, int maxEvents, int timeoutMs) {
  constexpr int kBatch = 64;
  epoll_event raw[kBatch];
  // The raw buffer holds 64 entries. Asking for 200 yields at most 64 in one call; the other ready
  // descriptors stay queued in the kernel for the next Wait.
  if (maxEvents > kBatch) maxEvents = kBatch;
  // epoll_wait rejects a count below 1 with EINVAL; here such a request just yields no events,
  // without waiting.
  if (maxEvents <= 0) return 0;
  int n = ::epoll_wait(epollFd_, raw, maxEvents, timeoutMs);
  if (n < 0) {
    // A signal looks like an early time-out, so a caller that needs the full time must compute
    // what is left and wait again.
    if (errno == EINTR) return 0;
    RecordErrno();
    return -1;
  }
  for (int i = 0; i < n; ++i) {
    Event& e = events[i];
    e.token = raw[i].data.u64;
    e.readable = (raw[i].events & EPOLLIN) != 0;
    e.writable = (raw[i].events & EPOLLOUT) != 0;
    e.error = (raw[i].events & EPOLLERR) != 0;
    e.hangup = (raw[i].events & EPOLLHUP) != 0;
  }
  return n;
}

}  // namespace net
