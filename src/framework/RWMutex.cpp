#include "framework/RWMutex.h"

namespace tessaron {

TRWMutex::TThreadState* TRWMutex::Find(std::thread::id iThread) {
  for (TThreadState& state : fThreads)
    if (state.Thread == iThread) return &state;
  return nullptr;
}

void TRWMutex::Forget(TThreadState* iState) {
  *iState = fThreads.back();
  fThreads.pop_back();
}

void TRWMutex::BeginRead() {
  LockOrderAcquire(this, fLevel);
  std::unique_lock g(fLock);
  const auto me = std::this_thread::get_id();
  if (TThreadState* state = Find(me)) {
    // Nested in our own read lock: never waits.
    state->ReadDepth++;
    return;
  }
  if (fWriter == me) {
    // Nested in our own write lock: never waits.
    fThreads.push_back({me, 1});
    return;
  }
  // Writers waiting go first, so a stream of readers cannot starve them.
  fChanged.wait(g, [&] { return fWriter == std::thread::id() && fWaitingWriters == 0; });
  fThreads.push_back({me, 1});
  fReaderThreads++;
}

void TRWMutex::EndRead() {
  {
    std::lock_guard g(fLock);
    const auto me = std::this_thread::get_id();
    if (TThreadState* state = Find(me)) {
      if (--state->ReadDepth == 0) {
        Forget(state);
        if (fWriter != me) {
          fReaderThreads--;
          fChanged.notify_all();
        }
      }
    }
  }
  LockOrderRelease(this);
}

bool TRWMutex::BeginWrite() {
  LockOrderAcquire(this, fLevel);
  std::unique_lock g(fLock);
  const auto me = std::this_thread::get_id();
  if (fWriter == me) {
    fWriteDepth++;
    return true;
  }
  const uint64_t requested = fWriteGeneration;
  const bool wasReader = Find(me) != nullptr;
  if (wasReader) {
    // Give the read lock up while waiting, or two readers asking to write
    // would wait for each other forever.
    fReaderThreads--;
    fChanged.notify_all();
  }
  fWaitingWriters++;
  fChanged.wait(g, [&] { return fWriter == std::thread::id() && fReaderThreads == 0; });
  fWaitingWriters--;
  fWriter = me;
  fWriteDepth = 1;
  fWriteGeneration++;
  return fWriteGeneration == requested + 1;
}

void TRWMutex::EndWrite() {
  {
    std::lock_guard g(fLock);
    const auto me = std::this_thread::get_id();
    if (fWriter == me && --fWriteDepth == 0) {
      fWriter = std::thread::id();
      // Read locks taken inside the write lock (or held before it) stay.
      if (Find(me)) fReaderThreads++;
      fChanged.notify_all();
    }
  }
  LockOrderRelease(this);
}

}  // namespace tessaron
