/*
 * Records from sound-card inputs and hands the samples to a user's procedure in periods.
 * RecordInit notes an input as usable; RecordStart makes a channel for it, registers its handle
 * and opens it. From then on PortAudio's callback fills a ring buffer, while a capture thread
 * wakes once per period, converts channels and rate, sends each block through the channel's own
 * Render and passes the result to the procedure. Closing stops the stream before it ends the
 * thread. Where several locks are held at once, fStreamLock comes first, then PortAudio's lock,
 * then fThreadLock.
 */
#include "audiolib/RecordDevice.h"

#include <portaudio.h>
#include <pthread.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>

#include "audiolib/Library.h"
#include "audiolib/SampleOps.h"
#include "interfaces/Clock.h"

namespace tessaron::alib::detail {

namespace {

constexpr int kChunk = 1024;               // output frames converted per step
constexpr uint32_t kMaxRecordChans = 32;

// The initialised record devices and the calling thread's choice.
struct TRecordDevices {
  std::mutex Lock;
  // Keyed by the index in TPortAudio's input list; the value is the description copied at
  // RecordInit.
  std::map<int, TPaDevice> Devices;
  int LastInit = -1;
};

TRecordDevices& Records() {
  static TRecordDevices* gRecords = new TRecordDevices;  // threads may outlive static destruction
  return *gRecords;
}

thread_local int tRecordDevice = -1;

// The thread's own choice counts only while that device is still initialised, because another
// thread may have freed it. Otherwise LastInit applies, which is -1 when no device is initialised.
int CurrentRecordDevice() {
  TRecordDevices& records = Records();
  std::lock_guard g(records.Lock);
  if (tRecordDevice >= 0 && records.Devices.count(tRecordDevice)) return tRecordDevice;
  return records.LastInit;
}

// Scales a peak to 0..32768: 0.5 gives 16384, and 1.0 or more gives 32768, so two levels fit in
// one 32-bit word. The negated test also turns NaN into 0.
uint32_t LevelWordOf(float iPeak) {
  const float v = iPeak * 32768.0f;
  if (!(v > 0)) return 0;
  return v >= 32768.0f ? 32768u : uint32_t(v);
}

}  // namespace

TRecordChannel::TRecordChannel(int iRecordDevice, const TPaDevice& iPaDevice, uint32_t iFreq, uint32_t iChans,
                               uint32_t iFlags, uint32_t iBytesPerSample, uint32_t iPeriodMs, TRecordProc iProc,
                               void* iUser)
    : TChannel(iFreq, iChans, iFlags, CTYPE_RECORD, iBytesPerSample),
      fRecordDevice(iRecordDevice),
      fPaDevice(iPaDevice),
      fPeriodMs(iPeriodMs),
      fProc(iProc),
      fUser(iUser) {
  SetDeviceIndex(-1);  // no output device plays it
}

TRecordChannel::~TRecordChannel() {
  CloseStream();
  std::lock_guard t(fThreadLock);
  if (fThread.joinable()) fThread.detach();  // only when the thread freed the last reference itself
}

// The channel must already be owned by a shared_ptr, since the thread takes a reference through
// shared_from_this. The buffers are made first because the callback writes to the ring as soon as
// the stream runs; the thread comes next, and the stream starts last.
int TRecordChannel::Open(bool iPaused) {
  fPaused.store(iPaused);
  const uint32_t want = Chans();
  fInputChans = std::clamp<uint32_t>(want, 1, uint32_t(std::max(fPaDevice.Channels, 1)));
  TPortAudio& system = TPortAudio::Get();
  std::lock_guard g(fStreamLock);
  std::lock_guard pa(system.Lock());
  PaStreamParameters in{};
  in.device = fPaDevice.PaIndex;
  in.channelCount = int(fInputChans);
  in.sampleFormat = paFloat32;
  const PaDeviceInfo* info = Pa_GetDeviceInfo(fPaDevice.PaIndex);
  in.suggestedLatency = info ? info->defaultLowInputLatency : 0.02;
  // The caller's rate when the input offers it, else the input's own,
  // converted here.
  fInputRate = Pa_IsFormatSupported(&in, nullptr, double(Rate())) == paFormatIsSupported
                   ? Rate()
                   : uint32_t(std::lround(fPaDevice.DefaultRate > 0 ? fPaDevice.DefaultRate : 44100.0));
  try {
    // At 48000 Hz and a 100 ms period this is 4800 frames; the ring is then asked for 4 * 4800 +
    // 24000 = 43200 frames, or 0.9 s.
    const size_t periodFrames = size_t(fPeriodMs) * fInputRate / 1000;
    // Room for a few periods, so a slow record procedure does not lose data.
    fRing = std::make_unique<TSampleRing>(4 * periodFrames + size_t(fInputRate) / 2, fInputChans);
    if (fInputRate != Rate()) fResampler = std::make_unique<TResampler>(fInputRate, Rate(), want, kChunk);
    fInput.assign(size_t(kChunk) * 2 * want * std::max<uint32_t>(1, fInputRate / std::max<uint32_t>(1, Rate()) + 1),
                  0.0f);
    fOutput.assign(size_t(kChunk) * want, 0.0f);
    fBytes.assign(size_t(kChunk) * want * BytesPerSample(), 0);
  } catch (...) {
    return ERROR_MEM;
  }
  PaStream* stream = nullptr;
  PaError error = system.OpenStream(
      [&] {
        return Pa_OpenStream(&stream, &in, nullptr, double(fInputRate), paFramesPerBufferUnspecified, paNoFlag,
                             reinterpret_cast<PaStreamCallback*>(&TRecordChannel::PaCallback), this);
      },
      fPaDevice.IsJack());
  if (error != paNoError) {
    fOpenError = TPortAudio::ErrorText(error);
    return error == paInvalidSampleRate ? ERROR_FORMAT : ERROR_DRIVER;
  }
  fStream = stream;
  try {
    std::lock_guard t(fThreadLock);
    fQuit = false;
    // The thread holds its own reference, so the channel stays alive while the thread works on it.
    fThread = std::thread([this, self = shared_from_this()]() mutable { CaptureThread(std::move(self)); });
  } catch (...) {
    // Goes to the system directly, since fStreamLock and PortAudio's lock are already held here
    // and the channel's own CloseStream would lock them again.
    system.CloseStream(stream, fPaDevice.IsJack());
    fStream = nullptr;
    return ERROR_MEM;
  }
  error = Pa_StartStream(stream);
  if (error != paNoError) {
    fOpenError = TPortAudio::ErrorText(error);
    return ERROR_START;  // the caller frees the channel, which closes the stream
  }
  fStarted = true;
  return ERROR_OK;
}

// A repeated call finds fStream null and does nothing. The callback check applies only to a
// started stream and comes before PortAudio's lock is taken, because it may watch the counter for
// up to a second. Pa_StopStream returns once the callback has finished, so none touches the ring
// after it.
void TRecordChannel::CloseStream() {
  std::lock_guard g(fStreamLock);
  if (!fStream) return;
  if (fStarted && !TPortAudio::CallbacksRun(fCallbacks)) {
    // Its driver went away: left as it is, and this channel with it (see CallbacksRun).
    fStream = nullptr;
    if (std::shared_ptr<TChannel> self = weak_from_this().lock()) TPortAudio::KeepForever(self);
    return;
  }
  TPortAudio& system = TPortAudio::Get();
  std::lock_guard pa(system.Lock());
  Pa_StopStream(fStream);
  system.CloseStream(fStream, fPaDevice.IsJack());
  fStream = nullptr;
}

// The join happens outside fThreadLock, because the thread needs that lock to wake and see fQuit.
// Moving fThread out leaves it empty, so a second call finds nothing to join.
void TRecordChannel::SourceClose() {
  fStopped.store(true);
  CloseStream();
  std::thread thread;
  {
    std::lock_guard t(fThreadLock);
    fQuit = true;
    thread = std::move(fThread);
  }
  fCondition.notify_one();
  if (!thread.joinable()) return;
  if (thread.get_id() == std::this_thread::get_id())
    thread.detach();  // stopped from its own record procedure: the thread ends after it returns
  else
    thread.join();
}

int TRecordChannel::Pause() {
  if (fStopped.load()) return ERROR_NOPLAY;
  if (fPaused.exchange(true)) return ERROR_ALREADY;
  fLevel.store(0);
  return ERROR_OK;
}

int TRecordChannel::Resume() {
  if (fStopped.load()) return ERROR_NOPLAY;
  fPaused.store(false);
  return ERROR_OK;
}

uint32_t TRecordChannel::ActiveState() const noexcept {
  if (fStopped.load()) return ACTIVE_STOPPED;
  return fPaused.load() ? ACTIVE_PAUSED : ACTIVE_PLAYING;
}

// The state is tested as well as fLevel, because a Deliver under way during Pause may store a
// level after Pause cleared it.
uint32_t TRecordChannel::Level() const noexcept {
  if (ActiveState() != ACTIVE_PLAYING) return 0;
  return fLevel.load(std::memory_order_relaxed);
}

// Runs on PortAudio's callback thread, where a wait would cause drop-outs, so it takes no lock and
// only copies into the ring. The counter moves even without input, as CallbacksRun judges the
// stream by it.
int TRecordChannel::PaCallback(const void* iInput, void*, unsigned long iFrames, const void*, unsigned long,
                               void* iUser) {
  auto* self = static_cast<TRecordChannel*>(iUser);
  self->fCallbacks.fetch_add(1, std::memory_order_relaxed);
  if (!iInput) return paContinue;
  const float* in = static_cast<const float*>(iInput);
  TSampleRing& ring = *self->fRing;
  size_t left = iFrames;
  while (left > 0) {
    size_t room = 0;
    float* region = ring.WriteRegion(room);
    if (room == 0) {
      // The capture thread is behind: the newest frames are lost, the
      // delivered ones stay continuous up to here.
      self->fOverruns.fetch_add(1, std::memory_order_relaxed);
      break;
    }
    const size_t n = std::min(room, left);
    std::memcpy(region, in, n * ring.Channels() * sizeof(float));
    ring.Commit(n);
    in += n * ring.Channels();
    left -= n;
  }
  return paContinue;
}

int TRecordChannel::RenderSource(float* oBuffer, int iFrames, bool) noexcept {
  const int n = std::min(iFrames, fBlockFrames - fBlockTaken);
  if (n <= 0) return 0;
  std::memcpy(oBuffer, fBlock + size_t(fBlockTaken) * Chans(), size_t(n) * Chans() * sizeof(float));
  fBlockTaken += n;
  return n;
}

void TRecordChannel::CaptureThread(std::shared_ptr<TChannel> iSelf) {
  char name[16];
  std::snprintf(name, sizeof name, "AudioCapture %d", fRecordDevice);
  pthread_setname_np(pthread_self(), name);
  for (;;) {
    {
      std::unique_lock lock(fThreadLock);
      // Ends at the deadline or when fQuit is set. The lock is released before Deliver, so
      // SourceClose can set fQuit while the procedure runs.
      Clock().WaitUntil(lock, fCondition, DeadlineAfter(fPeriodMs), [this] { return fQuit; });
      if (fQuit) break;
    }
    if (fStopped.load()) continue;
    if (!Deliver()) {
      // The procedure asked to stop: the input closes, the handle stays
      // until the recording is freed.
      fStopped.store(true);
      fLevel.store(0);
      CloseStream();
    }
  }
  // Dropped here: when this was the last reference, the channel goes with
  // its thread, which the destructor then lets run to its end.
  iSelf.reset();
}

// Empties the ring in steps of at most kChunk frames. Returns false only when the procedure asks
// to stop, and true when too little input is left or the recording was stopped during the call.
bool TRecordChannel::Deliver() {
  TSampleRing& ring = *fRing;
  const uint32_t chans = Chans();
  const uint32_t inChans = fInputChans;
  // Converts input frames [iFrom, iFrom + iFrames) into the output's
  // channels at oDest.
  auto convert = [&](uint64_t iFrom, size_t iFrames, float* oDest) {
    float frame[kMaxRecordChans];
    for (size_t f = 0; f < iFrames; ++f) {
      ring.CopyOut(iFrom + f, frame, 1);
      if (chans == 1 && inChans > 1) {
        float sum = 0;
        for (uint32_t c = 0; c < inChans; ++c) sum += frame[c];
        oDest[f] = sum / float(inChans);
      } else {
        for (uint32_t c = 0; c < chans; ++c) oDest[f * chans + c] = frame[std::min(c, inChans - 1)];
      }
    }
  };
  for (;;) {
    const uint64_t read = ring.ReadIndex();
    const uint64_t available = ring.PublishedWriteIndex() - read;
    int frames = 0;
    if (!fResampler) {
      frames = int(std::min<uint64_t>(available, kChunk));
      if (frames == 0) return true;
      convert(read, size_t(frames), fOutput.data());
      // Moved only after the conversion, because it gives the frames back to the callback for
      // overwriting.
      ring.SetReadIndex(read + uint64_t(frames));
    } else {
      frames = kChunk;
      int need = fResampler->InputNeeded(frames);
      // Halves the step until the waiting input suffices, down to 16 frames. From 48000 to 44100
      // Hz, by the ratio alone, 1024 frames need about 1115 of input; with 600 waiting, a step of
      // 512 needing about 557 goes through.
      while (frames > 16 && uint64_t(need) > available) {
        frames /= 2;
        need = fResampler->InputNeeded(frames);
      }
      if (uint64_t(need) > available) return true;  // the rest comes with the next period
      convert(read, size_t(need), fResampler->InputRegion());
      fResampler->CommitInput(need);
      ring.SetReadIndex(read + uint64_t(need));
      fResampler->Produce(fOutput.data(), frames);
    }
    // Tested after the read index has moved, so the ring keeps draining and Resume begins with
    // current input.
    if (fPaused.load()) continue;  // paused: captured data is dropped
    // DSPs and levels through the channel's own processing.
    fBlock = fOutput.data();
    fBlockFrames = frames;
    fBlockTaken = 0;
    TRenderContext context;
    context.RealTime = true;
    std::vector<float>& data = fInput;  // Render's output (DSPs applied)
    if (data.size() < size_t(frames) * chans) data.resize(size_t(frames) * chans);
    // Render fetches the block through RenderSource, so its destination must be a buffer other
    // than fOutput, which fBlock points into.
    Render(data.data(), frames, context);
    // The level: peaks of the last 20 ms of this buffer.
    const int tail = std::min(frames, int(std::max<uint32_t>(1, Rate() / 50)));
    float l = 0, r = 0;
    PeakLeftRight(data.data() + size_t(frames - tail) * chans, tail, chans, l, r);
    fLevel.store(LevelWordOf(l) | (LevelWordOf(r) << 16), std::memory_order_relaxed);
    if (!fProc) continue;
    const size_t samples = size_t(frames) * chans;
    FloatToFormat(data.data(), fBytes.data(), samples, BytesPerSample());
    bool more = true;
    try {
      more = fProc(GetHandle(), fBytes.data(), uint32_t(samples * BytesPerSample()), fUser);
    } catch (...) {
      // A failing procedure does not end the capture thread.
    }
    if (!more) return false;
    if (fStopped.load()) return true;
  }
}

std::shared_ptr<TRecordChannel> FindRecordChannel(Handle iHandle) {
  return std::dynamic_pointer_cast<TRecordChannel>(TLibrary::Get().Channels.Find(iHandle));
}

// Removing the handle first lets just one of several concurrent callers close the channel; the
// local reference keeps it alive meanwhile.
bool StopRecording(Handle iHandle) {
  std::shared_ptr<TChannel> channel = TLibrary::Get().Channels.Remove(iHandle);
  if (!channel) return Fail(ERROR_HANDLE, false);
  channel->Close();
  return Ok(true);
}

}  // namespace tessaron::alib::detail

