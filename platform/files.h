// Files and folders by path, and the descriptors the log binds to the
// process's standard streams. A result of type int is 0 or the errno of the
// failure, for strerror.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform {

// True when path names a folder (a link to one included).
bool IsFolder(const std::string& path);
// 0 when this process may make and remove files in folder.
int CheckFolderWritable(const std::string& folder);

// Removes or renames one file; false when that did not happen (a file that
// is not there included).
bool RemoveFile(const std::string& path);
bool RenameFile(const std::string& from, const std::string& to);

// Opens path for writing at its end, made with mode when it is missing, into
// *fd. The descriptor is not inherited by programs this process starts.
int OpenForAppend(const std::string& path, unsigned mode, int* fd);

// The names of the files in folder, in the order the system lists them:
// neither its sub-folders nor its hidden entries (names starting with "."),
// nor entries that cannot be examined (a dangling link). False when the
// folder cannot be read.
bool ListFiles(const std::string& folder, std::vector<std::string>* names);

// A copy of fd numbered 3 or above, not inherited by programs this process
// starts; -1 on failure.
int CopyDescriptor(int fd);
// Points standard output and standard error at fd's file and closes fd.
// stdio's buffers should be flushed before.
void RedirectStandardStreams(int fd);
// Writes all of data to fd, going on after interrupted and partial writes;
// false when a write fails (or writes nothing) first.
bool WriteFully(int fd, std::string_view data);
// Closes fd when it is not -1; a close is never retried.
void CloseDescriptor(int fd);

}  // namespace platform
