// The instance's log: one plain-text stream (standard error, which start-up
// binds to <instance>.log) shared by log lines and the protocol trace, and
// the system event log for errors, warnings and information.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "platform/format.h"

// Levels of Log.
inline constexpr int kLogError = 0;
inline constexpr int kLogWarning = 1;
inline constexpr int kLogInfo = 2;
inline constexpr int kLogDebug = 3;

// Event ids and types of the event log.
inline constexpr DWORD kEventIdError = 0xC0010001;
inline constexpr DWORD kEventIdWarning = 0x80010002;
inline constexpr DWORD kEventIdInfo = 0x40010003;
inline constexpr WORD EVENTLOG_ERROR_TYPE = 0x0001;
inline constexpr WORD EVENTLOG_WARNING_TYPE = 0x0002;
inline constexpr WORD EVENTLOG_INFORMATION_TYPE = 0x0004;

// A line at a level (0 error, 1 warning, 2 information, 3 debug; others write
// nothing). The text is cut to 511 characters. Levels 0-2 go to the event log
// too; level 3 is written only with Settings().debug.
void Log(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
// A line without a level (audit lines).
void LogLine(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Reports one event under the instance's event source.
void ReportLogEvent(DWORD eventId, WORD type, WORD count, const char** strings);
// First step of start-up: marks the process as NT and registers the
// executable as the message file of the instance's event source.
bool InitEventLog();
void RegisterEventMessageFile(const char* path);

// Writes text (which must end in its line end) to the log stream as one unit
// under the log lock, and flushes. The protocol trace writes through this.
void WriteLogText(std::string_view text);
// The same for a line without its line end (one is added).
void WriteTraceLine(const std::string& line);
// The time stamp of log lines: the local time as "%c" in the C locale.
std::string LogTimeText();

// Where lines go. By default file descriptor 2 (standard error, which the
// host binds to the log file). The host may hand over another descriptor
// (the log does not own it); -1 sends lines nowhere.
void SetLogFd(int fd);
int GetLogFd();
// For tests: every line goes to sink instead of the descriptor (an empty
// function restores the descriptor).
using LogSink = std::function<void(std::string_view line)>;
void SetLogSink(LogSink sink);
