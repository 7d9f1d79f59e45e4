/*
 * Builds the About dialog as a grid of three columns: a flat icon button, the text labels and an
 * OK button. The two buttons end the dialog with different results, reject for the icon and accept
 * for OK, so the opener can tell from the result which way the user left.
 */
#include "console/about_dlg.h"

#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "host/server_app.h"
#include "runtime/process_info.h"

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("About Loquorium Server"));
  auto* grid = new QGridLayout(this);

  iconButton_ = new QPushButton(this);
  iconButton_->setToolTip(QStringLiteral("&Credits").remove('&'));
  iconButton_->setIconSize(QSize(32, 32));
  iconButton_->setFlat(true);
  // Push buttons in a dialog are auto-default unless told otherwise. With that off, Enter goes to
  // OK even while the icon button has the focus.
  iconButton_->setAutoDefault(false);
  // Its id is IDCANCEL: leaving through it is what opens the credits.
  connect(iconButton_, &QPushButton::clicked, this, &QDialog::reject);
  grid->addWidget(iconButton_, 0, 0, 3, 1, Qt::AlignTop);

  version_ = new QLabel(VersionText(), this);
  grid->addWidget(version_, 0, 1);
  auto* notice = new QLabel(
      QStringLiteral("This program is protected by copyright law. You may use it to run chat servers of your own; "
                     "copying or changing it beyond that needs its owners' consent."),
      this);
  notice->setWordWrap(true);
  grid->addWidget(notice, 1, 1);
  grid->addWidget(new QLabel(QStringLiteral("Copyright \u00A9 The Loquorium team. All rights reserved."), this), 2, 1);
  grid->addWidget(new QLabel(QStringLiteral("Questions and reports: the Loquorium team's support pages."), this), 3, 1);

  ok_ = new QPushButton(QStringLiteral("OK"), this);
  ok_->setDefault(true);
  connect(ok_, &QPushButton::clicked, this, &QDialog::accept);
  grid->addWidget(ok_, 0, 2, Qt::AlignTop);
  grid->setColumnStretch(1, 1);
  setMinimumWidth(420);
}

QString CAboutDlg::VersionText() {
  return QString::fromStdString(theApp.productName) + QStringLiteral(" Version ") +
         QString::fromStdString(theApp.programVersion) + QStringLiteral(" (Build ") +
         QString::fromLatin1(GetBuildString()) + QStringLiteral(")");
}

// The opener assigns icon after construction, so the constructor cannot use it yet. Reading it at
// each show picks up whatever was set by then.
void CAboutDlg::showEvent(QShowEvent* event) {
  iconButton_->setIcon(icon);
  QDialog::showEvent(event);
}
