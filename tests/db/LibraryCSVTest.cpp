// The library as CSV: the text rule, the export's columns and quoting, the
// import's lookups and "-" values, all-or-nothing imports, cancels, bad
// input, and a round trip of 10,000 items.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "db/DBSchema.h"
#include "db/ExchangeTestSupport.h"
#include "db/exchange/CSVLibrary.h"
#include "db/exchange/CSVText.h"
#include "support/DiskFaults.h"
#include "framework/StringsAdapter.h"
#include "framework/TextHelpers.h"
#include "model/CueData.h"

namespace tessaron::test {
namespace {

std::string Joined(const std::vector<std::string>& iValues) {
  std::string text;
  for (const std::string& v : iValues) text += "[" + v + "]";
  return text;
}

TEST(CSVTextTest, RecordsFollowTheRFCAndReadEarlierFiles) {
  struct TCase {
    const char* fText;
    const char* fRecords;  // records separated by "|"
  } cases[] = {
      {"a,b,c", "[a][b][c]"},
      // An unquoted value with a blank is one value (earlier: two).
      {"Hello World,x", "[Hello World][x]"},
      // An unquoted value keeps the blanks around it (another program's
      // padded columns, a title with a trailing blank).
      {"  padded  ,x", "[  padded  ][x]"},
      {"a , b ,\t c\t", "[a ][ b ][\t c\t]"},
      {" \"quoted\" , x", "[quoted][ x]"},
      {"\"quoted, comma\",\"say \"\"hi\"\"\"", "[quoted, comma][say \"hi\"]"},
      {"a,,b", "[a][][b]"},
      {"a,", "[a][]"},
      {"\"\"", "[]"},
      {"", ""},
      {"a\r\nb\rc\nd", "[a]|[b]|[c]|[d]"},
      // A quoted line break stays in its value (earlier: the row ended there).
      {"\"line 1\r\nline 2\",x\r\ny", "[line 1\r\nline 2][x]|[y]"},
      {"a\r\n\r\nb", "[a]||[b]"},
      // What earlier versions wrote: blanks and control characters quoted.
      {"00000042,,\"/srv/music/A B.mp3\",\"A B\",\"tab\there\"", "[00000042][][/srv/music/A B.mp3][A B][tab\there]"},
      {"\"x\"  ,y", "[x][y]"},
  };
  for (const TCase& c : cases) {
    std::string got;
    bool firstRecord = true;
    for (const TCSVRecord& r : ReadCSVRecords(c.fText)) {
      if (!firstRecord) got += "|";
      firstRecord = false;
      got += Joined(r.fValues);
    }
    EXPECT_EQ(got, c.fRecords) << c.fText;
  }
  // Lines of the records: where each begins.
  std::vector<TCSVRecord> records = ReadCSVRecords("h\n\"a\nb\"\nc");
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[1].fLine, 2);
  EXPECT_EQ(records[2].fLine, 4);

