// Importers of playlists from other systems: the outside scheduler's ".pl1"
// with its ".sa1" spot blocks, DigAS show files and Powergold automation
// files; malformed lines and the registration of the classes.
#include <gtest/gtest.h>

#include "framework/TimeHelpers.h"
#include "model/DigASPlaylistImporter.h"
#include "model/ExchangeHelpers.h"
#include "model/ExchangeTestSupport.h"
#include "model/PowergoldStorage.h"
#include "model/VellmarkPlaylistImporter.h"

namespace tessaron {
namespace {

using namespace test;

// A ".pl1" music line: folder and file number, length, ramp, cue-in and
// fade-out with hundredths, artist and title.
const std::string kMusicLine = "14:00:00D-M-1234-05\t<03:45>\t08\t(01:50:50 - 03:40:20)\tThe Artist\tThe Title";
// Tabs separate the fields, so the blank in the file name stays part of the path. The two tabs
// after "D-B" enclose an empty field. The values come out as 2 * 60 + 30 = 150 s of length, a ramp
// at 5 s and a fade-out at 2 * 60 + 25 = 145 s.
const std::string kPathLine = "14:03:45D-B\t\t<02:30>\t05\t(00:00:00 - 02:25:00)\t/audio/jingles/station id.mp3";

// A ".sa1" spot line: the title in characters 11 to 25, the file from 37 on.
std::string SpotLine(const std::string& iTitle, const std::string& iFile) {
  // These 10 characters plus the title padded to 15 and the 11 dots put the file at character 37.
  // The title may have at most 15 bytes: the pad count is unsigned, so a longer one would wrap to
  // a huge number.
  std::string line = "0001 00:30";
  line += iTitle + std::string(15 - iTitle.size(), ' ');
  line += std::string(11, '.');
  return line + iFile;
}

class VellmarkImportTest : public ExchangeTest {
 protected:
  // iSA1 is a pointer so that a test can tell "no spot file" (null) from an empty one. The
  // importer gets no database here.
  TRef<IPlaylist> Load(const std::string& iPL1, const std::string* iSA1 = nullptr,
                       const TRef<IProgressIndicator>& iProgress = nullptr) {
    const std::string file = Write("show.pl1", iPL1);
    // Both files have to be on disk before the import, because the importer is given just the
    // ".pl1" path and looks for the spot file beside it under the same base name.
    if (iSA1) Write("show.sa1", *iSA1);
    TRef<IPlaylistImporter> importer(CreateObject<TVellmarkPlaylistImporter>(Instance()).get());
    return importer->LoadPlaylist(file, nullptr, iProgress);
  }
};

// Runs one line of each kind through a single import, so the entries also prove that the file's
// order is kept. The music folder is configured without a closing slash, and the importer has to
// put one between it and the rest of the path.
TEST_F(VellmarkImportTest, EachKindOfLine) {
  fInstance->fConfig->WriteString("Tessaron", "Vellmark", "MusicFolder", "/srv/music");
  fInstance->fConfig->WriteInteger("Tessaron", "Vellmark", "TOHDuration", 120);
  TRef<TRecordingProgress> progress = NewProgress();
  TRef<IPlaylist> playlist =
      Load(Lines({"14:00:00M---", kMusicLine, kPathLine, "14:06:15 something else"}), nullptr, progress.get());
  ASSERT_EQ(playlist->GetCount(), 4);

  TRef<IPlaylistItem> marker = playlist->GetItem(0);
  // A top-of-hour line carries nothing but its time. The title is a constant text, the time goes
  // into the artist as written, and the length comes from the TOHDuration set above. The hard
  // timing ties the marker to 14:00:00.
  EXPECT_EQ(marker->GetTitle(), "Top of the hour");
  EXPECT_EQ(marker->GetArtist(), "14:00:00");
  EXPECT_DOUBLE_EQ(marker->GetDuration(), 120);
  EXPECT_EQ(marker->GetTiming(), timHard);
  EXPECT_EQ(Clock(marker->GetFixTime()), "14:00:00");
  EXPECT_TRUE(marker->GetColored());
  EXPECT_EQ(marker->GetColor(), TColor(0x00FF00));

  TRef<IPlaylistItem> music = playlist->GetItem(1);
  ASSERT_TRUE(music->AsFile());
  // "M-1234-05" splits into folder 1234 and file 05. The leading zero survives, so the number is
  // handled as text and not converted.
  EXPECT_EQ(music->AsFile()->GetFilename(), "/srv/music/1234/05.mp3");
  EXPECT_EQ(music->GetArtist(), "The Artist");
  EXPECT_EQ(music->GetTitle(), "The Title");
  EXPECT_DOUBLE_EQ(music->GetDuration(), 225);
  EXPECT_DOUBLE_EQ(music->GetCuePosition(ptRamp1), 8);
  // The cue times read minutes:seconds:hundredths, not hours:minutes:seconds. "01:50:50" is 60 +
  // 50 + 0.50 = 110.5 s and "03:40:20" is 180 + 40 + 0.20 = 220.2 s. The second has no exact
  // binary form, hence the tolerance.
  EXPECT_NEAR(music->GetCuePosition(ptCueIn), 110.5, 1e-9);
  EXPECT_NEAR(music->GetCuePosition(ptFadeOut), 220.2, 1e-9);
  EXPECT_FALSE(music->GetColored());

  TRef<IPlaylistItem> path = playlist->GetItem(2);
  ASSERT_TRUE(path->AsFile());
  EXPECT_EQ(path->AsFile()->GetFilename(), "/audio/jingles/station id.mp3");
  EXPECT_DOUBLE_EQ(path->GetDuration(), 150);
  EXPECT_DOUBLE_EQ(path->GetCuePosition(ptRamp1), 5);
  EXPECT_DOUBLE_EQ(path->GetCuePosition(ptFadeOut), 145);
  EXPECT_TRUE(path->GetColored());
  EXPECT_EQ(path->GetColor(), TColor(0x00FFFF));

  TRef<IPlaylistItem> other = playlist->GetItem(3);
  // A line that fits no known form is not dropped and raises no error. The whole line becomes the
  // title, with "?" as the artist, so the user can see what was not understood.
  EXPECT_EQ(other->GetTitle(), "14:06:15 something else");
  EXPECT_EQ(other->GetArtist(), "?");

  // The maximum is the number of lines and each line makes one step. The CR LF that ends the last
  // line does not count as a fifth, empty line.
  EXPECT_EQ(progress->fMax, 4);
  EXPECT_EQ(progress->fSteps, 4);
  EXPECT_EQ(progress->fStarts, 1);
  EXPECT_EQ(progress->fStops, 1);
}

// Without settings the marker lasts 210 s, and the empty music folder leaves the path starting at
// the slash before "1234". The spot block test below relies on the same 210 s.
TEST_F(VellmarkImportTest, DefaultsWithoutConfiguration) {
  TRef<IPlaylist> playlist = Load(Lines({"09:00:00M---", kMusicLine}));
  ASSERT_EQ(playlist->GetCount(), 2);
  EXPECT_DOUBLE_EQ(playlist->GetItem(0)->GetDuration(), 210);
  EXPECT_EQ(playlist->GetItem(1)->AsFile()->GetFilename(), "/1234/05.mp3");
}

// Start times of entries are added up from the durations before them, and a block goes in front of
// the first entry that starts later than the block. The early block of 14:02 falls inside the
// marker, which is not split: the block lands between the marker and the title.
TEST_F(VellmarkImportTest, SpotBlocksGoBeforeTheFirstEntryStartingAfterThem) {
  fInstance->fConfig->WriteString("Tessaron", "Vellmark", "MusicFolder", "/srv/music/");
  // The marker holds 14:00 for 210 s; the title starts at 14:03:30.
  const std::string spots = Lines({"14:02 Early block   14:03", SpotLine("First spot", "/spots/one.mp3"),
                                   SpotLine("  Second spot  ", "/spots/two.mp3"), "", "ignored outside a block",
                                   "14:20 Late block   14:22", SpotLine("Late spot", "/spots/late.mp3")});
  TRef<IPlaylist> playlist = Load(Lines({"14:00:00M---", kMusicLine}), &spots);
  ASSERT_EQ(playlist->GetCount(), 4);
  EXPECT_EQ(playlist->GetItem(0)->GetTitle(), "Top of the hour");

  TRef<IContainerPlaylistItem> early = Supports<IContainerPlaylistItem>(playlist->GetItem(1));
  ASSERT_TRUE(early);
  // Just one blank on each side of a block title counts as separator. Three blanks stand before
  // "14:03" in the header, so two of them stay in the title. Spot titles are different: they are
  // trimmed at both ends, as "Second spot" below shows.
  EXPECT_EQ(early->GetTitle(), "Early block  ");
  EXPECT_EQ(early->GetTiming(), timSoft);
  EXPECT_EQ(Clock(early->GetFixTime()), "14:02:00");
  EXPECT_TRUE(early->GetColored());
  EXPECT_EQ(early->GetColor(), TColor(0x0000FF));
  TRef<IPlaylist> content = early->GetPlaylist();
  // The empty line closes the block, which is why the text after it adds no third spot. The late
  // block shows that the end of the file closes a block too.
  ASSERT_EQ(content->GetCount(), 2);
  EXPECT_EQ(content->GetItem(0)->GetTitle(), "First spot");
  EXPECT_EQ(content->GetItem(0)->AsFile()->GetFilename(), "/spots/one.mp3");
  EXPECT_EQ(content->GetItem(1)->GetTitle(), "Second spot");
  EXPECT_EQ(content->GetItem(1)->AsFile()->GetFilename(), "/spots/two.mp3");

  EXPECT_EQ(playlist->GetItem(2)->GetTitle(), "The Title");
  // Later than every entry: at the end.
  TRef<IContainerPlaylistItem> late = Supports<IContainerPlaylistItem>(playlist->GetItem(3));
  ASSERT_TRUE(late);
  EXPECT_EQ(Clock(late->GetFixTime()), "14:20:00");
  ASSERT_EQ(late->GetPlaylist()->GetCount(), 1);
  EXPECT_EQ(late->GetPlaylist()->GetItem(0)->GetTitle(), "Late spot");
}

TEST_F(VellmarkImportTest, MissingSpotFileIsNoError) {
  TRef<IPlaylist> playlist = Load(Lines({"14:00:00M---"}));
  EXPECT_EQ(playlist->GetCount(), 1);
}

TEST_F(VellmarkImportTest, SpotFileNamedInAnotherCase) {
  // The name differs from "show.pl1" in case as well as extension, so on a case-sensitive file
  // system the importer must search the folder instead of just opening the name it built. Load
  // gets no spot text, as it would otherwise write a second file in lower case.
  Write("SHOW.SA1", Lines({"14:20 Block 14:22", SpotLine("Spot", "/spots/one.mp3")}));
  TRef<IPlaylist> playlist = Load(Lines({"14:00:00M---"}));
  ASSERT_EQ(playlist->GetCount(), 2);
  EXPECT_TRUE(Supports<IContainerPlaylistItem>(playlist->GetItem(1)));
}

TEST_F(VellmarkImportTest, ImpossibleTimeNamesTheLine) {
  const struct {
    std::string PL1;
    std::string SA1;
    std::string File;
    int32_t Line;
  } cases[] = {
      {Lines({"14:00:00M---", "not a line of the scheduler", "25:00:00M---", "14:10:00M---"}), "", "show.pl1", 3},
      {Lines({"14:00:00M---"}), Lines({"14:02 Block  14:03", "", "14:61 Block  14:62"}), "show.sa1", 3},
  };
  // The cases share one temporary folder, and a "show.sa1" written by one of them would stay for
  // the next. The case without a spot file therefore has to come first.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.File);
    try {
      Load(c.PL1, c.SA1.empty() ? nullptr : &c.SA1);
      ADD_FAILURE() << "no error";
    } catch (const EInvalidLine& e) {
      EXPECT_EQ(e.GetLineNumber(), c.Line);
      EXPECT_NE(e.Message().find(c.File + ", line " + std::to_string(c.Line) + ": "), std::string::npos)
          << e.Message();
      EXPECT_NE(e.Message().find("is not a valid time"), std::string::npos) << e.Message();
    }
  }
}

TEST_F(VellmarkImportTest, TheLoadOfAPlaylistReportsTheLineAndKeepsTheContents) {
  fInstance->fFactory->RegisterClass(IPlaylistImporter::IID, ClassOf<TVellmarkPlaylistImporter>().CreateAdapter(), 0);
  TRef<IPlaylist> playlist = CreatePlaylist(Instance());
  playlist->Add(TRef<IInterface>(NewItem(Instance(), "Kept", 10).get()));
  const std::string file = Write("broken.pl1", Lines({"14:00:00M---", "99:00:00M---"}));
  try {
    playlist->LoadFromFileEx(file, nullptr, nullptr);
    ADD_FAILURE() << "no error";
  } catch (const Exception& e) {
    EXPECT_NE(e.Message().find("broken.pl1, line 2: "), std::string::npos) << e.Message();
  }
  EXPECT_EQ(Titles(playlist), "Kept");
}

TEST(VellmarkLineTest, Kinds) {
  EXPECT_EQ(ParseVellmarkLine("14:00:00M---").Kind, TVellmarkLineKind::TopOfHour);
  EXPECT_EQ(ParseVellmarkLine(kMusicLine).Kind, TVellmarkLineKind::Music);
  EXPECT_EQ(ParseVellmarkLine(kPathLine).Kind, TVellmarkLineKind::Path);
  // Blanks where tabs belong make another line.
  EXPECT_EQ(ParseVellmarkLine("14:00:00D-M-1234-05 <03:45> 08 (01:50:50 - 03:40:20) A T").Kind,
            TVellmarkLineKind::Other);
  // The time must stand at the very start of the line. One leading blank is enough to make it
  // another kind.
  EXPECT_EQ(ParseVellmarkLine(" 14:00:00M---").Kind, TVellmarkLineKind::Other);
  std::string time, title;
  // A block header needs a time at both ends. The first is returned as the start and the text
  // between them as the title; without the end time the line is no header.
  EXPECT_TRUE(ParseSpotBlockHeader("06:45 Morning spots 06:48", time, title));
  EXPECT_EQ(time, "06:45");
  EXPECT_EQ(title, "Morning spots");
  EXPECT_FALSE(ParseSpotBlockHeader("06:45 no end time", time, title));
}

// The result is a fraction of a day, so it is multiplied by SecsPerDay for the comparison: "14:20"
// gives 51600 / 86400, about 0.597. A single number means hours, at most three parts are allowed,
// and an empty part as in "12:" is refused.
TEST(ExchangeHelpersTest, TimesOfDay) {
  const struct {
    const char* Text;
    bool Valid;
    double Seconds;
  } cases[] = {{"14:20", true, 14 * 3600 + 20 * 60}, {"14:20:30", true, 14 * 3600 + 20 * 60 + 30},
               {"0:00:07.5", true, 7.5},           {"7", true, 7 * 3600},
               {"25:00", false, 0},                {"12:60", false, 0},
               {"", false, 0},                      {"1:2:3:4", false, 0},
               {"ab", false, 0},                    {"12:", false, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    TDateTime value = -1;
    EXPECT_EQ(TryStrToTimeOfDay(c.Text, value), c.Valid);
    if (c.Valid) {
      EXPECT_NEAR(value * SecsPerDay, c.Seconds, 1e-6);
    }
  }
  // The throwing variant has the same upper limit: 24:00:00 already belongs to the next day and is
  // no time of day.
  EXPECT_THROW(StrToTimeOfDay("24:00:00"), EConvertError);
  // Characters, not bytes.
  EXPECT_EQ(CopyChars("Grüße aus Köln", 3, 4), "üße ");
  // Positions count from 1, and a start behind the end gives an empty string, not an error. In the
  // next check a count in bytes would start in the middle of the "Ö".
  EXPECT_EQ(CopyChars("short", 10, 4), "");
  EXPECT_EQ(CopyCharsToEnd("ÄÖÜabc", 4), "abc");
}

// ---- DigAS ----

TEST_F(ExchangeTest, DigASShowBecomesEntries) {
  // The three ITEM elements cover an entry with audio, one without, and one with two file names
  // but no title or flags. The NOTE between them must be passed over without taking a place in the
  // playlist.
  const std::string file = Write("show.xml", R"(<?xml version="1.0" encoding="UTF-8"?>
<SHOW>
  <ITEM><AUDIO><FILENAME>/audio/news.wav</FILENAME></AUDIO><TITLE>News</TITLE><AUTHOR>Desk</AUTHOR>
    <FLAGS><STARTTYPE>0</STARTTYPE></FLAGS></ITEM>
  <NOTE>not an item</NOTE>
  <ITEM><TITLE>Moderation</TITLE><AUTHOR>Host</AUTHOR><FLAGS><STARTTYPE>1</STARTTYPE></FLAGS></ITEM>
  <ITEM><AUDIO><FILENAME>/audio/bed.wav</FILENAME><FILENAME>/audio/other.wav</FILENAME></AUDIO></ITEM>
</SHOW>
)");
  TRef<IPlaylistImporter> importer(CreateObject<TDigASPlaylistImporter>(Instance()).get());
  TRef<IPlaylist> playlist = importer->LoadPlaylist(file, nullptr, nullptr);
  ASSERT_EQ(playlist->GetCount(), 3);
  TRef<IPlaylistItem> news = playlist->GetItem(0);
  ASSERT_TRUE(news->AsFile());
  EXPECT_EQ(news->AsFile()->GetFilename(), "/audio/news.wav");
  EXPECT_EQ(news->GetTitle(), "News");
  EXPECT_EQ(news->GetArtist(), "Desk");
  // Start type 0 makes the entry follow its predecessor as linked, while type 1, used by the
  // moderation below, leaves the option off.
  EXPECT_TRUE(news->GetOptions().Contains(pioLinked));

  // An item without an AUDIO element has no file to play, so it becomes a container with an empty
  // playlist that keeps title and author.
  TRef<IContainerPlaylistItem> moderation = Supports<IContainerPlaylistItem>(playlist->GetItem(1));
  ASSERT_TRUE(moderation);
  EXPECT_EQ(moderation->GetTitle(), "Moderation");
  EXPECT_EQ(moderation->GetArtist(), "Host");
  EXPECT_EQ(moderation->GetPlaylist()->GetCount(), 0);
  EXPECT_FALSE(moderation->GetOptions().Contains(pioLinked));

  // Of several FILENAME elements the first one counts.
  EXPECT_EQ(playlist->GetItem(2)->AsFile()->GetFilename(), "/audio/bed.wav");
}

// A readable XML file with another root is refused with the name of that root in the message. A
// file whose elements are not closed already fails in reading, so there just the general exception
// type is expected.
TEST_F(ExchangeTest, DigASWrongRoot) {
  const std::string file = Write("other.xml", "<PLAYLIST><ITEM/></PLAYLIST>");
  TRef<IPlaylistImporter> importer(CreateObject<TDigASPlaylistImporter>(Instance()).get());
  try {
    importer->LoadPlaylist(file, nullptr, nullptr);
    ADD_FAILURE() << "no error";
  } catch (const EMessage& e) {
    EXPECT_EQ(e.Message(), "Not a valid DigAS Show file. Invalid start tag \"PLAYLIST\"");
  }
  const std::string broken = Write("broken.xml", "<SHOW><ITEM>");
  EXPECT_THROW(importer->LoadPlaylist(broken, nullptr, nullptr), Exception);
}

// ---- Powergold automation files ----

class PowergoldImportTest : public ExchangeTest {
 protected:
  void SetUp() override {
    // The base goes first, because NewDatabase creates its object with the instance made there.
    // The database is not put into the instance's list, so tests have to hand it to Load
    // themselves.
    ExchangeTest::SetUp();
    fDatabase = NewDatabase();
    fDatabase->fItems = {{"1001", "A-1", "First", "One", "/music/first.mp3", 200},
                         {"1002", "A-2", "Second", "Two", "/music/second.mp3", 180},
                         {"1003", "A-3", "Third", "Three", "", 60}};
  }
  TRef<IPlaylist> Load(const std::string& iText, const TRef<IDatabase>& iDatabase,
                       const TRef<IProgressIndicator>& iProgress = nullptr) {
    const std::string file = Write("hour.ptm", iText);
    TRef<IPlaylistImporter> importer(CreateObject<TPowergoldPlaylistImporter>(Instance()).get());
    return importer->LoadPlaylist(file, iDatabase, iProgress);
  }
  TRef<IDatabase> Database() { return TRef<IDatabase>(static_cast<IDatabase*>(fDatabase.get())); }
  TRef<TFakeMusicDatabase> fDatabase;
};

// Lines without a leading time are skipped, and text after the ID is ignored. Entries at a full
// hour get hard timing with that time: 14:00:00 and 15:00:00 are fixed, 14:03:30 is not.
TEST_F(PowergoldImportTest, ItemsOfTheDatabaseWithTheHoursFixed) {
  TRef<TRecordingProgress> progress = NewProgress();
  TRef<IPlaylist> playlist = Load(Lines({"Header of the file", "14:00:00  1001  First", "14:03:30\t1002",
                                         "14:06:40 9999", "no time here 1003", "15:00:00 1003"}),
                                  Database(), progress.get());
  ASSERT_EQ(playlist->GetCount(), 4);
  EXPECT_EQ(Titles(playlist), "First Second Item 9999 not found Third");
  EXPECT_EQ(playlist->GetItem(0)->GetTiming(), timHard);
  EXPECT_EQ(Clock(playlist->GetItem(0)->GetFixTime()), "14:00:00");
  EXPECT_EQ(playlist->GetItem(1)->GetTiming(), timNormal);
  EXPECT_EQ(playlist->GetItem(2)->GetArtist(), "Error");
  EXPECT_EQ(playlist->GetItem(2)->GetTiming(), timNormal);
  EXPECT_EQ(playlist->GetItem(3)->GetTiming(), timHard);
  EXPECT_EQ(Clock(playlist->GetItem(3)->GetFixTime()), "15:00:00");
  EXPECT_EQ(playlist->GetItem(0)->GetDatabaseID(), "1001");
  EXPECT_EQ(progress->fCurrentItems, (std::vector<std::string>{"First", "Second", "Item 9999 not found", "Third"}));
  // The maximum counts all six lines, while the current items above name just the four that became
  // entries.
  EXPECT_EQ(progress->fMax, 6);
}

// With this option each ID in the file is looked up as an external ID, without falling back to the
// internal one. "77" finds the second item, but "1001" finds nothing although it is the internal
// ID of the first.
TEST_F(PowergoldImportTest, ExternalIDsWhenTheDatabaseUsesThem) {
  fDatabase->fOptions = TDBOptions{dboUseExternalIDs};
  fDatabase->fItems[1].ExternalID = "77";
  TRef<IPlaylist> playlist = Load(Lines({"10:00:00 77", "10:04:00 1001"}), Database());
  EXPECT_EQ(Titles(playlist), "Second External item 1001 not found");
}

TEST_F(PowergoldImportTest, TheInstanceDatabaseWithoutAReference) {
  fInstance->fDatabases = nullptr;
  EXPECT_THROW(
      {
        try {
          // The inner catch checks the message and throws again, since EXPECT_THROW can see just
          // the type and needs the exception to reach it.
          Load(Lines({"10:00:00 1001"}), nullptr);
        } catch (const EMessage& e) {
          EXPECT_EQ(e.Message(), "Database not available.");
          throw;
        }
      },
      EMessage);
  // The fixture's own database also has an item 1001, titled "First". The other title proves that
  // the item came from the instance's list.
  TRef<TFakeMusicDatabase> listed = NewDatabase(true);
  listed->fItems = {{"1001", "", "From the list", "", "", 10}};
  EXPECT_EQ(Titles(Load(Lines({"10:00:00 1001"}), nullptr)), "From the list");
}

TEST_F(PowergoldImportTest, CancelKeepsWhatWasRead) {
  TRef<TRecordingProgress> progress = NewProgress();
  // The indicator cancels itself in its second step, so the third line is not turned into an
  // entry. Cancelling is no error: the entries read so far are returned, and the progress is still
  // stopped exactly once.
  progress->fCancelAfter = 2;
  TRef<IPlaylist> playlist = Load(Lines({"14:00:00 1001", "14:03:00 1002", "14:06:00 1003"}), Database(), progress.get());
  EXPECT_EQ(Titles(playlist), "First Second");
  EXPECT_EQ(progress->fStops, 1);
}

TEST_F(PowergoldImportTest, AnImpossibleHourNamesTheLine) {
  try {
    Load(Lines({"23:59:00 1001", "", "24:00:00 1002"}), Database());
    ADD_FAILURE() << "no error";
  } catch (const EInvalidLine& e) {
    EXPECT_EQ(e.GetLineNumber(), 3);
    EXPECT_NE(e.Message().find("hour.ptm, line 3: "), std::string::npos) << e.Message();
  }
}

// ---- registration ----

TEST_F(ExchangeTest, ClassesAnswerTheirExtensionsAndFilters) {
  const TRef<IFactory> factory = Instance()->GetFactory();
  RegisterVellmarkPlaylistImporter(factory);
  RegisterDigASPlaylistImporter(factory);
  RegisterPowergoldStorages(factory);
  // The ID "Powergold" stands for two classes, an importer and an exporter, so an ID identifies a
  // class just together with its role. The extensions are written in mixed case on purpose: they
  // must match whatever their case.
  const struct {
    TGUID Role;
    const char* ClassID;
    const char* Extension;
    const char* Filter;
  } cases[] = {
      {IPlaylistImporter::IID, "Vellmark", "pl1", "Vellmark playlist (*.pl1)=*.pl1"},
      {IPlaylistImporter::IID, "DigASImport", "Xml", "DigAS Show (*.xml)=*.xml"},
      {IPlaylistImporter::IID, "Powergold", "PTM", "Powergold Automation File (*.ptm)=*.ptm"},
      {IDBExporter::IID, "Powergold", "txt", "Powergold import files (*.txt)=*.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ClassID);
    TRef<IFileStorageClass> storage = Supports<IFileStorageClass>(FindFactoryClass(factory, c.Role, c.ClassID));
    ASSERT_TRUE(storage);
    EXPECT_TRUE(storage->SupportsExtension(c.Extension));
    EXPECT_FALSE(storage->SupportsExtension("qxp"));
    // The filter text is a list of "description=mask" lines, and each line ends with CR LF, even a
    // single one.
    EXPECT_EQ(storage->GetFileFilter()->GetText(), std::string(c.Filter) + "\r\n");
  }
}

}  // namespace
}  // namespace tessaron
