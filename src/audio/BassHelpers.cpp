/*
 * Measures channel levels and finds the audio module's manager. A DSP callback gathers peaks over
 * a window and publishes them as one set, which readers copy without a lock, using the sequence
 * counter to notice a change under them. The callback holds a plain pointer to the level data, so
 * the DSP must be detached before that data goes away. A second path asks the library for a
 * channel's current level and can be suspended globally.
 */
#include "audio/BassHelpers.h"

#include <algorithm>
#include <cmath>

#include "framework/TextHelpers.h"
#include "interfaces/ConfigObjects.h"
#include "interfaces/Exceptions.h"

namespace tessaron {

namespace {

std::atomic<bool> gLevelSuspension{false};

// Samples are interleaved, and NextChannel and CurSample live on between calls, so a window may
// span several buffers. With 2 channels and a window of 441 frames, a set is published after 882
// samples.
void LevelDSPProc(alib::Handle, alib::Handle, void* iBuffer, uint32_t iLength, void* iUser) {
  auto& d = *static_cast<TBassLevelData*>(iUser);
  if (d.ChannelCount <= 0 || d.WindowSize <= 0) return;
  const float* samples = static_cast<const float*>(iBuffer);
  const uint32_t count = iLength / sizeof(float);
  for (uint32_t i = 0; i < count; ++i) {
    float& peak = d.TempLevels[size_t(d.NextChannel)];
    peak = std::max(peak, std::fabs(samples[i]));
    if (++d.NextChannel < d.ChannelCount) continue;
    d.NextChannel = 0;
    if (++d.CurSample < d.WindowSize) continue;
    d.CurSample = 0;
    d.Sequence.fetch_add(1, std::memory_order_acq_rel);
    for (int32_t c = 0; c < d.ChannelCount; ++c) {
      d.Levels[size_t(c)].store(d.TempLevels[size_t(c)], std::memory_order_relaxed);
      d.TempLevels[size_t(c)] = 0;
    }
    d.Sequence.fetch_add(1, std::memory_order_release);
  }
}

}  // namespace

TRef<IBassManager> FindBassManager(const TRef<IInstanceData>& iInstance) {
  TRef<IClientList> clients = ServiceOf<IClientList>(iInstance);
  if (clients) {
    const int32_t count = clients->GetCount();
    for (int32_t i = 0; i < count; ++i)
      if (TRef<IBassManager> manager = Supports<IBassManager>(clients->GetItem(i))) return manager;
  }
  throw Exception("BassManager module not found");
}

uint32_t StreamDataProc(alib::Handle, void* iBuffer, uint32_t iLength, void* iUser) {
  return static_cast<IBassStreamData*>(iUser)->GetData(iBuffer, iLength);
}

void AttachLevelDSP(alib::Handle iChannel, TBassLevelData& ioData, int iPriority) {
  alib::TChannelInfo info;
  if (alib::ChannelGetInfo(iChannel, &info)) {
    ioData.ChannelCount = int32_t(std::min<uint32_t>(info.Chans, TBassLevelData::kMaxChannels));
    ioData.WindowSize = int32_t(info.Freq / 100);
  }
  // Everything is reset before the DSP is set, since the callback may run as soon as it is in
  // place.
  ioData.TempLevels.fill(0);
  for (auto& level : ioData.Levels) level.store(0);
  ioData.CurSample = 0;
  ioData.NextChannel = 0;
  ioData.Channel = iChannel;
  ioData.DSP = alib::ChannelSetDSP(iChannel, LevelDSPProc, &ioData, iPriority);
}

void DetachLevelDSP(TBassLevelData& ioData) {
  if (ioData.DSP) alib::ChannelRemoveDSP(ioData.Channel, ioData.DSP);
  ioData.DSP = 0;
}

void ReadLevelData(const TBassLevelData& iData, TLevelArray& oLevels) {
  oLevels.assign(size_t(std::max(0, iData.ChannelCount)), 0.0f);
  // Bounded, so a reader cannot hang: after 100 tries oLevels keeps the last copy made, or zeros
  // if each try met an odd number.
  for (int attempt = 0; attempt < 100; ++attempt) {
    const uint32_t before = iData.Sequence.load(std::memory_order_acquire);
    if (before & 1u) continue;
    for (size_t c = 0; c < oLevels.size(); ++c) oLevels[c] = iData.Levels[c].load(std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_acquire);
    if (iData.Sequence.load(std::memory_order_relaxed) == before) break;
  }
}

void SetLevelSuspension(bool iValue) { gLevelSuspension.store(iValue); }
bool LevelSuspended() { return gLevelSuspension.load(); }

// One word carries two levels. At a gain of 1, 0x40007FFF gives 32767 / 32767 = 1.0 from the low
// half and 16384 / 32767, about 0.5, from the high half. On false oLevels is left untouched.
bool ReadChannelLevels(alib::Handle iChannel, bool iMixed, float iVolume, TLevelArray& oLevels) {
  if (LevelSuspended()) return false;
  const uint32_t word = iMixed ? alib::MixerChannelGetLevel(iChannel) : alib::ChannelGetLevel(iChannel);
  if (word == alib::NO_DATA) return false;
  const float gain = DecibelToLinear(iVolume);
  oLevels.assign(2, 0.0f);
  oLevels[0] = gain * float(word & 0xFFFFu) / 32767.0f;
  oLevels[1] = gain * float(word >> 16) / 32767.0f;
  return true;
}

TBassLevelInfo::TBassLevelInfo(const TRef<IInstanceData>& iInstance, alib::Handle iChannel, int iPriority)
    : TUpdateObject(iInstance) {
  AttachLevelDSP(iChannel, fLevelData, iPriority);
}

TBassLevelInfo::~TBassLevelInfo() { DetachLevelDSP(fLevelData); }

bool TBassLevelInfo::GetLevels(TLevelArray& oLevels) {
  ReadLevelData(fLevelData, oLevels);
  return true;
}

}  // namespace tessaron
