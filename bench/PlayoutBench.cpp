// Automation of a playback control (the playout tests' world): how far from
// the playing item's Start Next frame the next item's first frame lands in
// the output over many transitions, the processor time the automation costs
// per hour of it, and the time of one update pass over a playing list of
// 1,000 entries.
//
// How the Start Next error is measured: the items are files of a constant
// level, alternately 0.1 and 0.3.  Items 0.1 s longer than their Start Next
// point make the output step up by the new item's level at the frame where
// its first frame lands; items without one (a hand-over at the item's end)
// make it step from one level to the other, through silence where a gap
// is, through both levels where the two overlap.  Each item's first frame
// is measured against its schedule: the first item's first frame plus the
// hops before it, so a late or early start counts once, in its own
// transition, and a start however early is seen (nothing is filtered out).
//
// - On the no-audio device (virtual time, the no-audio pull passes of
//   100 ms), the steps are read by a DSP on the device's mixer.
// - On a sound card (real time), the test JACK server (dummy driver,
//   48 kHz, 256-frame periods) paces the output, and a JACK client of the
//   benchmark's own reads the level of every frame in its process callback
//   with the server's frame time: the frames as they would be heard.  The
//   output is the program's JACK device, or ALSA's "default" PCM (the path
//   of an ordinary sound card: PortAudio's ALSA host API, its buffer and
//   callback thread) routed through ALSA's plug and JACK plug-ins into the
//   same server.  The JACK device runs in each of its modes (every source a
//   stream of the device, or one mixer stream) with the mixing in the
//   render thread or in JACK's callback (direct rendering); ALSA in both
//   mixing modes.  1,000 transitions of 0.2 s take 200 s per case;
//   TESSARON_BENCH_TRANSITIONS=<n> runs n instead.  These cases need jackd
//   (package jackd2) and ALSA's JACK plug-in (libasound2-plugins).
//   "gaps" counts the transitions with silence in them, "silent_frames"
//   their frames.  "xruns" counts the server's late cycles meanwhile (some
//   client missed one: the program's own late cycles stay in every figure);
//   where the server's frame time jumped (cycles no client ran on a loaded
//   machine, or cycles the listener missed) the transition it falls in is
//   counted apart, the schedule goes on from the beginning measured right
//   after it, and the "unjumped_" figures leave those transitions out.  TESSARON_BENCH_DUMP=<file> writes
//   every transition's error.
//
// The hard fixed-time cut is measured on the same JACK server: songs of
// level 0.1 are cut by fixed items of level 0.3 (hard times 0.9 s apart,
// each at a random point of a period), the songs fading over 200 ms.  The
// listener notes the frame where the fixed item's level comes in and the
// frame where the song's fade begins (the frame before the level first
// falls); the error of a cut is the onset less the fade's first frame:
// 0 when the fixed item begins on the frame where the fade begins, above
// 0 when the fade began before it (a dip), below when after (an overlap).
// A cut without its fade (none within 0.2 s) is a failure ("failed_cuts")
// and counts in the figures as an error of 0.2 s; fixed items heard without
// a rise of their own (one begun where the one before ended) are counted
// apart ("unheard_cuts").  Beside it, each onset against its fixed time
// ("vs_fixed_time_", the output's latency and the reaction of the program
// in it, through the server's frame time, which runs behind the clock on
// a loaded machine).
//   200 cuts per case; TESSARON_BENCH_CUTS=<n> runs n instead.
//
// The Start Next error on the JACK device is measured again with the REST
// server running and hammered ("load" 1): 8 clients that ask for the
// playing list's document (1,001 entries, read under the list's lock) and
// the on-air state as fast as they are answered, each on a connection of
// its own, and 8 slow clients that send half a request and wait (closed
// by the server after its 30 s, and opened again).  Beside the figures:
// the requests answered ("rest_answered", and per second), the requests
// that failed, and the slow clients the server closed.
#include <alsa/asoundlib.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <unistd.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include "BenchJack.h"
#include "devices/NativeDevices.h"
#include "framework/Base64.h"
#include "model/Factory.h"
#include "net/RESTPlugins.h"
#include "net/RESTRemote.h"
#include "playout/PlaybackTestSupport.h"

using namespace tessaron;

namespace {

constexpr uint64_t kPlayoutRate = 44100;

double ProcessSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// A sound-card device of the library for the decks: its number, its mode
// ("HardwareMixing", "SoftwareMixing") and whether JACK's callback mixes.
struct TCardSetup {
  uint32_t Output = 0;
  std::string Mode = "HardwareMixing";
  bool Direct = false;
};

// The playing list the load's REST endpoint reads (the benchmark's world has
// no engine of its own to find it by).
TRef<IActivePlaylist>& LoadPlaylist() {
  static TRef<IActivePlaylist> playlist;
  return playlist;
}

// "/playlist/0/content" of the world's list, as the program's playlist
// endpoint makes it: the whole list under its read lock.
class TLoadPlaylistRESTPlugin : public TBaseRESTPlugin {
 public:
  TESSARON_CLASS_ATTRIBUTES(TLoadPlaylistRESTPlugin, .ID = "LoadPlaylistRead", .Description = "Benchmark playlist");
  using TBaseRESTPlugin::TBaseRESTPlugin;
  void HandleGET(const TRESTRequest& iRequest, TRESTResponse& ioResponse) override {
    if (iRequest.BaseDocument != "/playlist/0/content" || !LoadPlaylist()) return;
    if (iRequest.PreferredDataType == dtJSON)
      ReplyJSON(ioResponse, PlaylistToJSON(LoadPlaylist()));
    else
      ReplyXML(ioResponse, PlaylistToXML(LoadPlaylist()));
  }
};

// The tests' fixture, driven by hand: on the virtual clock with the no-audio
// device, or on the real clock with a sound card as the decks' device.
class TPlayoutWorld : public test::PlaybackFixture {
 public:
  explicit TPlayoutWorld(const TCardSetup* iCard = nullptr, bool iREST = false)
      : PlaybackFixture(iCard != nullptr), fCard(iCard ? *iCard : TCardSetup{}), fREST(iREST) {
    if (iCard)
      fixture.WriteConfig("bass", "[Device " + std::to_string(fCard.Output) + "]\nSamplerate=48000\nMode=" +
                                      fCard.Mode + "\nDirectRendering=" + (fCard.Direct ? "on" : "off") + "\n");
    SetUp();
  }
  ~TPlayoutWorld() override { TearDown(); }
  void TestBody() override {}

