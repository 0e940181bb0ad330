// The actions that work a playback control: files, network files and
// streams put at the next index, playlist files and database hours loaded,
// inserted and appended, and the automation switches; where each reads the
// next index and starts playback, and which update of the control it holds.
#include <gtest/gtest.h>

#include <thread>

#include "app/DatabaseList.h"
#include "framework/TimeHelpers.h"
#include "interfaces/ItemKinds.h"
#include "model/ActionList.h"
#include "model/ActionTestSupport.h"
#include "model/DatabaseActions.h"
#include "model/PlaybackControlTestSupport.h"
#include "model/StringActions.h"
#include "model/URLActions.h"

namespace tessaron::test {
namespace {

using TCalls = std::vector<std::string>;
using TTitles = std::vector<std::string>;

// Runs playback actions against two fake playback controls and a fake hour database, then compares
// the resulting entries and the recorded engine calls with what each action should cause. The
// controls are real playlists, so insertions take effect, while calls such as AutomationPlay are
// merely noted, with a trailing "+" when made during an update of the control. SetUp installs the
// engine and database in the instance before a test creates actions. Tests that loop over cases
// call ResetControls first when a case changes entries, because the controls live for the whole
// test.
class PlaybackActionsTest : public TActionTest {
 protected:
  void SetUp() override {
    TActionTest::SetUp();
    fEngine = TRef<TFakeControlEngine>(new TFakeControlEngine(Instance(), 2));
    fInstance->fEngine = TRef<IEngine>(fEngine);
    ResetControls();
    // This database answers to the ID "hours", which the tests pass to SetDatabaseID; other IDs
    // are unknown to the list.
    fDatabase = CreateObject<TFakeHourDatabase>(Instance());
    TRef<IDatabaseList> databases(CreateObject<TDatabaseList>(Instance()));
    databases->Add(TRef<IInterface>(static_cast<IDatabase*>(fDatabase.get())));
    fInstance->fDatabases = databases;
  }
  void TearDown() override {
    // The references to the fakes are dropped before the base class tears down the instance they
    // were created with.
    fInstance->fDatabases = nullptr;
    fDatabase = nullptr;
    fEngine = nullptr;
    TActionTest::TearDown();
  }
  // Both controls hold the entries "A" and "B", idle players, next index 0 and no calls.
  void ResetControls() {
    for (auto& control : fEngine->fControls) {
      control->Clear();
      for (const char* title : {"A", "B"}) {
        TRef<IPlaylistItem> item = CreatePlaylistItemByClassID(Instance(), "Silence");
        item->SetTitle(title);
        control->Add(TRef<IInterface>(item));
      }
      // The next index and the player state go back to idle defaults here, so a test must set its
      // own values after calling this, not before.
      control->fNextIndex = 0;
      control->fPlayerActive = false;
      control->ClearCalls();
    }
  }
  TFakePlaybackControl& Control(int32_t iIndex) { return *fEngine->fControls[size_t(iIndex)]; }
  // The message of the error the action raises ("no error" when none).
  std::string Run(const TRef<IAction>& iAction, int32_t iPlaylist = 0) {
    try {
      // The second argument, the caller's time offset, is fixed at 0 here; a test that needs
      // another value has to call Execute itself.
      iAction->Execute(iPlaylist, 0);
    } catch (const Exception& e) {
      return e.Message();
    }
    return "no error";
  }
  // A playlist file of two silence items "X" and "Y"; "X" is marked dummy in its entry.
  std::string PlaylistFile() {
    TRef<IPlaylist> playlist = CreatePlaylist(Instance());
    for (const char* title : {"X", "Y"}) {
      TRef<IPlaylistItem> item = CreatePlaylistItemByClassID(Instance(), "Silence");
      item->SetTitle(title);
      playlist->Add(TRef<IInterface>(item));
    }
    // The flag belongs to the playlist entry, not the item, so finding it after a load shows that
    // the file carried the entry metadata too.
    playlist->GetMetadata(0)->SetFlags(TPlaylistItemFlags{pifDummy});
    // Each call writes the same path under the test's root folder, so a later call in one test
    // replaces the file.
    std::string file = fInstance->fRoot / "two.qxp";
    playlist->SaveToFile(file);
    return file;
  }

