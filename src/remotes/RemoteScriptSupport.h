// What the remote modules' script plug-ins share: their generated binding
// units, and the n-th remote of a kind with the two error texts scripts see.
#pragma once

#include <string>

#include "framework/TextFormat.h"
#include "interfaces/Exceptions.h"
#include "interfaces/Scripting.h"
#include "remotes/RemoteAction.h"
#include "scriptengine/ScriptEngine.h"

namespace tessaron {

// A generated binding unit of the remote modules ("SASInterface"); the
// first call makes the remote modules' units known to the bindings.
TRef<IScriptBinding> RemoteUnitBinding(const std::string& iUnit);

// The remote number iIndex among those implementing T; "No such remote (%d)." without one.
template <class T>
TRef<T> NumberedRemote(const TRef<IInstanceData>& iInstance, int64_t iIndex) {
  try {
    return FindRemoteOfKind<T>(iInstance, int32_t(iIndex));
  } catch (const EListError&) {
    throw EMessage(FormatMessageText("No such remote (%d).", {std::to_string(iIndex)}));
  }
}

// The same with "Unable to locate remote: %s" and the lookup's message.
template <class T>
TRef<T> LocatedRemote(const TRef<IInstanceData>& iInstance, int64_t iIndex) {
  try {
    return FindRemoteOfKind<T>(iInstance, int32_t(iIndex));
  } catch (const std::exception& e) {
    throw EMessage(FormatMessageText("Unable to locate remote: %s", {e.what()}));
  }
}

}  // namespace tessaron
