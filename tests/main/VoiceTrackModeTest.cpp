// "tessaron -mode vt x.qxp" as a presenter runs it: the built program,
// offscreen, on a root folder the test writes, records a known tone from a
// private JACK server's capture path (a tone client of the test feeds the
// program's input ports) while a driver loaded into the program presses
// RECORD, STOP and SAVE.  The result is "x.qxp-vt.qxp" beside the untouched
// playlist, with the voice track between the two songs, and its WAV file in
// the voice tracks folder.
#include <gtest/gtest.h>
#include <jack/jack.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>

#include "audio/SourceTestSupport.h"
#include "audiolib/AudioLib.h"
#include "audiolib/JackTestServer.h"
#include "interfaces/Clock.h"
#include "support/TestSupport.h"

extern char** environ;

namespace tessaron::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kVTJackDriver = "JACK Audio Connection Kit";
constexpr double kVTToneHz = 440;
constexpr float kVTToneLevel = 0.5f;

// A JACK client of the test with two output ports that play a sine tone.
class TToneClient {
 public:
  TToneClient() {
    jack_status_t status;
    const std::string name = "tessaron-tone-" + std::to_string(getpid());
    fClient = jack_client_open(name.c_str(), JackNoStartServer, &status);
    if (!fClient) return;
    fRate = jack_get_sample_rate(fClient);
    for (int i = 0; i < 2; ++i)
      fPorts[i] = jack_port_register(fClient, ("out_" + std::to_string(i + 1)).c_str(), JACK_DEFAULT_AUDIO_TYPE,
                                     JackPortIsOutput, 0);
    jack_set_process_callback(fClient, &TToneClient::Process, this);
    if (jack_activate(fClient) != 0) Close();
  }
  ~TToneClient() { Close(); }
  bool Ready() const { return fClient != nullptr; }
  // Connects the tone to the input ports whose full names match iPattern
  // (a regular expression); false when none appeared within iSeconds.
  bool ConnectTo(const std::string& iPattern, double iSeconds) {
    for (int wait = 0; wait < int(iSeconds * 20); ++wait) {
      const char** ins = jack_get_ports(fClient, iPattern.c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput);
      bool connected = false;
      for (int i = 0; ins && ins[i] && i < 2; ++i) {
        const int result = jack_connect(fClient, jack_port_name(fPorts[i]), ins[i]);
        connected = result == 0 || result == EEXIST;
      }
      if (ins) jack_free(ins);
      if (connected) return true;
      ClockSleep(50);
    }
    return false;
  }

 private:
  static int Process(jack_nframes_t iFrames, void* iArg) {
    auto* self = static_cast<TToneClient*>(iArg);
    float* left = static_cast<float*>(jack_port_get_buffer(self->fPorts[0], iFrames));
    float* right = static_cast<float*>(jack_port_get_buffer(self->fPorts[1], iFrames));
    for (jack_nframes_t f = 0; f < iFrames; ++f, ++self->fFrame)
      left[f] = right[f] =
          kVTToneLevel * float(std::sin(2 * M_PI * kVTToneHz * double(self->fFrame) / double(self->fRate)));
    return 0;
  }
  void Close() {
    if (fClient) jack_client_close(fClient);
    fClient = nullptr;
  }

  jack_client_t* fClient = nullptr;
  jack_port_t* fPorts[2] = {nullptr, nullptr};
  uint32_t fRate = 48000;
  uint64_t fFrame = 0;
};

// The program's run: started with its environment changed by iEnvironment,
// its output in iOutput; killed when it has not ended after iSeconds.
struct TVTProgramRun {
  pid_t Pid = -1;
  int ExitCode = -1;
  bool TimedOut = false;

  bool Start(const std::vector<std::string>& iArguments, const std::map<std::string, std::string>& iEnvironment,
             const fs::path& iOutput) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      const std::string entry = *e;
      if (!iEnvironment.count(entry.substr(0, entry.find('=')))) env.push_back(entry);
    }
    for (const auto& [name, value] : iEnvironment) env.push_back(name + "=" + value);
    std::vector<std::string> args{TESSARON_EXECUTABLE};
    args.insert(args.end(), iArguments.begin(), iArguments.end());
    std::vector<char*> envp, argv;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, iOutput.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    const int error = posix_spawn(&Pid, args[0].c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) Pid = -1;
    return Pid > 0;
  }
  void Wait(double iSeconds) {
    if (Pid <= 0) return;
    int status = 0;
    for (int i = 0; i < int(iSeconds * 20); ++i) {
      if (waitpid(Pid, &status, WNOHANG) == Pid) {
        ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        Pid = -1;
        return;
      }
      ClockSleep(50);
    }
    TimedOut = true;
    kill(Pid, SIGKILL);
    waitpid(Pid, &status, 0);
    Pid = -1;
  }
  ~TVTProgramRun() { Wait(0); }
};

