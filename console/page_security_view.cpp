/*
 * Builds the widgets of the page and of its four dialogs, and moves values between them and the
 * widget-free models. The view's constructor wires buttons to the page's handlers and gives the
 * page four runner functions. A handler calls a runner with a model; the runner builds the
 * matching dialog over that model by reference and reports whether it ended with OK. The dialog
 * constructors copy model to widgets, and the accept overrides copy back, so the model must
 * outlive its dialog. In the ban, nickname and word dialogs the model's OnOK decides whether the
 * dialog may close.
 */
#include "console/page_security_view.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QVBoxLayout>

#include "console/config_widgets.h"

using config::NamedBox;
using config::NamedButton;
using config::NamedEdit;

namespace {
// Adds the button row at the point layout has reached, so callers build their fields first. The
// row is a child of dialog, which deletes it.
QDialogButtonBox* OkCancel(QDialog* dialog, QBoxLayout* layout) {
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
  layout->addWidget(buttons);
  // QDialog::accept is virtual, so this connection to the base class still reaches the accept
  // override of the dialog at hand, where the input is read and checked.
  QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
  return buttons;
}

// One of the page's three groups: a list with Add, Edit and Delete.
template <typename Page>
config::SortedListWidget* ListGroup(QWidget* parent, QBoxLayout* layout, const char* title, const char* prefix,
                                    config::SortedList& model, Page& page, void (Page::*add)(),
                                    void (Page::*edit)(), void (Page::*remove)()) {
  // The widgets made here are children of parent or of the group, so Qt frees them with the view.
  // The model is held by the page, and the list widget is only a display of it.
  auto* group = new QGroupBox(title, parent);
  layout->addWidget(group);
  auto* row = new QHBoxLayout(group);
  auto* list = new config::SortedListWidget(model, group);
  // The prefix keeps the object names of the three groups apart: "ban" gives "banList", "nick"
  // gives "nickList".
  list->setObjectName(QString(prefix) + "List");
  const config::ListButtons buttons = config::AddListButtons(row, list, group, prefix, /*stretch=*/false);
  // The handlers run long after this function has returned. The member pointers are therefore
  // captured by value, while page is a reference to the object the caller passed and must live as
  // long as the buttons do.
  config::ConnectListButtons(
      parent, buttons, list, [&page, add] { (page.*add)(); }, [&page, edit] { (page.*edit)(); },
      [&page, remove] { (page.*remove)(); });
  return list;
}
}  // namespace

// Makes the three groups from top to bottom, then the button for the advanced options, and last
// the runners. The page opens its dialogs through these runners, so it needs no knowledge of
// widgets.
SecurityPageView::SecurityPageView(CMyPropertyPage4_Hub& page, QWidget* parent) : PageView(page, parent), page_(page) {
  using Hub = CMyPropertyPage4_Hub;
  auto* layout = new QVBoxLayout(this);
  bans_ = ListGroup(this, layout, "Server Bans (Klines)", "ban", page_.bans, page_, &Hub::OnAddBan, &Hub::OnEditBan,
                    &Hub::OnDeleteBan);
  nicknames_ = ListGroup(this, layout, "Prohibited Nicknames", "nick", page_.nicknames, page_, &Hub::OnAddNick,
                         &Hub::OnEditNick, &Hub::OnDeleteNick);
  words_ = ListGroup(this, layout, "Forbidden Words", "word", page_.words, page_, &Hub::OnAddWord, &Hub::OnEditWord,
                     &Hub::OnDeleteWord);
  auto* advanced = NamedButton("securityAdvanced", "Advanced...", this);
  layout->addWidget(advanced, 0, Qt::AlignRight);
  // The click goes to the page, not straight to a dialog: OnAdvanced is the page's place to
  // prepare the model and to take the result.
  connect(advanced, &QPushButton::clicked, this, [this] { page_.OnAdvanced(); });

  // The captured this makes the view the dialog's parent and ties the runner to the view's
  // lifetime: the page may call it only while the view exists. The dialog lives on the stack for
  // one call, and what the user typed survives it in model.
  page_.runBanDialog = [this](CServerBanDlg& model) {
    ServerBanDialog dialog(model, this);
    return config::RunDialog(dialog) == QDialog::Accepted;
  };
  page_.runNickDialog = [this](CProhibitedNickDlg& model) {
    ProhibitedNickDialog dialog(model, this);
    return config::RunDialog(dialog) == QDialog::Accepted;
  };
  page_.runWordDialog = [this](CForbiddenWordDlg& model) {
    ForbiddenWordDialog dialog(model, this);
    return config::RunDialog(dialog) == QDialog::Accepted;
  };
  // True is the sign that the values were confirmed. After Cancel the model can still differ from
  // what was passed in, because a click on the flood box writes to it at once.
  page_.runAdvancedDialog = [this](CAdvSecurityDlg& model) {
    AdvSecurityDialog dialog(model, this);
    return config::RunDialog(dialog) == QDialog::Accepted;
  };
}

