/*
 * Drives the browser panels and their host as real Qt widgets and checks what they show, save and
 * hand on. One fixture builds a test instance with a temporary folder, writes playlist files there
 * and opens forms on them. Because views fill in through the event loop, its tests change the data
 * first, then process events until the rows appear, and read the cells last. The other fixture
 * runs a playback control with its grid and passes drag data between browsers and playlist. Forms
 * and grids hold on to the instance or the control, so they have to be gone before the fixture
 * tears those down.
 */
#include <QFontMetrics>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QTreeView>
#include <QtTest/QTest>
#include <cmath>
#include <filesystem>

#include "BrowserTestSupport.h"
#include "framework/SXMLDocument.h"
#include "framework/TimeHelpers.h"
#include "browsers/ClockBrowser.h"
#include "browsers/DirectoryBrowser.h"
#include "browsers/DirectoryListModel.h"
#include "playoutwindow/PlaybackTreeView.h"
#include "gui/PlaylistDialogs.h"
#include "browsers/PlaylistFileBrowser.h"
#include "editors/TextPlaylistTreeView.h"
#include "interfaces/Playlist.h"
#include "model/Factory.h"
#include "model/PlaylistItemFactory.h"
#include "model/QXPPlaylistStorage.h"
#include "playout/PlaybackTestSupport.h"

namespace tessaron {
namespace {

namespace fs = std::filesystem;

// Every field is derived from the title, so a test that knows the title can predict the rest:
// "One" gives "/music/One.wav" and "Artist of One". No file is created at that path.
TRef<IPlaylistItem> NamedItem(const TRef<IInstanceData>& iInstance, const std::string& iTitle,
                              const std::string& iComment = {}) {
  TRef<IPlaylistItem> item = CreatePlaylistItemByClassID(iInstance, "File");
  Supports<IFilePlaylistItem>(item)->SetFilename("/music/" + iTitle + ".wav");
  item->SetTitle(iTitle);
  item->SetArtist("Artist of " + iTitle);
  item->SetComment(iComment);
  // In seconds: 61 is one minute and one second, which the Duration column is expected to show as
  // "1:01".
  item->SetDuration(61);
  return item;
}

// Reads the Title column's text as the view renders it, not the item's own title. The two differ
// when the Artist column is hidden, because the cell then holds the artist as well.
std::vector<std::string> ViewTitles(TTextPlaylistTreeView* iView) {
  std::vector<std::string> titles;
  for (int row = 0; row < iView->Model().NodeCount(); ++row)
    titles.push_back(StdStr(iView->GetNodeText(*iView->Model().Node(row), TTextPlaylistTreeView::colTitle)));
  return titles;
}

class PlaylistBrowsersTest : public ::testing::Test {
 protected:
  // The storages must be registered before WritePlaylist saves a .qxp file, and the browser
  // classes before GetBrowserClasses is asked for its list.
  void SetUp() override {
    RegisterQXPPlaylistStorages(inst->GetFactory());
    RegisterBrowserClasses(inst->GetFactory());
  }
  // Each call writes the same file, so a second call in a test replaces the contents under a path
  // that a browser already has open.
  std::string WritePlaylist(const std::vector<std::string>& iTitles) {
    TRef<IPlaylist> playlist = CreatePlaylist(inst);
    // The reference returned by NamedItem is a temporary that lives until the end of the whole
    // statement, so the item still exists while Add runs.
    for (const std::string& title : iTitles) playlist->Add(TRef<IInterface>(NamedItem(inst, title).get()));
    const std::string path = (fDir.Path() / "morning.qxp").string();
    playlist->SaveToFile(path);
    return path;
  }
  // Takes the form over and returns it under its concrete type, shown at a fixed size so that rows
  // and columns have real geometry.
  template <class T>
  std::unique_ptr<T> NewBrowser(std::unique_ptr<TBaseBrowserForm> iForm) {
    // The cast is unchecked: T has to be the class whose attributes were passed to the creating
    // function. Ownership moves from iForm to the new pointer without a gap.
    std::unique_ptr<T> form(static_cast<T*>(iForm.release()));
    form->resize(300, 300);
    form->show();
    return form;
  }
  std::unique_ptr<TPlaylistFileBrowserForm> NewFileBrowser(const std::string& iFilename) {
    return NewBrowser<TPlaylistFileBrowserForm>(std::unique_ptr<TBaseBrowserForm>(
        TPlaylistFileBrowserForm::CreateInstanceFile(FormClassOf<TPlaylistFileBrowserForm>(), inst, iFilename)));
  }

