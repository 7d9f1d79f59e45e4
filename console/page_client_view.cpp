/*
 * Builds the widgets of the client page and its class dialog, and carries values between them and
 * the widget-free models. Button clicks go to the page, which asks for the dialog back through
 * runClassDialog; the view then shows a ClientClassDialog over the model it was handed. That
 * dialog loads the model once, when built, and writes it back when OK is pressed. The message of
 * the day goes to the page at each change of its text, unless the page's own text is being loaded.
 */
#include "console/page_client_view.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QVBoxLayout>

#include "console/config_widgets.h"

using config::NamedBox;
using config::NamedEdit;

ClientPageView::ClientPageView(CMyPropertyPage2_Client& page, QWidget* parent) : PageView(page, parent), page_(page) {
  auto* layout = new QVBoxLayout(this);
  auto* group = new QGroupBox("Client Configurations", this);
  layout->addWidget(group);
  auto* groupLayout = new QVBoxLayout(group);
  groupLayout->addWidget(new QLabel("The topmost matching entry will be used", group));
  auto* row = new QHBoxLayout;
  groupLayout->addLayout(row);
  list_ = new config::SortedListWidget(page_.classes, group);
  list_->setObjectName("classes");
  const config::ListButtons buttons = config::AddListButtons(row, list_, group);

  auto* motdGroup = new QGroupBox("Server Welcome / Message of the Day", this);
  layout->addWidget(motdGroup);
  auto* motdLayout = new QVBoxLayout(motdGroup);
  motd_ = new QPlainTextEdit(motdGroup);
  motd_->setObjectName("motd");
  motdLayout->addWidget(motd_);

  // The dialog lives for one run and edits the page's model by reference. The callback captures
  // this view, so it can be called only while the view exists.
  page_.runClassDialog = [this](CClientClassDlg& model) {
    ClientClassDialog dialog(model, this);
    return config::RunDialog(dialog) == QDialog::Accepted;
  };
  config::ConnectListButtons(
      this, buttons, list_, [this] { page_.OnAdd(); }, [this] { page_.OnEdit(); }, [this] { page_.OnDelete(); });
  connect(motd_, &QPlainTextEdit::textChanged, this, [this] {
    // Only the administrator's edits stamp the text, not its loading.
    if (!loading_) page_.OnMotdChange(config::LinesForStore(motd_->toPlainText()));
  });
}

void ClientPageView::ToControls() {
  // QPlainTextEdit emits textChanged for setPlainText too, and does so before the call returns, so
  // a flag around the call is enough to keep a load from reaching OnMotdChange.
  loading_ = true;
  motd_->setPlainText(config::LinesForEdit(page_.motd));
  loading_ = false;
  list_->Refresh();
}

ClientClassDialog::ClientClassDialog(CClientClassDlg& model, QWidget* parent) : QDialog(parent), model_(model) {
  setObjectName("clientClass");
  setWindowTitle("Client Class");
  auto* layout = new QVBoxLayout(this);
  auto* form = new QFormLayout;
  layout->addLayout(form);
  name_ = NamedEdit("className", this);
  userId_ = NamedEdit("userId", this);
  password_ = NamedEdit("password", this, true);
  fromHost_ = NamedEdit("fromHost", this);
  ping_ = NamedEdit("ping", this);
  pingSpin_ = config::SpinFor(ping_, "pingSpin", 0, 9999, this);
  form->addRow("ClassName:", name_);
  form->addRow("Userid:", userId_);
  form->addRow("Password:", password_);
  form->addRow("From host:", fromHost_);
  auto* pingRow = new QHBoxLayout;
  pingRow->addWidget(ping_);
  pingRow->addWidget(pingSpin_);
  form->addRow("Ping freq:", pingRow);
  multiple_ = NamedBox("multiple", "Multiple clients per host", this);
  simple_ = NamedBox("simple", "Simple, restricted clients only", this);
  layout->addWidget(multiple_);
  layout->addWidget(simple_);
  auto* signon = new QGroupBox("Signon Options", this);
  auto* signonLayout = new QVBoxLayout(signon);
  welcome_ = NamedBox("welcome", "Alternate Welcome Msg", signon);
  motd_ = NamedBox("sendMotd", "Send Msg of the Day", signon);
  lusers_ = NamedBox("sendLusers", "Send LUSERS info", signon);
  signonLayout->addWidget(welcome_);
  signonLayout->addWidget(motd_);
  signonLayout->addWidget(lusers_);
  layout->addWidget(signon);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  layout->addWidget(buttons);
  // OK runs the override below, which can leave the dialog open; Cancel goes to QDialog::reject
  // and writes nothing to the model.
  connect(buttons, &QDialogButtonBox::accepted, this, &ClientClassDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &ClientClassDialog::reject);

  config::SetText(name_, model_.className);
  config::SetText(userId_, model_.userId);
  config::SetText(password_, model_.password);
  config::SetText(fromHost_, model_.fromHost);
  pingSpin_->setValue(model_.pingFrequency);
  // Set after the spin control, so the last text written here is the model's own number. accept
  // reads this edit, not the spin control.
  ping_->setText(QString::number(model_.pingFrequency));
  multiple_->setChecked(model_.multipleClients);
  simple_->setChecked(model_.simpleClientsOnly);
  welcome_->setChecked(model_.alternateWelcome);
  motd_->setChecked(model_.sendMotd);
  lusers_->setChecked(model_.sendLusers);
}

void ClientClassDialog::accept() {
  // The ping text is taken first: if it fails, the model has not been touched.
  int ping = 0;
  // The spin control's range: a negative number would be stored as
  // billions of seconds.
  if (!config::TakeInteger(ping_, 0, 9999, ping)) return;
  // The model is filled before OnOK, which judges the model and not the widgets. After a refusal
  // and then Cancel it still holds the refused texts, so a caller must go by the dialog's result.
  model_.className = config::Text(name_);
  model_.userId = config::Text(userId_);
  model_.password = config::Text(password_);
  model_.fromHost = config::Text(fromHost_);
  model_.pingFrequency = ping;
  model_.multipleClients = multiple_->isChecked();
  model_.simpleClientsOnly = simple_->isChecked();
  model_.alternateWelcome = welcome_->isChecked();
  model_.sendMotd = motd_->isChecked();
  model_.sendLusers = lusers_->isChecked();
  if (!model_.OnOK()) {
    name_->setFocus();
    return;
  }
  QDialog::accept();
}
