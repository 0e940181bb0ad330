// The string list of an item's attributes: name=value lines whose begin and
// end of a batch of changes can be observed, with the reader of the older
// "UserData" form of the attributes.
#pragma once

#include <cstdint>
#include <functional>

#include "framework/StringList.h"
#include "framework/StringsAdapter.h"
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

// An object's string list seen as IStrings: it shares the object's lock and
// brackets every batch of changes in a batch of the list, which the object
// turns into an update of its own.  iKeepAlive: the object, held by adapters
// handed out; an object's own adapter holds nothing.
class TBatchedStringsAdapter : public TStringsAdapter {
 public:
  TBatchedStringsAdapter(TStringListEx& iList, const TRef<IMutex>& iMutex, TRef<IInterface> iKeepAlive)
      : TStringsAdapter(iList, iMutex), fList(iList), fKeepAlive(std::move(iKeepAlive)) {}
  bool BeginWrite() override;
  void EndWrite() override;

 private:
  TStringListEx& fList;
  TRef<IInterface> fKeepAlive;
};

}  // namespace tessaron
