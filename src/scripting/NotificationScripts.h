// Notification scripts: script files that stay loaded while the playout
// runs, each serving the system's messages on a thread of its own (or in
// the GUI thread), with the core events and a repeating timer.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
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
  // A thread of its own; every broadcast message of the system arrives.
  void CreateMessageQueue() override;
  // Events run without the object's lock: a script calls back into the
  // program, and its stop waits for the event instead.
  void BeginMessage() override {}
  void EndMessage() override {}
  void HandleMessage(const TRef<IBaseMessage>& iMessage) override;
  // Loading (with ONLOAD) and stopping (with ONUNLOAD) are handed to the
  // script's own thread; the caller does not wait.
  void DoActivate() override;
  void DoDeactivate() override;
  std::string DoGetCaption() override;
  // Waits, bounded, for ONUNLOAD of a script still loaded.
  void BeforeDestruction() override;

 private:
  struct TLoaded;
  // On the script's own thread.
  void LoadScript();
  void UnloadScript(bool iCountsAsUnload = true);
  void RequestUnload();
  void PostToSelf(const char* iType);
  int32_t EventLimit();
  int32_t UnloadLimit();
  void SetEventLimit(TTessaronScript& iScript, const std::string& iFilename, int32_t iLimit);

  std::string fFilename;
  std::atomic<bool> fLoadWanted{false};
  std::mutex fScriptLock;
  std::condition_variable fUnloaded;
  std::shared_ptr<TLoaded> fLoaded;  // under fScriptLock
  // Stops asked for and done, and when the last one asked must be done
  // (under fScriptLock).
  uint64_t fUnloadsAsked = 0;
  uint64_t fUnloadsDone = 0;
  std::chrono::steady_clock::time_point fUnloadDeadline;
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
// The longest ONUNLOAD may run (shorter when the event limit is): the
// program's end waits for it.
constexpr int32_t MaxUnloadDuration = 2000;

}  // namespace tessaron
