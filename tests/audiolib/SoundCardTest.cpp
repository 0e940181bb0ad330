// Sound-card output and input on PortAudio.  The JACK tests start a private
// JACK server on the dummy driver, play a sine through a buffered and a
// direct device, connect our output ports to our input ports and capture
// the sine back through a recording.  Without a server (and without a sound
// card, as on CI) the device list holds the no-sound device only.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <alsa/asoundlib.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "audiolib/AudioFixtures.h"
#include "audiolib/AudioLib.h"
#include "audiolib/JackTestServer.h"
#include "audiolib/Library.h"
#include "audiolib/PortAudioDevice.h"
#include "audiolib/PortAudioSystem.h"
#include "interfaces/Clock.h"
#include "support/TestSupport.h"

using namespace tessaron;
using namespace tessaron::test;

namespace {

constexpr const char* kJackDriver = "JACK Audio Connection Kit";

// The library's device numbers of the outputs (inputs) of a driver.
std::vector<uint32_t> OutputsOf(const std::string& iDriver) {
  std::vector<uint32_t> result;
  alib::TDeviceInfo info;
  for (uint32_t i = 0; alib::GetDeviceInfo(i, &info); ++i)
    if (info.Driver == iDriver) result.push_back(i);
  return result;
}

std::vector<uint32_t> InputsOf(const std::string& iDriver) {
  std::vector<uint32_t> result;
  alib::TDeviceInfo info;
  for (uint32_t i = 0; alib::RecordGetDeviceInfo(i, &info); ++i)
    if (info.Driver == iDriver) result.push_back(i);
  return result;
}

// The JACK server's output and input devices.  PortAudio's JACK host API
// may miss a server that answers slowly on a busy machine; the list is read
// again whenever device 0 is asked for.
void AwaitJackDevices(std::vector<uint32_t>& oOutputs, std::vector<uint32_t>& oInputs) {
  for (int attempt = 0; attempt < 40; ++attempt) {
    oOutputs = OutputsOf(kJackDriver);
    oInputs = InputsOf(kJackDriver);
    if (!oOutputs.empty() && !oInputs.empty()) return;
    ClockSleep(250);
  }
}

// A 1 kHz sine at half scale, stereo, at the stream's rate.
struct TSine {
  uint32_t Rate;
  uint64_t Limit = UINT64_MAX;  // frames before the stream ends
  uint64_t Silence = 0;         // frames of silence before the sine
  std::atomic<uint64_t> Frame{0};
  static uint32_t Proc(alib::Handle, void* iBuffer, uint32_t iLength, void* iUser) {
    auto* self = static_cast<TSine*>(iUser);
    auto* out = static_cast<float*>(iBuffer);
    uint64_t frame = self->Frame.load();
    const uint32_t frames = uint32_t(std::min<uint64_t>(iLength / 8, self->Limit - frame));
    for (uint32_t f = 0; f < frames; ++f, ++frame) {
      const float v = frame < self->Silence
                          ? 0.0f
                          : 0.5f * float(std::sin(2.0 * M_PI * 1000.0 * double(frame) / double(self->Rate)));
      out[2 * f] = v;
      out[2 * f + 1] = v;
    }
    self->Frame.store(frame);
    return frames * 8 + (frame == self->Limit ? alib::STREAMPROC_END : 0);
  }
};

double SecondsSince(std::chrono::steady_clock::time_point iStart) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - iStart).count();
}

// What a recording delivered.
struct TInputCapture {
  std::mutex Lock;
  std::condition_variable Changed;
  std::vector<float> Samples;  // left channel
  uint32_t Calls = 0;
  bool StopAfterNext = false;
  static bool Proc(alib::Handle, const void* iBuffer, uint32_t iLength, void* iUser) {
    auto* self = static_cast<TInputCapture*>(iUser);
    const auto* in = static_cast<const float*>(iBuffer);
    std::lock_guard g(self->Lock);
    for (uint32_t i = 0; i + 1 < iLength / 4; i += 2) self->Samples.push_back(in[i]);
    ++self->Calls;
    self->Changed.notify_all();
    return !self->StopAfterNext;
  }
  // Waits until iFrames frames came in after the first signal (and 10 ms
  // more, past a fade-in the driver may make); returns them.
  std::vector<float> WaitForSignal(float iThreshold, size_t iFrames) {
    std::unique_lock lock(Lock);
    std::vector<float> result;
    Changed.wait_for(lock, std::chrono::seconds(15), [&] {
      size_t first = 0;
      while (first < Samples.size() && std::fabs(Samples[first]) < iThreshold) ++first;
      const size_t from = first + 480;
      if (Samples.size() < from + iFrames) return false;
      result.assign(Samples.begin() + long(from), Samples.begin() + long(from + iFrames));
      return true;
    });
    return result;
  }
  // Waits until what comes back has been silent for 0.1 s, then forgets
  // what came so far; false when it stays loud for 10 s.
  bool StartQuiet() {
    std::unique_lock lock(Lock);
    const bool quiet = Changed.wait_for(lock, std::chrono::seconds(10), [&] {
      if (Samples.size() < 4800) return false;
      for (size_t i = Samples.size() - 4800; i < Samples.size(); ++i)
        if (std::fabs(Samples[i]) >= 0.01f) return false;
      return true;
    });
    if (quiet) Samples.clear();
    return quiet;
  }
};

// Zero crossings upwards per second.
double Frequency(const std::vector<float>& iSamples, uint32_t iRate) {
  int crossings = 0;
  for (size_t i = 1; i < iSamples.size(); ++i)
    if (iSamples[i - 1] < 0 && iSamples[i] >= 0) ++crossings;
  return double(crossings) * double(iRate) / double(iSamples.size());
}

struct TSyncRecord {
  std::atomic<bool> Fired{false};
  std::atomic<uint64_t> PlayedAtFiring{0};
  int Device = 0;
  static void Proc(alib::Handle, alib::Handle, uint32_t, void* iUser) {
    auto* self = static_cast<TSyncRecord*>(iUser);
    if (auto device = alib::detail::TLibrary::Get().FindDevice(self->Device))
      self->PlayedAtFiring.store(device->PlayedFrame());
    self->Fired.store(true);
  }
};

}  // namespace

// ---------------------------------------------------------------------------

TEST(SoundCard, WithoutJackServerOnlyOtherDriversAreListed) {
  // A server name nobody runs: the JACK host API finds nothing.
  TEnvScope server("JACK_DEFAULT_SERVER", "tessaron-nobody-" + std::to_string(getpid()));
  TEnvScope noStart("JACK_NO_START_SERVER", "1");
  alib::TDeviceInfo info;
  ASSERT_TRUE(alib::GetDeviceInfo(0, &info));
  EXPECT_EQ(info.Name, "No sound");
  EXPECT_TRUE(OutputsOf(kJackDriver).empty());
  EXPECT_TRUE(InputsOf(kJackDriver).empty());

  // One past the last device: a clear "no such device".
  uint32_t count = 0;
  while (alib::GetDeviceInfo(count, &info)) ++count;
  EXPECT_EQ(alib::ErrorGetCode(), alib::ERROR_DEVICE);
  EXPECT_FALSE(alib::Init(int(count), 44100, 0));
  EXPECT_EQ(alib::ErrorGetCode(), alib::ERROR_DEVICE);
  EXPECT_FALSE(alib::SetDevice(count));
  EXPECT_EQ(alib::ErrorGetCode(), alib::ERROR_DEVICE);

  uint32_t inputs = 0;
  while (alib::RecordGetDeviceInfo(inputs, &info)) ++inputs;
  EXPECT_EQ(alib::ErrorGetCode(), alib::ERROR_DEVICE);
  EXPECT_FALSE(alib::RecordInit(int(inputs)));
  EXPECT_EQ(alib::ErrorGetCode(), alib::ERROR_DEVICE);
  // Nothing initialised: recording has no device.
  EXPECT_EQ(alib::RecordStart(44100, 2, 0, &TInputCapture::Proc, nullptr), 0u);
  EXPECT_EQ(alib::ErrorGetCode(), alib::ERROR_INIT);
}

