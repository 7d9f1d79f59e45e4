// Small builders the editor's views share, so that every control carries
// the object name tests and the screenshots find it by.
#pragma once

#include <QBoxLayout>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <string>

namespace config {

inline QLineEdit* NamedEdit(const char* name, QWidget* parent, bool masked = false) {
  auto* edit = new QLineEdit(parent);
  edit->setObjectName(name);
  if (masked) edit->setEchoMode(QLineEdit::Password);
  return edit;
}

inline QCheckBox* NamedBox(const char* name, const char* label, QWidget* parent) {
  auto* box = new QCheckBox(label, parent);
  box->setObjectName(name);
  return box;
}

inline QPushButton* NamedButton(const char* name, const char* label, QWidget* parent) {
  auto* button = new QPushButton(label, parent);
  button->setObjectName(name);
  return button;
}

// A spin control beside an integer edit: stepping writes the edit, typing
// stays free (the exchange checks the number on OK).
inline QSpinBox* SpinFor(QLineEdit* edit, const char* name, int low, int high, QWidget* parent) {
  auto* spin = new QSpinBox(parent);
  spin->setObjectName(name);
  spin->setRange(low, high);
  QObject::connect(spin, &QSpinBox::valueChanged, edit, [edit](int value) { edit->setText(QString::number(value)); });
  return spin;
}

// A label, then an integer edit named name and its spin control (name +
// "Spin"), in a row of their own below into.
struct SpinRow {
  QLineEdit* edit;
  QSpinBox* spin;
};
inline SpinRow AddSpinRow(QBoxLayout* into, const char* label, const char* name, int low, int high, QWidget* parent) {
  auto* row = new QHBoxLayout;
  row->addWidget(new QLabel(label, parent));
  SpinRow made{NamedEdit(name, parent), nullptr};
  made.spin = SpinFor(made.edit, (std::string(name) + "Spin").c_str(), low, high, parent);
  row->addWidget(made.edit);
  row->addWidget(made.spin);
  into->addLayout(row);
  return made;
}

// A number into an edit and its spin control. The edit shows it as it is,
// also beyond the spin's range, where the spin shows its nearest end and
// must not write that end into the edit.
inline void ShowNumber(QLineEdit* edit, QSpinBox* spin, int value) {
  spin->blockSignals(true);
  spin->setValue(value);
  spin->blockSignals(false);
  edit->setText(QString::number(value));
}

}  // namespace config
