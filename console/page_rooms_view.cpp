/*
 * Builds the Qt controls of the room settings page and of two nested dialogs, and copies values
 * between them and plain model objects. ToControls fills the widgets from the model and
 * FromControls reads them back, while decisions such as refusing an OK are left to the model's
 * methods. The page opens the room dialog, and that one the moderator dialog, through callbacks
 * which the views install in their models. The list widgets work on the model's own lists, so they
 * take no part in the copying. Which controls are enabled follows the check boxes and is set again
 * at the end of a ToControls.
 */
#include "console/page_rooms_view.h"

#include <QDialogButtonBox>
#include <QEvent>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QSpinBox>
#include <QVBoxLayout>

#include "console/config_widgets.h"

using config::NamedBox;
using config::NamedEdit;

// The widgets are created with a parent, so Qt deletes them with the view and no destructor is
// needed. The constructor only builds and connects; the page's values reach the fields in
// ToControls.
RoomsPageView::RoomsPageView(CMyPropertyPage5_Chan& page, QWidget* parent) : PageView(page, parent), page_(page) {
  auto* layout = new QVBoxLayout(this);
  dynamic_ = NamedBox("allowDynamic", "Allow users to create rooms on the fly", this);
  showEmpty_ = NamedBox("showEmpty", "Show registered rooms with 0 users", this);
  layout->addWidget(dynamic_);
  layout->addWidget(showEmpty_);
  auto* agentRow = new QHBoxLayout;
  auto* agentLabel = new QLabel("&Service Agent Name:", this);
  agentName_ = NamedEdit("agentName", this);
  agentLabel->setBuddy(agentName_);
  agentRow->addWidget(agentLabel);
  agentRow->addWidget(agentName_);
  layout->addLayout(agentRow);
  // Present, but not shown.
  agentLabel->setVisible(false);
  // The hidden field still carries agentNick from ToControls to FromControls, so the name survives
  // a save unchanged. Removing the widget would need another way to keep the value.
  agentName_->setVisible(false);
  allowRegistered_ = NamedBox("allowRegistered", "Allow Registered Rooms", this);
  layout->addWidget(allowRegistered_);
  group_ = new QGroupBox("Registered Rooms", this);
  layout->addWidget(group_);
  auto* groupLayout = new QVBoxLayout(group_);
  usersRegister_ = NamedBox("usersRegister", "Allow users to create registered rooms", group_);
  groupLayout->addWidget(usersRegister_);
  const config::SpinRow maximum =
      config::AddSpinRow(groupLayout, "Max Number of User-Registered Rooms", "maximum", 1, 9999, group_);
  // Both widgets of the number are kept, because ShowNumber fills them together and the switch
  // must disable them together.
  maximum_ = maximum.edit;
  maximumSpin_ = maximum.spin;
  auto* row = new QHBoxLayout;
  groupLayout->addLayout(row);
  list_ = new config::SortedListWidget(page_.roomList, group_);
  list_->setObjectName("rooms");
  // Edit and Delete follow the selection until the switch below has its
  // say (it enables them even without one).
  buttons_ = config::AddListButtons(row, list_, group_);

  // The callback captures this view, so the page must not run it once the view is gone. The dialog
  // lives on the stack and edits the caller's model in place; the result only tells whether OK was
  // accepted.
  page_.runRoomDialog = [this](CRegRoomDlg& model) {
    RegisteredRoomDialog dialog(model, this);
    return config::RunDialog(dialog) == QDialog::Accepted;
  };
  // The clicked signal comes from the user and not from setChecked, which is why ToControls calls
  // OnAllowRegRooms itself.
  connect(allowRegistered_, &QCheckBox::clicked, this, [this] { OnAllowRegRooms(); });
  config::ConnectListButtons(
      this, buttons_, list_, [this] { page_.OnAdd(); }, [this] { page_.OnEdit(); }, [this] { page_.OnDelete(); });
}

void RoomsPageView::OnAllowRegRooms() {
  const bool on = allowRegistered_->isChecked();
  for (QWidget* widget : std::initializer_list<QWidget*>{group_, list_, usersRegister_, maximum_, maximumSpin_,
                                                         buttons_.add, buttons_.edit, buttons_.remove})
    widget->setEnabled(on);
}

