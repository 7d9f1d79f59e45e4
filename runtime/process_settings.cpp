/*
 * Keeps the process-wide settings and routes message boxes to one replaceable sink, falling back
 * to stderr and the default answer when none is set.
 */
#include "runtime/process_settings.h"

#include <cstdio>
#include <mutex>

namespace {
std::mutex sinkLock;
// Callers hold sinkLock while they use the returned reference.
TypedMessageBoxSink& Sink() {
  static TypedMessageBoxSink sink;
  return sink;
}

// Picks buttons that include the default answer: kIdNo gives a yes/no question.
unsigned TypeForDefault(int defaultAnswer) {
  switch (defaultAnswer) {
    case kIdYes:
    case kIdNo:
      return kMbYesNo | kMbIconQuestion;
    case kIdRetry:
      return kMbAbortRetryIgnore | kMbIconStop;
    default:
      return kMbOk | kMbIconExclamation;
  }
}
}  // namespace

ProcessSettings& Settings() {
  static ProcessSettings settings;
  return settings;
}

void SetMessageBoxSink(TypedMessageBoxSink sink) {
  std::lock_guard<std::mutex> hold(sinkLock);
  Sink() = std::move(sink);
}

void SetMessageBoxSink(MessageBoxSink sink) {
  // An empty sink must stay empty: wrapped in the lambda it would test as set, and the stderr
  // fallback would never run.
  if (!sink) {
    SetMessageBoxSink(TypedMessageBoxSink());
    return;
  }
  SetMessageBoxSink(TypedMessageBoxSink(
      [sink = std::move(sink)](const std::string& text, const std::string& caption, unsigned, int defaultAnswer) {
        return sink(text, caption, defaultAnswer);
      }));
}

int ShowMessageBox(const std::string& text, const std::string& caption, int defaultAnswer) {
  return ShowMessageBoxOfType(text, caption, TypeForDefault(defaultAnswer), defaultAnswer);
}

int ShowMessageBoxOfType(const std::string& text, const std::string& caption, unsigned type, int defaultAnswer) {
  // Copied under the lock but called outside it, so a sink may itself show a box or replace the
  // sink without deadlocking.
  TypedMessageBoxSink sink;
  {
    std::lock_guard<std::mutex> hold(sinkLock);
    sink = Sink();
  }
  if (sink) return sink(text, caption, type, defaultAnswer);
  std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
  std::fflush(stderr);
  return defaultAnswer;
}
