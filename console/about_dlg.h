// The About box: the program's name, version and build, with an icon button
// that leads on to the credits.
#pragma once

#include <QDialog>
#include <QIcon>

class QLabel;
class QPushButton;

class CAboutDlg : public QDialog {
  Q_OBJECT
 public:
  explicit CAboutDlg(QWidget* parent = nullptr);
  // The opener's icon, shown on the icon button; set before exec().
  QIcon icon;

  // "<application> Version 1.4 (Build <n>)".
  static QString VersionText();

  QPushButton* okButton() const { return ok_; }
  QPushButton* iconButton() const { return iconButton_; }
  QLabel* versionLabel() const { return version_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  QPushButton* ok_;
  QPushButton* iconButton_;
  QLabel* version_;
};