  struct TBad {
    const char* fText;
    int32_t fLine;
  } bad[] = {{"a\n\"never closed\nmore", 2}, {"a\nb\n\"x\"y,z", 3}};
  for (const TBad& b : bad) {
    try {
      ReadCSVRecords(b.fText);
      ADD_FAILURE() << b.fText;
    } catch (const ECSVSyntax& e) {
      EXPECT_EQ(e.GetLine(), b.fLine) << b.fText;
    }
  }
}

TEST(CSVTextTest, WritingQuotesWhatReadersOfBothRulesWouldSplit) {
  struct TCase {
    std::vector<std::string> fValues;
    const char* fLine;
  } cases[] = {
      {{"a", "b"}, "a,b"},
      {{"with, comma", "with \"quote\"", "with blank"}, "\"with, comma\",\"with \"\"quote\"\"\",\"with blank\""},
      {{"line\r\nbreak"}, "\"line\r\nbreak\""},
      {{""}, "\"\""},
      {{"", ""}, ","},
      {{"x", "", "y"}, "x,,y"},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(JoinCSVLine(c.fValues), c.fLine);
    EXPECT_EQ(Joined(SplitCSVLine(c.fLine)), Joined(c.fValues)) << c.fLine;
  }
}

TEST(CSVTextTest, BlankSeparatedFormatsSplitAtBlanksToo) {
  struct TCase {
    const char* fLine;
    char fSeparator;
    const char* fValues;
  } cases[] = {
      {"06:00\t1234\tTitle", '\t', "[06:00][1234][Title]"},
      {"06:00\t\t1234 x", '\t', "[06:00][1234][x]"},
      {"\"a b\"\tc", '\t', "[a b][c]"},
      {"06:00|x|ID 7|4|5|6", '|', "[06:00][x][ID][7][4][5][6]"},
      {"a||b", '|', "[a][][b]"},
      {"a|", '|', "[a][]"},
      {"", '|', ""},
      {"\"ab\"cd|e", '|', "[ab][cd][e]"},
  };
  for (const TCase& c : cases) EXPECT_EQ(Joined(SplitBlankSeparated(c.fLine, c.fSeparator)), c.fValues) << c.fLine;
}

class LibraryCSVTest : public ExchangeDBTest {
 protected:
  std::vector<std::string> Lines(const std::string& iFile) {
    std::vector<std::string> lines;
    for (const TCSVRecord& r : ReadCSVRecords(ReadFileBytes(iFile))) lines.push_back(Joined(r.fValues));
    return lines;
  }
  void Export(const std::vector<std::string>& iIDs, const std::string& iFile, bool iWithIDs = true,
              const TRef<IProgressIndicator>& iProgress = nullptr) {
    TRef<IStrings> ids(new TStringsAdapter());
    for (const std::string& id : iIDs) ids->Add(id);
    TRef<IDBExporter> exporter =
        iWithIDs ? TRef<IDBExporter>(CreateObject<TCSVDBExporter>(Inst()).get())
                 : TRef<IDBExporter>(CreateObject<TCSVNoIDsDBExporter>(Inst()).get());
    exporter->ExportIDs(fDB, ids, iFile, iProgress);
  }
  // Rows and items per request of the imports here: the batch tests need a
  // few batches, not a library of thousands.
  static constexpr size_t kBatchRows = 100;
  // The import's error ("" when it succeeds).
  std::string Import(const std::string& iText, const TRef<IProgressIndicator>& iProgress = nullptr,
                     const std::string& iName = "import.csv") {
    const std::string file = Path(iName);
    WriteFileBytes(file, iText);
    auto importer = CreateObject<TCSVDBImporter>(Inst());
    importer->fBatchRows = kBatchRows;
    try {
      importer->ImportFile(fDB, file, iProgress);
    } catch (const std::exception& e) {
      return e.what();
    }
    return {};
  }
  static constexpr const char* kHeader =
      "[ID][ExternalID][Filename][Title][Artist][Comment][EndType][Duration][CueIn][FadeIn][Ramp1][Ramp2][Ramp3]"
      "[HookIn][HookFade][HookOut][Outro][StartNext][FadeOut][CueOut][Anchor]";
};

TEST_P(LibraryCSVTest, TheExportWritesTheColumnsAndQuotesWhatNeedsIt) {
  const std::string plain = AddSong("Artist", "Plain");
  const std::string comma = AddSong("A, B", "Title, with comma", "/srv/music/comma.mp3");
  const std::string quote = AddSong("Q", "Say \"Hi\"", "/srv/music/quote.mp3", [](IPlaylistItem& i) {
    i.SetComment("first line\r\nsecond line");
    i.SetCuePosition(ptRamp1, 12.5);
    i.GetAttributes()->SetValue("Genre", "Pop");
  });

  // One item without attributes, without IDs: the header and one line.
  Export({plain}, Path("one.csv"), false);
  std::vector<std::string> lines = Lines(Path("one.csv"));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], kHeader);
  EXPECT_EQ(lines[1].substr(0, 4), "[][]");
  EXPECT_NE(ReadFileBytes(Path("one.csv")).find("\r\n,,/srv/music/Plain.mp3,Plain,Artist,,,180.000,"),
            std::string::npos);

  Export({comma, quote}, Path("two.csv"));
  const std::string text = ReadFileBytes(Path("two.csv"));
  EXPECT_NE(text.find(",\"Title, with comma\",\"A, B\","), std::string::npos);
  EXPECT_NE(text.find(",\"Say \"\"Hi\"\"\",Q,\"first line\r\nsecond line\","), std::string::npos);
  EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
  lines = Lines(Path("two.csv"));
  // The line break stays inside its value: one header and two records.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], std::string(kHeader) + "[Genre]");
  const std::vector<TCSVRecord> records = ReadCSVRecords(text);
  for (const TCSVRecord& r : records) EXPECT_EQ(r.fValues.size(), 22u);
  EXPECT_EQ(records[1].fValues[0], IntToStrZeroPad(8, std::stoll(comma)));
  EXPECT_EQ(records[1].fValues[21], "");
  EXPECT_EQ(records[2].fValues[21], "Pop");
  EXPECT_EQ(records[2].fValues[5], "first line\r\nsecond line");
  EXPECT_EQ(records[2].fValues[10], "12.500");
}

TEST_P(LibraryCSVTest, ACancelledExportLeavesAnEarlierFileAlone) {
  const std::string a = AddSong("A", "One"), b = AddSong("B", "Two");
  WriteFileBytes(Path("old.csv"), "earlier content");
  TRef<TRecordingProgress> progress(new TRecordingProgress());
  progress->fCancelAtStep = 1;
  Export({a, b}, Path("old.csv"), true, TRef<IProgressIndicator>(progress));
  EXPECT_EQ(ReadFileBytes(Path("old.csv")), "earlier content");
  Export({a, b}, Path("new.csv"), true, TRef<IProgressIndicator>(progress));
  EXPECT_FALSE(std::filesystem::exists(Path("new.csv")));
}

