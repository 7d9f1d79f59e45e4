// The widgets of the "Servers" page and of its "Server Connection" dialog.
#pragma once

#include <QDialog>

#include "console/config_view.h"
#include "console/page_servers.h"

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;

class ServersPageView : public PageView {
  Q_OBJECT
 public:
  explicit ServersPageView(CMyPropertyPage3_Conn& page, QWidget* parent = nullptr);
  void ToControls() override;

 private:
  void ApplyMode();

  // Held by reference and not owned, so the page object must outlive this view.
  CMyPropertyPage3_Conn& page_;
  QRadioButton* simple_;
  QRadioButton* complex_;
  QGroupBox* hubGroup_;
  QGroupBox* lowerGroup_;
  config::SortedListWidget* hubList_;
  config::SortedListWidget* serverList_;
  QPushButton* hubAdd_;
};

class ServerConnDialog : public QDialog {
  Q_OBJECT
 public:
  ServerConnDialog(CServerConnDlg& model, QWidget* parent = nullptr);

 public slots:
  // QDialog::accept is what closes the dialog with an accepted result, so an override that returns
  // before calling it leaves the dialog open.
  void accept() override;

 protected:
  // Qt can send a show event again for the same dialog, for instance after it was hidden, so work
  // done here may run more than once.
  void showEvent(QShowEvent* event) override;

 private:
  void ToControls();
  void FromBoxes();
  void ApplyEnabled();

  // Held by reference, so changes made through it reach the caller's object directly.
  CServerConnDlg& model_;
  QLineEdit* name_;
  QCheckBox* disabled_;
  QCheckBox* leaves_;
  QLineEdit* serverName_;
  QLineEdit* ping_;
  QSpinBox* pingSpin_;
  QGroupBox* connectOut_;
  QCheckBox* allowConnectOut_;
  QLineEdit* hostName_;
  QLineEdit* port_;
  QCheckBox* autoConnect_;
  QLabel* frequencyLabel_;
  QLineEdit* frequency_;
  QSpinBox* frequencySpin_;
  QLineEdit* sent_;
  QLineEdit* expected_;
};