namespace tessaron::alib {

using namespace detail;

bool RecordGetDeviceInfo(uint32_t iDevice, TDeviceInfo* oInfo) {
  if (!oInfo) return Fail(ERROR_ILLPARAM, false);
  // The list is read again only when an enumeration of the outputs starts
  // (GetDeviceInfo of device 0): that refresh reads both lists, so outputs
  // enumerated just before keep their numbers while the inputs are listed.
  std::vector<TPaDevice> inputs = TPortAudio::Get().Inputs(false);
  if (iDevice >= inputs.size()) return Fail(ERROR_DEVICE, false);
  const TPaDevice& device = inputs[iDevice];
  oInfo->Name = device.Name;
  oInfo->Driver = device.Driver;
  TRecordDevices& records = Records();
  std::lock_guard g(records.Lock);
  oInfo->Flags = DEVICE_ENABLED | (device.IsDefault ? DEVICE_DEFAULT : 0) |
                 (records.Devices.count(int(iDevice)) ? DEVICE_INIT : 0);
  return Ok(true);
}

// Opens no stream: it stores a copy of the device's description and makes the device the calling
// thread's choice. -1 picks the default input and fails when the list marks none.
bool RecordInit(int iDevice) {
  std::vector<TPaDevice> inputs = TPortAudio::Get().Inputs(false);
  if (iDevice == -1) {
    auto it = std::find_if(inputs.begin(), inputs.end(), [](const TPaDevice& d) { return d.IsDefault; });
    if (it == inputs.end()) return Fail(ERROR_DEVICE, false);
    iDevice = int(it - inputs.begin());
  }
  if (iDevice < 0 || size_t(iDevice) >= inputs.size()) return Fail(ERROR_DEVICE, false);
  TRecordDevices& records = Records();
  std::lock_guard g(records.Lock);
  if (records.Devices.count(iDevice)) return Fail(ERROR_ALREADY, false);
  records.Devices[iDevice] = inputs[size_t(iDevice)];
  records.LastInit = iDevice;
  tRecordDevice = iDevice;
  return Ok(true);
}

// The recordings are closed before records.Lock is taken, because closing joins a capture thread
// whose procedure may itself call a function that needs this lock, such as RecordGetDevice.
bool RecordFree() {
  const int device = CurrentRecordDevice();
  if (device < 0) return Fail(ERROR_INIT, false);
  // Its recordings stop first.
  for (const std::shared_ptr<TChannel>& channel : TLibrary::Get().Channels.All()) {
    auto* record = dynamic_cast<TRecordChannel*>(channel.get());
    if (record && record->RecordDevice() == device && TLibrary::Get().Channels.Remove(channel->GetHandle()))
      channel->Close();
  }
  TRecordDevices& records = Records();
  std::lock_guard g(records.Lock);
  records.Devices.erase(device);
  // With 0 and 2 initialised and 2 the latest, freeing 2 makes 0, the lowest number remaining, the
  // fallback.
  if (records.LastInit == device) records.LastInit = records.Devices.empty() ? -1 : records.Devices.begin()->first;
  return Ok(true);
}

bool RecordSetDevice(uint32_t iDevice) {
  TRecordDevices& records = Records();
  {
    std::lock_guard g(records.Lock);
    if (iDevice <= 0x7FFFFFFF && records.Devices.count(int(iDevice))) {
      tRecordDevice = int(iDevice);
      return Ok(true);
    }
  }
  // Asked for without records.Lock, as Inputs may wait for a list read under way. The count tells
  // a device that does not exist from one that is not initialised.
  const size_t count = TPortAudio::Get().Inputs(false).size();
  return Fail(iDevice >= count ? ERROR_DEVICE : ERROR_INIT, false);
}

uint32_t RecordGetDevice() {
  const int device = CurrentRecordDevice();
  if (device < 0) return Fail(ERROR_INIT, NO_DATA);
  return Ok(uint32_t(device));
}

Handle RecordStart(uint32_t iFreq, uint32_t iChans, uint32_t iFlags, TRecordProc iProc, void* iUser) {
  const int device = CurrentRecordDevice();
  TPaDevice paDevice;
  {
    TRecordDevices& records = Records();
    std::lock_guard g(records.Lock);
    auto it = device < 0 ? records.Devices.end() : records.Devices.find(device);
    if (it == records.Devices.end()) return Fail<Handle>(ERROR_INIT, 0);
    paDevice = it->second;
  }
  if (iFreq == 0) iFreq = paDevice.DefaultRate > 0 ? uint32_t(std::lround(paDevice.DefaultRate)) : 44100;
  if (iFreq < 1000 || iFreq > 384000) return Fail<Handle>(ERROR_FREQ, 0);
  if (iChans == 0) iChans = std::clamp<uint32_t>(uint32_t(std::max(paDevice.Channels, 1)), 1, 2);
  // Deliver's frame array has room for this many channels.
  if (iChans > kMaxRecordChans) return Fail<Handle>(ERROR_FORMAT, 0);
  const uint32_t bytes = (iFlags & SAMPLE_FLOAT) ? 4 : (iFlags & SAMPLE_8BITS) ? 1 : 2;
  uint32_t period = iFlags >> 16;
  // The high 16 bits of the flags hold the period in milliseconds: 0 means 100, 2 becomes 5 and
  // 5000 becomes 1000.
  period = period == 0 ? 100 : std::clamp<uint32_t>(period, 5, 1000);
  const uint32_t channelFlags = iFlags & (SAMPLE_FLOAT | SAMPLE_8BITS);
  std::shared_ptr<TRecordChannel> channel;
  try {
    channel = std::make_shared<TRecordChannel>(device, paDevice, iFreq, iChans, channelFlags, bytes, period, iProc,
                                               iUser);
  } catch (...) {
    return Fail<Handle>(ERROR_MEM, 0);
  }
  // Registered before Open, because the capture thread may call the procedure with this handle
  // before Open returns.
  const Handle handle = TLibrary::Get().Channels.Add(channel);
  if (!handle) return Fail<Handle>(ERROR_NOCHAN, 0);
  channel->SetHandle(handle);
  const int error = channel->Open((iFlags & RECORD_PAUSE) != 0);
  if (error != ERROR_OK) {
    SetDriverText(channel->OpenErrorText());
    if (TLibrary::Get().Channels.Remove(handle)) channel->Close();
    return Fail<Handle>(error, 0);
  }
  return Ok(handle);
}

}  // namespace tessaron::alib
