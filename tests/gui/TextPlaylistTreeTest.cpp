// The text playlist view's tree of containers: the entries of containers
// and the regions of region containers as child rows with their times, the
// tree's buttons and keys, drops and pastes into containers and regions,
// and files a file manager copied pasted as entries with their durations.
#include <QApplication>
#include <QHeaderView>
#include <QClipboard>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>
#include <QtTest/QTest>

#include "BrowserTestSupport.h"
#include "GUITestSupport.h"
#include "framework/TimeHelpers.h"
#include "gui/Clipboard.h"
#include "editors/TextPlaylistTreeView.h"
#include "interfaces/MultiPlaylist.h"
#include "model/Playlist.h"
#include "model/PlaylistItemFactory.h"

namespace tessaron::test {
namespace {

// A studio with two regions besides the main one.
class TTreeTestInstance : public TBrowserTestInstance {
 public:
  TRef<IStrings> GetRegions() override {
    TRef<IStrings> result(new TStringsAdapter());
    for (const char* region : {"Common", "North", "South"}) result->Add(region);
    return result;
  }
};

class TextPlaylistTreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fInstance = TRef<TTreeTestInstance>(new TTreeTestInstance());
    fInstance->Start();
    RegisterBassFileTypeHandler(fInstance->GetFactory());
    InstallFileItemCreator(fInstance->GetFactory());
    fPlaylist = CreatePlaylist(Inst());
    // Intro, Block {A, B, Inner {C}}, Regions {North: N1; South: nothing}, Outro
    fIntro = Add(fPlaylist, "Intro", 30);
    fBlock = Container(fPlaylist, "Block");
    Add(fBlock->GetPlaylist(), "A", 60);
    Add(fBlock->GetPlaylist(), "B", 90);
    Add(Container(fBlock->GetPlaylist(), "Inner")->GetPlaylist(), "C", 15);
    fRegions = Supports<IRegionContainerPlaylistItem>(CreatePlaylistItemByClassID(Inst(), "RegionContainer"));
    fRegions->SetTitle("Regions");
    fPlaylist->Add(TRef<IInterface>(static_cast<IPlaylistItem*>(fRegions.get())));
    Add(fRegions->GetContent(1), "N1", 45);
    Add(fPlaylist, "Outro", 20);
  }
  void TearDown() override {
    fView.reset();
    ProcessEvents();
    QApplication::clipboard()->clear();
  }
  TRef<IInstanceData> Inst() { return TRef<IInstanceData>(fInstance.get()); }

