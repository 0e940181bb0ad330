// The file import window offscreen against a library file and the loopback
// PostgreSQL server: files copied into a storage and stored in a folder
// with a type and auto cue, entries in error kept and not retried, replace
// mode, settings per database and suffix, and a thousand files imported on
// the window's worker, stopped half-way and finished, the library
// consistent throughout.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTreeWidget>
#include <QtTest/QTest>

#include "dbgui/DBGUITestSupport.h"
#include "dbgui/DBImportFilesForm.h"
#include "dbgui/DBMainForm.h"
#include "dbgui/DBToolsTestSupport.h"
#include "framework/FileHelpers.h"
#include "gui/GUIHelpers.h"
#include "gui/PlaylistDialogs.h"
#include "model/Playlist.h"
#include "support/Gate.h"

namespace tessaron::test {
namespace {

namespace fs = std::filesystem;

class DBImportFilesFormTest : public DBToolsFixture {
 protected:
  void CloseWindows() override {
    if (fForm) fForm->OnRelease = nullptr;
    delete fForm.data();
  }
  // File items carrying their names only, as the database window hands
  // them over.
  TRef<IPlaylist> Named(const std::vector<std::string>& iFiles) {
    TRef<TPlaylist> playlist = CreateObject<TPlaylist>(Inst());
    for (const std::string& file : iFiles) {
      TRef<IPlaylistItem> item = CreatePlaylistItemByClassID(Inst(), "File");
      item->SetTitle(ExtractFileNameWithoutExt(file));
      item->AsFile()->SetFilename(file);
      playlist->Add(item);
    }
    return TRef<IPlaylist>(playlist.get());
  }
  std::string Source(const std::string& iName) {
    const fs::path path = fSources.Path() / iName;
    EXPECT_TRUE(WriteSong(path));
    return path.string();
  }
  TDBImportFilesForm* Open(const TRef<IPlaylist>& iPlaylist, const std::string& iSuffix = "", bool iReplace = false,
                           TFileImportTasks iTasks = AllFileImportTasks, std::function<void(int)> iOnRead = {}) {
    fForm = new TDBImportFilesForm(nullptr, iSuffix, "", iReplace, iPlaylist, fDB, Inst(), iTasks);
    fForm->OnEntryRead = std::move(iOnRead);
    fForm->OnRelease = [this](bool iAdded) { fReleased.push_back(iAdded); };
    fForm->cbStorage->setCurrentIndex(fForm->cbStorage->findData(QStr(fStorageID)));
    fForm->cbeFolder->setCurrentIndex(fForm->cbeFolder->findData(QStr(fFolder)));
    fForm->show();
    return fForm;
  }
  // Starts the import and waits for its end; a test calls it through
  // ASSERT_NO_FATAL_FAILURE, so that an import that did not end stops it
  // before it reads entries that were never imported.
  void Run() {
    fForm->StartStop();
    ASSERT_TRUE(ProcessEventsUntil([&] { return !fForm->Running(); }, 120000));
  }
  std::vector<std::string> States() {
    std::vector<std::string> result;
    for (int i = 0; i < fForm->EntryCount(); ++i) result.push_back(fForm->StatusText(i));
    return result;
  }
  int FilesInStorage() {
    int count = 0;
    for (const auto& entry : fs::recursive_directory_iterator(Storage()))
      if (entry.is_regular_file()) ++count;
    return count;
  }

