/*
 * Shows the hub and server lists with the mode switch, and the dialog that edits one connection.
 * Clicks on the page go to the page object, whose handlers come back through runConnectionDialog
 * to open a ServerConnDialog over their model. The dialog loads its widgets from the model, lets
 * the model work out which controls are enabled after a click, and on OK copies everything back
 * for the model's OnOK to judge. State thus lives in page and model; ApplyMode and ApplyEnabled
 * only carry it to the widgets and must run after it has changed.
 */
#include "console/page_servers_view.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QRadioButton>
#include <QVBoxLayout>

#include "console/config_widgets.h"

using config::NamedBox;
using config::NamedEdit;

namespace {
// A list with Add, Edit and Delete beside it, inside group.
config::SortedListWidget* ListWithButtons(QGroupBox* group, config::SortedList& model, const char* prefix,
                                          config::ListButtons* buttons) {
  // Built with group as its parent, the row becomes that group's layout, so a group can be passed
  // here only once.
  auto* row = new QHBoxLayout(group);
  auto* list = new config::SortedListWidget(model, group);
  list->setObjectName(QString(prefix) + "List");
  *buttons = config::AddListButtons(row, list, group, prefix);
  return list;
}
}  // namespace

// Builds the widgets and connections but loads no data; ToControls does that.
ServersPageView::ServersPageView(CMyPropertyPage3_Conn& page, QWidget* parent) : PageView(page, parent), page_(page) {
  auto* layout = new QVBoxLayout(this);
  auto* mode = new QGroupBox("Network Configuration", this);
  auto* modeLayout = new QHBoxLayout(mode);
  simple_ = new QRadioButton("Simple", mode);
  simple_->setObjectName("simple");
  complex_ = new QRadioButton("Complex", mode);
  complex_->setObjectName("complex");
  modeLayout->addWidget(simple_);
  modeLayout->addWidget(complex_);
  layout->addWidget(mode);

  config::ListButtons hubButtons{}, serverButtons{};
  hubGroup_ = new QGroupBox("Hub Servers", this);
  hubList_ = ListWithButtons(hubGroup_, page_.hubs, "hub", &hubButtons);
  // Kept because ApplyMode switches the hub Add button itself.
  hubAdd_ = hubButtons.add;
  layout->addWidget(hubGroup_);
  lowerGroup_ = new QGroupBox("Other Servers", this);
  lowerGroup_->setObjectName("lowerGroup");
  serverList_ = ListWithButtons(lowerGroup_, page_.servers, "server", &serverButtons);
  layout->addWidget(lowerGroup_);

  // Called by the page's Add and Edit. The dialog exists for this one call and works on the page's
  // model by reference; the view is captured, so the runner may be used only while the view
  // exists.
  page_.runConnectionDialog = [this](CServerConnDlg& model) {
    ServerConnDialog dialog(model, this);
    return config::RunDialog(dialog) == QDialog::Accepted;
  };
  // The clicked signal comes from the user and not from setChecked, so ToControls can set the
  // buttons without calling OnMode again. OnMode runs first, because ApplyMode reads the mode it
  // stores.
  connect(simple_, &QRadioButton::clicked, this, [this] {
    page_.OnMode(false);
    ApplyMode();
  });
  connect(complex_, &QRadioButton::clicked, this, [this] {
    page_.OnMode(true);
    ApplyMode();
  });
  config::ConnectListButtons(
      this, hubButtons, hubList_, [this] { page_.OnAddHub(); }, [this] { page_.OnEditHub(); },
      [this] { page_.OnDeleteHub(); });
  config::ConnectListButtons(
      this, serverButtons, serverList_, [this] { page_.OnAddServer(); }, [this] { page_.OnEditServer(); },
      [this] { page_.OnDeleteServer(); });
}

// Checking one radio button unchecks the other, as they share a parent and are exclusive by
// default.
void ServersPageView::ToControls() {
  (page_.complex ? complex_ : simple_)->setChecked(true);
  // Needed explicitly, since setChecked does not trigger the clicked handlers.
  ApplyMode();
}

