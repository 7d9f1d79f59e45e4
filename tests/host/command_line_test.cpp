/*
 * Feeds word lists to ParseCommandLine and compares the fields it returns, then tests the helpers
 * that judge an instance name, build the window title and choose the words handed to a child.
 * Words take effect from left to right, a later one overriding an earlier one, until an action
 * word ends the reading. The first row of the option table holds the defaults, and the later rows
 * state just the fields they are about.
 */
#include "host/command_line.h"

#include <gtest/gtest.h>

#include "platform/spawn.h"

namespace {

struct OptionCase {
  const char* words;
  // Expected fields; -1 = not checked.
  int hidden, autoStart, trayIcon, traceSwitch, debugSwitch, splash, dup, noHost, desktop, startup, minimized;
  // Null means not checked, as -1 does for the numbers.
  const char* instance;
};

// Lets a table row hold its words as one string. A test that needs a blank inside a word passes
// the vector itself, as with "My Server".
std::vector<std::string> Words(const char* text) { return SplitWords(text); }

// Some words set several fields, and a later word undoes only its own part. "-debug" turns on both
// switches and clears hidden and autoStart; "-nodebug" then clears the switches but leaves the
// other two at 0. "-name Alpha" hides the window and drops tray icon and splash, and a following
// "-tray" brings back the icon. A "-name" with no word after it changes nothing.
TEST(CommandLineTest, OptionsTable) {
  const OptionCase cases[] = {
      // words                 hid aut try trc dbg spl dup nho dsk stu min instance
      {"",                      0,  1,  1,  0,  0,  1,  0,  0,  0,  0,  0, "Loquorium"},
      {"-hide",                 1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, nullptr},
      {"-hide -wait",           0,  0, -1, -1, -1, -1, -1, -1, -1, -1, -1, nullptr},
      {"-wait -hide",           1,  0, -1, -1, -1, -1, -1, -1, -1, -1, -1, nullptr},
      {"-HIDE",                 1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, nullptr},
      {"-Debug",                0,  0, -1,  1,  1, -1, -1, -1, -1, -1, -1, nullptr},
      {"-debug -nodebug",       0,  0, -1,  0,  0, -1, -1, -1, -1, -1, -1, nullptr},
      {"-log",                 -1,  1, -1,  1,  0, -1, -1, -1, -1, -1, -1, nullptr},
      {"-log -nolog",          -1, -1, -1,  0, -1, -1, -1, -1, -1, -1, -1, nullptr},
      {"-notray",              -1, -1,  0, -1, -1, -1, -1, -1, -1, -1, -1, nullptr},
      {"-notray -tray",        -1, -1,  1, -1, -1, -1, -1, -1, -1, -1, -1, nullptr},
      {"-startup",              1, -1, -1, -1, -1,  0, -1, -1, -1,  1, -1, nullptr},
      {"-desktop",              1, -1, -1, -1, -1,  1, -1, -1,  1, -1, -1, nullptr},
      {"-min",                  0, -1, -1, -1, -1, -1, -1, -1, -1, -1,  1, nullptr},
      {"-dup -nohost",         -1, -1, -1, -1, -1, -1,  1,  1, -1, -1, -1, nullptr},
      {"-name Alpha",           1,  1,  0, -1, -1,  0, -1, -1, -1, -1, -1, "Alpha"},
      {"-NAME Alpha -name Beta",1, -1,  0, -1, -1,  0, -1, -1, -1, -1, -1, "Beta"},
      {"-name Alpha -tray",     1, -1,  1, -1, -1, -1, -1, -1, -1, -1, -1, "Alpha"},
      {"-name",                 0, -1,  1, -1, -1,  1, -1, -1, -1, -1, -1, "Loquorium"},
      {"-hide -name",           1, -1,  1, -1, -1,  1, -1, -1, -1, -1, -1, "Loquorium"},
      {"unknown words -x",      0,  1,  1,  0,  0,  1,  0,  0,  0,  0,  0, "Loquorium"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.words);
    CommandLine line = ParseCommandLine(Words(c.words));
    // No option in the table may change the action, and unknown words are passed over without an
    // error.
    EXPECT_EQ(line.action, StartAction::kRun);
    // All the fields share one EXPECT_EQ, so the name is needed to tell which of them failed.
    auto check = [](int want, bool got, const char* name) {
      if (want >= 0) {
        EXPECT_EQ(bool(want), got) << name;
      }
    };
    check(c.hidden, line.hidden, "hidden");
    check(c.autoStart, line.autoStart, "autoStart");
    check(c.trayIcon, line.trayIcon, "trayIcon");
    check(c.traceSwitch, line.traceSwitch, "traceSwitch");
    check(c.debugSwitch, line.debugSwitch, "debugSwitch");
    check(c.splash, line.splash, "splash");
    check(c.dup, line.dup, "dup");
    check(c.noHost, line.noHost, "noHost");
    check(c.desktop, line.desktop, "desktop");
    check(c.startup, line.startup, "startup");
    check(c.minimized, line.minimized, "minimized");
    // Comparing a std::string with a null pointer is undefined, so rows without a name must skip
    // this.
    if (c.instance) {
      EXPECT_EQ(line.instanceName, c.instance);
    }
  }
}

// The first action wins, so "-INSTALL -remove" installs. A "-hide" makes the configuration
// invisible only when it comes before the action: "-hide -Init" does, "-config -hide" doesn't.
// "-remote" selects kConfig by itself, and without a machine name after it remoteMachine stays
// empty.
TEST(CommandLineTest, ActionsEndOptionProcessing) {
  struct {
    const char* words;
    StartAction action;
    bool invisible;
    const char* remote;
  } cases[] = {
      {"-config -hide", StartAction::kConfig, false, ""},
      {"-hide -Init -name Alpha", StartAction::kConfig, true, ""},
      {"-remote Server7 -init", StartAction::kConfig, false, "Server7"},
      {"-remote", StartAction::kConfig, false, ""},
      {"-INSTALL -remove", StartAction::kInstall, false, ""},
      {"-remove", StartAction::kRemove, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.words);
    CommandLine line = ParseCommandLine(Words(c.words));
    EXPECT_EQ(line.action, c.action);
    EXPECT_EQ(line.invisibleConfig, c.invisible);
    EXPECT_EQ(line.remoteMachine, c.remote);
  }
  // Words after the action are not read.
  EXPECT_EQ(ParseCommandLine(Words("-hide -Init -name Alpha")).instanceName, "Loquorium");
}

// The text is the words joined by single blanks, in their given order.
TEST(CommandLineTest, CommandLineTextAndNoWords) {
  EXPECT_TRUE(ParseCommandLine({}).noWords);
  CommandLine line = ParseCommandLine({"-dup", "-hide"});
  EXPECT_FALSE(line.noWords);
  EXPECT_EQ(line.text, "-dup -hide");
}

// A refused name doesn't stop the parsing: the default name stays in place, and the refused one is
// kept in badInstanceName.
TEST(CommandLineTest, InstanceNamesThatCannotBeFileNamesAreRefused) {
  for (const char* bad : {"..", ".", "a/b", "/etc"}) {
    SCOPED_TRACE(bad);
    CommandLine line = ParseCommandLine({"-name", bad});
    EXPECT_EQ(line.instanceName, "Loquorium");
    EXPECT_EQ(line.badInstanceName, bad);
  }
  // One argv word is one name, blanks included.
  EXPECT_EQ(ParseCommandLine({"-name", "My Server"}).instanceName, "My Server");
  EXPECT_FALSE(IsValidInstanceName(""));
  // Tested directly because an argv word ends at its first NUL and could never carry one. The
  // length 3 keeps the byte in the string.
  EXPECT_FALSE(IsValidInstanceName(std::string("a\0b", 3)));
}

// The first argument is the default name, and an instance that bears it gets no suffix.
// LoquoriumInstance::SocketPath builds the instance socket's path from this title, so a change in
// its form also changes where a running instance is looked for.
TEST(CommandLineTest, WindowTitle) {
  EXPECT_EQ(WindowTitle("Loquorium", "Loquorium"), "Loquorium Controls");
  EXPECT_EQ(WindowTitle("Loquorium", "Alpha"), "Loquorium Controls - Alpha");
  // Exact comparison: another case is another instance name.
  EXPECT_EQ(WindowTitle("Loquorium", "loquorium"), "Loquorium Controls - loquorium");
}

// The option and the word after it go together, whatever the option's case; leaving "Loquorium"
// behind would pass it on as a stray word. The other words keep their order.
TEST(CommandLineTest, ChildParmsDropNameSoAChildStaysNamed) {
  EXPECT_EQ(DefaultChildParms({"-dup", "-NAME", "Loquorium", "-hide"}),
            (std::vector<std::string>{"-dup", "-hide"}));
  // A "-name" at the very end has no word to take with it and is dropped alone.
  EXPECT_EQ(DefaultChildParms({"-log", "-name"}), (std::vector<std::string>{"-log"}));
}

}  // namespace
