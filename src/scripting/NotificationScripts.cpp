#include "scripting/NotificationScripts.h"

#include "framework/BaseMessage.h"
#include "framework/MessageQueue.h"
#include "framework/TextFormat.h"
#include "framework/ThreadMessageQueue.h"
#include "framework/Translation.h"
#include "framework/UpdateScope.h"
#include "interfaces/ConfigObjects.h"
#include "interfaces/Configuration.h"
#include "interfaces/Engine.h"
#include "interfaces/Factory.h"
#include "interfaces/InstanceData.h"
#include "interfaces/Lists.h"
#include "interfaces/Messages.h"
#include "interfaces/Playout.h"
#include "scriptengine/ScriptEngine.h"
#include "scripting/TessaronScript.h"

namespace tessaron {

namespace {

const char* const kCategory = "scripting";
const char* const kSection = "NotificationScripts";
// What the script's own thread is asked to do (the messages come from the
// script object itself).
const char* const kLoad = "NOTIFICATIONSCRIPT_LOAD";
const char* const kUnload = "NOTIFICATIONSCRIPT_UNLOAD";
// How long the end of a notification script waits beyond ONUNLOAD's limit.
constexpr int32_t kUnloadGrace = 1000;

// The player messages carry the player's type, its playback control's index
// and its own index before their values.
constexpr int32_t kOrdinaryPlayer = 0;
constexpr int32_t kCartPlayer = 1;

}  // namespace

// ---- Core events -------------------------------------------------------------------

TCoreNotificationScriptPlugin::TCoreNotificationScriptPlugin(const TRef<IInstanceData>& iInstance,
                                                             TMessageHandle iMessageHandle)
    : TInstanceObject(iInstance), fMessageHandle(iMessageHandle) {}

void TCoreNotificationScriptPlugin::OnCompile(const TRef<IScript>& iScript) {
  // The functions run on the script's thread, as its events do.
  TCoreNotificationScriptPlugin* self = this;
  iScript->AddFunction("procedure EnableTimer(iInterval: integer);", [self](scriptengine::HostCall& c) {
    self->fTimerEnabled = true;
    self->fTimerInterval = static_cast<int32_t>(std::clamp<int64_t>(c.Int(0), 0, INT32_MAX));
    ++self->fTimerSerial;
    self->PostTimer();
  });
  iScript->AddFunction("procedure DisableTimer;", [self](scriptengine::HostCall&) {
    self->fTimerEnabled = false;
    ++self->fTimerSerial;
  });
}

void TCoreNotificationScriptPlugin::PostTimer() {
  TRef<IMessageDispatcher> dispatcher = fInstance ? fInstance->GetMessageDispatcher() : TRef<IMessageDispatcher>();
  if (!dispatcher) return;
  dispatcher->PostMessageDelayed(fMessageHandle, fTimerInterval,
                                 TRef<IBaseMessage>(new TBaseMessage(0, "TIMER", {TVariant(fTimerSerial)})));
}

void TCoreNotificationScriptPlugin::AfterCompile(const TRef<IScript>& iScript) {
  fProcs.clear();
  if (!iScript) return;
  for (const char* name :
       {"ONONAIR", "ONOFFAIR", "ONAUTOMATIONON", "ONAUTOMATIONOFF", "ONPLAYERSTART", "ONPLAYERSTOP",
        "ONPLAYEREOFWARNING", "ONPLAYERSTATECHANGE", "ONPLAYERPFLON", "ONPLAYERPFLOFF", "ONPLAYLISTCHANGE",
        "ONCARTPLAYERSTART", "ONCARTPLAYERSTOP", "ONCARTPLAYEREOFWARNING", "ONCARTPLAYERSTATECHANGE",
        "ONCARTPLAYERPFLON", "ONCARTPLAYERPFLOFF", "ONITEMSTART", "ONITEMSTOP", "ONPFLON", "ONPFLOFF", "ONEXTPFLON",
        "ONEXTPFLOFF", "ONPLAYLISTEMPTY", "ONEXECUTECOMMAND", "ONTIMER", "ONRUNTIMEDATACHANGE",
        "ONAFTEREDITPLAYLISTITEM"})
    if (TProc proc = iScript->GetProcMethodWithParameters(name)) fProcs.emplace_back(name, std::move(proc));
}

TCoreNotificationScriptPlugin::TProc TCoreNotificationScriptPlugin::Proc(const std::string& iName) const {
  for (const auto& [name, proc] : fProcs)
    if (name == iName) return proc;
  return {};
}

void TCoreNotificationScriptPlugin::ProcessMessage(const TRef<IBaseMessage>& iMessage) {
  if (!iMessage) return;
  IBaseMessage& m = *iMessage;
  const std::string& type = m.GetMessageType();
  const auto data = [&m](int32_t i) -> const TVariant& { return m.GetData(i); };
  // Calls the procedure when the script has it; true when it did.
  const auto call = [this](const char* iName, const TVariantArray& iArguments) {
    TProc proc = Proc(iName);
    if (!proc) return false;
    proc(iArguments);
    return true;
  };
  const auto pflCount = [this] {
    TRef<IRemoteController> controller = fInstance ? fInstance->GetRemoteController() : TRef<IRemoteController>();
    return TVariant(controller ? controller->GetPFLCount() : 0);
  };

  if (type == "INSTANCE_ONAIRCHANGE") {
    call(data(0).AsBoolean() ? "ONONAIR" : "ONOFFAIR", {});
  } else if (type == "PLAYBACKCONTROL_AUTOMATIONON") {
    call("ONAUTOMATIONON", {data(0)});
  } else if (type == "PLAYBACKCONTROL_AUTOMATIONOFF") {
    call("ONAUTOMATIONOFF", {data(0)});
  } else if (type.rfind("PLAYERCONTROL_", 0) == 0) {
    const int32_t playerType = data(0).AsInteger();
    if (playerType != kOrdinaryPlayer && playerType != kCartPlayer) return;
    const bool cart = playerType == kCartPlayer;
    const TVariant& parent = data(1);
    const TVariant& index = data(2);
    const auto with = [&](TVariantArray iValues) {
      TVariantArray arguments;
      if (!cart) arguments.push_back(parent);
      arguments.push_back(index);
      for (TVariant& v : iValues) arguments.push_back(std::move(v));
      return arguments;
    };
    if (type == "PLAYERCONTROL_START")
      call(cart ? "ONCARTPLAYERSTART" : "ONPLAYERSTART", with({data(3)}));
    else if (type == "PLAYERCONTROL_STOP")
      call(cart ? "ONCARTPLAYERSTOP" : "ONPLAYERSTOP", with({data(3), data(4)}));
    else if (type == "PLAYERCONTROL_EOFWARNING")
      call(cart ? "ONCARTPLAYEREOFWARNING" : "ONPLAYEREOFWARNING", with({}));
    else if (type == "PLAYERCONTROL_STATECHANGE")
      call(cart ? "ONCARTPLAYERSTATECHANGE" : "ONPLAYERSTATECHANGE", with({data(3), data(4)}));
    else if (type == "PLAYERCONTROL_PFLON")
      call(cart ? "ONCARTPLAYERPFLON" : "ONPLAYERPFLON", with({pflCount()}));
    else if (type == "PLAYERCONTROL_PFLOFF")
      call(cart ? "ONCARTPLAYERPFLOFF" : "ONPLAYERPFLOFF", with({pflCount()}));
  } else if (type == "ITEM_START") {
    call("ONITEMSTART", {data(0), data(1), data(2)});
  } else if (type == "ITEM_STOP") {
    call("ONITEMSTOP", {data(0), data(1), data(2), data(3)});
  } else if (type == "PFLSOURCECONTROL_START") {
    call("ONPFLON", {data(0), data(1)});
  } else if (type == "PFLSOURCECONTROL_STOP") {
    call("ONPFLOFF", {data(0), data(1)});
  } else if (type == "EXTPFLSOURCECONTROL_START") {
    call("ONEXTPFLON", {data(0), data(1)});
  } else if (type == "EXTPFLSOURCECONTROL_STOP") {
    call("ONEXTPFLOFF", {data(0), data(1)});
  } else if (type == "PLAYBACKCONTROL_PLAYLISTEMPTY") {
    call("ONPLAYLISTEMPTY", {data(0)});
  } else if (type == "EXECUTE") {
    call("ONEXECUTECOMMAND", {data(0)});
  } else if (type == "PLAYLIST_CHANGE") {
    if (!(static_cast<uint32_t>(data(0).AsInt64()) & LIST_CHANGE_ENTRIES)) return;
    TProc proc = Proc("ONPLAYLISTCHANGE");
    TRef<IEngine> engine = fInstance ? fInstance->GetEngine() : TRef<IEngine>();
    if (!proc || !engine) return;
    for (int32_t i = 0; i < engine->GetPlaybackControlCount(); ++i) {
      TRef<IPlaybackControl> control = engine->GetPlaybackControl(i);
      if (control && control->GetObjectID() == m.GetSender()) {
        proc({TVariant(i)});
        return;
      }
    }
  } else if (type == "TIMER") {
    if (data(0).AsInteger() != fTimerSerial) return;
    call("ONTIMER", {});
    if (fTimerEnabled) {
      ++fTimerSerial;
      PostTimer();
    }
  } else if (type == "RUNTIMEDATA_CHANGE") {
    call("ONRUNTIMEDATACHANGE", {data(0), data(1)});
  } else if (type == "AFTEREDITPLAYLISTITEM") {
    call("ONAFTEREDITPLAYLISTITEM", {data(0)});
  }
}

// ---- A notification script ------------------------------------------------------------

struct TNotificationScript::TLoaded {
  TRef<TTessaronScript> Script;
  std::vector<TRef<INotificationScriptPlugin>> Plugins;
  std::string Filename;
  // Set when the script is asked to stop: its events are not served any more.
  std::atomic<bool> Stopping{false};
};

TNotificationScript::TNotificationScript(const TRef<IInstanceData>& iInstance) : TConfigObject(iInstance) {}

std::string TNotificationScript::GetFilename() { return GetLocked(fFilename); }

void TNotificationScript::SetFilename(const std::string& iValue) {
  TUpdateScope update(*this);
  if (fFilename == iValue) return;
  fFilename = iValue;
  ConfigValuesChanged();
}

bool TNotificationScript::IsLoaded() {
  std::lock_guard lock(fScriptLock);
  return fLoaded != nullptr;
}

std::string TNotificationScript::DoGetCaption() { return GetFilename(); }

void TNotificationScript::CreateMessageQueue() {
  // Always a thread of the script's own: a script in the GUI thread would
  // freeze the window for as long as it runs.
  fMessageQueue = std::make_unique<TThreadMessageQueue>(fInstance, GetClassName(), tpLower);
  fMessageQueue->SetCatchAll(true);
}

int32_t TNotificationScript::EventLimit() {
  TRef<IConfiguration> config = fInstance ? fInstance->GetConfig() : TRef<IConfiguration>();
  return config ? config->ReadInteger(kCategory, kSection, "MaxEventDuration", DefaultMaxEventDuration)
                : DefaultMaxEventDuration;
}

int32_t TNotificationScript::UnloadLimit() {
  const int32_t events = EventLimit();
  return events > 0 ? std::min(events, MaxUnloadDuration) : MaxUnloadDuration;
}

void TNotificationScript::PostToSelf(const char* iType) {
  TRef<IMessageDispatcher> dispatcher = fInstance ? fInstance->GetMessageDispatcher() : TRef<IMessageDispatcher>();
  TMessageQueue* queue = GetMessageQueue();
  if (!dispatcher || !queue) return;
  dispatcher->PostMessage(queue->GetHandle(), TRef<IBaseMessage>(new TBaseMessage(GetObjectID(), iType, {})));
}

void TNotificationScript::HandleMessage(const TRef<IBaseMessage>& iMessage) {
  if (!iMessage) return;
  if (iMessage->GetSender() == GetObjectID()) {
    if (iMessage->GetMessageType() == kLoad) {
      if (fLoadWanted) LoadScript();
      return;
    }
    if (iMessage->GetMessageType() == kUnload) {
      UnloadScript();
      return;
    }
  }
  std::shared_ptr<TLoaded> loaded;
  {
    std::lock_guard lock(fScriptLock);
    loaded = fLoaded;
  }
  if (!loaded || loaded->Stopping) return;
  for (const TRef<INotificationScriptPlugin>& plugin : loaded->Plugins) {
    try {
      plugin->ProcessMessage(iMessage);
    } catch (const EScriptRuntimeError& e) {
      Log(lcError, FormatMessageText(
                       Translate("Runtime error \"%s\" in notification script %s (line %d, column %d) handling message: %s"),
                       {e.Text, loaded->Filename, std::to_string(e.Row), std::to_string(e.Col), iMessage->GetInfo()}));
    } catch (const std::exception& e) {
      Log(lcError, FormatMessageText(Translate("Runtime error \"%s\" in notification script %s, handling message: %s"),
                                     {e.what(), loaded->Filename, iMessage->GetInfo()}));
    }
  }
}

void TNotificationScript::DoActivate() {
  // Loading, compiling and ONLOAD run on the script's own thread, under the
  // event time limit: neither the dispatcher's thread (which starts the
  // playout's automation) nor the caller waits for them.
  fLoadWanted = true;
  PostToSelf(kLoad);
}

void TNotificationScript::DoDeactivate() { RequestUnload(); }

void TNotificationScript::RequestUnload() {
  fLoadWanted = false;
  // The limit comes from the configuration, asked before the lock.
  const int32_t limit = UnloadLimit();
  std::shared_ptr<TLoaded> loaded;
  {
    std::lock_guard lock(fScriptLock);
    loaded = fLoaded;
    ++fUnloadsAsked;
    fUnloadDeadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit + kUnloadGrace);
  }
  // The event going on ends now and the waiting ones are not served: ONUNLOAD
  // comes next.
  if (loaded) {
    loaded->Stopping = true;
    loaded->Script->StopRun();
  }
  PostToSelf(kUnload);
}

