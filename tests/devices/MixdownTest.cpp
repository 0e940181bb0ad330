// Mixdown of a playlist into one file: the rendered file against the mix
// computed directly, the cue sheet, the script procedures (left-out items,
// regions, mono), cancelled or failed runs that leave no file under the
// result's name, and the engine scripts create (one run at a time, cancelled
// from another thread).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <chrono>
#include <filesystem>
#include <thread>

#include "devices/DeviceTestSupport.h"
#include "devices/AudioModuleClasses.h"
#include "devices/Mixdown.h"
#include "model/Factory.h"
#include "devices/PulledDevice.h"
#include "model/BreakPlaylistItem.h"
#include "model/MultiPlaylist.h"
#include "model/Playlist.h"
#include "support/TestSupport.h"

namespace tessaron::test {
namespace {

class MixdownTest : public ::testing::Test {
 protected:
  void SetUp() override { fInstance->Init(); }
  void TearDown() override { fInstance->Done(); }
  TRef<IInstanceData> Inst() { return TRef<IInstanceData>(fInstance.get()); }

  float A(uint64_t f) const { return Sine(f, 440, 0.3); }
  float B(uint64_t f) const { return Sine(f, 660, 0.25); }
  // A: 2 s, the next item starts at 1.5 s; B: 1.5 s.
  TRef<IPlaylist> TwoOverlapping() {
    TRef<IPlaylistItem> a = FileItem(Inst(), WriteFloatWav(fDir / "a.wav", 44100, 2, 88200, [&](uint64_t f, uint32_t) {
                                       return A(f);
                                     }),
                                     "A", 2.0);
    a->SetCuePosition(ptStartNext, 1.5);
    TRef<IPlaylistItem> b = FileItem(Inst(), WriteFloatWav(fDir / "b.wav", 44100, 2, 66150, [&](uint64_t f, uint32_t) {
                                       return B(f);
                                     }),
                                     "B", 1.5);
    TRef<IPlaylist> list = CreatePlaylist(Inst());
    list->Add(TRef<IInterface>(a.get()));
    list->Add(TRef<IInterface>(b.get()));
    return list;
  }
  TRef<IFileEncoderSettings> Format(TEncoderFileFormat iFormat) {
    TRef<TBassFileEncoderSettings> settings = CreateObject<TBassFileEncoderSettings>(Inst());
    settings->SetAudioFormat(iFormat);
    return TRef<IFileEncoderSettings>(settings.get());
  }
  static std::vector<float> Decode(const std::string& iPath, uint32_t* oChans = nullptr) {
    const alib::Handle h = alib::StreamCreateFile(false, iPath.c_str(), 0, 0, alib::STREAM_DECODE);
    if (!h) return {};
    alib::TChannelInfo info;
    alib::ChannelGetInfo(h, &info);
    if (oChans) *oChans = info.Chans;
    std::vector<float> all, block(65536);
    for (;;) {
      const uint32_t got = alib::ChannelGetData(h, block.data(), uint32_t(block.size() * 4));
      if (got == alib::NO_DATA) break;
      all.insert(all.end(), block.begin(), block.begin() + got / 4);
    }
    alib::StreamFree(h);
    return all;
  }
  std::vector<std::string> Files() {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(fDir.Path())) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  TAudioLibInit fLibrary;
  TTempDir fDir;
  TRef<TAudioTestInstance> fInstance{new TAudioTestInstance()};
};

TEST_F(MixdownTest, TwoOverlappingItemsMixToExactly32BitWavWithACueSheet) {
  TRef<IMultiPlaylist> multi = CreateMultiPlaylist(Inst());
  multi->AddPlaylist(TwoOverlapping(), 0, false, 0, 0, 0);
  TMixdownOptions options;
  options.Encoder = Format(effWAV32);
  options.CueSheet = true;
  TMixdownJob job(Inst(), multi, fDir / "mix", options);
  job.Execute();
  EXPECT_EQ(job.GetFilename(), fDir / "mix.wav");
  EXPECT_NEAR(job.GetPosition(), 3.0, 1e-6);
  const std::vector<float> mixed = Decode(job.GetFilename());
  ASSERT_EQ(mixed.size(), 132300u * 2);  // B ends at 1.5 + 1.5 s
  double worst = 0;
  for (uint64_t f = 0; f < 132300; ++f) {
    float expected = 0;
    if (f < 88200) expected += A(f);
    if (f >= 66150) expected += B(f - 66150);
    for (int c = 0; c < 2; ++c) worst = std::max(worst, double(std::fabs(mixed[f * 2 + c] - expected)));
  }
  EXPECT_LT(worst, 1e-6);
  const std::string sheet = ReadFileBytes(fDir / "mix.wav.cue");
  EXPECT_NE(sheet.find("FILE \"mix.wav\" WAVE"), std::string::npos) << sheet;
  EXPECT_NE(sheet.find("TRACK 01 AUDIO\r\n    TITLE \"A\""), std::string::npos) << sheet;
  EXPECT_NE(sheet.find("INDEX 01 00:00:00"), std::string::npos) << sheet;
  EXPECT_NE(sheet.find("TRACK 02 AUDIO\r\n    TITLE \"B\""), std::string::npos) << sheet;
  EXPECT_NE(sheet.find("INDEX 01 00:01:37"), std::string::npos) << sheet;  // 1.5 s: 1 s and 37 of 75
}

TEST_F(MixdownTest, TheScriptProcedureLeavesOutWhatCannotBeMixedAndSaysSo) {
  TRef<IPlaylist> list = TwoOverlapping();
  TRef<IPlaylistItem> pause(CreateObject<TBreakPlaylistItem>(Inst()).get());
  list->Insert(1, TRef<IInterface>(pause.get()));
  const std::string name = fDir / "script.wav";
  MixdownPlaylist(Inst(), list, name, effWAV16, 128, esmStereo);
  EXPECT_NEAR(double(Decode(name).size()) / 2 / 44100, 3.0, 1e-6);
  std::vector<std::string> warnings;
  for (const auto& e : fInstance->fLogger->Entries())
    if (e.Kind == "log") warnings.push_back(e.Text);
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_EQ(warnings[0], "The following items cannot be mixed down and will be ignored:");
  EXPECT_EQ(warnings[1], pause->GetSummary());
  EXPECT_FALSE(std::filesystem::exists(name + ".cue"));  // only the dialog makes cue sheets
}

TEST_F(MixdownTest, RegionsAndTheMonoModeShapeTheFile) {
  // Only region 1: nothing of the list plays, and the mixdown still ends.
  const std::string empty = fDir / "none.wav";
  MixdownPlaylistEx(Inst(), TwoOverlapping(), empty, effWAV32, 128, esmStereo, 44100, "", TByteSet().set(1));
  EXPECT_TRUE(std::filesystem::exists(empty));
  EXPECT_TRUE(Decode(empty).empty());
  // Mono: one channel, at the rate asked for.
  const std::string mono = fDir / "mono.wav";
  MixdownPlaylistEx(Inst(), TwoOverlapping(), mono, effWAV16, 128, esmMono, 22050, "", TByteSet().set(0));
  uint32_t chans = 0;
  const std::vector<float> data = Decode(mono, &chans);
  EXPECT_EQ(chans, 1u);
  EXPECT_NEAR(double(data.size()) / 22050, 3.0, 1e-3);
}

// A mono mixdown of a mono item and a stereo item: the mono item is heard at
// full gain on the one channel, the stereo one folded at half gain per side,
// exactly as sox makes the same file.
TEST_F(MixdownTest, AMonoMixdownPlaysMonoAndStereoItemsAtTheirLevelsAsSoxDoes) {
  if (!HaveProgram("sox")) GTEST_SKIP() << "sox is not installed";
  const std::string mono = fDir / "mono.wav", stereo = fDir / "stereo.wav";
  const std::string folded = fDir / "folded.wav", expected = fDir / "expected.wav";
  auto run = [](const std::string& iCommand) { return std::system((iCommand + " >/dev/null 2>&1").c_str()) == 0; };
  ASSERT_TRUE(run("sox -n -r 44100 -c 1 -b 32 -e float '" + mono + "' synth 1 sine 440 vol 0.5"));
  ASSERT_TRUE(run("sox -n -r 44100 -c 2 -b 32 -e float '" + stereo + "' synth 1 sine 660 sine 550 vol 0.4"));
  ASSERT_TRUE(run("sox '" + stereo + "' -c 1 '" + folded + "'"));
  ASSERT_TRUE(run("sox '" + mono + "' '" + folded + "' -b 32 -e float '" + expected + "'"));
  TRef<IPlaylist> list = CreatePlaylist(Inst());
  list->Add(TRef<IInterface>(FileItem(Inst(), mono, "mono", 1.0).get()));
  list->Add(TRef<IInterface>(FileItem(Inst(), stereo, "stereo", 1.0).get()));
  const std::string name = fDir / "monomix.wav";
  MixdownPlaylistEx(Inst(), list, name, effWAV32, 128, esmMono, 44100, "", TByteSet().set(0));
  uint32_t chans = 0, expectedChans = 0;
  const std::vector<float> mixed = Decode(name, &chans);
  const std::vector<float> reference = Decode(expected, &expectedChans);
  ASSERT_EQ(chans, 1u);
  ASSERT_EQ(expectedChans, 1u);
  ASSERT_EQ(mixed.size(), reference.size());
  ASSERT_EQ(mixed.size(), 88200u);
  double worst = 0, monoPeak = 0, stereoPeak = 0;
  for (size_t f = 0; f < mixed.size(); ++f) {
    worst = std::max(worst, double(std::fabs(mixed[f] - reference[f])));
    (f < 44100 ? monoPeak : stereoPeak) = std::max(f < 44100 ? monoPeak : stereoPeak, double(std::fabs(mixed[f])));
  }
  EXPECT_LT(worst, 1e-5);
  EXPECT_NEAR(monoPeak, 0.5, 0.01);    // full gain
  EXPECT_NEAR(stereoPeak, 0.4, 0.01);  // two sides at half gain each: the peaks of 550 and 660 Hz meet
}

// Items at 44.1 kHz mixed down at 48 kHz: every item is heard exactly at its
// place (the converter's delay is taken out) and to its last frame (its tail
// is flushed), so the file is as long as the list and in phase with it.
TEST_F(MixdownTest, AMixdownAtAnotherRateKeepsItsLengthAndAlignmentExact) {
  auto tone = [](double iHz) {
    return [iHz](uint64_t f, uint32_t) { return float(0.5 * std::sin(2 * M_PI * iHz * double(f) / 44100.0)); };
  };
  TRef<IPlaylist> list = CreatePlaylist(Inst());
  list->Add(TRef<IInterface>(FileItem(Inst(), WriteFloatWav(fDir / "a.wav", 44100, 2, 44100, tone(1000)), "A", 1.0).get()));
  list->Add(TRef<IInterface>(FileItem(Inst(), WriteFloatWav(fDir / "b.wav", 44100, 2, 44100, tone(500)), "B", 1.0).get()));
  const std::string name = fDir / "at48.wav";
  MixdownPlaylistEx(Inst(), list, name, effWAV32, 128, esmStereo, 48000, "", TByteSet().set(0));
  const std::vector<float> mixed = Decode(name);
  ASSERT_EQ(mixed.size(), 96000u * 2);
  auto exact = [](uint64_t f) {
    const double hz = f < 48000 ? 1000 : 500;
    const double t = double(f < 48000 ? f : f - 48000) / 48000.0;
    return 0.5 * std::sin(2 * M_PI * hz * t);
  };
  // Away from the items' abrupt edges, where the band-limited filter rings.
  double worst = 0;
  for (uint64_t f = 0; f < 96000; ++f) {
    if (f % 48000 < 64 || f % 48000 >= 48000 - 64) continue;
    worst = std::max(worst, std::fabs(double(mixed[2 * f]) - exact(f)));
  }
  EXPECT_LT(worst, 1e-3);
  // The last frames are there, not cut off: each item's tail follows its tone.
  double tail = 0;
  for (uint64_t f = 96000 - 16; f < 96000; ++f) tail = std::max(tail, std::fabs(double(mixed[2 * f]) - exact(f)));
  EXPECT_LT(tail, 0.1);
}

TEST_F(MixdownTest, ACancelledOrFailedMixdownLeavesNoFileUnderItsName) {
  TRef<IMultiPlaylist> multi = CreateMultiPlaylist(Inst());
  multi->AddPlaylist(TwoOverlapping(), 0, false, 0, 0, 0);
  const std::vector<std::string> before = Files();
  TMixdownOptions options;
  options.Encoder = Format(effWAV16);
  options.CueSheet = true;
  {
    TMixdownJob job(Inst(), multi, fDir / "cut.wav", options);
    job.Cancel();
    try {
      job.Execute();
      ADD_FAILURE() << "no error";
    } catch (const EAbort& e) {
      EXPECT_STREQ(e.what(), "Mixdown was canceled.");
    }
  }
  // An encoder program that cannot start.
  const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", (fDir / "nothing-here").c_str(), 1);
  options.Encoder = Format(effOggVorbis);
  TMixdownJob failing(Inst(), multi, fDir / "fail", options);
  EXPECT_THROW(failing.Execute(), Exception);
  ::setenv("PATH", path.c_str(), 1);
  EXPECT_EQ(Files(), before);
}

TEST_F(MixdownTest, TheScriptsEngineRunsOneMixdownAtATimeAndIsCancelledFromAnotherThread) {
  // An encoder that takes its time (MP3 is the format without stored settings).
  TSlowEncoderOnPath slowEncoder;
  TRef<IPlaylist> list = CreatePlaylist(Inst());
  list->Add(TRef<IInterface>(
      FileItem(Inst(), WriteFloatWav(fDir / "long.wav", 44100, 2, 44100 * 30, [&](uint64_t f, uint32_t) { return A(f); }),
               "Long", 30.0)
          .get()));
  const std::vector<std::string> before = Files();
  TRef<TMixdownEngine> engine = CreateObject<TMixdownEngine>(Inst());
  engine->Cancel();  // nothing runs yet
  EXPECT_EQ(engine->GetProgress(), 0);
  std::string error;
  std::thread run([&] {
    try {
      engine->Mixdown(list, fDir / "long");
    } catch (const std::exception& e) {
      error = e.what();
    }
  });
  // Bounded wait for the mixdown's first pull (a real thread and process).
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (engine->GetProgress() == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const int32_t progress = engine->GetProgress();
  EXPECT_GT(progress, 0);
  EXPECT_LT(progress, 100);
  try {
    engine->Mixdown(list, fDir / "second");
    ADD_FAILURE() << "no error";
  } catch (const EMessage& e) {
    EXPECT_STREQ(e.what(), "A mixdown is already running");
  }
  engine->Cancel();
  run.join();
  EXPECT_EQ(error, "Mixdown was canceled.");
  EXPECT_LT(engine->GetProgress(), 100);
  EXPECT_EQ(Files(), before);
}

TEST_F(MixdownTest, TheAudioModuleOffersTheEncoderAndItsSettings) {
  TRef<IFactory> factory(new TFactory(fInstance.get()));
  RegisterAudioClasses(factory);
  ASSERT_EQ(factory->GetClasses(IFileEncoder::IID).size(), 1u);
  ASSERT_EQ(factory->GetClasses(IFileEncoderSettings::IID).size(), 1u);
  EXPECT_TRUE(Supports<IBassFileEncoder>(factory->CreateObject(IFileEncoder::IID, 0)));
  TRef<IBassFileEncoderSettings> settings =
      Supports<IBassFileEncoderSettings>(factory->CreateObject(IFileEncoderSettings::IID, 0));
  ASSERT_TRUE(settings);
  EXPECT_EQ(settings->GetSummary(), "MP3, 128 kbps, joint stereo");
}

}  // namespace
}  // namespace tessaron::test
