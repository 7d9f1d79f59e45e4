/*
 * Builds a scratch folder holding each kind of entry the lister has to judge, then checks the
 * names it returns and its plain failure on a folder that is not there.
 */
#include "platform/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace {

TEST(ListFilesTest, ListsFilesButNotFoldersHiddenEntriesOrDanglingLinks) {
  TempDir dir;
  WriteFile(dir.File("ring.wav"), "x");
  WriteFile(dir.File("Alert.wav"), "x");
  WriteFile(dir.File(".hidden.wav"), "x");
  ASSERT_EQ(mkdir(dir.File("folder.wav").c_str(), 0700), 0);
  ASSERT_EQ(symlink(dir.File("ring.wav").c_str(), dir.File("link.wav").c_str()), 0);
  ASSERT_EQ(symlink(dir.File("gone.wav").c_str(), dir.File("dangling.wav").c_str()), 0);

  std::vector<std::string> names;
  ASSERT_TRUE(platform::ListFiles(dir.path(), &names));
  // Sorted here so that the check does not depend on listing order; byte order puts "Alert.wav"
  // first.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Alert.wav", "link.wav", "ring.wav"}));

  std::vector<std::string> none;
  EXPECT_FALSE(platform::ListFiles(dir.File("missing"), &none));
  EXPECT_TRUE(none.empty());
}

}  // namespace
