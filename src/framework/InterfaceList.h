// The program's interface list (IInterfaceList): a vector of references
// under a recursive lock, which Lock and Unlock also take.
#pragma once

#include <mutex>
#include <vector>

#include "interfaces/Interface.h"
#include "interfaces/Strings.h"

namespace tessaron {

// Each method locks for its own call, so a caller that needs several calls to agree, say IndexOf
// followed by Delete, brackets them with Lock and Unlock; the lock is recursive, so the calls
// inside do not block.
class TInterfaceList : public TInterfacedObject, public virtual IInterfaceList {
 public:
  TRef<IInterface> Get(int32_t iIndex) override;
  int32_t GetCapacity() override;
  int32_t GetCount() override;
  void Put(int32_t iIndex, const TRef<IInterface>& iItem) override;
  void SetCapacity(int32_t iNewCapacity) override;
  void SetCount(int32_t iNewCount) override;
  void Clear() override;
  void Delete(int32_t iIndex) override;
  void Exchange(int32_t iIndex1, int32_t iIndex2) override;
  TRef<IInterface> First() override;
  int32_t IndexOf(const TRef<IInterface>& iItem) override;
  int32_t Add(const TRef<IInterface>& iItem) override;
  void Insert(int32_t iIndex, const TRef<IInterface>& iItem) override;
  TRef<IInterface> Last() override;
  int32_t Remove(const TRef<IInterface>& iItem) override;
  // Needs a matching Unlock from the same thread.
  void Lock() override { fLock.lock(); }
  void Unlock() override { fLock.unlock(); }

 private:
  // The caller must hold fLock, since this reads the size of fItems without locking.
  void CheckIndex(int32_t iIndex) const;
  std::recursive_mutex fLock;
  std::vector<TRef<IInterface>> fItems;
};

}  // namespace tessaron