// Redraws the lists from the page's models. The switches need nothing here, since their widgets
// exist only inside the advanced dialog, which loads them each time it is built.
void SecurityPageView::ToControls() {
  bans_->Refresh();
  nicknames_->Refresh();
  words_->Refresh();
}

// ---- Server Ban ----------------------------------------------------------------

ServerBanDialog::ServerBanDialog(CServerBanDlg& model, QWidget* parent) : QDialog(parent), model_(model) {
  setObjectName("serverBan");
  setWindowTitle("Server Ban");
  auto* layout = new QVBoxLayout(this);
  auto* form = new QFormLayout;
  layout->addLayout(form);
  userId_ = NamedEdit("userId", this);
  hostName_ = NamedEdit("hostName", this);
  reason_ = NamedEdit("reason", this);
  form->addRow("Userid:", userId_);
  form->addRow("Hostname:", hostName_);
  form->addRow("Reason:", reason_);
  auto* global = new QLabel("This entry is global", this);
  global->setObjectName("globalNote");
  // Decided once, when the dialog is built; a later change of model_.global would not show.
  global->setVisible(model_.global);
  layout->addWidget(global);
  OkCancel(this, layout);
  // For a new entry this shows the model's defaults, "*" for both user and host, which together
  // make the mask "*@*".
  config::SetText(userId_, model_.userId);
  config::SetText(hostName_, model_.hostName);
  config::SetText(reason_, model_.reason);
}

// The texts go into the model before OnOK, because OnOK and Mask work on the model's fields:
// "guest" and "*" give "guest@*". If OnOK refuses, the base accept is not reached, so the dialog
// stays open with the text as typed.
void ServerBanDialog::accept() {
  model_.userId = config::Text(userId_);
  model_.hostName = config::Text(hostName_);
  model_.reason = config::Text(reason_);
  if (!model_.OnOK()) return;
  QDialog::accept();
}

// ---- Prohibited Nickname -------------------------------------------------------

ProhibitedNickDialog::ProhibitedNickDialog(CProhibitedNickDlg& model, QWidget* parent)
    : QDialog(parent), model_(model) {
  setObjectName("prohibitedNickname");
  setWindowTitle("Prohibited Nickname");
  auto* layout = new QVBoxLayout(this);
  auto* form = new QFormLayout;
  layout->addLayout(form);
  nickname_ = NamedEdit("nickname", this);
  reason_ = NamedEdit("reason", this);
  form->addRow("&Nickname:", nickname_);
  form->addRow("&Reason:", reason_);
  OkCancel(this, layout);
  // Must run before accept can overwrite nickname: it keeps the starting name in initialNickname,
  // the model's only record of it once the user has pressed OK, even if that OK is refused and
  // tried again.
  model_.OnShowWindow();
  config::SetText(nickname_, model_.nickname);
  config::SetText(reason_, model_.reason);
}

// As for the bans, the model judges the exchanged text. A refusal puts the focus back on the
// nickname, whichever field the user was in.
void ProhibitedNickDialog::accept() {
  model_.nickname = config::Text(nickname_);
  model_.reason = config::Text(reason_);
  if (!model_.OnOK()) {
    nickname_->setFocus();
    return;
  }
  QDialog::accept();
}

// ---- Forbidden Word ------------------------------------------------------------

ForbiddenWordDialog::ForbiddenWordDialog(CForbiddenWordDlg& model, QWidget* parent)
    : QDialog(parent), model_(model) {
  setObjectName("forbiddenWord");
  setWindowTitle("Forbidden Word");
  auto* layout = new QVBoxLayout(this);
  auto* form = new QFormLayout;
  layout->addLayout(form);
  word_ = NamedEdit("word", this);
  substitution_ = NamedEdit("substitution", this);
  warning_ = NamedEdit("warning", this);
  form->addRow("Forbidden Word:", word_);
  form->addRow("Substitution:", substitution_);
  form->addRow("Warning Msg:", warning_);
  anywhere_ = NamedBox("anywhere", "Anywhere in a word?", this);
  layout->addWidget(anywhere_);
  OkCancel(this, layout);
  // Keeps the starting word in initialWord while word still holds it; each OK replaces word with
  // the edit's text.
  model_.OnInitDialog();
  config::SetText(word_, model_.word);
  // A new word starts with the model's defaults, so substitution and warning are filled in before
  // the user types anything.
  config::SetText(substitution_, model_.substitution);
  config::SetText(warning_, model_.warning);
  anywhere_->setChecked(model_.anywhereInWord);
}

// The focus is set when the dialog is shown, after the base class has handled the event, so typing
// starts in the word field whatever the tab order is.
void ForbiddenWordDialog::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  word_->setFocus();
}

// All four values are copied before the check, so a refused OK leaves the model holding the latest
// input; the next OK copies them again.
void ForbiddenWordDialog::accept() {
  model_.word = config::Text(word_);
  model_.substitution = config::Text(substitution_);
  model_.warning = config::Text(warning_);
  model_.anywhereInWord = anywhere_->isChecked();
  if (!model_.OnOK()) return;
  QDialog::accept();
}

