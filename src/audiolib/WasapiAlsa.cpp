// The endpoint layer on ALSA.  See AudioLibWASAPI.h.
#include <alsa/asoundlib.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "audiolib/AlsaJackPcms.h"
#include "audiolib/AudioLibWASAPI.h"
#include "audiolib/Channel.h"
#include "audiolib/Library.h"
#include "audiolib/PortAudioSystem.h"

namespace tessaron::alib {

using namespace detail;

namespace {

// The endpoint index the calling thread works on. WASAPIInit and WASAPISetDevice set it; the other
// calls look it up in the Open map, so a thread that has chosen no device gets ERROR_INIT.
// WASAPIFree leaves the old number in place, and the failed lookup is what marks it as stale.
thread_local int tWasapiDevice = -1;

// Swallows ALSA's messages; probing PCMs that are busy or badly configured would otherwise print
// to stderr.
void SilentAlsa(const char*, int, const char*, int, const char*, ...) {}

// One direction of one PCM: a PCM that both plays and records gives two of these with the same ID.
// The periods are in seconds.
struct TEndpoint {
  std::string Name;
  std::string ID;
  bool Input = false;
  uint32_t Flags = 0;
  float MinPeriod = 0;
  float DefPeriod = 0;
  uint32_t MixFreq = 0;
  uint32_t MixChans = 0;
};

// A prefix test: "hw:0,0" passes, "plughw:0,0" does not.
bool IsCardDevice(const std::string& iName) { return iName.rfind("hw:", 0) == 0; }

// The shared mix format and period limits of a PCM; false when it does not
// open now.
bool Probe(TEndpoint& ioEndpoint) {
  snd_pcm_t* pcm = nullptr;
  // Non-blocking, so that a device in use fails at once instead of holding up the enumeration.
  if (snd_pcm_open(&pcm, ioEndpoint.ID.c_str(), ioEndpoint.Input ? SND_PCM_STREAM_CAPTURE : SND_PCM_STREAM_PLAYBACK,
                   SND_PCM_NONBLOCK) < 0)
    return false;
  snd_pcm_hw_params_t* params;
  snd_pcm_hw_params_alloca(&params);
  bool ok = snd_pcm_hw_params_any(pcm, params) >= 0;
  if (ok) {
    unsigned int channels = 2;
    // Other PCMs are asked for stereo; a card is asked for its own maximum, cut to 8.
    if (IsCardDevice(ioEndpoint.ID)) {
      snd_pcm_hw_params_get_channels_max(params, &channels);
      channels = std::min(channels, 8u);
    }
    ok = snd_pcm_hw_params_set_channels_near(pcm, params, &channels) >= 0;
    unsigned int rate = 48000;
    ok = ok && snd_pcm_hw_params_set_rate_near(pcm, params, &rate, nullptr) >= 0;
    unsigned int minPeriod = 0;
    int dir = 0;
    // Read after channels and rate are narrowed, so the limit belongs to that format. ALSA answers
    // in microseconds: 2667 becomes a MinPeriod of 0.002667 s, while DefPeriod stays at 0.01 s.
    if (snd_pcm_hw_params_get_period_time_min(params, &minPeriod, &dir) < 0) minPeriod = 0;
    ioEndpoint.MixFreq = rate;
    ioEndpoint.MixChans = channels;
    ioEndpoint.MinPeriod = float(minPeriod) / 1e6f;
    ioEndpoint.DefPeriod = std::max(ioEndpoint.MinPeriod, 0.01f);
  }
  snd_pcm_close(pcm);
  return ok;
}

// Builds the list whose positions are the device numbers of the WASAPI calls. The callers hold
// TWasapiDevices::Lock. Every listed endpoint is opened once, so this can take a while.
std::vector<TEndpoint> Enumerate() {
  snd_lib_error_set_handler(&SilentAlsa);
  // A sound-card list still being read ahead opens ALSA's PCMs too.
  TPortAudio::Get().FinishReadAhead();
  // Each endpoint is opened to be looked at: JACK's only when JACK is wanted.
  FollowJackChoiceInAlsa();
  std::vector<TEndpoint> result;
  void** hints = nullptr;
  if (snd_device_name_hint(-1, "pcm", &hints) < 0 || !hints) return result;
  for (void** h = hints; *h; ++h) {
    // ALSA allocates these three strings with malloc and returns null for a missing one; they are
    // freed at the end of the loop body.
    char* name = snd_device_name_get_hint(*h, "NAME");
    char* desc = snd_device_name_get_hint(*h, "DESC");
    char* ioid = snd_device_name_get_hint(*h, "IOID");
    const std::string id = name ? name : "";
    // Plain names (the servers' PCMs, the user's own) and the cards'
    // devices; not the many views of a card ("front:", "plughw:", ...).
    if (!id.empty() && (id.find(':') == std::string::npos || IsCardDevice(id))) {
      std::string text = desc ? desc : id;
      std::replace(text.begin(), text.end(), '\n', ' ');
      // A PCM without an IOID works in both directions and gives an output endpoint, then an input
      // one.
      for (bool input : {false, true}) {
        if (ioid && std::strcmp(ioid, input ? "Output" : "Input") == 0) continue;
        TEndpoint endpoint;
        endpoint.ID = id;
        endpoint.Name = text;
        endpoint.Input = input;
        endpoint.Flags = (input ? DEVICE_INPUT : 0) | (id == "default" ? DEVICE_DEFAULT : 0) |
                         (input && id.find("CARD=Loopback") != std::string::npos ? DEVICE_LOOPBACK : 0);
        // A PCM that fails the probe stays in the list, only without DEVICE_ENABLED.
        if (Probe(endpoint)) endpoint.Flags |= DEVICE_ENABLED;
        result.push_back(endpoint);
      }
    }
    free(name);
    free(desc);
    free(ioid);
  }
  snd_device_name_free_hint(hints);
  return result;
}

// An open endpoint.
class TWasapiDevice {
 public:
  // Stop returns before it touches the PCM when there is no thread, so this also cleans up after
  // an Open that failed halfway. The thread uses fPcm and must be joined before the close.
  ~TWasapiDevice() {
    Stop(true);
    if (fPcm) snd_pcm_close(fPcm);
  }

