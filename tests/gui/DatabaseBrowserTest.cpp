// The three database browsers on a real library (a SQLite file and a
// database on the loopback PostgreSQL server): the database tree inserts
// what Enter or a double click picks, the search finds by artist and title
// and keeps its history, and the hour playlist browser steps through the
// hours and loads or appends an hour into the engine's first playlist.
#include <QAbstractItemView>
#include <QAction>
#include <QComboBox>
#include <QDateEdit>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>
#include <QtTest/QTest>
#include <cmath>

#include "DatabaseBrowserTestSupport.h"
#include "framework/Enum.h"
#include "browsers/DatabaseBrowser.h"
#include "browsers/DatabaseSearchBrowser.h"
#include "browsers/DatabaseTreeView.h"
#include "browsers/PlaylistComparison.h"
#include "editors/TextPlaylistTreeView.h"
#include "interfaces/Configuration.h"
#include "interfaces/Playlist.h"
#include "playout/PlaybackControl.h"
#include "support/EngineStub.h"

namespace tessaron::test {
namespace {

// An engine whose first playlist is a real playback control.
class TBrowserTestEngine : public TEngineStub {
 public:
  explicit TBrowserTestEngine(const TRef<IInstanceData>& iInstance)
      : fControl(CreateObject<TPlaybackControl>(iInstance, 0)) {}
  int32_t GetPlaybackControlCount() override { return 1; }
  TRef<IPlaybackControl> GetPlaybackControl(int32_t iIndex) override {
    return iIndex == 0 ? TRef<IPlaybackControl>(fControl.get()) : TRef<IPlaybackControl>();
  }
  TRef<TPlaybackControl> fControl;
};

std::vector<std::string> PlaylistTitles(const TRef<IPlaylist>& iPlaylist) {
  std::vector<std::string> titles;
  for (int32_t i = 0; i < iPlaylist->GetCount(); ++i) titles.push_back(iPlaylist->GetItem(i)->GetTitle());
  return titles;
}

// 14 December 2026 (days since 30 December 1899) at iHour o'clock.
TDateTime BrowserSlot(int iHour, int iDay = 14) {
  return TDateTime(QDate(1899, 12, 30).daysTo(QDate(2026, 12, iDay))) + iHour / 24.0;
}

class DatabaseBrowserTest : public DatabaseBrowserFixture {
 protected:
  void CloseWindows() override {
    fForms.clear();
    ProcessEvents();
    if (fInstance && fInstance->fEngine) fInstance->fEngine = nullptr;
  }
  template <class T>
  T& Open() {
    auto* form = static_cast<T*>(TBaseBrowserForm::CreateInstanceDefault(FormClassOf<T>(), Inst()));
    fForms.emplace_back(form);
    form->SetOnInsert([this](QObject*, const TRef<IPlaylist>& iItems, TInsertPosition iPosition) {
      fInserted.push_back(PlaylistTitles(iItems));
      EXPECT_EQ(iPosition, ipDefault);
    });
    form->resize(320, 480);
    form->show();
    ProcessEvents();
    return *form;
  }
  // Types into the search box and presses Enter, then waits for the end.
  void SearchFor(TDatabaseSearchBrowserForm& iBrowser, const std::string& iText) {
    // Keys go where a keyboard sends them: to the combo box, which has the
    // focus and hands them to its line edit itself.
    iBrowser.cbRequest->lineEdit()->selectAll();
    QTest::keyClicks(iBrowser.cbRequest, QString::fromStdString(iText));
    QTest::keyClick(iBrowser.cbRequest, Qt::Key_Return);
    ASSERT_TRUE(ProcessEventsUntil([&] { return !iBrowser.IsSearching(); }));
    // The last batch may still be on its way to the view.
    ProcessEvents();
  }
  std::vector<std::string> ViewTitles(TTextPlaylistTreeView* iView) {
    std::vector<std::string> titles;
    for (int row = 0; row < iView->Model().NodeCount(); ++row)
      titles.push_back(iView->PlaylistItemOfNode(*iView->Model().Node(row))->GetTitle());
    std::sort(titles.begin(), titles.end());
    return titles;
  }
  using Lines = std::vector<std::string>;

