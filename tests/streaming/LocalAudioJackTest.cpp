// The extra local output of the encoder on a second sound card: a private
// JACK server (dummy driver, four ports each way, our outputs connected back
// to our inputs) stands for it.  The programme comes out on the pair the
// connection chose and on no other, and stops when the connection does.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>

#include "audiolib/JackTestServer.h"
#include "streaming/OutputConnections.h"
#include "streaming/StreamingTestSupport.h"

namespace tessaron::test {
namespace {

constexpr int kPorts = 4;

class LocalAudioJackTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!HaveProgram("jackd")) return;
    gServer = new TJackServer(kPorts);
    gReady = gServer->WaitReady();
  }
  static void TearDownTestSuite() { StopJackServer(gServer); }
  void SetUp() override {
    if (!HaveProgram("jackd")) GTEST_SKIP() << "jackd is not installed (package jackd2)";
    ASSERT_TRUE(gReady) << "the JACK server did not start:\n" << gServer->Log();
    fEnvironment = std::make_unique<TAudioModuleEnvironment>(gServer->Name(), kTestCardAsoundrc);
    fAudio.MoreModules = [](const TRef<IInstanceData>& iInstance) {
      iInstance->AddModule(TRef<IModule>(CreateObject<TBassStreamingModule>(iInstance)));
    };
    FindJackDevices(fOutput, fInput);
    ASSERT_NE(fOutput, 0u) << "no JACK output device";
    ASSERT_GE(fInput, 0) << "no JACK input device";
    // As a station configures it: the encoder's local output on the second
    // pair of the JACK card.
    fAudio.WriteConfig("encoder", "[Connection0]\nType=LocalAudio\nPlaybackDevice=" + Out(2) + "\n");
    // The module may miss a server that answers slowly: it starts again.
    for (int attempt = 0; attempt < 8; ++attempt) {
      fAudio.Start(false);
      if (fAudio.Playback(Out(1))) return;
      fAudio.Stop();
      ClockSleep(250);
    }
    FAIL() << "the JACK device did not come";
  }
  void TearDown() override {
    if (fRecording) alib::ChannelStop(fRecording);
    if (fRecordInit && alib::RecordSetDevice(uint32_t(fInput))) alib::RecordFree();
    fAudio.Stop();
    fEnvironment.reset();
  }
  std::string Out(int iPair) { return "BASS:" + std::to_string(fOutput) + ":" + std::to_string(iPair); }
  TRef<IInstanceData> Inst() { return TRef<IInstanceData>(fAudio.Instance().get()); }
  void StartCapture() {
    ASSERT_TRUE(alib::RecordInit(fInput) || alib::ErrorGetCode() == alib::ERROR_ALREADY);
    fRecordInit = true;
    alib::RecordSetDevice(uint32_t(fInput));
    fRecording =
        alib::RecordStart(48000, kPorts, alib::SAMPLE_FLOAT | alib::RecordPeriod(20), &TJackCapture<kPorts>::Proc, &fCapture);
    ASSERT_NE(fRecording, 0u) << alib::ErrorGetCode();
  }

  static inline TJackServer* gServer = nullptr;
  static inline bool gReady = false;
  TLibraryOptionsScope fOptions;
  std::unique_ptr<TAudioModuleEnvironment> fEnvironment;
  TAudioModuleInstance fAudio;
  TTempDir fFiles;
  uint32_t fOutput = 0;
  int fInput = -1;
  bool fRecordInit = false;
  alib::Handle fRecording = 0;
  TJackCapture<kPorts> fCapture;
};

TEST_F(LocalAudioJackTest, TheProgrammeComesOutOnTheChosenPairOfTheSecondCardOnly) {
  TRef<IBassStreamingEncoder> encoder = FindStreamingEncoder(Inst());
  ASSERT_EQ(encoder->GetConnections()->GetCount(), 1);
  TRef<TLocalAudioEncoderConnection> local(
      dynamic_cast<TLocalAudioEncoderConnection*>(encoder->GetConnections()->GetItem(0).get()));
  ASSERT_TRUE(local);
  ASSERT_EQ(local->GetPlaybackDevice(), Out(2));
  // A 1 kHz sine at half scale plays on the encoder.
  const std::string sine = WriteFloatWav(fFiles.Path() / "sine.wav", 44100, 2, uint64_t(30 * 44100),
                                         [](uint64_t f, uint32_t) { return Sine(f, 1000, 0.5); });
  TRef<IAudioSource> source = encoder->BuildFileSource(NewCueableItem(Inst(), 30), sine);
  ASSERT_TRUE(source);
  source->Start();
  encoder->Connect(false);
  ASSERT_EQ(local->GetState(), ecsConnected);
  StartCapture();
  ASSERT_TRUE(WaitFor([&] { return ConnectJackLoopback(); }, 10000));
  fCapture.PeaksOfNext(9600);  // the connection settles
  std::array<float, kPorts> peaks = fCapture.PeaksOfNext(19200);
  for (int c = 0; c < kPorts; ++c) {
    SCOPED_TRACE("channel " + std::to_string(c + 1));
    if (c >= 2)
      EXPECT_NEAR(peaks[size_t(c)], 0.5f, 0.06f);
    else
      EXPECT_LT(peaks[size_t(c)], 0.001f);
  }
  EXPECT_GT(local->DeliveredBytes(), 0u);

  // Disconnected, the card falls silent.
  encoder->Disconnect();
  EXPECT_EQ(local->GetState(), ecsDisconnected);
  fCapture.PeaksOfNext(9600);
  peaks = fCapture.PeaksOfNext(9600);
  for (int c = 0; c < kPorts; ++c) EXPECT_LT(peaks[size_t(c)], 0.001f) << "channel " << c + 1;
  source->Stop();
}

}  // namespace
}  // namespace tessaron::test
