// The scripts' HTTP functions: HTTPGet, HTTPPost and HTTPPostRaw wait for the
// reply on the script's thread and return its body (a failure, 4xx and 5xx
// replies included, is a run-time error of the script); HTTPGetAsync,
// HTTPPostAsync and HTTPPostRawAsync return at once and leave the request
// to a request thread, which reports a failure in the system log.
// HTTPPost takes "name=value" lines and sends them as a form.
#pragma once

#include <string>

#include "scripting/ScriptingModule.h"

namespace tessaron {

class THTTPScriptPlugin : public TBaseScriptPlugin {
 public:
  using TBaseScriptPlugin::TBaseScriptPlugin;
  void OnCreate(const TRef<IScript>& iScript) override {}
  void OnCompile(const TRef<IScript>& iScript) override;
  void Finalize() override {}
};

// A URL as a script writes it, made sendable: blanks and other characters
// that may not stand in an address percent-encoded, user information and
// fragment kept.  EMessage "Invalid URL: %s" when it is no web address.
std::string PrepareScriptURL(const std::string& iURL);

}  // namespace tessaron
