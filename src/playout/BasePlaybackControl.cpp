#include "playout/BasePlaybackControl.h"

#include <exception>
#include <vector>

#include "framework/FastCast.h"
#include "framework/TextFormat.h"
#include "framework/Translation.h"
#include "framework/UpdateScope.h"
#include "interfaces/Logger.h"

namespace tessaron {

namespace {

// Change bit of a list whose entry's look changed (views redraw it).
constexpr uint32_t ENTRY_REDRAW_BITS = 0x20u;
// The prebuffer thread's wait when nothing is to be built: a change of the
// list (the end of its pass) or of the count wakes it; the wait only bounds
// a change that nothing announced (an entry that became playable by itself).
constexpr uint32_t PREBUFFER_IDLE_MS = 2000;

}  // namespace

// ---- metadata ----

TRef<ISourceControl> TBasePlaybackControlItemMetadata::GetSourceControl() {
  TReadScope read(*this);
  return fSourceControl;
}

void TBasePlaybackControlItemMetadata::SetSourceControl(const TRef<ISourceControl>& iValue) {
  // The old control is released after the lock: its audio channel goes with it.
  TRef<ISourceControl> old;
  TUpdateScope update(*this);
  if (fSourceControl.get() == iValue.get()) return;
  old = std::move(fSourceControl);
  fSourceControl = iValue;
  fChanged |= 1u;
}

// ---- the list ----

TBasePlaybackControl::TBasePlaybackControl(const TRef<IInstanceData>& iInstance) : TPlaylist(iInstance) {}

TBasePlaybackControl::~TBasePlaybackControl() = default;

void TBasePlaybackControl::CreateMetadata(const TRef<IInterface>& iItem, TRef<IInterface>& oMetadata) {
  oMetadata = TRef<IInterface>(CreateObject<TBasePlaybackControlItemMetadata>(fInstance, this));
}

void TBasePlaybackControl::AfterConstruction() {
  TPlaylist::AfterConstruction();
  fPrebufferThread = std::make_unique<TSimpleThread>(
      true, [this](TThreadControl& iControl) { PrebufferThreadExecute(iControl); });
  // Counted from its start: its first cycle may already find entries to
  // build (added before the thread first ran), and a test's clock must not
  // move on under that build as if the thread were idle.
  fPrebufferThread->StartCounted();
}

void TBasePlaybackControl::BeforeDestruction() {
  StopPrebufferThread();
  TPlaylist::BeforeDestruction();
}

void TBasePlaybackControl::StopPrebufferThread() {
  // Marked deleting first, so a build that ends now is dropped.  The file
  // the thread may wait for (a hung share) is let go first: the join waits
  // for the thread's end, not for the file system.
  MarkDeleting();
  fFileCancel.Cancel();
  fPrebufferThread.reset();
}

void TBasePlaybackControl::SetPreBufferCount(int32_t iValue) {
  fPreBufferCount.store(iValue < 0 ? 0 : iValue, std::memory_order_release);
  WakePrebuffer();
}

void TBasePlaybackControl::WakePrebuffer() {
  if (fPrebufferThread) fPrebufferThread->SignalEvent();
}

TRef<ISourceControl> TBasePlaybackControl::GetSourceControl(int32_t iIndex) {
  TRef<IActivePlaylistItemMetadata> metadata = GetActivePlaylistItemMetadata(iIndex);
  return metadata ? metadata->GetSourceControl() : TRef<ISourceControl>();
}

TRef<IActivePlaylistItemMetadata> TBasePlaybackControl::GetActivePlaylistItemMetadata(int32_t iIndex) {
  TReadScope read(*this);
  CheckIndex(iIndex, false);
  return FastSupports<IActivePlaylistItemMetadata>(MetadataAt(iIndex));
}

void TBasePlaybackControl::PrebufferThreadExecute(TThreadControl& iControl) {
  TGuardedCancelScope cancel(fFileCancel);
  while (!iControl.Terminated() && !IsDeleting()) {
    bool built = false;
    try {
      built = RunPrebufferCycle(&iControl);
    } catch (const std::exception&) {
      // A list taken apart under the walk: the next cycle looks again.
    }
    if (!built) iControl.WaitForEvent(PREBUFFER_IDLE_MS);
  }
}

bool TBasePlaybackControl::PrebufferCycle() { return RunPrebufferCycle(nullptr); }

bool TBasePlaybackControl::RunPrebufferCycle(TThreadControl* iControl) {
  auto stopped = [&] { return IsDeleting() || (iControl && iControl->Terminated()); };
  TRef<IPlaylistItem> target;
  TRef<IActivePlaylistItemMetadata> targetMetadata;
  std::vector<TRef<IActivePlaylistItemMetadata>> released;
  // Nothing to keep ahead: the lock is not even looked at.
  if (GetPreBufferCount() <= 0) return false;
  {
    TReadScope read(*this);
    const int32_t wanted = GetPreBufferCount();
    if (wanted > 0) {
      int32_t ready = 0;
      const int32_t count = EntryCount();
      for (int32_t i = 0; i < count; ++i) {
        TRef<IPlaylistItem> item = DoGetPlaylistItem(i);
        TRef<IActivePlaylistItemMetadata> metadata = FastSupports<IActivePlaylistItemMetadata>(MetadataAt(i));
        if (!item || !metadata) continue;
        TPlaybackState state = pbsNone;
        TTimeValue position = -1;
        int32_t player = -1;
        GetItemPlaybackState(i, state, position, player);
        const TPlaylistItemStatusFlags status = metadata->GetStatusFlags();
        const bool history = metadata->GetState() == pisHistory;
        const bool candidate = !history && !item->GetOptions().Contains(pioNoPrebuffering) &&
                               !status.Contains(pisfOverflow) && !status.Contains(pisfPrebufferError) &&
                               item->IsPlayable() && state == pbsNone;
        if (candidate) {
          TRef<ISourceControl> control = metadata->GetSourceControl();
          if (control) {
            // Taken over by a deck meanwhile: it does not count.
            if (control->GetState() != scsStopped) continue;
            if (++ready >= wanted) break;
          } else {
            target = item;
            targetMetadata = metadata;
            break;
          }
        } else if (history && metadata->GetSourceControl()) {
          released.push_back(metadata);
        }
      }
    }
  }
  // Played entries let their source go (outside the walk's read lock).
  if (!released.empty()) {
    TUpdateScope update(*this);
    for (auto& metadata : released)
      if (metadata->GetState() == pisHistory) metadata->SetSourceControl(nullptr);
  }
  if (!target) return false;

  // The build runs outside every lock.
  auto setBuilding = [&](bool iOn) {
    TUpdateScope update(*this);
    if (IndexOf(TRef<IInterface>(target.get())) < 0) return;
    TPlaylistItemStatusFlags flags = targetMetadata->GetStatusFlags();
    iOn ? flags.Include(pisfPrebuffering) : flags.Exclude(pisfPrebuffering);
    targetMetadata->SetStatusFlags(flags);
  };
  setBuilding(true);
  TRef<ISourceControl> built;
  std::string error;
  bool success = false;
  try {
    CreatePrebufferSourceControl(target, targetMetadata, built);
    success = built != nullptr;
    if (!success) error = "Unknown error";
  } catch (const std::exception& e) {
    error = e.what();
    if (error.empty()) error = "Unknown error";
  } catch (...) {
    error = "Unknown error";
  }
  if (stopped()) return true;
  setBuilding(false);

  std::string warning;
  {
    TUpdateScope update(*this);
    PrebufferBuildEnded(target);
    const int32_t index = IndexOf(TRef<IInterface>(target.get()));
    if (index >= 0 && targetMetadata->GetState() != pisHistory && !targetMetadata->GetSourceControl()) {
      TPlaylistItemStatusFlags flags = targetMetadata->GetStatusFlags();
      if (success) {
        {
          TUpdateScope metadataUpdate(*targetMetadata);
          targetMetadata->SetSourceControl(built);
          built = nullptr;
          flags.Exclude(pisfError);
          flags.Exclude(pisfPrebufferError);
          targetMetadata->SetStatusFlags(flags);
        }
        TObjectID id = 0;
        if (ItemIDAt(index, id)) QueueItemChange(ENTRY_REDRAW_BITS, id);
      } else {
        flags.Include(pisfPrebufferError);
        targetMetadata->SetStatusFlags(flags);
        warning = FormatMessageText(Translate("Error prebuffering item \"%s\": %s"), {target->GetTitle(), error});
      }
    }
  }
  // A control nobody took is released here, outside the lock.
  built = nullptr;
  if (!warning.empty())
    if (TRef<ILogger> logger = Service<ILogger>()) logger->SystemLog(lcWarning, warning);
  return true;
}

}  // namespace tessaron