// The sound cards read ahead on a worker: uses of the list meanwhile wait
// for it and see it as a plain read gives it, and the enumeration that
// follows with the JACK setting of that read takes it without reading
// again; with the other setting it reads again.
TEST(SoundCard, AListReadAheadIsTakenByTheNextEnumerationWithItsJackSetting) {
  TEnvScope server("JACK_DEFAULT_SERVER", "tessaron-nobody-" + std::to_string(getpid()));
  TEnvScope noStart("JACK_NO_START_SERVER", "1");
  alib::detail::TPortAudio& system = alib::detail::TPortAudio::Get();
  const uint32_t jackBefore = alib::GetConfig(alib::CONFIG_JACK);
  auto names = [](const std::vector<alib::detail::TPaDevice>& iDevices) {
    std::vector<std::string> result;
    for (const auto& device : iDevices) result.push_back(device.Driver + "/" + device.Name);
    return result;
  };
  alib::TDeviceInfo info;
  for (const bool jack : {false, true}) {
    SCOPED_TRACE(jack ? "with JACK" : "without JACK");
    alib::SetConfig(alib::CONFIG_JACK, jack ? 1 : 0);
    const std::vector<std::string> plain = names(system.Outputs(true));
    const uint64_t reads = system.Reads();
    alib::ReadDevicesAhead(jack);
    std::vector<std::vector<std::string>> seen(3);
    std::vector<std::thread> users;
    for (auto& list : seen) users.emplace_back([&] { list = names(system.Outputs(false)); });
    ASSERT_TRUE(alib::GetDeviceInfo(0, &info));
    for (std::thread& user : users) user.join();
    alib::FinishReadingDevicesAhead();
    // One read, whichever came first: the worker or the enumeration.
    EXPECT_EQ(system.Reads(), reads + 1);
    for (const auto& list : seen) EXPECT_EQ(list, plain);
    EXPECT_EQ(names(system.Outputs(false)), plain);
  }
  alib::SetConfig(alib::CONFIG_JACK, 0);
  alib::ReadDevicesAhead(true);
  alib::FinishReadingDevicesAhead();
  const uint64_t reads = system.Reads();
  ASSERT_TRUE(alib::GetDeviceInfo(0, &info));
  EXPECT_EQ(system.Reads(), reads + 1);
  alib::SetConfig(alib::CONFIG_JACK, jackBefore);
}

TEST(SoundCard, BufferLengthAndUpdatePeriodAreCappedToTheirRanges) {
  const uint32_t buffer = alib::GetConfig(alib::CONFIG_BUFFER);
  const uint32_t period = alib::GetConfig(alib::CONFIG_UPDATEPERIOD);
  // A sound card's own buffer: a safe length unless set (0: the driver's lowest).
  const uint32_t device = alib::GetConfig(alib::CONFIG_DEV_BUFFER);
  EXPECT_EQ(device, 60u);
  struct TCase {
    uint32_t Option, Value, Expected;
  } cases[] = {{alib::CONFIG_BUFFER, 1, 10},         {alib::CONFIG_BUFFER, 100000, 5000},
               {alib::CONFIG_BUFFER, 250, 250},      {alib::CONFIG_UPDATEPERIOD, 0, 5},
               {alib::CONFIG_UPDATEPERIOD, 500, 100}, {alib::CONFIG_UPDATEPERIOD, 20, 20},
               {alib::CONFIG_DEV_BUFFER, 0, 0},      {alib::CONFIG_DEV_BUFFER, 100000, 1000},
               {alib::CONFIG_DEV_BUFFER, 80, 80}};
  for (const TCase& c : cases) {
    EXPECT_TRUE(alib::SetConfig(c.Option, c.Value));
    EXPECT_EQ(alib::GetConfig(c.Option), c.Expected) << c.Option << " " << c.Value;
  }
  alib::SetConfig(alib::CONFIG_BUFFER, buffer);
  alib::SetConfig(alib::CONFIG_UPDATEPERIOD, period);
  alib::SetConfig(alib::CONFIG_DEV_BUFFER, device);
}

// ---------------------------------------------------------------------------

class JackDevice : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!HaveProgram("jackd")) return;
    gServer = new TJackServer;
    gEnvServer = new TEnvScope("JACK_DEFAULT_SERVER", gServer->Name());
    gEnvNoStart = new TEnvScope("JACK_NO_START_SERVER", "1");
    gReady = gServer->WaitReady();
  }
  static void TearDownTestSuite() {
    delete gEnvNoStart;
    delete gEnvServer;
    gEnvServer = gEnvNoStart = nullptr;
    // The device list lets go of the server's devices while it still runs.
    alib::TDeviceInfo info;
    alib::GetDeviceInfo(0, &info);
    delete gServer;
    gServer = nullptr;
  }
  void SetUp() override {
    if (!HaveProgram("jackd")) GTEST_SKIP() << "jackd is not installed (package jackd2)";
    ASSERT_TRUE(gReady) << "the JACK server did not start:\n" << gServer->Log();
    AwaitJackDevices(fOutputs, fInputs);
    ASSERT_FALSE(fOutputs.empty()) << "no JACK output device";
    ASSERT_FALSE(fInputs.empty()) << "no JACK input device";
  }
  void TearDown() override {
    if (fRecordInit) {
      alib::RecordSetDevice(fInputs[0]);
      alib::RecordFree();
    }
    if (fInit) {
      alib::SetDevice(fOutputs[0]);
      alib::Free();
    }
  }

  // Plays a 1 kHz sine (at 44.1 kHz, so the device converts it) on the JACK
  // output opened with iFlags, records it back and checks what came back.
  void PlayAndCapture(uint32_t iFlags) {
    const uint32_t device = fOutputs[0];
    ASSERT_TRUE(alib::Init(int(device), 48000, iFlags)) << alib::ErrorGetCode();
    fInit = true;
    alib::TInfo info;
    ASSERT_TRUE(alib::GetInfo(&info));
    EXPECT_EQ(info.Freq, 48000u);
    EXPECT_EQ(info.Speakers, 4u);
    EXPECT_GT(info.Latency, 0u);  // the driver's output latency
    // JACK is the hardware's own timing; channels of any rate are converted.
    EXPECT_EQ(info.Flags, alib::DSCAPS_CONTINUOUSRATE);
    EXPECT_EQ(info.InitFlags, iFlags);
    EXPECT_GE(info.MinBuf, 5u);  // a 256-frame period at 48 kHz
    EXPECT_GE(info.DSVer, 100u);
    alib::TDeviceInfo deviceInfo;
    ASSERT_TRUE(alib::GetDeviceInfo(device, &deviceInfo));
    EXPECT_EQ(deviceInfo.Driver, kJackDriver);
    EXPECT_TRUE(deviceInfo.Flags & alib::DEVICE_INIT);
    EXPECT_TRUE(deviceInfo.Flags & alib::DEVICE_ENABLED);
    // Initialised already.
    EXPECT_FALSE(alib::Init(int(device), 48000, iFlags));
    EXPECT_EQ(alib::ErrorGetCode(), alib::ERROR_ALREADY);

    TSine sine{44100};
    const alib::Handle stream = alib::StreamCreate(44100, 2, alib::SAMPLE_FLOAT, &TSine::Proc, &sine);
    ASSERT_NE(stream, 0u) << alib::ErrorGetCode();
    TSyncRecord sync;
    sync.Device = int(device);
    // A sync a quarter second into the stream fires once that is heard.
    ASSERT_NE(alib::ChannelSetSync(stream, alib::SYNC_POS, alib::ChannelSeconds2Bytes(stream, 0.25), &TSyncRecord::Proc,
                                   &sync),
              0u);

    ASSERT_TRUE(alib::RecordInit(int(fInputs[0]))) << alib::ErrorGetCode();
    fRecordInit = true;
    TInputCapture capture;
    const alib::Handle record =
        alib::RecordStart(48000, 2, alib::SAMPLE_FLOAT | alib::RecordPeriod(20), &TInputCapture::Proc, &capture);
    ASSERT_NE(record, 0u) << alib::ErrorGetCode();
    EXPECT_EQ(alib::ChannelIsActive(record), alib::ACTIVE_PLAYING);

    ASSERT_TRUE(alib::ChannelPlay(stream, false)) << alib::ErrorGetCode();
    ASSERT_TRUE(ConnectJackLoopback());

    const std::vector<float> back = capture.WaitForSignal(0.1f, 9600);
    ASSERT_FALSE(back.empty()) << "no sine came back";
    float peak = 0;
    for (float v : back) peak = std::max(peak, std::fabs(v));
    EXPECT_NEAR(peak, 0.5f, 0.05f);
    EXPECT_NEAR(Frequency(back, 48000), 1000.0, 30.0);
    if (std::getenv("TESSARON_DUMP")) {
      FILE* f = std::fopen(std::getenv("TESSARON_DUMP"), "w");
      std::lock_guard g(capture.Lock);
      for (float v : capture.Samples) std::fprintf(f, "%g\n", v);
      std::fclose(f);
    }
    EXPECT_GT(alib::ChannelGetLevel(record) & 0xFFFF, 8000u);

    // The position sync fired once its frame was heard, not when rendered.
    for (int i = 0; i < 200 && !sync.Fired.load(); ++i) ClockSleep(20);
    ASSERT_TRUE(sync.Fired.load());
    EXPECT_GE(sync.PlayedAtFiring.load(), uint64_t(0.25 * 48000) - 256);

    auto output = std::dynamic_pointer_cast<alib::detail::TPortAudioDevice>(
        alib::detail::TLibrary::Get().FindDevice(int(device)));
    ASSERT_TRUE(output);
    EXPECT_GT(output->CallbackCount(), 10u);
    EXPECT_EQ(output->IsDirect(), (iFlags & alib::DEVICE_DIRECT) != 0);

    // A stopped stream goes silent at once.
    ASSERT_TRUE(alib::ChannelStop(stream));
    size_t heard;
    {
      std::lock_guard g(capture.Lock);
      heard = capture.Samples.size();
    }
    const size_t settle = 48000 / 2;  // well past the driver's latency and one capture period
    {
      std::unique_lock lock(capture.Lock);
      capture.Changed.wait_for(lock, std::chrono::seconds(10), [&] { return capture.Samples.size() > heard + 2 * settle; });
      ASSERT_GT(capture.Samples.size(), heard + 2 * settle);
      float tailPeak = 0;
      for (size_t i = heard + settle; i < capture.Samples.size(); ++i)
        tailPeak = std::max(tailPeak, std::fabs(capture.Samples[i]));
      EXPECT_LT(tailPeak, 0.001f);
    }

    // Pause, resume, and the stop that frees the recording.
    EXPECT_TRUE(alib::ChannelPause(record));
    EXPECT_EQ(alib::ChannelIsActive(record), alib::ACTIVE_PAUSED);
    EXPECT_EQ(alib::ChannelGetLevel(record), 0u);
    EXPECT_TRUE(alib::ChannelPlay(record, false));
    EXPECT_EQ(alib::ChannelIsActive(record), alib::ACTIVE_PLAYING);
    EXPECT_TRUE(alib::ChannelStop(record));
    uint32_t calls;
    {
      std::lock_guard g(capture.Lock);
      calls = capture.Calls;
    }
    EXPECT_EQ(alib::ChannelIsActive(record), alib::ACTIVE_STOPPED);
    EXPECT_EQ(alib::ErrorGetCode(), alib::ERROR_HANDLE);
    ClockSleep(100);
    std::lock_guard g(capture.Lock);
    EXPECT_EQ(capture.Calls, calls) << "the procedure ran after the recording stopped";
    EXPECT_TRUE(alib::StreamFree(stream));
  }

  std::vector<uint32_t> fOutputs;
  std::vector<uint32_t> fInputs;
  bool fInit = false;
  bool fRecordInit = false;
  static inline TJackServer* gServer = nullptr;
  static inline TEnvScope* gEnvServer = nullptr;
  static inline TEnvScope* gEnvNoStart = nullptr;
  static inline bool gReady = false;
};

