#include "scripting/ScriptWatchdog.h"

#include <vector>

#include "framework/SimpleThread.h"
#include "interfaces/Clock.h"
#include "scripting/TessaronScript.h"

namespace tessaron {

TScriptWatchdog& TScriptWatchdog::Global() {
  static TScriptWatchdog watchdog;
  return watchdog;
}

TScriptWatchdog::~TScriptWatchdog() {
  {
    std::lock_guard lock(fLock);
    fStopping = true;
    ++fGeneration;
  }
  NotifyAllWaiters(fChanged);
  if (fThread.joinable()) fThread.join();
}

uint64_t TScriptWatchdog::Watch(const TRef<TTessaronScript>& iScript, uint64_t iRun, uint64_t iDeadlineTick) {
  uint64_t token;
  {
    std::lock_guard lock(fLock);
    token = ++fLastToken;
    fEntries.emplace(token, TEntry{iScript, iRun, iDeadlineTick});
    ++fGeneration;
    if (!fThread.joinable() && !fStopping) fThread = std::thread([this] { Serve(); });
  }
  NotifyAllWaiters(fChanged);
  return token;
}

void TScriptWatchdog::Release(uint64_t iToken) {
  TRef<TTessaronScript> script;
  {
    std::lock_guard lock(fLock);
    auto entry = fEntries.find(iToken);
    if (entry == fEntries.end()) return;
    // The reference goes after the lock: it may be the script's last.
    script = std::move(entry->second.Script);
    fEntries.erase(entry);
  }
}

void TScriptWatchdog::Serve() {
  SetCurrentThreadName("ScriptWatchdog");
  std::unique_lock lock(fLock);
  while (!fStopping) {
    const uint64_t now = GetTickCount64();
    std::vector<TEntry> due;
    uint64_t next = INFINITE_TICK;
    for (auto entry = fEntries.begin(); entry != fEntries.end();) {
      if (entry->second.Deadline <= now) {
        due.push_back(std::move(entry->second));
        entry = fEntries.erase(entry);
      } else {
        next = std::min(next, entry->second.Deadline);
        ++entry;
      }
    }
    if (!due.empty()) {
      lock.unlock();
      for (TEntry& entry : due) entry.Script->RunOverdue(entry.Run);
      due.clear();
      lock.lock();
      continue;
    }
    const uint64_t generation = fGeneration;
    Clock().WaitUntil(lock, fChanged, next, [&] { return fGeneration != generation; });
  }
}

}  // namespace tessaron
