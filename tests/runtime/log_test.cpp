// The log: exact line formats, the length cut, whole lines under many
// threads, and the events that reach the event log.
#include "runtime/log.h"

#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include <climits>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/event_log.h"
#include "registry_fixture.h"
#include "runtime/process_settings.h"
#include "runtime/thread_context.h"
#include "temp_dir.h"

namespace {

// The text after the time stamp, which is "%c" in the C locale
// ("Fri Dec 18 19:17:58 2026"); "<no time>" when the line does not start with one.
std::string AfterTime(const std::string& line) {
  // One pattern letter stands for one character of the stamp, 24 in all. The underscore is the
  // first place of the day, which is a space for days below 10; other characters must match as
  // they are.
  static const std::string shape = "Aaa Aaa _9 99:99:99 9999";
  if (line.size() < shape.size()) return "<no time>";
  for (size_t i = 0; i < shape.size(); ++i) {
    char c = line[i];
    bool ok = false;
    switch (shape[i]) {
      case 'A': ok = c >= 'A' && c <= 'Z'; break;
      case 'a': ok = c >= 'a' && c <= 'z'; break;
      case '9': ok = c >= '0' && c <= '9'; break;
      case '_': ok = c == ' ' || (c >= '1' && c <= '3'); break;
      default: ok = c == shape[i]; break;
    }
    if (!ok) return "<no time>";
  }
  return line.substr(shape.size());
}

// "log: Error <n> from <call>     on line <line>\n" with any line number.
bool IsFailureLine(const std::string& text, const std::string& head) {
  if (text.rfind(head + "     on line ", 0) != 0 || text.empty() || text.back() != '\n') return false;
  // The fixed part between head and number has 13 characters, and the newline makes 14. The check
  // above ensures that the text is at least that much longer than head, so the subtraction cannot
  // wrap.
  std::string number = text.substr(head.size() + 13, text.size() - head.size() - 14);
  return !number.empty() && number.find_first_not_of("0123456789") == std::string::npos;
}

// Captures log lines and events for one test and restores the process
// settings it touches.
class LogTest : public RegistryTest {
 protected:
  void SetUp() override {
    Settings().instanceName = "Loquorium";
    Settings().isWindowsNT = true;
    Settings().debug = false;
    SetLogSink([this](std::string_view line) {
      // Lines can come from worker threads, so the lists are guarded. The view is copied into a
      // string because it need not outlive the call.
      std::lock_guard<std::mutex> lock(mutex_);
      lines_.emplace_back(line);
    });
    event_log::SetEventSink([this](const event_log::Event& event) {
      std::lock_guard<std::mutex> lock(mutex_);
      events_.push_back(event);
    });
  }
  void TearDown() override {
    SetLogSink(nullptr);
    event_log::SetEventSink(nullptr);
    Settings().instanceName = instance_;
    Settings().isWindowsNT = windowsNT_;
    Settings().debug = debug_;
  }
  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }
  std::vector<event_log::Event> Events() {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.clear();
    events_.clear();
  }

 private:
  // These three are read when the fixture is constructed, before SetUp() changes the settings, so
  // TearDown() can put the old values back.
  std::string instance_ = Settings().instanceName;
  bool windowsNT_ = Settings().isWindowsNT;
  bool debug_ = Settings().debug;
  std::mutex mutex_;
  std::vector<std::string> lines_;
  std::vector<event_log::Event> events_;
};

TEST_F(LogTest, LevelsWriteTheirWordAndReportTheirEvent) {
  const struct {
    int level;
    const char* word;
    DWORD id;
    WORD type;
  } cases[] = {
      {0, " ERROR ", 0xC0010001, event_log::kErrorType},
      {1, " WARNING ", 0x80010002, event_log::kWarningType},
      {2, " INFO ", 0x40010003, event_log::kInformationType},
  };
  for (const auto& c : cases) {
    // Cleared per level, so the counts of 1 below mean one line and one event per call. The level
    // word is in the line but not in the event.
    Clear();
    Log(c.level, "Could not listen on %s:%i - %s", "0.0.0.0", 6667, "Address already in use");
    const std::string text = "Could not listen on 0.0.0.0:6667 - Address already in use";
    ASSERT_EQ(Lines().size(), 1u);
    EXPECT_EQ(AfterTime(Lines()[0]), c.word + text + "\n");
    ASSERT_EQ(Events().size(), 1u);
    EXPECT_EQ(Events()[0].source, "Loquorium");
    EXPECT_EQ(Events()[0].id, c.id);
    EXPECT_EQ(Events()[0].type, c.type);
    EXPECT_EQ(Events()[0].text, text);
  }
  Clear();
  Log(4, "nothing");
  Log(-1, "nothing");
  EXPECT_TRUE(Lines().empty());
  EXPECT_TRUE(Events().empty());
}

