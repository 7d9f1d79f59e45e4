// The registry store over SQLite. Connections are pooled per file and leased
// for one call (or pinned to a thread for a Transaction), so that threads
// never share a connection and every call sees the other processes' commits.
#include "platform/registry_store.h"

#include <fcntl.h>
#include <pwd.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace {

constexpr size_t kMaxKeyNameLength = 255;
constexpr size_t kMaxValueNameLength = 16383;

// A root is a row whose parent is NULL. volatile is 0 for a stable key, else the token of the
// process that owns it (see OwnToken). The cascades remove a key's values and its subtree together
// with its row, so no code here walks a subtree to delete it. NOCASE on the names makes look-ups
// and the uniqueness rules ignore ASCII case. "values" is quoted because it is an SQL keyword.
const char* const kSchema =
    "CREATE TABLE IF NOT EXISTS keys(id INTEGER PRIMARY KEY, parent INTEGER REFERENCES keys(id) ON DELETE CASCADE, "
    "name TEXT NOT NULL COLLATE NOCASE, volatile INTEGER NOT NULL DEFAULT 0, UNIQUE(parent, name));"
    "CREATE TABLE IF NOT EXISTS \"values\"(key INTEGER NOT NULL REFERENCES keys(id) ON DELETE CASCADE, "
    "name TEXT NOT NULL COLLATE NOCASE, type INTEGER NOT NULL, data BLOB NOT NULL, PRIMARY KEY(key, name));";

// Read at each lease of a pooled connection, so a change reaches connections that are already
// open.
std::atomic<int> busyTimeoutMs{10000};

// Windows sorts names by their upper-case form; NOCASE folds to lower case,
// which puts "_" and "[" before the letters instead of after them.
int CompareUpperFold(void*, int lengthA, const void* a, int lengthB, const void* b) {
  const unsigned char* x = static_cast<const unsigned char*>(a);
  const unsigned char* y = static_cast<const unsigned char*>(b);
  int n = lengthA < lengthB ? lengthA : lengthB;
  // For example, "a" folds to 65 and "_" stays 95, so "a" sorts before "_"; lower case would give
  // 97 and the opposite order.
  for (int i = 0; i < n; ++i) {
    unsigned char cx = static_cast<unsigned char>(ToUpperChar(static_cast<char>(x[i])));
    unsigned char cy = static_cast<unsigned char>(ToUpperChar(static_cast<char>(y[i])));
    if (cx != cy) return cx < cy ? -1 : 1;
  }
  return lengthA == lengthB ? 0 : (lengthA < lengthB ? -1 : 1);
}

// ---- volatile keys: owned by a process, identified by pid and start time ----

long long ProcessStartTime(pid_t pid) {
  // Reads the start time from the process's stat line; -1 when the process is gone or the line
  // cannot be parsed.
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
  FILE* file = std::fopen(path, "r");
  if (!file) return -1;
  char buffer[1024];
  size_t n = std::fread(buffer, 1, sizeof buffer - 1, file);
  std::fclose(file);
  buffer[n] = 0;
  // The command name may hold blanks and parentheses: fields count from the last ')'.
  const char* p = std::strrchr(buffer, ')');
  if (!p) return -1;
  // The text after ')' begins with the blank before field 3, so the count starts at 2 and each
  // blank raises it by one. When it reaches 22, p stands just behind that blank, on the first
  // digit of the start time.
  int field = 2;
  for (++p; *p && field < 22; ++p) {
    if (*p == ' ') ++field;
  }
  if (field != 22) return -1;
  return std::atoll(p);
}

constexpr int kPidBits = 22;  // pid_max is at most 2^22

// Packs the low 40 bits of the start time above the 22 bits of the pid, 62 bits in all, so the
// token stays positive. With start 5 and pid 1000 it is 5 * 4194304 + 1000 = 20972520. The start
// time tells this process from a later one that gets the same pid, and a pid above 0 keeps the
// token from being 0, the mark of a stable key.
long long OwnToken() {
  static const long long token = [] {
    long long start = ProcessStartTime(getpid());
    if (start < 0) start = 0;
    return ((start & ((1LL << 40) - 1)) << kPidBits) | static_cast<long long>(getpid());
  }();
  return token;
}

// Splits the token back into pid and start time. A pid that now belongs to another process has a
// different start time, so the old owner counts as dead.
bool TokenAlive(long long token) {
  if (token == OwnToken()) return true;
  pid_t pid = static_cast<pid_t>(token & ((1LL << kPidBits) - 1));
  long long start = token >> kPidBits;
  if (pid <= 0) return false;
  long long actual = ProcessStartTime(pid);
  return actual >= 0 && (actual & ((1LL << 40) - 1)) == start;
}

// ---- connections and stores ----

// The sorted children of the key enumerated last, so that a loop over index
// 0, 1, 2, ... sorts them once instead of once per index.
struct EnumEntry {
  std::string name;
  DWORD type = 0;
  std::string data;
};
// The list serves a request when sql, key and dataVersion match. sql is compared as a pointer, so
// a caller must pass the same literal each time.
struct EnumCache {
  bool valid = false;
  const char* sql = nullptr;
  long long key = 0;
  long long dataVersion = -1;  // changes when another connection commits
  std::vector<EnumEntry> entries;
};

// Used by one thread at a time: once open it lies in a store's idle list, or belongs to a Lease or
// to a Pin. That single ownership is what allows SQLITE_OPEN_NOMUTEX.
struct Connection {
  sqlite3* db = nullptr;
  int busyTimeout = -1;
  // Keyed by the address of the SQL text, not by its content, so Prepare must be given string
  // literals: a text in a reused buffer would find the wrong statement.
  std::unordered_map<const char*, sqlite3_stmt*> statements;
  EnumCache enumCache;  // dropped by every write through this connection

  void Invalidate() { enumCache.valid = false; }

  ~Connection() {
    for (auto& entry : statements) sqlite3_finalize(entry.second);
    if (db) sqlite3_close_v2(db);
  }
  // A cached prepared statement for a literal SQL text; null on failure.
  sqlite3_stmt* Prepare(const char* sql) {
    auto found = statements.find(sql);
    if (found != statements.end()) {
      sqlite3_reset(found->second);
      sqlite3_clear_bindings(found->second);
      return found->second;
    }
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr) != SQLITE_OK) return nullptr;
    statements.emplace(sql, statement);
    return statement;
  }
};

// One registry file as this process uses it. mutex guards idle, purged and closed; the atomics are
// read and set without it.
struct Store {
  std::string path;
  bool remote = false;
  std::mutex mutex;
  std::vector<std::unique_ptr<Connection>> idle;
  bool purged = false;         // dead processes' volatile keys removed
  std::atomic<bool> ownVolatile{false};  // this process made volatile keys here
  bool closed = false;         // dropped by CloseAll: its handles are dead
  std::atomic<bool> reported{false};  // the error line was written

