// Playlists: the lists of items that everything in the program plays from,
// shows or stores, with the per-entry metadata that belongs to the entry
// (not to the item), the results of the time calculation, and the storages
// that read and write playlist files.
//
// A playlist and the metadata of its entries share one lock; items keep
// their own.  Messages of a playlist: "PLAYLIST_CHANGE" (bit
// PLAYLIST_CHANGE_TIMES: the times were recalculated, which every change
// does), and the forwarded entry changes "PLAYLIST_ITEMCHANGE" and
// "PLAYLIST_METADATACHANGE" with the data [item ID, bits].  The entries whose
// calculated times moved (METADATA_CHANGE_TIMES) are not forwarded one by
// one: after the entries' changes, one "PLAYLIST_TIMESCHANGE" names them all
// as runs of neighbours, four values a run: [first index, last index, item ID
// of the first, item ID of the last] (the indexes as they were when it was
// sent).  An entry whose status flags or underrun moved is also forwarded
// on its own with METADATA_CHANGE_STATUS.  A metadata object sends
// "METADATA_CHANGE".
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "interfaces/ConfigObjects.h"
#include "interfaces/EnumTypes.h"
#include "interfaces/Lists.h"
#include "interfaces/Objects.h"
#include "interfaces/PlaylistItem.h"
#include "interfaces/Strings.h"
#include "interfaces/Types.h"

namespace tessaron {

// Where an entry is: not yet played, on air, played.
TESSARON_ENUM(TPlaylistItemState, "pis", pisNormal, pisPlaying, pisHistory);

TESSARON_ENUM(TPlaylistItemFlag, "pif", pifDummy);
using TPlaylistItemFlags = TSet<TPlaylistItemFlag>;

// Bits $0001 to $0100 in this order.  The time calculation writes
// pisfFixedStart, pisfFixedStartWait, pisfOverflow and pisfRealtime; the
// error check writes pisfError; the others belong to the playout engine.
TESSARON_ENUM(TPlaylistItemStatusFlag, "pisf", pisfInLinkChain, pisfError, pisfPrebufferError, pisfFixedStart,
              pisfFixedStartWait, pisfOverflow, pisfWasStarted, pisfPrebuffering, pisfRealtime);
using TPlaylistItemStatusFlags = TSet<TPlaylistItemStatusFlag>;

// sttStarted: when the entry really started (written by the engine);
// sttCalculated: the calculated start, a date-time with pisfRealtime, else
// days from the playlist start; sttReal: the engine's; sttSinceLastBreak: days
// from the last break entry above, or -1.
TESSARON_ENUM(TStartTimeType, "stt", sttStarted, sttCalculated, sttReal, sttSinceLastBreak);
// cdtRemaining: the play length as far as known; cdtUnderrun: seconds missing
// before a fixed block; cdtTotal: for other users.
TESSARON_ENUM(TCalculatedDurationType, "cdt", cdtTotal, cdtRemaining, cdtUnderrun);

using TStartTimeArray = std::array<TDateTime, TEnumTraits<TStartTimeType>::Count>;
using TCalculatedDurationsArray = std::array<TTimeValue, TEnumTraits<TCalculatedDurationType>::Count>;

// How the owner of a playlist wants fixed times handled: wait for hard (soft)
// fixed times instead of pulling the block forward; the playing entry's
// remaining time from its real start position.
TESSARON_ENUM(TBacktimingOption, "bto", btoWaitHard, btoWaitSoft, btoLiveRemaining);
using TBacktimingOptions = TSet<TBacktimingOption>;

// Change bits of a metadata object.
constexpr uint32_t METADATA_CHANGE_UNIQUEID = 0x01u;
constexpr uint32_t METADATA_CHANGE_STATE = 0x04u;
constexpr uint32_t METADATA_CHANGE_FLAGS = 0x10u;
// The offset, the status flags or a calculated duration moved.
constexpr uint32_t METADATA_CHANGE_TIMES = 0x40u;
// The status flags (but pisfRealtime, which only says how the start time
// reads) or the underrun moved, with METADATA_CHANGE_TIMES: what a view
// shows beside the times (errors, overflows, underrun warnings).
constexpr uint32_t METADATA_CHANGE_STATUS = 0x80u;
// Change bit of a playlist: the times were recalculated.
constexpr uint32_t PLAYLIST_CHANGE_TIMES = 0x02u;

// The saved part of an entry's metadata: its unique ID, state and flags.
class IPersistentPlaylistItemMetadata : public virtual IPersistentListItemMetadata {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{FC5BB21C-94CC-4271-A50A-C5549C2111F6}");

  virtual std::string GetUniqueID() = 0;
  virtual void SetUniqueID(const std::string& iValue) = 0;
  virtual TPlaylistItemState GetState() = 0;
  virtual void SetState(TPlaylistItemState iValue) = 0;
  virtual TPlaylistItemFlags GetFlags() = 0;
  virtual void SetFlags(TPlaylistItemFlags iValue) = 0;
};

// The calculated, unsaved part: what the time calculation and the engine
// know of the entry.  Setters of these values add no change bit of their
// own: the end of an update reports METADATA_CHANGE_TIMES when the offset,
// the status flags or a calculated duration moved.
class IPlaylistItemMetadata : public virtual IPersistentPlaylistItemMetadata {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{F684D9A3-3008-4A19-9134-8F7CE51B3E89}");

