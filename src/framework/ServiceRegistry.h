// The services of higher layers that an instance keeps by interface ID
// (IInstanceData::GetService/RegisterService).  Thread-safe; a replaced or
// removed service is released after the registry's lock is given back, so a
// service's destructor may call anything.
#pragma once

#include <mutex>
#include <utility>
#include <vector>

#include "interfaces/Interface.h"

namespace tessaron {

class TServiceRegistry {
 public:
  TServiceRegistry() = default;
  TServiceRegistry(const TServiceRegistry&) = delete;
  TServiceRegistry& operator=(const TServiceRegistry&) = delete;

  // The service registered under iIID; none when there is none.
  TRef<IInterface> Get(const TGUID& iIID) const;
  // Registers iService under iIID, replacing an earlier one; nil removes it.
  void Register(const TGUID& iIID, const TRef<IInterface>& iService);
  // Drops every service (the instance does this when it shuts down).
  void Clear();

 private:
  mutable std::mutex fLock;
  std::vector<std::pair<TGUID, TRef<IInterface>>> fServices;
};

}  // namespace tessaron
