// Tag blocks of files: Vorbis comments, MP4 tags and the RIFF chunks of WAV.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "audiolib/AudioFixtures.h"
#include "audiolib/AudioLib.h"
#include "support/TestSupport.h"

using namespace tessaron;
using namespace tessaron::test;

namespace {

// Checks the tag blocks that ChannelGetTags returns for files of several formats. Ogg, FLAC, Opus,
// MP4 and WMA files are made by external encoders, and a format is passed over where its tool is
// missing; the WAV files are written by WriteWav with chunks laid out byte by byte through Le32.
// Each test opens its file with Open, which leaves freeing the handle to the test. Series splits a
// block of null-terminated strings into a vector, empty for a null block, and Has looks up one
// entry in it.
std::vector<std::string> Series(const char* iBlock) {
  std::vector<std::string> items;
  if (!iBlock) return items;
  // Steps over each string and its terminator until it meets an empty string, so "A=1\0B=2\0\0"
  // gives two items. A block without that final empty string would be read past its end.
  for (const char* p = iBlock; *p; p += std::strlen(p) + 1) items.emplace_back(p);
  return items;
}

// Compares the whole entry, case included, so "Mood=calm" does not match "MOOD=calm".
bool Has(const std::vector<std::string>& iItems, const std::string& iItem) {
  return std::find(iItems.begin(), iItems.end(), iItem) != iItems.end();
}

class Tags : public testing::Test {
 protected:
  alib::Handle Open(const std::string& iPath) {
    alib::Handle h = alib::StreamCreateFile(false, iPath.c_str(), 0, 0, alib::STREAM_DECODE);
    // An ASSERT cannot be used in a function that returns a value, so a failed open is recorded
    // and the test carries on with handle 0.
    EXPECT_NE(h, 0u) << alib::ErrorGetCode();
    return h;
  }
  TAudioLibScope fLibrary;
};

TEST_F(Tags, VorbisCommentsOfOggFlacAndOpus) {
  const std::string wav = Fixture("wav");
  struct TCase {
    const char* Tool;
    std::string Command;
    std::string Path;
    uint32_t CType;
  };
  const std::string ogg = FixturePath("tagged.ogg"), flac = FixturePath("tagged.flac"), opus = FixturePath("tagged.opus");
  const TCase cases[] = {
      {"oggenc", "oggenc -Q -c 'TITLE=Song Title' -c 'ARTIST=The Band' -c 'Mood=calm' -o '" + ogg + "' '" + wav + "'",
       ogg, alib::CTYPE_STREAM_VORBIS},
      {"flac", "flac -s -f -T 'TITLE=Song Title' -T 'ARTIST=The Band' -T 'Mood=calm' -o '" + flac + "' '" + wav + "'",
       flac, alib::CTYPE_STREAM_FLAC},
      {"opusenc", "opusenc --quiet --title 'Song Title' --artist 'The Band' --comment 'Mood=calm' '" + wav + "' '" +
                      opus + "'",
       opus, alib::CTYPE_STREAM_OPUS},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Tool);
    // Leaves out just this format. A tool that is present but fails does fail the test.
    if (!HaveProgram(c.Tool)) continue;
    ASSERT_TRUE(test::Run(c.Command));
    alib::Handle h = Open(c.Path);
    alib::TChannelInfo info;
    alib::ChannelGetInfo(h, &info);
    EXPECT_EQ(info.CType, c.CType);
    auto items = Series(alib::ChannelGetTags(h, alib::TAG_OGG));
    EXPECT_TRUE(Has(items, "TITLE=Song Title"));
    EXPECT_TRUE(Has(items, "ARTIST=The Band"));
    // Written as "Mood" above: the key comes back in upper case, the value unchanged.
    EXPECT_TRUE(Has(items, "MOOD=calm"));
    EXPECT_EQ(alib::ChannelGetTags(h, alib::TAG_META), nullptr);
    EXPECT_EQ(alib::ErrorGetCode(), alib::ERROR_NOTAVAIL);
    alib::StreamFree(h);
  }
}

TEST_F(Tags, Mp4Tags) {
  const std::string m4a = FixturePath("tagged.m4a");
  // The encoder runs only if ffmpeg was found, and a failed run skips the test as well, since a
  // build of ffmpeg may lack the codec.
  if (!HaveProgram("ffmpeg") ||
      !test::Run("ffmpeg -y -loglevel error -i '" + Fixture("wav") +
           "' -c:a aac -metadata title='Song Title' -metadata artist='The Band' -metadata track=3 '" + m4a + "'"))
    GTEST_SKIP() << "no AAC encoder";
  alib::Handle h = Open(m4a);
  alib::TChannelInfo info;
  alib::ChannelGetInfo(h, &info);
  EXPECT_EQ(info.CType, alib::CTYPE_STREAM_MP4);
  auto items = Series(alib::ChannelGetTags(h, alib::TAG_MP4));
  EXPECT_TRUE(Has(items, "title=Song Title"));
  EXPECT_TRUE(Has(items, "artist=The Band"));
  EXPECT_TRUE(Has(items, "track=3"));
  // The container's end is exact: the encoder's padding is not decoded.
  EXPECT_EQ(alib::ChannelGetLength(h, alib::POS_BYTE), 220500u * 8);
  // DecodeAll counts single samples, two for each of the 220500 frames, whereas the length above
  // counts 8 bytes a frame.
  EXPECT_EQ(DecodeAll(h).size(), 220500u * 2);
  alib::StreamFree(h);
}

