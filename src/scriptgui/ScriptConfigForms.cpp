/*
 * Builds the two script dialogs and the list page, and hands the scripting module a callback that
 * registers them. Both dialogs share one shape: a file row made by AddFileRow, a button that runs
 * PickScriptFile, and a DoLoad/DoSave pair that moves the name between the edit field and the
 * object being configured. A picked file therefore reaches the object only in DoSave, while a new
 * notification script gets its file directly in PreConfigureObject. Objects are asked for their
 * script interface first, so one that lacks it leaves the file field unused.
 */
#include "scriptgui/ScriptConfigForms.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include "app/InstanceHelpers.h"
#include "framework/Translation.h"
#include "gui/GUIHelpers.h"
#include "gui/MessageDialogEx.h"
#include "gui/PNGStore.h"
#include "gui/PlaylistDialogs.h"
#include "interfaces/Factory.h"
#include "interfaces/InstanceData.h"
#include "interfaces/Modules.h"
#include "scripting/ScriptingModule.h"

namespace tessaron {

namespace {

QString Q(const std::string& iText) { return QString::fromStdString(iText); }

// The edit field and a "..." button with the folder picture in one row.
QPushButton* AddFileRow(QGroupBox* iGroup, QLineEdit* iEdit) {
  // The group must already have a QVBoxLayout when this runs, because the cast at the end is
  // unchecked. The row has no parent until addLayout hands it to the group's layout.
  auto* row = new QHBoxLayout();
  row->addWidget(iEdit, 1);
  auto* button = new QPushButton("...", iGroup);
  button->setObjectName("btnSelectFile");
  button->setIcon(QIcon(QPixmap::fromImage(PNGStore().GetPNG("dbicon_folder"))));
  row->addWidget(button);
  static_cast<QVBoxLayout*>(iGroup->layout())->addLayout(row);
  return button;
}

// An existing script file the user picks (empty when cancelled), the dialog
// opened at iStart (a file there is selected).
std::string PickScriptFile(const std::string& iTitle, const std::string& iStart) {
  TFileDialogRequest request;
  request.Title = iTitle;
  request.Filter = GetScriptFileFilter();
  request.Directory = iStart;
  const TFileDialogAnswer answer = RunFileDialog(request);
  // An accepted dialog without files counts as cancelled, so callers test just for the empty
  // string.
  return answer.Accepted && !answer.Files.empty() ? answer.Files[0] : std::string();
}

}  // namespace

// ---- one notification script ---------------------------------------------------------

TNotificationScriptConfigForm::TNotificationScriptConfigForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance)
    : TBaseConfigForm(iOwner, iInstance) {
  setWindowTitle(Q(Translate("Configure Notification Script")));
  auto* layout = new QVBoxLayout(pnlMain);
  gbFilename = new QGroupBox(Q(Translate("Script File")), pnlMain);
  // Not stored because Qt installs it as the group's layout and the group owns it; AddFileRow
  // fetches it from there.
  new QVBoxLayout(gbFilename);
  layout->addWidget(gbFilename);
  layout->addStretch(1);
  edFilename = new QLineEdit(gbFilename);
  edFilename->setObjectName("edFilename");
  btnSelectFile = AddFileRow(gbFilename, edFilename);
  // Passing this as context makes Qt drop the connection when the form is destroyed, so the
  // captured pointer is not used afterwards.
  QObject::connect(btnSelectFile, &QPushButton::clicked, this,
                   [this] { RunGUICommand([this] { btnSelectFileClick(); }); });
  resize(520, 170);
}

bool TNotificationScriptConfigForm::PreConfigureObject(const TRef<IInstanceData>& iInstance,
                                                       const TRef<IInterface>& iObject, void*) {
  // An object that is no notification script needs no file, so it is let through without a
  // question. For a script, the dialog opens at the instance's root folder, or with an empty start
  // when there is no instance.
  TRef<INotificationScript> script = Supports<INotificationScript>(iObject);
  if (!script) return true;
  const std::string file = PickScriptFile(Translate("Select File"), iInstance ? iInstance->GetRootFolder() : "");
  if (file.empty()) return false;
  script->SetFilename(file);
  return true;
}

