// The database window's Playlist page with its editors, on the real engine:
// the no-audio device plays on the virtual clock, a record device fed by
// the test is the microphone, and the library is a real SQLite file with a
// storage in a temporary folder.  The mix editor opens over the entries
// the user selected or the pair the view's menu chose; a voice track
// recorded after the selected entry lands in the hour between it and the
// next one, customizes them, and goes into the library through the file
// import window; items dragged from the item list onto the pre-listen
// panel pre-listen there.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QWindow>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QPushButton>
#include <QSlider>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QToolBar>
#include <QtTest/QTest>
#include <filesystem>
#include <memory>

#include "gui/GUITestSupport.h"
#include "app/BaseModule.h"
#include "app/DatabaseList.h"
#include "app/FileManager.h"
#include "audio/DSPPluginClasses.h"
#include "audio/FileEncoder.h"
#include "audio/FileTypeHandlers.h"
#include "audio/PeakAnalyzer.h"
#include "browsers/DBTextPlaylistTreeView.h"
#include "db/DBSchema.h"
#include "db/LocalDatabaseFile.h"
#include "dbgui/DBAboutForm.h"
#include "dbgui/DBBrowserTree.h"
#include "dbgui/DBGUITestSupport.h"
#include "dbgui/DBImportFilesForm.h"
#include "dbgui/DBItemList.h"
#include "dbgui/DBMainForm.h"
#include "editors/MixEditor.h"
#include "editors/MixEditorModule.h"
#include "editors/MultiItemEditor.h"
#include "editors/VoiceTrack.h"
#include "editors/VoiceTrackRecorder.h"
#include "framework/PersistentStorage.h"
#include "framework/StringsAdapter.h"
#include "framework/TimeHelpers.h"
#include "gui/Clipboard.h"
#include "gui/ToneRecordDevice.h"
#include "model/BreakPlaylistItem.h"
#include "model/Factory.h"
#include "model/FilePlaylistItem.h"
#include "model/Playlist.h"
#include "model/PlaylistItemFactory.h"
#include "playout/PlayoutTestSupport.h"
#include "playout/SourceControl.h"

namespace tessaron::test {
namespace {

namespace fs = std::filesystem;

class DBPlaylistEditorsTest : public PlayoutFixture {
 protected:
  void AddCreators(TInstanceServiceCreators& ioCreators) override {
    // The editors read the entries through the file manager.
    AddFileManagerServiceCreator(ioCreators);
    ioCreators.Factory = [](const TRef<IInstanceData>& iInstance) {
      TRef<IFactory> factory(MakeRef<TFactory>(iInstance.get()).get());
      RegisterPeakAnalyzer(factory);
      RegisterBassFileEncoder(factory);
      RegisterBassFileEncoderSettings(factory);
      RegisterBassFileTypeHandler(factory);
      // The item classes as the program registers them (containers too).
      RegisterItemModelClasses(factory);
      RegisterBuiltInDSPPlugins(factory);
      return factory;
    };
    ioCreators.ModuleList = [](const TRef<IInstanceData>&) { return TRef<IModuleList>(MakeRef<TModuleList>()); };
    ioCreators.DatabaseList = [](const TRef<IInstanceData>& iInstance) {
      return TRef<IDatabaseList>(CreateObject<TDatabaseList>(iInstance).get());
    };
  }
  void AddDevices() override {
    PlayoutFixture::AddDevices();
    fMic = CreateObject<TToneRecordDevice>(Inst());
    fInstance->GetRecordDevices()->Add(TRef<IInterface>(static_cast<IAudioDevice*>(fMic.get())));
  }
  void ReleaseDevices() override {
    fMic = nullptr;
    PlayoutFixture::ReleaseDevices();
  }
  void SetUp() override {
    PlayoutFixture::SetUp();
    fVT = CreateObject<TVTModule>(Inst());
    Inst()->AddModule(TRef<IModule>(fVT.get()));
    fMix = CreateObject<TMixEditorModule>(Inst());
    Inst()->AddModule(TRef<IModule>(fMix.get()));
    fInstance->GetDeviceConfig()->UpdateDevices();
    fVT->SetOutputFolder((fDir.Path() / "VoiceTracks").string());
    // The library: a file with one storage (a folder of WAV files).
    const std::string file = (fDir.Path() / "Library.qxdb").string();
    const std::string id =
        CreateDatabaseSchema(*TDBConnectionLite::CreateConnection(file, "OFF"), TSQLDialect::SQLite);
    fDB = CreateObject<TDBConnectionLite>(Inst());
    fDB->SetFilename(file);
    fDB->SetDatabaseID(id);
    fDB->SetSynchronousMode("OFF");
    fDB->SetEnabled(true);
    Inst()->GetDatabases()->Add(TRef<IInterface>(static_cast<IDatabase*>(fDB.get())));
    fDB->SetActiveSync();
    ASSERT_EQ(fDB->GetState(), dsConnected) << fDB->GetErrorMessage();
    fs::create_directories(Storage());
    Send("POST", "/storages/",
         "{\"Name\":\"Archive\",\"DefaultLocation\":\"" + Storage().string() + "/\",\"ImportFolder\":\"\"}");
    // The connection reads the storages' places when it connects.
    fDB->SetActive(false);
    fDB->SetActiveSync();
    fFolder = Send("POST", "/folders/", R"({"Name":"Songs","Parent":"root"})")->AsObject()->FindString("_id", "");
    for (const char* title : {"Song A", "Song B", "Song C"}) fSongs.push_back(Song(title, 30));
  }
  void TearDown() override {
    fWindow.reset();
    if (fDB) fDB->SetActive(false);
    fDB = nullptr;
    for (TRef<IModule> module : {TRef<IModule>(fVT.get()), TRef<IModule>(fMix.get())})
      if (module) module->Finalize();
    fVT = nullptr;
    fMix = nullptr;
    PlayoutFixture::TearDown();
  }

