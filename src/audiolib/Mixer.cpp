#include "audiolib/Mixer.h"

#include <algorithm>
#include <numeric>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>
#include <unordered_map>

#include "audiolib/Device.h"
#include "audiolib/FFmpegLibrary.h"
#include "audiolib/Library.h"
#include "audiolib/RealTimeChecks.h"
#include "audiolib/SampleOps.h"
#include "audiolib/SyncDispatcher.h"
#include "interfaces/Clock.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/mathematics.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

namespace tessaron::alib::detail {

namespace {

// Which mixer source each channel is (API side, under TMixerChannel::Lock()).
std::unordered_map<const TChannel*, std::shared_ptr<TMixerSource>>& SourceRegistry() {
  static auto* registry = new std::unordered_map<const TChannel*, std::shared_ptr<TMixerSource>>;
  return *registry;
}

uint32_t LevelWord(float iPeak) noexcept {
  float v = iPeak * 32768.0f;
  if (!(v > 0)) return 0;
  return v >= 32768.0f ? 32768u : uint32_t(v);
}

uint64_t DoubleBits(double iValue) noexcept {
  uint64_t bits;
  std::memcpy(&bits, &iValue, sizeof bits);
  return bits;
}

double BitsDouble(uint64_t iBits) noexcept {
  double value;
  std::memcpy(&value, &iBits, sizeof value);
  return value;
}

// The envelope's gain at iFrame.
float EnvelopeAt(const TMixEnvelope& iEnvelope, uint64_t iFrame) noexcept {
  const auto& nodes = iEnvelope.Nodes;
  if (nodes.empty()) return 1.0f;
  if (iFrame <= nodes.front().Frame) return nodes.front().Value;
  if (iFrame >= nodes.back().Frame) return nodes.back().Value;
  auto next = std::upper_bound(nodes.begin(), nodes.end(), iFrame,
                               [](uint64_t f, const TMixEnvelope::TNode& n) { return f < n.Frame; });
  auto prev = next - 1;
  const double t = double(iFrame - prev->Frame) / double(next->Frame - prev->Frame);
  return float(double(prev->Value) + (double(next->Value) - double(prev->Value)) * t);
}

// Drops what is left of the converter's lead from the iFrames frames just
// converted at ioData; the frames that remain.
int DropLead(TMixerSource& ioSource, float* ioData, int iFrames, uint32_t iChans) noexcept {
  if (ioSource.LeadLeft <= 0 || iFrames <= 0) return iFrames;
  const int drop = int(std::min<int64_t>(ioSource.LeadLeft, iFrames));
  ioSource.LeadLeft -= drop;
  if (drop < iFrames)
    std::memmove(ioData, ioData + size_t(drop) * iChans, size_t(iFrames - drop) * iChans * sizeof(float));
  return iFrames - drop;
}

}  // namespace

// ---------------------------------------------------------------------------
// Rate conversion

TMixConverter::TMixConverter(uint32_t iInRate, uint32_t iOutRate, uint32_t iChans)
    : InRate(iInRate), OutRate(iOutRate), Chans(iChans) {
  AVChannelLayout layout{};
  ff::av_channel_layout_default(&layout, int(iChans));
  SwrContext* context = nullptr;
  if (ff::swr_alloc_set_opts2(&context, &layout, AV_SAMPLE_FMT_FLT, int(iOutRate), &layout, AV_SAMPLE_FMT_FLT,
                          int(iInRate), 0, nullptr) < 0 ||
      ff::swr_init(context) < 0) {
    ff::swr_free(&context);
    ff::av_channel_layout_uninit(&layout);
    return;
  }
  ff::av_channel_layout_uninit(&layout);
  // Grow the converter's inner buffers here, on the API side, to the sizes
  // the processing uses, so that converting never allocates there.  The
  // silence it leaves inside is the filter's history; a whole number of the
  // rates' common periods of it puts the output grid in phase with the
  // source's first frame, so that dropping the converter's delay (Lead)
  // places the source exactly.
  const uint32_t period = iInRate / std::gcd(iInRate, iOutRate);
  const int kWarmIn = period <= 65536 ? int((8192 + period - 1) / period * period) : 8192;
  const int warmOut = int(ff::av_rescale_rnd(kWarmIn, iOutRate, iInRate, AV_ROUND_UP)) + 64;
  std::vector<float> in(size_t(kWarmIn) * iChans, 0.0f);
  std::vector<float> out(size_t(warmOut) * iChans);
  const uint8_t* inData[1] = {reinterpret_cast<const uint8_t*>(in.data())};
  uint8_t* outData[1] = {reinterpret_cast<uint8_t*>(out.data())};
  if (ff::swr_convert(context, outData, warmOut, inData, kWarmIn) < 0) {
    ff::swr_free(&context);
    return;
  }
  Lead = ff::swr_get_delay(context, iOutRate);
  fContext = context;
}

TMixConverter::~TMixConverter() { ff::swr_free(&fContext); }

int64_t TMixConverter::DelayIn() const noexcept { return fContext ? ff::swr_get_delay(fContext, InRate) : 0; }

int64_t TMixConverter::DelayOut() const noexcept { return fContext ? ff::swr_get_delay(fContext, OutRate) : 0; }

int TMixConverter::Convert(float* oOut, int iMaxOut, const float* iIn, int iInFrames, bool iFlush) const noexcept {
  if (!fContext) return -1;
  uint8_t* outData[1] = {reinterpret_cast<uint8_t*>(oOut)};
  if (iFlush) return ff::swr_convert(fContext, outData, iMaxOut, nullptr, 0);
  static const float kNothing[1] = {};
  const uint8_t* inData[1] = {reinterpret_cast<const uint8_t*>(iIn ? iIn : kNothing)};
  return ff::swr_convert(fContext, outData, iMaxOut, inData, iInFrames);
}

// ---------------------------------------------------------------------------
// Sources

TMixerSource::TMixerSource(TMixerChannel& iMixer, std::shared_ptr<TChannel> iChannel, uint32_t iFlags,
                           uint64_t iDelay, int64_t iLength, uint64_t iStartAt)
    : Mixer(iMixer),
      Channel(std::move(iChannel)),
      StartAt(iStartAt),
      Flags(iFlags),
      Matrix(iMixer.Readers()),
      Envelope(iMixer.Readers()),
      Converter(iMixer.Readers()),
      DelayLeft(iDelay),
      LengthLeft(iLength) {}

int TMixerSource::Withdraw() noexcept {
  int state = Placement.load(std::memory_order_acquire);
  while ((state == kPlacementPending || state == kPlacementHeld) &&
         !Placement.compare_exchange_weak(state, kPlacementWithdrawn, std::memory_order_acq_rel)) {
  }
  return state;
}

bool TMixerSource::RenderDecide() noexcept {
  int state = Placement.load(std::memory_order_acquire);
  // Still held: withdrawn, it never sounds (the caller learns that as it
  // lets it go).
  while (state == kPlacementHeld)
    if (Placement.compare_exchange_weak(state, kPlacementWithdrawn, std::memory_order_acq_rel)) return false;
  if (state != kPlacementPending) return state == kPlacementBegun;
  // Only one of the two begins here: the rival, if a mix has begun it.
  // A source withdrawn itself leaves its rival alone.
  TMixerSource* rival = Rival.load(std::memory_order_acquire);
  bool tookRival = false;
  int rivalWas = kPlacementPending;
  if (rival) {
    int r = rival->Placement.load(std::memory_order_acquire);
    while ((r == kPlacementPending || r == kPlacementHeld) && !tookRival) {
      rivalWas = r;
      tookRival = rival->Placement.compare_exchange_weak(r, kPlacementWithdrawn, std::memory_order_acq_rel);
    }
    if (!tookRival && r == kPlacementBegun) {
      int expected = kPlacementPending;
      Placement.compare_exchange_strong(expected, kPlacementWithdrawn, std::memory_order_acq_rel);
      return expected == kPlacementBegun;
    }
  }
  int expected = kPlacementPending;
  if (!Placement.compare_exchange_strong(expected, kPlacementBegun, std::memory_order_acq_rel)) {
    // Withdrawn meanwhile (its removal follows): the rival it took keeps
    // its frame, which the mix has not passed.
    if (tookRival) {
      int taken = kPlacementWithdrawn;
      rival->Placement.compare_exchange_strong(taken, rivalWas, std::memory_order_acq_rel);
    }
    return expected == kPlacementBegun;
  }
  return true;
}

// ---------------------------------------------------------------------------
// The mixer

TMixerChannel::TMixerChannel(uint32_t iRate, uint32_t iChans, uint32_t iFlags)
    : TChannel(iRate, iChans, iFlags, CTYPE_STREAM_MIXER, (iFlags & SAMPLE_FLOAT) ? 4 : 2),
      fWork(size_t(kChunk) * kMaxChans),
      fInput(size_t(kInChunk) * kMaxChans) {}

TMixerChannel::~TMixerChannel() = default;

bool TMixerChannel::Idle() const noexcept {
  return !fBusy.load(std::memory_order_acquire) && fHolds.load(std::memory_order_acquire) == 0;
}

void TMixerChannel::Hold(bool iOn) noexcept {
  if (iOn) {
    fHolds.fetch_add(1, std::memory_order_acq_rel);
    SignalMixActivity();
  } else {
    fHolds.fetch_sub(1, std::memory_order_acq_rel);
  }
}

namespace {

struct TMixActivity {
  std::atomic<uint64_t> Count{0};
  std::atomic<uint64_t> Tick{0};
  std::mutex Lock;
  std::vector<std::pair<std::mutex*, std::condition_variable*>> Waiters;
};

TMixActivity& MixActivityState() {
  static auto* state = new TMixActivity;
  return *state;
}

}  // namespace

uint64_t MixActivity() noexcept { return MixActivityState().Count.load(std::memory_order_acquire); }

uint64_t MixActivityTick() noexcept { return MixActivityState().Tick.load(std::memory_order_acquire); }

void AddMixActivityWaiter(std::mutex& iLock, std::condition_variable& iWake) {
  TMixActivity& a = MixActivityState();
  std::lock_guard g(a.Lock);
  a.Waiters.emplace_back(&iLock, &iWake);
}

void RemoveMixActivityWaiter(std::condition_variable& iWake) {
  TMixActivity& a = MixActivityState();
  std::lock_guard g(a.Lock);
  std::erase_if(a.Waiters, [&](const auto& w) { return w.second == &iWake; });
}

void SignalMixActivity() {
  TMixActivity& a = MixActivityState();
  // The tick first: a waiter that sees the new count sees when it came.
  a.Tick.store(GetTickCount64(), std::memory_order_release);
  a.Count.fetch_add(1, std::memory_order_acq_rel);
  std::lock_guard g(a.Lock);
  for (auto& [lock, wake] : a.Waiters) {
    // Taken and let go: a waiter between its test and its wait is not missed.
    { std::lock_guard w(*lock); }
    NotifyAllWaiters(*wake);
  }
}

std::mutex& TMixerChannel::Lock() {
  static auto* lock = new std::mutex;
  return *lock;
}

void TMixerChannel::AddSource(std::shared_ptr<TMixerSource> iSource) {
  auto list = std::make_unique<TMixSourceList>(fSources.Current());
  list->push_back(std::move(iSource));
  fSources.Publish(std::move(list));
}

void TMixerChannel::RemoveSource(const TMixerSource* iSource) {
  auto list = std::make_unique<TMixSourceList>();
  for (const auto& s : fSources.Current())
    if (s.get() != iSource) list->push_back(s);
  fSources.Publish(std::move(list));
}

void TMixerChannel::SourceClose() {
  TApiLock g(Lock());
  for (const auto& s : fSources.Current()) {
    s->Removed.store(true);
    auto it = SourceRegistry().find(s->Channel.get());
    if (it != SourceRegistry().end() && it->second == s) SourceRegistry().erase(it);
  }
  fSources.Publish(std::make_unique<TMixSourceList>());
}

uint64_t TMixerChannel::HeardFrame() const {
  const uint64_t mixed = MixedFrames();
  const uint64_t count = fOutput.Count();
  if (count == 0) return mixed;
  TOutputHistory::TEntry e;
  if (!fOutput.Read(count - 1, e)) return mixed;
  const int device = int(e[4]) - 1;
  if (device < 0) return mixed;  // taken is heard: nobody plays it
  std::shared_ptr<TDevice> d = TLibrary::Get().FindDevice(device);
  if (!d) return mixed;
  const uint64_t played = d->PlayedFrame();
  const uint64_t first = count > fOutput.Size() - 4 ? count - (fOutput.Size() - 4) : 0;
  uint64_t oldest = mixed;
  for (uint64_t i = count; i-- > first;) {
    if (!fOutput.Read(i, e)) break;
    oldest = e[0];
    if (e[2] > played) continue;
    const double perFrame = BitsDouble(e[3]);
    const double into = perFrame > 0 ? double(played - e[2]) / perFrame : 0.0;
    return std::min<uint64_t>(e[0] + std::min<uint64_t>(uint64_t(into), e[1]), mixed);
  }
  return oldest;  // nothing of what is remembered is heard yet
}

int TMixerChannel::RenderSource(float* oBuffer, int iFrames, bool) noexcept {
  const TRenderContext context = fRenderContext ? *fRenderContext : TRenderContext{};
  const uint32_t chans = Chans();
  const uint64_t outputStart =
      context.OutputFrame + uint64_t(double(fRenderOffset) * context.OutputPerFrame);
  // Published first: a sync this block fires already sees its frames as
  // decided.
  fMixingTo.store(fMixed + uint64_t(std::max(iFrames, 0)), std::memory_order_release);
  // Paired with the fence of MixerChannelConfirmPlacement: either this
  // block sees a source added before it, or the caller sees this block's end.
  std::atomic_thread_fence(std::memory_order_seq_cst);
  TReadSection section(fMixReaders);
  const TMixSourceList& sources = *fSources.Read();
  std::memset(oBuffer, 0, size_t(iFrames) * chans * sizeof(float));
  bool playing = false;     // a source was mixed
  bool aliveAfter = false;  // a source has not ended after this block
  int covered = 0;          // frames up to the end of the last source that ended here
  for (int done = 0; done < iFrames;) {
    const int n = std::min(kChunk, iFrames - done);
    const uint64_t output = outputStart + uint64_t(double(done) * context.OutputPerFrame);
    fTakeChanges = done == 0;
    for (const auto& source : sources) {
      TMixerSource& s = *source;
      if (s.Removed.load(std::memory_order_relaxed)) continue;
      if (s.PosSeq.load(std::memory_order_acquire) != s.PosSeen) {
        // A new position: the source plays again from there, unless the
        // mixer length it was given has run out.
        s.PosSeen = s.PosSeq.load(std::memory_order_acquire);
        if (s.LengthLeft != 0) {
          s.Ended = false;
          s.Flushing = false;
          s.EndedPub.store(false, std::memory_order_relaxed);
        }
        s.Anchored = false;
        s.PosSeqApplied.store(s.PosSeen, std::memory_order_release);
      }
      if (s.Ended || s.Stopped.load(std::memory_order_relaxed)) continue;
      if (s.Flags.load(std::memory_order_relaxed) & MIXER_CHAN_PAUSE) {
        aliveAfter = true;
        continue;
      }
      playing = true;
      int upTo = n;
      RenderMixSource(s, oBuffer + size_t(done) * chans, n, fMixed + uint64_t(done), output, context, upTo);
      covered = std::max(covered, done + upTo);
    }
    done += n;
  }
  bool busy = false;
  for (const auto& source : sources) {
    if (source->Removed.load(std::memory_order_relaxed)) continue;
    if (!source->Ended && !source->Stopped.load(std::memory_order_relaxed)) aliveAfter = true;
    // A source that waits (paused, ended, stopped) may go on any time: only
    // an idle mixer asks for no time.
    if (!source->Channel->Idle()) busy = true;
  }
  fBusy.store(busy, std::memory_order_release);
  const uint32_t flags = Flags();
  if (!(flags & MIXER_NONSTOP)) {
    if (flags & MIXER_END) {
      // The mix ends where its last source ended.
      if (!aliveAfter) {
        if (covered == 0) return -1;
        iFrames = covered;
      }
    } else if (!playing) {
      return 0;  // stalls until a source plays
    }
  }
  fOutput.Push({fMixed, uint64_t(iFrames), outputStart, DoubleBits(context.OutputPerFrame),
                uint64_t(context.Device + 1), 0});
  fMixed += uint64_t(iFrames);
  fMixedPub.store(fMixed, std::memory_order_release);
  return iFrames;
}

bool TMixerChannel::RenderMixSource(TMixerSource& s, float* oOut, int iFrames, uint64_t iMixFrame,
                                    uint64_t iOutputFrame, const TRenderContext& iContext, int& oUpTo) noexcept {
  oUpTo = iFrames;
  int offset = 0;
  if (!s.StartPlaced) {
    // A source placed at a mixer frame: its delay counts from the frame
    // this block begins at, so it begins on that frame whenever it was added.
    s.StartPlaced = true;
    if (s.StartAt != TMixerSource::kNoStart) s.DelayLeft = s.StartAt > iMixFrame ? s.StartAt - iMixFrame : 0;
    if (s.Exact && s.StartAt != TMixerSource::kNoStart && s.StartAt < iMixFrame) {
      // Too late for its frame: never heard (unless a slide on its
      // condition has begun it).
      if (s.Withdraw() != TMixerSource::kPlacementBegun) return true;
    }
  }
  if (s.DelayLeft > 0) {
    const uint64_t skip = std::min<uint64_t>(s.DelayLeft, uint64_t(iFrames));
    s.DelayLeft -= skip;
    offset = int(skip);
    if (offset >= iFrames) return true;
  }
  // Its frame: begun here, unless it is withdrawn (or held still), or its
  // rival has begun.
  if (s.StartAt != TMixerSource::kNoStart && !s.RenderDecide()) return true;
  int want = iFrames - offset;
  if (s.LengthLeft >= 0) want = int(std::min<int64_t>(want, s.LengthLeft));
  const uint32_t mixChans = Chans();
  const uint32_t srcChans = s.Channel->Chans();
  if (srcChans > kMaxChans) return true;
  // The channel is busy with an offline caller: silence for now.
  std::unique_lock<std::mutex> renderLock = s.Channel->TryLockRender();
  if (!renderLock.owns_lock()) return true;

  if (s.EnvPosSeq.load(std::memory_order_acquire) != s.EnvPosSeen) {
    s.EnvPosSeen = s.EnvPosSeq.load(std::memory_order_acquire);
    s.EnvPos = s.EnvPosRequest.load(std::memory_order_relaxed);
    s.EnvPosPub.store(s.EnvPos, std::memory_order_relaxed);
    s.EnvPosSeqApplied.store(s.EnvPosSeen, std::memory_order_release);
  }
  const TMixConverter* converter = s.Converter.Read();
  if (converter != s.ConverterSeen) {
    s.ConverterSeen = converter;
    s.Flushing = false;
    s.LeadLeft = converter->Valid() ? converter->Lead : 0;
  }
  const double perFrame = iContext.OutputPerFrame;
  const int64_t delayBefore = converter->Valid() ? converter->DelayIn() : 0;
  const uint64_t sourceBefore = s.Channel->PositionFrames();
  const bool freshStart = !converter->Valid() || s.LeadLeft == converter->Lead;

  bool ended = false;
  int got = 0;
  if (want > 0)
    got = RenderReadSource(s, fWork.data(), want, iOutputFrame + uint64_t(double(offset) * perFrame), iContext, ended);
  if (got > 0) {
    float* data = fWork.data();
    // The envelope, in the source's mixed time.
    const TMixEnvelope& envelope = *s.Envelope.Read();
    if (!envelope.Nodes.empty()) {
      for (int i = 0; i < got; ++i) {
        const float g = EnvelopeAt(envelope, s.EnvPos + uint64_t(i));
        float* frame = data + size_t(i) * srcChans;
        for (uint32_t c = 0; c < srcChans; ++c) frame[c] *= g;
      }
      s.EnvValuePub.store(EnvelopeAt(envelope, s.EnvPos + uint64_t(got)), std::memory_order_relaxed);
    }
    s.EnvPos += uint64_t(got);
    s.EnvPosPub.store(s.EnvPos, std::memory_order_relaxed);
    // Peaks of what is mixed.
    float l = 0, r = 0;
    PeakLeftRight(data, got, srcChans, l, r);
    // Into the mixer's channels.
    float* out = oOut + size_t(offset) * mixChans;
    const TMixMatrix& matrix = *s.Matrix.Read();
    if (matrix.Values.size() == size_t(mixChans) * srcChans) {
      const float* m = matrix.Values.data();
      for (int i = 0; i < got; ++i) {
        const float* in = data + size_t(i) * srcChans;
        float* o = out + size_t(i) * mixChans;
        for (uint32_t oc = 0; oc < mixChans; ++oc) {
          float sum = 0;
          for (uint32_t ic = 0; ic < srcChans; ++ic) sum += m[oc * srcChans + ic] * in[ic];
          o[oc] += sum;
        }
      }
    } else {
      // In order, a mono source on the first two channels, as a device
      // places a stream on its whole set of speakers.
      MappedAdd(out, mixChans, data, srcChans, got, 0, 0);
    }
    if (s.LengthLeft >= 0) s.LengthLeft -= got;
    if (got < want) oUpTo = offset + got;
    // Where the source is: its position less what the converter holds.
    const int64_t delayAfter = converter->Valid() ? converter->DelayIn() : 0;
    const uint64_t sourceAfter = s.Channel->PositionFrames();
    const uint64_t from = sourceBefore > uint64_t(delayBefore) ? sourceBefore - uint64_t(delayBefore) : 0;
    uint64_t to = sourceAfter > uint64_t(delayAfter) ? sourceAfter - uint64_t(delayAfter) : 0;
    if (to < from) to = from;
    s.History.Push({iMixFrame + uint64_t(offset), uint64_t(got), from, to - from,
                    uint64_t(LevelWord(l) | (LevelWord(r) << 16)), s.PosSeen});
    if (!s.Anchored || s.Anchor.Count() == 0) {
      // A fresh converter gives the source's first frame exactly at the
      // block's first frame (its lead is dropped); an old one holds a few
      // frames of the position before.
      s.Anchor.Push({iMixFrame + uint64_t(offset), freshStart ? sourceBefore : from, s.PosSeen, 0, 0, 0});
      s.Anchored = true;
    }
  }
  if (got <= 0 && want > 0) oUpTo = offset;
  if (s.LengthLeft == 0) ended = true;
  if (ended) {
    oUpTo = offset + got;
    s.Ended = true;
    s.EndedPub.store(true, std::memory_order_release);
    // Freed when it ends, once that is heard; a device-played chain frees
    // a stream that carries the flag itself.
    const uint32_t channelFlags = s.Channel->Flags();
    const bool autoFree = ((s.Flags.load(std::memory_order_relaxed) | channelFlags) & MIXER_CHAN_AUTOFREE) != 0;
    const bool freedByChannel = (channelFlags & STREAM_AUTOFREE) && iContext.Device >= 0 && s.LengthLeft != 0;
    if (autoFree && !freedByChannel) {
      TSyncEvent e;
      e.Channel = s.Channel->GetHandle();
      e.Kind = TSyncEvent::kAutoFree;
      e.Device = iContext.Device;
      e.OutputFrame = iOutputFrame + uint64_t(double(offset + got) * perFrame);
      TLibrary::Get().Syncs().Post(e, !iContext.RealTime);
    }
    return false;
  }
  return true;
}

int TMixerChannel::RenderReadSource(TMixerSource& s, float* oData, int iFrames, uint64_t iOutputFrame,
                                    const TRenderContext& iContext, bool& oEnded) noexcept {
  TRenderContext context;
  context.RealTime = iContext.RealTime;
  context.ApplyVolume = true;  // the volume applies where a decoding channel is mixed
  context.Device = iContext.Device;
  // A source that has mixed nothing since its start or new position yet
  // (one placed inside this block) takes what was set for its start.
  context.TakeChanges = fTakeChanges || !s.Anchored;
  const TMixConverter& converter = *s.ConverterSeen;
  if (!converter.Valid()) {
    context.OutputFrame = iOutputFrame;
    context.OutputPerFrame = iContext.OutputPerFrame;
    int got = s.Channel->Render(oData, iFrames, context);
    if (got < 0) {
      oEnded = true;
      return 0;
    }
    // A short read that met the end: the source ends right there.
    if (got < iFrames && s.Channel->Ended()) oEnded = true;
    return got;
  }
  const uint32_t chans = s.Channel->Chans();
  const double ratio = double(converter.OutRate) / double(converter.InRate);
  context.OutputPerFrame = iContext.OutputPerFrame * ratio;
  int got = 0;
  while (got < iFrames) {
    if (s.Flushing) {
      int o = converter.Convert(oData + size_t(got) * chans, iFrames - got, nullptr, 0, true);
      if (o <= 0) {
        oEnded = true;
        break;
      }
      got += DropLead(s, oData + size_t(got) * chans, o, chans);
      continue;
    }
    const int64_t delay = converter.DelayIn();
    const int64_t need = ff::av_rescale_rnd(int64_t(iFrames - got) + s.LeadLeft, converter.InRate, converter.OutRate,
                                        AV_ROUND_UP) +
                         1 - delay;
    // Some input always: the converter holds back what its filter needs
    // to look ahead, so the delay alone does not give the last frames.
    const int in = int(std::clamp<int64_t>(need, 16, kInChunk));
    int read = 0;
    if (in > 0) {
      context.OutputFrame =
          iOutputFrame + uint64_t(double(got + converter.DelayOut()) * iContext.OutputPerFrame);
      read = s.Channel->Render(fInput.data(), in, context);
      if (read < 0) {
        s.Flushing = true;
        continue;
      }
    }
    int o = converter.Convert(oData + size_t(got) * chans, iFrames - got, fInput.data(), read, false);
    if (o < 0) {
      oEnded = true;
      break;
    }
    o = DropLead(s, oData + size_t(got) * chans, o, chans);
    got += o;
    if (read < in && s.Channel->Ended()) {
      s.Flushing = true;  // the source's end: what the converter holds comes out now
      continue;
    }
    if (o == 0 && read < in) break;  // nothing there now
  }
  return got;
}

// ---------------------------------------------------------------------------
// Hooks

void MixerChannelFreed(TChannel& iChannel) {
  TApiLock g(TMixerChannel::Lock());
  auto it = SourceRegistry().find(&iChannel);
  if (it == SourceRegistry().end()) return;
  std::shared_ptr<TMixerSource> source = it->second;
  SourceRegistry().erase(it);
  source->Removed.store(true);
  source->Mixer.RemoveSource(source.get());
}

void MixerChannelStopped(TChannel& iChannel) {
  TApiLock g(TMixerChannel::Lock());
  auto it = SourceRegistry().find(&iChannel);
  if (it != SourceRegistry().end()) it->second->Stopped.store(true);
}

}  // namespace tessaron::alib::detail

