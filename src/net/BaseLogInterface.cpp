#include "net/BaseLogInterface.h"

#include "framework/ConfigStringList.h"
#include "framework/Enum.h"
#include "framework/SimpleThread.h"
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
  size_t pending = fDelivery ? fDelivery->Pending() : 0;
  for (const auto& retiring : fRetiring) pending += retiring->Pending();
  return pending;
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
  for (;;) {
    std::shared_ptr<TLogDelivery> delivery;
    {
      std::lock_guard guard(fDeliveryLock);
      delivery = fDelivery;
    }
    if (!delivery) break;
    // A delivery that another target's took over from refuses the record;
    // the one that took over is in its place by then.
    if (delivery->TryAdd(iRecord)) return;
  }
  // Never activated (a kind used directly): at once, the failure to the caller.
  DeliverRecord(iRecord);
}

void TBaseLogInterface::DoActivate() {
  TConfigObject::DoActivate();
  if (!UsesDelivery()) return;
  PrepareDelivery();
  const std::string key = GetObjectClassID() + "\n" + DeliveryTarget();
  const std::string caption = DoGetCaption();
  const bool latestOnly = DeliversLatestOnly();
  TLogDelivery* retiring = nullptr;
  TLogDelivery* next = nullptr;
  {
    // A delivery starts under this lock, as the hand-over starts it there:
    // whoever finds no hand-over finds the delivery started.
    std::lock_guard guard(fDeliveryLock);
    if (fDelivery && fDeliveryKey == key) {
      // While a hand-over runs, it starts the delivery once it is done.
      if (fRetiring.empty()) fDelivery->Start();
      return;
    }
    // Another target: what comes from now on waits in the new delivery;
    // what waited for the old one goes in front of it (its records hold
    // their target), through the new delivery and its journal.
    auto delivery = std::make_shared<TLogDelivery>(fInstance, caption, latestOnly ? std::string() : key,
                                                   [this](const TLogRecord& iRecord) { DeliverRecord(iRecord); });
    delivery->SetLatestOnly(latestOnly);
    next = delivery.get();
    if (fDelivery) {
      retiring = fDelivery.get();
      fRetiring.push_back(std::move(fDelivery));
    }
    fDelivery = std::move(delivery);
    fDeliveryKey = key;
    if (!retiring && !fHandOver.joinable()) {
      next->Start();
      return;
    }
  }
  // The old delivery ends the record it is at (as long as its target takes
  // to answer) on a thread of its own.
  fHandOver = std::thread([this, earlier = std::move(fHandOver), retiring, next]() mutable {
    HandOver(std::move(earlier), retiring, next);
  });
}

void TBaseLogInterface::HandOver(std::thread iEarlier, TLogDelivery* iRetiring, TLogDelivery* iNext) {
  SetCurrentThreadName("LogHandOver");
  // An earlier change of target hands over first: the records keep their order.
  if (iEarlier.joinable()) iEarlier.join();
  if (iRetiring) {
    // Records still on their way to it go to the current delivery instead;
    // the ones it has go in front of them.
    iRetiring->Close();
    iRetiring->Stop();
    iNext->Adopt(iRetiring->TakeAll());
  }
  std::shared_ptr<TLogDelivery> done;
  {
    std::lock_guard guard(fDeliveryLock);
    // Started once the records that waited are in front, together with the
    // old delivery leaving the list: an activation that finds the list
    // empty finds the delivery started.  A later change of target may have
    // retired it already; its own hand-over stops it again.
    iNext->Start();
    for (auto it = fRetiring.begin(); it != fRetiring.end(); ++it)
      if (it->get() == iRetiring) {
        done = std::move(*it);
        fRetiring.erase(it);
        break;
      }
  }
}

void TBaseLogInterface::BeforeDestruction() {
  // A hand-over in progress ends first; then the records that wait go into
  // the journal before the object goes.
  if (fHandOver.joinable()) fHandOver.join();
  std::shared_ptr<TLogDelivery> delivery;
  {
    std::lock_guard guard(fDeliveryLock);
    delivery = std::move(fDelivery);
  }
  if (delivery) delivery->Stop();
  delivery.reset();
  TConfigObject::BeforeDestruction();
}

}  // namespace tessaron
