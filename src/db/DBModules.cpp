#include "db/DBModules.h"

#include "db/DBTemplate.h"
#include "db/DBTypes.h"
#include "db/LocalDatabaseFile.h"
#include "framework/TextFormat.h"
#include "framework/Translation.h"
#include "interfaces/AudioDevices.h"
#include "interfaces/Factory.h"
#include "interfaces/InstanceData.h"

namespace tessaron {

std::string TDBLiteModule::GetDescription() {
  return FormatMessageText(Translate("%s (local mode)"), {"PELLADO DB"});
}

void TDBLiteModule::Initialize() {
  TBaseModule::Initialize();
  TRef<IFactory> factory = Service<IFactory>();
  if (!factory) return;
  // Ahead of other database kinds: a new database is a local file.
  factory->RegisterClass(IDatabase::IID, ClassOf<TDBConnectionLite>().CreateAdapter(), 99);
  RegisterDBTemplateClasses(factory);
  if (!fInstance) return;
  if (TRef<IAudioDeviceConfig> config = fInstance->GetDeviceConfig())
    config->AddNode(adtPlayback, ccDB, "PFL", Translate("PFL") + "\\" + Translate("Database Window"),
                    IPlaybackDevice::IID, true);
}

}  // namespace tessaron
