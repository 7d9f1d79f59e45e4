/*
 * Asks the system's resolver for IPv4 names and addresses, converting between network and host
 * byte order. A failure goes through LookupErrorToWsa together with errno, which getaddrinfo and
 * getnameinfo use for EAI_SYSTEM.
 */
#include "platform/name_resolution.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <cerrno>

#include "platform/socket.h"

namespace net {

int ResolveName(const std::string& name, std::vector<std::uint32_t>* addresses, std::string* canonicalName) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  // One entry per address rather than one per socket type.
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = canonicalName ? AI_CANONNAME : 0;
  addrinfo* result = nullptr;
  const int rc = ::getaddrinfo(name.c_str(), nullptr, &hints, &result);
  if (rc != 0) return LookupErrorToWsa(rc, errno);
  std::size_t found = 0;
  for (const addrinfo* ai = result; ai; ai = ai->ai_next) {
    if (ai->ai_family != AF_INET || !ai->ai_addr) continue;
    const auto* sa = reinterpret_cast<const sockaddr_in*>(ai->ai_addr);
    addresses->push_back(ntohl(sa->sin_addr.s_addr));
    ++found;
  }
  // The resolver puts the official name in the first entry of the list only.
  if (canonicalName && result && result->ai_canonname) *canonicalName = result->ai_canonname;
  ::freeaddrinfo(result);
  // found counts this call's addresses, so entries already in the vector do not hide an empty
  // answer.
  return found == 0 ? kWsaNoData : 0;
}

int ResolveAddress(std::uint32_t address, std::string* name) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(address);
  char host[NI_MAXHOST] = {};
  const int rc =
      ::getnameinfo(reinterpret_cast<const sockaddr*>(&sa), sizeof sa, host, sizeof host, nullptr, 0, NI_NAMEREQD);
  if (rc != 0) return LookupErrorToWsa(rc, errno);
  *name = host;
  return 0;
}

}  // namespace net
