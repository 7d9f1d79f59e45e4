/*
 * Shows the nickname page and the dialog for a single nickname, and passes clicks and texts to
 * their widget-free models. On the page, the two radio buttons set who provides the services, and
 * UpdateControls enables the rest to match. The add and edit handlers of the page call back
 * through runNickDialog, which opens the dialog on the model they prepared. The dialog fills its
 * edits when it is built, keeps the two authority flags current with each click, and copies the
 * texts back on OK, where the model's checks decide whether it closes.
 */
#include "console/page_nicknames_view.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "console/config_widgets.h"

using config::NamedBox;
using config::NamedEdit;

NicknamesPageView::NicknamesPageView(CMyPropertyPage6_Nick& page, QWidget* parent)
    : PageView(page, parent), page_(page) {
  auto* layout = new QVBoxLayout(this);
  local_ = new QRadioButton("This server provides Registered Nickname Services", this);
  local_->setObjectName("localServices");
  hub_ = new QRadioButton("Obtain Registered Nickname Services from another server", this);
  hub_->setObjectName("hubServices");
  layout->addWidget(local_);
  layout->addWidget(hub_);
  group_ = new QGroupBox("Registered Nicknames", this);
  layout->addWidget(group_);
  auto* groupLayout = new QVBoxLayout(group_);
  // Outside the group's switch: it stays enabled whoever provides the
  // services.
  required_ = NamedBox("required", "Must have a registered nickname to signon", this);
  groupLayout->addWidget(required_);
  usersRegister_ = NamedBox("usersRegister", "Allow users to register their own nicknames", group_);
  groupLayout->addWidget(usersRegister_);
  const config::SpinRow maximum =
      config::AddSpinRow(groupLayout, "Max Number of User-Registered Nicknames:", "maximum", 1, 9999, group_);
  maximum_ = maximum.edit;
  maximumSpin_ = maximum.spin;
  auto* row = new QHBoxLayout;
  groupLayout->addLayout(row);
  // The widget is built on the page's own list, so ToControls just asks for a refresh and copies
  // no lines.
  list_ = new config::SortedListWidget(page_.nickList, group_);
  list_->setObjectName("nicknames");
  list_->setUniformItemSizes(true);
  buttons_ = config::AddListButtons(row, list_, group_);

  // The page's add and edit handlers do nothing further with the registration unless this returns
  // true, so Cancel and closing the window must both give false.
  page_.runNickDialog = [this](CRegNickDlg& model) {
    RegisteredNickDialog dialog(model, this);
    return config::RunDialog(dialog) == QDialog::Accepted;
  };
  // clicked is not sent by setChecked, so ToControls can set the buttons without running these
  // handlers.
  connect(local_, &QRadioButton::clicked, this, [this] {
    page_.OnLocalServices();
    UpdateControls();
  });
  connect(hub_, &QRadioButton::clicked, this, [this] {
    page_.OnHubServices();
    UpdateControls();
  });
  config::ConnectListButtons(
      this, buttons_, list_, [this] { page_.OnAdd(); }, [this] { page_.OnEdit(); }, [this] { page_.OnDelete(); });
}

// The widgets are switched one by one because a disabled group box would disable its children too,
// and required_ must stay usable with either provider.
void NicknamesPageView::UpdateControls() {
  const bool on = page_.useRegisteredNicks;
  for (QWidget* widget : std::initializer_list<QWidget*>{usersRegister_, list_, maximum_, maximumSpin_, buttons_.add,
                                                         buttons_.edit, buttons_.remove})
    widget->setEnabled(on);
  group_->setEnabled(true);
  required_->setEnabled(true);
}

void NicknamesPageView::ToControls() {
  (page_.useRegisteredNicks ? local_ : hub_)->setChecked(true);
  required_->setChecked(page_.registeredNickRequired);
  usersRegister_->setChecked(page_.allowUsersRegister);
  config::ShowNumber(maximum_, maximumSpin_, page_.maxNicks);
  list_->Refresh();
  UpdateControls();
  // Must follow UpdateControls, which enables the edit and remove buttons by provider alone;
  // without a selection they would have nothing to work on.
  if (!page_.nickList.HasSelection()) {
    buttons_.edit->setEnabled(false);
    buttons_.remove->setEnabled(false);
  }
}

