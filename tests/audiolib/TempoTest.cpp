// Tempo streams: tempo changes the length by its factor, pitch moves the
// frequency by 2^(n/12), positions, lengths and syncs stay in the source's
// time, the source goes with the stream, and playback on the device.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "audiolib/AudioFixtures.h"
#include "audiolib/AudioLib.h"
#include "support/TestSupport.h"

using namespace tessaron;
using namespace tessaron::test;

namespace {

constexpr uint64_t kChirpFrames = 220500;  // the fixture: 5 s at 44.1 kHz

alib::Handle OpenTempoDecoding(const std::string& iPath) {
  alib::Handle h = alib::StreamCreateFile(false, iPath.c_str(), 0, 0, alib::STREAM_DECODE);
  EXPECT_NE(h, 0u) << alib::ErrorGetCode();
  return h;
}

alib::Handle TempoOver(const std::string& iPath, uint32_t iFlags = alib::STREAM_DECODE | alib::FX_FREESOURCE) {
  alib::Handle source = OpenTempoDecoding(iPath);
  alib::Handle tempo = alib::TempoCreate(source, iFlags);
  EXPECT_NE(tempo, 0u) << alib::ErrorGetCode();
  return tempo;
}

// The frequency of a mono signal from its rising zero crossings (with the
// crossing points interpolated between samples).
double ZeroCrossingFrequency(const std::vector<float>& iSamples, size_t iFrom, size_t iTo, double iRate) {
  double first = -1, last = -1;
  int crossings = 0;
  for (size_t i = iFrom + 1; i < iTo && i < iSamples.size(); ++i) {
    const float a = iSamples[i - 1], b = iSamples[i];
    if (a < 0 && b >= 0) {
      const double at = double(i - 1) + double(-a) / double(b - a);
      if (first < 0) first = at;
      last = at;
      ++crossings;
    }
  }
  if (crossings < 2) return 0;
  return double(crossings - 1) / ((last - first) / iRate);
}

std::string SineFile(double iFrequency) {
  const std::string path = FixturePath("sine" + std::to_string(int(iFrequency)) + ".wav");
  WriteWav(path, 44100, 1, 3 * 44100, [iFrequency](uint64_t f, uint32_t) {
    return float(0.5 * std::sin(2 * M_PI * iFrequency * double(f) / 44100.0));
  });
  return path;
}

class Tempo : public testing::Test {
 protected:
  TAudioLibScope fLibrary;
};

TEST_F(Tempo, TempoChangesTheLengthByItsFactor) {
  for (float percent : {10.0f, -20.0f, 50.0f, 0.0f}) {
    SCOPED_TRACE(percent);
    alib::Handle tempo = TempoOver(Fixture("wav"));
    ASSERT_TRUE(alib::ChannelSetAttribute(tempo, alib::ATTRIB_TEMPO, percent));
    float value = 0;
    ASSERT_TRUE(alib::ChannelGetAttribute(tempo, alib::ATTRIB_TEMPO, &value));
    EXPECT_EQ(value, percent);
    const std::vector<float> data = DecodeAll(tempo);
    const double expected = double(kChirpFrames) / (1.0 + percent / 100.0);
    // Within one block of the exact figure.
    EXPECT_NEAR(double(data.size() / 2), expected, 256.0);
    // Sound all along, not silence.
    double energy = 0;
    for (size_t i = data.size() / 4; i < data.size() * 3 / 4; ++i) energy += double(data[i]) * data[i];
    EXPECT_GT(energy / double(data.size() / 2), 0.01);
    // At the end the position is the source's end, in the source's bytes.
    EXPECT_EQ(alib::ChannelGetLength(tempo, alib::POS_BYTE), kChirpFrames * 8);
    EXPECT_EQ(alib::ChannelGetPosition(tempo, alib::POS_BYTE), kChirpFrames * 8);
    EXPECT_EQ(alib::ChannelIsActive(tempo), alib::ACTIVE_STOPPED);
    alib::StreamFree(tempo);
  }
}

TEST_F(Tempo, PitchMovesTheFrequencyBySemitones) {
  const std::string sine = SineFile(440);
  for (float semitones : {12.0f, -5.0f, 3.0f, 0.0f}) {
    SCOPED_TRACE(semitones);
    alib::Handle tempo = TempoOver(sine);
    ASSERT_TRUE(alib::ChannelSetAttribute(tempo, alib::ATTRIB_TEMPO_PITCH, semitones));
    const std::vector<float> data = DecodeAll(tempo);
    // The length stays.
    EXPECT_NEAR(double(data.size()), 3.0 * 44100, 256.0);
    const double expected = 440.0 * std::pow(2.0, semitones / 12.0);
    const double measured = ZeroCrossingFrequency(data, 22050, data.size() - 22050, 44100);
    EXPECT_NEAR(measured, expected, expected * 0.005);
    alib::StreamFree(tempo);
  }
}

TEST_F(Tempo, TempoAndPitchTogether) {
  alib::Handle tempo = TempoOver(SineFile(440));
  ASSERT_TRUE(alib::ChannelSetAttribute(tempo, alib::ATTRIB_TEMPO, -25));
  ASSERT_TRUE(alib::ChannelSetAttribute(tempo, alib::ATTRIB_TEMPO_PITCH, 7));
  const std::vector<float> data = DecodeAll(tempo);
  EXPECT_NEAR(double(data.size()), 3.0 * 44100 / 0.75, 256.0);
  const double expected = 440.0 * std::pow(2.0, 7.0 / 12.0);
  EXPECT_NEAR(ZeroCrossingFrequency(data, 22050, data.size() - 22050, 44100), expected, expected * 0.005);
  alib::StreamFree(tempo);
}

TEST_F(Tempo, SlidesReachTheirTargets) {
  alib::Handle tempo = TempoOver(SineFile(440));
  // The pitch rises an octave over the first second of output, and the
  // tempo to +50 % over the same second.
  ASSERT_TRUE(alib::ChannelSlideAttribute(tempo, alib::ATTRIB_TEMPO_PITCH, 12, 1000));
  ASSERT_TRUE(alib::ChannelSlideAttribute(tempo, alib::ATTRIB_TEMPO, 50, 1000));
  EXPECT_TRUE(alib::ChannelIsSliding(tempo, alib::ATTRIB_TEMPO_PITCH));
  const std::vector<float> data = DecodeAll(tempo);
  EXPECT_FALSE(alib::ChannelIsSliding(tempo, 0));
  float value = 0;
  ASSERT_TRUE(alib::ChannelGetAttribute(tempo, alib::ATTRIB_TEMPO, &value));
  EXPECT_EQ(value, 50.0f);
  // 1 s of output covers about 1.25 s of the item; the rest goes 1.5 times
  // as fast.  SoundTouch stretches what it was given a little ahead of its
  // output (some 50 ms), so during a slide it lags the ideal ramp.
  EXPECT_NEAR(double(data.size()), 44100.0 * (1.0 + (3.0 - 1.25) / 1.5), 0.05 * 44100);
  EXPECT_NEAR(ZeroCrossingFrequency(data, 44100 + 22050, data.size() - 4410, 44100), 880.0, 880.0 * 0.005);
  EXPECT_EQ(alib::ChannelGetPosition(tempo, alib::POS_BYTE), 3u * 44100 * 4);
  alib::StreamFree(tempo);
}

struct TTempoSyncRecord {
  std::vector<uint64_t> Positions;
  static void Proc(alib::Handle, alib::Handle iChannel, uint32_t, void* iUser) {
    static_cast<TTempoSyncRecord*>(iUser)->Positions.push_back(alib::ChannelGetPosition(iChannel, alib::POS_BYTE));
  }
};

TEST_F(Tempo, PositionsAndSyncsAreInTheSourcesTime) {
  alib::Handle tempo = TempoOver(Fixture("wav"));
  ASSERT_TRUE(alib::ChannelSetAttribute(tempo, alib::ATTRIB_TEMPO, 25));
  auto frames = [&] { return alib::ChannelGetPosition(tempo, alib::POS_BYTE) / 8; };
  std::vector<float> buffer(2 * 441);
  auto pull = [&](int iBlocks) {
    for (int i = 0; i < iBlocks; ++i)
      ASSERT_EQ(alib::ChannelGetData(tempo, buffer.data(), uint32_t(buffer.size() * 4)), buffer.size() * 4);
  };
  // One second of output is 1.25 s of the source.
  pull(100);
  EXPECT_NEAR(double(frames()), 1.25 * 44100, 4);

  // A seek lands exactly where asked, in the source's time.
  ASSERT_TRUE(alib::ChannelSetPosition(tempo, alib::ChannelSeconds2Bytes(tempo, 2.0), alib::POS_BYTE));
  EXPECT_EQ(frames(), 2u * 44100);
  TTempoSyncRecord sync;
  ASSERT_NE(alib::ChannelSetSync(tempo, alib::SYNC_POS | alib::SYNC_MIXTIME, 3 * 44100 * 8, &TTempoSyncRecord::Proc, &sync),
            0u);
  pull(40);  // 0.4 s of output
  EXPECT_NEAR(double(frames()), (2.0 + 0.4 * 1.25) * 44100, 4);
  EXPECT_TRUE(sync.Positions.empty());
  // The sync at 3 s of the source comes after 0.8 s of output.
  int blocks = 40;
  while (sync.Positions.empty() && blocks < 200) {
    pull(1);
    ++blocks;
  }
  ASSERT_EQ(sync.Positions.size(), 1u);
  EXPECT_NEAR(double(blocks), 80.0, 1.0);
  EXPECT_GE(sync.Positions[0] / 8, 3u * 44100 - 2);
  EXPECT_LE(sync.Positions[0] / 8, 3u * 44100 + 2);
  EXPECT_EQ(alib::ChannelGetLength(tempo, alib::POS_BYTE), kChirpFrames * 8);
  alib::StreamFree(tempo);
}

TEST_F(Tempo, SeekingBackPlaysTheSameAgain) {
  alib::Handle tempo = TempoOver(Fixture("wav"));
  ASSERT_TRUE(alib::ChannelSetAttribute(tempo, alib::ATTRIB_TEMPO, 10));
  std::vector<float> first(2 * 4410), second(2 * 4410);
  ASSERT_TRUE(alib::ChannelSetPosition(tempo, alib::ChannelSeconds2Bytes(tempo, 1.0), alib::POS_BYTE));
  ASSERT_EQ(alib::ChannelGetData(tempo, first.data(), uint32_t(first.size() * 4)), first.size() * 4);
  std::vector<float> skip(2 * 44100);
  alib::ChannelGetData(tempo, skip.data(), uint32_t(skip.size() * 4));
  ASSERT_TRUE(alib::ChannelSetPosition(tempo, alib::ChannelSeconds2Bytes(tempo, 1.0), alib::POS_BYTE));
  ASSERT_EQ(alib::ChannelGetData(tempo, second.data(), uint32_t(second.size() * 4)), second.size() * 4);
  // Nothing of the old position is left in the tempo buffers.
  for (size_t i = 0; i < first.size(); ++i) ASSERT_FLOAT_EQ(first[i], second[i]) << i;
  alib::StreamFree(tempo);
}

TEST_F(Tempo, TheSourceGoesWithTheStreamWhenAsked) {
  alib::Handle source = OpenTempoDecoding(Fixture("wav"));
  alib::Handle tempo = alib::TempoCreate(source, alib::STREAM_DECODE | alib::FX_FREESOURCE);
  ASSERT_NE(tempo, 0u);
  EXPECT_EQ(alib::TempoGetSource(tempo), source);
  alib::TChannelInfo info;
  ASSERT_TRUE(alib::ChannelGetInfo(tempo, &info));
  EXPECT_EQ(info.CType, alib::CTYPE_STREAM_TEMPO);
  EXPECT_EQ(info.Freq, 44100u);
  EXPECT_EQ(info.Chans, 2u);
  EXPECT_TRUE(info.Flags & alib::STREAM_DECODE);
  EXPECT_EQ(info.FileName, Fixture("wav"));
  ASSERT_TRUE(alib::StreamFree(tempo));
  EXPECT_FALSE(alib::ChannelGetInfo(source, &info));
  EXPECT_EQ(alib::ErrorGetCode(), alib::ERROR_HANDLE);

  // Without the flag the source stays.
  source = OpenTempoDecoding(Fixture("wav"));
  tempo = alib::TempoCreate(source, alib::STREAM_DECODE);
  ASSERT_NE(tempo, 0u);
  ASSERT_TRUE(alib::StreamFree(tempo));
  EXPECT_TRUE(alib::ChannelGetInfo(source, &info));
  alib::StreamFree(source);
}

TEST_F(Tempo, RefusesWhatItCannotWrap) {
  EXPECT_EQ(alib::TempoCreate(0, alib::STREAM_DECODE), 0u);
  EXPECT_EQ(alib::ErrorGetCode(), alib::ERROR_HANDLE);
  alib::Handle playable = alib::StreamCreateFile(false, Fixture("wav").c_str(), 0, 0, 0);
  ASSERT_NE(playable, 0u);
  EXPECT_EQ(alib::TempoCreate(playable, alib::STREAM_DECODE), 0u);
  EXPECT_EQ(alib::ErrorGetCode(), alib::ERROR_DECODE);
  // A plain stream has no tempo attributes.
  EXPECT_FALSE(alib::ChannelSetAttribute(playable, alib::ATTRIB_TEMPO, 10));
  EXPECT_EQ(alib::ErrorGetCode(), alib::ERROR_ILLTYPE);
  EXPECT_EQ(alib::TempoGetSource(playable), 0u);
  alib::StreamFree(playable);
}

TEST_F(Tempo, StartsWhereItsSourceIs) {
  alib::Handle source = OpenTempoDecoding(Fixture("wav"));
  ASSERT_TRUE(alib::ChannelSetPosition(source, 44100 * 8, alib::POS_BYTE));
  alib::Handle tempo = alib::TempoCreate(source, alib::STREAM_DECODE | alib::FX_FREESOURCE);
  ASSERT_NE(tempo, 0u);
  EXPECT_EQ(alib::ChannelGetPosition(tempo, alib::POS_BYTE), 44100u * 8);
  const std::vector<float> data = DecodeAll(tempo);
  EXPECT_NEAR(double(data.size() / 2), double(kChirpFrames - 44100), 256.0);
  alib::StreamFree(tempo);
}

TEST_F(Tempo, InAMixerItsPositionIsInTheSourcesTime) {
  alib::Handle mixer = alib::MixerStreamCreate(44100, 2, alib::SAMPLE_FLOAT | alib::STREAM_DECODE);
  ASSERT_NE(mixer, 0u);
  alib::Handle tempo = TempoOver(Fixture("wav"));
  ASSERT_TRUE(alib::ChannelSetAttribute(tempo, alib::ATTRIB_TEMPO, 25));
  ASSERT_TRUE(alib::MixerStreamAddChannel(mixer, tempo, 0));
  std::vector<float> second(44100 * 2);
  ASSERT_EQ(alib::ChannelGetData(mixer, second.data(), uint32_t(second.size() * 4)), second.size() * 4);
  // One second mixed is 1.25 s of the item.
  EXPECT_NEAR(double(alib::MixerChannelGetPosition(tempo, alib::POS_BYTE) / 8), 1.25 * 44100, 4);
  alib::StreamFree(mixer);
  alib::StreamFree(tempo);
}

class TempoPlayback : public testing::Test {
 protected:
  TVirtualClockScope fClock;
  TAudioLibScope fLibrary;
};

TEST_F(TempoPlayback, PlaysFasterOnTheDeviceInTheSourcesTime) {
  alib::Handle source = OpenTempoDecoding(Fixture("wav"));
  alib::Handle tempo = alib::TempoCreate(source, alib::FX_FREESOURCE);
  ASSERT_NE(tempo, 0u) << alib::ErrorGetCode();
  ASSERT_TRUE(alib::ChannelSetAttribute(tempo, alib::ATTRIB_TEMPO, 10));
  ASSERT_TRUE(alib::ChannelPlay(tempo, false));
  fClock->Advance(1000);
  // One second heard is 1.1 s of the item (to within one processing period).
  EXPECT_NEAR(double(alib::ChannelGetPosition(tempo, alib::POS_BYTE) / 8), 1.1 * 44100, 0.011 * 44100);
  fClock->Advance(4000);
  EXPECT_EQ(alib::ChannelIsActive(tempo), alib::ACTIVE_STOPPED);
  EXPECT_EQ(alib::ChannelGetPosition(tempo, alib::POS_BYTE), kChirpFrames * 8);
  alib::StreamFree(tempo);
}

}  // namespace