void ServersPageView::ApplyMode() {
  hubGroup_->setEnabled(page_.complex);
  hubList_->setEnabled(page_.complex);
  hubAdd_->setEnabled(page_.complex);
  // Switching to simple mode clears the hub selection in the page's model; the refresh brings the
  // widget into line with it.
  hubList_->Refresh();
  // The lower list holds the same entries in both modes; just its title changes, "Leaf Servers" in
  // complex mode and "Other Servers" in simple mode.
  lowerGroup_->setTitle(QString::fromStdString(page_.LowerTitle()));
  serverList_->Refresh();
}

// ---- Server Connection -------------------------------------------------------

ServerConnDialog::ServerConnDialog(CServerConnDlg& model, QWidget* parent) : QDialog(parent), model_(model) {
  setObjectName("serverConnection");
  setWindowTitle("Server Connection");
  auto* layout = new QVBoxLayout(this);
  name_ = NamedEdit("connectionName", this);
  layout->addWidget(name_);
  disabled_ = NamedBox("disabled", "Disabled", this);
  leaves_ = NamedBox("leaves", "May not connect leaves", this);
  auto* boxes = new QHBoxLayout;
  boxes->addWidget(disabled_);
  boxes->addWidget(leaves_);
  layout->addLayout(boxes);
  auto* form = new QFormLayout;
  layout->addLayout(form);
  serverName_ = NamedEdit("serverName", this);
  form->addRow("ServerName:", serverName_);
  ping_ = NamedEdit("ping", this);
  // The same limits as in accept, which has to check them again because the edit can be typed into
  // directly.
  pingSpin_ = config::SpinFor(ping_, "pingSpin", 10, 9999, this);
  auto* pingRow = new QHBoxLayout;
  pingRow->addWidget(ping_);
  pingRow->addWidget(pingSpin_);
  form->addRow("Ping freq:", pingRow);

  connectOut_ = new QGroupBox("Connect-Out Info", this);
  auto* outLayout = new QFormLayout(connectOut_);
  // Its parent is the dialog, not connectOut_: the group is disabled while this box is unticked,
  // and inside it the box could never be ticked again.
  allowConnectOut_ = NamedBox("allowConnectOut", "Allow connect-out to server", this);
  layout->addWidget(allowConnectOut_);
  hostName_ = NamedEdit("hostName", connectOut_);
  port_ = NamedEdit("port", connectOut_);
  autoConnect_ = NamedBox("autoConnect", "Auto connect", connectOut_);
  frequency_ = NamedEdit("frequency", connectOut_);
  frequencySpin_ = config::SpinFor(frequency_, "frequencySpin", 1, 9999, connectOut_);
  frequencyLabel_ = new QLabel("Connect freq (secs):", connectOut_);
  outLayout->addRow("Hostname:", hostName_);
  outLayout->addRow("Port:", port_);
  outLayout->addRow(autoConnect_);
  auto* frequencyRow = new QHBoxLayout;
  frequencyRow->addWidget(frequency_);
  frequencyRow->addWidget(frequencySpin_);
  outLayout->addRow(frequencyLabel_, frequencyRow);
  layout->addWidget(connectOut_);

  auto* passwords = new QGroupBox("Passwords", this);
  auto* passwordForm = new QFormLayout(passwords);
  sent_ = NamedEdit("passwordSent", passwords, true);
  expected_ = NamedEdit("passwordExpected", passwords, true);
  passwordForm->addRow("Sent:", sent_);
  passwordForm->addRow("Expected:", expected_);
  layout->addWidget(passwords);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  layout->addWidget(buttons);
  // Leads to the override below, which closes the dialog only when the input passes.
  connect(buttons, &QDialogButtonBox::accepted, this, &ServerConnDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &ServerConnDialog::reject);

  // The name is read from the edit first, so that text typed since the last exchange is kept.
  // OnDisabled then adds or removes the marker, and the result goes back to the edit where the
  // user sees it.
  connect(disabled_, &QCheckBox::clicked, this, [this] {
    model_.connectionName = config::Text(name_);
    model_.disabled = disabled_->isChecked();
    model_.OnDisabled();
    config::SetText(name_, model_.connectionName);
  });
  connect(allowConnectOut_, &QCheckBox::clicked, this, [this] {
    // The model decides from its own flags, so they are fetched before it is asked and the result
    // is applied after.
    FromBoxes();
    model_.OnConnectOut();
    ApplyEnabled();
  });
  connect(autoConnect_, &QCheckBox::clicked, this, [this] {
    FromBoxes();
    model_.OnAutoConnect();
    ApplyEnabled();
  });

  // Comes first: it records the starting name for the uniqueness check and sets the enabled flags
  // that ToControls applies at its end.
  model_.OnInitDialog();
  pingSpin_->setValue(model_.pingFrequency);
  frequencySpin_->setValue(model_.connectFrequency);
  // The edits are filled after the spin boxes have been set, so their text is written from the
  // model last.
  ToControls();
}

