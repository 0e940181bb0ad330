// The instance's command list: built from the numbers of playback controls,
// players and cart players, extended by the modules, sorted, each once.
#include "app/CommandList.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "app/AppServices.h"
#include "app/BaseModule.h"
#include "app/InstanceFixture.h"
#include "framework/StringsAdapter.h"
#include "framework/TextHelpers.h"

namespace tessaron {
namespace {

using test::Lines;

// With start position 0, rfind can match at index 0 alone, so this is a prefix test. A trailing
// blank in the prefix matters: "CARTWALL 7 " does not count a line such as "CARTWALL 70 NEXT".
size_t CountStartingWith(const std::vector<std::string>& iLines, const std::string& iPrefix) {
  return size_t(std::count_if(iLines.begin(), iLines.end(),
                              [&](const std::string& l) { return l.rfind(iPrefix, 0) == 0; }));
}

// Compares whole lines with case, so a trailing blank is part of the match, as in "CARTWALL LOAD
// SET ".
bool Has(const std::vector<std::string>& iLines, const std::string& iLine) {
  return std::find(iLines.begin(), iLines.end(), iLine) != iLines.end();
}

// A module that adds its own commands, one of them a built-in one.
class TCommandModule : public TBaseModule {
 public:
  using TBaseModule::TBaseModule;
  TRef<IStrings> GetCommandList() override {
    TRef<IStrings> list(new TStringsAdapter());
    list->Add("ENCODER 1 START");
    // Repeats a built-in command on purpose; the last test counts how often it is left in the
    // merged list.
    list->Add("ON AIR");
    return list;
  }
};

class CommandListTest : public ::testing::Test {
 protected:
  void TearDown() override { fixture.Release(); }
  // The creators must be complete before fixture.New takes them, and the list is read after
  // Initialize. With iWithModule, the CreateModules callback adds the module whose commands have
  // to be merged in.
  std::vector<std::string> Commands(bool iWithModule = false) {
    TInstanceServiceCreators creators;
    AddAppServiceCreators(creators);
    if (iWithModule)
      creators.CreateModules = [](const TRef<IInstanceData>& i) {
        i->AddModule(TRef<IModule>(CreateObject<TCommandModule>(i)));
      };
    auto& instance = fixture.New(creators);
    instance->Initialize();
    return Lines(instance->GetCommandList());
  }
  test::TInstanceFixture fixture;
};

TEST_F(CommandListTest, TheDefaultCommandList) {
  std::vector<std::string> commands = Commands();
  // Sorted without regard to case, each command once.
  for (size_t i = 1; i < commands.size(); ++i) EXPECT_LT(CompareText(commands[i - 1], commands[i]), 0) << commands[i];
  // One playback control with two players.
  EXPECT_TRUE(Has(commands, "PLAYER 1-1 START"));
  EXPECT_TRUE(Has(commands, "PLAYER 1-2 START/PAUSE/STOP"));
  EXPECT_TRUE(Has(commands, "PLAYER 1-2 CLOSE"));
  EXPECT_TRUE(Has(commands, "PLAYER 1-1 VOLUME"));
  EXPECT_TRUE(Has(commands, "PLAYER 1-1 OPTION AutoLoad ON"));
  EXPECT_TRUE(Has(commands, "PLAYER 1-2 OPTION ResetHook ON/OFF"));
  EXPECT_FALSE(Has(commands, "PLAYER 1-3 START"));
  EXPECT_FALSE(Has(commands, "PLAYER 2-1 START"));
  // The sum is 78. The blank after "1-1" keeps the lines of a player numbered 1-10 or higher out
  // of the count.
  EXPECT_EQ(CountStartingWith(commands, "PLAYER 1-1 "), 14u + 1u + 21u * 3u);
  // One line per unordered pair of players: two players give the pair 1 2 and no separate line for
  // 2 1.
  EXPECT_EQ(CountStartingWith(commands, "PLAYLIST 1 SWAP "), 1u);
  EXPECT_TRUE(Has(commands, "PLAYLIST 1 SWAP 1 2"));
  EXPECT_TRUE(Has(commands, "AUTOMATION 1 FORCENEXT"));
  EXPECT_TRUE(Has(commands, "PFL CUEIN SET"));
  EXPECT_TRUE(Has(commands, "PFL ANCHOR DELETE"));
  EXPECT_TRUE(Has(commands, "EXTRAPFL SAVE QMD"));
  EXPECT_TRUE(Has(commands, "PLAYLIST 1 OPTION LiveBacktiming ON/OFF"));
  EXPECT_TRUE(Has(commands, "ON/OFF AIR"));
  // Six cart players (three by two), each with all sixteen commands.
  EXPECT_TRUE(Has(commands, "CARTWALL 6 PREVIOUS"));
  EXPECT_TRUE(Has(commands, "CARTWALL 1 NEXT"));
  EXPECT_TRUE(Has(commands, "CARTWALL 3 VOLUME xxx"));
  EXPECT_TRUE(Has(commands, "CARTWALL 2 OPTION LoopAudio ON"));
  EXPECT_FALSE(Has(commands, "CARTWALL 2 OPTION AutoLoad ON"));
  EXPECT_TRUE(Has(commands, "CARTWALL LOAD SET "));
  EXPECT_EQ(CountStartingWith(commands, "CARTWALL 7 "), 0u);
  // Never offered.
  for (const std::string& c : commands) {
    EXPECT_EQ(c.find("AllowAutomation"), std::string::npos) << c;
    if (c.rfind("PLAYER ", 0) == 0) {
      // Taking the last five characters needs a line of at least five; the "PLAYER " prefix tested
      // above guarantees seven. On a shorter line the unsigned subtraction would wrap and substr
      // would throw.
      EXPECT_NE(c.substr(c.size() - 5), " NEXT") << c;
      EXPECT_EQ(c.find("PREVIOUS"), std::string::npos) << c;
    }
  }
}

TEST_F(CommandListTest, NumbersFollowTheConfiguration) {
  // Written before Commands() creates the instance, so that the instance starts with it. Sections
  // count from 0 and commands from 1: [Playlist1] with PlayerCount=3 is what yields "PLAYER 2-3
  // STOP".
  fixture.WriteConfig("Tessaron",
                      "[General]\nPlaylistCount=2\n[Playlist0]\nPlayerCount=1\n[Playlist1]\nPlayerCount=3\n"
                      "[Cartwall]\nEnabled=off\n");
  std::vector<std::string> commands = Commands();
  // A single player has no partner to swap with; three players make the pairs 1 2, 1 3 and 2 3.
  EXPECT_EQ(CountStartingWith(commands, "PLAYLIST 1 SWAP "), 0u);
  EXPECT_EQ(CountStartingWith(commands, "PLAYLIST 2 SWAP "), 3u);
  EXPECT_TRUE(Has(commands, "PLAYER 2-3 STOP"));
  EXPECT_FALSE(Has(commands, "PLAYER 1-2 STOP"));
  // No blank after the word here, so the unnumbered "CARTWALL LOAD SET " has to be gone as well.
  EXPECT_EQ(CountStartingWith(commands, "CARTWALL"), 0u);
}

TEST_F(CommandListTest, ModulesAddTheirCommandsEachOnlyOnce) {
  std::vector<std::string> commands = Commands(true);
  EXPECT_TRUE(Has(commands, "ENCODER 1 START"));
  EXPECT_EQ(std::count(commands.begin(), commands.end(), "ON AIR"), 1);
}

}  // namespace
}  // namespace tessaron
