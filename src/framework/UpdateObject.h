// TUpdateObject: the base of every observable domain object.
//
// Changes are made between BeginUpdate and EndUpdate (which hold the
// object's write lock); each marks bits in the change word, and the end of
// the outermost update sends one change message carrying the OR of all bits
// to every observer (message-queue handles) and to the dispatcher's
// catch-all queues, while the writer still holds the lock.  An update
// counter advances with every update that changed the object.  Once the
// object is being destroyed it sends nothing and handles nothing.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "framework/LockOrder.h"
#include "framework/MutexInstanceObject.h"
#include "framework/UpdateScope.h"
#include "interfaces/Objects.h"
#include "interfaces/Strings.h"

namespace tessaron {

// The name of an object's change message, kept once per program: objects
// are many (every list entry has two), names are few.
class TChangeMessageName {
 public:
  TChangeMessageName(std::string_view iName) : fName(&Intern(iName)) {}  // NOLINT: literals assign
  TChangeMessageName& operator=(std::string_view iName) {
    fName = &Intern(iName);
    return *this;
  }
  bool empty() const noexcept { return fName->empty(); }
  const std::string& str() const noexcept { return *fName; }
  operator const std::string&() const noexcept { return *fName; }  // NOLINT: reads as the name

 private:
  static const std::string& Intern(std::string_view iName);
  const std::string* fName;
};

class TUpdateObject : public TMutexInstanceObject, public virtual IUpdateObject {
 public:
  explicit TUpdateObject(const TRef<IInstanceData>& iInstance);
  ~TUpdateObject() override;

  // IObservable
  void AddObserver(TMessageHandle iHandle) override;
  void RemoveObserver(TMessageHandle iHandle) override;
  TObjectID GetObjectID() override { return fObjectID; }

  // IUpdateObject
  void BeginRead() override { TMutexInstanceObject::BeginRead(); }
  void EndRead() override { TMutexInstanceObject::EndRead(); }
  void BeginUpdate() override;
  void EndUpdate() override;
  void Invalidate() override;
  void SetSharedLock(const TRef<IMutex>& iValue) override;
  int32_t GetUpdateState() override;
  TMessageHandle GetMessageHandle() override { return TMutexInstanceObject::GetMessageHandle(); }
  TRef<IStrings> GetTempData() override;
  std::string GetObjectClassID() override { return TMutexInstanceObject::GetObjectClassID(); }
  std::string GetObjectClassDescription() override { return TMutexInstanceObject::GetObjectClassDescription(); }

  // How many updates changed the object so far.  Read without a lock; read
  // under the read lock it goes with the values read there, so a reader can
  // keep values and read them again only when this moved.
  uint32_t GetChangeCount() const noexcept { return fChangeCount.load(std::memory_order_acquire); }
  // Where the change count lives (for a pass over many objects that asks
  // the memory for it ahead).
  const void* ChangeCountAddress() const noexcept { return &fChangeCount; }

  // Marks the object deleting (under its write lock): from now on it sends no
  // change message and handles no message.  Done for every object before its
  // destructors run; destructors may call it again.
  void MarkDeleting();

 protected:
  // Sets ioChanged when the update changed something (fChanged not 0).
  virtual void CheckStateChanged(bool& ioChanged);
  // Sends fChangeMessage with the change bits as one 32-bit unsigned value,
  // when there are bits and a message name.
  virtual void PostChangeMessage();
  // The update counter + 1, or 0 after 2147483647.
  virtual void IncUpdateState();
  // Called when the outermost update begins.
  virtual void UpdateStarted() {}
  // Called first in the outermost EndUpdate.
  virtual void UpdateEnding() {}

  // Every message the object handles is handled inside one update.
  void BeginMessage() override { BeginUpdate(); }
  void EndMessage() override { EndUpdate(); }
  void BeforeDestruction() override;

  void NotifyObservers(const std::string& iMessageType);
  void NotifyObserversWithData(const std::string& iMessageType, TVariantArray iData);
  // To every observer (in the order they were added), then to the catch-all queues.
  void PostToObservers(const TRef<IBaseMessage>& iMessage);

  // A copy of a field read under the read lock.
  template <class V>
  V GetLocked(const V& iField) {
    TReadScope read(*this);
    return iField;
  }
  // Inside one update: stores iValue and marks iBits when it differs.
  void SetLockedInteger(int32_t& ioField, int32_t iValue, uint32_t iBits);

  // Guarded by the object's write lock.
  int32_t fUpdateCount = 0;
  bool fInUpdateLoop = false;
  uint32_t fChanged = 0;
  int32_t fUpdateState = 0;
  TChangeMessageName fChangeMessage{"CHANGE"};
  TRef<IStrings> fTempData;

 private:
  const TObjectID fObjectID;
  std::atomic<uint32_t> fChangeCount{0};
  // Guarded by ObserverLock(this): objects are many (every list entry has
  // two) and their observer lists are seldom touched, so a few locks shared
  // by address serve them all.  Nothing else is locked under one of them
  // but the dispatcher's queues.
  std::vector<TMessageHandle> fObservers;
  static TCheckedMutex& ObserverLock(const void* iObject);
};

// A stand-alone observable through which an object sends messages of its own
// to its observers and the catch-all queues.
class TObserveAdapter : public TUpdateObject, public virtual IObserveAdapter {
 public:
  using TUpdateObject::TUpdateObject;
  void BroadcastMessage(const TRef<IBaseMessage>& iMessage) override { PostToObservers(iMessage); }
};

// A new object ID: two draws a, b of 31 bits, a * 2^32 + b, from a generator
// of the thread seeded from the program's (objects are made by the thousand:
// the program's generator is locked for each draw).
TObjectID NewObjectID();

}  // namespace tessaron