  TTempDir fSources;
  QPointer<TDBImportFilesForm> fForm;
  std::vector<bool> fReleased;
};

TEST_P(DBImportFilesFormTest, FilesAreCopiedIntoTheStorageAndStoredInTheFolderWithTypeAndAutoCue) {
  std::vector<std::string> files;
  for (const char* name : {"Aurora Lane - Summer River.wav", "Sienna Park - Golden Light.wav",
                           "Northern Static - Highway.wav", "The Lanterns - Stone Fever.wav",
                           "Old Town Brass - Night Echo.wav"})
    files.push_back(Source(name));
  Open(Named(files));
  fForm->cbItemType->setCurrentIndex(int(pitMusic));
  ASSERT_EQ(fForm->EntryCount(), 5);
  EXPECT_EQ(fForm->btnStartStop->text().toStdString(), "Start import");
  KeepReferenceImage(fForm->grab().toImage(), "DBImportFilesForm_Ready");
  ASSERT_NO_FATAL_FAILURE(Run());
  EXPECT_EQ(States(), std::vector<std::string>(5, "done"));
  EXPECT_TRUE(fForm->DidAddSomething());
  KeepReferenceImage(fForm->grab().toImage(), "DBImportFilesForm_Done");
  EXPECT_EQ(StoredNames(), (std::vector<std::string>{"Aurora Lane - Summer River.wav", "Northern Static - Highway.wav",
                                                     "Old Town Brass - Night Echo.wav", "Sienna Park - Golden Light.wav",
                                                     "The Lanterns - Stone Fever.wav"}));
  for (int i = 0; i < 5; ++i) {
    TRef<IPlaylistItem> entry = fForm->EntryItem(i);
    EXPECT_EQ(entry->GetDatabase(), fDB->GetUniqueID());
    TRef<IPlaylistItem> stored = fDB->CreatePlaylistItem(entry->GetDatabaseID());
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->GetItemType(), pitMusic);
    EXPECT_NEAR(stored->GetDuration(), 3.0, 0.01);
    EXPECT_NEAR(stored->AsFile()->GetCuePosition(ptCueIn), 1.0, 0.01);
    EXPECT_TRUE(fs::exists(stored->AsFile()->GetFilename())) << stored->AsFile()->GetFilename();
    // The source stays where it was.
    EXPECT_TRUE(fs::exists(files[size_t(i)]));
  }
  TRef<IPlaylist> folder = fDB->GetFolderContent(fFolder);
  EXPECT_EQ(folder->GetCount(), 5);
  // A second start finds nothing new: each file is imported once.
  fForm->StartStop();
  EXPECT_FALSE(fForm->Running());
  EXPECT_EQ(ItemCount(), 5);
  fForm->close();
  EXPECT_EQ(fReleased, std::vector<bool>{true});
}

TEST_P(DBImportFilesFormTest, EntriesInErrorKeepTheirMessageAndAreNotRetried) {
  TRef<IPlaylist> playlist = Named({Source("Amber Road - Paper.wav"), (fSources.Path() / "Gone.wav").string()});
  TRef<IPlaylistItem> dummy = CreatePlaylistItemByClassID(Inst(), "Dummy");
  dummy->SetTitle("Station ID (to be recorded)");
  playlist->Add(dummy);
  // With the items as they are (no reading of the files).
  Open(playlist, "", false, {});
  ASSERT_NO_FATAL_FAILURE(Run());
  EXPECT_EQ(fForm->EntryState(0), isOK);
  EXPECT_EQ(fForm->EntryState(1), isError);
  EXPECT_FALSE(fForm->EntryError(1).empty());
  EXPECT_EQ(fForm->StatusText(2), "Error: Item is not a file.");
  KeepReferenceImage(fForm->grab().toImage(), "DBImportFilesForm_Errors");
  EXPECT_EQ(ItemCount(), 1);
  EXPECT_EQ(FilesInStorage(), 1);
  // The missing file appears; a new run still takes only new entries.
  Source("Gone.wav");
  fForm->StartStop();
  EXPECT_FALSE(fForm->Running());
  EXPECT_EQ(fForm->EntryState(1), isError);
  EXPECT_EQ(ItemCount(), 1);
}

// A text named ".mp3" beside real songs is refused as an error naming the
// file; the songs are imported, and so is a recording whose length is not
// known yet.
TEST_P(DBImportFilesFormTest, AFileHoldingNoAudioIsAnErrorNamingItAndTheSongsBesideItAreImported) {
  const std::string text = (fSources.Path() / "x.mp3").string();
  WriteFileBytes(text, "these are the lyrics, not audio\n");
  const std::string recording = (fSources.Path() / "Recording.wav").string();
  WriteFileBytes(recording, WavHeader(8000, 1, 1, 0));
  Open(Named({Source("Amber Road - Paper.wav"), text, Source("Blue Harbour - Tide.wav"), recording}));
  ASSERT_NO_FATAL_FAILURE(Run());
  EXPECT_EQ(States(), (std::vector<std::string>{"done", "Error: No audio could be read from " + text + ".", "done",
                                                "done"}));
  EXPECT_EQ(ItemCount(), 3);
  EXPECT_EQ(FilesInStorage(), 3);
  EXPECT_EQ(StoredNames(),
            (std::vector<std::string>{"Amber Road - Paper.wav", "Blue Harbour - Tide.wav", "Recording.wav"}));
}

// The files are read as soon as the window shows: lengths and tags are in
// the list before "Start import", and the import stores what was read.
TEST_P(DBImportFilesFormTest, TheListShowsTheLengthsBeforeTheImportStarts) {
  std::vector<std::string> files;
  for (int i = 0; i < 6; ++i) files.push_back(Source("Song " + std::to_string(i) + ".wav"));
  const std::string text = (fSources.Path() / "notes.mp3").string();
  WriteFileBytes(text, "not audio\n");
  files.push_back(text);
  Open(Named(files));
  ASSERT_TRUE(ProcessEventsUntil([&] { return !fForm->Reading(); }, 60000));
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(fForm->vstFiles->topLevelItem(i)->text(2).toStdString(), "0:03") << i;
    EXPECT_EQ(fForm->StatusText(i), "") << i;
  }
  // The file that holds no audio says so before the import.
  EXPECT_EQ(fForm->StatusText(6), "Error: No audio could be read from " + text + ".");
  EXPECT_FALSE(fForm->pbProgress->isVisible());
  EXPECT_EQ(ItemCount(), 0);
  EXPECT_EQ(FilesInStorage(), 0);
  ASSERT_NO_FATAL_FAILURE(Run());
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(fForm->StatusText(i), "done") << i;
    TRef<IPlaylistItem> stored = fDB->CreatePlaylistItem(fForm->EntryItem(i)->GetDatabaseID());
    ASSERT_TRUE(stored);
    EXPECT_NEAR(stored->GetDuration(), 3.0, 0.01);
    EXPECT_NEAR(stored->AsFile()->GetCuePosition(ptCueIn), 1.0, 0.01);
  }
  EXPECT_EQ(ItemCount(), 6);
}

