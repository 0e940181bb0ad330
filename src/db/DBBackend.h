// The two back ends every other back end builds on: the base of all of them,
// and the one a connection holds while it is not connected.
#pragma once

#include <string>

#include "framework/UpdateObject.h"
#include "interfaces/DBBackend.h"

namespace tessaron {

class TBaseDBBackend : public TUpdateObject, public virtual IDBBackend {
 public:
  TBaseDBBackend(const TRef<IInstanceData>& iInstance, TDBBackendOptions iOptions);

  // ulAdmin: a store without roles grants everything.
  TDBUserLevel GetUserLevel() override { return ulAdmin; }
  bool IsConnectionAlive() override { return true; }

 protected:
  const TDBBackendOptions fOptions;
};

// Answers every request with "Not connected.".
class TDisconnectedDBBackend : public TBaseDBBackend {
 public:
  using TBaseDBBackend::TBaseDBBackend;

  TDBUserLevel GetUserLevel() override { return ulReadOnly; }
  bool IsConnectionAlive() override { return false; }
  TRef<IPersistentStorage> ProcessRequest(const std::string& iMethod, const std::string& iURL,
                                          const std::string& iStation, TDBUserLevel iUserLevel,
                                          const TRef<IDBPermissions>& iPermissions,
                                          const TRef<IPersistentStorage>& iUploadDocument,
                                          const TRef<IStrings>& iParameters) override;
};

// Stands in for the permissions of a request that brings none.
class TDummyPermissions : public TInterfacedObject, public virtual IDBPermissions {};

}  // namespace tessaron
