/*
 * Keeps an ordered run of item and metadata pairs and, beside it, tables of their object IDs and a
 * log of recent insertions and removals. Single additions go through DoInsertEntry and single
 * removals through TakeEntry, which change entries, tables and log under one hold of fEntriesLock;
 * Move and the transfers of whole lists work on the entries directly. Hooks run between these
 * steps without that lock and may change the list, so code after a hook looks at the entries
 * again. fEntriesLock is not recursive: helpers that take it must not be called while it is held.
 */
#include "framework/BaseList.h"

#include <algorithm>
#include <atomic>
#include <map>

#include "framework/FastCast.h"
#include "framework/MessageQueue.h"
#include "framework/TextHelpers.h"
#include "framework/UpdateScope.h"
#include "interfaces/Exceptions.h"

namespace tessaron {

namespace {

struct TInterfaceTests {
  std::mutex Lock;
  std::map<TGUID, TInterfaceTest> Tests;
};

// A static inside the function is built at the first call, so a registration made while other
// statics are still being set up finds a ready map.
TInterfaceTests& InterfaceTests() {
  static TInterfaceTests tests;
  return tests;
}

[[noreturn]] void NilList() { throw EInvalidPointer("Invalid pointer operation: no list given"); }

// Each list's own number for the states of its entries.
std::atomic<uint64_t> gListNumbers{0};

}  // namespace

void RegisterInterfaceTest(const TGUID& iGUID, TInterfaceTest iTest) {
  TInterfaceTests& tests = InterfaceTests();
  std::lock_guard g(tests.Lock);
  tests.Tests[iGUID] = iTest;
}

// Only the lookup happens under the registry lock. The test runs after it is left, so a test may
// itself register or look up an interface without blocking on that mutex.
bool SupportsGUID(IInterface* iObject, const TGUID& iGUID) {
  if (!iObject) return false;
  if (iGUID == IInterface::IID) return true;
  TInterfaceTest test = nullptr;
  {
    TInterfaceTests& tests = InterfaceTests();
    std::lock_guard g(tests.Lock);
    auto it = tests.Tests.find(iGUID);
    if (it != tests.Tests.end()) test = it->second;
  }
  return test && test(iObject);
}

// ---- TBaseList -------------------------------------------------------------------------

TBaseList::TBaseList(const TRef<IInstanceData>& iInstance)
    : TSerializableObject(iInstance), fListNumber(gListNumbers.fetch_add(1, std::memory_order_relaxed) + 1) {
  // The list number taken above starts at 1, so a default TEntriesVersion, whose List is 0,
  // belongs to no list. Relaxed order is enough because the number only has to be unique.
  fChangeMessage = "LIST_CHANGE";
}

void TBaseList::CreateMessageQueue() {
  fMessageQueue = std::make_unique<TDefaultMessageQueue>(fInstance, GetClassName());
}

// The new list is made through the class object of this one, so a subclass gets a list of its own
// class without overriding this. A class whose instances do not implement IBaseList ends in the
// exception.
TRef<IBaseList> TBaseList::CreateEmpty() {
  TRef<IBaseList> list = Supports<IBaseList>(GetClass().CreateInstance(fInstance));
  if (!list) throw EInvalidCast("Invalid class typecast: " + GetClassName() + " made no list");
  return list;
}

// ---- entry list ----

TRef<IInterface> TBaseList::ItemAt(int32_t iIndex) const {
  std::lock_guard g(fEntriesLock);
  // The sign is tested first, since a negative index cast to size_t would become a huge one. The
  // reference is copied while the lock is held, so the object outlives a removal by another
  // thread.
  if (iIndex < 0 || size_t(iIndex) >= fEntries.size()) return nullptr;
  return fEntries[size_t(iIndex)].Item;
}

TRef<IInterface> TBaseList::MetadataAt(int32_t iIndex) const {
  std::lock_guard g(fEntriesLock);
  if (iIndex < 0 || size_t(iIndex) >= fEntries.size()) return nullptr;
  return fEntries[size_t(iIndex)].Metadata;
}

void TBaseList::EntryPointers(std::vector<IInterface*>& oItems, std::vector<IInterface*>& oMetadata) const {
  std::lock_guard g(fEntriesLock);
  CopyEntryPointers(oItems, oMetadata);
}

// Expects the caller to hold fEntriesLock, so that EntryPointers can read the version and the
// pointers in one step.
void TBaseList::CopyEntryPointers(std::vector<IInterface*>& oItems, std::vector<IInterface*>& oMetadata) const {
  oItems.resize(fEntries.size());
  oMetadata.resize(fEntries.size());
  // Walked, not indexed: a deque's index is found by a division per entry.
  size_t i = 0;
  for (const TEntry& entry : fEntries) {
    oItems[i] = entry.Item.get();
    oMetadata[i] = entry.Metadata.get();
    ++i;
  }
}

void TBaseList::EntryPointers(std::vector<IInterface*>& oItems, std::vector<IInterface*>& oMetadata,
                              TEntriesVersion& oVersion) const {
  std::lock_guard g(fEntriesLock);
  // Read under the same lock as the pointers: a change falling between the two would be missing
  // from the pointers, yet counted as already seen.
  oVersion = VersionNow();
  // From now on the changes are noted for the reader to ask about.
  if (!fNotedChanges) fNotedChanges = std::make_unique<TNotedChange[]>(ChangesKept);
  CopyEntryPointers(oItems, oMetadata);
}

bool TBaseList::EntriesChangedSince(const TEntriesVersion& iSince, int32_t iCount, TEntriesChanged& oChanged) const {
  std::lock_guard g(fEntriesLock);
  if (iSince.List != fListNumber || iSince.Change > fChangeCount || iCount < 0) return false;
  // Each change since that state must still be in the ring. At change 100 with 64 noted, state 36
  // can be answered; state 35 would need 65 changes and cannot.
  if (fChangeCount - iSince.Change > fChangesNoted) return false;
  // The first head and the last tail entries of that state are still the
  // first and the last ones: each change lets fewer of them stay.
  int64_t head = iCount, tail = iCount, count = iCount;
  // Replays the changes, oldest first. With 10 entries, a deletion at 3 leaves head 3, tail 6 and
  // count 9; an insertion at 5 then leaves head 3, tail 4 and count 10, so the three entries at 3
  // to 5 are reported as changed.
  for (uint64_t change = iSince.Change + 1; change <= fChangeCount; ++change) {
    const TNotedChange& noted = fNotedChanges[(change - 1) % ChangesKept];
    if (noted.CountBefore != count) return false;
    const int64_t after = count - noted.Index - (noted.Insertion ? 0 : 1);
    head = std::min<int64_t>(head, noted.Index);
    tail = std::min(tail, after);
    count += noted.Insertion ? 1 : -1;
  }
  if (count != int64_t(fEntries.size())) return false;
  // The two ends do not overlap, in that state or now.
  tail = std::max<int64_t>(0, std::min({tail, count - head, int64_t(iCount) - head}));
  oChanged.Version = VersionNow();
  oChanged.Count = int32_t(count);
  oChanged.Head = int32_t(head);
  oChanged.Tail = int32_t(tail);
  // Without any change since that state, head is the whole count, tail was cut to 0 and nothing is
  // copied.
  const size_t between = size_t(count - head - tail);
  oChanged.Items.resize(between);
  oChanged.Metadata.resize(between);
  auto entry = fEntries.begin() + ptrdiff_t(head);
  for (size_t i = 0; i < between; ++i, ++entry) {
    oChanged.Items[i] = entry->Item.get();
    oChanged.Metadata[i] = entry->Metadata.get();
  }
  return true;
}

// Must run before the entries change or be given the count from before, because
// EntriesChangedSince compares CountBefore with its own running count.
void TBaseList::NoteChange(bool iInsertion, size_t iIndex, size_t iCountBefore) {
  ++fChangeCount;
  // Without a ring the change is still counted, so two different states never share a version.
  if (!fNotedChanges) return;
  fNotedChanges[(fChangeCount - 1) % ChangesKept] = {int32_t(iIndex), int32_t(iCountBefore), iInsertion};
  fChangesNoted = std::min(fChangesNoted + 1, ChangesKept);
}

// Setting fChangesNoted to 0 makes every older state fail in EntriesChangedSince, while the ring
// stays allocated. A state read after this call can be followed again.
void TBaseList::NoteWholeChange() {
  ++fChangeCount;
  fChangesNoted = 0;
}

int32_t TBaseList::EntryCount() const {
  std::lock_guard g(fEntriesLock);
  return int32_t(fEntries.size());
}

std::vector<TRef<IInterface>> TBaseList::ItemList() const {
  std::lock_guard g(fEntriesLock);
  std::vector<TRef<IInterface>> items;
  items.reserve(fEntries.size());
  for (const TEntry& e : fEntries) items.push_back(e.Item);
  return items;
}

std::vector<TRef<IInterface>> TBaseList::MetadataList() const {
  std::lock_guard g(fEntriesLock);
  std::vector<TRef<IInterface>> metadata;
  metadata.reserve(fEntries.size());
  for (const TEntry& e : fEntries) metadata.push_back(e.Metadata);
  return metadata;
}

// Asks the objects for IObservable and their IDs once. It calls into other objects, so
// DoInsertEntry runs it before taking the admission lock or fEntriesLock.
TBaseList::TEntry TBaseList::MakeEntry(const TRef<IInterface>& iItem, const TRef<IInterface>& iMetadata) {
  TEntry entry{iItem, iMetadata};
  if (TRef<IObservable> item = FastSupports<IObservable>(iItem)) {
    entry.ItemObservable = true;
    entry.ItemID = item->GetObjectID();
  }
  if (TRef<IObservable> metadata = FastSupports<IObservable>(iMetadata)) {
    entry.MetadataObservable = true;
    entry.MetadataID = metadata->GetObjectID();
  }
  return entry;
}

// Called with fEntriesLock held, with +1 for an entry coming in and -1 for one going out. An item
// ID is erased when its count reaches 0, so HasItemID only has to ask whether the key exists.
// Objects that are not observable have no usable ID and are not counted.
void TBaseList::CountEntry(const TEntry& iEntry, int iDelta) {
  if (iEntry.ItemObservable) {
    int32_t& count = fItemIDCounts[iEntry.ItemID];
    if ((count += iDelta) <= 0) fItemIDCounts.Erase(iEntry.ItemID);
  }
  if (iEntry.MetadataObservable) {
    TMetadataOwner& owner = fMetadataOwners[iEntry.MetadataID];
    if (iDelta > 0 && owner.Count == 0) owner.ItemID = iEntry.ItemID;
    if ((owner.Count += iDelta) <= 0) fMetadataOwners.Erase(iEntry.MetadataID);
  }
}

bool TBaseList::HasItemID(TObjectID iID) const {
  std::lock_guard g(fEntriesLock);
  return fItemIDCounts.Contains(iID);
}

bool TBaseList::ItemIDOfMetadataID(TObjectID iID, TObjectID& oItemID) const {
  std::lock_guard g(fEntriesLock);
  const TMetadataOwner* owner = fMetadataOwners.Find(iID);
  if (!owner) return false;
  if (owner->Count == 1) {
    oItemID = owner->ItemID;
    return true;
  }
  // One metadata object in several entries: the first one's item.
  for (const TEntry& e : fEntries)
    if (e.MetadataObservable && e.MetadataID == iID) {
      oItemID = e.ItemObservable ? e.ItemID : 0;
      return true;
    }
  return false;
}

int32_t TBaseList::IndexOfItemID(TObjectID iID) const {
  std::lock_guard g(fEntriesLock);
  // The table answers for an absent ID at once; the walk is needed only to find the position.
  if (!fItemIDCounts.Contains(iID)) return -1;
  for (size_t i = 0; i < fEntries.size(); ++i)
    if (fEntries[i].ItemObservable && fEntries[i].ItemID == iID) return int32_t(i);
  return -1;
}

int32_t TBaseList::IndexOfMetadataID(TObjectID iID) const {
  std::lock_guard g(fEntriesLock);
  if (!fMetadataOwners.Contains(iID)) return -1;
  for (size_t i = 0; i < fEntries.size(); ++i)
    if (fEntries[i].MetadataObservable && fEntries[i].MetadataID == iID) return int32_t(i);
  return -1;
}

bool TBaseList::ItemIDAt(int32_t iIndex, TObjectID& oID) const {
  std::lock_guard g(fEntriesLock);
  if (iIndex < 0 || size_t(iIndex) >= fEntries.size() || !fEntries[size_t(iIndex)].ItemObservable) return false;
  oID = fEntries[size_t(iIndex)].ItemID;
  return true;
}

// Takes fEntriesLock through EntryCount, so it must not be called with it held. With 3 entries, 0
// to 2 pass, and 3 passes only with iAllowEnd, as the place to append. The answer lasts only as
// long as the list's own lock keeps others from changing it.
void TBaseList::CheckIndex(int32_t iIndex, bool iAllowEnd) const {
  const int32_t count = EntryCount();
  if (iIndex < 0 || iIndex > count || (iIndex == count && !iAllowEnd))
    throw EListError("List index out of bounds (" + std::to_string(iIndex) + ")");
}

// The caller must have checked the index. The entry is returned rather than dropped here, so its
// references are released after fEntriesLock is left and no destructor runs under it.
TBaseList::TEntry TBaseList::TakeEntry(int32_t iIndex) {
  std::lock_guard g(fEntriesLock);
  TEntry entry = std::move(fEntries[size_t(iIndex)]);
  NoteChange(false, size_t(iIndex), fEntries.size());
  fEntries.erase(fEntries.begin() + iIndex);
  CountEntry(entry, -1);
  return entry;
}

// ---- reading ----

int32_t TBaseList::GetCount() {
  return Reading([&] { return EntryCount(); });
}

int32_t TBaseList::IndexOf(const TRef<IInterface>& iItem) {
  std::lock_guard g(fEntriesLock);
  for (size_t i = 0; i < fEntries.size(); ++i)
    if (fEntries[i].Item == iItem) return int32_t(i);
  return -1;
}

TRef<IInterface> TBaseList::GetListItem(int32_t iIndex) {
  // CheckIndex and ItemAt lock the entries separately; the read lock around both keeps the index
  // valid in between. Unlike ItemAt, this raises for a bad index instead of returning nil.
  return Reading([&] {
    CheckIndex(iIndex, false);
    return ItemAt(iIndex);
  });
}

TRef<IInterface> TBaseList::GetListItemMetadata(int32_t iIndex) {
  return Reading([&] {
    CheckIndex(iIndex, false);
    return MetadataAt(iIndex);
  });
}

// Counts only matching items: if the entries at 0, 2 and 5 match, iIndex 1 gives the entry at 2.
// It walks a copy of the items, so the interface tests run without fEntriesLock. A negative iIndex
// matches nothing and ends in the exception.
TRef<IInterface> TBaseList::FindItemByGUID(const TGUID& iGUID, int32_t iIndex) {
  return Reading([&] {
    int32_t found = 0;
    for (const TRef<IInterface>& item : ItemList()) {
      if (!SupportsGUID(item.get(), iGUID)) continue;
      if (found == iIndex) return item;
      ++found;
    }
    throw EListError("No such item");
  });
}

// ---- changing ----

void TBaseList::DoInsert(int32_t iIndex, const TRef<IInterface>& iItem, const TRef<IInterface>& iMetadata) {
  if (!iItem) throw EInvalidPointer("Invalid pointer operation: a list entry needs an item");
  TRef<IInterface> metadata;
  // A class without metadata leaves this nil, and metadata given by the caller is then dropped.
  CreateMetadata(iItem, metadata);
  // The given metadata is copied into the list's own object, never stored.
  if (iMetadata && metadata) AssignMetadata(iMetadata, metadata);
  DoInsertEntry(iIndex, iItem, metadata);
}

void TBaseList::DoInsertEntry(int32_t iIndex, const TRef<IInterface>& iItem, const TRef<IInterface>& metadata) {
  // This hook may raise to stop the insertion: neither the entries nor the ID tables have been
  // touched yet.
  BeforeInsert(iItem, metadata, iIndex);
  TEntry entry = MakeEntry(iItem, metadata);
  // What the admission read stays referenced until its lock is left: a
  // last reference dropped under it would take an object apart there.
  std::vector<TRef<IInterface>> held;
  {
    std::unique_lock<std::mutex> admission;
    // The order is the admission lock first, then fEntriesLock. The admission lock is kept until
    // the entry is stored; otherwise two threads could both be admitted before either entry is
    // visible to the other's check.
    if (std::mutex* lock = EntryAdmissionLock()) {
      admission = std::unique_lock(*lock);
      if (!AdmitEntry(iItem, held)) {
        admission.unlock();
        // RefuseEntry is expected to raise the list's own error. The throw after it covers an
        // override that returns, so a refused entry never reaches the insertion.
        RefuseEntry(iItem);
        throw EListError("The list refused the entry");
      }
    }
    std::lock_guard g(fEntriesLock);
    // A hook may have changed the list: the index stays inside it.
    const size_t at = std::min(size_t(std::max(iIndex, 0)), fEntries.size());
    // Counted before the move below empties the entry's references, with the note taking the size
    // from before the insertion. All three steps share one hold of the lock, so readers never see
    // the tables and the entries disagree.
    CountEntry(entry, 1);
    NoteChange(true, at, fEntries.size());
    fEntries.insert(fEntries.begin() + ptrdiff_t(at), std::move(entry));
  }
  AfterInsert(iItem, metadata, iIndex);
  fChanged |= LIST_CHANGE_ENTRIES;
}

void TBaseList::RefuseEntry(const TRef<IInterface>& iItem) { throw EListError("The list refused the entry"); }

void TBaseList::CheckNewEntries(const std::vector<TRef<IInterface>>& iItems) {
  for (const TRef<IInterface>& item : iItems)
    if (item) CheckNewEntry(item);
}

void TBaseList::CheckTakenEntries(const TTakenEntries& iTaken) {
  for (const TEntry& e : iTaken.fEntries)
    if (e.Item) CheckNewEntry(e.Item);
}

// The item is asked before the update opens. A nil item skips the question and is refused by
// DoInsert.
int32_t TBaseList::AddWithMetadata(const TRef<IInterface>& iItem, const TRef<IInterface>& iMetadata) {
  if (iItem) CheckNewEntry(iItem);
  return AddCheckedWithMetadata(iItem, iMetadata);
}

int32_t TBaseList::AddCheckedWithMetadata(const TRef<IInterface>& iItem, const TRef<IInterface>& iMetadata) {
  return Updating([&] {
    // The count is read inside the update; read earlier, it could be out of date by the time the
    // entry is added.
    const int32_t index = EntryCount();
    DoInsert(index, iItem, iMetadata);
    return index;
  });
}

int32_t TBaseList::AddWithOwnMetadata(const TRef<IInterface>& iItem, const TRef<IInterface>& iMetadata) {
  // DoInsertEntry does not test for nil, so this path, which goes round DoInsert, has to do it.
  if (!iItem) throw EInvalidPointer("Invalid pointer operation: a list entry needs an item");
  CheckNewEntry(iItem);
  return Updating([&] {
    const int32_t index = EntryCount();
    DoInsertEntry(index, iItem, iMetadata);
    return index;
  });
}

void TBaseList::ReserveEntries(size_t iCount) {
  {
    std::lock_guard g(fEntriesLock);
    fItemIDCounts.Reserve(iCount);
    fMetadataOwners.Reserve(iCount);
  }
  // Called after fEntriesLock is left, so an override may use the helpers that take it.
  ReserveEntryTables(iCount);
}

TBaseList::TTakenEntries TBaseList::TakeEntriesOut(TBaseList& iSource) {
  TTakenEntries taken;
  {
    // The write lock keeps users of the source list out and fEntriesLock keeps out those who read
    // entries without it. Both are left before the queue is called below, and the taken entries
    // keep the objects alive until then.
    TWriteScope write(*iSource.Lock());
    std::lock_guard g(iSource.fEntriesLock);
    taken.fEntries.swap(iSource.fEntries);
    iSource.NoteWholeChange();
    taken.fItemIDCounts = std::move(iSource.fItemIDCounts);
    taken.fMetadataOwners = std::move(iSource.fMetadataOwners);
    taken.fCounted = true;
  }
  // The source no longer observes what it gave away.
  if (TMessageQueue* queue = iSource.GetMessageQueue())
    for (const TEntry& e : taken.fEntries) {
      if (e.ItemObservable) queue->EndObserve(FastSupports<IObservable>(e.Item));
      if (iSource.fObserveMetadata && e.MetadataObservable) queue->EndObserve(FastSupports<IObservable>(e.Metadata));
    }
  return taken;
}

// Pieces get no ID tables and leave fCounted false, so AppendTakenEntriesWhole turns them down.
// When everything fits in one piece, the entries keep their tables and the flag. A piece size of 0
// is treated as 1.
std::vector<TBaseList::TTakenEntries> TBaseList::SplitTakenEntries(TTakenEntries&& iTaken, size_t iPieceEntries) {
  std::vector<TTakenEntries> pieces;
  const size_t size = std::max<size_t>(1, iPieceEntries);
  if (iTaken.fEntries.size() <= size) {
    pieces.push_back(std::move(iTaken));
    return pieces;
  }
  // Rounded up: 10 entries in pieces of 4 give (10 + 3) / 4 = 3 pieces, of 4, 4 and 2 entries.
  pieces.reserve((iTaken.fEntries.size() + size - 1) / size);
  for (size_t first = 0; first < iTaken.fEntries.size(); first += size) {
    const size_t last = std::min(iTaken.fEntries.size(), first + size);
    TTakenEntries& piece = pieces.emplace_back();
    piece.fEntries.assign(std::make_move_iterator(iTaken.fEntries.begin() + ptrdiff_t(first)),
                          std::make_move_iterator(iTaken.fEntries.begin() + ptrdiff_t(last)));
  }
  iTaken.fEntries.clear();
  return pieces;
}

size_t TBaseList::TakenEntryCount(const TTakenEntries& iTaken) { return iTaken.fEntries.size(); }

// Does not ask CheckNewEntry; the caller runs CheckTakenEntries before, outside the update. Taking
// nothing opens no update and so causes no message.
void TBaseList::AppendTakenEntries(TBaseList& iSource, TTakenEntries&& iTaken) {
  if (iTaken.fEntries.empty()) return;
  Updating([&] {
    {
      // An empty list counts the entries in the source's tables, which are
      // as large as they need to be: none is made and none freed meanwhile.
      std::lock_guard g(fEntriesLock);
      if (fEntries.empty() && fItemIDCounts.Empty() && fMetadataOwners.Empty() &&
          iTaken.fItemIDCounts.Capacity() > fItemIDCounts.Capacity()) {
        std::swap(fItemIDCounts, iTaken.fItemIDCounts);
        std::swap(fMetadataOwners, iTaken.fMetadataOwners);
        fItemIDCounts.ClearKeepingRoom();
        fMetadataOwners.ClearKeepingRoom();
      }
    }
    // Counts the entries already present as well, since the tables must hold old and new ones
    // together.
    ReserveEntries(size_t(EntryCount()) + iTaken.fEntries.size());
    for (TEntry& e : iTaken.fEntries) {
      TRef<IInterface> metadata = std::move(e.Metadata);
      // Metadata that cannot be adopted is copied into an object this list makes. If the class
      // makes none, own stays nil and the entry joins without metadata.
      if (!metadata || !AdoptMetadata(iSource, metadata)) {
        TRef<IInterface> own;
        CreateMetadata(e.Item, own);
        if (metadata && own) AssignMetadata(metadata, own);
        metadata = own;
      }
      // The end is looked up anew for each entry, because hooks may have added or removed some
      // since the last one.
      DoInsertEntry(EntryCount(), e.Item, metadata);
    }
  });
  iTaken.fEntries.clear();
}

// Every reason to decline is tested before anything moves, so after false the caller still holds
// all entries and can fall back on AppendTakenEntries.
bool TBaseList::AppendTakenEntriesWhole(TBaseList& iSource, TTakenEntries& ioTaken) {
  if (!ioTaken.fCounted) return false;
  {
    std::lock_guard g(fEntriesLock);
    if (!fEntries.empty() || !fItemIDCounts.Empty() || !fMetadataOwners.Empty()) return false;
  }
  // An entry without metadata also rules this path out, as there is nothing to adopt.
  for (const TEntry& e : ioTaken.fEntries)
    if (!e.Metadata || !CanAdoptMetadata(iSource, e.Metadata.get())) return false;
  if (ioTaken.fEntries.empty()) return true;
  Updating([&] {
    // The results are not looked at: CanAdoptMetadata has already answered for each of these
    // objects.
    for (const TEntry& e : ioTaken.fEntries) AdoptMetadata(iSource, e.Metadata);
    {
      std::lock_guard g(fEntriesLock);
      // The entries and the tables that count them change hands under one lock; the taker's object
      // is left with this list's empty ones. The individual insertions are not noted, so a
      // following reader has to compare everything.
      fEntries.swap(ioTaken.fEntries);
      NoteWholeChange();
      std::swap(fItemIDCounts, ioTaken.fItemIDCounts);
      std::swap(fMetadataOwners, ioTaken.fMetadataOwners);
    }
    // What the base's insertion hook does for each entry.
    if (fMessageQueue)
      for (const TEntry& e : fEntries) {
        fMessageQueue->BeginObserve(FastSupports<IObservable>(e.Item));
        if (fObserveMetadata) fMessageQueue->BeginObserve(FastSupports<IObservable>(e.Metadata));
      }
    fChanged |= LIST_CHANGE_ENTRIES;
  });
  ioTaken.fEntries.clear();
  return true;
}

void TBaseList::TakeOverEntries(TBaseList& iSource) {
  // Taking a list's entries out only to append them to itself would run its hooks and messages for
  // nothing.
  if (&iSource == this) return;
  // The steps come in this order so that the items are questioned while neither list is locked.
  TTakenEntries taken = TakeEntriesOut(iSource);
  CheckTakenEntries(taken);
  AppendTakenEntries(iSource, std::move(taken));
}

void TBaseList::InsertWithMetadata(int32_t iIndex, const TRef<IInterface>& iItem, const TRef<IInterface>& iMetadata) {
  // Asked before the index is known to be valid, because the index can only be checked inside the
  // update and the item must not be asked there.
  if (iItem) CheckNewEntry(iItem);
  Updating([&] {
    CheckIndex(iIndex, true);
    DoInsert(iIndex, iItem, iMetadata);
  });
}

// Removal and reinsertion share one hold of fEntriesLock, so no reader sees the list without the
// entry. The ID tables need no change, since the same entry comes back. If a hook removed it, the
// method ends without AfterMove and without flagging a change.
void TBaseList::Move(int32_t oldIndex, int32_t newIndex) {
  Updating([&] {
    CheckIndex(oldIndex, false);
    TRef<IInterface> item = ItemAt(oldIndex), metadata = MetadataAt(oldIndex);
    BeforeMove(item, metadata, oldIndex, newIndex);
    int32_t target;
    {
      std::lock_guard g(fEntriesLock);
      auto matches = [&](const TEntry& e) { return e.Item == item && e.Metadata == metadata; };
      auto it = fEntries.begin() + oldIndex;
      if (size_t(oldIndex) >= fEntries.size() || !matches(*it))  // a hook changed the list
        it = std::find_if(fEntries.begin(), fEntries.end(), matches);
      if (it == fEntries.end()) return;  // a hook took the entry out
      TEntry entry = std::move(*it);
      NoteChange(false, size_t(it - fEntries.begin()), fEntries.size());
      fEntries.erase(it);
      // newIndex is a position after the removal: moving entry 1 to 4 among five leaves four
      // entries, and 4 is then their end. A value outside the range is clamped, not refused.
      // BeforeMove saw the value as given; AfterMove gets the clamped one.
      target = std::clamp(newIndex, 0, int32_t(fEntries.size()));
      NoteChange(true, size_t(target), fEntries.size());
      fEntries.insert(fEntries.begin() + target, std::move(entry));
    }
    AfterMove(item, metadata, oldIndex, target);
    fChanged |= LIST_CHANGE_ENTRIES;
  });
}

bool TBaseList::Delete(int32_t iIndex) {
  return Updating([&] {
    CheckIndex(iIndex, false);
    // These references keep both objects alive for AfterDelete, after the entry itself is gone.
    TRef<IInterface> item = ItemAt(iIndex), metadata = MetadataAt(iIndex);
    bool allow = true;
    if (!IsDeleting()) BeforeDelete(item, metadata, allow, false, iIndex);
    // A refused deletion also ends in the change message.
    fChanged |= LIST_CHANGE_ENTRIES;
    if (!allow) return false;
    // Taken out only if it is still the entry announced to BeforeDelete; a hook may have removed
    // it or moved another one to this index.
    if (ItemAt(iIndex) == item && MetadataAt(iIndex) == metadata) TakeEntry(iIndex);
    if (!IsDeleting()) AfterDelete(item, metadata, false, iIndex);
    return true;
  });
}

// Removes every entry holding this item, not just the first. The index stays put after a deletion,
// because the next entry has moved into its place.
void TBaseList::Remove(const TRef<IInterface>& iItem) {
  Updating([&] {
    int32_t i = 0;
    while (i < EntryCount()) {
      if (ItemAt(i) != iItem) {
        ++i;
        continue;
      }
      const int32_t before = EntryCount();
      // A refused entry stays; the search goes on after it.
      if (!Delete(i) || EntryCount() >= before) ++i;
    }
  });
}

// Calls the hooks itself instead of Delete, so they see iClearing as true and a refusal alone does
// not flag a change. While the list is being destroyed the hooks are skipped and nothing can
// refuse.
void TBaseList::ClearFields() {
  TSerializableObject::ClearFields();
  const int32_t before = EntryCount();
  int32_t i = 0;
  while (i < EntryCount()) {
    TRef<IInterface> item = ItemAt(i), metadata = MetadataAt(i);
    bool allow = true;
    if (!IsDeleting()) BeforeDelete(item, metadata, allow, true, i);
    if (!allow) {
      ++i;
      continue;
    }
    const int32_t count = EntryCount();
    if (ItemAt(i) == item && MetadataAt(i) == metadata) TakeEntry(i);
    if (!IsDeleting()) AfterDelete(item, metadata, true, i);
    if (EntryCount() >= count) ++i;  // a hook put something back: never loop forever
  }
  if (EntryCount() != before) fChanged |= LIST_CHANGE_ENTRIES;
}

// Copies references, so the caller can work on the entries after iValue's lock is left. Both
// vectors end up equally long, with nil where metadata was not asked for; InsertEntries relies on
// that.
void TBaseList::ReadEntriesOf(const TRef<IBaseList>& iValue, bool iWithMetadata,
                              std::vector<TRef<IInterface>>& oItems, std::vector<TRef<IInterface>>& oMetadata) {
  LockedRead(*iValue, [&] {
    const int32_t count = iValue->GetCount();
    oItems.reserve(size_t(count));
    oMetadata.reserve(size_t(count));
    for (int32_t i = 0; i < count; ++i) {
      oItems.push_back(iValue->GetListItem(i));
      oMetadata.push_back(iWithMetadata ? iValue->GetListItemMetadata(i) : nullptr);
    }
  });
}

void TBaseList::InsertEntries(int32_t iIndex, const std::vector<TRef<IInterface>>& iItems,
                              const std::vector<TRef<IInterface>>& iMetadata) {
  for (size_t i = 0; i < iItems.size(); ++i) {
    if (iIndex < 0) {
      // The end is read again for each item, as hooks may change the count between two insertions.
      DoInsert(EntryCount(), iItems[i], iMetadata[i]);
    } else {
      const int32_t at = iIndex + int32_t(i);
      CheckIndex(at, true);
      DoInsert(at, iItems[i], iMetadata[i]);
    }
  }
}

// The entries are read first, so that a list added to itself adds each of
// its entries once.
void TBaseList::Append(const TRef<IBaseList>& iValue, bool iWithMetadata) {
  if (!iValue) NilList();
  std::vector<TRef<IInterface>> items, metadata;
  ReadEntriesOf(iValue, iWithMetadata, items, metadata);
  CheckNewEntries(items);
  Updating([&] { InsertEntries(-1, items, metadata); });
}

void TBaseList::InsertList(int32_t iIndex, const TRef<IBaseList>& iValue, bool iWithMetadata) {
  if (!iValue) NilList();
  std::vector<TRef<IInterface>> items, metadata;
  ReadEntriesOf(iValue, iWithMetadata, items, metadata);
  CheckNewEntries(items);
  Updating([&] {
    // A negative index means "append" to InsertEntries, so one given by the caller must raise here
    // first.
    if (iIndex < 0) CheckIndex(iIndex, true);
    // At or past the end the entries are appended.
    InsertEntries(iIndex >= EntryCount() ? -1 : iIndex, items, metadata);
  });
}

// Turns this list into iValue's sequence while leaving shared entries in place. From A B C D to B
// D E, the common part is B D: A and C are deleted and E is inserted at 2. Kept entries also keep
// their metadata; the metadata read from iValue goes only to inserted ones.
void TBaseList::Sync(const TRef<IBaseList>& iValue, bool iWithMetadata) {
  if (!iValue) NilList();
  // Every wanted item is checked: which of them are missing is known only
  // inside the update.
  std::vector<TRef<IInterface>> wanted, wantedMetadata;
  ReadEntriesOf(iValue, iWithMetadata, wanted, wantedMetadata);
  CheckNewEntries(wanted);
  Updating([&] {
    std::vector<TRef<IInterface>> common;
    LongestCommonSubsequence(ItemList(), wanted, common);

    // Delete what is not part of the common sequence.  A refused deletion
    // leaves the entry where it is and the walk goes on after it.
    size_t p = 0;
    int32_t i = 0;
    while (i < EntryCount()) {
      if (p < common.size() && ItemAt(i) == common[p]) {
        ++p;
        ++i;
        continue;
      }
      const int32_t before = EntryCount();
      if (!Delete(i) || EntryCount() >= before) ++i;
    }

    // Insert what is missing.  position is where the next wanted item
    // belongs; without refused entries it equals the item's index in iValue.
    p = 0;
    int32_t position = 0;
    for (size_t j = 0; j < wanted.size(); ++j) {
      if (p < common.size() && wanted[j] == common[p]) {
        ++p;
        // Looks forward for the kept entry, stepping over entries whose deletion was refused. If A
        // was refused in A B D, B is found at 1 and the next wanted item belongs at 2.
        int32_t k = position;
        const int32_t n = EntryCount();
        while (k < n && ItemAt(k) != wanted[j]) ++k;
        if (k < n) {
          position = k + 1;
          continue;
        }
        // A hook took the kept entry out meanwhile: it is inserted again.
      }
      CheckIndex(position, true);
      DoInsert(position, wanted[j], wantedMetadata[j]);
      ++position;
    }
  });
}

// ---- hooks ----

void TBaseList::AfterInsert(const TRef<IInterface>& iItem, const TRef<IInterface>& iMetadata, int32_t iIndex) {
  if (!fMessageQueue) return;
  fMessageQueue->BeginObserve(FastSupports<IObservable>(iItem));
  if (fObserveMetadata) fMessageQueue->BeginObserve(FastSupports<IObservable>(iMetadata));
}

void TBaseList::AfterDelete(const TRef<IInterface>& iItem, const TRef<IInterface>& iMetadata, bool iClearing,
                            int32_t iIndex) {
  if (!fMessageQueue) return;
  // The item may still sit in this list at another index.
  TRef<IObservable> item = FastSupports<IObservable>(iItem);
  // Counted by ID where there is one, which needs no walk; other items are searched by identity.
  // The entry has already been taken out, so finding the item here means another entry still holds
  // it.
  if (item ? !HasItemID(item->GetObjectID()) : IndexOf(iItem) < 0) fMessageQueue->EndObserve(item);
  if (fObserveMetadata) fMessageQueue->EndObserve(FastSupports<IObservable>(iMetadata));
}

void TBaseList::AssignItems(const TRef<ISerializable>& iSource, bool iCopy) {
  TRef<IBaseList> source = Supports<IBaseList>(iSource);
  if (!source) throw EInvalidCast("Invalid class typecast: the source of " + GetClassName() + " is no list");
  // Read under the source's lock, then applied under this list's: the two
  // locks are never held together.  Taken before Clear, so that a
  // list assigned from itself keeps its entries.
  std::vector<TRef<IInterface>> items, metadata;
  LockedRead(*source, [&] {
    const int32_t count = source->GetCount();
    for (int32_t i = 0; i < count; ++i) {
      items.push_back(source->GetListItem(i));
      metadata.push_back(source->GetListItemMetadata(i));
    }
  });
  // Runs before Clear, so a refused item leaves the old entries in place.
  CheckNewEntries(items);
  Updating([&] {
    Clear();
    for (size_t i = 0; i < items.size(); ++i) DoInsert(EntryCount(), items[i], metadata[i]);
  });
}

void TBaseList::AssignData(const TRef<ISerializable>& iSource, bool iCopy) {
  TSerializableObject::AssignData(iSource, iCopy);
  AssignItems(iSource, iCopy);
}

void TBaseList::BeforeDestruction() {
  // Declared outside the locked block so that the references are dropped after the write lock is
  // left: releasing the last one destroys an object, and its code should not run under this lock.
  std::vector<TEntry> entries;
  {
    TWriteScope write(*Lock());
    try {
      // Set before anything else goes, as ClearFields and Delete skip their hooks once the list
      // counts as deleting.
      MarkDeleting();
      DetachEntries();
      {
        std::lock_guard g(fEntriesLock);
        entries.assign(std::make_move_iterator(fEntries.begin()), std::make_move_iterator(fEntries.end()));
        fEntries.clear();
        NoteWholeChange();
        fItemIDCounts.Clear();
        fMetadataOwners.Clear();
      }
      // Stale observer handles would reach whatever queue draws the handle next.
      if (fMessageQueue)
        for (const TEntry& e : entries) {
          fMessageQueue->EndObserve(FastSupports<IObservable>(e.Item));
          if (fObserveMetadata) fMessageQueue->EndObserve(FastSupports<IObservable>(e.Metadata));
        }
    } catch (...) {
    }
  }
  // Released before the base class goes on, while this object's members still exist.
  entries.clear();
  TSerializableObject::BeforeDestruction();
}

}  // namespace tessaron
