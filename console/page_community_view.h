// The widgets of the "Community" page.
#pragma once

#include "console/config_view.h"
#include "console/page_community.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLineEdit;
class QPlainTextEdit;
class QRadioButton;

// Typed texts stay in the widgets until FromControls collects them; the AM/PM choice goes to the
// page at the click.
class CommunityPageView : public PageView {
  Q_OBJECT
 public:
  explicit CommunityPageView(CPropertyPage7_Directory& page, QWidget* parent = nullptr);
  void ToControls() override;
  bool FromControls() override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void UpdateControls();
  // The page handed to PageView, kept here under its own type to reach its fields; it must outlive
  // the view.
  CPropertyPage7_Directory& page_;
  QCheckBox* publish_;
  QCheckBox* bySchedule_;
  QGroupBox* schedule_;
  QLineEdit* startHour_;
  QLineEdit* startMinutes_;
  QLineEdit* endHour_;
  QLineEdit* endMinutes_;
  QRadioButton* startAm_;
  QRadioButton* startPm_;
  QRadioButton* endAm_;
  QRadioButton* endPm_;
  QCheckBox* weekdays_;
  QCheckBox* weekends_;
  // Filled by ToControls but not read back: FromControls leaves page_.comment alone.
  QPlainTextEdit* comment_;
  QCheckBox* unlisted_;
  QComboBox* category_;
};