  fs::path Storage() { return fDir.Path() / "Archive"; }
  TRef<IPersistentStorage> Send(const std::string& iMethod, const std::string& iURL, const std::string& iJSON) {
    return fDB->ProcessRequest(iMethod, iURL, iJSON.empty() ? nullptr : PersistentStorageFromJSON(iJSON),
                               TRef<IStrings>(new TStringsAdapter()));
  }
  // A song of the library: a sine WAV file in the storage.
  std::string Song(const std::string& iTitle, double iSeconds) {
    const fs::path path = Storage() / (iTitle + ".wav");
    WriteFloatWav(path.string(), 44100, 2, uint64_t(iSeconds * 44100),
                  [](uint64_t f, uint32_t) { return Sine(f, 440, 0.3); });
    TRef<IPlaylistItem> item(CreateObject<TFilePlaylistItem>(Inst()).get());
    item->SetTitle(iTitle);
    item->SetArtist("Archive Artist");
    item->SetDuration(iSeconds);
    item->SetItemType(pitMusic);
    item->AsFile()->SetFilename(path.string());
    return fDB->SavePlaylistItemEx(item, {soAddItem}, fFolder)->GetDatabaseID();
  }
  int ItemCount() {
    TRef<IStrings> parameters(new TStringsAdapter());
    parameters->SetValue("limit", "1");
    return int(fDB->ProcessRequest("GET", "/items/", nullptr, parameters)->AsObject()->FindNumber("Count", -1));
  }
  TDateTime Slot() const { return EncodeDateTime(2026, 12, 14, 9, 0, 0, 0); }

