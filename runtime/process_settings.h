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

// What a box offers, as the Windows flags: the buttons in the low four bits,
// the icon in the next four.
enum MessageBoxType : unsigned {
  kMbOk = 0x0,
  kMbOkCancel = 0x1,
  kMbAbortRetryIgnore = 0x2,
  kMbYesNo = 0x4,
  kMbButtonMask = 0xF,
  kMbIconStop = 0x10,
  kMbIconQuestion = 0x20,
  kMbIconExclamation = 0x30,
  kMbIconInformation = 0x40,
  kMbIconMask = 0xF0,
};

// Shows a message to the operator: a line on standard error unless a sink is
// installed (the desktop console installs one). With no display the default
// answer is returned. The buttons follow from the default answer (Yes: Yes
// and No; Retry: Abort, Retry and Ignore; else OK).
int ShowMessageBox(const std::string& text, const std::string& caption = "Loquorium",
                   int defaultAnswer = kIdOk);
// The same with the buttons and icon given (MessageBoxType flags).
int ShowMessageBoxOfType(const std::string& text, const std::string& caption, unsigned type, int defaultAnswer);
using MessageBoxSink = std::function<int(const std::string& text, const std::string& caption, int defaultAnswer)>;
using TypedMessageBoxSink =
    std::function<int(const std::string& text, const std::string& caption, unsigned type, int defaultAnswer)>;
void SetMessageBoxSink(MessageBoxSink sink);
void SetMessageBoxSink(TypedMessageBoxSink sink);
