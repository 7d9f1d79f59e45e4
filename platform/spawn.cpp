/*
 * Starts child programs and makes sure that each is collected after it ends. SpawnDetached and
 * SpawnAndWait both launch through Spawn, which hands back an error number directly instead of
 * through errno. They differ in who collects the child: the first passes it to a ReapLater thread
 * at once, the second polls for it and passes it on only when the deadline goes by. A process id
 * must have just one such collector, as a second waitpid could take the status away from the
 * first.
 */
#include "platform/spawn.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <thread>

extern char** environ;

namespace {

std::int64_t MonotonicMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  // Widened to 64 bits before multiplying. 2 s and 500000000 ns give 2500.
  return std::int64_t(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

int ExitStatus(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // The shell's convention: exit code 3 stays 3, while a child killed by signal 9 yields 137.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// Nobody waits for a detached child, yet its exit must not leave a zombie
// behind for as long as we run.
void ReapLater(pid_t pid) {
  // The thread gets its own copy of pid and sleeps in waitpid until the child ends, so the caller
  // returns immediately.
  std::thread([pid] {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

int Spawn(const std::string& program, const std::vector<std::string>& args, bool newSession, pid_t& pid) {
  // The array borrows the characters of program and args, which must stay unchanged until the
  // spawn call returns. The closing null marks its end.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  posix_spawnattr_t attributes;
  posix_spawn_file_actions_t actions;
  posix_spawnattr_init(&attributes);
  posix_spawn_file_actions_init(&actions);

  // This process blocks the stop signals and ignores SIGPIPE; a new program
  // must start with neither.
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  // Ignored signals stay ignored across an exec, so they have to be named here to get their
  // default action back.
  for (int signal : {SIGPIPE, SIGTERM, SIGINT, SIGHUP, SIGCHLD, SIGQUIT}) sigaddset(&defaults, signal);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (newSession) flags |= POSIX_SPAWN_SETSID;
  posix_spawnattr_setflags(&attributes, flags);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  // The child reads end-of-file from standard input instead of sharing ours; its output streams
  // are left as inherited.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);

  // A bare name is looked up in PATH; one with a slash is used as a path.
  const bool searchPath = program.find('/') == std::string::npos;
  int error = searchPath ? posix_spawnp(&pid, program.c_str(), &actions, &attributes, argv.data(), environ)
                         : posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  return error;
}

}  // namespace

std::string SelfExecutablePath() {
  char path[PATH_MAX];
  ssize_t length = readlink("/proc/self/exe", path, sizeof path);
  if (length <= 0) return std::string();
  // readlink cuts a path that does not fit without saying so.
  if (std::size_t(length) >= sizeof path) {
    errno = ENAMETOOLONG;
    return std::string();
  }
  // readlink writes no terminating zero, so the length has to be given.
  return std::string(path, std::size_t(length));
}

static_assert(sizeof(pid_t) == sizeof(int));

int SpawnDetached(const std::string& program, const std::vector<std::string>& args, int* pidOut) {
  pid_t pid = -1;
  int error = Spawn(program, args, true, pid);
  if (error != 0) return error;
  if (pidOut) *pidOut = pid;
  ReapLater(pid);
  return 0;
}

int SpawnAndWait(const std::string& program, const std::vector<std::string>& args, int* exitCode, int timeoutMs) {
  pid_t pid = -1;
  int error = Spawn(program, args, false, pid);
  if (error != 0) return error;
  const std::int64_t deadline = MonotonicMs() + timeoutMs;
  for (;;) {
    int status = 0;
    // Checked before the deadline, so even a timeoutMs of 0 looks at the child once.
    pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) {
      if (exitCode) *exitCode = ExitStatus(status);
      return 0;
    }
    // The status can no longer be had, for instance because the child was already collected; the
    // start itself worked, so this counts as success with exit code 0.
    if (done < 0 && errno != EINTR) {
      if (exitCode) *exitCode = 0;
      return 0;
    }
    if (MonotonicMs() >= deadline) {
      // A helper that stays up (a browser started in the foreground) has
      // started all the same.
      ReapLater(pid);
      if (exitCode) *exitCode = 0;
      return 0;
    }
    usleep(10000);
  }
}

std::vector<std::string> SplitWords(const std::string& text) {
  std::vector<std::string> words;
  std::string word;
  for (char c : text) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      // Runs of separators add no empty words: "  a \t b" gives "a" and "b". Quotes have no
      // special meaning.
      if (!word.empty()) words.push_back(word);
      word.clear();
    } else {
      word += c;
    }
  }
  // The last word has no separator after it to push it.
  if (!word.empty()) words.push_back(word);
  return words;
}