void TNotificationScript::LoadScript() {
  UnloadScript(false);
  const std::string filename = GetFilename();
  try {
    if (filename.empty()) throw Exception(Translate("File name is not specified"));
    auto loaded = std::make_shared<TLoaded>();
    loaded->Filename = filename;
    TRef<TTessaronScript> script = TTessaronScript::New(fInstance);
    loaded->Script = script;
    loaded->Plugins.push_back(TRef<INotificationScriptPlugin>(
        CreateObject<TCoreNotificationScriptPlugin>(fInstance, GetMessageHandle()).get()));
    if (TRef<IFactory> factory = fInstance ? fInstance->GetFactory() : TRef<IFactory>())
      for (const TRef<IFactoryClass>& cls : factory->GetClasses(INotificationScriptPlugin::IID))
        if (TRef<INotificationScriptPlugin> plugin =
                cls ? Supports<INotificationScriptPlugin>(cls->CreateInstance(fInstance)) : TRef<INotificationScriptPlugin>())
          loaded->Plugins.push_back(plugin);
    const std::vector<TRef<INotificationScriptPlugin>> plugins = loaded->Plugins;
    // The plug-ins keep the script's procedures, which hold the script: the
    // script reaches its plug-ins through the loaded entry, without owning
    // them, or neither would ever be freed.
    std::weak_ptr<TLoaded> weak = loaded;
    script->AddCompileHook([weak](const TRef<IScript>& iScript) {
      if (std::shared_ptr<TLoaded> self = weak.lock())
        for (const TRef<INotificationScriptPlugin>& plugin : self->Plugins) plugin->OnCompile(iScript);
    });
    // Every run is watched: one still going after the limit is stopped, so
    // a script that loops for ever keeps neither its thread nor the program.
    SetEventLimit(*script, filename, EventLimit());
    script->SetScriptFilename(filename);
    script->LoadFromFile(filename);
    // The file holds declarations and procedures only.
    script->SetText(script->GetText() + "\n begin end.");
    script->Compile();
    for (const TRef<INotificationScriptPlugin>& plugin : plugins) plugin->AfterCompile(TRef<IScript>(script.get()));
    {
      std::lock_guard lock(fScriptLock);
      fLoaded = loaded;
    }
    // Said once the script counts as loaded: a reader of the log finds it so.
    Log(lcInfo, FormatMessageText(Translate("Loaded notification script %s"), {filename}));
    // Stopped while it compiled: no ONLOAD.
    if (!fLoadWanted) return;
    if (std::function<void()> onLoad = script->GetProcMethod("ONLOAD")) {
      try {
        onLoad();
      } catch (const std::exception& e) {
        Log(lcError, e.what());
      }
    }
  } catch (const std::exception& e) {
    Log(lcError, FormatMessageText(Translate("Error loading notification script %s: %s"), {filename, e.what()}));
  }
}

