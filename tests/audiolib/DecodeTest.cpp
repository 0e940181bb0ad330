// Decoding: exact lengths and seeks for every format, and bad input.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>

#include "audiolib/AudioFixtures.h"
#include "audiolib/AudioLib.h"
#include "support/TestSupport.h"

using namespace tessaron;
using namespace tessaron::test;

namespace {

struct TFormatCase {
  const char* Kind;
  uint32_t Flags;
  uint32_t Rate;
  double Tolerance;  // sample difference allowed against the sequential decode
};

// Opus decodes at 48 kHz; its decoder state after a seek differs slightly.
const TFormatCase kFormats[] = {
    {"wav", 0, 44100, 1e-7},         {"flac", 0, 44100, 1e-7},   {"mp3", 0, 44100, 1e-6},
    {"mp3vbr", 0, 44100, 1e-6},      {"mp3vbr", alib::STREAM_PRESCAN, 44100, 1e-6},
    {"ogg", 0, 44100, 1e-6},         {"opus", 0, 48000, 2e-3},
    // Decoded in the consumer's thread.
    {"wav", alib::STREAM_INLINE, 44100, 1e-7},
    {"mp3vbr", alib::STREAM_PRESCAN | alib::STREAM_INLINE, 44100, 1e-6},
    {"ogg", alib::STREAM_INLINE, 44100, 1e-6},
};

std::string CaseName(const testing::TestParamInfo<TFormatCase>& iInfo) {
  return std::string(iInfo.param.Kind) + ((iInfo.param.Flags & alib::STREAM_PRESCAN) ? "_prescan" : "") +
         ((iInfo.param.Flags & alib::STREAM_INLINE) ? "_inline" : "");
}

class DecodeFormat : public testing::TestWithParam<TFormatCase> {
 protected:
  void SetUp() override {
    fPath = Fixture(GetParam().Kind);
    if (fPath.empty()) GTEST_SKIP() << "encoder for " << GetParam().Kind << " not installed";
  }
  alib::Handle Open() {
    alib::Handle h = alib::StreamCreateFile(false, fPath.c_str(), 0, 0,
                                            alib::STREAM_DECODE | alib::SAMPLE_FLOAT | GetParam().Flags);
    EXPECT_NE(h, 0u) << "error " << alib::ErrorGetCode();
    return h;
  }
  TAudioLibScope fLibrary;
  std::string fPath;
};

TEST_P(DecodeFormat, LengthIsExactAndDecodingEndsThere) {
  const uint64_t frames = GetParam().Rate * 5;  // 5.000 s
  alib::Handle h = Open();
  alib::TChannelInfo info;
  ASSERT_TRUE(alib::ChannelGetInfo(h, &info));
  EXPECT_EQ(info.Freq, GetParam().Rate);
  EXPECT_EQ(info.Chans, 2u);
  EXPECT_TRUE(info.Flags & alib::SAMPLE_FLOAT);
  EXPECT_EQ(alib::ChannelGetLength(h, alib::POS_BYTE), frames * 8);
  EXPECT_DOUBLE_EQ(alib::ChannelBytes2Seconds(h, alib::ChannelGetLength(h, alib::POS_BYTE)), 5.0);
  std::vector<float> all = DecodeAll(h);
  EXPECT_EQ(all.size(), frames * 2);
  EXPECT_EQ(alib::ErrorGetCode(), alib::ERROR_ENDED);
  EXPECT_EQ(alib::ChannelIsActive(h), alib::ACTIVE_STOPPED);
  EXPECT_EQ(alib::ChannelGetPosition(h, alib::POS_BYTE), frames * 8);
  EXPECT_TRUE(alib::StreamFree(h));
}

TEST_P(DecodeFormat, SeekLandsOnTheExactFrame) {
  alib::Handle whole = Open();
  std::vector<float> reference = DecodeAll(whole);
  alib::StreamFree(whole);
  const uint32_t rate = GetParam().Rate;
  for (double seconds : {1.234, 3.9, 0.0, 0.01, 4.6, 4.95, 4.995}) {
    SCOPED_TRACE(seconds);
    alib::Handle h = Open();
    const uint64_t frame = uint64_t(std::floor(seconds * rate + 1e-6));
    uint64_t bytes = alib::ChannelSeconds2Bytes(h, seconds);
    EXPECT_EQ(bytes, frame * 8);
    if (seconds == 1.234 && rate == 44100) {
      EXPECT_EQ(frame, 54419u);
    }
    // Read a little first, so the seek leaves decoded data behind.
    std::vector<float> block(4096 * 2);
    alib::ChannelGetData(h, block.data(), 1000 * 8);
    ASSERT_TRUE(alib::ChannelSetPosition(h, bytes, alib::POS_BYTE));
    EXPECT_EQ(alib::ChannelGetPosition(h, alib::POS_BYTE), bytes);
    // Near the end only the rest of the file comes.
    block.resize(std::min(block.size(), reference.size() - size_t(frame * 2)));
    ASSERT_EQ(alib::ChannelGetData(h, block.data(), uint32_t(block.size() * 4)), block.size() * 4);
    // The block matches the sequential decode at that frame, and not at its neighbours.
    auto error = [&](int64_t shift) {
      double e = 0;
      for (size_t i = 0; i < block.size(); ++i) {
        int64_t at = int64_t(frame * 2 + i) + shift * 2;
        if (at < 0 || size_t(at) >= reference.size()) continue;
        e = std::max(e, double(std::fabs(block[i] - reference[size_t(at)])));
      }
      return e;
    };
    EXPECT_LE(error(0), GetParam().Tolerance);
    EXPECT_GT(error(1), GetParam().Tolerance * 2);
    EXPECT_GT(error(-1), GetParam().Tolerance * 2);
    EXPECT_EQ(alib::ChannelGetPosition(h, alib::POS_BYTE), bytes + block.size() * 4);
    alib::StreamFree(h);
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, DecodeFormat, testing::ValuesIn(kFormats), CaseName);

class Decode : public testing::Test {
 protected:
  TAudioLibScope fLibrary;
};

TEST_F(Decode, LosslessDataIsTheWrittenData) {
  // Every frame's value tells its index.
  const std::string path = FixturePath("counter.wav");
  WriteWav(path, 44100, 1, 100000, [](uint64_t f, uint32_t) { return float(int(f % 65536) - 32768) / 32767.0f; });
  alib::Handle h = alib::StreamCreateFile(false, path.c_str(), 0, 0, alib::STREAM_DECODE);
  ASSERT_NE(h, 0u);
  ASSERT_TRUE(alib::ChannelSetPosition(h, alib::ChannelSeconds2Bytes(h, 1.234), alib::POS_BYTE));
  float first;
  ASSERT_EQ(alib::ChannelGetData(h, &first, 4), 4u);
  EXPECT_EQ(std::lrint(first * 32768.0f) + 32768, 54419 % 65536);
  alib::StreamFree(h);
}

TEST_F(Decode, SixteenBitOutputOnRequest) {
  alib::Handle h = alib::StreamCreateFile(false, Fixture("wav").c_str(), 0, 0, alib::STREAM_DECODE);
  ASSERT_NE(h, 0u);
  float f[4];
  int16_t s[4];
  // Decoded streams are float; DATA_FLOAT changes nothing.
  ASSERT_EQ(alib::ChannelGetData(h, f, 16), 16u);
  ASSERT_TRUE(alib::ChannelSetPosition(h, 0, alib::POS_BYTE));
  ASSERT_EQ(alib::ChannelGetData(h, s, 8 | alib::DATA_FLOAT), 8u);
  EXPECT_EQ(std::memcmp(f, s, 8), 0);
  alib::StreamFree(h);
}

// A WAV file whose header says 16-bit PCM but whose data is MP3 (as some
// tools write them) is decoded as the MP3 it holds, not as noise.
TEST_F(Decode, MP3BehindA16BitPCMHeaderIsDecodedAsMP3) {
  const std::string mp3 = Fixture("mp3");
  if (mp3.empty()) GTEST_SKIP() << "lame not installed";
  const std::string data = ReadFileBytesForTest(mp3);
  ASSERT_GT(data.size(), 32768u);
  std::string wav;
  auto put32 = [&](uint32_t v) { wav.append(reinterpret_cast<const char*>(&v), 4); };
  auto put16 = [&](uint16_t v) { wav.append(reinterpret_cast<const char*>(&v), 2); };
  wav += "RIFF";
  put32(uint32_t(36 + data.size()));
  wav += "WAVEfmt ";
  put32(16);
  put16(1);  // PCM
  put16(2);
  put32(44100);
  put32(44100 * 4);
  put16(4);
  put16(16);
  wav += "data";
  put32(uint32_t(data.size()));
  wav += data;
  const std::string path = FixturePath("mp3-in-pcm.wav");
  {
    std::ofstream out(path, std::ios::binary);
    out << wav;
  }
  alib::Handle h = alib::StreamCreateFile(false, path.c_str(), 0, 0, alib::STREAM_DECODE | alib::SAMPLE_FLOAT);
  ASSERT_NE(h, 0u) << "error " << alib::ErrorGetCode();
  // The five seconds of the MP3; read as PCM its bytes would last a fraction
  // of a second.
  const std::vector<float> floats = DecodeAll(h);
  alib::StreamFree(h);
  EXPECT_GT(floats.size() / 2, size_t(44100 * 4.5));
}

struct TBadInput {
  const char* Name;
  std::function<std::string()> Make;
  int Error;
};

TEST_F(Decode, BadFilesGiveTheirErrors) {
  const std::string wav = Fixture("wav");
  const std::string bytes = ReadFileBytes(wav);
  const TBadInput cases[] = {
      {"missing", [] { return FixturePath("no-such-file.mp3"); }, alib::ERROR_FILEOPEN},
      {"folder", [] { return FixturePath(""); }, alib::ERROR_FILEOPEN},
      {"empty",
       [] {
         WriteFileBytes(FixturePath("empty.mp3"), "");
         return FixturePath("empty.mp3");
       },
       alib::ERROR_FILEFORM},
      {"text named mp3",
       [] {
         std::string text;
         for (int i = 0; i < 200; ++i) text += "This is not an audio file, line " + std::to_string(i) + ".\n";
         WriteFileBytes(FixturePath("text.mp3"), text);
         return FixturePath("text.mp3");
       },
       alib::ERROR_FILEFORM},
      {"absurd sample rate",
       [&] {
         std::string patched = bytes.substr(0, 44 + 4000);
         patched.replace(24, 4, std::string("\x20\x2d\x3e\x3e", 4));  // about a billion Hz
         WriteFileBytes(FixturePath("rate.wav"), patched);
         return FixturePath("rate.wav");
       },
       alib::ERROR_FORMAT},
      {"header cut",
       [&] {
         WriteFileBytes(FixturePath("cut.wav"), bytes.substr(0, 30));
         return FixturePath("cut.wav");
       },
       alib::ERROR_FILEFORM},
  };
  for (const TBadInput& c : cases) {
    SCOPED_TRACE(c.Name);
    std::string path = c.Make();
    EXPECT_EQ(alib::StreamCreateFile(false, path.c_str(), 0, 0, alib::STREAM_DECODE), 0u);
    EXPECT_EQ(alib::ErrorGetCode(), c.Error);
  }
}

TEST_F(Decode, TruncatedFilesPlayWhatTheyHold) {
  for (const char* kind : {"wav", "mp3", "flac", "ogg"}) {
    SCOPED_TRACE(kind);
    const std::string source = Fixture(kind);
    if (source.empty()) continue;
    const std::string bytes = ReadFileBytes(source);
    const std::string path = FixturePath(std::string("half.") + kind);
    WriteFileBytes(path, bytes.substr(0, bytes.size() / 2));
    alib::Handle h = alib::StreamCreateFile(false, path.c_str(), 0, 0, alib::STREAM_DECODE | alib::SAMPLE_FLOAT);
    ASSERT_NE(h, 0u) << alib::ErrorGetCode();
    std::vector<float> all = DecodeAll(h);
    EXPECT_GT(all.size(), 2u * 44100);
    EXPECT_LT(all.size(), 2u * 44100 * 4);
    // The length is known exactly once the end was reached.
    EXPECT_EQ(alib::ChannelGetLength(h, alib::POS_BYTE), all.size() * 4);
    alib::StreamFree(h);
  }
}

// A position past the real end of a truncated file whose header claims its
// full length: the length becomes what the file holds, the position its
// end, and the end sync fires there.
TEST_F(Decode, SeekPastTheRealEndOfATruncatedFile) {
  for (const char* kind : {"mp3", "flac"}) {
    SCOPED_TRACE(kind);
    const std::string source = Fixture(kind);
    if (source.empty()) continue;
    const std::string bytes = ReadFileBytes(source);
    const std::string path = FixturePath(std::string("cut.") + kind);
    // Cut after three quarters: more than the stream decodes ahead, so the
    // header's claim still stands when the seek comes.
    WriteFileBytes(path, bytes.substr(0, bytes.size() / 4 * 3));
    alib::Handle whole = alib::StreamCreateFile(false, path.c_str(), 0, 0, alib::STREAM_DECODE | alib::SAMPLE_FLOAT);
    ASSERT_NE(whole, 0u);
    const uint64_t held = DecodeAll(whole).size() * 4;
    alib::StreamFree(whole);

    alib::Handle h = alib::StreamCreateFile(false, path.c_str(), 0, 0, alib::STREAM_DECODE | alib::SAMPLE_FLOAT);
    ASSERT_NE(h, 0u);
    const uint64_t claimed = alib::ChannelGetLength(h, alib::POS_BYTE);
    ASSERT_GT(claimed, held + held / 10);
    struct TEnd {
      std::atomic<uint64_t> At{alib::NO_POSITION};
      static void Proc(alib::Handle, alib::Handle iChannel, uint32_t, void* iUser) {
        static_cast<TEnd*>(iUser)->At = alib::ChannelGetPosition(iChannel, alib::POS_BYTE);
      }
    } end;
    ASSERT_NE(alib::ChannelSetSync(h, alib::SYNC_END | alib::SYNC_MIXTIME, 0, &TEnd::Proc, &end), 0u);
    ASSERT_TRUE(alib::ChannelSetPosition(h, claimed / 20 * 19 / 8 * 8, alib::POS_BYTE));
    float buffer[2048];
    EXPECT_EQ(alib::ChannelGetData(h, buffer, sizeof buffer), alib::NO_DATA);
    EXPECT_EQ(alib::ErrorGetCode(), alib::ERROR_ENDED);
    EXPECT_EQ(alib::ChannelGetLength(h, alib::POS_BYTE), held);
    EXPECT_EQ(alib::ChannelGetPosition(h, alib::POS_BYTE), held);
    EXPECT_EQ(end.At.load(), held);
    alib::StreamFree(h);
  }
}

TEST_F(Decode, StaleAndForeignHandlesAreInvalid) {
  alib::Handle h = alib::StreamCreateFile(false, Fixture("wav").c_str(), 0, 0, alib::STREAM_DECODE);
  ASSERT_NE(h, 0u);
  alib::Handle sync = alib::ChannelSetSync(h, alib::SYNC_END, 0, [](alib::Handle, alib::Handle, uint32_t, void*) {},
                                           nullptr);
  ASSERT_NE(sync, 0u);
  ASSERT_TRUE(alib::StreamFree(h));
  // A new stream must not make the old handle valid again.
  alib::Handle other = alib::StreamCreateFile(false, Fixture("wav").c_str(), 0, 0, alib::STREAM_DECODE);
  ASSERT_NE(other, 0u);
  EXPECT_NE(other, h);
  for (alib::Handle bad : {h, sync, alib::Handle(0), alib::Handle(12345), alib::Handle(0xFFFFFFFF), other ^ 0x10000u}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(alib::ChannelGetLength(bad, alib::POS_BYTE), alib::NO_POSITION);
    EXPECT_EQ(alib::ErrorGetCode(), alib::ERROR_HANDLE);
    float buffer[16];
    EXPECT_EQ(alib::ChannelGetData(bad, buffer, sizeof buffer), alib::NO_DATA);
    EXPECT_EQ(alib::ErrorGetCode(), alib::ERROR_HANDLE);
    EXPECT_FALSE(alib::ChannelPlay(bad, false));
    EXPECT_EQ(alib::ErrorGetCode(), alib::ERROR_HANDLE);
    EXPECT_FALSE(alib::StreamFree(bad));
    EXPECT_EQ(alib::ErrorGetCode(), alib::ERROR_HANDLE);
  }
  EXPECT_NE(alib::ChannelGetLength(other, alib::POS_BYTE), alib::NO_POSITION);
  EXPECT_EQ(alib::ErrorGetCode(), alib::ERROR_OK);
  alib::StreamFree(other);
}

TEST_F(Decode, MemoryAndPartOfFile) {
  const std::string bytes = ReadFileBytes(Fixture("wav"));
  alib::Handle h = alib::StreamCreateFile(true, bytes.data(), 0, bytes.size(), alib::STREAM_DECODE);
  ASSERT_NE(h, 0u);
  EXPECT_EQ(alib::ChannelGetLength(h, alib::POS_BYTE), 220500u * 8);
  alib::StreamFree(h);
  // A WAV file inside a bigger file, addressed by offset and length.
  const std::string path = FixturePath("embedded.bin");
  WriteFileBytes(path, std::string(1000, 'x') + bytes + std::string(500, 'y'));
  h = alib::StreamCreateFile(false, path.c_str(), 1000, bytes.size(), alib::STREAM_DECODE);
  ASSERT_NE(h, 0u) << alib::ErrorGetCode();
  EXPECT_EQ(DecodeAll(h).size(), 220500u * 2);
  alib::StreamFree(h);
}

// A further stream of a pre-scanned file (a VBR MP3 without a header that
// tells its length) takes over the scan: the exact length at once, and its
// seeks land on the samples the pre-scanned stream has there.  Only a
// stream of a path has further streams; a file whose size changed since the
// scan is read without it.
TEST_F(Decode, AFurtherStreamOfAFileTakesOverItsScan) {
  if (!HaveProgram("ffmpeg")) GTEST_SKIP() << "ffmpeg not installed";
  const std::string path = FixturePath("noheader.mp3");
  ASSERT_EQ(std::system(("ffmpeg -nostdin -loglevel error -y -i '" + Fixture("wav") +
                         "' -c:a libmp3lame -q:a 2 -write_xing 0 '" + path + "' >/dev/null 2>&1")
                            .c_str()),
            0);
  const uint32_t flags = alib::STREAM_DECODE | alib::SAMPLE_FLOAT;
  alib::Handle plain = alib::StreamCreateFile(false, path.c_str(), 0, 0, flags);
  alib::Handle scanned = alib::StreamCreateFile(false, path.c_str(), 0, 0, flags | alib::STREAM_PRESCAN);
  ASSERT_NE(plain, 0u);
  ASSERT_NE(scanned, 0u);
  const uint64_t exact = alib::ChannelGetLength(scanned, alib::POS_BYTE);
  const uint64_t estimate = alib::ChannelGetLength(plain, alib::POS_BYTE);
  ASSERT_NE(estimate, exact);

  alib::Handle further = alib::StreamCreateFileAlike(scanned, flags);
  ASSERT_NE(further, 0u) << alib::ErrorGetCode();
  EXPECT_EQ(alib::ChannelGetLength(further, alib::POS_BYTE), exact);
  for (const double seconds : {3.7, 0.9, 4.95}) {
    SCOPED_TRACE(seconds);
    std::vector<float> mine(4096 * 2), theirs(4096 * 2);
    const uint64_t at = alib::ChannelSeconds2Bytes(scanned, seconds);
    ASSERT_TRUE(alib::ChannelSetPosition(scanned, at, alib::POS_BYTE));
    ASSERT_TRUE(alib::ChannelSetPosition(further, at, alib::POS_BYTE));
    const uint32_t got = alib::ChannelGetData(scanned, theirs.data(), uint32_t(theirs.size() * 4));
    ASSERT_NE(got, alib::NO_DATA);
    EXPECT_EQ(alib::ChannelGetData(further, mine.data(), uint32_t(mine.size() * 4)), got);
    EXPECT_EQ(std::memcmp(mine.data(), theirs.data(), got), 0);
  }
  alib::StreamFree(further);
  // Without a scan, a further stream makes its own estimate.
  further = alib::StreamCreateFileAlike(plain, flags);
  ASSERT_NE(further, 0u);
  EXPECT_EQ(alib::ChannelGetLength(further, alib::POS_BYTE), estimate);
  alib::StreamFree(further);

  // The same part of a file.
  const std::string bytes = ReadFileBytes(Fixture("wav"));
  const std::string embedded = FixturePath("embedded-part.bin");
  WriteFileBytes(embedded, std::string(1000, 'x') + bytes + std::string(500, 'y'));
  alib::Handle part = alib::StreamCreateFile(false, embedded.c_str(), 1000, bytes.size(), flags);
  ASSERT_NE(part, 0u);
  further = alib::StreamCreateFileAlike(part, flags);
  ASSERT_NE(further, 0u);
  EXPECT_EQ(DecodeAll(further).size(), 220500u * 2);
  alib::StreamFree(further);
  alib::StreamFree(part);

  // Memory has no further streams; nor has a handle that is none.
  alib::Handle memory = alib::StreamCreateFile(true, bytes.data(), 0, bytes.size(), flags);
  ASSERT_NE(memory, 0u);
  EXPECT_EQ(alib::StreamCreateFileAlike(memory, flags), 0u);
  EXPECT_EQ(alib::ErrorGetCode(), alib::ERROR_NOTFILE);
  alib::StreamFree(memory);
  EXPECT_EQ(alib::StreamCreateFileAlike(memory, flags), 0u);
  EXPECT_EQ(alib::ErrorGetCode(), alib::ERROR_HANDLE);

  // Cut after the scan: the further stream goes by what the file now holds.
  const std::string whole = ReadFileBytes(path);
  WriteFileBytes(path, whole.substr(0, whole.size() / 2));
  further = alib::StreamCreateFileAlike(scanned, flags);
  ASSERT_NE(further, 0u);
  EXPECT_LT(alib::ChannelGetLength(further, alib::POS_BYTE), exact * 3 / 4);
  alib::StreamFree(further);
  alib::StreamFree(scanned);
  alib::StreamFree(plain);
}

TEST_F(Decode, PositionBeyondTheEndIsRefused) {
  alib::Handle h = alib::StreamCreateFile(false, Fixture("wav").c_str(), 0, 0, alib::STREAM_DECODE);
  ASSERT_NE(h, 0u);
  EXPECT_FALSE(alib::ChannelSetPosition(h, 220501u * 8, alib::POS_BYTE));
  EXPECT_EQ(alib::ErrorGetCode(), alib::ERROR_POSITION);
  // The very end is a valid position: the stream ends at once.
  EXPECT_TRUE(alib::ChannelSetPosition(h, 220500u * 8, alib::POS_BYTE));
  float buffer[8];
  EXPECT_EQ(alib::ChannelGetData(h, buffer, sizeof buffer), alib::NO_DATA);
  EXPECT_EQ(alib::ErrorGetCode(), alib::ERROR_ENDED);
  alib::StreamFree(h);
}

TEST_F(Decode, NothingWithoutInit) {
  alib::Free();
  EXPECT_EQ(alib::StreamCreateFile(false, Fixture("wav").c_str(), 0, 0, alib::STREAM_DECODE), 0u);
  EXPECT_EQ(alib::ErrorGetCode(), alib::ERROR_INIT);
  EXPECT_TRUE(alib::Init(0, 44100, 0));
  EXPECT_FALSE(alib::Init(0, 44100, 0));
  EXPECT_EQ(alib::ErrorGetCode(), alib::ERROR_ALREADY);
  EXPECT_FALSE(alib::Init(5, 44100, 0));
  EXPECT_EQ(alib::ErrorGetCode(), alib::ERROR_DEVICE);
}

}  // namespace

namespace {

// Seeks of a stream that nothing consumes (a paused source): first to
// shortly before the end, then elsewhere.  The old position's data still
// fills the stream's buffer, so little room is left for the new one; the
// second seek still returns at once and the data then starts at its frame.
TEST(DecodeOnTheClock, ASeekAfterOneNearTheEndReturnsAndLandsOnItsFrame) {
  TVirtualClockScope clock;
  TAudioLibScope library;
  const uint64_t length = 6 * 44100;
  const std::string path = FixturePath("counter6.wav");
  WriteWav(path, 44100, 1, length, [](uint64_t f, uint32_t) { return float(int(f % 65536) - 32768) / 32767.0f; });
  for (uint64_t beforeTheEnd = 4500; beforeTheEnd <= 22000; beforeTheEnd += 1500) {
    SCOPED_TRACE(beforeTheEnd);
    alib::Handle h = alib::StreamCreateFile(false, path.c_str(), 0, 0, alib::STREAM_DECODE);
    ASSERT_NE(h, 0u);
    ASSERT_TRUE(clock->WaitIdle());  // the stream has decoded ahead
    ASSERT_TRUE(alib::ChannelSetPosition(h, (length - beforeTheEnd) * 4, alib::POS_BYTE));
    ASSERT_TRUE(clock->WaitIdle());
    auto second = std::async(std::launch::async, [h] { return alib::ChannelSetPosition(h, 132300 * 4, alib::POS_BYTE); });
    // On the virtual clock a seek that waited for data that cannot come
    // would never return: a bounded real-time guard, then time moves to
    // let it go.
    const bool returned = second.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    if (!returned) clock->Advance(5000);
    EXPECT_TRUE(returned);
    EXPECT_TRUE(second.get());
    float first = 0;
    ASSERT_EQ(alib::ChannelGetData(h, &first, 4), 4u);
    EXPECT_EQ(std::lrint(first * 32768.0f) + 32768, 132300 % 65536);
    alib::StreamFree(h);
  }
}

}  // namespace

// The granule positions of an Ogg file's pages, in order (-1 for a page on
// which no packet ends).
static std::vector<int64_t> OggGranules(const std::string& iBytes) {
  std::vector<int64_t> granules;
  for (size_t at = iBytes.find("OggS"); at != std::string::npos && at + 27 <= iBytes.size();
       at = iBytes.find("OggS", at + 4)) {
    int64_t g = 0;
    for (int i = 7; i >= 0; --i) g = (g << 8) | uint8_t(iBytes[at + 6 + size_t(i)]);
    granules.push_back(g);
  }
  return granules;
}

// Seeks into every part of Ogg files as the encoders write them, the last
// page (which ends before its own granule position tells, the end trimmed)
// included: the samples after the seek are those of the whole decode there.
TEST_F(Decode, OggSeeksLandOnTheExactFrameUpToTheEnd) {
  struct TOggCase {
    const char* Name;
    std::string Command;  // %in and %out replaced
    double Tolerance;
    uint32_t GranuleRate;  // the rate the granule positions count in
  };
  const std::string wav = Fixture("wav");
  ASSERT_FALSE(wav.empty());
  const TOggCase cases[] = {
      {"ffmpeg.ogg", "ffmpeg -nostdin -loglevel error -y -i %in -c:a libvorbis -q:a 3 %out", 1e-6, 44100},
      {"oggenc.ogg", "oggenc -Q -o %out %in", 1e-6, 44100},
      {"ffmpeg.opus", "ffmpeg -nostdin -loglevel error -y -i %in -c:a libopus -b:a 96k %out", 2e-3, 48000},
      {"opusenc.opus", "opusenc --quiet %in %out", 2e-3, 48000},
      {"ffmpeg.oga", "ffmpeg -nostdin -loglevel error -y -i %in -c:a flac %out", 1e-6, 44100},
      {"flac.oga", "flac --silent --ogg -f -o %out %in", 1e-6, 44100},
  };
  for (const TOggCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string program = c.Command.substr(0, c.Command.find(' '));
    if (!HaveProgram(program)) continue;
    const std::string path = FixturePath(std::string("seek-") + c.Name);
    std::string command = c.Command;
    command.replace(command.find("%in"), 3, "'" + wav + "'");
    command.replace(command.find("%out"), 4, "'" + path + "'");
    ASSERT_TRUE(test::Run(command)) << command;
    const uint32_t flags = alib::STREAM_DECODE | alib::SAMPLE_FLOAT;
    alib::Handle whole = alib::StreamCreateFile(false, path.c_str(), 0, 0, flags);
    ASSERT_NE(whole, 0u) << "error " << alib::ErrorGetCode();
    alib::TChannelInfo info;
    ASSERT_TRUE(alib::ChannelGetInfo(whole, &info));
    const std::vector<float> reference = DecodeAll(whole);
    alib::StreamFree(whole);
    const int64_t frames = int64_t(reference.size() / 2);
    ASSERT_GT(frames, int64_t(info.Freq) * 4);
    // Where the last page starts, in frames of the decode: its share of the
    // granule positions counted back from the end.
    const std::vector<int64_t> granules = OggGranules(ReadFileBytes(path));
    ASSERT_GE(granules.size(), 4u);
    const int64_t lastGranule = granules.back(), beforeLast = granules[granules.size() - 2];
    const int64_t lastPageStart =
        frames - (lastGranule - beforeLast) * int64_t(info.Freq) / int64_t(c.GranuleRate);
    ASSERT_GT(lastPageStart, frames / 2);
    ASSERT_LT(lastPageStart, frames - 64);
    // The ways a stream comes to its seek points: the demuxer's search, its
    // index of the packets read so far, a pre-scan of its own or another's.
    alib::Handle scanned = alib::StreamCreateFile(false, path.c_str(), 0, 0, flags | alib::STREAM_PRESCAN);
    ASSERT_NE(scanned, 0u);
    struct TMode {
      const char* Name;
      std::function<alib::Handle()> Open;
    };
    const TMode modes[] = {
        {"searched",
         [&] {
           alib::Handle h = alib::StreamCreateFile(false, path.c_str(), 0, 0, flags);
           std::vector<float> some(1000 * 2);
           alib::ChannelGetData(h, some.data(), uint32_t(some.size() * 4));
           return h;
         }},
        {"read through",
         [&] {
           alib::Handle h = alib::StreamCreateFile(false, path.c_str(), 0, 0, flags | alib::STREAM_INLINE);
           DecodeAll(h);
           return h;
         }},
        {"pre-scanned",
         [&] {
           return alib::StreamCreateFile(false, path.c_str(), 0, 0,
                                         flags | alib::STREAM_PRESCAN | alib::STREAM_INLINE);
         }},
        {"taking over a scan", [&] { return alib::StreamCreateFileAlike(scanned, flags | alib::STREAM_INLINE); }},
        {"read into the last page",
         [&] {
           alib::Handle h = alib::StreamCreateFile(false, path.c_str(), 0, 0, flags | alib::STREAM_INLINE);
           std::vector<float> some(size_t(frames - 500) * 2);
           alib::ChannelGetData(h, some.data(), uint32_t(some.size() * 4));
           return h;
         }},
    };
    struct TPoint {
      const char* Name;
      int64_t Frame;
    };
    const TPoint points[] = {
        {"start", 0},
        {"middle", frames / 2 + 17},
        {"page boundary", lastPageStart},
        {"just before the last page", lastPageStart - 1},
        {"just inside the last page", lastPageStart + 1},
        {"inside the last page", (lastPageStart + frames) / 2},
        {"last few frames", frames - 40},
    };
    for (const TMode& m : modes)
      for (const TPoint& p : points) {
        SCOPED_TRACE(testing::Message() << m.Name << ", " << p.Name << " (" << p.Frame << ")");
        alib::Handle h = m.Open();
        ASSERT_NE(h, 0u) << "error " << alib::ErrorGetCode();
        ASSERT_TRUE(alib::ChannelSetPosition(h, uint64_t(p.Frame) * 8, alib::POS_BYTE));
        EXPECT_EQ(alib::ChannelGetPosition(h, alib::POS_BYTE), uint64_t(p.Frame) * 8);
        std::vector<float> block(std::min(size_t(2048 * 2), reference.size() - size_t(p.Frame) * 2));
        ASSERT_EQ(alib::ChannelGetData(h, block.data(), uint32_t(block.size() * 4)), block.size() * 4);
        double error = 0;
        for (size_t i = 0; i < block.size(); ++i)
          error = std::max(error, double(std::fabs(block[i] - reference[size_t(p.Frame) * 2 + i])));
        EXPECT_LE(error, c.Tolerance);
        // And the file ends where the whole decode ended.
        const std::vector<float> rest = DecodeAll(h);
        EXPECT_EQ(block.size() + rest.size(), reference.size() - size_t(p.Frame) * 2);
        alib::StreamFree(h);
      }
    alib::StreamFree(scanned);
  }
}
