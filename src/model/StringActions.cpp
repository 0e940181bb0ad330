/*
 * Turns one stored text into an action's effect: bytes on a serial port, a command for the remote
 * controller, or a file or playlist put into a playback control. The base class saves, loads and
 * copies the text under a name that subclasses override, so they need no persistence code for it.
 * At execution the file and command actions expand variables in the text first. The playlist
 * actions share one loading step and differ in what they then do with the target.
 */
#include "model/StringActions.h"

#include "app/InstanceHelpers.h"
#include "framework/TextFormat.h"
#include "framework/TextHelpers.h"
#include "framework/Translation.h"
#include "framework/UpdateScope.h"
#include "model/Playlist.h"
#include "interfaces/Exceptions.h"
#include "interfaces/SerialPorts.h"

namespace tessaron {

// Examples: "$0D0A" gives the bytes 13 and 10, "$414" gives just "A", "$$5" gives the text "$5",
// and "$" alone gives no bytes.
std::string ComPortDataToBytes(const std::string& iData) {
  std::string text = UnicodeToCodePage(iData, 1252);
  if (text.empty() || text[0] != '$') return text;
  std::string rest = text.substr(1);
  if (!rest.empty() && rest[0] == '$') return rest;
  std::string bytes;
  // Testing i + 1 keeps both digits of a pair in range, also for an empty rest, where size() - 1
  // would wrap around.
  for (size_t i = 0; i + 1 < rest.size(); i += 2) {
    int high = HexDigit(rest[i]);
    int low = HexDigit(rest[i + 1]);
    if (high < 0 || low < 0) throw EConvertError("'$" + rest.substr(i, 2) + "' is not a valid integer value");
    bytes += char(high * 16 + low);
  }
  return bytes;
}

// ---- TBaseStringAction ----------------------------------------------------------

std::string TBaseStringAction::GetCaption() {
  return FormatMessageText("%s (%s)", {GetObjectClassDescription(), GetData()});
}

std::string TBaseStringAction::GetDataCaption() { return Translate("Data"); }

void TBaseStringAction::SaveFieldsToXML(const TRef<ISXMLNode>& iNode, uint32_t iFilter) {
  TBaseAction::SaveFieldsToXML(iNode, iFilter);
  iNode->AddChild(GetDataXMLNodeName(), fData);
}

// The text is gathered in a local and assigned even when no child matched, so loading into an
// action already in use leaves no old data behind.
void TBaseStringAction::LoadFieldsFromXML(const TRef<ISXMLNode>& iNode) {
  TBaseAction::LoadFieldsFromXML(iNode);
  const std::string name = GetDataXMLNodeName();
  std::string data;
  TRef<ISXMLNodeList> children = iNode->GetChildNodes();
  for (int32_t i = 0; i < children->GetCount(); ++i) {
    TRef<ISXMLNode> child = children->GetItem(i);
    if (child->GetNodeName() == name) data = child->GetNodeText();
  }
  fData = data;
}

TRef<IPersistentObject> TBaseStringAction::SaveFieldsToStorage(uint32_t iFilter) {
  TRef<IPersistentObject> node = TBaseAction::SaveFieldsToStorage(iFilter);
  node->SetString(GetDataXMLNodeName(), fData);
  return node;
}

void TBaseStringAction::LoadFieldsFromStorage(const TRef<IPersistentObject>& iNode) {
  TBaseAction::LoadFieldsFromStorage(iNode);
  fData = iNode->FindString(GetDataXMLNodeName(), "");
}

// A null source, or one that is no string action, leaves the present text untouched. A source with
// another implementation is read through its interface.
void TBaseStringAction::AssignData(const TRef<ISerializable>& iSource, bool iCopy) {
  TBaseAction::AssignData(iSource, iCopy);
  if (!iSource) return;
  // The source is read without its lock, as the persistent fields are.
  if (auto* source = dynamic_cast<TBaseStringAction*>(iSource->GetImplementor()))
    fData = source->fData;
  else if (TRef<IBaseStringAction> other = Supports<IBaseStringAction>(iSource))
    fData = other->GetData();
}

// ---- TComPortAction --------------------------------------------------------------

std::string TComPortAction::GetCaption() {
  // Port and data are copied under one read lock so that the caption shows a pair from the same
  // moment; the lock is released before formatting.
  TReadScope read(*this);
  std::string port = fPort, data = fData;
  read.End();
  return FormatMessageText("%s (%s, %s)", {GetObjectClassDescription(), port, data});
}

void TComPortAction::DoExecute(int32_t iPlaylist, int32_t iTimeOffset) {
  // Empty data ends here, before the service lookup, so such an action succeeds even where no
  // serial port manager exists.
  if (fData.empty()) return;
  // Decoding comes before the port is requested, so a malformed pair such as "$4G" raises its
  // error without touching the port.
  std::string bytes = ComPortDataToBytes(fData);
  TRef<ISerialPortManager> manager = Service<ISerialPortManager>();
  if (!manager) throw Exception(Translate("No serial ports available"));
  TRef<IComPort> port = manager->GetPort(fPort);
  // Data that isn't empty can still decode to nothing, as "$" does; the port is then requested but
  // nothing is sent.
  if (!bytes.empty()) port->SendStr(bytes);
}

// ---- TExecuteCommandAction ---------------------------------------------------------

std::string TExecuteCommandAction::GetDataCaption() { return Translate("Command:"); }

// The variables are expanded on every execution, with that run's time offset; the stored text
// keeps its placeholders.
void TExecuteCommandAction::DoExecute(int32_t iPlaylist, int32_t iTimeOffset) {
  std::string command = ExpandVariables(fData, iTimeOffset);
  TRef<IRemoteController> controller =
      Service<IRemoteController>();
  if (!controller) throw Exception(Translate("No remote controller available"));
  controller->ExecuteCommand(command);
}

// ---- File actions --------------------------------------------------------------------

std::string TBaseFileAction::GetDataCaption() { return Translate("Filename"); }

std::string TBaseFileAction::GetFilter() { return Translate("All files") + "|*.*"; }

std::string TFileAction::GetFilter() { return GetAudioFileFilter(fInstance); }

// The stored name is fetched through GetLocked and expanded afterwards, so the action's lock is
// not held while the file is imported.
TRef<IPlaylistItem> TFileAction::CreateFileItem(int32_t iTimeOffset) {
  return CreatePlaylistItemFromFile(fInstance, ExpandVariables(GetLocked(fData), iTimeOffset), AllFileImportTasks);
}

void TFileAction::DoExecute(int32_t iPlaylist, int32_t iTimeOffset) {
  TRef<IPlaybackControl> target = GetPlaybackControl(iPlaylist);
  TRef<IPlaylistItem> item = CreateFileItem(iTimeOffset);
  // StartsPlayback is the one point where playing and inserting a file differ.
  InsertIntoPlaybackControl(target, item, StartsPlayback());
}

std::string TBasePlaylistAction::GetFilter() { return GetPlaylistFileFilter(fInstance); }

TRef<IPlaylist> TBasePlaylistAction::LoadPlaylistFile(int32_t iTimeOffset) {
  return CreatePlaylistFromFile(fInstance, ExpandVariables(GetLocked(fData), iTimeOffset));
}

// Loading comes first: if it throws, Assign is never reached and the target keeps its entries.
void TLoadPlaylistAction::DoExecute(int32_t iPlaylist, int32_t iTimeOffset) {
  TRef<IPlaylist> playlist = LoadPlaylistFile(iTimeOffset);
  GetPlaybackControl(iPlaylist)->Assign(TRef<ISerializable>(playlist));
}

void TLoadAndPlayPlaylistAction::DoExecute(int32_t iPlaylist, int32_t iTimeOffset) {
  TRef<IPlaybackControl> target = GetPlaybackControl(iPlaylist);
  // Must be read before Assign, which replaces the entries and could change the answer; the start
  // below depends on the state before the change.
  bool active = target->IsAnyPlayerActive();
  target->Assign(TRef<ISerializable>(LoadPlaylistFile(iTimeOffset)));
  StartAutomationPlayback(target, active);
}

void TInsertPlaylistAction::DoExecute(int32_t iPlaylist, int32_t iTimeOffset) {
  TRef<IPlaylist> playlist = LoadPlaylistFile(iTimeOffset);
  InsertListIntoPlaybackControl(GetPlaybackControl(iPlaylist), playlist, false);
}

// Differs from the plain insertion only in the last argument, which asks for playback to start.
void TInsertAndPlayPlaylistAction::DoExecute(int32_t iPlaylist, int32_t iTimeOffset) {
  TRef<IPlaylist> playlist = LoadPlaylistFile(iTimeOffset);
  InsertListIntoPlaybackControl(GetPlaybackControl(iPlaylist), playlist, true);
}

void TAppendPlaylistAction::DoExecute(int32_t iPlaylist, int32_t iTimeOffset) {
  TRef<IPlaylist> playlist = LoadPlaylistFile(iTimeOffset);
  GetPlaybackControl(iPlaylist)->Append(TRef<IBaseList>(playlist), true);
}

}  // namespace tessaron
