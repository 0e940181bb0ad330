// Libraries of other playout systems onto the items of the database: SAM4
// export lines of both layouts with their settings and cue texts, Carmen
// rows with positions counted from the end, and Access files that cannot be
// read.
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>

#include <csignal>

#include <chrono>

#include <map>
#include <string>
#include <vector>

#include "db/ExchangeTestSupport.h"
#include "support/Sanitizers.h"
#include "db/exchange/CSVText.h"
#include "db/exchange/OtherSystemsImport.h"

namespace tessaron::test {
namespace {

// A table of rows given as field maps.
class TMemoryAccessTable : public IAccessTable {
 public:
  // Takes the rows by value and moves them in, so the table does not depend on the caller's data.
  explicit TMemoryAccessTable(std::vector<std::map<std::string, std::string>> iRows) : fRows(std::move(iRows)) {}
  int64_t RowCount() override { return int64_t(fRows.size()); }
  // The start value size_t(-1) wraps to 0 on the first increment, which is defined for unsigned
  // types. One call to Next() is therefore needed before the first row can be read, also after
  // Rewind().
  bool Next() override { return ++fRow < fRows.size(); }
  void Rewind() override { fRow = size_t(-1); }
  // Needs a current row, that is, a preceding Next() that returned true. A column the row does not
  // have reads as an empty text, so a test row need only name the fields that matter.
  std::string Field(const std::string& iName) override {
    auto it = fRows[fRow].find(iName);
    return it == fRows[fRow].end() ? std::string() : it->second;
  }

