#include "framework/ObservableList.h"

#include <algorithm>

#include "framework/BaseMessage.h"

namespace tessaron {

namespace {

// The change bits a change message carries (none when it has no data).
uint32_t ChangeBits(const TRef<IBaseMessage>& iMessage) {
  if (iMessage->GetDataCount() < 1) return 0;
  const TVariant value = iMessage->GetData(0);
  if (!value.IsNumeric()) return 0;
  return uint32_t(value.AsInt64());
}

}  // namespace

TObservableList::TObservableList(const TRef<IInstanceData>& iInstance) : TBaseList(iInstance) {}

TRef<IObservable> TObservableList::DoGetItem(int32_t iIndex) const { return Supports<IObservable>(ItemAt(iIndex)); }

int32_t TObservableList::IndexOfID(TObjectID iID) {
  return Reading([&] {
    const std::vector<TRef<IInterface>> items = ItemList();
    for (size_t i = 0; i < items.size(); ++i) {
      TRef<IObservable> item = Supports<IObservable>(items[i]);
      if (item && item->GetObjectID() == iID) return int32_t(i);
    }
    return int32_t(-1);
  });
}

TRef<IObservable> TObservableList::FindByID(TObjectID iID) {
  return Reading([&]() -> TRef<IObservable> {
    for (const TRef<IInterface>& entry : ItemList()) {
      TRef<IObservable> item = Supports<IObservable>(entry);
      if (item && item->GetObjectID() == iID) return item;
    }
    return nullptr;
  });
}

TRef<IObservable> TObservableList::FindByMetadataID(TObjectID iID) {
  return Reading([&]() -> TRef<IObservable> {
    const std::vector<TRef<IInterface>> metadata = MetadataList();
    for (size_t i = 0; i < metadata.size(); ++i) {
      TRef<IObservable> m = Supports<IObservable>(metadata[i]);
      if (m && m->GetObjectID() == iID) return DoGetItem(int32_t(i));
    }
    return nullptr;
  });
}

void TObservableList::HandleMessage(const TRef<IBaseMessage>& iMessage) {
  TBaseList::HandleMessage(iMessage);
  const std::string& type = iMessage->GetMessageType();
  if (type == fReceivedItemChangeMessage)
    QueueItemChange(ChangeBits(iMessage), iMessage->GetSender());
  else if (type == fReceivedMetadataChangeMessage)
    QueueMetadataChange(ChangeBits(iMessage), iMessage->GetSender());
}

void TObservableList::QueueChange(std::vector<TPendingChange>& ioPending, const std::string& iMessageType,
                                  TObjectID iItemID, uint32_t iDetails) {
  uint32_t bits = iDetails;
  auto it = std::find_if(ioPending.begin(), ioPending.end(), [&](const TPendingChange& c) {
    return c.MessageType == iMessageType && c.ItemID == iItemID;
  });
  if (it != ioPending.end()) {
    bits |= it->Bits;
    ioPending.erase(it);
  }
  // The pending order is the order of each entry's last change.
  ioPending.push_back(TPendingChange{iMessageType, iItemID, bits});
}

void TObservableList::QueueItemChange(uint32_t iDetails, TObjectID iID) {
  Updating([&] {
    // A message from an item that left the list meanwhile is not forwarded.
    bool found = false;
    for (const TRef<IInterface>& entry : ItemList()) {
      TRef<IObservable> item = Supports<IObservable>(entry);
      if (item && item->GetObjectID() == iID) {
        found = true;
        break;
      }
    }
    if (found) QueueChange(fPendingItemDataChangeMessages, fForwardedItemChangeMessage, iID, iDetails);
  });
}

void TObservableList::QueueMetadataChange(uint32_t iDetails, TObjectID iID) {
  Updating([&] {
    const std::vector<TRef<IInterface>> metadata = MetadataList();
    for (size_t i = 0; i < metadata.size(); ++i) {
      TRef<IObservable> m = Supports<IObservable>(metadata[i]);
      if (!m || m->GetObjectID() != iID) continue;
      TRef<IObservable> item = DoGetItem(int32_t(i));
      QueueChange(fPendingMetadataDataChangeMessages, fForwardedMetadataChangeMessage,
                  item ? item->GetObjectID() : TObjectID(0), iDetails);
      return;
    }
  });
}

void TObservableList::CheckStateChanged(bool& ioChanged) {
  TBaseList::CheckStateChanged(ioChanged);
  if (!fPendingItemDataChangeMessages.empty()) ioChanged = true;
}

void TObservableList::SendPending(std::vector<TPendingChange>& ioPending) {
  while (!ioPending.empty()) {
    const TPendingChange& change = ioPending.front();
    PostToObservers(NewMessage(GetObjectID(), change.MessageType,
                               {TVariant(int64_t(change.ItemID)), TVariant(uint32_t(change.Bits))}));
    ioPending.erase(ioPending.begin());
  }
}

void TObservableList::PostChangeMessage() {
  // The list's own message first, then the entries' changes.
  TBaseList::PostChangeMessage();
  SendPending(fPendingItemDataChangeMessages);
  SendPending(fPendingMetadataDataChangeMessages);
}

}  // namespace tessaron
