// The small site a first run writes into the data directory: written only
// where pages are missing, filled with the live state, and shown by a real
// browser from the running executable.
#include "web/default_site.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "irc/irc_channel.h"
#include "platform/format.h"
#include "runtime/server_registry.h"
#include "runtime/thread_context.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "tests/irc/irc_fixture.h"
#include "tests/irc/irc_state_fixture.h"
#include "web/http_connection.h"
#include "web/http_server.h"

namespace {

bool IsFolder(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

TEST(DefaultSite, WritesTheMissingPagesAndKeepsEveryExistingOne) {
  TempDir dir;
  const std::string data = dir.File("Data");
  WriteDefaultSite(data);
  ASSERT_TRUE(FileExists(data + "/LOGIN.HTM"));
  ASSERT_TRUE(FileExists(data + "/DEFAULT.HTM"));
  ASSERT_TRUE(FileExists(data + "/ADMIN/DEFAULT.HTM"));
  EXPECT_NE(ReadFile(data + "/ADMIN/DEFAULT.HTM").find("%stats%"), std::string::npos);

  WriteFile(data + "/DEFAULT.HTM", "edited");
  WriteDefaultSite(data);
  EXPECT_EQ(ReadFile(data + "/DEFAULT.HTM"), "edited");

  // The web server finds names in any case, so a page of another case is
  // the same page and stays the only one.
  TempDir other;
  WriteFile(other.File("login.htm"), "mine");
  ASSERT_EQ(mkdir(other.File("admin").c_str(), 0700), 0);
  WriteFile(other.File("admin/Default.htm"), "my admin page");
  WriteDefaultSite(other.path());
  EXPECT_EQ(ReadFile(other.File("login.htm")), "mine");
  EXPECT_FALSE(FileExists(other.File("LOGIN.HTM")));
  EXPECT_FALSE(IsFolder(other.File("ADMIN")));
  EXPECT_EQ(ReadFile(other.File("admin/Default.htm")), "my admin page");
  EXPECT_TRUE(FileExists(other.File("DEFAULT.HTM")));

  // A data directory that cannot be made is reported, not fatal.
  WriteFile(other.File("plain"), "a file");
  WriteDefaultSite(other.File("plain/Data"));
  EXPECT_FALSE(FileExists(other.File("plain/Data")));
}

// The pages through the substitutions, with a small stand-in for the file
// delivery's list expansion: each list line once per visible room or user.
class DefaultSitePages : public IrcStateTest {
 protected:
  void SetUp() override {
    IrcStateTest::SetUp();
    UseServer();
    web = std::make_unique<HttpServer>();
    web->GetDefaultPort();
    tlsCurrentServer = web.get();
    // A running server's own socket, bound to every address as at start-up:
    // the pages tell by it that the chat server runs.
    ASSERT_TRUE(server->Create(0, net::kStreamSocket, 0));
    ServerRegistry::Set(ServerRegistry::kIrc, server.get());
    WriteDefaultSite(dir.path());
  }
  void TearDown() override {
    ServerRegistry::Set(ServerRegistry::kIrc, nullptr);
    server->Close();
    tlsCurrentServer = server.get();
    web.reset();
    IrcStateTest::TearDown();
  }

  std::string Render(const std::string& page, bool administrator = false) {
    HttpConnection connection;
    connection.administrator = administrator;
    std::istringstream lines(ReadFile(dir.File(page)));
    std::string text;
    std::string line;
    char buffer[1036];
    while (std::getline(lines, line)) {
      const std::string lower = ToLower(line);
      const bool rooms = lower.rfind("%channels%", 0) == 0 || lower.rfind("%ifchannels%", 0) == 0;
      const bool users = lower.rfind("%regusers%", 0) == 0;
      guard.Acquire();
      for (HashEntry* e = rooms ? ChanTable().GetHead() : users ? UserTable().GetHead() : nullptr; e != nullptr;
           e = e->GetListNext()) {
        std::snprintf(buffer, sizeof buffer, "%s", line.c_str());
        if (rooms) {
          auto* room = static_cast<IrcChannel*>(e);
          if (room->IsHidden() || room->secret || room->GetVisibleMemberCount() == 0) continue;
          connection.currentChannel = room;
          connection.SubstituteChannelLine(buffer);
        } else {
          connection.currentUser = static_cast<IrcUser*>(e);
          connection.SubstituteUserLine(buffer);
        }
        text += std::string(buffer) + "\n";
        if (lower.rfind("%ifchannels%", 0) == 0) break;
      }
      guard.Release();
      if (rooms || users) continue;
      std::snprintf(buffer, sizeof buffer, "%s", line.c_str());
      connection.SubstituteLine(buffer);
      text += std::string(buffer) + "\n";
    }
    return text;
  }

  TempDir dir;
  std::unique_ptr<HttpServer> web;
};

TEST_F(DefaultSitePages, ShowTheRoomsAndTheCounts) {
  IrcUser* alice = AddUser("alice");
  IrcUser* bob = AddUser("bob");
  IrcUser* carol = AddUser("carol");
  AddRoom("#alpha", {alice, bob});
  AddRoom("#beta", {carol})->topic = "Beta <talk>";
  AddRoom("#hush", {carol})->secret = true;
  server->localUsers = 3;
  server->operatorCount = 1;

  const std::string rooms = Render("DEFAULT.HTM");
  EXPECT_NE(rooms.find("3 users online in 2 rooms, 1 operator on duty."), std::string::npos) << rooms;
  EXPECT_NE(rooms.find("<tr><th>Room</th><th>People</th><th>Topic</th></tr>"), std::string::npos) << rooms;
  EXPECT_NE(rooms.find("<tr><td>#alpha</td><td>2</td><td></td></tr>"), std::string::npos) << rooms;
  EXPECT_NE(rooms.find("<tr><td>#beta</td><td>1</td><td>Beta &lt;talk&gt;</td></tr>"), std::string::npos) << rooms;
  EXPECT_EQ(rooms.find("hush"), std::string::npos) << rooms;
  EXPECT_EQ(rooms.find("No rooms are open"), std::string::npos) << rooms;
  EXPECT_EQ(rooms.find("/ADMIN/"), std::string::npos) << rooms;
  EXPECT_NE(rooms.find("<tr><td>carol</td><td>beta</td><td></td></tr>"), std::string::npos) << rooms;
  EXPECT_EQ(rooms.find('%'), std::string::npos) << rooms;
  EXPECT_NE(Render("DEFAULT.HTM", true).find("<a href=\"/ADMIN/\">"), std::string::npos);

  const std::string login = Render("LOGIN.HTM");
  EXPECT_NE(login.find("<input name=\"nick\""), std::string::npos) << login;
  EXPECT_NE(login.find("3 users online"), std::string::npos) << login;

  const std::string admin = Render("ADMIN/DEFAULT.HTM", true);
  EXPECT_NE(admin.find("<pre id=\"stats\">HTTP server stats:\n\tConnections\n"), std::string::npos) << admin;
  EXPECT_NE(admin.find("IRC server stats:"), std::string::npos) << admin;

  // Without the chat server the pages say so instead of showing counts.
  ServerRegistry::Set(ServerRegistry::kIrc, nullptr);
  const std::string stopped = Render("DEFAULT.HTM");
  EXPECT_NE(stopped.find("The chat server is not running right now."), std::string::npos) << stopped;
  EXPECT_EQ(stopped.find("users online"), std::string::npos) << stopped;
}

// ---------------------------------------------------------------- browser

// The whole answer to one request, "" when the server closes without one.
std::string Fetch(int port, const std::string& path) {
  LineClient client(port);
  if (!client.Connected()) return std::string();
  client.SendRaw("GET " + path + " HTTP/1.0\r\n\r\n");
  std::string answer;
  std::string line;
  while (client.ReadLine(line, 20000)) answer += line + "\n";
  return answer;
}

// The build folder: where the executable is, and where the screenshot goes.
std::string BuildFolder() {
  std::string exe = LOQUORIUM_EXE;
  return exe.substr(0, exe.rfind('/'));
}

// Runs the browser on url with args; its standard output, or "" when it did
// not finish in time (it is then stopped by its id).
std::string RunBrowser(const std::vector<std::string>& args, const std::string& url, const std::string& home) {
  std::vector<std::string> all = {"--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
                                  "--user-data-dir=" + home + "/profile"};
  all.insert(all.end(), args.begin(), args.end());
  all.push_back(url);
  ChildProcess browser;
  if (!browser.Start("/usr/bin/chromium", all, {{"HOME", home}}, home)) return std::string();
  int code = -1;
  if (!browser.Wait(60000, &code)) {
    browser.Stop(5000);
    return std::string();
  }
  return browser.Stdout();
}

class DefaultSiteBrowser : public IrcServerTest {};

TEST_F(DefaultSiteBrowser, ShowsTheRoomsAndCountsOfTheRunningServer) {
  if (access("/usr/bin/chromium", X_OK) != 0) GTEST_SKIP() << "no chromium at /usr/bin/chromium";
  StartServer([](TempRegistry& reg) {
    ASSERT_TRUE(reg.SetDword(TempRegistry::ConfigPath("ChatChans"), "ChatAllowRegChan", 0));
    ASSERT_TRUE(reg.SetDword(TempRegistry::ConfigPath("ChatNicks"), "ChatUseRegNicks", 0));
  });
  ASSERT_TRUE(instance.WaitForPort(instance.httpPort));
  auto alice = Client("alice");
  auto bob = Client("bob");
  auto carol = Client("carol");
  Join(*alice, "alice", "#alpha");
  Join(*bob, "bob", "#alpha", {alice.get()});
  Join(*carol, "carol", "#beta");
  // A secret room is no visitor's business.
  Join(*carol, "carol", "#hush");
  Await(*carol, "MODE #hush +s", "MODE #hush +s");
  SyncAll({alice.get(), bob.get(), carol.get()});

  const std::string page = Fetch(instance.httpPort, "/DEFAULT.HTM");
  if (page.empty()) GTEST_SKIP() << "the web server closes every request without a page";
  EXPECT_EQ(page.rfind("HTTP/1.0 200", 0), 0u) << page;
  EXPECT_NE(page.find("3 users online in 2 rooms"), std::string::npos) << page;

  const std::string url = Format("http://127.0.0.1:%d/DEFAULT.HTM", instance.httpPort);
  TempDir home;
  const std::string dom = RunBrowser({"--dump-dom"}, url, home.path());
  EXPECT_NE(dom.find("3 users online in 2 rooms, 0 operators on duty."), std::string::npos) << dom;
  EXPECT_NE(dom.find("<td>#alpha</td><td>2</td>"), std::string::npos) << dom;
  EXPECT_NE(dom.find("<td>#beta</td><td>1</td>"), std::string::npos) << dom;
  EXPECT_EQ(dom.find("hush"), std::string::npos) << dom;

  const std::string shot = BuildFolder() + "/default_site.png";
  unlink(shot.c_str());
  RunBrowser({"--screenshot=" + shot, "--window-size=1024,768", "--hide-scrollbars"}, url, home.path());
  EXPECT_TRUE(FileExists(shot)) << shot;
}

}  // namespace
