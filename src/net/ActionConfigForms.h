// The dialogs of the send-e-mail action and of the REST command action.
#pragma once

#include "configutility/ActionSettingsForms.h"
#include "net/Email.h"
#include "net/RESTCommands.h"

class QComboBox;
class QLineEdit;
class QPlainTextEdit;

namespace tessaron {

// Recipients, subject and body on the "General" page.
class TSendEmailActionConfigForm : public TBaseActionConfigForm {
 public:
  TESSARON_CLASS_ATTRIBUTES(TSendEmailActionConfigForm, .ID = "TSendEmailActionConfigForm",
                            .Description = "Send e-mail");
  TESSARON_CONFIG_FORM_SUPPORTS(TSendEmailActionConfigForm, TBaseActionConfigForm, ISendEmailAction)
  using TBaseActionConfigForm::TBaseActionConfigForm;
  QLineEdit* edRecipient = nullptr;
  QLineEdit* edSubject = nullptr;
  QPlainTextEdit* memBody = nullptr;

 protected:
  void FormCreate() override;
  void DoLoad() override;
  void DoSave() override;
};

// "REST Server" (host, port, user, masked password) and the command, with
// the instance's commands offered.
class TRESTExecuteCommandActionConfigForm : public TBaseActionConfigForm {
 public:
  TESSARON_CLASS_ATTRIBUTES(TRESTExecuteCommandActionConfigForm, .ID = "TRESTExecuteCommandActionConfigForm",
                            .Description = "Execute command via REST");
  TESSARON_CONFIG_FORM_SUPPORTS(TRESTExecuteCommandActionConfigForm, TBaseActionConfigForm, IRESTAction,
                                IRESTExecuteCommandAction)
  using TBaseActionConfigForm::TBaseActionConfigForm;
  QLineEdit* edHostname = nullptr;
  QLineEdit* edPort = nullptr;
  QLineEdit* edUser = nullptr;
  QLineEdit* edPassword = nullptr;
  QComboBox* cbCommand = nullptr;

 protected:
  void FormCreate() override;
  void DoLoad() override;
  void DoSave() override;
};

// "Miscellaneous\E-Mail": the mail server of the installation.  Apply sets
// the running module; Save also writes the section "SMTP" (the password in
// its stored form, never plain text).
class TSMTPConfigPageForm : public TBaseConfigPageForm {
 public:
  TESSARON_CLASS_ATTRIBUTES(TSMTPConfigPageForm, .ID = "TSMTPConfigPageForm", .Description = "E-Mail");
  TSMTPConfigPageForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance);
  static std::string GetPath();
  void Save() override;
  void SavePermanently() override;

  QLineEdit* edHost = nullptr;
  QLineEdit* edPort = nullptr;
  QLineEdit* edUser = nullptr;
  QLineEdit* edPassword = nullptr;
  QLineEdit* edSenderAddress = nullptr;

 protected:
  void FormCreate() override;
};

void RegisterEmailActionForm(const TRef<IFactory>& iFactory);
void RegisterRESTActionForm(const TRef<IFactory>& iFactory);

}  // namespace tessaron