  TRef<TFakeControlEngine> fEngine;
  TRef<TFakeHourDatabase> fDatabase;
};

// ---- items put at the next index --------------------------------------------------

struct TItemCase {
  std::string ClassID;
  bool PlayerActive;
  int32_t NextIndex;
  // Where the new item must be found afterwards. It equals NextIndex except for -1, which stands
  // for no next entry and puts the item at 0.
  int32_t ExpectedIndex;
  // The exact calls in order. The Play actions end in AutomationPlay when idle and AutomationNext
  // when a player is active; the Insert actions ask for the player state as well but start
  // nothing.
  TCalls Calls;
};

TEST_F(PlaybackActionsTest, AFileGoesToTheNextIndexAndStartsAsThePlayersAllow) {
  std::string wav = fInstance->fRoot / "jingle.wav";
  WriteSilentWAV(wav, 500);
  const std::vector<TItemCase> cases = {
      {"PlayFile", false, 1, 1, {"IsAnyPlayerActive+", "GetNextIndex+", "AutomationPlay+"}},
      {"PlayFile", true, 1, 1, {"IsAnyPlayerActive+", "GetNextIndex+", "AutomationNext+"}},
      {"PlayFile", true, 2, 2, {"IsAnyPlayerActive+", "GetNextIndex+", "AutomationNext+"}},
      {"InsertFile", false, -1, 0, {"IsAnyPlayerActive+", "GetNextIndex+"}},
      {"InsertFile", true, 0, 0, {"IsAnyPlayerActive+", "GetNextIndex+"}},
  };
  for (const TItemCase& c : cases) {
    SCOPED_TRACE(c.ClassID + " next " + std::to_string(c.NextIndex) + (c.PlayerActive ? " active" : " idle"));
    TRef<IAction> action = NewAction(c.ClassID);
    Supports<IBaseStringAction>(action)->SetData(wav);
    // A fresh control each time: control 1, targeted by the caller's default.
    ResetControls();
    // Set after the reset, which would otherwise overwrite both values.
    Control(1).fPlayerActive = c.PlayerActive;
    Control(1).fNextIndex = c.NextIndex;
    ASSERT_EQ(Run(action, 1), "no error");
    EXPECT_EQ(Control(1).Calls(), c.Calls);
    // Stops the test before an item is fetched by index if the insertion did not happen: A, B and
    // the new item make 3.
    ASSERT_EQ(Control(1).GetCount(), 3);
    TRef<IFilePlaylistItem> item = Supports<IFilePlaylistItem>(Control(1).GetItem(c.ExpectedIndex));
    ASSERT_TRUE(item);
    EXPECT_EQ(item->GetFilename(), wav);
    // Control 0 must stay untouched, which shows that the caller's playlist number 1 was used and
    // not a fixed first control.
    EXPECT_TRUE(Control(0).Calls().empty());
    EXPECT_EQ(Control(0).GetCount(), 2);
  }
}

TEST_F(PlaybackActionsTest, NetworkFilesAndStreamsGoToTheNextIndex) {
  struct TCase {
    TItemCase Item;
    double Duration;
    std::string ItemClass;
  };
  const std::vector<TCase> cases = {
      {{"PlayNetworkFile", false, 1, 1, {"IsAnyPlayerActive+", "GetNextIndex+", "AutomationPlay+"}}, 0, "File"},
      {{"InsertNetworkFile", true, -1, 0, {"IsAnyPlayerActive+", "GetNextIndex+"}}, 0, "File"},
      {{"PlayStream", true, 2, 2, {"IsAnyPlayerActive+", "GetNextIndex+", "AutomationNext+"}}, 0, "InfiniteStream"},
      {{"InsertStream", false, 1, 1, {"IsAnyPlayerActive+", "GetNextIndex+"}}, 3600, "Stream"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Item.ClassID);
    ResetControls();
    TRef<IURLAction> action = NewAction<IURLAction>(c.Item.ClassID);
    // The test starts no server for this URL, and the actions are still expected to succeed.
    action->SetURL("http://127.0.0.1:1/news.mp3");
    action->SetItemTitle("News");
    // A duration of 0 in the table means that none is set. PlayStream then yields an
    // InfiniteStream item, while InsertStream with 3600 yields a plain Stream of that length.
    if (c.Duration != 0) Supports<IStreamAction>(action)->SetDuration(c.Duration);
    Control(0).fPlayerActive = c.Item.PlayerActive;
    Control(0).fNextIndex = c.Item.NextIndex;
    ASSERT_EQ(Run(TRef<IAction>(action)), "no error");
    EXPECT_EQ(Control(0).Calls(), c.Item.Calls);
    ASSERT_EQ(Control(0).GetCount(), 3);
    TRef<IPlaylistItem> item = Control(0).GetItem(c.Item.ExpectedIndex);
    EXPECT_EQ(item->GetObjectClassID(), c.ItemClass);
    EXPECT_EQ(item->GetTitle(), "News");
    if (c.Duration != 0) {
      EXPECT_DOUBLE_EQ(item->GetDuration(), c.Duration);
    }
  }
}

TEST_F(PlaybackActionsTest, AFileThatCannotBeReadLeavesTheControlAlone) {
  TRef<IAction> play = NewAction("PlayFile");
  // A description file that is not there cannot become an item.
  Supports<IBaseStringAction>(play)->SetData(fInstance->fRoot / "missing.txt");
  std::string error = Run(play);
  EXPECT_NE(error, "no error");
  EXPECT_EQ(Control(0).Titles(), (TTitles{"A", "B"}));
  // The empty call list shows that the item is created before the control is asked for its next
  // index or player state.
  EXPECT_TRUE(Control(0).Calls().empty());
  // Nothing is left locked: another thread may write the control.
  std::thread writer([&] { Control(0).Delete(0); });
  // If the action had kept the control locked, the writer would block and the test would hang here
  // instead of failing an expectation.
  writer.join();
  EXPECT_EQ(Control(0).GetCount(), 1);
}

// ---- playlist files ----------------------------------------------------------------

struct TListCase {
  std::string ClassID;
  bool PlayerActive;
  int32_t NextIndex;
  // The whole list after the action. A and B are the control's own entries, X and Y the loaded
  // ones, so a load is recognised by A and B being gone.
  TTitles Titles;
  // A "+" marks a call made inside the update. LoadAndPlayPlaylist has none on its calls, whereas
  // InsertAndPlayPlaylist has one on all three.
  TCalls Calls;
};

// The insert actions read the next index (and whether a player is active)
// inside the control's update; the load and append actions work without one.
const std::vector<TListCase> kListCases = {
    {"LoadPlaylist", true, 1, {"X", "Y"}, {}},
    {"LoadAndPlayPlaylist", false, 1, {"X", "Y"}, {"IsAnyPlayerActive", "AutomationPlay"}},
    {"LoadAndPlayPlaylist", true, 1, {"X", "Y"}, {"IsAnyPlayerActive", "AutomationNext"}},
    {"InsertPlaylist", true, 1, {"A", "X", "Y", "B"}, {"GetNextIndex+"}},
    {"InsertPlaylist", false, -1, {"X", "Y", "A", "B"}, {"GetNextIndex+"}},
    {"InsertAndPlayPlaylist", false, 2, {"A", "B", "X", "Y"},
     {"IsAnyPlayerActive+", "GetNextIndex+", "AutomationPlay+"}},
    {"InsertAndPlayPlaylist", true, -1, {"X", "Y", "A", "B"},
     {"IsAnyPlayerActive+", "GetNextIndex+", "AutomationNext+"}},
    {"AppendPlaylist", true, 0, {"A", "B", "X", "Y"}, {}},
};

TEST_F(PlaybackActionsTest, PlaylistFilesAreLoadedInsertedAndAppended) {
  std::string file = PlaylistFile();
  for (const TListCase& c : kListCases) {
    SCOPED_TRACE(c.ClassID + " next " + std::to_string(c.NextIndex) + (c.PlayerActive ? " active" : " idle"));
    ResetControls();
    TRef<IAction> action = NewAction(c.ClassID);
    Supports<IBaseStringAction>(action)->SetData(file);
    Control(0).fPlayerActive = c.PlayerActive;
    Control(0).fNextIndex = c.NextIndex;
    ASSERT_EQ(Run(action), "no error");
    EXPECT_EQ(Control(0).Titles(), c.Titles);
    EXPECT_EQ(Control(0).Calls(), c.Calls);
    // The entries come with their metadata.
    int32_t x = 0;
    while (Control(0).GetItem(x)->GetTitle() != "X") ++x;
    // X moves with the insert position, for example to index 2 when appended behind A and B, so it
    // is looked up by title first.
    EXPECT_EQ(Control(0).GetMetadata(x)->GetFlags(), TPlaylistItemFlags{pifDummy});
  }
}

TEST_F(PlaybackActionsTest, AMissingPlaylistFileChangesNothing) {
  for (const char* id : {"LoadPlaylist", "LoadAndPlayPlaylist", "InsertPlaylist", "InsertAndPlayPlaylist",
                         "AppendPlaylist"}) {
    SCOPED_TRACE(id);
    TRef<IAction> action = NewAction(id);
    Supports<IBaseStringAction>(action)->SetData(fInstance->fRoot / "missing.qxp");
    // Only the presence of an error is checked, as its wording is left open here.
    EXPECT_NE(Run(action), "no error");
    EXPECT_EQ(Control(0).Titles(), (TTitles{"A", "B"}));
    // Other calls are tolerated, since an action may ask for the player state before it reads the
    // file. Starting playback is what must not happen.
    for (const std::string& call : Control(0).Calls()) EXPECT_TRUE(call.find("Automation") == std::string::npos);
  }
}

// ---- automation ------------------------------------------------------------------

TEST_F(PlaybackActionsTest, AutomationActionsDriveTheirTarget) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"AutomationOn", "SetAutomation(true)"}, {"AutomationOff", "SetAutomation(false)"},
      {"AutomationPlay", "AutomationPlay"},    {"AutomationNext", "AutomationNext"},
      {"AutomationStop", "AutomationStop"},
  };
  for (auto& [id, call] : cases) {
    SCOPED_TRACE(id);
    // One set of controls serves all cases, so calls from the previous case are removed before the
    // comparison.
    Control(0).ClearCalls();
    Control(1).ClearCalls();
    TRef<IAction> action = NewAction(id);
    // The action's own playlist wins over the caller's.
    action->SetPlaylist(1);
    ASSERT_EQ(Run(action, 0), "no error");
    EXPECT_EQ(Control(1).Calls(), TCalls{call});
    EXPECT_TRUE(Control(0).Calls().empty());
    // -1 means no playlist of its own, so the action falls back to the caller's 0 and control 0
    // gets the call.
    action->SetPlaylist(-1);
    ASSERT_EQ(Run(action, 0), "no error");
    EXPECT_EQ(Control(0).Calls(), TCalls{call});
  }
}

