/*
 * Tests the browsers that show a folder of audio files, one as a flat list and one as a tree,
 * against real files in a temporary folder. A test sets the options it needs, creates the form and
 * then works on the form's model, on its view with simulated mouse and keys, or on the files
 * themselves. Folder changes, the tree's contents and the durations arrive through the event loop,
 * so the tests poll for them before comparing. Options are written before the form is created,
 * since they are tested as they stand at that moment.
 */
#include <QFileDialog>
#include <QHeaderView>
#include <QLineEdit>
#include <QMimeData>
#include <QTreeView>
#include <QUrl>
#include <QtTest/QTest>
#include <cmath>
#include <filesystem>
#include <fstream>

#include "BrowserTestSupport.h"
#include "framework/SXMLDocument.h"
#include "browsers/DirectoryBrowser.h"
#include "browsers/DirectoryListModel.h"
#include "interfaces/Logger.h"
#include "interfaces/Playlist.h"

namespace tessaron {
namespace {

namespace fs = std::filesystem;

class DirectoryBrowserTest : public ::testing::Test {
 protected:
  // The browser classes have to be registered before a form is created. The two songs differ in
  // case, format and length, so sorting and durations can be told apart; notes.txt is there to be
  // filtered out, and inside.wav must not show up in the flat list.
  void SetUp() override {
    RegisterBrowserClasses(inst->GetFactory());
    fs::create_directory(Folder() / "sub");
    test::MakeSilence(Folder() / "b song.flac", 5);
    test::MakeSilence(Folder() / "A song.wav", 2);
    test::MakeSilence(Folder() / "sub" / "inside.wav", 1);
    test::WriteFileBytes(Folder() / "notes.txt", "not audio");
  }
  fs::path Folder() { return fDir.Path(); }
  template <class T>
  std::unique_ptr<T> NewBrowser(const fs::path& iFolder) {
    // The factory returns the base class, so T has to be the class the form was made for. The form
    // is given a size and shown because clicks, repaints and visualRect need a laid-out view.
    std::unique_ptr<T> form(static_cast<T*>(
        TBaseDirectoryBrowserForm::CreateInstanceDirectory(FormClassOf<T>(), inst, iFolder.string())));
    form->resize(300, 400);
    form->show();
    return form;
  }
  // Names come in row order, so a comparison checks the sorting as well as the contents.
  std::vector<std::string> ListNames(TDirectoryBrowserForm& iForm) {
    std::vector<std::string> names;
    for (int row = 0; row < iForm.GetModel()->Count(); ++row)
      names.push_back(fs::path(iForm.GetModel()->PathOfRow(row)).filename().string());
    return names;
  }
  // Lists the rows the model has loaded so far under the parent. A folder may still be filling, so
  // callers wait for the expected number first.
  std::vector<std::string> TreeNames(TDirectoryTreeBrowserForm& iForm, const QModelIndex& iParent) {
    std::vector<std::string> names;
    QAbstractItemModel* model = iForm.GetModel();
    for (int row = 0; row < model->rowCount(iParent); ++row)
      names.push_back(StdStr(model->index(row, 0, iParent).data().toString()));
    return names;
  }
  std::string DurationText(TDirectoryBrowserForm& iForm, const std::string& iName) {
    const int row = iForm.GetModel()->RowOfName(QStr(iName));
    return StdStr(iForm.GetModel()->index(row, TDirectoryListModel::colDuration).data().toString());
  }
  // Returns false if the durations are still pending when the wait ends. A file that cannot be
  // read counts as finished too.
  bool DurationsRead(TDirectoryBrowserForm& iForm) {
    return test::ProcessEventsUntil([&] { return iForm.GetModel()->PendingDurations() == 0; });
  }