  // An error code.
  int Open(const TEndpoint& iEndpoint, uint32_t iFreq, uint32_t iChans, uint32_t iFlags, float iBuffer, float iPeriod,
           TWASAPIProc iProc, void* iUser) {
    // The order is ALSA's: narrow the hardware parameters, commit them, read back what was
    // granted, then set the software parameters. An error return after the PCM has opened leaves
    // fPcm set for the destructor to close.
    fInput = iEndpoint.Input;
    fFlags = iFlags;
    fProc = iProc;
    fUser = iUser;
    const bool exclusive = iFlags & WASAPI_EXCLUSIVE;
    const bool autoFormat = iFlags & WASAPI_AUTOFORMAT;
    // Without WASAPI_AUTOFORMAT, exclusive mode does not fall back on the endpoint's mix format,
    // so both values must be given.
    if (exclusive && !autoFormat && (iFreq == 0 || iChans == 0)) return ERROR_FORMAT;
    // These flags keep ALSA's plug layer from converting rate, channels or sample format.
    const int mode = exclusive ? SND_PCM_NO_AUTO_RESAMPLE | SND_PCM_NO_AUTO_CHANNELS | SND_PCM_NO_AUTO_FORMAT : 0;
    if (snd_pcm_open(&fPcm, iEndpoint.ID.c_str(), fInput ? SND_PCM_STREAM_CAPTURE : SND_PCM_STREAM_PLAYBACK, mode) < 0) {
      fPcm = nullptr;
      return ERROR_DRIVER;
    }
    snd_pcm_hw_params_t* params;
    snd_pcm_hw_params_alloca(&params);
    if (snd_pcm_hw_params_any(fPcm, params) < 0 ||
        snd_pcm_hw_params_set_access(fPcm, params, SND_PCM_ACCESS_RW_INTERLEAVED) < 0)
      return ERROR_DRIVER;
    if (snd_pcm_hw_params_set_rate_resample(fPcm, params, exclusive ? 0 : 1) < 0 && !exclusive) return ERROR_DRIVER;
    // Float when the PCM takes it, else 32 or 16-bit integers.
    const std::pair<snd_pcm_format_t, uint32_t> formats[] = {{SND_PCM_FORMAT_FLOAT_LE, WASAPI_FORMAT_FLOAT},
                                                             {SND_PCM_FORMAT_S32_LE, WASAPI_FORMAT_32BIT},
                                                             {SND_PCM_FORMAT_S16_LE, WASAPI_FORMAT_16BIT}};
    bool formatSet = false;
    for (auto [alsa, ours] : formats)
      if (snd_pcm_hw_params_test_format(fPcm, params, alsa) == 0 &&
          snd_pcm_hw_params_set_format(fPcm, params, alsa) == 0) {
        fFormat = ours;
        formatSet = true;
        break;
      }
    if (!formatSet) return ERROR_FORMAT;
    // Zero stands for the probed mix value. A request for 44100 Hz with iChans 0 is therefore not
    // exact, and the PCM may settle on a nearby rate.
    unsigned int chans = iChans ? iChans : iEndpoint.MixChans;
    unsigned int rate = iFreq ? iFreq : iEndpoint.MixFreq;
    // The format asked for, or with WASAPI_AUTOFORMAT the nearest the PCM
    // takes (in exclusive mode: the nearest the card itself takes).
    const bool exact = !autoFormat && iChans && iFreq;
    if (exact) {
      if (snd_pcm_hw_params_set_channels(fPcm, params, chans) < 0) return ERROR_FORMAT;
      if (snd_pcm_hw_params_set_rate(fPcm, params, rate, 0) < 0) return ERROR_FORMAT;
    } else {
      if (snd_pcm_hw_params_set_channels_near(fPcm, params, &chans) < 0) return ERROR_FORMAT;
      if (snd_pcm_hw_params_set_rate_near(fPcm, params, &rate, nullptr) < 0) return ERROR_FORMAT;
    }
    // Seconds become microseconds, with 50 ms and 10 ms for requests of zero or less. The period
    // is held to half the buffer so that two fit: 0.01 s for both gives 10000 and 5000.
    unsigned int bufferUs = unsigned(std::clamp(iBuffer > 0 ? iBuffer : 0.05f, 0.005f, 5.0f) * 1e6f);
    unsigned int periodUs = unsigned(std::clamp(iPeriod > 0 ? iPeriod : 0.01f, 0.001f, 1.0f) * 1e6f);
    periodUs = std::min(periodUs, bufferUs / 2);
    snd_pcm_hw_params_set_buffer_time_near(fPcm, params, &bufferUs, nullptr);
    snd_pcm_hw_params_set_period_time_near(fPcm, params, &periodUs, nullptr);
    if (snd_pcm_hw_params(fPcm, params) < 0) return ERROR_FORMAT;
    // The "near" calls may have settled on other values, so the rest of the class works with what
    // the PCM granted, not with what was asked.
    snd_pcm_uframes_t period = 0, buffer = 0;
    snd_pcm_hw_params_get_period_size(params, &period, nullptr);
    snd_pcm_hw_params_get_buffer_size(params, &buffer);
    snd_pcm_hw_params_get_channels(params, &chans);
    snd_pcm_hw_params_get_rate(params, &rate, nullptr);
    fChans = chans;
    fRate = rate;
    // StepFrames divides by fPeriod and clamps between fPeriod and fBuffer, so the period must not
    // be zero nor the buffer smaller than it.
    fPeriod = uint32_t(std::max<snd_pcm_uframes_t>(period, 16));
    fBuffer = uint32_t(std::max<snd_pcm_uframes_t>(buffer, fPeriod));
    snd_pcm_sw_params_t* sw;
    snd_pcm_sw_params_alloca(&sw);
    snd_pcm_sw_params_current(fPcm, sw);
    snd_pcm_sw_params_set_avail_min(fPcm, sw, fPeriod);
    // Playback starts by itself once a period is written. Capture starts with any read, which also
    // restarts it after snd_pcm_recover has only prepared the stream.
    snd_pcm_sw_params_set_start_threshold(fPcm, sw, fInput ? 1 : fPeriod);
    snd_pcm_sw_params(fPcm, sw);
    // The thread waits in snd_pcm_wait, bounded, so that a stop is seen.
    snd_pcm_nonblock(fPcm, 1);
    // Buffers for the largest step: the whole ALSA buffer.
    fFloat = std::make_unique<float[]>(size_t(fBuffer) * fChans);
    // Four bytes a sample hold the widest of the formats; 16-bit samples fill half.
    fRaw = std::make_unique<uint8_t[]>(size_t(fBuffer) * fChans * 4);
    return ERROR_OK;
  }

