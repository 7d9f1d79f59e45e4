// RegKey and the configuration root: every operation against a temporary
// registry, with the byte rules of the stored values.
#include "runtime/reg_key.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "registry_fixture.h"
#include "runtime/process_settings.h"
#include "temp_dir.h"

namespace {

// Sets the process-wide instance and remote machine for one test.
class ScopedSettings {
 public:
  // The member initializers copy the current values before the body overwrites them, so the
  // destructor has the earlier state to put back. ResetRemote follows the assignments because the
  // remote connection belongs to the machine named before.
  ScopedSettings(const std::string& instance, const std::string& remote = "")
      : instance_(Settings().instanceName), remote_(Settings().remoteMachine) {
    Settings().instanceName = instance;
    Settings().remoteMachine = remote;
    RegKey::ResetRemote();
  }
  // Guards nest: a test may open a second one while the fixture's own is alive. Scopes unwind in
  // reverse order, so the inner guard gives back the values that the outer one set.
  ~ScopedSettings() {
    Settings().instanceName = instance_;
    Settings().remoteMachine = remote_;
    RegKey::ResetRemote();
  }

 private:
  std::string instance_, remote_;
};

class RegKeyTest : public RegistryTest {
 protected:
  ScopedSettings settings_{"Loquorium"};
  // This is the configuration root of the instance "Loquorium" with one sub-key added, spelled out
  // so that the tests do not depend on OpenConfigKey for it.
  const std::string kPath = "Software\\Loquorium\\Loquorium\\1.3\\Test";