TEST_F(PlaybackActionsTest, TheTargetMustExist) {
  std::string file = PlaylistFile();
  // The file and the database hour are both usable, so the playlist number is the reason the
  // actions fail.
  fDatabase->fTitles = {"Song 1"};
  for (const char* id : {"PlayFile", "InsertFile", "PlayNetworkFile", "InsertNetworkFile", "PlayStream",
                         "InsertStream", "LoadPlaylist", "LoadAndPlayPlaylist", "InsertPlaylist",
                         "InsertAndPlayPlaylist", "AppendPlaylist", "AutomationOn", "AutomationOff",
                         "AutomationPlay", "AutomationNext", "AutomationStop", "DatabaseLoadPlaylist",
                         "DatabaseLoadAndPlayPlaylist", "DatabaseInsertPlaylist", "DatabaseInsertAndPlayPlaylist",
                         "DatabaseAppendPlaylist"}) {
    SCOPED_TRACE(id);
    TRef<IAction> action = NewAction(id);
    if (TRef<IBaseStringAction> data = Supports<IBaseStringAction>(action)) data->SetData(file);
    if (TRef<IDatabaseAction> database = Supports<IDatabaseAction>(action)) database->SetDatabaseID("hours");
    // The engine holds controls 0 and 1, so 2 is the first number past the end.
    action->SetPlaylist(2);
    EXPECT_EQ(Run(action), "Invalid playlist 2");
    action->SetPlaylist(-1);
    // With -1 the caller's number is used, and it goes through the same check and gives the same
    // message.
    EXPECT_EQ(Run(action, 7), "Invalid playlist 7");
    action->SetPlaylist(-2);
    // Other negative numbers are errors and do not act like -1. The message is not pinned.
    EXPECT_NE(Run(action), "no error");
    for (int32_t i = 0; i < 2; ++i) {
      EXPECT_EQ(Control(i).Titles(), (TTitles{"A", "B"}));
      // The target is checked before any other work, so not even a query reaches the existing
      // controls.
      EXPECT_TRUE(Control(i).Calls().empty());
    }
  }
}

