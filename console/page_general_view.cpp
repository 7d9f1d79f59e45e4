/*
 * Shows the general page and its advanced dialog as Qt widgets and moves values between them and
 * two widget-free models. On the page, FromControls copies the widgets into the model and then
 * lets the model validate them. In the dialog, a click on most boxes runs a round trip: controls
 * into fields, the model's handler, fields back into the controls. OK repeats the first half with
 * strict number checks and closes the dialog once the model agrees. In both classes an event
 * filter turns the loss of focus of one edit into a model check, and checking_ keeps that check
 * from starting again inside itself.
 */
#include "console/page_general_view.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QEvent>
#include <QFormLayout>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace {
// The parent owns the widget and deletes it, so callers keep plain pointers. The object name lets
// findChild reach the widget.
QLineEdit* NamedEdit(const char* name, QWidget* parent) {
  auto* edit = new QLineEdit(parent);
  edit->setObjectName(name);
  return edit;
}
QCheckBox* NamedBox(const char* name, const char* label, QWidget* parent) {
  auto* box = new QCheckBox(label, parent);
  box->setObjectName(name);
  return box;
}
}  // namespace

// ---- The page ----------------------------------------------------------------

GeneralPageView::GeneralPageView(CMyPropertyPage1_Gen& page, QWidget* parent) : PageView(page, parent), page_(page) {
  // The constructor leaves the edits empty; ToControls fills them from the page.
  auto* form = new QFormLayout(this);
  serverName_ = NamedEdit("serverName", this);
  description_ = NamedEdit("description", this);
  contact_ = NamedEdit("contact", this);
  email_ = NamedEdit("email", this);
  defaultRoom_ = NamedEdit("defaultRoom", this);
  // The limit counts QString characters, not bytes of the std::string, so 32 accented letters fit
  // although they take more than 32 bytes in UTF-8.
  defaultRoom_->setMaxLength(32);
  form->addRow("Server &Name:", serverName_);
  form->addRow("&Description:", description_);
  form->addRow("&Contact Info:", contact_);
  form->addRow("Contact &Email:", email_);
  form->addRow("Default &Room:", defaultRoom_);
  startup_ = NamedBox("startup", "Run at system &startup", this);
  form->addRow(startup_);
  auto* advanced = new QPushButton("&Advanced...", this);
  advanced->setObjectName("advanced");
  form->addRow(advanced);
  serverName_->installEventFilter(this);

  // The page builds the model and this lambda supplies the window, which lives just for the modal
  // run. The dialog's handlers write into the model while it is open, so a cancelled dialog can
  // leave changed fields behind; the result tells the page whether they count.
  page_.runAdvanced = [this](CAdvancedDlg& model) {
    AdvancedDialog dialog(model, this);
    return config::RunDialog(dialog) == QDialog::Accepted;
  };
  connect(advanced, &QPushButton::clicked, this, [this] { page_.OnAdvanced(); });
}

void GeneralPageView::ToControls() {
  config::SetText(serverName_, page_.serverName);
  config::SetText(description_, page_.description);
  config::SetText(contact_, page_.contact);
  config::SetText(email_, page_.email);
  config::SetText(defaultRoom_, page_.defaultRoom);
  startup_->setChecked(page_.startup);
}

// The fields are overwritten before Validate runs, because it checks the page's fields and not the
// widgets. After a refusal the page therefore holds the refused texts, and the caller must stop on
// false.
bool GeneralPageView::FromControls() {
  page_.serverName = config::Text(serverName_);
  page_.description = config::Text(description_);
  page_.contact = config::Text(contact_);
  page_.email = config::Text(email_);
  page_.defaultRoom = config::Text(defaultRoom_);
  page_.startup = startup_->isChecked();
  std::string problem;
  if (page_.Validate(&problem)) return true;
  config::Message(problem, config::Icon::kStop);
  return false;
}