TEST_F(Tags, WmaTags) {
  const std::string wma = FixturePath("tagged.wma");
  if (!HaveProgram("ffmpeg") ||
      !test::Run("ffmpeg -y -loglevel error -i '" + Fixture("wav") +
                 "' -c:a wmav2 -metadata title='Song Title' -metadata artist='The Band' -metadata album='Album' '" +
                 wma + "'"))
    GTEST_SKIP() << "no WMA encoder";
  alib::Handle h = Open(wma);
  alib::TChannelInfo info;
  alib::ChannelGetInfo(h, &info);
  EXPECT_EQ(info.CType, alib::CTYPE_STREAM_WMA);
  auto items = Series(alib::ChannelGetTags(h, alib::TAG_WMA));
  EXPECT_TRUE(Has(items, "Title=Song Title"));
  // The keys are the container's own names: ffmpeg's artist is stored as Author and its album as
  // WM/AlbumTitle.
  EXPECT_TRUE(Has(items, "Author=The Band"));
  EXPECT_TRUE(Has(items, "WM/AlbumTitle=Album"));
  alib::StreamFree(h);
}

// Lowest byte first, as RIFF sizes are stored: 1000 is 0x3E8 and becomes E8 03 00 00.
std::string Le32(uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[size_t(i)] = char((v >> (8 * i)) & 0xFF);
  return s;
}

TEST_F(Tags, RiffInfoBextAndDisp) {
  std::string info = "INFO";
  auto item = [&](const std::string& iId, const std::string& iText) {
    std::string body = iText + '\0';
    info += iId + Le32(uint32_t(body.size())) + body;
    // RIFF chunks start at even offsets, but the stored size leaves the pad byte out. "Song Title"
    // with its terminator is 11 bytes, so the size says 11 and 12 are written.
    if (body.size() & 1) info.push_back('\0');
  };
  item("INAM", "Song Title");
  item("IART", "The Band");
  std::string bext(602, '\0');
  bext.replace(0, 11, "Description");
  bext.replace(256, 10, "Originator");
  // Appended behind the 602 fixed bytes, so it starts at offset 602. The replacements above keep
  // the length, and the zeros around them end each text.
  bext += "A=PCM,F=44100\r\n";
  const std::string disp = Le32(1) + "Display text";
  const std::string path = FixturePath("tagged.wav");
  WriteWav(path, 44100, 2, 4410, [](uint64_t f, uint32_t c) { return Chirp(f, c, 44100); }, 16,
           {{"LIST", info}, {"bext", bext}, {"DISP", disp}});
  alib::Handle h = Open(path);
  alib::TChannelInfo channel;
  alib::ChannelGetInfo(h, &channel);
  EXPECT_EQ(channel.CType, alib::CTYPE_STREAM_WAV_PCM);
  EXPECT_EQ(channel.OrigRes, 16u);
  auto items = Series(alib::ChannelGetTags(h, alib::TAG_RIFF_INFO));
  // Compares the full list, so the order counts and a pad byte taken for an item would show.
  EXPECT_EQ(items, (std::vector<std::string>{"INAM=Song Title", "IART=The Band"}));
  const char* b = alib::ChannelGetTags(h, alib::TAG_RIFF_BEXT);
  ASSERT_NE(b, nullptr);
  EXPECT_STREQ(b, "Description");
  EXPECT_STREQ(b + 256, "Originator");
  EXPECT_STREQ(b + 602, "A=PCM,F=44100\r\n");
  // The four type bytes at the front of the chunk are not part of the returned text.
  EXPECT_STREQ(alib::ChannelGetTags(h, alib::TAG_RIFF_DISP), "Display text");
  EXPECT_EQ(DecodeAll(h).size(), 4410u * 2);
  alib::StreamFree(h);
}

TEST_F(Tags, BrokenChunksAreSkipped) {
  // An INFO item longer than its list, and a DISP chunk of picture type.
  std::string info = "INFO" + std::string("INAM") + Le32(1000) + "short";
  const std::string path = FixturePath("broken-tags.wav");
  WriteWav(path, 44100, 1, 441, [](uint64_t, uint32_t) { return 0.0f; }, 16,
           {{"LIST", info}, {"DISP", Le32(8) + "BM...."}});
  alib::Handle h = Open(path);
  // The item claims 1000 bytes where 5 follow. With no usable item left the result is null, not an
  // empty block.
  EXPECT_EQ(alib::ChannelGetTags(h, alib::TAG_RIFF_INFO), nullptr);
  EXPECT_EQ(alib::ChannelGetTags(h, alib::TAG_RIFF_DISP), nullptr);
  // The bad chunks cost no audio: all 441 mono frames still decode.
  EXPECT_EQ(DecodeAll(h).size(), 441u);
  alib::StreamFree(h);
}

}  // namespace
