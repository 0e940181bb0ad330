/*
 * Keeps the timed entries of a cueable item and carries their changes up to that item. Entry
 * setters run inside an update and raise change bits only when the value differs. A change in an
 * entry reaches the embedded list through QueueItemChange, which marks the list, and
 * PostChangeMessage then calls the owner. LoadFromCueSheet replaces the entries with the tracks of
 * a parsed sheet.
 */
#include "model/CueData.h"

#include "framework/Translation.h"
#include "framework/UpdateScope.h"
#include "model/CueSheet.h"
#include "model/ModelHelpers.h"

namespace tessaron {

// ---- entries ----

std::string TBaseCueDataItem::GetClassTypeDescription(const TInstanceObjectClass&) {
  return Translate("Cue data item");
}

std::string TBaseCueDataItem::GetDescription() { return GetObjectClassDescription(); }

TTimeValue TBaseCueDataItem::GetPosition() {
  return LockedRead(*this, [&] { return fPosition; });
}

void TBaseCueDataItem::SetPosition(TTimeValue iValue) {
  LockedUpdate(*this, [&] {
    // Storing the same position again raises no change bits.
    if (fPosition != iValue) {
      fPosition = iValue;
      fChanged |= PERSISTENT_CHANGE_ALL;
    }
  });
}

std::string TBaseCueDataItem::GetParameters() {
  return LockedRead(*this, [&] { return DoGetParameters(); });
}

bool TBaseCueDataItem::UseCompat3xDurations() const { return UseCompat3x(fInstance); }

void TBaseCueDataItem::SetText(std::string& ioField, const std::string& iValue) {
  LockedUpdate(*this, [&] {
    if (ioField != iValue) {
      ioField = iValue;
      fChanged |= PERSISTENT_CHANGE_ALL;
    }
  });
}

std::string TBaseCueDataItem::GetText(const std::string& iField) {
  // iField refers to a member of this entry, so the copy has to be made while the lock is held.
  return LockedRead(*this, [&] { return iField; });
}

std::string TTrackCueDataItem::DoGetParameters() {
  std::string text = fArtist;
  if (!fTitle.empty()) {
    if (!text.empty()) text += " - ";
    text += fTitle;
  }
  return text;
}

// ---- lists ----

TRef<ICueDataItem> TCueData::GetItem(int32_t iIndex) {
  return LockedRead(*this, [&] {
    CheckIndex(iIndex, false);
    return Supports<ICueDataItem>(ItemAt(iIndex));
  });
}

TRef<IPersistentListItem> TCueData::CreateItem(const TFactoryClassList& iClasses, const std::string& iClassName) {
  // The positions in these entries are not lost: TCueablePlaylistItem::LoadFieldsFromXML reads
  // them from the same nodes.
  if (iClassName == "Marker") return {};
  for (const TRef<IFactoryClass>& c : iClasses)
    if (c && c->GetClassID() == iClassName) return TPersistentList::CreateItem(iClasses, iClassName);
  return {};
}

void TCueData::LoadFromCueSheet(const std::string& iFilename) {
  // Everything that can fail happens before the list is touched.
  std::vector<TCueSheetTrack> tracks;
  try {
    tracks = ParseCueSheet(ReadCueSheetLines(iFilename));
  } catch (const ECueSheetError& e) {
    // Adds the file name to parse errors; a failure to read the file passes through unchanged.
    throw ECueSheetError(e.Message() + ": " + iFilename);
  }
  // Clearing and refilling share one update, so a reader that takes the lock never meets a
  // half-filled list.
  LockedUpdate(*this, [&] {
    Clear();
    for (const TCueSheetTrack& t : tracks) {
      TRef<TTrackCueDataItem> marker = CreateObject<TTrackCueDataItem>(fInstance, t.Position);
      marker->SetTitle(t.Title);
      marker->SetArtist(t.Artist);
      marker->SetFilename(t.Filename);
      marker->SetDatabaseID(t.DatabaseID);
      Add(TRef<IInterface>(marker));
    }
  });
}

TRef<IBaseList> TEmbeddedCueData::CreateEmpty() { return TRef<IBaseList>(CreateObject<TCueData>(fInstance)); }

void TEmbeddedCueData::ReleaseOwner() {
  // Waits for an update in progress, which may be calling the owner; once this returns, the owner
  // can be destroyed.
  IMutex* lock = Lock();
  TWriteScope write(*lock);
  fOwner.store(nullptr, std::memory_order_release);
}

void TEmbeddedCueData::QueueItemChange(uint32_t iDetails, TObjectID iID) {
  LockedUpdate(*this, [&] {
    TCueData::QueueItemChange(iDetails, iID);
    // Changes of entries that are not in the list do not mark it.
    if (IndexOfID(iID) >= 0) fChanged |= PERSISTENT_CHANGE_ALL;
  });
}

void TEmbeddedCueData::PostChangeMessage() {
  TCueData::PostChangeMessage();
  if (fChanged == 0) return;
  if (ICueDataOwner* owner = fOwner.load(std::memory_order_acquire)) owner->CueDataChange();
}

}  // namespace tessaron
