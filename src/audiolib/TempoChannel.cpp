#include "audiolib/TempoChannel.h"

#include <SoundTouch.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "audiolib/Library.h"

namespace tessaron::alib::detail {

namespace {
constexpr float kMinTempo = -95.0f;
constexpr float kMaxTempo = 5000.0f;
constexpr float kMaxPitch = 60.0f;
}  // namespace

TTempoChannel::TTempoChannel(std::shared_ptr<TChannel> iSource, uint32_t iFlags)
    : TChannel(iSource->Rate(), iSource->Chans(),
               (iFlags & (STREAM_DECODE | STREAM_AUTOFREE | SPEAKER_MASK)) | (iSource->Flags() & SAMPLE_FLOAT),
               CTYPE_STREAM_TEMPO, iSource->BytesPerSample()),
      fSource(std::move(iSource)),
      fFreeSource((iFlags & FX_FREESOURCE) != 0),
      fTouch(std::make_unique<soundtouch::SoundTouch>()),
      fScratch(new float[size_t(kScratchFrames) * Chans()]),
      fSilence(new float[size_t(kSilenceFrames) * Chans()]()) {
  const TChannelInfo info = fSource->Info();
  SetFileName(info.FileName);
  SetOrigRes(info.OrigRes);
  fTouch->setSampleRate(Rate());
  fTouch->setChannels(Chans());
  fTouch->setTempo(1.0);
  fTouch->setPitchSemiTones(0.0);
  // Grow SoundTouch's buffers here, so that the processing side finds them
  // large enough for its blocks.
  std::vector<float> silence(size_t(8192) * Chans(), 0.0f);
  for (int i = 0; i < 3; ++i) fTouch->putSamples(silence.data(), 8192);
  fTouch->clear();
}

TTempoChannel::~TTempoChannel() = default;

const char* TTempoChannel::GetTags(uint32_t iType) { return fSource->GetTags(iType); }

// ---------------------------------------------------------------------------
// API side

int TTempoChannel::SourceCanSeek(uint64_t iFrame) const {
  // Hold the processing side until this seek's generation is known (in
  // SourceSeek), so that it feeds no data of the new position into the
  // state of the old one.
  fHold.store(true);
  const int error = fSource->SetPositionFrames(iFrame);
  if (error != ERROR_OK) fHold.store(false);
  return error;
}

void TTempoChannel::SourceSeek(uint64_t iFrame, uint32_t iGen) {
  fRequestedFrame.store(iFrame);
  fRequestedGen.store(iGen);
  fHold.store(false);
}

void TTempoChannel::SourceWaitReady(uint32_t) { fSource->WaitReady(); }

void TTempoChannel::AttributeChanging(int iIndex, float iValue, bool iSlide) {
  // A slide moves the pitch block by block on the processing side; a sync
  // procedure on the processing side leaves the change to it as well.
  if (iIndex != kAttrPitch || iSlide || RenderingChannel() == this) return;
  const float pitch = std::clamp(iValue, -kMaxPitch, kMaxPitch);
  std::lock_guard g(fEngineLock);
  if (pitch == fTouchPitch) return;
  fTouch->setPitchSemiTones(double(pitch));
  fTouchPitch = pitch;
}

void TTempoChannel::SourceClose() {
  if (fFreeSource) StreamFree(fSource->GetHandle());
}

// ---------------------------------------------------------------------------
// Processing side

void TTempoChannel::RenderRestart() noexcept {
  // SoundTouch itself is emptied by the next read, which holds it.
  fClearPending = true;
  fSourceEnded = false;
  fFlushed = false;
  fExpectedOut = 0;
  fOutput = 0;
  fFed = 0;
  fFrac = 0;
  fAtEnd = false;
  fAvailable.store(0, std::memory_order_relaxed);
}

void TTempoChannel::RenderSeekApplied() noexcept {
  RenderRestart();
  // A newer seek on its way holds the reading anyway until it is applied.
  fBase = fRequestedFrame.load();
}

void TTempoChannel::RenderApplySettings() noexcept {
  float tempo = RenderAttribute(kAttrTempo);
  float pitch = RenderAttribute(kAttrPitch);
  tempo = std::clamp(tempo, kMinTempo, kMaxTempo);
  pitch = std::clamp(pitch, -kMaxPitch, kMaxPitch);
  if (tempo != fTempo) {
    fTempo = tempo;
    fFactor = 1.0 + double(tempo) / 100.0;
    fTouch->setTempo(fFactor);
  }
  if (pitch != fPitchSeen) {
    // Set pitches were given to SoundTouch on the API side (before the
    // attribute changed here); only the steps of a slide are made here (a
    // new anti-alias filter each: two small blocks of memory).
    fPitchSeen = pitch;
    if (pitch != fTouchPitch) {
      fTouch->setPitchSemiTones(double(pitch));
      fTouchPitch = pitch;
    }
  }
}

void TTempoChannel::RenderFlush() noexcept {
  fFlushed = true;
  const auto expected = uint64_t(std::llround(fExpectedOut));
  // What the input gives must come out: push silence behind it (bounded)
  // until SoundTouch has delivered that much.
  for (int i = 0; i < 400 && fOutput + fTouch->numSamples() < expected; ++i)
    fTouch->putSamples(fSilence.get(), kSilenceFrames);
}

int TTempoChannel::RenderSource(float* oBuffer, int iFrames, bool iMayWait) noexcept {
  // A seek on its way: nothing from the source until its position is ours.
  if (fHold.load() || fRequestedGen.load() != fWantGen) return kSeekPending;
  if (fAtEnd) return -1;
  std::unique_lock<std::mutex> engine(fEngineLock, std::try_to_lock);
  if (!engine.owns_lock()) return 0;  // a pitch change is being made: this block waits
  if (fClearPending) {
    fTouch->clear();
    fClearPending = false;
  }
  RenderApplySettings();
  // Pieces of at most kPieceFrames, so that a slide of the tempo or pitch
  // moves in small steps whatever the caller's block.
  iFrames = std::min(iFrames, kPieceFrames);
  while (!fSourceEnded && int(fTouch->numSamples()) < iFrames) {
    // Only as much input as the block needs, so that SoundTouch's buffers
    // stay near the block size at any tempo.
    const double need = double(iFrames - int(fTouch->numSamples())) * fFactor;
    const int want = std::clamp(int(std::ceil(need)) + 64, 64, kScratchFrames);
    std::unique_lock<std::mutex> lock = fSource->TryLockRender();
    if (!lock.owns_lock()) break;  // somebody pulls the source directly
    TRenderContext context;
    context.RealTime = !iMayWait;
    const int got = fSource->Render(fScratch.get(), want, context);
    lock.unlock();
    // The source still served an older position: drop that.
    if (fSource->SeekPending()) break;
    if (got < 0) {
      fSourceEnded = true;
      break;
    }
    if (got == 0) break;
    fTouch->putSamples(fScratch.get(), uint32_t(got));
    fFed += uint64_t(got);
    fExpectedOut += double(got) / fFactor;
  }
  if (fSourceEnded && !fFlushed) RenderFlush();
  uint64_t available = fTouch->numSamples();
  if (fSourceEnded) {
    const auto expected = uint64_t(std::llround(fExpectedOut));
    available = std::min<uint64_t>(available, expected > fOutput ? expected - fOutput : 0);
  }
  const int n = int(std::min<uint64_t>(available, uint64_t(iFrames)));
  if (n == 0) {
    fAvailable.store(0, std::memory_order_relaxed);
    if (fSourceEnded) {
      fTouch->clear();
      fAtEnd = true;
      return -1;
    }
    return 0;
  }
  const int got = int(fTouch->receiveSamples(oBuffer, uint32_t(n)));
  fOutput += uint64_t(got);
  if (fSourceEnded && fOutput >= uint64_t(std::llround(fExpectedOut))) {
    // All delivered: the position is the source's end.
    fTouch->clear();
    fAtEnd = true;
  }
  fAvailable.store(fTouch->numSamples(), std::memory_order_relaxed);
  return got;
}

uint64_t TTempoChannel::RenderPositionAfter(uint64_t iPos, int iFrames) noexcept {
  const uint64_t fedEnd = fBase + fFed;
  if (fAtEnd) {
    fFrac = 0;
    return fedEnd;
  }
  const double x = double(iPos) + fFrac + double(iFrames) * fFactor;
  auto position = uint64_t(std::floor(x));
  fFrac = x - double(position);
  // The output never runs ahead of what the source gave.
  if (position > fedEnd) {
    position = fedEnd;
    fFrac = 0;
  }
  return position;
}

uint64_t TTempoChannel::RenderFramesUntil(uint64_t iFrom, uint64_t iTo) noexcept {
  const double frames = (double(iTo - iFrom) - fFrac) / fFactor;
  return std::max<uint64_t>(1, uint64_t(std::ceil(frames)));
}

}  // namespace tessaron::alib::detail

