// A throw-away registry for tests: a temporary store file that the process
// (and any child it starts, through the environment) uses instead of the
// real one, with helpers to seed and read values by their key path.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/registry_store.h"  // REG_SZ, REG_DWORD, ... and DWORD
#include "temp_dir.h"

// Paths are below HKEY_LOCAL_MACHINE unless they start with a root name
// ("HKEY_CURRENT_USER\\..."); parts are separated by "\\".
// Key and value names compare without regard to case, as the registry does.
class TempRegistry {
 public:
  // Creates an empty store file in a temporary folder and points
  // LOQUORIUM_REGISTRY at it until destruction (the previous value is restored).
  TempRegistry();
  ~TempRegistry();
  TempRegistry(const TempRegistry&) = delete;
  TempRegistry& operator=(const TempRegistry&) = delete;

  // Makes this store the process's again, for a test that keeps several
  // (one per server it starts): seeding writes to the process's store.
  void Use();

  // The store file and its folder (children started by a test inherit the
  // environment, so they use the same file).
  const std::string& path() const { return path_; }
  const std::string& dir() const { return dir_.path(); }

  // "Software\\Loquorium\\<instance>\\1.3" plus "\\sub" when sub is given:
  // where an instance keeps its configuration.
  static std::string ConfigPath(const std::string& sub = "", const std::string& instance = "Loquorium");

  // Seeding: creates the key (and its parents) as needed. True on success.
  bool SetString(const std::string& keyPath, const std::string& name, const std::string& value);
  bool SetExpandString(const std::string& keyPath, const std::string& name, const std::string& value);
  bool SetDword(const std::string& keyPath, const std::string& name, DWORD value);
  bool SetBinary(const std::string& keyPath, const std::string& name, const std::vector<std::uint8_t>& bytes);
  bool SetMultiString(const std::string& keyPath, const std::string& name, const std::vector<std::string>& values);
  // Any type with exactly these bytes (for malformed values).
  bool SetRaw(const std::string& keyPath, const std::string& name, DWORD type, const std::string& bytes);
  bool CreateKey(const std::string& keyPath);
  bool DeleteKey(const std::string& keyPath);  // with everything below it
  bool DeleteValue(const std::string& keyPath, const std::string& name);

  // Reading back: nullopt when the key or value is missing or has another type
  // (GetString accepts REG_SZ and REG_EXPAND_SZ and drops the terminating NUL).
  std::optional<std::string> GetString(const std::string& keyPath, const std::string& name) const;
  std::optional<DWORD> GetDword(const std::string& keyPath, const std::string& name) const;
  std::optional<std::vector<std::uint8_t>> GetBinary(const std::string& keyPath, const std::string& name) const;
  std::optional<std::vector<std::string>> GetMultiString(const std::string& keyPath, const std::string& name) const;
  // The stored type and exact bytes.
  std::optional<DWORD> GetType(const std::string& keyPath, const std::string& name) const;
  std::optional<std::string> GetRaw(const std::string& keyPath, const std::string& name) const;
  bool KeyExists(const std::string& keyPath) const;
  bool ValueExists(const std::string& keyPath, const std::string& name) const;
  // Names in enumeration order (case-insensitive alphabetical).
  std::vector<std::string> SubKeys(const std::string& keyPath) const;
  std::vector<std::string> ValueNames(const std::string& keyPath) const;

 private:
  TempDir dir_;
  std::string path_;
  ScopedEnv env_;
};

// A test fixture with a fresh registry per test: `registry` is ready in
// every TEST_F body.
class RegistryTest : public ::testing::Test {
 protected:
  TempRegistry registry;
};
