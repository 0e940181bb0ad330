/*
 * Holds a separate playlist for each region and turns them into one multi-playlist whose regions
 * start together. Content playlists are created on demand, share the item's lock and are observed:
 * a change message from one sets a flag, and the next update step recalculates the item's duration
 * and start-next point from the longest contents. Building works on fresh lists, so padding a
 * short region leaves the stored contents alone. Loading and assigning replace contents through
 * the same create and drop helpers, which keep observation and slots in step. Empty contents count
 * as absent for saving, region sets and durations.
 */
#include "model/RegionContainerPlaylistItem.h"

#include <algorithm>
#include <cmath>

#include "framework/MessageQueue.h"
#include "framework/Translation.h"
#include "framework/UpdateScope.h"
#include "interfaces/Exceptions.h"
#include "model/ModelHelpers.h"
#include "model/MultiPlaylist.h"
#include "model/PlaylistItemFactory.h"

namespace tessaron {

namespace {

// Gaps no larger than this count as rounding error, so a region that is already long enough does
// not get a sliver of filler or pause.
constexpr double FLOAT_TOLERANCE = 1e-12;

// Guards the index into fContent, where slot 0 exists but is not a region. The parameter is wider
// than the uint8_t of the public methods, so that a number read from XML can be tested before it
// is narrowed.
void CheckRegion(int32_t iRegion) {
  if (iRegion < 1 || iRegion > MAX_REGIONS)
    throw ERangeError("Range check error: region " + std::to_string(iRegion));
}

// The value of a whole decimal number; false for other text.
bool ParseInteger(const std::string& iText, int64_t& oValue) {
  // Eighteen characters, sign included, cannot overflow int64_t, which holds every 18-digit
  // number; the loop below therefore needs no overflow test.
  if (iText.empty() || iText.size() > 18) return false;
  size_t i = 0;
  bool negative = false;
  if (iText[0] == '-' || iText[0] == '+') {
    negative = iText[0] == '-';
    i = 1;
  }
  // A sign with no digits after it is not a number.
  if (i >= iText.size()) return false;
  int64_t value = 0;
  for (; i < iText.size(); ++i) {
    if (iText[i] < '0' || iText[i] > '9') return false;
    value = value * 10 + (iText[i] - '0');
  }
  oValue = negative ? -value : value;
  return true;
}

// A null item gives a null clone, so AssignData can pass an unset filler without testing it first.
TRef<IPlaylistItem> CloneItem(const TRef<IPlaylistItem>& iItem) {
  return iItem ? Supports<IPlaylistItem>(iItem->Clone()) : TRef<IPlaylistItem>();
}

}  // namespace

TRegionContainerPlaylistItem::TRegionContainerPlaylistItem(const TRef<IInstanceData>& iInstance)
    : TAggregatedPlaylistItem(iInstance) {}

void TRegionContainerPlaylistItem::BeforeDestruction() {
  // Until the item is marked deleting, a change of a content playlist may
  // still start a handler on the dispatch thread (the destruction holds a
  // reference, so the handler's own one succeeds), and that handler's update
  // reads every content in IncUpdateState.  Marking takes the write lock, so
  // it waits for a handler inside its update, and no handler acts after it;
  // only then are the contents dropped.
  MarkDeleting();
  for (int32_t r = 1; r <= MAX_REGIONS; ++r)
    if (TRef<TRegionContentPlaylist> content = fContent[size_t(r)]) {
      // The local reference keeps the playlist alive while it is detached and its slot emptied, so
      // its last release here cannot happen under the slots' lock.
      DetachContent(content);
      ExchangeContent(r, nullptr);
    }
  TAggregatedPlaylistItem::BeforeDestruction();
}

TRef<TRegionContentPlaylist> TRegionContainerPlaylistItem::ExchangeContent(int32_t iRegion,
                                                                           TRef<TRegionContentPlaylist> iContent) {
  std::lock_guard g(fContentSlotsLock);
  // The swap leaves the former content in the by-value parameter, which is then returned. Nothing
  // is released while the guard is held, so a playlist's destruction never runs under this lock.
  std::swap(fContent[size_t(iRegion)], iContent);
  return iContent;
}

// Takes only the slots' lock, not the item's. Lists are appended in ascending region order, empty
// ones included, and what ioLists already held stays.
void TRegionContainerPlaylistItem::ContentLists(std::vector<TRef<IInterface>>& ioLists) {
  std::lock_guard g(fContentSlotsLock);
  for (int32_t r = 1; r <= MAX_REGIONS; ++r)
    if (TRegionContentPlaylist* content = fContent[size_t(r)].get())
      ioLists.push_back(TRef<IInterface>(static_cast<IPlaylist*>(content)));
}

bool TRegionContainerPlaylistItem::DoHasContent(int32_t iRegion) const {
  TRef<TRegionContentPlaylist> content = ContentAt(iRegion);
  return content && content->GetCount() > 0;
}

// Region 0 throws ERangeError. A content playlist that exists but has no entries gives false.
bool TRegionContainerPlaylistItem::HasContent(uint8_t iRegion) {
  CheckRegion(iRegion);
  return LockedRead(*this, [&] { return DoHasContent(iRegion); });
}

TRef<TRegionContentPlaylist> TRegionContainerPlaylistItem::EnsureContent(int32_t iRegion) {
  if (TRef<TRegionContentPlaylist> content = ContentAt(iRegion)) return content;
  // One lock for the item and its content.
  TRef<TRegionContentPlaylist> content = CreateObjectWithSharedLock<TRegionContentPlaylist>(GetLock(), fInstance);
  // Observation starts before the playlist enters its slot, so a content found in a slot is one
  // whose changes HandleMessage can be told about.
  AttachContent(content);
  ExchangeContent(iRegion, content);
  return content;
}

// An empty slot returns early and leaves fChanged as it was, so dropping a region that has no
// content does not count as a change.
void TRegionContainerPlaylistItem::DropContent(int32_t iRegion) {
  TRef<TRegionContentPlaylist> content = ContentAt(iRegion);
  if (!content) return;
  DetachContent(content);
  ExchangeContent(iRegion, nullptr);
  fChanged |= ITEM_CHANGE_ALL;
}

void TRegionContainerPlaylistItem::DropAllContent() {
  for (int32_t r = 1; r <= MAX_REGIONS; ++r) DropContent(r);
}

// Needs an update rather than a read, because asking for a region that has no playlist creates
// one. HasContent stays false for that region until an entry is added.
TRef<IPlaylist> TRegionContainerPlaylistItem::GetContent(uint8_t iRegion) {
  CheckRegion(iRegion);
  TRef<IPlaylist> result;
  LockedUpdate(*this, [&] { result = TRef<IPlaylist>(EnsureContent(iRegion).get()); });
  return result;
}

TAutoFillMethod TRegionContainerPlaylistItem::GetAutoFillMethod() { return GetLocked(fAutoFillMethod); }

void TRegionContainerPlaylistItem::SetAutoFillMethod(TAutoFillMethod iValue) {
  SetLocked(fAutoFillMethod, iValue, ITEM_CHANGE_CUSTOMIZED);
}

TRef<IPlaylistItem> TRegionContainerPlaylistItem::GetFiller() { return GetLocked(fFiller); }

void TRegionContainerPlaylistItem::SetFiller(const TRef<IPlaylistItem>& iValue) {
  LockedUpdate(*this, [&] {
    // Compares identity, not contents: setting another object with equal data still counts as a
    // change. The item keeps a reference to the given object; clones are made only when it is used
    // for building or assigned to another item.
    if (!SameObject(fFiller, iValue)) {
      fFiller = iValue;
      fChanged |= ITEM_CHANGE_CUSTOMIZED;
    }
  });
}

// Works in two passes under one read scope: the first finds the longest region, the second copies
// each region's list and pads it to that length. Holding the scope throughout keeps the measured
// lengths valid for the copies. A filler method throws when the filler is missing or cannot be
// cued, even if no region turns out to need it.
TRef<IMultiPlaylist> TRegionContainerPlaylistItem::BuildMultiPlaylist() {
  TRef<IMultiPlaylist> multi = CreateMultiPlaylist(fInstance);
  {
    TReadScope read(*this);
    const TAutoFillMethod method = fAutoFillMethod;
    const bool useFiller = method == afmFillerFadeOut || method == afmFillerFadeIn;
    TTimeValue fillerLength = 0;
    if (useFiller) {
      if (!fFiller) throw Exception(Translate("Filler item is not set."));
      if (!fFiller->IsCueable()) throw Exception(Translate("Invalid filler item (not a file)."));
      fillerLength = fFiller->GetEffectivePlaybackDuration();
    }
    TTimeValue longest = 0, longestEffective = 0;
    int32_t highest = 0;
    for (int32_t r = 1; r <= MAX_REGIONS; ++r)
      if (TRef<TRegionContentPlaylist> content = ContentAt(r)) {
        longest = std::max(longest, content->GetDuration());
        longestEffective = std::max(longestEffective, content->GetEffectiveDuration());
        // The loop ascends, so the last assignment leaves the highest region that has entries.
        if (content->GetCount() > 0) highest = r;
      }
    TRef<IStrings> names = fInstance ? fInstance->GetRegions() : TRef<IStrings>();
    // The first name is not counted, as region 0 has no content. With 4 names and entries in
    // region 5, configured is 3, highest is 5, and 5 lists are built.
    const int32_t configured = names ? std::max(0, names->GetCount() - 1) : 0;
    const int32_t regions = std::min(MAX_REGIONS, std::max(configured, highest));
    for (int32_t r = 1; r <= regions; ++r) {
      TRef<TPlaylist> list = CreateObject<TPlaylist>(fInstance);
      if (TRef<TRegionContentPlaylist> content = ContentAt(r))
        list->Assign(TRef<ISerializable>(static_cast<ISerializable*>(content.get())));
      // Whole fillers go in while they still end short of the target. With a target of 100, a list
      // of 20 and a filler of 30, the list grows to 50 and then 80; a third would reach 110, so
      // the remaining gap of 20 is left to the shortened filler below. A filler length of zero
      // skips the loop, which could otherwise run forever.
      if (useFiller)
        while (fillerLength > 0 && list->GetEffectiveDuration() + fillerLength < longestEffective)
          list->Add(TRef<IInterface>(CloneItem(fFiller)));
      const TTimeValue gap = longestEffective - list->GetEffectiveDuration();
      TTimeValue extraOffset = 0;
      if (std::fabs(gap) > FLOAT_TOLERANCE) {
        switch (method) {
          case afmSilence:
            // The shortfall as equal pauses between the entries.
            if (list->GetCount() > 1) extraOffset = (longest - list->GetDuration()) / (list->GetCount() - 1);
            break;
          case afmFillerFadeOut: {
            TRef<IPlaylistItem> filler = CloneItem(fFiller);
            // Shortens the last filler at its end: with a cue-in at 5 and a gap of 20, the
            // fade-out is set at 25.
            filler->SetCuePosition(ptFadeOut, filler->GetCuePosition(ptCueIn) + gap);
            list->Add(TRef<IInterface>(filler));
            break;
          }
          case afmFillerFadeIn: {
            TRef<IPlaylistItem> filler = CloneItem(fFiller);
            const TTimeValue end = filler->GetEffectivePlaybackEnd();
            // Shortens the last filler at its start, so that it plays through to its normal end.
            // With an end at 30 and a gap of 20, it is cued in at 10 and the fade-in point is 12;
            // the fade-in point never passes the end.
            const TTimeValue cueIn = std::max<TTimeValue>(0, end - gap);
            filler->SetCuePosition(ptCueIn, cueIn);
            filler->SetCuePosition(ptFadeIn, std::min(cueIn + 2.0, end));
            list->Add(TRef<IInterface>(filler));
            break;
          }
          case afmNone:
            break;
        }
      }
      multi->AddPlaylist(TRef<IPlaylist>(list.get()), 0, true, uint8_t(r), 0, extraOffset);
    }
  }
  return multi;
}

// Each content gets its own region number as the default, and the results are united. iDefault has
// no effect, and an item without entries gives the empty set.
TByteSet TRegionContainerPlaylistItem::GetRegions(uint8_t iDefault) {
  return LockedRead(*this, [&] {
    TByteSet regions;
    for (int32_t r = 1; r <= MAX_REGIONS; ++r)
      if (TRef<TRegionContentPlaylist> content = ContentAt(r); content && content->GetCount() > 0)
        regions |= content->GetRegions(uint8_t(r));
    return regions;
  });
}

void TRegionContainerPlaylistItem::HandleMessage(const TRef<IBaseMessage>& iMessage) {
  TAggregatedPlaylistItem::HandleMessage(iMessage);
  const std::string& type = iMessage->GetMessageType();
  if (type != "PLAYLIST_CHANGE" && type != "PLAYLIST_ITEMCHANGE") return;
  const TObjectID sender = iMessage->GetSender();
  for (int32_t r = 1; r <= MAX_REGIONS; ++r)
    if (TRef<TRegionContentPlaylist> content = ContentAt(r))
      if (content->GetObjectID() == sender) {
        // Only marks the change; the lengths are recalculated in IncUpdateState. Messages from
        // senders other than the current contents leave the flag alone.
        fChanged |= ITEM_CHANGE_CONTENT;
        return;
      }
}

void TRegionContainerPlaylistItem::IncUpdateState() {
  // Read before the inherited step, so that nothing it does to fChanged can affect the decision
  // below.
  const bool contentChanged = (fChanged & ITEM_CHANGE_CONTENT) != 0;
  TAggregatedPlaylistItem::IncUpdateState();
  if (!contentChanged) return;
  TTimeValue duration = 0, startNext = 0;
  for (int32_t r = 1; r <= MAX_REGIONS; ++r)
    if (TRef<TRegionContentPlaylist> content = ContentAt(r); content && content->GetCount() > 0) {
      // The two maxima are independent and may come from different regions: durations 60 and 58
      // with effective durations 55 and 57 give 60 and 57. Without any entries both become 0.
      duration = std::max(duration, content->GetDuration());
      startNext = std::max(startNext, content->GetEffectiveDuration());
    }
  fDuration = duration;
  fCuePosition[size_t(ptStartNext)] = startNext;
}

// The lists are gathered under the lock but checked after this method's read has ended. The
// references in the vector keep a playlist alive even if its region is dropped meanwhile.
void TRegionContainerPlaylistItem::DoErrorCheck(std::string& ioText) {
  std::vector<TRef<IPlaylist>> lists;
  LockedRead(*this, [&] {
    for (int32_t r = 1; r <= MAX_REGIONS; ++r)
      if (TRef<TRegionContentPlaylist> content = ContentAt(r)) lists.push_back(TRef<IPlaylist>(content.get()));
    return 0;
  });
  for (const TRef<IPlaylist>& list : lists) CollectErrors(list, ioText);
}

// ---- persistence ----

void TRegionContainerPlaylistItem::SaveFieldsToXML(const TRef<ISXMLNode>& iNode, uint32_t iFilter) {
  TAggregatedPlaylistItem::SaveFieldsToXML(iNode, iFilter);
  if (iFilter & ITEM_FILTER_CONTAINER_PLAYLIST) return;
  TRef<ISXMLDocument> document = iNode->GetOwnerDocument();
  for (int32_t r = 1; r <= MAX_REGIONS; ++r)
    if (DoHasContent(r)) {
      TRef<ISXMLNode> element = ContentAt(r)->SaveAsXMLRenamed(document, "RegionContent", iFilter);
      element->SetAttribute("Region", std::to_string(r));
      iNode->AppendChild(element);
    }
  if (fFiller) {
    // A playlist element holding only the filler; written without entry
    // metadata, so that the same item always gives the same text.
    TRef<ISXMLNode> filler = document->CreateElement("Filler");
    filler->AppendChild(fFiller->SaveAsXML(document, iFilter));
    iNode->AppendChild(filler);
  }
}

void TRegionContainerPlaylistItem::LoadFieldsFromXML(const TRef<ISXMLNode>& iNode) {
  TAggregatedPlaylistItem::LoadFieldsFromXML(iNode);
  // Old contents and filler go first, since regions and a filler that the XML does not mention
  // would otherwise survive the load.
  DropAllContent();
  fFiller = nullptr;
  TRef<ISXMLNodeList> children = iNode->GetChildNodes();
  const int32_t count = children ? children->GetCount() : 0;
  for (int32_t i = 0; i < count; ++i) {
    TRef<ISXMLNode> child = children->GetItem(i);
    if (!child) continue;
    const std::string name = child->GetNodeName();
    if (name == "RegionContent") {
      int64_t region = 0;
      if (!ParseInteger(child->GetAttribute("Region"), region)) region = 0;
      if (region == 0) continue;
      // Clamped before narrowing: 4294967297 cast straight to int32_t would become region 1,
      // whereas the clamp makes it 256 and CheckRegion throws. Missing, unreadable or zero region
      // numbers were skipped above.
      CheckRegion(int32_t(std::clamp<int64_t>(region, -1, MAX_REGIONS + 1)));
      EnsureContent(int32_t(region))->LoadFromXML(child);
    } else if (name == "Filler") {
      TRef<TPlaylist> holder = CreateObject<TPlaylist>(fInstance);
      holder->LoadFromXML(child);
      if (holder->GetCount() > 0) fFiller = holder->GetItem(0);
    }
  }
  fChanged |= ITEM_CHANGE_ALL;
}

TRef<IPersistentObject> TRegionContainerPlaylistItem::SaveFieldsToStorage(uint32_t iFilter) {
  TRef<IPersistentObject> node = TAggregatedPlaylistItem::SaveFieldsToStorage(iFilter);
  TRef<IPersistentObject> content = node->CreateObject("Content");
  // The member name carries the region number, so gaps between regions survive; loading looks up
  // each possible number in turn.
  for (int32_t r = 1; r <= MAX_REGIONS; ++r)
    if (DoHasContent(r)) content->SetValue(std::to_string(r), ContentAt(r)->Save(iFilter));
  if (fFiller) node->SetValue("Filler", fFiller->Save(iFilter));
  return node;
}

void TRegionContainerPlaylistItem::LoadFieldsFromStorage(const TRef<IPersistentObject>& iNode) {
  TAggregatedPlaylistItem::LoadFieldsFromStorage(iNode);
  DropAllContent();
  TRef<IPersistentObject> content;
  if (iNode->FindObject("Content", content))
    for (int32_t r = 1; r <= MAX_REGIONS; ++r) {
      TRef<IPersistentObject> region;
      if (content->FindObject(std::to_string(r), region)) EnsureContent(r)->Load(TRef<IPersistentStorage>(region));
    }
  TRef<IPersistentObject> filler;
  fFiller = iNode->FindObject("Filler", filler) ? CreatePlaylistItemFromPersistentObject(fInstance, filler)
                                                : TRef<IPlaylistItem>();
  fChanged |= ITEM_CHANGE_ALL;
}

void TRegionContainerPlaylistItem::AssignData(const TRef<ISerializable>& iSource, bool iCopy) {
  TAggregatedPlaylistItem::AssignData(iSource, iCopy);
  auto* source = dynamic_cast<TRegionContainerPlaylistItem*>(iSource.get());
  // A source of another class passes on only what the inherited step takes from it. Assigning an
  // item to itself also stops here.
  if (!source || source == this) return;
  {
    TReadScope read(*source);
    for (int32_t r = 1; r <= MAX_REGIONS; ++r) {
      if (!source->DoHasContent(r)) {
        // A region that is empty in the source must be emptied here too, or the old content would
        // remain beside the assigned ones.
        DropContent(r);
        continue;
      }
      TRef<ISerializable> from(static_cast<ISerializable*>(source->ContentAt(r).get()));
      if (iCopy)
        EnsureContent(r)->AssignCopy(from);
      else
        EnsureContent(r)->Assign(from);
    }
    fFiller = CloneItem(source->fFiller);
  }
  fChanged |= ITEM_CHANGE_ALL;
}

}  // namespace tessaron
