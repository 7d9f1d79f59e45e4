// The registry store: its file contract, value bytes, name rules, order, and
// what several processes (one of them killed) leave behind.
#include "platform/registry_store.h"

#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "process.h"
#include "registry_fixture.h"
#include "temp_dir.h"

namespace {

// An open key that closes itself.
struct Key {
  HKEY key = nullptr;
  ~Key() {
    // The result is ignored: the handle may already be dead through CloseAll(), as in
    // ValuesKeepTheirTypeAndExactBytes.
    if (key) registry::CloseKey(key);
  }
  // Lets a Key stand where the store wants an HKEY* to fill. A handle already held is not closed
  // first, so pass only a Key that is still null, such as one whose last call failed.
  HKEY* operator&() { return &key; }
  operator HKEY() const { return key; }
};

std::string SelfPath() {
  char path[PATH_MAX];
  // readlink writes no terminating NUL, so one byte is kept back for it. On failure n is -1 and
  // the next line makes the path empty.
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  path[n > 0 ? n : 0] = 0;
  return path;
}

// Runs one SQL statement on the file with a connection of the test's own and
// returns the first column of each row, joined by "|".
std::string Sql(const std::string& file, const std::string& sql) {
  sqlite3* db = nullptr;
  std::string result;
  // Without SQLITE_OPEN_CREATE a missing file is an error and is not created by the check itself.
  // A failed open returns an empty string, as does a statement without rows.
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
    // The store may hold the write lock at this moment; wait for it up to 20 seconds instead of
    // failing at once.
    sqlite3_busy_timeout(db, 20000);
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr) == SQLITE_OK) {
      while (sqlite3_step(s) == SQLITE_ROW) {
        if (!result.empty()) result += "|";
        const unsigned char* text = sqlite3_column_text(s, 0);
        result += text ? reinterpret_cast<const char*>(text) : "NULL";
      }
      sqlite3_finalize(s);
    } else {
      // The error text becomes the result, so a comparison with the expected rows fails and shows
      // the reason.
      result = std::string("SQL error: ") + sqlite3_errmsg(db);
    }
  }
  // Closed whether or not the open worked: SQLite may hand out a connection even on failure, and
  // closing a null one does nothing.
  sqlite3_close(db);
  return result;
}

// The shell's exit status tells whether the tool is on the PATH; tests that need it skip
// themselves otherwise.
bool HaveSqliteTool() { return std::system("command -v sqlite3 >/dev/null 2>&1") == 0; }

// Waits (bounded, generously) until predicate holds.
template <typename Predicate>
bool WaitUntil(Predicate predicate, int seconds = 30) {
  // The steady clock does not jump when the system time is set, so the limit holds.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    if (predicate()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // One last look after the deadline, for a condition that came true during the final sleep.
  return predicate();
}

// Counts the lines that begin with prefix; a last line without a newline counts too.
int CountLines(const std::string& text, const std::string& prefix) {
  std::istringstream in(text);
  std::string line;
  int count = 0;
  while (std::getline(in, line)) {
    if (line.rfind(prefix, 0) == 0) ++count;
  }
  return count;
}

// In these tests "registry." is the fixture's member and "registry::" the store's namespace. Both
// work side by side because a name before "::" is looked up among namespaces and types only.
class RegistryStoreTest : public RegistryTest {};

