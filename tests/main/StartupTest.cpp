// Program start: command line, start-up settings, root folder, modules in
// their order, run modes and the audio section of bug reports.
#include "interfaces/Logger.h"
#include "main/Startup.h"

#include <gtest/gtest.h>

#include "interfaces/AudioTools.h"
#include "interfaces/FileTypeHandler.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <regex>
#include <cstdlib>
#include <utility>

#include "app/AppServices.h"
#include "app/BaseModule.h"
#include "app/InstanceFixture.h"
#include "app/StandardAttributes.h"
#include "interfaces/REST.h"
#include "framework/SystemHelpers.h"
#include "interfaces/DBTemplate.h"
#include "interfaces/DSPPlugins.h"
#include "interfaces/Playlist.h"
#include "interfaces/PlaylistItem.h"
#include "gui/ConfigForms.h"
#include "interfaces/Scripting.h"
#include "main/Modules.h"
#include "model/Factory.h"

namespace tessaron {
namespace {

namespace fs = std::filesystem;

// Lowers this process's own soft limit to 256 first, so that the call has something to raise, and
// then checks both the returned value and the limit the system reports. The saved limits are put
// back at the end because later tests share the process.
TEST(DescriptorLimitTest, TheSoftLimitRisesToTheHardOne) {
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  // The soft limit may not exceed the hard one. With a hard limit of 256 or less, setting 256
  // would either be refused or leave nothing to raise.
  if (saved.rlim_max != RLIM_INFINITY && saved.rlim_max <= 256) GTEST_SKIP() << "hard limit too low to lower";
  rlimit lowered = saved;
  lowered.rlim_cur = 256;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
  EXPECT_EQ(RaiseDescriptorLimit(), uint64_t(saved.rlim_max));
  rlimit now{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &now), 0);
  EXPECT_EQ(now.rlim_cur, saved.rlim_max);
  ::setrlimit(RLIMIT_NOFILE, &saved);
}

TEST(CommandLineTest, SwitchesTakeTheNextArgumentAndTheRestAreFiles) {
  // "-mode" consumes "db" and "-sleep" consumes "5". "-o" is not a known switch, so it and "b.qxd"
  // stay in the file list, in the order given.
  TCommandLine c = ParseCommandLine({"-mode", "db", "a.qxp", "-sleep", "5", "-o", "b.qxd"});
  EXPECT_EQ(c.ModeName, "db");
  EXPECT_EQ(c.SleepSeconds, 5);
  EXPECT_EQ(c.RootFolder, "");
  EXPECT_EQ(c.Files, (std::vector<std::string>{"a.qxp", "-o", "b.qxd"}));

  // Exact spelling only; a switch takes its value even when it looks like one.
  c = ParseCommandLine({"-ROOTFOLDER", "/x", "-mode", "-sleep", "-sleep", "two"});
  EXPECT_EQ(c.Files, (std::vector<std::string>{"-ROOTFOLDER", "/x"}));
  EXPECT_EQ(c.ModeName, "-sleep");
  // "-mode" has already consumed the first "-sleep" as its value, so the second one is the switch.
  // Its value "two" is not a number and gives 0.
  EXPECT_EQ(c.SleepSeconds, 0);

  // In the last position a switch has an empty value; the later one wins.
  c = ParseCommandLine({"-mode", "playout", "-mode"});
  // The first "-mode" sets "playout"; the second has no argument after it and replaces that with
  // an empty name.
  EXPECT_EQ(c.ModeName, "");
  c = ParseCommandLine({"-sleep", "-3"});
  // Negative numbers are passed through unchanged; the parser does not clamp them to 0.
  EXPECT_EQ(c.SleepSeconds, -3);
}

TEST(CommandLineTest, ARelativeRootFolderIsMadeAbsolute) {
  TCommandLine c = ParseCommandLine({"-rootfolder", "stations/one"});
  // The expected path is built from the current folder, so the test holds wherever it is started.
  EXPECT_EQ(c.RootFolder, (fs::current_path() / "stations/one").string());
  c = ParseCommandLine({"-rootfolder", "/srv/a/../b"});
  // The ".." is folded into the path, although nothing here creates /srv/a or /srv/b. No slash is
  // added at the end, unlike the results of SettleRootFolder.
  EXPECT_EQ(c.RootFolder, "/srv/b");
}

TEST(LocalSettingsTest, SectionsInOrderWithReplacements) {
  test::TTempDir dir;
  const std::string file = dir / "LocalSettings.ini";
  // The sections stand in the file from the weakest to the strongest, so an implementation that
  // took the first match in file order would fail the checks below.
  test::WriteFileBytes(file,
                       "[All]\r\nRootFolder=/stations/$HOSTNAME\r\nLocale=/usr/share/$RELEASE\r\n"
                       "[STUDIO1]\r\nRootFolder=/host\r\nLocale=\r\n"
                       "[Vantor PELLADO]\r\nRootFolder=/product/$HOSTNAME/$HOSTNAME\r\n");
  TLocalSettings settings(file, "STUDIO1", "5.0");
  // The product section wins over the host section, which wins over [All]. Both occurrences of
  // $HOSTNAME are replaced, and a closing slash is added to the value.
  EXPECT_EQ(settings.ReadLocalSetting("RootFolder"), "/product/STUDIO1/STUDIO1/");
  // An empty value falls through to the next section.
  EXPECT_EQ(settings.ReadLocalSetting("Locale"), "/usr/share/5.0/");
  // A key that no section has gives an empty string, without the slash that found values get.
  // Callers can therefore test for empty to see that nothing is set.
  EXPECT_EQ(settings.ReadLocalSetting("Missing"), "");
  // With host OTHER the [STUDIO1] section no longer applies. The key is written in lower case here
  // and is still found.
  EXPECT_EQ(TLocalSettings(file, "OTHER", "5.0").ReadLocalSetting("rootfolder"), "/product/OTHER/OTHER/");
  test::WriteFileBytes(file, "[All]\nRootFolder=/stations/$HOSTNAME\n[studio1]\nRootFolder=/host\n");
  // The same settings object sees the rewritten file, so a value must be read from disk again and
  // not kept from an earlier call. The section [studio1] also matches the host STUDIO1 despite its
  // case, and plain "\n" line ends are accepted.
  EXPECT_EQ(settings.ReadLocalSetting("RootFolder"), "/host/");
  // A file that does not exist reads like one without the key: an empty result and no exception.
  EXPECT_EQ(TLocalSettings(dir / "none.ini", "X", "5.0").ReadLocalSetting("RootFolder"), "");
}

// Values are read as the system's profile reading reads them: one pair of
// quotes around the value goes.
TEST(LocalSettingsTest, QuotedValuesLoseTheirQuotes) {
  test::TTempDir dir;
  const std::string file = dir / "LocalSettings.ini";
  // Each case is a single line under [All] and the value expected for it, so the first section
  // with a value is the one under test.
  struct TCase {
    const char* Line;
    const char* Expected;
  };
  // Quotes go before the closing slash is added, so blanks inside them survive: "  /x/blanks kept
  // " ends in a blank followed by the slash. Only a matching pair at both ends is removed; an open
  // quote, a mixed pair or quotes inside the value stay as they are.
  for (const TCase& c : {TCase{"RootFolder=\"/x/q root/$HOSTNAME\"", "/x/q root/STUDIO1/"},
                         TCase{"RootFolder='/x/single'", "/x/single/"},
                         TCase{"RootFolder=\"  /x/blanks kept \"", "  /x/blanks kept /"},
                         TCase{"RootFolder=\"/x/open", "\"/x/open/"},
                         TCase{"RootFolder=\"/x/mixed'", "\"/x/mixed'/"},
                         TCase{"RootFolder=/x/in\"side\"", "/x/in\"side\"/"},
                         TCase{"RootFolder=\"\"", ""}}) {
    test::WriteFileBytes(file, std::string("[All]\r\n") + c.Line + "\r\n");
    EXPECT_EQ(TLocalSettings(file, "STUDIO1", "5.0").ReadLocalSetting("RootFolder"), c.Expected) << c.Line;
  }
  // An empty quoted value falls through to the next section.
  test::WriteFileBytes(file, "[STUDIO1]\r\nRootFolder=\"\"\r\n[All]\r\nRootFolder=\"/all\"\r\n");
  // The host section holds only a pair of quotes, which counts as empty once they are removed, so
  // the value comes from [All].
  EXPECT_EQ(TLocalSettings(file, "STUDIO1", "5.0").ReadLocalSetting("RootFolder"), "/all/");
}

// The arguments are the command line's folder, the setting, the program's folder, the data folder
// and the release. With the first one empty, the setting decides, and only a relative one is
// joined to the program's folder.
TEST(RootFolderTest, ARelativeSettingIsBesideTheProgram) {
  EXPECT_EQ(SettleRootFolder("", "stations/one/", "/opt/tessaron/bin/", "/data", "5.0"),
            "/opt/tessaron/bin/stations/one/");
  // The program folder is given without its closing slash here and the join must still be right:
  // /opt/tessaron/bin and ../root/ give /opt/tessaron/root/.
  EXPECT_EQ(SettleRootFolder("", "../root/", "/opt/tessaron/bin", "/data", "5.0"), "/opt/tessaron/root/");
  EXPECT_EQ(SettleRootFolder("", "/abs/", "/opt/tessaron/bin/", "/data", "5.0"), "/abs/");
}

// Takes the sources away one at a time, so that each call shows the next one in rank coming into
// effect.
TEST(RootFolderTest, CommandLineThenSettingThenProgramFolderThenDataFolder) {
  test::TTempDir dir;
  const std::string exe = dir / "bin";
  fs::create_directories(exe);
  EXPECT_EQ(SettleRootFolder("/cmd", "/setting/", exe, "/data", "5.0"), "/cmd/");
  EXPECT_EQ(SettleRootFolder("", "/setting/", exe, "/data", "5.0"), "/setting/");
  // The program's folder exists but has no "config" folder in it yet, so the data folder is used,
  // extended by the product name and the release.
  EXPECT_EQ(SettleRootFolder("", "", exe, "/data", "5.0"), "/data/Vantor PELLADO/5.0/");
  // Creating "config" beside the program is the only change before the next check, so it alone
  // turns the result from the data folder to the program's folder.
  fs::create_directories(exe + "/config");
  EXPECT_EQ(SettleRootFolder("", "", exe, "/data", "5.0"), exe + "/");
}

// A run mode that notes its runs.
class TTestModeClass : public TBaseMainWindowClass {
 public:
  // The list of runs is held by reference and belongs to the test, so it must still exist whenever
  // Run is called.
  TTestModeClass(std::string iID, std::string iName, std::vector<std::string>& ioRuns)
      : fID(std::move(iID)), fName(std::move(iName)), fRuns(ioRuns) {}
  // The ID is what a run mode is looked up by. The separate name lets two classes with the same ID
  // be told apart in the list of runs.
  std::string GetClassID() override { return fID; }
  void Run(const TRef<IInstanceData>&, const TRef<IStrings>& iFiles) override {
    fRuns.push_back(fName + " " + iFiles->Join(","));
  }

