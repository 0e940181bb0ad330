/*
 * Runs the file type registration and several configuration pages against temporary folders and a
 * throwaway instance, then judges them by the files, settings and widgets they leave behind. The
 * registration tests redirect the XDG folders, plant claims of another program there and read back
 * the MIME package and desktop entry. The page tests write settings first, build a page from them,
 * change its widgets and compare what saving stores. Fixtures that own an instance release its
 * devices in TearDown, before their members are destroyed. Modal windows are answered by a driver
 * that must be in place before the click that opens them.
 */
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QSpinBox>
#include <QFileDialog>
#include <QListWidget>
#include <QToolButton>
#include <QtTest/QTest>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "ProgramPagesTestSupport.h"
#include <QPushButton>
#include <QRadioButton>
#include "configutility/CartwallPages.h"
#include "configutility/FilePages.h"
#include "configutility/GUIPages.h"
#include "configutility/FileTypeRegistration.h"
#include "support/TestSupport.h"

namespace tessaron {
namespace {

namespace fs = std::filesystem;

// A file that is missing or cannot be opened gives an empty string, the same as an empty file. A
// check that some text is absent therefore also passes when the file was never written, so pair it
// with one that expects text to be present.
std::string RegistrationFileText(const fs::path& iFile) {
  std::ifstream in(iFile, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Creates the missing parent folders and replaces any earlier content. The temporary stream is
// closed at the end of the statement, so the text is on disk before the caller goes on.
void WriteRegistrationFile(const fs::path& iFile, const std::string& iText) {
  fs::create_directories(iFile.parent_path());
  std::ofstream(iFile, std::ios::binary) << iText;
}

// Points the XDG folders at temporary ones for one test and back after.
class TScopedXDGFolders {
 public:
  TScopedXDGFolders(const fs::path& iHome, const fs::path& iSystem) {
    // Both old values are kept before either variable is changed, because the destructor has
    // nothing else to restore them from.
    Keep("XDG_DATA_HOME", fOldHome, fHadHome);
    Keep("XDG_DATA_DIRS", fOldDirs, fHadDirs);
    ::setenv("XDG_DATA_HOME", iHome.c_str(), 1);
    ::setenv("XDG_DATA_DIRS", iSystem.c_str(), 1);
  }
  ~TScopedXDGFolders() {
    Restore("XDG_DATA_HOME", fOldHome, fHadHome);
    Restore("XDG_DATA_DIRS", fOldDirs, fHadDirs);
  }

 private:
  // oHad tells a variable that was unset from one that was set but empty, which oValue alone
  // cannot show. The text is copied because a later setenv may invalidate the pointer that getenv
  // returned.
  static void Keep(const char* iName, std::string& oValue, bool& oHad) {
    const char* value = std::getenv(iName);
    oHad = value != nullptr;
    if (value) oValue = value;
  }
  // A variable that did not exist before is removed again. Setting it to an empty string instead
  // would leave the process environment different for the tests that follow.
  static void Restore(const char* iName, const std::string& iValue, bool iHad) {
    if (iHad) ::setenv(iName, iValue.c_str(), 1);
    else ::unsetenv(iName);
  }
  std::string fOldHome, fOldDirs;
  bool fHadHome = false, fHadDirs = false;
};

class FileTypeRegistrationTest : public ::testing::Test {
 protected:
  // The order of these members matters: home and system are built from folder, and xdg from both.
  // Destruction runs the other way, so the environment is restored before the temporary folder
  // object goes. Neither subfolder is created here; WriteRegistrationFile makes them when a test
  // needs them.
  test::TTempDir folder;
  fs::path home = folder.Path() / "home";
  fs::path system = folder.Path() / "system";
  TScopedXDGFolders xdg{home, system};
  // The extensions that the registration asked about, in order. The list is not cleared between
  // calls of RegisterAnswering, so finding it empty after a second call covers both calls.
  std::vector<std::string> asked;

  // Gives the same answer to every question. Each call builds a new registration object, so a
  // second call can know about the first only through what is on disk. The program path contains a
  // space to make the quoting in the desktop entry matter.
  bool RegisterAnswering(bool iAnswer) {
    TFileTypeRegistration registration(TFileTypeRegistration::DefaultDataFolder());
    return registration.Register(
        "/opt/on air/tessaron",
        [&](const std::string& iExtension) {
          asked.push_back(iExtension);
          return iAnswer;
        },
        [](const TProgramFileType& iType) { return "Vantor PELLADO " + std::string(iType.TypeName); });
  }
};

TEST_F(FileTypeRegistrationTest, RegisteringWritesThePackageAndTheOpenerAndUnregisteringRemovesExactlyThem) {
  // Another program's type for ".qxp" in a system MIME database, and another
  // program's desktop entry beside ours.
  WriteRegistrationFile(system / "mime" / "globs2", "# comment\n50:application/x-other:*.qxp\n");
  WriteRegistrationFile(home / "applications" / "other.desktop", "[Desktop Entry]\nType=Application\nName=Other\n");
  EXPECT_EQ(TFileTypeRegistration::DefaultDataFolder(), home.string());

  EXPECT_TRUE(RegisterAnswering(true));
  // Only the extension claimed in the system database leads to a question; the other types are
  // registered without one.
  EXPECT_EQ(asked, std::vector<std::string>{".qxp"});
  const fs::path package = home / "mime" / "packages" / "tessaron.xml";
  const fs::path opener = home / "applications" / "tessaron.desktop";
  const std::string xml = RegistrationFileText(package);
  for (const TProgramFileType& type : ProgramFileTypes()) {
    EXPECT_NE(xml.find("<glob pattern=\"*" + std::string(type.Extension) + "\"/>"), std::string::npos);
    EXPECT_NE(xml.find("<mime-type type=\"" + ProgramFileMimeType(type) + "\">"), std::string::npos);
  }
  // The text returned by the naming callback ends up as the comment of the MIME type.
  EXPECT_NE(xml.find("<comment>Vantor PELLADO Event List</comment>"), std::string::npos);
  const std::string entry = RegistrationFileText(opener);
  // The quotes enclose the program path alone. The option and the %f field code stay outside them,
  // since the desktop replaces %f with the file to open.
  EXPECT_NE(entry.find("Exec=\"/opt/on air/tessaron\" -o %f\n"), std::string::npos) << entry;
  EXPECT_NE(entry.find("MimeType=application/x-tessaron-desktop;application/x-tessaron-template;\n"),
            std::string::npos);

  TFileTypeRegistration(TFileTypeRegistration::DefaultDataFolder()).Unregister();
  // Only the two files written by registering may go. The other program's desktop entry in the
  // same folder and the system database must survive.
  EXPECT_FALSE(fs::exists(package));
  EXPECT_FALSE(fs::exists(opener));
  EXPECT_TRUE(fs::exists(home / "applications" / "other.desktop"));
  EXPECT_TRUE(fs::exists(system / "mime" / "globs2"));
  // A rebuilt cache of the user's MIME database no longer knows the types.
  if (fs::exists(home / "mime" / "globs2")) {
    EXPECT_EQ(RegistrationFileText(home / "mime" / "globs2").find("*.qxd"), std::string::npos);
  }
  // Unregistering again is harmless.
  TFileTypeRegistration(TFileTypeRegistration::DefaultDataFolder()).Unregister();
}

// The claim sits in the older globs file, which has no weight column, and is written in upper
// case, yet the question still names ".qxp". A No makes Register return false but does not undo
// the work so far: the package holds .qxd and .qxt, and neither .qxp nor .qxa.
TEST_F(FileTypeRegistrationTest, NoForAKnownExtensionKeepsTheTypesBeforeIt) {
  WriteRegistrationFile(system / "mime" / "globs", "application/x-other:*.QXP\n");
  EXPECT_FALSE(RegisterAnswering(false));
  EXPECT_EQ(asked, std::vector<std::string>{".qxp"});
  const std::string xml = RegistrationFileText(home / "mime" / "packages" / "tessaron.xml");
  // These two matches also prove that the package was written, which gives the two searches for
  // absent patterns below their meaning.
  EXPECT_NE(xml.find("*.qxd"), std::string::npos);
  EXPECT_NE(xml.find("*.qxt"), std::string::npos);
  EXPECT_EQ(xml.find("*.qxp"), std::string::npos);
  EXPECT_EQ(xml.find("*.qxa"), std::string::npos);
}

// The first run meets no claims and asks nothing. Before the second run .qxp is claimed twice, by
// the other program in the system folder and by our own type in the user's folder, and our own
// earlier registration has to win.
TEST_F(FileTypeRegistrationTest, RegisteringAgainKeepsTheTypesRegisteredBefore) {
  EXPECT_TRUE(RegisterAnswering(true));
  EXPECT_TRUE(asked.empty());
  const fs::path package = home / "mime" / "packages" / "tessaron.xml";
  // Since then another program claims ".qxp", and the desktop's cache of the
  // user's folder holds our own types.
  WriteRegistrationFile(system / "mime" / "globs2", "50:application/x-other:*.qxp\n");
  // Builds one globs2 line per type in the form weight, MIME type and pattern, separated by
  // colons. The extension already contains its dot, so only the asterisk is put before it.
  std::string ownGlobs;
  for (const TProgramFileType& type : ProgramFileTypes())
    ownGlobs += "50:" + ProgramFileMimeType(type) + ":*" + type.Extension + "\n";
  WriteRegistrationFile(home / "mime" / "globs2", ownGlobs);
  // No question about our own types, and a No cannot take them away.
  EXPECT_TRUE(RegisterAnswering(false));
  EXPECT_TRUE(asked.empty());
  const std::string xml = RegistrationFileText(package);
  for (const TProgramFileType& type : ProgramFileTypes())
    EXPECT_NE(xml.find("<glob pattern=\"*" + std::string(type.Extension) + "\"/>"), std::string::npos)
        << type.Extension;
}

// The last case covers the characters that need escaping. In the resulting text a dollar sign, a
// double quote and a backtick each get two backslashes in front, one backslash becomes four, and a
// percent sign is doubled so that it is not read as a field code. The backslashes double up
// because the desktop entry is unescaped once as a string value and once more as a quoted
// argument.
TEST(FileTypeRegistrationQuoting, ExecArgumentsReachTheProgramUnchanged) {
  struct {
    const char* Path;
    const char* Quoted;
  } cases[] = {
      {"/usr/bin/tessaron", "\"/usr/bin/tessaron\""},
      {"/opt/on air/tessaron", "\"/opt/on air/tessaron\""},
      {"/a$b\"c\\d%e`f", "\"/a\\\\$b\\\\\"c\\\\\\\\d%%e\\\\`f\""},
  };
  for (const auto& c : cases) EXPECT_EQ(QuoteDesktopExecArgument(c.Path), c.Quoted) << c.Path;
}

// ---- Cartwall general page ----

class CartwallGeneralPageTest : public ::testing::Test {
 protected:
  void TearDown() override { instance->ReleaseDevices(); }
  TRef<test::TPagesTestInstance> instance{new test::TPagesTestInstance()};
  TRef<IInstanceData> inst{instance.get()};

  // The caller owns the page, so a test can end its life by closing a scope. The cast is needed
  // because the form class hands out a more general pointer type.
  std::unique_ptr<TCartwallGeneralConfigPageForm> NewGeneralPage() {
    return std::unique_ptr<TCartwallGeneralConfigPageForm>(static_cast<TCartwallGeneralConfigPageForm*>(
        FormClassOf<TCartwallGeneralConfigPageForm>().Create(nullptr, inst)));
  }
  // The IDs of the cartwall's playback nodes, in order.
  std::vector<std::string> CartNodes() {
    std::vector<std::string> ids;
    TRef<IAudioDeviceConfig> devices = instance->GetDeviceConfig();
    for (int32_t i = 0; i < devices->GetNodeCount(); ++i) {
      const TDeviceConfigNodeInfo node = devices->GetNode(i);
      // A search with rfind from position 0 can match only at the start, so this is a prefix test.
      // It also lets through the two nodes without a player number, "Cartwall" and "Cartwall_PFL".
      if (node.DeviceType == adtPlayback && node.ID.rfind("Cartwall", 0) == 0) ids.push_back(node.ID);
    }
    return ids;
  }
};

// The counts are stored before the page is built because the page takes them from the
// configuration. 4 by 3 gives 12 players, and with a main and a PFL node for each plus the two
// general nodes that makes 2 + 12 * 2 = 26. Player numbers in the IDs start at 0, so the last
// pair, at index 24 and 25, belongs to Cartwall11.
TEST_F(CartwallGeneralPageTest, ThePlayerCountsKeepTheCartPlayerNodes) {
  TRef<IConfiguration> config = instance->GetConfig();
  config->WriteInteger(MainConfigCategory, "Cartwall", "PlayerCountX", 4);
  config->WriteInteger(MainConfigCategory, "Cartwall", "PlayerCountY", 3);
  auto page = NewGeneralPage();
  EXPECT_EQ(instance->fEngineInfo->fCartPlayers, 12);
  std::vector<std::string> nodes = CartNodes();
  ASSERT_EQ(nodes.size(), 26u);
  EXPECT_EQ(nodes[0], "Cartwall");
  EXPECT_EQ(nodes[1], "Cartwall_PFL");
  EXPECT_EQ(nodes[24], "Cartwall11");
  EXPECT_EQ(nodes[25], "Cartwall11_PFL");
  TRef<IAudioDeviceConfig> devices = instance->GetDeviceConfig();
  for (int32_t i = 0; i < devices->GetNodeCount(); ++i) {
    const TDeviceConfigNodeInfo node = devices->GetNode(i);
    // The ID counts players from 0 while the readable path counts from 1, so Cartwall2 is shown as
    // Player 3. Its default is the general PFL node.
    if (node.ID == "Cartwall2_PFL") {
      EXPECT_EQ(node.ReadablePath, "Cartwall\\Player 3\\PFL");
      EXPECT_EQ(node.DefaultID, "Cartwall_PFL");
    }
  }

  // Typing the counts: 2 by 1 leaves the nodes of players 1 and 2.
  page->edCartwallPlayerCountY->setValue(1);
  // The edits take effect at once, without saving. The grid goes from 4 by 3 through 4 by 1 to 2
  // by 1, which leaves 2 players and 2 + 2 * 2 = 6 nodes.
  page->edCartwallPlayerCountX->setValue(2);
  EXPECT_EQ(instance->fEngineInfo->fCartPlayers, 2);
  EXPECT_EQ(CartNodes(), (std::vector<std::string>{"Cartwall", "Cartwall_PFL", "Cartwall0", "Cartwall0_PFL",
                                                   "Cartwall1", "Cartwall1_PFL"}));
  // Disabled: no cart players run, the nodes stay.
  page->cbCartWallEnabled->setChecked(false);
  EXPECT_EQ(instance->fEngineInfo->fCartPlayers, 0);
  EXPECT_EQ(CartNodes().size(), 6u);
}

// The first half loads one valid and one unknown value and drops the page without saving. The
// second half saves and compares the complete list of new lines, so a key that is added, lost or
// renamed on the page fails here.
TEST_F(CartwallGeneralPageTest, LoadsSavesExactlyItsKeysAndCancelWritesNothing) {
  TRef<IConfiguration> config = instance->GetConfig();
  config->WriteString("gui", "Cartwall", "ClickCommand", "StartStop");
  config->WriteString("gui", "Cartwall", "DisplayMode", "Nonsense");
  const auto before = test::ConfigSnapshot(inst, instance->Folder());
  {
    auto page = NewGeneralPage();
    EXPECT_TRUE(page->cbCartWallEnabled->isChecked());
    EXPECT_EQ(page->edCartwallPlayerCountX->value(), 3);
    EXPECT_EQ(page->edCartwallEOFWarning->value(), 10);
    EXPECT_EQ(page->cbCartwallClickCommand->currentText(), "START/STOP");
    // The stored display mode is not a known one, so the page falls back to the remaining time.
    EXPECT_EQ(page->cbCartwallDisplayMode->currentIndex(), dmRemain);
    EXPECT_EQ(page->cbCartwallTimeFormatRamp->currentText(), "ss");
    EXPECT_EQ(page->cbCartwallTimeFormatRemain->count(), 6);
    // An unsaved change, so that the comparison after the page is gone has something to catch. The
    // later save still writes 10 for this key.
    page->edCartwallEOFWarning->setValue(5);
  }
  EXPECT_EQ(test::ConfigSnapshot(inst, instance->Folder()), before);

  config->WriteString("gui", "Cartwall", "ClickCommand", "Bogus");
  // Taken after the unknown click command is stored, so the replacement of "Bogus" by "None"
  // counts as a new line below.
  const auto start = test::ConfigSnapshot(inst, instance->Folder());
  auto page = NewGeneralPage();
  EXPECT_EQ(page->cbCartwallClickCommand->currentIndex(), 0);
  page->edCartwallFadeDuration->setValue(1500);
  page->cbCartwallTimeFormatElapsed->setEditText("hh:nn:ss");
  page->SavePermanently();
  EXPECT_EQ(test::NewConfigLines(start, test::ConfigSnapshot(inst, instance->Folder())),
            "Tessaron.ini:[Cartwall]Enabled=on\n"
            "Tessaron.ini:[Cartwall]PlayerCountX=3\n"
            "Tessaron.ini:[Cartwall]PlayerCountY=1\n"
            "Tessaron.ini:[Cartwall]EOFWarning=10\n"
            "Tessaron.ini:[Cartwall]FadeDuration=1500\n"
            "Tessaron.ini:[Cartwall]DefaultSet=\n"
            "gui.ini:[Cartwall]ClickCommand=None\n"  // stored before, changed in place
            "gui.ini:[Cartwall]DisplayMode=Remain\n"
            "gui.ini:[Cartwall]TimeFormatRemain=nn:ss\n"
            "gui.ini:[Cartwall]TimeFormatElapsed=hh:nn:ss\n"
            "gui.ini:[Cartwall]TimeFormatRamp=ss\n");
}

}  // namespace
}  // namespace tessaron

namespace tessaron {
namespace {

class CartwallPagesTest : public ::testing::Test {
 protected:
  // The device configuration a page asked for holds the instance.
  void TearDown() override { instance->ReleaseDevices(); }
  TRef<test::TPagesTestInstance> instance{new test::TPagesTestInstance()};
  TRef<IInstanceData> inst{instance.get()};
  // Taken from the instance, so it must be declared after it.
  TRef<IConfiguration> config = instance->GetConfig();