TEST_F(LogTest, WithoutTheEventLogEveryLineIsStillWritten) {
  Settings().isWindowsNT = false;
  Log(0, "e");
  Log(2, "i");
  EXPECT_EQ(Lines().size(), 2u);
  EXPECT_TRUE(Events().empty());
}

TEST_F(LogTest, DebugLinesNameTheServerAndConnection) {
  Log(3, "hidden %d", 1);
  EXPECT_TRUE(Lines().empty());

  Settings().debug = true;
  Log(3, "Initializing");
  std::thread worker([] {
    // These values belong to the worker thread, so its line reads IRC:7 while the main thread's
    // line shows the defaults, * and 0.
    tlsCurrentServerName = "IRC";
    tlsCurrentConnectionId = 7;
    Log(3, "line %s", "in");
  });
  worker.join();
  ASSERT_EQ(Lines().size(), 2u);
  EXPECT_EQ(AfterTime(Lines()[0]), " *:0 DEBUG: Initializing\n");
  EXPECT_EQ(AfterTime(Lines()[1]), " IRC:7 DEBUG: line in\n");
  EXPECT_TRUE(Events().empty());
}

TEST_F(LogTest, LogLineHasNoLevelAndTextsAreCutAt511) {
  LogLine("KILL %s by %s", "nick", "oper");
  std::string longText(600, 'x');
  // Index 510 is the last character kept. A cut one short would lose the y, and one too long would
  // add an x after it. The limit counts the text alone, so the INFO line is longer than 511.
  longText[510] = 'y';
  Log(2, "%s", longText.c_str());
  LogLine("%s", longText.c_str());
  ASSERT_EQ(Lines().size(), 3u);
  EXPECT_EQ(AfterTime(Lines()[0]), " KILL nick by oper\n");
  const std::string cut = longText.substr(0, 511);
  EXPECT_EQ(AfterTime(Lines()[1]), " INFO " + cut + "\n");
  EXPECT_EQ(AfterTime(Lines()[2]), " " + cut + "\n");
  // Of the three lines, the one written with Log() is the one that raises an event.
  ASSERT_EQ(Events().size(), 1u);
  EXPECT_EQ(Events()[0].text, cut);
}

