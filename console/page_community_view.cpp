/*
 * Shows the directory settings and keeps widgets and page in step. ToControls copies the page into
 * the widgets and FromControls copies them back; a click on either publishing box runs
 * FromControls, lets the page settle which box wins, and shows the outcome. UpdateControls then
 * enables the schedule and sets the AM/PM buttons from the page's fields, so those fields must be
 * current before it runs. Typed times are checked at each edit, and a bad one is warned about but
 * not refused.
 */
#include "console/page_community_view.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QVBoxLayout>

#include "console/config_widgets.h"

using config::NamedBox;
using config::NamedEdit;

namespace {
QRadioButton* NamedRadio(const char* name, const char* label, QWidget* parent) {
  auto* radio = new QRadioButton(label, parent);
  radio->setObjectName(name);
  return radio;
}
}  // namespace

CommunityPageView::CommunityPageView(CPropertyPage7_Directory& page, QWidget* parent)
    : PageView(page, parent), page_(page) {
  auto* layout = new QVBoxLayout(this);
  publish_ = NamedBox("publish", "&Connected to Loquorium Community when this server up", this);
  bySchedule_ = NamedBox("bySchedule", "Connected to Loquorium Community during &scheduled times", this);
  layout->addWidget(publish_);
  layout->addWidget(bySchedule_);
  schedule_ = new QGroupBox("Scheduled Times", this);
  layout->addWidget(schedule_);
  auto* grid = new QGridLayout(schedule_);
  startHour_ = NamedEdit("startHour", schedule_);
  startMinutes_ = NamedEdit("startMinutes", schedule_);
  endHour_ = NamedEdit("endHour", schedule_);
  endMinutes_ = NamedEdit("endMinutes", schedule_);
  for (QLineEdit* edit : {startHour_, startMinutes_, endHour_, endMinutes_}) edit->setMaximumWidth(40);
  startAm_ = NamedRadio("startAM", "AM", schedule_);
  startPm_ = NamedRadio("startPM", "PM", schedule_);
  endAm_ = NamedRadio("endAM", "AM", schedule_);
  endPm_ = NamedRadio("endPM", "PM", schedule_);
  // Two pairs: each AM/PM choice excludes only its partner.
  auto* startPair = new QButtonGroup(this);
  startPair->addButton(startAm_);
  startPair->addButton(startPm_);
  auto* endPair = new QButtonGroup(this);
  endPair->addButton(endAm_);
  endPair->addButton(endPm_);
  grid->addWidget(new QLabel("Start", schedule_), 0, 0);
  grid->addWidget(startHour_, 0, 1);
  grid->addWidget(new QLabel(":", schedule_), 0, 2);
  grid->addWidget(startMinutes_, 0, 3);
  grid->addWidget(startAm_, 0, 4);
  grid->addWidget(startPm_, 0, 5);
  grid->addWidget(new QLabel("End", schedule_), 1, 0);
  grid->addWidget(endHour_, 1, 1);
  grid->addWidget(new QLabel(":", schedule_), 1, 2);
  grid->addWidget(endMinutes_, 1, 3);
  grid->addWidget(endAm_, 1, 4);
  grid->addWidget(endPm_, 1, 5);
  weekdays_ = NamedBox("weekdays", "&Weekdays", schedule_);
  weekends_ = NamedBox("weekends", "Week&ends", schedule_);
  grid->addWidget(weekdays_, 2, 1, 1, 2);
  grid->addWidget(weekends_, 2, 3, 1, 3);
  auto* note = new QLabel(
      "The community listing for this server can be updated from the web interface.  Select the \"Controls\" "
      "option from the web menu bar.",
      this);
  note->setWordWrap(true);
  layout->addWidget(note);
  // Carried through a save, never shown.
  comment_ = new QPlainTextEdit(this);
  comment_->setObjectName("comment");
  unlisted_ = NamedBox("unlisted", "&Unlisted", this);
  category_ = new QComboBox(this);
  category_->setObjectName("category");
  // The items are added in the order of Categories, so that a list index means the same here as in
  // CategoryIndex and TakeCategory.
  for (const std::string& item : CPropertyPage7_Directory::Categories())
    category_->addItem(QString::fromStdString(item));
  // Hidden, yet still in use: ToControls fills all three, and FromControls reads the unlisted box
  // and the category back.
  for (QWidget* hidden : std::initializer_list<QWidget*>{comment_, unlisted_, category_}) {
    layout->addWidget(hidden);
    hidden->setVisible(false);
  }
  layout->addStretch();

  // FromControls comes first, because OnPublish compares two page fields and needs both boxes as
  // they stand after the click. setChecked does not emit clicked, so correcting the other box does
  // not start its handler.
  connect(publish_, &QCheckBox::clicked, this, [this] {
    FromControls();
    page_.OnPublish();
    bySchedule_->setChecked(page_.bySchedule);
    UpdateControls();
  });
  // With publish_ on, a click here makes FromControls read both boxes as true; OnBySchedule clears
  // publishAlways, publish_ is unticked and the schedule becomes enabled.
  connect(bySchedule_, &QCheckBox::clicked, this, [this] {
    FromControls();
    page_.OnBySchedule();
    publish_->setChecked(page_.publishAlways);
    UpdateControls();
  });
  // Written to the page at once, so that UpdateControls, which sets the buttons from these fields,
  // agrees with the last click.
  connect(startAm_, &QRadioButton::clicked, this, [this] { page_.startPM = false; });
  connect(startPm_, &QRadioButton::clicked, this, [this] { page_.startPM = true; });
  connect(endAm_, &QRadioButton::clicked, this, [this] { page_.endPM = false; });
  connect(endPm_, &QRadioButton::clicked, this, [this] { page_.endPM = true; });
  // Only the administrator's typing is checked, not the loading of values.
  connect(startHour_, &QLineEdit::textEdited, this, [](const QString& text) {
    CPropertyPage7_Directory::CheckHour(text.toStdString());
  });
  connect(endHour_, &QLineEdit::textEdited, this, [](const QString& text) {
    CPropertyPage7_Directory::CheckHour(text.toStdString());
  });
  connect(startMinutes_, &QLineEdit::textEdited, this, [](const QString& text) {
    CPropertyPage7_Directory::CheckMinutes(text.toStdString());
  });
  connect(endMinutes_, &QLineEdit::textEdited, this, [](const QString& text) {
    CPropertyPage7_Directory::CheckMinutes(text.toStdString());
  });
  // QLineEdit has no signal for gaining focus, so the view watches its events instead.
  startHour_->installEventFilter(this);
}

