/*
 * Builds a fixed set of carts from the configuration and drives them as a unit: options, PFL mode,
 * cart sets and text commands are passed on to the carts. Control comes back through messages,
 * since AfterConstruction subscribes one handle to the carts and the remote controller, and
 * HandleMessage turns what arrives into commands, triggers or forwarded notifications. Changes to
 * the wall are grouped in update scopes, with the kind of change collected in fChanged. Teardown
 * has a strict order: unsubscribe, let the running handler finish, free the carts, then delete the
 * device nodes.
 */
#include "playout/CartWallControl.h"

#include <algorithm>

#include "framework/Enum.h"
#include "framework/MessageQueue.h"
#include "framework/TextHelpers.h"
#include "framework/Translation.h"
#include "framework/UpdateScope.h"
#include "interfaces/ConfigObjects.h"
#include "interfaces/Configuration.h"
#include "interfaces/Exceptions.h"
#include "interfaces/Messages.h"
#include "playout/CartWallCommand.h"

namespace tessaron {

namespace {

// A configured row or column count beyond this is taken as this (a typing
// error must not make the program build a million decks).
constexpr int32_t MaxCartsPerSide = MaxConfiguredCartsPerSide;

}  // namespace

// ---- construction and destruction ----

TCartWallControl::TCartWallControl(const TRef<IInstanceData>& iInstance) : TUpdateObject(iInstance) {
  fChangeMessage = CARTWALLCONTROL_CHANGE;
  // Set before the configuration is read, because these defaults are the fallback for each option
  // key below.
  fOptions = TCartwallControlOptions::FromBits(DefaultCartwallControlOptionBits);

  // Registered before the carts are made, as the carts' own nodes fall back to these.
  if (TRef<IAudioDeviceConfig> devices = Service<IAudioDeviceConfig>()) {
    const std::string path = Translate("Cartwall");
    devices->AddNode(adtPlayback, "Cartwall", "Default", path + "\\" + Translate("Playback"), IPlaybackDevice::IID,
                     true);
    devices->AddNode(adtPlayback, "Cartwall_PFL", "Cartwall", path + "\\" + Translate("PFL"), IPlaybackDevice::IID,
                     true);
  }

  TRef<IConfiguration> config = Service<IConfiguration>();
  const char* category = MainConfigCategory;
  fPlayerCountX = config ? config->ReadInteger(category, "Cartwall", "PlayerCountX", 3) : 3;
  fPlayerCountY = config ? config->ReadInteger(category, "Cartwall", "PlayerCountY", 1) : 1;
  // A negative count becomes 0, which gives a wall without carts. Limiting each side also bounds
  // the product below: 4 by 2 makes 8 carts, with indexes 0 to 7.
  fPlayerCountX = std::clamp(fPlayerCountX, 0, MaxCartsPerSide);
  fPlayerCountY = std::clamp(fPlayerCountY, 0, MaxCartsPerSide);
  const int32_t count = fPlayerCountX * fPlayerCountY;
  fPlayerControl.reserve(size_t(count));
  for (int32_t i = 0; i < count; ++i)
    fPlayerControl.push_back(CreateOwnedObject<TCartPlayerControl>(fInstance, GetLock(), i, count));

  TCartwallControlOptions options;
  for (size_t o = 0; o < TEnumTraits<TCartwallControlOption>::Count; ++o) {
    const auto option = TCartwallControlOption(o);
    const std::string key = EnumValueToKey(TypeInfoOf<TCartwallControlOption>(), int(o));
    // A key that is not configured, or a missing configuration service, leaves the option at its
    // default.
    if (config ? config->ReadOnOff(category, "Cartwall", key, fOptions.Contains(option)) : fOptions.Contains(option))
      options.Include(option);
  }
  // Every cart gets the mapped player options, also when they equal the default.
  TUpdateScope update(*this);
  ApplyOptions(options);
  // Drops the options bit that ApplyOptions has just set, before the update scope ends, so the
  // initial setup does not count as a change.
  fChanged = 0;
}

TCartWallControl::~TCartWallControl() = default;

void TCartWallControl::CreateMessageQueue() {
  fMessageQueue = std::make_unique<TDefaultMessageQueue>(fInstance, GetClassName());
}

void TCartWallControl::AfterConstruction() {
  TUpdateObject::AfterConstruction();
  // Kept in a field because BeforeDestruction must unsubscribe with the same handle.
  fHandle = GetMessageHandle();
  for (auto& cart : fPlayerControl) cart->AddObserver(fHandle);
  if (TRef<IRemoteController> remote = Service<IRemoteController>()) remote->AddObserver(fHandle);
}

void TCartWallControl::BeforeDestruction() {
  // Unsubscribing comes first, so the remote controller and the carts stop addressing a queue that
  // is about to close.
  if (TRef<IRemoteController> remote = Service<IRemoteController>()) remote->RemoveObserver(fHandle);
  for (auto& cart : fPlayerControl) cart->RemoveObserver(fHandle);
  // Waits for a handler that still runs; none starts afterwards.
  TUpdateObject::BeforeDestruction();
  // The carts wait for their build threads; the lock is not held meanwhile.
  std::vector<TOwned<TCartPlayerControl>> carts;
  // After the swap the member is already empty while the decks are being destroyed, and clear()
  // then frees them at a chosen point, before the nodes go.
  carts.swap(fPlayerControl);
  carts.clear();
  // The prefix also matches the per-cart nodes, so this must wait until the carts are gone.
  if (TRef<IAudioDeviceConfig> devices = Service<IAudioDeviceConfig>())
    devices->DeleteNodesByPrefix(adtPlayback, "Cartwall");
}

// ---- options and getters ----

TPlayerControlOptions TCartWallControl::PlayerOptionsOf(TCartwallControlOptions iOptions) {
  TPlayerControlOptions result;
  auto map = [&](TCartwallControlOption iFrom, TPlayerControlOption iTo) {
    if (iOptions.Contains(iFrom)) result.Include(iTo);
  };
  map(cwcoLogging, poLogging);
  map(cwcoIndependentPFL, poIndependentPFL);
  map(cwcoIndependentPFLEndMon, poIndependentPFLEndMon);
  map(cwcoAutoPFLOff, poAutoPFLOff);
  map(cwcoAutoFadeOut, poAutoFadeOut);
  map(cwcoResetLoop, poResetLoop);
  map(cwcoResetHook, poResetHook);
  return result;
}

TRef<ICartPlayerControl> TCartWallControl::GetPlayer(int32_t iIndex) {
  // Tested before the cast to size_t, which would turn -1 into a huge number. With 3 carts, -1
  // raises ERangeError and 3 raises the plain Exception.
  if (iIndex < 0) throw ERangeError("Range check error: cart index " + std::to_string(iIndex));
  if (size_t(iIndex) >= fPlayerControl.size())
    throw Exception("CartWall.PlayerControl: index out of bounds (" + std::to_string(iIndex) + ")");
  return TRef<ICartPlayerControl>(fPlayerControl[size_t(iIndex)].get());
}

bool TCartWallControl::GetPFLMode() {
  TReadScope read(*this);
  return fPFLMode;
}

void TCartWallControl::SetPFLMode(bool iValue) {
  TUpdateScope update(*this);
  // Setting the current value again reaches no cart and sets no change bit.
  if (iValue == fPFLMode) return;
  fPFLMode = iValue;
  for (auto& cart : fPlayerControl) cart->SetPFLMode(iValue);
  fChanged |= CARTWALL_CHANGE_PFLMODE;
}

TCartwallControlOptions TCartWallControl::GetOptions() {
  TReadScope read(*this);
  return fOptions;
}

void TCartWallControl::SetOptions(TCartwallControlOptions iValue) {
  TUpdateScope update(*this);
  if (iValue == fOptions) return;
  ApplyOptions(iValue);
}

// Expects the caller to hold an update scope, as the constructor and SetOptions do. It does not
// compare with the old value; SetOptions does that.
void TCartWallControl::ApplyOptions(TCartwallControlOptions iValue) {
  fOptions = iValue;
  fPlayerControlOptions = PlayerOptionsOf(iValue);
  for (auto& cart : fPlayerControl) cart->SetOptions(fPlayerControlOptions);
  fChanged |= CARTWALL_CHANGE_OPTIONS;
}

void TCartWallControl::CloseAll() {
  TUpdateScope update(*this);
  for (auto& cart : fPlayerControl) {
    const TPlayerState state = cart->GetState();
    // Carts on air or fading out keep their content, so closing the wall or loading a set does not
    // cut them off.
    if (state != psPlaying && state != psFading) cart->Close();
  }
}

// ---- XML ----

TRef<ISXMLNode> TCartWallControl::SaveAsXML(const TRef<ISXMLDocument>& iDocument) {
  TReadScope read(*this);
  TRef<ISXMLNode> wall = iDocument->CreateElement("CartWall");
  // Order matters: a slot carries no index, and loading assigns slots to carts by position.
  for (auto& cart : fPlayerControl) wall->AppendChild(cart->SaveAsXML(iDocument));
  return wall;
}

void TCartWallControl::LoadFromXML(const TRef<ISXMLNode>& iXML) {
  // The whole set is read before any cart changes: a set that does not
  // read raises and leaves the wall as it was.
  const std::vector<TCartSlotContent> slots = ReadCartWall(fInstance, iXML, GetPlayerCount());
  TUpdateScope update(*this);
  // Carts beyond the last slot end up empty too: with 8 carts and 5 slots, carts 5 to 7 are closed
  // unless they are playing or fading.
  CloseAll();
  for (size_t i = 0; i < slots.size() && i < fPlayerControl.size(); ++i) fPlayerControl[i]->ApplySlot(slots[i]);
}

// ---- messages and commands ----

void TCartWallControl::HandleMessage(const TRef<IBaseMessage>& iMessage) {
  const std::string& type = iMessage->GetMessageType();
  if (type == "EXECUTE") {
    if (iMessage->GetDataCount() < 1) return;
    try {
      ExecuteCommand(iMessage->GetData(0).AsString());
    } catch (const Exception&) {
      // A number that cannot be read leaves the wall as it was.
    }
    return;
  }
  if (type.rfind("PLAYERCONTROL_", 0) != 0 || iMessage->GetDataCount() < 3) return;
  // Only the messages of this wall's own carts.
  const int64_t index = iMessage->GetData(2).AsInt64();
  // Checked in 64 bits, before the narrowing casts below, so an oversized index cannot wrap round
  // to a valid cart.
  if (index < 0 || uint64_t(index) >= fPlayerControl.size()) return;
  TCartPlayerControl& cart = *fPlayerControl[size_t(index)];
  // The index alone is not proof, since another deck's message may carry the same number; the
  // sender's object ID decides.
  if (iMessage->GetSender() != cart.GetObjectID()) return;
  if (type == "PLAYERCONTROL_START") {
    FireTriggers(int32_t(index));
  } else if (type == "PLAYERCONTROL_STATECHANGE") {
    // Data values 3 and 4 are forwarded, so this message needs five values where the others need
    // three.
    if (iMessage->GetDataCount() < 5) return;
    NotifyObserversWithData(CARTWALL_PLAYERCONTROL_STATECHANGE,
                            {TVariant(int32_t(index)), iMessage->GetData(3), iMessage->GetData(4)});
  } else if (type == "PLAYERCONTROL_EOFWARNING") {
    NotifyObserversWithData(CARTWALL_PLAYERCONTROL_EOFWARNING, {TVariant(int32_t(index))});
  }
}

// Applies the started cart's flags to the wall in index order, itself included. The target's state
// is read afresh before each action, so a flag acts on what the previous one left. Only a loaded
// cart is started: if carts 0 and 1 start each other, the chain ends once both are playing.
void TCartWallControl::FireTriggers(int32_t iIndex) {
  TCartPlayerControl& source = *fPlayerControl[size_t(iIndex)];
  for (size_t i = 0; i < fPlayerControl.size(); ++i) {
    TCartPlayerControl& target = *fPlayerControl[i];
    const int32_t t = int32_t(i);
    if (source.GetStartTrigger(t) && target.GetState() == psLoaded) target.Start();
    if (source.GetStopTrigger(t)) {
      const TPlayerState state = target.GetState();
      if (state == psPlaying || state == psFading) target.Stop();
    }
    // A cart that is already fading is left to finish its fade, whereas the stop flag above also
    // ends a fade.
    if (source.GetFadeTrigger(t) && target.GetState() == psPlaying) target.FadeOut();
  }
}

bool TCartWallControl::ExecuteCommand(const std::string& iCommand) {
  const TCartWallTextCommand command = ParseCartWallTextCommand(iCommand);
  // An unknown text returns before any update is opened. A known one returns true even when it
  // changes nothing.
  if (command.Kind == TCartWallTextCommand::wcNone) return false;
  TUpdateScope update(*this);
  switch (command.Kind) {
    // Already handled above; the case keeps the switch complete.
    case TCartWallTextCommand::wcNone:
      break;
    case TCartWallTextCommand::wcCloseAll:
      CloseAll();
      break;
    case TCartWallTextCommand::wcStopAll:
      for (auto& cart : fPlayerControl)
        if (cart->GetState() == psPlaying) cart->Stop();
      break;
    case TCartWallTextCommand::wcPFLOn:
      SetPFLMode(true);
      break;
    case TCartWallTextCommand::wcPFLOff:
      SetPFLMode(false);
      break;
    case TCartWallTextCommand::wcPFLToggle:
      // The mode is read inside the update opened above, together with the change.
      SetPFLMode(!fPFLMode);
      break;
    case TCartWallTextCommand::wcVolume:
      // Each cart's own volume is passed in, so a relative change starts from where that cart
      // stands.
      for (auto& cart : fPlayerControl) cart->SetVolume(command.Volume.Apply(cart->GetVolume()));
      break;
  }
  return true;
}

}  // namespace tessaron
