// Scopes that hold an object's update or read lock until they end.
#pragma once

namespace tessaron {

template <class O>
class TObjectUpdate {
 public:
  explicit TObjectUpdate(O& iObject) : fObject(iObject) { fObject.BeginUpdate(); }
  // EndUpdate may raise (an observer's failure); it then leaves the scope's
  // exception path to the caller, as a hand-written end would.
  ~TObjectUpdate() noexcept(false) { fObject.EndUpdate(); }
  TObjectUpdate(const TObjectUpdate&) = delete;
  TObjectUpdate& operator=(const TObjectUpdate&) = delete;

 private:
  O& fObject;
};

template <class O>
class TObjectRead {
 public:
  explicit TObjectRead(O& iObject) : fObject(iObject) { fObject.BeginRead(); }
  ~TObjectRead() { fObject.EndRead(); }
  TObjectRead(const TObjectRead&) = delete;
  TObjectRead& operator=(const TObjectRead&) = delete;

 private:
  O& fObject;
};

}  // namespace tessaron
