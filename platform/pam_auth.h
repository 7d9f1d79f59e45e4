// The file-access account of the web server: an account name and password
// checked through PAM, and the file-system identity of that account taken on
// by the thread that opens files. The service name is "loquorium";
// LOQUORIUM_PAM_CONFDIR, when set, names the folder PAM reads the service
// file from instead of the system's (tests point it at a file of their own).
#pragma once

#include <sys/types.h>

#include <string>

namespace platform {

// An account that passed the PAM check.
struct FileAccount {
  bool valid = false;
  std::string name;
  uid_t uid = 0;
  gid_t gid = 0;
};

// Authenticates user with password against the "loquorium" PAM service and
// checks that the account may be used now; the account must also exist on
// this machine. An invalid result when either step fails.
FileAccount CheckAccount(const std::string& user, const std::string& password);

// Makes the calling thread open files with account's rights for its
// lifetime (its file-system user and group), when the process runs as root;
// otherwise, or for an invalid account, it changes nothing: an unprivileged
// process can only open what it may itself.
class FileAccessScope {
 public:
  explicit FileAccessScope(const FileAccount& account);
  ~FileAccessScope();
  FileAccessScope(const FileAccessScope&) = delete;
  FileAccessScope& operator=(const FileAccessScope&) = delete;

 private:
  bool switched = false;
  uid_t oldUid = 0;
  gid_t oldGid = 0;
};

}  // namespace platform
