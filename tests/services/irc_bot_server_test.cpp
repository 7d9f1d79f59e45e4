#include "services/irc_bot_server.h"

#include <gtest/gtest.h>

#include "runtime/process_settings.h"
#include "support/ports.h"
#include "support/registry_fixture.h"
#include "support/server_run.h"

namespace {

TEST(IrcBotServer, MaxListenersFollowsPlatform) {
  EXPECT_EQ(IrcBotServer::MaxListeners(), 25);
  Settings().isWindowsNT = false;
  EXPECT_EQ(IrcBotServer::MaxListeners(), 10);
  Settings().isWindowsNT = true;
}

// It reads the IRC server's key but never listens, also when that key names
// ports, and stops cleanly through its manager.
TEST(IrcBotServer, ReadsIrcKeyButNeverListens) {
  TempRegistry registry;
  const int port = FreePort();
  ASSERT_TRUE(registry.SetString(TempRegistry::ConfigPath("IRC"), "Ports", std::to_string(port)));

  auto* server = new IrcBotServer();
  ServerRun run(server);
  ASSERT_TRUE(run.WaitStarted());
  EXPECT_EQ(server->GetName(), "IRCBot");
  EXPECT_EQ(server->registryKey, "IRC");
  EXPECT_EQ(server->GetPort(), 0);
  EXPECT_EQ(server->GetMaxListeners(), 25);
  EXPECT_TRUE(PortFree(port));
  // No agent exists yet, so none is joined.
  EXPECT_EQ(server->GetConnectionCount(), 0);
  EXPECT_TRUE(run.Stop());
}

}  // namespace
