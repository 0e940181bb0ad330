#include "model/Playlist.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <mutex>
#include <set>
#include <system_error>
#include <typeinfo>
#include <vector>

#include "framework/BaseMessage.h"
#include "framework/DummyProgressIndicator.h"
#include "framework/FastCast.h"
#include "framework/FileHelpers.h"
#include "framework/StringsAdapter.h"
#include "framework/TextFormat.h"
#include "framework/TextHelpers.h"
#include "framework/TimeHelpers.h"
#include "framework/Translation.h"
#include "framework/UpdateScope.h"
#include "interfaces/Exceptions.h"
#include "model/PlaylistItemFactory.h"

namespace tessaron {

namespace {

// The translated text with its first "%s" replaced by iArgument.
std::string FormatTranslated(std::string_view iText, const std::string& iArgument) {
  return FormatMessageText(Translate(iText), {iArgument});
}

std::string ExceptionText(const std::exception& iError) { return iError.what(); }


TRef<IProgressIndicator> OrDummy(const TRef<IProgressIndicator>& iIndicator) {
  if (iIndicator) return iIndicator;
  return TRef<IProgressIndicator>(new TDummyProgressIndicator());
}

// The first class of iGUID whose storage accepts the extension, or nil.
TRef<IFactoryClass> FindStorageClass(const TRef<IInstanceData>& iInstance, const TGUID& iGUID,
                                     const std::string& iExtension) {
  TRef<IFactory> factory = ServiceOf<IFactory>(iInstance);
  if (!factory) return {};
  for (const TRef<IFactoryClass>& c : factory->GetClasses(iGUID)) {
    TRef<IFileStorageClass> storage = Supports<IFileStorageClass>(c);
    if (storage && storage->SupportsExtension(iExtension)) return c;
  }
  return {};
}

}  // namespace

// ---- free functions ----

TRef<IPlaylist> CreatePlaylist(const TRef<IInstanceData>& iInstance) {
  return TRef<IPlaylist>(CreateObject<TPlaylist>(iInstance));
}

TRef<IPlaylist> CreateTemporaryPlaylist(const TRef<IInstanceData>& iInstance) {
  return TRef<IPlaylist>(CreateObject<TTemporaryPlaylist>(iInstance));
}

namespace {
// Set while TPlaylist::DoLoadFromFile asks an importer for the list it will
// take over; the first CreateImportPlaylist of that call takes it.
thread_local bool tImportForTakeOver = false;

class TImportForTakeOverScope {
 public:
  TImportForTakeOverScope() : fOuter(tImportForTakeOver) { tImportForTakeOver = true; }
  ~TImportForTakeOverScope() { tImportForTakeOver = fOuter; }
  TImportForTakeOverScope(const TImportForTakeOverScope&) = delete;
  TImportForTakeOverScope& operator=(const TImportForTakeOverScope&) = delete;

