// File data without a network: virtual WAV files and silence, data over
// plain streams, stream views, the stream adapter, temporary files and the
// advisory write protection.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "app/FileDataStream.h"
#include "app/Stream.h"
#include "app/StreamFileData.h"
#include "app/TessaronStreamAdapter.h"
#include "app/VirtualWAVFile.h"
#include "framework/InstanceObject.h"
#include "support/TestInstance.h"
#include "support/TestSupport.h"

using namespace tessaron;
using namespace tessaron::test;

namespace {

// Checks the file data classes byte by byte against literal sizes, offsets and contents. Pattern
// makes bytes that tell their own offset, MemoryData appends them to data in memory, and the tests
// read them back through a WAV file, a stream view or an adapter. ReadAll gathers a whole object
// through many reads, and the little-endian getters with Text pick header fields out of the
// result. The tests on real files work in a folder of their own and use inner scopes, because
// locks and temporary files must end with their stream before the next check.
uint16_t Get16(const std::vector<uint8_t>& iBytes, size_t iAt) { return uint16_t(iBytes[iAt] | iBytes[iAt + 1] << 8); }
// Builds the value from the highest byte down, so the bytes 10 B1 02 00 give 0x0002B110, which is
// 176400. Nothing checks the range: iAt + 3 must lie within the bytes.
uint32_t Get32(const std::vector<uint8_t>& iBytes, size_t iAt) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | iBytes[iAt + size_t(i)];
  return v;
}
uint64_t Get64(const std::vector<uint8_t>& iBytes, size_t iAt) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | iBytes[iAt + size_t(i)];
  return v;
}
std::string Text(const std::vector<uint8_t>& iBytes, size_t iAt) {
  return std::string(reinterpret_cast<const char*>(iBytes.data()) + iAt, 4);
}

// Everything of the data, read in blocks of an odd size.
std::vector<uint8_t> ReadAll(const TRef<IFileData>& iData) {
  std::vector<uint8_t> result(size_t(iData->GetSize()));
  int64_t at = 0;
  while (at < int64_t(result.size())) {
    // The last block is cut to what is left, so a read never runs past the buffer: 176484 bytes
    // take 22 full blocks and one of 5390.
    int32_t n = iData->Read(at, result.data() + at, int32_t(std::min<int64_t>(7777, int64_t(result.size()) - at)));
    // A read that gives nothing before the announced size ends the loop instead of repeating
    // forever. The result is then cut to what came, so a comparison of sizes or bytes shows the
    // gap.
    if (n <= 0) break;
    at += n;
  }
  result.resize(size_t(at));
  return result;
}

// Bytes 0, 1, 2, ... 255, 0, 1, ...
std::string Pattern(size_t iSize, int iSeed = 0) {
  std::string s(iSize, '\0');
  // The seed shifts the start, so two patterns put one after the other can be told apart at their
  // border. Values repeat after 256 bytes.
  for (size_t i = 0; i < iSize; ++i) s[i] = char((i + size_t(iSeed)) & 0xFF);
  return s;
}

TRef<IWritableFileData> MemoryData(const std::string& iBytes) {
  TRef<IWritableFileData> data(new TStreamFileData(std::make_unique<TMemoryStream>()));
  // The count of an append is 32 bits wide, so the bytes must stay below 2 GB.
  data->Append(iBytes.data(), int32_t(iBytes.size()));
  return data;
}

class VirtualWAVTest : public ::testing::Test {
 protected:
  TRef<TTestInstance> fInstance = NewTestInstance();
};