  // Seconds from the playlist start.
  virtual TTimeValue GetOffset() = 0;
  virtual void SetOffset(TTimeValue iValue) = 0;
  virtual TPlaylistItemStatusFlags GetStatusFlags() = 0;
  // Assigns even an equal value.
  virtual void SetStatusFlags(TPlaylistItemStatusFlags iValue) = 0;
  // -1: none.
  virtual TDateTime GetStartTime(TStartTimeType iType) = 0;
  virtual void SetStartTime(TStartTimeType iType, TDateTime iValue) = 0;
  virtual TTimeValue GetCalculatedDuration(TCalculatedDurationType iType) = 0;
  virtual void SetCalculatedDuration(TCalculatedDurationType iType, TTimeValue iValue) = 0;
};

class IPlaylist : public virtual IPersistentList {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{080ABDEE-191D-4702-9A5E-C4BFE8EA815F}");

  // Out of range: the list's range error.
  virtual TRef<IPlaylistItem> GetItem(int32_t iIndex) = 0;
  virtual TRef<IPlaylistItemMetadata> GetMetadata(int32_t iIndex) = 0;
  // Of the first entry holding that very item object; nil when absent.
  virtual TRef<IPlaylistItemMetadata> GetMetadataOfItem(const TRef<IPlaylistItem>& iItem) = 0;
  // Leading entries in state pisHistory.
  virtual int32_t GetHistoryCount() = 0;
  // Results of the time calculation, in seconds: the hearable length, the
  // sum of every entry's effective length, and that of the entries not yet played.
  virtual TTimeValue GetDuration() = 0;
  virtual TTimeValue GetEffectiveDuration() = 0;
  virtual TTimeValue GetActiveDuration() = 0;
  // A playlist file inserts its entries, any other file one item; the number inserted.
  virtual int32_t InsertFile(int32_t iIndex, const std::string& iFilename, TFileImportTasks iTasks) = 0;
  // Every file and subfolder, sorted without regard to case, subfolders recursively.
  virtual int32_t InsertDirectory(int32_t iIndex, const std::string& iDirectory, TFileImportTasks iTasks) = 0;
  virtual int32_t InsertFiles(int32_t iIndex, const TRef<IStrings>& iFiles, TFileImportTasks iTasks) = 0;
  // Stops after the name at which the indicator reports a cancel.
  virtual int32_t InsertFilesEx(int32_t iIndex, const TRef<IStrings>& iFiles, TFileImportTasks iTasks,
                                const TRef<IProgressIndicator>& iProgressIndicator) = 0;
  // Checks every item, marks its entry with pisfError or clears it; the
  // number of entries in error.  A cancel raises EAbort "Aborted".
  virtual int32_t ErrorCheck(const TRef<IStrings>& iMessages, const TRef<IProgressIndicator>& iProgressIndicator) = 0;
  // Drops the entries before the one that runs at iTime and moves its cue-in
  // to that moment.
  virtual void SkipToTime(TDateTime iTime) = 0;
  // The item after the first entry holding iItem; nil when absent or last.
  virtual TRef<IPlaylistItem> GetNext(const TRef<IPlaylistItem>& iItem) = 0;
  virtual TDateTime GetStartTime(int32_t iIndex, TStartTimeType iType) = 0;
  // Time of day from which start times are counted; 0: none.
  virtual TDateTime GetBaseTime() = 0;
  virtual void SetBaseTime(TDateTime iValue) = 0;
  // The base time placed on the nearest day by the last calculation.
  virtual TDateTime GetBacktimingBaseTime() = 0;
  // End of the last entry; -1 when unknown.
  virtual TDateTime GetEndTime() = 0;
  virtual std::string GetTitle() = 0;
  virtual void SetTitle(const std::string& iValue) = 0;
  virtual int32_t GetTag() = 0;
  virtual void SetTag(int32_t iValue) = 0;
  // Entries not in history.
  virtual int32_t GetRemainingCount() = 0;
  // The union of the items' regions.
  virtual TByteSet GetRegions(uint8_t iDefault) = 0;
  // Through the first importer that accepts the extension; the playlist keeps
  // its contents when that fails ("Error loading playlist: %s").
  virtual void LoadFromFileEx(const std::string& iFilename, const TRef<IDatabase>& iReferenceDatabase,
                              const TRef<IProgressIndicator>& iProgressIndicator) = 0;
  // Moves normal entries that overflow a fixed time behind it.
  virtual void BalanceFixTimes() = 0;
};

// ---- playlist files ----

// The class-level face of a playlist storage: which files it serves and the
// filter lines of the file dialogs (name = label, value = pattern).
class IFileStorageClass : public virtual IFactoryClass {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{FCB6EDF8-98A7-4556-B005-F2F313C1B108}");
  // iExtension without the leading point; compared in upper case.
  virtual bool SupportsExtension(const std::string& iExtension) = 0;
  virtual TRef<IStrings> GetFileFilter() = 0;
};

class IPlaylistStorage : public virtual IInterface {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{CAB7CB72-4909-4B60-8AA0-175606FE0E0D}");
};

class IPlaylistImporter : public virtual IPlaylistStorage {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{1136BC59-4818-45FC-8081-BB6BBC121E17}");
  // A new playlist holding the file's contents.
  virtual TRef<IPlaylist> LoadPlaylist(const std::string& iFilename, const TRef<IDatabase>& iReferenceDatabase,
                                       const TRef<IProgressIndicator>& iProgressIndicator) = 0;
};

class IPlaylistExporter : public virtual IPlaylistStorage {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{D843028E-068C-4B91-8064-EB89D5413EFA}");
  virtual void SavePlaylist(const TRef<IPlaylist>& iPlaylist, const std::string& iFilename,
                            const TRef<IProgressIndicator>& iProgressIndicator) = 0;
};

}  // namespace tessaron
