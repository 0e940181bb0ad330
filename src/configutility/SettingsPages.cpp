/*
 * Builds five configuration pages and registers them, along with three further page groups, with
 * the factory. A constructor lays out the controls, FormCreate fills them from the running
 * instance or the configuration store, Save moves edits into the instance, and SavePermanently
 * writes to the store. The settings and options pages mostly store what the instance holds at that
 * moment, so Save has to run before SavePermanently for an edit to be kept. The runtime features
 * page works on the store alone, the passwords page writes the store from Save, and the modules
 * page just displays.
 */
#include "configutility/SettingsPages.h"

#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QSpinBox>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <cmath>

#include "configutility/PageHelpers.h"
#include "framework/Enum.h"
#include "framework/SystemHelpers.h"
#include "framework/Translation.h"
#include "gui/GUIEnumSet.h"
#include "configutility/ProgramPageRegistration.h"
#include "interfaces/Configuration.h"
#include "interfaces/InstanceData.h"
#include "interfaces/InstanceServices.h"
#include "interfaces/Modules.h"

namespace tessaron {
namespace {

// Translates the two parts separately and joins them with one backslash, so "Miscellaneous" and
// "Settings" give Miscellaneous\Settings when no translation applies. The result changes with the
// language.
QString JoinPath(std::string_view iFirst, std::string_view iSecond) {
  return PageTr(iFirst) + "\\" + PageTr(iSecond);
}

// The position is the value: the combo box index goes to SetProcessPriority unchanged, and
// GetProcessPriority's number selects the entry. Index 0 is Realtime and 5 is Low, so reordering
// the names would change what a stored PriorityClass number means.
const char* const PriorityClassNames[] = {"Realtime", "High", "AboveNormal", "Normal", "BelowNormal", "Low"};

}  // namespace

// ---- Settings ------------------------------------------------------------------

TSettingsConfigPageForm::TSettingsConfigPageForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance)
    : TBaseConfigPageForm(iOwner, iInstance) {
  auto* layout = new QVBoxLayout(pnlMain);
  auto* settings = new QGroupBox("Settings", pnlMain);
  auto* form = new QFormLayout(settings);
  edFadeOutDuration = NewPageSpin(settings, 0, 32000, 100);
  // A placeholder until FormCreate puts in the instance's fade time.
  edFadeOutDuration->setValue(1000);
  edFadeOutDuration->setSuffix(" ms");
  form->addRow("Default automation fade time:", edFadeOutDuration);
  edEndMonDuration = NewPageSpin(settings, 0, 32000, 1);
  edEndMonDuration->setValue(10);
  edEndMonDuration->setSuffix(" s");
  form->addRow("End Mon duration:", edEndMonDuration);
  cbPriorityClass = new QComboBox(settings);
  for (const char* name : PriorityClassNames) cbPriorityClass->addItem(name);
  form->addRow("Process priority:", cbPriorityClass);
  edRecycleBinSize = NewPageSpin(settings, 0, 32767, 1);
  // This value stays in place when the instance has no recycle bin, and SavePermanently then
  // stores it unless the user changes it.
  edRecycleBinSize->setValue(1000);
  form->addRow("Recycle bin size (0 = unlimited):", edRecycleBinSize);
  layout->addWidget(settings);
  auto* format = new QGroupBox("Format for Custom Text Playlist Export", pnlMain);
  auto* formatLayout = new QVBoxLayout(format);
  edCustomTextPlaylistExportFormat = new QLineEdit(format);
  formatLayout->addWidget(edCustomTextPlaylistExportFormat);
  layout->addWidget(format);
  layout->addStretch(1);
}

std::string TSettingsConfigPageForm::GetPath() { return JoinPath("Miscellaneous", "Settings").toStdString(); }

// Replaces the constructor's placeholders with current values. The first four controls show the
// running state; the export format comes from the store, because this page does not keep it in the
// instance.
void TSettingsConfigPageForm::FormCreate() {
  TBaseConfigPageForm::FormCreate();
  // The instance counts in seconds and the control in milliseconds: 1.5 becomes 1500. Rounding
  // matters because a product such as 1499.9999 would otherwise be cut to 1499.
  edFadeOutDuration->setValue(static_cast<int>(std::lround(fInstance->GetDefaultFadeDuration() * 1000.0)));
  edEndMonDuration->setValue(static_cast<int>(fInstance->GetEndMonDuration()));
  cbPriorityClass->setCurrentIndex(GetProcessPriority());
  // Without a bin the constructor's 1000 remains.
  if (TRef<IRecycleBinPlaylist> bin = fInstance->GetRecycleBin()) edRecycleBinSize->setValue(bin->GetMaxSize());
  edCustomTextPlaylistExportFormat->setText(QString::fromStdString(
      fInstance->GetConfig()->ReadString(MainConfigCategory, "CustomTextExport", "Format", "")));
}

