#include "framework/RWMutex.h"

namespace tessaron {

void TRWMutex::BeginRead() {
  LockOrderAcquire(this, fLevel);
  std::unique_lock g(fLock);
  const auto me = std::this_thread::get_id();
  auto it = fThreads.find(me);
  if (fWriter == me || (it != fThreads.end() && it->second.ReadDepth > 0)) {
    // Nested in our own write or read lock: never waits.
    fThreads[me].ReadDepth++;
    return;
  }
  // Writers waiting go first, so a stream of readers cannot starve them.
  fChanged.wait(g, [&] { return fWriter == std::thread::id() && fWaitingWriters == 0; });
  fThreads[me].ReadDepth = 1;
  fReaderThreads++;
}

void TRWMutex::EndRead() {
  {
    std::lock_guard g(fLock);
    const auto me = std::this_thread::get_id();
    auto it = fThreads.find(me);
    if (it != fThreads.end() && it->second.ReadDepth > 0) {
      if (--it->second.ReadDepth == 0) {
        fThreads.erase(it);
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
  auto it = fThreads.find(me);
  const bool wasReader = it != fThreads.end() && it->second.ReadDepth > 0;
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
      auto it = fThreads.find(me);
      if (it != fThreads.end() && it->second.ReadDepth > 0) fReaderThreads++;
      fChanged.notify_all();
    }
  }
  LockOrderRelease(this);
}

}  // namespace tessaron
