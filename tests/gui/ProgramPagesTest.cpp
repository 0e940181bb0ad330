/*
 * Runs the program's configuration pages through load, edit, cancel and save, and compares the
 * widgets, the running objects and the configuration store with a table of expectations.
 * SettingsPageCases builds one entry per page, and two parameterized tests run each entry against
 * a fresh TPagesTestInstance that the fixture fills with known values. The cancel test deletes an
 * edited page and expects nothing to change. The save test calls Save, checks the running objects,
 * then calls SavePermanently and compares the added lines exactly. Two separate tests cover the
 * read-only key column of the directory page and the registration of the pages.
 */
#include <QCheckBox>
#include <QComboBox>
#include <QGuiApplication>
#include <QScreen>
#include <QGroupBox>
#include <QLineEdit>
#include <QListWidget>
#include <QSpinBox>
#include <QTreeWidget>
#include <QtTest/QTest>
#include <functional>

#include "ProgramPagesTestSupport.h"
#include "framework/SystemHelpers.h"
#include "framework/Enum.h"
#include "browsers/Browser.h"
#include "configutility/FilePages.h"
#include "configutility/GUIPages.h"
#include "configutility/SettingsPages.h"
#include "interfaces/CommonEnums.h"
#include "interfaces/FileTypeHandler.h"

