/*
 * Extends the local database dialog with the fields and tools a database server needs, for
 * PostgreSQL and SQL Server alike. Loading and saving split the data: host and database name go to
 * the connection object, the setup login to the configuration under a section built from the
 * database ID. The server tools open their connection from what is typed in the dialog, so they
 * work before anything is saved, and a single checkbox decides whether they log in with the
 * default or the setup account. Two thin subclasses fix the server kind, and a function pointer
 * handed to the database module gets both registered.
 */
#include "dbgui/DBProConfigForm.h"
#include "dbgui/DBTemplateWindows.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "dbgui/DBConfigFormHelpers.h"
#include "db/DBModules.h"
#include "framework/Translation.h"
#include "gui/GUIHelpers.h"
#include "gui/MessageDialogEx.h"
#include "interfaces/Configuration.h"

namespace tessaron {

namespace {

constexpr const char* SetupCategory = "preferences";

}  // namespace

// The base constructor has to have made the pages and the default login group already, since this
// body hangs its own widgets on them. The server kind picks the SQL texts and the permissions
// name, and anything that is not PostgreSQL is handled as SQL Server.
TDBProConfigForm::TDBProConfigForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance, TDBServerKind iKind)
    : TBaseLocalDBConfigForm(iOwner, iInstance), fKind(iKind) {
  const bool pg = iKind == TDBServerKind::PostgreSQL;
  fDBType = pg ? "pro_pg" : "pro_mssql";
  fDBType2 = "pro";
  fSQLListRoles = DBServerListRolesSQL(iKind);
  fSQLCreateRole = DBServerCreateRoleSQL(iKind);
  fPermissionsFile = pg ? "db_permissions_pg" : "db_permissions_mssql";

  // The server's parameters come first on the "Connection" page.
  gbServerParameters = new QGroupBox("Server Parameters", tsConnection);
  // A layout constructed with a widget as its parent installs itself there, so the pointer need
  // not be kept.
  new QVBoxLayout(gbServerParameters);
  // Index 0 puts the group above what the base has already placed on the page. The cast relies on
  // the page having a QVBoxLayout.
  static_cast<QVBoxLayout*>(tsConnection->layout())->insertWidget(0, gbServerParameters);
  edHostname = new QLineEdit(gbServerParameters);
  AddRow(gbServerParameters, "Host name:", edHostname);
  edDatabase = new QLineEdit(gbServerParameters);
  AddRow(gbServerParameters, "Database:", edDatabase);
  if (!pg) gbDefaultLogin->setTitle("Default Login (leave empty to use Windows authentication)");

  tsSetup = AddPage("Setup", tsUpgrade);
  gbSetupLogin = AddGroup(tsSetup, "Setup Login");
  cbSetupLoginIsDefaultLogin = new QCheckBox("Use default login data", gbSetupLogin);
  // Only the tick is set here. The login fields are enabled or greyed at the end of DoLoad.
  cbSetupLoginIsDefaultLogin->setChecked(true);
  gbSetupLogin->layout()->addWidget(cbSetupLoginIsDefaultLogin);
  edSetupUser = new QLineEdit(gbSetupLogin);
  AddRow(gbSetupLogin, "User:", edSetupUser);
  edSetupPassword = new QLineEdit(gbSetupLogin);
  edSetupPassword->setEchoMode(QLineEdit::Password);
  AddRow(gbSetupLogin, "Password:", edSetupPassword);
  cbSaveSetupPassword = new QCheckBox("Save password", gbSetupLogin);
  gbSetupLogin->layout()->addWidget(cbSaveSetupPassword);
  btnTestSetupLogin = dbgui::AddButtonRow(gbSetupLogin, "Test login");
  gbInitialSetup = AddGroup(tsSetup, "Initial Setup");
  AddNote(gbInitialSetup,
          "Before you can use the database, it must be populated with the required table structures. Press the "
          "button below to do this now.");
  btnSetup = dbgui::AddButtonRow(gbInitialSetup, "Perform Initial Setup");
  static_cast<QVBoxLayout*>(tsSetup->layout())->addStretch(1);

  tsSecurity = AddPage("Security", tsSettings);
  gbSecurityRoles = AddGroup(tsSecurity, "Security Roles");
  AddNote(gbSecurityRoles,
          "In order to enable the security features, a number of group roles must be created. The account used "
          "for the setup login must be a superuser account or have role creation privileges.");
  btnCreateRoles = dbgui::AddButtonRow(gbSecurityRoles, "Create/Upgrade Security Roles");
  gbRolePermissions = AddGroup(tsSecurity, "Role Permissions");
  AddNote(gbRolePermissions,
          "Click the button below to set or update the table permissions for the security roles. This must be "
          "done after the initial setup as well as after every schema upgrade.");
  btnRolePermissions = dbgui::AddButtonRow(gbRolePermissions, "Set/Update Role Permissions");
  static_cast<QVBoxLayout*>(tsSecurity->layout())->addStretch(1);

  // The checkbox only switches fields, so it has a plain click handler; the four buttons use the
  // database variant because their handlers work on the server.
  dbgui::OnClick(cbSetupLoginIsDefaultLogin, this, [this] { cbSetupLoginIsDefaultLoginClick(); });
  dbgui::OnDatabaseClick(btnTestSetupLogin, this, fInstance, [this] { btnTestSetupLoginClick(); });
  dbgui::OnDatabaseClick(btnSetup, this, fInstance, [this] { btnSetupClick(); });
  dbgui::OnDatabaseClick(btnCreateRoles, this, fInstance, [this] { btnCreateRolesClick(); });
  dbgui::OnDatabaseClick(btnRolePermissions, this, fInstance, [this] { btnRolePermissionsClick(); });
}

