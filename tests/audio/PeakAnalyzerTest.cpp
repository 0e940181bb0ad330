// The peak analyzer on a WAV file whose length makes every value of the
// first levels cover a whole number of samples, compared with the peaks
// computed directly from the samples the library decodes; and the peak
// cache in a private "peakdata.db".
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <random>

#include "app/BaseModule.h"
#include "audio/AudioFileTestSupport.h"
#include "audio/DecodeStreams.h"
#include "audio/PeakAnalyzer.h"
#include "audio/PeakDataCache.h"
#include "audio/SourceTestSupport.h"
#include "audiolib/AudioLib.h"
#include "framework/SQLConnection.h"
#include "framework/TimeHelpers.h"
#include "model/ItemTestSupport.h"
#include "support/TestSupport.h"

namespace tessaron::test {
namespace {

// 80 samples per value at level 0, 5 at level 4.
constexpr uint32_t kFrames = PEAK_CHUNK_SIZE * 80;
constexpr uint32_t kRate = 44100;

// The peaks of one chunk as one loop over its floats computes them: a
// running peak, a fractional count of floats per value, a float that
// straddles two values counted for both.  iFloats holds the chunk's floats
// from its first on (fewer when the data ended early); a NaN counts as
// silence.
std::vector<float> SequentialChunkPeaks(const float* iFloats, size_t iAvailable, uint64_t iChunkFloats) {
  std::vector<float> values(PEAK_CHUNK_SIZE, 0.0f);
  const double perValue = double(iChunkFloats) / PEAK_CHUNK_SIZE;
  size_t j = 0;
  float peak = 0;
  double n = 0;
  for (size_t i = 0; i < iAvailable && j < PEAK_CHUNK_SIZE; ++i) {
    const float x = std::isnan(iFloats[i]) ? 0.0f : std::fabs(iFloats[i]);
    peak = std::max(peak, x);
    n += 1;
    while (n >= perValue && j < PEAK_CHUNK_SIZE) {
      values[j] = peak;
      peak = n > perValue ? x : 0;
      n -= perValue;
      ++j;
    }
  }
  if (n != 0 && j < PEAK_CHUNK_SIZE) values[j] = peak;
  return values;
}

// Runs of a chunk scanned apart, fed in pieces of odd sizes, some taken on
// past their first end while they are read, give the values of the one
// loop: for chunks of whole and fractional floats per value, fewer floats
// than values, NaNs, and data that ends early.
TEST(PeakValueScannerTest, RunsAndPiecesGiveTheValuesOfOneLoop) {
  std::mt19937 random(7);
  std::uniform_real_distribution<float> level(-1.0f, 1.0f);
  for (const uint64_t chunkFloats : {uint64_t(4096 * 80), uint64_t(4096 * 3 + 17), uint64_t(1000),
                                     uint64_t(4096 * 37 + 4095), uint64_t(123457)}) {
    std::vector<float> floats(chunkFloats + 3);
    for (float& f : floats) f = level(random);
    floats[chunkFloats / 3] = std::nanf("");
    for (const size_t available : {size_t(chunkFloats), size_t(chunkFloats * 2 / 3 + 1)}) {
      const std::vector<float> expected = SequentialChunkPeaks(floats.data(), available, chunkFloats);
      for (const unsigned runs : {1u, 3u, 7u}) {
        SCOPED_TRACE(testing::Message() << chunkFloats << " floats, " << available << " available, " << runs << " runs");
        std::vector<float> values(PEAK_CHUNK_SIZE, 0.0f);
        bool complete = true;
        for (unsigned r = 0; r < runs; ++r) {
          // Every other run is made for its first part and taken on to the
          // rest just before the floats that end that part are fed.
          const size_t first = PEAK_CHUNK_SIZE * r / runs, last = PEAK_CHUNK_SIZE * (r + 1) / runs;
          const bool extended = r % 2 == 1;
          TPeakValueScanner scanner(chunkFloats, first, extended ? (first + last) / 2 : last, values.data());
          uint64_t at = scanner.FirstFloat();
          while (at < std::min<uint64_t>(scanner.EndFloat(), available)) {
            uint64_t piece = std::min<uint64_t>(scanner.EndFloat() - at, 1 + random() % 9000);
            if (extended && at + piece >= scanner.EndFloat()) scanner.Extend(last);
            piece = std::min<uint64_t>(piece, available - at);
            scanner.Feed(floats.data() + at, size_t(piece));
            at += piece;
          }
          scanner.Finish();
          complete = complete && scanner.Complete();
        }
        EXPECT_EQ(complete, available == chunkFloats);
        size_t differences = 0;
        for (size_t i = 0; i < values.size(); ++i) differences += values[i] != expected[i];
        EXPECT_EQ(differences, 0u);
      }
    }
  }
}

class TPeakInstance : public TItemTestInstance {
 public:
  TRef<IModuleList> GetModules() override { return TRef<IModuleList>(fModules.get()); }
  TRef<TModuleList> fModules{new TModuleList()};
};

class PeakAnalyzerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fInstance = TRef<TPeakInstance>(new TPeakInstance());
    fInstance->Setup();
    fCache = CreateObject<TGraphicalCueingModule>(Instance());
    fCache->SetDatabaseFile(fDir / "peakdata.db");
    fInstance->fModules->Add(TRef<IModule>(fCache.get()));
    fPath = fDir / "peaks.wav";
    // A pseudo-random level under a slow envelope, on both channels.
    uint32_t seed = 12345;
    std::vector<double> samples(size_t(kFrames) * 2);
    for (size_t i = 0; i < samples.size(); ++i) {
      seed = seed * 1103515245 + 12345;
      const double envelope = 0.2 + 0.8 * std::fabs(std::sin(double(i) / 20000.0));
      samples[i] = (double((seed >> 8) & 0xFFFF) / 65535.0 - 0.5) * 1.8 * envelope;
    }
    ASSERT_TRUE(WritePCMWav(fPath, kRate, 2, kFrames,
                            [&](uint32_t f, uint16_t c) { return samples[size_t(f) * 2 + c]; }));
    // The decoded samples, as the analyzer sees them.
    UseDecodingDevice();
    const uint32_t channel = alib::StreamCreateFile(false, fPath.c_str(), 0, 0, alib::STREAM_DECODE);
    ASSERT_NE(channel, 0u);
    fDecoded.resize(size_t(kFrames) * 2);
    const uint32_t got = alib::ChannelGetData(channel, fDecoded.data(), uint32_t(fDecoded.size() * 4));
    alib::StreamFree(channel);
    ASSERT_EQ(got, fDecoded.size() * 4);
  }
  void TearDown() override { fInstance->fModules = TRef<TModuleList>(new TModuleList()); }
  TRef<IInstanceData> Instance() { return TRef<IInstanceData>(fInstance.get()); }
  TRef<IFilePlaylistItem> NewItem(const std::string& iPath) {
    TRef<IFilePlaylistItem> item = Supports<IFilePlaylistItem>(CreatePlaylistItemByClassID(Instance(), "File"));
    item->SetFilename(iPath);
    item->SetDuration(double(kFrames) / kRate);
    return item;
  }
  // The values of a whole level computed from the samples.
  std::vector<float> Direct(int iLevel) {
    const size_t values = size_t(PEAK_CHUNK_SIZE) << iLevel;
    const size_t per = fDecoded.size() / values;
    std::vector<float> result(values);
    for (size_t v = 0; v < values; ++v) {
      float peak = 0;
      for (size_t i = v * per; i < (v + 1) * per; ++i) peak = std::max(peak, std::fabs(fDecoded[i]));
      result[v] = peak;
    }
    return result;
  }
  // The resolution at which GetData uses exactly level iLevel with one value each.
  double Resolution(int iLevel) {
    return (double(int64_t(PEAK_CHUNK_SIZE) << iLevel) - 0.5) / (double(kFrames) / kRate);
  }
  // Asks until the answer is complete, waiting for "DATA_READY" in between.
  bool AskUntilComplete(const TRef<TBassPeakAnalyzer>& iAnalyzer, TSourceWatcher& iWatcher, double iResolution,
                        std::vector<float>& oData) {
    for (size_t round = 1; round <= 40; ++round) {
      if (iAnalyzer->GetData(0, iResolution, oData)) return true;
      iWatcher.WaitFor("DATA_READY", round, 10);
    }
    return false;
  }

