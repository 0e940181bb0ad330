// TDBPlaylistGenerator: the built-in music scheduler of the own database
// ("Mini Scheduler").  It fills one hour playlist from an hour template:
// random picks from folders that keep tracks, artists and titles apart by
// hours (penalties per hour short), restrictions, type and attribute
// filters, openers and closers, specific items, sub-playlist contents,
// timing, and non-fixed entries in random order.  One generator serves
// consecutive hours: what it picked for one hour counts as played for the
// next.  It reads the library only through IDBConnection and writes
// nothing; the caller saves the playlist.
//
// Random numbers: one 32-bit linear congruential generator (seed =
// seed * 134775813 + 1; Random(n) is the upper half of seed * n), seeded
// anew for every hour from the high-resolution clock, or once from a fixed
// seed (SetSeed) whose draws then run on through the following hours, so
// that a seeded day does not repeat one hour's running order.  Draws in one
// hour: the shuffles of folders first loaded in it, the choice among the
// candidates of each random item, the place of each non-fixed entry.  The
// same seed and the same library give the same hours.
//
// Warnings of an hour: the entries that could not be generated and the
// picks that broke a separation (for music only: jingles, station IDs and
// the like repeat by design, and their penalties only spread them); the
// callers add ShortHourWarning, an hour well short of its target.
//
// Not thread-safe: one generator belongs to the thread that runs it.
#pragma once

#include <bitset>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "framework/TessaronRegExpr.h"
#include "interfaces/ConfigObjects.h"
#include "interfaces/DBBackend.h"
#include "interfaces/DBTemplate.h"
#include "interfaces/InstanceData.h"
#include "interfaces/Playlist.h"
#include "interfaces/PlaylistItem.h"

namespace tessaron {

// The draws of the generator.
class TGeneratorRandom {
 public:
  explicit TGeneratorRandom(uint32_t iSeed = 0) : fSeed(iSeed) {}
  void SetSeed(uint32_t iSeed) { fSeed = iSeed; }
  uint32_t GetSeed() const { return fSeed; }
  // 0 <= result < iRange (0 for a range of 0 or less).
  int32_t Next(int32_t iRange) {
    fSeed = fSeed * 134775813u + 1u;
    if (iRange <= 0) return 0;
    return int32_t((uint64_t(fSeed) * uint64_t(uint32_t(iRange))) >> 32);
  }

 private:
  uint32_t fSeed;
};

// One separation that a picked item could not keep: the rule ("track",
// "artist" or "title"), the artist key or title concerned, the hours since
// its last use and the hours it lacks.
struct TSeparationShortfall {
  std::string Rule;
  std::string Subject;
  int64_t HoursSince = 0;
  int64_t HoursShort = 0;
};

// A picked item that broke at least one separation.
struct TSeparationReport {
  std::string TemplateName;
  int32_t Position = 0;  // in the template, from 1
  std::string ItemID;
  std::string Artist;
  std::string Title;
  std::vector<TSeparationShortfall> Shortfalls;
  // "Separation not kept: ..." as it goes to the log.
  std::string Text() const;
};

// How one random pick went: the folder items looked at, the candidates of
// the lowest penalty, how many of them the choice could take (the first
// ChoiceRange), which one it took and its penalty.
struct TScanTrace {
  std::string Folder;
  int32_t Scanned = 0;
  int32_t Candidates = 0;
  int32_t ChoiceRange = 0;
  int32_t Chosen = 0;
  int64_t Penalty = 0;
  std::string ItemID;
};

class TDBPlaylistGenerator {
 public:
  // Reads the separation settings, the scheduler options, the sub-playlist
  // names, the artist groups and the last uses of artists and titles before
  // iReferenceSlot (0: all).
  TDBPlaylistGenerator(const TRef<IInstanceData>& iInstance, const TRef<IDBConnection>& iDatabase,
                       TDateTime iReferenceSlot);
  ~TDBPlaylistGenerator();
  TDBPlaylistGenerator(const TDBPlaylistGenerator&) = delete;
  TDBPlaylistGenerator& operator=(const TDBPlaylistGenerator&) = delete;

  // One hour from the template iTemplateID for the hour beginning at iSlot,
  // optional entries only while shorter than iTargetDuration seconds.
  // oWarnings becomes a new list: the items that could not be generated
  // ("Cannot find an item for template ..."), then one line per picked
  // item that broke a separation ("Separation not kept: ...").
  TRef<IPlaylist> GenerateSinglePlaylist(const std::string& iTemplateID, TDateTime iSlot, double iTargetDuration,
                                         TRef<IStrings>& oWarnings);

  // A fixed seed for the next hour, whose draws the hours after it go on
  // with (none: the clock's for every hour).
  void SetSeed(std::optional<uint32_t> iSeed) {
    fFixedSeed = iSeed;
    fSeeded = false;
  }
  // The seed the last hour began with: a generator given it as its fixed
  // seed draws that hour's numbers again.
  uint32_t GetLastSeed() const { return fLastSeed; }
  // The separations the last hour could not keep.
  const std::vector<TSeparationReport>& GetSeparationReports() const { return fSeparationReports; }
  // The entries of the last hour that could not be generated.
  int32_t GetMissingCount() const { return fMissingCount; }
  // The effective duration of the last hour (seconds).
  double GetLastDuration() const { return fLastDuration; }
  // The warning for the last hour when it lasts less than nine tenths of
  // iTargetDuration seconds (a template or library too small for the
  // hour leaves air to fill); empty otherwise.
  std::string ShortHourWarning(double iTargetDuration) const;
  // Whether separations of an item of this type are reported: music is
  // kept apart, jingles and other station elements repeat by design.
  static bool ReportsSeparation(TPlaylistItemType iType);
  // The random picks of the last hour, in the order they were made.
  const std::vector<TScanTrace>& GetScanTraces() const { return fScanTraces; }

