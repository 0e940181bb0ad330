/*
 * Asks for a password in a small modal dialog and compares the entry with the stored text.
 * CheckPassword shows a form, copies the entry out and hands both texts to PasswordsEqual, looping
 * until they match or the dialog is left without OK. The stored text comes from the caller, and
 * nothing is kept between calls.
 */
#include "gui/PasswordCheck.h"

#include <QApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <memory>

#include "framework/Translation.h"
#include "gui/BaseInstanceForm.h"
#include "gui/GUIHelpers.h"
#include "gui/MessageDialogEx.h"

namespace tessaron {

bool PasswordsEqual(const std::string& iEntered, const std::string& iStored) {
  // Every byte of the longer text is looked at; the differences are
  // gathered without a branch on them.
  const size_t length = std::max(iEntered.size(), iStored.size());
  // The start value settles unequal lengths: past its end the shorter text counts as zero bytes,
  // so "ab" and "ab" plus a zero byte would otherwise pass as equal. Being volatile, it is really
  // read and written on each pass, which keeps the loop from being cut short.
  volatile unsigned char difference = iEntered.size() == iStored.size() ? 0 : 1;
  for (size_t i = 0; i < length; ++i) {
    const unsigned char a = i < iEntered.size() ? static_cast<unsigned char>(iEntered[i]) : 0;
    const unsigned char b = i < iStored.size() ? static_cast<unsigned char>(iStored[i]) : 0;
    difference = difference | static_cast<unsigned char>(a ^ b);
  }
  return difference == 0;
}

TPasswordCheckForm::TPasswordCheckForm(QWidget* iParent) : QDialog(iParent) {
  setWindowFlags(Qt::Tool | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  setWindowTitle("Enter Password");
  auto* layout = new QGridLayout(this);
  layout->addWidget(new QLabel("Password:", this), 0, 0);
  edPassword = new QLineEdit(this);
  edPassword->setEchoMode(QLineEdit::Password);
  edPassword->setMinimumWidth(180);
  layout->addWidget(edPassword, 0, 1);
  auto* buttons = new QHBoxLayout();
  buttons->addStretch(1);
  btnOk = new QPushButton("OK", this);
  btnOk->setDefault(true);
  btnCancel = new QPushButton("Cancel", this);
  buttons->addWidget(btnOk);
  buttons->addWidget(btnCancel);
  layout->addLayout(buttons, 1, 0, 1, 2);
  QObject::connect(btnOk, &QPushButton::clicked, this, &QDialog::accept);
  QObject::connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
  TranslateWidgetTexts(this);
  adjustSize();
  CentreOnScreen(this);
}

bool TPasswordCheckForm::CheckPassword(const std::string& iStored) {
  if (iStored.empty()) return true;
  for (;;) {
    std::string entered;
    {
      // A new form for each attempt starts with an empty field; the entry is copied out before the
      // form goes at the end of the block.
      auto form = std::make_unique<TPasswordCheckForm>(QApplication::activeWindow());
      if (form->exec() != QDialog::Accepted) return false;
      entered = StdStr(form->edPassword->text());
    }
    if (PasswordsEqual(entered, iStored)) return true;
    MessageDlgEx(Translate("Invalid password. Try again."), mtError, Translate("Error"), {Translate("OK")}, 0, 0);
  }
}

}  // namespace tessaron
