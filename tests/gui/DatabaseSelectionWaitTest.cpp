// The database browser's selection against a database whose items hang
// until the test lets them go: the window keeps working meanwhile (its
// timers fire, other clicks are taken), the insert follows when the items
// come, a newer command replaces an older one that still waits, and a
// database that raises ends in a message, never in an insert.
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QToolButton>
#include <QMenu>
#include <QTimer>
#include <QtTest/QTest>
#include <atomic>
#include <chrono>

#include "DatabaseBrowserTestSupport.h"
#include "browsers/DatabaseBrowser.h"
#include "browsers/DatabaseTreeView.h"
#include "gui/MessageDialogEx.h"
#include "framework/StringsAdapter.h"
#include "support/FakeDatabase.h"
#include "support/Gate.h"

namespace tessaron::test {
namespace {

// Two songs under the database's node; making an item waits at the gate.
class TGatedSelectionDatabase : public TFakeDatabaseBase {
 public:
  TESSARON_CLASS_ATTRIBUTES(TGatedSelectionDatabase, .ID = "GatedSelectionDatabase");
  using TFakeDatabaseBase::TFakeDatabaseBase;

  void FillDatabaseTree(const TRef<IDatabaseTree>& iTree, uint32_t iParent, const TDatabaseNodeData&) override {
    for (const char* id : {"1", "2", "bad"}) {
      TDatabaseNodeData node;
      node.Database = TRef<IDatabase>(this);
      node.NodeType = DatabaseItemNode;
      node.Caption = std::string("Song ") + id;
      node.Data = id;
      iTree->AddNode(iParent, node);
    }
  }
  TRef<IPlaylistItem> CreatePlaylistItem(const std::string& iID) override {
    ++Asked;
    if (!Gate.Wait()) throw EMessage("The gate stayed shut.");
    if (iID == "bad") throw EMessage("No item bad");
    TRef<IPlaylistItem> item = CreatePlaylistItemByClassID(fInstance, "Silence");
    item->SetTitle("Song " + iID);
    return item;
  }

  TRef<IStrings> GetSubPlaylists() override {
    if (!SubPlaylistGate.Wait()) throw EMessage("The gate stayed shut.");
    TRef<IStrings> names(new TStringsAdapter());
    names->Add("Main");
    names->Add("Night");
    return names;
  }

  TGate Gate;
  TGate SubPlaylistGate;
  std::atomic<int> Asked{0};

