// The message dialog with free button captions: a message, an icon of its
// type and any number of buttons; the answer is the index of the pressed
// button.  Escape and closing the window through its frame give the cancel
// answer (the cancel index; -1 when the dialog has no cancel button), never
// the first button.
#pragma once

#include <QDialog>
#include <functional>
#include <string>
#include <vector>

#include "interfaces/EnumTypes.h"

class QLabel;
class QPushButton;

namespace tessaron {

TESSARON_ENUM(TMsgDlgType, "mt", mtWarning, mtError, mtInformation, mtConfirmation, mtCustom);

class TMessageForm : public QDialog {
 public:
  TMessageForm(const std::string& iMessage, TMsgDlgType iType, const std::string& iCaption,
               const std::vector<std::string>& iButtons, int iDefaultIndex, int iCancelIndex);

  // The pressed button's index; the cancel answer when the dialog was
  // dismissed without a button.
  int GetResultButton() const noexcept { return fResultButton; }
  QLabel* MessageLabel() const noexcept { return fMessage; }
  const std::vector<QPushButton*>& Buttons() const noexcept { return fButtons; }
  // The text Ctrl+C puts on the clipboard.
  QString CopyText() const;

  void reject() override;

 protected:
  void keyPressEvent(QKeyEvent* iEvent) override;

 private:
  QLabel* fMessage = nullptr;
  std::vector<QPushButton*> fButtons;
  std::vector<std::string> fCaptions;
  int fResultButton = -1;
  int fCancelIndex = -1;
};

// Built, not yet shown; the caller owns it.
TMessageForm* CreateMessageDialogEx(const std::string& iMessage, TMsgDlgType iType, const std::string& iCaption,
                                    const std::vector<std::string>& iButtons, int iDefaultIndex, int iCancelIndex);
// Shows the dialog modally and returns the answer.
int MessageDlgEx(const std::string& iMessage, TMsgDlgType iType, const std::string& iCaption,
                 const std::vector<std::string>& iButtons, int iDefaultIndex, int iCancelIndex);
// "Yes"/"No" (translated), cancel = "No"; true when "Yes" was pressed.
bool ConfirmDlg(const std::string& iMessage, bool iDefaultYes);
// The error message box: the text with an "OK" button.
void ShowErrorMessage(const std::string& iMessage);
// Runs a command of the user (a menu item, a button); an error it raises is
// shown with ShowErrorMessage, since no error may reach Qt's event loop.
void RunGUICommand(const std::function<void()>& iCommand);

}  // namespace tessaron
