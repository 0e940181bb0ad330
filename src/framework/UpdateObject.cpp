#include "framework/UpdateObject.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <limits>
#include <mutex>
#include <random>
#include <unordered_set>

#include "framework/BaseMessage.h"
#include "framework/MessageDispatcher.h"
#include "framework/StringsAdapter.h"
#include "framework/UpdateScope.h"
#include "interfaces/InstanceData.h"

namespace tessaron {

const std::string& TChangeMessageName::Intern(std::string_view iName) {
  // Nodes never move: the names stay where they are for the program's life,
  // and past it: the set is never destroyed, since objects that statics own
  // (a benchmark's servers, say) still send their change messages while the
  // statics are taken apart at exit.
  struct THash {
    using is_transparent = void;
    size_t operator()(std::string_view iText) const noexcept { return std::hash<std::string_view>()(iText); }
  };
  static std::mutex* const lock = new std::mutex();
  static auto* const names = new std::unordered_set<std::string, THash, std::equal_to<>>();
  // Objects are made by the thousand with a few names, mostly the same
  // literals: each thread remembers the names it took last by where their
  // text was, and takes one again when the text there is still the same.
  struct TTaken {
    const char* Text = nullptr;
    const std::string* Name = nullptr;
  };
  thread_local TTaken tTaken[16];
  TTaken& taken = tTaken[(reinterpret_cast<uintptr_t>(iName.data()) >> 3) & 15];
  if (taken.Text == iName.data() && taken.Name && *taken.Name == iName) return *taken.Name;
  std::lock_guard g(*lock);
  auto it = names->find(iName);
  if (it == names->end()) it = names->emplace(iName).first;
  taken = TTaken{iName.data(), &*it};
  return *it;
}

TObjectID NewObjectID() {
  thread_local std::mt19937 tGenerator = [] {
    std::seed_seq seed{DrawRandom31(), DrawRandom31(), DrawRandom31(), DrawRandom31()};
    return std::mt19937(seed);
  }();
  std::uniform_int_distribution<uint32_t> draw(0, 0x7FFFFFFEu);
  const uint32_t a = draw(tGenerator);
  const uint32_t b = draw(tGenerator);
  return TObjectID(uint64_t(a) << 32 | uint64_t(b));
}

TCheckedMutex& TUpdateObject::ObserverLock(const void* iObject) {
  struct TObserverLock : TCheckedMutex {
    TObserverLock() : TCheckedMutex(TLockLevel::ObserverList) {}
  };
  // Never freed: objects may be released after static destruction began.
  static TObserverLock* const locks = new TObserverLock[64];
  return locks[(reinterpret_cast<uintptr_t>(iObject) >> 6) % 64];
}

TUpdateObject::TUpdateObject(const TRef<IInstanceData>& iInstance)
    : TMutexInstanceObject(iInstance), fObjectID(NewObjectID()) {}

TUpdateObject::~TUpdateObject() { fDeleting.store(true, std::memory_order_release); }

void TUpdateObject::AddObserver(TMessageHandle iHandle) {
  std::lock_guard g(ObserverLock(this));
  if (std::find(fObservers.begin(), fObservers.end(), iHandle) == fObservers.end()) fObservers.push_back(iHandle);
}

void TUpdateObject::RemoveObserver(TMessageHandle iHandle) {
  std::lock_guard g(ObserverLock(this));
  std::erase(fObservers, iHandle);
}

void TUpdateObject::BeginUpdate() {
  Lock()->BeginWrite();
  if (fUpdateCount++ == 0) {
    TUndoOnError undo([this] {
      fUpdateCount--;
      Lock()->EndWrite();
    });
    UpdateStarted();
  }
}

void TUpdateObject::EndUpdate() {
  std::exception_ptr error;
  if (!fInUpdateLoop && !IsDeleting() && fUpdateCount == 1) {
    fInUpdateLoop = true;
    try {
      UpdateEnding();
      bool changed = (fChanged & CHANGE_INVALIDATED) != 0;
      CheckStateChanged(changed);
      if (changed) {
        fChangeCount.fetch_add(1, std::memory_order_acq_rel);
        IncUpdateState();
      }
      PostChangeMessage();
      fChanged = 0;
    } catch (...) {
      // The bits stay and go out with the next outermost update.
      error = std::current_exception();
    }
    fInUpdateLoop = false;
  }
  fUpdateCount--;
  Lock()->EndWrite();
  if (error) std::rethrow_exception(error);
}

void TUpdateObject::Invalidate() {
  TUpdateScope update(*this);
  fChanged |= CHANGE_INVALIDATED;
}

void TUpdateObject::CheckStateChanged(bool& ioChanged) {
  if (fChanged != 0) ioChanged = true;
}

void TUpdateObject::PostChangeMessage() {
  if (fChanged == 0 || fChangeMessage.empty() || !fInstance) return;
  TRef<IMessageDispatcher> dispatcher = fInstance->GetMessageDispatcher();
  if (!dispatcher) return;
  // A change nobody would receive makes no message: an object that is being
  // made (a list's item before the list holds it) changes many times.
  if (!TMessageDispatcher::MayHaveCatchAll(dispatcher.get())) {
    std::lock_guard g(ObserverLock(this));
    if (fObservers.empty()) return;
  }
  NotifyObserversWithData(fChangeMessage.str(), {TVariant(fChanged)});
}

void TUpdateObject::IncUpdateState() {
  fUpdateState = fUpdateState == std::numeric_limits<int32_t>::max() ? 0 : fUpdateState + 1;
}

int32_t TUpdateObject::GetUpdateState() { return GetLocked(fUpdateState); }

void TUpdateObject::SetSharedLock(const TRef<IMutex>& iValue) {
  TRef<IMutex> old = GetLock();
  TWriteScope write(*old);
  ReplaceLock(iValue);
}

TRef<IStrings> TUpdateObject::GetTempData() {
  TUpdateScope update(*this);
  if (!fTempData) fTempData = TRef<IStrings>(new TStringsAdapter());
  return fTempData;
}

void TUpdateObject::MarkDeleting() {
  IMutex* lock = Lock();
  TWriteScope write(*lock);
  fDeleting.store(true, std::memory_order_release);
}

void TUpdateObject::BeforeDestruction() {
  MarkDeleting();
  TMutexInstanceObject::BeforeDestruction();
}

void TUpdateObject::NotifyObservers(const std::string& iMessageType) {
  PostToObservers(NewMessage(fObjectID, iMessageType));
}

void TUpdateObject::NotifyObserversWithData(const std::string& iMessageType, TVariantArray iData) {
  PostToObservers(NewMessage(fObjectID, iMessageType, std::move(iData)));
}

void TUpdateObject::PostToObservers(const TRef<IBaseMessage>& iMessage) {
  if (!fInstance) return;
  TRef<IMessageDispatcher> dispatcher = fInstance->GetMessageDispatcher();
  if (!dispatcher) return;
  {
    std::lock_guard g(ObserverLock(this));
    for (TMessageHandle h : fObservers) dispatcher->PostMessage(h, iMessage);
  }
  dispatcher->BroadcastMessage(iMessage);
}

void TUpdateObject::SetLockedInteger(int32_t& ioField, int32_t iValue, uint32_t iBits) {
  TUpdateScope update(*this);
  if (ioField != iValue) {
    ioField = iValue;
    fChanged |= iBits;
  }
}

}  // namespace tessaron
