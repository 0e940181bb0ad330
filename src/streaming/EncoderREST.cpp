/*
 * Answers the remote control's GET and POST requests about the streaming encoder by reading its
 * current state and writing JSON or plain text into the response. HandleGET tries the fixed paths
 * first, then a pattern that picks one connection by index; ConnectionOf looks it up, and a getter
 * or EncoderConnectionToJSON supplies the reply. Both JSON builders go through FillConnection, so
 * a connection has the same fields alone and inside the summary. A path that matches nothing
 * returns with the response untouched.
 */
#include "streaming/EncoderREST.h"

#include <regex>

#include "framework/PersistentStorage.h"
#include "framework/TextFormat.h"
#include "framework/Translation.h"
#include "framework/UpdateScope.h"
#include "interfaces/Exceptions.h"
#include "streaming/StreamingModule.h"

namespace tessaron {

namespace {

void FillConnection(const TRef<IPersistentObject>& iObject, const TRef<IEncoderConnection>& iConnection) {
  TReadScope read(*iConnection);
  iObject->SetString("Name", iConnection->GetCaption());
  iObject->SetBoolean("Enabled", iConnection->GetEnabled());
  iObject->SetBoolean("Connected", iConnection->GetState() == ecsConnected);
  iObject->SetNumber("Listeners", iConnection->GetListeners());
}

// Raises the same message for an index past the end, a null entry or a null list. At most nine
// digits are accepted: 999999999 still fits int32_t, so the cast below cannot overflow. A longer
// text such as "0000000001" is refused although its value is small.
TRef<IEncoderConnection> ConnectionOf(const TRef<IBassStreamingEncoder>& iEncoder, const std::string& iNumber) {
  TRef<IEncoderConnectionList> list = iEncoder->GetConnections();
  const long number = std::strtol(iNumber.c_str(), nullptr, 10);
  TRef<IEncoderConnection> connection;
  if (list && iNumber.size() <= 9 && number >= 0) {
    TReadScope read(*list);
    if (number < list->GetCount()) connection = list->GetItem(int32_t(number));
  }
  if (!connection) throw EMessage(FormatMessageText(Translate("Encoder connection %s does not exist."), {iNumber}));
  return connection;
}

}  // namespace

TEncoderRESTPlugin::TEncoderRESTPlugin(const TRef<IInstanceData>& iInstance)
    : TBaseRESTPlugin(iInstance), fEncoder(FindStreamingEncoder(iInstance)) {}

TRef<IPersistentStorage> EncoderConnectionToJSON(const TRef<IEncoderConnection>& iConnection) {
  TRef<IPersistentObject> object(new TPersistentObject());
  FillConnection(object, iConnection);
  return TRef<IPersistentStorage>(object);
}

TRef<IPersistentStorage> EncoderToJSON(const TRef<IBassStreamingEncoder>& iEncoder) {
  TRef<IPersistentObject> root(new TPersistentObject());
  TRef<IEncoderConnectionList> list = iEncoder->GetConnections();
  std::vector<TRef<IEncoderConnection>> connections;
  {
    // The list shares nothing with its entries' readers: copied first, each
    // read under its own lock.
    TReadScope read(*list);
    for (int32_t i = 0; i < list->GetCount(); ++i) connections.push_back(list->GetItem(i));
  }
  TRef<IPersistentArray> array = root->CreateArray("Connections");
  int32_t listeners = 0;
  for (const TRef<IEncoderConnection>& connection : connections) {
    // A null entry gets no object, so positions in the array can then differ from the index used
    // in connection paths.
    if (!connection) continue;
    TRef<IPersistentObject> entry = array->AddObject();
    FillConnection(entry, connection);
    listeners += connection->GetListeners();
  }
  root->SetBoolean("Connected", iEncoder->GetState() == esConnected);
  root->SetNumber("Listeners", listeners);
  return TRef<IPersistentStorage>(root);
}

void TEncoderRESTPlugin::HandleGET(const TRESTRequest& iRequest, TRESTResponse& ioResponse) {
  const std::string& path = iRequest.Document;
  if (path.rfind("/encoder/", 0) != 0) return;
  if (path == "/encoder/summary") return ReplyJSON(ioResponse, EncoderToJSON(fEncoder));
  if (path == "/encoder/connected") return ReplyBoolean(ioResponse, fEncoder->GetState() == esConnected, "text/plain");
  if (path == "/encoder/listeners") return ReplyInteger(ioResponse, fEncoder->GetListeners(), "text/plain");
  // The connection's words, in the order they are tried; anything may
  // follow the word.
  static const std::regex pattern("^/encoder/connection/(\\d+)/(summary|name|enabled|connected|listeners)");
  // The pattern has no end anchor: "/encoder/connection/2/listeners/x" yields "2" and "listeners".
  // The first group holds digits only, so no sign reaches ConnectionOf.
  std::smatch match;
  if (!std::regex_search(path, match, pattern)) return;
  TRef<IEncoderConnection> connection = ConnectionOf(fEncoder, match[1].str());
  const std::string word = match[2].str();
  if (word == "summary") return ReplyJSON(ioResponse, EncoderConnectionToJSON(connection));
  if (word == "name") return ReplyText(ioResponse, connection->GetCaption(), "text/plain");
  if (word == "enabled") return ReplyBoolean(ioResponse, connection->GetEnabled(), "text/plain");
  if (word == "connected") return ReplyBoolean(ioResponse, connection->GetState() == ecsConnected, "text/plain");
  // "listeners" is the one word of the pattern left here.
  ReplyInteger(ioResponse, connection->GetListeners(), "text/plain");
}

void TEncoderRESTPlugin::HandlePOST(const TRESTRequest& iRequest, TRESTResponse& ioResponse) {
  if (iRequest.Document != "/encoder/streamtitle") return;
  // Only the exact text "1" means at once; "true" or an absent parameter does not.
  fEncoder->GetConnections()->SetStreamTitle(iRequest.Parameter("title"), iRequest.Parameter("immediately") == "1");
  ReplyText(ioResponse, "ok", "text/plain");
}

}  // namespace tessaron
