// The plug-in host of stream chains: an LV2 plug-in (in place of the VST
// effects of the Windows world) as a chain member, through the audio
// library's plug-in calls.
//
// The "Filename" setting names the plug-in by its URI
// ("http://plugin.org.uk/swh-plugins/amp") or by its bundle folder.  The
// plug-in's parameters (its control inputs, as values 0..1) are kept by the
// member across every removal and installation and saved as "Param0",
// "Param1", ...; values beyond the plug-in's parameter count are ignored and
// parameters beyond the stored values keep the plug-in's defaults.  A new
// plug-in name drops the stored values and installs the new plug-in with its
// own defaults.  A plug-in that cannot be loaded makes Attach raise
// EBassAudio with the reason; its chain logs it and runs on without it.
//
// The library calls the host callback on its own threads; it only posts
// "BASS_VST_EDITOR_RESIZED" or "BASS_VST_BYPASSED" to the member's queue.
// A plug-in whose output was not audio (not a number, above +24 dBFS) is
// bypassed by the library; the member then writes one error line to the
// system log.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "audio/BassInterfaces.h"
#include "audiolib/AudioLibPlugins.h"
#include "devices/BassFilePlugin.h"

namespace tessaron {

// Change bit of a member whose plug-in name changed.
constexpr uint32_t VST_CHANGE_FILENAME = 0x00002000u;

class TBassVSTPlugin : public TBassFilePlugin<IBassVSTPlugin> {
 public:
  TESSARON_CLASS_ATTRIBUTES(TBassVSTPlugin, .ID = "VST", .Description = "LV2 Plugin");
  explicit TBassVSTPlugin(const TRef<IInstanceData>& iInstance);

  // The values kept for the plug-in (0..1), under the read lock.
  std::vector<float> GetStoredParameters();

 protected:
  void CreateMessageQueue() override;
  void HandleMessage(const TRef<IBaseMessage>& iMessage) override;
  void AfterConstruction() override;
  void BeforeDestruction() override;
  void IncUpdateState() override;
  void FilenameChanged() override;
  void DoAttach() override;
  void DoDetach() override;
  // The plug-in's name while installed, else the configured name.
  std::string DoGetCaption() override;
  TRef<IConfigValues> SaveToConfigValues() override;
  void LoadFromConfigValues(const TRef<IConfigValues>& iValues) override;

 private:
  // fParams := the installed plug-in's current values.
  void StoreParameters();
  static uint32_t HostCallback(alib::Handle iVST, uint32_t iAction, uint32_t iParam1, uint32_t iParam2, void* iUser);

  alib::TVSTInfo fVSTInfo;
  std::vector<float> fParams;
  bool fFilenameChanged = false;
  TBassCallbackInfo fCallbackInfo;
};

}  // namespace tessaron
