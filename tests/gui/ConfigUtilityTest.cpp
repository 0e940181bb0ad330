// The core GUI module's registrations and command list, the configuration
// utility's page tree, records, Save and Cancel, and the import of an older
// installation.
#include <QComboBox>
#include <QPlainTextEdit>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QPointer>
#include <QTimer>
#include <QTreeWidget>
#include <QtTest/QTest>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>

#include "GUIConfigTestSupport.h"
#include "support/DiskFaults.h"
#include "app/MemIniFile.h"
#include "browsers/Browser.h"
#include "gui/ConfigForms.h"
#include "gui/MessageDialogEx.h"
#include "configutility/ConfigImport.h"
#include "configutility/ConfigUtility.h"
#include "playoutwindow/CoreGUIModule.h"
#include "editors/CueEditor.h"
#include "gui/GUIHelpers.h"
#include "gui/PasswordCheck.h"
#include "toolwindows/SystemLogViewer.h"
#include "interfaces/Logger.h"
#include "editors/EditPlaylistItemPage.h"
#include "gui/ToolWindow.h"
#include "interfaces/Modules.h"

namespace tessaron {
namespace {

namespace fs = std::filesystem;

// The numbers of the test pages in the order in which their Save ran. The template's classes share
// it, so SetUp clears it for each test.
std::vector<int> gUtilitySaves;

// Pages of another module, placed by their paths.
template <int N>
class TUtilityTestPage : public TBaseConfigPageForm {
 public:
  // The classes made from this template have the same ID; the tree test still gets four pages from
  // four registrations.
  TESSARON_CLASS_ATTRIBUTES(TUtilityTestPage, .ID = "UtilityTestPage");
  using TBaseConfigPageForm::TBaseConfigPageForm;
  // Declared without a body, so a new N also needs a specialisation below, or the program doesn't
  // link.
  static std::string GetPath();
  void Save() override { gUtilitySaves.push_back(N); }
};
std::vector<int>& UtilitySaves() { return gUtilitySaves; }
// A backslash separates the levels of the tree. "Miscellaneous" is a branch the tree already has,
// and the page becomes a node below it.
template <>
std::string TUtilityTestPage<1>::GetPath() { return "Miscellaneous\\Options"; }
// The same path as page 1 on purpose: the tree must show two "Options" nodes and not merge them.
template <>
std::string TUtilityTestPage<2>::GetPath() { return "Miscellaneous\\Options"; }
// A path of one part that names an existing node, so the page belongs to that node itself and adds
// no child.
template <>
std::string TUtilityTestPage<3>::GetPath() { return "Audio Devices"; }
// Leads to a branch that stands after "Advanced", at the end of the tree.
template <>
std::string TUtilityTestPage<4>::GetPath() { return "Station\\Jingles"; }

// Keeps the order in which the factory returns the classes, because the tests compare that order
// too.
std::vector<std::string> ClassIDs(const TRef<IFactory>& iFactory, const TGUID& iKey) {
  std::vector<std::string> ids;
  for (const TRef<IFactoryClass>& c : iFactory->GetClasses(iKey)) ids.push_back(c->GetClassID());
  return ids;
}

// The tree below iNode (or the whole tree) as "text(page)" lines, indented.
std::string TreeText(QTreeWidget* iTree) {
  std::string text;
  // A std::function, since the lambda calls itself for the children; it captures by reference so
  // that the calls write to one text.
  std::function<void(QTreeWidgetItem*, int)> add = [&](QTreeWidgetItem* iNode, int iDepth) {
    text += std::string(size_t(iDepth) * 2, ' ') + StdStr(iNode->text(0));
    // "#" marks a node with a page. A pure branch such as "GUI" has a negative page index and gets
    // none.
    if (TConfigForm::PageIndexOf(iNode) >= 0) text += "#";
    text += "\n";
    for (int c = 0; c < iNode->childCount(); ++c) add(iNode->child(c), iDepth + 1);
  };
  for (int t = 0; t < iTree->topLevelItemCount(); ++t) add(iTree->topLevelItem(t), 0);
  return text;
}

// Goes down one level for each part of the path, comparing the whole text. Of siblings with the
// same text the first is taken. A part that isn't found gives null, and so does an empty path.
QTreeWidgetItem* NodeAt(QTreeWidget* iTree, const std::vector<QString>& iPath) {
  QTreeWidgetItem* node = nullptr;
  for (const QString& part : iPath) {
    QTreeWidgetItem* next = nullptr;
    const int count = node ? node->childCount() : iTree->topLevelItemCount();
    for (int c = 0; c < count && !next; ++c) {
      QTreeWidgetItem* candidate = node ? node->child(c) : iTree->topLevelItem(c);
      if (candidate->text(0) == part) next = candidate;
    }
    if (!next) return nullptr;
    node = next;
  }
  return node;
}

void ClickNode(QTreeWidget* iTree, QTreeWidgetItem* iNode) {
  // Ends this helper when the node is missing; the calling test records the failure and runs on.
  ASSERT_NE(iNode, nullptr);
  // The node must be inside the visible area first, because the click goes to the position of its
  // rectangle in the viewport.
  iTree->scrollToItem(iNode);
  QTest::mouseClick(iTree->viewport(), Qt::LeftButton, {}, iTree->visualItemRect(iNode).center());
}

void TypeInto(QWidget* iEdit, const QString& iText) {
  iEdit->setFocus();
  // Selects the old value so that typing replaces it: a count of 1 becomes 3 and not 13. Real key
  // presses are used so that the control reacts as it does to a user.
  QTest::keyClick(iEdit, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClicks(iEdit, iText);
}

class ConfigUtilityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    UtilitySaves().clear();
    fInstance = test::NewGUIConfigTestInstance();
    // An existing installation: no question about an import at the first show.
    test::WriteFileBytes(fInstance->Folder() / "Tessaron.ini", "[Options]\nFreezeTimeout=60\n");
  }
  TRef<IInstanceData> Inst() { return TRef<IInstanceData>(fInstance.get()); }
  TRef<IFactory> Factory() { return fInstance->GetFactory(); }
  std::string IniValue(const std::string& iCategory, const std::string& iSection, const std::string& iKey) {
    TMemIniFile file((fInstance->Folder() / (iCategory + ".ini")).string());
    file.LoadFromFile();
    std::string value = "<none>";
    file.FindValue(iSection, iKey, value);
    return value;
  }
  TRef<test::TGUIConfigTestInstance> fInstance;
};

TEST_F(ConfigUtilityTest, TheModuleRegistersInItsFixedOrder) {
  TRef<TCoreGUIModule> module = CreateObject<TCoreGUIModule>(Inst());
  EXPECT_EQ(module->GetID(), "CoreGUI");
  EXPECT_EQ(module->GetDescription(), "Core GUI Module");
  module->Initialize();
  // Whole lists are compared, so a class that is missing, doubled or moved fails the test. Whoever
  // adds a registration has to extend the list at the right place.
  EXPECT_EQ(ClassIDs(Factory(), IMainWindowClass::IID), (std::vector<std::string>{"config", "tag"}));
  EXPECT_EQ(ClassIDs(Factory(), IToolWindow::IID),
            (std::vector<std::string>{"Time", "LEDClock", "HourCountdown", "EventCountdown", "PlayerCountdown",
                                      "CommentViewer", "OnAirStatus", "OnAirSwitch", "Button", "ExtendedButton",
                                      "StaticText", "Image", "PFLPlayer", "TalkTimer"}));
  // The 13 forms of actions and cue data first, then the 10 of the tool
  // windows and the standard attribute's.
  EXPECT_EQ(Factory()->GetClasses(IConfigFormAdapter::IID).size(), 24u);
  // The 28 core pages, 13 of them for the control panel too.
  const std::vector<std::string> pages = ClassIDs(Factory(), IConfigPageAdapter::IID);
  ASSERT_EQ(pages.size(), 28u);
  // The control panel's pages, standard actions before logging there.
  EXPECT_EQ(ClassIDs(Factory(), IControlPanelPageAdapter::IID),
            (std::vector<std::string>{"AudioDevicesConfigPage", "DatabasesConfigPage", "RemotesConfigPage",
                                      "StandardActionsConfigPage", "LogInterfacesConfigPage",
                                      "TDataFoldersConfigPageForm", "TFileImportConfigPageForm",
                                      "TFileManagementConfigPageForm", "TSettingsConfigPageForm",
                                      "TFileExtensionsConfigPageForm", "TOptionsConfigPageForm",
                                      "TModulesConfigPageForm", "StandardAttributesConfigPage"}));
  // The browsers, the database ones among them.
  const std::vector<std::string> browsers = ClassIDs(Factory(), IBrowser::IID);
  // Looks for one database browser and leaves the number and order of the others open.
  EXPECT_NE(std::find(browsers.begin(), browsers.end(), "DatabaseSearchBrowser"), browsers.end())
      << ::testing::PrintToString(browsers);
  EXPECT_EQ(ClassIDs(Factory(), IEditPlaylistItemPageAdapter::IID),
            (std::vector<std::string>{"General", "Attributes", "File", "Playback", "CueEditor", "Container",
                                      "Stream"}));
  // Stops here if the list is empty, as front() on an empty vector is undefined.
  ASSERT_FALSE(ClassIDs(Factory(), ICueEditor::IID).empty());
  EXPECT_EQ(ClassIDs(Factory(), ICueEditor::IID).front(), "TextCueEditor");
  module->Finalize();
}

TEST_F(ConfigUtilityTest, HooksRegisterAtTheirPlacesInTheOrder) {
  // Each hook notes how many classes of another kind exist when it runs, which shows its place:
  // "actions:0" is before the main windows, "browsers:14" after the 14 tool windows, "pages:0"
  // before the playlist item pages.
  std::vector<std::string> order;
  TCoreGUIModule::SetActionConfigFormRegistration([&](const TRef<IFactory>& iFactory) {
    order.push_back("actions:" + std::to_string(iFactory->GetClasses(IMainWindowClass::IID).size()));
  });
  TCoreGUIModule::SetBrowserRegistration([&](const TRef<IFactory>& iFactory) {
    order.push_back("browsers:" + std::to_string(iFactory->GetClasses(IToolWindow::IID).size()));
  });
  TCoreGUIModule::SetConfigPageRegistration([&](const TRef<IFactory>& iFactory) {
    order.push_back("pages:" + std::to_string(iFactory->GetClasses(IEditPlaylistItemPageAdapter::IID).size()));
    RegisterConfigPage<TUtilityTestPage<3>>(iFactory, true);
  });
  TRef<TCoreGUIModule> module = CreateObject<TCoreGUIModule>(Inst());
  module->Initialize();
  // The hooks are static and hold references to this test's local variables. Left in place, they
  // would run in a later test after those variables are gone.
  TCoreGUIModule::SetActionConfigFormRegistration({});
  TCoreGUIModule::SetBrowserRegistration({});
  TCoreGUIModule::SetConfigPageRegistration({});
  EXPECT_EQ(order, (std::vector<std::string>{"actions:0", "browsers:14", "pages:0"}));
  // The hook takes the place of the module's own page registration: its single page is there and
  // not the 13 of the previous test.
  EXPECT_EQ(GetConfigPageAdapters(Inst(), IControlPanelPageAdapter::IID).size(), 1u);
  module->Finalize();
}

TEST_F(ConfigUtilityTest, TheCommandListFollowsThePlaylistsAndPlayers) {
  struct TCase {
    std::vector<int32_t> Players;
    size_t Count;
  };
  // With 3 and 2 players, the two playlists give 2 * (81 + 12) = 186 commands, the five players 5
  // * 52 = 260 and the browser 13, together 459. Without a playlist the 13 browser commands
  // remain.
  for (const TCase& c : {TCase{{3, 2}, 459u}, TCase{{}, 13u}, TCase{{1}, 81u + 12u + 52u + 13u}}) {
    TRef<IStrings> list = CoreGUICommandList(c.Players);
    EXPECT_EQ(size_t(list->GetCount()), c.Count);
  }
  TRef<IStrings> list = CoreGUICommandList({3, 2});
  EXPECT_EQ(list->GetItem(0), "PLAYLIST 1 GUIOPTION ColumnHeaders ON");
  // Each option takes three entries, ON, OFF and ON/OFF. The 81 entries of a playlist's options
  // are therefore 27 options and end at index 80, and the 12 progress bar entries fill 81 to 92.
  EXPECT_EQ(list->GetItem(2), "PLAYLIST 1 GUIOPTION ColumnHeaders ON/OFF");
  EXPECT_EQ(list->GetItem(80), "PLAYLIST 1 GUIOPTION ExpandContainers ON/OFF");
  EXPECT_EQ(list->GetItem(81), "PLAYLIST 1 PROGRESSBAR Enabled ON");
  EXPECT_EQ(list->GetItem(92), "PLAYLIST 1 PROGRESSBAR NearestRamp ON/OFF");
  // The players of a playlist follow its own commands, so the first one starts at 81 + 12 = 93.
  // Numbers in the commands count from 1.
  EXPECT_EQ(list->GetItem(93), "PLAYER 1-1 LOAD");
  EXPECT_EQ(list->GetItem(94), "PLAYER 1-1 EXTRAPFL ON");
  EXPECT_EQ(list->GetItem(97), "PLAYER 1-1 GUIOPTION TruncateTime ON");
  EXPECT_EQ(list->IndexOf("PLAYER 2-2 PROGRESSBAR Split OFF") >= 0, true);
  // Player 1-3 does exist here; it is the AutoHide option that isn't offered for a player's
  // progress bar.
  EXPECT_LT(list->IndexOf("PLAYER 1-3 PROGRESSBAR AutoHide ON"), 0);
  EXPECT_EQ(list->GetItem(list->GetCount() - 13), "BROWSER FOCUS");
  EXPECT_EQ(list->GetItem(list->GetCount() - 1), "BROWSER SHOW/HIDE");
  EXPECT_GE(list->IndexOf("BROWSER TOGGLE SELECT"), 0);
}

TEST_F(ConfigUtilityTest, RegisteredPagesFallIntoThePredefinedTree) {
  RegisterConfigPage<TUtilityTestPage<1>>(Factory(), false);
  RegisterConfigPage<TUtilityTestPage<2>>(Factory(), false);
  RegisterConfigPage<TUtilityTestPage<3>>(Factory(), false);
  RegisterConfigPage<TUtilityTestPage<4>>(Factory(), false);
  TConfigForm form(Inst());
  // Counts the registered pages. Built-in ones such as "Welcome" are in the tree but not in this
  // list.
  EXPECT_EQ(form.Pages().size(), 4u);
  // The ini file of the fixture names no playlists, so this also shows the defaults: one playlist
  // with two players.
  EXPECT_EQ(TreeText(form.tvMenu),
            "Welcome#\n"
            "Playlists#\n"
            "  Playlist 1#\n"
            "    Player 1#\n"
            "    Player 2#\n"
            "Cartwall\n"
            "Audio Devices#\n"
            "GUI\n"
            "Miscellaneous\n"
            "  Options#\n"
            "  Options#\n"
            "Advanced\n"
            "  Upgrade#\n"
            "Station\n"
            "  Jingles#\n");
  // The pages save in creation order.
  form.Save();
  // Not the order of the tree, where page 3 ("Audio Devices") stands above pages 1 and 2.
  EXPECT_EQ(UtilitySaves(), (std::vector<int>{1, 2, 3, 4}));
}

TEST_F(ConfigUtilityTest, PlaylistsAndPlayersSetOnThePagesAreSaved) {
  TConfigForm form(Inst());
  form.show();
  ClickNode(form.tvMenu, NodeAt(form.tvMenu, {"Playlists"}));
  EXPECT_EQ(form.pcConfig->currentIndex(), int(TConfigForm::tsPlaylists));
  TypeInto(form.udPlaylistCount, "3");
  // The nodes for the new playlists must be there as soon as the count is typed, since the loop
  // clicks them without saving first.
  ASSERT_EQ(form.PlaylistCount(), 3);
  for (int i = 0; i < 3; ++i) {
    // One page serves all playlists and another all players. Clicking a different node has to put
    // the edits into the record of the old node before the new record is loaded; otherwise the
    // values typed in this loop would mix.
    ClickNode(form.tvMenu, NodeAt(form.tvMenu, {"Playlists", QString("Playlist %1").arg(i + 1)}));
    ASSERT_EQ(form.pcConfig->currentIndex(), int(TConfigForm::tsPlaylist));
    TypeInto(form.udPlayerCount, "2");
    // Each record gets values of its own, histories of 10, 20 and 30 and captions "Deck 00" to
    // "Deck 21", so a value saved under the wrong record is noticed.
    TypeInto(form.udPlaylistMaxHistoryCount, QString::number(10 * (i + 1)));
    for (int j = 0; j < 2; ++j) {
      ClickNode(form.tvMenu, NodeAt(form.tvMenu, {"Playlists", QString("Playlist %1").arg(i + 1),
                                                  QString("Player %1").arg(j + 1)}));
      ASSERT_EQ(form.pcConfig->currentIndex(), int(TConfigForm::tsPlayer));
      TypeInto(form.edPlayerCaption, QString("Deck %1%2").arg(i).arg(j));
      TypeInto(form.udEOFWarning, QString::number(5 + j));
    }
  }
  // The playlist page's auto comment keeps its lines as "\n".
  ClickNode(form.tvMenu, NodeAt(form.tvMenu, {"Playlists", "Playlist 3"}));
  TypeInto(form.mmAutoCommentFormat, "one");
  // A real Return in the memo starts a second line; it must not act as the window's Save button.
  QTest::keyClick(form.mmAutoCommentFormat, Qt::Key_Return);
  QTest::keyClicks(form.mmAutoCommentFormat, "two");
  // A second player node of the same page loads its own record.
  ClickNode(form.tvMenu, NodeAt(form.tvMenu, {"Playlists", "Playlist 2", "Player 1"}));
  EXPECT_EQ(form.edPlayerCaption->text(), "Deck 10");
  ClickNode(form.tvMenu, NodeAt(form.tvMenu, {"Playlists", "Playlist 2", "Player 2"}));
  EXPECT_EQ(form.edPlayerCaption->text(), "Deck 11");
  QTest::mouseClick(form.btnSave, Qt::LeftButton);

  EXPECT_EQ(IniValue("Tessaron", "General", "PlaylistCount"), "3");
  EXPECT_EQ(IniValue("Tessaron", "Playlist2", "PlayerCount"), "2");
  // Sections count from 0, so Playlist2 is the third playlist with 10 * 3 = 30.
  EXPECT_EQ(IniValue("Tessaron", "Playlist2", "MaxHistoryCount"), "30");
  // Third playlist, second player: i = 2 and j = 1 give "Deck 21", and the warning below is 5 + 1
  // = 6.
  EXPECT_EQ(IniValue("Tessaron", "Player2_1", "Name"), "Deck 21");
  EXPECT_EQ(IniValue("Tessaron", "Player2_1", "EOFWarning"), "6");
  // Nobody edited this value; a saved player gets its defaults written as well.
  EXPECT_EQ(IniValue("Tessaron", "Player2_1", "FadeDuration"), "0");
  EXPECT_NE(IniValue("Tessaron", "Player2_1", "AutoLoadItemTypes"), "<none>");
  // An ini value takes one line, so the line break is stored as a backslash and an "n".
  EXPECT_EQ(IniValue("gui", "Playlist2", "AutoCommentFormat"), "one\\ntwo");
  EXPECT_EQ(IniValue("gui", "Playlist2", "TimeFormatDuration"), "hh:n!n:ss");
  EXPECT_EQ(IniValue("gui", "Player2_1", "DisplayMode"), "Remain");
  EXPECT_EQ(IniValue("gui", "Player2_1", "ShowStartButton"), "on");
  EXPECT_EQ(IniValue("gui", "Player2_1", "ShowPreviousButton"), "<none>");  // outside the filter
  EXPECT_EQ(IniValue("gui", "Player2_1", "ProgressBarAutoHide"), "<none>");
  EXPECT_EQ(IniValue("Tessaron", "Player2_2", "Name"), "<none>");  // beyond the count

  // Read back at the next start, the auto comment has two lines again.
  TConfigForm again(Inst());
  EXPECT_EQ(again.PlaylistConfig(2).AutoCommentFormat, "one\ntwo");
  // The indices count from 0: this is "Playlist 2", "Player 1" in the tree.
  EXPECT_EQ(again.PlayerConfig(1, 0).Name, "Deck 10");
}

TEST_F(ConfigUtilityTest, CancelWritesNothing) {
  TConfigForm form(Inst());
  form.show();
  ClickNode(form.tvMenu, NodeAt(form.tvMenu, {"Playlists"}));
  TypeInto(form.udPlaylistCount, "3");
  int asked = 0;
  test::TModalDriver driver([&](QWidget* iWindow) {
    // Leaves other windows alone, so asked counts this one question.
    if (test::MessageOf(iWindow) != "Discard all changes and close?") return;
    ++asked;
    test::PressMessageButton(iWindow, 0);
  });
  QTest::mouseClick(form.btnCancel, Qt::LeftButton);
  EXPECT_EQ(asked, 1);
  EXPECT_FALSE(form.isVisible());
  // Compared byte by byte: the file may not even be rewritten with the same settings.
  EXPECT_EQ(test::ReadFileBytes(fInstance->Folder() / "Tessaron.ini"), "[Options]\nFreezeTimeout=60\n");
  EXPECT_FALSE(fs::exists(fInstance->Folder() / "gui.ini"));
}

// Two ways "gui.ini" cannot be written: a link into a folder that is not
// there (its temporary file cannot be made), and an immutable file (only
// the rename over it fails, after the other files are ready).
TEST_F(ConfigUtilityTest, ASaveThatFailsWritesNoFileAndDiscardingLeavesEveryFileAsItWas) {
  for (const bool immutable : {false, true}) {
    SCOPED_TRACE(immutable ? "immutable" : "dangling link");
    const fs::path gui = fInstance->Folder() / "gui.ini";
    // Removes what the previous pass left. For a link this deletes the link itself, and a missing
    // file is no error.
    fs::remove(gui);
    std::optional<test::TImmutableFile> locked;
    if (immutable) {
      // Setting the immutable flag needs root, so this half is left out for other users, and
      // likewise below when the file can't be given the flag.
      if (::geteuid() != 0) continue;
      test::WriteFileBytes(gui, "[Main]\nLanguage=en\n");
      locked.emplace(gui);
      if (!locked->Set()) continue;
    } else {
      fs::create_symlink(fInstance->Folder() / "missing" / "gui.ini", gui);
    }
    const std::string main = test::ReadFileBytes(fInstance->Folder() / "Tessaron.ini");
    std::set<fs::path> names;
    // The names in the folder before the save; a temporary file left behind would show up as an
    // extra one at the end.
    for (const auto& entry : fs::directory_iterator(fInstance->Folder())) names.insert(entry.path().filename());
    TConfigForm form(Inst());
    form.show();
    ClickNode(form.tvMenu, NodeAt(form.tvMenu, {"Playlists"}));
    TypeInto(form.udPlaylistCount, "3");
    std::vector<std::string> messages;
    {
      test::TModalDriver driver([&](QWidget* iWindow) {
        messages.push_back(test::MessageOf(iWindow));
        test::PressMessageButton(iWindow, 0);
      });
      QTest::mouseClick(form.btnSave, Qt::LeftButton);
    }
    // One message for the whole save, and the lines below read messages[0], so the test must stop
    // if there is none.
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].find("gui.ini"), std::string::npos) << messages[0];
    // The window stays open with the edits; no file has changed or appeared.
    EXPECT_TRUE(form.isVisible());
    EXPECT_EQ(form.PlaylistCount(), 3);
    // Tessaron.ini itself could have been written. It has to stay as it was because gui.ini could
    // not be: the save is for all files or none.
    EXPECT_EQ(test::ReadFileBytes(fInstance->Folder() / "Tessaron.ini"), main);

