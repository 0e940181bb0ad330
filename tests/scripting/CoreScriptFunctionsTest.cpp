// The core script functions in the program's instance, the faults they must
// not have (a message text that runs a second command, windows touched from
// a script's thread, one script run by two threads, the process's current
// folder changed for a script), and scripts with bad input: run-time errors
// with their row and column, never a crash.
#include <QGuiApplication>
#include <atomic>
#include <sstream>
#include <thread>

#include "app/InstanceHelpers.h"
#include "framework/BaseMessage.h"
#include "framework/GUIMessageQueue.h"
#include "framework/MessageQueue.h"
#include "scripting/ScriptProgramSupport.h"
#include "support/TestInstance.h"

namespace tessaron::test {
namespace {

namespace fs = std::filesystem;

using CoreScriptFunctionsTest = ScriptProgramFixture;

// Run returns the error text, empty when the script ended normally; the values a script computes
// leave it through SystemLog and are looked up with Logged. Half scale must be 20 dB down, so
// ScaleToDB(0.5) rounds to -20 and DBToScale(-20) gives 0.5 back. Playlists are numbered from 0:
// with a count of 1, SelectPlaylist(1) is False and SelectPlaylist(0) is True.
TEST_F(CoreScriptFunctionsTest, ValuesOfTheCoreFunctions) {
  Engine();
  // The target already exists and differs from the source, so the False passed to CopyFile has
  // something to protect.
  const std::string kept = Write("kept.txt", "old");
  const std::string source = Write("source.txt", "new");
  ASSERT_EQ(Run("values.qxs",
                "var t: TDateTime;\n"
                "begin\n"
                "  SystemLog('seconds ' + FloatToStr(SecondsToTimeValue(1.5)) + ' ' + FloatToStr(TimeValueToSeconds(2.5)));\n"
                "  SystemLog('db ' + FloatToStr(ScaleToDB(1)) + ' ' + FloatToStr(Round(ScaleToDB(0.5))) + ' ' +\n"
                "            FloatToStr(DBToScale(-20)));\n"
                "  SystemLog('hex ' + IntToHex(255, 4));\n"
                "  SystemLog('copy ' + BoolToStr(CopyFile('" + source + "', '" + kept + "', False), True));\n"
                "  SystemLog('exists ' + BoolToStr(FileExists('" + kept + "'), True) + ' ' + ExtractFileName('" + kept + "'));\n"
                "  SystemLog('age ' + BoolToStr(FileAge('" + kept + "', t), True) + ' ' + BoolToStr(t > 0, True));\n"
                "  SystemLog('playlists ' + IntToStr(PlaylistCount) + ' ' + BoolToStr(SelectPlaylist(1), True) + ' ' +\n"
                "            BoolToStr(SelectPlaylist(0), True));\n"
                "  SystemLog('random ' + BoolToStr((Random(3) >= 0) and (Random(3) < 3), True));\n"
                "  SetRuntimeData('Show', 'Morning');\n"
                "  SystemLog('runtime ' + GetRuntimeData('Show'));\n"
                "end."),
            "");
  for (const char* line : {"seconds 1.5 2.5", "db 0 -20 0.5", "hex 00FF", "copy False", "exists True kept.txt",
                           "age True True", "playlists 1 False True", "random True", "runtime Morning"})
    EXPECT_TRUE(Logged(line)) << line;
  std::ifstream in(kept);
  std::string text;
  in >> text;
  // Checks the file itself and not just the returned False: it must still hold the text written at
  // the start.
  EXPECT_EQ(text, "old");
}

// The script has to run beside the test, because its Sleep ends only when the clock is moved on.
// One thread runs the script while this one advances fClock until the script is done.
TEST_F(CoreScriptFunctionsTest, TheCoreFunctionsRunRatherThanTheEnginesOfTheSameName) {
  // Sleep waits on the program's clock: a minute of it passes in moments
  // (the engine's own Sleep would wait a real minute). A program named
  // without a folder is found on the PATH.
  const std::string marker = (fDir.Path() / "touched").string();
  const std::string file = Write("core.qxs",
                                 "begin\n"
                                 "  Sleep(60000);\n"
                                 "  SystemLog('hex ' + IntToHex(-1, 2) + ' ' + ExtractFileName('/x/a:b.txt'));\n"
                                 "  ShellExecute('touch', '" + marker + "');\n"
                                 "end.");
  // Atomic because this thread polls it while the runner sets it; error needs no such care, being
  // read only after the join.
  std::atomic<bool> done{false};
  std::string error;
  std::thread runner([&] {
    // An exception leaving a thread function would terminate the process, so its text is carried
    // over in error instead.
    try {
      fModule->RunScript(file, "");
    } catch (const std::exception& e) {
      error = e.what();
    }
    done = true;
  });
  // The clock moves by 1000 at each poll and stops once the script has ended. The 30 seconds limit
  // the wait if the script hangs.
  const bool ended = WaitUntil([&] {
    if (!done) fClock->Advance(1000);
    return done.load();
  }, std::chrono::seconds(30));
  // After a timeout the script is told to stop first, or the join below could block for good.
  if (!ended) fModule->StopScripts();
  // Joined before the assertion: a failed ASSERT_TRUE returns from the test, and destroying a
  // thread that is still joinable terminates the process.
  runner.join();
  ASSERT_TRUE(ended);
  EXPECT_EQ(error, "");
  // The 2 given to IntToHex is a least width, not a limit, so -1 keeps its eight digits. The colon
  // belongs to the file name; only the slash separates.
  EXPECT_TRUE(Logged("hex FFFFFFFF a:b.txt"));
  // touch runs as a process of its own, so its file may appear after the script has ended.
  EXPECT_TRUE(WaitUntil([&] { return fs::exists(marker); }, std::chrono::seconds(10)));
}

// The list is cleared between saving and loading, so the count of 2 can only come from the file.
// AnsiUpperCase must turn é into É, not just change the ASCII letters. Saving under a folder that
// does not exist has to raise an error the script can catch.
TEST_F(CoreScriptFunctionsTest, AStringListIsSavedSafelyAndLoadedBack) {
  const std::string file = (fDir.Path() / "titles.txt").string();
  const std::string missing = (fDir.Path() / "no-such-folder" / "x.txt").string();
  ASSERT_EQ(Run("list.qxs",
                "var sl: TStringList;\n"
                "begin\n"
                "  sl := TStringList.Create;\n"
                "  sl.Add('Café del Mar'); sl.Add('News'); sl.SaveToFile('" + file + "');\n"
                "  sl.Clear; sl.LoadFromFile('" + file + "');\n"
                "  SystemLog('loaded ' + IntToStr(sl.Count) + ' ' + sl[0] + ' ' + AnsiUpperCase(sl[0]));\n"
                "  try sl.SaveToFile('" + missing + "'); except SystemLog('refused ' + ExceptionMessage); end;\n"
                "  sl.Free;\n"
                "end."),
            "");
  EXPECT_TRUE(Logged("loaded 2 Café del Mar CAFÉ DEL MAR"));
  EXPECT_TRUE(Logged("refused Cannot write file"));
  // Binary mode, so the comparison sees the bytes as stored, with no newline translation.
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  // Each string ends with a single newline, the last one included, and nothing precedes the first.
  EXPECT_EQ(text.str(), "Café del Mar\nNews\n");
}

// Objects are checked for existence, and a few for behaviour: an XML element with Class "Break"
// must come back as an item that supports IBreakPlaylistItem. The two try blocks show that a bad
// index and a malformed GUID raise errors the script can catch and then continue.
TEST_F(CoreScriptFunctionsTest, TheFactoryCreatesEveryKindOfObjectAndListsItsClasses) {
  ASSERT_EQ(Run("factory.qxs",
                "var f: IFactory; l: IInterfaceList; c: IContainerPlaylistItem; o: IPersistentObject;\n"
                "  d: ISXMLDocument; i: IPlaylistItem;\n"
                "begin\n"
                "  f := Factory;\n"
                "  c := f.CreateContainerPlaylistItem;\n"
                "  SystemLog('made ' + BoolToStr((c <> nil) and (f.CreateStreamPlaylistItem <> nil) and\n"
                "    (f.CreateDummyPlaylistItem <> nil) and (f.CreateRegionContainerPlaylistItem <> nil) and\n"
                "    (f.CreateMultiPlaylist <> nil) and (f.CreateActionList <> nil) and (f.CreateEventList <> nil) and\n"
                "    (f.CreateEventListItem <> nil) and (f.CreatePersistentNull <> nil) and\n"
                "    (f.CreatePersistentArray <> nil) and (f.CreateXMLDocument <> nil), True));\n"
                "  SystemLog('hook ' + BoolToStr(f.CreateHookContainer(f.CreatePlaylist) <> nil, True));\n"
                "  o := f.CreatePersistentObject;\n"
                "  o.SetString('title', 'Morning');\n"
                "  SystemLog('json ' + o.AsJSon(False, False));\n"
                "  d := f.CreateXMLDocumentFromString('<PlaylistItem Class=\"Break\"/>');\n"
                "  i := f.CreatePlaylistItemFromXML(d.GetDocumentElement);\n"
                "  SystemLog('from xml ' + BoolToStr(i is IBreakPlaylistItem, True));\n"
                "  l := f.GetClasses('{3F7CD9B8-D90C-46AC-9373-720A1423AB4C}');\n"
                "  SystemLog('classes ' + BoolToStr(l.GetCount > 3, True));\n"
                "  l.Clear; l.Add(c); l.SetCount(3);\n"
                "  SystemLog('list ' + IntToStr(l.GetCount) + ' ' + IntToStr(l.IndexOf(c)) + ' ' +\n"
                "    BoolToStr(l.Last = nil, True) + ' ' + IntToStr(l.Remove(c)) + ' ' + IntToStr(l.GetCount));\n"
                "  f.SetDefaultItemType(pitNews);\n"
                "  SystemLog('type ' + IntToStr(Ord(f.GetDefaultItemType)));\n"
                "  try l.Get(7); except SystemLog('bounds ' + ExceptionMessage); end;\n"
                "  try f.GetClasses('not a guid'); except SystemLog('guid ' + ExceptionMessage); end;\n"
                "end."),
            "");
  // "list 3 0 True 0 2" traces one list: after Add(c) and SetCount(3) it holds c and two nils, so
  // the count is 3, c is at 0 and Last is nil. Remove returns the old index 0 and leaves 2
  // entries, which is why Get(7) is out of bounds.
  for (const char* line : {"made True", "hook True", "json {\"title\":\"Morning\"}", "from xml True", "classes True",
                           "list 3 0 True 0 2", "type 3", "bounds List index out of bounds (7)",
                           "guid 'not a guid' is not a valid GUID value"})
    EXPECT_TRUE(Logged(line)) << line;
}

// The EXECUTE messages the remote controller sends.
class TCommandLog {
 public:
  // The handler is set before the queue is registered as an observer, so no message can arrive
  // without one. A log must be created before the script whose commands it should see.
  explicit TCommandLog(const TRef<IInstanceData>& iInstance) : fQueue(iInstance, "Commands") {
    fQueue.SetOnMessage([this](const TRef<IBaseMessage>& m) {
      // Other message types are dropped, so that WaitFor counts commands alone.
      if (m->GetMessageType() == "EXECUTE") fLog.Add(m);
    });
    fController = iInstance->GetRemoteController();
    fController->AddObserver(fQueue.GetHandle());
  }
  // Deregisters while the queue still exists; its handle would otherwise stay with the controller
  // after the queue is gone.
  ~TCommandLog() { fController->RemoveObserver(fQueue.GetHandle()); }
  // Declared before fQueue, so it is destroyed after it: the queue's handler writes here through
  // this.
  TMessageLog fLog;

