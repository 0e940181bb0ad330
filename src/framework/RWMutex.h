// A multi-reader, exclusive-writer lock.  Any number of threads may read at
// once; a writer excludes everybody else.  The writer may take the read and
// the write lock again on its own thread, and a reader may take the read lock
// again even while a writer waits.  A reader that asks for the write lock
// gives its read lock up while it waits and gets it back with the write lock;
// BeginWrite then tells by false that another writer came first, so data read
// before may have changed.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "framework/LockOrder.h"
#include "interfaces/Objects.h"

namespace tessaron {

class TRWMutex : public TInterfacedObject, public virtual IMutex {
 public:
  explicit TRWMutex(TLockLevel iLevel = TLockLevel::Object) : fLevel(iLevel) {}

  void BeginRead() final;
  void EndRead() final;
  bool BeginWrite() final;
  void EndWrite() final;

 private:
  struct TThreadState {
    std::thread::id Thread;
    int32_t ReadDepth = 0;
  };
  // The thread's entry (nullptr: it holds no read lock).
  TThreadState* Find(std::thread::id iThread);
  void Forget(TThreadState* iState);

  std::mutex fLock;
  std::condition_variable fChanged;
  // Threads holding a read lock, a few at a time: a read takes no memory
  // once the list has room (a list or factory is read very often).
  std::vector<TThreadState> fThreads;
  std::thread::id fWriter;                                     // default id: none
  int32_t fWriteDepth = 0;
  int32_t fReaderThreads = 0;   // threads (other than the writer) that hold read locks
  int32_t fWaitingWriters = 0;
  uint64_t fWriteGeneration = 0;  // advances with every granted outermost write
  const TLockLevel fLevel;
};

}  // namespace tessaron