  TWASAPIInfo Info() const {
    TWASAPIInfo info;
    info.InitFlags = fFlags;
    info.Freq = fRate;
    info.Chans = fChans;
    info.Format = fFormat;
    // Counted in floats, which is what the callback sees whatever fFormat is: 2400 stereo frames
    // are 19200 bytes.
    info.BufLen = fBuffer * fChans * 4;
    info.Period = fPeriod;
    return info;
  }

  int Start() {
    std::lock_guard g(fStateLock);
    // Also true for a thread that has ended but was not joined; assigning over it would terminate
    // the process.
    if (fThread.joinable()) return ERROR_ALREADY;
    fQuit = false;
    // Makes the PCM usable again after a drop or an xrun. Playback is not started here because its
    // start threshold does that.
    snd_pcm_prepare(fPcm);
    if (fInput) snd_pcm_start(fPcm);
    fThread = std::thread([this] { Execute(); });
    return ERROR_OK;
  }

  // The handle is moved out under the lock, so of two callers only one joins. The join itself runs
  // unlocked, because the thread takes fStateLock in Quit and Pace and could not finish otherwise.
  bool Stop(bool iReset) {
    std::thread thread;
    {
      std::lock_guard g(fStateLock);
      if (!fThread.joinable()) return false;
      fQuit = true;
      thread = std::move(fThread);
    }
    fWake.notify_all();
    thread.join();  // it waits in ALSA for at most 50 ms at a time
    // Throws away what is still queued; without iReset those frames are left to the PCM.
    if (iReset) snd_pcm_drop(fPcm);
    return true;
  }