 private:
  TDefaultMessageQueue fQueue;
  TRef<IRemoteController> fController;
};

TEST_F(CoreScriptFunctionsTest, AMessageWithASemicolonIsOneCommandWhileExecuteCommandSplits) {
  TCommandLog commands(Inst());
  ASSERT_EQ(Run("message.qxs",
                "begin\n"
                "  ShowMessage('News at ten; PLAYLIST 1 CLEAR');\n"
                "  ExecuteCommand('AUTOMATION 1 ON;AUTOMATION 1 PLAY');\n"
                "end."),
            "");
  // Waits for the three expected commands; Settle then gives a surplus one time to arrive, so a
  // wrongly split message shows up as an extra entry below.
  ASSERT_TRUE(commands.fLog.WaitFor(3));
  Settle();
  std::vector<std::string> texts;
  for (const TRef<IBaseMessage>& m : commands.fLog.Messages()) texts.push_back(m->GetData(0).AsString());
  // The semicolon in the ShowMessage text stays inside one command, while the same character makes
  // two commands out of the ExecuteCommand text.
  EXPECT_EQ(texts, (std::vector<std::string>{"SHOWMESSAGE News at ten; PLAYLIST 1 CLEAR", "AUTOMATION 1 ON",
                                             "AUTOMATION 1 PLAY"}));
}

// Run returns although nobody has pumped the GUI loop yet, so SetApplicationTitle must queue its
// call and not wait for it. The title is therefore checked twice, before and after pumping.
TEST_F(CoreScriptFunctionsTest, TheApplicationTitleChangesInTheGUIThreadNotTheScripts) {
  TGUIMessageLoop gui;
  QGuiApplication::setApplicationDisplayName("Before");
  ASSERT_EQ(Run("title.qxs", "begin SetApplicationTitle('Studio A'); end."), "");
  // The script ran on this test's worker: nothing changed until the GUI
  // thread (the loop's pumper) takes the call.
  EXPECT_EQ(QGuiApplication::applicationDisplayName().toStdString(), "Before");
  // Takes the queued call on this thread; the result 1 means that exactly one was waiting.
  EXPECT_EQ(gui.ProcessMessages(), 1);
  EXPECT_EQ(QGuiApplication::applicationDisplayName().toStdString(), "Studio A");
}

// Count reads Counter and writes it back in separate statements, so two threads inside the script
// at once would lose increments. Four threads with 300000 rounds each must reach exactly 1200000.
TEST_F(CoreScriptFunctionsTest, OneScriptObjectRunsOnOneThreadAtATime) {
  TRef<TTessaronScript> script = TTessaronScript::New(Inst());
  script->SetText(
      "var Counter: integer;\n"
      "procedure Count; var i, v: integer; begin for i := 1 to 300000 do begin v := Counter; Counter := v + 1; end; end;\n"
      "function Total: integer; begin Result := Counter; end;\n"
      "procedure Check; begin if Counter <> 1200000 then RaiseException(erCustomError, IntToStr(Counter)); end;\n"
      "begin end.");
  // The order matters: the text is compiled, the empty main block is run, and only then are
  // procedures fetched as callable functions. Counter keeps its value between those calls.
  script->Compile();
  script->Execute();
  std::function<void()> count = script->GetProcMethod("COUNT");
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) threads.emplace_back([&] { count(); });
  // All threads must be finished before Check reads the total, and before count, which they use by
  // reference, goes away.
  for (std::thread& t : threads) t.join();
  // Check raises an error carrying the actual total if increments were lost, and that reaches C++
  // as an exception.
  EXPECT_NO_THROW(script->GetProcMethod("CHECK")());
  script->Close();
}

// Both folders hold a show.qxs and a common.inc with the same names but different constants, so an
// include resolved against the wrong folder would log the wrong letter. The current folder belongs
// to the whole process, so changing it for one script would also affect the other thread.
TEST_F(CoreScriptFunctionsTest, ScriptsFromRelativeNamesAndTheirIncludesLeaveTheCurrentFolderAlone) {
  const fs::path before = fs::current_path();
  fs::create_directories(fDir.Path() / "a");
  fs::create_directories(fDir.Path() / "b");
  Write("a/common.inc", "const Name = 'a';");
  Write("b/common.inc", "const Name = 'b';");
  Write("a/show.qxs", "{$I common.inc}\nbegin SystemLog('from ' + Name); end.");
  Write("b/show.qxs", "{$I common.inc}\nbegin SystemLog('from ' + Name); end.");
  // Makes folder a the place where the bare name show.qxs is looked up; the scripts in b are given
  // by full path.
  SetDefaultDirectory(fInstance->GetConfig(), ddRunScript, (fDir.Path() / "a").string());
  // Scripts of both folders at once, many times: each finds its own include.
  std::atomic<int> failures{0};
  // Failures are only counted here, since an exception must not leave the thread; the count is
  // checked after the join.
  std::thread other([&] {
    for (int i = 0; i < 20; ++i) try {
        fModule->RunScript((fDir.Path() / "b" / "show.qxs").string(), "");
      } catch (const std::exception&) {
        ++failures;
      }
  });
  for (int i = 0; i < 20; ++i) EXPECT_EQ(Run("dummy.qxs", "begin end."), "");
  Timed([&] {
    for (int i = 0; i < 20; ++i) fModule->RunScript("show.qxs", "");
  });
  other.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(fs::current_path(), before);
  EXPECT_TRUE(Logged("from a"));
  EXPECT_TRUE(Logged("from b"));
}

struct TBadInput {
  const char* Name;
  const char* Statement;  // on line 3 of the script
  // Part of the error text to look for. It holds the full message where the wording matters, and
  // just the position, or only the row, where it does not.
  const char* Error;
};

TEST_F(CoreScriptFunctionsTest, BadInputEndsTheScriptWithItsRowAndColumnAndTheProgramGoesOn) {
  Engine();
  const TBadInput cases[] = {
      {"nil interface", "  item.GetTitle;", "(3,3) Nil interface reference"},
      {"nil result", "  CurrentPlaylist.GetItem(0).GetTitle;", "(3,3)"},
      {"text through a Variant", "  v := 'abc'; CurrentPlaylist.SetMaxHistoryCount(v);", "(3,"},
      {"playlist out of range", "  Playlist(5).GetCount;", "(3,3) Playlist index out of range (5)"},
      {"deck out of range", "  CurrentPlaylist.GetPlayer(99);", "(3,3)"},
      {"enumeration out of range", "  CurrentPlaylist.GetPlayer(0).ExecutePlayerCommand(TPlayerCommand(v2));",
       "(3,3) Argument 1 out of range (77)"},
      {"database out of range", "  Database(0);", "(3,3) List index out of bounds (0)"},
      {"operation without a program function", "  Factory.CreateBreakPlaylistItem.GetIconData.LoadFromStreamPersist(nil);",
       "(3,3) IInlineData.LoadFromStreamPersist is not available"},
  };
  for (const TBadInput& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string error = Run("bad.qxs",
                                  "var item: IPlaylistItem; v: Variant; v2: integer;\n"
                                  "begin v2 := 77;\n" +
                                      std::string(c.Statement) + "\nend.");
    // A script that failed to compile would not carry this prefix, so the case must get as far as
    // running.
    EXPECT_NE(error.find("Runtime error: "), std::string::npos) << error;
    EXPECT_NE(error.find(c.Error), std::string::npos) << error;
  }
  // The program and the scripting module go on.
  EXPECT_EQ(Run("after.qxs", "begin SystemLog('still here ' + IntToStr(PlaylistCount)); end."), "");
  EXPECT_TRUE(Logged("still here 1"));
}

}  // namespace
}  // namespace tessaron::test
