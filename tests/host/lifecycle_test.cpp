// The four servers as one set: started and stopped from the main window,
// again and again, with their ports open exactly while they run.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/host/e2e_fixture.h"

namespace {

using LifecycleTest = E2eTest;

// The Start/Stop button is disabled until the window has seen the last
// press take effect; press it as soon as it is enabled again.
bool Press(LoquoriumInstance& server) {
  // The same command starts and stops the servers, so a press that took effect must not be
  // repeated. The poll ends at the first "ok"; a refused press changes nothing and is tried again
  // for up to 30 seconds.
  return LoquoriumInstance::WaitUntil([&] { return server.Command("1096") == "ok"; }, 30000);
}

// One process lives through all three rounds and its log keeps growing, so the expected counts
// below equal the round number instead of 1.
TEST_F(LifecycleTest, StartStopStartBuildsNewServersEachTime) {
  ASSERT_TRUE(server.Start({"-debug"}));
  ASSERT_TRUE(server.WaitForSocket());
  for (int round = 1; round <= 3; ++round) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(Press(server));
    ASSERT_TRUE(server.WaitForStatus("running IRC IRCBot HTTP Admin"));
    ASSERT_TRUE(server.WaitForPort(server.ircPort));
    ASSERT_TRUE(server.WaitForPort(server.httpPort));
    {
      // The inner block closes both clients before the stop is pressed;
      // ExitWhileServersRunWaitsForThem covers a client that stays connected.
      LineClient irc(server.ircPort), web(server.httpPort);
      EXPECT_TRUE(irc.Connected());
      EXPECT_TRUE(web.Connected());
      // Both connections are the servers' own before the stop below begins.
      ASSERT_TRUE(server.WaitForAccepted(server.ircPort, round));
      // Each round opens one client per port, so the total to wait for is the round number: 3 in
      // the third round.
      ASSERT_TRUE(server.WaitForAccepted(server.httpPort, round));
    }
    // Waits for the line to appear as often as there were rounds. Without the count, round 2 would
    // be satisfied at once by the line from round 1.
    ASSERT_TRUE(server.WaitForLog("HTTP server started", 30000, "Loquorium", round));

    ASSERT_TRUE(Press(server));
    ASSERT_TRUE(server.WaitForStatus("stopped"));
    // The next round needs the same two port numbers again, so both must be released here, not
    // just reported as stopped.
    EXPECT_TRUE(server.WaitForPortFree(server.ircPort));
    EXPECT_TRUE(server.WaitForPortFree(server.httpPort));
    // An exact count catches a server that did not end as well as one that ended twice: after
    // round 2 each name must appear twice. The search text has to keep the log's own spelling,
    // "stoped".
    for (const char* name : {"IRC", "IRCBot", "HTTP", "Admin"})
      EXPECT_EQ(LoquoriumInstance::Count(server.Log(), Format("DEBUG: %s server stoped", name)), round) << name;
  }
  EXPECT_EQ(server.Stop(), 0);
}

TEST_F(LifecycleTest, ExitWhileServersRunWaitsForThem) {
  ASSERT_TRUE(server.Start({"-debug"}));
  ASSERT_TRUE(server.WaitForSocket());
  ASSERT_TRUE(Press(server));
  ASSERT_TRUE(server.WaitForPort(server.ircPort));
  LineClient client(server.ircPort);
  ASSERT_TRUE(client.Connected());
  // A connection can succeed while it still waits in the listen queue. Waiting for the accept
  // makes sure the exit has a client that a running server really holds.
  ASSERT_TRUE(server.WaitForAccepted(server.ircPort));
  EXPECT_EQ(server.Stop(), 0);
  // The client never hangs up itself, so the end of the connection has to come from the server's
  // side.
  EXPECT_TRUE(client.WaitClosed());
  const std::string log = server.Log();
  for (const char* name : {"IRC", "IRCBot", "HTTP", "Admin"}) {
    const auto stopped = log.find(Format("DEBUG: %s server stoped", name));
    ASSERT_NE(stopped, std::string::npos) << name << "\n" << log;
    EXPECT_LT(stopped, log.find("INFO Loquorium Ended.")) << name;
  }
}

