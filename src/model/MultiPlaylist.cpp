/*
 * Flattens playlists into one list of timed entries, each an item with metadata for its offset,
 * region and nesting level. The public add methods open an update and hand over to DoAddItem and
 * DoAddPlaylist, which call each other to walk nested containers while a running offset places the
 * items. IncUpdateState stores the total duration that GetDuration returns, and CreateCueSheet
 * turns the same offsets into track times.
 */
#include "model/MultiPlaylist.h"

#include <algorithm>
#include <cstdio>

#include "framework/FileHelpers.h"
#include "framework/StringsAdapter.h"
#include "framework/TextFormat.h"
#include "framework/TextHelpers.h"
#include "framework/Translation.h"
#include "framework/UpdateScope.h"
#include "interfaces/Exceptions.h"
#include "model/CueSheet.h"

namespace tessaron {

namespace {

}  // namespace

// The pointer is borrowed: it holds no reference, so use it only while the list keeps the entry.
// It is null for metadata of another class, which callers must test.
TMultiPlaylistItemMetadata* TMultiPlaylist::MetadataOf(int32_t iIndex) const {
  return dynamic_cast<TMultiPlaylistItemMetadata*>(MetadataAt(iIndex).get());
}

// Offset, region and level are not known yet; DoAddItem sets them through Init once the entry
// exists.
void TMultiPlaylist::CreateMetadata(const TRef<IInterface>& iItem, TRef<IInterface>& oMetadata) {
  oMetadata = TRef<IInterface>(CreateObject<TMultiPlaylistItemMetadata>(fInstance, this));
}

TRef<IPlaylistItem> TMultiPlaylist::GetItem(int32_t iIndex) {
  return Reading([&] {
    CheckIndex(iIndex, false);
    return Supports<IPlaylistItem>(ItemAt(iIndex));
  });
}

TRef<IMultiPlaylistItemMetadata> TMultiPlaylist::GetMetadata(int32_t iIndex) {
  return Reading([&] {
    CheckIndex(iIndex, false);
    return Supports<IMultiPlaylistItemMetadata>(MetadataAt(iIndex));
  });
}

TTimeValue TMultiPlaylist::GetDuration() {
  return Reading([&] { return fDuration; });
}

TByteSet TMultiPlaylist::GetRegions() {
  return Reading([&] {
    TByteSet regions;
    const int32_t count = EntryCount();
    for (int32_t i = 0; i < count; ++i)
      if (TMultiPlaylistItemMetadata* metadata = MetadataOf(i)) {
        const int32_t region = metadata->DoGetRegion();
        // Both 0 and MAX_REGIONS are valid. The check comes before the cast, which would turn a
        // negative region into a huge bit index.
        if (region < 0 || region > MAX_REGIONS)
          throw ERangeError("Range check error: region " + std::to_string(region));
        regions.set(size_t(region));
      }
    return regions;
  });
}

void TMultiPlaylist::IncUpdateState() {
  TPersistentList::IncUpdateState();
  TTimeValue duration = 0;
  const int32_t count = EntryCount();
  for (int32_t i = 0; i < count; ++i) {
    TRef<IPlaylistItem> item = Supports<IPlaylistItem>(ItemAt(i));
    TMultiPlaylistItemMetadata* metadata = MetadataOf(i);
    if (!item || !metadata) continue;
    // Entries may overlap, so the furthest end counts, not the sum: offset 0 lasting 10 and offset
    // 4 lasting 3 give 10.
    duration = std::max(duration, metadata->DoGetOffset() + item->GetEffectivePlaybackDuration());
  }
  fDuration = duration;
}

void TMultiPlaylist::AddItem(const TRef<IPlaylistItem>& iItem, TTimeValue iOffset, bool iExpand, uint8_t iRegion,
                             int32_t iLevel) {
  // The recursion stays in the Do methods, so a whole expanded tree is added within this one
  // update.
  Updating([&] { DoAddItem(iItem, iOffset, iExpand, iRegion, iLevel); });
}

void TMultiPlaylist::AddPlaylist(const TRef<IPlaylist>& iList, TTimeValue iOffset, bool iExpand, uint8_t iRegion,
                                 int32_t iLevel, TTimeValue iExtraOffset) {
  Updating([&] { DoAddPlaylist(iList, iOffset, iExpand, iRegion, iLevel, iExtraOffset); });
}

void TMultiPlaylist::DoAddItem(const TRef<IPlaylistItem>& iItem, TTimeValue iOffset, bool iExpand, uint8_t iRegion,
                               int32_t iLevel) {
  if (!iItem) return;
  if (iExpand) {
    if (TRef<IContainerPlaylistItem> container = Supports<IContainerPlaylistItem>(iItem)) {
      // The nested list keeps the caller's region. The extra offset is passed as 0, so it spaces
      // only the outer list's items.
      DoAddPlaylist(container->GetPlaylist(), iOffset, true, iRegion, iLevel + 1, 0);
      return;
    }
    if (TRef<IRegionContainerPlaylistItem> regions = Supports<IRegionContainerPlaylistItem>(iItem)) {
      // Every region's list starts at the same offset, so regions run in parallel, and k replaces
      // the caller's region.
      for (int32_t k = 1; k <= MAX_REGIONS; ++k)
        if (regions->HasContent(uint8_t(k)))
          DoAddPlaylist(regions->GetContent(uint8_t(k)), iOffset, true, uint8_t(k), iLevel + 1, 0);
      return;
    }
  }
  // Containers also arrive here when iExpand is false and then become a single entry.
  const int32_t index = Add(TRef<IInterface>(iItem));
  if (TMultiPlaylistItemMetadata* metadata = MetadataOf(index)) {
    metadata->Init(iOffset, iRegion, iLevel);
    fChanged |= PERSISTENT_CHANGE_ALL;
  }
}

void TMultiPlaylist::DoAddPlaylist(const TRef<IPlaylist>& iList, TTimeValue iOffset, bool iExpand, uint8_t iRegion,
                                   int32_t iLevel, TTimeValue iExtraOffset) {
  if (!iList) return;
  {
    TReadScope read(*iList);
    TTimeValue offset = iOffset;
    const int32_t count = iList->GetCount();
    for (int32_t i = 0; i < count; ++i) {
      TRef<IPlaylistItem> item = iList->GetItem(i);
      if (!item->IsCueable())
        throw Exception(FormatMessageText(Translate("Item '%s' is not cueable."), {item->GetSummary()}));
      // The first item of a top-level list starts where asked; every other
      // item's audio starts (at its cue-in) where the one before ended.
      if (i > 0 || iLevel > 0) offset -= item->GetCuePosition(ptCueIn);
      DoAddItem(item, offset, iExpand, iRegion, iLevel);
      // With a start of 0, a first item ending at 10 and a second with cue-in 3, the second gets
      // offset 7 and is heard from 10. A negative iExtraOffset makes neighbours overlap.
      offset += item->GetEffectivePlaybackEnd() + iExtraOffset;
    }
  }
}

TRef<IStrings> TMultiPlaylist::CreateCueSheet(const std::string& iFilename, TTimeValue iMinCueIn,
                                              const TByteSet& iRegions, TPlaylistItemTypes iItemTypes) {
  TRef<IStrings> lines(new TStringsAdapter());
  const std::string name = ExtractFileName(iFilename);
  const size_t dot = name.find_last_of('.');
  std::string type = dot == std::string::npos ? std::string() : UpperCase(name.substr(dot + 1));
  // Cue sheets name this file type WAVE, whatever the extension says.
  if (type == "WAV") type = "WAVE";
  Reading([&] {
    lines->Add("FILE " + CueSheetQuote(name) + " " + type);
    int32_t track = 0;
    const int32_t count = EntryCount();
    for (int32_t i = 0; i < count; ++i) {
      TRef<IPlaylistItem> item = Supports<IPlaylistItem>(ItemAt(i));
      TMultiPlaylistItemMetadata* metadata = MetadataOf(i);
      if (!item || !metadata) continue;
      const int32_t region = metadata->DoGetRegion();
      // An out-of-range region is skipped here, whereas GetRegions raises an error.
      if (region < 0 || region > MAX_REGIONS || !iRegions.test(size_t(region))) continue;
      if (!iItemTypes.Contains(item->GetItemType())) continue;
      // Counted after the filters, so skipped entries leave no gaps in the track numbers.
      ++track;
      // Cue-in 3 at offset 7 with iMinCueIn 2 gives 8; anything before iMinCueIn is set to 0.
      TTimeValue position = item->GetCuePosition(ptCueIn) + metadata->DoGetOffset() - iMinCueIn;
      if (position < 0) position = 0;
      char number[32];
      std::snprintf(number, sizeof number, "%02d", track);
      lines->Add(std::string("  TRACK ") + number + " AUDIO");
      // Quotes inside a title or a name would end the field early.
      lines->Add("    TITLE " + CueSheetQuote(item->GetTitle()));
      lines->Add("    PERFORMER " + CueSheetQuote(item->GetArtist()));
      lines->Add("    INDEX 01 " + CueSheetIndexTime(position));
    }
  });
  return lines;
}

TRef<IMultiPlaylist> CreateMultiPlaylist(const TRef<IInstanceData>& iInstance) {
  return TRef<IMultiPlaylist>(CreateObject<TMultiPlaylist>(iInstance));
}

}  // namespace tessaron
