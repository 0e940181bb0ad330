// Auto cue on WAV files the tests write: silence, music, a quiet tail.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>

#include "audio/AudioFileTestSupport.h"
#include "audiolib/AudioLib.h"
#include "audiolib/BassUtils.h"
#include "audio/DecodeStreams.h"
#include "devices/AutoCue.h"
#include "model/ItemTestSupport.h"
#include "support/TestSupport.h"

namespace tessaron::test {
namespace {

constexpr uint32_t kRate = 8000;

// 5 s of digital silence, 10 s at -6 dB, 2 s at -40 dB, 3 s of silence.
double Level(uint32_t iFrame) {
  const double t = double(iFrame) / kRate;
  const double wave = (iFrame % 2) ? 1.0 : -1.0;
  if (t < 5) return 0;
  if (t < 15) return 0.5 * wave;
  if (t < 17) return 0.01 * wave;
  return 0;
}

class TAutoCueInstance : public TItemTestInstance {
 public:
  TRef<IModuleList> GetModules() override { return TRef<IModuleList>(fModules.get()); }
  TRef<TModuleList> fModules{new TModuleList()};
};

class AutoCueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fInstance = TRef<TAutoCueInstance>(new TAutoCueInstance());
    fInstance->Setup();
    fModule = CreateObject<TAutoCueModule>(TRef<IInstanceData>(fInstance.get()));
    fInstance->fModules->Add(TRef<IModule>(fModule.get()));
    fModule->Initialize();
    fPath = fDir / "song.wav";
    ASSERT_TRUE(WritePCMWav(fPath, kRate, 2, kRate * 20, [](uint32_t f, uint16_t c) { return c ? Level(f) : 0.0; }));
  }
  void TearDown() override { fInstance->fModules = TRef<TModuleList>(new TModuleList()); }
  TAutoCueResult Search(const TAutoCueSearch& iSearch, const std::string& iPath) {
    UseDecodingDevice();
    const uint32_t channel =
        alib::StreamCreateFile(false, iPath.c_str(), 0, 0, alib::STREAM_DECODE | alib::SAMPLE_FLOAT);
    EXPECT_NE(channel, 0u);
    TAutoCueResult result = SearchAutoCue(channel, iSearch);
    alib::StreamFree(channel);
    return result;
  }
  TRef<IFilePlaylistItem> NewItem(const std::string& iPath) {
    TRef<IFilePlaylistItem> item = Supports<IFilePlaylistItem>(
        CreatePlaylistItemByClassID(TRef<IInstanceData>(fInstance.get()), "File"));
    item->SetFilename(iPath);
    return item;
  }

  TRef<TAutoCueInstance> fInstance;
  TRef<TAutoCueModule> fModule;
  TTempDir fDir;
  std::string fPath;
};

TEST_F(AutoCueTest, ThresholdsFindTheThreePositions) {
  struct TCase {
    const char* Name;
    TAutoCueSearch Search;
    TAutoCueResult Expected;
  } cases[] = {
      {"defaults", {true, true, true}, {5.0, 15.0, 17.0}},
      {"small blocks", {true, true, true, -200, -30, -200, 0, 1000}, {5.0, 15.0, 17.0}},
      {"cue out at -30 dB too", {false, true, true, -200, -30, -30}, {0, 15.0, 15.0}},
      {"cue in above the music", {true, false, false, -3}, {0, 0, 0}},
      {"fade limit", {false, true, true, -200, -30, -200, 1.0}, {0, 15.0, 16.0}},
      {"fade not found keeps cue out", {false, true, true, -200, 0, -200, 1.0}, {0, 0, 17.0}},
      {"nothing wanted", {}, {0, 0, 0}},
  };
  for (const TCase& c : cases) {
    const TAutoCueResult r = Search(c.Search, fPath);
    EXPECT_NEAR(r.CueIn, c.Expected.CueIn, 1e-9) << c.Name;
    EXPECT_NEAR(r.FadeOut, c.Expected.FadeOut, 1e-9) << c.Name;
    EXPECT_NEAR(r.CueOut, c.Expected.CueOut, 1e-9) << c.Name;
  }
  // A silent file: nothing found.
  const std::string silent = fDir / "silent.wav";
  ASSERT_TRUE(WritePCMWav(silent, kRate, 1, kRate, [](uint32_t, uint16_t) { return 0.0; }));
  const TAutoCueResult r = Search({true, true, true}, silent);
  EXPECT_EQ(r.CueIn, 0);
  EXPECT_EQ(r.FadeOut, 0);
  EXPECT_EQ(r.CueOut, 0);
}

