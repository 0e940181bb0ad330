// An engine for tests that need only its counts or its playback controls:
// every other operation answers none or does nothing.  Fakes derive from it
// and answer what their tests ask.
#pragma once

#include <string>
#include <vector>

#include "interfaces/Cartwall.h"
#include "interfaces/Engine.h"

namespace tessaron::test {

class TEngineStub : public TInterfacedObject, public virtual IEngine, public virtual IEngineInfo {
 public:
  // IEngine
  int32_t GetPlaybackControlCount() override { return 0; }
  TRef<IPlaybackControl> GetPlaybackControl(int32_t) override { return {}; }
  TRef<ICartWallControl> GetCartwallControl() override { return {}; }
  std::vector<TRef<IPlayerControl>> GetActivePlayers() override { return {}; }
  std::string GetDesktopFilename() override { return {}; }
  bool GetModified() override { return false; }
  void SetModified(bool) override {}
  void LoadDesktop(const std::string&) override {}
  void SaveDesktop() override {}
  void SaveDesktopAs(const std::string&) override {}
  void NewDesktop() override {}
  TRef<ISXMLNode> SaveAsXML(const TRef<ISXMLDocument>&, bool) override { return {}; }
  void LoadFromXML(const TRef<ISXMLNode>&) override {}
  void Initialize() override {}
  void Finalize() override {}
  void AddDesktopPlugin(const TRef<IEngineDesktopPlugin>&) override {}
  void RemoveDesktopPlugin(const TRef<IEngineDesktopPlugin>&) override {}
  // IEngineInfo
  int32_t GetPlayerCount(int32_t) override { return 2; }
  int32_t GetCartPlayerCount() override { return 0; }
  void SetCartPlayerCount(int32_t) override {}
};

}  // namespace tessaron::test
