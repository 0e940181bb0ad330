// TInstanceObject: the root class of every domain object.
//
// - Reference counted behind its interfaces.  Objects are made with
//   CreateObject<T>(...): the count is 1 while the constructors run, so
//   references taken and dropped inside them cannot free the half-built
//   object; afterwards that construction reference becomes the caller's.
//   A class answering false to IsRefCounted (players, the serial-port
//   adapter, the stream multiplexer) is owned and freed by its owner
//   (CreateOwnedObject<T> gives a TOwned<T>); interface references to it do
//   not count, and TWeakRef gives references that turn nil instead of
//   dangling.
// - Holds the application instance and may own a message queue, created in
//   the virtual CreateMessageQueue right after the constructors; every
//   message of the queue ends in ProcessMessage and the virtual
//   HandleMessage.  Constructors must not use the queue yet: work that
//   needs it goes into AfterConstruction.
// - Answers its class attributes (class ID, description, category,
//   priority) from a table the class declares for itself with
//   TESSARON_CLASS_ATTRIBUTES; a class without its own table has none (they
//   are not inherited) and falls back to its class name.
// - Class methods (IsRefCounted, GetClassTypeDescription, InitializeClass,
//   CreateAdapter) are static members that a class may redeclare; they are
//   found through the class reference (TInstanceObjectClass, ClassOf<T>()),
//   which also holds the class's virtual constructors.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <typeinfo>

#include "framework/FastCast.h"
#include "framework/MessageQueue.h"
#include "interfaces/Exceptions.h"
#include "interfaces/InstanceData.h"
#include "interfaces/LogCategory.h"
#include "interfaces/Messages.h"
#include "interfaces/Objects.h"

namespace tessaron {

class TInstanceObject;
template <class T, class... A>
TRef<T> CreateObject(A&&... iArgs);

// The attributes of a class.
struct TClassAttributes {
  std::string ID;
  std::string Description;  // translated
  std::string Category;     // translated
  int32_t Priority = 0;
};

// The table a class declares for itself (designated initialisers):
//   TESSARON_CLASS_ATTRIBUTES(TMyAction, .ID = "MyAction", .Description = "My action", .Priority = 10);
struct TClassAttributeTable {
  const char* ID = nullptr;
  const char* Description = nullptr;
  const char* Category = nullptr;
  int32_t Priority = 0;
};

#define TESSARON_CLASS_ATTRIBUTES(Class, ...)        \
  using TClassAttributesOwner_ = Class;              \
  static constexpr ::tessaron::TClassAttributeTable ClassAttributeTable_ { __VA_ARGS__ }

// The unqualified name of a C++ class ("TPlaylist").
std::string ClassNameOf(const std::type_info& iType);

// A class reference: the class-level face of an instance object class.
class TInstanceObjectClass {
 public:
  virtual ~TInstanceObjectClass() = default;
  TInstanceObjectClass(const TInstanceObjectClass&) = delete;
  TInstanceObjectClass& operator=(const TInstanceObjectClass&) = delete;

  const std::string& ClassName() const noexcept { return fClassName; }
  const std::type_info& TypeInfo() const noexcept { return fType; }

  // The attributes declared on the class itself, looked up (and translated)
  // once, at the first call.
  const TClassAttributes& GetClassAttributes() const;
  // ID, or the class name when empty.
  std::string GetClassID() const;
  // Description, or the class name when empty.
  std::string GetClassDescription() const;
  std::string GetClassCategory() const;
  int32_t GetClassPriority() const;

  // The class methods.
  virtual std::string GetClassTypeDescription() const = 0;
  virtual void InitializeClass(const TRef<IInstanceData>& iInstance) const = 0;
  virtual TRef<IFactoryClass> CreateAdapter() const = 0;
  virtual bool IsRefCounted() const = 0;
  virtual bool IsAbstract() const = 0;
  // The first virtual constructor (iInstance).  Objects of classes that do
  // not count references belong to the caller, who frees them (FreeObject).
  virtual TRef<IInterface> CreateInstance(const TRef<IInstanceData>& iInstance) const = 0;
  // The second virtual constructor (iInstance, iParameters); a class without
  // one of its own is built by the first, the parameters ignored.
  virtual TRef<IInterface> CreateInstanceWithParameters(const TRef<IInstanceData>& iInstance,
                                                        const TVariantArray& iParameters) const = 0;

 protected:
  TInstanceObjectClass(const std::type_info& iType, const TClassAttributeTable* iTable);