  // True from Start until Stop, even when the thread has returned by itself, because its handle is
  // still waiting for the join.
  bool Started() {
    std::lock_guard g(fStateLock);
    return fThread.joinable();
  }

 private:
  bool Quit() {
    std::lock_guard g(fStateLock);
    return fQuit;
  }

  // Keeps the thread from running ahead of real time on a PCM that takes or
  // gives data at once: iFrames done since iStart may lead by the buffer.
  bool Pace(std::chrono::steady_clock::time_point iStart, uint64_t iFrames) {
    // At 48000 Hz with a buffer of 2400 frames, 2880 frames done leave 480 over the buffer, due 10
    // ms after the start; up to 2400 nothing waits. A stop ends the wait early and gives false.
    const auto due = iStart + std::chrono::microseconds(
                                  int64_t((iFrames > fBuffer ? iFrames - fBuffer : 0) * 1000000 / fRate));
    std::unique_lock lock(fStateLock);
    fWake.wait_until(lock, due, [&] { return fQuit; });
    return !fQuit;
  }

  void ToRaw(uint32_t iFrames) {
    const size_t n = size_t(iFrames) * fChans;
    const float* in = fFloat.get();
    switch (fFormat) {
      case WASAPI_FORMAT_16BIT: {
        auto* out = reinterpret_cast<int16_t*>(fRaw.get());
        // Clamped first, since a mix may pass full scale and the integer would wrap. 1.0 becomes
        // 32767 and -1.0 becomes -32767.
        for (size_t i = 0; i < n; ++i) out[i] = int16_t(std::lrint(std::clamp(in[i], -1.0f, 1.0f) * 32767.0f));
        break;
      }
      case WASAPI_FORMAT_32BIT: {
        auto* out = reinterpret_cast<int32_t*>(fRaw.get());
        // Done in double: 2147483647 has no exact float and would round up to 2147483648, past the
        // range of int32_t.
        for (size_t i = 0; i < n; ++i)
          out[i] = int32_t(std::llrint(std::clamp(double(in[i]), -1.0, 1.0) * 2147483647.0));
        break;
      }
      default: std::memcpy(fRaw.get(), in, n * 4); break;
    }
  }

