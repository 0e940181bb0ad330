/*
 * Finds entries by ID and relays their change messages to the list's own observers. HandleMessage
 * picks out the two received message types and queues their bits inside an update, merged per
 * item. PostChangeMessage later empties both queues, after the base class has posted the list's
 * own message.
 */
#include "framework/ObservableList.h"

#include <algorithm>

#include "framework/BaseMessage.h"
#include "framework/FastCast.h"

namespace tessaron {

namespace {

// The change bits a change message carries (none when it has no data).
uint32_t ChangeBits(const TRef<IBaseMessage>& iMessage) {
  // Missing or non-numeric data yields 0 bits; the change is still queued, just without details.
  if (iMessage->GetDataCount() < 1) return 0;
  const TVariant& value = iMessage->GetData(0);
  if (!value.IsNumeric()) return 0;
  return uint32_t(value.AsInt64());
}

}  // namespace

TObservableList::TObservableList(const TRef<IInstanceData>& iInstance) : TBaseList(iInstance) {}

TRef<IObservable> TObservableList::DoGetItem(int32_t iIndex) const { return FastSupports<IObservable>(ItemAt(iIndex)); }

int32_t TObservableList::IndexOfID(TObjectID iID) {
  return Reading([&] { return IndexOfItemID(iID); });
}

TRef<IObservable> TObservableList::FindByID(TObjectID iID) {
  // Index lookup and item access share one read scope, so the index still fits when it is used.
  return Reading([&] { return DoGetItem(IndexOfItemID(iID)); });
}

TRef<IObservable> TObservableList::FindByMetadataID(TObjectID iID) {
  return Reading([&] { return DoGetItem(IndexOfMetadataID(iID)); });
}

void TObservableList::HandleMessage(const TRef<IBaseMessage>& iMessage) {
  TBaseList::HandleMessage(iMessage);
  const std::string& type = iMessage->GetMessageType();
  if (type == fReceivedItemChangeMessage)
    QueueItemChange(ChangeBits(iMessage), iMessage->GetSender());
  else if (type == fReceivedMetadataChangeMessage)
    QueueMetadataChange(ChangeBits(iMessage), iMessage->GetSender());
}

// Example: bits 1 and then 4 for the same item leave slot 0 dead and slot 1 live with bits 5.
// Changes then has size 2 and Dead is 1, so Empty is false.
void TObservableList::TPendingChanges::Queue(const std::string& iMessageType, TObjectID iItemID, uint32_t iDetails) {
  uint32_t bits = iDetails;
  auto [index, made] = ByItem.TryEmplace(iItemID);
  if (!made) {
    TPendingChange& previous = Changes[*index];
    // A pending change under another message name stays live, and both are sent.
    if (previous.Live && *previous.MessageType == iMessageType) {
      bits |= previous.Bits;
      previous.Live = false;
      ++Dead;
    }
  }
  // The pending order is the order of each entry's last change.
  *index = Changes.size();
  // Keeps the address of iMessageType, so callers must pass a string that outlives the queue
  // entry, not a temporary.
  Changes.push_back(TPendingChange{&iMessageType, iItemID, bits, true});
}

void TObservableList::TPendingChanges::Clear() noexcept {
  Changes.clear();
  ByItem.Clear();
  Dead = 0;
}

void TObservableList::QueueItemChange(uint32_t iDetails, TObjectID iID) {
  Updating([&] {
    // A message from an item that left the list meanwhile is not forwarded.
    if (HasItemID(iID))
      fPendingItemDataChangeMessages.Queue(fForwardedItemChangeMessage, iID, iDetails);
  });
}

void TObservableList::QueueMetadataChange(uint32_t iDetails, TObjectID iID) {
  Updating([&] {
    TObjectID itemID = 0;
    // The metadata's ID is translated, so that the forwarded message names the item.
    if (!ItemIDOfMetadataID(iID, itemID)) return;
    fPendingMetadataDataChangeMessages.Queue(fForwardedMetadataChangeMessage, itemID, iDetails);
  });
}

void TObservableList::CheckStateChanged(bool& ioChanged) {
  TBaseList::CheckStateChanged(ioChanged);
  // Only raises the flag; a change found by the base class is kept.
  if (!fPendingItemDataChangeMessages.Empty()) ioChanged = true;
}

void TObservableList::SendPending(TPendingChanges& ioPending) {
  // Taken first: an observer's reaction may queue changes for the next round.
  std::vector<TPendingChange> changes;
  changes.swap(ioPending.Changes);
  // The swap emptied only Changes. Without this, ByItem would still hold indexes into the old
  // vector and Dead its old count.
  ioPending.Clear();
  for (const TPendingChange& change : changes) {
    // The bits of a dead slot are already in a later one.
    if (!change.Live) continue;
    PostToObservers(NewMessage(GetObjectID(), *change.MessageType,
                               {TVariant(int64_t(change.ItemID)), TVariant(uint32_t(change.Bits))}));
  }
}

void TObservableList::PostChangeMessage() {
  // The list's own message first, then the entries' changes.
  TBaseList::PostChangeMessage();
  SendPending(fPendingItemDataChangeMessages);
  SendPending(fPendingMetadataDataChangeMessages);
}

}  // namespace tessaron
