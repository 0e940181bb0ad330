// TPlaylist: the list of items everything in the program plays from, shows
// or stores (the engine's playlists, cart stacks, container contents, the
// recycle bin, database hour playlists, clipboard contents).
//
// - A persistent list of IPlaylistItem entries, each with a
//   TPlaylistItemMetadata that shares the playlist's lock.  Element
//   "Playlist" with the attributes "Title", "BaseTime" and "Tag"; entries
//   as "PlaylistItem" elements (older documents name the element by the
//   class ID; older file item IDs are read as "File").
// - Every outermost update that changed anything ends, inside the update,
//   with a full time calculation (CalculateTimes) and then one
//   "PLAYLIST_CHANGE" carrying PLAYLIST_CHANGE_TIMES; the forwarded entry
//   changes ("PLAYLIST_ITEMCHANGE", "PLAYLIST_METADATACHANGE") follow it,
//   and then one "PLAYLIST_TIMESCHANGE" with the runs of entries whose
//   times moved (a hand-over in a long playlist moves every later entry:
//   one message, not one per entry).
// - Every entry has a unique ID (a GUID text, kept packed) within the playlist.
// - Files are read and written through the registered playlist storages
//   (IPlaylistImporter, IPlaylistExporter).
// - A playlist that is the content of a container item knows that item
//   (SetOwnerItem) and refuses an item that holds the container, directly
//   or deeper, so a container never contains itself.
//
// TTemporaryPlaylist never calculates times.  TOnlyCueablePlaylist refuses
// items that are not cueable (the base of the container contents).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "framework/FlatHashMap.h"
#include "framework/InstanceObject.h"
#include "framework/PersistentList.h"
#include "interfaces/Playlist.h"
#include "model/Factory.h"
#include "model/PlaylistItemMetadata.h"
#include "model/PlaylistTimeline.h"

namespace tessaron {

class TPlaylist : public TPersistentList, public virtual IPlaylist {
  TESSARON_PERSISTENT_FIELDS(TPlaylist, TPersistentList,
                             PersistentField(&TPlaylist::fTitle, PersistentStringAttribute("Title", ""),
                                             PersistentXMLAttributeAttribute),
                             PersistentField(&TPlaylist::fBaseTime, PersistentDateTimeAttribute("BaseTime", 0),
                                             PersistentXMLAttributeAttribute),
                             PersistentField(&TPlaylist::fTag, PersistentIntegerAttribute("Tag", 0),
                                             PersistentXMLAttributeAttribute));
  TESSARON_XML_NODE_NAME("Playlist");
  TESSARON_PERSISTENT_LIST_GUIDS(IPlaylist, IPlaylistItem)

 public:
  TESSARON_CLASS_ATTRIBUTES(TPlaylist, .ID = "Playlist", .Description = "Playlist");
  explicit TPlaylist(const TRef<IInstanceData>& iInstance);

  using TPersistentList::Clone;

  // IBaseList: always a plain TPlaylist, whatever the class of this one.
  TRef<IBaseList> CreateEmpty() override;
  // IPersistentList
  void LoadFromFile(const std::string& iFilename) override;
  void SaveToFile(const std::string& iFilename) override;
  std::string GetClipboardFormatName() override { return "Tessaron Playlist"; }

  // IPlaylist
  TRef<IPlaylistItem> GetItem(int32_t iIndex) override;
  TRef<IPlaylistItemMetadata> GetMetadata(int32_t iIndex) override;
  TRef<IPlaylistItemMetadata> GetMetadataOfItem(const TRef<IPlaylistItem>& iItem) override;
  int32_t GetHistoryCount() override;
  TTimeValue GetDuration() override;
  TTimeValue GetEffectiveDuration() override;
  TTimeValue GetActiveDuration() override;
  int32_t InsertFile(int32_t iIndex, const std::string& iFilename, TFileImportTasks iTasks) override;
  int32_t InsertDirectory(int32_t iIndex, const std::string& iDirectory, TFileImportTasks iTasks) override;
  int32_t InsertFiles(int32_t iIndex, const TRef<IStrings>& iFiles, TFileImportTasks iTasks) override;
  int32_t InsertFilesEx(int32_t iIndex, const TRef<IStrings>& iFiles, TFileImportTasks iTasks,
                        const TRef<IProgressIndicator>& iProgressIndicator) override;
  int32_t ErrorCheck(const TRef<IStrings>& iMessages, const TRef<IProgressIndicator>& iProgressIndicator) override;
  void SkipToTime(TDateTime iTime) override;
  TRef<IPlaylistItem> GetNext(const TRef<IPlaylistItem>& iItem) override;
  TDateTime GetStartTime(int32_t iIndex, TStartTimeType iType) override;
  TDateTime GetBaseTime() override;
  void SetBaseTime(TDateTime iValue) override;
  TDateTime GetBacktimingBaseTime() override;
  TDateTime GetEndTime() override;
  std::string GetTitle() override;
  void SetTitle(const std::string& iValue) override;
  int32_t GetTag() override;
  void SetTag(int32_t iValue) override;
  int32_t GetRemainingCount() override;
  TByteSet GetRegions(uint8_t iDefault) override;
  void LoadFromFileEx(const std::string& iFilename, const TRef<IDatabase>& iReferenceDatabase,
                      const TRef<IProgressIndicator>& iProgressIndicator) override;
  void BalanceFixTimes() override;

