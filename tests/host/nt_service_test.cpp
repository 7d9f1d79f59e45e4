// The service run and the service's installation, through the real
// executable: a datagram socket of the test's own plays the service
// manager's notification socket, a temporary folder its unit folder and a
// small script its systemctl.
#include <gtest/gtest.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "host/e2e_fixture.h"
#include "host/nt_service.h"
#include "platform/event_log.h"
#include "support/notify_receiver.h"

namespace {

const std::string kRoot = TempRegistry::ConfigPath();

TEST(ServiceErrorText, StrerrorWithNumberWhenItFits) {
  const std::string text = "No such file or directory";
  struct Case {
    DWORD size;
    std::string expected;
  } cases[] = {
      {256, text + " (0x2)"},
      {DWORD(text.size() + 14), text + " (0x2)"},
      {DWORD(text.size() + 13), ""},
  };
  for (const Case& c : cases) {
    char buffer[256] = "stale";
    errno = ENOENT;
    EXPECT_EQ(std::string(GetLastErrorText(buffer, c.size)), c.expected) << c.size;
  }
  EXPECT_EQ(GetErrorText(EEXIST), "File exists (0x11)");
}

// Status reports carry their check points; a refused one is recorded as the
// service's last error and reported to the event log, and the caller goes on.
TEST(ServiceStatusReports, CheckPointsAndRefusedReport) {
  NotifyReceiver manager;
  ASSERT_TRUE(manager.ok());
  std::vector<event_log::Event> events;
  event_log::SetEventSink([&](const event_log::Event& event) { events.push_back(event); });
  {
    ScopedEnv notifySocket("NOTIFY_SOCKET", manager.name());
    ASSERT_TRUE(ReportServiceStatus(SERVICE_START_PENDING, 0, 3000));
    const std::string first = manager.Next();
    unsigned checkPoint = 0;
    ASSERT_EQ(std::sscanf(first.c_str(), "STATUS=Starting Loquorium (check point %u)", &checkPoint), 1) << first;
    EXPECT_EQ(first, Format("STATUS=Starting Loquorium (check point %u)\nEXTEND_TIMEOUT_USEC=3000000", checkPoint));
    ASSERT_TRUE(ReportServiceStatus(SERVICE_RUNNING, 0, 0));
    EXPECT_EQ(manager.Next(), "READY=1\nSTATUS=Loquorium is running");
    EXPECT_EQ(LastReportedServiceState(), SERVICE_RUNNING);
    ASSERT_TRUE(ReportServiceStatus(SERVICE_STOP_PENDING, 0, 0));
    EXPECT_EQ(manager.Next(), Format("STOPPING=1\nSTATUS=Stopping Loquorium (check point %u)", checkPoint + 1));
    ASSERT_TRUE(ReportServiceStatus(SERVICE_STOPPED, 5, 0));
    EXPECT_EQ(manager.Next(), "STATUS=Loquorium stopped\nERRNO=5");
  }
  ScopedEnv noManager("NOTIFY_SOCKET");
  EXPECT_FALSE(ReportServiceStatus(SERVICE_STOP_PENDING, 0, 0));
  event_log::SetEventSink(nullptr);
  EXPECT_EQ(LastServiceError(), DWORD(ENOTCONN));
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].source, "Loquorium");
  EXPECT_EQ(events[0].id, 0xC0010001u);
  EXPECT_EQ(events[0].type, event_log::kErrorType);
  EXPECT_EQ(events[0].text, Format("Loquorium service error: %d - SetServiceStatus", ENOTCONN));
}

// Starts the instance the way the service manager does: no arguments, its
// notification socket in the environment.
void StartAsService(LoquoriumInstance& server, NotifyReceiver& manager, const std::string& serviceName) {
  ASSERT_TRUE(manager.ok());
  ASSERT_TRUE(server.registry.SetString(kRoot, "NTService", serviceName));
  server.env["NOTIFY_SOCKET"] = manager.name();
  ASSERT_TRUE(server.StartWithArgs({}));
}

// Reads datagrams until the final STOPPED report; every report between must
// be a stop in progress with a rising check point.
void ExpectOrderlyStop(NotifyReceiver& manager, const std::string& name) {
  unsigned expectedCheckPoint = 2;
  for (int reports = 0; reports < 200; ++reports) {
    std::string datagram = manager.Next();
    ASSERT_FALSE(datagram.empty()) << "no STOPPED report";
    if (datagram == "STATUS=" + name + " stopped") return;
    std::string pending = Format("STOPPING=1\nSTATUS=Stopping %s (check point %u)", name.c_str(), expectedCheckPoint);
    ASSERT_EQ(datagram.substr(0, pending.size()), pending);
    ++expectedCheckPoint;
  }
  FAIL() << "the stop never ended";
}

