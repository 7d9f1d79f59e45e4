/*
 * Drives the process-wide table of running servers through its static calls, with bare addresses
 * as servers. A server fills a slot with Set, other threads look it up or borrow it through
 * WithServer, and Clear empties whatever the server holds. The web slot can also carry a settings
 * object, which answers only until its server is cleared. The threaded test fixes the central
 * rule: Clear must not return while a callback is still using the server.
 */
#include "runtime/server_registry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "runtime/process_info.h"

namespace {

// The registry never looks into a server object except through WithServer's
// callback, so distinct addresses stand in for server threads here.
alignas(16) char fakeServers[4][16];
ServerThread* Fake(int i) { return reinterpret_cast<ServerThread*>(&fakeServers[i]); }

class FakeWeb : public WebServerSettings {
 public:
  std::string GetDataDirectory() const override { return "/srv/chat/Data"; }
  std::string GetDefaultRoom() const override { return "lobby"; }
};

class ServerRegistryTest : public ::testing::Test {
 protected:
  // The table outlives a single test, so all four fakes are cleared, including those that hold no
  // slot; for them Clear just returns false.
  void TearDown() override {
    for (int i = 0; i < 4; ++i) ServerRegistry::Clear(Fake(i));
  }
};

TEST_F(ServerRegistryTest, SlotsAreSetAndClearedByTheirServer) {
  EXPECT_TRUE(ServerRegistry::AllStopped());
  ServerRegistry::Set(ServerRegistry::kIrc, Fake(0));
  ServerRegistry::Set(ServerRegistry::kHttp, Fake(2));
  EXPECT_EQ(ServerRegistry::Get(ServerRegistry::kIrc), Fake(0));
  EXPECT_FALSE(ServerRegistry::IsRunning(ServerRegistry::kIrcBot));
  EXPECT_FALSE(ServerRegistry::AllStopped());

  EXPECT_FALSE(ServerRegistry::Clear(Fake(1)));  // holds no slot
  EXPECT_TRUE(ServerRegistry::Clear(Fake(0)));
  EXPECT_EQ(ServerRegistry::Get(ServerRegistry::kIrc), nullptr);
  EXPECT_TRUE(ServerRegistry::IsRunning(ServerRegistry::kHttp));
  EXPECT_TRUE(ServerRegistry::Clear(Fake(2)));
  EXPECT_TRUE(ServerRegistry::AllStopped());
  EXPECT_STREQ(ServerRegistry::SlotName(ServerRegistry::kIrcBot), "IRCBot");
  EXPECT_STREQ(ServerRegistry::SlotName(ServerRegistry::kAdmin), "Admin");
}

TEST_F(ServerRegistryTest, WebSettingsOnlyWhileTheWebServerIsThere) {
  FakeWeb web;
  std::string folder = "unchanged", room = "unchanged";
  EXPECT_FALSE(ServerRegistry::GetWebDataDirectory(folder));
  EXPECT_EQ(folder, "unchanged");
  ServerRegistry::Set(ServerRegistry::kHttp, Fake(2), &web);
  EXPECT_TRUE(ServerRegistry::GetWebDataDirectory(folder));
  EXPECT_TRUE(ServerRegistry::GetWebDefaultRoom(room));
  EXPECT_EQ(folder, "/srv/chat/Data");
  EXPECT_EQ(room, "lobby");
  // Clearing the server also drops the settings pointer, which must happen before the local web
  // object goes out of scope.
  ServerRegistry::Clear(Fake(2));
  EXPECT_FALSE(ServerRegistry::GetWebDefaultRoom(room));
}

TEST_F(ServerRegistryTest, ClearWaitsForAUserOfTheServer) {
  ServerRegistry::Set(ServerRegistry::kIrc, Fake(0));
  // The flags fix the order of the threads: inside shows that the callback has begun, release lets
  // it finish, and cleared is set only once Clear has returned.
  std::atomic<bool> inside{false}, release{false}, cleared{false};
  std::thread user([&] {
    EXPECT_TRUE(ServerRegistry::WithServer(ServerRegistry::kIrc, [&](ServerThread& server) {
      EXPECT_EQ(&server, Fake(0));
      inside = true;
      while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      // The ending thread may not have gone past Clear while this runs.
      EXPECT_FALSE(cleared.load());
    }));
  });
  while (!inside) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::thread ending([&] {
    ServerRegistry::Clear(Fake(0));
    cleared = true;
  });
  // Once the pointer reads null, Clear is waiting for the user.
  while (ServerRegistry::Get(ServerRegistry::kIrc) != nullptr) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_FALSE(ServerRegistry::WithServer(ServerRegistry::kIrc, [](ServerThread&) { ADD_FAILURE(); }));
  // Must come before the joins: the user loops until it is set, and the ending thread waits for
  // the user.
  release = true;
  user.join();
  ending.join();
  EXPECT_TRUE(cleared);
}

TEST(ProcessInfoTest, BuildStringIsTheRevisionNumber) {
  EXPECT_STREQ(GetBuildString(), "10");
  // This compares the pointers, not the text, so repeated calls must return the same buffer.
  EXPECT_EQ(GetBuildString(), GetBuildString());
}

}  // namespace
