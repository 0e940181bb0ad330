// A database server on the loopback address in the test process, serving a
// test database, with one account per user level ("level0" .. "level5",
// password "secret") and a network client back end for each.
#pragma once

#include <array>
#include <functional>
#include <string>

#include "db/DBClient.h"
#include "db/DBServer.h"
#include "db/DBTestSupport.h"
#include "db/OwnDatabase.h"
#include "db/SQLDBBackend.h"
#include "framework/InstanceObject.h"
#include "framework/SQLConnection.h"
#include "framework/UpdateScope.h"

namespace tessaron::test {

// The served own database: every back end it makes is a SQL back end on a
// new connection to the test database.
class TServedTestConnection : public TBaseDBConnection {
 public:
  TESSARON_CLASS_ATTRIBUTES(TServedTestConnection, .ID = "ServedTestConnection");
  TServedTestConnection(const TRef<IInstanceData>& iInstance, std::string iDefinition)
      : TBaseDBConnection(iInstance), fDefinition(std::move(iDefinition)) {}
  TDBCapabilities GetDBCapabilities() override { return {dbcLoginCredentials}; }
  TRef<IDBBackend> CreateBackend(const std::string&, const std::string&) override {
    if (fMakeBackend) return fMakeBackend(fInstance, CreateSQLConnection(fDefinition));
    return TRef<IDBBackend>(CreateSQLDBBackend(fInstance, CreateSQLConnection(fDefinition), {}).get());
  }
  // The back ends of another kind of server (one of an older version, say);
  // set before the server starts.
  using TMakeBackend = std::function<TRef<IDBBackend>(const TRef<IInstanceData>&, const TRef<ISQLConnection>&)>;
  TMakeBackend fMakeBackend;
  // The level the served connection grants (the limit of every account).
  void LimitLevel(TDBUserLevel iLevel) {
    TUpdateScope update(*this);
    fUserLevel = iLevel;
  }

 private:
  std::string fDefinition;
};

inline std::string LevelLogin(TDBUserLevel iLevel) { return "level" + std::to_string(int(iLevel)); }

class TDBNetworkAccess {
 public:
  TDBNetworkAccess(const TRef<IInstanceData>& iInstance, const TTestDatabase& iDatabase,
                   const TDBServerSlotOptions& iOptions = LoopbackOptions(),
                   TServedTestConnection::TMakeBackend iMakeBackend = {})
      : fInstance(iInstance) {
    fConnection = CreateObject<TServedTestConnection>(iInstance, iDatabase.Definition());
    fConnection->fMakeBackend = std::move(iMakeBackend);
    fSlot = CreateObject<TDBServerSlot>(iInstance, TRef<IDBConnection>(fConnection));
    for (int level = int(ulReadOnly); level <= int(ulAdmin); ++level) {
      TRef<TDBServerUser> user = CreateObject<TDBServerUser>(iInstance);
      user->SetLogin(LevelLogin(TDBUserLevel(level)));
      user->SetPassword("secret");
      user->SetUserLevel(TDBUserLevel(level));
      fSlot->GetUsers()->Add(TRef<IInterface>(user));
    }
    fSlot->SetServerOptions(iOptions);
    fSlot->SetPort(0);
    fSlot->SetEnabled(true);
    fSlot->SetActive(true);
    fPort = fSlot->GetListeningPort();
    if (fPort == 0) throw std::runtime_error("The test's database server did not start: " + LastLogLine());
  }
  ~TDBNetworkAccess() {
    if (fSlot) fSlot->SetActive(false);
  }

  static TDBServerSlotOptions LoopbackOptions() {
    TDBServerSlotOptions options;
    options.BindAddress = "127.0.0.1";
    return options;
  }

  std::string BaseURL() const { return "http://127.0.0.1:" + std::to_string(fPort) + "/db"; }
  uint16_t Port() const { return fPort; }
  TDBServerSlot& Slot() { return *fSlot; }
  TServedTestConnection& Connection() { return *fConnection; }

  // The client back end of the account of that level.
  TRef<TDBClientBackend> Client(TDBUserLevel iLevel) {
    TRef<TDBClientBackend>& client = fClients[size_t(iLevel)];
    if (!client) client = NewClient(LevelLogin(iLevel), "secret");
    return client;
  }
  TRef<TDBClientBackend> NewClient(const std::string& iUser, const std::string& iPassword) {
    return CreateObject<TDBClientBackend>(fInstance, TDBBackendOptions{}, BaseURL(), iUser, iPassword);
  }

  std::string LastLogLine() {
    TRef<IStrings> log = fSlot->GetLog();
    return log->GetCount() > 0 ? log->GetItem(log->GetCount() - 1) : std::string();
  }

 private:
  TRef<IInstanceData> fInstance;
  TRef<TServedTestConnection> fConnection;
  TRef<TDBServerSlot> fSlot;
  uint16_t fPort = 0;
  std::array<TRef<TDBClientBackend>, 6> fClients;
};

}  // namespace tessaron::test
