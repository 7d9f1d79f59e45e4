// The widgets of the "Rooms" page and of its "Registered Room" and "Room
// Moderator" dialogs.
#pragma once

#include <QDialog>

#include "console/config_view.h"
#include "console/page_rooms.h"

class QCheckBox;
class QGroupBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;

// The page object owns the values and must outlive this view, which holds only a reference to it.
class RoomsPageView : public PageView {
  Q_OBJECT
 public:
  explicit RoomsPageView(CMyPropertyPage5_Chan& page, QWidget* parent = nullptr);
  void ToControls() override;
  // Returns false, with nothing stored, when the maximum is not an acceptable number.
  bool FromControls() override;

 private:
  // "Allow Registered Rooms" switches the registered-room controls.
  void OnAllowRegRooms();
  CMyPropertyPage5_Chan& page_;
  QCheckBox* dynamic_;
  QCheckBox* showEmpty_;
  QLineEdit* agentName_;
  QCheckBox* allowRegistered_;
  QGroupBox* group_;
  QCheckBox* usersRegister_;
  QLineEdit* maximum_;
  QSpinBox* maximumSpin_;
  config::SortedListWidget* list_;
  // Kept as a member because the switch and ToControls both set the state of the buttons after
  // construction.
  config::ListButtons buttons_{};
};

// Edits a model owned by the caller, who should use its values only after OK, since Cancel does
// not roll back what was already copied.
class RegisteredRoomDialog : public QDialog {
  Q_OBJECT
 public:
  RegisteredRoomDialog(CRegRoomDlg& model, QWidget* parent = nullptr);

 public slots:
  void accept() override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void ToControls();
  void FromControls();
  void EnableKeyAndLimit();
  void WithFields(void (CRegRoomDlg::*action)());
  CRegRoomDlg& model_;
  QLineEdit* name_;
  QLineEdit* topic_;
  QLineEdit* moderatorPassword_;
  QLineEdit* ownerPassword_;
  QPlainTextEdit* greeting_;
  QCheckBox* invite_;
  QCheckBox* secret_;
  QCheckBox* moderated_;
  QCheckBox* noExternal_;
  QCheckBox* topicLock_;
  QCheckBox* limitBox_;
  QLineEdit* limit_;
  QSpinBox* limitSpin_;
  QCheckBox* keyBox_;
  QLineEdit* key_;
  config::SortedListWidget* moderators_;
  // True while a model check runs, so that a focus loss caused by its message does not start
  // another.
  bool checking_ = false;
};

// Unlike the room dialog, copies its fields to the model in accept alone.
class RoomModeratorDialog : public QDialog {
  Q_OBJECT
 public:
  RoomModeratorDialog(CRoomModeratorDlg& model, QWidget* parent = nullptr);

 public slots:
  void accept() override;

 private:
  CRoomModeratorDlg& model_;
  QLineEdit* nickname_;
  QCheckBox* owner_;
  QLineEdit* userId_;
  QLineEdit* hostName_;
};