    {  // "Discard all changes": nothing of the failed save is written later either.
      test::TModalDriver driver([](QWidget* iWindow) { test::PressMessageButton(iWindow, 0); });
      QTest::mouseClick(form.btnCancel, Qt::LeftButton);
    }
    EXPECT_FALSE(form.isVisible());
    // If edits of the failed save were still pending in the store, letting go of the files could
    // bring them to disk; the comparisons after this would show it.
    fInstance->GetConfig()->ReleaseAllFiles();
    EXPECT_EQ(test::ReadFileBytes(fInstance->Folder() / "Tessaron.ini"), main);
    std::set<fs::path> after;
    for (const auto& entry : fs::directory_iterator(fInstance->Folder())) after.insert(entry.path().filename());
    EXPECT_EQ(after, names);
  }
}

TEST_F(ConfigUtilityTest, EscapeAndTheCloseButtonAskBeforeDiscardingTheEdits) {
  const std::string main = test::ReadFileBytes(fInstance->Folder() / "Tessaron.ini");
  TConfigForm form(Inst());
  form.show();
  ClickNode(form.tvMenu, NodeAt(form.tvMenu, {"Playlists"}));
  TypeInto(form.udPlaylistCount, "3");
  std::vector<std::string> asked;
  // The driver holds this by reference, so changing it later changes the reply to the next
  // question. Button 0 is Yes and button 1 is No.
  int answer = 1;  // No
  test::TModalDriver driver([&](QWidget* iWindow) {
    asked.push_back(test::MessageOf(iWindow));
    test::PressMessageButton(iWindow, answer);
  });
  QTest::keyClick(&form, Qt::Key_Escape);
  EXPECT_EQ(asked, std::vector<std::string>{"Discard all changes and close?"});
  EXPECT_TRUE(form.isVisible());
  EXPECT_EQ(form.PlaylistCount(), 3);
  form.close();
  // Closing the window asks in the same way as Escape, once for each attempt, and "No" keeps the
  // window and its edits.
  EXPECT_EQ(asked.size(), 2u);
  EXPECT_TRUE(form.isVisible());
  answer = 0;  // Yes
  QTest::keyClick(&form, Qt::Key_Escape);
  EXPECT_EQ(asked.size(), 3u);
  EXPECT_FALSE(form.isVisible());
  fInstance->GetConfig()->ReleaseAllFiles();
  EXPECT_EQ(test::ReadFileBytes(fInstance->Folder() / "Tessaron.ini"), main);
}

