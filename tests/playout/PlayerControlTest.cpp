// Player decks on the no-audio device: the states and messages of one item
// from load to end, pause and resume, pre-listen, the asynchronous open and
// a missing device.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "playout/PlayoutTestSupport.h"
#include "playout/SourceControl.h"

namespace tessaron::test {
namespace {

using PlayerControlTest = PlayoutFixture;

// Goes by way of IPlayerControl, so the collectors subscribe to the IObservable reached through
// that interface of the deck.
TRef<IObservable> Observable(TOrdinaryPlayerControl& iDeck) {
  return TRef<IObservable>(static_cast<IPlayerControl*>(&iDeck));
}

// The item lasts 2.0 s with its start-next marker at 1.5 s, so the two advances look at it once
// between marker and end (1.6 s) and once past the end (2.6 s).
TEST_F(PlayerControlTest, StartThroughTheRemoteControllerRunsTheItemToItsEnd) {
  TOrdinaryPlayerControl& deck = Deck();
  TCollector events(Inst(), Observable(deck));
  TCollector log(Inst(), TRef<IObservable>(fInstance->GetLogger().get()));
  Timed([&] { deck.DoOpen(Item("Song", 2.0, {{ptStartNext, 1.5}}), false, {}); });
  ASSERT_EQ(deck.GetState(), psLoaded);

  // The command counts from 1: "1-1" reaches the deck made as playlist 0, index 0. The deck hands
  // the command to its owner, and the fixture's handler records it and calls DoStart.
  fInstance->GetRemoteController()->ExecuteCommand("PLAYER 1-1 START");
  Settle();
  EXPECT_EQ(deck.GetState(), psPlaying);
  Advance(1600);
  EXPECT_TRUE(deck.IsAfterStartNext());
  // Past the start-next marker the deck no longer counts as active, although the last 0.4 s of the
  // item are still to be played.
  EXPECT_FALSE(deck.IsActive());
  Advance(1000);
  EXPECT_EQ(deck.GetState(), psEOF);

  // EOFWARNING appears because the fixture's configuration sets EOFWarning=1 for Player0_0. STOP
  // is sent before the change to EOF, while START follows the change to Playing.
  EXPECT_EQ(DeckEvents(events), (std::vector<std::string>{"STATECHANGE Empty>Loaded", "STATECHANGE Loaded>Playing", "START", "EOFWARNING",
                                                          "STOP", "STATECHANGE Playing>EOF"}));
  // The stop carries the seconds played and the item.
  for (auto& m : events.Log().Messages())
    if (m->GetMessageType() == "PLAYERCONTROL_STOP") {
      EXPECT_EQ(m->GetData(0).AsInteger(), int(ptOrdinaryPlayer));
      EXPECT_EQ(m->GetData(1).AsInteger(), 0);
      EXPECT_EQ(m->GetData(2).AsInteger(), 0);
      EXPECT_NEAR(m->GetData(3).AsDouble(), 2.0, 0.15);
    }
  const std::string summary = deck.GetItem()->GetSummary();
  EXPECT_EQ(LogLines(log), (std::vector<std::string>{"Start: " + summary, "Stop: " + summary + " (2 seconds)"}));
  // Only the remote start went through the owner; reaching the end by itself asks the owner for
  // nothing.
  EXPECT_EQ(fCommands, std::vector<TPlayerCommand>{pcStart});
}

TEST_F(PlayerControlTest, PauseAndResumeContinueAtTheSameFrame) {
  TOrdinaryPlayerControl& deck = Deck();
  TCollector events(Inst(), Observable(deck));
  Timed([&] { deck.DoOpen(Item("Song", 4.0), false, {}); });
  ASSERT_TRUE(deck.DoStart());
  Advance(1000);
  ASSERT_TRUE(deck.DoPause());
  // Read once and compared exactly later: the tolerance is only for where the pause lands, not for
  // any drift while paused or on resuming.
  const TTimeValue paused = deck.GetPosition();
  EXPECT_NEAR(paused, 1.0, 0.15);
  Advance(2000);
  EXPECT_DOUBLE_EQ(deck.GetPosition(), paused);
  EXPECT_EQ(deck.GetState(), psPaused);
  ASSERT_TRUE(deck.DoStart());
  // The virtual clock has not moved since DoStart, so the position must still be exactly the
  // paused one; a restart from the beginning would show 0 here.
  EXPECT_DOUBLE_EQ(deck.GetPosition(), paused);
  Advance(500);
  EXPECT_NEAR(deck.GetPosition(), paused + 0.5, 0.15);
  Timed([&] { deck.DoStop(); });
  EXPECT_EQ(deck.GetState(), psStopped);
  Timed([&] { deck.DoStop(); });  // a second stop sends nothing
  Settle();  // the stop's messages are delivered through the dispatcher
  // A pause sends a STOP and a resume a START of its own, so one item played in two parts gives
  // two pairs. The final STOP comes from the first DoStop alone.
  EXPECT_EQ(DeckEvents(events),
            (std::vector<std::string>{"STATECHANGE Empty>Loaded", "STATECHANGE Loaded>Playing", "START", "STOP", "STATECHANGE Playing>Paused",
                                      "STATECHANGE Paused>Playing", "START", "STOP", "STATECHANGE Playing>Stopped"}));
}

TEST_F(PlayerControlTest, PreListenPlaysAndStopsOnItsOwnWhileTheDeckIsLoaded) {
  TOrdinaryPlayerControl& deck = Deck();
  TOrdinaryPlayerControl* d = &deck;
  TCollector events(Inst(), Observable(deck));
  Timed([&] { deck.DoOpen(Item("Song", 1.0), false, {}); });
  Timed([&] { deck.SetPFL(true); });
  EXPECT_TRUE(deck.GetPFL());
  EXPECT_EQ(fInstance->GetRemoteController()->GetPFLCount(), 1);
  EXPECT_FALSE(deck.DoStart());  // PFL on and no independent PFL: nothing
  EXPECT_EQ(deck.GetState(), psLoaded);
  Settle();
  EXPECT_TRUE(d->GetPFLSourceControl()->IsPlaying());
  // Without "AutoStopPFL" the PFL control rewinds at its end and PFL stays on.
  Advance(1300);
  // 1.3 s is past the end of the 1.0 s item, so the control has stopped by itself while the deck's
  // PFL flag and the instance's count stay as they were.
  EXPECT_EQ(deck.GetPFLSourceControl()->GetState(), scsStopped);
  EXPECT_TRUE(deck.GetPFL());
  Timed([&] { deck.SetPFL(false); });
  EXPECT_FALSE(deck.GetPFL());
  EXPECT_EQ(fInstance->GetRemoteController()->GetPFLCount(), 0);
  // With it, the end switches PFL off.
  deck.SetOptions(deck.GetOptions() + poAutoStopPFL);
  Timed([&] { deck.SetPFL(true); });
  Advance(1300);
  EXPECT_FALSE(deck.GetPFL());
  EXPECT_EQ(fInstance->GetRemoteController()->GetPFLCount(), 0);
  // Pre-listening leaves the deck in Loaded: no START, STOP or state change is sent, only the PFL
  // pairs, the second PFLOFF coming from the automatic stop.
  EXPECT_EQ(DeckEvents(events), (std::vector<std::string>{"STATECHANGE Empty>Loaded", "PFLON", "PFLOFF", "PFLON", "PFLOFF"}));
}

TEST_F(PlayerControlTest, PreListenDuringPlaybackMonitorsTheEndWithIndependentPFL) {
  TOrdinaryPlayerControl& deck = Deck();
  Timed([&] { deck.DoOpen(Item("Song", 30.0), false, {}); });
  ASSERT_TRUE(deck.DoStart());
  // The calls below move the program's clock on while they take real time
  // (more on a loaded machine): positions are read against that clock.
  const uint64_t started = GetTickCount64();
  // Seconds on the program's clock since the start. Timed moves that clock in 10 ms steps while a
  // call is pending, so adding up the Advance calls alone would give too little.
  auto playedFor = [&] { return double(GetTickCount64() - started) / 1000; };
  Advance(1000);
  // Without independent PFL nothing happens while on air.
  Timed([&] { deck.SetPFL(true); });
  EXPECT_FALSE(deck.GetPFL());
  deck.SetOptions(deck.GetOptions() + poIndependentPFL);  // EndMon is in the defaults
  const uint64_t asked = GetTickCount64();
  Timed([&] { deck.SetPFL(true); });
  ASSERT_TRUE(deck.GetPFL());
  Settle();
  const double askedFor = double(GetTickCount64() - asked) / 1000;
  // The end monitor plays the last 10 s (the instance's end-monitor length),
  // from when the call that switched it on was made.
  const double monitor = deck.GetPFLSourceControl()->GetPosition();
  // The item lasts 30 s and the monitor covers its last 10, so it begins at 20.0. If switching on
  // and settling took 0.3 s of program time, up to 20.5 is accepted.
  EXPECT_GE(monitor, 20.0 - 0.2);
  EXPECT_LE(monitor, 20.0 + askedFor + 0.2);
  EXPECT_EQ(deck.GetState(), psPlaying);
  EXPECT_NEAR(deck.GetPosition(), playedFor(), 0.2);
  Advance(1000);
  // Both positions move on by the same second, each from its own place: the monitor near the end,
  // the on-air playback near its beginning.
  EXPECT_NEAR(deck.GetPFLSourceControl()->GetPosition(), monitor + 1.0, 0.2);
  EXPECT_NEAR(deck.GetPosition(), playedFor(), 0.2);
}

TEST_F(PlayerControlTest, ClosingWhileLoadingLeavesNoThreadSourceOrMessage) {
  TOrdinaryPlayerControl& deck = Deck();
  TCollector events(Inst(), Observable(deck));
  TRef<IPlaylistItem> plain = Item("Slow", 2.0);
  TRef<TSlowItem> slow = CreateObject<TSlowItem>(Inst());
  // The slow item borrows a real sine file, so its build yields a real source once the gate opens,
  // and SourceAlive can then tell whether anything still holds it.
  slow->SetFilename(plain->AsFile()->GetFilename());
  Timed([&] { deck.DoOpen(TRef<IPlaylistItem>(slow.get()), true, {}); });
  EXPECT_EQ(deck.GetState(), psLoading);
  // Without this wait the close could come before the build thread has entered BuildSource, and
  // the test would not catch a build half done.
  slow->WaitEntered();
  Timed([&] { deck.DoClose(); });
  EXPECT_EQ(deck.GetState(), psEmpty);
  // DoClose returns without waiting for the build, which is still held at the gate and stays
  // counted as pending.
  EXPECT_EQ(deck.GetPendingBuildCount(), 1u);
  // A second open gets a build of its own and loads while the first still runs.
  Timed([&] { deck.DoOpen(Item("Other", 1.0), true, {}); });
  // Bounded at 2000 steps of 10 ms, 20 s of virtual time, so a load that never ends fails the
  // assertion below instead of hanging the test.
  for (int i = 0; i < 2000 && deck.GetState() == psLoading; ++i) Advance(10);
  ASSERT_EQ(deck.GetState(), psLoaded);
  EXPECT_EQ(deck.GetItem()->GetTitle(), "Other");
  // The first build ends late: its control is released and never lands.
  slow->Go();
  for (int i = 0; i < 2000 && deck.GetPendingBuildCount() > 0; ++i) Advance(10);
  EXPECT_EQ(deck.GetPendingBuildCount(), 0u);
  // Asked only once no build is pending: before that, the build thread itself may still hold the
  // source.
  EXPECT_FALSE(slow->SourceAlive());
  EXPECT_EQ(deck.GetState(), psLoaded);
  EXPECT_EQ(deck.GetItem()->GetTitle(), "Other");
  // The late end of the first build adds no message: the last two entries belong to the second
  // open.
  EXPECT_EQ(DeckEvents(events),
            (std::vector<std::string>{"STATECHANGE Empty>Loading", "STATECHANGE Loading>Empty",
                                      "STATECHANGE Empty>Loading", "STATECHANGE Loading>Loaded"}));
}

TEST_F(PlayerControlTest, ADeckFreedWhileLoadingWaitsForItsBuild) {
  TRef<IPlaylistItem> plain = Item("Slow", 2.0);
  TRef<TSlowItem> slow = CreateObject<TSlowItem>(Inst());
  slow->SetFilename(plain->AsFile()->GetFilename());
  TOrdinaryPlayerControl& deck = Deck();
  Timed([&] { deck.DoOpen(TRef<IPlaylistItem>(slow.get()), true, {}); });
  slow->WaitEntered();
  // Go needs a thread of its own, because Timed keeps the test's thread until the deck is
  // destroyed and the destruction waits for the held build. Whichever of the two comes first, the
  // outcome is the same.
  std::thread release([&] { slow->Go(); });
  // Destroys the deck, so the reference above must not be used from here on.
  Timed([&] { fDecks.clear(); });
  release.join();
  Settle();
  EXPECT_FALSE(slow->SourceAlive());
}

TEST_F(PlayerControlTest, AFailedOpenIsAnErrorStateThatCanBeOpenedAgain) {
  TOrdinaryPlayerControl& deck = Deck();
  TRef<IPlaylistItem> missing = Item("Gone", 1.0);
  // Item has just written the WAV file; removing it leaves an item whose filename points to
  // nothing, so the open fails.
  std::filesystem::remove(missing->AsFile()->GetFilename());
  Timed([&] { deck.DoOpen(missing, false, {}); });
  EXPECT_EQ(deck.GetState(), psError);
  EXPECT_FALSE(deck.GetErrorMessage().empty());
  // The second open is asynchronous and starts directly from psError, with no DoClose in between.
  Timed([&] { deck.DoOpen(Item("Here", 1.0), true, {}); });
  for (int i = 0; i < 2000 && deck.GetState() == psLoading; ++i) Advance(10);
  EXPECT_EQ(deck.GetState(), psLoaded);
}

TEST_F(PlayerControlTest, FadeOutFromTheDeckEndsInEOF) {
  TOrdinaryPlayerControl& deck = Deck();
  deck.SetFadeDuration(0.5);
  Timed([&] { deck.DoOpen(Item("Song", 10.0, {{ptStartNext, 8.0}}), false, {}); });
  ASSERT_TRUE(deck.DoStart());
  Advance(1000);
  // At 1 s the start-next marker at 8 s is far off, so the change to inactive below can only come
  // from the fade.
  EXPECT_TRUE(deck.IsActive());
  Timed([&] { deck.DoFadeOut(); });
  EXPECT_EQ(deck.GetState(), psFading);
  EXPECT_FALSE(deck.IsActive());  // a manual fade is over at once for automation
  // Outlasts the 0.5 s fade, while the 10 s item is far from its own end: EOF here is the fade's
  // doing.
  Advance(800);
  EXPECT_EQ(deck.GetState(), psEOF);
}

TEST_F(PlayerControlTest, ClosingResetsLoopAndHookWhenAsked) {
  TOrdinaryPlayerControl& deck = Deck();
  // The reset options act on close: poResetLoop clears poLoopAudio and poResetHook clears
  // poHookMode.
  deck.SetOptions(deck.GetOptions() + poLoopAudio + poHookMode + poResetLoop + poResetHook);
  Timed([&] { deck.DoOpen(Item("Song", 1.0), false, {}); });
  // Hook mode survives the open, so its absence at the end is due to the close.
  EXPECT_TRUE(deck.GetHookMode());
  Timed([&] { deck.DoClose(); });
  EXPECT_FALSE(deck.GetOptions().Contains(poLoopAudio));
  EXPECT_FALSE(deck.GetOptions().Contains(poHookMode));
}

// With WithDevice false the fixture's AddDevices returns at once, so the instance gets no playback
// device and fDevice stays null.
class MissingDevicePlayerTest : public PlayoutFixture {
 protected:
  bool WithDevice() override { return false; }
};

TEST_F(MissingDevicePlayerTest, ReportsThatThereIsNoDeviceAndStaysUsable) {
  TOrdinaryPlayerControl& deck = Deck();
  TRef<IPlaylistItem> item = Item("Song", 1.0);
  Timed([&] { deck.DoOpen(item, false, {}); });
  EXPECT_EQ(deck.GetState(), psError);
  EXPECT_EQ(deck.GetErrorMessage(), "No playback device to play the item");
  // The same item again, now asynchronously: the build's failure must reach the deck with the same
  // state and text as the direct open's.
  Timed([&] { deck.DoOpen(item, true, {}); });
  for (int i = 0; i < 2000 && deck.GetState() == psLoading; ++i) Advance(10);
  EXPECT_EQ(deck.GetState(), psError);
  EXPECT_EQ(deck.GetErrorMessage(), "No playback device to play the item");
  // With no device there is no pre-listen control to hand out; the call throws instead of
  // returning null.
  EXPECT_THROW(deck.GetPFLSourceControl(), Exception);
  // Closing leaves the error state as it would a loaded one: the deck is empty and lets go of the
  // item.
  Timed([&] { deck.DoClose(); });
  EXPECT_EQ(deck.GetState(), psEmpty);
  EXPECT_EQ(deck.GetItem(), nullptr);
}

}  // namespace
}  // namespace tessaron::test