// Ends with ApplyEnabled, so the model's enabled flags must be up to date before the call.
void ServerConnDialog::ToControls() {
  config::SetText(name_, model_.connectionName);
  disabled_->setChecked(model_.disabled);
  leaves_->setChecked(model_.mayNotConnectLeaves);
  config::SetText(serverName_, model_.serverName);
  ping_->setText(QString::number(model_.pingFrequency));
  allowConnectOut_->setChecked(model_.allowConnectOut);
  config::SetText(hostName_, model_.hostName);
  port_->setText(QString::number(model_.port));
  autoConnect_->setChecked(model_.autoConnect);
  frequency_->setText(QString::number(model_.connectFrequency));
  config::SetText(sent_, model_.passwordSent);
  config::SetText(expected_, model_.passwordExpected);
  ApplyEnabled();
}

// Takes the check boxes alone. Texts and numbers wait for accept, so a click on a box never
// complains about a field that is half typed.
void ServerConnDialog::FromBoxes() {
  model_.disabled = disabled_->isChecked();
  model_.mayNotConnectLeaves = leaves_->isChecked();
  model_.allowConnectOut = allowConnectOut_->isChecked();
  model_.autoConnect = autoConnect_->isChecked();
}

// A widget inside a disabled group is disabled whatever its own state. With connect-out allowed
// but auto connect off, the host name and port can be edited while the frequency cannot.
void ServerConnDialog::ApplyEnabled() {
  connectOut_->setEnabled(model_.connectOutControlsEnabled);
  // The frequency follows both boxes; the group's state covers the rest.
  frequencyLabel_->setEnabled(model_.connectFrequencyEnabled);
  frequency_->setEnabled(model_.connectFrequencyEnabled);
  frequencySpin_->setEnabled(model_.connectFrequencyEnabled);
}

void ServerConnDialog::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Add and Edit supply a connection name, so typing starts at the server name.
  serverName_->setFocus();
  // The option has no effect for hubs, for which the page stores 0, so its box is hidden.
  leaves_->setVisible(!model_.hubMode);
}

void ServerConnDialog::accept() {
  // The port is where the server connects to; the frequencies are the
  // spin controls' ranges.
  if (!config::TakeInteger(port_, 1, 65535, model_.port)) return;
  // The numbers are checked one after another and the first one refused ends the attempt, before
  // the texts are copied and OnOK is asked.
  if (!config::TakeInteger(ping_, 10, 9999, model_.pingFrequency)) return;
  if (!config::TakeInteger(frequency_, 1, 9999, model_.connectFrequency)) return;
  // Needed before OnOK, which uses the disabled flag for the name and the connect flags for its
  // advice to hubs.
  FromBoxes();
  model_.connectionName = config::Text(name_);
  model_.serverName = config::Text(serverName_);
  model_.hostName = config::Text(hostName_);
  model_.passwordSent = config::Text(sent_);
  model_.passwordExpected = config::Text(expected_);
  // OnOK names the field at fault in focus. When it is empty, none of the comparisons matches and
  // the focus stays where it was.
  if (!model_.OnOK()) {
    if (model_.focus == "name") name_->setFocus();
    if (model_.focus == "serverName") serverName_->setFocus();
    if (model_.focus == "passwordSent") sent_->setFocus();
    if (model_.focus == "passwordExpected") expected_->setFocus();
    return;
  }
  // OnOK may have added or removed the disabled marker, so the edit is brought back into agreement
  // with the model's name.
  config::SetText(name_, model_.connectionName);
  QDialog::accept();
}
