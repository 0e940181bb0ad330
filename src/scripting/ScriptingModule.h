// The scripting module: runs script files on demand (IScriptingModule, the
// "RUNSCRIPT <file>" command and the window's Run script on a thread of its
// own, the run-script action), stops them ("STOPSCRIPTS", the window's Stop
// scripts, the program's end) and is the base of every module's script
// plug-in.
#pragma once

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "app/BaseModule.h"
#include "framework/UpdateObject.h"
#include "interfaces/Scripting.h"
#include "model/StringActions.h"

namespace tessaron {

// The base of script plug-ins: each module that adds functions to scripts
// derives one class and registers it under IScriptPlugin.
class TBaseScriptPlugin : public TUpdateObject, public virtual IScriptPlugin {
 public:
  using TUpdateObject::TUpdateObject;
  // "TessaronScript extension" (translated).
  static std::string GetClassTypeDescription(const TInstanceObjectClass& iClass);
};

class IFactory;
class TMessageQueue;
class TTessaronScript;

// How deep scripts may run one within the other (RunScript in a script).
constexpr int MaxNestedScripts = 16;
// At the program's end: how long a script may run, and how long the scripts
// still waiting then may take in all (ms).
constexpr uint32_t FinalScriptDuration = 1000;
constexpr uint32_t FinalScriptsWait = 3000;

class TScriptingModule : public TBaseModule, public virtual IScriptingModule {
 public:
  using TBaseModule::TBaseModule;

  // "TessaronScript".
  std::string GetDescription() override;
  // Registers the run-script action and starts observing the remote
  // controller for RUNSCRIPT.
  void Initialize() override;
  // Stops the scripts running on demand (an endless script would otherwise
  // hold the module's thread, and the program's end, forever); those still
  // waiting (a shutdown action's) run then, each under FinalScriptDuration,
  // for FinalScriptsWait at most in all.
  void Finalize() override;
  // Loads, compiles and runs the file on the calling thread (a relative name
  // from the remembered run-script folder, the process's current folder
  // left alone); errors pass on. Scripts run one within the other at most
  // MaxNestedScripts deep. The parameters are not used.
  void RunScript(const std::string& iFilename, const std::string& iParameters) override;
  // On the module's script thread, one after another.
  void StartScript(const std::string& iFilename, std::function<void(const std::string& iError)> iDone) override;
  void StopScripts() override;
  // "RUNSCRIPT <file>" and "STOPSCRIPTS".
  TRef<IStrings> GetCommandList() override;
  // The configured notification scripts ("scripting", "NotificationScript<n>").
  TRef<INotificationScriptList> GetNotificationScripts() override;

  // The registration of the module's dialogs and its list page, which live
  // in the GUI (src/scriptgui); none until the program's start-up installs
  // it, an empty function removes it.
  using TFormRegistration = std::function<void(const TRef<IFactory>&)>;
  static void SetFormRegistration(TFormRegistration iRegistration);
  // Marks the calling thread (the GUI thread) as one that never runs a
  // script itself: the run-script action hands its file to the script
  // thread there, as it does on the dispatcher's thread.
  static void KeepScriptsOffThisThread();
  // Whether the calling thread may run a script itself.
  static bool ScriptsMayRunHere();

 protected:
  // A thread of its own, at lower priority: commands run one after another.
  void CreateMessageQueue() override;
  // "EXECUTE" with "RUNSCRIPT <file>": the file runs on the script thread;
  // a failure goes to the system log ("Error running script %s: %s") and the
  // module goes on. "STOPSCRIPTS" stops the scripts run on demand.
  void HandleMessage(const TRef<IBaseMessage>& iMessage) override;

 private:
  struct TJob {
    std::string Filename;
    std::function<void(const std::string&)> Done;
  };
  void RunJob(const TRef<IBaseMessage>& iMessage);

  TRef<IRemoteController> fRemoteController;
  // The thread that runs the scripts started on demand; the module's own
  // thread stays free for the commands, so a stop is never stuck behind
  // the script it stops.
  std::unique_ptr<TMessageQueue> fScriptThread;
  std::mutex fRunningLock;
  std::set<TTessaronScript*> fRunning;  // under fRunningLock
  std::map<uint64_t, TJob> fJobs;       // waiting, by number; under fRunningLock
  uint64_t fLastJob = 0;
  bool fJobRunning = false;             // under fRunningLock
  std::condition_variable fJobsDone;
  bool fFinalizing = false;             // under fRunningLock
  bool fFinalized = false;
  TRef<INotificationScriptList> fNotificationScripts;
};

// Runs a script file: the file name's placeholders are expanded at the
// action's time offset; the script runs on the thread that runs the action,
// or on the scripting module's script thread when that is the GUI or the
// dispatcher's thread (the action returns at once there).
class TRunScriptAction : public TBaseFileAction {
 public:
  TESSARON_CLASS_ATTRIBUTES(TRunScriptAction, .ID = "RunScript", .Description = "Run script", .Category = "Miscellaneous");
  using TBaseFileAction::TBaseFileAction;
  // The script file filter.
  std::string GetFilter() override;

 protected:
  void DoExecute(int32_t iPlaylist, int32_t iTimeOffset) override;
};

}  // namespace tessaron
