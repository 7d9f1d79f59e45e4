// The path helper against a real folder tree with a secret file beside it.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "runtime/admin_message.h"
#include "runtime/safe_path.h"
#include "support/temp_dir.h"

namespace {

// The temporary stream is destroyed at the end of the statement, so the text is flushed and the
// file closed before the caller goes on.
void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream(path) << text;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class SafePathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The expected paths are built on the resolved folder, since a temporary folder reached
    // through a link would not match what ResolveInside returns.
    base = *ResolvedFolder(temp.path());
    data = base + "/Data";
    mkdir(data.c_str(), 0700);
    mkdir((data + "/ADMIN").c_str(), 0700);
    WriteFile(data + "/index.htm", "home");
    WriteFile(data + "/ADMIN/x.htm", "admin");
    WriteFile(base + "/secret.txt", "secret");
  }
  TempDir temp;
  std::string base, data;
};

TEST_F(SafePathTest, ResolvesCaseInsensitivelyAndSkipsEmptyComponents) {
  EXPECT_EQ(ResolveInside(data, "/INDEX.HTM"), data + "/index.htm");
  EXPECT_EQ(ResolveInside(data, "//admin\\X.htm"), data + "/ADMIN/x.htm");
  EXPECT_EQ(ResolveInside(data, "/"), data);
  EXPECT_EQ(ResolveInside(data, "/missing.htm"), std::nullopt);
  // With false as the third argument the last component may be missing, as for a file about to be
  // created. The folders before it must still exist, which is why the next case fails.
  EXPECT_EQ(ResolveInside(data, "/new.htm", false), data + "/new.htm");
  EXPECT_EQ(ResolveInside(data, "/nofolder/new.htm", false), std::nullopt);
}

TEST_F(SafePathTest, RefusesEscapes) {
  // Dot components are refused even when the path would end up inside the folder. The last name
  // has an explicit length of 12 to keep its NUL and the x behind it, which a plain literal would
  // cut off.
  for (std::string name : std::initializer_list<std::string>{"/../secret.txt", "/./index.htm", "..\\secret.txt", "/ADMIN/../index.htm",
                           std::string("/index.htm\0x", 12)}) {
    EXPECT_EQ(ResolveInside(data, name), std::nullopt) << name;
  }
  // This name holds no dots at all, so only following the link can reveal that it leads outside.
  ASSERT_EQ(symlink((base + "/secret.txt").c_str(), (data + "/out").c_str()), 0);
  EXPECT_EQ(ResolveInside(data, "/out"), std::nullopt);
  // A link that stays inside resolves to its target, so folder rules can be
  // checked where the file really lies.
  ASSERT_EQ(symlink((data + "/ADMIN").c_str(), (data + "/public").c_str()), 0);
  const auto inside = ResolveInside(data, "/PUBLIC/X.HTM");
  ASSERT_TRUE(inside);
  EXPECT_EQ(PathBelow(data, *inside), std::string("/ADMIN/x.htm"));
  EXPECT_EQ(PathBelow(data, base + "/secret.txt"), std::nullopt);
}

TEST_F(SafePathTest, AdminMessageIsWrittenWholeAndTakenOnce) {
  EXPECT_FALSE(WriteNewAdminMessage(data, "admin.htm", "hello"));  // no Messages/New yet
  mkdir((data + "/Messages").c_str(), 0700);
  mkdir((data + "/Messages/New").c_str(), 0700);
  for (std::string bad : std::initializer_list<std::string>{"../x.htm", "a/b.htm", "a\\b", ".", "..", ""}) {
    EXPECT_FALSE(WriteNewAdminMessage(data, bad, "x")) << bad;
  }
  ASSERT_TRUE(WriteNewAdminMessage(data, "admin.htm", "line one\nline two\n"));
  // An older message is already in place, so taking the new one has to replace it.
  WriteFile(data + "/Messages/admin.htm", "old");
  EXPECT_TRUE(TakeNewAdminMessage(data));
  EXPECT_EQ(ReadFile(data + "/Messages/admin.htm"), "line one\nline two\n");
  EXPECT_FALSE(TakeNewAdminMessage(data));
  EXPECT_EQ(access((data + "/Messages/New/admin.htm").c_str(), F_OK), -1);
}

}  // namespace
