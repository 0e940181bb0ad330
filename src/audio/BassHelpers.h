// Helpers of the sources on the audio library that need the program's
// interfaces: the audio module's manager, the stream procedure over a
// stream-data buffer, and level measuring.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "audio/BassInterfaces.h"
#include "audiolib/AudioLib.h"
#include "framework/TextFormat.h"
#include "framework/UpdateObject.h"

namespace tessaron {

// The program's message formatter (FormatMessageText) over a list of
// arguments made where the message is raised.
inline std::string FormatArgs(const std::string& iPattern, const std::vector<std::string>& iArgs) {
  return FormatMessageText(iPattern, iArgs.data(), iArgs.size());
}

// The first entry of the instance's client list that is the audio module's
// manager; raises "BassManager module not found" when there is none.
TRef<IBassManager> FindBassManager(const TRef<IInstanceData>& iInstance);

// The stream procedure of channels that play a stream-data buffer (the user
// value is the IBassStreamData); never blocks.
uint32_t StreamDataProc(alib::Handle iHandle, void* iBuffer, uint32_t iLength, void* iUser);

// The state of one level measurement: per-channel absolute peaks of
// complete 10 ms windows.  The DSP writes without locks or allocation; the
// published levels are read consistently through a sequence counter.
struct TBassLevelData {
  static constexpr int kMaxChannels = 32;
  int32_t ChannelCount = 0;
  int32_t WindowSize = 0;
  int32_t CurSample = 0;
  int32_t NextChannel = 0;
  std::array<float, kMaxChannels> TempLevels{};
  // Published by the DSP: odd while it writes.
  std::atomic<uint32_t> Sequence{0};
  std::array<std::atomic<float>, kMaxChannels> Levels{};
  alib::Handle DSP = 0;
  alib::Handle Channel = 0;
};

// Starts measuring on iChannel (a DSP of the given priority).
void AttachLevelDSP(alib::Handle iChannel, TBassLevelData& ioData, int iPriority);
void DetachLevelDSP(TBassLevelData& ioData);
// The published levels of the last complete window, into oLevels (meters
// read 20 times a second and keep their array).
void ReadLevelData(const TBassLevelData& iData, TLevelArray& oLevels);

// While set, level readings of sources answer false (a plug-in editor is
// being embedded).
void SetLevelSuspension(bool iValue);
bool LevelSuspended();

// The levels of a source's channel: read through its mixer when it is mixed,
// scaled by the source's volume (the channel's level is taken before it).
bool ReadChannelLevels(alib::Handle iChannel, bool iMixed, float iVolume, TLevelArray& oLevels);

// Level readings on any channel, for meters of effects and encoders.
class TBassLevelInfo : public TUpdateObject, public virtual ILevelInfo {
 public:
  TBassLevelInfo(const TRef<IInstanceData>& iInstance, alib::Handle iChannel, int iPriority);
  ~TBassLevelInfo() override;
  int32_t GetLevelChannelCount() override { return fLevelData.ChannelCount; }
  bool GetLevels(TLevelArray& oLevels) override;

 private:
  TBassLevelData fLevelData;
};

}  // namespace tessaron
