#include "app/TessaronInstance.h"

#include <filesystem>
#include <system_error>

#include <cstdio>

#include "app/IniFileConfiguration.h"
#include "framework/TextFormat.h"
#include "framework/Translation.h"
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
  // A new root folder has no configuration folder yet: it is made here, at
  // the start, and never later (a folder that went away while the program
  // runs, an unmounted share, is not made again in its place).
  std::error_code ignored;
  std::filesystem::create_directories(GetRootFolder() + "config", ignored);
  TRef<TIniFileConfiguration> config = MakeRef<TIniFileConfiguration>(GetRootFolder() + "config");
  fConfig = TRef<IConfiguration>(config);
  // Settings reach the disk shortly after they change, so a crash or a power
  // cut keeps what the operator set; the instance stops the writer before it
  // goes (Finalize, destructor), so the report below never outlives it.
  config->StartWriteBehind(2000, [this](const std::string& iError) {
    const std::string text = FormatMessageText(Translate("The configuration could not be saved: %s"), {iError});
    std::fprintf(stderr, "%s\n", text.c_str());
    Log(lcError, text);
  });
}

void TTessaronInstance::Initialize() {
  TInstanceData::Initialize();
  if (auto* config = dynamic_cast<TIniFileConfiguration*>(GetConfig().get()))
    for (const std::string& error : config->TakeReadErrors()) Log(lcError, error);
}

void TTessaronInstance::CreateModules() {
  if (fCreators.CreateModules) fCreators.CreateModules(TRef<IInstanceData>(this));
}

}  // namespace tessaron
