// The registry of this system: a tree of keys with typed values, kept in one
// SQLite file per machine. Key and value names compare without regard to
// (ASCII) case and keep the case they were written with; values keep the
// Windows type number and exactly the bytes Windows would store, so that the
// rules written for the registry (a REG_SZ ends in its NUL, a REG_DWORD is 4
// bytes little-endian) hold unchanged.
//
// The file's schema is part of the contract, so that administrators and tests
// can read and seed it with the sqlite3 tool:
//   keys(id, parent, name COLLATE NOCASE, volatile, UNIQUE(parent, name))
//   "values"(key, name COLLATE NOCASE, type, data BLOB, PRIMARY KEY(key, name))
// A predefined root is a key with a NULL parent named as Windows names it.
//
// Every write is its own durable transaction (or part of a scoped
// Transaction); several processes share the file (WAL, busy time-out).
// Results are Windows error numbers: ERROR_SUCCESS (0) on success.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/format.h"

// Value types, as Windows numbers them.
inline constexpr DWORD REG_NONE = 0;
inline constexpr DWORD REG_SZ = 1;
inline constexpr DWORD REG_EXPAND_SZ = 2;
inline constexpr DWORD REG_BINARY = 3;
inline constexpr DWORD REG_DWORD = 4;
inline constexpr DWORD REG_MULTI_SZ = 7;

// Error numbers the store reports.
inline constexpr long ERROR_SUCCESS = 0;
inline constexpr long ERROR_FILE_NOT_FOUND = 2;     // no such key or value
inline constexpr long ERROR_ACCESS_DENIED = 5;      // read-only handle or file; key with sub-keys
inline constexpr long ERROR_INVALID_HANDLE = 6;
inline constexpr long ERROR_BAD_NETPATH = 53;       // remote registry not found
inline constexpr long ERROR_INVALID_PARAMETER = 87;
inline constexpr long ERROR_BUSY = 170;             // the file stayed locked past the busy time-out
inline constexpr long ERROR_MORE_DATA = 234;
inline constexpr long ERROR_NO_MORE_ITEMS = 259;
inline constexpr long ERROR_BADDB = 1009;           // not a registry file, or corrupt
inline constexpr long ERROR_CANTOPEN = 1011;
inline constexpr long ERROR_CANTREAD = 1012;
inline constexpr long ERROR_CANTWRITE = 1013;
inline constexpr long ERROR_KEY_DELETED = 1018;
inline constexpr long ERROR_CHILD_MUST_BE_VOLATILE = 1021;

// An open key. Null is "no key". The predefined roots below are valid for the
// whole process and need no closing (closing them is harmless).
struct RegHandle;
using HKEY = RegHandle*;

extern HKEY const HKEY_CLASSES_ROOT;
extern HKEY const HKEY_CURRENT_USER;
extern HKEY const HKEY_LOCAL_MACHINE;
extern HKEY const HKEY_USERS;

namespace registry {

// Key paths are relative to the parent handle, their parts separated by "\".
// An empty path opens the parent itself again (a new handle).
long OpenKey(HKEY parent, std::string_view path, bool write, HKEY* result);
// Creates the key and any missing parents (read and write access). A volatile
// key lives only while this process runs; below it only volatile keys can be
// made. created (optional) tells whether the key is new.
long CreateKey(HKEY parent, std::string_view path, bool isVolatile, HKEY* result, bool* created = nullptr);
long CloseKey(HKEY key);
// Deletes one key with its values; a key that still has sub-keys is refused
// (ERROR_ACCESS_DENIED), as on Windows NT.
long DeleteKey(HKEY parent, std::string_view path);
// Deletes the key with everything below it.
long DeleteTree(HKEY parent, std::string_view path);

// Enumeration by index, in case-insensitive alphabetical order (as Windows
// sorts: ASCII letters folded to upper case); ERROR_NO_MORE_ITEMS past the end.
long EnumKey(HKEY key, DWORD index, std::string* name);
long EnumValue(HKEY key, DWORD index, std::string* name, DWORD* type = nullptr, std::string* data = nullptr);
long CountSubKeys(HKEY key, DWORD* count);

// Values. The empty name is the key's default value. data holds the stored
// bytes as they are (binary, NULs included).
long QueryValue(HKEY key, std::string_view name, DWORD* type, std::string* data);
long SetValue(HKEY key, std::string_view name, DWORD type, std::string_view data);
long DeleteValue(HKEY key, std::string_view name);

// Another machine's registry: $LOQUORIUM_REMOTE_REGISTRIES/<machine>/registry.db
// (leading "\\" of the machine name ignored). The file must exist. result is
// that machine's predefined root; close it with CloseKey.
long ConnectRegistry(std::string_view machine, HKEY root, HKEY* result);

// Where this machine's registry lives: $LOQUORIUM_REGISTRY when set, else
// /var/lib/loquorium/registry.db for root and
// $XDG_STATE_HOME/loquorium/registry.db (~/.local/state/...) for others.
std::string StorePath();
// The folder of StorePath() (the place of an empty "Path").
std::string StoreFolder();
// The text of an error number ("The system cannot find the file specified.").
std::string ErrorText(long error);

// How long a call waits for a file that another process holds locked
// (10000 ms unless set); then it fails with ERROR_BUSY.
void SetBusyTimeoutMs(int ms);

// Drops this process's cached connections (and its volatile keys) of every
// file. Handles other than the predefined roots become invalid. Tests call it
// before they remove a registry file.
void CloseAll();

// A batch of writes that other processes see all at once or not at all.
// Every call of this thread on the same file joins it until Commit or
// destruction (which rolls back). Nested transactions join the outermost.
class Transaction {
 public:
  // The file of key (HKEY_LOCAL_MACHINE or null: this machine's registry).
  explicit Transaction(HKEY key = nullptr);
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  // False when the transaction could not begin.
  bool IsActive() const { return active_; }
  // True when every write inside succeeded and the commit did; otherwise
  // nothing of the batch is kept.
  bool Commit();
  void Rollback();

 private:
  void* store_ = nullptr;
  bool active_ = false;
  bool done_ = false;
};

}  // namespace registry