// A long quiet tail is read back in growing blocks, the long ones in runs
// on streams of their own: the same positions as one stream read back.
TEST_F(AutoCueTest, ALongQuietTailIsReadInRuns) {
  const std::string path = fDir / "tail.wav";
  // 10 s at -6 dB, then 50 s of noise around -50 dB.
  uint32_t seed = 99;
  ASSERT_TRUE(WritePCMWav(path, kRate, 2, kRate * 60, [&](uint32_t f, uint16_t) {
    seed = seed * 1103515245 + 12345;
    const double noise = (double((seed >> 8) & 0xFFFF) / 65535.0 - 0.5) * 0.006 + 0.0005;
    return f < kRate * 10 ? 0.5 * ((f % 2) ? 1.0 : -1.0) : noise;
  }));
  // The search opens its runs from several threads at once.
  std::atomic<int> opened{0};
  TAutoCueSearch search{false, true, true};
  search.BufferSamples = 4096;
  search.MinRunBytes = 64 << 10;
  const TAutoCueResult alone = Search(search, path);
  EXPECT_NEAR(alone.FadeOut, 10.0, 1e-9);
  EXPECT_NEAR(alone.CueOut, 60.0, 1e-9);
  search.OpenChannel = [&]() -> uint32_t {
    ++opened;
    return alib::StreamCreateFile(false, path.c_str(), 0, 0, alib::STREAM_DECODE | alib::SAMPLE_FLOAT);
  };
  const TAutoCueResult runs = Search(search, path);
  EXPECT_GT(opened.load(), 0);
  EXPECT_EQ(runs.FadeOut, alone.FadeOut);
  EXPECT_EQ(runs.CueOut, alone.CueOut);
  // Streams that cannot be opened: their runs are read on the first one.
  search.OpenChannel = [&]() -> uint32_t {
    return ++opened % 2 ? 0u : alib::StreamCreateFile(false, path.c_str(), 0, 0, alib::STREAM_DECODE | alib::SAMPLE_FLOAT);
  };
  const TAutoCueResult some = Search(search, path);
  EXPECT_EQ(some.FadeOut, alone.FadeOut);
  EXPECT_EQ(some.CueOut, alone.CueOut);
}

// The pieces of a long block are read from the end back and the reading
// stops once every wanted position was found in a later piece: wherever
// the positions lie (in one piece, in two, in the first block or the last),
// the search finds what one stream read back finds.
TEST_F(AutoCueTest, PiecesReadFromTheEndFindThePositionsWhereverTheyLie) {
  struct TCase {
    double FadeOut;  // -6 dB up to here
    double CueOut;   // -50 dB up to here, then silence
  };
  const TCase cases[] = {{12.5, 20}, {7.77, 20}, {1.3, 20}, {8.0, 13.0}, {3.1, 3.3}, {16.0, 18.5}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.FadeOut << " " << c.CueOut);
    const std::string path = fDir / "pieces.wav";
    ASSERT_TRUE(WritePCMWav(path, kRate, 2, kRate * 20, [&](uint32_t f, uint16_t) {
      const double t = double(f) / kRate;
      const double wave = (f % 2) ? 1.0 : -1.0;
      return t < c.FadeOut ? 0.5 * wave : t < c.CueOut ? 0.003 * wave : 0.0;
    }));
    TAutoCueSearch search{false, true, true};
    search.BufferSamples = 1024;
    search.MinRunBytes = 8 << 10;
    const TAutoCueResult alone = Search(search, path);
    EXPECT_NEAR(alone.FadeOut, c.FadeOut, 1.0 / kRate);
    EXPECT_NEAR(alone.CueOut, c.CueOut, 1.0 / kRate);
    search.OpenChannel = [&]() -> uint32_t {
      return alib::StreamCreateFile(false, path.c_str(), 0, 0, alib::STREAM_DECODE | alib::SAMPLE_FLOAT);
    };
    const TAutoCueResult pieces = Search(search, path);
    EXPECT_EQ(pieces.FadeOut, alone.FadeOut);
    EXPECT_EQ(pieces.CueOut, alone.CueOut);
  }
}

