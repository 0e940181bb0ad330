/*
 * Runs real instances on a virtual clock fixed at noon and checks what their logger keeps in
 * memory, writes to disk, announces to observers and hands to play log interfaces. A test writes
 * its configuration first, then creates the instance through the fixture, because the expected
 * results include lines logged while the instance starts. System log checks compare whole files or
 * entry lists, so that starting line has to be counted in. Play logging happens on another thread,
 * so those tests poll recorded calls or wait for messages before they compare.
 */
#include "app/Logger.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "app/CrashReporter.h"
#include "app/InstanceFixture.h"
#include "framework/BaseMessage.h"
#include "framework/Enum.h"
#include "framework/SystemHelpers.h"
#include "framework/ThreadMessageQueue.h"
#include "framework/TimeHelpers.h"
#include "framework/VirtualClock.h"
#include "support/DiskFaults.h"

namespace tessaron {
namespace {

using test::TCollector;
using test::TInstanceFixture;
using test::TSmallDisk;

// 2026-01-05 12:00:00 on the virtual clock.
constexpr TDateTime StartTime = 46027.5;
// The text form of StartTime, where the fraction .5 of the day number is noon. Change both
// together, since expected file lines are built from this string.
const std::string StartStamp = "2026-01-05 12:00:00";

// The line a new instance logs by itself before a test can log anything. It has the category
// Information, so tests that set Info=off expect it in memory but not in the file.
std::string StartingLine() {
  return StartStamp + "\tInformation\tVantor PELLADO Version " + GetVersionString(true, true) + " is starting...\r\n";
}

// Copies the texts in list order, oldest first, so back() on the result is the newest entry.
std::vector<std::string> Messages(const TRef<ILogEntryList>& iEntries) {
  std::vector<std::string> result;
  for (int32_t i = 0; i < iEntries->GetCount(); ++i) result.push_back(iEntries->GetItem(i)->GetMessage());
  return result;
}

// With a start position of 0, rfind can match only at the beginning of the line, which makes it a
// prefix test. The comparison then adds 1 or 0.
int CountMessagesStartingWith(const std::vector<std::string>& iLines, const std::string& iPrefix) {
  int count = 0;
  for (const std::string& line : iLines) count += line.rfind(iPrefix, 0) == 0;
  return count;
}

// Members are built in the order they are declared and destroyed in reverse, so the clock is in
// place before the fixture and outlasts it.
class LoggerTest : public ::testing::Test {
 protected:
  // Releases the instance before any member is destroyed, including those of derived fixtures such
  // as the recorded calls.
  void TearDown() override { fixture.Release(); }

