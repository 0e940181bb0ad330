// The configuration dialog of a network client connection: the server's
// host name or address and port beside the default login, on the
// "Connection" page.  Its own checks (database ID, stations, storages) ask
// the server through a client back end on the typed host and port.
#pragma once

#include "db/DBClient.h"
#include "dbgui/DBConfigForms.h"

namespace tessaron {

class TDBClientDatabaseConfigForm : public TBaseDBConfigForm {
 public:
  TESSARON_CLASS_ATTRIBUTES(TDBClientDatabaseConfigForm, .ID = "TDBClientDatabaseConfigForm",
                            .Description = "PELLADO DB (Internet Client)");
  TESSARON_CONFIG_FORM_SUPPORTS(TDBClientDatabaseConfigForm, TBaseDBConfigForm, IDBClientDatabase)
  TDBClientDatabaseConfigForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance);

  QGroupBox* gbDatabaseServer = nullptr;
  QLineEdit* edHost = nullptr;
  QLineEdit* edPort = nullptr;

 protected:
  void DoLoad() override;
  void DoSave() override;
  void CanSave(bool& ioAllowed) override;
  TRef<IDBBackend> CreateFormBackend(bool iSetupLogin) override;
};

// Makes the network client module register its dialog (the program's
// start-up calls it, as for the other database dialogs).
void InstallDBClientConfigForm();

}  // namespace tessaron