TEST_F(VirtualWAVTest, OneSecondOfSilenceIsItsHeaderAndZeroBytes) {
  TRef<IFileData> silence(CreateObject<TSilenceFileData>(fInstance, 1.0));
  // 44100 frames of 4 bytes are 176400 bytes, and the header adds 84.
  EXPECT_EQ(silence->GetSize(), 176484);
  EXPECT_EQ(silence->GetDownloadPosition(), 176484);
  std::vector<uint8_t> bytes = ReadAll(silence);
  ASSERT_EQ(bytes.size(), 176484u);
  EXPECT_EQ(Text(bytes, 0), "RF64");
  // In an RF64 file the 32-bit sizes hold all ones and the real ones stand as 64-bit values in the
  // ds64 chunk; the size of the data chunk at 80 does the same.
  EXPECT_EQ(Get32(bytes, 4), 0xFFFFFFFFu);
  EXPECT_EQ(Text(bytes, 8), "WAVE");
  EXPECT_EQ(Text(bytes, 12), "ds64");
  EXPECT_EQ(Get32(bytes, 16), 32u);
  // This size leaves out the first 8 bytes of the file, so it is the data plus 84 - 8 = 76.
  EXPECT_EQ(Get64(bytes, 20), 176400u + 76);
  EXPECT_EQ(Get64(bytes, 28), 176400u);
  EXPECT_EQ(Get64(bytes, 36), 0u);
  EXPECT_EQ(Text(bytes, 52), "fmt ");
  EXPECT_EQ(Get32(bytes, 56), 16u);
  EXPECT_EQ(Get16(bytes, 60), 1);  // PCM
  EXPECT_EQ(Get16(bytes, 62), 2);
  EXPECT_EQ(Get32(bytes, 64), 44100u);
  EXPECT_EQ(Get32(bytes, 68), 176400u);
  EXPECT_EQ(Get16(bytes, 72), 4);
  EXPECT_EQ(Get16(bytes, 74), 16);
  EXPECT_EQ(Text(bytes, 76), "data");
  EXPECT_EQ(Get32(bytes, 80), 0xFFFFFFFFu);
  // An assertion stops at the first wrong byte, where an expectation would report each of them.
  for (size_t i = 84; i < bytes.size(); ++i) ASSERT_EQ(bytes[i], 0) << i;
}

TEST_F(VirtualWAVTest, SilenceIsAWholeNumberOfFrames) {
  struct {
    // The expected bytes are the whole frames within the duration times 4: 0.123456 s is 5444.4
    // frames and gives 5444. A product such as 2.3 * 44100 can come out just below 101430 in
    // binary, where plain truncation would lose a frame.
    double Duration;
    int64_t DataBytes;
  } cases[] = {
      {0.00001, 0},        // less than a frame: no data, never a broken frame
      {0.0, 0},
      {-3.0, 0},
      {0.5, 88200},
      {2.3, 101430 * 4},   // not one frame short for the binary form of 2.3
      {0.123456, 5444 * 4},
      {3600.0, 635040000},
  };
  for (auto& c : cases) {
    TRef<TSilenceFileData> silence = CreateObject<TSilenceFileData>(fInstance, c.Duration);
    EXPECT_EQ(silence->GetSize(), 84 + c.DataBytes) << c.Duration;
    EXPECT_EQ((silence->GetSize() - 84) % 4, 0) << c.Duration;
  }
}

TEST_F(VirtualWAVTest, ReadsPastTheEndOfSilenceGiveTheRestThenNothing) {
  TRef<IFileData> silence(CreateObject<TSilenceFileData>(fInstance, 0.001));  // 44 frames, 176 bytes
  ASSERT_EQ(silence->GetSize(), 84 + 176);
  // The filling is not zero, so a zero found later was written by the read.
  std::vector<uint8_t> buffer(1000, 0xAA);
  // The file ends at 260, so 60 of the 1000 bytes asked for are left from 200 on. At or beyond the
  // end a read gives 0, while a negative offset is an error.
  EXPECT_EQ(silence->Read(200, buffer.data(), 1000), 60);
  EXPECT_EQ(buffer[59], 0);
  EXPECT_EQ(silence->Read(260, buffer.data(), 10), 0);
  EXPECT_EQ(silence->Read(1'000'000, buffer.data(), 10), 0);
  EXPECT_THROW(silence->Read(-1, buffer.data(), 10), ERangeError);
}

