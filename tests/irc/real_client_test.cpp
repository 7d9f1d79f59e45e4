// A real IRC client against the real server: WeeChat (the headless build
// from Debian's weechat-headless) connects over loopback, registers and
// reads the message of the day. It runs in a home folder of its own, with
// only the plugins it needs, no automatic connects, driven by commands on
// its command line (which connect it to this server alone), and is
// stopped by its process id. Without the package installed the test is
// skipped and says so.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/format.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "tests/irc/irc_fixture.h"

namespace {

constexpr const char* kWeechat = "/usr/bin/weechat-headless";
constexpr const char* kMotdWords = "Real client check: the quick brown fox";

class RealClientTest : public IrcServerTest {};

// What weechat logged: its server buffer (the welcome and the message of
// the day land there) and its own log, as one text.
std::string ReadLogs(const std::string& folder) {
  std::string all;
  for (const char* name : {"/logs/irc.server.loq.weechatlog", "/weechat.log"}) {
    const std::string path = folder + name;
    if (FileExists(path)) all += ReadFile(path);
  }
  return all;
}

TEST_F(RealClientTest, WeechatRegistersAndReceivesTheMessageOfTheDay) {
  if (access(kWeechat, X_OK) != 0) {
    GTEST_SKIP() << "weechat-headless is not installed (apt-get install weechat-headless)";
  }
  StartServer([](TempRegistry& reg) {
    const std::string server = TempRegistry::ConfigPath("ChatServer");
    ASSERT_TRUE(reg.SetString(server, "ChatMotd", std::string(kMotdWords) + "\r\nSecond line"));
    ASSERT_TRUE(reg.SetDword(server, "ChatMotdTime", 1767323040));
  });
  auto watcher = Client("watcher");

  TempDir home;
  // The logger writes the server buffer at once (flush delay 0), which is
  // where the welcome and the message of the day show.
  const std::string commands =
      "/set logger.file.flush_delay 0;"
      "/set logger.file.path \"" + home.path() + "/logs\";"
      "/set irc.look.temporary_servers on;"
      "/server add loq 127.0.0.1/" + std::to_string(instance.ircPort) + ";"
      "/set irc.server.loq.tls off;"
      "/set irc.server.loq.nicks wee8;"
      "/set irc.server.loq.username weeuser;"
      "/set irc.server.loq.realname \"Real Client\";"
      "/set irc.server.loq.autoreconnect off;"
      "/set irc.server.loq.capabilities \"\";"
      "/connect loq";
  ChildProcess weechat;
  ASSERT_TRUE(weechat.Start(kWeechat, {"--dir", home.path(), "-a", "-P", "irc,logger", "-s", "-r", commands},
                            {{"TERM", "dumb"}, {"LANG", "C.UTF-8"}}, home.path()));

  // The server counts it as a second user once it has registered.
  const std::string counted = ":irc.test 251 watcher :There are 2 users and 0 invisible on 1 servers";
  bool registered = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!registered && std::chrono::steady_clock::now() < deadline && weechat.Running()) {
    watcher->SendLine("LUSERS");
    const std::vector<std::string> lines = NextLines(*watcher, 3);
    registered = lines[0] == counted;
    if (!registered) std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  EXPECT_TRUE(registered) << "weechat did not register; its log:\n" << ReadLogs(home.path());

  // Its server buffer shows the welcome and the message of the day.
  bool welcomed = false;
  bool motd = false;
  while (std::chrono::steady_clock::now() < deadline + std::chrono::seconds(10) && !(welcomed && motd)) {
    const std::string logs = ReadLogs(home.path());
    welcomed = logs.find("Welcome to Loquorium, wee8") != std::string::npos;
    motd = logs.find(kMotdWords) != std::string::npos && logs.find("End of /MOTD command") != std::string::npos;
    if (!(welcomed && motd)) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(welcomed) << ReadLogs(home.path());
  EXPECT_TRUE(motd) << ReadLogs(home.path());

  weechat.Stop(10000);
  // Its connection ends, and the figures go back.
  bool gone = false;
  const auto after = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!gone && std::chrono::steady_clock::now() < after) {
    watcher->SendLine("LUSERS");
    gone = NextLines(*watcher, 3)[0] == ":irc.test 251 watcher :There are 1 users and 0 invisible on 1 servers";
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  EXPECT_TRUE(gone);
}

}  // namespace
