/*
 * Builds the Qt forms that edit the send-e-mail action, the REST command action and the SMTP
 * settings. The two action forms create their fields in FormCreate, fill them in DoLoad and write
 * them back in DoSave, asking the edited object for the interface they need each time. The SMTP
 * page creates its fields in the constructor and exchanges values with the SMTP module instead of
 * an edited object. The functions at the end make the forms known to the factory.
 */
#include "net/ActionConfigForms.h"

#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QVBoxLayout>

#include "app/InstanceHelpers.h"
#include "framework/Translation.h"
#include "gui/BaseInstanceForm.h"
#include "interfaces/Factory.h"
#include "interfaces/InstanceData.h"

namespace tessaron {

namespace {

// Both directions go through UTF-8, which QString uses for std::string.
QString ActionQText(const std::string& iText) { return QString::fromStdString(iText); }
std::string ActionStdText(const QString& iText) { return iText.toStdString(); }

}  // namespace

// The base FormCreate comes last, so the fields, null until now, exist by the time it runs. The
// widgets belong to the page through Qt's parent relation and need no delete.
void TSendEmailActionConfigForm::FormCreate() {
  QWidget* page = AddPage("General");
  auto* layout = new QFormLayout(page);
  edRecipient = new QLineEdit(page);
  edSubject = new QLineEdit(page);
  memBody = new QPlainTextEdit(page);
  layout->addRow(ActionQText(Translate("Recipients:")), edRecipient);
  layout->addRow(ActionQText(Translate("Subject:")), edSubject);
  layout->addRow(ActionQText(Translate("Body:")), memBody);
  pcPages->setCurrentWidget(page);
  TBaseActionConfigForm::FormCreate();
}

// An object without ISendEmailAction leaves the fields as they are, and DoSave then skips them
// too.
void TSendEmailActionConfigForm::DoLoad() {
  TBaseActionConfigForm::DoLoad();
  if (TRef<ISendEmailAction> action = Supports<ISendEmailAction>(fObject)) {
    edRecipient->setText(ActionQText(action->GetRecipient()));
    edSubject->setText(ActionQText(action->GetSubject()));
    // The body is handled as plain text in both directions, so markup in it is kept as typed.
    memBody->setPlainText(ActionQText(action->GetBody()));
  }
}

void TSendEmailActionConfigForm::DoSave() {
  TBaseActionConfigForm::DoSave();
  if (TRef<ISendEmailAction> action = Supports<ISendEmailAction>(fObject)) {
    action->SetRecipient(ActionStdText(edRecipient->text()));
    action->SetSubject(ActionStdText(edSubject->text()));
    action->SetBody(ActionStdText(memBody->toPlainText()));
  }
}

void TRESTExecuteCommandActionConfigForm::FormCreate() {
  QWidget* page = AddPage("General");
  auto* layout = new QVBoxLayout(page);
  auto* server = new QGroupBox(ActionQText(Translate("REST Server")), page);
  auto* serverLayout = new QFormLayout(server);
  edHostname = new QLineEdit(server);
  edPort = new QLineEdit(server);
  edUser = new QLineEdit(server);
  edPassword = new QLineEdit(server);
  // Hides the characters on screen only; text() still returns what was typed.
  edPassword->setEchoMode(QLineEdit::Password);
  serverLayout->addRow(ActionQText(Translate("Host name or IP:")), edHostname);
  serverLayout->addRow(ActionQText(Translate("Port:")), edPort);
  serverLayout->addRow(ActionQText(Translate("User:")), edUser);
  serverLayout->addRow(ActionQText(Translate("Password:")), edPassword);
  layout->addWidget(server);
  auto* command = new QGroupBox(ActionQText(Translate("Command")), page);
  auto* commandLayout = new QVBoxLayout(command);
  cbCommand = new QComboBox(command);
  // Editable, so a command missing from this instance's list can still be entered; without an
  // instance or a list the box just starts empty.
  cbCommand->setEditable(true);
  cbCommand->setMaxVisibleItems(20);
  if (TRef<IStrings> commands = fInstance ? fInstance->GetCommandList() : TRef<IStrings>())
    for (int32_t i = 0; i < commands->GetCount(); ++i) cbCommand->addItem(ActionQText(commands->GetItem(i)));
  commandLayout->addWidget(cbCommand);
  layout->addWidget(command);
  layout->addStretch(1);
  pcPages->setCurrentWidget(page);
  TBaseActionConfigForm::FormCreate();
}

void TRESTExecuteCommandActionConfigForm::DoLoad() {
  TBaseActionConfigForm::DoLoad();
  if (TRef<IRESTAction> action = Supports<IRESTAction>(fObject)) {
    edHostname->setText(ActionQText(action->GetHostname()));
    edPort->setText(QString::number(action->GetPort()));
    edUser->setText(ActionQText(action->GetUser()));
    edPassword->setText(ActionQText(action->GetPassword()));
  }
  // Set as text instead of picked from the list, so a stored command shows even when the list
  // lacks it.
  if (TRef<IRESTExecuteCommandAction> action = Supports<IRESTExecuteCommandAction>(fObject))
    cbCommand->setEditText(ActionQText(action->GetCommand()));
}

void TRESTExecuteCommandActionConfigForm::DoSave() {
  TBaseActionConfigForm::DoSave();
  if (TRef<IRESTAction> action = Supports<IRESTAction>(fObject)) {
    action->SetHostname(ActionStdText(edHostname->text()));
    bool number = false;
    // Blanks around the number are accepted, while an empty text or one like 80a makes number
    // false.
    const int port = edPort->text().trimmed().toInt(&number);
    // A text that is no number keeps the port.
    if (number) action->SetPort(port);
    action->SetUser(ActionStdText(edUser->text()));
    action->SetPassword(ActionStdText(edPassword->text()));
  }
  if (TRef<IRESTExecuteCommandAction> action = Supports<IRESTExecuteCommandAction>(fObject))
    action->SetCommand(ActionStdText(cbCommand->currentText()));
}

// Only builds the fields; their values come in FormCreate, where the module is looked up.
TSMTPConfigPageForm::TSMTPConfigPageForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance)
    : TBaseConfigPageForm(iOwner, iInstance) {
  auto* layout = new QFormLayout(pnlMain);
  edHost = new QLineEdit(pnlMain);
  edPort = new QLineEdit(pnlMain);
  edUser = new QLineEdit(pnlMain);
  edPassword = new QLineEdit(pnlMain);
  edPassword->setEchoMode(QLineEdit::Password);
  edSenderAddress = new QLineEdit(pnlMain);
  layout->addRow(ActionQText(Translate("SMTP server:")), edHost);
  layout->addRow(ActionQText(Translate("SMTP port:")), edPort);
  layout->addRow(ActionQText(Translate("User:")), edUser);
  layout->addRow(ActionQText(Translate("Password:")), edPassword);
  layout->addRow(ActionQText(Translate("Sender address:")), edSenderAddress);
}

