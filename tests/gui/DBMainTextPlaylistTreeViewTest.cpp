// The database window's playlist view: songs served by a real library show
// every standard column and one column per standard attribute (the
// instance's merged with the library's), stay in list order when a header
// is clicked, offer the mix editor while its module is loaded, and entries
// put into a container customize the item above them.
#include <QAction>
#include <QHeaderView>
#include <QMenu>
#include <QMimeData>
#include <QtTest/QTest>

#include "DatabaseBrowserTestSupport.h"
#include "app/BaseModule.h"
#include "app/StandardAttributes.h"
#include "framework/TimeHelpers.h"
#include "browsers/DBTextPlaylistTreeView.h"
#include "browsers/DatabaseTreeView.h"
#include "interfaces/Modules.h"
#include "model/Playlist.h"

namespace tessaron::test {
namespace {

// A loaded mix editor, as far as the view asks for one.
class TMainViewMixEditorModule : public TBaseModule, public virtual IMixEditorModule {
 public:
  TESSARON_CLASS_ATTRIBUTES(TMainViewMixEditorModule, .ID = "MainViewMixEditorModule");
  using TBaseModule::TBaseModule;
};

// SetUp saves three songs in the library and fills fPlaylist with the items the library makes from
// their ids. A test then changes fInstance or fPlaylist as it needs and calls Show() last, so the
// view is built on the finished state.
class DBMainTextPlaylistTreeViewTest : public DatabaseBrowserFixture {
 protected:
  void SetUp() override {
    DatabaseBrowserFixture::SetUp();
    // A skip in the base SetUp returns only from that function, so this one has to leave too.
    // Otherwise it would go on to use a database that was not set up.
    if (IsSkipped()) return;
    // Has to be in place before Show() builds the view. The instance's attributes come first, so
    // Mood takes column 7 and the library's Released takes column 8.
    fInstance->fStandardAttributes = AttributeList({{"Mood", akDropDown}});
    Connect(fDB);
    // The library's own attributes join the instance's; a name it shares
    // (in another case) is shown once.
    TRef<IStandardAttributeList> own = fDB->GetStandardAttributes();
    ASSERT_TRUE(own);
    // The lower-case name tests the merge: three declared names give two columns, and the heading
    // keeps the instance's spelling.
    for (auto& [name, kind] : std::vector<std::pair<std::string, TAttributeKind>>{{"mood", akSingleLine},
                                                                                  {"Released", akDateTime}})
      own->Add(TRef<IInterface>(static_cast<IStandardAttribute*>(Attribute(name, kind).get())));
    const std::string folder = Folder("Rock", "");
    fPlaylist = CreatePlaylist(Inst());
    // The rows cover both kinds of gap: Ann has both attributes, Bob has no Released and Cid has
    // no Mood.
    for (auto [artist, title, mood, released] :
         std::vector<std::array<std::string, 4>>{{"Ann", "Alpha", "Calm", "2024-05-17T14:30:00"},
                                                 {"Bob", "Beta", "Wild", ""},
                                                 {"Cid", "Gamma", "", "1999-12-31T23:59:00"}}) {
      TRef<IPlaylistItem> item = CreatePlaylistItemByClassID(Inst(), "File");
      item->SetArtist(artist);
      item->SetTitle(title);
      item->SetDuration(200);
      item->AsFile()->SetFilename("/srv/music/" + title + ".mp3");
      // An empty string in the table means that the attribute is not set at all, so the empty
      // cells expected later stand for missing values, not for stored empty ones.
      if (!mood.empty()) item->GetAttributes()->SetValue("Mood", mood);
      if (!released.empty()) item->GetAttributes()->SetValue("Released", released);
      // Only the id is taken from the saved item. The local item is dropped at the end of the
      // pass, so whatever a test reads has gone through the library once.
      const std::string id = fDB->SavePlaylistItemEx(item, {soAddItem}, folder)->GetDatabaseID();
      // As the library serves it.
      fPlaylist->Add(TRef<IInterface>(fDB->CreatePlaylistItem(id).get()));
    }
  }
  // Releases the view while the playlist and the fixture's database still exist. Without a call to
  // Show() the pointer is null and reset() does nothing.
  void CloseWindows() override { fView.reset(); }