 private:
  bool fOuter;
};
}  // namespace

TRef<IPlaylist> CreateImportPlaylist(const TRef<IInstanceData>& iInstance) {
  if (!tImportForTakeOver) return CreatePlaylist(iInstance);
  tImportForTakeOver = false;
  return CreateTemporaryPlaylist(iInstance);
}

TRef<IPlaylist> CreatePlaylistFromFile(const TRef<IInstanceData>& iInstance, const std::string& iFilename) {
  TRef<IPlaylist> playlist = CreatePlaylist(iInstance);
  playlist->LoadFromFile(iFilename);
  return playlist;
}

void SetItemFromFileCreator(const TRef<IFactory>& iFactory, TItemFromFileCreator iCreator) {
  if (TFactory* factory = dynamic_cast<TFactory*>(iFactory.get()))
    factory->SetItemFromFileCreator(std::move(iCreator));
}

TRef<IPlaylistItem> CreatePlaylistItemFromFile(const TRef<IInstanceData>& iInstance, const std::string& iFilename,
                                               TFileImportTasks iTasks) {
  TItemFromFileCreator creator;
  if (TFactory* factory = dynamic_cast<TFactory*>(ServiceOf<IFactory>(iInstance).get()))
    creator = factory->GetItemFromFileCreator();
  if (creator) return creator(iInstance, iFilename, iTasks);
  if (IsItemDescriptionFile(iFilename)) return CreateItemFromDescriptionFile(iInstance, iFilename);
  throw EMessage(FormatTranslated("Cannot make an item of the file %s", iFilename));
}

// ---- TPlaylist: construction and entries ----

TPlaylist::TPlaylist(const TRef<IInstanceData>& iInstance) : TPersistentList(iInstance) {
  fChangeMessage = "PLAYLIST_CHANGE";
  fReceivedItemChangeMessage = "PLAYLISTITEM_CHANGE";
  fForwardedItemChangeMessage = "PLAYLIST_ITEMCHANGE";
  fForwardedMetadataChangeMessage = "PLAYLIST_METADATACHANGE";
}

TRef<IBaseList> TPlaylist::CreateEmpty() { return TRef<IBaseList>(CreateObject<TPlaylist>(fInstance)); }

void TPlaylist::CreateMetadata(const TRef<IInterface>& iItem, TRef<IInterface>& oMetadata) {
  // Made on the playlist's lock from the start: no lock of its own is made
  // only to be dropped.
  oMetadata = TRef<IInterface>(CreateObjectWithSharedLock<TPlaylistItemMetadata>(GetLock(), fInstance, this));
}

TPlaylistItemMetadata* TPlaylist::MetadataOf(int32_t iIndex) const {
  auto* metadata = FastCast<TPlaylistItemMetadata>(MetadataAt(iIndex).get());
  if (!metadata) throw EInvalidCast("Invalid class typecast: an entry of " + GetClassName() + " has no playlist metadata");
  return metadata;
}

TRef<IPlaylistItem> TPlaylist::DoGetPlaylistItem(int32_t iIndex) const {
  return FastSupports<IPlaylistItem>(ItemAt(iIndex));
}

TRef<IPlaylistItemMetadata> TPlaylist::DoGetPlaylistItemMetadata(int32_t iIndex) const {
  return FastSupports<IPlaylistItemMetadata>(MetadataAt(iIndex));
}

TRef<IPlaylistItem> TPlaylist::GetItem(int32_t iIndex) {
  return Reading([&] {
    CheckIndex(iIndex, false);
    return DoGetPlaylistItem(iIndex);
  });
}

TRef<IPlaylistItemMetadata> TPlaylist::GetMetadata(int32_t iIndex) {
  return Reading([&] {
    CheckIndex(iIndex, false);
    return DoGetPlaylistItemMetadata(iIndex);
  });
}

TRef<IPlaylistItemMetadata> TPlaylist::GetMetadataOfItem(const TRef<IPlaylistItem>& iItem) {
  if (!iItem) return {};
  return Reading([&] { return DoGetPlaylistItemMetadata(IndexOf(TRef<IInterface>(iItem.get()))); });
}

TRef<IPlaylistItem> TPlaylist::GetNext(const TRef<IPlaylistItem>& iItem) {
  if (!iItem) return {};
  return Reading([&]() -> TRef<IPlaylistItem> {
    const int32_t index = IndexOf(TRef<IInterface>(iItem.get()));
    if (index < 0) return {};
    return DoGetPlaylistItem(index + 1);
  });
}

int32_t TPlaylist::GetHistoryCount() {
  return Reading([&] {
    int32_t count = 0;
    const int32_t n = EntryCount();
    while (count < n && MetadataOf(count)->fState == pisHistory) ++count;
    return count;
  });
}

int32_t TPlaylist::GetTotalHistoryCount() {
  return Reading([&] {
    int32_t count = 0;
    const int32_t n = EntryCount();
    for (int32_t i = 0; i < n; ++i)
      if (MetadataOf(i)->fState == pisHistory) ++count;
    return count;
  });
}

TDateTime TPlaylist::GetStartTime(int32_t iIndex, TStartTimeType iType) {
  return Reading([&] {
    CheckIndex(iIndex, false);
    return MetadataOf(iIndex)->fStartTimes.at(size_t(iType));
  });
}

TByteSet TPlaylist::GetRegions(uint8_t iDefault) {
  return Reading([&] {
    TByteSet regions;
    const int32_t n = EntryCount();
    for (int32_t i = 0; i < n; ++i)
      if (TRef<IPlaylistItem> item = DoGetPlaylistItem(i)) regions |= item->GetRegions(iDefault);
    return regions;
  });
}

// ---- fields ----

TTimeValue TPlaylist::GetDuration() {
  return Reading([&] { return fDuration; });
}
TTimeValue TPlaylist::GetEffectiveDuration() {
  return Reading([&] { return fEffectiveDuration; });
}
TTimeValue TPlaylist::GetActiveDuration() {
  return Reading([&] { return fActiveDuration; });
}
TDateTime TPlaylist::GetBacktimingBaseTime() {
  return Reading([&] { return fBacktimingBaseTime; });
}
TDateTime TPlaylist::GetEndTime() {
  return Reading([&] { return fEndTime; });
}
int32_t TPlaylist::GetRemainingCount() {
  return Reading([&] { return fRemainingCount; });
}
TTimeValue TPlaylist::GetRemainingDuration() {
  return Reading([&] { return fRemainingDuration; });
}
TDateTime TPlaylist::GetFixedTime() {
  return Reading([&] { return fFixedTime; });
}
TRef<IPlaylistItem> TPlaylist::GetFixedTimeItem() {
  return Reading([&] { return fFixedTimeItem; });
}
TDateTime TPlaylist::GetBaseTime() {
  return Reading([&] { return fBaseTime; });
}
std::string TPlaylist::GetTitle() {
  return Reading([&] { return fTitle; });
}
int32_t TPlaylist::GetTag() { return GetLocked(fTag); }

void TPlaylist::SetBaseTime(TDateTime iValue) {
  Updating([&] {
    if (fBaseTime != iValue) {
      fBaseTime = iValue;
      fChanged |= PERSISTENT_CHANGE_ALL;
    }
  });
}

void TPlaylist::SetTitle(const std::string& iValue) {
  Updating([&] {
    if (fTitle != iValue) {
      fTitle = iValue;
      fChanged |= PERSISTENT_CHANGE_ALL;
    }
  });
}

void TPlaylist::SetTag(int32_t iValue) { SetLockedInteger(fTag, iValue, PERSISTENT_CHANGE_ALL); }

void TPlaylist::SetOwnerItem(IPlaylistItem* iItem) { fOwnerItem.store(iItem, std::memory_order_release); }

IPlaylistItem* TPlaylist::GetOwnerItem() const { return fOwnerItem.load(std::memory_order_acquire); }

// ---- hooks ----

void TPlaylist::IncUpdateState() {
  TPersistentList::IncUpdateState();
  // An update that only forwards its entries' changes leaves the times as
  // they are: an item whose timing values moved has scheduled a calculation.
  // Anything but entries appended makes the next calculation a pass over all.
  if ((fChanged & ~(PLAYLIST_CHANGE_TIMES | LIST_CHANGE_ENTRIES)) != 0 || fCalculateNow || fTimesStale)
    fTimelineExtendable = false;
  if ((fChanged & ~PLAYLIST_CHANGE_TIMES) != 0 || fCalculateNow) CalculateTimes(GetCalculationBaseTime());
}

namespace {
// Posted by a playlist to its own queue: the times are calculated once after
// the item changes that the dispatch thread brought before it.
constexpr const char* kCalculateMessage = "PLAYLIST_CALCULATE";
}  // namespace

void TPlaylist::ScheduleCalculation() {
  fTimesStale = true;
  if (fCalculationPosted || !fInstance) return;
  TRef<IMessageDispatcher> dispatcher = fInstance->GetMessageDispatcher();
  const TMessageHandle handle = GetMessageHandle();
  if (!dispatcher || !handle) {
    fCalculateNow = true;
    fChanged |= PLAYLIST_CHANGE_TIMES;
    return;
  }
  fCalculationPosted = true;
  dispatcher->PostMessage(handle, NewMessage(GetObjectID(), kCalculateMessage));
}

void TPlaylist::HandleMessage(const TRef<IBaseMessage>& iMessage) {
  if (iMessage->GetMessageType() == kCalculateMessage && iMessage->GetSender() == GetObjectID()) {
    fCalculationPosted = false;
    if (!fTimesStale && fDeferredItemChanges.empty()) return;
    fCalculateNow = true;
    fChanged |= PLAYLIST_CHANGE_TIMES;
    std::vector<TDeferredItemChange> deferred;
    deferred.swap(fDeferredItemChanges);
    for (const TDeferredItemChange& change : deferred) TPersistentList::QueueItemChange(change.Details, change.ID);
    return;
  }
  TPersistentList::HandleMessage(iMessage);
}

void TPlaylist::QueueItemChange(uint32_t iDetails, TObjectID iID) {
  Updating([&] {
    if (!HasItemID(iID)) return;
    const uint32_t* slot = fItemTimingSlots.Find(iID);
    TItemTiming* timing = slot ? &fItemTimings[*slot] : nullptr;
    // Never calculated, or its timing values moved: forwarded with the
    // calculation that follows.
    if (!timing || !timing->Read || RefreshItemTiming(*timing, timing->HearableDuration >= 0)) {
      fDeferredItemChanges.push_back(TDeferredItemChange{iDetails, iID});
      ScheduleCalculation();
      return;
    }
    // The times stand as they were calculated.
    TPersistentList::QueueItemChange(iDetails, iID);
    fChanged |= PLAYLIST_CHANGE_TIMES;
  });
}

void TPlaylist::BeforeInsert(const TRef<IInterface>& iItem, const TRef<IInterface>& iMetadata, int32_t iIndex) {
  TPersistentList::BeforeInsert(iItem, iMetadata, iIndex);
  if (!FastCast<IPlaylistItem>(iItem.get()))
    throw EInvalidCast("Invalid class typecast: the entries of " + GetClassName() + " are playlist items");
}

namespace {
// The nesting of containers is one structure across every playlist.
std::mutex gNestingLock;
}  // namespace

std::mutex* TPlaylist::EntryAdmissionLock() { return GetOwnerItem() ? &gNestingLock : nullptr; }

// A container's content never takes in the container itself, nor an item
// that holds it somewhere inside: playing or saving it would never end.
bool TPlaylist::AdmitEntry(const TRef<IInterface>& iItem, std::vector<TRef<IInterface>>& ioHeld) {
  const IPlaylistItem* owner = GetOwnerItem();
  return !owner || !ItemHolds(FastCast<IPlaylistItem>(iItem.get()), owner, ioHeld);
}

// The refused item is named by its kind, which needs no lock of it: it holds
// this playlist's container, whose lock (this playlist's) is held here, and
// a container's lock is taken before those of the items inside it, never
// after (its content's time calculation reads their timing values).
void TPlaylist::RefuseEntry(const TRef<IInterface>& iItem) {
  auto* item = FastCast<TInstanceObject>(iItem.get());
  throw EMessage(FormatTranslated("The item '%s' contains this container and cannot be added to it.",
                                  item ? item->GetObjectClassDescription() : std::string("?")));
}

bool TPlaylist::ItemHolds(IPlaylistItem* iItem, const IPlaylistItem* iTarget,
                          std::vector<TRef<IInterface>>& ioHeld) {
  if (!iItem || !iTarget) return false;
  // Objects compare by their whole object's address (as SameObject does).
  const void* target = dynamic_cast<const void*>(iTarget);
  // Items met before (one may sit in several contents) are not walked again.
  std::set<const void*> seen;
  std::vector<IPlaylistItem*> pending{iItem};
  std::vector<TRef<IInterface>> lists;
  while (!pending.empty()) {
    IPlaylistItem* item = pending.back();
    pending.pop_back();
    const void* object = dynamic_cast<const void*>(item);
    if (object == target) return true;
    if (!seen.insert(object).second) continue;
    auto* own = FastCast<TPlaylistItem>(item);
    if (!own) continue;
    lists.clear();
    own->ContentLists(lists);
    for (TRef<IInterface>& held : lists) {
      auto* list = FastCast<TPlaylist>(held.get());
      ioHeld.push_back(std::move(held));
      if (!list) continue;
      for (TRef<IInterface>& entry : list->ItemList()) {
        if (auto* inner = FastCast<IPlaylistItem>(entry.get())) pending.push_back(inner);
        ioHeld.push_back(std::move(entry));
      }
    }
  }
  return false;
}

void TPlaylist::AfterInsert(const TRef<IInterface>& iItem, const TRef<IInterface>& iMetadata, int32_t iIndex) {
  TPersistentList::AfterInsert(iItem, iMetadata, iIndex);
  if (iIndex != EntryCount() - 1) fTimelineExtendable = false;
  if (auto* metadata = FastCast<TPlaylistItemMetadata>(iMetadata.get())) EnsureUniqueID(metadata);
}

void TPlaylist::AfterDelete(const TRef<IInterface>& iItem, const TRef<IInterface>& iMetadata, bool iClearing,
                            int32_t iIndex) {
  fTimelineExtendable = false;
  if (TRef<IObservable> metadata = FastSupports<IObservable>(iMetadata)) UnregisterUniqueID(metadata->GetObjectID());
  TPersistentList::AfterDelete(iItem, iMetadata, iClearing, iIndex);
}

void TPlaylist::AfterMove(const TRef<IInterface>& iItem, const TRef<IInterface>& iMetadata, int32_t oldIndex,
                          int32_t newIndex) {
  fTimelineExtendable = false;
  TPersistentList::AfterMove(iItem, iMetadata, oldIndex, newIndex);
}

void TPlaylist::QueueMetadataChange(uint32_t iDetails, TObjectID iID) {
  Updating([&] {
    const TRegisteredID* found = fRegisteredIDs.Find(iID);
    // Metadata that is no entry (yet): made for an entry and filled before
    // it joins the list.  Nothing to forward, and no walk of the list.
    if (!found) return;
    if (iDetails & PLAYLIST_CHANGE_TIMES) {
      fChanged |= PLAYLIST_CHANGE_TIMES;
      iDetails &= ~PLAYLIST_CHANGE_TIMES;
    }
    if (iDetails & METADATA_CHANGE_UNIQUEID) RegisterUniqueID(found->Metadata);
    if (iDetails & METADATA_CHANGE_TIMES) {
      fTimesMoved.TryEmplace(iID);
      iDetails &= ~METADATA_CHANGE_TIMES;
    }
    if (iDetails == 0) return;
    TPersistentList::QueueMetadataChange(iDetails, iID);
    if (iDetails & (METADATA_CHANGE_STATE | METADATA_CHANGE_FLAGS | 0x20u)) Invalidate();
  });
}

void TPlaylist::PostChangeMessage() {
  TPersistentList::PostChangeMessage();
  if (fTimesMoved.Empty()) return;
  // The moved entries as runs of neighbours, in one pass over the entries.
  TVariantArray runs;
  int32_t first = -1, last = -1;
  TObjectID firstID = 0, lastID = 0;
  int32_t index = 0;
  auto close = [&] {
    if (first < 0) return;
    runs.push_back(TVariant(first));
    runs.push_back(TVariant(last));
    runs.push_back(TVariant(int64_t(firstID)));
    runs.push_back(TVariant(int64_t(lastID)));
    first = -1;
  };
  VisitEntries([&](IInterface*, IInterface*, TObjectID iItemID, TObjectID iMetadataID) {
    if (fTimesMoved.Contains(iMetadataID)) {
      if (first < 0) {
        first = index;
        firstID = iItemID;
      }
      last = index;
      lastID = iItemID;
    } else {
      close();
    }
    ++index;
  });
  close();
  fTimesMoved.Clear();
  if (!runs.empty()) PostToObservers(NewMessage(GetObjectID(), "PLAYLIST_TIMESCHANGE", std::move(runs)));
}

void TPlaylist::LoadFieldsFromXML(const TRef<ISXMLNode>& iNode) {
  TListLoadNesting nesting("Containers are nested too deeply");
  TObservableList::LoadFieldsFromXML(iNode);
  TRef<IFactory> factory = Service<IFactory>();
  const TFactoryClassList classes = factory ? factory->GetClasses(GetItemGUID()) : TFactoryClassList{};
  Clear();
  // Fields of the playlist itself stored as child elements are no entries.
  std::set<std::string> ownElements;
  for (const TFieldInfo& f : GetPersistentFieldList().Fields())
    if (!f.XMLAttribute) ownElements.insert(f.Attribute.Key);
  // The classes of each class ID, looked up once per load and not once per
  // entry (a class ID is a text the class makes when asked).
  std::unordered_map<std::string, TFactoryClassList> classesByID;
  auto classesOf = [&](const std::string& iClassID) -> const TFactoryClassList& {
    auto found = classesByID.find(iClassID);
    if (found != classesByID.end()) return found->second;
    TFactoryClassList matching;
    for (const TRef<IFactoryClass>& c : classes)
      if (c && c->GetClassID() == iClassID) matching.push_back(c);
    return classesByID.emplace(iClassID, std::move(matching)).first->second;
  };
  TRef<ISXMLNodeList> children = iNode->GetChildNodes();
  const int32_t count = children->GetCount();
  ReserveEntries(size_t(count));
  for (int32_t i = 0; i < count; ++i) {
    TRef<ISXMLNode> child = children->GetItem(i);
    if (ownElements.count(child->GetNodeName())) continue;
    const std::string classID = DoGetClassNameFromXML(child);
    TRef<IPersistentListItem> item = CreateItem(classesOf(classID), classID);
    if (!item) continue;
    item->LoadFromXML(child);
    // The entry's metadata is read before the entry joins the list and is
    // copied into the entry's own: reading it is no change of an entry.
    // The metadata is made by this list and joins the entry as it is.
    TRef<IInterface> read;
    CreateMetadata(TRef<IInterface>(item.get()), read);
    TRef<IPersistentListItemMetadata> readMetadata = FastSupports<IPersistentListItemMetadata>(read);
    if (readMetadata) readMetadata->LoadFromXML(child);
    AddWithOwnMetadata(TRef<IInterface>(item.get()), read);
    InitItem(item, readMetadata);
  }
}

std::string TPlaylist::DoGetClassNameFromXML(const TRef<ISXMLNode>& iNode) {
  const std::string name = iNode->GetNodeName();
  return MapLegacyItemClassID(name == "PlaylistItem" ? iNode->GetAttribute("Class") : name);
}

void TPlaylist::InitItem(const TRef<IPersistentListItem>& iItem, const TRef<IPersistentListItemMetadata>& iMetadata) {
  TPersistentList::InitItem(iItem, iMetadata);
  auto* metadata = FastCast<TPlaylistItemMetadata>(iMetadata.get());
  if (!metadata) return;
  if (metadata->GetState() == pisPlaying) metadata->SetState(pisNormal);
  EnsureUniqueID(metadata);
}

// ---- unique IDs ----

TPlaylist::TUniqueIDKey TPlaylist::UniqueIDKey(const TUniqueID& iID) noexcept {
  TUniqueIDKey key;
  iID.Key(key.A, key.B);
  return key;
}

void TPlaylist::RegisterUniqueID(TPlaylistItemMetadata* iMetadata) {
  const TObjectID object = iMetadata->GetObjectID();
  const TUniqueIDKey key = UniqueIDKey(iMetadata->fUniqueID);
  if (const TRegisteredID* found = fRegisteredIDs.Find(object)) {
    if (found->ID == key) return;
    UnregisterUniqueID(object);
  }
  ++fUniqueIDCounts[key];
  fRegisteredIDs[object] = TRegisteredID{iMetadata, key};
}

void TPlaylist::UnregisterUniqueID(TObjectID iMetadataID) {
  const TRegisteredID* found = fRegisteredIDs.Find(iMetadataID);
  if (!found) return;
  const TUniqueIDKey key = found->ID;
  fRegisteredIDs.Erase(iMetadataID);
  int32_t* count = fUniqueIDCounts.Find(key);
  if (count && --*count <= 0) fUniqueIDCounts.Erase(key);
}

void TPlaylist::EnsureUniqueID(TPlaylistItemMetadata* iMetadata) {
  Updating([&] {
    // The metadata of an entry of this playlist shares its lock.
    const TUniqueID id =
        iMetadata->GetOwner() == this ? iMetadata->fUniqueID : TUniqueID(iMetadata->GetUniqueID());
    int32_t others = 0;
    if (!id.Empty()) {
      const TUniqueIDKey key = UniqueIDKey(id);
      if (const int32_t* count = fUniqueIDCounts.Find(key)) others = *count;
      const TRegisteredID* own = fRegisteredIDs.Find(iMetadata->GetObjectID());
      if (own && own->ID == key) --others;
    }
    if (id.Empty() || others > 0) {
      // The metadata of an entry of this playlist is written under the
      // playlist's lock directly: a new entry's ID is part of its insertion
      // (or its load), no change of its own.
      if (iMetadata->GetOwner() == this)
        iMetadata->fUniqueID = TUniqueID::Create();
      else
        iMetadata->SetUniqueID(TUniqueID::Create().Text());
    }
    RegisterUniqueID(iMetadata);
  });
}

// ---- files ----

void TPlaylist::LoadFromFile(const std::string& iFilename) { LoadFromFileEx(iFilename, nullptr, nullptr); }

void TPlaylist::DoLoadFromFile(const std::string& iFilename, const TRef<IDatabase>& iReferenceDatabase,
                               const TRef<IProgressIndicator>& iProgressIndicator) {
  const std::string extension = ExtractFileExtension(iFilename);
  TRef<IFactoryClass> storageClass = FindStorageClass(fInstance, IPlaylistImporter::IID, extension);
  if (!storageClass) throw EMessage(FormatTranslated("Unknown file extension: %s", "." + extension));
  TRef<IPlaylistImporter> importer = Supports<IPlaylistImporter>(storageClass->CreateInstance(fInstance));
  if (!importer) throw EInvalidCast("Invalid class typecast: " + storageClass->GetClassID() + " is no playlist importer");
  TRef<IPlaylist> playlist;
  {
    TImportForTakeOverScope takeOver;
    playlist = importer->LoadPlaylist(iFilename, iReferenceDatabase, iProgressIndicator);
  }
  if (!playlist) throw EMessage(FormatTranslated("No playlist in %s", iFilename));
  // The importer's list is its own and goes after this: its entries move
  // over as they are instead of being copied.
  auto* source = dynamic_cast<TPlaylist*>(playlist.get());
  if (source && source != this && source->GetOwnerItem() == nullptr)
    TakeOver(*source);
  else
    Assign(playlist);
}

void TPlaylist::TakeOver(TPlaylist& iSource) {
  if (&iSource == this) return;
  // Everything is read out of the source before this list's update begins:
  // no list's lock is held while the other's is taken.
  decltype(fTitle) title;
  decltype(fBaseTime) baseTime{};
  decltype(fTag) tag{};
  LockedRead(iSource, [&] {
    title = iSource.fTitle;
    baseTime = iSource.fBaseTime;
    tag = iSource.fTag;
  });
  TTakenEntries taken = TakeEntriesOut(iSource);
  // The source's tables of unique IDs are as large as its entries need: an
  // empty list uses them (emptied) rather than making tables of its own.
  decltype(fRegisteredIDs) spareIDs;
  decltype(fUniqueIDCounts) spareCounts;
  iSource.Updating([&] {
    spareIDs.Swap(iSource.fRegisteredIDs);
    spareCounts.Swap(iSource.fUniqueIDCounts);
  });
  iSource.ForgetEntries();
  CheckTakenEntries(taken);
  Updating([&] {
    fTitle = std::move(title);
    fBaseTime = baseTime;
    fTag = tag;
    Clear();
    // An empty playlist takes the entries whole, with the source's tables of
    // them and of their unique IDs, where the insertion of each would change
    // nothing of them: no hooks but this class's, no container whose
    // content this is, and every entry's ID set and other than the others'.
    const size_t count = TakenEntryCount(taken);
    const bool idsAsTheyAre = spareIDs.Size() == count && spareCounts.Size() == count &&
                              !spareCounts.Find(UniqueIDKey(TUniqueID()));
    if (idsAsTheyAre && fRegisteredIDs.Empty() && fUniqueIDCounts.Empty() && HasPlaylistHooksOnly() &&
        iSource.HasPlaylistHooksOnly() && GetOwnerItem() == nullptr && AppendTakenEntriesWhole(iSource, taken)) {
      fRegisteredIDs.Swap(spareIDs);
      fUniqueIDCounts.Swap(spareCounts);
      ReserveTimingTables(count);
    } else {
      if (fRegisteredIDs.Empty() && fUniqueIDCounts.Empty() && spareIDs.Capacity() > fRegisteredIDs.Capacity()) {
        spareIDs.ClearKeepingRoom();
        spareCounts.ClearKeepingRoom();
        fRegisteredIDs.Swap(spareIDs);
        fUniqueIDCounts.Swap(spareCounts);
      }
      TBaseList::AppendTakenEntries(iSource, std::move(taken));
    }
    MarkAllChanged();
  });
}

bool TPlaylist::HasPlaylistHooksOnly() const {
  const std::type_info& type = typeid(*this);
  return type == typeid(TPlaylist) || type == typeid(TTemporaryPlaylist);
}

TPlaylist::TPieces TPlaylist::TakePiecesOut(const TRef<TPlaylist>& iSource, size_t iPieceEntries) {
  TPieces pieces;
  if (!iSource) return pieces;
  pieces.fSource = iSource;
  TPlaylist& source = *iSource;
  LockedRead(source, [&] {
    pieces.fTitle = source.fTitle;
    pieces.fBaseTime = source.fBaseTime;
    pieces.fTag = source.fTag;
  });
  TTakenEntries taken = TakeEntriesOut(source);
  source.ForgetEntries();
  pieces.fEntryCount = TakenEntryCount(taken);
  pieces.fPieces = SplitTakenEntries(std::move(taken), iPieceEntries);
  return pieces;
}

bool TPlaylist::TakeOverPiece(TPieces& ioPieces) {
  if (ioPieces.Done()) return true;
  if (!ioPieces.fSource || ioPieces.fSource.get() == this) {
    ioPieces.fNext = ioPieces.fPieces.size();
    return true;
  }
  const bool first = !ioPieces.Started();
  TTakenEntries taken = std::move(ioPieces.fPieces[ioPieces.fNext]);
  ++ioPieces.fNext;
  CheckTakenEntries(taken);
  Updating([&] {
    if (first) {
      fTitle = ioPieces.fTitle;
      fBaseTime = ioPieces.fBaseTime;
      fTag = ioPieces.fTag;
      Clear();
    }
    TBaseList::AppendTakenEntries(*ioPieces.fSource, std::move(taken));
    if (first) MarkAllChanged();
  });
  return ioPieces.Done();
}

void TPlaylist::AppendTakenEntries(TPlaylist& iSource) {
  if (&iSource == this) return;
  TTakenEntries taken = TakeEntriesOut(iSource);
  iSource.ForgetEntries();
  CheckTakenEntries(taken);
  TBaseList::AppendTakenEntries(iSource, std::move(taken));
}

void AppendPlaylistEntries(const TRef<IPlaylist>& iTarget, const TRef<IPlaylist>& iSource) {
  if (!iTarget || !iSource) throw EInvalidPointer("Invalid pointer operation: no playlist");
  auto* target = dynamic_cast<TPlaylist*>(iTarget.get());
  auto* source = dynamic_cast<TPlaylist*>(iSource.get());
  if (target && source && source != target && source->GetOwnerItem() == nullptr)
    target->AppendTakenEntries(*source);
  else
    iTarget->Append(TRef<IBaseList>(iSource), true);
}

void TPlaylist::ForgetEntries() {
  Updating([&] {
    fRegisteredIDs.Clear();
    fUniqueIDCounts.Clear();
    fItemTimings.clear();
    fItemTimingSlots.Clear();
    fEntryTimings.clear();
    fTimeline = TTimeline{};
    fTimelineInput.Entries.clear();
    fTimelineExtendable = false;
    fFixedTimeItem = nullptr;
  });
}

bool TPlaylist::CanAdoptMetadata(const TBaseList& iSource, IInterface* iMetadata) {
  auto* metadata = FastCast<TPlaylistItemMetadata>(iMetadata);
  if (!metadata || typeid(*metadata) != typeid(TPlaylistItemMetadata)) return false;
  if (static_cast<const TBaseList*>(metadata->GetOwner()) != &iSource) return false;
  // Only where this list makes metadata of the same class.
  if (fMakesPlainMetadata < 0) {
    TRef<IInterface> sample;
    CreateMetadata(TRef<IInterface>(), sample);
    const IInterface* made = sample.get();
    fMakesPlainMetadata = made && typeid(*made) == typeid(TPlaylistItemMetadata) ? 1 : 0;
    if (auto* m = dynamic_cast<TPersistentListItemMetadata*>(sample.get())) m->ReleaseOwner();
  }
  return fMakesPlainMetadata != 0;
}

bool TPlaylist::AdoptMetadata(TBaseList& iSource, const TRef<IInterface>& iMetadata) {
  if (!CanAdoptMetadata(iSource, iMetadata.get())) return false;
  auto* metadata = FastCast<TPlaylistItemMetadata>(iMetadata.get());
  metadata->MoveToOwner(this);
  // Its times are calculated again here, as part of the insertion.
  metadata->fCalculated = false;
  return true;
}

void TPlaylist::ReserveEntryTables(size_t iCount) {
  fRegisteredIDs.Reserve(iCount);
  fUniqueIDCounts.Reserve(iCount);
  ReserveTimingTables(iCount);
}

void TPlaylist::ReserveTimingTables(size_t iCount) {
  // Filled when the times are next calculated.
  fItemTimings.reserve(iCount);
  fItemTimingSlots.Reserve(iCount);
}

void TPlaylist::LoadFromFileEx(const std::string& iFilename, const TRef<IDatabase>& iReferenceDatabase,
                               const TRef<IProgressIndicator>& iProgressIndicator) {
  try {
    DoLoadFromFile(iFilename, iReferenceDatabase, iProgressIndicator);
  } catch (const std::exception& e) {
    throw Exception(FormatTranslated("Error loading playlist: %s", ExceptionText(e)));
  }
}

void TPlaylist::SaveToFile(const std::string& iFilename) {
  try {
    TRef<IFactoryClass> storageClass =
        FindStorageClass(fInstance, IPlaylistExporter::IID, ExtractFileExtension(iFilename));
    if (!storageClass) throw EMessage(Translate("Unknown file extension."));
    TRef<IPlaylistExporter> exporter = Supports<IPlaylistExporter>(storageClass->CreateInstance(fInstance));
    if (!exporter)
      throw EInvalidCast("Invalid class typecast: " + storageClass->GetClassID() + " is no playlist exporter");
    // Written under the read lock: the file shows the playlist as it is at
    // one moment, and no copy of a large list is made for it.  Each item is
    // read under its own lock.
    Reading([&] {
      exporter->SavePlaylist(TRef<IPlaylist>(static_cast<IPlaylist*>(this)), iFilename,
                             TRef<IProgressIndicator>(new TDummyProgressIndicator()));
    });
  } catch (const std::exception& e) {
    throw Exception(FormatTranslated("Error saving playlist: %s", ExceptionText(e)));
  }
}

// ---- inserting files ----

int32_t TPlaylist::InsertFile(int32_t iIndex, const std::string& iFilename, TFileImportTasks iTasks) {
  if (FindStorageClass(fInstance, IPlaylistImporter::IID, ExtractFileExtension(iFilename))) {
    TRef<IPlaylist> playlist = CreatePlaylist(fInstance);
    playlist->LoadFromFile(iFilename);
    const int32_t count = playlist->GetCount();
    InsertList(iIndex, TRef<IBaseList>(playlist.get()), true);
    return count;
  }
  TRef<IPlaylistItem> item = CreatePlaylistItemFromFile(fInstance, iFilename, iTasks);
  if (!item) throw EMessage(FormatTranslated("Cannot make an item of the file %s", iFilename));
  Insert(iIndex, TRef<IInterface>(item.get()));
  return 1;
}

namespace {
// Folders being inserted on this thread, by their real path: a symbolic link
// back to one of them would otherwise recurse without end.
thread_local std::set<std::string> tFoldersBeingInserted;
}  // namespace

int32_t TPlaylist::InsertDirectory(int32_t iIndex, const std::string& iDirectory, TFileImportTasks iTasks) {
  std::error_code error;
  const std::string real = std::filesystem::weakly_canonical(iDirectory, error).string();
  if (!error && !tFoldersBeingInserted.insert(real).second) return 0;
  struct TLeave {
    std::string Folder;
    ~TLeave() {
      if (!Folder.empty()) tFoldersBeingInserted.erase(Folder);
    }
  } leave{error ? std::string() : real};
  error.clear();
  std::vector<std::string> names;
  std::filesystem::directory_iterator it(iDirectory, error), end;
  if (error) throw EInOutError(FormatTranslated("Cannot read the folder %s", iDirectory) + ": " + error.message());
  for (; it != end; it.increment(error)) {
    if (error) break;
    names.push_back(it->path().filename().string());
  }
  std::stable_sort(names.begin(), names.end(),
                   [](const std::string& a, const std::string& b) { return CompareText(a, b) < 0; });
  std::string folder = iDirectory;
  if (!folder.empty() && folder.back() != '/') folder += '/';
  TRef<IStrings> files(new TStringsAdapter());
  for (const std::string& name : names) files->Add(folder + name);
  return InsertFiles(iIndex, files, iTasks);
}

int32_t TPlaylist::InsertFiles(int32_t iIndex, const TRef<IStrings>& iFiles, TFileImportTasks iTasks) {
  return InsertFilesEx(iIndex, iFiles, iTasks, nullptr);
}

int32_t TPlaylist::InsertFilesEx(int32_t iIndex, const TRef<IStrings>& iFiles, TFileImportTasks iTasks,
                                 const TRef<IProgressIndicator>& iProgressIndicator) {
  TRef<IProgressIndicator> progress = OrDummy(iProgressIndicator);
  int32_t count = 0;
  const int32_t n = iFiles ? iFiles->GetCount() : 0;
  progress->SetMax(n);
  progress->StartProgress();
  try {
    Updating([&] {
      for (int32_t i = 0; i < n; ++i) {
        const std::string name = iFiles->GetItem(i);
        progress->SetCurrentItem(name);
        std::error_code error;
        if (std::filesystem::is_directory(name, error))
          count += InsertDirectory(iIndex + count, name, iTasks);
        else
          count += InsertFile(iIndex + count, name, iTasks);
        progress->StepIt();
        if (progress->WasCanceled()) break;
      }
    });
  } catch (...) {
    progress->StopProgress();
    throw;
  }
  progress->StopProgress();
  return count;
}

// ---- error check ----

int32_t TPlaylist::ErrorCheck(const TRef<IStrings>& iMessages, const TRef<IProgressIndicator>& iProgressIndicator) {
  TRef<IProgressIndicator> progress = OrDummy(iProgressIndicator);
  // The entries as they are now.  The items are checked without the
  // playlist's lock: a check may open files or streams, and the playout
  // engine must not wait for that.
  std::vector<TRef<IPlaylistItem>> items;
  std::vector<TRef<IPlaylistItemMetadata>> metadata;
  Reading([&] {
    const int32_t n = EntryCount();
    items.reserve(size_t(n));
    metadata.reserve(size_t(n));
    for (int32_t i = 0; i < n; ++i) {
      items.push_back(DoGetPlaylistItem(i));
      metadata.push_back(DoGetPlaylistItemMetadata(i));
    }
  });
  int32_t errors = 0;
  progress->SetMax(int32_t(items.size()));
  progress->StartProgress();
  try {
    for (size_t i = 0; i < items.size(); ++i) {
      if (progress->WasCanceled()) throw EAbort("Aborted");
      if (!items[i]) continue;
      const std::string summary = items[i]->GetSummary();
      progress->SetCurrentItem(summary);
      const std::string text = items[i]->ErrorCheck();
      // The result is stored under the lock, briefly; an entry deleted
      // meanwhile has a detached metadata that nobody reads.
      if (!text.empty()) {
        const std::string message = summary + ": " + text;
        progress->AddMessage(message);
        if (iMessages) iMessages->Add(message);
        ++errors;
      }
      if (TRef<IPlaylistItemMetadata> m = metadata[i]) {
        TUpdateScope update(*m);
        TPlaylistItemStatusFlags flags = m->GetStatusFlags();
        if (text.empty())
          flags -= pisfError;
        else
          flags += pisfError;
        m->SetStatusFlags(flags);
      }
      progress->StepIt();
    }
  } catch (...) {
    progress->StopProgress();
    throw;
  }
  progress->StopProgress();
  return errors;
}

// ---- skipping and balancing ----

void TPlaylist::SkipToTime(TDateTime iTime) {
  Updating([&] {
    CalculateTimes(fBaseTime);
    // Only a start on the clock can be compared with the time: an entry
    // whose start is unknown (after a stream) or relative (no base time) is
    // never taken for one that has passed.
    auto onClock = [&](int32_t i) {
      const TPlaylistItemMetadata* m = MetadataOf(i);
      return m->fStatusFlags.Contains(pisfRealtime) && m->fStartTimes[sttCalculated] >= 0;
    };
    const int32_t count = EntryCount();
    bool anyOnClock = false;
    for (int32_t i = 0; i < count && !anyOnClock; ++i) anyOnClock = onClock(i);
    if (count > 0 && !anyOnClock)
      throw EMessage(Translate("The playlist has no start times on the clock: nothing was skipped."));
    int32_t k = count - 1;
    while (k >= 0 && !(onClock(k) && MetadataOf(k)->fStartTimes[sttCalculated] <= iTime)) --k;
    if (k < 0) return;
    const TDateTime start = MetadataOf(k)->fStartTimes[sttCalculated];
    TRef<IPlaylistItem> item = DoGetPlaylistItem(k);
    // The entries above it whose start has passed go; those without a start
    // on the clock stay where they are.
    for (int32_t i = k - 1; i >= 0; --i)
      if (onClock(i)) Delete(i);
    if (!item || !item->IsCueable()) return;
    // The cue-in moves by the time already gone, but never past the point
    // where the item ends: an item that is over when the schedule is joined
    // plays nothing rather than reading beyond its end.
    const TTimeValue cueIn = std::max(0.0, item->GetCuePosition(ptCueIn));
    const TTimeValue end = item->GetEffectivePlaybackEnd();
    TTimeValue target = cueIn + DateTimeToSeconds(iTime - start);
    if (target > end) target = std::max(cueIn, end);
    item->SetCuePosition(ptCueIn, target);
  });
}

void TPlaylist::BalanceFixTimes() {
  Updating([&] {
    // Held entries need no times of their own.
    TRef<IPlaylist> holding = CreateTemporaryPlaylist(fInstance);
    CalculateTimes(GetCalculationBaseTime());
    bool pending = false;
    int32_t i = 0;
    while (i < EntryCount()) {
      TPlaylistItemMetadata* metadata = MetadataOf(i);
      if (metadata->fState != pisNormal) {
        ++i;
        continue;
      }
      if (pending) {
        InsertList(i, TRef<IBaseList>(holding.get()), true);
        CalculateTimes(GetCalculationBaseTime());
        holding->Clear();
        pending = false;
        continue;
      }
      TRef<IPlaylistItem> item = DoGetPlaylistItem(i);
      const TTiming timing = item ? item->GetTiming() : timNormal;
      if (timing != timNormal) {
        if (timing == timHard || timing == timSoft) pending = true;
        ++i;
        continue;
      }
      if (metadata->fStatusFlags.Contains(pisfOverflow)) {
        TRef<IInterface> entryMetadata = MetadataAt(i);
        if (Delete(i)) {
          holding->AddWithMetadata(TRef<IInterface>(item.get()), entryMetadata);
          CalculateTimes(GetCalculationBaseTime());
        } else {
          ++i;
        }
        continue;
      }
      ++i;
    }
    if (holding->GetCount() > 0) Append(TRef<IBaseList>(holding.get()), false);
  });
}

// ---- the time calculation ----

namespace {

// The one holder of the metadata updates of a pass: an entry whose reported
// values move is updated, and every update ends together, in entry order,
// so that each entry reports at most one change for the pass.
class TMetadataUpdates {
 public:
  TMetadataUpdates(const TMetadataUpdates&) = delete;
  TMetadataUpdates& operator=(const TMetadataUpdates&) = delete;
  // Unwinding: the updates end, their errors give way to the one on its way.
  ~TMetadataUpdates() {
    for (TPlaylistItemMetadata* m : fBegun) {
      try {
        m->EndUpdate();
      } catch (...) {
      }
    }
  }
  // Room for iCount updates, so that Begin never fails after the update began.
  explicit TMetadataUpdates(size_t iCount) { fBegun.reserve(iCount); }
  void Begin(TPlaylistItemMetadata& iMetadata) {
    iMetadata.BeginUpdate();
    fBegun.push_back(&iMetadata);
  }
  // Ends every update; the first error is raised after all have ended.
  void EndAll() {
    std::vector<TPlaylistItemMetadata*> begun;
    begun.swap(fBegun);
    std::exception_ptr error;
    for (TPlaylistItemMetadata* m : begun) {
      try {
        m->EndUpdate();
      } catch (...) {
        if (!error) error = std::current_exception();
      }
    }
    if (error) std::rethrow_exception(error);
  }

