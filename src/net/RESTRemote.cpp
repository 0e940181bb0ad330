/*
 * Answers HTTP requests by checking the login, turning the request into a plug-in request and
 * offering it to the enabled plug-ins until one handles it. DoActivate creates the plug-ins,
 * publishes them and then starts the server, whose callbacks enter Authenticated and
 * HandleRequest; DoDeactivate stops the server before the base class deactivates. Accounts,
 * enabled IDs and plug-in instances are shared between the setters and those callbacks under
 * fRequestLock, and requests work on copies taken there. The free functions split and join list
 * settings, hash and compare passwords and rank the formats of an Accept header.
 */
#include "net/RESTRemote.h"

#include <algorithm>
#include <cstdlib>

#include "framework/TextFormat.h"
#include "framework/TextHelpers.h"
#include "framework/Translation.h"
#include "framework/UpdateScope.h"
#include "interfaces/Exceptions.h"
#include "interfaces/Factory.h"

namespace tessaron {

namespace {

// The comma-text rules: commas and blanks end an entry, a double-quoted
// entry keeps its blanks and commas ("" inside is one quote).
std::vector<std::string> SplitCommaText(const std::string& iText) {
  std::vector<std::string> entries;
  size_t i = 0;
  while (i < iText.size()) {
    while (i < iText.size() && (iText[i] == ',' || iText[i] == ' ' || iText[i] == '\t')) ++i;
    if (i >= iText.size()) break;
    std::string entry;
    if (iText[i] == '"') {
      // A doubled quote adds one quote and goes on, a single one ends the entry: "a ""b"", c"
      // yields the one entry a "b", c. Without a closing quote the entry runs to the end of the
      // text.
      for (++i; i < iText.size(); ++i) {
        if (iText[i] == '"') {
          if (i + 1 < iText.size() && iText[i + 1] == '"') {
            entry += '"';
            ++i;
            continue;
          }
          ++i;
          break;
        }
        entry += iText[i];
      }
    } else {
      while (i < iText.size() && iText[i] != ',' && iText[i] != ' ' && iText[i] != '\t') entry += iText[i++];
    }
    entries.push_back(entry);
  }
  return entries;
}

// Writes the form SplitCommaText reads: an entry with a comma, blank, tab or quote is wrapped in
// quotes and its own quotes are doubled.
std::string JoinCommaText(const std::vector<std::string>& iEntries) {
  std::string text;
  for (const std::string& entry : iEntries) {
    if (!text.empty()) text += ',';
    if (entry.find_first_of(", \t\"") != std::string::npos) {
      std::string quoted = "\"";
      for (char c : entry) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
      text += quoted + "\"";
    } else {
      text += entry;
    }
  }
  return text;
}

// Without an instance or a factory the list is empty, not an error, so the constructor can call
// this in either case.
std::vector<std::string> RegisteredPluginIDs(const TRef<IInstanceData>& iInstance) {
  std::vector<std::string> ids;
  TRef<IFactory> factory = iInstance ? iInstance->GetFactory() : TRef<IFactory>();
  if (factory)
    for (const TRef<IFactoryClass>& c : factory->GetClasses(IRESTPlugin::IID)) ids.push_back(c->GetClassID());
  return ids;
}

}  // namespace

// The user name is part of the digest, so renaming an account makes its stored digest useless.
// Changing the salt or the order of the parts would invalidate the digests already stored.
std::string HashRESTPassword(const std::string& iUser, const std::string& iPassword) {
  return MD5OfText(iUser + "Vo3kT9xe" + iPassword);
}

bool SameSecret(const std::string& iA, const std::string& iB) {
  // Every byte of the longer text is looked at, whatever differs first.
  const size_t length = std::max(iA.size(), iB.size());
  // Unequal lengths set a bit up front, because missing bytes count as 0 below and could otherwise
  // match a real zero byte. For ab against abc the result starts at 1 and stays non-zero. Two
  // empty texts compare equal, which is why Authenticated tests for an empty digest itself.
  unsigned char difference = iA.size() == iB.size() ? 0 : 1;
  for (size_t i = 0; i < length; ++i) {
    const unsigned char a = i < iA.size() ? static_cast<unsigned char>(iA[i]) : 0;
    const unsigned char b = i < iB.size() ? static_cast<unsigned char>(iB[i]) : 0;
    difference |= static_cast<unsigned char>(a ^ b);
  }
  return difference == 0;
}

// Takes the first XML or JSON type after ordering by weight and passes over other types. In
// text/html,application/xml;q=0.9,application/json;q=0.8 the weights are 1000, 900 and 800, so XML
// wins; an empty header gives dtNone.
TRESTDataType DataTypeFromAccept(const std::string& iAccept) {
  struct TEntry {
    std::string Type;
    long Weight;
  };
  std::vector<TEntry> entries;
  for (std::string entry : SplitCommaText(iAccept)) {
    long weight = 1000;
    const size_t semicolon = entry.find(';');
    if (semicolon != std::string::npos) {
      size_t q = semicolon + 1;
      while (q < entry.size() && (entry[q] == ' ' || entry[q] == '\t')) ++q;
      if (entry.compare(q, 2, "q=") == 0) {
        std::string number = entry.substr(q + 2);
        std::replace(number.begin(), number.end(), ',', '.');
        char* end = nullptr;
        const double value = std::strtod(number.c_str(), &end);
        // The number counts only if strtod consumed all of it: q=0.5 gives 500, while q=abc falls
        // back to 1000, the weight of an entry without q=.
        weight = end && end != number.c_str() && *end == '\0' ? long(value * 1000) : 1000;
        entry = entry.substr(0, semicolon);
      }
    }
    entries.push_back({entry, weight});
  }
  // The sort must be stable: types of equal weight keep the order in which the client named them,
  // and that order decides between XML and JSON.
  std::stable_sort(entries.begin(), entries.end(), [](const TEntry& a, const TEntry& b) { return a.Weight > b.Weight; });
  for (const TEntry& entry : entries) {
    if (entry.Type == "text/xml" || entry.Type == "application/xml") return dtXML;
    if (entry.Type == "application/json") return dtJSON;
  }
  return dtNone;
}

// A new remote starts with every registered plug-in enabled, until SetEnabledPlugins or a stored
// list replaces that.
TRESTRemote::TRESTRemote(const TRef<IInstanceData>& iInstance)
    : TBaseRemote(iInstance), fEnabledPlugins(RegisteredPluginIDs(iInstance)) {}

// The server gets the port in DoActivate, so a running one keeps its old port until that runs
// again.
void TRESTRemote::SetPort(uint16_t iValue) {
  TUpdateScope update(*this);
  if (fPort == iValue) return;
  fPort = iValue;
  ConfigValuesChanged();
}

std::vector<std::pair<std::string, std::string>> TRESTRemote::GetUserAccounts() {
  std::lock_guard guard(fRequestLock);
  return fUserAccounts;
}

// Accounts, anonymous access and the enabled plug-ins take effect with the
// next request, without a restart of the server.
void TRESTRemote::SetUserAccounts(const std::vector<std::pair<std::string, std::string>>& iValue) {
  TUpdateScope update(*this);
  // Taken after the update scope and therefore released before it: the update ends without the
  // request lock held.
  std::lock_guard guard(fRequestLock);
  if (fUserAccounts == iValue) return;
  fUserAccounts = iValue;
  fChanged |= CONFIG_CHANGE_STATE;
}

void TRESTRemote::SetAnonymousAccess(bool iValue) {
  TUpdateScope update(*this);
  // The exchange stores the value and returns the old one in a single step, so of two threads
  // setting the same new value only one marks a change.
  if (fAnonymousAccess.exchange(iValue) != iValue) fChanged |= CONFIG_CHANGE_STATE;
}

std::vector<std::string> TRESTRemote::GetEnabledPlugins() {
  std::lock_guard guard(fRequestLock);
  return fEnabledPlugins;
}

void TRESTRemote::SetEnabledPlugins(const std::vector<std::string>& iValue) {
  TUpdateScope update(*this);
  std::lock_guard guard(fRequestLock);
  if (fEnabledPlugins == iValue) return;
  fEnabledPlugins = iValue;
  fChanged |= CONFIG_CHANGE_STATE;
}

uint16_t TRESTRemote::GetListeningPort() { return fListeningPort.load(); }

// Accounts are numbered from 0 without gaps (User0, Password0, User1), because loading stops at
// the first missing user. The password entry holds what Authenticated compares with the digest,
// not the plain password.
TRef<IConfigValues> TRESTRemote::SaveToConfigValues() {
  TRef<IConfigValues> values = TBaseRemote::SaveToConfigValues();
  values->WriteInteger("Port", fPort);
  std::lock_guard guard(fRequestLock);
  for (size_t i = 0; i < fUserAccounts.size(); ++i) {
    values->WriteString("User" + std::to_string(i), fUserAccounts[i].first);
    values->WriteString("Password" + std::to_string(i), fUserAccounts[i].second);
  }
  values->WriteOnOff("AnonymousAccess", fAnonymousAccess.load());
  values->WriteString("EnabledPlugins", JoinCommaText(fEnabledPlugins));
  return values;
}

void TRESTRemote::LoadFromConfigValues(const TRef<IConfigValues>& iValues) {
  TBaseRemote::LoadFromConfigValues(iValues);
  const int32_t port = iValues->ReadInteger("Port", fPort);
  // Checked on the 32-bit value, before narrowing: 70000 would otherwise turn into port 4464. The
  // error leaves this class's settings untouched, though the base class has already loaded its
  // own.
  if (port < 0 || port > 65535) throw ERangeError(FormatMessageText(Translate("Port %s is out of range"), {std::to_string(port)}));
  fPort = uint16_t(port);
  // Collected apart from the live list and moved in under the lock, so a request sees either the
  // old accounts or the new ones, not a mixture.
  std::vector<std::pair<std::string, std::string>> accounts;
  for (int32_t n = 0;; ++n) {
    const std::string user = iValues->ReadString("User" + std::to_string(n), "");
    if (user.empty()) break;
    accounts.emplace_back(user, iValues->ReadString("Password" + std::to_string(n), ""));
  }
  fAnonymousAccess = iValues->ReadOnOff("AnonymousAccess", fAnonymousAccess.load());
  std::lock_guard guard(fRequestLock);
  fUserAccounts = std::move(accounts);
  // The present list is the default, so a configuration without this key keeps the enabled
  // plug-ins.
  const std::string enabled = iValues->ReadString("EnabledPlugins", JoinCommaText(fEnabledPlugins));
  fEnabledPlugins = SplitCommaText(enabled);
}

void TRESTRemote::DoActivate() {
  TBaseRemote::DoActivate();
  // A new instance of every registered plug-in, enabled or not.
  std::vector<TRef<IRESTPlugin>> plugins;
  if (TRef<IFactory> factory = fInstance ? fInstance->GetFactory() : TRef<IFactory>())
    for (const TRef<IFactoryClass>& c : factory->GetClasses(IRESTPlugin::IID))
      if (TRef<IRESTPlugin> plugin = Supports<IRESTPlugin>(c->CreateInstance(fInstance))) plugins.push_back(plugin);
  {
    // Stored before the server starts, so that even the first request finds its plug-ins.
    std::lock_guard guard(fRequestLock);
    fPlugins = std::move(plugins);
  }
  auto server = std::make_unique<THTTPServer>(
      [this](const THTTPRequest& iRequest, THTTPResponse& oResponse) { HandleRequest(iRequest, oResponse); },
      // A body is read only for a client that logged in.
      [this](const THTTPRequest& iRequest, THTTPResponse& oRefusal, uint64_t&) {
        if (Authenticated(iRequest)) return true;
        Challenge(oRefusal);
        return false;
      });
  THTTPServerOptions options;
  options.Port = fPort;
  // Remote control is small requests: many clients, slow ones (a few per
  // address) or a large body never take the server (or the playout) from
  // the others.
  options.ConnectionLimit = 1024;
  options.PerAddressLimit = 16;
  options.ConnectionTimeout = 30;
  options.HeadTimeout = 5;
  options.RequestTimeout = 30;
  options.MaxBodySize = 1 << 20;
  // If this throws, the local pointer destroys the server, and fServer and fListeningPort have not
  // been touched.
  server->Start(options);
  fListeningPort = server->GetPort();
  fServer = std::move(server);
}

void TRESTRemote::DoDeactivate() {
  // The handlers take only the request lock, never the object's: stopping
  // under the object's lock waits for them without a deadlock.
  if (fServer) fServer->Stop();
  fServer.reset();
  fListeningPort = 0;
  TBaseRemote::DoDeactivate();
}

void TRESTRemote::BeforeDestruction() {
  // The server's callbacks hold this object's address, so no handler may still run once
  // destruction goes on. After DoDeactivate the pointer is already empty and nothing happens here.
  if (fServer) fServer->Stop();
  fServer.reset();
  TBaseRemote::BeforeDestruction();
}

bool TRESTRemote::Authenticated(const THTTPRequest& iRequest) {
  if (!iRequest.HasBasicAuth) return fAnonymousAccess.load();
  std::string stored;
  bool found = false;
  {
    std::lock_guard guard(fRequestLock);
    // The first account with the name decides; a second one of the same name is not tried.
    for (const auto& account : fUserAccounts)
      if (account.first == iRequest.User) {
        stored = account.second;
        found = true;
        break;
      }
  }
  // Hashed after the lock is released, so a login does not hold up the setters or other requests.
  const std::string given = HashRESTPassword(iRequest.User, iRequest.Password);
  // An unknown user costs the same comparison as a known one.
  return SameSecret(stored, given) && found && !stored.empty();
}

void TRESTRemote::Challenge(THTTPResponse& oResponse) {
  std::string product = fInstance ? fInstance->GetProductName() : std::string();
  oResponse.Status = 401;
  oResponse.AuthRealm = FormatMessageText("%s at port %d", {product, std::to_string(fListeningPort.load())});
  oResponse.Body = "401 - unauthorized";
}

void TRESTRemote::HandleRequest(const THTTPRequest& iRequest, THTTPResponse& oResponse) {
  if (!Authenticated(iRequest)) {
    Challenge(oResponse);
    return;
  }
  TRESTRequest request;
  request.Method = iRequest.Method;
  request.Document = iRequest.Path;
  // Query parameters come first and form fields are appended, so a name given in both appears
  // twice, the query's value in front.
  request.Parameters = DecodeFormURLEncoded(iRequest.Query());
  if (iRequest.Method == "POST") {
    // Parts with a filename, which are uploaded files, do not become parameters. For the other
    // form type only the start of the header is compared, so a charset after it does no harm.
    if (iRequest.IsMultipart) {
      for (const THTTPFormPart& part : iRequest.Parts)
        if (part.Filename.empty()) request.Parameters.emplace_back(part.Name, part.Data);
    } else if (iRequest.Header("Content-Type").rfind("application/x-www-form-urlencoded", 0) == 0) {
      for (auto& p : DecodeFormURLEncoded(iRequest.Body)) request.Parameters.push_back(std::move(p));
    }
  }
  request.BaseDocument = request.Document;
  const size_t slash = request.Document.rfind('/');
  // Only a dot after the last slash starts an extension: /status.xml gives the base /status and
  // XML, while in /v1.2/list the dot at 3 lies before the slash at 5 and the path stays whole. An
  // unknown extension is also cut from BaseDocument but leaves the format to the Accept header.
  const size_t dot = request.Document.rfind('.');
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) {
    const std::string extension = request.Document.substr(dot);
    request.BaseDocument = request.Document.substr(0, dot);
    if (extension == ".xml") request.PreferredDataType = dtXML;
    if (extension == ".json") request.PreferredDataType = dtJSON;
  }
  if (request.PreferredDataType == dtNone) request.PreferredDataType = DataTypeFromAccept(iRequest.Header("Accept"));

