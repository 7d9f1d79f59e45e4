// The widgets of the "Client" page and of its "Client Class" dialog.
#pragma once

#include <QDialog>

#include "console/config_view.h"
#include "console/page_client.h"

class QCheckBox;
class QLineEdit;
class QPlainTextEdit;
class QSpinBox;

// Has no FromControls: edits of the message reach the page as they are made, and class changes are
// left to the page's own handlers.
class ClientPageView : public PageView {
  Q_OBJECT
 public:
  explicit ClientPageView(CMyPropertyPage2_Client& page, QWidget* parent = nullptr);
  void ToControls() override;

 private:
  CMyPropertyPage2_Client& page_;
  config::SortedListWidget* list_;
  QPlainTextEdit* motd_;
  // True only while ToControls fills motd_.
  bool loading_ = false;
};

class ClientClassDialog : public QDialog {
  Q_OBJECT
 public:
  ClientClassDialog(CClientClassDlg& model, QWidget* parent = nullptr);

 public slots:
  void accept() override;

 private:
  // Belongs to the caller and must outlive the dialog; accept writes into it.
  CClientClassDlg& model_;
  QLineEdit* name_;
  QLineEdit* userId_;
  QLineEdit* password_;
  QLineEdit* fromHost_;
  QLineEdit* ping_;
  QSpinBox* pingSpin_;
  QCheckBox* multiple_;
  QCheckBox* simple_;
  QCheckBox* welcome_;
  QCheckBox* motd_;
  QCheckBox* lusers_;
};