  // Declared before inst, which is initialised from it. A test's local forms are destroyed before
  // these members, so the instance outlives them.
  TRef<test::TBrowserTestInstance> instance = test::NewBrowserTestInstance();
  TRef<IInstanceData> inst{instance.get()};
  test::TTempDir fDir;
};

// Checks the visible columns of a loaded file, then uses mouse events to see that an insert hands
// out a copy and leaves the browser's own list alone.
TEST_F(PlaylistBrowsersTest, APlaylistFileIsShownReadOnly) {
  const std::string path = WritePlaylist({"One", "Two", "Three"});
  auto form = NewFileBrowser(path);
  TTextPlaylistTreeView* view = form->GetTreeView();
  // An assertion rather than an expectation, because Node(0) and the row rectangle below need the
  // rows to be there.
  ASSERT_TRUE(test::ProcessEventsUntil([&] { return view->Model().NodeCount() == 3; }));
  EXPECT_EQ(ViewTitles(view), (std::vector<std::string>{"One", "Two", "Three"}));
  EXPECT_EQ(form->GetCaption(), "Playlist");
  EXPECT_EQ(form->GetImage(), BI_FILE);
  // #, Title, Artist and Duration.
  for (int column : {TTextPlaylistTreeView::colNumber, TTextPlaylistTreeView::colTitle,
                     TTextPlaylistTreeView::colArtist, TTextPlaylistTreeView::colDuration})
    EXPECT_FALSE(view->isColumnHidden(column)) << column;
  EXPECT_TRUE(view->isColumnHidden(TTextPlaylistTreeView::colTime));
  EXPECT_EQ(StdStr(view->GetNodeText(*view->Model().Node(0), TTextPlaylistTreeView::colDuration)), "1:01");
  EXPECT_TRUE(view->GetReadOnly());
  // A double click inserts copies of the selected rows.
  TRef<IPlaylist> inserted;
  // The handler's list is kept in a variable outside the lambda, so it can be examined after the
  // mouse event has returned.
  form->SetOnInsert([&](QObject*, const TRef<IPlaylist>& iItems, TInsertPosition) { inserted = iItems; });
  const QRect rect = view->visualRect(view->Model().index(1, TTextPlaylistTreeView::colTitle));
  // The plain click makes row 1 the selection before the double click, so exactly one item, "Two",
  // is expected.
  QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, rect.center());
  QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, rect.center());
  ASSERT_TRUE(inserted);
  ASSERT_EQ(inserted->GetCount(), 1);
  EXPECT_EQ(inserted->GetItem(0)->GetTitle(), "Two");
  // Different addresses show that the inserted item is a copy and not the browser's own object.
  EXPECT_NE(inserted->GetItem(0).get(), form->GetPlaylist()->GetItem(1).get());
  EXPECT_EQ(form->GetPlaylist()->GetCount(), 3);
  test::KeepReferenceImage(form->grab().toImage(), "playlist_file_browser");
}