// The samples of a decoded audio file, interleaved float.
std::vector<float> DecodeVoiceTrack(const std::string& iPath, uint32_t& oChannels, uint32_t& oRate) {
  std::vector<float> samples;
  // The library's no-sound device, for decoding alone.
  struct TNoSound {
    TNoSound() { alib::Init(0, 44100, 0); }
    ~TNoSound() { alib::Free(); }
  } noSound;
  const alib::Handle stream = alib::StreamCreateFile(false, iPath.c_str(), 0, 0, alib::STREAM_DECODE | alib::SAMPLE_FLOAT);
  if (!stream) return samples;
  alib::TChannelInfo info;
  alib::ChannelGetInfo(stream, &info);
  oChannels = info.Chans;
  oRate = info.Freq;
  std::vector<float> buffer(16384);
  for (;;) {
    const uint32_t got = alib::ChannelGetData(stream, buffer.data(), uint32_t(buffer.size() * sizeof(float)));
    if (got == alib::NO_DATA || got == 0) break;
    samples.insert(samples.end(), buffer.begin(), buffer.begin() + got / sizeof(float));
  }
  alib::StreamFree(stream);
  return samples;
}

std::string VTPlaylistEntry(const std::string& iFile, const std::string& iTitle, const std::string& iID) {
  return "  <PlaylistItem Class=\"File\" ID=\"" + iID + "\">\n    <Filename>" + iFile + "</Filename>\n    <Title>" +
         iTitle + "</Title>\n    <Duration>20.000</Duration>\n  </PlaylistItem>\n";
}

class VoiceTrackModeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveProgram("jackd")) GTEST_SKIP() << "jackd is not installed (package jackd2)";
    fServer = std::make_unique<TJackServer>(2);
    ASSERT_TRUE(fServer->WaitReady()) << "the JACK server did not start:\n" << fServer->Log();
    WriteFileBytes(fHome.Path() / ".asoundrc", "");
    fEnvHome = std::make_unique<TEnvScope>("HOME", fHome.Path().string());
    fEnvServer = std::make_unique<TEnvScope>("JACK_DEFAULT_SERVER", fServer->Name());
    fEnvNoStart = std::make_unique<TEnvScope>("JACK_NO_START_SERVER", "1");
  }
  void TearDown() override {
    fTone.reset();
    // The sound-card layer of this process lets go of the server before it
    // ends: it cannot close a client whose server has gone.
    {
      TEnvScope nobody("JACK_DEFAULT_SERVER", "tessaron-nobody-" + std::to_string(getpid()));
      alib::TDeviceInfo info;
      alib::GetDeviceInfo(0, &info);
    }
    fEnvNoStart.reset();
    fEnvServer.reset();
    fEnvHome.reset();
    fServer.reset();
  }
  // The number of the server's input among the program's record devices
  // (the program lists them as this process does); -1 when it is missing.
  int JackRecordDevice() {
    for (int attempt = 0; attempt < 40; ++attempt) {
      alib::TDeviceInfo info;
      // Listing the outputs from the first reads both lists again.
      alib::GetDeviceInfo(0, &info);
      for (uint32_t i = 0; alib::RecordGetDeviceInfo(i, &info); ++i)
        if (info.Driver == kVTJackDriver) return int(i);
      ClockSleep(250);
    }
    return -1;
  }

  TTempDir fDir;
  TTempDir fHome;
  std::unique_ptr<TJackServer> fServer;
  std::unique_ptr<TEnvScope> fEnvHome;
  std::unique_ptr<TEnvScope> fEnvServer;
  std::unique_ptr<TEnvScope> fEnvNoStart;
  std::unique_ptr<TToneClient> fTone;
};