TEST_F(ConfigUtilityTest, ThePasswordIsAskedOncePerOpening) {
  // Stores a password for the utility, so that opening it has something to ask for.
  fInstance->GetConfig()->WritePassword("passwords", "Passwords", "Config", "secret");
  int prompts = 0;
  test::TModalDriver driver([&](QWidget* iWindow) {
    auto* prompt = dynamic_cast<TPasswordCheckForm*>(iWindow);
    // Other modal windows are left alone and don't count as a prompt.
    if (!prompt) return;
    ++prompts;
    prompt->edPassword->setText("secret");
    prompt->accept();
  });
  TConfigForm form(Inst());
  form.show();
  // The prompt comes after show() has returned, so the event loop has to run until it has been
  // answered.
  ASSERT_TRUE(test::ProcessEventsUntil([&] { return prompts == 1; }));
  ClickNode(form.tvMenu, NodeAt(form.tvMenu, {"Playlists"}));
  TypeInto(form.udPlaylistCount, "3");
  // Minimised and restored (the window is shown again): no second prompt,
  // whose Cancel would throw the edits away.
  form.showMinimized();
  form.hide();
  // Showing the hidden window again is the case that could start the password check a second time.
  form.showNormal();
  // The check is posted by the show: handled by the next pass of the loop.
  for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
  EXPECT_EQ(prompts, 1);
  EXPECT_TRUE(form.isVisible());
  EXPECT_EQ(form.PlaylistCount(), 3);
  // A new opening asks again.
  TConfigForm again(Inst());
  again.show();
  ASSERT_TRUE(test::ProcessEventsUntil([&] { return prompts == 2; }));
}

