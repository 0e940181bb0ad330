// The cartwall on the no-audio device and the virtual clock: its defaults
// and device nodes, carts playing from their stacks, triggers, the CARTWALL
// commands through the remote controller, and cart sets saved and loaded
// (also the older forms, and files that do not read).
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "framework/SXMLDocument.h"
#include "model/BreakPlaylistItem.h"
#include "model/Factory.h"
#include "model/PlaylistItemFactory.h"
#include "playout/CartSetFile.h"
#include "playout/CartWallControl.h"
#include "playout/PlayoutTestSupport.h"

namespace tessaron::test {
namespace {

// Shared base of the cartwall tests. The wall is built by the first call of Wall(), so a test can
// take measurements before it exists. The derived fixtures change only ConfigText(), and the
// helpers reach the carts through Wall().
class CartWallTest : public PlayoutFixture {
 protected:
  std::string ConfigText() override { return ""; }
  void AddCreators(TInstanceServiceCreators& ioCreators) override {
    // Cart sets make their items through the factory.
    ioCreators.Factory = [](const TRef<IInstanceData>& iInstance) {
      // The item classes are registered before the factory is handed out. Without them a loaded
      // set could not turn its item elements into objects.
      TRef<IFactory> factory(MakeRef<TFactory>(iInstance.get()).get());
      RegisterItemModelClasses(factory);
      return factory;
    };
  }
  void TearDown() override {
    // The wall goes before the base class tears down the instance it was created from. A test that
    // has already freed the wall loses nothing here, as the reference is then null.
    Timed([&] { fWall = nullptr; });
    PlayoutFixture::TearDown();
  }

  // Creates the wall on first use and returns the same one afterwards. Once a test has set fWall
  // to null, another call, also through Cart(), would build a new wall.
  TCartWallControl& Wall() {
    if (!fWall) fWall = CreateObject<TCartWallControl>(Inst());
    return *fWall;
  }
  // The index counts from 0, while commands and captions count from 1. The reference does not keep
  // the cart alive, so it must not be used after fWall is released.
  ICartPlayerControl& Cart(int32_t iIndex) { return *Wall().GetPlayer(iIndex); }

  // Time moves on until the cart has left the loading states (a load runs
  // on a build thread and reports through the dispatch thread).
  void WaitLoaded(ICartPlayerControl& iCart) {
    // Gives up silently after 1000 rounds of 10 ms, 10 seconds of virtual time, so callers check
    // the state themselves afterwards.
    for (int i = 0; i < 1000; ++i) {
      Settle();
      const TPlayerState state = iCart.GetState();
      // An empty cart with entries in its stack counts as still loading, because the load of the
      // added item has not shown in the state yet. An empty cart with an empty stack returns at
      // once.
      if (state != psLoading && !(state == psEmpty && iCart.GetStack()->GetCount() > 0)) return;
      Advance(10);
    }
  }
  // Time moves on in small steps, so that the work at each instant is done.
  void Run(uint64_t iMilliseconds) {
    // The time is rounded up to whole steps: 1200 gives 120 steps, 1205 gives 121 and so 1210 ms.
    // Zero only settles.
    for (uint64_t t = 0; t < iMilliseconds; t += 10) Advance(10);
    Settle();
  }
  // Adds items to the cart's stack and waits for the auto-load.
  void Fill(ICartPlayerControl& iCart, std::initializer_list<TRef<IPlaylistItem>> iItems) {
    // Items are appended, so a second call on the same cart extends its stack. With several items
    // it is the first one that ends up loaded in an empty cart.
    for (const auto& item : iItems) iCart.GetStack()->Add(TRef<IInterface>(item));
    WaitLoaded(iCart);
  }
  std::string Title(ICartPlayerControl& iCart) {
    TRef<IPlaylistItem> item = iCart.GetItem();
    return item ? item->GetTitle() : "";
  }
  // Sends the text the way a remote client's command arrives, then settles so that the caller can
  // check the effect on the next line.
  void Command(const std::string& iText) {
    fInstance->GetRemoteController()->ExecuteCommand(iText);
    Settle();
  }
  // The wall's set as text, made in memory without a file. Tests compare two of these strings to
  // show that stacks and triggers are the same.
  std::string SetXML() { return CreateCartSetDocument(TRef<ICartWallControl>(&Wall()))->GetXML(true); }
  // Copies the IDs as they are at this moment, so a call before and one after the wall is freed
  // give independent lists.
  std::vector<std::string> NodeIDs() {
    std::vector<std::string> result;
    TRef<IAudioDeviceConfig> config = fInstance->GetDeviceConfig();
    for (int32_t i = 0; i < config->GetNodeCount(); ++i) result.push_back(config->GetNode(i).ID);
    return result;
  }
  // Binary mode keeps the bytes exactly as given. The temporary stream closes at the end of its
  // statement, so the file is complete before the path is returned, and an existing file of that
  // name is replaced.
  std::string WriteFile(const std::string& iName, const std::string& iText) {
    const std::string path = (fDir.Path() / iName).string();
    std::ofstream(path, std::ios::binary) << iText;
    return path;
  }