// Follows the text in the ID field at the moment of the call: the ID "ab12" gives "DBSetup ab12".
// After the ID is edited or retrieved, the same call names another section.
std::string TDBProConfigForm::SetupSection() const { return "DBSetup " + StdStr(edDatabaseID->text()); }

// The base runs first because SetupSection reads the ID field, which must hold its text before the
// section name is built.
void TDBProConfigForm::DoLoad() {
  TBaseLocalDBConfigForm::DoLoad();
  if (TRef<IDBConnectionPro> connection = Supports<IDBConnectionPro>(fObject)) {
    edHostname->setText(QStr(connection->GetHost()));
    edDatabase->setText(QStr(connection->GetDatabase()));
  }
  if (TRef<IConfiguration> config = fInstance ? fInstance->GetConfig() : TRef<IConfiguration>()) {
    const std::string section = SetupSection();
    // A database without a stored entry starts with the default login, and the setup fields are
    // then not filled.
    const bool useDefault = config->ReadOnOff(SetupCategory, section, "UseDefaultLogin", true);
    cbSetupLoginIsDefaultLogin->setChecked(useDefault);
    if (!useDefault) {
      edSetupUser->setText(QStr(config->ReadString(SetupCategory, section, "SetupUser", "")));
      const std::string password = config->ReadPassword(SetupCategory, section, "SetupPassword", "");
      edSetupPassword->setText(QStr(password));
      // The tick is not stored itself: it is derived from whether a password came back.
      cbSaveSetupPassword->setChecked(!password.empty());
    }
  }
  // Qt's setChecked does not emit clicked, so the handler is called by hand to bring the fields in
  // line with the tick.
  cbSetupLoginIsDefaultLoginClick();
}

void TDBProConfigForm::DoSave() {
  TBaseLocalDBConfigForm::DoSave();
  if (TRef<IDBConnectionPro> connection = Supports<IDBConnectionPro>(fObject)) {
    connection->SetHost(StdStr(edHostname->text()));
    connection->SetDatabase(StdStr(edDatabase->text()));
  }
  TRef<IConfiguration> config = fInstance ? fInstance->GetConfig() : TRef<IConfiguration>();
  if (!config) return;
  // Uses the ID as typed now. If it was changed in the dialog, the values go to the new section
  // and the old section stays as it was.
  const std::string section = SetupSection();
  const bool useDefault = cbSetupLoginIsDefaultLogin->isChecked();
  config->WriteOnOff(SetupCategory, section, "UseDefaultLogin", useDefault);
  // Both entries are overwritten instead of being left alone, so a setup login saved earlier does
  // not linger in the configuration.
  if (useDefault) {
    config->WriteString(SetupCategory, section, "SetupUser", "");
    config->WriteString(SetupCategory, section, "SetupPassword", "");
    return;
  }
  config->WriteString(SetupCategory, section, "SetupUser", StdStr(edSetupUser->text()));
  // Without the tick the entry is still written, to replace a password from an earlier save.
  if (cbSaveSetupPassword->isChecked())
    config->WritePassword(SetupCategory, section, "SetupPassword", StdStr(edSetupPassword->text()));
  else
    config->WriteString(SetupCategory, section, "SetupPassword", "");
}

// Disabling a field keeps its text, so unticking the box again brings back what was typed.
void TDBProConfigForm::cbSetupLoginIsDefaultLoginClick() {
  const bool own = !cbSetupLoginIsDefaultLogin->isChecked();
  edSetupUser->setEnabled(own);
  edSetupPassword->setEnabled(own);
  cbSaveSetupPassword->setEnabled(own);
}

