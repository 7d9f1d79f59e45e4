// The widgets of the "Operators" page and of its "Operator" and "Operator
// Hostname" dialogs.
#pragma once

#include <QDialog>

#include "console/config_view.h"
#include "console/page_operators.h"

class QCheckBox;
class QLabel;
class QLineEdit;

class OperatorsPageView : public PageView {
  Q_OBJECT
 public:
  explicit OperatorsPageView(CMyPropertyPage2a_Oper& page, QWidget* parent = nullptr);
  void ToControls() override;

 private:
  CMyPropertyPage2a_Oper& page_;
  config::SortedListWidget* list_;
  QLabel* note_;
};

class OperatorDialog : public QDialog {
  Q_OBJECT
 public:
  OperatorDialog(COperatorDlg& model, QWidget* parent = nullptr);

 public slots:
  void accept() override;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  // The typed fields into the model (the entry name host changes use).
  void TakeFields();
  COperatorDlg& model_;
  QLineEdit* name_;
  QLineEdit* password_;
  QCheckBox* global_;
  QCheckBox* admin_;
  config::SortedListWidget* hosts_;
  bool shown_ = false;
};

class OperatorHostDialog : public QDialog {
  Q_OBJECT
 public:
  OperatorHostDialog(COperHostDlg& model, QWidget* parent = nullptr);

 public slots:
  void accept() override;

 private:
  COperHostDlg& model_;
  QLineEdit* userId_;
  QLineEdit* hostName_;
};
