/*
 * Checks a name and password through PAM and lets a thread open files as that account.
 * CheckAccount runs the PAM conversation, then takes the user and group ids from the passwd
 * database; the result is valid when both steps succeed. FileAccessScope changes the file-system
 * ids of the calling thread alone, so it must be destroyed on the thread that made it.
 */
#include "platform/pam_auth.h"

#include <pwd.h>
#include <security/pam_appl.h>
#include <sys/fsuid.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace platform {

namespace {

constexpr const char* kServiceName = "loquorium";

// Answers every password prompt with the password and every other prompt
// with nothing; PAM frees what we hand it.
int Converse(int count, const struct pam_message** messages, struct pam_response** responses, void* data) {
  if (count <= 0 || count > PAM_MAX_NUM_MSG) return PAM_CONV_ERR;
  // Zeroed, so replies not filled below keep a null resp; from calloc, because PAM releases them
  // with free.
  auto* replies = static_cast<pam_response*>(std::calloc(static_cast<std::size_t>(count), sizeof(pam_response)));
  if (replies == nullptr) return PAM_BUF_ERR;
  const char* password = static_cast<const char*>(data);
  for (int i = 0; i < count; ++i) {
    const int style = messages[i]->msg_style;
    if (style == PAM_PROMPT_ECHO_OFF || style == PAM_PROMPT_ECHO_ON) {
      replies[i].resp = strdup(password);
      if (replies[i].resp == nullptr) {
        // PAM gets no array after a failure, so the copies made so far are freed here.
        for (int j = 0; j < i; ++j) std::free(replies[j].resp);
        std::free(replies);
        return PAM_BUF_ERR;
      }
    }
  }
  *responses = replies;
  return PAM_SUCCESS;
}

bool Authenticate(const std::string& user, const std::string& password) {
  pam_conv conversation{Converse, const_cast<char*>(password.c_str())};
  pam_handle_t* handle = nullptr;
  const char* confdir = std::getenv("LOQUORIUM_PAM_CONFDIR");
  int result = (confdir != nullptr && *confdir != '\0')
                   ? pam_start_confdir(kServiceName, user.c_str(), &conversation, confdir, &handle)
                   : pam_start(kServiceName, user.c_str(), &conversation, &handle);
  if (result != PAM_SUCCESS) return false;
  result = pam_authenticate(handle, PAM_SILENT | PAM_DISALLOW_NULL_AUTHTOK);
  // A right password is not enough: an expired account, for example, fails here.
  if (result == PAM_SUCCESS) result = pam_acct_mgmt(handle, PAM_SILENT | PAM_DISALLOW_NULL_AUTHTOK);
  pam_end(handle, result);
  return result == PAM_SUCCESS;
}

}  // namespace

FileAccount CheckAccount(const std::string& user, const std::string& password) {
  FileAccount account;
  // c_str() ends at an embedded zero, so PAM would check a shorter name than the one given.
  if (user.empty() || user.find('\0') != std::string::npos) return account;
  if (!Authenticate(user, password)) return account;
  passwd entry;
  passwd* found = nullptr;
  std::vector<char> buffer(16384);
  if (getpwnam_r(user.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr)
    return account;
  account.valid = true;
  account.name = user;
  account.uid = found->pw_uid;
  account.gid = found->pw_gid;
  return account;
}

FileAccessScope::FileAccessScope(const FileAccount& account) {
  if (!account.valid || geteuid() != 0) return;
  // The group first: once the user is no longer root, the group could not
  // be changed any more.
  oldGid = static_cast<gid_t>(setfsgid(account.gid));
  oldUid = static_cast<uid_t>(setfsuid(account.uid));
  switched = true;
}

FileAccessScope::~FileAccessScope() {
  if (!switched) return;
  // Undone in the reverse order of the constructor.
  setfsuid(oldUid);
  setfsgid(oldGid);
}

}  // namespace platform
