/*
 * Checks how cue sheet text becomes a list of track entries, and how titles and times are written
 * for such a sheet. Some tests save a sheet in a temporary folder and load it through the cue data
 * object; others hand a string to the parser and compare the whole result. The write side is
 * covered by building a sheet with the quoting and time helpers and parsing it again. The last
 * test fills the list from XML instead. No state passes between tests, as gtest builds a new
 * fixture for each.
 */
#include "model/CueData.h"

#include <gtest/gtest.h>

#include "framework/SXMLDocument.h"
#include "model/CueSheet.h"
#include "model/ItemTestSupport.h"
#include "support/TestSupport.h"

namespace tessaron {
namespace {

class CueDataTest : public ::testing::Test {
 protected:
  TRef<test::TItemTestInstance> instance = test::NewItemTestInstance();
  test::TTempDir dir;
  TRef<TCueData> NewCueData() { return CreateObject<TCueData>(TRef<IInstanceData>(instance.get())); }
  std::string Sheet(const std::string& iName, const std::string& iText) {
    test::WriteFileBytes(dir.Path() / iName, iText);
    return dir / iName;
  }
  // The tests use the result without checking it, so the index must be in range and the entry must
  // be a track.
  static TRef<ITrackCueDataItem> Track(const TRef<ICueData>& iList, int32_t iIndex) {
    return Supports<ITrackCueDataItem>(iList->GetItem(iIndex));
  }
};

TEST_F(CueDataTest, TwoTracksWithTheirIndexTimes) {
  TRef<TCueData> cues = NewCueData();
  // The sheet's own PERFORMER and TITLE stand before the first TRACK. The second track has no
  // PERFORMER, which shows below that it gets an empty artist and not "Sheet artist".
  cues->LoadFromCueSheet(Sheet("two.cue",
                               "PERFORMER \"Sheet artist\"\r\n"
                               "TITLE \"Sheet title\"\r\n"
                               "FILE \"mix.wav\" WAVE\r\n"
                               "  TRACK 01 AUDIO\r\n"
                               "    TITLE \"First\"\r\n"
                               "    PERFORMER \"Artist One\"\r\n"
                               "    REM FILENAME \"C:\\music\\first.mp3\"\r\n"
                               "    REM ID \"4711\"\r\n"
                               "    INDEX 01 00:00:00\r\n"
                               "  TRACK 02 AUDIO\r\n"
                               "    TITLE \"Second\"\r\n"
                               "    INDEX 01 03:25:37\r\n"));
  ASSERT_EQ(cues->GetCount(), 2);
  TRef<ITrackCueDataItem> first = Track(TRef<ICueData>(cues.get()), 0);
  EXPECT_DOUBLE_EQ(first->GetPosition(), 0.0);
  EXPECT_EQ(first->GetTitle(), "First");
  EXPECT_EQ(first->GetArtist(), "Artist One");
  EXPECT_EQ(first->GetFilename(), "C:\\music\\first.mp3");
  EXPECT_EQ(first->GetDatabaseID(), "4711");
  EXPECT_EQ(first->GetParameters(), "Artist One - First");
  EXPECT_EQ(first->GetDescription(), "Track Marker");
  TRef<ITrackCueDataItem> second = Track(TRef<ICueData>(cues.get()), 1);
  // The last field of an index time counts frames of 1/75 second: 03:25:37 is 180 + 25 + 37/75,
  // about 205.493 seconds.
  EXPECT_NEAR(second->GetPosition(), 3 * 60 + 25 + 37 / 75.0, 1e-9);
  EXPECT_EQ(second->GetArtist(), "");
  EXPECT_EQ(second->GetParameters(), "Second");
}

TEST_F(CueDataTest, SheetLinesAsThePartsOfTheFormatSay) {
  struct TCase {
    const char* Name;
    std::string Text;
    std::vector<TCueSheetTrack> Expected;
  };
  // Expected values start with position, title and artist. In the tab case 01:00:75 gives 60 + 0 +
  // 75/75 = 61, so a frame number of 75 carries into the next second. In the INDEX 00 case the
  // second track ends at 10 and not at 9, as its INDEX 00 line is passed over.
  const std::vector<TCase> cases = {
      {"no indentation: nothing", "TRACK 01 AUDIO\nTITLE \"A\"\nINDEX 01 00:10:00\n", {}},
      {"INDEX 00 leaves the position",
       "  TRACK 01 AUDIO\n    INDEX 00 00:01:00\n  TRACK 02 AUDIO\n    INDEX 00 00:09:00\n    INDEX 01 00:10:00\n",
       {{0, "", "", "", ""}, {10, "", "", "", ""}}},
      {"missing fields", "  TRACK 01 AUDIO\n  TRACK 02 AUDIO\n    PERFORMER \"P\"\n",
       {{0, "", "", "", ""}, {0, "", "P", "", ""}}},
      {"inner quotes kept", "  TRACK 01 AUDIO\n    TITLE \"Say \"Hi\" now\"\n", {{0, "Say \"Hi\" now", "", "", ""}}},
      {"unquoted value", "  TRACK 01 AUDIO\n    TITLE Plain words  \n    PERFORMER  Someone\n",
       {{0, "Plain words", "Someone", "", ""}}},
      {"missing closing quote", "  TRACK 01 AUDIO\n    TITLE \"Open end\n", {{0, "Open end", "", "", ""}}},
      {"empty quotes", "  TRACK 01 AUDIO\n    TITLE \"\"\n", {{0, "", "", "", ""}}},
      {"tab indentation and CR line ends", "\tTRACK 01 AUDIO\r\tTITLE \"T\"\r\tINDEX 01 01:00:75\r",
       {{61, "T", "", "", ""}}},
      {"one file named twice", "FILE \"a.wav\" WAVE\n  TRACK 01 AUDIO\nFILE \"a.wav\" WAVE\n  TRACK 02 AUDIO\n",
       {{0, "", "", "", ""}, {0, "", "", "", ""}}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(ParseCueSheetText(c.Text), c.Expected);
  }
}

TEST_F(CueDataTest, SeveralFilesGiveAClearErrorAndKeepTheList) {
  TRef<TCueData> cues = NewCueData();
  cues->LoadFromCueSheet(Sheet("one.cue", "  TRACK 01 AUDIO\n    TITLE \"Kept\"\n"));
  // The error depends on two different names: the table above has a sheet that names "a.wav" twice
  // and parses without one.
  const std::string path = Sheet("cd.cue",
                                 "FILE \"disc1.wav\" WAVE\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
                                 "FILE \"disc2.wav\" WAVE\n  TRACK 02 AUDIO\n    INDEX 01 00:00:00\n");
  try {
    cues->LoadFromCueSheet(path);
    FAIL() << "no error";
  } catch (const ECueSheetError& e) {
    EXPECT_NE(e.Message().find("more than one audio file"), std::string::npos) << e.Message();
    EXPECT_NE(e.Message().find("cd.cue"), std::string::npos) << e.Message();
  }
  // A failed load must leave the earlier entry in place, so the list may be replaced only after
  // the sheet has been accepted.
  ASSERT_EQ(cues->GetCount(), 1);
  EXPECT_EQ(Track(TRef<ICueData>(cues.get()), 0)->GetTitle(), "Kept");
  EXPECT_THROW(cues->LoadFromCueSheet(dir / "missing.cue"), EInOutError);
  EXPECT_EQ(cues->GetCount(), 1);
}

TEST_F(CueDataTest, QuotedTextsReadBackAsWritten) {
  EXPECT_EQ(CueSheetQuote("Say \"Hi\""), "\"Say 'Hi'\"");
  // CR and LF each become one blank, hence the two blanks between the words.
  EXPECT_EQ(CueSheetQuote("two\r\nlines"), "\"two  lines\"");
  const std::string sheet = "  TRACK 01 AUDIO\n    TITLE " + CueSheetQuote("\"Quoted\" title") + "\n    PERFORMER " +
                            CueSheetQuote("A \"B\"") + "\n    INDEX 01 " + CueSheetIndexTime(61.5) + "\n";
  const auto tracks = ParseCueSheetText(sheet);
  ASSERT_EQ(tracks.size(), 1u);
  EXPECT_EQ(tracks[0].Title, "'Quoted' title");
  EXPECT_EQ(tracks[0].Artist, "A 'B'");
  // Half a second is 37.5 frames and is cut to 37, so the position read back is about 61.493 and
  // not 61.5.
  EXPECT_EQ(CueSheetIndexTime(61.5), "01:01:37");
  EXPECT_NEAR(tracks[0].Position, 61 + 37 / 75.0, 1e-9);
  // Times below zero are written as the start of the file.
  EXPECT_EQ(CueSheetIndexTime(-3), "00:00:00");
}

TEST_F(CueDataTest, EntriesOfUnknownAndMarkerClassesAreSkipped) {
  TRef<TCueData> cues = NewCueData();
  cues->LoadFromXML(CreateXMLDocFromXML("<CueData>"
                                        "<CueDataItem Class=\"Marker\" Type=\"FadeOut\" Position=\"180\"/>"
                                        "<CueDataItem Class=\"NoSuchKind\" Position=\"5\"/>"
                                        "<CueDataItem Class=\"Track\" Position=\"12.500\"><Title>T</Title>"
                                        "</CueDataItem></CueData>")
                        ->GetDocumentElement());
  ASSERT_EQ(cues->GetCount(), 1);
  EXPECT_DOUBLE_EQ(cues->GetItem(0)->GetPosition(), 12.5);
  // The skipped entries leave no trace in the saved form either.
  EXPECT_EQ(cues->GetXML(false),
            "<CueData><CueDataItem Class=\"Track\" Position=\"12.500\"><Title>T</Title></CueDataItem></CueData>");
}

}  // namespace
}  // namespace tessaron