// In the browser column of a 1366 x 768 screen every shown column of the
// playlist file browser and the recycle bin stays on screen, each at least
// as wide as its title.
TEST_F(PlaylistBrowsersTest, EveryShownColumnFitsTheBrowsersColumn) {
  const std::string path = WritePlaylist({"One", "Two", "Three"});
  // Held as the common base class, since the loop needs no more than the caption, the size and the
  // tree view.
  std::vector<std::unique_ptr<TBasePlaylistBrowserForm>> forms;
  forms.push_back(NewFileBrowser(path));
  forms.push_back(NewBrowser<TRecycleBinBrowserForm>(std::unique_ptr<TBaseBrowserForm>(
      TBaseBrowserForm::CreateInstanceDefault(FormClassOf<TRecycleBinBrowserForm>(), inst))));
  for (auto& form : forms) {
    SCOPED_TRACE(form->GetCaption());
    // Narrower than the 300 pixels given by NewBrowser, so the columns have to adapt. The events
    // must be processed before measuring, or the header could still have its old layout.
    form->resize(270, 300);
    test::ProcessEvents();
    TTextPlaylistTreeView* view = form->GetTreeView();
    // Measured with the header's font, as that is the font the titles are drawn in and it may
    // differ from the view's.
    const QFontMetrics titles(view->header()->font());
    for (int column = 0; column < view->header()->count(); ++column) {
      if (view->isColumnHidden(column)) continue;
      SCOPED_TRACE(column);
      // Position plus width is the column's right edge in viewport coordinates: a column at 200
      // that is 60 wide ends at 260, which has to lie within the viewport's width.
      const int right = view->header()->sectionViewportPosition(column) + view->header()->sectionSize(column);
      EXPECT_LE(right, view->viewport()->width());
      const QString title = view->model()->headerData(column, Qt::Horizontal).toString();
      // Stops the columns from passing the edge check above merely by being squeezed until their
      // titles are cut off.
      EXPECT_GE(view->header()->sectionSize(column), titles.horizontalAdvance(title));
    }
  }
}

// Follows one browser through three states of its file: replaced, where Reload shows the new rows;
// deleted, where Reload throws and the old rows stay; and restored from XML with the file gone,
// where the form is created without an error and has no items.
TEST_F(PlaylistBrowsersTest, RefreshShowsTheNewContentsAndAGoneFileLeavesItEmpty) {
  const std::string path = WritePlaylist({"One", "Two"});
  auto form = NewFileBrowser(path);
  // Overwrites the file the browser has open; the browser learns of it through the Reload that
  // follows.
  WritePlaylist({"Three"});
  form->Reload();
  ASSERT_TRUE(test::ProcessEventsUntil([&] { return form->GetTreeView()->Model().NodeCount() == 1; }));
  EXPECT_EQ(ViewTitles(form->GetTreeView()), (std::vector<std::string>{"Three"}));
  // Saved, the file deleted, reopened from the desktop: empty, same caption.
  form->SetCustomCaption("Morning");
  TRef<ISXMLDocument> document = CreateXMLDoc();
  // The node is taken while the file still exists. It carries the path and the custom caption,
  // which is why "Morning" can come back later without the file.
  TRef<ISXMLNode> node = form->SaveAsXML(document);
  EXPECT_EQ(node->GetAttribute("Filename"), path);
  fs::remove(path);
  EXPECT_THROW(form->Reload(), Exception);
  EXPECT_EQ(ViewTitles(form->GetTreeView()), (std::vector<std::string>{"Three"}));
  // Position 2 follows the folder and folder tree browsers in registration order. The next line
  // confirms the class before the form is cast to it.
  auto adapter = GetBrowserClasses(inst, IBrowser::IID)[2];
  ASSERT_EQ(adapter->GetClassID(), "PlaylistFileBrowser");
  auto reopened = NewBrowser<TPlaylistFileBrowserForm>(
      std::unique_ptr<TBaseBrowserForm>(adapter->CreateInstanceXML(inst, node)));
  EXPECT_EQ(reopened->GetCaption(), "Morning");
  EXPECT_EQ(reopened->GetPlaylist()->GetCount(), 0);
}