void TNotificationScriptConfigForm::btnSelectFileClick() {
  // Starts from the text in the field, which may differ from the saved name. Cancelling leaves
  // that text as it was.
  const std::string file = PickScriptFile(Translate("Select File"), StdStr(edFilename->text()));
  if (!file.empty()) edFilename->setText(Q(file));
}

void TNotificationScriptConfigForm::DoLoad() {
  TBaseConfigForm::DoLoad();
  if (TRef<INotificationScript> script = Supports<INotificationScript>(fObject))
    edFilename->setText(Q(script->GetFilename()));
}

void TNotificationScriptConfigForm::DoSave() {
  TBaseConfigForm::DoSave();
  if (TRef<INotificationScript> script = Supports<INotificationScript>(fObject))
    script->SetFilename(StdStr(edFilename->text()));
}

// ---- the list page ----------------------------------------------------------------------

TNotificationScriptsConfigPageForm::TNotificationScriptsConfigPageForm(QWidget* iOwner,
                                                                       const TRef<IInstanceData>& iInstance)
    : TConfigObjectListConfigPageForm(iOwner, iInstance) {
  // The result is used without a check, so this relies on FindModule raising when the module is
  // missing.
  TRef<IScriptingModule> scripting = FindModule<IScriptingModule>(iInstance, true);
  SetLiveList(TRef<IConfigObjectList>(scripting->GetNotificationScripts().get()));
  SetStore("scripting", "NotificationScript");
}

std::string TNotificationScriptsConfigPageForm::GetPath() { return Translate("Notification Scripts"); }

// ---- the script database ----------------------------------------------------------------

TScriptDatabaseConfigForm::TScriptDatabaseConfigForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance)
    : TBaseDatabaseConfigForm(iOwner, iInstance) {
  tsScript = AddPage("Script", tsAdvanced);
  // AddFileRow casts the group's layout, so AddGroup has to supply a QVBoxLayout; the same holds
  // for the page's layout at the stretch below.
  gbFilename = AddGroup(tsScript, "Script File");
  edFilename = new QLineEdit(gbFilename);
  edFilename->setObjectName("edFilename");
  btnSelectFile = AddFileRow(gbFilename, edFilename);
  static_cast<QVBoxLayout*>(tsScript->layout())->addStretch(1);
  // Opens the dialog on the script page, whatever page the base form had in front.
  pcMain->setCurrentWidget(tsScript);
  QObject::connect(btnSelectFile, &QPushButton::clicked, this,
                   [this] { RunGUICommand([this] { btnSelectFileClick(); }); });
}

void TScriptDatabaseConfigForm::btnSelectFileClick() {
  const std::string file = PickScriptFile(Translate("Select File"), StdStr(edFilename->text()));
  if (!file.empty()) edFilename->setText(Q(file));
}

void TScriptDatabaseConfigForm::DoLoad() {
  // The base form handles the settings common to databases first; the file name is added on top,
  // and DoSave keeps the same order.
  TBaseDatabaseConfigForm::DoLoad();
  if (TRef<IScriptDatabase> database = Supports<IScriptDatabase>(fObject))
    edFilename->setText(Q(database->GetFilename()));
}

void TScriptDatabaseConfigForm::DoSave() {
  TBaseDatabaseConfigForm::DoSave();
  if (TRef<IScriptDatabase> database = Supports<IScriptDatabase>(fObject))
    database->SetFilename(StdStr(edFilename->text()));
}

// ---- registration ---------------------------------------------------------------------------

void InstallScriptingConfigForms() {
  // The program's start-up installs the forms on the GUI thread, which no
  // script may hold.
  TScriptingModule::KeepScriptsOffThisThread();
  // The callback captures nothing, so the module can keep it and run it once it has a factory to
  // register with.
  TScriptingModule::SetFormRegistration([](const TRef<IFactory>& iFactory) {
    RegisterFormClass<TScriptDatabaseConfigForm>(iFactory, IConfigFormAdapter::IID);
    RegisterFormClass<TNotificationScriptConfigForm>(iFactory, IConfigFormAdapter::IID);
    RegisterConfigPage<TNotificationScriptsConfigPageForm>(iFactory, true);
  });
}

}  // namespace tessaron
