// The publisher in this process, with a web server beside it and a fake
// directory on loopback, on a clock that runs a hundred times faster: what
// the directory answers, and what happens when it answers badly or not at
// all. Each notice here is made by a reload, so that no test waits for an
// interval to pass.
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "directory/admin_server.h"
#include "fake_directory.h"
#include "runtime/clock.h"
#include "runtime/server_registry.h"
#include "support/ports.h"
#include "support/registry_fixture.h"
#include "support/server_run.h"
#include "support/temp_dir.h"
#include "web/http_server.h"

namespace {

const std::string kAdmin = TempRegistry::ConfigPath("ChatAdmin");

template <typename Condition>
bool WaitUntil(Condition condition, int timeoutMs = 20000) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

std::vector<std::string> Entries(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* dir = opendir(folder.c_str())) {
    while (dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(dir);
  }
  return names;
}

class PublisherTest : public ::testing::Test {
 protected:
  PublisherTest() {
    Clock::SetScale(100);
    registry.SetString(TempRegistry::ConfigPath(), "Path", data.path());
    registry.SetString(TempRegistry::ConfigPath(), "Hostname", "127.0.0.1");
    registry.SetDword(TempRegistry::ConfigPath("HTTP"), "Port", DWORD(FreePort()));
    registry.SetDword(kAdmin, "ChatPublish", 1);
    registry.SetString(kAdmin, "ChatHostName", "127.0.0.1");
    registry.SetDword(kAdmin, "ChatPort", DWORD(directory.port()));
    mkdir((data.path() + "/Data").c_str(), 0700);
    mkdir((data.path() + "/Data/Messages").c_str(), 0700);
    mkdir(NewMessages().c_str(), 0700);
  }
  ~PublisherTest() override { StopAll(); }

  // The web server first, as the host starts them, then the publisher;
  // back once the publisher's first notice has been answered and closed.
  void Start(bool waitFirst = true) {
    web = new HttpServer("HTTP");
    ServerRegistry::Set(ServerRegistry::kHttp, web, web);
    webRun = std::make_unique<ServerRun>(web);
    ASSERT_TRUE(webRun->WaitStarted());
    webPort = web->GetPort();
    admin = new AdminServer("Admin");
    adminRun = std::make_unique<ServerRun>(admin);
    ASSERT_TRUE(adminRun->WaitStarted());
    if (waitFirst) {
      ASSERT_TRUE(Settled(1));
    }
  }
  void StopAll() {
    if (adminRun) adminRun->Stop();
    adminRun.reset();
    if (web != nullptr) ServerRegistry::Clear(web);
    if (webRun) webRun->Stop();
    webRun.reset();
    web = nullptr;
  }

  // A notice now, as a reload from the editor makes one.
  void Reload() {
    admin->reloadRequested.store(true);
    admin->Post(0);
  }
  // count requests have reached the directory and the publisher has no
  // connection left: their answers have been taken in.
  bool Settled(std::size_t count) {
    return directory.WaitForRequests(count) && WaitUntil([&] { return admin->GetConnectionCount() == 0; });
  }
  // Reloads and waits until that notice is answered; the request.
  DirectoryRequest Notice() {
    const std::size_t before = directory.Count();
    Reload();
    EXPECT_TRUE(Settled(before + 1));
    const auto requests = directory.Requests();
    return requests.empty() ? DirectoryRequest{} : requests.back();
  }
  // The next notice answered with reply.
  DirectoryRequest NoticeAnswered(const DirectoryReply& reply) {
    directory.AnswerAlways(reply);
    return Notice();
  }

  std::string UpBody(bool first) const {
    std::string body = "ip=127.0.0.1&port=" + std::to_string(webPort) + "&members=0&rooms=0";
    if (first) body += "&version=1.4&build=10";
    return body;
  }
  std::string NewMessages() const { return data.path() + "/Data/Messages/New"; }

