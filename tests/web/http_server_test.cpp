#include "web/http_server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/registry_store.h"
#include "support/ports.h"
#include "support/registry_fixture.h"
#include "support/server_run.h"
#include "support/temp_dir.h"

namespace {

TEST(HttpServerSettings, DataDirectoryFollowsPath) {
  TempRegistry registry;
  struct Case {
    std::string path, expected;
  } cases[] = {
      {"/srv/chat", "/srv/chat/Data"},
      {"C:\\Chat", "C:\\Chat/Data"},
      {".", "."},
      {"./", ".//Data"},
      {"", registry::StoreFolder() + "/Data"},
  };
  for (const Case& c : cases) EXPECT_EQ(HttpServer::DataDirectoryFor(c.path), c.expected) << c.path;
}

template <typename Condition>
bool WaitUntil(Condition condition, int timeoutMs = 20000) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// The thread listens on its configured port, reads its two settings, answers
// a request, takes a reload and stops.
TEST(HttpServerThread, ListensReadsSettingsAndReloads) {
  TempRegistry registry;
  const int port = FreePort();
  ASSERT_TRUE(registry.SetString(TempRegistry::ConfigPath(), "Hostname", "127.0.0.1"));
  ASSERT_TRUE(registry.SetDword(TempRegistry::ConfigPath(), "DNS", 0));
  TempDir install;
  ASSERT_TRUE(registry.SetString(TempRegistry::ConfigPath(), "Path", install.path()));
  ASSERT_TRUE(registry.SetDword(TempRegistry::ConfigPath("HTTP"), "Port", DWORD(port)));
  ASSERT_TRUE(registry.SetString(TempRegistry::ConfigPath("HTTP"), "Channel", "Lounge"));

  auto* server = new HttpServer();
  ServerRun run(server);
  ASSERT_TRUE(run.WaitStarted());
  EXPECT_EQ(server->GetName(), "HTTP");
  EXPECT_EQ(server->GetPort(), port);
  EXPECT_EQ(server->GetDataDirectory(), install.path() + "/Data");
  // A data directory that was missing is made (with the default site).
  EXPECT_TRUE(FileExists(install.path() + "/Data"));
  EXPECT_EQ(server->GetDefaultRoom(), "Lounge");

  {
    LineClient client(port);
    ASSERT_TRUE(client.Connected());
    // The default site's login page is the folder's page.
    client.SendLine("GET / HTTP/1.0");
    client.SendLine("");
    EXPECT_TRUE(client.WaitFor("HTTP/1.0 200 OK"));
    EXPECT_TRUE(client.WaitClosed(20000));
  }

  // A reload computes the folder afresh; a missing Channel keeps the room.
  ASSERT_TRUE(registry.SetString(TempRegistry::ConfigPath(), "Path", "."));
  ASSERT_TRUE(registry.DeleteValue(TempRegistry::ConfigPath("HTTP"), "Channel"));
  server->reloadRequested = true;
  server->Post(0);
  EXPECT_TRUE(WaitUntil([&] { return server->GetDataDirectory() == "."; }));
  EXPECT_EQ(server->GetDefaultRoom(), "Lounge");

  ASSERT_TRUE(run.Stop());
  EXPECT_TRUE(PortFree(port));
}

TEST(HttpServerThread, DefaultRoomIsLobbyWithoutChannel) {
  TempRegistry registry;
  ASSERT_TRUE(registry.SetDword(TempRegistry::ConfigPath("HTTP"), "Port", 0));
  auto* server = new HttpServer();
  ServerRun run(server);
  ASSERT_TRUE(run.WaitStarted());
  EXPECT_EQ(server->GetDefaultRoom(), "lobby");
  EXPECT_EQ(server->GetDataDirectory(), registry::StoreFolder() + "/Data");
  EXPECT_EQ(server->GetPort(), 0);
  EXPECT_TRUE(run.Stop());
}

}  // namespace

namespace {

TEST(HttpServerSettings, StatisticsText) {
  TempRegistry registry;
  HttpServer server;
  server.messagesAlive.Set(4);
  server.messagesCreated.Set(9);
  std::string text = "before\n";
  FormatServerStats(&server, text);
  EXPECT_EQ(text,
            "before\nHTTP server stats:\n\tConnections\n\t\tCurrent: 0\tTotal: 0\n\tThreads\n\t\tWaiting: 0\tTotal: 0\n"
            "\t\tRunning: 0\tMax: 0\n\tMessages\n\t\tCurrent: 4\tTotal: 9\n");
}

}  // namespace