TEST_P(LibraryCSVTest, RowsFindTheirItemsAndChangeWhatTheyName) {
  const std::string song = AddSong("Artist", "Song", "/srv/music/song.mp3", [](IPlaylistItem& i) {
    i.SetComment("keep");
    i.GetAttributes()->SetValue("Mood", "Calm");
  });
  const std::string other = AddSong("Other", "Other", "/srv/music/other.mp3");
  struct TCase {
    const char* fName;
    std::string fRows;  // after the header
    const char* fTitle;
    const char* fArtist;
    const char* fComment;
  } cases[] = {
      {"\"-\" keeps the title", song + ",-,-,Artist 2,-", "Song", "Artist 2", "keep"},
      {"an empty value clears", song + ",-,,-,", "", "Artist 2", ""},
      {"an unquoted blank is inside the value", song + ",-,New Title With Blanks,-,-", "New Title With Blanks",
       "Artist 2", ""},
      {"no such ID, but the file", "99999,/srv/music/song.mp3,By File,-,-", "By File", "Artist 2", ""},
      {"nothing matches: skipped", "99998,/srv/music/none.mp3,Nobody,-,-", "By File", "Artist 2", ""},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(Import("ID,Filename,Title,Artist,Comment\r\n" + c.fRows + "\r\n"), "") << c.fName;
    TRef<IPlaylistItem> item = Item(song);
    EXPECT_EQ(item->GetTitle(), c.fTitle) << c.fName;
    EXPECT_EQ(item->GetArtist(), c.fArtist) << c.fName;
    EXPECT_EQ(item->GetComment(), c.fComment) << c.fName;
    EXPECT_EQ(item->GetAttributes()->GetValue("Mood"), "Calm") << c.fName;
  }
  EXPECT_EQ(Item(other)->GetTitle(), "Other");

  // External IDs: set with the row that found the item, then a lookup key.
  EXPECT_EQ(Import("ID,ExternalID,Duration,CueIn,Genre\r\n" + song + ",EXT-1,\"200,5\",1.25,Rock\r\n"), "");
  TRef<IPlaylistItem> item = Item(song);
  EXPECT_EQ(item->GetExternalID(), "EXT-1");
  EXPECT_DOUBLE_EQ(item->GetDuration(), 200.5);
  EXPECT_DOUBLE_EQ(item->GetCuePosition(ptCueIn), 1.25);
  EXPECT_EQ(item->GetAttributes()->GetValue("Genre"), "Rock");
  EXPECT_EQ(Import("ExternalID,Title\r\nEXT-1,Found Outside\r\n"), "");
  EXPECT_EQ(Item(song)->GetTitle(), "Found Outside");
  // A comment with a line break comes back whole.
  EXPECT_EQ(Import("ID,Comment\r\n" + song + ",\"two\r\nlines\"\r\n"), "");
  EXPECT_EQ(Item(song)->GetComment(), "two\r\nlines");
  // Two rows of one item: the second builds on the first.
  EXPECT_EQ(Import("ID,Title,Artist\r\n" + song + ",T1,-\r\n" + song + ",-,A2\r\n"), "");
  EXPECT_EQ(Item(song)->GetTitle(), "T1");
  EXPECT_EQ(Item(song)->GetArtist(), "A2");
}

TEST_P(LibraryCSVTest, AFailureAnywhereLeavesTheLibraryAsItWas) {
  std::vector<std::string> ids;
  for (int i = 0; i < 4; ++i) ids.push_back(AddSong("Artist", "Song " + std::to_string(i)));
  const std::vector<std::string> before = Snapshot();
  const std::string rows = "ID,Title\r\n" + ids[0] + ",New 0\r\n" + ids[1] + ",New 1\r\n";
  struct TCase {
    const char* fName;
    std::string fText;
    std::string fError;  // a part of the message
  } cases[] = {
      {"a row with a value too few", rows + ids[2] + "\r\n" + ids[3] + ",New 3\r\n",
       "import.csv, line 4: 1 values where the header names 2 columns"},
      {"a number that is none", "ID,Title,Duration\r\n" + ids[0] + ",New,abc\r\n",
       "import.csv, line 2: the value \"abc\" of the column \"Duration\" is no number of seconds"},
      {"a quote never closed", rows + ids[2] + ",\"New 2\r\n", "import.csv, line 4: a quoted value is not closed"},
      {"a header without lookup column", "Title,Artist\r\nA,B\r\n", "import.csv, line 1: the header names none"},
      {"the disk is full at the third item", rows + ids[2] + ",Full Disk\r\n" + ids[3] + ",New 3\r\n",
       "import.csv, line 4: No space left on device"},
  };
  fFailTitles->push_back("Full Disk");
  for (const TCase& c : cases) {
    const std::string error = Import(c.fText);
    EXPECT_NE(error.find(c.fError), std::string::npos) << c.fName << ": " << error;
    EXPECT_NE(error.find(Path("import.csv")), std::string::npos) << c.fName;
    EXPECT_EQ(Snapshot(), before) << c.fName;
  }
  // A cancel while reading the rows, and while storing them.
  for (int32_t step : {2, 5}) {
    TRef<TRecordingProgress> progress(new TRecordingProgress());
    progress->fCancelAtStep = step;
    EXPECT_EQ(Import(rows + ids[2] + ",New 2\r\n", TRef<IProgressIndicator>(progress)),
              "Import cancelled; the library is unchanged.");
    EXPECT_EQ(Snapshot(), before) << step;
  }
}

// More rows than a batch holds are stored a batch at a time: a store that the
// database itself refuses in a later batch, or a cancel after the first batch,
// still leaves every item as it was.
TEST_P(LibraryCSVTest, ALargeImportFailingLateLeavesTheLibraryAsItWas) {
  constexpr int kItems = 110;
  std::vector<std::string> ids;
  InOneTransaction([&] {
    for (int i = 0; i < kItems; ++i) ids.push_back(AddSong("Artist", "Song " + std::to_string(i)));
  });
  const std::vector<std::string> before = Snapshot();
  const auto csv = [&](int iRefused) {
    std::string text = "ID,Title\r\n";
    for (int i = 0; i < kItems; ++i)
      text += ids[size_t(i)] + "," + (i == iRefused ? "Full Disk" : "New " + std::to_string(i)) + "\r\n";
    return text;
  };
  RefuseTitleInDatabase("Full Disk");
  // Row 105 is on line 107, behind the header.
  const std::string error = Import(csv(105));
  EXPECT_NE(error.find(Path("import.csv") + ", line 107: "), std::string::npos) << error;
  EXPECT_NE(error.find("Nothing was imported."), std::string::npos) << error;
  EXPECT_EQ(Snapshot(), before);
  // Reading steps once per row, storing once per stored item.
  TRef<TRecordingProgress> progress(new TRecordingProgress());
  progress->fCancelAtStep = kItems + 10;
  EXPECT_EQ(Import(csv(-1), TRef<IProgressIndicator>(progress)), "Import cancelled; the library is unchanged.");
  EXPECT_EQ(Snapshot(), before);
  EXPECT_EQ(Import(csv(-1)), "");
  for (int i = 0; i < kItems; i += 9) EXPECT_EQ(Item(ids[size_t(i)])->GetTitle(), "New " + std::to_string(i));
  EXPECT_EQ(Item(ids.back())->GetTitle(), "New " + std::to_string(kItems - 1));
}