  TempRegistry registry;
  TempDir data;
  FakeDirectory directory;
  HttpServer* web = nullptr;
  AdminServer* admin = nullptr;
  int webPort = 0;
  std::unique_ptr<ServerRun> webRun;
  std::unique_ptr<ServerRun> adminRun;
};

TEST_F(PublisherTest, StatusDecidesTheListedStateAndSoVersionAndBuild) {
  directory.AnswerAlways({.bytes = "HTTP/1.0 500 Sorry\r\n\r\n"});
  Start();
  EXPECT_EQ(directory.Requests()[0].text, UpRequest(UpBody(true)));
  EXPECT_FALSE(admin->listed.load());
  // Still not listed: the next "up" introduces the server again.
  EXPECT_EQ(NoticeAnswered({.bytes = OkReply()}).text, UpRequest(UpBody(true)));
  EXPECT_TRUE(admin->listed.load());
  EXPECT_EQ(Notice().text, UpRequest(UpBody(false)));

  // No longer wanted: a "down", and its 200 unlists.
  registry.SetDword(kAdmin, "ChatPublish", 0);
  EXPECT_EQ(Notice().text, DownRequest());
  EXPECT_FALSE(admin->listed.load());
  // Neither wanted nor listed: nothing is sent at all.
  Reload();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(directory.Count(), 4u);
  registry.SetDword(kAdmin, "ChatPublish", 1);
  EXPECT_EQ(Notice().text, UpRequest(UpBody(true)));
}

TEST_F(PublisherTest, IntervalHeaderIsCheckedAndCapped) {
  Start();
  EXPECT_EQ(admin->GetInterval(), 60);
  struct Case {
    const char* value;
    int interval;
  } const cases[] = {
      {"0", 60}, {"-1", 60}, {"abc", 60}, {"15", 900}, {"0", 900},
      {"2147483648", AdminServer::kMaxIntervalMinutes * 60}, {"20:30", 1200}, {"-5", 1200},
  };
  for (const Case& c : cases) {
    NoticeAnswered({.bytes = OkReply(std::string("x-loquorium-directory_interval: ") + c.value + "\r\n")});
    EXPECT_EQ(admin->GetInterval(), c.interval) << c.value;
  }
  // ChatConnFreq wins at the next load; without it the directory's stays.
  registry.SetDword(kAdmin, "ChatConnFreq", 5);
  Notice();
  EXPECT_EQ(admin->GetInterval(), 300);
}

TEST_F(PublisherTest, HostHeaderMovesLaterNoticesUntilTheNextLoad) {
  FakeDirectory second("127.0.0.2", directory.port());
  ASSERT_TRUE(second.Listening());
  Start();
  // A name that differs in case only, and an unusable host, change nothing.
  NoticeAnswered({.bytes = OkReply("X-Loquorium-Directory_Host: 127.0.0.2\r\n")});
  NoticeAnswered({.bytes = OkReply("x-loquorium-directory_host: evil/../host\r\n")});
  EXPECT_EQ(admin->GetDirectoryHost(), "127.0.0.1");
  directory.AnswerAlways({.bytes = OkReply("x-loquorium-directory_host:   127.0.0.2  \r\n")});
  admin->SetInterval(1);  // the next housekeeping's notice goes to the new host
  ASSERT_TRUE(WaitUntil([&] { return admin->GetDirectoryHost() == "127.0.0.2"; }));
  ASSERT_TRUE(second.WaitForRequests(1));
  EXPECT_EQ(second.Requests()[0].text.rfind("POST /tolvane/up.asp HTTP/1.0\r\n", 0), 0u);
  admin->SetInterval(60 * 60);
  ASSERT_TRUE(WaitUntil([&] { return admin->GetConnectionCount() == 0; }));
  // A reload names the configured host again.
  const std::size_t before = directory.Count();
  Reload();
  EXPECT_TRUE(directory.WaitForRequests(before + 1));
}

TEST_F(PublisherTest, MessageIsWrittenWholeUnderItsPlainName) {
  Start();
  NoticeAnswered({.bytes = OkReply("x-loquorium-filename: welcome\r\n", "one\r\ntwo\r\nthree\r\n")});
  EXPECT_EQ(ReadFile(NewMessages() + "/welcome.htm"), "one\ntwo\nthree\n");
  // A last line without a line end still counts when the length says so.
  NoticeAnswered({.bytes = OkReply("x-loquorium-filename: admin\r\nContent-Length: 8\r\n", "one\r\ntwo")});
  EXPECT_EQ(ReadFile(NewMessages() + "/admin.htm"), "one\ntwo\n");
  // Nothing else is left behind: no temporary file of either write.
  std::vector<std::string> names = Entries(NewMessages());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"admin.htm", "welcome.htm"}));
}

