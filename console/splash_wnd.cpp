/*
 * Shows a single splash window and removes it when its timer fires or when HideSplashScreen is
 * called. The file-level pointer shown tracks that window: ShowSplashScreen sets it and the
 * destructor clears it.
 */
#include "console/splash_wnd.h"

#include <QGuiApplication>
#include <QPainter>
#include <QScreen>

#include "console/resources.h"
#include "runtime/clock.h"

namespace {
constexpr int kSplashMs = 3000;
CSplashWnd* shown = nullptr;
}  // namespace

CSplashWnd* CSplashWnd::Current() { return shown; }

void CSplashWnd::ShowSplashScreen(QWidget* parent) {
  if (shown) return;
  const QPixmap bitmap = console::LoadBitmap(176);
  if (bitmap.isNull()) return;
  shown = new CSplashWnd(parent, bitmap);
  shown->show();
  // Paints at once, so the picture appears even if the caller stays busy before returning to the
  // event loop.
  shown->repaint();
}

void CSplashWnd::HideSplashScreen() {
  if (!shown) return;
  // The parent must be read before the delete, as the window is gone afterwards.
  QWidget* owner = shown->parentWidget();
  delete shown;  // the destructor forgets it
  if (owner) owner->repaint();
}

CSplashWnd::CSplashWnd(QWidget* parent, const QPixmap& bitmap) : QWidget(parent), bitmap_(bitmap) {
  setWindowFlags(Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
  setAttribute(Qt::WA_ShowWithoutActivating);
  setCursor(Qt::ArrowCursor);
  setFixedSize(bitmap_.deviceIndependentSize().toSize());
  if (QScreen* screen = QGuiApplication::primaryScreen())
    move(screen->geometry().center() - rect().center());
  timer_.setSingleShot(true);
  connect(&timer_, &QTimer::timeout, [] { HideSplashScreen(); });
  timer_.start(int(Clock::RealMs(kSplashMs)));
}

CSplashWnd::~CSplashWnd() {
  // This also covers a parent deleting its child window, so the pointer never outlives it.
  if (shown == this) shown = nullptr;
}

void CSplashWnd::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.drawPixmap(0, 0, bitmap_);
}