  std::vector<std::unique_ptr<TBaseBrowserForm>> fForms;
  std::vector<Lines> fInserted;
};

TEST_P(DatabaseBrowserTest, TheDatabaseBrowserInsertsWhatEnterOrADoubleClickPicks) {
  Connect(fDB);
  const std::string a = Folder("A", "");
  Song("Band", "First", a);
  Song("Band", "Second", a);
  auto& browser = Open<TDatabaseBrowserForm>();
  EXPECT_EQ(browser.GetFormClass().GetClassID(), "DatabaseBrowser");
  EXPECT_EQ(browser.GetCaption(), "Database");
  EXPECT_EQ(browser.GetImage(), BI_DATABASE);
  TDatabaseTreeView* tree = browser.GetTreeView();
  ASSERT_NE(tree, nullptr);
  QAbstractItemModel* model = tree->model();
  tree->setFocus();
  // Each level arrives from the database's loading thread.
  const auto loaded = [tree] { return ProcessEventsUntil([tree] { return !tree->IsLoading(); }); };
  tree->setCurrentIndex(model->index(0, 0));
  QTest::keyClick(tree->viewport(), Qt::Key_Right);
  ASSERT_TRUE(loaded());
  const QModelIndex folders = model->index(0, 0, model->index(0, 0));
  tree->setCurrentIndex(folders);
  QTest::keyClick(tree->viewport(), Qt::Key_Right);
  ASSERT_TRUE(loaded());
  const QModelIndex folderA = model->index(0, 0, folders);
  ASSERT_EQ(folderA.data().toString().toStdString(), "A");
  tree->setCurrentIndex(folderA);
  QTest::keyClick(tree->viewport(), Qt::Key_Right);
  ASSERT_TRUE(loaded());
  ASSERT_EQ(model->rowCount(folderA), 2);

  // Enter on the folder: every loaded item below it, in tree order.
  tree->clearSelection();
  tree->setCurrentIndex(folderA);
  QTest::keyClick(tree, Qt::Key_Return);
  // The items come from the database on a thread of their own.
  ASSERT_TRUE(ProcessEventsUntil([&] { return !fInserted.empty(); }));
  ASSERT_EQ(fInserted.size(), 1u);
  EXPECT_EQ(fInserted[0], (Lines{"First", "Second"}));
  // A double click on an item inserts it.
  const QModelIndex second = model->index(1, 0, folderA);
  tree->scrollTo(second);
  const QPoint point = tree->visualRect(second).center();
  QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, point);
  QTest::mouseDClick(tree->viewport(), Qt::LeftButton, {}, point);
  ASSERT_TRUE(ProcessEventsUntil([&] { return fInserted.size() >= 2; }));
  ASSERT_EQ(fInserted.size(), 2u);
  EXPECT_EQ(fInserted[1], (Lines{"Second"}));
  // Refresh reads the focused item's level again.
  Song("Band", "Third", a);
  browser.Reload();
  ASSERT_TRUE(loaded());
  EXPECT_EQ(model->rowCount(folderA), 3);
}

TEST_P(DatabaseBrowserTest, TheSearchFindsByArtistAndTitleAndKeepsItsHistory) {
  Connect(fDB);
  Song("Band", "Sunrise", "");
  Song("Solo", "Band Aid", "");
  Song("Other", "Night", "");
  auto& browser = Open<TDatabaseSearchBrowserForm>();
  EXPECT_EQ(browser.GetFormClass().GetClassID(), "DatabaseSearchBrowser");
  // One database: no database box.
  EXPECT_FALSE(browser.cbDatabaseID->isVisible());
  EXPECT_EQ(browser.btnSearch->text().toStdString(), "Go");

  SearchFor(browser, "band");
  EXPECT_EQ(ViewTitles(browser.GetTreeView()), (Lines{"Band Aid", "Sunrise"}));
  // Only the Title field ticked: the artist no longer matches.
  for (QAction* action : browser.mnuSearchFields->actions())
    action->setChecked(action->text().toStdString() == "Title");
  SearchFor(browser, "band");
  EXPECT_EQ(ViewTitles(browser.GetTreeView()), (Lines{"Band Aid"}));
  for (QAction* action : browser.mnuSearchFields->actions())
    action->setChecked(action->text().toStdString() == "Artist");
  SearchFor(browser, "other");
  EXPECT_EQ(ViewTitles(browser.GetTreeView()), (Lines{"Night"}));
  KeepReferenceImage(browser.grab().toImage(), std::string("database_search_") + BrowserDBKindName({GetParam(), 0}));
  // A double click inserts the found item.
  const QPoint point = browser.GetTreeView()->visualRect(browser.GetTreeView()->model()->index(0, 4)).center();
  QTest::mouseClick(browser.GetTreeView()->viewport(), Qt::LeftButton, {}, point);
  QTest::mouseDClick(browser.GetTreeView()->viewport(), Qt::LeftButton, {}, point);
  ASSERT_EQ(fInserted.size(), 1u);
  EXPECT_EQ(fInserted[0], (Lines{"Night"}));

  // The history: each text once, oldest first; the drop-down list shows it
  // in alphabetical order and choosing an entry searches at once.
  SearchFor(browser, "band");
  EXPECT_EQ(browser.GetHistory(), (Lines{"band", "other"}));
  browser.cbRequest->showPopup();
  ASSERT_EQ(browser.cbRequest->count(), 2);
  EXPECT_EQ(browser.cbRequest->itemText(1).toStdString(), "other");
  // The user picks the entry in the list.
  QAbstractItemView* list = browser.cbRequest->view();
  const QPoint entry = list->visualRect(list->model()->index(1, 0)).center();
  QTest::mouseMove(list->viewport(), entry);
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, entry);
  ASSERT_TRUE(ProcessEventsUntil([&] { return !browser.IsSearching(); }));
  ProcessEvents();
  EXPECT_EQ(ViewTitles(browser.GetTreeView()), (Lines{"Night"}));

