// Voice tracking: the module that holds its settings and counts the open
// recorder windows, the routine that records a link between two items and
// puts it into a playlist, and the "vt" run mode.
//
// Saving a take writes its audio into a file before anything else changes:
// the items of the playlist take over the take's cue points and envelopes
// and the voice item is inserted only once the file exists, so a failing
// encoder leaves the playlist as it was.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "app/BaseModule.h"
#include "framework/Enum.h"
#include "interfaces/DSPPlugins.h"
#include "interfaces/FileEncoder.h"
#include "interfaces/GUITypes.h"
#include "interfaces/Playlist.h"
#include "interfaces/PlaylistItem.h"
#include "interfaces/Scripting.h"

namespace tessaron {

TESSARON_ENUM(TVTOption, "vto", vtoShowTitle, vtoAdjustPlayerVolume, vtoAutoFadeOutPlayerA);
TESSARON_ENUM_CAPTIONS(TVTOption, "Show artist and title of item A and B", "Adjust player volume",
                       "Auto fadeout player A at Fade Out");
using TVTOptions = TSet<TVTOption>;

// Configuration category and the device nodes of voice tracking.
inline constexpr const char* VTConfigCategory = "VoiceTracking";
inline constexpr const char* VTPlayerANode = "VT_PlayerA";
inline constexpr const char* VTPlayerBNode = "VT_PlayerB";
inline constexpr const char* VTMicNode = "VT_Mic";
// Envelope tags of the dip under the voice on the item before it and of the
// rise on the item after it.
inline constexpr const char* VTEndTag = "VT_END";
inline constexpr const char* VTBeginTag = "VT_BEGIN";

class IVTModule : public virtual IModule {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{4B0C3D1E-6A57-4C8E-9E2F-7D13A5C0B8E4}");
  virtual TVTOptions GetOptions() = 0;
  virtual void SetOptions(TVTOptions iValue) = 0;
  // The folder of saved voice tracks, "$DATAFOLDER" expanded.
  virtual std::string GetOutputFolder() = 0;
  virtual void SetOutputFolder(const std::string& iValue) = 0;
  // The settings object itself: callers change it in place.
  virtual TRef<IFileEncoderSettings> GetFileEncoderSettings() = 0;
  virtual TProgressBarOptions GetProgressBarOptions() = 0;
  virtual void SetProgressBarOptions(TProgressBarOptions iValue) = 0;
  // The effects every recorded take runs through (the chain itself).
  virtual TRef<IBassFileDSPPluginList> GetDefaultEffects() = 0;
  // A recorder window opened or closed: the first announces "VT_START", the
  // last "VT_STOP".
  virtual void VTStarted() = 0;
  virtual void VTStopped() = 0;
  virtual bool IsStarted() = 0;
};

class TVTModule : public TBaseModule, public virtual IVTModule {
 public:
  explicit TVTModule(const TRef<IInstanceData>& iInstance);

  // "Voice Tracking" (translated).
  std::string GetDescription() override;
  TRef<IStrings> GetCommandList() override;
  // Reads the settings, registers the run mode, adds the device nodes and
  // observes the remote controller.
  void Initialize() override;
  void Finalize() override;

  TVTOptions GetOptions() override;
  void SetOptions(TVTOptions iValue) override;
  std::string GetOutputFolder() override;
  void SetOutputFolder(const std::string& iValue) override;
  TRef<IFileEncoderSettings> GetFileEncoderSettings() override;
  TProgressBarOptions GetProgressBarOptions() override;
  void SetProgressBarOptions(TProgressBarOptions iValue) override;
  TRef<IBassFileDSPPluginList> GetDefaultEffects() override;
  void VTStarted() override;
  void VTStopped() override;
  bool IsStarted() override;

 protected:
  void CreateMessageQueue() override;
  // "EXECUTE" of "NOVT <command>": the command runs while no recorder is open.
  void HandleMessage(const TRef<IBaseMessage>& iMessage) override;
  // The command runs through the remote controller: not inside the
  // module's own update.
  void BeginMessage() override {}
  void EndMessage() override {}