TEST_F(PlaylistBrowsersTest, TheAddDialogOpensAPlaylistFileOrNothing) {
  const std::string path = WritePlaylist({"One"});
  std::string choice = path;
  TFileDialogRequest asked;
  // Answers in place of the dialog and keeps the request for inspection. The lambda refers to
  // local variables, so the runner is reset before the test ends.
  SetFileDialogRunner([&](const TFileDialogRequest& iRequest) {
    asked = iRequest;
    TFileDialogAnswer answer;
    // The variable choice steers the answer: a path means accepted with that file, an empty string
    // means cancelled.
    answer.Accepted = !choice.empty();
    if (answer.Accepted) answer.Files = {choice};
    return answer;
  });
  auto adapter = GetBrowserClasses(inst, IBrowser::IID)[2];
  std::unique_ptr<TBaseBrowserForm> form(adapter->CreateInstanceInteractive(inst));
  ASSERT_NE(form, nullptr);
  EXPECT_NE(asked.Filter.find("*.qxp"), std::string::npos) << asked.Filter;
  EXPECT_EQ(static_cast<TPlaylistFileBrowserForm*>(form.get())->GetPlaylist()->GetCount(), 1);
  // From here on the runner reports a cancelled dialog, and the adapter has to return a null
  // pointer instead of an empty browser.
  choice.clear();
  EXPECT_EQ(adapter->CreateInstanceInteractive(inst), nullptr);
  SetFileDialogRunner(nullptr);
}

// Adds items to the instance's recycle bin while the browser is already open, so the rows have to
// come from change notification and not from an initial load.
TEST_F(PlaylistBrowsersTest, TheRecycleBinFollowsTheBinWithTheStartTimes) {
  auto form = NewBrowser<TRecycleBinBrowserForm>(std::unique_ptr<TBaseBrowserForm>(
      TBaseBrowserForm::CreateInstanceDefault(FormClassOf<TRecycleBinBrowserForm>(), inst)));
  TTextPlaylistTreeView* view = form->GetTreeView();
  EXPECT_TRUE(view->isColumnHidden(TTextPlaylistTreeView::colNumber));
  EXPECT_FALSE(view->isColumnHidden(TTextPlaylistTreeView::colTime));
  EXPECT_TRUE(view->isColumnHidden(TTextPlaylistTreeView::colArtist));
  TRef<IPlaylist> bin = Supports<IPlaylist>(instance->GetRecycleBin());
  bin->Add(TRef<IInterface>(NamedItem(inst, "Played").get()));
  // The start time is set on the entry's metadata in the bin, after the item was added. The second
  // item gets none, and its Time cell has to be empty.
  bin->GetMetadata(0)->SetStartTime(sttStarted, EncodeDateTime(2026, 12, 13, 14, 30, 5, 0));
  bin->Add(TRef<IInterface>(NamedItem(inst, "Never started").get()));
  ASSERT_TRUE(test::ProcessEventsUntil([&] { return view->Model().NodeCount() == 2; }));
  test::ProcessEvents();
  // The title with the artist, as the Artist column is hidden.
  EXPECT_EQ(ViewTitles(view), (std::vector<std::string>{"Played - Artist of Played", "Never started - Artist of Never started"}));
  // The expected text comes from the same formatter and the same moment, so the test prescribes no
  // particular time format.
  EXPECT_EQ(StdStr(view->GetNodeText(*view->Model().Node(0), TTextPlaylistTreeView::colTime)),
            FormatDateTimeEx("tt", EncodeDateTime(2026, 12, 13, 14, 30, 5, 0)));
  EXPECT_EQ(StdStr(view->GetNodeText(*view->Model().Node(1), TTextPlaylistTreeView::colTime)), "");
  // In the browsers' column the time shows whole.
  form->resize(270, 300);
  test::ProcessEvents();
  EXPECT_EQ(test::CutOffTexts(view, {TTextPlaylistTreeView::colTime}), std::vector<std::string>{});
  test::KeepReferenceImage(form->grab().toImage(), "recycle_bin_browser");
}