  TRef<test::TBrowserTestInstance> instance = test::NewBrowserTestInstance();
  // The same object under its interface type. It is initialised from instance and must stay
  // declared after it.
  TRef<IInstanceData> inst{instance.get()};
  test::TTempDir fDir;
};

TEST_F(DirectoryBrowserTest, TheListShowsThePlayableFilesOnly) {
  auto form = NewBrowser<TDirectoryBrowserForm>(Folder());
  EXPECT_EQ(ListNames(*form), (std::vector<std::string>{"A song.wav", "b song.flac"}));
  EXPECT_EQ(form->GetCaption(), Folder().string());
  EXPECT_EQ(form->GetImage(), BI_DIRECTORY);
  EXPECT_EQ(form->GetVirtualTree()->header()->height(), 17);
  // Waits so that the image shows the durations and not a half-filled column.
  ASSERT_TRUE(DurationsRead(*form));
  test::KeepReferenceImage(form->grab().toImage(), "directory_browser_list");
}

TEST_F(DirectoryBrowserTest, TheTreeShowsFoldersAndPlayableFiles) {
  auto form = NewBrowser<TDirectoryTreeBrowserForm>(Folder());
  QTreeView* view = form->GetVirtualTree();
  // Three rows are the folder "sub" and the two songs; notes.txt is left out here as well.
  ASSERT_TRUE(test::ProcessEventsUntil([&] { return TreeNames(*form, view->rootIndex()).size() == 3; }));
  EXPECT_EQ(TreeNames(*form, view->rootIndex()), (std::vector<std::string>{"sub", "A song.wav", "b song.flac"}));
  EXPECT_EQ(form->GetHintCaption(), Folder().string() + " (Tree)");
  // Double-clicking a folder opens it and inserts nothing.
  int inserts = 0;
  form->SetOnInsert([&](QObject*, const TRef<IPlaylist>&, TInsertPosition) { ++inserts; });
  // A persistent index stays valid while the model adds rows, which a plain QModelIndex does not
  // promise.
  const QPersistentModelIndex sub = form->GetModel()->index(0, 0, view->rootIndex());
  view->setCurrentIndex(sub);
  const QRect rect = view->visualRect(sub);
  // The folder must report children before it has been opened, or the view would have nothing to
  // expand.
  EXPECT_TRUE(form->GetModel()->hasChildren(sub));
  QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, rect.center());
  QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, rect.center());
  EXPECT_TRUE(view->isExpanded(sub));
  // The contents of the folder are loaded after it is expanded, so they are waited for separately.
  ASSERT_TRUE(test::ProcessEventsUntil([&] { return TreeNames(*form, sub).size() == 1; }));
  EXPECT_EQ(TreeNames(*form, sub), (std::vector<std::string>{"inside.wav"}));
  EXPECT_EQ(inserts, 0);
  test::KeepReferenceImage(form->grab().toImage(), "directory_browser_tree");
}

TEST_F(DirectoryBrowserTest, AFileAddedToTheFolderAppearsAndARemovedOneGoes) {
  auto form = NewBrowser<TDirectoryBrowserForm>(Folder());
  // Row 1 is "b song.flac". The new file sorts to the top and pushes it to row 2, so the selection
  // has to follow the file and not the row number.
  form->GetVirtualTree()->selectionModel()->select(form->GetModel()->index(1, 0),
                                                   QItemSelectionModel::Select | QItemSelectionModel::Rows);
  test::MakeSilence(Folder() / "a new one.wav", 1);
  // Must not be counted: with the new song there are three playable files, not four.
  test::WriteFileBytes(Folder() / "more notes.txt", "not audio");
  ASSERT_TRUE(test::ProcessEventsUntil([&] { return form->GetModel()->Count() == 3; }));
  EXPECT_EQ(ListNames(*form), (std::vector<std::string>{"a new one.wav", "A song.wav", "b song.flac"}));
  // The selected row is still selected.
  EXPECT_TRUE(form->GetVirtualTree()->selectionModel()->isRowSelected(2, {}));
  fs::remove(Folder() / "A song.wav");
  ASSERT_TRUE(test::ProcessEventsUntil([&] { return form->GetModel()->Count() == 2; }));
  EXPECT_EQ(ListNames(*form), (std::vector<std::string>{"a new one.wav", "b song.flac"}));
}

TEST_F(DirectoryBrowserTest, WithoutAutoUpdateTheListWaitsForRefresh) {
  instance->GetConfig()->WriteOnOff("gui", "Browser", "DirectoryAutoUpdate", false);
  auto form = NewBrowser<TDirectoryBrowserForm>(Folder());
  test::MakeSilence(Folder() / "later.wav", 1);
  // Runs the event loop for 200 ms, giving an automatic update the time to show itself if the
  // option were ignored.
  QTest::qWait(200);
  EXPECT_EQ(form->GetModel()->Count(), 2);
  // Reload works at once: the count is checked without processing events in between.
  form->Reload();
  EXPECT_EQ(form->GetModel()->Count(), 3);
}