TEST_F(JackDevice, BufferedDevicePlaysASineThatComesBack) { PlayAndCapture(0); }

TEST_F(JackDevice, DirectDeviceMixesInTheCallback) { PlayAndCapture(alib::DEVICE_DIRECT); }

TEST_F(JackDevice, ARecordProcedureThatReturnsFalseStopsTheRecording) {
  ASSERT_TRUE(alib::RecordInit(int(fInputs[0]))) << alib::ErrorGetCode();
  fRecordInit = true;
  EXPECT_FALSE(alib::RecordInit(int(fInputs[0])));
  EXPECT_EQ(alib::ErrorGetCode(), alib::ERROR_ALREADY);
  TInputCapture capture;
  capture.StopAfterNext = true;
  // At 44.1 kHz mono 16-bit: the input runs at 48 kHz, the device converts.
  const alib::Handle record = alib::RecordStart(44100, 1, alib::RecordPeriod(10), &TInputCapture::Proc, &capture);
  ASSERT_NE(record, 0u) << alib::ErrorGetCode();
  alib::TChannelInfo info;
  ASSERT_TRUE(alib::ChannelGetInfo(record, &info));
  EXPECT_EQ(info.Freq, 44100u);
  EXPECT_EQ(info.Chans, 1u);
  EXPECT_EQ(info.CType, alib::CTYPE_RECORD);
  for (int i = 0; i < 250 && alib::ChannelIsActive(record) != alib::ACTIVE_STOPPED; ++i) ClockSleep(20);
  EXPECT_EQ(alib::ChannelIsActive(record), alib::ACTIVE_STOPPED);
  {
    std::lock_guard g(capture.Lock);
    EXPECT_EQ(capture.Calls, 1u);
  }
  // The handle stays until the recording is freed with its device.
  EXPECT_TRUE(alib::RecordFree());
  fRecordInit = false;
  EXPECT_EQ(alib::ChannelIsActive(record), alib::ACTIVE_STOPPED);
  EXPECT_EQ(alib::ErrorGetCode(), alib::ERROR_HANDLE);
}

// A buffered device renders up to its buffer length ahead; what callers see
// is what is heard.
TEST_F(JackDevice, BufferedPositionIsTheHeardOneAndAPauseLosesNothing) {
  ASSERT_TRUE(alib::SetConfig(alib::CONFIG_BUFFER, 500));
  ASSERT_TRUE(alib::Init(int(fOutputs[0]), 48000, 0)) << alib::ErrorGetCode();
  fInit = true;
  TSine sine{48000};
  const alib::Handle stream = alib::StreamCreate(48000, 2, alib::SAMPLE_FLOAT, &TSine::Proc, &sine);
  ASSERT_NE(stream, 0u);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(alib::ChannelPlay(stream, false));
  // The render thread fills its 500 ms ahead of what is heard; on a busy
  // machine it may take a while to get there, so wait for it.
  for (int i = 0; i < 250 && sine.Frame.load() < 48000u / 4; ++i) ClockSleep(20);
  // Never ahead of the time that passed, however far the rendering got.
  double position = alib::ChannelBytes2Seconds(stream, alib::ChannelGetPosition(stream, alib::POS_BYTE));
  EXPECT_LE(position, SecondsSince(start) + 0.02);
  EXPECT_GE(sine.Frame.load(), 48000u / 4) << "the render thread did not run ahead";

  ASSERT_TRUE(alib::ChannelPause(stream));
  const uint64_t paused = alib::ChannelGetPosition(stream, alib::POS_BYTE);
  ClockSleep(100);
  EXPECT_EQ(alib::ChannelGetPosition(stream, alib::POS_BYTE), paused);
  ASSERT_TRUE(alib::ChannelPlay(stream, false));
  // Resumed where it was heard, not where the rendering had got to.
  position = alib::ChannelBytes2Seconds(stream, alib::ChannelGetPosition(stream, alib::POS_BYTE));
  EXPECT_NEAR(position, alib::ChannelBytes2Seconds(stream, paused), 0.05);
  EXPECT_TRUE(alib::StreamFree(stream));
}

TEST_F(JackDevice, AStreamIsActiveUntilItsEndIsHeard) {
  ASSERT_TRUE(alib::SetConfig(alib::CONFIG_BUFFER, 1000));
  ASSERT_TRUE(alib::Init(int(fOutputs[0]), 48000, 0)) << alib::ErrorGetCode();
  fInit = true;
  TSine sine{48000, 48000 * 6 / 10};  // 0.6 s
  const alib::Handle stream = alib::StreamCreate(48000, 2, alib::SAMPLE_FLOAT, &TSine::Proc, &sine);
  ASSERT_NE(stream, 0u);
  std::atomic<bool> ended{false};
  ASSERT_NE(alib::ChannelSetSync(stream, alib::SYNC_END, 0,
                                 [](alib::Handle, alib::Handle, uint32_t, void* iUser) {
                                   static_cast<std::atomic<bool>*>(iUser)->store(true);
                                 },
                                 &ended),
            0u);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(alib::ChannelPlay(stream, false));
  // All of it is rendered at once; it still plays.
  for (int i = 0; i < 1000 && sine.Frame.load() < sine.Limit; ++i) ClockSleep(5);
  ASSERT_EQ(sine.Frame.load(), sine.Limit);
  if (SecondsSince(start) < 0.4) {
    EXPECT_EQ(alib::ChannelIsActive(stream), alib::ACTIVE_PLAYING);
    EXPECT_FALSE(ended.load());
  }
  for (int i = 0; i < 500 && alib::ChannelIsActive(stream) != alib::ACTIVE_STOPPED; ++i) ClockSleep(10);
  EXPECT_EQ(alib::ChannelIsActive(stream), alib::ACTIVE_STOPPED);
  EXPECT_GE(SecondsSince(start), 0.55);
  EXPECT_EQ(alib::ChannelGetPosition(stream, alib::POS_BYTE), uint64_t(sine.Limit) * 8);
  for (int i = 0; i < 200 && !ended.load(); ++i) ClockSleep(10);
  EXPECT_TRUE(ended.load());
  alib::SetConfig(alib::CONFIG_BUFFER, 500);
  EXPECT_TRUE(alib::StreamFree(stream));
}