// Compares the label with the instance's corrected time, before and after the correction changes,
// and then checks how the font adapts to the width.
TEST_F(PlaylistBrowsersTest, TheClockFollowsTheTimeCorrection) {
  auto form = NewBrowser<TClockBrowserForm>(std::unique_ptr<TBaseBrowserForm>(
      TBaseBrowserForm::CreateInstanceDefault(FormClassOf<TClockBrowserForm>(), inst)));
  // Evaluated afresh at each poll. The label and the current time are read separately and may
  // briefly differ around a change of second, so a single comparison would not be enough.
  auto shows = [&] { return StdStr(form->lblTime->text()) == FormatDateTimeEx("tt", inst->FakeNow()); };
  EXPECT_TRUE(test::ProcessEventsUntil(shows, 1500));
  // The correction is a fraction of a day: 1/24 is 3600 seconds and 7/86400 is seven, together
  // 3607. The seven seconds change the seconds shown too, not just the hour.
  instance->SetTimeCorrection(1.0 / 24 + 7.0 / 86400);  // an hour and seven seconds ahead
  EXPECT_TRUE(test::ProcessEventsUntil(shows, 1500));
  // 64 pixels high where the column has room; smaller in a narrower one,
  // where the time still shows whole and asks for no more width.
  for (const int width : {600, 200}) {
    form->resize(width, 200);
    test::ProcessEvents();
    const QFont font = form->lblTime->font();
    // Compares two conditions: at 600 the font must be 64 pixels high, at 200 it must be some
    // other size.
    EXPECT_EQ(font.pixelSize() == 64, width == 600) << width;
    EXPECT_LE(QFontMetrics(font).horizontalAdvance(form->lblTime->text()), form->lblTime->width()) << width;
    // A small minimum width lets the column be made narrow again; a label that insisted on its
    // current text width would hold it open.
    EXPECT_LE(form->minimumSizeHint().width(), 100) << width;
  }
  EXPECT_EQ(form->lblTime->alignment(), Qt::AlignCenter);
  // A clock has nothing to select, yet callers get an empty playlist they can use without checking
  // for null.
  EXPECT_EQ(form->GetSelection()->GetCount(), 0);
  test::KeepReferenceImage(form->grab().toImage(), "clock_browser");
  // The LED clock stands in with the same text while no module made its window.
  auto led = NewBrowser<TLEDClockBrowserForm>(std::unique_ptr<TBaseBrowserForm>(
      TBaseBrowserForm::CreateInstanceDefault(FormClassOf<TLEDClockBrowserForm>(), inst)));
  ASSERT_NE(led->GetClock(), nullptr);
  EXPECT_EQ(led->GetImage(), BI_CLOCK);
}

// Page 0 is the clock and page 1 the comment viewer. A cursor command and a refresh have to pass
// through the host without an exception and without changing the number of browsers.
TEST_F(PlaylistBrowsersTest, CommandsAndRefreshDoNothingOnTheSmallBrowsers) {
  std::unique_ptr<TBaseBrowserHostForm> host(CreateBrowserHost(nullptr, inst));
  host->AddBrowser(TBaseBrowserForm::CreateInstanceDefault(FormClassOf<TClockBrowserForm>(), inst));
  host->AddBrowser(TBaseBrowserForm::CreateInstanceDefault(FormClassOf<TCommentViewerBrowserForm>(), inst));
  for (int page : {0, 1}) {
    host->SetIndex(page);
    host->ExecuteCommand("BROWSER CURSOR UP");
    host->RefreshActiveBrowser();
  }
  EXPECT_EQ(host->GetCount(), 2);
}

// Drops a view with three selected rows and expects the first one's comment, then checks that
// refused sources leave that text in place.
TEST_F(PlaylistBrowsersTest, TheCommentViewerShowsTheFirstDroppedItemsComment) {
  auto form = NewBrowser<TCommentViewerBrowserForm>(std::unique_ptr<TBaseBrowserForm>(
      TBaseBrowserForm::CreateInstanceDefault(FormClassOf<TCommentViewerBrowserForm>(), inst)));
  TRef<IPlaylist> playlist = CreatePlaylist(inst);
  for (const char* title : {"One", "Two", "Three"})
    playlist->Add(TRef<IInterface>(NamedItem(inst, title, std::string("Comment of ") + title).get()));
  // A list view without a parent serves as the drag source; it is never shown, as its selection is
  // enough for the drop.
  TTextPlaylistTreeView source(nullptr, "", inst);
  source.SetList(TRef<IBaseList>(playlist.get()));
  source.selectAll();
  ASSERT_TRUE(form->CanDrop(&source));
  ASSERT_TRUE(form->Drop(&source));
  EXPECT_EQ(StdStr(form->memComment->toPlainText()), "Comment of One");
  // Files from the file system (no list view) are refused.
  QTreeView files;
  // A plain QTreeView is a widget but no playlist view, so it is turned down, and so is a null
  // source.
  EXPECT_FALSE(form->CanDrop(&files));
  EXPECT_FALSE(form->Drop(&files));
  EXPECT_FALSE(form->CanDrop(nullptr));
  EXPECT_EQ(StdStr(form->memComment->toPlainText()), "Comment of One");
  EXPECT_EQ(form->memComment->font().pixelSize(), 16);
}

