/*
 * Reads and writes settings through a registry store, where an object pairs a parent handle and a
 * path with its own handle once it is opened. Open, OpenForWrite and Create fill that handle, and
 * the queries, setters and enumeration only fail while it is null, so one of the three has to be
 * called first. With a remote machine set, one process-wide handle, guarded by a mutex, takes the
 * place of the predefined root. Failures of the store come back as false, a null handle or an
 * empty string.
 */
#include "runtime/reg_key.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "runtime/process_settings.h"

namespace {

std::mutex remoteMutex;
HKEY remoteHandle = nullptr;  // guarded by remoteMutex

// Adds the NUL that a stored string ends with, so "abc" is written as four bytes; TextOf takes it
// off again.
std::string StringBytes(const std::string& value) {
  std::string bytes = value;
  bytes.push_back('\0');
  return bytes;
}

// The text of a stored string: its bytes without the terminating NUL. Only a
// NUL is dropped, so no real character is lost when a writer left it out,
// and the inner NULs of a multi-string stay.
std::string TextOf(const std::string& bytes) {
  // One NUL at most goes: "a\0b\0\0" comes back as "a\0b\0".
  if (!bytes.empty() && bytes.back() == '\0') return bytes.substr(0, bytes.size() - 1);
  return bytes;
}

}  // namespace

bool RegKey::ConnectRemote(HKEY root) {
  std::lock_guard<std::mutex> lock(remoteMutex);
  // Tested under the lock, so two threads making their first keys at once still connect only once.
  if (remoteHandle) return true;
  const std::string& machine = Settings().remoteMachine;
  if (machine.empty()) return false;
  // remoteHandle is set only on success, so a later call can try again after a failure.
  HKEY handle = nullptr;
  if (registry::ConnectRegistry(machine, root ? root : HKEY_LOCAL_MACHINE, &handle) != ERROR_SUCCESS) return false;
  remoteHandle = handle;
  return true;
}

HKEY RegKey::RemoteHandle() {
  std::lock_guard<std::mutex> lock(remoteMutex);
  return remoteHandle;
}

void RegKey::ResetRemote() {
  std::lock_guard<std::mutex> lock(remoteMutex);
  if (remoteHandle) registry::CloseKey(remoteHandle);
  remoteHandle = nullptr;
}

std::string RegKey::StoreFolder() { return registry::StoreFolder(); }

RegKey::RegKey(HKEY root, const char* path) : path(path ? path : "") {
  // RemoteHandle and ConnectRemote each take remoteMutex themselves, so it must not be held here.
  if (!Settings().remoteMachine.empty() && !RemoteHandle() && !ConnectRemote(root)) {
    ShowMessageBox(kRemoteConnectFailedText);
    std::exit(kRemoteConnectExitCode);
  }
  HKEY remote = RemoteHandle();
  parentHandle = remote ? remote : root;
}

// The parent is not owned. Its handle is null here when it has not been opened yet; Open then
// fails, while Create goes back to parentKey, which must still be alive.
RegKey::RegKey(RegKey* parent, const char* subKey)
    : path(subKey ? subKey : ""), parentHandle(parent ? parent->handle : nullptr), parentKey(parent) {}

RegKey::RegKey(RegKey& parent, const char* subKey) : RegKey(&parent, subKey) {}

RegKey::~RegKey() { Close(); }

HKEY RegKey::Open() {
  if (handle) return handle;
  if (!parentHandle) return nullptr;
  HKEY opened = nullptr;
  if (registry::OpenKey(parentHandle, path, false, &opened) != ERROR_SUCCESS) return nullptr;
  handle = opened;
  return handle;
}

HKEY RegKey::OpenForWrite() {
  if (handle) return handle;
  if (!parentHandle) return nullptr;
  HKEY opened = nullptr;
  if (registry::OpenKey(parentHandle, path, true, &opened) != ERROR_SUCCESS) return nullptr;
  handle = opened;
  return handle;
}

HKEY RegKey::Create(bool volatileKey) {
  if (handle) return handle;
  // Climbs the chain of unopened parents and creates from the top down: for C below B below A, A
  // is made first, then B, then C. Parents are made non-volatile even when this key is volatile.
  // If one fails, its handle stays null and so does this result.
  if (!parentHandle && parentKey) {
    parentKey->Create(false);
    parentHandle = parentKey->handle;
  }
  if (!parentHandle) return nullptr;
  HKEY created = nullptr;
  if (registry::CreateKey(parentHandle, path, volatileKey, &created) != ERROR_SUCCESS) return nullptr;
  handle = created;
  return handle;
}

bool RegKey::Close() {
  if (!handle) return true;
  long result = registry::CloseKey(handle);
  // Forgotten even when closing failed, so the handle is not closed a second time by the
  // destructor.
  handle = nullptr;
  return result == ERROR_SUCCESS;
}