// While the files are read the window serves its events and shows the
// count read; closing it stops the readers after the files in hand.
TEST_P(DBImportFilesFormTest, ClosingTheWindowWhileTheFilesAreReadStopsTheReaders) {
  std::vector<std::string> files;
  for (int i = 0; i < 24; ++i) files.push_back(Source("Take " + std::to_string(i) + ".wav"));
  std::atomic<int> read{0};
  TGate first, release;
  Open(Named(files), "", false, AllFileImportTasks, [&](int iCount) {
    read = iCount;
    first.Open();
    release.Wait();
  });
  ASSERT_TRUE(ProcessEventsUntil([&] { return first.IsOpen() && fForm->pbProgress->value() > 0; }, 30000));
  EXPECT_TRUE(fForm->Reading());
  EXPECT_TRUE(fForm->pbProgress->isVisible());
  EXPECT_EQ(fForm->pbProgress->text().toStdString().rfind("Reading files: ", 0), 0u)
      << fForm->pbProgress->text().toStdString();
  QTest::mouseClick(fForm->btnClose, Qt::LeftButton);
  EXPECT_FALSE(fForm->isVisible());
  EXPECT_EQ(fReleased, std::vector<bool>{false});
  release.Open();
  delete fForm.data();
  EXPECT_LT(read.load(), 24);
  EXPECT_EQ(ItemCount(), 0);
}

