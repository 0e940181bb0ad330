// Automation of a playback control on the no-audio device and the virtual
// clock: start-next timing measured in the mix, command and break items,
// history and the recycle bin, skipped erroneous items.
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <thread>

#include "interfaces/ItemKinds.h"
#include "model/BreakPlaylistItem.h"
#include "model/PlaylistItemFactory.h"
#include "playout/PlaybackTestSupport.h"

namespace tessaron::test {
namespace {

constexpr uint64_t kAutomationRate = 44100;
// One pass of the no-audio pull (100 ms).
constexpr uint64_t kAutomationPass = kAutomationRate / 10;

using AutomationTest = PlaybackFixture;

TEST_F(AutomationTest, FourItemsStartAtTheirStartNextPointsWithinOnePullPass) {
  TOnsetListener onsets(Mixer());
  const float levels[4] = {0.05f, 0.1f, 0.2f, 0.4f};
  for (int i = 0; i < 4; ++i) Add(LevelItem("Item" + std::to_string(i), 2.0, levels[i], {{ptStartNext, 1.5}}));
  ASSERT_TRUE(WaitPrebuffered(0));
  InUpdate([&] {
    Control().SetAutomation(true);
    Control().AutomationPlay();
  });
  Run(7000, 50);
  const auto found = onsets.Onsets();
  ASSERT_EQ(found.size(), 4u);
  for (int i = 0; i < 4; ++i) {
    EXPECT_NEAR(found[size_t(i)].Rise, levels[i], 0.01) << i;
    const int64_t expected = int64_t(found[0].Frame) + int64_t(i) * int64_t(kAutomationRate * 3 / 2);
    const int64_t error = int64_t(found[size_t(i)].Frame) - expected;
    EXPECT_GE(error, 0) << i;
    EXPECT_LE(error, int64_t(kAutomationPass)) << i;
  }
  EXPECT_EQ(States(), (std::vector<TPlaylistItemState>(4, pisHistory)));
}

TEST_F(AutomationTest, ACommandItemRunsItsCommandAndTheNextItemFollowsAtOnce) {
  TCollector commands(Inst(), TRef<IObservable>(fInstance->GetRemoteController().get()));
  TOnsetListener onsets(Mixer());
  Add(LevelItem("First", 1.0, 0.1));
  TRef<TCommandPlaylistItem> command = CreateObject<TCommandPlaylistItem>(Inst());
  command->SetCommand("LIGHTS ON");
  Add(TRef<IPlaylistItem>(command.get()));
  Add(LevelItem("Second", 1.0, 0.2));
  // The first source is built in real time, the clock standing still: on a
  // loaded machine the clock would otherwise run past its start.
  ASSERT_TRUE(WaitPrebuffered(0));
  InUpdate([&] {
    Control().SetAutomation(true);
    Control().AutomationPlay();
  });
  Run(2500, 50);
  std::vector<std::string> executed;
  for (auto& m : commands.Log().Messages())
    if (m->GetMessageType() == "EXECUTE") executed.push_back(m->GetData(0).AsString());
  EXPECT_EQ(executed, std::vector<std::string>{"LIGHTS ON"});
  const auto found = onsets.Onsets();
  ASSERT_EQ(found.size(), 2u);
  // The second item follows the first one's end without a gap.
  EXPECT_LE(found[1].Frame - found[0].Frame, kAutomationRate + kAutomationPass);
  EXPECT_EQ(States(), (std::vector<TPlaylistItemState>(3, pisHistory)));
}

TEST_F(AutomationTest, ABreakStopsAutomationAfterTheItemsBeforeIt) {
  Add(LevelItem("First", 1.0, 0.1));
  Add(TRef<IPlaylistItem>(CreateObject<TBreakPlaylistItem>(Inst()).get()));
  Add(LevelItem("After", 1.0, 0.2));
  ASSERT_TRUE(WaitPrebuffered(0));
  InUpdate([&] {
    Control().SetAutomation(true);
    Control().AutomationPlay();
  });
  Run(3000, 50);
  EXPECT_EQ(States(), (std::vector<TPlaylistItemState>{pisHistory, pisHistory, pisNormal}));
  EXPECT_FALSE(Control().GetAutomationPlaying());
  EXPECT_TRUE(Control().GetAutomation());
  // Play goes on with the item after the break.
  InUpdate([&] { Control().AutomationPlay(); });
  Run(200, 50);
  EXPECT_EQ(States(), (std::vector<TPlaylistItemState>{pisHistory, pisHistory, pisPlaying}));
}

TEST_F(AutomationTest, AutomationBreakLetsTheCurrentItemEndAndStartsNothingMore) {
  Add(LevelItem("First", 1.0, 0.1));
  Add(LevelItem("Second", 1.0, 0.2));
  ASSERT_TRUE(WaitPrebuffered(0));
  InUpdate([&] {
    Control().SetAutomation(true);
    Control().AutomationPlay();
  });
  Run(300, 50);
  // Without the lock, from any thread.
  Control().AutomationBreak();
  EXPECT_FALSE(Control().GetAutomationPlaying());
  Run(2000, 50);
  EXPECT_EQ(States(), (std::vector<TPlaylistItemState>{pisHistory, pisNormal}));
}

TEST_F(AutomationTest, AMissingFileIsSkippedAndTheNextItemPlaysOnTime) {
  TOnsetListener onsets(Mixer());
  TCollector log(Inst(), TRef<IObservable>(fInstance->GetLogger().get()));
  Add(LevelItem("First", 2.0, 0.1, {{ptStartNext, 1.5}}));
  TRef<IPlaylistItem> missing = LevelItem("Missing", 2.0, 0.2, {{ptStartNext, 1.5}});
  std::filesystem::remove(missing->AsFile()->GetFilename());
  Add(missing);
  Add(LevelItem("Third", 2.0, 0.4, {{ptStartNext, 1.5}}));
  InUpdate([&] {
    Control().SetAutomation(true);
    Control().AutomationPlay();
  });
  Run(4000, 50);
  const auto found = onsets.Onsets();
  ASSERT_EQ(found.size(), 2u);
  EXPECT_NEAR(found[1].Rise, 0.4, 0.01);
  // The third item takes the missing one's place at the first one's Start Next point.
  const int64_t error = int64_t(found[1].Frame) - int64_t(found[0].Frame + kAutomationRate * 3 / 2);
  EXPECT_GE(error, 0);
  EXPECT_LE(error, int64_t(kAutomationPass));
  bool skipped = false;
  for (const std::string& line : LogLines(log))
    if (line.rfind("Skipping erroneous item \"Missing\"", 0) == 0) skipped = true;
  EXPECT_TRUE(skipped);
  EXPECT_EQ(States()[1], pisHistory);
}

TEST_F(AutomationTest, ADeckFailedBeforeAutomationIsSkippedUnderTheItemsTitle) {
  TCollector log(Inst(), TRef<IObservable>(fInstance->GetLogger().get()));
  TRef<IPlaylistItem> missing = LevelItem("Missing", 2.0, 0.2);
  std::filesystem::remove(missing->AsFile()->GetFilename());
  Add(missing);
  Add(LevelItem("Next", 2.0, 0.4));
  // The operator loaded the missing file into a deck by hand.
  InUpdate([&] {
    auto* deck = dynamic_cast<TOrdinaryPlayerControl*>(Control().GetPlayer(0).get());
    ASSERT_NE(deck, nullptr);
    deck->DoOpen(missing, false, TRef<ISourceControl>());
    EXPECT_EQ(deck->GetState(), psError);
  });
  InUpdate([&] {
    Control().SetAutomation(true);
    Control().AutomationPlay();
  });
  Run(500, 50);
  // Named as the automation start names it, by the title the playlist shows.
  std::vector<std::string> skipped;
  for (const std::string& line : LogLines(log))
    if (line.rfind("Skipping erroneous item ", 0) == 0) skipped.push_back(line.substr(0, line.find(':')));
  EXPECT_EQ(skipped, std::vector<std::string>{"Skipping erroneous item \"Missing\""});
  EXPECT_EQ(States(), (std::vector<TPlaylistItemState>{pisHistory, pisPlaying}));
}

// Nothing prebuffered: the pass that starts an item opens it itself (with
// prebuffering, the prebuffer thread may reach the slow item first).
class UnprebufferedAutomationTest : public PlaybackFixture {
 protected:
  std::string PlaylistConfig() override { return "PrebufferCount=0\nMaxHistoryCount=100\n"; }
};

// An item nobody prebuffered is opened with the control's lock let go: while
// its file takes its time, others read and change the list.
TEST_F(UnprebufferedAutomationTest, AnItemThatMustStartIsOpenedWithoutTheControlsLock) {
  TRef<TSlowItem> slow = CreateObject<TSlowItem>(Inst());
  slow->SetFilename(Item("Slow", 1.0)->AsFile()->GetFilename());
  slow->SetTitle("Slow");
  slow->SetDuration(1.0);
  Add(TRef<IPlaylistItem>(slow.get()));
  // Started from a thread of its own: were the file opened inside the pass,
  // this thread would hold the lock until the open ends.
  std::thread starter([&] {
    TUpdateScope update(Control());
    Control().SetAutomation(true);
    Control().AutomationPlay();
  });
  slow->WaitEntered();
  // Readers and a writer get through while the open waits at its gate.
  auto others = std::async(std::launch::async, [&] {
    const int32_t count = Control().GetCount();
    TPlaybackState state = pbsError;
    TTimeValue position = 0;
    int32_t player = 0;
    Control().GetItemPlaybackState(0, state, position, player);
    Control().Add(TRef<IInterface>(Item("Next", 1.0).get()));
    return count == 1 && state == pbsNone && player == -1 && Control().GetAutomationPlaying();
  });
  const bool answered = others.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  slow->Go();
  Timed([&] { starter.join(); });
  EXPECT_TRUE(answered) << "the control's lock was held while the file opened";
  EXPECT_TRUE(others.get());
  // Once open, the item starts, and the one put in meanwhile follows it.
  for (int i = 0; i < 300 && Control().PlayerAt(0)->GetState() != psPlaying; ++i) Advance(10);
  ASSERT_EQ(Control().PlayerAt(0)->GetState(), psPlaying);
  EXPECT_EQ(Control().PlayerAt(0)->GetItem()->GetTitle(), "Slow");
  EXPECT_EQ(States(), (std::vector<TPlaylistItemState>{pisPlaying, pisNormal}));
  Run(1500, 50);
  EXPECT_EQ(States(), (std::vector<TPlaylistItemState>{pisHistory, pisPlaying}));
}

// An entry that no longer fits before a hard fixed time is passed over, and
// the operator is told which one.
TEST_F(AutomationTest, AnEntryPassedOverForAFixedTimeIsNamedInAWarning) {
  TCollector log(Inst(), TRef<IObservable>(fInstance->GetLogger().get()));
  Add(LevelItem("OnAir", 4.0, 0.1f));
  Add(LevelItem("NoRoom", 2.0, 0.2f));
  TRef<IPlaylistItem> fixed = LevelItem("Fixed", 1.0, 0.3f);
  Add(fixed);
  PlayToAHardFixedTime(*fixed, 2.0);
  Run(3500, 50);
  std::vector<std::string> warnings;
  for (const std::string& line : LogLines(log))
    if (line.rfind("Passing over", 0) == 0) warnings.push_back(line);
  EXPECT_EQ(warnings, std::vector<std::string>{"Passing over \"NoRoom\": it can no longer play in its place."});
  EXPECT_EQ(Titles(), (std::vector<std::string>{"OnAir", "NoRoom", "Fixed"}));
  EXPECT_EQ(States()[1], pisHistory);
}

// A playlist that ran empty is named in its warning, once, by the index its
// message carries.
TEST_F(AutomationTest, APlaylistThatRanEmptyIsNamedByTheIndexItsMessageCarries) {
  TCollector log(Inst(), TRef<IObservable>(fInstance->GetLogger().get()));
  Add(LevelItem("Last", 1.0, 0.1f));
  TCollector messages(Inst(), TRef<IObservable>(&Control()));
  InUpdate([&] {
    Control().SetAutomation(true);
    Control().AutomationPlay();
  });
  Run(2500, 50);
  std::vector<std::string> warnings;
  for (const std::string& line : LogLines(log))
    if (line.find("ran empty") != std::string::npos) warnings.push_back(line);
  EXPECT_EQ(warnings, std::vector<std::string>{"Playlist 0 ran empty."});
  std::vector<int64_t> indexes;
  for (auto& m : messages.Log().Messages())
    if (m->GetMessageType() == "PLAYBACKCONTROL_PLAYLISTEMPTY") indexes.push_back(m->GetData(0).AsInteger());
  EXPECT_EQ(indexes, std::vector<int64_t>{0});
}

class HistoryTest : public PlaybackFixture {
 protected:
  std::string PlaylistConfig() override { return "MaxHistoryCount=1\n"; }
};

TEST_F(HistoryTest, PlayedItemsBeyondTheLimitGoToTheTopOfTheRecycleBin) {
  TRef<IPlaylist> bin = Supports<IPlaylist>(fInstance->GetRecycleBin());
  ASSERT_TRUE(bin);
  for (int i = 0; i < 3; ++i) Add(LevelItem("Item" + std::to_string(i), 0.5, 0.1f * float(i + 1)));
  InUpdate([&] {
    Control().SetAutomation(true);
    Control().AutomationPlay();
  });
  Run(2000, 50);
  // One played entry stays; the others went, the later one on top.
  EXPECT_EQ(Titles(), std::vector<std::string>{"Item2"});
  ASSERT_GE(bin->GetCount(), 2);
  EXPECT_EQ(bin->GetItem(0)->GetTitle(), "Item1");
  EXPECT_EQ(bin->GetItem(1)->GetTitle(), "Item0");
}

}  // namespace
}  // namespace tessaron::test
