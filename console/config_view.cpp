/*
 * Links the editor's Qt widgets to its models. Dialogs run through one replaceable runner, edits
 * are parsed into integers or refused with a message, and multi-line text changes its line ends on
 * the way in and out. SortedListWidget follows its model in both directions: the model's changed
 * callback redraws the list, and a row chosen by the user goes back through Select.
 */
#include "console/config_view.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "console/config_page.h"
#include "console/config_widgets.h"

namespace config {
namespace {
// A local static, so it exists on first use whatever the order of static initialisation. An empty
// runner means a plain exec().
DialogRunner& Runner() {
  static DialogRunner runner;
  return runner;
}
}  // namespace

int RunDialog(QDialog& dialog) {
  if (Runner()) return Runner()(dialog);
  return dialog.exec();
}

// Hands back the previous runner so that a caller can put it back later; passing an empty one
// returns to exec().
DialogRunner SetDialogRunner(DialogRunner runner) {
  DialogRunner old = std::move(Runner());
  Runner() = std::move(runner);
  return old;
}

std::string Text(const QLineEdit* edit) { return edit->text().toStdString(); }
void SetText(QLineEdit* edit, const std::string& text) { edit->setText(QString::fromStdString(text)); }

QString LinesForEdit(const std::string& stored) {
  QString shown = QString::fromStdString(stored);
  shown.replace("\r\n", "\n");
  return shown;
}

std::string LinesForStore(const QString& text) {
  QString stored = text;
  // Existing CR LF pairs are reduced to LF first. Without this step "a\r\nb" would become
  // "a\r\r\nb" in the next one.
  stored.replace("\r\n", "\n");
  stored.replace("\n", "\r\n");
  return stored.toStdString();
}

namespace {
// The parse's number into value, or its message with the edit ready for
// the correction.
bool Take(QLineEdit* edit, const std::optional<int>& number, const std::string& message, int& value) {
  // A refused text leaves value untouched: with 1..100 allowed and a field of 80, typing 700 shows
  // the message and the field stays 80. Selecting the text lets the next keystroke replace it.
  if (!number) {
    Message(message, Icon::kExclamation);
    edit->setFocus();
    edit->selectAll();
    return false;
  }
  value = *number;
  return true;
}
}  // namespace

bool TakeInteger(QLineEdit* edit, int low, int high, int& value) {
  std::string message;
  const std::optional<int> number = ParseIntegerInRange(Text(edit), low, high, &message);
  return Take(edit, number, message, value);
}

bool TakeInteger(QLineEdit* edit, int& value) {
  std::string message;
  const std::optional<int> number = ParseInteger(Text(edit), &message);
  return Take(edit, number, message, value);
}

SortedListWidget::SortedListWidget(SortedList& model, QWidget* parent) : QListWidget(parent), model_(model) {
  // The model holds a single callback, so one widget at a time can follow it. The model must
  // outlive the widget, whose destructor clears the callback.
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
  // Clearing and refilling the list emits row changes. Unguarded, clear() would send row -1 to the
  // model and lose the selection that setCurrentRow is about to read.
  refreshing_ = true;
  if (count() != model_.Count()) {
    clear();
    for (const std::string& line : model_.lines()) addItem(QString::fromStdString(line));
  } else {
    // With an equal count the items are kept and only their texts rewritten, so the list is not
    // emptied for an edited line.
    for (int i = 0; i < model_.Count(); ++i) item(i)->setText(QString::fromStdString(model_.At(i)));
  }
  setCurrentRow(model_.selection());
  if (model_.selection() < 0) clearSelection();
  refreshing_ = false;
  // A disabled list keeps both buttons disabled too. They are updated here alone, so enabling or
  // disabling the list needs a Refresh to reach them.
  const bool selected = model_.HasSelection() && isEnabled();
  if (edit_ != nullptr) edit_->setEnabled(selected);
  if (remove_ != nullptr) remove_->setEnabled(selected);
}

ListButtons AddListButtons(QBoxLayout* row, SortedListWidget* list, QWidget* parent, const std::string& prefix,
                           bool stretch) {
  row->addWidget(list);
  auto* column = new QVBoxLayout;
  row->addLayout(column);
  // An empty prefix gives "add"; the prefix "ban" gives "banAdd".
  auto name = [&prefix](const char* bare, const char* prefixed) { return prefix.empty() ? bare : prefix + prefixed; };
  const ListButtons buttons{NamedButton(name("add", "Add").c_str(), "Add", parent),
                            NamedButton(name("edit", "Edit").c_str(), "Edit", parent),
                            NamedButton(name("delete", "Delete").c_str(), "Delete", parent)};
  column->addWidget(buttons.add);
  column->addWidget(buttons.edit);
  column->addWidget(buttons.remove);
  if (stretch) column->addStretch();
  // Sets the state of Edit and Delete at once; Add is not passed on and stays usable without a
  // selection.
  list->SetButtons(buttons.edit, buttons.remove);
  return buttons;
}

void ConnectListButtons(QObject* context, const ListButtons& buttons, SortedListWidget* list,
                        const std::function<void()>& add, const std::function<void()>& edit,
                        const std::function<void()>& remove) {
  // The actions are copied into the connections, which end when context is destroyed, so whatever
  // the actions capture must live at least as long as context.
  QObject::connect(buttons.add, &QPushButton::clicked, context, [add] { add(); });
  QObject::connect(buttons.edit, &QPushButton::clicked, context, [edit] { edit(); });
  QObject::connect(list, &SortedListWidget::editRequested, context, [edit] { edit(); });
  QObject::connect(buttons.remove, &QPushButton::clicked, context, [remove] { remove(); });
}

}  // namespace config

// Keeps the base class's exchange, which moves nothing and accepts everything, so leaving this
// page is never refused.
PlaceholderPageView::PlaceholderPageView(ConfigPage& page, QWidget* parent) : PageView(page, parent) {
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel(QString::fromStdString(page.caption)));
  layout->addStretch();
}