  // Entries in state pisHistory anywhere in the list.
  int32_t GetTotalHistoryCount();
  TRef<IPlaylistItemMetadata> GetPlaylistItemMetadata(int32_t iIndex) { return GetMetadata(iIndex); }
  // Without the lock, for callers that hold it; nil out of range.
  TRef<IPlaylistItem> DoGetPlaylistItem(int32_t iIndex) const;
  TRef<IPlaylistItemMetadata> DoGetPlaylistItemMetadata(int32_t iIndex) const;
  // More results of the time calculation: seconds from now (or from the base
  // time) to the end, -1 when unknown; the next fixed start time (-1: none)
  // and the item that starts then.
  TTimeValue GetRemainingDuration();
  TDateTime GetFixedTime();
  TRef<IPlaylistItem> GetFixedTimeItem();
  // How many time calculations ran (a test hook: counted, never timed).
  int64_t GetCalculationCount() const noexcept { return fCalculationCount.load(std::memory_order_relaxed); }

  // Moves every entry of iSource, a playlist that nobody else uses (an
  // include's), to the end of this one in one update: the items and their
  // metadata go over as they are (metadata of another class is copied), and
  // iSource is empty afterwards.
  void AppendTakenEntries(TPlaylist& iSource);

  // The fields and entries of a playlist that nobody else uses, taken out
  // of it (TakePiecesOut, on any thread) to move into another playlist a
  // piece at a time (TakeOverPiece), each piece one update: the first piece
  // replaces the fields and entries of the taking playlist, the later ones
  // follow at its end.  A long list so reaches its observers in short steps.
  class TPieces {
   public:
    // Whether every piece was taken over.
    bool Done() const noexcept { return fNext >= fPieces.size(); }
    bool Started() const noexcept { return fNext > 0; }
    size_t EntryCount() const noexcept { return fEntryCount; }

   private:
    friend class TPlaylist;
    TRef<TPlaylist> fSource;
    std::string fTitle;
    TDateTime fBaseTime = 0;
    int32_t fTag = 0;
    std::vector<TTakenEntries> fPieces;
    size_t fNext = 0;
    size_t fEntryCount = 0;
  };
  static TPieces TakePiecesOut(const TRef<TPlaylist>& iSource, size_t iPieceEntries);

  // The container item whose content this playlist is (nil: none).  Not
  // counted: the container owns its content.
  void SetOwnerItem(IPlaylistItem* iItem);
  IPlaylistItem* GetOwnerItem() const;

  // Whether iItem is iTarget or holds it in a content playlist, at any
  // depth.  Reads each content playlist through its entry list's own lock
  // and takes no object's lock, so it may run under any lock; every
  // reference it takes goes into ioHeld (iItem stays the caller's).
  static bool ItemHolds(IPlaylistItem* iItem, const IPlaylistItem* iTarget, std::vector<TRef<IInterface>>& ioHeld);

