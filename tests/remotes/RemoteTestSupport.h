// The remote tests' instance: the program's own instance on a temporary
// root folder with the real factory, serial port manager, remote controller
// and logger, loading only the remote modules a test names.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/AppServices.h"
#include "app/InstanceFixture.h"
#include "model/Factory.h"
#include "scripting/CoreScriptPlugin.h"

namespace tessaron::test {

using TModuleMaker = std::function<TRef<IModule>(const TRef<IInstanceData>&)>;

template <class M>
TModuleMaker ModuleOf() {
  return [](const TRef<IInstanceData>& iInstance) { return TRef<IModule>(CreateObject<M>(iInstance)); };
}

class TRemoteInstance {
 public:
  // Writes a configuration file before the instance is made.
  void WriteConfig(const std::string& iCategory, const std::string& iText) { fFixture.WriteConfig(iCategory, iText); }
  // The instance with the modules iModules, initialised (remotes loaded).
  TRef<TTessaronInstance>& Start(std::vector<TModuleMaker> iModules) {
    TInstanceServiceCreators creators;
    AddModelServiceCreators(creators);
    AddAppServiceCreators(creators);
    creators.CreateModules = [iModules](const TRef<IInstanceData>& iInstance) {
      for (const TModuleMaker& make : iModules) iInstance->AddModule(make(iInstance));
    };
    fFixture.New(creators);
    // Scripts of the program always have the core plug-in first: the
    // remotes' interfaces descend from the program-wide ones it declares.
    fFixture.Instance()->GetFactory()->RegisterClass(IScriptPlugin::IID, ClassOf<TCoreScriptPlugin>().CreateAdapter(),
                                                    1000);
    fFixture.Instance()->Initialize();
    return fFixture.Instance();
  }
  TRef<TTessaronInstance>& Instance() { return fFixture.Instance(); }
  TRef<IInstanceData> Data() { return TRef<IInstanceData>(fFixture.Instance().get()); }
  TRef<IRemoteController> Remotes() { return fFixture.Instance()->GetRemoteController(); }
  void Stop() { fFixture.Release(); }
  std::vector<std::string> Log() { return LogMessages(Data()); }
  size_t CountLogged(const std::string& iText) {
    size_t n = 0;
    for (const std::string& line : Log())
      if (line == iText) ++n;
    return n;
  }
  TInstanceFixture& Fixture() { return fFixture; }

 private:
  TInstanceFixture fFixture;
};

// The commands that left the remote controller ("EXECUTE" data values).
class TExecuteLog {
 public:
  explicit TExecuteLog(const TRef<IInstanceData>& iInstance)
      : fCollector(iInstance, TRef<IObservable>(iInstance->GetRemoteController())) {}
  // Waits (real time, generously) for iCount commands and answers them.
  std::vector<std::string> Wait(size_t iCount) {
    for (int i = 0; i < 4000 && Commands().size() < iCount; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return Commands();
  }
  std::vector<std::string> Commands() {
    std::vector<std::string> result;
    for (const auto& m : fCollector.Log().Messages())
      if (m->GetMessageType() == "EXECUTE") result.push_back(m->GetData(0).AsString());
    return result;
  }

 private:
  TCollector fCollector;
};

}  // namespace tessaron::test