  // Whether the sound card opened (its output ports exist from now on).
  bool CardOpen() const { return fCardLock != nullptr; }

  // Two constant-level files of iSeconds each, used by every item in turn.
  void MakeFiles(double iSeconds, uint32_t iRate = 44100) {
    for (int i = 0; i < 2; ++i) {
      fFiles[i] = (fDir.Path() / ("level" + std::to_string(i) + ".wav")).string();
      const float level = i == 0 ? 0.1f : 0.3f;
      test::WriteFloatWav(fFiles[i], iRate, 2, uint64_t(iSeconds * iRate), [level](uint64_t, uint32_t) { return level; });
    }
    fSeconds = iSeconds;
  }
  // iCount items alternating between the two files, Start Next at iStartNext;
  // with iAutoCue their Cue In, Fade Out and Cue Out as auto cue finds them
  // with its default thresholds (new items get them so by default).
  // Returns the hop from one item's start to the next one's.
  double AddItems(int iCount, double iStartNext, bool iAutoCue = false) {
    TAutoCueResult cues[2];
    for (int i = 0; iAutoCue && i < 2; ++i) cues[i] = test::AutoCuePositions(fFiles[i]);
    Timed([&] {
      TUpdateScope update(Control());
      for (int i = 0; i < iCount; ++i) {
        TRef<TFilePlaylistItem> item = CreateObject<TFilePlaylistItem>(Inst());
        item->SetFilename(fFiles[i % 2]);
        item->SetTitle("Item" + std::to_string(i));
        item->SetDuration(fSeconds);
        if (iStartNext > 0) item->SetCuePosition(ptStartNext, iStartNext);
        if (iAutoCue) test::SetAutoCuePositions(*item, cues[i % 2]);
        Control().Add(TRef<IInterface>(item.get()));
      }
    });
    if (iStartNext > 0) return iStartNext;
    return iAutoCue && cues[0].FadeOut > 0 ? cues[0].FadeOut : fSeconds;
  }
  void StartAutomation() {
    InUpdate([&] {
      Control().SetAutomation(true);
      Control().AutomationPlay();
    });
  }
  using test::PlaybackFixture::Control;
  using test::PlaybackFixture::Mixer;
  using test::PlaybackFixture::Run;

  // Hard fixed items of level 0.3 and iFixedSeconds, each after a song of
  // level 0.1 that the fixed item cuts (its file a good deal longer than
  // the gap), the fixed times iSpacing apart from iFirst on the program's
  // clock, each moved by a random part of iJitter.
  std::vector<TDateTime> AddCuts(int iCount, double iSongSeconds, double iFixedSeconds, TDateTime iFirst,
                                 double iSpacing, double iJitter, uint32_t iRate) {
    std::vector<TDateTime> times;
    const std::string song = (fDir.Path() / "song.wav").string();
    const std::string fixed = (fDir.Path() / "fixed.wav").string();
    test::WriteFloatWav(song, iRate, 2, uint64_t(iSongSeconds * iRate), [](uint64_t, uint32_t) { return 0.1f; });
    test::WriteFloatWav(fixed, iRate, 2, uint64_t(iFixedSeconds * iRate), [](uint64_t, uint32_t) { return 0.3f; });
    uint32_t seed = 12345;
    Timed([&] {
      TUpdateScope update(Control());
      for (int i = 0; i < iCount; ++i) {
        for (int kind = 0; kind < 2; ++kind) {
          TRef<TFilePlaylistItem> item = CreateObject<TFilePlaylistItem>(Inst());
          item->SetFilename(kind == 0 ? song : fixed);
          item->SetTitle((kind == 0 ? "Song" : "Fixed") + std::to_string(i));
          item->SetDuration(kind == 0 ? iSongSeconds : iFixedSeconds);
          if (kind == 1) {
            seed = seed * 1664525u + 1013904223u;
            const double jitter = iJitter * double(seed >> 8) / double(1u << 24);
            const TDateTime at = iFirst + (double(i) * iSpacing + jitter) / 86400.0;
            item->SetTiming(timHard);
            item->SetFixTime(at - std::floor(at));
            times.push_back(at);
          }
          Control().Add(TRef<IInterface>(item.get()));
        }
      }
    });
    return times;
  }
  TDateTime Now() { return fInstance->FakeNow(); }

  // The REST server on a free port (0 when it did not start), its plug-ins
  // the on-air state and the world's list, one account "load"/"pw".
  uint16_t StartREST() {
    LoadPlaylist() = TRef<IActivePlaylist>(&Control());
    fRemote = CreateObject<TRESTRemote>(Inst());
    fRemote->SetPort(0);
    fRemote->SetUserAccounts({{"load", HashRESTPassword("load", "pw")}});
    fRemote->SetActive(true);
    return fRemote->GetListeningPort();
  }
  void StopREST() {
    fRemote = nullptr;
    LoadPlaylist() = nullptr;
  }

 private:
  void AddCreators(TInstanceServiceCreators& ioCreators) override {
    PlaybackFixture::AddCreators(ioCreators);
    if (!fREST) return;
    ioCreators.Factory = [](const TRef<IInstanceData>& iInstance) {
      TRef<IFactory> factory(MakeRef<TFactory>(iInstance.get()).get());
      factory->RegisterClass(IRESTPlugin::IID, ClassOf<TGeneralReadRESTPlugin>().CreateAdapter(), 0);
      factory->RegisterClass(IRESTPlugin::IID, ClassOf<TLoadPlaylistRESTPlugin>().CreateAdapter(), 0);
      return factory;
    };
  }
  std::string PlaylistConfig() override { return "MaxHistoryCount=0\n"; }
  // What a hard fixed time cuts fades out in 200 ms.
  std::string DeckConfig() override { return "AutoLoad=off\nFadeDuration=200\n"; }
  // The card's logical devices join the instance's list (the first one,
  // all its channels, is every deck's default); a lock object keeps the
  // library device open for the whole run.
  void AddDevices() override {
    if (fCard.Output == 0) return PlaybackFixture::AddDevices();
    try {
      fCardDevice = TBassNativePhysicalPlaybackDevice::Create(Inst(), int32_t(fCard.Output));
      fCardLock = fCardDevice->CreateLocker(0);
    } catch (const std::exception&) {
      fCardLock = nullptr;
    }
  }
  void ReleaseDevices() override {
    fCardLock = nullptr;
    fCardDevice = nullptr;
    PlaybackFixture::ReleaseDevices();
  }

