// The splash picture a hidden start shows for three seconds: borderless,
// centred, at most one at a time.
#pragma once

#include <QPixmap>
#include <QTimer>
#include <QWidget>

class CSplashWnd : public QWidget {
  Q_OBJECT
 public:
  // Shows one unless one is shown already; without the picture nothing is
  // shown.
  static void ShowSplashScreen(QWidget* parent);
  static void HideSplashScreen();
  // The splash window being shown; null when none.
  static CSplashWnd* Current();
  ~CSplashWnd() override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  CSplashWnd(QWidget* parent, const QPixmap& bitmap);
  QPixmap bitmap_;
  QTimer timer_;
};
