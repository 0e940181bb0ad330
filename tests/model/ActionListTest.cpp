// Action lists: the order of running with emergency actions, the
// asynchronous worker, the ".qxa" file and older file forms, and the common
// fields of actions (target playlist, variables).
#include <gtest/gtest.h>

#include <latch>

#include "framework/TimeHelpers.h"

#include "model/ActionList.h"
#include "model/ActionTestSupport.h"

namespace tessaron::test {
namespace {

// Runs action lists directly, through the asynchronous worker and through files, and compares the
// results with what was recorded. A test gets a list from NewList, fills it with actions created
// by class ID through the fixture's factory, and runs, saves or loads it. The recording actions
// report to one recorder shared by the whole process, and the failures a list swallows are read
// from the instance's log. Asynchronous runs finish on another thread, so those tests wait for the
// expected number of records before reading them.
class ActionListTest : public TActionTest {
 protected:
  TRef<IActionList> NewList() { return CreateActionList(Instance()); }
};

// One entry of a list: name (a "fail" prefix makes it fail) and whether it is an emergency action.
struct TEntry {
  std::string Name;
  bool Emergency;
};
struct TEmergencyCase {
  std::vector<TEntry> Entries;
  // The names expected in the recorder, in order. A failing action is among them, because it
  // records itself before it throws.
  std::vector<std::string> Ran;
  // How many messages one run adds to the system log, one for each action that throws.
  int Errors;
};

// A failure switches the list over: ordinary actions after it are skipped and emergency actions
// start to run. In the fourth case fail2 throws, so ok6 is left out, while failemergency4 throws
// as well without keeping emergency5 from running, which makes two errors. With no failure the
// emergency actions are passed over, so the second case runs nothing.
TEST_F(ActionListTest, EmergencyActionsRunOnlyAfterAFailure) {
  const std::vector<TEmergencyCase> cases = {
      {{{"fail1", false}, {"ok2", false}, {"emergency3", true}, {"ok4", false}}, {"fail1", "emergency3"}, 1},
      {{{"emergency1", true}, {"emergency2", true}}, {}, 0},
      {{{"ok1", false}, {"emergency2", true}, {"ok3", false}}, {"ok1", "ok3"}, 0},
      {{{"ok1", false}, {"fail2", false}, {"emergency3", true}, {"failemergency4", true}, {"emergency5", true},
        {"ok6", false}},
       {"ok1", "fail2", "emergency3", "failemergency4", "emergency5"},
       2},
      {{{"fail1", false}, {"fail2", false}, {"emergency3", true}}, {"fail1", "emergency3"}, 1},
  };
  for (size_t c = 0; c < cases.size(); ++c) {
    SCOPED_TRACE(c);
    TActionRecorder::Get().Clear();
    // The log is not emptied between the cases, so only the growth since this point counts for the
    // current one.
    size_t logged = fInstance->LogMessages().size();
    TRef<IActionList> list = NewList();
    for (auto& e : cases[c].Entries) list->Add(TRef<IInterface>(Recording(e.Name, e.Emergency)));
    // The list keeps the errors of its actions to itself and logs them; nothing reaches the
    // caller.
    EXPECT_NO_THROW(list->Execute(0, 0));
    EXPECT_EQ(TActionRecorder::Get().Names(), cases[c].Ran);
    EXPECT_EQ(fInstance->LogMessages().size() - logged, size_t(cases[c].Errors));
  }
}

TEST_F(ActionListTest, AFailureIsLoggedWithTheCaptionOfTheAction) {
  TRef<IActionList> list = NewList();
  list->Add(TRef<IInterface>(Recording("fail1")));
  list->Add(TRef<IInterface>(Recording("emergency2", true)));
  list->Execute(0, 0);
  std::vector<std::string> log = fInstance->LogMessages();
  // One message only: emergency2 runs after the failure but succeeds, and success is not logged.
  ASSERT_EQ(log.size(), 1u);
  // The part after "action" is the caption from TRecordingAction::GetCaption, and "boom" is the
  // text of the exception it throws.
  EXPECT_EQ(log[0], "Error executing action Test record (fail1): boom");
}

TEST_F(ActionListTest, PassesPlaylistAndOffsetToEveryAction) {
  TRef<IActionList> list = NewList();
  list->Add(TRef<IInterface>(Recording("a")));
  list->Add(TRef<IInterface>(Recording("b")));
  list->Execute(3, 45);
  auto records = TActionRecorder::Get().Records();
  ASSERT_EQ(records.size(), 2u);
  for (auto& r : records) {
    EXPECT_EQ(r.Playlist, 3);
    EXPECT_EQ(r.TimeOffset, 45);
  }
}

// Without a list around it there is nobody to log the failure, so the exception goes to the
// caller.
TEST_F(ActionListTest, ASingleActionPassesItsErrorOn) {
  TRef<IAction> action = Recording("fail");
  EXPECT_THROW(action->Execute(0, 0), EMessage);
  // The update was ended: the action can be changed again.
  action->SetTitle("after");
  EXPECT_EQ(action->GetTitle(), "after");
}

TEST_F(ActionListTest, ExecuteAsyncOfAnEmptyListHandsOverNothing) {
  NewList()->ExecuteAsync(0, 0);
  // The counter rises inside the instance's ExecuteAsync call itself, so it can be read at once
  // without waiting for the worker.
  EXPECT_EQ(fInstance->fAsyncCalls.load(), 0);
}

// Holds the worker until released.
class TBlocker : public TInterfacedObject, public virtual IRunnable {
 public:
  void Run() override { fRelease.wait(); }
  // Starts at one, so a single count_down opens it for good. If that happens before Run is
  // reached, wait returns at once.
  std::latch fRelease{1};
};

TEST_F(ActionListTest, ExecuteAsyncRunsACopyTakenAtTheCall) {
  TRef<TBlocker> blocker(new TBlocker());
  // Keeps the worker busy, so the list's run stays in the queue behind it while the test edits the
  // list and its action.
  fInstance->ExecuteAsync(TRef<IRunnable>(blocker.get()));
  TRef<IActionList> list = NewList();
  TRef<IAction> first = Recording("first");
  list->Add(TRef<IInterface>(first));
  list->ExecuteAsync(2, 7);
  // Edits after the call do not reach the run already handed over.
  dynamic_cast<TRecordingAction*>(first.get())->SetName("renamed");
  list->Add(TRef<IInterface>(Recording("added")));
  // Released only after both edits. A run that read the original list would now record "renamed"
  // and "added" instead of "first".
  blocker->fRelease.count_down();
  ASSERT_TRUE(TActionRecorder::Get().WaitFor(1));
  auto records = TActionRecorder::Get().Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].Name, "first");
  EXPECT_EQ(records[0].Playlist, 2);
  EXPECT_EQ(records[0].TimeOffset, 7);
}