  template <class T>
  std::unique_ptr<T> NewCartPage() {
    return std::unique_ptr<T>(static_cast<T*>(FormClassOf<T>().Create(nullptr, inst)));
  }
};

// Dropping row 0 on row 2 turns a, b, c into c, b, a. The middle row tells a swap from a move,
// which would have given b, c, a. The selection and DragIndex both follow the dragged item to row
// 2.
TEST_F(CartwallPagesTest, FavoritesSwapOnDropAndRemovingAllEmptiesTheSection) {
  for (int i = 0; i < 3; ++i)
    config->WriteString("gui", "Cartwall Favorites", "Item" + std::to_string(i), std::string(1, char('a' + i)));
  const auto before = test::ConfigSnapshot(inst, instance->Folder());
  auto page = NewCartPage<TCartwallFavoritesConfigPageForm>();
  ASSERT_EQ(page->lbFavorites->count(), 3);
  page->DragIndex = 0;
  page->DropOn(2);
  EXPECT_EQ(page->lbFavorites->item(0)->text(), "c");
  EXPECT_EQ(page->lbFavorites->item(1)->text(), "b");
  EXPECT_EQ(page->lbFavorites->item(2)->text(), "a");
  EXPECT_EQ(page->lbFavorites->currentRow(), 2);
  EXPECT_EQ(page->DragIndex, 2);
  EXPECT_EQ(test::ConfigSnapshot(inst, instance->Folder()), before);  // nothing stored before saving
  // With the list emptied, saving has to delete the whole section, otherwise the old Item0 to
  // Item2 would come back on the next load.
  page->lbFavorites->selectAll();
  page->RemoveSelected();
  page->SavePermanently();
  EXPECT_FALSE(config->SectionExists("gui", "Cartwall Favorites"));
}

// The stored monitor 3 is limited to the last entry of the combo box, and saving writes the
// limited index back. The expected index is taken from the box, not fixed here.
TEST_F(CartwallPagesTest, WindowPageClampsTheMonitorAndStoresTheWindowType) {
  config->WriteInteger("gui", "Cartwall", "Monitor", 3);
  auto page = NewCartPage<TCartwallWindowConfigPageForm>();
  const int last = page->cbCartwallMonitor->count() - 1;
  EXPECT_EQ(page->cbCartwallMonitor->currentIndex(), last);
  EXPECT_TRUE(page->rbEmbedded->isChecked());
  page->rbOwnWindow->setChecked(true);
  page->SavePermanently();
  EXPECT_EQ(config->ReadInteger("gui", "Cartwall", "Monitor", -1), last);
  // Each fallback is the opposite of the expected value, so a key that was not stored fails the
  // check instead of passing by default.
  EXPECT_TRUE(config->ReadOnOff("gui", "Cartwall", "OwnWindow", false));
  EXPECT_TRUE(config->ReadOnOff("gui", "Cartwall", "VisibleAtStartup", false));
  EXPECT_FALSE(config->ReadOnOff("gui", "Cartwall", "AlwaysOnTop", true));
}

TEST_F(CartwallPagesTest, OptionsPageShowsEachSetWithinItsFilterAndStoresItsKeys) {
  auto page = NewCartPage<TCartwallOptionsConfigPageForm>();
  ASSERT_EQ(page->fLists.size(), 7u);
  // The number of options each list shows, in the order of fLists. A new option changes one of
  // these numbers.
  const int counts[] = {10, 4, 12, 11, 4, 13, 2};
  for (size_t i = 0; i < 7; ++i) EXPECT_EQ(page->fLists[i]->count(), counts[i]) << i;
  page->fLists[1]->item(0)->setCheckState(Qt::Unchecked);  // toolbar
  page->SavePermanently();
  EXPECT_TRUE(config->ReadOnOff(MainConfigCategory, "Cartwall", "KeepOpen", false));
  EXPECT_FALSE(config->ReadOnOff(MainConfigCategory, "Cartwall", "SaveWithDesktop", true));
  EXPECT_FALSE(config->ReadOnOff("gui", "Cartwall", "Toolbar", true));
  EXPECT_TRUE(config->ReadOnOff("gui", "Cartwall", "FavoritesTabs", false));
  EXPECT_TRUE(config->ReadOnOff("gui", "Cartwall", "ShowStartButton", false));
  EXPECT_TRUE(config->ReadOnOff("gui", "Cartwall", "ProgressBarSplit", false));
  EXPECT_TRUE(config->ReadOnOff("gui", "Cartwall", "PeakmeterOverloadIndicator", false));
  // The fallback comes back only if saving left this key out, so an option that the lists do not
  // offer must not be written.
  EXPECT_EQ(config->ReadString("gui", "Cartwall", "WaveformCueDataTest", "absent"), "absent");
}

}  // namespace
}  // namespace tessaron

namespace tessaron {
namespace {

namespace fs = std::filesystem;

// Every file below iFolder with its text.
std::map<std::string, std::string> XDGFiles(const fs::path& iFolder) {
  // Keys are paths relative to iFolder with forward slashes, so two snapshots can be compared by
  // name. A missing folder gives an empty map, where the directory iterator would throw.
  std::map<std::string, std::string> files;
  if (!fs::exists(iFolder)) return files;
  for (const auto& e : fs::recursive_directory_iterator(iFolder))
    if (e.is_regular_file()) files[fs::relative(e.path(), iFolder).generic_string()] = RegistrationFileText(e.path());
  return files;
}

class FileTypesPageTest : public ::testing::Test {
 protected:
  void TearDown() override { instance->ReleaseDevices(); }
  // The XDG folders are redirected before the instance is created and restored only after it is
  // destroyed, so the instance never sees the real ones.
  test::TTempDir folder;
  fs::path home = folder.Path() / "home";
  fs::path system = folder.Path() / "system";
  TScopedXDGFolders xdg{home, system};
  TRef<test::TPagesTestInstance> instance{new test::TPagesTestInstance()};
  TRef<IInstanceData> inst{instance.get()};
};

TEST_F(FileTypesPageTest, ANoSaysWhichTypesWereNotRegistered) {
  WriteRegistrationFile(system / "mime" / "globs2", "50:application/x-other:*.qxp\n");
  std::unique_ptr<TFileExtensionsConfigPageForm> page(static_cast<TFileExtensionsConfigPageForm*>(
      FormClassOf<TFileExtensionsConfigPageForm>().Create(nullptr, inst)));
  page->show();
  std::vector<std::string> messages;
  {
    test::TModalDriver driver([&](QWidget* iWindow) {
      messages.push_back(test::MessageOf(iWindow));
      // The message is added before its number is checked, so the size is 1 for the question and 2
      // for the notice after it. Button 1 declines the question and button 0 closes the notice.
      test::PressMessageButton(iWindow, messages.size() == 1 ? 1 : 0);  // No, then OK
    });
    QTest::mouseClick(page->btnRegister, Qt::LeftButton);
  }
  EXPECT_EQ(messages, (std::vector<std::string>{
                          "The file extension .qxp is already registered on this computer. Continue anyway?",
                          "The file extension .qxp and the ones after it that were not registered before have not "
                          "been registered."}));
}

TEST_F(FileTypesPageTest, TheButtonsRegisterAndUnregisterTheTypesInTheUsersDataFolder) {
  WriteRegistrationFile(system / "mime" / "globs2", "50:application/x-other:*.qxp\n");
  WriteRegistrationFile(home / "applications" / "other.desktop", "[Desktop Entry]\nType=Application\nName=Other\n");
  // The state of the user's folder before anything is registered, against which the end of the
  // test is measured.
  const std::map<std::string, std::string> before = XDGFiles(home);
  std::unique_ptr<TFileExtensionsConfigPageForm> page(static_cast<TFileExtensionsConfigPageForm*>(
      FormClassOf<TFileExtensionsConfigPageForm>().Create(nullptr, inst)));
  EXPECT_EQ(TFileExtensionsConfigPageForm::GetPath(), "Miscellaneous\\File Extensions");
  page->show();
  std::vector<std::string> messages;
  auto answerFirst = [&](QWidget* iWindow) {
    messages.push_back(test::MessageOf(iWindow));
    test::PressMessageButton(iWindow, 0);
  };
  {
    test::TModalDriver driver(answerFirst);
    QTest::mouseClick(page->btnRegister, Qt::LeftButton);
  }
  EXPECT_EQ(messages, (std::vector<std::string>{
                          "The file extension .qxp is already registered on this computer. Continue anyway?",
                          "File extensions registered successfully."}));
  const fs::path package = home / "mime" / "packages" / "tessaron.xml";
  const fs::path opener = home / "applications" / "tessaron.desktop";
  ASSERT_TRUE(fs::exists(package));
  ASSERT_TRUE(fs::exists(opener));
  const std::string xml = RegistrationFileText(package);
  for (const TProgramFileType& type : ProgramFileTypes())
    EXPECT_NE(xml.find("<glob pattern=\"*" + std::string(type.Extension) + "\"/>"), std::string::npos);
  // The program that runs is the one the desktop starts, its path quoted.
  const std::string program = fs::read_symlink("/proc/self/exe").string();
  EXPECT_NE(RegistrationFileText(opener).find("Exec=" + QuoteDesktopExecArgument(program) + " -o %f\n"),
            std::string::npos)
      << RegistrationFileText(opener);

  messages.clear();
  {
    test::TModalDriver driver(answerFirst);
    QTest::mouseClick(page->btnUnregister, Qt::LeftButton);
  }
  EXPECT_EQ(messages, std::vector<std::string>{"File extensions unregistered successfully."});
  EXPECT_FALSE(fs::exists(package));
  EXPECT_FALSE(fs::exists(opener));
  // What was there before is still there, unchanged; what else remains are
  // the desktop's rebuilt caches, which no longer name the types.
  const std::map<std::string, std::string> after = XDGFiles(home);
  // A lost file shows up as "<gone>" in the failure text, where a plain lookup would throw.
  for (const auto& [name, text] : before) EXPECT_EQ(after.count(name) ? after.at(name) : "<gone>", text) << name;
  for (const auto& [name, text] : after) {
    if (before.count(name)) continue;
    // Any file that is new since the start must be in the mime folder or be the applications
    // cache, and must not mention the types any more.
    EXPECT_TRUE(name.rfind("mime/", 0) == 0 || name == "applications/mimeinfo.cache") << name;
    EXPECT_EQ(text.find("x-tessaron"), std::string::npos) << name;
  }
}

// The folder and file pickers of the pages, answered in the file dialog.
struct TPickerCase {
  // Also used as the ending of the test's name, so it has to be unique and made of letters, digits
  // or underscores.
  const char* Name;
  // Hands over a new page that the caller must delete.
  std::function<TBaseConfigPageForm*(const TRef<IInstanceData>&)> Create;
  std::function<QAbstractButton*(TBaseConfigPageForm*)> Button;
  // "folder", "existing" file or "new" file.
  std::string Kind;
  // What the page shows of the pick.
  std::function<std::string(TBaseConfigPageForm*)> Shown;
};

template <class T>
TBaseConfigPageForm* NewPickerPage(const TRef<IInstanceData>& iInstance) {
  return static_cast<TBaseConfigPageForm*>(FormClassOf<T>().Create(nullptr, iInstance));
}

template <class T>
T* PickerPage(TBaseConfigPageForm* iPage) {
  // The cast is unchecked, so T must be the page type that the same case creates.
  return static_cast<T*>(iPage);
}

std::string LastRow(QListWidget* iList) {
  // New picks are expected at the end of the list. The placeholder gives an empty list a value
  // too, so that before and after can be compared.
  return iList->count() ? iList->item(iList->count() - 1)->text().toStdString() : std::string("<none>");
}

std::vector<TPickerCase> PickerCases() {
  // Pages with an edit field show the pick there, while the browser and favourites pages add it to
  // a list, which is why those cases read the last row.
  return {
      {"QMDFolder", NewPickerPage<TFileImportConfigPageForm>,
       [](TBaseConfigPageForm* p) { return PickerPage<TFileImportConfigPageForm>(p)->btnQMDFolder; }, "folder",
       [](TBaseConfigPageForm* p) { return PickerPage<TFileImportConfigPageForm>(p)->edQMDFolder->text().toStdString(); }},
      {"SystemLogFile", NewPickerPage<TSystemLogConfigPageForm>,
       [](TBaseConfigPageForm* p) { return PickerPage<TSystemLogConfigPageForm>(p)->btnFilename; }, "new",
       [](TBaseConfigPageForm* p) { return PickerPage<TSystemLogConfigPageForm>(p)->edFilename->text().toStdString(); }},
      {"BrowserQuickFolder", NewPickerPage<TBrowserConfigPageForm>,
       [](TBaseConfigPageForm* p) { return PickerPage<TBrowserConfigPageForm>(p)->btnAddHotDir; }, "folder",
       [](TBaseConfigPageForm* p) { return LastRow(PickerPage<TBrowserConfigPageForm>(p)->lbHotDirs); }},
      {"CartwallDefaultSet", NewPickerPage<TCartwallGeneralConfigPageForm>,
       [](TBaseConfigPageForm* p) { return PickerPage<TCartwallGeneralConfigPageForm>(p)->btnCartwallDefaultSet; },
       "existing",
       [](TBaseConfigPageForm* p) {
         return PickerPage<TCartwallGeneralConfigPageForm>(p)->edCartwallDefaultSet->text().toStdString();
       }},
      {"FavouriteSet", NewPickerPage<TCartwallFavoritesConfigPageForm>,
       [](TBaseConfigPageForm* p) { return PickerPage<TCartwallFavoritesConfigPageForm>(p)->btnAddSet; }, "existing",
       [](TBaseConfigPageForm* p) { return LastRow(PickerPage<TCartwallFavoritesConfigPageForm>(p)->lbFavorites); }},
      {"FavouriteFolder", NewPickerPage<TCartwallFavoritesConfigPageForm>,
       [](TBaseConfigPageForm* p) { return PickerPage<TCartwallFavoritesConfigPageForm>(p)->btnAddFolder; }, "folder",
       [](TBaseConfigPageForm* p) { return LastRow(PickerPage<TCartwallFavoritesConfigPageForm>(p)->lbFavorites); }},
  };
}

class FilePickersTest : public ::testing::TestWithParam<TPickerCase> {
 protected:
  void TearDown() override { instance->ReleaseDevices(); }
  // Clicks the picker; the file dialog that opens is cancelled or given
  // iPath.  False when no file dialog came.
  static bool Pick(QAbstractButton* iButton, const std::string& iPath, bool iAccept) {
    // Set by the driver's callback while the click is being handled. Windows other than a file
    // dialog are passed over without counting as an answer.
    bool answered = false;
    test::TModalDriver driver([&](QWidget* iWindow) {
      auto* dialog = qobject_cast<QFileDialog*>(iWindow);
      if (!dialog) return;
      answered = true;
      if (!iAccept) {
        dialog->reject();
        return;
      }
      EXPECT_TRUE(test::AnswerFileDialog(dialog, iPath));
    });
    QTest::mouseClick(iButton, Qt::LeftButton);
    return answered;
  }
  test::TTempDir files;
  TRef<test::TPagesTestInstance> instance{new test::TPagesTestInstance()};
  TRef<IInstanceData> inst{instance.get()};
};

// Cancelling comes first, while the page still shows its initial value, and must leave that value
// alone. The same button is then clicked again and the accepted path must appear exactly as given.
TEST_P(FilePickersTest, TheDialogsAnswerFillsThePageAndCancelLeavesIt) {
  const TPickerCase& c = GetParam();
  std::string path = (files.Path() / "picked").string();
  if (c.Kind == "folder") fs::create_directories(path);
  // The argument also extends path itself, so the name with its ending is what the dialog gets
  // later. A "new" file is deliberately not created, as its picker has to accept a name that does
  // not exist yet.
  if (c.Kind == "existing") WriteRegistrationFile(path += ".qxc", "<cartset/>");
  if (c.Kind == "new") path += ".log";
  std::unique_ptr<TBaseConfigPageForm> page(c.Create(inst));
  page->show();
  const std::string shown = c.Shown(page.get());
  ASSERT_TRUE(Pick(c.Button(page.get()), path, false));
  EXPECT_EQ(c.Shown(page.get()), shown);
  ASSERT_TRUE(Pick(c.Button(page.get()), path, true));
  EXPECT_EQ(c.Shown(page.get()), path);
}

INSTANTIATE_TEST_SUITE_P(Pages, FilePickersTest, ::testing::ValuesIn(PickerCases()),
                         [](const auto& iInfo) { return std::string(iInfo.param.Name); });

}  // namespace
}  // namespace tessaron