  // The test key, created and open for writing.
  std::unique_ptr<RegKey> TestKey() {
    // EXPECT is used because a fatal ASSERT returns without a value and cannot stand in a function
    // that returns one. After a failed Create the caller still gets the key object, but not an
    // open one.
    auto key = std::make_unique<RegKey>(HKEY_LOCAL_MACHINE, kPath.c_str());
    EXPECT_NE(key->Create(false), nullptr);
    return key;
  }
};

TEST_F(RegKeyTest, ConfigKeyPathsFollowTheInstanceName) {
  const struct {
    const char* instance;
    const char* sub;
    const char* path;
  } cases[] = {
      {"Loquorium", nullptr, "Software\\Loquorium\\Loquorium\\1.3"},
      {"", nullptr, "Software\\Loquorium\\Loquorium\\1.3"},
      {"Alpha", nullptr, "Software\\Loquorium\\Alpha\\1.3"},
      {"Loquorium", "IRC", "Software\\Loquorium\\Loquorium\\1.3\\IRC"},
      {"Alpha", "IRC\\Ports", "Software\\Loquorium\\Alpha\\1.3\\IRC\\Ports"},
      // An instance name is one key: a "\" in it cannot reach a sibling's keys.
      {"..\\Beta", nullptr, "Software\\Loquorium\\../Beta\\1.3"},
  };
  for (const auto& c : cases) {
    // This guard hides the fixture's settings_ and ends with each pass, so a row starts from the
    // fixture's instance name and not from the previous row's.
    ScopedSettings settings(c.instance);
    std::unique_ptr<RegKey> key(OpenConfigKey(c.sub));
    EXPECT_EQ(key->path, c.path) << c.instance;
    // OpenConfigKey only names the key: the handle stays null until Open or Create is called, and
    // no key has to exist yet.
    EXPECT_EQ(key->handle, nullptr);
    EXPECT_EQ(key->parentHandle, HKEY_LOCAL_MACHINE);
    EXPECT_EQ(key->parentKey, nullptr);
  }
  ScopedSettings alpha("Alpha");
  std::unique_ptr<RegKey> key(OpenConfigKey("IRC"));
  ASSERT_NE(key->Create(false), nullptr);
  EXPECT_TRUE(key->SetString("Name", "x"));
  // Reading back through the fixture, at a path built by ConfigPath, shows that the value landed
  // under Alpha and not merely that the same RegKey can find it again.
  EXPECT_EQ(registry.GetString(TempRegistry::ConfigPath("IRC", "Alpha"), "Name"), "x");
}

TEST_F(RegKeyTest, OpenReadsOnlyAndCreateMakesMissingParentsFirst) {
  RegKey root(HKEY_LOCAL_MACHINE, "Software\\Loquorium\\Alpha\\1.3");
  // The child keeps a pointer to root, not a copy, so root must outlive it. That pointer is also
  // how Create later reaches a parent that was still closed here.
  RegKey irc(root, "IRC");
  EXPECT_EQ(irc.parentHandle, nullptr);  // the parent was not open when it was made
  EXPECT_EQ(irc.parentKey, &root);
  // Both opens must fail before Create runs. They show that Open makes nothing, so the keys found
  // afterwards come from the single Create call on the child.
  EXPECT_EQ(root.Open(), nullptr);
  EXPECT_EQ(irc.Open(), nullptr);

  ASSERT_NE(irc.Create(false), nullptr);
  EXPECT_NE(root.handle, nullptr);
  EXPECT_EQ(irc.parentHandle, root.handle);
  EXPECT_TRUE(registry.KeyExists("Software\\Loquorium\\Alpha\\1.3\\IRC"));
  HKEY handle = irc.handle;
  EXPECT_EQ(irc.Create(false), handle);  // already open: the same handle

  // A key opened for reading cannot be written through.
  RegKey reader(HKEY_LOCAL_MACHINE, "Software\\Loquorium\\Alpha\\1.3\\IRC");
  ASSERT_NE(reader.Open(), nullptr);
  EXPECT_FALSE(reader.SetString("Name", "x"));
  EXPECT_TRUE(reader.Close());
  EXPECT_EQ(reader.handle, nullptr);
  // Closing twice succeeds, so a caller need not track whether the key is still open.
  EXPECT_TRUE(reader.Close());

  // Nothing works on a key that is not open.
  DWORD number = 5;
  // The presets differ from anything a query could deliver here, so the checks below prove that a
  // failed query leaves the caller's default in place.
  std::string text = "kept";
  EXPECT_FALSE(reader.QueryDword("x", &number));
  EXPECT_FALSE(reader.QueryString("x", text));
  EXPECT_FALSE(reader.SetDword("x", 1));
  EXPECT_FALSE(reader.DeleteValue("x"));
  EXPECT_EQ(reader.EnumSubKey(0), "");
  EXPECT_EQ(number, 5u);
  EXPECT_EQ(text, "kept");
}

// The bytes are taken low byte first. "12" with its NUL is 31 32 00, which replaces three bytes of
// 0xAABBCCDD and leaves AA on top, giving 0xAA003231. Five bytes do not fit, so the query fails
// and the preset survives; zero bytes succeed and change nothing.
TEST_F(RegKeyTest, QueryDwordReadsUpToFourBytesWhateverTheType) {
  const struct {
    DWORD type;
    std::string bytes;
    bool result;
    DWORD value;
  } cases[] = {
      {REG_DWORD, std::string("\x2a\0\0\0", 4), true, 42},
      {REG_DWORD, std::string("\xff\xff\xff\xff", 4), true, 0xFFFFFFFF},
      // Fewer bytes replace only the low bytes of the preset default.
      {REG_SZ, std::string("12\0", 3), true, 0xAA003231},
      {REG_SZ, std::string("abc\0", 4), true, 0x00636261},
      {REG_SZ, std::string("abcd\0", 5), false, 0xAABBCCDD},
      {REG_BINARY, "", true, 0xAABBCCDD},
  };
  auto key = TestKey();
  for (const auto& c : cases) {
    ASSERT_TRUE(registry.SetRaw(kPath, "V", c.type, c.bytes));
    // Set again for each row, with four different bytes, so that any byte the query did not write
    // can be recognized in the result.
    DWORD value = 0xAABBCCDD;
    EXPECT_EQ(key->QueryDword("V", &value), c.result) << c.bytes.size();
    EXPECT_EQ(value, c.value) << std::hex << value;
  }
  DWORD value = 7;
  EXPECT_FALSE(key->QueryDword("Missing", &value));
  EXPECT_EQ(value, 7u);
}

TEST_F(RegKeyTest, StringQueriesDropOnlyTheTerminatingNul) {
  const struct {
    DWORD type;
    std::string bytes;
    const char* asString;  // QueryAsString; QueryString gives the text for REG_SZ
    // An empty optional means that QueryString is not tried for that row; it does not say that the
    // call would fail.
    std::optional<std::string> text;
  } cases[] = {
      {REG_SZ, std::string("hello\0", 6), "hello", "hello"},
      {REG_SZ, "hello", "hello", "hello"},  // written without its NUL by another writer
      {REG_SZ, "", "", ""},
      {REG_SZ, std::string("\0", 1), "", ""},
      {REG_DWORD, std::string("\xff\xff\xff\xff", 4), "-1", std::nullopt},
      {REG_DWORD, std::string("\x0b\x1a\0\0", 4), "6667", std::nullopt},
      {REG_BINARY, std::string("\x01\x02", 2), "#ERROR# Invalid type", std::nullopt},
      {REG_EXPAND_SZ, std::string("/x\0", 3), "#ERROR# Invalid type", "/x"},
      // A multi-string keeps its inner NULs; only the last byte goes.
      {REG_MULTI_SZ, std::string("a\0b\0\0", 5), "#ERROR# Invalid type", std::string("a\0b\0", 4)},
  };
  auto key = TestKey();
  for (const auto& c : cases) {
    ASSERT_TRUE(registry.SetRaw(kPath, "V", c.type, c.bytes));
    // The junk must be gone even where the expected text is empty, so an empty stored value has to
    // clear the string and not just leave it alone.
    std::string value = "junk";
    // The result is true for unsupported types too. A caller learns of them only from the error
    // text in the value, while false is kept for a value that is missing.
    EXPECT_TRUE(key->QueryAsString("V", value));
    EXPECT_EQ(value, c.asString) << c.type;
    if (c.text) {
      EXPECT_TRUE(key->QueryString("V", value));
      EXPECT_EQ(value, *c.text) << c.type;
    }
  }
  std::string value = "kept";
  EXPECT_FALSE(key->QueryAsString("Missing", value));
  EXPECT_FALSE(key->QueryString("Missing", value));
  EXPECT_EQ(value, "kept");
}

TEST_F(RegKeyTest, SettersWriteWindowsBytes) {
  auto key = TestKey();
  EXPECT_TRUE(key->SetDword("Port", 6667));
  EXPECT_TRUE(key->SetString("Name", "Chat"));
  EXPECT_TRUE(key->SetString("", "default"));
  EXPECT_EQ(registry.GetType(kPath, "Port"), REG_DWORD);
  // 6667 is 0x1A0B, stored low byte first as 0b 1a 00 00. Comparing raw bytes catches a wrong
  // order or length that a read through RegKey could hide.
  EXPECT_EQ(registry.GetRaw(kPath, "Port"), std::string("\x0b\x1a\0\0", 4));
  EXPECT_EQ(registry.GetType(kPath, "Name"), REG_SZ);
  EXPECT_EQ(registry.GetRaw(kPath, "Name"), std::string("Chat\0", 5));
  EXPECT_EQ(registry.GetString(kPath, ""), "default");
  EXPECT_TRUE(key->DeleteValue("Name"));
  EXPECT_FALSE(registry.ValueExists(kPath, "Name"));
  EXPECT_FALSE(key->DeleteValue("Name"));
}

TEST_F(RegKeyTest, SetValueKeepTypeWritesOnlyExistingTextsAndNumbers) {
  auto key = TestKey();
  const struct {
    DWORD type;
    const char* text;
    bool result;
    std::string bytes;
  } cases[] = {
      {REG_DWORD, "12abc", true, std::string("\x0c\0\0\0", 4)},
      {REG_DWORD, "abc", true, std::string("\0\0\0\0", 4)},
      {REG_DWORD, "-1", true, std::string("\xff\xff\xff\xff", 4)},
      {REG_SZ, "new text", true, std::string("new text\0", 9)},
      {REG_BINARY, "12", false, std::string("\x01", 1)},
      {REG_EXPAND_SZ, "12", false, std::string("\x01", 1)},
  };
  for (const auto& c : cases) {
    // Every row starts from the single byte 01. A refused write must leave exactly that byte, and
    // an accepted one must replace the whole value, as "12abc" does with 0c 00 00 00: the number
    // ends at the first non-digit, and text without digits gives 0.
    ASSERT_TRUE(registry.SetRaw(kPath, "V", c.type, std::string("\x01", 1)));
    EXPECT_EQ(key->SetValueKeepType("V", c.text), c.result) << c.text;
    EXPECT_EQ(registry.GetType(kPath, "V"), c.type);
    EXPECT_EQ(registry.GetRaw(kPath, "V"), c.bytes) << c.text;
  }
  EXPECT_FALSE(key->SetValueKeepType("Missing", "12"));
  // A missing value has no type to keep, so the call must fail without creating one.
  EXPECT_FALSE(registry.ValueExists(kPath, "Missing"));
}

TEST_F(RegKeyTest, DeleteAndEnumerate) {
  ASSERT_TRUE(registry.CreateKey(kPath + "\\b"));
  ASSERT_TRUE(registry.CreateKey(kPath + "\\A\\Inner"));
  ASSERT_TRUE(registry.CreateKey(kPath + "\\c"));
  auto key = TestKey();
  std::vector<std::string> names;
  // The loop has no upper bound: the empty name past the last sub-key is what ends it. Inner does
  // not appear in the list because only direct children are enumerated.
  for (int i = 0;; ++i) {
    std::string name = key->EnumSubKey(i);
    if (name.empty()) break;
    names.push_back(name);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"A", "b", "c"}));
  EXPECT_EQ(key->EnumSubKey(3), "");
  EXPECT_EQ(key->EnumSubKey(-1), "");

  RegKey missing(*key, "Nothing");
  EXPECT_TRUE(missing.Delete());  // nothing to delete
  RegKey withChildren(*key, "A");
  EXPECT_FALSE(withChildren.Delete());  // a key with sub-keys stays, as on NT
  EXPECT_TRUE(registry.KeyExists(kPath + "\\A\\Inner"));
  RegKey leaf(*key, "b");
  // The leaf is opened first, so that Delete is also tried on a key with a live handle and must
  // leave that handle null.
  ASSERT_NE(leaf.Create(false), nullptr);
  EXPECT_TRUE(leaf.Delete());
  EXPECT_EQ(leaf.handle, nullptr);
  EXPECT_FALSE(registry.KeyExists(kPath + "\\b"));
}