// The backslash divides the levels of the path, and each level is translated separately.
std::string TSMTPConfigPageForm::GetPath() { return Translate("Miscellaneous") + "\\" + Translate("E-Mail"); }

void TSMTPConfigPageForm::FormCreate() {
  TBaseConfigPageForm::FormCreate();
  // The module is used without a null test here and in Save, so both rely on it being present.
  TRef<ISMTPModule> module = FindModule<ISMTPModule>(fInstance, true);
  edHost->setText(ActionQText(module->GetHost()));
  edPort->setText(QString::number(module->GetPort()));
  edUser->setText(ActionQText(module->GetUser()));
  edPassword->setText(ActionQText(module->GetPassword()));
  edSenderAddress->setText(ActionQText(module->GetSenderAddress()));
}

void TSMTPConfigPageForm::Save() {
  TRef<ISMTPModule> module = FindModule<ISMTPModule>(fInstance, true);
  module->SetHost(ActionStdText(edHost->text()));
  bool number = false;
  const int port = edPort->text().trimmed().toInt(&number);
  // A text that is no number keeps the port.
  if (number) module->SetPort(port);
  module->SetUser(ActionStdText(edUser->text()));
  module->SetPassword(ActionStdText(edPassword->text()));
  module->SetSenderAddress(ActionStdText(edSenderAddress->text()));
}

// Save goes first, so SaveSettings finds the new values in the module. The cast is there because
// SaveSettings is called on the class TSMTPModule; a module of another class takes the values but
// is not asked to store them.
void TSMTPConfigPageForm::SavePermanently() {
  Save();
  if (auto* module = dynamic_cast<TSMTPModule*>(FindModule<ISMTPModule>(fInstance, true).get())) module->SaveSettings();
}

void RegisterEmailActionForm(const TRef<IFactory>& iFactory) {
  RegisterFormClass<TSendEmailActionConfigForm>(iFactory, IConfigFormAdapter::IID);
  // The same page is registered twice, so it is found under both page interfaces.
  iFactory->RegisterClass(IConfigPageAdapter::IID, FormClassOf<TSMTPConfigPageForm>().CreateAdapter(), 0);
  iFactory->RegisterClass(IControlPanelPageAdapter::IID, FormClassOf<TSMTPConfigPageForm>().CreateAdapter(), 0);
}

void RegisterRESTActionForm(const TRef<IFactory>& iFactory) {
  RegisterFormClass<TRESTExecuteCommandActionConfigForm>(iFactory, IConfigFormAdapter::IID);
}

}  // namespace tessaron
