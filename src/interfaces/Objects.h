// Interfaces of the object runtime: locks, debug information, the class-level
// face of registered classes, and observable objects with batched change
// notification.
#pragma once

#include <cstdint>
#include <string>

#include "interfaces/Interface.h"
#include "interfaces/Types.h"
#include "interfaces/Variant.h"

namespace tessaron {

class IInstanceData;
class IStrings;

// The lock of an object.  Every begin is paired with its end on the same
// thread, also when an error leaves the guarded code.
class IMutex : public virtual IInterface {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{45938332-1313-4397-BFA0-64893252D286}");
  virtual void BeginRead() = 0;
  virtual void EndRead() = 0;
  // True when no other writer held the lock between the request and the grant.
  virtual bool BeginWrite() = 0;
  virtual void EndWrite() = 0;
};

// Diagnostic information about an object.
class IDebugObject : public virtual IInterface {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{3E66E147-6DE4-4D16-A786-1519A88ED38A}");
  virtual std::string GetObjectInfo() = 0;
};

// The class-level face of a registered class: its attributes and its
// constructors.
class IFactoryClass : public virtual IInterface {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{34435683-11C6-4D53-9AEF-8CB3E4B00AA5}");
  virtual std::string GetClassID() = 0;
  virtual std::string GetClassDescription() = 0;
  virtual std::string GetClassTypeDescription() = 0;
  virtual std::string GetClassCategory() = 0;
  virtual int32_t GetClassPriority() = 0;
  virtual void InitializeClass(const TRef<IInstanceData>& iInstance) = 0;
  virtual TRef<IInterface> CreateInstance(const TRef<IInstanceData>& iInstance) = 0;
  virtual TRef<IInterface> CreateInstanceWithParameters(const TRef<IInstanceData>& iInstance,
                                                        const TVariantArray& iParameters) = 0;
};

// An object that others observe through their message queues.
class IObservable : public virtual IInterface {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{8532953B-320D-418B-A447-AC95DFAC368B}");
  virtual void AddObserver(TMessageHandle iHandle) = 0;
  virtual void RemoveObserver(TMessageHandle iHandle) = 0;
  virtual TObjectID GetObjectID() = 0;
};

// Every interface of a domain object derives from this one.
class IUpdateObject : public virtual IObservable {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{4C481E54-568A-46B4-BAAA-C0071932FDCF}");
  virtual void BeginRead() = 0;
  virtual void EndRead() = 0;
  // A (nested) update under the object's write lock; the outermost EndUpdate
  // sends one change message with the bits of the whole update.
  virtual void BeginUpdate() = 0;
  virtual void EndUpdate() = 0;
  virtual void Invalidate() = 0;
  virtual void SetSharedLock(const TRef<IMutex>& iValue) = 0;
  // Advances with every update that changed the object.
  virtual int32_t GetUpdateState() = 0;
  virtual TMessageHandle GetMessageHandle() = 0;
  virtual TRef<IStrings> GetTempData() = 0;
  virtual std::string GetObjectClassID() = 0;
  virtual std::string GetObjectClassDescription() = 0;
};

class IBaseMessage;

// A stand-alone observable through which an object sends messages of its own.
class IObserveAdapter : public virtual IObservable {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{F63F0B44-B7CB-4A5F-AD4B-BBC04C2A23A3}");
  virtual void BroadcastMessage(const TRef<IBaseMessage>& iMessage) = 0;
};

// The bit of the change word that marks an invalidated object.
constexpr uint32_t CHANGE_INVALIDATED = 0x08000000u;

}  // namespace tessaron
