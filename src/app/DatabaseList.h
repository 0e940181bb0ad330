// TDatabaseList: the configured databases (category "database", sections
// "Database" + number), element "Databases".  A database's "DATABASE_CHANGE"
// counts as a change of its list entry.
//
// TClientList: the instance's registry of service objects.  Services add
// themselves when they start and remove themselves when they end; others
// look them up by interface.  Weak entries hold no reference.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/ConfigObjectList.h"
#include "interfaces/ConfigObjects.h"

namespace tessaron {

class TDatabaseList : public TConfigObjectList, public virtual IDatabaseList {
  TESSARON_PERSISTENT_LIST_GUIDS(IDatabaseList, IDatabase)
  TESSARON_XML_NODE_NAME("Databases")

 public:
  explicit TDatabaseList(const TRef<IInstanceData>& iInstance);

  TRef<IDatabase> GetItem(int32_t iIndex) override;
  // Under the read lock; each enabled database in turn: SetActiveSync, and on
  // failure "Error connecting to database %s: %s" in the log and SetActive.
  void ConnectAllSync() override;
  TRef<IDatabase> FindByUniqueID(const std::string& iUniqueID) override;
};

class TClientList : public TInterfacedObject, public virtual IClientList {
 public:
  int32_t GetCount() override;
  TRef<IInterface> GetItem(int32_t iIndex) override;
  void Add(const TRef<IInterface>& iItem) override;
  void Insert(int32_t iIndex, const TRef<IInterface>& iItem) override;
  void AddStrong(const TRef<IInterface>& iItem) override;
  void Remove(const TRef<IInterface>& iItem) override;
  TRef<IClientList> Clone() override;
  std::vector<TRef<IInterface>> CloneStrong() override;

 private:
  std::vector<IInterface*> fWeakList;
  std::vector<TRef<IInterface>> fStrongList;
};

}  // namespace tessaron
