// The widgets of the "General" page and of its "Advanced Options" dialog.
#pragma once

#include <QDialog>

#include "console/config_view.h"
#include "console/page_general.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QSpinBox;

class GeneralPageView : public PageView {
  Q_OBJECT
 public:
  explicit GeneralPageView(CMyPropertyPage1_Gen& page, QWidget* parent = nullptr);
  void ToControls() override;
  bool FromControls() override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  CMyPropertyPage1_Gen& page_;
  QLineEdit* serverName_;
  QLineEdit* description_;
  QLineEdit* contact_;
  QLineEdit* email_;
  QLineEdit* defaultRoom_;
  QCheckBox* startup_;
  bool checking_ = false;
};

class AdvancedDialog : public QDialog {
  Q_OBJECT
 public:
  AdvancedDialog(CAdvancedDlg& model, QWidget* parent = nullptr);
  void ToControls();
  // The boxes and texts into the fields; the numbers only with exchange.
  bool FromControls(bool exchangeNumbers);

 public slots:
  void accept() override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // A box handler: fields from the controls, the handler, fields back.
  template <typename Handler>
  void Run(Handler handler) {
    FromControls(false);
    handler();
    ToControls();
  }

  CAdvancedDlg& model_;
  QCheckBox* disableDns_;
  QCheckBox* limit_;
  QLineEdit* limitEdit_;
  QSpinBox* limitSpin_;
  QCheckBox* onlyHost_;
  QLineEdit* hostName_;
  QCheckBox* ircdOnly_;
  QCheckBox* runAsService_;
  QLineEdit* chatPorts_;
  QLabel* webPortLabel_;
  QLineEdit* webPort_;
  QCheckBox* disableWeb_;
  bool checking_ = false;
};
