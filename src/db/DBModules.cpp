/*
 * Registers the database kinds, actions, template items and import or export formats of four
 * modules with the factory when each module is initialized. Layers above install callbacks through
 * static setters, and Initialize runs them after the module's own classes. Each callback store has
 * its own mutex, held only while the callback is stored or copied. A callback must be installed
 * before Initialize runs, because it is not called afterwards.
 */
#include "db/DBModules.h"

#include <map>
#include <mutex>
#include <vector>

#include "db/DBGeneratePlaylistsAction.h"
#include "db/DBTemplate.h"
#include "db/DBTypes.h"
#include "db/LocalDatabaseFile.h"
#include "db/ServerConnection.h"
#include "db/exchange/CSVLibrary.h"
#include "db/exchange/DayPlaylistImporters.h"
#include "db/exchange/OtherSystemsImport.h"
#include "db/exchange/SchedulerExports.h"
#include "db/sources/FolderDatabase.h"
#include "db/sources/MediaLibraryDatabase.h"
#include "db/sources/SQLItemDatabase.h"
#include "framework/TextFormat.h"
#include "framework/Translation.h"
#include "interfaces/AudioDevices.h"
#include "interfaces/Factory.h"
#include "interfaces/InstanceData.h"

namespace tessaron {

namespace {

std::mutex gLiteFormLock;
// The function-local static is constructed on first use, so a registration can be installed from
// the initialization of another static object. Access it only with gLiteFormLock held.
TDBLiteModule::TFormRegistration& LiteFormRegistration() {
  static TDBLiteModule::TFormRegistration registration;
  return registration;
}

}  // namespace

// Replaces the earlier registration; an empty function removes it.
void TDBLiteModule::SetFormRegistration(TFormRegistration iRegistration) {
  std::lock_guard guard(gLiteFormLock);
  LiteFormRegistration() = std::move(iRegistration);
}

std::string TDBLiteModule::GetDescription() {
  return FormatMessageText(Translate("%s (local mode)"), {"PELLADO DB"});
}

void TDBLiteModule::Initialize() {
  TBaseModule::Initialize();
  // Without a factory there is nothing to register with, so the module starts without adding
  // anything.
  TRef<IFactory> factory = Service<IFactory>();
  if (!factory) return;
  // Ahead of other database kinds: a new database is a local file.
  factory->RegisterClass(IDatabase::IID, ClassOf<TDBConnectionLite>().CreateAdapter(), 99);
  factory->RegisterClass(IAction::IID, ClassOf<TDBGeneratePlaylistsAction>().CreateAdapter(), 0);
  RegisterLocalDBTemplateClasses(factory);
  TFormRegistration forms;
  {
    std::lock_guard guard(gLiteFormLock);
    // Copied under the lock and called after its release, so that a callback which itself calls
    // SetFormRegistration does not block on the mutex.
    forms = LiteFormRegistration();
  }
  if (forms) forms(factory);
  // The library's exchange with other programs, in the order of the
  // database window's file dialogs.
  RegisterCSVLibraryStorages(factory);
  RegisterOtherSystemsImporters(factory);
  // The device node below belongs to the instance's configuration, so a module without an instance
  // stops here with its classes registered.
  if (!fInstance) return;
  if (TRef<IAudioDeviceConfig> config = fInstance->GetDeviceConfig())
    config->AddNode(adtPlayback, ccDB, "PFL", Translate("PFL") + "\\" + Translate("Database Window"),
                    IPlaybackDevice::IID, true);
}

namespace {

std::mutex gProFormLock;
TDBProModule::TFormRegistration& ProFormRegistration() {
  static TDBProModule::TFormRegistration registration;
  return registration;
}

}  // namespace

std::string TDBProModule::GetDescription() {
  return FormatMessageText(Translate("%s (network mode)"), {"PELLADO DB"});
}

// Follows the same steps as the local module, with a lock and a callback of its own, so both
// modules can be active side by side.
void TDBProModule::Initialize() {
  TBaseModule::Initialize();
  TRef<IFactory> factory = Service<IFactory>();
  if (!factory) return;
  // Ahead of the local file (99), whichever module registers first.
  factory->RegisterClass(IDatabase::IID, ClassOf<TDBConnectionProPG>().CreateAdapter(), 100);
  // Both server kinds carry the same 100, which keeps them together ahead of the local file.
  factory->RegisterClass(IDatabase::IID, ClassOf<TDBConnectionProMSSQL>().CreateAdapter(), 100);
  RegisterNetworkDBTemplateClasses(factory);
  // The library in the music schedulers' import formats.
  RegisterSchedulerExporters(factory);
  // The schedulers' day playlists, for the database and for the playout.
  RegisterDayPlaylistImporters(factory);
  TFormRegistration forms;
  {
    std::lock_guard guard(gProFormLock);
    forms = ProFormRegistration();
  }
  if (forms) forms(factory);
}

void TDBProModule::SetFormRegistration(TFormRegistration iRegistration) {
  std::lock_guard guard(gProFormLock);
  ProFormRegistration() = std::move(iRegistration);
}

namespace {

std::mutex gSourceFormLock;
TMiscDatabasesModule::TFormRegistration& MiscFormRegistration() {
  static TMiscDatabasesModule::TFormRegistration registration;
  return registration;
}

// A copy taken under the lock, run without it.
void RunFormRegistration(const TRef<IFactory>& iFactory) {
  TMiscDatabasesModule::TFormRegistration forms;
  {
    std::lock_guard guard(gSourceFormLock);
    forms = MiscFormRegistration();
  }
  if (forms) forms(iFactory);
}

}  // namespace

std::string TMiscDatabasesModule::GetDescription() { return Translate("Miscellaneous Database Connections"); }

// The two sources register with 0, below the 99 and 100 of the own database kinds.
void TMiscDatabasesModule::Initialize() {
  TBaseModule::Initialize();
  TRef<IFactory> factory = Service<IFactory>();
  if (!factory) return;
  factory->RegisterClass(IDatabase::IID, ClassOf<TOnTheFlyDatabase>().CreateAdapter(), 0);
  factory->RegisterClass(IDatabase::IID, ClassOf<TiTunesDatabase>().CreateAdapter(), 0);
  RunFormRegistration(factory);
}

void TMiscDatabasesModule::SetFormRegistration(TFormRegistration iRegistration) {
  std::lock_guard guard(gSourceFormLock);
  MiscFormRegistration() = std::move(iRegistration);
}

std::string TSQLDatabasesModule::GetDescription() { return Translate("SQL Database Connections"); }

namespace {

// Guards the map returned by SQLRegistrations, for adding as well as for copying.
std::mutex gSQLRegistrationsLock;
// By name, so that installing one twice keeps one.
std::map<std::string, TSQLDatabasesModule::TRegistration>& SQLRegistrations() {
  static std::map<std::string, TSQLDatabasesModule::TRegistration> registrations;
  return registrations;
}

}  // namespace

void TSQLDatabasesModule::Initialize() {
  TBaseModule::Initialize();
  TRef<IFactory> factory = Service<IFactory>();
  if (!factory) return;
  factory->RegisterClass(IDatabase::IID, ClassOf<TSAM4Database>().CreateAdapter(), 0);
  std::vector<TRegistration> registrations;
  {
    std::lock_guard guard(gSQLRegistrationsLock);
    // The map is sorted by name, so registrations run in the order of their names and not in the
    // order they were added. They are copied first and run without the lock.
    for (const auto& entry : SQLRegistrations()) registrations.push_back(entry.second);
  }
  for (const TRegistration& registration : registrations) registration(factory);
}

// A second registration under the same name replaces the first. One added after Initialize has
// copied the map is not run by that call.
void TSQLDatabasesModule::AddRegistration(const std::string& iName, TRegistration iRegistration) {
  std::lock_guard guard(gSQLRegistrationsLock);
  SQLRegistrations()[iName] = std::move(iRegistration);
}

}  // namespace tessaron