// A duration is shown as the whole seconds: minutes and seconds below an
// hour, hours, minutes and seconds from an hour on.
TEST_F(DirectoryBrowserTest, DurationsAsATable) {
  struct TCase {
    double Seconds;
    std::string Shown;
  };
  // The fractions show that seconds are cut off, not rounded: 59.5 stays 00:59, and 3599.9 stays
  // 59:59 where rounding would give 1:00:00. 3660 seconds are one hour and one minute.
  const std::vector<TCase> cases = {{5, "00:05"}, {59.5, "00:59"}, {3599.9, "59:59"}, {3660, "1:01:00"}};
  // A folder of its own keeps the songs from the set-up out of the list.
  fs::create_directory(Folder() / "long");
  for (size_t i = 0; i < cases.size(); ++i)
    test::MakeSilence(Folder() / "long" / ("take " + std::to_string(i) + ".flac"), cases[i].Seconds, 1000);
  auto form = NewBrowser<TDirectoryBrowserForm>(Folder() / "long");
  ASSERT_TRUE(DurationsRead(*form));
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].Shown);
    EXPECT_EQ(DurationText(*form, "take " + std::to_string(i) + ".flac"), cases[i].Shown);
  }
  // Tries the formatting alone around its limits. Hours are neither padded nor wrapped at a day:
  // 90000 / 3600 gives 25:00:00.
  for (auto [seconds, text] : std::vector<std::pair<int64_t, std::string>>{
           {0, "00:00"}, {59, "00:59"}, {3599, "59:59"}, {3600, "1:00:00"}, {3661, "1:01:01"}, {90000, "25:00:00"}})
    EXPECT_EQ(FormatFileDuration(seconds), text);
}

TEST_F(DirectoryBrowserTest, AnUnreadableFileIsMarkedAndNotReadAgainOnRepaint) {
  // The content begins like a WAV file but holds no audio, so the file is listed by its name and
  // fails when it is read.
  test::WriteFileBytes(Folder() / "broken.wav", "RIFF....WAVEjunkjunkjunk");
  auto form = NewBrowser<TDirectoryBrowserForm>(Folder());
  ASSERT_TRUE(DurationsRead(*form));
  const int row = form->GetModel()->RowOfName("broken.wav");
  EXPECT_EQ(form->GetModel()->DurationState(row), TDirectoryListModel::TDurationState::Unreadable);
  EXPECT_EQ(DurationText(*form, "broken.wav"), "?");
  // Painting asks the model for the row's texts again. A count that stays 0 shows that a failed
  // file is not queued anew by that.
  for (int i = 0; i < 3; ++i) {
    form->GetVirtualTree()->viewport()->repaint();
    EXPECT_EQ(form->GetModel()->PendingDurations(), 0);
  }
  // Once the file changes it is read again.
  fs::remove(Folder() / "broken.wav");
  test::MakeSilence(Folder() / "broken.wav", 3);
  // The row is looked up on each pass, since removing and adding the file changes the rows in the
  // meantime.
  ASSERT_TRUE(test::ProcessEventsUntil([&] {
    return form->GetModel()->DurationState(form->GetModel()->RowOfName("broken.wav")) ==
           TDirectoryListModel::TDurationState::Known;
  }));
  EXPECT_EQ(DurationText(*form, "broken.wav"), "00:03");
}

// Both folder views order names alike: numbers by their value, letters
// without regard to case, folders first in the tree.
TEST_F(DirectoryBrowserTest, TheListAndTheTreeSortNumbersByTheirValue) {
  const fs::path folder = Folder() / "album";
  for (const char* disc : {"Disc 10", "disc 9"}) fs::create_directories(folder / disc);
  for (const char* name : {"Track 10.wav", "Track 2.wav", "track 1.wav", "Track 02b.wav"})
    test::MakeSilence(folder / name, 1);
  auto list = NewBrowser<TDirectoryBrowserForm>(folder);
  // 02 and 2 have the same value, so what follows decides: "." comes before "b". Sorting character
  // by character would put "Track 02b" first and "Track 10" ahead of "Track 2".
  const std::vector<std::string> files{"track 1.wav", "Track 2.wav", "Track 02b.wav", "Track 10.wav"};
  EXPECT_EQ(ListNames(*list), files);
  auto tree = NewBrowser<TDirectoryTreeBrowserForm>(folder);
  QTreeView* view = tree->GetVirtualTree();
  // Six rows are the two disc folders and the four tracks.
  ASSERT_TRUE(test::ProcessEventsUntil([&] { return TreeNames(*tree, view->rootIndex()).size() == 6; }));
  std::vector<std::string> all{"disc 9", "Disc 10"};
  all.insert(all.end(), files.begin(), files.end());
  EXPECT_EQ(TreeNames(*tree, view->rootIndex()), all);
}