TEST_F(VirtualWAVTest, ARangeAcrossTheHeaderEndReadsSampleDataFromItsStart) {
  std::string samples = Pattern(1000, 7);
  TRef<IFileData> wav(CreateObject<TVirtualWAVFile>(fInstance, 48000, 2, sfFloat, MemoryData(samples)));
  EXPECT_EQ(wav->GetSize(), 84 + 1000);
  std::vector<uint8_t> header(84);
  ASSERT_EQ(wav->Read(0, header.data(), 84), 84);
  std::vector<uint8_t> buffer(100);
  // Bytes 50 to 83 are the last 34 of the header, and the other 66 must come from offset 0 of the
  // samples, not from offset 50 or 84.
  ASSERT_EQ(wav->Read(50, buffer.data(), 100), 100);
  EXPECT_EQ(0, std::memcmp(buffer.data(), header.data() + 50, 34));
  EXPECT_EQ(0, std::memcmp(buffer.data() + 34, samples.data(), 66));
  // Entirely within the samples: at the offset less the header.
  ASSERT_EQ(wav->Read(84 + 500, buffer.data(), 100), 100);
  EXPECT_EQ(0, std::memcmp(buffer.data(), samples.data() + 500, 100));
}

TEST_F(VirtualWAVTest, FloatHeaderDescribesTheFormat) {
  TRef<IFileData> wav(CreateObject<TVirtualWAVFile>(fInstance, 48000, 6, sfFloat, MemoryData(Pattern(2400))));
  std::vector<uint8_t> h(84);
  ASSERT_EQ(wav->Read(0, h.data(), 84), 84);
  EXPECT_EQ(Get64(h, 20), 2400u + 76);
  EXPECT_EQ(Get64(h, 28), 2400u);
  EXPECT_EQ(Get16(h, 60), 3);  // IEEE float
  EXPECT_EQ(Get16(h, 62), 6);
  EXPECT_EQ(Get32(h, 64), 48000u);
  // A frame is 6 channels of 4 bytes, so 24 bytes, and the byte rate is 1152000.
  EXPECT_EQ(Get32(h, 68), 48000u * 6 * 4);
  EXPECT_EQ(Get16(h, 72), 24);
  EXPECT_EQ(Get16(h, 74), 32);
}

TEST_F(VirtualWAVTest, FormatsThatDoNotFitTheHeaderAreRangeErrors) {
  struct {
    // Each case breaks a field computed from these values, not just a value itself: 20000 channels
    // fit 16 bits, but their frame of 80000 bytes does not, and 2000000000 * 64 bytes a second
    // exceed 32 bits.
    int32_t Rate;
    int32_t Channels;
    TSampleFormat Format;
  } bad[] = {
      {44100, 70000, sf16bit},      // channel count beyond 16 bits
      {44100, 20000, sfFloat},      // block align 80000
      {-44100, 2, sf16bit},         // negative byte rate
      {2000000000, 16, sfFloat},    // byte rate beyond 32 bits
  };
  for (auto& b : bad)
    EXPECT_THROW(CreateObject<TVirtualWAVFile>(fInstance, b.Rate, b.Channels, b.Format, MemoryData("x")), ERangeError)
        << b.Rate << " " << b.Channels;
  // The largest float frame that fits: 16383 * 4 = 65532 bytes. Its byte rate of 2889961200 is
  // beyond a signed 32-bit number but within the unsigned field, so the check must not be done in
  // signed 32-bit arithmetic.
  EXPECT_NO_THROW(CreateObject<TVirtualWAVFile>(fInstance, 44100, 16383, sfFloat, MemoryData("x")));
}

// ---- Data over streams -----------------------------------------------------

TEST(StreamFileDataTest, AppendedBytesAreReadAtAnyOffset) {
  TRef<IWritableFileData> data(new TStreamFileData(std::make_unique<TMemoryStream>()));
  std::string a = Pattern(3000), b = Pattern(5000, 3);
  EXPECT_EQ(data->Append(a.data(), int32_t(a.size())), 3000);
  EXPECT_EQ(data->Append(b.data(), int32_t(b.size())), 5000);
  EXPECT_EQ(data->GetSize(), 8000);
  EXPECT_EQ(data->GetDownloadPosition(), 8000);
  std::vector<char> buffer(100);
  // The range covers the last 50 bytes of the first append and the first 50 of the second, so one
  // read must cross the border between them.
  ASSERT_EQ(data->Read(2950, buffer.data(), 100), 100);
  EXPECT_EQ(std::string(buffer.data(), 50), a.substr(2950));
  EXPECT_EQ(std::string(buffer.data() + 50, 50), b.substr(0, 50));
  EXPECT_EQ(data->Read(7990, buffer.data(), 100), 10);
  EXPECT_EQ(data->Read(8000, buffer.data(), 100), 0);
  EXPECT_THROW(data->Read(-5, buffer.data(), 10), ERangeError);
}

