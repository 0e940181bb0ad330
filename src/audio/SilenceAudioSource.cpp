/*
 * Plays silence against the tick count and lets a second class run other sources on the same
 * timing. fVirtualStartTime is the tick at which position 0 would have been, so the position is
 * the time passed since then, and a start or seek just moves that tick. The clock thread repeats
 * one cycle: under the update, ClockRound reports what fell due since fLastPosition and
 * NextRoundIn works out the next wait, then it sleeps with the lock released. Operations that
 * change what is due call WakeClock. TSlaveAudioSource adds calls to its slaves around the base
 * operations and also ends once the observed slaves have reported their end.
 */
#include "audio/SilenceAudioSource.h"

#include <algorithm>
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
// Cuts toward zero: 1.2345 s gives 1234 ms.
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
  // The predicate covers a thread that set fStarted before this wait began. After five seconds the
  // caller goes on regardless.
  fStartChanged.wait_for(lock, std::chrono::seconds(5), [this] { return fStarted; });
}

void TSilenceAudioSource::BeforeDestruction() {
  // Ends the clock loop: a round in progress finishes first (it holds the lock).
  MarkDeleting();
  // The thread has to go before the base is torn down, because its rounds use the base's state and
  // call virtual methods.
  fThread.reset();
  TBaseAudioSource::BeforeDestruction();
}

bool TSilenceAudioSource::GetLevels(TLevelArray& oLevels) {
  oLevels.assign(1, 0.0f);
  return true;
}

// With a virtual start of 10000 and a tick of 12500 this gives 2.5, or 2.0 when the duration is 2.
// The inner max keeps the upper bound from falling below the lower one, which std::clamp requires.
double TSilenceAudioSource::ClockPosition() const {
  return std::clamp(double(NowMs() - fVirtualStartTime) / 1000.0, 0.0, std::max(0.0, fDuration));
}

TTimeValue TSilenceAudioSource::DoGetPosition() {
  // Between the clock's rounds the position follows the clock.
  return fIsPlaying ? ClockPosition() : fPosition;
}

// Where the playback got to is kept for the next start.
void TSilenceAudioSource::DoPause() { fPosition = ClockPosition(); }

void TSilenceAudioSource::DoStop() { fPosition = ClockPosition(); }

// Moving fLastPosition along keeps a jump from reporting the cue points it skips: after a seek
// from 2 to 10, one at 5 stays silent. While playing, the virtual start moves too; otherwise
// DoStart derives it from fPosition.
void TSilenceAudioSource::DoSetPosition(TTimeValue iValue) {
  fPosition = iValue;
  fLastPosition = iValue;
  if (fIsPlaying) fVirtualStartTime = NowMs() - Ms(iValue);
  WakeClock();
}

// Resumes at fPosition: at tick 50000 with position 2.5 the virtual start becomes 47500. Clearing
// fFadeEnd keeps a fade from an earlier playback from ending this one.
void TSilenceAudioSource::DoStart() {
  fVirtualStartTime = NowMs() - Ms(fPosition);
  fFadeEnd = -1.0;
  WakeClock();
}

// The end is kept as a position, not a tick: a fade of 3 s begun at 10 ends at 13. A negative
// fFadeEnd means that no fade is running.
void TSilenceAudioSource::DoFadeOut(TTimeValue iDuration) {
  fFadeEnd = DoGetPosition() + iDuration;
  WakeClock();
}

void TSilenceAudioSource::SetCueData(const TRef<ICueData>& iValue) {
  TBaseAudioSource::SetCueData(iValue);
  WakeClock();
}

// There is no thread before AfterConstruction creates it or after BeforeDestruction drops it.
void TSilenceAudioSource::WakeClock() {
  if (fThread) fThread->SignalEvent();
}