  // Writes the first error and swallows later ones until OpenConnection succeeds again, so a
  // lasting fault does not fill stderr.
  void Report(const std::string& what) {
    if (!reported.exchange(true)) std::fprintf(stderr, "Registry: %s: %s\n", path.c_str(), what.c_str());
  }
};

struct StoreMap {
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<Store>> stores;
};

StoreMap& Stores() {
  static StoreMap* map = new StoreMap;  // left alive for handles used during exit
  return *map;
}

std::shared_ptr<Store> GetStore(const std::string& path, bool remote) {
  StoreMap& map = Stores();
  std::lock_guard<std::mutex> lock(map.mutex);
  // The prefix keeps a file reached as another machine's registry apart from the same file used as
  // the local one, since the two differ in creation, journal mode and purging.
  std::shared_ptr<Store>& store = map.stores[(remote ? "R:" : "L:") + path];
  if (!store) {
    store = std::make_shared<Store>();
    store->path = path;
    store->remote = remote;
  }
  return store;
}

long ErrorFromSqlite(int code) {
  // The low byte is the primary code: an extended 266 is 256 + 10 and maps like a plain
  // SQLITE_IOERR, which is 10.
  switch (code & 0xff) {
    case SQLITE_OK:
    case SQLITE_DONE:
    case SQLITE_ROW: return ERROR_SUCCESS;
    case SQLITE_BUSY:
    case SQLITE_LOCKED: return ERROR_BUSY;
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH: return ERROR_ACCESS_DENIED;
    case SQLITE_NOTADB:
    case SQLITE_CORRUPT:
    case SQLITE_FORMAT:
    case SQLITE_SCHEMA:
    case SQLITE_ERROR: return ERROR_BADDB;
    case SQLITE_CANTOPEN: return ERROR_CANTOPEN;
    // This is where a foreign key without its row ends up: the constraint refuses a value or
    // subkey whose key row has gone.
    case SQLITE_CONSTRAINT: return ERROR_KEY_DELETED;
    case SQLITE_FULL:
    case SQLITE_IOERR: return ERROR_CANTWRITE;
    default: return ERROR_CANTREAD;
  }
}

// Climbs until it meets a folder that exists, then makes the missing ones on the way back. For
// "/a/b/c" with just "/a" there, it makes "/a/b" and then "/a/b/c".
bool MakeFolders(const std::string& folder) {
  if (folder.empty()) return true;
  struct stat info;
  if (stat(folder.c_str(), &info) == 0) return S_ISDIR(info.st_mode);
  size_t slash = folder.find_last_of('/');
  if (slash != std::string::npos && slash > 0 && !MakeFolders(folder.substr(0, slash))) return false;
  return mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST;
}

std::string FolderOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

bool Exec(Connection& connection, const char* sql, int* code = nullptr) {
  int rc = sqlite3_exec(connection.db, sql, nullptr, nullptr, nullptr);
  if (code) *code = rc;
  return rc == SQLITE_OK;
}

// Looks for dead owners first and takes the write lock only when there are some, so an ordinary
// start does not wait for a writer. Deleting by token takes the keys' values and subtrees along
// through the cascades. When the lock cannot be had or the commit fails, the rows stay.
void PurgeDeadVolatileKeys(Connection& connection) {
  std::vector<long long> dead;
  if (sqlite3_stmt* s = connection.Prepare("SELECT DISTINCT volatile FROM keys WHERE volatile <> 0")) {
    while (sqlite3_step(s) == SQLITE_ROW) {
      long long token = sqlite3_column_int64(s, 0);
      if (!TokenAlive(token)) dead.push_back(token);
    }
    sqlite3_reset(s);
  }
  if (dead.empty() || !Exec(connection, "BEGIN IMMEDIATE")) return;
  connection.Invalidate();
  for (long long token : dead) {
    if (sqlite3_stmt* s = connection.Prepare("DELETE FROM keys WHERE volatile = ?")) {
      sqlite3_bind_int64(s, 1, token);
      sqlite3_step(s);
      sqlite3_reset(s);
    }
  }
  if (!Exec(connection, "COMMIT")) Exec(connection, "ROLLBACK");
}