 protected:
  // The update counter advances, then the times are calculated when
  // something they are made of changed (entries, their order or state, the
  // base time, an invalidation); an item's change of its timing values
  // brings one calculation through the playlist's queue.
  void IncUpdateState() override;
  void HandleMessage(const TRef<IBaseMessage>& iMessage) override;
  void QueueItemChange(uint32_t iDetails, TObjectID iID) override;
  // Only playlist items enter a playlist.
  void BeforeInsert(const TRef<IInterface>& iItem, const TRef<IInterface>& iMetadata, int32_t iIndex) override;
  // No item that holds this playlist's container enters it.  The check and
  // the insertion are one step under the nesting lock, which every content
  // playlist's insertion takes: two threads that put two containers into
  // each other at once cannot both pass it, and the check takes no other
  // object's lock while this playlist's is held.
  std::mutex* EntryAdmissionLock() override;
  bool AdmitEntry(const TRef<IInterface>& iItem, std::vector<TRef<IInterface>>& ioHeld) override;
  void RefuseEntry(const TRef<IInterface>& iItem) override;
  // Observes the item and gives the entry a unique ID.
  void AfterInsert(const TRef<IInterface>& iItem, const TRef<IInterface>& iMetadata, int32_t iIndex) override;
  void AfterDelete(const TRef<IInterface>& iItem, const TRef<IInterface>& iMetadata, bool iClearing,
                   int32_t iIndex) override;
  void AfterMove(const TRef<IInterface>& iItem, const TRef<IInterface>& iMetadata, int32_t oldIndex,
                 int32_t newIndex) override;
  void CreateMetadata(const TRef<IInterface>& iItem, TRef<IInterface>& oMetadata) override;
  // The metadata of a playlist whose entries this one takes over moves
  // with them (when both make the same class of metadata).
  bool AdoptMetadata(TBaseList& iSource, const TRef<IInterface>& iMetadata) override;
  bool CanAdoptMetadata(const TBaseList& iSource, IInterface* iMetadata) override;
  void ReserveEntryTables(size_t iCount) override;
  // The part of ReserveEntryTables for the tables of the times.
  virtual void ReserveTimingTables(size_t iCount);
  // The times bit of a metadata change joins the playlist's own bits; a
  // change of state, flags or unique ID counts as a change of the playlist.
  // An entry whose times moved is kept for the runs message.
  void QueueMetadataChange(uint32_t iDetails, TObjectID iID) override;
  // The list's messages, then "PLAYLIST_TIMESCHANGE".
  void PostChangeMessage() override;
  // "PlaylistItem" elements by their attribute "Class", others by their name;
  // older file item IDs become "File".
  std::string DoGetClassNameFromXML(const TRef<ISXMLNode>& iNode) override;
  // As the list base does, but each entry's metadata is read before the
  // entry joins the list.
  void LoadFieldsFromXML(const TRef<ISXMLNode>& iNode) override;
  // An entry read from a document never stays on air; it gets a unique ID.
  void InitItem(const TRef<IPersistentListItem>& iItem, const TRef<IPersistentListItemMetadata>& iMetadata) override;

  // What the owner knows of an entry loaded in a player (the playout
  // engine's playlist answers it); here: never active.
  virtual void GetItemPlaybackInfo(int32_t iIndex, bool& oActive, TTimeValue& oPosition,
                                   TTimeValue& oStartPosition, TDateTime& oStartTime);
  // The time calculation.  Runs with the playlist's update held (from
  // IncUpdateState, SkipToTime, BalanceFixTimes).  iBaseTime > 0: the times
  // are counted from its time of day on the nearest day.  Gathers the
  // inputs, runs the timeline rule (CalculateTimeline) and stores what moved.
  virtual void CalculateTimes(TDateTime iBaseTime);
  // Here: wait for hard fixed times.
  virtual TBacktimingOptions GetBacktimingOptions();
  // Here: the base time.
  virtual TDateTime GetCalculationBaseTime();

  std::string fTitle;
  TDateTime fBaseTime = 0;
  int32_t fTag = 0;
  TTimeValue fDuration = 0;
  TTimeValue fActiveDuration = 0;
  TTimeValue fEffectiveDuration = 0;
  TDateTime fBacktimingBaseTime = 0;
  TDateTime fEndTime = -1;
  int32_t fRemainingCount = 0;
  TTimeValue fRemainingDuration = 0;
  TDateTime fFixedTime = -1;
  TRef<IPlaylistItem> fFixedTimeItem;

  // Takes the fields and the entries of iSource, a playlist that nobody
  // else uses (an importer's, a desktop reader's), in one update.
  void TakeOver(TPlaylist& iSource);

  // Takes the next piece of iPieces (below); true when it was the last one.
  bool TakeOverPiece(TPieces& ioPieces);