// Looking at a folder imports nothing: a broken file there is marked in its
// row and written to the log neither when shown nor at a refresh.
TEST_F(DirectoryBrowserTest, ABrokenFileInAFolderViewIsNotLogged) {
  test::WriteFileBytes(Folder() / "broken.wav", "RIFF....WAVEjunkjunkjunk");
  // Counts the log messages that name the broken file. Without an entry list the count is 0.
  auto countLogged = [&] {
    int count = 0;
    TRef<ILogEntryList> entries = inst->GetLogger()->GetEntries();
    for (int32_t i = 0; entries && i < entries->GetCount(); ++i)
      if (entries->GetItem(i)->GetMessage().find("broken.wav") != std::string::npos) ++count;
    return count;
  };
  auto form = NewBrowser<TDirectoryBrowserForm>(Folder());
  for (int refresh = 0; refresh < 3; ++refresh) {
    ASSERT_TRUE(DurationsRead(*form));
    EXPECT_EQ(DurationText(*form, "broken.wav"), "?");
    form->Reload();
    // Forgetting the durations makes the model read the files again after the reload, so each
    // round is a new chance to log the failure.
    form->GetModel()->ClearDurations();
  }
  ASSERT_TRUE(DurationsRead(*form));
  EXPECT_EQ(countLogged(), 0);
}

// Relative luminance as WCAG defines it: each sRGB channel is made linear and then weighted. The
// weights add up to 1, so black gives 0 and white gives 1.
double Luminance(const QColor& iColor) {
  auto channel = [](double c) { return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
  return 0.2126 * channel(iColor.redF()) + 0.7152 * channel(iColor.greenF()) + 0.0722 * channel(iColor.blueF());
}

// The WCAG contrast ratio, whichever colour comes first. Equal colours give 1; black and white
// give 1.05 / 0.05 = 21.
double Contrast(const QColor& iA, const QColor& iB) {
  const double a = Luminance(iA), b = Luminance(iB);
  return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

// A selected row stays readable when the list loses the focus to another
// control: its text contrasts with the unfocused selection's colour, the
// skin's own colours as well.
TEST_F(DirectoryBrowserTest, TheSelectedRowStaysReadableWhenTheListLosesTheFocus) {
  for (const char* unfocused : {"", "$00202020", "$0000FFFF"}) {
    SCOPED_TRACE(unfocused);
    // The empty entry leaves the setting unwritten and so tests the built-in colour. It has to
    // come first, because the instance is shared by all rounds and keeps what was written.
    if (*unfocused) instance->GetConfig()->WriteString("skin", "Browser", "UnfocusedSelectionColor", unfocused);
    auto form = NewBrowser<TDirectoryBrowserForm>(Folder());
    QLineEdit other;
    other.show();
    QTreeView* view = form->GetVirtualTree();
    form->activateWindow();
    view->setFocus();
    // The row is selected while the list has the focus, and the focus is moved away only after
    // that.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(form->GetModel()->index(0, 0)).center());
    ASSERT_TRUE(view->selectionModel()->isRowSelected(0, {}));
    other.activateWindow();
    other.setFocus();
    QTest::mouseClick(&other, Qt::LeftButton);
    QCoreApplication::processEvents();
    EXPECT_FALSE(view->hasFocus());
    const QPalette palette = view->palette();
    // Both groups are checked, as Qt takes the colours from Inactive once another window is the
    // active one. 4.5 is the WCAG minimum (AA) for text of normal size.
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive})
      EXPECT_GE(Contrast(palette.color(group, QPalette::Highlight), palette.color(group, QPalette::HighlightedText)),
                4.5)
          << group;
  }
}