TEST_F(LifecycleTest, OpenDesktopStartsTheBrowserOnTheWebServersAddress) {
  const std::string bin = server.dir.path() + "/bin";
  ASSERT_EQ(mkdir(bin.c_str(), 0700), 0);
  const std::string opened = server.dir.path() + "/opened";
  WriteFile(bin + "/xdg-open", "#!/bin/sh\necho \"$@\" > " + opened + ".tmp && mv " + opened + ".tmp " + opened + "\n");
  ASSERT_EQ(chmod((bin + "/xdg-open").c_str(), 0700), 0);
  // The test's folder comes first so that its xdg-open is found before an installed one. The
  // system folders stay in the path because the script needs mv. The environment has to be set
  // before Start.
  server.env["PATH"] = bin + ":/usr/bin:/bin";

  ASSERT_TRUE(server.Start({"-debug"}));
  ASSERT_TRUE(server.WaitForSocket());
  // No web server: nothing happens.
  EXPECT_EQ(server.Command("32771"), "ok");
  ASSERT_TRUE(Press(server));
  ASSERT_TRUE(server.WaitForPort(server.httpPort));
  EXPECT_EQ(server.Command("32771"), "ok");
  ASSERT_TRUE(LoquoriumInstance::WaitUntil([&] { return FileExists(opened); }, 30000));
  // The line break at the end comes from the script's echo, not from the address.
  EXPECT_EQ(ReadFile(opened), Format("http://127.0.0.1:%d/admin/\n", server.httpPort));
  EXPECT_EQ(server.Stop(), 0);
}

TEST_F(LifecycleTest, OpenDesktopWithoutABrowserShowsTheAddress) {
  const std::string empty = server.dir.path() + "/nobin";
  ASSERT_EQ(mkdir(empty.c_str(), 0700), 0);
  server.env["PATH"] = empty;
  ASSERT_TRUE(server.Start({"-debug"}));
  ASSERT_TRUE(server.WaitForSocket());
  ASSERT_TRUE(Press(server));
  ASSERT_TRUE(server.WaitForPort(server.httpPort));
  // The command is answered "ok" even though no browser can be started; the failure shows on
  // standard error, which is polled below.
  EXPECT_EQ(server.Command("32771"), "ok");
  const std::string expected = Format(
      "Could not launch web browser to open Loquorium.  Please launch your web browser and go to the address "
      "http://127.0.0.1:%d/admin/",
      server.httpPort);
  EXPECT_TRUE(LoquoriumInstance::WaitUntil(
      [&] { return server.process.Stderr().find(expected) != std::string::npos; }, 30000))
      << server.process.Stderr();
  EXPECT_EQ(server.Stop(), 0);
}

TEST_F(LifecycleTest, DesktopOptionOpensTheDesktopAfterStarting) {
  const std::string bin = server.dir.path() + "/bin";
  ASSERT_EQ(mkdir(bin.c_str(), 0700), 0);
  const std::string opened = server.dir.path() + "/opened";
  WriteFile(bin + "/xdg-open", "#!/bin/sh\necho \"$@\" > " + opened + ".tmp && mv " + opened + ".tmp " + opened + "\n");
  ASSERT_EQ(chmod((bin + "/xdg-open").c_str(), 0700), 0);
  server.env["PATH"] = bin + ":/usr/bin:/bin";
  // Without "-debug" the servers start by themselves, so no press is needed before the address can
  // be opened.
  ASSERT_TRUE(server.Start({"-desktop"}));
  ASSERT_TRUE(LoquoriumInstance::WaitUntil([&] { return FileExists(opened); }, 30000));
  EXPECT_EQ(ReadFile(opened), Format("http://127.0.0.1:%d/admin/\n", server.httpPort));
  EXPECT_EQ(server.Stop(), 0);
}

TEST_F(LifecycleTest, UnknownInstanceCommandIsRefused) {
  ASSERT_TRUE(server.Start({"-debug"}));
  ASSERT_TRUE(server.WaitForSocket());
  EXPECT_EQ(server.Command("rm -rf /"), "error unknown command");
  // A normal answer after the refusal shows that the instance is still up and that its servers
  // were left alone.
  EXPECT_EQ(server.Command("status"), "stopped");
  EXPECT_EQ(server.Stop(), 0);
}

}  // namespace