// A JACK server that goes away under a playing device and a recording: the
// library goes on, frees both, and keeps its device list.  Runs in a child
// process of its own, since that process keeps PortAudio's list of the
// server that went away.
void ServerLossBody() {
  auto server = std::make_unique<TJackServer>();
  TEnvScope name("JACK_DEFAULT_SERVER", server->Name());
  TEnvScope noStart("JACK_NO_START_SERVER", "1");
  ASSERT_TRUE(server->WaitReady()) << server->Log();
  std::vector<uint32_t> outputs, inputs;
  AwaitJackDevices(outputs, inputs);
  ASSERT_FALSE(outputs.empty());
  ASSERT_FALSE(inputs.empty());
  ASSERT_TRUE(alib::Init(int(outputs[0]), 48000, 0)) << alib::ErrorGetCode();
  TSine sine{48000};
  const alib::Handle stream = alib::StreamCreate(48000, 2, alib::SAMPLE_FLOAT, &TSine::Proc, &sine);
  ASSERT_TRUE(alib::ChannelPlay(stream, false));
  ASSERT_TRUE(alib::RecordInit(int(inputs[0])));
  TInputCapture capture;
  const alib::Handle record = alib::RecordStart(48000, 2, alib::SAMPLE_FLOAT, &TInputCapture::Proc, &capture);
  ASSERT_NE(record, 0u);
  ClockSleep(200);
  server.reset();
  ClockSleep(200);
  EXPECT_TRUE(alib::ChannelStop(record));
  EXPECT_TRUE(alib::RecordFree());
  EXPECT_TRUE(alib::SetDevice(outputs[0]));
  EXPECT_TRUE(alib::Free());
  alib::TDeviceInfo info;
  EXPECT_TRUE(alib::GetDeviceInfo(0, &info));
  // The device is still listed, but it cannot open: the driver says why.
  EXPECT_FALSE(alib::Init(int(outputs[0]), 48000, 0));
  EXPECT_TRUE(alib::ErrorGetCode() == alib::ERROR_DRIVER || alib::ErrorGetCode() == alib::ERROR_START)
      << alib::ErrorGetCode();
  EXPECT_FALSE(alib::ErrorGetDriverText().empty());
}

// Speaker flags put a stream on a pair of the device's outputs, and a change
// applies while it plays.
TEST_F(JackDevice, SpeakerFlagsChooseTheOutputs) {
  ASSERT_TRUE(alib::Init(int(fOutputs[0]), 48000, alib::DEVICE_DIRECT)) << alib::ErrorGetCode();
  fInit = true;
  TSine sine{48000};
  const alib::Handle stream =
      alib::StreamCreate(48000, 2, alib::SAMPLE_FLOAT | alib::SPEAKER_REAR, &TSine::Proc, &sine);
  ASSERT_NE(stream, 0u);
  ASSERT_TRUE(alib::RecordInit(int(fInputs[0])));
  fRecordInit = true;
  struct TFourChannels {
    std::mutex Lock;
    std::vector<float> Samples;  // interleaved, four channels
    static bool Proc(alib::Handle, const void* iBuffer, uint32_t iLength, void* iUser) {
      auto* self = static_cast<TFourChannels*>(iUser);
      const auto* in = static_cast<const float*>(iBuffer);
      std::lock_guard g(self->Lock);
      self->Samples.insert(self->Samples.end(), in, in + iLength / 4);
      return true;
    }
    // Peaks per channel of the last iFrames frames (once there are that many).
    std::vector<float> Peaks(size_t iFrames) {
      std::lock_guard g(Lock);
      std::vector<float> peaks(4, 0.0f);
      if (Samples.size() < iFrames * 4) return {};
      for (size_t i = Samples.size() - iFrames * 4; i < Samples.size(); ++i)
        peaks[i % 4] = std::max(peaks[i % 4], std::fabs(Samples[i]));
      return peaks;
    }
    size_t Frames() {
      std::lock_guard g(Lock);
      return Samples.size() / 4;
    }
  } capture;
  const alib::Handle record =
      alib::RecordStart(48000, 4, alib::SAMPLE_FLOAT | alib::RecordPeriod(20), &TFourChannels::Proc, &capture);
  ASSERT_NE(record, 0u) << alib::ErrorGetCode();
  ASSERT_TRUE(alib::ChannelPlay(stream, false));
  ASSERT_TRUE(ConnectJackLoopback());
  // Waits until 0.1 s captured after the moment asked for shows the peaks.
  auto peaksAfter = [&](size_t iFrom) {
    for (int i = 0; i < 500 && capture.Frames() < iFrom + 4800; ++i) ClockSleep(10);
    return capture.Peaks(4800);
  };
  ClockSleep(300);
  std::vector<float> peaks = peaksAfter(capture.Frames());
  ASSERT_EQ(peaks.size(), 4u);
  EXPECT_LT(peaks[0], 0.001f);
  EXPECT_LT(peaks[1], 0.001f);
  EXPECT_NEAR(peaks[2], 0.5f, 0.05f);
  EXPECT_NEAR(peaks[3], 0.5f, 0.05f);

  // Front pair, left speaker only (a stereo stream folded down onto it).
  ASSERT_NE(alib::ChannelFlags(stream, alib::SpeakerN(1) | 0x10000000u, alib::SPEAKER_MASK), alib::NO_DATA);
  ClockSleep(300);
  peaks = peaksAfter(capture.Frames());
  ASSERT_EQ(peaks.size(), 4u);
  EXPECT_NEAR(peaks[0], 0.5f, 0.05f);
  EXPECT_LT(peaks[1], 0.001f);
  EXPECT_LT(peaks[2], 0.001f);
  EXPECT_LT(peaks[3], 0.001f);

  // Moved to pair 2 the way the program's devices do it: the mask is the
  // new pair's bits.  The speaker field is replaced as a whole.
  EXPECT_EQ(alib::ChannelFlags(stream, alib::SPEAKER_REAR, alib::SPEAKER_REAR) & alib::SPEAKER_MASK,
            alib::SPEAKER_REAR);
  ClockSleep(300);
  peaks = peaksAfter(capture.Frames());
  ASSERT_EQ(peaks.size(), 4u);
  EXPECT_LT(peaks[0], 0.001f);
  EXPECT_LT(peaks[1], 0.001f);
  EXPECT_NEAR(peaks[2], 0.5f, 0.05f);
  EXPECT_NEAR(peaks[3], 0.5f, 0.05f);

  // To the no-sound device and back while it plays: silent here, then on
  // pair 2 again.
  ASSERT_TRUE(alib::Init(0, 48000, 0)) << alib::ErrorGetCode();
  ASSERT_TRUE(alib::ChannelSetDevice(stream, 0));
  EXPECT_EQ(alib::ChannelIsActive(stream), alib::ACTIVE_PLAYING);
  ClockSleep(300);
  peaks = peaksAfter(capture.Frames());
  ASSERT_EQ(peaks.size(), 4u);
  for (float p : peaks) EXPECT_LT(p, 0.001f);
  ASSERT_TRUE(alib::ChannelSetDevice(stream, fOutputs[0]));
  ClockSleep(300);
  peaks = peaksAfter(capture.Frames());
  ASSERT_EQ(peaks.size(), 4u);
  EXPECT_LT(peaks[0], 0.001f);
  EXPECT_NEAR(peaks[3], 0.5f, 0.05f);
  ASSERT_TRUE(alib::SetDevice(0));
  EXPECT_TRUE(alib::Free());
  ASSERT_TRUE(alib::SetDevice(fOutputs[0]));
  EXPECT_TRUE(alib::ChannelStop(record));
  EXPECT_TRUE(alib::StreamFree(stream));
}

// Levels of a buffered device are those of what is heard, not of what was
// rendered ahead.
TEST_F(JackDevice, BufferedLevelsAreThoseHeard) {
  ASSERT_TRUE(alib::SetConfig(alib::CONFIG_BUFFER, 1000));
  ASSERT_TRUE(alib::Init(int(fOutputs[0]), 48000, 0)) << alib::ErrorGetCode();
  fInit = true;
  TSine sine{48000, UINT64_MAX, 48000 * 4 / 10};  // 0.4 s of silence, then the sine
  const alib::Handle stream = alib::StreamCreate(48000, 2, alib::SAMPLE_FLOAT, &TSine::Proc, &sine);
  ASSERT_NE(stream, 0u);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(alib::ChannelPlay(stream, false));
  for (int i = 0; i < 200 && sine.Frame.load() < 48000 * 6 / 10; ++i) ClockSleep(5);
  // The sine is rendered already, but not heard yet.
  const uint32_t early = alib::ChannelGetLevel(stream);
  if (SecondsSince(start) < 0.3) {
    EXPECT_EQ(early, 0u);
  }
  uint32_t level = 0;
  for (int i = 0; i < 300 && (level & 0xFFFF) < 8000; ++i) {
    ClockSleep(10);
    level = alib::ChannelGetLevel(stream);
  }
  EXPECT_GE(SecondsSince(start), 0.35);
  EXPECT_NEAR(double(level & 0xFFFF), 0.5 * 32768, 0.05 * 32768);
  alib::SetConfig(alib::CONFIG_BUFFER, 500);
  EXPECT_TRUE(alib::StreamFree(stream));
}

TEST(JackServerLoss, DeviceAndRecordingAreFreedAfterTheServerWentAway) {
  if (!HaveProgram("jackd")) GTEST_SKIP() << "jackd is not installed (package jackd2)";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        ServerLossBody();
        std::exit(testing::Test::HasFailure() ? 1 : 0);
      },
      testing::ExitedWithCode(0), "");
}