  // Has to stay above the fixture, or instances would be released after their clock is gone.
  TVirtualClockScope clock{1000000, StartTime};
  TInstanceFixture fixture;
};

// A line is the time, the category and the message, separated by tabs and ended by CR LF.
TEST_F(LoggerTest, WritesExactLinesToTheLogFile) {
  std::string file = fixture.Path("system.log").string();
  fixture.WriteConfig("Tessaron", "[SystemLogFile]\nFilename=" + file + "\n");
  auto& instance = fixture.New();
  TRef<ILogger> logger = instance->GetLogger();
  logger->SystemLog(lcWarning, "Disk almost full");
  // 61000 ms are one minute and one second, so the next two lines carry 12:01:01.
  clock->Advance(61000);
  logger->SystemLog(lcPlaylist, "Playlist loaded: hour 12");
  logger->SystemLog(lcError, "Tab\tinside");

  // The tab within the last message is written as it is, so a reader of the file can split only at
  // the first two tabs.
  EXPECT_EQ(test::ReadFileBytes(file), StartingLine() + StartStamp + "\tWarning\tDisk almost full\r\n" +
                                           "2026-01-05 12:01:01\tPlaylist\tPlaylist loaded: hour 12\r\n" +
                                           "2026-01-05 12:01:01\tError\tTab\tinside\r\n");
}

// Info=off also keeps the starting line out of the file, which is why only the Status line follows
// the earlier content.
TEST_F(LoggerTest, AppendsToAnExistingFileAndSkipsCategoriesSwitchedOff) {
  std::string file = fixture.Path("system.log").string();
  test::WriteFileBytes(file, "earlier line\r\n");
  fixture.WriteConfig("Tessaron", "[SystemLogFile]\nFilename=" + file + "\nInfo=off\nDebug=off\n");
  auto& instance = fixture.New();
  TRef<ILogger> logger = instance->GetLogger();
  logger->SystemLog(lcDebug, "not in the file");
  logger->SystemLog(lcStatus, "in the file");

  EXPECT_EQ(test::ReadFileBytes(file), "earlier line\r\n" + StartStamp + "\tStatus\tin the file\r\n");
  // The memory keeps every category.
  EXPECT_EQ(Messages(logger->GetEntries()).back(), "in the file");
  // The count covers entries held in memory, including one whose category is switched off for the
  // file.
  EXPECT_EQ(logger->GetEntries()->GetEntryCount(lcDebug), 1);
}

// Two cases: without a file name nothing is created on disk, and with a file that cannot be
// created SystemLog still returns normally and keeps the entry in memory.
TEST_F(LoggerTest, NoFileWithoutFilenameAndFileErrorsLoseOnlyTheLine) {
  auto& instance = fixture.New();
  instance->GetLogger()->SystemLog(lcInfo, "memory only");
  std::vector<std::string> names;
  // Directory iteration has no fixed order, but a single expected name makes the comparison exact.
  // The config folder is the only thing allowed here.
  for (auto& e : std::filesystem::directory_iterator(fixture.Root())) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"config"});

  // The folders above x.log do not exist, so opening the file fails from the starting line on.
  fixture.WriteConfig("Tessaron", "[SystemLogFile]\nFilename=" + fixture.Path("missing/dir/x.log").string() + "\n");
  auto& second = fixture.New();
  second->GetLogger()->SystemLog(lcInfo, "still kept");
  EXPECT_EQ(Messages(second->GetLogger()->GetEntries()).back(), "still kept");
}

// With the starting line six entries are logged. A limit of 3 drops the starting line, "entry 1"
// and "entry 2".
TEST_F(LoggerTest, DropsTheOldestEntriesPastTheLimit) {
  fixture.WriteConfig("Tessaron", "[SystemLog]\nLimit=3\n");
  auto& instance = fixture.New();
  TRef<ILogger> logger = instance->GetLogger();
  // Only the fifth entry is an error, so the three that remain split into two Information entries
  // and one Error. The counts below hold only if dropping an entry also lowers its category's
  // count.
  for (int i = 1; i <= 5; ++i) logger->SystemLog(i == 5 ? lcError : lcInfo, "entry " + std::to_string(i));

  TRef<ILogEntryList> entries = logger->GetEntries();
  EXPECT_EQ(Messages(entries), (std::vector<std::string>{"entry 3", "entry 4", "entry 5"}));
  // Serials run on without gaps, whatever was dropped.
  uint32_t first = entries->GetItem(0)->GetSerial();
  // Serials are compared with the first remaining one, so the test does not depend on the number
  // at which they begin.
  EXPECT_EQ(entries->GetItem(1)->GetSerial(), first + 1);
  EXPECT_EQ(entries->GetItem(2)->GetSerial(), first + 2);
  EXPECT_EQ(entries->GetEntryCount(lcInfo), 2);
  EXPECT_EQ(entries->GetEntryCount(lcError), 1);
  EXPECT_EQ(entries->GetItem(2)->GetCategory(), lcError);
  EXPECT_EQ(entries->GetItem(2)->GetSender(), "");
  // Valid indexes are 0 to 2, so 3 is the first one past the end.
  EXPECT_THROW(entries->GetItem(3), EListError);
}

