// The player command language through the remote controller, and the
// ordinary deck's configuration, names and device nodes.
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>

#include "playout/PlayoutTestSupport.h"

namespace tessaron::test {
namespace {

using PlayerCommandTest = PlayoutFixture;

// A dropped command is shown by a row whose Expected equals its Start of -1, a level that differs
// from the 0 most other rows begin with.
struct TVolumeCase {
  const char* Command;
  float Start;     // dB before the command
  float Expected;  // dB after it
  // Levels worked out through a logarithm or a fraction get 0.01 dB; 0 demands the exact value.
  float Tolerance;
};

// A plain percentage sets the factor, so 50% is 20*log10(0.5) = -6.02 dB. A signed one changes the
// current factor: from 0 dB, +50% gives 1.5 or 3.52 dB, and -150% falls below zero and ends at
// -999, the silent end. A fraction picks a point in a range: 64/127/dB/-40/10 is -40 + 50*64/127 =
// -14.80. A zero divisor is dropped.
TEST_F(PlayerCommandTest, VolumeFormsAsATable) {
  TOrdinaryPlayerControl& deck = Deck();
  const TVolumeCase cases[] = {
      {"PLAYER 1-1 VOLUME 50%", 0, -6.02f, 0.01f},
      {"PLAYER 1-1 VOLUME +50%", 0, 3.52f, 0.01f},
      {"PLAYER 1-1 VOLUME -50%", 0, -6.02f, 0.01f},
      {"PLAYER 1-1 VOLUME -150%", 0, -999, 0},
      {"PLAYER 1-1 VOLUME 0%", 0, -999, 0},
      {"PLAYER 1-1 VOLUME 64/127", 0, -19.84f, 0.01f},
      {"PLAYER 1-1 VOLUME 64/127/dB", 0, -29.76f, 0.01f},
      {"PLAYER 1-1 VOLUME 64/127/%/0/100", 0, -5.95f, 0.01f},
      {"PLAYER 1-1 VOLUME 64/127/dB/-40/10", 0, -14.80f, 0.01f},
      {"PLAYER 1-1 VOLUME 5/0", -1, -1, 0},
      {"PLAYER 1-1 VOLUME 5/0/dB", -1, -1, 0},
      {"PLAYER 1-1 VOLUME -3.5", 0, -3.5f, 0},
      {"PLAYER 1-1 VOLUME 6", 0, 6, 0},
      {"PLAYER 1-1 VOLUME -3,5", -1, -1, 0},
      {"PLAYER 1-1 VOLUME 99999999999%", -1, -1, 0},  // too large: dropped
      {"PLAYER 1-1 VOLUME  -12", 0, -12, 0},
      {"player 1-1 VOLUME -12", -1, -1, 0},
      {"PLAYER 1-10 VOLUME -12", -1, -1, 0},
      // At the top a step stays at the top.
      {"PLAYER 1-1 VOLUME +1%", 999, 999, 0},
  };
  for (const auto& c : cases) {
    // Signed percentages build on the present level, so each row sets its own start instead of
    // inheriting the last result.
    deck.SetVolume(c.Start);
    fInstance->GetRemoteController()->ExecuteCommand(c.Command);
    Settle();
    EXPECT_NEAR(deck.GetVolume(), c.Expected, c.Tolerance) << c.Command;
  }
}

// A number reader that follows the locale would stop at the point under a comma locale and yield
// -3 instead of -3.5.
TEST_F(PlayerCommandTest, DecimalPointIsReadTheSameUnderACommaLocale) {
  TOrdinaryPlayerControl& deck = Deck();
  const char* old = std::setlocale(LC_NUMERIC, nullptr);
  // The text is copied because a later setlocale call may overwrite the string that the returned
  // pointer refers to.
  const std::string saved = old ? old : "C";
  // Where this locale is not installed the call returns null and changes nothing; the test then
  // still runs under the old locale, and the failure message says so.
  const bool haveComma = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
  fInstance->GetRemoteController()->ExecuteCommand("PLAYER 1-1 VOLUME -3.5");
  Settle();
  // The locale belongs to the whole process, so it is put back before the check, but only after
  // Settle(), so that handling done there still meets the comma.
  std::setlocale(LC_NUMERIC, saved.c_str());
  EXPECT_FLOAT_EQ(deck.GetVolume(), -3.5f) << (haveComma ? "comma locale" : "no comma locale installed");
}

TEST_F(PlayerCommandTest, OptionKeysIgnoreCaseButTheWordsDoNot) {
  TOrdinaryPlayerControl& deck = Deck();
  auto run = [&](const std::string& iCommand) {
    fInstance->GetRemoteController()->ExecuteCommand(iCommand);
    Settle();
  };
  // The toggles below count from off, so a deck that began with the option on would turn each
  // expectation round.
  ASSERT_FALSE(deck.GetOptions().Contains(poHookMode));
  run("PLAYER 1-1 OPTION hookmode ON/OFF");
  EXPECT_TRUE(deck.GetOptions().Contains(poHookMode));
  run("PLAYER 1-1 OPTION HookMode ON/OFF");
  EXPECT_FALSE(deck.GetOptions().Contains(poHookMode));
  run("PLAYER 1-1 OPTION LoopAudio ON");
  EXPECT_TRUE(deck.GetOptions().Contains(poLoopAudio));
  run("PLAYER 1-1 OPTION LoopAudio on");
  run("PLAYER 1-1 OPTION LoopAudio OFF");
  EXPECT_FALSE(deck.GetOptions().Contains(poLoopAudio));
  // The whole set is kept for comparison, so an unknown key may not disturb any other option
  // either.
  const TPlayerControlOptions before = deck.GetOptions();
  run("PLAYER 1-1 OPTION NoSuchOption ON");
  EXPECT_EQ(deck.GetOptions(), before);
}

struct TWordCase {
  const char* Command;
  TPlayerState State;  // the deck's state when the command comes
  TPlayerCommand Expected;
};

// Combined words reach the owner already resolved: START/PAUSE/STOP becomes pcStart on a loaded
// deck and pcPause on a playing one.
TEST_F(PlayerCommandTest, CommandWordsResolveAgainstTheStateBeforeTheOwnerSeesThem) {
  TOrdinaryPlayerControl& deck = Deck();
  // Commands only: the owner records and does nothing.
  std::vector<TPlayerCommand> seen;
  deck.SetOnPlayerCommand([&](IPlayerControl*, TPlayerCommand c) { seen.push_back(c); });
  Timed([&] { deck.DoOpen(Item("Song", 30.0), false, {}); });
  // The psLoaded rows must stay ahead of the psPlaying ones, as the loop can start the deck but
  // never brings it back to loaded.
  const TWordCase cases[] = {
      {"START", psLoaded, pcStart},
      {"START/STOP", psLoaded, pcStart},
      {"START/PAUSE", psLoaded, pcStart},
      {"START/PAUSE/STOP", psLoaded, pcStart},
      {"START/FADEOUT", psLoaded, pcStart},
      {"PAUSE/STOP", psLoaded, pcStop},
      {"PFL ON/OFF", psLoaded, pcPFLOn},
      {"START/STOP", psPlaying, pcStop},
      {"START/PAUSE", psPlaying, pcPause},
      {"START/PAUSE/STOP", psPlaying, pcPause},
      {"START/FADEOUT", psPlaying, pcFadeOut},
      {"PAUSE/STOP", psPlaying, pcPause},
      {"STOP", psPlaying, pcStop},
      {"FADEOUT", psPlaying, pcFadeOut},
      {"PFL ON", psPlaying, pcPFLOn},
      {"PFL OFF", psPlaying, pcPFLOff},
      {"RESET", psPlaying, pcReset},
      {"CLOSE", psPlaying, pcClose},
      {"NEXT", psPlaying, pcNext},
      {"PREVIOUS", psPlaying, pcPrevious},
  };
  for (const auto& c : cases) {
    if (c.State == psPlaying && deck.GetState() != psPlaying) {
      ASSERT_TRUE(deck.DoStart());
    }
    // Cleared after the possible DoStart(), so that only what the command itself causes is
    // compared.
    seen.clear();
    fInstance->GetRemoteController()->ExecuteCommand(std::string("PLAYER 1-1 ") + c.Command);
    Settle();
    // Comparing with a list of one also fails when the owner is told twice.
    EXPECT_EQ(seen, std::vector<TPlayerCommand>{c.Expected}) << c.Command;
  }
  // A second blank before the command word makes the text invalid, although VOLUME accepts one
  // before its value.
  for (const char* ignored : {"player 1-1 START", "PLAYER 1-10 START", "PLAYER 1-1  START"}) {
    seen.clear();
    fInstance->GetRemoteController()->ExecuteCommand(ignored);
    Settle();
    EXPECT_TRUE(seen.empty()) << ignored;
  }
  // Several commands in one text, in order.
  seen.clear();
  // Blanks on either side of a semicolon do not belong to the commands.
  fInstance->GetRemoteController()->ExecuteCommand("PLAYER 1-1 STOP; PLAYER 1-1 RESET ;PLAYER 1-1 START");
  Settle();
  EXPECT_EQ(seen, (std::vector<TPlayerCommand>{pcStop, pcReset, pcStart}));
}

class OrdinaryPlayerConfigTest : public PlayoutFixture {
 protected:
  // Section names count from 0, so Player0_1 is the deck that commands call PLAYER 1-2. Player0_0
  // has no section here and shows the defaults.
  std::string ConfigText() override {
    return "[Player0_1]\nName=Studio\nColor=123\nEOFWarning=7\nFadeDuration=1500\nLoopAudio=on\nAutoLoad=off\n"
           "AutoLoadItemTypes=-\n"
           "[Player0_2]\nAutoLoadItemTypes=Music,News\n";
  }
};

TEST_F(OrdinaryPlayerConfigTest, ReadsItsSectionAndNamesItsCommandsAndNodes) {
  TOrdinaryPlayerControl& first = Deck(0);
  EXPECT_EQ(first.GetCaption(), "A");
  EXPECT_EQ(first.GetCommandID(), "PLAYER 1-1");
  EXPECT_EQ(first.GetDeviceConfigID(), "Player0_0");
  EXPECT_EQ(first.GetColor(), 0x000000FF);
  EXPECT_EQ(first.GetOptions().Bits(), DefaultPlayerControlOptions);
  EXPECT_EQ(first.GetAutoLoadItemTypes(), TEnumSet<TPlaylistItemTypes>::AllValues());
  EXPECT_EQ(first.GetPlaybackControlIndex(), 0);

  TOrdinaryPlayerControl& second = Deck(1);
  EXPECT_EQ(second.GetCaption(), "Studio");
  EXPECT_EQ(second.GetCommandID(), "PLAYER 1-2");
  EXPECT_EQ(second.GetColor(), 123);
  EXPECT_DOUBLE_EQ(second.GetEOFWarning(), 7);
  // The key is in milliseconds and the getter in seconds: 1500 becomes 1.5.
  EXPECT_DOUBLE_EQ(second.GetFadeDuration(), 1.5);
  EXPECT_TRUE(second.GetOptions().Contains(poLoopAudio));
  EXPECT_FALSE(second.GetOptions().Contains(poAutoLoad));
  // A "-" gives the empty set, whereas a missing key, as for the first deck, gives all types.
  EXPECT_TRUE(second.GetAutoLoadItemTypes().IsEmpty());

  TOrdinaryPlayerControl& third = Deck(2);
  EXPECT_EQ(third.GetAutoLoadItemTypes(), (TPlaylistItemTypes{pitMusic, pitNews}));

  EXPECT_EQ(Deck(4).GetColor(), 0x000000FF);
  EXPECT_EQ(Deck(5).GetColor(), 0x00F0CAA6);
  // Default captions are letters up to index 25; from there the index itself is used, not a number
  // counted from 1.
  EXPECT_EQ(Deck(25).GetCaption(), "Z");
  EXPECT_EQ(Deck(26).GetCaption(), "26");

  // Both nodes are in the assignment, the PFL node following the deck's.
  TRef<IAudioDeviceConfig> config = fInstance->GetDeviceConfig();
  std::map<std::string, TDeviceConfigNodeInfo> nodes;
  for (int32_t i = 0; i < config->GetNodeCount(); ++i) nodes[config->GetNode(i).ID] = config->GetNode(i);
  // The lookups by [] below would quietly create an empty node for a missing ID, so its presence
  // is required first.
  ASSERT_TRUE(nodes.count("Player0_0"));
  ASSERT_TRUE(nodes.count("Player0_0_PFL"));
  EXPECT_EQ(nodes["Player0_0"].DefaultID, "Default");
  EXPECT_EQ(nodes["Player0_0_PFL"].DefaultID, "Player0_0");
  EXPECT_EQ(nodes["Player0_1_PFL"].ReadablePath, "Playlist 1\\Player 2\\PFL");
  EXPECT_EQ(config->GetPlaybackDevice("Player0_0_PFL")->GetID(), "NOAUDIO");

  // A freed deck takes its nodes with it.
  Timed([&] { fDecks.erase(fDecks.begin()); });
  // rfind from position 0 gives 0 only when the ID begins with the prefix, so this covers the PFL
  // node too.
  for (int32_t i = 0; i < config->GetNodeCount(); ++i)
    EXPECT_NE(config->GetNode(i).ID.rfind("Player0_0", 0), 0u) << config->GetNode(i).ID;
}

}  // namespace
}  // namespace tessaron::test