  // The window at the smallest screen it is made for, on the Playlist page
  // (chosen by a click on its tab) with the three songs in the hour.
  TDBMainForm* Open() {
    fWindow = std::make_unique<TDBMainForm>(Inst(), TRef<IDBConnection>(fDB), false);
    fWindow->show();
    fWindow->showNormal();
    fWindow->setGeometry(0, 0, 1366, 768);
    fWindow->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(fWindow.get()));
    ProcessEvents();
    EXPECT_TRUE(fWindow->LoadSlot(true, Slot()));
    EXPECT_TRUE(WaitForHour(*fWindow));
    for (const std::string& id : fSongs)
      fWindow->PlaylistOf(0)->Add(TRef<IInterface>(fDB->CreatePlaylistItem(id).get()));
    QTabBar* tabs = fWindow->pcMain->tabBar();
    QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(1).center());
    ProcessEvents();
    EXPECT_EQ(fWindow->pcMain->currentWidget(), fWindow->tsPlaylist);
    return fWindow.get();
  }
  TDBMainTextPlaylistTreeView* View() { return fWindow->PlaylistView(); }
  // A click on a row of the playlist view (with Ctrl: added to the selection).
  void ClickRow(int iRow, Qt::KeyboardModifiers iModifiers = {}) {
    TDBMainTextPlaylistTreeView* view = View();
    const QRect rect = view->visualRect(view->model()->index(iRow, TTextPlaylistTreeView::colTitle));
    QTest::mouseClick(view->viewport(), Qt::LeftButton, iModifiers, rect.center());
    ProcessEvents();
  }
  // A click on the tool bar button of iAction.
  void Click(QToolBar* iBar, QAction* iAction) {
    QWidget* button = iBar->widgetForAction(iAction);
    ASSERT_NE(button, nullptr);
    ASSERT_TRUE(button->isVisible());
    QTest::mouseClick(button, Qt::LeftButton);
  }
  IPlaylistItem* Entry(int iIndex) { return fWindow->PlaylistOf(0)->GetItem(iIndex).get(); }
  // The operator's take: 1 s of voice, B started, 1 s more, stop, save.
  void RecordTake(TVTRecorderForm* iForm) {
    RunWithTimeMoving(*fClock, [&] { iForm->ExecuteCommand("VT RECORD START"); }, 20);
    fMic->Speak(1.0);
    Advance(1000);
    RunWithTimeMoving(*fClock, [&] { iForm->ExecuteCommand("VT PLAYER B START"); }, 20);
    fMic->Speak(1.0);
    Advance(1000);
    RunWithTimeMoving(*fClock, [&] { iForm->ExecuteCommand("VT RECORD STOP"); }, 20);
    iForm->ExecuteCommand("VT SAVE");
  }

  TRef<TToneRecordDevice> fMic;
  TRef<TVTModule> fVT;
  TRef<TMixEditorModule> fMix;
  TRef<TDBConnectionLite> fDB;
  std::string fFolder;
  std::vector<std::string> fSongs;
  std::unique_ptr<TDBMainForm> fWindow;
};