// The starting line and 10005 messages make 10006 entries. Six have to go: the starting line and
// "0" to "4", which leaves "5" in front and "10004" at the end.
TEST_F(LoggerTest, DefaultLimitKeepsTenThousandEntries) {
  auto& instance = fixture.New();
  TRef<ILogger> logger = instance->GetLogger();
  for (int i = 0; i < 10005; ++i) logger->SystemLog(lcDebug, std::to_string(i));
  TRef<ILogEntryList> entries = logger->GetEntries();
  // An ASSERT, because the fixed indexes below make sense only with a full list.
  ASSERT_EQ(entries->GetCount(), 10000);
  EXPECT_EQ(entries->GetItem(0)->GetMessage(), "5");
  EXPECT_EQ(entries->GetItem(9999)->GetMessage(), "10004");
}

TEST_F(LoggerTest, LimitFromConfiguration) {
  // Limit is the value the logger should end up with: zero and positive numbers are taken as they
  // are, while negative or empty values fall back to the default.
  struct TCase {
    const char* Value;
    int32_t Limit;
  };
  for (const TCase& c : {TCase{"0", 0}, TCase{"7", 7}, TCase{"-1", DefaultLogEntryLimit},
                         TCase{"-500", DefaultLogEntryLimit}, TCase{"", DefaultLogEntryLimit}}) {
    SCOPED_TRACE(c.Value);
    fixture.WriteConfig("Tessaron", std::string("[SystemLog]\nLimit=") + c.Value + "\n");
    auto& instance = fixture.New();
    // GetLogEntryLimit is called on the TLogger class, hence the cast from the interface the
    // instance returns.
    TRef<TLogger> logger(dynamic_cast<TLogger*>(instance->GetLogger().get()));
    EXPECT_EQ(logger->GetLogEntryLimit(), c.Limit);
    logger->SystemLog(lcInfo, "one");
    // The starting line and "one" are two entries, so a limit of 7 leaves 2 and a limit of 0
    // leaves none.
    EXPECT_EQ(logger->GetEntries()->GetCount(), std::min(c.Limit, 2));
  }
}

// A limit of zero empties only the memory. The entry still reaches the file and the observers.
TEST_F(LoggerTest, LimitZeroStillAnnouncesAndWrites) {
  std::string file = fixture.Path("zero.log").string();
  fixture.WriteConfig("Tessaron", "[SystemLog]\nLimit=0\n[SystemLogFile]\nFilename=" + file + "\n");
  auto& instance = fixture.New();
  // Attached after the instance has started, so the collector misses the starting line and its
  // first message belongs to the warning.
  TCollector collector{TRef<IInstanceData>(instance), TRef<IObservable>(instance->GetLogger())};
  instance->GetLogger()->SystemLog(lcWarning, "gone at once");
  // LOGGER_CHANGE is the last message of an entry, so once it is here the entry's LOGGER_SYSTEMLOG
  // has arrived too.
  ASSERT_TRUE(collector.WaitForType("LOGGER_CHANGE"));
  EXPECT_EQ(instance->GetLogger()->GetEntries()->GetCount(), 0);
  EXPECT_EQ(test::ReadFileBytes(file), StartingLine() + StartStamp + "\tWarning\tgone at once\r\n");
  auto messages = collector.Log().Messages();
  ASSERT_GE(messages.size(), 1u);
  EXPECT_EQ(messages[0]->GetMessageType(), "LOGGER_SYSTEMLOG");
  EXPECT_EQ(messages[0]->GetData(0).AsInteger(), int32_t(lcWarning));
  EXPECT_EQ(messages[0]->GetData(1).AsString(), "gone at once");
}

