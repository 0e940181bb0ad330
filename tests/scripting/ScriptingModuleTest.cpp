// The scripting module in a real instance: scripts with includes, compile
// and run errors, plug-ins from the factory, the RUNSCRIPT command on the
// module's own thread and the run-script action.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>

#include "app/AppServices.h"
#include "app/InstanceHelpers.h"
#include "app/TessaronInstance.h"
#include "framework/UpdateScope.h"
#include "interfaces/Exceptions.h"
#include "interfaces/Logger.h"
#include "model/Factory.h"
#include "scriptengine/ScriptEngine.h"
#include "scripting/ScriptingModule.h"
#include "scripting/TessaronScript.h"
#include "support/TestSupport.h"

namespace tessaron {
namespace {

namespace fs = std::filesystem;

// What the test plug-ins' "Mark" procedure received, in order.
struct TMarks {
  std::mutex Lock;
  std::condition_variable Changed;
  std::vector<std::string> Texts;
  int Created = 0;
  int Finalized = 0;

  void Add(const std::string& iText) {
    {
      std::lock_guard lock(Lock);
      Texts.push_back(iText);
    }
    Changed.notify_all();
  }
  // Waits until a mark arrives (the module runs scripts on its own thread).
  bool WaitFor(const std::string& iText) {
    std::unique_lock lock(Lock);
    return Changed.wait_for(lock, std::chrono::seconds(30), [&] {
      return std::find(Texts.begin(), Texts.end(), iText) != Texts.end();
    });
  }
  std::vector<std::string> Snapshot() {
    std::lock_guard lock(Lock);
    return Texts;
  }
};
TMarks& Marks() {
  static TMarks marks;
  return marks;
}

class TMarkScriptPlugin : public TBaseScriptPlugin {
 public:
  using TBaseScriptPlugin::TBaseScriptPlugin;
  void OnCreate(const TRef<IScript>&) override {
    std::lock_guard lock(Marks().Lock);
    ++Marks().Created;
  }
  void OnCompile(const TRef<IScript>& iScript) override {
    iScript->AddFunction("procedure Mark(iText: string);", [](scriptengine::HostCall& c) { Marks().Add(c.Str(0)); });
  }
  void Finalize() override {
    {
      std::lock_guard lock(Marks().Lock);
      ++Marks().Finalized;
    }
    Marks().Changed.notify_all();
  }
};

// The end of a script started with StartScript: its error text, empty when
// it ran through.
class TScriptEnd {
 public:
  std::function<void(const std::string&)> Done() {
    return [this](const std::string& iError) {
      {
        std::lock_guard guard(fLock);
        fError = iError;
      }
      fChanged.notify_all();
    };
  }
  // The error once the script ended (within two minutes), else nothing.
  std::optional<std::string> Wait() {
    std::unique_lock guard(fLock);
    fChanged.wait_for(guard, std::chrono::seconds(120), [&] { return fError.has_value(); });
    return fError;
  }

 private:
  std::mutex fLock;
  std::condition_variable fChanged;
  std::optional<std::string> fError;
};

class ScriptingModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    {
      std::lock_guard lock(Marks().Lock);
      Marks().Texts.clear();
      Marks().Created = Marks().Finalized = 0;
    }
    fs::create_directories(fRoot.Path() / "config");
    fs::create_directories(fRoot.Path() / "lib");
    fs::create_directories(fRoot.Path() / "scripts");
    TInstanceServiceCreators creators;
    AddModelServiceCreators(creators);
    AddAppServiceCreators(creators);
    creators.CreateModules = [](const TRef<IInstanceData>& iInstance) {
      iInstance->AddModule(CreateObject<TScriptingModule>(iInstance));
    };
    fInstance = TTessaronInstance::New(fRoot.Path().string() + "/", "", creators);
    fInstance->Initialize();
    fModule = FindModule<IScriptingModule>(TRef<IInstanceData>(fInstance), true);
  }
  void TearDown() override {
    if (fInstance) fInstance->Finalize();
  }