// The setup fields are used only if the caller asks for the setup login and the box is unticked;
// in the other three combinations the default login applies. Host and database come from the
// dialog, not from the stored connection.
TRef<ISQLConnection> TDBProConfigForm::CreateFormConnection(bool iSetupLogin) {
  const bool setup = iSetupLogin && !cbSetupLoginIsDefaultLogin->isChecked();
  return CreateDBServerConnection(fKind, StdStr(edHostname->text()), StdStr(edDatabase->text()),
                                  StdStr((setup ? edSetupUser : edUser)->text()),
                                  StdStr((setup ? edSetupPassword : edPassword)->text()));
}

// Goes through CreateFormConnection, so a backend made here follows the same login choice as the
// tools on the setup and security pages.
TRef<IDBBackend> TDBProConfigForm::CreateFormBackend(bool iSetupLogin) {
  return TRef<IDBBackend>(CreateSQLDBBackend(fInstance, CreateFormConnection(iSetupLogin), {}).get());
}

// The connection is not kept. The message is reached only if creating it threw no exception, and
// that is the whole test.
void TDBProConfigForm::btnTestSetupLoginClick() {
  CreateFormConnection(true);
  ShowInformation("Setup login OK.");
}

void TDBProConfigForm::btnSetupClick() { CreateDatabaseSchema(); }

void TDBProConfigForm::btnUpgradeUpgradeClick() {
  TBaseLocalDBConfigForm::btnUpgradeUpgradeClick();
  ShowInformation("If you are using the multi-user security features, remember to update the role permissions.");
}

// Uses the setup login because creating roles needs rights the default account may lack.
void TDBProConfigForm::btnCreateRolesClick() {
  TRef<ISQLConnection> connection = CreateFormConnection(true);
  // The report lines are the server's names, not translated.
  const std::string report = CreateDBServerRoles(*connection, fKind);
  MessageDlgEx(report, mtInformation, Translate("Information"), {Translate("OK")}, 0, 0);
}

// The tables and the roles must both exist by now, so this comes after the initial setup and the
// role creation, and again after each schema upgrade.
void TDBProConfigForm::btnRolePermissionsClick() {
  TRef<ISQLConnection> connection = CreateFormConnection(true);
  SetDBServerRolePermissions(*connection, fKind);
  ShowInformation("Role permissions set successfully.");
}

// Needs a database whose tables are already set up, as the ID is a row of the config table. It
// only fills the field, which also changes the section SetupSection returns.
void TDBProConfigForm::btnRetrieveDatabaseIDClick() {
  TRef<ISQLConnection> connection = CreateFormConnection(true);
  TRef<ISQLResultSet> rows =
      connection->PrepareStatement("SELECT value FROM config WHERE name='dbid'")->ExecuteQueryPrepared();
  if (!rows->Next()) throw EMessage(Translate("Database ID not found in config table."));
  edDatabaseID->setText(QStr(rows->GetString(1)));
  ShowInformation("Database ID retrieved successfully.");
}

// A refusal by the base stands, and a filled ID passes without a question.
void TDBProConfigForm::CanSave(bool& ioAllowed) {
  TBaseLocalDBConfigForm::CanSave(ioAllowed);
  if (!ioAllowed || !edDatabaseID->text().isEmpty()) return;
  // The default login may not read the ID; the setup login can.
  const int answer = MessageDlgEx(Translate("Database ID has not yet been retrieved. Do you want to retrieve it now?"),
                                  mtConfirmation, Translate("Confirmation"),
                                  {Translate("Yes"), Translate("No"), Translate("Cancel")}, 0, 2);
  // The answer is the button's index: No (1) saves without an ID, Yes (0) goes on to retrieve it,
  // and anything else refuses the saving.
  if (answer == 1) return;
  if (answer != 0) {
    ioAllowed = false;
    return;
  }
  btnRetrieveDatabaseIDClick();
}

TDBProPGConfigForm::TDBProPGConfigForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance)
    : TDBProConfigForm(iOwner, iInstance, TDBServerKind::PostgreSQL) {}

TDBProMSSQLConfigForm::TDBProMSSQLConfigForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance)
    : TDBProConfigForm(iOwner, iInstance, TDBServerKind::MSSQL) {}

void RegisterDBProConfigForms(const TRef<IFactory>& iFactory) {
  RegisterFormClass<TDBProPGConfigForm>(iFactory, IConfigFormAdapter::IID);
  RegisterFormClass<TDBProMSSQLConfigForm>(iFactory, IConfigFormAdapter::IID);
  RegisterNetworkDBTemplateItemConfigForms(iFactory);
}

// Nothing is registered yet: the module keeps the function pointer and supplies the factory when
// it calls it.
void InstallDBProConfigForms() { TDBProModule::SetFormRegistration(&RegisterDBProConfigForms); }

}  // namespace tessaron