  TCardSetup fCard;
  bool fREST = false;
  TRef<TRESTRemote> fRemote;
  TRef<TBassNativePhysicalPlaybackDevice> fCardDevice;
  TRef<IInterface> fCardLock;
  std::string fFiles[2];
  double fSeconds = 1;
};

// The sorted errors as counters: median, 90th and 99th percentile and
// worst (by magnitude), in frames and in milliseconds at iRate.
void ReportErrors(benchmark::State& ioState, std::vector<int64_t> iErrors, double iRate) {
  std::sort(iErrors.begin(), iErrors.end());
  const double median = double(iErrors[iErrors.size() / 2]);
  const double p90 = double(iErrors[iErrors.size() * 9 / 10]);
  const double p99 = double(iErrors[iErrors.size() * 99 / 100]);
  const double worst = double(std::max(std::abs(iErrors.front()), std::abs(iErrors.back())));
  ioState.counters["transitions"] = double(iErrors.size());
  ioState.counters["median_frames"] = median;
  ioState.counters["p90_frames"] = p90;
  ioState.counters["p99_frames"] = p99;
  ioState.counters["worst_frames"] = worst;
  ioState.counters["median_ms"] = median * 1000.0 / iRate;
  ioState.counters["p90_ms"] = p90 * 1000.0 / iRate;
  ioState.counters["p99_ms"] = p99 * 1000.0 / iRate;
  ioState.counters["worst_ms"] = worst * 1000.0 / iRate;
}

// Transitions at a Start Next point that lies between two passes of the
// pull (0.25 s) and on a pass (0.2 s).  Counters: median and worst error
// in frames, and processor seconds per hour of automation (virtual time,
// the harness's settling included, so an upper bound).
void BM_StartNextErrorNoAudio(benchmark::State& ioState) {
  const int transitions = int(ioState.range(0));
  const double startNext = double(ioState.range(1)) / 1000.0;
  std::vector<int64_t> errors;
  double cpu = 0, played = 0;
  for (auto _ : ioState) {
    TPlayoutWorld world;
    world.MakeFiles(startNext + 0.1);
    world.AddItems(transitions + 1, startNext);
    test::TOnsetListener onsets(world.Mixer());
    const double cpuBefore = ProcessSeconds();
    world.StartAutomation();
    // A transition between passes comes up to a pass late: time for that.
    const uint64_t ms = uint64_t((double(transitions) * (startNext + 0.1) + 1.0) * 1000.0);
    world.Run(ms, 50);
    cpu += ProcessSeconds() - cpuBefore;
    played += double(ms) / 1000.0;
    const auto found = onsets.Onsets();
    // Each against its schedule: the first item's frame plus i hops.
    for (size_t i = 1; i < found.size(); ++i)
      errors.push_back(int64_t(found[i].Frame) - int64_t(found[0].Frame) -
                       int64_t(i) * int64_t(std::llround(startNext * double(kPlayoutRate))));
  }
  if (errors.empty()) {
    ioState.SkipWithError("no transitions heard");
    return;
  }
  ReportErrors(ioState, std::move(errors), double(kPlayoutRate));
  ioState.counters["cpu_s_per_hour"] = cpu / played * 3600.0;
}
BENCHMARK(BM_StartNextErrorNoAudio)
    ->Args({1000, 250})
    ->Args({1000, 200})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

// The output as the JACK server hands it on: a JACK client of ours whose
// input ports take the program's first two output channels (the program's
// own JACK ports, or those of ALSA's JACK plug-in that the program's ALSA
// output plays into).  Its process callback notes, with the server's frame
// time of each frame, every step of the level in tenths (0, 0.1, 0.3, 0.4:
// silence, one item, the other, both) and the first frame of every fall
// (a fade).  Nothing lies between the program's output and this count (no
// ring, no other thread); a cycle the program missed shows in the output as
// heard.  No step is filtered out: a start however early or late is seen
// where it sounds.
class TLevelListener {
 public:
  struct TStep {
    uint64_t Frame;
    int Tenths;
  };
  // Where the server ran a cycle late (an xrun: some client, the program's
  // or ours, missed its cycle; Frames 0) or its frame time jumped (by
  // Frames, negative when back): frames no client ran for.
  struct TSkip {
    uint64_t Frame;
    int64_t Frames;
  };

