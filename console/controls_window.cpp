/*
 * Puts the controller on the screen and drives it from Qt's event loop. Buttons and tray commands
 * go to the controller's OnCommand, and ShowTexts copies its texts and states back into the
 * widgets. RunLoop ties the instance socket, the signal descriptor and a timer to DoTurn, which
 * gives the controller one turn and sets the timer for the next. Escape and the close box are
 * passed on as requests; DestroyWindow is what hides the window and ends the loop.
 */
#include "console/controls_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSocketNotifier>
#include <QVBoxLayout>

#include "console/about_dlg.h"
#include "console/credits_dlg.h"
#include "console/resources.h"
#include "console/splash_wnd.h"
#include "platform/instance_socket.h"

namespace {
QString Text(const std::string& text) { return QString::fromStdString(text); }
}  // namespace

ControlsWindow::ControlsWindow(CControlsDlg& controller, std::unique_ptr<TrayBackend> trayBackend)
    : QDialog(nullptr), controller_(controller) {
  // A main window, so that it can be minimised like one.
  setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                 Qt::WindowCloseButtonHint);
  setWindowTitle(Text(controller.title));
  setWindowIcon(console::LoadIcon(128));
  // The window stays when the About box or a message box closes; only the
  // controller ends the application.
  QApplication::setQuitOnLastWindowClosed(false);

  auto* layout = new QHBoxLayout(this);
  auto* left = new QVBoxLayout;
  auto* picture = new QLabel(this);
  picture->setPixmap(console::LoadBitmap(141));
  left->addWidget(picture);

  auto* texts = new QGridLayout;
  // The label is passed as a reference to the member pointer, so each call fills in the member
  // that ShowTexts later updates.
  auto addRow = [&](int row, const char* label, QLabel*& value) {
    texts->addWidget(new QLabel(QString::fromLatin1(label), this), row, 0);
    value = new QLabel(this);
    value->setTextInteractionFlags(Qt::TextSelectableByMouse);
    texts->addWidget(value, row, 1);
  };
  addRow(0, "Current Users:", currentUsers_);
  addRow(1, "Peak Users:", peakUsers_);
  addRow(2, "Started:", started_);
  texts->setColumnStretch(1, 1);
  // Reserves the width of a full sample text, so the window does not change size as the elapsed
  // time grows.
  started_->setMinimumWidth(started_->fontMetrics().horizontalAdvance(QStringLiteral("00:00      Elapsed Time: 00:00:00:00")));
  left->addLayout(texts);
  footer_ = new QLabel(QString::fromLatin1(kFooterText), this);
  footer_->setAlignment(Qt::AlignCenter);
  left->addWidget(footer_);
  left->addStretch(1);
  layout->addLayout(left, 1);

  auto* buttons = new QVBoxLayout;
  auto addButton = [&](const char* text, unsigned id) {
    auto* button = new QPushButton(QString::fromLatin1(text), this);
    // In a dialog, an auto-default button takes over the Enter key when it gets the focus.
    // Switched off, Enter stays with Start unless another button has the focus and handles the key
    // itself.
    button->setAutoDefault(false);
    connect(button, &QPushButton::clicked, this, [this, id] { controller_.OnCommand(id, 0); });
    buttons->addWidget(button);
    return button;
  };
  start_ = addButton("&Start", kIdStartStop);
  start_->setDefault(true);
  close_ = addButton("&Close", kIdCloseButton);
  configure_ = addButton("Con&figure...", kIdConfigure);
  help_ = addButton("Help", kIdHelp);
  about_ = addButton("&About...", kIdAboutButton);
  credits_ = addButton("Cr&edits", kIdCredits);
  // Made hidden; within this window the credits are reached by dismissing the About box.
  credits_->setVisible(false);
  buttons->addStretch(1);
  layout->addLayout(buttons);

  // Without a tray the backend is dropped and tray_ stays null, which DestroyWindow checks for and
  // Attach passes on.
  if (controller.trayEnabled) {
    tray_ = std::make_unique<CTrayIcon>(kIdTrayIcon, std::move(trayBackend));
    tray_->SetNotificationWnd(this, kWmTrayNotify);
  }

  runDialog = [](QDialog& dialog) { return dialog.exec(); };
  connect(&turnTimer_, &QTimer::timeout, this, &ControlsWindow::DoTurn);
  // Each turn sets the delay to the next one, so a repeating timer would run turns the controller
  // did not ask for.
  turnTimer_.setSingleShot(true);
}

ControlsWindow::~ControlsWindow() {
  // The icon goes while the window it reports to still exists.
  tray_.reset();
}

void ControlsWindow::Attach(CControlsDlg& controller, std::unique_ptr<TrayBackend> trayBackend) {
  auto window = std::make_unique<ControlsWindow>(controller, std::move(trayBackend));
  // Fetched before the window is moved away, since window is null afterwards. The window keeps
  // ownership of the icon, so the pointer is good only while the window lives.
  CTrayIcon* tray = window->tray();
  controller.AttachView(std::move(window), tray);
}

QPushButton* ControlsWindow::button(unsigned id) const {
  switch (id) {
    case kIdStartStop:
      return start_;
    case kIdCloseButton:
      return close_;
    case kIdConfigure:
      return configure_;
    case kIdHelp:
      return help_;
    case kIdAboutButton:
      return about_;
    case kIdCredits:
      return credits_;
    // Id 0 ends up here, which is how ShowTexts finds that no focus was requested.
    default:
      return nullptr;
  }
}

