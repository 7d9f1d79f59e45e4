// The system's event log: syslog(3) under the event source's name, the
// priority taken from the event type and the event id kept in the message.
// Tests install a sink and read the events from there instead.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/format.h"

namespace event_log {

// Event types, as Windows numbers them.
inline constexpr WORD kErrorType = 0x0001;
inline constexpr WORD kWarningType = 0x0002;
inline constexpr WORD kInformationType = 0x0004;

struct Event {
  std::string source;
  DWORD id = 0;
  WORD type = 0;
  std::string text;  // the first string: every message of this program is "%1"
};

// An event source, registered for the reports of one call.
struct Source {
  std::string name;
};

// 0 on success, else an error number (87 for an empty or unusable name).
long OpenSource(const std::string& name, Source* source);
// Reports one event with its strings; 0 on success.
long Report(const Source& source, WORD type, DWORD id, const std::vector<std::string>& strings);
void CloseSource(Source* source);

// The syslog priority of an event type (LOG_ERR, LOG_WARNING, LOG_INFO).
int PriorityOf(WORD type);
// The message syslog receives: "[0xC0010001] text".
std::string MessageOf(DWORD id, const std::string& text);

// For tests: events go to sink instead of syslog (an empty function restores
// syslog). The sink is called under the event log's lock.
using EventSink = std::function<void(const Event& event)>;
void SetEventSink(EventSink sink);

}  // namespace event_log
