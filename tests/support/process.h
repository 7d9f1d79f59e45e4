// A child process of the tests: the real executable started with its own
// arguments and environment, its output captured in files, stopped by its id.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

class ChildProcess {
 public:
  ChildProcess() = default;
  ~ChildProcess();  // kills the child if it still runs
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Starts program with args; env entries are added to (or, with an empty
  // value, removed from) the test's own environment. Output goes to
  // outputDir/stdout and outputDir/stderr.
  bool Start(const std::string& program, const std::vector<std::string>& args,
             const std::map<std::string, std::string>& env, const std::string& outputDir);
  pid_t pid() const { return pid_; }
  bool Running();
  // Waits for the exit; false on time-out. exitCode is the status or 128+signal.
  bool Wait(int timeoutMs, int* exitCode = nullptr);
  void Signal(int signal);
  // SIGTERM, then SIGKILL after graceMs; returns the exit code.
  int Stop(int graceMs = 10000);
  std::string Stdout() const;
  std::string Stderr() const;

 private:
  pid_t pid_ = -1;
  bool exited_ = false;
  int exitCode_ = 0;
  std::string outputDir_;
};

// Runs program to its end (bounded) and returns its exit code, -1000 on time-out.
int RunToEnd(const std::string& program, const std::vector<std::string>& args,
             const std::map<std::string, std::string>& env, const std::string& outputDir, int timeoutMs = 30000);