TEST_F(PublisherTest, UnusableMessageNamesWriteNothingAnywhere) {
  Start();
  for (const std::string& name : {std::string("welcome.txt"), std::string("../escape"), std::string("a/b"),
                                 std::string("a\\b"), std::string(".."), std::string("\x01\x02"),
                                 std::string("/tmp/x")}) {
    NoticeAnswered({.bytes = OkReply("x-loquorium-filename: " + name + "\r\n", "body\r\n")});
  }
  EXPECT_TRUE(Entries(NewMessages()).empty());
  EXPECT_EQ(Entries(data.path() + "/Data/Messages"), std::vector<std::string>{"New"});
  EXPECT_FALSE(FileExists(data.path() + "/Data/escape.htm"));
  // A name whose folder is missing drops the body as well.
  rmdir(NewMessages().c_str());
  NoticeAnswered({.bytes = OkReply("x-loquorium-filename: welcome\r\n", "body\r\n")});
  EXPECT_EQ(Entries(data.path() + "/Data/Messages"), std::vector<std::string>{});
}

TEST_F(PublisherTest, BadAnswersLeaveNoMessageAndTheNextNoticeWorks) {
  Start();
  const std::string named = "x-loquorium-filename: admin\r\n";
  std::string garbage;
  for (int i = 0; i < 3000; ++i) garbage += char((i * 7919) % 256);
  struct Case {
    const char* what;
    DirectoryReply reply;
  } const cases[] = {
      {"closes before its declared length", {.bytes = OkReply(named + "Content-Length: 100\r\n", "only a part\r\n")}},
      {"resets mid-body", {.bytes = OkReply(named, "a part\r\n"), .reset = true}},
      {"10 MB", {.bytes = OkReply(named, std::string(10 * 1024 * 1024, 'x') + "\r\n")}},
      {"10 MB of lines", {.bytes = OkReply(named, [] {
                           std::string lines;
                           while (lines.size() < 10u * 1024 * 1024) lines += std::string(98, 'y') + "\r\n";
                           return lines;
                         }())}},
      {"declares 10 MB", {.bytes = OkReply(named + "Content-Length: 10485760\r\n", "x\r\n")}},
      {"a header line of 10,000 characters", {.bytes = OkReply(named + "x-long: " + std::string(10000, 'h') + "\r\n", "b\r\n")}},
      {"a status line of 10,000 characters", {.bytes = "HTTP/1.0 200 " + std::string(10000, 's') + "\r\n" + named + "\r\nb\r\n"}},
      {"binary garbage", {.bytes = garbage}},
  };
  for (const Case& c : cases) {
    NoticeAnswered(c.reply);
    EXPECT_TRUE(Entries(NewMessages()).empty()) << c.what;
  }
  // After all that the directory is still told, and a good message lands.
  NoticeAnswered({.bytes = OkReply(named, "fine\r\n")});
  EXPECT_EQ(ReadFile(NewMessages() + "/admin.htm"), "fine\n");
}

TEST_F(PublisherTest, SlowAnswerIsTakenAndOneThatNeverComesIsGivenUp) {
  Start();
  // Some 17 pieces 10 ms apart: about 17 s of this clock, well inside the
  // 60 s allowed.
  NoticeAnswered({.bytes = OkReply("x-loquorium-filename: slow\r\n", "slowly\r\nbut surely\r\n"),
                  .pieceBytes = 4,
                  .pauseMs = 10});
  EXPECT_EQ(ReadFile(NewMessages() + "/slow.htm"), "slowly\nbut surely\n");

  // Headers, then a body that trickles past the time allowed; and one that
  // never answers at all. Both are closed by the publisher itself.
  const int finished = directory.Finished();
  directory.AnswerAlways({.bytes = OkReply("x-loquorium-filename: late\r\n", std::string(400, 'z') + "\r\n"),
                          .pieceBytes = 1,
                          .pauseMs = 10,
                          .holdOpen = true});
  Reload();
  ASSERT_TRUE(directory.WaitForFinished(finished + 1));
  directory.AnswerAlways({.bytes = "", .silent = true});
  Reload();
  ASSERT_TRUE(directory.WaitForFinished(finished + 2));
  EXPECT_TRUE(WaitUntil([&] { return admin->GetConnectionCount() == 0; }));
  EXPECT_FALSE(FileExists(NewMessages() + "/late.htm"));
  EXPECT_TRUE(Entries(NewMessages()) == std::vector<std::string>{"slow.htm"});
}

