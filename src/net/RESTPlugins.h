// The endpoints of the HTTP remote control:
// - "ExecuteCommand": POST "/execute" with "command" runs the text command
//   (split at ";", each part an EXECUTE) and answers "ok";
// - "GeneralRead": GET "/status/onair" ("1" or "0") and
//   "/runtimedata/<key>";
// - "PlaylistRead": GET "/playlist/<n>/content" (0 = the first playlist):
//   the playlist as XML (the items' own elements with state, time, player
//   and positions) or JSON ("Version", "Items" with ID, title, artist,
//   state, time and positions), as the client prefers; XML by default.
// A playlist that does not exist, or no engine, is a 500 with the reason.
#pragma once

#include <string>

#include "framework/InstanceObject.h"
#include "interfaces/Engine.h"
#include "interfaces/PersistentStorage.h"
#include "interfaces/REST.h"
#include "interfaces/XML.h"

namespace tessaron {

class TBaseRESTPlugin : public TInstanceObject, public virtual IRESTPlugin {
 public:
  using TInstanceObject::TInstanceObject;
  // "REST plugin".
  static std::string GetClassTypeDescription(const TInstanceObjectClass& iClass);

  std::string GetID() override { return GetObjectClassID(); }
  void HandleGET(const TRESTRequest&, TRESTResponse&) override {}
  void HandlePOST(const TRESTRequest&, TRESTResponse&) override {}

 protected:
  static void ReplyText(TRESTResponse& ioResponse, const std::string& iText, const std::string& iContentType);
  static void ReplyInteger(TRESTResponse& ioResponse, int64_t iValue, const std::string& iContentType);
  static void ReplyBoolean(TRESTResponse& ioResponse, bool iValue, const std::string& iContentType);
  static void ReplyXML(TRESTResponse& ioResponse, const TRef<ISXMLDocument>& iDocument);
  // Indented, with characters beyond ASCII escaped.
  static void ReplyJSON(TRESTResponse& ioResponse, const TRef<IPersistentStorage>& iObject);
};

class TExecuteCommandRESTPlugin : public TBaseRESTPlugin {
 public:
  TESSARON_CLASS_ATTRIBUTES(TExecuteCommandRESTPlugin, .ID = "ExecuteCommand", .Description = "Command execution");
  using TBaseRESTPlugin::TBaseRESTPlugin;
  void HandlePOST(const TRESTRequest& iRequest, TRESTResponse& ioResponse) override;
};

class TGeneralReadRESTPlugin : public TBaseRESTPlugin {
 public:
  TESSARON_CLASS_ATTRIBUTES(TGeneralReadRESTPlugin, .ID = "GeneralRead", .Description = "General status (read-only)");
  using TBaseRESTPlugin::TBaseRESTPlugin;
  void HandleGET(const TRESTRequest& iRequest, TRESTResponse& ioResponse) override;
};

class TPlaylistReadRESTPlugin : public TBaseRESTPlugin {
 public:
  TESSARON_CLASS_ATTRIBUTES(TPlaylistReadRESTPlugin, .ID = "PlaylistRead", .Description = "Playlist read access");
  using TBaseRESTPlugin::TBaseRESTPlugin;
  void HandleGET(const TRESTRequest& iRequest, TRESTResponse& ioResponse) override;
};

// The playlist documents (under the playlist's read lock).
TRef<ISXMLDocument> PlaylistToXML(const TRef<IActivePlaylist>& iPlaylist);
TRef<IPersistentStorage> PlaylistToJSON(const TRef<IActivePlaylist>& iPlaylist);

}  // namespace tessaron
