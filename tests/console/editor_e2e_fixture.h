// What the editor's end-to-end tests share: the editor is driven through
// its widgets as a person would, by their object names, and the running
// server is checked by signing on to it over a real loopback socket.
#pragma once

#include <gtest/gtest.h>

#include <QDialog>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPushButton>
#include <QWidget>
#include <functional>
#include <map>
#include <string>

#include "console/config_driver.h"
#include "console/config_view.h"
#include "support/ports.h"

// The named child; a test failure (not a crash) when it is missing.
template <typename T>
T* Child(QWidget& in, const char* name) {
  T* found = in.findChild<T*>(name);
  EXPECT_NE(found, nullptr) << name;
  return found;
}
inline void Type(QWidget& in, const char* name, const std::string& text) {
  if (auto* edit = Child<QLineEdit>(in, name)) edit->setText(QString::fromStdString(text));
}
inline void Ok(QDialog& dialog) { dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click(); }

// What a person does in each dialog, by the dialog's object name.
using DialogAnswers = std::map<QString, std::function<void(QDialog&)>>;

// Runs the editor as the desktop's menu does, each dialog answered from
// answers (shown first where show says so); a dialog without an answer
// fails the test and is cancelled. The editor's own result.
inline bool RunEditorAnswering(const DialogAnswers& answers, bool show) {
  config::SetDialogRunner([&answers, show](QDialog& dialog) -> int {
    if (show) dialog.show();
    const auto answer = answers.find(dialog.objectName());
    if (answer != answers.end()) {
      answer->second(dialog);
    } else {
      ADD_FAILURE() << dialog.objectName().toStdString();
      dialog.reject();
    }
    return dialog.result();
  });
  const bool ran = config::RunConfigurationEditor(false);
  config::SetDialogRunner(nullptr);
  return ran;
}

// Signs on as nick (user name nick too) and waits for the welcome, which
// is left in welcome.
inline bool SignOn(LineClient& client, const std::string& nick, const std::string& realName, std::string* welcome,
                   int timeoutMs) {
  client.SendLine("NICK " + nick);
  client.SendLine("USER " + nick + " 0 * :" + realName);
  return client.WaitFor(" 001 ", welcome, timeoutMs);
}
