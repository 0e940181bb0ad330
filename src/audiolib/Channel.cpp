#include "audiolib/Channel.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "audiolib/Device.h"
#include "audiolib/Library.h"
#include "audiolib/RealTimeChecks.h"
#include "audiolib/SampleOps.h"
#include "audiolib/SyncDispatcher.h"

namespace tessaron::alib::detail {

namespace {
thread_local TChannel* tRendering = nullptr;
thread_local bool tRealTime = false;

class TRenderingScope {
 public:
  explicit TRenderingScope(TChannel* iChannel, bool iRealTime = false) noexcept
      : fPrevious(tRendering), fPreviousRealTime(tRealTime), fSide(iRealTime) {
    tRendering = iChannel;
    tRealTime = iRealTime;
  }
  ~TRenderingScope() {
    tRendering = fPrevious;
    tRealTime = fPreviousRealTime;
  }

 private:
  TChannel* fPrevious;
  bool fPreviousRealTime;
  TProcessingSideScope fSide;  // the real-time rules are checked inside
};

uint32_t LevelWord(float iPeak) noexcept {
  float v = iPeak * 32768.0f;
  if (!(v > 0)) return 0;
  return v >= 32768.0f ? 32768u : uint32_t(v);
}
}  // namespace

TChannel* RenderingChannel() noexcept { return tRendering; }
bool RenderingRealTime() noexcept { return tRendering != nullptr && tRealTime; }

namespace {
thread_local bool tDriverCallback = false;
}  // namespace

TDriverCallbackScope::TDriverCallbackScope() noexcept : fOuter(tDriverCallback) { tDriverCallback = true; }
TDriverCallbackScope::~TDriverCallbackScope() { tDriverCallback = fOuter; }
bool InDriverCallback() noexcept { return tDriverCallback; }

void FloatToFormat(const float* iSrc, void* oDest, size_t iSamples, uint32_t iBytesPerSample) noexcept {
  if (iBytesPerSample == 4) {
    std::memcpy(oDest, iSrc, iSamples * sizeof(float));
  } else if (iBytesPerSample == 2) {
    auto* d = static_cast<int16_t*>(oDest);
    for (size_t i = 0; i < iSamples; ++i) {
      float v = std::clamp(iSrc[i] * 32768.0f, -32768.0f, 32767.0f);
      d[i] = int16_t(std::lrint(v));
    }
  } else {
    auto* d = static_cast<uint8_t*>(oDest);
    for (size_t i = 0; i < iSamples; ++i) {
      float v = std::clamp(iSrc[i] * 128.0f + 128.0f, 0.0f, 255.0f);
      d[i] = uint8_t(std::lrint(v));
    }
  }
}

void FormatToFloat(const void* iSrc, float* oDest, size_t iSamples, uint32_t iBytesPerSample) noexcept {
  if (iBytesPerSample == 4) {
    std::memcpy(oDest, iSrc, iSamples * sizeof(float));
  } else if (iBytesPerSample == 2) {
    auto* s = static_cast<const int16_t*>(iSrc);
    for (size_t i = 0; i < iSamples; ++i) oDest[i] = float(s[i]) / 32768.0f;
  } else {
    auto* s = static_cast<const uint8_t*>(iSrc);
    for (size_t i = 0; i < iSamples; ++i) oDest[i] = (float(s[i]) - 128.0f) / 128.0f;
  }
}

// ---------------------------------------------------------------------------

TChannel::TChannel(uint32_t iRate, uint32_t iChans, uint32_t iFlags, uint32_t iCType, uint32_t iBytesPerSample)
    : fRate(iRate),
      fChans(iChans),
      fCType(iCType),
      fBytesPerSample(iBytesPerSample),
      fFlags(iFlags),
      fMeterChunk(std::max<uint32_t>(1, iRate / 200)) {
  for (int a = 0; a < kAttrCount; ++a) {
    fAttr[a].Value = a == kAttrVolume ? 1.0f : 0.0f;
    fAttrValue[a].store(fAttr[a].Value);
    fAttrSliding[a].store(false);
  }
  if (iBytesPerSample == 4) fFlags.fetch_or(SAMPLE_FLOAT);
}

TChannel::~TChannel() = default;

TChannelInfo TChannel::Info() const {
  TChannelInfo info;
  info.Freq = fRate;
  info.Chans = fChans;
  info.Flags = Flags();
  info.CType = fCType;
  info.OrigRes = fOrigRes;
  info.FileName = fFileName;
  return info;
}

std::shared_ptr<TDevice> TChannel::Device() const { return TLibrary::Get().FindDevice(DeviceIndex()); }

uint32_t TChannel::SetFlags(uint32_t iFlags, uint32_t iMask) {
  // Only the speaker assignment and the automatic freeing can change.  The
  // speaker bits are one field (a pair number and a side): a mask that
  // touches it replaces all of it, so a move from pair 1 to pair 2 with the
  // new pair's bits as mask does not leave pair 1's bit set.
  iMask &= SPEAKER_MASK | STREAM_AUTOFREE;
  if (iMask & SPEAKER_MASK) iMask |= SPEAKER_MASK;
  uint32_t old = fFlags.load();
  uint32_t value;
  do {
    value = (old & ~iMask) | (iFlags & iMask);
  } while (!fFlags.compare_exchange_weak(old, value));
  return value;
}

uint64_t TChannel::PositionFrames() const noexcept {
  int64_t pending = fPendingSeekFrame.load(std::memory_order_acquire);
  if (pending >= 0) return uint64_t(pending);
  const uint64_t rendered = fPosPub.load(std::memory_order_acquire);
  const uint64_t lead = DeviceLead.load(std::memory_order_relaxed) & kDeviceLeadMask;
  return rendered > lead ? rendered - lead : 0;
}

int TChannel::SetPositionFrames(uint64_t iFrame) {
  uint32_t gen;
  {
    TApiLock g(fApiLock);
    if (fClosed) return ERROR_HANDLE;
    int64_t length = SourceLength();
    if (length >= 0 && iFrame > uint64_t(length)) return ERROR_POSITION;
    int error = SourceCanSeek(iFrame);
    if (error != ERROR_OK) return error;
    gen = fSeekGen.fetch_add(1, std::memory_order_acq_rel) + 1;
    // The mailbox first: when the source's data for the new generation
    // appears, the processing side always finds the seek that asked for it.
    {
      TApiLock m(fMailboxLock);
      fMailbox.SeekPending = true;
      fMailbox.SeekFrame = iFrame;
      fMailbox.SeekGen = gen;
      fPendingSeekFrame.store(int64_t(iFrame), std::memory_order_release);
      fMailboxDirty.store(true, std::memory_order_release);
    }
    SourceSeek(iFrame, gen);
    if (RenderingChannel() != this) fApiSeeks.fetch_add(1, std::memory_order_release);
    if (RenderingChannel() == this) fChangedBySync = true;  // on the processing thread itself
  }
  // A sync procedure that moves its own channel must not wait for it.
  if (RenderingChannel() == nullptr) SourceWaitReady(gen);
  return ERROR_OK;
}

bool TChannel::RenderRequestSeek(uint64_t iFrame, int& oError) noexcept {
  if (!RenderSeeksWithoutLock()) return false;
  const int64_t length = SourceLength();
  if (length >= 0 && iFrame > uint64_t(length)) {
    oError = ERROR_POSITION;
    return true;
  }
  const uint32_t gen = fSeekGen.fetch_add(1, std::memory_order_acq_rel) + 1;
  RenderSourceSeek(iFrame, gen);
  fOwnSeek = {true, iFrame, gen};
  oError = ERROR_OK;
  return true;
}

void TChannel::WaitReady() {
  if (RenderingChannel() != nullptr) return;
  uint32_t gen;
  {
    TApiLock g(fApiLock);
    gen = fSeekGen.load(std::memory_order_acquire);
  }
  SourceWaitReady(gen);
}

int TChannel::AttributeIndex(uint32_t iAttrib) {
  switch (iAttrib) {
    case ATTRIB_VOL:
      return kAttrVolume;
    case ATTRIB_TEMPO:
      return kAttrTempo;
    case ATTRIB_TEMPO_PITCH:
      return kAttrPitch;
    default:
      return -1;
  }
}

int TChannel::SetAttribute(uint32_t iAttrib, float iValue) {
  int a = AttributeIndex(iAttrib);
  if (a < 0 || (a != kAttrVolume && !HasTempo())) return ERROR_ILLTYPE;
  if (!std::isfinite(iValue)) return ERROR_ILLPARAM;
  if (a == kAttrVolume && iValue < 0) iValue = 0;
  AttributeChanging(a, iValue, false);
  TApiLock m(fMailboxLock);
  if (a == kAttrVolume) fVolumeChanges.fetch_add(1, std::memory_order_acq_rel);
  DisarmPlacedSlide(a);
  fMailbox.Attr[a] = TAttrCommand{TAttrCommand::kSet, iValue, 0, false, 0};
  fMailboxDirty.store(true, std::memory_order_release);
  if (RenderingChannel() == this) fChangedBySync = true;
  return ERROR_OK;
}

int TChannel::GetAttribute(uint32_t iAttrib, float& oValue) {
  int a = AttributeIndex(iAttrib);
  if (a < 0 || (a != kAttrVolume && !HasTempo())) return ERROR_ILLTYPE;
  TApiLock m(fMailboxLock);
  const TAttrCommand& command = fMailbox.Attr[a];
  if (command.Kind == TAttrCommand::kSet)
    oValue = command.Value;
  else if (command.Kind == TAttrCommand::kSlide && command.HasFrom)
    oValue = command.From;
  else
    oValue = fAttrValue[a].load();
  return ERROR_OK;
}

int TChannel::SlideAttribute(uint32_t iAttrib, float iValue, uint32_t iTimeMs) {
  if (iTimeMs == 0) return SetAttribute(iAttrib, iValue);
  int a = AttributeIndex(iAttrib);
  if (a < 0 || (a != kAttrVolume && !HasTempo())) return ERROR_ILLTYPE;
  if (!std::isfinite(iValue)) return ERROR_ILLPARAM;
  if (a == kAttrVolume && iValue < 0) iValue = 0;
  AttributeChanging(a, iValue, true);
  TApiLock m(fMailboxLock);
  if (a == kAttrVolume) fVolumeChanges.fetch_add(1, std::memory_order_acq_rel);
  DisarmPlacedSlide(a);
  TAttrCommand& command = fMailbox.Attr[a];
  TAttrCommand slide{TAttrCommand::kSlide, iValue, iTimeMs, false, 0};
  if (command.Kind == TAttrCommand::kSet) {
    slide.HasFrom = true;
    slide.From = command.Value;
  } else if (command.Kind == TAttrCommand::kSlide && command.HasFrom) {
    slide.HasFrom = true;
    slide.From = command.From;
  }
  command = slide;
  fMailboxDirty.store(true, std::memory_order_release);
  if (RenderingChannel() == this) fChangedBySync = true;
  return ERROR_OK;
}

int TChannel::SlideAttributeAt(uint32_t iAttrib, float iValue, uint32_t iTimeMs, uint64_t iFrame) {
  int a = AttributeIndex(iAttrib);
  if (a < 0 || (a != kAttrVolume && !HasTempo())) return ERROR_ILLTYPE;
  if (!std::isfinite(iValue)) return ERROR_ILLPARAM;
  if (a == kAttrVolume && iValue < 0) iValue = 0;
  uint64_t arm = 0;
  if (ArmPlacedSlide(a, iValue, iTimeMs, iFrame, nullptr, arm) == ERROR_OK) return ERROR_OK;
  // Outside the lock: the device is called.
  return CutRenderedAt(a, iValue, iTimeMs, iFrame);
}

int TChannel::SlideAttributeAtIf(uint32_t iAttrib, float iValue, uint32_t iTimeMs, uint64_t iFrame,
                                 std::shared_ptr<TSlideCondition> iCondition, uint64_t& oArm) {
  int a = AttributeIndex(iAttrib);
  if (a < 0 || (a != kAttrVolume && !HasTempo())) return ERROR_ILLTYPE;
  if (!std::isfinite(iValue) || !iCondition) return ERROR_ILLPARAM;
  if (a == kAttrVolume && iValue < 0) iValue = 0;
  // A position decided already is not cut out of what a device holds: the
  // start the slide goes with is decided by the processing side alone.
  return ArmPlacedSlide(a, iValue, iTimeMs, iFrame, std::move(iCondition), oArm);
}

int TChannel::ArmPlacedSlide(int iAttr, float iValue, uint32_t iTimeMs, uint64_t iFrame,
                             std::shared_ptr<TSlideCondition> iCondition, uint64_t& oArm) {
  AttributeChanging(iAttr, iValue, true);
  TApiLock m(fMailboxLock);
  DisarmPlacedSlide(-1);
  const uint64_t previous = fPlacedSlide.State.load(std::memory_order_acquire);
  fPlacedSlide.Frame.store(iFrame, std::memory_order_relaxed);
  fPlacedSlide.Attr.store(iAttr, std::memory_order_relaxed);
  fPlacedSlide.Value.store(iValue, std::memory_order_relaxed);
  fPlacedSlide.TimeMs.store(iTimeMs, std::memory_order_relaxed);
  uint64_t armed = ((previous >> 2) + 1) << 2 | kSlideArmed;
  // The condition is published before its arm: the processing side that
  // sees the arm sees it (or a newer one, of an arm that replaced this).
  // One left from an earlier arm is let go.
  if (iCondition || fSlideCondition.Current().Condition) {
    auto condition = std::make_unique<TPlacedCondition>();
    condition->Arm = armed;
    condition->Condition = std::move(iCondition);
    fSlideCondition.Publish(std::move(condition));
  }
  // Armed, then the processing side's decided position read (it publishes
  // that, then reads the state): either it sees the slide before it passes
  // the position, or this sees that it has decided past it.
  fPlacedSlide.State.store(armed, std::memory_order_seq_cst);
  oArm = armed;
  if (fDecided.load(std::memory_order_seq_cst) <= iFrame ||
      !fPlacedSlide.State.compare_exchange_strong(armed, (armed & ~uint64_t(kSlideKindMask)) | kSlideEmpty,
                                                  std::memory_order_seq_cst))
    return ERROR_OK;  // (taken meanwhile: the processing side began it on its position)
  return ERROR_POSITION;
}

void TChannel::TakeBackPlacedSlide(uint64_t iArm) {
  TApiLock m(fMailboxLock);
  uint64_t state = iArm;
  fPlacedSlide.State.compare_exchange_strong(state, (iArm & ~uint64_t(kSlideKindMask)) | kSlideEmpty,
                                             std::memory_order_seq_cst);
}

int TChannel::CutRenderedAt(int iAttr, float iValue, uint32_t iTimeMs, uint64_t iFrame) {
  // Rendered already.  A fade to silence can still begin on the position's
  // frame when the device holds it unheard (a sound card that renders
  // ahead): it cuts its output back there.
  if (iAttr != kAttrVolume || iValue != 0.0f || IsDecoding()) return ERROR_POSITION;
  // Not from a processing thread (a sync procedure): the device's voices
  // are the API side's.
  if (RenderingChannel() != nullptr) return ERROR_POSITION;
  std::shared_ptr<TDevice> device = Device();
  uint64_t frame = 0;
  if (!device || OutputFrameAt(iFrame, frame) != ERROR_OK) return ERROR_POSITION;
  // The cut holds for the volume as it is: the channel goes on rendering
  // at it, and the device fades all it hands on of the channel from the
  // cut's frame over the whole fade, however much longer than what it holds
  // rendered ahead (a fade of seconds on a short buffer is heard to its
  // end), then silences it.  A change of the volume made later voids the
  // cut: that change decides what is heard.
  const uint64_t fade = std::max<uint64_t>(1, uint64_t(iTimeMs) * device->Freq() / 1000);
  if (!device->CutAt(*this, frame, fade, VolumeChanges())) return ERROR_POSITION;
  // The fade ends where the listener hears it end, not where the rendering
  // is (up to a buffer later): the slide syncs are handed to the sync
  // thread for that frame (the device frame the cut's fade ends on, at the
  // latest: one armed late begins, and ends, a little later).
  std::vector<std::shared_ptr<TSyncEntry>> slides;
  {
    TApiLock g(fApiLock);
    for (const auto& sync : fSyncs.Current())
      if (sync->Type == SYNC_SLIDE && !sync->Removed.load()) slides.push_back(sync);
  }
  TRenderContext heard;
  heard.Device = device->Index();
  heard.OutputFrame = std::max(frame, device->DecidedFrame()) + fade;
  for (const auto& sync : slides) Trigger(*sync, ATTRIB_VOL, heard, 0);
  return ERROR_OK;
}

void TChannel::DisarmPlacedSlide(int iAttr) {
  uint64_t state = fPlacedSlide.State.load(std::memory_order_seq_cst);
  while ((state & kSlideKindMask) == kSlideArmed &&
         (iAttr < 0 || fPlacedSlide.Attr.load(std::memory_order_relaxed) == iAttr)) {
    if (fPlacedSlide.State.compare_exchange_weak(state, (state & ~uint64_t(kSlideKindMask)) | kSlideEmpty,
                                                 std::memory_order_seq_cst))
      break;
  }
}

uint64_t TChannel::DecidedPosition() const noexcept {
  const int64_t pending = fPendingSeekFrame.load(std::memory_order_acquire);
  if (pending >= 0) return uint64_t(pending);
  return std::max(fDecided.load(std::memory_order_seq_cst), fPosPub.load(std::memory_order_acquire));
}

bool TChannel::IsSliding(uint32_t iAttrib) {
  TApiLock m(fMailboxLock);
  if ((fPlacedSlide.State.load(std::memory_order_acquire) & kSlideKindMask) == kSlideArmed &&
      (iAttrib == 0 || AttributeIndex(iAttrib) == fPlacedSlide.Attr.load(std::memory_order_relaxed)))
    return true;
  for (int a = 0; a < kAttrCount; ++a) {
    if (iAttrib != 0 && AttributeIndex(iAttrib) != a) continue;
    const TAttrCommand& command = fMailbox.Attr[a];
    if (command.Kind == TAttrCommand::kSlide) return true;
    if (command.Kind == TAttrCommand::kNone && fAttrSliding[a].load()) return true;
  }
  return false;
}

// ---------------------------------------------------------------------------
// Syncs, DSPs and effects (API side)

void TChannel::PublishSyncs(std::unique_ptr<TSyncList> iList) { fSyncs.Publish(std::move(iList)); }
void TChannel::PublishDsps(std::unique_ptr<TDspList> iList) { fDsps.Publish(std::move(iList)); }

int TChannel::SetSync(uint32_t iType, uint64_t iParam, TSyncProc iProc, void* iUser, Handle& oSync) {
  const uint32_t type = iType & ~(SYNC_MIXTIME | SYNC_THREAD | SYNC_ONETIME);
  switch (type) {
    case SYNC_POS:
    case SYNC_END:
    case SYNC_META:
    case SYNC_SLIDE:
    case SYNC_DOWNLOAD:
      break;
    default:
      return ERROR_ILLTYPE;
  }
  if (!iProc) return ERROR_ILLPARAM;
  auto entry = std::make_shared<TSyncEntry>();
  entry->Sync = TLibrary::Get().NewHandle(HANDLE_SYNC);
  entry->Type = type;
  entry->Mixtime = (iType & SYNC_MIXTIME) != 0;
  entry->Thread = entry->Mixtime && (iType & SYNC_THREAD) != 0;
  entry->OneTime = (iType & SYNC_ONETIME) != 0;
  entry->Frame = type == SYNC_POS ? iParam / BytesPerFrame() : 0;
  entry->Proc = iProc;
  entry->User = iUser;
  TApiLock g(fApiLock);
  if (fClosed) return ERROR_HANDLE;
  auto list = std::make_unique<TSyncList>();
  for (const auto& s : fSyncs.Current())
    if (!s->Removed.load() && !(s->OneTime && s->Mixtime && !s->Thread && s->Done.load())) list->push_back(s);
  list->push_back(entry);
  PublishSyncs(std::move(list));
  oSync = entry->Sync;
  return ERROR_OK;
}

int TChannel::RemoveSync(Handle iSync) {
  bool fired = false;
  {
    TApiLock g(fApiLock);
    const TSyncList& current = fSyncs.Current();
    auto it = std::find_if(current.begin(), current.end(), [&](const auto& s) { return s->Sync == iSync; });
    if (it == current.end() || (*it)->Removed.load()) return ERROR_HANDLE;
    // A one-time mixtime sync is gone once it has fired.
    fired = (*it)->OneTime && (*it)->Mixtime && !(*it)->Thread && (*it)->Done.load();
    (*it)->Removed.store(true);
    auto list = std::make_unique<TSyncList>();
    for (const auto& s : current)
      if (!s->Removed.load() && !(s->OneTime && s->Mixtime && !s->Thread && s->Done.load())) list->push_back(s);
    PublishSyncs(std::move(list));
  }
  // A pass that read the sync before it was flagged may be calling its
  // procedure now: the caller frees the procedure's data once this returns.
  fReaders.WaitForReader();
  return fired ? ERROR_HANDLE : ERROR_OK;
}

std::shared_ptr<TSyncEntry> TChannel::FindSync(Handle iSync) {
  TApiLock g(fApiLock);
  for (const auto& s : fSyncs.Current())
    if (s->Sync == iSync && !s->Removed.load()) return s;
  return nullptr;
}

void TChannel::TriggerSyncs(uint32_t iType, uint32_t iData) {
  std::vector<std::shared_ptr<TSyncEntry>> due;
  {
    TApiLock g(fApiLock);
    for (const auto& s : fSyncs.Current())
      if (s->Type == iType && !s->Removed.load()) due.push_back(s);
  }
  TRenderContext context;  // fire at once: these events come from the network, not the data
  for (const auto& s : due) Trigger(*s, iData, context, 0);
}

int TChannel::SetDSP(TDSPProc iProc, void* iUser, int iPriority, Handle& oDsp) {
  if (!iProc) return ERROR_ILLPARAM;
  TDspEntry entry;
  entry.Proc = iProc;
  entry.User = iUser;
  return InsertDsp(std::move(entry), HANDLE_DSP, iPriority, oDsp);
}

int TChannel::InsertDsp(TDspEntry iEntry, uint32_t iKind, int iPriority, Handle& oHandle) {
  TApiLock g(fApiLock);
  if (fClosed) return ERROR_HANDLE;
  iEntry.Dsp = TLibrary::Get().NewHandle(iKind);
  iEntry.Priority = iPriority;
  iEntry.Order = ++fDspOrder;
  const Handle handle = iEntry.Dsp;
  auto list = std::make_unique<TDspList>(fDsps.Current());
  list->push_back(std::move(iEntry));
  std::stable_sort(list->begin(), list->end(), [](const TDspEntry& a, const TDspEntry& b) {
    return a.Priority != b.Priority ? a.Priority > b.Priority : a.Order < b.Order;
  });
  PublishDsps(std::move(list));
  oHandle = handle;
  TLibrary::Get().SetOwner(handle, GetHandle());
  return ERROR_OK;
}

int TChannel::SetFX(uint32_t iType, int iPriority, Handle& oFx) {
  TEffectFactory factory = TLibrary::Get().FindEffect(iType);
  if (!factory && !IsBuiltInEffect(iType)) return ERROR_ILLTYPE;
  std::unique_ptr<IAudioEffect> effect;
  try {
    effect = factory ? factory(fRate, fChans) : CreateBuiltInEffect(iType, fRate, fChans);
  } catch (...) {
    return ERROR_MEM;
  }
  if (!effect) return ERROR_FORMAT;
  return AddEffect(std::shared_ptr<IAudioEffect>(std::move(effect)), iPriority, oFx, iType);
}

int TChannel::AddEffect(std::shared_ptr<IAudioEffect> iEffect, int iPriority, Handle& oFx, uint32_t iType) {
  if (!iEffect) return ERROR_ILLPARAM;
  TDspEntry entry;
  entry.FXType = iType;
  entry.Effect = std::move(iEffect);
  return InsertDsp(std::move(entry), HANDLE_FX, iPriority, oFx);
}

int TChannel::RemoveDSP(Handle iDsp) {
  {
    TApiLock g(fApiLock);
    const TDspList& current = fDsps.Current();
    auto it = std::find_if(current.begin(), current.end(), [&](const TDspEntry& e) { return e.Dsp == iDsp; });
    if (it == current.end()) return ERROR_HANDLE;
    auto list = std::make_unique<TDspList>();
    for (const TDspEntry& e : current)
      if (e.Dsp != iDsp) list->push_back(e);
    PublishDsps(std::move(list));
    TLibrary::Get().ClearOwner(iDsp);
  }
  // A pass that took the old chain may be inside the procedure now: the
  // caller frees the procedure's data (a level meter's) once this returns.
  fReaders.WaitForReader();
  return ERROR_OK;
}

std::shared_ptr<IAudioEffect> TChannel::FindEffect(Handle iFx) {
  TApiLock g(fApiLock);
  for (const TDspEntry& e : fDsps.Current())
    if (e.Dsp == iFx) return e.Effect;
  return nullptr;
}

// ---------------------------------------------------------------------------
// State and playback

uint32_t TChannel::IsActive() const noexcept {
  const bool ended = fEndedPub.load(std::memory_order_acquire) && fPendingSeekFrame.load() < 0;
  if (IsDecoding()) {
    if (ended) return ACTIVE_STOPPED;
    return fStalled.load() ? ACTIVE_STALLED : ACTIVE_PLAYING;
  }
  // Rendered to its end, but its device has not played all of it yet.
  const bool draining = ended && (DeviceLead.load(std::memory_order_relaxed) & kDeviceLeadMask) > 0;
  switch (PlayState()) {
    case kPlaying:
      if (ended) return draining ? ACTIVE_PLAYING : ACTIVE_STOPPED;
      return fStalled.load() ? ACTIVE_STALLED : ACTIVE_PLAYING;
    case kPaused:
      return ACTIVE_PAUSED;
    default:
      return draining ? ACTIVE_PLAYING : ACTIVE_STOPPED;
  }
}

int TChannel::Play(bool iRestart) {
  if (IsDecoding()) return ERROR_DECODE;
  std::shared_ptr<TDevice> device = Device();
  if (!device) return ERROR_INIT;
  const bool ended = fEndedPub.load() && fPendingSeekFrame.load() < 0;
  // Rendered to its end ahead, its end not heard yet: it plays.
  if (ended && !iRestart && (DeviceLead.load(std::memory_order_relaxed) & kDeviceLeadMask) > 0) return ERROR_OK;
  if (iRestart || ended) {
    // A stream that has ended starts again from the beginning.
    int error = SetPositionFrames(0);
    if (error != ERROR_OK && error != ERROR_NOTAVAIL) return error;
  }
  {
    TApiLock g(fApiLock);
    if (fClosed) return ERROR_HANDLE;
    if (fPlayState.load() == kPlaying && !iRestart && !ended) {
      // A placed channel asked to play now begins at once.
      fStartAt.store(kNoStart, std::memory_order_release);
      return ERROR_OK;
    }
    fStartAt.store(kNoStart, std::memory_order_release);
    fPlayGen.fetch_add(1);
    fPlayState.store(kPlaying);
  }
  WaitReady();
  device->AddChannel(shared_from_this());
  return ERROR_OK;
}

int TChannel::PlayAt(uint64_t iFrame) { return PlaceAt(iFrame, false); }

int TChannel::PlaceAt(uint64_t iFrame, bool iReplaced) {
  if (IsDecoding()) return ERROR_DECODE;
  if (iFrame == kNoStart) return ERROR_POSITION;
  std::shared_ptr<TDevice> device = Device();
  if (!device) return ERROR_INIT;
  if (iFrame < device->DecidedFrame()) return ERROR_POSITION;
  uint64_t from = 0;
  {
    TApiLock g(fApiLock);
    if (fClosed) return ERROR_HANDLE;
    uint64_t placed = fStartAt.load(std::memory_order_acquire);
    if (placed != kNoStart && placed != kWithdrawn) {
      // Moved while the device has not begun it.  A device that renders
      // ahead has rendered it for the old frame (to its end, when it is
      // short, which counts as stopped): the blocks, their output frames
      // and the reports posted for them belong there.  So it is placed
      // again, from where it was.
      if (placed == iFrame) return ERROR_OK;
      // Withdrawn (past every frame) until the device has let it go.
      if (!fStartAt.compare_exchange_strong(placed, kWithdrawn, std::memory_order_acq_rel)) return ERROR_ALREADY;
      fPlaceEpoch.fetch_add(1, std::memory_order_acq_rel);
      fPlayState.store(kStopped);
      from = fPlacedFrom;
    } else if (fPlayState.load() == kPlaying) {
      return ERROR_ALREADY;
    } else {
      if (!iReplaced && fEndedPub.load() && fPendingSeekFrame.load() < 0) return ERROR_ENDED;
      // The frame before the generation: a device that sees the new playback
      // sees where it begins.
      fPlacedFrom = PositionFrames();
      fStartAt.store(iFrame, std::memory_order_release);
      fPlayGen.fetch_add(1);
      fPlayState.store(kPlaying);
      from = kNoStart;
    }
  }
  if (from != kNoStart) {
    device->RemoveChannel(this);
    // Nothing rendered for it yet: it starts from there already.
    const int error = DecidedPosition() == from && !fEndedPub.load() ? ERROR_OK : SetPositionFrames(from);
    if (error != ERROR_OK) {
      TApiLock g(fApiLock);
      fStartAt.store(kNoStart, std::memory_order_release);
      return error;
    }
    return PlaceAt(iFrame, true);
  }
  WaitReady();
  device->AddChannel(shared_from_this());
  return ERROR_OK;
}

int TChannel::OutputFrameAt(uint64_t iPosition, uint64_t& oFrame) const {
  // Playing, or rendered to its end and still going out.  A placement not
  // begun goes out from its frame even while the position it starts from
  // is still being sought (placed again after a move).
  const uint64_t start = StartFrame();
  const bool placed = start != kNoStart && start != kWithdrawn;
  const uint32_t active = IsActive();
  const bool held = (DeviceLead.load(std::memory_order_relaxed) & kDeviceLeadMask) > 0;
  if ((active != ACTIVE_PLAYING && !(active == ACTIVE_STALLED && held)) || (SeekPending() && !placed))
    return ERROR_NOTAVAIL;
  const uint64_t generations =
      (uint64_t(fPlayGen.load(std::memory_order_acquire)) << 32) | fSeekGen.load(std::memory_order_acquire);
  // The newest anchor (one being written is passed over for the one before).
  const uint64_t count = fOutputAnchor.Count();
  for (uint64_t i = count; !SeekPending() && i-- > 0 && count - i <= 2;) {
    THistoryRing<4>::TEntry anchor{};
    if (!fOutputAnchor.Read(i, anchor)) continue;
    if (anchor[3] != generations) break;
    const double frame = std::bit_cast<double>(anchor[1]) +
                         (double(iPosition) - double(anchor[0])) * std::bit_cast<double>(anchor[2]);
    oFrame = uint64_t(std::max<int64_t>(0, std::llround(frame)));
    return ERROR_OK;
  }
  // Placed, nothing rendered yet: from the placement at the rates' ratio.
  std::shared_ptr<TDevice> device = Device();
  if (!placed || !device) return ERROR_NOTAVAIL;
  const double perFrame = double(device->Freq()) / double(fRate);
  const double frame = double(start) + (double(iPosition) - double(PositionFrames())) * perFrame;
  oFrame = uint64_t(std::max<int64_t>(0, std::llround(frame)));
  return ERROR_OK;
}

int TChannel::Pause() {
  if (IsDecoding()) return ERROR_DECODE;
  std::shared_ptr<TDevice> device = Device();
  bool withdrawn = false;
  {
    TApiLock g(fApiLock);
    if (fPlayState.load() == kPaused) return ERROR_ALREADY;
    if (fPlayState.load() != kPlaying) return ERROR_NOPLAY;
    fPlayState.store(kPaused);
    withdrawn = WithdrawUntilLetGo();
  }
  if (device) device->RemoveChannel(this);
  if (withdrawn) ClearWithdrawn();
  return ERROR_OK;
}

// A placement not begun stays past every frame until the device has let the
// channel go: a device that renders ahead holds blocks rendered for it, and
// a placement cleared while the device still has the channel would let
// them out at once, on a channel stopped before its frame.
bool TChannel::WithdrawUntilLetGo() noexcept {
  uint64_t placed = fStartAt.load(std::memory_order_acquire);
  while (placed != kNoStart && !fStartAt.compare_exchange_weak(placed, kWithdrawn, std::memory_order_acq_rel)) {
  }
  return placed != kNoStart;
}

void TChannel::ClearWithdrawn() noexcept {
  // Unless placed again meanwhile.
  uint64_t withdrawn = kWithdrawn;
  fStartAt.compare_exchange_strong(withdrawn, kNoStart, std::memory_order_acq_rel);
}

int TChannel::Stop() {
  std::shared_ptr<TDevice> device = Device();
  bool withdrawn;
  {
    TApiLock g(fApiLock);
    // Stopped before the epoch moves on: a device that reads the new epoch
    // sees the channel stopped and renders nothing more for it.
    fPlayState.store(kStopped);
    withdrawn = WithdrawUntilLetGo();
    if (withdrawn) fPlaceEpoch.fetch_add(1, std::memory_order_acq_rel);
  }
  if (device && !IsDecoding()) device->RemoveChannel(this);
  if (withdrawn) ClearWithdrawn();
  if (!IsDecoding() && (Flags() & STREAM_AUTOFREE)) {
    TSyncEvent e;
    e.Channel = GetHandle();
    e.Kind = TSyncEvent::kAutoFree;
    TLibrary::Get().Syncs().Post(e, true);
  }
  return ERROR_OK;
}

void TChannel::AddCloseHandler(std::function<void()> iHandler) {
  TApiLock g(fApiLock);
  fCloseHandlers.push_back(std::move(iHandler));
}

void TChannel::Close() {
  // A second caller returns only when the first one's close is done.
  std::lock_guard closing(fCloseLock);
  std::vector<std::function<void()>> handlers;
  {
    TApiLock g(fApiLock);
    if (fClosed) return;
    fClosed = true;
    fPlayState.store(kStopped);
    for (const TDspEntry& e : fDsps.Current()) TLibrary::Get().ClearOwner(e.Dsp);
    for (const auto& s : fSyncs.Current()) s->Removed.store(true);
    handlers.swap(fCloseHandlers);
  }
  // A pass that is running now may still call the channel's procedures:
  // wait for it, so that none is called after the channel is freed.
  fFreed.store(true, std::memory_order_seq_cst);
  fReaders.WaitForReader();
  {
    // No pass decides a slide's condition any more: it is let go.
    TApiLock m(fMailboxLock);
    if (fSlideCondition.Current().Condition) fSlideCondition.Publish(std::make_unique<TPlacedCondition>());
  }
  for (auto& handler : handlers) {
    try {
      handler();
    } catch (...) {
    }
  }
  SourceClose();
}

uint32_t TChannel::GetData(void* oBuffer, uint32_t iLength, int& oError) {
  oError = ERROR_OK;
  const bool asFloat = (iLength & DATA_FLOAT) != 0 || fBytesPerSample == 4;
  const uint32_t bytes = iLength & ~DATA_FLAGS;
  if (bytes == 0) {
    // The amount buffered now.
    uint64_t frames = SourceAvailable();
    uint64_t result = frames * (asFloat ? fChans * 4 : BytesPerFrame());
    return uint32_t(std::min<uint64_t>(result, 0x7FFFFFFF));
  }
  if (!IsDecoding()) {
    oError = ERROR_NOTAVAIL;
    return NO_DATA;
  }
  if (!oBuffer) {
    oError = ERROR_ILLPARAM;
    return NO_DATA;
  }
  const uint32_t frameBytes = asFloat ? fChans * 4 : BytesPerFrame();
  const int frames = int(bytes / frameBytes);
  std::lock_guard renderLock(fRenderLock);
  TRenderContext context;  // offline (unless a driver pulls), no device, without the volume
  context.RealTime = InDriverCallback();
  if (IsDummy()) {
    // A dummy stream runs its chain over the caller's data.
    std::vector<float> work(size_t(frames) * fChans);
    if (asFloat)
      std::memcpy(work.data(), oBuffer, work.size() * sizeof(float));
    else
      FormatToFloat(oBuffer, work.data(), work.size(), fBytesPerSample);
    TReadSection section(fReaders);
    if (fFreed.load(std::memory_order_seq_cst)) {
      oError = ERROR_HANDLE;
      return NO_DATA;
    }
    TRenderingScope scope(this);
    RenderDsp(work.data(), frames);
    RenderMeter(work.data(), frames);
    if (asFloat)
      std::memcpy(oBuffer, work.data(), work.size() * sizeof(float));
    else
      FloatToFormat(work.data(), oBuffer, work.size(), fBytesPerSample);
    return uint32_t(frames) * frameBytes;
  }
  int produced;
  if (asFloat) {
    produced = Render(static_cast<float*>(oBuffer), frames, context);
  } else {
    std::vector<float> work(size_t(frames) * fChans);
    produced = Render(work.data(), frames, context);
    if (produced > 0) FloatToFormat(work.data(), oBuffer, size_t(produced) * fChans, fBytesPerSample);
  }
  if (produced < 0) {
    oError = ERROR_ENDED;
    return NO_DATA;
  }
  return uint32_t(produced) * frameBytes;
}

uint32_t TChannel::GetLevel(int& oError) {
  oError = ERROR_OK;
  if (IsDecoding()) {
    // Decodes the next 20 ms and measures them.
    const int frames = int(std::max<uint32_t>(1, fRate / 50));
    std::vector<float> work(size_t(frames) * fChans);
    int produced;
    {
      std::lock_guard renderLock(fRenderLock);
      produced = Render(work.data(), frames, TRenderContext{});
    }
    if (produced < 0) {
      oError = ERROR_ENDED;
      return NO_DATA;
    }
    float l = 0, r = 0;
    PeakLeftRight(work.data(), produced, fChans, l, r);
    return LevelWord(l) | (LevelWord(r) << 16);
  }
  if (IsActive() != ACTIVE_PLAYING) return 0;
  // A device that renders ahead hands on the level of what is heard now.
  const uint64_t heard = DeviceLevel.load(std::memory_order_relaxed);
  if (heard >> 48) return uint32_t(heard);
  return RenderedLevel();
}

uint32_t TChannel::RenderedLevel() const noexcept {
  uint32_t l = 0, r = 0;
  for (const auto& slot : fLevelSlots) {
    uint32_t v = slot.load(std::memory_order_relaxed);
    l = std::max(l, v & 0xFFFF);
    r = std::max(r, v >> 16);
  }
  return l | (r << 16);
}

const char* TChannel::GetTags(uint32_t iType) { return FindTag(iType); }

const char* TChannel::StoreTag(uint32_t iType, std::string iBlock) {
  std::lock_guard g(fTagsLock);
  for (auto& [type, block] : fTags)
    if (type == iType) {
      block = std::move(iBlock);
      return block.c_str();
    }
  fTags.emplace_back(iType, std::move(iBlock));
  return fTags.back().second.c_str();
}

const char* TChannel::FindTag(uint32_t iType) {
  std::lock_guard g(fTagsLock);
  for (auto& [type, block] : fTags)
    if (type == iType) return block.c_str();
  return nullptr;
}

// ---------------------------------------------------------------------------
// Processing side

bool TChannel::RenderApplyMailbox(bool iWait) noexcept {
  const bool api = RenderApplyApiMailbox(iWait);
  const bool own = RenderApplyOwnSeek();
  return api || own;
}

bool TChannel::RenderApplyOwnSeek() noexcept {
  if (!fOwnSeek.Pending) return false;
  fOwnSeek.Pending = false;
  // An API seek asked after it has been taken already.
  if (int32_t(fOwnSeek.Gen - fWantGen) <= 0) return false;
  RenderMoveTo(fOwnSeek.Frame, fOwnSeek.Gen);
  RenderMoved();
  return true;
}

void TChannel::RenderMoveTo(uint64_t iFrame, uint32_t iGen) noexcept {
  fPos = iFrame;
  fCheckFrom = iFrame;
  fEnded = false;
  fWantGen = iGen;
  fPosPub.store(fPos, std::memory_order_release);
  fEndedPub.store(false, std::memory_order_release);
  fDecided.store(fPos, std::memory_order_seq_cst);
  RenderBeginPlacedSlideNow();
}

int TChannel::RenderTakePlacedSlide(uint64_t iState) noexcept {
  const int a = fPlacedSlide.Attr.load(std::memory_order_relaxed);
  const float value = fPlacedSlide.Value.load(std::memory_order_relaxed);
  const uint32_t timeMs = fPlacedSlide.TimeMs.load(std::memory_order_relaxed);
  const TPlacedCondition& condition = *fSlideCondition.Read();
  if (!fPlacedSlide.State.compare_exchange_strong(iState, (iState & ~uint64_t(kSlideKindMask)) | kSlideTaken,
                                                  std::memory_order_seq_cst))
    return -1;
  // Taken: the fields and the condition read are this arm's.  A slide on
  // a condition begins with the start it goes with, or not at all.
  if (condition.Condition && condition.Arm == iState && !condition.Condition->RenderDecide()) return -1;
  if (a < 0 || a >= kAttrCount) return -1;
  TAttrState& s = fAttr[size_t(a)];
  s.From = s.Value;
  s.To = value;
  s.Total = std::max<int64_t>(1, int64_t(timeMs) * fRate / 1000);
  s.Done = 0;
  s.Sliding = true;
  fAttrValue[size_t(a)].store(s.Value);
  fAttrSliding[size_t(a)].store(true);
  return a;
}

void TChannel::RenderBeginPlacedSlideNow() noexcept {
  // A fade placed on a position the channel jumps over must not be lost:
  // it begins where the channel goes on.
  const uint64_t state = fPlacedSlide.State.load(std::memory_order_seq_cst);
  if ((state & kSlideKindMask) == kSlideArmed) RenderTakePlacedSlide(state);
}

void TChannel::RenderPlacedSlide(int& ioWant) noexcept {
  const double speed = RenderSpeed();
  const uint64_t ahead =
      speed == 1.0 ? uint64_t(ioWant) : uint64_t(std::ceil(double(ioWant) * std::max(speed, 0.0))) + 1;
  fDecided.store(fPos + ahead, std::memory_order_seq_cst);
  const uint64_t state = fPlacedSlide.State.load(std::memory_order_seq_cst);
  if ((state & kSlideKindMask) != kSlideArmed) return;
  const uint64_t at = fPlacedSlide.Frame.load(std::memory_order_relaxed);
  if (fPos < at) {
    ioWant = int(std::min<uint64_t>(uint64_t(ioWant), std::max<uint64_t>(1, RenderFramesUntil(fPos, at))));
    return;
  }
  // A channel in its source's time may step over the position by a frame.
  // Further on, the position went by before the slide was armed: the API
  // side takes it back.
  if (fPos - at > (speed == 1.0 ? 0u : 1u)) return;
  const int taken = RenderTakePlacedSlide(state);
  if (taken < 0) return;
  const TAttrState& s = fAttr[size_t(taken)];
  ioWant = int(std::min<int64_t>(ioWant, std::max<int64_t>(1, s.Total - s.Done)));
}

void TChannel::RenderMoved() noexcept {
  RenderSeekApplied();
  for (const TDspEntry& e : *fDsps.Read())
    if (e.Effect) e.Effect->Reset();
}

bool TChannel::RenderApplyApiMailbox(bool iWait) noexcept {
  if (!fMailboxDirty.load(std::memory_order_acquire)) return false;
  if (iWait)
    fMailboxLock.lock();
  else if (!fMailboxLock.try_lock())
    return false;  // busy: take it next round
  TMailbox box = fMailbox;
  fMailbox.SeekPending = false;
  for (TAttrCommand& c : fMailbox.Attr) c = TAttrCommand{};
  fMailboxDirty.store(false, std::memory_order_relaxed);
  if (box.SeekPending) {
    RenderMoveTo(box.SeekFrame, box.SeekGen);
    fPendingSeekFrame.store(-1, std::memory_order_release);
  }
  fMailboxLock.unlock();

  if (box.SeekPending) RenderMoved();
  for (int a = 0; a < kAttrCount; ++a) {
    const TAttrCommand& c = box.Attr[a];
    TAttrState& s = fAttr[a];
    if (c.Kind == TAttrCommand::kSet) {
      s.Value = c.Value;
      s.Sliding = false;
    } else if (c.Kind == TAttrCommand::kSlide) {
      s.From = c.HasFrom ? c.From : s.Value;
      s.Value = s.From;
      s.To = c.Value;
      s.Total = std::max<int64_t>(1, int64_t(c.TimeMs) * fRate / 1000);
      s.Done = 0;
      s.Sliding = true;
    } else {
      continue;
    }
    fAttrValue[a].store(s.Value);
    fAttrSliding[a].store(s.Sliding);
  }
  return true;
}

void TChannel::Trigger(TSyncEntry& iSync, uint32_t iData, const TRenderContext& iContext, int iOffset) noexcept {
  if (iSync.Removed.load(std::memory_order_relaxed)) return;
  if (iSync.OneTime && iSync.Done.exchange(true)) return;
  if (iSync.Mixtime && !iSync.Thread) {
    try {
      TUserProcScope user;
      iSync.Proc(iSync.Sync, GetHandle(), iData, iSync.User);
    } catch (...) {
    }
    return;
  }
  TSyncEvent e;
  e.Channel = GetHandle();
  e.Sync = iSync.Sync;
  e.Data = iData;
  // A mixtime sync for the sync thread fires at once, not when heard.
  e.Device = iSync.Mixtime ? -1 : iContext.Device;
  e.OutputFrame = iContext.OutputFrame + uint64_t(double(iOffset) * iContext.OutputPerFrame);
  if (e.Device >= 0) e.Epoch = iContext.Epoch != TRenderContext::kAnyEpoch ? iContext.Epoch : PlacementEpoch();
  TLibrary::Get().Syncs().Post(e, !iContext.RealTime);
}

void TChannel::RenderPosSyncs(const TSyncList& iSyncs, const TRenderContext& iContext, int iOffset) noexcept {
  if (fPos < fCheckFrom) return;
  // Blocks end at sync positions, so a sync is normally met exactly; a
  // channel in its source's time (tempo) may step over one by a frame.
  for (const auto& s : iSyncs)
    if (s->Type == SYNC_POS && s->Frame >= fCheckFrom && s->Frame <= fPos) Trigger(*s, 0, iContext, iOffset);
  fCheckFrom = fPos + 1;
}

void TChannel::RenderTypeSyncs(const TSyncList& iSyncs, uint32_t iType, uint32_t iData, const TRenderContext& iContext,
                               int iOffset) noexcept {
  for (const auto& s : iSyncs)
    if (s->Type == iType) Trigger(*s, iData, iContext, iOffset);
}

void TChannel::RenderDsp(float* ioBuffer, int iFrames) noexcept {
  const TDspList& list = *fDsps.Read();
  const Handle self = GetHandle();
  TEffectBlock block;
  block.Position = fPos;
  block.Speed = RenderSpeed();
  block.Rate = fRate;
  block.Chans = fChans;
  for (const TDspEntry& e : list) {
    try {
      if (e.Effect)
        e.Effect->ProcessBlock(ioBuffer, iFrames, block);
      else {
        TUserProcScope user;
        e.Proc(e.Dsp, self, ioBuffer, uint32_t(iFrames) * fChans * uint32_t(sizeof(float)), e.User);
      }
    } catch (...) {
    }
  }
}

void TChannel::RenderMeter(const float* iBuffer, int iFrames) noexcept {
  int i = 0;
  while (i < iFrames) {
    // Up to the end of the current 5 ms piece without a test per frame.
    const int n = std::min<int>(iFrames - i, int(fMeterChunk - fMeterCount));
    PeakLeftRight(iBuffer + size_t(i) * fChans, n, fChans, fPeakL, fPeakR);
    i += n;
    fMeterCount += uint32_t(n);
    if (fMeterCount >= fMeterChunk) {
      uint32_t w = fLevelWrite.load(std::memory_order_relaxed);
      fLevelSlots[w & 3].store(LevelWord(fPeakL) | (LevelWord(fPeakR) << 16), std::memory_order_relaxed);
      fLevelWrite.store(w + 1, std::memory_order_release);
      fPeakL = fPeakR = 0;
      fMeterCount = 0;
    }
  }
}

uint32_t TChannel::RenderApplyAttributes(float* ioBuffer, int iFrames, bool iApplyVolume) noexcept {
  uint32_t ended = 0;
  for (int a = 0; a < kAttrCount; ++a) {
    TAttrState& s = fAttr[a];
    if (s.Sliding) {
      if (a == kAttrVolume && iApplyVolume) {
        const double step = (double(s.To) - double(s.From)) / double(s.Total);
        // A slide that began inside this block (set while it was read) ends at its target.
        const int ramp = int(std::clamp<int64_t>(s.Total - s.Done, 0, iFrames));
        ApplyGainRamp(ioBuffer, ramp, fChans, double(s.From) + step * double(s.Done), step);
        ApplyGain(ioBuffer + size_t(ramp) * fChans, size_t(iFrames - ramp) * fChans, s.To);
      }
      s.Done += iFrames;
      if (s.Done >= s.Total) {
        s.Value = s.To;
        s.Sliding = false;
        ended |= 1u << a;
      } else {
        s.Value = float(double(s.From) + (double(s.To) - double(s.From)) * double(s.Done) / double(s.Total));
      }
      fAttrValue[a].store(s.Value, std::memory_order_relaxed);
      fAttrSliding[a].store(s.Sliding, std::memory_order_relaxed);
    } else if (a == kAttrVolume && iApplyVolume) {
      ApplyGain(ioBuffer, size_t(iFrames) * fChans, s.Value);
    }
  }
  return ended;
}

void TChannel::RenderPublishOutputAnchor(const TRenderContext& iContext, int iOffset) noexcept {
  const double speed = RenderSpeed();
  const double perPosition = iContext.OutputPerFrame / (speed > 0 ? speed : 1.0);
  const double frame = double(iContext.OutputFrame) + double(iOffset) * iContext.OutputPerFrame;
  const uint64_t generations = (uint64_t(fPlayGen.load(std::memory_order_relaxed)) << 32) | fWantGen;
  fOutputAnchor.Push({fPos, std::bit_cast<uint64_t>(frame), std::bit_cast<uint64_t>(perPosition), generations, 0, 0});
}

int TChannel::Render(float* oBuffer, int iFrames, const TRenderContext& iContext) noexcept {
  TReadSection section(fReaders);
  if (fFreed.load(std::memory_order_seq_cst)) {
    if (iContext.RealTime) std::memset(oBuffer, 0, size_t(iFrames) * fChans * sizeof(float));
    return -1;
  }
  TRenderingScope scope(this, iContext.RealTime);
  fRenderContext = &iContext;
  // An offline caller may wait for the API side; a real-time one takes the
  // mailbox only when it is free.  A mixer takes what the API side changed
  // at the start of its block only (see TRenderContext::TakeChanges).
  if (iContext.TakeChanges)
    RenderApplyMailbox(!iContext.RealTime);
  else
    RenderApplyOwnSeek();
  int produced = 0;
  bool starved = false;
  while (produced < iFrames) {
    if (fEnded) break;
    const TSyncList& syncs = *fSyncs.Read();
    int want = iFrames - produced;
    // Split at the next position sync and at the end of a slide, so that
    // each fires at its exact frame.
    for (const auto& s : syncs)
      if (s->Type == SYNC_POS && s->Frame > fPos && !s->Removed.load(std::memory_order_relaxed))
        want = int(std::min<uint64_t>(uint64_t(want), std::max<uint64_t>(1, RenderFramesUntil(fPos, s->Frame))));
    for (const TAttrState& a : fAttr)
      if (a.Sliding) want = int(std::min<int64_t>(want, a.Total - a.Done));
    RenderPlacedSlide(want);
    float* data = oBuffer + size_t(produced) * fChans;
    fRenderOffset = produced;
    int got = RenderSource(data, want, !iContext.RealTime);
    if (got == kSeekPending) {
      // The data of a newer position is there: take that seek now (a
      // real-time consumer only when the mailbox is free).
      if (RenderApplyMailbox(!iContext.RealTime)) continue;
      starved = true;
      break;
    }
    if (got < 0) {
      fEnded = true;
      // A file that ended before its header said (a seek past its real end):
      // the position is its end.
      const int64_t length = SourceLength();
      if (length >= 0 && fPos > uint64_t(length) && RenderSpeed() == 1.0) {
        fPos = uint64_t(length);
        fPosPub.store(fPos, std::memory_order_release);
      }
      fEndedPub.store(true, std::memory_order_release);
      RenderTypeSyncs(syncs, SYNC_END, 0, iContext, produced);
      // A channel that a device played to its end is stopped: a new position
      // does not start it again, ChannelPlay does.
      if (iContext.Device >= 0) fPlayState.store(kStopped, std::memory_order_release);
      if (iContext.Device >= 0 && (Flags() & STREAM_AUTOFREE)) {
        TSyncEvent e;
        e.Channel = GetHandle();
        e.Kind = TSyncEvent::kAutoFree;
        e.Device = iContext.Device;
        e.OutputFrame = iContext.OutputFrame + uint64_t(double(produced) * iContext.OutputPerFrame);
        e.Epoch = iContext.Epoch != TRenderContext::kAnyEpoch ? iContext.Epoch : PlacementEpoch();
        TLibrary::Get().Syncs().Post(e, !iContext.RealTime);
      }
      break;
    }
    if (got == 0) {
      starved = true;
      break;
    }
    // Position syncs at the current position fire before its data.
    RenderPosSyncs(syncs, iContext, produced);
    // What this channel's own sync procedures changed is taken at once.
    const bool take = iContext.TakeChanges || fChangedBySync;
    fChangedBySync = false;
    if (take ? RenderSeekAsked() : fOwnSeek.Pending) {
      // A sync procedure set the position: what was read belongs to the old
      // one.  A mere attribute change keeps the data (it is consumed).
      const uint32_t generation = fWantGen;
      if ((take ? RenderApplyMailbox() : RenderApplyOwnSeek()) && fWantGen != generation) continue;
    }
    if (iContext.Device >= 0) RenderPublishOutputAnchor(iContext, produced);
    RenderDsp(data, got);
    // Levels of what is heard; an offline pull measures with ChannelGetLevel.
    if (iContext.RealTime) RenderMeter(data, got);
    uint32_t slidesEnded = RenderApplyAttributes(data, got, iContext.ApplyVolume);
    fPos = RenderPositionAfter(fPos, got);
    fPosPub.store(fPos, std::memory_order_release);
    produced += got;
    if (slidesEnded) {
      for (int a = 0; a < kAttrCount; ++a) {
        if (!(slidesEnded & (1u << a))) continue;
        const uint32_t attrib = a == kAttrVolume ? ATTRIB_VOL : a == kAttrTempo ? ATTRIB_TEMPO : ATTRIB_TEMPO_PITCH;
        RenderTypeSyncs(syncs, SYNC_SLIDE, attrib, iContext, produced);
      }
    }
  }
  // A block that ends exactly at a position sync has reached it: it fires
  // now, not at the start of the next block.  A consumer that pulls in
  // large blocks (a decoding mixer) thus hears of it one block earlier, in
  // time to start what follows at that very frame.
  if (produced == iFrames && !fEnded && fPos >= fCheckFrom) {
    const TSyncList& syncs = *fSyncs.Read();
    bool due = false;
    for (const auto& s : syncs)
      if (s->Type == SYNC_POS && s->Frame == fPos && !s->Removed.load(std::memory_order_relaxed)) due = true;
    if (due) {
      RenderPosSyncs(syncs, iContext, produced);
      // A sync procedure that set the position (a loop) takes effect now,
      // as one met inside the block does; the data read stays, it lies
      // before the sync.
      const bool take = iContext.TakeChanges || fChangedBySync;
      fChangedBySync = false;
      if (take && RenderSeekAsked())
        RenderApplyMailbox(!iContext.RealTime);
      else if (fOwnSeek.Pending)
        RenderApplyOwnSeek();
    }
  }
  if (iContext.RealTime && produced < iFrames)
    std::memset(oBuffer + size_t(produced) * fChans, 0, size_t(iFrames - produced) * fChans * sizeof(float));
  fStalled.store(starved, std::memory_order_relaxed);
  return produced == 0 && fEnded ? -1 : produced;
}

}  // namespace tessaron::alib::detail
