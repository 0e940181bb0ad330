/*
 * Plays a container's content as one audio source and keeps the item in step with that content.
 * BuildSource asks the subclass for a layout of the entries, then hands it to the device whole or
 * builds one source per region. Content is attached after construction and detached before
 * destruction; in between, its change messages reach HandleMessage, which sets a change bit, and
 * IncUpdateState takes over the new durations. Item and content share one lock.
 */
#include "model/ContainerPlaylistItem.h"

#include <algorithm>
#include <vector>

#include "framework/MessageQueue.h"
#include "framework/Translation.h"
#include "framework/UpdateScope.h"
#include "interfaces/Exceptions.h"
#include "model/ModelHelpers.h"
#include "model/MultiPlaylist.h"
#include "model/StreamPlaylistItem.h"

namespace tessaron {

// ---- TAggregatedPlaylistItem ----

TRef<IAudioSource> TAggregatedPlaylistItem::BuildSource(const TRef<IPlaybackDevice>& iDevice,
                                                        const TRef<IPlaybackDeviceList>& iRegionDevices) {
  // The layout is taken under the item's lock; the sources are built
  // outside it (opening files may take long).
  TRef<IMultiPlaylist> multi = LockedRead(*this, [&] { return BuildMultiPlaylist(); });
  const int32_t count = multi->GetCount();
  // Each entry's file is opened once, by the multi-item source, which sets
  // the entry's exact duration from what it decodes.
  if (count == 0) throw Exception(Translate("Container is empty."));
  if (!iDevice) throw Exception("No playback device to play the item");
  const TByteSet regions = multi->GetRegions();
  TRef<IPlaylistItem> self(this);
  // Such a device takes all regions in one source, so iRegionDevices is not used on this path.
  if (iDevice->GetCapabilities().Contains(pdcMultiRegion))
    return TRef<IAudioSource>(iDevice->BuildMultiRegionSource(self, multi, false));
  const bool failsafe = fInstance && fInstance->GetOptions().Contains(goFailsafeContainers);
  TAudioSourceArray sources;
  const int32_t regionDeviceCount = iRegionDevices ? iRegionDevices->GetCount() : 0;
  // Region 0 plays on iDevice, region r on entry r - 1 of iRegionDevices. With two region devices
  // the loop covers 0 to 2 and region 2 takes entry 1; regions beyond the devices or MAX_REGIONS
  // get no source.
  for (int32_t r = 0; r <= std::min(regionDeviceCount, MAX_REGIONS); ++r) {
    if (!regions.test(size_t(r))) continue;
    TRef<IPlaybackDevice> device = r == 0 ? iDevice : iRegionDevices->GetItem(r - 1);
    if (!device) continue;
    // A set holding just bit r narrows the shared layout to this region.
    TByteSet only;
    only.set(size_t(r));
    TRef<IAudioSource> source(device->BuildMultiSource(self, multi, only, failsafe));
    source->SetRegion(uint8_t(r));
    sources.push_back(source);
  }
  // A lone source needs no slave source around it and no common length.
  if (sources.size() == 1) return sources.front();
  // The layout's length with the exact durations the sources found.
  multi->Invalidate();
  return CreateSlaveAudioSource(fInstance, sources, multi->GetDuration(), self);
}

void TAggregatedPlaylistItem::AttachContent(const TRef<TPlaylist>& iContent) {
  if (!iContent) return;
  iContent->SetOwnerItem(this);
  if (TMessageQueue* queue = EnsureMessageQueue()) queue->BeginObserve(Supports<IObservable>(TRef<IPlaylist>(iContent.get())));
}

// Clears the owner too, since a caller may still hold the playlist once the item is gone.
void TAggregatedPlaylistItem::DetachContent(const TRef<TPlaylist>& iContent) {
  if (!iContent) return;
  if (TMessageQueue* queue = GetMessageQueue()) queue->EndObserve(Supports<IObservable>(TRef<IPlaylist>(iContent.get())));
  iContent->SetOwnerItem(nullptr);
}

void TAggregatedPlaylistItem::CollectErrors(const TRef<IPlaylist>& iList, std::string& ioText) {
  if (!iList) return;
  // These references keep the entries alive after the lock is released, even if the list drops
  // some meanwhile.
  std::vector<TRef<IPlaylistItem>> items;
  {
    TReadScope read(*iList);
    const int32_t count = iList->GetCount();
    for (int32_t i = 0; i < count; ++i) items.push_back(iList->GetItem(i));
  }
  // The entries are checked without the list's lock: a check may open files.
  for (const TRef<IPlaylistItem>& item : items) {
    const std::string error = item->ErrorCheck();
    if (error.empty()) continue;
    // Tests the text and not the position, because ioText may arrive filled and entries without
    // errors are skipped. Failing entries A and B give "A: x, B: y".
    if (!ioText.empty()) ioText += ", ";
    ioText += item->GetSummary() + ": " + error;
  }
}

// ---- TContainerPlaylistItem ----

TContainerPlaylistItem::TContainerPlaylistItem(const TRef<IInstanceData>& iInstance)
    : TAggregatedPlaylistItem(iInstance) {
  fTitle = Translate("Container");
  fItemType = pitContainer;
  // One lock for the item and its content.
  fContent = CreateObjectWithSharedLock<TContainerPlaylist>(GetLock(), fInstance);
  // The same object under its interface type, which the persistent field uses; fContent keeps the
  // class type AttachContent needs.
  fPlaylist = TRef<IPlaylist>(fContent.get());
}

void TContainerPlaylistItem::AfterConstruction() {
  TAggregatedPlaylistItem::AfterConstruction();
  AttachContent(fContent);
}

void TContainerPlaylistItem::BeforeDestruction() {
  // Reverses AfterConstruction: the content is released before the base class runs its own part.
  DetachContent(fContent);
  TAggregatedPlaylistItem::BeforeDestruction();
}

TRef<IPlaylist> TContainerPlaylistItem::GetPlaylist() {
  return LockedRead(*this, [&] { return fPlaylist; });
}

TTimeValue TContainerPlaylistItem::GetInnerFadeDuration() { return GetLocked(fInnerFadeDuration); }

void TContainerPlaylistItem::SetInnerFadeDuration(TTimeValue iValue) {
  SetLocked(fInnerFadeDuration, iValue, ITEM_CHANGE_ALL);
}

TRef<IMultiPlaylist> TContainerPlaylistItem::BuildMultiPlaylist() {
  TRef<IMultiPlaylist> multi = CreateMultiPlaylist(fInstance);
  multi->AddPlaylist(GetPlaylist(), 0, true, 0, 0, 0);
  return multi;
}

TByteSet TContainerPlaylistItem::GetRegions(uint8_t iDefault) { return GetPlaylist()->GetRegions(iDefault); }

void TContainerPlaylistItem::ContentLists(std::vector<TRef<IInterface>>& ioLists) {
  ioLists.push_back(TRef<IInterface>(static_cast<IPlaylist*>(fContent.get())));
}

void TContainerPlaylistItem::HandleMessage(const TRef<IBaseMessage>& iMessage) {
  TAggregatedPlaylistItem::HandleMessage(iMessage);
  const std::string& type = iMessage->GetMessageType();
  // The sender is compared so that only this item's own content can set the bit.
  if ((type == "PLAYLIST_CHANGE" || type == "PLAYLIST_ITEMCHANGE") && fContent &&
      iMessage->GetSender() == fContent->GetObjectID())
    fChanged |= ITEM_CHANGE_CONTENT;
}

void TContainerPlaylistItem::IncUpdateState() {
  TAggregatedPlaylistItem::IncUpdateState();
  if (!fPlaylist) return;
  // The content shares this item's lock, which the update holds.
  const TTimeValue duration = fPlaylist->GetDuration();
  const TTimeValue effective = fPlaylist->GetEffectiveDuration();
  fDuration = duration;
  // An inner duration of 180 with an effective 175 puts the start-next point at 175; equal values
  // store 0.
  fCuePosition[size_t(ptStartNext)] = effective != duration ? effective : 0;
}

void TContainerPlaylistItem::DoErrorCheck(std::string& ioText) { CollectErrors(GetPlaylist(), ioText); }

}  // namespace tessaron