  TRef<IPlaylistItem> Add(const TRef<IPlaylist>& iList, const std::string& iTitle, double iDuration) {
    TRef<IPlaylistItem> item = CreatePlaylistItemByClassID(Inst(), "Silence");
    item->SetTitle(iTitle);
    item->SetDuration(iDuration);
    iList->Add(TRef<IInterface>(item.get()));
    return item;
  }
  TRef<IContainerPlaylistItem> Container(const TRef<IPlaylist>& iList, const std::string& iTitle) {
    TRef<IContainerPlaylistItem> container =
        Supports<IContainerPlaylistItem>(CreatePlaylistItemByClassID(Inst(), "Container"));
    container->SetTitle(iTitle);
    iList->Add(TRef<IInterface>(static_cast<IPlaylistItem*>(container.get())));
    return container;
  }
  TTextPlaylistTreeView& Show(TTextPlaylistTreeViewOptions iOptions) {
    fView.reset(new TTextPlaylistTreeView(nullptr, "", Inst()));
    fView->SetPlaylistOptions(iOptions);
    fView->SetList(TRef<IBaseList>(fPlaylist.get()));
    fView->resize(640, 360);
    fView->show();
    fView->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(fView.get()));
    fView->setFocus();
    ProcessEvents();
    return *fView;
  }
  static constexpr TTextPlaylistTreeViewOptions Tree{poDragSource, poDragDestination, poExpandContainers};

  // "title/level" of every shown row (a region row's title is its name).
  std::vector<std::string> ShownRows() {
    std::vector<std::string> rows;
    for (int row = 0; row < fView->Model().NodeCount(); ++row)
      if (!fView->isRowHidden(row, {}))
        rows.push_back(fView->GetNodeText(*fView->Model().Node(row), TTextPlaylistTreeView::colTitle).toStdString() +
                       "/" + std::to_string(fView->GetNodeLevel(row)));
    return rows;
  }
  int RowOf(const std::string& iTitle) {
    for (int row = 0; row < fView->Model().NodeCount(); ++row)
      if (fView->GetNodeText(*fView->Model().Node(row), TTextPlaylistTreeView::colTitle).toStdString() == iTitle)
        return row;
    ADD_FAILURE() << "no row " << iTitle;
    return -1;
  }
  QRect CellRect(int iRow) {
    return fView->visualRect(fView->Model().index(iRow, TTextPlaylistTreeView::colTitle));
  }
  // The whole tree as text: "Intro Block{A B Inner{C}} Regions{North[N1] South[]} Outro".
  std::string Describe(const TRef<IPlaylist>& iList) {
    std::string text;
    for (int32_t i = 0; i < iList->GetCount(); ++i) {
      TRef<IPlaylistItem> item = iList->GetItem(i);
      if (i) text += " ";
      text += item->GetTitle();
      if (auto container = Supports<IContainerPlaylistItem>(item)) text += "{" + Describe(container->GetPlaylist()) + "}";
      if (auto regions = Supports<IRegionContainerPlaylistItem>(item)) {
        text += "{";
        for (int r = 1; r <= 2; ++r)
          text += std::string(r == 1 ? "North[" : " South[") +
                  (regions->HasContent(uint8_t(r)) ? Describe(regions->GetContent(uint8_t(r))) : "") + "]";
        text += "}";
      }
    }
    return text;
  }
  // Sends a drop of iData at iPos of the viewport as a drag from another program would.
  bool DropAt(QMimeData& iData, const QPoint& iPos, Qt::KeyboardModifiers iModifiers) {
    QDragEnterEvent enter(iPos, Qt::CopyAction, &iData, Qt::LeftButton, iModifiers);
    QCoreApplication::sendEvent(fView->viewport(), &enter);
    QDragMoveEvent move(iPos, Qt::CopyAction, &iData, Qt::LeftButton, iModifiers);
    QCoreApplication::sendEvent(fView->viewport(), &move);
    QDropEvent drop(QPointF(iPos), Qt::CopyAction, &iData, Qt::LeftButton, iModifiers);
    QCoreApplication::sendEvent(fView->viewport(), &drop);
    ProcessEvents();
    return drop.isAccepted();
  }

  TRef<TTreeTestInstance> fInstance;
  TRef<IPlaylist> fPlaylist;
  TRef<IPlaylistItem> fIntro;
  TRef<IContainerPlaylistItem> fBlock;
  TRef<IRegionContainerPlaylistItem> fRegions;
  std::unique_ptr<TTextPlaylistTreeView> fView;
};

TEST_F(TextPlaylistTreeTest, ContainersAndRegionsShowTheirEntriesAsChildRowsWithTheirTimes) {
  auto& view = Show(Tree);
  EXPECT_EQ(ShownRows(), (std::vector<std::string>{"Intro/0", "Block/0", "A/1", "B/1", "Inner/1", "C/2", "Regions/0",
                                                   "North/1", "N1/2", "South/1", "Outro/0"}));
  // The entries of a container start at its start plus their offset in it
  // (the playlists' own time calculation: the block after the 30 s intro).
  const TDateTime block = fPlaylist->GetMetadata(1)->GetStartTime(sttCalculated);
  ASSERT_GE(block, 0);
  auto timeOf = [&](const std::string& iTitle) {
    return view.GetNodeText(*view.Model().Node(RowOf(iTitle)), TTextPlaylistTreeView::colTime).toStdString();
  };
  EXPECT_EQ(timeOf("Block"), FormatDateTimeEx("tt", block));
  EXPECT_EQ(timeOf("A"), FormatDateTimeEx("tt", block));
  EXPECT_EQ(timeOf("B"), FormatDateTimeEx("tt", block + 60.0 / 86400));
  EXPECT_EQ(timeOf("C"), FormatDateTimeEx("tt", block + 150.0 / 86400));
  EXPECT_EQ(timeOf("North"), timeOf("Regions"));
  EXPECT_EQ(view.GetNodeText(*view.Model().Node(RowOf("North")), TTextPlaylistTreeView::colDuration).toStdString(),
            "0:45");
  // Only the bound list's entries are numbered; a region shows its name
  // and the length of its content.
  EXPECT_EQ(view.GetNodeText(*view.Model().Node(RowOf("Outro")), TTextPlaylistTreeView::colNumber), "4");
  EXPECT_EQ(view.GetNodeText(*view.Model().Node(RowOf("A")), TTextPlaylistTreeView::colNumber), "");
  EXPECT_EQ(view.Model().Node(RowOf("North"))->Kind, TTextPlaylistTreeView::RegionKind);
  EXPECT_EQ(view.ParentListOfRow(RowOf("C")).get(),
            static_cast<IBaseList*>(Supports<IContainerPlaylistItem>(fBlock->GetPlaylist()->GetItem(2))->GetPlaylist().get()));
  EXPECT_EQ(view.ParentListOfRow(RowOf("N1")).get(), static_cast<IBaseList*>(fRegions->GetContent(1).get()));
  KeepReferenceImage(view.grab().toImage(), "text_playlist_tree");

  // An entry added to a container appears under it.
  Add(fBlock->GetPlaylist(), "D", 10);
  ASSERT_TRUE(ProcessEventsUntil([&] { return ShownRows().size() == 12; }));
  EXPECT_EQ(ShownRows()[5], "C/2");
  EXPECT_EQ(ShownRows()[6], "D/1");

  // Without the option only the bound list's entries show; with it again
  // the tree is made again.
  view.SetPlaylistOptions({poDragSource, poDragDestination});
  EXPECT_EQ(ShownRows(), (std::vector<std::string>{"Intro/0", "Block/0", "Regions/0", "Outro/0"}));
  view.SetPlaylistOptions(Tree);
  EXPECT_EQ(ShownRows().size(), 12u);
}