TEST_F(ActionListTest, AsynchronousListsRunOneAfterTheOther) {
  TRef<TBlocker> blocker(new TBlocker());
  fInstance->ExecuteAsync(TRef<IRunnable>(blocker.get()));
  // Both lists are queued while the blocker holds the worker, so their order depends on the queue
  // and not on how fast the first list runs.
  TRef<IActionList> a = NewList(), b = NewList();
  for (auto name : {"a1", "a2", "a3"}) a->Add(TRef<IInterface>(Recording(name)));
  b->Add(TRef<IInterface>(Recording("b1")));
  a->ExecuteAsync(0, 0);
  b->ExecuteAsync(0, 0);
  blocker->fRelease.count_down();
  // Three records from the first list and one from the second.
  ASSERT_TRUE(TActionRecorder::Get().WaitFor(4));
  EXPECT_EQ(TActionRecorder::Get().Names(), (std::vector<std::string>{"a1", "a2", "a3", "b1"}));
}

TEST_F(ActionListTest, SavedToAFileAndLoadedBackEqual) {
  TRef<IActionList> list = NewList();
  TRef<IAction> play = NewAction("PlayFile");
  play->SetPlaylist(1);
  Supports<IBaseStringAction>(play)->SetData("/music/a b.mp3");
  TRef<IAction> send = NewAction("ComPortSend");
  Supports<IComPortAction>(send)->SetPort("COM3");
  Supports<IBaseStringAction>(send)->SetData("$0D0A");
  send->SetTitle("Line end");
  TRef<IAction> container = NewAction("EmergencyActionContainer");
  container->SetTimeOffset(30);
  // An action that itself holds a list, so saving and loading have to go down one level.
  Supports<IActionListAction>(container)->GetActionList()->Add(TRef<IInterface>(Recording("nested")));
  TRef<IAction> command = NewAction("ExecuteCommand");
  command->SetUseVariables(true);
  Supports<IBaseStringAction>(command)->SetData("AUTOMATION 1 ON");
  for (auto& a : {play, send, container, command}) list->Add(TRef<IInterface>(a));

  std::string file = fInstance->fRoot / "Test.qxa";
  list->SaveToFile(file);
  TRef<IActionList> loaded = NewList();
  loaded->LoadFromFile(file);
  // Comparing the XML of both lists covers every field that is written; the checks below look at
  // single values through the interfaces.
  EXPECT_EQ(loaded->GetXML(true), list->GetXML(true));
  // An assertion that ends the test, since the lines below read items 0 to 3.
  ASSERT_EQ(loaded->GetCount(), 4);
  EXPECT_EQ(loaded->GetItem(0)->GetPlaylist(), 1);
  EXPECT_EQ(Supports<IBaseStringAction>(loaded->GetItem(0))->GetData(), "/music/a b.mp3");
  EXPECT_EQ(loaded->GetItem(1)->GetCaption(), "Send data to serial port (COM3, $0D0A)");
  // The container's class must come back from the file with its emergency role, or the loaded list
  // would run it without a failure.
  EXPECT_TRUE(Supports<IEmergencyAction>(loaded->GetItem(2)));
  EXPECT_EQ(Supports<IActionListAction>(loaded->GetItem(2))->GetActionList()->GetCount(), 1);
  EXPECT_TRUE(loaded->GetItem(3)->GetUseVariables());

  // The file's form: "ActionList" holding "Action" elements with "Class".
  std::string text = ReadFileBytes(file);
  EXPECT_NE(text.find("<ActionList>"), std::string::npos);
  EXPECT_NE(text.find("<Action Class=\"PlayFile\">"), std::string::npos);
  EXPECT_NE(text.find("<Playlist>1</Playlist>"), std::string::npos);
  EXPECT_NE(text.find("<Filename>/music/a b.mp3</Filename>"), std::string::npos);
  // Fields at their default are left out.
  EXPECT_EQ(text.find("<TimeOffset>0</TimeOffset>"), std::string::npos);
  // Only the PlayFile action was given a playlist. The others are still at -1, the default, and
  // must not write it.
  EXPECT_EQ(text.find("<Playlist>-1</Playlist>"), std::string::npos);
}

