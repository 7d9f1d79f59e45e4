// Process-wide settings that the libraries read and the host fills in at
// start-up, so that the libraries never depend on the host.
#pragma once

#include <atomic>
#include <functional>
#include <string>

struct ProcessSettings {
  // Filled before the first thread starts and not changed afterwards.
  std::string instanceName;   // "" for the default instance
  std::string remoteMachine;  // "" for this machine's registry
  bool isWindowsNT = true;    // this port always counts as NT
  bool runningAsService = false;

  // Switches that may change while threads run.
  std::atomic<bool> traceLog{false};  // "-log": trace lines of sent and received text
  std::atomic<bool> debug{false};     // "-debug": debug lines
  std::atomic<bool> stopRequested{false};
};

ProcessSettings& Settings();

// Message-box answers, as the Windows constants.
enum MessageBoxAnswer { kIdOk = 1, kIdCancel = 2, kIdYes = 6, kIdNo = 7, kIdRetry = 4 };

// Shows a message to the operator: a line on standard error unless a sink is
// installed (the desktop console installs one). With no display the default
// answer is returned.
int ShowMessageBox(const std::string& text, const std::string& caption = "Loquorium",
                   int defaultAnswer = kIdOk);
using MessageBoxSink = std::function<int(const std::string& text, const std::string& caption, int defaultAnswer)>;
void SetMessageBoxSink(MessageBoxSink sink);