  std::string Write(const std::string& iRelative, const std::string& iText) {
    fs::path p = fRoot.Path() / iRelative;
    std::ofstream(p, std::ios::binary) << iText;
    return p.string();
  }
  void RegisterMarkPlugin() {
    fInstance->GetFactory()->RegisterClass(IScriptPlugin::IID, ClassOf<TMarkScriptPlugin>().CreateAdapter(), 0);
  }
  std::string RunError(const std::string& iFile) {
    try {
      fModule->RunScript(iFile, "");
    } catch (const std::exception& e) {
      return e.what();
    }
    return {};
  }
  std::vector<std::string> SystemLogLines() {
    std::vector<std::string> lines;
    TRef<ILogEntryList> entries = fInstance->GetLogger()->GetEntries();
    TReadScope read(*entries);
    for (int32_t i = 0; i < entries->GetCount(); ++i) lines.push_back(entries->GetItem(i)->GetMessage());
    return lines;
  }

  test::TTempDir fRoot;
  TRef<TTessaronInstance> fInstance;
  TRef<IScriptingModule> fModule;
};

TEST_F(ScriptingModuleTest, IncludesComeFromTheRootFolderOrTheScriptsFolder) {
  RegisterMarkPlugin();
  Write("lib/common.inc", "procedure FromRoot; begin Mark('root'); end;");
  Write("scripts/local.inc", "procedure FromHere; begin Mark('here'); end;");
  const std::string main = Write("scripts/main.qxs",
                                 "{$I $rootfolder\\lib\\common.inc}\n{$I local.inc}\nbegin FromRoot; FromHere; end.");
  fModule->RunScript(main, "");
  EXPECT_EQ(Marks().Snapshot(), (std::vector<std::string>{"root", "here"}));
  // The prefix is matched with its letter case: in capitals it is part of a
  // plain name relative to the script's folder.
  const std::string capitals = Write("scripts/caps.qxs", "{$I $ROOTFOLDER\\lib\\common.inc}\nbegin end.");
  EXPECT_NE(RunError(capitals).find("Unable to find file '$ROOTFOLDER\\lib\\common.inc'"), std::string::npos);
  fs::create_directories(fRoot.Path() / "scripts/$ROOTFOLDER/lib");
  Write("scripts/$ROOTFOLDER/lib/common.inc", "procedure FromRoot; begin Mark('relative'); end;");
  const std::string relative = Write("scripts/caps2.qxs", "{$I $ROOTFOLDER\\lib\\common.inc}\nbegin FromRoot; end.");
  fModule->RunScript(relative, "");
  EXPECT_EQ(Marks().Snapshot().back(), "relative");
}

TEST_F(ScriptingModuleTest, CompileErrorsComeTogetherAndRunErrorsCarryTheirPosition) {
  const std::string twoErrors = Write("scripts/two.qxs", "begin\n  First := 1;\n  Second := 2;\nend.");
  EXPECT_EQ(RunError(twoErrors),
            "[Error] (2:3): Unknown identifier 'First'\n\r[Error] (3:3): Unknown identifier 'Second'\n\r");
  const std::string runtime = Write("scripts/run.qxs", "var i: Integer;\nbegin\n  i := 0;\n  i := 10 div i;\nend.");
  EXPECT_EQ(RunError(runtime), "Runtime error: (4,3) Division by zero");
  EXPECT_EQ(RunError((fRoot.Path() / "scripts/none.qxs").string()).find("Cannot open file"), 0u);
  EXPECT_NE(RunError(Write("scripts/dll.qxs", "procedure Beep; external 'Beep@kernel32.dll';\nbegin end."))
                .find("External DLL imports are not available"),
            std::string::npos);
}

TEST_F(ScriptingModuleTest, APluginClassRegisteredTwiceGivesTwoPluginsPerScript) {
  RegisterMarkPlugin();
  RegisterMarkPlugin();
  {
    TRef<TTessaronScript> script = TTessaronScript::New(TRef<IInstanceData>(fInstance));
    // The core plug-in, the database's, the audio library's, the I/O ports',
    // the mixdown's, then the two.
    EXPECT_EQ(script->PluginCount(), 7u);
    script->SetText("begin Mark('twice'); end.");
    // Both declare Mark: the second declaration is an overload of the first.
    script->Compile();
    script->Execute();
  }
  std::lock_guard lock(Marks().Lock);
  EXPECT_EQ(Marks().Created, 2);
  EXPECT_EQ(Marks().Finalized, 2);
  EXPECT_EQ(Marks().Texts, std::vector<std::string>{"twice"});
}