TEST_F(RegKeyTest, VolatileKeysAreMadeOnRequest) {
  auto key = TestKey();
  RegKey session(*key, "Session");
  ASSERT_NE(session.Create(true), nullptr);
  RegKey stable(session, "Stable");
  EXPECT_EQ(stable.Create(false), nullptr);  // below a volatile key only volatile keys
  EXPECT_TRUE(registry.KeyExists(kPath + "\\Session"));
}

// A death test's child never runs its fixture's destructors: it removes its
// own temporary folders on its way out through exit().
void RemoveOnExit(const std::string& folder) {
  // The exit handler captures nothing, so the list needs static storage. It is constructed before
  // the handler is registered, and exit() works in reverse order, so the handler runs while the
  // list still exists. The empty check registers the handler once, however many folders are added.
  static std::vector<std::string> folders;
  if (folders.empty()) {
    std::atexit([] {
      std::error_code ignored;
      for (const std::string& f : folders) std::filesystem::remove_all(f, ignored);
    });
  }
  folders.push_back(folder);
}

class RegKeyRemoteTest : public RegistryTest {
 protected:
  // Builds hostA's registry by pointing the environment variable at its file for the length of
  // this function. CloseAll before the write keeps it from going to a database that is already
  // open; CloseAll after it lets the next access start from the restored variable.
  void SetUp() override {
    std::string machine = remotes_.path() + "/hostA/registry.db";
    ScopedEnv there("LOQUORIUM_REGISTRY", machine);
    registry::CloseAll();
    ASSERT_TRUE(registry.SetString("Software\\Loquorium\\Loquorium\\1.3", "Where", "hostA"));
    registry::CloseAll();
  }
  TempDir remotes_;
  // Must stay declared after remotes_, because members are initialized in declaration order and
  // this one reads the folder's path.
  ScopedEnv env_{"LOQUORIUM_REMOTE_REGISTRIES", remotes_.path()};
};