TEST_F(DBPlaylistEditorsTest, TheMixEditorShowsTheSelectedEntriesOrThePairOfTheMenuAndCustomizesWhatItChanged) {
  TDBMainForm* form = Open();
  ASSERT_TRUE(form->acMixEditor->isVisible());
  ASSERT_TRUE(form->acVoiceTrack->isVisible());
  EXPECT_EQ(form->acVoiceTrack->text(), "VT");
  ClickRow(0);
  ClickRow(1, Qt::ControlModifier);
  KeepReferenceImage(form->grab().toImage(), "DBMainForm-PlaylistEditors");
  ASSERT_NO_FATAL_FAILURE(Click(form->tbPlaylist, form->acMixEditor));
  ProcessEvents();
  TMixEditorForm* editor = form->MixEditor();
  ASSERT_NE(editor, nullptr);
  EXPECT_TRUE(editor->isVisible());
  EXPECT_TRUE(editor->GetSetCustomizedFlag());
  TRef<IPlaylist> shown = editor->GetPlaylist();
  ASSERT_TRUE(shown);
  ASSERT_EQ(shown->GetCount(), 2);
  // The hour's own entries, not copies: the editor changes the hour.
  EXPECT_EQ(shown->GetItem(0).get(), Entry(0));
  EXPECT_EQ(shown->GetItem(1).get(), Entry(1));
  editor->resize(1000, 520);
  // The waveforms' peaks are read on the analyzer's worker.
  EXPECT_TRUE(ProcessEventsUntil([&] {
    editor->WaveformEditor()->Refresh();
    return !editor->WaveformEditor()->IncompleteData();
  }));
  KeepReferenceImage(editor->grab().toImage(), "DBMainForm-MixEditor");

  // Song B dragged 5 s to the left: Song A hands over earlier.
  TMultiWaveformEditor& waveform = *editor->WaveformEditor();
  waveform.ZoomTo(100, waveform.width() / 2.0);
  waveform.Refresh();
  const double startNext = Entry(0)->GetCuePosition(ptStartNext);
  const int y = waveform.LaneRect(1).center().y();
  const int x = waveform.ColumnOf(waveform.PlaybackOffset(1) + 12);
  QTest::mousePress(&waveform, Qt::LeftButton, {}, QPoint(x, y));
  QTest::mouseMove(&waveform, QPoint(x - 5, y));
  QTest::mouseMove(&waveform, QPoint(x - 10, y));
  QTest::mouseRelease(&waveform, Qt::LeftButton, {}, QPoint(x - 10, y));
  ProcessEvents();
  EXPECT_EQ(editor->UndoCount(), 1);
  EXPECT_NE(Entry(0)->GetCuePosition(ptStartNext), startNext);
  QTest::mouseClick(editor->Button("btnOk"), Qt::LeftButton);
  ProcessEvents();
  EXPECT_FALSE(editor->isVisible());
  // The hour's entries are customized now, the others as they were; the
  // hour asks to be saved.
  EXPECT_TRUE(Entry(0)->GetCustomized());
  EXPECT_TRUE(Entry(1)->GetCustomized());
  EXPECT_FALSE(Entry(2)->GetCustomized());
  EXPECT_TRUE(form->IsPlaylistModified());

  // The view's menu: "Mix Editor (this and next)" on Song B shows B and C,
  // zoomed to the mix point.
  ClickRow(1);
  TDBMainTextPlaylistTreeView* view = View();
  std::vector<std::string> entries;
  QTimer::singleShot(0, [&] {
    QPointer<QMenu> menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    if (!menu) return;
    QAction* picked = nullptr;
    for (QAction* action : menu->actions())
      if (action->isVisible() && !action->isSeparator()) {
        entries.push_back(action->text().toStdString());
        if (action->text() == "Mix Editor (this and next)") picked = action;
      }
    menu->close();
    if (picked) picked->trigger();
  });
  const QPoint at = view->visualRect(view->model()->index(1, TTextPlaylistTreeView::colTitle)).center();
  QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, at, view->viewport()->mapToGlobal(at));
  QApplication::sendEvent(view->viewport(), &menuEvent);
  ProcessEvents();
  ASSERT_GE(entries.size(), 3u);
  EXPECT_EQ(entries[0], "Mix Editor (this and previous)");
  EXPECT_EQ(entries[2], "Mix Editor (this and next)");
  EXPECT_EQ(form->MixEditor(), editor);
  EXPECT_TRUE(editor->isVisible());
  shown = editor->GetPlaylist();
  ASSERT_EQ(shown->GetCount(), 2);
  EXPECT_EQ(shown->GetItem(0).get(), Entry(1));
  EXPECT_EQ(shown->GetItem(1).get(), Entry(2));

  // Another hour: the editor lets go of this one's entries.
  {
    TMessageAnswers answers({1});
    form->NextSlot();
  }
  EXPECT_FALSE(editor->isVisible());
  EXPECT_FALSE(editor->GetPlaylist());
}

TEST_F(DBPlaylistEditorsTest, HelpAboutShowsTheDatabaseWindowsOwnBoxAndEscapeClosesIt) {
  TDBMainForm* form = Open();
  std::vector<std::string> seen;
  TModalDriver driver([&](QWidget* iModal) {
    auto* about = dynamic_cast<TAboutForm*>(iModal);
    if (!about) return;
    seen.push_back(about->windowTitle().toStdString());
    EXPECT_EQ(about->size(), QSize(505, 414));
    ASSERT_EQ(about->PageControl()->count(), 2);
    EXPECT_EQ(about->PageControl()->tabText(0), "Credits");
    EXPECT_EQ(about->PageControl()->tabText(1), "Localization");
    ASSERT_GT(about->CreditsList()->count(), 0);
    EXPECT_FALSE(about->CreditsList()->findItems("SQLite", Qt::MatchStartsWith).isEmpty());
    EXPECT_GT(about->LocalizationList()->count(), 0);
    EXPECT_EQ(about->Picture()->pixmap().size(), QSize(505, 93));
    const std::string footer = about->VersionLabel()->text().toStdString();
    EXPECT_EQ(footer.rfind("PELLADO DB version ", 0), 0u) << footer;
    EXPECT_NE(footer.find("Connected to " + fDB->GetCaption()), std::string::npos) << footer;
    EXPECT_FALSE(about->CloseButton()->icon().isNull());
    EXPECT_TRUE(about->CloseButton()->isDefault());
    KeepReferenceImage(about->grab().toImage(), "DBMainForm-About");
    QTest::keyClick(about, Qt::Key_Escape);
  });
  // Help, then About..., with the mouse.
  QMenuBar* bar = form->menuBar();
  QAction* help = nullptr;
  for (QAction* action : bar->actions())
    if (action->menu() && action->menu()->actions().contains(form->acAbout)) help = action;
  ASSERT_NE(help, nullptr);
  QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(help).center());
  QMenu* menu = help->menu();
  ASSERT_TRUE(ProcessEventsUntil([&] { return menu->isVisible(); }));
  QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(form->acAbout).center());
  ProcessEvents();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], "About PELLADO DB...");
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

