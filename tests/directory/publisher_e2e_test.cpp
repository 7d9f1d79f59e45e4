// The directory publisher through the real executable, against a fake
// directory of the test's own on loopback: the exact notices at start, at
// every interval, when an administrator signs on or off and at the stop;
// the daily window under a time zone chosen so that the server's local time
// is where the case needs it; the directory's message under Messages/New;
// and a first run, which announces nothing.
#include <dirent.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "directory/admin_server.h"
#include "fake_directory.h"
#include "platform/format.h"
#include "tests/host/e2e_fixture.h"
#include "tests/irc/irc_fixture.h"
#include "tests/web/web_fixture.h"

namespace {

const std::string kAdmin = TempRegistry::ConfigPath("ChatAdmin");

void PointAt(TempRegistry& registry, const FakeDirectory& directory) {
  ASSERT_TRUE(registry.SetString(kAdmin, "ChatHostName", "127.0.0.1"));
  ASSERT_TRUE(registry.SetDword(kAdmin, "ChatPort", DWORD(directory.port())));
  // No services agent and so no room of its own: the counts start at 0.
  ASSERT_TRUE(registry.SetDword(TempRegistry::ConfigPath("ChatChans"), "ChatAllowRegChan", 0));
}

std::string UpBody(int webPort, int members, bool first) {
  std::string body = Format("ip=127.0.0.1&port=%d&members=%d&rooms=0", webPort, members);
  if (first) body += "&version=1.4&build=10";
  return body;
}

bool IsDown(const DirectoryRequest& request) { return request.text == DownRequest(); }

// Stops the server and waits for its last notice; the whole record.
std::vector<DirectoryRequest> StopAndCollect(LoquoriumInstance& server, FakeDirectory& directory) {
  EXPECT_EQ(server.Stop(), 0);
  LoquoriumInstance::WaitUntil(
      [&] {
        const auto requests = directory.Requests();
        return !requests.empty() && IsDown(requests.back());
      },
      10000);
  return directory.Requests();
}

int Downs(const std::vector<DirectoryRequest>& requests) {
  int downs = 0;
  for (const auto& request : requests) downs += IsDown(request) ? 1 : 0;
  return downs;
}

TEST(PublisherE2eTest, AnnouncesAtStartAndEveryIntervalThenWithdrawsOnceAtStop) {
  FakeDirectory directory;
  LoquoriumInstance server;
  server.env["LOQUORIUM_TIME_SCALE"] = "50";
  PointAt(server.registry, directory);
  ASSERT_TRUE(server.registry.SetDword(kAdmin, "ChatPublish", 1));
  ASSERT_TRUE(server.Start());
  // At start, at the first housekeeping, then one per minute.
  ASSERT_TRUE(directory.WaitForRequests(4, 30000));
  const auto requests = StopAndCollect(server, directory);

  ASSERT_GE(requests.size(), 5u);
  EXPECT_EQ(requests[0].text, UpRequest(UpBody(server.httpPort, 0, true)));
  for (std::size_t i = 1; i + 1 < requests.size(); ++i)
    EXPECT_EQ(requests[i].text, UpRequest(UpBody(server.httpPort, 0, false))) << i;
  EXPECT_EQ(requests.back().text, DownRequest());
  EXPECT_EQ(Downs(requests), 1);
}

// The same through the IRC fixture, which brings administrators.
class PublisherAdminTest : public IrcServerTest {};

TEST_F(PublisherAdminTest, AdministratorSigningOnAndOffIsToldAtOnce) {
  FakeDirectory directory;
  // A week between regular notices: every further one is the administrator's.
  directory.AnswerAlways({.bytes = OkReply("x-loquorium-directory_interval: 10080\r\n")});
  StartFastServer([&](TempRegistry& reg) {
    SeedAdministrator(reg);
    PointAt(reg, directory);
    ASSERT_TRUE(reg.SetDword(kAdmin, "ChatPublish", 1));
  });
  // The start's notice and the first housekeeping's.
  ASSERT_TRUE(directory.WaitForRequests(2));
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  const std::size_t settled = directory.Count();

  auto plain = Client("plain");
  auto boss = Administrator("boss");
  ASSERT_TRUE(directory.WaitForRequests(settled + 1));
  EXPECT_EQ(directory.Requests()[settled].text, UpRequest(UpBody(instance.httpPort, 2, false)));

  boss->SendLine("QUIT :bye");
  ASSERT_TRUE(boss->WaitClosed());
  ASSERT_TRUE(directory.WaitForRequests(settled + 2));
  EXPECT_EQ(directory.Requests()[settled + 1].text, UpRequest(UpBody(instance.httpPort, 1, false)));
  // Nothing further until something changes again.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_EQ(directory.Count(), settled + 2);

  const auto requests = StopAndCollect(instance, directory);
  EXPECT_EQ(requests.size(), settled + 3);
  EXPECT_EQ(Downs(requests), 1);
}

TEST(PublisherE2eTest, DirectoryMessageLandsWholeUnderMessagesNew) {
  FakeDirectory directory;
  // One message, with the first answer only; a week between later notices.
  directory.SetScript([](const DirectoryRequest&, std::size_t index) {
    const std::string week = "x-loquorium-directory_interval: 10080\r\n";
    if (index > 0) return DirectoryReply{.bytes = OkReply(week)};
    return DirectoryReply{
        .bytes = OkReply(week + "x-loquorium-filename: admin\r\n", "<p>Welcome to the directory.</p>\r\nline two\r\n")};
  });
  LoquoriumInstance server;
  server.env["LOQUORIUM_TIME_SCALE"] = "50";
  PointAt(server.registry, directory);
  ASSERT_TRUE(server.registry.SetDword(kAdmin, "ChatPublish", 1));
  const std::string fresh = server.logFolder() + "/Data/Messages/New";
  for (const std::string& folder : {server.logFolder() + "/Data", server.logFolder() + "/Data/Messages", fresh})
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  // An administrator of the web pages, and the page they ask for.
  ASSERT_TRUE(server.registry.SetDword(TempRegistry::ConfigPath("ChatNicks"), "ChatUseRegNicks", 0));
  ASSERT_TRUE(server.registry.SetString(TempRegistry::ConfigPath("ChatNicks\\RN00000001"), "ChatUid", "Boss"));
  ASSERT_TRUE(server.registry.SetString(TempRegistry::ConfigPath("ChatNicks\\RN00000001"), "ChatPasswd", "Pw"));
  ASSERT_EQ(mkdir((server.logFolder() + "/Data/ADMIN").c_str(), 0700), 0);
  WriteFile(server.logFolder() + "/Data/ADMIN/DEFAULT.HTM", "admin default");
  ASSERT_TRUE(server.Start());
  ASSERT_TRUE(LoquoriumInstance::WaitUntil([&] { return FileExists(fresh + "/admin.htm"); }, 20000));
  EXPECT_EQ(ReadFile(fresh + "/admin.htm"), "<p>Welcome to the directory.</p>\nline two\n");
  // Only the message itself: no temporary file of its writes is left.
  std::vector<std::string> names;
  if (DIR* dir = opendir(fresh.c_str())) {
    while (dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(dir);
  }
  EXPECT_EQ(names, std::vector<std::string>{"admin.htm"});

  // The first housekeeping's notice has come and gone: nothing writes the
  // message again meanwhile.
  ASSERT_TRUE(directory.WaitForRequests(2));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));

