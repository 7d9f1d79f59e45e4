#include "platform/service_manager.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

#include "support/notify_receiver.h"
#include "support/temp_dir.h"

namespace {

using namespace ServiceManager;

TEST(ServiceManagerNotify, SendsOneDatagramToPathAndAbstractSockets) {
  TempDir dir;
  NotifyReceiver onPath(dir.File("notify"));
  NotifyReceiver abstract;
  ASSERT_TRUE(onPath.ok() && abstract.ok());

  // Both assignments must come back from a single Next(), which shows that the newline separates
  // them inside one datagram.
  EXPECT_EQ(NotifyTo(onPath.name(), "READY=1\nSTATUS=up"), 0);
  EXPECT_EQ(onPath.Next(), "READY=1\nSTATUS=up");
  EXPECT_EQ(NotifyTo(abstract.name(), "STOPPING=1"), 0);
  EXPECT_EQ(abstract.Next(), "STOPPING=1");

  // From here the address comes from the environment, since Notify takes no socket argument.
  ScopedEnv notifySocket("NOTIFY_SOCKET", abstract.name());
  EXPECT_TRUE(StartedByServiceManager());
  EXPECT_EQ(Notify("STATUS=x"), 0);
  EXPECT_EQ(abstract.Next(), "STATUS=x");
}

TEST(ServiceManagerNotify, ReportsBadOrMissingSockets) {
  TempDir dir;
  {
    ScopedEnv unset("NOTIFY_SOCKET");
    EXPECT_FALSE(StartedByServiceManager());
    EXPECT_EQ(Notify("READY=1"), ENOTCONN);
  }
  {
    ScopedEnv empty("NOTIFY_SOCKET", "");
    EXPECT_FALSE(StartedByServiceManager());
  }
  EXPECT_EQ(NotifyTo("relative/socket", "READY=1"), EAFNOSUPPORT);
  // The path is 201 characters long, more than a Unix socket address can hold on Linux (108
  // bytes), so it must be refused, not cut short.
  EXPECT_EQ(NotifyTo("/" + std::string(200, 'x'), "READY=1"), EINVAL);
  // Nobody listens there: the send fails and says why.
  EXPECT_EQ(NotifyTo(dir.File("nobody"), "READY=1"), ENOENT);
}

TEST(ServiceManagerNotify, StatusDatagramsPerState) {
  // waitHint is in milliseconds and the datagram in microseconds, so 3000 becomes 3000000; a hint
  // of 0 drops the EXTEND_TIMEOUT_USEC line. The check point shows up in the two pending states,
  // and a stopped service adds ERRNO when its exit code is not 0, as with 13.
  struct Case {
    DWORD state, exitCode, checkPoint, waitHint;
    const char* expected;
  } cases[] = {
      {kServiceStartPending, 0, 1, 3000, "STATUS=Starting Svc (check point 1)\nEXTEND_TIMEOUT_USEC=3000000"},
      {kServiceStartPending, 0, 2, 0, "STATUS=Starting Svc (check point 2)"},
      {kServiceRunning, 0, 0, 0, "READY=1\nSTATUS=Svc is running"},
      {kServiceStopPending, 0, 3, 10000, "STOPPING=1\nSTATUS=Stopping Svc (check point 3)\nEXTEND_TIMEOUT_USEC=10000000"},
      {kServiceStopPending, 0, 4, 0, "STOPPING=1\nSTATUS=Stopping Svc (check point 4)"},
      {kServiceStopped, 0, 0, 0, "STATUS=Svc stopped"},
      {kServiceStopped, 13, 0, 0, "STATUS=Svc stopped\nERRNO=13"},
  };
  for (const Case& c : cases) {
    ServiceStatus status;
    status.currentState = c.state;
    status.win32ExitCode = c.exitCode;
    status.checkPoint = c.checkPoint;
    status.waitHint = c.waitHint;
    EXPECT_EQ(StatusAssignments("Svc", status), c.expected) << "state " << c.state;
  }
}

TEST(ServiceManagerUnit, QuotesExecPathOnlyWhenNeeded) {
  // A blank, a quote of either kind or a backslash puts the path in double quotes. Percent and
  // dollar signs are doubled, because systemd expands them in ExecStart, but they do not call for
  // quotes by themselves.
  struct Case {
    const char* path;
    const char* expected;
  } cases[] = {
      {"/usr/bin/loquorium", "/usr/bin/loquorium"},
      {"/opt/My Chat/loquorium", "\"/opt/My Chat/loquorium\""},
      {"/opt/100%/loquorium", "/opt/100%%/loquorium"},
      {"/opt/$HOME/loquorium", "/opt/$$HOME/loquorium"},
      {"/opt/a\"b/loquorium", "\"/opt/a\\\"b/loquorium\""},
      {"/opt/a\\b/loquorium", "\"/opt/a\\\\b/loquorium\""},
      {"/opt/it's/loquorium", "\"/opt/it's/loquorium\""},
      {"/opt/a\nb/loquorium", ""},
      {"/opt/a\tb/loquorium", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(QuoteExecPath(c.path), c.expected) << c.path;
}

TEST(ServiceManagerUnit, UnitTextNamesTheExecutableAloneAndKeepsGroupAsComment) {
  UnitDefinition unit;
  unit.name = "Loquorium";
  unit.displayName = "Loquorium";
  unit.executablePath = "/opt/chat server/loquorium";
  unit.loadOrderGroup = "ORVEL";
  unit.interactive = true;
  // The group and the interactive flag appear as # lines, which systemd ignores. Type=notify makes
  // systemd wait for READY=1, the assignment sent with the running state, before it counts the
  // unit as started.
  EXPECT_EQ(UnitFileText(unit),
            "# Loquorium.service, written by \"/opt/chat server/loquorium -install\" and deleted by \"-remove\".\n"
            "# Load-order group: ORVEL\n"
            "# Interactive: yes\n"
            "\n[Unit]\n"
            "Description=Loquorium\n"
            "After=network.target\n"
            "\n[Service]\n"
            "Type=notify\n"
            "ExecStart=\"/opt/chat server/loquorium\"\n"
            "\n[Install]\n"
            "WantedBy=multi-user.target\n");
}

TEST(ServiceManagerUnit, UnitFolderSettingAndFileLifecycle) {
  {
    ScopedEnv unset("LOQUORIUM_UNIT_DIR");
    EXPECT_EQ(UnitDirectory(), "/etc/systemd/system");
  }
  TempDir dir;
  // This must come before the first write, or the unit would go to the default system folder
  // checked above.
  ScopedEnv unitDir("LOQUORIUM_UNIT_DIR", dir.path());
  EXPECT_EQ(UnitFilePath("Loquorium"), dir.path() + "/Loquorium.service");
  EXPECT_EQ(CheckUnitDirectory(), 0);

  UnitDefinition unit;
  unit.name = unit.displayName = "Loquorium";
  unit.executablePath = "/usr/bin/loquorium";
  EXPECT_FALSE(UnitFileExists("Loquorium"));
  ASSERT_EQ(WriteUnitFile(unit), 0);
  EXPECT_TRUE(UnitFileExists("Loquorium"));
  EXPECT_EQ(ReadFile(dir.File("Loquorium.service")), UnitFileText(unit));
  struct stat info {};
  ASSERT_EQ(::stat(dir.File("Loquorium.service").c_str(), &info), 0);
  // The mask drops the file type bits from st_mode, leaving the permissions to compare.
  EXPECT_EQ(info.st_mode & 0777, 0644u);

  // An existing unit is never overwritten.
  unit.executablePath = "/elsewhere/loquorium";
  EXPECT_EQ(WriteUnitFile(unit), EEXIST);
  EXPECT_NE(ReadFile(dir.File("Loquorium.service")).find("ExecStart=/usr/bin/loquorium\n"), std::string::npos);

  // The second delete shows that the file is gone, so the refused write below starts with the name
  // free.
  EXPECT_EQ(DeleteUnitFile("Loquorium"), 0);
  EXPECT_EQ(DeleteUnitFile("Loquorium"), ENOENT);

  // A path no unit line can carry is refused and leaves nothing behind.
  unit.executablePath = "/bad\npath";
  EXPECT_EQ(WriteUnitFile(unit), EINVAL);
  EXPECT_FALSE(UnitFileExists("Loquorium"));
}

TEST(ServiceManagerUnit, UnitFolderThatCannotBeUsed) {
  TempDir dir;
  {
    ScopedEnv unitDir("LOQUORIUM_UNIT_DIR", dir.File("missing"));
    EXPECT_EQ(CheckUnitDirectory(), ENOENT);
  }
  WriteFile(dir.File("plain"), "x");
  ScopedEnv unitDir("LOQUORIUM_UNIT_DIR", dir.File("plain"));
  EXPECT_EQ(CheckUnitDirectory(), ENOTDIR);
}

// A systemctl of the test's own: records its arguments, prints a state.
void WriteFakeSystemctl(const TempDir& bin, const std::string& log, const std::string& state, int exitCode) {
  // Appending one line per call lets a test check several calls in order. The script sticks to
  // shell builtins, so it still works when PATH holds just the temporary folder.
  WriteFile(bin.File("systemctl"), "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" + log + "'\necho " + state +
                                       "\nexit " + std::to_string(exitCode) + "\n");
  ::chmod(bin.File("systemctl").c_str(), 0755);
}

TEST(ServiceManagerSystemctl, MissingSystemctlIsReportedAndNothingRuns) {
  TempDir bin;
  // A relative PATH entry could hold a systemctl: it must not be used.
  WriteFakeSystemctl(bin, bin.File("log"), "active", 0);
  // The script sits in the bin folder itself, which is not on this PATH; the absolute entry names
  // a folder that does not exist.
  ScopedEnv path("PATH", std::string("relative-dir:") + bin.File("none"));
  EXPECT_EQ(FindSystemctl(), "");
  // Starting from 0 shows that the -1 below was written by the call.
  int exitCode = 0;
  EXPECT_EQ(RunSystemctl({"daemon-reload"}, &exitCode), ENOENT);
  EXPECT_EQ(exitCode, -1);
  EXPECT_EQ(UnitActiveState("Loquorium"), "");
  EXPECT_FALSE(FileExists(bin.File("log")));
}

TEST(ServiceManagerSystemctl, RunsWithoutShellAndCollectsOutput) {
  TempDir bin;
  WriteFakeSystemctl(bin, bin.File("log"), "deactivating", 3);
  ScopedEnv path("PATH", bin.path());
  EXPECT_EQ(FindSystemctl(), bin.File("systemctl"));

  int exitCode = 0;
  std::string output;
  // An argument with blanks and shell characters reaches it as one word.
  ASSERT_EQ(RunSystemctl({"enable", "a b;$(x)"}, &exitCode, &output), 0);
  // A nonzero exit is not a failed run: the call returns 0 and hands back the 3 separately.
  // UnitActiveState likewise still reports the printed state, without its newline.
  EXPECT_EQ(exitCode, 3);
  EXPECT_EQ(output, "deactivating\n");
  EXPECT_EQ(UnitActiveState("Loquorium"), "deactivating");
  EXPECT_EQ(ReadFile(bin.File("log")), "enable a b;$(x)\nis-active Loquorium.service\n");
}

TEST(ServiceManagerDispatcher, RefusesWhenNotStartedByManager) {
  ScopedEnv unset("NOTIFY_SOCKET");
  bool ran = false;
  int error = 0;
  EXPECT_FALSE(RunDispatcher("Svc", [&](DWORD, char**) { ran = true; }, &error));
  EXPECT_EQ(error, ECONNREFUSED);
  EXPECT_FALSE(ran);
  EXPECT_FALSE(PostControl(kControlStop));
}

// The stop control is held while the service starts and then reaches the
// handler on the dispatcher's thread, after the RUNNING report.
TEST(ServiceManagerDispatcher, HoldsStopUntilRunningAndDeliversOnDispatcherThread) {
  NotifyReceiver manager;
  ASSERT_TRUE(manager.ok());
  ScopedEnv notifySocket("NOTIFY_SOCKET", manager.name());

  std::atomic<bool> stopSeen{false};
  std::thread::id handlerThread;
  std::atomic<bool> posted{false};
  std::atomic<DWORD> argcSeen{0};
  std::string nameSeen;

  auto serviceMain = [&](DWORD argc, char** argv) {
    argcSeen = argc;
    nameSeen = argv[0];
    EXPECT_TRUE(RegisterControlHandler([&](DWORD control) {
      if (control != kControlStop) return;
      handlerThread = std::this_thread::get_id();
      ServiceStatus stopping;
      stopping.currentState = kServiceStopPending;
      stopping.controlsAccepted = kAcceptStop;
      stopping.checkPoint = 2;
      SetStatus("Svc", stopping);
      // Set last, so that service main cannot stop waiting before the stopping report has been
      // sent.
      stopSeen = true;
    }));
    ServiceStatus starting;
    starting.currentState = kServiceStartPending;
    starting.checkPoint = 1;
    SetStatus("Svc", starting);
    // The control is accepted although the service is still starting and has not yet listed stop
    // among its accepted controls.
    EXPECT_TRUE(PostControl(kControlStop));
    posted = true;

    ServiceStatus running;
    running.currentState = kServiceRunning;
    running.controlsAccepted = kAcceptStop;
    SetStatus("Svc", running);
    // Gives up after 2000 waits of 10 ms, about 20 seconds, so a lost stop fails the stopSeen
    // check instead of hanging the test.
    for (int i = 0; i < 2000 && !stopSeen; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  };

  int error = -1;
  ASSERT_TRUE(RunDispatcher("Svc", serviceMain, &error));
  EXPECT_EQ(error, 0);
  EXPECT_TRUE(posted);
  EXPECT_TRUE(stopSeen);
  EXPECT_EQ(handlerThread, std::this_thread::get_id());
  EXPECT_EQ(argcSeen, 1u);
  EXPECT_EQ(nameSeen, "Svc");
  EXPECT_FALSE(DispatcherRunning());

  // The order proves the hold: a stop delivered during startup would have put STOPPING=1 ahead of
  // READY=1.
  EXPECT_EQ(manager.Next(), "STATUS=Starting Svc (check point 1)");
  EXPECT_EQ(manager.Next(), "READY=1\nSTATUS=Svc is running");
  EXPECT_EQ(manager.Next(), "STOPPING=1\nSTATUS=Stopping Svc (check point 2)");
}

}  // namespace
