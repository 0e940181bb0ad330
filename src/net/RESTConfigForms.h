// "Configure REST Remote": the port, the user accounts (names with password
// digests; passwords are never stored or shown) and the enabled plug-ins.
// "Edit REST User" asks for a user's password twice.
#pragma once

#include <QDialog>
#include <string>
#include <utility>
#include <vector>

#include "gui/ConfigForms.h"
#include "interfaces/REST.h"

class QCheckBox;
class QLineEdit;
class QListWidget;
class QPushButton;

namespace tessaron {

class TRESTEditUserAccountForm : public QDialog {
 public:
  // "Add REST User" with an editable name for a new user, else "Edit REST User".
  TRESTEditUserAccountForm(QWidget* iOwner, bool iNewUser);
  std::string GetUser() const;
  void SetUser(const std::string& iValue);
  std::string GetPassword() const;
  // OK: keeps the dialog open with "Passwords do not match." when they differ.
  void OkClicked();

  QLineEdit* edUser = nullptr;
  QLineEdit* edPassword1 = nullptr;
  QLineEdit* edPassword2 = nullptr;
  QPushButton* btnOk = nullptr;
  QPushButton* btnCancel = nullptr;

 private:
  void UserChanged();
};

class TRESTRemoteConfigForm : public TBaseConfigForm {
 public:
  TESSARON_CLASS_ATTRIBUTES(TRESTRemoteConfigForm, .ID = "TRESTRemoteConfigForm", .Description = "Configure REST Remote");
  TESSARON_CONFIG_FORM_SUPPORTS(TRESTRemoteConfigForm, TBaseConfigForm, IRESTRemote)
  using TBaseConfigForm::TBaseConfigForm;

  // The working copy's changes (the buttons run them after their dialog):
  // false (nothing changed) for a name that has an account already.
  bool AddAccount(const std::string& iUser, const std::string& iPassword);
  void ChangePassword(const std::string& iUser, const std::string& iPassword);
  void DeleteAccount(const std::string& iUser);
  const std::vector<std::pair<std::string, std::string>>& Accounts() const { return fUserAccounts; }

  QLineEdit* edPort = nullptr;
  QListWidget* vstUserAccounts = nullptr;
  QPushButton* btnAdd = nullptr;
  QPushButton* btnPassword = nullptr;
  QPushButton* btnDelete = nullptr;
  QCheckBox* cbAnonymousAccess = nullptr;
  QListWidget* clbPlugins = nullptr;

 protected:
  void FormCreate() override;
  void DoLoad() override;
  void DoSave() override;

 private:
  void ShowAccounts();
  void UpdateButtons();
  std::string FocusedUser() const;

  std::vector<std::string> fPluginIDs;
  std::vector<std::pair<std::string, std::string>> fUserAccounts;
};

void RegisterRESTForms(const TRef<IFactory>& iFactory);

}  // namespace tessaron