TEST_F(LogTest, LinesOfManyThreadsNeverInterleave) {
  TempDir dir;
  std::string file = dir.File("test.log");
  int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  ASSERT_GE(fd, 0);
  // The capturing sink is removed so that lines go to the descriptor. Append mode places a write
  // at the end of the file, whichever thread makes it.
  SetLogSink(nullptr);
  Settings().isWindowsNT = false;
  SetLogFd(fd);
  constexpr int kThreads = 8;
  constexpr int kLines = 400;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      // The filler letter names the thread, such as c for thread 2, so a piece of another thread's
      // line shows up as a wrong letter or length.
      std::string filler(200, char('a' + t));
      for (int i = 0; i < kLines; ++i) {
        if (i % 2) {
          Log(2, "t%d %d %s", t, i, filler.c_str());
        } else {
          // Half of the lines skip Log() and hand over finished text, so both ways in must keep
          // lines whole against each other.
          WriteLogText(LogTimeText() + Format(" %X#%d:SEND -> t%d %d %s\n", 1, t, t, i, filler.c_str()));
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  SetLogFd(2);
  close(fd);

  std::istringstream in(ReadFile(file));
  std::string line;
  int count = 0;
  while (std::getline(in, line)) {
    std::string rest = AfterTime(line);
    int thread = -1, index = -1, used = 0;
    // sscanf does not count %n, so 2 means that both numbers were read. Otherwise the line is
    // tried as a trace line, where %*d skips a number without storing it. used then marks where
    // the filler starts.
    if (std::sscanf(rest.c_str(), " INFO t%d %d %n", &thread, &index, &used) < 2) {
      std::sscanf(rest.c_str(), " 1#%*d:SEND -> t%d %d %n", &thread, &index, &used);
    }
    ASSERT_TRUE(thread >= 0 && thread < kThreads && used > 0) << line;
    EXPECT_EQ(rest.substr(used), std::string(200, char('a' + thread))) << line;
    ++count;
  }
  EXPECT_EQ(count, kThreads * kLines);
}

TEST_F(LogTest, EventLogFailuresArePrintedAndLoggingGoesOn) {
  Settings().instanceName = std::string("bad\0name", 8);  // no event source can carry it
  testing::internal::CaptureStdout();
  Log(0, "still logged");
  std::string printed = testing::internal::GetCapturedStdout();
  // The digits must run up to the final newline, so this also shows that one failure was printed
  // and no more.
  EXPECT_TRUE(IsFailureLine(printed, "log: Error 87 from RegisterEventSource")) << printed;
  ASSERT_EQ(Lines().size(), 1u);
  EXPECT_EQ(AfterTime(Lines()[0]), " ERROR still logged\n");
}

TEST_F(LogTest, InitEventLogRegistersTheExecutableAsMessageFile) {
  // Switched off first, so that the true value afterwards can come from InitEventLog() alone.
  Settings().isWindowsNT = false;
  Settings().instanceName = "Alpha";
  EXPECT_TRUE(InitEventLog());
  EXPECT_TRUE(Settings().isWindowsNT);
  char self[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  // readlink() adds no terminator; the length passed above leaves one byte for it.
  self[n] = 0;
  const std::string key = "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\Alpha";
  EXPECT_EQ(registry.GetType(key, "EventMessageFile"), REG_EXPAND_SZ);
  EXPECT_EQ(registry.GetString(key, "EventMessageFile"), std::string(self));
  EXPECT_EQ(registry.GetDword(key, "TypesSupported"), 7u);
}

TEST(LogRegistryFailure, RegistrationFailuresArePrinted) {
  TempDir dir;
  WriteFile(dir.File("plain"), "not a folder");
  // The path goes through a plain file as if it were a folder, so the store cannot be opened
  // there, whatever the user's rights.
  ScopedEnv env("LOQUORIUM_REGISTRY", dir.File("plain/registry.db"));
  registry::CloseAll();
  testing::internal::CaptureStderr();  // the store's own error line
  testing::internal::CaptureStdout();
  RegisterEventMessageFile("/usr/bin/loquorium");
  std::string printed = testing::internal::GetCapturedStdout();
  testing::internal::GetCapturedStderr();
  EXPECT_TRUE(IsFailureLine(printed, "log: Error 1011 from RegCreateKey")) << printed;
  registry::CloseAll();
}

TEST(EventLogLayer, PrioritiesAndMessagesKeepTheEvent) {
  EXPECT_EQ(event_log::PriorityOf(event_log::kErrorType), LOG_ERR);
  EXPECT_EQ(event_log::PriorityOf(event_log::kWarningType), LOG_WARNING);
  EXPECT_EQ(event_log::PriorityOf(event_log::kInformationType), LOG_INFO);
  EXPECT_EQ(event_log::MessageOf(0xC0010001, "Could not listen"), "[0xC0010001] Could not listen");
  event_log::Source source;
  // An empty name gives the same error number, 87, that the name with a zero byte gave above.
  EXPECT_EQ(event_log::OpenSource("", &source), 87);
  ASSERT_EQ(event_log::OpenSource("Loquorium", &source), 0);
  // Through syslog itself: it must not fail or block when no daemon listens.
  EXPECT_EQ(event_log::Report(source, event_log::kInformationType, 0x40010003, {"log test event"}), 0);
  event_log::CloseSource(&source);
}

}  // namespace
