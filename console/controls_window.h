// The "Loquorium Controls" window on a desktop: a view of the main window's
// controller (CControlsDlg) that shows its texts, forwards its buttons, owns
// the tray icon and runs the desktop's event loop in place of the headless
// one. Nothing here decides anything the controller does not.
#pragma once

#include <QDialog>
#include <QTimer>
#include <functional>
#include <memory>

#include "console/tray_icon.h"
#include "host/controls_dlg.h"

class QLabel;
class QPushButton;
class QSocketNotifier;

class ControlsWindow : public QDialog, public ControlsView, public TrayCommandTarget {
  Q_OBJECT
 public:
  // trayBackend null: the desktop's notification area (used only when the
  // controller has the tray option).
  ControlsWindow(CControlsDlg& controller, std::unique_ptr<TrayBackend> trayBackend = nullptr);
  ~ControlsWindow() override;

  // Gives the window to the controller, with its tray icon.
  static void Attach(CControlsDlg& controller, std::unique_ptr<TrayBackend> trayBackend = nullptr);

  // ControlsView
  void ShowTexts() override;
  void ShowWindow(ShowMode mode) override;
  void DestroyWindow() override;
  void RunLoop(InstanceSocket* socket) override;
  void ShowSplashScreen() override;
  void OnAbout() override;
  void OnCredits() override;

  // TrayCommandTarget
  void OnTrayCommand(unsigned command) override;
  void SetForeground() override;

  CTrayIcon* tray() const { return tray_.get(); }
  QPushButton* button(unsigned id) const;
  QLabel* currentUsersLabel() const { return currentUsers_; }
  QLabel* peakUsersLabel() const { return peakUsers_; }
  QLabel* startedLabel() const { return started_; }
  QLabel* footerLabel() const { return footer_; }
  bool windowDestroyed() const { return destroyed_; }

  // How the About box and the credits run; tests replace them so that no
  // modal window waits. The About runner returns the dialog's result.
  std::function<int(QDialog&)> runDialog;

 protected:
  void reject() override;
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void DoTurn();

  CControlsDlg& controller_;
  std::unique_ptr<CTrayIcon> tray_;
  QPushButton* start_;
  QPushButton* close_;
  QPushButton* configure_;
  QPushButton* help_;
  QPushButton* about_;
  QPushButton* credits_;
  QLabel* currentUsers_;
  QLabel* peakUsers_;
  QLabel* started_;
  QLabel* footer_;
  bool destroyed_ = false;

  InstanceSocket* socket_ = nullptr;
  std::unique_ptr<QSocketNotifier> socketNotifier_;
  std::unique_ptr<QSocketNotifier> signalNotifier_;
  QTimer turnTimer_;
  bool inTurn_ = false;
};
