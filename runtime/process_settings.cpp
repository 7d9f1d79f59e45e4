#include "runtime/process_settings.h"

#include <cstdio>
#include <mutex>

namespace {
std::mutex sinkLock;
MessageBoxSink& Sink() {
  static MessageBoxSink sink;
  return sink;
}
}  // namespace

ProcessSettings& Settings() {
  static ProcessSettings settings;
  return settings;
}

void SetMessageBoxSink(MessageBoxSink sink) {
  std::lock_guard<std::mutex> hold(sinkLock);
  Sink() = std::move(sink);
}

int ShowMessageBox(const std::string& text, const std::string& caption, int defaultAnswer) {
  MessageBoxSink sink;
  {
    std::lock_guard<std::mutex> hold(sinkLock);
    sink = Sink();
  }
  if (sink) return sink(text, caption, defaultAnswer);
  std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
  std::fflush(stderr);
  return defaultAnswer;
}