TEST_F(DBPlaylistEditorsTest, AVoiceTrackAfterTheSelectedEntryGoesBetweenItAndTheNextAndIntoTheLibrary) {
  TDBMainForm* form = Open();
  const int items = ItemCount();
  // The library's list shows the folder new items go to.
  TDBBrowserTreeView* browser = form->Browser();
  browser->FocusNode(TDBBrowserTreeView::ChildByCaption(browser->Expand(browser->FolderRoot()), "Unsorted"));
  ASSERT_TRUE(ProcessEventsUntil([&] { return !form->ItemList()->Model().Pending(); }));
  EXPECT_EQ(form->ItemList()->Model().rowCount(), 0);
  ClickRow(0);
  std::string titleA, titleB;
  TModalDriver driver([&](QWidget* iModal) {
    auto* recorder = dynamic_cast<TVTRecorderForm*>(iModal);
    if (!recorder) return;
    auto title = [&](TVTSlot iSlot) {
      TRef<ISourceControl> control = recorder->PlayerControl(iSlot);
      return control && control->GetItem() ? control->GetItem()->GetTitle() : std::string("-");
    };
    titleA = title(slotA);
    titleB = title(slotB);
    KeepReferenceImage(recorder->grab().toImage(), "DBMainForm-VoiceTrackRecorder");
    try {
      RecordTake(recorder);
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what();
      recorder->done(QDialog::Rejected);
    }
  });
  ASSERT_NO_FATAL_FAILURE(Click(form->tbPlaylist, form->acVoiceTrack));
  ProcessEvents();
  // The selected entry and the one after it.
  EXPECT_EQ(titleA, "Song A");
  EXPECT_EQ(titleB, "Song B");
  TRef<TDatabasePlaylist> hour = form->PlaylistOf(0);
  ASSERT_EQ(hour->GetCount(), 4);
  TRef<IPlaylistItem> voice = hour->GetItem(1);
  EXPECT_EQ(voice->GetItemType(), pitVoice);
  EXPECT_EQ(hour->GetItem(0)->GetTitle(), "Song A");
  EXPECT_EQ(hour->GetItem(2)->GetTitle(), "Song B");
  // The voice track and the library's entries around it are customized;
  // the hour asks to be saved.
  EXPECT_TRUE(voice->GetCustomized());
  EXPECT_TRUE(hour->GetItem(0)->GetCustomized());
  EXPECT_TRUE(hour->GetItem(2)->GetCustomized());
  EXPECT_FALSE(hour->GetItem(3)->GetCustomized());
  EXPECT_TRUE(form->IsPlaylistModified());

  // The take waits in an import window of its own settings.
  ASSERT_EQ(form->ImportFilesForms().size(), 1u);
  TDBImportFilesForm* import = form->ImportFilesForms().front();
  ASSERT_TRUE(import);
  EXPECT_EQ(import->PreferencesSection(), "DBImportFiles " + fDB->GetUniqueID() + " VT");
  ASSERT_EQ(import->EntryCount(), 1);
  EXPECT_EQ(import->EntryItem(0).get(), voice.get());
  ProcessEvents();
  KeepReferenceImage(import->grab().toImage(), "DBMainForm-VoiceTrackImport");
  QTest::mouseClick(import->btnStartStop, Qt::LeftButton);
  ASSERT_TRUE(ProcessEventsUntil([&] { return !import->Running() && import->EntryState(0) != isNew; }));
  ASSERT_EQ(import->EntryState(0), isOK) << import->EntryError(0);
  // Stored in the library: a file in the storage, and the hour's entry is
  // that item.
  EXPECT_EQ(ItemCount(), items + 1);
  EXPECT_EQ(voice->GetDatabase(), fDB->GetUniqueID());
  ASSERT_FALSE(voice->GetDatabaseID().empty());
  const std::string stored = voice->AsFile()->GetFilename();
  EXPECT_EQ(fs::path(stored).parent_path(), Storage()) << stored;
  EXPECT_TRUE(fs::exists(stored));
  EXPECT_EQ(fDB->CreatePlaylistItem(voice->GetDatabaseID())->GetItemType(), pitVoice);
  // Closing the window shows the new item in the library's list.
  QTest::mouseClick(import->btnClose, Qt::LeftButton);
  ASSERT_TRUE(ProcessEventsUntil([&] { return form->ImportFilesForms().empty(); }));
  ASSERT_TRUE(ProcessEventsUntil([&] { return form->ItemList()->Model().rowCount() == 1; }));
  EXPECT_EQ(form->ItemList()->Model().GetDatabaseID(0), voice->GetDatabaseID());

  // Saved, the hour reads back with the library's voice track in it.
  ASSERT_TRUE(form->SavePlaylists());
  {
    TMessageAnswers answers;
    form->NextSlot();
    form->PreviousSlot();
    EXPECT_TRUE(answers.fMessages.empty());
  }
  ASSERT_EQ(form->PlaylistOf(0)->GetCount(), 4);
  EXPECT_EQ(form->PlaylistOf(0)->GetItem(1)->GetDatabaseID(), voice->GetDatabaseID());
  EXPECT_TRUE(form->PlaylistOf(0)->GetItem(1)->GetCustomized());
}

