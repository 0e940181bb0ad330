// Scripts in the playout world: the program's instance on the virtual clock
// with the no-audio device, its engine (playlists, decks, cartwall), the
// scripting module and the script plug-ins it registers.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "framework/UpdateScope.h"
#include "interfaces/Cartwall.h"
#include "interfaces/Logger.h"
#include "model/CoreActions.h"
#include "model/Factory.h"
#include "model/Playlist.h"
#include "model/PlaylistItemFactory.h"
#include "model/QXPPlaylistStorage.h"
#include "model/RecycleBinPlaylist.h"
#include "playout/PlaybackEngine.h"
#include "playout/PlayoutTestSupport.h"
#include "scripting/ScriptingModule.h"
#include "scripting/TessaronScript.h"

namespace tessaron::test {

class ScriptProgramFixture : public PlayoutFixture {
 protected:
  explicit ScriptProgramFixture(bool iRealTime = false) : PlayoutFixture(iRealTime) {}
  // Two decks that load what automation asks for; a fade of 200 ms.
  std::string ConfigText() override {
    return "[General]\nPlaylistCount=1\n[Playlist0]\nMaxHistoryCount=100\n"
           "[Player0_0]\nFadeDuration=200\nEOFWarning=1\n[Player0_1]\nFadeDuration=200\nEOFWarning=1\n";
  }
  void AddCreators(TInstanceServiceCreators& ioCreators) override {
    AddRecycleBinServiceCreator(ioCreators);
    ioCreators.Factory = [](const TRef<IInstanceData>& iInstance) {
      TRef<IFactory> factory(MakeRef<TFactory>(iInstance.get()).get());
      RegisterItemModelClasses(factory);
      RegisterQXPPlaylistStorages(factory);
      RegisterCoreActionClasses(factory);
      return factory;
    };
  }
  // Settings written before the scripting module starts (its notification
  // scripts are read then).
  virtual void BeforeModule() {}
  void SetUp() override {
    PlayoutFixture::SetUp();
    BeforeModule();
    fModule = CreateObject<TScriptingModule>(Inst());
    fInstance->AddModule(TRef<IModule>(fModule.get()));
    fModule->Initialize();
  }
  void TearDown() override {
    if (fModule) fModule->Finalize();
    if (fEngine)
      Timed([&] {
        fEngine->Finalize();
        fEngine = nullptr;
      });
    fModule = nullptr;
    PlayoutFixture::TearDown();
  }

  TPlaybackEngine& Engine() {
    if (!fEngine)
      Timed([&] {
        fEngine = CreateObject<TPlaybackEngine>(Inst());
        fEngine->Initialize();
      });
    return *fEngine;
  }
  IPlaybackControl& Control() { return *Engine().GetPlaybackControl(0); }

  std::string Write(const std::string& iName, const std::string& iText) {
    const std::string path = (fDir.Path() / iName).string();
    std::ofstream(path, std::ios::binary) << iText;
    return path;
  }
  // Runs a script file as RUNSCRIPT does, while the clock moves on; the
  // error text, empty when it ran through.
  std::string Run(const std::string& iName, const std::string& iText) {
    const std::string file = Write(iName, iText);
    std::string error;
    Timed([&] {
      try {
        fModule->RunScript(file, "");
      } catch (const std::exception& e) {
        error = e.what();
      }
    });
    Settle();
    return error;
  }
  std::vector<std::string> SystemLogLines() {
    std::vector<std::string> lines;
    TRef<ILogEntryList> entries = fInstance->GetLogger()->GetEntries();
    TReadScope read(*entries);
    for (int32_t i = 0; i < entries->GetCount(); ++i) lines.push_back(entries->GetItem(i)->GetMessage());
    return lines;
  }
  // The log lines that hold iText.
  std::vector<std::string> LinesWith(const std::string& iText) {
    std::vector<std::string> found;
    for (const std::string& line : SystemLogLines())
      if (line.find(iText) != std::string::npos) found.push_back(line);
    return found;
  }
  bool Logged(const std::string& iText) {
    for (const std::string& line : SystemLogLines())
      if (line.find(iText) != std::string::npos) return true;
    return false;
  }

  TRef<TScriptingModule> fModule;
  TRef<TPlaybackEngine> fEngine;
};

}  // namespace tessaron::test
