// The HTTP remote-control interface: its plug-ins (the endpoints), the
// request and reply of one call, and the remote that serves them.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "interfaces/ConfigObjects.h"
#include "interfaces/Interface.h"

namespace tessaron {

// The reply format a client asked for (path extension, then "Accept").
enum TRESTDataType { dtNone, dtXML, dtJSON };

struct TRESTRequest {
  std::string Method;
  // The decoded path ("/status/onair"), and the same without its extension.
  std::string Document;
  std::string BaseDocument;
  // The query's and a posted form's name=value pairs, decoded, in order.
  std::vector<std::pair<std::string, std::string>> Parameters;
  TRESTDataType PreferredDataType = dtNone;

  // The first parameter of that name; iDefault when none.
  std::string Parameter(const std::string& iName, const std::string& iDefault = {}) const {
    for (const auto& p : Parameters)
      if (p.first == iName) return p.second;
    return iDefault;
  }
};

struct TRESTResponse {
  int32_t ResponseNo = 200;
  std::string ContentType;
  std::string Data;
  // When set, the reply is this file, sent as an attachment.
  std::string Filename;
  bool Handled = false;
};

class IRESTPlugin : public virtual IInterface {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{2A51B6E0-6FBB-44C4-B749-B1F4A7A0059A}");
  // The class ID.
  virtual std::string GetID() = 0;
  // On a connection thread of the server; sets Handled when it answered.
  virtual void HandleGET(const TRESTRequest& iRequest, TRESTResponse& ioResponse) = 0;
  virtual void HandlePOST(const TRESTRequest& iRequest, TRESTResponse& ioResponse) = 0;
};

class IRESTRemote : public virtual IRemote {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{4FDB1643-ABB6-40DA-A46B-C57EC801FB43}");
  virtual uint16_t GetPort() = 0;
  virtual void SetPort(uint16_t iValue) = 0;
  // User name = password hash (HashRESTPassword); copies.
  virtual std::vector<std::pair<std::string, std::string>> GetUserAccounts() = 0;
  virtual void SetUserAccounts(const std::vector<std::pair<std::string, std::string>>& iValue) = 0;
  virtual bool GetAnonymousAccess() = 0;
  virtual void SetAnonymousAccess(bool iValue) = 0;
  // Class IDs of the plug-ins that answer.
  virtual std::vector<std::string> GetEnabledPlugins() = 0;
  virtual void SetEnabledPlugins(const std::vector<std::string>& iValue) = 0;
};

}  // namespace tessaron