TEST_F(ScriptingModuleTest, RunScriptCommandsRunOnTheModulesThreadAndFailuresAreLogged) {
  RegisterMarkPlugin();
  const std::string good = Write("scripts/good.qxs", "begin Writeln('to the log ', 42); Mark('good'); end.");
  const std::string bad = Write("scripts/bad.qxs", "begin Oops; end.");
  const std::string joined = Write("scripts/joined.qxs", "begin Mark('joined'); end.");
  TRef<IRemoteController> controller = fInstance->GetRemoteController();
  ASSERT_TRUE(controller);
  // A whitespace character must follow the word; the commands are handled
  // one after another, so when the last one has run the others have too.
  controller->ExecuteCommand("RUNSCRIPT" + joined);
  controller->ExecuteCommand("RUNSCRIPT " + bad);
  controller->ExecuteCommand("RUNSCRIPT " + good);
  ASSERT_TRUE(Marks().WaitFor("good"));
  EXPECT_EQ(Marks().Snapshot(), std::vector<std::string>{"good"});
  const std::string expected = "Error running script " + bad + ": [Error] (1:7): Unknown identifier 'Oops'\n\r";
  std::vector<std::string> lines = SystemLogLines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), expected), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "to the log 42"), lines.end());
}

TEST_F(ScriptingModuleTest, AnEndlessScriptIsStoppedWhenTheModuleIsFinalized) {
  RegisterMarkPlugin();
  const std::string endless = Write("scripts/endless.qxs", "begin Mark('looping'); while True do ; end.");
  fInstance->GetRemoteController()->ExecuteCommand("RUNSCRIPT " + endless);
  ASSERT_TRUE(Marks().WaitFor("looping"));
  Supports<IModule>(fModule)->Finalize();
  // The module's thread ends the run: the script and its plug-in go.
  std::unique_lock lock(Marks().Lock);
  EXPECT_TRUE(Marks().Changed.wait_for(lock, std::chrono::seconds(30), [] { return Marks().Finalized == 1; }));
}

TEST_F(ScriptingModuleTest, TheRunScriptActionRunsTheFileOnTheCallersThread) {
  RegisterMarkPlugin();
  const std::string file = Write("scripts/action.qxs", "begin Mark('action'); end.");
  TRef<IInstanceData> instance(fInstance);
  TRef<IAction> action =
      Supports<IAction>(CreateFactoryObject(instance, fInstance->GetFactory()->GetClasses(IAction::IID), "RunScript"));
  ASSERT_TRUE(action);
  TRef<IBaseFileAction> fileAction = Supports<IBaseFileAction>(action);
  ASSERT_TRUE(fileAction);
  fileAction->SetData(file);
  action->Execute(0, 0);
  EXPECT_EQ(Marks().Snapshot(), std::vector<std::string>{"action"});
}


// A script started on demand (the window's Run script, RUNSCRIPT) runs on
// the module's script thread: the caller goes on at once, and the
// STOPSCRIPTS command or StopScripts ends the script that runs and drops
// those waiting behind it; the next script runs after.
TEST_F(ScriptingModuleTest, StopScriptsEndsTheRunningScriptAndDropsTheWaitingOnes) {
  RegisterMarkPlugin();
  const std::string endless = Write("scripts/endless.qxs", "begin Mark('looping'); while True do ; end.");
  const std::string sleeps = Write("scripts/sleeps.qxs", "begin Mark('sleeping'); Sleep(600000); end.");
  const std::string after = Write("scripts/after.qxs", "begin Mark('after'); end.");
  TScriptEnd end;
  fModule->StartScript(endless, end.Done());
  TRef<IRemoteController> controller = fInstance->GetRemoteController();
  controller->ExecuteCommand("RUNSCRIPT " + sleeps);
  ASSERT_TRUE(Marks().WaitFor("looping"));
  controller->ExecuteCommand("STOPSCRIPTS");
  const std::optional<std::string> error = end.Wait();
  ASSERT_TRUE(error);
  EXPECT_NE(error->find("Script aborted"), std::string::npos) << *error;
  fModule->StartScript(sleeps, {});
  ASSERT_TRUE(Marks().WaitFor("sleeping"));
  fModule->StopScripts();
  fModule->StartScript(after, {});
  ASSERT_TRUE(Marks().WaitFor("after"));
  // The sleeper that waited behind the endless script never ran.
  const std::vector<std::string> marks = Marks().Snapshot();
  EXPECT_EQ(std::count(marks.begin(), marks.end(), "sleeping"), 1);
  const std::vector<std::string> lines = SystemLogLines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Scripts stopped: 1 running, 1 waiting"), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Scripts stopped: 1 running, 0 waiting"), lines.end());
}

