// Automatic cue detection: Cue In where the audio first rises above its
// threshold, Fade Out and Cue Out where it last does, found by decoding the
// file as float samples (forward for Cue In, backward from the end for the
// other two, in blocks that grow fourfold, long ones read by several
// threads; both ends at once when a second stream of the file can be
// opened) and comparing every sample of every channel.
//
// TAutoCueModule keeps the settings (category "autocue") and registers the
// engine; TBassAutoCueEngine searches in the caller's thread with its own
// decoding stream and sets the item's positions in one update at the end.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "app/BaseModule.h"
#include "interfaces/AudioTools.h"
#include "interfaces/FileTypeHandler.h"
#include "interfaces/PlaylistItem.h"

namespace tessaron {

// What a search looks for and what it found (seconds; 0 when not found or
// not wanted).
struct TAutoCueSearch {
  bool WantCueIn = false;
  bool WantFadeOut = false;
  bool WantCueOut = false;
  int32_t CueInThreshold = -200;  // dB
  int32_t FadeOutThreshold = -30;
  int32_t CueOutThreshold = -200;
  double MaxFadeLength = 0;       // seconds; 0 = no limit
  uint32_t BufferSamples = 0x40000;
  // A further decoding float stream of the same audio (the caller frees
  // it), or 0; lets Cue In be read beside the tail and a long tail on
  // several threads.  May be empty.
  std::function<uint32_t()> OpenChannel = nullptr;
  // A block of the tail is cut into pieces of at least this many bytes.
  uint64_t MinRunBytes = uint64_t(4) << 20;
};
struct TAutoCueResult {
  TTimeValue CueIn = 0;
  TTimeValue FadeOut = 0;
  TTimeValue CueOut = 0;
};

// Searches a decoding float stream of the library (it is read and seeked).
TAutoCueResult SearchAutoCue(uint32_t iChannel, const TAutoCueSearch& iSearch);

class TAutoCueModule : public TBaseModule, public virtual IAutoCueModule {
 public:
  explicit TAutoCueModule(const TRef<IInstanceData>& iInstance);

  std::string GetDescription() override;
  // Reads the configuration and registers the engine under IAutoCueEngine.
  void Initialize() override;

  bool GetEnabled(TCuePositionType iType) override;
  void SetEnabled(TCuePositionType iType, bool iValue) override;
  int32_t GetThreshold(TCuePositionType iType) override;
  void SetThreshold(TCuePositionType iType, int32_t iValue) override;
  double GetMaxFadeLength() override;
  void SetMaxFadeLength(double iValue) override;

 private:
  static int Slot(TCuePositionType iType);
  bool fEnabled[3] = {true, true, true};
  int32_t fThreshold[3] = {-200, -30, -200};
  double fMaxFadeLength = 0;
};

class TBassAutoCueEngine : public TInstanceObject, public virtual IAutoCueEngine {
 public:
  TESSARON_CLASS_ATTRIBUTES(TBassAutoCueEngine, .ID = "BassAutoCueEngine", .Description = "Auto Cue");
  // Raises "Module not found" without the auto cue module.
  explicit TBassAutoCueEngine(const TRef<IInstanceData>& iInstance);

  void PerformAutoCue(const TRef<IPlaylistItem>& iItem) override;
  void PerformAutoCueSelective(const TRef<IPlaylistItem>& iItem, TCuePositionTypes iTypes) override;

 private:
  uint32_t fSearchBufferSize = 0x40000;
  bool fSetPos = true;
  TRef<IAutoCueModule> fModule;
};

}  // namespace tessaron
