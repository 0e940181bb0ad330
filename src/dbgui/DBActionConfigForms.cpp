/*
 * Fills and reads the settings page of the generate-playlists action and registers the database
 * dialogs with a factory. The constructor puts the action's own controls on the inherited database
 * page; DoLoad copies the action's values into them and DoSave copies them back, both after the
 * base class has handled the database choice. InstallDBLiteConfigForms only hands over the
 * registration function, which runs when it is called with a factory.
 */
#include "dbgui/DBActionConfigForms.h"
#include "dbgui/DBItemPages.h"
#include "dbgui/DBLiteConfigForm.h"
#include "dbgui/DBMainForm.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>

#include "db/DBGeneratePlaylistsAction.h"
#include "db/DBModules.h"
#include "dbgui/DBTemplateWindows.h"
#include "gui/GUIHelpers.h"

namespace tessaron {

TBaseDBActionConfigForm::TBaseDBActionConfigForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance)
    : TDatabaseActionConfigForm(iOwner, iInstance) {}

bool TBaseDBActionConfigForm::SupportsDatabase(const TRef<IDatabase>& iDatabase) {
  return Supports<IDBConnection>(iDatabase) != nullptr;
}

TDBGeneratePlaylistsActionConfigForm::TDBGeneratePlaylistsActionConfigForm(QWidget* iOwner,
                                                                           const TRef<IInstanceData>& iInstance)
    : TBaseDBActionConfigForm(iOwner, iInstance) {
  pcPages->setTabText(pcPages->indexOf(tsDatabase), "General");
  gbSchedulingOptions = new QGroupBox("Options", tsDatabase);
  auto* layout = new QFormLayout(gbSchedulingOptions);
  udHours = new QSpinBox(gbSchedulingOptions);
  udHours->setRange(0, 3600);
  layout->addRow("Number of hours to generate playlists for in advance:", udHours);
  cbIncludeCurrent = new QCheckBox("Include current hour", gbSchedulingOptions);
  layout->addRow(cbIncludeCurrent);
  cbOverwrite = new QCheckBox("Overwrite existing playlists", gbSchedulingOptions);
  layout->addRow(cbOverwrite);
  udSeed = new QSpinBox(gbSchedulingOptions);
  udSeed->setRange(0, 2147483647);
  // Qt shows this text in place of the number at the range's minimum, so a seed of 0 reads as "New
  // for every hour".
  udSeed->setSpecialValueText("New for every hour");
  layout->addRow("Random seed:", udSeed);
  // The cast is unchecked: it relies on the base form having given tsDatabase a QFormLayout, and
  // has to change along with that layout.
  static_cast<QFormLayout*>(tsDatabase->layout())->addRow(gbSchedulingOptions);
}

void TDBGeneratePlaylistsActionConfigForm::DoLoad() {
  TBaseDBActionConfigForm::DoLoad();
  TRef<IDBGeneratePlaylistsAction> action = Supports<IDBGeneratePlaylistsAction>(fObject);
  if (!action) return;
  udHours->setValue(action->GetHours());
  cbIncludeCurrent->setChecked(action->GetIncludeCurrent());
  cbOverwrite->setChecked(action->GetOverwrite());
  // The seed is reached through the concrete class, not through IDBGeneratePlaylistsAction, so an
  // action of another class leaves the box alone. A negative seed, say -1, is shown as 0 and goes
  // back as 0 on saving.
  if (auto* generate = dynamic_cast<TDBGeneratePlaylistsAction*>(action.get()))
    udSeed->setValue(std::max(0, generate->GetSeed()));
}

void TDBGeneratePlaylistsActionConfigForm::DoSave() {
  TBaseDBActionConfigForm::DoSave();
  TRef<IDBGeneratePlaylistsAction> action = Supports<IDBGeneratePlaylistsAction>(fObject);
  if (!action) return;
  action->SetHours(udHours->value());
  action->SetIncludeCurrent(cbIncludeCurrent->isChecked());
  action->SetOverwrite(cbOverwrite->isChecked());
  if (auto* generate = dynamic_cast<TDBGeneratePlaylistsAction*>(action.get())) generate->SetSeed(udSeed->value());
}

void RegisterDBLiteConfigForms(const TRef<IFactory>& iFactory) {
  iFactory->RegisterClass(IConfigFormAdapter::IID, FormClassOf<TDBGeneratePlaylistsActionConfigForm>().CreateAdapter(),
                          0);
  // These registrations share the factory passed in, so one call makes the local database dialogs
  // available together.
  RegisterDBLiteConfigForm(iFactory);
  RegisterLocalDBTemplateItemConfigForms(iFactory);
  // The database window's run mode and the item dialog's database pages
  // come with the library module's GUI.
  RegisterDBMainWindowClass(iFactory);
  RegisterDBItemPages(iFactory);
}

// Stores a function pointer and creates no form, so it needs no factory yet.
void InstallDBLiteConfigForms() { TDBLiteModule::SetFormRegistration(&RegisterDBLiteConfigForms); }

}  // namespace tessaron