// Opens a new connection to the store's file, creating file and schema on
// first use of this machine's registry. Null (after the error line) on failure.
std::unique_ptr<Connection> OpenConnection(Store& store, long* error) {
  if (!store.remote) {
    if (!MakeFolders(FolderOf(store.path))) {
      store.Report(Format("cannot create the folder %s: %s", FolderOf(store.path).c_str(), std::strerror(errno)));
      *error = ERROR_CANTOPEN;
      return nullptr;
    }
    // Created here rather than by SQLite so that it is private from the first
    // byte on: it holds passwords in the stored format. Only a missing file is
    // opened by hand: closing any descriptor of a file drops every lock this
    // process holds on it, those of its open connections too, and another
    // process would then take the write-ahead log away from under them (its
    // commits unseen here, ours written to a deleted log).
    struct stat existing;
    if (stat(store.path.c_str(), &existing) != 0) {
      int fd = open(store.path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      if (fd < 0 && errno != EEXIST) {
        store.Report(Format("cannot open: %s", std::strerror(errno)));
        *error = errno == EACCES ? ERROR_ACCESS_DENIED : ERROR_CANTOPEN;
        return nullptr;
      }
      if (fd >= 0) close(fd);
    } else if (access(store.path.c_str(), R_OK) != 0) {
      store.Report(Format("cannot open: %s", std::strerror(errno)));
      *error = errno == EACCES ? ERROR_ACCESS_DENIED : ERROR_CANTOPEN;
      return nullptr;
    }
  }
  auto connection = std::make_unique<Connection>();
  // Without SQLITE_OPEN_CREATE a missing file is an error here and not a new file with permissions
  // of SQLite's choosing.
  int rc = sqlite3_open_v2(store.path.c_str(), &connection->db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    store.Report(Format("cannot open: %s", connection->db ? sqlite3_errmsg(connection->db) : sqlite3_errstr(rc)));
    *error = ErrorFromSqlite(rc);
    return nullptr;
  }
  connection->busyTimeout = busyTimeoutMs.load();
  sqlite3_busy_timeout(connection->db, connection->busyTimeout);
  sqlite3_extended_result_codes(connection->db, 0);
  // Collations belong to a connection, so each new one registers WINCASE; the queries of EnumKey
  // and EnumValue could not be prepared without it.
  sqlite3_create_collation(connection->db, "WINCASE", SQLITE_UTF8, nullptr, CompareUpperFold);
  // SQLite normally leaves foreign keys off on a new connection, and without them a deleted key
  // would leave its values and subkeys behind.
  Exec(*connection, "PRAGMA foreign_keys = ON");
  // The first statement that reads the file tells whether it is a database.
  int tables = -1;
  // A new, empty file counts 0 tables and a registry 2; tables stays -1 when the file cannot be
  // read as a database.
  if (sqlite3_stmt* s = connection->Prepare(
          "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name IN ('keys', 'values')")) {
    rc = sqlite3_step(s);
    if (rc == SQLITE_ROW) tables = sqlite3_column_int(s, 0);
    sqlite3_reset(s);
  } else {
    rc = sqlite3_errcode(connection->db);
  }
  if (tables < 0) {
    store.Report(Format("cannot read: %s", sqlite3_errmsg(connection->db)));
    *error = ErrorFromSqlite(rc == SQLITE_ROW ? SQLITE_ERROR : rc);
    return nullptr;
  }
  if (tables < 2) {
    if (store.remote) {
      store.Report("not a registry file");
      *error = ERROR_BADDB;
      return nullptr;
    }
    // Two processes may both arrive here with an empty file; IF NOT EXISTS lets the second one
    // succeed too.
    if (!Exec(*connection, kSchema, &rc)) {
      store.Report(Format("cannot create the tables: %s", sqlite3_errmsg(connection->db)));
      *error = ErrorFromSqlite(rc);
      return nullptr;
    }
  }
  // Also for a file seeded by hand: readers never wait for a writer. (Not for
  // another machine's file: WAL needs memory shared on one host.)
  if (!store.remote) Exec(*connection, "PRAGMA journal_mode = WAL");
  // A commit must survive a crash of the machine too, not only of the process.
  Exec(*connection, "PRAGMA synchronous = FULL");
  bool purge = false;
  {
    // The flag is taken under the lock so that one opening thread does the purge; the purge itself
    // runs without the lock and does not hold up the pool.
    std::lock_guard<std::mutex> lock(store.mutex);
    purge = !store.purged && !store.remote;
    store.purged = true;
  }
  if (purge) PurgeDeadVolatileKeys(*connection);
  store.reported = false;
  *error = ERROR_SUCCESS;
  return connection;
}

// A pooled connection, or a new one; null (with the reason) when the file
// cannot be used.
std::unique_ptr<Connection> TakeConnection(Store& store, long* error) {
  {
    std::lock_guard<std::mutex> lock(store.mutex);
    // Handles opened before CloseAll still hold the closed store and are refused here. A
    // predefined root looks its store up anew and gets a fresh one.
    if (store.closed) {
      *error = ERROR_INVALID_HANDLE;
      return nullptr;
    }
    if (!store.idle.empty()) {
      std::unique_ptr<Connection> connection = std::move(store.idle.back());
      store.idle.pop_back();
      return connection;
    }
  }
  return OpenConnection(store, error);
}

void GiveBack(Store& store, std::unique_ptr<Connection> connection) {
  std::lock_guard<std::mutex> lock(store.mutex);
  if (!store.closed) store.idle.push_back(std::move(connection));
}

// A transaction of this thread that pins a connection.
struct Pin {
  std::shared_ptr<Store> store;
  std::unique_ptr<Connection> connection;
  // How many nested Transaction objects share this pin; the last one to end commits or rolls back.
  int depth = 0;
  // Set by a failed write or an inner rollback and never cleared, so the whole transaction ends in
  // a rollback.
  bool failed = false;
};
// Per thread, because a transaction belongs to the thread that began it; a list, because one
// thread may hold transactions on several stores.
thread_local std::vector<Pin*> pins;

Pin* FindPin(Store* store) {
  for (Pin* pin : pins) {
    if (pin->store.get() == store) return pin;
  }
  return nullptr;
}

// One call's use of a connection: the thread's pinned one, or one from the pool.
class Lease {
 public:
  explicit Lease(const std::shared_ptr<Store>& store) : store_(store) {
    // The pinned connection has to be used: one from the pool would not see the transaction's
    // uncommitted rows, and its writes would wait for the lock that this very thread holds.
    pin_ = FindPin(store.get());
    if (pin_) {
      connection_ = pin_->connection.get();
      return;
    }
    owned_ = TakeConnection(*store, &error_);
    connection_ = owned_.get();
    if (connection_ && connection_->busyTimeout != busyTimeoutMs.load()) {
      connection_->busyTimeout = busyTimeoutMs.load();
      sqlite3_busy_timeout(connection_->db, connection_->busyTimeout);
    }
  }
  ~Lease() {
    // With a pinned connection owned_ is empty and nothing is given back; a broken connection
    // closes together with owned_.
    if (owned_ && !broken_) GiveBack(*store_, std::move(owned_));
  }
  Lease(const Lease&) = delete;
  Lease& operator=(const Lease&) = delete;

  Connection* get() const { return connection_; }
  long error() const { return error_; }
  Pin* pin() const { return pin_; }
  Store& store() const { return *store_; }

  // Maps a failed step to an error number; a connection that lost its file
  // is not put back.
  long Fail(int rc) {
    long error = ErrorFromSqlite(rc);
    if (error == ERROR_BADDB || error == ERROR_CANTWRITE || error == ERROR_CANTREAD) {
      store_->Report(sqlite3_errmsg(connection_->db));
      broken_ = true;
    } else if (error == ERROR_BUSY) {
      store_->Report("the file stays locked by another process");
    } else if (error == ERROR_ACCESS_DENIED) {
      store_->Report("the file is read-only");
    }
    return error;
  }

 private:
  std::shared_ptr<Store> store_;
  std::unique_ptr<Connection> owned_;
  Connection* connection_ = nullptr;
  Pin* pin_ = nullptr;
  long error_ = ERROR_SUCCESS;
  bool broken_ = false;
};

std::string LocalStorePath();

}  // namespace

// ---- handles ----

struct RegHandle {
  const char* rootName = nullptr;       // the predefined root this key lies in
  std::shared_ptr<Store> store;         // null: this machine's registry, found at each use
  long long id = 0;                     // key row; 0 for a root (its row may not exist yet)
  bool write = true;
  bool isVolatile = false;
  bool predefined = false;              // lives for the whole process
};

namespace {
// These carry neither a store nor an id: each use looks up the current local store and finds the
// root's row by name, so they go on working after CloseAll.
RegHandle classesRoot{"HKEY_CLASSES_ROOT", {}, 0, true, false, true};
RegHandle currentUser{"HKEY_CURRENT_USER", {}, 0, true, false, true};
RegHandle localMachine{"HKEY_LOCAL_MACHINE", {}, 0, true, false, true};
RegHandle users{"HKEY_USERS", {}, 0, true, false, true};
}  // namespace