  TRef<TPeakInstance> fInstance;
  TRef<TGraphicalCueingModule> fCache;
  TTempDir fDir;
  std::string fPath;
  std::vector<float> fDecoded;
};

TEST_F(PeakAnalyzerTest, EveryLevelEqualsTheDirectComputation) {
  TRef<TBassPeakAnalyzer> analyzer = CreateObject<TBassPeakAnalyzer>(Instance());
  TSourceWatcher watcher(Instance());
  watcher.Watch(TRef<IObservable>(analyzer.get()));
  analyzer->Initialize(TRef<IPlaylistItem>(NewItem(fPath).get()));
  EXPECT_EQ(analyzer->GetCacheURL(), "file://" + fPath);
  for (int level = 0; level <= 4; ++level) {
    std::vector<float> data(size_t(PEAK_CHUNK_SIZE) << level, -1.0f);
    ASSERT_TRUE(AskUntilComplete(analyzer, watcher, Resolution(level), data)) << level;
    const std::vector<float> direct = Direct(level);
    size_t differences = 0;
    for (size_t i = 0; i < direct.size(); ++i) differences += data[i] != direct[i];
    EXPECT_EQ(differences, 0u) << "level " << level;
  }
  EXPECT_EQ(analyzer->GetState(), pasReady);
  // Zooming out from a level computed alone: its values are means of pairs,
  // answered at once without the worker.
  TRef<TBassPeakAnalyzer> fresh = CreateObject<TBassPeakAnalyzer>(Instance());
  TSourceWatcher freshWatcher(Instance());
  freshWatcher.Watch(TRef<IObservable>(fresh.get()));
  fresh->Initialize(TRef<IPlaylistItem>(NewItem(fPath).get()));
  std::vector<float> fine(size_t(PEAK_CHUNK_SIZE) << 2);
  ASSERT_TRUE(AskUntilComplete(fresh, freshWatcher, Resolution(2), fine));
  const int64_t decoded = fresh->GetDecodedChunkCount();
  std::vector<float> coarser(size_t(PEAK_CHUNK_SIZE) << 1);
  EXPECT_TRUE(fresh->GetData(0, Resolution(1), coarser));
  EXPECT_FLOAT_EQ(coarser[10], (fine[20] + fine[21]) / 2);
  EXPECT_EQ(fresh->GetDecodedChunkCount(), decoded);
  // An offset beyond the end yields zeros.
  std::vector<float> beyond(16, -1.0f);
  analyzer->GetData(1000, Resolution(0), beyond);
  for (float v : beyond) EXPECT_EQ(v, 0.0f);
}