// ---------------------------------------------------------------------------
// The library's mixer functions

namespace tessaron::alib {

using namespace detail;

namespace {

std::shared_ptr<TChannel> FindChannel(Handle iHandle) {
  std::shared_ptr<TChannel> channel = TLibrary::Get().Channels.Find(iHandle);
  if (!channel) SetError(ERROR_HANDLE);
  return channel;
}

// The mixer source of a channel (with the lock held); nullptr with the error set.
std::shared_ptr<TMixerSource> FindSourceLocked(Handle iHandle) {
  std::shared_ptr<TChannel> channel = TLibrary::Get().Channels.Find(iHandle);
  if (!channel) return Fail<std::shared_ptr<TMixerSource>>(ERROR_HANDLE, nullptr);
  auto it = SourceRegistry().find(channel.get());
  if (it == SourceRegistry().end()) return Fail<std::shared_ptr<TMixerSource>>(ERROR_HANDLE, nullptr);
  return it->second;
}

// A source with its mixer, which stays alive while the caller holds it.
struct TFound {
  std::shared_ptr<TMixerSource> Source;
  std::shared_ptr<TChannel> Mixer;
  explicit operator bool() const { return Source != nullptr; }
  TMixerSource* operator->() const { return Source.get(); }
};

TFound FindSource(Handle iHandle) {
  TApiLock g(TMixerChannel::Lock());
  TFound found;
  found.Source = FindSourceLocked(iHandle);
  if (found.Source) found.Mixer = found.Source->Mixer.shared_from_this();
  return found;
}

}  // namespace

uint32_t MixerGetVersion() { return VERSION; }

Handle MixerStreamCreate(uint32_t iFreq, uint32_t iChans, uint32_t iFlags) {
  int device = -1;
  if (!TLibrary::Get().CurrentDevice(&device)) return Fail<Handle>(ERROR_INIT, 0);
  if (iFreq < 100 || iFreq > 1000000) return Fail<Handle>(ERROR_FREQ, 0);
  if (iChans < 1 || iChans > 32) return Fail<Handle>(ERROR_FORMAT, 0);
  iFlags &= ~(UNICODE | SAMPLE_8BITS);
  try {
    auto mixer = std::make_shared<TMixerChannel>(iFreq, iChans, iFlags);
    Handle handle = TLibrary::Get().Channels.Add(mixer);
    if (!handle) {
      mixer->Close();
      return Fail<Handle>(ERROR_NOCHAN, 0);
    }
    mixer->SetHandle(handle);
    mixer->SetDeviceIndex(device);
    return Ok(handle);
  } catch (const std::bad_alloc&) {
    return Fail<Handle>(ERROR_MEM, 0);
  }
}

bool MixerStreamAddChannel(Handle iMixer, Handle iChannel, uint32_t iFlags) {
  return MixerStreamAddChannelEx(iMixer, iChannel, iFlags, 0, 0);
}

bool MixerStreamAddChannelEx(Handle iMixer, Handle iChannel, uint32_t iFlags, uint64_t iStart, uint64_t iLength) {
  std::shared_ptr<TChannel> mixerChannel = FindChannel(iMixer);
  if (!mixerChannel) return false;
  auto mixer = std::dynamic_pointer_cast<TMixerChannel>(mixerChannel);
  if (!mixer) return Fail(ERROR_HANDLE, false);
  std::shared_ptr<TChannel> channel = FindChannel(iChannel);
  if (!channel) return false;
  if (!channel->IsDecoding()) return Fail(ERROR_DECODE, false);
  if (channel->Chans() > 32) return Fail(ERROR_FORMAT, false);
  const uint64_t frameBytes = mixer->BytesPerFrame();
  const bool atPosition = (iFlags & MIXER_CHAN_ATPOS) != 0;
  const bool exact = atPosition && (iFlags & MIXER_CHAN_EXACT) != 0;
  const bool held = exact && (iFlags & MIXER_CHAN_HELD) != 0;
  iFlags &= ~(MIXER_CHAN_ATPOS | MIXER_CHAN_EXACT | MIXER_CHAN_HELD);
  const uint64_t delay = atPosition ? 0 : iStart / frameBytes;
  const uint64_t startAt = atPosition ? iStart / frameBytes : TMixerSource::kNoStart;
  const int64_t length = iLength == 0 ? -1 : int64_t(std::min<uint64_t>(iLength / frameBytes, INT64_MAX));
  try {
    // The converter is made before the lock: it takes a moment.
    std::unique_ptr<TMixConverter> converter;
    if (channel->Rate() != mixer->Rate()) {
      converter = std::make_unique<TMixConverter>(channel->Rate(), mixer->Rate(), channel->Chans());
      if (!converter->Valid()) return Fail(ERROR_FORMAT, false);
    }
    TApiLock g(TMixerChannel::Lock());
    // No mixer may end up inside itself.
    for (const TChannel* up = mixer.get(); up;) {
      if (up == channel.get()) return Fail(ERROR_ILLPARAM, false);
      auto it = SourceRegistry().find(up);
      up = it == SourceRegistry().end() ? nullptr : &it->second->Mixer;
    }
    auto source = std::make_shared<TMixerSource>(*mixer, channel, iFlags, delay, length, startAt);
    source->Exact = exact;
    if (held) source->Placement.store(TMixerSource::kPlacementHeld, std::memory_order_relaxed);
    if (converter) source->Converter.Publish(std::move(converter));
    // A channel in another mixer moves.
    if (auto it = SourceRegistry().find(channel.get()); it != SourceRegistry().end()) {
      it->second->Removed.store(true);
      it->second->Mixer.RemoveSource(it->second.get());
      SourceRegistry().erase(it);
    }
    SourceRegistry()[channel.get()] = source;
    mixer->AddSource(std::move(source));
  } catch (const std::bad_alloc&) {
    return Fail(ERROR_MEM, false);
  }
  SignalMixActivity();
  // Starting without a gap: the source's data at its position is ready.
  channel->WaitReady();
  return Ok(true);
}

uint64_t MixerStreamGetMixPosition(Handle iMixer) {
  std::shared_ptr<TChannel> channel = FindChannel(iMixer);
  if (!channel) return NO_POSITION;
  auto mixer = std::dynamic_pointer_cast<TMixerChannel>(channel);
  if (!mixer) return Fail(ERROR_HANDLE, NO_POSITION);
  return Ok(mixer->MixingTo() * mixer->BytesPerFrame());
}

bool MixerStreamHold(Handle iMixer, bool iOn) {
  std::shared_ptr<TChannel> channel = FindChannel(iMixer);
  if (!channel) return false;
  auto mixer = std::dynamic_pointer_cast<TMixerChannel>(channel);
  if (!mixer) return Fail(ERROR_HANDLE, false);
  mixer->Hold(iOn);
  return Ok(true);
}

uint64_t MixerChannelGetMixPosition(Handle iChannel, uint64_t iPos) {
  if (iPos == NO_POSITION) return Fail(ERROR_POSITION, NO_POSITION);
  TFound source = FindSource(iChannel);
  if (!source) return NO_POSITION;
  const uint64_t frameBytes = source->Channel->BytesPerFrame();
  const uint64_t mixerBytes = source->Mixer.BytesPerFrame();
  const int64_t position = int64_t(iPos / frameBytes);
  const uint32_t seq = source->PosSeq.load(std::memory_order_acquire);
  const double nominal = double(source->Mixer.Rate()) / double(source->Channel->Rate());
  if (source->PosSeqApplied.load(std::memory_order_acquire) == seq) {
    TMixerSource::THistory::TEntry anchor{}, piece{};
    const uint64_t anchors = source->Anchor.Count();
    const bool anchored = anchors > 0 && source->Anchor.Read(anchors - 1, anchor) && anchor[2] == seq;
    // The newest piece: the rate the source is mixed at now (a tempo
    // stream's positions run at its tempo).
    const uint64_t count = source->History.Count();
    bool pieceFound = false;
    for (uint64_t i = count; i-- > 0 && count - i < 8 && !pieceFound;)
      pieceFound = source->History.Read(i, piece) && piece[5] == seq && piece[1] > 0 && piece[3] > 0;
    if (anchored || pieceFound) {
      double perFrame = nominal;
      if (pieceFound) {
        const double measured = double(piece[1]) / double(piece[3]);
        if (std::fabs(measured / nominal - 1.0) > 0.01) perFrame = measured;
      }
      // From the anchor while the source runs at its nominal rate; a piece
      // of a source at another tempo is the better guide.
      const bool fromAnchor = anchored && perFrame == nominal;
      const double baseMix = fromAnchor ? double(anchor[0]) : double(piece[0]);
      const int64_t baseSource = fromAnchor ? int64_t(anchor[1]) : int64_t(piece[2]);
      const double frame = baseMix + double(position - baseSource) * perFrame;
      return Ok(uint64_t(std::max<int64_t>(0, std::llround(frame))) * mixerBytes);
    }
  }
  // Nothing mixed yet: from where it was placed, at the rates' ratio.
  if (source->StartAt != TMixerSource::kNoStart && seq == 0) {
    const int64_t from = int64_t(source->Channel->PositionFrames());
    const double frame = double(source->StartAt) + double(position - from) * nominal;
    return Ok(uint64_t(std::max<int64_t>(0, std::llround(frame))) * mixerBytes);
  }
  return Fail(ERROR_NOTAVAIL, NO_POSITION);
}

uint64_t MixerChannelGetStart(Handle iChannel) {
  TFound source = FindSource(iChannel);
  if (!source) return NO_POSITION;
  if (source->StartAt == TMixerSource::kNoStart) return Fail(ERROR_NOTAVAIL, NO_POSITION);
  return Ok(source->StartAt * source->Mixer.BytesPerFrame());
}

bool MixerChannelRemove(Handle iChannel) {
  std::shared_ptr<TMixerSource> source;
  // The mixer stays alive until the wait below is over, even when another
  // thread frees it meanwhile (while the source is registered, the mixer's
  // close has not run, so it is there to be held).
  std::shared_ptr<TChannel> mixer;
  {
    TApiLock g(TMixerChannel::Lock());
    source = FindSourceLocked(iChannel);
    if (!source) return false;
    mixer = source->Mixer.shared_from_this();
    SourceRegistry().erase(source->Channel.get());
    source->Removed.store(true);
    source->Mixer.RemoveSource(source.get());
  }
  // A mix that is running now may still render the source: wait for it, so
  // that none of the source's procedures is called for this mixer after it
  // returns.  Outside the mixers' lock, which a sync procedure of that mix
  // may want.
  source->Mixer.Readers().WaitForReader();
  return Ok(true);
}

bool MixerChannelWithdraw(Handle iChannel) {
  {
    TFound source = FindSource(iChannel);
    if (!source) return false;
    if (source->StartAt == TMixerSource::kNoStart) return Fail(ERROR_NOTAVAIL, false);
    const int was = source->Withdraw();
    if (was == TMixerSource::kPlacementBegun) return Fail(ERROR_ALREADY, false);
    if (was == TMixerSource::kPlacementWithdrawn) return Fail(ERROR_NOTAVAIL, false);
  }
  return MixerChannelRemove(iChannel);
}

bool MixerChannelConfirmPlacement(Handle iChannel) {
  {
    TFound source = FindSource(iChannel);
    if (!source) return false;
    if (source->StartAt == TMixerSource::kNoStart || !source->Exact) return Fail(ERROR_NOTAVAIL, false);
    // Paired with the fence a mix makes after it says how far it mixes.
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (source->Mixer.MixingTo() <= source->StartAt) return Ok(true);
    // The block that holds the frame is mixed or being mixed: begun on its
    // frame, or it goes.
    if (source->Withdraw() == TMixerSource::kPlacementBegun) return Ok(true);
  }
  MixerChannelRemove(iChannel);
  return Fail(ERROR_POSITION, false);
}

bool MixerChannelRelease(Handle iChannel) {
  std::weak_ptr<TChannel> slide;
  uint64_t arm = 0;
  {
    TFound source = FindSource(iChannel);
    if (!source) return false;
    if (source->StartAt == TMixerSource::kNoStart) return Fail(ERROR_NOTAVAIL, false);
    int expected = TMixerSource::kPlacementHeld;
    if (source->Placement.compare_exchange_strong(expected, TMixerSource::kPlacementPending,
                                                  std::memory_order_acq_rel) ||
        expected != TMixerSource::kPlacementWithdrawn)
      return Ok(true);  // (never held: it begins as placed)
    // A mix met its frame, or a slide on its condition its position, while
    // it was held: neither sounds.  The slide goes back, and the source.
    TApiLock g(TMixerChannel::Lock());
    slide = source->CondSlide;
    arm = source->CondSlideArm;
  }
  if (std::shared_ptr<TChannel> channel = slide.lock()) channel->TakeBackPlacedSlide(arm);
  MixerChannelRemove(iChannel);
  return Fail(ERROR_POSITION, false);
}

bool MixerChannelSlideAttributeAt(Handle iChannel, uint32_t iAttrib, float iValue, uint32_t iTime, uint64_t iPos,
                                  Handle iStart) {
  if (iPos == NO_POSITION) return Fail(ERROR_POSITION, false);
  std::shared_ptr<TMixerSource> faded, start;
  {
    TApiLock g(TMixerChannel::Lock());
    faded = FindSourceLocked(iChannel);
    if (!faded) return false;
    start = FindSourceLocked(iStart);
    if (!start) return false;
    if (start == faded || &start->Mixer != &faded->Mixer || start->StartAt == TMixerSource::kNoStart)
      return Fail(ERROR_ILLPARAM, false);
  }
  // Withdrawn already: the slide would never begin.
  if (start->Placement.load(std::memory_order_acquire) == TMixerSource::kPlacementWithdrawn)
    return Fail(ERROR_POSITION, false);
  uint64_t arm = 0;
  const int error =
      faded->Channel->SlideAttributeAtIf(iAttrib, iValue, iTime, iPos / faded->Channel->BytesPerFrame(), start, arm);
  if (error != ERROR_OK) return Fail(error, false);
  TApiLock g(TMixerChannel::Lock());
  start->CondSlide = faded->Channel;
  start->CondSlideArm = arm;
  return Ok(true);
}

bool MixerChannelSetRival(Handle iChannel, Handle iRival) {
  TApiLock g(TMixerChannel::Lock());
  std::shared_ptr<TMixerSource> source = FindSourceLocked(iChannel);
  if (!source) return false;
  std::shared_ptr<TMixerSource> rival = FindSourceLocked(iRival);
  if (!rival) return false;
  if (source->StartAt == TMixerSource::kNoStart || rival->StartAt == TMixerSource::kNoStart ||
      &rival->Mixer != &source->Mixer || rival == source || source->Rival.load() || rival->Rival.load() ||
      !(source->Flags.load() & MIXER_CHAN_PAUSE))
    return Fail(ERROR_ILLPARAM, false);
  source->RivalKeep = rival;
  source->Rival.store(rival.get(), std::memory_order_release);
  return Ok(true);
}

uint32_t MixerChannelFlags(Handle iChannel, uint32_t iFlags, uint32_t iMask) {
  TFound source = FindSource(iChannel);
  if (!source) return NO_DATA;
  iMask &= MIXER_CHAN_BUFFER | MIXER_CHAN_MATRIX | MIXER_CHAN_PAUSE | MIXER_CHAN_AUTOFREE | MIXER_CHAN_NORAMPIN;
  uint32_t old = source->Flags.load();
  uint32_t value;
  do {
    value = (old & ~iMask) | (iFlags & iMask);
  } while (!source->Flags.compare_exchange_weak(old, value));
  return Ok(value);
}

Handle MixerChannelGetMixer(Handle iChannel) {
  TFound source = FindSource(iChannel);
  if (!source) return 0;
  return Ok(source->Mixer.GetHandle());
}

bool MixerChannelSetMatrix(Handle iChannel, const float* iMatrix) {
  if (!iMatrix) return Fail(ERROR_ILLPARAM, false);
  TApiLock g(TMixerChannel::Lock());
  std::shared_ptr<TMixerSource> source = FindSourceLocked(iChannel);
  if (!source) return false;
  const size_t n = size_t(source->Mixer.Chans()) * source->Channel->Chans();
  auto matrix = std::make_unique<TMixMatrix>();
  matrix->Values.assign(iMatrix, iMatrix + n);
  for (float v : matrix->Values)
    if (!std::isfinite(v)) return Fail(ERROR_ILLPARAM, false);
  source->Matrix.Publish(std::move(matrix));
  return Ok(true);
}

bool MixerChannelGetMatrix(Handle iChannel, float* oMatrix) {
  if (!oMatrix) return Fail(ERROR_ILLPARAM, false);
  TApiLock g(TMixerChannel::Lock());
  std::shared_ptr<TMixerSource> source = FindSourceLocked(iChannel);
  if (!source) return false;
  const uint32_t outs = source->Mixer.Chans(), ins = source->Channel->Chans();
  const TMixMatrix& matrix = source->Matrix.Current();
  if (matrix.Values.size() == size_t(outs) * ins) {
    std::copy(matrix.Values.begin(), matrix.Values.end(), oMatrix);
  } else {
    // The default mapping as a matrix.
    std::fill(oMatrix, oMatrix + size_t(outs) * ins, 0.0f);
    if (ins == 1 && outs >= 2) {
      oMatrix[0] = oMatrix[1] = 1.0f;
    } else {
      for (uint32_t c = 0; c < std::min(ins, outs); ++c) oMatrix[c * ins + c] = 1.0f;
    }
  }
  return Ok(true);
}

uint64_t MixerChannelGetPosition(Handle iChannel, uint32_t iMode) {
  if (iMode != POS_BYTE) return Fail(ERROR_NOTAVAIL, NO_POSITION);
  TFound source = FindSource(iChannel);
  if (!source) return NO_POSITION;
  const uint64_t frameBytes = source->Channel->BytesPerFrame();
  const uint32_t seq = source->PosSeq.load(std::memory_order_acquire);
  // A new position not yet taken by the mixer is the position.
  if (source->PosSeqApplied.load(std::memory_order_acquire) != seq)
    return Ok(source->PosRequest.load() * frameBytes);
  const uint64_t heard = source->Mixer.HeardFrame();
  const auto& history = source->History;
  const uint64_t count = history.Count();
  const uint64_t first = count > history.Size() - 8 ? count - (history.Size() - 8) : 0;
  TMixerSource::THistory::TEntry e;
  bool any = false;
  uint64_t position = 0;
  for (uint64_t i = count; i-- > first;) {
    if (!history.Read(i, e) || e[5] != seq) break;
    any = true;
    position = e[2];  // the oldest remembered, when nothing of it is heard yet
    if (heard < e[0]) continue;
    const uint64_t into = std::min<uint64_t>(heard - e[0], e[1]);
    const uint64_t frames = e[1] ? uint64_t(double(into) * double(e[3]) / double(e[1])) : 0;
    return Ok((e[2] + frames) * frameBytes);
  }
  if (!any) {
    // Nothing mixed since it was added (or since its new position).
    position = seq != 0 ? source->PosRequest.load() : source->Channel->PositionFrames();
  }
  return Ok(position * frameBytes);
}

bool MixerChannelSetPosition(Handle iChannel, uint64_t iPos, uint32_t iMode) {
  if (iMode != POS_BYTE) return Fail(ERROR_NOTAVAIL, false);
  if (iPos == NO_POSITION) return Fail(ERROR_POSITION, false);
  TFound source = FindSource(iChannel);
  if (!source) return false;
  const uint64_t frame = iPos / source->Channel->BytesPerFrame();
  // A fresh converter: nothing of the old position comes out after the new
  // one.  Not from a sync procedure on a processing thread, which must not
  // allocate: there the old one goes on (it holds a few frames).
  std::unique_ptr<TMixConverter> converter;
  if (source->Channel->Rate() != source->Mixer.Rate() && RenderingChannel() == nullptr) {
    try {
      converter = std::make_unique<TMixConverter>(source->Channel->Rate(), source->Mixer.Rate(),
                                                  source->Channel->Chans());
    } catch (const std::bad_alloc&) {
      return Fail(ERROR_MEM, false);
    }
  }
  int error = source->Channel->SetPositionFrames(frame);
  if (error != ERROR_OK) return Fail(error, false);
  TApiLock g(TMixerChannel::Lock());
  if (converter && converter->Valid()) source->Converter.Publish(std::move(converter));
  source->Stopped.store(false);
  source->PosRequest.store(frame);
  source->PosSeq.fetch_add(1, std::memory_order_release);
  return Ok(true);
}

uint32_t MixerChannelGetLevel(Handle iChannel) {
  TFound source = FindSource(iChannel);
  if (!source) return NO_DATA;
  const uint64_t heard = source->Mixer.HeardFrame();
  const uint64_t window = std::max<uint64_t>(1, source->Mixer.Rate() / 50);  // 20 ms
  const uint64_t from = heard > window ? heard - window : 0;
  const auto& history = source->History;
  const uint64_t count = history.Count();
  const uint64_t first = count > history.Size() - 8 ? count - (history.Size() - 8) : 0;
  TMixerSource::THistory::TEntry e;
  uint32_t l = 0, r = 0;
  for (uint64_t i = count; i-- > first;) {
    if (!history.Read(i, e)) break;
    if (e[0] + e[1] <= from) break;
    if (e[0] >= heard) continue;
    l = std::max<uint32_t>(l, uint32_t(e[4] & 0xFFFF));
    r = std::max<uint32_t>(r, uint32_t(e[4] >> 16));
  }
  return Ok(l | (r << 16));
}

Handle MixerChannelSetSync(Handle iChannel, uint32_t iType, uint64_t iParam, TSyncProc iProc, void* iUser) {
  std::shared_ptr<TChannel> channel = FindChannel(iChannel);
  if (!channel) return 0;
  Handle sync = 0;
  int error = channel->SetSync(iType, iParam, iProc, iUser, sync);
  if (error != ERROR_OK) return Fail<Handle>(error, 0);
  return Ok(sync);
}

bool MixerChannelRemoveSync(Handle iChannel, Handle iSync) {
  std::shared_ptr<TChannel> channel = FindChannel(iChannel);
  if (!channel) return false;
  return Result(channel->RemoveSync(iSync));
}

bool MixerChannelSetEnvelope(Handle iChannel, uint32_t iType, const TMixerNode* iNodes, uint32_t iCount) {
  if (iType != MIXER_ENV_VOL) return Fail(ERROR_ILLTYPE, false);
  if (iCount > 0 && !iNodes) return Fail(ERROR_ILLPARAM, false);
  TApiLock g(TMixerChannel::Lock());
  std::shared_ptr<TMixerSource> source = FindSourceLocked(iChannel);
  if (!source) return false;
  const uint64_t frameBytes = source->Mixer.BytesPerFrame();
  auto envelope = std::make_unique<TMixEnvelope>();
  try {
    envelope->Nodes.reserve(iCount);
    for (uint32_t i = 0; i < iCount; ++i) {
      if (!std::isfinite(iNodes[i].Value)) return Fail(ERROR_ILLPARAM, false);
      envelope->Nodes.push_back({iNodes[i].Pos / frameBytes, std::max(0.0f, iNodes[i].Value)});
    }
  } catch (const std::bad_alloc&) {
    return Fail(ERROR_MEM, false);
  }
  // Nodes in the order of their positions (equal ones keep their order: a step).
  std::stable_sort(envelope->Nodes.begin(), envelope->Nodes.end(),
                   [](const TMixEnvelope::TNode& a, const TMixEnvelope::TNode& b) { return a.Frame < b.Frame; });
  source->Envelope.Publish(std::move(envelope));
  return Ok(true);
}

bool MixerChannelSetEnvelopePos(Handle iChannel, uint32_t iType, uint64_t iPos) {
  if (iType != MIXER_ENV_VOL) return Fail(ERROR_ILLTYPE, false);
  TFound source = FindSource(iChannel);
  if (!source) return false;
  source->EnvPosRequest.store(iPos / source->Mixer.BytesPerFrame(), std::memory_order_relaxed);
  source->EnvPosSeq.fetch_add(1, std::memory_order_release);
  return Ok(true);
}

uint64_t MixerChannelGetEnvelopePos(Handle iChannel, uint32_t iType, float* oValue) {
  if (iType != MIXER_ENV_VOL) return Fail(ERROR_ILLTYPE, NO_POSITION);
  TApiLock g(TMixerChannel::Lock());
  std::shared_ptr<TMixerSource> source = FindSourceLocked(iChannel);
  if (!source) return NO_POSITION;
  const TMixEnvelope& envelope = source->Envelope.Current();
  if (envelope.Nodes.empty()) return Fail(ERROR_NOTAVAIL, NO_POSITION);
  const bool pending = source->EnvPosSeq.load() != source->EnvPosSeqApplied.load();
  const uint64_t frame = pending ? source->EnvPosRequest.load() : source->EnvPosPub.load();
  if (oValue) *oValue = EnvelopeAt(envelope, frame);
  return Ok(frame * source->Mixer.BytesPerFrame());
}

}  // namespace tessaron::alib
