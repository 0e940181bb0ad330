// The scripting module: runs script files on demand (IScriptingModule, the
// "RUNSCRIPT <file>" command on a thread of its own, the run-script action)
// and is the base of every module's script plug-in.
#pragma once

#include <functional>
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
class TTessaronScript;

class TScriptingModule : public TBaseModule, public virtual IScriptingModule {
 public:
  using TBaseModule::TBaseModule;

  // "TessaronScript".
  std::string GetDescription() override;
  // Registers the run-script action and starts observing the remote
  // controller for RUNSCRIPT.
  void Initialize() override;
  // Stops the scripts running on demand (an endless script would otherwise
  // hold the module's thread, and the program's end, forever).
  void Finalize() override;
  // Loads, compiles and runs the file on the calling thread (a relative name
  // from the remembered run-script folder, the process's current folder
  // left alone); errors pass on.
  // The parameters are not used.
  void RunScript(const std::string& iFilename, const std::string& iParameters) override;
  // The configured notification scripts ("scripting", "NotificationScript<n>").
  TRef<INotificationScriptList> GetNotificationScripts() override;

  // The registration of the module's dialogs and its list page, which live
  // in the GUI (src/scriptgui); none until the program's start-up installs
  // it, an empty function removes it.
  using TFormRegistration = std::function<void(const TRef<IFactory>&)>;
  static void SetFormRegistration(TFormRegistration iRegistration);

 protected:
  // A thread of its own, at lower priority: commands run one after another.
  void CreateMessageQueue() override;
  // "EXECUTE" with "RUNSCRIPT <file>": the file runs; a failure goes to the
  // system log ("Error running script %s: %s") and the module goes on.
  void HandleMessage(const TRef<IBaseMessage>& iMessage) override;

 private:
  TRef<IRemoteController> fRemoteController;
  std::mutex fRunningLock;
  std::set<TTessaronScript*> fRunning;
  bool fFinalized = false;
  TRef<INotificationScriptList> fNotificationScripts;
};

// Runs a script file: the file name's placeholders are expanded at the
// action's time offset; the script runs on the thread that runs the action.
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