  // Closing keeps the history and the ticked fields.
  fForms.clear();
  TRef<IConfiguration> config = fInstance->GetConfig();
  EXPECT_EQ(config->ReadString("preferences", "SearchHistory", "Item0", ""), "band");
  EXPECT_EQ(config->ReadString("preferences", "SearchHistory", "Item1", ""), "other");
  EXPECT_TRUE(config->ReadOnOff("preferences", "DatabaseSearch", "Artist", false));
  EXPECT_FALSE(config->ReadOnOff("preferences", "DatabaseSearch", "Title", true));
  auto& again = Open<TDatabaseSearchBrowserForm>();
  EXPECT_EQ(again.GetHistory(), (Lines{"band", "other"}));
}

TEST_P(DatabaseBrowserTest, ANewSearchStopsTheOldOneWhichNeverFillsTheNewList) {
  Connect(fDB);
  for (int i = 0; i < 60; ++i) Song("Band", "Song " + std::to_string(i), "");
  Song("Other", "Night", "");
  auto& browser = Open<TDatabaseSearchBrowserForm>();
  // The first search is still loading its items when the second starts.
  browser.cbRequest->setEditText("band");
  browser.Search();
  const TRef<IPlaylist> first = browser.GetPlaylist();
  browser.cbRequest->setEditText("night");
  browser.Search();
  EXPECT_NE(browser.GetPlaylist().get(), first.get());
  ASSERT_TRUE(ProcessEventsUntil([&] { return !browser.IsSearching(); }));
  ProcessEvents();
  EXPECT_EQ(PlaylistTitles(browser.GetPlaylist()), (Lines{"Night"}));
  EXPECT_EQ(ViewTitles(browser.GetTreeView()), (Lines{"Night"}));
  EXPECT_LT(first->GetCount(), 61);

  // Escape stops like Stop and keeps what was found so far; with no
  // connected database a search empties the list and starts nothing.
  QTest::keyClick(browser.cbRequest, Qt::Key_Escape);
  EXPECT_FALSE(browser.IsSearching());
  EXPECT_EQ(browser.GetPlaylist()->GetCount(), 1);
  fDB->SetActive(false);
  ASSERT_TRUE(ProcessEventsUntil([&] { return fDB->GetState() == dsDisconnected; }));
  browser.Search();
  EXPECT_FALSE(browser.IsSearching());
  EXPECT_EQ(browser.GetPlaylist()->GetCount(), 0);
}