// A stand-in for the database browsers registered in their place.
class TStandInDatabaseBrowser : public TBaseBrowserForm {
 public:
  // The ID is what GetClassID returns and the description is the text in the Add menu; the
  // registration test looks for both.
  TESSARON_CLASS_ATTRIBUTES(TStandInDatabaseBrowser, .ID = "StandInDatabaseBrowser", .Description = "Database");
  using TBaseBrowserForm::TBaseBrowserForm;
  TBrowserImage GetImage() override { return BI_DATABASE; }
};

// Checks the order twice, as menu texts with their separators and as class IDs, because the menu
// groups the entries while the list of classes is flat.
TEST(BrowserRegistrationTest, TheAddMenuListsTheProgramsBrowsersInOrder) {
  TRef<test::TBrowserTestInstance> instance = test::NewBrowserTestInstance();
  TRef<IInstanceData> inst(instance.get());
  // The callback decides which database browsers are registered and at what point: its class has
  // to come after the playlist browser and before the clock.
  RegisterBrowserClasses(inst->GetFactory(), [](const TRef<IFactory>& iFactory) {
    RegisterBrowserClass<TStandInDatabaseBrowser>(iFactory, IBrowser::IID);
  });
  std::unique_ptr<TBaseBrowserHostForm> host(CreateBrowserHost(nullptr, inst));
  std::vector<std::string> texts;
  // Separators are written as "-", so the grouping can be compared together with the texts.
  for (QAction* action : host->GetAddMenu()->actions()) texts.push_back(action->isSeparator() ? "-" : StdStr(action->text()));
  EXPECT_EQ(texts, (std::vector<std::string>{"Folder", "Folder Tree", "Playlist", "-", "Database", "-", "Clock",
                                             "LED Clock", "Comment Viewer", "-", "Recycle Bin", "-"}));
  std::vector<std::string> ids;
  for (auto& c : GetBrowserClasses(inst, IBrowser::IID)) ids.push_back(c->GetClassID());
  EXPECT_EQ(ids, (std::vector<std::string>{"DirectoryBrowser", "DirectoryTreeBrowser", "PlaylistFileBrowser",
                                           "StandInDatabaseBrowser", "ClockBrowser", "LEDClockBrowser",
                                           "CommentViewerBrowser", "RecycleBinBrowser"}));
}

