// What the fuzz tests share: a random stream that is the same on every
// machine, so that a failing seed replays anywhere, and a way to show a
// hostile input in a failure message without flooding the terminal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/format.h"

namespace fuzz {

// splitmix64: small, fast and portable.
class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}
  std::uint64_t Next() {
    std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
  std::size_t Below(std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(Next() % n); }
  bool OneIn(std::size_t n) { return Below(n) == 0; }

 private:
  std::uint64_t state_;
};

// Control and high bytes escaped, and only the first `shown` bytes kept.
inline std::string Printable(const std::string& line, std::size_t shown) {
  std::string out;
  for (unsigned char c : line.substr(0, shown))
    out += (c < 0x20 || c >= 0x7f) ? Format("\\x%02x", c) : std::string(1, char(c));
  if (line.size() > shown) out += Format("...(%zu bytes)", line.size());
  return out;
}

}  // namespace fuzz