  // Owns the wall; null until Wall() is first called. Setting it to null is how a test frees the
  // wall.
  TRef<TCartWallControl> fWall;
};

// Eight carts with configured options and times.
class CartWallEightTest : public CartWallTest {
 protected:
  std::string ConfigText() override {
    // Four columns by two rows give eight carts. KeepOpen is on by default, so it is switched off
    // here to show that the configuration can remove an option as well as add one.
    return "[Cartwall]\nPlayerCountX=4\nPlayerCountY=2\nEOFWarning=5\nFadeDuration=1500\nKeepOpen=off\n"
           "IndependentPFL=on\nResetHook=on\n";
  }
};

// Five columns with the default single row. The older set needs four slots, and the fifth cart
// shows what happens to one without a slot.
class CartWallFiveTest : public CartWallTest {
 protected:
  std::string ConfigText() override { return "[Cartwall]\nPlayerCountX=5\n"; }
};

TEST_F(CartWallTest, WithoutConfigurationThreeCartsWithTheDefaultOptionsAndTheirOwnDeviceNodes) {
  TCartWallControl& wall = Wall();
  EXPECT_EQ(wall.GetPlayerCountX(), 3);
  EXPECT_EQ(wall.GetPlayerCountY(), 1);
  ASSERT_EQ(wall.GetPlayerCount(), 3);
  EXPECT_EQ(wall.GetOptions(), (TCartwallControlOptions{cwcoSaveWithTemplate, cwcoKeepOpen, cwcoLogging}));
  for (int32_t i = 0; i < 3; ++i) {
    ICartPlayerControl& cart = Cart(i);
    // Of the wall's three default options only logging has a counterpart on the cart; saving with
    // the template and keeping open stay with the wall.
    EXPECT_EQ(cart.GetOptions(), TPlayerControlOptions{poLogging});
    EXPECT_EQ(cart.GetEOFWarning(), 0);
    EXPECT_EQ(cart.GetFadeDuration(), 0);
    EXPECT_EQ(cart.GetCommandID(), "CARTWALL " + std::to_string(i + 1));
    EXPECT_EQ(cart.GetCaption(), std::to_string(i + 1));
    EXPECT_EQ(cart.GetDeviceConfigID(), "Cartwall" + std::to_string(i));
    EXPECT_EQ(cart.GetPlaybackControlIndex(), -1);
    // An empty stack has index -1. Once an entry is loaded the index counts from 0.
    EXPECT_EQ(cart.GetStackIndex(), -1);
  }
  EXPECT_THROW(wall.GetPlayer(-1), ERangeError);
  // Caught by hand because the message is checked too; ADD_FAILURE covers the case that nothing is
  // thrown.
  try {
    wall.GetPlayer(3);
    ADD_FAILURE() << "no error";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "CartWall.PlayerControl: index out of bounds (3)");
  }
  // Trigger targets have the same range as the carts, here 0 to 2, for reading as well as setting.
  EXPECT_THROW(Cart(0).GetStartTrigger(3), ERangeError);
  EXPECT_THROW(Cart(0).SetFadeTrigger(-1, true), ERangeError);

  // Each cart falls back to the wall's nodes, which fall back to the default.
  std::vector<std::string> nodes = NodeIDs();
  for (const char* id : {"Cartwall", "Cartwall_PFL", "Cartwall0", "Cartwall0_PFL", "Cartwall2", "Cartwall2_PFL"})
    EXPECT_NE(std::find(nodes.begin(), nodes.end(), id), nodes.end()) << id;
  TRef<IAudioDeviceConfig> config = fInstance->GetDeviceConfig();
  // The pre-listen nodes have a chain of their own: Cartwall1_PFL falls back to Cartwall_PFL, and
  // that one to Cartwall.
  for (int32_t i = 0; i < config->GetNodeCount(); ++i) {
    const TDeviceConfigNodeInfo node = config->GetNode(i);
    if (node.ID == "Cartwall1") {
      EXPECT_EQ(node.DefaultID, "Cartwall");
    } else if (node.ID == "Cartwall1_PFL") {
      EXPECT_EQ(node.DefaultID, "Cartwall_PFL");
    } else if (node.ID == "Cartwall_PFL") {
      EXPECT_EQ(node.DefaultID, "Cartwall");
    }
  }
  EXPECT_EQ(Cart(1).GetStack()->GetCount(), 0);

