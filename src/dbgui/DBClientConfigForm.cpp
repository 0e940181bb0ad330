/*
 * Puts a host and a port box above the login on the base dialog's connection page and carries
 * their text to and from a TDBClientDatabase. Loading, checking and saving run the base form's
 * part first, then their own. The base form's requests reach CreateFormBackend, which reads the
 * boxes as they stand, so an address can be tried before it is saved.
 */
#include "dbgui/DBClientConfigForm.h"

#include <QGroupBox>
#include <QLineEdit>
#include <QVBoxLayout>

#include "framework/TextFormat.h"
#include "framework/Translation.h"
#include "gui/MessageDialogEx.h"
#include "interfaces/Factory.h"

namespace tessaron {

namespace {

// The port typed: -1 for no number, -2 for a number outside 0 to 65535.
long TypedPort(const QLineEdit* iBox) {
  // Empty text and text such as "abc" clear the flag and give -1, while "70000" is a number out of
  // range and gives -2.
  bool number = false;
  const long port = iBox->text().trimmed().toLong(&number);
  if (!number) return -1;
  return port < 0 || port > 65535 ? -2 : port;
}

}  // namespace

TDBClientDatabaseConfigForm::TDBClientDatabaseConfigForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance)
    : TBaseDBConfigForm(iOwner, iInstance) {
  gbDatabaseServer = new QGroupBox("Database Server", tsConnection);
  new QVBoxLayout(gbDatabaseServer);
  // The base constructor has already filled this page and ended it with a stretch, so index 0 is
  // what puts the server group above the login. The cast relies on AddPage giving each page a
  // QVBoxLayout.
  static_cast<QVBoxLayout*>(tsConnection->layout())->insertWidget(0, gbDatabaseServer);
  edHost = new QLineEdit(gbDatabaseServer);
  AddRow(gbDatabaseServer, "Host name or IP:", edHost);
  edPort = new QLineEdit(gbDatabaseServer);
  AddRow(gbDatabaseServer, "Port:", edPort);
}

void TDBClientDatabaseConfigForm::DoLoad() {
  TBaseDBConfigForm::DoLoad();
  if (auto* client = dynamic_cast<TDBClientDatabase*>(fObject.get())) {
    edHost->setText(QString::fromStdString(client->GetHost()));
    edPort->setText(QString::number(client->GetPort()));
  }
}

void TDBClientDatabaseConfigForm::CanSave(bool& ioAllowed) {
  TBaseDBConfigForm::CanSave(ioAllowed);
  // Only -2 stops the save; -1 passes because DoSave then leaves the stored port alone.
  if (ioAllowed && TypedPort(edPort) == -2) {
    ShowErrorMessage(FormatMessageText(Translate("%s is not a valid port (0 to 65535)."),
                                       {edPort->text().trimmed().toStdString()}));
    ioAllowed = false;
  }
}

void TDBClientDatabaseConfigForm::DoSave() {
  TBaseDBConfigForm::DoSave();
  if (auto* client = dynamic_cast<TDBClientDatabase*>(fObject.get())) {
    client->SetHost(edHost->text().trimmed().toStdString());
    // Text that is no number keeps the port.
    const long port = TypedPort(edPort);
    // TypedPort never answers more than 65535, so the cast to 16 bits loses nothing.
    if (port >= 0) client->SetPort(uint16_t(port));
  }
}

TRef<IDBBackend> TDBClientDatabaseConfigForm::CreateFormBackend(bool) {
  const std::string url =
      "http://" + edHost->text().trimmed().toStdString() + ":" + edPort->text().trimmed().toStdString() + "/db";
  return TRef<IDBBackend>(CreateObject<TDBClientBackend>(fInstance, TDBBackendOptions{}, url,
                                                         edUser->text().toStdString(),
                                                         edPassword->text().toStdString())
                              .get());
}

void InstallDBClientConfigForm() {
  TDBClientModule::SetFormRegistration([](const TRef<IFactory>& iFactory) {
    RegisterFormClass<TDBClientDatabaseConfigForm>(iFactory, IConfigFormAdapter::IID);
  });
}

}  // namespace tessaron
