#include "gui/PersistentListTreeView.h"

#include <QApplication>
#include <QClipboard>
#include <QDrag>
#include <QTimer>
#include <QtTest/QTest>
#include <QHeaderView>
#include <QDragMoveEvent>
#include <QMenu>
#include <QMimeData>
#include <QUrl>
#include <memory>

#include "GUIConfigTestSupport.h"
#include "gui/Clipboard.h"
#include "model/Playlist.h"

namespace tessaron {
namespace {

// Rows show the items' titles.
class TTitleView : public TPersistentListTreeView {
 public:
  TTitleView(const TRef<IInstanceData>& iInstance) : TPersistentListTreeView(nullptr, iInstance) {
    SetColumns({"Title"});
    SetListMessages("PLAYLIST_CHANGE", "PLAYLIST_ITEMCHANGE", "PLAYLIST_METADATACHANGE");
  }
  QString GetNodeText(const TListNode& iNode, int) override {
    auto item = Supports<IPlaylistItem>(iNode.Item);
    return item ? QString::fromStdString(item->GetTitle()) : QString();
  }
};

// Starts drags as the mouse does; the drag's offer is kept for the test.
class TDragView : public TTitleView {
 public:
  using TTitleView::TTitleView;
  void StartDrag() { startDrag(Qt::CopyAction | Qt::MoveAction | Qt::LinkAction); }
};

class PersistentListTreeViewTest : public ::testing::Test {
 protected:
  void TearDown() override { SetClipboardFailure(0); }

  TRef<test::TGUIConfigTestInstance> instance = test::NewGUIConfigTestInstance();
  TRef<IInstanceData> inst{instance.get()};
  TRef<IPlaylist> source = CreatePlaylist(inst);
  TRef<IPlaylist> target = CreatePlaylist(inst);
  TTitleView sourceView{inst};
  TTitleView targetView{inst};