  explicit TLevelListener(size_t iCapacity) : fSteps(iCapacity), fFalls(iCapacity) {
    jack_set_error_function([](const char*) {});
    jack_status_t status;
    fClient = jack_client_open("tessaron-levels", JackNoStartServer, &status);
    if (!fClient) return;
    fPorts[0] = jack_port_register(fClient, "in_1", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    fPorts[1] = jack_port_register(fClient, "in_2", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    jack_set_process_callback(fClient, &TLevelListener::Process, this);
    jack_set_xrun_callback(
        fClient,
        [](void* iSelf) {
          auto* self = static_cast<TLevelListener*>(iSelf);
          self->fXruns.fetch_add(1, std::memory_order_relaxed);
          self->fXrunFrame.store(jack_frame_time(self->fClient), std::memory_order_release);
          return 0;
        },
        this);
    if (!fPorts[0] || !fPorts[1] || jack_activate(fClient) != 0) Close();
  }
  ~TLevelListener() { Close(); }
  TLevelListener(const TLevelListener&) = delete;
  TLevelListener& operator=(const TLevelListener&) = delete;

  // Connects the first two output ports whose names match iPattern (a
  // regular expression of JACK's) to ours.
  bool Connect(const std::string& iPattern) {
    if (!fClient) return false;
    const char** outs = jack_get_ports(fClient, iPattern.c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput);
    bool ok = outs && outs[0];
    for (int i = 0; ok && i < 2 && outs[i]; ++i) {
      const int result = jack_connect(fClient, outs[i], jack_port_name(fPorts[i]));
      ok = result == 0 || result == EEXIST;
    }
    if (outs) jack_free(outs);
    return ok;
  }
  // The server's frame time now.
  uint64_t FrameTime() const { return fClient ? jack_frame_time(fClient) : 0; }
  size_t StepCount() const { return fStepCount.load(std::memory_order_acquire); }
  std::vector<TStep> Steps() const {
    return std::vector<TStep>(fSteps.begin(), fSteps.begin() + ptrdiff_t(StepCount()));
  }
  std::vector<uint64_t> Falls() const {
    return std::vector<uint64_t>(fFalls.begin(), fFalls.begin() + ptrdiff_t(fFallCount.load(std::memory_order_acquire)));
  }
  // Steps or falls that found no room (a run longer than it was made for).
  bool Overflowed() const { return fOverflow.load(); }
  uint64_t Xruns() const { return fXruns.load(); }
  std::vector<TSkip> Disturbances() const {
    std::lock_guard g(fSkipLock);
    return fSkips;
  }
  // Takes up the jumps of the frame time and the xruns noted since (for
  // the watcher: the process callback takes no lock).
  void Collect() {
    std::lock_guard g(fSkipLock);
    for (uint64_t frame; (frame = fXrunFrame.exchange(0, std::memory_order_acquire)) != 0;)
      fSkips.push_back({frame, 0});
    const int64_t frames = fJumpFrames.exchange(0, std::memory_order_acquire);
    if (frames != 0) fSkips.push_back({fJumpFrame.load(std::memory_order_relaxed), frames});
  }

 private:
  static int Process(jack_nframes_t iFrames, void* iSelf) {
    auto* self = static_cast<TLevelListener*>(iSelf);
    const auto* in = static_cast<const float*>(jack_port_get_buffer(self->fPorts[0], iFrames));
    const uint64_t start = jack_last_frame_time(self->fClient);
    if (self->fNext != 0 && start != self->fNext) {
      // Signed: a frame time that went back is no huge skip.
      self->fJumpFrame.store(start, std::memory_order_relaxed);
      self->fJumpFrames.fetch_add(int64_t(start) - int64_t(self->fNext), std::memory_order_release);
    }
    self->fNext = start + iFrames;
    size_t steps = self->fStepCount.load(std::memory_order_relaxed);
    size_t falls = self->fFallCount.load(std::memory_order_relaxed);
    for (jack_nframes_t i = 0; i < iFrames; ++i) {
      const float level = in[i];
      const uint64_t frame = start + i;
      const int tenths = int(std::lround(std::fabs(level) * 10.0f));
      if (tenths != self->fTenths) {
        if (steps < self->fSteps.size())
          self->fSteps[steps++] = {frame, tenths};
        else
          self->fOverflow.store(true);
        self->fTenths = tenths;
      }
      // The first frame of a fall (a fade falls by about 1e-5 a frame): the
      // frame before it is where the fall began.
      const bool falling = level < self->fLast - 2e-6f && self->fLast > 0.05f;
      if (falling && !self->fFalling) {
        if (falls < self->fFalls.size())
          self->fFalls[falls++] = frame - 1;
        else
          self->fOverflow.store(true);
      }
      self->fFalling = falling;
      self->fLast = level;
    }
    self->fStepCount.store(steps, std::memory_order_release);
    self->fFallCount.store(falls, std::memory_order_release);
    return 0;
  }
  void Close() {
    if (fClient) jack_client_close(fClient);
    fClient = nullptr;
  }

  jack_client_t* fClient = nullptr;
  jack_port_t* fPorts[2] = {nullptr, nullptr};
  std::vector<TStep> fSteps;
  std::atomic<size_t> fStepCount{0};
  std::vector<uint64_t> fFalls;
  std::atomic<size_t> fFallCount{0};
  std::atomic<bool> fOverflow{false};
  std::atomic<uint64_t> fXruns{0};
  std::atomic<uint64_t> fXrunFrame{0};
  int fTenths = 0;
  bool fFalling = false;
  float fLast = 0;
  uint64_t fNext = 0;  // the frame time the next cycle should start at
  std::atomic<uint64_t> fJumpFrame{0};
  std::atomic<int64_t> fJumpFrames{0};
  mutable std::mutex fSkipLock;
  std::vector<TSkip> fSkips;
};

int TransitionsToRun() {
  const char* text = std::getenv("TESSARON_BENCH_TRANSITIONS");
  const int count = text ? std::atoi(text) : 0;
  return count > 0 ? count : 1000;
}

// The output a benchmark listens to: the program's JACK device, or ALSA's
// "default" PCM routed by an ALSA configuration of the benchmark's own
// (ALSA_CONFIG_PATH) through the plug plug-in into ALSA's JACK plug-in
// (package libasound2-plugins) on the same server, which paces it in the
// server's cycles; the listener takes that plug-in's ports.
struct TOutputRoute {
  uint32_t Output = 0;
  std::string Ports;  // the listener's pattern for the output's ports
  std::string Error;
};

TOutputRoute JackRoute() {
  TOutputRoute route;
  int input = -1;
  bench::FindJackDevices(route.Output, input);
  route.Ports = "^Tessaron[^:]*:out_";
  if (route.Output == 0) route.Error = "no JACK devices";
  return route;
}

TOutputRoute AlsaRoute() {
  static const std::string config = [] {
    const std::filesystem::path path = std::filesystem::temp_directory_path() /
                                       ("tessaron-bench-asound-" + std::to_string(getpid()) + ".conf");
    std::ofstream out(path);
    out << "pcm.!default {\n  type plug\n  slave.pcm \"tessaronjack\"\n}\n"
           "pcm.tessaronjack {\n  type jack\n  playback_ports {\n    0 \"system:playback_1\"\n"
           "    1 \"system:playback_2\"\n  }\n}\n";
    return path.string();
  }();
  static test::TEnvScope alsaConfig("ALSA_CONFIG_PATH", "/usr/share/alsa/alsa.conf:" + config);
  // ALSA reads its configuration again, and the library its device list
  // (asking for device 0 starts an enumeration).
  snd_config_update_free_global();
  TOutputRoute route;
  // ALSA's JACK plug-in names its client after the program and its process.
  route.Ports = "\\.P\\." + std::to_string(getpid()) + "\\.[0-9]+:out_";
  for (int attempt = 0; attempt < 40 && route.Output == 0; ++attempt) {
    alib::TDeviceInfo info;
    alib::GetDeviceInfo(0, &info);
    for (uint32_t i = 1; alib::GetDeviceInfo(i, &info); ++i)
      if (info.Name == "default" && info.Driver == "ALSA") route.Output = i;
    if (route.Output == 0) std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  if (route.Output == 0) route.Error = "no ALSA default device on the JACK plug-in (package libasound2-plugins)";
  return route;
}

// Transitions read from the steps: item i (i >= 1, alternately of 0.1 and
// 0.3) begins at the first step after item i-1's beginning to its own level
// or to both items' (0.4).  Each is measured against its schedule: the
// first item's beginning plus i hops, moved by the frames the server's
// frame time jumped meanwhile (frames no client ran for).  Gaps are the
// silent frames between two beginnings; overlaps (at hand-overs at an
// item's end) the frames of both levels.
struct TTransitionFigures {
  std::vector<int64_t> Errors;      // each transition's error against its schedule
  std::vector<int64_t> Clean;       // those without a jump of the frame time near them
  uint64_t Jumped = 0, Xruns = 0;   // transitions near a jump / near an xrun
  uint64_t Early = 0;               // begun before their scheduled frame
  uint64_t Gaps = 0, SilentFrames = 0, WorstGap = 0;
  uint64_t OverlapFrames = 0;       // both items sounding at an item's end
  int64_t JumpedFrames = 0, JumpsBack = 0;
};

TTransitionFigures ReadTransitions(const std::vector<TLevelListener::TStep>& iSteps,
                                   const std::vector<TLevelListener::TSkip>& iSkips, int iTransitions,
                                   uint64_t iHop, bool iAtEnd, uint32_t iPeriod, FILE* iDump) {
  TTransitionFigures figures;
  for (const TLevelListener::TSkip& skip : iSkips)
    if (skip.Frames != 0) {
      figures.JumpedFrames += skip.Frames;
      if (skip.Frames < 0) ++figures.JumpsBack;
    }
  size_t at = 0;
  while (at < iSteps.size() && iSteps[at].Tenths == 0) ++at;
  if (at == iSteps.size()) return figures;
  const uint64_t first = iSteps[at].Frame;
  uint64_t previous = first;
  // Where the schedule stands: the first item's beginning, and after a jump
  // of the frame time the beginning measured right after it (the frames a
  // jump skipped may or may not have been the program's: the transition it
  // falls in carries it, once, and is counted apart).
  uint64_t anchor = first;
  int anchorIndex = 0;
  for (int i = 1; i <= iTransitions; ++i) {
    const int level = i % 2 ? 3 : 1;
    size_t found = at + 1;
    uint64_t silent = 0, overlap = 0;
    for (; found < iSteps.size(); ++found) {
      const TLevelListener::TStep& step = iSteps[found];
      const uint64_t until = step.Frame;
      if (iSteps[found - 1].Tenths == 0) silent += until - iSteps[found - 1].Frame;
      if (step.Tenths == level || step.Tenths == 4) break;
    }
    if (found >= iSteps.size()) break;
    const uint64_t onset = iSteps[found].Frame;
    if (iAtEnd && iSteps[found].Tenths == 4)
      for (size_t k = found; k < iSteps.size() && iSteps[k].Tenths == 4; ++k)
        overlap += (k + 1 < iSteps.size() ? iSteps[k + 1].Frame : iSteps[k].Frame) - iSteps[k].Frame;
    bool nearJump = false, nearXrun = false;
    for (const TLevelListener::TSkip& skip : iSkips)
      if (skip.Frame > previous && skip.Frame <= onset + uint64_t(iPeriod) * 4)
        (skip.Frames != 0 ? nearJump : nearXrun) = true;
    const int64_t scheduled = int64_t(anchor) + int64_t(i - anchorIndex) * int64_t(iHop);
    const int64_t error = int64_t(onset) - scheduled;
    if (nearJump) anchor = onset, anchorIndex = i;
    figures.Errors.push_back(error);
    if (nearJump)
      ++figures.Jumped;
    else
      figures.Clean.push_back(error);
    if (nearXrun) ++figures.Xruns;
    if (error < 0) ++figures.Early;
    if (silent > 0) ++figures.Gaps;
    figures.SilentFrames += silent;
    figures.WorstGap = std::max(figures.WorstGap, silent);
    figures.OverlapFrames += overlap;
    if (iDump)
      std::fprintf(iDump, "%d %lld %llu %llu %d %d\n", i, (long long)error, (unsigned long long)silent,
                   (unsigned long long)overlap, int(nearJump), int(nearXrun));
    previous = onset;
    at = found;
  }
  return figures;
}

// Clients of the REST server while a case runs (see the top of the file).
class TRESTLoad {
 public:
  TRESTLoad(uint16_t iPort, int iClients, int iSlowClients) : fPort(iPort) {
    const std::string login = "Authorization: Basic " + EncodeBase64("load:pw") + "\r\n";
    for (int i = 0; i < iClients; ++i)
      fThreads.emplace_back([this, login, i] {
        const std::string path = i % 2 == 0 ? "/playlist/0/content" : "/status/onair";
        const std::string request = "GET " + path + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n" + login + "\r\n";
        while (!fStop.load()) (Exchange(request) ? fAnswered : fFailed)++;
      });
    if (iSlowClients > 0)
      fThreads.emplace_back([this, login, iSlowClients] {
        const std::string half = "GET /status/onair HTTP/1.1\r\nHost: x\r\n" + login.substr(0, 16);
        std::vector<int> slow(size_t(iSlowClients), -1);
        while (!fStop.load()) {
          for (int& s : slow) {
            if (s >= 0) {
              pollfd p{s, POLLIN, 0};
              char byte;
              if (::poll(&p, 1, 0) == 1 && ::recv(s, &byte, 1, MSG_DONTWAIT) <= 0) {
                ::close(s);
                s = -1;
                ++fSlowClosed;
              }
            }
            if (s < 0 && (s = Connect()) >= 0) ::send(s, half.data(), half.size(), MSG_NOSIGNAL);
          }
          std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        for (int s : slow)
          if (s >= 0) ::close(s);
      });
  }
  ~TRESTLoad() { Stop(); }
  void Stop() {
    fStop = true;
    for (std::thread& t : fThreads) t.join();
    fThreads.clear();
  }
  uint64_t Answered() const { return fAnswered.load(); }
  uint64_t Failed() const { return fFailed.load(); }
  uint64_t SlowClosed() const { return fSlowClosed.load(); }

 private:
  int Connect() const {
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(fPort);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (s >= 0 && ::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return s;
    if (s >= 0) ::close(s);
    return -1;
  }
  // One request on a connection of its own: answered 200 or not.
  bool Exchange(const std::string& iRequest) const {
    const int s = Connect();
    if (s < 0) return false;
    ::send(s, iRequest.data(), iRequest.size(), MSG_NOSIGNAL);
    std::string head;
    char buffer[65536];
    for (ssize_t n; (n = ::recv(s, buffer, sizeof buffer, 0)) > 0;)
      if (head.size() < 16) head.append(buffer, size_t(n));
    ::close(s);
    return head.rfind("HTTP/1.1 200", 0) == 0;
  }

  uint16_t fPort;
  std::atomic<bool> fStop{false};
  std::atomic<uint64_t> fAnswered{0}, fFailed{0}, fSlowClosed{0};
  std::vector<std::thread> fThreads;
};

// Automation through a sound card in real time: 0.3 s items with Start Next
// at 0.2 s (the next item begins while the one before still plays), or
// 0.2 s items without one (each begins where the one before ends: no gap,
// no overlap).
void RunStartNextError(benchmark::State& ioState, TOutputRoute (*iRoute)(), bool iMixer, bool iDirect,
                       bool iAtEnd, uint32_t iFileRate = 48000, bool iRESTLoad = false, bool iAutoCue = false) {
  if (!bench::Jack().Ready()) {
    ioState.SkipWithError("jackd did not start (package jackd2)");
    return;
  }
  constexpr double kRate = 48000;
  const double item = iAtEnd ? 0.2 : 0.3, hop = 0.2;
  const int transitions = TransitionsToRun();
  TCardSetup card;
  card.Mode = iMixer ? "SoftwareMixing" : "HardwareMixing";
  card.Direct = iDirect;
  uint32_t periodFrames = 0, serverRate = 0;
  bench::JackPeriod(periodFrames, serverRate);
  // TESSARON_BENCH_DUMP=<file>: every transition's error, silent and
  // overlapping frames, and whether a jump or an xrun came near it.
  const char* dumpPath = std::getenv("TESSARON_BENCH_DUMP");
  FILE* dump = dumpPath ? std::fopen(dumpPath, "w") : nullptr;
  TTransitionFigures figures;
  bool overflow = false;
  uint64_t restAnswered = 0, restFailed = 0, slowClosed = 0;
  double loadSeconds = 0;
  for (auto _ : ioState) {
    const TOutputRoute route = iRoute();
    if (!route.Error.empty()) {
      ioState.SkipWithError(route.Error.c_str());
      return;
    }
    card.Output = route.Output;
    TLevelListener capture(size_t(transitions) * 16 + 256);
    TPlayoutWorld world(&card, iRESTLoad);
    if (!world.CardOpen()) {
      ioState.SkipWithError("the sound card did not open");
      return;
    }
    world.MakeFiles(item, iFileRate);
    const double itemHop = world.AddItems(transitions + 1, iAtEnd ? 0 : hop, iAutoCue);
    if (!capture.Connect(route.Ports)) {
      ioState.SkipWithError("the output's JACK ports could not be connected");
      return;
    }
    std::unique_ptr<TRESTLoad> load;
    if (iRESTLoad) {
      const uint16_t port = world.StartREST();
      if (port == 0) {
        ioState.SkipWithError("the REST server did not start");
        return;
      }
      load = std::make_unique<TRESTLoad>(port, 8, 8);
    }
    const uint64_t loadStart = GetTickCount64();
    ClockSleep(200);
    world.StartAutomation();
    // Until every item was heard, or nothing moved for 5 s (the server's
    // frames may run behind the wall clock on a loaded machine).
    size_t heard = 0;
    const size_t expected = size_t(transitions) * 2;
    for (uint64_t last = GetTickCount64(); heard < expected && GetTickCount64() < last + 5000;) {
      ClockSleep(50);
      capture.Collect();
      if (capture.StepCount() != heard) heard = capture.StepCount(), last = GetTickCount64();
    }
    ClockSleep(uint32_t(item * 1000) + 300);
    capture.Collect();
    if (load) {
      load->Stop();
      restAnswered += load->Answered();
      restFailed += load->Failed();
      slowClosed += load->SlowClosed();
      loadSeconds += double(GetTickCount64() - loadStart) / 1000.0;
      world.StopREST();
    }
    TTransitionFigures run = ReadTransitions(capture.Steps(), capture.Disturbances(), transitions,
                                             uint64_t(std::llround(itemHop * kRate)), iAtEnd, periodFrames, dump);
    figures.Errors.insert(figures.Errors.end(), run.Errors.begin(), run.Errors.end());
    figures.Clean.insert(figures.Clean.end(), run.Clean.begin(), run.Clean.end());
    figures.Jumped += run.Jumped;
    figures.Xruns += capture.Xruns();
    figures.Early += run.Early;
    figures.Gaps += run.Gaps;
    figures.SilentFrames += run.SilentFrames;
    figures.WorstGap = std::max(figures.WorstGap, run.WorstGap);
    figures.OverlapFrames += run.OverlapFrames;
    figures.JumpedFrames += run.JumpedFrames;
    figures.JumpsBack += run.JumpsBack;
    overflow = overflow || capture.Overflowed();
  }
  if (dump) std::fclose(dump);
  if (figures.Errors.empty()) {
    ioState.SkipWithError("no transitions heard");
    return;
  }
  const double missing = double(transitions) - double(figures.Errors.size());
  ReportErrors(ioState, std::move(figures.Errors), kRate);
  // Transitions not heard at all count as failures beside the figures.
  ioState.counters["missing_transitions"] = missing;
  ioState.counters["early_starts"] = double(figures.Early);
  ioState.counters["gaps"] = double(figures.Gaps);
  ioState.counters["silent_frames"] = double(figures.SilentFrames);
  ioState.counters["worst_gap_frames"] = double(figures.WorstGap);
  ioState.counters["overlap_frames"] = double(figures.OverlapFrames);
  // The same figures without the transitions near a jump of the server's
  // frame time (cycles no client ran); late cycles of any client, the
  // program's included, stay in.
  if (!figures.Clean.empty()) {
    std::sort(figures.Clean.begin(), figures.Clean.end());
    ioState.counters["unjumped_p99_frames"] = double(figures.Clean[figures.Clean.size() * 99 / 100]);
    ioState.counters["unjumped_worst_frames"] =
        double(std::max(std::abs(figures.Clean.front()), std::abs(figures.Clean.back())));
  }
  ioState.counters["jumped_transitions"] = double(figures.Jumped);
  ioState.counters["jumped_frames"] = double(figures.JumpedFrames);
  ioState.counters["jumps_back"] = double(figures.JumpsBack);
  ioState.counters["xruns"] = double(figures.Xruns);
  ioState.counters["listener_overflow"] = overflow ? 1 : 0;
  ioState.counters["jack_period_frames"] = double(periodFrames);
  ioState.counters["jack_rate"] = double(serverRate);
  if (iRESTLoad) {
    ioState.counters["rest_answered"] = double(restAnswered);
    ioState.counters["rest_per_s"] = loadSeconds > 0 ? double(restAnswered) / loadSeconds : 0;
    ioState.counters["rest_failed"] = double(restFailed);
    ioState.counters["rest_slow_closed"] = double(slowClosed);
  }
}

// Arguments: software mixing (one mixer stream) or not, direct rendering
// (mixing in JACK's callback) or not, hand-over at the item's end or at
// Start Next.
void BM_StartNextErrorJack(benchmark::State& ioState) {
  RunStartNextError(ioState, &JackRoute, ioState.range(0) != 0, ioState.range(1) != 0, ioState.range(2) != 0);
}
BENCHMARK(BM_StartNextErrorJack)
    ->ArgNames({"mixer", "direct", "end"})
    ->ArgsProduct({{0, 1}, {0, 1}, {0, 1}})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

// Start Next on the JACK device (one stream per source) with the REST
// server idle or hammered.  Arguments: direct rendering or not, load or not.
void BM_StartNextErrorJackRESTLoad(benchmark::State& ioState) {
  RunStartNextError(ioState, &JackRoute, false, ioState.range(0) != 0, false, 48000, ioState.range(1) != 0);
}
BENCHMARK(BM_StartNextErrorJackRESTLoad)
    ->ArgNames({"direct", "load"})
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

// The same through ALSA (PortAudio's ALSA host API, its callback thread
// and buffer).  Arguments: software mixing or not, hand-over at the end,
// the files' rate (44.1 kHz: converted to the output's 48 kHz), the items
// as auto cue marks them (a Fade Out marker on the last frames of each
// file, where automation hands over: a hop a frame shorter than the
// file) or without markers.
void BM_StartNextErrorAlsa(benchmark::State& ioState) {
  RunStartNextError(ioState, &AlsaRoute, ioState.range(0) != 0, false, ioState.range(1) != 0,
                    uint32_t(ioState.range(2)), false, ioState.range(3) != 0);
}
BENCHMARK(BM_StartNextErrorAlsa)
    ->ArgNames({"mixer", "end", "rate", "autocue"})
    ->ArgsProduct({{0, 1}, {0, 1}, {48000, 44100}, {0}})
    ->Args({0, 1, 48000, 1})
    ->Args({1, 1, 48000, 1})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

int CutsToRun() {
  const char* text = std::getenv("TESSARON_BENCH_CUTS");
  const int count = text ? std::atoi(text) : 0;
  return count > 0 ? count : 200;
}

// Hard fixed-time cuts through the JACK device in real time (see the top of
// the file).  Arguments as BM_StartNextErrorJack's first two.
void BM_HardCutErrorJack(benchmark::State& ioState) {
  if (!bench::Jack().Ready()) {
    ioState.SkipWithError("jackd did not start (package jackd2)");
    return;
  }
  constexpr double kRate = 48000, kSpacing = 0.9, kFixed = 0.4;
  const int cuts = CutsToRun();
  TCardSetup card;
  card.Mode = ioState.range(0) ? "SoftwareMixing" : "HardwareMixing";
  card.Direct = ioState.range(1) != 0;
  uint32_t periodFrames = 0, serverRate = 0;
  bench::JackPeriod(periodFrames, serverRate);
  const uint64_t window = uint64_t(0.2 * kRate);
  // TESSARON_BENCH_DUMP=<file>: each cut's onset against its fixed time,
  // its error against its fade (none: no fade), and whether a jump or an
  // xrun came near it.
  const char* dumpPath = std::getenv("TESSARON_BENCH_DUMP");
  FILE* dump = dumpPath ? std::fopen(dumpPath, "w") : nullptr;
  std::vector<int64_t> errors, clean, schedule;
  uint64_t xruns = 0, jumped = 0, failed = 0, unheard = 0, gaps = 0, silentFrames = 0, worstGap = 0;
  for (auto _ : ioState) {
    const TOutputRoute route = JackRoute();
    if (!route.Error.empty()) {
      ioState.SkipWithError(route.Error.c_str());
      return;
    }
    card.Output = route.Output;
    TPlayoutWorld world(&card);
    if (!world.CardOpen()) {
      ioState.SkipWithError("the JACK device did not open");
      return;
    }
    TLevelListener capture(size_t(cuts) * 16 + 64);
    if (!capture.Connect(route.Ports)) {
      ioState.SkipWithError("the JACK ports could not be connected");
      return;
    }
    // The program's clock and the server's frame time side by side, so
    // each cut's fixed time has a frame.
    const uint64_t frame0 = capture.FrameTime();
    const TDateTime now0 = world.Now();
    const TDateTime first = now0 + 1.5 / 86400.0;
    const std::vector<TDateTime> times =
        world.AddCuts(cuts, 3.0, kFixed, first, kSpacing, double(periodFrames) / kRate, uint32_t(kRate));
    ClockSleep(200);
    world.StartAutomation();
    size_t heard = 0;
    for (uint64_t last = GetTickCount64(); heard < size_t(cuts) * 4 && GetTickCount64() < last + 5000;) {
      ClockSleep(50);
      capture.Collect();
      if (capture.StepCount() != heard) heard = capture.StepCount(), last = GetTickCount64();
    }
    ClockSleep(uint32_t(kFixed * 1000) + 300);
    capture.Collect();
    const std::vector<TLevelListener::TStep> steps = capture.Steps();
    const std::vector<uint64_t> falls = capture.Falls();
    const std::vector<TLevelListener::TSkip> skips = capture.Disturbances();
    // Each fixed item comes in where the level rises to 0.3 or more from
    // below: the song's level, its fade, or silence.
    std::vector<uint64_t> onsets;
    for (size_t i = 1; i < steps.size(); ++i)
      if (steps[i].Tenths >= 3 && steps[i - 1].Tenths < 3) onsets.push_back(steps[i].Frame);
    // Silence between the first song's beginning and the last fixed item's end.
    for (size_t i = 1; i + 1 < steps.size(); ++i)
      if (steps[i].Tenths == 0 && steps[i - 1].Tenths != 0) {
        const uint64_t silent = steps[i + 1].Frame - steps[i].Frame;
        ++gaps;
        silentFrames += silent;
        worstGap = std::max(worstGap, silent);
      }
    // A fixed item that begins where the one before ends (its cut replaced
    // the song between them, which a late cut may) brings no rise: counted
    // apart, and then the onsets after it are matched to later times.
    if (onsets.size() < size_t(cuts)) unheard += size_t(cuts) - onsets.size();
    for (size_t i = 0; i < onsets.size() && i < times.size(); ++i) {
      const uint64_t onset = onsets[i];
      // Against its fixed time: the heard onset less the frame of that time
      // (the output's latency and the program's reaction are in it).
      schedule.push_back(int64_t(onset) - int64_t(frame0) - int64_t(std::llround((times[i] - now0) * 86400.0 * kRate)));
      bool found = false;
      int64_t error = 0;
      for (uint64_t fall : falls)
        if (fall + window >= onset && fall <= onset + window &&
            (!found || std::llabs(int64_t(onset) - int64_t(fall)) < std::llabs(error))) {
          error = int64_t(onset) - int64_t(fall);
          found = true;
        }
      // A cut without its fade fails, and counts in the figures as an
      // error of the whole window.
      if (!found) {
        ++failed;
        error = int64_t(window);
      }
      bool nearJump = false, nearXrun = false;
      for (const TLevelListener::TSkip& skip : skips)
        if (skip.Frame + periodFrames * 4 >= onset - std::min<uint64_t>(onset, window) &&
            skip.Frame <= onset + periodFrames * 4)
          (skip.Frames != 0 ? nearJump : nearXrun) = true;
      errors.push_back(error);
      if (nearJump)
        ++jumped;
      else
        clean.push_back(error);
      if (nearXrun) ++xruns;
      if (dump)
        std::fprintf(dump, "%zu %lld %s %d %d\n", i, (long long)schedule.back(),
                     found ? std::to_string(error).c_str() : "nofade", int(nearJump), int(nearXrun));
    }
  }
  if (dump) std::fclose(dump);
  if (errors.empty()) {
    ioState.SkipWithError("no cuts heard");
    return;
  }
  ReportErrors(ioState, std::move(errors), kRate);
  if (!clean.empty()) {
    std::sort(clean.begin(), clean.end());
    ioState.counters["unjumped_p99_frames"] = double(clean[clean.size() * 99 / 100]);
    ioState.counters["unjumped_worst_frames"] = double(std::max(std::abs(clean.front()), std::abs(clean.back())));
  }
  std::sort(schedule.begin(), schedule.end());
  ioState.counters["vs_fixed_time_median_ms"] = double(schedule[schedule.size() / 2]) * 1000.0 / kRate;
  ioState.counters["vs_fixed_time_min_ms"] = double(schedule.front()) * 1000.0 / kRate;
  ioState.counters["vs_fixed_time_max_ms"] = double(schedule.back()) * 1000.0 / kRate;
  ioState.counters["failed_cuts"] = double(failed);
  ioState.counters["unheard_cuts"] = double(unheard);
  ioState.counters["gaps"] = double(gaps);
  ioState.counters["silent_frames"] = double(silentFrames);
  ioState.counters["worst_gap_frames"] = double(worstGap);
  ioState.counters["jumped_cuts"] = double(jumped);
  ioState.counters["xrun_cuts"] = double(xruns);
  ioState.counters["jack_period_frames"] = double(periodFrames);
}
BENCHMARK(BM_HardCutErrorJack)
    ->ArgNames({"mixer", "direct"})
    ->Args({0, 0})
    ->Args({0, 1})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

// One update pass (the time calculation, every automation step, the next
// deck) of a list of 1,000 entries whose first one plays.
void BM_UpdatePassOfAPlayingList(benchmark::State& ioState) {
  TPlayoutWorld world;
  world.MakeFiles(5.0);
  world.AddItems(int(ioState.range(0)), 0);
  world.StartAutomation();
  world.Run(200, 50);
  if (!world.Control().GetAutomationPlaying()) {
    ioState.SkipWithError("automation does not play");
    return;
  }
  int32_t limit = 1000;
  for (auto _ : ioState) {
    // A setting that changes: the end of the update runs one pass.
    TUpdateScope update(world.Control());
    world.Control().SetMaxHistoryCount(limit ^= 1);
  }
}
BENCHMARK(BM_UpdatePassOfAPlayingList)->Arg(1000)->Unit(benchmark::kMicrosecond);

}  // namespace
