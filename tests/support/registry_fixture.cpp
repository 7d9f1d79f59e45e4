/*
 * Seeds and reads registry values by path, opening the key for one operation and closing it before
 * returning. RootOf splits the path into a root handle and the rest, and Key holds the opened
 * handle. The typed setters encode their value into bytes and store it through SetRaw; the typed
 * getters fetch type and bytes through Query, check the type and decode. Which store all this
 * reaches hangs on an environment variable, so the constructor and Use call CloseAll and
 * ResetRemote after setting it.
 */
#include "registry_fixture.h"

#include <cstdlib>

#include "runtime/reg_key.h"

namespace {

// Splits "HKEY_CURRENT_USER\\a\\b" into its root and the rest; paths without
// a root name lie below HKEY_LOCAL_MACHINE.
HKEY RootOf(const std::string& keyPath, std::string* rest) {
  static const struct {
    const char* name;
    HKEY key;
  } roots[] = {{"HKEY_LOCAL_MACHINE", HKEY_LOCAL_MACHINE},
               {"HKEY_CURRENT_USER", HKEY_CURRENT_USER},
               {"HKEY_CLASSES_ROOT", HKEY_CLASSES_ROOT},
               {"HKEY_USERS", HKEY_USERS}};
  // Without a backslash, find returns npos and substr takes the whole path, so "HKEY_USERS" alone
  // yields that root and an empty rest. "HKEY_USERS\\a" has a first part of 10 characters, and the
  // rest starts at index 11: "a".
  std::string first = keyPath.substr(0, keyPath.find('\\'));
  for (const auto& root : roots) {
    if (EqualsNoCase(first, root.name)) {
      *rest = first.size() < keyPath.size() ? keyPath.substr(first.size() + 1) : "";
      return root.key;
    }
  }
  *rest = keyPath;
  return HKEY_LOCAL_MACHINE;
}

// An open key that closes itself.
class Key {
 public:
  // The status of the call is dropped; callers test get() for null instead.
  Key(const std::string& keyPath, bool create) {
    std::string rest;
    HKEY root = RootOf(keyPath, &rest);
    if (create) {
      registry::CreateKey(root, rest, false, &key_);
    } else {
      registry::OpenKey(root, rest, false, &key_);
    }
  }
  ~Key() {
    if (key_) registry::CloseKey(key_);
  }
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  HKEY get() const { return key_; }

 private:
  HKEY key_ = nullptr;
};

// Opens the key without creating it. A missing key and a missing value both give nullopt, so
// callers cannot tell them apart here.
std::optional<std::pair<DWORD, std::string>> Query(const std::string& keyPath, const std::string& name) {
  Key key(keyPath, false);
  DWORD type = 0;
  std::string data;
  if (!key.get() || registry::QueryValue(key.get(), name, &type, &data) != ERROR_SUCCESS) return std::nullopt;
  return std::make_pair(type, data);
}

}  // namespace

// Members are initialised in the order of their declaration: dir_ makes the folder, path_ names a
// file in it, and env_ needs path_. Reordering them in the class would break this.
TempRegistry::TempRegistry() : path_(dir_.File("registry.db")), env_("LOQUORIUM_REGISTRY", path_) {
  registry::CloseAll();
  RegKey::ResetRemote();
}

void TempRegistry::Use() {
  // Set directly and not through env_, so the value env_ saved at construction is still the one
  // restored at the end.
  setenv("LOQUORIUM_REGISTRY", path_.c_str(), 1);
  registry::CloseAll();
  RegKey::ResetRemote();
}

// The body runs before the members are destroyed, so the variable and the folder are still in
// place here. Then env_ restores the variable, and dir_, declared first, removes the folder last.
// Several stores must be destroyed in reverse order of creation for the oldest value to come back.
TempRegistry::~TempRegistry() {
  RegKey::ResetRemote();
  registry::CloseAll();
}

std::string TempRegistry::ConfigPath(const std::string& sub, const std::string& instance) {
  // ConfigPath("ChatNicks") gives Software\Loquorium\Loquorium\1.3\ChatNicks, which RootOf places
  // below HKEY_LOCAL_MACHINE.
  std::string path = "Software\\Loquorium\\" + instance + "\\1.3";
  if (!sub.empty()) path += "\\" + sub;
  return path;
}

bool TempRegistry::SetRaw(const std::string& keyPath, const std::string& name, DWORD type, const std::string& bytes) {
  Key key(keyPath, true);
  return key.get() && registry::SetValue(key.get(), name, type, bytes) == ERROR_SUCCESS;
}

bool TempRegistry::SetString(const std::string& keyPath, const std::string& name, const std::string& value) {
  // The terminating NUL is part of the stored bytes: "ab" is stored as three bytes, and GetString
  // takes the NUL off again.
  return SetRaw(keyPath, name, REG_SZ, value + std::string(1, '\0'));
}

bool TempRegistry::SetExpandString(const std::string& keyPath, const std::string& name, const std::string& value) {
  return SetRaw(keyPath, name, REG_EXPAND_SZ, value + std::string(1, '\0'));
}

bool TempRegistry::SetDword(const std::string& keyPath, const std::string& name, DWORD value) {
  std::string bytes;
  // Lowest byte first, whatever the host's byte order: 0x01020304 is stored as 04 03 02 01.
  for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
  return SetRaw(keyPath, name, REG_DWORD, bytes);
}

