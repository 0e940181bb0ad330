// The HTTP remote control ("REST", port 9300 by default): a remote whose
// server (the program's libmicrohttpd server) checks every request against
// its user accounts, works out the reply format the client prefers and
// offers the request to the enabled REST plug-ins in turn; the first that
// answers makes the reply.  No plug-in: 404 "404 - not found"; a plug-in
// that raises: 500 with its text.
//
// Accounts hold a salted MD5 digest of user name and password, compared in
// constant time; a request with credentials needs a matching account even
// when anonymous access is on, and an empty stored digest never matches.
// The server takes at most 1024 connections (16 from one address), 32 KB of
// header and 1 MB of body, read only once the login is checked; a request
// head has 5 seconds to arrive, its body 30, and a client that sends
// nothing for 30 seconds is closed: other clients and the playout go on.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "framework/HTTPServer.h"
#include "interfaces/REST.h"
#include "remotes/BaseRemote.h"

namespace tessaron {

// Lower-case hexadecimal MD5 of user name, the salt "Vo3kT9xe" and the
// password (UTF-8 bytes).
std::string HashRESTPassword(const std::string& iUser, const std::string& iPassword);
// Equal texts, compared in a time that does not depend on where they differ.
bool SameSecret(const std::string& iA, const std::string& iB);
// The format an "Accept" header prefers (weights "q=", order of equal ones).
TRESTDataType DataTypeFromAccept(const std::string& iAccept);

constexpr uint16_t DefaultRESTPort = 9300;

class TRESTRemote : public TBaseRemote, public virtual IRESTRemote {
 public:
  TESSARON_CLASS_ATTRIBUTES(TRESTRemote, .ID = "REST", .Description = "REST Remote Access");
  explicit TRESTRemote(const TRef<IInstanceData>& iInstance);

  uint16_t GetPort() override { return GetLocked(fPort); }
  void SetPort(uint16_t iValue) override;
  std::vector<std::pair<std::string, std::string>> GetUserAccounts() override;
  void SetUserAccounts(const std::vector<std::pair<std::string, std::string>>& iValue) override;
  bool GetAnonymousAccess() override { return fAnonymousAccess.load(); }
  void SetAnonymousAccess(bool iValue) override;
  std::vector<std::string> GetEnabledPlugins() override;
  void SetEnabledPlugins(const std::vector<std::string>& iValue) override;

  // The port the server listens on now (0 when it does not).
  uint16_t GetListeningPort();
  // One request as the server hands it (public for the tests of the
  // request rules).
  void HandleRequest(const THTTPRequest& iRequest, THTTPResponse& oResponse);

 protected:
  TRef<IConfigValues> SaveToConfigValues() override;
  void LoadFromConfigValues(const TRef<IConfigValues>& iValues) override;
  void DoActivate() override;
  void DoDeactivate() override;
  void BeforeDestruction() override;

 private:
  bool Authenticated(const THTTPRequest& iRequest);
  // A 401 with the Basic challenge.
  void Challenge(THTTPResponse& oResponse);

  uint16_t fPort = DefaultRESTPort;
  std::atomic<bool> fAnonymousAccess{false};
  // The accounts, the enabled list and the plug-ins are read by the
  // server's threads under this lock alone, never the object's.
  std::mutex fRequestLock;
  std::vector<std::pair<std::string, std::string>> fUserAccounts;
  std::vector<std::string> fEnabledPlugins;
  std::vector<TRef<IRESTPlugin>> fPlugins;
  std::atomic<uint16_t> fListeningPort{0};
  std::unique_ptr<THTTPServer> fServer;
};

}  // namespace tessaron