// ---- database hours ----------------------------------------------------------------

TEST_F(PlaybackActionsTest, TheDatabaseHourIsFetchedForTheShiftedTime) {
  fInstance->fFixedNow = EncodeDateTime(2026, 1, 5, 14, 59, 30, 0);
  struct TCase {
    int32_t TimeOffset, CallerOffset, SubPlaylist;
    bool Next;
    std::string Hour;
  };
  // The offsets are seconds added to 14:59:30, and the result is cut to the full hour. 60 gives
  // 15:00:30, so 15:00, and the next-playlist option adds an hour for 16:00. A caller offset of 30
  // reaches 15:00:00 exactly. -3600 gives 13:59:30, so 13:00, and the option makes it 14:00.
  for (TCase c : {TCase{60, 0, 0, false, "15:00"}, TCase{60, 0, 0, true, "16:00"}, TCase{0, 0, 3, false, "14:00"},
                  TCase{0, 30, 0, false, "15:00"}, TCase{-3600, 0, 1, true, "14:00"}}) {
    SCOPED_TRACE(c.Hour);
    TRef<IDatabasePlaylistAction> action = NewAction<IDatabasePlaylistAction>("DatabaseLoadPlaylist");
    action->SetDatabaseID("hours");
    action->SetTimeOffset(c.TimeOffset);
    action->SetSubPlaylist(c.SubPlaylist);
    if (c.Next) action->SetPlaylistOptions(TPlaylistActionOptions{paoNextPlaylist});
    // The database keeps its requests across cases, so the count before the run is needed to show
    // that exactly one was added.
    size_t before = fDatabase->Requests().size();
    try {
      // Called directly because Run would pass 0 in place of the caller's time offset.
      action->Execute(0, c.CallerOffset);
    } catch (const Exception& e) {
      FAIL() << e.Message();
    }
    auto requests = fDatabase->Requests();
    ASSERT_EQ(requests.size(), before + 1);
    EXPECT_EQ(FormatDateTimeEx("yyyy-mm-dd hh:nn:ss.zzz", requests.back().Slot), "2026-01-05 " + c.Hour + ":00.000");
    EXPECT_EQ(requests.back().SubPlaylist, c.SubPlaylist);
    EXPECT_EQ(Control(0).Titles(), (TTitles{"Song 1", "Song 2"}));
  }
}