namespace tessaron {
namespace {

using test::TPagesTestInstance;

// One page's script for both parameterized tests. The lambdas in SettingsPageCases follow the
// field order here, so moving a field means moving a part of every entry. Edit and Written belong
// together: a widget changed in one has to show up as a line in the other.
struct TPageCase {
  const char* Name;
  // Returns a page without a parent, which the caller owns; the tests put it in a unique_ptr at
  // once.
  std::function<TBaseConfigPageForm*(const TRef<IInstanceData>&)> Create;
  // Shows that the page loaded what the running objects and the store hold.
  std::function<void(TBaseConfigPageForm*, TPagesTestInstance&)> CheckLoaded;
  // Gets only the page, not the instance, so the changes made here can reach the running objects
  // only through the page's Save.
  std::function<void(TBaseConfigPageForm*)> Edit;
  // The running objects after Save.
  std::function<void(TPagesTestInstance&)> CheckApplied;
  // The lines SavePermanently adds to the store, in file order.
  std::string Written;
};

// The base class return type gives every instantiation the same signature, so NewPage<T> can be
// stored directly in TPageCase::Create whatever the page class.
template <class T>
TBaseConfigPageForm* NewPage(const TRef<IInstanceData>& iInstance) {
  return static_cast<TBaseConfigPageForm*>(FormClassOf<T>().Create(nullptr, iInstance));
}

// The Settings case leaves the priority box alone, so the page writes back the value it loaded.
// That value depends on how the test process was started, hence it is asked for here rather than
// written as a constant. It must not change between building the table and saving the page.
std::string PriorityLine() { return "Tessaron.ini:[Options]PriorityClass=" + std::to_string(GetProcessPriority()) + "\n"; }

// "Monitor" was stored before: it keeps its place.
std::string GUIGeneralLines() {
  // The braces mark a value that is not known yet; the save test replaces them before it compares.
  // The other lines are the page's defaults, apart from the locale and the interval that the case
  // edits.
  return "gui.ini:[MainWindow]Monitor={last monitor}\n"
         "gui.ini:[MainWindow]RememberPosition=on\ngui.ini:[MainWindow]StatusBar=on\n"
         "gui.ini:[MainWindow]SaveConfirmation=on\ngui.ini:[MainWindow]CloseConfirmation=on\n"
         "gui.ini:[MainWindow]MinimizeToTray=off\ngui.ini:[MainWindow]OpenSavePlaylist=off\n"
         "gui.ini:[MainWindow]SmallIcons=off\n"
         "gui.ini:[General]Locale=xx_YY\ngui.ini:[General]ClockFormat=tt\n"
         "gui.ini:[ProgressBar]UpdateInterval=250\n";
}

// The Browser case edits no option, so the expected state of each key is its membership in
// DefaultBrowserOptions. Going through the enum keeps the lines in the order of its values, and a
// new option is covered without a change here.
std::string BrowserOptionLines() {
  std::string lines;
  for (size_t i = 0; i < TEnumTraits<TBrowserOption>::Count; ++i)
    lines += "gui.ini:[Browser]" + TEnum<TBrowserOption>::ToKey(static_cast<TBrowserOption>(i)) +
             (DefaultBrowserOptions.Contains(static_cast<TBrowserOption>(i)) ? "=on\n" : "=off\n");
  return lines;
}

// The case ticks every favorite marker, which is stored as the single word All instead of a list.
std::string CueEditorLines() {
  std::string lines = "gui.ini:[CueEditor]FavoriteMarkers=All\ngui.ini:[CueEditor]Stutter=off\n";
  const uint32_t filter = CueEditorWaveformOptionFilterBits;
  // Only waveform options whose bit is set in the filter have a line; the page offers the same
  // selection. For i = 3 the mask is 1 << 3 = 8: if the filter lacks that bit the option is
  // skipped, otherwise the same bit in the defaults decides between on and off.
  for (size_t i = 0; i < TEnumTraits<TWaveformOption>::Count; ++i)
    if (filter & (1u << i))
      lines += "gui.ini:[CueEditor]Waveform" + TEnum<TWaveformOption>::ToKey(static_cast<TWaveformOption>(i)) +
               ((DefaultCueEditorWaveformOptionBits & (1u << i)) ? "=on\n" : "=off\n");
  return lines;
}

// The one option that is on has to be the one the FileImport case ticks by its row, 1. The item
// type and the folder come from the same Edit step.
std::string FileImportLines() {
  std::string lines;
  for (size_t i = 0; i < TEnumTraits<TFileImportOption>::Count; ++i)
    lines += "Tessaron.ini:[FileImport]" + TEnum<TFileImportOption>::ToKey(static_cast<TFileImportOption>(i)) +
             (i == fioImportTags ? "=on\n" : "=off\n");
  return lines + "Tessaron.ini:[FileImport]DefaultItemType=Music\nTessaron.ini:[Options]QMDFolder=/qmd\n";
}

// "OpenPlaylist" was stored before: it keeps its place in the file.
std::string DefaultDirectoryLines() {
  // The value is empty because the case clears the "/music" that SetUp stored. The line stands
  // first since a key that already exists is changed where it is.
  std::string lines = "defaultdirectories.ini:[DefaultDirectories]OpenPlaylist=\n";
  for (size_t i = 0; i < TEnumTraits<TDefaultDirectory>::Count; ++i) {
    const std::string key = TEnum<TDefaultDirectory>::ToKey(static_cast<TDefaultDirectory>(i));
    // Already added above; without this the key would be expected twice.
    if (key == "OpenPlaylist") continue;
    lines += "defaultdirectories.ini:[DefaultDirectories]" + key + "=" + (key == "CartwallLoad" ? "/carts" : "") + "\n";
  }
  return lines;
}

// Builds the whole table in one go. The expected lines are compared as one string, so their order
// counts as much as their values. Pages that show information only have an empty Edit and an empty
// Written, which makes the save test prove that they write nothing.
std::vector<TPageCase> SettingsPageCases() {
  return {
      {"Settings", NewPage<TSettingsConfigPageForm>,
       [](TBaseConfigPageForm* iPage, TPagesTestInstance&) {
         auto* page = static_cast<TSettingsConfigPageForm*>(iPage);
         // SetUp stores no durations, so 2500 and 20 are what the fresh instance supplies.
         EXPECT_EQ(page->edFadeOutDuration->value(), 2500);
         EXPECT_EQ(page->edEndMonDuration->value(), 20);
         // The priority value serves directly as the row in the box, so the rows have to stay in
         // the order of those values.
         EXPECT_EQ(page->cbPriorityClass->currentIndex(), GetProcessPriority());
         EXPECT_EQ(page->edRecycleBinSize->value(), 1000);
         EXPECT_EQ(page->edCustomTextPlaylistExportFormat->text(), "%artist%");
       },
       [](TBaseConfigPageForm* iPage) {
         auto* page = static_cast<TSettingsConfigPageForm*>(iPage);
         page->edFadeOutDuration->setValue(300);
         page->edEndMonDuration->setValue(7);
         page->edRecycleBinSize->setValue(0);
         page->edCustomTextPlaylistExportFormat->setText("%title%");
       },
       [](TPagesTestInstance& iInstance) {
         // The page shows the fade in milliseconds and the instance keeps seconds: 300 / 1000 =
         // 0.3. The end monitor duration is passed on unscaled, 7 stays 7.
         EXPECT_DOUBLE_EQ(iInstance.fFade, 0.3);
         EXPECT_DOUBLE_EQ(iInstance.fEndMon, 7);
         // Zero is a valid size and has to arrive as zero, not be replaced by the default of 1000.
         EXPECT_EQ(iInstance.fBin->fMaxSize, 0);
       },
       "Tessaron.ini:[CustomTextExport]Format=%title%\n"
       "Tessaron.ini:[Options]FadeOutDuration=300\n"
       "Tessaron.ini:[Options]EndMonDuration=7\n" +
           PriorityLine() + "Tessaron.ini:[Options]RecycleBinSize=0\n"},
      {"Options", NewPage<TOptionsConfigPageForm>,
       [](TBaseConfigPageForm* iPage, TPagesTestInstance&) {
         auto* box = static_cast<TOptionsConfigPageForm*>(iPage)->clbGlobalOptions;
         // Stops the check before item(14) is used, since a shorter list would return a null item.
         ASSERT_EQ(box->count(), 15);
         EXPECT_EQ(box->item(14)->text(), "Only a single Item Properties dialog may be open at a time");
         // SetUp puts just goSinglePropertiesDialog into the running options, so the last row is
         // ticked and the first is not. The state comes from the running object; SetUp does not
         // write this option to the store.
         EXPECT_EQ(box->item(14)->checkState(), Qt::Checked);
         EXPECT_EQ(box->item(0)->checkState(), Qt::Unchecked);
       },
       [](TBaseConfigPageForm* iPage) {
         auto* box = static_cast<TOptionsConfigPageForm*>(iPage)->clbGlobalOptions;
         // One option is cleared and another set, so both directions of the transfer are covered.
         box->item(14)->setCheckState(Qt::Unchecked);
         box->item(0)->setCheckState(Qt::Checked);
       },
       [](TPagesTestInstance& iInstance) {
         EXPECT_FALSE(iInstance.fOptions.Contains(goSinglePropertiesDialog));
         EXPECT_TRUE(iInstance.fOptions.Contains(goStartNextEffectiveEnd));
       },
       // One key per option, every one written.
       "Tessaron.ini:[Options]StartNextEffectiveEnd=on\n"
       "Tessaron.ini:[Options]FadeOutEffectiveEnd=off\nTessaron.ini:[Options]FadeOutToCueOut=off\n"
       "Tessaron.ini:[Options]OutroEOFWarning=off\nTessaron.ini:[Options]OnlyOneInstance=off\n"
       "Tessaron.ini:[Options]StartOnAir=off\nTessaron.ini:[Options]NoLoggingOffAir=off\n"
       "Tessaron.ini:[Options]SplashScreen=off\nTessaron.ini:[Options]RemotesForTagging=off\n"
       "Tessaron.ini:[Options]DebugMode=off\nTessaron.ini:[Options]Compat3x=off\n"
       "Tessaron.ini:[Options]FailsafeContainers=off\nTessaron.ini:[Options]ReverseHookContainers=off\n"
       "Tessaron.ini:[Options]ControlPanelAutoSave=off\n"
       "Tessaron.ini:[Options]SinglePropertiesDialog=off\n"},
      {"Features", NewPage<TFeaturesConfigPageForm>,
       [](TBaseConfigPageForm* iPage, TPagesTestInstance&) {
         auto* box = static_cast<TFeaturesConfigPageForm*>(iPage)->clbFeatures;
         ASSERT_EQ(box->count(), 11);
         // The row number is compared with the enum value, so the list must keep the order of the
         // enum. Nothing is stored for the features, which means these are the defaults: all on
         // except the directory context menu.
         for (int i = 0; i < 11; ++i)
           EXPECT_EQ(box->item(i)->checkState(), i == mfDirectoryContextMenu ? Qt::Unchecked : Qt::Checked) << i;
       },
       [](TBaseConfigPageForm* iPage) {
         // A single change is enough to have all eleven keys written, the untouched ones with
         // their defaults.
         static_cast<TFeaturesConfigPageForm*>(iPage)->clbFeatures->item(mfMixdown)->setCheckState(Qt::Unchecked);
       },
       [](TPagesTestInstance&) {},
       "Tessaron.ini:[EnabledFeatures]ExtraPFL=on\nTessaron.ini:[EnabledFeatures]Properties=on\n"
       "Tessaron.ini:[EnabledFeatures]SaveToTag=on\nTessaron.ini:[EnabledFeatures]SaveToQMD=on\n"
       "Tessaron.ini:[EnabledFeatures]SaveToDatabase=on\nTessaron.ini:[EnabledFeatures]Mixdown=off\n"
       "Tessaron.ini:[EnabledFeatures]AttributeEditing=on\n"
       "Tessaron.ini:[EnabledFeatures]DirectoryContextMenu=off\n"
       "Tessaron.ini:[EnabledFeatures]RuntimePlaylistOptions=on\n"
       "Tessaron.ini:[EnabledFeatures]RuntimePlayerOptions=on\n"
       "Tessaron.ini:[EnabledFeatures]SaveDefaultDesktop=on\n"},
      {"Modules", NewPage<TModulesConfigPageForm>,
       [](TBaseConfigPageForm* iPage, TPagesTestInstance&) {
         auto* list = static_cast<TModulesConfigPageForm*>(iPage)->lvEnabledModules;
         EXPECT_EQ(list->columnCount(), 2);
         EXPECT_EQ(list->topLevelItemCount(), 0);  // the test instance loads no module
       },
       [](TBaseConfigPageForm*) {}, [](TPagesTestInstance&) {}, ""},
      {"Passwords", NewPage<TPasswordsConfigPageForm>,
       [](TBaseConfigPageForm* iPage, TPagesTestInstance&) {
         auto* page = static_cast<TPasswordsConfigPageForm*>(iPage);
         // SetUp stored this one; the shutdown password was never stored and shows as empty.
         EXPECT_EQ(page->edConfigPassword->text(), "secret");
         EXPECT_EQ(page->edShutdownPassword->text(), "");
         EXPECT_EQ(page->edConfigPassword->echoMode(), QLineEdit::Password);
       },
       [](TBaseConfigPageForm* iPage) {
         auto* page = static_cast<TPasswordsConfigPageForm*>(iPage);
         page->edConfigPassword->clear();
         page->edShutdownPassword->setText("bye");
       },
       [](TPagesTestInstance& iInstance) {
         // The fallback "x" tells a password stored as empty from one that is missing: a missing
         // one would come back as "x". This check runs after Save and before SavePermanently, so
         // the passwords are already stored at that point and the expected list of later lines is
         // empty.
         EXPECT_EQ(iInstance.GetConfig()->ReadPassword("passwords", "Passwords", "Config", "x"), "");
         EXPECT_EQ(iInstance.GetConfig()->ReadPassword("passwords", "Passwords", "Shutdown", ""), "bye");
       },
       ""},
      {"FileImport", NewPage<TFileImportConfigPageForm>,
       [](TBaseConfigPageForm* iPage, TPagesTestInstance&) {
         auto* page = static_cast<TFileImportConfigPageForm*>(iPage);
         EXPECT_EQ(page->clbFileImportOptions->count(), 14);
         // Row 0 stands for no type, so the list holds 30 real types and the "(not set)" entry.
         EXPECT_EQ(page->cbDefaultItemType->count(), 31);
         EXPECT_EQ(page->cbDefaultItemType->itemText(0), "(not set)");
       },
       [](TBaseConfigPageForm* iPage) {
         auto* page = static_cast<TFileImportConfigPageForm*>(iPage);
         // Every row is set explicitly, so the result does not depend on which options are on by
         // default.
         for (int i = 0; i < 14; ++i) page->clbFileImportOptions->item(i)->setCheckState(i == 1 ? Qt::Checked : Qt::Unchecked);
         // The enum value is used as the row, which holds only while the box lists the types in
         // enum order with "(not set)" at 0.
         page->cbDefaultItemType->setCurrentIndex(pitMusic);
         page->edQMDFolder->setText("/qmd");
       },
       [](TPagesTestInstance& iInstance) {
         // The import settings belong to the factory, not to the instance, so the applied values
         // are read through the interface it supports.
         auto settings = Supports<IFileImportSettings>(iInstance.GetFactory());
         EXPECT_EQ(settings->GetFileImportOptions(), TFileImportOptions{fioImportTags});
         EXPECT_EQ(settings->GetDefaultItemType(), pitMusic);
         EXPECT_EQ(settings->GetQMDFolder(), "/qmd");
       },
       FileImportLines()},
      {"DataFolders", NewPage<TDataFoldersConfigPageForm>,
       [](TBaseConfigPageForm* iPage, TPagesTestInstance& iInstance) {
         auto* page = static_cast<TDataFoldersConfigPageForm*>(iPage);
         EXPECT_EQ(page->edRootFolder->text().toStdString(), iInstance.GetRootFolder());
         // The config folder is expected directly under the root, and the root already ends with a
         // separator.
         EXPECT_EQ(page->edConfigFolder->text().toStdString(), iInstance.GetRootFolder() + "config/");
         EXPECT_TRUE(page->edRootFolder->isReadOnly());
       },
       [](TBaseConfigPageForm*) {}, [](TPagesTestInstance&) {}, ""},
      {"GUIGeneral", NewPage<TGUIConfigPageForm>,
       [](TBaseConfigPageForm* iPage, TPagesTestInstance&) {
         auto* page = static_cast<TGUIConfigPageForm*>(iPage);
         EXPECT_EQ(page->cbMonitor->itemText(0), "Default");
         // Row 0 is "Default" and the monitors follow, so the last row equals the number of
         // screens.
         EXPECT_EQ(page->cbMonitor->currentIndex(), page->cbMonitor->count() - 1);  // stored 5: the last monitor
         EXPECT_EQ(page->edProgressBarUpdateInterval->value(), 100);
         EXPECT_EQ(page->edClockFormat->text(), "tt");
         EXPECT_EQ(page->clbMainFormOptions->count(), 7);
       },
       [](TBaseConfigPageForm* iPage) {
         auto* page = static_cast<TGUIConfigPageForm*>(iPage);
         page->cbLocale->setEditText("xx_YY");  // not offered: stored as typed
         page->edProgressBarUpdateInterval->setValue(250);
       },
       [](TPagesTestInstance&) {}, GUIGeneralLines()},
      {"GlobalProgressBar", NewPage<TGlobalProgressBarConfigPageForm>,
       [](TBaseConfigPageForm* iPage, TPagesTestInstance&) {
         EXPECT_EQ(static_cast<TGlobalProgressBarConfigPageForm*>(iPage)->clbProgressBarOptions->count(), 6);
       },
       [](TBaseConfigPageForm* iPage) {
         // Row 0 is the Enabled key. The other five keys are written with the values they were
         // loaded with.
         static_cast<TGlobalProgressBarConfigPageForm*>(iPage)->clbProgressBarOptions->item(0)->setCheckState(Qt::Unchecked);
       },
       [](TPagesTestInstance&) {},
       "gui.ini:[ProgressBar]Enabled=off\ngui.ini:[ProgressBar]Ramp=on\ngui.ini:[ProgressBar]Split=on\n"
       "gui.ini:[ProgressBar]NearestRamp=off\ngui.ini:[ProgressBar]AutoHide=off\n"
       "gui.ini:[ProgressBar]IgnoreCartwall=on\n"},
      {"Browser", NewPage<TBrowserConfigPageForm>,
       [](TBaseConfigPageForm* iPage, TPagesTestInstance&) {
         auto* page = static_cast<TBrowserConfigPageForm*>(iPage);
         EXPECT_EQ(page->clbBrowserOptions->count(), 15);
         // The three folders /a, /b and /c come from SetUp.
         EXPECT_EQ(page->lbHotDirs->count(), 3);
       },
       [](TBaseConfigPageForm* iPage) {
         auto* page = static_cast<TBrowserConfigPageForm*>(iPage);
         // Picking the first and last rows leaves the middle one. /b was stored as Item1 and has
         // to move up to Item0, which shows that the entries are numbered anew when they are
         // written.
         page->lbHotDirs->item(0)->setSelected(true);
         page->lbHotDirs->item(2)->setSelected(true);
         page->RemoveSelected();
         page->edExtraFileExtensions->setText(".xyz");
       },
       [](TPagesTestInstance&) {},
       // Two of three folders removed: only "Item0" is left (the others' lines vanish).
       "Tessaron.ini:[Options]ExtraFileExtensions=.xyz\n" + BrowserOptionLines() + "gui.ini:[HotDirs]Item0=/b\n"},
      {"CueEditor", NewPage<TCueEditorConfigPageForm>,
       [](TBaseConfigPageForm* iPage, TPagesTestInstance&) {
         auto* page = static_cast<TCueEditorConfigPageForm*>(iPage);
         EXPECT_EQ(page->clbFavoriteMarkers->count(), 13);
         EXPECT_EQ(page->clbOptions->count(), 1);
         EXPECT_EQ(page->clbWaveform->count(), 12);  // all but Visible, Titles and ReadOnly
       },
       [](TBaseConfigPageForm* iPage) {
         auto* box = static_cast<TCueEditorConfigPageForm*>(iPage)->clbFavoriteMarkers;
         for (int i = 0; i < box->count(); ++i) box->item(i)->setCheckState(Qt::Checked);
       },
       [](TPagesTestInstance&) {}, CueEditorLines()},
      {"FileManagement", NewPage<TFileManagementConfigPageForm>,
       [](TBaseConfigPageForm* iPage, TPagesTestInstance&) {
         auto* page = static_cast<TFileManagementConfigPageForm*>(iPage);
         EXPECT_TRUE(page->cbEnabled->isChecked());
         EXPECT_TRUE(page->gbOptions->isEnabled());
         EXPECT_EQ(page->edMemoryFileLimit->value(), 1024);
         EXPECT_EQ(page->clbOptions->item(fmoLockFiles)->text(), "Write-protect files during playback");
       },
       [](TBaseConfigPageForm* iPage) {
         auto* page = static_cast<TFileManagementConfigPageForm*>(iPage);
         page->cbEnabled->setChecked(false);
         // The group follows the check box at once, without a Save. Setting values from code still
         // works in a disabled group, so the edits below take effect.
         EXPECT_FALSE(page->gbSettings->isEnabled());
         page->edMemoryFileLimit->setValue(256);
         page->clbOptions->item(fmoCacheAllFiles)->setCheckState(Qt::Checked);
       },
       [](TPagesTestInstance& iInstance) {
         EXPECT_FALSE(iInstance.fFileManager->fEnabled);
         // The manager is switched off but still receives the limit and the options, so they are
         // there when it is switched on again.
         EXPECT_EQ(iInstance.fFileManager->fLimit, 256);
         EXPECT_EQ(iInstance.fFileManager->fOptions, TFileManagementOptions{fmoCacheAllFiles});
       },
       // Disabled, the limit and options are still written as shown.
       "Tessaron.ini:[FileManagement]Enabled=off\nTessaron.ini:[FileManagement]MemoryFileLimit=256\n"
       "Tessaron.ini:[FileManagement]CacheNetworkFiles=off\nTessaron.ini:[FileManagement]CacheAllFiles=on\n"
       "Tessaron.ini:[FileManagement]LockFiles=off\n"},
      {"DefaultDirectories", NewPage<TDefaultDirectoriesConfigPageForm>,
       [](TBaseConfigPageForm* iPage, TPagesTestInstance&) {
         auto* tree = static_cast<TDefaultDirectoriesConfigPageForm*>(iPage)->tvDirectories;
         // Guards the fixed rows used below: 2 is CartwallLoad and 8 is OpenPlaylist. Rows follow
         // the enum, so a value inserted before them moves both here and in Edit.
         ASSERT_EQ(tree->topLevelItemCount(), 19);
         EXPECT_EQ(tree->topLevelItem(2)->text(0), "CartwallLoad");
         EXPECT_EQ(tree->topLevelItem(8)->text(1), "/music");  // OpenPlaylist
       },
       [](TBaseConfigPageForm* iPage) {
         auto* tree = static_cast<TDefaultDirectoriesConfigPageForm*>(iPage)->tvDirectories;
         tree->topLevelItem(2)->setText(1, "/carts");
         tree->topLevelItem(8)->setText(1, "");  // cleared: written empty
       },
       [](TPagesTestInstance&) {}, DefaultDirectoryLines()},
      {"Repository", NewPage<TRepositoryConfigPageForm>,
       [](TBaseConfigPageForm* iPage, TPagesTestInstance&) {
         auto* list = static_cast<TRepositoryConfigPageForm*>(iPage)->vleRepository;
         // HookOpener in row 0 was stored by SetUp and is not edited, so it adds no line.
         // HookSweeper has no file and is still written, with an empty value.
         ASSERT_EQ(list->topLevelItemCount(), 3);
         EXPECT_EQ(list->topLevelItem(1)->text(0), "Hook Sweeper");
         EXPECT_EQ(list->topLevelItem(0)->text(1), "/hooks/open.wav");
       },
       [](TBaseConfigPageForm* iPage) {
         static_cast<TRepositoryConfigPageForm*>(iPage)->vleRepository->topLevelItem(2)->setText(1, "/hooks/c.wav");
       },
       [](TPagesTestInstance&) {},
       "Tessaron.ini:[Repository]HookSweeper=\nTessaron.ini:[Repository]HookCloser=/hooks/c.wav\n"},
      {"SystemLog", NewPage<TSystemLogConfigPageForm>,
       [](TBaseConfigPageForm* iPage, TPagesTestInstance&) {
         auto* page = static_cast<TSystemLogConfigPageForm*>(iPage);
         ASSERT_EQ(page->clbCategories->count(), 7);
         for (int i = 0; i < 7; ++i) EXPECT_EQ(page->clbCategories->item(i)->checkState(), Qt::Checked);
         EXPECT_EQ(page->edFilename->text(), "");
       },
       [](TBaseConfigPageForm* iPage) {
         auto* page = static_cast<TSystemLogConfigPageForm*>(iPage);
         // Row 5 is the Debug category, the only one expected to be off in the written lines.
         page->clbCategories->item(5)->setCheckState(Qt::Unchecked);
         page->edFilename->setText("/var/log/studio.log");
       },
       [](TPagesTestInstance&) {},
       "Tessaron.ini:[SystemLogFile]Info=on\nTessaron.ini:[SystemLogFile]Error=on\n"
       "Tessaron.ini:[SystemLogFile]Warning=on\nTessaron.ini:[SystemLogFile]Status=on\n"
       "Tessaron.ini:[SystemLogFile]Playlist=on\nTessaron.ini:[SystemLogFile]Debug=off\n"
       "Tessaron.ini:[SystemLogFile]Unknown=on\nTessaron.ini:[SystemLogFile]Filename=/var/log/studio.log\n"},
  };
}

// Each test gets its own fixture object and with it a new instance and store, so what one page
// saves cannot reach the next case.
class ProgramPagesTest : public ::testing::TestWithParam<TPageCase> {
 protected:
  // Stores values that differ from the defaults, so that CheckLoaded can tell a loaded value from
  // a default one. Every case shares them: a key added here no longer counts as new when a page
  // writes the same value, and it changes the order of the lines expected in Written.
  void SetUp() override {
    TRef<IConfiguration> config = instance->GetConfig();
    config->WriteString(MainConfigCategory, "CustomTextExport", "Format", "%artist%");
    config->WritePassword("passwords", "Passwords", "Config", "secret");
    // Set on the running object directly, not through the store.
    instance->fOptions = TGlobalOptions{goSinglePropertiesDialog};
    config->WriteString("defaultdirectories", "DefaultDirectories", "OpenPlaylist", "/music");
    config->WriteString(MainConfigCategory, "Repository", "HookOpener", "/hooks/open.wav");
    // Larger than the number of monitors normally present, to make the GUI page fall back to the
    // last one.
    config->WriteInteger("gui", "MainWindow", "Monitor", 5);
    // The letter gives the number: for "/b" it is 'b' - 'a' = 1, hence Item1=/b.
    for (const char* folder : {"/a", "/b", "/c"})
      config->WriteString("gui", "HotDirs", "Item" + std::to_string(folder[1] - 'a'), folder);
  }
  // The device configuration a page asked for holds the instance.
  void TearDown() override { instance->ReleaseDevices(); }
  // Has to be declared before inst, which is initialized from it. The concrete type gives the
  // checks access to the fields, while inst is the interface that the pages take.
  TRef<TPagesTestInstance> instance{new TPagesTestInstance()};
  TRef<IInstanceData> inst{instance.get()};
};

// Cancel: a page that is edited and closed without saving changes neither
// the running objects nor the store.
TEST_P(ProgramPagesTest, LoadsEditsAndCancelChangesNothing) {
  const TPageCase& c = GetParam();
  // Taken after SetUp, so the stored test values are part of the state that must survive.
  const auto before = test::ConfigSnapshot(inst, instance->Folder());
  const TTimeValue fade = instance->fFade;
  const TGlobalOptions options = instance->fOptions;
  {
    // The page is deleted at the end of this block, which plays the part of Cancel. The comparison
    // comes after the block so that a write made while the page is destroyed would be noticed too.
    std::unique_ptr<TBaseConfigPageForm> page(c.Create(inst));
    c.CheckLoaded(page.get(), *instance);
    c.Edit(page.get());
  }
  EXPECT_EQ(test::ConfigSnapshot(inst, instance->Folder()), before);
  EXPECT_EQ(instance->fFade, fade);
  EXPECT_EQ(instance->fOptions, options);
  // These are the starting values of the instance, which the Settings and FileManagement cases
  // edit. They are checked for every page, so a page that touches a foreign object fails as well.
  EXPECT_EQ(instance->fBin->fMaxSize, 1000);
  EXPECT_TRUE(instance->fFileManager->fEnabled);
  EXPECT_EQ(instance->fFileManager->fLimit, 1024);
}

// The order of the calls matters. Save has to come first because CheckApplied looks at the running
// objects, and SavePermanently comes last so that its lines can be separated from anything Save
// stored.
TEST_P(ProgramPagesTest, SaveAppliesAndSavePermanentlyWritesTheKeys) {
  const TPageCase& c = GetParam();
  std::unique_ptr<TBaseConfigPageForm> page(c.Create(inst));
  c.Edit(page.get());
  page->Save();
  c.CheckApplied(*instance);
  // Taken between the two saves; whatever Save itself wrote is in here and does not count as a new
  // line.
  const auto applied = test::ConfigSnapshot(inst, instance->Folder());
  page->SavePermanently();
  // The table is built before the screens are known.
  std::string written = c.Written;
  // Only the GUIGeneral entry holds the mark, which is 14 characters long. With one screen the box
  // has the rows "Default" and the monitor, the last row is 1 and the line becomes Monitor=1.
  if (const auto at = written.find("{last monitor}"); at != std::string::npos)
    written.replace(at, 14, std::to_string(QGuiApplication::screens().size()));
  // An exact comparison: an extra line, a missing one or a changed order fails the case.
  EXPECT_EQ(test::NewConfigLines(applied, test::ConfigSnapshot(inst, instance->Folder())), written);
  // A list section holds exactly the entries kept.
  EXPECT_EQ(instance->GetConfig()->ReadString("gui", "HotDirs", "Item1", "none"),
            std::string(c.Name) == "Browser" ? "none" : "/b");
}

// The page name becomes the end of the test name, so GoogleTest needs it to be unique and free of
// spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(Pages, ProgramPagesTest, ::testing::ValuesIn(SettingsPageCases()),
                         [](const auto& iInfo) { return std::string(iInfo.param.Name); });

// The keys are the program's names for the kinds: a click on one (a second
// click, a double click, F2) opens no editor, while the directory opens one.
TEST(DefaultDirectoriesPage, TheKeysCannotBeEditedAndTheDirectoriesCan) {
  // Does not use the fixture, so no directory is stored beforehand and every key will be a new
  // line at the end.
  TRef<TPagesTestInstance> instance(new TPagesTestInstance());
  TRef<IInstanceData> inst(instance.get());
  const auto before = test::ConfigSnapshot(inst, instance->Folder());
  std::unique_ptr<TBaseConfigPageForm> base(NewPage<TDefaultDirectoriesConfigPageForm>(inst));
  auto* tree = static_cast<TDefaultDirectoriesConfigPageForm*>(base.get())->tvDirectories;
  base->resize(560, 440);
  // The page has to be visible: the editor check relies on isVisible and on real column positions,
  // and the clicks need a laid out row.
  base->show();
  QTreeWidgetItem* row = tree->topLevelItem(2);
  ASSERT_NE(row, nullptr);
  const QString key = row->text(0);
  // An open editor of a column: a visible line edit where the column is.
  auto editorIn = [&](int iColumn) {
    // Qt creates item editors as children of the viewport. The middle of the editor decides which
    // column it belongs to; the right edge is excluded, so a point on the border counts for one
    // column only.
    for (QLineEdit* editor : tree->viewport()->findChildren<QLineEdit*>())
      if (editor->isVisible() && editor->geometry().center().x() >= tree->columnViewportPosition(iColumn) &&
          editor->geometry().center().x() < tree->columnViewportPosition(iColumn) + tree->columnWidth(iColumn))
        return true;
    return false;
  };
  // Escape drops an open editor without taking over its text, and the pending events are then
  // handled, so that one attempt leaves nothing behind for the next check.
  auto closeEditors = [&] {
    for (QLineEdit* editor : tree->viewport()->findChildren<QLineEdit*>()) {
      QTest::keyClick(editor, Qt::Key_Escape);
    }
    QCoreApplication::processEvents();
  };
  // The key column: every way in.
  const QRect keyCell = tree->visualItemRect(row).adjusted(2, 0, -tree->columnWidth(1), 0);
  // The row is made current first, so that the click hits an item that is already selected, which
  // is one of the ways to start editing.
  tree->setCurrentItem(row, 0);
  // The cell is the row without the width of the second column, so its center lies over the key.
  QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, keyCell.center());
  QTest::mouseDClick(tree->viewport(), Qt::LeftButton, {}, keyCell.center());
  EXPECT_FALSE(editorIn(0));
  closeEditors();
  // Asks for the editor directly, without mouse or keyboard. The flags of a tree item hold for the
  // whole row, so they alone could not refuse column 0 and allow column 1.
  tree->editItem(row, 0);
  EXPECT_FALSE(editorIn(0));
  closeEditors();
  tree->setCurrentItem(row, 0);
  // The key goes to the tree, not to its viewport, since the tree handles the keyboard; column 0
  // is current at this point.
  QTest::keyClick(tree, Qt::Key_F2);
  EXPECT_FALSE(editorIn(0));
  EXPECT_EQ(row->text(0), key);
  closeEditors();
  // The directory column opens an editor.
  tree->editItem(row, 1);
  // Proves that editorIn can find an editor at all; without it the checks for the key column would
  // also pass if the search were wrong.
  EXPECT_TRUE(editorIn(1));
  closeEditors();