// Rows find their items a batch at a time, by ID, else by file name,
// else by external ID; the library comes out as when every row asks alone
// (a database without the batch request), and a bad line in a later batch
// is still the one named.
TEST_P(LibraryCSVTest, RowsFoundInBatchesChangeTheLibraryAsRowsFoundOneByOne) {
  constexpr int kItems = 120;
  std::vector<std::string> ids;
  InOneTransaction([&] {
    for (int i = 0; i < kItems; ++i)
      ids.push_back(AddSong("Artist", "Song " + std::to_string(i), "/srv/music/Song " + std::to_string(i) + ".mp3",
                            [i](IPlaylistItem& item) {
                              item.SetExternalID("EXT-" + std::to_string(i));
                              item.SetCuePosition(ptCueIn, 0.5);
                              item.GetAttributes()->SetValue("Mood", i % 2 ? "Calm" : "Wild");
                            }));
  });
  // Row i finds item i: by its ID (a third of the rows), by its file name in
  // another case (an ID that is no item's first, or none), or by its external
  // ID; every 50th row finds nothing; item 7 is named twice.
  const auto csv = [&](int iRound, const std::string& iBadRow) {
    std::string text = "ID,Filename,ExternalID,Title,Comment,Duration,Genre\r\n";
    for (int i = 0; i < kItems; ++i) {
      const std::string n = std::to_string(i);
      const std::string title = "Round " + std::to_string(iRound) + " " + n;
      if (i % 50 == 49)
        text += "99999,/srv/music/none.mp3,NONE-" + n + "," + title + ",-,-,-\r\n";
      else if (i % 3 == 0)
        text += ids[size_t(i)] + ",-,-," + title + ",c" + n + ",1" + n + ".5,G" + n + "\r\n";
      else if (i % 3 == 1)
        text += std::string(i % 2 ? "99999" : "") + ",/SRV/music/song " + n + ".MP3,-," + title + ",-,-,-\r\n";
      else
        text += ",,EXT-" + n + "," + title + ",c" + n + ",-,\r\n";
      if (i == 110) text += iBadRow;
    }
    text += ids[7] + ",-,-,-,second row of 7,-,-\r\n";
    return text;
  };
  const auto import = [&](int iRound, bool iBatched, const std::string& iBadRow = {}) {
    *fNoItemLookup = !iBatched;
    *fItemLookups = 0;
    const std::string error = Import(csv(iRound, iBadRow));
    *fNoItemLookup = false;
    return error;
  };
  ASSERT_EQ(import(1, false), "");
  const std::vector<std::string> oneByOne = Snapshot();
  ASSERT_EQ(import(1, true), "");
  // Two batches, three kinds of key each.
  EXPECT_EQ(*fItemLookups, 6);
  EXPECT_EQ(Snapshot(), oneByOne);
  ASSERT_EQ(import(2, true), "");
  const std::vector<std::string> stored = Snapshot();
  EXPECT_NE(stored, oneByOne);
  ASSERT_EQ(import(2, false), "");
  EXPECT_EQ(Snapshot(), stored);
  for (int i : {0, 1, 2, 3, 4, 5, 49, 111, kItems - 1}) {
    TRef<IPlaylistItem> item = Item(ids[size_t(i)]);
    EXPECT_EQ(item->GetTitle(), i % 50 == 49 ? "Song " + std::to_string(i) : "Round 2 " + std::to_string(i)) << i;
    EXPECT_EQ(item->GetExternalID(), "EXT-" + std::to_string(i)) << i;
    EXPECT_EQ(item->GetAttributes()->GetValue("Mood"), i % 2 ? "Calm" : "Wild") << i;
  }
  EXPECT_EQ(Item(ids[3])->GetAttributes()->GetValue("Genre"), "G3");
  EXPECT_EQ(Item(ids[3])->GetDuration(), 13.5);
  EXPECT_EQ(Item(ids[2])->GetComment(), "c2");
  EXPECT_EQ(Item(ids[7])->GetComment(), "second row of 7");
  EXPECT_EQ(Item(ids[7])->GetTitle(), "Round 2 7");

  // Bad rows behind the first batch: a number that is none, an ID that is
  // none, a value too few; row 110 is on line 112, the bad row on 113.
  for (const std::string& bad : {ids[5] + ",-,-,X,-,abc,-\r\n", std::string("abc,-,-,X,-,-,-\r\n"),
                                 ids[5] + ",-,-,X,-\r\n"})
    for (bool batched : {true, false}) {
      const std::string error = import(3, batched, bad);
      EXPECT_NE(error.find(Path("import.csv") + ", line 113: "), std::string::npos) << bad << ": " << error;
      EXPECT_NE(error.find("Nothing was imported."), std::string::npos) << error;
      if (batched) { EXPECT_EQ(Snapshot(), stored) << bad; }
      EXPECT_EQ(Item(ids[0])->GetTitle(), "Round 2 0") << bad;
    }
  // A cancel while the rows are read and their items found.
  TRef<TRecordingProgress> progress(new TRecordingProgress());
  progress->fCancelAtStep = kItems - 10;
  EXPECT_EQ(Import(csv(4, {}), TRef<IProgressIndicator>(progress)), "Import cancelled; the library is unchanged.");
  EXPECT_EQ(Snapshot(), stored);
}

