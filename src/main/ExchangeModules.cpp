/*
 * Connects the importers and exporters for other systems' formats to the factory. Each module runs
 * the base initialisation and then passes the instance's factory to the registration function of
 * its format, so the formats' own code stays in the model files.
 */
#include "main/ExchangeModules.h"

#include "framework/Translation.h"
#include "model/DigASPlaylistImporter.h"
#include "model/Norvikv3DBImporter.h"
#include "model/PowergoldStorage.h"
#include "model/QXPEPlaylistStorage.h"

namespace tessaron {

namespace {

// Looks the factory up through the instance data each module holds, so the registrations go to
// that instance's factory.
TRef<IFactory> FactoryOfModule(const TRef<IInstanceData>& iInstance) {
  return ServiceOf<IFactory>(iInstance);
}

}  // namespace

std::string TDigASModule::GetDescription() { return Translate("DigAS Import"); }

void TDigASModule::Initialize() {
  TBaseModule::Initialize();
  RegisterDigASPlaylistImporter(FactoryOfModule(fInstance));
}

std::string TPowergoldModule::GetDescription() { return Translate("Powergold Import/Export"); }

void TPowergoldModule::Initialize() {
  TBaseModule::Initialize();
  RegisterPowergoldStorages(FactoryOfModule(fInstance));
}

std::string TNorvikModule::GetDescription() { return Translate("Norvik Database Import"); }

void TNorvikModule::Initialize() {
  TBaseModule::Initialize();
  RegisterNorvikv3DBImporter(FactoryOfModule(fInstance));
}

std::string TPlaylistExportModule::GetDescription() { return Translate("QXPE Playlist Export"); }

void TPlaylistExportModule::Initialize() {
  TBaseModule::Initialize();
  RegisterQXPEPlaylistStorages(FactoryOfModule(fInstance));
}

}  // namespace tessaron
