// TBaseList: an ordered list of entries, each an item (any interface object)
// plus an optional metadata object that belongs to the list.
//
// - An update object and a serialisable object: every changing operation
//   runs inside one update, so it ends with at most one "LIST_CHANGE"
//   (bit LIST_CHANGE_ENTRIES for entries added, deleted or moved); getters
//   take the read lock.
// - Observes its items through a default queue of its own (the dispatch
//   thread delivers their messages); subclasses act on them in HandleMessage.
// - Hooks before and after every insertion, deletion and move; a subclass
//   refuses a deletion in BeforeDelete.  A refused deletion is no error.
// - Items are stored by identity: two references to one object are equal.
//   Items keep their own locks; metadata objects usually share the list's.
// - The inner entry list is synchronised on its own, so IndexOf and single
//   reads of an entry are safe without the list's lock.
// - Operations that read a second list (Append, InsertList, Sync,
//   AssignItems) read it under its read lock before this list's update
//   begins: the two locks are never held together.
// - A subclass that asks the items themselves whether they may join
//   (CheckNewEntry) is asked before the list's update begins, never under
//   its lock.
#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "framework/FlatHashMap.h"
#include "framework/SerializableObject.h"
#include "framework/UpdateScope.h"
#include "interfaces/Lists.h"

namespace tessaron {

class TBaseList : public TSerializableObject, public virtual IBaseList {
 public:
  explicit TBaseList(const TRef<IInstanceData>& iInstance);

  // ISerializable
  bool IsEmpty() override { return GetCount() == 0; }

  // IBaseList
  TRef<IBaseList> CreateEmpty() override;
  int32_t GetCount() override;
  int32_t Add(const TRef<IInterface>& iItem) override { return AddWithMetadata(iItem, nullptr); }
  int32_t AddWithMetadata(const TRef<IInterface>& iItem, const TRef<IInterface>& iMetadata) override;
  void Insert(int32_t iIndex, const TRef<IInterface>& iItem) override { InsertWithMetadata(iIndex, iItem, nullptr); }
  void InsertWithMetadata(int32_t iIndex, const TRef<IInterface>& iItem, const TRef<IInterface>& iMetadata) override;
  void Move(int32_t oldIndex, int32_t newIndex) override;
  bool Delete(int32_t iIndex) override;
  void Remove(const TRef<IInterface>& iItem) override;
  void Append(const TRef<IBaseList>& iValue, bool iWithMetadata) override;
  void InsertList(int32_t iIndex, const TRef<IBaseList>& iValue, bool iWithMetadata) override;
  void Sync(const TRef<IBaseList>& iValue, bool iWithMetadata) override;
  int32_t IndexOf(const TRef<IInterface>& iItem) override;
  TRef<IInterface> GetListItem(int32_t iIndex) override;
  // The items and the metadata objects in list order as plain pointers (the
  // list holds the references): for a reader that holds the list's read
  // lock and compares many entries, one pass instead of a call per entry.
  void EntryPointers(std::vector<IInterface*>& oItems, std::vector<IInterface*>& oMetadata) const;
  // A state of the entries: the list's own number (no other list has it)
  // and the number of entries' insertions and deletions it had seen (a move
  // is one of each).
  struct TEntriesVersion {
    uint64_t List = 0;
    uint64_t Change = 0;
    bool operator==(const TEntriesVersion&) const = default;
  };
  // The same, with the state they are of.
  void EntryPointers(std::vector<IInterface*>& oItems, std::vector<IInterface*>& oMetadata,
                     TEntriesVersion& oVersion) const;
  // What became of the entries since a state a reader saw.  The first Head
  // and the last Tail entries are the same entries (in the same order) as
  // in that state; Items and Metadata are the entries between them, as
  // EntryPointers gives them.
  struct TEntriesChanged {
    TEntriesVersion Version;  // the state now
    int32_t Count = 0;        // the entries now
    int32_t Head = 0, Tail = 0;
    std::vector<IInterface*> Items, Metadata;
  };
  // iCount: how many entries there were in state iSince.  False when the
  // list cannot tell: the state is another list's, or older than the last
  // changes the list keeps (a few dozen), or the entries were swapped or
  // dropped whole since.  A reader then compares every entry.
  bool EntriesChangedSince(const TEntriesVersion& iSince, int32_t iCount, TEntriesChanged& oChanged) const;
  TRef<IInterface> GetListItemMetadata(int32_t iIndex) override;
  TRef<IInterface> FindItemByGUID(const TGUID& iGUID, int32_t iIndex) override;

  // Room for iCount entries in the tables kept with the entries, made before
  // a large load (inside the list's update) so that they are not rebuilt
  // again and again as they grow.
  void ReserveEntries(size_t iCount);