 private:
  const std::type_info& fType;
  const std::string fClassName;
  const TClassAttributeTable* const fTable;
  mutable std::once_flag fOnce;
  mutable TClassAttributes fAttributes;
};

template <class T>
const TInstanceObjectClass& ClassOf();

// Owner's handle of an object that does not count references.
struct TFreeObject {
  void operator()(TInstanceObject* iObject) const;
};
template <class T>
using TOwned = std::unique_ptr<T, TFreeObject>;
// Frees an object that does not count references, given by any interface of it.
void FreeObject(IInterface* iObject);

class TWeakLink;

// The instance's service of interface T: the operation of IInstanceData that
// answers it (ServiceOf<ILogger>(instance) for instance->GetLogger()), else the
// service a higher layer registered under T's interface ID; none without an
// instance.  Domain objects ask with Service<T>().  The caller includes T's
// own header.
template <class T>
TRef<T> ServiceOf(IInstanceData* iInstance) {
  if (!iInstance) return {};
  if constexpr (std::is_same_v<T, ILogger>) return iInstance->GetLogger();
  else if constexpr (std::is_same_v<T, IConfiguration>) return iInstance->GetConfig();
  else if constexpr (std::is_same_v<T, IFactory>) return iInstance->GetFactory();
  else if constexpr (std::is_same_v<T, IMessageDispatcher>) return iInstance->GetMessageDispatcher();
  else if constexpr (std::is_same_v<T, IFileManager>) return iInstance->GetFileManager();
  else if constexpr (std::is_same_v<T, IDatabaseList>) return iInstance->GetDatabases();
  else if constexpr (std::is_same_v<T, IRemoteController>) return iInstance->GetRemoteController();
  else if constexpr (std::is_same_v<T, ISerialPortManager>) return iInstance->GetSerialPortManager();
  else if constexpr (std::is_same_v<T, IClientList>) return iInstance->GetClients();
  else if constexpr (std::is_same_v<T, IModuleList>) return iInstance->GetModules();
  else if constexpr (std::is_same_v<T, IRecycleBinPlaylist>) return iInstance->GetRecycleBin();
  else if constexpr (std::is_same_v<T, IStandardAttributeList>) return iInstance->GetStandardAttributes();
  else if constexpr (std::is_same_v<T, IEngine>) return iInstance->GetEngine();
  else if constexpr (std::is_same_v<T, IEngineInfo>) return iInstance->GetEngineInfo();
  else if constexpr (std::is_same_v<T, IPlaybackDeviceList>) return iInstance->GetPlaybackDevices();
  else if constexpr (std::is_same_v<T, IRecordDeviceList>) return iInstance->GetRecordDevices();
  else if constexpr (std::is_same_v<T, IAudioDeviceConfig>) return iInstance->GetDeviceConfig();
  else return Supports<T>(iInstance->GetService(T::IID));
}
template <class T>
TRef<T> ServiceOf(const TRef<IInstanceData>& iInstance) {
  return ServiceOf<T>(iInstance.get());
}

// Registers a service of a higher layer with the instance under T's interface ID.
template <class T>
void RegisterServiceOf(IInstanceData* iInstance, const TRef<T>& iService) {
  iInstance->RegisterService(T::IID, TRef<IInterface>(iService));
}

// A line in the instance's system log; nothing without an instance or log.
void LogTo(IInstanceData* iInstance, TLogCategory iCategory, const std::string& iText);
inline void LogTo(const TRef<IInstanceData>& iInstance, TLogCategory iCategory, const std::string& iText) {
  LogTo(iInstance.get(), iCategory, iText);
}

class TInstanceObject : public virtual IInterface, public virtual IDebugObject {
 public:
  explicit TInstanceObject(const TRef<IInstanceData>& iInstance);

  int32_t _AddRef() noexcept override;
  int32_t _Release() noexcept override;
  // A counted reference unless the object is already being destroyed.
  bool TryAddRef() noexcept;

  // Frees an object whose class does not count references (its owner does
  // this).  A counted object that is still referenced is refused with
  // EInvalidPointer ("Invalid pointer operation.") and stays.
  void Free();

  // The class of the object.
  const TInstanceObjectClass& GetClass() const;
  const std::string& GetClassName() const noexcept { return *fMyClassName; }
  std::string GetObjectClassID() const { return GetClass().GetClassID(); }
  std::string GetObjectClassDescription() const { return GetClass().GetClassDescription(); }
  const TRef<IInstanceData>& GetInstance() const noexcept { return fInstance; }
  // The instance's service of interface T (ServiceOf); none without an instance.
  template <class T>
  TRef<T> Service() const {
    return ServiceOf<T>(fInstance.get());
  }
  // A line in the instance's system log; nothing without an instance or log.
  void Log(TLogCategory iCategory, const std::string& iText) const { LogTo(fInstance.get(), iCategory, iText); }
  bool IsDeleting() const noexcept { return fDeleting.load(std::memory_order_acquire); }
  bool CountsReferences() const noexcept { return fRefCounted; }