TEST_F(PeakAnalyzerTest, FirstAnswerApproximatesAndTheCacheAnswersASecondAnalyzer) {
  std::vector<float> data(PEAK_CHUNK_SIZE);
  {
    TRef<TBassPeakAnalyzer> analyzer = CreateObject<TBassPeakAnalyzer>(Instance());
    TSourceWatcher watcher(Instance());
    watcher.Watch(TRef<IObservable>(analyzer.get()));
    analyzer->Initialize(TRef<IPlaylistItem>(NewItem(fPath).get()));
    std::fill(data.begin(), data.end(), -1.0f);
    EXPECT_FALSE(analyzer->GetData(0, Resolution(0), data));
    EXPECT_EQ(data[100], 0.0f);  // nothing known yet
    ASSERT_TRUE(AskUntilComplete(analyzer, watcher, Resolution(0), data));
    EXPECT_EQ(analyzer->GetDecodedChunkCount(), 1);
    // Zooming in shows the coarser values until the finer ones are there.
    std::vector<float> finer(size_t(PEAK_CHUNK_SIZE) * 2);
    EXPECT_FALSE(analyzer->GetData(0, Resolution(1), finer));
    EXPECT_EQ(finer[200], data[100]);
  }
  // A second analyzer of the same file: level 0 from the cache, no decoding.
  TRef<TBassPeakAnalyzer> second = CreateObject<TBassPeakAnalyzer>(Instance());
  second->Initialize(TRef<IPlaylistItem>(NewItem(fPath).get()));
  std::vector<float> again(PEAK_CHUNK_SIZE);
  EXPECT_TRUE(second->GetData(0, Resolution(0), again));
  EXPECT_EQ(again, data);
  EXPECT_EQ(second->GetDecodedChunkCount(), 0);
  // Short chunks of finer levels are not cached (threshold 120 s).
  TPeakData chunk;
  EXPECT_TRUE(fCache->GetPeakData("file://" + fPath, 0, 0, 0, chunk));
  EXPECT_FALSE(fCache->GetPeakData("file://" + fPath, 1, 0, 0, chunk));
  // A file changed after its chunks were stored is analysed again.
  EXPECT_FALSE(fCache->GetPeakData("file://" + fPath, 0, 0, Now() + 1, chunk));
  second->ClearCache();
  EXPECT_FALSE(fCache->GetPeakData("file://" + fPath, 0, 0, 0, chunk));
}

