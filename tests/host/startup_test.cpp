// Start-up and exit of the real executable.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "platform/registry_store.h"
#include "tests/host/e2e_fixture.h"

namespace {

using StartupTest = E2eTest;

// This uses a plain TEST with a local instance because each signal needs a fresh process, registry
// and log, while the fixture provides one instance per test.
TEST(StartupCasesTest, StartsServesItsPortsAndEndsCleanlyOnStopSignals) {
  for (int stop : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(stop);
    LoquoriumInstance server;
    ASSERT_TRUE(server.Start({"-debug"}));
    ASSERT_TRUE(server.WaitForLog("INFO Loquorium Started")) << server.Log();
    EXPECT_NE(server.Log().find("DEBUG: Initializing"), std::string::npos);
    // "-debug" leaves the servers stopped; the Start button starts them.
    EXPECT_EQ(server.Command("status"), "stopped");
    ASSERT_EQ(server.Command("1096"), "ok");
    ASSERT_TRUE(server.WaitForPort(server.ircPort));
    ASSERT_TRUE(server.WaitForPort(server.httpPort));
    EXPECT_EQ(server.Command("status"), "running IRC IRCBot HTTP Admin");

    // The signal is sent directly instead of through Stop, so that both SIGTERM and SIGINT are
    // tried and each must lead to exit code 0.
    server.process.Signal(stop);
    int code = -1;
    ASSERT_TRUE(server.process.Wait(60000, &code));
    EXPECT_EQ(code, 0);
    const std::string log = server.Log();
    const auto exiting = log.find("DEBUG: Exiting");
    const auto stopped = log.find("IRC server stoped");
    const auto ended = log.find("INFO Loquorium Ended.");
    ASSERT_NE(exiting, std::string::npos) << log;
    // This check has to come before the order is compared. A failed find returns npos, the largest
    // value, so a missing end line would otherwise count as coming after the stop.
    ASSERT_NE(ended, std::string::npos) << log;
    // The exit waited for the servers to end.
    ASSERT_NE(stopped, std::string::npos) << log;
    EXPECT_LT(stopped, ended);
    EXPECT_TRUE(PortFree(server.ircPort));
    EXPECT_TRUE(PortFree(server.httpPort));
    // An orderly exit removes its socket file. StaleInstanceSocketIsTakenOver covers the file that
    // a killed process leaves behind.
    EXPECT_FALSE(FileExists(server.SocketPath()));
  }
}

// No press is sent here: without "-debug" the servers must open their ports on their own, and the
// log must stay free of debug lines.
TEST_F(StartupTest, AutomaticStartWithoutDebugLines) {
  ASSERT_TRUE(server.Start());
  ASSERT_TRUE(server.WaitForPort(server.ircPort));
  ASSERT_TRUE(server.WaitForPort(server.httpPort));
  EXPECT_EQ(server.Stop(), 0);
  const std::string log = server.Log();
  EXPECT_NE(log.find("INFO Loquorium Started"), std::string::npos);
  EXPECT_NE(log.find("INFO Loquorium Ended."), std::string::npos);
  EXPECT_EQ(log.find("DEBUG:"), std::string::npos) << log;
}

TEST_F(StartupTest, StopSignalWhileTheServersAreStillStarting) {
  // The quit must end the process even when the servers stop again before
  // the window's tick has ever seen them run.
  ASSERT_TRUE(server.Start());
  // The signal follows the start line directly. Waiting for a port as well would let the servers
  // finish starting, and the case under test would be lost.
  ASSERT_TRUE(server.WaitForLog("INFO Loquorium Started"));
  server.process.Signal(SIGTERM);
  int code = -1;
  ASSERT_TRUE(server.process.Wait(60000, &code));
  EXPECT_EQ(code, 0);
  EXPECT_NE(server.Log().find("INFO Loquorium Ended."), std::string::npos);
}

TEST_F(StartupTest, SecondProcessHandsItsCommandToTheFirstAndEnds) {
  // The first process runs without "-dup", and so do the next three, which is what makes them look
  // for an instance to hand their command to.
  ASSERT_TRUE(server.StartWithArgs({"-debug"}));
  ASSERT_TRUE(server.WaitForSocket());

  // A visible start shows the first one's window, "-desktop" asks it for
  // "Open Desktop", a hidden start says nothing; each second process ends.
  EXPECT_EQ(server.RunToExit({}, "second"), 0);
  EXPECT_TRUE(server.WaitForLog("Command from another process: show"));
  EXPECT_EQ(server.RunToExit({"-desktop"}, "third"), 0);
  EXPECT_TRUE(server.WaitForLog("Command from another process: 32771"));
  EXPECT_EQ(server.RunToExit({"-hide"}, "fourth"), 0);
  // The two lines are "show" and "32771"; the hidden start must not add a third. The single start
  // line below shows that none of the three went on to run as an instance of its own.
  EXPECT_EQ(LoquoriumInstance::Count(server.Log(), "Command from another process"), 2);
  EXPECT_EQ(LoquoriumInstance::Count(server.Log(), "Loquorium Started"), 1);

  // With "-dup" a second process runs beside the first.
  ChildProcess second;
  const std::string out = server.dir.path() + "/dup";
  mkdir(out.c_str(), 0700);
  ASSERT_TRUE(second.Start(LOQUORIUM_EXE, {"-dup", "-debug"}, server.env, out));
  // It moved the first one's log aside and started its own.
  ASSERT_TRUE(LoquoriumInstance::WaitUntil([&] { return FileExists(server.logFolder() + "/Loquorium.old"); }, 30000));
  // The order of these two waits matters. Before the old log has been moved aside, this text would
  // be found in the first process's log and would say nothing about the second.
  ASSERT_TRUE(server.WaitForLog("Loquorium Started"));
  EXPECT_TRUE(second.Running());
  EXPECT_EQ(second.Stop(30000), 0);
  EXPECT_EQ(server.Stop(), 0);
}

TEST_F(StartupTest, StaleInstanceSocketIsTakenOver) {
  const std::string path = server.SocketPath();
  // The program has not run yet, so the test has to create the socket's folder before it can bind
  // there.
  ASSERT_EQ(mkdir((server.runtimeDir() + "/loquorium").c_str(), 0700), 0);
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, path.c_str());
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // Closing the descriptor does not remove the file that bind created. A later connect finds the
  // path but is refused, which tells a stale socket from a live one.
  close(fd);  // bound, never listening: what a killed process leaves

