// The thin wrapper through which every part of the program reads and writes
// its settings: a key named by a path relative to a parent, opened for
// reading or created for writing on demand, with typed queries and setters
// that report success as a bool.
#pragma once

#include <string>

#include "platform/format.h"
#include "platform/registry_store.h"

class RegKey {
 public:
  // A root key: path below a predefined root. With a remote machine set
  // (Settings().remoteMachine), the first key made connects to that
  // machine's registry; when that fails the operator sees
  // kRemoteConnectFailedText and the process exits with kRemoteConnectExitCode.
  RegKey(HKEY root, const char* path);
  // A sub-key: its parent's handle is taken as it is at this moment.
  RegKey(RegKey* parent, const char* subKey);
  RegKey(RegKey& parent, const char* subKey);
  virtual ~RegKey();
  RegKey(const RegKey&) = delete;
  RegKey& operator=(const RegKey&) = delete;

  HKEY Open();                    // read access; null on failure
  HKEY Create(bool volatileKey);  // read and write; creates missing parents
  // Read and write access to a key that exists (an open key stays as it
  // is); null when it does not exist or cannot be written.
  HKEY OpenForWrite();
  bool Close();
  bool Delete();                  // true when there is nothing to delete

  // The name of the sub-key at index; empty past the end or on failure.
  std::string EnumSubKey(int index);

  // Reads at most 4 bytes whatever the type; value is left alone on failure.
  bool QueryDword(const std::string& name, DWORD* value);
  // The value's bytes without the last one (the terminating NUL).
  bool QueryString(const std::string& name, std::string& value);
  // REG_SZ as text, REG_DWORD as "%i", anything else "#ERROR# Invalid type".
  bool QueryAsString(const std::string& name, std::string& value);
  // Writes value into an existing REG_SZ or REG_DWORD value, keeping its type.
  bool SetValueKeepType(const std::string& name, const std::string& value);
  bool SetDword(const std::string& name, DWORD value);
  bool SetString(const std::string& name, const std::string& value);
  bool DeleteValue(const std::string& name);

  // The remote registry of this process: connects once when
  // Settings().remoteMachine is set. False when it cannot be reached (the
  // constructor then reports and exits; the host may call it first to report
  // the failure itself).
  static bool ConnectRemote(HKEY root = HKEY_LOCAL_MACHINE);
  // The handle made by ConnectRemote, or null.
  static HKEY RemoteHandle();
  // For tests: forgets the remote handle so that the next key connects anew.
  static void ResetRemote();

  // The folder of this machine's settings file (also while the keys are
  // another machine's): where files go that have no folder configured.
  static std::string StoreFolder();

  std::string path;
  HKEY handle = nullptr;
  HKEY parentHandle = nullptr;
  RegKey* parentKey = nullptr;
};

inline constexpr const char* kRemoteConnectFailedText = "Could not connect to remote system";
inline constexpr int kRemoteConnectExitCode = -1;

// The configuration root of this instance,
// "Software\Loquorium\<instance name>\1.3", followed by "\" and subKey when
// given. The key is not opened; the caller opens or creates it and deletes
// the object.
RegKey* OpenConfigKey(const char* subKey = nullptr);
// The path OpenConfigKey would use.
std::string ConfigKeyPath(const char* subKey = nullptr);