TEST_F(ConfigUtilityTest, AfterStartUpErrorsTheLogShowsThemAndItsCloseButtonEndsIt) {
  TRef<ILogger> logger = fInstance->GetLogger();
  logger->SystemLog(lcError, "Module Jingles could not be loaded");
  // The entry reaches the log's list with a delay, and the form must find it there when it starts.
  ASSERT_TRUE(test::ProcessEventsUntil([&] { return logger->GetEntries()->GetEntryCount(lcError) == 1; }));
  // Told in a notice that waits for nobody; its "System Log" shows the log
  // beside the window, and the log's Close button closes it.
  bool waited = false;
  // Nothing here should be modal. A window that is would be noted in waited and closed, so the
  // test fails instead of hanging.
  test::TModalDriver driver([&](QWidget* iWindow) {
    waited = true;
    iWindow->close();
  });
  TConfigForm form(Inst());
  form.show();
  // The argument is a null pointer that serves to name the wanted type and is returned when no
  // such window is visible. The waits below therefore go on until a window is found.
  auto visible = [](auto* iNone) {
    for (QWidget* window : QApplication::topLevelWidgets())
      if (auto* found = dynamic_cast<decltype(iNone)>(window); found && found->isVisible()) return found;
    return iNone;
  };
  TMessageForm* notice = nullptr;
  ASSERT_TRUE(test::ProcessEventsUntil([&] { return (notice = visible(static_cast<TMessageForm*>(nullptr))); }));
  EXPECT_EQ(test::MessageOf(notice), "1 error(s) occured during initialization.");
  EXPECT_FALSE(notice->isModal());
  // Button 1 of the notice is its "System Log" button.
  notice->Buttons()[1]->click();
  TSystemLogViewerForm* log = nullptr;
  ASSERT_TRUE(
      test::ProcessEventsUntil([&] { return (log = visible(static_cast<TSystemLogViewerForm*>(nullptr))); }));
  EXPECT_FALSE(log->isModal());
  std::vector<std::string> rows;
  if (TSystemLogTreeView* view = log->GetTreeView()) {
    // The view fills after it is shown, so wait for the first row. If none comes, the comparison
    // below fails with an empty list.
    test::ProcessEventsUntil([&] { return view->Model().rowCount() > 0; }, 5000);
    for (int row = 0; row < view->Model().rowCount(); ++row)
      rows.push_back(StdStr(view->Model().data(view->Model().index(row, 1), Qt::DisplayRole).toString()));
  }
  EXPECT_EQ(rows, std::vector<std::string>{"Module Jingles could not be loaded"});
  // Becomes null when the window is deleted. Closing may delete the window or hide it, and the
  // wait below accepts both.
  QPointer<TSystemLogViewerForm> open(log);
  ASSERT_TRUE(log->btnClose->isVisible());
  QTest::mouseClick(log->btnClose, Qt::LeftButton);
  EXPECT_TRUE(test::ProcessEventsUntil([&] { return open.isNull() || !open->isVisible(); }));
  EXPECT_FALSE(waited);
  EXPECT_TRUE(form.isVisible());
}