  ASSERT_TRUE(server.StartWithArgs({"-hide", "-debug"}));
  ASSERT_TRUE(server.WaitForSocket());
  EXPECT_EQ(server.Command("status"), "stopped");
  EXPECT_EQ(server.Stop(), 0);
}

// Either setting alone must end a "-startup" run: the first case has Startup 0, the second has
// Startup 1 but is configured as a service. Both end with exit code 0.
TEST(StartupCasesTest, StartupSwitchEndsBeforeTheLogIsTouched) {
  struct {
    const char* name;
    DWORD startup;
    const char* ntService;
  } cases[] = {{"startup-off", 0, ""}, {"service", 1, "Loquorium"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoquoriumInstance server;
    const std::string root = TempRegistry::ConfigPath();
    ASSERT_TRUE(server.registry.SetDword(root, "Startup", c.startup));
    if (*c.ntService) {
      ASSERT_TRUE(server.registry.SetString(root, "NTService", c.ntService));
    }
    // This planted text is the probe. A run that got as far as opening its log would have replaced
    // it or moved it to Loquorium.old, and the checks below look for both.
    WriteFile(server.LogPath(), "previous run\n");
    EXPECT_EQ(server.RunToExit({"-dup", "-startup"}), 0);
    EXPECT_EQ(server.Log(), "previous run\n");
    EXPECT_FALSE(FileExists(server.logFolder() + "/Loquorium.old"));
  }
}

// One older log is kept. "last run" moves to Loquorium.old and replaces "the run before", which is
// gone afterwards, and the new run begins with an empty log.
TEST_F(StartupTest, LogRotation) {
  WriteFile(server.LogPath(), "last run\n");
  WriteFile(server.logFolder() + "/Loquorium.old", "the run before\n");
  ASSERT_TRUE(server.Start({"-debug"}));
  ASSERT_TRUE(server.WaitForLog("Loquorium Started"));
  EXPECT_EQ(ReadFile(server.logFolder() + "/Loquorium.old"), "last run\n");
  EXPECT_EQ(server.Log().find("last run"), std::string::npos);
  struct stat info {};
  ASSERT_EQ(stat(server.LogPath().c_str(), &info), 0);
  // Only the permission bits are compared: the new log must be readable and writable by its owner
  // and closed to everyone else.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(server.Stop(), 0);
}

TEST_F(StartupTest, NamedInstanceHasItsOwnTitleLogAndRoot) {
  const std::string alpha = TempRegistry::ConfigPath("", "Alpha");
  // Alpha reads its own root, so it needs its own Path for its log to land in the test's folder.
  // ChatConfigTime is a value the first run fills in; setting it beforehand makes Alpha look
  // configured already.
  ASSERT_TRUE(server.registry.SetString(alpha, "Path", server.logFolder()));
  ASSERT_TRUE(server.registry.SetDword(alpha, "ChatConfigTime", 1));
  // The option is written in capitals here and in small letters in RefusedInstanceName; both
  // spellings must be understood.
  ASSERT_TRUE(server.StartWithArgs({"-dup", "-debug", "-NAME", "Alpha"}));
  ASSERT_TRUE(server.WaitForLog("Loquorium Started", 30000, "Alpha"));
  EXPECT_EQ(server.Command("status", "Alpha"), "stopped");
  EXPECT_TRUE(server.Command("status").empty());  // not the default instance's socket
  EXPECT_FALSE(FileExists(server.LogPath()));
  EXPECT_EQ(server.Stop(), 0);
  EXPECT_NE(server.Log("Alpha").find("Loquorium Ended."), std::string::npos);
}

TEST_F(StartupTest, RefusedInstanceName) {
  // An instance's name becomes part of file names such as Alpha.log, so a name that means a parent
  // folder is refused with exit code 1 and a message.
  EXPECT_EQ(server.RunToExit({"-name", ".."}, "bad-name"), 1);
  EXPECT_NE(ReadFile(server.dir.path() + "/bad-name/stderr").find("cannot be used"), std::string::npos);
}

TEST_F(StartupTest, MissingLogFolderIsReportedAndStartUpGoesOn) {
  ASSERT_TRUE(server.registry.SetString(TempRegistry::ConfigPath(), "Path", server.dir.path() + "/missing"));
  ASSERT_TRUE(server.Start({"-debug"}));
  ASSERT_TRUE(server.WaitForSocket());
  EXPECT_EQ(server.Stop(), 0);
  // Standard error is read after the stop so that it holds the whole run, from the error about the
  // folder to the end line.
  const std::string err = server.process.Stderr();
  EXPECT_NE(err.find("ERROR The log folder " + server.dir.path() + "/missing does not exist"), std::string::npos)
      << err;
  // The log lines stay on standard error rather than being lost.
  EXPECT_NE(err.find("INFO Loquorium Started"), std::string::npos) << err;
  EXPECT_NE(err.find("INFO Loquorium Ended."), std::string::npos) << err;
}

TEST_F(StartupTest, UnwritableLogFolderIsReported) {
  if (geteuid() == 0) GTEST_SKIP() << "root writes everywhere";
  const std::string locked = server.dir.path() + "/locked";
  // Mode 0500 lets the owner list and enter the folder but not create files in it. The folder
  // exists, so this takes a different path from the missing one above.
  ASSERT_EQ(mkdir(locked.c_str(), 0500), 0);
  ASSERT_TRUE(server.registry.SetString(TempRegistry::ConfigPath(), "Path", locked));
  ASSERT_TRUE(server.Start({"-debug"}));
  ASSERT_TRUE(server.WaitForSocket());
  EXPECT_EQ(server.Stop(), 0);
  EXPECT_NE(server.process.Stderr().find("cannot be written"), std::string::npos);
}

TEST_F(StartupTest, CorruptRegistryGivesAnErrorLineAndTheDefaults) {
  // This process may still hold the registry file open, so its connections are closed before the
  // file is replaced underneath them.
  registry::CloseAll();
  // SQLite keeps recent changes in the "-wal" file and its index in "-shm". Left in place, they
  // could bring old pages back over the damaged content and hide the corruption.
  unlink((server.registry.path() + "-wal").c_str());
  unlink((server.registry.path() + "-shm").c_str());
  WriteFile(server.registry.path(), std::string(4096, 'x'));
  // The defaults: the log lies in the registry file's folder.
  ASSERT_TRUE(server.Start({"-debug"}));
  ASSERT_TRUE(server.WaitForSocket());
  EXPECT_EQ(server.Stop(), 0);
  EXPECT_NE(server.process.Stderr().find("ERROR The configuration root Software\\Loquorium\\Loquorium\\1.3 cannot "
                                         "be opened; using the defaults."),
            std::string::npos)
      << server.process.Stderr();
  // The Path set for the test lies in the unreadable registry, so the log is looked for beside the
  // registry file and not in logFolder.
  EXPECT_NE(ReadFile(server.registry.dir() + "/Loquorium.log").find("Loquorium Started"), std::string::npos);
  // Not taken for a first run: nothing was written over the stored file.
  EXPECT_EQ(ReadFile(server.registry.path()), std::string(4096, 'x'));
}

TEST_F(StartupTest, UnreachableRemoteMachine) {
  // The path named here is not created by the test, so no remote machine can be found through it.
  server.env["LOQUORIUM_REMOTE_REGISTRIES"] = server.dir.path() + "/machines";
  // The system keeps the low eight bits of an exit code, which turns -1 into 255.
  EXPECT_EQ(server.RunToExit({"-remote", "Elsewhere"}, "remote"), 255);  // exit code -1
  EXPECT_NE(ReadFile(server.dir.path() + "/remote/stderr").find("Could not connect to remote system"),
            std::string::npos);
}

TEST(StartupCasesTest, InitWritesTheFirstRunValues) {
  // Nothing is seeded, so the values found below must have been written by the "-init" run itself.
  LoquoriumInstance fresh(LoquoriumInstance::Seed{.ports = false, .configured = false, .loopbackOnly = false});
  EXPECT_EQ(fresh.RunToExit({"-init"}), 0);
  const std::string root = TempRegistry::ConfigPath();
  // A missing value is read as 0 and fails the check, so this asks for a value that is both
  // present and set.
  EXPECT_GT(fresh.registry.GetDword(root, "ChatConfigTime").value_or(0), 0u);
  EXPECT_EQ(fresh.registry.GetDword(root, "Startup"), 1u);
  EXPECT_EQ(fresh.registry.GetString(root, "NTService"), "");
  EXPECT_EQ(fresh.registry.GetString(TempRegistry::ConfigPath("IRC"), "Ports"), "7000,6667");
  // Port repeats the first entry of the list: "7000,6667" gives 7000.
  EXPECT_EQ(fresh.registry.GetDword(TempRegistry::ConfigPath("IRC"), "Port"), 7000u);
  EXPECT_EQ(fresh.registry.GetString(TempRegistry::ConfigPath("HTTP"), "Channel"), "Lobby");
  const DWORD web = fresh.registry.GetDword(TempRegistry::ConfigPath("HTTP"), "Port").value_or(0);
  EXPECT_TRUE(web == 8000 || web == 80) << web;
  EXPECT_EQ(fresh.registry.GetString(TempRegistry::ConfigPath("ChatServer"), "ChatUid"), "Chat Server");
  // No server ran and no log was written.
  EXPECT_FALSE(FileExists(fresh.LogPath()));
}

TEST(StartupCasesTest, FirstRunConfiguresThenStarts) {
  LoquoriumInstance fresh(LoquoriumInstance::Seed{.ports = true, .configured = false, .loopbackOnly = true});
  ASSERT_TRUE(fresh.registry.SetString(TempRegistry::ConfigPath(), "Name", "Ada Lovelace"));
  // The list set here must survive the first run, which fills in what is missing and derives other
  // values from what it finds.
  ASSERT_TRUE(fresh.registry.SetString(TempRegistry::ConfigPath("IRC"), "Ports", "6660-6662;7000"));
  ASSERT_TRUE(fresh.Start({"-debug"}));
  ASSERT_TRUE(fresh.WaitForLog("Loquorium Started"));
  EXPECT_EQ(fresh.Stop(), 0);
  EXPECT_GT(fresh.registry.GetDword(TempRegistry::ConfigPath(), "ChatConfigTime").value_or(0), 0u);
  EXPECT_EQ(fresh.registry.GetString(TempRegistry::ConfigPath("IRC"), "Ports"), "6660-6662;7000");
  // The first entry is a range, and its lower end is taken: "6660-6662;7000" gives 6660.
  EXPECT_EQ(fresh.registry.GetDword(TempRegistry::ConfigPath("IRC"), "Port"), 6660u);
  // The server's name is built from the last word of Name in small letters: "Ada Lovelace" gives
  // "lovelace" followed by ".chat.server".
  EXPECT_EQ(fresh.registry.GetString(TempRegistry::ConfigPath("ChatServer"), "ChatServerName"),
            "lovelace.chat.server");
  EXPECT_EQ(fresh.registry.GetString(TempRegistry::ConfigPath("ChatServer"), "ChatContact"), "Ada Lovelace");
}

// Stops a process the server started (not our child) by its id.
struct StrayProcess {
  pid_t pid = 0;
  // Stopping in the destructor keeps a failed ASSERT, which leaves the test early, from leaving
  // the process running once its id is known.
  ~StrayProcess() { Stop(); }
  bool Stop() {
    // An id of 0 means there is nothing to stop. The check also matters because kill treats 0 and
    // negative ids as process groups, and 0 would signal the test's own group.
    if (pid <= 0) return true;
    kill(pid, SIGTERM);
    // Signal 0 delivers nothing and just tests whether the process exists. Waiting for it as for a
    // child is not possible, since another process started it.
    const bool gone = LoquoriumInstance::WaitUntil([this] { return kill(pid, 0) != 0; }, 30000);
    if (!gone) kill(pid, SIGKILL);
    // Clearing the id makes a second call harmless: after an explicit Stop the destructor finds 0
    // and returns at once, so a reused id is not signalled.
    pid = 0;
    return gone;
  }
};

// Four sibling keys cover the cases met when the default instance starts the others: own parms,
// switched off, no parms, and no version key.
TEST_F(StartupTest, NamedInstancesStartDetachedWithTheirParms) {
  const std::string product = "Software\\Loquorium";
  // Alpha's parms run the editor for Alpha, which shows in Alpha's root.
  ASSERT_TRUE(server.registry.SetDword(product + "\\Alpha\\1.3", "Startup", 1));
  ASSERT_TRUE(server.registry.SetString(product + "\\Alpha\\1.3", "parms", "-init"));
  // Beta is switched off.
  ASSERT_TRUE(server.registry.SetDword(product + "\\Beta\\1.3", "Startup", 0));
  // Beta has the same parms as Alpha, so the missing ChatConfigTime checked below can be put down
  // to Startup 0 alone.
  ASSERT_TRUE(server.registry.SetString(product + "\\Beta\\1.3", "parms", "-init"));
  // Gamma has no parms: it gets this process's own words.
  ASSERT_TRUE(server.registry.SetString(product + "\\Gamma\\1.3", "Path", server.logFolder()));
  ASSERT_TRUE(server.registry.SetDword(product + "\\Gamma\\1.3", "ChatConfigTime", 1));
  // A sub-key without a "1.3" key is counted and skipped.
  ASSERT_TRUE(server.registry.CreateKey(product + "\\Delta"));

  ASSERT_TRUE(server.Start({"-debug"}));
  ASSERT_TRUE(server.WaitForLog("Loquorium Started"));
  StrayProcess gamma;
  ASSERT_TRUE(server.WaitForLog("Loquorium Started", 30000, "Gamma"));
  ASSERT_TRUE(server.WaitForSocket("Gamma"));
  // The id comes from Gamma itself over its own socket, as the test did not start it. An answer
  // that is not a number becomes 0 and fails the next check.
  gamma.pid = std::atoi(server.Command("pid", "Gamma").c_str());
  ASSERT_GT(gamma.pid, 0);
  EXPECT_NE(gamma.pid, server.process.pid());
  // "-dup -hide -debug" came along: the servers are not started.
  EXPECT_EQ(server.Command("status", "Gamma"), "stopped");

  // Alpha runs detached, so its result is polled for. ChatConfigTime was not set beforehand, and
  // its appearance shows that "-init" ran against Alpha's root.
  EXPECT_TRUE(LoquoriumInstance::WaitUntil(
      [&] { return server.registry.GetDword(product + "\\Alpha\\1.3", "ChatConfigTime").has_value(); }, 30000));
  EXPECT_FALSE(server.registry.GetDword(product + "\\Beta\\1.3", "ChatConfigTime").has_value());
  // An "-init" run edits the settings and ends without opening a log, as
  // InitWritesTheFirstRunValues also checks for the default instance.
  EXPECT_FALSE(FileExists(server.logFolder() + "/Alpha.log"));

  // Gamma is stopped on its own because it outlives the process that started it; its end line is
  // checked after both are gone.
  EXPECT_TRUE(gamma.Stop());
  EXPECT_EQ(server.Stop(), 0);
  EXPECT_NE(server.Log("Gamma").find("Loquorium Ended."), std::string::npos);
}

}  // namespace