  // The handle of the object's own queue; an object without one raises
  // an assertion failure (a programming error).
  TMessageHandle GetMessageHandle() const;
  TMessageQueue* GetMessageQueue() const noexcept { return fQueue.load(std::memory_order_acquire); }

  // IDebugObject: the class name.
  std::string GetObjectInfo() override { return *fMyClassName; }

  // Handles one message of the own queue: nothing once the object is being
  // destroyed; else BeginMessage, HandleMessage (unless destruction began
  // meanwhile), EndMessage (also when HandleMessage raised).
  virtual void ProcessMessage(const TRef<IBaseMessage>& iMessage);

  // Class methods, redeclared by classes that differ.
  static constexpr bool IsRefCounted() { return true; }
  static std::string GetClassTypeDescription(const TInstanceObjectClass& iClass);
  static void InitializeClass(const TInstanceObjectClass& iClass, const TRef<IInstanceData>& iInstance) {}
  static TRef<IFactoryClass> CreateAdapter(const TInstanceObjectClass& iClass);

  // The shared block of weak references (made on first use).
  std::shared_ptr<TWeakLink> GetWeakLink();

 protected:
  ~TInstanceObject() override;

  // Creates the object's message queue (the base creates none).
  virtual void CreateMessageQueue() {}
  // For classes whose objects seldom receive messages (there are many of
  // them): set in the constructor, the queue is made when first asked for
  // (GetMessageHandle, EnsureMessageQueue) instead of with the object, so an
  // object nobody sends to costs no queue and no registration.
  void SetLazyMessageQueue() noexcept { fLazyMessageQueue = true; }
  // The object's queue, made now by a class that makes it when first asked
  // for; nil when the object has none or is being destroyed.
  TMessageQueue* EnsureMessageQueue();
  // Stops the object's messages for good: the queue goes, after a handler
  // running on another thread has returned; later messages are dropped.
  void ReleaseMessageQueue();
  // Called after the queue exists; the object is complete but not yet handed out.
  virtual void AfterConstruction() {}
  // Called once before the destructors run, also for counted objects whose
  // last reference went: marks the object deleting and frees its queue, so
  // no handler is running or starts while the object is taken apart.
  virtual void BeforeDestruction();
  virtual void BeginMessage() {}
  virtual void EndMessage() {}
  virtual void HandleMessage(const TRef<IBaseMessage>& iMessage) {}

  TRef<IInstanceData> fInstance;
  // Set before the object is handed out, or (a lazily made queue) under
  // the queues' creation lock; read through fQueue by other threads.
  std::unique_ptr<TMessageQueue> fMessageQueue;
  std::atomic<bool> fDeleting{false};

 private:
  template <class T, class... A>
  friend TRef<T> CreateObject(A&&... iArgs);
  template <class T, class... A>
  friend TRef<T> CreateObjectWithSharedLock(const TRef<IMutex>& iSharedLock, A&&... iArgs);
  friend struct TFreeObject;

  // The steps after the last constructor: class, queue, hook.
  void Constructed(const TInstanceObjectClass& iClass, bool iRefCounted);
  void ProcessMessageNonStdcall(const TRef<IBaseMessage>& iMessage);
  void DestroyObject() noexcept;

  // Makes the queue (CreateMessageQueue) and connects it to ProcessMessage.
  void SetUpMessageQueue();

  std::atomic<int32_t> fRefCount{1};
  std::atomic<bool> fRefCounted{true};
  std::atomic<TMessageQueue*> fQueue{nullptr};
  bool fLazyMessageQueue = false;
  // The class's own name (kept by the class reference, which lives as long
  // as the program); empty until the constructors are done.
  const std::string* fMyClassName;
  const TInstanceObjectClass* fClass = nullptr;
  std::atomic<TWeakLink*> fWeakLinkPtr{nullptr};
  // Made under one of a few shared locks (weak references are rare, and
  // objects are many).
  std::shared_ptr<TWeakLink> fWeakLink;
};

// Shared between an object and the weak references to it.
class TWeakLink {
 public:
  explicit TWeakLink(TInstanceObject* iObject) : fObject(iObject) {}
  // The object with a counted reference (a plain one for objects that do not
  // count), or nullptr once destruction began.
  TInstanceObject* Acquire();
  void Clear();

