// What the editor's tests share: one application object per test program
// (offscreen unless a test runs it on a real display), a recorder in place
// of message boxes, a fresh registry per test and a host without servers.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>
#include <string>
#include <vector>

#include "console/config_fields.h"
#include "console/config_page.h"
#include "console/config_view.h"
#include "platform/registry_store.h"
#include "support/registry_fixture.h"

// The process's application object, made on first use. Offscreen unless
// QT_QPA_PLATFORM says otherwise (the screenshot run sets "xcb").
inline QApplication* EditorApp() {
  if (QApplication::instance() == nullptr) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    static int argc = 1;
    static char name[] = "console_tests";
    static char* argv[] = {name, nullptr};
    new QApplication(argc, argv);
  }
  return static_cast<QApplication*>(QApplication::instance());
}

// Records every message of the editor and answers from a script (OK when
// the script is used up).
struct MessageRecorder {
  MessageRecorder() {
    previous = config::SetMessageHandler([this](const std::string& text, config::Icon icon, config::Buttons) {
      texts.push_back(text);
      icons.push_back(icon);
      if (answers.empty()) return config::kAnswerOk;
      const int answer = answers.front();
      answers.erase(answers.begin());
      return answer;
    });
  }
  ~MessageRecorder() { config::SetMessageHandler(std::move(previous)); }
  std::string Last() const { return texts.empty() ? std::string() : texts.back(); }

  std::vector<std::string> texts;
  std::vector<config::Icon> icons;
  std::vector<int> answers;
  config::MessageHandler previous;
};

// A fresh registry and a host with no server running, no service and no
// port 80; messages recorded.
class EditorTest : public ::testing::Test {
 protected:
  EditorTest() {
    config::ResetHost();
    config::Host().ircServerRunning = [this] { return ircRunning; };
    config::Host().serviceRunning = [this] { return serviceRunning; };
    config::Host().installService = [this] { calls.push_back("install"); };
    config::Host().removeService = [this] { calls.push_back("remove"); };
    config::Host().canBindPort80 = [](const std::string&) { return false; };
    config::Host().now = [this] { return now; };
  }
  ~EditorTest() override {
    config::ResetHost();
    config::SetDialogRunner(nullptr);
  }
  static std::string Root(const std::string& sub = "") { return TempRegistry::ConfigPath(sub); }

  TempRegistry registry;
  MessageRecorder messages;
  bool ircRunning = false;
  bool serviceRunning = false;
  std::vector<std::string> calls;
  std::time_t now = 1700000000;
};
