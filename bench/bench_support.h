// What the load benchmarks share: the clock, this process's limits, the
// settings store of a server they start, free ports, and a latency
// histogram.
#pragma once

#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/registry_store.h"

namespace bench {

// The steady clock never steps back, so the difference of two readings is a valid duration. A
// single reading says nothing about the time of day.
inline std::int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Returns -1 for a pid of zero or less, for a process whose status cannot be opened and for one
// without a VmRSS line, so callers can tell a process that is gone from a small figure.
inline long ResidentKb(long pid) {
  if (pid <= 0) return -1;
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return -1;
}

inline long RaiseFileLimit(long wanted) {
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  if (static_cast<long>(limit.rlim_cur) < wanted) {
    // Only a privileged process may lift the hard limit. With wanted 10300 and a hard limit of
    // 4096 this asks for 10300 for both; if that is refused, the soft limit goes up to 4096
    // instead.
    rlimit raised{static_cast<rlim_t>(wanted), std::max(limit.rlim_max, static_cast<rlim_t>(wanted))};
    if (setrlimit(RLIMIT_NOFILE, &raised) != 0) {
      raised = {limit.rlim_max, limit.rlim_max};
      setrlimit(RLIMIT_NOFILE, &raised);
    }
    getrlimit(RLIMIT_NOFILE, &limit);
  }
  return static_cast<long>(limit.rlim_cur);
}

// ---- the servers ----

inline bool SetString(const std::string& path, const std::string& name, const std::string& value) {
  HKEY key = nullptr;
  if (registry::CreateKey(HKEY_LOCAL_MACHINE, path, false, &key) != ERROR_SUCCESS) return false;
  std::string data = value;
  // REG_SZ data counts its terminating NUL, so the stored data is one byte longer than value.
  data.push_back('\0');
  const bool ok = registry::SetValue(key, name, REG_SZ, data) == ERROR_SUCCESS;
  registry::CloseKey(key);
  return ok;
}

inline bool SetDword(const std::string& path, const std::string& name, std::uint32_t value) {
  HKEY key = nullptr;
  if (registry::CreateKey(HKEY_LOCAL_MACHINE, path, false, &key) != ERROR_SUCCESS) return false;
  // Lowest byte first, whatever the host's byte order: 600 (0x258) is stored as 58 02 00 00.
  const char bytes[4] = {char(value & 0xff), char((value >> 8) & 0xff), char((value >> 16) & 0xff),
                         char((value >> 24) & 0xff)};
  const bool ok = registry::SetValue(key, name, REG_DWORD, std::string(bytes, 4)) == ERROR_SUCCESS;
  registry::CloseKey(key);
  return ok;
}

inline std::string ConfigPath(const std::string& sub = "") {
  std::string path = "Software\\Loquorium\\Loquorium\\1.3";
  if (!sub.empty()) path += "\\" + sub;
  return path;
}

inline int FreePort() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  int port = 0;
  // Binding to port 0 lets the kernel pick a free port, which getsockname then reads back. If
  // either call fails, the result is 0.
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
    port = ntohs(address.sin_port);
  close(fd);
  return port;
}

inline bool IsListening(int port) {
  char wanted[16];
  // The table shows ports as four upper-case hex digits: 6667 becomes ":1A0B ". The blank pins the
  // end of the field, which is why one is added to local below.
  std::snprintf(wanted, sizeof wanted, ":%04X ", port);
  std::ifstream table("/proc/net/tcp");
  std::string line;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    fields >> slot >> local >> remote >> state;
    // State 0A is a listening socket. The heading line has no such state and drops out here.
    if (state == "0A" && (local + " ").find(wanted) != std::string::npos) return true;
  }
  return false;
}


class Histogram {
 public:
  void Add(std::int64_t ns) {
    ++counts[Bucket(static_cast<std::uint64_t>(std::max<std::int64_t>(ns, 0)))];
    ++total;
  }
  void Merge(const Histogram& other) {
    for (std::size_t i = 0; i < counts.size(); ++i) counts[i] += other.counts[i];
    total += other.total;
  }
  double QuantileMs(double q) const {
    if (total == 0) return 0;
    // The rank of the wanted sample, rounded up: the median of 5 samples is ceil(2.5), the 3rd.
    // The walk below takes at least rank 1, so q = 0 gives the smallest sample.
    const auto wanted = static_cast<std::uint64_t>(std::ceil(q * static_cast<double>(total)));
    std::uint64_t seen = 0;
    for (std::size_t i = 0; i < counts.size(); ++i) {
      seen += counts[i];
      if (seen >= std::max<std::uint64_t>(wanted, 1)) return Value(static_cast<int>(i)) / 1e6;
    }
    return Value(static_cast<int>(counts.size() - 1)) / 1e6;
  }
  std::uint64_t total = 0;

 private:
  static int Bucket(std::uint64_t v) {
    if (v < 64) return static_cast<int>(v);
    // e is the position of the highest set bit, and the six bits after it choose the sub-bucket.
    // For 1000, e is 9 and 1000 >> 3 is 125, which leaves 61, so the bucket is 4 * 64 + 61 = 317.
    // Value(317) turns that back into 125.5 * 8 = 1004.
    const int e = 63 - __builtin_clzll(v);
    return (e - 5) * 64 + static_cast<int>((v >> (e - 6)) & 63);
  }
  // The middle of the bucket.
  static double Value(int bucket) {
    if (bucket < 64) return bucket;
    const int e = bucket / 64 + 5;
    return std::ldexp(64.0 + bucket % 64 + 0.5, e - 6);
  }
  std::array<std::uint64_t, 64 * 60> counts{};
};


}  // namespace bench
