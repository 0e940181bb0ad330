/*
 * Carries instance objects from construction to destruction and answers for their classes.
 * CreateObject builds an object with a count of 1 and calls Constructed, which notes the class,
 * sets up the queue and runs AfterConstruction. The last _Release, Free and a failed Constructed
 * all end in DestroyObject, which cuts the weak link, lets BeforeDestruction stop the messages and
 * only then deletes. Other threads follow this through the atomic count, the deleting flag and the
 * queue pointer, so the order of these steps matters.
 */
#include "framework/InstanceObject.h"

#include <cxxabi.h>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <mutex>
#include <typeindex>

#include "framework/FactoryClassAdapter.h"
#include "framework/MutexInstanceObject.h"
#include "framework/Translation.h"
#include "framework/UpdateScope.h"
#include "interfaces/InstanceData.h"
#include "interfaces/Logger.h"

namespace tessaron {

// Takes what follows the last "::" outside angle brackets. For "tessaron::TList<ns::TItem>" the
// colons at 8 and 9 set start to 10; those inside the brackets are met at depth 1 and skipped,
// which leaves "TList<ns::TItem>".
std::string ClassNameOf(const std::type_info& iType) {
  int status = 0;
  char* demangled = abi::__cxa_demangle(iType.name(), nullptr, nullptr, &status);
  // When demangling fails, the raw type name serves instead, so the result is still usable as a
  // name.
  std::string full = status == 0 && demangled ? demangled : iType.name();
  // The demangler allocates its result with malloc, so it is released with free, which accepts
  // null.
  std::free(demangled);
  // Drop namespaces and enclosing classes, not the qualifiers of template arguments.
  size_t start = 0;
  int depth = 0;
  // Written as i + 1 < size so that full[i + 1] stays in range and an empty name does not wrap
  // around.
  for (size_t i = 0; i + 1 < full.size(); ++i) {
    char c = full[i];
    if (c == '<') ++depth;
    else if (c == '>') --depth;
    else if (depth == 0 && c == ':' && full[i + 1] == ':') start = ++i + 1;
  }
  return full.substr(start);
}

// ---------------------------------------------------------------------------
// Class references

TInstanceObjectClass::TInstanceObjectClass(const std::type_info& iType, const TClassAttributeTable* iTable)
    : fType(iType), fClassName(ClassNameOf(iType)), fTable(iTable) {}

const TClassAttributes& TInstanceObjectClass::GetClassAttributes() const {
  // Threads that arrive together wait for the one that fills the attributes. The texts translated
  // then stay for good; if the filling raises, the next call tries again.
  std::call_once(fOnce, [this] {
    if (!fTable) return;  // attributes are not inherited: a class without its own table has none
    // A std::string cannot be assigned from null, hence the test. The ID is taken over
    // untranslated, since it identifies the class.
    if (fTable->ID) fAttributes.ID = fTable->ID;
    if (fTable->Description && *fTable->Description) fAttributes.Description = Translate(fTable->Description);
    if (fTable->Category && *fTable->Category) fAttributes.Category = Translate(fTable->Category);
    fAttributes.Priority = fTable->Priority;
  });
  return fAttributes;
}

std::string TInstanceObjectClass::GetClassID() const {
  const std::string& id = GetClassAttributes().ID;
  return id.empty() ? fClassName : id;
}

std::string TInstanceObjectClass::GetClassDescription() const {
  const std::string& description = GetClassAttributes().Description;
  return description.empty() ? fClassName : description;
}

std::string TInstanceObjectClass::GetClassCategory() const { return GetClassAttributes().Category; }

int32_t TInstanceObjectClass::GetClassPriority() const { return GetClassAttributes().Priority; }

namespace {

// The class of an object that was not made by CreateObject: its name, no
// attributes, no constructors.
class TPlainClass final : public TInstanceObjectClass {
 public:
  explicit TPlainClass(const std::type_info& iType) : TInstanceObjectClass(iType, nullptr) {}
  std::string GetClassTypeDescription() const override { return TInstanceObject::GetClassTypeDescription(*this); }
  void InitializeClass(const TRef<IInstanceData>&) const override {}
  TRef<IFactoryClass> CreateAdapter() const override { return TInstanceObject::CreateAdapter(*this); }
  bool IsRefCounted() const override { return true; }
  // Matches CreateInstance below, which always raises: only the type is known here, not how to
  // construct it.
  bool IsAbstract() const override { return true; }
  TRef<IInterface> CreateInstance(const TRef<IInstanceData>&) const override {
    throw EInvalidCast("Class " + ClassName() + " cannot be created");
  }
  TRef<IInterface> CreateInstanceWithParameters(const TRef<IInstanceData>& iInstance,
                                                const TVariantArray&) const override {
    return CreateInstance(iInstance);
  }
};

// Makes one class reference per type at first request and never removes it. The map holds
// pointers, so a returned reference stays valid while further types are added.
const TInstanceObjectClass& PlainClassOf(const std::type_info& iType) {
  static std::mutex lock;
  static std::map<std::type_index, std::unique_ptr<TPlainClass>> classes;
  std::lock_guard g(lock);
  auto& entry = classes[std::type_index(iType)];
  if (!entry) entry = std::make_unique<TPlainClass>(iType);
  return *entry;
}

}  // namespace

// ---------------------------------------------------------------------------
// Weak links

TInstanceObject* TWeakLink::Acquire() {
  // DestroyObject calls Clear, which needs this lock, before it deletes. So the object cannot be
  // freed between the tests and TryAddRef. TryAddRef also refuses a count that has reached 0
  // before Clear got its turn.
  std::lock_guard g(fLock);
  if (!fObject || fObject->IsDeleting() || !fObject->TryAddRef()) return nullptr;
  return fObject;
}

void TWeakLink::Clear() {
  std::lock_guard g(fLock);
  fObject = nullptr;
}

// Runs as a unique_ptr deleter, often inside a destructor, so the error Free raises for a counted
// object still in use must not escape.
void TFreeObject::operator()(TInstanceObject* iObject) const {
  try {
    if (iObject) iObject->Free();
  } catch (...) {
  }
}

void LogTo(IInstanceData* iInstance, TLogCategory iCategory, const std::string& iText) {
  // ServiceOf answers nil for a null instance too, so this one test covers both cases.
  if (TRef<ILogger> logger = ServiceOf<ILogger>(iInstance)) logger->SystemLog(iCategory, iText);
}

void FreeObject(IInterface* iObject) {
  if (!iObject) return;
  // IInterface is a virtual base, from which only a dynamic_cast leads back to the object. Nil was
  // ignored above; a foreign implementation is refused.
  auto* object = dynamic_cast<TInstanceObject*>(iObject);
  if (!object) throw EInvalidPointer("Invalid pointer operation.");
  object->Free();
}

// ---------------------------------------------------------------------------
// TInstanceObject

namespace {
// Gives fMyClassName a valid target from the start, so GetClassName works inside constructors and
// answers an empty string.
const std::string kNoClassName;

// The locks under which objects make their weak links, shared by address.
std::mutex& WeakLinkLock(const void* iObject) {
  // The shift drops the low six bits of the address: 0x1040 becomes 65 and picks lock 1. Unrelated
  // objects can share a lock, so code holding one must not ask for a second.
  static std::mutex locks[64];
  return locks[(reinterpret_cast<uintptr_t>(iObject) >> 6) % 64];
}
}  // namespace

std::mutex& TBaseMutexInstanceObject::LockRefsLock(const void* iObject) {
  // A table separate from the one for weak links, so holding one of these locks never blocks
  // GetWeakLink.
  static std::mutex locks[64];
  return locks[(reinterpret_cast<uintptr_t>(iObject) >> 6) % 64];
}

namespace {
// What CreateObjectWithSharedLock offers on this thread (nil: nothing).
thread_local const TRef<IMutex>* tConstructionLock = nullptr;
}  // namespace

TRef<IMutex> TBaseMutexInstanceObject::TakeConstructionLock() {
  if (const TRef<IMutex>* offered = tConstructionLock) {
    // The offer is withdrawn before it is used, so only the first taker shares the lock; further
    // objects made during the same construction get a mutex of their own.
    tConstructionLock = nullptr;
    if (*offered) return *offered;
  }
  return TRef<IMutex>(new TMutex());
}

// Keeps the address of iLock, not a reference count, so iLock must outlive the scope. The previous
// offer is remembered and put back at the end, which lets scopes nest.
TBaseMutexInstanceObject::TConstructionLockScope::TConstructionLockScope(const TRef<IMutex>& iLock)
    : fOuter(tConstructionLock) {
  tConstructionLock = &iLock;
}

TBaseMutexInstanceObject::TConstructionLockScope::~TConstructionLockScope() { tConstructionLock = fOuter; }

TInstanceObject::TInstanceObject(const TRef<IInstanceData>& iInstance)
    : fInstance(iInstance), fMyClassName(&kNoClassName) {}

namespace {
// Guards the making of lazily made queues (seldom: an object's first message).
std::mutex& LazyQueueLock() {
  static std::mutex lock;
  return lock;
}
}  // namespace

TInstanceObject::~TInstanceObject() {
  // Repeats the work of BeforeDestruction for the case that a derived constructor raised: then
  // only the destructors run. The pointer is cleared before the queue it points to is freed.
  fDeleting.store(true, std::memory_order_release);
  fQueue.store(nullptr, std::memory_order_release);
  fMessageQueue.reset();
}

std::string TInstanceObject::GetClassTypeDescription(const TInstanceObjectClass& iClass) {
  return "Unknown (" + iClass.ClassName() + ")";
}

TRef<IFactoryClass> TInstanceObject::CreateAdapter(const TInstanceObjectClass& iClass) {
  return TRef<IFactoryClass>(new TFactoryClassAdapter(iClass));
}

int32_t TInstanceObject::_AddRef() noexcept {
  if (!fRefCounted) return 0;
  // Relaxed order is enough, as the caller already holds a reference that keeps the object alive.
  return fRefCount.fetch_add(1, std::memory_order_relaxed) + 1;
}

int32_t TInstanceObject::_Release() noexcept {
  if (!fRefCounted) return 0;
  // The acquire and release order makes what other threads wrote before dropping their references
  // visible to the thread that destroys. The result is kept in n because the object may be gone by
  // the return.
  const int32_t n = fRefCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (n == 0) DestroyObject();
  return n;
}

bool TInstanceObject::TryAddRef() noexcept {
  if (!fRefCounted) return true;
  // Raises the count only from a positive value: 2 becomes 3, but 0 is never revived. A failed
  // exchange reloads n, so the loop decides anew on the current count.
  int32_t n = fRefCount.load(std::memory_order_relaxed);
  while (n > 0)
    if (fRefCount.compare_exchange_weak(n, n + 1, std::memory_order_acq_rel, std::memory_order_relaxed)) return true;
  return false;
}

void TInstanceObject::Free() {
  if (fRefCounted && fRefCount.load(std::memory_order_acquire) != 0)
    throw EInvalidPointer("Invalid pointer operation.");
  DestroyObject();
}

// The count is set to 1, so a reference taken and dropped during destruction goes to 2 and back to
// 1, never to 0. Errors from BeforeDestruction are swallowed, as the object must still be deleted
// and nothing may leave a noexcept function.
void TInstanceObject::DestroyObject() noexcept {
  // No weak reference may revive the object from here on.
  if (TWeakLink* link = fWeakLinkPtr.load(std::memory_order_acquire)) link->Clear();
  // References taken and dropped while the object is taken apart must not
  // start a second destruction.
  fRefCount.store(1, std::memory_order_release);
  try {
    BeforeDestruction();
  } catch (...) {
  }
  delete this;
}

void TInstanceObject::BeforeDestruction() {
  // Set before the queue goes, so that EnsureMessageQueue, which tests the flag under its lock,
  // makes no new one afterwards. An override must call this base method.
  fDeleting.store(true, std::memory_order_release);
  // None runs while the destructors do.
  ReleaseMessageQueue();
}

void TInstanceObject::ReleaseMessageQueue() {
  // Waits for a handler running on another thread (the dispatcher and the
  // queue threads do).
  std::unique_ptr<TMessageQueue> queue;
  {
    std::unique_lock<std::mutex> g;
    // Only a lazily made queue can appear while other threads use the object, so only that case
    // needs the lock.
    if (fLazyMessageQueue) g = std::unique_lock(LazyQueueLock());
    fQueue.store(nullptr, std::memory_order_release);
    // Moved out under the lock but destroyed after it is released: the handler being waited for
    // may itself need the lock to make some object's queue, and both would then wait forever.
    queue = std::move(fMessageQueue);
  }
  queue.reset();
}

TMessageQueue* TInstanceObject::EnsureMessageQueue() {
  if (TMessageQueue* queue = fQueue.load(std::memory_order_acquire)) return queue;
  if (!fLazyMessageQueue || IsDeleting()) return nullptr;
  std::lock_guard g(LazyQueueLock());
  // Both tests are repeated under the lock: another thread may have made the queue, or destruction
  // may have begun, during the wait.
  if (TMessageQueue* queue = fQueue.load(std::memory_order_acquire)) return queue;
  if (IsDeleting()) return nullptr;
  SetUpMessageQueue();
  return fQueue.load(std::memory_order_acquire);
}

void TInstanceObject::SetUpMessageQueue() {
  CreateMessageQueue();
  if (!fMessageQueue) return;
  fMessageQueue->SetOnMessage([this](const TRef<IBaseMessage>& m) { ProcessMessageNonStdcall(m); });
  // Published last, so a thread that sees the pointer gets a queue whose handler is already
  // connected. The handler holds a bare this, so the queue must go before the object does.
  fQueue.store(fMessageQueue.get(), std::memory_order_release);
}

std::shared_ptr<TWeakLink> TInstanceObject::GetWeakLink() {
  std::lock_guard g(WeakLinkLock(this));
  if (!fWeakLink) {
    fWeakLink = std::make_shared<TWeakLink>(this);
    // The plain pointer lets DestroyObject find the link without the shared lock. Weak references
    // share ownership of the link, so it outlives the object.
    fWeakLinkPtr.store(fWeakLink.get(), std::memory_order_release);
  }
  return fWeakLink;
}

const TInstanceObjectClass& TInstanceObject::GetClass() const {
  // No class is set before Constructed, so a call from a constructor gets the plain class of the
  // type built so far.
  if (fClass) return *fClass;
  return PlainClassOf(typeid(*this));
}

TMessageHandle TInstanceObject::GetMessageHandle() const {
  TMessageQueue* queue = fQueue.load(std::memory_order_acquire);
  // Asking for the handle is what makes a lazy queue, hence the cast in a const method.
  if (!queue && fLazyMessageQueue) queue = const_cast<TInstanceObject*>(this)->EnsureMessageQueue();
  if (!queue) throw Exception("Assertion failed: " + *fMyClassName + " has no message queue");
  return queue->GetHandle();
}

void TInstanceObject::Constructed(const TInstanceObjectClass& iClass, bool iRefCounted) {
  // Class, name and counting mode are set before the virtual hooks run, so those can rely on them.
  fClass = &iClass;
  fMyClassName = &iClass.ClassName();
  fRefCounted = iRefCounted;
  try {
    if (!fLazyMessageQueue) SetUpMessageQueue();
    AfterConstruction();
  } catch (...) {
    fRefCounted = true;
    // CreateObject holds only a raw pointer, so the object must be freed here before the error
    // goes on. BeforeDestruction can thus meet an object whose AfterConstruction did not finish.
    DestroyObject();
    throw;
  }
}

void TInstanceObject::ProcessMessageNonStdcall(const TRef<IBaseMessage>& iMessage) {
  // The object stays alive while its handler runs, also when another thread
  // drops the last reference meanwhile.
  if (IsDeleting() || !TryAddRef()) return;
  // Drops the reference even when the handler raises. This may be the last one and destroy the
  // object, so nothing may touch its members after ProcessMessage.
  struct TKeep {
    TInstanceObject* Object;
    ~TKeep() { Object->_Release(); }
  } keep{this};
  ProcessMessage(iMessage);
}

void TInstanceObject::ProcessMessage(const TRef<IBaseMessage>& iMessage) {
  if (IsDeleting()) return;
  TBeginEndScope<TInstanceObject, &TInstanceObject::BeginMessage, &TInstanceObject::EndMessage> message(*this);
  // Tested again because destruction may have begun during BeginMessage; EndMessage still runs to
  // match it.
  if (!IsDeleting()) HandleMessage(iMessage);
}

}  // namespace tessaron