HKEY const HKEY_CLASSES_ROOT = &classesRoot;
HKEY const HKEY_CURRENT_USER = &currentUser;
HKEY const HKEY_LOCAL_MACHINE = &localMachine;
HKEY const HKEY_USERS = &users;

namespace {

struct HandleSet {
  std::mutex mutex;
  std::unordered_set<RegHandle*> live;
};
HandleSet& Handles() {
  static HandleSet* set = new HandleSet;
  return *set;
}

// What a call needs of a handle, copied so that a concurrent close cannot
// pull it away. False for a handle that is not (or no longer) open.
struct KeyRef {
  const char* rootName = nullptr;
  std::shared_ptr<Store> store;
  long long id = 0;
  bool write = false;
  bool isVolatile = false;
};

bool IsPredefined(HKEY key) {
  return key == HKEY_CLASSES_ROOT || key == HKEY_CURRENT_USER || key == HKEY_LOCAL_MACHINE || key == HKEY_USERS;
}

bool Resolve(HKEY key, KeyRef* ref) {
  if (!key) return false;
  if (IsPredefined(key)) {
    ref->rootName = key->rootName;
    ref->store = GetStore(LocalStorePath(), false);
    ref->id = 0;
    ref->write = true;
    return true;
  }
  HandleSet& set = Handles();
  std::lock_guard<std::mutex> lock(set.mutex);
  // The pointer is looked up before it is followed, so a handle that is no longer in the set is
  // refused without reading its freed memory.
  if (!set.live.count(key)) return false;
  ref->rootName = key->rootName;
  ref->store = key->store;
  ref->id = key->id;
  ref->write = key->write;
  ref->isVolatile = key->isVolatile;
  return true;
}

HKEY NewHandle(const KeyRef& ref, long long id, bool write, bool isVolatile) {
  RegHandle* handle = new RegHandle{ref.rootName, ref.store, id, write, isVolatile, false};
  HandleSet& set = Handles();
  std::lock_guard<std::mutex> lock(set.mutex);
  set.live.insert(handle);
  return handle;
}

// Splits a key path at "\"; a trailing "\" is allowed, empty parts are not.
bool SplitPath(std::string_view path, std::vector<std::string_view>* parts) {
  if (!path.empty() && path.back() == '\\') path.remove_suffix(1);
  if (path.empty()) return true;
  size_t start = 0;
  while (true) {
    size_t end = path.find('\\', start);
    std::string_view part = path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (part.empty() || part.size() > kMaxKeyNameLength) return false;
    // The parts are views into path, so the caller's text must outlive them.
    parts->push_back(part);
    if (end == std::string_view::npos) return true;
    start = end + 1;
  }
}

void BindText(sqlite3_stmt* s, int index, std::string_view text) {
  sqlite3_bind_text(s, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

// The row of a root, 0 when it does not exist yet.
long FindRoot(Lease& lease, const char* rootName, long long* id) {
  // The unique constraint does not catch two rows whose parent is NULL, so the lowest id is taken
  // and callers agree on one root row.
  sqlite3_stmt* s = lease.get()->Prepare("SELECT id FROM keys WHERE parent IS NULL AND name = ? ORDER BY id LIMIT 1");
  if (!s) return lease.Fail(sqlite3_errcode(lease.get()->db));
  sqlite3_bind_text(s, 1, rootName, -1, SQLITE_STATIC);
  int rc = sqlite3_step(s);
  *id = rc == SQLITE_ROW ? sqlite3_column_int64(s, 0) : 0;
  // A SELECT that is not reset can hold its read snapshot open in the pooled connection. The reset
  // ends the column values as well, so the id is copied first.
  sqlite3_reset(s);
  return rc == SQLITE_ROW || rc == SQLITE_DONE ? ERROR_SUCCESS : lease.Fail(rc);
}

long FindChild(Lease& lease, long long parent, std::string_view name, long long* id, long long* isVolatile) {
  // The comparison uses the column's NOCASE collation, so "Alpha" finds "alpha".
  sqlite3_stmt* s = lease.get()->Prepare("SELECT id, volatile FROM keys WHERE parent = ? AND name = ?");
  if (!s) return lease.Fail(sqlite3_errcode(lease.get()->db));
  sqlite3_bind_int64(s, 1, parent);
  BindText(s, 2, name);
  int rc = sqlite3_step(s);
  *id = 0;
  if (rc == SQLITE_ROW) {
    *id = sqlite3_column_int64(s, 0);
    if (isVolatile) *isVolatile = sqlite3_column_int64(s, 1);
  }
  sqlite3_reset(s);
  return rc == SQLITE_ROW || rc == SQLITE_DONE ? ERROR_SUCCESS : lease.Fail(rc);
}

// The row the reference names: a root row found by name, or the key itself.
long KeyRow(Lease& lease, const KeyRef& ref, long long* id) {
  // A known id is returned without checking that its row still exists, so later statements may
  // match nothing.
  if (ref.id) {
    *id = ref.id;
    return ERROR_SUCCESS;
  }
  return FindRoot(lease, ref.rootName, id);
}

long Walk(Lease& lease, const KeyRef& ref, const std::vector<std::string_view>& parts, long long* id) {
  long error = KeyRow(lease, ref, id);
  if (error != ERROR_SUCCESS) return error;
  if (!*id) return ERROR_FILE_NOT_FOUND;
  for (std::string_view part : parts) {
    // *id serves as parent and as result; that works because the parent is passed by value before
    // FindChild clears *id.
    error = FindChild(lease, *id, part, id, nullptr);
    if (error != ERROR_SUCCESS) return error;
    if (!*id) return ERROR_FILE_NOT_FOUND;
  }
  return ERROR_SUCCESS;
}

// Runs body as one write: inside the thread's transaction when there is one,
// else in a transaction of its own that is committed durably.
template <typename Body>
long Write(const KeyRef& ref, Body body) {
  Lease lease(ref.store);
  if (!lease.get()) return lease.error();
  Pin* pin = lease.pin();
  // The data version does not move for a connection's own commits, so the cached list has to be
  // dropped here by hand.
  lease.get()->Invalidate();
  int rc = SQLITE_OK;
  // IMMEDIATE takes the write lock before body reads, so what body finds cannot be changed by
  // another process before body writes.
  if (!pin && !Exec(*lease.get(), "BEGIN IMMEDIATE", &rc)) return lease.Fail(rc);
  long error = body(lease);
  if (pin) {
    // Any error of body counts, even DeleteValue's for a name that is not there: the transaction
    // then ends in a rollback and Commit returns false.
    if (error != ERROR_SUCCESS) pin->failed = true;
    return error;
  }
  if (error == ERROR_SUCCESS && !Exec(*lease.get(), "COMMIT", &rc)) error = lease.Fail(rc);
  // A COMMIT that failed, on a busy file for example, can leave the transaction open, and the
  // connection must not return to the pool like that.
  if (error != ERROR_SUCCESS) Exec(*lease.get(), "ROLLBACK");
  return error;
}

long Step(Lease& lease, sqlite3_stmt* s) {
  int rc = sqlite3_step(s);
  sqlite3_reset(s);
  return rc == SQLITE_DONE || rc == SQLITE_ROW ? ERROR_SUCCESS : lease.Fail(rc);
}

std::string HomeFolder() {
  const char* home = std::getenv("HOME");
  if (home && *home) return home;
  if (struct passwd* entry = getpwuid(getuid())) return entry->pw_dir;
  return "/tmp";
}

std::string LocalStorePath() {
  // A file named here wins, for root too. Otherwise root uses the system's folder and other users
  // their state folder: with HOME=/home/u and no XDG_STATE_HOME the file is
  // /home/u/.local/state/loquorium/registry.db.
  const char* set = std::getenv("LOQUORIUM_REGISTRY");
  if (set && *set) return set;
  if (geteuid() == 0) return "/var/lib/loquorium/registry.db";
  const char* state = std::getenv("XDG_STATE_HOME");
  // The XDG rules ignore a relative folder.
  std::string base = (state && state[0] == '/') ? std::string(state) : HomeFolder() + "/.local/state";
  return base + "/loquorium/registry.db";
}

void RemoveOwnVolatileKeys(Store& store, Connection& connection) {
  if (!store.ownVolatile) return;
  connection.Invalidate();
  // A single statement commits by itself when no transaction is open. Rows left by a failure fall
  // to the purge of a later process, which finds this token dead.
  if (sqlite3_stmt* s = connection.Prepare("DELETE FROM keys WHERE volatile = ?")) {
    sqlite3_bind_int64(s, 1, OwnToken());
    sqlite3_step(s);
    sqlite3_reset(s);
  }
  store.ownVolatile = false;
}

void RemoveAllOwnVolatileKeys() {
  std::vector<std::shared_ptr<Store>> stores;
  {
    StoreMap& map = Stores();
    std::lock_guard<std::mutex> lock(map.mutex);
    for (auto& entry : map.stores) stores.push_back(entry.second);
  }
  for (auto& store : stores) {
    if (!store->ownVolatile) continue;
    Lease lease(store);
    if (lease.get()) RemoveOwnVolatileKeys(*store, *lease.get());
  }
}

// The row of ref's key, with a predefined root's row made on first use.
long RootRowMade(Lease& lease, const KeyRef& ref, long long* id) {
  // Must run inside Write: the look-up and the insert need the same write lock, or two processes
  // could each add a row for the root.
  long e = KeyRow(lease, ref, id);
  if (e != ERROR_SUCCESS || *id) return e;
  Connection& c = *lease.get();
  sqlite3_stmt* s = c.Prepare("INSERT INTO keys(parent, name, volatile) VALUES(NULL, ?, 0)");
  if (!s) return lease.Fail(sqlite3_errcode(c.db));
  sqlite3_bind_text(s, 1, ref.rootName, -1, SQLITE_STATIC);
  if ((e = Step(lease, s)) != ERROR_SUCCESS) return e;
  *id = sqlite3_last_insert_rowid(c.db);
  return ERROR_SUCCESS;
}

// A write handle on a key that already exists, found without taking the
// store's write lock: another process in the middle of a long save must not
// stall every open of a key that is already there. Null when any part of the
// path is missing (the caller then creates it) or the lookup fails.
HKEY OpenExisting(const KeyRef& ref, const std::vector<std::string_view>& parts) {
  Lease lease(ref.store);
  if (!lease.get()) return nullptr;
  long long id = 0;
  if (KeyRow(lease, ref, &id) != ERROR_SUCCESS || !id) return nullptr;
  bool keyVolatile = ref.isVolatile;
  for (std::string_view part : parts) {
    long long child = 0, childVolatile = 0;
    if (FindChild(lease, id, part, &child, &childVolatile) != ERROR_SUCCESS || !child) return nullptr;
    id = child;
    keyVolatile = childVolatile != 0;
  }
  // A root's handle keeps id 0 and not the row's id, so the row is looked up by name at each use.
  if (parts.empty() && !ref.id) return NewHandle(ref, 0, true, false);  // the root itself
  return NewHandle(ref, id, true, keyVolatile);
}

}  // namespace

namespace registry {

// The new handle can write only when that is asked for and the parent handle can write too. An
// empty path opens the parent again without touching the file, so a root whose row does not exist
// yet opens as well.
long OpenKey(HKEY parent, std::string_view path, bool write, HKEY* result) {
  if (!result) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  KeyRef ref;
  if (!Resolve(parent, &ref)) return ERROR_INVALID_HANDLE;
  std::vector<std::string_view> parts;
  if (!SplitPath(path, &parts)) return ERROR_INVALID_PARAMETER;
  if (parts.empty()) {
    // The key itself again.
    *result = NewHandle(ref, ref.id, write && ref.write, ref.isVolatile);
    return ERROR_SUCCESS;
  }
  Lease lease(ref.store);
  if (!lease.get()) return lease.error();
  long long id = 0;
  long error = Walk(lease, ref, parts, &id);
  if (error != ERROR_SUCCESS) return error;
  *result = NewHandle(ref, id, write && ref.write, ref.isVolatile);
  return ERROR_SUCCESS;
}

// Tries a plain look-up first and enters Write when that finds no complete path. created becomes
// true when at least one part of the path was made; making a root's row alone does not count.
long CreateKey(HKEY parent, std::string_view path, bool isVolatile, HKEY* result, bool* created) {
  if (!result) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  if (created) *created = false;
  KeyRef ref;
  if (!Resolve(parent, &ref)) return ERROR_INVALID_HANDLE;
  if (!ref.write) return ERROR_ACCESS_DENIED;
  std::vector<std::string_view> parts;
  if (!SplitPath(path, &parts)) return ERROR_INVALID_PARAMETER;
  if (HKEY existing = OpenExisting(ref, parts)) {
    *result = existing;
    return ERROR_SUCCESS;
  }
  long long id = 0;
  bool keyVolatile = ref.isVolatile;
  bool madeAny = false;
  long error = Write(ref, [&](Lease& lease) -> long {
    Connection& c = *lease.get();
    long e = RootRowMade(lease, ref, &id);
    if (e != ERROR_SUCCESS) return e;
    // The path is walked again from the start under the write lock, since another process may have
    // made or removed parts after OpenExisting looked.
    for (std::string_view part : parts) {
      long long child = 0, childVolatile = 0;
      if ((e = FindChild(lease, id, part, &child, &childVolatile)) != ERROR_SUCCESS) return e;
      if (child) {
        id = child;
        keyVolatile = childVolatile != 0;
        continue;
      }
      // keyVolatile describes the key reached so far. A stable key below a volatile one would
      // vanish with that key's owner, so it is refused; a volatile key below a stable one is
      // allowed.
      if (keyVolatile && !isVolatile) return ERROR_CHILD_MUST_BE_VOLATILE;
      sqlite3_stmt* s = c.Prepare("INSERT INTO keys(parent, name, volatile) VALUES(?, ?, ?)");
      if (!s) return lease.Fail(sqlite3_errcode(c.db));
      sqlite3_bind_int64(s, 1, id);
      BindText(s, 2, part);
      sqlite3_bind_int64(s, 3, isVolatile ? OwnToken() : 0);
      if ((e = Step(lease, s)) != ERROR_SUCCESS) return e;
      id = sqlite3_last_insert_rowid(c.db);
      keyVolatile = isVolatile;
      madeAny = true;
    }
    if (madeAny && isVolatile) {
      // Registered once per process, when it first makes a volatile key. A process that ends
      // without its exit handlers leaves its keys to PurgeDeadVolatileKeys.
      static std::once_flag atExit;
      std::call_once(atExit, [] { std::atexit(RemoveAllOwnVolatileKeys); });
      lease.store().ownVolatile = true;
    }
    return ERROR_SUCCESS;
  });
  if (error != ERROR_SUCCESS) return error;
  if (created) *created = madeAny;
  if (parts.empty() && !ref.id) {
    *result = NewHandle(ref, 0, true, false);  // the root itself
  } else {
    *result = NewHandle(ref, id, true, keyVolatile);
  }
  return ERROR_SUCCESS;
}

long CloseKey(HKEY key) {
  if (!key) return ERROR_INVALID_HANDLE;
  if (IsPredefined(key)) return ERROR_SUCCESS;
  HandleSet& set = Handles();
  {
    std::lock_guard<std::mutex> lock(set.mutex);
    // The erase decides which of two concurrent closes deletes the handle; the other gets
    // ERROR_INVALID_HANDLE. Calls already past Resolve work on their own KeyRef copy.
    if (!set.live.erase(key)) return ERROR_INVALID_HANDLE;
  }
  delete key;
  return ERROR_SUCCESS;
}

namespace {
// tree chooses between refusing a key that has subkeys and removing it with its subtree. Either
// way one row is deleted here, and the cascades take its values and any subkeys.
long DeleteRow(HKEY parent, std::string_view path, bool tree) {
  KeyRef ref;
  if (!Resolve(parent, &ref)) return ERROR_INVALID_HANDLE;
  if (!ref.write) return ERROR_ACCESS_DENIED;
  std::vector<std::string_view> parts;
  if (!SplitPath(path, &parts)) return ERROR_INVALID_PARAMETER;
  if (parts.empty() && !ref.id) return ERROR_ACCESS_DENIED;  // a predefined root stays
  return Write(ref, [&](Lease& lease) -> long {
    Connection& c = *lease.get();
    long long id = 0;
    long e = Walk(lease, ref, parts, &id);
    if (e != ERROR_SUCCESS) return e;
    if (!tree) {
      sqlite3_stmt* s = c.Prepare("SELECT 1 FROM keys WHERE parent = ? LIMIT 1");
      if (!s) return lease.Fail(sqlite3_errcode(c.db));
      sqlite3_bind_int64(s, 1, id);
      int rc = sqlite3_step(s);
      sqlite3_reset(s);
      if (rc == SQLITE_ROW) return ERROR_ACCESS_DENIED;
      if (rc != SQLITE_DONE) return lease.Fail(rc);
    }
    sqlite3_stmt* s = c.Prepare("DELETE FROM keys WHERE id = ?");
    if (!s) return lease.Fail(sqlite3_errcode(c.db));
    sqlite3_bind_int64(s, 1, id);
    return Step(lease, s);
  });
}

// Runs a query on the key's row; ERROR_FILE_NOT_FOUND for a root not made yet.
template <typename Body>
long Read(HKEY key, Body body) {
  KeyRef ref;
  if (!Resolve(key, &ref)) return ERROR_INVALID_HANDLE;
  Lease lease(ref.store);
  if (!lease.get()) return lease.error();
  long long id = 0;
  long error = KeyRow(lease, ref, &id);
  if (error != ERROR_SUCCESS) return error;
  // id is 0 for a root without a row, and body decides what that means: QueryValue reports not
  // found, Enumerate no more items, and CountSubKeys succeeds with a count of 0.
  return body(lease, id);
}

long DataVersion(Lease& lease, long long* version) {
  sqlite3_stmt* s = lease.get()->Prepare("PRAGMA data_version");
  if (!s) return lease.Fail(sqlite3_errcode(lease.get()->db));
  int rc = sqlite3_step(s);
  if (rc == SQLITE_ROW) *version = sqlite3_column_int64(s, 0);
  sqlite3_reset(s);
  return rc == SQLITE_ROW ? ERROR_SUCCESS : lease.Fail(rc);
}

// Index i of the children that sql lists in order. The list is read whole at
// index 0 or when anything may have changed, and served from the cache else.
long Enumerate(HKEY key, const char* sql, DWORD index, std::string* name, DWORD* type, std::string* data) {
  return Read(key, [&](Lease& lease, long long id) -> long {
    if (!id) return ERROR_NO_MORE_ITEMS;
    Connection& c = *lease.get();
    long long version = -1;
    // Read before the list: a commit between the two leaves the older number in the cache, which
    // makes the next call read again. The other order could keep a stale list.
    long error = DataVersion(lease, &version);
    if (error != ERROR_SUCCESS) return error;
    EnumCache& cache = c.enumCache;
    // With three children, index 0 reads and sorts, 1 and 2 are served from the cache, and 3 is
    // past the end. When other threads use the pool, a call may get another connection whose cache
    // does not match; the list is then simply read again.
    if (index == 0 || !cache.valid || cache.sql != sql || cache.key != id || cache.dataVersion != version) {
      cache.valid = false;
      cache.entries.clear();
      sqlite3_stmt* s = c.Prepare(sql);
      if (!s) return lease.Fail(sqlite3_errcode(c.db));
      sqlite3_bind_int64(s, 1, id);
      int rc;
      while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
        EnumEntry entry;
        entry.name.assign(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)), sqlite3_column_bytes(s, 0));
        entry.type = static_cast<DWORD>(sqlite3_column_int64(s, 1));
        const void* bytes = sqlite3_column_blob(s, 2);
        // SQLite returns a null pointer for an empty blob, and assign must not be given one.
        entry.data.assign(bytes ? static_cast<const char*>(bytes) : "", sqlite3_column_bytes(s, 2));
        cache.entries.push_back(std::move(entry));
      }
      sqlite3_reset(s);
      if (rc != SQLITE_DONE) {
        cache.entries.clear();
        return lease.Fail(rc);
      }
      cache.valid = true;
      cache.sql = sql;
      cache.key = id;
      cache.dataVersion = version;
    }
    if (index >= cache.entries.size()) return ERROR_NO_MORE_ITEMS;
    const EnumEntry& entry = cache.entries[index];
    if (name) *name = entry.name;
    if (type) *type = entry.type;
    if (data) *data = entry.data;
    return ERROR_SUCCESS;
  });
}
}  // namespace

