// Opus streams encoded in the program: which commands it runs itself, how
// soon the first page of sound leaves, and that the stream decodes into
// what went in.
#include <gtest/gtest.h>

#include <cmath>
#include <mutex>
#include <optional>

#include "interfaces/Exceptions.h"
#include "streaming/EncoderConnection.h"
#include "streaming/OggOpusEncoder.h"
#include "streaming/OggTestSupport.h"
#include "support/TestSupport.h"

namespace tessaron::test {
namespace {

TOpusEncoderSettings OpusSettings(uint32_t iRate, uint32_t iChannels, int32_t iBitrate) {
  TOpusEncoderSettings settings;
  settings.InputRate = iRate;
  settings.Channels = iChannels;
  settings.Bitrate = iBitrate;
  return settings;
}

std::vector<std::string> OpusArgs(TAudioMode iMode, int32_t iRate, int32_t iBitrate, const std::string& iOptions) {
  return BuildEncoderArgs(sfOpus, iMode, iRate, iBitrate, iOptions);
}

TEST(OpusCommandTest, TheOpusCommandsWhoseOptionsAreKnownRunInTheProgram) {
  TOpusEncoderSettings tuned = OpusSettings(44100, 2, 128000);
  tuned.Complexity = 5;
  tuned.FrameMs = 10;
  tuned.RateControl = TOpusEncoderSettings::rcConstrainedVBR;
  tuned.MaxDelayMs = 40;
  tuned.ExpectedLoss = 10;
  tuned.PhaseInversion = false;
  TOpusEncoderSettings tagged = OpusSettings(44100, 2, 48000);
  tagged.RateControl = TOpusEncoderSettings::rcCBR;
  tagged.Tags = {{"TITLE", "Station One"}, {"GENRE", "News"}};
  const struct {
    std::vector<std::string> Args;
    std::optional<TOpusEncoderSettings> Settings;
  } cases[] = {
      {OpusArgs(amStereo, 44100, 96, ""), OpusSettings(44100, 2, 96000)},
      {OpusArgs(amMono, 48000, 64, ""), OpusSettings(48000, 1, 64000)},
      {OpusArgs(amStereo, 44100, 128,
                "--comp 5 --framesize 10 --cvbr --max-delay 40 --expect-loss 10 --no-phase-inv --quiet"),
       tuned},
      // The last of an option counts; "--name=value" is the same as "--name value".
      {OpusArgs(amStereo, 44100, 96, "--bitrate=48 --hard-cbr --title \"Station One\" --comment GENRE=News"), tagged},
      // Bit rates beyond what opusenc takes are its limits.
      {OpusArgs(amStereo, 44100, 1000, ""), OpusSettings(44100, 2, 512000)},
      {OpusArgs(amMono, 44100, 2, ""), OpusSettings(44100, 1, 6000)},
      // A custom command of the same kind, with opusenc's defaults.
      {BuildEncoderArgs(sfCustom, amStereo, 44100, 96, "/usr/bin/opusenc --raw --raw-rate 32000 - -"),
       OpusSettings(32000, 2, 0)},
      // Anything else is the program's.
      {OpusArgs(amStereo, 44100, 96, "--serial 7"), std::nullopt},
      {OpusArgs(amStereo, 44100, 96, "--framesize 7"), std::nullopt},
      {OpusArgs(amStereo, 44100, 96, "--comp 11"), std::nullopt},
      {OpusArgs(amStereo, 44100, 96, "--comment nothing"), std::nullopt},
      {OpusArgs(amStereo, 44100, 96, "--raw-bits 24"), std::nullopt},
      {OpusArgs(amStereo, 44100, 96, "--vbr=1"), std::nullopt},
      {OpusArgs(amStereo, 44100, 96, "-V"), std::nullopt},
      {OpusArgs(amStereo, 44100, 96, "--bitrate"), std::nullopt},
      {BuildEncoderArgs(sfCustom, amStereo, 44100, 96, "opusenc --raw - /tmp/out.opus"), std::nullopt},
      {BuildEncoderArgs(sfCustom, amStereo, 44100, 96, "opusenc - -"), std::nullopt},
      {BuildEncoderArgs(sfOggVorbis, amStereo, 44100, 96, ""), std::nullopt},
      {BuildEncoderArgs(sfCustom, amStereo, 44100, 96, ""), std::nullopt},
  };
  for (const auto& c : cases) {
    const std::optional<TOpusEncoderSettings> settings = OpusSettingsFromCommand(c.Args);
    EXPECT_EQ(settings.has_value(), c.Settings.has_value()) << TEncoderProcess::CommandText(c.Args);
    if (settings && c.Settings) { EXPECT_TRUE(*settings == *c.Settings) << TEncoderProcess::CommandText(c.Args); }
  }
}

TEST(OpusCommandTest, APageHoldsATenthOfASecondOrLessWhenTheCommandAsks) {
  const struct {
    double FrameMs;
    int32_t MaxDelayMs;
    double PageMs;
  } cases[] = {{20, 1000, 100}, {20, 40, 40}, {20, 0, 20}, {60, 1000, 100}, {60, 10, 60}, {2.5, 0, 2.5}};
  for (const auto& c : cases) {
    TOpusEncoderSettings settings;
    settings.FrameMs = c.FrameMs;
    settings.MaxDelayMs = c.MaxDelayMs;
    EXPECT_EQ(settings.PageMs(), c.PageMs) << c.FrameMs << " " << c.MaxDelayMs;
  }
}

TEST(PieceQueueTest, TakesWhatFitsAndHandsItOutInOrderUntilItsEnd) {
  TPieceQueue queue(10);
  const char data[16] = "abcdefghijklmno";
  queue.Push(data, 6);
  queue.Push(data, 6);  // beyond the limit: dropped
  queue.Push(data + 6, 4);
  EXPECT_EQ(queue.Dropped(), 6u);
  queue.EndInput();
  queue.Push(data, 1);  // after the end: ignored, not a loss
  std::vector<uint8_t> piece;
  ASSERT_TRUE(queue.Pop(piece));
  EXPECT_EQ(std::string(piece.begin(), piece.end()), "abcdef");
  ASSERT_TRUE(queue.Pop(piece));
  EXPECT_EQ(std::string(piece.begin(), piece.end()), "ghij");
  EXPECT_FALSE(queue.Pop(piece));
  EXPECT_EQ(queue.Dropped(), 6u);

  TPieceQueue abandoned(10);
  abandoned.Push(data, 4);
  abandoned.Abandon();
  abandoned.Push(data, 4);
  EXPECT_FALSE(abandoned.Pop(piece));
  EXPECT_EQ(abandoned.Dropped(), 0u);
}

// What an encoder handed out, collected from its thread.
struct TCollected {
  std::mutex Lock;
  std::string Data;
  int Ended = 0;
  std::string Take() {
    std::lock_guard lock(Lock);
    return Data;
  }
};

TStreamEncoder::TOutput CollectInto(TCollected& ioCollected) {
  return [&ioCollected](const uint8_t* iData, size_t iLength) {
    std::lock_guard lock(ioCollected.Lock);
    ioCollected.Data.append(reinterpret_cast<const char*>(iData), iLength);
  };
}

TStreamEncoder::TEnded CountEndInto(TCollected& ioCollected) {
  return [&ioCollected] {
    std::lock_guard lock(ioCollected.Lock);
    ++ioCollected.Ended;
  };
}

// Interleaved 16-bit stereo of a tone (0 Hz: silence), from frame iFrom on.
std::vector<int16_t> ToneSamples(uint32_t iRate, double iHz, uint64_t iFrom, size_t iFrames) {
  std::vector<int16_t> samples(iFrames * 2);
  for (size_t f = 0; f < iFrames; ++f) {
    const double value = iHz > 0 ? 0.5 * std::sin(2 * M_PI * iHz * double(iFrom + f) / iRate) : 0;
    samples[f * 2] = samples[f * 2 + 1] = int16_t(std::lround(value * 32767));
  }
  return samples;
}

// Feeds iSeconds of the tone in the feed's pieces of 20 ms.
void FeedTone(TStreamEncoder& iEncoder, uint32_t iRate, double iHz, double iSeconds) {
  const size_t piece = iRate / 50;
  const auto total = uint64_t(iSeconds * iRate);
  for (uint64_t at = 0; at < total; at += piece) {
    const std::vector<int16_t> samples = ToneSamples(iRate, iHz, at, size_t(std::min<uint64_t>(piece, total - at)));
    iEncoder.Write(samples.data(), samples.size() * sizeof(int16_t));
  }
}

size_t FirstAudioPage(const std::vector<TOggPage>& iPages) {
  size_t audio = 0;
  while (audio < iPages.size() && iPages[audio].Granule == 0) ++audio;
  return audio;
}

TEST(OggOpusEncoderTest, AnOpusConnectionsFirstPageOfSoundLeavesATenthOfASecondAfterItsStart) {
  if (!TOggOpusEncoder::Available()) GTEST_SKIP() << "libavcodec has no Opus encoder";
  TCollected out;
  std::unique_ptr<TStreamEncoder> encoder =
      StartStreamEncoder(OpusArgs(amStereo, 44100, 96, ""), CollectInto(out), CountEndInto(out));
  ASSERT_NE(dynamic_cast<TOggOpusEncoder*>(encoder.get()), nullptr) << "the command runs as a program";
  // The header pages come before any sound.
  ASSERT_TRUE(WaitUntil([&] { return OggPages(out.Take()).size() >= 2; }, std::chrono::seconds(10)));
  // 120 ms of sound, and nothing more: a page of it comes out.
  FeedTone(*encoder, 44100, 440, 0.12);
  ASSERT_TRUE(WaitUntil([&] { return FirstAudioPage(OggPages(out.Take())) < OggPages(out.Take()).size(); },
                        std::chrono::seconds(10)))
      << out.Take().size() << " bytes";
  const std::vector<TOggPage> pages = OggPages(out.Take());
  ASSERT_EQ(pages[0].Body.compare(0, 8, "OpusHead"), 0);
  EXPECT_EQ(pages[0].Body[9], 2) << "channels";
  EXPECT_EQ(pages[0].Flags & 2, 2);
  EXPECT_EQ(pages[1].Body.compare(0, 8, "OpusTags"), 0);
  EXPECT_LE(pages[FirstAudioPage(pages)].Granule, 48000 * 12 / 100 + 312);
  encoder->Finish();
  EXPECT_EQ(out.Ended, 1);
  EXPECT_FALSE(encoder->Running());

  // A command with an option the program does not know runs the program.
  TCollected other;
  try {
    std::unique_ptr<TStreamEncoder> program =
        StartStreamEncoder(OpusArgs(amStereo, 44100, 96, "--serial 7"), CollectInto(other), CountEndInto(other));
    EXPECT_NE(dynamic_cast<TEncoderProcess*>(program.get()), nullptr);
  } catch (const EMessage& e) {
    EXPECT_NE(std::string(e.what()).find("opusenc missing?"), std::string::npos) << e.what();
  }
}

TEST(OggOpusEncoderTest, TheStreamDecodesIntoItsSoundWithoutAGap) {
  if (!TOggOpusEncoder::Available()) GTEST_SKIP() << "libavcodec has no Opus encoder";
  TTempDir dir;
  TOpusEncoderSettings monoCBR = OpusSettings(48000, 1, 32000);
  monoCBR.RateControl = TOpusEncoderSettings::rcCBR;
  TOpusEncoderSettings longFrames = OpusSettings(44100, 2, 96000);
  longFrames.FrameMs = 60;
  longFrames.RateControl = TOpusEncoderSettings::rcConstrainedVBR;
  // A pure tone takes more than the asked rate where the rate may vary (as
  // it does with opusenc).
  const struct {
    TOpusEncoderSettings Settings;
    double Seconds;
    double RateTolerance;
  } cases[] = {{OpusSettings(44100, 2, 64000), 3.0, 0.4}, {monoCBR, 2.5, 0.15}, {longFrames, 3.01, 0.4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.Settings.InputRate) + " Hz, " + std::to_string(c.Settings.Channels) + " channels");
    TCollected out;
    TOggOpusEncoder encoder(c.Settings, CollectInto(out), CountEndInto(out));
    FeedTone(encoder, c.Settings.InputRate, 440, c.Seconds);
    encoder.Finish();
    EXPECT_EQ(out.Ended, 1);
    EXPECT_EQ(encoder.Failure(), "");
    EXPECT_EQ(encoder.DroppedBytes(), 0u);
    const std::string stream = out.Take();
    bool chained = false;
    const std::vector<TOggPage> pages = OggPages(stream, &chained);
    ASSERT_TRUE(chained);
    ASSERT_GT(pages.size(), 3u);
    EXPECT_EQ(size_t(pages[0].Body[9]), c.Settings.Channels);
    EXPECT_EQ(pages.back().Flags & 4, 4) << "the stream's end";
    // Each page holds at most a page's sound, and they follow without a gap.
    const int64_t pageLimit = int64_t(c.Settings.PageMs() * 48) + int64_t(c.Settings.FrameMs * 48);
    for (size_t i = FirstAudioPage(pages) + 1; i < pages.size(); ++i) {
      EXPECT_EQ(pages[i].Sequence, pages[i - 1].Sequence + 1);
      EXPECT_GT(pages[i].Granule, pages[i - 1].Granule);
      EXPECT_LE(pages[i].Granule - pages[i - 1].Granule, pageLimit);
    }
    // About the asked bit rate.
    const double bits = double(stream.size()) * 8 / c.Seconds;
    EXPECT_NEAR(bits, c.Settings.Bitrate, c.Settings.Bitrate * c.RateTolerance);
    // ffmpeg hears the tone, all of it and nothing more.
    const std::vector<float> samples = DecodeWithFFmpeg(stream, dir.Path());
    EXPECT_NEAR(samples.size() / 48000.0, c.Seconds, 0.025);
    EXPECT_EQ(QuietBlocks(samples, 480, 2400, 0.2), 0u);
    EXPECT_NEAR(ToneFrequency(samples, 48000, 2400), 440.0, 5.0);
  }
}

TEST(OggOpusEncoderTest, SilenceGoesOutPageAfterPage) {
  if (!TOggOpusEncoder::Available()) GTEST_SKIP() << "libavcodec has no Opus encoder";
  // A minute of silence: a quiet stream still sends a page every tenth of a
  // second, so no server takes it for gone.
  TCollected out;
  TOggOpusEncoder encoder(OpusSettings(44100, 2, 96000), CollectInto(out), CountEndInto(out), 60 * 44100 * 4 + 4096);
  FeedTone(encoder, 44100, 0, 60);
  encoder.Finish();
  EXPECT_EQ(encoder.DroppedBytes(), 0u);
  const std::vector<TOggPage> pages = OggPages(out.Take());
  const size_t audio = FirstAudioPage(pages);
  EXPECT_GE(pages.size() - audio, 595u);
  for (size_t i = audio + 1; i < pages.size(); ++i) ASSERT_LE(pages[i].Granule - pages[i - 1].Granule, 4800 + 960);
  EXPECT_NEAR(double(pages.back().Granule - 312) / 48000, 60.0, 0.03);
}

}  // namespace
}  // namespace tessaron::test