// DSPs set on a recording see the captured data before its procedure and
// its level do.
TEST_F(JackDevice, RecordingDSPsComeBeforeTheProcedure) {
  ASSERT_TRUE(alib::Init(int(fOutputs[0]), 48000, alib::DEVICE_DIRECT)) << alib::ErrorGetCode();
  fInit = true;
  TSine sine{48000};
  const alib::Handle stream = alib::StreamCreate(48000, 2, alib::SAMPLE_FLOAT, &TSine::Proc, &sine);
  ASSERT_NE(stream, 0u);
  ASSERT_TRUE(alib::RecordInit(int(fInputs[0])));
  fRecordInit = true;
  TInputCapture capture;
  const alib::Handle record =
      alib::RecordStart(48000, 2, alib::SAMPLE_FLOAT | alib::RecordPeriod(20), &TInputCapture::Proc, &capture);
  ASSERT_NE(record, 0u);
  ASSERT_NE(alib::ChannelSetDSP(
                record,
                [](alib::Handle, alib::Handle, void* iBuffer, uint32_t iLength, void*) {
                  auto* data = static_cast<float*>(iBuffer);
                  for (uint32_t i = 0; i < iLength / 4; ++i) data[i] *= 0.5f;
                },
                nullptr, 0),
            0u);
  ASSERT_TRUE(alib::ChannelPlay(stream, false));
  ASSERT_TRUE(ConnectJackLoopback());
  const std::vector<float> back = capture.WaitForSignal(0.05f, 4800);
  ASSERT_FALSE(back.empty());
  float peak = 0;
  for (float v : back) peak = std::max(peak, std::fabs(v));
  EXPECT_NEAR(peak, 0.25f, 0.03f);
  EXPECT_NEAR(double(alib::ChannelGetLevel(record) & 0xFFFF), 0.25 * 32768, 0.05 * 32768);
  EXPECT_TRUE(alib::ChannelStop(record));
  EXPECT_TRUE(alib::StreamFree(stream));
}

// A new position drops what a buffered device rendered ahead for the old
// one, and the decoder's data after the seek, late at first, is not
// buffered as a gap of silence: what is heard next is the new position.
TEST_F(JackDevice, BufferedSeekDropsWhatWasRenderedAhead) {
  ASSERT_TRUE(alib::SetConfig(alib::CONFIG_BUFFER, 1000));
  ASSERT_TRUE(alib::Init(int(fOutputs[0]), 48000, 0)) << alib::ErrorGetCode();
  fInit = true;
  const alib::Handle stream = alib::StreamCreateFile(false, Fixture("wav").c_str(), 0, 0, 0);
  ASSERT_NE(stream, 0u) << alib::ErrorGetCode();
  ASSERT_TRUE(alib::ChannelPlay(stream, false));
  ClockSleep(200);
  ASSERT_TRUE(alib::ChannelSetPosition(stream, alib::ChannelSeconds2Bytes(stream, 3.0), alib::POS_BYTE));
  const auto seek = std::chrono::steady_clock::now();
  ClockSleep(300);
  const double position = alib::ChannelBytes2Seconds(stream, alib::ChannelGetPosition(stream, alib::POS_BYTE));
  const double elapsed = SecondsSince(seek);
  // Heard from 3 s on; never behind it, never ahead of the time that passed.
  EXPECT_GE(position, 3.0);
  EXPECT_LE(position, 3.0 + elapsed + 0.02);
  alib::SetConfig(alib::CONFIG_BUFFER, 500);
  EXPECT_TRUE(alib::StreamFree(stream));
}

// A stream the render thread rendered to its end ahead still plays while
// its end is not heard: playing it again (no restart) goes on, it does not
// start it over from the beginning.
TEST_F(JackDevice, AStreamRenderedToItsEndPlaysOnWhenPlayedAgain) {
  ASSERT_TRUE(alib::SetConfig(alib::CONFIG_BUFFER, 500));
  ASSERT_TRUE(alib::Init(int(fOutputs[0]), 48000, 0)) << alib::ErrorGetCode();
  fInit = true;
  const std::string path = FixturePath("rendered_ahead.wav");
  WriteWav(path, 48000, 2, 14400, [](uint64_t, uint32_t) { return 0.1f; }, 32);
  const alib::Handle h = alib::StreamCreateFile(false, path.c_str(), 0, 0, alib::SAMPLE_FLOAT);
  ASSERT_NE(h, 0u) << alib::ErrorGetCode();
  ASSERT_TRUE(alib::ChannelPlay(h, false));
  ClockSleep(150);
  ASSERT_EQ(alib::ChannelIsActive(h), alib::ACTIVE_PLAYING);
  const double before = alib::ChannelBytes2Seconds(h, alib::ChannelGetPosition(h, alib::POS_BYTE));
  ASSERT_TRUE(alib::ChannelPlay(h, false));
  const double after = alib::ChannelBytes2Seconds(h, alib::ChannelGetPosition(h, alib::POS_BYTE));
  EXPECT_GE(after, before);
  EXPECT_GT(after, 0.05);
  EXPECT_TRUE(alib::StreamFree(h));
}

// An ordinary sound card (PortAudio's ALSA host API; here ALSA's JACK
// plug-in on the test server, a PCM of the test's own .asoundrc): its
// buffer is the library's device buffer (a safe 60 ms unless set; 0 the
// driver's lowest), and its callback thread runs with real-time scheduling
// above the render thread where the system allows it, else the program's
// log hears so, once.
namespace {
std::atomic<int> gNotices{0};
void CountNotice(const std::string&, bool iWarning) {
  if (iWarning) gNotices.fetch_add(1);
}
// Threads of the process with SCHED_FIFO at iPriority.
int FifoThreads(int iPriority) {
  int count = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    sched_param param{};
    const pid_t tid = pid_t(std::stoi(task.path().filename().string()));
    if (sched_getscheduler(tid) == SCHED_FIFO && sched_getparam(tid, &param) == 0 && param.sched_priority == iPriority)
      ++count;
  }
  return count;
}
// Whether this process may schedule a thread with SCHED_FIFO at iPriority.
bool FifoAllowed(int iPriority) {
  bool allowed = false;
  std::thread([&] {
    sched_param param{};
    param.sched_priority = iPriority;
    allowed = pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0;
  }).join();
  return allowed;
}
}  // namespace

TEST_F(JackDevice, AnAlsaCardGetsASafeBufferAndARealTimeCallbackThread) {
  if (!std::filesystem::exists("/usr/lib/x86_64-linux-gnu/alsa-lib/libasound_module_pcm_jack.so"))
    GTEST_SKIP() << "ALSA's JACK plug-in is not installed (package libasound2-plugins)";
  TTempDir home;
  std::ofstream(home.Path() / ".asoundrc")
      << "pcm.tessaron_card {\n  type plug\n  slave.pcm {\n    type jack\n    playback_ports {\n"
         "      0 \"system:playback_1\"\n      1 \"system:playback_2\"\n    }\n  }\n"
         "  hint { show on description \"Tessaron test card\" }\n}\n";
  TEnvScope homeScope("HOME", home.Path().string());
  snd_config_update_free_global();
  const uint32_t saved = alib::GetConfig(alib::CONFIG_DEV_BUFFER);
  alib::SetNoticeProc(&CountNotice);
  gNotices = 0;
  // The card's number (the list is read again with device 0).
  auto findCard = [] {
    alib::TDeviceInfo info;
    alib::GetDeviceInfo(0, &info);
    for (uint32_t i = 1; alib::GetDeviceInfo(i, &info); ++i)
      if (info.Driver == "ALSA" && info.Name.find("tessaron_card") != std::string::npos) return i;
    return 0u;
  };
  const int priority = sched_get_priority_min(SCHED_FIFO) + 19;
  const int fifoBefore = FifoThreads(priority);
  uint32_t latency[2] = {0, 0};
  for (const uint32_t buffer : {60u, 0u}) {
    ASSERT_TRUE(alib::SetConfig(alib::CONFIG_DEV_BUFFER, buffer));
    const uint32_t card = findCard();
    ASSERT_NE(card, 0u) << "the .asoundrc's PCM is not listed";
    ASSERT_TRUE(alib::Init(int(card), 48000, 0)) << alib::ErrorGetCode();
    alib::TInfo info;
    ASSERT_TRUE(alib::GetInfo(&info));
    latency[buffer == 0] = info.Latency;
    TSine sine{48000};
    const alib::Handle stream = alib::StreamCreate(48000, 2, alib::SAMPLE_FLOAT, &TSine::Proc, &sine);
    ASSERT_NE(stream, 0u);
    ASSERT_TRUE(alib::ChannelPlay(stream, false));
    // Until the callback has run and the priority is decided (the notice
    // comes from the API side as the playing set changes).
    bool decided = false;
    for (int i = 0; i < 500 && !decided; ++i) {
      ClockSleep(10);
      alib::ChannelPause(stream);
      alib::ChannelPlay(stream, false);
      decided = FifoThreads(priority) > fifoBefore || gNotices.load() > 0;
    }
    EXPECT_TRUE(decided);
    if (FifoAllowed(priority))
      EXPECT_GT(FifoThreads(priority), fifoBefore) << "no callback thread with real-time scheduling";
    else
      EXPECT_EQ(gNotices.load(), 1);
    alib::StreamFree(stream);
    alib::SetDevice(card);
    alib::Free();
  }
  // Asked for 60 ms, the driver's buffer is at least about that; its lowest is less.
  EXPECT_GE(latency[0], 50u);
  EXPECT_LT(latency[1], latency[0]);
  EXPECT_LE(gNotices.load(), 1);
  alib::SetNoticeProc(nullptr);
  alib::SetConfig(alib::CONFIG_DEV_BUFFER, saved);
  snd_config_update_free_global();
}