TEST_P(DBImportFilesFormTest, AConvertedFileIsStoredInTheNewFormatAndItsTemporaryFolderGoes) {
  // The temporary folders go to one of this test's own: in the system's,
  // other test processes' folders would be counted too.
  TTempDir temporary;
  TEnvScope ownTemporary("TMPDIR", temporary.Path().string());
  ASSERT_EQ(fs::temp_directory_path(), temporary.Path());
  auto temporaries = [] {
    int count = 0;
    for (const auto& entry : fs::directory_iterator(fs::temp_directory_path()))
      if (entry.path().filename().string().rfind("tessaron-import-", 0) == 0) ++count;
    return count;
  };
  const int before = temporaries();
  Open(Named({Source("Nadia Rahal - Fever.wav")}));
  fForm->cbConvert->setChecked(true);
  ASSERT_EQ(fForm->lblConvertFormat->text().toStdString(), "MP3, 128 kbps, joint stereo");
  ASSERT_NO_FATAL_FAILURE(Run());
  ASSERT_EQ(fForm->EntryState(0), isOK) << fForm->EntryError(0);
  EXPECT_EQ(StoredNames(), std::vector<std::string>{"Nadia Rahal - Fever.mp3"});
  EXPECT_TRUE(fs::exists(Storage() / "Nadia Rahal - Fever.mp3"));
  EXPECT_EQ(temporaries(), before);
}

// A file whose audio cannot be read for the conversion: its row says what
// failed and what to do; the audio library's words go to the system log.
TEST_P(DBImportFilesFormTest, AFileTheConversionCannotReadSaysWhatToDoAndLogsTheLibrarysWords) {
  const std::string broken = (fSources.Path() / "Broken.wav").string();
  // Audio of a kind no decoder of the program knows.
  WriteFileBytes(broken, WavHeader(8000, 1, 0x7777, 4096) + std::string(4096, 'x'));
  Open(Named({broken}), "", false, {});
  fForm->cbConvert->setChecked(true);
  const int32_t logged = fInstance->fLogger->GetEntries()->GetCount();
  ASSERT_NO_FATAL_FAILURE(Run());
  ASSERT_EQ(fForm->EntryState(0), isError);
  EXPECT_EQ(fForm->StatusText(0),
            "Error: The audio of the file cannot be read for the conversion (a format the program does not decode, "
            "or a damaged file): import it without conversion or convert it elsewhere first.");
  TRef<ILogEntryList> entries = fInstance->fLogger->GetEntries();
  std::string log;
  for (int32_t i = logged; i < entries->GetCount(); ++i)
    if (entries->GetItem(i)->GetCategory() == lcError) log += entries->GetItem(i)->GetMessage() + "\n";
  EXPECT_NE(log.find("Import of \"" + broken + "\": BASS_"), std::string::npos) << log;
  EXPECT_EQ(ItemCount(), 0);
}

TEST_P(DBImportFilesFormTest, ReplaceModeReplacesItemsOfThisDatabaseAndAddsOthers) {
  const std::string id = StoredItem("Old Take.wav", "Morning Show Intro");
  TRef<IPlaylistItem> ours = CreatePlaylistItemByClassID(Inst(), "File");
  ours->AsFile()->SetFilename(Source("Morning Show Intro (new take).wav"));
  ours->SetTitle("Morning Show Intro");
  ours->SetDatabase(fDB->GetUniqueID());
  ours->SetDatabaseID(id);
  TRef<IPlaylistItem> theirs = CreatePlaylistItemByClassID(Inst(), "File");
  theirs->AsFile()->SetFilename(Source("Other Studio Jingle.wav"));
  theirs->SetTitle("Other Studio Jingle");
  theirs->SetDatabase("0123456789abcdef0123456789abcdef");
  theirs->SetDatabaseID("7");
  TRef<TPlaylist> playlist = CreateObject<TPlaylist>(Inst());
  playlist->Add(ours);
  playlist->Add(theirs);
  Open(TRef<IPlaylist>(playlist.get()), "Replace", true, {});
  EXPECT_FALSE(fForm->cbeFolder->isEnabled());
  EXPECT_FALSE(fForm->cbItemType->isEnabled());
  ASSERT_NO_FATAL_FAILURE(Run());
  ASSERT_EQ(fForm->EntryState(0), isOK) << fForm->EntryError(0);
  ASSERT_EQ(fForm->EntryState(1), isOK) << fForm->EntryError(1);
  EXPECT_EQ(fForm->EntryItem(0)->GetDatabaseID(), id);
  TRef<IPlaylistItem> replaced = fDB->CreatePlaylistItem(id);
  EXPECT_EQ(fs::path(replaced->AsFile()->GetFilename()).filename(), "Morning Show Intro (new take).wav");
  EXPECT_NE(fForm->EntryItem(1)->GetDatabaseID(), "7");
  EXPECT_EQ(fForm->EntryItem(1)->GetDatabase(), fDB->GetUniqueID());
  EXPECT_EQ(ItemCount(), 2);
  // The other database's item went into the chosen folder.
  EXPECT_EQ(fDB->GetFolderContent(fFolder)->GetCount(), 2);
}

