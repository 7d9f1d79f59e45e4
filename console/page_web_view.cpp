/*
 * Builds the Web page's widgets and moves values between them and the page object. ToControls
 * pulls the port and room from General and fills the widgets; FromControls reads them back, passes
 * port and room on to General and has General validate the result. Between the two, the theme list
 * and the disable box call the page object as the user acts, then show what it computed. Refilling
 * the list fires the same signal as a user's choice, so loading_ separates the two cases.
 */
#include "console/page_web_view.h"

#include <QComboBox>
#include <QEvent>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "console/config_widgets.h"
#include "console/property_sheet.h"

using config::NamedBox;
using config::NamedEdit;

WebPageView::WebPageView(CWebProperties& page, QWidget* parent) : PageView(page, parent), page_(page) {
  auto* layout = new QVBoxLayout(this);
  auto* web = new QGroupBox("Web Interface", this);
  layout->addWidget(web);
  auto* webLayout = new QVBoxLayout(web);
  auto* themeLabel = new QLabel("Choose a &Theme:", web);
  themes_ = new QComboBox(web);
  themes_->setObjectName("themes");
  // The buddy makes the label's Alt+T shortcut move the focus to the list.
  themeLabel->setBuddy(themes_);
  webLayout->addWidget(themeLabel);
  webLayout->addWidget(themes_);
  themeInfo_ = new QLabel("Theme Info", web);
  themeInfo_->setObjectName("themeInfo");
  themeInfo_->setWordWrap(true);
  // A description is a file's text, never markup.
  themeInfo_->setTextFormat(Qt::PlainText);
  webLayout->addWidget(themeInfo_);
  auto* roomForm = new QFormLayout;
  defaultRoom_ = NamedEdit("defaultRoom", web);
  roomForm->addRow("Default &Room", defaultRoom_);
  webLayout->addLayout(roomForm);

  auto* network = new QGroupBox("Network Information", this);
  layout->addWidget(network);
  auto* networkLayout = new QHBoxLayout(network);
  portLabel_ = new QLabel("&Port:", network);
  port_ = NamedEdit("port", network);
  portLabel_->setBuddy(port_);
  disable_ = NamedBox("disableWeb", "&Disable Web Server", network);
  networkLayout->addWidget(portLabel_);
  networkLayout->addWidget(port_);
  networkLayout->addWidget(disable_);
  layout->addStretch();

  connect(themes_, &QComboBox::currentIndexChanged, this, [this](int index) {
    // clear, addItem and setCurrentIndex can all emit this signal; without the guard a refill
    // would overwrite page_.selectedTheme before ToControls has read it.
    if (loading_) return;
    page_.OnThemeChange(index);
    themeInfo_->setText(QString::fromStdString(page_.themeInfo));
  });
  // clicked is emitted for the user's action but not for setChecked, so ToControls needs no guard
  // for this box.
  connect(disable_, &QCheckBox::clicked, this, [this](bool on) {
    // The typed number is taken first, so that it counts: with 9000 typed, clearing the box keeps
    // 9000, while 0 becomes 8000. Text that is no number leaves page_.port as it was.
    if (auto port = config::ParseInteger(config::Text(port_))) page_.port = *port;
    page_.OnDisableWeb(on);
    port_->setText(QString::number(page_.port));
    port_->setEnabled(!page_.disableWeb);
    portLabel_->setEnabled(!page_.disableWeb);
  });
  port_->installEventFilter(this);
}

bool WebPageView::eventFilter(QObject* watched, QEvent* event) {
  // The flag stops a second focus loss, arriving while OnPortKillFocus is still running, from
  // calling it again.
  if (watched == port_ && event->type() == QEvent::FocusOut && !checking_) {
    checking_ = true;
    page_.OnPortKillFocus();
    checking_ = false;
  }
  // The event is passed on, so the edit still does its own focus handling.
  return PageView::eventFilter(watched, event);
}

void WebPageView::ToControls() {
  // The port and default room are the General page's, which may have
  // changed since this page was last shown.
  page_.TakeFromGeneral();
  loading_ = true;
  themes_->clear();
  for (const std::string& name : page_.themes) themes_->addItem(QString::fromStdString(name));
  // An index of -1 leaves the list with nothing selected.
  themes_->setCurrentIndex(page_.selectedTheme);
  loading_ = false;
  // The signal handler was muted during the refill, so the description is set here.
  themeInfo_->setText(QString::fromStdString(page_.themeInfo));
  config::SetText(defaultRoom_, page_.defaultRoom);
  port_->setText(QString::number(page_.port));
  disable_->setChecked(page_.disableWeb);
  port_->setEnabled(!page_.disableWeb);
  portLabel_->setEnabled(!page_.disableWeb);
}

bool WebPageView::FromControls() {
  int port = 0;
  // A rejected port returns before anything is written, so the page and General keep their old
  // values.
  if (!config::TakeInteger(port_, 0, 65535, port)) return false;
  page_.port = port;
  page_.disableWeb = disable_->isChecked();
  page_.defaultRoom = config::Text(defaultRoom_);
  page_.selectedTheme = themes_->currentIndex();
  // Validate looks at General's own fields, so the new values must be handed over first. They stay
  // there when validation fails, and the next attempt overwrites them.
  page_.GiveToGeneral();
  if (page_.sheet != nullptr) {
    std::string problem;
    if (!page_.sheet->general.Validate(&problem)) {
      config::Message(problem, config::Icon::kStop);
      defaultRoom_->setFocus();
      return false;
    }
  }
  return true;
}
