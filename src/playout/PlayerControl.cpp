/*
 * Runs one player deck: it opens an item as an on-air source control, starts, pauses, fades and
 * stops it, and lets the same item be pre-listened through a second (PFL) control. Public calls
 * such as Start and Close go as commands to the owner's handler, while the Do... methods carry out
 * the work. Setters record a value and a bit in fChanged; UpdateEnding then passes volume and
 * settings to the sources, and PostChangeMessage tells the observers. Reports of the sources and
 * of the build threads come back through HandleMessage, which moves fState on. An item has to be
 * loaded before DoStart, and a stopped deck needs DoReset first.
 */
#include "playout/PlayerControl.h"

#include <charconv>
#include <cmath>

#include "framework/MessageQueue.h"
#include "framework/SimpleThread.h"
#include "framework/TessaronRegExpr.h"
#include "framework/TextFormat.h"
#include "framework/TextHelpers.h"
#include "framework/UpdateScope.h"
#include "framework/BaseMessage.h"
#include "framework/Enum.h"
#include "interfaces/ConfigObjects.h"
#include "interfaces/Exceptions.h"
#include "interfaces/Messages.h"
#include "playout/PlayerCommandParser.h"
#include "playout/SourceControl.h"

namespace tessaron {

namespace {

constexpr const char* BUILDREADY = "PLAYERCONTROL_BUILDREADY";

// Puts a ready control's source on a deck's devices (iMove) or tells whether
// it could go there without a rebuild.  Our controls know where their
// source plays, so a source that cannot move serves a deck on its own
// devices; of another control only the source is asked.
bool PlaceSourceControl(const TRef<ISourceControl>& iControl, const TRef<IPlaybackDevice>& iDevice,
                        const TRef<IPlaybackDeviceList>& iRegions, bool iMove) {
  // MoveTo and CanPlayOn get the same device and regions, so a test with iMove false puts the
  // question that the later move will face.
  if (auto* ours = dynamic_cast<TBaseSourceControl*>(iControl.get()))
    return iMove ? ours->MoveTo(iDevice, iRegions) : ours->CanPlayOn(iDevice, iRegions);
  // A control of another class without a source counts as not movable. ChangeDevice is reached
  // only after the source has agreed, so a refusal leaves it where it was.
  TRef<IAudioSource> source = iControl->GetSource();
  if (!source || !source->CanChangeDevice(iDevice, iRegions)) return false;
  if (iMove) source->ChangeDevice(iDevice, iRegions);
  return true;
}

}  // namespace

// What one asynchronous open builds.  The build thread reads the item and
// devices and writes the result; the deck reads the result only after the
// thread has been waited for.
struct TPlayerControl::TBuild {
  // The ready message carries this number instead of a pointer; BuildReady uses it to find the
  // record in fBuild or fStaleBuilds.
  uint64_t Serial = 0;
  TRef<IPlaylistItem> Item;
  TRef<IPlaybackDevice> Device;
  TRef<IPlaybackDeviceList> RegionDevices;
  TRef<ISourceControl> Result;
  bool Success = false;
  std::string Error;
  std::unique_ptr<TSimpleThread> Thread;
};

// ---- construction and destruction ----

TPlayerControl::TPlayerControl(const TRef<IInstanceData>& iInstance, TPlayerType iPlayerType, int32_t iParentIndex,
                               int32_t iIndex)
    : TUpdateObject(iInstance), fPlayerType(iPlayerType), fParentIndex(iParentIndex), fIndex(iIndex) {}

TPlayerControl::~TPlayerControl() = default;

void TPlayerControl::CreateMessageQueue() {
  fMessageQueue = std::make_unique<TDefaultMessageQueue>(fInstance, GetClassName());
}

// The handle has to exist before anything is observed, because Observe and Unobserve do nothing
// without one. Clearing fChanged last, still within the update scope, keeps the set-up from being
// posted as a change.
void TPlayerControl::AfterConstruction() {
  TUpdateObject::AfterConstruction();
  fHandle = GetMessageHandle();
  RegisterDeviceConfigNodes();
  if (TRef<IRemoteController> remote = Service<IRemoteController>()) remote->AddObserver(fHandle);
  if (TRef<IAudioDeviceConfig> config = Service<IAudioDeviceConfig>()) config->AddObserver(fHandle);
  TUpdateScope update(*this);
  RouteDevices();
  fChanged = 0;
}

void TPlayerControl::BeforeDestruction() {
  if (TRef<IRemoteController> remote = Service<IRemoteController>()) remote->RemoveObserver(fHandle);
  if (TRef<IAudioDeviceConfig> config = Service<IAudioDeviceConfig>()) config->RemoveObserver(fHandle);
  TUpdateObject::BeforeDestruction();
  // Build threads are waited for without the lock: a build may take a while
  // opening its file.
  std::vector<std::shared_ptr<TBuild>> builds;
  {
    // Both kinds of build are moved out under the lock, so the DoClose further down finds no
    // fBuild to park, and a ready message that still arrives finds no record and is ignored.
    TWriteScope write(*Lock());
    builds.swap(fStaleBuilds);
    if (fBuild) builds.push_back(std::move(fBuild));
  }
  // A build waiting for a file (a hung share) fails at once.
  fFileCancel.Cancel();
  // Resetting the thread waits for its end. The records may go only after that, since each thread
  // writes to its record through a bare pointer.
  for (auto& build : builds) build->Thread.reset();
  builds.clear();
  {
    TUpdateScope update(*this);
    DoClose();
  }
  // Deleting by prefix catches the on-air node and the one RouteDevices asks for as id + "_PFL",
  // as both begin with the same ID.
  const std::string id = GetDeviceConfigID();
  if (TRef<IAudioDeviceConfig> config = Service<IAudioDeviceConfig>()) config->DeleteNodesByPrefix(adtPlayback, id);
}

void TPlayerControl::Observe(const TRef<IObservable>& iObject) {
  if (iObject && fHandle) iObject->AddObserver(fHandle);
}

void TPlayerControl::Unobserve(const TRef<IObservable>& iObject) {
  if (iObject && fHandle) iObject->RemoveObserver(fHandle);
}

// ---- devices ----

void TPlayerControl::RouteDevices() {
  // What is in use now stays acquired until the new devices are.
  TRef<IInterface> keptLocker = fOnAirDeviceLocker;
  // These locals look unused but hold references: route() overwrites the members one after
  // another, and without the copies a device that stays in use could be released and acquired
  // again in between.
  TRef<IInterface> keptPFLLocker = fPFLDeviceLocker;
  std::vector<TRef<IInterface>> keptRegions = fOnAirRegionDevicesLocker;
  std::vector<TRef<IInterface>> keptPFLRegions = fPFLRegionDevicesLocker;
  const TRef<IPlaybackDevice> oldDevice = fOnAirDevice;
  const TRef<IPlaybackDevice> oldPFLDevice = fPFLDevice;
  const TRef<IPlaybackDeviceList> oldRegions = fOnAirRegionDevices;
  const TRef<IPlaybackDeviceList> oldPFLRegions = fPFLRegionDevices;

  TRef<IAudioDeviceConfig> config = Service<IAudioDeviceConfig>();
  const std::string id = GetDeviceConfigID();
  auto route = [&](const std::string& iID, TRef<IPlaybackDevice>& oDevice, TRef<IInterface>& oLocker,
                   TRef<IPlaybackDeviceList>& oRegions, std::vector<TRef<IInterface>>& oRegionLockers) {
    // Without a device configuration the device, its locker and the regions all become null, and
    // the deck goes on with no device assigned.
    oDevice = config ? config->GetPlaybackDevice(iID) : TRef<IPlaybackDevice>();
    oLocker = oDevice ? oDevice->GetLocker() : TRef<IInterface>();
    oRegions = config ? config->GetRegionDevices(iID) : TRef<IPlaybackDeviceList>();
    oRegionLockers.clear();
    if (oRegions)
      for (int32_t i = 0; i < oRegions->GetCount(); ++i)
        if (TRef<IPlaybackDevice> device = oRegions->GetItem(i)) oRegionLockers.push_back(device->GetLocker());
  };
  route(id, fOnAirDevice, fOnAirDeviceLocker, fOnAirRegionDevices, fOnAirRegionDevicesLocker);
  route(id + "_PFL", fPFLDevice, fPFLDeviceLocker, fPFLRegionDevices, fPFLRegionDevicesLocker);

  auto follow = [](const TRef<ISourceControl>& iControl, const TRef<IPlaybackDevice>& iDevice,
                   const TRef<IPlaybackDeviceList>& iRegions) {
    // A live source that cannot follow plays on where it is until it is closed.
    if (iControl) PlaceSourceControl(iControl, iDevice, iRegions, /*iMove=*/true);
  };
  // Sources are moved only when the device object or the region list really differs, so a
  // configuration message that concerns other decks does not touch a source that is playing.
  if (fOnAirDevice.get() != oldDevice.get() || !SameRegionDevices(fOnAirRegionDevices, oldRegions))
    follow(fOnAirSourceControl, fOnAirDevice, fOnAirRegionDevices);
  if (fPFLDevice.get() != oldPFLDevice.get() || !SameRegionDevices(fPFLRegionDevices, oldPFLRegions))
    follow(fPFLSourceControl, fPFLDevice, fPFLRegionDevices);
}

// The dry run of the hand-over in DoOpen: same devices, but nothing is moved. The devices are
// copied under the read lock and the control is asked after it is released.
bool TPlayerControl::CanTakeOver(const TRef<ISourceControl>& iControl) {
  if (!iControl) return false;
  TRef<IPlaybackDevice> device;
  TRef<IPlaybackDeviceList> regions;
  {
    TReadScope read(*this);
    device = fOnAirDevice;
    regions = fOnAirRegionDevices;
  }
  return PlaceSourceControl(iControl, device, regions, /*iMove=*/false);
}

// ---- getters and setters ----

TPlayerState TPlayerControl::GetState() {
  TReadScope read(*this);
  return fState;
}

TRef<IPlaylistItem> TPlayerControl::GetItem() {
  TReadScope read(*this);
  return fItem;
}

std::string TPlayerControl::GetCaption() {
  TReadScope read(*this);
  return fCaption;
}

void TPlayerControl::SetCaption(const std::string& iValue) {
  TUpdateScope update(*this);
  if (iValue == fCaption) return;
  fCaption = iValue;
  fChanged |= PLAYER_CHANGE_STATE;
}

TColor TPlayerControl::GetColor() {
  TReadScope read(*this);
  return fColor;
}

void TPlayerControl::SetColor(TColor iValue) {
  TUpdateScope update(*this);
  if (iValue == fColor) return;
  fColor = iValue;
  fChanged |= PLAYER_CHANGE_STATE;
}

bool TPlayerControl::GetPFL() {
  TReadScope read(*this);
  return fPFL;
}

// The flag is read in a scope of its own, which ends before ExecutePlayerCommand takes the update
// scope. If PFL is already as wanted, no command goes out.
void TPlayerControl::SetPFL(bool iValue) {
  bool pfl;
  {
    TReadScope read(*this);
    pfl = fPFL;
  }
  if (iValue && !pfl)
    ExecutePlayerCommand(pcPFLOn);
  else if (!iValue && pfl)
    ExecutePlayerCommand(pcPFLOff);
}

TTimeValue TPlayerControl::GetPosition() {
  TReadScope read(*this);
  return fOnAirSourceControl ? fOnAirSourceControl->GetPosition() : 0;
}

bool TPlayerControl::GetIsNext() {
  TReadScope read(*this);
  return fIsNext;
}

void TPlayerControl::SetIsNext(bool iValue) {
  TUpdateScope update(*this);
  if (iValue == fIsNext) return;
  fIsNext = iValue;
  fChanged |= PLAYER_CHANGE_STATE;
}

bool TPlayerControl::GetAutoFadeOut() {
  TReadScope read(*this);
  return fAutoFadeOut;
}

void TPlayerControl::SetAutoFadeOut(bool iValue) {
  TUpdateScope update(*this);
  if (iValue == fAutoFadeOut) return;
  fAutoFadeOut = iValue;
  fChanged |= PLAYER_CHANGE_SETTINGS;
}

// A loaded deck answers with the option, which can still change. In other states the answer is the
// value DoStart latched, so switching the option during playback does not alter what is reported
// for the running item.
bool TPlayerControl::GetHookMode() {
  TReadScope read(*this);
  return fState == psLoaded ? fOptions.Contains(poHookMode) : fHookMode;
}

std::string TPlayerControl::GetCommandID() {
  TReadScope read(*this);
  return fCommandID;
}

TRef<IAudioSource> TPlayerControl::GetSource() {
  TReadScope read(*this);
  return fOnAirSourceControl ? fOnAirSourceControl->GetSource() : TRef<IAudioSource>();
}

TRef<ISourceControl> TPlayerControl::GetOnAirSourceControl() {
  TReadScope read(*this);
  return fOnAirSourceControl;
}

TRef<ISourceControl> TPlayerControl::GetPFLSourceControl() {
  TUpdateScope update(*this);
  return GetPFLSourceControlLocked();
}

TRef<IAudioSource> TPlayerControl::GetPFLSource() {
  TRef<ISourceControl> control = GetPFLSourceControl();
  return control ? control->GetSource() : TRef<IAudioSource>();
}

TTimeValue TPlayerControl::GetEOFWarning() {
  TReadScope read(*this);
  return fEOFWarning;
}

void TPlayerControl::SetEOFWarning(TTimeValue iValue) {
  TUpdateScope update(*this);
  if (iValue == fEOFWarning) return;
  fEOFWarning = iValue;
  fChanged |= PLAYER_CHANGE_SETTINGS;
}

TTimeValue TPlayerControl::GetFadeDuration() {
  TReadScope read(*this);
  return fFadeDuration;
}

void TPlayerControl::SetFadeDuration(TTimeValue iValue) {
  TUpdateScope update(*this);
  if (iValue == fFadeDuration) return;
  fFadeDuration = iValue;
  fChanged |= PLAYER_CHANGE_SETTINGS;
}

float TPlayerControl::GetVolume() {
  TReadScope read(*this);
  return fVolume;
}

// Only the member is set here. The change bit makes UpdateEnding hand the volume to both source
// controls, and an equal value causes neither that nor a message.
void TPlayerControl::SetVolume(float iValue) {
  TUpdateScope update(*this);
  if (iValue == fVolume) return;
  fVolume = iValue;
  fChanged |= PLAYER_CHANGE_VOLUME;
}

TPlayerControlOptions TPlayerControl::GetOptions() {
  TReadScope read(*this);
  return fOptions;
}

void TPlayerControl::SetOptions(TPlayerControlOptions iValue) {
  TUpdateScope update(*this);
  if (iValue == fOptions) return;
  fOptions = iValue;
  fChanged = PLAYER_CHANGE_SETTINGS;
}

// Active means that the next item is not yet due: the deck plays and has not passed its start-next
// point. A fading deck still counts if the source began the fade itself and the item has a
// start-next cue above 0; after a manual fade it does not.
bool TPlayerControl::IsActive() {
  TReadScope read(*this);
  if (!fOnAirSourceControl) return false;
  if (fState == psPlaying) return !fOnAirSourceControl->IsAfterStartNext();
  if (fState == psFading && !fWasManualFade && fItem && fItem->IsCueable() && fItem->GetCuePosition(ptStartNext) > 0)
    return !fOnAirSourceControl->IsAfterStartNext();
  return false;
}

bool TPlayerControl::IsAfterStartNext() {
  TReadScope read(*this);
  return fOnAirSourceControl && fOnAirSourceControl->IsAfterStartNext();
}

// On-air playback takes precedence over PFL when both run. With a display end at 180 and a warning
// of 10, the answer is true above 170 and still false at exactly 170.
bool TPlayerControl::IsAfterEOFWarning() {
  TReadScope read(*this);
  if (!fItem || !fItem->IsCueable()) return false;
  TRef<ISourceControl> control;
  if (IsOneOf(fState, {psPlaying, psFading}))
    control = fOnAirSourceControl;
  else if (fPFL)
    control = fPFLSourceControl;
  if (!control) return false;
  return control->GetPosition() > fItem->GetEffectiveDisplayEnd() - fEOFWarning;
}

// The handler is copied under the read lock and called after its release, so it is free to call
// DoOpen, which takes the update scope. Without a handler nothing is opened.
void TPlayerControl::Open(const TRef<IPlaylistItem>& iItem, const TRef<ISourceControl>& iSourceControl) {
  TPlayerControlOpenEvent handler;
  {
    TReadScope read(*this);
    handler = fOnOpen;
  }
  if (handler) handler(this, iItem, iSourceControl);
}

void TPlayerControl::Close() { ExecutePlayerCommand(pcClose); }

// Only the deck's own reference and its observation of the item end here; the source controls are
// left alone. Messages sent afterwards carry a null item.
void TPlayerControl::ReleaseItem() {
  TUpdateScope update(*this);
  if (!fItem) return;
  Unobserve(TRef<IObservable>(fItem.get()));
  fItem = nullptr;
  fChanged |= PLAYER_CHANGE_SOURCE;
}

void TPlayerControl::Start() { ExecutePlayerCommand(pcStart); }
void TPlayerControl::Stop() { ExecutePlayerCommand(pcStop); }
void TPlayerControl::Pause() { ExecutePlayerCommand(pcPause); }
void TPlayerControl::Reset() { ExecutePlayerCommand(pcReset); }
// Unlike the calls above, this one does not pass through the owner's command handler but fades at
// once.
void TPlayerControl::FadeOut() { DoFadeOut(); }

void TPlayerControl::CanOpen(const TRef<IPlaylistItem>& iItem, bool& oAccept) {
  TPlayerControlCanOpenEvent handler;
  {
    TReadScope read(*this);
    handler = fOnCanOpen;
  }
  if (handler) handler(this, iItem, oAccept);
}

std::string TPlayerControl::GetErrorMessage() {
  TReadScope read(*this);
  return fErrorMessage;
}

void TPlayerControl::SetOnPlayerCommand(TPlayerControlPlayerCommandEvent iHandler) {
  TUpdateScope update(*this);
  fOnPlayerCommand = std::move(iHandler);
}

void TPlayerControl::SetOnCanOpen(TPlayerControlCanOpenEvent iHandler) {
  TUpdateScope update(*this);
  fOnCanOpen = std::move(iHandler);
}

void TPlayerControl::SetOnOpen(TPlayerControlOpenEvent iHandler) {
  TUpdateScope update(*this);
  fOnOpen = std::move(iHandler);
}

// Counts the current build and those left behind by DoClose. A deck closed twice while loading and
// now loading again reports 2 + 1 = 3, until the old threads have reported.
size_t TPlayerControl::GetPendingBuildCount() {
  TReadScope read(*this);
  return fStaleBuilds.size() + (fBuild ? 1 : 0);
}

// The levels are those of the PFL source while PFL is on, else of the on-air source. The reference
// taken under the lock keeps the source alive for the call made after it.
int32_t TPlayerControl::GetLevelChannelCount() {
  TRef<ILevelInfo> levels;
  {
    TReadScope read(*this);
    levels = Supports<ILevelInfo>(fPFL ? fPFLSourceControl : fOnAirSourceControl);
  }
  return levels ? levels->GetLevelChannelCount() : 0;
}

bool TPlayerControl::GetLevels(std::vector<float>& oLevels) {
  TRef<ILevelInfo> levels;
  {
    TReadScope read(*this);
    levels = Supports<ILevelInfo>(fPFL ? fPFLSourceControl : fOnAirSourceControl);
  }
  // The caller's vector is emptied too, so old levels cannot be mistaken for current ones.
  if (!levels) {
    oLevels.clear();
    return false;
  }
  return levels->GetLevels(oLevels);
}

// ---- messages ----

TVariantArray TPlayerControl::Header() const {
  // Send puts these three values first, so whatever a message adds starts at index 3; in
  // PLAYERCONTROL_CHANGE that is the bit mask.
  return {TVariant(int32_t(fPlayerType)), TVariant(fParentIndex), TVariant(fIndex)};
}

void TPlayerControl::Send(const std::string& iType, TVariantArray iExtra) {
  TVariantArray data = Header();
  for (auto& v : iExtra) data.push_back(std::move(v));
  NotifyObserversWithData(iType, std::move(data));
}

void TPlayerControl::SetState(TPlayerState iValue) {
  if (iValue == fState) return;
  const TPlayerState old = fState;
  fState = iValue;
  fChanged = PLAYER_CHANGE_STATE;
  // Observers get the old state at index 3 and the new one at index 4. Setting the same state
  // again returns earlier and sends nothing.
  Send("PLAYERCONTROL_STATECHANGE", {TVariant(int32_t(old)), TVariant(int32_t(iValue))});
}

// The one place where setters take effect on the sources: several changes within one update scope
// reach them together, through a single ApplySourceSettings.
void TPlayerControl::UpdateEnding() {
  TUpdateObject::UpdateEnding();
  if (fChanged & (PLAYER_CHANGE_VOLUME | PLAYER_CHANGE_SETTINGS)) ApplySourceSettings();
}

void TPlayerControl::PostChangeMessage() {
  TUpdateObject::PostChangeMessage();
  // The change bits follow the header, so observers can tell a load or a
  // start from a change of what a desktop keeps (volume, settings).
  if (fChanged != 0) Send("PLAYERCONTROL_CHANGE", {TVariant(int32_t(fChanged))});
  // The level getters answer for the current source, so a new source can mean another channel
  // count, and level displays have to ask again.
  if (fChanged & PLAYER_CHANGE_SOURCE) NotifyObservers("LEVELINFO_CHANGE");
}

void TPlayerControl::HandleMessage(const TRef<IBaseMessage>& iMessage) {
  const std::string& type = iMessage->GetMessageType();
  const TObjectID sender = iMessage->GetSender();
  // Reports are matched to the control that sent them. One still under way from a control that has
  // since been closed or replaced matches neither flag and cannot change the state of the new
  // item.
  const bool fromOnAir = fOnAirSourceControl && sender == fOnAirSourceControl->GetObjectID();
  const bool fromPFL = fPFLSourceControl && sender == fPFLSourceControl->GetObjectID();
  if (type == "EXECUTE") {
    if (iMessage->GetDataCount() < 1) return;
    try {
      ExecuteCommand(iMessage->GetData(0).AsString());
    } catch (const Exception&) {
      // A command that cannot be read (a number too large) leaves the deck
      // as it was.
    }
  } else if (type == BUILDREADY) {
    if (iMessage->GetDataCount() > 0) BuildReady(uint64_t(iMessage->GetData(0).AsInt64()));
  } else if (type == SOURCECONTROL_EOF && fromOnAir) {
    // An end reported after a stop or pause is ignored; those have already sent
    // PLAYERCONTROL_STOP, and observers would otherwise count the item twice.
    if (!IsOneOf(fState, {psPlaying, psFading})) return;
    const double duration = iMessage->GetDataCount() > 0 ? iMessage->GetData(0).AsDouble() : 0.0;
    Send("PLAYERCONTROL_STOP", {TVariant(duration), TVariant(TRef<IInterface>(fItem.get()))});
    SetState(psEOF);
  } else if (type == SOURCECONTROL_STARTNEXT && fromOnAir) {
    // Passing the start-next point can turn IsActive to false while fState stays the same, so no
    // state change would announce it. Setting every bit makes observers look at the whole deck
    // again.
    if (IsOneOf(fState, {psPlaying, psFading})) fChanged = 0xFFFFFFFFu;
  } else if (type == SOURCECONTROL_FADE && fromOnAir) {
    // The report of a fade the control no longer makes (that of a cut that
    // did not take place, taken back) leaves the deck playing.
    if (fState != psPlaying || fOnAirSourceControl->GetState() == scsPlaying) return;
    // The source began this fade by itself. With the flag cleared, IsActive may stay true until
    // the start-next point is passed.
    fWasManualFade = false;
    SetState(psFading);
  } else if (type == SOURCECONTROL_EOFWARNING && fromOnAir) {
    Send("PLAYERCONTROL_EOFWARNING");
  } else if (type == SOURCECONTROL_EOF && fromPFL) {
    // Without poAutoStopPFL the deck stays in PFL at the end of the source, and someone has to
    // switch it off.
    if (fOptions.Contains(poAutoStopPFL)) DoSetPFL(false);
  } else if (type == "PLAYLISTITEM_CHANGE") {
    NotifyObservers("PLAYERCONTROL_ITEMCHANGE");
  } else if (type == "AUDIODEVICECONFIG_CHANGE") {
    RouteDevices();
  }
}

// ---- the owner's operations ----

void TPlayerControl::DoOpen(const TRef<IPlaylistItem>& iItem, bool iAsync,
                            const TRef<ISourceControl>& iPrebufferSourceControl) {
  TUpdateScope update(*this);
  // A deck that holds an item or is in PFL refuses silently; it has to be closed first. After a
  // failed open (psError) it can be opened again directly.
  if (fPFL || !IsOneOf(fState, {psEmpty, psError})) return;
  try {
    fItem = iItem;
    if (!fItem) throw Exception("No item");
    if (iPrebufferSourceControl) {
      try {
        // A prebuffered control is taken only if it can move to this deck's devices. If it cannot,
        // or if an exception is thrown on the way, the code below builds a new control for the
        // same item.
        if (PlaceSourceControl(iPrebufferSourceControl, fOnAirDevice, fOnAirRegionDevices, /*iMove=*/true)) {
          iPrebufferSourceControl->Stop();
          DoInheritSourceControl(iPrebufferSourceControl);
          return;
        }
      } catch (const std::exception&) {
        // The hand-over failed: the item is opened anew.
      }
    }
    if (iAsync) {
      SetState(psLoading);
      auto build = std::make_shared<TBuild>();
      build->Serial = fNextBuildSerial++;
      build->Item = fItem;
      build->Device = fOnAirDevice;
      build->RegionDevices = fOnAirRegionDevices;
      // Kept in fBuild until the ready message arrives; DoClose moves it to fStaleBuilds instead
      // of waiting for the thread.
      fBuild = build;
      TRef<IInstanceData> instance = fInstance;
      const TMessageHandle handle = fHandle;
      TBuild* record = build.get();
      // The thread works with its own copy, inside a cancel scope, so that fFileCancel.Cancel() in
      // BeforeDestruction can end a build stuck on its file.
      TGuardedCancel cancel = fFileCancel;
      // The thread holds the record through the deck's reference (the deck
      // waits for the thread before it lets a record go).
      build->Thread = std::make_unique<TSimpleThread>(
          true,
          [record, instance, handle, cancel] {
            TGuardedCancelScope scope(cancel);
            try {
              record->Result = TRef<ISourceControl>(
                  CreateObject<TOnAirSourceControl>(instance, record->Item, record->Device, record->RegionDevices));
              record->Success = true;
              record->Error.clear();
            } catch (const std::exception& e) {
              record->Success = false;
              record->Error = e.what();
            }
            // The inputs are let go on the build thread, before the message is posted, so the
            // record the deck picks up holds no more than the outcome.
            record->Item = nullptr;
            record->Device = nullptr;
            record->RegionDevices = nullptr;
            // Posted after success and failure alike, since BuildReady is what takes the deck out
            // of psLoading. The deck is addressed by its handle and the build by its serial, so
            // the message holds no pointer to either.
            if (TRef<IMessageDispatcher> dispatcher = instance->GetMessageDispatcher())
              dispatcher->PostMessage(
                  handle, TRef<IBaseMessage>(new TBaseMessage(0, BUILDREADY, {TVariant(record->Serial)})));
          },
          "PlayerBuild " + fCommandID);
      // Started last, when the record already owns the thread object, so that resetting Thread
      // finds something to wait for.
      build->Thread->StartCounted();
      return;
    }
    TRef<ISourceControl> control(CreateObject<TOnAirSourceControl>(fInstance, fItem, fOnAirDevice, fOnAirRegionDevices));
    DoInheritSourceControl(control);
  } catch (const std::exception& e) {
    // A failed open does not throw to the caller: the text is kept for GetErrorMessage, and the
    // state tells that it failed.
    fErrorMessage = e.what();
    SetState(psError);
  }
}

void TPlayerControl::BuildReady(uint64_t iSerial) {
  std::shared_ptr<TBuild> build;
  if (fBuild && fBuild->Serial == iSerial) {
    build = std::move(fBuild);
  } else {
    // DoClose has moved the record here if the deck was closed while loading. It is taken out of
    // the list, so GetPendingBuildCount drops by one.
    for (auto it = fStaleBuilds.begin(); it != fStaleBuilds.end(); ++it)
      if ((*it)->Serial == iSerial) {
        build = std::move(*it);
        fStaleBuilds.erase(it);
        break;
      }
  }
  if (!build) return;
  // The thread has posted its last act; waiting for it is short.
  build->Thread.reset();
  TRef<ISourceControl> result = std::move(build->Result);
  // If the deck is no longer loading, having been closed in the meantime for example, the result
  // is released on return without being used.
  if (fState != psLoading || build.get() == nullptr) return;
  if (build->Success && result) {
    try {
      DoInheritSourceControl(result);
    } catch (const std::exception& e) {
      fErrorMessage = e.what();
      SetState(psError);
    }
  } else {
    fErrorMessage = build->Error;
    SetState(psError);
  }
}

// The common end of all three ways to open: prebuffered, built at once, or built by a thread. The
// item is taken from the control, so the deck shows and observes the very item its source plays.
void TPlayerControl::DoInheritSourceControl(const TRef<ISourceControl>& iSourceControl) {
  TUpdateScope update(*this);
  if (fItem) Unobserve(TRef<IObservable>(fItem.get()));
  fItem = iSourceControl->GetItem();
  fOnAirSourceControl = iSourceControl;
  ApplySourceSettings();
  Observe(TRef<IObservable>(iSourceControl.get()));
  Observe(TRef<IObservable>(fItem.get()));
  SetState(psLoaded);
  fChanged |= PLAYER_CHANGE_SOURCE;
}

// Pushes the deck's values to whichever controls exist and can be called at any time, even with
// none. The options are read from the control first and written back, so those not named here keep
// their value. The PFL control gets no EOF warning, logging or automatic fade-out.
void TPlayerControl::ApplySourceSettings() {
  if (fOnAirSourceControl) {
    TUpdateScope update(*fOnAirSourceControl);
    fOnAirSourceControl->SetVolume(fVolume);
    fOnAirSourceControl->SetEOFWarning(fEOFWarning);
    fOnAirSourceControl->SetFadeDuration(fFadeDuration);
    TSourceControlOptions options = fOnAirSourceControl->GetOptions();
    auto set = [&](TSourceControlOption o, bool on) { on ? options.Include(o) : options.Exclude(o); };
    set(scoHookMode, fOptions.Contains(poHookMode) || fHookMode);
    set(scoLogging, fOptions.Contains(poLogging));
    set(scoAutoFadeOut, fAutoFadeOut || fOptions.Contains(poAutoFadeOut));
    set(scoLoop, fOptions.Contains(poLoopAudio));
    fOnAirSourceControl->SetOptions(options);
  }
  if (fPFLSourceControl) {
    TUpdateScope update(*fPFLSourceControl);
    fPFLSourceControl->SetVolume(fVolume);
    fPFLSourceControl->SetFadeDuration(fFadeDuration);
    TSourceControlOptions options = fPFLSourceControl->GetOptions();
    auto set = [&](TSourceControlOption o, bool on) { on ? options.Include(o) : options.Exclude(o); };
    set(scoHookMode, fOptions.Contains(poHookMode));
    set(scoLoop, fOptions.Contains(poLoopAudio));
    fPFLSourceControl->SetOptions(options);
  }
}

bool TPlayerControl::DoStart() {
  TUpdateScope update(*this);
  // While PFL is on, a start is refused unless the deck has poIndependentPFL. The result is true
  // only if playback was really begun.
  if (fPFL && !fOptions.Contains(poIndependentPFL)) return false;
  if (!IsOneOf(fState, {psLoaded, psPaused}) || !fOnAirSourceControl) return false;
  // Latched at the start: from here on GetHookMode reports this value, until the deck is loaded
  // again.
  fHookMode = fOptions.Contains(poHookMode);
  fOnAirSourceControl->Play();
  SetState(psPlaying);
  Send("PLAYERCONTROL_START", {TVariant(TRef<IInterface>(fItem.get()))});
  return true;
}

// Deals with a start that was placed on the source ahead of time while the deck still shows
// psLoaded. True means that it was withdrawn and the caller is done. False means that there was
// none, or that it sounds already; in that case DoStart has brought the state up to date, so the
// caller has to look at fState afterwards.
bool TPlayerControl::TakeBackPlacedStart() {
  if (fState != psLoaded || !fOnAirSourceControl) return false;
  TRef<IPlacedStartSource> placed = Supports<IPlacedStartSource>(fOnAirSourceControl->GetSource());
  uint64_t frame = 0;
  bool begun = false;
  if (!placed || !placed->GetPlacedStart(frame, begun)) return false;
  if (begun || !placed->TakeBackStart()) {
    // It sounds already: the deck is started, and stopped or paused as a
    // playing deck is.
    DoStart();
    return false;
  }
  return true;
}

bool TPlayerControl::DoPause() {
  TUpdateScope update(*this);
  // A start placed ahead and not begun is held: nothing of it sounds.
  if (TakeBackPlacedStart()) return false;
  if (!IsOneOf(fState, {psPlaying, psFading}) || !fOnAirSourceControl) return false;
  // Taken before the source is paused, so that the stop message reports what has played up to this
  // moment.
  const double duration = fOnAirSourceControl->GetPlaybackDuration();
  fOnAirSourceControl->Pause();
  Send("PLAYERCONTROL_STOP", {TVariant(duration), TVariant(TRef<IInterface>(fItem.get()))});
  SetState(psPaused);
  return true;
}

void TPlayerControl::DoStop() {
  TUpdateScope update(*this);
  if (TakeBackPlacedStart()) return;
  if (!IsOneOf(fState, {psPlaying, psFading, psEOF, psPaused}) || !fOnAirSourceControl) return;
  const double duration = fOnAirSourceControl->GetPlaybackDuration();
  fOnAirSourceControl->Stop();
  // A paused deck sent its stop message in DoPause and one at its end sent it in HandleMessage, so
  // only a deck still sounding sends one here.
  if (IsOneOf(fState, {psPlaying, psFading}))
    Send("PLAYERCONTROL_STOP", {TVariant(duration), TVariant(TRef<IInterface>(fItem.get()))});
  SetState(psStopped);
}

// Brings an ended, paused or stopped deck back to psLoaded. After a stop or at the end this is
// needed before a new start, because DoStart accepts only psLoaded and psPaused.
void TPlayerControl::DoReset() {
  TUpdateScope update(*this);
  if (!IsOneOf(fState, {psEOF, psPaused, psStopped}) || !fOnAirSourceControl) return;
  fOnAirSourceControl->Stop();
  SetState(psLoaded);
}

void TPlayerControl::DoFadeOut() {
  TUpdateScope update(*this);
  if (fState != psPlaying || !fOnAirSourceControl) return;
  fOnAirSourceControl->FadeOut();
  // The state is psFading by the time the source's own fade report is handled, and HandleMessage
  // ignores that report unless the deck is playing. So the flag set here is not cleared by it.
  fWasManualFade = true;
  SetState(psFading);
}

// Places and settles in one go. A caller that has to know first whether the cut will take place
// uses the two steps below: DoPlaceFadeOutAt, then DoSettleFadeOutAt with the outcome.
bool TPlayerControl::DoFadeOutAt(const TCutPoint& iPoint, const TRef<IPlacedStartSource>& iCutFor) {
  TUpdateScope update(*this);
  if (!DoPlaceFadeOutAt(iPoint, iCutFor)) return false;
  DoSettleFadeOutAt(true);
  return true;
}

// Only the source learns of the fade here. The deck stays in psPlaying until DoSettleFadeOutAt,
// and false means that nothing was placed and nothing needs settling.
bool TPlayerControl::DoPlaceFadeOutAt(const TCutPoint& iPoint, const TRef<IPlacedStartSource>& iCutFor) {
  TUpdateScope update(*this);
  if (fState != psPlaying || !fOnAirSourceControl) return false;
  return fOnAirSourceControl->FadeOutAt(iPoint, iCutFor);
}

// With iCut true the placed fade becomes a manual one and the deck goes to psFading. With false
// the fade is withdrawn and the deck plays on; this reaches only controls derived from
// TBaseSourceControl.
void TPlayerControl::DoSettleFadeOutAt(bool iCut) {
  TUpdateScope update(*this);
  if (fState != psPlaying || !fOnAirSourceControl) return;
  if (iCut) {
    fWasManualFade = true;
    SetState(psFading);
  } else if (auto* ours = dynamic_cast<TBaseSourceControl*>(fOnAirSourceControl.get())) {
    ours->TakeBackFadeOutAt();
  }
}

void TPlayerControl::DropPFLSourceControl() {
  if (!fPFLSourceControl) return;
  Unobserve(TRef<IObservable>(fPFLSourceControl.get()));
  fPFLSourceControl = nullptr;
}

void TPlayerControl::DoClose() {
  TUpdateScope update(*this);
  // PFL has to end first: once the state is psEmpty, DoSetPFL returns at once, and the remote
  // controller would never get its EndPFL.
  if (fPFL) DoSetPFL(false);
  if (fBuild) {
    // Its thread may still run: its result is released when it reports.
    fStaleBuilds.push_back(std::move(fBuild));
  }
  if (fOnAirSourceControl) {
    Unobserve(TRef<IObservable>(fOnAirSourceControl.get()));
    fOnAirSourceControl = nullptr;
  }
  DropPFLSourceControl();
  ReleaseItem();
  SetState(psEmpty);
  // The reset options apply per item: loop and hook mode set for this one are not carried over to
  // the next.
  if (fOptions.Contains(poResetLoop)) fOptions.Exclude(poLoopAudio);
  if (fOptions.Contains(poResetHook)) fOptions.Exclude(poHookMode);
  fChanged |= PLAYER_CHANGE_SOURCE;
}

// Creates the PFL control on first use and hands out the same one until it is dropped. The caller
// must hold the update scope. It never returns null: a failure removes the half-made control and
// is thrown with the cause in its text.
TRef<ISourceControl> TPlayerControl::GetPFLSourceControlLocked() {
  if (fPFLSourceControl) return fPFLSourceControl;
  try {
    if (!fItem) throw Exception("No item");
    // Pre-listening on the on-air device is chosen only in states in which the deck itself is not
    // sounding there; a playing or fading deck uses the PFL device even with poPFLOutputPlayback.
    const bool onAirDevice =
        fOptions.Contains(poPFLOutputPlayback) && IsOneOf(fState, {psLoaded, psEOF, psPaused, psStopped});
    TRef<ISourceControl> control(
        onAirDevice ? CreateObject<TPFLSourceControl>(fInstance, fItem, fOnAirDevice, fOnAirRegionDevices)
                    : CreateObject<TPFLSourceControl>(fInstance, fItem, fPFLDevice, fPFLRegionDevices));
    fPFLSourceControl = control;
    Observe(TRef<IObservable>(control.get()));
    // Works on the member, so fPFLSourceControl has to be assigned before this call for the new
    // control to receive volume and options.
    ApplySourceSettings();
  } catch (const std::exception& e) {
    DropPFLSourceControl();
    throw Exception(FormatMessageText("Error opening PFL source: %s", {e.what()}));
  }
  return fPFLSourceControl;
}

void TPlayerControl::DoSetPFL(bool iValue) {
  TUpdateScope update(*this);
  if (iValue == fPFL || IsOneOf(fState, {psEmpty, psError})) return;
  TRef<ISourceControl> pfl = GetPFLSourceControlLocked();
  if (!pfl) return;
  TRef<IRemoteController> remote = Service<IRemoteController>();
  if (iValue) {
    // Without poIndependentPFL, PFL may begin only on a deck that is loaded, paused or stopped.
    // The control fetched above stays in place even if this refuses.
    if (!fOptions.Contains(poIndependentPFL) && !IsOneOf(fState, {psLoaded, psPaused, psStopped})) return;
    // Goes through the owner's handler like any other command. The state is read again below,
    // because a reset carried out there may have changed it.
    Reset();
    if (fOptions.Contains(poIndependentPFLEndMon) && !IsOneOf(fState, {psLoaded, psPaused, psStopped}))
      pfl->EndMon(-1);
    else
      pfl->Play();
    fPFL = true;
    if (remote) remote->BeginPFL();
    Send("PLAYERCONTROL_PFLON");
  } else {
    pfl->Stop();
    if (TRef<IAudioSource> source = pfl->GetSource())
      if (source->GetCapabilities().Contains(ascCueMode)) source->CueModeOff();
    // With this option the choice of device depends on the state at creation, so the control is
    // dropped and the next PFL chooses anew.
    if (fOptions.Contains(poPFLOutputPlayback)) DropPFLSourceControl();
    fPFL = false;
    if (remote) remote->EndPFL();
    Send("PLAYERCONTROL_PFLOFF");
  }
  fChanged |= PLAYER_CHANGE_STATE | PLAYER_CHANGE_SOURCE;
}

// ---- commands ----

void TPlayerControl::ExecutePlayerCommand(TPlayerCommand iCommand) {
  // Without a handler a command has no effect. The toggling commands are resolved here from the
  // current state, so the handler receives a definite one. For pcStartPauseStop a loaded or paused
  // deck yields pcStart, a playing one pcPause, and one at its end pcStop.
  TUpdateScope update(*this);
  if (!fOnPlayerCommand) return;
  TPlayerCommand command = iCommand;
  switch (iCommand) {
    case pcStartPause:
      command = IsOneOf(fState, {psPlaying, psEOF}) ? pcPause : pcStart;
      break;
    case pcPauseStop:
      command = fState == psPlaying ? pcPause : pcStop;
      break;
    case pcStartPauseStop:
      command = IsOneOf(fState, {psEmpty, psLoaded, psPaused}) ? pcStart : fState == psPlaying ? pcPause : pcStop;
      break;
    case pcStartStop:
      command = IsOneOf(fState, {psPlaying, psEOF, psError, psPaused}) ? pcStop : pcStart;
      break;
    case pcStartFadeOut:
      command = IsOneOf(fState, {psPlaying, psEOF, psError, psPaused}) ? pcFadeOut : pcStart;
      break;
    case pcPFLOnOff:
      command = fPFL ? pcPFLOff : pcPFLOn;
      break;
    default:
      break;
  }
  // The handler runs from a copy, so it may replace itself through SetOnPlayerCommand while it is
  // being called.
  TPlayerControlPlayerCommandEvent handler = fOnPlayerCommand;
  handler(this, command);
}

// The parser is given the deck's present volume and options because a text may ask for a relative
// step or switch a single option; it returns the complete new value. A text meant for another deck
// ends in the default branch. A number too large raises an exception, which HandleMessage catches
// but a direct caller has to handle.
void TPlayerControl::ExecuteCommand(const std::string& iCommand) {
  const TPlayerTextCommand command = ParsePlayerTextCommand(fCommandID, iCommand, fVolume, fOptions, fRuntimeOptions);
  switch (command.Kind) {
    case TPlayerTextCommand::tcVolume: SetVolume(command.Volume); break;
    case TPlayerTextCommand::tcOptions: SetOptions(command.Options); break;
    case TPlayerTextCommand::tcCommand: ExecutePlayerCommand(command.Command); break;
    default: break;
  }
}

}  // namespace tessaron