  // Whatever a row shows, Save writes under the kinds' own keys.
  row->setText(0, "Cartwall=Load");
  row->setText(1, "/carts");
  // Called without Save before it, so the page has to write what its widgets show by itself. The
  // changed key contains "=", which would split the line at the wrong place if the shown text were
  // used as the key.
  base->SavePermanently();
  std::string expected;
  // Row 2 is the one edited above. Since nothing was stored before, all keys appear in plain enum
  // order, unlike in DefaultDirectoryLines, where OpenPlaylist comes first.
  for (size_t i = 0; i < TEnumTraits<TDefaultDirectory>::Count; ++i) {
    const std::string name = TEnum<TDefaultDirectory>::ToKey(static_cast<TDefaultDirectory>(i));
    expected += "defaultdirectories.ini:[DefaultDirectories]" + name + "=" + (i == 2 ? "/carts" : "") + "\n";
  }
  EXPECT_EQ(test::NewConfigLines(before, test::ConfigSnapshot(inst, instance->Folder())), expected);
}

TEST(ProgramPagesRegistration, TheControlPanelShowsTheSettingsOptionsAndModulesPages) {
  TRef<TPagesTestInstance> instance(new TPagesTestInstance());
  TRef<IInstanceData> inst(instance.get());
  // Has to run before the adapters are asked for, as they come from this registration.
  RegisterProgramPages(instance->GetFactory());
  std::string panel, utility;
  // The interface ID selects the list: first the pages for the control panel, then those for the
  // configuration utility. Each path is closed with ";" so that the searches below match whole
  // endings.
  for (const auto& adapter : GetConfigPageAdapters(inst, IControlPanelPageAdapter::IID))
    panel += adapter->GetPath() + ";";
  for (const auto& adapter : GetConfigPageAdapters(inst, IConfigPageAdapter::IID))
    utility += adapter->GetPath() + ";";
  // Searching for the three paths as one string checks that they are all there, in this order and
  // with no other page between them.
  EXPECT_NE(panel.find("Miscellaneous\\Settings;Miscellaneous\\Options;Advanced\\Modules;"), std::string::npos)
      << panel;
  EXPECT_NE(utility.find("Miscellaneous\\Runtime Features;"), std::string::npos) << utility;
  // The passwords page must not be offered in the control panel.
  EXPECT_EQ(panel.find("Passwords"), std::string::npos);

  // Every page opens; its picture goes to the test output for a reviewer.
  for (const auto& adapter : GetConfigPageAdapters(inst, IConfigPageAdapter::IID)) {
    // Without a parent the form belongs to this pointer and is deleted before the next page is
    // opened.
    std::unique_ptr<TBaseConfigPageForm> page(adapter->CreateForm(nullptr, inst, false));
    ASSERT_TRUE(page) << adapter->GetClassID();
    page->resize(560, 440);
    // The class ID is part of the file name, which keeps the pictures of different pages apart.
    test::KeepReferenceImage(page->grab().toImage(), "ConfigPage_" + adapter->GetClassID());
  }
  // There is no TearDown here, so the hold that the device configuration has on the instance is
  // released by hand, after the last page is gone.
  instance->ReleaseDevices();
}

}  // namespace
}  // namespace tessaron
