/*
 * Compares the reported host name with the one the kernel publishes under /proc, less the newline
 * that ends it.
 */
#include "platform/host_name.h"

#include <gtest/gtest.h>

#include <string>

#include "support/temp_dir.h"

namespace {

TEST(HostNameTest, IsTheKernelsNameWhole) {
  std::string expected = ReadFile("/proc/sys/kernel/hostname");
  while (!expected.empty() && expected.back() == '\n') expected.pop_back();
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(platform::HostName(), expected);
}

}  // namespace