// A stream placed at a frame of the output begins exactly there, in
// either mode: B is placed where A (0.1) reaches one of its frames, and in
// what comes back through the loopback B's step (to 0.4) lies exactly that
// many frames after A's.
class JackPlacement : public JackDevice, public testing::WithParamInterface<uint32_t> {
 protected:
  // The device in the mode under test, and what comes back through the
  // loopback recorded.
  void StartCapturing() {
    ASSERT_TRUE(alib::Init(int(fOutputs[0]), 48000, GetParam())) << alib::ErrorGetCode();
    fInit = true;
    ASSERT_TRUE(alib::RecordInit(int(fInputs[0]))) << alib::ErrorGetCode();
    fRecordInit = true;
    ASSERT_NE(alib::RecordStart(48000, 2, alib::SAMPLE_FLOAT | alib::RecordPeriod(20), &TInputCapture::Proc, &fCapture),
              0u);
    ASSERT_TRUE(ConnectJackLoopback());
  }
  // A stream of a file of iFrames at the constant level iLevel.
  static alib::Handle OpenLevel(const std::string& iName, float iLevel, uint64_t iFrames) {
    const std::string path = FixturePath(iName);
    WriteWav(path, 48000, 2, iFrames, [iLevel](uint64_t, uint32_t) { return iLevel; }, 32);
    const alib::Handle h = alib::StreamCreateFile(false, path.c_str(), 0, 0, alib::SAMPLE_FLOAT);
    EXPECT_NE(h, 0u) << alib::ErrorGetCode();
    return h;
  }

  // Counts iStream's ends in ioEnds.
  static bool CountEnds(alib::Handle iStream, std::atomic<int>& ioEnds) {
    return alib::ChannelSetSync(
               iStream, alib::SYNC_END, 0,
               [](alib::Handle, alib::Handle, uint32_t, void* iUser) { ++*static_cast<std::atomic<int>*>(iUser); },
               &ioEnds) != 0;
  }

  // Outlives the recording, which the fixture's tear-down frees.
  TInputCapture fCapture;
};

TEST_P(JackPlacement, APlacedStreamBeginsOnItsFrameOfTheOutput) {
  ASSERT_NO_FATAL_FAILURE(StartCapturing());
  TInputCapture& capture = fCapture;
  auto open = &JackPlacement::OpenLevel;
  // A lasts 10 s: a loaded machine may stall for far longer than the 60 ms
  // asked for below, and there is still a frame of A left to place B on.
  const uint64_t lengthA = 10 * 48000;
  const alib::Handle a = open("jack_placed_a.wav", 0.1f, lengthA), b = open("jack_placed_b.wav", 0.3f, 48000);
  TRealTimeChecksOn checks;
  ASSERT_TRUE(alib::ChannelPlay(a, false));
  // Placed once A has gone out for a while, at the first of its frames
  // 9,600, 19,200, ... that the device has not decided yet.
  ClockSleep(60);
  uint64_t offset = 0;
  for (uint64_t frame = 9600; frame < lengthA && offset == 0; frame += 9600) {
    const uint64_t at = alib::ChannelGetOutputFrame(a, frame * 8);
    if (at != alib::NO_POSITION && alib::ChannelPlayAt(b, at)) offset = frame;
  }
  ASSERT_NE(offset, 0u) << alib::ErrorGetCode();
  // What comes back reaches past B's step, however late B was placed.
  const std::vector<float> back = capture.WaitForSignal(0.05f, offset + 4800);
  ASSERT_FALSE(back.empty()) << "nothing came back";
  std::lock_guard g(capture.Lock);
  const std::vector<float>& all = capture.Samples;
  size_t first = 0;
  while (first < all.size() && all[first] < 0.05f) ++first;
  size_t second = first;
  while (second < all.size() && all[second] < 0.25f) ++second;
  ASSERT_LT(second, all.size());
  EXPECT_NEAR(all[first], 0.1f, 0.01f);
  EXPECT_NEAR(all[second], 0.4f, 0.01f);
  EXPECT_EQ(second - first, offset);
  for (alib::Handle h : {a, b}) EXPECT_TRUE(alib::StreamFree(h));
}

INSTANTIATE_TEST_SUITE_P(Modes, JackPlacement, testing::Values(0u, alib::DEVICE_DIRECT),
                         [](const testing::TestParamInfo<uint32_t>& i) {
                           return std::string(i.param ? "Direct" : "Buffered");
                         });

// A short stream placed well ahead, which the render thread renders to its
// end long before its frame (an item of automation placed a Start Next hop
// ahead): it counts as placed, not begun, until its frame goes out, so that
// it can be taken back; taken back, nothing of it is heard and its end is
// never reported.
TEST_P(JackPlacement, AShortStreamRenderedAheadOfItsFrameCanBeTakenBackUnheard) {
  ASSERT_NO_FATAL_FAILURE(StartCapturing());
  TInputCapture& capture = fCapture;
  auto open = &JackPlacement::OpenLevel;
  const uint64_t lengthA = 10 * 48000;
  const alib::Handle a = open("jack_ahead_a.wav", 0.1f, lengthA), b = open("jack_ahead_b.wav", 0.3f, 4800);
  std::atomic<int> ends{0};
  ASSERT_TRUE(CountEnds(b, ends));
  ASSERT_TRUE(alib::ChannelPlay(a, false));
  ClockSleep(60);
  // B 0.1 s long, placed on a frame of A about 1.5 s after what goes out now.
  uint64_t frame = 0;
  for (uint64_t p = 72000; p < lengthA && frame == 0; p += 9600) {
    const uint64_t at = alib::ChannelGetOutputFrame(a, p * 8);
    if (at != alib::NO_POSITION && alib::ChannelPlayAt(b, at)) frame = at;
  }
  ASSERT_NE(frame, 0u) << alib::ErrorGetCode();
  // Rendered to its end meanwhile where the device renders ahead.
  ClockSleep(200);
  EXPECT_EQ(alib::ChannelGetPlacedFrame(b), frame) << "a placement not begun counts as begun";
  ASSERT_TRUE(alib::ChannelWithdrawPlacement(b)) << alib::ErrorGetCode();
  ASSERT_TRUE(alib::ChannelStop(b));
  // Past its frame and its end, and a buffer more.
  size_t from;
  {
    std::lock_guard g(capture.Lock);
    from = capture.Samples.size();
  }
  {
    std::unique_lock lock(capture.Lock);
    capture.Changed.wait_for(lock, std::chrono::seconds(20),
                             [&] { return capture.Samples.size() >= from + 2 * 48000 + 4800; });
    ASSERT_GE(capture.Samples.size(), from + 2 * 48000 + 4800);
    size_t heard = 0;
    for (size_t i = from; i < capture.Samples.size(); ++i) heard += capture.Samples[i] > 0.2f ? 1 : 0;
    EXPECT_EQ(heard, 0u) << "frames of the stream taken back were heard";
  }
  ClockSleep(100);
  EXPECT_EQ(ends.load(), 0) << "the end of a playback that never went out was reported";
  for (alib::Handle h : {a, b}) EXPECT_TRUE(alib::StreamFree(h));
}