TEST_F(E2eTest, ServiceRunReportsStartRunningStopInOrder) {
  NotifyReceiver manager;
  StartAsService(server, manager, "Loquorium");

  EXPECT_EQ(manager.Next(), "STATUS=Starting Loquorium (check point 1)\nEXTEND_TIMEOUT_USEC=3000000");
  EXPECT_EQ(manager.Next(), "READY=1\nSTATUS=Loquorium is running");
  // RUNNING comes after the servers were started, not merely asked to start.
  ASSERT_TRUE(server.WaitForPort(server.ircPort));

  server.process.Signal(SIGTERM);
  ExpectOrderlyStop(manager, "Loquorium");
  int exitCode = -1;
  ASSERT_TRUE(server.process.Wait(30000, &exitCode));
  EXPECT_EQ(exitCode, 0);
  // STOPPED was reported only after every server had let go of its port.
  EXPECT_TRUE(PortFree(server.ircPort));
  EXPECT_NE(server.Log().find("Loquorium Ended."), std::string::npos) << server.Log();
}

TEST_F(E2eTest, ServiceNameIsCutTo59Characters) {
  NotifyReceiver manager;
  const std::string longName = std::string(50, 'S') + "0123456789ABCDEF";  // 66 characters
  const std::string used = longName.substr(0, 59);
  StartAsService(server, manager, longName);

  EXPECT_EQ(manager.Next(), "STATUS=Starting " + used + " (check point 1)\nEXTEND_TIMEOUT_USEC=3000000");
  EXPECT_EQ(manager.Next(), "READY=1\nSTATUS=" + used + " is running");
  server.process.Signal(SIGTERM);
  ExpectOrderlyStop(manager, used);
  int exitCode = -1;
  ASSERT_TRUE(server.process.Wait(30000, &exitCode));
  EXPECT_EQ(exitCode, 0);
}

TEST_F(E2eTest, ConfiguredAsServiceButNotStartedByManagerStaysUpWithoutServers) {
  ASSERT_TRUE(server.registry.SetString(kRoot, "NTService", "Loquorium"));
  ASSERT_TRUE(server.StartWithArgs({}));

  const std::string message =
      "Loquorium is configured as a service.\nStart from the control panel or use -noservice option";
  ASSERT_TRUE(LoquoriumInstance::WaitUntil(
      [&] {
        return server.process.Stderr().find(message) != std::string::npos ||
               server.Log().find(message) != std::string::npos;
      },
      30000))
      << server.process.Stderr() << server.Log();
  // The process is up (its main loop answers) and has no server.
  ASSERT_TRUE(server.WaitForSocket());
  EXPECT_EQ(server.Command("status"), "stopped");
  EXPECT_TRUE(server.process.Running());
  EXPECT_TRUE(PortFree(server.ircPort));

  // The stop signal still ends it.
  EXPECT_EQ(server.Stop(), 0);
}

// A systemctl that records its arguments; "is-active" answers from the
// script's list of states (the last one repeats), and the command named in
// failCommand exits with 1.
void WriteFakeSystemctl(const TempDir& bin, const std::vector<std::string>& states,
                        const std::string& failCommand = "") {
  std::string script = "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" + bin.File("calls") + "'\n";
  if (!failCommand.empty()) script += "[ \"$1\" = '" + failCommand + "' ] && exit 1\n";
  script += "if [ \"$1\" = is-active ]; then\n  n=0\n  [ -f '" + bin.File("count") + "' ] && read n < '" +
            bin.File("count") + "'\n  n=$((n+1))\n  echo $n > '" + bin.File("count") + "'\n  case $n in\n";
  for (size_t i = 0; i < states.size(); ++i) {
    bool last = i + 1 == states.size();
    script += std::string("    ") + (last ? "*" : std::to_string(i + 1)) + ") echo " + states[i] + ";;\n";
  }
  script += "  esac\nfi\nexit 0\n";
  WriteFile(bin.File("systemctl"), script);
  ASSERT_EQ(::chmod(bin.File("systemctl").c_str(), 0755), 0);
}

// Whether the service runs is the manager's answer; without a unit (or a
// manager to ask) the state this process last reported decides.
TEST(ServiceRunningQuery, AsksTheManagerAndFallsBackToOwnRecord) {
  TempDir units, bin;
  ScopedEnv unitDir("LOQUORIUM_UNIT_DIR", units.path());
  ScopedEnv path("PATH", bin.path());
  const bool recorded = LastReportedServiceState() == SERVICE_RUNNING;
  EXPECT_EQ(IsServiceRunning(), recorded);  // no unit

  WriteFile(units.File("Loquorium.service"), "[Service]\n");
  EXPECT_EQ(IsServiceRunning(), recorded);  // no systemctl
  WriteFakeSystemctl(bin, {"active", "deactivating", "inactive"});
  EXPECT_TRUE(IsServiceRunning());
  EXPECT_FALSE(IsServiceRunning());
  EXPECT_FALSE(IsServiceRunning());
}

