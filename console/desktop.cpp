#include <dlfcn.h>

#include <QApplication>
#include <QDesktopServices>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QMessageBox>
#include <QThread>
#include <QUrl>
#include <cstdlib>
#include <memory>
#include <string>

#include "console/console.h"
#include "console/controls_window.h"
#include "host/log_file.h"
#include "host/server_app.h"
#include "runtime/process_settings.h"

namespace console {
namespace {

std::unique_ptr<QApplication>& App() {
  static std::unique_ptr<QApplication> app;
  return app;
}

std::string Environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// Whether the X display answers. Qt ends the process when it cannot reach
// the display it was told of, so a stale $DISPLAY must be found out first.
// libxcb is what Qt's own X plugin speaks through; without it there is no X
// plugin either.
bool XDisplayAnswers(const std::string& display) {
  void* xcb = dlopen("libxcb.so.1", RTLD_NOW | RTLD_LOCAL);
  if (!xcb) return false;
  using Connect = void* (*)(const char*, int*);
  using HasError = int (*)(void*);
  using Disconnect = void (*)(void*);
  auto connect = reinterpret_cast<Connect>(dlsym(xcb, "xcb_connect"));
  auto hasError = reinterpret_cast<HasError>(dlsym(xcb, "xcb_connection_has_error"));
  auto disconnect = reinterpret_cast<Disconnect>(dlsym(xcb, "xcb_disconnect"));
  bool answers = false;
  if (connect && hasError && disconnect) {
    void* connection = connect(display.c_str(), nullptr);
    if (connection) {
      answers = hasError(connection) == 0;
      disconnect(connection);
    }
  }
  dlclose(xcb);
  return answers;
}

bool WaylandUsable(const std::string& display) {
  const std::string runtime = Environment("XDG_RUNTIME_DIR");
  const std::string socket = display[0] == '/' ? display : runtime + "/" + display;
  const QString plugins = QLibraryInfo::path(QLibraryInfo::PluginsPath) + QStringLiteral("/platforms/");
  return QFileInfo::exists(QString::fromStdString(socket)) &&
         QFileInfo::exists(plugins + QStringLiteral("libqwayland-generic.so"));
}

// The platform Qt is to use, "" when there is none.
std::string DesktopPlatform() {
  const std::string x = Environment("DISPLAY");
  if (!x.empty() && XDisplayAnswers(x)) return "xcb";
  const std::string wayland = Environment("WAYLAND_DISPLAY");
  if (!wayland.empty() && WaylandUsable(wayland)) return "wayland";
  return "";
}

QMessageBox::Icon IconFor(unsigned type) {
  switch (type & kMbIconMask) {
    case kMbIconStop:
      return QMessageBox::Critical;
    case kMbIconQuestion:
      return QMessageBox::Question;
    case kMbIconInformation:
      return QMessageBox::Information;
    case kMbIconExclamation:
      return QMessageBox::Warning;
    default:
      return QMessageBox::NoIcon;
  }
}

// The box's buttons with the answers they give.
struct Choice {
  QMessageBox::StandardButton button;
  int answer;
};
std::vector<Choice> ChoicesFor(unsigned type) {
  switch (type & kMbButtonMask) {
    case kMbOkCancel:
      return {{QMessageBox::Ok, kIdOk}, {QMessageBox::Cancel, kIdCancel}};
    case kMbAbortRetryIgnore:
      return {{QMessageBox::Abort, 3}, {QMessageBox::Retry, kIdRetry}, {QMessageBox::Ignore, 5}};
    case kMbYesNo:
      return {{QMessageBox::Yes, kIdYes}, {QMessageBox::No, kIdNo}};
    default:
      return {{QMessageBox::Ok, kIdOk}};
  }
}

int ShowQtMessageBox(const std::string& text, const std::string& caption, unsigned type, int defaultAnswer) {
  WriteOperatorLine(caption + ": " + text);
  // A box belongs to the desktop's thread; a server thread that asks gets
  // the answer a process without a display gets.
  if (!App() || QThread::currentThread() != App()->thread()) return defaultAnswer;
  QMessageBox box(IconFor(type), QString::fromStdString(caption), QString::fromStdString(text));
  const std::vector<Choice> choices = ChoicesFor(type);
  for (const Choice& choice : choices) {
    box.addButton(choice.button);
    if (choice.answer == defaultAnswer) box.setDefaultButton(choice.button);
  }
  const int pressed = box.exec();
  for (const Choice& choice : choices)
    if (pressed == choice.button) return choice.answer;
  // Closed without a button (Escape on a box without Cancel): the default.
  return defaultAnswer;
}

}  // namespace

bool DisplayAvailable() { return App() != nullptr || !DesktopPlatform().empty(); }

bool EnsureApplication() {
  if (App()) return true;
  if (QApplication::instance()) return true;  // a test's own
  const std::string platform = DesktopPlatform();
  if (platform.empty()) return false;
  if (Environment("QT_QPA_PLATFORM").empty()) setenv("QT_QPA_PLATFORM", platform.c_str(), 1);
  // Qt reads options of its own from the words it is given ("-name" among
  // them); ours are not for it.
  static int argc = 1;
  static char name[] = "loquorium";
  static char* argv[] = {name, nullptr};
  App() = std::make_unique<QApplication>(argc, argv);
  QApplication::setApplicationName(QStringLiteral("loquorium"));
  SetMessageBoxSink(TypedMessageBoxSink(ShowQtMessageBox));
  return true;
}

void InstallDesktop() {
  theApp.SetDesktopAttach([](CControlsDlg& window) {
    if (!EnsureApplication()) return;
    window.urlOpener = [](const std::string& url) {
      return QDesktopServices::openUrl(QUrl(QString::fromStdString(url)));
    };
    ControlsWindow::Attach(window);
  });
}

void EndDesktop() {
  if (!App()) return;
  SetMessageBoxSink(MessageBoxSink());
  App().reset();
}

}  // namespace console

#if defined(__SANITIZE_ADDRESS__)
// The font and message-bus libraries that the desktop loads keep a few
// blocks of their caches to the end of the process on purpose; the leak
// checker of a sanitizer build is told so. Only a desktop process loads them.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\nleak:libdbus-1.so\n"; }
#endif