long DeleteKey(HKEY parent, std::string_view path) { return DeleteRow(parent, path, false); }
long DeleteTree(HKEY parent, std::string_view path) { return DeleteRow(parent, path, true); }

long EnumKey(HKEY key, DWORD index, std::string* name) {
  return Enumerate(key, "SELECT name, 0, NULL FROM keys WHERE parent = ? ORDER BY name COLLATE WINCASE",
                   index, name, nullptr, nullptr);
}

long EnumValue(HKEY key, DWORD index, std::string* name, DWORD* type, std::string* data) {
  return Enumerate(key,
                   "SELECT name, type, data FROM \"values\" WHERE key = ? ORDER BY name COLLATE WINCASE",
                   index, name, type, data);
}

long CountSubKeys(HKEY key, DWORD* count) {
  if (!count) return ERROR_INVALID_PARAMETER;
  return Read(key, [&](Lease& lease, long long id) -> long {
    *count = 0;
    if (!id) return ERROR_SUCCESS;
    sqlite3_stmt* s = lease.get()->Prepare("SELECT count(*) FROM keys WHERE parent = ?");
    if (!s) return lease.Fail(sqlite3_errcode(lease.get()->db));
    sqlite3_bind_int64(s, 1, id);
    int rc = sqlite3_step(s);
    if (rc == SQLITE_ROW) *count = static_cast<DWORD>(sqlite3_column_int64(s, 0));
    sqlite3_reset(s);
    return rc == SQLITE_ROW ? ERROR_SUCCESS : lease.Fail(rc);
  });
}

