// What the item dialog edits beyond the fields of its pages: the content of
// a container (the clone's inner playlist, edited in place by the content
// view), the start and stop action lists on the Playback page, and the
// export to and re-read from the item's database.
#include <QAction>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTabWidget>
#include <QToolBar>
#include <QToolButton>
#include <QDoubleSpinBox>
#include <QtTest/QTest>

#include "GUIConfigTestSupport.h"
#include "app/DatabaseList.h"
#include "editors/CueEditor.h"
#include "editors/EditActionList.h"
#include "editors/EditPlaylistItem.h"
#include "editors/ItemPages.h"
#include "editors/TextPlaylistTreeView.h"
#include "interfaces/Actions.h"
#include "interfaces/ItemKinds.h"
#include "model/CoreActions.h"
#include "model/Playlist.h"
#include "model/PlaylistItemFactory.h"
#include "support/FakeDatabase.h"

namespace tessaron {
namespace {

// A database that serves one item per ID (the title names the ID) and
// keeps what it was asked to store.
class TFakeItemDatabase : public test::TFakeDatabaseBase {
 public:
  TESSARON_CLASS_ATTRIBUTES(TFakeItemDatabase, .ID = "TestItemDatabase");
  using TFakeDatabaseBase::TFakeDatabaseBase;

  // Answers the public field, so a test can switch what the database is able to do between two
  // openings of the dialog.
  TDatabaseCapabilities GetCapabilities() override { return fCapabilities; }
  TRef<IPlaylistItem> ReverseLookup(const std::string&) override { return {}; }
  TRef<IPlaylist> GetPlaylist(TDateTime, int32_t) override { return {}; }
  // Builds a new item on each call, so nothing a test does to one result shows up in the next. The
  // ID goes into the title: asking for "42" gives "Stored 42", which proves where a value came
  // from. The item carries fID and the ID asked for, so it still belongs to this database after a
  // re-read.
  TRef<IPlaylistItem> CreatePlaylistItem(const std::string& iID) override {
    TRef<IPlaylistItem> item = CreatePlaylistItemByClassID(fInstance, "Silence");
    item->SetTitle("Stored " + iID);
    item->SetDuration(200);
    item->SetArtist("Database");
    item->SetDatabase(fID);
    item->SetDatabaseID(iID);
    return item;
  }
  // Notes the title as it is at the moment of the call. A later change to the item leaves the
  // record as it was.
  void SavePlaylistItem(const TRef<IPlaylistItem>& iItem) override { fSaved.push_back(iItem->GetTitle()); }
  void SetActiveSync() override {}
  std::string GetUniqueID() override { return fID; }
  TRef<IStandardAttributeList> GetStandardAttributes() override { return {}; }

  // Items match this database by this string; the cases below rely on "music" being the one known
  // ID.
  std::string fID = "music";
  TDatabaseCapabilities fCapabilities{dcUpdateItem};
  std::vector<std::string> fSaved;
};

// Holds one dialog at a time on a fresh instance per test. Edits go to the dialog's clone, so the
// tests compare the clone with the item passed to Open() before and after a button is pressed.
class ItemDialogEditingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fInstance = test::NewGUIConfigTestInstance();
    // Both registrations fill this instance's own factory, so they are repeated for each test and
    // must come before Open().
    RegisterItemPages(Inst()->GetFactory());
    RegisterCoreActionClasses(Inst()->GetFactory());
  }
  // Destroys the dialog while the instance it was created with still exists.
  void TearDown() override { fForm.reset(); }
  TRef<IInstanceData> Inst() { return TRef<IInstanceData>(fInstance.get()); }

