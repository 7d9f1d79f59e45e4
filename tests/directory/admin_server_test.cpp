/*
 * Runs an AdminServer through one start and stop against a temporary registry, checking its
 * defaults before the start and that it never listens.
 */
#include "directory/admin_server.h"

#include <gtest/gtest.h>

#include "support/ports.h"
#include "support/registry_fixture.h"
#include "support/server_run.h"

namespace {

TEST(AdminServer, StartsWithoutPortAndStops) {
  TempRegistry registry;
  const int port = FreePort();
  // A free port is configured on purpose: GetPort() staying 0 and the port staying free then show
  // that the setting is ignored.
  ASSERT_TRUE(registry.SetDword(TempRegistry::ConfigPath("Admin"), "Port", DWORD(port)));

  auto* server = new AdminServer();
  EXPECT_EQ(server->GetName(), "Admin");
  EXPECT_EQ(server->publishInterval.load(), 60);
  EXPECT_FALSE(server->listed.load());
  EXPECT_FALSE(server->publishStopping.load());

  ServerRun run(server);
  ASSERT_TRUE(run.WaitStarted());
  EXPECT_EQ(server->GetPort(), 0);
  EXPECT_TRUE(PortFree(port));
  // Start-up made the server's own key, as for every server.
  EXPECT_TRUE(registry.KeyExists(TempRegistry::ConfigPath("Admin")));
  EXPECT_TRUE(run.Stop());
}

}  // namespace
