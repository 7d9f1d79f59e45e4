// Typed reads of the IRC configuration's registry values. The layout stores
// texts as REG_SZ and numbers as REG_DWORD; a value of another type or size
// is refused with a WARNING line and read as missing, so that the field it
// would set keeps its default instead of taking stray bytes.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <string_view>

class RegKey;

// Each returns false when the value is missing or unusable (and then leaves
// value as it was, so callers preset their defaults).
bool ReadNumber(RegKey& key, const char* name, std::int32_t& value);
bool ReadFlag(RegKey& key, const char* name, bool& value);
// Times are stored as 32-bit seconds since 1970.
bool ReadTime(RegKey& key, const char* name, std::time_t& value);
// REG_SZ or REG_EXPAND_SZ, without its terminating NUL (and cut at an
// embedded one).
bool ReadText(RegKey& key, const char* name, std::string& value);

// Calls fn with the name of every sub-key of an open key, in the store's
// enumeration order, as the sub-keys stood when the call began. Names that cannot name a single key (empty, or holding
// a path separator) are skipped with a WARNING line.
void ForEachSubKey(RegKey& key, const std::function<void(const std::string& name)>& fn);

// White space removed at the end / at both ends.
std::string TrimRight(std::string_view text);
std::string Trim(std::string_view text);
