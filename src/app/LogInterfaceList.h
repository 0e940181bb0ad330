// The configured log interfaces (play-log targets), created by class ID from
// the numbered sections "LogInterface" + number of the category "logging";
// element "LogInterfaces".
#pragma once

#include <vector>

#include "app/ConfigObjectList.h"
#include "interfaces/Logger.h"

namespace tessaron {

class TLogInterfaceList : public TConfigObjectList, public virtual ILogInterfaceList {
  TESSARON_PERSISTENT_LIST_GUIDS(ILogInterfaceList, ILogInterface)
  TESSARON_XML_NODE_NAME("LogInterfaces")

 public:
  using TConfigObjectList::TConfigObjectList;

  // ILogInterfaceList
  TRef<ILogInterface> GetItem(int32_t iIndex) override;
  void StartLog(const TRef<IPlaylistItem>& iItem, uint8_t iRegion, const std::string& iUniqueID) override;
  void StopLog(const TRef<IPlaylistItem>& iItem, uint8_t iRegion, double iDuration,
               const std::string& iUniqueID) override;

 private:
  template <class F>
  void ForEachInterface(F&& iCall);
};

}  // namespace tessaron
