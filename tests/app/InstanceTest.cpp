#include "app/TessaronInstance.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <future>
#include <set>
#include <thread>

#include "app/InstanceFixture.h"
#include "app/AudioDeviceList.h"
#include "app/DatabaseList.h"
#include "app/Logger.h"
#include "framework/BaseMessage.h"
#include "framework/Enum.h"
#include "framework/SystemHelpers.h"
#include "framework/VirtualClock.h"
#include "interfaces/Engine.h"
#include "interfaces/Modules.h"
#include "interfaces/Runnable.h"
#include "support/EngineStub.h"

namespace tessaron {
namespace {

using test::TCollector;
using test::TInstanceFixture;

using test::Lines;

using test::LogMessages;

// The lock is needed because action lists can be started away from the test's thread: the command
// tests only sleep and poll while the instance handles its queue.
class InstanceTest : public ::testing::Test {
 protected:
  // Runs before the members are destroyed. Members go in reverse order of declaration, so without
  // this the fixture would outlive the lock and the list that the recording callback uses.
  void TearDown() override { fixture.Release(); }

  // Records the standard action lists the instance starts.
  TInstanceServiceCreators RecordingActionLists() {
    // Only this one creator is filled in; the rest stay empty, so those services take whatever the
    // instance does without a creator.
    TInstanceServiceCreators creators;
    // Captures the test object itself, so the callback may be called only while that object lives.
    // The enum's key is stored, which lets tests compare against plain names such as "PFLOn".
    creators.RunStandardActionList = [this](const TRef<IInstanceData>&, TStandardActionList iList) {
      std::lock_guard g(actionLock);
      actionLists.push_back(TEnum<TStandardActionList>::ToKey(iList));
    };
    return creators;
  }
  // Hands out a copy made under the lock, so a comparison works on a snapshot even if another list
  // is being recorded.
  std::vector<std::string> ActionLists() {
    std::lock_guard g(actionLock);
    return actionLists;
  }

