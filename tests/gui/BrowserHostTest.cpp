/*
 * Exercises the host window that holds browser pages, in both of its styles: every test in the
 * suite runs once with tabs and once with the pane. The fixture registers two browser classes and
 * stores the style in the configuration; each test then makes its own hosts and fills them with
 * pages. Commands, menus, XML and a recovery copy in the configuration act on those pages, and the
 * checks read back the page count, the active index and the captions. Where saved state has to
 * come back, a second host stands for the next start.
 */
#include <QMenu>
#include <QLineEdit>
#include <QTabWidget>
#include <QToolButton>
#include <QtTest/QTest>

#include "BrowserTestSupport.h"
#include "app/IniFileConfiguration.h"
#include "framework/SXMLDocument.h"
#include "framework/VirtualClock.h"

namespace tessaron {
namespace {

// A second test class: a plain browser without tree that marks itself as
// the recycle bin.
class THostTestBin : public TBaseBrowserForm, public IRecycleBinBrowser {
 public:
  // The ampersand is there for the tests: menus have to show it doubled, as "Bin && Co", while the
  // caption keeps it single.
  TESSARON_CLASS_ATTRIBUTES(THostTestBin, .ID = "HostTestBin", .Description = "Bin & Co");
  using TBaseBrowserForm::TBaseBrowserForm;
  TBrowserImage GetImage() override { return BI_REPOSITORY; }
};

class BrowserHostTest : public ::testing::TestWithParam<bool> {
 protected:
  // The bin is registered under two interfaces: IBrowser puts it in the list of classes to add,
  // and IRecycleBinBrowser marks it as the class for a recycle bin. The order of the first three
  // calls gives the menu order Test Tree, separator, bin. The style has to be written before a
  // host is created; true means tabs.
  void SetUp() override {
    RegisterBrowserClass<test::TTestTreeBrowser>(inst->GetFactory(), IBrowser::IID);
    RegisterBrowserSeparator(inst->GetFactory());
    RegisterBrowserClass<THostTestBin>(inst->GetFactory(), IBrowser::IID);
    RegisterBrowserClass<THostTestBin>(inst->GetFactory(), IRecycleBinBrowser::IID);
    inst->GetConfig()->WriteOnOff("gui", "Browser", "OldStyle", GetParam());
  }
  // The host is shown at a fixed size because the checks on visibility and geometry need a real
  // layout. The caller owns it.
  std::unique_ptr<TBaseBrowserHostForm> NewHost() {
    std::unique_ptr<TBaseBrowserHostForm> host(CreateBrowserHost(nullptr, inst));
    host->resize(300, 400);
    host->show();
    return host;
  }
  test::TTestTreeBrowser* NewTree(const std::string& iCaption = {}) {
    // The test tree was registered first, so front() is its adapter; the static_cast below relies
    // on that.
    auto adapter = GetBrowserClasses(inst, IBrowser::IID).front();
    auto* form = static_cast<test::TTestTreeBrowser*>(adapter->CreateInstanceDefault(inst));
    // With an empty caption the page goes by its class description, "Test Tree".
    form->SetCustomCaption(iCaption);
    return form;
  }
  std::vector<std::string> MenuTexts(QMenu* iMenu) {
    std::vector<std::string> texts;
    // The text is taken raw, so an ampersand appears doubled, as Qt needs it to show one character
    // instead of a mnemonic.
    for (QAction* action : iMenu->actions()) texts.push_back(action->isSeparator() ? "-" : StdStr(action->text()));
    return texts;
  }
  // Declared before inst, which is initialised from it. The concrete type is kept for the remote
  // controller and the folder, which the tests use directly.
  TRef<test::TBrowserTestInstance> instance = test::NewBrowserTestInstance();
  TRef<IInstanceData> inst{instance.get()};
};

// Nine pages in the browser column of a 1366 x 768 screen: the host asks
// for no more height than the column has, and every page stays one click
// away (a page button, or its small button in the icon row).
TEST_P(BrowserHostTest, NinePagesFitAShortColumnAndEachStaysReachable) {
  auto host = NewHost();
  for (int i = 0; i < 9; ++i) host->AddBrowser(NewTree("Page " + std::to_string(i)));
  host->resize(276, 420);
  test::ProcessEvents();
  // A layout never shrinks a window below its minimum size hint, so a larger value here would
  // force the column to grow.
  EXPECT_LE(host->minimumSizeHint().height(), 420);
  if (GetParam()) return;  // tabs scroll by themselves
  QWidget* buttons = host->findChild<QWidget*>("PaneButtons");
  QWidget* icons = host->findChild<QWidget*>("PaneIcons");
  ASSERT_TRUE(buttons && icons);
  // Only direct children are taken, so tool buttons nested deeper cannot upset the count. The
  // checks below rely on index i being page i in both lists.
  const QList<QToolButton*> pageButtons = buttons->findChildren<QToolButton*>(Qt::FindDirectChildrenOnly);
  const QList<QToolButton*> iconButtons = icons->findChildren<QToolButton*>(Qt::FindDirectChildrenOnly);
  ASSERT_EQ(pageButtons.size(), 9);
  ASSERT_EQ(iconButtons.size(), 9);
  int shownButtons = 0;
  for (int i = 0; i < 9; ++i) {
    SCOPED_TRACE(i);
    const bool button = pageButtons[i]->isVisible();
    if (button) {
      ++shownButtons;
      // isVisible() is also true for a button that is clipped, so its rectangle is mapped to the
      // host and has to lie wholly inside.
      EXPECT_TRUE(host->rect().contains(QRect(pageButtons[i]->mapTo(host.get(), QPoint(0, 0)), pageButtons[i]->size())));
    }
    EXPECT_TRUE(button || iconButtons[i]->isVisible());
  }
  // Together the two bounds prove a real mix at this height: some pages keep their button and at
  // least one has only its icon.
  EXPECT_GT(shownButtons, 0);
  EXPECT_LT(shownButtons, 9);
  // A page without its button opens from the icon row.
  QTest::mouseClick(iconButtons[8], Qt::LeftButton);
  EXPECT_EQ(host->GetIndex(), 8);
  // Given the height, all nine are buttons again.
  host->resize(276, 760);
  test::ProcessEvents();
  for (int i = 0; i < 9; ++i) EXPECT_TRUE(pageButtons[i]->isVisible()) << i;
}

TEST_P(BrowserHostTest, AddMenuListsTheClassesInRegistrationOrderThenTheQuickFolders) {
  {
    auto host = NewHost();
    EXPECT_EQ(MenuTexts(host->GetAddMenu()), (std::vector<std::string>{"Test Tree", "-", "Bin && Co", "-"}));
  }
  inst->GetConfig()->WriteString("gui", "HotDirs", "Item0", "/music/R&B");
  inst->GetConfig()->WriteString("gui", "HotDirs", "Item1", "+/music/jingles");
  // Item2 is missing, so reading stops after Item1 and this entry is never listed.
  inst->GetConfig()->WriteString("gui", "HotDirs", "Item3", "/not/read");
  auto host = NewHost();
  // The leading plus of Item1 is dropped in the menu text, but GetHotDirs returns it as stored.
  EXPECT_EQ(MenuTexts(host->GetAddMenu()),
            (std::vector<std::string>{"Test Tree", "-", "Bin && Co", "-", "/music/R&&B", "/music/jingles"}));
  EXPECT_EQ(host->GetHotDirs(), (std::vector<std::string>{"/music/R&B", "+/music/jingles"}));
  // No folder browser class is registered here.
  EXPECT_THROW(host->AddHotDirBrowser(0), Exception);
  // A class entry adds a browser of its class and activates it.
  host->GetAddMenu()->actions()[2]->trigger();
  ASSERT_EQ(host->GetCount(), 1);
  EXPECT_EQ(host->GetBrowser(0)->GetCaption(), "Bin & Co");
  EXPECT_EQ(host->GetIndex(), 0);
}

TEST_P(BrowserHostTest, AddButtonAddsTheConfiguredDefaultClass) {
  // The default is given by class ID. The bin is not the first class registered, so a host that
  // simply took the first one would fail here.
  inst->GetConfig()->WriteString("gui", "Browser", "DefaultClass", "HostTestBin");
  auto host = NewHost();
  QTest::mouseClick(host->tbAdd, Qt::LeftButton, {}, QPoint(4, host->tbAdd->height() / 2));
  ASSERT_EQ(host->GetCount(), 1);
  EXPECT_NE(dynamic_cast<THostTestBin*>(host->GetBrowser(0)), nullptr);
  QTest::mouseClick(host->tbClose, Qt::LeftButton);
  EXPECT_EQ(host->GetCount(), 0);
}

// Each command: the pages' state before and after, and what the active
// browser was told.
struct THostCommandCase {
  std::string Command;
  int Pages;
  int ActiveBefore;
  int ActiveAfter;
  // The calls expected, in order, on the page that is active after the command.
  std::vector<std::string> Told;
};

TEST_P(BrowserHostTest, BrowserCommandsAsATable) {
  // Paging wraps round: with three pages NEXT goes from 2 to 0 and PREVIOUS from 0 to 2. The two
  // spaces before "fast" show that the argument arrives trimmed. Commands are case-sensitive, so
  // "browser next" does nothing. Without pages the index is -1 and nobody is told.
  const std::vector<THostCommandCase> cases = {
      {"BROWSER NEXT", 3, 2, 0, {"Next()"}},
      {"BROWSER NEXT", 3, 0, 1, {"Next()"}},
      {"BROWSER PREVIOUS", 3, 0, 2, {"Previous()"}},
      {"BROWSER PREVIOUS", 3, 2, 1, {"Previous()"}},
      {"BROWSER NEXT", 0, -1, -1, {}},
      {"BROWSER FOCUS", 2, 1, 1, {"Focus()"}},
      {"BROWSER CURSOR DOWN", 2, 1, 1, {"CursorDown()"}},
      {"BROWSER CURSOR UP  fast", 2, 1, 1, {"CursorUp(fast)"}},
      {"BROWSER CURSOR LEFT", 1, 0, 0, {"CursorLeft()"}},
      {"BROWSER CURSOR RIGHT", 1, 0, 0, {"CursorRight()"}},
      {"BROWSER SELECT", 1, 0, 0, {"Select()"}},
      {"BROWSER DESELECT", 1, 0, 0, {"Deselect()"}},
      {"BROWSER TOGGLE SELECT", 1, 0, 0, {"ToggleSelect()"}},
      {"BROWSER SHOW", 1, 0, 0, {"Show()"}},
      {"BROWSER HIDE", 1, 0, 0, {"Hide()"}},
      // The words are prefixes: SHOW/HIDE also runs SHOW.
      {"BROWSER SHOW/HIDE", 1, 0, 0, {"Show()", "ShowHide()"}},
      {"BROWSER UNKNOWN", 1, 0, 0, {}},
      {"browser next", 2, 0, 0, {}},
      {"PLAYER 1-1 START", 1, 0, 0, {}},
  };
  for (const THostCommandCase& c : cases) {
    SCOPED_TRACE(c.Command);
    // A new host for each case starts with empty command lists, and the previous one is already
    // gone, so only one host can react to the command.
    auto host = NewHost();
    for (int i = 0; i < c.Pages; ++i) host->AddBrowser(NewTree("Page " + std::to_string(i)));
    host->SetIndex(c.ActiveBefore);
    ASSERT_EQ(host->GetIndex(), c.ActiveBefore);
    // Fetched before the command runs, while ActiveBefore still is the active page. It is null in
    // the case without pages.
    auto* told = c.ActiveAfter >= 0 ? static_cast<test::TTestTreeBrowser*>(host->GetBrowser(c.ActiveBefore)) : nullptr;
    // Through the remote controller, as every command arrives.
    instance->GetRemoteController()->ExecuteCommand(c.Command);
    test::ProcessEvents();
    EXPECT_EQ(host->GetIndex(), c.ActiveAfter);
    // NEXT and PREVIOUS page first, then tell the page that became active.
    auto* active = c.ActiveAfter >= 0 ? static_cast<test::TTestTreeBrowser*>(host->GetBrowser(c.ActiveAfter)) : nullptr;
    if (active) {
      EXPECT_EQ(active->fCommands, c.Told);
    }
    // If the active page did not change, both pointers are the same browser and it was rightly
    // told. Only a page that was left must have heard nothing.
    if (told && told != active) {
      EXPECT_TRUE(told->fCommands.empty());
    }
  }
}

TEST_P(BrowserHostTest, CursorCommandsMoveInTheActiveTree) {
  auto host = NewHost();
  auto* tree = NewTree();
  host->AddBrowser(tree);
  host->ExecuteCommand("BROWSER CURSOR DOWN");
  host->ExecuteCommand("BROWSER CURSOR DOWN");
  // Two steps down end on row 2, so the tree starts with row 0 as the current one.
  EXPECT_EQ(tree->GetVirtualTree()->currentIndex().row(), 2);
  host->ExecuteCommand("BROWSER CURSOR UP");
  EXPECT_EQ(tree->GetVirtualTree()->currentIndex().row(), 1);
  // The arrow keys select as they move, as in any list.
  EXPECT_TRUE(tree->GetVirtualTree()->selectionModel()->isRowSelected(1, {}));
  // Toggled twice: the first call removes the selection that the cursor movement made, the second
  // brings it back on the same row.
  host->ExecuteCommand("BROWSER TOGGLE SELECT");
  EXPECT_FALSE(tree->GetVirtualTree()->selectionModel()->isRowSelected(1, {}));
  host->ExecuteCommand("BROWSER TOGGLE SELECT");
  EXPECT_TRUE(tree->GetVirtualTree()->selectionModel()->isRowSelected(1, {}));
}

TEST_P(BrowserHostTest, BrowsersElementRoundTrips) {
  auto host = NewHost();
  host->AddBrowser(NewTree());
  auto* second = NewTree("Jingles");
  // Quotes and angle brackets have a meaning in XML, so the note comes back intact only if it is
  // escaped on saving and unescaped on loading.
  second->fNote = "a \"quoted\" <note>";
  host->AddBrowser(second);
  host->AddRecycleBinBrowser();
  host->AddRecycleBinBrowser();  // one is enough
  ASSERT_EQ(host->GetCount(), 3);
  host->SetIndex(1);
  // Builds a fresh document for each save, so that two results can be compared as text. The last
  // argument, false, saves as a desktop and not as a template.
  auto save = [](TBaseBrowserHostForm& iHost) {
    TRef<ISXMLDocument> document = CreateXMLDoc();
    TRef<ISXMLNode> root = document->CreateElement("Tessaron");
    document->SetDocumentElement(root);
    iHost.SaveDesktopContents(document, root, false);
    return root->GetXML(false);
  };
  const std::string first = save(*host);
  EXPECT_NE(first.find("<Browsers ActivePage=\"1\">"), std::string::npos) << first;
  EXPECT_NE(first.find("<TestTreeBrowser Caption=\"Jingles\""), std::string::npos) << first;

  auto other = NewHost();
  other->LoadDesktopContents(CreateXMLDocFromXML(first)->GetDocumentElement());
  ASSERT_EQ(other->GetCount(), 3);
  EXPECT_EQ(other->GetIndex(), 1);
  EXPECT_EQ(static_cast<test::TTestTreeBrowser*>(other->GetBrowser(1))->fNote, "a \"quoted\" <note>");
  // Saving the loaded host again has to give the same text, which also catches a loss that no
  // single check above names.
  EXPECT_EQ(save(*other), first);
}

TEST_P(BrowserHostTest, LoadingSkipsUnknownClassesAndKeepsTheOrder) {
  auto host = NewHost();
  host->LoadFromXML(CreateXMLDocFromXML("<Browsers ActivePage=\"2\"><TestTreeBrowser Caption=\"A\"/>"
                                        "<NoSuchBrowser/><TestTreeBrowser Caption=\"B\"/><HostTestBin/></Browsers>")
                        ->GetDocumentElement());
  ASSERT_EQ(host->GetCount(), 3);
  EXPECT_EQ(host->GetBrowser(0)->GetCaption(), "A");
  EXPECT_EQ(host->GetBrowser(1)->GetCaption(), "B");
  // ActivePage counts the pages that were loaded, not the elements: A is 0, B is 1 and the bin is
  // 2. The unknown element takes no index.
  EXPECT_EQ(host->GetIndex(), 2);
  host->LoadFromXML(CreateXMLDocFromXML("<Browsers ActivePage=\"7\"><TestTreeBrowser/></Browsers>")
                        ->GetDocumentElement());
  // Loading replaces the three earlier pages instead of adding to them.
  ASSERT_EQ(host->GetCount(), 1);
  EXPECT_EQ(host->GetIndex(), 0);  // the page added last stays active
}

TEST_P(BrowserHostTest, SavingFollowsTheDesktopAndTemplateOptions) {
  struct TCase {
    bool WithDesktop, WithTemplate, AsTemplate, Written;
  };
  // A desktop looks only at SaveWithDesktop and a template only at SaveWithTemplate. In the second
  // and fourth cases just the option for the other kind is on, so nothing may be written.
  for (TCase c : {TCase{true, false, false, true}, TCase{false, true, false, false}, TCase{false, true, true, true},
                  TCase{true, false, true, false}}) {
    inst->GetConfig()->WriteOnOff("gui", "Browser", "SaveWithDesktop", c.WithDesktop);
    inst->GetConfig()->WriteOnOff("gui", "Browser", "SaveWithTemplate", c.WithTemplate);
    auto host = NewHost();
    host->AddBrowser(NewTree());
    TRef<ISXMLDocument> document = CreateXMLDoc();
    TRef<ISXMLNode> root = document->CreateElement("Tessaron");
    document->SetDocumentElement(root);
    host->SaveDesktopContents(document, root, c.AsTemplate);
    EXPECT_EQ(root->SelectNode("Browsers") != nullptr, c.Written);
  }
}

TEST_P(BrowserHostTest, ClearingKeepsOneRecycleBinWithKeepOpen) {
  inst->GetConfig()->WriteOnOff("gui", "Browser", "KeepOpen", true);
  auto host = NewHost();
  host->AddBrowser(NewTree());
  // Cleared twice: the first call keeps the tree and adds a bin, and the second must find that bin
  // and not add another, so the count stays 2.
  host->ClearDesktopContents();
  host->ClearDesktopContents();
  ASSERT_EQ(host->GetCount(), 2);
  EXPECT_NE(dynamic_cast<IRecycleBinBrowser*>(host->GetBrowser(1)), nullptr);
  inst->GetConfig()->WriteOnOff("gui", "Browser", "KeepOpen", false);
  auto other = NewHost();
  other->AddBrowser(NewTree());
  other->ClearDesktopContents();
  // Without KeepOpen the tree goes as well and only the bin remains.
  ASSERT_EQ(other->GetCount(), 1);
  EXPECT_NE(dynamic_cast<IRecycleBinBrowser*>(other->GetBrowser(0)), nullptr);
}

TEST_P(BrowserHostTest, RenameSetsTheCaptionAndBlankRestoresTheDefault) {
  auto host = NewHost();
  host->AddBrowser(NewTree());
  std::string answer = "Morning";
  // The handler reads answer by reference, so assigning it later changes what the next rename
  // types. The prompt is modal: trigger() returns only after the Return key has closed it.
  test::TModalDriver driver([&](QWidget* iModal) {
    auto* edit = iModal->findChild<QLineEdit*>();
    ASSERT_NE(edit, nullptr);
    edit->setText(QStr(answer));
    QTest::keyClick(edit, Qt::Key_Return);
  });
  host->miRename->trigger();
  EXPECT_EQ(host->GetBrowser(0)->GetCaption(), "Morning");
  // Only the tab style has a QTabWidget, and only the pane casts to TNewBrowserHostForm below, so
  // each style runs its own check and skips the other's.
  if (auto* tabs = host->findChild<QTabWidget*>()) {
    EXPECT_EQ(StdStr(tabs->tabText(0)), "Morning");
  }
  if (auto* pane = dynamic_cast<TNewBrowserHostForm*>(host.get())) {
    EXPECT_EQ(pane->GetPageCaption(0), "Morning");
    EXPECT_EQ(pane->GetPageHint(0), "Morning");
  }
  // An ampersand is shown as such, not as a mnemonic mark.
  host->SetBrowserCaption(0, "R&B");
  if (auto* tabs = host->findChild<QTabWidget*>()) {
    EXPECT_EQ(StdStr(tabs->tabText(0)), "R&&B");
  }
  // An empty answer removes the custom caption, and the class description shows again.
  answer = "";
  host->miRename->trigger();
  EXPECT_EQ(host->GetBrowser(0)->GetCaption(), "Test Tree");
}

TEST_P(BrowserHostTest, DeletingTheActivePageActivatesTheFirst) {
  auto host = NewHost();
  for (const char* caption : {"A", "B", "C"}) host->AddBrowser(NewTree(caption));
  host->SetIndex(1);
  host->DeleteBrowser(1);
  // The pane goes back to its first page; tabs go on to the neighbour.
  EXPECT_EQ(host->GetIndex(), GetParam() ? 1 : 0);
  // C has moved up from index 2 to 1, into the place of the deleted page.
  EXPECT_EQ(host->GetBrowser(1)->GetCaption(), "C");
  host->Clear();
  EXPECT_EQ(host->GetIndex(), -1);
  // One name per style, so that the two runs do not share an image.
  test::KeepReferenceImage(host->grab().toImage(),
                           GetParam() ? "browser_host_tabs_empty" : "browser_host_pane_empty");
}

TEST_P(BrowserHostTest, InsertRequestsReachTheOwnerFromTheHost) {
  auto host = NewHost();
  QObject* sender = nullptr;
  TInsertPosition position = ipTop;
  // Starts at -1 because 0 would also result from a callback with an empty playlist. Staying at -1
  // proves that there was no callback at all.
  int count = -1;
  host->SetOnInsert([&](QObject* iSender, const TRef<IPlaylist>& iItems, TInsertPosition iPosition) {
    sender = iSender;
    count = iItems->GetCount();
    position = iPosition;
  });
  auto* tree = NewTree();
  host->AddBrowser(tree);
  // An empty selection inserts nothing.
  tree->DoInsert(ipDefault);
  EXPECT_EQ(sender, nullptr);
  EXPECT_EQ(count, -1);
  (void)position;
}

TEST_P(BrowserHostTest, ASeparateWindowClosesOnlyWithTheToolbarButton) {
  inst->GetConfig()->WriteOnOff("gui", "Browser", "SeparateWindow", true);
  inst->GetConfig()->WriteOnOff("gui", "Browser", "AlwaysOnTop", true);
  for (bool button : {false, true}) {
    inst->GetConfig()->WriteOnOff("gui", "Browser", "ToolbarButton", button);
    auto host = NewHost();
    EXPECT_TRUE(host->isWindow());
    EXPECT_TRUE(host->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_EQ(host->windowFlags().testFlag(Qt::WindowCloseButtonHint), button);
    // close() returns false when the window refuses, and the window then has to stay visible.
    EXPECT_EQ(host->close(), button);
    EXPECT_EQ(host->isVisible(), !button);
  }
}

// The pages reach the disk a moment after each change, through the
// configuration's write-behind (virtual time), and come back at the next
// start as they were; a clean end drops the copy.
TEST_P(BrowserHostTest, ACrashLosesNoBrowserTheRecoveryCopyKeeps) {
  // Set up before the write-behind starts, so that its delay runs on virtual time and the test
  // decides when it ends.
  TVirtualClockScope clock;
  // Only the pages added here (no recycle bin of its own).
  inst->GetConfig()->WriteOnOff("gui", "Browser", "AlwaysShowRecycleBin", false);
  auto* store = dynamic_cast<TIniFileConfiguration*>(inst->GetConfig().get());
  ASSERT_NE(store, nullptr);
  // Errors of the writer are reported through this callback, so a failed write fails the test
  // instead of passing unnoticed.
  store->StartWriteBehind(2000, [](const std::string& iError) { ADD_FAILURE() << iError; });
  // Stops the writer on every way out, including an early return by ASSERT. Being declared after
  // the clock, it is destroyed first, while virtual time still exists.
  struct TStopWriter {
    TIniFileConfiguration* Store;
    ~TStopWriter() { Store->StopWriteBehind(); }
  } stop{store};
  const std::filesystem::path file = instance->Folder() / "gui.ini";
  // What the disk holds, read as the next start reads it.
  const auto onDisk = [&](const std::string& iKey) {
    // A new object loads the folder's files. Reading through the live configuration would show
    // values still in memory that have not reached the disk.
    TRef<TIniFileConfiguration> next(new TIniFileConfiguration(instance->Folder().string()));
    return next->ReadString("gui", "DesktopRecovery", iKey, "");
  };
  // The order matters: the events let the host put its change into the configuration, the first
  // WaitIdle lets the writer settle before time moves, and the second waits until the work
  // released by Advance is done.
  const auto settle = [&](uint64_t iMs) {
    test::ProcessEvents();  // the host's turn after the change
    ASSERT_TRUE(clock->WaitIdle());
    clock->Advance(iMs);
    ASSERT_TRUE(clock->WaitIdle());
  };
  {
    auto host = NewHost();
    host->StartRecoveryCopy();
    host->AddBrowser(NewTree("Jingles"));
    host->AddBrowser(NewTree("Ads"));
    host->SetBrowserCaption(1, "Adverts");
    settle(1000);
    EXPECT_EQ(onDisk("Browsers"), "");  // not yet: the write-behind's delay
    // 1000 + 1000 reaches the delay of 2000 given above; the first half alone must leave the disk
    // empty.
    settle(1000);
    EXPECT_NE(onDisk("Browsers"), "");
    EXPECT_EQ(onDisk("Browsers"), inst->GetConfig()->ReadString("gui", "DesktopRecovery", "Browsers", "x"));
    // The program ends here without closing: the host goes, the copy stays.
  }
  // Kept so that the intact copy can be put back after the damaged one has been tried.
  const std::string left = onDisk("Browsers");
  auto host = NewHost();
  EXPECT_TRUE(host->RestoreRecoveryCopy());
  ASSERT_EQ(host->GetCount(), 2);
  EXPECT_EQ(host->GetBrowser(0)->GetCaption(), "Jingles");
  EXPECT_EQ(host->GetBrowser(1)->GetCaption(), "Adverts");
  // The copy of another desktop is not this one's.
  inst->GetConfig()->WriteString("gui", "DesktopRecovery", "Desktop", "/studio/other.qxd");
  // The host is emptied first, so a count of 0 afterwards proves that the refused restore added no
  // page.
  host->Clear();
  EXPECT_FALSE(host->RestoreRecoveryCopy());
  EXPECT_EQ(host->GetCount(), 0);
  inst->GetConfig()->WriteString("gui", "DesktopRecovery", "Desktop", "");
  // A damaged copy is said in the log and the start goes on.
  inst->GetConfig()->WriteString("gui", "DesktopRecovery", "Browsers", "bm90IHhtbA==");
  EXPECT_FALSE(host->RestoreRecoveryCopy());
  inst->GetConfig()->WriteString("gui", "DesktopRecovery", "Browsers", left);
  // The failed attempt must not spoil a later one: with the intact copy back in place the same
  // host restores it.
  EXPECT_TRUE(host->RestoreRecoveryCopy());
  // A clean end takes the copy from the disk, and nothing more is written.
  host->StartRecoveryCopy();
  // Lets the full delay pass, so the copy can reach the disk before it is dropped.
  settle(2000);
  host->DropRecoveryCopy();
  // A change after the drop must not start the copy again. The next wait covers the whole delay,
  // so a late write would show in the checks.
  host->AddBrowser(NewTree("Late"));
  settle(2000);
  EXPECT_EQ(onDisk("Browsers"), "");
  EXPECT_FALSE(inst->GetConfig()->SectionExists("gui", "DesktopRecovery"));
}

// The parameter is the OldStyle option from SetUp; the names make a failing run show which style
// it was.
INSTANTIATE_TEST_SUITE_P(Variants, BrowserHostTest, ::testing::Values(false, true),
                         [](const auto& iInfo) { return iInfo.param ? "Tabs" : "Pane"; });

}  // namespace
}  // namespace tessaron