 private:
  int32_t fVTCount = 0;
  TVTOptions fOptions;
  std::string fOutputFolder;
  TRef<IFileEncoderSettings> fFileEncoderSettings;
  TProgressBarOptions fProgressBarOptions;
  TRef<IBassFileDSPPluginList> fDefaultEffects;
  bool fObserving = false;
};

// What a saved take hands back: the new versions of A and B (nil for a
// missing slot) and the voice item with its audio in memory ("ram:" name).
struct TVTResult {
  TRef<IPlaylistItem> ItemA;
  TRef<IPlaylistItem> ItemB;
  TRef<IFilePlaylistItem> ItemMic;
};

// Writes the take's audio into the module's output folder with its encoder
// settings, then lets iItemA and iItemB take over the take's versions and
// inserts the voice item after iItemA (at the top without it).  Raises
// "Unexpected filename: %s" for a voice item not held in memory and the
// encoder's error; either leaves the items and the playlist unchanged.
TRef<IFilePlaylistItem> SaveVoiceTrack(const TRef<IInstanceData>& iInstance, const TRef<IPlaylist>& iPlaylist,
                                       const TRef<IPlaylistItem>& iItemA, const TRef<IPlaylistItem>& iItemB,
                                       const TVTResult& iTake);

// Opens the recorder for iItemA and iItemB (either may be nil); true when a
// take was saved and inserted (oNewItem), false when the operator cancelled.
// When the take cannot be written (the encoder fails), the error is shown
// and the recorder opens again with every take, to save again or give up;
// oSaveFailed (when given) tells that the operator gave up after such an
// error.
bool RunVoiceTracking(const TRef<IInstanceData>& iInstance, const TRef<IPlaylist>& iPlaylist,
                      const TRef<IPlaylistItem>& iItemA, TRef<IPlaylistItem>& oNewItem,
                      const TRef<IPlaylistItem>& iItemB, bool* oSaveFailed = nullptr);

// The exit code of the "vt" run mode when the operator gave up after the
// take or the playlist could not be written (0: cancelled, 1: saved).
inline constexpr int VTSaveFailedExitCode = 2;

// The "vt" run mode: records between the first two items of the playlist
// file given and saves the result beside it (name + "-vt.qxp").  When that
// file cannot be written, the error is shown and a save dialog lets the
// operator put the playlist, with the take written and in its place,
// elsewhere (again after each failure); cancelling it gives up.
class TVTMainWindowClass : public TBaseMainWindowClass {
 public:
  std::string GetClassID() override { return "vt"; }
  void Run(const TRef<IInstanceData>& iInstance, const TRef<IStrings>& iFiles) override;
};

// The voice tracking event of notification scripts: on every "VT_VOLUME"
// the script's procedure OnVTVolume(Player, Volume, Source) runs with the
// player letter, the volume in dB and the source word ("GUI", "REMOTE").
// The script host hands the plug-in every message it receives.
class TVTNotificationScriptPlugin : public TInstanceObject, public virtual INotificationScriptPlugin {
 public:
  TESSARON_CLASS_ATTRIBUTES(TVTNotificationScriptPlugin, .ID = "VTNotificationScriptPlugin");
  using TInstanceObject::TInstanceObject;

  void OnCompile(const TRef<IScript>& iScript) override {}
  void AfterCompile(const TRef<IScript>& iScript) override;
  void ProcessMessage(const TRef<IBaseMessage>& iMessage) override;

 private:
  std::function<void(const TVariantArray&)> fOnVTVolume;
};

// A volume command of the recorder ("VT PLAYER A VOLUME -6.5", "-6,5" or
// "3/4"): the player letter and the volume in dB; false for other texts and
// for a fraction over 0.
bool ParseVTVolumeCommand(const std::string& iCommand, char& oPlayer, float& oDecibel);

}  // namespace tessaron
