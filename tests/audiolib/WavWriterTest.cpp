// The WAV writer's header forms (RIFF below 4 GB, RF64 with a ds64 chunk
// above, the streaming form for pipes) and the splitting of encoder command
// lines into argument vectors.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "audiolib/AudioFixtures.h"
#include "audiolib/AudioLib.h"
#include "audiolib/CommandLine.h"
#include "audiolib/WavWriter.h"
#include "support/TestSupport.h"

using namespace tessaron;
using namespace tessaron::test;
using tessaron::alib::detail::SplitCommandLine;
using tessaron::alib::detail::TWavFormat;
using tessaron::alib::detail::TWavWriter;
using tessaron::alib::detail::WavHeader;

namespace {

// Reads a little-endian value from its highest byte down: E8 03 00 00 gives 1000. The cast to
// uint8_t keeps bytes above 127 from being sign-extended. All four bytes must lie within the
// string.
uint32_t U32(const std::string& s, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | uint8_t(s[at + size_t(i)]);
  return v;
}
uint64_t U64(const std::string& s, size_t at) { return uint64_t(U32(s, at)) | (uint64_t(U32(s, at + 4)) << 32); }

// Four bytes to a frame here and eight in the float format; the frame counts expected below divide
// by this 4.
constexpr TWavFormat kStereo16{44100, 2, 16, false};
constexpr TWavFormat kStereoFloat{48000, 2, 32, true};

TEST(WavHeader, SameLengthInEveryFormSoItIsRewrittenInPlace) {
  for (const TWavFormat& format : {kStereo16, kStereoFloat}) {
    const size_t size = WavHeader(format, 0).size();
    // No data, a small size, one above 4 GB and the streaming form must all match in length, or
    // rewriting the header would overlap the samples or leave a gap.
    EXPECT_EQ(WavHeader(format, 123456).size(), size);
    EXPECT_EQ(WavHeader(format, 6000000000ull).size(), size);
    EXPECT_EQ(WavHeader(format, 0, true).size(), size);
  }
  const std::string h = WavHeader(kStereo16, 1000);
  EXPECT_EQ(h.substr(0, 4), "RIFF");
  // A RIFF size leaves out the first 8 bytes, the tag and the size field itself.
  EXPECT_EQ(U32(h, 4), h.size() - 8 + 1000);
  // The JUNK chunk at offset 12 reserves the space that ds64 takes in the RF64 form.
  EXPECT_EQ(h.substr(8, 8), "WAVEJUNK");
  EXPECT_EQ(h.substr(h.size() - 8, 4), "data");
  EXPECT_EQ(U32(h, h.size() - 4), 1000u);
}

TEST(WavHeader, RiffUpTo4GBThenRF64) {
  const uint64_t headerSize = WavHeader(kStereo16, 0).size();
  struct TCase {
    uint64_t Data;
    bool RF64;
  };
  // The largest even data size that a RIFF size still holds.
  const uint64_t largest = (0xFFFFFFFFull - (headerSize - 8)) & ~uint64_t(1);
  // The cases straddle the limit. With a header of 80 bytes, for example, largest would be
  // 4294967222, and 2 bytes more would bring the RIFF size to 4294967296, one past what 32 bits
  // hold.
  for (const TCase& c : {TCase{largest - 4, false}, TCase{largest, false}, TCase{largest + 2, true},
                         TCase{5000000000ull, true}}) {
    SCOPED_TRACE(c.Data);
    const std::string h = WavHeader(kStereo16, c.Data);
    EXPECT_EQ(h.substr(0, 4), c.RF64 ? "RF64" : "RIFF");
    EXPECT_EQ(h.substr(12, 4), c.RF64 ? "ds64" : "JUNK");
    if (c.RF64) {
      // In RF64 the 32-bit size fields hold all ones, and the real sizes are in ds64, whose 64-bit
      // values begin at offset 20 after its tag and length.
      EXPECT_EQ(U32(h, 4), 0xFFFFFFFFu);
      EXPECT_EQ(U64(h, 20), headerSize - 8 + c.Data);  // RIFF size
      EXPECT_EQ(U64(h, 28), c.Data);                   // data size
      EXPECT_EQ(U64(h, 36), c.Data / 4);               // sample frames
      EXPECT_EQ(U32(h, h.size() - 4), 0xFFFFFFFFu);
    } else {
      EXPECT_EQ(U32(h, 4), headerSize - 8 + c.Data);
      EXPECT_EQ(U32(h, h.size() - 4), uint32_t(c.Data));
    }
  }
}

TEST(WavWriter, FinishWritesTheRF64FormWhenTheDataPasses4GB) {
  TTempDir dir;
  TWavWriter writer;
  ASSERT_TRUE(writer.Open(dir / "big.wav", kStereo16));
  const int16_t frames[8] = {1, -1, 2, -2, 3, -3, 4, -4};
  ASSERT_TRUE(writer.Write(frames, sizeof frames));
  // Raises the writer's byte count without writing anything, so the RF64 path is tested without a
  // 5 GB file.
  writer.AddUnwrittenBytesForTest(5000000000ull);
  ASSERT_TRUE(writer.Finish());
  const std::string bytes = ReadFileBytes(dir / "big.wav");
  const size_t headerSize = WavHeader(kStereo16, 0).size();
  // Only the 16 bytes really written follow the header, so Finish replaced the header in place
  // rather than adding to the file.
  ASSERT_EQ(bytes.size(), headerSize + sizeof frames);
  EXPECT_EQ(bytes.substr(0, 4), "RF64");
  EXPECT_EQ(bytes.substr(12, 4), "ds64");
  EXPECT_EQ(U64(bytes, 28), 5000000000ull + sizeof frames);
  // 5000000016 bytes at 4 to a frame are 1250000004 frames.
  EXPECT_EQ(U64(bytes, 36), (5000000000ull + sizeof frames) / 4);
  EXPECT_EQ(std::memcmp(bytes.data() + headerSize, frames, sizeof frames), 0);
}

TEST(WavWriter, OddDataGetsAPadByte) {
  TTempDir dir;
  TWavWriter writer;
  ASSERT_TRUE(writer.Open(dir / "odd.wav", TWavFormat{8000, 1, 8, false}));
  const uint8_t samples[3] = {128, 200, 60};
  ASSERT_TRUE(writer.Write(samples, 3));
  ASSERT_TRUE(writer.Finish());
  const std::string bytes = ReadFileBytes(dir / "odd.wav");
  EXPECT_EQ(bytes.size() % 2, 0u);
  // The RIFF size includes the pad byte, while the data chunk's size checked below stays at 3.
  EXPECT_EQ(U32(bytes, 4), bytes.size() - 8);
  // The file ends with three samples and one pad byte, and the size field is the 4 bytes before
  // them.
  EXPECT_EQ(U32(bytes, bytes.size() - 4 - 4), 3u);  // the data chunk's size, before data and pad
}

TEST(WavWriter, RefusesWhatItCannotWrite) {
  TTempDir dir;
  TWavWriter writer;
  EXPECT_FALSE(writer.Open(dir / "missing/x.wav", kStereo16));
  EXPECT_FALSE(writer.Open(dir / "x.wav", TWavFormat{44100, 0, 16, false}));
  EXPECT_FALSE(writer.Open(dir / "x.wav", TWavFormat{44100, 2, 12, false}));
  // No Open has succeeded on this writer, so writing and finishing must fail too.
  EXPECT_FALSE(writer.Write("ab", 2));
  EXPECT_FALSE(writer.Finish());
}

class WavDecoding : public testing::Test {
 protected:
  TAudioLibScope fLibrary;
  TTempDir fDir;
};

// The forms decode (FFmpeg reads RF64 and the reserved JUNK chunk) to the
// very samples written.
TEST_F(WavDecoding, BothFormsDecodeToTheSamples) {
  std::vector<float> samples(2 * 1000);
  // Multiples of 1/128 from -100/128 to 99/128 are exact in a float and stay within full scale, so
  // the decoded samples can be compared byte for byte.
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = float(int(i % 200) - 100) / 128.0f;
  for (bool rf64 : {false, true}) {
    SCOPED_TRACE(rf64);
    const std::string path = fDir / (rf64 ? "rf64.wav" : "riff.wav");
    const std::string data(reinterpret_cast<const char*>(samples.data()), samples.size() * 4);
    // The last argument forces the RF64 form, which 8000 bytes of data would not call for by
    // themselves.
    WriteFileBytes(path, WavHeader(kStereoFloat, data.size(), false, rf64) + data);
    alib::Handle h = alib::StreamCreateFile(false, path.c_str(), 0, 0, alib::STREAM_DECODE);
    ASSERT_NE(h, 0u) << alib::ErrorGetCode();
    EXPECT_EQ(alib::ChannelGetLength(h, alib::POS_BYTE), data.size());
    const std::vector<float> decoded = DecodeAll(h);
    // Freed before the assertions, so that a mismatch does not leave the stream open.
    alib::StreamFree(h);
    ASSERT_EQ(decoded.size(), samples.size());
    EXPECT_EQ(std::memcmp(decoded.data(), samples.data(), data.size()), 0);
  }
}

TEST(CommandLine, SplitsIntoTheArgumentVector) {
  struct TCase {
    const char* Line;
    std::vector<std::string> Args;
  };
  const TCase cases[] = {
      {"lame -m j -b 128  - \"out file.mp3\"", {"lame", "-m", "j", "-b", "128", "-", "out file.mp3"}},
      {"  oggenc\t-o \"a\\\"b\" -", {"oggenc", "-o", "a\"b", "-"}},
      {"x \"\" y", {"x", "", "y"}},
      {"x \"c:\\dir\\\\\"", {"x", "c:\\dir\\"}},
      {"a\"b c\"d", {"ab cd"}},
      {"open \"to the end", {"open", "to the end"}},
      {"no $HOME `expansion` *", {"no", "$HOME", "`expansion`", "*"}},
      {"", {}},
      {"   ", {}},
  };
  for (const TCase& c : cases) EXPECT_EQ(SplitCommandLine(c.Line), c.Args) << c.Line;
}

}  // namespace
