// The time limits of script runs: one thread waits, on the program's clock,
// for the earliest deadline of the runs it watches and stops each run still
// going at its deadline. The thread starts with the first run watched.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>

#include "interfaces/Interface.h"

namespace tessaron {

class TTessaronScript;

class TScriptWatchdog {
 public:
  // The program's one watchdog.
  static TScriptWatchdog& Global();
  TScriptWatchdog() = default;
  ~TScriptWatchdog();
  TScriptWatchdog(const TScriptWatchdog&) = delete;
  TScriptWatchdog& operator=(const TScriptWatchdog&) = delete;

  // Watches run iRun of iScript: at iDeadlineTick the watchdog calls the
  // script's RunOverdue(iRun), unless Release came first. Answers the token
  // for Release.
  uint64_t Watch(const TRef<TTessaronScript>& iScript, uint64_t iRun, uint64_t iDeadlineTick);
  void Release(uint64_t iToken);

 private:
  struct TEntry {
    TRef<TTessaronScript> Script;
    uint64_t Run = 0;
    uint64_t Deadline = 0;
  };
  void Serve();

  std::mutex fLock;
  std::condition_variable fChanged;
  std::map<uint64_t, TEntry> fEntries;  // by token
  uint64_t fLastToken = 0;
  uint64_t fGeneration = 0;  // moves on with every change the thread must see
  bool fStopping = false;
  std::thread fThread;
};

}  // namespace tessaron
