// The play-log delivery's journal through a crash: a backlog that was being
// delivered when the program died is delivered on by the next run, and no
// entry reaches its target twice.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "net/LogDelivery.h"
#include "net/LogTestSupport.h"

namespace tessaron::test {
namespace {

class LogDeliveryTest : public LogFixture {
 protected:
  // The target: the records it got, in order.
  struct TTarget {
    std::mutex Lock;
    std::vector<std::string> Got;
    bool Down = false;
    // Called before each record is taken (the record's first text).
    std::function<void(const std::string&)> Before;
    void Take(const TLogRecord& iRecord) {
      if (Before) Before(iRecord.at(0));
      std::lock_guard guard(Lock);
      if (Down) throw ELogTargetDown("the target is down");
      Got.push_back(iRecord.at(0));
    }
    std::vector<std::string> Records() {
      std::lock_guard guard(Lock);
      return Got;
    }
  };
  std::unique_ptr<TLogDelivery> NewDelivery(TTarget& iTarget) {
    return std::make_unique<TLogDelivery>(Inst(), "Test target", "test|target",
                                          [&iTarget](const TLogRecord& iRecord) { iTarget.Take(iRecord); });
  }
  static std::string ReadFile(const std::string& iPath) {
    std::ifstream in(iPath, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
};

TEST_F(LogDeliveryTest, ABacklogCutOffByACrashIsDeliveredOnWithoutRepeatingAnEntry) {
  constexpr int kPlays = 13;
  TTarget target;
  target.Down = true;
  std::string journal;
  {
    // The target is down: the plays wait in the journal, and the program ends.
    std::unique_ptr<TLogDelivery> first = NewDelivery(target);
    first->Start();
    for (int i = 0; i < kPlays; ++i) first->Add({"play " + std::to_string(i)});
    ASSERT_TRUE(WaitUntil([&] { return first->Journaled() == size_t(kPlays); }));
    first->Stop();
    journal = first->JournalFile();
  }
  ASSERT_FALSE(journal.empty());

  // The next run delivers the backlog; the program dies while the sixth
  // entry is on its way: what the disk holds then is what a crash leaves.
  target.Down = false;
  std::string leftByTheCrash;
  target.Before = [&](const std::string& iRecord) {
    if (iRecord == "play 5") leftByTheCrash = ReadFile(journal);
  };
  {
    std::unique_ptr<TLogDelivery> second = NewDelivery(target);
    second->Start();
    ASSERT_TRUE(WaitUntil([&] { return target.Records().size() == size_t(kPlays); }));
    second->Stop();
  }
  ASSERT_FALSE(leftByTheCrash.empty());
  ASSERT_EQ(target.Got.size(), size_t(kPlays));
  std::vector<std::string> beforeTheCrash(target.Got.begin(), target.Got.begin() + 5);
  target.Before = nullptr;
  target.Got = beforeTheCrash;

  // The run after the crash finds the journal as the crash left it.
  {
    std::ofstream(journal, std::ios::binary | std::ios::trunc) << leftByTheCrash;
  }
  std::unique_ptr<TLogDelivery> third = NewDelivery(target);
  third->Start();
  ASSERT_TRUE(WaitUntil([&] { return target.Records().size() >= size_t(kPlays) && third->Pending() == 0; }));
  third->Stop();
  std::vector<std::string> expected;
  for (int i = 0; i < kPlays; ++i) expected.push_back("play " + std::to_string(i));
  EXPECT_EQ(target.Records(), expected);
  EXPECT_FALSE(std::filesystem::exists(journal));
}

TEST_F(LogDeliveryTest, AJournalMarkedDeliveredAfterEveryRecordIsReadBackAsTheRestOfTheBacklog) {
  // A journal line cut off by the crash (a half-written mark) counts as no
  // mark: that one entry may come again, no other.
  const std::string root = Root();
  const std::string journal = TLogDelivery::JournalFilename(root, "test|target") + ".journal";
  std::filesystem::create_directories(std::filesystem::path(journal).parent_path());
  {
    std::ofstream out(journal, std::ios::binary);
    for (int i = 0; i < 4; ++i) out << LogRecordToJournalLine({"play " + std::to_string(i)});
    out << "{\"delivered\":1}\n{\"delivered\":1}\n{\"deliv";
  }
  TTarget target;
  std::unique_ptr<TLogDelivery> delivery = NewDelivery(target);
  delivery->Start();
  ASSERT_TRUE(WaitUntil([&] { return target.Records().size() >= 2 && delivery->Pending() == 0; }));
  delivery->Stop();
  EXPECT_EQ(target.Records(), (std::vector<std::string>{"play 2", "play 3"}));
}

}  // namespace
}  // namespace tessaron::test
