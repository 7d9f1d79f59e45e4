// The file-access account of HTTP\User, checked through PAM with a service
// file of the test's own (never a real account's password).
#include <sys/stat.h>
#include <unistd.h>

#include "tests/web/web_fixture.h"

namespace {

class WebAccount : public WebTest {
 protected:
  // A "loquorium" PAM service that answers with module for everything.
  void UsePamModule(const std::string& module) {
    const std::string folder = server.dir.File("pam.d");
    mkdir(folder.c_str(), 0755);
    WriteFile(folder + "/loquorium", "auth required " + module + "\naccount required " + module + "\n");
    server.env["LOQUORIUM_PAM_CONFDIR"] = folder;
  }
  void SetAccount(const std::string& user, const std::string& password) {
    ASSERT_TRUE(server.registry.SetString(TempRegistry::ConfigPath("HTTP"), "User", user));
    ASSERT_TRUE(server.registry.SetString(TempRegistry::ConfigPath("HTTP"), "Password", password));
  }
};

TEST_F(WebAccount, RefusedAccountEndsTheProcess) {
  UsePamModule("pam_deny.so");
  SetAccount("nobody", "wrong");
  mkdir(Data().c_str(), 0755);
  ASSERT_TRUE(server.Start());
  int code = 0;
  ASSERT_TRUE(server.process.Wait(30000, &code));
  EXPECT_EQ(code, 255);
  const std::string log = server.Log();
  const std::string line = "Error: Could not login user nobody for file access.\n";
  ASSERT_GE(log.size(), line.size());
  EXPECT_EQ(log.substr(log.size() - line.size()), line) << log;
  EXPECT_EQ(log.find("wrong"), std::string::npos) << "the password stays out of the log";
}

TEST_F(WebAccount, AnAccountThatDoesNotExistIsRefused) {
  UsePamModule("pam_permit.so");
  SetAccount("no-such-account-here", "x");
  mkdir(Data().c_str(), 0755);
  ASSERT_TRUE(server.Start());
  int code = 0;
  ASSERT_TRUE(server.process.Wait(30000, &code));
  EXPECT_EQ(code, 255);
  EXPECT_NE(server.Log().find("Error: Could not login user no-such-account-here for file access."), std::string::npos);
}

TEST_F(WebAccount, FilesAreOpenedWithTheAccountsRights) {
  UsePamModule("pam_permit.so");
  SetAccount("nobody", "any");
  Put("open.htm", "for everyone");
  Put("closed.htm", "root only");
  // The folders on the way must be open to the account.
  for (std::string p = Data(); p.size() >= server.dir.path().size(); p = p.substr(0, p.find_last_of('/')))
    chmod(p.c_str(), 0755);
  chmod((Data() + "/open.htm").c_str(), 0644);
  chmod((Data() + "/closed.htm").c_str(), 0600);
  StartServer();
  EXPECT_EQ(Get("GET /open.htm HTTP/1.0\r\n\r\n"), HtmlHeaders() + "for everyone\r\n");
  if (geteuid() == 0) {
    EXPECT_EQ(Get("GET /closed.htm HTTP/1.0\r\n\r\n"), kNotFound);
  } else {
    // Without root the process can only open what it may itself.
    EXPECT_EQ(Get("GET /closed.htm HTTP/1.0\r\n\r\n"), HtmlHeaders() + "root only\r\n");
  }
  EXPECT_TRUE(server.process.Running());
}

}  // namespace
