/*
 * Sends host-name lookups through one process-wide pointer, which starts at the system resolver
 * and can be swapped atomically.
 */
#include "runtime/name_lookup.h"

#include <atomic>

#include "platform/host_name.h"
#include "platform/name_resolution.h"
#include "runtime/clock.h"

namespace {

NameLookup systemLookup;
std::atomic<NameLookup*> currentLookup{&systemLookup};

}  // namespace

std::string NameLookup::LocalHostName() { return platform::HostName(); }

int NameLookup::Forward(const std::string& name, std::vector<std::uint32_t>* addresses,
                        std::string* officialName) {
  Clock::BlockingScope blocking;
  return net::ResolveName(name, addresses, officialName);
}

int NameLookup::Reverse(std::uint32_t address, std::string* name) {
  Clock::BlockingScope blocking;
  return net::ResolveAddress(address, name);
}

// Acquire pairs with the exchange in SetNameLookup, so a thread that sees a new lookup also sees
// it fully built.
NameLookup& GetNameLookup() { return *currentLookup.load(std::memory_order_acquire); }

NameLookup* SetNameLookup(NameLookup* lookup) {
  NameLookup* previous = currentLookup.exchange(lookup ? lookup : &systemLookup);
  // Null stands for the system's lookup, so handing the result back to SetNameLookup restores it.
  return previous == &systemLookup ? nullptr : previous;
}