TEST_F(PeakAnalyzerTest, UndecodableFilesReadAsFullScaleAndOtherItemsAreRefused) {
  WriteFileBytes(fDir / "broken.wav", "RIFF....WAVEjunk");
  TRef<TBassPeakAnalyzer> analyzer = CreateObject<TBassPeakAnalyzer>(Instance());
  TSourceWatcher watcher(Instance());
  watcher.Watch(TRef<IObservable>(analyzer.get()));
  TRef<IFilePlaylistItem> item = NewItem(fDir / "broken.wav");
  item->SetDuration(10);
  analyzer->Initialize(TRef<IPlaylistItem>(item.get()));
  std::vector<float> data(64);
  ASSERT_TRUE(AskUntilComplete(analyzer, watcher, 6.4, data));
  for (float v : data) EXPECT_EQ(v, 1.0f);
  EXPECT_EQ(analyzer->GetState(), pasError);
  // Never cached.
  TPeakData chunk;
  EXPECT_FALSE(fCache->GetPeakData("file://" + (fDir / "broken.wav"), 0, 0, 0, chunk));
  TRef<IPlaylistItem> silence = CreatePlaylistItemByClassID(Instance(), "Silence");
  EXPECT_THROW(analyzer->Initialize(silence), Exception);
}

// The whole file as a tool reads it: pre-scanned, in one pass, as floats;
// empty when it could not be opened or read to its end.
std::vector<float> WholeFileAsToolsReadIt(const std::string& iPath) {
  const uint32_t channel =
      alib::StreamCreateFile(false, iPath.c_str(), 0, 0, alib::STREAM_DECODE | alib::SAMPLE_FLOAT | alib::STREAM_PRESCAN);
  if (channel == 0) return {};
  const uint64_t length = alib::ChannelGetLength(channel, alib::POS_BYTE);
  std::vector<float> floats(length / 4);
  uint64_t got = 0;
  while (got < length) {
    const uint32_t n = alib::ChannelGetData(channel, reinterpret_cast<char*>(floats.data()) + got,
                                            uint32_t(std::min<uint64_t>(length - got, 1 << 20)));
    if (n == alib::NO_DATA || n == 0) break;
    got += n;
  }
  alib::StreamFree(channel);
  if (got != length) return {};
  return floats;
}

// The chunks of a finer level lie inside the file: each is decoded in runs
// on several threads, each seeking on a stream of its own; the values equal
// one loop over the chunk's floats.
TEST_F(PeakAnalyzerTest, ChunksInsideTheFileDecodedInRunsEqualOneLoop) {
  const std::string path = fDir / "long.mp3";
  ASSERT_TRUE(FFmpegEncode("aevalsrc='0.6*sin(2*PI*330*t)*abs(sin(t/3))+0.1*random(0)':s=44100:d=6", path,
                           {"-ac", "2", "-c:a", "libmp3lame", "-b:a", "128k"}));
  UseDecodingDevice();
  const std::vector<float> floats = WholeFileAsToolsReadIt(path);
  ASSERT_GT(floats.size(), size_t(5 * 44100 * 2));
  constexpr int kLevel = 2;
  constexpr int kChunks = 1 << kLevel;
  // The analyzer's division of the file into chunks of whole frames.
  const double bytesPerChunk = double(floats.size() * 4) / kChunks;
  const uint64_t chunkFloats = uint64_t(int64_t(bytesPerChunk) / 4);
  std::vector<float> expected;
  for (int k = 0; k < kChunks; ++k) {
    uint64_t position = uint64_t(double(k) * bytesPerChunk);
    position -= position % 8;
    const size_t first = size_t(position / 4);
    const std::vector<float> chunk = SequentialChunkPeaks(
        floats.data() + first, size_t(std::min<uint64_t>(chunkFloats, floats.size() - first)), chunkFloats);
    expected.insert(expected.end(), chunk.begin(), chunk.end());
  }

  TRef<TBassPeakAnalyzer> analyzer = CreateObject<TBassPeakAnalyzer>(Instance());
  // Runs of 16384 floats at least: four to a chunk.
  analyzer->SetRunSplit({uint64_t(1) << 14, 4});
  TSourceWatcher watcher(Instance());
  watcher.Watch(TRef<IObservable>(analyzer.get()));
  TRef<IFilePlaylistItem> item = NewItem(path);
  item->SetDuration(double(floats.size() / 2) / 44100);
  analyzer->Initialize(TRef<IPlaylistItem>(item.get()));
  std::vector<float> data(expected.size(), -1.0f);
  ASSERT_TRUE(AskUntilComplete(analyzer, watcher, (double(expected.size()) - 0.5) / item->GetDuration(), data));
  EXPECT_EQ(analyzer->GetDecodedChunkCount(), kChunks);
  size_t differences = 0;
  for (size_t i = 0; i < data.size(); ++i) differences += data[i] != expected[i];
  EXPECT_EQ(differences, 0u);
}

