/*
 * Turns printf-style messages into time-stamped lines on one process-wide stream, and copies
 * errors, warnings and information to the system event log. Log and LogLine format their text
 * before taking the lock; both then end in WriteLogText, which holds the state's mutex while the
 * text goes to the sink, if one is set, or else to the descriptor. Event reports take a separate
 * path that opens the instance's source, reports and closes it again. InitEventLog belongs before
 * the first Log call, as it sets the flag Log checks before reporting an event.
 */
#include "runtime/log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

#include "platform/event_log.h"
#include "platform/files.h"
#include "platform/local_time.h"
#include "platform/registry_store.h"
#include "platform/spawn.h"
#include "runtime/process_settings.h"
#include "runtime/thread_context.h"

namespace {

struct LogState {
  std::mutex mutex;  // one line at a time, trace lines included
  LogSink sink;
  std::atomic<int> fd{2};
};

LogState& State() {
  static LogState* state = new LogState;  // threads may still log during exit
  return *state;
}

// printf into the 512-byte buffer the texts were written for: at most 511
// characters survive.
std::string FormatText(const char* format, va_list args) {
  char buffer[512];
  int n = std::vsnprintf(buffer, sizeof buffer, format ? format : "", args);
  if (n < 0) return "";
  // vsnprintf returns the length the whole text would have had, so a 600-character text gives n =
  // 600 and is cut to 511.
  return std::string(buffer, n < static_cast<int>(sizeof buffer) ? static_cast<size_t>(n) : sizeof buffer - 1);
}

std::string SourceName() {
  const std::string& name = Settings().instanceName;
  return name.empty() ? "Loquorium" : name;
}

// Prints to standard output instead of calling Log, which would report another event and could
// fail the same way again.
void PrintFailure(const char* call, long error, int line) {
  std::printf("%s: Error %d from %s     on line %d\n", "log", static_cast<int>(error), call, line);
  std::fflush(stdout);
}

struct LevelInfo {
  const char* word;
  DWORD eventId;
  WORD eventType;
};

// Indexed by level, so the order must match kLogError, kLogWarning, kLogInfo (0 to 2).
constexpr LevelInfo kLevels[] = {
    {" ERROR ", kEventIdError, EVENTLOG_ERROR_TYPE},
    {" WARNING ", kEventIdWarning, EVENTLOG_WARNING_TYPE},
    {" INFO ", kEventIdInfo, EVENTLOG_INFORMATION_TYPE},
};

}  // namespace

std::string LogTimeText() { return platform::FormatLocalTime(std::time(nullptr), "%c"); }

void WriteLogText(std::string_view text) {
  LogState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  if (state.sink) {
    // Runs with the non-recursive mutex held, so a sink must not log or call SetLogSink itself.
    state.sink(text);
    return;
  }
  int fd = state.fd.load();
  if (fd >= 0) platform::WriteFully(fd, text);
}

void WriteTraceLine(const std::string& line) { WriteLogText(line + "\n"); }

void Log(int level, const char* format, ...) {
  if (level < kLogError || level > kLogDebug) return;
  if (level == kLogDebug && !Settings().debug) return;
  va_list args;
  va_start(args, format);
  std::string text = FormatText(format, args);
  va_end(args);
  std::string line = LogTimeText();
  if (level == kLogDebug) {
    line += Format(" %s:%ld DEBUG: ", tlsCurrentServerName ? tlsCurrentServerName : "*", tlsCurrentConnectionId);
  } else {
    const LevelInfo& info = kLevels[level];
    if (Settings().isWindowsNT) {
      const char* strings[] = {text.c_str()};
      ReportLogEvent(info.eventId, info.eventType, 1, strings);
    }
    line += info.word;
  }
  line += text;
  line += '\n';
  WriteLogText(line);
}

void LogLine(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = FormatText(format, args);
  va_end(args);
  WriteLogText(LogTimeText() + " " + text + "\n");
}

void ReportLogEvent(DWORD eventId, WORD type, WORD count, const char** strings) {
  event_log::Source source;
  long error = event_log::OpenSource(SourceName(), &source);
  if (error != 0) {
    PrintFailure("RegisterEventSource", error, __LINE__);
    return;
  }
  std::vector<std::string> texts;
  // A null entry becomes an empty text, as a std::string cannot be built from a null pointer.
  for (WORD i = 0; strings && i < count; ++i) texts.emplace_back(strings[i] ? strings[i] : "");
  error = event_log::Report(source, type, eventId, texts);
  if (error != 0) PrintFailure("ReportEvent", error, __LINE__);
  event_log::CloseSource(&source);
}

void RegisterEventMessageFile(const char* path) {
  std::string keyPath = "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\" + SourceName();
  HKEY key = nullptr;
  long error = registry::CreateKey(HKEY_LOCAL_MACHINE, keyPath, false, &key);
  if (error != ERROR_SUCCESS) {
    PrintFailure("RegCreateKey", error, __LINE__);
    return;
  }
  std::string file = path ? path : "";
  // The stored string includes its terminating null, which the std::string's size would otherwise
  // leave out.
  file.push_back('\0');
  error = registry::SetValue(key, "EventMessageFile", REG_EXPAND_SZ, file);
  if (error != ERROR_SUCCESS) PrintFailure("RegSetValueEx", error, __LINE__);
  // A little-endian DWORD: 7 is the sum of the type bits 1, 2 and 4.
  const char typesSupported[4] = {7, 0, 0, 0};  // error, warning and information
  error = registry::SetValue(key, "TypesSupported", REG_DWORD, std::string_view(typesSupported, 4));
  if (error != ERROR_SUCCESS) PrintFailure("RegSetValueEx", error, __LINE__);
  registry::CloseKey(key);
}

// The instance name must be set before this call, as the registry key is built from it. A failed
// registration is only printed; the result is still true.
bool InitEventLog() {
  // This system always counts as Windows NT: the event log is on.
  Settings().isWindowsNT = true;
  RegisterEventMessageFile(SelfExecutablePath().c_str());
  return true;
}

// Does not take the mutex, so a line being written meanwhile may still go to the old descriptor.
void SetLogFd(int fd) { State().fd = fd; }

int GetLogFd() { return State().fd.load(); }

void SetLogSink(LogSink sink) {
  LogState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.sink = std::move(sink);
}