long QueryValue(HKEY key, std::string_view name, DWORD* type, std::string* data) {
  return Read(key, [&](Lease& lease, long long id) -> long {
    if (!id) return ERROR_FILE_NOT_FOUND;
    sqlite3_stmt* s = lease.get()->Prepare("SELECT type, data FROM \"values\" WHERE key = ? AND name = ?");
    if (!s) return lease.Fail(sqlite3_errcode(lease.get()->db));
    sqlite3_bind_int64(s, 1, id);
    BindText(s, 2, name);
    int rc = sqlite3_step(s);
    if (rc == SQLITE_ROW) {
      if (type) *type = static_cast<DWORD>(sqlite3_column_int64(s, 0));
      if (data) {
        const void* bytes = sqlite3_column_blob(s, 1);
        data->assign(bytes ? static_cast<const char*>(bytes) : "", sqlite3_column_bytes(s, 1));
      }
    }
    sqlite3_reset(s);
    if (rc == SQLITE_DONE) return ERROR_FILE_NOT_FOUND;
    return rc == SQLITE_ROW ? ERROR_SUCCESS : lease.Fail(rc);
  });
}

long SetValue(HKEY key, std::string_view name, DWORD type, std::string_view data) {
  KeyRef ref;
  if (!Resolve(key, &ref)) return ERROR_INVALID_HANDLE;
  if (!ref.write) return ERROR_ACCESS_DENIED;
  if (name.size() > kMaxValueNameLength) return ERROR_INVALID_PARAMETER;
  return Write(ref, [&](Lease& lease) -> long {
    Connection& c = *lease.get();
    long long id = 0;
    // This may be the first write to a predefined root, so its row is made when missing; the id of
    // any other key comes back unchanged.
    long e = RootRowMade(lease, ref, &id);
    if (e != ERROR_SUCCESS) return e;
    // An update keeps the name's first spelling, as the registry does.
    sqlite3_stmt* s = c.Prepare(
        "INSERT INTO \"values\"(key, name, type, data) VALUES(?, ?, ?, ?) "
        "ON CONFLICT(key, name) DO UPDATE SET type = excluded.type, data = excluded.data");
    if (!s) return lease.Fail(sqlite3_errcode(c.db));
    sqlite3_bind_int64(s, 1, id);
    BindText(s, 2, name);
    sqlite3_bind_int64(s, 3, type);
    sqlite3_bind_blob(s, 4, data.data(), static_cast<int>(data.size()), SQLITE_TRANSIENT);
    // Empty data may come with a null pointer, which SQLite binds as NULL and the NOT NULL column
    // would refuse; a blob of length 0 takes its place.
    if (data.empty()) sqlite3_bind_zeroblob(s, 4, 0);
    return Step(lease, s);
  });
}

