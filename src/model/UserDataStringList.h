// The string list of an item's attributes: name=value lines whose begin and
// end of a batch of changes can be observed, with the reader of the older
// "UserData" form of the attributes.
#pragma once

#include <cstdint>
#include <functional>

#include "framework/StringList.h"
#include "interfaces/XML.h"

namespace tessaron {

class TStringListEx : public TStringList {
 public:
  using TNotifyEvent = std::function<void(TStringListEx& iSender)>;

  // Brackets a batch of changes; the events fire when the count leaves 0
  // and when it returns to 0.
  void BeginUpdate();
  void EndUpdate();
  int32_t UpdateCount() const noexcept { return fUpdateCount; }

  void SetOnBeginUpdate(TNotifyEvent iEvent) { fOnBeginUpdate = std::move(iEvent); }
  void SetOnEndUpdate(TNotifyEvent iEvent) { fOnEndUpdate = std::move(iEvent); }

 private:
  int32_t fUpdateCount = 0;
  TNotifyEvent fOnBeginUpdate;
  TNotifyEvent fOnEndUpdate;
};

class TUserDataStringList : public TStringListEx {
 public:
  // Inside one batch: clears the list, then for each child "Item" adds
  // name=value from its last "Name" and last "Value" children, when both
  // exist and the name is not empty.  Other children are ignored.
  void LoadFromXML(const TRef<ISXMLNode>& iXML);
};

}  // namespace tessaron
