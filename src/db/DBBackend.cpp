/*
 * Holds the shared back end constructor, which keeps the options, and the request handler used
 * while disconnected.
 */
#include "db/DBBackend.h"

#include "framework/Translation.h"

namespace tessaron {

TBaseDBBackend::TBaseDBBackend(const TRef<IInstanceData>& iInstance, TDBBackendOptions iOptions)
    : TUpdateObject(iInstance), fOptions(iOptions) {}

// The parameters stay unnamed because none is read: each request ends in the exception, so callers
// get no result.
TRef<IPersistentStorage> TDisconnectedDBBackend::ProcessRequest(const std::string&, const std::string&,
                                                                const std::string&, TDBUserLevel,
                                                                const TRef<IDBPermissions>&,
                                                                const TRef<IPersistentStorage>&, const TRef<IStrings>&) {
  throw Exception(Translate("Not connected."));
}

}  // namespace tessaron
