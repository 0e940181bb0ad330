/*
 * Registers six HTTP functions with a script that is being compiled. Each is a lambda that turns
 * the call's arguments into a request and hands it to the HTTP client: SendHTTPRequest for the
 * functions that return a body, StartHTTPRequestThread for the Async procedures. GET and form
 * calls take their address through PrepareScriptURL first, so a bad address raises its error on
 * the script's thread, before any request is started.
 */
#include "net/HTTPScriptPlugin.h"

#include <curl/curl.h>

#include <memory>

#include "framework/TextFormat.h"
#include "framework/Translation.h"
#include "net/HTTPClient.h"
#include "scriptengine/ScriptEngine.h"

namespace tessaron {

namespace {

THTTPClientRequest FormPost(const std::string& iURL, const std::string& iLines) {
  THTTPClientRequest request;
  request.Method = "POST";
  request.URL = PrepareScriptURL(iURL);
  request.Body = FormBodyFromLines(iLines);
  request.ContentType = "application/x-www-form-urlencoded";
  return request;
}

// Address, content type and body go out as the script gave them: neither PrepareScriptURL nor
// FormBodyFromLines runs here, unlike in FormPost.
THTTPClientRequest RawPost(const std::string& iURL, const std::string& iContentType, const std::string& iData) {
  THTTPClientRequest request;
  request.Method = "POST";
  request.URL = iURL;
  request.Body = iData;
  request.ContentType = iContentType;
  request.SetUserAgent = false;
  return request;
}

}  // namespace

std::string PrepareScriptURL(const std::string& iURL) {
  // The smart pointer frees the curl handle on both throws below as well as on return.
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), &curl_url_cleanup);
  // CURLU_URLENCODE lets curl encode while it parses: a blank in the path becomes %20. No default
  // scheme is allowed, so an address without one fails here.
  if (!url || curl_url_set(url.get(), CURLUPART_URL, iURL.c_str(), CURLU_URLENCODE) != CURLUE_OK)
    throw EMessage(FormatMessageText(Translate("Invalid URL: %s"), {URLForLog(iURL)}));
  char* text = nullptr;
  std::string result;
  if (curl_url_get(url.get(), CURLUPART_URL, &text, 0) == CURLUE_OK && text) result = text;
  // The text is curl's allocation; result already holds a copy, and freeing null is harmless.
  curl_free(text);
  if (result.empty()) throw EMessage(FormatMessageText(Translate("Invalid URL: %s"), {URLForLog(iURL)}));
  return result;
}

void THTTPScriptPlugin::OnCompile(const TRef<IScript>& iScript) {
  // The lambdas capture this reference, not the plugin, so a call reads none of the plugin's
  // fields.
  TRef<IInstanceData> instance = fInstance;
  using scriptengine::HostCall;
  using scriptengine::Value;
  iScript->AddFunction("function HTTPGet(iURL: string): string;", [instance](HostCall& c) {
    THTTPClientRequest request;
    request.URL = PrepareScriptURL(c.Str(0));
    c.Result = Value::Str(SendHTTPRequest(instance, std::move(request)).Body);
  });
  iScript->AddFunction("procedure HTTPGetAsync(iURL: string);", [instance](HostCall& c) {
    THTTPClientRequest request;
    request.URL = PrepareScriptURL(c.Str(0));
    StartHTTPRequestThread(instance, std::move(request));
  });
  iScript->AddFunction("function HTTPPost(iURL: string; iData: string): string;", [instance](HostCall& c) {
    c.Result = Value::Str(SendHTTPRequest(instance, FormPost(c.Str(0), c.Str(1))).Body);
  });
  iScript->AddFunction("procedure HTTPPostAsync(iURL: string; iData: string);", [instance](HostCall& c) {
    StartHTTPRequestThread(instance, FormPost(c.Str(0), c.Str(1)));
  });
  iScript->AddFunction("function HTTPPostRaw(iURL: string; iContentType: string; iData: string): string;",
                       [instance](HostCall& c) {
                         c.Result = Value::Str(SendHTTPRequest(instance, RawPost(c.Str(0), c.Str(1), c.Str(2))).Body);
                       });
  iScript->AddFunction("procedure HTTPPostRawAsync(iURL: string; iContentType: string; iData: string)",
                       [instance](HostCall& c) { StartHTTPRequestThread(instance, RawPost(c.Str(0), c.Str(1), c.Str(2))); });
}

}  // namespace tessaron