  std::vector<TRef<IRESTPlugin>> plugins;
  std::vector<std::string> enabled;
  {
    // Copied so that the plug-ins run without the lock: std::mutex is not recursive, and a plug-in
    // that called GetEnabledPlugins would otherwise block on its own thread.
    std::lock_guard guard(fRequestLock);
    plugins = fPlugins;
    enabled = fEnabledPlugins;
  }
  TRESTResponse response;
  try {
    // Other methods reach no plug-in and end in the 404 below.
    if (iRequest.Method == "GET" || iRequest.Method == "POST") {
      for (const TRef<IRESTPlugin>& plugin : plugins) {
        if (std::find(enabled.begin(), enabled.end(), plugin->GetID()) == enabled.end()) continue;
        if (iRequest.Method == "GET")
          plugin->HandleGET(request, response);
        else
          plugin->HandlePOST(request, response);
        if (response.Handled) break;
      }
    }
  } catch (const std::exception& e) {
    oResponse.Status = 500;
    oResponse.SetHeader("Content-Type", "text/plain; charset=UTF-8");
    oResponse.Body = e.what();
    return;
  }
  if (!response.Handled) {
    oResponse.Status = 404;
    oResponse.SetHeader("Content-Type", "text/plain; charset=UTF-8");
    oResponse.Body = "404 - not found";
    return;
  }
  // A file reply goes out by its path, with the last path part as the download name:
  // /tmp/out/list.csv is offered as list.csv. The plug-in's Data, ContentType and ResponseNo are
  // not used then.
  if (!response.Filename.empty()) {
    const size_t name = response.Filename.find_last_of('/');
    oResponse.SetHeader("Content-Disposition",
                        "attachment; filename=\"" +
                            (name == std::string::npos ? response.Filename : response.Filename.substr(name + 1)) + "\"");
    oResponse.FilePath = response.Filename;
    return;
  }
  oResponse.Status = response.ResponseNo;
  if (!response.ContentType.empty()) oResponse.SetHeader("Content-Type", response.ContentType);
  oResponse.Body = response.Data;
}

}  // namespace tessaron
