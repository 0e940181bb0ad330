// Storage synchronisation: the scan's rules as a table over real folder
// trees, and the window offscreen against a library file and the loopback
// PostgreSQL server: scanning, importing (with and without auto cue, a
// failed file retried), deleting (stopped by Escape), fixing a renamed file,
// and closing while the scan's worker runs.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMenu>
#include <QTimer>

#include <QCheckBox>
#include <QComboBox>
#include <QPointer>
#include <QPushButton>
#include <QTreeWidget>
#include <QtTest/QTest>
#include <atomic>
#include <fstream>

#include "dbgui/DBGUITestSupport.h"
#include "dbgui/DBMainForm.h"
#include "dbgui/DBSyncForm.h"
#include "dbgui/DBToolsTestSupport.h"
#include "gui/GUIHelpers.h"
#include "support/Gate.h"

namespace tessaron::test {
namespace {

namespace fs = std::filesystem;

// Creates missing parent folders first, since the stream alone would not. The content is a single
// byte, which is enough for tests that only scan names; tests that import need WriteSong or bytes
// of their own.
void Touch(const fs::path& iPath) {
  fs::create_directories(iPath.parent_path());
  std::ofstream(iPath) << "x";
}

using TNames = std::vector<std::string>;

// Each row gets a fresh folder tree and one complete scan. The row with both "a.mp3" and "A.mp3"
// needs a file system that tells letter case apart; elsewhere the two would be one file and
// "A.mp3" could not be reported as new.
TEST(StorageScannerTest, TheRulesOfTheScan) {
  struct TCase {
    const char* Name;
    TNames Files;   // on disk
    TNames Stored;  // the items' names
    // Compared in the order the scanner returns, so entries must stand in that order, unlike those
    // of Missing.
    TNames New;
    // Both sides are sorted before the comparison, so the order here is free.
    TNames Missing;
    TNames Renamed;  // the names on disk of items found by letter case
  } cases[] = {
      {"a file and its item match; a new file; an item without file",
       {"Pop/one.mp3", "Pop/two.wav"},
       {"Pop/one.mp3", "Pop/gone.mp3"},
       {"Pop/two.wav"},
       {"Pop/gone.mp3"},
       {}},
      {"Tessaron-exclude.txt leaves out its folder and all below, so its items are missing",
       {"Old/Tessaron-exclude.txt", "Old/a.mp3", "Old/Deep/b.mp3", "Keep/c.mp3"},
       {"Old/a.mp3", "Old/Deep/b.mp3"},
       {"Keep/c.mp3"},
       {"Old/Deep/b.mp3", "Old/a.mp3"},
       {}},
      {"Tessaron-exclude-this.txt leaves out the folder's files, its subfolders are scanned",
       {"Live/Tessaron-exclude-this.txt", "Live/x.mp3", "Live/Set 1/y.mp3"},
       {"Live/x.mp3"},
       {"Live/Set 1/y.mp3"},
       {"Live/x.mp3"},
       {}},
      {"a marker at the root excludes the whole storage",
       {"Tessaron-exclude.txt", "a.mp3"},
       {},
       {},
       {},
       {}},
      {"._ files and .AppleDouble folders in any case are ignored",
       {"._song.mp3", "Pop/._b.wav", ".AppleDouble/z.mp3", "Pop/.appledouble/q.mp3", "Pop/.APPLEDOUBLE/r.mp3",
        "Pop/real.mp3"},
       {},
       {"Pop/real.mp3"},
       {},
       {}},
      {"files the program cannot play are ignored; extensions in any case count",
       {"notes.txt", "cover.jpg", "noext", "Loud.MP3", "Quiet.Wav"},
       {},
       {"Loud.MP3", "Quiet.Wav"},
       {},
       {}},
      {"a name differing in letter case only is the item's file",
       {"Rock/Song.MP3"},
       {"rock/song.mp3"},
       {},
       {},
       {"Rock/Song.MP3"}},
      {"an exact name wins over one differing in case only",
       {"a.mp3", "A.mp3"},
       {"a.mp3"},
       {"A.mp3"},
       {},
       {}},
      {"two items of one file are both present",
       {"dup.mp3"},
       {"dup.mp3", "dup.mp3"},
       {},
       {},
       {}},
  };
  for (const TCase& c : cases) {
    TTempDir dir;
    for (const std::string& file : c.Files) Touch(dir.Path() / file);
    TNames ids;
    // The ids run parallel to the names: the row with "dup.mp3" twice passes ids "1" and "2", two
    // distinct items that share one file.
    for (size_t i = 0; i < c.Stored.size(); ++i) ids.push_back(std::to_string(i + 1));
    std::atomic<bool> stop{false};
    // The extensions are in mixed case on purpose: ".WAV" has to match "Quiet.Wav" and "two.wav",
    // and ".mp3" has to match "Loud.MP3", so neither side may be compared as written.
    TStorageScanner scanner(dir.Path().string(), {".mp3", ".WAV", ".flac"});
    const TStorageScanResult result = scanner.Scan(c.Stored, ids, stop);
    EXPECT_EQ(result.NewFiles, c.New) << c.Name;
    TNames missing = result.MissingNames;
    std::sort(missing.begin(), missing.end());
    TNames expectedMissing = c.Missing;
    std::sort(expectedMissing.begin(), expectedMissing.end());
    EXPECT_EQ(missing, expectedMissing) << c.Name;
    TNames renamed;
    // The second half of each pair is the name on disk, e.g. "Rock/Song.MP3" for the stored
    // "rock/song.mp3". An exact match must not appear here, which the empty Renamed lists check.
    for (const auto& rename : result.CaseRenames) renamed.push_back(rename.second);
    EXPECT_EQ(renamed, c.Renamed) << c.Name;
  }
}

// The link A/loop points to the root of the storage. If it were followed, the song would turn up
// again as "A/loop/A/a.mp3", and the scan could go round in circles.
TEST(StorageScannerTest, AStoppedScanEndsAndALinkBackUpIsNotFollowed) {
  TTempDir dir;
  Touch(dir.Path() / "A/a.mp3");
  fs::create_directory_symlink(dir.Path(), dir.Path() / "A/loop");
  std::atomic<bool> stop{false};
  TStorageScanner scanner(dir.Path().string(), {".mp3"});
  EXPECT_EQ(scanner.Scan({}, {}, stop).NewFiles, TNames{"A/a.mp3"});
  // The flag is already set when the second scan begins, so even the file the same scanner has
  // just found is not reported.
  stop = true;
  EXPECT_TRUE(scanner.Scan({}, {}, stop).NewFiles.empty());
}

// The fixture holds one synchronisation window at a time. A test sees that the window has gone by
// fForm turning null, and that it reported its end by fReleased.
class DBSyncFormTest : public DBToolsFixture {
 protected:
  // A window that has already deleted itself leaves fForm null, and deleting null does nothing, so
  // tests that close their window need no special case.
  void CloseWindows() override { delete fForm.data(); }
  // OnRelease is set before the window is shown, so that no release can be missed. A test that
  // needs further hooks in place before show() has to build the window itself.
  TDBSyncForm* Open() {
    fForm = new TDBSyncForm(nullptr, fStorageID, Local(), Inst());
    fForm->OnRelease = [this] { ++fReleased; };
    fForm->show();
    fForm->resize(1100, 640);
    return fForm;
  }
  // A window that has gone counts as idle, which also keeps the condition from using a null
  // pointer. The function returns void because ASSERT_TRUE requires it.
  void WaitIdle() { ASSERT_TRUE(ProcessEventsUntil([&] { return !fForm || !fForm->Busy(); })); }
  TDBSyncForm* OpenAndScan() {
    Open();
    WaitIdle();
    return fForm;
  }
  // Names and ids are parallel lists, so the index of the name gives the item's id. The comparison
  // is exact, letter case included, which lets a test tell a corrected name from the old one.
  // Gives nullptr when no item has the file.
  TRef<IPlaylistItem> ItemOfFile(const std::string& iRelative) {
    TRef<IStrings> names, ids;
    Local()->GetFilenamesForStorage(fStorageID, names, ids);
    for (int32_t i = 0; i < names->GetCount(); ++i)
      if (names->GetItem(i) == iRelative) return fDB->CreatePlaylistItem(ids->GetItem(i));
    return nullptr;
  }