// Every kind of browser in a desktop: saved, loaded into a new host,
// saved again, the same text.
TEST_F(PlaylistBrowsersTest, ADesktopOfEveryBrowserRoundTrips) {
  const std::string playlist = WritePlaylist({"One", "Two"});
  fs::create_directory(fDir.Path() / "music");
  for (bool tabs : {false, true}) {
    // Written before either host of this round is created, so both are built under the same style.
    instance->GetConfig()->WriteOnOff("gui", "Browser", "OldStyle", tabs);
    std::unique_ptr<TBaseBrowserHostForm> host(CreateBrowserHost(nullptr, inst));
    host->resize(260, 420);
    host->show();
    host->AddBrowser(TBaseDirectoryBrowserForm::CreateInstanceDirectory(FormClassOf<TDirectoryBrowserForm>(), inst,
                                                                        (fDir.Path() / "music").string()));
    // The ampersand has a special meaning in XML and in Qt's label texts, so this caption shows
    // whether it is escaped on saving and restored on loading.
    host->AddBrowser(TBaseDirectoryBrowserForm::CreateInstanceDirectory(
        FormClassOf<TDirectoryTreeBrowserForm>(), inst, fDir.Path().string(), "All & everything"));
    host->AddBrowser(
        TPlaylistFileBrowserForm::CreateInstanceFile(FormClassOf<TPlaylistFileBrowserForm>(), inst, playlist, "Morning"));
    host->AddBrowser(TBaseBrowserForm::CreateInstanceDefault(FormClassOf<TClockBrowserForm>(), inst));
    host->AddBrowser(TBaseBrowserForm::CreateInstanceDefault(FormClassOf<TCommentViewerBrowserForm>(), inst, "Notes"));
    host->AddRecycleBinBrowser();
    // Page 2 is the playlist browser. An index other than 0 shows that the active page is really
    // stored.
    host->SetIndex(2);
    // Builds a fresh document for each call, so the two saved texts depend on nothing but the host
    // passed in.
    auto save = [](TBaseBrowserHostForm& iHost) {
      TRef<ISXMLDocument> document = CreateXMLDoc();
      TRef<ISXMLNode> root = document->CreateElement("Tessaron");
      document->SetDocumentElement(root);
      iHost.SaveDesktopContents(document, root, false);
      return root->GetXML(true);
    };
    const std::string first = save(*host);
    test::ProcessEvents();
    test::KeepReferenceImage(host->grab().toImage(), tabs ? "browser_host_tabs" : "browser_host_pane");
    std::unique_ptr<TBaseBrowserHostForm> other(CreateBrowserHost(nullptr, inst));
    other->LoadDesktopContents(CreateXMLDocFromXML(first)->GetDocumentElement());
    ASSERT_EQ(other->GetCount(), 6);
    EXPECT_EQ(other->GetIndex(), 2);
    EXPECT_EQ(other->GetBrowser(1)->GetCaption(), "All & everything");
    EXPECT_EQ(static_cast<TPlaylistFileBrowserForm*>(other->GetBrowser(2))->GetPlaylist()->GetCount(), 2);
    // Comparing the whole text also covers settings that have no check of their own: anything
    // written by the first save and lost on loading makes the two differ.
    EXPECT_EQ(save(*other), first);
  }
}

// Against a real playback control and its grid.
class BrowserPlayoutTest : public test::PlaybackFixture {
 protected:
  // Runs the base class first and then replaces its factory creator, so that the other services
  // stay as the playback fixture set them up.
  void AddCreators(TInstanceServiceCreators& ioCreators) override {
    PlaybackFixture::AddCreators(ioCreators);
    ioCreators.Factory = [](const TRef<IInstanceData>& iInstance) {
      TRef<TFactory> factory = MakeRef<TFactory>(iInstance.get());
      TRef<IFactory> result(factory.get());
      RegisterItemModelClasses(result);
      RegisterBassFileTypeHandler(result);
      // Lets files dropped on the grid be turned into playlist items.
      InstallFileItemCreator(result);
      RegisterBrowserClasses(result);
      return result;
    };
  }
  // The section is appended directly, so the base text has to end with a line break. The two
  // extensions are those of the files in the folder test.
  std::string ConfigText() override {
    return PlaybackFixture::ConfigText() + "[Options]\nExtraFileExtensions=wav flac\n";
  }
  // The grid refers to the playback control, so it and the browsers go first, then events still
  // pending are handled, and only then does the base class tear down.
  void TearDown() override {
    fGrid.reset();
    fBrowsers.clear();
    test::ProcessEvents();
    PlaybackFixture::TearDown();
  }
  // Creates a new grid on each call and destroys the previous one, so a reference from an earlier
  // call is no longer valid afterwards.
  TPlaybackTreeView& Grid() {
    fGrid = std::make_unique<TPlaybackTreeView>(nullptr, TRef<IPlaybackControl>(&Control()), Inst());
    fGrid->resize(800, 400);
    fGrid->show();
    test::ProcessEvents();
    return *fGrid;
  }
  // Takes ownership of the form and returns a plain pointer that is valid until TearDown. T must
  // be the form's real class, as the cast is unchecked.
  template <class T>
  T* Show(TBaseBrowserForm* iForm) {
    fBrowsers.emplace_back(iForm);
    iForm->resize(300, 300);
    iForm->show();
    return static_cast<T*>(iForm);
  }
  // The playback side settles first, so that changes it has announced by then reach the widgets
  // when the events are processed.
  void Sync() {
    Settle();
    test::ProcessEvents();
  }

