/*
 * Checks the helpers between the program and the audio library: error codes become texts and
 * exceptions, option sets become flag words, and a program stream serves as a file for the
 * library. TStringStream keeps the file's bytes in memory for that last part, where the library
 * decodes through it and a read is then made to throw. Tests that need the library's error state
 * or a channel open a TAudioLibScope first.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "audiolib/AudioFixtures.h"
#include "audiolib/BassUtils.h"
#include "interfaces/FileData.h"

using namespace tessaron;

namespace {

TEST(BassUtils, ErrorTexts) {
  // The first three codes have no text of their own and get the number alone; the others put their
  // text in front of it.
  const std::pair<int64_t, const char*> cases[] = {
      {0, "audio library error 0"},
      {-1, "audio library error -1"},
      {12, "audio library error 12"},
      {5, "invalid handle (audio library error 5)"},
      {8, "Init has not been successfully called (audio library error 8)"},
      {38, "the channel is a \"decoding channel\" (audio library error 38)"},
      {41, "unsupported file format (audio library error 41)"},
      {43, "invalid audio library version (used by add-ons) (audio library error 43)"},
      {4001, "BPM/Beat detection is in use (audio library error 4001)"},
  };
  for (auto [code, text] : cases) EXPECT_EQ(BassErrorText(code), text) << code;
}

TEST(BassUtils, RaiseAndCheckUseTheCallingThreadsError) {
  test::TAudioLibScope library;
  // Called only to fail: the unknown handle leaves error 5 behind for this thread, which BassCheck
  // then puts into its message.
  alib::ChannelGetLength(12345, alib::POS_BYTE);
  try {
    BassCheck("ChannelSetFX", false);
    FAIL();
  } catch (const EBassAudio& e) {
    EXPECT_STREQ(e.what(), "ChannelSetFX: invalid handle (audio library error 5)");
  }
  EXPECT_NO_THROW(BassCheck("x", true));
  EXPECT_THROW(RaiseBassError("y"), EMessage);
}

TEST(BassUtils, FlagsAndSpeakers) {
  // These two options add no bits to the stream flags.
  EXPECT_EQ(BassOptionsToStreamFlags({boPitching, boCacheRemoteFiles}), 0u);
  EXPECT_EQ(BassOptionsToStreamFlags({boStreamPrescan, boAsyncFileReading}), 0x40020000u);
  EXPECT_EQ(PlaybackDeviceOptionsToBassFlags({bnpdoSampleSoftware, bnpdoSampleFloat, bnpdoKeepOpen}), 0x110u);
  EXPECT_EQ(SpeakerPairName(0), "default");
  EXPECT_EQ(SpeakerPairName(1), "front (1/2)");
  EXPECT_EQ(SpeakerPairName(3), "sub/center (5/6)");
  EXPECT_EQ(SpeakerPairName(4), "7/8");
  EXPECT_EQ(SpeakerIndexToBassFlags(0), 0u);
  EXPECT_EQ(SpeakerIndexToBassFlags(1), 0x01000000u);
  // The index sits in the top byte, and 127 is the last one that leaves the highest bit clear.
  EXPECT_EQ(SpeakerIndexToBassFlags(127), 0x7F000000u);
  EXPECT_THROW(SpeakerIndexToBassFlags(128), ERangeError);
  EXPECT_EQ(BassFXChannelFlag(1), 1u);
  // Channels count from 1, and channel n has bit n - 1: channel 3 gives 4. Channel 0 has no bit
  // and is refused.
  EXPECT_EQ(BassFXChannelFlag(3), 4u);
  EXPECT_THROW(BassFXChannelFlag(0), ERangeError);
}

// A stream object of the program, over a string.
class TStringStream : public TInterfacedObject, public virtual IStream {
 public:
  explicit TStringStream(std::string iData) : fData(std::move(iData)) {}
  void Lock() override {}
  void Unlock() override {}
  int64_t Seek(int64_t iOffset, TSeekOrigin iOrigin) override {
    int64_t base = iOrigin == soFromBeginning ? 0 : iOrigin == soFromCurrent ? fPos : GetSize();
    // A target outside the data ends at the nearest border instead of failing, so the caller
    // learns the real position from the result.
    fPos = std::clamp<int64_t>(base + iOffset, 0, GetSize());
    return fPos;
  }
  int32_t Read(void* iBuffer, int32_t iCount) override {
    if (fFailReads) throw Exception("read timed out");
    // Near the end only the remaining bytes are delivered, and at the end 0.
    int32_t n = int32_t(std::min<int64_t>(iCount, GetSize() - fPos));
    if (n <= 0) return 0;
    std::memcpy(iBuffer, fData.data() + fPos, size_t(n));
    fPos += n;
    return n;
  }
  int64_t GetSize() override { return int64_t(fData.size()); }
  bool fFailReads = false;

 private:
  std::string fData;
  int64_t fPos = 0;
};

TEST(BassUtils, FileProceduresOverAProgramStream) {
  test::TAudioLibScope library;
  TRef<TStringStream> stream(new TStringStream(test::ReadFileBytesForTest(test::Fixture("wav"))));
  // Seek itself would quietly stop at the end here; the helper still has to report that the
  // position was not reached.
  EXPECT_FALSE(StreamFileSeek(stream->GetSize() + 10, stream.get()));
  EXPECT_TRUE(StreamFileSeek(100, stream.get()));
  // IStream is a virtual base and may lie at another address than the object, so the pointer is
  // converted while its type is still known.
  alib::Handle h = alib::StreamCreateFileUser(alib::STREAMFILE_NOBUFFER, alib::STREAM_DECODE, &StreamFileProcs,
                                              static_cast<IStream*>(stream.get()));
  ASSERT_NE(h, 0u) << alib::ErrorGetCode();
  // A frame takes 8 bytes, two channels of 4-byte samples.
  EXPECT_EQ(alib::ChannelGetLength(h, alib::POS_BYTE), 220500u * 8);
  EXPECT_EQ(test::DecodeAll(h).size(), 220500u * 2);
  alib::StreamFree(h);
  // A read that fails ends the stream instead of raising through the library.
  stream->fFailReads = true;
  char buffer[16];
  // Calls the procedure directly, as the channel is already freed. The exception has to end inside
  // it and come out as 0 bytes read.
  EXPECT_EQ(StreamFileRead(buffer, sizeof buffer, static_cast<IStream*>(stream.get())), 0u);
}

}  // namespace
