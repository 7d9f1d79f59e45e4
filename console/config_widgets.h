// Small builders the editor's views share, so that every control carries
// the object name tests and the screenshots find it by.
#pragma once

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>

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

}  // namespace config
