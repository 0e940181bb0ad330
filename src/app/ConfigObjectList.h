// TConfigObjectList: a persistent list of configured objects (TConfigObject).
//
// - An active list activates every entry inserted into it and deactivates
//   every entry it removes; SetActive passes the new state to every entry.
//   A passive list (CreateEmpty, copies and clones; the working copies of the
//   configuration windows) never touches the entries' state.
// - Stored in the configuration store as numbered sections, one per entry,
//   whose "Type" key names the class ID the factory creates the entry by
//   (classes registered under the list's item interface).  A section that
//   cannot be made is logged ("Error creating object %s: %s") and skipped.
#pragma once

#include <cstdint>
#include <string>

#include "framework/PersistentList.h"
#include "interfaces/ConfigObjects.h"

namespace tessaron {

class TConfigObjectList : public TPersistentList, public virtual IConfigObjectList {
 public:
  // A list that activates its entries with its own state.
  explicit TConfigObjectList(const TRef<IInstanceData>& iInstance);

  // A new, empty, passive list of the same class.
  TRef<IBaseList> CreateEmpty() override;

  // IConfigObjectList
  bool GetActive() override;
  void SetActive(bool iValue) override;
  TRef<IConfigValuesList> GetConfig() override;
  void SetConfig(const TRef<IConfigValuesList>& iConfig) override;

  bool IsPassive() const noexcept { return fPassive; }
  // Makes a new, still empty list passive (the CreatePassive constructor).
  void MakePassive() noexcept { fPassive = true; }

 protected:
  void AfterInsert(const TRef<IInterface>& iItem, const TRef<IInterface>& iMetadata, int32_t iIndex) override;
  void BeforeDelete(const TRef<IInterface>& iItem, const TRef<IInterface>& iMetadata, bool& ioAllow, bool iClearing,
                    int32_t iIndex) override;

  // Logs a text of the list in the system log as an error.
  void LogError(const std::string& iText);

  bool fPassive = false;
  bool fActive = false;
};

// A new passive list of class T (derived from TConfigObjectList).
template <class T, class... A>
TRef<T> CreatePassiveList(const TRef<IInstanceData>& iInstance, A&&... iArgs) {
  TRef<T> list = CreateObject<T>(iInstance, std::forward<A>(iArgs)...);
  list->MakePassive();
  return list;
}

}  // namespace tessaron