TEST_F(DBPlaylistEditorsTest, WithoutASelectionTheVoiceTrackGoesToTheTopAndCancelChangesNothing) {
  TDBMainForm* form = Open();
  View()->clearSelection();
  {
    TModalDriver driver([&](QWidget* iModal) {
      if (auto* recorder = dynamic_cast<TVTRecorderForm*>(iModal)) {
        EXPECT_FALSE(recorder->PlayerControl(slotA));
        recorder->reject();
      }
    });
    EXPECT_FALSE(form->RecordVoiceTrack());
  }
  EXPECT_EQ(form->PlaylistOf(0)->GetCount(), 3);
  EXPECT_TRUE(form->ImportFilesForms().empty());
  // Without voice-track import in the connection's options the take stays
  // in the hour only.
  TDBOptions options = fDB->GetOptions();
  options.Exclude(dboImportVoiceTracks);
  fDB->SetOptions(options);
  TModalDriver driver([&](QWidget* iModal) {
    if (auto* recorder = dynamic_cast<TVTRecorderForm*>(iModal)) RecordTake(recorder);
  });
  EXPECT_TRUE(form->RecordVoiceTrack());
  ASSERT_EQ(form->PlaylistOf(0)->GetCount(), 4);
  EXPECT_EQ(form->PlaylistOf(0)->GetItem(0)->GetItemType(), pitVoice);
  EXPECT_TRUE(form->PlaylistOf(0)->GetItem(0)->GetCustomized());
  // The song after it belongs to the library: customized too.
  EXPECT_TRUE(form->PlaylistOf(0)->GetItem(1)->GetCustomized());
  EXPECT_TRUE(form->ImportFilesForms().empty());
}

}  // namespace
}  // namespace tessaron::test

