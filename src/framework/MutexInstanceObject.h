// Instance objects that carry a lock (IMutex).  Any such class can be built
// on the lock of another object (CreateObjectWithSharedLock): envelope
// points on their envelope, cue data on its item, list entries' metadata on
// their list.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "framework/InstanceObject.h"
#include "framework/Mutex.h"

namespace tessaron {

class TBaseMutexInstanceObject : public TInstanceObject {
 public:
  // A new TMutex of its own, until it is given another lock; made by
  // CreateObjectWithSharedLock, the shared lock from the start.
  explicit TBaseMutexInstanceObject(const TRef<IInstanceData>& iInstance)
      : TInstanceObject(iInstance), fMutexRef(TakeConstructionLock()), fMutex(fMutexRef.get()) {}

  void BeginRead() { fMutex.load(std::memory_order_acquire)->BeginRead(); }
  void EndRead() { fMutex.load(std::memory_order_acquire)->EndRead(); }
  // The lock in use.
  TRef<IMutex> GetLock() const {
    std::lock_guard g(LockRefsLock(this));
    return fMutexRef;
  }

 protected:
  IMutex* Lock() const noexcept { return fMutex.load(std::memory_order_acquire); }
  // Replaces the lock (iValue nil: a new TMutex).  A thread that loaded the
  // old lock just before keeps a valid object: replaced locks live as long as
  // the object.
  void ReplaceLock(const TRef<IMutex>& iValue) {
    TRef<IMutex> value = iValue ? iValue : TRef<IMutex>(new TMutex());
    std::lock_guard g(LockRefsLock(this));
    if (!fRetiredLock) {
      fRetiredLock = std::move(fMutexRef);
    } else {
      if (!fMoreRetiredLocks) fMoreRetiredLocks = std::make_unique<std::vector<TRef<IMutex>>>();
      fMoreRetiredLocks->push_back(std::move(fMutexRef));
    }
    fMutexRef = value;
    fMutex.store(value.get(), std::memory_order_release);
  }
  // Replaces the lock the object was made with before anyone saw it (in a
  // constructor): the old one is dropped, not kept.
  void ReplaceUnusedLock(const TRef<IMutex>& iValue) {
    TRef<IMutex> value = iValue ? iValue : TRef<IMutex>(new TMutex());
    std::lock_guard g(LockRefsLock(this));
    fMutexRef = value;
    fMutex.store(value.get(), std::memory_order_release);
  }

 private:
  template <class T, class... A>
  friend TRef<T> CreateObjectWithSharedLock(const TRef<IMutex>& iSharedLock, A&&... iArgs);

  // Guards fMutexRef and fRetiredLocks: one of a few locks shared by
  // address (the lock reference is seldom read, and objects are many).
  static std::mutex& LockRefsLock(const void* iObject);

  // The lock CreateObjectWithSharedLock offers the object it makes on this
  // thread: the first such object constructed takes it (objects its
  // constructor makes later make their own).  Else a new TMutex.
  static TRef<IMutex> TakeConstructionLock();
  class TConstructionLockScope {
   public:
    explicit TConstructionLockScope(const TRef<IMutex>& iLock);
    ~TConstructionLockScope();
    TConstructionLockScope(const TConstructionLockScope&) = delete;
    TConstructionLockScope& operator=(const TConstructionLockScope&) = delete;

   private:
    const TRef<IMutex>* fOuter;
  };

  TRef<IMutex> fMutexRef;
  // The locks replaced: the first in place (a list's entry moved to another
  // list retires one, and entries are many), any later ones beside it.
  TRef<IMutex> fRetiredLock;
  std::unique_ptr<std::vector<TRef<IMutex>>> fMoreRetiredLocks;
  std::atomic<IMutex*> fMutex;
};

// The base of update objects: always starts with a new TMutex of its own.
class TMutexInstanceObject : public TBaseMutexInstanceObject {
 public:
  using TBaseMutexInstanceObject::TBaseMutexInstanceObject;
};

// Makes an object of class T as CreateObject does, then gives it iSharedLock
// (or a new TMutex when nil) as its lock.
template <class T, class... A>
TRef<T> CreateObjectWithSharedLock(const TRef<IMutex>& iSharedLock, A&&... iArgs) {
  static_assert(std::is_base_of_v<TBaseMutexInstanceObject, T>, "a shared lock needs a mutex instance object");
  T* object;
  {
    // The object takes the shared lock while it is made: no lock of its own
    // is made only to be dropped (a list's entries are many).
    TBaseMutexInstanceObject::TConstructionLockScope offer(iSharedLock);
    object = new T(std::forward<A>(iArgs)...);
  }
  try {
    TBaseMutexInstanceObject* base = static_cast<TBaseMutexInstanceObject*>(object);
    if (iSharedLock && base->Lock() != iSharedLock.get()) base->ReplaceLock(iSharedLock);
  } catch (...) {
    static_cast<TInstanceObject*>(object)->Constructed(ClassOf<T>(), T::IsRefCounted());
    TRef<T>::Adopt(object);
    throw;
  }
  static_cast<TInstanceObject*>(object)->Constructed(ClassOf<T>(), T::IsRefCounted());
  return TRef<T>::Adopt(object);
}

}  // namespace tessaron