  TRef<IPlaylistItem> Item(const std::string& iTitle) {
    TRef<IPlaylistItem> item = CreatePlaylistItemByClassID(inst, "Silence");
    item->SetTitle(iTitle);
    item->SetDuration(12.5);
    return item;
  }
  TRef<IPlaylistItem> FileItem(const std::string& iTitle, const std::string& iFile) {
    TRef<IPlaylistItem> item = CreatePlaylistItemByClassID(inst, "File");
    Supports<IFilePlaylistItem>(item)->SetFilename(iFile);
    item->SetTitle(iTitle);
    return item;
  }
  void Fill(const TRef<IPlaylist>& iList, const std::vector<TRef<IPlaylistItem>>& iItems) {
    for (auto& item : iItems) iList->Add(TRef<IInterface>(item.get()));
  }
  std::string Titles(const TRef<IPlaylist>& iList) {
    std::string text;
    for (int32_t i = 0; i < iList->GetCount(); ++i) text += (i ? " " : "") + iList->GetItem(i)->GetTitle();
    return text;
  }
  void Select(TTitleView& iView, std::initializer_list<int> iRows) {
    iView.selectionModel()->clearSelection();
    for (int row : iRows)
      iView.selectionModel()->select(iView.Model().index(row, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
  }
  void Focus(TTitleView& iView, int iRow) {
    iView.selectionModel()->setCurrentIndex(iView.Model().index(iRow, 0), QItemSelectionModel::NoUpdate);
  }
  // The XML of entries iFrom .. iFrom + iCount - 1 of a list, as a list of their own.
  std::string EntriesXML(const TRef<IPlaylist>& iList, int32_t iFrom, int32_t iCount) {
    TRef<IBaseList> part = iList->CreateEmpty();
    for (int32_t i = iFrom; i < iFrom + iCount; ++i) part->AddWithMetadata(iList->GetListItem(i), iList->GetListItemMetadata(i));
    return Supports<IPersistentList>(part)->GetXML(true);
  }
  void Bind() {
    sourceView.SetList(TRef<IBaseList>(source.get()));
    targetView.SetList(TRef<IBaseList>(target.get()));
  }
  // Shows a view in a window of its own with the keyboard focus.
  static void ShowFocused(QWidget& iView) {
    iView.resize(300, 200);
    iView.show();
    iView.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&iView));
    iView.setFocus();
    test::ProcessEvents();
  }
};

TEST_F(PersistentListTreeViewTest, CopyAndPasteOfThreeEntriesBetweenTwoViewsGivesEqualEntries) {
  Fill(source, {Item("a"), Item("b"), Item("c"), Item("d")});
  Fill(target, {Item("x"), Item("y")});
  Bind();
  Select(sourceView, {0, 1, 3});
  sourceView.UpdatePopupMenu();
  EXPECT_TRUE(sourceView.CopyAction()->isEnabled());
  sourceView.CopySelection();
  EXPECT_EQ(sourceView.GetClipboardFormat(), "Tessaron Playlist");
  const std::string copied = GetClipboardWideText("Tessaron Playlist");
  EXPECT_EQ(GetClipboardWideText(CF_UNICODETEXT), copied);
  EXPECT_NE(copied.find("<Playlist"), std::string::npos);

  Focus(targetView, 1);  // pasted before the focused entry
  targetView.UpdatePopupMenu();
  EXPECT_TRUE(targetView.PasteAction()->isEnabled());
  targetView.PasteFromClipboard();
  EXPECT_EQ(Titles(target), "x a b d y");
  EXPECT_EQ(EntriesXML(target, 1, 3), copied);
  EXPECT_EQ(Titles(source), "a b c d");  // copying leaves the source alone

  // Without a focused entry the paste goes to the end.
  targetView.selectionModel()->clearCurrentIndex();
  targetView.PasteFromClipboard();
  EXPECT_EQ(Titles(target), "x a b d y a b d");
}

TEST_F(PersistentListTreeViewTest, ADragOfFileItemsCarriesTheirFilesAsAUriList) {
  Fill(source, {FileItem("one", "/music/one.mp3"), Item("pause"), FileItem("two", "/music/two words.flac")});
  Bind();
  Select(sourceView, {0, 1, 2});
  std::unique_ptr<QMimeData> data(sourceView.CreateDragMimeData());
  ASSERT_TRUE(data->hasFormat("text/uri-list"));
  EXPECT_EQ(data->urls(), (QList<QUrl>{QUrl::fromLocalFile("/music/one.mp3"), QUrl::fromLocalFile("/music/two words.flac")}));
  EXPECT_TRUE(data->hasFormat("Tessaron Playlist"));
  EXPECT_EQ(data->text().toStdString(), data->data("Tessaron Playlist").toStdString());
  // Without file items, no file list.
  Select(sourceView, {1});
  std::unique_ptr<QMimeData> pause(sourceView.CreateDragMimeData());
  EXPECT_FALSE(pause->hasUrls());
}

TEST_F(PersistentListTreeViewTest, DropsFromAnotherViewInsertCopiesAndDropsOntoTheSelectionAreRefused) {
  Fill(source, {Item("a"), Item("b"), Item("c")});
  Fill(target, {Item("x"), Item("y")});
  Bind();
  Select(sourceView, {0, 2});
  std::unique_ptr<QMimeData> data(sourceView.CreateDragMimeData());
  EXPECT_TRUE(targetView.CanDrop(data.get(), &sourceView, 1));
  EXPECT_TRUE(targetView.Drop(data.get(), &sourceView, 1, TDropMode::Below, Qt::NoModifier));
  EXPECT_EQ(Titles(target), "x y a c");
  EXPECT_EQ(Titles(source), "a b c");
  EXPECT_NE(target->GetItem(2).get(), source->GetItem(0).get());  // copies, not the same objects

  // Within one view: a move; never onto a selected row.
  EXPECT_FALSE(sourceView.CanDrop(data.get(), &sourceView, 0));
  EXPECT_TRUE(sourceView.Drop(data.get(), &sourceView, 1, TDropMode::Below, Qt::NoModifier));
  EXPECT_EQ(Titles(source), "b a c");

  // A read-only view takes no drop; from another program the list's own
  // format and files (for playlists) are taken.
  targetView.SetReadOnly(true);
  EXPECT_FALSE(targetView.CanDrop(data.get(), &sourceView, 0));
  targetView.SetReadOnly(false);
  EXPECT_TRUE(targetView.Drop(data.get(), nullptr, -1, TDropMode::Above, Qt::NoModifier));
  EXPECT_EQ(Titles(target), "x y a c a c");
  QMimeData unknown;
  unknown.setText("hello");
  EXPECT_FALSE(targetView.CanDrop(&unknown, nullptr, 0));

  // The drag source interface.
  EXPECT_TRUE(sourceView.HasDragData(IPlaylist::IID));
  EXPECT_FALSE(sourceView.HasDragData(IConfigObjectList::IID));
  EXPECT_THROW(sourceView.GetDragData(IConfigObjectList::IID), Exception);
  EXPECT_EQ(sourceView.GetDragDataLevel(TRef<IBaseList>(source.get())), 0);
  EXPECT_EQ(sourceView.GetDragDataLevel(TRef<IBaseList>(target.get())), -1);
}

TEST_F(PersistentListTreeViewTest, CutRemovesTheEntriesOnlyWhenTheClipboardHoldsThem) {
  Fill(source, {Item("a"), Item("b"), Item("c")});
  Bind();
  QApplication::clipboard()->setText("before");
  Select(sourceView, {1});
  SetClipboardFailure(16);
  std::string shown;
  {
    test::TModalDriver driver([&](QWidget* iWindow) {
      shown = test::MessageOf(iWindow);
      test::PressMessageButton(iWindow, 0);
    });
    sourceView.CutSelection();
  }
  EXPECT_EQ(shown, "Cannot open clipboard: error 16");
  EXPECT_EQ(Titles(source), "a b c");
  EXPECT_EQ(QApplication::clipboard()->text().toStdString(), "before");

  SetClipboardFailure(0);
  sourceView.CutSelection();
  EXPECT_EQ(Titles(source), "a c");
  targetView.SetList(TRef<IBaseList>(target.get()));
  targetView.PasteFromClipboard();
  EXPECT_EQ(Titles(target), "b");

  // Read-only: Cut, Paste and Delete hidden, Copy still there.
  sourceView.SetReadOnly(true);
  Select(sourceView, {0});
  sourceView.UpdatePopupMenu();
  EXPECT_FALSE(sourceView.CutAction()->isVisible());
  EXPECT_FALSE(sourceView.PasteAction()->isVisible());
  EXPECT_FALSE(sourceView.DeleteAction()->isVisible());
  EXPECT_TRUE(sourceView.CopyAction()->isEnabled());
}

TEST_F(PersistentListTreeViewTest, FilesDroppedFromAnotherProgramBecomeFileItems) {
  Fill(target, {Item("x"), Item("y")});
  Bind();
  const std::string file = (instance->Folder() / "jingle.wav").string();
  QMimeData data;
  data.setUrls({QUrl::fromLocalFile(QString::fromStdString(file)), QUrl("https://example.invalid/stream")});
  EXPECT_TRUE(targetView.CanDrop(&data, nullptr, 0));
  EXPECT_TRUE(targetView.Drop(&data, nullptr, 0, TDropMode::Below, Qt::NoModifier));
  ASSERT_EQ(target->GetCount(), 3);
  auto dropped = Supports<IFilePlaylistItem>(target->GetItem(1));
  ASSERT_TRUE(dropped);
  EXPECT_EQ(dropped->GetFilename(), file);
  // Only playlists take files.
  TRef<TRemoteList> remotes = CreatePassiveList<TRemoteList>(inst);
  TPersistentListTreeView remoteView(nullptr, inst);
  remoteView.SetList(TRef<IBaseList>(remotes.get()));
  EXPECT_FALSE(remoteView.CanDrop(&data, nullptr, -1));
  remoteView.SetList({});
}

TEST_F(PersistentListTreeViewTest, ADragOverTheViewShowsWhereTheDropGoes) {
  Fill(target, {Item("x"), Item("y"), Item("z")});
  Bind();
  targetView.resize(300, 200);
  targetView.show();
  test::ProcessEvents();
  QMimeData data;
  data.setData("Tessaron Playlist", "<Playlist/>");
  const QRect second = targetView.visualRect(targetView.Model().index(1, 0));
  // The drag enters (Qt then sends the moves to this view), then is over the
  // lower half of row 1: the mark is at the row's bottom edge.
  QDragEnterEvent enter(second.center(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(targetView.viewport(), &enter);
  EXPECT_TRUE(enter.isAccepted());
  QDragMoveEvent move(second.center() + QPoint(0, second.height() / 4), Qt::CopyAction, &data, Qt::LeftButton,
                      Qt::NoModifier);
  QCoreApplication::sendEvent(targetView.viewport(), &move);
  EXPECT_TRUE(move.isAccepted());
  const QColor highlight = targetView.palette().color(QPalette::Highlight);
  const QImage marked = targetView.viewport()->grab().toImage();
  EXPECT_EQ(marked.pixelColor(150, second.bottom()), highlight);
  EXPECT_NE(marked.pixelColor(150, second.top() + 2), highlight);
  test::KeepReferenceImage(marked, "list_drop_mark");
  // Leaving takes the mark away.
  QDragLeaveEvent leave;
  QCoreApplication::sendEvent(targetView.viewport(), &leave);
  EXPECT_NE(targetView.viewport()->grab().toImage().pixelColor(150, second.bottom()), highlight);
}

TEST_F(PersistentListTreeViewTest, BadDataOnTheClipboardIsAnErrorAndChangesNothing) {
  Fill(target, {Item("x")});
  Bind();
  auto* data = new QMimeData();
  data->setData("Tessaron Playlist", "<Playlist><Item Class=");
  QApplication::clipboard()->setMimeData(data);
  EXPECT_THROW(targetView.PasteFromClipboard(), Exception);
  EXPECT_EQ(Titles(target), "x");
  QMimeData dropped;
  dropped.setData("Tessaron Playlist", "not xml at all");
  EXPECT_THROW(targetView.Drop(&dropped, nullptr, 0, TDropMode::Above, Qt::NoModifier), Exception);
  EXPECT_EQ(Titles(target), "x");
}

TEST_F(PersistentListTreeViewTest, ConfigObjectViewTicksFollowTheEnabledStateAndADragMovesOneObject) {
  TRef<TRemoteList> remotes = CreatePassiveList<TRemoteList>(inst);
  for (const char* name : {"r1", "r2", "r3", "r4", "r5"})
    remotes->Add(TRef<IInterface>(static_cast<IRemote*>(test::NewRemote(inst, name).get())));
  TConfigObjectListTreeView view(nullptr, inst, false);
  view.SetList(TRef<IBaseList>(remotes.get()));
  EXPECT_FALSE(view.header()->isVisible());
  const QModelIndex second = view.Model().index(1, 0);
  EXPECT_EQ(view.Model().data(second, Qt::DisplayRole).toString(), "r2");
  EXPECT_EQ(view.Model().data(second, Qt::CheckStateRole).toInt(), Qt::Checked);
  EXPECT_TRUE(view.Model().setData(second, Qt::Unchecked, Qt::CheckStateRole));
  EXPECT_FALSE(remotes->GetItem(1)->GetEnabled());
  remotes->GetItem(1)->SetEnabled(true);
  EXPECT_TRUE(test::ProcessEventsUntil([&] { return view.Model().data(second, Qt::CheckStateRole).toInt() == Qt::Checked; }));

  view.selectionModel()->select(view.Model().index(2, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  QMimeData none;
  EXPECT_FALSE(view.CanDrop(&none, nullptr, 0));  // only within the view
  EXPECT_TRUE(view.Drop(&none, &view, 0, TDropMode::Above, Qt::NoModifier));
  std::string order;
  for (int32_t i = 0; i < remotes->GetCount(); ++i) order += remotes->GetItem(i)->GetCaption() + " ";
  EXPECT_EQ(order, "r3 r1 r2 r4 r5 ");
  view.SetList({});
}

}  // namespace
}  // namespace tessaron

namespace tessaron {
namespace {

TEST_F(PersistentListTreeViewTest, DelCtrlXAndCtrlVChangeNothingInAReadOnlyViewAndActInAWritableOne) {
  Fill(source, {Item("a"), Item("b"), Item("c")});
  Bind();
  TRef<IPlaylist> clip = CreatePlaylist(inst);
  Fill(clip, {Item("p")});
  ASSERT_TRUE(CopyListToClipboard(TRef<IPersistentList>(clip.get())));
  const std::string clipboard = GetClipboardWideText("Tessaron Playlist");
  // Read-only from the start: the shortcuts are dead before any menu opened.
  sourceView.SetReadOnly(true);
  ShowFocused(sourceView);
  Select(sourceView, {1});
  Focus(sourceView, 1);
  EXPECT_FALSE(sourceView.DeleteAction()->isVisible());
  EXPECT_FALSE(sourceView.CutAction()->isVisible());
  EXPECT_FALSE(sourceView.PasteAction()->isVisible());
  EXPECT_TRUE(sourceView.CopyAction()->isEnabled());
  const struct {
    Qt::Key Key;
    Qt::KeyboardModifiers Modifiers;
    const char* Writable;  // the list after the key in a writable view
  } keys[] = {{Qt::Key_Delete, Qt::NoModifier, "a c"},
              {Qt::Key_X, Qt::ControlModifier, "c"},
              {Qt::Key_V, Qt::ControlModifier, "a c"}};
  for (const auto& key : keys) {
    QTest::keyClick(&sourceView, key.Key, key.Modifiers);
    test::ProcessEvents();
    EXPECT_EQ(Titles(source), "a b c") << QKeySequence(key.Key | key.Modifiers).toString().toStdString();
  }
  EXPECT_EQ(GetClipboardWideText("Tessaron Playlist"), clipboard);

  // Writable: the same keys act (Del on "b", Ctrl+X on "a", Ctrl+V pastes "a" before "c").
  sourceView.SetReadOnly(false);
  EXPECT_TRUE(sourceView.DeleteAction()->isVisible());
  EXPECT_TRUE(sourceView.PasteAction()->isEnabled());
  for (const auto& key : keys) {
    if (key.Key == Qt::Key_X) {
      Select(sourceView, {0});
      Focus(sourceView, 0);
    }
    QTest::keyClick(&sourceView, key.Key, key.Modifiers);
    test::ProcessEvents();
    EXPECT_EQ(Titles(source), key.Writable) << QKeySequence(key.Key | key.Modifiers).toString().toStdString();
  }
  // The cut entry went through the clipboard.
  targetView.SetList(TRef<IBaseList>(target.get()));
  targetView.PasteFromClipboard();
  EXPECT_EQ(Titles(target), "a");
  // Paste follows the clipboard: with nothing of the list's kind on it, it is disabled.
  QApplication::clipboard()->setText("plain");
  EXPECT_FALSE(sourceView.PasteAction()->isEnabled());
}

// What another program's clipboard offers comes through the display server
// (and waits for that program): the view asks once after each change of the
// clipboard (or as a menu is about to show), not at every change of the
// selection or the focus.
class TCountingMimeData : public QMimeData {
 public:
  explicit TCountingMimeData(std::shared_ptr<int> iAsked) : fAsked(std::move(iAsked)) {}
  bool hasFormat(const QString& iType) const override {
    ++*fAsked;
    return QMimeData::hasFormat(iType);
  }
  QStringList formats() const override {
    ++*fAsked;
    return QMimeData::formats();
  }

 protected:
  QVariant retrieveData(const QString& iType, QMetaType iMeta) const override {
    ++*fAsked;
    return QMimeData::retrieveData(iType, iMeta);
  }

 private:
  std::shared_ptr<int> fAsked;
};

TEST_F(PersistentListTreeViewTest, TheClipboardIsAskedOnceAfterItChangesNotAtEverySelection) {
  Fill(source, {Item("a"), Item("b"), Item("c"), Item("d")});
  Bind();
  for (const bool offers : {true, false}) {
    auto asked = std::make_shared<int>(0);
    auto* data = new TCountingMimeData(asked);
    if (offers) data->setData("Tessaron Playlist", "<Playlist/>");
    data->setText("text");
    QApplication::clipboard()->setMimeData(data);
    EXPECT_EQ(sourceView.PasteAction()->isEnabled(), offers);
    const int afterChange = *asked;
    EXPECT_GT(afterChange, 0);
    for (int row = 0; row < 4; ++row) {
      Select(sourceView, {row});
      Focus(sourceView, (row + 1) % 4);
      sourceView.UpdatePopupMenu();
    }
    EXPECT_EQ(*asked, afterChange) << offers;
    EXPECT_EQ(sourceView.PasteAction()->isEnabled(), offers);
    // A menu about to show asks again.
    emit sourceView.PopupMenu()->aboutToShow();
    EXPECT_GT(*asked, afterChange) << offers;
    EXPECT_EQ(sourceView.PasteAction()->isEnabled(), offers);
  }
  QApplication::clipboard()->clear();
}

TEST_F(PersistentListTreeViewTest, ADragOffersOtherProgramsCopyOrLinkOnlyAndMovesWithinTheView) {
  Fill(source, {FileItem("one", "/music/one.mp3"), Item("two"), Item("three")});
  Bind();
  ShowFocused(sourceView);
  // A drag from another program offering a move is answered with a copy:
  // its source never deletes what it handed over.
  QMimeData files;
  files.setUrls({QUrl::fromLocalFile("/music/four.mp3")});
  const QPoint over = sourceView.visualRect(sourceView.Model().index(1, 0)).center();
  EXPECT_TRUE(sourceView.CanDrop(&files, nullptr, 1));
  QDragEnterEvent enter(over, Qt::CopyAction | Qt::MoveAction, &files, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(sourceView.viewport(), &enter);
  EXPECT_TRUE(enter.isAccepted());
  QDragMoveEvent move(over, Qt::CopyAction | Qt::MoveAction, &files, Qt::LeftButton, Qt::NoModifier);
  move.setDropAction(Qt::MoveAction);
  QCoreApplication::sendEvent(sourceView.viewport(), &move);
  EXPECT_TRUE(move.isAccepted());
  EXPECT_EQ(move.dropAction(), Qt::CopyAction);

  // The mouse drags the first row: the view starts the drag itself.  The
  // offscreen platform ends a drag at once, so its offer is read from the
  // drag object the view made (alive until the event loop deletes it).
  const QRect first = sourceView.visualRect(sourceView.Model().index(0, 0));
  QTest::mousePress(sourceView.viewport(), Qt::LeftButton, {}, first.center());
  QTest::mouseMove(sourceView.viewport(), first.center() + QPoint(0, 2));
  QTest::mouseMove(sourceView.viewport(), first.center() + QPoint(0, 40));
  QDrag* drag = sourceView.findChild<QDrag*>();
  ASSERT_NE(drag, nullptr);
  // Another program (a file manager) may copy or link the files, never move them.
  EXPECT_EQ(drag->supportedActions(), Qt::CopyAction | Qt::LinkAction);
  EXPECT_EQ(drag->defaultAction(), Qt::CopyAction);
  EXPECT_EQ(drag->mimeData()->urls(), (QList<QUrl>{QUrl::fromLocalFile("/music/one.mp3")}));
  std::unique_ptr<QMimeData> data(sourceView.CreateDragMimeData());
  QTest::mouseRelease(sourceView.viewport(), Qt::LeftButton, {}, first.center() + QPoint(0, 40));
  // The drag is over once its object is gone.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  test::ProcessEvents();
  EXPECT_EQ(sourceView.findChild<QDrag*>(), nullptr);
  EXPECT_EQ(Titles(source), "one two three");

  // Within the view the drop moves the entry (below the third row).
  EXPECT_TRUE(sourceView.Drop(data.get(), &sourceView, 2, TDropMode::Below, Qt::NoModifier));
  EXPECT_EQ(Titles(source), "two three one");

}

}  // namespace
}  // namespace tessaron
