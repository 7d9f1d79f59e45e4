/*
 * Forks and execs a program whose output is appended to two files, then tracks it by polling.
 * Start records the pid. Running reaps the child and fills exited_ and exitCode_, and Wait, Stop
 * and the destructor learn of the exit through it. No signal goes out once exited_ is set, because
 * the system may give a reaped pid to another process.
 */
#include "process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "temp_dir.h"

extern char** environ;

ChildProcess::~ChildProcess() {
  if (pid_ > 0 && !exited_) {
    kill(pid_, SIGKILL);
    // Waiting after the kill reaps the child, so it does not stay behind as a zombie.
    Wait(10000);
  }
}

bool ChildProcess::Start(const std::string& program, const std::vector<std::string>& args,
                         const std::map<std::string, std::string>& env, const std::string& outputDir) {
  outputDir_ = outputDir;
  std::string out = outputDir + "/stdout", err = outputDir + "/stderr";
  pid_t child = fork();
  if (child < 0) return false;
  if (child == 0) {
    for (const auto& [name, value] : env) {
      if (value.empty())
        unsetenv(name.c_str());
      else
        setenv(name.c_str(), value.c_str(), 1);
    }
    // With O_APPEND, a second start in the same outputDir adds to the earlier output.
    int o = open(out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    int e = open(err.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    int in = open("/dev/null", O_RDONLY);
    dup2(in, 0);
    dup2(o, 1);
    dup2(e, 2);
    // In its own process group the child misses signals sent to the test's group, such as Ctrl-C.
    setpgid(0, 0);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    // Reached only when execv fails. Start has still returned true, so the caller sees exit code
    // 127.
    _exit(127);
  }
  pid_ = child;
  exited_ = false;
  return true;
}

bool ChildProcess::Running() {
  if (pid_ <= 0 || exited_) return false;
  int status = 0;
  pid_t done = waitpid(pid_, &status, WNOHANG);
  if (done == pid_) {
    exited_ = true;
    // exit(3) gives 3; death by SIGKILL gives 128 + 9 = 137.
    exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return false;
  }
  return true;
}

bool ChildProcess::Wait(int timeoutMs, int* exitCode) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (Running()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (exitCode) *exitCode = exitCode_;
  return pid_ > 0;
}

void ChildProcess::Signal(int signal) {
  if (pid_ > 0 && !exited_) kill(pid_, signal);
}

int ChildProcess::Stop(int graceMs) {
  if (pid_ <= 0) return -1;
  Signal(SIGTERM);
  int code = 0;
  if (!Wait(graceMs, &code)) {
    Signal(SIGKILL);
    Wait(10000, &code);
  }
  return code;
}

std::string ChildProcess::Stdout() const { return ReadFile(outputDir_ + "/stdout"); }
std::string ChildProcess::Stderr() const { return ReadFile(outputDir_ + "/stderr"); }

int RunToEnd(const std::string& program, const std::vector<std::string>& args,
             const std::map<std::string, std::string>& env, const std::string& outputDir, int timeoutMs) {
  ChildProcess child;
  // -1001 means that fork failed; a program that cannot be executed shows up as 127 instead.
  if (!child.Start(program, args, env, outputDir)) return -1001;
  int code = 0;
  if (!child.Wait(timeoutMs, &code)) {
    child.Signal(SIGKILL);
    child.Wait(10000);
    return -1000;
  }
  return code;
}