// Both forms stand in one file: the first element is itself named after the class, the second is
// an "Action" with a "Class" attribute that holds an older class name.
TEST_F(ActionListTest, OlderFilesNameTheClassByTheElement) {
  std::string file = fInstance->fRoot / "Old.qxa";
  WriteFileBytes(file,
                 "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
                 "<ActionList><PlayFile><Filename>a.mp3</Filename></PlayFile>"
                 "<Action Class=\"EncoderLiveFeedEnable\"><Name>mic</Name></Action></ActionList>");
  TRef<IActionList> list = NewList();
  list->LoadFromFile(file);
  ASSERT_EQ(list->GetCount(), 2);
  EXPECT_EQ(list->GetItem(0)->GetObjectClassID(), "PlayFile");
  EXPECT_EQ(Supports<IBaseStringAction>(list->GetItem(0))->GetData(), "a.mp3");
  // The older name is mapped before the class is looked up. The fixture registers TMicInputAction
  // under the newer one, so the load finds it.
  EXPECT_EQ(list->GetItem(1)->GetObjectClassID(), "EncoderMicInputEnable");
  EXPECT_EQ(MapLegacyActionClassID("EncoderLiveFeedDisable"), "EncoderMicInputDisable");
}

TEST_F(ActionListTest, AnUnknownClassStopsTheLoad) {
  std::string file = fInstance->fRoot / "Unknown.qxa";
  WriteFileBytes(file, "<ActionList><Action Class=\"DummyAction\"/><Action Class=\"NoSuchAction\"/></ActionList>");
  TRef<IActionList> list = NewList();
  try {
    list->LoadFromFile(file);
    // FAIL records the failure and returns from the test without throwing, so the handler below
    // sees only exceptions of the load.
    FAIL() << "loaded";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Unknown class: NoSuchAction");
  }
  // The action read before the unknown one stays in the list; a failed load does not empty it.
  EXPECT_EQ(list->GetCount(), 1);
}