 protected:
  std::string DoGetCaption() override { return "Gated"; }
};

std::vector<std::string> SelectionTitles(const TRef<IPlaylist>& iPlaylist) {
  std::vector<std::string> titles;
  for (int32_t i = 0; iPlaylist && i < iPlaylist->GetCount(); ++i) titles.push_back(iPlaylist->GetItem(i)->GetTitle());
  return titles;
}

class DatabaseSelectionWaitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fInstance = TRef<TDatabaseBrowserTestInstance>(new TDatabaseBrowserTestInstance());
    fInstance->Start();
    fDatabases = CreateObject<TDatabaseList>(Inst());
    fInstance->fDatabases = TRef<IDatabaseList>(fDatabases.get());
    fDB = CreateObject<TGatedSelectionDatabase>(Inst());
    fDatabases->Add(TRef<IInterface>(static_cast<IDatabase*>(fDB.get())));
    fDB->SetActiveSync();
    fBrowser.reset(static_cast<TDatabaseBrowserForm*>(
        TBaseBrowserForm::CreateInstanceDefault(FormClassOf<TDatabaseBrowserForm>(), Inst())));
    fBrowser->SetOnInsert([this](QObject*, const TRef<IPlaylist>& iItems, TInsertPosition) {
      fInserted.push_back(SelectionTitles(iItems));
    });
    fBrowser->resize(320, 480);
    fBrowser->show();
    ProcessEvents();
    TDatabaseTreeView* tree = Tree();
    tree->setFocus();
    tree->setCurrentIndex(tree->model()->index(0, 0));
    QTest::keyClick(tree->viewport(), Qt::Key_Right);
    ASSERT_TRUE(ProcessEventsUntil([tree] { return !tree->IsLoading(); }));
    ASSERT_EQ(tree->model()->rowCount(tree->model()->index(0, 0)), 3);
  }
  void TearDown() override {
    // Whatever still waits at the gates ends; the window goes first.
    if (fDB) fDB->Gate.Open();
    if (fDB) fDB->SubPlaylistGate.Open();
    fBrowser.reset();
    ProcessEvents();
    if (fInstance) fInstance->fDatabases = nullptr;
  }
  TRef<IInstanceData> Inst() { return TRef<IInstanceData>(fInstance.get()); }
  TDatabaseTreeView* Tree() { return fBrowser->GetTreeView(); }
  QModelIndex Song(int iRow) { return Tree()->model()->index(iRow, 0, Tree()->model()->index(0, 0)); }
  void Select(int iRow) {
    Tree()->setCurrentIndex(Song(iRow));
    Tree()->selectionModel()->select(Song(iRow), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  }
  using Lines = std::vector<std::string>;

  TRef<TDatabaseBrowserTestInstance> fInstance;
  TRef<TDatabaseList> fDatabases;
  TRef<TGatedSelectionDatabase> fDB;
  std::unique_ptr<TDatabaseBrowserForm> fBrowser;
  std::vector<Lines> fInserted;
};

// Enter on a song whose item hangs: back at once, the window's timer keeps
// firing and a click elsewhere is taken; the song goes in once when the
// database answers, and a second Enter meanwhile inserts it no second time.
TEST_F(DatabaseSelectionWaitTest, TheWindowGoesOnWhileTheItemHangsAndTheInsertFollowsIt) {
  Select(0);
  QTest::keyClick(Tree(), Qt::Key_Return);
  QTest::keyClick(Tree(), Qt::Key_Return);
  EXPECT_TRUE(Tree()->IsFetchingSelection());
  EXPECT_EQ(Tree()->viewport()->cursor().shape(), Qt::BusyCursor);
  int ticks = 0;
  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
  timer.start(5);
  ASSERT_TRUE(ProcessEventsUntil([&] { return ticks >= 10; }));
  // A click elsewhere in the window is taken while the item hangs.
  bool menuShown = false;
  QObject::connect(Tree()->PopupMenu(), &QMenu::aboutToShow, [&] { menuShown = true; });
  Tree()->PopupMenu()->popup(Tree()->mapToGlobal(QPoint(5, 5)));
  ASSERT_TRUE(ProcessEventsUntil([&] { return menuShown; }));
  Tree()->PopupMenu()->hide();
  EXPECT_TRUE(fInserted.empty()) << "inserted although the database did not answer";
  EXPECT_TRUE(Tree()->GetSelection()->GetCount() == 0) << "the view waited for the database";

  fDB->Gate.Open();
  ASSERT_TRUE(ProcessEventsUntil([&] { return !fInserted.empty(); }));
  ProcessEvents();
  EXPECT_EQ(fInserted, (std::vector<Lines>{{"Song 1"}}));
  EXPECT_NE(Tree()->viewport()->cursor().shape(), Qt::BusyCursor);
  // Ready now: Enter inserts at once without asking the database again.
  const int asked = fDB->Asked;
  QTest::keyClick(Tree(), Qt::Key_Return);
  EXPECT_EQ(fInserted.size(), 2u);
  EXPECT_EQ(fDB->Asked, asked);
}

// The user picks another song while the first one's item still hangs: only
// the newest selection is inserted, and the command given for the old one
// is dropped.
TEST_F(DatabaseSelectionWaitTest, TheNewestSelectionWinsOverOneStillOnItsWay) {
  Select(0);
  QTest::keyClick(Tree(), Qt::Key_Return);
  Select(1);
  QTest::keyClick(Tree(), Qt::Key_Return);
  ASSERT_TRUE(ProcessEventsUntil([&] { return fDB->Asked >= 1; }));
  fDB->Gate.Open();
  ASSERT_TRUE(ProcessEventsUntil([&] { return !Tree()->IsFetchingSelection(); }));
  ProcessEvents();
  EXPECT_EQ(fInserted, (std::vector<Lines>{{"Song 2"}}));
  EXPECT_EQ(SelectionTitles(Tree()->GetSelection()), Lines{"Song 2"});
}

// An item the database refuses: the user is told, nothing goes in, and the
// window goes on.
TEST_F(DatabaseSelectionWaitTest, AnItemTheDatabaseRefusesBecomesAMessage) {
  std::string shown;
  TModalDriver driver([&](QWidget* iModal) {
    if (auto* message = dynamic_cast<TMessageForm*>(iModal)) {
      shown = MessageOf(message);
      PressMessageButton(iModal, 0);
    }
  });
  fDB->Gate.Open();
  Select(2);
  QTest::keyClick(Tree(), Qt::Key_Return);
  ASSERT_TRUE(ProcessEventsUntil([&] { return !shown.empty(); }));
  EXPECT_NE(shown.find("No item bad"), std::string::npos) << shown;
  EXPECT_TRUE(fInserted.empty());
  Select(1);
  QTest::keyClick(Tree(), Qt::Key_Return);
  ASSERT_TRUE(ProcessEventsUntil([&] { return !fInserted.empty(); }));
  EXPECT_EQ(fInserted, (std::vector<Lines>{{"Song 2"}}));
}

// The window closes while an item hangs: it goes at once, and the answer
// that comes later touches nothing of it.
TEST_F(DatabaseSelectionWaitTest, ClosingTheWindowWhileAnItemHangsNeitherWaitsNorCrashes) {
  Select(0);
  QTest::keyClick(Tree(), Qt::Key_Return);
  ASSERT_TRUE(ProcessEventsUntil([&] { return fDB->Asked >= 1; }));
  const auto before = std::chrono::steady_clock::now();
  fBrowser.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(3));
  fDB->Gate.Open();
  // The answer arrives for a window that is gone.
  ProcessEventsUntil([] { return false; }, 300);
  EXPECT_TRUE(fInserted.empty());
}