TEST_F(VoiceTrackModeTest, TheProgramRecordsAToneBetweenTheFirstTwoItemsIntoTheVtPlaylistAndItsWav) {
  const int mic = JackRecordDevice();
  ASSERT_GE(mic, 0) << "the JACK server's input is not listed";
  fTone = std::make_unique<TToneClient>();
  ASSERT_TRUE(fTone->Ready());

  // The root folder: the players and the monitor without audio, the
  // microphone on the server's input.
  const fs::path root = fDir.Path() / "root";
  fs::create_directories(root / "config");
  WriteFileBytes(root / "config/devices.ini",
                 "[Playback]\nDefault=NOAUDIO\nVT_PlayerA=NOAUDIO\nVT_PlayerB=NOAUDIO\nVT_Mic=NOAUDIO\n"
                 "[Recording]\nDefault=NOAUDIO\nVT_Mic=BASS:" + std::to_string(mic) + "\n");
  const fs::path music = fDir.Path() / "music";
  fs::create_directories(music);
  for (const char* song : {"A", "B"})
    WriteFloatWav((music / (std::string(song) + ".wav")).string(), 44100, 2, 20 * 44100,
                  [](uint64_t, uint32_t) { return 0.1f; });
  const fs::path playlist = fDir.Path() / "x.qxp";
  const std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Playlist>\n" +
                           VTPlaylistEntry((music / "A.wav").string(), "Song A", "{6E0C1A52-3B0B-4C21-9E0A-1F0C8F0A0001}") +
                           VTPlaylistEntry((music / "B.wav").string(), "Song B", "{6E0C1A52-3B0B-4C21-9E0A-1F0C8F0A0002}") +
                           "</Playlist>\n";
  WriteFileBytes(playlist, text);
  const fs::path driver = fDir.Path() / "driver";
  fs::create_directories(driver);

  TVTProgramRun run;
  ASSERT_TRUE(run.Start({"-rootfolder", root.string(), "-mode", "vt", playlist.string()},
                        {{"QT_QPA_PLATFORM", "offscreen"},
                         {"LD_PRELOAD", TESSARON_VT_RECORDER_DRIVER},
                         {"TESSARON_VT_DRIVER_DIR", driver.string()}},
                        fDir.Path() / "output.txt"));
  // The recording runs: the presenter speaks into the program's input.
  bool recording = false;
  for (int i = 0; i < 1200 && !recording; ++i) {
    recording = fs::exists(driver / "recording");
    if (!recording) ClockSleep(50);
  }
  ASSERT_TRUE(recording) << ReadFileBytes(fDir.Path() / "output.txt");
  ASSERT_TRUE(fTone->ConnectTo("^Tessaron.*:in_", 20)) << ReadFileBytes(fDir.Path() / "output.txt");
  // The connection takes a period of the server to be heard.
  ClockSleep(100);
  WriteFileBytes(driver / "speaking", "1");
  run.Wait(120);
  const std::string output = ReadFileBytes(fDir.Path() / "output.txt");
  ASSERT_FALSE(run.TimedOut) << output;
  // A saved voice track ends the mode with exit code 1.
  EXPECT_EQ(run.ExitCode, 1) << output;
  EXPECT_EQ(output.find("vt driver"), std::string::npos) << output;

  // The playlist given stays as it was; the result is beside it.
  EXPECT_EQ(ReadFileBytes(playlist), text);
  const fs::path result = fDir.Path() / "x.qxp-vt.qxp";
  ASSERT_TRUE(fs::exists(result)) << output;
  const std::string saved = ReadFileBytes(result);
  const size_t a = saved.find("<Title>Song A</Title>");
  const size_t b = saved.find("<Title>Song B</Title>");
  const size_t none = std::string::npos;
  ASSERT_NE(a, none) << saved;
  ASSERT_NE(b, none) << saved;
  // The voice track lies between the songs, a WAV file in the default
  // folder "$DATAFOLDER\VoiceTracks" with a GUID name.
  const std::regex file(R"(<Filename>([^<]*VoiceTrack-\{[0-9A-Fa-f-]{36}\}\.wav)</Filename>)");
  std::smatch match;
  ASSERT_TRUE(std::regex_search(saved, match, file)) << saved;
  EXPECT_GT(size_t(match.position(0)), a);
  EXPECT_LT(size_t(match.position(0)), b);
  // A name inside the playlist's folder may be stored relative to it.
  fs::path wavPath = match[1].str();
  if (wavPath.is_relative()) wavPath = fDir.Path() / wavPath;
  EXPECT_EQ(fs::weakly_canonical(wavPath).parent_path(), fs::weakly_canonical(root / "VoiceTracks"));
  const std::string wav = wavPath.string();
  ASSERT_TRUE(fs::exists(wav));
  EXPECT_EQ(std::distance(fs::directory_iterator(root / "VoiceTracks"), fs::directory_iterator()), 1);

  // The WAV holds the tone: its last half second at the tone's level and
  // pitch.  The presenter spoke for 1.5 s, but a loaded machine may lose
  // captured periods, so only the end is looked at.
  uint32_t channels = 0, rate = 0;
  const std::vector<float> samples = DecodeVoiceTrack(wav, channels, rate);
  ASSERT_EQ(channels, 2u);
  ASSERT_GT(rate, 0u);
  const size_t frames = samples.size() / channels;
  ASSERT_GE(frames, size_t(rate * 0.7)) << frames;
  const size_t from = frames - rate / 2;
  std::vector<float> magnitudes;
  int crossings = 0;
  for (size_t f = from; f + 1 < frames - rate / 20; ++f) {
    magnitudes.push_back(std::fabs(samples[f * channels]));
    crossings += (samples[f * channels] < 0) != (samples[(f + 1) * channels] < 0);
  }
  // The level is read as the 98th percentile of the magnitudes, not their
  // maximum: on a loaded machine the test server may miss a period, and the
  // step that leaves in the capture rings through the resampler above the
  // tone's level for a few samples.  A sine spends 98 % of its time below
  // 0.9995 of its peak, so the percentile still reads the tone's level.
  const auto loudest = std::max_element(magnitudes.begin(), magnitudes.end());
  const float maximum = *loudest;
  const size_t maximumAt = from + size_t(loudest - magnitudes.begin());
  const size_t rank = magnitudes.size() * 98 / 100;
  std::nth_element(magnitudes.begin(), magnitudes.begin() + rank, magnitudes.end());
  const float level = magnitudes[rank];
  EXPECT_NEAR(level, kVTToneLevel, 0.05f) << "loudest " << maximum << " at frame " << maximumAt << " of " << frames;
  // 440 Hz crosses zero 880 times a second: 396 in the 0.45 s looked at.
  EXPECT_NEAR(crossings, 396, 15);
}

}  // namespace
}  // namespace tessaron::test
