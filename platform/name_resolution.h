// The system's resolver for IPv4: host names to addresses and addresses back
// to names. Addresses are in host byte order. Results are 0 or a Windows
// Sockets number (11001 host not found, 11002 try again, ...), translated by
// LookupErrorToWsa. Both calls block for as long as the resolver takes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace net {

// Appends the IPv4 addresses of name, in the resolver's order, to addresses
// and, when canonicalName is given and the resolver reports one, sets it to
// the name's official name. A dotted address resolves to itself. 11004 when
// the name has no IPv4 address.
int ResolveName(const std::string& name, std::vector<std::uint32_t>* addresses, std::string* canonicalName);

// The name registered for address. An address without a name is an error,
// never its dotted form.
int ResolveAddress(std::uint32_t address, std::string* name);

}  // namespace net