// The floats of a raw 32-bit file; empty when it cannot be read.
std::vector<float> RawFloats(const std::string& iRawPath) {
  const std::string bytes = ReadFileBytes(iRawPath);
  std::vector<float> floats(bytes.size() / 4);
  std::memcpy(floats.data(), bytes.data(), floats.size() * 4);
  return floats;
}

// Every format the tools read most (WAV of 16 and 24 bits and of floats,
// FLAC of 24 bits, MP3 with and without its Xing header, Ogg Vorbis),
// decoded by the analyzer in pieces on five threads: the library's samples
// are the ones ffmpeg decodes, and the peaks equal one loop over them.
TEST_F(PeakAnalyzerTest, EveryFormatGivesThePeaksOfItsSamples) {
  struct TCase {
    const char* Name;
    std::vector<std::string> Args;
  };
  const TCase cases[] = {
      {"s16.wav", {"-c:a", "pcm_s16le"}}, {"s24.wav", {"-c:a", "pcm_s24le"}},
      {"f32.wav", {"-c:a", "pcm_f32le"}}, {"s24.flac", {"-c:a", "flac", "-sample_fmt", "s32"}},
      {"vbr.mp3", {"-c:a", "libmp3lame", "-q:a", "4"}}, {"q3.ogg", {"-c:a", "libvorbis", "-q:a", "3"}},
      // No Xing header: the length the file's start tells is a guess from
      // its first bit rate, which the pre-scan beside the first chunk corrects.
      {"noxing.mp3", {"-c:a", "libmp3lame", "-q:a", "4", "-write_xing", "0"}},
  };
  constexpr double kSeconds = 10;
  // One ffmpeg writes every file, one more decodes them all as its command
  // line does (the resampler's conversions to 32-bit floats).
  std::vector<std::string> encode = {"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi",
                                     "-i", "aevalsrc='0.7*sin(2*PI*330*t)*abs(sin(t/2))+0.2*random(0)':s=44100:d=10"};
  std::vector<std::string> decode = {"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y"};
  for (const TCase& c : cases) {
    encode.insert(encode.end(), {"-ac", "2", "-ar", "44100"});
    encode.insert(encode.end(), c.Args.begin(), c.Args.end());
    encode.push_back(fDir / c.Name);
    decode.insert(decode.end(), {"-i", fDir / c.Name});
  }
  for (size_t i = 0; i < std::size(cases); ++i)
    decode.insert(decode.end(), {"-map", std::to_string(i) + ":a", "-f", "f32le", "-c:a", "pcm_f32le",
                                 fDir / (std::string(cases[i].Name) + ".raw")});
  ASSERT_EQ(RunProgram(encode), 0);
  ASSERT_EQ(RunProgram(decode), 0);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string path = fDir / c.Name;
    const std::vector<float> reference = RawFloats(path + ".raw");
    ASSERT_GT(reference.size(), size_t(kSeconds * 44100 * 2 * 0.99));

    UseDecodingDevice();
    const std::vector<float> floats = WholeFileAsToolsReadIt(path);
    ASSERT_FALSE(floats.empty());
    const size_t common = std::min(floats.size(), reference.size());
    EXPECT_GT(common, size_t(kSeconds * 44100 * 2 * 0.99));
    size_t different = 0;
    for (size_t i = 0; i < common; ++i) different += floats[i] != reference[i];
    EXPECT_EQ(different, 0u);

    const std::vector<float> expected = SequentialChunkPeaks(floats.data(), floats.size(), floats.size());
    TRef<TBassPeakAnalyzer> analyzer = CreateObject<TBassPeakAnalyzer>(Instance());
    // Short pieces, read by five threads.
    analyzer->SetRunSplit({uint64_t(1) << 14, 5});
    TSourceWatcher watcher(Instance());
    watcher.Watch(TRef<IObservable>(analyzer.get()));
    TRef<IFilePlaylistItem> item = NewItem(path);
    item->SetDuration(double(floats.size() / 2) / 44100);
    analyzer->Initialize(TRef<IPlaylistItem>(item.get()));
    std::vector<float> data(PEAK_CHUNK_SIZE, -1.0f);
    ASSERT_TRUE(AskUntilComplete(analyzer, watcher, (PEAK_CHUNK_SIZE - 0.5) / item->GetDuration(), data));
    size_t differences = 0;
    for (size_t i = 0; i < data.size(); ++i) differences += data[i] != expected[i];
    EXPECT_EQ(differences, 0u);
  }
}