  void FromRaw(uint32_t iFrames) {
    const size_t n = size_t(iFrames) * fChans;
    float* out = fFloat.get();
    switch (fFormat) {
      case WASAPI_FORMAT_16BIT: {
        const auto* in = reinterpret_cast<const int16_t*>(fRaw.get());
        // Dividing by 32768 puts the lowest sample at exactly -1.0 and keeps 32767 just below 1.0.
        for (size_t i = 0; i < n; ++i) out[i] = float(in[i]) / 32768.0f;
        break;
      }
      case WASAPI_FORMAT_32BIT: {
        const auto* in = reinterpret_cast<const int32_t*>(fRaw.get());
        for (size_t i = 0; i < n; ++i) out[i] = float(double(in[i]) / 2147483648.0);
        break;
      }
      default: std::memcpy(out, fRaw.get(), n * 4); break;
    }
  }

  // Frames for the next step: one period (event driven), or what the
  // buffer has room for or holds, at least a period.
  uint32_t StepFrames() {
    if (fFlags & WASAPI_EVENT) return fPeriod;
    // The timeout is about one period and at least 1 ms: 480 frames at 48000 Hz give 10.
    snd_pcm_wait(fPcm, int(std::max<uint64_t>(1, uint64_t(fPeriod) * 1000 / fRate)));
    const snd_pcm_sframes_t avail = snd_pcm_avail_update(fPcm);
    // Errors land here too; the read or write that follows meets them again and recovers.
    if (avail <= 0) return fPeriod;
    // Rounded down to whole periods: 1100 frames with a period of 480 give 960. The upper bound
    // keeps the step inside fFloat and fRaw.
    return std::clamp(uint32_t(avail) / fPeriod * fPeriod, fPeriod, fBuffer);
  }

  // The body of the endpoint thread. Playback pulls floats from fProc, converts them and writes
  // them out; capture goes the other way. It ends on fQuit or when ALSA cannot recover the PCM.
  void Execute() {
    pthread_setname_np(pthread_self(), fInput ? "WASAPIInput" : "WASAPIOutput");
    TDriverCallbackScope driver;  // mixers pulled here never wait for a decoder
    const auto start = std::chrono::steady_clock::now();
    uint64_t done = 0;
    const size_t frameBytes = size_t(fChans) * 4;
    while (!Quit()) {
      const uint32_t frames = StepFrames();
      if (!fInput) {
        const uint32_t bytes = uint32_t(frames * frameBytes);
        uint32_t got = fProc(fFloat.get(), bytes, fUser);
        // A result above the space offered counts as full, and a part of a sample is dropped: 3001
        // of 3840 bytes count as 3000, and the other 840 become silence.
        got = std::min(got, bytes) / 4 * 4;
        std::memset(reinterpret_cast<uint8_t*>(fFloat.get()) + got, 0, bytes - got);
        ToRaw(frames);
        const size_t sampleBytes = fFormat == WASAPI_FORMAT_16BIT ? 2 : 4;
        uint32_t written = 0;
        while (written < frames && !Quit()) {
          // A non-blocking write may take only some of the frames, so the offset moves on in the
          // PCM's own sample size.
          const snd_pcm_sframes_t n =
              snd_pcm_writei(fPcm, fRaw.get() + size_t(written) * fChans * sampleBytes, frames - written);
          if (n == -EAGAIN) {
            snd_pcm_wait(fPcm, 50);
            continue;
          }
          if (n < 0) {
            // Recovery from an xrun or a suspend prepares the stream again, and the same frames
            // are then retried.
            if (snd_pcm_recover(fPcm, int(n), 1) < 0) return;  // the device is gone
            continue;
          }
          written += uint32_t(n);
        }
      } else {
        uint32_t read = 0;
        // One read that gives data is enough, even a short one; the callback gets just the frames
        // read.
        while (read == 0 && !Quit()) {
          const snd_pcm_sframes_t n = snd_pcm_readi(fPcm, fRaw.get(), frames);
          if (n == -EAGAIN) {
            snd_pcm_wait(fPcm, 50);
            continue;
          }
          if (n < 0) {
            if (snd_pcm_recover(fPcm, int(n), 1) < 0) return;
            continue;
          }
          read = uint32_t(n);
        }
        // Only a stop leaves the loop with nothing read.
        if (read == 0) break;
        FromRaw(read);
        fProc(fFloat.get(), uint32_t(read * frameBytes), fUser);
      }
      done += frames;
      if (!Pace(start, done)) break;
    }
  }