// A placement moved earlier after the device rendered all of a short
// stream ahead for its old frame (a hard cut that moves the next item from
// the end of the one on air to the cut): it goes out from its new frame,
// its output frames (where what follows it is placed) are those of the new
// frame, and its end is reported once, when that end is heard, not again
// at the old frame.
TEST_P(JackPlacement, AMovedPlacementGoesOutFromItsNewFrame) {
  ASSERT_NO_FATAL_FAILURE(StartCapturing());
  TInputCapture& capture = fCapture;
  auto open = &JackPlacement::OpenLevel;
  const uint64_t lengthA = 20 * 48000, farAt = 4 * 48000;
  // Across a cycle the server did not run as it should (an xrun on a loaded
  // machine drops a period of what comes back) no frame-exact placement
  // can be promised: an attempt that missed then is measured again.
  TJackDisturbances disturbances;
  ASSERT_TRUE(disturbances.Watching());
  for (int attempt = 0; attempt < 4; ++attempt) {
    SCOPED_TRACE("attempt " + std::to_string(attempt + 1));
    ASSERT_TRUE(capture.StartQuiet()) << "the loopback did not fall silent";
    const uint64_t disturbed = disturbances.Count();
    const alib::Handle a = open("jack_moved_a.wav", 0.1f, lengthA), b = open("jack_moved_b.wav", 0.3f, 19200);
    std::atomic<int> ends{0};
    ASSERT_TRUE(CountEnds(b, ends));
    ASSERT_TRUE(alib::ChannelPlay(a, false));
    ClockSleep(60);
    // Placed first where A reaches 4 s; the device renders all of B meanwhile.
    const uint64_t far = alib::ChannelGetOutputFrame(a, farAt * 8);
    ASSERT_NE(far, alib::NO_POSITION);
    ASSERT_TRUE(alib::ChannelPlayAt(b, far)) << alib::ErrorGetCode();
    ClockSleep(300);
    // Then moved to the first of A's frames 9,600, 19,200, ... that the
    // device can still prepare B for.
    uint64_t offset = 0, moved = 0;
    for (uint64_t frame = 9600; frame < farAt && offset == 0; frame += 9600) {
      const uint64_t at = alib::ChannelGetOutputFrame(a, frame * 8);
      if (at != alib::NO_POSITION && at >= alib::ChannelGetPlaceableFrame(b) && alib::ChannelPlayAt(b, at))
        offset = frame, moved = at;
    }
    ASSERT_NE(offset, 0u) << alib::ErrorGetCode();
    // Until B has begun, then until A's old frame for B and B's end are heard.
    std::vector<float> back = capture.WaitForSignal(0.05f, offset + 9600);
    ASSERT_FALSE(back.empty()) << "nothing came back";
    EXPECT_EQ(alib::ChannelGetPlacedFrame(b), alib::NO_POSITION) << "B has not begun";
    EXPECT_EQ(alib::ChannelGetOutputFrame(b, 4800 * 8), moved + 4800) << "placed first at " << far;
    back = capture.WaitForSignal(0.05f, farAt + 2 * 19200);
    ASSERT_FALSE(back.empty());
    for (int i = 0; i < 100 && ends.load() == 0; ++i) ClockSleep(10);
    EXPECT_EQ(ends.load(), 1);
    size_t first = 0, second = 0, after = 0, again = 0, size = 0;
    {
      std::lock_guard g(capture.Lock);
      const std::vector<float>& all = capture.Samples;
      size = all.size();
      while (first < size && all[first] < 0.05f) ++first;
      second = first;
      while (second < size && all[second] < 0.25f) ++second;
      after = second;
      while (after < size && all[after] > 0.25f) ++after;
      again = after;
      while (again < size && all[again] < 0.25f) ++again;
    }
    for (alib::Handle h : {a, b}) EXPECT_TRUE(alib::StreamFree(h));
    ASSERT_LT(second, size);
    const bool exact = second - first == offset && after - second == 19200u && again == size;
    if (!exact && disturbances.Count() != disturbed && attempt < 3) continue;
    EXPECT_EQ(second - first, offset);
    // B sounds once: back to A alone after it, and no second B at the old frame.
    EXPECT_EQ(after - second, 19200u);
    EXPECT_EQ(again, size) << "B again at " << again - first;
    break;
  }
}

// A fade out placed on a position of a playing stream (a hard cut) begins
// on that position's frame of the output, in either mode, also where the
// render thread has rendered the stream far past it: what went out before
// the frame is the stream as it is, then the whole fade, also one three
// times as long as the 500 ms rendered ahead (Next or Stop with a long
// fade), then nothing of it.  The stream's own fade still ends it (its
// slide sync fires once).
TEST_P(JackPlacement, AFadeOutPlacedOnARenderedPositionBeginsOnItsFrameAndNothingFollows) {
  ASSERT_TRUE(alib::Init(int(fOutputs[0]), 48000, GetParam())) << alib::ErrorGetCode();
  fInit = true;
  ASSERT_TRUE(alib::RecordInit(int(fInputs[0]))) << alib::ErrorGetCode();
  fRecordInit = true;
  TInputCapture& capture = fCapture;
  ASSERT_NE(alib::RecordStart(48000, 2, alib::SAMPLE_FLOAT | alib::RecordPeriod(20), &TInputCapture::Proc, &capture),
            0u);
  ASSERT_TRUE(ConnectJackLoopback());
  const uint64_t length = 10 * 48000;
  const std::string path = FixturePath("jack_cut.wav");
  // A level that tells the frame it belongs to (a saw of 960 frames): a
  // period the loopback repeats or loses shows as frames out of place.
  auto level = [](uint64_t iFrame) { return 0.1f + 0.05f * float(iFrame % 960) / 960.0f; };
  WriteWav(path, 48000, 2, length, [&](uint64_t iFrame, uint32_t) { return level(iFrame); }, 32);
  struct TCase {
    uint32_t FadeMs;
  };
  // Across a cycle the server did not run as it should (an xrun on a
  // loaded machine drops a period of what comes back) no frame-exact
  // placement can be promised: a case that missed then is measured again.
  TJackDisturbances disturbances;
  ASSERT_TRUE(disturbances.Watching());
  for (const TCase& c : {TCase{50}, TCase{0}, TCase{1500}}) {
    for (int attempt = 0; attempt < 4; ++attempt) {
      SCOPED_TRACE(c.FadeMs);
      SCOPED_TRACE("attempt " + std::to_string(attempt + 1));
      const uint64_t disturbed = disturbances.Count();
      const alib::Handle a = alib::StreamCreateFile(false, path.c_str(), 0, 0, alib::SAMPLE_FLOAT);
      ASSERT_NE(a, 0u) << alib::ErrorGetCode();
      std::atomic<int> slides{0};
      ASSERT_NE(alib::ChannelSetSync(
                    a, alib::SYNC_SLIDE, 0,
                    [](alib::Handle, alib::Handle, uint32_t, void* iUser) { ++*static_cast<std::atomic<int>*>(iUser); },
                    &slides),
                0u);
      size_t base;
      {
        std::lock_guard g(capture.Lock);
        base = capture.Samples.size();
      }
      TRealTimeChecksOn checks;
      ASSERT_TRUE(alib::ChannelPlay(a, false));
      // Long enough for the render thread to render a good way ahead.
      ClockSleep(150);
      // The first of A's positions 480, 960, ... whose frame the device has
      // not decided yet (with the lead a placed stream needs, as a cut has).
      uint64_t offset = 0;
      const uint64_t placeable = alib::ChannelGetPlaceableFrame(a);
      for (uint64_t frame = 480; frame < length && offset == 0; frame += 480) {
        const uint64_t at = alib::ChannelGetOutputFrame(a, frame * 8);
        if (at != alib::NO_POSITION && at >= placeable) offset = frame;
      }
      ASSERT_NE(offset, 0u);
      if (!alib::ChannelSlideAttributeAt(a, alib::ATTRIB_VOL, 0.0f, c.FadeMs, offset * 8)) {
        // The frame went out while this thread was held up on a busy machine
        // (the library says so rather than fading late): measured again.
        if (alib::ErrorGetCode() == alib::ERROR_POSITION && attempt < 3) {
          EXPECT_TRUE(alib::StreamFree(a));
          continue;
        }
        FAIL() << alib::ErrorGetCode() << " at " << offset << ", rendered to "
               << alib::ChannelGetPosition(a, alib::POS_BYTE | alib::POS_DECODE) / 8;
      }
      const uint64_t fade = std::max<uint64_t>(1, uint64_t(c.FadeMs) * 48);
      // Until a second past the fade: longer than all a device renders ahead.
      std::vector<float> heard;
      {
        std::unique_lock lock(capture.Lock);
        capture.Changed.wait_for(lock, std::chrono::seconds(20), [&] {
          size_t first = base;
          while (first < capture.Samples.size() && capture.Samples[first] < 0.05f) ++first;
          return capture.Samples.size() >= first + offset + fade + 48000;
        });
        size_t first = base;
        while (first < capture.Samples.size() && capture.Samples[first] < 0.05f) ++first;
        ASSERT_GE(capture.Samples.size(), first + offset + fade + 48000);
        heard.assign(capture.Samples.begin() + long(first), capture.Samples.begin() + long(first + offset + fade + 48000));
      }
      size_t wrong = 0;
      for (uint64_t i = 0; i < offset; ++i) wrong += std::fabs(heard[i] - level(i)) > 1e-4f ? 1 : 0;
      uint64_t badFade = fade;
      for (uint64_t k = 0; k < fade && badFade == fade; ++k)
        if (std::fabs(heard[offset + k] - level(offset + k) * float(1.0 - double(k) / double(fade))) > 1e-3f)
          badFade = k;
      size_t after = 0;
      for (size_t i = offset + fade; i < heard.size(); ++i) after += std::fabs(heard[i]) > 1e-4f ? 1 : 0;
      // What went out before the cut's frame is the stream as it is unless
      // the loopback glitched (a period repeated or lost on a loaded machine,
      // which the server does not always count): measured again then too.
      if ((wrong != 0 || badFade != fade || after != 0) && (disturbances.Count() != disturbed || wrong != 0) &&
          attempt < 3) {
        EXPECT_TRUE(alib::StreamFree(a));
        continue;
      }
      EXPECT_EQ(wrong, 0u) << "the stream before its frame";
      if (badFade != fade) ADD_FAILURE() << "fade frame " << badFade << ": " << heard[offset + badFade];
      EXPECT_EQ(after, 0u) << "frames of the stream heard after its fade";
      for (int i = 0; i < 200 && slides.load() == 0; ++i) ClockSleep(10);
      EXPECT_EQ(slides.load(), 1);
      // A set of the volume after the cut decides what is heard again (a
      // live input is stopped and started so): the stream comes back.
      size_t mark;
      {
        std::lock_guard g(capture.Lock);
        mark = capture.Samples.size();
      }
      ASSERT_TRUE(alib::ChannelSetAttribute(a, alib::ATTRIB_VOL, 1.0f));
      {
        std::unique_lock lock(capture.Lock);
        bool back = false;
        capture.Changed.wait_for(lock, std::chrono::seconds(20), [&] {
          for (size_t i = mark; i < capture.Samples.size() && !back; ++i) back = capture.Samples[i] > 0.1f - 1e-4f;
          mark = capture.Samples.size();
          return back;
        });
        EXPECT_TRUE(back) << "the stream stayed silent after its volume was set";
      }
      EXPECT_TRUE(alib::StreamFree(a));
      break;
    }
  }
}

