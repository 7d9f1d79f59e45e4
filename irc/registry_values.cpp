/*
 * Turns raw registry data into numbers, flags, times and texts, lists sub-keys and trims blanks.
 * The typed readers fetch into locals through QueryTyped, check type and size, and assign the
 * caller's variable last, so a failed read leaves it alone. A failed query returns false silently;
 * a wrong type or size is also logged.
 */
#include "irc/registry_values.h"

#include <vector>

#include "irc/irc_config.h"
#include "runtime/log.h"
#include "runtime/reg_key.h"

namespace {

bool QueryTyped(RegKey& key, const char* name, DWORD* type, std::string* data) {
  if (key.handle == nullptr) return false;
  return registry::QueryValue(key.handle, name, type, data) == ERROR_SUCCESS;
}

void WarnBadValue(RegKey& key, const char* name, const char* expected) {
  Log(kLogWarning, "Registry value %s in %s is not %s; ignored", name, key.path.c_str(), expected);
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

}  // namespace

bool ReadNumber(RegKey& key, const char* name, std::int32_t& value) {
  DWORD type = REG_NONE;
  std::string data;
  if (!QueryTyped(key, name, &type, &data)) return false;
  if (type != REG_DWORD || data.size() != 4) {
    WarnBadValue(key, name, "a 4-byte number");
    return false;
  }
  // The low byte comes first, whatever the host's byte order. Reading through unsigned char keeps
  // a high byte from sign-extending: FE FF FF FF becomes 0xFFFFFFFE, which the cast turns into -2.
  const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
  const std::uint32_t raw = std::uint32_t(bytes[0]) | std::uint32_t(bytes[1]) << 8 |
                            std::uint32_t(bytes[2]) << 16 | std::uint32_t(bytes[3]) << 24;
  value = static_cast<std::int32_t>(raw);
  return true;
}

bool ReadFlag(RegKey& key, const char* name, bool& value) {
  std::int32_t number = 0;
  if (!ReadNumber(key, name, number)) return false;
  value = number != 0;
  return true;
}

bool ReadTime(RegKey& key, const char* name, std::time_t& value) {
  std::int32_t number = 0;
  if (!ReadNumber(key, name, number)) return false;
  value = std::time_t(number);
  return true;
}

bool ReadText(RegKey& key, const char* name, std::string& value) {
  DWORD type = REG_NONE;
  std::string data;
  if (!QueryTyped(key, name, &type, &data)) return false;
  if (type != REG_SZ && type != REG_EXPAND_SZ) {
    WarnBadValue(key, name, "a text");
    return false;
  }
  // The data may end with a NUL or lack one. Both "ab" and "ab" followed by NUL and "cd" give
  // "ab".
  const std::size_t nul = data.find('\0');
  if (nul != std::string::npos) data.resize(nul);
  value = std::move(data);
  return true;
}

void ForEachSubKey(RegKey& key, const std::function<void(const std::string& name)>& fn) {
  if (key.handle == nullptr) return;
  // The names are taken first and visited afterwards: the entries' own
  // sub-keys are enumerated (and written) while the list is walked, and the
  // store serves one enumeration at a time fastest.
  std::vector<std::string> names;
  for (DWORD index = 0;; ++index) {
    std::string name;
    // Any error ends the walk, not just the end of the list, and the names gathered so far are
    // still visited.
    if (registry::EnumKey(key.handle, index, &name) != ERROR_SUCCESS) break;
    if (!IsSafeKeyName(name)) {
      Log(kLogWarning, "Registry key %s has a sub-key with an unusable name; skipped", key.path.c_str());
      continue;
    }
    names.push_back(std::move(name));
  }
  for (const std::string& name : names) fn(name);
}

std::string TrimRight(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0 && IsSpace(text[end - 1])) --end;
  return std::string(text.substr(0, end));
}

std::string Trim(std::string_view text) {
  // For text that is all blanks, start reaches size(), where substr is still valid and yields an
  // empty view.
  std::size_t start = 0;
  while (start < text.size() && IsSpace(text[start])) ++start;
  return TrimRight(text.substr(start));
}