  TRef<IPlaylistItem> Titled(const std::string& iClassID, const std::string& iTitle) {
    TRef<IPlaylistItem> item = CreatePlaylistItemByClassID(Inst(), iClassID);
    item->SetTitle(iTitle);
    item->SetDuration(10);  // an empty item fails the consistency check
    return item;
  }
  // Fills the container through its own playlist, in the order of iTitles, so {"a", "b", "c"}
  // reads back as "a b c" from Titles().
  TRef<IPlaylistItem> Container(const std::vector<std::string>& iTitles) {
    TRef<IPlaylistItem> container = Titled("Container", "Block");
    TRef<IPlaylist> content = Supports<IContainerPlaylistItem>(container)->GetPlaylist();
    for (const std::string& title : iTitles) content->Add(TRef<IInterface>(Titled("Silence", title)));
    return container;
  }
  // Joins the titles with single spaces; an empty list gives an empty string. Titles with spaces
  // in them would blur the borders between items, so the container test uses single letters.
  static std::string Titles(const TRef<IPlaylist>& iPlaylist) {
    std::string text;
    for (int32_t i = 0; i < iPlaylist->GetCount(); ++i) text += (i ? " " : "") + iPlaylist->GetItem(i)->GetTitle();
    return text;
  }
  // Uses the result of Supports() unchecked, so iItem must be a container. The playlist is the
  // container's own, not a copy, as Container() relies on when it adds to it.
  static TRef<IPlaylist> ContentOf(const TRef<IPlaylistItem>& iItem) {
    return Supports<IContainerPlaylistItem>(iItem)->GetPlaylist();
  }
  // Replaces the previous dialog, which makes earlier page and view pointers invalid; fetch them
  // again after each call. The returned pointer stays owned by fForm.
  TEditPlaylistItemForm* Open(const TRef<IPlaylistItem>& iItem) {
    fForm.reset(TEditPlaylistItemForm::Create(nullptr, false, false, false, omFirst, {}, iItem, Inst()));
    // fForm owns the dialog. If closing it with OK or Cancel deleted it too, the next reset()
    // would delete it a second time.
    fForm->setAttribute(Qt::WA_DeleteOnClose, false);
    fForm->show();
    test::ProcessEvents();
    return fForm.get();
  }
  // Finds a page by its ID and brings it to the front, as clicks and key presses need it shown.
  // Gives null when there is no such page or it has another type, so callers check before they use
  // it.
  template <class T>
  T* Page(const std::string& iID) {
    auto* page = dynamic_cast<T*>(fForm->FindPage(iID));
    if (page) fForm->ActivatePage(page);
    test::ProcessEvents();
    return page;
  }
  // Waits until the view's rows follow its list (they do through its queue).
  static void Synced(QTreeView* iView, int iRows) {
    test::ProcessEventsUntil([&] { return iView->model()->rowCount() == iRows; }, 3000);
    // A failed ASSERT leaves only this helper; the calling test carries on with its next line.
    ASSERT_EQ(iView->model()->rowCount(), iRows);
  }
  // The content view's titles, row by row.
  static std::string RowTitles(QTreeView* iView) {
    std::string text;
    for (int r = 0; r < iView->model()->rowCount(); ++r)
      text += (r ? " " : "") + iView->model()->index(r, TTextPlaylistTreeView::colTitle).data().toString().toStdString();
    return text;
  }
  // Compares titles and their order, where Synced() compares just the number of rows. A reorder
  // such as "a c" to "c a" keeps two rows, so a count could not tell when the view has caught up.
  static void Shows(QTreeView* iView, const std::string& iTitles) {
    test::ProcessEventsUntil([&] { return RowTitles(iView) == iTitles; }, 3000);
    ASSERT_EQ(RowTitles(iView), iTitles);
  }
  // A real click on a row of a view.
  static void ClickRow(QTreeView* iView, int iRow, Qt::KeyboardModifiers iShift = Qt::NoModifier) {
    // visualRect() answers in viewport coordinates, so the click has to go to the viewport and not
    // to the view itself.
    const QRect rect = iView->visualRect(iView->model()->index(iRow, 0));
    QTest::mouseClick(iView->viewport(), Qt::LeftButton, iShift, rect.center());
  }
  // Searches depth first: an action's own text is compared before its submenu is entered, and the
  // first exact match wins. Gives null when no level has the text.
  static QAction* FindMenuAction(QMenu* iMenu, const QString& iText) {
    for (QAction* action : iMenu->actions()) {
      if (action->text() == iText) return action;
      if (action->menu())
        if (QAction* inner = FindMenuAction(action->menu(), iText)) return inner;
    }
    return nullptr;
  }

  TRef<test::TGUIConfigTestInstance> fInstance;
  std::unique_ptr<TEditPlaylistItemForm> fForm;
};