bool RegKey::Delete() {
  if (!handle && !Open()) return true;
  // Deletion goes through the parent's handle and the path, so this key's own handle is given up
  // first.
  Close();
  return registry::DeleteKey(parentHandle, path) == ERROR_SUCCESS;
}

std::string RegKey::EnumSubKey(int index) {
  std::string name;
  if (!handle || index < 0) return "";
  if (registry::EnumKey(handle, static_cast<DWORD>(index), &name) != ERROR_SUCCESS) return "";
  // Callers read names into a buffer of 256 characters.
  if (name.size() > 255) return "";
  return name;
}

bool RegKey::QueryDword(const std::string& name, DWORD* value) {
  if (!handle || !value) return false;
  std::string data;
  // A value longer than four bytes is refused, not cut, and the caller's number stays as it was.
  if (registry::QueryValue(handle, name, nullptr, &data) != ERROR_SUCCESS || data.size() > 4) return false;
  // Only the bytes the value has are replaced, as the registry fills a
  // caller's 4-byte buffer.
  DWORD result = *value;
  // Lowest byte first: with 0x11223344 in *value and the stored bytes AA BB, the result is
  // 0x1122BBAA. An empty value changes nothing and still succeeds.
  for (size_t i = 0; i < data.size(); ++i) {
    result &= ~(DWORD{0xFF} << (8 * i));
    result |= DWORD{static_cast<unsigned char>(data[i])} << (8 * i);
  }
  *value = result;
  return true;
}

bool RegKey::QueryString(const std::string& name, std::string& value) {
  if (!handle) return false;
  std::string data;
  if (registry::QueryValue(handle, name, nullptr, &data) != ERROR_SUCCESS) return false;
  value = TextOf(data);
  return true;
}

bool RegKey::QueryAsString(const std::string& name, std::string& value) {
  if (!handle) return false;
  DWORD type = REG_NONE;
  std::string data;
  if (registry::QueryValue(handle, name, &type, &data) != ERROR_SUCCESS) return false;
  if (type == REG_SZ) {
    value = TextOf(data);
  } else if (type == REG_DWORD) {
    DWORD number = 0;
    // Missing high bytes count as zero and bytes past the fourth are ignored: 2C 01 gives 300.
    for (size_t i = 0; i < data.size() && i < 4; ++i) number |= DWORD{static_cast<unsigned char>(data[i])} << (8 * i);
    // Shown as signed, so four FF bytes read as "-1".
    value = Format("%i", static_cast<int>(number));
  } else {
    // This still returns true, so the caller receives the marker as the value's text.
    value = "#ERROR# Invalid type";
  }
  return true;
}

bool RegKey::SetValueKeepType(const std::string& name, const std::string& value) {
  if (!handle) return false;
  DWORD type = REG_NONE;
  // Only the type is asked for. A name that does not exist fails here, so this method never adds a
  // value.
  if (registry::QueryValue(handle, name, &type, nullptr) != ERROR_SUCCESS) return false;
  if (type == REG_SZ) return SetString(name, value);
  if (type == REG_DWORD) {
    // The number at the start of the text, as atoi reads it; 0 when there is none.
    long long number = std::strtoll(value.c_str(), nullptr, 10);
    // The cast keeps the low 32 bits: "-1" is stored as 0xFFFFFFFF, and "12abc" as 12.
    return SetDword(name, static_cast<DWORD>(number));
  }
  return false;
}

bool RegKey::SetDword(const std::string& name, DWORD value) {
  if (!handle) return false;
  char bytes[4];
  // Written lowest byte first whatever the host's byte order, as QueryDword reads it: 300 becomes
  // 2C 01 00 00.
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
  return registry::SetValue(handle, name, REG_DWORD, std::string_view(bytes, 4)) == ERROR_SUCCESS;
}

bool RegKey::SetString(const std::string& name, const std::string& value) {
  if (!handle) return false;
  return registry::SetValue(handle, name, REG_SZ, StringBytes(value)) == ERROR_SUCCESS;
}

bool RegKey::DeleteValue(const std::string& name) {
  if (!handle) return false;
  return registry::DeleteValue(handle, name) == ERROR_SUCCESS;
}

std::string ConfigKeyPath(const char* subKey) {
  std::string instance = Settings().instanceName.empty() ? "Loquorium" : Settings().instanceName;
  // The instance name is one key below the product's: a "\" in it must not
  // lead into another instance's (or another product's) keys.
  for (char& c : instance) {
    // With instance "a\b" and subKey "HTTP" the path is "Software\Loquorium\a/b\1.3\HTTP".
    if (c == '\\') c = '/';
  }
  std::string path = "Software\\Loquorium\\" + instance + "\\1.3";
  if (subKey && *subKey) {
    path += "\\";
    path += subKey;
  }
  return path;
}

RegKey* OpenConfigKey(const char* subKey) { return new RegKey(HKEY_LOCAL_MACHINE, ConfigKeyPath(subKey).c_str()); }