// Each entry yields three messages in a fixed order, and the messages of two entries do not mix.
TEST_F(LoggerTest, AnnouncesEachEntryThenTheChange) {
  auto& instance = fixture.New();
  TRef<ILogger> logger = instance->GetLogger();
  TCollector collector{TRef<IInstanceData>(instance), TRef<IObservable>(logger)};
  logger->SystemLog(lcInfo, "first");
  logger->SystemLog(lcError, "second");
  // Two entries with three messages each make six. Waiting for the full number keeps the
  // comparison from running on a partial list.
  ASSERT_TRUE(collector.Log().WaitFor(6));
  EXPECT_EQ(collector.Types(), (std::vector<std::string>{"LOGGER_SYSTEMLOG", "CHANGE", "LOGGER_CHANGE",
                                                         "LOGGER_SYSTEMLOG", "CHANGE", "LOGGER_CHANGE"}));
  // Read as 64 bits the value has to be 4294967295. A signed 32-bit value widened on the way would
  // show up as -1 and fail here.
  EXPECT_EQ(collector.Log().Messages()[1]->GetData(0).AsInt64(), int64_t(0xFFFFFFFFu));
}

// With a correction of one hour the entry and the file name move to 13:00, while the time written
// inside the line stays at 12:00.
TEST_F(LoggerTest, EntryTimeAndFileNameUseTheCorrectedTimeTheLineTheSystemTime) {
  std::string pattern = fixture.Path("log-%d.txt").string();
  std::vector<TDateTime> expandedFor;
  std::mutex lock;
  TInstanceServiceCreators creators;
  // Registers the expander while the instance is being created, so it is already used for the
  // starting line.
  creators.RegisterServices.push_back([&](const TRef<IInstanceData>& iInstance) {
    RegisterServiceOf(iInstance.get(), MakeLogFileNameExpander([&](const std::string& iPattern, TDateTime iTime) {
                        std::lock_guard g(lock);
                        expandedFor.push_back(iTime);
                        std::string name = iPattern;
                        // Puts the two-digit hour of the given time in place of %d: at 13:00
                        // "log-%d.txt" becomes "log-13.txt". A pattern without %d would make
                        // replace throw, as find then returns npos.
                        name.replace(name.find("%d"), 2, FormatDateTimeEx("hh", iTime, TFormatSettings::Invariant()));
                        return name;
                      }));
  });
  fixture.WriteConfig("Tessaron", "[SystemLogFile]\nFilename=" + pattern + "\n");
  auto& instance = fixture.New(std::move(creators));
  // Times are counted in days, so 1/24 is one hour.
  instance->SetTimeCorrection(1.0 / 24);
  instance->GetLogger()->SystemLog(lcInfo, "corrected");

  // Item 0 is the starting line, logged before the correction was set.
  TRef<ILogEntry> entry = instance->GetLogger()->GetEntries()->GetItem(1);
  EXPECT_NEAR(entry->GetTime(), StartTime + 1.0 / 24, 1e-9);
  {
    std::lock_guard g(lock);
    // The name is expanded anew for each written line: once for the starting line and once for
    // "corrected".
    ASSERT_EQ(expandedFor.size(), 2u);
    EXPECT_NEAR(expandedFor[1], StartTime + 1.0 / 24, 1e-9);
  }
  // The file holds just the corrected line, so the starting line must have gone to a file for
  // another hour.
  EXPECT_EQ(test::ReadFileBytes(fixture.Path("log-13.txt")), StartStamp + "\tInformation\tcorrected\r\n");
}

