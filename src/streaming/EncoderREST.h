// The encoder's endpoints of the HTTP remote control (registered by the
// streaming module):
// - GET "/encoder/summary": JSON {"Connections": [{"Name", "Enabled",
//   "Connected", "Listeners"}...], "Connected", "Listeners"};
// - GET "/encoder/connected" ("1"/"0") and "/encoder/listeners" (the sum);
// - GET "/encoder/connection/<n>/summary", ".../name", ".../enabled",
//   ".../connected", ".../listeners" (0 = the first connection; the path
//   may go on after the word);
// - POST "/encoder/streamtitle" with "title" and "immediately" ("1": now,
//   else after each connection's own delay): "ok".
// A connection that does not exist is a 500 with the reason.
#pragma once

#include "net/RESTPlugins.h"
#include "streaming/StreamingTypes.h"

namespace tessaron {

class TEncoderRESTPlugin : public TBaseRESTPlugin {
 public:
  TESSARON_CLASS_ATTRIBUTES(TEncoderRESTPlugin, .ID = "Encoder", .Description = "Encoder");
  // Raises "BassStreaming module not found." without the streaming module.
  explicit TEncoderRESTPlugin(const TRef<IInstanceData>& iInstance);
  void HandleGET(const TRESTRequest& iRequest, TRESTResponse& ioResponse) override;
  void HandlePOST(const TRESTRequest& iRequest, TRESTResponse& ioResponse) override;

 private:
  TRef<IBassStreamingEncoder> fEncoder;
};

// The JSON documents (under the objects' read locks).
TRef<IPersistentStorage> EncoderToJSON(const TRef<IBassStreamingEncoder>& iEncoder);
TRef<IPersistentStorage> EncoderConnectionToJSON(const TRef<IEncoderConnection>& iConnection);

}  // namespace tessaron
