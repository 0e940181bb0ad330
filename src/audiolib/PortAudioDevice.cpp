#include "audiolib/PortAudioDevice.h"

#include <portaudio.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <string>

#include "audiolib/Channel.h"
#include "audiolib/Library.h"
#include "audiolib/SampleOps.h"
#include "audiolib/SyncDispatcher.h"
#include "framework/MessageDispatcher.h"
#include "interfaces/Clock.h"

namespace tessaron::alib::detail {

namespace {

constexpr uint32_t kMaxOutputChannels = 8;
constexpr uint32_t kMaxChannelChans = 32;

// The buffer length and update period in force, in their sane ranges.
uint32_t BufferMs() { return std::clamp<uint32_t>(TLibrary::Get().Config(CONFIG_BUFFER), 10, 5000); }
uint32_t UpdatePeriodMs() { return std::clamp<uint32_t>(TLibrary::Get().Config(CONFIG_UPDATEPERIOD), 5, 100); }

uint16_t NextTag() {
  static std::atomic<uint16_t> gTag{0};
  for (;;) {
    const uint16_t tag = uint16_t(gTag.fetch_add(1) + 1);
    if (tag != 0) return tag;
  }
}

}  // namespace

TPortAudioDevice::TVoice::TVoice(std::shared_ptr<TChannel> iChannel, uint32_t iPlayGen, uint32_t iDeviceRate,
                                 int iBlock, size_t iRingFrames)
    : Channel(std::move(iChannel)),
      PlayGen(iPlayGen),
      Tag(NextTag()),
      Resampler(Channel->Rate(), iDeviceRate, Channel->Chans(), iBlock),
      Scratch(new float[size_t(iBlock) * Channel->Chans()]),
      SeekCount(Channel->ApiSeekCount()) {
  if (iRingFrames > 0) Ring = std::make_unique<TSampleRing>(iRingFrames, Channel->Chans());
}

uint32_t TPortAudioDevice::ChooseChannels(const TPaDevice& iPaDevice, uint32_t iFlags) {
  if (iFlags & DEVICE_MONO) return 1;
  const uint32_t channels = uint32_t(std::max(iPaDevice.Channels, 1));
  // More channels than any speaker set has: a mixing layer (ALSA's
  // "default" over PulseAudio, dmix) that takes anything.  Stereo then,
  // unless speakers are asked for.
  if (channels > kMaxOutputChannels) return (iFlags & DEVICE_SPEAKERS) ? kMaxOutputChannels : 2;
  return channels;
}

uint32_t TPortAudioDevice::ChooseRate(const TPaDevice& iPaDevice, uint32_t iFreq, uint32_t iChans) {
  const uint32_t fallback = iPaDevice.DefaultRate >= 1000 ? uint32_t(std::lround(iPaDevice.DefaultRate)) : 44100;
  // The device's own rate needs no probe (the answer is that rate either
  // way), and a probe opens the device: ALSA's null plugin, for one, then
  // allocates its largest buffer, some 1.5 GB.
  if (iFreq == 0 || iFreq == fallback) return fallback;
  std::lock_guard g(TPortAudio::Get().Lock());
  PaStreamParameters out{};
  out.device = iPaDevice.PaIndex;
  out.channelCount = int(iChans);
  out.sampleFormat = paFloat32;
  out.suggestedLatency = 0.05;
  return Pa_IsFormatSupported(nullptr, &out, double(iFreq)) == paFormatIsSupported ? iFreq : fallback;
}

TPortAudioDevice::TPortAudioDevice(int iIndex, const TPaDevice& iPaDevice, uint32_t iFreq, uint32_t iFlags)
    : TDevice(iIndex, iFreq, iFlags),
      fPaDevice(iPaDevice),
      fOutChans(ChooseChannels(iPaDevice, iFlags)),
      fDirect((iFlags & DEVICE_DIRECT) != 0),
      fNoSpeaker((iFlags & DEVICE_NOSPEAKER) != 0),
      fMixScratch(new float[size_t(kBlock) * kMaxChannelChans]) {}

TPortAudioDevice::~TPortAudioDevice() { Stop(); }

std::string TPortAudioDevice::LastErrorText() const {
  std::lock_guard g(fStreamLock);
  return fLastError;
}

bool TPortAudioDevice::Start(int& oError) {
  std::lock_guard g(fStreamLock);
  if (fStream) {
    oError = ERROR_OK;
    return true;
  }
  TPortAudio& system = TPortAudio::Get();
  {
    std::lock_guard pa(system.Lock());
    PaStreamParameters out{};
    out.device = fPaDevice.PaIndex;
    out.channelCount = int(fOutChans);
    out.sampleFormat = paFloat32;
    const PaDeviceInfo* info = Pa_GetDeviceInfo(fPaDevice.PaIndex);
    // The driver's buffer: a safe length by default (starts are placed on
    // output frames, so a longer buffer costs no timing, and a short one
    // runs dry whenever the callback thread is late on a busy computer);
    // never below the driver's lowest.  JACK's is the server's period.
    const double low = info ? info->defaultLowOutputLatency : 0.02;
    out.suggestedLatency = std::max(low, double(TLibrary::Get().Config(CONFIG_DEV_BUFFER)) / 1000.0);
    PaStream* stream = nullptr;
    PaError error = system.OpenStream(
        [&] {
          return Pa_OpenStream(&stream, nullptr, &out, double(Freq()), paFramesPerBufferUnspecified, paNoFlag,
                               reinterpret_cast<PaStreamCallback*>(&TPortAudioDevice::PaCallback), this);
        },
        fPaDevice.IsJack());
    if (error != paNoError) {
      fLastError = TPortAudio::ErrorText(error);
      oError = error == paInvalidSampleRate || error == paSampleFormatNotSupported ? ERROR_FORMAT : ERROR_DRIVER;
      return false;
    }
    const PaStreamInfo* streamInfo = Pa_GetStreamInfo(stream);
    const double latency = streamInfo ? streamInfo->outputLatency : 0.0;
    fLatencyMs = uint32_t(std::ceil(latency * 1000.0));
    fLatencyFrames = uint64_t(std::llround(latency * double(Freq())));
    fDeviceFrame.store(0);
    fDecidedFrame.store(0);
    fRaiseCallback.store(!fPaDevice.IsJack(), std::memory_order_relaxed);
    fCallbackPriority.store(0);
    fStream = stream;
    if (!fDirect) {
      try {
        std::lock_guard t(fThreadLock);
        fQuit = false;
        fThread = std::thread([this] { RenderThread(); });
      } catch (...) {
        system.CloseStream(stream, fPaDevice.IsJack());
        fStream = nullptr;
        fLastError = "the render thread could not be started";
        oError = ERROR_MEM;
        return false;
      }
    }
    error = Pa_StartStream(stream);
    if (error != paNoError) {
      fLastError = TPortAudio::ErrorText(error);
      system.CloseStream(stream, fPaDevice.IsJack());
      fStream = nullptr;
      oError = ERROR_START;
    }
  }
  if (!fStream) {
    // The render thread of a stream that did not start.
    {
      std::lock_guard t(fThreadLock);
      fQuit = true;
    }
    fCondition.notify_one();
    if (fThread.joinable()) fThread.join();
    return false;
  }
  oError = ERROR_OK;
  return true;
}

void TPortAudioDevice::Stop() {
  {
    std::lock_guard g(fStreamLock);
    if (fStream && !TPortAudio::CallbacksRun(fCallbacks)) {
      // Its driver went away: left as it is, and this device with it (see CallbacksRun).
      fStream = nullptr;
      if (std::shared_ptr<TPortAudioDevice> self = fSelf.lock()) TPortAudio::KeepForever(self);
    } else if (fStream) {
      TPortAudio& system = TPortAudio::Get();
      std::lock_guard pa(system.Lock());
      // Stopping waits for a running callback; none runs after it.
      Pa_StopStream(fStream);
      system.CloseStream(fStream, fPaDevice.IsJack());
      fStream = nullptr;
    }
  }
  {
    std::lock_guard t(fThreadLock);
    fQuit = true;
  }
  fCondition.notify_one();
  if (fThread.joinable()) fThread.join();
  std::lock_guard v(fVoicesLock);
  for (const std::shared_ptr<TVoice>& voice : fCallbackVoices.Current()) Detach(*voice);
  for (const std::shared_ptr<TVoice>& voice : fParked) Detach(*voice);
  fParked.clear();
  fCallbackVoices.Publish(std::make_unique<TVoiceList>());
  fRenderVoices.Publish(std::make_unique<TVoiceList>());
}

void TPortAudioDevice::Collect() {
  TDevice::Collect();
  std::lock_guard v(fVoicesLock);
  fCallbackVoices.Collect();
  fRenderVoices.Collect();
  std::erase_if(fParked, [](const std::shared_ptr<TVoice>& p) {
    const bool gone = TLibrary::Get().Channels.Find(p->Channel->GetHandle()) != p->Channel;
    if (gone) Detach(*p);
    return gone;
  });
}

uint64_t TPortAudioDevice::PlaceableFrame() const noexcept {
  const uint64_t decided = DecidedFrame();
  if (fDirect) return decided;
  const uint64_t leadMs = std::max<uint64_t>(BufferMs() / 4, 2 * uint64_t(UpdatePeriodMs()));
  return decided + leadMs * Freq() / 1000 + uint64_t(kBlock);
}

bool TPortAudioDevice::CutAt(const TChannel& iChannel, uint64_t iFrame, uint64_t iFadeFrames,
                             uint32_t iVolumeChanges) {
  if (fDirect) return false;
  std::lock_guard v(fVoicesLock);
  for (const std::shared_ptr<TVoice>& voice : fCallbackVoices.Current()) {
    if (voice->Channel.get() != &iChannel) continue;
    // A cut taken or armed before is replaced (its sequence number moves
    // on first, so the callback never takes the fields half written).
    uint64_t state = voice->CutState.load(std::memory_order_seq_cst);
    uint64_t sequence = (state >> 2) + 1;
    while (!voice->CutState.compare_exchange_weak(state, sequence << 2 | TVoice::kCutNone, std::memory_order_seq_cst))
      sequence = (state >> 2) + 1;
    voice->CutFrame.store(iFrame, std::memory_order_relaxed);
    voice->CutFade.store(iFadeFrames, std::memory_order_relaxed);
    voice->CutSeeks.store(iChannel.ApiSeekCount(), std::memory_order_relaxed);
    voice->CutVolume.store(iVolumeChanges, std::memory_order_relaxed);
    voice->CutState.store((sequence + 1) << 2 | TVoice::kCutArmed, std::memory_order_seq_cst);
    return true;
  }
  return false;
}

bool TPortAudioDevice::TakeCut(TVoice& ioVoice, uint64_t iDeviceFrame) noexcept {
  uint64_t state = ioVoice.CutState.load(std::memory_order_seq_cst);
  const uint64_t kind = state & TVoice::kCutKindMask;
  if (kind == TVoice::kCutArmed) {
    const uint64_t frame = ioVoice.CutFrame.load(std::memory_order_relaxed);
    const uint64_t fade = ioVoice.CutFade.load(std::memory_order_relaxed);
    const uint32_t seeks = ioVoice.CutSeeks.load(std::memory_order_relaxed);
    const uint32_t volume = ioVoice.CutVolume.load(std::memory_order_relaxed);
    // Armed for a position the render thread has not taken on yet (its
    // data is still to come), or before the fade that goes with it.
    if (seeks != ioVoice.SeekCount.load(std::memory_order_acquire) ||
        volume != ioVoice.Channel->VolumeChanges())
      return false;
    if (!ioVoice.CutState.compare_exchange_strong(state, (state & ~uint64_t(TVoice::kCutKindMask)) | TVoice::kCutTaken,
                                                  std::memory_order_seq_cst))
      return false;  // armed again meanwhile: taken in the next block
    // Armed for a frame gone out already: from the first one still to go.
    ioVoice.CutFrom = std::max(frame, iDeviceFrame);
    ioVoice.CutLength = fade;
    ioVoice.CutTakenSeeks = seeks;
    ioVoice.CutTakenVolume = volume;
    return true;
  }
  return kind == TVoice::kCutTaken && ioVoice.CutTakenSeeks == ioVoice.SeekCount.load(std::memory_order_acquire) &&
         ioVoice.CutTakenVolume == ioVoice.Channel->VolumeChanges();
}

bool TPortAudioDevice::ApplyCut(TVoice& ioVoice, float* ioFrames, int iFrames, uint32_t iChans,
                                uint64_t iFirst) noexcept {
  const uint64_t from = ioVoice.CutFrom;
  const uint64_t end = from + ioVoice.CutLength;
  if (iFirst + uint64_t(iFrames) <= from) return true;
  if (iFirst >= end) return false;
  const int start = from > iFirst ? int(from - iFirst) : 0;
  const int stop = int(std::min<uint64_t>(uint64_t(iFrames), end - iFirst));
  const double step = -1.0 / double(ioVoice.CutLength);
  ApplyGainRamp(ioFrames + size_t(start) * iChans, stop - start, iChans,
                1.0 + step * double(iFirst + uint64_t(start) - from), step);
  std::memset(ioFrames + size_t(stop) * iChans, 0, size_t(iFrames - stop) * iChans * sizeof(float));
  return true;
}

void TPortAudioDevice::PublishLead(TVoice& ioVoice, uint64_t iRingFrames) noexcept {
  const uint64_t frames = uint64_t(double(iRingFrames) * ioVoice.Resampler.Step() + 0.5);
  const uint64_t word = (uint64_t(ioVoice.Tag) << 48) | (frames & TChannel::kDeviceLeadMask);
  std::atomic<uint64_t>& lead = ioVoice.Channel->DeviceLead;
  uint64_t current = lead.load(std::memory_order_relaxed);
  while ((current >> 48) == ioVoice.Tag && !lead.compare_exchange_weak(current, word, std::memory_order_relaxed)) {
  }
}

void TPortAudioDevice::Detach(TVoice& ioVoice) noexcept {
  for (std::atomic<uint64_t>* word : {&ioVoice.Channel->DeviceLead, &ioVoice.Channel->DeviceLevel}) {
    uint64_t current = word->load(std::memory_order_relaxed);
    while ((current >> 48) == ioVoice.Tag && !word->compare_exchange_weak(current, 0, std::memory_order_relaxed)) {
    }
  }
}

void TPortAudioDevice::PublishHeardLevel(TVoice& ioVoice, uint64_t iHeardTo) noexcept {
  // The newest mark of a block that has been played.
  const uint64_t count = ioVoice.LevelCount.load(std::memory_order_acquire);
  uint64_t index = std::max(ioVoice.LevelSeen, count > TVoice::kLevels ? count - TVoice::kLevels : 0);
  bool found = false;
  uint32_t level = 0;
  for (; index < count; ++index) {
    const TVoice::TLevelMark& mark = ioVoice.Levels[index % TVoice::kLevels];
    if (mark.End.load(std::memory_order_acquire) > iHeardTo) break;
    level = mark.Level.load(std::memory_order_relaxed);
    found = true;
  }
  ioVoice.LevelSeen = index;
  if (!found) return;
  const uint64_t word = (uint64_t(ioVoice.Tag) << 48) | level;
  std::atomic<uint64_t>& target = ioVoice.Channel->DeviceLevel;
  uint64_t current = target.load(std::memory_order_relaxed);
  while ((current >> 48) == ioVoice.Tag && !target.compare_exchange_weak(current, word, std::memory_order_relaxed)) {
  }
}

void TPortAudioDevice::PublishSilence(TVoice& ioVoice) noexcept {
  const uint64_t word = uint64_t(ioVoice.Tag) << 48;
  std::atomic<uint64_t>& target = ioVoice.Channel->DeviceLevel;
  uint64_t current = target.load(std::memory_order_relaxed);
  while ((current >> 48) == ioVoice.Tag && !target.compare_exchange_weak(current, word, std::memory_order_relaxed)) {
  }
}

void TPortAudioDevice::PlayingChanged() {
  ReportCallbackPriority();
  {
    std::lock_guard v(fVoicesLock);
    const size_t ringFrames =
        fDirect ? 0 : 2 * (size_t(BufferMs()) * Freq() / 1000 + size_t(kBlock) + size_t(UpdatePeriodMs()) * Freq() / 1000);
    const std::vector<std::shared_ptr<TChannel>> channels = Channels();
    auto list = std::make_unique<TVoiceList>();
    for (const std::shared_ptr<TChannel>& channel : channels) {
      const uint32_t gen = channel->PlayGeneration();
      std::shared_ptr<TVoice> voice;
      // A channel that keeps playing keeps its voice (and what it rendered).
      for (const std::shared_ptr<TVoice>& v : fCallbackVoices.Current())
        if (v->Channel == channel && v->PlayGen == gen) voice = v;
      // A paused channel that plays on from where it was takes its voice back.
      for (auto it = fParked.begin(); !voice && it != fParked.end(); ++it) {
        if ((*it)->Channel != channel) continue;
        if ((*it)->SeekCount == channel->ApiSeekCount() && !(*it)->Ended) {
          voice = *it;
          voice->PlayGen = gen;
        } else {
          Detach(**it);
        }
        fParked.erase(it);
        break;
      }
      if (!voice) {
        if (channel->Chans() > kMaxChannelChans) continue;
        try {
          voice = std::make_shared<TVoice>(channel, gen, Freq(), kBlock, ringFrames);
        } catch (...) {
          continue;  // out of memory: the channel stays silent
        }
        channel->DeviceLead.store(uint64_t(voice->Tag) << 48, std::memory_order_relaxed);
        // Buffered: silent until its first block is heard.
        channel->DeviceLevel.store(fDirect ? 0 : uint64_t(voice->Tag) << 48, std::memory_order_relaxed);
      }
      list->push_back(voice);
    }
    // Voices whose channels left: paused and stopped ones are parked with
    // their data, the others let their channels go.
    for (const std::shared_ptr<TVoice>& old : fCallbackVoices.Current()) {
      if (std::any_of(list->begin(), list->end(), [&](const auto& v) { return v == old; })) continue;
      const bool open = TLibrary::Get().Channels.Find(old->Channel->GetHandle()) == old->Channel;
      if (!fDirect && open && !old->Ended && old->Channel->PlayState() != TChannel::kPlaying)
        fParked.push_back(old);
      else
        Detach(*old);
    }
    // Parked voices of freed channels, or of channels playing elsewhere.
    std::erase_if(fParked, [&](const std::shared_ptr<TVoice>& p) {
      const bool gone = TLibrary::Get().Channels.Find(p->Channel->GetHandle()) != p->Channel ||
                        p->Channel->PlayState() == TChannel::kPlaying;
      if (gone) Detach(*p);
      return gone;
    });
    fRenderVoices.Publish(std::make_unique<TVoiceList>(*list));
    fCallbackVoices.Publish(std::move(list));
  }
  if (!fDirect) {
    {
      std::lock_guard t(fThreadLock);
      fChanged = true;
    }
    // Through the clock, which then counts the render thread as busy.
    NotifyAllWaiters(fCondition);
  }
}

int TPortAudioDevice::PaCallback(const void*, void* oOutput, unsigned long iFrames, const void*, unsigned long,
                                 void* iUser) {
  static_cast<TPortAudioDevice*>(iUser)->Process(static_cast<float*>(oOutput), iFrames);
  return paContinue;
}

void TPortAudioDevice::RaiseCallbackPriority() noexcept {
  int policy = SCHED_OTHER;
  sched_param current{};
  sched_param wanted{};
  wanted.sched_priority = sched_get_priority_min(SCHED_FIFO) + 19;
  const bool already = pthread_getschedparam(pthread_self(), &policy, &current) == 0 &&
                       (policy == SCHED_FIFO || policy == SCHED_RR) && current.sched_priority >= wanted.sched_priority;
  const bool raised = already || pthread_setschedparam(pthread_self(), SCHED_FIFO, &wanted) == 0;
  fCallbackPriority.store(raised ? 1 : 2, std::memory_order_release);
}

void TPortAudioDevice::ReportCallbackPriority() {
  if (fCallbackPriority.load(std::memory_order_acquire) != 2 || fPriorityReported.exchange(true)) return;
  // Once for the process: the reason is the system's, the same for every card.
  static std::atomic<bool> gSaid{false};
  if (gSaid.exchange(true)) return;
  TLibrary::Get().Notice("The sound card's output thread (" + fPaDevice.Name +
                             ") runs without real-time scheduling: the system does not allow it to this program "
                             "(RLIMIT_RTPRIO, the audio group). On a busy computer the output may run dry.",
                         true);
}

void TPortAudioDevice::Process(float* oOutput, unsigned long iFrames) noexcept {
  fCallbacks.fetch_add(1, std::memory_order_relaxed);
  if (fRaiseCallback.load(std::memory_order_relaxed) && fCallbackPriority.load(std::memory_order_relaxed) == 0)
    RaiseCallbackPriority();
  uint64_t frame = fDeviceFrame.load(std::memory_order_relaxed);
  unsigned long done = 0;
  while (done < iFrames) {
    const int n = int(std::min<unsigned long>(iFrames - done, kBlock));
    float* out = oOutput + size_t(done) * fOutChans;
    std::memset(out, 0, size_t(n) * fOutChans * sizeof(float));
    // Before the voices' cuts are looked at (CutAt arms in the same order
    // of operations): a cut armed before this store is taken in this block.
    fDecidedFrame.store(frame + uint64_t(n), std::memory_order_seq_cst);
    if (fDirect)
      ProcessDirect(out, n, frame);
    else
      ProcessBuffered(out, n, frame);
    done += unsigned(n);
    frame += uint64_t(n);
    fDeviceFrame.store(frame, std::memory_order_release);
  }
  // Heard: what left the driver's buffer.
  NotifyPlayed(frame > fLatencyFrames ? frame - fLatencyFrames : 0, false);
}

int TPortAudioDevice::PlacedOffset(TVoice& ioVoice, int iFrames, uint64_t iDeviceFrame, bool iReady) noexcept {
  for (;;) {
    const uint64_t at = ioVoice.Channel->StartFrame();
    if (at == TChannel::kNoStart) return 0;
    if (at >= iDeviceFrame + uint64_t(iFrames) || !iReady) return -1;
    // Moved meanwhile: look again.
    if (ioVoice.Channel->BeginPlacement(at)) return at > iDeviceFrame ? int(at - iDeviceFrame) : 0;
  }
}

void TPortAudioDevice::ProcessBuffered(float* oOutput, int iFrames, uint64_t iDeviceFrame) noexcept {
  TReadSection section(fCallbackReaders);
  for (const std::shared_ptr<TVoice>& voice : *fCallbackVoices.Read()) {
    // A cut is looked at in every block, so that one armed before the
    // block that holds its frame was decided is taken there.
    const bool cut = TakeCut(*voice, iDeviceFrame);
    TSampleRing& ring = *voice->Ring;
    uint64_t read = ring.ReadIndex();
    const uint64_t flush = voice->FlushTo.load(std::memory_order_acquire);
    if (flush > read) read = flush;
    const uint64_t written = ring.PublishedWriteIndex();
    // A placed voice waits for its frame with what it rendered ahead.
    const int at = PlacedOffset(*voice, iFrames, iDeviceFrame, written > read);
    if (at < 0) continue;
    if (written <= read) {
      if (read != ring.ReadIndex()) ring.SetReadIndex(read);
      PublishLead(*voice, 0);
      continue;  // nothing rendered yet (or the render thread is late): silent for now
    }
    const int n = int(std::min<uint64_t>(written - read, uint64_t(iFrames - at)));
    ring.CopyOut(read, fMixScratch.get(), size_t(n));
    ring.SetReadIndex(read + uint64_t(n));
    // Not when a new position came meanwhile: the render thread renders
    // its data without this voice's old offset.
    if (voice->FlushTo.load(std::memory_order_acquire) == flush)
      voice->Offset.store(int64_t(iDeviceFrame + uint64_t(at)) - int64_t(read), std::memory_order_release);
    PublishLead(*voice, written - read - uint64_t(n));
    // A cut voice goes on being taken at its pace (its position, syncs and
    // end as before), but what it rendered past the cut is not heard.
    const uint32_t chans = voice->Channel->Chans();
    if (cut && !ApplyCut(*voice, fMixScratch.get(), n, chans, iDeviceFrame + uint64_t(at))) {
      PublishSilence(*voice);
      continue;
    }
    PublishHeardLevel(*voice, read + uint64_t(n));
    MixOnto(oOutput + size_t(at) * fOutChans, fMixScratch.get(), chans, n, voice->Channel->Flags());
  }
}

void TPortAudioDevice::ProcessDirect(float* oOutput, int iFrames, uint64_t iDeviceFrame) noexcept {
  TReadSection section(fCallbackReaders);
  for (const std::shared_ptr<TVoice>& voice : *fCallbackVoices.Read()) {
    TChannel& channel = *voice->Channel;
    // Read before the channel's state: see FillRings.
    const uint32_t epoch = channel.PlacementEpoch();
    if (voice->Ended.load(std::memory_order_relaxed) || (channel.PlayState() != TChannel::kPlaying && !Draining(*voice)))
      continue;
    const int at = PlacedOffset(*voice, iFrames, iDeviceFrame, true);
    if (at < 0) continue;
    const int r = RenderVoice(*voice, fMixScratch.get(), iFrames - at, iDeviceFrame + uint64_t(at), false, epoch);
    // The block that finds the end still carries the converter's last frames.
    if (r < 0) voice->Ended.store(true, std::memory_order_relaxed);
    MixOnto(oOutput + size_t(at) * fOutChans, fMixScratch.get(), channel.Chans(), iFrames - at, channel.Flags());
  }
}

bool TPortAudioDevice::Draining(TVoice& ioVoice) noexcept {
  return ioVoice.Channel->Ended() && ioVoice.Resampler.OutputAvailable() > 0;
}

int TPortAudioDevice::RenderVoice(TVoice& ioVoice, float* oBuffer, int iFrames, uint64_t iOutputFrame,
                                  bool iOnlyReal, uint32_t iEpoch) noexcept {
  TChannel& channel = *ioVoice.Channel;
  TRenderContext context;
  context.RealTime = true;
  context.ApplyVolume = true;
  context.Device = Index();
  context.Epoch = iEpoch;
  TResampler& resampler = ioVoice.Resampler;
  if (resampler.Passthrough()) {
    context.OutputFrame = iOutputFrame;
    context.OutputPerFrame = 1.0;
    const int r = channel.Render(oBuffer, iFrames, context);
    if (r < 0) {
      if (!iOnlyReal) std::memset(oBuffer, 0, size_t(iFrames) * channel.Chans() * sizeof(float));
      return -1;
    }
    return iOnlyReal ? r : iFrames;
  }
  const int need = resampler.InputNeeded(iFrames);
  int r = 0;
  if (need > 0) {
    float* in = resampler.InputRegion();
    context.OutputFrame = iOutputFrame + uint64_t(std::max(0.0, std::floor(resampler.InputLead())));
    context.OutputPerFrame = 1.0 / resampler.Step();
    r = channel.Render(in, need, context);
    if (r >= 0) resampler.CommitInput(iOnlyReal ? r : need);
    // The channel's last frames, which the filter holds back, come out with
    // the block that reaches its end: a channel a device played to its end
    // stops there, and no later block renders it.
    if (r < 0 || channel.Ended()) resampler.Flush();
  }
  if (!iOnlyReal) {
    resampler.Produce(oBuffer, iFrames);
    return r < 0 ? -1 : iFrames;
  }
  const int frames = std::min(iFrames, resampler.OutputAvailable());
  if (frames > 0) resampler.Produce(oBuffer, frames);
  return r < 0 && frames == 0 ? -1 : frames;
}

void TPortAudioDevice::MixOnto(float* ioOut, const float* iIn, uint32_t iChans, int iFrames,
                               uint32_t iFlags) const noexcept {
  const uint32_t pair = fNoSpeaker ? 0 : (iFlags >> 24) & 0xF;
  const uint32_t side = fNoSpeaker ? 0 : (iFlags >> 28) & 3;  // 1: left only, 2: right only
  MappedAdd(ioOut, fOutChans, iIn, iChans, iFrames, pair, side);
}

namespace {

// The render thread keeps the device's buffer filled ahead of the driver's
// callback; a normal priority lets any busy process of the machine make it
// late, and then the buffer runs dry on air.  Real-time scheduling when the
// system allows it (below the driver's own callback threads), else the
// highest priority the process may take; said once in the debug trace.
void RaiseRenderThreadPriority() {
  static std::once_flag gSaid;
  sched_param param{};
  param.sched_priority = sched_get_priority_min(SCHED_FIFO) + 9;
  std::string text;
  if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0) {
    text = "Audio render threads run with real-time scheduling (SCHED_FIFO " + std::to_string(param.sched_priority) + ")";
  } else {
    // The lowest nice value the process may take: 20 minus its nice limit.
    rlimit limit{};
    int nice = getpriority(PRIO_PROCESS, 0);
    if (getrlimit(RLIMIT_NICE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur >= 1 &&
        limit.rlim_cur <= 40)
      nice = std::min(nice, 20 - int(limit.rlim_cur));
    if (setpriority(PRIO_PROCESS, pid_t(gettid()), nice) != 0) nice = getpriority(PRIO_PROCESS, pid_t(gettid()));
    text = "Audio render threads run without real-time scheduling (not allowed), at nice " + std::to_string(nice);
  }
  std::call_once(gSaid, [&] { MessageDebugTrace(text); });
}

}  // namespace

void TPortAudioDevice::RenderThread() {
  char name[16];
  std::snprintf(name, sizeof name, "AudioRender %d", Index());
  pthread_setname_np(pthread_self(), name);
  RaiseRenderThreadPriority();
  for (;;) {
    bool any;
    {
      TReadSection section(fRenderReaders);
      any = !fRenderVoices.Read()->empty();
    }
    {
      std::unique_lock lock(fThreadLock);
      // Idle until a channel plays; then one round per update period.
      const uint64_t deadline = any ? DeadlineAfter(UpdatePeriodMs()) : INFINITE_TICK;
      Clock().WaitUntil(lock, fCondition, deadline, [this] { return fQuit || fChanged; });
      if (fQuit) return;
      fChanged = false;
    }
    FillRings();
    // Syncs wait for the heard position that the callback moves.
    TLibrary::Get().Syncs().Wake();
  }
}

void TPortAudioDevice::FillRings() noexcept {
  const uint64_t target = uint64_t(BufferMs()) * Freq() / 1000;
  TReadSection section(fRenderReaders);
  for (const std::shared_ptr<TVoice>& voicePtr : *fRenderVoices.Read()) {
    TVoice& voice = *voicePtr;
    TChannel& channel = *voice.Channel;
    TSampleRing& ring = *voice.Ring;
    const uint32_t seeks = channel.ApiSeekCount();
    if (seeks != voice.SeekCount.load(std::memory_order_relaxed)) {
      // A new position: what was rendered ahead belongs to the old one.
      voice.SeekCount.store(seeks, std::memory_order_relaxed);
      voice.FlushTo.store(ring.WriteIndex(), std::memory_order_release);
      // The callback goes on from the new data at once: where that goes
      // out is known from its first read.
      voice.Offset.store(TVoice::kNoOffset, std::memory_order_release);
      voice.Resampler.Reset();
      voice.Ended.store(false, std::memory_order_relaxed);
    }
    // The placement's epoch before anything else of the channel is read: a
    // placement taken back while this pass renders it (the thread may be
    // held up for long in the middle of a block on a busy machine) has moved
    // the epoch on, so the reports of what is rendered here for it are
    // dropped, never handed on for a playback that did not happen (a Start
    // Next or an end reported for an item that has not begun).  One that
    // moved before this read is seen stopped or withdrawn below.
    const uint32_t epoch = channel.PlacementEpoch();
    if (voice.Ended.load(std::memory_order_relaxed) || (channel.PlayState() != TChannel::kPlaying && !Draining(voice)))
      continue;
    for (;;) {
      const uint64_t write = ring.WriteIndex();
      const uint64_t read = std::max(ring.ReadIndexAcquire(), voice.FlushTo.load(std::memory_order_relaxed));
      const uint64_t filled = write > read ? write - read : 0;
      if (filled >= target) break;
      size_t room = 0;
      float* region = ring.WriteRegion(room);
      const int n = int(std::min<uint64_t>({target - filled, uint64_t(room), uint64_t(kBlock)}));
      if (n <= 0) break;
      // Where the block goes out: a placed voice from its frame on, one the
      // callback reads from where it reads (exact while the ring does not
      // run dry), else after what is buffered before it.  A withdrawn
      // placement is never heard: nothing is rendered for it.
      const uint64_t placedAt = channel.StartFrame();
      if (placedAt == TChannel::kWithdrawn) break;
      const int64_t offset = voice.Offset.load(std::memory_order_acquire);
      const uint64_t outputFrame = placedAt != TChannel::kNoStart ? placedAt + filled
                                   : offset != TVoice::kNoOffset  ? uint64_t(offset + int64_t(write))
                                                                  : fDeviceFrame.load(std::memory_order_acquire) + filled;
      // Only real data goes into the ring: a channel whose data is late
      // (a decoder after a seek, a network stream) is taken on next pass
      // instead of being buffered as silence.
      const int r = RenderVoice(voice, region, n, outputFrame, true, epoch);
      if (r < 0) {
        voice.Ended.store(true, std::memory_order_relaxed);
        break;
      }
      if (r == 0) break;
      ring.Commit(size_t(r));
      PublishLead(voice, filled + uint64_t(r));
      // The level measured for this block, for when it is heard.
      const uint64_t count = voice.LevelCount.load(std::memory_order_relaxed);
      TVoice::TLevelMark& mark = voice.Levels[count % TVoice::kLevels];
      mark.End.store(UINT64_MAX, std::memory_order_relaxed);  // not valid while it changes
      mark.Level.store(channel.RenderedLevel(), std::memory_order_relaxed);
      mark.End.store(ring.WriteIndex(), std::memory_order_release);
      voice.LevelCount.store(count + 1, std::memory_order_release);
      if (r < n) break;  // nothing more now (or its end): the next pass goes on
    }
  }
}

}  // namespace tessaron::alib::detail