// Stored in batches (on PostgreSQL a few statements per table and batch),
// the items come out as stored one by one, to every column of every detail
// table: texts with quotes, commas, line breaks and other scripts,
// attributes, cue points, and the details the rows leave alone (cue data,
// icons, colours).  A batch the database refuses names the line whose item
// it refused, and leaves the library as it was.
TEST_P(LibraryCSVTest, ItemsStoredInBatchesAreStoredAsItemsStoredOneByOne) {
  constexpr int kItems = 110;
  std::vector<std::string> ids;
  InOneTransaction([&] {
    for (int i = 0; i < kItems; ++i)
      ids.push_back(AddSong("Artist", "Song " + std::to_string(i), {}, [&, i](IPlaylistItem& item) {
        item.SetExternalID("EXT-" + std::to_string(i));
        item.SetCuePosition(ptCueIn, 0.5);
        item.GetAttributes()->SetValue("Mood", i % 2 ? "Calm" : "Wild");
        if (i % 3 == 0) {
          item.SetColored(true);
          item.SetColor(0x336699);
        }
        if (i % 5 == 0) {
          TRef<TTrackCueDataItem> track = CreateObject<TTrackCueDataItem>(Inst(), 30.0 + i);
          track->SetTitle("Part " + std::to_string(i));
          item.GetCueData()->Add(TRef<IInterface>(track));
        }
        if (i % 7 == 0) {
          item.SetIconFilename("cover" + std::to_string(i) + ".png");
          if (i % 14 == 0) item.GetIconData()->SetBase64String("iVBORw0KGgo=");
        }
      }));
  });
  const auto csv = [&](int iRound, int iRefused) {
    std::string text = "ID,Title,Artist,Comment,Duration,CueIn,FadeOut,Category,Mood\r\n";
    for (int i = 0; i < kItems; ++i) {
      const std::string n = std::to_string(i) + "." + std::to_string(iRound);
      text += ids[size_t(i)] + "," + (i == iRefused ? std::string("Refused") : "Title " + n) + ",\"B\xC3\xA4nd, " + n +
              "\",\"Say \"\"" + n + "\"\"\r\nback\\slash \xF0\x9D\x84\x9E\"," + std::to_string(150 + i % 50 + iRound) +
              ".125," + std::to_string(iRound) + ".75,1" + std::to_string(i % 90) + ".5,Cat " +
              std::to_string((i + iRound) % 4) + "," + (i % 3 == iRound % 3 ? "Calm" : "Wild \xD0\x96") + "\r\n";
    }
    return text;
  };
  const auto import = [&](int iRound, bool iBatched, int iRefused = -1) {
    *fNoItemBatch = !iBatched;
    *fItemBatches = 0;
    const std::string error = Import(csv(iRound, iRefused));
    *fNoItemBatch = false;
    return error;
  };
  const std::vector<std::string> before = StoredRows();
  ASSERT_EQ(import(1, false), "");
  // Asked once, refused, then item by item.
  EXPECT_EQ(*fItemBatches, 1);
  const std::vector<std::string> first = StoredRows();
  const std::vector<std::string> firstItems = Snapshot();
  EXPECT_NE(first, before);
  ASSERT_EQ(import(2, true), "");
  EXPECT_EQ(*fItemBatches, 2);
  const std::vector<std::string> second = StoredRows();
  const std::vector<std::string> secondItems = Snapshot();
  EXPECT_NE(second, first);
  ASSERT_EQ(import(1, true), "");
  EXPECT_EQ(StoredRows(), first);
  EXPECT_EQ(Snapshot(), firstItems);
  ASSERT_EQ(import(2, false), "");
  EXPECT_EQ(StoredRows(), second);
  EXPECT_EQ(Snapshot(), secondItems);
  TRef<IPlaylistItem> item = Item(ids[105]);
  EXPECT_EQ(item->GetComment(), "Say \"105.2\"\r\nback\\slash \xF0\x9D\x84\x9E");
  EXPECT_EQ(item->GetAttributes()->GetValue("Category"), "Cat 3");
  EXPECT_EQ(Item(ids[70])->GetIconFilename(), "cover70.png");
  EXPECT_EQ(Item(ids[10])->GetCueData()->GetCount(), 1);

  // Each row takes two lines (its comment holds a line break): row 105, in
  // the second batch, begins on line 212.
  RefuseTitleInDatabase("Refused");
  for (bool batched : {true, false}) {
    const std::string error = import(3, batched, 105);
    EXPECT_NE(error.find(Path("import.csv") + ", line 212: "), std::string::npos) << batched << ": " << error;
    EXPECT_NE(error.find("Nothing was imported."), std::string::npos) << error;
    EXPECT_EQ(StoredRows(), second) << batched;
  }
}