void TSilenceAudioSource::ClockThreadExecute(TThreadControl& iControl) {
  // A wait that ends at once (after any signal given before the start): the
  // thread is now one of the clock's.
  while (iControl.WaitForEvent(0) && !iControl.Terminated()) {
  }
  {
    // Set under the lock, so the change cannot slip between the waiter's test and its sleep.
    std::lock_guard g(fStartLock);
    fStarted = true;
  }
  fStartChanged.notify_all();
  while (!iControl.Terminated() && !IsDeleting()) {
    // The wait used when the round throws before a new one is worked out.
    uint32_t sleep = kClockInterval;
    try {
      TUpdateScope<TSilenceAudioSource> update(*this);
      // Tested again, since destruction may have begun while this thread waited for the lock.
      if (!IsDeleting()) {
        ClockRound();
        sleep = NextRoundIn();
      }
    } catch (const std::exception&) {
      // A round that fails is tried again soon.
    }
    // Outside the update, so other threads can use the source while the clock sleeps.
    iControl.WaitForEvent(sleep);
  }
}

// Finds the earliest tick at which ClockRound has something to report. The end and the fade get
// one millisecond extra because ClockRound tests them with a strict comparison: with start 1000
// and duration 2 s, tick 3000 is not yet past the end, 3001 is.
uint32_t TSilenceAudioSource::NextRoundIn() {
  if (!fIsPlaying) return INFINITE;  // a start, a position or new cue points wake the clock
  const int64_t now = NowMs();
  // The round that sees the end: the position has passed the duration.
  int64_t next = fVirtualStartTime + Ms(fDuration) + 1;
  if (fFadeEnd >= 0) next = std::min(next, fVirtualStartTime + Ms(fFadeEnd) + 1);
  if (fCueData) {
    TReadScope<ICueData> read(*fCueData);
    const int32_t count = fCueData->GetCount();
    for (int32_t i = 0; i < count; ++i) {
      TRef<ICueDataItem> entry = fCueData->GetItem(i);
      if (!entry) continue;
      const double p = entry->GetPosition();
      // Cue points need no extra millisecond, as ClockRound accepts an equal position. Those at or
      // before fLastPosition are already dealt with.
      if (p > fLastPosition) next = std::min(next, fVirtualStartTime + int64_t(std::floor(p * 1000.0)));
    }
  }
  // A point that rounding leaves a millisecond short is met by the next round.
  next = std::clamp(next, now + 1, now + int64_t(kClockInterval));
  // The clamp keeps this between 1 and 100, so the loop neither spins without waiting nor wraps
  // the unsigned result.
  return uint32_t(next - now);
}

void TSilenceAudioSource::ClockRound() {
  if (!fIsPlaying) return;
  const int64_t now = NowMs();
  // Not limited to the duration, unlike ClockPosition, so the position may run slightly over until
  // the end is handled below.
  fPosition = double(now - fVirtualStartTime) / 1000.0;
  // fLastPosition is -1 until a seek or a first round; without a lower limit that round reports no
  // cue points and just records where it is.
  if (fLastPosition >= 0 && fCueData) {
    // Collected first and handled after the read scope has closed, so a handler does not run while
    // the cue data is held for reading.
    std::vector<TRef<ICueDataItem>> passed;
    {
      TReadScope<ICueData> read(*fCueData);
      const int32_t count = fCueData->GetCount();
      for (int32_t i = 0; i < count; ++i) {
        TRef<ICueDataItem> entry = fCueData->GetItem(i);
        if (!entry) continue;
        const double p = entry->GetPosition();
        // Open below and closed above, so adjoining rounds do not report a point twice: one at 1.1
        // belongs to the round from 1.0 to 1.1, not to the one from 1.1 to 1.2.
        if (fLastPosition < p && p <= fPosition) passed.push_back(entry);
      }
    }
    for (const TRef<ICueDataItem>& entry : passed) HandleCueDataItem(entry);
  }
  if (fFadeEnd >= 0 && fFadeEnd < fPosition) DoEndOfFade();
  // fIsPlaying is read again because a cue point or the end of the fade may have stopped the
  // source in this round.
  if (fIsPlaying && fVirtualStartTime + Ms(fDuration) < now) {
    // Takes back the overrun, so the end is reported at the exact duration, say 2.0 instead of
    // 2.001.
    fPosition = fDuration;
    DoEOF();
  }
  fLastPosition = fPosition;
}

