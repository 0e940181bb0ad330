// The instance helper routines: dialog filters, default folders, standard
// action list files, "$DATAFOLDER" paths, module and class look-ups, the end
// position of an item; modules and run-mode classes; the crash reporter.
#include "app/InstanceHelpers.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>

#include "app/AppServices.h"
#include "app/BaseModule.h"
#include "app/CrashReporter.h"
#include "app/InstanceFixture.h"
#include "framework/PersistentList.h"
#include "framework/VirtualClock.h"
#include "interfaces/Logger.h"

namespace tessaron {
namespace {

using test::LogMessages;

// An action list class as the item model registers one.
class TTestActionList : public TPersistentList, public virtual IActionList {
  TESSARON_PERSISTENT_LIST_GUIDS(IActionList, IAction)
  TESSARON_XML_NODE_NAME("ActionList")

 public:
  using TPersistentList::TPersistentList;
  // List items are stored under a general type, so each one is asked for its IAction interface
  // before it is handed out.
  TRef<IAction> GetItem(int32_t iIndex) override { return Supports<IAction>(GetListItem(iIndex)); }
  // Running a list does nothing here, because the tests load, count and save lists and never
  // execute one.
  void Execute(int32_t, int32_t) override {}
  void ExecuteAsync(int32_t, int32_t) override {}
};

// Modules of the test: a marker module and one of a class not named T...Module.
class TMarkerModule : public TBaseModule, public virtual IPlayoutModule {
 public:
  using TBaseModule::TBaseModule;
};
// Its ID is derived from the class name by dropping the leading T and the trailing Module, which
// gives "DBServer".
class TDBServerModule : public TBaseModule {
 public:
  using TBaseModule::TBaseModule;
};
// NewInstance does not add this module. The ID test makes one directly, so that the exception from
// GetID reaches the test.
class TBadlyNamed : public TBaseModule {
 public:
  using TBaseModule::TBaseModule;
};

// Overrides just the class ID and Run, so the type description, the priority and the refusal to
// create an instance that the test sees come from TBaseMainWindowClass.
class TestMainWindowClass : public TBaseMainWindowClass {
 public:
  std::string GetClassID() override { return "test"; }
  void Run(const TRef<IInstanceData>&, const TRef<IStrings>&) override {}
};

class InstanceHelpersTest : public ::testing::Test {
 protected:
  // Finalizes the instance after the test body has dropped its own references. The fixture's
  // destructor calls Release again, which then does nothing because the reference is already null.
  void TearDown() override { fixture.Release(); }
  // Gives an initialized instance with the application services, a fake factory and two modules.
  // Ini files a test depends on have to be written before this call.
  TRef<IInstanceData> NewInstance(bool iWithActionLists = false) {
    TInstanceServiceCreators creators;
    AddAppServiceCreators(creators);
    // The fake factory keeps a plain pointer to the instance, not a counted reference, so the two
    // don't keep each other alive. The flag is captured by value, so the lambda does not depend on
    // this call's parameter.
    creators.Factory = [iWithActionLists](const TRef<IInstanceData>& iInstance) {
      auto factory = MakeRef<test::TFakeFactory>(iInstance.get());
      if (iWithActionLists)
        factory->RegisterClass(IActionList::IID, ClassOf<TTestActionList>().CreateAdapter(), 0);
      return TRef<IFactory>(factory);
    };
    // The order matters: ModuleIDsDescriptionsAndVersions takes the module at index 0 and expects
    // DBServer there.
    creators.CreateModules = [](const TRef<IInstanceData>& i) {
      i->AddModule(TRef<IModule>(CreateObject<TDBServerModule>(i)));
      i->AddModule(TRef<IModule>(CreateObject<TMarkerModule>(i)));
    };
    auto& instance = fixture.New(creators);
    instance->Initialize();
    return TRef<IInstanceData>(instance);
  }
  test::TInstanceFixture fixture;
};

TEST_F(InstanceHelpersTest, FixedFiltersAndTheirEntries) {
  EXPECT_EQ(GetDesktopFileFilter(),
            "All supported files|*.qxd;*.qxt|PELLADO desktop or template (*.qxd;*.qxt)|*.qxd;*.qxt|"
            "PELLADO desktop (*.qxd)|*.qxd|PELLADO desktop template (*.qxt)|*.qxt|All files|*.*");
  EXPECT_EQ(GetDesktopSaveFilter(),
            "PELLADO desktop (*.qxd)|*.qxd|PELLADO desktop template (*.qxt)|*.qxt|All files|*.*");
  EXPECT_EQ(GetScriptFileFilter(), "PELLADO Script files (*.qxs)|*.qxs|All files|*.*");
  EXPECT_EQ(GetActionListFileFilter(), "PELLADO Action List (*.qxa)|*.qxa|All files|*.*");
  // The filter is a row of description and mask pairs separated by "|". The ten fields of the
  // desktop filter make five entries, and a mask field such as "*.qxd;*.qxt" is split again at the
  // semicolon.
  auto entries = ParseFileFilter(GetDesktopFileFilter());
  ASSERT_EQ(entries.size(), 5u);
  EXPECT_EQ(entries[0].Description, "All supported files");
  EXPECT_EQ(entries[0].Masks, (std::vector<std::string>{"*.qxd", "*.qxt"}));
  EXPECT_EQ(entries[4].Masks, (std::vector<std::string>{"*.*"}));
}

TEST_F(InstanceHelpersTest, TheAudioFilterListsTheSupportedExtensions) {
  fixture.WriteConfig("Tessaron", "[Options]\nExtraFileExtensions=ogg mp3\n");
  TRef<IInstanceData> instance = NewInstance();
  // The ini file names ogg before mp3, yet mp3 is expected first. The same mask list appears in
  // the description and in the pattern.
  EXPECT_EQ(GetAudioFileFilter(instance), "Audio files (*.mp3;*.ogg)|*.mp3;*.ogg|All files|*.*");
}

TEST_F(InstanceHelpersTest, DefaultDirectoriesAreRememberedPerKind) {
  TRef<IInstanceData> instance = NewInstance();
  TRef<IConfiguration> config = instance->GetConfig();
  // Nothing is stored for this kind yet, so the fallback passed by the caller comes back.
  EXPECT_EQ(GetDefaultDirectory(config, ddRunScript, "/none"), "/none");
  SetDefaultDirectory(config, ddRunScript, fixture.Root());
  // The folder is kept in the configuration under the kind's name without its dd prefix, so
  // ddRunScript becomes the key "RunScript".
  EXPECT_EQ(config->ReadString("defaultdirectories", "DefaultDirectories", "RunScript", ""), fixture.Root());
  // The current folder belongs to the whole process. It is put back below so that later tests
  // don't run in this test's temporary folder, and so that the last check has a known starting
  // point.
  std::filesystem::path before = std::filesystem::current_path();
  ChangeToDefaultDirectory(instance, ddRunScript);
  EXPECT_EQ(std::filesystem::current_path(), std::filesystem::path(fixture.Root()));
  std::filesystem::current_path(before);
  // A folder that cannot be entered is ignored.
  SetDefaultDirectory(config, ddRunScript, fixture.Root() + "/missing");
  ChangeToDefaultDirectory(instance, ddRunScript);
  EXPECT_EQ(std::filesystem::current_path(), before);
}

TEST_F(InstanceHelpersTest, StandardActionListsComeFromTheirFiles) {
  TRef<IInstanceData> instance = NewInstance(true);
  EXPECT_EQ(GetDefaultActionListFile(instance, salStartup), fixture.Root() + "/config/StartupActions.qxa");
  EXPECT_EQ(GetDefaultActionListFile(instance, salMenu), fixture.Root() + "/config/MenuActions.qxa");
  // A missing file gives an empty list.
  TRef<IActionList> list = LoadDefaultActionList(instance, salStartup);
  ASSERT_TRUE(list);
  EXPECT_EQ(list->GetCount(), 0);
  // An empty list is enough to create the file. The kind selects the name, here salOnAir for
  // OnAirActions.qxa.
  SaveDefaultActionList(instance, salOnAir, list);
  EXPECT_TRUE(std::filesystem::exists(fixture.Path("config/OnAirActions.qxa")));
  // A corrupt file is a warning in the log, no error.
  test::WriteFileBytes(fixture.Path("config/StartupActions.qxa"), "<ActionList><Act");
  // The file now ends in the middle of a tag, so parsing fails, but the caller still gets a list
  // and not null.
  list = LoadDefaultActionList(instance, salStartup);
  ASSERT_TRUE(list);
  auto messages = LogMessages(instance);
  ASSERT_FALSE(messages.empty());
  // A search limited to position 0 makes this a prefix check. The parser's own text after the
  // colon is left open.
  EXPECT_EQ(messages.back().rfind("Error loading " + fixture.Root() + "/config/StartupActions.qxa: ", 0), 0u)
      << messages.back();
  // LogMessages keeps the order of the entries, so the last message and the entry at size - 1 are
  // the same one.
  EXPECT_EQ(instance->GetLogger()->GetEntries()->GetItem(int32_t(messages.size()) - 1)->GetCategory(), lcWarning);
}

TEST_F(InstanceHelpersTest, WithoutAnActionListClassThereIsNoList) {
  TRef<IInstanceData> instance = NewInstance(false);
  // With no class registered for IActionList there is nothing to build a list from, and the result
  // is null without an exception. A missing file, by contrast, gives an empty list.
  EXPECT_FALSE(LoadDefaultActionList(instance, salOffAir));
}

TEST_F(InstanceHelpersTest, DataFolderPathsGoBothWays) {
  TRef<IInstanceData> instance = NewInstance();
  const std::string inside = fixture.Root() + "/carts/jingle.qxc";
  const std::string collapsed = CollapseDataFolder(instance, inside);
  // Only the root and the separator after it are replaced, by "$DATAFOLDER\". The separators
  // further along the path stay as they were.
  EXPECT_EQ(collapsed, "$DATAFOLDER\\carts/jingle.qxc");
  EXPECT_EQ(ExpandDataFolder(instance, collapsed), inside);
  // Expansion takes a slash as well as a backslash after the variable.
  EXPECT_EQ(ExpandDataFolder(instance, "$DATAFOLDER/carts/a.qxc"), fixture.Root() + "/carts/a.qxc");
  // None of these may change in either direction: a path elsewhere, a sibling folder whose name
  // merely begins with the root's name, the variable in lower case, and the variable with no
  // separator after it. The sibling is the case that a bare prefix comparison would get wrong.
  for (const std::string& outside : {std::string("/srv/music/a.mp3"), fixture.Root() + "x/a.mp3",
                                     std::string("$datafolder\\a.mp3"), std::string("$DATAFOLDER")}) {
    EXPECT_EQ(CollapseDataFolder(instance, outside), outside);
    EXPECT_EQ(ExpandDataFolder(instance, outside), outside);
  }
}

TEST_F(InstanceHelpersTest, ModulesAreFoundByInterface) {
  TRef<IInstanceData> instance = NewInstance();
  // The marker module is the second one added, so the search has to pass over DBServer, which
  // lacks the interface. The flag chooses what a failed search does: false returns null, true
  // raises.
  TRef<IPlayoutModule> playout = FindModule<IPlayoutModule>(instance, false);
  ASSERT_TRUE(playout);
  EXPECT_EQ(playout->GetID(), "Marker");
  EXPECT_FALSE(FindModule<IDBLiteModule>(instance, false));
  try {
    FindModule<IDBLiteModule>(instance, true);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Module not found");
  }
  try {
    // Running a script depends on a module that this instance does not have, so the same exception
    // is expected before the file matters.
    RunScriptFile(instance, "a.qxs", "");
    FAIL();
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Module not found");
  }
}

TEST_F(InstanceHelpersTest, ModuleIDsDescriptionsAndVersions) {
  TRef<IInstanceData> instance = NewInstance();
  TRef<IModule> server = instance->GetModules()->GetItem(0);
  EXPECT_EQ(server->GetID(), "DBServer");
  EXPECT_EQ(server->GetDescription(), "DBServer");
  EXPECT_EQ(server->GetVersion(), "built-in");
  EXPECT_EQ(server->GetCommandList()->GetCount(), 0);
  try {
    // The name has the leading T but no trailing Module, so no ID can be derived and GetID raises.
    CreateObject<TBadlyNamed>(instance)->GetID();
    FAIL();
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Cannot determine module ID: TBadlyNamed");
  }
  auto messages = LogMessages(instance);
  // The whole log is searched, since other messages may follow this one, such as those for the
  // module added after it.
  EXPECT_NE(std::find(messages.begin(), messages.end(), "Loading module DBServer..."), messages.end());
}

TEST_F(InstanceHelpersTest, AMainWindowClassIsRunNotCreated) {
  auto mainWindow = MakeRef<TestMainWindowClass>();
  EXPECT_EQ(mainWindow->GetClassTypeDescription(), "Main window");
  EXPECT_EQ(mainWindow->GetClassPriority(), 0);
  EXPECT_THROW(mainWindow->CreateInstance(nullptr), Exception);
  try {
    mainWindow->CreateInstanceWithParameters(nullptr, {});
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Call Run() instead.");
  }
}

// Classes of a given ID and priority.
TRef<IFactoryClass> FakeClass(const std::string& iID, int32_t iPriority) {
  // TFakeClass reports a fixed priority of 0, so this subclass supplies the one asked for. Its
  // constructor function returns an empty reference, which is enough because the test compares
  // class IDs and creates no object.
  class TClass : public test::TFakeClass {
   public:
    TClass(std::string iID, int32_t iPriority)
        : TFakeClass(std::move(iID), [](const TRef<IInstanceData>&) { return TRef<IInterface>(); }),
          fPriority(iPriority) {}
    int32_t GetClassPriority() override { return fPriority; }

   private:
    int32_t fPriority;
  };
  return TRef<IFactoryClass>(MakeRef<TClass>(iID, iPriority));
}

TEST_F(InstanceHelpersTest, TheBestClassIsTheFirstOfTheHighestPriority) {
  TRef<IInstanceData> instance = NewInstance();
  TRef<IFactory> factory = instance->GetFactory();
  EXPECT_FALSE(FindBestFactoryClass(instance, IRemote::IID));
  // The priority argument is 0 for all three and the fake factory ignores it, so the choice rests
  // on GetClassPriority. "first" and "second" tie at 5, and the one registered earlier wins.
  for (auto c : {FakeClass("low", 1), FakeClass("first", 5), FakeClass("second", 5)})
    factory->RegisterClass(IRemote::IID, c, 0);
  EXPECT_EQ(FindBestFactoryClass(instance, IRemote::IID)->GetClassID(), "first");
  try {
    // Class IDs are compared with regard to case: "first" is registered, "First" is not.
    CreateFactoryObject(instance, factory->GetClasses(IRemote::IID), "First");
    FAIL();
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Unknown class: First");
  }
}

TEST_F(InstanceHelpersTest, TheEffectiveEndOfAnItem) {
  fixture.WriteConfig("Tessaron", "[Options]\nFadeOutDuration=3000\n");
  TRef<IInstanceData> instance = NewInstance();
  struct TCase {
    TTimeValue FadeOut, CueOut, Fade, Duration;
    bool ToCueOut;
    TTimeValue End;
  };
  // Zero means that a position is not set. With the configured 3000 ms, a fade-out at 180 ends at
  // 183, but a cue-out at 181 cuts it short. An own fade of 5 replaces the 3 seconds and gives
  // 185. A cue-out at 170, before the fade-out, does not pull the end below 180. A fade-out at 199
  // would end at 202 and is limited to the duration of 200.
  for (const TCase& c : {TCase{180, 0, 0, 200, false, 183}, TCase{180, 181, 0, 200, false, 181},
                         TCase{180, 190, 0, 200, true, 190}, TCase{180, 190, 5, 200, false, 185},
                         TCase{180, 170, 0, 200, false, 180}, TCase{199, 0, 0, 200, false, 200},
                         TCase{0, 150, 0, 200, false, 150}, TCase{0, 0, 0, 200, false, 200}}) {
    SCOPED_TRACE(testing::Message() << c.FadeOut << " " << c.CueOut << " " << c.Fade);
    // The option is removed first, because the instance keeps its options between rounds and the
    // third case would otherwise affect those after it.
    TGlobalOptions options = instance->GetOptions() - goFadeOutToCueOut;
    instance->SetOptions(c.ToCueOut ? options + goFadeOutToCueOut : options);
    // The braces set all positions to zero, so those not assigned below count as not set.
    TCuePositions positions{};
    positions[size_t(ptFadeOut)] = c.FadeOut;
    positions[size_t(ptCueOut)] = c.CueOut;
    EXPECT_DOUBLE_EQ(GetEffectiveEndPosition(instance, positions, c.Fade, c.Duration), c.End);
  }
}

TEST_F(InstanceHelpersTest, ABugReportIsSavedInDebugModeOnly) {
  TRef<IInstanceData> instance = NewInstance();
  const std::string file = fixture.Root() + "/debug-report.txt";
  SetBugReportFile(file);
  SaveBugReport(instance);
  // Debug mode is off at this point, so the call above must not have left a file.
  EXPECT_FALSE(std::filesystem::exists(file));
  instance->SetOptions(instance->GetOptions() + goDebugMode);
  try {
    throw EMessage("broken action");
  } catch (const Exception&) {
    // SaveBugReport is not given the exception, so it has to be called inside the handler, while
    // the exception is still the current one.
    SaveBugReport(instance);
  }
  EXPECT_EQ(LogMessages(instance).back(), "Bug report saved as " + file);
  EXPECT_NE(test::ReadFileBytes(file).find("Exception: broken action"), std::string::npos);
}

// ---- The crash reporter ---------------------------------------------------------------

TEST(CrashReporterTest, AFatalSignalWritesTheBugReportWithABacktrace) {
  test::TTempDir dir;
  const std::string file = dir / "bugreport.txt";
  // The block runs in a child process, so the signal and the installed handler don't touch the
  // test program. The child must still die of SIGSEGV after reporting, and the message is matched
  // against its error output. The report file is what the parent can read afterwards.
  EXPECT_EXIT(
      {
        InstallCrashReporter();
        SetBugReportFile(file);
        std::raise(SIGSEGV);
      },
      testing::KilledBySignal(SIGSEGV), "bug report written to");
  std::string report = test::ReadFileBytes(file);
  EXPECT_EQ(report.rfind("Tessaron bug report\nException: fatal signal 11 SIGSEGV", 0), 0u) << report;
  EXPECT_NE(report.find("Backtrace:\n"), std::string::npos);
  // The heading with its line break is 11 characters long, so this asks for at least two
  // characters of backtrace after it.
  EXPECT_GT(report.size(), report.find("Backtrace:\n") + 12);
}

TEST(CrashReporterTest, ReportsHoldTheNamedSections) {
  test::TTempDir dir;
  SetBugReportFile(dir / "report.txt");
  RegisterBugReportSection("audio", "audio", [] { return std::string("Playback Assignment:\r\n"); });
  EXPECT_TRUE(SaveCurrentBugReport("test"));
  // Sections are registered for the whole process. Left in place, this one would turn up in the
  // reports of later tests.
  UnregisterBugReportSection("audio");
  std::string report = test::ReadFileBytes(dir.Path() / "report.txt");
  EXPECT_NE(report.find("Exception: test\n"), std::string::npos);
  EXPECT_NE(report.find("[audio]\nPlayback Assignment:"), std::string::npos);
}

TEST(CrashReporterTest, AFrozenLoopIsReportedOnce) {
  // Timeouts run on virtual time, so minutes pass at once. The scope comes first so that the
  // watchdog is set up under this clock.
  TVirtualClockScope clock;
  test::TTempDir dir;
  const std::string file = dir / "freeze.txt";
  SetBugReportFile(file);
  SetFreezeTimeout(60000);
  clock->Advance(120000);  // no heartbeat yet: not armed
  EXPECT_FALSE(std::filesystem::exists(file));
  FreezeWatchdogHeartbeat();
  clock->Advance(30000);
  // Starts the count again. The next step brings the time to 89000 ms after the first heartbeat
  // but 59000 ms after this one, still under the limit of 60000.
  FreezeWatchdogHeartbeat();
  clock->Advance(59000);
  // Lets work started by the advance finish, so that a missing file means no report and not a late
  // one.
  clock->WaitIdle();
  EXPECT_FALSE(std::filesystem::exists(file));
  // Now 61000 ms have passed since the last heartbeat, which is over the limit.
  clock->Advance(2000);
  clock->WaitIdle();
  // The watchdog wrote its part; the frozen thread (this one) adds its backtrace.
  std::string report;
  // The second part arrives separately, so the file is read again every 10 ms of real time, for
  // about 5 seconds at most.
  for (int i = 0; i < 500 && report.find("frozen thread") == std::string::npos; ++i) {
    report = test::ReadFileBytes(file);
    usleep(10000);
  }
  EXPECT_NE(report.find("Exception: Freeze: the main loop did not respond for 60000 ms"), std::string::npos);
  EXPECT_NE(report.find("Backtrace of the frozen thread:"), std::string::npos);
  // With the file gone, a second report would show up as a new file. Two further timeouts pass
  // without a heartbeat, and none may appear.
  std::filesystem::remove(file);
  clock->Advance(120000);
  clock->WaitIdle();
  EXPECT_FALSE(std::filesystem::exists(file));
  // The watchdog is shared by the process, so it is stopped here, while the virtual clock is still
  // in place.
  StopFreezeWatchdog();
}

}  // namespace
}  // namespace tessaron