// ---- Advanced Security Options -------------------------------------------------

AdvSecurityDialog::AdvSecurityDialog(CAdvSecurityDlg& model, QWidget* parent) : QDialog(parent), model_(model) {
  setObjectName("advancedSecurity");
  setWindowTitle("Advanced Security Options");
  auto* layout = new QVBoxLayout(this);
  floodGroup_ = new QGroupBox("Flood Detection", this);
  auto* floodForm = new QFormLayout(floodGroup_);
  // A child of the dialog and not of floodGroup_: unticking it disables the group, and a box
  // inside would be disabled too and could not be ticked again.
  flood_ = NamedBox("flood", "Disconnect user when flooding detected", this);
  layout->addWidget(flood_);
  interval_ = NamedEdit("interval", floodGroup_);
  penalties_ = NamedEdit("penalties", floodGroup_);
  auto* intervalRow = new QHBoxLayout;
  intervalRow->addWidget(interval_);
  // The spin ranges here and for the penalties and rooms below are repeated in accept, because a
  // number can also be typed into the edit. Change both places together.
  intervalRow->addWidget(config::SpinFor(interval_, "intervalSpin", 1, 10000, floodGroup_));
  auto* penaltiesRow = new QHBoxLayout;
  penaltiesRow->addWidget(penalties_);
  penaltiesRow->addWidget(config::SpinFor(penalties_, "penaltiesSpin", 1, 100, floodGroup_));
  auto* intervalLabel = new QLabel("Minimum seconds between messages:", floodGroup_);
  auto* penaltiesLabel = new QLabel("Maximum penalties before disconnect:", floodGroup_);
  floodForm->addRow(intervalLabel, intervalRow);
  floodForm->addRow(penaltiesLabel, penaltiesRow);
  layout->addWidget(floodGroup_);
  auto* form = new QFormLayout;
  rooms_ = NamedEdit("rooms", this);
  // Digits only, as the template's edit takes them.
  rooms_->setValidator(new QIntValidator(0, 99999999, rooms_));
  auto* roomsRow = new QHBoxLayout;
  roomsRow->addWidget(rooms_);
  roomsRow->addWidget(config::SpinFor(rooms_, "roomsSpin", 1, 10000, this));
  form->addRow("Max rooms a user can be in:", roomsRow);
  layout->addLayout(form);
  spoof_ = NamedBox("spoof", "IP Addr Spoof Protection", this);
  audit_ = NamedBox("audit", "&Auditing", this);
  hide_ = NamedBox("hide", "&Hide Hostname Details", this);
  layout->addWidget(spoof_);
  layout->addWidget(audit_);
  layout->addWidget(hide_);
  OkCancel(this, layout);

  // The widgets are loaded before the clicked handler is connected. QCheckBox::clicked does not
  // fire for setChecked anyway, so the flood state has to be applied by hand afterwards.
  const SecuritySwitches& v = model_.values;
  flood_->setChecked(v.floodControl);
  interval_->setText(QString::number(v.floodInterval));
  penalties_->setText(QString::number(v.floodPenalties));
  rooms_->setText(QString::number(v.roomsPerUser));
  spoof_->setChecked(v.spoofProtection);
  audit_->setChecked(v.auditing);
  hide_->setChecked(v.hideHostNames);
  // Works out floodControlsEnabled from values.floodControl; ApplyFlood then reads it, so the
  // order matters.
  model_.OnInitDialog();
  ApplyFlood();
  connect(flood_, &QCheckBox::clicked, this, [this] {
    // The model's flag must follow the box before OnFloodBox runs, since OnFloodBox looks at the
    // model and not at the widget.
    model_.values.floodControl = flood_->isChecked();
    model_.OnFloodBox();
    ApplyFlood();
  });
}

void AdvSecurityDialog::ApplyFlood() { floodGroup_->setEnabled(model_.floodControlsEnabled); }

// Checks the three numbers before touching the switches. The first one refused ends the attempt
// with the dialog still open; numbers accepted before it may already be in the model, and the next
// OK reads them again.
void AdvSecurityDialog::accept() {
  SecuritySwitches& v = model_.values;
  // The spin controls' ranges: outside them a stored number would make
  // the server's flood rule or room limit meaningless.
  if (!config::TakeInteger(interval_, 1, 10000, v.floodInterval)) return;
  if (!config::TakeInteger(penalties_, 1, 100, v.floodPenalties)) return;
  // The edit's validator lets 20000 through, as it allows up to 99999999; this narrower range is
  // what stops it.
  if (!config::TakeInteger(rooms_, 1, 10000, v.roomsPerUser)) return;
  v.floodControl = flood_->isChecked();
  v.spoofProtection = spoof_->isChecked();
  v.auditing = audit_->isChecked();
  v.hideHostNames = hide_->isChecked();
  QDialog::accept();
}
