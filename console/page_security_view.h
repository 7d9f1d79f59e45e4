// The widgets of the "Security" page and of its four dialogs.
#pragma once

#include <QDialog>

#include "console/config_view.h"
#include "console/page_security.h"

// Forward declarations are enough, as the classes below hold these widgets by pointer only.
class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;

// Shows the page's lists and supplies its dialog runners; the data stays in the page.
class SecurityPageView : public PageView {
  Q_OBJECT
 public:
  explicit SecurityPageView(CMyPropertyPage4_Hub& page, QWidget* parent = nullptr);
  void ToControls() override;

 private:
  // Not owned. The button handlers use it, so the page has to outlive the view.
  CMyPropertyPage4_Hub& page_;
  // Children of the view's group boxes, so Qt deletes them.
  config::SortedListWidget* bans_;
  config::SortedListWidget* nicknames_;
  config::SortedListWidget* words_;
};

class ServerBanDialog : public QDialog {
  Q_OBJECT
 public:
  ServerBanDialog(CServerBanDlg& model, QWidget* parent = nullptr);
 public slots:
  void accept() override;

 private:
  // The caller's object, changed in place; the caller reads the result from it after the dialog
  // closes.
  CServerBanDlg& model_;
  QLineEdit* userId_;
  QLineEdit* hostName_;
  QLineEdit* reason_;
};

class ProhibitedNickDialog : public QDialog {
  Q_OBJECT
 public:
  ProhibitedNickDialog(CProhibitedNickDlg& model, QWidget* parent = nullptr);
 public slots:
  void accept() override;

 private:
  CProhibitedNickDlg& model_;
  QLineEdit* nickname_;
  QLineEdit* reason_;
};

class ForbiddenWordDialog : public QDialog {
  Q_OBJECT
 public:
  ForbiddenWordDialog(CForbiddenWordDlg& model, QWidget* parent = nullptr);
 public slots:
  void accept() override;

 protected:
  // Sets the starting focus on the word.
  void showEvent(QShowEvent* event) override;

 private:
  CForbiddenWordDlg& model_;
  QLineEdit* word_;
  QLineEdit* substitution_;
  QLineEdit* warning_;
  QCheckBox* anywhere_;
};

// Unlike the other dialogs it checks its numbers itself, since its model has no OnOK.
class AdvSecurityDialog : public QDialog {
  Q_OBJECT
 public:
  AdvSecurityDialog(CAdvSecurityDlg& model, QWidget* parent = nullptr);
 public slots:
  void accept() override;

 private:
  // Copies the model's floodControlsEnabled to the group; call it after OnInitDialog or OnFloodBox
  // has updated that flag.
  void ApplyFlood();

  CAdvSecurityDlg& model_;
  QGroupBox* floodGroup_;
  QCheckBox* flood_;
  QLineEdit* interval_;
  QLineEdit* penalties_;
  QLineEdit* rooms_;
  QCheckBox* spoof_;
  QCheckBox* audit_;
  QCheckBox* hide_;
};