TEST_F(PlaybackActionsTest, DatabaseHoursAreLoadedInsertedAndAppended) {
  fInstance->fFixedNow = EncodeDateTime(2026, 1, 5, 14, 10, 0, 0);
  // Translates the file table to database titles, X to Song 1 and Y to Song 2, and leaves A and B
  // alone. The list is taken by value, so the shared table is not altered.
  auto songs = [](TTitles iTitles) {
    for (auto& t : iTitles) t = t == "X" ? "Song 1" : t == "Y" ? "Song 2" : t;
    return iTitles;
  };
  for (const TListCase& c : kListCases) {
    SCOPED_TRACE(c.ClassID + " next " + std::to_string(c.NextIndex) + (c.PlayerActive ? " active" : " idle"));
    ResetControls();
    // Each file action has a database counterpart with this prefix, such as
    // DatabaseInsertPlaylist, and both must give the same order and the same calls.
    TRef<IDatabaseAction> action = NewAction<IDatabaseAction>("Database" + c.ClassID);
    ASSERT_TRUE(action);
    action->SetDatabaseID("hours");
    Control(0).fPlayerActive = c.PlayerActive;
    Control(0).fNextIndex = c.NextIndex;
    ASSERT_EQ(Run(TRef<IAction>(action)), "no error");
    EXPECT_EQ(Control(0).Titles(), songs(c.Titles));
    EXPECT_EQ(Control(0).Calls(), c.Calls);
  }
}

