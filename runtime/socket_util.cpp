/*
 * Turns epoll readiness into virtual calls on socket objects, each thread waiting on a window of
 * its own. Opening a socket registers it in the calling thread's window under a token; listening,
 * connecting or choosing events then arms it in the epoll set, and Wait looks the token up and
 * picks the handler from the socket's state. The window's mutex guards the token map and set
 * membership, so interest can change from other threads. Name lookups fill in the local and remote
 * names, and failures travel through the thread's last socket error, which clean-up has to
 * preserve.
 */
#include "runtime/socket_util.h"

#include <cctype>
#include <cstring>
#include <vector>

#include "platform/format.h"
#include "runtime/name_lookup.h"
#include "runtime/thread_context.h"
#include "runtime/server_thread.h"

namespace {

// The text already contains the bracketed number, so a matching row is returned as it is, without
// formatting.
struct ErrorText {
  int id;
  const char* text;
};

// One entry per Windows Sockets error number; 10000 stands for "no error".
constexpr ErrorText kSocketErrorTexts[] = {
    {10000, "[0] No Error"},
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

// Both sizes include the terminating zero: 72 leaves 71 characters for a name, 81 leaves 80 for an
// error text.
constexpr std::size_t kHostNameSize = 72;
constexpr std::size_t kErrorTextSize = 81;
constinit thread_local char tlsHostName[kHostNameSize] = {};
constinit thread_local char tlsSocketErrorText[kErrorTextSize] = {};

// Watched plain descriptors carry this bit in their token, so that they can
// never be mistaken for a socket.
constexpr std::uint64_t kPlainFdToken = 1ull << 63;

// The thread's own reference to its window. Sockets hold further references, so the window lives
// on after the thread ends until the last of them lets go.
thread_local std::shared_ptr<SocketWindow> tlsSocketWindow;

// The "DNS" setting of the server the calling thread works for; on with no
// server.
bool CurrentServerDns() {
  if (ServerThread* server = tlsCurrentServer) return server->dns.load(std::memory_order_relaxed);
  return true;
}

bool StartsWithDigit(const std::string& text) {
  // The cast matters because isdigit is undefined for negative char values. An empty text counts
  // as a name, and so does "localhost"; a host name such as "4you" counts as an address.
  return !text.empty() && std::isdigit(static_cast<unsigned char>(text[0]));
}

// Restores the calling thread's last socket error when it goes out of
// scope, for clean-up that must not hide the error that caused it.
class KeepLastError {
 public:
  // The error is captured at construction, so the object must be declared before the first
  // clean-up call that could change it.
  KeepLastError() : saved(net::LastError()) {}
  ~KeepLastError() { net::SetLastError(saved); }

 private:
  int saved;
};

}  // namespace

// ---------------------------------------------------------------- texts

std::string GetSocketErrorText(int wsaError) {
  // Zero is mapped to the table's "no error" row, while the fallback prints the number as passed:
  // 10061 gives "[10061] Connection refused", 12345 gives "[12345] Unknown Error".
  int id = wsaError == 0 ? 10000 : wsaError;
  for (const ErrorText& row : kSocketErrorTexts)
    if (row.id == id) return row.text;
  return Format("[%d] Unknown Error", wsaError);
}

const char* GetSocketErrorText() {
  std::string text = GetSocketErrorText(net::LastError());
  std::size_t n = std::min(text.size(), kErrorTextSize - 1);
  std::memcpy(tlsSocketErrorText, text.data(), n);
  tlsSocketErrorText[n] = '\0';
  return tlsSocketErrorText;
}

// ---------------------------------------------------------------- names

ServerThread* GetCurrentServer() { return tlsCurrentServer; }
Listener* GetCurrentListener() { return tlsCurrentListener; }

bool LookupHostAddress(const std::string& host, std::uint32_t* address) {
  // A dotted address is answered here without the resolver, so this path needs no name lookup.
  if (net::ParseDottedAddress(host, address)) return true;
  std::vector<std::uint32_t> addresses;
  int error = GetNameLookup().Forward(host, &addresses, nullptr);
  // A lookup that succeeds but yields no address is a failure too. It gets an error number of its
  // own, since storing the lookup's 0 would leave the caller with "no error".
  if (error != 0 || addresses.empty()) {
    net::SetLastError(error != 0 ? error : net::kWsaNoData);
    return false;
  }
  *address = addresses.front();
  return true;
}

namespace {

std::string NameOf(std::uint32_t address, bool dns) {
  NameLookup& lookup = GetNameLookup();
  // The wildcard address has no name of its own, so the machine's host name is looked up instead.
  // When that yields nothing, control falls through and the wildcard is treated like an ordinary
  // address.
  if (address == net::kAnyAddress) {
    std::string host = lookup.LocalHostName();
    std::vector<std::uint32_t> addresses;
    std::string official;
    if (!host.empty() && lookup.Forward(host, &addresses, &official) == 0 && !addresses.empty()) {
      if (!dns) return net::DottedAddress(addresses.front());
      return official.empty() ? host : official;
    }
  }
  std::string dotted = net::DottedAddress(address);
  if (!dns) return dotted;
  std::string name;
  if (lookup.Reverse(address, &name) != 0 || name.empty()) return dotted;
  // The reverse name is the peer's own claim; only a forward lookup that
  // leads back to the same address makes it believable.
  std::vector<std::uint32_t> addresses;
  if (lookup.Forward(name, &addresses, nullptr) != 0) return dotted;
  // A name may have several addresses, so a match anywhere in the list will do: if the second of
  // two equals the address asked about, the name is believed; with no match the dotted form is
  // returned.
  for (std::uint32_t a : addresses)
    if (a == address) return name;
  return dotted;
}

}  // namespace

const char* AddressToName(const net::Endpoint* address) {
  // A null address is treated as the wildcard and so names this machine.
  std::uint32_t host = address ? address->address : net::kAnyAddress;
  std::string name = NameOf(host, CurrentServerDns());
  std::size_t cut = name.find(' ');
  if (cut != std::string::npos) name.resize(cut);
  if (name.size() > kHostNameSize - 1) name.resize(kHostNameSize - 1);
  // The result is copied to the thread's buffer because the local string ends with this call. A
  // caller that needs two names must copy the first before asking for the second.
  std::memcpy(tlsHostName, name.data(), name.size());
  tlsHostName[name.size()] = '\0';
  return tlsHostName;
}

// ---------------------------------------------------------------- Socket

Socket::Socket() = default;

Socket::~Socket() { Close(); }

bool Socket::Create(unsigned port, int type, long events, const char* bindAddress) {
  // Leave the old window before forgetting it, or it would keep a pointer
  // to this socket.
  Close();
  socketWindow.reset();
  if (type != net::kStreamSocket) {
    net::SetLastError(10044);
    return false;
  }
  // The window is obtained before the descriptor is made, so a failure here leaves nothing to
  // close.
  std::shared_ptr<SocketWindow> window = SocketWindow::Current();
  if (!window) return false;
  int fd = net::CreateTcpSocket();
  if (fd < 0) return false;
  socketWindow = window;
  fd_ = fd;
  events_ = events;
  state_ = kIdle;
  // Registering comes before the steps that can fail, so that Close can undo everything in one
  // way. No events arrive yet, because an idle socket has no interest and stays out of the epoll
  // set.
  token_ = socketWindow->Register(this);
  if (!net::SetReuseAddress(fd_) || !net::SetNoLinger(fd_) || !Bind(port, bindAddress)) {
    KeepLastError keep;
    Close();
    return false;
  }
  return true;
}

bool Socket::Bind(unsigned port, const char* address) {
  std::uint32_t host = net::kAnyAddress;
  if (address && *address) {
    localName = address;
    if (!LookupHostAddress(localName, &host)) {
      net::SetLastError(net::kWsaEinval);
      return false;
    }
  } else {
    localName = "localhost";
  }
  if (!net::Bind(fd_, host, static_cast<std::uint16_t>(port))) return false;
  // For a bind to all addresses localName is "localhost" at this point, so it too is replaced by
  // what AddressToName gives for the bound address. That may block on lookups. If the bound
  // address can't be read, the name stays.
  if (!StartsWithDigit(localName)) {
    net::Endpoint bound;
    if (net::LocalAddress(fd_, &bound)) localName = AddressToName(&bound);
  }
  return true;
}

bool Socket::Listen(int backlog) {
  if (!net::Listen(fd_, backlog)) return false;
  // The state must change before Arm, which derives the interest from it; an idle socket would not
  // be added to the set.
  state_ = kListening;
  return Arm();
}

bool Socket::Accept(Socket& s, net::Endpoint* address) {
  const int accepted = AcceptPending(address);
  if (accepted < 0) return false;
  AdoptAccepted(s, accepted);
  return true;
}

int Socket::AcceptPending(net::Endpoint* address) {
  const int accepted = net::Accept(fd_, address);
  if (accepted < 0) return -1;
  // AdoptAccepted uses the thread's window without checking it, so its existence is settled here.
  // Without a window the new descriptor is closed rather than leaked, and the window's error is
  // kept.
  if (!SocketWindow::Current()) {
    KeepLastError keep;
    net::Close(accepted);
    return -1;
  }
  return accepted;
}

void Socket::AdoptAccepted(Socket& s, int fd) {
  s.remoteName = "UNKNOWN";
  s.localName = localName;
  // Close has to run before the window is replaced, since it unregisters the old token from the
  // window the socket belonged to until now.
  s.Close();
  s.socketWindow = SocketWindow::Current();
  s.Attach(fd, events_);
}

void Socket::Attach(int fd, long events) {
  fd_ = fd;
  events_ = events;
  state_ = kConnected;
  // The token is needed before Arm, because epoll hands it back with each event as the key to this
  // socket.
  token_ = socketWindow->Register(this);
  Arm();
}

bool Socket::ConnectTo(const char* host, unsigned port) {
  remoteName = host ? host : "";
  std::uint32_t address = 0;
  if (!LookupHostAddress(remoteName, &address)) return false;
  if (net::Connect(fd_, address, static_cast<std::uint16_t>(port))) {
    state_ = kConnected;
    Arm();
    return true;
  }
  // A connect under way still returns false, so the caller must check for this error to tell it
  // from a real failure. Arm could overwrite the error, hence the guard around it.
  if (net::LastError() == net::kWsaEwouldblock) {
    state_ = kConnecting;
    KeepLastError keep;
    Arm();
  }
  return false;
}

bool Socket::Select(long events) {
  // The events are stored before Arm takes the lock and reads them. When two threads call at once,
  // the later Arm therefore sees the newest value, and the set ends up matching events_.
  events_ = events;
  return Arm();
}

unsigned Socket::Interest() const {
  switch (state_) {
    case kListening:
      // Listening is left level-triggered: connections still waiting after one accept are reported
      // again by the next Wait. The other states are edge-triggered.
      return (events_ & FD_ACCEPT) ? net::EpollSet::kReadable : 0u;
    case kConnecting: {
      unsigned interest = 0;
      // Writability is how a non-blocking connect reports its end, so FD_CONNECT asks for it even
      // when FD_WRITE is off.
      if (events_ & (FD_CONNECT | FD_WRITE)) interest |= net::EpollSet::kWritable;
      if (events_ & (FD_READ | FD_CLOSE)) interest |= net::EpollSet::kReadable;
      return interest ? interest | net::EpollSet::kEdgeTriggered : 0u;
    }
    case kConnected: {
      unsigned interest = 0;
      if (events_ & FD_WRITE) interest |= net::EpollSet::kWritable;
      // A peer's orderly close shows up as readability, so FD_CLOSE needs the readable interest as
      // well. FD_READ with FD_CLOSE, 0x21, gives readable plus edge-triggered; FD_OOB alone gives
      // 0.
      if (events_ & (FD_READ | FD_CLOSE)) interest |= net::EpollSet::kReadable;
      return interest ? interest | net::EpollSet::kEdgeTriggered : 0u;
    }
    case kIdle:
      break;
  }
  // An unconnected socket reports a hang-up at once; it joins the set only
  // once it listens or connects.
  return 0;
}

bool Socket::Arm() {
  if (fd_ < 0 || !socketWindow) return fd_ >= 0;
  // inSet_ and the epoll membership change under one lock, so concurrent callers can't both add
  // the descriptor or remove it twice.
  std::lock_guard<std::mutex> guard(socketWindow->lock_);
  unsigned interest = Interest();
  if (interest == 0) {
    if (inSet_) {
      inSet_ = false;
      return socketWindow->set_.Remove(fd_);
    }
    return true;
  }
  // Modify runs even when the interest is unchanged. It makes epoll check readiness afresh, so
  // data that arrived earlier is reported again despite edge triggering.
  if (inSet_) return socketWindow->set_.Modify(fd_, interest, token_);
  inSet_ = socketWindow->set_.Add(fd_, interest, token_);
  return inSet_;
}

void Socket::ResolvePeer() {
  SetBlocking(true);
  net::Endpoint peer;
  if (net::PeerAddress(fd_, &peer)) remoteName = AddressToName(&peer);
  SetBlocking(false);
}

bool Socket::SetBlocking(bool blocking) { return fd_ >= 0 && net::SetBlocking(fd_, blocking); }

long Socket::Send(const void* data, std::size_t length) {
  // A closed socket fails here with the number for "not a socket", so the descriptor value -1 is
  // not passed on.
  if (fd_ < 0) {
    net::SetLastError(net::kWsaEnotsock);
    return -1;
  }
  return net::Send(fd_, data, length);
}

long Socket::Receive(void* buffer, std::size_t length) {
  if (fd_ < 0) {
    net::SetLastError(net::kWsaEnotsock);
    return -1;
  }
  return net::Receive(fd_, buffer, length);
}

bool Socket::ShutDown(net::ShutdownHow how) {
  if (fd_ < 0) {
    net::SetLastError(net::kWsaEnotsock);
    return false;
  }
  return net::Shutdown(fd_, how);
}

void Socket::Close() {
  if (fd_ < 0) return;
  KeepLastError keep;
  if (socketWindow) {
    {
      // The inner scope releases the lock before Unregister, which takes the same non-recursive
      // mutex and would otherwise deadlock.
      std::lock_guard<std::mutex> guard(socketWindow->lock_);
      if (inSet_) socketWindow->set_.Remove(fd_);
      inSet_ = false;
    }
    socketWindow->Unregister(token_);
  }
  token_ = 0;
  // The descriptor is closed last. Its number can be reused at once by another thread, and a
  // removal from the epoll set after that could hit the wrong socket.
  net::Close(fd_);
  fd_ = -1;
  state_ = kIdle;
}

unsigned Socket::GetLocalPort() const {
  net::Endpoint local;
  if (!GetLocalAddress(&local)) return 0;
  return local.port;
}

bool Socket::GetPeerAddress(net::Endpoint* out) const { return fd_ >= 0 && net::PeerAddress(fd_, out); }

bool Socket::GetLocalAddress(net::Endpoint* out) const { return fd_ >= 0 && net::LocalAddress(fd_, out); }

void Socket::OnAccept(int) {}
void Socket::OnReceive(int) {}
void Socket::OnSend(int) {}
void Socket::OnClose(int) {}

void Socket::OnConnect(int error) {
  // A peer that was given by address keeps that text and costs no lookup. Otherwise the lookup
  // blocks this thread, and its other sockets wait for their notifications meanwhile.
  if (error == 0 && !StartsWithDigit(remoteName)) ResolvePeer();
}

// ---------------------------------------------------------------- window

std::shared_ptr<SocketWindow> SocketWindow::Current() {
  // A window is stored only once its epoll set is open, so after a failure the next call tries
  // again.
  if (!tlsSocketWindow) {
    auto window = std::make_shared<SocketWindow>();
    if (!window->IsOpen()) return nullptr;
    tlsSocketWindow = window;
  }
  return tlsSocketWindow;
}

std::shared_ptr<SocketWindow> SocketWindow::Existing() { return tlsSocketWindow; }

SocketWindow::SocketWindow() = default;
SocketWindow::~SocketWindow() = default;

bool SocketWindow::WatchFd(int fd) {
  // Descriptor 5 gets the token with bit 63 set and 5 in the low bits. Wait recognises the bit and
  // skips the event; socket tokens count up from 1 and stay clear of it.
  return set_.Add(fd, net::EpollSet::kReadable, kPlainFdToken | static_cast<std::uint32_t>(fd));
}

bool SocketWindow::UnwatchFd(int fd) { return set_.Remove(fd); }

std::uint64_t SocketWindow::Register(Socket* socket) {
  std::lock_guard<std::mutex> guard(lock_);
  // Tokens are not reused, unlike descriptors and object addresses. An event still queued for a
  // closed socket therefore finds nothing instead of reaching a newer socket.
  std::uint64_t token = nextToken_++;
  sockets_[token] = socket;
  return token;
}

void SocketWindow::Unregister(std::uint64_t token) {
  std::lock_guard<std::mutex> guard(lock_);
  sockets_.erase(token);
}

Socket* SocketWindow::Find(std::uint64_t token) {
  // The lock covers the map, not the socket's life after the return. Dispatch goes on using the
  // pointer, so a socket must not be destroyed on another thread during that time.
  std::lock_guard<std::mutex> guard(lock_);
  auto it = sockets_.find(token);
  return it == sockets_.end() ? nullptr : it->second;
}

std::size_t SocketWindow::GetSocketCount() {
  std::lock_guard<std::mutex> guard(lock_);
  return sockets_.size();
}

int SocketWindow::Wait(int timeoutMs) {
  constexpr int kMaxEvents = 64;
  net::EpollSet::Event events[kMaxEvents];
  // One call takes at most 64 events; further ready descriptors are left for the next call.
  int n = set_.Wait(events, kMaxEvents, timeoutMs);
  if (n < 0) return -1;
  int dispatched = 0;
  for (int i = 0; i < n; ++i) {
    const net::EpollSet::Event& e = events[i];
    if (e.token & kPlainFdToken) continue;
    // The count covers events whose socket was still registered, even if its events were switched
    // off and no handler ran.
    if (Dispatch(e)) ++dispatched;
  }
  return dispatched;
}

bool SocketWindow::Dispatch(const net::EpollSet::Event& e) {
  // Each handler may end the life of another socket of this batch, or of
  // this one, so the token is looked up again before every call.
  Socket* s = Find(e.token);
  if (!s) return false;
  long events = s->events_;
  switch (s->state_) {
    case Socket::kListening: {
      int error = e.error ? net::PendingError(s->fd_) : 0;
      if (events & FD_ACCEPT) s->OnAccept(error);
      return true;
    }
    case Socket::kConnecting: {
      // Readability alone does not settle a connect, so the socket goes on waiting for
      // writability, an error or a hang-up.
      if (!e.writable && !e.error && !e.hangup) return true;
      int error = net::PendingError(s->fd_);
      // A failed connect leaves the set (its hang-up would repeat for
      // nothing); a finished one keeps only the interest its events ask for.
      s->state_ = error == 0 ? Socket::kConnected : Socket::kIdle;
      // Arming before OnConnect puts the new state into effect first, so a handler that calls
      // Select or Close works on up-to-date membership.
      s->Arm();
      if (events & FD_CONNECT) s->OnConnect(error);
      if (error != 0) return true;
      // OnConnect may have closed or destroyed the socket; a missing token means s must not be
      // touched again.
      if ((s = Find(e.token)) == nullptr) return true;
      if (e.writable && (s->events_ & FD_WRITE)) s->OnSend(0);
      if (e.readable && (s = Find(e.token)) != nullptr && (s->events_ & FD_READ)) s->OnReceive(0);
      return true;
    }
    case Socket::kConnected:
      break;
    case Socket::kIdle:
      return true;
  }
  int error = e.error ? net::PendingError(s->fd_) : 0;
  if (e.readable && (events & FD_READ)) {
    // The error goes with the wake-up: a reader woken first would otherwise
    // take a reset for an orderly end of stream.
    s->OnReceive(error);
    if ((s = Find(e.token)) == nullptr) return true;
  }
  // events_ is read again here instead of using the copy taken at the start, because OnReceive may
  // have switched notifications off through Select.
  if (e.writable && !e.error && (s->events_ & FD_WRITE)) {
    s->OnSend(0);
    if ((s = Find(e.token)) == nullptr) return true;
  }
  // A plain hang-up with data still readable is left to the reader, which
  // sees the orderly close as a receive of 0 bytes after the last data.
  bool closed = e.error || (e.hangup && !e.readable);
  // A hang-up together with readable data gives false and leaves the close to the reader. An error
  // gives true even with readable data, so OnReceive and then OnClose both get the error when
  // their events are on.
  if (closed && (s->events_ & FD_CLOSE)) s->OnClose(error);
  return true;
}
