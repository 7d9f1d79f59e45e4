/*
 * Presents the sheet's model as a modal tab dialog and moves values between each page's fields and
 * its controls. The constructor makes a view for each page of AllPages, and RebuildTabs puts those
 * listed in the sheet's tabs on the tab bar, again whenever the sheet reports a change. ShowPage
 * handles a switch: the old page's controls go into its fields first, then the new page is
 * initialised and its controls filled on first showing. While switching_ is set, tab moves made by
 * the code itself do not reach ShowPage.
 */
#include "console/config_sheet_window.h"

#include "console/console.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>
#include <memory>

#include "console/config_view.h"
#include "console/page_client_view.h"
#include "console/page_community_view.h"
#include "console/page_general_view.h"
#include "console/page_nicknames_view.h"
#include "console/page_operators_view.h"
#include "console/page_rooms_view.h"
#include "console/page_security_view.h"
#include "console/page_servers_view.h"
#include "console/page_web_view.h"
#include "console/property_sheet.h"

// The page is recognised by its address among the sheet's members, so each view gets its concrete
// page type without a cast. With a null parent the caller owns the result.
PageView* MakePageView(CMyPropertySheet& sheet, ConfigPage* page, QWidget* parent) {
  if (page == &sheet.general) return new GeneralPageView(sheet.general, parent);
  if (page == &sheet.client) return new ClientPageView(sheet.client, parent);
  if (page == &sheet.servers) return new ServersPageView(sheet.servers, parent);
  if (page == &sheet.security) return new SecurityPageView(sheet.security, parent);
  if (page == &sheet.operators) return new OperatorsPageView(sheet.operators, parent);
  if (page == &sheet.rooms) return new RoomsPageView(sheet.rooms, parent);
  if (page == &sheet.nicknames) return new NicknamesPageView(sheet.nicknames, parent);
  if (page == &sheet.community) return new CommunityPageView(sheet.community, parent);
  if (page == &sheet.web) return new WebPageView(sheet.web, parent);
  return new PlaceholderPageView(*page, parent);
}

ConfigSheetWindow::ConfigSheetWindow(CMyPropertySheet& sheet, QWidget* parent) : QDialog(parent), sheet_(sheet) {
  setObjectName("configSheet");
  setWindowTitle(QString::fromStdString(sheet.title + " Properties"));
  // The caption's "?" button; no page and no sheet button offers Help.
  setWindowFlag(Qt::WindowContextHelpButtonHint, true);
  auto* layout = new QVBoxLayout(this);
  tabs_ = new QTabWidget(this);
  layout->addWidget(tabs_);
  buttons_ = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  layout->addWidget(buttons_);
  connect(buttons_, &QDialogButtonBox::accepted, this, &ConfigSheetWindow::accept);
  connect(buttons_, &QDialogButtonBox::rejected, this, &ConfigSheetWindow::reject);

  for (ConfigPage* page : sheet_.AllPages()) {
    // Views start without a parent, because addTab adopts only those that get a tab; the
    // destructor deletes the rest.
    PageView* view = MakePageView(sheet_, page, nullptr);
    view->setObjectName(QString::fromStdString("page" + page->caption));
    views_[page] = view;
  }
  RebuildTabs();
  sheet_.tabsChanged = [this] { RebuildTabs(); };
  connect(tabs_, &QTabWidget::currentChanged, this, [this](int index) {
    if (switching_) return;
    ShowPage(index);
  });
  // Called directly because tab 0 is already current after RebuildTabs, so no change signal would
  // come to initialise the first page.
  ShowPage(0);
  resize(660, 480);
}

ConfigSheetWindow::~ConfigSheetWindow() {
  sheet_.tabsChanged = nullptr;
  // Views not on a tab have no parent.
  for (auto& [page, view] : views_)
    if (view->parent() == nullptr) delete view;
}

PageView* ConfigSheetWindow::ViewOf(ConfigPage* page) const {
  auto it = views_.find(page);
  return it == views_.end() ? nullptr : it->second;
}

void ConfigSheetWindow::RebuildTabs() {
  switching_ = true;
  // removeTab does not delete the page widget. Clearing the parent as well keeps a view that gets
  // no new tab recognisable to the destructor as one it must delete.
  while (tabs_->count() > 0) {
    QWidget* widget = tabs_->widget(0);
    tabs_->removeTab(0);
    widget->setParent(nullptr);
  }
  int currentIndex = 0;
  for (ConfigPage* page : sheet_.tabs()) {
    const int index = tabs_->addTab(views_[page], QString::fromStdString(page->caption));
    if (page == current_) currentIndex = index;
  }
  tabs_->setCurrentIndex(currentIndex);
  switching_ = false;
}

// Takes in the current page alone. Earlier pages passed through here when they were left, so at OK
// no other page should hold untaken input.
bool ConfigSheetWindow::LeavePage() {
  if (current_ == nullptr) return true;
  return views_[current_]->FromControls();
}

void ConfigSheetWindow::ShowPage(int index) {
  if (index < 0 || index >= int(sheet_.tabs().size())) return;
  ConfigPage* page = sheet_.tabs()[std::size_t(index)];
  if (page == current_) return;
  if (!LeavePage()) {
    // The page being left keeps its tab until its values are right.
    switching_ = true;
    // The tab widget has already moved when its signal arrives, so a refusal must move it back.
    // Leaving tab 1 for tab 3 with a bad value ends with tab 1 selected and current_ unchanged.
    for (int i = 0; i < int(sheet_.tabs().size()); ++i)
      if (sheet_.tabs()[std::size_t(i)] == current_) tabs_->setCurrentIndex(i);
    switching_ = false;
    return;
  }
  current_ = page;
  // Read before InitDialog, which sets the flag. Later visits skip ToControls and show the
  // controls as they were left.
  const bool first = !page->initialized;
  page->InitDialog();
  if (first) views_[page]->ToControls();
  // A first configuration can only be saved.
  buttons_->button(QDialogButtonBox::Cancel)->setEnabled(!sheet_.cancelToClose);
  if (sheet_.cancelToClose) buttons_->button(QDialogButtonBox::Ok)->setText("Close");
}

bool ConfigSheetWindow::SelectPage(ConfigPage* page) {
  for (int i = 0; i < int(sheet_.tabs().size()); ++i) {
    if (sheet_.tabs()[std::size_t(i)] != page) continue;
    // The change signal runs ShowPage before this call returns, so current_ already tells whether
    // the switch was accepted.
    tabs_->setCurrentIndex(i);
    return current_ == page;
  }
  return false;
}

void ConfigSheetWindow::reject() {
  // A first configuration can only be saved: neither Escape nor the close
  // box leaves it unsaved.
  if (sheet_.cancelToClose) return;
  QDialog::reject();
}

void ConfigSheetWindow::accept() {
  if (!LeavePage()) return;
  // Pages that were never shown have no initialised fields to save. The result of OnOK is ignored,
  // so a false from one page stops neither the others nor the closing.
  for (ConfigPage* page : sheet_.tabs())
    if (page->initialized) page->OnOK();
  QDialog::accept();
}

bool RunSheetWindow(CMyPropertySheet& sheet) {
  // The console makes the one application object of the process (a test
  // may have made its own); without one no window can be shown.
  if (!console::EnsureApplication()) return false;
  ConfigSheetWindow window(sheet);
  return config::RunDialog(window) == QDialog::Accepted;
}