 private:
  std::string fID, fName;
  std::vector<std::string>& fRuns;
};

// A module with a marker interface.
class TMarkedPlayoutModule : public TBaseModule, public virtual IPlayoutModule {
 public:
  using TBaseModule::TBaseModule;
};
// The interface is all this adds to the base module; it registers no classes of its own, so a test
// can offer a layout module without the rest of the program.
class TMarkedLayoutModule : public TBaseModule, public virtual ILayoutSkinModule {
 public:
  using TBaseModule::TBaseModule;
};
// Stands for the local database module in the choice of the default mode, again by its interface
// alone.
class TMarkedDBModule : public TBaseModule, public virtual IDBLiteModule {
 public:
  using TBaseModule::TBaseModule;
};

class StartupTest : public ::testing::Test {
 protected:
  // The instance is released here, before the fixture member itself is destroyed.
  void TearDown() override { fixture.Release(); }
  // Sets up an instance with the model's and the application's services and the modules that
  // iModules adds, then initializes it. Pass another function to choose the modules; the default
  // loads the program's own. A test may call this several times, and the instances share the
  // fixture's configuration files.
  TRef<IInstanceData> NewInstance(std::function<void(const TRef<IInstanceData>&)> iModules = CreateModules) {
    TInstanceServiceCreators creators;
    AddModelServiceCreators(creators);
    AddAppServiceCreators(creators);
    creators.CreateModules = std::move(iModules);
    auto& instance = fixture.New(creators);
    instance->Initialize();
    return TRef<IInstanceData>(instance);
  }
  test::TInstanceFixture fixture;
};

// Follows the module list through three stages: the slots as declared, the modules an instance
// really loads, and the classes they register with the factory. Many expectations below depend on
// registration order, so moving a module in the list can change them.
TEST_F(StartupTest, TheModuleListKeepsItsOrderAndTheCoreModuleLoads) {
  std::vector<std::string> names;
  for (const TModuleSlot& slot : ModuleSlots()) names.push_back(slot.ClassName);
  // The count is asserted because the lines below index into the names. Adding or removing a slot
  // means changing this number.
  ASSERT_EQ(names.size(), 48u);
  EXPECT_EQ(names.front(), "TCoreModule");
  EXPECT_EQ(names[1], "TPlayoutModule");
  EXPECT_EQ(names[7], "TBassAudioModule");
  EXPECT_EQ(names[8], "TBassASIOModule");
  EXPECT_EQ(names[9], "TBassVSTModule");
  EXPECT_EQ(names[10], "TBassWASAPIModule");
  EXPECT_EQ(names.back(), "TMultiInstanceModule");
  for (const char* absent : {"TInpOut32Module"})
    EXPECT_EQ(std::find(names.begin(), names.end(), absent), names.end()) << absent;
  // Covers every slot, including those that load no module, so each class name must be one that an
  // ID can be formed from.
  for (const std::string& name : names) EXPECT_NO_THROW(ModuleIDFromClassName(name)) << name;

  TRef<IInstanceData> instance = NewInstance();
  TRef<IModuleList> modules = instance->GetModules();
  // The modules built so far, in the list's order.
  const std::vector<std::string> built = {
      "TCoreModule",           "TPlayoutModule",        "TLayoutSkinModule",     "TScriptingModule",
      "TCoreGUIModule",        "TCoreRemoteModule",     "TCoreLoggingModule",    "TBassAudioModule",
      "TBassASIOModule",       "TBassVSTModule",        "TBassWASAPIModule",     "TAutoCueModule",
      "TMixdownModule",        "TBassStreamingModule",  "TSQLDatabasesModule",   "TDBLiteModule",
      "TDBProModule",          "TWindowsMixerModule",   "TWindowsMidiModule",    "TWindowsJoystickModule",
      "TIOWarriorModule",      "TMiscDatabasesModule",  "TDigASModule",          "TSASModule",
      "TWMClientModule",       "TDMAXModule",           "THTTPModule",           "TAudioFileTypesModule",
      "TRegionsModule",        "TPowergoldModule",      "TDHDModule",            "TRESTModule",
      "TNorvikModule",         "TDBClientModule",       "TDBServerModule",       "TPlaylistExportModule",
      "TGraphicalCueingModule", "TLiveFeedModule",      "TVTModule",             "TAxiaModule",
      "TLorvaneModule",        "TQuentaModule",         "TCorvelaModule",        "TVellemanModule",
      "TSMTPModule",           "TMixEditorModule"};
  std::vector<std::string> expected, loaded;
  for (const std::string& name : built) expected.push_back(ModuleIDFromClassName(name));
  for (int32_t i = 0; i < modules->GetCount(); ++i) loaded.push_back(modules->GetItem(i)->GetID());
  // The list has 48 slots, but 46 modules load; TMultiInstanceModule, the last slot, is one that
  // does not. Comparing whole lists checks both the selection and the order.
  ASSERT_EQ(loaded, expected);
  EXPECT_EQ(modules->GetItem(0)->GetID(), "Core");
  // Descriptions by module, not by place: a module added between two others
  // moves the places of those after it.
  auto description = [&](const std::string& iID) {
    // An unknown ID gives a text that names it, so a missing module shows up as a readable
    // mismatch.
    for (int32_t i = 0; i < modules->GetCount(); ++i)
      if (modules->GetItem(i)->GetID() == iID) return modules->GetItem(i)->GetDescription();
    return std::string("<no module ") + iID + ">";
  };
  const std::pair<const char*, const char*> descriptions[] = {
      {"Core", "Core Module"},
      {"Playout", "Playout"},
      {"LayoutSkin", "Layout and Skin Support"},
      {"Scripting", "TessaronScript"},
      {"CoreGUI", "Core GUI Module"},
      {"CoreRemote", "Core Remote Mechanisms"},
      {"CoreLogging", "Core Logging Mechanisms"},
      {"BassASIO", "JACK Audio"},
      {"BassVST", "LV2 and Winamp DSP plugin support"},
      {"BassWASAPI", "ALSA Audio Output"},
      {"Mixdown", "Mixdown"},
      {"BassStreaming", "Encoder"},
      {"SQLDatabases", "SQL Database Connections"},
      {"DBLite", "PELLADO DB (local mode)"},
      {"DBPro", "PELLADO DB (network mode)"},
      {"WindowsMixer", "ALSA Mixer Interface"},
      {"WindowsMidi", "ALSA MIDI Interface"},
      {"WindowsJoystick", "Game Controller Interface"},
      {"IOWarrior", "IOWarrior Interface"},
      {"MiscDatabases", "Miscellaneous Database Connections"},
      {"WMClient", "X11 Message Client Remote"},
      {"HTTP", "HTTP-based Communication and Logging"},
      {"Regions", "Regionalization support"},
  };
  for (const auto& [id, text] : descriptions) EXPECT_EQ(description(id), text) << id;
  // The modules' names an operator reads name what the program uses here.
  const std::regex windowsWords("\\b(DirectSound|ASIO|WASAPI|VST|WDM|Windows)\\b");
  // Goes through all loaded modules, not just those in the table above. Only descriptions are
  // searched: IDs such as "WindowsMidi" keep their names. The word boundaries make the pattern
  // match whole words.
  for (int32_t i = 0; i < modules->GetCount(); ++i)
    EXPECT_FALSE(std::regex_search(modules->GetItem(i)->GetDescription(), windowsWords))
        << modules->GetItem(i)->GetDescription();
  TRef<ILogEntryList> entries = instance->GetLogger()->GetEntries();
  // The message for the first module is the second log entry, as one entry is written before the
  // modules load.
  EXPECT_EQ(entries->GetItem(1)->GetMessage(), "Loading module Core...");

  // What the core module registers.
  TRef<IFactory> factory = instance->GetFactory();
  // Lists the class IDs registered for an interface in the order the factory returns them, which
  // the comparisons below rely on.
  auto ids = [&](const TGUID& iGUID) {
    std::vector<std::string> result;
    for (auto& c : factory->GetClasses(iGUID)) result.push_back(c->GetClassID());
    return result;
  };
  EXPECT_EQ(ids(IStandardAttribute::IID), (std::vector<std::string>{"StandardAttribute"}));
  // The plug-in hosts' module adds its two stream-chain members after the
  // audio module's built-in effects.
  const std::vector<std::string> streamEffects = ids(IBassStreamDSPPlugin::IID);
  // Without two entries, end() - 2 below would point before the start of the list, so the test has
  // to stop here.
  ASSERT_GE(streamEffects.size(), 2u);
  EXPECT_EQ(std::vector<std::string>(streamEffects.end() - 2, streamEffects.end()),
            (std::vector<std::string>{"VST", "WinampDSP"}));
  EXPECT_EQ(streamEffects.front(), "Amplification");
  const std::vector<std::string> fileEffects = ids(IBassFileDSPPlugin::IID);
  ASSERT_FALSE(fileEffects.empty());
  EXPECT_EQ(fileEffects.back(), "Normalize");
  // The core module's items in its order, then those of the later modules.
  const std::vector<std::string> core{"Break",  "Command",          "Container",     "Dummy", "Silence",
                                      "InfiniteSilence", "Stream", "InfiniteStream", "File"};
  std::vector<std::string> items = ids(IPlaylistItem::IID);
  // Nine core items and at least one more are needed: the range below takes items 0 to 8, and
  // items[9] is read after it.
  ASSERT_GE(items.size(), core.size() + 1);
  EXPECT_EQ(std::vector<std::string>(items.begin(), items.begin() + 9), core);
  EXPECT_EQ(items[9], "RegionContainer");
  // The local database module's hour template items, the network mode's,
  // then the regions module's.
  EXPECT_EQ(ids(IDBTemplateItem::IID),
            (std::vector<std::string>{"Random", "Specific", "SubPlaylistContainer", "NextFromSubPlaylist",
                                      "AllFromSubPlaylist", "RegionContainer"}));
  // The server kinds come before the local file, though their module starts later.
  // The play logs: the file log of the core logging module, the SQL log of
  // the SQL databases module.
  EXPECT_EQ(ids(ILogInterface::IID),
            (std::vector<std::string>{"File", "Database", "HTTPGET", "HTTPPOST", "Shoutcast", "Icecast2"}));
  // The encoder's endpoints come with the streaming module, before the REST module.
  EXPECT_EQ(ids(IRESTPlugin::IID),
            (std::vector<std::string>{"Encoder", "ExecuteCommand", "GeneralRead", "PlaylistRead"}));
  EXPECT_EQ(ids(IDatabase::IID), (std::vector<std::string>{"TessaronDBPro", "TessaronDBProMSSQL", "TessaronDBLite",
                                                            "Script", "SAM4", "OnTheFly", "iTunes", "DBClient"}));
  // The item sources' dialogs and the scripts' SQL connections come with
  // their modules.
  const std::vector<std::string> forms = ids(IConfigFormAdapter::IID);
  // Looks only for presence, since other modules register dialogs for the same interface and their
  // places do not matter here.
  for (const char* form :
       {"TOnTheFlyDatabaseConfigForm", "TiTunesDatabaseConfigForm", "TBaseConfigurableZeosDatabaseConfigForm"})
    EXPECT_NE(std::find(forms.begin(), forms.end(), form), forms.end()) << form;
  const std::vector<std::string> plugins = ids(IScriptPlugin::IID);
  EXPECT_NE(std::find(plugins.begin(), plugins.end(), "SQLDatabases"), plugins.end());
  std::vector<std::string> addable = ids(IAddablePlaylistItem::IID);
  // Only the first eight are fixed; later modules may add further items after them.
  ASSERT_GE(addable.size(), 8u);
  EXPECT_EQ(std::vector<std::string>(addable.begin(), addable.begin() + 8),
            (std::vector<std::string>{"Stream", "InfiniteStream", "Break", "Dummy", "Command", "Silence",
                                      "InfiniteSilence", "Container"}));
  EXPECT_EQ(ids(ICueDataItem::IID), (std::vector<std::string>{"Track"}));
  EXPECT_FALSE(ids(IAction::IID).empty());
  EXPECT_EQ(ids(IActionList::IID).size(), 1u);
  EXPECT_FALSE(ids(IPlaylistImporter::IID).empty());
  // The audio module's file type handler, then the MPEG ones; the auto cue
  // engine and the peak analyzer.
  EXPECT_EQ(ids(IFileTypeHandler::IID),
            (std::vector<std::string>{"BassFileTypeHandler", "MP3FileTypeHandler", "MP2FileTypeHandler"}));
  EXPECT_EQ(ids(IAutoCueEngine::IID), (std::vector<std::string>{"BassAutoCueEngine"}));
  EXPECT_EQ(ids(IPeakAnalyzer::IID), (std::vector<std::string>{"BassPeakAnalyzer"}));
  // The run modes come from the modules: the playout module's, the
  // layout-skin module's two, then the core GUI module's.
  const std::vector<std::string> modes = ids(IMainWindowClass::IID);
  // The mode list may grow at its end, but the first five must be there before the range below is
  // taken.
  ASSERT_GE(modes.size(), 5u);
  EXPECT_EQ(std::vector<std::string>(modes.begin(), modes.begin() + 5),
            (std::vector<std::string>{"playout", "layout", "designer", "config", "tag"}));
}

// Registers its test classes on top of the program's own modules, which already offer a "playout"
// mode. The newest class with the ID must win over both the program's and the test's earlier one.
TEST_F(StartupTest, TheLastRegisteredClassOfAModeRuns) {
  std::vector<std::string> runs;
  TRef<IInstanceData> instance = NewInstance();
  TRef<IFactory> factory = instance->GetFactory();
  factory->RegisterClass(IMainWindowClass::IID, MakeRef<TTestModeClass>("playout", "first", runs), 0);
  factory->RegisterClass(IMainWindowClass::IID, MakeRef<TTestModeClass>("db", "database", runs), 0);
  factory->RegisterClass(IMainWindowClass::IID, MakeRef<TTestModeClass>("playout", "second", runs), 0);
  TRef<IStrings> files(new TStringsAdapter());
  files->Add("a.qxp");
  EXPECT_TRUE(RunMainWindowClass(instance, "playout", files));
  // Mode names are compared with their case, so "Playout" matches nothing. The call then returns
  // false and runs no mode, as the list of runs at the end confirms.
  EXPECT_FALSE(RunMainWindowClass(instance, "Playout", files));
  EXPECT_FALSE(RunMainWindowClass(instance, "", files));
  EXPECT_TRUE(RunMainWindowClass(instance, "db", files));
  // "first" does not appear: the later registration replaces it entirely, and the two are not run
  // one after the other. The file list reaches the mode unchanged.
  EXPECT_EQ(runs, (std::vector<std::string>{"second a.qxp", "database a.qxp"}));
}

TEST_F(StartupTest, TheDefaultModeFollowsTheLoadedModules) {
  auto none = [](const TRef<IInstanceData>&) {};
  // Without modules there is no mode to choose, and the name is empty.
  EXPECT_EQ(DefaultModeName(NewInstance(none)), "");
  EXPECT_EQ(DefaultModeName(NewInstance([](const TRef<IInstanceData>& i) {
              i->AddModule(TRef<IModule>(CreateObject<TMarkedDBModule>(i)));
            })),
            "db");
  // The database module is added first on purpose: "playout" must win by rank and not by the order
  // in which modules were added.
  auto playoutAndLayout = [](const TRef<IInstanceData>& i) {
    i->AddModule(TRef<IModule>(CreateObject<TMarkedDBModule>(i)));
    i->AddModule(TRef<IModule>(CreateObject<TMarkedPlayoutModule>(i)));
    i->AddModule(TRef<IModule>(CreateObject<TMarkedLayoutModule>(i)));
  };
  EXPECT_EQ(DefaultModeName(NewInstance(playoutAndLayout)), "playout");
  // The program's own modules: "playout" until a layout file exists.
  EXPECT_EQ(DefaultModeName(NewInstance()), "playout");
  // The instances so far were made without a layout file. They are released before it is written,
  // and those created below start with it present.
  fixture.Release();
  fixture.WriteConfig("layout", "[Layout]\nName=x\n");
  // The same modules gave "playout" above; the layout file is the only difference.
  EXPECT_EQ(DefaultModeName(NewInstance(playoutAndLayout)), "layout");
  EXPECT_EQ(DefaultModeName(NewInstance()), "layout");
  // A layout file without the layout module's run modes is no reason for them.
  EXPECT_EQ(DefaultModeName(NewInstance([](const TRef<IInstanceData>& i) {
              // The layout file is still there, but only the playout module is loaded, so the mode
              // stays "playout".
              i->AddModule(TRef<IModule>(CreateObject<TMarkedPlayoutModule>(i)));
            })),
            "playout");
}

// The program's own modules without the playout window's two: the local
// database module offers the "db" run mode; the database server and its
// network client are the hidden modules.
TEST_F(StartupTest, WithoutThePlayoutModulesTheDatabaseModuleChoosesTheDBMode) {
  // Slots without a creator function have to be skipped, since calling an empty one would fail.
  // The std::string around the names makes this a comparison of text.
  const auto withoutPlayout = [](const TRef<IInstanceData>& i) {
    for (const TModuleSlot& slot : ModuleSlots())
      if (slot.Create && slot.ClassName != std::string("TPlayoutModule") &&
          slot.ClassName != std::string("TLayoutSkinModule"))
        i->AddModule(slot.Create(i));
  };
  TRef<IInstanceData> instance = NewInstance(withoutPlayout);
  EXPECT_EQ(DefaultModeName(instance), "db");
  TRef<IModule> lite = FindModule<IDBLiteModule>(instance, false);
  // The checks after this one use the module, so the test must stop if none was found.
  ASSERT_TRUE(lite);
  EXPECT_EQ(lite->GetID(), "DBLite");
  std::vector<std::string> hidden;
  TRef<IModuleList> modules = instance->GetModules();
  for (int32_t i = 0; i < modules->GetCount(); ++i)
    if (Supports<IHiddenModule>(modules->GetItem(i))) hidden.push_back(modules->GetItem(i)->GetID());
  // The order is that of loading: the client's slot comes before the server's.
  EXPECT_EQ(hidden, (std::vector<std::string>{"DBClient", "DBServer"}));
}

TEST_F(StartupTest, TheAudioSectionListsAssignmentsAndDevices) {
  TRef<IInstanceData> instance = NewInstance();
  auto device = CreateObject<test::TFakeCardPlaybackDevice>(instance, "Speakers");
  // The device is added after initialization, behind those the modules brought, which is why it is
  // expected at the end of its list.
  instance->GetPlaybackDevices()->Add(TRef<IInterface>(static_cast<IPlaybackDevice*>(device.get())));
  std::string report = GetAudioDeviceReport(instance);
  // rfind with position 0 can match only at the very start, so the report must begin with this
  // heading.
  EXPECT_EQ(report.rfind("Playback Assignment:\r\n\r\ndefault=", 0), 0u) << report;
  // The audio module's devices come first, the one added here last.
  EXPECT_NE(report.find("\r\n\r\n\r\nPlayback Devices:\r\n\r\n"), std::string::npos) << report;
  EXPECT_NE(report.find("\r\nNOAUDIO: No audio output\r\n"), std::string::npos) << report;
  // The pattern runs from the device's line across the blank lines into the next heading, which
  // proves that no other playback device is listed after it.
  EXPECT_NE(report.find("\r\nSpeakers: Speakers\r\n\r\n\r\nRecord Assignment:\r\n\r\ndefault="), std::string::npos)
      << report;
  EXPECT_NE(report.find("\r\nNOAUDIO: No audio input\r\n"), std::string::npos) << report;
  EXPECT_NE(report.find("\r\n\r\n\r\nRecord Devices:\r\n\r\n"), std::string::npos);
}

}  // namespace
}  // namespace tessaron