  // Returns the concrete class, so callers pick the IStandardAttribute base before they wrap the
  // pointer. The temporary reference lives to the end of the full expression, which keeps the raw
  // pointer valid until Add has returned.
  TRef<TStandardAttribute> Attribute(const std::string& iName, TAttributeKind iKind) {
    TRef<TStandardAttribute> attribute = CreateObject<TStandardAttribute>(Inst());
    attribute->SetName(iName);
    attribute->SetKind(iKind);
    return attribute;
  }
  TRef<IStandardAttributeList> AttributeList(const std::vector<std::pair<std::string, TAttributeKind>>& iAttributes) {
    TRef<TStandardAttributeList> list = CreateObject<TStandardAttributeList>(Inst());
    for (auto& [name, kind] : iAttributes)
      list->Add(TRef<IInterface>(static_cast<IStandardAttribute*>(Attribute(name, kind).get())));
    return TRef<IStandardAttributeList>(list.get());
  }
  // Builds a new view and gives it the playlist before it is shown. The view has no parent, so
  // fView is its only owner, and a second call would destroy the first view and leave earlier
  // references dangling.
  TDBMainTextPlaylistTreeView& Show() {
    fView.reset(new TDBMainTextPlaylistTreeView(nullptr, fDB, "", Inst()));
    fView->SetList(TRef<IBaseList>(fPlaylist.get()));
    fView->resize(1200, 200);
    fView->show();
    fView->activateWindow();
    // Focus and key state depend on an active window. This is an EXPECT because a fatal ASSERT
    // needs a function that returns void.
    EXPECT_TRUE(QTest::qWaitForWindowActive(fView.get()));
    fView->setFocus();
    ProcessEvents();
    return *fView;
  }
  // Reads one column through the view's own text method, in row order, so an index in the result
  // is also a row number. Rows nested under a container would be included.
  std::vector<std::string> Column(int iColumn) {
    std::vector<std::string> texts;
    for (int row = 0; row < fView->Model().NodeCount(); ++row)
      texts.push_back(fView->GetNodeText(*fView->Model().Node(row), iColumn).toStdString());
    return texts;
  }