// A fresh installation is asked about an import only where an older program
// version left a data folder to import from.
TEST_F(ConfigUtilityTest, TheImportQuestionComesOnlyWhereAnOlderVersionIsThere) {
  // Without this file the installation counts as a fresh one, which is the condition for the
  // question.
  fs::remove(fInstance->Folder() / "Tessaron.ini");
  for (const bool older : {false, true}) {
    SCOPED_TRACE(older);
    test::TTempDir data;
    // The program's folder is there in both passes, with "notes" in it. It takes a folder named
    // like a version, "5.1", to bring up the question.
    fs::create_directories(data.Path() / "Vantor PELLADO" / "notes");
    if (older) fs::create_directories(data.Path() / "Vantor PELLADO" / "5.1");
    const char* saved = std::getenv("XDG_DATA_HOME");
    // Copied, because the pointer from getenv may not be used after the variable is set again. A
    // null pointer means it was not set, and it is unset again at the end.
    const std::string before = saved ? saved : "";
    ::setenv("XDG_DATA_HOME", data.Path().c_str(), 1);
    std::vector<std::string> asked;
    test::TModalDriver driver([&](QWidget* iWindow) {
      asked.push_back(test::MessageOf(iWindow));
      iWindow->close();
    });
    {
      // The form lives in this block so that it is gone before the variable gets its old value
      // back.
      TConfigForm form(Inst());
      form.show();
      // The question is posted by the show.
      for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
      // When a question is expected, the wait can end as soon as it comes. Without one there is
      // nothing to wait for, so the fixed number of passes above has to do.
      if (older) test::ProcessEventsUntil([&] { return !asked.empty(); });
    }
    if (saved)
      ::setenv("XDG_DATA_HOME", before.c_str(), 1);
    else
      ::unsetenv("XDG_DATA_HOME");
    EXPECT_EQ(asked, older ? std::vector<std::string>{"Do you want to import the configuration from an older program version?"}
                           : std::vector<std::string>{});
  }
}

