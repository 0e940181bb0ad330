// The password prompt that guards the configuration screens and closing
// the playout window.  The caller reads the stored password (category
// "passwords", section "Passwords", its own key, ReadPassword) and hands it
// over; an empty stored password lets everyone in without a prompt.
#pragma once

#include <QDialog>
#include <string>

class QLineEdit;
class QPushButton;

namespace tessaron {

// Equality of two texts in a time that does not depend on where they first
// differ (only on their lengths), so the time of a refusal tells nothing.
bool PasswordsEqual(const std::string& iEntered, const std::string& iStored);

class TPasswordCheckForm : public QDialog {
 public:
  explicit TPasswordCheckForm(QWidget* iParent = nullptr);

  // True at once for an empty iStored; otherwise prompts until the entry
  // equals iStored exactly (true) or the user cancels (false).  A wrong
  // entry is answered by "Invalid password. Try again." and a new prompt.
  static bool CheckPassword(const std::string& iStored);

  QLineEdit* edPassword = nullptr;
  QPushButton* btnOk = nullptr;
  QPushButton* btnCancel = nullptr;
};

}  // namespace tessaron
