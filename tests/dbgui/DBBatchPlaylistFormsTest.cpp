// The batch import and export of day playlists offscreen on a SQLite file
// and on the loopback PostgreSQL server: the five ways of cutting playlists
// into hours (a table), the import dialog's checks, saving with progress,
// Cancel and a cancelled save, the export's files, checks and formats, a
// file that cannot be written among others that can, and both reached from
// the database window's menus.
#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QDateEdit>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QTabWidget>
#include <QTimeEdit>
#include <QtTest/QTest>
#include <filesystem>
#include <fstream>

#include "dbgui/DBBatchPlaylistForms.h"
#include "dbgui/DBDayRange.h"
#include "dbgui/DBMainForm.h"
#include "dbgui/DBPlaylistToolsTestSupport.h"
#include "gui/PlaylistDialogs.h"
#include "interfaces/Exceptions.h"
#include "model/BaseFileStorage.h"

namespace tessaron::test {
namespace {

// An exporter with two file formats that writes one line per entry.
class TTwoFormatsExporter : public TBasePlaylistExporter {
 public:
  // The exporter is made known to the factory only by the export fixture's SetUp, so it adds its
  // two formats to the export dialog's list there and nowhere else in these tests.
  TESSARON_CLASS_ATTRIBUTES(TTwoFormatsExporter, .ID = "TwoFormatsExport", .Description = "Two Formats");
  using TBasePlaylistExporter::TBasePlaylistExporter;
  static bool SupportsExtension(const std::string& iExtension) { return iExtension == "lst" || iExtension == "txt"; }
  // Each entry holds the text shown to the user, then an equals sign and the file pattern. The
  // export dialog shows the part before the equals sign, so the second entry appears as "Plain
  // text (*.txt)". The extensions must agree with those SupportsExtension accepts.
  static TRef<IStrings> GetFileFilter() {
    TRef<IStrings> filter(new TStringsAdapter());
    filter->Add("Running order (*.lst)=*.lst");
    filter->Add("Plain text (*.txt)=*.txt");
    return filter;
  }
  TESSARON_FILE_STORAGE_ADAPTER(TTwoFormatsExporter)
  void SavePlaylist(const TRef<IPlaylist>& iPlaylist, const std::string& iFilename,
                    const TRef<IProgressIndicator>&) override {
    std::ofstream out(iFilename);
    // Opening fails, for example, when a folder already has the file's name. The exception is what
    // lets the export dialog list that file as not written.
    if (!out) throw EMessage("Cannot create " + iFilename);
    // Only the titles are written, so a test can tell from the first line which hour ended up in a
    // file.
    for (int32_t i = 0; i < iPlaylist->GetCount(); ++i) out << iPlaylist->GetItem(i)->GetTitle() << "\n";
  }
};

// One playlist entry in short form for the tables below. The defaults let {"A"} stand for a three
// minute entry with normal timing and no fixed time, so a row spells out only what matters to its
// case.
struct TEntry {
  std::string Title;
  double Minutes = 3;
  TTiming Timing = timNormal;
  double FixHour = 0;  // hours into the day
};

TRef<IPlaylist> MakePlaylist(const TRef<IInstanceData>& iInstance, const std::vector<TEntry>& iEntries) {
  TRef<IPlaylist> playlist = CreatePlaylist(iInstance);
  for (const TEntry& e : iEntries) {
    TRef<IPlaylistItem> item = CreatePlaylistItemByClassID(iInstance, "File");
    item->SetTitle(e.Title);
    item->SetArtist("Various");
    // The tables give minutes and the item takes seconds, so 25 becomes 1500.
    item->SetDuration(e.Minutes * 60);
    item->SetTiming(e.Timing);
    // The fixed time is a fraction of a day: 6.5 hours becomes about 0.2708, which is 06:30.
    item->SetFixTime(e.FixHour / 24.0);
    playlist->Add(TRef<IInterface>(item));
  }
  return playlist;
}

std::vector<std::string> Titles(const TRef<IPlaylist>& iPlaylist) {
  std::vector<std::string> result;
  for (int32_t i = 0; i < iPlaylist->GetCount(); ++i) result.push_back(iPlaylist->GetItem(i)->GetTitle());
  return result;
}

// One row of the table: several input playlists, the way to cut them and the hours that must come
// out. Hours pairs an offset from Monday 00:00 with the titles expected there, so an offset of 24
// or more lies on Tuesday.
struct TSplitCase {
  std::string Name;
  TPlaylistSplit Split;
  std::vector<std::vector<TEntry>> Inputs;
  double FirstHour;  // hours from Monday 00:00
  std::vector<std::pair<double, std::vector<std::string>>> Hours;
};

class SplitPlaylistsTest : public ::testing::Test {
 protected:
  TRef<TGUITestInstance> fInstance = NewGUITestInstance();
  // MakePlaylist creates its items by the class ID "File", so the item classes have to be
  // registered before a test body runs.
  void SetUp() override { RegisterItemModelClasses(fInstance->GetFactory()); }
};

// Runs each row through SplitPlaylistsIntoHours and compares slots, base times and titles. The
// rows also fix which hours are left out: with a start at 5 and a first entry fixed at 6, no empty
// hour 5 is returned.
TEST_F(SplitPlaylistsTest, EveryWayOfCuttingGivesItsHours) {
  // Six entries of 25 minutes against a limit of 60: a ends at 25, b at 50 and c at 75. c begins
  // before the limit and stays, so d opens the next hour, and d, e and f fill that one in the same
  // way.
  const std::vector<TEntry> six25 = {{"a", 25}, {"b", 25}, {"c", 25}, {"d", 25}, {"e", 25}, {"f", 25}};
  // In the second fixed time row the start is 23 and the fixed entry is at 1 o'clock. As 1 lies
  // before 23 it is taken as Tuesday 01:00, offset 25, and nothing is returned for offset 24.
  const std::vector<TSplitCase> cases = {
      {"none: one hour per playlist, on into the next day",
       {stNone, 3600, ""},
       {{{"A"}}, {{"B"}, {"B2"}}, {{"C"}}},
       22,
       {{22, {"A"}}, {23, {"B", "B2"}}, {24, {"C"}}}},
      {"fixed time: the hard full hour starts its hour, a half hour does not split",
       {stFixedTime, 3600, ""},
       {{{"Top of six", 3, timHard, 6}, {"Song"}, {"Half past", 3, timHard, 6.5}, {"Seven", 3, timSoft, 7},
         {"Later"}}},
       5,
       {{6, {"Top of six", "Song", "Half past"}}, {7, {"Seven", "Later"}}}},
      {"fixed time: an hour before the first goes into the next day",
       {stFixedTime, 3600, ""},
       {{{"Late"}, {"One o'clock", 3, timHard, 1}}},
       23,
       {{23, {"Late"}}, {25, {"One o'clock"}}}},
      {"duration: the item that crosses the hour stays in it", {stDuration, 3600, ""}, {six25}, 10,
       {{10, {"a", "b", "c"}}, {11, {"d", "e", "f"}}}},
      {"title: any case, anywhere in the title",
       {stTitle, 3600, "news"},
       {{{"Morning Song"}, {"Evening NEWS"}, {"After"}}},
       18,
       {{18, {"Morning Song"}}, {19, {"Evening NEWS", "After"}}}},
      {"exact title: case counts",
       {stExactTitle, 3600, "News"},
       {{{"Morning Song"}, {"news"}, {"After"}}, {{"News"}, {"Weather"}}},
       18,
       {{18, {"Morning Song", "news", "After"}}, {19, {"News", "Weather"}}}},
  };
  for (const TSplitCase& c : cases) {
    // Adds the row's name to a failure message, as all rows share the same checks.
    SCOPED_TRACE(c.Name);
    std::vector<TRef<IPlaylist>> inputs;
    for (const auto& entries : c.Inputs) inputs.push_back(MakePlaylist(TRef<IInstanceData>(fInstance), entries));
    const TDateTime monday = EncodeDateTime(2026, 12, 14, 0, 0, 0, 0);
    const std::vector<TOutputPlaylistInfo> output =
        SplitPlaylistsIntoHours(TRef<IInstanceData>(fInstance), inputs, monday + c.FirstHour / 24, c.Split);
    // The loop indexes both lists by the same number, so a difference in size has to end the test
    // here.
    ASSERT_EQ(output.size(), c.Hours.size());
    for (size_t i = 0; i < output.size(); ++i) {
      // Times are in days and an hour is 1/24, which has no exact binary form. The tolerance of
      // 1e-7 days is just under 9 milliseconds.
      EXPECT_NEAR(output[i].Slot, monday + c.Hours[i].first / 24, 1e-7) << i;
      EXPECT_NEAR(output[i].Playlist->GetBaseTime(), output[i].Slot, 1e-7) << i;
      EXPECT_EQ(Titles(output[i].Playlist), c.Hours[i].second) << i;
    }
    // The input stays as it was.
    EXPECT_EQ(inputs[0]->GetCount(), int32_t(c.Inputs[0].size()));
  }
}

// The entry at 6:00 opens its hour, so its fixed time is dropped and it plays as a normal entry.
// The one at 6:30 lies inside the hour and stays hard.
TEST_F(SplitPlaylistsTest, AFixedFullHourThatStartsItsHourBecomesANormalEntryAndTheOthersKeepTheirTiming) {
  std::vector<TRef<IPlaylist>> inputs{
      MakePlaylist(TRef<IInstanceData>(fInstance), {{"Top", 3, timHard, 6}, {"Half", 3, timHard, 6.5}})};
  const auto output = SplitPlaylistsIntoHours(TRef<IInstanceData>(fInstance), inputs,
                                              EncodeDateTime(2026, 12, 14, 5, 0, 0, 0), {stFixedTime, 3600, ""});
  ASSERT_EQ(output.size(), 1u);
  EXPECT_EQ(output[0].Playlist->GetItem(0)->GetTiming(), timNormal);
  EXPECT_EQ(output[0].Playlist->GetItem(0)->GetFixTime(), 0);
  EXPECT_EQ(output[0].Playlist->GetItem(1)->GetTiming(), timHard);
  // The input entry is still hard although its counterpart in the output is normal, so the split
  // must change a copy and not the caller's item.
  EXPECT_EQ(inputs[0]->GetItem(0)->GetTiming(), timHard);
}

class DBBatchPlaylistImportFormTest : public DBPlaylistToolsTest {
 protected:
  // Three playlists of four songs, 900 seconds each, so every playlist fills exactly one hour. p *
  // 4 + i numbers the tracks 0 to 11 and keeps the titles distinct. The items are created from
  // database IDs, as the dialog saves them back to that database.
  std::vector<TRef<IPlaylist>> Inputs() {
    std::vector<TRef<IPlaylist>> inputs;
    for (int p = 0; p < 3; ++p) {
      TRef<IPlaylist> playlist = CreatePlaylist(Inst());
      for (int i = 0; i < 4; ++i) {
        const std::string id = AddSong("Band " + std::to_string(p), "Track " + std::to_string(p * 4 + i), 900);
        playlist->Add(TRef<IInterface>(fDB->CreatePlaylistItem(id)));
      }
      inputs.push_back(playlist);
    }
    return inputs;
  }
  // The dialog takes over the playlists. Anything a test wants it to read from the configuration
  // has to be written before this call.
  std::unique_ptr<TDBBatchPlaylistImportForm> Open(std::vector<TRef<IPlaylist>> iInputs, TDateTime iSlot) {
    auto form = std::make_unique<TDBBatchPlaylistImportForm>(nullptr, 0, iSlot, std::move(iInputs), fDB, Inst());
    form->show();
    ProcessEvents();
    return form;
  }
};

// Starts from a stored split of 30 minutes. Twelve songs of 15 minutes give two per hour and so
// six hours, offsets 22 to 27, which run past midnight into Tuesday. OK stays disabled until there
// is output to save.
TEST_P(DBBatchPlaylistImportFormTest, GeneratedHoursAreSavedOnOKAndTheSplitIsKept) {
  Config()->WriteString("preferences", "PlaylistImport", "Split", "Duration");
  Config()->WriteString("preferences", "PlaylistImport", "SplitDuration", "00:30:00");
  auto form = Open(Inputs(), Monday(22));
  EXPECT_EQ(form->windowTitle(), "Playlist Import");
  EXPECT_EQ(form->lblInputCount->text(), "3 playlists have been loaded");
  EXPECT_EQ(form->cbInputPlaylist->itemText(2), "Playlist 3");
  EXPECT_EQ(form->cbSplitType->currentIndex(), int(stDuration));
  EXPECT_EQ(form->dtpSplitDuration->time(), QTime(0, 30));
  EXPECT_FALSE(form->dtpSplitDuration->isHidden());
  EXPECT_TRUE(form->edSplitText->isHidden());
  EXPECT_TRUE(form->gbCategory->isHidden());
  EXPECT_EQ(form->cbOutputHour->currentIndex(), 22);
  EXPECT_FALSE(form->btnOk->isEnabled());
  KeepReferenceImage(form->grab().toImage(), "DBBatchPlaylistImportForm-Input");
  form->pcMain->setCurrentIndex(1);
  QTest::mouseClick(form->btnOutputGenerate, Qt::LeftButton);
  // Twelve quarter hours cut after each half hour.
  ASSERT_EQ(form->Output().size(), 6u);
  EXPECT_EQ(form->lblOutputStatus->text(), "6 playlists have been generated");
  // Index 2 is the third hour after 22 and 23, so it is Tuesday 00:00 and its label must show the
  // new date.
  EXPECT_EQ(form->cbOutputPlaylist->itemText(2).toStdString(), FormatDateTimeEx("dddddd t", Monday(24)));
  EXPECT_TRUE(form->btnOk->isEnabled());
  KeepReferenceImage(form->grab().toImage(), "DBBatchPlaylistImportForm-Output");
  QTest::mouseClick(form->btnOk, Qt::LeftButton);
  // The result is set only when saving has finished, so events are processed until then before the
  // hours in the database are counted.
  ASSERT_TRUE(ProcessEventsUntil([&] { return form->result() == QDialog::Accepted; }));
  for (int h = 22; h < 28; ++h) EXPECT_EQ(HourCount(Monday(h)), 2) << h;
  // The hour after the last generated one must stay empty, which shows that nothing was saved
  // beyond the six.
  EXPECT_EQ(HourCount(Monday(28)), 0);
  EXPECT_EQ(Config()->ReadString("preferences", "PlaylistImport", "Split", ""), "Duration");
  EXPECT_EQ(Config()->ReadString("preferences", "PlaylistImport", "SplitDuration", ""), "00:30:00");
}

// A refused split must leave no output and keep OK disabled. A valid split follows, so that Cancel
// is tested with three hours ready to be saved.
TEST_P(DBBatchPlaylistImportFormTest, ATitleSplitWithoutTextIsRefusedAndCancelSavesNothing) {
  auto form = Open(Inputs(), Monday(6));
  form->cbSplitType->setCurrentIndex(int(stTitle));
  EXPECT_FALSE(form->edSplitText->isHidden());
  {
    // The inner block limits the message catcher to this one click, so the later clicks run
    // without it.
    TMessageAnswers answers;
    QTest::mouseClick(form->btnOutputGenerate, Qt::LeftButton);
    ASSERT_EQ(answers.fMessages.size(), 1u);
    EXPECT_EQ(answers.fMessages[0], "Please enter some text to be used for splitting.");
  }
  EXPECT_TRUE(form->Output().empty());
  EXPECT_FALSE(form->btnOk->isEnabled());
  form->cbSplitType->setCurrentIndex(int(stNone));
  QTest::mouseClick(form->btnOutputGenerate, Qt::LeftButton);
  ASSERT_EQ(form->Output().size(), 3u);
  QTest::mouseClick(form->btnCancel, Qt::LeftButton);
  EXPECT_EQ(form->result(), QDialog::Rejected);
  for (int h = 6; h < 9; ++h) EXPECT_EQ(HourCount(Monday(h)), 0) << h;
  // Reading back the default "unset" shows that the key was never written: only a confirmed import
  // keeps the split.
  EXPECT_EQ(Config()->ReadString("preferences", "PlaylistImport", "Split", "unset"), "unset");
}

// Hours are saved one by one and a cancelled save does not undo them. With the cancel after the
// second of three, hours 6 and 7 keep their four entries, hour 8 stays empty and the dialog
// remains open without being accepted.
TEST_P(DBBatchPlaylistImportFormTest, CancellingTheSaveKeepsTheHoursSavedSoFarAndTheDialogOpen) {
  auto form = Open(Inputs(), Monday(6));
  form->cbSplitType->setCurrentIndex(int(stNone));
  QTest::mouseClick(form->btnOutputGenerate, Qt::LeftButton);
  std::atomic<int> saved{0};
  form->OnHourDone = [&](const TRef<IProgressIndicator>& iProgress) {
    // The hook runs after an hour has been saved, so cancelling at a count of 2 stops the save
    // before the third hour.
    if (++saved == 2) iProgress->Cancel();
  };
  QTest::mouseClick(form->btnOk, Qt::LeftButton);
  ProcessEvents();
  EXPECT_TRUE(form->isVisible());
  EXPECT_NE(form->result(), QDialog::Accepted);
  EXPECT_EQ(HourCount(Monday(6)), 4);
  EXPECT_EQ(HourCount(Monday(7)), 4);
  EXPECT_EQ(HourCount(Monday(8)), 0);
}

// The constructor itself throws on an empty list, so a caller has to be ready for EMessage before
// there is any dialog to show.
TEST_P(DBBatchPlaylistImportFormTest, NoPlaylistsIsRefused) {
  EXPECT_THROW(TDBBatchPlaylistImportForm(nullptr, 0, Monday(6), {}, fDB, Inst()), EMessage);
}

TEST_P(DBBatchPlaylistImportFormTest, TheDatabaseWindowImportsPlaylistFilesIntoTheHoursFromItsSlot) {
  std::vector<std::string> files;
  int n = 0;
  for (const TRef<IPlaylist>& playlist : Inputs()) {
    files.push_back((fInstance->Folder() / ("hour" + std::to_string(++n) + ".qxp")).string());
    Supports<IPersistentList>(playlist)->SaveToFile(files.back());
  }
  // The runner replaces the real file dialog, which nobody could answer here. It refers to the
  // local file list, so it is taken out again right after the import.
  SetFileDialogRunner([&](const TFileDialogRequest&) {
    TFileDialogAnswer answer;
    answer.Accepted = true;
    answer.Files = files;
    return answer;
  });
  auto window = std::make_unique<TDBMainForm>(Inst(), fDB, true);
  window->show();
  ASSERT_TRUE(window->LoadSlot(true, Monday(9)));
  ASSERT_TRUE(WaitForHour(*window));
  QAction* multiple = nullptr;
  for (QAction* action : window->mnuImportPlaylist->actions())
    if (action->text() == "Multiple Playlists...") multiple = action;
  // The action is looked up by its menu text; if the text changes, the test ends here instead of
  // calling trigger() on a null pointer.
  ASSERT_TRUE(multiple);
  // The driver has to exist before trigger(), because the dialog is modal and has to be operated
  // while trigger() is still running. Modal windows of another type are left alone.
  TModalDriver driver([&](QWidget* iModal) {
    auto* form = dynamic_cast<TDBBatchPlaylistImportForm*>(iModal);
    if (!form) return;
    form->cbSplitType->setCurrentIndex(int(stNone));
    QTest::mouseClick(form->btnOutputGenerate, Qt::LeftButton);
    QTest::mouseClick(form->btnOk, Qt::LeftButton);
  });
  multiple->trigger();
  SetFileDialogRunner(nullptr);
  EXPECT_EQ(driver.Count(), 1);
  for (int h = 9; h < 12; ++h) EXPECT_EQ(HourCount(Monday(h)), 4) << h;
  // The window must load its hour again after the import; only then does its first playlist show
  // the four imported entries.
  ASSERT_TRUE(WaitForHour(*window));
  EXPECT_EQ(window->PlaylistOf(0)->GetCount(), 4);
}

// TEST_P bodies run only once their suite is instantiated with parameters, so each of the two
// database fixtures needs its own line.
TESSARON_DB_TEST_SUITE(DBBatchPlaylistImportFormTest);

// Sets up a database with more hours than the tests export, an extra exporter and an empty output
// folder, so that a wrong selection shows up as surplus or missing files.
class DBBatchPlaylistExportFormTest : public DBPlaylistToolsTest {
 protected:
  void SetUp() override {
    DBPlaylistToolsTest::SetUp();
    // Without a database from the base set-up there is nothing to save the hours to, so the rest
    // is left out.
    if (!fDB) return;
    // The exporter must be registered before a dialog is opened, or its formats would be missing
    // from the list the tests choose from.
    fInstance->GetFactory()->RegisterClass(IPlaylistExporter::IID, ClassOf<TTwoFormatsExporter>().CreateAdapter(), 0);
    fOut = fInstance->Folder() / "export";
    std::filesystem::create_directories(fOut);
    // Stores hours 6 to 9 on three days, twelve in all. Prepare selects hours 7 and 8 on the first
    // two days, so there is unselected data on both sides of the hours and after the last day.
    for (int day = 0; day < 3; ++day)
      for (int hour = 6; hour < 10; ++hour)
        SaveHour(Monday(24 * day + hour), {AddSong("Artist", "Day " + std::to_string(day) + " hour " + std::to_string(hour))});
  }
  std::unique_ptr<TDBBatchPlaylistExportForm> Open() {
    auto form = std::make_unique<TDBBatchPlaylistExportForm>(nullptr, 0, Monday(7), fDB, Inst());
    form->show();
    ProcessEvents();
    return form;
  }
  // Fills in a valid export of four files: hours 7 and 8, from the first day the dialog took from
  // its slot up to and including Tuesday. Format 0 is the program's own, 1 is lst and 2 is txt.
  void Prepare(TDBBatchPlaylistExportForm& iForm, int iFormat = 1) {
    iForm.edOutputFolder->setText(QString::fromStdString(fOut.string()));
    iForm.cbFileFormat->setCurrentIndex(iFormat);
    TByteSet hours;
    hours.set(7);
    hours.set(8);
    iForm.gbHours->SetChecked(hours);
    iForm.fDays->SetLastDay(Monday(24));
  }
  // Lists only the top level of the output folder, subfolders included. The names are sorted
  // because directory_iterator promises no order.
  std::vector<std::string> Files() {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(fOut)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  std::filesystem::path fOut;
};

// The pattern gives the name and the chosen format the extension: Tuesday at 8 becomes
// 2026-12-15-08.lst. The title read back from that file proves that the content belongs to the
// hour in its name.
TEST_P(DBBatchPlaylistExportFormTest, TwoDaysOfTwoHoursGiveFourFilesNamedByThePattern) {
  auto form = Open();
  EXPECT_EQ(form->windowTitle(), "Export Playlists");
  // The program's own format and the two of the test exporter.
  ASSERT_EQ(form->FileFormatCount(), 3);
  EXPECT_EQ(form->cbFileFormat->itemText(2), "Plain text (*.txt)");
  EXPECT_EQ(form->edFilenameFormat->text(), "%Y-%M-%D-%h");
  EXPECT_EQ(form->fDays->FirstDay(), Monday(0));
  EXPECT_TRUE(form->gbSubPlaylist->isHidden());
  Prepare(*form, 1);
  KeepReferenceImage(form->grab().toImage(), "DBBatchPlaylistExportForm");
  QTest::mouseClick(form->btnExport, Qt::LeftButton);
  ASSERT_TRUE(ProcessEventsUntil([&] { return form->result() == QDialog::Accepted; }));
  EXPECT_EQ(Files(), (std::vector<std::string>{"2026-12-14-07.lst", "2026-12-14-08.lst", "2026-12-15-07.lst",
                                               "2026-12-15-08.lst"}));
  std::ifstream file(fOut / "2026-12-15-08.lst");
  std::string line;
  std::getline(file, line);
  EXPECT_EQ(line, "Day 1 hour 8");
  EXPECT_TRUE(form->Errors().empty());
  // The section name contains the database's unique ID, so export settings are kept separately for
  // each database.
  const std::string section = "DBPlaylistExport " + fDB->GetUniqueID();
  // Neighbouring hours are stored as a range, so 7 and 8 are read back as "7-8".
  EXPECT_EQ(Config()->ReadString("preferences", section, "Hours", ""), "7-8");
  EXPECT_EQ(Config()->ReadString("preferences", section, "OutputFolder", ""), fOut.string());
  EXPECT_EQ(Config()->ReadInteger("preferences", section, "FileFormat", -1), 1);
}

// Each row fills in one entry more than the row before. In the first all three are missing, yet
// only the folder is reported, which fixes the order of the checks: folder, file name format,
// hours.
TEST_P(DBBatchPlaylistExportFormTest, MissingEntriesAreRefusedInOrderWithAClearMessage) {
  struct TCase {
    bool Folder;
    bool Format;
    bool Hours;
    std::string Message;
  };
  for (const TCase& c : std::vector<TCase>{{false, false, false, "Please choose an output folder."},
                                           {true, false, false, "Please enter a filename format."},
                                           {true, true, false, "Please select at least one hour."}}) {
    auto form = Open();
    Prepare(*form);
    if (!c.Folder) form->edOutputFolder->clear();
    if (!c.Format) form->edFilenameFormat->clear();
    if (!c.Hours) form->gbHours->SetChecked(TByteSet());
    TMessageAnswers answers;
    QTest::mouseClick(form->btnExport, Qt::LeftButton);
    ASSERT_EQ(answers.fMessages.size(), 1u);
    EXPECT_EQ(answers.fMessages[0], c.Message);
    EXPECT_TRUE(form->isVisible());
  }
  EXPECT_TRUE(Files().empty());
}

// The patterns leave the folder in different ways: straight to a neighbour, through a subfolder
// and back out, to a neighbour whose name starts with the output folder's own name, and to the
// parent. The third would pass a plain comparison of leading text, so whole path parts have to be
// compared.
TEST_P(DBBatchPlaylistExportFormTest, AFileNameFormatThatLeavesTheFolderWritesNothing) {
  const std::filesystem::path outside = fOut.parent_path() / "outside";
  // The folder really exists, so a file could be created there. The empty folder at the end
  // therefore comes from the check and not from a failed write.
  std::filesystem::create_directories(outside);
  for (const std::string& format : std::vector<std::string>{"../outside/%Y-%M-%D-%h", "%Y/../../outside/%h",
                                   "../" + fOut.filename().string() + "-x/%h", "../%h"}) {
    SCOPED_TRACE(format);
    auto form = Open();
    Prepare(*form, 1);
    form->edFilenameFormat->setText(QString::fromStdString(format));
    TMessageAnswers answers;
    QTest::mouseClick(form->btnExport, Qt::LeftButton);
    ASSERT_EQ(answers.fMessages.size(), 1u);
    EXPECT_EQ(answers.fMessages[0], "The file name format must name files inside the output folder: " + format);
    EXPECT_TRUE(form->isVisible());
  }
  EXPECT_TRUE(Files().empty());
  EXPECT_TRUE(std::filesystem::is_empty(outside));
  // A folder below the chosen one is inside.
  std::filesystem::create_directories(fOut / "2026");
  auto form = Open();
  Prepare(*form, 1);
  form->edFilenameFormat->setText("%Y/%M-%D-%h");
  QTest::mouseClick(form->btnExport, Qt::LeftButton);
  ASSERT_TRUE(ProcessEventsUntil([&] { return form->result() == QDialog::Accepted; }));
  // Files() does not look into subfolders, so the file below "2026" is checked by its path.
  EXPECT_TRUE(std::filesystem::is_regular_file(fOut / "2026" / "12-15-08.lst"));
}

// One failure must not stop the export: three of the four files are written, the dialog still
// closes as accepted and a single message names the fourth.
TEST_P(DBBatchPlaylistExportFormTest, AFileThatCannotBeWrittenIsNamedAndTheOthersAreStillWritten) {
  // A folder in the way of one hour's file.
  std::filesystem::create_directories(fOut / "2026-12-14-08.lst");
  auto form = Open();
  Prepare(*form, 1);
  TMessageAnswers answers;
  QTest::mouseClick(form->btnExport, Qt::LeftButton);
  ASSERT_TRUE(ProcessEventsUntil([&] { return form->result() == QDialog::Accepted; }));
  ASSERT_EQ(answers.fMessages.size(), 1u);
  // rfind with position 0 can match only at the start, so this tests how the message begins; the
  // text after it may vary.
  EXPECT_EQ(answers.fMessages[0].rfind("1 of 4 files could not be written:", 0), 0u) << answers.fMessages[0];
  EXPECT_NE(answers.fMessages[0].find("2026-12-14-08.lst"), std::string::npos);
  EXPECT_EQ(form->Written().size(), 3u);
  EXPECT_TRUE(std::filesystem::is_regular_file(fOut / "2026-12-15-08.lst"));
}

// An export cancelled after its first hour leaves one file and still closes as accepted, unlike
// the import, whose dialog stays open. The chosen format is stored all the same.
TEST_P(DBBatchPlaylistExportFormTest, CancellingStopsBeforeTheNextHourAndTheSettingsAreStillKept) {
  const std::string section = "DBPlaylistExport " + fDB->GetUniqueID();
  // With three formats, 99 is beyond the list. The dialog must fall back to the last valid index,
  // 2, instead of showing no selection.
  Config()->WriteInteger("preferences", section, "FileFormat", 99);
  auto form = Open();
  EXPECT_EQ(form->cbFileFormat->currentIndex(), 2);
  Prepare(*form, 2);
  form->OnHourDone = [](const TRef<IProgressIndicator>& iProgress) { iProgress->Cancel(); };
  QTest::mouseClick(form->btnExport, Qt::LeftButton);
  ASSERT_TRUE(ProcessEventsUntil([&] { return form->result() == QDialog::Accepted; }));
  EXPECT_EQ(Files(), (std::vector<std::string>{"2026-12-14-07.txt"}));
  EXPECT_EQ(Config()->ReadInteger("preferences", section, "FileFormat", -1), 2);
}

// The window stands at Monday 8:00 and the dialog must begin with that day, so the hour of the
// slot is dropped. Format 0 then writes the four files with the program's own extension, qxp.
TEST_P(DBBatchPlaylistExportFormTest, TheDatabaseWindowsExportMenuOpensIt) {
  auto window = std::make_unique<TDBMainForm>(Inst(), fDB, true);
  window->show();
  ASSERT_TRUE(window->LoadSlot(true, Monday(8)));
  ASSERT_TRUE(WaitForHour(*window));
  QAction* multiple = nullptr;
  for (QAction* action : window->mnuExportPlaylist->actions())
    if (action->text() == "Multiple Playlists...") multiple = action;
  ASSERT_TRUE(multiple);
  TModalDriver driver([&](QWidget* iModal) {
    auto* form = dynamic_cast<TDBBatchPlaylistExportForm*>(iModal);
    if (!form) return;
    EXPECT_EQ(form->fDays->FirstDay(), Monday(0));
    Prepare(*form, 0);
    QTest::mouseClick(form->btnExport, Qt::LeftButton);
  });
  multiple->trigger();
  EXPECT_EQ(driver.Count(), 1);
  EXPECT_EQ(Files().size(), 4u);
  EXPECT_EQ(Files().front(), "2026-12-14-07.qxp");
}

TESSARON_DB_TEST_SUITE(DBBatchPlaylistExportFormTest);

}  // namespace
}  // namespace tessaron::test