bool TempRegistry::SetBinary(const std::string& keyPath, const std::string& name,
                             const std::vector<std::uint8_t>& bytes) {
  return SetRaw(keyPath, name, REG_BINARY, std::string(bytes.begin(), bytes.end()));
}

bool TempRegistry::SetMultiString(const std::string& keyPath, const std::string& name,
                                  const std::vector<std::string>& values) {
  // Each string gets its own NUL and one more ends the list: {"a", "bc"} becomes the six bytes a,
  // NUL, b, c, NUL, NUL. An empty string inside the list reads back as its end.
  std::string bytes;
  for (const std::string& value : values) {
    bytes += value;
    bytes.push_back('\0');
  }
  bytes.push_back('\0');
  return SetRaw(keyPath, name, REG_MULTI_SZ, bytes);
}

bool TempRegistry::CreateKey(const std::string& keyPath) {
  Key key(keyPath, true);
  return key.get() != nullptr;
}

bool TempRegistry::DeleteKey(const std::string& keyPath) {
  std::string rest;
  HKEY root = RootOf(keyPath, &rest);
  return registry::DeleteTree(root, rest) == ERROR_SUCCESS;
}

bool TempRegistry::DeleteValue(const std::string& keyPath, const std::string& name) {
  Key key(keyPath, true);
  return key.get() && registry::DeleteValue(key.get(), name) == ERROR_SUCCESS;
}

std::optional<std::string> TempRegistry::GetString(const std::string& keyPath, const std::string& name) const {
  auto value = Query(keyPath, name);
  if (!value || (value->first != REG_SZ && value->first != REG_EXPAND_SZ)) return std::nullopt;
  std::string text = value->second;
  // Drops one NUL at most; a value stored without a terminator comes back whole.
  if (!text.empty() && text.back() == '\0') text.pop_back();
  return text;
}

std::optional<DWORD> TempRegistry::GetDword(const std::string& keyPath, const std::string& name) const {
  auto value = Query(keyPath, name);
  // The size check must precede the loop below, which indexes four bytes.
  if (!value || value->first != REG_DWORD || value->second.size() != 4) return std::nullopt;
  DWORD number = 0;
  // The cast to unsigned char keeps bytes from 0x80 up from turning negative before they are
  // widened and shifted.
  for (int i = 0; i < 4; ++i) number |= DWORD{static_cast<unsigned char>(value->second[i])} << (8 * i);
  return number;
}

std::optional<std::vector<std::uint8_t>> TempRegistry::GetBinary(const std::string& keyPath,
                                                                 const std::string& name) const {
  auto value = Query(keyPath, name);
  if (!value || value->first != REG_BINARY) return std::nullopt;
  return std::vector<std::uint8_t>(value->second.begin(), value->second.end());
}

std::optional<std::vector<std::string>> TempRegistry::GetMultiString(const std::string& keyPath,
                                                                     const std::string& name) const {
  auto value = Query(keyPath, name);
  if (!value || value->first != REG_MULTI_SZ) return std::nullopt;
  std::vector<std::string> values;
  const std::string& bytes = value->second;
  size_t start = 0;
  // For a, NUL, b, c, NUL, NUL: start 0 and end 1 give "a", start 2 and end 4 give "bc", and at 5
  // both are equal, which stops the loop. If the final NULs are missing, the last string runs to
  // the end of the data.
  while (start < bytes.size()) {
    size_t end = bytes.find('\0', start);
    if (end == std::string::npos) end = bytes.size();
    if (end == start) break;  // the empty string that ends the list
    values.push_back(bytes.substr(start, end - start));
    start = end + 1;
  }
  return values;
}

std::optional<DWORD> TempRegistry::GetType(const std::string& keyPath, const std::string& name) const {
  auto value = Query(keyPath, name);
  if (!value) return std::nullopt;
  return value->first;
}

std::optional<std::string> TempRegistry::GetRaw(const std::string& keyPath, const std::string& name) const {
  auto value = Query(keyPath, name);
  if (!value) return std::nullopt;
  return value->second;
}

bool TempRegistry::KeyExists(const std::string& keyPath) const {
  Key key(keyPath, false);
  return key.get() != nullptr;
}

bool TempRegistry::ValueExists(const std::string& keyPath, const std::string& name) const {
  return Query(keyPath, name).has_value();
}

std::vector<std::string> TempRegistry::SubKeys(const std::string& keyPath) const {
  Key key(keyPath, false);
  std::vector<std::string> names;
  std::string name;
  // Counts up from index 0 until EnumKey reports anything but success. A key that could not be
  // opened gives an empty list.
  for (DWORD i = 0; key.get() && registry::EnumKey(key.get(), i, &name) == ERROR_SUCCESS; ++i) names.push_back(name);
  return names;
}

std::vector<std::string> TempRegistry::ValueNames(const std::string& keyPath) const {
  Key key(keyPath, false);
  std::vector<std::string> names;
  std::string name;
  for (DWORD i = 0; key.get() && registry::EnumValue(key.get(), i, &name) == ERROR_SUCCESS; ++i) {
    names.push_back(name);
  }
  return names;
}