 protected:
  // The check of an item about to join the list that asks the item (or any
  // other object), made before the list's update begins: an object never
  // calls another while it holds its own lock.  It raises to refuse the
  // item; a refused operation changes nothing.  Every insertion runs it
  // (an operation of many entries for each of them first).  Only a caller
  // already inside the list's update (a load, a list moving its own
  // entries) has it run there.
  virtual void CheckNewEntry(const TRef<IInterface>& iItem) {}
  // CheckNewEntry for each of iItems (nil ones are refused by the insertion).
  void CheckNewEntries(const std::vector<TRef<IInterface>>& iItems);

  // Hooks, called inside the list's update.
  virtual void BeforeInsert(const TRef<IInterface>& iItem, const TRef<IInterface>& iMetadata, int32_t iIndex) {}
  // The list's queue begins observing the item (and the metadata with fObserveMetadata).
  virtual void AfterInsert(const TRef<IInterface>& iItem, const TRef<IInterface>& iMetadata, int32_t iIndex);
  // An insertion's last check, made as one step with the insertion: when a
  // list names a lock (EntryAdmissionLock, nil: none), AdmitEntry runs after
  // BeforeInsert with that lock held until the entry is in the entry list,
  // so the checks and insertions of two threads do not interleave.  Under
  // it, AdmitEntry reads other lists only through their entry lists (their
  // own locks, ItemList) and takes no object's lock; every reference it
  // takes goes into ioHeld, which is released after the lock.  False
  // refuses the entry: nothing is inserted, and RefuseEntry raises the
  // list's error after the admission lock is left.
  virtual std::mutex* EntryAdmissionLock() { return nullptr; }
  virtual bool AdmitEntry(const TRef<IInterface>& iItem, std::vector<TRef<IInterface>>& ioHeld) { return true; }
  virtual void RefuseEntry(const TRef<IInterface>& iItem);
  // Allows by default; a subclass refuses by setting ioAllow to false.
  virtual void BeforeDelete(const TRef<IInterface>& iItem, const TRef<IInterface>& iMetadata, bool& ioAllow,
                            bool iClearing, int32_t iIndex) {}
  // The list's queue stops observing the item (and the metadata with fObserveMetadata).
  virtual void AfterDelete(const TRef<IInterface>& iItem, const TRef<IInterface>& iMetadata, bool iClearing,
                           int32_t iIndex);
  virtual void BeforeMove(const TRef<IInterface>& iItem, const TRef<IInterface>& iMetadata, int32_t oldIndex,
                          int32_t newIndex) {}
  virtual void AfterMove(const TRef<IInterface>& iItem, const TRef<IInterface>& iMetadata, int32_t oldIndex,
                         int32_t newIndex) {}
  // Clear, then every entry of the list iSource with its metadata (iCopy is
  // not used here); a source that is no list is refused before anything changes.
  virtual void AssignItems(const TRef<ISerializable>& iSource, bool iCopy);
  // Lists with per-entry data make the entry's metadata object here (nil: none).
  virtual void CreateMetadata(const TRef<IInterface>& iItem, TRef<IInterface>& oMetadata) { oMetadata = nullptr; }
  // Copies given metadata into the list's own new metadata object.
  virtual void AssignMetadata(const TRef<IInterface>& iSource, const TRef<IInterface>& iTarget) {}
  // Makes metadata that the list iSource made for its entry this list's own
  // (its lock and owner) for TakeOverEntries; false: it cannot (the base),
  // and it is copied into a new metadata object instead.
  virtual bool AdoptMetadata(TBaseList& iSource, const TRef<IInterface>& iMetadata) { return false; }
  // Whether AdoptMetadata would adopt it, asked before anything moves.
  virtual bool CanAdoptMetadata(const TBaseList& iSource, IInterface* iMetadata) { return false; }
  // ReserveEntries for a subclass's own tables of entries.
  virtual void ReserveEntryTables(size_t iCount) {}

