// Small helpers shared by the item model's classes: the framework's scoped
// updates and read locks, and the stored form of times.
#pragma once

#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "framework/UpdateScope.h"
#include "interfaces/InstanceData.h"

namespace tessaron {

// Whether the instance writes time values in the 3.x form (whole 100-nanosecond units).
inline bool UseCompat3x(const TRef<IInstanceData>& iInstance) {
  return iInstance && iInstance->GetOptions().Contains(goCompat3x);
}

}  // namespace tessaron