  // The wall takes every node it and its carts added when it goes.
  Timed([&] { fWall = nullptr; });
  // rfind with position 0 can only match at the very start, so this is a prefix test that covers
  // the wall's nodes and those of its carts.
  for (const std::string& id : NodeIDs()) EXPECT_NE(id.rfind("Cartwall", 0), 0u) << id;
}

TEST_F(CartWallEightTest, TheConfigurationSetsCountsOptionsAndTheCartsTimes) {
  TCartWallControl& wall = Wall();
  EXPECT_EQ(wall.GetPlayerCount(), 8);
  EXPECT_EQ(wall.GetOptions(), (TCartwallControlOptions{cwcoSaveWithTemplate, cwcoLogging, cwcoIndependentPFL,
                                                        cwcoResetHook}));
  EXPECT_EQ(Cart(7).GetOptions(), (TPlayerControlOptions{poLogging, poIndependentPFL, poResetHook}));
  EXPECT_EQ(Cart(7).GetEOFWarning(), 5);
  // The configuration gives the fade in milliseconds and the cart reports seconds: 1500 becomes
  // 1.5. The EOF warning is passed on as the number it is.
  EXPECT_DOUBLE_EQ(Cart(7).GetFadeDuration(), 1.5);
  EXPECT_FALSE(Cart(7).GetStartTrigger(7));
  // A changed option set reaches every cart, and only the mapped options.
  wall.SetOptions({cwcoSaveWithDesktop, cwcoAutoFadeOut, cwcoAutoPFLOff});
  for (int32_t i = 0; i < 8; ++i) EXPECT_EQ(Cart(i).GetOptions(), (TPlayerControlOptions{poAutoFadeOut, poAutoPFLOff}));
}

TEST_F(CartWallTest, ASingleItemIsReadyAgainAfterItsEndAndAStackMovesOnToItsNextEntry) {
  ICartPlayerControl& single = Cart(0);
  ICartPlayerControl& stack = Cart(1);
  TRef<IPlaylistItem> only = Item("Only", 1.0);
  Fill(single, {only});
  Fill(stack, {Item("First", 1.0), Item("Second", 1.0), Item("Third", 1.0)});
  ASSERT_EQ(single.GetState(), psLoaded);
  ASSERT_EQ(stack.GetState(), psLoaded);
  EXPECT_EQ(Title(stack), "First");
  EXPECT_EQ(stack.GetStackIndex(), 0);
  // Created after the carts are filled, so the log starts with the playback and not with the
  // messages of loading.
  TCollector events(Inst(), TRef<IObservable>(static_cast<ICartWallControl*>(&Wall())));
  // Only this cart gets a warning time. The other one keeps the default 0 and must send no
  // warning, although its item ends as well.
  single.SetEOFWarning(0.5);

  single.Start();
  stack.Start();
  Settle();
  EXPECT_EQ(single.GetState(), psPlaying);
  // The items last 1.0 s, so 1200 ms takes both carts past their end with 200 ms to spare; the
  // warning is due halfway, at 0.5 s.
  Run(1200);
  WaitLoaded(stack);
  // The single item is loaded again, at its start.
  EXPECT_EQ(single.GetState(), psLoaded);
  // Compares the objects, not the titles: the cart loads the very item that was put in, not a
  // copy.
  EXPECT_EQ(single.GetItem().get(), only.get());
  EXPECT_NEAR(single.GetPosition(), 0.0, 0.05);
  // The wall forwards the EOF warning with the cart's index.
  std::vector<int> warned;
  for (auto& m : events.Log().Messages())
    if (m->GetMessageType() == CARTWALL_PLAYERCONTROL_EOFWARNING) warned.push_back(m->GetData(0).AsInteger());
  EXPECT_EQ(warned, std::vector<int>{0});
  EXPECT_EQ(stack.GetState(), psLoaded);
  EXPECT_EQ(Title(stack), "Second");
  EXPECT_EQ(stack.GetStackIndex(), 1);
  // After the last entry the stack begins again.
  for (const char* next : {"Third", "First"}) {
    stack.Start();
    Settle();
    ASSERT_EQ(stack.GetState(), psPlaying);
    Run(1200);
    WaitLoaded(stack);
    EXPECT_EQ(Title(stack), next);
  }
  // Playing does not use up entries; the stack still holds its three.
  EXPECT_EQ(stack.GetStack()->GetCount(), 3);
}

TEST_F(CartWallTest, TheStackRefusesWhatCannotPlayAndKeepsThePlayingItem) {
  ICartPlayerControl& cart = Cart(0);
  TRef<IPlaylistItem> song = Item("Song", 5.0);
  Fill(cart, {song, Item("Next", 1.0)});
  TRef<IPlaylistItem> pause(CreateObject<TBreakPlaylistItem>(Inst()).get());
  try {
    cart.GetStack()->Add(TRef<IInterface>(pause));
    ADD_FAILURE() << "a break item went into the stack";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Item is not playable.");
  }
  // The refused item left no trace: the song and "Next" are still the only entries.
  EXPECT_EQ(cart.GetStack()->GetCount(), 2);
  // Starts as true, so that false afterwards can only come from CanOpen, which answers through
  // this parameter and does not throw as Add does.
  bool accept = true;
  cart.CanOpen(pause, accept);
  EXPECT_FALSE(accept);

  cart.Start();
  Settle();
  ASSERT_EQ(cart.GetState(), psPlaying);
  // Clearing the stack of a playing cart leaves the playing entry.
  Timed([&] { cart.GetStack()->Clear(); });
  // "Next" is removed and the song stays, as the cart is still playing from it.
  EXPECT_EQ(cart.GetStack()->GetCount(), 1);
  EXPECT_EQ(cart.GetState(), psPlaying);
  EXPECT_EQ(cart.GetStack()->GetItem(0).get(), song.get());
  // Stopped, the cart lets its item go: closing empties it.
  Timed([&] { cart.Stop(); });
  EXPECT_EQ(cart.GetState(), psLoaded);
  Timed([&] { cart.Close(); });
  EXPECT_EQ(cart.GetState(), psEmpty);
  EXPECT_EQ(cart.GetStack()->GetCount(), 0);
  // An item from elsewhere replaces the stack and is loaded.
  Timed([&] { cart.Open(Item("Other", 1.0), {}); });
  WaitLoaded(cart);
  EXPECT_EQ(Title(cart), "Other");
  EXPECT_EQ(cart.GetStack()->GetCount(), 1);
}

TEST_F(CartWallTest, TriggersStartStopAndFadeOtherCartsAndChain) {
  // The items last 30 seconds, so within the short runs below no cart changes its state by
  // reaching an end.
  for (int32_t i = 0; i < 3; ++i) Fill(Cart(i), {Item("Cart" + std::to_string(i), 30.0)});
  // Cart 1 starts cart 2 (a chain); cart 0 starts cart 1 and stops itself.
  Cart(0).SetStartTrigger(1, true);
  // A cart may be its own target. Cart 0 is therefore back in psLoaded after its start, while the
  // carts it set off go on.
  Cart(0).SetStopTrigger(0, true);
  Cart(1).SetStartTrigger(2, true);
  TCollector events(Inst(), TRef<IObservable>(static_cast<ICartWallControl*>(&Wall())));
  Cart(0).Start();
  Run(100);
  EXPECT_EQ(Cart(0).GetState(), psLoaded);
  EXPECT_EQ(Cart(1).GetState(), psPlaying);
  EXPECT_EQ(Cart(2).GetState(), psPlaying);
  // The wall forwards its carts' state changes with the cart index.
  std::vector<std::string> changes;
  for (auto& m : events.Log().Messages())
    if (m->GetMessageType() == CARTWALL_PLAYERCONTROL_STATECHANGE)
      changes.push_back(std::to_string(m->GetData(0).AsInteger()) + ":" +
                        EnumValueToKey(TypeInfoOf<TPlayerState>(), m->GetData(2).AsInteger()));
  EXPECT_NE(std::find(changes.begin(), changes.end(), "2:Playing"), changes.end());

  // A fade flag fades a playing cart; a stop flag stops one.
  Cart(0).SetStopTrigger(0, false);
  Cart(0).SetStartTrigger(1, false);
  Cart(0).SetFadeTrigger(1, true);
  Cart(0).SetStopTrigger(2, true);
  Cart(0).Start();
  Run(100);
  EXPECT_EQ(Cart(0).GetState(), psPlaying);
  EXPECT_EQ(Cart(1).GetState(), psFading);
  EXPECT_EQ(Cart(2).GetState(), psLoaded);
}

TEST_F(CartWallTest, CartwallCommandsThroughTheRemoteController) {
  for (int32_t i = 0; i < 3; ++i) Fill(Cart(i), {Item("Cart" + std::to_string(i), 30.0)});
  // Commands count carts from 1, so "CARTWALL 1" is Cart(0) in the checks.
  Command("CARTWALL 1 START");
  EXPECT_EQ(Cart(0).GetState(), psPlaying);
  EXPECT_EQ(Cart(1).GetState(), psLoaded);
  Command("CARTWALL 2 START");
  Command("CARTWALL 2 PAUSE");
  Command("CARTWALL 3 START");
  Command("CARTWALL 3 FADEOUT");
  // Asserted, since STOP ALL proves nothing about paused and fading carts unless these two really
  // are in those states.
  ASSERT_EQ(Cart(1).GetState(), psPaused);
  ASSERT_EQ(Cart(2).GetState(), psFading);
  // STOP ALL stops what plays and leaves paused and fading carts alone.
  Command("CARTWALL STOP ALL");
  Run(50);
  EXPECT_EQ(Cart(0).GetState(), psLoaded);
  EXPECT_EQ(Cart(1).GetState(), psPaused);
  EXPECT_EQ(Cart(2).GetState(), psFading);

  // In PFL mode START and STOP pre-listen.
  Timed([&] { Command("CARTWALL 2 STOP"); });
  Command("CARTWALL PFL ON");
  EXPECT_TRUE(Wall().GetPFLMode());
  EXPECT_TRUE(Cart(0).GetPFLMode());
  Timed([&] { Command("CARTWALL 1 START"); });
  EXPECT_TRUE(Cart(0).GetPFL());
  // Pre-listening leaves the play state alone: START set the PFL flag, and the cart is still only
  // loaded.
  EXPECT_EQ(Cart(0).GetState(), psLoaded);
  Timed([&] { Command("CARTWALL 1 STOP"); });
  EXPECT_FALSE(Cart(0).GetPFL());
  // ON/OFF toggles. The mode is on at this point, so it goes off, for the wall and its carts
  // alike.
  Command("CARTWALL PFL ON/OFF");
  EXPECT_FALSE(Wall().GetPFLMode());
  EXPECT_FALSE(Cart(2).GetPFLMode());
}

TEST_F(CartWallTest, VolumeCommandsSetEveryCart) {
  // A 1 with 400 zeros is beyond even a double, whose largest value is about 1.8e308. Both strings
  // are named variables because the table below keeps only pointers to their characters.
  const std::string kHugePercent = "CARTWALL VOLUME +1" + std::string(400, '0') + "%";
  const std::string kHugeDecibel = "CARTWALL VOLUME -1" + std::string(400, '0') + ",5";
  // One command with the volume in dB that the carts have before it and the one expected after it.
  struct TCase {
    float Before;
    const char* Command;
    float After;
  };
  // A percentage is a linear gain, with dB = 20 * log10(gain) and -999 for silence. Unsigned it
  // sets the gain: 50% is 0.5, or -6.0206. Signed it is added to the gain: -25% on 0.5 gives 0.25,
  // or -12.0412. Twenty nines are about 1e18 as a gain, hence 360. A number without a percent sign
  // is in dB, with point or comma. Text that does not parse leaves the volume alone.
  const TCase cases[] = {
      {0, "CARTWALL VOLUME 50%", -6.0206f},   {0, "CARTWALL VOLUME -100%", -999},
      {0, "CARTWALL VOLUME -3.5", -3.5f},     {0, "CARTWALL VOLUME -3,5", -3.5f},
      {0, "CARTWALL VOLUME +100%", 6.0206f},  {-6.0206f, "CARTWALL VOLUME -25%", -12.0412f},
      {-2, "CARTWALL VOLUME 4", 4},           {-2, "CARTWALL VOLUME  0%", -999},
      {-2, "CARTWALL VOLUME 50", 50},         {-2, "CARTWALL VOLUME 99999999999999999999%", 360},
      {-2, "CARTWALL VOLUME", -2},            {-2, "CARTWALL VOLUME 5%x", -2},
      {999, "CARTWALL VOLUME +1%", 999},
      // Numbers beyond any range ask nothing (they are no error of the wall).
      {-2, kHugePercent.c_str(), -2},         {-2, kHugeDecibel.c_str(), -2},
  };
  for (const TCase& c : cases) {
    // Set anew for each case, because signed percentages build on the volume that is there.
    for (int32_t i = 0; i < 3; ++i) Cart(i).SetVolume(c.Before);
    Command(c.Command);
    for (int32_t i = 0; i < 3; ++i) EXPECT_NEAR(Cart(i).GetVolume(), c.After, 0.01) << c.Command;
  }
  // A step applies to each cart's own volume.
  const float before[3] = {0, -6.0206f, -999};
  // Adding 0.5 to the gains 1, 0.5 and 0 gives 1.5, 1 and 0.5, which is 3.5218, 0 and -6.0206 dB.
  // Even a silent cart is raised by a step.
  const float after[3] = {3.5218f, 0, -6.0206f};
  for (int32_t i = 0; i < 3; ++i) Cart(i).SetVolume(before[i]);
  Command("CARTWALL VOLUME +50%");
  for (int32_t i = 0; i < 3; ++i) EXPECT_NEAR(Cart(i).GetVolume(), after[i], 0.01) << i;
}

TEST_F(CartWallTest, ASetSavedAndLoadedAgainGivesTheSameSet) {
  Fill(Cart(0), {Item("A", 1.0), Item("B", 2.0)});
  Fill(Cart(2), {Item("C", 1.0)});
  Cart(0).GetStack()->SetTitle("Jingles");
  Cart(0).SetStartTrigger(2, true);
  Cart(0).SetFadeTrigger(2, true);
  Cart(2).SetStopTrigger(0, true);
  // Taken before saving, as the reference for the comparison at the end.
  const std::string before = SetXML();
  const std::string path = (fDir.Path() / "set.qxc").string();
  SaveCartSetFile(TRef<ICartWallControl>(&Wall()), path);
  {
    TRef<ISXMLDocument> saved = CreateXMLDocFromFile(path);
    EXPECT_EQ(saved->GetDocumentElement()->GetNodeName(), "TessaronCartwall");
    EXPECT_EQ(saved->GetDocumentElement()->GetAttribute("Version"), "2");
  }
  // START and FADE for the same target, in that order; flags that are off are not written.
  EXPECT_NE(before.find(R"(<Trigger type="START" player="2"/>)"), std::string::npos) << before;
  EXPECT_LT(before.find(R"(type="START" player="2")"), before.find(R"(type="FADE" player="2")"));
  EXPECT_EQ(before.find(R"(type="STOP" player="2")"), std::string::npos);

  Timed([&] { Wall().CloseAll(); });
  EXPECT_EQ(Cart(0).GetState(), psEmpty);
  // CloseAll clears the triggers along with the stacks, so the flags found after loading must come
  // from the file.
  EXPECT_FALSE(Cart(0).GetStartTrigger(2));
  Timed([&] { LoadCartSetFile(TRef<ICartWallControl>(&Wall()), path); });
  // Only these two carts have saved items; cart 1 had an empty slot and has nothing to wait for.
  for (int32_t i : {0, 2}) WaitLoaded(Cart(i));
  EXPECT_EQ(Title(Cart(0)), "A");
  EXPECT_EQ(Cart(0).GetStack()->GetTitle(), "Jingles");
  EXPECT_TRUE(Cart(0).GetStartTrigger(2));
  EXPECT_TRUE(Cart(2).GetStopTrigger(0));
  EXPECT_EQ(Cart(1).GetState(), psEmpty);
  // Comparing the whole text also covers what is not checked one by one above, such as the order
  // of the entries in the stack.
  EXPECT_EQ(SetXML(), before);
}

TEST_F(CartWallEightTest, ASetLoadedWhileACartPlaysLeavesThatCartAloneAndClosesCartsWithoutSlot) {
  Fill(Cart(0), {Item("Playing", 30.0)});
  Fill(Cart(5), {Item("Old", 1.0)});
  Cart(0).Start();
  Settle();
  // A set of a three-cart wall, with a trigger for a cart it does not know.
  const std::string a = Item("New0", 1.0)->AsFile()->GetFilename();
  const std::string b = Item("New1", 1.0)->AsFile()->GetFilename();
  // Slots go to carts by position. Slot 0 meets the playing cart and is passed over, slot 1 fills
  // cart 1, slot 2 is empty. Player 9 lies outside this wall's 0 to 7 and LOUDER is no trigger
  // type; both are dropped without an error.
  const std::string path = WriteFile(
      "three.qxc",
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><TessaronCartwall Version=\"2\"><CartWall>"
      "<CartSlot><Stack><PlaylistItem Class=\"File\"><Filename>" + a + "</Filename><Title>New0</Title></PlaylistItem>"
      "</Stack><Triggers/></CartSlot>"
      "<CartSlot><Stack><PlaylistItem Class=\"File\"><Filename>" + b + "</Filename><Title>New1</Title></PlaylistItem>"
      "</Stack><Triggers><Trigger type=\"START\" player=\"2\"/><Trigger type=\"START\" player=\"9\"/>"
      "<Trigger type=\"LOUDER\" player=\"3\"/></Triggers></CartSlot>"
      "<CartSlot><Stack/></CartSlot></CartWall></TessaronCartwall>");
  Timed([&] { LoadCartSetFile(TRef<ICartWallControl>(&Wall()), path); });
  WaitLoaded(Cart(1));
  EXPECT_EQ(Cart(0).GetState(), psPlaying);
  EXPECT_EQ(Title(Cart(0)), "Playing");
  EXPECT_EQ(Cart(0).GetStack()->GetCount(), 1);
  EXPECT_EQ(Title(Cart(1)), "New1");
  EXPECT_TRUE(Cart(1).GetStartTrigger(2));
  // The trigger of unknown type named player 3, so this shows that it was not taken for a START.
  EXPECT_FALSE(Cart(1).GetStartTrigger(3));
  EXPECT_EQ(Cart(2).GetState(), psEmpty);
  // Cart 5 lies beyond the three slots. It is emptied, although the file says nothing about it.
  EXPECT_EQ(Cart(5).GetState(), psEmpty);
  EXPECT_EQ(Cart(5).GetStack()->GetCount(), 0);
}

TEST_F(CartWallFiveTest, OlderSetFormsLoad) {
  const std::string one = Item("One", 1.0)->AsFile()->GetFilename();
  const std::string two = Item("Two", 1.0)->AsFile()->GetFilename();
  const std::string three = Item("Three", 1.0)->AsFile()->GetFilename();
  // The first form: each slot is the item itself with its triggers inside;
  // then slots with "Content"; an empty slot; a document element of another
  // name with a "Cartwall" child.
  const std::string path = WriteFile(
      "old.qxc",
      "<?xml version=\"1.0\"?><OldCartwall><Other/><Cartwall>"
      "<File><Filename>" + one + "</Filename><Title>One</Title><Trigger type=\"STOP\">3</Trigger>"
      "<Trigger type=\"FADE\"> 1 </Trigger><Trigger type=\"START\">7</Trigger></File>"
      "<EmptySlot/>"
      "<CartSlot><Content><PlaylistItem Class=\"File\"><Filename>" + two + "</Filename><Title>Two</Title>"
      "</PlaylistItem></Content><Triggers><Trigger type=\"START\" player=\"0\"/></Triggers></CartSlot>"
      "<PlaylistItem Class=\"MP3File\"><Filename>" + three + "</Filename><Title>Three</Title></PlaylistItem>"
      "</Cartwall><CartWall><CartSlot/></CartWall></OldCartwall>");
  Timed([&] { LoadCartSetFile(TRef<ICartWallControl>(&Wall()), path); });
  for (int32_t i = 0; i < 5; ++i) WaitLoaded(Cart(i));
  EXPECT_EQ(Title(Cart(0)), "One");
  EXPECT_TRUE(Cart(0).GetStopTrigger(3));
  EXPECT_TRUE(Cart(0).GetFadeTrigger(1));
  EXPECT_EQ(Cart(1).GetState(), psEmpty);
  EXPECT_EQ(Title(Cart(2)), "Two");
  EXPECT_TRUE(Cart(2).GetStartTrigger(0));
  EXPECT_EQ(Title(Cart(3)), "Three");
  // The class name MP3File from the older form yields an ordinary File item.
  EXPECT_EQ(Cart(3).GetItem()->GetObjectClassID(), "File");
  EXPECT_EQ(Cart(4).GetState(), psEmpty);
  // Saved again, the set is written in the present form.
  const std::string saved = SetXML();
  EXPECT_EQ(saved.find("Content"), std::string::npos);
  EXPECT_NE(saved.find(R"(<Trigger type="STOP" player="3"/>)"), std::string::npos);
}

TEST_F(CartWallTest, ASetThatDoesNotReadRaisesAndChangesNothing) {
  Fill(Cart(0), {Item("Kept", 1.0)});
  // A trigger belongs to the state that must survive, so a failed load may not clear the flags
  // either.
  Cart(0).SetStartTrigger(1, true);
  const std::string good = Item("Good", 1.0)->AsFile()->GetFilename();
  // This valid slot stands before the bad one in the cases below. A loader that filled carts while
  // still reading would have replaced "Kept" before it met the error, so an unchanged wall shows
  // that the set is read completely first.
  const std::string slot = "<CartSlot><Stack><PlaylistItem Class=\"File\"><Filename>" + good +
                           "</Filename></PlaylistItem></Stack></CartSlot>";
  // A name for the failure message and the content of the file.
  struct TCase {
    const char* Name;
    std::string Text;
  };
  const TCase cases[] = {
      {"not XML", "<TessaronCartwall><CartWall><CartSlot>"},
      {"empty file", ""},
      {"trigger index no number", "<TessaronCartwall><CartWall>" + slot +
                                      "<CartSlot><Triggers><Trigger type=\"START\" player=\"one\"/></Triggers>"
                                      "</CartSlot></CartWall></TessaronCartwall>"},
      {"trigger text no number", "<TessaronCartwall><CartWall>" + slot +
                                     "<File><Trigger type=\"START\">x</Trigger></File></CartWall></TessaronCartwall>"},
      {"unknown class", "<TessaronCartwall><CartWall>" + slot +
                            "<CartSlot><Content><Spaceship/></Content></CartSlot></CartWall></TessaronCartwall>"},
      {"not playable", "<TessaronCartwall><CartWall>" + slot +
                           "<CartSlot><Stack><PlaylistItem Class=\"Break\"/></Stack></CartSlot>"
                           "</CartWall></TessaronCartwall>"},
  };
  const std::string before = SetXML();
  for (const TCase& c : cases) {
    const std::string path = WriteFile("bad.qxc", c.Text);
    std::string error;
    // The exception is caught inside the callable and leaves it as text only; an empty string
    // afterwards means that nothing was thrown.
    Timed([&] {
      try {
        LoadCartSetFile(TRef<ICartWallControl>(&Wall()), path);
      } catch (const Exception& e) {
        error = e.what();
      }
    });
    EXPECT_FALSE(error.empty()) << c.Name;
    Settle();
    EXPECT_EQ(SetXML(), before) << c.Name;
    EXPECT_EQ(Cart(0).GetState(), psLoaded) << c.Name;
  }
  // A missing file is an error too; a file without a cartwall loads nothing.
  EXPECT_THROW(LoadCartSetFile(TRef<ICartWallControl>(&Wall()), (fDir.Path() / "missing.qxc").string()), Exception);
  // A document element without a cartwall child raises no error and closes no cart, unlike a
  // cartwall with too few slots, which empties the carts left over.
  Timed([&] { LoadCartSetFile(TRef<ICartWallControl>(&Wall()), WriteFile("none.qxc", "<TessaronCartwall/>")); });
  EXPECT_EQ(SetXML(), before);
}

TEST_F(CartWallTest, NextAndPreviousWalkTheStackAndCloseAllKeepsPlayingCarts) {
  Fill(Cart(0), {Item("First", 1.0), Item("Second", 1.0), Item("Third", 1.0)});
  Fill(Cart(1), {Item("Busy", 30.0)});
  // The stack stands at its first entry, so PREVIOUS wraps to the last, and the NEXT after it
  // wraps back to the first.
  Timed([&] { Command("CARTWALL 1 PREVIOUS"); });
  EXPECT_EQ(Title(Cart(0)), "Third");
  Timed([&] { Command("CARTWALL 1 NEXT"); });
  EXPECT_EQ(Title(Cart(0)), "First");
  // The index counts from 0, so 1 is the second entry.
  Timed([&] { Cart(0).SetStackIndex(1); });
  WaitLoaded(Cart(0));
  EXPECT_EQ(Title(Cart(0)), "Second");
  Cart(1).Start();
  Settle();
  Timed([&] { Command("CARTWALL CLOSE ALL"); });
  EXPECT_EQ(Cart(0).GetState(), psEmpty);
  EXPECT_EQ(Cart(0).GetStack()->GetCount(), 0);
  EXPECT_EQ(Cart(1).GetState(), psPlaying);
}


TEST_F(CartWallTest, AWallFreedWhileCartsPlayAndLoadStopsThemAndLeavesNoThread) {
  Settle();
  // Counted before the first use of Cart(), which builds the wall, so threads that come with the
  // wall are included in the comparison at the end.
  const size_t threadsBefore = ThreadCount();
  Fill(Cart(0), {Item("Playing", 30.0)});
  Cart(0).Start();
  Settle();
  ASSERT_EQ(Cart(0).GetState(), psPlaying);
  // A weak reference watches the playing source without keeping it alive, which would defeat the
  // check below.
  TWeakRef<IAudioSource> playing(Cart(0).GetSource());
  TRef<TSlowItem> slow = CreateObject<TSlowItem>(Inst());
  slow->SetFilename(Item("Slow", 2.0)->AsFile()->GetFilename());
  // Added directly and not through Fill(), whose wait for the load would run out while the build
  // is held.
  Cart(1).GetStack()->Add(TRef<IInterface>(static_cast<IPlaylistItem*>(slow.get())));
  // Returns once the build has begun, so the wall is certain to be freed in the middle of a load.
  slow->WaitEntered();
  EXPECT_EQ(Cart(1).GetState(), psLoading);
  // Freeing waits for the build that is still running.
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    slow->Go();
  });
  Timed([&] { fWall = nullptr; });
  release.join();
  Settle();
  EXPECT_TRUE(playing.Expired());
  // The source of the held build was finished only while the wall was going, and it must not be
  // left behind either.
  EXPECT_FALSE(slow->SourceAlive());
  // Threads of sources (file readers) end shortly after their sources.
  for (int i = 0; i < 200 && ThreadCount() > threadsBefore; ++i) Advance(10);
  // Not an equality, as threads that were there at the first count may have ended since.
  EXPECT_LE(ThreadCount(), threadsBefore);
}

