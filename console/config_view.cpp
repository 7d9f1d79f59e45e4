#include "console/config_view.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include "console/config_page.h"

namespace config {
namespace {
DialogRunner& Runner() {
  static DialogRunner runner;
  return runner;
}
}  // namespace

int RunDialog(QDialog& dialog) {
  if (Runner()) return Runner()(dialog);
  return dialog.exec();
}

DialogRunner SetDialogRunner(DialogRunner runner) {
  DialogRunner old = std::move(Runner());
  Runner() = std::move(runner);
  return old;
}

bool InstallMessageBoxes() {
  if (HasMessageHandler()) return false;
  SetMessageHandler([](const std::string& text, Icon icon, Buttons buttons) {
    QMessageBox box(icon == Icon::kStop          ? QMessageBox::Critical
                    : icon == Icon::kExclamation ? QMessageBox::Warning
                                                 : QMessageBox::Information,
                    "Loquorium", QString::fromStdString(text),
                    buttons == Buttons::kOk ? QMessageBox::Ok : QMessageBox::Ok | QMessageBox::Cancel,
                    QApplication::activeWindow());
    return box.exec() == QMessageBox::Ok ? kAnswerOk : kAnswerCancel;
  });
  return true;
}

std::string Text(const QLineEdit* edit) { return edit->text().toStdString(); }
void SetText(QLineEdit* edit, const std::string& text) { edit->setText(QString::fromStdString(text)); }

bool TakeInteger(QLineEdit* edit, int low, int high, int& value) {
  std::string message;
  std::optional<int> number = ParseIntegerInRange(Text(edit), low, high, &message);
  if (!number) {
    Message(message, Icon::kExclamation);
    edit->setFocus();
    edit->selectAll();
    return false;
  }
  value = *number;
  return true;
}

bool TakeInteger(QLineEdit* edit, int& value) {
  std::string message;
  std::optional<int> number = ParseInteger(Text(edit), &message);
  if (!number) {
    Message(message, Icon::kExclamation);
    edit->setFocus();
    edit->selectAll();
    return false;
  }
  value = *number;
  return true;
}

SortedListWidget::SortedListWidget(SortedList& model, QWidget* parent) : QListWidget(parent), model_(model) {
  model_.changed = [this] { Refresh(); };
  connect(this, &QListWidget::currentRowChanged, this, [this](int row) {
    if (refreshing_) return;
    model_.Select(row);
  });
  connect(this, &QListWidget::itemDoubleClicked, this, [this] { emit editRequested(); });
  Refresh();
}

SortedListWidget::~SortedListWidget() { model_.changed = nullptr; }

void SortedListWidget::SetButtons(QPushButton* edit, QPushButton* remove) {
  edit_ = edit;
  remove_ = remove;
  Refresh();
}

void SortedListWidget::Refresh() {
  refreshing_ = true;
  if (count() != model_.Count()) {
    clear();
    for (const std::string& line : model_.lines()) addItem(QString::fromStdString(line));
  } else {
    for (int i = 0; i < model_.Count(); ++i) item(i)->setText(QString::fromStdString(model_.At(i)));
  }
  setCurrentRow(model_.selection());
  if (model_.selection() < 0) clearSelection();
  refreshing_ = false;
  const bool selected = model_.HasSelection() && isEnabled();
  if (edit_ != nullptr) edit_->setEnabled(selected);
  if (remove_ != nullptr) remove_->setEnabled(selected);
}

}  // namespace config

PlaceholderPageView::PlaceholderPageView(ConfigPage& page, QWidget* parent) : PageView(page, parent) {
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel(QString::fromStdString(page.caption)));
  layout->addStretch();
}