void RoomsPageView::ToControls() {
  dynamic_->setChecked(page_.allowDynamicRooms);
  showEmpty_->setChecked(page_.showEmptyRooms);
  config::SetText(agentName_, page_.agentNick);
  allowRegistered_->setChecked(page_.allowRegisteredRooms);
  usersRegister_->setChecked(page_.allowUsersRegister);
  config::ShowNumber(maximum_, maximumSpin_, page_.maxRegisteredRooms);
  list_->Refresh();
  // Must run before the selection test: with the switch on it enables Edit and Delete, and the
  // test then turns them off again when no line is selected.
  OnAllowRegRooms();
  if (!page_.roomList.HasSelection()) {
    buttons_.edit->setEnabled(false);
    buttons_.remove->setEnabled(false);
  }
}

bool RoomsPageView::FromControls() {
  int maximum = 0;
  // The number is read first because it is the one input that can fail. On false no page field has
  // changed, so the page is not left with half of the typed values.
  if (!config::TakeInteger(maximum_, 1, 99999, maximum)) return false;
  page_.allowDynamicRooms = dynamic_->isChecked();
  page_.showEmptyRooms = showEmpty_->isChecked();
  page_.agentNick = config::Text(agentName_);
  page_.allowRegisteredRooms = allowRegistered_->isChecked();
  page_.allowUsersRegister = usersRegister_->isChecked();
  page_.maxRegisteredRooms = maximum;
  return true;
}

// ---- Registered Room -----------------------------------------------------------

RegisteredRoomDialog::RegisteredRoomDialog(CRegRoomDlg& model, QWidget* parent) : QDialog(parent), model_(model) {
  setObjectName("registeredRoom");
  setWindowTitle("Registered Room");
  auto* layout = new QHBoxLayout(this);
  auto* left = new QVBoxLayout;
  auto* right = new QVBoxLayout;
  layout->addLayout(left);
  layout->addLayout(right);
  auto* form = new QFormLayout;
  left->addLayout(form);
  name_ = NamedEdit("name", this);
  topic_ = NamedEdit("topic", this);
  moderatorPassword_ = NamedEdit("moderatorPassword", this, true);
  ownerPassword_ = NamedEdit("ownerPassword", this, true);
  form->addRow("Name:", name_);
  form->addRow("Topic:", topic_);
  form->addRow("Moderator Passwd:", moderatorPassword_);
  form->addRow("Owner Passwd:", ownerPassword_);
  auto* welcome = new QGroupBox("Room Welcome Message", this);
  auto* welcomeLayout = new QVBoxLayout(welcome);
  greeting_ = new QPlainTextEdit(welcome);
  greeting_->setObjectName("greeting");
  welcomeLayout->addWidget(greeting_);
  left->addWidget(welcome);

  auto* modes = new QGroupBox("Modes", this);
  auto* modesLayout = new QVBoxLayout(modes);
  invite_ = NamedBox("invite", "Invite Only (+i)", modes);
  secret_ = NamedBox("secret", "Secret (+s)", modes);
  moderated_ = NamedBox("moderated", "Strict Moderatation (+m)", modes);
  noExternal_ = NamedBox("noExternal", "No External Msgs (+n)", modes);
  topicLock_ = NamedBox("topicLock", "Only Moderators Set Topic (+t)", modes);
  for (QCheckBox* box : {invite_, secret_, moderated_, noExternal_, topicLock_}) modesLayout->addWidget(box);
  auto* limitRow = new QHBoxLayout;
  limitBox_ = NamedBox("limitBox", "Max Occupancy (+l)", modes);
  limit_ = NamedEdit("limit", modes);
  // The spin offers 1 to 9999, but the limit itself travels as text: FromControls copies whatever
  // was typed, and a refusal comes from model_.OnOK.
  limitSpin_ = config::SpinFor(limit_, "limitSpin", 1, 9999, modes);
  limitRow->addWidget(limitBox_);
  limitRow->addWidget(limit_);
  limitRow->addWidget(limitSpin_);
  modesLayout->addLayout(limitRow);
  auto* keyRow = new QHBoxLayout;
  keyBox_ = NamedBox("keyBox", "Entry Password (+k)", modes);
  key_ = NamedEdit("key", modes, true);
  keyRow->addWidget(keyBox_);
  keyRow->addWidget(key_);
  modesLayout->addLayout(keyRow);
  right->addWidget(modes);

  auto* moderatorsGroup = new QGroupBox("Moderators", this);
  auto* moderatorsLayout = new QHBoxLayout(moderatorsGroup);
  // The widget works on model_.moderators directly, so ToControls and FromControls leave this list
  // out.
  moderators_ = new config::SortedListWidget(model_.moderators, moderatorsGroup);
  moderators_->setObjectName("moderators");
  const config::ListButtons buttons = config::AddListButtons(moderatorsLayout, moderators_, moderatorsGroup);
  right->addWidget(moderatorsGroup);
  auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  right->addWidget(box);
  connect(box, &QDialogButtonBox::accepted, this, &RegisteredRoomDialog::accept);
  connect(box, &QDialogButtonBox::rejected, this, &RegisteredRoomDialog::reject);

  // The model belongs to the caller and outlives this dialog, but the callback captures the
  // dialog, so it may be run only while the dialog exists.
  model_.runModeratorDialog = [this](CRoomModeratorDlg& moderator) {
    RoomModeratorDialog dialog(moderator, this);
    return config::RunDialog(dialog) == QDialog::Accepted;
  };
  // The moderator buttons act on the fields as typed.
  config::ConnectListButtons(
      this, buttons, moderators_, [this] { WithFields(&CRegRoomDlg::OnAddModerator); },
      [this] { WithFields(&CRegRoomDlg::OnEditModerator); }, [this] { WithFields(&CRegRoomDlg::OnDeleteModerator); });
  // The round trip lets OnLimitBox see the ticked box and the typed text, and then shows what it
  // changed. Without FromControls first, ToControls would replace fresh typing with older model
  // values. The setChecked calls in ToControls emit no clicked, so this does not call itself.
  connect(limitBox_, &QCheckBox::clicked, this, [this] {
    FromControls();
    model_.OnLimitBox();
    ToControls();
  });
  connect(keyBox_, &QCheckBox::clicked, this, [this] {
    // The field is enabled first, because a disabled widget cannot take the focus.
    EnableKeyAndLimit();
    if (keyBox_->isChecked()) key_->setFocus();
  });
  // QLineEdit has no signal for the loss of focus alone, so the dialog watches the events of key_
  // in eventFilter.
  key_->installEventFilter(this);

  // What the dialog does when it is shown, done at once so that a test can
  // drive it unshown.
  model_.OnShowWindow();
  // Follows OnShowWindow, so that what the model sets there reaches the controls.
  ToControls();
  // A room that arrives with a name cannot be renamed here; the field is open only when the model
  // starts without one.
  if (!model_.name.empty()) name_->setEnabled(false);
}