void TNotificationScript::SetEventLimit(TTessaronScript& iScript, const std::string& iFilename, int32_t iLimit) {
  TRef<IInstanceData> instance = fInstance;
  iScript.SetTimeLimit(uint32_t(std::max(iLimit, 0)), [instance, iFilename, iLimit] {
    LogTo(instance.get(), lcError,
          FormatMessageText(Translate("Notification script %s stopped: an event ran longer than %d ms"),
                            {iFilename, std::to_string(iLimit)}));
  });
}

void TNotificationScript::UnloadScript(bool iCountsAsUnload) {
  std::shared_ptr<TLoaded> loaded;
  {
    std::lock_guard lock(fScriptLock);
    loaded.swap(fLoaded);
  }
  if (loaded) {
    // ONUNLOAD gets a shorter limit: the program's end waits for it.
    SetEventLimit(*loaded->Script, loaded->Filename, UnloadLimit());
    if (std::function<void()> onUnload = loaded->Script->GetProcMethod("ONUNLOAD")) {
      try {
        onUnload();
      } catch (const std::exception& e) {
        Log(lcError, e.what());
      }
    }
    loaded->Script->Close();
  }
  if (!iCountsAsUnload) return;
  {
    std::lock_guard lock(fScriptLock);
    ++fUnloadsDone;
  }
  fUnloaded.notify_all();
}

