/*
 * Keeps at most one service per interface ID in a locked list, where registering nil removes the
 * entry.
 */
#include "framework/ServiceRegistry.h"

#include <algorithm>

namespace tessaron {

TRef<IInterface> TServiceRegistry::Get(const TGUID& iIID) const {
  std::lock_guard g(fLock);
  for (const auto& [iid, service] : fServices)
    if (iid == iIID) return service;
  return {};
}

void TServiceRegistry::Register(const TGUID& iIID, const TRef<IInterface>& iService) {
  // Declared outside the locked block so the old service is released after unlocking, and its
  // destructor can call the registry.
  TRef<IInterface> replaced;
  {
    std::lock_guard g(fLock);
    auto it = std::find_if(fServices.begin(), fServices.end(), [&](const auto& e) { return e.first == iIID; });
    if (it != fServices.end()) {
      replaced = std::move(it->second);
      if (iService) it->second = iService;
      else fServices.erase(it);
    } else if (iService) {
      fServices.emplace_back(iIID, iService);
    }
  }
}

void TServiceRegistry::Clear() {
  // Swapped out under the lock, then released without it, as in Register.
  std::vector<std::pair<TGUID, TRef<IInterface>>> services;
  {
    std::lock_guard g(fLock);
    services.swap(fServices);
  }
}

}  // namespace tessaron
