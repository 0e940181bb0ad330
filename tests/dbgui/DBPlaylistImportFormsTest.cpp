// Importing a scheduler's day playlists offscreen on a SQLite file and on
// the loopback PostgreSQL server: the file formats offered (one entry per
// importer filter), the preview by hour and sub-playlist with the choice of
// sub-playlists, and the whole road from the database window's Import menu
// with a file that cannot be read among good ones, for all sub-playlists
// and for a group of them.
#include <gtest/gtest.h>

#include <QAction>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QTabBar>
#include <QtTest/QTest>
#include <fstream>

#include "dbgui/DBMainForm.h"
#include "dbgui/DBPlaylistImportForms.h"
#include "dbgui/DBPlaylistToolsTestSupport.h"
#include "gui/PlaylistDialogs.h"
#include "interfaces/Exceptions.h"

namespace tessaron::test {
namespace {

// A format that two filters offer.
class TTwoFilterImporter : public TCSVDBPlaylistImporter {
 public:
  // The form is expected to show this description as the file format whichever of the two filters
  // was picked.
  TESSARON_CLASS_ATTRIBUTES(TTwoFilterImporter, .ID = "TwoFilterImport", .Description = "Station Log Import");
  using TCSVDBPlaylistImporter::TCSVDBPlaylistImporter;
  static bool SupportsExtension(const std::string& iExtension) { return iExtension == "log" || iExtension == "csv"; }
  // Each entry joins a filter's label and its pattern with "=". The form lists them joined by bars
  // instead, so the first becomes "|Station log (*.log)|*.log" in its filter text.
  static TRef<IStrings> GetFileFilter() {
    TRef<IStrings> filter(new TStringsAdapter());
    filter->Add("Station log (*.log)=*.log");
    filter->Add("Station log as CSV (*.csv)=*.csv");
    return filter;
  }
  TESSARON_FILE_STORAGE_ADAPTER(TTwoFilterImporter)
};

class DBPlaylistImportFormsTest : public DBPlaylistToolsTest {
 protected:
  // GTEST_SKIP in the base SetUp only leaves that function, so without a database this one still
  // runs on. The check of fDB keeps it from filling a library that was never opened.
  void SetUp() override {
    DBPlaylistToolsTest::SetUp();
    if (!fDB) return;
    // SubPlaylists gives the group to all names but the first, so "Extras" holds News (index 1)
    // and Ads (index 2), while the Master Playlist (index 0) stays outside it.
    SubPlaylists({{"Master Playlist", 3600}, {"News", 300}, {"Ads", 120}}, "Extras");
    for (int i = 0; i < 6; ++i) fSongs.push_back(AddSong("Artist " + std::to_string(i), "Song " + std::to_string(i)));
    // 06:00: two songs, the 06:05 news and the 06:10 ads (sub-playlists by
    // minute); 07:00: one song.
    fGood = Write("20261214.csv", "06:00," + fSongs[0] + ",,\n06:00," + fSongs[1] + ",,\n06:05," + fSongs[2] +
                                      ",,\n06:10," + fSongs[3] + ",,\n07:00," + fSongs[4] + ",,\n");
    fBad = Write("20261215.csv", "06:00," + fSongs[5] + ",,\nsix o'clock,1,,\n");
  }
  // The stream is a temporary that closes at the end of its statement, so the text is on disk
  // before the path is handed out.
  std::string Write(const std::string& iName, const std::string& iText) {
    const std::string path = (fInstance->Folder() / iName).string();
    std::ofstream(path) << iText;
    return path;
  }
  // Reads one file with the CSV importer directly, without the file form or the registered
  // formats, so a preview can be tested on known playlists.
  std::vector<TRef<IPlaylist>> Load(const std::string& iFile) {
    TRef<IDBPlaylistImporter> importer = Supports<IDBPlaylistImporter>(CreateObject<TCSVDBPlaylistImporter>(Inst()));
    TRef<IStrings> names(new TStringsAdapter());
    names->Add(iFile);
    return importer->LoadPlaylists(names, fDB, TRef<IStrings>(new TStringsAdapter()), nullptr);
  }
  // The runner keeps its own copies of the files and the index because it is called long after
  // this function has returned. It stays installed until SetFileDialogRunner(nullptr), so a test
  // has to remove it when done. The filter index counts from 1.
  static void AnswerFiles(std::vector<std::string> iFiles, int iFilterIndex) {
    SetFileDialogRunner([iFiles, iFilterIndex](const TFileDialogRequest& iRequest) {
      EXPECT_TRUE(iRequest.Multiple);
      TFileDialogAnswer answer;
      answer.Accepted = true;
      answer.Files = iFiles;
      answer.FilterIndex = iFilterIndex;
      return answer;
    });
  }
  static std::vector<std::string> TabTexts(QTabBar* iTabs) {
    std::vector<std::string> texts;
    for (int i = 0; i < iTabs->count(); ++i) texts.push_back(iTabs->tabText(i).toStdString());
    return texts;
  }
  // Database IDs as answered by AddSong, not titles; the rows of the files refer to songs by them.
  std::vector<std::string> fSongs;
  std::string fGood, fBad;
};

TEST_P(DBPlaylistImportFormsTest, EveryFilterOfEveryImporterIsAFormatAndTheChoiceIsKept) {
  // Registered before the form is built, so that its two filters are among the formats counted
  // below.
  fInstance->GetFactory()->RegisterClass(IDBPlaylistImporter::IID, ClassOf<TTwoFilterImporter>().CreateAdapter(), 0);
  {
    TDBPlaylistImportSelectFilesForm form(nullptr, Inst());
    form.show();
    EXPECT_EQ(form.windowTitle(), "Import Playlist Contents");
    // Four formats of their own and the two filters of the station log.
    ASSERT_EQ(form.ImporterCount(), 6);
    EXPECT_NE(form.Filter().find("|Station log (*.log)|*.log|Station log as CSV (*.csv)|*.csv"), std::string::npos)
        << form.Filter();
    EXPECT_FALSE(form.btnOk->isEnabled());
    // Filters count from 1 and the first four belong to the other formats, so 5 is the *.log entry
    // and 6 the *.csv entry. Both have to lead to the same importer class.
    for (int index : {5, 6}) {
      AnswerFiles({fGood, fBad}, index);
      QTest::mouseClick(form.btnSelectFiles, Qt::LeftButton);
      EXPECT_EQ(form.lblFileFormat->text(), "Station Log Import");
      EXPECT_TRUE(dynamic_cast<TTwoFilterImporter*>(form.GetImporter().get())) << index;
    }
    SetFileDialogRunner(nullptr);
    // The files were picked twice, once per filter, yet are listed once: a new selection replaces
    // the earlier one instead of adding to it.
    EXPECT_EQ(form.GetFilenames(), (std::vector<std::string>{fGood, fBad}));
    EXPECT_TRUE(form.btnOk->isEnabled());
    KeepReferenceImage(form.grab().toImage(), "DBPlaylistImportSelectFilesForm");
  }
  // 6 is the last filter picked in the loop, so the later choice has overwritten the 5 stored or
  // shown before it.
  EXPECT_EQ(Config()->ReadInteger("preferences", "DBPlaylistImport", "FilterIndex", 0), 6);
  // A stored choice beyond the formats names no importer.
  Config()->WriteInteger("preferences", "DBPlaylistImport", "FilterIndex", 9);
  // Built outside the try block: a stale index of 9 among six formats must not stop the form from
  // opening, only GetImporter may throw.
  TDBPlaylistImportSelectFilesForm form(nullptr, Inst());
  try {
    form.GetImporter();
    ADD_FAILURE() << "no error";
  } catch (const EMessage& e) {
    EXPECT_STREQ(e.what(), "Invalid file format.");
  }
}

TEST_P(DBPlaylistImportFormsTest, ThePreviewShowsEachHourOnceAndEachSubPlaylistOnItsTab) {
  std::vector<TRef<IPlaylist>> playlists = Load(fGood);
  // In file order: 06:00 master, 06:00 news, 06:00 ads and 07:00 master. The indexes into
  // playlists below rely on this order.
  ASSERT_EQ(playlists.size(), 4u);
  TDBPlaylistImportPreviewForm form(nullptr, playlists, fDB, Inst());
  form.show();
  ProcessEvents();
  EXPECT_EQ(form.windowTitle(), "Import Playlist Contents - Preview");
  // Three of the four playlists share 06:00, so only two hours are listed.
  ASSERT_EQ(form.lbSlots->count(), 2);
  EXPECT_EQ(form.lbSlots->item(0)->text().toStdString(), FormatDateTimeEx("ddddd t", Monday(6)));
  EXPECT_EQ(TabTexts(form.tcPlaylist), (std::vector<std::string>{"Master Playlist", "News", "Ads"}));
  EXPECT_EQ(form.Shown(), playlists[0]);
  form.tcPlaylist->setCurrentIndex(1);
  EXPECT_EQ(form.Shown(), playlists[1]);
  KeepReferenceImage(form.grab().toImage(), "DBPlaylistImportPreviewForm");
  // 07:00 has no news.
  form.lbSlots->setCurrentRow(1);
  // The News tab is still the current one after the change of hour, and the preview has to show
  // nothing rather than fall back to another playlist.
  EXPECT_FALSE(form.Shown());
  // Back to 06:00, the only hour with ads, for the check of the second tab below.
  form.lbSlots->setCurrentRow(0);
  // Without "News" the second tab is the ads'.
  TModalDriver driver([](QWidget* iModal) {
    auto* select = dynamic_cast<TSelectItemsForm*>(iModal);
    if (!select) return;
    EXPECT_EQ(select->windowTitle(), "Select Items");
    EXPECT_TRUE(select->GetSelected(1));
    select->SetSelected(1, false);
    QTest::mouseClick(select->btnOk, Qt::LeftButton);
  });
  // The click returns only after the modal dialog is closed, which is why the driver that answers
  // it is set up first.
  QTest::mouseClick(form.btnSelectSubPlaylists, Qt::LeftButton);
  EXPECT_EQ(TabTexts(form.tcPlaylist), (std::vector<std::string>{"Master Playlist", "Ads"}));
  form.tcPlaylist->setCurrentIndex(1);
  // Tab positions are not sub-playlist numbers: with News gone, tab 1 stands for sub-playlist 2.
  EXPECT_EQ(form.Shown(), playlists[2]);
  // One bit per sub-playlist: bit 0 for the master and bit 2 for the ads give 1 + 4 = 5.
  EXPECT_EQ(form.GetSelectedCategories().to_ulong(), 0b101u);
  // None at all: no tabs, nothing shown.
  form.SetSelectedCategories(TByteSet());
  EXPECT_EQ(form.tcPlaylist->count(), 0);
  EXPECT_FALSE(form.Shown());
}

TEST_P(DBPlaylistImportFormsTest, TheImportMenuReadsTheGoodFilesNamesTheBadOneAndSavesWhatWasChosen) {
  auto window = std::make_unique<TDBMainForm>(Inst(), fDB, true);
  window->show();
  // The window shows 06:00 before the import, while that hour is still empty, so the count at the
  // end proves that it was refreshed.
  ASSERT_TRUE(window->LoadSlot(true, Monday(6)));
  ASSERT_TRUE(WaitForHour(*window));
  window->FillImportPlaylistMenu();
  std::vector<std::string> entries;
  for (QAction* action : window->mnuImportPlaylist->actions())
    if (!action->isSeparator()) entries.push_back(action->text().toStdString());
  EXPECT_EQ(entries, (std::vector<std::string>{"Single Playlist...", "Multiple Playlists...", "Playlist Contents...",
                                               "Extras"}));
  AnswerFiles({fGood, fBad}, 1);
  int previews = 0;
  // The two zeros answer the two messages in turn, the warning and the final count. The function
  // drives the import's own dialogs, first the file selection and then the preview.
  TMessageAnswers answers({0, 0}, [&](QWidget* iModal) {
    if (auto* select = dynamic_cast<TDBPlaylistImportSelectFilesForm*>(iModal)) {
      select->SelectFiles();
      QTest::mouseClick(select->btnOk, Qt::LeftButton);
    } else if (auto* preview = dynamic_cast<TDBPlaylistImportPreviewForm*>(iModal)) {
      ++previews;
      // The ads stay out this time.
      TByteSet chosen = preview->GetSelectedCategories();
      chosen.reset(2);
      preview->SetSelectedCategories(chosen);
      QTest::mouseClick(preview->btnOk, Qt::LeftButton);
    }
  });
  // Unlike the entries compared above, this index counts separators too. It hits "Playlist
  // Contents..." as long as no separator stands among the first three actions.
  window->mnuImportPlaylist->actions()[2]->trigger();
  SetFileDialogRunner(nullptr);
  EXPECT_EQ(previews, 1);
  ASSERT_EQ(answers.fMessages.size(), 2u);
  EXPECT_EQ(answers.fMessages[0].rfind("There are warnings - continue anyway?\n\n", 0), 0u) << answers.fMessages[0];
  EXPECT_NE(answers.fMessages[0].find("20261215.csv, line 1: Invalid input: six o'clock,1,,"), std::string::npos)
      << answers.fMessages[0];
  // Four playlists were read from the good file and the 06:00 ads were deselected, which leaves
  // 06:00 master, 06:00 news and 07:00 master.
  EXPECT_EQ(answers.fMessages[1], "3 playlists saved.");
  EXPECT_EQ(HourCount(Monday(6), 0), 2);
  EXPECT_EQ(HourCount(Monday(6), 1), 1);
  EXPECT_EQ(HourCount(Monday(6), 2), 0);
  EXPECT_EQ(HourCount(Monday(7), 0), 1);
  // Nothing of the bad file.
  EXPECT_EQ(HourCount(Monday(30), 0), 0);
  // The window shows what was saved into its hour.
  ASSERT_TRUE(WaitForHour(*window));
  EXPECT_EQ(window->PlaylistOf(0)->GetCount(), 2);
}

TEST_P(DBPlaylistImportFormsTest, AGroupTakesTheFilesSubPlaylistsInItsOrder) {
  auto window = std::make_unique<TDBMainForm>(Inst(), fDB, true);
  window->show();
  ASSERT_TRUE(window->LoadSlot(true, Monday(6)));
  ASSERT_TRUE(WaitForHour(*window));
  window->FillImportPlaylistMenu();
  // The group is taken as the last action of the menu; its text is checked before it is triggered.
  QAction* group = window->mnuImportPlaylist->actions().back();
  ASSERT_EQ(group->text(), "Extras");
  AnswerFiles({fGood}, 1);
  std::vector<std::string> tabs;
  // With the good file alone there is no warning to confirm, so one answer is enough for the
  // closing count.
  TMessageAnswers answers({0}, [&](QWidget* iModal) {
    if (auto* select = dynamic_cast<TDBPlaylistImportSelectFilesForm*>(iModal)) {
      select->SelectFiles();
      QTest::mouseClick(select->btnOk, Qt::LeftButton);
    } else if (auto* preview = dynamic_cast<TDBPlaylistImportPreviewForm*>(iModal)) {
      // Copied while the preview is open, because the form cannot be relied on once the import has
      // finished.
      tabs = TabTexts(preview->tcPlaylist);
      // The first playlist of the file goes to the group's first sub-playlist.
      preview->tcPlaylist->setCurrentIndex(0);
      preview->lbSlots->setCurrentRow(0);
      // The two songs at 06:00 show that the file's master playlist now sits under the News tab. A
      // preview that shows nothing yields -1, a failed check instead of a null access.
      EXPECT_EQ(preview->Shown() ? preview->Shown()->GetCount() : -1, 2);
      QTest::mouseClick(preview->btnOk, Qt::LeftButton);
    }
  });
  group->trigger();
  SetFileDialogRunner(nullptr);
  EXPECT_EQ(tabs, (std::vector<std::string>{"News", "Ads"}));
  ASSERT_EQ(answers.fMessages.size(), 1u);
  // Position 0 into "News", position 1 into "Ads"; the file's third has no place.
  EXPECT_EQ(answers.fMessages[0], "3 playlists saved.");
  // A group import leaves the master playlist alone, although the file has master rows for this
  // hour.
  EXPECT_EQ(HourCount(Monday(6), 0), 0);
  EXPECT_EQ(HourCount(Monday(6), 1), 2);
  // This one item is the file's 06:05 news song, moved on to Ads by its position; the file's own
  // ads are dropped.
  EXPECT_EQ(HourCount(Monday(6), 2), 1);
  EXPECT_EQ(HourCount(Monday(7), 1), 1);
}

TESSARON_DB_TEST_SUITE(DBPlaylistImportFormsTest);

}  // namespace
}  // namespace tessaron::test