 private:
  TPlaylistItemMetadata* MetadataOf(int32_t iIndex) const;
  // What the timeline needs of the entries from iFrom on, read under the
  // locks (the playlist's update is held) into fTimelineInput; their
  // metadata objects in oMetadata.
  void GatherTimelineInput(size_t iFrom, std::vector<TPlaylistItemMetadata*>& oMetadata);
  // The metadata of the entries from iFrom to iTo (excluded).
  void TimelineMetadata(size_t iFrom, size_t iTo, std::vector<TPlaylistItemMetadata*>& oMetadata);
  // Stores fTimeline's results of the entries from iFrom on (their metadata
  // in iMetadata) and the playlist's totals; only the entries whose
  // reported values moved report a change.
  void ApplyTimeline(size_t iFrom, const std::vector<TPlaylistItemMetadata*>& iMetadata);
  // Gives the entry's metadata a new GUID when its ID is empty or another
  // entry has it.
  void EnsureUniqueID(TPlaylistItemMetadata* iMetadata);
  // The unique IDs of the entries, counted, so that a check is not a walk of the list.
  void RegisterUniqueID(TPlaylistItemMetadata* iMetadata);
  void UnregisterUniqueID(TObjectID iMetadataID);
  // Forgets what it knew of its entries after they went to another playlist.
  void ForgetEntries();
  // Whether the insertion hooks of this playlist are the ones of this class
  // (a subclass may add its own, which must run for each entry).
  bool HasPlaylistHooksOnly() const;
  // The "Error loading playlist: %s" body of LoadFromFileEx.
  void DoLoadFromFile(const std::string& iFilename, const TRef<IDatabase>& iReferenceDatabase,
                      const TRef<IProgressIndicator>& iProgressIndicator);

  // A unique ID as two 64-bit values (TUniqueID::Key): the count of an ID
  // takes no copy of it (entries are many).
  struct TUniqueIDKey {
    uint64_t A = 0;
    uint64_t B = 0;
    bool operator==(const TUniqueIDKey&) const = default;
  };
  struct TUniqueIDKeyHash {
    size_t operator()(const TUniqueIDKey& iKey) const noexcept { return TMixedHash()(iKey.A ^ iKey.B); }
  };
  static TUniqueIDKey UniqueIDKey(const TUniqueID& iID) noexcept;
  struct TRegisteredID {
    TPlaylistItemMetadata* Metadata = nullptr;
    // The key of its count in fUniqueIDCounts.
    TUniqueIDKey ID;
  };
  // Guarded by the playlist's lock.
  TFlatHashMap<TObjectID, TRegisteredID> fRegisteredIDs;
  TFlatHashMap<TUniqueIDKey, int32_t, TUniqueIDKeyHash> fUniqueIDCounts;
  std::atomic<IPlaylistItem*> fOwnerItem{nullptr};
  // The timing values of each item as last read, with the item's change
  // count then: an item is read again only when it changed.  One slot per
  // item, in the order the items were first met (a pass over the list reads
  // them nearly in order); Key is a plain pointer, used only while an entry
  // with that ID and that pointer is in the list; slots of items that left
  // are dropped now and then.
  struct TItemTiming {
    // What a pass checks of every entry first, in one cache line.
    IInterface* Key = nullptr;
    const TUpdateObject* Object = nullptr;  // nil: read at every pass
    TObjectID ItemID = 0;
    uint32_t ChangeCount = 0;  // the item's change count when it was read
    // The entry index where the last pass met it: where to look for the
    // next entry's item when entries were inserted or deleted above.
    uint32_t LastIndex = 0;
    bool Read = false;
    bool Playable = true;
    bool Cueable = true;
    bool IsBreak = false;
    bool HourlyFixTime = false;
    TTiming Timing = timNormal;
    int32_t FixTimeFrame = 0;
    TTimeValue EffectivePlaybackDuration = 0;
    TTimeValue Duration = 0;
    TTimeValue HearableDuration = 0;
    TTimeValue EffectivePlaybackEnd = 0;
    TDateTime FixTime = 0;
    TTimeValue CueIn = 0;
    TTimeValue Anchor = 0;
    // The item's values (not the reading) are the same.
    bool SameValues(const TItemTiming& iOther) const;
    // Into an entry of the timeline's input (its other fields stay).
    void CopyTo(TTimelineEntry& oEntry) const;
  };
  static constexpr uint32_t kNoTiming = UINT32_MAX;
  std::vector<TItemTiming> fItemTimings;
  // The slot of each item by its ID.
  TFlatHashMap<TObjectID, uint32_t> fItemTimingSlots;
  // The slot of each entry's item as the last pass found it, by index.
  std::vector<uint32_t> fEntryTimings;
  // The slot of an entry's item (made when missing).
  uint32_t ItemTimingOf(IInterface* iItem, TObjectID iID);
  // Reads the item's timing values again when it changed since the last
  // read; true when they differ from what was kept.
  bool RefreshItemTiming(TItemTiming& ioTiming, bool iLast);
  // An entry's item changed its timing values: one calculation follows,
  // however many such changes the dispatch thread brings meanwhile.
  void ScheduleCalculation();
  // Guarded by the write lock.
  bool fTimesStale = false;
  bool fCalculationPosted = false;
  bool fCalculateNow = false;
  // Changes of items whose timing values moved, forwarded with the
  // calculation they wait for, so that observers see the new times first
  // (the playlist's own message comes before the entries' changes).
  struct TDeferredItemChange {
    uint32_t Details;
    TObjectID ID;
  };
  std::vector<TDeferredItemChange> fDeferredItemChanges;
  // The metadata IDs of the entries whose times moved in this update
  // (guarded by the write lock), sent as runs when it ends.
  TFlatHashMap<TObjectID, bool> fTimesMoved;
  // The inputs and results of the last calculation (guarded by the write
  // lock).  While entries are only appended after it, the next calculation
  // continues the pass over the new entries instead of a pass over all:
  // adding entries one at a time stays linear.
  TTimelineInput fTimelineInput;
  TTimeline fTimeline;
  bool fTimelineExtendable = false;
  // Whether CreateMetadata makes plain TPlaylistItemMetadata (-1: not asked yet).
  int8_t fMakesPlainMetadata = -1;
  std::atomic<int64_t> fCalculationCount{0};
};

// A playlist that never calculates times: it keeps what its metadata holds.
class TTemporaryPlaylist : public TPlaylist {
 public:
  TESSARON_CLASS_ATTRIBUTES(TTemporaryPlaylist, .ID = "TemporaryPlaylist", .Description = "Temporary playlist");
  using TPlaylist::TPlaylist;