long DeleteValue(HKEY key, std::string_view name) {
  KeyRef ref;
  if (!Resolve(key, &ref)) return ERROR_INVALID_HANDLE;
  if (!ref.write) return ERROR_ACCESS_DENIED;
  return Write(ref, [&](Lease& lease) -> long {
    long long id = 0;
    long e = KeyRow(lease, ref, &id);
    if (e != ERROR_SUCCESS) return e;
    if (!id) return ERROR_FILE_NOT_FOUND;
    sqlite3_stmt* s = lease.get()->Prepare("DELETE FROM \"values\" WHERE key = ? AND name = ?");
    if (!s) return lease.Fail(sqlite3_errcode(lease.get()->db));
    sqlite3_bind_int64(s, 1, id);
    BindText(s, 2, name);
    if ((e = Step(lease, s)) != ERROR_SUCCESS) return e;
    // The DELETE succeeds even when no row matches, so the number of changed rows tells whether
    // the value was there.
    return sqlite3_changes(lease.get()->db) > 0 ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
  });
}

long ConnectRegistry(std::string_view machine, HKEY root, HKEY* result) {
  if (!result) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  if (!IsPredefined(root)) return ERROR_INVALID_HANDLE;
  while (!machine.empty() && machine.front() == '\\') machine.remove_prefix(1);
  // The name becomes one folder of the path: nothing that climbs out of it.
  if (machine.empty() || machine == "." || machine == ".." || machine.find('/') != std::string_view::npos ||
      machine.find('\\') != std::string_view::npos || machine.find('\0') != std::string_view::npos) {
    return ERROR_BAD_NETPATH;
  }
  const char* base = std::getenv("LOQUORIUM_REMOTE_REGISTRIES");
  if (!base || !*base) return ERROR_BAD_NETPATH;
  // With the variable set to /srv/reg, the machine \\HOST leads to /srv/reg/HOST/registry.db.
  std::string path = std::string(base) + "/" + std::string(machine) + "/registry.db";
  struct stat info;
  if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return ERROR_BAD_NETPATH;
  std::shared_ptr<Store> store = GetStore(path, true);
  {
    // Opens the file once as a trial, so that one that cannot be used fails here and not at the
    // first read. The connection then waits in the pool.
    Lease lease(store);
    if (!lease.get()) return ERROR_BAD_NETPATH;
  }
  KeyRef ref;
  ref.rootName = root->rootName;
  ref.store = store;
  *result = NewHandle(ref, 0, true, false);
  return ERROR_SUCCESS;
}