// Saving for another page leaves the row style unwritten where the station
// never chose one (the playout window picks it for the screen); one chosen
// on the playlist page is written.
TEST_F(ConfigUtilityTest, ARowStyleNobodyChoseStaysUnwritten) {
  {
    TConfigForm form(Inst());
    form.show();
    ClickNode(form.tvMenu, NodeAt(form.tvMenu, {"Playlists"}));
    TypeInto(form.udPlaylistCount, "2");
    QTest::mouseClick(form.btnSave, Qt::LeftButton);
  }
  EXPECT_EQ(IniValue("Tessaron", "General", "PlaylistCount"), "2");
  EXPECT_EQ(IniValue("gui", "Playlist0", "Extended"), "<none>");
  // The other options are written with their defaults by the same save, so the row style is an
  // exception and not the rule.
  EXPECT_NE(IniValue("gui", "Playlist0", "ColumnHeaders"), "<none>");
  {
    TConfigForm form(Inst());
    form.show();
    ClickNode(form.tvMenu, NodeAt(form.tvMenu, {"Playlists", "Playlist 1"}));
    // The place in the list is the number of the option.
    QListWidgetItem* extended = form.clbPlaylistGUIOptions->item(int(plgoExtended));
    ASSERT_NE(extended, nullptr);
    // Turns the check mark over whatever it was, since it is the user's choice that matters and
    // not its value.
    extended->setCheckState(extended->checkState() == Qt::Checked ? Qt::Unchecked : Qt::Checked);
    QTest::mouseClick(form.btnSave, Qt::LeftButton);
  }
  EXPECT_NE(IniValue("gui", "Playlist0", "Extended"), "<none>");
  // The choice counts for each playlist separately; the second one still has none.
  EXPECT_EQ(IniValue("gui", "Playlist1", "Extended"), "<none>");
}

TEST_F(ConfigUtilityTest, TheUpgradePageListsOlderInstallationsAndEnablesTheImport) {
  test::TTempDir data;
  // Three of the four names begin with a version number and are listed; "notes" is not.
  for (const char* folder : {"5.1", "4.0 old", "notes", "6.2"})
    fs::create_directories(data.Path() / "Vantor PELLADO" / folder);
  const char* saved = std::getenv("XDG_DATA_HOME");
  const std::string before = saved ? saved : "";
  ::setenv("XDG_DATA_HOME", data.Path().c_str(), 1);
  TConfigForm form(Inst());
  form.show();
  ClickNode(form.tvMenu, NodeAt(form.tvMenu, {"Advanced", "Upgrade"}));
  // The list has been read by the time the page is open. Putting the variable back here, before
  // the ASSERT below can end the test, keeps it from reaching other tests.
  if (saved)
    ::setenv("XDG_DATA_HOME", before.c_str(), 1);
  else
    ::unsetenv("XDG_DATA_HOME");
  EXPECT_EQ(form.pcConfig->currentIndex(), int(TConfigForm::tsUpgrade));
  ASSERT_EQ(form.lvOldVersions->topLevelItemCount(), 3);
  // The list is sorted: "4.0 old", "5.1", "6.2", and not in the order of creation above.
  EXPECT_EQ(form.lvOldVersions->topLevelItem(0)->text(0), "4.0 old");
  EXPECT_EQ(form.lvOldVersions->topLevelItem(2)->text(0), "6.2");
  EXPECT_FALSE(form.btnUpgradeStart->isEnabled());
  // Choosing an entry fills in its full folder, and that enables the import.
  form.lvOldVersions->setCurrentItem(form.lvOldVersions->topLevelItem(1));
  EXPECT_EQ(StdStr(form.edUpgradeFolder->text()), (data.Path() / "Vantor PELLADO" / "5.1").string());
  EXPECT_TRUE(form.btnUpgradeStart->isEnabled());
}

// ---- Import ----------------------------------------------------------------------