bool GeneralPageView::eventFilter(QObject* watched, QEvent* event) {
  // The check's own message box takes the focus too: one check at a time.
  if (watched == serverName_ && event->type() == QEvent::FocusOut && !checking_) {
    checking_ = true;
    // checking_ is still set while the focus goes back, so a focus change caused by the message or
    // by setFocus does not start a second check.
    if (!page_.OnServerNameKillFocus(config::Text(serverName_))) serverName_->setFocus();
    checking_ = false;
  }
  // The event goes on in either case, so the edit still does its own work on losing the focus.
  return PageView::eventFilter(watched, event);
}

// ---- Advanced Options --------------------------------------------------------

AdvancedDialog::AdvancedDialog(CAdvancedDlg& model, QWidget* parent) : QDialog(parent), model_(model) {
  setObjectName("advancedOptions");
  setWindowTitle("Advanced Options");
  auto* layout = new QVBoxLayout(this);
  auto* note = new QLabel(
      "These values control advanced features of the Loquorium server.  Changes to these values may adversely "
      "effect the operation of the server.  You must restart the server after making change.",
      this);
  note->setWordWrap(true);
  layout->addWidget(note);
  auto* grid = new QGridLayout;
  layout->addLayout(grid);
  disableDns_ = NamedBox("disableDns", "Disable DNS lookups", this);
  limit_ = NamedBox("limit", "&Limit connections:", this);
  limitEdit_ = NamedEdit("limitEdit", this);
  limitSpin_ = new QSpinBox(this);
  limitSpin_->setObjectName("limitSpin");
  // The range binds the spin box alone. FromControls reads the edit beside it and takes 0 to
  // 999999 there on OK.
  limitSpin_->setRange(1, 99999);
  onlyHost_ = NamedBox("onlyHost", "&Only this hostname:", this);
  hostName_ = NamedEdit("hostName", this);
  ircdOnly_ = NamedBox("ircdOnly", "IRCD (RFC 1459) only", this);
  runAsService_ = NamedBox("runAsService", "&Run as a service", this);
  chatPorts_ = NamedEdit("chatPorts", this);
  webPortLabel_ = new QLabel("&Web Port:", this);
  webPort_ = NamedEdit("webPort", this);
  // The label's & shortcut moves the focus to its buddy; without one the key would do nothing for
  // the edit.
  webPortLabel_->setBuddy(webPort_);
  disableWeb_ = NamedBox("disableWeb", "&Disable Web Server", this);
  auto* portsLabel = new QLabel("&Chat Ports:", this);
  portsLabel->setBuddy(chatPorts_);
  // row++ stands at the last widget of a grid row, so widgets that share a row must be added
  // before it.
  int row = 0;
  grid->addWidget(disableDns_, row++, 0, 1, 3);
  grid->addWidget(limit_, row, 0);
  grid->addWidget(limitEdit_, row, 1);
  grid->addWidget(limitSpin_, row++, 2);
  grid->addWidget(onlyHost_, row, 0);
  grid->addWidget(hostName_, row++, 1, 1, 2);
  grid->addWidget(ircdOnly_, row++, 0, 1, 3);
  grid->addWidget(runAsService_, row++, 0, 1, 3);
  grid->addWidget(portsLabel, row, 0);
  grid->addWidget(chatPorts_, row++, 1, 1, 2);
  grid->addWidget(webPortLabel_, row, 0);
  grid->addWidget(webPort_, row, 1);
  grid->addWidget(disableWeb_, row++, 2);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  layout->addWidget(buttons);
  connect(buttons, &QDialogButtonBox::accepted, this, &AdvancedDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &AdvancedDialog::reject);

  // clicked comes from the user and not from setChecked, so the ToControls at the end of Run
  // cannot set off the handlers again.
  connect(limit_, &QCheckBox::clicked, this, [this] { Run([this] { model_.OnLimit(); }); });
  connect(onlyHost_, &QCheckBox::clicked, this, [this] { Run([this] { model_.OnOnlyHostname(); }); });
  connect(ircdOnly_, &QCheckBox::clicked, this, [this] { Run([this] { model_.OnIrcdOnly(); }); });
  connect(disableWeb_, &QCheckBox::clicked, this, [this] { Run([this] { model_.OnDisableWeb(); }); });
  connect(runAsService_, &QCheckBox::clicked, this, [this] { Run([this] { model_.OnRunAsService(); }); });
  connect(limitSpin_, &QSpinBox::valueChanged, this,
          [this](int value) { limitEdit_->setText(QString::number(value)); });
  chatPorts_->installEventFilter(this);

  // The model's own initialisation comes first because ToControls shows the fields and the enabled
  // states as they are at that moment.
  model_.OnInitDialog();
  ToControls();
}

