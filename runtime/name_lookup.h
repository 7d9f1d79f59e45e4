// Host-name lookups behind a seam: the system resolver by default, and a
// table of a test's own where the test must control what a reverse or
// forward lookup answers (a peer whose reverse name leads elsewhere, a name
// with a blank in it).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class NameLookup {
 public:
  virtual ~NameLookup() = default;
  // This machine's host name; empty when it cannot be read.
  virtual std::string LocalHostName();
  // The IPv4 addresses of name (host byte order) and, when officialName is
  // given, its official (canonical) name. 0, or the Windows Sockets number
  // of the lookup error (11001 host not found, ...).
  virtual int Forward(const std::string& name, std::vector<std::uint32_t>* addresses,
                      std::string* officialName);
  // The name registered for address (host byte order); 0 or the error.
  virtual int Reverse(std::uint32_t address, std::string* name);
};

// The lookups in use.
NameLookup& GetNameLookup();
// Replaces them (null restores the system's) and returns the previous ones.
// Meant for tests, before the threads that resolve names run.
NameLookup* SetNameLookup(NameLookup* lookup);