// ---- TSlaveAudioSource ----

TSlaveAudioSource::TSlaveAudioSource(const TRef<IInstanceData>& iInstance, const TRef<IPlaylistItem>& iItem,
                                     TTimeValue iDuration, const TAudioSourceArray& iSlaves)
    : TSilenceAudioSource(iInstance, iItem, iDuration), fSlaveSources(iSlaves) {
  // Slaves without level information are left out here, and so add nothing to the channel count or
  // the levels.
  for (const TRef<IAudioSource>& slave : fSlaveSources)
    if (TRef<ILevelInfo> info = Supports<ILevelInfo>(slave)) fSlaveSourcesLevelInfo.push_back(info);
}

void TSlaveAudioSource::AfterConstruction() {
  TSilenceAudioSource::AfterConstruction();
  // Without a message queue fSlaveIDs stays empty, HandleMessage ignores the slaves' ends, and the
  // duration alone ends the source.
  if (!fMessageQueue) return;
  for (const TRef<IAudioSource>& slave : fSlaveSources)
    if (slave) {
      fSlaveIDs.push_back(slave->GetObjectID());
      fMessageQueue->BeginObserve(TRef<IObservable>(slave.get()));
    }
}

// Observation stops before the base shuts down the clock.
void TSlaveAudioSource::BeforeDestruction() {
  if (fMessageQueue)
    for (const TRef<IAudioSource>& slave : fSlaveSources)
      if (slave) fMessageQueue->EndObserve(TRef<IObservable>(slave.get()));
  TSilenceAudioSource::BeforeDestruction();
}

// Counts the different slaves that have ended during this playback and ends the source when the
// count reaches that of the observed ones.
void TSlaveAudioSource::HandleMessage(const TRef<IBaseMessage>& iMessage) {
  TSilenceAudioSource::HandleMessage(iMessage);
  if (!fIsPlaying || fSlaveIDs.empty() || iMessage->GetMessageType() != "AUDIOSOURCE_EOF") return;
  const TObjectID sender = iMessage->GetSender();
  if (std::find(fSlaveIDs.begin(), fSlaveIDs.end(), sender) == fSlaveIDs.end()) return;
  // A slave that reports its end twice counts once; otherwise one of two slaves could end the
  // source while the other still plays.
  if (std::find(fEndedSlaves.begin(), fEndedSlaves.end(), sender) == fEndedSlaves.end())
    fEndedSlaves.push_back(sender);
  if (fEndedSlaves.size() >= fSlaveIDs.size()) DoEOF();
}

void TSlaveAudioSource::DoStart() {
  // Cleared before the slaves start, so an end reported right after the start still counts.
  fEndedSlaves.clear();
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

// The slaves do the audible fade; the base merely keeps the time at which it is over.
void TSlaveAudioSource::DoFadeOut(TTimeValue iDuration) {
  TSilenceAudioSource::DoFadeOut(iDuration);
  for (const TRef<IAudioSource>& slave : fSlaveSources) slave->FadeOut(iDuration);
}

// The slaves are stopped before the base handles the end, as they may have more to play than the
// set duration.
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

// A slave that cannot be cued plays on where it is, while this source's own clock still jumps.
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

// One slave's refusal is enough for a no; with no slaves the answer is yes.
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

// Cueing is offered whatever the slaves support, because the clock itself can be set. The dynamic
// title depends on the first slave, the one DoGetDynamicTitle asks.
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

// Joins the slaves' levels in list order: two stereo slaves give four values, the first slave's
// two in front. A slave that answers false adds none.
bool TSlaveAudioSource::GetLevels(TLevelArray& oLevels) {
  oLevels.clear();
  TLevelArray levels;
  for (const TRef<ILevelInfo>& info : fSlaveSourcesLevelInfo)
    if (info->GetLevels(levels)) oLevels.insert(oLevels.end(), levels.begin(), levels.end());
  return true;
}

// ---- the class items find under ISlaveAudioSourceClass ----

namespace {

// The general create methods return nothing, since a slave source needs its slaves and duration;
// CreateSlaveSource is the way to get one.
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