// The passwords and the key pass through fromStdString here and toStdString in FromControls, and
// the greeting through LinesForEdit and LinesForStore. Change such a pair together, or opening the
// dialog and pressing OK could alter a value nobody touched.
void RegisteredRoomDialog::ToControls() {
  config::SetText(name_, model_.name);
  config::SetText(topic_, model_.topic);
  moderatorPassword_->setText(QString::fromStdString(model_.moderatorPassword));
  ownerPassword_->setText(QString::fromStdString(model_.ownerPassword));
  greeting_->setPlainText(config::LinesForEdit(model_.greeting));
  invite_->setChecked(model_.modeI);
  secret_->setChecked(model_.modeS);
  moderated_->setChecked(model_.modeM);
  noExternal_->setChecked(model_.modeN);
  topicLock_->setChecked(model_.modeT);
  limitBox_->setChecked(model_.modeL);
  config::SetText(limit_, model_.limit);
  keyBox_->setChecked(model_.modeK);
  key_->setText(QString::fromStdString(model_.key));
  EnableKeyAndLimit();
}

// Copies without checking, and not only on OK: a moderator button, the limit box and the key
// losing the focus run it too. After Cancel the model may therefore differ from what was loaded.
void RegisteredRoomDialog::FromControls() {
  model_.name = config::Text(name_);
  model_.topic = config::Text(topic_);
  model_.moderatorPassword = moderatorPassword_->text().toStdString();
  model_.ownerPassword = ownerPassword_->text().toStdString();
  model_.greeting = config::LinesForStore(greeting_->toPlainText());
  model_.modeI = invite_->isChecked();
  model_.modeS = secret_->isChecked();
  model_.modeM = moderated_->isChecked();
  model_.modeN = noExternal_->isChecked();
  model_.modeT = topicLock_->isChecked();
  model_.modeL = limitBox_->isChecked();
  model_.limit = config::Text(limit_);
  model_.modeK = keyBox_->isChecked();
  model_.key = key_->text().toStdString();
}

// The action is a pointer to a model method, so one helper serves Add, Edit and Delete. Nothing is
// copied back afterwards; an action that changed a text field would need a ToControls to show it.
void RegisteredRoomDialog::WithFields(void (CRegRoomDlg::*action)()) {
  FromControls();
  (model_.*action)();
}

