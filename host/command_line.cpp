/*
 * Turns the program's start-up words into a CommandLine record, and derives from them an
 * instance's window title and the words handed on to a child. Parsing is one pass from left to
 * right over switches matched in any letter case, so a later switch overrides an earlier one that
 * sets the same field. Unknown words are passed over without an error.
 */
#include "host/command_line.h"

#include "platform/format.h"
#include "runtime/process_info.h"

CommandLine ParseCommandLine(const std::vector<std::string>& words) {
  CommandLine line;
  line.instanceName = kProductName;
  line.noWords = words.empty();
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i) line.text += ' ';
    line.text += words[i];
  }

  // The action words end the loop: switches before them still count, those after them are ignored.
  // With "-wait -desktop" the result is hidden, with "-desktop -wait" it is not.
  for (std::size_t i = 0; i < words.size(); ++i) {
    // Only this copy is lowered; machine and instance names are taken from words and keep their
    // case.
    const std::string word = ToLower(words[i]);
    const bool hasValue = i + 1 < words.size();
    if (word == "-config") {
      line.action = StartAction::kConfig;
      break;
    } else if (word == "-init") {
      line.action = StartAction::kConfig;
      line.invisibleConfig = true;
      break;
    } else if (word == "-remote") {
      // Without a machine name the editor opens this machine's registry
      // rather than leaving the machine undefined.
      line.action = StartAction::kConfig;
      if (hasValue) line.remoteMachine = words[i + 1];
      break;
    } else if (word == "-install") {
      line.action = StartAction::kInstall;
      break;
    } else if (word == "-remove") {
      line.action = StartAction::kRemove;
      break;
    } else if (word == "-min") {
      line.minimized = true;
    } else if (word == "-desktop") {
      line.desktop = true;
      line.hidden = true;
    } else if (word == "-startup") {
      line.startup = true;
      line.hidden = true;
      line.splash = false;
    } else if (word == "-hide") {
      line.hidden = true;
    } else if (word == "-log") {
      line.traceSwitch = true;
    } else if (word == "-nolog") {
      line.traceSwitch = false;
    } else if (word == "-nohost") {
      line.noHost = true;
    } else if (word == "-dup") {
      line.dup = true;
    } else if (word == "-debug") {
      line.traceSwitch = true;
      line.debugSwitch = true;
      line.autoStart = false;
    } else if (word == "-nodebug") {
      line.debugSwitch = false;
      line.traceSwitch = false;
    } else if (word == "-tray") {
      line.trayIcon = true;
    } else if (word == "-notray") {
      line.trayIcon = false;
    } else if (word == "-wait") {
      line.autoStart = false;
      line.hidden = false;
    } else if (word == "-name") {
      // As the last word there is no name to take: the option counts as
      // absent, so the instance keeps a defined name.
      if (!hasValue) continue;
      // The next word is consumed even when it looks like a switch or is refused, so it is never
      // parsed as one.
      const std::string& name = words[++i];
      if (!IsValidInstanceName(name)) {
        line.badInstanceName = name;
        continue;
      }
      // A later good name clears an earlier refusal; a refused one leaves the last good name in
      // place.
      line.badInstanceName.clear();
      line.instanceName = name;
      line.hidden = true;
      line.trayIcon = false;
      line.splash = false;
    }
  }
  return line;
}

bool IsValidInstanceName(const std::string& name) {
  // These checks keep the name a single path component.
  if (name.empty() || name == "." || name == "..") return false;
  for (char c : name)
    if (c == '/' || c == '\0') return false;
  return true;
}

std::string WindowTitle(const std::string& productName, const std::string& instanceName) {
  std::string title = productName + " Controls";
  if (instanceName != productName) title += " - " + instanceName;
  return title;
}

std::vector<std::string> DefaultChildParms(const std::vector<std::string>& words) {
  std::vector<std::string> parms;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (EqualsNoCase(words[i], "-name")) {
      // Skips the name too, so "-min -name east -tray" gives "-min -tray"; a trailing "-name" just
      // ends the loop.
      ++i;
      continue;
    }
    parms.push_back(words[i]);
  }
  return parms;
}