// A chunk that cannot be read (here the file was cut after the analyzer
// opened it) shows full scale and never enters the cache as silence.
TEST_F(PeakAnalyzerTest, AChunkThatCouldNotBeReadIsNeverCached) {
  fCache->SetCacheThreshold(0);
  TRef<TBassPeakAnalyzer> analyzer = CreateObject<TBassPeakAnalyzer>(Instance());
  TSourceWatcher watcher(Instance());
  watcher.Watch(TRef<IObservable>(analyzer.get()));
  analyzer->Initialize(TRef<IPlaylistItem>(NewItem(fPath).get()));
  std::vector<float> data(PEAK_CHUNK_SIZE);
  ASSERT_TRUE(AskUntilComplete(analyzer, watcher, Resolution(0), data));
  ASSERT_EQ(::truncate(fPath.c_str(), off_t(std::filesystem::file_size(fPath) * 3 / 10)), 0);
  std::vector<float> fine(size_t(PEAK_CHUNK_SIZE) << 3);
  ASSERT_TRUE(AskUntilComplete(analyzer, watcher, Resolution(3), fine));
  const std::vector<float> direct = Direct(3);
  EXPECT_EQ(fine[10], direct[10]);
  EXPECT_EQ(fine[fine.size() - 10], 1.0f);
  TPeakData chunk;
  EXPECT_TRUE(fCache->GetPeakData("file://" + fPath, 3, 0, 0, chunk));
  EXPECT_FALSE(fCache->GetPeakData("file://" + fPath, 3, 7, 0, chunk));
}

// The cache keeps one connection for the program, in write-ahead-log mode.
TEST_F(PeakAnalyzerTest, TheCacheKeepsOneConnection) {
  const std::string db = fDir / "peakdata.db";
  TPeakData chunk;
  for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = float(i % 7) / 7;
  auto connections = [&] {
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
      std::error_code e;
      if (std::filesystem::read_symlink(entry.path(), e) == db) ++count;
    }
    return count;
  };
  for (int i = 0; i < 20; ++i) {
    fCache->SetPeakData("file:///x.wav", 2, i % 4, chunk);
    TPeakData back;
    EXPECT_TRUE(fCache->GetPeakData("file:///x.wav", 2, i % 4, 0, back));
    EXPECT_EQ(back, chunk);
  }
  EXPECT_EQ(connections(), 1);
  TRef<ISQLResultSet> mode = CreateSQLConnection("Database=\"" + db + "\";DriverID=SQLite")
                                 ->PrepareStatement("PRAGMA journal_mode")
                                 ->ExecuteQueryPrepared();
  ASSERT_TRUE(mode && mode->Next());
  EXPECT_EQ(mode->GetString(1), "wal");
  // Another file: the connection follows it.
  fCache->SetDatabaseFile(fDir / "other.db");
  fCache->SetPeakData("file:///x.wav", 0, 0, chunk);
  EXPECT_EQ(connections(), 0);
}

TEST(PeakDataCacheTest, DamagedChunksAreRefused) {
  TPeakData data;
  for (size_t i = 0; i < data.size(); ++i) data[i] = float(i) / 4096;
  TPeakData back;
  DecompressPeakData(CompressPeakData(data), back);
  EXPECT_EQ(back, data);
  EXPECT_THROW(DecompressPeakData("not zlib", back), Exception);
  EXPECT_THROW(DecompressPeakData(CompressPeakData(data).substr(0, 40), back), Exception);
  EXPECT_EQ(TBassPeakAnalyzer::LevelForValueCount(180000), 6);
  EXPECT_EQ(TBassPeakAnalyzer::LevelForValueCount(4096), 0);
  EXPECT_EQ(TBassPeakAnalyzer::LevelForValueCount(4097), 1);
}

}  // namespace
}  // namespace tessaron::test