  TInstanceFixture fixture;
  std::mutex actionLock;
  std::vector<std::string> actionLists;
};

// Names match by exact case: "playout" gives rmPlayout, while "Playout" falls through to
// rmUnknown. The empty name and "layout" also mean playout.
TEST_F(InstanceTest, RunModeFromTheModeName) {
  struct TCase {
    const char* Name;
    TRunMode Mode;
  };
  for (const TCase& c : {TCase{"", rmPlayout}, TCase{"playout", rmPlayout}, TCase{"layout", rmPlayout},
                         TCase{"db", rmDatabase}, TCase{"config", rmConfig}, TCase{"tag", rmTagging},
                         TCase{"dbserver", rmDBServer}, TCase{"Playout", rmUnknown}, TCase{"designer", rmUnknown}}) {
    // Adds the name to a failure's output; without it a failing row of the table could not be told
    // from the others.
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(TTessaronInstance::RunModeFromName(c.Name), c.Mode);
  }
}

TEST_F(InstanceTest, DefaultsOnAnEmptyConfiguration) {
  auto& instance = fixture.New({}, "db");
  EXPECT_EQ(instance->GetRootFolder(), fixture.Root() + "/");
  EXPECT_EQ(instance->GetRunMode(), rmDatabase);
  EXPECT_EQ(instance->GetProductName(), "Vantor PELLADO");
  EXPECT_EQ(instance->GetName(), GetComputerNameString());
  EXPECT_EQ(instance->GetDescription(), "");
  // Comparing the whole bit set, not single options, makes the test fail on any default that is
  // added, dropped or changed. A deliberate change of the defaults has to change this number too.
  EXPECT_EQ(instance->GetOptions().Bits(), 8426u);
  EXPECT_EQ(instance->GetFeatures().Bits(), 1919u);
  EXPECT_DOUBLE_EQ(instance->GetDefaultFadeDuration(), 5.0);
  EXPECT_DOUBLE_EQ(instance->GetEndMonDuration(), 10.0);
  EXPECT_FALSE(instance->GetOnAir());
  // "Common" is there without a Regions section, so the list of regions is not empty even on an
  // empty configuration.
  EXPECT_EQ(Lines(instance->GetRegions()), std::vector<std::string>{"Common"});
  EXPECT_EQ(instance->GetSupportedFileExtensions()->GetCount(), 0);
  // Services of other subsystems without a creator stay none.
  EXPECT_FALSE(instance->GetFactory());
  EXPECT_FALSE(instance->GetRemoteController());
  EXPECT_FALSE(instance->GetEngine());
  EXPECT_TRUE(instance->GetPlaybackDevices());
  EXPECT_TRUE(instance->GetRecordDevices());
  EXPECT_TRUE(instance->GetDeviceConfig());
  // The start is the first entry of the system log.
  EXPECT_EQ(LogMessages(TRef<IInstanceData>(instance)),
            std::vector<std::string>{"Vantor PELLADO Version " + GetVersionString(true, true) + " is starting..."});
}

TEST_F(InstanceTest, ReadsItsSettings) {
  // Several values here are edge cases: the extensions mix upper and lower case and have a double
  // space, and Item4 comes after a gap because there is no Item3.
  fixture.WriteConfig("Tessaron",
                      "[General]\nInstanceName=Studio 2\nDescription=Night shift\n"
                      "[Options]\nDebugMode=on\nStartOnAir=off\nQMDFolder=/srv/qmd\nFadeOutDuration=2500\n"
                      "ExtraFileExtensions=MP3 Wav  ogg\n"
                      "[Regions]\nItem1=North\nItem2=South\nItem4=Never read\n"
                      "[EnabledFeatures]\nDirectoryContextMenu=on\nMixdown=off\n");
  auto& instance = fixture.New();
  EXPECT_EQ(instance->GetName(), "Studio 2");
  EXPECT_EQ(instance->GetDescription(), "Night shift");
  EXPECT_TRUE(instance->GetOptions().Contains(goDebugMode));
  EXPECT_FALSE(instance->GetOptions().Contains(goStartOnAir));
  // This option is not in the written section, so it shows that setting some options leaves the
  // defaults of the others in place.
  EXPECT_TRUE(instance->GetOptions().Contains(goFadeOutEffectiveEnd));
  EXPECT_EQ(instance->GetQMDFolder(), "/srv/qmd");
  // The configuration holds milliseconds and the getter returns seconds: 2500 becomes 2.5, with
  // the fraction kept.
  EXPECT_DOUBLE_EQ(instance->GetDefaultFadeDuration(), 2.5);
  // Each extension is put in lower case and given a leading dot, the list is sorted, and the
  // double space yields no empty entry.
  EXPECT_EQ(Lines(instance->GetSupportedFileExtensions()), (std::vector<std::string>{".mp3", ".ogg", ".wav"}));
  // Reading stops at the first missing number: Item1 and Item2 are taken, Item3 is absent, so
  // Item4 is not reached. "Common" stays in front of the configured names.
  EXPECT_EQ(Lines(instance->GetRegions()), (std::vector<std::string>{"Common", "North", "South"}));
  EXPECT_TRUE(instance->GetFeatures().Contains(mfDirectoryContextMenu));
  EXPECT_FALSE(instance->GetFeatures().Contains(mfMixdown));
}

// Extensions found on a worker: the list waits for them when it is read,
// also when it was taken before and added to meanwhile.  A finder that fails
// costs its extensions only, and says why in the log.
TEST_F(InstanceTest, ExtensionsFoundLaterTakeTheirPlaceBeforeTheListIsRead) {
  fixture.WriteConfig("Tessaron", "[Options]\nExtraFileExtensions=mp3 wav\n");
  auto& instance = fixture.New();
  // Taken before any finder is added, to show later that this list and the one returned afterwards
  // share their content.
  TRef<IStrings> held = instance->GetSupportedFileExtensions();
  std::promise<void> release;
  // A shared future can be copied, so the finder keeps its own copy and stays held back until the
  // promise is set.
  std::shared_future<void> released = release.get_future().share();
  instance->AddSupportedFileExtensionsLater([released] {
    released.wait();
    return std::vector<std::string>{".flac", ".opus"};
  });
  // Placed between two working finders: ".wma" from the one after it must still arrive, which
  // shows that a failure does not stop the rest.
  instance->AddSupportedFileExtensionsLater([]() -> std::vector<std::string> { throw std::runtime_error("no library"); });
  instance->AddSupportedFileExtensionsLater([] { return std::vector<std::string>{".wma"}; });
  held->Add(".aac");
  std::vector<std::string> read;
  // The read may block until the first finder returns, and that one waits for the promise. Reading
  // on this thread before setting the promise would wait for ever, hence the second thread.
  std::thread reader([&] { read = Lines(instance->GetSupportedFileExtensions()); });
  release.set_value();
  // Joining comes before the comparison because the reader writes to "read"; until it has ended,
  // looking at the vector would be a data race.
  reader.join();
  EXPECT_EQ(read, (std::vector<std::string>{".aac", ".flac", ".mp3", ".opus", ".wav", ".wma"}));
  // A second read gives the same list, so found extensions are merged in once and not added again
  // at each read.
  EXPECT_EQ(Lines(instance->GetSupportedFileExtensions()), read);
  const std::vector<std::string> log = LogMessages(TRef<IInstanceData>(instance));
  // Counts the entry instead of looking at a fixed position, since the test only needs the failure
  // to be logged exactly once.
  EXPECT_EQ(std::count(log.begin(), log.end(), "Error listing the supported file types: no library"), 1);
}

// Values below 1000 are seconds as they stand, and from 1000 on they are divided as whole numbers:
// 999 stays 999, 1000 becomes 1, and 2500 becomes 2, not 2.5. The fade duration, by contrast,
// keeps its fraction.
TEST_F(InstanceTest, EndMonitorDurationCountsLargeValuesAsMilliseconds) {
  struct TCase {
    int32_t Value;
    double Seconds;
  };
  for (const TCase& c : {TCase{10, 10}, TCase{2500, 2}, TCase{999, 999}, TCase{1000, 1}, TCase{0, 0}}) {
    SCOPED_TRACE(c.Value);
    EXPECT_DOUBLE_EQ(EndMonDurationFromConfig(c.Value), c.Seconds);
  }
  fixture.WriteConfig("Tessaron", "[Options]\nEndMonDuration=2500\n");
  EXPECT_DOUBLE_EQ(fixture.New()->GetEndMonDuration(), 2.0);
}

// The instance sets the process priority only when one is configured; the
// priority the process was started at stays otherwise. In a child process:
// the nice value is the process's own.
TEST_F(InstanceTest, TheProcessPriorityChangesOnlyWhenOneIsConfigured) {
  // This style runs the test program anew for the child instead of only forking, which matters
  // because a fork does not carry over the threads of the parent.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child's exit code carries the verdict: 0 only if the priority was still the starting one
  // without a setting and became 19 with PriorityClass=5. Starting at 5 where possible makes the
  // step to 19 visible. The printed numbers tell which half went wrong. Each instance is released
  // before the next configuration is written.
  EXPECT_EXIT(
      {
        // Below normal, or idle where the process runs lower already and may
        // not rise (lowering the priority needs no right).
        const int start = (getpriority(PRIO_PROCESS, 0) <= 5 || geteuid() == 0) ? 5 : 19;
        setpriority(PRIO_PROCESS, 0, start);
        fixture.New();
        const int unconfigured = getpriority(PRIO_PROCESS, 0);
        fixture.Release();
        fixture.WriteConfig("Tessaron", "[Options]\nPriorityClass=5\n");
        fixture.New();
        const int configured = getpriority(PRIO_PROCESS, 0);
        fixture.Release();
        std::fprintf(stderr, "started at %d, unconfigured %d, idle configured %d\n", start, unconfigured, configured);
        std::exit(unconfigured == start && configured == 19 ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

TEST_F(InstanceTest, DispatchPriorityOutsideTheScaleFallsBackToLower) {
  for (int32_t v : {0, 2, 3, 6}) EXPECT_EQ(DispatchPriorityFromConfig(v), v);
  // -1 and 7 lie directly outside the two ends of the scale, 0 and 6; both give 2, as does a value
  // far beyond it.
  for (int32_t v : {-1, 7, 100}) EXPECT_EQ(DispatchPriorityFromConfig(v), 2);
}

// Each creator notes its name and some also check what the instance already has at that moment.
// Together they pin down the order of the services and the steps between them, which creators may
// rely on. Returning an empty reference does not stop the services after it from being made.
TEST_F(InstanceTest, CreatesItsServicesInTheFixedOrder) {
  std::vector<std::string> order;
  TInstanceServiceCreators c;
  auto note = [&order](const char* iName) { order.push_back(iName); };
  c.SerialPortManager = [&](const TRef<IInstanceData>&) {
    note("serial ports");
    return TRef<ISerialPortManager>();
  };
  c.Factory = [&](const TRef<IInstanceData>& i) {
    // Options are read before the factory is made.
    EXPECT_TRUE(i->GetOptions().Contains(goCompat3x));
    note("factory");
    return TRef<IFactory>(MakeRef<test::TFakeFactory>(i.get()));
  };
  c.ClientList = [&](const TRef<IInstanceData>&) {
    note("clients");
    return TRef<IClientList>();
  };
  // The logger does not exist yet here but does when the remote controller is made, so it is
  // created between the two. A module list creator therefore cannot log.
  c.ModuleList = [&](const TRef<IInstanceData>& i) {
    EXPECT_FALSE(i->GetLogger());
    note("modules");
    return TRef<IModuleList>();
  };
  c.RemoteController = [&](const TRef<IInstanceData>& i) {
    EXPECT_TRUE(i->GetLogger());
    note("remote controller");
    return TRef<IRemoteController>();
  };
  c.DatabaseList = [&](const TRef<IInstanceData>&) {
    note("databases");
    return TRef<IDatabaseList>();
  };
  c.FileManager = [&](const TRef<IInstanceData>&) {
    note("file manager");
    return TRef<IFileManager>();
  };
  c.RecycleBin = [&](const TRef<IInstanceData>&) {
    note("recycle bin");
    return TRef<IRecycleBinPlaylist>();
  };
  c.StandardAttributes = [&](const TRef<IInstanceData>& i) {
    // Regions are filled after the services are made.
    EXPECT_EQ(i->GetRegions()->GetCount(), 0);
    note("standard attributes");
    return TRef<IStandardAttributeList>();
  };
  // The count was 0 for the standard attributes and is 1 here, the "Common" region, so the regions
  // are filled between these two steps.
  c.PlaybackDevices = [&](const TRef<IInstanceData>& i) {
    EXPECT_EQ(i->GetRegions()->GetCount(), 1);
    note("playback devices");
    return TRef<IPlaybackDeviceList>(CreateObject<TPlaybackDeviceList>(i));
  };
  // The device configuration is still missing here and present once the instance is made, so it
  // comes after both device lists.
  c.RecordDevices = [&](const TRef<IInstanceData>& i) {
    EXPECT_FALSE(i->GetDeviceConfig());
    note("record devices");
    return TRef<IRecordDeviceList>(CreateObject<TRecordDeviceList>(i));
  };
  // This setting is what the factory creator checks for; it has to be in place before the instance
  // is made.
  fixture.WriteConfig("Tessaron", "[Options]\nCompat3x=on\n");
  auto& instance = fixture.New(c);
  // Comparing the complete list also catches a creator that is skipped or called twice, not just a
  // swapped pair.
  EXPECT_EQ(order, (std::vector<std::string>{"serial ports", "factory", "clients", "modules", "remote controller",
                                             "databases", "file manager", "recycle bin", "standard attributes",
                                             "playback devices", "record devices"}));
  EXPECT_TRUE(instance->GetFactory());
  EXPECT_TRUE(instance->GetDeviceConfig());
}

// Only the steps 0 to 1 and 1 to 0 are announced. Counting up to 2 and back to 1 sends nothing, so
// six calls give four messages.
TEST_F(InstanceTest, PreListenOnAndOffAreAnnouncedOnceAndRunTheirActionLists) {
  auto& instance = fixture.New(RecordingActionLists());
  TCollector collector{TRef<IInstanceData>(instance), TRef<IObservable>(instance)};
  EXPECT_EQ(instance->IncPFLCount(), 1);
  EXPECT_EQ(instance->IncPFLCount(), 2);
  EXPECT_EQ(instance->DecPFLCount(), 1);
  EXPECT_EQ(instance->DecPFLCount(), 0);
  EXPECT_EQ(instance->IncExtPFLCount(), 1);
  EXPECT_EQ(instance->DecExtPFLCount(), 0);
  // Messages may arrive after the call that caused them. The assertion ends the test if they do
  // not come, rather than comparing a half-filled log.
  ASSERT_TRUE(collector.Log().WaitFor(4));
  EXPECT_EQ(collector.Types(), (std::vector<std::string>{"INSTANCE_PFLON", "INSTANCE_PFLOFF", "INSTANCE_EXTPFLON",
                                                         "INSTANCE_EXTPFLOFF"}));
  // The external count announces its changes but starts no action list, so only the pair from the
  // first count appears.
  EXPECT_EQ(ActionLists(), (std::vector<std::string>{"PFLOn", "PFLOff"}));
}

// Counting down at 0 stays at 0 and announces nothing. If it went to -2 instead, the next start
// would only reach -1 and the "on" message would be lost.
TEST_F(InstanceTest, PreListenCountsNeverGoBelowZero) {
  auto& instance = fixture.New(RecordingActionLists());
  TCollector collector{TRef<IInstanceData>(instance), TRef<IObservable>(instance)};
  EXPECT_EQ(instance->DecPFLCount(), 0);
  EXPECT_EQ(instance->DecPFLCount(), 0);
  EXPECT_EQ(instance->DecExtPFLCount(), 0);
  // The next start is still the step from 0 to 1.
  EXPECT_EQ(instance->IncPFLCount(), 1);
  EXPECT_EQ(instance->IncExtPFLCount(), 1);
  ASSERT_TRUE(collector.Log().WaitFor(2));
  EXPECT_EQ(collector.Types(), (std::vector<std::string>{"INSTANCE_PFLON", "INSTANCE_EXTPFLON"}));
  EXPECT_EQ(ActionLists(), std::vector<std::string>{"PFLOn"});
}

TEST_F(InstanceTest, OnAirChangesAreAnnouncedOnce) {
  auto& instance = fixture.New(RecordingActionLists());
  TCollector collector{TRef<IInstanceData>(instance), TRef<IObservable>(instance)};
  instance->SetOnAir(true);
  instance->SetOnAir(true);
  instance->SetOnAir(false);
  ASSERT_TRUE(collector.Log().WaitFor(2));
  auto messages = collector.Log().Messages();
  // Has to hold before the entries are indexed below. It also shows that the repeated
  // SetOnAir(true) sent no message of its own.
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0]->GetMessageType(), "INSTANCE_ONAIRCHANGE");
  EXPECT_TRUE(messages[0]->GetData(0).AsBoolean());
  EXPECT_FALSE(messages[1]->GetData(0).AsBoolean());
  EXPECT_EQ(ActionLists(), (std::vector<std::string>{"OnAir", "OffAir"}));
}

// Five calls give three messages, since setting the same value or name again is silent. Clearing a
// value counts as a change.
TEST_F(InstanceTest, RuntimeDataAnnouncesOnlyChanges) {
  auto& instance = fixture.New();
  TCollector collector{TRef<IInstanceData>(instance), TRef<IObservable>(instance)};
  instance->SetRuntimeData("Show", "Morning");
  instance->SetRuntimeData("Show", "Morning");
  instance->SetRuntimeData("Show", "");
  instance->SetName("Studio");
  instance->SetName("Studio");
  ASSERT_TRUE(collector.Log().WaitFor(3));
  EXPECT_EQ(collector.Types(), (std::vector<std::string>{"RUNTIMEDATA_CHANGE", "RUNTIMEDATA_CHANGE", "INSTANCE_CHANGE"}));
  EXPECT_EQ(collector.Log().Messages()[0]->GetData(0).AsString(), "Show");
  EXPECT_EQ(collector.Log().Messages()[0]->GetData(1).AsString(), "Morning");
  EXPECT_EQ(instance->GetRuntimeData("Show"), "");
  // A key that was never set reads the same as one set to empty, so callers cannot tell the two
  // apart.
  EXPECT_EQ(instance->GetRuntimeData("missing"), "");
}

TEST_F(InstanceTest, StartupAndShutdownAreAnnounced) {
  auto& instance = fixture.New({}, "tag");
  TCollector collector{TRef<IInstanceData>(instance), TRef<IObservable>(instance)};
  instance->Startup();
  instance->Shutdown();
  ASSERT_TRUE(collector.Log().WaitFor(2));
  auto messages = collector.Log().Messages();
  EXPECT_EQ(messages[0]->GetMessageType(), "INSTANCE_STARTUP");
  // The startup message carries the run mode as a number, so a receiver knows the mode without
  // asking the instance; the shutdown message carries no data.
  EXPECT_EQ(messages[0]->GetData(0).AsInteger(), int32_t(rmTagging));
  EXPECT_EQ(messages[1]->GetMessageType(), "INSTANCE_SHUTDOWN");
  EXPECT_EQ(messages[1]->GetDataCount(), 0);
}

TEST_F(InstanceTest, CorrectedClockFollowsTheTimeCorrection) {
  // Has to exist before the instance is made, so that the instance runs on the virtual time from
  // the beginning.
  TVirtualClockScope clock{1000000, 46027.5};
  auto& instance = fixture.New();
  EXPECT_DOUBLE_EQ(instance->FakeNow(), 46027.5);
  instance->SetTimeCorrection(-30.0 / SecsPerDay);
  EXPECT_DOUBLE_EQ(instance->GetTimeCorrection(), -30.0 / SecsPerDay);
  clock->Advance(60000);
  // The clock moves on 60 seconds and the correction takes off 30, which leaves 30 seconds past
  // the start. The tolerance of 1e-9 days is below a tenth of a millisecond.
  EXPECT_NEAR(instance->FakeNow(), 46027.5 + 30.0 / SecsPerDay, 1e-9);
  // Releases the instance while the virtual clock is still in force; the clock ends with this
  // function, before TearDown would do the release.
  fixture.Release();
}

TEST_F(InstanceTest, EngineInformationComesFromTheConfigurationUntilAnEngineRegisters) {
  auto& instance = fixture.New();
  TRef<IEngineInfo> info = instance->GetEngineInfo();
  // With no engine registered the instance itself answers the engine questions, from its
  // configuration.
  EXPECT_TRUE(SameObject(info, TRef<IEngineInfo>(instance)));
  EXPECT_EQ(info->GetPlaybackControlCount(), 1);
  EXPECT_EQ(info->GetPlayerCount(0), 2);
  EXPECT_EQ(info->GetCartPlayerCount(), 6);
  EXPECT_FALSE(instance->GetEngine());

  fixture.WriteConfig("Tessaron", "[General]\nPlaylistCount=3\n[Playlist1]\nPlayerCount=4\n"
                                  "[Cartwall]\nPlayerCountX=5\nPlayerCountY=4\n");
  auto& second = fixture.New();
  EXPECT_EQ(second->GetPlaybackControlCount(), 3);
  EXPECT_EQ(second->GetPlayerCount(0), 2);
  // The index is the number in the section name: [Playlist1] sets index 1, while index 0 has no
  // section and keeps the default of 2.
  EXPECT_EQ(second->GetPlayerCount(1), 4);
  // The cart players are the product of both sides of the wall, 5 times 4.
  EXPECT_EQ(second->GetCartPlayerCount(), 20);
  fixture.WriteConfig("Tessaron", "[Cartwall]\nEnabled=off\nPlayerCountX=5\n");
  // A disabled cart wall has no players, even though PlayerCountX is still set.
  EXPECT_EQ(fixture.New()->GetCartPlayerCount(), 0);
}

// A client list with an engine in it.
class TFakeEngine : public test::TEngineStub {
 public:
  // Differs from the configuration's default of 1, so the answer 7 can only have come from this
  // engine.
  int32_t GetPlaybackControlCount() override { return 7; }
  TRef<IPlaybackControl> GetPlaybackControl(int32_t) override { return {}; }
  int32_t GetPlayerCount(int32_t) override { return 3; }
  int32_t GetCartPlayerCount() override { return 0; }
  void SetCartPlayerCount(int32_t) override {}
};

TEST_F(InstanceTest, AnEngineAmongTheClientsAnswers) {
  TInstanceServiceCreators c;
  c.ClientList = [](const TRef<IInstanceData>&) { return TRef<IClientList>(MakeRef<TClientList>()); };
  auto& instance = fixture.New(c);
  auto engine = MakeRef<TFakeEngine>();
  auto other = MakeRef<TClientList>();
  // A client that is not an engine goes in first, so the search has to pass over it to find the
  // engine behind it.
  instance->GetClients()->Add(TRef<IInterface>(other));
  instance->GetClients()->Add(TRef<IInterface>(static_cast<IEngine*>(engine.get())));
  EXPECT_TRUE(SameObject(instance->GetEngine(), TRef<IEngine>(engine)));
  EXPECT_EQ(instance->GetEngineInfo()->GetPlaybackControlCount(), 7);
}

// ---- Text commands -------------------------------------------------------------

class CommandTest : public InstanceTest {
 protected:
  // Posts the commands as "EXECUTE" messages to the instance's queue, then a
  // marker, and waits until the marker is in the system log.
  void Execute(const std::vector<std::string>& iCommands) {
    auto& instance = fixture.Instance();
    TRef<IMessageDispatcher> dispatcher = instance->GetMessageDispatcher();
    TMessageHandle handle = instance->GetMessageHandle();
    // A new number for each call keeps a marker from an earlier call from ending the wait too
    // soon.
    std::string marker = "marker " + std::to_string(++markers);
    for (auto& command : iCommands) dispatcher->PostMessage(handle, NewMessage(0, "EXECUTE", {TVariant(command)}));
    // Posted last to the same queue, so once its text is logged the commands before it have been
    // handled. This relies on the queue keeping its order.
    dispatcher->PostMessage(handle, NewMessage(0, "EXECUTE", {TVariant("SYSTEMLOG " + marker)}));
    for (int i = 0; i < 2000; ++i) {
      auto messages = LogMessages(TRef<IInstanceData>(instance));
      // Only the newest entry is compared, so a command that logs something after the marker would
      // make the wait run out.
      if (!messages.empty() && messages.back() == marker) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Reached after 2000 tries of 10 ms, at least 20 seconds. FAIL returns from this helper only;
    // the calling test goes on with its next line.
    FAIL() << "the instance did not handle the commands";
  }
  int markers = 0;
};

// A trailing space or lower case makes the command unknown, and it is ignored. "ON/OFF AIR" turns
// the state round: from on to off, then in the last pair to on again before "OFF AIR" ends it.
TEST_F(CommandTest, OnAirCommandsMatchExactly) {
  auto& instance = fixture.New(RecordingActionLists());
  Execute({"ON AIR "});
  Execute({"on air"});
  EXPECT_FALSE(instance->GetOnAir());
  Execute({"ON AIR"});
  EXPECT_TRUE(instance->GetOnAir());
  Execute({"ON/OFF AIR"});
  EXPECT_FALSE(instance->GetOnAir());
  Execute({"ON/OFF AIR", "OFF AIR"});
  EXPECT_FALSE(instance->GetOnAir());
  EXPECT_EQ(ActionLists(), (std::vector<std::string>{"OnAir", "OffAir", "OnAir", "OffAir"}));
}

TEST_F(CommandTest, SystemLogCommandWritesTheRestAsInformation) {
  auto& instance = fixture.New();
  // Counts what the start has logged already, so that the comparison covers only the entries made
  // by the commands.
  size_t before = LogMessages(TRef<IInstanceData>(instance)).size();
  // The spaces before the text are dropped. The bare command writes no entry, and neither does a
  // longer word or the lower-case form.
  Execute({"SYSTEMLOG   Hello world", "SYSTEMLOG", "SYSTEMLOGX", "systemlog lower"});
  auto messages = LogMessages(TRef<IInstanceData>(instance));
  EXPECT_EQ(std::vector<std::string>(messages.begin() + std::ptrdiff_t(before), messages.end()),
            (std::vector<std::string>{"Hello world", "marker 1"}));
  TRef<ILogEntryList> entries = instance->GetLogger()->GetEntries();
  EXPECT_EQ(entries->GetItem(int32_t(before))->GetCategory(), lcInfo);
}

// ---- The asynchronous worker -----------------------------------------------------

class TJob : public TInterfacedObject, public virtual IRunnable {
 public:
  // Wraps a function as a runnable; an exception it throws passes through Run to whoever calls it,
  // which the failing jobs below depend on.
  TJob(std::function<void()> iRun) : fRun(std::move(iRun)) {}
  void Run() override { fRun(); }

 private:
  std::function<void()> fRun;
};

TEST_F(InstanceTest, AsynchronousJobsRunOneAfterAnotherInSubmissionOrderOnTheWorker) {
  auto& instance = fixture.New();
  std::mutex lock;
  std::condition_variable done;
  std::vector<int> ran;
  std::set<std::thread::id> threads;
  std::atomic<int> running{0};
  std::atomic<bool> overlapped{false};
  const int jobs = 200;
  for (int i = 0; i < jobs; ++i)
    instance->ExecuteAsync(MakeRef<TJob>([&, i] {
      // A count other than 0 on entry means another job is still between its start and its
      // decrement, so two ran at once.
      if (running.fetch_add(1) != 0) overlapped = true;
      // Picks the jobs 7, 57, 107 and 157, four of the 200. The last job, 199, is not among them,
      // so it does signal.
      if (i % 50 == 7) {
        // Counts down before throwing; otherwise each later job would look like an overlap.
        running.fetch_sub(1);
        throw std::runtime_error("a failing job");  // the next ones still run
      }
      running.fetch_sub(1);
      // Under the lock: once the test has seen the last job it may end, and
      // the condition must not go while a job still signals it.
      std::lock_guard g(lock);
      ran.push_back(i);
      threads.insert(std::this_thread::get_id());
      done.notify_all();
    }));
  std::unique_lock g(lock);
  // The wait gives up the lock while it sleeps, so jobs can add their numbers. It expects 196
  // entries, and the time limit turns a stuck worker into a failure instead of a hang.
  ASSERT_TRUE(done.wait_for(g, std::chrono::seconds(30), [&] { return ran.size() == size_t(jobs - 4); }));
  std::vector<int> expected;
  for (int i = 0; i < jobs; ++i)
    if (i % 50 != 7) expected.push_back(i);
  EXPECT_EQ(ran, expected);
  EXPECT_EQ(threads.size(), 1u);
  // One thread ran all recorded jobs, and it was not the one that submitted them.
  EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u);
  EXPECT_FALSE(overlapped);
}

TEST_F(InstanceTest, JobsAfterFinalizeAreDropped) {
  auto& instance = fixture.New();
  // A reference of the test's own keeps the object alive, so that it can still be called after
  // Finalize.
  TRef<TTessaronInstance> keep = instance;
  keep->Finalize();
  std::atomic<bool> ran{false};
  keep->ExecuteAsync(MakeRef<TJob>([&] { ran = true; }));
  EXPECT_FALSE(ran);
  EXPECT_FALSE(keep->GetLogger());
  // The instance is finalized already, so the fixture's reference is cleared before TearDown calls
  // Release.
  fixture.Instance() = nullptr;
}

// ---- Modules -------------------------------------------------------------------

class TFakeModule : public TUpdateObject, public virtual IModule {
 public:
  // Keeps a reference to the caller's vector, not a copy, so that vector has to outlive the
  // module, including its Finalize.
  TFakeModule(const TRef<IInstanceData>& iInstance, std::string iID, std::vector<std::string>& ioCalls)
      : TUpdateObject(iInstance), fID(std::move(iID)), fCalls(ioCalls) {}
  std::string GetID() override { return fID; }
  std::string GetDescription() override { return fID; }
  std::string GetAuthor() override { return {}; }
  std::string GetVersion() override { return {}; }
  TRef<IStrings> GetCommandList() override { return {}; }
  void Initialize() override { fCalls.push_back("init " + fID); }
  void Finalize() override { fCalls.push_back("final " + fID); }

 private:
  std::string fID;
  std::vector<std::string>& fCalls;
};

class TFakeModules : public TInterfacedObject, public virtual IModuleList {
 public:
  void Add(const TRef<IModule>& iModule) override { fItems.push_back(iModule); }
  int32_t GetCount() override { return int32_t(fItems.size()); }
  // Checks the index: at throws for one outside the list, and a negative index turns into a huge
  // one and throws as well.
  TRef<IModule> GetItem(int32_t iIndex) override { return fItems.at(size_t(iIndex)); }

 private:
  std::vector<TRef<IModule>> fItems;
};

TEST_F(InstanceTest, ModulesAreLoggedAddedInitialisedAndFinalisedInReverse) {
  std::vector<std::string> calls;
  TInstanceServiceCreators c;
  c.ModuleList = [](const TRef<IInstanceData>&) { return TRef<IModuleList>(MakeRef<TFakeModules>()); };
  // Adds the modules through the instance, not straight to the list, because that is the path that
  // writes the "Loading module" entries.
  c.CreateModules = [&calls](const TRef<IInstanceData>& i) {
    for (const char* id : {"Core", "Playout", "DBServer"})
      i->AddModule(TRef<IModule>(CreateObject<TFakeModule>(i, id, calls)));
  };
  auto& instance = fixture.New(c);
  instance->Initialize();
  EXPECT_EQ(instance->GetModules()->GetCount(), 3);
  auto messages = LogMessages(TRef<IInstanceData>(instance));
  // Skips the first entry, the start message, and compares everything after it.
  EXPECT_EQ(std::vector<std::string>(messages.begin() + 1, messages.end()),
            (std::vector<std::string>{"Loading module Core...", "Loading module Playout...",
                                      "Loading module DBServer..."}));
  // Finalizing the modules is part of the release, so this comes before the comparison, and while
  // the vector they write to still exists.
  fixture.Release();
  EXPECT_EQ(calls, (std::vector<std::string>{"init Core", "init Playout", "init DBServer", "final DBServer",
                                             "final Playout", "final Core"}));
}

}  // namespace
}  // namespace tessaron

namespace tessaron {
namespace {

// The configured interface language is handed to the translation while the
// instance is made; without one the environment's language holds.
TEST_F(InstanceTest, TheConfiguredInterfaceLanguageIsApplied) {
  // Applied lists the expected calls, so an empty one means the creator is not called at all, as
  // opposed to being called with an empty name.
  struct TCase {
    const char* Gui;
    std::vector<std::string> Applied;
  };
  for (const TCase& c : {TCase{"[General]\nLocale=de\n", {"de"}}, TCase{"[General]\nLocale=pt_BR\n", {"pt_BR"}},
                         TCase{"[General]\nLocale=\n", {}}, TCase{"", {}}}) {
    // The language is read from the "gui" configuration, not from the "Tessaron" one that the
    // other tests write.
    fixture.WriteConfig("gui", c.Gui);
    std::vector<std::string> applied;
    TInstanceServiceCreators creators;
    creators.ApplyInterfaceLanguage = [&](const std::string& iLanguage) { applied.push_back(iLanguage); };
    fixture.New(creators);
    EXPECT_EQ(applied, c.Applied) << c.Gui;
    // Ends the instance within each round, while the vector captured by its creator is still
    // alive.
    fixture.Release();
  }
}

// Repository items are made from their files with every import task; no
// file, no item; a file that cannot be made into an item is logged.
TEST_F(InstanceTest, RepositoryItemsAreMadeFromTheirFiles) {
  fixture.WriteConfig("Tessaron", "[Repository]\nHookOpener=/jingles/open.mp3\nHookCloser=/jingles/broken.mp3\n");
  std::vector<std::string> made;
  TInstanceServiceCreators creators;
  creators.ItemFromFile = [&](const TRef<IInstanceData>& iInstance, const std::string& iFilename,
                              TFileImportTasks iTasks) -> TRef<IPlaylistItem> {
    EXPECT_EQ(iTasks, AllFileImportTasks);
    made.push_back(iFilename);
    // Thrown after the name is noted, so the list of files shows that the attempt was made.
    if (iFilename == "/jingles/broken.mp3") throw EMessage("not an audio file");
    EXPECT_EQ(iInstance.get(), static_cast<IInstanceData*>(fixture.Instance().get()));
    return {};  // the item itself is the item model's (see the program's tests)
  };
  auto& instance = fixture.New(creators);
  instance->GetRepositoryItem(riHookOpener);
  // No file is configured for this item, so it gives none without the creator being called; the
  // list of files below has just the other two.
  EXPECT_FALSE(instance->GetRepositoryItem(riHookSweeper));
  EXPECT_FALSE(instance->GetRepositoryItem(riHookCloser));
  EXPECT_EQ(made, (std::vector<std::string>{"/jingles/open.mp3", "/jingles/broken.mp3"}));
  // The failure does not reach the caller, who only gets no item; the file name and the reason are
  // in the log alone.
  EXPECT_EQ(LogMessages(TRef<IInstanceData>(instance)).back(), "Error loading /jingles/broken.mp3: not an audio file");
}

}  // namespace
}  // namespace tessaron