void TNotificationScript::BeforeDestruction() {
  // A script still loaded is stopped on its own thread as deactivation
  // stops it; the wait for its ONUNLOAD is bounded (in real time: the
  // program's end must not hang on a script).
  if (IsLoaded() || fLoadWanted) RequestUnload();
  std::shared_ptr<TLoaded> loaded;
  {
    std::unique_lock lock(fScriptLock);
    if (fUnloadsAsked > 0 && !fUnloaded.wait_until(lock, fUnloadDeadline, [&] { return fUnloadsDone >= fUnloadsAsked; }))
      loaded = fLoaded;
  }
  if (loaded) {
    Log(lcError, FormatMessageText(Translate("Notification script %s did not stop in time"), {loaded->Filename}));
    loaded->Script->Abort();
  }
  TConfigObject::BeforeDestruction();
  // The unload never ran (no thread served it): the script goes without it.
  {
    std::lock_guard lock(fScriptLock);
    loaded.swap(fLoaded);
  }
  if (loaded) loaded->Script->Close();
}

// ---- The list ------------------------------------------------------------------------

TNotificationScriptList::TNotificationScriptList(const TRef<IInstanceData>& iInstance) : TConfigObjectList(iInstance) {}

TNotificationScriptList::~TNotificationScriptList() { StopFollowing(); }