 private:
  std::vector<TPlaylistItemMetadata*> fBegun;
};

}  // namespace

uint32_t TPlaylist::ItemTimingOf(IInterface* iItem, TObjectID iID) {
  auto [slot, made] = fItemTimingSlots.TryEmplace(iID);
  if (made) {
    *slot = uint32_t(fItemTimings.size());
    fItemTimings.emplace_back();
  }
  TItemTiming& timing = fItemTimings[*slot];
  if (timing.Key != iItem) {
    // New in the list: asked for its interfaces once.
    timing = TItemTiming{};
    timing.ItemID = iID;
    if (!FastCast<IPlaylistItem>(iItem))
      throw EInvalidCast("Invalid class typecast: an entry of " + GetClassName() + " is no playlist entry");
    timing.Key = iItem;
    timing.Object = FastCast<const TUpdateObject>(iItem);
    timing.IsBreak = FastCast<IBreakPlaylistItem>(iItem) != nullptr;
  }
  return *slot;
}

void TPlaylist::TItemTiming::CopyTo(TTimelineEntry& oEntry) const {
  oEntry.EffectivePlaybackDuration = EffectivePlaybackDuration;
  oEntry.Duration = Duration;
  oEntry.HearableDuration = HearableDuration;
  oEntry.EffectivePlaybackEnd = EffectivePlaybackEnd;
  oEntry.FixTime = FixTime;
  oEntry.CueIn = CueIn;
  oEntry.Anchor = Anchor;
  oEntry.FixTimeFrame = FixTimeFrame;
  oEntry.Timing = Timing;
  oEntry.Playable = Playable;
  oEntry.Cueable = Cueable;
  oEntry.IsBreak = IsBreak;
  oEntry.HourlyFixTime = HourlyFixTime;
}

bool TPlaylist::TItemTiming::SameValues(const TItemTiming& iOther) const {
  return EffectivePlaybackDuration == iOther.EffectivePlaybackDuration && Duration == iOther.Duration &&
         HearableDuration == iOther.HearableDuration && EffectivePlaybackEnd == iOther.EffectivePlaybackEnd &&
         FixTime == iOther.FixTime && CueIn == iOther.CueIn && Anchor == iOther.Anchor &&
         FixTimeFrame == iOther.FixTimeFrame && Timing == iOther.Timing && Playable == iOther.Playable &&
         Cueable == iOther.Cueable && IsBreak == iOther.IsBreak && HourlyFixTime == iOther.HourlyFixTime;
}

bool TPlaylist::RefreshItemTiming(TItemTiming& ioTiming, bool iLast) {
  if (ioTiming.Read && ioTiming.Object && ioTiming.Object->GetChangeCount() == ioTiming.ChangeCount) return false;
  IPlaylistItem& item = *FastCast<IPlaylistItem>(ioTiming.Key);
  TItemTiming values;
  values.Key = ioTiming.Key;
  values.Object = ioTiming.Object;
  values.ItemID = ioTiming.ItemID;
  values.LastIndex = ioTiming.LastIndex;
  values.IsBreak = ioTiming.IsBreak;
  {
    // One read lock of the item for its values (the getters nest in it);
    // the change count read under it goes with them.
    TReadScope<IPlaylistItem> scope(item);
    if (values.Object) values.ChangeCount = values.Object->GetChangeCount();
    const TPlaylistItemCapabilities capabilities = item.GetCapabilities();
    values.Playable = capabilities.Contains(picPlayable);
    values.Cueable = capabilities.Contains(picCueable);
    values.Timing = item.GetTiming();
    values.EffectivePlaybackDuration = item.GetEffectivePlaybackDuration();
    values.Duration = item.GetDuration();
    // Only the last entry's hearable length counts, and only then is it asked.
    values.HearableDuration = iLast ? item.GetHearableDuration() : -1;
    values.EffectivePlaybackEnd = item.GetEffectivePlaybackEnd();
    values.FixTime = item.GetFixTime();
    values.HourlyFixTime = item.GetOptions().Contains(pioHourlyFixTime);
    values.FixTimeFrame = item.GetFixTimeFrame();
    if (values.Cueable) {
      values.CueIn = item.GetCuePosition(ptCueIn);
      values.Anchor = item.GetCuePosition(ptAnchor);
    }
  }
  const bool moved = !ioTiming.Read || !values.SameValues(ioTiming);
  values.Read = true;
  ioTiming = values;
  return moved;
}

namespace {
// How many entries ahead a pass asks the memory for the objects it will
// read: the entries' objects lie all over the heap, and a long list does not
// fit in the cache, so the pass would otherwise wait for each in turn.
constexpr size_t kPrefetchAhead = 8;

inline void Prefetch(const void* iAddress) noexcept { __builtin_prefetch(iAddress, 0, 3); }
}  // namespace

void TPlaylist::GatherTimelineInput(size_t iFrom, std::vector<TPlaylistItemMetadata*>& oMetadata) {
  TTimelineInput& input = fTimelineInput;
  struct TVisited {
    IInterface* Item;
    IInterface* Metadata;
    TObjectID ItemID;
  };
  std::vector<TVisited> visited;
  visited.reserve(size_t(EntryCount()) - std::min(iFrom, size_t(EntryCount())));
  // The list holds the references; the pass holds the list's update.
  VisitEntriesFrom(int32_t(iFrom), [&](IInterface* iItem, IInterface* iMetadata, TObjectID iItemID, TObjectID) {
    visited.push_back(TVisited{iItem, iMetadata, iItemID});
  });
  const size_t count = iFrom + visited.size();
  input.Entries.resize(count);
  oMetadata.resize(visited.size());
  // Where each entry's item was at the last pass: an entry inserted or
  // deleted above shifts the rest by the same amount, so the slot of the
  // next entry's item is looked for at the same shift first.
  // A pass that continues over appended entries keeps the slots before them.
  std::vector<uint32_t> previous;
  if (iFrom == 0) previous.swap(fEntryTimings);
  fEntryTimings.resize(count, kNoTiming);
  ptrdiff_t shift = 0;
  auto slotAt = [&](ptrdiff_t iIndex, const TVisited& iEntry) -> uint32_t {
    const std::vector<uint32_t>& known = iFrom == 0 ? previous : fEntryTimings;
    if (iIndex < 0 || size_t(iIndex) >= known.size()) return kNoTiming;
    const uint32_t slot = known[size_t(iIndex)];
    if (slot == kNoTiming || slot >= fItemTimings.size()) return kNoTiming;
    const TItemTiming& t = fItemTimings[slot];
    return t.ItemID == iEntry.ItemID && t.Key == iEntry.Item ? slot : kNoTiming;
  };
  // First the metadata and the slots, asking ahead for the objects they
  // point to; then the values, asking ahead for what they read.
  for (size_t k = 0; k < visited.size(); ++k) {
    if (k + kPrefetchAhead < visited.size()) Prefetch(visited[k + kPrefetchAhead].Metadata);
    const size_t i = iFrom + k;
    const TVisited& v = visited[k];
    TPlaylistItemMetadata* metadata = FastCast<TPlaylistItemMetadata>(v.Metadata);
    if (!metadata || !v.Item)
      throw EInvalidCast("Invalid class typecast: an entry of " + GetClassName() + " is no playlist entry");
    oMetadata[k] = metadata;
    uint32_t slot = slotAt(ptrdiff_t(i) + shift, v);
    if (slot == kNoTiming) {
      slot = ItemTimingOf(v.Item, v.ItemID);
      // Where the last pass met it tells the shift of the entries after it.
      const TItemTiming& t = fItemTimings[slot];
      shift = t.Read ? ptrdiff_t(t.LastIndex) - ptrdiff_t(i) : 0;
    }
    fEntryTimings[i] = slot;
  }
  for (size_t k = 0; k < visited.size(); ++k) {
    const size_t i = iFrom + k;
    if (k + kPrefetchAhead < visited.size()) {
      const TPlaylistItemMetadata* ahead = oMetadata[k + kPrefetchAhead];
      Prefetch(&ahead->fState);
      Prefetch(&ahead->fStatusFlags);
      Prefetch(&ahead->fStartTimes);
      if (const TUpdateObject* object = fItemTimings[fEntryTimings[i + kPrefetchAhead]].Object)
        Prefetch(object->ChangeCountAddress());
    }
    TPlaylistItemMetadata* metadata = oMetadata[k];
    TItemTiming& timing = fItemTimings[fEntryTimings[i]];
    timing.LastIndex = uint32_t(i);
    const bool last = i + 1 == count;
    // The last entry's hearable length is asked whenever an entry becomes last.
    if (last && timing.HearableDuration < 0) timing.Read = false;
    RefreshItemTiming(timing, last);
    TTimelineEntry& entry = input.Entries[i];
    timing.CopyTo(entry);
    entry.State = metadata->fState;
    entry.Started = metadata->fStartTimes[sttStarted];
    entry.StatusFlags = metadata->fStatusFlags;
    // Asked without the item's lock: the owner may look at its players.
    entry.Active = false;
    entry.StartPosition = 0;
    TTimeValue position = 0;
    TDateTime startTime = 0;
    GetItemPlaybackInfo(int32_t(i), entry.Active, position, entry.StartPosition, startTime);
  }
  // Slots of items that left the list go once they outnumber the entries;
  // the rest are laid out again in list order.
  if (iFrom == 0 && fItemTimings.size() > 2 * count + 64) {
    std::vector<TItemTiming> kept;
    TFlatHashMap<TObjectID, uint32_t> slots;
    kept.reserve(count);
    slots.Reserve(count);
    for (size_t i = 0; i < count; ++i) {
      auto [slot, made] = slots.TryEmplace(visited[i].ItemID);
      if (made) {
        *slot = uint32_t(kept.size());
        kept.push_back(fItemTimings[fEntryTimings[i]]);
      }
      fEntryTimings[i] = *slot;
    }
    fItemTimings.swap(kept);
    fItemTimingSlots.Swap(slots);
  }
}

void TPlaylist::TimelineMetadata(size_t iFrom, size_t iTo, std::vector<TPlaylistItemMetadata*>& oMetadata) {
  oMetadata.clear();
  oMetadata.reserve(iTo - std::min(iFrom, iTo));
  VisitEntriesFrom(int32_t(iFrom), [&](IInterface*, IInterface* iMetadata, TObjectID, TObjectID) {
    if (iFrom + oMetadata.size() >= iTo) return;
    oMetadata.push_back(FastCast<TPlaylistItemMetadata>(iMetadata));
  });
  for (TPlaylistItemMetadata* m : oMetadata)
    if (!m) throw EInvalidCast("Invalid class typecast: an entry of " + GetClassName() + " is no playlist entry");
}

void TPlaylist::ApplyTimeline(size_t iFrom, const std::vector<TPlaylistItemMetadata*>& iMetadata) {
  const TTimeline& timeline = fTimeline;
  TMetadataUpdates updates(iMetadata.size());
  for (size_t k = 0; k < iMetadata.size(); ++k) {
    if (k + kPrefetchAhead < iMetadata.size()) {
      const TPlaylistItemMetadata* ahead = iMetadata[k + kPrefetchAhead];
      Prefetch(&ahead->fOffset);
      Prefetch(&ahead->fCalculated);
    }
    TPlaylistItemMetadata& m = *iMetadata[k];
    const TTimelineEntryResult& r = timeline.Entries[iFrom + k];
    const bool reported = !SameTimeValue(m.fOffset, r.Offset) || !(m.fStatusFlags == r.StatusFlags) ||
                          !SameTimeValue(m.fCalculatedDurations[cdtRemaining], r.Remaining) ||
                          !SameTimeValue(m.fCalculatedDurations[cdtUnderrun], r.Underrun);
    // An entry's first calculation is part of its insertion, which the
    // playlist's own message reports: the entry reports no change of its own
    // (a load or a copy of many entries would otherwise forward one for each).
    // Values that move within the change rule's tolerance, and start times,
    // are stored under the playlist's lock (which the metadata shares)
    // without a report.
    if (reported && m.fCalculated) updates.Begin(m);
    m.fOffset = r.Offset;
    m.fStatusFlags = r.StatusFlags;
    m.fStartTimes[sttCalculated] = r.Calculated;
    m.fStartTimes[sttSinceLastBreak] = r.SinceLastBreak;
    m.fCalculatedDurations[cdtRemaining] = r.Remaining;
    m.fCalculatedDurations[cdtUnderrun] = r.Underrun;
    if (!m.fCalculated) {
      m.fCalculated = true;
      m.fLastOffset = m.fOffset;
      m.fLastStatusFlags = m.fStatusFlags;
      m.fLastCalculatedDurations = m.fCalculatedDurations;
    }
  }
  fDuration = timeline.Duration;
  fEffectiveDuration = timeline.EffectiveDuration;
  fActiveDuration = timeline.ActiveDuration;
  fBacktimingBaseTime = timeline.BacktimingBaseTime;
  fEndTime = timeline.EndTime;
  fRemainingCount = timeline.RemainingCount;
  fRemainingDuration = timeline.RemainingDuration;
  fFixedTime = timeline.FixedTime;
  fFixedTimeItem = timeline.FixedTimeIndex >= 0 ? DoGetPlaylistItem(timeline.FixedTimeIndex) : TRef<IPlaylistItem>();
  // Each metadata reports its change (to the playlist at once) as its update ends.
  updates.EndAll();
}

void TPlaylist::CalculateTimes(TDateTime iBaseTime) {
  fCalculationCount.fetch_add(1, std::memory_order_relaxed);
  TTimelineInput header;
  header.BaseTime = iBaseTime;
  header.Now = fInstance ? fInstance->FakeNow() : Now();
  header.Options = GetBacktimingOptions();
  const size_t known = fTimeline.Entries.size();
  const size_t count = size_t(EntryCount());
  // Entries only appended since the last pass: the pass goes on from there.
  const bool extend = fTimelineExtendable && !fTimesStale && !fCalculateNow && known > 0 && count > known &&
                      CanExtendTimeline(fTimelineInput, fTimeline, header);
  fTimesStale = false;
  fCalculateNow = false;
  // Until this pass is complete, the next one starts from the beginning.
  fTimelineExtendable = false;
  fTimelineInput.BaseTime = header.BaseTime;
  fTimelineInput.Now = header.Now;
  fTimelineInput.Options = header.Options;
  std::vector<TPlaylistItemMetadata*> metadata;
  try {
    if (extend) {
      GatherTimelineInput(known, metadata);
      size_t first = known;
      ExtendTimeline(fTimelineInput, known, fTimeline, first);
      if (first < known) {
        // A fixed block or an entry on air reached up into earlier entries.
        std::vector<TPlaylistItemMetadata*> earlier;
        TimelineMetadata(first, known, earlier);
        earlier.insert(earlier.end(), metadata.begin(), metadata.end());
        metadata.swap(earlier);
      }
      ApplyTimeline(first, metadata);
    } else {
      GatherTimelineInput(0, metadata);
      CalculateTimeline(fTimelineInput, fTimeline);
      ApplyTimeline(0, metadata);
    }
  } catch (...) {
    fTimeline = TTimeline{};
    fTimelineInput.Entries.clear();
    throw;
  }
  fTimelineExtendable = true;
  fChanged |= PLAYLIST_CHANGE_TIMES;
}

// ---- the owner's virtual operations ----

void TPlaylist::GetItemPlaybackInfo(int32_t iIndex, bool& oActive, TTimeValue& oPosition, TTimeValue& oStartPosition,
                                    TDateTime& oStartTime) {
  oActive = false;
}

TBacktimingOptions TPlaylist::GetBacktimingOptions() { return {btoWaitHard}; }

TDateTime TPlaylist::GetCalculationBaseTime() { return fBaseTime; }

// ---- TOnlyCueablePlaylist ----

// Asked before the list's update: the item is asked under its own lock,
// never under the playlist's.
void TOnlyCueablePlaylist::CheckNewEntry(const TRef<IInterface>& iItem) {
  TPlaylist::CheckNewEntry(iItem);
  TRef<IPlaylistItem> item = FastSupports<IPlaylistItem>(iItem);
  if (item && !item->IsCueable())
    throw EMessage(FormatTranslated("The item '%s' has an invalid type and cannot be added to this playlist.",
                                    item->GetSummary()));
}

}  // namespace tessaron