  // Becomes null by itself when the window is destroyed, so it can be tested after a close where a
  // plain pointer would dangle.
  QPointer<TDBSyncForm> fForm;
  int fReleased = 0;
};

TEST_P(DBSyncFormTest, TheScanListsNewAndMissingFilesAndStoresNamesAsOnDisk) {
  for (const char* song : {"Pop/Aurora Lane - Summer River.wav", "Pop/Sienna Park - Golden Light.wav",
                           "Rock/Northern Static - Highway.wav", "Rock/The Lanterns - Stone Fever.wav",
                           "Jazz/Old Town Brass - Night Echo.wav", "Jazz/Kofi Mensah Trio - Silver.wav"})
    ASSERT_TRUE(WriteSong(Storage() / song));
  // Neither this "._" file nor the picture below may count as new; otherwise the status would
  // speak of more than 4 new files.
  Touch(Storage() / "Pop/._Aurora Lane - Summer River.wav");
  Touch(Storage() / "Pop/cover.jpg");
  Touch(Storage() / "Archive 2019/Tessaron-exclude.txt");
  // A real song, so only the marker file in its folder keeps it out of the new files. Its item is
  // therefore listed as missing although the file exists.
  ASSERT_TRUE(WriteSong(Storage() / "Archive 2019/Old Song.wav"));
  StoredItem("Pop/Aurora Lane - Summer River.wav");
  // Differs from the file on disk in folder, name and extension, yet must be matched to it and
  // counted as the one corrected name.
  StoredItem("rock/northern static - highway.WAV");
  StoredItem("Archive 2019/Old Song.wav");
  StoredItem("Jazz/Deleted Tune.wav");
  OpenAndScan();
  // Six songs lie outside the excluded folder and two of them have items, one found by letter
  // case, which leaves 4 new. Of the four items, the excluded one and the deleted one are missing,
  // which makes 2.
  EXPECT_EQ(fForm->StatusText(), "Scan complete, 4 files are new, 2 are missing. File names corrected for letter case: 1.");
  EXPECT_EQ(fForm->NewFiles(), (TNames{"Jazz/Kofi Mensah Trio - Silver.wav", "Jazz/Old Town Brass - Night Echo.wav",
                                       "Pop/Sienna Park - Golden Light.wav", "Rock/The Lanterns - Stone Fever.wav"}));
  EXPECT_EQ(fForm->MissingFiles(), (TNames{"Archive 2019/Old Song.wav", "Jazz/Deleted Tune.wav"}));
  // The item found by letter case now names its file as it is on disk.
  EXPECT_TRUE(ItemOfFile("Rock/Northern Static - Highway.wav"));
  EXPECT_FALSE(ItemOfFile("rock/northern static - highway.WAV"));
  // Every row starts selected; the boxes say so.
  EXPECT_EQ(fForm->cbNewFilesSelectAll->checkState(), Qt::Checked);
  EXPECT_TRUE(fForm->btnNewFilesImport->isEnabled());
  EXPECT_TRUE(fForm->btnMissingFilesDelete->isEnabled());
  // With four new and two missing rows selected there is no single pair to join. The button is
  // enabled further down, once one row is selected on each side.
  EXPECT_FALSE(fForm->btnResolve->isEnabled());
  fForm->SelectNewFiles({"Pop/Sienna Park - Golden Light.wav"});
  EXPECT_EQ(fForm->cbNewFilesSelectAll->checkState(), Qt::PartiallyChecked);
  fForm->SelectMissingFiles({"Jazz/Deleted Tune.wav"});
  EXPECT_TRUE(fForm->btnResolve->isEnabled());
  KeepReferenceImage(fForm->grab().toImage(), "DBSyncForm_Scanned");
  // Clicking "Select all" when some are selected selects all; again clears.
  QTest::mouseClick(fForm->cbNewFilesSelectAll, Qt::LeftButton);
  EXPECT_EQ(fForm->cbNewFilesSelectAll->checkState(), Qt::Checked);
  EXPECT_EQ(fForm->vstNewFiles->selectedItems().size(), 4);
  QTest::mouseClick(fForm->cbNewFilesSelectAll, Qt::LeftButton);
  EXPECT_EQ(fForm->cbNewFilesSelectAll->checkState(), Qt::Unchecked);
  EXPECT_TRUE(fForm->vstNewFiles->selectedItems().empty());
  EXPECT_FALSE(fForm->btnNewFilesImport->isEnabled());
}

TEST_P(DBSyncFormTest, ImportWithAndWithoutAutoCueAndAFailedFileIsRetried) {
  ASSERT_TRUE(WriteSong(Storage() / "Cued/Amber Road - Paper.wav"));
  ASSERT_TRUE(WriteSong(Storage() / "Plain/Lumen - Morning.wav"));
  ASSERT_TRUE(WriteSong(Storage() / "Plain/Static Bloom - Dance.wav"));
  OpenAndScan();
  ASSERT_EQ(fForm->NewFiles().size(), 3u);
  fForm->cbItemType->setCurrentIndex(int(pitMusic));
  // The folder is found by the id stored with the entry, not by its text.
  fForm->cbeFolder->setCurrentIndex(fForm->cbeFolder->findData(QStr(fFolder)));
  struct TCase {
    const char* Name;
    const char* File;
    bool NoAutoCue;
    double CueIn;
  } cases[] = {
      {"Auto Cue on finds the start of the music", "Cued/Amber Road - Paper.wav", false, 1.0},
      {"Disable Auto Cue leaves the cue-in unset", "Plain/Lumen - Morning.wav", true, 0.0},
  };
  for (const TCase& c : cases) {
    fForm->cbNoAutoCue->setChecked(c.NoAutoCue);
    fForm->SelectNewFiles({c.File});
    fForm->ImportSelected();
    WaitIdle();
    // Only the beginning is compared, because the elapsed time that follows differs from run to
    // run.
    EXPECT_EQ(fForm->StatusText().rfind("Import complete. 1 files were imported (0 errors) in ", 0), 0u) << c.Name;
    TRef<IPlaylistItem> item = ItemOfFile(c.File);
    ASSERT_TRUE(item) << c.Name;
    EXPECT_NEAR(item->AsFile()->GetCuePosition(ptCueIn), c.CueIn, 0.01) << c.Name;
    EXPECT_EQ(item->GetItemType(), pitMusic) << c.Name;
    // The duration is 3.0 in both rows, so a cue-in at 1.0 does not shorten what the item reports.
    EXPECT_NEAR(item->GetDuration(), 3.0, 0.01) << c.Name;
  }
  // A file that went after the scan fails, keeps its row with the error and
  // is imported once it is back.
  const fs::path dance = Storage() / "Plain/Static Bloom - Dance.wav";
  // Moved after the scan, so the list still offers a file that is no longer at its place.
  fs::rename(dance, Storage() / "aside.bin");
  // Must exist before the import starts, as it answers and records the message box that reports
  // the errors.
  TMessageAnswers answers;
  fForm->SelectNewFiles({"Plain/Static Bloom - Dance.wav"});
  fForm->ImportSelected();
  WaitIdle();
  EXPECT_EQ(fForm->StatusText().rfind("Import complete. 0 files were imported (1 errors) in ", 0), 0u);
  ASSERT_EQ(answers.fMessages.size(), 1u);
  EXPECT_EQ(answers.fMessages[0], "1 errors were found during import. Double-click a file which caused errors to see "
                                  "the error message.");
  EXPECT_EQ(fForm->NewFiles(), TNames{"Plain/Static Bloom - Dance.wav"});
  EXPECT_EQ(fForm->NewFileError("Plain/Static Bloom - Dance.wav"), "File not found: " + dance.string());
  KeepReferenceImage(fForm->grab().toImage(), "DBSyncForm_ImportError");
  // There is no new scan after this: the row kept from the failed attempt is selected and imported
  // again.
  fs::rename(Storage() / "aside.bin", dance);
  fForm->SelectNewFiles({"Plain/Static Bloom - Dance.wav"});
  fForm->ImportSelected();
  WaitIdle();
  EXPECT_TRUE(fForm->NewFiles().empty());
  EXPECT_TRUE(ItemOfFile("Plain/Static Bloom - Dance.wav"));
  // Two files from the table and the retried one. A fourth name would mean that the failed attempt
  // had left an item behind.
  EXPECT_EQ(StoredNames().size(), 3u);
}

// A file that cannot be decoded is an error of its row, never an item of no
// length.
TEST_P(DBSyncFormTest, AnUndecodableFileIsAnErrorNotAnItemOfNoLength) {
  ASSERT_TRUE(WriteSong(Storage() / "Good.wav"));
  {
    // The inner block closes the stream, so the text is on disk before the scan. The extension
    // alone gets the file into the list; its content is only judged on import.
    std::ofstream broken(Storage() / "Broken.mp3");
    broken << "this is a text file, not audio\n";
  }
  OpenAndScan();
  ASSERT_EQ(fForm->NewFiles().size(), 2u);
  TMessageAnswers answers;
  // Both files go into one run, which shows that the failure of one does not keep the other from
  // being imported.
  fForm->SelectNewFiles({"Broken.mp3", "Good.wav"});
  fForm->ImportSelected();
  WaitIdle();
  EXPECT_EQ(fForm->StatusText().rfind("Import complete. 1 files were imported (1 errors) in ", 0), 0u)
      << fForm->StatusText();
  EXPECT_EQ(fForm->NewFiles(), TNames{"Broken.mp3"});
  EXPECT_EQ(fForm->NewFileError("Broken.mp3"), "No audio could be read from " + (Storage() / "Broken.mp3").string() + ".");
  EXPECT_FALSE(ItemOfFile("Broken.mp3"));
  EXPECT_TRUE(ItemOfFile("Good.wav"));
}

// Audio whose length is not known yet (a recording that has just begun)
// is imported; only the content decides, not a length.
TEST_P(DBSyncFormTest, AFileOfAudioWhoseLengthIsNotKnownYetIsImported) {
  ASSERT_TRUE(WriteSong(Storage() / "Good.wav"));
  // Only a header is written, with no samples after it. Unlike the text file in the test above,
  // this must be accepted.
  WriteFileBytes(Storage() / "Recording.wav", WavHeader(8000, 2, 1, 0));
  OpenAndScan();
  ASSERT_EQ(fForm->NewFiles().size(), 2u);
  TMessageAnswers answers;
  fForm->SelectNewFiles({"Good.wav", "Recording.wav"});
  fForm->ImportSelected();
  WaitIdle();
  EXPECT_EQ(fForm->StatusText().rfind("Import complete. 2 files were imported (0 errors) in ", 0), 0u)
      << fForm->StatusText();
  EXPECT_TRUE(fForm->NewFiles().empty());
  EXPECT_TRUE(ItemOfFile("Recording.wav"));
  EXPECT_TRUE(answers.fMessages.empty());
}

TEST_P(DBSyncFormTest, EscapeDuringDeletionStopsAfterTheCurrentItem) {
  for (int i = 0; i < 6; ++i) StoredItem("Gone/Track " + std::to_string(i) + ".wav");
  OpenAndScan();
  ASSERT_EQ(fForm->MissingFiles().size(), 6u);
  // Two gates fix the order: the first tells the test that the job has reached step 2, the second
  // holds the job there until Escape has been sent. Without them all six items could be deleted
  // before the key arrives.
  TGate first, escaped;
  fForm->OnJobStep = [&](int iStep) {
    if (iStep != 2) return;
    first.Open();
    escaped.Wait();
  };
  {
    // Answer 0 is "Yes" and 1, used below, is "No". Each object lives in its own block so that its
    // answers apply to one question only.
    TMessageAnswers yes({0});
    fForm->DeleteSelected();
    ASSERT_EQ(yes.fMessages, TNames{"Delete selected items? This cannot be undone."});
    ASSERT_TRUE(first.Wait());
    QTest::keyClick(fForm, Qt::Key_Escape);
    escaped.Open();
    WaitIdle();
  }
  // Escape came during step 2, so that item is still completed and nothing after it: 2 of 6
  // deleted, 4 left both in the list and in the library.
  EXPECT_EQ(fForm->StatusText(), "2 items deleted");
  EXPECT_EQ(fForm->MissingFiles().size(), 4u);
  EXPECT_EQ(StoredNames().size(), 4u);
  // While a job runs, Escape stops the job only; the window stays open.
  EXPECT_TRUE(fForm->isVisible());
  // "No" deletes nothing.
  {
    TMessageAnswers no({1});
    fForm->DeleteSelected();
    EXPECT_FALSE(fForm->Busy());
    EXPECT_EQ(StoredNames().size(), 4u);
  }
  // Idle, Escape closes the window.
  QTest::keyClick(fForm, Qt::Key_Escape);
  ProcessEventsUntil([&] { return !fForm; });
  EXPECT_FALSE(fForm);
  EXPECT_EQ(fReleased, 1);
}

TEST_P(DBSyncFormTest, ARenamedFileIsFixed) {
  const std::string id = StoredItem("Pop/Glass Avenue - Echo.wav", "Echo");
  ASSERT_TRUE(WriteSong(Storage() / "Pop/Glass Avenue - Echo (Remastered).wav"));
  OpenAndScan();
  fForm->SelectNewFiles({"Pop/Glass Avenue - Echo (Remastered).wav"});
  fForm->SelectMissingFiles({"Pop/Glass Avenue - Echo.wav"});
  ASSERT_TRUE(fForm->btnResolve->isEnabled());
  QTest::mouseClick(fForm->btnResolve, Qt::LeftButton);
  // Both rows disappear right after the click, without another scan.
  EXPECT_TRUE(fForm->NewFiles().empty());
  EXPECT_TRUE(fForm->MissingFiles().empty());
  TRef<IPlaylistItem> item = ItemOfFile("Pop/Glass Avenue - Echo (Remastered).wav");
  ASSERT_TRUE(item);
  // The id and title are those of the stored item, so the fix changed the existing item's file
  // name and did not replace it with a newly imported one.
  EXPECT_EQ(item->GetDatabaseID(), id);
  EXPECT_EQ(item->GetTitle(), "Echo");
}

TEST_P(DBSyncFormTest, ClosingWhileTheScanRunsStopsItsWorkerFirst) {
  // Far more folders than the five the worker gets through, so the scan cannot be over when the
  // window is closed.
  for (int i = 0; i < 300; ++i) Touch(Storage() / ("Folder " + std::to_string(i)) / "song.wav");
  // Built here and not through Open(), which would show the window before OnScanFolder is set.
  fForm = new TDBSyncForm(nullptr, fStorageID, Local(), Inst());
  fForm->OnRelease = [this] { ++fReleased; };
  TGate started, go;
  // Atomic because the scan's worker counts while the test reads.
  std::atomic<int> folders{0};
  fForm->OnScanFolder = [&] {
    if (++folders == 5) {
      started.Open();
      go.Wait();
    }
  };
  fForm->show();
  ASSERT_TRUE(started.Wait());
  EXPECT_TRUE(fForm->Scanning());
  // The worker waits in its fifth folder while the window closes: it stops
  // there, and the window goes only after it.
  fForm->close();
  // Opened only after close(), so the request to stop is already there when the worker goes on. A
  // count still at 5 at the end proves that it entered no further folder.
  go.Open();
  ProcessEventsUntil([&] { return !fForm; });
  EXPECT_FALSE(fForm);
  EXPECT_EQ(fReleased, 1);
  EXPECT_EQ(folders.load(), 5);
}

TEST_P(DBSyncFormTest, TheDatabaseWindowOpensOneWindowPerStorageAndReloadsWhenItCloses) {
  TRef<IPersistentObject> remote = PersistentStorageFromJSON("{}")->AsObject();
  remote->SetString("Name", "Web Archive");
  remote->SetString("DefaultLocation", "ftp://archive.example.org/music/");
  const std::string remoteID =
      fDB->ProcessRequest("POST", "/storages/", TRef<IPersistentStorage>(remote.get()), nullptr)->AsObject()->FindString(
          "_id", "");
  // The disconnect is completed while events are processed, so the test waits for that state
  // before it connects again.
  fDB->SetActive(false);
  ProcessEventsUntil([&] { return fDB->GetState() == dsDisconnected; });
  Connect();
  auto window = std::make_unique<TDBMainForm>(Inst(), fDB, false);
  window->show();
  ProcessEvents();
  window->UpdateActions();
  EXPECT_TRUE(window->acSynchronize->isVisible());
  EXPECT_TRUE(window->acSynchronize->isEnabled());
  TDBSyncForm* form = window->SynchronizeStorage(fStorageID);
  ASSERT_TRUE(form);
  // A second call for the same storage returns the window already open, so the count stays at 1.
  EXPECT_EQ(window->SynchronizeStorage(fStorageID), form);
  EXPECT_EQ(window->SyncForms().size(), 1u);
  EXPECT_EQ(form->windowTitle().toStdString(), "Synchronize Storage - Archive");
  try {
    window->SynchronizeStorage(remoteID);
    // Reached only if no exception came; the refusal has to be an exception that names the
    // storage.
    ADD_FAILURE() << "a storage at an address was synchronised";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "The storage Web Archive is not a directory and cannot be synchronized.");
  }
  ASSERT_TRUE(ProcessEventsUntil([&] { return !form->Busy(); }));
  // The plain pointer dangles once the window has closed, so the wait below looks at this guard
  // instead.
  QPointer<TDBSyncForm> guard(form);
  form->close();
  ProcessEventsUntil([&] { return !guard; });
  EXPECT_TRUE(window->SyncForms().empty());
  // A window still open when the database window goes goes first.
  guard = window->SynchronizeStorage(fStorageID);
  window.reset();
  // No events are processed in between: the synchronisation window must already be gone when the
  // destructor of the database window returns.
  EXPECT_FALSE(guard);
}

// A storage added in Administration while the window is open is offered by
// Synchronize at once, without connecting again.
TEST_P(DBSyncFormTest, AStorageAddedWhileTheWindowIsOpenIsOfferedBySynchronize) {
  auto window = std::make_unique<TDBMainForm>(Inst(), fDB, false);
  window->show();
  ProcessEvents();
  TTempDir added;
  TRef<IPersistentObject> storage = PersistentStorageFromJSON("{}")->AsObject();
  storage->SetString("Name", "Added Later");
  storage->SetString("DefaultLocation", added.Path().string());
  fDB->ProcessRequest("POST", "/storages/", TRef<IPersistentStorage>(storage.get()), nullptr);
  std::vector<std::string> offered;
  // Synchronize() does not return while its menu is open, so the timer looks at the menu from
  // within, notes the enabled entries and closes it.
  QTimer look;
  QObject::connect(&look, &QTimer::timeout, [&] {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    // The timer may fire before the menu is up; it then simply tries again 10 ms later.
    if (!menu) return;
    for (QAction* action : menu->actions())
      if (action->isEnabled()) offered.push_back(action->text().toStdString());
    menu->close();
  });
  look.start(10);
  window->Synchronize();
  look.stop();
  // Has to stop the test here, since back() on an empty list is undefined.
  ASSERT_FALSE(offered.empty());
  EXPECT_EQ(offered.back().rfind("Added Later (", 0), 0u) << offered.back();
}

// Runs each TEST_P above once per kind of database, so a test may not rely on anything only one of
// them offers.
INSTANTIATE_TEST_SUITE_P(Databases, DBSyncFormTest,
                         ::testing::Values(TBrowserDBKind::SQLite, TBrowserDBKind::PostgreSQL), BrowserDBKindName);

}  // namespace
}  // namespace tessaron::test
