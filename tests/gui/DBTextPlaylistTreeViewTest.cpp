// The text playlist view's underrun rows, neighbours of the focused entry
// and item properties, and its variant for playlists of the own database:
// original, customized and foreign items, timing and item type icons, bold
// fixed times, and a saved properties dialog that customizes the item.
#include <QAction>
#include <QDialog>
#include <QFont>
#include <QtTest/QTest>

#include "GUIConfigTestSupport.h"
#include "GUITestSupport.h"
#include "db/LocalDatabaseFile.h"
#include "framework/TimeHelpers.h"
#include "browsers/DBTextPlaylistTreeView.h"
#include "browsers/DatabaseTreeView.h"
#include "editors/ItemPages.h"
#include "model/Playlist.h"
#include "model/PlaylistItemFactory.h"

namespace tessaron::test {
namespace {

// Drives two playlist views over one temporary playlist and checks what they show and change.
// SetUp makes the instance and the playlist, Add() fills it with file items, and Show() takes over
// a new view and connects it to the list. Items stay shared between the test and the list, so a
// test can change them after Add(). Metadata is changed through the playlist, and Touch() then
// makes the view build its rows anew. Properties dialogs are modal, so a driver has to be ready
// before one opens.
class DBTextPlaylistTreeViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fInstance = NewGUIConfigTestInstance();
    RegisterItemPages(Inst()->GetFactory());
    fPlaylist = CreateTemporaryPlaylist(Inst());
  }
  void TearDown() override {
    // The views go first, while the playlist and the instance they use still exist; the events
    // left over are then handled before the fixture is destroyed.
    fViews.clear();
    ProcessEvents();
  }
  TRef<IInstanceData> Inst() { return TRef<IInstanceData>(fInstance.get()); }
  // Returns the same object that the list holds. The 120 seconds appear as "2:00" in the rows.
  TRef<IPlaylistItem> Add(const std::string& iTitle) {
    TRef<IPlaylistItem> item = CreatePlaylistItemByClassID(Inst(), "File");
    item->SetTitle(iTitle);
    item->SetDuration(120);
    Supports<IFilePlaylistItem>(item)->SetFilename("/srv/music/" + iTitle + ".mp3");
    fPlaylist->Add(TRef<IInterface>(item.get()));
    return item;
  }
  // Takes ownership of the raw pointer. The template returns the concrete type, so a test can call
  // methods that only the database variant has.
  template <class T>
  T& Show(T* iView) {
    fViews.emplace_back(iView);
    iView->SetList(TRef<IBaseList>(fPlaylist.get()));
    iView->resize(700, 300);
    iView->show();
    ProcessEvents();
    return *iView;
  }
  // "kind:title:time:duration" of every row.
  std::vector<std::string> Rows(TTextPlaylistTreeView& iView) {
    std::vector<std::string> rows;
    for (int row = 0; row < iView.Model().NodeCount(); ++row) {
      const TListNode& node = *iView.Model().Node(row);
      // Columns 4, 1 and 6 are title, time and duration. Kind 1 is a playlist entry and 2 an
      // underrun row, as in "2:Underrun:...:1:30".
      rows.push_back(std::to_string(node.Kind) + ":" + iView.GetNodeText(node, 4).toStdString() + ":" +
                     iView.GetNodeText(node, 1).toStdString() + ":" + iView.GetNodeText(node, 6).toStdString());
    }
    return rows;
  }
  // Makes the view synchronise its rows with the list again.
  void Touch() {
    Add("Extra");
    // Deletes the entry just added at the end, so the list has its old content but the view has
    // been told of two changes.
    fPlaylist->Delete(fPlaylist->GetCount() - 1);
    ProcessEvents();
  }

  TRef<TGUIConfigTestInstance> fInstance;
  TRef<IPlaylist> fPlaylist;
  std::vector<std::unique_ptr<QWidget>> fViews;
};

TEST_F(DBTextPlaylistTreeViewTest, AWaitingFixedTimeItemGetsAnUnderrunRowUntilTheGapIsGone) {
  Add("One");
  Add("Two");
  TRef<IPlaylistItemMetadata> second = fPlaylist->GetMetadata(1);
  // Times are fractions of a day, so 10.0 / 24.0 is ten o'clock. The underrun is in seconds: 90 of
  // them show as "1:30".
  second->SetStartTime(sttCalculated, 10.0 / 24.0);
  second->SetStatusFlags({pisfFixedStartWait});
  second->SetCalculatedDuration(cdtUnderrun, 90);
  auto& view = Show(new TTextPlaylistTreeView(nullptr, "", Inst()));
  view.SetPlaylistOptions({poUnderruns});
  // The underrun row starts the gap before the waiting item.
  const std::string ten = FormatDateTimeEx("tt", 10.0 / 24.0), gap = FormatDateTimeEx("tt", 10.0 / 24.0 - 90.0 / 86400);
  EXPECT_EQ(Rows(view), (std::vector<std::string>{"1:One:?:2:00", "2:Underrun:" + gap + ":1:30", "1:Two:" + ten + ":2:00"}));
  EXPECT_EQ(view.GetNodeData(*view.Model().Node(1), 4, Qt::BackgroundRole).value<QColor>(), QColor(Qt::red));
  // The focused entry's neighbours skip the underrun row.
  view.setCurrentIndex(view.model()->index(2, 0));
  std::vector<std::string> titles;
  TRef<IPlaylist> pair = view.GetFocusedAndPrevious();
  for (int32_t i = 0; i < pair->GetCount(); ++i) titles.push_back(pair->GetItem(i)->GetTitle());
  EXPECT_EQ(titles, (std::vector<std::string>{"One", "Two"}));
  // "Two" is the last entry, and without a neighbour the result is empty instead of holding the
  // focused entry alone.
  EXPECT_EQ(view.GetFocusedAndNext()->GetCount(), 0);
  KeepReferenceImage(view.grab().toImage(), "text_playlist_underrun");

  second->SetCalculatedDuration(cdtUnderrun, 0);
  Touch();
  EXPECT_EQ(Rows(view), (std::vector<std::string>{"1:One:?:2:00", "1:Two:" + ten + ":2:00"}));
  // Without the option no underrun row is made.
  second->SetCalculatedDuration(cdtUnderrun, 30);
  // The gap is 30 seconds again, so only the missing option can explain why no row appears.
  view.SetPlaylistOptions({});
  Touch();
  EXPECT_EQ(view.Model().NodeCount(), 2);
}