  snd_pcm_t* fPcm = nullptr;
  bool fInput = false;
  uint32_t fFlags = 0;
  TWASAPIProc fProc = nullptr;
  void* fUser = nullptr;
  uint32_t fFormat = WASAPI_FORMAT_FLOAT;
  uint32_t fChans = 0, fRate = 0, fPeriod = 0, fBuffer = 0;
  std::unique_ptr<float[]> fFloat;  // the endpoint thread's
  std::unique_ptr<uint8_t[]> fRaw;
  std::mutex fStateLock;
  std::condition_variable fWake;
  // Guarded by fStateLock; Pace waits for it through fWake.
  bool fQuit = false;
  std::thread fThread;
};

// The process-wide registry. Lock guards the other members. The keys of Open are positions in
// Endpoints, so the list must not be read again while a device is open.
class TWasapiDevices {
 public:
  static TWasapiDevices& Get() {
    static TWasapiDevices* gDevices = new TWasapiDevices;  // never freed: endpoint threads may outlive it
    return *gDevices;
  }
  std::mutex Lock;
  std::vector<TEndpoint> Endpoints;
  bool Listed = false;
  std::map<int, std::unique_ptr<TWasapiDevice>> Open;
};


}  // namespace

bool WASAPIGetDeviceInfo(uint32_t iDevice, TWASAPIDeviceInfo* oInfo) {
  if (!oInfo) return Fail(ERROR_ILLPARAM, false);
  TWasapiDevices& devices = TWasapiDevices::Get();
  std::lock_guard g(devices.Lock);
  // The start of an enumeration reads the list again while nothing is open.
  if (!devices.Listed || (iDevice == 0 && devices.Open.empty())) {
    devices.Endpoints = Enumerate();
    devices.Listed = true;
  }
  // A caller that counts up from 0 finds the end of the list by this error.
  if (iDevice >= devices.Endpoints.size()) return Fail(ERROR_DEVICE, false);
  const TEndpoint& e = devices.Endpoints[iDevice];
  oInfo->Name = e.Name;
  oInfo->ID = e.ID;
  oInfo->Flags = e.Flags | (devices.Open.count(int(iDevice)) ? DEVICE_INIT : 0);
  oInfo->MinPeriod = e.MinPeriod;
  oInfo->DefPeriod = e.DefPeriod;
  oInfo->MixFreq = e.MixFreq;
  oInfo->MixChans = e.MixChans;
  return Ok(true);
}

bool WASAPIInit(int iDevice, uint32_t iFreq, uint32_t iChans, uint32_t iFlags, float iBuffer, float iPeriod,
                TWASAPIProc iProc, void* iUser) {
  if (!iProc) return Fail(ERROR_ILLPARAM, false);
  TWasapiDevices& devices = TWasapiDevices::Get();
  std::lock_guard g(devices.Lock);
  if (!devices.Listed) {
    devices.Endpoints = Enumerate();
    devices.Listed = true;
  }
  if (iDevice < 0 || size_t(iDevice) >= devices.Endpoints.size()) return Fail(ERROR_DEVICE, false);
  // A second init does not reopen the device: it selects it for this thread, ignores the other
  // arguments and reports ERROR_ALREADY.
  if (devices.Open.count(iDevice)) {
    tWasapiDevice = iDevice;
    return Fail(ERROR_ALREADY, false);
  }
  auto device = std::make_unique<TWasapiDevice>();
  const int error = device->Open(devices.Endpoints[size_t(iDevice)], iFreq, iChans, iFlags, iBuffer, iPeriod, iProc,
                                 iUser);
  // The unique_ptr closes a PCM left half set up; the map and the thread's selection are
  // unchanged.
  if (error != ERROR_OK) return Fail(error, false);
  devices.Open[iDevice] = std::move(device);
  tWasapiDevice = iDevice;
  return Ok(true);
}

// The device leaves the map under the lock but is destroyed after the lock is released, since
// joining its thread may have to wait for a running callback.
bool WASAPIFree() {
  std::unique_ptr<TWasapiDevice> device;
  {
    TWasapiDevices& devices = TWasapiDevices::Get();
    std::lock_guard g(devices.Lock);
    auto it = devices.Open.find(tWasapiDevice);
    if (it == devices.Open.end()) return Fail(ERROR_INIT, false);
    device = std::move(it->second);
    devices.Open.erase(it);
  }
  device.reset();  // stops the thread, closes the PCM
  return Ok(true);
}

bool WASAPISetDevice(uint32_t iDevice) {
  TWasapiDevices& devices = TWasapiDevices::Get();
  std::lock_guard g(devices.Lock);
  // A listed endpoint that is not open gives ERROR_INIT, a number past the list ERROR_DEVICE.
  // Before the first enumeration the list is empty, so any number gives the latter.
  if (!devices.Open.count(int(iDevice)))
    return Fail(iDevice < devices.Endpoints.size() ? ERROR_INIT : ERROR_DEVICE, false);
  tWasapiDevice = int(iDevice);
  return Ok(true);
}

uint32_t WASAPIGetDevice() {
  TWasapiDevices& devices = TWasapiDevices::Get();
  std::lock_guard g(devices.Lock);
  // Another thread may have freed the device since this one selected it.
  if (!devices.Open.count(tWasapiDevice)) return Fail(ERROR_INIT, NO_DATA);
  return Ok(uint32_t(tWasapiDevice));
}

namespace {
// Runs iCall on the calling thread's device, or returns iFailure with ERROR_INIT when it is not
// open. The registry lock is held throughout, so the device cannot be freed during the call.
template <class TResult, class TCall>
TResult WithDevice(TResult iFailure, TCall iCall) {
  TWasapiDevices& devices = TWasapiDevices::Get();
  std::lock_guard g(devices.Lock);
  auto it = devices.Open.find(tWasapiDevice);
  if (it == devices.Open.end()) return Fail(ERROR_INIT, iFailure);
  return iCall(*it->second);
}
}  // namespace

bool WASAPIGetInfo(TWASAPIInfo* oInfo) {
  if (!oInfo) return Fail(ERROR_ILLPARAM, false);
  return WithDevice(false, [&](TWasapiDevice& d) {
    *oInfo = d.Info();
    return Ok(true);
  });
}

bool WASAPIStart() {
  return WithDevice(false, [&](TWasapiDevice& d) { return Result(d.Start()); });
}

bool WASAPIStop(bool iReset) {
  return WithDevice(false, [&](TWasapiDevice& d) { return d.Stop(iReset) ? Ok(true) : Fail(ERROR_START, false); });
}

bool WASAPIIsStarted() {
  return WithDevice(false, [&](TWasapiDevice& d) { return Ok(d.Started()); });
}

}  // namespace tessaron::alib
