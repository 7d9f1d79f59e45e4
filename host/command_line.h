// The command line of the executable: every word is compared with the
// options without regard to case, in order, a later word overriding an
// earlier one; words that match no option are ignored.
#pragma once

#include <string>
#include <vector>

// What the process does once the options are read.
enum class StartAction {
  kRun,      // start the instance
  kConfig,   // "-config", "-init", "-remote": run the configuration editor, then end
  kInstall,  // "-install": install the system service, then end
  kRemove,   // "-remove": remove the system service, then end
};

struct CommandLine {
  StartAction action = StartAction::kRun;

  std::string instanceName;  // the product name unless "-name" gives one
  std::string remoteMachine;  // "-remote": the registry of another machine
  bool invisibleConfig = false;  // "-init"

  bool hidden = false;     // no main window shown ("-hide", "-desktop", "-startup", "-name"; "-wait" cancels)
  bool minimized = false;  // "-min"
  bool desktop = false;    // "-desktop": "Open Desktop" once the servers are started
  bool startup = false;    // "-startup": end at once when Startup is off
  bool splash = true;      // "-startup" and "-name" turn the splash off
  bool noHost = false;     // "-nohost": the named instances are not started
  bool dup = false;        // "-dup": no single-instance check
  bool autoStart = true;   // "-debug" and "-wait" clear it
  bool trayIcon = true;
  bool traceSwitch = false;
  bool debugSwitch = false;

  bool noWords = true;     // the command line held no word at all
  std::string text;        // every word joined by blanks: the named instances' default parms

  // A "-name" whose instance name cannot be a file name ("/", NUL, "." or
  // ".."), kept here so that start-up can refuse it with a clear message.
  std::string badInstanceName;
};

// Reads the words of the command line (argv without the program name).
CommandLine ParseCommandLine(const std::vector<std::string>& words);

// An instance name becomes a file name (its log) and a socket name, so it
// must be non-empty and hold neither "/" nor NUL, and be neither "." nor "..".
bool IsValidInstanceName(const std::string& name);

// The main window's title: "Loquorium Controls", plus " - " and the instance
// name when it differs from the product name (exact comparison).
std::string WindowTitle(const std::string& productName, const std::string& instanceName);

// The named instances' default parms: our own words without any "-name"
// pair, so that a child never turns back into the default instance.
std::vector<std::string> DefaultChildParms(const std::vector<std::string>& words);