class ConfigImportTest : public ::testing::Test {
 protected:
  // Builds an old installation and a current one. Files that are in both have different contents,
  // so it can be seen whose version ended up in the root.
  void SetUp() override {
    source = dir.Path() / "old";
    root = dir.Path() / "root";
    Write(source / "config/Tessaron.ini", "[General]\nPlaylistCount=2\n");
    Write(source / "config/passwords.ini", "[Passwords]\nConfig=secret\n");
    Write(source / "config/sub/skin.ini", "[Player]\n");
    Write(source / "standard.qxt", "<desktop/>");
    Write(source / "standard2.qxp", "<playlist/>");
    Write(source / "other.txt", "not taken");
    Write(source / "data/library.db", "db");
    // The first database lies below the data folder and is imported with the settings. The second
    // has a path of its own elsewhere and is passed over without an error.
    Write(source / "config/database.ini",
          "[Database0]\nType=TessaronDBLite\nFilename=$DATAFOLDER\\data\\library.db\n"
          "[Database1]\nType=TessaronDBLite\nFilename=C:\\elsewhere.db\n");
    Write(root / "config/Tessaron.ini", "[General]\nPlaylistCount=5\n");
    Write(root / "standard.qxt", "<current/>");
  }
  static void Write(const fs::path& iPath, const std::string& iText) {
    fs::create_directories(iPath.parent_path());
    test::WriteFileBytes(iPath, iText);
  }
  // Every file below the root with its content.
  std::map<std::string, std::string> RootFiles() {
    std::map<std::string, std::string> files;
    // Takes files alone, so an empty folder left behind would not show; RootState further down
    // lists folders too.
    for (auto& e : fs::recursive_directory_iterator(root))
      if (e.is_regular_file()) files[fs::relative(e.path(), root).generic_string()] = test::ReadFileBytes(e.path());
    return files;
  }
  test::TTempDir dir;
  fs::path source, root;
};

// Cancels after iAfter files.
class TCancellingProgress : public TInterfacedObject, public virtual IProgressIndicator {
 public:
  explicit TCancellingProgress(int iAfter) : fAfter(iAfter) {}
  void StartProgress() override {}
  void StopProgress() override {}
  void SetMax(int32_t) override {}
  void SetPosition(int32_t) override {}
  void StepIt() override { ++fSteps; }
  void SetTitle(const std::string&) override {}
  void SetCurrentItem(const std::string&) override {}
  void AddMessage(const std::string&) override {}
  // An import that runs into an unreadable file is ended by this answer.
  TSkipRetryAbort SkipRetryAbort(const std::string&) override { return srtAbort; }
  void Cancel() override { fSteps = fAfter; }
  // True from the moment the count reaches the limit: with 3, the third StepIt cancels. A limit of
  // 0 would cancel before the first file.
  bool WasCanceled() override { return fSteps >= fAfter; }
  // Returns itself, so the steps of a nested stage count towards the same limit.
  TRef<IProgressIndicator> CreateSubIndicator() override { return TRef<IProgressIndicator>(this); }

 private:
  int fAfter;
  int fSteps = 0;
};

