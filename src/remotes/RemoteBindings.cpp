/*
 * Creates script bindings for units by name; the first call registers the remote units, once even
 * with concurrent callers, before the lookup.
 */
#include <mutex>

#include "remotes/RemoteScriptSupport.h"
#include "scripting/BindingSupport.h"
#include "scripting/CoreScriptPlugin.h"

namespace tessaron {

namespace bindings {
extern const TBindingUnit* const kRemoteUnits[];
}

TRef<IScriptBinding> RemoteUnitBinding(const std::string& iUnit) {
  static std::once_flag registered;
  std::call_once(registered, [] { bindings::RegisterBindingUnits(bindings::kRemoteUnits); });
  return CreateUnitBinding(iUnit);
}

}  // namespace tessaron
