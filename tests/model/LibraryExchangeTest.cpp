// Library exchange: the Powergold export of the music database and the
// Norvik "HRDat.txt" import into it, through the line-based bases.
#include <gtest/gtest.h>

#include "model/ExchangeHelpers.h"
#include "model/ExchangeTestSupport.h"
#include "model/Norvikv3DBImporter.h"
#include "model/PowergoldStorage.h"

namespace tessaron {
namespace {

using namespace test;

// Exports a small fake database to a text file and compares the bytes. The tests share three items
// that differ in the points that matter to the line format: ID, quoting, file name and length.
class PowergoldExportTest : public ExchangeTest {
 protected:
  void SetUp() override {
    ExchangeTest::SetUp();
    fDatabase = NewDatabase();
    // The first item has a numeric ID, a comma in the title and blanks in title, artist and file;
    // the second has no file and no length; the third has an ID that is no number, quotes, letters
    // outside ASCII and a length just below 62 seconds.
    fDatabase->fItems = {{"42", "EXT-42", "Hello, World", "The Band", "/music/hello world.mp3", 4.35},
                         {"7", "EXT-7", "Jingle", "Station", "", 0},
                         {"abc", "", "Say \"Hi\"", "Ünïcödé", "/music/hi.mp3", 61.9999}};
  }
  TRef<IDBExporter> Exporter() { return TRef<IDBExporter>(CreateObject<TPowergoldDBExporter>(Instance()).get()); }
  TRef<IDBConnection> Connection() { return TRef<IDBConnection>(static_cast<IDBConnection*>(fDatabase.get())); }
  TRef<TFakeMusicDatabase> fDatabase;
};

// Numeric IDs are padded to eight digits, so 42 becomes 00000042, while "abc" gives eight zeros.
// Fields with a comma, blank or quote are quoted, with inner quotes doubled. Lengths are whole
// milliseconds cut off, not rounded: 61.9999 gives 61999. A length of 0 leaves its field empty.
TEST_F(PowergoldExportTest, OneLinePerItemInTheDatabasesOrder) {
  TRef<TRecordingProgress> progress = NewProgress();
  const std::string file = fDir / "library.txt";
  Exporter()->ExportAll(Connection(), file, progress.get());
  EXPECT_EQ(ReadFileBytes(file), Lines({R"(00000042,"Hello, World","The Band","/music/hello world.mp3",4350)",
                                        "00000007,Jingle,Station,,",
                                        R"(00000000,"Say ""Hi""",Ünïcödé,/music/hi.mp3,61999)"}));
  // The whole export takes a single request, not one per item.
  EXPECT_EQ(fDatabase->fRequests, (std::vector<std::string>{"GET /items/"}));
  EXPECT_EQ(progress->fMax, 3);
  EXPECT_EQ(progress->fSteps, 3);
  EXPECT_EQ(progress->fCurrentItems, (std::vector<std::string>{"Hello, World", "Jingle", "Say \"Hi\""}));
}

// The caller still passes the database's own IDs; only the written column changes, and external
// IDs are not padded. The lines follow the order of the given list, 7 before 42, not that of the
// database.
TEST_F(PowergoldExportTest, ExternalIDsWhenTheDatabaseUsesThem) {
  fDatabase->fOptions = TDBOptions{dboUseExternalIDs};
  TRef<IStrings> ids(new TStringsAdapter());
  ids->Add("7");
  ids->Add("42");
  const std::string file = fDir / "some.txt";
  Exporter()->ExportIDs(Connection(), ids, file, nullptr);
  EXPECT_EQ(ReadFileBytes(file),
            Lines({"EXT-7,Jingle,Station,,", R"(EXT-42,"Hello, World","The Band","/music/hello world.mp3",4350)"}));
}

// The target exists beforehand, so the test shows that a cancelled export leaves an earlier file
// as it was, and not merely that no new one appears.
TEST_F(PowergoldExportTest, CancelWritesNothing) {
  TRef<TRecordingProgress> progress = NewProgress();
  progress->fCancelAfter = 2;
  const std::string file = Write("kept.txt", "old contents");
  Exporter()->ExportAll(Connection(), file, progress.get());
  EXPECT_EQ(ReadFileBytes(file), "old contents");
  EXPECT_EQ(progress->fStops, 1);
}

TEST_F(PowergoldExportTest, AnUnknownIDEndsTheExportWithoutAFile) {
  TRef<IStrings> ids(new TStringsAdapter());
  // A known ID goes first, so the failure comes after an item was already found; even then no
  // partial file may remain.
  ids->Add("42");
  ids->Add("404");
  const std::string file = fDir / "none.txt";
  EXPECT_THROW(Exporter()->ExportIDs(Connection(), ids, file, nullptr), EMessage);
  EXPECT_FALSE(std::filesystem::exists(file));
}

// ---- Norvik ----

// A line of 15 fields: artist, title, 3, category, file, album, year, 8, end
// type, ramp, 11, 12, fade-out, 14, comment.
std::string NorvikLine(const std::string& iFile, const std::string& iTitle = "Song") {
  // The title goes in as it is. One with blanks has to bring its own quotes, because an unquoted
  // blank also separates fields and would shift the ones after it.
  return "\"The Artist\"," + iTitle + ",x,Rock," + iFile + ",\"Best Of\",1999,y,Fade,0:07,z,z,3:30,z,\"Nice one\"";
}

// Feeds text to the importer as a file and checks which items the fake database was asked to save.
// The item's old title and artist let a test tell a field that was imported from one that was left
// alone.
class NorvikImportTest : public ExchangeTest {
 protected:
  void SetUp() override {
    ExchangeTest::SetUp();
    fDatabase = NewDatabase();
    // Names in the import file are relative; the lookups show that they are resolved below the
    // first of these storages.
    fDatabase->fStorages = {{"Music", "/srv/music/"}, {"Spots", "/srv/spots/"}};
    fDatabase->fItems = {{"1", "", "Old title", "Old artist", "/srv/music/a.mp3", 240}};
  }
  void Import(const std::string& iText, const TRef<IProgressIndicator>& iProgress = nullptr) {
    // The file name matters: the error for a failing line quotes it.
    const std::string file = Write("HRDat.txt", iText);
    TRef<IDBImporter> importer(CreateObject<TNorvikv3DBImporter>(Instance()).get());
    importer->ImportFile(TRef<IDBConnection>(static_cast<IDBConnection*>(fDatabase.get())), file, iProgress);
  }
  TRef<TFakeMusicDatabase> fDatabase;
};

// Of three lines only the first leads to a save. The second has 14 fields, one too few, so it is
// reported as "?" and its file is not looked up although it names a.mp3. The third is looked up
// but unknown, and reports an empty name. Progress still counts all three lines.
TEST_F(NorvikImportTest, LinesUpdateTheItemsOfTheirFiles) {
  TRef<TRecordingProgress> progress = NewProgress();
  const std::string fourteen = "a,b,c,d,a.mp3,f,g,h,i,j,k,l,m,n";
  Import(Lines({NorvikLine("a.mp3"), fourteen, NorvikLine("unknown.mp3")}), progress.get());
  ASSERT_EQ(fDatabase->fSaved.size(), 1u);
  TRef<IPlaylistItem> item = fDatabase->fSaved[0];
  EXPECT_EQ(item->GetArtist(), "The Artist");
  EXPECT_EQ(item->GetTitle(), "Song");
  EXPECT_EQ(item->GetAttributes()->GetValue("Norvik Category"), "Rock");
  EXPECT_EQ(item->GetAttributes()->GetValue("Album"), "Best Of");
  EXPECT_EQ(item->GetAttributes()->GetValue("Year"), "1999");
  EXPECT_EQ(item->GetComment(), "Nice one");
  EXPECT_EQ(item->GetEndType(), "Fade");
  // Times of day in hours and minutes, as the system's time format reads them.
  EXPECT_DOUBLE_EQ(item->GetCuePosition(ptRamp1), 7 * 60);
  // "3:30" is three and a half hours, 12600 seconds, and not three and a half minutes.
  EXPECT_DOUBLE_EQ(item->GetCuePosition(ptFadeOut), 3 * 3600 + 30 * 60);
  EXPECT_EQ(fDatabase->fLookups, (std::vector<std::string>{"/srv/music/a.mp3", "/srv/music/unknown.mp3"}));
  EXPECT_EQ(progress->fCurrentItems, (std::vector<std::string>{"Song", "?", ""}));
  EXPECT_EQ(progress->fMax, 3);
  EXPECT_EQ(progress->fSteps, 3);
}

// The five flags switched off keep their fields from the item, while title, year and fade-out have
// no flag switched off here and still arrive. An index of -1 shows that the attribute was not
// created at all, which an empty value would not prove.
TEST_F(NorvikImportTest, FlagsChooseTheFields) {
  for (const char* key : {"ImportArtist", "ImportAlbum", "ImportRamp", "ImportCategory", "ImportComment"})
    fInstance->fConfig->WriteOnOff("Tessaron", "NorvikImport", key, false);
  Import(Lines({NorvikLine("a.mp3", "\"New title\"")}));
  ASSERT_EQ(fDatabase->fSaved.size(), 1u);
  TRef<IPlaylistItem> item = fDatabase->fSaved[0];
  EXPECT_EQ(item->GetArtist(), "Old artist");
  EXPECT_EQ(item->GetTitle(), "New title");
  EXPECT_EQ(item->GetAttributes()->IndexOfName("Album"), -1);
  EXPECT_EQ(item->GetAttributes()->IndexOfName("Norvik Category"), -1);
  EXPECT_EQ(item->GetAttributes()->GetValue("Year"), "1999");
  EXPECT_EQ(item->GetComment(), "");
  EXPECT_DOUBLE_EQ(item->GetCuePosition(ptRamp1), 0);
  EXPECT_DOUBLE_EQ(item->GetCuePosition(ptFadeOut), 3 * 3600 + 30 * 60);
}

TEST_F(NorvikImportTest, ALineEndsAtANulCharacter) {
  TRef<TRecordingProgress> progress = NewProgress();
  // The lengths 13 and 4 are passed explicitly because a string built from a plain literal would
  // stop at the NUL and the test would lose its point. The second line is cut to "x", has too few
  // fields and reports "?".
  Import(Lines({NorvikLine("a.mp3") + std::string("\0,more,fields", 13), std::string("x\0,y", 4)}), progress.get());
  EXPECT_EQ(fDatabase->fSaved.size(), 1u);
  EXPECT_EQ(progress->fCurrentItems, (std::vector<std::string>{"Song", "?"}));
  EXPECT_EQ(SplitCommaFields(std::string("a,\"b c\" d\0,e", 12)), (std::vector<std::string>{"a", "b c", "d"}));
}

// Text that cannot be read gives 0 and raises nothing. With three parts the last one is seconds,
// so "0:00:05" is 5.
TEST_F(NorvikImportTest, TextThatIsNoTimeGivesZero) {
  EXPECT_DOUBLE_EQ(NorvikTimeToSeconds("soon"), 0);
  EXPECT_DOUBLE_EQ(NorvikTimeToSeconds("0:00:05"), 5);
  EXPECT_DOUBLE_EQ(NorvikTimeToSeconds(""), 0);
}

TEST_F(NorvikImportTest, WithoutAStorageNothingIsImported) {
  fDatabase->fStorages.clear();
  try {
    Import(Lines({NorvikLine("a.mp3")}));
    // Reached only if the import returned normally, so a missing exception fails the test instead
    // of passing unnoticed.
    ADD_FAILURE() << "no error";
  } catch (const EMessage& e) {
    EXPECT_EQ(e.Message(), "Cannot determine storage.");
  }
  EXPECT_TRUE(fDatabase->fSaved.empty());
}

TEST_F(NorvikImportTest, AFailingSaveNamesTheLine) {
  class TFailingDatabase : public TFakeMusicDatabase {
   public:
    using TFakeMusicDatabase::TFakeMusicDatabase;
    void SavePlaylistItem(const TRef<IPlaylistItem>&) override { throw EInOutError("disk full"); }
  };
  fDatabase = CreateObject<TFailingDatabase>(Instance());
  fDatabase->fStorages = {{"Music", "/srv/music/"}};
  fDatabase->fItems = {{"1", "", "Old", "", "/srv/music/a.mp3", 240}};
  try {
    Import(Lines({"short line", NorvikLine("a.mp3")}));
    ADD_FAILURE() << "no error";
  } catch (const EInvalidLine& e) {
    EXPECT_EQ(e.GetLineNumber(), 2);
    EXPECT_NE(e.Message().find("HRDat.txt, line 2: disk full"), std::string::npos) << e.Message();
  }
}

TEST_F(NorvikImportTest, RegisteredUnderTheLibraryImporters) {
  RegisterNorvikv3DBImporter(Instance()->GetFactory());
  // Finds the class by role and ID as registered. The extension is compared without regard to
  // case, and the filter text ends with a line break.
  TRef<IFileStorageClass> storage =
      Supports<IFileStorageClass>(FindFactoryClass(Instance()->GetFactory(), IDBImporter::IID, "Norvikv3"));
  ASSERT_TRUE(storage);
  EXPECT_EQ(storage->GetClassDescription(), "Norvik v3 (HRDat.txt)");
  EXPECT_TRUE(storage->SupportsExtension("TXT"));
  EXPECT_EQ(storage->GetFileFilter()->GetText(), "Norvikv3 HRDat.txt (*.txt)=*.txt\r\n");
}

}  // namespace
}  // namespace tessaron