// An entry cued inside its file shows and sorts by what it plays, as the
// playlist grid does, not by the file's length.
TEST_F(TextPlaylistTreeTest, TheDurationColumnShowsThePlayingTimeNotTheFileLength) {
  struct TCase {
    double CueIn, CueOut;
    const char* Shown;
    int OrderAgainstOutro;
  };
  for (const TCase& c : {TCase{0, 0, "0:30", 1}, TCase{0, 20, "0:20", 0}, TCase{5, 25, "0:20", 0},
                         TCase{12, 0, "0:18", -1}}) {
    SCOPED_TRACE(c.Shown);
    fIntro->SetCuePosition(ptCueIn, c.CueIn);
    fIntro->SetCuePosition(ptCueOut, c.CueOut);
    TTextPlaylistTreeView& view = Show(TTextPlaylistTreeViewOptions{poSorting});
    EXPECT_EQ(view.GetNodeText(*view.Model().Node(RowOf("Intro")), TTextPlaylistTreeView::colDuration).toStdString(),
              c.Shown);
    // Outro plays 20 s.
    const int order = view.CompareNodes(*view.Model().Node(RowOf("Intro")), *view.Model().Node(RowOf("Outro")),
                                        TTextPlaylistTreeView::colDuration);
    EXPECT_EQ(order, c.OrderAgainstOutro);
  }
}

TEST_F(TextPlaylistTreeTest, TheTreeButtonAndTheArrowKeysCloseAndOpenContainers) {
  auto& view = Show(Tree);
  const int block = RowOf("Block");
  // A click on the button closes the block, with its inner container.
  const QRect button = view.TreeButtonRect(block);
  ASSERT_FALSE(button.isEmpty());
  EXPECT_TRUE(view.TreeButtonRect(RowOf("A")).isEmpty());
  QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, button.center());
  EXPECT_EQ(ShownRows(), (std::vector<std::string>{"Intro/0", "Block/0", "Regions/0", "North/1", "N1/2", "South/1",
                                                   "Outro/0"}));
  KeepReferenceImage(view.grab().toImage(), "text_playlist_tree_closed");
  QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, button.center());
  EXPECT_EQ(ShownRows().size(), 11u);

  // Keys on the focused row: Left closes, Right opens, Left on a child goes
  // up to its container.
  struct TKeyCase {
    std::string Focus;
    Qt::Key Key;
    std::string Expected;  // the focused row afterwards and the shown row count
  };
  const std::vector<TKeyCase> cases = {
      {"Inner", Qt::Key_Left, "Inner 10"}, {"Inner", Qt::Key_Right, "Inner 11"}, {"C", Qt::Key_Left, "Inner 11"},
      {"Regions", Qt::Key_Minus, "Regions 8"}, {"Regions", Qt::Key_Plus, "Regions 11"}, {"North", Qt::Key_Left, "North 10"},
      {"North", Qt::Key_Right, "North 11"},
  };
  for (const TKeyCase& c : cases) {
    view.setCurrentIndex(view.Model().index(RowOf(c.Focus), TTextPlaylistTreeView::colTitle));
    QTest::keyClick(&view, c.Key);
    const std::string focused =
        view.GetNodeText(*view.Model().Node(view.currentIndex().row()), TTextPlaylistTreeView::colTitle).toStdString();
    EXPECT_EQ(focused + " " + std::to_string(ShownRows().size()), c.Expected) << c.Focus << " key " << c.Key;
  }
}