// Counts from a configuration typed wrong.
class CartWallBadCountTest : public CartWallTest {
 protected:
  std::string ConfigText() override { return "[Cartwall]\nPlayerCountX=-4\nPlayerCountY=1000000\n"; }
};

TEST_F(CartWallBadCountTest, ANegativeOrHugeCountGivesABoundedWall) {
  // The negative count becomes 0 and the huge one is cut to 100. Zero columns by 100 rows leave no
  // carts, so even index 0 is out of range.
  EXPECT_EQ(Wall().GetPlayerCountX(), 0);
  EXPECT_EQ(Wall().GetPlayerCountY(), 100);
  EXPECT_EQ(Wall().GetPlayerCount(), 0);
  EXPECT_THROW(Wall().GetPlayer(0), Exception);
  // With no carts, neither the command for the whole wall nor the one for a single cart may raise
  // an error.
  Command("CARTWALL STOP ALL");
  Command("CARTWALL 1 START");
  EXPECT_EQ(SetXML().find("CartSlot"), std::string::npos);
}

TEST_F(CartWallEightTest, AnItemThatFadesOnStopFadesToItsEndBeforeTheStackMovesOn) {
  ICartPlayerControl& cart = Cart(0);
  TRef<IPlaylistItem> fading = Item("Fading", 30.0);
  // Adds the option to those the item has, so its other options stay as they were.
  fading->SetOptions(fading->GetOptions() + pioFadeOnStop);
  Fill(cart, {fading, Item("After", 1.0)});
  cart.Start();
  Run(500);
  Timed([&] { cart.Stop(); });
  // The fade (1.5 s for the carts here) is heard, not cut.
  EXPECT_EQ(cart.GetState(), psFading);
  EXPECT_EQ(Title(cart), "Fading");
  // One second into a fade of 1.5 s the cart must still be fading. The 1500 ms after that take it
  // past the end, and only then may "After" be loaded.
  Run(1000);
  EXPECT_EQ(cart.GetState(), psFading);
  Run(1500);
  WaitLoaded(cart);
  EXPECT_EQ(cart.GetState(), psLoaded);
  EXPECT_EQ(Title(cart), "After");
}