// A source that hands out at most 1000 bytes per read, as a download may.
class TTrickleStream : public TInterfacedObject, public virtual IStream {
 public:
  explicit TTrickleStream(std::string iBytes) : fBytes(std::move(iBytes)) {}
  void Lock() override {}
  void Unlock() override {}
  // The origin is ignored and the offset taken from the beginning without clamping, so this source
  // serves only seeks of that kind within its bytes.
  int64_t Seek(int64_t iOffset, TSeekOrigin) override { return fPosition = iOffset; }
  int32_t Read(void* iBuffer, int32_t iCount) override {
    // At the end the remainder makes n zero, which tells a copying loop to stop. The position must
    // not be beyond the bytes, or n would be negative.
    int32_t n = int32_t(std::min<int64_t>({iCount, 1000, int64_t(fBytes.size()) - fPosition}));
    std::memcpy(iBuffer, fBytes.data() + fPosition, size_t(n));
    fPosition += n;
    return n;
  }
  int64_t GetSize() override { return int64_t(fBytes.size()); }

 private:
  std::string fBytes;
  int64_t fPosition = 0;
};

TEST(StreamFileDataTest, AppendFromTakesEverythingOfASourceThatDeliversShortBlocks) {
  std::string bytes = Pattern(70000, 11);
  // The four bytes already there show that AppendFrom adds behind existing data. A copy that took
  // the first short block of 1000 for the end would leave 1004 bytes instead of 70004.
  TRef<IWritableFileData> data = MemoryData("head");
  data->AppendFrom(TRef<IStream>(new TTrickleStream(bytes)));
  ASSERT_EQ(data->GetSize(), 4 + 70000);
  std::vector<uint8_t> all = ReadAll(TRef<IFileData>(data));
  EXPECT_EQ(std::string(all.begin() + 4, all.end()), bytes);
}

TEST(FileDataStreamTest, SeeksAreClampedToTheData) {
  TRef<IStream> stream(new TFileDataStream(TRef<IFileData>(MemoryData(Pattern(500)))));
  struct {
    // The steps depend on their order, since a seek from the current position starts where the one
    // before ended: 100 + 50 gives 150, and 150 - 1000 is clamped to 0.
    int64_t Offset;
    TSeekOrigin Origin;
    int64_t Expected;
  } steps[] = {
      {-10, soFromBeginning, 0}, {600, soFromBeginning, 500}, {100, soFromBeginning, 100},
      {50, soFromCurrent, 150},  {-1000, soFromCurrent, 0},   {-20, soFromEnd, 480},
      {20, soFromEnd, 500},
  };
  for (auto& s : steps) EXPECT_EQ(stream->Seek(s.Offset, s.Origin), s.Expected) << s.Offset << " " << s.Origin;
  EXPECT_EQ(stream->GetSize(), 500);
}

TEST(FileDataStreamTest, ReadsAdvanceThePosition) {
  std::string bytes = Pattern(500, 5);
  TRef<TFileDataStream> stream(new TFileDataStream(TRef<IFileData>(MemoryData(bytes))));
  std::vector<char> buffer(300);
  EXPECT_EQ(stream->Read(buffer.data(), 300), 300);
  EXPECT_EQ(std::string(buffer.data(), 300), bytes.substr(0, 300));
  // Only 200 of the 500 bytes are left. The position moves by what was read, not by what was asked
  // for, so it ends at 500.
  EXPECT_EQ(stream->Read(buffer.data(), 300), 200);
  EXPECT_EQ(std::string(buffer.data(), 200), bytes.substr(300));
  EXPECT_EQ(stream->Read(buffer.data(), 300), 0);
  EXPECT_EQ(stream->GetPosition(), 500);
}

