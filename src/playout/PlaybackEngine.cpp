/*
 * Builds the playback controls and the cartwall, tracks which players are running and whether the
 * desktop was modified, and loads, saves and clears desktops. Initialize publishes the parts in
 * the engine's fields and then observes them; their messages come back through HandleMessage,
 * which looks the player up before it changes the engine's state. Desktop operations take
 * fDesktopLock, copy the parts with Parts() and work on that copy without the engine's own lock.
 * State changes happen in short update scopes that collect bits in fChanged. Finalize reverses the
 * set-up and is final: a later Initialize does nothing.
 */
#include "playout/PlaybackEngine.h"

#include <algorithm>
#include <exception>

#include "framework/BaseMessage.h"
#include "framework/Enum.h"
#include "framework/MessageQueue.h"
#include "framework/SXMLDocument.h"
#include "framework/TextFormat.h"
#include "framework/Translation.h"
#include "framework/UpdateScope.h"
#include "interfaces/ConfigObjects.h"
#include "interfaces/Configuration.h"
#include "interfaces/Exceptions.h"
#include "interfaces/Messages.h"
#include "playout/CartWallControl.h"
#include "playout/DesktopFile.h"
#include "playout/PlaybackControl.h"

namespace tessaron {

namespace {

constexpr const char* ENGINE_CHANGE = "ENGINE_CHANGE";
constexpr const char* ENGINE_DESKTOPNOTCHANGED = "ENGINE_DESKTOPNOTCHANGED";
// The four bits together, 0x01 | 0x02 | 0x04 | 0x08 = 0x0F. A new change bit has to be added here
// too, or the operations that report a full change would leave it out.
constexpr uint32_t AllChangeBits = ENGINE_CHANGE_MODIFIED | ENGINE_CHANGE_DESKTOP | ENGINE_CHANGE_ACTIVEPLAYERS |
                                   ENGINE_CHANGE_CONTROLS;

std::string ErrorText(const std::exception& iError) { return iError.what(); }

}  // namespace

// ---- construction ----

TPlaybackEngine::TPlaybackEngine(const TRef<IInstanceData>& iInstance, bool iCartwallOnly)
    : TUpdateObject(iInstance), fCartwallOnly(iCartwallOnly) {
  fChangeMessage = ENGINE_CHANGE;
  // Without a configuration service fOptions keeps its default value.
  if (TRef<IConfiguration> config = Service<IConfiguration>())
    fOptions = TEnumSet<TEngineOptions>::FromConfig(config, MainConfigCategory, "Engine", TEngineOptions());
}

TPlaybackEngine::~TPlaybackEngine() = default;

void TPlaybackEngine::CreateMessageQueue() {
  fMessageQueue = std::make_unique<TDefaultMessageQueue>(fInstance, GetClassName());
}

void TPlaybackEngine::BeforeDestruction() {
  bool registered = false;
  {
    TReadScope read(*this);
    // True only between Initialize and Finalize. The flags are read in a scope of their own
    // because Parts() takes the read lock itself, and the clients and controls are then called
    // without it.
    registered = fInitialized && !fFinalized;
  }
  // References taken here cannot start a second destruction.
  if (registered) UnregisterInterfaces(Parts());
  TUpdateObject::BeforeDestruction();
}

// ---- getters ----

TPlaybackEngine::TParts TPlaybackEngine::Parts() {
  // The copies hold references, so a control or the wall stays alive for the caller even if
  // Finalize empties the fields meanwhile.
  TReadScope read(*this);
  return {fPlaybackControls, fCartWallControl, fDesktopPlugins};
}

int32_t TPlaybackEngine::GetPlaybackControlCount() {
  TReadScope read(*this);
  return int32_t(fPlaybackControls.size());
}

TRef<IPlaybackControl> TPlaybackEngine::GetPlaybackControl(int32_t iIndex) {
  TReadScope read(*this);
  // The negative test comes first: cast to size_t, -1 would turn into a huge index, and the
  // message could not tell the two cases apart from the sign alone.
  if (iIndex < 0 || size_t(iIndex) >= fPlaybackControls.size())
    throw ERangeError("Range check error: playback control " + std::to_string(iIndex));
  return fPlaybackControls[size_t(iIndex)];
}

TRef<ICartWallControl> TPlaybackEngine::GetCartwallControl() {
  TReadScope read(*this);
  return fCartWallControl;
}

std::vector<TRef<IPlayerControl>> TPlaybackEngine::GetActivePlayers() {
  // The weak references are copied under the lock and locked after it is released. Players that
  // have gone are skipped, so the result can be shorter than fActivePlayers; the order, latest
  // start first, is kept.
  std::vector<TWeakRef<IPlayerControl>> players;
  {
    TReadScope read(*this);
    players = fActivePlayers;
  }
  std::vector<TRef<IPlayerControl>> result;
  for (const auto& weak : players)
    if (TRef<IPlayerControl> player = weak.Lock()) result.push_back(player);
  return result;
}

std::string TPlaybackEngine::GetDesktopFilename() {
  TReadScope read(*this);
  return fDesktopFilename;
}

bool TPlaybackEngine::GetModified() {
  TReadScope read(*this);
  return fModified;
}

// Setting the value it already has reports nothing. A real change raises every change bit, unlike
// SetModifiedFlag, which the message handler uses and which raises just the modified bit.
void TPlaybackEngine::SetModified(bool iValue) {
  TUpdateScope update(*this);
  if (fModified == iValue) return;
  fModified = iValue;
  fChanged |= AllChangeBits;
}

void TPlaybackEngine::SetModifiedFlag(bool iValue) {
  TUpdateScope update(*this);
  if (fModified == iValue) return;
  fModified = iValue;
  fChanged |= ENGINE_CHANGE_MODIFIED;
}

TEngineOptions TPlaybackEngine::GetOptions() {
  TReadScope read(*this);
  return fOptions;
}

// An index out of range raises ERangeError from GetPlaybackControl, whereas GetCartPlayerCount
// answers 0 when there is no wall.
int32_t TPlaybackEngine::GetPlayerCount(int32_t iPlaybackControl) {
  return GetPlaybackControl(iPlaybackControl)->GetPlayerCount();
}

int32_t TPlaybackEngine::GetCartPlayerCount() {
  TRef<ICartWallControl> wall = GetCartwallControl();
  return wall ? wall->GetPlayerCount() : 0;
}

void TPlaybackEngine::SetCartPlayerCount(int32_t) {
  throw EMessage(Translate("CartPlayerCount cannot be set at runtime."));
}

// ---- life ----

void TPlaybackEngine::Initialize() {
  // Held to the end, so two calls cannot both pass the check below and build the parts twice,
  // although the read lock is released in between.
  std::lock_guard desktop(fDesktopLock);
  {
    TReadScope read(*this);
    if (fInitialized || fFinalized) return;
  }
  Log(lcStatus, Translate("Starting Engine..."));
  Log(lcStatus, Translate("Initializing Players..."));
  TRef<IConfiguration> config = Service<IConfiguration>();
  TParts parts;
  if (!fCartwallOnly) {
    // Without a configuration there is one control. A configured count of 40 is cut to 32, giving
    // indexes 0 to 31; zero or a negative count makes none.
    const int32_t count = config ? ReadPlaylistCount(*config) : 1;
    for (int32_t i = 0; i < std::min(count, MaxPlaybackControlCount); ++i)
      parts.Controls.push_back(TRef<IPlaybackControl>(CreateObject<TPlaybackControl>(fInstance, i).get()));
  }
  // The wall depends on this setting alone; fCartwallOnly leaves out the playback controls but
  // does not force a wall.
  if (!config || config->ReadOnOff(MainConfigCategory, "Cartwall", "Enabled", true)) {
    Log(lcStatus, Translate("Initializing Cartwall..."));
    parts.Wall = TRef<ICartWallControl>(CreateObject<TCartWallControl>(fInstance).get());
  }
  {
    // The fields are filled before RegisterInterfaces starts observing, because ResolvePlayer
    // finds a sender through them. A start message handled earlier would find no owner and be
    // dropped.
    TUpdateScope update(*this);
    fPlaybackControls = parts.Controls;
    fCartWallControl = parts.Wall;
    fModified = false;
    fInitialized = true;
    fChanged |= AllChangeBits;
  }
  RegisterInterfaces(parts);
}

void TPlaybackEngine::Finalize() {
  std::lock_guard desktop(fDesktopLock);
  TParts parts;
  {
    // The parts are moved out in one update, so from here on the getters report no controls and no
    // wall, while the slow work below runs on the local copy without the engine's lock. Setting
    // fFinalized in the same update keeps a waiting start message from listing a player again.
    TUpdateScope update(*this);
    if (fFinalized) return;
    fFinalized = true;
    parts.Controls.swap(fPlaybackControls);
    parts.Wall = std::move(fCartWallControl);
    fActivePlayers.clear();
    fChanged |= AllChangeBits;
  }
  UnregisterInterfaces(parts);
  // No message is handled from here on, and one still being handled ends
  // first: its look-up may hold a playback control or the wall, which
  // would then be taken apart on the dispatch thread, after this returns.
  ReleaseMessageQueue();
  const std::string root = fInstance ? fInstance->GetRootFolder() : std::string();
  for (size_t i = 0; i < parts.Controls.size(); ++i) {
    // Moved out of the vector so that this local is the engine's own last reference and clearing
    // it below lets the control go before the next one is saved.
    TRef<IPlaybackControl> control = std::move(parts.Controls[i]);
    // The list is a variable of this statement, so its reference is gone before the control is
    // released.
    if (TRef<IEventList> events = control->GetEventList();
        events && control->GetOptions().Contains(plcoAutoSaveEvents)) {
      // The number is the control's index: the first control writes "standard0.qxe", the second
      // "standard1.qxe".
      const std::string file = root + "standard" + std::to_string(i) + ".qxe";
      // A failed save is logged and not passed on; otherwise the remaining controls would be
      // neither saved nor released in order.
      try {
        events->SaveToFile(file);
      } catch (const std::exception& e) {
        Log(lcError, FormatMessageText(Translate("Error saving event list to %s: %s"), {file, ErrorText(e)}));
      }
    }
    // The last reference, unless a view still holds the control: its
    // players stop and its threads end here.
    control = nullptr;
  }
  parts.Wall = nullptr;
}

// iCall runs with the control locked, so it should be brief, like the observer calls made here.
// The count is read under the same lock as the decks, and an empty slot is skipped.
void TPlaybackEngine::ForEachDeck(const TRef<IPlaybackControl>& iControl,
                                  const std::function<void(IPlayerControl&)>& iCall) {
  // A deck leaves its control under the control's lock and is freed only
  // afterwards.
  TReadScope read(*iControl);
  const int32_t count = iControl->GetPlayerCount();
  for (int32_t i = 0; i < count; ++i)
    if (TRef<IPlayerControl> player = iControl->GetPlayer(i)) iCall(*player);
}

void TPlaybackEngine::ObservePlayers(const TRef<IPlaybackControl>& iControl) {
  ForEachDeck(iControl, [this](IPlayerControl& iPlayer) { iPlayer.AddObserver(fHandle); });
}

void TPlaybackEngine::RegisterInterfaces(const TParts& iParts) {
  // Kept in a field because UnregisterInterfaces must remove the same handle; 0 there means that
  // nothing was registered.
  fHandle = GetMessageHandle();
  if (TRef<IRemoteController> remote = Service<IRemoteController>()) remote->AddObserver(fHandle);
  for (const auto& control : iParts.Controls) {
    // The control is observed before its decks. If its player count changes in between, the change
    // message still arrives and ObservePlayers runs again for the new decks; the other order could
    // miss them.
    control->AddObserver(fHandle);
    ObservePlayers(control);
  }
  if (iParts.Wall) {
    iParts.Wall->AddObserver(fHandle);
    for (int32_t i = 0; i < iParts.Wall->GetPlayerCount(); ++i) iParts.Wall->GetPlayer(i)->AddObserver(fHandle);
  }
  // Joining the clients comes last, so whoever finds the engine there finds it already observing
  // its parts.
  if (TRef<IClientList> clients = Service<IClientList>())
    clients->Add(TRef<IInterface>(static_cast<IEngine*>(this)));
}

void TPlaybackEngine::UnregisterInterfaces(const TParts& iParts) {
  // The reverse of registering: the engine leaves the clients first, so nobody finds it there
  // while its observers are being removed.
  if (TRef<IClientList> clients = Service<IClientList>())
    clients->Remove(TRef<IInterface>(static_cast<IEngine*>(this)));
  // Finalize also runs this on an engine that was not initialized; there is then no handle to
  // remove.
  if (fHandle == 0) return;
  if (TRef<IRemoteController> remote = Service<IRemoteController>()) remote->RemoveObserver(fHandle);
  for (const auto& control : iParts.Controls) {
    control->RemoveObserver(fHandle);
    ForEachDeck(control, [this](IPlayerControl& iPlayer) { iPlayer.RemoveObserver(fHandle); });
  }
  if (iParts.Wall) {
    iParts.Wall->RemoveObserver(fHandle);
    for (int32_t i = 0; i < iParts.Wall->GetPlayerCount(); ++i) iParts.Wall->GetPlayer(i)->RemoveObserver(fHandle);
  }
}

// ---- messages ----

TPlaybackEngine::TMessagePlayer TPlaybackEngine::ResolvePlayer(const TRef<IBaseMessage>& iMessage) {
  // A player message carries the kind of player, the index of its control and the index of the
  // player, in that order. For an ordinary player, 1 and 0 in the last two mean the first deck of
  // the second control. The control index is not used for carts.
  if (iMessage->GetDataCount() < 3) return {};
  const int64_t type = iMessage->GetData(0).AsInt64();
  const int64_t index = iMessage->GetData(2).AsInt64();
  // Only the very player that sent it (not one that took its place).  Called
  // while the owner holds the player.
  const TObjectID sender = iMessage->GetSender();
  // An index alone is not enough: after a change of the player count the same slot may hold a
  // different player. Comparing object IDs turns such a late message into an empty result.
  auto sent = [sender](IPlayerControl* iPlayer) {
    TMessagePlayer result;
    if (!iPlayer || iPlayer->GetObjectID() != sender) return result;
    result.Identity = iPlayer;
    result.Player = iPlayer;
    return result;
  };
  if (type == ptOrdinaryPlayer) {
    const int64_t control = iMessage->GetData(1).AsInt64();
    TRef<IPlaybackControl> owner;
    try {
      // Finalize can empty the list between the count and the look-up, so the range error is
      // caught here and treated like a missing owner. The comparison uses the 64-bit value, before
      // it is narrowed for the call.
      if (control >= 0 && control < GetPlaybackControlCount()) owner = GetPlaybackControl(int32_t(control));
    } catch (const ERangeError&) {
      // Finalised meanwhile.
    }
    if (!owner) return {};
    // A deck leaves its control under the control's lock and is freed only
    // afterwards: it is read, and held weakly, under that lock.
    TReadScope read(*owner);
    if (index < 0 || index >= owner->GetPlayerCount()) return {};
    return sent(owner->GetPlayer(int32_t(index)).get());
  }
  if (type == ptCartPlayer) {
    // The carts live as long as their wall, which is held meanwhile.
    TRef<ICartWallControl> wall = GetCartwallControl();
    if (!wall || index < 0 || index >= wall->GetPlayerCount()) return {};
    return sent(wall->GetPlayer(int32_t(index)).get());
  }
  throw Exception("Invalid sender");
}

void TPlaybackEngine::HandleMessage(const TRef<IBaseMessage>& iMessage) {
  const std::string& type = iMessage->GetMessageType();
  if (type == "PLAYERCONTROL_START" || type == "PLAYERCONTROL_STOP") {
    // Looked up before the update scope opens, since the look-up takes the owner's lock and the
    // engine's lock must not be held around it.
    const TMessagePlayer player = ResolvePlayer(iMessage);
    if (!player.Identity) return;
    TUpdateScope update(*this);
    // Finalize let the players go: none is listed again.
    if (fFinalized) return;
    // Removes the player's earlier entry and those whose player has gone. A start then puts it in
    // front: with A, B listed, a start of B gives B, A, and a stop of A leaves B. No player is
    // listed twice.
    std::erase_if(fActivePlayers, [&player](const TWeakRef<IPlayerControl>& p) {
      TRef<IPlayerControl> held = p.Lock();
      return !held || held.get() == player.Identity;
    });
    if (type == "PLAYERCONTROL_START") fActivePlayers.insert(fActivePlayers.begin(), player.Player);
    fChanged |= ENGINE_CHANGE_ACTIVEPLAYERS;
  } else if (type == ENGINE_DESKTOPNOTCHANGED) {
    // Arrives from the engine's own queue, posted by PostDesktopNotChanged after a load or a
    // clear.
    SetModifiedFlag(false);
  } else if (type == "PLAYLIST_CHANGE") {
    SetModifiedFlag(true);
    // New players after a change of the player count are observed too.
    if (iMessage->GetDataCount() > 0 && (iMessage->GetData(0).AsInt64() & PLAYBACKCONTROL_CHANGE_PLAYERS) != 0)
      for (const auto& control : Parts().Controls)
        if (control->GetObjectID() == iMessage->GetSender()) ObservePlayers(control);
  } else if (type == CARTWALLCONTROL_CHANGE) {
    SetModifiedFlag(true);
  } else if (type == "PLAYERCONTROL_CHANGE") {
    // A deck loading, starting or stopping changes nothing a desktop keeps:
    // a desktop just opened would otherwise ask to be saved once its decks
    // have loaded. A message without change bits counts as a change.
    const bool kept = iMessage->GetDataCount() < 4 ||
                      (uint32_t(iMessage->GetData(3).AsInt64()) & (PLAYER_CHANGE_VOLUME | PLAYER_CHANGE_SETTINGS)) != 0;
    // With four values or more, the fourth holds the change bits: a message with the volume bit
    // marks the desktop modified, one with neither the volume nor the settings bit does not. The
    // PFL player does not count at all.
    if (iMessage->GetDataCount() > 0 && iMessage->GetData(0).AsInt64() != ptPFLPlayer && kept) SetModifiedFlag(true);
  }
}

// Clearing fModified directly is not enough after a load: the PLAYLIST_CHANGE messages it caused
// may still be queued, and handling them sets the flag again. This message follows them in the
// queue and clears it once more.
void TPlaybackEngine::PostDesktopNotChanged() {
  // None once finalised.
  TMessageQueue* queue = GetMessageQueue();
  if (!queue) return;
  if (TRef<IMessageDispatcher> dispatcher = Service<IMessageDispatcher>())
    dispatcher->PostMessage(queue->GetHandle(),
                            TRef<IBaseMessage>(new TBaseMessage(GetObjectID(), ENGINE_DESKTOPNOTCHANGED)));
}

// ---- desktop plug-ins ----

void TPlaybackEngine::AddDesktopPlugin(const TRef<IEngineDesktopPlugin>& iPlugin) {
  if (!iPlugin) return;
  TUpdateScope update(*this);
  // Compared by pointer, so adding the same plug-in twice keeps one entry and its contents are not
  // saved or loaded twice.
  for (const auto& plugin : fDesktopPlugins)
    if (plugin.get() == iPlugin.get()) return;
  fDesktopPlugins.push_back(iPlugin);
}

void TPlaybackEngine::RemoveDesktopPlugin(const TRef<IEngineDesktopPlugin>& iPlugin) {
  TUpdateScope update(*this);
  // A plug-in that is not in the list, or a null one, changes nothing, as null is not accepted
  // when adding.
  std::erase_if(fDesktopPlugins, [&](const TRef<IEngineDesktopPlugin>& p) { return p.get() == iPlugin.get(); });
}

// ---- desktops ----

TRef<ISXMLNode> TPlaybackEngine::SaveAsXML(const TRef<ISXMLDocument>& iDocument, bool iAsTemplate) {
  // Taken again when DoSaveDesktopAs calls this under the lock of its caller, which is why the
  // mutex is recursive.
  std::lock_guard desktop(fDesktopLock);
  const TParts parts = Parts();
  TRef<ISXMLNode> root = CreateDesktopElement(iDocument, fInstance);
  for (const auto& control : parts.Controls) root->AppendChild(control->SaveAsXMLEx(iDocument));
  if (parts.Wall) {
    // The wall has separate options for templates and for ordinary desktops, and is left out of
    // the document when the one that applies is not set.
    const TCartwallControlOptions options = parts.Wall->GetOptions();
    if (options.Contains(iAsTemplate ? cwcoSaveWithTemplate : cwcoSaveWithDesktop))
      root->AppendChild(parts.Wall->SaveAsXML(iDocument));
  }
  for (const auto& plugin : parts.Plugins) plugin->SaveDesktopContents(iDocument, root, iAsTemplate);
  return root;
}

TDesktopShape TPlaybackEngine::ShapeOf(const TParts& iParts) {
  TDesktopShape shape;
  shape.PlaybackControlCount = int32_t(iParts.Controls.size());
  // One entry for each control, in the same order, so an index means the same control in both
  // lists.
  for (const auto& control : iParts.Controls) shape.EventLists.push_back(control->GetEventList() != nullptr);
  // -1 stands for no wall, which is different from a wall with 0 players.
  shape.CartCount = iParts.Wall ? iParts.Wall->GetPlayerCount() : -1;
  return shape;
}

void TPlaybackEngine::LoadDesktopRest(const TParts& iParts, const TDesktopContent& iContent,
                                      const TRef<ISXMLNode>& iXML) {
  if (iContent.CartWall && iParts.Wall) iParts.Wall->LoadFromXML(iContent.CartWall);
  for (const auto& plugin : iParts.Plugins) plugin->LoadDesktopContents(iXML);
}

// Replaces contents only: the file name stays and fModified is not cleared here. LoadDesktop does
// both afterwards through DesktopLoaded.
void TPlaybackEngine::LoadFromXML(const TRef<ISXMLNode>& iXML) {
  std::lock_guard desktop(fDesktopLock);
  const TParts parts = Parts();
  // Everything is read before anything changes: a desktop that does not
  // read raises here and leaves the engine as it was.
  const TDesktopContent content = ReadDesktop(fInstance, iXML, ShapeOf(parts));
  // Each playlist was read once, above: its entries move into the control.
  for (size_t i = 0; i < content.PlaybackControls.size() && i < parts.Controls.size(); ++i) {
    const TDesktopPlaybackControlPart& part = content.PlaybackControls[i];
    // TPlaybackControl can take the playlist already read; another implementation of the interface
    // gets the element and reads it itself.
    if (auto* control = dynamic_cast<TPlaybackControl*>(parts.Controls[i].get()))
      control->LoadDesktopElement(part.Element, part.Playlist);
    else
      parts.Controls[i]->LoadFromXMLEx(part.Element);
  }
  LoadDesktopRest(parts, content, iXML);
}

void TPlaybackEngine::DesktopLoaded(const std::string& iFilename) {
  {
    TUpdateScope update(*this);
    // A template leaves the name empty, so SaveDesktop raises instead of writing over the
    // template.
    fDesktopFilename = IsDesktopTemplateFile(iFilename) ? std::string() : iFilename;
    fModified = false;
    fChanged |= ENGINE_CHANGE_DESKTOP | ENGINE_CHANGE_MODIFIED;
  }
  // Posted after the update scope has closed, so the engine's lock is not held while the
  // dispatcher is called.
  PostDesktopNotChanged();
}

void TPlaybackEngine::LoadDesktop(const std::string& iFilename) {
  std::lock_guard desktop(fDesktopLock);
  // Errors from opening, parsing and taking over alike are raised again as one message with the
  // file name. DesktopLoaded is not reached then, so the name and the modified flag are not set
  // for a failed load.
  try {
    TRef<ISXMLDocument> document = CreateXMLDocFromFile(iFilename);
    LoadFromXML(document->GetDocumentElement());
  } catch (const std::exception& e) {
    throw EMessage(FormatMessageText(Translate("Error opening %s: %s"), {iFilename, ErrorText(e)}));
  }
  DesktopLoaded(iFilename);
}

// Runs without fDesktopLock, so a long read does not hold up other desktop operations. The shape
// of the engine is taken at this moment, and only the returned object is filled.
std::unique_ptr<TStagedDesktop> TPlaybackEngine::ReadStagedDesktop(const std::string& iFilename,
                                                                    size_t iPieceEntries) {
  auto staged = std::make_unique<TStagedDesktop>();
  staged->fFilename = iFilename;
  try {
    staged->fDocument = CreateXMLDocFromFile(iFilename);
    staged->fContent = ReadDesktop(fInstance, staged->fDocument->GetDocumentElement(), ShapeOf(Parts()));
  } catch (const std::exception& e) {
    throw EMessage(FormatMessageText(Translate("Error opening %s: %s"), {iFilename, ErrorText(e)}));
  }
  for (const TDesktopPlaybackControlPart& part : staged->fContent.PlaybackControls) {
    TRef<TPlaylist> playlist(dynamic_cast<TPlaylist*>(part.Playlist.get()));
    // One element is added for every control, with or without a playlist, so that fPieces and the
    // controls of the content share the same index.
    staged->fPieces.push_back(TPlaylist::TakePiecesOut(playlist, iPieceEntries));
  }
  return staged;
}

// To be called until it returns true. Each call takes fDesktopLock anew, so other desktop
// operations can run between two pieces.
bool TPlaybackEngine::TakeOverDesktopPiece(TStagedDesktop& ioDesktop) {
  if (ioDesktop.fDone) return true;
  std::lock_guard desktop(fDesktopLock);
  const TParts parts = Parts();
  const std::vector<TDesktopPlaybackControlPart>& controls = ioDesktop.fContent.PlaybackControls;
  try {
    if (ioDesktop.fControl < controls.size() && ioDesktop.fControl < parts.Controls.size()) {
      const size_t index = ioDesktop.fControl;
      const TDesktopPlaybackControlPart& part = controls[index];
      auto* control = dynamic_cast<TPlaybackControl*>(parts.Controls[index].get());
      // Stays true for a control without a playlist, or of another class, because its part is
      // loaded whole in one call.
      bool controlDone = true;
      if (control && part.Playlist)
        controlDone = control->LoadDesktopPiece(part.Element, ioDesktop.fPieces[index]);
      else if (control)
        control->LoadDesktopElement(part.Element, nullptr);
      else
        parts.Controls[index]->LoadFromXMLEx(part.Element);
      // fControl moves on only when its control has finished. Even the last control returns false:
      // with two controls that have no playlist, calls one and two return false, and the third
      // loads the wall and plug-ins and returns true.
      if (controlDone) ++ioDesktop.fControl;
      return false;
    }
    LoadDesktopRest(parts, ioDesktop.fContent, ioDesktop.fDocument->GetDocumentElement());
  } catch (const std::exception& e) {
    // Marked done before raising, so that a further call does not go on with the pieces of a
    // desktop that failed.
    ioDesktop.fDone = true;
    throw EMessage(FormatMessageText(Translate("Error opening %s: %s"), {ioDesktop.fFilename, ErrorText(e)}));
  }
  ioDesktop.fDone = true;
  DesktopLoaded(ioDesktop.fFilename);
  return true;
}

// The caller holds fDesktopLock. The file is written before any field changes, so a save that
// raises leaves the old name and the modified flag in place.
void TPlaybackEngine::DoSaveDesktopAs(const std::string& iFilename) {
  TRef<ISXMLDocument> document = CreateXMLDoc();
  document->SetDocumentElement(SaveAsXML(document, IsDesktopTemplateFile(iFilename)));
  document->SaveToFile(iFilename, true);
  TUpdateScope update(*this);
  fDesktopFilename = iFilename;
  fModified = false;
  fChanged |= AllChangeBits;
}

void TPlaybackEngine::SaveDesktop() {
  std::lock_guard desktop(fDesktopLock);
  const std::string file = GetDesktopFilename();
  // The name is empty until a desktop is loaded or saved, and again after NewDesktop or after
  // loading a template.
  if (file.empty()) throw EMessage(Translate("Desktop filename is not set."));
  DoSaveDesktopAs(file);
}

void TPlaybackEngine::SaveDesktopAs(const std::string& iFilename) {
  std::lock_guard desktop(fDesktopLock);
  DoSaveDesktopAs(iFilename);
}

void TPlaybackEngine::NewDesktop() {
  std::lock_guard desktop(fDesktopLock);
  const TParts parts = Parts();
  // Entries that a busy player holds stay in their lists.
  for (const auto& control : parts.Controls) control->Clear();
  // A wall with cwcoKeepOpen keeps its carts when the desktop is cleared.
  if (parts.Wall && !parts.Wall->GetOptions().Contains(cwcoKeepOpen)) parts.Wall->CloseAll();
  for (const auto& plugin : parts.Plugins) plugin->ClearDesktopContents();
  {
    // Comes after the clearing, which runs without the engine's lock; change messages still queued
    // from it are answered by the message posted below.
    TUpdateScope update(*this);
    fDesktopFilename.clear();
    fModified = false;
    fChanged |= AllChangeBits;
  }
  PostDesktopNotChanged();
}

}  // namespace tessaron