TEST_F(DirectoryBrowserTest, WithoutTheDurationOptionNothingIsRead) {
  instance->GetConfig()->WriteOnOff("gui", "Browser", "FileDuration", false);
  auto form = NewBrowser<TDirectoryBrowserForm>(Folder());
  EXPECT_TRUE(form->GetVirtualTree()->isColumnHidden(TDirectoryListModel::colDuration));
  // Checked directly after creation, without a wait: no reading was even queued. The state Unknown
  // means not tried, as opposed to Unreadable.
  EXPECT_EQ(form->GetModel()->PendingDurations(), 0);
  EXPECT_EQ(form->GetModel()->DurationState(0), TDirectoryListModel::TDurationState::Unknown);
}

TEST_F(DirectoryBrowserTest, DoubleClickOnAFileInsertsTheSelectedFilesWithTheirDurations) {
  auto form = NewBrowser<TDirectoryBrowserForm>(Folder());
  TRef<IPlaylist> inserted;
  form->SetOnInsert([&](QObject*, const TRef<IPlaylist>& iItems, TInsertPosition iPosition) {
    EXPECT_EQ(iPosition, ipDefault);
    inserted = iItems;
  });
  QTreeView* view = form->GetVirtualTree();
  // Row 0 is selected through the model and row 1 by the click below. Control is held because a
  // plain click would drop row 0 from the selection.
  view->selectionModel()->select(form->GetModel()->index(0, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
  const QRect rect = view->visualRect(form->GetModel()->index(1, 0));
  QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::ControlModifier, rect.center());
  QTest::mouseDClick(view->viewport(), Qt::LeftButton, Qt::ControlModifier, rect.center());
  ASSERT_TRUE(inserted);
  ASSERT_EQ(inserted->GetCount(), 2);
  // The items come in row order, and the title is the file name without its extension. The
  // tolerance of 0.05 allows for small differences in the measured length.
  EXPECT_EQ(inserted->GetItem(0)->GetTitle(), "A song");
  EXPECT_NEAR(inserted->GetItem(0)->GetDuration(), 2, 0.05);
  EXPECT_NEAR(inserted->GetItem(1)->GetDuration(), 5, 0.05);
}

TEST_F(DirectoryBrowserTest, DraggedFilesAreAFileList) {
  auto form = NewBrowser<TDirectoryBrowserForm>(Folder());
  // mimeData hands its result over to the caller, so the unique_ptr has to delete it.
  std::unique_ptr<QMimeData> data(
      form->GetModel()->mimeData({form->GetModel()->index(0, 0), form->GetModel()->index(1, 0)}));
  ASSERT_EQ(data->urls().size(), 2);
  EXPECT_EQ(StdStr(data->urls()[0].toLocalFile()), (Folder() / "A song.wav").string());
  EXPECT_EQ(StdStr(data->urls()[1].toLocalFile()), (Folder() / "b song.flac").string());
}

TEST_F(DirectoryBrowserTest, RenamingInPlaceUnlessReadOnly) {
  instance->GetConfig()->WriteOnOff("gui", "Browser", "DirectoryReadOnly", false);
  {
    auto form = NewBrowser<TDirectoryBrowserForm>(Folder());
    // The rename takes effect on disk and in the list before setData returns. The file moves from
    // row 0 to row 1, because "Z" sorts after "b".
    EXPECT_TRUE(form->GetModel()->setData(form->GetModel()->index(0, 0), QString("Z song.wav"), Qt::EditRole));
    EXPECT_TRUE(fs::exists(Folder() / "Z song.wav"));
    EXPECT_EQ(ListNames(*form), (std::vector<std::string>{"b song.flac", "Z song.wav"}));
    // No name with a folder in it, no name of another file.
    EXPECT_FALSE(form->GetModel()->setData(form->GetModel()->index(0, 0), "../b.flac", Qt::EditRole));
    // Row 0 is now "b song.flac", so this name belongs to the other file and must not be
    // overwritten.
    EXPECT_FALSE(form->GetModel()->setData(form->GetModel()->index(0, 0), "Z song.wav", Qt::EditRole));
  }
  instance->GetConfig()->WriteOnOff("gui", "Browser", "DirectoryReadOnly", true);
  auto form = NewBrowser<TDirectoryBrowserForm>(Folder());
  EXPECT_FALSE(form->GetModel()->flags(form->GetModel()->index(0, 0)).testFlag(Qt::ItemIsEditable));
  // The model refuses the change itself; it does not rely on the view honouring the missing
  // editable flag.
  EXPECT_FALSE(form->GetModel()->setData(form->GetModel()->index(0, 0), "Y song.flac", Qt::EditRole));
  EXPECT_FALSE(form->GetVirtualTree()->acceptDrops());
}

TEST_F(DirectoryBrowserTest, IncrementalSearchFindsTheNameIgnoringCase) {
  auto form = NewBrowser<TDirectoryBrowserForm>(Folder());
  QTreeView* view = form->GetVirtualTree();
  view->setFocus();
  // The keys add up to one search text, so the space belongs to it and "B S" finds "b song.flac"
  // in row 1.
  QTest::keyClicks(view, "B S");
  EXPECT_EQ(view->currentIndex().row(), 1);
}

TEST_F(DirectoryBrowserTest, SavedWithItsFolderAndCreatedFromTheDesktop) {
  auto form = NewBrowser<TDirectoryTreeBrowserForm>(Folder());
  form->SetCustomCaption("Jingles");
  TRef<ISXMLDocument> document = CreateXMLDoc();
  TRef<ISXMLNode> node = form->SaveAsXML(document);
  EXPECT_EQ(node->GetNodeName(), "DirectoryTreeBrowser");
  // The folder and the caption are all that is checked in the node, and both must come back in the
  // copy made from it.
  EXPECT_EQ(node->GetAttribute("Directory"), Folder().string());
  EXPECT_EQ(node->GetAttribute("Caption"), "Jingles");
  auto adapter = GetBrowserClasses(inst, IDirectoryTreeBrowser::IID).front();
  // The class is picked by its interface ID here; the adapter then fills the new form from the
  // node.
  std::unique_ptr<TBaseBrowserForm> copy(adapter->CreateInstanceXML(inst, node));
  EXPECT_EQ(static_cast<TBaseDirectoryBrowserForm*>(copy.get())->GetDirectory(), Folder().string());
  EXPECT_EQ(copy->GetCaption(), "Jingles");
}

TEST_F(DirectoryBrowserTest, TheAddFolderDialogMakesABrowserOrNothing) {
  auto adapter = GetBrowserClasses(inst, IDirectoryBrowser::IID).front();
  std::string choice = (Folder() / "sub").string();
  // The driver has to exist before the dialog opens, since the call that opens it blocks until the
  // dialog is closed. It captures choice by reference, so emptying the string later turns the same
  // driver into one that cancels.
  test::TModalDriver driver([&](QWidget* iModal) {
    auto* dialog = qobject_cast<QFileDialog*>(iModal);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(StdStr(dialog->windowTitle()), "Add Folder");
    if (choice.empty()) {
      dialog->reject();
    } else {
      EXPECT_TRUE(test::AnswerFileDialog(dialog, choice));
    }
  });
  std::unique_ptr<TBaseBrowserForm> form(adapter->CreateInstanceInteractive(inst));
  ASSERT_NE(form, nullptr);
  // Compared as paths, so that a different separator in the dialog's answer makes no difference.
  EXPECT_EQ(fs::path(static_cast<TBaseDirectoryBrowserForm*>(form.get())->GetDirectory()), Folder() / "sub");
  choice.clear();
  // Cancelling gives a null pointer, not a browser without a folder.
  EXPECT_EQ(adapter->CreateInstanceInteractive(inst), nullptr);
}

TEST_F(DirectoryBrowserTest, AQuickFolderOpensAListOrATree) {
  instance->GetConfig()->WriteString("gui", "HotDirs", "Item0", Folder().string());
  // The leading "+" asks for the tree instead of the list. The number in the key is the index
  // passed to AddHotDirBrowser.
  instance->GetConfig()->WriteString("gui", "HotDirs", "Item1", "+" + Folder().string());
  std::unique_ptr<TBaseBrowserHostForm> host(CreateBrowserHost(nullptr, inst));
  host->AddHotDirBrowser(0);
  host->AddHotDirBrowser(1);
  ASSERT_EQ(host->GetCount(), 2);
  EXPECT_NE(dynamic_cast<TDirectoryBrowserForm*>(host->GetBrowser(0)), nullptr);
  EXPECT_NE(dynamic_cast<TDirectoryTreeBrowserForm*>(host->GetBrowser(1)), nullptr);
  // The "+" is not part of the folder and must not reach the caption.
  EXPECT_EQ(host->GetBrowser(1)->GetCaption(), Folder().string());
}

}  // namespace
}  // namespace tessaron
