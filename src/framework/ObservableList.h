// TObservableList: finds entries by the object IDs of their items and
// metadata, and passes the change messages of its entries on to its own
// observers.
//
// An entry's change message ("CHANGE" from items, "METADATA_CHANGE" from
// metadata) is handled inside an update of the list and queued under the
// list's own name ("LIST_ITEMCHANGE", "LIST_METADATACHANGE") with the data
// [item ID (64-bit signed), bits (32-bit unsigned)].  Changes of one entry
// during one update of the list are merged into one message with the OR of
// their bits.  The end of the list's outermost update sends first the list's
// own change message, then the item messages, then the metadata messages,
// each group in the order of each entry's last change.  Subclasses set their
// own message names after the inherited constructor.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "framework/BaseList.h"
#include "framework/FlatHashMap.h"

namespace tessaron {

class TObservableList : public TBaseList, public virtual IObservableList {
 public:
  explicit TObservableList(const TRef<IInstanceData>& iInstance);

  // IObservableList
  int32_t IndexOfID(TObjectID iID) override;
  TRef<IObservable> FindByID(TObjectID iID) override;
  TRef<IObservable> FindByMetadataID(TObjectID iID) override;

 protected:
  // Queue a forwarded change of the entry whose item, or whose metadata, has
  // the object ID iID; nothing when no entry has it.
  virtual void QueueItemChange(uint32_t iDetails, TObjectID iID);
  virtual void QueueMetadataChange(uint32_t iDetails, TObjectID iID);

  void HandleMessage(const TRef<IBaseMessage>& iMessage) override;
  // Also true when item messages are pending (metadata messages alone do not
  // advance the update counter).
  void CheckStateChanged(bool& ioChanged) override;
  void PostChangeMessage() override;

  // The item at iIndex as IObservable, without lock (nil when it is none).
  TRef<IObservable> DoGetItem(int32_t iIndex) const;

  std::string fReceivedItemChangeMessage = "CHANGE";
  std::string fForwardedItemChangeMessage = "LIST_ITEMCHANGE";
  std::string fReceivedMetadataChangeMessage = "METADATA_CHANGE";
  std::string fForwardedMetadataChangeMessage = "LIST_METADATACHANGE";

 private:
  struct TPendingChange {
    // One of the list's own message names (they live as long as the list).
    const std::string* MessageType;
    TObjectID ItemID;
    uint32_t Bits;
    // False once a later change of the entry took its bits along.
    bool Live;
  };
  // Forwarded changes waiting for the end of the list's outermost update, in
  // the order of each entry's last change, with an index by item ID.  A
  // merged change leaves a dead slot behind instead of a removal from the
  // middle, so that a pass over many entries queues in constant time each.
  struct TPendingChanges {
    std::vector<TPendingChange> Changes;
    TFlatHashMap<TObjectID, size_t> ByItem;
    size_t Dead = 0;
    // Merges with a pending change of the same entry, which moves to the end.
    void Queue(const std::string& iMessageType, TObjectID iItemID, uint32_t iDetails);
    bool Empty() const noexcept { return Changes.size() == Dead; }
    void Clear() noexcept;
  };
  void SendPending(TPendingChanges& ioPending);

  // Guarded by the list's write lock; empty outside updates.
  TPendingChanges fPendingItemDataChangeMessages;
  TPendingChanges fPendingMetadataDataChangeMessages;
};

}  // namespace tessaron