namespace tessaron {
namespace {

// A gettext catalogue (".mo") with the given translations.
std::string Catalogue(std::vector<std::pair<std::string, std::string>> iPairs) {
  // The entry with the empty original is the catalogue's header. It tells gettext the character
  // set of the translations.
  iPairs.emplace_back("", "Content-Type: text/plain; charset=UTF-8\n");
  // gettext finds an original by binary search, so the table has to be sorted. The header's empty
  // key comes first.
  std::sort(iPairs.begin(), iPairs.end());
  const uint32_t count = uint32_t(iPairs.size());
  std::string head, tables, strings;
  // Writes the lowest byte first whatever the machine's own byte order; gettext recognises the
  // order by the signature.
  auto u32 = [](std::string& ioOut, uint32_t iValue) {
    for (int i = 0; i < 4; ++i) ioOut += char((iValue >> (8 * i)) & 0xFF);
  };
  // The strings follow a header of seven 4-byte words and two tables with 8 bytes per entry each.
  // With one translation plus the header entry, count is 2: the originals' table is at 28, the
  // translations' at 44 and the strings start at 60.
  const uint32_t stringsAt = 28 + 16 * count;
  std::string originals, translations;
  // The first pass stores the originals, the second the translations. Both go through the pairs in
  // the same order, because entry n of one table belongs to entry n of the other.
  for (int side = 0; side < 2; ++side)
    for (const auto& pair : iPairs) {
      const std::string& text = side == 0 ? pair.first : pair.second;
      u32(side == 0 ? originals : translations, uint32_t(text.size()));
      // The offset must be taken before the text is appended. For "Common" in the two-entry
      // example it is 61: the empty original at 60 takes up just its terminating zero.
      u32(side == 0 ? originals : translations, stringsAt + uint32_t(strings.size()));
      strings += text;
      // The format wants a zero after each text, but the length written above does not count it.
      strings += '\0';
    }
  // The header words in their fixed order: signature, revision, number of entries, the offsets of
  // the two tables, then size and offset of the hash table.
  u32(head, 0x950412de);
  u32(head, 0);
  u32(head, count);
  u32(head, 28);
  u32(head, 28 + 8 * count);
  // A hash table of size 0 means there is none, so lookups rely on the sorted originals.
  u32(head, 0);
  u32(head, stringsAt + uint32_t(strings.size()));
  return head + originals + translations + strings;
}

// The configured language picks its catalogue; without one, the
// environment's holds.  0 when all held, else the step that failed.
int LanguageScenarioResult() {
  test::TTempDir dir;
  // Each language gets a catalogue at locale/<language>/LC_MESSAGES/Tessaron.mo, the layout in
  // which gettext searches; the file's name is the text domain.
  for (const auto& [language, common] : {std::pair<const char*, const char*>{"de", "Allgemein"}, {"fr", "Commun"}}) {
    fs::create_directories(dir.Path() / "locale" / language / "LC_MESSAGES");
    test::WriteFileBytes(dir.Path() / "locale" / language / "LC_MESSAGES" / "Tessaron.mo",
                         Catalogue({{"Common", common}}));
  }
  ::unsetenv("LANGUAGE");
  ::setenv("LC_ALL", "C", 1);
  // The environment is neutral by now: LANGUAGE is removed and LC_ALL is "C", so a translation can
  // come only from the configured language.
  SetupTranslation((dir.Path() / "locale").string() + "/");
  // Each call has a fixture and a configuration of its own, so no setting carries over from the
  // call before. The name of region 0 serves as the probe, as "Common" is the text the catalogues
  // translate.
  auto regionZero = [](const std::string& iGui) {
    test::TInstanceFixture fixture;
    fixture.WriteConfig("gui", iGui);
    TInstanceServiceCreators creators;
    // The only service supplied is the one that applies the language, so no modules are involved.
    creators.ApplyInterfaceLanguage = ApplyInterfaceLanguage;
    std::string region = fixture.New(creators)->GetRegions()->GetItem(0);
    fixture.Release();
    return region;
  };
  // The unconfigured case has to run first, because a language once applied stays with the
  // process. Going from "de" to "fr" then shows that a second choice replaces the first.
  if (regionZero("") != "Common") return 10;
  if (regionZero("[General]\nLocale=de\n") != "Allgemein") return 11;
  if (regionZero("[General]\nLocale=fr\n") != "Commun") return 12;
  return 0;
}

// In a process of its own (the language is the process's), which ends
// without the test program's clean-up once its folder has gone.
void LanguageScenario() { _exit(LanguageScenarioResult()); }

TEST(InterfaceLanguageTest, TheConfiguredLanguageSelectsItsCatalogue) {
  // In this style the child starts the test program afresh and runs only this test, instead of
  // continuing from a fork of a process that may already have threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // A failed step shows up as the child's exit code; 11, for instance, means that the German text
  // did not appear.
  EXPECT_EXIT(LanguageScenario(), ::testing::ExitedWithCode(0), "");
}

// The hook parts of the repository are items made from their files.
TEST(RepositoryTest, HookPartsAreItemsOfTheirFiles) {
  test::TInstanceFixture fixture;
  const std::string opener = fixture.Path("open.mp3").string();
  // The content is not valid audio: the item must be made from the file's name even if nothing in
  // it can be decoded.
  test::WriteFileBytes(opener, "not really audio");
  fixture.WriteConfig("Tessaron", "[Repository]\nHookOpener=" + opener + "\n");
  TInstanceServiceCreators creators;
  AddModelServiceCreators(creators);
  AddAppServiceCreators(creators);
  // The modules are needed because the item classes, "File" among them, are registered by them.
  creators.CreateModules = CreateModules;
  fixture.New(creators)->Initialize();
  TRef<IPlaylistItem> item = fixture.Instance()->GetRepositoryItem(riHookOpener);
  ASSERT_TRUE(item);
  // The repository returns a general playlist item; its file name is available only through the
  // file item's interface.
  TRef<IFilePlaylistItem> file = Supports<IFilePlaylistItem>(item);
  ASSERT_TRUE(file);
  EXPECT_EQ(file->GetFilename(), opener);
  // The configuration names an opener but no sweeper, and a part that is not set gives no item
  // instead of an empty one.
  EXPECT_FALSE(fixture.Instance()->GetRepositoryItem(riHookSweeper));
}

}  // namespace
}  // namespace tessaron