 private:
  std::vector<std::map<std::string, std::string>> fRows;
  size_t fRow = size_t(-1);
};

// Adds the SAM4 line builder to the exchange fixture, whose database, items and snapshots the
// tests below use.
class OtherSystemsImportTest : public ExchangeDBTest {
 protected:
  // A SAM4 line of the layout's width with the values at their columns.
  static std::string SAM4Line(size_t iColumns, const std::map<size_t, std::string>& iValues) {
    // Columns without a value stay empty. Keys count from 0 and must be below iColumns, as the
    // assignment below does not check them. Joining as CSV keeps a title such as "New Title, Long"
    // in one column.
    std::vector<std::string> values(iColumns);
    for (const auto& [column, value] : iValues) values[column] = value;
    return JoinCSVLine(values) + "\r\n";
  }
};

TEST_P(OtherSystemsImportTest, SAM4LinesCopyTheirValuesAndCueTexts) {
  // The item starts with a fade-out and a start-next point, so the first case can show that a cue
  // text without f and x leaves both alone.
  const std::string song = AddSong("Old", "Old", "/srv/music/sam.mp3", [](IPlaylistItem& i) {
    i.SetCuePosition(ptFadeOut, 170);
    i.SetCuePosition(ptStartNext, 168);
  });
  // The cases run in this order on the same item, and the expected values build on each other. Cue
  // texts count in milliseconds: "c=1500 i=12000" gives 1.5 and 12 seconds. The 12 is still
  // expected in the later cases, whose texts have no i. The last case switches the fade-out
  // setting off, so its f and x are ignored and 165.5 and 160 remain from the second.
  struct TCase {
    const char* fName;
    bool fNewLayout;
    bool fFadeOutSetting;
    std::string fCueText;
    double fCueIn, fRamp1, fFadeOut, fStartNext;
  } cases[] = {
      {"old layout, c and i only", false, true, "c=1500 i=12000", 1.5, 12, 170, 168},
      {"new layout, all four", true, true, "x=160000&f=165500&c=250", 0.25, 12, 165.5, 160},
      {"fade-out setting off", true, false, "f=1000 x=2000", 0.25, 12, 165.5, 160},
  };
  for (const TCase& c : cases) {
    auto importer = CreateObject<TSAM4NewDBImporter>(Inst());
    auto old = CreateObject<TSAM4DBImporter>(Inst());
    // Both importers exist in every round; the reference picks the one for the layout, and the
    // rest of the loop works on the common base class.
    TBaseSAM4DBImporter& sam = c.fNewLayout ? static_cast<TBaseSAM4DBImporter&>(*importer) : *old;
    const size_t columns = c.fNewLayout ? 50 : 45;
    std::map<size_t, std::string> values;
    if (c.fNewLayout)
      values = {{0, "17"}, {1, "New Artist"}, {2, "New Title, Long"}, {6, "/srv/music/sam.mp3"}, {9, "S"},
                {21, "The Album"}, {26, "ISRC-1"}, {30, "1999"}, {31, "Pop"}, {34, "note"}, {36, "cover.jpg"},
                {41, c.fCueText}};
    else
      values = {{0, "17"}, {1, "/srv/music/sam.mp3"}, {14, "Old Artist"}, {15, "Old Title"}, {16, "Album"},
                {21, "ISRC-0"}, {25, "1998"}, {26, "Rock"}, {29, "old note"}, {36, c.fCueText}};
    // Four lines: the header, a good line, the same line one column short, and a line of full
    // width whose path names no item. The header counts neither as imported nor as skipped, which
    // gives the counts of 1 and 2 at the end.
    std::string text = SAM4Line(columns, {{0, c.fNewLayout ? "songID" : "ID"}}) + SAM4Line(columns, values) +
                       SAM4Line(columns - 1, values) + SAM4Line(columns, {{0, "1"}, {size_t(c.fNewLayout ? 6 : 1), "/none.mp3"}});
    // Without a configuration the importer keeps the settings it has.
    sam.fImportFadeOut = c.fFadeOutSetting;
    WriteFileBytes(Path("sam4.csv"), text);
    std::string error;
    // The exception is turned into a text so that a failure is reported together with the name of
    // its case.
    try {
      sam.ImportFile(fDB, Path("sam4.csv"), nullptr);
    } catch (const std::exception& e) {
      error = e.what();
    }
    EXPECT_EQ(error, "") << c.fName;
    // The item is fetched again after the import, so the checks see what the import stored.
    TRef<IPlaylistItem> item = Item(song);
    EXPECT_EQ(item->GetTitle(), c.fNewLayout ? "New Title, Long" : "Old Title") << c.fName;
    EXPECT_DOUBLE_EQ(item->GetCuePosition(ptCueIn), c.fCueIn) << c.fName;
    EXPECT_DOUBLE_EQ(item->GetCuePosition(ptRamp1), c.fRamp1) << c.fName;
    EXPECT_DOUBLE_EQ(item->GetCuePosition(ptFadeOut), c.fFadeOut) << c.fName;
    EXPECT_DOUBLE_EQ(item->GetCuePosition(ptStartNext), c.fStartNext) << c.fName;
    EXPECT_EQ(item->GetAttributes()->GetValue("Genre"), c.fNewLayout ? "Pop" : "Rock") << c.fName;
    // These two attributes come from columns 9 and 36, which the test fills with such values in
    // the new layout only.
    if (c.fNewLayout) {
      EXPECT_EQ(item->GetAttributes()->GetValue("SAM4 Songtype"), "S");
      EXPECT_EQ(item->GetAttributes()->GetValue("Picture"), "cover.jpg");
    }
    // The line of 44 or 49 values and the one without item are left out.
    EXPECT_EQ(sam.fImported, 1) << c.fName;
    EXPECT_EQ(sam.fSkipped, 2) << c.fName;
  }
}

TEST_P(OtherSystemsImportTest, CarmenPositionsFromTheEndStayUnsetWithoutAValue) {
  // The durations are needed because Outtro, OuttroMix and Mix count back from the end of the
  // item. Without one there would be nothing to subtract from.
  const std::string song = AddSong("A", "Song", "/srv/music/carmen.mp3", [](IPlaylistItem& i) { i.SetDuration(200); });
  const std::string jingle = AddSong("J", "Jingle", "/srv/music/jingle.mp3", [](IPlaylistItem& i) { i.SetDuration(12); });
  struct TCase {
    const char* fName;
    std::string fOuttro;
    std::string fMix;
    // With a duration of 200 seconds, 10000 milliseconds before the end is 190 and 2500 is 197.5.
    // A value of 300000 would lie 100 seconds before the start, so the point stays unset. Unset
    // reads as 0 here.
    double fOutro, fFadeOut;
  } cases[] = {
      {"10 s before the end", "10000", "2500", 190, 197.5},
      {"0 keeps the points unset", "0", "0", 0, 0},
      {"no value keeps them unset", "", "", 0, 0},
      {"beyond the duration", "300000", "", 0, 0},
  };
  for (const TCase& c : cases) {
    // Points of an earlier import are gone first.
    TRef<IPlaylistItem> reset = Item(song);
    reset->SetCuePosition(ptOutro, 0);
    reset->SetCuePosition(ptFadeOut, 0);
    fDB->SavePlaylistItem(reset);
    // The second row has a path that no item has. It must be counted as skipped and must not stop
    // the import.
    TMemoryAccessTable table({{{"path", "/srv/music/carmen.mp3"}, {"Artiest", "Carmen Artist"}, {"Titel", "Carmen Title"},
                               {"Intro", "12000"}, {"Cue", "500"}, {"Outtro", c.fOuttro}, {"OuttroMix", c.fMix},
                               {"TrackID", "T-1"}, {"Jaartal", "1984"}, {"Genre", "Pop"}},
                              {{"path", "/srv/music/nothing.mp3"}}});
    // A new importer in each round, as the checks below expect the counts of a single import.
    auto importer = CreateObject<TCarmenDigitalDBImporter>(Inst());
    importer->ImportTable(fDB, table, "digital.mdb", nullptr);
    TRef<IPlaylistItem> item = Item(song);
    EXPECT_EQ(item->GetArtist(), "Carmen Artist") << c.fName;
    EXPECT_EQ(item->GetExternalID(), "T-1") << c.fName;
    EXPECT_DOUBLE_EQ(item->GetCuePosition(ptRamp1), 12) << c.fName;
    EXPECT_DOUBLE_EQ(item->GetCuePosition(ptCueIn), 0.5) << c.fName;
    EXPECT_DOUBLE_EQ(item->GetCuePosition(ptOutro), c.fOutro) << c.fName;
    EXPECT_DOUBLE_EQ(item->GetCuePosition(ptFadeOut), c.fFadeOut) << c.fName;
    EXPECT_EQ(item->GetAttributes()->GetValue("Year"), "1984") << c.fName;
    EXPECT_EQ(importer->fImported, 1);
    EXPECT_EQ(importer->fSkipped, 1);
  }
  // A jingle's "Titel" is its artist, its "Omschrijving" the title.
  TMemoryAccessTable jingles(std::vector<std::map<std::string, std::string>>{
      {{"path", "/srv/music/jingle.mp3"}, {"Titel", "Station"}, {"Omschrijving", "Morning ID"}, {"Mix", "1000"},
       {"IDtext", "J-9"}, {"Categorie", "Morning"}}});
  // The Mix value of 1000 is one second before the end of the 12 second jingle, hence the fade-out
  // at 11.
  CreateObject<TCarmenJinglesDBImporter>(Inst())->ImportTable(fDB, jingles, "jingles.mdb", nullptr);
  TRef<IPlaylistItem> item = Item(jingle);
  EXPECT_EQ(item->GetArtist(), "Station");
  EXPECT_EQ(item->GetTitle(), "Morning ID");
  EXPECT_DOUBLE_EQ(item->GetCuePosition(ptFadeOut), 11);
  EXPECT_EQ(item->GetAttributes()->GetValue("Carmen Jingle Category"), "Morning");

  // A number that is none ends the import with nothing changed.
  const std::vector<std::string> before = Snapshot();
  // The first row is valid and would change the jingle, the second has a text where a number
  // belongs. Comparing the snapshots shows that the good row before the bad one leaves no trace
  // either.
  TMemoryAccessTable bad({{{"path", "/srv/music/jingle.mp3"}, {"Titel", "Changed"}},
                          {{"path", "/srv/music/carmen.mp3"}, {"Outtro", "ten"}}});
  try {
    CreateObject<TCarmenDigitalDBImporter>(Inst())->ImportTable(fDB, bad, "digital.mdb", nullptr);
    ADD_FAILURE() << "imported";
  } catch (const EInvalidLine& e) {
    // Rows are numbered from 1 in the message, together with the file name passed to ImportTable.
    EXPECT_NE(std::string(e.what()).find("digital.mdb, row 2:"), std::string::npos) << e.what();
  }
  EXPECT_EQ(Snapshot(), before);
}

// SAM4 lines and Carmen rows find their items a batch at a time; the
// library comes out as when each asks alone (a database without the batch
// request), and a bad row behind the first batch is still the one named.
TEST_P(OtherSystemsImportTest, RowsFoundAtOnceChangeTheLibraryAsRowsFoundOneByOne) {
  // Two batches of a hundred rows.
  constexpr int kItems = 110;
  // 110 rows make one full batch and one of ten. This covers both the change from one batch to the
  // next and a last batch that is not full.
  constexpr size_t kBatchRows = 100;
  const auto path = [](int i) { return "/srv/music/s" + std::to_string(i) + ".mp3"; };
  for (int i = 0; i < kItems; ++i)
    AddSong("Artist", "Song " + std::to_string(i), path(i), [](IPlaylistItem& item) { item.SetDuration(200); });
  // Every 50th row names no item.
  const auto rowPath = [&](int i) { return i % 50 == 49 ? "/srv/music/none" + std::to_string(i) + ".mp3" : path(i); };
  // The round number goes into the values, so each round writes texts and cue points unlike those
  // of the other: row 5 has c=105 in round 1 and c=205 in round 2. Rows 49 and 99 name no item;
  // the latter is the last row of the first batch.
  const auto sam4 = [&](int iRound) {
    std::string text = SAM4Line(50, {{0, "songID"}});
    for (int i = 0; i < kItems; ++i) {
      const std::string n = std::to_string(i) + "/" + std::to_string(iRound);
      text += SAM4Line(50, {{0, std::to_string(i)}, {1, "Artist " + n}, {2, "Title " + n}, {6, rowPath(i)},
                            {31, "Genre " + n}, {41, "c=" + std::to_string(100 * iRound + i)}});
    }
    return text;
  };
  // iBad is the index, from 0, of the row that gets "ten" in place of a number. The default of -1
  // used by the import below matches no row.
  const auto carmen = [&](int iRound, int iBad) {
    std::vector<std::map<std::string, std::string>> rows;
    for (int i = 0; i < kItems; ++i) {
      const std::string n = std::to_string(i) + "/" + std::to_string(iRound);
      rows.push_back({{"path", rowPath(i)}, {"Artiest", "Carmen " + n}, {"Titel", "Titel " + n},
                      {"Cue", std::to_string(10 * iRound + i)}, {"Outtro", i == iBad ? "ten" : "5000"},
                      {"TrackID", "T-" + n}, {"Genre", "G" + n}});
    }
    return rows;
  };
  // Imports round iRound of the format; the error ("" for none).
  const auto import = [&](bool iCarmen, int iRound, bool iAtOnce, int iBad = -1) {
    *fNoItemLookup = !iAtOnce;
    *fItemLookups = 0;
    std::string error;
    try {
      if (iCarmen) {
        TMemoryAccessTable table(carmen(iRound, iBad));
        auto importer = CreateObject<TCarmenDigitalDBImporter>(Inst());
        // Lowered before the import starts, so that the second batch begins at row 101.
        importer->fBatchRows = kBatchRows;
        importer->ImportTable(fDB, table, "digital.mdb", nullptr);
      } else {
        WriteFileBytes(Path("sam4.csv"), sam4(iRound));
        auto importer = CreateObject<TSAM4NewDBImporter>(Inst());
        importer->fBatchRows = kBatchRows;
        importer->ImportFile(fDB, Path("sam4.csv"), nullptr);
      }
    } catch (const std::exception& e) {
      error = e.what();
    }
    *fNoItemLookup = false;
    return error;
  };
  for (bool isCarmen : {false, true}) {
    SCOPED_TRACE(isCarmen ? "Carmen" : "SAM4");
    // The two ways take turns: round 1 one by one, round 2 at once, then round 1 at once and round
    // 2 one by one. Each round overwrites what the previous one wrote, so equal rounds must give
    // equal snapshots whichever way found the rows.
    ASSERT_EQ(import(isCarmen, 1, false), "");
    const std::vector<std::string> first = Snapshot();
    ASSERT_EQ(import(isCarmen, 2, true), "");
    // A batch of rows per request.
    EXPECT_EQ(*fItemLookups, 2);
    const std::vector<std::string> second = Snapshot();
    // Without this check, imports that change nothing would pass the comparisons below.
    EXPECT_NE(second, first);
    ASSERT_EQ(import(isCarmen, 1, true), "");
    EXPECT_EQ(Snapshot(), first);
    ASSERT_EQ(import(isCarmen, 2, false), "");
    EXPECT_EQ(Snapshot(), second);
  }
  TRef<IPlaylistItem> item = Item(AddSong("Other", "Other", "/srv/music/other.mp3"));
  EXPECT_EQ(item->GetTitle(), "Other");
  for (bool atOnce : {true, false}) {
    const std::vector<std::string> before = Snapshot();
    // Index 104 is row 105, the fifth row of the second batch, so the message must count across
    // batches. By then the first hundred rows have been read, and the snapshot must still be the
    // old one. Round 3 has values not imported before, so leftovers would show.
    const std::string error = import(true, 3, atOnce, 104);
    EXPECT_NE(error.find("digital.mdb, row 105:"), std::string::npos) << error;
    EXPECT_EQ(Snapshot(), before);
  }
}

TEST_P(OtherSystemsImportTest, AccessFilesThatCannotBeReadAreNamed) {
  // A file that exists but lacks the header of an Access database. Together with the missing file
  // it covers two ways to fail, and both messages must contain the path.
  WriteFileBytes(Path("text.mdb"), std::string(4096, 'x'));
  for (const std::string& file : {Path("missing.mdb"), Path("text.mdb")}) {
    try {
      CreateObject<TCarmenDigitalDBImporter>(Inst())->ImportFile(fDB, file, nullptr);
      ADD_FAILURE() << file;
    } catch (const EMessage& e) {
      EXPECT_NE(std::string(e.what()).find(file), std::string::npos) << e.what();
    }
  }
}

// Files that begin as Access databases and are damaged after the header:
// whatever the library makes of them, even a crash, is an error of that
// file, and the program goes on.
TEST_P(OtherSystemsImportTest, DamagedAccessFilesAreErrorsNotCrashes) {
  // A fixed seed makes the bytes the same on every run, so a failing round can be repeated.
  uint32_t seed = 7;
  for (int round = 0; round < 20; ++round) {
    std::string bytes(4096 * 8, '\0');
    for (char& c : bytes) {
      seed = seed * 1103515245u + 12345u;
      // Takes the byte from bit 16 upwards, since the lowest bits of such a generator repeat after
      // very few steps.
      c = char(seed >> 16);
    }
    // The length of 20 must be given because the text contains zero bytes; built from the bare
    // literal, the string would end at the first of them and be empty. Replacing 20 bytes with 20
    // keeps the file at its eight blocks of 4096.
    bytes.replace(0, 20, std::string("\x00\x01\x00\x00Standard Jet DB\x00", 20));
    bytes[0x14] = char(round % 2);  // Jet 3 and Jet 4 pages
    const std::string file = Path("damaged" + std::to_string(round) + ".mdb");
    WriteFileBytes(file, bytes);
    // An import that returns normally passes as well, since random bytes may be taken for an empty
    // database. If it fails, the error must be an EMessage naming the file; another exception type
    // would fail the test.
    try {
      CreateObject<TCarmenDigitalDBImporter>(Inst())->ImportFile(fDB, file, nullptr);
    } catch (const EMessage& e) {
      EXPECT_NE(std::string(e.what()).find(file), std::string::npos) << e.what();
    }
  }
}

TEST(AccessReaderProcessTest, ACrashOrAHangOfTheReaderIsAnError) {
  // Brings both outcomes into one text: the prefix "answer: " marks what the child wrote, anything
  // else is the message of the error.
  const auto error = [](const std::function<void(int)>& iRead, double iDeadline) {
    try {
      return "answer: " + RunReaderInChild(iRead, iDeadline);
    } catch (const EMessage& e) {
      return std::string(e.what());
    }
  };
  // The reader gets a file descriptor, and the bytes it writes there come back as the result. The
  // negation uses the return value of write, as a cast to void alone does not silence the warning
  // of some compilers.
  EXPECT_EQ(error([](int iOut) { (void)!::write(iOut, "rows", 4); }, 30), "answer: rows");
  const std::string segv = error([](int) { std::raise(SIGSEGV); }, 30);
  if (TESSARON_TEST_SANITIZED)
    EXPECT_EQ(segv.rfind("the reader ", 0), 0u) << segv;  // the sanitizer ends the child itself
  else
    EXPECT_EQ(segv, "the reader crashed (signal 11); the file is damaged");
  EXPECT_EQ(error([](int) { std::abort(); }, 30), "the reader crashed (signal 6); the file is damaged");
  const auto start = std::chrono::steady_clock::now();
  // pause() returns only after a signal, so this child does not finish by itself and the deadline
  // has to end the wait. The half second appears as 1 in the message.
  EXPECT_EQ(error([](int) { ::pause(); }, 0.5), "the reader took longer than 1 seconds");
  // The limit is far above the deadline so that a slow machine does not fail the test, yet it
  // still shows that the wait was cut short. The steady clock is not affected by changes of the
  // system time.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
}

// Tests written with TEST_P run only for a suite that has been instantiated. The reader process
// test is a plain TEST and does not depend on this.
TESSARON_EXCHANGE_TEST_SUITE(OtherSystemsImportTest);

}  // namespace
}  // namespace tessaron::test