TEST(StreamAdapterTest, WritesSeeksReadsAndCopies) {
  TRef<IWritableStream> stream(new TTessaronStreamAdapter(std::make_unique<TMemoryStream>()));
  EXPECT_EQ(stream->Write("abcdef", 6), 6);
  EXPECT_EQ(stream->Seek(2, soFromBeginning), 2);
  // Append goes to the end whatever the position: written at 2, the three bytes would have left
  // the size at 6.
  EXPECT_EQ(stream->Append("XYZ", 3), 3);
  EXPECT_EQ(stream->GetSize(), 9);
  stream->Seek(1, soFromBeginning);
  // The copy starts at the position, so the first byte stays and 1 + 2500 bytes result.
  stream->CopyFrom(TRef<IStream>(new TTrickleStream(Pattern(2500))));
  EXPECT_EQ(stream->GetSize(), 2501);
  stream->Lock();  // re-entrant for the holder
  EXPECT_EQ(stream->Seek(0, soFromBeginning), 0);
  char buffer[4] = {};
  EXPECT_EQ(stream->Read(buffer, 2), 2);
  stream->Unlock();
  // The kept "a" is followed by the first pattern byte, which is zero. It is added as a char
  // because a literal would end at it.
  EXPECT_EQ(std::string(buffer, 2), std::string("a") + char(0));
}

// ---- Files -----------------------------------------------------------------

TEST(FileStreamTest, TemporaryFilesAreDeletedWithTheirStream) {
  TTempDir dir;
  std::string name = dir / "data.tmp";
  {
    // The inner block ends the stream's life while the folder still exists, so the file's absence
    // afterwards is the stream's doing and not the folder's.
    TTempFileStream stream(name, fomCreate);
    stream.WriteBuffer("abc", 3);
    EXPECT_TRUE(std::filesystem::exists(name));
  }
  EXPECT_FALSE(std::filesystem::exists(name));
}

TEST(FileStreamTest, TemporaryNamesAreUniqueInTheTemporaryFolder) {
  std::string a = CreateTempFileName(".tmp"), b = CreateTempFileName(".mp3");
  EXPECT_NE(a, b);
  // Searching backwards from position 0 can match only at the start, so this tests a prefix. The
  // fixture's TempFiles finds temporary files by the same beginning, "Tessaron-".
  EXPECT_EQ(std::filesystem::path(a).filename().string().rfind("Tessaron-{", 0), 0u);
  EXPECT_EQ(std::filesystem::path(a).extension(), ".tmp");
  EXPECT_EQ(std::filesystem::path(b).extension(), ".mp3");
}

TEST(FileStreamTest, WriteProtectionIsAnAdvisoryLock) {
  TTempDir dir;
  std::string name = dir / "song.wav";
  WriteFileBytes(name, "RIFF....");
  {
    TFileStream reader(name, fomOpenRead, fsmDenyWrite);
    // Both readers stay open to the end of the block, so the refusals below happen while the
    // protection is held.
    TFileStream otherReader(name, fomOpenRead, fsmDenyWrite);  // readers share
    try {
      TFileStream writer(name, fomOpenReadWrite, fsmExclusive);
      FAIL() << "a protected file was opened for writing";
    } catch (const EFOpenError& e) {
      EXPECT_NE(std::string(e.what()).find("in use by another process"), std::string::npos) << e.what();
    }
    // Creating it anew must not empty it either.
    EXPECT_THROW(TFileStream(name, fomCreate, fsmExclusive), EFOpenError);
    // Opening with fomCreate must get the lock before it empties the file; emptied first, the
    // refused open would still have destroyed the eight bytes.
    EXPECT_EQ(ReadFileBytes(name), "RIFF....");
  }
  // With both readers gone the same exclusive open succeeds, which shows that the protection ends
  // with its streams.
  TFileStream writer(name, fomOpenReadWrite, fsmExclusive);
  EXPECT_EQ(writer.GetSize(), 8);
}

TEST(FileStreamTest, OpenErrorsNameTheFile) {
  TTempDir dir;
  try {
    TFileStream missing(dir / "missing.mp3", fomOpenRead);
    FAIL();
  } catch (const EFOpenError& e) {
    EXPECT_NE(std::string(e.what()).find("Cannot open file \"" + (dir / "missing.mp3") + "\""), std::string::npos);
  }
  // Linux lets a folder be opened for reading, so the refusal cannot be left to the system's open
  // call alone.
  EXPECT_THROW(TFileStream(dir.Path().string(), fomOpenRead), EFOpenError);
}

}  // namespace