TEST_P(DBImportFilesFormTest, SettingsAreKeptPerDatabaseAndSuffix) {
  const std::string jingles = Folder("Jingles");
  Open(Named({}), "VT");
  EXPECT_EQ(fForm->PreferencesSection(), "DBImportFiles " + fDB->GetUniqueID() + " VT");
  fForm->cbeFolder->setCurrentIndex(fForm->cbeFolder->findData(QStr(jingles)));
  fForm->cbItemType->setCurrentIndex(int(pitVoice));
  fForm->cbConvert->setChecked(false);
  fForm->close();
  delete fForm.data();
  fForm = new TDBImportFilesForm(nullptr, "", "", false, Named({}), fDB, Inst());
  EXPECT_EQ(fForm->PreferencesSection(), "DBImportFiles " + fDB->GetUniqueID());
  EXPECT_EQ(fForm->cbItemType->currentIndex(), int(pitUnknown));
  EXPECT_NE(StdStr(fForm->cbeFolder->currentData().toString()), jingles);
  delete fForm.data();
  fForm = new TDBImportFilesForm(nullptr, "VT", "", false, Named({}), fDB, Inst());
  EXPECT_EQ(fForm->cbItemType->currentIndex(), int(pitVoice));
  EXPECT_EQ(StdStr(fForm->cbeFolder->currentData().toString()), jingles);
  EXPECT_EQ(StdStr(fForm->cbStorage->currentData().toString()), fStorageID);
  // A folder the caller gives wins over the remembered one.
  delete fForm.data();
  fForm = new TDBImportFilesForm(nullptr, "VT", fFolder, false, Named({}), fDB, Inst());
  EXPECT_EQ(StdStr(fForm->cbeFolder->currentData().toString()), fFolder);
}