TEST_P(LibraryCSVTest, BadInputIsRefusedNamingFileAndLine) {
  const std::string id = AddSong("Artist", "Song");
  const std::vector<std::string> before = Snapshot();
  const std::string koi8 =  // "Привет мир, это проверка кодировки" in KOI8-R, several times
      "ID,Title\r\n" + id + ",\"\xF0\xD2\xC9\xD7\xC5\xD4 \xCD\xC9\xD2, \xDC\xD4\xCF \xD0\xD2\xCF\xD7\xC5\xD2\xCB\xC1 "
      "\xCB\xCF\xC4\xC9\xD2\xCF\xD7\xCB\xC9 \xF0\xD2\xC9\xD7\xC5\xD4 \xCD\xC9\xD2 \xDC\xD4\xCF \xD0\xD2\xCF\xD7\xC5"
      "\xD2\xCB\xC1\"\r\n";
  std::string utf16;
  for (char c : std::string("ID,Title\r\n" + id + ",X\r\n")) utf16 += std::string(1, c) + '\0';
  struct TCase {
    const char* fName;
    std::string fText;
    std::string fError;
  } cases[] = {
      {"binary", "ID,Title\r\n" + id + ",\x01\x02\x03\x00\xFF", "line 2: the file holds binary data"},
      {"UTF-16 without mark", utf16, "line 1: the text is in UTF-16"},
      {"KOI8-R", koi8, "line 2: the text is in the character set KOI8-R"},
      {"a line of 1 MB", "ID,Title\r\n" + id + "," + std::string(1 << 20, 'x') + "\r\n", "Line 2 of"},
      {"a missing column", "ID,Title,Artist\r\n" + id + ",Only Title\r\n", "line 2: 2 values"},
  };
  for (const TCase& c : cases) {
    const std::string error = Import(c.fText);
    EXPECT_NE(error.find(c.fError), std::string::npos) << c.fName << ": " << error;
    EXPECT_NE(error.find(Path("import.csv")), std::string::npos) << c.fName << ": " << error;
    EXPECT_EQ(Snapshot(), before) << c.fName;
  }
  // Windows-1252 and UTF-8 with a byte-order mark are text.
  EXPECT_EQ(Import("ID,Title\r\n" + id + ",Caf\xE9\r\n"), "");
  EXPECT_EQ(Item(id)->GetTitle(), "Caf\xC3\xA9");
  EXPECT_EQ(Import("\xEF\xBB\xBFID,Title\r\n" + id + ",Stra\xC3\x9F" "e\r\n"), "");
  EXPECT_EQ(Item(id)->GetTitle(), "Stra\xC3\x9F" "e");
}

TESSARON_EXCHANGE_TEST_SUITE(LibraryCSVTest);

// An import stores its items a batch at a time; on a SQLite file a batch
// writes the search rows of its items once instead of through the triggers.
// What it stored is found, on the connection that imported and through
// another one to the same database, and a failed import leaves the search
// tables as they were.
class LibraryCSVSearchTest : public LibraryCSVTest {
 protected:
  static constexpr int kItems = 60;
  void SetUp() override {
    LibraryCSVTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    for (int i = 0; i < kItems; ++i)
      fIDs.push_back(AddSong("Band " + std::to_string(i % 3), "Song " + std::to_string(i), {},
                             [](IPlaylistItem& iItem) { iItem.GetAttributes()->SetValue("Mood", "Calm"); }));
  }
  // The CSV that gives item i the title "Imported Tune i", the comment "Note
  // i" and the mood "Lively i"; the item on row iRefused gets "Full Disk".
  std::string CSV(int iRefused = -1) const {
    std::string text = "ID,Title,Comment,Mood\r\n";
    for (int i = 0; i < kItems; ++i)
      text += fIDs[size_t(i)] + "," + (i == iRefused ? "Full Disk" : "Imported Tune " + std::to_string(i)) +
              ",Note " + std::to_string(i) + ",Lively " + std::to_string(i) + "\r\n";
    return text;
  }
  // Another connection to the database, with a back end of its own.
  TRef<TSQLDBBackend> OtherBackend() {
    TRef<ISQLConnection> sql = GetParam() == TDBKind::SQLite
                                   ? TDBConnectionLite::CreateConnection(Path("library.qxdb"), "OFF")
                                   : fServerDatabase->NewConnection();
    return CreateSQLDBBackend(Inst(), sql, {});
  }
  // The sorted titles a search finds, joined by ",".
  static std::string Titles(const TRef<IPersistentStorage>& iList) {
    std::vector<std::string> titles;
    TRef<IPersistentArray> list = iList->AsArray();
    for (int32_t i = 0; i < list->GetCount(); ++i)
      titles.push_back(list->GetItem(i)->AsObject()->FindString("Title", ""));
    std::sort(titles.begin(), titles.end());
    std::string text;
    for (const std::string& t : titles) text += t + ",";
    return text;
  }
  static TRef<IStrings> SearchParameters(const std::string& iTerm, const std::string& iFields) {
    TRef<IStrings> parameters(new TStringsAdapter());
    parameters->Add("term=" + iTerm);
    parameters->Add("fields=" + iFields);
    return parameters;
  }
  std::vector<std::string> fIDs;
};

TEST_P(LibraryCSVSearchTest, WhatAnImportStoredIsFoundByItsTextsAndAttributeValues) {
  TRef<TSQLDBBackend> other = OtherBackend();
  ASSERT_EQ(Import(CSV()), "");
  // The sorted titles of the items i for which iPick holds.
  const auto titles = [](const std::function<bool(int)>& iPick) {
    std::vector<std::string> found;
    for (int i = 0; i < kItems; ++i)
      if (iPick(i)) found.push_back("Imported Tune " + std::to_string(i));
    std::sort(found.begin(), found.end());
    std::string text;
    for (const std::string& t : found) text += t + ",";
    return text;
  };
  const auto tens = [](int iDigit) { return [iDigit](int i) { return i == iDigit || i / 10 == iDigit; }; };
  struct TCase {
    const char* fTerm;
    const char* fFields;
    std::string fTitles;
  } cases[] = {
      {"PORTED TUNE 4", "Title", titles(tens(4))},
      {"song", "Title", ""},
      {"ively 5", "AllAttributes", titles(tens(5))},
      {"calm", "AllAttributes", ""},
      {"note 3", "Comment", titles(tens(3))},
      {"BAND 1", "Artist", titles([](int i) { return i % 3 == 1; })},
      {"tune 2", "All", titles(tens(2))},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(Titles(fDB->ProcessRequest("GET", "/search", nullptr, SearchParameters(c.fTerm, c.fFields))),
              c.fTitles)
        << c.fTerm << " in " << c.fFields;
    EXPECT_EQ(Titles(other->ProcessRequest("GET", "/search", "1", ulAdmin, nullptr, nullptr,
                                           SearchParameters(c.fTerm, c.fFields))),
              c.fTitles)
        << c.fTerm << " in " << c.fFields << ", another connection";
  }
  if (GetParam() != TDBKind::SQLite) return;
  // The triggers are back: an item stored alone afterwards is found too.
  TRef<ISQLConnection> sql = TDBConnectionLite::CreateConnection(Path("library.qxdb"), "OFF");
  const TDBSearchSupport support = DetectDBSearchSupport(*sql, TSQLDialect::SQLite);
  EXPECT_TRUE(support.fTextIndex && support.fAttributeIndex);
  TRef<IPlaylistItem> item = Item(fIDs[7]);
  item->SetTitle("Stored Alone");
  item->GetAttributes()->SetValue("Mood", "Sombre");
  fDB->SavePlaylistItem(item);
  EXPECT_EQ(Titles(other->ProcessRequest("GET", "/search", "1", ulAdmin, nullptr, nullptr,
                                         SearchParameters("ORED ALO", "Title"))),
            "Stored Alone,");
  EXPECT_EQ(Titles(other->ProcessRequest("GET", "/search", "1", ulAdmin, nullptr, nullptr,
                                         SearchParameters("sombre", "AllAttributes"))),
            "Stored Alone,");
}