TEST_P(DatabaseBrowserTest, TheHistoryKeepsTheLatestTextsAndTooShortATextIsRefused) {
  fInstance->GetConfig()->WriteInteger("gui", "DatabaseSearch", "MinChars", 3);
  auto& browser = Open<TDatabaseSearchBrowserForm>();
  std::string message;
  {
    TModalDriver driver([&](QWidget* iModal) {
      message = MessageOf(iModal);
      PressMessageButton(iModal, 0);
    });
    browser.cbRequest->setEditText("ab");
    browser.Search();
  }
  EXPECT_EQ(message, "Please enter at least 3 characters.");
  EXPECT_TRUE(browser.GetHistory().empty());
  for (int i = 0; i < 22; ++i) {
    browser.cbRequest->setEditText(QString::fromStdString("text " + std::to_string(i)));
    browser.Search();
  }
  ASSERT_EQ(browser.GetHistory().size(), 21u);
  EXPECT_EQ(browser.GetHistory().front(), "text 1");
  EXPECT_EQ(browser.GetHistory().back(), "text 21");
}

TEST_P(DatabaseBrowserTest, AnHourPlaylistIsShownSteppedThroughLoadedAndAppended) {
  Connect(fDB);
  const std::string one = Song("Band", "One", ""), two = Song("Band", "Two", ""), three = Song("Band", "Three", "");
  auto hour = [&](std::initializer_list<std::string> iIDs) {
    TRef<IPlaylist> playlist = CreatePlaylist(Inst());
    for (const std::string& id : iIDs) playlist->Add(TRef<IInterface>(fDB->CreatePlaylistItem(id).get()));
    return playlist;
  };
  fDB->SavePlaylist(BrowserSlot(10), 0, hour({one, two}));
  fDB->SavePlaylist(BrowserSlot(23), 0, hour({three}));
  fDB->SavePlaylist(BrowserSlot(0, 15), 0, hour({two, three}));
  auto engine = MakeRef<TBrowserTestEngine>(Inst());
  fInstance->fEngine = TRef<IEngine>(engine.get());

  auto& browser = Open<TDatabasePlaylistBrowserForm>();
  // Each hour comes from the database's loading thread.
  const auto loaded = [&browser] { return ProcessEventsUntil([&browser] { return !browser.IsLoading(); }); };
  // The database box fills when the databases answered.
  ASSERT_TRUE(loaded());
  EXPECT_EQ(browser.GetFormClass().GetClassID(), "DatabasePlaylistBrowser");
  EXPECT_FALSE(browser.cbDatabaseID->isVisible());
  EXPECT_EQ(browser.cbPlaylistHour->count(), 24);
  // Every hour shows whole in its box ("5:00 AM", not "5:00 A").
  EXPECT_EQ(CutOffTexts(browser.cbPlaylistHour), std::vector<std::string>{});
  EXPECT_FALSE(browser.miMerge->isVisible());
  browser.ShowSlot(BrowserSlot(10));
  ASSERT_TRUE(loaded());
  ProcessEvents();
  EXPECT_EQ(PlaylistTitles(browser.GetPlaylist()), (Lines{"One", "Two"}));
  EXPECT_EQ(browser.GetTreeView()->Model().NodeCount(), 2);
  EXPECT_EQ(browser.cbPlaylistHour->currentIndex(), 10);
  EXPECT_TRUE(browser.lblErrorMessage->isHidden());
  KeepReferenceImage(browser.grab().toImage(), std::string("database_playlist_") + BrowserDBKindName({GetParam(), 0}));

  // An hour without a playlist is empty; "Next" from 23:00 reaches the
  // next day.
  QTest::mouseClick(browser.btnNext, Qt::LeftButton);
  ASSERT_TRUE(loaded());
  EXPECT_EQ(browser.cbPlaylistHour->currentIndex(), 11);
  EXPECT_EQ(browser.GetPlaylist()->GetCount(), 0);
  browser.cbPlaylistHour->setCurrentIndex(23);
  ASSERT_TRUE(loaded());
  EXPECT_EQ(PlaylistTitles(browser.GetPlaylist()), (Lines{"Three"}));
  EXPECT_TRUE(browser.lblErrorMessage->isHidden());
  QTest::mouseClick(browser.btnNext, Qt::LeftButton);
  ASSERT_TRUE(loaded());
  EXPECT_EQ(browser.GetPlaylistSlot(), BrowserSlot(0, 15));
  EXPECT_EQ(browser.dtpPlaylistDate->date(), QDate(2026, 12, 15));
  EXPECT_EQ(browser.cbPlaylistHour->currentIndex(), 0);
  EXPECT_EQ(PlaylistTitles(browser.GetPlaylist()), (Lines{"Two", "Three"}));
  QTest::mouseClick(browser.btnPrevious, Qt::LeftButton);
  ASSERT_TRUE(loaded());
  EXPECT_EQ(browser.GetPlaylistSlot(), BrowserSlot(23));
  EXPECT_EQ(browser.dtpPlaylistDate->date(), QDate(2026, 12, 14));

  // Load replaces the engine's first playlist with copies; Append adds
  // copies at its end.  The browser's own playlist keeps its items.
  const TRef<IPlaylist> target(engine->fControl.get());
  browser.ShowSlot(BrowserSlot(10));
  ASSERT_TRUE(loaded());
  browser.miLoad->trigger();
  EXPECT_EQ(PlaylistTitles(target), (Lines{"One", "Two"}));
  EXPECT_NE(target->GetItem(0).get(), browser.GetPlaylist()->GetItem(0).get());
  browser.ShowSlot(BrowserSlot(0, 15));
  ASSERT_TRUE(loaded());
  browser.btnAppend->trigger();
  EXPECT_EQ(PlaylistTitles(target), (Lines{"One", "Two", "Two", "Three"}));
  browser.miLoad->trigger();
  EXPECT_EQ(PlaylistTitles(target), (Lines{"Two", "Three"}));
  EXPECT_EQ(PlaylistTitles(browser.GetPlaylist()), (Lines{"Two", "Three"}));

  // The merge window compares the first playlist (old) with the hour (new)
  // and changes neither.
  browser.ShowSlot(BrowserSlot(10));
  ASSERT_TRUE(loaded());
  std::string compared;
  {
    TModalDriver driver([&](QWidget* iModal) {
      if (auto* merge = dynamic_cast<TMergePlaylistForm*>(iModal)) {
        for (int32_t i = 0; i < merge->GetComparer()->GetCount(); ++i)
          compared += merge->GetComparer()->GetItem(i)->GetTitle() + " ";
      }
      // The window's frame closes it.
      iModal->close();
    });
    browser.MergeIntoPlaylist();
    EXPECT_EQ(driver.Count(), 1);
  }
  EXPECT_EQ(compared, "One Two Three ");
  EXPECT_EQ(PlaylistTitles(target), (Lines{"Two", "Three"}));

  // A database that cannot give the hour: an empty list and the error; the
  // next hour that succeeds hides it again.
  fDB->SetActive(false);
  ASSERT_TRUE(ProcessEventsUntil([&] { return fDB->GetState() == dsDisconnected; }));
  browser.Reload();
  ASSERT_TRUE(loaded());
  EXPECT_EQ(browser.GetPlaylist()->GetCount(), 0);
  EXPECT_FALSE(browser.lblErrorMessage->isHidden());
  EXPECT_EQ(browser.lblErrorMessage->text().left(7).toStdString(), "Error: ");
  Connect(fDB);
  browser.Reload();
  ASSERT_TRUE(loaded());
  EXPECT_TRUE(browser.lblErrorMessage->isHidden());
  EXPECT_EQ(PlaylistTitles(browser.GetPlaylist()), (Lines{"One", "Two"}));
}