// Which writer comes first is left open. What is checked is that serials, memory and file all
// agree on the same order.
TEST_F(LoggerTest, SerialsFileLinesAndListFollowOneOrderUnderConcurrentWriters) {
  std::string file = fixture.Path("busy.log").string();
  fixture.WriteConfig("Tessaron", "[SystemLogFile]\nFilename=" + file + "\nInfo=off\n");
  auto& instance = fixture.New();
  TRef<ILogger> logger = instance->GetLogger();
  std::vector<std::thread> writers;
  // The thread number is captured by value, because t changes while the threads already run.
  for (int t = 0; t < 4; ++t)
    writers.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) logger->SystemLog(lcStatus, "w" + std::to_string(t) + "-" + std::to_string(i));
    });
  for (auto& w : writers) w.join();
  TRef<ILogEntryList> entries = logger->GetEntries();
  // Four writers with 50 entries each, plus the starting line, which Info=off hides only from the
  // file.
  ASSERT_EQ(entries->GetCount(), 201);
  std::string expected;
  // Begins at 1 to leave out the starting line. The expected file is built from the list in
  // memory, and the time is the same in each line because the clock is not advanced.
  for (int32_t i = 1; i < entries->GetCount(); ++i) {
    EXPECT_EQ(entries->GetItem(i)->GetSerial(), entries->GetItem(i - 1)->GetSerial() + 1);
    expected += StartStamp + "\tStatus\t" + entries->GetItem(i)->GetMessage() + "\r\n";
  }
  EXPECT_EQ(test::ReadFileBytes(file), expected);
}

// ---- Play logging ----------------------------------------------------------------