// Applies the edits to the running program. The export format is left out here; SavePermanently
// takes it straight from its control.
void TSettingsConfigPageForm::Save() {
  // Dividing by 1000.0 keeps the fraction, so 1500 gives 1.5 seconds; an integer division would
  // give 1.
  fInstance->SetDefaultFadeDuration(edFadeOutDuration->value() / 1000.0);
  fInstance->SetEndMonDuration(edEndMonDuration->value());
  // Raising the priority needs a right the user may lack; the page then
  // keeps the priority the process has and stores that one.
  SetProcessPriority(cbPriorityClass->currentIndex());
  // Without a bin there is nothing to apply the size to, but SavePermanently still stores the
  // number entered.
  if (TRef<IRecycleBinPlaylist> bin = fInstance->GetRecycleBin()) bin->SetMaxSize(edRecycleBinSize->value());
}

// Reads the values back from the instance, the process and the bin instead of the controls, so the
// store gets what is really in effect.
void TSettingsConfigPageForm::SavePermanently() {
  TRef<IConfiguration> config = fInstance->GetConfig();
  // Stored as whole milliseconds, the unit the control uses: 1.5 seconds is written as 1500.
  config->WriteInteger(MainConfigCategory, "Options", "FadeOutDuration",
                       static_cast<int32_t>(std::lround(fInstance->GetDefaultFadeDuration() * 1000.0)));
  config->WriteInteger(MainConfigCategory, "Options", "EndMonDuration",
                       static_cast<int32_t>(fInstance->GetEndMonDuration()));
  config->WriteInteger(MainConfigCategory, "Options", "PriorityClass", GetProcessPriority());
  TRef<IRecycleBinPlaylist> bin = fInstance->GetRecycleBin();
  // The bin's own limit is stored when there is a bin, otherwise the number in the control.
  config->WriteInteger(MainConfigCategory, "Options", "RecycleBinSize",
                       bin ? bin->GetMaxSize() : edRecycleBinSize->value());
  config->WriteString(MainConfigCategory, "CustomTextExport", "Format",
                      edCustomTextPlaylistExportFormat->text().toStdString());
}

// ---- Options --------------------------------------------------------------------

TOptionsConfigPageForm::TOptionsConfigPageForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance)
    : TBaseConfigPageForm(iOwner, iInstance) {
  auto* layout = new QVBoxLayout(pnlMain);
  auto* tabs = new QTabWidget(pnlMain);
  clbGlobalOptions = new QListWidget(tabs);
  tabs->addTab(clbGlobalOptions, "Misc. Options");
  layout->addWidget(tabs);
}

std::string TOptionsConfigPageForm::GetPath() { return JoinPath("Miscellaneous", "Options").toStdString(); }

// Shows the options the instance has now, which need not be the ones in the store.
void TOptionsConfigPageForm::FormCreate() {
  TBaseConfigPageForm::FormCreate();
  TGUIEnumSet<TGlobalOptions>::ToCheckListBox(clbGlobalOptions, fInstance->GetOptions());
}

// Replaces the instance's whole option set with the one read from the list.
void TOptionsConfigPageForm::Save() {
  fInstance->SetOptions(TGUIEnumSet<TGlobalOptions>::FromCheckListBox(clbGlobalOptions));
}

// Writes the instance's set and not the list's, so edits that Save has not applied are not stored.
// The settings page uses the same category and "Options" name for its own values, so names must
// not clash.
void TOptionsConfigPageForm::SavePermanently() {
  TEnumSet<TGlobalOptions>::ToConfig(fInstance->GetConfig(), MainConfigCategory, "Options", fInstance->GetOptions());
}

// ---- Runtime features ---------------------------------------------------------------

TFeaturesConfigPageForm::TFeaturesConfigPageForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance)
    : TBaseConfigPageForm(iOwner, iInstance) {
  auto* layout = new QVBoxLayout(pnlMain);
  layout->addWidget(new QLabel("Clear a checkbox below to disable the feature at runtime.", pnlMain));
  clbFeatures = new QListWidget(pnlMain);
  layout->addWidget(clbFeatures);
}

std::string TFeaturesConfigPageForm::GetPath() {
  return JoinPath("Miscellaneous", "Runtime Features").toStdString();
}

// Reads the store and not the instance, so the list shows the stored choice.
// DefaultTessaronFeatures is handed over as the fallback.
void TFeaturesConfigPageForm::FormCreate() {
  TBaseConfigPageForm::FormCreate();
  TGUIEnumSet<TTessaronFeatures>::ToCheckListBox(
      clbFeatures, TEnumSet<TTessaronFeatures>::FromConfig(fInstance->GetConfig(), MainConfigCategory,
                                                           "EnabledFeatures", DefaultTessaronFeatures));
}

// Takes the set straight from the list. This page has no Save of its own, so a change here goes to
// the store without touching the instance.
void TFeaturesConfigPageForm::SavePermanently() {
  TEnumSet<TTessaronFeatures>::ToConfig(fInstance->GetConfig(), MainConfigCategory, "EnabledFeatures",
                                        TGUIEnumSet<TTessaronFeatures>::FromCheckListBox(clbFeatures));
}

// ---- Modules --------------------------------------------------------------------------

