#include "audio/SilenceAudioSource.h"

#include <chrono>
#include <cmath>

#include "framework/FactoryClassAdapter.h"
#include "framework/UpdateScope.h"
#include "interfaces/Clock.h"
#include "interfaces/Exceptions.h"
#include "interfaces/Factory.h"
#include "interfaces/FileTypeHandler.h"

namespace tessaron {

namespace {

int64_t NowMs() { return int64_t(GetTickCount64()); }
int64_t Ms(double iSeconds) { return int64_t(std::trunc(iSeconds * 1000)); }

}  // namespace

// ---- TSilenceAudioSource ----

TSilenceAudioSource::TSilenceAudioSource(const TRef<IInstanceData>& iInstance, const TRef<IPlaylistItem>& iItem,
                                         TTimeValue iDuration)
    : TBaseAudioSource(iInstance, iItem), fDuration(iDuration) {}

TSilenceAudioSource::~TSilenceAudioSource() = default;

void TSilenceAudioSource::AfterConstruction() {
  TBaseAudioSource::AfterConstruction();
  // The thread starts only once the object is complete: its rounds call the
  // subclass's operations.
  fThread = std::make_unique<TSimpleThread>(
      true, [this](TThreadControl& c) { ClockThreadExecute(c); }, "SilenceClock", tpHigher);
  fThread->Start();
  // The clock thread has made itself known to the program's clock before
  // the caller goes on (a test's clock may move at once); a real-time wait,
  // bounded, for the thread's start only.
  std::unique_lock lock(fStartLock);
  fStartChanged.wait_for(lock, std::chrono::seconds(5), [this] { return fStarted; });
}

void TSilenceAudioSource::BeforeDestruction() {
  // Ends the clock loop: a round in progress finishes first (it holds the lock).
  MarkDeleting();
  fThread.reset();
  TBaseAudioSource::BeforeDestruction();
}

bool TSilenceAudioSource::GetLevels(TLevelArray& oLevels) {
  oLevels.assign(1, 0.0f);
  return true;
}

void TSilenceAudioSource::DoSetPosition(TTimeValue iValue) {
  fPosition = iValue;
  fLastPosition = iValue;
  if (fIsPlaying) fVirtualStartTime = NowMs() - Ms(iValue);
}

void TSilenceAudioSource::DoStart() {
  fVirtualStartTime = NowMs() - Ms(fPosition);
  fFadeEnd = -1.0;
}

void TSilenceAudioSource::DoFadeOut(TTimeValue iDuration) { fFadeEnd = fPosition + iDuration; }

void TSilenceAudioSource::ClockThreadExecute(TThreadControl& iControl) {
  // A wait that ends at once (after any signal given before the start): the
  // thread is now one of the clock's.
  while (iControl.WaitForEvent(0) && !iControl.Terminated()) {
  }
  {
    std::lock_guard g(fStartLock);
    fStarted = true;
  }
  fStartChanged.notify_all();
  while (!iControl.Terminated() && !IsDeleting()) {
    try {
      TUpdateScope<TSilenceAudioSource> update(*this);
      if (!IsDeleting()) ClockRound();
    } catch (const std::exception&) {
      // A round that fails is tried again at the next tick.
    }
    iControl.WaitForEvent(kClockInterval);
  }
}

void TSilenceAudioSource::ClockRound() {
  if (!fIsPlaying) return;
  const int64_t now = NowMs();
  fPosition = double(now - fVirtualStartTime) / 1000.0;
  if (fLastPosition >= 0 && fCueData) {
    std::vector<TRef<ICueDataItem>> passed;
    {
      TReadScope<ICueData> read(*fCueData);
      const int32_t count = fCueData->GetCount();
      for (int32_t i = 0; i < count; ++i) {
        TRef<ICueDataItem> entry = fCueData->GetItem(i);
        if (!entry) continue;
        const double p = entry->GetPosition();
        if (fLastPosition < p && p <= fPosition) passed.push_back(entry);
      }
    }
    for (const TRef<ICueDataItem>& entry : passed) HandleCueDataItem(entry);
  }
  if (fFadeEnd >= 0 && fFadeEnd < fPosition) DoEndOfFade();
  if (fIsPlaying && fVirtualStartTime + Ms(fDuration) < now) {
    fPosition = fDuration;
    DoEOF();
  }
  fLastPosition = fPosition;
}

// ---- TSlaveAudioSource ----

TSlaveAudioSource::TSlaveAudioSource(const TRef<IInstanceData>& iInstance, const TRef<IPlaylistItem>& iItem,
                                     TTimeValue iDuration, const TAudioSourceArray& iSlaves)
    : TSilenceAudioSource(iInstance, iItem, iDuration), fSlaveSources(iSlaves) {
  for (const TRef<IAudioSource>& slave : fSlaveSources)
    if (TRef<ILevelInfo> info = Supports<ILevelInfo>(slave)) fSlaveSourcesLevelInfo.push_back(info);
}

void TSlaveAudioSource::DoStart() {
  TSilenceAudioSource::DoStart();
  for (const TRef<IAudioSource>& slave : fSlaveSources) slave->Start();
}

void TSlaveAudioSource::DoPause() {
  TSilenceAudioSource::DoPause();
  for (const TRef<IAudioSource>& slave : fSlaveSources) slave->Pause();
}

void TSlaveAudioSource::DoStop() {
  TSilenceAudioSource::DoStop();
  for (const TRef<IAudioSource>& slave : fSlaveSources) slave->Stop();
}

void TSlaveAudioSource::DoFadeOut(TTimeValue iDuration) {
  TSilenceAudioSource::DoFadeOut(iDuration);
  for (const TRef<IAudioSource>& slave : fSlaveSources) slave->FadeOut(iDuration);
}

void TSlaveAudioSource::DoEOF() {
  for (const TRef<IAudioSource>& slave : fSlaveSources) slave->Stop();
  TSilenceAudioSource::DoEOF();
}

void TSlaveAudioSource::DoEndOfFade() {
  for (const TRef<IAudioSource>& slave : fSlaveSources) slave->Stop();
  TSilenceAudioSource::DoEndOfFade();
}

void TSlaveAudioSource::ApplyVolume(float iValue) {
  for (const TRef<IAudioSource>& slave : fSlaveSources) slave->SetVolume(iValue);
}

void TSlaveAudioSource::DoSetPosition(TTimeValue iValue) {
  TSilenceAudioSource::DoSetPosition(iValue);
  for (const TRef<IAudioSource>& slave : fSlaveSources)
    if (slave->IsCueable()) slave->SetPosition(iValue);
}

void TSlaveAudioSource::SetOptions(TAudioSourceOptions iValue) {
  TUpdateScope<TSlaveAudioSource> update(*this);
  TSilenceAudioSource::SetOptions(iValue);
  for (const TRef<IAudioSource>& slave : fSlaveSources) slave->SetOptions(iValue);
}

bool TSlaveAudioSource::CanChangeDevice(const TRef<IPlaybackDevice>& iDevice,
                                        const TRef<IPlaybackDeviceList>& iRegionDevices) {
  for (const TRef<IAudioSource>& slave : fSlaveSources)
    if (!slave->CanChangeDevice(iDevice, iRegionDevices)) return false;
  return true;
}

void TSlaveAudioSource::ChangeDevice(const TRef<IPlaybackDevice>& iDevice,
                                     const TRef<IPlaybackDeviceList>& iRegionDevices) {
  for (const TRef<IAudioSource>& slave : fSlaveSources) slave->ChangeDevice(iDevice, iRegionDevices);
}

TAudioSourceCapabilities TSlaveAudioSource::GetCapabilities() {
  TAudioSourceCapabilities result{ascCueable};
  if (!fSlaveSources.empty() && fSlaveSources.front()->GetCapabilities().Contains(ascDynamicTitle))
    result.Include(ascDynamicTitle);
  return result;
}

std::string TSlaveAudioSource::DoGetDynamicTitle() {
  if (fSlaveSources.empty()) return TSilenceAudioSource::DoGetDynamicTitle();
  return fSlaveSources.front()->GetDynamicTitle();
}

int32_t TSlaveAudioSource::GetLevelChannelCount() {
  int32_t count = 0;
  for (const TRef<ILevelInfo>& info : fSlaveSourcesLevelInfo) count += info->GetLevelChannelCount();
  return count;
}

bool TSlaveAudioSource::GetLevels(TLevelArray& oLevels) {
  oLevels.clear();
  TLevelArray levels;
  for (const TRef<ILevelInfo>& info : fSlaveSourcesLevelInfo)
    if (info->GetLevels(levels)) oLevels.insert(oLevels.end(), levels.begin(), levels.end());
  return true;
}

// ---- the class items find under ISlaveAudioSourceClass ----

namespace {

class TSlaveAudioSourceClass : public TInterfacedObject, public virtual ISlaveAudioSourceClass {
 public:
  std::string GetClassID() override { return "SlaveAudioSource"; }
  std::string GetClassDescription() override { return "Timed audio source"; }
  std::string GetClassTypeDescription() override { return "Audio source"; }
  std::string GetClassCategory() override { return {}; }
  int32_t GetClassPriority() override { return 0; }
  void InitializeClass(const TRef<IInstanceData>&) override {}
  TRef<IInterface> CreateInstance(const TRef<IInstanceData>&) override { return {}; }
  TRef<IInterface> CreateInstanceWithParameters(const TRef<IInstanceData>&, const TVariantArray&) override {
    return {};
  }
  TRef<IAudioSource> CreateSlaveSource(const TRef<IInstanceData>& iInstance, const TAudioSourceArray& iSlaves,
                                       TTimeValue iDuration, const TRef<IPlaylistItem>& iItem) override {
    return TRef<IAudioSource>(CreateObject<TSlaveAudioSource>(iInstance, iItem, iDuration, iSlaves));
  }
};

}  // namespace

void RegisterSlaveAudioSourceClass(const TRef<IFactory>& iFactory) {
  if (iFactory) iFactory->RegisterClass(ISlaveAudioSourceClass::IID, TRef<IFactoryClass>(new TSlaveAudioSourceClass()), 0);
}

}  // namespace tessaron
