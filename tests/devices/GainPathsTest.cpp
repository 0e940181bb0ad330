// The gains a library source applies through the library's effects: the
// item's amplification, its volume envelope and its fade-in, heard in the
// samples pulled from a decoding mixer.
#include <gtest/gtest.h>

#include <vector>

#include "audio/BassMixSource.h"
#include "audio/EffectParams.h"
#include "devices/DeviceTestSupport.h"
#include "model/Envelope.h"

namespace tessaron::test {
namespace {

// Measures gains on a file whose samples all have the value 0.25, so each sample heard, divided by
// 0.25, is the gain at that moment. A test builds a source on the fixture's decoding mixer, sets
// its gains, starts it and pulls the mix, which moves time on by exactly the frames pulled.
// Sources are locals of the tests and are gone before TearDown releases the mixer object, its
// channel and then the instance.
class GainPathsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fInstance->Init();
    fMixerChannel = alib::MixerStreamCreate(44100, 2, alib::STREAM_DECODE | alib::SAMPLE_FLOAT | alib::MIXER_NONSTOP);
    ASSERT_NE(fMixerChannel, 0u);
    fMixer = TRef<IBassMixer>(CreateObject<TBaseBassMixer>(Inst(), fMixerChannel).get());
    fFile = WriteFloatWav(fDir / "dc.wav", 44100, 2, 2 * 44100, [](uint64_t, uint32_t) { return 0.25f; });
  }
  void TearDown() override {
    fMixer = nullptr;
    alib::StreamFree(fMixerChannel);
    fInstance->Done();
  }
  TRef<IInstanceData> Inst() { return TRef<IInstanceData>(fInstance.get()); }

  TRef<IAudioSource> Build(const TRef<IPlaylistItem>& iItem) {
    return TRef<IAudioSource>(
        TBassMixCueableSource::CreateFromURL(Inst(), iItem, fFile, fMixer, 0, alib::SAMPLE_FLOAT));
  }
  // The left channel of the next iSeconds of the mix.
  std::vector<float> Pull(double iSeconds) {
    std::vector<float> frames(size_t(iSeconds * 44100) * 2);
    size_t done = 0;
    while (done < frames.size()) {
      // Floats are turned into bytes here: at most 4096 floats, which are 2048 stereo frames or
      // 16384 bytes.
      const uint32_t want = uint32_t(std::min<size_t>(frames.size() - done, 4096) * 4);
      const uint32_t got = alib::ChannelGetData(fMixerChannel, frames.data() + done, want);
      if (got == alib::NO_DATA || got == 0) break;
      done += got / 4;
    }
    std::vector<float> left(frames.size() / 2);
    for (size_t i = 0; i < left.size(); ++i) left[i] = frames[2 * i];
    return left;
  }

  // Declared first, so the library is initialised before SetUp creates the mixer and is freed
  // after the other members are gone.
  TAudioLibInit fLibrary;
  TTempDir fDir;
  TRef<TAudioTestInstance> fInstance{new TAudioTestInstance()};
  alib::Handle fMixerChannel = 0;
  TRef<IBassMixer> fMixer;
  std::string fFile;
};

TEST_F(GainPathsTest, AmplificationAndVolumeEnvelopeMultiply) {
  TRef<IAudioSource> source = Build(NewCueableItem(Inst(), 2));
  source->SetAmplification(6.0206f);  // x 2
  TRef<TEnvelope> envelope = CreateObject<TEnvelope>(Inst());
  envelope->AddPoint(0.5, -6.0206f, "");  // x 0.5
  envelope->AddPoint(1.0, 0.0f, "");
  source->SetVolumeEnvelope(TRef<IEnvelope>(envelope.get()));
  source->Start();
  const std::vector<float> left = Pull(2.0);
  ASSERT_EQ(left.size(), 88200u);
  struct TAt {
    double Seconds;
    float Expected;
  };
  // 0.25 x 2 x the envelope: 1 at 0 s, down to 0.5 at 0.5 s, back to 1 at 1 s.
  for (const TAt& at : {TAt{0.0, 0.5f}, TAt{0.25, 0.375f}, TAt{0.5, 0.25f}, TAt{0.75, 0.375f}, TAt{1.5, 0.5f}}) {
    SCOPED_TRACE(at.Seconds);
    EXPECT_NEAR(left[size_t(at.Seconds * 44100)], at.Expected, 2e-3);
  }
  // An envelope without points removes it.
  source->Stop();
  source->SetVolumeEnvelope(TRef<IEnvelope>(CreateObject<TEnvelope>(Inst()).get()));
  source->Start();
  const std::vector<float> again = Pull(1.0);
  // At this time the envelope had halved the level to 0.25; now only the amplification is left,
  // 0.25 x 2 = 0.5.
  EXPECT_NEAR(again[size_t(0.5 * 44100)], 0.5f, 2e-3);
}

TEST_F(GainPathsTest, TheFadeInRisesFromCueInToFadeIn) {
  TRef<IPlaylistItem> item = NewCueableItem(Inst(), 2);
  item->SetCuePosition(ptCueIn, 0.2);
  item->SetCuePosition(ptFadeIn, 0.6);
  TRef<IAudioSource> source = Build(item);
  source->Start();
  const std::vector<float> left = Pull(1.0);
  // Time counts from the start of the file, and the sound before the cue-in at 0.2 s is silent.
  EXPECT_NEAR(left[size_t(0.1 * 44100)], 0.0f, 1e-6);
  // Halfway between 0.2 s and 0.6 s the gain is 0.5, so 0.125 is heard; after 0.6 s the full 0.25
  // is.
  EXPECT_NEAR(left[size_t(0.4 * 44100)], 0.125f, 2e-3);
  EXPECT_NEAR(left[size_t(0.8 * 44100)], 0.25f, 1e-6);
}

}  // namespace
}  // namespace tessaron::test