  std::unique_ptr<TPlaybackTreeView> fGrid;
  std::vector<std::unique_ptr<TBaseBrowserForm>> fBrowsers;
};

TEST_F(BrowserPlayoutTest, TwoFilesDraggedFromAFolderIntoTheGridBecomeTwoItemsWithTheirDurations) {
  const fs::path folder = fDir.Path() / "folder";
  fs::create_directory(folder);
  // The three lengths differ, so the durations checked at the end also tell which file became
  // which item. The third file is not dragged and must not turn up.
  test::MakeSilence(folder / "first.wav", 3);
  test::MakeSilence(folder / "second.flac", 4);
  test::MakeSilence(folder / "third.wav", 5);
  Add(Item("Song", 2));
  TPlaybackTreeView& grid = Grid();
  auto* browser = Show<TDirectoryBrowserForm>(TBaseDirectoryBrowserForm::CreateInstanceDirectory(
      FormClassOf<TDirectoryBrowserForm>(), Inst(), folder.string()));
  ASSERT_EQ(browser->GetModel()->Count(), 3);
  // What a drag of the first two rows carries, dropped on the grid's row.
  std::unique_ptr<QMimeData> data(
      browser->GetModel()->mimeData({browser->GetModel()->index(0, 0), browser->GetModel()->index(1, 0)}));
  // Below row 0 means directly after "Song", so the two files become items 1 and 2 in the order
  // they were dragged.
  ASSERT_TRUE(grid.Drop(data.get(), browser->GetVirtualTree(), 0, TDropMode::Below, {}));
  Sync();
  ASSERT_EQ(Titles(), (std::vector<std::string>{"Song", "first", "second"}));
  TReadScope read(Control());
  EXPECT_NEAR(Control().GetItem(1)->GetDuration(), 3, 0.05);
  EXPECT_NEAR(Control().GetItem(2)->GetDuration(), 4, 0.05);
}

// Takes an item on a round trip: deleted from the playlist, shown in the bin, and dragged from
// there back to its old place.
TEST_F(BrowserPlayoutTest, RemovedItemsAppearInTheRecycleBinAndCanBeDraggedBack) {
  for (const char* title : {"One", "Two", "Three"}) Add(Item(title, 2));
  TPlaybackTreeView& grid = Grid();
  auto* bin = Show<TRecycleBinBrowserForm>(
      TBaseBrowserForm::CreateInstanceDefault(FormClassOf<TRecycleBinBrowserForm>(), Inst()));
  InUpdate([&] { Control().Delete(1); });
  Sync();
  TTextPlaylistTreeView* view = bin->GetTreeView();
  ASSERT_TRUE(test::ProcessEventsUntil([&] { return view->Model().NodeCount() == 1; }));
  EXPECT_EQ(ViewTitles(view), (std::vector<std::string>{"Two"}));
  EXPECT_EQ(Titles(), (std::vector<std::string>{"One", "Three"}));
  view->selectAll();
  std::unique_ptr<QMimeData> data(view->CreateDragMimeData());
  // After the deletion row 1 is "Three", so dropping above it puts "Two" back between the other
  // two.
  ASSERT_TRUE(grid.Drop(data.get(), view, 1, TDropMode::Above, {}));
  Sync();
  EXPECT_EQ(Titles(), (std::vector<std::string>{"One", "Two", "Three"}));
  // The bin keeps its item; the playlist has a copy.
  ASSERT_EQ(bin->GetPlaylist()->GetCount(), 1);
  TReadScope read(Control());
  EXPECT_NE(Control().GetItem(1).get(), bin->GetPlaylist()->GetItem(0).get());
}

}  // namespace
}  // namespace tessaron