// The filter sees the event before the edit does. It is passed on to the base class, because
// returning true here would keep the focus change from the edit.
bool CommunityPageView::eventFilter(QObject* watched, QEvent* event) {
  if (watched == startHour_ && event->type() == QEvent::FocusIn) startHour_->selectAll();
  return PageView::eventFilter(watched, event);
}

// Checking one button of an AM/PM pair unchecks its partner through the button group, so only the
// chosen one is set.
void CommunityPageView::UpdateControls() {
  const bool schedule = page_.ScheduleEnabled();
  for (QWidget* widget : std::initializer_list<QWidget*>{schedule_, startHour_, startMinutes_, endHour_,
                                                         endMinutes_, startAm_, startPm_, endAm_, endPm_,
                                                         weekdays_, weekends_})
    widget->setEnabled(schedule);
  (page_.startPM ? startPm_ : startAm_)->setChecked(true);
  (page_.endPM ? endPm_ : endAm_)->setChecked(true);
  unlisted_->setEnabled(page_.ListingEnabled());
  category_->setEnabled(page_.ListingEnabled());
}

// The AM/PM buttons are not set here but by UpdateControls at the end, once the rest is loaded.
void CommunityPageView::ToControls() {
  publish_->setChecked(page_.publishAlways);
  bySchedule_->setChecked(page_.bySchedule);
  config::SetText(startHour_, page_.startHour);
  config::SetText(startMinutes_, page_.startMinutes);
  config::SetText(endHour_, page_.endHour);
  config::SetText(endMinutes_, page_.endMinutes);
  weekdays_->setChecked(page_.weekdays);
  weekends_->setChecked(page_.weekends);
  comment_->setPlainText(QString::fromStdString(page_.comment));
  unlisted_->setChecked(page_.unlisted);
  // A category that begins no item gives -1, which leaves the list without a selection; the next
  // FromControls then makes the category empty.
  category_->setCurrentIndex(page_.CategoryIndex());
  UpdateControls();
}

bool CommunityPageView::FromControls() {
  page_.publishAlways = publish_->isChecked();
  page_.bySchedule = bySchedule_->isChecked();
  page_.startHour = config::Text(startHour_);
  page_.startMinutes = config::Text(startMinutes_);
  page_.endHour = config::Text(endHour_);
  page_.endMinutes = config::Text(endMinutes_);
  page_.startPM = startPm_->isChecked();
  page_.endPM = endPm_->isChecked();
  page_.weekdays = weekdays_->isChecked();
  page_.weekends = weekends_->isChecked();
  // The comment is never shown, so it cannot have changed: its stored
  // bytes (line ends included) pass through unchanged.
  page_.unlisted = unlisted_->isChecked();
  // Also replaces a shortened category by the full item: "ent" comes back as "Entertainment".
  page_.TakeCategory(category_->currentIndex());
  // True in every case: a time out of range does not hold up the caller, since the save corrects
  // it.
  return true;
}