TEST_F(CartWallTest, ASetWithMoreSlotsThanCartsFillsTheCartsThereAre) {
  std::string slots;
  // Six slots meet three carts. Player 5 is a valid target within the set, but this wall has only
  // 0 to 2.
  for (int i = 0; i < 6; ++i)
    slots += "<CartSlot><Stack><PlaylistItem Class=\"File\"><Filename>" +
             Item("Slot" + std::to_string(i), 1.0)->AsFile()->GetFilename() + "</Filename><Title>Slot" +
             std::to_string(i) + "</Title></PlaylistItem></Stack><Triggers><Trigger type=\"STOP\" player=\"5\"/>"
             "</Triggers></CartSlot>";
  const std::string path = WriteFile("six.qxc", "<TessaronCartwall Version=\"2\"><CartWall>" + slots +
                                                    "</CartWall></TessaronCartwall>");
  Timed([&] { LoadCartSetFile(TRef<ICartWallControl>(&Wall()), path); });
  for (int32_t i = 0; i < 3; ++i) {
    WaitLoaded(Cart(i));
    EXPECT_EQ(Title(Cart(i)), "Slot" + std::to_string(i));
    // The target 5 is dropped, not moved to a cart that exists, so no stop flag may be set.
    for (int32_t t = 0; t < 3; ++t) EXPECT_FALSE(Cart(i).GetStopTrigger(t));
  }
}

}  // namespace
}  // namespace tessaron::test
