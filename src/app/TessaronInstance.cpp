#include "app/TessaronInstance.h"

#include "app/IniFileConfiguration.h"
#include "interfaces/Product.h"

namespace tessaron {

TRef<TTessaronInstance> TTessaronInstance::New(const std::string& iRootFolder, const std::string& iModeName,
                                               TInstanceServiceCreators iCreators) {
  TRef<TTessaronInstance> instance(new TTessaronInstance(iRootFolder, RunModeFromName(iModeName), std::move(iCreators)));
  instance->Create();
  return instance;
}

TTessaronInstance::TTessaronInstance(const std::string& iRootFolder, TRunMode iRunMode,
                                     TInstanceServiceCreators iCreators)
    : TInstanceData(iRootFolder, iRunMode, std::move(iCreators)) {}

TRunMode TTessaronInstance::RunModeFromName(const std::string& iModeName) {
  if (iModeName.empty() || iModeName == "playout" || iModeName == "layout") return rmPlayout;
  if (iModeName == "db") return rmDatabase;
  if (iModeName == "config") return rmConfig;
  if (iModeName == "tag") return rmTagging;
  if (iModeName == "dbserver") return rmDBServer;
  return rmUnknown;
}

std::string TTessaronInstance::GetProductName() { return ProductName; }

void TTessaronInstance::CreateConfiguration() {
  fConfig = TRef<IConfiguration>(MakeRef<TIniFileConfiguration>(GetRootFolder() + "config"));
}

void TTessaronInstance::CreateModules() {
  if (fCreators.CreateModules) fCreators.CreateModules(TRef<IInstanceData>(this));
}

}  // namespace tessaron