// Encoded files searched with both ends at once and a tail in runs (as the
// engine searches a local file): the positions of one loop over the
// samples the library decodes from the start to the end.
TEST_F(AutoCueTest, BothEndsAtOnceFindWhatOneLoopFinds) {
  struct TCase {
    const char* Name;
    std::vector<std::string> Args;
  };
  const TCase cases[] = {
      {"song.wav", {"-c:a", "pcm_s16le"}},
      {"song.flac", {"-c:a", "flac", "-sample_fmt", "s32"}},
      {"song.mp3", {"-c:a", "libmp3lame", "-b:a", "128k"}},
      {"song.ogg", {"-c:a", "libvorbis", "-q:a", "3"}},
  };
  // 1.5 s of silence, a tone to 40 s, noise around -50 dB to 55 s, silence.
  const std::string source =
      "aevalsrc='if(lt(t,1.5),0,if(lt(t,40),0.6*sin(2*PI*440*t),if(lt(t,55),0.006*(random(0)-0.5),0)))'"
      ":s=44100:d=60";
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string path = fDir / c.Name;
    std::vector<std::string> args = {"-ac", "2"};
    args.insert(args.end(), c.Args.begin(), c.Args.end());
    ASSERT_TRUE(FFmpegEncode(source, path, args));
    UseDecodingDevice();
    const uint32_t plain = alib::StreamCreateFile(false, path.c_str(), 0, 0, alib::STREAM_DECODE | alib::SAMPLE_FLOAT);
    ASSERT_NE(plain, 0u);
    std::vector<float> floats;
    std::vector<float> block(1 << 16);
    for (;;) {
      const uint32_t got = alib::ChannelGetData(plain, block.data(), uint32_t(block.size() * 4));
      if (got == alib::NO_DATA || got == 0) break;
      floats.insert(floats.end(), block.begin(), block.begin() + got / 4);
    }
    alib::StreamFree(plain);
    ASSERT_GT(floats.size(), size_t(59 * 44100 * 2));
    TAutoCueSearch search{true, true, true, -60, -30, -70};
    const double bytesPerSecond = 44100.0 * 2 * 4;
    auto first = [&](int32_t iDecibel) {
      const float factor = float(std::pow(10.0, iDecibel / 20.0));
      for (size_t i = 0; i < floats.size(); ++i)
        if (std::fabs(floats[i]) > factor) return double(i * 4) / bytesPerSecond;
      return 0.0;
    };
    auto last = [&](int32_t iDecibel) {
      const float factor = float(std::pow(10.0, iDecibel / 20.0));
      for (size_t i = floats.size(); i-- > 0;)
        if (std::fabs(floats[i]) > factor) return double((i + 1) * 4) / bytesPerSecond;
      return 0.0;
    };
    search.BufferSamples = 1 << 16;
    search.MinRunBytes = 1 << 20;
    const uint32_t channel = alib::StreamCreateFile(false, path.c_str(), 0, 0,
                                                    alib::STREAM_DECODE | alib::SAMPLE_FLOAT | alib::STREAM_PRESCAN);
    ASSERT_NE(channel, 0u);
    std::atomic<int> opened{0};
    search.OpenChannel = [&]() -> uint32_t {
      ++opened;
      UseDecodingDevice();
      return alib::StreamCreateFileAlike(channel, alib::STREAM_DECODE | alib::SAMPLE_FLOAT);
    };
    const TAutoCueResult found = SearchAutoCue(channel, search);
    alib::StreamFree(channel);
    EXPECT_GT(opened.load(), 1);
    EXPECT_NEAR(found.CueIn, first(-60), 1e-9);
    EXPECT_NEAR(found.FadeOut, last(-30), 1e-9);
    EXPECT_NEAR(found.CueOut, last(-70), 1e-9);
    EXPECT_NEAR(found.CueIn, 1.5, 0.05);
    EXPECT_NEAR(found.FadeOut, 40, 0.05);
    EXPECT_NEAR(found.CueOut, 55, 0.05);
  }
}

TEST_F(AutoCueTest, TheItemGetsWhatWasAskedAndEnabled) {
  TRef<IFilePlaylistItem> item = NewItem(fPath);
  item->SetCuePosition(ptFadeOut, 1);
  item->SetCuePosition(ptCueOut, 2);
  // Through the item, as the program asks for one position.
  fInstance->fFactory->RegisterClass(IAutoCueEngine::IID, ClassOf<TBassAutoCueEngine>().CreateAdapter(), 0);
  item->AutoSearchPosition(ptCueIn);
  EXPECT_NEAR(item->GetCuePosition(ptCueIn), 5.0, 1e-9);
  EXPECT_EQ(item->GetCuePosition(ptFadeOut), 1);
  EXPECT_EQ(item->GetCuePosition(ptCueOut), 2);
  // Fade Out disabled in the module but asked for: set to 0.
  fModule->SetEnabled(ptFadeOut, false);
  fModule->SetMaxFadeLength(10);
  TRef<TBassAutoCueEngine> engine = CreateObject<TBassAutoCueEngine>(TRef<IInstanceData>(fInstance.get()));
  engine->PerformAutoCue(TRef<IPlaylistItem>(item.get()));
  EXPECT_EQ(item->GetCuePosition(ptFadeOut), 0);
  EXPECT_NEAR(item->GetCuePosition(ptCueOut), 17.0, 1e-9);
  // A file that cannot be opened raises and leaves the item as it was.
  TRef<IFilePlaylistItem> missing = NewItem(fDir / "missing.wav");
  missing->SetCuePosition(ptCueIn, 3);
  EXPECT_THROW(engine->PerformAutoCue(TRef<IPlaylistItem>(missing.get())), EBassAudio);
  EXPECT_EQ(missing->GetCuePosition(ptCueIn), 3);
}

TEST_F(AutoCueTest, TheModuleReadsItsSettingsAndTheEngineNeedsIt) {
  EXPECT_TRUE(fModule->GetEnabled(ptCueIn));
  EXPECT_EQ(fModule->GetThreshold(ptFadeOut), -30);
  EXPECT_EQ(fModule->GetThreshold(ptCueOut), -200);
  EXPECT_EQ(fModule->GetDescription(), "Auto Cue");
  TRef<IFactory> factory = fInstance->GetFactory();
  ASSERT_EQ(factory->GetClasses(IAutoCueEngine::IID).size(), 1u);
  fInstance->fModules = TRef<TModuleList>(new TModuleList());
  EXPECT_THROW(CreateObject<TBassAutoCueEngine>(TRef<IInstanceData>(fInstance.get())), Exception);
}

}  // namespace
}  // namespace tessaron::test
