#include "scripting/ScriptingModule.h"

#include "scripting/MixdownScriptPlugin.h"

#include <chrono>
#include <filesystem>
#include <thread>

#include "app/InstanceHelpers.h"
#include "framework/BaseMessage.h"
#include "framework/MessageDispatcher.h"
#include "framework/TessaronRegExpr.h"
#include "framework/TextFormat.h"
#include "framework/ThreadMessageQueue.h"
#include "framework/Translation.h"
#include "interfaces/Configuration.h"
#include "interfaces/Factory.h"
#include "interfaces/Messages.h"
#include "scripting/CoreScriptPlugin.h"
#include "scripting/IOPort.h"
#include "scripting/NotificationScripts.h"
#include "scripting/ScriptDatabase.h"
#include "scripting/TessaronScript.h"

namespace tessaron {

std::string TBaseScriptPlugin::GetClassTypeDescription(const TInstanceObjectClass&) {
  return Translate("TessaronScript extension");
}

std::string TScriptingModule::GetDescription() { return "TessaronScript"; }

namespace {

std::mutex gFormRegistrationLock;
TScriptingModule::TFormRegistration& FormRegistration() {
  static TScriptingModule::TFormRegistration registration;
  return registration;
}

}  // namespace

namespace {
std::mutex gScriptFreeThreadsLock;
std::set<std::thread::id> gScriptFreeThreads;
}  // namespace

void TScriptingModule::KeepScriptsOffThisThread() {
  std::lock_guard lock(gScriptFreeThreadsLock);
  gScriptFreeThreads.insert(std::this_thread::get_id());
}

bool TScriptingModule::ScriptsMayRunHere() {
  if (TMessageDispatcher::InDispatchCallback()) return false;
  std::lock_guard lock(gScriptFreeThreadsLock);
  return !gScriptFreeThreads.count(std::this_thread::get_id());
}

void TScriptingModule::SetFormRegistration(TFormRegistration iRegistration) {
  std::lock_guard lock(gFormRegistrationLock);
  FormRegistration() = std::move(iRegistration);
}

void TScriptingModule::CreateMessageQueue() {
  fMessageQueue = std::make_unique<TThreadMessageQueue>(fInstance, GetClassName(), tpLower);
}

TRef<IStrings> TScriptingModule::GetCommandList() {
  TRef<IStrings> list = TBaseModule::GetCommandList();
  list->Add("RUNSCRIPT %s");
  list->Add("STOPSCRIPTS");
  return list;
}

void TScriptingModule::Initialize() {
  TBaseModule::Initialize();
  if (TRef<IFactory> factory = Service<IFactory>()) {
    factory->RegisterClass(IAction::IID, ClassOf<TRunScriptAction>().CreateAdapter(), 0);
    // First in every script: the other plug-ins' functions may use the
    // program-wide names it declares.
    factory->RegisterClass(IScriptPlugin::IID, ClassOf<TCoreScriptPlugin>().CreateAdapter(), 1000);
    // The music database's names, after the program's.
    factory->RegisterClass(IScriptPlugin::IID, ClassOf<TDBLiteScriptPlugin>().CreateAdapter(), 999);
    // The audio library's names, after the database's.
    factory->RegisterClass(IScriptPlugin::IID, ClassOf<TBassAudioScriptPlugin>().CreateAdapter(), 998);
    // A database written as a script.
    factory->RegisterClass(IDatabase::IID, ClassOf<TScriptDatabase>().CreateAdapter(), 0);
    // Hardware I/O ports by address.
    factory->RegisterClass(IScriptPlugin::IID, ClassOf<TInpOut32ScriptPlugin>().CreateAdapter(), 0);
    // The mixdown procedures, where the program has its mixdown module (the
    // module, a window's, cannot name a class of the scripting layer).
    factory->RegisterClass(IScriptPlugin::IID, ClassOf<TMixdownScriptPlugin>().CreateAdapter(), 0);
  }
  fScriptThread = std::make_unique<TThreadMessageQueue>(fInstance, "Script", tpLower);
  fScriptThread->SetOnMessage([this](const TRef<IBaseMessage>& iMessage) { RunJob(iMessage); });
  fRemoteController = Service<IRemoteController>();
  if (fRemoteController) fRemoteController->AddObserver(GetMessageHandle());
  // The notification scripts: listed now, started with the playout.
  if (TRef<IFactory> factory = Service<IFactory>()) {
    factory->RegisterClass(INotificationScript::IID, ClassOf<TNotificationScript>().CreateAdapter(), 0);
    // The script database's and the notification scripts' dialogs and the
    // notification scripts' page, from the GUI.
    TFormRegistration forms;
    {
      std::lock_guard lock(gFormRegistrationLock);
      forms = FormRegistration();
    }
    if (forms) forms(factory);
  }
  TRef<TNotificationScriptList> list = CreateObject<TNotificationScriptList>(fInstance);
  if (TRef<IConfiguration> config = fInstance ? fInstance->GetConfig() : TRef<IConfiguration>())
    list->SetConfig(config->ReadMultiSectionValues("scripting", "NotificationScript"));
  list->FollowInstance();
  fNotificationScripts = TRef<INotificationScriptList>(list.get());
}

TRef<INotificationScriptList> TScriptingModule::GetNotificationScripts() {
  return fNotificationScripts;
}

void TScriptingModule::Finalize() {
  // The scripts running now stop; those waiting (a shutdown action's) run,
  // each under a short limit, for a bounded time in all (real time: the
  // program's end must not hang on a script).
  std::vector<TRef<TTessaronScript>> running;
  {
    std::lock_guard lock(fRunningLock);
    fFinalizing = true;
    for (TTessaronScript* script : fRunning) running.emplace_back(script);
  }
  for (const TRef<TTessaronScript>& script : running) script->Abort();
  running.clear();
  {
    std::unique_lock lock(fRunningLock);
    fJobsDone.wait_for(lock, std::chrono::milliseconds(FinalScriptsWait), [&] { return fJobs.empty() && !fJobRunning; });
    fFinalized = true;
  }
  StopScripts();
  // Waits for the script being run (it stops at the abort).
  fScriptThread.reset();
  if (fNotificationScripts) {
    if (auto* list = dynamic_cast<TNotificationScriptList*>(fNotificationScripts.get())) list->StopFollowing();
    fNotificationScripts->SetActive(false);
    fNotificationScripts->Clear();
    fNotificationScripts = nullptr;
  }
  if (fRemoteController) fRemoteController->RemoveObserver(GetMessageHandle());
  fRemoteController = nullptr;
  // Waits for a command being handled (its script stops at the abort) and
  // handles none after it: the instance may go once the modules are
  // finalized, and a handler must not outlive it.
  MarkDeleting();
  TBaseModule::Finalize();
}

namespace {
// How many scripts run on this thread, one within the other.
thread_local int tNestedScripts = 0;
}  // namespace

void TScriptingModule::RunScript(const std::string& iFilename, const std::string& iParameters) {
  TRef<IInstanceData> instance = fInstance;
  if (tNestedScripts >= MaxNestedScripts)
    throw Exception(FormatMessageText(Translate("Scripts nested too deeply (more than %d): %s is not run"),
                                      {std::to_string(MaxNestedScripts), iFilename}));
  // A relative name is taken from the remembered run-script folder, joined
  // to the name: the process's current folder is shared by every thread
  // (other scripts, file dialogs, the playout's own files) and stays as it is.
  std::string filename = iFilename;
  if (!filename.empty() && filename[0] != '/' && filename[0] != '\\') {
    std::string folder;
    try {
      folder = instance ? GetDefaultDirectory(instance->GetConfig(), ddRunScript, "") : std::string();
    } catch (const std::exception&) {
    }
    if (!folder.empty()) filename = (std::filesystem::path(folder) / filename).lexically_normal().string();
  }
  TRef<TTessaronScript> script = TTessaronScript::New(instance);
  {
    std::lock_guard lock(fRunningLock);
    if (fFinalized) script->Abort();
    if (fFinalizing) script->SetTimeLimit(FinalScriptDuration);
    fRunning.insert(script.get());
  }
  struct CloseScript {
    TScriptingModule& M;
    TTessaronScript& S;
    CloseScript(TScriptingModule& iM, TTessaronScript& iS) : M(iM), S(iS) { ++tNestedScripts; }
    ~CloseScript() {
      --tNestedScripts;
      {
        std::lock_guard lock(M.fRunningLock);
        M.fRunning.erase(&S);
      }
      S.Close();
    }
  } close{*this, *script};
  script->SetScriptFilename(filename);
  script->LoadFromFile(filename);
  script->Compile();
  script->Execute();
}

void TScriptingModule::StartScript(const std::string& iFilename, std::function<void(const std::string& iError)> iDone) {
  uint64_t job;
  {
    std::lock_guard lock(fRunningLock);
    if (fFinalized || !fScriptThread) return;
    job = ++fLastJob;
    fJobs.emplace(job, TJob{iFilename, std::move(iDone)});
  }
  TRef<IMessageDispatcher> dispatcher = fInstance ? fInstance->GetMessageDispatcher() : TRef<IMessageDispatcher>();
  if (dispatcher)
    dispatcher->PostMessage(fScriptThread->GetHandle(),
                            TRef<IBaseMessage>(new TBaseMessage(0, "SCRIPT_RUN", {TVariant(int64_t(job))})));
}

void TScriptingModule::RunJob(const TRef<IBaseMessage>& iMessage) {
  if (!iMessage || iMessage->GetMessageType() != "SCRIPT_RUN" || iMessage->GetDataCount() < 1) return;
  TJob job;
  {
    std::lock_guard lock(fRunningLock);
    // Gone when the scripts were stopped while it waited.
    auto found = fJobs.find(uint64_t(iMessage->GetData(0).AsInt64()));
    if (found == fJobs.end()) return;
    job = std::move(found->second);
    fJobs.erase(found);
    fJobRunning = true;
  }
  struct TJobEnd {
    TScriptingModule& M;
    ~TJobEnd() {
      {
        std::lock_guard lock(M.fRunningLock);
        M.fJobRunning = false;
      }
      M.fJobsDone.notify_all();
    }
  } end{*this};
  std::string error;
  try {
    RunScript(job.Filename, "");
  } catch (const std::exception& e) {
    error = e.what();
    if (error.empty()) error = "?";
    Log(lcError, FormatMessageText(Translate("Error running script %s: %s"), {job.Filename, error}));
  }
  if (job.Done) {
    try {
      job.Done(error);
    } catch (const std::exception& e) {
      Log(lcError, e.what());
    }
  }
}

void TScriptingModule::StopScripts() {
  std::vector<TRef<TTessaronScript>> running;
  size_t waiting;
  {
    std::lock_guard lock(fRunningLock);
    for (TTessaronScript* script : fRunning) running.emplace_back(script);
    waiting = fJobs.size();
    fJobs.clear();
  }
  fJobsDone.notify_all();
  for (const TRef<TTessaronScript>& script : running) script->Abort();
  if (!running.empty() || waiting > 0)
    Log(lcWarning, FormatMessageText(Translate("Scripts stopped: %d running, %d waiting"),
                                     {std::to_string(running.size()), std::to_string(waiting)}));
}

void TScriptingModule::HandleMessage(const TRef<IBaseMessage>& iMessage) {
  if (iMessage->GetMessageType() != "EXECUTE" || iMessage->GetDataCount() < 1) return;
  const std::string command = iMessage->GetData(0).AsString();
  if (command == "STOPSCRIPTS") {
    StopScripts();
    return;
  }
  TTessaronRegExpr expression("^RUNSCRIPT\\s(.*)");
  if (!expression.Exec(command)) return;
  StartScript(expression.Match(1), {});
}

std::string TRunScriptAction::GetFilter() { return GetScriptFileFilter(); }

void TRunScriptAction::DoExecute(int32_t iPlaylist, int32_t iTimeOffset) {
  const std::string file = ExpandVariables(GetData(), iTimeOffset);
  if (!TScriptingModule::ScriptsMayRunHere()) {
    TRef<IScriptingModule> scripting = FindModule<IScriptingModule>(fInstance, true);
    if (!scripting) throw Exception("Module not found");
    scripting->StartScript(file, {});
    return;
  }
  RunScriptFile(fInstance, file, "");
}

}  // namespace tessaron