  // The web server shows it to the administrator once, as text, and then
  // the page asked for.
  const std::string ask = "GET /ADMIN/ HTTP/1.0\r\nAuthorization: Basic Qm9zczpQdw==\r\n\r\n";
  EXPECT_EQ(Fetch(server.httpPort, ask),
            HtmlHeaders() + "&lt;p&gt;Welcome to the directory.&lt;/p&gt;\r\nline two\r\n\r\n");
  EXPECT_EQ(Fetch(server.httpPort, ask), HtmlHeaders() + "admin default\r\n");
  EXPECT_FALSE(FileExists(fresh + "/admin.htm"));
  EXPECT_EQ(server.Stop(), 0);
}

TEST(PublisherE2eTest, FirstRunContactsNoDirectory) {
  LoquoriumInstance fresh(LoquoriumInstance::Seed{.ports = true, .configured = false, .loopbackOnly = true});
  fresh.env["LOQUORIUM_TIME_SCALE"] = "50";
  ASSERT_TRUE(fresh.Start());
  ASSERT_TRUE(fresh.WaitForPort(fresh.ircPort));
  // The start and a few housekeeping passes.
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  EXPECT_EQ(fresh.Stop(), 0);
  // No directory is named, and the build names none: not one connection
  // was tried, not even for the stop's "down".
  EXPECT_EQ(std::string(kDefaultDirectoryHost), "");
  const std::string log = fresh.Log();
  EXPECT_EQ(log.find("Could not connect"), std::string::npos) << log;
  EXPECT_EQ(log.find("Create connection failed"), std::string::npos) << log;
}

// ---------------------------------------------------------------- the window