// ---------------------------------------------------------------------------

namespace tessaron::alib {

using namespace detail;

uint32_t FXGetVersion() { return VERSION; }

Handle TempoCreate(Handle iChannel, uint32_t iFlags) {
  TLibrary& library = TLibrary::Get();
  std::shared_ptr<TChannel> source = library.Channels.Find(iChannel);
  if (!source) return Fail<Handle>(ERROR_HANDLE, 0);
  if (!source->IsDecoding()) return Fail<Handle>(ERROR_DECODE, 0);
  if (source->Chans() < 1 || source->Chans() > 16) return Fail<Handle>(ERROR_FORMAT, 0);
  int device = -1;
  const bool haveDevice = library.CurrentDevice(&device) != nullptr;
  if (!(iFlags & STREAM_DECODE) && !haveDevice) return Fail<Handle>(ERROR_INIT, 0);
  if (!haveDevice) device = source->DeviceIndex();
  try {
    auto channel = std::make_shared<TTempoChannel>(source, iFlags & ~UNICODE);
    const Handle handle = library.Channels.Add(channel);
    if (!handle) {
      channel->Close();
      return Fail<Handle>(ERROR_NOCHAN, 0);
    }
    channel->SetHandle(handle);
    channel->SetDeviceIndex(device);
    // The stream starts where its source is.
    const uint64_t start = source->PositionFrames();
    if (start != 0) channel->SetPositionFrames(start);
    return Ok(handle);
  } catch (const std::bad_alloc&) {
    return Fail<Handle>(ERROR_MEM, 0);
  } catch (...) {
    return Fail<Handle>(ERROR_UNKNOWN, 0);
  }
}

Handle TempoGetSource(Handle iChannel) {
  std::shared_ptr<TChannel> channel = TLibrary::Get().Channels.Find(iChannel);
  auto* tempo = dynamic_cast<TTempoChannel*>(channel.get());
  if (!tempo) return Fail<Handle>(ERROR_HANDLE, 0);
  return Ok(tempo->Source()->GetHandle());
}

}  // namespace tessaron::alib
