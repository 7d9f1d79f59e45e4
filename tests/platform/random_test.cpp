#include "platform/random.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

// A fill that stopped early leaves a run of zeros behind; in random bytes a
// zero run of a whole block is as good as impossible (2^-128 each).
TEST(RandomBytesTest, FillsTheWholeBuffer) {
  constexpr std::size_t kBlock = 16;
  for (std::size_t size : {std::size_t(1) << 4, std::size_t(1) << 10, std::size_t(1) << 20}) {
    std::vector<unsigned char> buffer(size, 0);
    ASSERT_TRUE(platform::RandomBytes(buffer.data(), buffer.size()));
    for (std::size_t at = 0; at < size; at += kBlock) {
      const auto block = buffer.begin() + static_cast<long>(at);
      ASSERT_TRUE(std::any_of(block, block + kBlock, [](unsigned char b) { return b != 0; }))
          << "bytes " << at << "-" << at + kBlock << " of " << size << " left unfilled";
    }
  }
  EXPECT_TRUE(platform::RandomBytes(nullptr, 0));
}

}  // namespace