TEST(DatabaseBrowserRegistration, TheDatabaseBrowsersStandBetweenTheFileAndTheClockBrowsers) {
  TRef<TGUIConfigTestInstance> instance = NewGUIConfigTestInstance();
  RegisterBrowserClasses(instance->GetFactory(), RegisterDatabaseBrowserClasses);
  std::vector<std::string> ids;
  for (const TRef<IBrowserClass>& browserClass : GetBrowserClasses(TRef<IInstanceData>(instance.get()), IBrowser::IID, true))
    ids.push_back(browserClass ? browserClass->GetClassID() : "-");
  const auto database = std::find(ids.begin(), ids.end(), "DatabaseBrowser");
  ASSERT_NE(database, ids.end());
  ASSERT_GE(database - ids.begin(), 1);
  EXPECT_EQ(std::vector<std::string>(database - 1, database + 4),
            (std::vector<std::string>{"-", "DatabaseBrowser", "DatabaseSearchBrowser", "DatabasePlaylistBrowser", "-"}));
}

INSTANTIATE_TEST_SUITE_P(Kinds, DatabaseBrowserTest,
                         ::testing::Values(TBrowserDBKind::SQLite, TBrowserDBKind::PostgreSQL), BrowserDBKindName);

}  // namespace
}  // namespace tessaron::test