struct TFixedTimeCase {
  std::vector<TPlaylistActionOption> Options;
  TTitles Hour;
  TTitles Titles;
  // The entry that gets the fixed time (-1: none) and how.
  int32_t FixedEntry;
  // Not compared when FixedEntry is -1, because then every entry is expected to keep timNormal.
  TTiming Timing;
};

TEST_F(PlaybackActionsTest, TheOptionsFixTheTopOfTheHour) {
  fInstance->fFixedNow = EncodeDateTime(2026, 1, 5, 14, 59, 30, 0);
  const std::vector<TFixedTimeCase> cases = {
      {{}, {"Song 1", "Song 2"}, {"A", "Song 1", "Song 2", "B"}, -1, timNormal},
      {{paoFixedTime}, {"Song 1", "Song 2"}, {"A", "Song 1", "Song 2", "B"}, 1, timHard},
      {{paoFixedTime, paoSoftFixedTime}, {"Song 1"}, {"A", "Song 1", "B"}, 1, timSoft},
      {{paoFixedTime, paoFixedTimeDummy}, {"Song 1"}, {"A", "Top of the hour", "Song 1", "B"}, 1, timHard},
      {{paoFixedTime, paoFixedTimeDummy, paoSoftFixedTime, paoNextPlaylist},
       {"Song 1"},
       {"A", "Top of the hour", "Song 1", "B"},
       1,
       timSoft},
      // An empty hour inserts nothing, not even the dummy.
      {{paoFixedTime, paoFixedTimeDummy}, {}, {"A", "B"}, -1, timNormal},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const TFixedTimeCase& c = cases[i];
    SCOPED_TRACE(i);
    ResetControls();
    // ResetControls does not touch the database, so each case sets its own hour.
    fDatabase->fTitles = c.Hour;
    TRef<IDatabasePlaylistAction> action = NewAction<IDatabasePlaylistAction>("DatabaseInsertPlaylist");
    action->SetDatabaseID("hours");
    // 14:59:30 plus 60 s is 15:00:30, which selects the 15:00 hour, or 16:00 with paoNextPlaylist.
    action->SetTimeOffset(60);
    TPlaylistActionOptions options;
    for (auto o : c.Options) options += o;
    action->SetPlaylistOptions(options);
    // The hour goes between A and B, so its first entry is at index 1.
    Control(0).fNextIndex = 1;
    ASSERT_EQ(Run(TRef<IAction>(action)), "no error");
    EXPECT_EQ(Control(0).Titles(), c.Titles);
    for (int32_t e = 0; e < Control(0).GetCount(); ++e) {
      TRef<IPlaylistItem> item = Control(0).GetItem(e);
      if (e != c.FixedEntry) {
        // With a dummy, the song behind it falls under this check too: the fixed time sits on the
        // dummy alone and is not repeated on the song.
        EXPECT_EQ(item->GetTiming(), timNormal) << e;
        continue;
      }
      EXPECT_EQ(item->GetTiming(), c.Timing);
      // The fixed time is the top of the fetched hour, not the shifted clock time of 15:00:30.
      EXPECT_EQ(FormatDateTimeEx("hh:nn:ss", item->GetFixTime()), options.Contains(paoNextPlaylist) ? "16:00:00"
                                                                                                    : "15:00:00");
      if (options.Contains(paoFixedTimeDummy)) {
        // The entry that carries the time is an added Dummy item, not the hour's first song.
        EXPECT_EQ(item->GetObjectClassID(), "Dummy");
      }
    }
  }
}

