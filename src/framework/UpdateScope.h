// Scopes that hold an update, a read lock or a write lock of an object and end
// it however the scope is left.  They work on anything with the matching
// Begin/End pair: `IUpdateObject` and the objects built on it, `IMutex`,
// `IStrings`.
//
//   TUpdateScope update(*this);      // BeginUpdate ... EndUpdate
//   TReadScope read(*iList);         // BeginRead ... EndRead
//   TWriteScope write(*fLock);       // BeginWrite ... EndWrite
//
// Leaving normally, an error of the End call goes on to the caller (an
// update's change message may raise).  Leaving by an error, that error goes
// on and an error of the End call is dropped, so the first fault is the one
// reported.  A scope made from a nil pointer holds nothing.  `End()` ends the
// scope early; `TBeginEndScope` serves other Begin/End pairs of an object.
// `LockedUpdate`/`LockedRead` run a function body inside such a scope.
// `TUndoOnError` serves a Begin made of several steps: when a later step
// fails, it ends what the earlier ones began.
#pragma once

#include <exception>
#include <type_traits>
#include <utility>

namespace tessaron {

template <class T, auto BeginOp, auto EndOp>
class TBeginEndScope {
 public:
  explicit TBeginEndScope(T& iObject) : fExceptions(std::uncaught_exceptions()) { Start(&iObject); }
  // Holds nothing when iObject is nil.
  explicit TBeginEndScope(T* iObject) : fExceptions(std::uncaught_exceptions()) {
    if (iObject) Start(iObject);
  }
  TBeginEndScope(const TBeginEndScope&) = delete;
  TBeginEndScope& operator=(const TBeginEndScope&) = delete;

  ~TBeginEndScope() noexcept(false) {
    T* object = std::exchange(fObject, nullptr);
    if (!object) return;
    if (std::uncaught_exceptions() == fExceptions) {
      (object->*EndOp)();
      return;
    }
    // Leaving by an error: that error goes on, not one of the End call.
    try {
      (object->*EndOp)();
    } catch (...) {
    }
  }

  // Ends the scope now (an error of the End call goes to the caller).
  void End() {
    if (T* object = std::exchange(fObject, nullptr)) (object->*EndOp)();
  }

  // What Begin answered, when it answers a Boolean (`BeginWrite`: no other
  // writer came first); true otherwise.
  bool Granted() const { return fGranted; }

 private:
  void Start(T* iObject) {
    if constexpr (std::is_same_v<decltype((iObject->*BeginOp)()), bool>)
      fGranted = (iObject->*BeginOp)();
    else
      (iObject->*BeginOp)();
    fObject = iObject;
  }

  T* fObject = nullptr;
  int fExceptions;
  bool fGranted = true;
};

// An update (BeginUpdate/EndUpdate) for the scope.
template <class T>
class TUpdateScope : public TBeginEndScope<T, &T::BeginUpdate, &T::EndUpdate> {
 public:
  explicit TUpdateScope(T& iObject) : TBeginEndScope<T, &T::BeginUpdate, &T::EndUpdate>(iObject) {}
  explicit TUpdateScope(T* iObject) : TBeginEndScope<T, &T::BeginUpdate, &T::EndUpdate>(iObject) {}
};

// The read lock (BeginRead/EndRead) for the scope.
template <class T>
class TReadScope : public TBeginEndScope<T, &T::BeginRead, &T::EndRead> {
 public:
  explicit TReadScope(T& iObject) : TBeginEndScope<T, &T::BeginRead, &T::EndRead>(iObject) {}
  explicit TReadScope(T* iObject) : TBeginEndScope<T, &T::BeginRead, &T::EndRead>(iObject) {}
};

// The write lock (BeginWrite/EndWrite) for the scope.
template <class T>
class TWriteScope : public TBeginEndScope<T, &T::BeginWrite, &T::EndWrite> {
 public:
  explicit TWriteScope(T& iObject) : TBeginEndScope<T, &T::BeginWrite, &T::EndWrite>(iObject) {}
  explicit TWriteScope(T* iObject) : TBeginEndScope<T, &T::BeginWrite, &T::EndWrite>(iObject) {}
};

// Runs iUndo when the scope is left by an error and not otherwise: a Begin
// of several steps ends what it began when a later step fails.  An error of
// iUndo gives way to the one on its way.
//
//   Lock()->BeginWrite();
//   TUndoOnError undo([&] { Lock()->EndWrite(); });
//   StartTheRest();   // may raise
template <class F>
class TUndoOnError {
 public:
  explicit TUndoOnError(F iUndo) : fUndo(std::move(iUndo)), fExceptions(std::uncaught_exceptions()) {}
  TUndoOnError(const TUndoOnError&) = delete;
  TUndoOnError& operator=(const TUndoOnError&) = delete;
  ~TUndoOnError() {
    if (std::uncaught_exceptions() == fExceptions) return;
    try {
      fUndo();
    } catch (...) {
    }
  }

 private:
  F fUndo;
  int fExceptions;
};

// Runs iBody inside one update of iObject and answers what it answers.
template <class T, class F>
decltype(auto) LockedUpdate(T& iObject, F&& iBody) {
  TUpdateScope<T> update(iObject);
  return iBody();
}

// Runs iBody under iObject's read lock and answers what it answers.
template <class T, class F>
decltype(auto) LockedRead(T& iObject, F&& iBody) {
  TReadScope<T> read(iObject);
  return iBody();
}

}  // namespace tessaron