  // Moving every entry of a list that only its maker uses (an importer's
  // temporary list; it is empty afterwards) to the end of this one, in two
  // halves so that neither list's lock is held while the other's is taken:
  // TakeEntriesOut empties iSource under its own locks and ends its
  // observation of what it gave away; AppendTakenEntries, inside this list's
  // update, adopts (AdoptMetadata) or copies each metadata object and runs
  // the insertion hooks as for Add.  The items are not copied.
  class TTakenEntries;
  static TTakenEntries TakeEntriesOut(TBaseList& iSource);
  // The taken entries in pieces of at least one and at most iPieceEntries
  // entries, in order (one empty piece when nothing was taken).
  static std::vector<TTakenEntries> SplitTakenEntries(TTakenEntries&& iTaken, size_t iPieceEntries);
  static size_t TakenEntryCount(const TTakenEntries& iTaken);
  // CheckNewEntry for each taken entry, before the update AppendTakenEntries
  // runs in (which runs none): a refusal drops what was taken.
  void CheckTakenEntries(const TTakenEntries& iTaken);
  void AppendTakenEntries(TBaseList& iSource, TTakenEntries&& iTaken);
  // The taking half for an empty list whose insertion hooks the caller
  // knows to accept every taken entry as it stands and to ask nothing of it
  // but what the base's do (its observation) and its metadata's adoption:
  // the entries join whole with the source's tables of them, and no hook
  // runs for each.  Inside this list's update.  False, and nothing taken,
  // when the list is not empty, the tables did not come with the entries
  // (a piece of them) or a metadata object cannot be adopted.
  bool AppendTakenEntriesWhole(TBaseList& iSource, TTakenEntries& ioTaken);
  // Both halves, for a caller that holds no list's lock.
  void TakeOverEntries(TBaseList& iSource);
  // Adds iItem with iMetadata, which this list made for it (CreateMetadata),
  // as the entry's own metadata object: no copy is made.
  int32_t AddWithOwnMetadata(const TRef<IInterface>& iItem, const TRef<IInterface>& iMetadata);
  // AddWithMetadata of an item CheckNewEntry has let pass (it is not asked
  // again): for an operation of many entries that checked them all before
  // its update.
  int32_t AddCheckedWithMetadata(const TRef<IInterface>& iItem, const TRef<IInterface>& iMetadata);

  // Every list owns a default queue.
  void CreateMessageQueue() override;
  // Deletes every entry the list allows to delete.
  void ClearFields() override;
  void AssignData(const TRef<ISerializable>& iSource, bool iCopy) override;
  // Marks the list deleting and takes its entries out without hooks and
  // without messages; the items are no longer observed.
  void BeforeDestruction() override;
  // Called in BeforeDestruction with the write lock held, before the entries go.
  virtual void DetachEntries() {}

  // Entry access without the list's lock (the entry list is synchronised).
  // Out of range: nil.
  TRef<IInterface> ItemAt(int32_t iIndex) const;
  TRef<IInterface> MetadataAt(int32_t iIndex) const;
  int32_t EntryCount() const;
  // The items, or the metadata objects, in list order.
  std::vector<TRef<IInterface>> ItemList() const;
  std::vector<TRef<IInterface>> MetadataList() const;
  // Object IDs, noted when the entry was inserted (they never change).  The
  // first index whose item, or whose metadata, is observable with ID iID, or -1.
  int32_t IndexOfItemID(TObjectID iID) const;
  int32_t IndexOfMetadataID(TObjectID iID) const;
  // The ID of the item at iIndex; false when it is out of range or not observable.
  bool ItemIDAt(int32_t iIndex, TObjectID& oID) const;
  // Whether an entry's item is observable with ID iID (no walk of the list).
  bool HasItemID(TObjectID iID) const;
  // The item ID of the entry whose metadata is observable with ID iID (its
  // first such entry); false when there is none.  No walk of the list when
  // that metadata sits in one entry only.
  bool ItemIDOfMetadataID(TObjectID iID, TObjectID& oItemID) const;
  // Every entry in list order, under the entry list's own lock, as
  // iVisit(item, metadata, item ID, metadata ID) with plain pointers (the
  // list holds the references).  iVisit must not call other objects.
  template <class F>
  void VisitEntries(F&& iVisit) const {
    VisitEntriesFrom(0, std::forward<F>(iVisit));
  }
  // The same from the entry iFrom on.
  template <class F>
  void VisitEntriesFrom(int32_t iFrom, F&& iVisit) const {
    std::lock_guard g(fEntriesLock);
    for (size_t i = size_t(std::max(iFrom, 0)); i < fEntries.size(); ++i) {
      const TEntry& e = fEntries[i];
      iVisit(e.Item.get(), e.Metadata.get(), e.ItemID, e.MetadataID);
    }
  }
  // Raises the list-index error unless 0 <= iIndex < count (iAllowEnd: <= count).
  void CheckIndex(int32_t iIndex, bool iAllowEnd) const;

  // Runs iBody inside one update of the list (the update also ends when it raises).
  template <class F>
  decltype(auto) Updating(F&& iBody) {
    return LockedUpdate(*this, std::forward<F>(iBody));
  }
  // Runs iBody under the list's read lock.
  template <class F>
  decltype(auto) Reading(F&& iBody) {
    return LockedRead(*this, std::forward<F>(iBody));
  }

  // Not used by the list machinery; free for subclasses.
  std::string fListChangeMessage;
  // When true, the list also observes every entry's metadata object.
  bool fObserveMetadata = false;

