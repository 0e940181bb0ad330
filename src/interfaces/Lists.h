// Lists of interface entries, each entry an item plus an optional metadata
// object that belongs to the list (not to the item), and the progress
// reporting of long operations.
//
// Every list of the program builds on these: playlists, action and event
// lists, cue data, envelopes, lists of configured objects, device lists.
// Messages of a list: "LIST_CHANGE" (bit 1: entries added, removed or moved),
// and the forwarded changes of its entries, "LIST_ITEMCHANGE" and
// "LIST_METADATACHANGE" with the data [item ID (64-bit signed), change bits
// (32-bit unsigned)], sent after the list's own message at the end of the
// list's outermost update (framework/ObservableList.h).
#pragma once

#include <cstdint>
#include <string>

#include "interfaces/EnumTypes.h"
#include "interfaces/Interface.h"
#include "interfaces/Objects.h"
#include "interfaces/Serializable.h"
#include "interfaces/XML.h"

namespace tessaron {

// The change bit of a list: entries were added, deleted or moved.
constexpr uint32_t LIST_CHANGE_ENTRIES = 0x00000001u;

class IBaseList : public virtual ISerializable {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{B8EEB016-F9C8-4F8A-8175-A55202865C00}");

  // A new, empty list of the same class for the same application instance.
  virtual TRef<IBaseList> CreateEmpty() = 0;
  virtual int32_t GetCount() = 0;
  // Returns the new index.  The entry gets the metadata the list makes for
  // it, in its initial state.
  virtual int32_t Add(const TRef<IInterface>& iItem) = 0;
  // The list makes its own metadata object and copies iMetadata into it;
  // iMetadata itself is never stored.
  virtual int32_t AddWithMetadata(const TRef<IInterface>& iItem, const TRef<IInterface>& iMetadata) = 0;
  // iIndex from 0 to the count.
  virtual void Insert(int32_t iIndex, const TRef<IInterface>& iItem) = 0;
  virtual void InsertWithMetadata(int32_t iIndex, const TRef<IInterface>& iItem,
                                  const TRef<IInterface>& iMetadata) = 0;
  // newIndex is clamped to the list; a move cannot be refused.
  virtual void Move(int32_t oldIndex, int32_t newIndex) = 0;
  // False when the list refused to delete the entry (it stays).
  virtual bool Delete(int32_t iIndex) = 0;
  // Deletes every entry holding iItem (refused ones stay).
  virtual void Remove(const TRef<IInterface>& iItem) = 0;
  // Clear is ISerializable's: deletes every entry the list allows to delete.

  // Adds iValue's entries (the items shared, not copied), with or without
  // their metadata.
  virtual void Append(const TRef<IBaseList>& iValue, bool iWithMetadata) = 0;
  // As Append, from iIndex on; an index at or past the end appends.
  virtual void InsertList(int32_t iIndex, const TRef<IBaseList>& iValue, bool iWithMetadata) = 0;
  // Makes this list hold iValue's items in iValue's order with the fewest
  // insertions and deletions; kept entries keep their metadata.
  virtual void Sync(const TRef<IBaseList>& iValue, bool iWithMetadata) = 0;
  // The first index holding the same object as iItem, or -1.
  virtual int32_t IndexOf(const TRef<IInterface>& iItem) = 0;
  virtual TRef<IInterface> GetListItem(int32_t iIndex) = 0;
  // Nil when the entry has no metadata.
  virtual TRef<IInterface> GetListItemMetadata(int32_t iIndex) = 0;
  // Among the items implementing the interface iGUID, number iIndex (from 0);
  // "No such item" when there are not that many.
  virtual TRef<IInterface> FindItemByGUID(const TGUID& iGUID, int32_t iIndex) = 0;
};

// A list that finds its entries by the object IDs of their items and
// metadata and forwards their change messages to its own observers.
class IObservableList : public virtual IBaseList {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{E9CE75BB-0A06-4CF6-B03F-CF9D7FFA642B}");

  virtual int32_t IndexOfID(TObjectID iID) = 0;
  virtual TRef<IObservable> FindByID(TObjectID iID) = 0;
  // The item of the first entry whose metadata has the object ID iID.
  virtual TRef<IObservable> FindByMetadataID(TObjectID iID) = 0;
};

// A serialisable list item with a content hash.
class IPersistentListItem : public virtual ISerializable {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{6175847B-B04D-4EC4-B6EC-D4E33179141D}");

  // MD5 of the item's saved XML, 32 upper-case hexadecimal digits.
  virtual std::string GetHash() = 0;
};

// The metadata of one entry of a persistent list; shares the list's lock and
// reports its changes to the list at once.
class IPersistentListItemMetadata : public virtual IPersistentListItem {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{E821AF87-ECE2-4BE8-935F-4ECE29E17B86}");

  // Free for the owner's use; not saved.
  virtual int32_t GetTag() = 0;
  virtual void SetTag(int32_t iValue) = 0;
  // Detaches the metadata from its list: it reports its changes to no list.
  virtual void ReleaseOwner() = 0;
};

// A list of serialisable items of one interface, created by the factory by
// class ID, saved with their metadata in the object XML and key/value forms.
class IPersistentList : public virtual IObservableList {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{A84FE685-6D72-4429-948C-CDB6691CFC15}");

  virtual TRef<IPersistentListItem> GetPersistentListItem(int32_t iIndex) = 0;
  // Nil when the entry has no metadata.
  virtual TRef<IPersistentListItemMetadata> GetPersistentListItemMetadata(int32_t iIndex) = 0;
  // Replaces the entries by iValue's, each with its metadata; with
  // iWithMetadata the items are clones, otherwise the same objects.
  virtual void Copy(const TRef<IPersistentList>& iValue, bool iWithMetadata) = 0;
  // ISerializable's Clone, and a new list of the same class holding Copy(this, iWithMetadata).
  using ISerializable::Clone;
  virtual TRef<IPersistentList> Clone(bool iWithMetadata) = 0;
  // LoadFromXML, SaveAsXML, SaveAsXMLRenamed, Load and Save are ISerializable's.
  // The object XML form in a UTF-8 file.
  virtual void LoadFromFile(const std::string& iFilename) = 0;
  virtual void SaveToFile(const std::string& iFilename) = 0;
  // The interface of the list itself and that of its items.
  virtual TGUID GetGUID() = 0;
  virtual TGUID GetItemGUID() = 0;
  // "Tessaron " and the list's element name: the clipboard format under
  // which the list's XML travels between views.
  virtual std::string GetClipboardFormatName() = 0;
};

// The answer a watcher gives when one step of a long operation failed.
TESSARON_ENUM(TSkipRetryAbort, "srt", srtSkip, srtRetry, srtAbort);

// Progress of a long operation (loading, importing, inserting many files).
class IProgressIndicator : public virtual IInterface {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{57F0505E-81AE-44BA-ACAD-5AE34FD00E60}");

  virtual void StartProgress() = 0;
  virtual void StopProgress() = 0;
  virtual void SetMax(int32_t iValue) = 0;
  virtual void SetPosition(int32_t iValue) = 0;
  virtual void StepIt() = 0;
  virtual void SetTitle(const std::string& iValue) = 0;
  virtual void SetCurrentItem(const std::string& iValue) = 0;
  virtual void AddMessage(const std::string& iValue) = 0;
  virtual TSkipRetryAbort SkipRetryAbort(const std::string& iMessage) = 0;
  virtual void Cancel() = 0;
  virtual bool WasCanceled() = 0;
  // A progress indicator for a part of the operation.
  virtual TRef<IProgressIndicator> CreateSubIndicator() = 0;
};

}  // namespace tessaron
