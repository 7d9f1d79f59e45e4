// Starting other programs without a shell: the named instances (this same
// executable, detached into a session of their own) and the desktop's
// browser helper.
#pragma once

#include <string>
#include <vector>

// The path of the running executable (/proc/self/exe resolved); empty when
// it cannot be read (a path of PATH_MAX bytes or more included), with errno
// telling why.
std::string SelfExecutablePath();

// Starts program with args (argv[0] is program itself) in a new session,
// detached from this process: nobody needs to wait for it, and it outlives
// us. Returns 0 or the errno of the failed start; pidOut, when given,
// receives the child's process id.
int SpawnDetached(const std::string& program, const std::vector<std::string>& args,
                  int* pidOut = nullptr);

// Starts program with args and waits for it to end, at most timeoutMs (real
// milliseconds; a child still running then is left to finish on its own and
// counts as a success). Returns 0 or the errno of the failed start; exitCode
// receives the exit status (128 + signal when killed).
int SpawnAndWait(const std::string& program, const std::vector<std::string>& args,
                 int* exitCode, int timeoutMs = 30000);

// Splits a parameter text at blanks and tabs into argument words.
std::vector<std::string> SplitWords(const std::string& text);