class ServiceInstallTest : public E2eTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(::mkdir(unitDir().c_str(), 0755), 0);
    server.env["LOQUORIUM_UNIT_DIR"] = unitDir();
    server.env["PATH"] = bin.path();
  }
  std::string unitDir() const { return server.dir.path() + "/units"; }
  std::string unitFile() const { return unitDir() + "/Loquorium.service"; }
  std::string Calls() const { return FileExists(bin.File("calls")) ? ReadFile(bin.File("calls")) : ""; }

  // Runs the executable with one option; its standard output.
  std::string Run(const std::string& option) {
    const std::string folder = "run" + std::to_string(runs++);
    EXPECT_EQ(server.RunToExit({option}, folder), 0);
    return ReadFile(server.dir.path() + "/" + folder + "/stdout");
  }

  TempDir bin;
  int runs = 0;
};

TEST_F(ServiceInstallTest, InstallWritesEnabledNotifyUnitAndRemoveStopsAndDeletesIt) {
  WriteFakeSystemctl(bin, {"active", "deactivating", "inactive"});

  EXPECT_EQ(Run("-install"), "Loquorium installed.\n");
  ASSERT_TRUE(FileExists(unitFile()));
  const std::string unit = ReadFile(unitFile());
  char exe[PATH_MAX];
  ASSERT_NE(::realpath(LOQUORIUM_EXE, exe), nullptr);
  EXPECT_NE(unit.find("\nType=notify\n"), std::string::npos) << unit;
  EXPECT_NE(unit.find(std::string("\nExecStart=") + exe + "\n"), std::string::npos) << unit;
  EXPECT_NE(unit.find("\nWantedBy=multi-user.target\n"), std::string::npos) << unit;
  EXPECT_NE(unit.find("# Load-order group: ORVEL\n"), std::string::npos) << unit;
  EXPECT_NE(unit.find("# Interactive: yes\n"), std::string::npos) << unit;
  EXPECT_EQ(Calls(), "daemon-reload\nenable Loquorium.service\n");

  // A second install finds the unit and leaves it alone.
  EXPECT_EQ(Run("-install"), "CreateService failed - File exists (0x11)\n");
  EXPECT_EQ(ReadFile(unitFile()), unit);

  // Running: the stop is asked for without blocking, a dot per second while
  // it is in progress, then the unit is disabled and deleted.
  WriteFile(bin.File("calls"), "");
  EXPECT_EQ(Run("-remove"), "Stopping Loquorium..\nLoquorium stopped.\nLoquorium removed.\n");
  EXPECT_FALSE(FileExists(unitFile()));
  EXPECT_EQ(Calls(),
            "is-active Loquorium.service\nstop --no-block Loquorium.service\nis-active Loquorium.service\n"
            "is-active Loquorium.service\ndisable Loquorium.service\ndaemon-reload\n");

  EXPECT_EQ(Run("-remove"), "OpenService failed - No such file or directory (0x2)\n");
}

TEST_F(ServiceInstallTest, RemoveReportsServiceThatWouldNotStop) {
  WriteFakeSystemctl(bin, {"active"});
  EXPECT_EQ(Run("-install"), "Loquorium installed.\n");
  EXPECT_EQ(Run("-remove"), "Stopping Loquorium.\nLoquorium failed to stop.\nLoquorium removed.\n");
  EXPECT_FALSE(FileExists(unitFile()));
}

TEST_F(ServiceInstallTest, FailedEnableIsReportedAndLeavesNoUnit) {
  WriteFakeSystemctl(bin, {"inactive"}, "enable");
  EXPECT_EQ(Run("-install"), "CreateService failed - systemctl enable Loquorium.service exited with code 1\n");
  EXPECT_FALSE(FileExists(unitFile()));
}

TEST_F(ServiceInstallTest, WithoutSystemctlTheUnitIsWrittenAndNothingRuns) {
  // bin holds no systemctl, and PATH holds nothing else.
  EXPECT_EQ(Run("-install"), "systemctl not found: " + unitFile() +
                                 " is not enabled; run \"systemctl daemon-reload\" and \"systemctl enable "
                                 "Loquorium.service\".\nLoquorium installed.\n");
  EXPECT_TRUE(FileExists(unitFile()));
  EXPECT_EQ(Run("-remove"),
            "systemctl not found: Loquorium.service was neither stopped nor disabled.\nLoquorium removed.\n");
  EXPECT_FALSE(FileExists(unitFile()));
}

TEST_F(ServiceInstallTest, UnitFolderThatCannotBeUsed) {
  WriteFakeSystemctl(bin, {"inactive"});
  server.env["LOQUORIUM_UNIT_DIR"] = unitDir() + "/missing";
  EXPECT_EQ(Run("-install"), "OpenSCManager failed - No such file or directory (0x2)\n");
  EXPECT_EQ(Run("-remove"), "OpenSCManager failed - No such file or directory (0x2)\n");
  EXPECT_EQ(Calls(), "");
}

}  // namespace
