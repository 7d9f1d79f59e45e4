/*
 * Builds a frameless dialog with a picture, a list of centred lines and a button, and lets a timer
 * move the list up. The constructor fills the list through CreditLines, starts the timer and takes
 * the first step itself by calling OnTimer. Each step counts position_ on and copies it to top_,
 * the line the list should show first. Because a step can come before the list has a scroll range,
 * showEvent applies top_ again.
 */
#include "console/credits_dlg.h"

#include <QLabel>
#include <QListWidget>
#include <QPalette>
#include <QPushButton>
#include <QScrollBar>
#include <QVBoxLayout>

#include "console/resources.h"
#include "runtime/clock.h"

namespace {
// More than the roughly twelve rows the list shows, so the text comes in from below and leaves
// completely at the top. OnTimer relies on the same number to find the end of the text.
constexpr int kBlankLines = 20;
constexpr int kScrollMs = 800;
}  // namespace

QStringList CCreditsDlg::CreditLines(const QStringList& texts) {
  QStringList lines;
  for (int i = 0; i < kBlankLines; ++i) lines << QString();
  for (const QString& text : texts)
    for (const QString& cut : text.split(QLatin1Char('\n')))
      if (!cut.isEmpty()) lines << cut;
  for (int i = 0; i < kBlankLines; ++i) lines << QString();
  return lines;
}

CCreditsDlg::CCreditsDlg(QWidget* parent, const QStringList* texts) : QDialog(parent) {
  // The credits have no caption of their own.
  setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
  setWindowTitle(QStringLiteral("Credits"));
  auto* layout = new QVBoxLayout(this);
  auto* picture = new QLabel(this);
  picture->setPixmap(console::LoadBitmap(141));
  picture->setAlignment(Qt::AlignCenter);
  layout->addWidget(picture);

  list_ = new QListWidget(this);
  list_->setEnabled(false);
  // Disabled only so that nothing can be picked: the lines keep the colours
  // of a readable list.
  QPalette colours = list_->palette();
  for (QPalette::ColorRole role : {QPalette::Text, QPalette::Base})
    colours.setColor(QPalette::Disabled, role, colours.color(QPalette::Active, role));
  list_->setPalette(colours);
  list_->setSelectionMode(QAbstractItemView::NoSelection);
  list_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  list_->setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
  list_->setFixedHeight(list_->fontMetrics().height() * 12);
  QStringList resourceTexts;
  if (!texts) {
    for (unsigned id = 106; id <= 109; ++id) resourceTexts << console::LoadString(id);
    texts = &resourceTexts;
  }
  for (const QString& line : CreditLines(*texts)) {
    auto* item = new QListWidgetItem(line, list_);
    item->setTextAlignment(Qt::AlignCenter);
  }
  layout->addWidget(list_);

  auto* owner = new QLabel(QStringLiteral("Copyright \u00A9 The Loquorium team"), this);
  owner->setAlignment(Qt::AlignCenter);
  layout->addWidget(owner);
  dismiss_ = new QPushButton(QStringLiteral("Dismiss"), this);
  dismiss_->setDefault(true);
  connect(dismiss_, &QPushButton::clicked, this, &QDialog::reject);
  layout->addWidget(dismiss_, 0, Qt::AlignCenter);
  setMinimumWidth(300);

  position_ = 0;
  connect(&timer_, &QTimer::timeout, this, &CCreditsDlg::OnTimer);
  timer_.start(int(Clock::RealMs(kScrollMs)));
  OnTimer();
}

void CCreditsDlg::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // The list has no scroll range before it is laid out on the screen.
  list_->doItemsLayout();
  list_->verticalScrollBar()->setValue(top_);
}

void CCreditsDlg::OnTimer() {
  ++position_;
  top_ = position_;
  // With scrolling per item the scroll bar's value is the top line.
  list_->verticalScrollBar()->setValue(top_);
  // With 10 text lines the list counts 50 rows, the text in rows 20 to 29. Position 31 exceeds 50
  // - 20 and goes back to 0, so the next tick shows row 1. top_ still says 31 until then, which is
  // why it is kept apart from position_.
  if (position_ > list_->count() - kBlankLines) position_ = 0;
}
