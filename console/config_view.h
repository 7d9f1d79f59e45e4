// The Qt side of the configuration editor's shared pieces: running item
// dialogs modally (replaceable, so that tests drive them without blocking),
// message boxes for the editor's messages, a list widget that follows a
// page's sorted list, the integer exchange of edits, and the base of page
// views.
#pragma once

#include <QDialog>
#include <QListWidget>
#include <QWidget>
#include <functional>
#include <string>

#include "console/config_fields.h"

class ConfigPage;
class QBoxLayout;
class QLineEdit;
class QPushButton;

namespace config {

// Runs a dialog modally: exec() unless a runner is installed. Returns the
// dialog's result (QDialog::Accepted or Rejected).
int RunDialog(QDialog& dialog);
using DialogRunner = std::function<int(QDialog& dialog)>;
DialogRunner SetDialogRunner(DialogRunner runner);

// The integer exchange of an edit: on a text that is no integer in
// low..high the class library's message is shown, the focus goes into the
// edit and false is returned.
bool TakeInteger(QLineEdit* edit, int low, int high, int& value);
// Without a range check.
bool TakeInteger(QLineEdit* edit, int& value);
// A one-line edit's text (UTF-8).
std::string Text(const QLineEdit* edit);
void SetText(QLineEdit* edit, const std::string& text);
// A stored text of several lines separates them with CR LF, a plain-text
// edit with LF.
QString LinesForEdit(const std::string& stored);
std::string LinesForStore(const QString& text);

// A list box over a SortedList: it shows the lines, passes the user's
// selection to the model, and enables its Edit and Delete buttons exactly
// while a line is selected (unless alwaysEnabled says otherwise).
class SortedListWidget : public QListWidget {
  Q_OBJECT
 public:
  SortedListWidget(SortedList& model, QWidget* parent = nullptr);
  ~SortedListWidget() override;
  void SetButtons(QPushButton* edit, QPushButton* remove);
  // Lines and selection from the model again.
  void Refresh();
  SortedList& model() { return model_; }

 signals:
  void editRequested();

 private:
  SortedList& model_;
  QPushButton* edit_ = nullptr;
  QPushButton* remove_ = nullptr;
  bool refreshing_ = false;
};

// The Add, Edit and Delete column beside a list.
struct ListButtons {
  QPushButton* add;
  QPushButton* edit;
  QPushButton* remove;
};
// Puts list into row with its column of buttons, which Edit and Delete of
// the list then follow. The buttons are named "add", "edit" and "delete",
// or prefix + "Add" ... where one page holds several lists; stretch keeps
// them together at the column's top.
ListButtons AddListButtons(QBoxLayout* row, SortedListWidget* list, QWidget* parent, const std::string& prefix = "",
                           bool stretch = true);
// The buttons, and a double click on the list as Edit, call the actions.
void ConnectListButtons(QObject* context, const ListButtons& buttons, SortedListWidget* list,
                        const std::function<void()>& add, const std::function<void()>& edit,
                        const std::function<void()>& remove);

}  // namespace config

// Base of the pages' views: the exchange between a page's fields and its
// controls.
class PageView : public QWidget {
  Q_OBJECT
 public:
  explicit PageView(ConfigPage& page, QWidget* parent = nullptr) : QWidget(parent), page_(page) {}
  // Fields into the controls.
  virtual void ToControls() {}
  // Controls into the fields; false (after a message) keeps the page.
  virtual bool FromControls() { return true; }
  ConfigPage& page() { return page_; }

 private:
  ConfigPage& page_;
};

// A page shown with its caption alone, until its own view exists.
class PlaceholderPageView : public PageView {
  Q_OBJECT
 public:
  explicit PlaceholderPageView(ConfigPage& page, QWidget* parent = nullptr);
};