 private:
  struct TEntry {
    TRef<IInterface> Item;
    TRef<IInterface> Metadata;
    // Looked up once: finding entries by ID must not ask every entry for an interface.
    bool ItemObservable = false;
    bool MetadataObservable = false;
    TObjectID ItemID = 0;
    TObjectID MetadataID = 0;
  };
  static TEntry MakeEntry(const TRef<IInterface>& iItem, const TRef<IInterface>& iMetadata);
  // One insertion at iIndex (already checked).
  void DoInsert(int32_t iIndex, const TRef<IInterface>& iItem, const TRef<IInterface>& iMetadata);
  // The insertion of an entry whose metadata object is the list's own.
  void DoInsertEntry(int32_t iIndex, const TRef<IInterface>& iItem, const TRef<IInterface>& iMetadata);
  // Takes the entry at iIndex out of the entry list.
  TEntry TakeEntry(int32_t iIndex);
  // The items of iValue and, with iWithMetadata, their metadata (nil
  // otherwise), read under iValue's read lock.
  static void ReadEntriesOf(const TRef<IBaseList>& iValue, bool iWithMetadata, std::vector<TRef<IInterface>>& oItems,
                            std::vector<TRef<IInterface>>& oMetadata);
  // Inserts iItems with iMetadata from iIndex on (-1: append), checked
  // before; inside the list's update.
  void InsertEntries(int32_t iIndex, const std::vector<TRef<IInterface>>& iItems,
                     const std::vector<TRef<IInterface>>& iMetadata);

  // Counts of the entries' observable IDs (guarded by fEntriesLock).
  void CountEntry(const TEntry& iEntry, int iDelta);
  // Notes an insertion at iIndex (or a deletion there) among iCountBefore
  // entries in the changes kept; a change of the entries as a whole forgets
  // them.  Guarded by fEntriesLock.
  void NoteChange(bool iInsertion, size_t iIndex, size_t iCountBefore);
  void NoteWholeChange();
  // EntryPointers with fEntriesLock held.
  void CopyEntryPointers(std::vector<IInterface*>& oItems, std::vector<IInterface*>& oMetadata) const;
  TEntriesVersion VersionNow() const { return {fListNumber, fChangeCount}; }

  mutable std::mutex fEntriesLock;
  // A deque: taking entries from the front (clearing, trimming a history)
  // costs no move of the others.
  std::deque<TEntry> fEntries;
  TFlatHashMap<TObjectID, int32_t> fItemIDCounts;
  // Metadata ID -> item ID and the number of entries with that metadata.
  struct TMetadataOwner {
    TObjectID ItemID = 0;
    int32_t Count = 0;
  };
  TFlatHashMap<TObjectID, TMetadataOwner> fMetadataOwners;
  // The last changes of the entries (guarded by fEntriesLock), change
  // number c at (c - 1) % ChangesKept; fChangesNoted of them, the latest
  // ones.  The ring is made when a reader first asks for a state: a list
  // no view follows only counts.
  struct TNotedChange {
    int32_t Index = 0;
    int32_t CountBefore = 0;
    bool Insertion = false;
  };
  static constexpr size_t ChangesKept = 64;
  const uint64_t fListNumber;
  uint64_t fChangeCount = 0;
  size_t fChangesNoted = 0;
  mutable std::unique_ptr<TNotedChange[]> fNotedChanges;
};

// What TakeEntriesOut took: only the list that took it can read it.
class TBaseList::TTakenEntries {
  friend class TBaseList;
  // The source's own entry list, handed over whole, and the tables it kept
  // with them (a list that takes the entries one by one counts them again,
  // an empty one in these tables; one that takes them whole keeps them).
  std::deque<TEntry> fEntries;
  TFlatHashMap<TObjectID, int32_t> fItemIDCounts;
  TFlatHashMap<TObjectID, TMetadataOwner> fMetadataOwners;
  // Whether the tables count exactly these entries (not so in a piece).
  bool fCounted = false;
};

// Interface tests by GUID, for lookups that name an interface by its GUID
// (FindItemByGUID): each interface asked that way is registered once.
using TInterfaceTest = bool (*)(IInterface* iObject);
void RegisterInterfaceTest(const TGUID& iGUID, TInterfaceTest iTest);
// Whether the object implements the interface iGUID; an interface never
// registered is not implemented by anything (IInterface by everything).
bool SupportsGUID(IInterface* iObject, const TGUID& iGUID);

template <class T>
void RegisterInterfaceGUID() {
  static const bool registered = [] {
    RegisterInterfaceTest(T::IID, [](IInterface* o) { return o && dynamic_cast<T*>(o) != nullptr; });
    return true;
  }();
  (void)registered;
}

// Item number iIndex (from 0) among the items of the list implementing T;
// "No such item" when there are not that many.
template <class T>
TRef<T> FindListItem(const TRef<IBaseList>& iList, int32_t iIndex) {
  RegisterInterfaceGUID<T>();
  return Supports<T>(iList->FindItemByGUID(T::IID, iIndex));
}

}  // namespace tessaron
