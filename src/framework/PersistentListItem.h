// The entry classes of persistent lists.
//
// TPersistentListItem: the base of list items that persist (playlist items,
// actions, events, cue data items, envelope points, configured objects),
// with a hash of its saved content.
//
// TPersistentListItemMetadata: the metadata of one entry of a persistent
// list.  Made by the list for its entry with the list as owner: it then uses
// the list's lock as its own, and every change it sends ("METADATA_CHANGE"
// to its own observers) also reaches the list at once, on the changing
// thread, where it is forwarded as "LIST_METADATACHANGE".  Once detached
// (ReleaseOwner; the list does it when the entry goes, and for every entry
// when the list goes) it reports to no list.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "framework/SerializableObject.h"
#include "interfaces/Lists.h"

namespace tessaron {

class TPersistentList;

class TPersistentListItem : public TSerializableObject, public virtual IPersistentListItem {
 public:
  using TSerializableObject::TSerializableObject;

  // MD5 of the bytes of the item's own XML document (not indented), as 32
  // upper-case hexadecimal digits: equal saved content, equal hash.
  std::string GetHash() override;
};

class TPersistentListItemMetadata : public TPersistentListItem, public virtual IPersistentListItemMetadata {
 public:
  // With iOwner the metadata takes the owner's lock as its own.
  explicit TPersistentListItemMetadata(const TRef<IInstanceData>& iInstance, TPersistentList* iOwner = nullptr);

  bool PersistencyUseClassName() const override { return false; }

  // IPersistentListItemMetadata
  int32_t GetTag() override { return GetLocked(fTag); }
  // All change bits when the value differs; an equal value does nothing.
  void SetTag(int32_t iValue) override;
  void ReleaseOwner() override;

  // The list the metadata reports to (nil when detached).
  TPersistentList* GetOwner() const noexcept { return fOwner.load(std::memory_order_acquire); }
  // Moves the metadata to the list iOwner (its lock and its reports), when a
  // list takes over the entries of another that nobody else uses.
  void MoveToOwner(TPersistentList* iOwner);

 protected:
  // The own change message, then the change to the owning list.
  void PostChangeMessage() override;

 private:
  // Not counted: the list owns its metadata, and detaches it before it goes.
  std::atomic<TPersistentList*> fOwner;
  int32_t fTag = 0;
};

}  // namespace tessaron
