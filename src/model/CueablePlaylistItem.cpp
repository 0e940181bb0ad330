/*
 * Holds an item's cue positions and cue data, works out from them where playback, display and
 * audible sound end, and stores them as XML or as storage objects. A position of 0 means not set
 * throughout, so the calculations test for values above 0 and the writers leave such positions
 * out. The cue data list is made on first use and shares the item's lock. Its changes come back
 * through CueDataChange, which makes them changes of the item, so the list must be cut from its
 * owner before the item goes.
 */
#include "model/CueablePlaylistItem.h"

#include <algorithm>

#include "framework/Enum.h"
#include "framework/PersistentStorage.h"
#include "framework/TimeHelpers.h"
#include "model/ModelHelpers.h"

namespace tessaron {

namespace {

// The stored keys are cut from these enumerator names, and the index is both the enum value and
// the slot in fCuePosition. Renaming an enumerator therefore changes what is written and which
// saved files can be read.
constexpr auto& CueKeys() { return TEnumTraits<TCuePositionType>::Names; }

// A stored position below 0 means "not set", as 0 does: it is read as 0, so
// that lengths worked out from it are the ones the saved file gives again
// (a position not set is not written).
TTimeValue StoredCuePosition(TTimeValue iPosition) { return iPosition < 0 ? 0 : iPosition; }

// The key of a cue position type ("CueIn" for ptCueIn).
std::string CueKey(size_t iIndex) {
  return std::string(CueKeys()[iIndex].substr(TEnumTraits<TCuePositionType>::Prefix.size()));
}

// The type whose key equals iKey exactly.
bool CueTypeOfKey(const std::string& iKey, size_t& oIndex) {
  // oIndex is left unset when nothing matches, so callers must test the result first.
  for (size_t i = 0; i < CUE_POSITION_COUNT; ++i)
    if (CueKey(i) == iKey) {
      oIndex = i;
      return true;
    }
  return false;
}

// Where the audio of an item stops: the fade-out marker plus the fade length
// (iFadeDuration above 0, else the instance's default), cut by the duration
// and the cue-out marker; the cue-out marker with goFadeOutToCueOut.
TTimeValue FadeEndPosition(const TRef<IInstanceData>& iInstance, const TCuePositions& iPositions,
                           TTimeValue iFadeDuration, TTimeValue iDuration) {
  const TTimeValue fadeOut = iPositions[ptFadeOut];
  const TTimeValue cueOut = iPositions[ptCueOut];
  const TGlobalOptions options = iInstance ? iInstance->GetOptions() : DefaultGlobalOptions;
  // With a fade-out at 170, a fade of 5 and a duration of 180, the sound ends at 175. A cue-out at
  // 172 cuts that to 172, while a cue-out at 160 lies before the fade-out and gives 170.
  if (fadeOut > 0) {
    if (options.Contains(goFadeOutToCueOut) && cueOut > fadeOut) return cueOut;
    const TTimeValue fade = iFadeDuration > 0 ? iFadeDuration : (iInstance ? iInstance->GetDefaultFadeDuration() : 0);
    const TTimeValue end = std::min(fadeOut + fade, iDuration);
    if (cueOut > 0) return cueOut <= fadeOut ? fadeOut : std::min(end, cueOut);
    return end;
  }
  return cueOut > 0 ? cueOut : iDuration;
}

}  // namespace

TCueablePlaylistItem::TCueablePlaylistItem(const TRef<IInstanceData>& iInstance)
    : TPlayablePlaylistItem(iInstance) {
  // The cue data is made when first used.
}

// The list is built between two locked sections, so two threads may each build one. The first to
// take the lock again stores its list, and the second finds fCueData set and returns that one.
TRef<ICueData> TCueablePlaylistItem::CueData() {
  {
    TWriteScope<IMutex> lock(Lock());
    if (fCueData) return fCueData;
  }
  // One lock for the item and its cue data.
  TRef<TEmbeddedCueData> made = CreateObjectWithSharedLock<TEmbeddedCueData>(GetLock(), fInstance, this);
  TWriteScope<IMutex> lock(Lock());
  if (!fCueData) {
    fEmbeddedCueData = made;
    fCueData = TRef<ICueData>(fEmbeddedCueData);
  } else {
    // The surplus list must not keep a pointer to this item. ReleaseOwner takes the shared lock
    // again while it is held here, which relies on the lock being reentrant.
    made->ReleaseOwner();
  }
  return fCueData;
}

TRef<ISerializable> TCueablePlaylistItem::CreateNestedObject(const TFieldInfo& iField) {
  // Going through CueData() gives a loaded list the same shared lock and owner as one made on
  // first use.
  if (iField.Attribute.Key == "CueData") return Supports<ISerializable>(CueData());
  return TPlayablePlaylistItem::CreateNestedObject(iField);
}

TCueablePlaylistItem::~TCueablePlaylistItem() {
  // Callers of GetCueData may hold the list longer than the item lives; without this it would call
  // into a destroyed object. Repeating it after BeforeDestruction only stores null again.
  if (fEmbeddedCueData) fEmbeddedCueData->ReleaseOwner();
}

void TCueablePlaylistItem::BeforeDestruction() {
  if (fEmbeddedCueData) fEmbeddedCueData->ReleaseOwner();
  TPlayablePlaylistItem::BeforeDestruction();
}

void TCueablePlaylistItem::CueDataChange() {
  // An item being deleted starts no further update.
  if (IsDeleting()) return;
  LockedUpdate(*this, [&] { fChanged |= ITEM_CHANGE_CUEDATA; });
}

void TCueablePlaylistItem::HandleMessage(const TRef<IBaseMessage>& iMessage) {
  TPlayablePlaylistItem::HandleMessage(iMessage);
  // Comparing the sender's ID keeps changes of other lists from marking this item.
  if (iMessage->GetMessageType() == "LIST_CHANGE" && fCueData && iMessage->GetSender() == fCueData->GetObjectID())
    fChanged |= ITEM_CHANGE_CUEDATA;
}

TTimeValue TCueablePlaylistItem::GetCuePosition(TCuePositionType iType) {
  // The cast turns a negative type into a huge index, so one comparison covers both ends. Reading
  // an unknown type gives 0, whereas SetCuePosition raises ERangeError.
  return LockedRead(*this, [&] { return size_t(iType) < CUE_POSITION_COUNT ? fCuePosition[size_t(iType)] : 0.0; });
}

void TCueablePlaylistItem::SetCuePosition(TCuePositionType iType, TTimeValue iValue) {
  if (size_t(iType) >= CUE_POSITION_COUNT) throw ERangeError("Range check error: no cue position type " +
                                                              std::to_string(int(iType)));
  SetLocked(fCuePosition[size_t(iType)], iValue, ITEM_CHANGE_CUEPOSITION);
}

TCuePositions TCueablePlaylistItem::GetCuePositions() {
  return LockedRead(*this, [&] { return fCuePosition; });
}

TRef<ICueData> TCueablePlaylistItem::GetCueData() { return CueData(); }

// ---- derived values ----

TTimeValue TCueablePlaylistItem::GetEffectivePlaybackEnd() {
  return LockedRead(*this, [&] {
    const TTimeValue cueIn = Position(ptCueIn), cueOut = Position(ptCueOut);
    const TTimeValue startNext = Position(ptStartNext), fadeOut = Position(ptFadeOut);
    // Markers before the cue-in are ignored. With duration 200, cue-in 10, cue-out 190, start-next
    // 185 and fade-out 180 the end is 185. A start-next at 195 leaves 190, and one at 5 is
    // ignored, so the fade-out gives 180.
    TTimeValue end = GetDuration();
    if (cueOut > 0 && cueOut >= cueIn && cueOut < end) end = cueOut;
    if (startNext > 0 && startNext >= cueIn) {
      // A start-next beyond the end leaves the end; it does not fall back to the fade-out.
      if (startNext <= end) end = startNext;
    } else if (fadeOut > 0 && fadeOut >= cueIn) {
      if (fadeOut <= end) end = fadeOut;
    }
    return end;
  });
}

TTimeValue TCueablePlaylistItem::GetEffectivePlaybackDuration() {
  // The end and the cue-in are read under one lock, so they belong together. The floor of 0 covers
  // a cue-in beyond the duration.
  return LockedRead(*this, [&] { return std::max(0.0, GetEffectivePlaybackEnd() - Position(ptCueIn)); });
}

TTimeValue TCueablePlaylistItem::GetEffectiveDisplayEnd() {
  const TGlobalOptions options = fInstance ? fInstance->GetOptions() : DefaultGlobalOptions;
  return LockedRead(*this, [&] {
    const TTimeValue duration = GetDuration();
    const TTimeValue cueOut = Position(ptCueOut), startNext = Position(ptStartNext), fadeOut = Position(ptFadeOut);
    // Start-next and fade-out count only when their option is set. With duration 200, cue-out 190,
    // start-next 185 and fade-out 180 the end is 190 with neither option, 185 with
    // goStartNextEffectiveEnd and 180 with goFadeOutEffectiveEnd alone.
    TTimeValue end = duration;
    if (cueOut > 0) end = std::min(cueOut, duration);
    if (options.Contains(goStartNextEffectiveEnd) && startNext > 0) {
      if (startNext <= end) end = startNext;
    } else if (options.Contains(goFadeOutEffectiveEnd) && fadeOut > 0) {
      if (fadeOut <= end) end = fadeOut;
    }
    return end;
  });
}

TTimeValue TCueablePlaylistItem::GetEffectiveDisplayDuration() {
  // The display end is not compared with the cue-in: a cue-out at 5 with a cue-in at 10 gives an
  // end of 5, and the floor makes the duration 0 instead of -5.
  return LockedRead(*this, [&] { return std::max(0.0, GetEffectiveDisplayEnd() - Position(ptCueIn)); });
}

TTimeValue TCueablePlaylistItem::GetFadeEnd() {
  return LockedRead(*this, [&] { return FadeEndPosition(fInstance, fCuePosition, fFadeDuration, GetDuration()); });
}

TTimeValue TCueablePlaylistItem::GetHearableDuration() {
  return LockedRead(*this, [&] { return std::max(0.0, GetFadeEnd() - Position(ptCueIn)); });
}

// ---- stored forms ----

void TCueablePlaylistItem::SaveFieldsToXML(const TRef<ISXMLNode>& iNode, uint32_t iFilter) {
  TPlayablePlaylistItem::SaveFieldsToXML(iNode, iFilter);
  // A set filter bit leaves the positions out.
  if (iFilter & ITEM_FILTER_CUEPOSITIONS) return;
  TRef<ISXMLDocument> document = iNode->GetOwnerDocument();
  if (!document) return;
  const bool compat = UseCompat3xDurations();
  TRef<ISXMLNode> markers = document->CreateElement("Markers");
  bool any = false;
  for (size_t i = 0; i < CUE_POSITION_COUNT; ++i) {
    if (!(fCuePosition[i] > 0)) continue;
    TRef<ISXMLNode> marker = markers->AddChild("Marker", "");
    marker->SetAttribute("Type", CueKey(i));
    marker->SetAttribute("Position", FormatSerializedDuration(compat, fCuePosition[i]));
    any = true;
  }
  // Attached only when it has a marker, so an item without positions gets no empty element.
  if (any) iNode->AppendChild(markers);
}

void TCueablePlaylistItem::LoadFieldsFromXML(const TRef<ISXMLNode>& iNode) {
  TPlayablePlaylistItem::LoadFieldsFromXML(iNode);
  const bool compat = UseCompat3xDurations();
  // Positions not set are absent from the file, so all are cleared first; otherwise an item loaded
  // a second time would keep old ones.
  fCuePosition.fill(0);
  auto readMarker = [&](const TRef<ISXMLNode>& iMarker) {
    size_t index;
    // Unknown types are passed over, so they do not stop the load.
    if (!CueTypeOfKey(iMarker->GetAttribute("Type"), index)) return;
    const std::string text = iMarker->GetAttribute("Position");
    const TTimeValue position = ParseSerializedDuration(compat, text, 0);
    // The value is checked as read, before StoredCuePosition turns a negative one into 0.
    CheckStoredTimeValue("Position", position, text);
    fCuePosition[index] = StoredCuePosition(position);
  };
  TRef<ISXMLNodeList> children = iNode->GetChildNodes();
  const int32_t count = children->GetCount();
  for (int32_t i = 0; i < count; ++i) {
    TRef<ISXMLNode> child = children->GetItem(i);
    const std::string name = child->GetNodeName();
    if (name == "Markers") {
      TRef<ISXMLNodeList> markers = child->GetChildNodes();
      for (int32_t k = 0; k < markers->GetCount(); ++k) readMarker(markers->GetItem(k));
    } else if (name == "CueData") {
      TRef<ISXMLNodeList> entries = child->GetChildNodes();
      for (int32_t k = 0; k < entries->GetCount(); ++k) {
        TRef<ISXMLNode> entry = entries->GetItem(k);
        // TCueData::CreateItem makes no entry for this class, so the position is taken from the
        // node here.
        if (entry->GetNodeName() == "CueDataItem" && entry->GetAttribute("Class") == "Marker") readMarker(entry);
      }
    } else {
      // The older form: one element per position holding "Value".
      size_t index;
      // Every other child element arrives here, and those whose name is no cue key are skipped.
      // The older name Ramp stands for Ramp1.
      if (!CueTypeOfKey(name == "Ramp" ? std::string("Ramp1") : name, index)) continue;
      TRef<ISXMLNode> value;
      TRef<ISXMLNodeList> parts = child->GetChildNodes();
      for (int32_t k = 0; k < parts->GetCount(); ++k)
        if (parts->GetItem(k)->GetNodeName() == "Value") value = parts->GetItem(k);
      if (!value) continue;
      const std::string text = value->GetNodeText();
      const TTimeValue position = ParseSerializedDuration(compat, text, 0);
      CheckStoredTimeValue(name, position, text);
      fCuePosition[index] = StoredCuePosition(position);
    }
  }
}

TRef<IPersistentObject> TCueablePlaylistItem::SaveFieldsToStorage(uint32_t iFilter) {
  TRef<IPersistentObject> node = TPlayablePlaylistItem::SaveFieldsToStorage(iFilter);
  if (iFilter & ITEM_FILTER_CUEPOSITIONS) return node;
  TRef<IPersistentObject> markers = MakeRef<TPersistentObject>();
  // Positions are stored as plain numbers here, without the duration format used in XML.
  for (size_t i = 0; i < CUE_POSITION_COUNT; ++i)
    if (fCuePosition[i] > 0) markers->SetNumber(CueKey(i), fCuePosition[i]);
  if (markers->GetCount() > 0) node->SetObject("Markers", markers);
  return node;
}

void TCueablePlaylistItem::LoadFieldsFromStorage(const TRef<IPersistentObject>& iNode) {
  TPlayablePlaylistItem::LoadFieldsFromStorage(iNode);
  TRef<IPersistentObject> markers;
  const bool found = iNode->FindObject("Markers", markers);
  for (size_t i = 0; i < CUE_POSITION_COUNT; ++i) {
    // A missing object or key gives 0, which also clears a position the item held before.
    const double position = found ? markers->FindNumber(CueKey(i), 0) : 0;
    CheckStoredTimeValue(CueKey(i), position, FormatFloatInvariant(position));
    fCuePosition[i] = StoredCuePosition(position);
  }
}

void TCueablePlaylistItem::AssignData(const TRef<ISerializable>& iSource, bool iCopy) {
  TPlayablePlaylistItem::AssignData(iSource, iCopy);
  TRef<IPlaylistItem> source = Supports<IPlaylistItem>(iSource);
  // A source that is not cueable leaves the present positions as they are.
  if (!source || SameObject(source, TRef<IPlaylistItem>(this)) || !source->IsCueable()) return;
  // The positions are not among the persistent fields the class declares, so they are copied by
  // hand.
  for (size_t i = 0; i < CUE_POSITION_COUNT; ++i) fCuePosition[i] = source->GetCuePosition(TCuePositionType(i));
}

}  // namespace tessaron