  TRef<IPlaylist> fPlaylist;
  std::unique_ptr<TDBMainTextPlaylistTreeView> fView;
};

TEST_P(DBMainTextPlaylistTreeViewTest, ServedSongsShowEveryStandardColumnAndTheirAttributes) {
  auto& view = Show();
  const int first = view.GetFirstAttributeColumn();
  // Seven standard columns have the indexes 0 to 6, so the attributes begin at 7. The count of 9
  // below is 7 plus Mood and Released; a second "mood" would make it 10.
  ASSERT_EQ(first, 7);
  ASSERT_EQ(view.Model().columnCount(), 9);
  EXPECT_EQ(view.Model().headerData(first, Qt::Horizontal, Qt::DisplayRole).toString().toStdString(), "Mood");
  EXPECT_EQ(view.Model().headerData(first + 1, Qt::Horizontal, Qt::DisplayRole).toString().toStdString(), "Released");
  for (int column = 0; column < first + 2; ++column) EXPECT_FALSE(view.isColumnHidden(column)) << column;
  EXPECT_EQ(view.header()->sectionSize(first), TDBMainTextPlaylistTreeView::AttributeColumnWidth);
  EXPECT_EQ(view.header()->sectionSize(TTextPlaylistTreeView::colNumber), 48);
  EXPECT_EQ(view.header()->sectionSize(TTextPlaylistTreeView::colID), 100);
  EXPECT_EQ(view.header()->sectionSize(TTextPlaylistTreeView::colExternalID), 100);
  // A date-time attribute in the short date and long time format.
  EXPECT_EQ(Column(first), (std::vector<std::string>{"Calm", "Wild", ""}));
  // The expected texts come from the same format function, so the test does not depend on one
  // literal spelling of the date. Beta has no Released value and has to give an empty cell, not a
  // zero date.
  EXPECT_EQ(Column(first + 1),
            (std::vector<std::string>{FormatDateTimeEx("ddddd tt", ParseISODateTime("2024-05-17T14:30:00", 0)), "",
                                      FormatDateTimeEx("ddddd tt", ParseISODateTime("1999-12-31T23:59:00", 0))}));
  // The Artist column is shown, so the title stands alone; ids are the library's.
  EXPECT_EQ(Column(TTextPlaylistTreeView::colTitle), (std::vector<std::string>{"Alpha", "Beta", "Gamma"}));
  EXPECT_EQ(Column(TTextPlaylistTreeView::colID)[0], fPlaylist->GetItem(0)->GetDatabaseID());
  KeepReferenceImage(view.grab().toImage(), "db_main_text_playlist");

  // A header click sorts nothing: the rows stay in list order.
  EXPECT_FALSE(view.GetPlaylistOptions().Contains(poSorting));
  // The point is in the header viewport's coordinates: 20 pixels right of the section's left edge,
  // which keeps the click off the resize handle, and halfway down.
  const QPoint artist(view.header()->sectionViewportPosition(TTextPlaylistTreeView::colArtist) + 20,
                      view.header()->height() / 2);
  // The artists Ann, Bob and Cid are already in ascending order, so a first sorting click would
  // change nothing visible. A second one would reverse the rows.
  QTest::mouseClick(view.header()->viewport(), Qt::LeftButton, {}, artist);
  QTest::mouseClick(view.header()->viewport(), Qt::LeftButton, {}, artist);
  ProcessEvents();
  EXPECT_EQ(Column(TTextPlaylistTreeView::colNumber), (std::vector<std::string>{"1", "2", "3"}));
  // Without the mix editor's module its entries are not there.
  EXPECT_EQ(view.MixEditorSelectionAction(), nullptr);
}

TEST_P(DBMainTextPlaylistTreeViewTest, TheMixEditorEntriesFollowTheFocusAndTheSelection) {
  TRef<TModuleList> modules = MakeRef<TModuleList>();
  modules->Add(TRef<IModule>(CreateObject<TMainViewMixEditorModule>(Inst()).get()));
  // The module list is set before Show(), because the view in the test above, built without the
  // module, has no mix editor actions at all.
  fInstance->fModules = TRef<IModuleList>(modules.get());
  auto& view = Show();
  const QList<QAction*> actions = view.PopupMenu()->actions();
  // Fatal, because the checks below index the list up to 3.
  ASSERT_GE(actions.size(), 4);
  EXPECT_EQ(actions[0], view.MixEditorThisAndPreviousAction());
  EXPECT_EQ(actions[1], view.MixEditorSelectionAction());
  EXPECT_EQ(actions[2], view.MixEditorThisAndNextAction());
  EXPECT_TRUE(actions[3]->isSeparator());
  EXPECT_EQ(actions[0]->text().toStdString(), "Mix Editor (this and previous)");

  std::vector<std::string> calls;
  // Records each call as one string, such as "zoom:Alpha,Beta", so the flag, the titles and their
  // order are compared together. The lambda holds calls by reference, so the vector has to outlive
  // the clicks below.
  view.OnMixEditor = [&](const TRef<IPlaylist>& iItems, bool iZoom) {
    std::string text = iZoom ? "zoom:" : "all:";
    for (int32_t i = 0; i < iItems->GetCount(); ++i) text += (i ? "," : "") + iItems->GetItem(i)->GetTitle();
    calls.push_back(text);
  };
  // Which entries show for a clicked row (and the shift-clicked end of a
  // selection), and what each one hands over.
  struct TMixCase {
    int Row;
    int ShiftRow;  // -1: none
    std::string Visible;  // previous, selection, next as 0/1
    std::vector<std::string> Calls;
  };
  // Row 0 has no previous entry and row 2 has no next one, which hides the matching action. In the
  // last case the shift-click moves the focus to row 2, so the pair is Beta and Gamma while the
  // selection holds all three songs.
  const std::vector<TMixCase> cases = {
      {0, -1, "011", {"all:Alpha", "zoom:Alpha,Beta"}},
      {1, -1, "111", {"zoom:Alpha,Beta", "all:Beta", "zoom:Beta,Gamma"}},
      {2, -1, "110", {"zoom:Beta,Gamma", "all:Gamma"}},
      {0, 2, "110", {"zoom:Beta,Gamma", "all:Alpha,Beta,Gamma"}},
  };
  for (const TMixCase& c : cases) {
    auto cell = [&](int iRow) { return view.visualRect(view.Model().index(iRow, TTextPlaylistTreeView::colTitle)).center(); };
    // A plain click replaces the selection left by the case before, so the cases do not depend on
    // each other.
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, cell(c.Row));
    if (c.ShiftRow >= 0) QTest::mouseClick(view.viewport(), Qt::LeftButton, Qt::ShiftModifier, cell(c.ShiftRow));
    // The menu is never opened here, so its update is called by hand before the visibility is
    // read.
    view.UpdatePopupMenu();
    std::string visible;
    for (QAction* action : {view.MixEditorThisAndPreviousAction(), view.MixEditorSelectionAction(),
                            view.MixEditorThisAndNextAction()})
      visible += action->isVisible() ? "1" : "0";
    EXPECT_EQ(visible, c.Visible) << c.Row;
    calls.clear();
    // Triggers in the order previous, selection, next, which is the order of the expected Calls.
    // Hidden actions are left out, because trigger() would not stop at an invisible but enabled
    // one.
    for (QAction* action : {view.MixEditorThisAndPreviousAction(), view.MixEditorSelectionAction(),
                            view.MixEditorThisAndNextAction()})
      if (action->isVisible()) action->trigger();
    EXPECT_EQ(calls, c.Calls) << c.Row;
  }
}

TEST_P(DBMainTextPlaylistTreeViewTest, AnEntryDroppedIntoAContainerCustomizesTheItemAboveIt) {
  TRef<IContainerPlaylistItem> block = Supports<IContainerPlaylistItem>(CreatePlaylistItemByClassID(Inst(), "Container"));
  block->SetTitle("Block");
  // With this library's id the container counts as an item of the view's own database and not as a
  // foreign one.
  block->SetDatabase(fDB->GetUniqueID());
  fPlaylist->Add(TRef<IInterface>(static_cast<IPlaylistItem*>(block.get())));
  auto& view = Show();
  ASSERT_EQ(view.Model().NodeCount(), 4);
  EXPECT_FALSE(block->GetCustomized());
  // A song of the library dropped onto the middle of the container's row.
  TRef<IPlaylist> dragged = CreatePlaylist(Inst());
  // A clone goes into the dragged playlist, so the song in the list stays a separate object that
  // the last checks can look at.
  dragged->Add(TRef<IInterface>(fPlaylist->GetItem(0)->Clone().get()));
  // The drag events keep only a pointer to this object, so it has to live until the drop has been
  // handled.
  QMimeData data;
  data.setData("Tessaron Playlist", QByteArray::fromStdString(dragged->GetXML(true)));
  // Row 3 is the container, after the three songs. The middle of the row means a drop into it, not
  // between two rows.
  const QPoint pos = view.visualRect(view.Model().index(3, TTextPlaylistTreeView::colTitle)).center();
  // Enter, move and drop follow the order of a real drag. They go to the viewport because the
  // position is in its coordinates, and sendEvent handles each one before it returns.
  QDragEnterEvent enter(pos, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(view.viewport(), &enter);
  QDragMoveEvent move(pos, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(view.viewport(), &move);
  QDropEvent drop(QPointF(pos), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(view.viewport(), &drop);
  ProcessEvents();
  ASSERT_EQ(block->GetPlaylist()->GetCount(), 1);
  EXPECT_EQ(block->GetPlaylist()->GetItem(0)->GetTitle(), "Alpha");
  EXPECT_TRUE(block->GetCustomized());
  // Only the container changes: the song that was the source of the drag keeps its state.
  EXPECT_FALSE(fPlaylist->GetItem(0)->GetCustomized());
  // The entry shows under the container.
  ASSERT_TRUE(ProcessEventsUntil([&] { return view.Model().NodeCount() == 5; }));
  EXPECT_EQ(view.GetNodeLevel(4), 1);
  // It has no marks of its own in "#" and "Time", and its type in "Title".
  const TListNode& child = *view.Model().Node(4);
  EXPECT_EQ(view.DatabaseIconOf(child, TTextPlaylistTreeView::colNumber), diEmpty);
  EXPECT_EQ(view.DatabaseIconOf(child, TTextPlaylistTreeView::colTime), diEmpty);
  EXPECT_TRUE(view.GetNodeData(child, TTextPlaylistTreeView::colTitle, Qt::DecorationRole).isValid());
  KeepReferenceImage(view.grab().toImage(), "db_main_text_playlist_container");
}

// Runs each test of the suite once per database kind, with the kind's name as the suffix of the
// test name.
INSTANTIATE_TEST_SUITE_P(Kinds, DBMainTextPlaylistTreeViewTest,
                         ::testing::Values(TBrowserDBKind::SQLite, TBrowserDBKind::PostgreSQL), BrowserDBKindName);

}  // namespace
}  // namespace tessaron::test