TModulesConfigPageForm::TModulesConfigPageForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance)
    : TBaseConfigPageForm(iOwner, iInstance) {
  auto* layout = new QVBoxLayout(pnlMain);
  auto* tabs = new QTabWidget(pnlMain);
  lvEnabledModules = new QTreeWidget(tabs);
  // The list is flat, so the space for expand arrows is not needed.
  lvEnabledModules->setRootIsDecorated(false);
  lvEnabledModules->setHeaderLabels({"Name", "Description"});
  lvEnabledModules->setColumnWidth(0, 100);
  lvEnabledModules->header()->setStretchLastSection(true);
  // Keeps the user from editing the texts in place; nothing on this page is read back.
  lvEnabledModules->setEditTriggers(QAbstractItemView::NoEditTriggers);
  tabs->addTab(lvEnabledModules, "Enabled Modules");
  layout->addWidget(tabs);
}

std::string TModulesConfigPageForm::GetPath() { return JoinPath("Advanced", "Modules").toStdString(); }

// Sets the column titles again, this time translated, then adds one row per loaded module. Without
// a module list the page stays empty.
void TModulesConfigPageForm::FormCreate() {
  TBaseConfigPageForm::FormCreate();
  lvEnabledModules->setHeaderLabels({PageTr("Name"), PageTr("Description")});
  TRef<IModuleList> modules = fInstance->GetModules();
  if (!modules) return;
  for (int32_t i = 0; i < modules->GetCount(); ++i) {
    TRef<IModule> module = modules->GetItem(i);
    // The item adds itself to the tree widget, which then owns and deletes it, so the pointer is
    // not kept.
    new QTreeWidgetItem(lvEnabledModules, {QString::fromStdString(module->GetID()),
                                           QString::fromStdString(module->GetDescription())});
  }
}

// ---- Passwords -----------------------------------------------------------------------

TPasswordsConfigPageForm::TPasswordsConfigPageForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance)
    : TBaseConfigPageForm(iOwner, iInstance) {
  auto* layout = new QVBoxLayout(pnlMain);
  auto* note = new QLabel(
      "The passwords are stored with a very simple encoding. Deleting the file \"passwords.ini\" removes "
      "them; write-protecting that file improves security.",
      pnlMain);
  note->setWordWrap(true);
  layout->addWidget(note);
  auto* group = new QGroupBox("Passwords", pnlMain);
  auto* form = new QFormLayout(group);
  edConfigPassword = new QLineEdit(group);
  edShutdownPassword = new QLineEdit(group);
  // Shows mask characters in place of the typed text.
  for (QLineEdit* edit : {edConfigPassword, edShutdownPassword}) edit->setEchoMode(QLineEdit::Password);
  form->addRow("Configuration password:", edConfigPassword);
  form->addRow("Shutdown password:", edShutdownPassword);
  layout->addWidget(group);
  layout->addStretch(1);
}

std::string TPasswordsConfigPageForm::GetPath() { return JoinPath("Miscellaneous", "Passwords").toStdString(); }

// Loads the stored passwords into the fields, so saving without an edit writes the same values
// back.
void TPasswordsConfigPageForm::FormCreate() {
  TBaseConfigPageForm::FormCreate();
  TRef<IConfiguration> config = fInstance->GetConfig();
  edConfigPassword->setText(QString::fromStdString(config->ReadPassword("passwords", "Passwords", "Config", "")));
  edShutdownPassword->setText(
      QString::fromStdString(config->ReadPassword("passwords", "Passwords", "Shutdown", "")));
}

// Writes both passwords on each save, changed or not. Category, section and key must match those
// FormCreate reads.
void TPasswordsConfigPageForm::Save() {
  TRef<IConfiguration> config = fInstance->GetConfig();
  config->WritePassword("passwords", "Passwords", "Config", edConfigPassword->text().toStdString());
  config->WritePassword("passwords", "Passwords", "Shutdown", edShutdownPassword->text().toStdString());
}

// The flag differs by data source: the three pages passed true read the running instance, while
// the two passed false use just its configuration store.
void RegisterProgramSettingsPages(const TRef<IFactory>& iFactory) {
  RegisterConfigPage<TSettingsConfigPageForm>(iFactory, true);
  RegisterConfigPage<TOptionsConfigPageForm>(iFactory, true);
  RegisterConfigPage<TFeaturesConfigPageForm>(iFactory, false);
  RegisterConfigPage<TModulesConfigPageForm>(iFactory, true);
  RegisterConfigPage<TPasswordsConfigPageForm>(iFactory, false);
}

}  // namespace tessaron

namespace tessaron {

// The entry point declared in the header; it adds this file's pages first, then the file, GUI and
// cartwall groups.
void RegisterProgramPages(const TRef<IFactory>& iFactory) {
  RegisterProgramSettingsPages(iFactory);
  RegisterProgramFilePages(iFactory);
  RegisterProgramGUIPages(iFactory);
  RegisterProgramCartwallPages(iFactory);
}

}  // namespace tessaron