TEST_P(DBImportFilesFormTest, AThousandFilesWithAutoCueRunOnTheWorkerAndStopLeavingTheLibraryConsistent) {
  const int count = GetParam() == TBrowserDBKind::SQLite ? 1000 : 200;
  std::vector<std::string> files;
  for (int i = 0; i < count; ++i) {
    const fs::path path = fSources.Path() / ("Disc " + std::to_string(i / 100)) / ("Track " + std::to_string(i) + ".wav");
    ASSERT_TRUE(WriteSong(path, 1.5));
    files.push_back(path.string());
  }
  Open(Named(files));
  TGate reached, stopped;
  std::atomic<bool> once{false};
  fForm->OnEntryDone = [&](int iDone) {
    if (iDone >= count / 10 && !once.exchange(true)) {
      reached.Open();
      stopped.Wait();
    }
  };
  fForm->StartStop();
  ASSERT_TRUE(fForm->Running());
  EXPECT_EQ(fForm->btnStartStop->text().toStdString(), "Stop import");
  // The window goes on while the worker imports: its progress moves.
  ASSERT_TRUE(ProcessEventsUntil([&] { return reached.IsOpen() && fForm->pbProgress->value() > 0; }, 120000));
  EXPECT_TRUE(fForm->pbProgress->isVisible());
  // It cannot be closed while the import runs, neither by its frame nor by
  // Escape.
  fForm->close();
  EXPECT_TRUE(fForm->isVisible());
  QTest::keyClick(fForm, Qt::Key_Escape);
  ProcessEvents();
  ASSERT_TRUE(fForm);
  EXPECT_TRUE(fForm->isVisible());
  EXPECT_TRUE(fForm->Running());
  EXPECT_TRUE(fReleased.empty());
  QTest::mouseClick(fForm->btnStartStop, Qt::LeftButton);
  stopped.Open();
  ASSERT_TRUE(ProcessEventsUntil([&] { return !fForm->Running(); }, 120000));
  KeepReferenceImage(fForm->grab().toImage(), "DBImportFilesForm_Stopped");
  int done = 0;
  for (int i = 0; i < count; ++i) {
    const TImportState state = fForm->EntryState(i);
    ASSERT_TRUE(state == isOK || state == isNew) << i << ": " << fForm->EntryError(i);
    if (state == isOK) {
      ++done;
      ASSERT_TRUE(fDB->CreatePlaylistItem(fForm->EntryItem(i)->GetDatabaseID()));
    }
  }
  EXPECT_GE(done, count / 10);
  EXPECT_LT(done, count);
  // Every stored item has its file and every copied file its item.
  EXPECT_EQ(ItemCount(), done);
  EXPECT_EQ(FilesInStorage(), done);
  // The rest follows on the next start.
  fForm->OnEntryDone = nullptr;
  ASSERT_NO_FATAL_FAILURE(Run());
  ASSERT_EQ(States(), std::vector<std::string>(size_t(count), "done"));
  EXPECT_EQ(ItemCount(), count);
  EXPECT_EQ(FilesInStorage(), count);
  TRef<IPlaylistItem> last = fDB->CreatePlaylistItem(fForm->EntryItem(count - 1)->GetDatabaseID());
  ASSERT_TRUE(last);
  EXPECT_NEAR(last->AsFile()->GetCuePosition(ptCueIn), 1.0, 0.01);
  EXPECT_EQ(last->GetTitle(), "Track " + std::to_string(count - 1));
}

TEST_P(DBImportFilesFormTest, TheDatabaseWindowImportsDroppedAndChosenFilesAndReloads) {
  auto window = std::make_unique<TDBMainForm>(Inst(), fDB, false);
  window->show();
  ProcessEvents();
  const std::string file = Source("Rosa Delgado - Stone.wav");
  SetFileDialogRunner([&](const TFileDialogRequest& iRequest) {
    EXPECT_EQ(iRequest.Title, "Insert Files");
    EXPECT_TRUE(iRequest.Multiple);
    return TFileDialogAnswer{true, {file}, 1};
  });
  window->ImportFilesWithDialog();
  SetFileDialogRunner(nullptr);
  ASSERT_EQ(window->ImportFilesForms().size(), 1u);
  QPointer<TDBImportFilesForm> form = window->ImportFilesForms().front().data();
  form->cbStorage->setCurrentIndex(form->cbStorage->findData(QStr(fStorageID)));
  form->StartStop();
  ASSERT_TRUE(ProcessEventsUntil([&] { return !form->Running(); }));
  EXPECT_EQ(form->StatusText(0), "done");
  // Escape closes it like its frame: the database window hears of it.
  QTest::keyClick(form.data(), Qt::Key_Escape);
  ProcessEventsUntil([&] { return !form; });
  EXPECT_FALSE(form);
  EXPECT_TRUE(window->ImportFilesForms().empty());
  EXPECT_EQ(ItemCount(), 1);
  // An import window still open goes with the database window.
  form = window->ImportFiles({Source("Henrik Vale - Light.wav")}, fFolder);
  window.reset();
  EXPECT_FALSE(form);
}

INSTANTIATE_TEST_SUITE_P(Databases, DBImportFilesFormTest,
                         ::testing::Values(TBrowserDBKind::SQLite, TBrowserDBKind::PostgreSQL), BrowserDBKindName);

}  // namespace
}  // namespace tessaron::test
