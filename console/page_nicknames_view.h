// The widgets of the "Nicknames" page and of its "Registered Nickname"
// dialog.
#pragma once

#include <QDialog>

#include "console/config_view.h"
#include "console/page_nicknames.h"

class QCheckBox;
class QGroupBox;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;

// The page is held by reference and never copied, so it must outlive this view. The widget members
// are plain pointers, so this class's implicit destructor deletes none of them.
class NicknamesPageView : public PageView {
  Q_OBJECT
 public:
  explicit NicknamesPageView(CMyPropertyPage6_Nick& page, QWidget* parent = nullptr);
  void ToControls() override;
  bool FromControls() override;

 private:
  // The services choice switches the registered-nickname controls.
  void UpdateControls();
  CMyPropertyPage6_Nick& page_;
  QRadioButton* local_;
  QRadioButton* hub_;
  QGroupBox* group_;
  QCheckBox* required_;
  QCheckBox* usersRegister_;
  QLineEdit* maximum_;
  QSpinBox* maximumSpin_;
  config::SortedListWidget* list_;
  config::ListButtons buttons_{};
};

// Edits a model that belongs to the caller: model_ is a reference, so the CRegNickDlg has to live
// at least as long as the dialog. Overriding the accept slot lets the dialog act before QDialog
// closes it with Accepted.
class RegisteredNickDialog : public QDialog {
  Q_OBJECT
 public:
  RegisteredNickDialog(CRegNickDlg& model, QWidget* parent = nullptr);

 public slots:
  void accept() override;

 private:
  void ShowFlags();
  CRegNickDlg& model_;
  QLineEdit* nickname_;
  QLineEdit* realName_;
  QLineEdit* password_;
  QLineEdit* email_;
  QLineEdit* url_;
  QLineEdit* info_;
  QCheckBox* operator_;
  QCheckBox* administrator_;
};