TRef<IBaseList> TNotificationScriptList::CreateEmpty() {
  return TRef<IBaseList>(CreatePassiveList<TNotificationScriptList>(fInstance));
}

void TNotificationScriptList::FollowInstance() {
  if (fInstanceQueue) return;
  fInstanceQueue = std::make_unique<TDefaultMessageQueue>(fInstance, GetClassName());
  fInstanceQueue->SetOnMessage([this](const TRef<IBaseMessage>& iMessage) { HandleInstanceMessage(iMessage); });
  fInstanceQueue->BeginObserve(Supports<IObservable>(fInstance));
}

void TNotificationScriptList::StopFollowing() {
  if (!fInstanceQueue) return;
  fInstanceQueue->EndObserve(Supports<IObservable>(fInstance));
  fInstanceQueue.reset();
}

void TNotificationScriptList::HandleInstanceMessage(const TRef<IBaseMessage>& iMessage) {
  const std::string& type = iMessage->GetMessageType();
  if (type == "INSTANCE_STARTUP") {
    // Only the playout starts them; the configuration and database run
    // modes never do.
    if (iMessage->GetDataCount() >= 1 && iMessage->GetData(0).AsInteger() == int32_t(rmPlayout)) SetActive(true);
  } else if (type == "INSTANCE_SHUTDOWN") {
    SetActive(false);
  }
}

}  // namespace tessaron
