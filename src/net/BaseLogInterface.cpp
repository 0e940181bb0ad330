#include "net/BaseLogInterface.h"

#include "framework/ConfigStringList.h"
#include "framework/Enum.h"
#include "framework/Translation.h"
#include "framework/UpdateScope.h"
#include "model/UpcomingItems.h"

namespace tessaron {

TByteSet DefaultLogRegions() {
  TByteSet regions;
  regions.set(0);
  return regions;
}

TBaseLogInterface::TBaseLogInterface(const TRef<IInstanceData>& iInstance)
    : TConfigObject(iInstance),
      fIncludeItemTypes(TEnumSet<TPlaylistItemTypes>::AllValues()),
      fRegions(DefaultLogRegions()) {}

std::string TBaseLogInterface::GetClassTypeDescription(const TInstanceObjectClass&) {
  return Translate("Logging interface");
}

TPlaylistItemTypes TBaseLogInterface::GetIncludeItemTypes() { return GetLocked(fIncludeItemTypes); }

void TBaseLogInterface::SetIncludeItemTypes(TPlaylistItemTypes iValue) {
  TUpdateScope update(*this);
  if (fIncludeItemTypes == iValue) return;
  fIncludeItemTypes = iValue;
  ConfigValuesChanged();
}

TByteSet TBaseLogInterface::GetRegions() { return GetLocked(fRegions); }

void TBaseLogInterface::SetRegions(const TByteSet& iValue) {
  TUpdateScope update(*this);
  if (fRegions == iValue) return;
  fRegions = iValue;
  ConfigValuesChanged();
}

size_t TBaseLogInterface::GetPendingCount() {
  std::lock_guard guard(fDeliveryLock);
  return fDelivery ? fDelivery->Pending() : 0;
}

TLogDelivery* TBaseLogInterface::Delivery() {
  std::lock_guard guard(fDeliveryLock);
  return fDelivery.get();
}

TRef<IConfigValues> TBaseLogInterface::SaveToConfigValues() {
  TRef<IConfigValues> values = TConfigObject::SaveToConfigValues();
  if (fRegions != DefaultLogRegions()) values->WriteString("Regions", ByteSetToString(fRegions));
  return values;
}

void TBaseLogInterface::LoadFromConfigValues(const TRef<IConfigValues>& iValues) {
  TConfigObject::LoadFromConfigValues(iValues);
  TByteSet all;
  all.set();
  try {
    fRegions = ByteSetFromString(iValues->ReadString("Regions", "0"), all);
  } catch (const std::exception&) {
    // A number beyond 255 is no region of any installation.
    fRegions = DefaultLogRegions();
  }
}

bool TBaseLogInterface::Passes(const TRef<IPlaylistItem>& iItem, uint8_t iRegion, TPlaylistItemTypes& oTypes) {
  if (!iItem) return false;
  TPlaylistItemTypes types;
  TByteSet regions;
  bool working;
  {
    TReadScope read(*this);
    working = fActive && fEnabled;
    types = fIncludeItemTypes;
    regions = fRegions;
  }
  if (!working) return false;
  // The item is asked outside this object's lock.
  const int type = int(iItem->GetItemType());
  if (type < 0 || type >= 31 || !types.Contains(TPlaylistItemType(type))) return false;
  if (!regions.test(iRegion)) return false;
  oTypes = types;
  return true;
}

TBaseLogInterface::TItems TBaseLogInterface::CollectItems(const TRef<IPlaylistItem>& iItem, TPlaylistItemTypes iTypes) {
  TItems items;
  TRef<IPlaylist> list = CollectUpcomingItems(fInstance, iItem, iTypes);
  const int32_t count = list ? list->GetCount() : 0;
  for (int32_t i = 0; i < count; ++i) items.push_back(list->GetItem(i));
  if (items.empty()) items.push_back(iItem);
  return items;
}

// The filters are read under the read lock and the hooks run outside it: a
// hook asks the engine for the items that follow, and a lock held across
// that would invert the order of the playlists' locks.
void TBaseLogInterface::StartLog(const TRef<IPlaylistItem>& iItem, uint8_t iRegion, const std::string& iUniqueID) {
  TPlaylistItemTypes types;
  if (!Passes(iItem, iRegion, types)) return;
  DoStartLog(CollectItems(iItem, types), iRegion, iUniqueID);
}

void TBaseLogInterface::StopLog(const TRef<IPlaylistItem>& iItem, uint8_t iRegion, double iDuration,
                                const std::string& iUniqueID) {
  TPlaylistItemTypes types;
  if (!Passes(iItem, iRegion, types)) return;
  DoStopLog(CollectItems(iItem, types), iRegion, iDuration, iUniqueID);
}

void TBaseLogInterface::Deliver(TLogRecord iRecord) {
  {
    std::lock_guard guard(fDeliveryLock);
    if (fDelivery) {
      fDelivery->Add(std::move(iRecord));
      return;
    }
  }
  // Never activated (a kind used directly): at once, the failure to the caller.
  DeliverRecord(iRecord);
}

void TBaseLogInterface::DoActivate() {
  TConfigObject::DoActivate();
  if (!UsesDelivery()) return;
  PrepareDelivery();
  const std::string key = GetObjectClassID() + "\n" + DeliveryTarget();
  std::lock_guard guard(fDeliveryLock);
  if (fDelivery && fDeliveryKey == key) {
    fDelivery->Start();
    return;
  }
  // Another target: what waited for the old one still goes there (its
  // records hold their target), now through the new delivery and its journal.
  std::deque<TLogRecord> waiting;
  if (fDelivery) {
    fDelivery->Stop();
    waiting = fDelivery->TakeAll();
  }
  const bool latestOnly = DeliversLatestOnly();
  fDelivery = std::make_unique<TLogDelivery>(fInstance, DoGetCaption(), latestOnly ? std::string() : key,
                                             [this](const TLogRecord& iRecord) { DeliverRecord(iRecord); });
  fDelivery->SetLatestOnly(latestOnly);
  fDeliveryKey = key;
  fDelivery->Adopt(std::move(waiting));
  fDelivery->Start();
}

void TBaseLogInterface::BeforeDestruction() {
  // The records that wait go into the journal before the object goes.
  std::unique_ptr<TLogDelivery> delivery;
  {
    std::lock_guard guard(fDeliveryLock);
    delivery = std::move(fDelivery);
  }
  delivery.reset();
  TConfigObject::BeforeDestruction();
}

}  // namespace tessaron
