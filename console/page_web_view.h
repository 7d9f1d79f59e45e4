// The widgets of the "Web" page.
#pragma once

#include "console/config_view.h"
#include "console/page_web.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;

class WebPageView : public PageView {
  Q_OBJECT
 public:
  explicit WebPageView(CWebProperties& page, QWidget* parent = nullptr);
  void ToControls() override;
  bool FromControls() override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // Not owned; the page object must outlive this view, whose signal handlers use it.
  CWebProperties& page_;
  QComboBox* themes_;
  QLabel* themeInfo_;
  QLineEdit* defaultRoom_;
  QLabel* portLabel_;
  QLineEdit* port_;
  QCheckBox* disable_;
  // True while ToControls refills the theme list.
  bool loading_ = false;
  // True while the page handles a loss of focus by the port edit.
  bool checking_ = false;
};
