#include "playout/PlaybackControl.h"

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "app/InstanceHelpers.h"
#include "framework/BaseMessage.h"
#include "framework/Enum.h"
#include "framework/FastCast.h"
#include "framework/TextFormat.h"
#include "framework/ThreadMessageQueue.h"
#include "framework/TimeHelpers.h"
#include "framework/Translation.h"
#include "framework/UpdateScope.h"
#include "interfaces/Actions.h"
#include "interfaces/Clock.h"
#include "interfaces/Configuration.h"
#include "interfaces/Exceptions.h"
#include "interfaces/InstanceServices.h"
#include "interfaces/ItemKinds.h"
#include "interfaces/Logger.h"
#include "interfaces/Runnable.h"
#include "model/EventList.h"
#include "model/InfiniteSilencePlaylistItem.h"
#include "playout/FileJobWorker.h"
#include "playout/SourceControl.h"

namespace tessaron {

namespace {

constexpr double kSecondsPerDay = 86400.0;
// The update thread's cycle.
constexpr uint32_t UPDATE_CYCLE_MS = 100;
// The update thread's wait while nothing is timed.
constexpr uint32_t UPDATE_IDLE_MS = 5000;
// A fixed time nearer than this is waited for; one further ahead is filled
// with an infinite silence.
constexpr double FIXED_WAIT_LIMIT = 0.5;

std::string OptionKey(TPlaybackControlOption iOption) {
  return EnumValueToKey(TypeInfoOf<TPlaybackControlOption>(), int(iOption));
}

}  // namespace

// ---- construction and destruction ----

TPlaybackControl::TPlaybackControl(const TRef<IInstanceData>& iInstance, int32_t iIndex)
    : TBasePlaybackControl(iInstance), fIndex(iIndex) {
  fLiquidator = std::make_unique<TSourceLiquidator>(iInstance);
  fLinkedItems = CreateTemporaryPlaylist(iInstance);
  fToRecycleBin = CreateTemporaryPlaylist(iInstance);
  fMaxHistoryCount = 0;
  fFixedTimeLastCheck = iInstance ? iInstance->FakeNow() : Now();
  fTimeCorrection = iInstance ? iInstance->GetTimeCorrection() : 0;
}

TPlaybackControl::~TPlaybackControl() = default;

void TPlaybackControl::CreateMessageQueue() {
  fMessageQueue = std::make_unique<TThreadMessageQueue>(fInstance, GetClassName());
}

void TPlaybackControl::AfterConstruction() {
  TBasePlaybackControl::AfterConstruction();
  fHandle = GetMessageHandle();
  ReadConfiguration();
  if (TRef<IRemoteController> remote = Service<IRemoteController>()) remote->AddObserver(fHandle);
  // A new clock correction moves every time: the update thread looks at once.
  if (TRef<IObservable> instance = Supports<IObservable>(fInstance)) instance->AddObserver(fHandle);
  CreateEventList();
  fUpdateThread = std::make_unique<TSimpleThread>(
      true, [this](TThreadControl& iControl) { UpdateThreadExecute(iControl); },
      "TPlaybackControl UpdateThread " + std::to_string(fIndex));
  // Counted from its start, like the prebuffer thread: a fixed time may be
  // due at its first look.
  fUpdateThread->StartCounted();
}

void TPlaybackControl::ReadConfiguration() {
  TRef<IConfiguration> config = Service<IConfiguration>();
  int32_t players = 2;
  if (config) {
    const std::string section = "Playlist" + std::to_string(fIndex);
    TPlaybackControlOptions options;
    for (size_t o = 0; o < TEnumTraits<TPlaybackControlOption>::Count; ++o) {
      const auto option = TPlaybackControlOption(o);
      if (config->ReadOnOff(MainConfigCategory, section, OptionKey(option),
                            DefaultPlaybackControlOptions.Contains(option)))
        options.Include(option);
    }
    TUpdateScope update(*this);
    fOptions = options;
    fMaxHistoryCount = std::max(0, config->ReadInteger(MainConfigCategory, section, "MaxHistoryCount", 0));
    fGracePeriod = std::max(0, config->ReadInteger(MainConfigCategory, section, "GracePeriod", 0));
    SetPreBufferCount(config->ReadInteger(MainConfigCategory, section, "PrebufferCount", 5));
    players = ReadPlayerCount(*config, fIndex);
  }
  SetPlayerCount(players);
}

void TPlaybackControl::CreateEventList() {
  TRef<IModuleList> modules = Service<IModuleList>();
  if (modules)
    for (int32_t i = 0; i < modules->GetCount() && !fEventsModule; ++i)
      if (TRef<IModule> module = modules->GetItem(i); Supports<IEventsModule>(module)) fEventsModule = module;
  if (!fEventsModule) return;
  fEventList = tessaron::CreateEventList(fInstance);
  if (!fEventList) return;
  std::string file;
  if (TRef<IConfiguration> config = Service<IConfiguration>())
    file = config->ReadString(MainConfigCategory, "Playlist" + std::to_string(fIndex), "DefaultEventList", "");
  if (file.empty()) {
    const std::string root = fInstance->GetRootFolder();
    std::error_code ec;
    const std::string own = root + "standard" + std::to_string(fIndex) + ".qxe";
    if (std::filesystem::exists(own, ec))
      file = own;
    else if (std::filesystem::exists(root + "standard.qxe", ec))
      file = root + "standard.qxe";
  }
  if (!file.empty()) {
    try {
      fEventList->LoadFromFile(file);
    } catch (const std::exception& e) {
      Log(lcError, FormatMessageText(Translate("Error loading event list: %s"), {e.what()}));
    }
  }
  fEventList->AddObserver(fHandle);
}

void TPlaybackControl::BeforeDestruction() {
  MarkDeleting();
  // Every file open or read the list's threads and its decks' builds wait
  // for fails at once, before any of them is joined: a thread may also wait
  // for another's open of the same file (the file manager shares it).
  std::vector<TGuardedCancel> cancels{fFileCancel};
  {
    TReadScope read(*this);
    for (const auto& player : fPlayer) cancels.push_back(player->GetFileCancel());
  }
  for (TGuardedCancel& cancel : cancels) cancel.Cancel();
  // A file job still reading is not waited for (it may never return); what
  // it reads is dropped.
  fFileJobMailbox->Closed.store(true, std::memory_order_release);
  if (fFileJobs) fFileJobs->Stop();
  fUpdateThread.reset();
  StopPrebufferThread();
  StopSourceOpeners();
  if (TRef<IRemoteController> remote = Service<IRemoteController>()) remote->RemoveObserver(fHandle);
  if (TRef<IObservable> instance = Supports<IObservable>(fInstance)) instance->RemoveObserver(fHandle);
  if (fEventList) fEventList->RemoveObserver(fHandle);
  // The decks go before the list: they share its lock.
  std::vector<TOwned<TOrdinaryPlayerControl>> players;
  {
    TWriteScope write(*Lock());
    players.swap(fPlayer);
  }
  for (auto& player : players) player->RemoveObserver(fHandle);
  players.clear();
  fLiquidator.reset();
  fEventList = nullptr;
  TBasePlaybackControl::BeforeDestruction();
}

// ---- simple properties ----

TRef<IEventList> TPlaybackControl::GetEventList() {
  TReadScope read(*this);
  return fEventList;
}

int32_t TPlaybackControl::GetMaxHistoryCount() { return GetLocked(fMaxHistoryCount); }

void TPlaybackControl::SetMaxHistoryCount(int32_t iValue) {
  TUpdateScope update(*this);
  if (iValue == fMaxHistoryCount) return;
  fMaxHistoryCount = iValue;
  fChanged |= PLAYBACKCONTROL_CHANGE_SETTINGS;
}

TTimeValue TPlaybackControl::GetRemainingDuration() { return TPlaylist::GetRemainingDuration(); }

TPlaybackControlOptions TPlaybackControl::GetOptions() {
  TReadScope read(*this);
  return fOptions;
}

void TPlaybackControl::SetOptions(TPlaybackControlOptions iValue) {
  TUpdateScope update(*this);
  if (iValue == fOptions) return;
  fOptions = iValue;
  fChanged |= PLAYBACKCONTROL_CHANGE_SETTINGS;
}

TTimeValue TPlaybackControl::GetGracePeriod() {
  TReadScope read(*this);
  return fGracePeriod;
}

void TPlaybackControl::SetGracePeriod(TTimeValue iValue) {
  TUpdateScope update(*this);
  fGracePeriod = std::max<TTimeValue>(0, iValue);
}

int32_t TPlaybackControl::GetAutomationPlayer() { return GetLocked(fAutomationPlayer); }

TBacktimingOptions TPlaybackControl::GetBacktimingOptions() {
  TBacktimingOptions result;
  if (fOptions.Contains(plcoFixedTimeWaitHard)) result.Include(btoWaitHard);
  if (fOptions.Contains(plcoFixedTimeWaitSoft)) result.Include(btoWaitSoft);
  if (fOptions.Contains(plcoLiveBacktiming)) result.Include(btoLiveRemaining);
  return result;
}

TDateTime TPlaybackControl::GetCalculationBaseTime() {
  return fOptions.Contains(plcoLiveBacktiming) && fInstance ? fInstance->FakeNow() : 0;
}

// ---- desktop element ----

TRef<ISXMLNode> TPlaybackControl::SaveAsXMLEx(const TRef<ISXMLDocument>& iDocument) {
  TReadScope read(*this);
  TRef<ISXMLNode> element = iDocument->CreateElement("PlaybackControl");
  element->AppendChild(SaveAsXMLRenamed(iDocument, "Playlist", 0));
  if (fEventList && fOptions.Contains(plcoSaveEvents)) element->AppendChild(fEventList->SaveAsXML(iDocument, 0));
  return element;
}

void TPlaybackControl::LoadFromXMLEx(const TRef<ISXMLNode>& iNode) { LoadDesktopElement(iNode, nullptr); }

void TPlaybackControl::LoadDesktopChildren(const TRef<ISXMLNode>& iNode, bool iPlaylistToo) {
  TRef<ISXMLNodeList> children = iNode->GetChildNodes();
  for (int32_t i = 0; children && i < children->GetCount(); ++i) {
    TRef<ISXMLNode> child = children->GetItem(i);
    if (!child) continue;
    const std::string name = child->GetNodeName();
    if (name == "Playlist" && iPlaylistToo)
      LoadFromXML(child);
    else if (name == "EventList" && fEventList)
      fEventList->LoadFromXML(child);
  }
}

void TPlaybackControl::LoadDesktopElement(const TRef<ISXMLNode>& iNode, const TRef<IPlaylist>& iPlaylist) {
  if (!iNode) return;
  auto* staged = dynamic_cast<TPlaylist*>(iPlaylist.get());
  TUpdateScope update(*this);
  LoadDesktopChildren(iNode, !staged);
  if (staged && staged != this) TakingDesktopEntries([&] { TakeOver(*staged); });
  fChanged |= PLAYBACKCONTROL_CHANGE_PLAYERS;
}

bool TPlaybackControl::LoadDesktopPiece(const TRef<ISXMLNode>& iNode, TPlaylist::TPieces& ioPieces) {
  TUpdateScope update(*this);
  if (!ioPieces.Started() && iNode) LoadDesktopChildren(iNode, false);
  bool done = true;
  TakingDesktopEntries([&] { done = TakeOverPiece(ioPieces); });
  fChanged |= PLAYBACKCONTROL_CHANGE_PLAYERS;
  return done;
}

void TPlaybackControl::TakingDesktopEntries(const std::function<void()>& iTake) {
  // As read from the element: entries keep their history.
  fLoadingXML = true;
  try {
    iTake();
  } catch (...) {
    fLoadingXML = false;
    throw;
  }
  fLoadingXML = false;
}

// ---- the update thread ----

uint32_t TPlaybackControl::UpdateThreadTimeout() {
  // Cycles only while something is timed: a wake-up, a fixed time, live
  // backtiming.  Otherwise what changes the picture (a pass, a clock
  // correction) wakes the thread; the long wait only bounds a wake-up that
  // nothing announced.
  const bool timed = fFixedTimeWakeTick.load(std::memory_order_acquire) != 0 ||
                     fNextFixedTime.load(std::memory_order_acquire) > 0 ||
                     fLiveBacktiming.load(std::memory_order_acquire);
  uint64_t timeout = timed ? UPDATE_CYCLE_MS : UPDATE_IDLE_MS;
  const uint64_t now = GetTickCount64();
  if (const uint64_t wake = fFixedTimeWakeTick.load(std::memory_order_acquire); wake != 0)
    timeout = wake <= now ? 0 : std::min<uint64_t>(timeout, wake - now);
  const double fixed = fNextFixedTime.load(std::memory_order_acquire);
  if (fixed > 0 && fInstance) {
    const double ms = (fixed - fInstance->FakeNow()) * kSecondsPerDay * 1000.0;
    if (ms <= 0) {
      // Due and already handled: the next try is a cycle later.
      if (fFixedTimeLastCheck < fixed) timeout = 0;
    } else if (ms < double(timeout))
      timeout = uint64_t(std::ceil(ms));
  }
  return uint32_t(timeout);
}

bool TPlaybackControl::UpdateThreadHasWork() {
  if (fInstance && fInstance->GetTimeCorrection() != fTimeCorrection.load(std::memory_order_acquire)) return true;
  if (const uint64_t wake = fFixedTimeWakeTick.load(std::memory_order_acquire); wake != 0 && GetTickCount64() >= wake)
    return true;
  const double fixed = fNextFixedTime.load(std::memory_order_acquire);
  const TDateTime now = fInstance ? fInstance->FakeNow() : Now();
  // A due fixed time once at once, then once a cycle while it stays due (a
  // jump that could not start its item is tried again).
  if (fixed > 0 && now >= fixed &&
      (fFixedTimeLastCheck < fixed || (now - fFixedTimeLastCheck) * kSecondsPerDay * 1000.0 >= UPDATE_CYCLE_MS))
    return true;
  if (fLiveBacktiming.load(std::memory_order_acquire)) {
    fLiveCycle = (fLiveCycle + 1) % 10;
    if (fLiveCycle == 0) return true;
  }
  return false;
}

void TPlaybackControl::UpdateThreadExecute(TThreadControl& iControl) {
  while (!iControl.Terminated() && !IsDeleting()) {
    // The lock only when something is due: a pass that holds it (a deck
    // opening a file) is never waited for by an idle cycle.
    if (!UpdateThreadHasWork()) {
      iControl.WaitForEvent(UpdateThreadTimeout());
      continue;
    }
    try {
      TUpdateScope update(*this);
      if (IsDeleting()) break;
      const TDateTime correction = fInstance ? fInstance->GetTimeCorrection() : 0;
      const TDateTime now = fInstance ? fInstance->FakeNow() : Now();
      if (correction != fTimeCorrection.load(std::memory_order_acquire)) {
        fTimeCorrection.store(correction, std::memory_order_release);
        fChanged |= CHANGE_INVALIDATED;
      } else {
        // An armed fixed-time wait that is due: the pass looks again.
        if (const uint64_t wake = fFixedTimeWakeTick.load(std::memory_order_acquire);
            wake != 0 && GetTickCount64() >= wake) {
          fFixedTimeWakeTick.store(0, std::memory_order_release);
          fChanged |= PLAYBACKCONTROL_CHANGE_PLAYING;
        }
        if (fAutomation && fOptions.Contains(plcoHandleFixedTime) && fFixedTimeItem && fFixedTime > 0 &&
            now >= fFixedTime) {
          try {
            DoAutomationJump(fFixedTimeItem, false, true);
          } catch (const std::exception&) {
            // A jump that cannot be made now is tried again next cycle.
          }
          fChanged |= PLAYBACKCONTROL_CHANGE_PLAYING;
        }
        fFixedTimeLastCheck = now;
      }
      if (fOptions.Contains(plcoLiveBacktiming) && fLiveCycle == 0) fChanged |= CHANGE_INVALIDATED;
    } catch (const std::exception& e) {
      LogTo(fInstance, lcError, e.what());
    }
    iControl.WaitForEvent(UpdateThreadTimeout());
  }
}

// ---- the update pass ----

void TPlaybackControl::IncUpdateState() {
  TBasePlaybackControl::IncUpdateState();
  if (IsDeleting()) return;
  const TDateTime base = GetCalculationBaseTime();
  // Each step makes at most one start; a burst of commands and skipped
  // items is worked off cycle by cycle.  The bound only guards against a
  // step that reports a change forever.
  for (int32_t cycle = 0; cycle < 100000; ++cycle) {
    bool changed = false;
    if (fAutomation) {
      CalculateTimes(base);
      changed = FinishEndedPlayers();
      if (!changed) changed = StartNextStep();
      if (!changed) RefillAutomationPlayers();
      if (!changed && fOptions.Contains(plcoCleanUpHistory)) changed = CleanUpHistory();
      UpdateLinkChainFlags();
    } else {
      FinishLoadsOnDemand();
      PlayerHousekeeping();
      changed = UpdateLinkedItems();
      if (!changed) changed = AutoLoadPlayers();
      if (!changed && fOptions.Contains(plcoCleanUpNonPlayables)) changed = CleanUpNonPlayables();
      if (!changed && fOptions.Contains(plcoCleanUpHistory)) changed = CleanUpHistory();
    }
    if (!changed) break;
  }
  CalculateTimes(base);
  MarkNextPlayer();
  SettlePlacedCut();
  PlaceNextStart();
  // A failed open this pass did not ask for again is forgotten: the next
  // pass that wants the entry tries its file afresh.
  std::erase_if(fSourceRequests, [](const TSourceRequest& r) { return !r.Running; });
  if (fToRecycleBin && fToRecycleBin->GetCount() > 0) {
    TRef<IPlaylist> batch = fToRecycleBin;
    fToRecycleBin = CreateTemporaryPlaylist(fInstance);
    TRef<IInstanceData> instance = fInstance;
    CallAfterUpdate([instance, batch] {
      TRef<IPlaylist> bin = Supports<IPlaylist>(instance->GetRecycleBin());
      if (bin) bin->InsertList(0, TRef<IBaseList>(batch.get()), true);
    });
  }
  fForceNext = false;
  fNextFixedTime.store(fAutomation && fOptions.Contains(plcoHandleFixedTime) && fFixedTimeItem ? fFixedTime : -1,
                       std::memory_order_release);
  fLiveBacktiming.store(fOptions.Contains(plcoLiveBacktiming), std::memory_order_release);
  if (fUpdateThread) fUpdateThread->SignalEvent();
  WakePrebuffer();
}

void TPlaybackControl::EndUpdate() {
  std::vector<std::function<void()>> calls;
  const bool outermost = fUpdateCount == 1;
  TBasePlaybackControl::EndUpdate();
  if (!outermost) return;
  {
    std::lock_guard g(fAfterUpdateLock);
    calls.swap(fAfterUpdate);
  }
  for (auto& call : calls) {
    try {
      call();
    } catch (const std::exception& e) {
      LogTo(fInstance, lcError, e.what());
    }
  }
}

void TPlaybackControl::CallAfterUpdate(std::function<void()> iCall) {
  std::lock_guard g(fAfterUpdateLock);
  fAfterUpdate.push_back(std::move(iCall));
}

void TPlaybackControl::LogAfterUpdate(TLogCategory iCategory, std::string iText) {
  TRef<IInstanceData> instance = fInstance;
  CallAfterUpdate([instance, iCategory, text = std::move(iText)] { LogTo(instance, iCategory, text); });
}

void TPlaybackControl::LogSkippedItem(const TRef<IPlaylistItem>& iItem, const std::string& iError) {
  LogAfterUpdate(lcWarning, FormatMessageText(Translate("Skipping erroneous item \"%s\": %s"),
                                              {iItem ? iItem->GetTitle() : std::string(), iError}));
}

// ---- entry helpers ----

void TPlaybackControl::SetItemState(int32_t iIndex, TPlaylistItemState iState) {
  if (TRef<IPlaylistItemMetadata> metadata = DoGetPlaylistItemMetadata(iIndex)) metadata->SetState(iState);
}

void TPlaybackControl::SetItemStatusFlag(int32_t iIndex, TPlaylistItemStatusFlag iFlag, bool iOn) {
  TRef<IPlaylistItemMetadata> metadata = DoGetPlaylistItemMetadata(iIndex);
  if (!metadata) return;
  TPlaylistItemStatusFlags flags = metadata->GetStatusFlags();
  if (flags.Contains(iFlag) == iOn) return;
  iOn ? flags.Include(iFlag) : flags.Exclude(iFlag);
  metadata->SetStatusFlags(flags);
}

TRef<ISourceControl> TPlaybackControl::PrebufferedOf(int32_t iIndex) {
  TRef<IActivePlaylistItemMetadata> metadata = FastSupports<IActivePlaylistItemMetadata>(MetadataAt(iIndex));
  return metadata ? metadata->GetSourceControl() : TRef<ISourceControl>();
}

int32_t TPlaybackControl::IndexOfItem(const TRef<IPlaylistItem>& iItem) {
  if (!iItem) return -1;
  return IndexOf(TRef<IInterface>(iItem.get()));
}

}  // namespace tessaron