// What is no regular file, or is too large, is refused at once, as a script
// and as an include: a FIFO would block the thread, a device never ends.
TEST_F(ScriptingModuleTest, OnlyRegularFilesOfBoundedSizeAreRead) {
  const std::string fifo = (fRoot.Path() / "scripts/fifo.qxs").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string large = (fRoot.Path() / "scripts/large.qxs").string();
  {
    std::ofstream out(large, std::ios::binary);
    const std::string line = "{ " + std::string(1022, 'x') + "}\n";
    for (uint64_t i = 0; i <= MaxScriptFileSize / line.size(); ++i) out << line;
  }
  const std::string folder = (fRoot.Path() / "scripts").string();
  const struct {
    std::string File;
    std::string Error;
  } cases[] = {
      {fifo, fifo + " is not a regular file"},
      {"/dev/zero", "/dev/zero is not a regular file"},
      {folder, folder + " is not a regular file"},
      {large, "The script file " + large + " is larger than 8388608 bytes"},
      {Write("scripts/includesfifo.qxs", "{$I fifo.qxs}\nbegin end."), fifo + " is not a regular file"},
      {Write("scripts/includeszero.qxs", "{$I /dev/zero}\nbegin end."), "/dev/zero is not a regular file"},
  };
  for (const auto& c : cases) EXPECT_NE(RunError(c.File).find(c.Error), std::string::npos) << c.File << ": " << RunError(c.File);
}

// What a script's run ends with, the file given by its text.
struct THostileScript {
  const char* Name;
  const char* Text;  // "%SELF%" names the script's own file
  const char* Error;  // a part of the error it ends with
};
void PrintTo(const THostileScript& iCase, std::ostream* oStream) { *oStream << iCase.Name; }

class HostileScriptTest : public ScriptingModuleTest, public ::testing::WithParamInterface<THostileScript> {};

// Each ends with an error of its own, on the module's script thread, and
// the module runs the next script after it.
TEST_P(HostileScriptTest, EndsWithAClearErrorAndTheNextScriptRuns) {
  RegisterMarkPlugin();
  // "%SELF%" in the text names the script's own file.
  const std::string file = (fRoot.Path() / "scripts" / (std::string(GetParam().Name) + ".qxs")).string();
  std::string text = GetParam().Text;
  if (size_t self = text.find("%SELF%"); self != std::string::npos) text.replace(self, 6, file);
  Write(std::string("scripts/") + GetParam().Name + ".qxs", text);
  TScriptEnd end;
  fModule->StartScript(file, end.Done());
  const std::optional<std::string> error = end.Wait();
  ASSERT_TRUE(error);
  EXPECT_NE(error->find(GetParam().Error), std::string::npos) << *error;
  fModule->StartScript(Write("scripts/after.qxs", "begin Mark('after'); end."), {});
  EXPECT_TRUE(Marks().WaitFor("after"));
}

INSTANTIATE_TEST_SUITE_P(
    Scripts, HostileScriptTest,
    ::testing::Values(
        THostileScript{"recursion", "procedure R(n: integer); begin R(n + 1); end;\nbegin R(0); end.", "Stack overflow"},
        THostileScript{"array", "var a: array of integer;\nbegin SetLength(a, 2000000000); end.", "Out of memory"},
        THostileScript{"string", "var s: string;\nbegin s := 'x'; while True do s := s + s; end.", "Out of memory"},
        THostileScript{"nested", "begin Mark('level'); RunScript('%SELF%'); end.", "Scripts nested too deeply (more than 16)"},
        THostileScript{"deepnested",
                       "procedure R(n: integer); begin if n < 500 then R(n + 1) else RunScript('%SELF%'); end;\n"
                       "begin R(0); end.",
                       "Stack overflow"}),
    [](const auto& iInfo) { return std::string(iInfo.param.Name); });

}  // namespace
}  // namespace tessaron
