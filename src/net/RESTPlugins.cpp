#include "net/RESTPlugins.h"

#include <regex>

#include "framework/Enum.h"
#include "framework/PersistentStorage.h"
#include "framework/TextFormat.h"
#include "framework/SXMLDocument.h"
#include "framework/TextHelpers.h"
#include "framework/TimeHelpers.h"
#include "framework/Translation.h"
#include "framework/UpdateScope.h"
#include "interfaces/ConfigObjects.h"
#include "interfaces/Exceptions.h"
#include "interfaces/InstanceData.h"

namespace tessaron {

namespace {

struct TPlaybackInfo {
  TPlaybackState State = pbsNone;
  std::string StateText;
  std::string Time;
  int32_t PlayerIndex = -1;
  TTimeValue PlaybackPosition = -1;
  TTimeValue PlaybackEnd = 0;
  TTimeValue DisplayEnd = 0;
};

TPlaybackInfo PlaybackInfoOf(const TRef<IActivePlaylist>& iPlaylist, int32_t iIndex, const TRef<IPlaylistItem>& iItem,
                             const TRef<IPlaylistItemMetadata>& iMetadata) {
  TPlaybackInfo info;
  iPlaylist->GetItemPlaybackState(iIndex, info.State, info.PlaybackPosition, info.PlayerIndex);
  info.PlaybackEnd = iItem->GetEffectivePlaybackEnd();
  info.DisplayEnd = iItem->GetEffectiveDisplayEnd();
  const bool history = iMetadata && iMetadata->GetState() == pisHistory;
  info.StateText = history ? std::string("played") : LowerCase(TEnum<TPlaybackState>::ToKey(info.State));
  const std::string& format = LocaleFormatSettings().LongTimeFormat;
  if (history) {
    info.Time = FormatDateTimeEx(format, iMetadata->GetStartTime(sttReal));
  } else if (iMetadata && iItem->GetTiming() != timExcluded && !iMetadata->GetStatusFlags().Contains(pisfError)) {
    const bool started = info.State == pbsPlaying || info.State == pbsFading || info.State == pbsEOF;
    info.Time = FormatDateTimeEx(format, iMetadata->GetStartTime(started ? sttReal : sttCalculated));
  }
  return info;
}

TRef<IActivePlaylist> PlaylistOf(const TRef<IInstanceData>& iInstance, const std::string& iNumber) {
  TRef<IEngine> engine = iInstance ? iInstance->GetEngine() : TRef<IEngine>();
  if (!engine) throw EMessage(Translate("No engine attached to instance."));
  const long number = std::strtol(iNumber.c_str(), nullptr, 10);
  if (iNumber.size() > 9 || number < 0 || number >= engine->GetPlaybackControlCount())
    throw EMessage(FormatMessageText(Translate("Playlist %s does not exist."), {iNumber}));
  TRef<IActivePlaylist> playlist(engine->GetPlaybackControl(int32_t(number)).get());
  if (!playlist) throw EMessage(FormatMessageText(Translate("Playlist %s does not exist."), {iNumber}));
  return playlist;
}

}  // namespace

std::string TBaseRESTPlugin::GetClassTypeDescription(const TInstanceObjectClass&) { return Translate("REST plugin"); }

void TBaseRESTPlugin::ReplyText(TRESTResponse& ioResponse, const std::string& iText, const std::string& iContentType) {
  ioResponse.ContentType = iContentType;
  ioResponse.Data = iText;
  ioResponse.Handled = true;
}

void TBaseRESTPlugin::ReplyInteger(TRESTResponse& ioResponse, int64_t iValue, const std::string& iContentType) {
  ReplyText(ioResponse, std::to_string(iValue), iContentType);
}

void TBaseRESTPlugin::ReplyBoolean(TRESTResponse& ioResponse, bool iValue, const std::string& iContentType) {
  ReplyText(ioResponse, iValue ? "1" : "0", iContentType);
}

void TBaseRESTPlugin::ReplyXML(TRESTResponse& ioResponse, const TRef<ISXMLDocument>& iDocument) {
  ReplyText(ioResponse, iDocument->GetXMLUTF8(false), "application/xml");
}

void TBaseRESTPlugin::ReplyJSON(TRESTResponse& ioResponse, const TRef<IPersistentStorage>& iObject) {
  ReplyText(ioResponse, iObject->AsJSon(true, true), "application/json");
}

void TExecuteCommandRESTPlugin::HandlePOST(const TRESTRequest& iRequest, TRESTResponse& ioResponse) {
  if (iRequest.Document != "/execute") return;
  if (TRef<IRemoteController> controller = fInstance ? fInstance->GetRemoteController() : TRef<IRemoteController>())
    controller->ExecuteCommand(iRequest.Parameter("command"));
  ReplyText(ioResponse, "ok", "text/plain");
}

void TGeneralReadRESTPlugin::HandleGET(const TRESTRequest& iRequest, TRESTResponse& ioResponse) {
  if (iRequest.Document == "/status/onair") {
    ReplyBoolean(ioResponse, fInstance && fInstance->GetOnAir(), "text/plain");
    return;
  }
  static const std::regex runtimeData("^/runtimedata/(.+)$");
  std::smatch match;
  if (std::regex_match(iRequest.Document, match, runtimeData))
    ReplyText(ioResponse, fInstance ? fInstance->GetRuntimeData(match[1].str()) : std::string(), "text/plain");
}

void TPlaylistReadRESTPlugin::HandleGET(const TRESTRequest& iRequest, TRESTResponse& ioResponse) {
  static const std::regex content("^/playlist/(\\d+)/content$");
  std::smatch match;
  if (!std::regex_match(iRequest.BaseDocument, match, content)) return;
  TRef<IActivePlaylist> playlist = PlaylistOf(fInstance, match[1].str());
  if (iRequest.PreferredDataType == dtJSON)
    ReplyJSON(ioResponse, PlaylistToJSON(playlist));
  else
    ReplyXML(ioResponse, PlaylistToXML(playlist));
}

TRef<ISXMLDocument> PlaylistToXML(const TRef<IActivePlaylist>& iPlaylist) {
  TRef<ISXMLDocument> document = CreateXMLDoc();
  TRef<ISXMLNode> root = document->CreateElement("Playlist");
  document->SetDocumentElement(root);
  TReadScope read(*iPlaylist);
  const std::string version = std::to_string(iPlaylist->GetUpdateState());
  root->SetAttribute("Version", version);
  const int32_t count = iPlaylist->GetCount();
  for (int32_t i = 0; i < count; ++i) {
    TRef<IPlaylistItem> item = iPlaylist->GetItem(i);
    if (!item) continue;
    const TPlaybackInfo info = PlaybackInfoOf(iPlaylist, i, item, iPlaylist->GetMetadata(i));
    TRef<ISXMLNode> node = item->SaveAsXML(document, 0);
    if (!node) continue;
    node->SetAttribute("Version", version);
    node->SetAttribute("State", info.StateText);
    node->SetAttribute("Time", info.Time);
    if (info.PlayerIndex >= 0) node->SetAttribute("Player", std::to_string(info.PlayerIndex));
    if (info.PlaybackPosition >= 0) {
      node->SetAttribute("PlaybackPosition", FormatFloatInvariant(info.PlaybackPosition));
      node->SetAttribute("PlaybackEnd", FormatFloatInvariant(info.PlaybackEnd));
      node->SetAttribute("DisplayEnd", FormatFloatInvariant(info.DisplayEnd));
    }
    root->AppendChild(node);
  }
  return document;
}

TRef<IPersistentStorage> PlaylistToJSON(const TRef<IActivePlaylist>& iPlaylist) {
  TRef<IPersistentObject> root(new TPersistentObject());
  TReadScope read(*iPlaylist);
  root->SetNumber("Version", iPlaylist->GetUpdateState());
  TRef<IPersistentArray> items = root->CreateArray("Items");
  const int32_t count = iPlaylist->GetCount();
  for (int32_t i = 0; i < count; ++i) {
    TRef<IPlaylistItem> item = iPlaylist->GetItem(i);
    if (!item) continue;
    const TPlaybackInfo info = PlaybackInfoOf(iPlaylist, i, item, iPlaylist->GetMetadata(i));
    TRef<IPersistentObject> entry = items->AddObject();
    entry->SetString("ID", IntToHex64(int64_t(item->GetObjectID())));
    entry->SetString("Version", std::to_string(item->GetUpdateState()));
    entry->SetString("Title", item->GetTitle());
    entry->SetString("Artist", item->GetArtist());
    entry->SetString("State", info.StateText);
    entry->SetString("Time", info.Time);
    if (info.PlaybackPosition >= 0) {
      entry->SetString("PlaybackPosition", FormatDuration("hh:nn:ss.zzz", false, info.PlaybackPosition));
      entry->SetString("PlaybackEnd", FormatDuration("hh:nn:ss.zzz", false, info.PlaybackEnd));
      entry->SetString("DisplayEnd", FormatDuration("hh:nn:ss.zzz", false, info.DisplayEnd));
    }
  }
  return TRef<IPersistentStorage>(root);
}

}  // namespace tessaron
