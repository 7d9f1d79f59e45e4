// The credits: a list of lines that moves up by itself, one line every
// 800 ms, and starts over once its last text line has passed.
#pragma once

#include <QDialog>
#include <QStringList>
#include <QTimer>

class QListWidget;
class QPushButton;

class CCreditsDlg : public QDialog {
  Q_OBJECT
 public:
  // texts null: the string resources 106 to 109.
  explicit CCreditsDlg(QWidget* parent = nullptr, const QStringList* texts = nullptr);

  // The list's lines: 20 empty ones, each text's lines cut at its line feeds
  // (empty pieces dropped; a single blank stays, making a blank line), and
  // 20 empty ones more.
  static QStringList CreditLines(const QStringList& texts);

  // Timer 109: one line further, starting over after the last.
  void OnTimer();
  int scrollPosition() const { return position_; }
  // The line the last tick made the top line.
  int topLine() const { return top_; }
  QListWidget* list() const { return list_; }
  QPushButton* dismissButton() const { return dismiss_; }

 private:
  QListWidget* list_;
  QPushButton* dismiss_;
  QTimer timer_;
  int position_ = 0;
  int top_ = 0;

 protected:
  void showEvent(QShowEvent* event) override;
};
