// TPersistentList: a list of serialisable items of one interface, created by
// the factory by class ID, saved with their metadata.
//
// - Object XML form: the list's element (no "Class") holds the list's own
//   fields, then one child element per entry: the item's element (named by
//   its class, with "Class" = class ID) with the metadata's fields added to
//   the same element.  No wrapping element.
// - Key/value form: the list's own members, then the array member "Items",
//   one object per entry: the item's members (with "Class") merged with the
//   metadata's.
// - Loading asks the factory for the classes registered under the item
//   interface (GetItemGUID); an unknown class ID stops the load with
//   "Unknown class: %s", the entries read so far stay.
// - Each list class names its own interface and that of its items with
//   TESSARON_PERSISTENT_LIST_GUIDS (inherited by subclasses).
// - Metadata objects (TPersistentListItemMetadata) share the list's lock and
//   report their changes to the list at once; a removed entry's metadata,
//   and on destruction every entry's, is detached from the list first.
#pragma once

#include <cstdint>
#include <string>

#include "framework/ObservableList.h"
#include "interfaces/Factory.h"

namespace tessaron {

// The two GUIDs of a list class: the interface of the list and that of its items.
#define TESSARON_PERSISTENT_LIST_GUIDS(ListInterface, ItemInterface)          \
 protected:                                                                    \
  bool GetPersistentListGUIDs(::tessaron::TGUID& oList, ::tessaron::TGUID& oItem) const override { \
    oList = ListInterface::IID;                                                \
    oItem = ItemInterface::IID;                                                \
    return true;                                                               \
  }                                                                            \
                                                                               \
 private:

// Counts, for the scope of one list's loading, the lists being loaded inside
// one another on this thread.  A stored file can nest lists (containers in a
// playlist) without end, and every level costs stack, so loading more than
// kMaxDepth levels raises Exception(iMessage) instead.
class TListLoadNesting {
 public:
  // A list and 32 levels inside it, as far as playlists nest in the M3U form.
  static constexpr int kMaxDepth = 33;
  explicit TListLoadNesting(const char* iMessage = "Lists are nested too deeply");
  ~TListLoadNesting();
  TListLoadNesting(const TListLoadNesting&) = delete;
  TListLoadNesting& operator=(const TListLoadNesting&) = delete;
};

class TPersistentList : public TObservableList, public virtual IPersistentList {
 public:
  explicit TPersistentList(const TRef<IInstanceData>& iInstance);

  // ISerializable
  bool PersistencyUseClassName() const override { return false; }
  using TSerializableObject::Clone;

  // IPersistentList
  TRef<IPersistentListItem> GetPersistentListItem(int32_t iIndex) override;
  TRef<IPersistentListItemMetadata> GetPersistentListItemMetadata(int32_t iIndex) override;
  void Copy(const TRef<IPersistentList>& iValue, bool iWithMetadata) override;
  TRef<IPersistentList> Clone(bool iWithMetadata) override;
  void LoadFromFile(const std::string& iFilename) override;
  void SaveToFile(const std::string& iFilename) override;
  // "Cannot determine PersistentList GUIDs for %s" when the class names none.
  TGUID GetGUID() override;
  TGUID GetItemGUID() override;
  std::string GetClipboardFormatName() override;

  // The stored form in pieces, for a writer that never holds the whole
  // document (SaveXMLFileInPieces): the list's element with the list's own
  // fields and no entries, and the element of the entry at iIndex (its item
  // with the metadata's fields in it), each made in iDocument.  Together
  // they are what SaveAsXML makes.  Call them under the list's read lock, so
  // that the entries stay as they are in between.
  TRef<ISXMLNode> SaveOwnFieldsAsXML(const TRef<ISXMLDocument>& iDocument, uint32_t iFilter);
  TRef<ISXMLNode> SaveEntryAsXML(const TRef<ISXMLDocument>& iDocument, int32_t iIndex, uint32_t iFilter);

  // A change of the metadata iSender, reported by the metadata itself
  // (inside its update, which holds the shared lock).
  void MetadataChange(const TRef<IPersistentListItemMetadata>& iSender, uint32_t iDetails);

 protected:
  // The class ID of an entry element (base: its attribute "Class").
  virtual std::string DoGetClassNameFromXML(const TRef<ISXMLNode>& iNode);
  // The item of class iClassName from the first class of iClasses with that
  // ID; "Unknown class: %s" when none has it.  Nil: the entry is skipped.
  virtual TRef<IPersistentListItem> CreateItem(const TFactoryClassList& iClasses, const std::string& iClassName);
  // Called for every entry a load created, after its item and metadata were read.
  virtual void InitItem(const TRef<IPersistentListItem>& iItem, const TRef<IPersistentListItemMetadata>& iMetadata) {}
  // The class's GUIDs (TESSARON_PERSISTENT_LIST_GUIDS); false when it names none.
  virtual bool GetPersistentListGUIDs(TGUID& oList, TGUID& oItem) const { return false; }

  void LoadFieldsFromXML(const TRef<ISXMLNode>& iNode) override;
  void SaveFieldsToXML(const TRef<ISXMLNode>& iNode, uint32_t iFilter) override;
  void LoadFieldsFromStorage(const TRef<IPersistentObject>& iNode) override;
  TRef<IPersistentObject> SaveFieldsToStorage(uint32_t iFilter) override;

  // Only persistent list items enter the list.
  void BeforeInsert(const TRef<IInterface>& iItem, const TRef<IInterface>& iMetadata, int32_t iIndex) override;
  // The removed entry's metadata is detached from the list.
  void AfterDelete(const TRef<IInterface>& iItem, const TRef<IInterface>& iMetadata, bool iClearing,
                   int32_t iIndex) override;
  // Entries of the persistent list iSource, items cloned with iCopy.
  void AssignItems(const TRef<ISerializable>& iSource, bool iCopy) override;
  // Copies the persistent fields when both are persistent list item metadata.
  void AssignMetadata(const TRef<IInterface>& iSource, const TRef<IInterface>& iTarget) override;
  void DetachEntries() override;

  // Casts without lock; nil out of range, and for an entry without metadata.
  TRef<IPersistentListItem> DoGetPersistentListItem(int32_t iIndex) const;
  TRef<IPersistentListItemMetadata> DoGetPersistentListItemMetadata(int32_t iIndex) const;

 private:
  void GetGUIDs(TGUID& oList, TGUID& oItem) const;
  // The element of the entry at iIndex (in range), without the list's lock.
  TRef<ISXMLNode> EntryAsXML(const TRef<ISXMLDocument>& iDocument, int32_t iIndex, uint32_t iFilter);
  // The factory's classes of the item interface.
  TFactoryClassList ItemClasses();
};

}  // namespace tessaron
