// The configuration sheet's window: a tab per page of CMyPropertySheet,
// OK and Cancel (no Apply), the context-help button in the caption. A page
// is initialised when its tab is first shown; leaving a tab, and OK, take
// its controls into its fields, and a refused value keeps the tab.
#pragma once

#include <QDialog>
#include <map>

class CMyPropertySheet;
class ConfigPage;
class PageView;
class QDialogButtonBox;
class QTabWidget;

class ConfigSheetWindow : public QDialog {
  Q_OBJECT
 public:
  explicit ConfigSheetWindow(CMyPropertySheet& sheet, QWidget* parent = nullptr);
  ~ConfigSheetWindow() override;

  QTabWidget* tabs() const { return tabs_; }
  QDialogButtonBox* buttons() const { return buttons_; }
  PageView* ViewOf(ConfigPage* page) const;
  // Makes the tab of page current, as a click on it does; false when the
  // page being left refused its values.
  bool SelectPage(ConfigPage* page);

 public slots:
  void accept() override;
  void reject() override;

 private:
  void RebuildTabs();
  void ShowPage(int index);
  bool LeavePage();

  CMyPropertySheet& sheet_;
  QTabWidget* tabs_ = nullptr;
  QDialogButtonBox* buttons_ = nullptr;
  std::map<ConfigPage*, PageView*> views_;
  ConfigPage* current_ = nullptr;
  bool switching_ = false;
};

// Shows the sheet modally (making the application object when the process
// has none yet). True when it was closed with OK and every shown page took
// its values.
bool RunSheetWindow(CMyPropertySheet& sheet);

// The view of one page (the placeholder where a page has none yet).
PageView* MakePageView(CMyPropertySheet& sheet, ConfigPage* page, QWidget* parent);