TEST_F(RegKeyRemoteTest, EveryKeyOpensOnTheRemoteMachine) {
  ScopedSettings settings("Loquorium", "hostA");
  // The local registry holds the same key and value name with another text, so the text read below
  // tells which machine answered.
  ASSERT_TRUE(registry.SetString("Software\\Loquorium\\Loquorium\\1.3", "Where", "local"));
  std::unique_ptr<RegKey> root(OpenConfigKey());
  ASSERT_NE(RegKey::RemoteHandle(), nullptr);
  EXPECT_EQ(root->parentHandle, RegKey::RemoteHandle());
  ASSERT_NE(root->Open(), nullptr);
  std::string where;
  ASSERT_TRUE(root->QueryString("Where", where));
  EXPECT_EQ(where, "hostA");
  // Whatever root a later key names, it lies on the same machine.
  RegKey other(HKEY_CURRENT_USER, "Software\\Loquorium\\Loquorium\\1.3");
  EXPECT_EQ(other.parentHandle, RegKey::RemoteHandle());
}

TEST_F(RegKeyRemoteTest, AnUnreachableMachineEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ScopedSettings settings("Loquorium", "hostB");
  // ConnectRemote itself only reports the failure; it is constructing a key that ends the process.
  EXPECT_FALSE(RegKey::ConnectRemote());
  // In the threadsafe style the child runs the test again from the start and so makes its own
  // temporary folders, which are the ones registered for removal here.
  EXPECT_EXIT(
      {
        RemoveOnExit(remotes_.path());
        RemoveOnExit(registry.dir());
        RegKey key(HKEY_LOCAL_MACHINE, "Software");
      },
      testing::ExitedWithCode(255), "Could not connect to remote system");
}

}  // namespace