TEST_F(ItemDialogEditingTest, TheContainerPageEditsTheClonesContentAndOnlySaveCopiesItBack) {
  TRef<IPlaylistItem> container = Container({"a", "b", "c"});
  Open(container);
  auto* page = Page<TContainerEditPlaylistItemPageForm>("Container");
  ASSERT_TRUE(page);
  TTextPlaylistTreeView* view = page->ContentView();
  // The view shows the clone's own playlist, not the item's.
  EXPECT_EQ(view->GetBoundList().get(), static_cast<IBaseList*>(ContentOf(fForm->GetClonedItem()).get()));
  ASSERT_EQ(view->model()->rowCount(), 3);
  // The number column counts from one, so row 1 shows "2".
  EXPECT_EQ(view->model()->index(1, TTextPlaylistTreeView::colNumber).data().toString(), "2");
  EXPECT_EQ(view->model()->index(1, TTextPlaylistTreeView::colTitle).data().toString(), "b");
  EXPECT_TRUE(view->isColumnHidden(TTextPlaylistTreeView::colTime));
  EXPECT_EQ(view->columnWidth(TTextPlaylistTreeView::colNumber), 30);

  // Remove: select "b" and press Delete.
  ClickRow(view, 1);
  // The key changes the clone's playlist at once, which is why it is checked without waiting. The
  // rows follow later through the view's queue, so Shows() has to wait before the next click
  // relies on them.
  QTest::keyClick(view, Qt::Key_Delete);
  EXPECT_EQ(Titles(ContentOf(fForm->GetClonedItem())), "a c");
  Shows(view, "a c");
  // Reorder: "c" dragged above "a".
  ClickRow(view, 1);
  // After the removal "a" is row 0 and "c" is row 1, so the click selects "c" for the drag. The
  // mime data stays owned here; Drop() gets a plain pointer.
  std::unique_ptr<QMimeData> drag(view->CreateDragMimeData());
  ASSERT_TRUE(view->Drop(drag.get(), view, 0, TDropMode::Above, Qt::NoModifier));
  EXPECT_EQ(Titles(ContentOf(fForm->GetClonedItem())), "c a");
  Shows(view, "c a");
  // Add: copy "a" and paste it (after the focused row).
  ClickRow(view, 1);
  // The drop left "a" in row 1. It is both the copied item and the focused row, so the paste lands
  // behind it and gives "c a a".
  QTest::keyClick(view, Qt::Key_C, Qt::ControlModifier);
  QTest::keyClick(view, Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(Titles(ContentOf(fForm->GetClonedItem())), "c a a");
  Shows(view, "c a a");
  test::KeepReferenceImage(fForm->grab().toImage(), "EditPlaylistItem_Container");
  EXPECT_EQ(Titles(ContentOf(container)), "a b c");  // the item is untouched so far

  // Cancel drops the clone with its "c a a"; the item must still hold all three entries in their
  // old order.
  QTest::mouseClick(fForm->CancelButton(), Qt::LeftButton);
  EXPECT_EQ(Titles(ContentOf(container)), "a b c");

  Open(container);
  // The old view went with the old dialog. The new one shows a fresh clone of the item, so none of
  // the cancelled edits may appear.
  view = Page<TContainerEditPlaylistItemPageForm>("Container")->ContentView();
  Shows(view, "a b c");
  ClickRow(view, 0);
  QTest::keyClick(view, Qt::Key_Delete);
  // Needs no wait for the rows: OK copies the clone's playlist, which the key press has already
  // changed.
  QTest::mouseClick(fForm->OKButton(), Qt::LeftButton);
  EXPECT_EQ(Titles(ContentOf(container)), "b c");
}

TEST_F(ItemDialogEditingTest, ThePlaybackPageEditsTheStartAndStopActionsOfTheClone) {
  TRef<IPlaylistItem> item = Titled("Silence", "Jingle");
  Open(item);
  auto* page = Page<TPlaybackEditPlaylistItemPageForm>("Playback");
  ASSERT_TRUE(page);
  TEditActionListForm* start = page->fStartActionsForm;
  TEditActionListForm* stop = page->fStopActionsForm;
  // Compares the list objects themselves, not their content: both forms must work directly on the
  // clone's lists, or OK would have nothing to copy back.
  EXPECT_EQ(start->GetActionList().get(), fForm->GetClonedItem()->GetStartActions().get());
  EXPECT_EQ(stop->GetActionList().get(), fForm->GetClonedItem()->GetStopActions().get());
  // Toolbar captions hidden; every core action can be added.
  EXPECT_EQ(start->tbToolbar->toolButtonStyle(), Qt::ToolButtonIconOnly);
  // Checks the number of offered classes against the factory, so the test holds when more core
  // actions are registered.
  EXPECT_EQ(start->GetAddClasses().size(), Inst()->GetFactory()->GetClasses(IAction::IID).size());

  QAction* dummy = FindMenuAction(start->mnuAdd, "No action");
  ASSERT_TRUE(dummy);
  dummy->trigger();
  ASSERT_EQ(fForm->GetClonedItem()->GetStartActions()->GetCount(), 1);
  // The new action is in the clone alone until OK is pressed.
  EXPECT_EQ(item->GetStartActions()->GetCount(), 0);
  test::ProcessEventsUntil([&] { return start->GetTreeView()->model()->rowCount() == 1; }, 2000);
  EXPECT_EQ(start->GetTreeView()->model()->index(0, 0).data().toString().toStdString(),
            fForm->GetClonedItem()->GetStartActions()->GetItem(0)->GetCaption());
  // Two entries are added so that the removal below can show that one goes and one stays. Both are
  // of the same kind, so the test checks how many are left, not which.
  FindMenuAction(stop->mnuAdd, "No action")->trigger();
  FindMenuAction(stop->mnuAdd, "No action")->trigger();
  ASSERT_EQ(fForm->GetClonedItem()->GetStopActions()->GetCount(), 2);
  // Remove asks first; Yes removes the selected entry.
  Synced(stop->GetTreeView(), 2);
  ClickRow(stop->GetTreeView(), 0);
  {
    // The driver must exist before the trigger, because the question opens inside trigger() and
    // would otherwise wait there for an answer. Button 0 is Yes.
    test::TModalDriver yes([](QWidget* iModal) { test::PressMessageButton(iModal, 0); });
    stop->acRemove->trigger();
  }
  EXPECT_EQ(fForm->GetClonedItem()->GetStopActions()->GetCount(), 1);
  test::ProcessEvents();
  test::KeepReferenceImage(fForm->grab().toImage(), "EditPlaylistItem_Playback");

  QTest::mouseClick(fForm->OKButton(), Qt::LeftButton);
  // One start action was added; of two stop actions one was removed, so each list ends with one
  // entry.
  EXPECT_EQ(item->GetStartActions()->GetCount(), 1);
  EXPECT_EQ(item->GetStopActions()->GetCount(), 1);
}

TEST_F(ItemDialogEditingTest, OKOnAnUntouchedItemKeepsItsAmplificationTenths) {
  TRef<IPlaylistItem> item = Titled("Silence", "Bed");
  ASSERT_TRUE(item->IsPlayable());
  // -3.5 has an exact binary form, so it survives the way from float to the spin box's double and
  // back without any rounding. That makes the strict comparisons below possible.
  item->SetAmplification(-3.5f);
  Open(item);
  auto* page = Page<TPlaybackEditPlaylistItemPageForm>("Playback");
  ASSERT_TRUE(page);
  EXPECT_DOUBLE_EQ(page->udAmplification->value(), -3.5);
  QTest::mouseClick(fForm->OKButton(), Qt::LeftButton);
  EXPECT_FLOAT_EQ(item->GetAmplification(), -3.5f);
  // A tenth typed by the user is stored as typed.
  Open(item);
  page = Page<TPlaybackEditPlaylistItemPageForm>("Playback");
  page->udAmplification->setFocus();
  // Selects the old value so that the typed text replaces it instead of being inserted into it.
  page->udAmplification->selectAll();
  QTest::keyClicks(page->udAmplification, "-6.2");
  QTest::mouseClick(fForm->OKButton(), Qt::LeftButton);
  // -6.2 has no exact float form; the stored value is off by less than 1e-6, hence a tolerance
  // here.
  EXPECT_NEAR(item->GetAmplification(), -6.2, 1e-5);
}

// Runs one table of cases through the dialog and later through the cue editor, then follows a
// title through export, re-read and OK.
TEST_F(ItemDialogEditingTest, DatabaseExportAndReReadFollowTheItemsDatabase) {
  TRef<TFakeItemDatabase> database = CreateObject<TFakeItemDatabase>(Inst());
  TRef<TDatabaseList> databases = CreateObject<TDatabaseList>(Inst());
  databases->Add(TRef<IInterface>(static_cast<IDatabase*>(database.get())));
  fInstance->fDatabases = TRef<IDatabaseList>(databases.get());
  // Positions for ExportAction(): 2 stores the item in its database, 5 reads it back from there.
  constexpr int exDatabase = 2, reDatabase = 5;

  struct TCase {
    std::string Database;
    TDatabaseCapabilities Capabilities;
    bool Export, ReRead;
  };
  // The one listed database is "music", so "other" and the empty ID find no match and both actions
  // stay off. With a match, re-read is available whatever the capabilities are, while export also
  // needs dcUpdateItem.
  const std::vector<TCase> cases = {
      {"music", {dcUpdateItem}, true, true},
      {"music", {}, false, true},  // a database that cannot store items
      {"other", {dcUpdateItem}, false, false},
      {"", {dcUpdateItem}, false, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Database);
    // Set before Open(), so the dialog meets the capabilities of this case from the start.
    database->fCapabilities = c.Capabilities;
    TRef<IPlaylistItem> item = Titled("Silence", "Local");
    item->SetDatabase(c.Database);
    item->SetDatabaseID("42");
    Open(item);
    EXPECT_EQ(fForm->ExportAction(exDatabase)->isEnabled(), c.Export);
    EXPECT_EQ(fForm->ExportAction(reDatabase)->isEnabled(), c.ReRead);
    // The button is usable as soon as one of the two actions is: the second case has no export but
    // still a re-read, so it is enabled.
    EXPECT_EQ(fForm->ExportButton()->isEnabled(), c.Export || c.ReRead);
  }

  // Export stores the clone with the page's unsaved text, and leaves the item alone.
  database->fCapabilities = {dcUpdateItem};
  TRef<IPlaylistItem> item = Titled("Silence", "Local");
  item->SetDatabase("music");
  item->SetDatabaseID("42");
  Open(item);
  auto* general = Page<TGeneralEditPlaylistItemPageForm>("General");
  general->edTitle->setFocus();
  // Selects "Local" first, so typing replaces it and the stored title is exactly "Edited".
  QTest::keyClick(general->edTitle, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClicks(general->edTitle, "Edited");
  fForm->ExportAction(exDatabase)->trigger();
  EXPECT_EQ(database->fSaved, std::vector<std::string>{"Edited"});
  EXPECT_EQ(fForm->ExportButton()->text().toStdString(), "Done");
  EXPECT_EQ(item->GetTitle(), "Local");
  // Through the remote command too.
  Inst()->GetRemoteController()->ExecuteCommand("EXTRAPFL SAVE DATABASE");
  // The remote command may take effect later, so the test waits for the second record; the check
  // after it reports a wait that ran out.
  test::ProcessEventsUntil([&] { return database->fSaved.size() == 2; }, 3000);
  EXPECT_EQ(database->fSaved.size(), 2u);

  // Re-read puts the database's item into the clone and the pages.
  fForm->ExportAction(reDatabase)->trigger();
  // The re-read asks the database for the item's ID "42" and gets "Stored 42", which replaces the
  // "Edited" still in the page.
  EXPECT_EQ(fForm->GetClonedItem()->GetTitle(), "Stored 42");
  EXPECT_EQ(general->edTitle->text().toStdString(), "Stored 42");
  EXPECT_EQ(item->GetTitle(), "Local");
  QTest::mouseClick(fForm->OKButton(), Qt::LeftButton);
  EXPECT_EQ(item->GetTitle(), "Stored 42");

  // The cue editor's "Database" export follows the item's database the same way.
  std::unique_ptr<TBaseCueEditorForm> editor(
      static_cast<TBaseCueEditorForm*>(FormClassOf<TTextCueEditorForm>().Create(nullptr, Inst())));
  editor->SetExportButtons(true);
  editor->show();
  for (const TCase& c : cases) {
    SCOPED_TRACE("cue editor " + c.Database);
    database->fCapabilities = c.Capabilities;
    TRef<IPlaylistItem> cued = Titled("Silence", "Cued");
    cued->SetDatabase(c.Database);
    // Only the database is set on this item, no ID: the button's state must follow from the
    // database and its capabilities alone.
    editor->SetItem(cued);
    EXPECT_EQ(editor->ExportDatabaseButton()->isEnabled(), c.Export);
  }
  // After OK this item has the title "Stored 42" and belongs to "music", and the last case left
  // dcUpdateItem set, so the button is enabled for the click.
  editor->SetItem(item);
  QTest::mouseClick(editor->ExportDatabaseButton(), Qt::LeftButton);
  // The two earlier records are both "Edited", so this title can only come from the cue editor's
  // button.
  EXPECT_EQ(database->fSaved.back(), "Stored 42");
  // The editor is destroyed before the database list is taken from the instance it works with.
  editor.reset();
  fInstance->fDatabases = nullptr;
}

}  // namespace
}  // namespace tessaron