bool NicknamesPageView::FromControls() {
  // The number is read into a local first, so a refusal returns before a field of the page has
  // changed.
  int maximum = 0;
  if (!config::TakeInteger(maximum_, maximum)) return false;
  page_.useRegisteredNicks = local_->isChecked();
  page_.registeredNickRequired = required_->isChecked();
  page_.allowUsersRegister = usersRegister_->isChecked();
  page_.maxNicks = maximum;
  return true;
}

// ---- Registered Nickname -------------------------------------------------------

RegisteredNickDialog::RegisteredNickDialog(CRegNickDlg& model, QWidget* parent) : QDialog(parent), model_(model) {
  setObjectName("registeredNickname");
  setWindowTitle("Registered Nickname");
  auto* layout = new QVBoxLayout(this);
  auto* form = new QFormLayout;
  layout->addLayout(form);
  nickname_ = NamedEdit("nickname", this);
  realName_ = NamedEdit("realName", this);
  password_ = NamedEdit("password", this, true);
  email_ = NamedEdit("email", this);
  url_ = NamedEdit("url", this);
  info_ = NamedEdit("info", this);
  form->addRow("&Nickname:", nickname_);
  form->addRow("&Real Name", realName_);
  form->addRow("&Password", password_);
  form->addRow("&Email", email_);
  form->addRow("&URL", url_);
  form->addRow("&Info", info_);
  auto* authority = new QGroupBox("Authority", this);
  auto* authorityLayout = new QHBoxLayout(authority);
  operator_ = NamedBox("operator", "&Operator", authority);
  administrator_ = NamedBox("administrator", "&Administrator", authority);
  authorityLayout->addWidget(operator_);
  authorityLayout->addWidget(administrator_);
  layout->addWidget(authority);
  auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  layout->addWidget(box);
  connect(box, &QDialogButtonBox::accepted, this, &RegisteredNickDialog::accept);
  connect(box, &QDialogButtonBox::rejected, this, &RegisteredNickDialog::reject);
  connect(operator_, &QCheckBox::clicked, this, [this](bool on) {
    model_.OnOperator(on);
    ShowFlags();
  });
  connect(administrator_, &QCheckBox::clicked, this, [this](bool on) {
    model_.OnAdministrator(on);
    ShowFlags();
  });
  config::SetText(nickname_, model_.nickname);
  config::SetText(realName_, model_.realName);
  // Converted directly, here and in accept(), so the password passes between model and edit as
  // plain UTF-8 without going through the text helpers.
  password_->setText(QString::fromStdString(model_.password));
  config::SetText(email_, model_.email);
  config::SetText(url_, model_.url);
  config::SetText(info_, model_.info);
  // Called after the model has been loaded and before the user can type, so initialNickname is the
  // stored name. The model ignores a second call.
  model_.OnShowWindow();
  ShowFlags();
}

// Both boxes are set after a click on either, because switching one flag on clears the other in
// the model. setChecked sends no clicked signal, so this does not call the handlers again.
void RegisteredNickDialog::ShowFlags() {
  operator_->setChecked(model_.OperatorShown());
  administrator_->setChecked(model_.AdministratorShown());
}

// The texts go into the model first, since OnOK checks the model and not the edits. The two flags
// need no copy: the click handlers have kept them current.
void RegisteredNickDialog::accept() {
  model_.nickname = config::Text(nickname_);
  model_.realName = config::Text(realName_);
  model_.password = password_->text().toStdString();
  model_.email = config::Text(email_);
  model_.url = config::Text(url_);
  model_.info = config::Text(info_);
  if (!model_.OnOK()) {
    // OnOK has shown its message by now, so the focus can be set without the message box taking it
    // away. A refusal marked kOther covers several edits and leaves the focus where it is.
    QLineEdit* focus = model_.focus == CRegNickDlg::Focus::kPassword ? password_ : nickname_;
    if (model_.focus != CRegNickDlg::Focus::kNone && model_.focus != CRegNickDlg::Focus::kOther) focus->setFocus();
    return;
  }
  QDialog::accept();
}