  // The artist keys of an artist text: split at "/", ";", " & ", " feat. "
  // and " and " (any case), upper-cased, each key of a group replaced by
  // every member of the group (iExpandGroups).
  std::vector<std::string> GetArtistKeys(const std::string& iArtist, bool iExpandGroups);

  // Separation settings as read (hours and penalty per hour short).
  struct TSeparation {
    int32_t Hours = 0;
    int32_t Penalty = 0;
  };
  TSeparation GetTrackSeparation() const { return fTrack; }
  TSeparation GetArtistSeparation() const { return fArtist; }
  TSeparation GetTitleSeparation() const { return fTitle; }
  TDBSchedulerOptions GetOptions() const { return fOptions; }

  // Whole hours from iTime to iSlot, halves to even (negative when iTime
  // lies after iSlot).
  static int64_t HoursSince(TDateTime iSlot, TDateTime iTime);

  // The penalty of an item for iSlot: its track part (last use of the item)
  // and the whole (plus one part per artist key, duplicates counted, and
  // one for the title); a last use of 0 is none.
  struct TPenalty {
    int64_t Track = 0;
    int64_t Total = 0;
  };
  static TPenalty ComputePenalty(const TSeparation& iTrack, const TSeparation& iArtist, const TSeparation& iTitle,
                                 TDateTime iSlot, TDateTime iItemLastUse, const std::vector<TDateTime>& iArtistLastUses,
                                 TDateTime iTitleLastUse);

 private:
  struct TItemCacheEntry;
  struct TFolderItem;
  struct TFolderCacheEntry;
  struct TEntry;
  struct TCallState;

  TPenalty PenaltyOf(TItemCacheEntry& ioItem, TDateTime iSlot);
  std::vector<TSeparationShortfall> Shortfalls(TItemCacheEntry& ioItem, TDateTime iSlot);
  const std::vector<std::string>& ItemArtistKeys(TItemCacheEntry& ioItem);
  void SplitArtist(const std::string& iText, std::vector<std::string>& ioKeys);

  TFolderCacheEntry& LoadFolder(const std::string& iFolderID);
  void SortFolder(std::vector<TFolderItem>& ioItems, int32_t iLeft, int32_t iRight);
  bool FolderExists(const std::string& iFolderID);
  TRef<IDBTemplate> FindTemplate(const std::string& iTemplateID);

  TRef<IPlaylistItem> ProduceEntry(TCallState& ioCall, const TRef<IDBTemplateItem>& iItem, TEntry& ioEntry);
  TRef<IPlaylistItem> PickRandom(TCallState& ioCall, const TRef<IRandomDBTemplateItem>& iItem, TEntry& ioEntry);
  bool PassesFilters(TCallState& ioCall, TItemCacheEntry& ioItem,
                     const std::vector<std::pair<std::string, std::string>>& iFilters);
  TRef<IPlaylist> SubPlaylistContent(TCallState& ioCall, int32_t iNumber);
  TRef<IPlaylistItem> CloneItem(const TRef<IPlaylistItem>& iItem);
  TRef<IPlaylistItem> CreateDatabaseItem(const std::string& iID);
  TRef<IPersistentStorage> Request(const std::string& iURL, const TRef<IStrings>& iParameters = {});
  TRef<IStrings> ReferenceParameters(bool iWithGetLastUse);

  TRef<IInstanceData> fInstance;
  TRef<IDBConnection> fDatabase;
  TRef<IStrings> fSubPlaylists;
  TDateTime fReferenceSlot = 0;
  TSeparation fArtist;
  TSeparation fTitle;
  TSeparation fTrack;
  TDBSchedulerOptions fOptions;
  std::vector<TRef<IDBTemplate>> fTemplateCache;
  std::unordered_map<std::string, std::unique_ptr<TItemCacheEntry>> fItemCache;
  std::unordered_map<std::string, std::unique_ptr<TFolderCacheEntry>> fFolderCache;
  std::unordered_map<std::string, TDateTime> fArtistCache;
  std::unordered_map<std::string, TDateTime> fTitleCache;
  std::vector<std::vector<std::string>> fArtistGroups;
  TTessaronRegExpr fArtistSplitRegExpr;
  // The folder IDs of the library, read when a folder answers no items.
  std::optional<std::vector<std::string>> fKnownFolders;

  TGeneratorRandom fRandom;
  std::optional<uint32_t> fFixedSeed;
  bool fSeeded = false;
  uint32_t fLastSeed = 0;
  int32_t fMissingCount = 0;
  double fLastDuration = 0;
  std::string fLastTemplateName;
  std::vector<TSeparationReport> fSeparationReports;
  std::vector<TScanTrace> fScanTraces;
  // Scratch list of the penalty computation.
  std::vector<TDateTime> fArtistLastUses;
};

}  // namespace tessaron