TEST_F(ActionListTest, AFileNestedWithoutEndIsRefused) {
  std::string file = fInstance->fRoot / "Deep.qxa";
  std::string xml = "<ActionList><Action Class=\"PlayFile\"><Filename>";
  for (int i = 0; i < 10000; ++i) xml += "<x>";
  // Every element is closed again, so the depth is the only reason to refuse the file.
  for (int i = 0; i < 10000; ++i) xml += "</x>";
  WriteFileBytes(file, xml + "</Filename></Action></ActionList>");
  TRef<IActionList> list = NewList();
  try {
    list->LoadFromFile(file);
    FAIL() << "loaded";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Invalid XML: elements are nested more than 256 levels deep below \"ActionList\"");
  }
}

TEST_F(ActionListTest, TheTargetPlaylistComesFromTheActionOrTheCaller) {
  TRef<IAction> action = Recording("x");
  auto* base = dynamic_cast<TBaseAction*>(action.get());
  try {
    // The engine is asked for even though the caller gives a playlist, so without one the call
    // fails first.
    base->GetPlaybackControlNumber(0);
    FAIL() << "no engine";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "No engine attached to instance.");
  }
  // Five playlists, so the valid numbers are 0 to 4.
  fInstance->fEngine = TRef<IEngine>(new TFakeEngine(5));
  struct TCase {
    int32_t Playlist, Default, Expected;
  };
  // -1 means that the action names no playlist and the caller's number is used: -1 with 4 gives 4.
  // Zero is a real playlist, so 0 with 3 stays 0.
  for (TCase c : {TCase{2, 0, 2}, TCase{-1, 0, 0}, TCase{-1, 4, 4}, TCase{0, 3, 0}}) {
    action->SetPlaylist(c.Playlist);
    EXPECT_EQ(base->GetPlaybackControlNumber(c.Default), c.Expected);
  }
  action->SetPlaylist(7);
  try {
    base->GetPlaybackControlNumber(0);
    FAIL() << "playlist 7 of 5";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Invalid playlist 7");
  }
  // Only -1 stands for "not set"; other negative numbers are out of range like 7.
  action->SetPlaylist(-2);
  EXPECT_THROW(base->GetPlaybackControlNumber(0), Exception);
}

TEST_F(ActionListTest, VariablesAreExpandedOnlyWhenAskedFor) {
  fInstance->fFixedNow = EncodeDateTime(2026, 1, 5, 14, 59, 30, 0);
  TRef<IAction> action = Recording("x");
  auto* base = dynamic_cast<TBaseAction*>(action.get());
  EXPECT_EQ(base->ExpandVariables("%h:%m:%s", 10), "%h:%m:%s");
  action->SetUseVariables(true);
  // The ten seconds of the caller are added to the fixed time: 14:59:30 becomes 14:59:40.
  EXPECT_EQ(base->ExpandVariables("%h:%m:%s", 10), "14:59:40");
  // The action's own offset adds to the caller's.
  action->SetTimeOffset(60);
  // 60 seconds of the action and 10 of the caller make 70, so 14:59:30 becomes 15:00:40. "%t"
  // turns into a tab.
  EXPECT_EQ(base->ExpandVariables("at %h:%m:%s%t", 10), "at 15:00:40\t");
}

TEST_F(ActionListTest, ActionsAreCopiedWithTheirData) {
  TRef<IAction> send = NewAction("ComPortSend");
  Supports<IComPortAction>(send)->SetPort("COM1");
  Supports<IBaseStringAction>(send)->SetData("ABC");
  send->SetTimeOffset(5);
  TRef<IAction> copy = send->CloneAsAction();
  EXPECT_NE(copy.get(), send.get());
  EXPECT_EQ(copy->GetCaption(), "Send data to serial port (COM1, ABC)");
  EXPECT_EQ(copy->GetTimeOffset(), 5);
  // The hash follows the content and not the object, so a copy with the same data has the same
  // one.
  EXPECT_EQ(copy->GetHash(), send->GetHash());
}

}  // namespace
}  // namespace tessaron::test