// The hour playlist browser opens while the database has not told its
// sub-playlists yet: the window is there at once with an empty box and
// goes on; the box fills when the database answers.
TEST_F(DatabaseSelectionWaitTest, TheHourPlaylistBrowserFillsItsDatabaseBoxWhenTheDatabaseAnswers) {
  std::unique_ptr<TDatabasePlaylistBrowserForm> browser(static_cast<TDatabasePlaylistBrowserForm*>(
      TBaseBrowserForm::CreateInstanceDefault(FormClassOf<TDatabasePlaylistBrowserForm>(), Inst())));
  browser->resize(320, 480);
  browser->show();
  EXPECT_TRUE(browser->IsLoading());
  EXPECT_EQ(browser->cbDatabaseID->count(), 0);
  int ticks = 0;
  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
  timer.start(5);
  ASSERT_TRUE(ProcessEventsUntil([&] { return ticks >= 10; }));
  // The hour buttons work meanwhile.
  const int hour = browser->cbPlaylistHour->currentIndex();
  QTest::mouseClick(browser->btnNext, Qt::LeftButton);
  EXPECT_EQ(browser->cbPlaylistHour->currentIndex(), (hour + 1) % 24);
  EXPECT_TRUE(browser->IsLoading());

  fDB->SubPlaylistGate.Open();
  ASSERT_TRUE(ProcessEventsUntil([&] { return !browser->IsLoading(); }));
  ASSERT_EQ(browser->cbDatabaseID->count(), 2);
  EXPECT_EQ(browser->cbDatabaseID->itemText(1).toStdString(), "Night");
  EXPECT_TRUE(browser->lblErrorMessage->isHidden());
}

}  // namespace
}  // namespace tessaron::test
