#include "platform/spawn.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <thread>

#include "support/temp_dir.h"

namespace {

bool WaitForFile(const std::string& path, const std::string& needle = "") {
  for (int i = 0; i < 2000; ++i) {
    if (FileExists(path) && ReadFile(path).find(needle) != std::string::npos &&
        (needle.empty() ? !ReadFile(path).empty() : true))
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST(SpawnTest, SelfExecutableIsThisTestProgram) {
  const std::string self = SelfExecutablePath();
  ASSERT_FALSE(self.empty());
  EXPECT_NE(self.find("platform_tests"), std::string::npos);
}

TEST(SpawnTest, WaitReportsExitStatusAndStartErrors) {
  int code = -5;
  EXPECT_EQ(SpawnAndWait("/bin/sh", {"-c", "exit 3"}, &code), 0);
  EXPECT_EQ(code, 3);
  EXPECT_EQ(SpawnAndWait("true", {}, &code), 0);  // found on PATH
  EXPECT_EQ(code, 0);
  EXPECT_EQ(SpawnAndWait("/nonexistent/program", {}, &code), ENOENT);
  EXPECT_EQ(SpawnDetached("/nonexistent/program", {}), ENOENT);
}

TEST(SpawnTest, ArgumentsPassUnchangedWithoutAShell) {
  TempDir dir;
  const std::string out = dir.File("args");
  int code = -1;
  // A word with blanks and shell syntax stays one literal argument.
  ASSERT_EQ(SpawnAndWait("/bin/sh", {"-c", "printf '%s|' \"$@\" > \"$0\"", out, "a b", "$(id)", ";x"}, &code), 0);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(ReadFile(out), "a b|$(id)|;x|");
}

TEST(SpawnTest, DetachedChildRunsInItsOwnSessionWithDefaultSignals) {
  TempDir dir;
  const std::string out = dir.File("stat");
  // Even with the stop signals blocked here (as the server's main does),
  // the child starts with nothing blocked.
  sigset_t block, old;
  sigemptyset(&block);
  sigaddset(&block, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &block, &old);
  pid_t pid = -1;
  // Only builtins before the exec: the shell's own forks would briefly block
  // signals and show in its mask; the exec'd grep reports the mask it got.
  int error = SpawnDetached("/bin/sh", {"-c", "exec 1>\"$0\"; read -r a b c d e sid rest < /proc/$$/stat; "
                                               "echo \"$$ $sid\"; exec grep -E '^SigBlk' /proc/self/status", out}, &pid);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  ASSERT_EQ(error, 0);
  // Complete once the mask's line has its end.
  ASSERT_TRUE(WaitForFile(out, "SigBlk"));
  for (int i = 0; i < 2000; ++i) {
    const std::string text = ReadFile(out);
    if (text.find('\n', text.find("SigBlk")) != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::istringstream text(ReadFile(out));
  std::string label, mask;
  long childPid = 0, session = 0;
  text >> childPid >> session >> label >> mask;
  EXPECT_EQ(label, "SigBlk:");
  EXPECT_EQ(mask, "0000000000000000");
  EXPECT_EQ(childPid, pid);
  EXPECT_EQ(session, pid);  // the session leader is the child itself
}

TEST(SpawnTest, SplitWords) {
  EXPECT_EQ(SplitWords("  -dup\t-hide  -log "), (std::vector<std::string>{"-dup", "-hide", "-log"}));
  EXPECT_TRUE(SplitWords("   ").empty());
}

}  // namespace