TEST_F(RegistryStoreTest, SchemaIsReadableAndSeedableWithTheSqliteTool) {
  Key key;
  ASSERT_EQ(registry::CreateKey(HKEY_LOCAL_MACHINE, "Software\\Loquorium", false, &key), ERROR_SUCCESS);
  // The length is given because the bytes contain a NUL: "Chat" plus its terminator makes 5. A
  // plain literal would stop before it.
  ASSERT_EQ(registry::SetValue(key, "Name", REG_SZ, std::string("Chat\0", 5)), ERROR_SUCCESS);
  // Numbers are stored low byte first: 0B 1A 00 00 is 0x1A0B, or 6667.
  ASSERT_EQ(registry::SetValue(key, "Port", REG_DWORD, std::string("\x0b\x1a\0\0", 4)), ERROR_SUCCESS);

  // The contract: a root row with a NULL parent named as Windows names it,
  // typed values with exact bytes.
  EXPECT_EQ(Sql(registry.path(), "SELECT name FROM keys WHERE parent IS NULL"), "HKEY_LOCAL_MACHINE");
  // VALUES is an SQL keyword, so the table name has to be quoted wherever it is used. In the
  // expected text, type 1 is REG_SZ, type 4 is REG_DWORD, and 43 68 61 74 00 is "Chat" with its
  // NUL.
  EXPECT_EQ(Sql(registry.path(),
                "SELECT k.name || ':' || v.name || ':' || v.type || ':' || hex(v.data) FROM \"values\" v "
                "JOIN keys k ON k.id = v.key ORDER BY v.name"),
            "Loquorium:Name:1:4368617400|Loquorium:Port:4:0B1A0000");
  // The journal mode is recorded in the file, so a connection of the test's own can read it back.
  EXPECT_EQ(Sql(registry.path(), "PRAGMA journal_mode"), "wal");

  // What stands above needs no tool and has been checked by now; only the seeding is skipped.
  if (!HaveSqliteTool()) GTEST_SKIP() << "the sqlite3 tool is not installed";
  // Seeding by hand, as an administrator would.
  std::string script = registry.dir() + "/seed.sql";
  // Each INSERT finds its key's id by name, so the IRC key must come before its values.
  // X'E8030000' is 1000 with the low byte first, and the cast of 'hi' plus char(0) yields the text
  // with the NUL that a stored string carries.
  WriteFile(script,
            "PRAGMA foreign_keys=ON;\n"
            "INSERT INTO keys(parent, name) SELECT id, 'IRC' FROM keys WHERE name = 'Loquorium';\n"
            "INSERT INTO \"values\"(key, name, type, data) SELECT id, 'Limit', 4, X'E8030000' FROM keys WHERE name "
            "= 'IRC';\n"
            "INSERT INTO \"values\"(key, name, type, data) SELECT id, 'Motd', 1, CAST('hi' || char(0) AS BLOB) "
            "FROM keys WHERE name = 'IRC';\n");
  ASSERT_EQ(std::system(("sqlite3 '" + registry.path() + "' < '" + script + "'").c_str()), 0);
  Key irc;
  // Opened in another case than the rows were written in: name matching must also hold for rows
  // the store did not insert.
  ASSERT_EQ(registry::OpenKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\loquorium\\irc", false, &irc), ERROR_SUCCESS);
  DWORD type = 0;
  std::string data;
  ASSERT_EQ(registry::QueryValue(irc, "limit", &type, &data), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_DWORD);
  EXPECT_EQ(data, std::string("\xE8\x03\0\0", 4));
  EXPECT_EQ(registry.GetString("Software\\Loquorium\\IRC", "Motd"), "hi");
}

TEST_F(RegistryStoreTest, ValuesKeepTheirTypeAndExactBytes) {
  // The odd cases matter most: the empty name, strings without a terminator or without any bytes,
  // a REG_DWORD of one byte, NULs inside the data and a type number of no known kind. The store
  // must neither repair nor refuse them.
  const struct {
    const char* name;
    DWORD type;
    std::string bytes;
  } cases[] = {
      {"", REG_SZ, std::string("default\0", 8)},
      {"Text", REG_SZ, std::string("a\0", 2)},
      {"NoNul", REG_SZ, "abc"},
      {"Empty", REG_SZ, ""},
      {"Expand", REG_EXPAND_SZ, std::string("/usr/bin/x\0", 11)},
      {"Number", REG_DWORD, std::string("\xff\xff\xff\xff", 4)},
      {"Short", REG_DWORD, std::string("\x01", 1)},
      {"Binary", REG_BINARY, std::string("\0\x01\x80\xff\0", 5)},
      {"Multi", REG_MULTI_SZ, std::string("one\0two\0\0", 9)},
      {"Odd", 12345, "x"},
  };
  Key key;
  ASSERT_EQ(registry::CreateKey(HKEY_LOCAL_MACHINE, "Software\\Types", false, &key), ERROR_SUCCESS);
  for (const auto& c : cases) ASSERT_EQ(registry::SetValue(key, c.name, c.type, c.bytes), ERROR_SUCCESS) << c.name;
  registry::CloseAll();  // read back through a fresh connection
  Key again;
  ASSERT_EQ(registry::OpenKey(HKEY_LOCAL_MACHINE, "Software\\Types", false, &again), ERROR_SUCCESS);
  for (const auto& c : cases) {
    DWORD type = 0;
    // Filled beforehand so that a query which leaves the text alone is noticed, above all for the
    // value with no bytes.
    std::string data = "junk";
    ASSERT_EQ(registry::QueryValue(again, c.name, &type, &data), ERROR_SUCCESS) << c.name;
    EXPECT_EQ(type, c.type) << c.name;
    EXPECT_EQ(data, c.bytes) << c.name;
  }
  DWORD type = 0;
  std::string data;
  EXPECT_EQ(registry::QueryValue(again, "Missing", &type, &data), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(registry::DeleteValue(key, "Missing"), ERROR_INVALID_HANDLE);  // closed by CloseAll
}

TEST_F(RegistryStoreTest, NamesIgnoreCaseAndKeepTheFirstSpelling) {
  Key key;
  bool created = false;
  ASSERT_EQ(registry::CreateKey(HKEY_LOCAL_MACHINE, "Software\\MixedCase", false, &key, &created), ERROR_SUCCESS);
  EXPECT_TRUE(created);
  Key same;
  // Other case and one trailing backslash still lead to the same key, so created must be set back
  // to false.
  ASSERT_EQ(registry::CreateKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\mixedcase\\", false, &same, &created), ERROR_SUCCESS);
  EXPECT_FALSE(created);
  ASSERT_EQ(registry::SetValue(key, "ValueName", REG_SZ, std::string("1\0", 2)), ERROR_SUCCESS);
  // Replaces the data but not the name: the value keeps the spelling "ValueName" from the first
  // write.
  ASSERT_EQ(registry::SetValue(same, "VALUENAME", REG_SZ, std::string("2\0", 2)), ERROR_SUCCESS);

  EXPECT_EQ(registry.SubKeys("Software"), std::vector<std::string>{"MixedCase"});
  EXPECT_EQ(registry.ValueNames("software\\MIXEDCASE"), std::vector<std::string>{"ValueName"});
  EXPECT_EQ(registry.GetString("Software\\MixedCase", "valuename"), "2");

  // Bad paths are refused, not guessed at.
  Key bad;
  // An empty part in the middle, an empty part in front and a name of 256 characters are each
  // refused, while the single trailing backslash above is accepted.
  EXPECT_EQ(registry::CreateKey(HKEY_LOCAL_MACHINE, "Software\\\\Gap", false, &bad), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(registry::CreateKey(HKEY_LOCAL_MACHINE, "\\Leading", false, &bad), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(registry::CreateKey(HKEY_LOCAL_MACHINE, std::string(256, 'x'), false, &bad), ERROR_INVALID_PARAMETER);
  // A refused call leaves the handle null, which is also why bad can be used again below.
  EXPECT_EQ(bad.key, nullptr);
  // ".." is only a name here: it cannot climb out of its parent.
  ASSERT_EQ(registry::CreateKey(HKEY_LOCAL_MACHINE, "Software\\MixedCase\\..", false, &bad), ERROR_SUCCESS);
  EXPECT_EQ(registry.SubKeys("Software\\MixedCase"), std::vector<std::string>{".."});
  EXPECT_EQ(registry.SubKeys("Software"), std::vector<std::string>{"MixedCase"});
}

TEST_F(RegistryStoreTest, EnumeratesByIndexInWindowsOrder) {
  // Windows folds to upper case, so "[" and "_" sort after the letters.
  const std::vector<std::string> given = {"b", "_x", "Z1", "a2", "[y", "A", "zz", "10", "9"};
  // "[" and "_" come after "Z" but before "a" in ASCII, so folding to lower case would put them
  // ahead of the letters. Digits compare as characters, hence "10" before "9".
  const std::vector<std::string> expected = {"10", "9", "A", "a2", "b", "Z1", "zz", "[y", "_x"};
  Key key;
  ASSERT_EQ(registry::CreateKey(HKEY_LOCAL_MACHINE, "Software\\Order", false, &key), ERROR_SUCCESS);
  for (const std::string& name : given) {
    Key child;
    ASSERT_EQ(registry::CreateKey(key, name, false, &child), ERROR_SUCCESS);
    // The same names serve as sub-keys and as values, so one expected list checks both
    // enumerations.
    ASSERT_EQ(registry::SetValue(key, name, REG_DWORD, std::string(4, '\0')), ERROR_SUCCESS);
  }
  EXPECT_EQ(registry.SubKeys("Software\\Order"), expected);
  EXPECT_EQ(registry.ValueNames("Software\\Order"), expected);
  std::string name = "unchanged";
  // Nine entries have the indexes 0 to 8; index 9 is the first one past the end.
  EXPECT_EQ(registry::EnumKey(key, static_cast<DWORD>(expected.size()), &name), ERROR_NO_MORE_ITEMS);
  EXPECT_EQ(registry::EnumValue(key, 1000, &name), ERROR_NO_MORE_ITEMS);
  DWORD count = 0;
  ASSERT_EQ(registry::CountSubKeys(key, &count), ERROR_SUCCESS);
  EXPECT_EQ(count, expected.size());

  // Changes between two indexes count, whoever made them: the index always
  // addresses the list as it is now.
  ASSERT_EQ(registry::EnumKey(key, 1, &name), ERROR_SUCCESS);
  EXPECT_EQ(name, "9");
  // Without "10" the list begins "9", "A", so index 1 moves from "9" to "A".
  ASSERT_EQ(registry::DeleteKey(key, "10"), ERROR_SUCCESS);
  ASSERT_EQ(registry::EnumKey(key, 1, &name), ERROR_SUCCESS);
  EXPECT_EQ(name, "A");
  // Inserted through a connection outside the store, as another process would. The list now begins
  // "0", "9", "A", and index 1 is "9" again. Sql() returns an empty string because an INSERT
  // yields no rows.
  EXPECT_EQ(Sql(registry.path(), "INSERT INTO keys(parent, name) SELECT id, '0' FROM keys WHERE name = 'Order'"), "");
  ASSERT_EQ(registry::EnumKey(key, 1, &name), ERROR_SUCCESS);
  EXPECT_EQ(name, "9");
  // Deleting the key "10" did not touch the value of that name, which is still first among the
  // values.
  ASSERT_EQ(registry::EnumValue(key, 0, &name), ERROR_SUCCESS);
  EXPECT_EQ(name, "10");
  ASSERT_EQ(registry::DeleteValue(key, "10"), ERROR_SUCCESS);
  DWORD type = 0;
  std::string data;
  ASSERT_EQ(registry::EnumValue(key, 0, &name, &type, &data), ERROR_SUCCESS);
  EXPECT_EQ(name, "9");
  EXPECT_EQ(type, REG_DWORD);
  EXPECT_EQ(data, std::string(4, '\0'));
}

TEST_F(RegistryStoreTest, DeleteFollowsNtRulesAndDeletedKeysStayDead) {
  ASSERT_TRUE(registry.SetString("Software\\Tree\\Leaf\\Deep", "v", "1"));
  ASSERT_TRUE(registry.SetString("Software\\Tree", "v", "1"));
  // A key that has sub-keys is not deleted by DeleteKey; DeleteTree below takes the whole branch.
  EXPECT_EQ(registry::DeleteKey(HKEY_LOCAL_MACHINE, "Software\\Tree"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(registry::DeleteKey(HKEY_LOCAL_MACHINE, "Software\\Nothing"), ERROR_FILE_NOT_FOUND);
  // An empty path means the root key itself, which cannot be deleted.
  EXPECT_EQ(registry::DeleteKey(HKEY_LOCAL_MACHINE, ""), ERROR_ACCESS_DENIED);

  // Opened before the tree goes, to have a handle that outlives its key.
  Key leaf;
  ASSERT_EQ(registry::OpenKey(HKEY_LOCAL_MACHINE, "Software\\Tree\\Leaf", true, &leaf), ERROR_SUCCESS);
  ASSERT_EQ(registry::DeleteTree(HKEY_LOCAL_MACHINE, "Software\\Tree"), ERROR_SUCCESS);
  EXPECT_FALSE(registry.KeyExists("Software\\Tree"));
  // Sub-keys and values go with their key, leaving no orphan rows.
  EXPECT_EQ(Sql(registry.path(), "SELECT count(*) FROM keys"), "2");
  // The two keys left are the root row and Software. Both values called "v", on Tree and on Deep,
  // are gone.
  EXPECT_EQ(Sql(registry.path(), "SELECT count(*) FROM \"values\""), "0");
  // A write through a handle of a deleted key fails instead of vanishing.
  EXPECT_NE(registry::SetValue(leaf, "x", REG_SZ, std::string("y\0", 2)), ERROR_SUCCESS);
  Key child;
  EXPECT_NE(registry::CreateKey(leaf, "Child", false, &child), ERROR_SUCCESS);
  // The count is still 2, so the refused CreateKey left no row behind.
  EXPECT_EQ(Sql(registry.path(), "SELECT count(*) FROM keys"), "2");
}

TEST_F(RegistryStoreTest, ReadHandlesCannotWrite) {
  ASSERT_TRUE(registry.CreateKey("Software\\Ro"));
  Key key;
  // For OpenKey the false asks for reading only. In CreateKey the same position says whether the
  // key is volatile, and the handle it returns can write.
  ASSERT_EQ(registry::OpenKey(HKEY_LOCAL_MACHINE, "Software\\Ro", false, &key), ERROR_SUCCESS);
  EXPECT_EQ(registry::SetValue(key, "x", REG_SZ, std::string("y\0", 2)), ERROR_ACCESS_DENIED);
  Key sub;
  EXPECT_EQ(registry::CreateKey(key, "Sub", false, &sub), ERROR_ACCESS_DENIED);
  EXPECT_EQ(registry::OpenKey(HKEY_LOCAL_MACHINE, "Software\\Missing", false, &sub), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(registry::CloseKey(nullptr), ERROR_INVALID_HANDLE);
}

// Uses TEST and not the fixture, since it sets the store's location itself.
TEST(RegistryStoreLocation, FollowsTheEnvironmentAndCreatesAPrivateFile) {
  TempDir dir;
  {
    ScopedEnv state("XDG_STATE_HOME", dir.File("state"));
    ScopedEnv unset("LOQUORIUM_REGISTRY");
    // Root gets the system-wide place even though XDG_STATE_HOME is set; other users get the
    // folder below that variable.
    std::string expected = geteuid() == 0 ? "/var/lib/loquorium/registry.db" : dir.File("state") + "/loquorium/registry.db";
    EXPECT_EQ(registry::StorePath(), expected);
    if (geteuid() != 0) {
      // A relative XDG_STATE_HOME does not count, so the path falls back to .local/state under
      // HOME.
      ScopedEnv relative("XDG_STATE_HOME", "relative/state");
      ScopedEnv home("HOME", dir.File("home"));
      EXPECT_EQ(registry::StorePath(), dir.File("home") + "/.local/state/loquorium/registry.db");
    }
  }
  std::string file = dir.File("a/b/registry.db");
  ScopedEnv env("LOQUORIUM_REGISTRY", file);
  // Lets go of connections to a file used before, so that the next call opens the one now named by
  // the environment.
  registry::CloseAll();
  EXPECT_EQ(registry::StorePath(), file);
  EXPECT_EQ(registry::StoreFolder(), dir.File("a/b"));
  // Asking for the path must not create anything; the file appears with the first CreateKey.
  EXPECT_FALSE(FileExists(file));
  Key key;
  ASSERT_EQ(registry::CreateKey(HKEY_LOCAL_MACHINE, "Software", false, &key), ERROR_SUCCESS);
  struct stat info;
  ASSERT_EQ(stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_EQ(stat(dir.File("a/b").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  // Closed by hand so that no handle is open when CloseAll() runs, then set to null so that the
  // destructor does not close it a second time.
  registry::CloseKey(key.key);
  key.key = nullptr;
  registry::CloseAll();
}

// A process keeps several connections to its file (a transaction pins one,
// other threads lease others); another process's commits must still reach
// every one of them, and that process's exit must not take the file's
// write-ahead log away from under them.
TEST_F(RegistryStoreTest, AnotherProcessesWritesReachAProcessWithSeveralConnections) {
  if (!HaveSqliteTool()) GTEST_SKIP() << "the sqlite3 tool is not installed";
  Key key;
  ASSERT_EQ(registry::CreateKey(HKEY_LOCAL_MACHINE, "Software\\Loquorium", false, &key), ERROR_SUCCESS);
  ASSERT_EQ(registry::SetValue(key, "Stamp", REG_DWORD, std::string("\x01\0\0\0", 4)), ERROR_SUCCESS);
  {
    // The open transaction holds one connection for this thread, so the reader's query has to take
    // another. Joining the reader before the commit makes sure both exist at the same time.
    registry::Transaction batch(key);
    ASSERT_TRUE(batch.IsActive());
    std::thread reader([&] {
      std::string data;
      EXPECT_EQ(registry::QueryValue(key, "Stamp", nullptr, &data), ERROR_SUCCESS);
    });
    reader.join();
    EXPECT_TRUE(batch.Commit());
  }
  // The loop variable is used in two forms: for 2 the tool is given the digit '2' in X'02000000',
  // and the data read back must begin with the byte 2. Each round is a complete process that
  // opens, writes and closes the file, so the second also shows that the first one's exit did no
  // harm.
  for (char value = 2; value <= 3; ++value) {
    ASSERT_EQ(std::system(("sqlite3 '" + registry.path() + "' \"UPDATE \\\"values\\\" SET data = X'0" +
                           std::string(1, char('0' + value)) + "000000' WHERE name = 'Stamp'\"")
                              .c_str()),
              0);
    std::string data;
    ASSERT_EQ(registry::QueryValue(key, "Stamp", nullptr, &data), ERROR_SUCCESS);
    EXPECT_EQ(data, std::string(1, value) + std::string("\0\0\0", 3));
  }
  // What this process writes afterwards lands in the file others read.
  ASSERT_EQ(registry::SetValue(key, "Stamp", REG_DWORD, std::string("\x09\0\0\0", 4)), ERROR_SUCCESS);
  // Read through a separate connection by path: had the store gone on writing to a log that was no
  // longer the file's, the old number would show here.
  EXPECT_EQ(Sql(registry.path(), "SELECT hex(data) FROM \"values\" WHERE name = 'Stamp'"), "09000000");
}

TEST_F(RegistryStoreTest, TransactionsAreSeenWholeOrNotAtAll) {
  ASSERT_TRUE(registry.CreateKey("Software\\Batch"));
  constexpr int kBatch = 20;
  constexpr int kRounds = 30;
  std::atomic<bool> writing{true};
  std::atomic<int> committed{0};
  std::thread writer([&] {
    Key key;
    if (registry::OpenKey(HKEY_LOCAL_MACHINE, "Software\\Batch", true, &key) != ERROR_SUCCESS) return;
    for (int round = 0; round < kRounds; ++round) {
      // The SetValue calls below join this transaction because it is open on the same thread; they
      // become visible together at Commit().
      registry::Transaction tx;
      for (int i = 0; i < kBatch; ++i) {
        registry::SetValue(key, Format("v%d_%d", round, i), REG_DWORD, std::string(4, '\0'));
      }
      if (tx.Commit()) ++committed;
    }
    writing = false;
  });
  // Another connection (as another process would have) only ever sees full batches.
  std::set<std::string> seen;
  while (writing) {
    std::string count = Sql(registry.path(), "SELECT count(*) FROM \"values\"");
    seen.insert(count);
    // Each batch adds 20 values, so 0, 20 or 40 are possible counts, while 47 would mean that a
    // batch was seen half done.
    EXPECT_EQ(std::stoi(count) % kBatch, 0) << count;
  }
  writer.join();
  EXPECT_EQ(committed, kRounds);
  // 30 rounds of 20 values make 600, each under its own name from round and index.
  EXPECT_EQ(Sql(registry.path(), "SELECT count(*) FROM \"values\""), std::to_string(kBatch * kRounds));
}

TEST_F(RegistryStoreTest, AFailedOrAbandonedTransactionLeavesNothing) {
  ASSERT_TRUE(registry.SetString("Software\\Save", "Old", "1"));
  ASSERT_TRUE(registry.CreateKey("Software\\Gone"));
  Key save, gone;
  ASSERT_EQ(registry::OpenKey(HKEY_LOCAL_MACHINE, "Software\\Save", true, &save), ERROR_SUCCESS);
  ASSERT_EQ(registry::OpenKey(HKEY_LOCAL_MACHINE, "Software\\Gone", true, &gone), ERROR_SUCCESS);
  // The handle gone now refers to a deleted key; writing through it is the failure that spoils the
  // batch below.
  ASSERT_EQ(registry::DeleteKey(HKEY_LOCAL_MACHINE, "Software\\Gone"), ERROR_SUCCESS);
  {
    registry::Transaction tx;
    ASSERT_TRUE(tx.IsActive());
    EXPECT_EQ(registry::SetValue(save, "New", REG_SZ, std::string("2\0", 2)), ERROR_SUCCESS);
    EXPECT_EQ(registry.GetString("Software\\Save", "New"), "2");  // the thread sees its own batch
    EXPECT_NE(registry::SetValue(gone, "x", REG_SZ, std::string("3\0", 2)), ERROR_SUCCESS);
    {
      registry::Transaction nested;
      // The delete itself still succeeds inside the spoiled batch, yet it must not last: "Old" is
      // checked again after the rollback.
      EXPECT_EQ(registry::DeleteValue(save, "Old"), ERROR_SUCCESS);
      EXPECT_FALSE(nested.Commit());  // the batch already failed
    }
    // One failed write is enough to make the outer commit fail, even though other calls in the
    // batch succeeded.
    EXPECT_FALSE(tx.Commit());
  }
  EXPECT_FALSE(registry.ValueExists("Software\\Save", "New"));
  EXPECT_EQ(registry.GetString("Software\\Save", "Old"), "1");
  {
    // Goes out of scope without Commit(), which must undo the write although nothing failed.
    registry::Transaction abandoned;
    EXPECT_EQ(registry::SetValue(save, "New", REG_SZ, std::string("2\0", 2)), ERROR_SUCCESS);
  }
  EXPECT_FALSE(registry.ValueExists("Software\\Save", "New"));
  {
    // The same write with a commit stays, which also shows that the two rollbacks left the store
    // usable.
    registry::Transaction tx;
    EXPECT_EQ(registry::SetValue(save, "New", REG_SZ, std::string("2\0", 2)), ERROR_SUCCESS);
    EXPECT_TRUE(tx.Commit());
  }
  EXPECT_EQ(registry.GetString("Software\\Save", "New"), "2");
}

// ---- several processes ----

// The body of the child processes below; skipped in normal runs.
TEST(RegistryChild, DISABLED_Main) {
  // The DISABLED_ prefix keeps this out of normal runs; StartChild asks for it by name. The mode
  // comes from the environment, and without one the test returns at once, in case somebody runs
  // all disabled tests.
  const char* mode = std::getenv("LOQ_REGISTRY_CHILD");
  if (!mode) return;
  std::string what = mode;
  if (what == "writer") {
    const char* keyName = std::getenv("LOQ_CHILD_KEY");
    int count = std::atoi(std::getenv("LOQ_CHILD_COUNT"));
    Key key;
    // The exit codes tell the parent what went wrong: 2 for an unknown mode, 3 for a key that
    // could not be made, 4 for a failed write, 5 for a wait that ran out. _exit also skips gtest's
    // own ending.
    if (registry::CreateKey(HKEY_LOCAL_MACHINE, keyName, false, &key) != ERROR_SUCCESS) _exit(3);
    for (int i = 0; i < count; ++i) {
      std::string data = Format("%d", i) + std::string(1, '\0');
      if (registry::SetValue(key, Format("v%d", i), REG_SZ, data) != ERROR_SUCCESS) _exit(4);
      // Printed only after the write was reported as successful and flushed at once. Otherwise
      // lines held in the buffer would be lost with a kill, and the parent would count too few.
      std::printf("ok %d\n", i);
      std::fflush(stdout);
    }
    _exit(0);
  }
  if (what == "volatile") {
    Key key;
    if (registry::CreateKey(HKEY_LOCAL_MACHINE, "Software\\Session", true, &key) != ERROR_SUCCESS) _exit(3);
    std::printf("ready\n");
    std::fflush(stdout);
    // std::exit runs the exit handlers and static destructors that _exit leaves out, so this
    // stands for a process ending in the ordinary way.
    if (std::getenv("LOQ_CHILD_EXIT")) std::exit(0);  // a normal end
    // 600 waits of 100 ms: the child stays for about a minute to be killed, and ends by itself if
    // the parent is gone.
    for (int i = 0; i < 600; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    _exit(5);
  }
  _exit(2);
}

class RegistryProcessTest : public RegistryTest {
 protected:
  bool StartChild(ChildProcess& child, const std::map<std::string, std::string>& env, const std::string& outDir) {
    // Runs this same test binary again, limited to the one disabled test that holds the child's
    // code.
    return child.Start(SelfPath(), {"--gtest_also_run_disabled_tests", "--gtest_filter=RegistryChild.DISABLED_Main"},
                       env, outDir);
  }
};

TEST_F(RegistryProcessTest, TwoProcessesWriteAtOnce) {
  constexpr int kCount = 60;
  TempDir out1, out2;
  ChildProcess first, second;
  // Both children are started before the test begins its own writes, so that three processes
  // compete for the file's write lock.
  ASSERT_TRUE(StartChild(first, {{"LOQ_REGISTRY_CHILD", "writer"}, {"LOQ_CHILD_KEY", "Software\\One"},
                                 {"LOQ_CHILD_COUNT", std::to_string(kCount)}}, out1.path()));
  ASSERT_TRUE(StartChild(second, {{"LOQ_REGISTRY_CHILD", "writer"}, {"LOQ_CHILD_KEY", "Software\\Two"},
                                  {"LOQ_CHILD_COUNT", std::to_string(kCount)}}, out2.path()));
  // The test writes too, into a key of its own.
  for (int i = 0; i < kCount; ++i) ASSERT_TRUE(registry.SetDword("Software\\Three", Format("v%d", i), i));
  // Starts at -1 so that a code which was never filled in cannot pass for success.
  int code1 = -1, code2 = -1;
  ASSERT_TRUE(first.Wait(120000, &code1));
  ASSERT_TRUE(second.Wait(120000, &code2));
  EXPECT_EQ(code1, 0) << first.Stderr();
  EXPECT_EQ(code2, 0) << second.Stderr();
  // All 60 values under each key: a writer that met a lock had to wait for it, not lose its write.
  EXPECT_EQ(registry.ValueNames("Software\\One").size(), static_cast<size_t>(kCount));
  EXPECT_EQ(registry.ValueNames("Software\\Two").size(), static_cast<size_t>(kCount));
  EXPECT_EQ(registry.ValueNames("Software\\Three").size(), static_cast<size_t>(kCount));
  EXPECT_EQ(registry.GetString("Software\\Two", "v17"), "17");
}

TEST_F(RegistryProcessTest, AKilledWriterLeavesEveryCommittedWrite) {
  TempDir out;
  ChildProcess child;
  // A million writes are far more than the child can finish before the kill, so it dies while
  // still at work.
  ASSERT_TRUE(StartChild(child, {{"LOQ_REGISTRY_CHILD", "writer"}, {"LOQ_CHILD_KEY", "Software\\Killed"},
                                 {"LOQ_CHILD_COUNT", "1000000"}}, out.path()));
  ASSERT_TRUE(WaitUntil([&] { return CountLines(child.Stdout(), "ok ") >= 25; })) << child.Stderr();
  child.Signal(SIGKILL);
  int code = 0;
  ASSERT_TRUE(child.Wait(30000, &code));
  // Death by a signal is reported the way a shell does it, as 128 plus the signal number: 137 for
  // SIGKILL.
  EXPECT_EQ(code, 128 + SIGKILL);
  // Counted again only now, since the child may have written on between the 25th line and the
  // kill.
  int reported = CountLines(child.Stdout(), "ok ");

  registry::CloseAll();
  EXPECT_EQ(Sql(registry.path(), "PRAGMA integrity_check"), "ok");
  std::vector<std::string> names = registry.ValueNames("Software\\Killed");
  // Every write the child saw succeed is there; at most the one in flight beyond.
  EXPECT_GE(static_cast<int>(names.size()), reported);
  // The child can be killed after a commit but before it prints the line, so 25 reported lines
  // allow 25 or 26 values.
  EXPECT_LE(static_cast<int>(names.size()), reported + 1);
  for (int i = 0; i < reported; ++i) {
    EXPECT_EQ(registry.GetString("Software\\Killed", Format("v%d", i)), std::to_string(i)) << i;
  }
}

TEST_F(RegistryProcessTest, VolatileKeysEndWithTheirProcess) {
  for (bool normalExit : {false, true}) {
    TempDir out;
    ChildProcess child;
    std::map<std::string, std::string> env = {{"LOQ_REGISTRY_CHILD", "volatile"}};
    if (normalExit) env["LOQ_CHILD_EXIT"] = "1";
    ASSERT_TRUE(StartChild(child, env, out.path()));
    ASSERT_TRUE(WaitUntil([&] { return CountLines(child.Stdout(), "ready") == 1; })) << child.Stderr();
    if (!normalExit) {
      // Looked at only in the round where the child stays alive; the other child may have ended
      // already, taking the key with it.
      EXPECT_TRUE(registry.KeyExists("Software\\Session"));
      child.Signal(SIGKILL);
    }
    ASSERT_TRUE(child.Wait(30000));
    // A process that opens the file next finds no trace of it.
    registry::CloseAll();
    EXPECT_FALSE(registry.KeyExists("Software\\Session")) << (normalExit ? "normal exit" : "killed");
  }
  // Below a volatile key only volatile keys can be made.
  Key session, stable, inner;
  ASSERT_EQ(registry::CreateKey(HKEY_LOCAL_MACHINE, "Software\\Mine", true, &session), ERROR_SUCCESS);
  // A lasting key under a volatile parent would lose that parent when the process ends, so the
  // store refuses it.
  EXPECT_EQ(registry::CreateKey(session, "Stable", false, &stable), ERROR_CHILD_MUST_BE_VOLATILE);
  EXPECT_EQ(registry::CreateKey(session, "Inner", true, &inner), ERROR_SUCCESS);
  EXPECT_TRUE(registry.KeyExists("Software\\Mine\\Inner"));  // the own process's keys live on
}

// ---- files that cannot be used ----

TEST(RegistryStoreFiles, ACorruptFileFailsEveryCallWithOneErrorLine) {
  TempDir dir;
  std::string file = dir.File("registry.db");
  // Nothing but "x" bytes, so the file has no SQLite header and cannot be taken for an empty
  // database.
  std::string garbage(8192, 'x');
  WriteFile(file, garbage);
  ScopedEnv env("LOQUORIUM_REGISTRY", file);
  registry::CloseAll();
  // Standard error is captured from before the first failing call, because the message is expected
  // once for all the calls together.
  testing::internal::CaptureStderr();
  Key key;
  EXPECT_EQ(registry::CreateKey(HKEY_LOCAL_MACHINE, "Software", false, &key), ERROR_BADDB);
  EXPECT_EQ(registry::OpenKey(HKEY_LOCAL_MACHINE, "Software", false, &key), ERROR_BADDB);
  EXPECT_EQ(registry::SetValue(HKEY_LOCAL_MACHINE, "x", REG_SZ, std::string("1\0", 2)), ERROR_BADDB);
  std::string name;
  EXPECT_NE(registry::EnumKey(HKEY_LOCAL_MACHINE, 0, &name), ERROR_SUCCESS);
  {
    registry::Transaction tx;
    // A transaction that could not begin reports itself inactive, and its Commit() returns false,
    // so callers that check only the commit still learn of it.
    EXPECT_FALSE(tx.IsActive());
    EXPECT_FALSE(tx.Commit());
  }
  std::string errors = testing::internal::GetCapturedStderr();
  EXPECT_EQ(CountLines(errors, "Registry: " + file + ": "), 1) << errors;
  EXPECT_EQ(ReadFile(file), garbage);  // nothing written over the administrator's file
  // Drops what the store remembers of this file before the environment is put back for later
  // tests.
  registry::CloseAll();
}

TEST(RegistryStoreFiles, AFolderThatCannotBeMadeFailsCleanly) {
  TempDir dir;
  // A plain file stands where a folder is needed. This fails for root as well, which a folder
  // closed by its mode would not.
  WriteFile(dir.File("plain"), "a file, not a folder");
  ScopedEnv env("LOQUORIUM_REGISTRY", dir.File("plain/sub/registry.db"));
  registry::CloseAll();
  testing::internal::CaptureStderr();
  Key key;
  EXPECT_EQ(registry::CreateKey(HKEY_LOCAL_MACHINE, "Software", false, &key), ERROR_CANTOPEN);
  EXPECT_EQ(registry::OpenKey(HKEY_LOCAL_MACHINE, "Software", false, &key), ERROR_CANTOPEN);
  std::string errors = testing::internal::GetCapturedStderr();
  EXPECT_EQ(CountLines(errors, "Registry: "), 1) << errors;
  registry::CloseAll();
}

TEST_F(RegistryStoreTest, ALockedFileFailsWritesAndRecovers) {
  ASSERT_TRUE(registry.SetString("Software\\Locked", "Before", "1"));
  // Each blocked write waits out this time before it fails, so a short one keeps the test quick.
  registry::SetBusyTimeoutMs(200);
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(registry.path().c_str(), &other), SQLITE_OK);
  // In write-ahead mode this shuts out other writers but not readers, which is what lets the
  // GetString below succeed.
  ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(registry.SetString("Software\\Locked", "During", "2"));
  EXPECT_FALSE(registry.SetString("Software\\Locked", "During", "3"));
  std::string errors = testing::internal::GetCapturedStderr();
  // Two writes failed, but only one line is printed about it.
  EXPECT_EQ(CountLines(errors, "Registry: "), 1) << errors;
  EXPECT_EQ(registry.GetString("Software\\Locked", "Before"), "1");  // readers go on
  // Creating a key that is already there needs no write, so it is not held up.
  HKEY existing = nullptr;
  EXPECT_EQ(registry::CreateKey(HKEY_LOCAL_MACHINE, "Software\\Locked", false, &existing, nullptr), ERROR_SUCCESS);
  registry::CloseKey(existing);
  sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(other);
  // Lengthened again, so that later writes are not given up after 200 ms.
  registry::SetBusyTimeoutMs(10000);
  EXPECT_TRUE(registry.SetString("Software\\Locked", "After", "4"));
  EXPECT_FALSE(registry.ValueExists("Software\\Locked", "During"));
}

TEST_F(RegistryStoreTest, AReadOnlyFileKeepsReadingAndRefusesWrites) {
  if (geteuid() == 0) GTEST_SKIP() << "file modes do not bind root";
  ASSERT_TRUE(registry.SetString("Software\\Ro", "Kept", "1"));
  // File modes are checked when a file is opened, so a connection kept from before the chmod could
  // still write.
  registry::CloseAll();
  ASSERT_EQ(chmod(registry.path().c_str(), 0400), 0);
  EXPECT_EQ(registry.GetString("Software\\Ro", "Kept"), "1");
  EXPECT_FALSE(registry.SetString("Software\\Ro", "New", "2"));
  registry::CloseAll();
  chmod(registry.path().c_str(), 0600);
}

TEST_F(RegistryStoreTest, RemoteRegistriesAreFoundByMachineNameOnly) {
  TempDir remotes;
  ScopedEnv env("LOQUORIUM_REMOTE_REGISTRIES", remotes.path());
  Key remote;
  EXPECT_EQ(registry::ConnectRegistry("hostA", HKEY_LOCAL_MACHINE, &remote), ERROR_BAD_NETPATH);  // no file
  {
    // Make hostA's registry as that machine would have.
    ScopedEnv there("LOQUORIUM_REGISTRY", remotes.path() + "/hostA/registry.db");
    // CloseAll() on both sides of the write: the first makes the fixture's calls go to hostA's
    // file, the second keeps them from staying there once the variable is restored.
    registry::CloseAll();
    ASSERT_TRUE(registry.SetString("Software\\There", "Name", "A"));
    registry::CloseAll();
  }
  // The name is accepted with the two leading backslashes of a Windows machine name as well as
  // without them.
  ASSERT_EQ(registry::ConnectRegistry("\\\\hostA", HKEY_LOCAL_MACHINE, &remote), ERROR_SUCCESS);
  Key key;
  ASSERT_EQ(registry::OpenKey(remote, "Software\\There", true, &key), ERROR_SUCCESS);
  DWORD type = 0;
  std::string data;
  ASSERT_EQ(registry::QueryValue(key, "Name", &type, &data), ERROR_SUCCESS);
  EXPECT_EQ(data, std::string("A\0", 2));
  ASSERT_EQ(registry::SetValue(key, "Edited", REG_DWORD, std::string(4, '\0')), ERROR_SUCCESS);
  EXPECT_FALSE(registry.KeyExists("Software\\There"));  // the local registry is untouched

  // Puts a file directly in the remotes folder, where names such as "", "." or "hostA/.." would
  // lead if simply joined to the path. They must therefore be refused for their form, not because
  // nothing is found.
  WriteFile(remotes.path() + "/registry.db", "");
  for (const char* machine : {"", ".", "..", "../hostA", "hostA/..", "a\\b"}) {
    Key bad;
    EXPECT_EQ(registry::ConnectRegistry(machine, HKEY_LOCAL_MACHINE, &bad), ERROR_BAD_NETPATH) << machine;
  }
}

}  // namespace