// Every trigram a search table holds with the rows that hold it, as text.
std::string TrigramRows(ISQLConnection& iSQL, const std::string& iTable) {
  iSQL.PrepareStatement("CREATE VIRTUAL TABLE IF NOT EXISTS temp." + iTable + "_terms USING fts5vocab(main, " +
                        iTable + ", 'row')")
      ->ExecuteUpdatePrepared();
  std::vector<std::string> terms;
  {
    TRef<ISQLResultSet> rows =
        iSQL.PrepareStatement("SELECT term FROM temp." + iTable + "_terms ORDER BY term")->ExecuteQueryPrepared();
    while (rows->Next()) terms.push_back(rows->GetString(1));
  }
  std::string text;
  TRef<ISQLPreparedStatement> match =
      iSQL.PrepareStatement("SELECT rowid FROM " + iTable + " WHERE " + iTable + " MATCH :q ORDER BY rowid");
  for (const std::string& term : terms) {
    std::string quoted = "\"";
    for (char c : term) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    match->SetStringByName("q", quoted + "\"");
    TRef<ISQLResultSet> rows = match->ExecuteQueryPrepared();
    text += term + ":";
    while (rows->Next()) text += rows->GetString(1) + " ";
    text += "\n";
  }
  return text;
}

// The trigram tables are the SQLite file's own.
class LibraryCSVTrigramTest : public LibraryCSVSearchTest {};

TEST_P(LibraryCSVTrigramTest, AFailedImportLeavesTheTrigramTablesAsTheyWere) {
  TRef<ISQLConnection> sql = TDBConnectionLite::CreateConnection(Path("library.qxdb"), "OFF");
  const std::string before = TrigramRows(*sql, "items_search") + "|" + TrigramRows(*sql, "items_attribute_search");
  ASSERT_NE(before.find("cal:"), std::string::npos);
  const std::vector<std::string> library = Snapshot();
  // The database refuses row 50: the batch of all rows is rolled back, the
  // items before it stored one by one and then put back as a batch.
  RefuseTitleInDatabase("Full Disk");
  const std::string error = Import(CSV(50));
  EXPECT_NE(error.find("line 52: "), std::string::npos) << error;
  EXPECT_EQ(Snapshot(), library);
  EXPECT_EQ(TrigramRows(*sql, "items_search") + "|" + TrigramRows(*sql, "items_attribute_search"), before);
  const TDBSearchSupport support = DetectDBSearchSupport(*sql, TSQLDialect::SQLite);
  EXPECT_TRUE(support.fTextIndex && support.fAttributeIndex);
  // A succeeding import changes them.
  ASSERT_EQ(Import(CSV()), "");
  EXPECT_NE(TrigramRows(*sql, "items_search") + "|" + TrigramRows(*sql, "items_attribute_search"), before);
}

TESSARON_EXCHANGE_TEST_SUITE(LibraryCSVSearchTest);
INSTANTIATE_TEST_SUITE_P(Kinds, LibraryCSVTrigramTest, ::testing::Values(TDBKind::SQLite), DBKindName);

// A library file on a disk that fills up during the import: the import's
// one transaction is rolled back, nothing stays changed, and nothing has to
// be written back (which the full disk would refuse too).
class LibraryCSVFullDiskTest : public LibraryCSVTest {
 protected:
  LibraryCSVFullDiskTest() : fDisk(fDir / "disk") { fLibraryFolder = fDir / "disk"; }
  void SetUp() override {
    if (!fDisk.Mounted()) GTEST_SKIP() << "a small disk of its own needs root (CI has it)";
    LibraryCSVTest::SetUp();
  }
  // Fills the disk, then gives iRoom bytes back.
  void FillDisk(size_t iRoom) {
    const std::string filler = fDir / "disk/filler";
    {
      std::ofstream out(filler, std::ios::binary);
      const std::string block(4096, 'f');
      while (out.write(block.data(), block.size())) out.flush();
    }
    const auto size = std::filesystem::file_size(filler);
    std::filesystem::resize_file(filler, size > iRoom ? size - iRoom : 0);
  }
  test::TSmallDisk fDisk;
};

