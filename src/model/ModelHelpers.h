// Small helpers shared by the item model's classes: scoped updates and read
// locks that also end when the body raises, and the stored form of times.
#pragma once

#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "interfaces/InstanceData.h"

namespace tessaron {

// Runs iBody inside one update of iObject (BeginUpdate/EndUpdate).
template <class O, class F>
auto LockedUpdate(O& iObject, F&& iBody) {
  iObject.BeginUpdate();
  if constexpr (std::is_void_v<decltype(iBody())>) {
    try {
      iBody();
    } catch (...) {
      iObject.EndUpdate();
      throw;
    }
    iObject.EndUpdate();
  } else {
    std::optional<decltype(iBody())> result;
    try {
      result.emplace(iBody());
    } catch (...) {
      iObject.EndUpdate();
      throw;
    }
    iObject.EndUpdate();
    return std::move(*result);
  }
}

// Runs iBody under iObject's read lock.
template <class O, class F>
auto LockedRead(O& iObject, F&& iBody) {
  struct TScope {
    O& Object;
    ~TScope() { Object.EndRead(); }
  };
  iObject.BeginRead();
  TScope scope{iObject};
  return iBody();
}

// Whether the instance writes time values in the 3.x form (whole 100-nanosecond units).
inline bool UseCompat3x(const TRef<IInstanceData>& iInstance) {
  return iInstance && iInstance->GetOptions().Contains(goCompat3x);
}

}  // namespace tessaron