// A time zone under which the local time of day is now `local` seconds
// after midnight.
std::string ZoneWithLocalTime(long local) {
  long west = long(std::time(nullptr) % 86400) - local;
  if (west > 43200) west -= 86400;
  if (west < -43200) west += 86400;
  const long size = std::labs(west);
  return Format("LQT%c%02ld:%02ld:%02ld", west >= 0 ? '+' : '-', size / 3600, size / 60 % 60, size % 60);
}

struct Clock12 {
  DWORD hours, minutes, pm;
};

struct WindowCase {
  const char* name;
  bool always;
  Clock12 start, end;
  int localHour, localMinute;
  bool announced;
  // ChatPublish afterwards (-1: still missing).
  int publishAfter;
};

void PrintTo(const WindowCase& c, std::ostream* out) { *out << c.name; }

class PublisherWindowTest : public ::testing::TestWithParam<WindowCase> {};

TEST_P(PublisherWindowTest, DecidesByTheLocalTimeOfDay) {
  const WindowCase& c = GetParam();
  FakeDirectory directory;
  LoquoriumInstance server;
  server.env["LOQUORIUM_TIME_SCALE"] = "50";
  server.env["TZ"] = ZoneWithLocalTime(c.localHour * 3600L + c.localMinute * 60L);
  PointAt(server.registry, directory);
  TempRegistry& reg = server.registry;
  if (c.always) {
    ASSERT_TRUE(reg.SetDword(kAdmin, "ChatPublish", 1));
  }
  ASSERT_TRUE(reg.SetDword(kAdmin, "ChatPublishBySched", 1));
  ASSERT_TRUE(reg.SetDword(kAdmin, "ChatStartHrs", c.start.hours));
  ASSERT_TRUE(reg.SetDword(kAdmin, "ChatStartMins", c.start.minutes));
  ASSERT_TRUE(reg.SetDword(kAdmin, "ChatStartPM", c.start.pm));
  ASSERT_TRUE(reg.SetDword(kAdmin, "ChatEndHrs", c.end.hours));
  ASSERT_TRUE(reg.SetDword(kAdmin, "ChatEndMins", c.end.minutes));
  ASSERT_TRUE(reg.SetDword(kAdmin, "ChatEndPM", c.end.pm));
  ASSERT_TRUE(server.Start());

  if (c.announced) {
    ASSERT_TRUE(directory.WaitForRequests(1));
  } else {
    ASSERT_TRUE(server.WaitForPort(server.ircPort));
    // The start and some housekeeping passes (a few minutes of its clock).
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  }
  const auto requests = StopAndCollect(server, directory);
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.back().text, DownRequest());
  if (c.announced) {
    EXPECT_EQ(requests[0].text, UpRequest(UpBody(server.httpPort, 0, true)));
    EXPECT_EQ(Downs(requests), 1);
  } else {
    EXPECT_EQ(requests.size(), 1u);
  }
  const std::optional<DWORD> publish = reg.GetDword(kAdmin, "ChatPublish");
  if (c.publishAfter < 0) {
    EXPECT_FALSE(publish.has_value());
  } else {
    EXPECT_EQ(publish.value_or(99), DWORD(c.publishAfter));
  }
}

const Clock12 kMidnight{12, 0, 0};
const Clock12 kNoon{12, 0, 1};
const Clock12 kElevenPm{11, 0, 1};
const Clock12 kTenPm{10, 0, 1};
const Clock12 kTwoAm{2, 0, 0};

INSTANTIATE_TEST_SUITE_P(
    Cases, PublisherWindowTest,
    ::testing::Values(
        WindowCase{"MidnightToNoonAtSix", false, kMidnight, kNoon, 6, 0, true, -1},
        WindowCase{"MidnightToNoonAtSixPm", false, kMidnight, kNoon, 18, 0, false, -1},
        WindowCase{"NoonToElevenPmAtHalfPastTwelve", false, kNoon, kElevenPm, 12, 30, true, -1},
        WindowCase{"NoonToElevenPmAtEleven", false, kNoon, kElevenPm, 11, 0, false, -1},
        WindowCase{"AcrossMidnightNeverEntered", false, kTenPm, kTwoAm, 23, 0, false, -1},
        WindowCase{"BothSwitchesInsideClearsPublish", true, kMidnight, kNoon, 6, 0, true, 0},
        WindowCase{"BothSwitchesOutsideStillListed", true, kMidnight, kNoon, 18, 0, true, 1}),
    [](const ::testing::TestParamInfo<WindowCase>& info) { return std::string(info.param.name); });

}  // namespace
