// The tag maps, ReplayGain, the cue sidecar and the DigAS reader on plain
// data: what a file's tags give an item.
#include <gtest/gtest.h>

#include <cstring>

#include "audio/FileTypeTags.h"
#include "audio/ID3Tags.h"
#include "interfaces/Exceptions.h"

namespace tessaron::test {
namespace {

// Folds a list of options into the set the mappers take. An empty list gives the same as the {}
// that many cases pass: no option set.
TFileImportOptions Options(std::initializer_list<TFileImportOption> iOptions) {
  TFileImportOptions result;
  for (TFileImportOption o : iOptions) result.Include(o);
  return result;
}

TEST(FileTypeTagsTest, VorbisDateRuleAndKeysAsStored) {
  struct TCase {
    const char* Name;
    TTagPairs Tags;
    TFileImportOptions Options;
    // Compared as a whole, so a missing, surplus or reordered pair fails. The date rule therefore
    // has to add Year before Date, and a date of only a year gives Year and no Date.
    std::vector<std::pair<std::string, std::string>> Attributes;  // all added, in order
  } cases[] = {
      {"full date with the year option", {{"DATE", "2004-05-12"}}, Options({fioVorbisDateAsYear}),
       {{"Year", "2004"}, {"Date", "2004-05-12"}}},
      {"year alone with the option", {{"DATE", "2004"}}, Options({fioVorbisDateAsYear}), {{"Year", "2004"}}},
      {"year without the option", {{"date", "2004"}}, {}, {{"Date", "2004"}}},
      {"no digits with the option", {{"DATE", "spring"}}, Options({fioVorbisDateAsYear}), {{"Date", "spring"}}},
      {"unknown key as stored", {{"MOOD", "calm"}, {"mood", "odd"}}, {}, {{"MOOD", "calm"}, {"mood", "odd"}}},
      {"known keys translated", {{"album", "A"}, {"TRACKNUMBER", "3"}, {"ISRC", "X1"}}, {},
       {{"Album", "A"}, {"Track", "3"}, {"ISRC", "X1"}}},
      {"description without the comment option", {{"DESCRIPTION", "d"}}, {}, {{"DESCRIPTION", "d"}}},
  };
  for (const TCase& c : cases) {
    // A fresh import for each case, because the mapper adds to what is already there and pairs
    // left from an earlier case would break the comparison.
    TTagImport import;
    MapVorbisComments(c.Tags, c.Options, import);
    EXPECT_EQ(import.AddedAttributes, c.Attributes) << c.Name;
  }
  // Title, artist and comment have fields of their own and must not show up among the added
  // attributes as well. DESCRIPTION reaches Comment only through fioImportComment; without it, it
  // stays an attribute under its stored key, as the last case above shows.
  TTagImport import;
  MapVorbisComments({{"TITLE", "T"}, {"Artist", "A"}, {"DESCRIPTION", "C"}}, Options({fioImportComment}), import);
  EXPECT_EQ(*import.Title, "T");
  EXPECT_EQ(*import.Artist, "A");
  EXPECT_EQ(*import.Comment, "C");
  EXPECT_TRUE(import.AddedAttributes.empty());
}

TEST(FileTypeTagsTest, MP4TagsIgnoreUnknownKeysAndAlwaysUseTheDateRule) {
  TTagImport import;
  MapMP4Tags({{"title", "T"}, {"artist", "A"}, {"MOOD", "calm"}, {"date", "1999-01-02"}, {"track", "4"},
              {"comment", "c"}},
             {}, import);
  EXPECT_EQ(*import.Title, "T");
  EXPECT_EQ(*import.Artist, "A");
  // No options are passed here, so the comment stays unset, while the date is still split into
  // Year and Date without fioVorbisDateAsYear.
  EXPECT_FALSE(import.Comment.has_value());
  // Attribute gives an empty string for a name that was not added, so this is the check that MOOD
  // was ignored.
  EXPECT_EQ(import.Attribute("MOOD"), "");
  EXPECT_EQ(import.Attribute("Year"), "1999");
  EXPECT_EQ(import.Attribute("Date"), "1999-01-02");
  EXPECT_EQ(import.Attribute("Track"), "4");
}

TEST(FileTypeTagsTest, ReplayGainCases) {
  struct TCase {
    const char* Name;
    TTagPairs Tags;
    TFileImportOptions Options;
    // nullopt means that Amplification must stay unset, which differs from a gain of 0 dB. The
    // clipping case expects the smaller of the tagged gain and the headroom the peak leaves: -20 *
    // log10(0.8) = 1.9382 dB, less than the tagged 6 dB.
    std::optional<float> Expected;
  } cases[] = {
      {"track gain", {{"REPLAYGAIN_TRACK_GAIN", "-3.5 dB"}}, {}, -3.5f},
      {"comma separator", {{"replaygain_track_gain", "+2,25 dB"}}, {}, 2.25f},
      {"album gain wanted, only track present", {{"REPLAYGAIN_TRACK_GAIN", "1 dB"}}, Options({fioReplayGainAlbum}),
       std::nullopt},
      {"album gain", {{"REPLAYGAIN_TRACK_GAIN", "1 dB"}, {"REPLAYGAIN_ALBUM_GAIN", "-2 dB"}},
       Options({fioReplayGainAlbum}), -2.0f},
      {"clipping limit", {{"REPLAYGAIN_TRACK_GAIN", "+6 dB"}, {"REPLAYGAIN_TRACK_PEAK", "0.8"}},
       Options({fioReplayGainPreventClipping}), 1.9382f},
      {"peak of 0 sets no limit", {{"REPLAYGAIN_TRACK_GAIN", "+6 dB"}, {"REPLAYGAIN_TRACK_PEAK", "0"}},
       Options({fioReplayGainPreventClipping}), 6.0f},
      {"negative peak sets no limit", {{"REPLAYGAIN_TRACK_GAIN", "+6 dB"}, {"REPLAYGAIN_TRACK_PEAK", "-1"}},
       Options({fioReplayGainPreventClipping}), 6.0f},
      {"unreadable gain is absent", {{"REPLAYGAIN_TRACK_GAIN", "loud"}}, {}, std::nullopt},
      {"later pair wins", {{"REPLAYGAIN_TRACK_GAIN", "1"}, {"REPLAYGAIN_TRACK_GAIN", "2"}}, {}, 2.0f},
  };
  for (const TCase& c : cases) {
    TTagImport import;
    ApplyReplayGain(c.Tags, c.Options, import);
    // Both sides must agree on whether there is a gain before either is dereferenced; ASSERT ends
    // the test here instead of reading an empty optional below.
    ASSERT_EQ(import.Amplification.has_value(), c.Expected.has_value()) << c.Name;
    if (c.Expected) {
      EXPECT_NEAR(*import.Amplification, *c.Expected, 0.001) << c.Name;
    }
  }
}

TEST(FileTypeTagsTest, TrimStripsAllWhiteSpaceOnlyWithTheOption) {
  EXPECT_EQ(TrimTagValue("  a b \t\r\n", Options({fioStripWhitespace})), "a b");
  // C2 A0 is the no-break space in UTF-8. It takes two bytes, so a trim that tests single bytes
  // for ASCII white space would leave it in place.
  EXPECT_EQ(TrimTagValue("\xC2\xA0x\xC2\xA0", Options({fioStripWhitespace})), "x");
  EXPECT_EQ(TrimTagValue("  a  ", {}), "  a  ");
}

TEST(FileTypeTagsTest, TextRuleTakesUtf8AndElseWindows1252) {
  EXPECT_EQ(TagText("Caf\xC3\xA9"), "Caf\xC3\xA9");
  // A lone E9 is not valid UTF-8, so the text is read as Windows-1252 and becomes U+00E9, bytes C3
  // A9. The line above has those bytes already and must not be converted twice.
  EXPECT_EQ(TagText("Caf\xE9"), "Caf\xC3\xA9");
  // Tells Windows-1252 from Latin-1: 80 is the euro sign U+20AC in the first, but a control
  // character in the second.
  EXPECT_EQ(TagText("\x80"), "\xE2\x82\xAC");
  // Entries end with a NUL each. The literal adds one more after the written last one, so the
  // series closes with an empty entry. Only the first equals sign splits an entry, which keeps
  // "x=y" whole, and an entry without one still gives a pair.
  const char series[] = "INAM=Caf\xE9\0IART=x=y\0NOVALUE\0";
  TTagPairs pairs = SplitTagSeries(series);
  ASSERT_EQ(pairs.size(), 3u);
  EXPECT_EQ(pairs[0].second, "Caf\xC3\xA9");
  EXPECT_EQ(pairs[1].second, "x=y");
  EXPECT_EQ(pairs[2].first, "NOVALUE");
}

// Builds the fixed 602-byte part of a broadcast-wave block: the description in bytes 0 to 255, the
// originator in 256 to 287, the rest zero. Longer texts are cut to their field so that they can't
// run into the next one; a text that fills its field has no NUL after it.
std::string Bext(const std::string& iDescription, const std::string& iOriginator) {
  std::string block(602, '\0');
  std::memcpy(block.data(), iDescription.data(), std::min<size_t>(iDescription.size(), 256));
  std::memcpy(block.data() + 256, iOriginator.data(), std::min<size_t>(iOriginator.size(), 32));
  return block;
}

TEST(FileTypeTagsTest, RiffInfoBextAndDisp) {
  struct TCase {
    const char* Name;
    TTagPairs Info;
    // In seconds, while the tags hold milliseconds. IMED counts back from the end: 180 - 5000 /
    // 1000 = 175. That is why it needs a known duration, and why 500000 ms, more than the 180 s
    // there are, gives no cue.
    TTimeValue Duration;
    std::optional<std::pair<TCuePositionType, TTimeValue>> Cue;
  } cases[] = {
      {"IMED without BFAD is the fade-out", {{"IMED", "5000"}}, 180, std::make_pair(ptFadeOut, 175.0)},
      {"IMED with BFAD -1 starts the next", {{"IMED", "5000"}, {"BFAD", "-1"}}, 180,
       std::make_pair(ptStartNext, 175.0)},
      {"IMED of unknown duration is skipped", {{"IMED", "5000"}}, 0, std::nullopt},
      {"IMED beyond the duration is skipped", {{"IMED", "500000"}}, 180, std::nullopt},
      {"ISRF is ramp 1", {{"ISRF", "12500"}}, 180, std::make_pair(ptRamp1, 12.5)},
      {"HKST is hook in", {{"HKST", "3000"}}, 180, std::make_pair(ptHookIn, 3.0)},
      {"unreadable ms give 0", {{"HKEN", "soon"}}, 180, std::make_pair(ptHookFade, 0.0)},
  };
  for (const TCase& c : cases) {
    TTagImport import;
    MapRiffTags({}, {}, c.Info, c.Duration, {}, import);
    if (!c.Cue) {
      EXPECT_TRUE(import.CuePositions.empty()) << c.Name;
      // An expected nullopt means no cue at all, so there is no first entry for the checks below
      // to look at.
      continue;
    }
    ASSERT_EQ(import.CuePositions.size(), 1u) << c.Name;
    EXPECT_EQ(import.CuePositions[0].first, c.Cue->first) << c.Name;
    EXPECT_NEAR(import.CuePositions[0].second, c.Cue->second, 1e-9) << c.Name;
  }
  // The broadcast-wave fields, DISP and INAM in order: the last one set wins.
  TTagImport import;
  MapRiffTags(Bext("Descr\xE9", "Origin"), "", {}, 10, {}, import);
  EXPECT_EQ(*import.Title, "Descr\xC3\xA9");
  EXPECT_EQ(*import.Artist, "Origin");
  // Goes into the import that already has a title, and offers three more: "D", "Display" and
  // "Name". The title is taken even though no option is set; only the attributes below depend on
  // fioImportTags.
  MapRiffTags(Bext("D", "O"), "Display", {{"INAM", "Name"}}, 10, {}, import);
  EXPECT_EQ(*import.Title, "Name");
  // Attributes only with fioImportTags; "Album" twice from IALB and IPRD.
  TTagImport tags;
  MapRiffTags({}, {}, {{"IALB", "A1"}, {"IPRD", "A2"}, {"ICRD", "2001"}, {"BEND", "Fade"}}, 10,
              Options({fioImportTags}), tags);
  EXPECT_EQ(tags.AttributeCount("Album"), 2u);
  EXPECT_EQ(tags.Attribute("Date"), "2001");
  EXPECT_EQ(*tags.EndType, "Fade");
  TTagImport none;
  MapRiffTags({}, {}, {{"IALB", "A1"}}, 10, {}, none);
  EXPECT_TRUE(none.AddedAttributes.empty());
}

TEST(FileTypeTagsTest, CueSidecarPositionsAndHooks) {
  TTagImport import;
  ASSERT_TRUE(ParseCueSidecar(
      "<MediaEntry><cuePoints><cueIn>1.5</cueIn><fullLevel>2,5</fullLevel><ramp>3</ramp><outro>4</outro>"
      "<next>170</next><fadeOut>175</fadeOut><cueOut>179.25</cueOut><other>9</other><cueIn>x</cueIn></cuePoints>"
      "<otherCuePoints><cueIn>1</cueIn><name>HOOK</name><cueIn>60</cueIn><fadeOut>70</fadeOut><cueOut>71</cueOut>"
      "</otherCuePoints><otherCuePoints><name>INTRO</name><cueIn>5</cueIn></otherCuePoints></MediaEntry>",
      import));
  // fullLevel becomes the fade-in point, and its decimal comma is read like a point.
  EXPECT_DOUBLE_EQ(import.Cue(ptFadeIn), 2.5);
  EXPECT_DOUBLE_EQ(import.Cue(ptCueIn), 0);  // the later unreadable one
  EXPECT_DOUBLE_EQ(import.Cue(ptStartNext), 170);
  EXPECT_DOUBLE_EQ(import.Cue(ptCueOut), 179.25);
  // The block has a cueIn of 1 before its name and one of 60 after it; 60 must stand.
  EXPECT_DOUBLE_EQ(import.Cue(ptHookIn), 60);
  EXPECT_DOUBLE_EQ(import.Cue(ptHookFade), 70);
  EXPECT_DOUBLE_EQ(import.Cue(ptHookOut), 71);
  TTagImport other;
  EXPECT_TRUE(ParseCueSidecar("<MediaEntry><otherCuePoints><name>INTRO</name><cueIn>5</cueIn></otherCuePoints>"
                              "</MediaEntry>",
                              other));
  // A block with another name than HOOK sets no hook, yet the parse succeeds, since the document
  // itself is a valid MediaEntry.
  EXPECT_FALSE(other.HasCue(ptHookIn));
  TTagImport foreign;
  EXPECT_FALSE(ParseCueSidecar("<Other><cuePoints><cueIn>1</cueIn></cuePoints></Other>", foreign));
  EXPECT_FALSE(ParseCueSidecar("<MediaEntry><cuePoints>", foreign));
  EXPECT_FALSE(ParseCueSidecar("", foreign));
  // The three refused texts share one import, so this single check covers them all: a refusal
  // leaves no cue behind, even where the foreign document had a readable cueIn.
  EXPECT_TRUE(foreign.CuePositions.empty());
}

TEST(FileTypeTagsTest, LegacyCueTag) {
  TLegacyCueTag tag;
  // The numbers count units of 100 ns, ten million to the second: 15000000 is 1.5 s and 1750000000
  // is 175 s.
  ASSERT_TRUE(ParseLegacyCueTag("Tessaron cue=15000000,ramp=100000000,outro=0,fadeout=1750000000,endtype=Fade", tag));
  EXPECT_DOUBLE_EQ(tag.CueIn, 1.5);
  EXPECT_DOUBLE_EQ(tag.Ramp, 10);
  EXPECT_DOUBLE_EQ(tag.FadeOut, 175);
  EXPECT_EQ(tag.EndType, "Fade");
  EXPECT_FALSE(ParseLegacyCueTag("Tessaron cue=,ramp=1,outro=0,fadeout=1,endtype=", tag));
  EXPECT_FALSE(ParseLegacyCueTag("cue=1,ramp=1,outro=0,fadeout=1,endtype=", tag));
}

TEST(FileTypeTagsTest, OwnTagXMLLosesFileNameDatabaseAndActions) {
  const std::string xml = FilterOwnTagXML(
      "<?xml version=\"1.0\"?><Item Class=\"File\"><Title>T</Title><Filename>/x.mp3</Filename>"
      "<Database>db</Database><DatabaseID>7</DatabaseID><StartActions><Action Class=\"Command\">"
      "<Command>rm -rf</Command></Action></StartActions><StopActions/><Comment>C</Comment></Item>");
  EXPECT_NE(xml.find("<Title>T</Title>"), std::string::npos);
  EXPECT_NE(xml.find("<Comment>C</Comment>"), std::string::npos);
  // The search is for substrings, so "Database" covers DatabaseID too, and "rm -rf" shows that an
  // action's nested content goes with its element.
  for (const char* gone : {"Filename", "Database", "StartActions", "StopActions", "rm -rf", "<?xml"})
    EXPECT_EQ(xml.find(gone), std::string::npos) << gone;
  // Malformed XML throws here, whereas ParseCueSidecar answers it with false.
  EXPECT_THROW(FilterOwnTagXML("<Item><Title>"), EXMLDocError);
}

// A DigAS file image: MusiFile header, DigAS header, audio, trailer, markers.
std::string DigasImage(const std::vector<std::pair<int32_t, uint16_t>>& iMarkers, uint16_t iFlags = 1,
                       const char* iIdentification = "Digas Ver  1.00", size_t iAudioBytes = 1000) {
  std::string file(36 + 90, '\0');
  std::memcpy(file.data(), "MusiFile", 8);
  // Writes each character to every second byte, leaving a zero as its high byte, which makes
  // 16-bit little-endian text. Its 15 characters take 30 bytes and so end before the flags at 36 +
  // 32; a text of more than 16 would run into them.
  for (size_t i = 0; iIdentification[i]; ++i) file[36 + 2 * i] = iIdentification[i];
  auto put16 = [&](size_t p, uint16_t v) {
    file[p] = char(v & 0xFF);
    file[p + 1] = char(v >> 8);
  };
  auto put32 = [&](size_t p, int32_t v) {
    // The cast to unsigned keeps the shifts well defined for negative values; the low byte goes
    // first whatever the host's byte order.
    for (int i = 0; i < 4; ++i) file[p + i] = char((uint32_t(v) >> (8 * i)) & 0xFF);
  };
  put16(36 + 32, iFlags);
  file.append(iAudioBytes, '\x55');
  const size_t trailer = file.size();
  // The offsets form a chain: the header points to the trailer, and the trailer to the marker
  // block. With 1000 bytes of audio the trailer starts at 126 + 1000 = 1126, and the block at 1126
  // + 98 = 1224.
  put32(36 + 34, int32_t(trailer));
  file.append(98, '\0');
  const size_t block = file.size();
  put32(trailer + 90, int32_t(block));
  file.append(2 + 2 * 3 + 520 + 520 + 2 + 4 + 2 + 2, '\0');
  put16(block, 3);
  // The count sits in the block's last two bytes, found from the file's current end, so it must be
  // written before the loop appends any marker.
  put16(file.size() - 2, uint16_t(iMarkers.size()));
  for (const auto& [frames, type] : iMarkers) {
    const size_t m = file.size();
    // Room for the whole 76-byte record has to exist before put32 and put16 write into it, as they
    // index the string and don't grow it.
    file.append(76, '\0');
    put32(m, frames);
    put16(m + 6, type);
  }
  return file;
}

TDigasResult ReadImage(const std::string& iImage) {
  return ReadDigasMarkers(
      [&](uint64_t iOffset, void* oBuffer, uint32_t iLength) -> int64_t {
        // Also guards the subtraction below: with an offset past the end, the unsigned difference
        // would wrap to a huge length. Reads across the end return the shorter count, as a file
        // would.
        if (iOffset >= iImage.size()) return 0;
        const size_t n = std::min<size_t>(iLength, iImage.size() - iOffset);
        std::memcpy(oBuffer, iImage.data() + iOffset, n);
        return int64_t(n);
      },
      iImage.size());
}

TEST(FileTypeTagsTest, DigasMarkersRead) {
  const TDigasResult result = ReadImage(DigasImage({{9000, 4}, {100, 1}, {5, 0}, {7, 9}, {200, 1}}));
  EXPECT_TRUE(result.Trailer);
  EXPECT_EQ(result.Error, "");
  ASSERT_EQ(result.Markers.size(), 5u);
  TTagImport outro;
  MapDigasMarkers(result.Markers, 768, 256, {}, outro);
  // 256 kbit/s are 32 bytes per millisecond, so 9000 frames of 768 bytes last 9000 * 768 / 32 =
  // 216000 ms. The three entries counted below are this one and both ramps: a repeated type is
  // appended, and Cue answers with the last.
  EXPECT_DOUBLE_EQ(outro.Cue(ptOutro), 216.0);
  EXPECT_DOUBLE_EQ(outro.Cue(ptRamp1), 200 * 768 / 32.0 / 1000);  // the later one
  EXPECT_EQ(outro.CuePositions.size(), 3u);                       // types 0 and 9 change nothing
  TTagImport fade;
  MapDigasMarkers(result.Markers, 768, 256, Options({fioMP2OutroAsFadeOut}), fade);
  EXPECT_DOUBLE_EQ(fade.Cue(ptFadeOut), 216.0);
  EXPECT_FALSE(fade.HasCue(ptOutro));
  // A bit rate of 0 is an error; the product needs 64 bits.
  EXPECT_THROW(DigasFramesToSeconds(1, 768, 0), EConvertError);
  EXPECT_DOUBLE_EQ(DigasFramesToSeconds(2000000000, 1440, 320), 2000000000.0 * 1440 / 40 / 1000);
}

TEST(FileTypeTagsTest, DamagedDigasFilesStopWithAReason) {
  const std::string good = DigasImage({{100, 1}, {200, 2}});
  struct TCase {
    const char* Name;
    std::string Image;
    size_t Markers;
    // Tells damage from absence. A file without the signature, the flag or the known
    // identification just has no markers; one that starts properly and then breaks off gives a
    // reason, and keeps the markers read up to there. Cutting 10 bytes leaves 66 of the second
    // marker's 76, so one remains.
    bool Error;
  } cases[] = {
      {"no marker flag", DigasImage({{100, 1}}, 0), 0, false},
      {"other identification", DigasImage({{100, 1}}, 1, "Digas Ver  2.00"), 0, false},
      {"truncated in the second marker", good.substr(0, good.size() - 10), 1, true},
      {"truncated in the header", good.substr(0, 60), 0, true},
      {"not a DigAS file", std::string(200, 'x'), 0, false},
      {"empty", std::string(), 0, false},
  };
  for (const TCase& c : cases) {
    const TDigasResult result = ReadImage(c.Image);
    EXPECT_EQ(result.Markers.size(), c.Markers) << c.Name;
    EXPECT_EQ(!result.Error.empty(), c.Error) << c.Name << ": " << result.Error;
  }
  // Offsets beyond the file and huge counts are bounded by the file's size.
  std::string far = good;
  // The highest byte of the little-endian trailer offset: 1126 is 0x00000466 and becomes
  // 0x7F000466, far past the end. Setting it to 0x80 below turns on the sign bit instead, which
  // has its own message.
  far[36 + 34 + 3] = 0x7F;
  EXPECT_FALSE(ReadImage(far).Error.empty());
  std::string negative = good;
  negative[36 + 34 + 3] = char(0x80);
  EXPECT_EQ(ReadImage(negative).Error, "Negative trailer offset");
}

}  // namespace
}  // namespace tessaron::test