TEST_F(PublisherTest, RefusedAndUnansweredConnectsNeverHoldTheServer) {
  // Nothing listens there: the notice fails, the server goes on.
  const int refusing = FreePort();
  registry.SetDword(kAdmin, "ChatPort", DWORD(refusing));
  Start(false);
  EXPECT_TRUE(WaitUntil([&] { return admin->GetConnectionCount() == 0; }));

  // A listener whose queue is full takes no new connection: the connect
  // hangs until the publisher's own connect time-out ends it.
  const int blackhole = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(blackhole, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  ASSERT_EQ(listen(blackhole, 0), 0);
  socklen_t length = sizeof sa;
  getsockname(blackhole, reinterpret_cast<sockaddr*>(&sa), &length);
  std::vector<int> fillers;
  for (int i = 0; i < 3; ++i) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    fillers.push_back(fd);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  registry.SetDword(kAdmin, "ChatPort", DWORD(ntohs(sa.sin_port)));
  Reload();
  ASSERT_TRUE(WaitUntil([&] { return admin->GetConnectionCount() == 1; }));
  // Without a time-out of its own the system would try for two minutes.
  EXPECT_TRUE(WaitUntil([&] { return admin->GetConnectionCount() == 0; }, 10000));

  // And the stop's "down" to it does not hold the stop either.
  Reload();
  EXPECT_TRUE(adminRun->Stop());
  for (int fd : fillers) close(fd);
  close(blackhole);

  // The directory is back: the next start announces the server again.
  adminRun.reset();
  registry.SetDword(kAdmin, "ChatPort", DWORD(directory.port()));
  admin = new AdminServer("Admin");
  adminRun = std::make_unique<ServerRun>(admin);
  ASSERT_TRUE(adminRun->WaitStarted());
  EXPECT_TRUE(directory.WaitForRequests(1));
}

TEST_F(PublisherTest, StopPostsOneDownEvenWhenNeverListed) {
  registry.SetDword(kAdmin, "ChatPublish", 0);
  Start(false);
  Reload();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(directory.Count(), 0u);
  ASSERT_TRUE(adminRun->Stop());
  ASSERT_TRUE(directory.WaitForRequests(1));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const auto requests = directory.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].text, DownRequest());
}

TEST_F(PublisherTest, ConnFreqSpacesTheRegularNotices) {
  registry.SetDword(kAdmin, "ChatConnFreq", 5);
  Start();
  // The start's notice, the first housekeeping's, then one per 300 s.
  ASSERT_TRUE(directory.WaitForRequests(4, 30000));
  const auto requests = directory.Requests();
  for (std::size_t i = 2; i < requests.size(); ++i) {
    const std::time_t gap = requests[i].at - requests[i - 1].at;
    EXPECT_GE(gap, 300 - 1) << i;
    // Housekeeping runs every 30 s on a 15 s timer.
    EXPECT_LE(gap, 300 + 45 + 5) << i;
  }
}

TEST_F(PublisherTest, EmptyHostNameUsesTheBuiltInHostAndPortZeroIs80) {
  // A build that names a directory host would have this test contact it.
  if (std::string(kDefaultDirectoryHost) != "") GTEST_SKIP() << "the build names a directory host";
  registry.SetString(kAdmin, "ChatHostName", "");
  registry.SetDword(kAdmin, "ChatPort", 0);
  Start(false);
  EXPECT_EQ(admin->GetDirectoryHost(), kDefaultDirectoryHost);
  EXPECT_EQ(admin->GetDirectoryPort(), 80);
  // No host: nothing is contacted, not even by the stop.
  EXPECT_EQ(admin->GetConnectionCount(), 0);
  EXPECT_TRUE(adminRun->Stop());
  EXPECT_EQ(directory.Accepted(), 0);
}

}  // namespace
