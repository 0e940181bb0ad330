// The library in the music schedulers' formats: MusicMaster's tab-separated
// lines, MusicGen's fixed columns, Raduga's album and rotation files.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "db/ExchangeTestSupport.h"
#include "db/exchange/SchedulerExports.h"
#include "framework/StringsAdapter.h"
#include "framework/TextHelpers.h"
#include "model/ExchangeHelpers.h"

namespace tessaron::test {
namespace {

// Songs are saved to the test library, exported by ID through one of the exporter classes and
// compared line by line with the expected format. Export does the shared work: it writes the file,
// requires a closing CR LF and returns the lines without their ends. The exporters differ only in
// the class given as template argument, so the same IDs can be checked in several formats.
class SchedulerExportTest : public ExchangeDBTest {
 protected:
  template <class T>
  std::vector<std::string> Export(const std::vector<std::string>& iIDs) {
    TRef<IStrings> ids(new TStringsAdapter());
    for (const std::string& id : iIDs) ids->Add(id);
    const std::string file = Path("export.txt");
    // A test may export several times to the same path. Removing the file first keeps the result
    // of an earlier export from passing as the new one.
    std::filesystem::remove(file);
    CreateObject<T>(Inst())->ExportIDs(fDB, ids, file, nullptr);
    const std::string text = ReadFileBytes(file);
    EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
    std::vector<std::string> lines;
    size_t start = 0;
    // Only CR LF ends a line: "a\r\nb\r\n" gives "a" and "b". A line break that slipped through
    // from a title as CR LF would therefore show up as an extra line in the count.
    for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
      lines.push_back(text.substr(start, end - start));
    return lines;
  }
};

TEST_P(SchedulerExportTest, MusicMasterWritesNineTabbedValues) {
  const std::string song = AddSong("Artist", "Song", "/srv/music/song.mp3", [](IPlaylistItem& i) {
    i.SetDuration(3605);
    // Fractions of a second are dropped, not rounded: 12.7 is written as 00:12.
    i.SetCuePosition(ptRamp1, 12.7);
    i.SetCuePosition(ptRamp3, 61);
    i.SetExternalID("MM-7");
  });
  std::vector<std::string> lines = Export<TMusicMasterDBExporter>({song});
  ASSERT_EQ(lines.size(), 1u);
  // An hour and five seconds shows as 00:05; Ramp2 at 0 is empty.
  EXPECT_EQ(lines[0], song + "\tArtist\tSong\t00:05\t00:05\t00:12\t\t01:01\t/srv/music/song.mp3");
  // With this option the first value is the external ID stored with the song instead of the
  // database ID.
  fDB->SetOptions({dboUseExternalIDs});
  lines = Export<TMusicMasterDBExporter>({song});
  EXPECT_EQ(lines[0].substr(0, 5), "MM-7\t");
}

TEST_P(SchedulerExportTest, MusicGenKeepsItsColumnsWhateverTheValues) {
  // Ten letters more than the title column holds, so the columns after it would move if the title
  // were not cut.
  const std::string title(50, 'T');
  const std::string song = AddSong("Artist", title, "/srv/music/long.mp3", [](IPlaylistItem& i) {
    i.SetDuration(245.5);
    i.SetCuePosition(ptRamp1, 12.7);
  });
  std::vector<std::string> lines = Export<TMusicGenDBExporter>({song});
  ASSERT_EQ(lines.size(), 2u);
  // The heading is one byte shorter than a record, because a record ends with a blank after its
  // last column.
  EXPECT_EQ(lines[0].size(), 448u);
  EXPECT_EQ(lines[0].substr(0, 21), "IDENT_____ TITEL_____");
  EXPECT_EQ(lines[0].substr(lines[0].size() - 24), "AUX_____________________");
  const std::string& line = lines[1];
  ASSERT_EQ(line.size(), 449u);
  EXPECT_EQ(line.back(), ' ');
  EXPECT_EQ(Trim(line.substr(0, 10)), song);
  // Columns are separated by one blank: the ID takes bytes 0 to 9, the title starts at 11 and,
  // being 40 wide, puts the artist at 52.
  EXPECT_EQ(line.substr(11, 40), std::string(40, 'T'));
  EXPECT_EQ(Trim(line.substr(52, 40)), "Artist");
  // The ramp is cut to whole seconds before it is written in milliseconds, so 12.7 gives 12000.
  EXPECT_EQ(Trim(line.substr(114, 5)), "12000");
  EXPECT_EQ(line.substr(120, 8), "00:04:05");
  EXPECT_EQ(Trim(line.substr(129, 255)), "/srv/music/long.mp3");
  EXPECT_EQ(line.substr(385, 8), "00:04:05");
  // This column keeps the fraction: 245.5 seconds are 245500 milliseconds, filled with zeros to
  // eight digits.
  EXPECT_EQ(line.substr(394, 8), "00245500");
}

// Titles and artists with line breaks, tabs and letters of two, three and
// four bytes: every record stays on one line, MusicMaster keeps nine values
// and MusicGen's columns stay where they are, counted in the file's bytes.
TEST_P(SchedulerExportTest, RecordsStayOnOneLineAndColumnsInPlaceWhateverTheText) {
  // The padding is counted in bytes. "Ärger über Öl" has 13 letters but 16 bytes, so 24 blanks
  // fill the 40. In the line break case CR and LF each become a blank: 8 + 2 + 8 bytes and 22
  // blanks.
  struct TCase {
    std::string fTitle;
    std::string fArtist;
    std::string fTitleColumn;  // MusicGen's title column, 40 bytes
  } cases[] = {
      {"Line one\r\nline two", "Tab\tArtist", "Line one  line two" + std::string(22, ' ')},
      {"Ärger über Öl", "Mötley Crüe", "Ärger über Öl" + std::string(24, ' ')},
      {std::string(19, 'x') + "é" + std::string(30, 'y'), "A", std::string(19, 'x') + "é" + std::string(19, 'y')},
      // A letter that would be cut in two is left out whole.
      {std::string(39, 'x') + "€", "B", std::string(39, 'x') + " "},
      {"\xF0\x9F\x8E\xB5 Notes\n", "C", "\xF0\x9F\x8E\xB5 Notes " + std::string(29, ' ')},
  };
  for (const TCase& c : cases) {
    const std::string song = AddSong(c.fArtist, c.fTitle, "/srv/music/song.mp3");
    std::vector<std::string> lines = Export<TMusicMasterDBExporter>({song});
    ASSERT_EQ(lines.size(), 1u) << c.fTitle;
    // Eight tabs separate nine values. A tab kept from the artist would make it nine tabs.
    EXPECT_EQ(std::count(lines[0].begin(), lines[0].end(), '\t'), 8) << c.fTitle;
    lines = Export<TMusicGenDBExporter>({song});
    ASSERT_EQ(lines.size(), 2u) << c.fTitle;
    EXPECT_EQ(lines[1].size(), 449u) << c.fTitle;
    EXPECT_EQ(lines[1].substr(11, 40), c.fTitleColumn) << c.fTitle;
    EXPECT_EQ(lines[1].substr(51, 1), " ") << c.fTitle;
    // The file name stands far behind title and artist, so finding it at byte 129 shows that
    // neither of them shifted the columns.
    EXPECT_EQ(lines[1].substr(129, 19), "/srv/music/song.mp3") << c.fTitle;
  }
}

TEST_P(SchedulerExportTest, RadugaFilesListFileItemsOnly) {
  const std::vector<std::string> ids = {AddSong("A", "One"), AddSong("B", "Two"), AddSong("C", "Three")};
  EXPECT_EQ(Export<TRadugaRotationDBExporter>(ids),
            (std::vector<std::string>{"[playlist]", "NumberOfEntries=3", "NextIndex=1", "File1=/srv/music/One.mp3",
                                      "File2=/srv/music/Two.mp3", "File3=/srv/music/Three.mp3"}));
  EXPECT_EQ(Export<TRadugaAlbumDBExporter>(ids),
            (std::vector<std::string>{"/srv/music/One.mp3", "/srv/music/Two.mp3", "/srv/music/Three.mp3"}));
  // Shuffled: every item once.
  std::vector<std::string> shuffled = Export<TShuffledRadugaAlbumDBExporter>(ids);
  // The shuffled order is not predictable, so the lines are sorted before the comparison; by name,
  // Three comes before Two.
  std::sort(shuffled.begin(), shuffled.end());
  EXPECT_EQ(shuffled, (std::vector<std::string>{"/srv/music/One.mp3", "/srv/music/Three.mp3", "/srv/music/Two.mp3"}));
  std::vector<std::string> rotation = Export<TShuffledRadugaRotationDBExporter>(ids);
  ASSERT_EQ(rotation.size(), 6u);
  // The entries are numbered after shuffling: whichever song comes first, its line starts with
  // File1.
  EXPECT_EQ(rotation[3].substr(0, 6), "File1=");

  // Another kind of item ends the export without a file.
  TRef<IPlaylistItem> dummy = CreateExchangeDummyItem(Inst(), "Jingle Bed", "");
  const std::string dummyID = fDB->SavePlaylistItemEx(dummy, {soAddItem}, "")->GetDatabaseID();
  TRef<IStrings> list(new TStringsAdapter());
  // A valid song goes first, so the error comes with an exportable item already in the list and
  // the check below also rules out a file holding just that song.
  list->Add(ids[0]);
  list->Add(dummyID);
  try {
    CreateObject<TRadugaRotationDBExporter>(Inst())->ExportIDs(fDB, list, Path("r.rotation"), nullptr);
    ADD_FAILURE() << "exported";
  } catch (const EMessage& e) {
    EXPECT_STREQ(e.what(), "Error: Cannot export the item \"Jingle Bed\" - only files are supported.");
  }
  EXPECT_FALSE(std::filesystem::exists(Path("r.rotation")));
  // MusicMaster writes an empty file name instead.
  EXPECT_EQ(Export<TMusicMasterDBExporter>({dummyID})[0].back(), '\t');
  EXPECT_TRUE(TRadugaRotationDBExporter::SupportsExtension("rotation"));
}

TESSARON_EXCHANGE_TEST_SUITE(SchedulerExportTest);

}  // namespace
}  // namespace tessaron::test
