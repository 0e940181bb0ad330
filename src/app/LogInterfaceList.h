// The configured log interfaces (play-log targets), created by class ID from
// the numbered sections "LogInterface" + number of the category "logging".
#pragma once

#include <vector>

#include "framework/UpdateObject.h"
#include "interfaces/Logger.h"

namespace tessaron {

class TLogInterfaceList : public TUpdateObject, public virtual ILogInterfaceList {
 public:
  explicit TLogInterfaceList(const TRef<IInstanceData>& iInstance);

  // IConfigObjectList
  int32_t GetCount() override;
  // Removes every entry, deactivating each as it goes.
  void Clear() override;
  bool GetActive() override;
  // Every entry in list order gets the new state.
  void SetActive(bool iValue) override;
  // One value list per entry: "Type=" + class ID first, then its own values.
  TRef<IConfigValuesList> GetConfig() override;
  // Replaces the entries: each section's "Type" names the class among those
  // registered under ILogInterface; a section that cannot be made is logged
  // ("Error creating object %s: %s") and skipped.
  void SetConfig(const TRef<IConfigValuesList>& iConfig) override;

  // ILogInterfaceList
  TRef<ILogInterface> GetItem(int32_t iIndex) override;
  void StartLog(const TRef<IPlaylistItem>& iItem, uint8_t iRegion, const std::string& iUniqueID) override;
  void StopLog(const TRef<IPlaylistItem>& iItem, uint8_t iRegion, double iDuration,
               const std::string& iUniqueID) override;

  // Appends an entry, which takes the list's state.
  int32_t Add(const TRef<ILogInterface>& iItem);

 protected:
  ~TLogInterfaceList() override;

 private:
  TRef<ILogInterface> CreateEntry(const TRef<IConfigValues>& iValues);
  void ReportError(const std::string& iText);
  template <class F>
  void ForEachInterface(F&& iCall);

  std::vector<TRef<ILogInterface>> fItems;
  bool fActive = false;
};

}  // namespace tessaron