std::string StorePath() { return LocalStorePath(); }

std::string StoreFolder() { return FolderOf(LocalStorePath()); }

std::string ErrorText(long error) {
  switch (error) {
    case ERROR_SUCCESS: return "The operation completed successfully.";
    case ERROR_FILE_NOT_FOUND: return "The system cannot find the file specified.";
    case ERROR_ACCESS_DENIED: return "Access is denied.";
    case ERROR_INVALID_HANDLE: return "The handle is invalid.";
    case ERROR_BAD_NETPATH: return "The network path was not found.";
    case ERROR_INVALID_PARAMETER: return "The parameter is incorrect.";
    case ERROR_BUSY: return "The requested resource is in use.";
    case ERROR_MORE_DATA: return "More data is available.";
    case ERROR_NO_MORE_ITEMS: return "No more data is available.";
    case ERROR_BADDB: return "The configuration registry database is corrupt.";
    case ERROR_CANTOPEN: return "The configuration registry key could not be opened.";
    case ERROR_CANTREAD: return "The configuration registry key could not be read.";
    case ERROR_CANTWRITE: return "The configuration registry key could not be written.";
    case ERROR_KEY_DELETED: return "Illegal operation attempted on a registry key that has been marked for deletion.";
    case ERROR_CHILD_MUST_BE_VOLATILE:
      return "Cannot create a stable subkey under a volatile parent key.";
    default: return Format("Error %ld", error);
  }
}

// With 0 a call fails at once on a locked file; a negative number counts as 0.
void SetBusyTimeoutMs(int ms) { busyTimeoutMs = ms < 0 ? 0 : ms; }

void CloseAll() {
  std::map<std::string, std::shared_ptr<Store>> stores;
  {
    StoreMap& map = Stores();
    std::lock_guard<std::mutex> lock(map.mutex);
    stores.swap(map.stores);
  }
  for (auto& entry : stores) {
    Store& store = *entry.second;
    // Has to come before closed is set, which would refuse the lease. The lease must also end with
    // this block, because its destructor takes store.mutex, which is locked just below.
    if (store.ownVolatile) {
      Lease lease(entry.second);
      if (lease.get()) RemoveOwnVolatileKeys(store, *lease.get());
    }
    std::lock_guard<std::mutex> lock(store.mutex);
    store.closed = true;
    store.idle.clear();
  }
}

// Pins one connection to this thread and takes the write lock from the start; a null key means the
// local registry. When that fails no pin is left behind, so later writes of the thread each commit
// on their own.
Transaction::Transaction(HKEY key) {
  KeyRef ref;
  if (!Resolve(key ? key : HKEY_LOCAL_MACHINE, &ref)) return;
  // A transaction inside another one on the same store joins it, since SQLite has no nested BEGIN.
  if (Pin* pin = FindPin(ref.store.get())) {
    ++pin->depth;
    store_ = pin;
    active_ = true;
    return;
  }
  auto pin = std::make_unique<Pin>();
  pin->store = ref.store;
  long error = ERROR_SUCCESS;
  pin->connection = TakeConnection(*ref.store, &error);
  if (!pin->connection) return;
  if (!Exec(*pin->connection, "BEGIN IMMEDIATE")) {
    ref.store->Report("the file stays locked by another process");
    GiveBack(*ref.store, std::move(pin->connection));
    return;
  }
  pin->depth = 1;
  pins.push_back(pin.get());
  store_ = pin.release();
  active_ = true;
}

namespace {
// Ends one level. At depth 2 an inner commit lowers it to 1 and commits nothing: *committed then
// says just that nothing has failed so far, and the outer end still decides. It must run on the
// thread that began the transaction, since pins is that thread's own list.
void EndPin(Pin* pin, bool commit, bool* committed) {
  *committed = false;
  if (--pin->depth > 0) {
    if (!commit) pin->failed = true;
    *committed = commit && !pin->failed;
    return;
  }
  // Searched and not popped, because transactions on different stores may end in another order
  // than they began.
  for (auto it = pins.begin(); it != pins.end(); ++it) {
    if (*it == pin) {
      pins.erase(it);
      break;
    }
  }
  Connection& c = *pin->connection;
  // A list cached inside the transaction may hold rows that a rollback takes back.
  c.Invalidate();
  if (commit && !pin->failed && Exec(c, "COMMIT")) {
    *committed = true;
  } else {
    Exec(c, "ROLLBACK");
  }
  // Autocommit is on again once the transaction has really ended; a connection still inside one is
  // closed with the pin instead.
  if (sqlite3_get_autocommit(c.db)) GiveBack(*pin->store, std::move(pin->connection));
  delete pin;
}
}  // namespace

bool Transaction::Commit() {
  // The first Commit or Rollback ends the transaction, even when the commit fails; later calls do
  // nothing, the destructor's included.
  if (!active_ || done_) return false;
  done_ = true;
  bool committed = false;
  EndPin(static_cast<Pin*>(store_), true, &committed);
  return committed;
}

void Transaction::Rollback() {
  if (!active_ || done_) return;
  done_ = true;
  bool committed = false;
  EndPin(static_cast<Pin*>(store_), false, &committed);
}

// Leaving the scope without Commit, by an early return or an exception, undoes the writes.
Transaction::~Transaction() { Rollback(); }

}  // namespace registry