 private:
  std::mutex fLock;
  TInstanceObject* fObject;
};

// A reference that does not keep its object alive and turns nil when the
// object goes, instead of dangling.
template <class T>
class TWeakRef {
 public:
  TWeakRef() = default;
  TWeakRef(T* iObject) { Assign(iObject); }
  TWeakRef(const TRef<T>& iObject) { Assign(iObject.get()); }
  TWeakRef& operator=(const TRef<T>& iObject) {
    Assign(iObject.get());
    return *this;
  }
  TWeakRef& operator=(T* iObject) {
    Assign(iObject);
    return *this;
  }

  // The object, or nil when it is gone or being destroyed.
  TRef<T> Lock() const {
    if (!fLink) return {};
    TInstanceObject* object = fLink->Acquire();
    if (!object) return {};
    if (object->CountsReferences()) return TRef<T>::Adopt(fPtr);  // Acquire added the reference
    return TRef<T>(fPtr);
  }
  bool Expired() const { return !Lock(); }
  void Reset() {
    fLink.reset();
    fPtr = nullptr;
  }

 private:
  void Assign(T* iObject) {
    fPtr = iObject;
    fLink.reset();
    if (!iObject) return;
    // Items are given weak references by the thousand (their file type
    // handlers): the cast is the cached one.
    auto* object = FastCast<TInstanceObject>(static_cast<IInterface*>(iObject));
    if (!object) throw EInvalidCast("Weak references need an instance object");
    fLink = object->GetWeakLink();
  }

  std::shared_ptr<TWeakLink> fLink;
  T* fPtr = nullptr;
};

namespace detail {

template <class T, class = void>
struct HasOwnAttributeTable : std::false_type {};
template <class T>
struct HasOwnAttributeTable<T, std::void_t<typename T::TClassAttributesOwner_>>
    : std::is_same<typename T::TClassAttributesOwner_, T> {};

template <class T>
constexpr const TClassAttributeTable* OwnAttributeTable() {
  if constexpr (HasOwnAttributeTable<T>::value)
    return &T::ClassAttributeTable_;
  else
    return nullptr;
}

template <class T>
class TClassRef final : public TInstanceObjectClass {
 public:
  TClassRef() : TInstanceObjectClass(typeid(T), OwnAttributeTable<T>()) {}

  std::string GetClassTypeDescription() const override { return T::GetClassTypeDescription(*this); }
  void InitializeClass(const TRef<IInstanceData>& iInstance) const override { T::InitializeClass(*this, iInstance); }
  TRef<IFactoryClass> CreateAdapter() const override { return T::CreateAdapter(*this); }
  bool IsRefCounted() const override { return T::IsRefCounted(); }
  bool IsAbstract() const override { return std::is_abstract_v<T>; }

  TRef<IInterface> CreateInstance(const TRef<IInstanceData>& iInstance) const override {
    if constexpr (!std::is_abstract_v<T> && std::is_constructible_v<T, const TRef<IInstanceData>&>) {
      return TRef<IInterface>::Adopt(static_cast<IInterface*>(CreateObject<T>(iInstance).detach()));
    } else {
      throw EInvalidCast("Class " + ClassName() + " cannot be created");
    }
  }

  TRef<IInterface> CreateInstanceWithParameters(const TRef<IInstanceData>& iInstance,
                                                const TVariantArray& iParameters) const override {
    if constexpr (!std::is_abstract_v<T> &&
                  std::is_constructible_v<T, const TRef<IInstanceData>&, const TVariantArray&>) {
      return TRef<IInterface>::Adopt(static_cast<IInterface*>(CreateObject<T>(iInstance, iParameters).detach()));
    } else {
      return CreateInstance(iInstance);
    }
  }
};

}  // namespace detail

template <class T>
const TInstanceObjectClass& ClassOf() {
  static_assert(std::is_base_of_v<TInstanceObject, T>, "ClassOf needs an instance object class");
  static const detail::TClassRef<T> classRef;
  return classRef;
}

// Makes an object of class T: the constructors run with the construction
// reference held; then the class is noted, the queue created
// (CreateMessageQueue) and AfterConstruction called; the construction
// reference becomes the returned one.
template <class T, class... A>
TRef<T> CreateObject(A&&... iArgs) {
  static_assert(std::is_base_of_v<TInstanceObject, T>, "CreateObject needs an instance object class");
  T* object = new T(std::forward<A>(iArgs)...);
  static_cast<TInstanceObject*>(object)->Constructed(ClassOf<T>(), T::IsRefCounted());
  return TRef<T>::Adopt(object);
}

// An object of a class that does not count references, for its owner.
template <class T, class... A>
TOwned<T> CreateOwnedObject(A&&... iArgs) {
  static_assert(!T::IsRefCounted(), "a reference-counted object belongs to its references");
  return TOwned<T>(CreateObject<T>(std::forward<A>(iArgs)...).detach());
}

}  // namespace tessaron
