/*
 * Builds the Qt widgets for the operators page and its two dialogs and connects them to the
 * widget-free models. Control goes both ways: buttons call the model, and the model calls back
 * through std::function members to open the next dialog or refresh the note. Typed text reaches a
 * model only when it is copied there, so this is done before each model call that depends on it. A
 * dialog closes with Accepted only after its model's OnOK agrees.
 */
#include "console/page_operators_view.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "console/config_widgets.h"

using config::NamedBox;
using config::NamedEdit;

namespace {
// A list with its Add, Edit and Delete column in a row of its own.
config::ListButtons AddListRow(QBoxLayout* into, config::SortedListWidget* list, QWidget* parent) {
  auto* row = new QHBoxLayout;
  into->addLayout(row);
  return config::AddListButtons(row, list, parent);
}
}  // namespace

OperatorsPageView::OperatorsPageView(CMyPropertyPage2a_Oper& page, QWidget* parent)
    : PageView(page, parent), page_(page) {
  auto* layout = new QVBoxLayout(this);
  auto* fixed = new QLabel(
      "Note: This list supports gaining Operator and Admin status by use of the /OPER command. To be granted "
      "this status automatically, check the appropriate box in your registered nickname definition",
      this);
  fixed->setWordWrap(true);
  layout->addWidget(fixed);
  layout->addWidget(new QLabel("Administrators && Operators:", this));
  list_ = new config::SortedListWidget(page_.definitions, this);
  list_->setObjectName("definitions");
  const config::ListButtons buttons = AddListRow(layout, list_, this);
  note_ = new QLabel(this);
  note_->setObjectName("note");
  layout->addWidget(note_);

  // The callbacks capture this view, so the page must not call them once the view is gone. The
  // dialog lives on the stack for one run and edits the page's model in place.
  page_.runOperatorDialog = [this](COperatorDlg& model) {
    OperatorDialog dialog(model, this);
    return config::RunDialog(dialog) == QDialog::Accepted;
  };
  page_.noteChanged = [this] { note_->setText(QString::fromStdString(page_.note)); };
  // The row number is ignored because ShowDetails reads the selection from the page's own list.
  connect(list_, &QListWidget::currentRowChanged, this, [this](int) { page_.ShowDetails(); });
  config::ConnectListButtons(
      this, buttons, list_, [this] { page_.OnAdd(); }, [this] { page_.OnEdit(); }, [this] { page_.OnDelete(); });
}

// Shows what the page holds already; the note is set here too because the page may have changed it
// before noteChanged was connected.
void OperatorsPageView::ToControls() {
  list_->Refresh();
  note_->setText(QString::fromStdString(page_.note));
}

OperatorDialog::OperatorDialog(COperatorDlg& model, QWidget* parent) : QDialog(parent), model_(model) {
  setObjectName("operator");
  setWindowTitle("Operator");
  auto* layout = new QVBoxLayout(this);
  auto* form = new QFormLayout;
  layout->addLayout(form);
  name_ = NamedEdit("entryName", this);
  password_ = NamedEdit("password", this, true);
  form->addRow("&Entry Name:", name_);
  form->addRow("&Password:", password_);
  auto* group = new QGroupBox("User Masks", this);
  layout->addWidget(group);
  auto* groupLayout = new QVBoxLayout(group);
  hosts_ = new config::SortedListWidget(model_.hosts, group);
  hosts_->setObjectName("hosts");
  const config::ListButtons buttons = AddListRow(groupLayout, hosts_, group);
  global_ = NamedBox("global", "&Global Operator", this);
  admin_ = NamedBox("administrator", "&Administrator", this);
  layout->addWidget(global_);
  layout->addWidget(admin_);
  auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  layout->addWidget(box);
  connect(box, &QDialogButtonBox::accepted, this, &OperatorDialog::accept);
  connect(box, &QDialogButtonBox::rejected, this, &OperatorDialog::reject);

  // Captures this dialog, while the model belongs to the caller and outlives it. That works
  // because only the model's host actions use the callback, and they are started by the buttons
  // below.
  model_.runHostDialog = [this](COperHostDlg& host) {
    OperatorHostDialog dialog(host, this);
    return config::RunDialog(dialog) == QDialog::Accepted;
  };
  // Each action takes the fields first, since the model stores masks below entryName. Without
  // that, a name just typed would be ignored and the mask would go under the earlier one.
  config::ConnectListButtons(
      this, buttons, hosts_,
      [this] {
        TakeFields();
        model_.OnAddHost();
      },
      [this] {
        TakeFields();
        model_.OnEditHost();
      },
      [this] {
        TakeFields();
        model_.OnDeleteHost();
      });

  // The fields are filled from the model before any button can run TakeFields, which would
  // otherwise overwrite the model with empty text.
  config::SetText(name_, model_.entryName);
  config::SetText(password_, model_.password);
  global_->setChecked(model_.globalOperator);
  admin_->setChecked(model_.administrator);
  // The host masks are there before the first show, also for a test that
  // drives the dialog without showing it.
  model_.OnShowWindow();
  // Keeps showEvent from loading a second time, which would rebuild the mask list and take the
  // current entryName as the initial one.
  shown_ = true;
}

void OperatorDialog::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (!shown_) model_.OnShowWindow();
  shown_ = true;
}

void OperatorDialog::TakeFields() {
  model_.entryName = config::Text(name_);
  model_.password = password_->text().toStdString();
  model_.globalOperator = global_->isChecked();
  model_.administrator = admin_->isChecked();
}

// A refusal leaves the dialog open with the typed values intact. The focus goes to the name if
// that was refused; the other refusals of OnOK concern the password.
void OperatorDialog::accept() {
  TakeFields();
  if (!model_.OnOK()) {
    (model_.nameRefused ? name_ : password_)->setFocus();
    return;
  }
  QDialog::accept();
}

OperatorHostDialog::OperatorHostDialog(COperHostDlg& model, QWidget* parent) : QDialog(parent), model_(model) {
  setObjectName("operatorHostname");
  setWindowTitle("Operator Hostname");
  auto* layout = new QVBoxLayout(this);
  auto* form = new QFormLayout;
  layout->addLayout(form);
  userId_ = NamedEdit("userId", this);
  hostName_ = NamedEdit("hostName", this);
  form->addRow("Userid:", userId_);
  form->addRow("Hostname:", hostName_);
  auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  layout->addWidget(box);
  connect(box, &QDialogButtonBox::accepted, this, &OperatorHostDialog::accept);
  connect(box, &QDialogButtonBox::rejected, this, &OperatorHostDialog::reject);
  config::SetText(userId_, model_.userId);
  config::SetText(hostName_, model_.hostName);
}

// OnOK may rewrite both parts, for example an empty user to "*", and the caller reads the result
// from the model, not from the fields.
void OperatorHostDialog::accept() {
  model_.userId = config::Text(userId_);
  model_.hostName = config::Text(hostName_);
  if (!model_.OnOK()) return;
  QDialog::accept();
}
