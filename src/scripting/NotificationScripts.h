// Notification scripts: script files that stay loaded while the playout
// runs, each serving the system's messages on a thread of its own (or in
// the GUI thread), with the core events and a repeating timer.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/ConfigObject.h"
#include "app/ConfigObjectList.h"
#include "framework/InstanceObject.h"
#include "interfaces/Scripting.h"

namespace tessaron {

class TTessaronScript;
class TDefaultMessageQueue;

// The core events of notification scripts (ONPLAYERSTART, ONITEMSTART,
// ONTIMER, ...): one script procedure per message at most.
class TCoreNotificationScriptPlugin : public TInstanceObject, public virtual INotificationScriptPlugin {
 public:
  TESSARON_CLASS_ATTRIBUTES(TCoreNotificationScriptPlugin, .ID = "CoreNotificationScriptPlugin");
  // iMessageHandle: the queue the timer's messages come back to.
  TCoreNotificationScriptPlugin(const TRef<IInstanceData>& iInstance, TMessageHandle iMessageHandle);

  // Declares EnableTimer and DisableTimer.
  void OnCompile(const TRef<IScript>& iScript) override;
  // Looks up the event procedures by their upper-case names.
  void AfterCompile(const TRef<IScript>& iScript) override;
  void ProcessMessage(const TRef<IBaseMessage>& iMessage) override;

 private:
  using TProc = std::function<void(const TVariantArray&)>;
  void PostTimer();

  std::vector<std::pair<std::string, TProc>> fProcs;
  TProc Proc(const std::string& iName) const;
  TMessageHandle fMessageHandle;
  // Changed and read only on the script's own thread (its functions and its
  // messages run there).
  bool fTimerEnabled = false;
  int32_t fTimerInterval = 0;
  int32_t fTimerSerial = 0;
};

class TNotificationScript : public TConfigObject, public virtual INotificationScript {
  TESSARON_PERSISTENT_FIELDS(TNotificationScript, TConfigObject,
                             PersistentField(&TNotificationScript::fFilename, PersistentStringAttribute("Filename", "")));

 public:
  TESSARON_CLASS_ATTRIBUTES(TNotificationScript, .ID = "NotificationScript", .Description = "Notification Script");
  explicit TNotificationScript(const TRef<IInstanceData>& iInstance);

  std::string GetFilename() override;
  void SetFilename(const std::string& iValue) override;
  // Whether a script is loaded now.
  bool IsLoaded();

 protected:
  // Own thread ("scripting", "NotificationScripts", "Threading" on) or the
  // GUI thread; either way every broadcast message of the system arrives.
  void CreateMessageQueue() override;
  // Events run without the object's lock: a script calls back into the
  // program, and its stop waits for the event instead.
  void BeginMessage() override {}
  void EndMessage() override {}
  void HandleMessage(const TRef<IBaseMessage>& iMessage) override;
  void DoActivate() override;
  void DoDeactivate() override;
  std::string DoGetCaption() override;
  void BeforeDestruction() override;

 private:
  struct TLoaded;
  // The watchdog's message: a run still going when it arrives is stopped.
  void Watch(const TRef<IBaseMessage>& iMessage);
  void StopScript();

  std::string fFilename;
  std::mutex fScriptLock;
  std::shared_ptr<TLoaded> fLoaded;  // under fScriptLock
  std::unique_ptr<TDefaultMessageQueue> fWatchdog;
};

class TNotificationScriptList : public TConfigObjectList, public virtual INotificationScriptList {
  TESSARON_PERSISTENT_LIST_GUIDS(INotificationScriptList, INotificationScript)

 public:
  TESSARON_CLASS_ATTRIBUTES(TNotificationScriptList, .ID = "NotificationScriptList");
  explicit TNotificationScriptList(const TRef<IInstanceData>& iInstance);
  ~TNotificationScriptList() override;
  TRef<IBaseList> CreateEmpty() override;

  // Starts following the instance: the playout's start activates the
  // scripts, its shutdown stops them.
  void FollowInstance();
  void StopFollowing();

 private:
  void HandleInstanceMessage(const TRef<IBaseMessage>& iMessage);
  std::unique_ptr<TDefaultMessageQueue> fInstanceQueue;
};

// The longest an event of a notification script may run before it is
// stopped ("scripting", "NotificationScripts", "MaxEventDuration", in ms).
constexpr int32_t DefaultMaxEventDuration = 10000;

}  // namespace tessaron
