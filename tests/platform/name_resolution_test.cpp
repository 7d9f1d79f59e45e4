/*
 * Resolves the loopback name to addresses and the loopback address back to a name; a return of 0
 * means success.
 */
#include "platform/name_resolution.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// The first octet sits in the highest byte.
constexpr std::uint32_t kLoopback = 0x7F000001;  // 127.0.0.1

bool Contains(const std::vector<std::uint32_t>& addresses, std::uint32_t address) {
  return std::find(addresses.begin(), addresses.end(), address) != addresses.end();
}

// Through the system's own resolver, which knows the loopback address by
// name on every machine.
TEST(NameResolutionTest, LoopbackResolvesBothWays) {
  std::vector<std::uint32_t> addresses;
  std::string official;
  EXPECT_EQ(net::ResolveName("localhost", &addresses, &official), 0);
  EXPECT_TRUE(Contains(addresses, kLoopback));
  EXPECT_FALSE(official.empty());

  std::string name;
  // The name found may be something other than "localhost", so the way back is tested with
  // whatever name the machine gives.
  ASSERT_EQ(net::ResolveAddress(kLoopback, &name), 0);
  ASSERT_FALSE(name.empty());
  std::vector<std::uint32_t> back;
  EXPECT_EQ(net::ResolveName(name, &back, nullptr), 0);
  EXPECT_TRUE(Contains(back, kLoopback)) << name;
}

}  // namespace
