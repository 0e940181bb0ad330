// Small building blocks the database configuration dialogs share.
// GUI thread only.
#pragma once

#include <QAbstractButton>
#include <QBoxLayout>
#include <QPushButton>

#include "dbgui/DBLogin.h"
#include "framework/Translation.h"
#include "gui/MessageDialogEx.h"

namespace tessaron::dbgui {

// A push button on a row of its own at the end of iGroup's vertical layout.
inline QPushButton* AddButtonRow(QWidget* iGroup, const char* iCaption) {
  auto* button = new QPushButton(iCaption, iGroup);
  auto* row = new QHBoxLayout();
  row->addWidget(button);
  row->addStretch(1);
  static_cast<QVBoxLayout*>(iGroup->layout())->addLayout(row);
  return button;
}

// Connects a button to a handler whose errors are shown.
template <class F>
void OnClick(QAbstractButton* iButton, QObject* iContext, F iHandler) {
  QObject::connect(iButton, &QAbstractButton::clicked, iContext, [iHandler] { RunGUICommand(iHandler); });
}

// Connects a button whose handler works on a database: its errors are shown
// as DatabaseErrorForUser words them, the database's own text is logged
// with the button's caption.
template <class F>
void OnDatabaseClick(QAbstractButton* iButton, QObject* iContext, const TRef<IInstanceData>& iInstance, F iHandler) {
  QObject::connect(iButton, &QAbstractButton::clicked, iContext, [iButton, iInstance, iHandler] {
    RunGUICommand([&] { RunDatabaseCommand(iInstance, iButton->text().remove('&').toStdString(), iHandler); });
  });
}

}  // namespace tessaron::dbgui