TEST_F(TextPlaylistTreeTest, ASelectionStaysWithinTheListOfTheFocusedRow) {
  // A click, then a Shift-click: the rows selected (those of the focused
  // row's list only), and what a copy would take.
  struct TSelectCase {
    std::string Click, ShiftClick;
    std::string Expected;
  };
  const std::vector<TSelectCase> cases = {
      {"A", "Inner", "A B Inner"},
      {"Intro", "A", "A"},
      {"A", "Regions", "Regions"},
      {"Intro", "Outro", "Intro Block Regions Outro"},
      {"B", "C", "C"},
  };
  auto& view = Show(Tree);
  for (const TSelectCase& c : cases) {
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, CellRect(RowOf(c.Click)).center());
    QTest::mouseClick(view.viewport(), Qt::LeftButton, Qt::ShiftModifier, CellRect(RowOf(c.ShiftClick)).center());
    TRef<IPlaylist> selection = Supports<IPlaylist>(view.GetSelection());
    std::string titles;
    for (int32_t i = 0; i < selection->GetCount(); ++i) titles += (i ? " " : "") + selection->GetItem(i)->GetTitle();
    EXPECT_EQ(titles, c.Expected) << c.Click << " to " << c.ShiftClick;
    EXPECT_EQ(view.GetSelectionParent().get(), view.ParentListOfRow(RowOf(c.ShiftClick)).get());
  }
  // A header click of a sorting view keeps the rows of containers under them.
  view.SetPlaylistOptions({poDragSource, poDragDestination, poSorting, poExpandContainers});
  const QPoint title(view.header()->sectionViewportPosition(TTextPlaylistTreeView::colTitle) + 20,
                     view.header()->height() / 2);
  QTest::mouseClick(view.header()->viewport(), Qt::LeftButton, {}, title);
  QTest::mouseClick(view.header()->viewport(), Qt::LeftButton, {}, title);
  ProcessEvents();
  EXPECT_EQ(ShownRows(), (std::vector<std::string>{"Regions/0", "North/1", "N1/2", "South/1", "Outro/0", "Intro/0",
                                                   "Block/0", "A/1", "B/1", "Inner/1", "C/2"}));
}

TEST_F(TextPlaylistTreeTest, DropsGoIntoContainersAndRegionsByWhereTheyLand) {
  // Where: the row and the part of it (top, middle or bottom) or empty space.
  struct TDropCase {
    std::string Row;
    char Part;  // 't', 'm', 'b'; ' ' below the last row
    Qt::KeyboardModifiers Modifiers;
    std::string Expected;
  };
  const std::string regions = "Regions{North[N1] South[]}";
  const std::vector<TDropCase> cases = {
      {"Block", 'm', {}, "Intro Block{A B Inner{C} X} " + regions + " Outro"},
      {"A", 't', {}, "Intro Block{X A B Inner{C}} " + regions + " Outro"},
      {"B", 'b', {}, "Intro Block{A B X Inner{C}} " + regions + " Outro"},
      {"Inner", 'm', {}, "Intro Block{A B Inner{C X}} " + regions + " Outro"},
      {"C", 't', {}, "Intro Block{A B Inner{X C}} " + regions + " Outro"},
      {"North", 'm', {}, "Intro Block{A B Inner{C}} Regions{North[N1 X] South[]} Outro"},
      {"South", 't', {}, "Intro Block{A B Inner{C}} Regions{North[N1] South[X]} Outro"},
      {"N1", 't', {}, "Intro Block{A B Inner{C}} Regions{North[X N1] South[]} Outro"},
      {"Intro", 't', {}, "X Intro Block{A B Inner{C}} " + regions + " Outro"},
      {"Block", 'b', {}, "Intro Block{A B Inner{C}} X " + regions + " Outro"},
      {"", ' ', {}, "Intro Block{A B Inner{C}} " + regions + " Outro X"},
      {"Block", 'm', Qt::ShiftModifier, "Intro Block{A B Inner{C} Container{X}} " + regions + " Outro"},
  };
  const std::string original = Describe(fPlaylist);
  for (const TDropCase& c : cases) {
    SetUp();
    auto& view = Show(Tree);
    ASSERT_EQ(Describe(fPlaylist), original);
    // An entry from another running copy of the program.
    TRef<IPlaylist> dragged = CreatePlaylist(Inst());
    Add(dragged, "X", 5);
    QMimeData data;
    data.setData("Tessaron Playlist", QByteArray::fromStdString(dragged->GetXML(true)));
    QPoint pos;
    if (c.Row.empty()) {
      pos = QPoint(200, view.viewport()->height() - 5);
    } else {
      const QRect rect = CellRect(RowOf(c.Row));
      pos = QPoint(rect.center().x(), c.Part == 't' ? rect.top() + 1 : c.Part == 'b' ? rect.bottom() - 1 : rect.center().y());
    }
    EXPECT_TRUE(DropAt(data, pos, c.Modifiers)) << c.Row << " " << c.Part;
    EXPECT_EQ(Describe(fPlaylist), c.Expected) << c.Row << " " << c.Part;
    fView.reset();
  }
}

