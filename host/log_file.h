// The instance's log file: <folder>/<instance>.log, the previous run's kept
// as <instance>.old. Standard output and standard error are bound to it, so
// that every log and trace line lands there.
#pragma once

#include <string>

// Deletes <instance>.old, renames <instance>.log to .old and binds standard
// output and standard error to a new <instance>.log (appending, mode 0600).
// When the folder is missing or cannot be written, returns false with the
// reason in error and leaves both streams where they were.
bool OpenLogFile(const std::string& folder, const std::string& instanceName, std::string* error);

// The standard error the process started with (a duplicate kept before the
// log took it over), for operator messages; 2 before OpenLogFile.
int OperatorStderr();

// Writes one line (a line end added) to OperatorStderr().
void WriteOperatorLine(const std::string& line);

// The folder that the root value "Path" names; an empty Path means the
// registry file's folder.
std::string ResolveLogFolder(const std::string& path);