class PlayLoggingTest : public LoggerTest {
 protected:
  // Writes the configuration, then makes an instance whose factory knows two log interface types.
  // An empty iOptions leaves the Tessaron configuration as it is. The returned reference belongs
  // to the fixture.
  TRef<TTessaronInstance>& NewWithLogInterfaces(const std::string& iLogging, const std::string& iOptions = "") {
    fixture.WriteConfig("logging", iLogging);
    if (!iOptions.empty()) fixture.WriteConfig("Tessaron", "[Options]\n" + iOptions);
    TInstanceServiceCreators creators;
    // Copies the shared pointer into the closure, so the factory and the interfaces it makes share
    // the record without holding the test object.
    creators.Factory = [calls = calls](const TRef<IInstanceData>& iInstance) {
      auto factory = MakeRef<test::TFakeFactory>(iInstance.get());
      // Both names lead to the same fake, so tests can tell the type named in a section from the
      // class that is created.
      for (const char* id : {"FakeLog", "OtherLog"})
        factory->RegisterClass(ILogInterface::IID, MakeRef<test::TFakeClass>(id, [calls](const TRef<IInstanceData>& i) {
                                 return TRef<IInterface>(CreateObject<test::TFakeLogInterface>(i, calls));
                               }),
                               0);
      return TRef<IFactory>(factory);
    };
    auto& instance = fixture.New(creators);
    instance->Initialize();
    return instance;
  }
  // Waits until the log interfaces saw iCount calls.
  bool WaitForCalls(size_t iCount) {
    // Up to 2000 waits of 10 ms, about 20 seconds of real time, so a missing call fails the test
    // and does not hang it.
    for (int i = 0; i < 2000; ++i) {
      // More calls than asked for also end the wait. Tests that care about surplus calls compare
      // the whole record afterwards.
      if (calls->Get().size() >= iCount) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  std::shared_ptr<test::TLogCalls> calls = std::make_shared<test::TLogCalls>();
};

TEST_F(PlayLoggingTest, HandsStartsAndStopsToEveryLogInterfaceInOrder) {
  auto& instance = NewWithLogInterfaces(
      "[LogInterface0]\nType=FakeLog\nName=A\n[LogInterface1]\nType=OtherLog\nName=B\n");
  // Without this the default NoLoggingOffAir option would drop both calls.
  instance->SetOnAir(true);
  TRef<ILogger> logger = instance->GetLogger();
  ASSERT_EQ(logger->GetLogInterfaces()->GetCount(), 2);
  TCollector collector{TRef<IInstanceData>(instance), TRef<IObservable>(logger)};
  logger->StartLog(nullptr, 2, "u1");
  logger->StopLog(nullptr, 2, 3.5, "u1");
  // Two events for two interfaces make four calls.
  ASSERT_TRUE(WaitForCalls(4));
  // Both interfaces get the start before either gets the stop. The fake records the number passed
  // to StopLog in tenths, so 3.5 reads as 35.
  EXPECT_EQ(calls->Get(), (std::vector<std::string>{"A start u1 2", "B start u1 2", "A stop u1 2 35", "B stop u1 2 35"}));
  ASSERT_TRUE(collector.WaitForType("ITEM_STOP"));
  auto messages = collector.Log().Messages();
  EXPECT_EQ(messages[0]->GetMessageType(), "ITEM_START");
  EXPECT_EQ(messages[0]->GetData(1).AsInteger(), 2);
  EXPECT_EQ(messages[0]->GetData(2).AsString(), "u1");
  // The start carries the station time it happened at.
  ASSERT_EQ(messages[0]->GetDataCount(), 4);
  EXPECT_GT(messages[0]->GetData(3).AsDateTime(), 0);
}

TEST_F(PlayLoggingTest, OffAirWithNoLoggingOffAirAnnouncesButDoesNotLog) {
  auto& instance = NewWithLogInterfaces("[LogInterface0]\nType=FakeLog\nName=A\n");
  TRef<ILogger> logger = instance->GetLogger();
  TCollector collector{TRef<IInstanceData>(instance), TRef<IObservable>(logger)};
  logger->StartLog(nullptr, 0, "dropped");
  logger->StopLog(nullptr, 0, 1.0, "dropped");
  // The observers hear of the item; the state never changes, so whenever the
  // start/stop thread takes the messages they are dropped.
  ASSERT_TRUE(collector.WaitForType("ITEM_STOP"));
  // Missing calls cannot be waited for, so the test lets the clock come to rest before it looks at
  // the record.
  clock->WaitIdle();
  EXPECT_TRUE(calls->Get().empty());
}

// Goes through off air with the option, on air, and off air without it. Only the first forbids
// play logging.
TEST_F(PlayLoggingTest, PlayLoggingIsAllowedOnAirOrWithoutTheOption) {
  auto& instance = NewWithLogInterfaces("");
  TRef<TLogger> logger(dynamic_cast<TLogger*>(instance->GetLogger().get()));
  EXPECT_FALSE(logger->IsPlayLoggingAllowed());
  instance->SetOnAir(true);
  EXPECT_TRUE(logger->IsPlayLoggingAllowed());
  instance->SetOnAir(false);
  // Takes the one option out of the set and leaves the others as they were.
  instance->SetOptions(instance->GetOptions() - goNoLoggingOffAir);
  EXPECT_TRUE(logger->IsPlayLoggingAllowed());
}

TEST_F(PlayLoggingTest, OffAirLogsWhenTheOptionIsOff) {
  auto& instance = NewWithLogInterfaces("[LogInterface0]\nType=FakeLog\nName=A\n", "NoLoggingOffAir=off\n");
  // The instance is never set on air, so this call gets through only because the option is off.
  instance->GetLogger()->StopLog(nullptr, 1, 2.0, "x");
  ASSERT_TRUE(WaitForCalls(1));
  EXPECT_EQ(calls->Get(), (std::vector<std::string>{"A stop x 1 20"}));
}

TEST_F(PlayLoggingTest, AFailingInterfaceIsReportedAndTheOthersStillRun) {
  auto& instance = NewWithLogInterfaces(
      "[LogInterface0]\nType=FakeLog\nName=Broken\nFail=on\n[LogInterface1]\nType=FakeLog\nName=Good\n");
  instance->SetOnAir(true);
  TRef<ILogger> logger = instance->GetLogger();
  TCollector collector{TRef<IInstanceData>(instance), TRef<IObservable>(logger)};
  // Broken comes first in the configuration, so Good is reached only if the failure does not end
  // the round.
  logger->StartLog(nullptr, 0, "u");
  ASSERT_TRUE(WaitForCalls(2));
  // The call is recorded before the fake fails, so seeing two calls does not yet mean that the
  // error entry exists.
  ASSERT_TRUE(collector.WaitForType("LOGGER_SYSTEMLOG"));
  EXPECT_EQ(calls->Get(), (std::vector<std::string>{"Broken start u 0", "Good start u 0"}));
  TRef<ILogEntryList> entries = logger->GetEntries();
  TRef<ILogEntry> last = entries->GetItem(entries->GetCount() - 1);
  EXPECT_EQ(last->GetMessage(), "Logging error (Broken): cannot write");
  EXPECT_EQ(last->GetCategory(), lcError);
}

// In debug mode a failing interface also leaves a bug report; otherwise none.
TEST_F(PlayLoggingTest, AFailingInterfaceSavesABugReportInDebugMode) {
  // The pass without debug mode comes first and uses its own file name, so a report from one pass
  // cannot be taken for the other's.
  for (bool debug : {false, true}) {
    const std::string file = fixture.Root() + (debug ? "/debug.txt" : "/normal.txt");
    SetBugReportFile(file);
    auto& instance = NewWithLogInterfaces("[LogInterface0]\nType=FakeLog\nName=Broken\nFail=on\n",
                                          std::string("NoLoggingOffAir=off\nDebugMode=") + (debug ? "on" : "off") + "\n");
    {
      std::lock_guard guard(calls->Lock);
      // The record is shared by both passes. Left uncleared, the first pass's call would end the
      // second pass's wait at once.
      calls->Calls.clear();
    }
    instance->GetLogger()->StopLog(nullptr, 0, 1.0, "u");
    ASSERT_TRUE(WaitForCalls(1));
    clock->WaitIdle();
    // The report is written after the call failed, on the logging thread.
    for (int i = 0; i < 2000 && debug && !std::filesystem::exists(file); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Without debug mode the loop above does not wait, since no file is expected to appear.
    EXPECT_EQ(std::filesystem::exists(file), debug) << file;
    if (debug) {
      EXPECT_NE(test::ReadFileBytes(file).find("cannot write"), std::string::npos);
    }
  }
  // The path is set without naming an instance, so it would otherwise keep pointing at this test's
  // file.
  SetBugReportFile(fixture.Root() + "/bugreport.txt");
}

TEST_F(PlayLoggingTest, SectionsThatCannotBeMadeAreLoggedAndSkipped) {
  // The first section names an unknown type, the second has none, and only the third can be made.
  // It therefore becomes item 0 of the list although its section number is 2.
  auto& instance = NewWithLogInterfaces(
      "[LogInterface0]\nType=NoSuchLog\n[LogInterface1]\nName=NoType\n[LogInterface2]\nType=OtherLog\nName=C\n");
  TRef<ILogger> logger = instance->GetLogger();
  ASSERT_EQ(logger->GetLogInterfaces()->GetCount(), 1);
  EXPECT_EQ(logger->GetLogInterfaces()->GetItem(0)->GetCaption(), "C");
  std::vector<std::string> messages = Messages(logger->GetEntries());
  EXPECT_NE(std::find(messages.begin(), messages.end(), "Error creating object NoSuchLog: Unknown class: NoSuchLog"),
            messages.end());
  EXPECT_NE(std::find(messages.begin(), messages.end(), "Error creating object : Type is not specified."),
            messages.end());
  // Saved again, each entry starts with its object's class ID, then its own values.
  TRef<IConfigValuesList> saved = logger->GetLogInterfaces()->GetConfig();
  ASSERT_EQ(saved->GetCount(), 1);
  // The section said OtherLog, but the saved type is the class ID of the object itself.
  EXPECT_EQ(saved->GetItem(0)->GetItem(0), "Type=TFakeLogInterface");
  EXPECT_EQ(saved->GetItem(0)->ReadString("Name", ""), "C");
}

// ---- The logger as the receiver of handler errors -----------------------------

TEST_F(LoggerTest, AHandlersEMessageEndsInTheSystemLogAsError) {
  auto& instance = fixture.New();
  TDefaultMessageQueue queue(TRef<IInstanceData>(instance), "TFailing");
  // The exception leaves the handler on purpose. Its bare text has to become the log entry.
  queue.SetOnMessage([](const TRef<IBaseMessage>&) { throw EMessage("The file is gone"); });
  TCollector collector{TRef<IInstanceData>(instance), TRef<IObservable>(instance->GetLogger())};
  instance->GetMessageDispatcher()->PostMessage(queue.GetHandle(), NewMessage(0, "ANY"));
  ASSERT_TRUE(collector.WaitForType("LOGGER_SYSTEMLOG"));
  TRef<ILogEntryList> entries = instance->GetLogger()->GetEntries();
  TRef<ILogEntry> last = entries->GetItem(entries->GetCount() - 1);
  EXPECT_EQ(last->GetMessage(), "The file is gone");
  EXPECT_EQ(last->GetCategory(), lcError);
}

TEST_F(LoggerTest, AFullDiskCutsOneLineAndEveryLaterLineStandsWholeOnItsOwn) {
  // The small disk is set up before the instance exists, because the starting line already creates
  // the log file there.
  TSmallDisk disk(fixture.Path("disk"));
  const std::filesystem::path file = fixture.Path("disk") / "system.log";
  fixture.WriteConfig("Tessaron", "[SystemLogFile]\nFilename=" + file.string() + "\n");
  auto& instance = fixture.New();
  TRef<ILogger> logger = instance->GetLogger();
  // Done after the start, so the starting line is whole and the next line finds room for just 20
  // bytes.
  disk.Fill(file, 20);
  const std::string before = test::ReadFileBytes(file);
  const std::string cut = StartStamp + "\tWarning\tThis line meets the full disk\r\n";
  logger->SystemLog(lcWarning, "This line meets the full disk");
  logger->SystemLog(lcInfo, "Lost while the disk is full");
  logger->SystemLog(lcInfo, "Also lost");
  disk.Free();
  logger->SystemLog(lcInfo, "First line with room again");
  logger->SystemLog(lcInfo, "Second line with room again");

  // The time stamp has 19 characters, so the 20 bytes that fit are the stamp and its tab. The
  // first write with room again ends this fragment with CR LF before adding its own line.
  EXPECT_EQ(test::ReadFileBytes(file), before + cut.substr(0, 20) + "\r\n" + StartStamp +
                                           "\tInformation\tFirst line with room again\r\n" + StartStamp +
                                           "\tInformation\tSecond line with room again\r\n");
  // The failure is told once, in memory, naming the file and the cause.
  const std::vector<std::string> messages = Messages(logger->GetEntries());
  const std::string failure = "The system log file \"" + file.string() + "\" cannot be written: ";
  // Three lines met the full disk, yet a single entry tells of it.
  EXPECT_EQ(CountMessagesStartingWith(messages, failure), 1) << ::testing::PrintToString(messages);
  EXPECT_EQ(logger->GetEntries()->GetEntryCount(lcError), 1);
}

TEST_F(LoggerTest, AConfigurationThatCannotBeSavedAtTheEndIsToldInTheSystemLog) {
  // Only the configuration folder is on the small disk. The log file lies outside it and can still
  // take the error.
  TSmallDisk disk(fixture.Path("config"));
  if (!disk.Mounted()) GTEST_SKIP() << "needs the right to mount a small tmpfs";
  const std::filesystem::path file = fixture.Path("system.log");
  fixture.WriteConfig("Tessaron", "[SystemLogFile]\nFilename=" + file.string() + "\n");
  auto& instance = fixture.New();
  // Changes a value so that there is something to save when the instance ends.
  instance->GetConfig()->WriteString("Tessaron", "Station", "Name", "Radio One");
  disk.Fill({}, 0);
  // Releasing the instance saves the configuration, so the log is read only after it. TearDown
  // releases once more, which the fixture has to allow.
  fixture.Release();
  const std::string log = test::ReadFileBytes(file);
  EXPECT_NE(log.find("\tError\tThe configuration could not be saved: "), std::string::npos) << log;
}

}  // namespace
}  // namespace tessaron