void ControlsWindow::ShowTexts() {
  start_->setText(Text(controller_.startButtonText));
  start_->setEnabled(controller_.startButtonEnabled);
  close_->setText(Text(controller_.closeButtonText));
  currentUsers_->setText(Text(controller_.currentUsersText));
  peakUsers_->setText(Text(controller_.peakUsersText));
  started_->setText(Text(controller_.startedText));
  footer_->setVisible(controller_.footerVisible);
  if (QPushButton* focus = button(controller_.focusRequest)) focus->setFocus();
  // A request counts once; left in place, it would pull the focus back at each later update.
  controller_.focusRequest = 0;
}

void ControlsWindow::ShowWindow(ShowMode mode) {
  switch (mode) {
    case kHide:
      hide();
      break;
    case kShowNormal:
      showNormal();
      raise();
      activateWindow();
      break;
    case kShowMinNoActive:
      // Set for this one show only, so that later shows activate the window as usual.
      setAttribute(Qt::WA_ShowWithoutActivating, true);
      showMinimized();
      setAttribute(Qt::WA_ShowWithoutActivating, false);
      break;
    case kShowMinimized:
      showMinimized();
      break;
  }
}

void ControlsWindow::DestroyWindow() {
  // Set first, so that a close event arriving during the teardown no longer asks the controller to
  // quit. The object itself is not deleted here.
  destroyed_ = true;
  turnTimer_.stop();
  CSplashWnd::HideSplashScreen();
  hide();
  if (tray_) tray_->SetIcon(0u);
  QCoreApplication::quit();
}

void ControlsWindow::RunLoop(InstanceSocket* socket) {
  socket_ = socket;
  // A missing socket, or one without a descriptor, just leaves out that source of wake-ups; the
  // timer still brings the turns.
  if (socket && socket->fd() >= 0) {
    socketNotifier_ = std::make_unique<QSocketNotifier>(socket->fd(), QSocketNotifier::Read);
    connect(socketNotifier_.get(), &QSocketNotifier::activated, this, &ControlsWindow::DoTurn);
  }
  const int signalFd = controller_.mainWait().SignalFd();
  if (signalFd >= 0) {
    signalNotifier_ = std::make_unique<QSocketNotifier>(signalFd, QSocketNotifier::Read);
    connect(signalNotifier_.get(), &QSocketNotifier::activated, this, &ControlsWindow::DoTurn);
  }
  // The first turn also starts the timer, which nothing else does before the loop runs.
  DoTurn();
  // If that first turn already ended the controller, its quit() found no running loop to stop, and
  // exec() would then wait with nothing to end it.
  if (!controller_.destroyed()) QApplication::exec();
  // The notifiers watch descriptors they do not own, so they go before the caller can close them.
  socketNotifier_.reset();
  signalNotifier_.reset();
}

void ControlsWindow::DoTurn() {
  if (controller_.destroyed()) return;
  // A message box or dialog opened from within a turn runs a loop of its
  // own; its events must not start a second turn inside the first.
  if (inTurn_) {
    // The wake-up is tried again 50 ms later instead of being dropped, until the outer turn has
    // finished.
    turnTimer_.start(50);
    return;
  }
  inTurn_ = true;
  // A timeout of 0 only polls, because Qt's loop has done the waiting; blocking here would freeze
  // the window. Without a watched socket, -1 is passed.
  const platform::MainWait::Wakeup woken =
      controller_.mainWait().Wait(socket_ && socketNotifier_ ? socket_->fd() : -1, 0);
  const int waitMs = controller_.Turn(socket_, woken);
  inTurn_ = false;
  // Checked again because the turn may have ended the controller, and restarting the timer would
  // undo the stop in DestroyWindow.
  if (!controller_.destroyed()) turnTimer_.start(waitMs);
}

void ControlsWindow::ShowSplashScreen() { CSplashWnd::ShowSplashScreen(this); }

void ControlsWindow::OnAbout() {
  CAboutDlg about(this);
  about.icon = console::LoadIcon(128);
  // Leaving through the icon button (its id is IDCANCEL), Escape or the close
  // box leads on to the credits.
  if (runDialog(about) == QDialog::Rejected) OnCredits();
}

void ControlsWindow::OnCredits() {
  CCreditsDlg credits(this);
  runDialog(credits);
}

void ControlsWindow::OnTrayCommand(unsigned command) { controller_.OnCommand(command, 0); }

void ControlsWindow::SetForeground() {
  // A hidden window stays hidden; this brings forward only one that is already shown.
  if (isVisible()) {
    raise();
    activateWindow();
  }
}

// Escape arrives here. The base version would hide the dialog on its own, without the controller
// deciding.
void ControlsWindow::reject() { controller_.OnCancel(); }

void ControlsWindow::closeEvent(QCloseEvent* event) {
  // Only the controller closes the window; the close box is a quit request.
  event->ignore();
  if (!destroyed_) controller_.OnCancel();
}

void ControlsWindow::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Runs at each show event, including the one Qt sends when a minimised window is restored, so
  // the controller can be told more than once.
  controller_.OnShowWindow();
}