namespace tessaron::test {
namespace {

// The pre-listen panel of the Library page as a drop target.
class DBPrelistenDropTest : public DBPlaylistEditorsTest {
 protected:
  // The window on the Library page with the songs' folder in its list.
  TDBMainForm* OpenLibrary() {
    TDBMainForm* form = Open();
    QTabBar* tabs = form->pcMain->tabBar();
    QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(0).center());
    TDBBrowserTreeView* browser = form->Browser();
    browser->FocusNode(TDBBrowserTreeView::ChildByCaption(browser->Expand(browser->FolderRoot()), "Songs"));
    EXPECT_TRUE(ProcessEventsUntil([&] { return !form->ItemList()->Model().Pending(); }));
    EXPECT_EQ(form->ItemList()->Model().rowCount(), 3);
    return form;
  }
  QPoint RowCentre(int iRow) {
    TDBItemTreeView* list = fWindow->ItemList();
    return list->visualRect(list->Model().index(iRow, TDBItemListModel::colTitle)).center();
  }
  // A drag with the mouse from row iRow of the item list's selection: the
  // button stays down while the list reads the items from the database.
  void DragFromList(int iRow) {
    TDBItemTreeView* list = fWindow->ItemList();
    QWindow* window = fWindow->windowHandle();
    const QPoint from = list->viewport()->mapTo(fWindow.get(), RowCentre(iRow));
    const QPoint to = from + QPoint(0, 3 * QApplication::startDragDistance());
    QTest::mousePress(window, Qt::LeftButton, {}, from);
    for (int step = 1; step <= 3; ++step)
      QTest::mouseMove(window, from + QPoint(0, step * QApplication::startDragDistance()));
    ASSERT_TRUE(ProcessEventsUntil([&] { return !list->SelectionPending(); }));
    ProcessEvents();
    QTest::mouseRelease(window, Qt::LeftButton, {}, to);
  }
  // A drag from the item list's selection onto the pre-listen panel's
  // slider, dropped with iModifiers.  The offscreen platform runs no drag
  // loop of its own: the drag the list starts gives its data, and the
  // window gets the drag's events from Qt's window as a drag from outside
  // would bring them (Qt finds the panel under the point); time moves on
  // meanwhile, since the pre-listen opens its file.
  void DragToPanel(int iRow, Qt::KeyboardModifiers iModifiers = {}) {
    TDBItemTreeView* list = fWindow->ItemList();
    // The data of the drag the list starts, kept beyond the drag.
    std::unique_ptr<QMimeData> kept;
    const auto mimeData = list->Model().OnMimeData;
    list->Model().OnMimeData = [&](const QModelIndexList& iIndexes) {
      QMimeData* made = mimeData(iIndexes);
      kept = std::make_unique<QMimeData>();
      for (const QString& format : made->formats()) kept->setData(format, made->data(format));
      return made;
    };
    DragFromList(iRow);
    list->Model().OnMimeData = mimeData;
    if (HasFatalFailure()) return;
    ASSERT_TRUE(kept) << "the list started no drag";
    const QMimeData* data = kept.get();
    QWindow* window = fWindow->windowHandle();
    const QPoint at = fWindow->tbPFLPosition->mapTo(fWindow.get(), fWindow->tbPFLPosition->rect().center());
    RunWithTimeMoving(*fClock, [&] {
      QDragEnterEvent enter(at, Qt::CopyAction, data, Qt::LeftButton, iModifiers);
      QApplication::sendEvent(window, &enter);
      QDragMoveEvent move(at, Qt::CopyAction, data, Qt::LeftButton, iModifiers);
      QApplication::sendEvent(window, &move);
      fDropAccepted = move.isAccepted();
      QDropEvent drop(at, Qt::CopyAction, data, Qt::LeftButton, iModifiers);
      QApplication::sendEvent(window, &drop);
      ProcessEvents();
    }, 20);
  }
  // Selects rows of the item list by clicks (Ctrl adds).
  void SelectRows(std::initializer_list<int> iRows) {
    bool first = true;
    for (int row : iRows) {
      QTest::mouseClick(fWindow->ItemList()->viewport(), Qt::LeftButton, first ? Qt::KeyboardModifiers()
                                                                              : Qt::ControlModifier,
                        RowCentre(row));
      first = false;
    }
    ProcessEvents();
  }
  std::string PrelistenedTitle() {
    TRef<ISourceControl> control = fWindow->PFLSourceControl();
    return control && control->GetItem() ? control->GetItem()->GetTitle() : std::string("-");
  }
  bool fDropAccepted = false;
};

TEST_F(DBPrelistenDropTest, ItemsDraggedFromTheItemListOntoThePanelPreListen) {
  TDBMainForm* form = OpenLibrary();
  EXPECT_FALSE(form->PFLSourceControl());
  // One item: a copy of it pre-listens.
  SelectRows({1});
  ASSERT_NO_FATAL_FAILURE(DragToPanel(1));
  EXPECT_TRUE(fDropAccepted);
  ASSERT_TRUE(form->PFLSourceControl());
  EXPECT_EQ(PrelistenedTitle(), "Song B");
  EXPECT_EQ(form->PFLSourceControl()->GetItem()->GetDatabaseID(), fSongs[1]);
  EXPECT_TRUE(form->PFLSourceControl()->IsPlaying());
  EXPECT_TRUE(form->tbPFLPosition->isEnabled());
  RunWithTimeMoving(*fClock, [&] { Advance(2000); }, 20);
  EXPECT_TRUE(ProcessEventsUntil([&] { return form->lbPFLTime->text() != "---"; }));
  KeepReferenceImage(form->grab().toImage(), "DBMainForm-PrelistenDrop");
  // Several: a container holding copies of them, in the list's order.
  SelectRows({0, 2});
  ASSERT_NO_FATAL_FAILURE(DragToPanel(2));
  TRef<IContainerPlaylistItem> container = Supports<IContainerPlaylistItem>(form->PFLSourceControl()->GetItem());
  ASSERT_TRUE(container);
  ASSERT_EQ(container->GetPlaylist()->GetCount(), 2);
  EXPECT_EQ(container->GetPlaylist()->GetItem(0)->GetTitle(), "Song A");
  EXPECT_EQ(container->GetPlaylist()->GetItem(1)->GetTitle(), "Song C");
  // With Shift: a hook container of them.
  ASSERT_NO_FATAL_FAILURE(DragToPanel(2, Qt::ShiftModifier));
  TRef<IPlaylistItem> hook = form->PFLSourceControl()->GetItem();
  ASSERT_TRUE(Supports<IContainerPlaylistItem>(hook));
  EXPECT_EQ(hook->GetArtist(), "Hook Container");
  RunWithTimeMoving(*fClock, [&] { form->StopPFL(); }, 20);
}

TEST_F(DBPrelistenDropTest, ThePanelTakesOnlyAPlaylistWhoseFirstItemPlaysAndNotFromItsOwnWindow) {
  TDBMainForm* form = OpenLibrary();
  TDBItemTreeView* list = form->ItemList();
  SelectRows({0});
  // A view of this program offers its selection as a playlist while its
  // drag runs (the items were read for it), and nothing before.
  EXPECT_FALSE(form->PFLDropPlaylist(nullptr, list));
  TRef<IPlaylist> offered;
  const auto mimeData = list->Model().OnMimeData;
  list->Model().OnMimeData = [&](const QModelIndexList& iIndexes) {
    offered = form->PFLDropPlaylist(nullptr, list);
    return mimeData(iIndexes);
  };
  ASSERT_NO_FATAL_FAILURE(DragFromList(0));
  list->Model().OnMimeData = mimeData;
  ASSERT_TRUE(offered);
  EXPECT_EQ(offered->GetItem(0)->GetTitle(), "Song A");
  // The window itself is no source; nor is data without a playlist.
  EXPECT_FALSE(form->PFLDropPlaylist(nullptr, form));
  QMimeData text;
  text.setText("Song A");
  EXPECT_FALSE(form->PFLDropPlaylist(&text, nullptr));
  // A list whose first item cannot play (a dummy) is refused; so is a
  // list that does not read.
  TRef<IPlaylist> dummies = CreatePlaylist(Inst());
  dummies->Add(TRef<IInterface>(CreateObject<TDummyPlaylistItem>(Inst()).get()));
  std::unique_ptr<QMimeData> data(CreateListMimeData(Supports<IPersistentList>(dummies)));
  EXPECT_FALSE(form->PFLDropPlaylist(data.get(), nullptr));
  QMimeData broken;
  broken.setData("Tessaron Playlist", "<Playlist><Items><Item ClassID=");
  EXPECT_FALSE(form->PFLDropPlaylist(&broken, nullptr));
  // A refused drag: the panel says no and nothing pre-listens.
  QWindow* window = form->windowHandle();
  const QPoint at = form->tbPFLPosition->mapTo(form, form->tbPFLPosition->rect().center());
  QDragEnterEvent enter(at, Qt::CopyAction, data.get(), Qt::LeftButton, {});
  QApplication::sendEvent(window, &enter);
  QDragMoveEvent move(at, Qt::CopyAction, data.get(), Qt::LeftButton, {});
  QApplication::sendEvent(window, &move);
  EXPECT_FALSE(move.isAccepted());
  QDropEvent drop(at, Qt::CopyAction, data.get(), Qt::LeftButton, {});
  QApplication::sendEvent(window, &drop);
  EXPECT_FALSE(form->PFLSourceControl());
}

}  // namespace
}  // namespace tessaron::test
