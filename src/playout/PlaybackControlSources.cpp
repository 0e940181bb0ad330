// Sources the update pass needs but nobody prebuffered.
//
// Opening an item reads and seeks its file, which may sit on slow or
// network storage; the pass holds the lock the list, its entries and its
// decks share, so it never opens one itself.  It asks for the open and
// goes on without it (the deck keeps what it holds, nothing else waits);
// a thread of its own opens the source once the lock is free (an internet
// stream may take its whole connection time-out, which must hold up neither
// the control's message thread nor its update thread), then, under a short
// update, hands it to the entry as its prebuffered
// source control when the entry is still in the list and unplayed.  The
// pass that follows takes it over exactly like one the prebuffer thread
// built.  An open that failed is reported to the pass once, which skips
// the entry as erroneous.  A source the prebuffer thread is building is
// waited for in the same way rather than opened a second time.
#include <algorithm>

#include "framework/FastCast.h"
#include "framework/UpdateScope.h"
#include "interfaces/Clock.h"
#include "interfaces/ConfigObjects.h"
#include "playout/PlaybackControl.h"
#include "playout/SourceControl.h"

namespace tessaron {

TRef<ISourceControl> TPlaybackControl::BuildSourceControl(const TRef<IPlaylistItem>& iItem,
                                                          const std::string& iDeviceNode) {
  TRef<IAudioDeviceConfig> config = Service<IAudioDeviceConfig>();
  TRef<IPlaybackDevice> device = config ? config->GetPlaybackDevice(iDeviceNode) : TRef<IPlaybackDevice>();
  TRef<IPlaybackDeviceList> regions = config ? config->GetRegionDevices(iDeviceNode) : TRef<IPlaybackDeviceList>();
  return TRef<ISourceControl>(CreateObject<TOnAirSourceControl>(fInstance, iItem, device, regions));
}

TPlaybackControl::TSourceReadiness TPlaybackControl::SourceFor(int32_t iIndex, int32_t iPlayer,
                                                                TRef<ISourceControl>& oControl, std::string& oError,
                                                                bool iAhead) {
  oControl = PrebufferedOf(iIndex);
  // A prebuffered source the deck cannot take as it is (built on other
  // devices, and it cannot move) is rebuilt for the deck like a missing one;
  // the entry keeps it until the new one takes its place.
  const ISourceControl* unfit = nullptr;
  if (oControl) {
    const bool deck = iPlayer >= 0 && size_t(iPlayer) < fPlayer.size();
    if (!deck || fPlayer[size_t(iPlayer)]->CanTakeOver(oControl)) return TSourceReadiness::Ready;
    unfit = oControl.get();
    oControl = nullptr;
  }
  TRef<IPlaylistItem> item = DoGetPlaylistItem(iIndex);
  if (!item) return TSourceReadiness::Waiting;
  auto request = std::find_if(fSourceRequests.begin(), fSourceRequests.end(),
                              [&](const TSourceRequest& r) { return r.Item.get() == item.get(); });
  if (request != fSourceRequests.end()) {
    if (request->Running) return TSourceReadiness::Waiting;
    oError = request->Error.empty() ? std::string("Unknown error") : request->Error;
    fSourceRequests.erase(request);
    return TSourceReadiness::Failed;
  }
  // The prebuffer thread is building this very source (a stream may still
  // be connecting): the pass that follows its end takes it up, or its
  // error.  A second build now would only be thrown away.
  if (!unfit && PrebufferBuilding(item.get())) return TSourceReadiness::Waiting;
  TSourceRequest fresh;
  fresh.Serial = fNextSourceRequest++;
  fresh.Item = item;
  fresh.Ahead = iAhead;
  fresh.Asked = GetTickCount64();
  fresh.Replaces = unfit;
  if (iPlayer >= 0 && size_t(iPlayer) < fPlayer.size())
    fresh.DeviceNode = fPlayer[size_t(iPlayer)]->GetDeviceConfigID();
  else
    fresh.DeviceNode = "Player" + std::to_string(fIndex) + "_0";
  const uint64_t serial = fresh.Serial;
  fSourceRequests.push_back(std::move(fresh));
  StartSourceOpener(serial);
  return TSourceReadiness::Waiting;
}

bool TPlaybackControl::PrebufferBuilding(const IPlaylistItem* iItem) {
  std::lock_guard g(fOpenersLock);
  return std::any_of(fPrebufferStarts.begin(), fPrebufferStarts.end(),
                     [&](const auto& e) { return e.first == iItem; });
}

bool TPlaybackControl::StreamNotConnectedAtStart(int32_t iIndex) {
  // Only where the stream follows an item automation played: the stream
  // automation begins with is waited for.  And a connection begun this long
  // before the start was begun ahead of it (one a deck took up in the same
  // moment was not).
  constexpr uint64_t kAheadMs = 500;
  if (!fAutomationFollowing) return false;
  TRef<IPlaylistItem> item = DoGetPlaylistItem(iIndex);
  TRef<IPlaylistItemMetadata> metadata = DoGetPlaylistItemMetadata(iIndex);
  if (!item || !metadata || item->GetItemType() != pitStream) return false;
  const uint64_t now = GetTickCount64();
  const TPlaylistItemStatusFlags status = metadata->GetStatusFlags();
  if (status.Contains(pisfPrebufferError)) return true;
  if (status.Contains(pisfPrebuffering)) {
    std::lock_guard g(fOpenersLock);
    for (const auto& [building, since] : fPrebufferStarts)
      if (building == item.get() && now - since >= kAheadMs) return true;
  }
  return std::any_of(fSourceRequests.begin(), fSourceRequests.end(), [&](const TSourceRequest& r) {
    return r.Item.get() == item.get() && r.Running && r.Ahead && now - r.Asked >= kAheadMs;
  });
}

void TPlaybackControl::StartSourceOpener(uint64_t iSerial) {
  auto done = std::make_shared<std::atomic<bool>>(false);
  auto thread = std::make_unique<TSimpleThread>(
      true,
      [this, iSerial, done] {
        TGuardedCancelScope cancel(fFileCancel);
        OpenRequestedSource(iSerial);
        done->store(true, std::memory_order_release);
      },
      "SourceOpen " + std::to_string(fIndex));
  TSimpleThread* started = thread.get();
  std::vector<TSourceOpener> finished;
  {
    std::lock_guard g(fOpenersLock);
    // Openers whose work is done have let the control's lock go for good:
    // waiting for their end is short.
    for (auto it = fOpeners.begin(); it != fOpeners.end();)
      if (it->Done->load(std::memory_order_acquire)) {
        finished.push_back(std::move(*it));
        it = fOpeners.erase(it);
      } else {
        ++it;
      }
    fOpeners.push_back(TSourceOpener{std::move(thread), done});
  }
  started->StartCounted();
  finished.clear();
}

void TPlaybackControl::StopSourceOpeners() {
  // An opener waiting for a file (a hung share) gives up at once.
  fFileCancel.Cancel();
  std::vector<TSourceOpener> openers;
  {
    std::lock_guard g(fOpenersLock);
    openers.swap(fOpeners);
  }
  openers.clear();
}

void TPlaybackControl::OpenRequestedSource(uint64_t iSerial) {
  if (IsDeleting()) return;
  TRef<IPlaylistItem> item;
  std::string node;
  {
    TReadScope read(*this);
    for (const TSourceRequest& r : fSourceRequests)
      if (r.Serial == iSerial && r.Running) {
        item = r.Item;
        node = r.DeviceNode;
      }
  }
  if (!item) return;
  TRef<ISourceControl> built;
  std::string error;
  try {
    built = BuildSourceControl(item, node);
    if (!built) error = "Unknown error";
  } catch (const std::exception& e) {
    error = e.what();
    if (error.empty()) error = "Unknown error";
  } catch (...) {
    error = "Unknown error";
  }
  {
    TUpdateScope update(*this);
    auto request = std::find_if(fSourceRequests.begin(), fSourceRequests.end(),
                                [&](const TSourceRequest& r) { return r.Serial == iSerial; });
    if (request != fSourceRequests.end()) {
      const int32_t index = IndexOfItem(item);
      TRef<IPlaylistItemMetadata> metadata = index >= 0 ? DoGetPlaylistItemMetadata(index) : nullptr;
      const bool wanted = metadata && metadata->GetState() == pisNormal;
      if (wanted && built) {
        // The prebuffer thread may have been quicker: its control stays,
        // unless it is the one this open replaces (and still the entry's).
        TRef<IActivePlaylistItemMetadata> active = FastSupports<IActivePlaylistItemMetadata>(MetadataAt(index));
        TRef<ISourceControl> present = active ? active->GetSourceControl() : TRef<ISourceControl>();
        if (active && (!present || present.get() == request->Replaces)) {
          active->SetSourceControl(built);
          built = std::move(present);
        }
        fSourceRequests.erase(request);
      } else if (wanted) {
        request->Running = false;
        request->Error = error;
      } else {
        // Deleted, played or skipped meanwhile: nobody waits for it.
        fSourceRequests.erase(request);
      }
      fChanged |= PLAYBACKCONTROL_CHANGE_PLAYING;
    }
  }
  // A control nobody took (or the one replaced) goes here, without the lock.
  built = nullptr;
}

}  // namespace tessaron