// Disabling a field keeps its text, so a key typed before its box was unticked is still there when
// the box is ticked again, and FromControls copies it in either state.
void RegisteredRoomDialog::EnableKeyAndLimit() {
  key_->setEnabled(keyBox_->isChecked());
  limit_->setEnabled(limitBox_->isChecked());
  limitSpin_->setEnabled(limitBox_->isChecked());
}

bool RegisteredRoomDialog::eventFilter(QObject* watched, QEvent* event) {
  // The message box takes the focus too: one check at a time.
  if (watched == key_ && event->type() == QEvent::FocusOut && !checking_) {
    // FocusOut also arrives when the user switches to another window, so the check can run several
    // times while the dialog is open.
    checking_ = true;
    FromControls();
    model_.OnKeyKillFocus();
    checking_ = false;
  }
  // The event is passed on in either case, so that key_ still handles its own loss of focus.
  return QDialog::eventFilter(watched, event);
}

void RegisteredRoomDialog::accept() {
  FromControls();
  // Enter pressed in key_ leaves the focus there. A message box from OnOK would then take it away
  // and start the key check inside this one.
  checking_ = true;
  const bool ok = model_.OnOK();
  checking_ = false;
  if (!ok) {
    // The model names the field it objected to, and kNone leaves the focus where it is. Returning
    // without QDialog::accept keeps the dialog open with the typed values.
    QWidget* focus = nullptr;
    switch (model_.focus) {
      case CRegRoomDlg::Focus::kName: focus = name_; break;
      case CRegRoomDlg::Focus::kTopic: focus = topic_; break;
      case CRegRoomDlg::Focus::kModeratorPassword: focus = moderatorPassword_; break;
      case CRegRoomDlg::Focus::kOwnerPassword: focus = ownerPassword_; break;
      case CRegRoomDlg::Focus::kKey: focus = key_; break;
      case CRegRoomDlg::Focus::kLimit: focus = limit_; break;
      case CRegRoomDlg::Focus::kNone: break;
    }
    if (focus != nullptr) focus->setFocus();
    return;
  }
  // Shows the name as OnOK left it in the model.
  config::SetText(name_, model_.name);
  QDialog::accept();
}

// ---- Room Moderator ------------------------------------------------------------

RoomModeratorDialog::RoomModeratorDialog(CRoomModeratorDlg& model, QWidget* parent)
    : QDialog(parent), model_(model) {
  setObjectName("roomModerator");
  setWindowTitle("Room Moderator");
  auto* layout = new QVBoxLayout(this);
  auto* form = new QFormLayout;
  layout->addLayout(form);
  nickname_ = NamedEdit("nickname", this);
  form->addRow("&Nickname:", nickname_);
  owner_ = NamedBox("owner", "&Owner", this);
  layout->addWidget(owner_);
  auto* optional = new QGroupBox("Optional Information", this);
  auto* optionalLayout = new QVBoxLayout(optional);
  auto* note = new QLabel(
      "Note: The following information should only be filled out if the user's nickname is not registered.",
      optional);
  note->setWordWrap(true);
  optionalLayout->addWidget(note);
  auto* optionalForm = new QFormLayout;
  optionalLayout->addLayout(optionalForm);
  userId_ = NamedEdit("userId", optional);
  hostName_ = NamedEdit("hostName", optional);
  optionalForm->addRow("&Userid:", userId_);
  optionalForm->addRow("&Hostname:", hostName_);
  layout->addWidget(optional);
  auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  layout->addWidget(box);
  connect(box, &QDialogButtonBox::accepted, this, &RoomModeratorDialog::accept);
  connect(box, &QDialogButtonBox::rejected, this, &RoomModeratorDialog::reject);
  config::SetText(nickname_, model_.nickname);
  owner_->setChecked(model_.owner);
  config::SetText(userId_, model_.userId);
  config::SetText(hostName_, model_.hostName);
  model_.OnShowWindow();
}

void RoomModeratorDialog::accept() {
  // The typed values reach the model only here, so Cancel copies none of them. After a refusal the
  // model keeps them until the next OK overwrites them.
  model_.nickname = config::Text(nickname_);
  model_.owner = owner_->isChecked();
  model_.userId = config::Text(userId_);
  model_.hostName = config::Text(hostName_);
  if (!model_.OnOK()) {
    // OnOK reports no field, so the focus goes to the nickname whatever the reason for the
    // refusal.
    nickname_->setFocus();
    return;
  }
  QDialog::accept();
}
