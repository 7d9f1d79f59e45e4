/*
 * Turns reports into syslog lines, or hands them to the sink if one is installed. A source is no
 * more than a name: OpenSource stores it, CloseSource clears it, and Report answers 6 without one.
 * One mutex guards the sink and the openlog name.
 */
#include "platform/event_log.h"

#include <syslog.h>

#include <mutex>

namespace event_log {
namespace {

struct State {
  std::mutex mutex;
  EventSink sink;
  std::string ident;  // openlog keeps the pointer, not the text
};

State& GetState() {
  static State* state = new State;  // outlives the threads that log during exit
  return *state;
}

}  // namespace

long OpenSource(const std::string& name, Source* source) {
  if (!source || name.empty() || name.find('\0') != std::string::npos) return 87;
  source->name = name;
  return 0;
}

int PriorityOf(WORD type) {
  switch (type) {
    case kErrorType: return LOG_ERR;
    case kWarningType: return LOG_WARNING;
    default: return LOG_INFO;
  }
}

std::string MessageOf(DWORD id, const std::string& text) { return Format("[0x%08X] %s", id, text.c_str()); }

long Report(const Source& source, WORD type, DWORD id, const std::vector<std::string>& strings) {
  if (source.name.empty()) return 6;
  Event event;
  event.source = source.name;
  event.id = id;
  event.type = type;
  if (!strings.empty()) event.text = strings.front();
  State& state = GetState();
  std::lock_guard<std::mutex> lock(state.mutex);
  if (state.sink) {
    // The mutex is held and not recursive, so a sink must not call Report or SetEventSink.
    state.sink(event);
    return 0;
  }
  // openlog is process-wide: the source's name is set for each report.
  state.ident = event.source;
  openlog(state.ident.c_str(), LOG_PID, LOG_DAEMON);
  // The text is passed as an argument to "%s", so a percent sign in it is not read as a format.
  syslog(PriorityOf(type), "%s", MessageOf(id, event.text).c_str());
  closelog();
  return 0;
}

void CloseSource(Source* source) {
  if (source) source->name.clear();
}

void SetEventSink(EventSink sink) {
  State& state = GetState();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.sink = std::move(sink);
}

}  // namespace event_log
