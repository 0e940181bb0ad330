// The playout engine on the no-audio device and the virtual clock: the
// playback controls and the cartwall it makes and answers for the instance,
// desktops and templates saved and loaded (and files that do not read), the
// core actions driving its playback controls, the players on air, and an
// engine finalised while everything plays.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "app/BaseModule.h"
#include "framework/BaseMessage.h"
#include "framework/MessageDispatcher.h"
#include "framework/UpdateScope.h"
#include "interfaces/Actions.h"
#include "interfaces/Cartwall.h"
#include "model/CoreActions.h"
#include "model/EventList.h"
#include "model/Factory.h"
#include "model/Playlist.h"
#include "model/PlaylistItemFactory.h"
#include "model/QXPPlaylistStorage.h"
#include "model/RecycleBinPlaylist.h"
#include "model/SilencePlaylistItem.h"
#include "model/StringActions.h"
#include "playout/PlaybackControl.h"
#include "playout/PlaybackEngine.h"
#include "playout/PlayoutTestSupport.h"
#include "support/TestSupport.h"

namespace tessaron::test {
namespace {

using TTitles = std::vector<std::string>;


std::string ReadText(const std::string& iPath) {
  std::ifstream in(iPath, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The desktop's text without its informational program version.
std::string WithoutProgramVersion(const std::string& iText) {
  return std::regex_replace(iText, std::regex(" ProgramVersion=\"[^\"]*\""), "");
}

// Counts how often a desktop's items are read.
std::atomic<int> gCountedSilenceReads{0};

class TCountedSilence : public TSilencePlaylistItem {
 public:
  TESSARON_CLASS_ATTRIBUTES(TCountedSilence, .ID = "CountedSilence", .Description = "Counted silence");
  using TSilencePlaylistItem::TSilencePlaylistItem;

 protected:
  void LoadFieldsFromXML(const TRef<ISXMLNode>& iNode) override {
    ++gCountedSilenceReads;
    TSilencePlaylistItem::LoadFieldsFromXML(iNode);
  }
};

// An engine whose handling of a player message can be held on the dispatch
// thread right after it took the playback control or the wall the message
// names, until the test lets it go on.
class THeldEngine : public TPlaybackEngine {
 public:
  using TPlaybackEngine::TPlaybackEngine;

  TRef<IPlaybackControl> GetPlaybackControl(int32_t iIndex) override {
    TRef<IPlaybackControl> control = TPlaybackEngine::GetPlaybackControl(iIndex);
    HoldHere();
    return control;
  }
  TRef<ICartWallControl> GetCartwallControl() override {
    TRef<ICartWallControl> wall = TPlaybackEngine::GetCartwallControl();
    HoldHere();
    return wall;
  }
  // The next look-up on the dispatch thread holds.
  void Arm() {
    std::lock_guard g(fLock);
    fArmed = true;
  }
  bool WaitHeld() {
    std::unique_lock g(fLock);
    return fChanged.wait_for(g, std::chrono::seconds(60), [&] { return fHeld; });
  }
  void Let() {
    std::lock_guard g(fLock);
    fLet = true;
    fChanged.notify_all();
  }

 private:
  void HoldHere() {
    if (!TMessageDispatcher::InDispatchCallback()) return;
    std::unique_lock g(fLock);
    if (!fArmed) return;
    fArmed = false;
    fHeld = true;
    fChanged.notify_all();
    fChanged.wait_for(g, std::chrono::seconds(60), [&] { return fLet; });
  }

  std::mutex fLock;
  std::condition_variable fChanged;
  bool fArmed = false;
  bool fHeld = false;
  bool fLet = false;
};

class EngineTest : public PlayoutFixture {
 protected:
  // The decks do not load by themselves: what a desktop holds and whether
  // it changed must not hang on a deck's load ending before or after a step.
  std::string ConfigText() override {
    std::string decks;
    for (const char* deck : {"Player0_0", "Player0_1", "Player1_0", "Player1_1"})
      decks += std::string("[") + deck + "]\nAutoLoad=off\n";
    return "[General]\nPlaylistCount=2\n[Playlist0]\nPrebufferCount=0\nMaxHistoryCount=100\n"
           "[Playlist1]\nPrebufferCount=0\nMaxHistoryCount=100\n" +
           decks;
  }
  void AddCreators(TInstanceServiceCreators& ioCreators) override {
    AddRecycleBinServiceCreator(ioCreators);
    // Desktops, playlist files and actions make their objects through the factory.
    ioCreators.Factory = [](const TRef<IInstanceData>& iInstance) {
      TRef<IFactory> factory(MakeRef<TFactory>(iInstance.get()).get());
      RegisterItemModelClasses(factory);
      RegisterQXPPlaylistStorages(factory);
      RegisterCoreActionClasses(factory);
      const TInstanceObjectClass& counted = ClassOf<TCountedSilence>();
      factory->RegisterClass(IPlaylistItem::IID, counted.CreateAdapter(), counted.GetClassPriority());
      return factory;
    };
  }
  void TearDown() override {
    if (fEngine)
      Timed([&] {
        fEngine->Finalize();
        fEngine = nullptr;
      });
    PlayoutFixture::TearDown();
  }

  TPlaybackEngine& Engine() {
    if (!fEngine)
      Timed([&] {
        fEngine = CreateObject<TPlaybackEngine>(Inst());
        fEngine->Initialize();
      });
    return *fEngine;
  }
  // An engine whose handling of a player's report can be held (made instead of the plain one).
  THeldEngine& HeldEngine() {
    THeldEngine* engine = nullptr;
    Timed([&] {
      TRef<THeldEngine> made = CreateObject<THeldEngine>(Inst());
      made->Initialize();
      engine = made.get();
      fEngine = made;
    });
    Settle();
    return *engine;
  }
  // Posts a player's report to the engine as the player itself would.
  void Report(const std::string& iType, TObjectID iSender, int32_t iPlayerType, int32_t iControl, int32_t iPlayer) {
    fInstance->GetMessageDispatcher()->PostMessage(
        Engine().GetMessageHandle(),
        TRef<IBaseMessage>(new TBaseMessage(
            iSender, iType, TVariantArray{TVariant(iPlayerType), TVariant(iControl), TVariant(iPlayer)})));
  }
  IPlaybackControl& Control(int32_t iIndex) { return *Engine().GetPlaybackControl(iIndex); }
  ICartWallControl& Wall() { return *Engine().GetCartwallControl(); }
  ICartPlayerControl& Cart(int32_t iIndex) { return *Wall().GetPlayer(iIndex); }

  void Add(int32_t iControl, const TRef<IPlaylistItem>& iItem) {
    Timed([&] { Control(iControl).Add(TRef<IInterface>(iItem)); });
    Settle();
  }
  TTitles Titles(int32_t iControl) {
    TTitles result;
    IPlaybackControl& control = Control(iControl);
    TReadScope read(control);
    for (int32_t i = 0; i < control.GetCount(); ++i) result.push_back(control.GetItem(i)->GetTitle());
    return result;
  }
  TTitles StackTitles(int32_t iCart) {
    TTitles result;
    TRef<IPlaylist> stack = Cart(iCart).GetStack();
    for (int32_t i = 0; i < stack->GetCount(); ++i) result.push_back(stack->GetItem(i)->GetTitle());
    return result;
  }
  // Time moves on until the cart has left the loading states.
  void WaitLoaded(ICartPlayerControl& iCart) {
    for (int i = 0; i < 1000; ++i) {
      Settle();
      const TPlayerState state = iCart.GetState();
      if (state != psLoading && !(state == psEmpty && iCart.GetStack()->GetCount() > 0)) return;
      Advance(10);
    }
  }
  void FillCart(int32_t iCart, const TRef<IPlaylistItem>& iItem) {
    Cart(iCart).GetStack()->Add(TRef<IInterface>(iItem));
    WaitLoaded(Cart(iCart));
  }
  // Time moves on until no deck is still loading (decks load the next
  // entries by themselves, and an entry a loading deck holds stays when its
  // list is cleared).
  void WaitDecksLoaded() {
    for (int i = 0; i < 1000; ++i) {
      Settle();
      bool loading = false;
      for (int32_t c = 0; c < Engine().GetPlaybackControlCount(); ++c)
        for (int32_t p = 0; p < Control(c).GetPlayerCount(); ++p)
          loading = loading || Control(c).GetPlayer(p)->GetState() == psLoading;
      // The change a deck reports as its load ends is posted after its
      // state is set: one more round lets the engine handle it.
      if (!loading) return Settle();
      Advance(10);
    }
  }
  // Time moves on until a deck of the control plays (false when none does within iMilliseconds).
  bool WaitPlaying(int32_t iControl, uint64_t iMilliseconds = 3000) {
    for (uint64_t t = 0; t < iMilliseconds; t += 10) {
      if (PlayingDeck(iControl) >= 0) return true;
      Advance(10);
    }
    return PlayingDeck(iControl) >= 0;
  }
  int32_t PlayingDeck(int32_t iControl) {
    IPlaybackControl& control = Control(iControl);
    for (int32_t p = 0; p < control.GetPlayerCount(); ++p)
      if (control.GetPlayer(p)->GetState() == psPlaying) return p;
    return -1;
  }
  std::string Path(const std::string& iName) { return (fDir.Path() / iName).string(); }
  std::string WriteFile(const std::string& iName, const std::string& iText) {
    const std::string path = Path(iName);
    std::ofstream(path, std::ios::binary) << iText;
    return path;
  }
  template <class T = IAction>
  TRef<T> NewAction(const std::string& iClassID) {
    for (auto& c : fInstance->GetFactory()->GetClasses(IAction::IID))
      if (c->GetClassID() == iClassID) return Supports<T>(c->CreateInstance(Inst()));
    ADD_FAILURE() << "no class " << iClassID;
    return {};
  }
  // Runs the action for playlist iPlaylist; the message of its error, "no error" when none.
  std::string Run(const std::string& iClassID, const std::string& iData = {}, int32_t iPlaylist = 0) {
    TRef<IAction> action = NewAction(iClassID);
    if (!iData.empty()) Supports<IBaseStringAction>(action)->SetData(iData);
    std::string result = "no error";
    Timed([&] {
      try {
        action->Execute(iPlaylist, 0);
      } catch (const Exception& e) {
        result = e.Message();
      }
    });
    Settle();
    return result;
  }
  // A desktop with "One" (history) and "Two" in playlist 1, "Three" in
  // playlist 2 and "Jingle" on cart 1.
  void FillDesktop() {
    Add(0, Item("One", 5.0));
    Add(0, Item("Two", 5.0));
    Add(1, Item("Three", 3.0));
    Timed([&] {
      IPlaybackControl& control = Control(0);
      TUpdateScope update(control);
      control.GetMetadata(0)->SetState(pisHistory);
      control.GetMetadata(1)->SetFlags(TPlaylistItemFlags{pifDummy});
    });
    FillCart(0, Item("Jingle", 2.0));
    WaitDecksLoaded();
  }

  TRef<TPlaybackEngine> fEngine;
};

// ---- the engine and the instance -----------------------------------------------------

TEST_F(EngineTest, InitializeMakesTheConfiguredControlsAndTheCartwallAndTheInstanceAnswersWithIt) {
  EXPECT_FALSE(fInstance->GetEngine());
  ASSERT_EQ(Engine().GetPlaybackControlCount(), 2);
  for (int32_t i = 0; i < 2; ++i) EXPECT_EQ(Control(i).GetIndex(), i);
  EXPECT_THROW(Engine().GetPlaybackControl(2), ERangeError);
  EXPECT_THROW(Engine().GetPlaybackControl(-1), ERangeError);
  ASSERT_TRUE(Engine().GetCartwallControl());
  EXPECT_TRUE(SameObject(fInstance->GetEngine(), TRef<IEngine>(fEngine)));
  TRef<IEngineInfo> info = fInstance->GetEngineInfo();
  EXPECT_TRUE(SameObject(info, TRef<IEngineInfo>(fEngine)));
  EXPECT_EQ(info->GetPlaybackControlCount(), 2);
  EXPECT_EQ(info->GetPlayerCount(1), Control(1).GetPlayerCount());
  EXPECT_EQ(info->GetCartPlayerCount(), Wall().GetPlayerCount());
  try {
    info->SetCartPlayerCount(12);
    ADD_FAILURE() << "no error";
  } catch (const EMessage& e) {
    EXPECT_EQ(e.Message(), "CartPlayerCount cannot be set at runtime.");
  }
  Timed([&] { fEngine->Finalize(); });
  EXPECT_FALSE(fInstance->GetEngine());
  EXPECT_EQ(fEngine->GetPlaybackControlCount(), 0);
  EXPECT_FALSE(fEngine->GetCartwallControl());
}

TEST_F(EngineTest, CartwallOnlyMakesNoPlaybackControlsAndADisabledCartwallNoWall) {
  struct TCase {
    bool CartwallOnly;
    bool Enabled;
    int32_t Controls;
    bool Wall;
  };
  for (const TCase& c : {TCase{true, true, 0, true}, TCase{false, false, 2, false}, TCase{true, false, 0, false}}) {
    SCOPED_TRACE(std::string(c.CartwallOnly ? "cartwall only" : "full") + (c.Enabled ? ", enabled" : ", disabled"));
    fInstance->GetConfig()->WriteOnOff(MainConfigCategory, "Cartwall", "Enabled", c.Enabled);
    TRef<TPlaybackEngine> engine;
    Timed([&] {
      engine = CreateObject<TPlaybackEngine>(Inst(), c.CartwallOnly);
      engine->Initialize();
    });
    EXPECT_EQ(engine->GetPlaybackControlCount(), c.Controls);
    EXPECT_EQ(bool(engine->GetCartwallControl()), c.Wall);
    EXPECT_EQ(fInstance->GetEngineInfo()->GetCartPlayerCount(), c.Wall ? 3 : 0);
    Timed([&] {
      engine->Finalize();
      engine = nullptr;
    });
  }
}

TEST_F(EngineTest, AnEngineLetGoWithoutFinalizeLeavesTheInstancesClients) {
  Engine();
  EXPECT_TRUE(fInstance->GetEngine());
  Timed([&] { fEngine = nullptr; });
  EXPECT_FALSE(fInstance->GetEngine());
  EXPECT_EQ(fInstance->GetEngineInfo()->GetPlaybackControlCount(), 2);
}

// ---- desktops -------------------------------------------------------------------------

TEST_F(EngineTest, ADesktopSavedLoadedAndSavedAgainGivesTheSameDocument) {
  FillDesktop();
  Wall().SetOptions(Wall().GetOptions() + cwcoSaveWithDesktop);
  const std::string first = Path("first.qxd");
  Timed([&] { Engine().SaveDesktopAs(first); });
  EXPECT_EQ(Engine().GetDesktopFilename(), first);
  EXPECT_FALSE(Engine().GetModified());
  const std::string text = ReadText(first);
  EXPECT_NE(text.find("<Tessaron Version=\"5\" ProgramVersion=\""), std::string::npos) << text;
  EXPECT_NE(text.find("<CartWall>"), std::string::npos);

  Timed([&] { Engine().NewDesktop(); });
  WaitDecksLoaded();
  EXPECT_EQ(Engine().GetDesktopFilename(), "");
  EXPECT_EQ(Titles(0), TTitles{});
  EXPECT_EQ(Titles(1), TTitles{});

  Timed([&] { Engine().LoadDesktop(first); });
  WaitDecksLoaded();
  EXPECT_EQ(Engine().GetDesktopFilename(), first);
  EXPECT_EQ(Titles(0), (TTitles{"One", "Two"}));
  EXPECT_EQ(Titles(1), TTitles{"Three"});
  EXPECT_EQ(StackTitles(0), TTitles{"Jingle"});
  {
    IPlaybackControl& control = Control(0);
    TReadScope read(control);
    EXPECT_EQ(control.GetMetadata(0)->GetState(), pisHistory);
    EXPECT_EQ(control.GetMetadata(1)->GetFlags(), TPlaylistItemFlags{pifDummy});
  }
  WaitLoaded(Cart(0));

  const std::string second = Path("second.qxd");
  Timed([&] { Engine().SaveDesktopAs(second); });
  EXPECT_EQ(WithoutProgramVersion(ReadText(second)), WithoutProgramVersion(text));
}

TEST_F(EngineTest, ADesktopJustLoadedIsUnmodifiedOnceItsDecksHaveLoaded) {
  FillDesktop();
  const std::string first = Path("first.qxd");
  Timed([&] { Engine().SaveDesktopAs(first); });
  Timed([&] { Engine().NewDesktop(); });
  WaitDecksLoaded();
  Timed([&] { Engine().LoadDesktop(first); });
  WaitDecksLoaded();
  EXPECT_EQ(Titles(0), (TTitles{"One", "Two"}));
  EXPECT_FALSE(Engine().GetModified());
  // A real change still counts.
  Add(1, Item("More", 2.0));
  Settle();
  EXPECT_TRUE(Engine().GetModified());
}

// The engine reads each playlist once and moves its entries into the
// control: the result is what the control makes of its element itself,
// with a deck busy with an entry that the desktop holds as well.
TEST_F(EngineTest, ADesktopLoadsAsEachControlReadingItsOwnElementWould) {
  FillDesktop();
  Add(0, Item("OnAir", 10.0));
  auto* deck = dynamic_cast<TOrdinaryPlayerControl*>(Control(0).GetPlayer(0).get());
  ASSERT_NE(deck, nullptr);
  Timed([&] {
    TUpdateScope update(Control(0));
    deck->DoOpen(Control(0).GetItem(2), false, TRef<ISourceControl>());
    deck->DoStart();
  });
  const std::string first = Path("first.qxd");
  Timed([&] { Engine().SaveDesktopAs(first); });
  const std::string text = ReadText(first);
  std::string onAirID;
  {
    TReadScope read(Control(0));
    onAirID = Control(0).GetMetadata(2)->GetUniqueID();
  }
  // Per entry: control, title, state, flags, and where its identity comes
  // from (the entry on air, another entry of the file, or a new one).
  // iPieceEntries: the engine loads the desktop whole (0), or read ahead
  // and taken over in pieces of that many entries; -1: each control reads
  // its own element.
  auto load = [&](int iPieceEntries) {
    if (iPieceEntries == 0) {
      Timed([&] { Engine().LoadDesktop(first); });
    } else if (iPieceEntries > 0) {
      std::unique_ptr<TStagedDesktop> staged = Engine().ReadStagedDesktop(first, size_t(iPieceEntries));
      Timed([&] { Engine().SetModified(true); });
      int pieces = 0;
      bool done = false;
      while (!done) {
        EXPECT_FALSE(staged->Done());
        Timed([&] { done = Engine().TakeOverDesktopPiece(*staged); });
        ++pieces;
      }
      // The file holds three entries for the first control and one for the
      // second: a piece per slice of each, then the rest of the desktop.
      const int slices = (3 + iPieceEntries - 1) / iPieceEntries + 1;
      EXPECT_EQ(pieces, slices + 1) << iPieceEntries;
      EXPECT_TRUE(staged->Done());
      EXPECT_TRUE(Engine().TakeOverDesktopPiece(*staged));
      Settle();
      EXPECT_FALSE(Engine().GetModified()) << iPieceEntries;
    } else {
      TRef<ISXMLNodeList> elements = CreateXMLDocFromFile(first)->GetDocumentElement()->GetChildNodes();
      int32_t control = 0;
      for (int32_t i = 0; i < elements->GetCount(); ++i)
        if (elements->GetItem(i)->GetNodeName() == "PlaybackControl")
          Timed([&] { Control(control++).LoadFromXMLEx(elements->GetItem(i)); });
    }
    Settle();
    std::vector<std::string> result;
    for (int32_t c = 0; c < 2; ++c) {
      IPlaybackControl& control = Control(c);
      TReadScope read(control);
      for (int32_t i = 0; i < control.GetCount(); ++i) {
        TRef<IPlaylistItemMetadata> metadata = control.GetMetadata(i);
        const std::string id = metadata->GetUniqueID();
        const char* identity = id == onAirID ? "on air" : text.find(id) != std::string::npos ? "file" : "new";
        result.push_back(std::to_string(c) + " " + control.GetItem(i)->GetTitle() + " " +
                         EnumValueToKey(TypeInfoOf<TPlaylistItemState>(), metadata->GetState()) + " " +
                         std::to_string(metadata->GetFlags().Bits()) + " " + identity);
      }
    }
    return result;
  };
  const std::vector<std::string> engine = load(0);
  EXPECT_EQ(engine, load(-1));
  for (const int piece : {1, 2, 3}) EXPECT_EQ(engine, load(piece)) << piece;
  // The busy entry stays on top; its copy from the file is told apart from it.
  EXPECT_EQ(engine, (std::vector<std::string>{"0 OnAir Normal 0 on air", "0 One History 0 file",
                                               "0 Two Normal " + std::to_string(TPlaylistItemFlags{pifDummy}.Bits()) +
                                                   " file",
                                               "0 OnAir Normal 0 new", "1 Three Normal 0 file"}));
}

TEST_F(EngineTest, ATemplateCreatesItsPlaylistsAndLeavesTheDesktopUnnamed) {
  FillDesktop();
  const std::string show = Path("show.qxt");
  Timed([&] { Engine().SaveDesktopAs(show); });
  // Saving remembers the template's name.
  EXPECT_EQ(Engine().GetDesktopFilename(), show);
  EXPECT_NE(ReadText(show).find("<CartWall>"), std::string::npos);

  Wall().SetOptions(Wall().GetOptions() - cwcoKeepOpen);
  Timed([&] { Engine().NewDesktop(); });
  WaitDecksLoaded();
  EXPECT_EQ(Titles(0), TTitles{});
  EXPECT_EQ(StackTitles(0), TTitles{});

  Timed([&] { Engine().LoadDesktop(show); });
  WaitDecksLoaded();
  EXPECT_EQ(Titles(0), (TTitles{"One", "Two"}));
  EXPECT_EQ(Titles(1), TTitles{"Three"});
  EXPECT_EQ(StackTitles(0), TTitles{"Jingle"});
  EXPECT_EQ(Engine().GetDesktopFilename(), "");
  try {
    Engine().SaveDesktop();
    ADD_FAILURE() << "no error";
  } catch (const EMessage& e) {
    EXPECT_EQ(e.Message(), "Desktop filename is not set.");
  }

  // A wall that is not saved with templates leaves no element there, and
  // loading such a template keeps the wall's set.
  Wall().SetOptions(Wall().GetOptions() - cwcoSaveWithTemplate);
  const std::string bare = Path("bare.qxt");
  Timed([&] { Engine().SaveDesktopAs(bare); });
  EXPECT_EQ(ReadText(bare).find("<CartWall"), std::string::npos);
  Timed([&] { Engine().LoadDesktop(bare); });
  Settle();
  EXPECT_EQ(StackTitles(0), TTitles{"Jingle"});
}

TEST_F(EngineTest, SurplusPlaybackControlElementsAreIgnoredAndNoEntryComesBackPlaying) {
  const std::string file = WriteFile(
      "three.qxd",
      "<Tessaron Version=\"5\">"
      "<PlaybackControl><Playlist><PlaylistItem Class=\"Silence\" State=\"History\"><Title>H</Title>"
      "</PlaylistItem><PlaylistItem Class=\"Silence\" State=\"Playing\"><Title>A</Title></PlaylistItem>"
      "</Playlist></PlaybackControl>"
      "<Browsers/>"
      "<PlaybackControl><Playlist><PlaylistItem Class=\"Silence\"><Title>B</Title></PlaylistItem></Playlist>"
      "</PlaybackControl>"
      "<PlaybackControl><Playlist><PlaylistItem Class=\"Silence\"><Title>C</Title></PlaylistItem></Playlist>"
      "</PlaybackControl></Tessaron>");
  Timed([&] { Engine().LoadDesktop(file); });
  Settle();
  EXPECT_EQ(Titles(0), (TTitles{"H", "A"}));
  EXPECT_EQ(Titles(1), TTitles{"B"});
  // An entry stored as playing comes back unplayed; history stays history.
  IPlaybackControl& control = Control(0);
  TReadScope read(control);
  EXPECT_EQ(control.GetMetadata(0)->GetState(), pisHistory);
  EXPECT_EQ(control.GetMetadata(1)->GetState(), pisNormal);
}

TEST_F(EngineTest, EachPlaylistOfADesktopIsReadOnce) {
  const std::string file = WriteFile(
      "counted.qxd",
      "<Tessaron Version=\"5\">"
      "<PlaybackControl><Playlist><PlaylistItem Class=\"CountedSilence\"><Title>A</Title></PlaylistItem>"
      "<PlaylistItem Class=\"CountedSilence\"><Title>B</Title></PlaylistItem></Playlist></PlaybackControl>"
      "<PlaybackControl><Playlist><PlaylistItem Class=\"CountedSilence\"><Title>C</Title></PlaylistItem>"
      "</Playlist></PlaybackControl></Tessaron>");
  gCountedSilenceReads = 0;
  Timed([&] { Engine().LoadDesktop(file); });
  Settle();
  EXPECT_EQ(Titles(0), (TTitles{"A", "B"}));
  EXPECT_EQ(Titles(1), TTitles{"C"});
  EXPECT_EQ(gCountedSilenceReads.load(), 3);
}

std::string NestedContainers(int iDepth) {
  std::string open, close;
  for (int i = 0; i < iDepth; ++i) {
    open += "<PlaylistItem Class=\"Container\"><Playlist>";
    close = "</Playlist></PlaylistItem>" + close;
  }
  return open + close;
}

TEST_F(EngineTest, ADesktopThatDoesNotReadRaisesAClearErrorAndChangesNothing) {
  FillDesktop();
  Wall().SetOptions(Wall().GetOptions() + cwcoSaveWithDesktop);
  const std::string good = Path("good.qxd");
  Timed([&] { Engine().SaveDesktopAs(good); });
  const std::string goodControl =
      "<PlaybackControl><Playlist><PlaylistItem Class=\"Silence\"><Title>X</Title></PlaylistItem></Playlist>"
      "</PlaybackControl>";
  struct TCase {
    std::string Name;
    std::string Text;  // empty: no file
    std::string Reason;
  };
  const std::vector<TCase> cases = {
      {"missing.qxd", "", ""},
      {"broken.qxd", "<?xml version=\"1.0\"?><Tessaron><PlaybackControl>", ""},
      {"playlist.qxd", "<Playlist Title=\"Not a desktop\"/>",
       "The file holds no desktop (its document element is \"Playlist\")."},
      {"deep.qxd",
       "<Tessaron>" + goodControl + "<PlaybackControl><Playlist>" + NestedContainers(40) +
           "</Playlist></PlaybackControl></Tessaron>",
       ""},
      {"cart.qxd",
       "<Tessaron>" + goodControl +
           "<CartWall><CartSlot><Stack><PlaylistItem Class=\"Break\"/></Stack></CartSlot></CartWall></Tessaron>",
       "Item is not playable."},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string file = c.Text.empty() ? Path(c.Name) : WriteFile(c.Name, c.Text);
    std::string message = "no error";
    Timed([&] {
      try {
        Engine().LoadDesktop(file);
      } catch (const EMessage& e) {
        message = e.Message();
      }
    });
    Settle();
    const std::string prefix = "Error opening " + file + ": ";
    EXPECT_EQ(message.substr(0, prefix.size()), prefix) << message;
    EXPECT_GT(message.size(), prefix.size()) << message;
    if (!c.Reason.empty()) {
      EXPECT_EQ(message.substr(prefix.size()), c.Reason);
    }
    EXPECT_EQ(Titles(0), (TTitles{"One", "Two"}));
    EXPECT_EQ(Titles(1), TTitles{"Three"});
    EXPECT_EQ(StackTitles(0), TTitles{"Jingle"});
    EXPECT_EQ(Engine().GetDesktopFilename(), good);
  }
}

// Makes every playback control keep an event list.
class TEventsTestModule : public TBaseModule, public virtual IEventsModule {
 public:
  using TBaseModule::TBaseModule;
};

class EngineEventsTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    fInstance->AddModule(TRef<IModule>(CreateObject<TEventsTestModule>(Inst())));
  }
  void AddCreators(TInstanceServiceCreators& ioCreators) override {
    EngineTest::AddCreators(ioCreators);
    ioCreators.ModuleList = [](const TRef<IInstanceData>&) { return TRef<IModuleList>(MakeRef<TModuleList>()); };
  }
  void AddEvent(int32_t iControl, const std::string& iDescription) {
    TRef<IEventListItem> event = CreateEventListItem(Inst());
    event->SetDescription(iDescription);
    event->SetHour("3");
    Control(iControl).GetEventList()->Add(TRef<IInterface>(event));
  }
  std::vector<std::string> Events(int32_t iControl) {
    std::vector<std::string> result;
    TRef<IEventList> events = Control(iControl).GetEventList();
    for (int32_t i = 0; i < events->GetCount(); ++i) result.push_back(events->GetItem(i)->GetDescription());
    return result;
  }
};

TEST_F(EngineEventsTest, EventListsTravelWithTheDesktopWhenAskedAndAreSavedWhenTheEngineEnds) {
  ASSERT_TRUE(Control(0).GetEventList());
  Control(0).SetOptions(Control(0).GetOptions() + plcoSaveEvents);
  Control(1).SetOptions(Control(1).GetOptions() - plcoAutoSaveEvents);
  AddEvent(0, "News");
  AddEvent(1, "Weather");
  const std::string file = Path("events.qxd");
  Timed([&] { Engine().SaveDesktopAs(file); });
  const std::string text = ReadText(file);
  EXPECT_NE(text.find("News"), std::string::npos);
  EXPECT_EQ(text.find("Weather"), std::string::npos);

  Control(0).GetEventList()->Clear();
  Control(1).GetEventList()->Clear();
  Timed([&] { Engine().LoadDesktop(file); });
  Settle();
  EXPECT_EQ(Events(0), std::vector<std::string>{"News"});
  EXPECT_EQ(Events(1), std::vector<std::string>{});

  // At the end only the control that saves its events automatically writes them.
  AddEvent(1, "Traffic");
  const std::string root = fInstance->GetRootFolder();
  Timed([&] {
    fEngine->Finalize();
    fEngine = nullptr;
  });
  EXPECT_NE(ReadText(root + "standard0.qxe").find("News"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(root + "standard1.qxe"));
}

// ---- the core actions on the engine's playback controls --------------------------------

TEST_F(EngineTest, TheCoreActionsDriveTheEnginesPlaybackControls) {
  const std::string song = Item("Song", 30.0)->AsFile()->GetFilename();
  const std::string next = Item("Next", 30.0)->AsFile()->GetFilename();
  Engine();

  EXPECT_EQ(Run("AutomationOn"), "no error");
  EXPECT_TRUE(Control(0).GetAutomation());
  EXPECT_FALSE(Control(1).GetAutomation());

  // Play file: the item goes to the next index and automation starts it.
  EXPECT_EQ(Run("PlayFile", song), "no error");
  ASSERT_TRUE(WaitPlaying(0));
  const int32_t deck = PlayingDeck(0);
  EXPECT_EQ(Control(0).GetPlayer(deck)->GetItem()->AsFile()->GetFilename(), song);
  EXPECT_TRUE(Control(0).GetAutomationPlaying());

  // Insert file: behind the playing item, which plays on.
  EXPECT_EQ(Run("InsertFile", next), "no error");
  {
    IPlaybackControl& control = Control(0);
    TReadScope read(control);
    ASSERT_EQ(control.GetCount(), 2);
    EXPECT_EQ(control.GetItem(1)->AsFile()->GetFilename(), next);
  }
  EXPECT_EQ(PlayingDeck(0), deck);

  // Load playlist on the second control.
  TRef<IPlaylist> list = CreatePlaylist(Inst());
  list->Add(TRef<IInterface>(Item("First", 10.0)));
  list->Add(TRef<IInterface>(Item("Second", 10.0)));
  const std::string listFile = Path("list.qxp");
  list->SaveToFile(listFile);
  EXPECT_EQ(Run("LoadPlaylist", listFile, 1), "no error");
  EXPECT_EQ(Titles(1), (TTitles{"First", "Second"}));
  EXPECT_EQ(PlayingDeck(1), -1);

  // Automation switches of the second control by the action's own playlist.
  TRef<IAction> on = NewAction("AutomationOn");
  on->SetPlaylist(1);
  Timed([&] { on->Execute(0, 0); });
  EXPECT_TRUE(Control(1).GetAutomation());
  TRef<IAction> play = NewAction("AutomationPlay");
  play->SetPlaylist(1);
  Timed([&] { play->Execute(0, 0); });
  Settle();
  ASSERT_TRUE(WaitPlaying(1));
  EXPECT_EQ(Control(1).GetPlayer(PlayingDeck(1))->GetItem()->GetTitle(), "First");

  EXPECT_EQ(Run("AutomationOff"), "no error");
  EXPECT_FALSE(Control(0).GetAutomation());
  EXPECT_TRUE(Control(1).GetAutomation());

  EXPECT_EQ(Run("AutomationOn", {}, 5), "Invalid playlist 5");
}

// ---- players on air and the modified flag ------------------------------------------

TEST_F(EngineTest, PlayersOnAirComeNewestFirstAndChangesMarkTheDesktopModified) {
  const std::string song = Item("Song", 30.0)->AsFile()->GetFilename();
  FillCart(0, Item("Jingle", 30.0));
  Timed([&] { Engine().SaveDesktopAs(Path("desk.qxd")); });
  Settle();
  EXPECT_FALSE(Engine().GetModified());

  EXPECT_EQ(Run("AutomationOn"), "no error");
  EXPECT_EQ(Run("PlayFile", song), "no error");
  ASSERT_TRUE(WaitPlaying(0));
  Settle();
  TRef<IPlayerControl> deck = Control(0).GetPlayer(PlayingDeck(0));
  ASSERT_EQ(Engine().GetActivePlayers().size(), 1u);
  EXPECT_EQ(Engine().GetActivePlayers()[0].get(), deck.get());
  EXPECT_TRUE(Engine().GetModified());

  Timed([&] { Cart(0).Start(); });
  Settle();
  std::vector<TRef<IPlayerControl>> active = Engine().GetActivePlayers();
  ASSERT_EQ(active.size(), 2u);
  EXPECT_EQ(active[0].get(), static_cast<IPlayerControl*>(&Cart(0)));
  EXPECT_EQ(active[1].get(), deck.get());

  Timed([&] { Cart(0).Stop(); });
  Settle();
  active = Engine().GetActivePlayers();
  ASSERT_EQ(active.size(), 1u);
  EXPECT_EQ(active[0].get(), deck.get());

  Engine().SetModified(false);
  EXPECT_FALSE(Engine().GetModified());
  Add(1, Item("More", 2.0));
  EXPECT_TRUE(Engine().GetModified());
}

TEST_F(EngineTest, ThePreListenPlayerAndPlayersOfNoKnownKindLeaveTheDesktopUnmodified) {
  struct TCase {
    std::string Type;
    int32_t PlayerType;
    bool Modified;
    int32_t Changes = -1;  // -1: a message without change bits
  };
  const std::vector<TCase> cases = {
      {"PLAYERCONTROL_CHANGE", ptPFLPlayer, false},
      {"PLAYERCONTROL_START", ptErrorCheck, false},
      {"PLAYERCONTROL_CHANGE", ptOrdinaryPlayer, true},
      {"PLAYERCONTROL_CHANGE", ptCartPlayer, true},
      // A deck's load and its state are not kept in a desktop; its volume
      // and settings are.
      {"PLAYERCONTROL_CHANGE", ptOrdinaryPlayer, false, int32_t(PLAYER_CHANGE_STATE | PLAYER_CHANGE_SOURCE)},
      {"PLAYERCONTROL_CHANGE", ptCartPlayer, false, int32_t(PLAYER_CHANGE_STATE)},
      {"PLAYERCONTROL_CHANGE", ptOrdinaryPlayer, true, int32_t(PLAYER_CHANGE_VOLUME)},
      {"PLAYERCONTROL_CHANGE", ptCartPlayer, true, int32_t(PLAYER_CHANGE_SETTINGS | PLAYER_CHANGE_STATE)},
  };
  Engine();
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Type + " " + std::to_string(c.PlayerType));
    Settle();
    Engine().SetModified(false);
    fInstance->GetMessageDispatcher()->PostMessage(
        Engine().GetMessageHandle(),
        TRef<IBaseMessage>(new TBaseMessage(
            0, c.Type,
            c.Changes < 0 ? TVariantArray{TVariant(c.PlayerType), TVariant(int32_t(-1)), TVariant(0)}
                          : TVariantArray{TVariant(c.PlayerType), TVariant(int32_t(-1)), TVariant(0), TVariant(c.Changes)})));
    Settle();
    EXPECT_EQ(Engine().GetModified(), c.Modified);
    EXPECT_TRUE(Engine().GetActivePlayers().empty());
  }
}

// ---- finalising ----------------------------------------------------------------------

TEST_F(EngineTest, FinalizingWhileCartsAndPlaylistsPlayStopsEverythingAndLeavesNoThread) {
  Settle();
  const size_t threadsBefore = ThreadCount();
  const std::string song = Item("Song", 30.0)->AsFile()->GetFilename();
  FillCart(0, Item("Jingle", 30.0));
  for (int32_t i = 0; i < 2; ++i) {
    TRef<IAction> on = NewAction("AutomationOn");
    on->SetPlaylist(i);
    Timed([&] { on->Execute(0, 0); });
    EXPECT_EQ(Run("PlayFile", song, i), "no error");
    ASSERT_TRUE(WaitPlaying(i));
  }
  Timed([&] { Cart(0).Start(); });
  Settle();
  ASSERT_EQ(Cart(0).GetState(), psPlaying);
  std::vector<TWeakRef<IAudioSource>> sources;
  sources.emplace_back(Cart(0).GetSource());
  for (int32_t i = 0; i < 2; ++i) sources.emplace_back(Control(i).GetPlayer(PlayingDeck(i))->GetSource());
  for (const auto& source : sources) ASSERT_FALSE(source.Expired());

  Timed([&] {
    fEngine->Finalize();
    fEngine = nullptr;
  });
  Settle();
  for (const auto& source : sources) EXPECT_TRUE(source.Expired());
  EXPECT_FALSE(fInstance->GetEngine());
  // Threads of sources (file readers) end shortly after their sources.
  for (int i = 0; i < 200 && ThreadCount() > threadsBefore; ++i) Advance(10);
  EXPECT_LE(ThreadCount(), threadsBefore);
}

// A player's report the dispatch thread is handling while the engine is
// finalised on another thread: the playback control or wall its look-up
// holds goes when Finalize returns, on Finalize's thread (its decks with
// it), and the player is not listed as on air by an engine that let it go.
TEST_F(EngineTest, FinalizeWaitsForAPlayersReportBeingHandledAndTheOwnerGoesWithIt) {
  struct TCase {
    const char* Name;
    int32_t PlayerType;
    int32_t Control;  // -1: the wall
    int32_t Player;
  };
  const TCase cases[] = {{"a cart", ptCartPlayer, -1, 1}, {"a deck", ptOrdinaryPlayer, 0, 1}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    THeldEngine& engine = HeldEngine();
    TWeakRef<IInterface> owner;
    TObjectID sender = 0;
    if (c.Control >= 0) {
      TRef<IPlaybackControl> control = engine.GetPlaybackControl(c.Control);
      owner = TRef<IInterface>(control);
      sender = control->GetPlayer(c.Player)->GetObjectID();
    } else {
      TRef<ICartWallControl> wall = engine.GetCartwallControl();
      owner = TRef<IInterface>(wall);
      sender = wall->GetPlayer(c.Player)->GetObjectID();
    }
    engine.Arm();
    Report("PLAYERCONTROL_START", sender, c.PlayerType, c.Control, c.Player);
    ASSERT_TRUE(engine.WaitHeld());

    std::atomic<bool> finalized{false};
    std::atomic<bool> ownerGone{false};
    std::thread finalizer([&] {
      Timed([&] { engine.Finalize(); });
      ownerGone = owner.Expired();
      finalized = true;
    });
    // Finalize has returned, or waits for the handler.
    EXPECT_TRUE(WaitUntil([&] { return finalized || !engine.GetMessageQueue(); }));
    engine.Let();
    finalizer.join();
    Settle();
    EXPECT_TRUE(ownerGone);
    EXPECT_TRUE(owner.Expired());
    EXPECT_TRUE(engine.GetActivePlayers().empty());
    Timed([&] { fEngine = nullptr; });
  }
}

// A deck's report handled after its playback control let it go (a smaller
// player count) is ignored, as is one naming the deck that took its place;
// that deck's own reports list it and take it off again.
TEST_F(EngineTest, AReportOfADeckThatWentWhileItWasUnderwayIsIgnored) {
  THeldEngine& engine = HeldEngine();
  TRef<IPlaybackControl> control = engine.GetPlaybackControl(0);
  const TObjectID gone = control->GetPlayer(1)->GetObjectID();
  engine.Arm();
  Report("PLAYERCONTROL_START", gone, ptOrdinaryPlayer, 0, 1);
  ASSERT_TRUE(engine.WaitHeld());
  Timed([&] {
    control->SetPlayerCount(1);
    control->SetPlayerCount(2);
  });
  engine.Let();
  Settle();
  EXPECT_TRUE(engine.GetActivePlayers().empty());

  TRef<IPlayerControl> deck = control->GetPlayer(1);
  ASSERT_NE(deck->GetObjectID(), gone);
  Report("PLAYERCONTROL_START", deck->GetObjectID(), ptOrdinaryPlayer, 0, 1);
  Settle();
  std::vector<TRef<IPlayerControl>> active = engine.GetActivePlayers();
  ASSERT_EQ(active.size(), 1u);
  EXPECT_EQ(active[0].get(), deck.get());
  Report("PLAYERCONTROL_STOP", deck->GetObjectID(), ptOrdinaryPlayer, 0, 1);
  Settle();
  EXPECT_TRUE(engine.GetActivePlayers().empty());
}

}  // namespace
}  // namespace tessaron::test
