#include "runtime/name_lookup.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>

#include "platform/socket.h"
#include "runtime/clock.h"

namespace {

NameLookup systemLookup;
std::atomic<NameLookup*> currentLookup{&systemLookup};

}  // namespace

std::string NameLookup::LocalHostName() {
  char name[HOST_NAME_MAX + 1] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return std::string();
  return name;
}

int NameLookup::Forward(const std::string& name, std::vector<std::uint32_t>* addresses,
                        std::string* officialName) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = officialName ? AI_CANONNAME : 0;
  addrinfo* result = nullptr;
  int rc;
  {
    Clock::BlockingScope blocking;
    rc = ::getaddrinfo(name.c_str(), nullptr, &hints, &result);
  }
  if (rc != 0) return net::LookupErrorToWsa(rc, errno);
  for (addrinfo* ai = result; ai; ai = ai->ai_next) {
    if (ai->ai_family != AF_INET || !ai->ai_addr) continue;
    const auto* sa = reinterpret_cast<const sockaddr_in*>(ai->ai_addr);
    addresses->push_back(ntohl(sa->sin_addr.s_addr));
  }
  if (officialName && result && result->ai_canonname) *officialName = result->ai_canonname;
  ::freeaddrinfo(result);
  return addresses->empty() ? net::kWsaNoData : 0;
}

int NameLookup::Reverse(std::uint32_t address, std::string* name) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(address);
  char host[NI_MAXHOST] = {};
  int rc;
  {
    Clock::BlockingScope blocking;
    rc = ::getnameinfo(reinterpret_cast<sockaddr*>(&sa), sizeof sa, host, sizeof host, nullptr, 0, NI_NAMEREQD);
  }
  if (rc != 0) return net::LookupErrorToWsa(rc, errno);
  *name = host;
  return 0;
}

NameLookup& GetNameLookup() { return *currentLookup.load(std::memory_order_acquire); }

NameLookup* SetNameLookup(NameLookup* lookup) {
  NameLookup* previous = currentLookup.exchange(lookup ? lookup : &systemLookup);
  return previous == &systemLookup ? nullptr : previous;
}