// ---------------------------------------------------------------------------
// A recording opened and closed beside a playing output on the same server.

namespace {

// A JACK client of the test's own that listens to one port and notes the
// longest run of silent periods once it has heard the port sound.
class TJackListener {
 public:
  // Listens to the first port whose name matches iPattern.
  explicit TJackListener(const std::string& iPattern) {
    jack_set_error_function([](const char*) {});
    jack_status_t status;
    const std::string name = "tessaron-listen-" + std::to_string(getpid());
    fClient = jack_client_open(name.c_str(), JackNoStartServer, &status);
    if (!fClient) return;
    fPort = jack_port_register(fClient, "in", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    jack_set_process_callback(fClient, &TJackListener::Process, this);
    const char** ports = jack_get_ports(fClient, iPattern.c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput);
    bool ok = fPort && ports && ports[0] && jack_activate(fClient) == 0;
    if (ok) ok = jack_connect(fClient, ports[0], jack_port_name(fPort)) == 0;
    if (ports) jack_free(ports);
    if (!ok) {
      jack_client_close(fClient);
      fClient = nullptr;
    }
  }
  ~TJackListener() {
    if (fClient) jack_client_close(fClient);
  }
  TJackListener(const TJackListener&) = delete;
  TJackListener& operator=(const TJackListener&) = delete;

  bool Listening() const { return fClient != nullptr; }
  uint64_t SoundingFrames() const { return fSounding.load(); }
  uint64_t LongestSilence() const { return fLongestSilence.load(); }
  // Waits until iFrames more frames have sounded; false after 10 s.
  bool AwaitSound(uint64_t iFrames) const {
    const uint64_t until = SoundingFrames() + iFrames;
    for (int i = 0; i < 500 && SoundingFrames() < until; ++i) ClockSleep(20);
    return SoundingFrames() >= until;
  }

 private:
  static int Process(jack_nframes_t iFrames, void* iSelf) {
    auto* self = static_cast<TJackListener*>(iSelf);
    const auto* in = static_cast<const float*>(jack_port_get_buffer(self->fPort, iFrames));
    float peak = 0;
    for (jack_nframes_t f = 0; f < iFrames; ++f) peak = std::max(peak, std::fabs(JackSample(in, f)));
    if (peak >= 0.01f) {
      self->fSounding.fetch_add(iFrames);
      self->fSilence = 0;
    } else if (self->fSounding.load() > 0) {
      self->fSilence += iFrames;
      if (self->fSilence > self->fLongestSilence.load()) self->fLongestSilence.store(self->fSilence);
    }
    return 0;
  }

  jack_client_t* fClient = nullptr;
  jack_port_t* fPort = nullptr;
  uint64_t fSilence = 0;  // the process thread's alone
  std::atomic<uint64_t> fSounding{0};
  std::atomic<uint64_t> fLongestSilence{0};
};

// How many ports of the server match iPattern; -1 without a server.
int CountJackPorts(const std::string& iPattern) {
  jack_set_error_function([](const char*) {});
  jack_status_t status;
  const std::string name = "tessaron-count-" + std::to_string(getpid());
  jack_client_t* client = jack_client_open(name.c_str(), JackNoStartServer, &status);
  if (!client) return -1;
  const char** ports = jack_get_ports(client, iPattern.c_str(), JACK_DEFAULT_AUDIO_TYPE, 0);
  int count = 0;
  while (ports && ports[count]) ++count;
  if (ports) jack_free(ports);
  jack_client_close(client);
  return count;
}

}  // namespace

// The output plays on, undisturbed, while a recording on the same server is
// stopped and started again, and each new recording hears it.  The stopped
// recording's ports are kept, unconnected, for the next one; they go with
// the last stream on the server.
TEST_F(JackDevice, ARecordingClosedAndOpenedAgainLeavesTheOutputSounding) {
  ASSERT_TRUE(alib::Init(int(fOutputs[0]), 48000, 0)) << alib::ErrorGetCode();
  fInit = true;
  TSine sine{48000};
  const alib::Handle stream = alib::StreamCreate(48000, 2, alib::SAMPLE_FLOAT, &TSine::Proc, &sine);
  ASSERT_NE(stream, 0u) << alib::ErrorGetCode();
  ASSERT_TRUE(alib::ChannelPlay(stream, false)) << alib::ErrorGetCode();
  ASSERT_TRUE(alib::RecordInit(int(fInputs[0]))) << alib::ErrorGetCode();
  fRecordInit = true;
  TJackListener listener("^Tessaron.*:out_0$");
  ASSERT_TRUE(listener.Listening());
  ASSERT_TRUE(listener.AwaitSound(4800)) << "the output did not sound";
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    TInputCapture capture;
    const alib::Handle record =
        alib::RecordStart(48000, 2, alib::SAMPLE_FLOAT | alib::RecordPeriod(20), &TInputCapture::Proc, &capture);
    ASSERT_NE(record, 0u) << alib::ErrorGetCode();
    ASSERT_TRUE(ConnectJackLoopback());
    const std::vector<float> back = capture.WaitForSignal(0.1f, 4800);
    ASSERT_FALSE(back.empty()) << "the recording did not hear the output";
    EXPECT_NEAR(Frequency(back, 48000), 1000.0, 30.0);
    EXPECT_EQ(CountJackPorts("^Tessaron.*:in_"), 2);
    ASSERT_TRUE(alib::ChannelStop(record));
    EXPECT_EQ(alib::detail::TPortAudio::Get().SparePorts(), 2u);
    EXPECT_EQ(CountJackPorts("^Tessaron.*:in_"), 2);
  }
  EXPECT_TRUE(listener.AwaitSound(4800)) << "the output went silent";
  // No gap beyond one period that the dummy driver's timing may cost.
  EXPECT_LE(listener.LongestSilence(), 512u);
  EXPECT_TRUE(alib::StreamFree(stream));
  ASSERT_TRUE(alib::SetDevice(fOutputs[0]));
  ASSERT_TRUE(alib::Free());
  fInit = false;
  EXPECT_EQ(alib::detail::TPortAudio::Get().SparePorts(), 0u);
  EXPECT_EQ(CountJackPorts("^Tessaron.*:"), 0);
}

// Not for CI: a recording of all four inputs opened and closed many times
// (TESSARON_JACK_CLOSES, 1,000 unless told) while the output plays on the
// same server.  Run several processes of it at once to look for a close
// that races libjack's notification thread (the process crashes then).
TEST_F(JackDevice, DISABLED_RecordingsOpenAndCloseWhileTheOutputPlays) {
  const char* env = std::getenv("TESSARON_JACK_CLOSES");
  const int closes = env ? std::atoi(env) : 1000;
  ASSERT_TRUE(alib::Init(int(fOutputs[0]), 48000, 0)) << alib::ErrorGetCode();
  fInit = true;
  TSine sine{48000};
  const alib::Handle stream = alib::StreamCreate(48000, 2, alib::SAMPLE_FLOAT, &TSine::Proc, &sine);
  ASSERT_TRUE(alib::ChannelPlay(stream, false)) << alib::ErrorGetCode();
  ASSERT_TRUE(alib::RecordInit(int(fInputs[0]))) << alib::ErrorGetCode();
  fRecordInit = true;
  TInputCapture capture;
  for (int i = 0; i < closes; ++i) {
    const alib::Handle record = alib::RecordStart(48000, 4, alib::SAMPLE_FLOAT, &TInputCapture::Proc, &capture);
    ASSERT_NE(record, 0u) << i << ": " << alib::ErrorGetCode();
    ASSERT_TRUE(alib::ChannelStop(record)) << i;
  }
  EXPECT_LE(alib::detail::TPortAudio::Get().SparePorts(), 4u);
  EXPECT_TRUE(alib::StreamFree(stream));
}