// Both number edits are rewritten too. If the web port edit holds text that does not parse while
// the model has 8000, a click on a box brings 8000 back into the edit.
void AdvancedDialog::ToControls() {
  disableDns_->setChecked(model_.disableDns);
  limit_->setChecked(model_.limitEnabled);
  limitEdit_->setText(QString::number(model_.connectionLimit));
  limitEdit_->setEnabled(model_.limitControlsEnabled);
  limitSpin_->setEnabled(model_.limitControlsEnabled);
  onlyHost_->setChecked(model_.onlyThisHostName);
  config::SetText(hostName_, model_.hostName);
  hostName_->setEnabled(model_.hostNameEnabled);
  ircdOnly_->setChecked(model_.ircdOnly);
  runAsService_->setChecked(model_.runAsService);
  runAsService_->setEnabled(model_.runAsServiceEnabled);
  config::SetText(chatPorts_, model_.chatPorts);
  webPort_->setText(QString::number(model_.webPort));
  webPort_->setEnabled(model_.webPortEnabled);
  disableWeb_->setChecked(model_.disableWeb);
  disableWeb_->setEnabled(model_.disableWebEnabled);
}

// With exchangeNumbers the result is false when a number is refused; boxes and texts are in the
// model by then, which does no harm while the dialog stays open. The limit is tested first, and a
// refusal there leaves the port untested. The port's upper bound matters because 73536 cut to 16
// bits would be 8000.
bool AdvancedDialog::FromControls(bool exchangeNumbers) {
  model_.disableDns = disableDns_->isChecked();
  model_.limitEnabled = limit_->isChecked();
  model_.onlyThisHostName = onlyHost_->isChecked();
  model_.hostName = config::Text(hostName_);
  model_.ircdOnly = ircdOnly_->isChecked();
  model_.runAsService = runAsService_->isChecked();
  model_.chatPorts = config::Text(chatPorts_);
  model_.disableWeb = disableWeb_->isChecked();
  if (!exchangeNumbers) {
    // A box handler takes what parses and leaves the rest to OK.
    if (auto limit = config::ParseInteger(config::Text(limitEdit_))) model_.connectionLimit = *limit;
    if (auto port = config::ParseInteger(config::Text(webPort_))) model_.webPort = *port;
    return true;
  }
  // The web port is a TCP port (0 switches the web server off): a larger
  // number would reach the listener cut to another port.
  return config::TakeInteger(limitEdit_, 0, 999999, model_.connectionLimit) &&
         config::TakeInteger(webPort_, 0, 65535, model_.webPort);
}

bool AdvancedDialog::eventFilter(QObject* watched, QEvent* event) {
  if (watched == chatPorts_ && event->type() == QEvent::FocusOut && !checking_) {
    checking_ = true;
    // OnPortsKillFocus works on the model's field, so the typed text has to be there first. The
    // other controls are not read here.
    model_.chatPorts = config::Text(chatPorts_);
    model_.OnPortsKillFocus();
    checking_ = false;
  }
  return QDialog::eventFilter(watched, event);
}

// OnOK judges the model, so the strict exchange must succeed before it is asked. A false from
// either keeps the dialog open with the controls as typed.
void AdvancedDialog::accept() {
  if (!FromControls(true)) return;
  if (!model_.OnOK()) return;
  QDialog::accept();
}