 protected:
  void CalculateTimes(TDateTime iBaseTime) override {}
  void ReserveTimingTables(size_t iCount) override {}
};

// A playlist that refuses items that are not cueable, with EMessage "The
// item '%s' has an invalid type and cannot be added to this playlist."
// (%s the item's summary), asked before the playlist's update.
class TOnlyCueablePlaylist : public TPlaylist {
 public:
  TESSARON_CLASS_ATTRIBUTES(TOnlyCueablePlaylist, .ID = "OnlyCueablePlaylist", .Description = "Playlist");
  using TPlaylist::TPlaylist;

 protected:
  void CheckNewEntry(const TRef<IInterface>& iItem) override;
};

// New playlists of the instance.
TRef<IPlaylist> CreatePlaylist(const TRef<IInstanceData>& iInstance);
TRef<IPlaylist> CreateTemporaryPlaylist(const TRef<IInstanceData>& iInstance);
// The new list an importer fills: while a playlist loads a file whose
// entries it then takes over, one that calculates no times (the taking
// playlist calculates them once), else CreatePlaylist.
TRef<IPlaylist> CreateImportPlaylist(const TRef<IInstanceData>& iInstance);
// A new playlist loaded from a file (any registered importer).
TRef<IPlaylist> CreatePlaylistFromFile(const TRef<IInstanceData>& iInstance, const std::string& iFilename);
// Appends the entries of iSource, a playlist that nobody else uses, to
// iTarget: moved (TPlaylist::AppendTakenEntries) where both are playlists of
// this model, else copied with their metadata.
void AppendPlaylistEntries(const TRef<IPlaylist>& iTarget, const TRef<IPlaylist>& iSource);

// How a file that is no playlist file becomes an item: the creator kept by
// the instance's factory (TFactory::SetItemFromFileCreator).  Until the file
// items install theirs, description files (".txt") become dummy items and
// other files raise EMessage "Cannot make an item of the file %s".
// nullptr restores the default; nothing without a factory of the model.
void SetItemFromFileCreator(const TRef<IFactory>& iFactory, TItemFromFileCreator iCreator);
TRef<IPlaylistItem> CreatePlaylistItemFromFile(const TRef<IInstanceData>& iInstance, const std::string& iFilename,
                                               TFileImportTasks iTasks);

}  // namespace tessaron
