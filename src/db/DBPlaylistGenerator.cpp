/*
 * Fills one hour at a time from a template and picks folder items so that a track, artist or title
 * used too recently costs a penalty. The constructor reads the separation settings, artist groups
 * and last uses. GenerateSinglePlaylist then walks the template in passes, ProduceEntry makes each
 * entry, and PickRandom chooses from the folders that LoadFolder caches. These caches live as long
 * as the generator and record each pick, so hours belong in time order on one instance. Reports,
 * traces and counters are reset by every call and must be read before the next.
 */
#include "db/DBPlaylistGenerator.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <unordered_set>

#include "app/Placeholders.h"
#include "db/DBDocuments.h"
#include "db/DBTypes.h"
#include "framework/Enum.h"
#include "framework/FastCast.h"
#include "framework/StringsAdapter.h"
#include "framework/TextFormat.h"
#include "framework/TextHelpers.h"
#include "framework/TimeHelpers.h"
#include "framework/Translation.h"
#include "interfaces/MultiPlaylist.h"
#include "model/Playlist.h"
#include "model/PlaylistItemFactory.h"

namespace tessaron {

namespace {

// The latest date-time there is (late on 31 December 9999).
constexpr TDateTime kLatestDateTime = 2958465.99999;

// Changes only a to z. Bytes of multi-byte characters pass through untouched, so the text stays
// valid UTF-8, but "é" and "É" remain different keys.
std::string UpperASCII(std::string iText) {
  for (char& c : iText)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return iText;
}

std::string LowerASCII(std::string iText) {
  for (char& c : iText)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return iText;
}

// An integer setting; iDefault when missing or not a whole number.
int32_t SettingOr(const std::string& iText, int32_t iDefault) {
  try {
    return DocStrToInt(Trim(iText));
  } catch (const std::exception&) {
    return iDefault;
  }
}

// The time of day of a date-time: 45000.75 gives 0.75, which is 18:00. Because of floor the result
// lies from 0 up to but not including 1 for negative values too.
double DayFraction(double iValue) { return iValue - std::floor(iValue); }

bool IsFixedTiming(TTiming iTiming) { return iTiming == timHard || iTiming == timSoft; }

// The seed of an hour without a fixed one: the low half of a fast-running
// counter.
uint32_t ClockSeed() {
  return uint32_t(uint64_t(std::chrono::high_resolution_clock::now().time_since_epoch().count()) & 0xFFFFFFFFu);
}

}  // namespace

// ---- caches ---------------------------------------------------------------------

struct TDBPlaylistGenerator::TItemCacheEntry {
  std::string ID;
  TPlaylistItemType ItemType = pitUnknown;
  std::string Artist;
  std::string Title;
  // Empty until ItemArtistKeys first needs it; items that are never scored are never split.
  std::optional<std::vector<std::string>> ArtistKeys;
  // Attribute names in lower case (looked up without regard to case).
  std::optional<std::map<std::string, std::string>> Attributes;
  // Starts with the value the store reports and is set to the slot by each pick. It is the sort
  // key of the folders and the basis of the track separation.
  TDateTime LastUse = 0;
  // Loaded at the first pick and kept as a master copy; playlists receive clones of it.
  TRef<IPlaylistItem> Item;
  // One bit per hour of the week, counted from Monday 0:00. Wednesday 14:00 is bit 2 * 24 + 14 =
  // 62. All bits set means no restriction.
  std::bitset<168> RestrictionHours = std::bitset<168>().set();
  // The start is inclusive and the end exclusive: an item is allowed when NotBefore <= slot <
  // NotAfter.
  TDateTime RestrictionNotBefore = 0;
  TDateTime RestrictionNotAfter = kLatestDateTime;
};

// Points into fItemCache, where an item has a single entry however many folders list it, so a pick
// in one folder also changes its last use in the others. The pointer stays valid because the cache
// owns its entries through unique_ptr.
struct TDBPlaylistGenerator::TFolderItem {
  TItemCacheEntry* Item = nullptr;
  // The total penalty from the current hour's scan; -1 when the item has not been scored in this
  // hour.
  int64_t Penalty = -1;
};

struct TDBPlaylistGenerator::TFolderCacheEntry {
  std::string ID;
  // Ordered by last use, the oldest first. LoadFolder sorts the list and PickRandom moves its pick
  // to the end; the early stop of the scan depends on this order.
  std::vector<TFolderItem> Items;
  TRef<IPlaylistItem> Opener;
  TRef<IPlaylistItem> Closer;
};

// One generated entry with its opener and closer.  An error placeholder is
// left out of the result; an all-from-sub-playlist entry stands for its
// items.
struct TDBPlaylistGenerator::TEntry {
  TRef<IPlaylistItem> Item;
  TRef<IPlaylistItem> Opener;
  TRef<IPlaylistItem> Closer;
  bool Error = false;
  TRef<IPlaylist> AllFrom;
};

// Holds what belongs to one hour only and is discarded with it, unlike the item and folder caches
// of the generator.
struct TDBPlaylistGenerator::TCallState {
  TDateTime Slot = 0;
  TRef<IDBTemplate> Template;
  std::string TemplateName;
  int32_t Position = 0;  // of the item being generated, from 0
  TRef<IStrings> Warnings;
  // Contents are loaded on first use and then consumed by the template entries, so a later entry
  // that names the same sub-playlist sees only what is left.
  std::map<int32_t, TRef<IPlaylist>> SubPlaylists;
  // The index is 2 for optional plus 1 for non-fixed. Filling and final ordering both compute it
  // and have to agree.
  std::vector<TEntry> Buckets[4];  // mandatory fixed, mandatory non-fixed, optional fixed, optional non-fixed
};

std::string TSeparationReport::Text() const {
  std::string rules;
  for (const TSeparationShortfall& s : Shortfalls) {
    if (!rules.empty()) rules += "; ";
    std::string what = s.Rule == "track" ? Translate("track") : s.Rule == "artist" ? Translate("artist") + " \"" + s.Subject + "\""
                                                                                   : Translate("title") + " \"" + s.Subject + "\"";
    rules += FormatMessageText(Translate("%s %s h short (last used %s h before)"),
                               {what, std::to_string(s.HoursShort), std::to_string(s.HoursSince)});
  }
  return FormatMessageText(Translate("Separation not kept for \"%s - %s\" (template \"%s\", slot \"%d\"): %s"),
                           {Artist, Title, TemplateName, std::to_string(Position), rules});
}

// ---- construction ---------------------------------------------------------------

TDBPlaylistGenerator::TDBPlaylistGenerator(const TRef<IInstanceData>& iInstance, const TRef<IDBConnection>& iDatabase,
                                           TDateTime iReferenceSlot)
    : fInstance(iInstance), fDatabase(iDatabase), fReferenceSlot(iReferenceSlot) {
  // A setting that is missing or not a whole number falls back to its default and does not stop
  // the construction.
  const auto setting = [&](const char* iName, int32_t iDefault) {
    return SettingOr(fDatabase->GetConfigValue(iName, ""), iDefault);
  };
  fArtist = {setting("ArtistSeparation", DefaultArtistSeparation),
             setting("ArtistSeparationPenalty", DefaultArtistSeparationPenalty)};
  fTitle = {setting("TitleSeparation", DefaultTitleSeparation),
            setting("TitleSeparationPenalty", DefaultTitleSeparationPenalty)};
  fTrack = {setting("TrackSeparation", DefaultTrackSeparation),
            setting("TrackSeparationPenalty", DefaultTrackSeparationPenalty)};
  // Splits at "/", ";", "&", "feat." and "and", ignoring case. The last three need white space on
  // both sides, so "Anderson" stays whole, while "A feat. B" gives two artists and "AC/DC" gives
  // "AC" and "DC".
  fArtistSplitRegExpr.SetExpression("(?i)\\s*(/|\\s+&\\s+|\\s+feat\\.\\s+|\\s+and\\s+|;)\\s*");
  fOptions = GetDBSchedulerOptions(fDatabase, TDBSchedulerOptions{dbsoErrorWhenMissing, dbsoNoErrorsIfOptional});
  fSubPlaylists = fDatabase->GetSubPlaylists();

  // The groups must be complete before the last uses are read below, because GetArtistKeys expands
  // each artist name through them. Every name in a group is split as well, so a group is a flat
  // list of keys.
  if (TRef<IPersistentArray> groups = Request("/artistgroups/")->AsArray()) {
    for (int32_t g = 0; g < groups->GetCount(); ++g) {
      std::vector<std::string> keys;
      if (TRef<IPersistentArray> artists = groups->GetItem(g)->AsArray())
        for (int32_t a = 0; a < artists->GetCount(); ++a) {
          TRef<IPersistentString> text = artists->GetItem(a)->AsString();
          if (text) SplitArtist(text->GetValue(), keys);
        }
      fArtistGroups.push_back(std::move(keys));
    }
  }
  const auto readLastUses = [&](const char* iURL, bool iArtists) {
    TRef<IPersistentArray> rows = Request(iURL, ReferenceParameters(true))->AsArray();
    if (!rows) return;
    for (int32_t i = 0; i < rows->GetCount(); ++i) {
      TRef<IPersistentObject> o = rows->GetItem(i)->AsObject();
      if (!o) continue;
      const TDateTime lastUse = DocParseDateTime(o->FindString("LastUse", ""));
      const std::string name = o->FindString("Name", "");
      const auto store = [&](const std::string& iKey) {
        auto& cache = iArtists ? fArtistCache : fTitleCache;
        auto [it, added] = cache.emplace(iKey, lastUse);
        // Several rows can lead to the same key, and the latest use counts. If "A & B" was last
        // used on Monday and "A" on Tuesday, the key "A" keeps Tuesday.
        if (!added && lastUse > it->second) it->second = lastUse;
      };
      if (iArtists) {
        for (const std::string& key : GetArtistKeys(name, true)) store(key);
      } else {
        // Titles are stored as they are, without splitting or changing case, and are looked up in
        // the same form by PenaltyOf and Shortfalls.
        store(name);
      }
    }
  };
  readLastUses("/artists/", true);
  readLastUses("/titles/", false);
}

TDBPlaylistGenerator::~TDBPlaylistGenerator() = default;

TRef<IPersistentStorage> TDBPlaylistGenerator::Request(const std::string& iURL, const TRef<IStrings>& iParameters) {
  return fDatabase->ProcessRequest("GET", iURL, nullptr, iParameters);
}

// Last uses are asked for relative to the reference slot given to the constructor, not to the hour
// being generated. What this generator picks later is tracked in its own caches.
TRef<IStrings> TDBPlaylistGenerator::ReferenceParameters(bool iWithGetLastUse) {
  TRef<IStrings> parameters(new TStringsAdapter());
  if (iWithGetLastUse) parameters->AddValue("get", "lastuse");
  parameters->AddValue("reference", DocFormatDateTime(fReferenceSlot));
  return parameters;
}

// ---- artist keys --------------------------------------------------------------------

void TDBPlaylistGenerator::SplitArtist(const std::string& iText, std::vector<std::string>& ioKeys) {
  std::vector<std::string> pieces = fArtistSplitRegExpr.Split(iText);
  // No separator was found, so the text is one key. An empty artist also yields one key, the empty
  // string.
  if (pieces.size() <= 1) {
    ioKeys.push_back(UpperASCII(pieces.empty() ? iText : pieces[0]));
    return;
  }
  // Each piece is split again until no separator is left in it. Pieces are shorter than the text
  // they come from, so the recursion ends.
  for (const std::string& piece : pieces) SplitArtist(piece, ioKeys);
}

// With iExpandGroups a key that belongs to a group is replaced by all members of the group, itself
// included. With a group of A and B, "A & C" gives A, B and C, so playing A also holds back B. A
// key found in several groups adds the members of each, and the result may contain duplicates.
std::vector<std::string> TDBPlaylistGenerator::GetArtistKeys(const std::string& iArtist, bool iExpandGroups) {
  std::vector<std::string> keys;
  SplitArtist(iArtist, keys);
  if (!iExpandGroups) return keys;
  std::vector<std::string> result;
  for (const std::string& key : keys) {
    bool inGroup = false;
    for (const std::vector<std::string>& group : fArtistGroups) {
      if (std::find(group.begin(), group.end(), UpperASCII(key)) == group.end()) continue;
      inGroup = true;
      result.insert(result.end(), group.begin(), group.end());
    }
    if (!inGroup) result.push_back(key);
  }
  return result;
}

// The keys can be kept for the generator's lifetime because the artist groups are filled only in
// the constructor.
const std::vector<std::string>& TDBPlaylistGenerator::ItemArtistKeys(TItemCacheEntry& ioItem) {
  if (!ioItem.ArtistKeys) ioItem.ArtistKeys = GetArtistKeys(ioItem.Artist, true);
  return *ioItem.ArtistKeys;
}

// ---- penalties ------------------------------------------------------------------------

int64_t TDBPlaylistGenerator::HoursSince(TDateTime iSlot, TDateTime iTime) {
  // nearbyint rounds halves to even in the default rounding mode.
  return int64_t(std::nearbyint((iSlot - iTime) * 24.0));
}

// Each broken rule adds its missing hours times its penalty. With a track separation of 4 hours
// and a penalty of 10, a last use 1 hour ago adds (4 - 1) * 10 = 30. The artist rule is added once
// per entry of iArtistLastUses, so several recent artists add up. The track share is also returned
// separately because PickRandom ends its scan by it.
TDBPlaylistGenerator::TPenalty TDBPlaylistGenerator::ComputePenalty(
    const TSeparation& iTrack, const TSeparation& iArtist, const TSeparation& iTitle, TDateTime iSlot,
    TDateTime iItemLastUse, const std::vector<TDateTime>& iArtistLastUses, TDateTime iTitleLastUse) {
  TPenalty result;
  const int64_t trackHours = HoursSince(iSlot, iItemLastUse);
  if (trackHours <= iTrack.Hours) result.Track = (iTrack.Hours - trackHours) * iTrack.Penalty;
  result.Total = result.Track;
  for (TDateTime lastUse : iArtistLastUses) {
    const int64_t h = HoursSince(iSlot, lastUse);
    if (h <= iArtist.Hours) result.Total += (iArtist.Hours - h) * iArtist.Penalty;
  }
  const int64_t h = HoursSince(iSlot, iTitleLastUse);
  if (h <= iTitle.Hours) result.Total += (iTitle.Hours - h) * iTitle.Penalty;
  return result;
}

TDBPlaylistGenerator::TPenalty TDBPlaylistGenerator::PenaltyOf(TItemCacheEntry& ioItem, TDateTime iSlot) {
  // The vector is a member reused to avoid an allocation per scored item, so its content is valid
  // only until the next call.
  fArtistLastUses.clear();
  for (const std::string& key : ItemArtistKeys(ioItem)) {
    auto it = fArtistCache.find(key);
    // An artist that is not in the cache counts as last used at date 0. For a present-day slot
    // that is about a million hours ago, far outside an ordinary separation.
    fArtistLastUses.push_back(it == fArtistCache.end() ? 0 : it->second);
  }
  auto it = fTitleCache.find(ioItem.Title);
  return ComputePenalty(fTrack, fArtist, fTitle, iSlot, ioItem.LastUse, fArtistLastUses,
                        it == fTitleCache.end() ? 0 : it->second);
}

// Explains a penalty rule by rule for the warnings. It must run before the pick is recorded, as
// the item's last use would otherwise equal the slot. The strict comparison matches
// ComputePenalty, where a distance of exactly the required hours adds 0.
std::vector<TSeparationShortfall> TDBPlaylistGenerator::Shortfalls(TItemCacheEntry& ioItem, TDateTime iSlot) {
  std::vector<TSeparationShortfall> result;
  const auto check = [&](const char* iRule, const std::string& iSubject, TDateTime iLastUse, int32_t iHours) {
    const int64_t h = HoursSince(iSlot, iLastUse);
    if (h < iHours) result.push_back({iRule, iSubject, h, iHours - h});
  };
  check("track", ioItem.ID, ioItem.LastUse, fTrack.Hours);
  std::unordered_set<std::string> seen;
  for (const std::string& key : ItemArtistKeys(ioItem)) {
    // Group expansion can repeat a key; each artist is to be named once in a report.
    if (!seen.insert(key).second) continue;
    auto it = fArtistCache.find(key);
    check("artist", key, it == fArtistCache.end() ? 0 : it->second, fArtist.Hours);
  }
  auto it = fTitleCache.find(ioItem.Title);
  check("title", ioItem.Title, it == fTitleCache.end() ? 0 : it->second, fTitle.Hours);
  return result;
}

// ---- folders -------------------------------------------------------------------------

bool TDBPlaylistGenerator::FolderExists(const std::string& iFolderID) {
  // The folder list is read at the first question and kept, so folders created later in the run
  // are not seen. The name part of each list entry holds the folder ID.
  if (!fKnownFolders) {
    fKnownFolders.emplace();
    TRef<IStrings> folders = fDatabase->GetFolders(true);
    for (int32_t i = 0; i < folders->GetCount(); ++i) fKnownFolders->push_back(folders->GetName(i));
  }
  return std::find(fKnownFolders->begin(), fKnownFolders->end(), iFolderID) != fKnownFolders->end();
}

void TDBPlaylistGenerator::SortFolder(std::vector<TFolderItem>& ioItems, int32_t iLeft, int32_t iRight) {
  // A quicksort that scans from both ends; entries of equal last use keep
  // the random order of the shuffle before it.
  int32_t left = iLeft;
  int32_t i = 0;
  do {
    i = left;
    int32_t j = iRight;
    // The pivot is copied by value because the swaps below may move the element it came from. Its
    // value also stops both inner scans, so they need no bounds check.
    const TDateTime pivot = ioItems[size_t(left + (iRight - left) / 2)].Item->LastUse;
    do {
      while (ioItems[size_t(i)].Item->LastUse < pivot) ++i;
      while (ioItems[size_t(j)].Item->LastUse > pivot) --j;
      if (i <= j) {
        if (i != j) std::swap(ioItems[size_t(i)], ioItems[size_t(j)]);
        ++i;
        --j;
      }
    } while (i <= j);
    // Recursion sorts the left part, while the outer loop goes on with the right part from i.
    if (left < j) SortFolder(ioItems, left, j);
    left = i;
  } while (i < iRight);
}

// Reads a folder once per generator: its rows, restrictions and jingles, then shuffles and sorts
// it by last use. The folder enters the cache only at the end, so after an error nothing half
// loaded is found there and the next call reads it again.
TDBPlaylistGenerator::TFolderCacheEntry& TDBPlaylistGenerator::LoadFolder(const std::string& iFolderID) {
  auto found = fFolderCache.find(iFolderID);
  if (found != fFolderCache.end()) return *found->second;
  auto folder = std::make_unique<TFolderCacheEntry>();
  folder->ID = iFolderID;
  TRef<IStrings> parameters(new TStringsAdapter());
  parameters->AddValue("reference", DocFormatDateTime(fReferenceSlot));
  if (TRef<IPersistentArray> rows = Request("/folders/" + iFolderID + "/items/", parameters)->AsArray()) {
    folder->Items.reserve(size_t(rows->GetCount()));
    for (int32_t i = 0; i < rows->GetCount(); ++i) {
      TRef<IPersistentObject> o = rows->GetItem(i)->AsObject();
      if (!o) continue;
      const std::string id = o->FindString("_id", "");
      // An item already known from another folder keeps its entry. Its last use is not read again,
      // since a pick of this run may have set it later than the store knows.
      std::unique_ptr<TItemCacheEntry>& slot = fItemCache[id];
      if (!slot) {
        slot = std::make_unique<TItemCacheEntry>();
        slot->ID = id;
        slot->LastUse = DocParseDateTime(o->FindString("LastUse", ""));
        slot->Artist = o->FindString("Artist", "");
        slot->Title = o->FindString("Title", "");
        slot->ItemType = TEnum<TPlaylistItemType>::FromKey(o->FindString("Type", ""), pitUnknown);
      }
      TItemCacheEntry& entry = *slot;
      TRef<IPersistentObject> restrictions;
      entry.RestrictionHours.set();
      entry.RestrictionNotBefore = 0;
      entry.RestrictionNotAfter = kLatestDateTime;
      if (o->FindObject("Restrictions", restrictions) && restrictions) {
        const std::string hours = restrictions->FindString("Hours", "");
        // Character h is hour h of the week and only "1" allows it. A string shorter than 168
        // leaves the remaining hours allowed, because all bits were set before.
        for (size_t h = 0; h < hours.size() && h < 168; ++h) entry.RestrictionHours[h] = hours[h] == '1';
        entry.RestrictionNotBefore = DocParseDateTime(restrictions->FindString("NotBefore", ""));
        // A missing or unreadable end is none.
        const TDateTime notAfter = DocParseDateTime(restrictions->FindString("NotAfter", ""));
        if (notAfter != 0) entry.RestrictionNotAfter = notAfter;
      }
      folder->Items.push_back({&entry, -1});
    }
  }
  if (TRef<IPersistentObject> config = Request("/folders/" + iFolderID + "/config/")->AsObject()) {
    TRef<IStrings> names = config->GetNames();
    for (int32_t i = 0; i < names->GetCount(); ++i) {
      const std::string name = names->GetItem(i);
      if (name != "Opener" && name != "Closer") continue;
      TRef<IPersistentString> value = config->GetValue(name)->AsString();
      const std::string id = value ? value->GetValue() : std::string();
      try {
        (name == "Opener" ? folder->Opener : folder->Closer) = CreateDatabaseItem(id);
      } catch (const std::exception& e) {
        // Raised as Exception with the folder named, whereas the handler around a template entry
        // in GenerateSinglePlaylist catches EMessage.
        throw Exception(FormatMessageText(Translate(name == "Opener" ? "Error loading opener jingle for folder %s: %s"
                                                                     : "Error loading closer jingle for folder %s: %s"),
                                          {iFolderID, e.what()}));
      }
    }
  }
  const int32_t n = int32_t(folder->Items.size());
  // A Fisher-Yates shuffle: position i swaps with a random position from i to n - 1. It comes
  // before the sort so that items with the same last use, such as those never played, do not
  // simply follow the order of the rows. It draws n random numbers, so with a fixed seed the later
  // picks depend on which folders were loaded before.
  for (int32_t i = 0; i < n; ++i) std::swap(folder->Items[size_t(i)], folder->Items[size_t(i + fRandom.Next(n - i))]);
  if (n > 1) SortFolder(folder->Items, 0, n - 1);
  // The reference remains valid after the move, since only the owning pointer goes into the map
  // and the object stays where it is.
  TFolderCacheEntry& result = *folder;
  fFolderCache.emplace(iFolderID, std::move(folder));
  return result;
}

// ---- one hour ---------------------------------------------------------------------------

TRef<IDBTemplate> TDBPlaylistGenerator::FindTemplate(const std::string& iTemplateID) {
  // A template is loaded once per generator, so a template changed during the run has no effect on
  // later hours.
  for (const TRef<IDBTemplate>& t : fTemplateCache)
    if (t->GetID() == iTemplateID) return t;
  TRef<IDBTemplate> loaded;
  try {
    loaded = fDatabase->LoadTemplate(iTemplateID);
  } catch (const std::exception& e) {
    // Name the template: the list of templates still reads when its XML
    // does not.
    std::string name;
    // Failing to find the name must not hide the real error, so an exception here is dropped and
    // the message shows an empty name.
    try {
      if (TRef<IPersistentArray> list = Request("/hourtemplates/")->AsArray())
        for (int32_t i = 0; i < list->GetCount(); ++i) {
          TRef<IPersistentObject> o = list->GetItem(i)->AsObject();
          if (o && o->FindString("_id", "") == iTemplateID) name = o->FindString("Name", "");
        }
    } catch (const std::exception&) {
    }
    throw Exception(
        FormatMessageText(Translate("Cannot load hour template \"%s\" (ID %s): %s"), {name, iTemplateID, e.what()}));
  }
  // The cache is searched by this ID; without it the next hour might not find the template and
  // would load it again.
  loaded->SetID(iTemplateID);
  fTemplateCache.push_back(loaded);
  return loaded;
}

// Returns a usable item or throws, never null. A missing item is always reported as EMessage, the
// kind that GenerateSinglePlaylist handles for one entry.
TRef<IPlaylistItem> TDBPlaylistGenerator::CreateDatabaseItem(const std::string& iID) {
  TRef<IPlaylistItem> item;
  try {
    item = fDatabase->CreatePlaylistItem(iID);
  } catch (const EInvalidItem& e) {
    // An item deleted since the template or folder named it is missing like
    // any other: reported for its entry, the rest of the hour goes on.
    throw EMessage(e.what());
  }
  if (!item) throw EMessage(FormatMessageText(Translate("Invalid ID: %s"), {iID}));
  return item;
}

// Timing is set on the items placed in a playlist, so a cached item or jingle must be cloned for
// each use. A null item gives null.
TRef<IPlaylistItem> TDBPlaylistGenerator::CloneItem(const TRef<IPlaylistItem>& iItem) {
  return iItem ? FastSupports<IPlaylistItem>(iItem->Clone()) : TRef<IPlaylistItem>();
}

// Loads the stored sub-playlist of this hour at the first use and returns the same object
// afterwards. Callers remove what they take, which is how two entries avoid using the same items.
// A sub-playlist without stored content becomes an empty temporary one, so the result is not null.
TRef<IPlaylist> TDBPlaylistGenerator::SubPlaylistContent(TCallState& ioCall, int32_t iNumber) {
  TRef<IPlaylist>& content = ioCall.SubPlaylists[iNumber];
  if (!content) content = fDatabase->GetPlaylistEx(ioCall.Slot, fDatabase->GetStation(), iNumber);
  if (!content) content = CreateTemporaryPlaylist(fInstance);
  return content;
}

bool TDBPlaylistGenerator::PassesFilters(TCallState& ioCall, TItemCacheEntry& ioItem,
                                         const std::vector<std::pair<std::string, std::string>>& iFilters) {
  if (!ioItem.Attributes) {
    // Attributes cost one request per item, so they are fetched only when a filter is checked and
    // then kept for later hours. The map is created before the request; an item without attributes
    // keeps it empty.
    ioItem.Attributes.emplace();
    TRef<IPersistentObject> values = Request("/items/" + ioItem.ID + "/attributes")->AsObject();
    if (values) {
      TRef<IStrings> names = values->GetNames();
      for (int32_t i = 0; i < names->GetCount(); ++i) {
        const std::string name = names->GetItem(i);
        TRef<IPersistentStorage> value = values->GetValue(name);
        std::string text;
        if (value && value->GetType() == ptString)
          text = value->AsString()->GetValue();
        else if (value && value->GetType() == ptNumber)
          text = FormatFloatInvariant(value->AsNumber()->GetValue());
        ioItem.Attributes->emplace(LowerASCII(name), text);
      }
    }
  }
  // All filters must hold. A leading "!" negates and a following "~" searches within the value:
  // "rock" needs exactly that value, "~live" a value containing it, and "!~live" a value without
  // it. Values are compared with regard to case, attribute names are not.
  for (const auto& [name, expanded] : iFilters) {
    std::string text = expanded;
    const bool negate = !text.empty() && text[0] == '!';
    if (negate) text.erase(0, 1);
    auto it = ioItem.Attributes->find(LowerASCII(name));
    // A missing attribute reads as an empty value, so an empty filter accepts it and "!rock" does
    // too.
    const std::string value = it == ioItem.Attributes->end() ? std::string() : it->second;
    bool test = false;
    if (!text.empty() && text[0] == '~') {
      const std::string search = text.substr(1);
      // A "~" without any text matches nothing, although an empty search string would be found in
      // every value.
      test = !search.empty() && value.find(search) != std::string::npos;
    } else {
      test = value == text;
    }
    if (test == negate) return false;
  }
  return true;
}

// Scans the folder from the longest unused item on, collects the items with the lowest penalty and
// draws one with a preference for the front. The pick is recorded at once in the item's last use
// and in the folder order. Artist and title are recorded by GenerateSinglePlaylist, which does so
// for every kind of entry.
TRef<IPlaylistItem> TDBPlaylistGenerator::PickRandom(TCallState& ioCall, const TRef<IRandomDBTemplateItem>& iItem,
                                                     TEntry& ioEntry) {
  const std::string folderID = iItem->GetFolder();
  TFolderCacheEntry& folder = LoadFolder(folderID);
  if (folder.Items.empty()) {
    // The store is asked about the folder only in this case, to tell a deleted folder from an
    // empty one in the message.
    if (!FolderExists(folderID))
      throw EMessage(FormatMessageText(Translate("The referenced folder %s does not exist."), {folderID}));
    throw EMessage(Translate("The referenced folder is empty."));
  }
  std::vector<std::pair<std::string, std::string>> filters;
  {
    TRef<IStrings> attributes = iItem->GetAttributes();
    // Placeholders are expanded for the slot once per pick.
    for (int32_t i = 0; i < attributes->GetCount(); ++i)
      filters.emplace_back(attributes->GetName(i), ExpandPlaceholders(attributes->GetValueFromIndex(i), fInstance,
                                                                      nullptr, "", ioCall.Slot, 0));
  }
  const TPlaylistItemType wanted = iItem->GetItemType();
  const int32_t n = int32_t(folder.Items.size());
  // The number of penalty-free candidates that suffices, a quarter of the folder up to 32, plus
  // one. A folder of 40 items gives min(10, 32) + 1 = 11.
  const int32_t enough = std::min(n / 4, 32) + 1;
  const TDateTime slot = ioCall.Slot;
  // ISO weekdays run from 1 for Monday, whereas the restriction bits start at 0.
  const int32_t weekday = ISODayOfWeek(slot) - 1;
  const int32_t hour = DecodeDateTime(slot).Hour;
  int64_t best = INT32_MAX;
  int32_t scanned = 0;
  std::vector<int32_t> candidates;
  for (int32_t j = 0; j < n; ++j) {
    TFolderItem& folderItem = folder.Items[size_t(j)];
    TItemCacheEntry& item = *folderItem.Item;
    if (wanted != pitUnknown && item.ItemType != wanted) continue;
    if (!item.RestrictionHours[size_t(weekday * 24 + hour)] || slot < item.RestrictionNotBefore ||
        slot >= item.RestrictionNotAfter)
      continue;
    if (!filters.empty() && !PassesFilters(ioCall, item, filters)) continue;
    ++scanned;
    const TPenalty p = PenaltyOf(item, slot);
    const int64_t penalty = p.Total;
    folderItem.Penalty = penalty;
    // Items come in the order of last use, so the track share does not fall from here on. The
    // total includes that share, so with penalties that are not negative no later item can match
    // the best one found.
    if (p.Track > best) break;
    // A lower penalty discards the candidates so far; an equal one joins them below. All
    // candidates thus share the same penalty.
    if (penalty < best) {
      best = penalty;
      candidates.clear();
    }
    if (penalty == best) candidates.push_back(j);
    // Nothing beats a penalty of 0, so the scan ends once there are more than enough candidates.
    // In the folder of 40 items that is at the twelfth.
    if (best == 0 && int32_t(candidates.size()) > enough) break;
  }
  if (candidates.empty()) throw EMessage(Translate("Did not find any item that matches all filters."));
  // Only the first quarter of the candidates, at most 33 of them, takes part in the draw. Twelve
  // candidates give m = 3, so positions 0 to 3.
  const int32_t m = std::min(int32_t(candidates.size()) / 4, 32);
  int32_t chosen = m;
  // One coin toss per position, and the first success wins, so the longest unused items are
  // preferred. With m = 3 the chances are 1/2, 1/4, 1/8 and 1/8; the last position also gets the
  // case in which every toss fails.
  for (int32_t k = 0; k <= m; ++k)
    if (fRandom.Next(2) == 1) {
      chosen = k;
      break;
    }
  const int32_t index = candidates[size_t(chosen)];
  TItemCacheEntry& picked = *folder.Items[size_t(index)].Item;
  std::vector<TSeparationShortfall> shortfalls;
  // Has to come before the last use is overwritten below, or the track would seem to have been
  // played 0 hours ago.
  if (best > 0 && ReportsSeparation(picked.ItemType)) shortfalls = Shortfalls(picked, slot);
  if (!picked.Item) picked.Item = CreateDatabaseItem(picked.ID);
  TRef<IPlaylistItem> result = CloneItem(picked.Item);
  picked.LastUse = slot;
  // The pick now has the latest use, so moving it to the end keeps the folder sorted without a new
  // sort. The copy is needed because erase shifts the elements.
  TFolderItem moved = folder.Items[size_t(index)];
  folder.Items.erase(folder.Items.begin() + index);
  folder.Items.push_back(moved);
  // Jingles named by the template entry were set before this call and take precedence; those of
  // the folder only fill the gaps.
  if (!ioEntry.Opener) ioEntry.Opener = folder.Opener;
  if (!ioEntry.Closer) ioEntry.Closer = folder.Closer;
  result->GetAttributes()->SetValue("$$$FROMFOLDER$$$", folderID);
  // The trace holds the number of items that passed type, restrictions and filters, then the
  // candidates, the size of the draw and the chosen position.
  fScanTraces.push_back({folderID, scanned, int32_t(candidates.size()), m + 1, chosen, best, picked.ID});
  if (!shortfalls.empty())
    fSeparationReports.push_back(
        {ioCall.TemplateName, ioCall.Position + 1, picked.ID, picked.Artist, picked.Title, std::move(shortfalls)});
  return result;
}

// Tries the template item's interfaces one after the other and returns the item for the first that
// fits. Jingles from a folder and the content of a whole sub-playlist come back through ioEntry.
// Kinds that take items out of a sub-playlist change the content shared by the rest of the hour.
TRef<IPlaylistItem> TDBPlaylistGenerator::ProduceEntry(TCallState& ioCall, const TRef<IDBTemplateItem>& iItem,
                                                       TEntry& ioEntry) {
  if (TRef<IRandomDBTemplateItem> random = Supports<IRandomDBTemplateItem>(iItem))
    return PickRandom(ioCall, random, ioEntry);
  if (TRef<ISpecificDBTemplateItem> specific = Supports<ISpecificDBTemplateItem>(iItem))
    return CreateDatabaseItem(specific->GetItem());
  if (TRef<ISubPlaylistContainerDBTemplateItem> container = Supports<ISubPlaylistContainerDBTemplateItem>(iItem)) {
    const int32_t number = container->GetSubPlaylist();
    TRef<IPlaylist> content = SubPlaylistContent(ioCall, number);
    TRef<IContainerPlaylistItem> result =
        Supports<IContainerPlaylistItem>(CreatePlaylistItemByClassID(fInstance, "Container"));
    if (!result) throw Exception("Invalid PlaylistItem Class: Container");
    result->GetPlaylist()->Copy(TRef<IPersistentList>(content), true);
    const std::string title = container->GetTitle();
    if (!title.empty())
      result->SetTitle(title);
    else if (number >= 0 && number < fSubPlaylists->GetCount())
      result->SetTitle(fSubPlaylists->GetItem(number));
    result->SetArtist(container->GetArtist());
    if (container->GetItemType() != pitUnknown) result->SetItemType(container->GetItemType());
    // The items now belong to the container; clearing the shared content keeps later entries from
    // using them again.
    content->Clear();
    return TRef<IPlaylistItem>(result);
  }
  if (TRef<INextFromSubPlaylistDBTemplateItem> next = Supports<INextFromSubPlaylistDBTemplateItem>(iItem)) {
    const int32_t number = Supports<ISubPlaylistDBTemplateItem>(iItem)->GetSubPlaylist();
    TRef<IPlaylist> content = SubPlaylistContent(ioCall, number);
    if (content->GetCount() == 0)
      throw Exception(FormatMessageText(Translate("Sub-playlist %d is empty."), {std::to_string(number)}));
    TRef<IPlaylistItem> result = content->GetItem(0);
    // Taking the first item off the list makes the next entry of this kind continue with the
    // following one.
    content->Delete(0);
    return result;
  }
  if (Supports<IAllFromSubPlaylistDBTemplateItem>(iItem)) {
    const int32_t number = Supports<ISubPlaylistDBTemplateItem>(iItem)->GetSubPlaylist();
    TRef<IPlaylist> content = SubPlaylistContent(ioCall, number);
    ioEntry.AllFrom = CreateTemporaryPlaylist(fInstance);
    ioEntry.AllFrom->Copy(TRef<IPersistentList>(content), true);
    content->Clear();
    // The entry itself is a carrier of timing; it never reaches the result.
    return CreatePlaylistItemByClassID(fInstance, "Dummy");
  }
  if (TRef<IRegionContainerDBTemplateItem> region = Supports<IRegionContainerDBTemplateItem>(iItem)) {
    TRef<IRegionContainerPlaylistItem> result =
        Supports<IRegionContainerPlaylistItem>(CreatePlaylistItemByClassID(fInstance, "RegionContainer"));
    if (!result) throw Exception("Invalid PlaylistItem Class: RegionContainer");
    TRef<IStrings> regions = fInstance->GetRegions();
    const int32_t regionCount = regions ? regions->GetCount() : 1;
    // Starts at 1, so region 0 gets no content here. With three regions, regions 1 and 2 are
    // filled. The limit of 255 keeps the index within uint8_t, and without a region list the loop
    // does not run.
    for (int32_t r = 1; r <= regionCount - 1 && r <= 255; ++r) {
      TRef<IPlaylist> content = SubPlaylistContent(ioCall, region->GetSubPlaylist(uint8_t(r)));
      result->GetContent(uint8_t(r))->Copy(TRef<IPersistentList>(content), true);
    }
    if (!region->GetTitle().empty()) result->SetTitle(region->GetTitle());
    result->SetArtist(region->GetArtist());
    if (region->GetItemType() != pitUnknown) result->SetItemType(region->GetItemType());
    result->SetAutoFillMethod(region->GetAutoFillMethod());
    return TRef<IPlaylistItem>(result);
  }
  throw Exception(Translate("Don't know how to handle template item."));
}

// Generates the entries into four buckets, puts them in the order of the template and then builds
// the playlist with jingles and timing. Entries are generated by importance and not by position,
// so mandatory ones get the first choice of items. iTargetDuration limits only the optional
// entries. oWarnings is replaced by a new list.
TRef<IPlaylist> TDBPlaylistGenerator::GenerateSinglePlaylist(const std::string& iTemplateID, TDateTime iSlot,
                                                             double iTargetDuration, TRef<IStrings>& oWarnings) {
  // Without a fixed seed every hour is seeded anew. A fixed seed is set only before the first
  // hour, and later hours continue its random sequence, so a run repeats only as a whole.
  if (!fFixedSeed) {
    fRandom.SetSeed(ClockSeed());
  } else if (!fSeeded) {
    fRandom.SetSeed(*fFixedSeed);
    fSeeded = true;
  }
  fLastSeed = fRandom.GetSeed();
  fMissingCount = 0;
  fLastDuration = 0;
  oWarnings = TRef<IStrings>(new TStringsAdapter());
  fSeparationReports.clear();
  fScanTraces.clear();
  // Folders stay cached between hours, so the penalties of the previous hour have to be marked as
  // not scored.
  for (auto& [id, folder] : fFolderCache)
    for (TFolderItem& item : folder->Items) item.Penalty = -1;
  double duration = 0;

  TCallState call;
  call.Slot = iSlot;
  call.Warnings = oWarnings;
  TRef<IPlaylist> result = CreatePlaylist(fInstance);
  call.Template = FindTemplate(iTemplateID);
  call.TemplateName = call.Template->GetName();
  const int32_t count = call.Template->GetCount();
  std::vector<TRef<IDBTemplateItem>> items;
  for (int32_t i = 0; i < count; ++i) items.push_back(call.Template->GetItem(i));

  // Pass 1 generates the mandatory entries, pass 2 the optional fixed ones and pass 3 the optional
  // non-fixed ones.
  for (int pass = 1; pass <= 3; ++pass) {
    for (int32_t i = 0; i < count; ++i) {
      const TRef<IDBTemplateItem>& item = items[size_t(i)];
      if (!item) continue;
      const bool optional = item->GetOptional();
      const bool fixed = item->GetFixed();
      if (pass == 1 && optional) continue;
      if (pass == 2 && !(optional && fixed)) continue;
      if (pass == 3 && !(optional && !fixed)) continue;
      // Checked before each optional entry, so the last one may run over. With a target of 60
      // minutes and 58 reached, one more item of 4 minutes is added and the pass ends at 62.
      // Mandatory entries are generated even beyond the target.
      if (pass > 1 && duration >= iTargetDuration) break;
      call.Position = i;
      TEntry entry;
      try {
        // Both jingles are read before the entry is produced, because PickRandom uses the folder's
        // jingles only where none is set.
        if (item->GetOpener() > 0) entry.Opener = CreateDatabaseItem(std::to_string(item->GetOpener()));
        if (item->GetCloser() > 0) entry.Closer = CreateDatabaseItem(std::to_string(item->GetCloser()));
        entry.Item = ProduceEntry(call, item, entry);
      } catch (const EMessage& e) {
        // A failed optional entry is passed over silently when dbsoNoErrorsIfOptional is set,
        // neither warned of nor counted. Otherwise dbsoErrorWhenMissing decides whether the hour
        // ends with the error or goes on with a warning.
        if (!(optional && fOptions.Contains(dbsoNoErrorsIfOptional))) {
          const std::string text = FormatMessageText(Translate("Cannot find an item for template \"%s\", slot \"%d\": %s"),
                                                     {call.TemplateName, std::to_string(i + 1), e.what()});
          if (fOptions.Contains(dbsoErrorWhenMissing)) throw EMessage(text);
          oWarnings->Add(text);
          ++fMissingCount;
        }
        // The placeholder keeps the place of the failed entry in its bucket. Without it the
        // following fixed entries would each move up to the place before their own.
        entry.Item = CreatePlaylistItemByClassID(fInstance, "Dummy");
        if (entry.Item) entry.Item->SetTitle(Translate("Error"));
        entry.Error = true;
        // The error may have come after the sub-playlist was attached; a failed entry must not
        // bring items along.
        entry.AllFrom = nullptr;
      }
      if (!entry.Item) throw Exception("Invalid PlaylistItem Class: Dummy");
      // Played at this slot, for the picks after it in this and later hours.
      for (const std::string& key : GetArtistKeys(entry.Item->GetArtist(), true)) fArtistCache[key] = iSlot;
      fTitleCache[entry.Item->GetTitle()] = iSlot;
      // A placeholder gets no container: it is taken out at the end, its
      // jingles stay as for any failed entry.
      if (item->GetOpenerCloserContainer() && !entry.Error && !entry.AllFrom && (entry.Opener || entry.Closer)) {
        TRef<IContainerPlaylistItem> container =
            Supports<IContainerPlaylistItem>(CreatePlaylistItemByClassID(fInstance, "Container"));
        if (!container) throw Exception("Invalid PlaylistItem Class: Container");
        container->SetTitle(entry.Item->GetTitle());
        container->SetArtist(entry.Item->GetArtist());
        TRef<IPlaylist> inner = container->GetPlaylist();
        if (entry.Opener) inner->Add(TRef<IInterface>(CloneItem(entry.Opener)));
        inner->Add(TRef<IInterface>(entry.Item));
        if (entry.Closer) inner->Add(TRef<IInterface>(CloneItem(entry.Closer)));
        entry.Item = TRef<IPlaylistItem>(container);
        // The jingles are inside the container now. Clearing them here prevents them from being
        // counted and added a second time around it.
        entry.Opener = nullptr;
        entry.Closer = nullptr;
      }
      // An entry that stands for a sub-playlist counts with the durations of its items, and a
      // failed one counts nothing. Jingles outside a container are added in either case, as they
      // stay in the playlist.
      if (entry.AllFrom) {
        for (int32_t k = 0; k < entry.AllFrom->GetCount(); ++k)
          duration += entry.AllFrom->GetItem(k)->GetEffectivePlaybackDuration();
      } else if (!entry.Error) {
        duration += entry.Item->GetEffectivePlaybackDuration();
      }
      if (entry.Opener) duration += entry.Opener->GetEffectivePlaybackDuration();
      if (entry.Closer) duration += entry.Closer->GetEffectivePlaybackDuration();
      const TTiming timing = item->GetTiming();
      entry.Item->SetTiming(timing);
      if (IsFixedTiming(timing)) {
        // The template stores the fixed time relative to the hour, and the item needs a time of
        // day. For the slot 14:00 and 0:15 the sum has the fraction 0.58333 + 0.01042 = 0.59375,
        // which is 14:15. Dropping the whole days also handles a sum past midnight.
        entry.Item->SetFixTime(DayFraction(item->GetFixTime() + iSlot));
        entry.Item->SetFixTimeFrame(item->GetFixTimeFrame());
      }
      // Must give the same numbers as the bucket computed during the ordering below.
      const int bucket = pass == 1 ? (fixed ? 0 : 1) : pass == 2 ? 2 : 3;
      call.Buckets[bucket].push_back(std::move(entry));
    }
  }

  // Fixed entries keep their places; the others fill the non-fixed places
  // in random order.
  std::vector<TEntry> ordered;
  for (int32_t i = 0; i < count; ++i) {
    const TRef<IDBTemplateItem>& item = items[size_t(i)];
    if (!item) continue;
    const int bucket = (item->GetOptional() ? 2 : 0) + (item->GetFixed() ? 0 : 1);
    std::vector<TEntry>& from = call.Buckets[bucket];
    // Happens for optional places that were not generated because the target had been reached; the
    // place is simply left out.
    if (from.empty()) continue;
    // Entries of a bucket were generated in template order, so the first one left belongs to this
    // fixed place. Non-fixed places draw any entry of their bucket.
    const size_t k = item->GetFixed() ? 0 : size_t(fRandom.Next(int32_t(from.size())));
    ordered.push_back(std::move(from[k]));
    from.erase(from.begin() + std::ptrdiff_t(k));
  }

  TUpdateScope update(*result);
  for (TEntry& entry : ordered) {
    const TTiming timing = entry.Item->GetTiming();
    // The timing that an attached sub-playlist passes to its first item; it differs from the
    // entry's timing when an opener has taken over the fixed time.
    TTiming innerTiming = timing;
    if (entry.Opener) {
      TRef<IPlaylistItem> opener = CloneItem(entry.Opener);
      if (IsFixedTiming(timing)) {
        opener->SetTiming(timing);
        opener->SetFixTime(entry.Item->GetFixTime());
        opener->SetFixTimeFrame(entry.Item->GetFixTimeFrame());
        entry.Item->SetTiming(timNormal);
        // The opener carries the fixed time; what follows it does not.
        innerTiming = timNormal;
      } else if (timing == timBackTimed) {
        opener->SetTiming(timBackTimed);
      }
      result->Add(TRef<IInterface>(opener));
    }
    if (entry.AllFrom) {
      // The sub-playlist's items take the entry's place: the first one its
      // fixed time, every one its backtiming.
      for (int32_t k = 0; entry.AllFrom->GetCount() > 0; ++k) {
        // The item is taken out of the temporary list before it is added to the result, and the
        // loop ends when that list is empty. The counter k only marks the first item.
        TRef<IPlaylistItem> inner = entry.AllFrom->GetItem(0);
        entry.AllFrom->Delete(0);
        if (k == 0 && IsFixedTiming(innerTiming)) {
          inner->SetTiming(innerTiming);
          inner->SetFixTime(entry.Item->GetFixTime());
          inner->SetFixTimeFrame(entry.Item->GetFixTimeFrame());
        } else if (timing == timBackTimed) {
          inner->SetTiming(timBackTimed);
        }
        result->Add(TRef<IInterface>(inner));
      }
    } else if (!entry.Error) {
      result->Add(TRef<IInterface>(entry.Item));
    }
    if (entry.Closer) {
      TRef<IPlaylistItem> closer = CloneItem(entry.Closer);
      // A closer follows its item and gets no fixed time, but in a back-timed entry it has to be
      // back-timed like the rest.
      if (timing == timBackTimed) closer->SetTiming(timBackTimed);
      result->Add(TRef<IInterface>(closer));
    }
  }
  update.End();
  // Separation warnings are added after those about missing items, once the whole hour has been
  // generated.
  for (const TSeparationReport& report : fSeparationReports) oWarnings->Add(report.Text());
  fLastDuration = duration;
  fLastTemplateName = call.TemplateName;
  return result;
}

// Judges the hour generated last. Up to a tenth below the target is accepted: for 60 minutes, 54
// give no warning, while 50 are reported as 10 minutes short. Without a target the text is empty.
std::string TDBPlaylistGenerator::ShortHourWarning(double iTargetDuration) const {
  if (iTargetDuration <= 0 || fLastDuration >= iTargetDuration * 0.9) return {};
  return FormatMessageText(Translate("The hour of template \"%s\" lasts %s, %s short of its target of %s"),
                           {fLastTemplateName, FormatDuration("h:n!n:ss", true, fLastDuration),
                            FormatDuration("h:n!n:ss", true, iTargetDuration - fLastDuration),
                            FormatDuration("h:n!n:ss", true, iTargetDuration)});
}

// Limits only the warnings. Items of other types are scored with the same penalties in PickRandom,
// but their shortfalls are not reported.
bool TDBPlaylistGenerator::ReportsSeparation(TPlaylistItemType iType) {
  return iType == pitUnknown || iType == pitMusic || iType == pitInstrumental;
}

}  // namespace tessaron