TEST_P(LibraryCSVFullDiskTest, AnImportOnAFullDiskLeavesTheLibraryAsItWas) {
  constexpr int kItems = 50;
  // Texts of many different trigrams: each change of one grows the search
  // index, the change back as well.
  uint32_t seed = 1;
  const auto words = [&seed] {
    std::string text;
    for (int i = 0; i < 1500; ++i) {
      seed = seed * 1103515245u + 12345u;
      text += char('a' + (seed >> 16) % 26);
    }
    return text;
  };
  std::vector<std::string> ids;
  for (int i = 0; i < kItems; ++i)
    ids.push_back(AddSong("Artist", "Song " + std::to_string(i), {},
                          [&](IPlaylistItem& ioItem) { ioItem.SetComment(words()); }));
  const std::vector<std::string> before = Snapshot();
  std::string text = "ID,Title,Comment\r\n";
  for (int i = 0; i < kItems; ++i) text += ids[size_t(i)] + ",New " + std::to_string(i) + "," + words() + "\r\n";
  WriteFileBytes(Path("import.csv"), text);
  FillDisk(64 * 1024);
  std::string error;
  try {
    CreateObject<TCSVDBImporter>(Inst())->ImportFile(fDB, Path("import.csv"), nullptr);
  } catch (const std::exception& e) {
    error = e.what();
  }
  EXPECT_NE(error.find("disk is full"), std::string::npos) << error;
  EXPECT_NE(error.find("Nothing was imported."), std::string::npos) << error;
  EXPECT_EQ(error.find("could not be restored"), std::string::npos) << error;
  fDisk.Free();
  EXPECT_EQ(Snapshot(), before);
  // With room again a few rows are imported.
  EXPECT_EQ(Import(text.substr(0, text.find("\r\n" + ids[3] + ","))), "");
  EXPECT_EQ(Item(ids[2])->GetTitle(), "New 2");
}

INSTANTIATE_TEST_SUITE_P(Kinds, LibraryCSVFullDiskTest, ::testing::Values(TDBKind::SQLite), DBKindName);

// A library exported and imported back is unchanged; an import restores
// what was changed since the export.
TEST(LibraryCSVRoundTripTest, TwoThousandItemsComeBackUnchangedOnSQLite) {
  TVirtualClockScope clock;
  TTempDir dir;
  TRef<TOwnDBTestInstance> instance(new TOwnDBTestInstance());
  instance->Setup();
  {
    const std::string path = dir / "library.qxdb";
    const std::string dbID = CreateLibraryFile(path);
    auto db = CreateObject<TDBConnectionLite>(TRef<IInstanceData>(instance));
    db->SetFilename(path);
    db->SetSynchronousMode("OFF");
    db->SetDatabaseID(dbID);
    db->SetActiveSync();
    ASSERT_EQ(db->GetState(), dsConnected);
    // Twenty batches of a hundred.
    constexpr int kItems = 2000;
    std::vector<std::string> ids;
    const TRef<IDBItemTransaction> transaction = Supports<IDBItemTransaction>(TRef<IDBConnection>(db.get()));
    ASSERT_TRUE(transaction);
    ASSERT_TRUE(transaction->RunInOneTransaction([&] {
      for (int i = 0; i < kItems; ++i) {
        TRef<IPlaylistItem> item = CreatePlaylistItemByClassID(TRef<IInstanceData>(instance), "File");
        item->SetTitle("Title " + std::to_string(i) + (i % 7 ? "" : ", with \"quotes\""));
        item->SetArtist("Artist " + std::to_string(i % 300));
        item->SetComment(i % 11 ? "" : "two\r\nlines");
        item->SetDuration(180 + (i % 1000) / 8.0);
        item->SetCuePosition(ptCueIn, (i % 50) / 100.0);
        item->SetCuePosition(ptFadeOut, 170.125);
        item->SetExternalID(i % 3 ? "" : "X" + std::to_string(i));
        if (i % 2) item->GetAttributes()->SetValue("Genre", i % 4 == 1 ? "Pop" : "Rock");
        if (i % 5 == 0) item->GetAttributes()->SetValue("Year", std::to_string(1960 + i % 60));
        item->AsFile()->SetFilename("/srv/music/" + std::to_string(i % 100) + "/" + std::to_string(i) + ".mp3");
        ids.push_back(db->SavePlaylistItemEx(item, {soAddItem}, "")->GetDatabaseID());
      }
    }));
    const auto snapshot = [&] {
      std::vector<std::string> all;
      for (const std::string& id : ids) all.push_back(db->CreatePlaylistItem(id)->Save(0)->AsJSon(false, false));
      return all;
    };
    const std::vector<std::string> before = snapshot();
    auto exporter = CreateObject<TCSVDBExporter>(TRef<IInstanceData>(instance));
    exporter->ExportAll(TRef<IDBConnection>(db.get()), dir / "library.csv", nullptr);
    // Changes after the export are taken back by the import.
    for (int i = 0; i < kItems; i += 200) {
      TRef<IPlaylistItem> item = db->CreatePlaylistItem(ids[size_t(i)]);
      item->SetTitle("changed");
      item->SetCuePosition(ptCueIn, 9);
      item->GetAttributes()->SetValue("Genre", "Changed");
      db->SavePlaylistItem(item);
    }
    auto importer = CreateObject<TCSVDBImporter>(TRef<IInstanceData>(instance));
    importer->fBatchRows = 100;
    importer->ImportFile(TRef<IDBConnection>(db.get()), dir / "library.csv", nullptr);
    EXPECT_EQ(importer->fUpdatedRows, kItems);
    EXPECT_EQ(importer->fUnmatchedRows, 0);
    const std::vector<std::string> after = snapshot();
    ASSERT_EQ(after.size(), before.size());
    for (size_t i = 0; i < after.size(); ++i) ASSERT_EQ(after[i], before[i]) << i;
    db->SetActive(false);
  }
  instance->TearDown();
}

}  // namespace
}  // namespace tessaron::test