TEST_F(TextPlaylistTreeTest, CopiedFilesArePastedAsEntriesWithTheirDurationsWhereTheFocusIs) {
  const std::filesystem::path folder = fInstance->Folder();
  MakeSilence(folder / "jingle.wav", 2.5);
  MakeSilence(folder / "long.flac", 61);
  struct TPasteCase {
    std::string Focus;  // empty: no focus
    Qt::KeyboardModifiers Modifiers;
    std::string Expected;
  };
  const std::string regions = "Regions{North[N1] South[]}";
  const std::vector<TPasteCase> cases = {
      {"B", {}, "Intro Block{A jingle long B Inner{C}} " + regions + " Outro"},
      {"N1", {}, "Intro Block{A B Inner{C}} Regions{North[jingle long N1] South[]} Outro"},
      {"Outro", {}, "Intro Block{A B Inner{C}} " + regions + " jingle long Outro"},
      {"", {}, "Intro Block{A B Inner{C}} " + regions + " Outro jingle long"},
  };
  for (const TPasteCase& c : cases) {
    SetUp();
    auto& view = Show(Tree);
    // A file manager's copy: the files' addresses and nothing else.
    auto* data = new QMimeData();
    data->setUrls({QUrl::fromLocalFile(QString::fromStdString((folder / "jingle.wav").string())),
                   QUrl::fromLocalFile(QString::fromStdString((folder / "long.flac").string()))});
    QApplication::clipboard()->setMimeData(data);
    ProcessEvents();
    if (!c.Focus.empty()) QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, CellRect(RowOf(c.Focus)).center());
    else view.setCurrentIndex({});
    view.UpdatePopupMenu();
    EXPECT_TRUE(view.PasteAction()->isEnabled());
    QTest::keyClick(&view, Qt::Key_V, Qt::ControlModifier);
    ProcessEvents();
    EXPECT_EQ(Describe(fPlaylist), c.Expected) << c.Focus;
    fView.reset();
  }
  // The pasted entries are file items with their durations ("1:01" of the longer).
  TRef<IPlaylist> outer = fPlaylist;
  ASSERT_EQ(outer->GetCount(), 6);
  EXPECT_TRUE(Supports<IFilePlaylistItem>(outer->GetItem(4)));
  EXPECT_NEAR(outer->GetItem(4)->GetDuration(), 2.5, 0.05);
  EXPECT_NEAR(outer->GetItem(5)->GetDuration(), 61, 0.05);

  // Files dropped with Shift become one container holding them.
  SetUp();
  auto& view = Show(Tree);
  QMimeData files;
  files.setUrls({QUrl::fromLocalFile(QString::fromStdString((folder / "jingle.wav").string()))});
  EXPECT_TRUE(DropAt(files, CellRect(RowOf("Intro")).topLeft() + QPoint(4, 1), Qt::ShiftModifier));
  EXPECT_EQ(Describe(fPlaylist), "Container{jingle} Intro Block{A B Inner{C}} Regions{North[N1] South[]} Outro");
  (void)view;
}

}  // namespace
}  // namespace tessaron::test