TEST_F(ConfigImportTest, TheConfigurationFilesAndLocalDatabasesAreTaken) {
  // Sorted by path in byte order, which puts the capital "T" of Tessaron.ini before
  // "database.ini". "other.txt" is left out.
  EXPECT_EQ(CollectImportFiles(source.string()),
            (std::vector<std::string>{"config/Tessaron.ini", "config/database.ini", "config/passwords.ini",
                                      "config/sub/skin.ini", "data/library.db", "standard.qxt",
                                      "standard2.qxp"}));
  std::vector<std::string> files = CollectImportFiles(source.string());
  EXPECT_EQ(ImportConfigFiles(source.string(), root.string(), files, nullptr), TImportOutcome::Imported);
  std::map<std::string, std::string> after = RootFiles();
  // The source's seven files and no more: the two files the root already had are among them and
  // were replaced.
  EXPECT_EQ(after.size(), 7u);
  EXPECT_EQ(after["config/Tessaron.ini"], "[General]\nPlaylistCount=2\n");
  EXPECT_EQ(after["standard.qxt"], "<desktop/>");
  EXPECT_EQ(after["data/library.db"], "db");
  struct stat info {};
  ASSERT_EQ(::stat((root / "config/passwords.ini").c_str(), &info), 0);
  // The password file must be readable by its owner alone, whatever mode the source file had.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(ConfigImportTest, PathsLeavingTheSourceAreRefused) {
  // The file exists, so a refusal comes from its place and not from its absence.
  Write(dir.Path() / "secret.txt", "outside");
  struct TCase {
    std::string Name;
    std::function<void()> Prepare;
  };
  const std::vector<TCase> cases = {
      {"database above the source",
       [&] {
         // One step up from the source folder leads to the folder that holds secret.txt.
         Write(source / "config/database.ini",
               "[Database0]\nType=TessaronDBLite\nFilename=$DATAFOLDER\\..\\secret.txt\n");
       }},
      {"absolute database path",
       [&] {
         // The absolute path stands behind the data folder's prefix, so a look at the prefix alone
         // would take it for a file of the source.
         Write(source / "config/database.ini",
               "[Database0]\nType=TessaronDBLite\nFilename=$DATAFOLDER\\" + (dir.Path() / "secret.txt").string() +
                   "\n");
       }},
      {"link out of the source",
       [&] {
         // Removes the settings of the case before, which would cause a refusal by themselves. The
         // cases share one source folder and run in this order.
         fs::remove(source / "config/database.ini");
         // The link has a name and a place that would be imported; it is its target that lies
         // outside.
         fs::create_symlink(dir.Path() / "secret.txt", source / "config/linked.ini");
       }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    c.Prepare();
    try {
      CollectImportFiles(source.string());
      // Records the failure without leaving the test, so the remaining cases still run.
      ADD_FAILURE() << "not refused";
    } catch (const Exception& e) {
      EXPECT_NE(std::string(e.what()).find("lies outside the source folder"), std::string::npos) << e.what();
    }
  }
}

TEST_F(ConfigImportTest, ACancelledOrFailedImportLeavesTheConfigurationAsItWas) {
  const std::map<std::string, std::string> before = RootFiles();
  std::vector<std::string> files = CollectImportFiles(source.string());
  // Cancelled after three of seven files, so part of the work is already done and must not show in
  // the root.
  EXPECT_EQ(ImportConfigFiles(source.string(), root.string(), files, TRef<IProgressIndicator>(new TCancellingProgress(3))),
            TImportOutcome::Cancelled);
  EXPECT_EQ(RootFiles(), before);
  // A file that cannot be read, answered with abort.
  files.push_back("config/missing.ini");
  // A limit of 100 is far above the number of files, so the import ends through the abort answer
  // and not through a cancel.
  EXPECT_EQ(ImportConfigFiles(source.string(), root.string(), files, TRef<IProgressIndicator>(new TCancellingProgress(100))),
            TImportOutcome::Aborted);
  EXPECT_EQ(RootFiles(), before);
  // Makes sure the root has entries; with an empty folder the loop below would check nothing.
  EXPECT_EQ(fs::directory_iterator(root) != fs::directory_iterator(), true);
  // rfind with position 0 tests whether the name starts with ".import".
  for (auto& e : fs::directory_iterator(root)) EXPECT_EQ(e.path().filename().string().rfind(".import", 0), std::string::npos);
}


// Answers the copy prompt from a list, running a step of the test before
// each answer; counts the files done.
class TAnsweringProgress : public TCancellingProgress {
 public:
  // One reply to the prompt. Before may be empty; otherwise it runs while the import is waiting
  // for the answer.
  struct TAnswer {
    TSkipRetryAbort Answer;
    std::function<void()> Before;
  };
  // The limit of 1000 keeps the inherited cancelling out of the way.
  explicit TAnsweringProgress(std::vector<TAnswer> iAnswers) : TCancellingProgress(1000), fAnswers(std::move(iAnswers)) {}
  TSkipRetryAbort SkipRetryAbort(const std::string& iMessage) override {
    fAsked.push_back(iMessage);
    // The question has just been added, so the size is its number counted from 1. A question
    // beyond the list gets abort, which also ends an import that would retry for ever.
    if (fAsked.size() > fAnswers.size()) return srtAbort;
    const TAnswer& answer = fAnswers[fAsked.size() - 1];
    // Has to happen before the answer is returned, so that the file is there when the import tries
    // again.
    if (answer.Before) answer.Before();
    return answer.Answer;
  }
  std::vector<std::string> fAsked;

 private:
  std::vector<TAnswer> fAnswers;
};

TEST_F(ConfigImportTest, TheCopyPromptSkipsOrRetriesAFile) {
  std::vector<std::string> files = CollectImportFiles(source.string());
  // Two files that cannot be read when their turn comes.
  files.insert(files.begin() + 1, "config/late.ini");
  // Directly behind late.ini, so the questions come in this order: late.ini first, then gone.ini.
  files.insert(files.begin() + 2, "config/gone.ini");
  TRef<TAnsweringProgress> progress(new TAnsweringProgress({
      {srtRetry, [&] { Write(source / "config/late.ini", "[Late]\n"); }},  // there on the second try
      {srtSkip, {}},
  }));
  EXPECT_EQ(ImportConfigFiles(source.string(), root.string(), files, TRef<IProgressIndicator>(progress.get())),
            TImportOutcome::Imported);
  // Two questions for two files: the retry succeeded at once and the skipped file was not asked
  // about again.
  ASSERT_EQ(progress->fAsked.size(), 2u);
  for (const std::string& asked : progress->fAsked) EXPECT_EQ(asked.rfind("Error copying ", 0), 0u) << asked;
  EXPECT_NE(progress->fAsked[0].find("config/late.ini to " + (root / "config/late.ini").string()), std::string::npos)
      << progress->fAsked[0];
  EXPECT_NE(progress->fAsked[1].find("config/gone.ini"), std::string::npos);
  std::map<std::string, std::string> after = RootFiles();
  EXPECT_EQ(after["config/late.ini"], "[Late]\n");
  // Uses count because the [] of a map would add the missing name and spoil the size checked
  // below.
  EXPECT_EQ(after.count("config/gone.ini"), 0u);
  EXPECT_EQ(after["config/Tessaron.ini"], "[General]\nPlaylistCount=2\n");
  // The seven files of the source and late.ini.
  EXPECT_EQ(after.size(), 8u);
}

// Every path below the root with its content (folders as "/"), and the
// mode of each file: what a failed import must leave exactly as it was.
std::map<std::string, std::string> RootState(const fs::path& iRoot) {
  std::map<std::string, std::string> state;
  for (auto& e : fs::recursive_directory_iterator(iRoot)) {
    const std::string name = fs::relative(e.path(), iRoot).generic_string();
    // Filled by lstat, which describes a link itself and not the file it points to.
    struct stat info {};
    ::lstat(e.path().c_str(), &info);
    // The mode includes the special bits above the usual nine and is written as a decimal number:
    // 0604 appears as "mode 388".
    state[name] = (e.is_directory() ? std::string("/") : test::ReadFileBytes(e.path())) + " mode " +
                  std::to_string(info.st_mode & 07777);
  }
  return state;
}

TEST_F(ConfigImportTest, AFailureAtTheLastFilePutsEveryReplacedFileBack) {
  Write(root / "config/passwords.ini", "[Passwords]\nConfig=current\n");
  ::chmod((root / "config/passwords.ini").c_str(), 0640);
  ::chmod((root / "config/Tessaron.ini").c_str(), 0604);
  // The last file's place is taken by a folder: it cannot be replaced.
  Write(root / "standard2.qxp/kept.txt", "mine");
  const std::map<std::string, std::string> before = RootState(root);
  std::vector<std::string> files = CollectImportFiles(source.string());
  // The obstacle has to be met last, when the other files have already been replaced and there is
  // something to put back.
  ASSERT_EQ(files.back(), "standard2.qxp");
  try {
    ImportConfigFiles(source.string(), root.string(), files, nullptr);
    // Reached when no exception came; the checks after the try block still run.
    ADD_FAILURE() << "the import did not fail";
  } catch (const Exception& e) {
    EXPECT_NE(std::string(e.what()).find("the current configuration was left as it was"), std::string::npos)
        << e.what();
    EXPECT_NE(std::string(e.what()).find("standard2.qxp"), std::string::npos) << e.what();
  }
  // Contents, modes, no new files or folders (the staging folder and the
  // replaced files' links are gone too).
  EXPECT_EQ(RootState(root), before);

  // Without the obstacle it goes through; a replaced file keeps its mode,
  // the password file becomes private.
  fs::remove_all(root / "standard2.qxp");
  EXPECT_EQ(ImportConfigFiles(source.string(), root.string(), files, nullptr), TImportOutcome::Imported);
  const std::map<std::string, std::string> after = RootState(root);
  // The content comes from the source and the mode 0604 from the file that was there before.
  EXPECT_EQ(after.at("config/Tessaron.ini"), "[General]\nPlaylistCount=2\n mode " + std::to_string(0604));
  // The exception to keeping the mode: 0640 becomes 0600 because the file holds passwords.
  EXPECT_EQ(after.at("config/passwords.ini"), "[Passwords]\nConfig=secret\n mode " + std::to_string(0600));
  // Searches the whole path, so a leftover inside a subfolder is found too.
  for (const auto& [name, content] : after) EXPECT_EQ(name.find(".import"), std::string::npos) << name;
}

}  // namespace
}  // namespace tessaron