TEST_F(PlaybackActionsTest, AnEmptyOrUnknownHourFailsWhenAsked) {
  TRef<IDatabasePlaylistAction> action = NewAction<IDatabasePlaylistAction>("DatabaseLoadAndPlayPlaylist");
  action->SetDatabaseID("elsewhere");
  EXPECT_EQ(Run(TRef<IAction>(action)), "Unknown database: elsewhere");
  action->SetDatabaseID("hours");
  action->SetPlaylistOptions(TPlaylistActionOptions{paoErrorIfEmpty, paoFixedTime, paoFixedTimeDummy});
  // An empty playlist and no playlist at all must be reported in the same way.
  for (bool nothing : {false, true}) {
    SCOPED_TRACE(nothing);
    fDatabase->fTitles = {};
    fDatabase->fAnswerNothing = nothing;
    // Drops calls left by earlier runs, so that the single expected call belongs to this pass.
    Control(0).ClearCalls();
    EXPECT_EQ(Run(TRef<IAction>(action)), "The retrieved database playlist is empty.");
    // LoadAndPlay replaces the entries only after the emptiness check, so a failed fetch leaves
    // the old list in place.
    EXPECT_EQ(Control(0).Titles(), (TTitles{"A", "B"}));
    // Noted before the fetch; nothing started.
    EXPECT_EQ(Control(0).Calls(), TCalls{"IsAnyPlayerActive"});
  }
  // Without the option an empty hour is loaded as it is.
  action->SetPlaylistOptions({});
  // fAnswerNothing is still true from the last pass, so this run shows that a missing playlist
  // also counts as an empty hour and clears the control.
  EXPECT_EQ(Run(TRef<IAction>(action)), "no error");
  EXPECT_TRUE(Control(0).Titles().empty());
}

TEST_F(PlaybackActionsTest, AFailingActionInAListRunsTheEmergencyActions) {
  TRef<IActionList> list = CreateActionList(Instance());
  TRef<IDatabasePlaylistAction> load = NewAction<IDatabasePlaylistAction>("DatabaseLoadPlaylist");
  load->SetDatabaseID("hours");
  load->SetPlaylistOptions(TPlaylistActionOptions{paoErrorIfEmpty});
  fDatabase->fTitles = {};
  list->Add(TRef<IInterface>(load));
  TRef<IAction> play = NewAction("AutomationPlay");
  // This action must be skipped once the load has failed; the missing AutomationPlay in the calls
  // below proves it.
  list->Add(TRef<IInterface>(play));
  TRef<IAction> rescue = NewAction("EmergencyActionContainer");
  TRef<IAction> insert = NewAction("InsertPlaylist");
  Supports<IBaseStringAction>(insert)->SetData(PlaylistFile());
  Supports<IActionListAction>(rescue)->GetActionList()->Add(TRef<IInterface>(insert));
  Supports<IActionListAction>(rescue)->GetActionList()->Add(TRef<IInterface>(NewAction("AutomationNext")));
  list->Add(TRef<IInterface>(rescue));
  // Index 2 is behind A and B, so the emergency insert puts X and Y at the end.
  Control(1).fNextIndex = 2;
  // None of the actions sets its own playlist, so the 1 passed here must also reach those nested
  // in the emergency container. The error is logged by the list and does not leave Execute.
  list->Execute(1, 0);
  EXPECT_EQ(Control(1).Titles(), (TTitles{"A", "B", "X", "Y"}));
  EXPECT_EQ(Control(1).Calls(), (TCalls{"GetNextIndex+", "AutomationNext"}));
  std::vector<std::string> log = fInstance->LogMessages();
  ASSERT_EQ(log.size(), 1u);
  // The log names the failing action by its display name, not its class ID, followed by the error
  // message.
  EXPECT_EQ(log[0], "Error executing action Load database playlist: The retrieved database playlist is empty.");
}

}  // namespace
}  // namespace tessaron::test
