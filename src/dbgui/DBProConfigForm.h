// The configuration dialogs of the database server connections (PostgreSQL
// and Microsoft SQL Server): the server's host and database, and the tools
// that set up a new server database with a separate setup login: the
// tables, the level roles and the roles' table rights.
//
// The setup login is no setting of the connection: it is kept per database
// ID in the "preferences" category, section "DBSetup <database ID>"
// ("UseDefaultLogin", "SetupUser", "SetupPassword"; the password only when
// "Save password" is ticked).  With "Use default login data" ticked the
// setup tools use the default login of the "Connection" page.
#pragma once

#include <string>

#include "db/ServerConnection.h"
#include "dbgui/DBConfigForms.h"

class QCheckBox;

namespace tessaron {

class TDBProConfigForm : public TBaseLocalDBConfigForm {
 public:
  TESSARON_CONFIG_FORM_SUPPORTS(TDBProConfigForm, TBaseLocalDBConfigForm, IDBConnectionPro)

  // The score of a dialog class: 2 for any server connection, 3 for one of
  // the dialog's own kind, and 0 for every other object, also the other
  // own-database connections the bases would count.
  template <class T>
  static int32_t ServerSupportsObjectOf(const TRef<IInterface>& iObject) {
    return Supports<IDBConnectionPro>(iObject) ? SupportsObjectOf<T>(iObject) : 0;
  }
  template <class T>
  static TRef<IFactoryClass> CreateAdapterOf(const TInstanceFormClass& iClass) {
    return TRef<IFactoryClass>(new TConfigFormAdapter(iClass, &ServerSupportsObjectOf<T>, &T::PreConfigureObject,
                                                      &T::template ConfigureExistingObjectOf<T>));
  }

  // The button handlers (also for tests).
  void cbSetupLoginIsDefaultLoginClick();
  void btnTestSetupLoginClick();
  void btnSetupClick();
  void btnUpgradeUpgradeClick() override;
  void btnCreateRolesClick();
  void btnRolePermissionsClick();
  void btnRetrieveDatabaseIDClick();

  QGroupBox* gbServerParameters = nullptr;
  QLineEdit* edHostname = nullptr;
  QLineEdit* edDatabase = nullptr;
  QWidget* tsSetup = nullptr;
  QGroupBox* gbSetupLogin = nullptr;
  QCheckBox* cbSetupLoginIsDefaultLogin = nullptr;
  QLineEdit* edSetupUser = nullptr;
  QLineEdit* edSetupPassword = nullptr;
  QCheckBox* cbSaveSetupPassword = nullptr;
  QPushButton* btnTestSetupLogin = nullptr;
  QGroupBox* gbInitialSetup = nullptr;
  QPushButton* btnSetup = nullptr;
  QWidget* tsSecurity = nullptr;
  QGroupBox* gbSecurityRoles = nullptr;
  QPushButton* btnCreateRoles = nullptr;
  QGroupBox* gbRolePermissions = nullptr;
  QPushButton* btnRolePermissions = nullptr;

 protected:
  TDBProConfigForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance, TDBServerKind iKind);

  void DoLoad() override;
  void DoSave() override;
  void CanSave(bool& ioAllowed) override;
  TRef<IDBBackend> CreateFormBackend(bool iSetupLogin) override;
  TRef<ISQLConnection> CreateFormConnection(bool iSetupLogin) override;
  // The section of the setup login: "DBSetup " and the typed database ID.
  std::string SetupSection() const;

  TDBServerKind fKind;
  std::string fSQLListRoles;
  std::string fSQLCreateRole;
  std::string fPermissionsFile;
};

class TDBProPGConfigForm : public TDBProConfigForm {
 public:
  TESSARON_CLASS_ATTRIBUTES(TDBProPGConfigForm, .ID = "DBProPGConfigForm",
                            .Description = "PELLADO DB (networked, PostgreSQL backend)");
  TESSARON_CONFIG_FORM_SUPPORTS(TDBProPGConfigForm, TDBProConfigForm, IDBConnectionProPG)
  TDBProPGConfigForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance);
};

class TDBProMSSQLConfigForm : public TDBProConfigForm {
 public:
  TESSARON_CLASS_ATTRIBUTES(TDBProMSSQLConfigForm, .ID = "DBProMSSQLConfigForm",
                            .Description = "PELLADO DB (networked, Microsoft SQL Server backend)");
  TESSARON_CONFIG_FORM_SUPPORTS(TDBProMSSQLConfigForm, TDBProConfigForm, IDBConnectionProMSSQL)
  TDBProMSSQLConfigForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance);
};

// Registers both dialogs as configuration forms (PostgreSQL first).
void RegisterDBProConfigForms(const TRef<IFactory>& iFactory);
// Makes the network mode's module register them in its place.
void InstallDBProConfigForms();

}  // namespace tessaron