TEST_F(DBTextPlaylistTreeViewTest, TheDatabaseVariantMarksItsOwnCustomizedAndForeignItems) {
  // The connection is never opened here; it only supplies the id by which the view tells its own
  // items from foreign ones.
  TRef<TDBConnectionLite> db = CreateObject<TDBConnectionLite>(Inst());
  db->SetDatabaseID("0123456789abcdef0123456789abcdef");
  TRef<IPlaylistItem> own = Add("Own"), customized = Add("Customized"), foreign = Add("Foreign");
  own->SetDatabase(db->GetUniqueID());
  customized->SetDatabase(db->GetUniqueID());
  customized->SetCustomized(true);
  foreign->SetDatabase("TessaronDB:elsewhere");
  customized->SetTiming(timHard);
  own->SetItemType(pitJingle);
  auto& view = Show(new TDBTextPlaylistTreeView(nullptr, TRef<IDBConnection>(db.get()), "", Inst()));
  ASSERT_EQ(view.Model().NodeCount(), 3);
  const TListNode& ownNode = *view.Model().Node(0);
  EXPECT_EQ(view.DatabaseIconOf(ownNode, TTextPlaylistTreeView::colNumber), diOriginalItem);
  EXPECT_EQ(view.DatabaseIconOf(*view.Model().Node(1), TTextPlaylistTreeView::colNumber), diCustomizedItem);
  EXPECT_EQ(view.DatabaseIconOf(*view.Model().Node(2), TTextPlaylistTreeView::colNumber), diForeignItem);
  EXPECT_TRUE(view.GetNodeData(ownNode, TTextPlaylistTreeView::colTitle, Qt::DecorationRole).isValid());
  // Fixed times are bold.
  EXPECT_TRUE(view.GetNodeData(*view.Model().Node(1), TTextPlaylistTreeView::colTime, Qt::FontRole)
                  .value<QFont>()
                  .bold());
  EXPECT_FALSE(view.GetNodeData(ownNode, TTextPlaylistTreeView::colTime, Qt::FontRole).isValid());
  EXPECT_EQ(view.PropertiesAction()->text().toStdString(), "Customize Properties...");
  EXPECT_TRUE(view.GetPlaylistOptions().Contains(poEditItem));
  KeepReferenceImage(view.grab().toImage(), "db_text_playlist");

  // Cancelling the properties changes nothing; saving them customizes an
  // item of this database.
  view.setCurrentIndex(view.model()->index(0, 4));
  // The action's state is read without opening the menu, so the update has to run after the
  // current row is set.
  view.UpdatePopupMenu();
  ASSERT_TRUE(view.PropertiesAction()->isEnabled());
  {
    // The driver comes before the click, because the modal dialog holds up the call until
    // something closes it. The block ends this driver before the next one starts.
    TModalDriver driver([](QWidget* iModal) { static_cast<QDialog*>(iModal)->reject(); });
    view.PopupPropertiesClick();
  }
  EXPECT_FALSE(own->GetCustomized());
  {
    TModalDriver driver([](QWidget* iModal) { static_cast<QDialog*>(iModal)->accept(); });
    const QPoint cell = view.visualRect(view.model()->index(0, 4)).center();
    // The double click is a second way to the same dialog; the count proves that it opened exactly
    // once.
    QTest::mouseDClick(view.viewport(), Qt::LeftButton, {}, cell);
    EXPECT_EQ(driver.Count(), 1);
  }
  EXPECT_TRUE(own->GetCustomized());
  // A foreign item is never marked.
  view.setCurrentIndex(view.model()->index(2, 4));
  {
    // Accepts the dialog just as for the own item, so the different result comes from the item's
    // database id.
    TModalDriver driver([](QWidget* iModal) { static_cast<QDialog*>(iModal)->accept(); });
    view.PopupPropertiesClick();
  }
  EXPECT_FALSE(foreign->GetCustomized());
}

}  // namespace
}  // namespace tessaron::test
