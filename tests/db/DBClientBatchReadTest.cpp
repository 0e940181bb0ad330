// The network client connection reading what a search found, over the real
// HTTP server on 127.0.0.1 with SQLite and PostgreSQL behind it: a server
// that reads many items at once is asked once per hundred items; an older
// server (whose back end does not know "GET /batch/items/") and one that
// answers 404 for it are read one item at a time; the items are the same
// either way, and a hit that cannot be read ends the search after the
// batches before it, with that item's error.
#include <gtest/gtest.h>

#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include "db/DBClient.h"
#include "db/DBNetworkTestSupport.h"
#include "db/OwnDatabaseTestSupport.h"
#include "framework/PersistentStorage.h"
#include "framework/StringsAdapter.h"
#include "model/Playlist.h"

namespace tessaron::test {
namespace {

enum class TServerKind { Current, Older, NotFound };

struct TBatchReadParam {
  TDBKind Kind;
  TServerKind Server;
};

std::string ParamName(const ::testing::TestParamInfo<TBatchReadParam>& iInfo) {
  const char* server = iInfo.param.Server == TServerKind::Current ? "CurrentServer"
                       : iInfo.param.Server == TServerKind::Older ? "OlderServer"
                                                                  : "ServerAnswering404";
  return std::string(iInfo.param.Kind == TDBKind::SQLite ? "SQLite" : "PostgreSQL") + server;
}

// The routes of a server from before batch reads: every route but
// "GET /batch/items/", whose path then answers as any unknown path does.
const TDBRouteTable& OlderRouteTable() {
  static const TDBRouteTable table = [] {
    TDBRouteTable older;
    for (const TDBRoute& route : TSQLDBBackend::RouteTable().Routes())
      if (route.fHandler && !(route.fMethod == "GET" && route.fPattern == "^/batch/items/$"))
        older.Add(route.fMethod, route.fPattern, route.fLevel, route.fUpload, route.fHandler);
    return older;
  }();
  return table;
}

template <class TBackend>
class TOlderBackend : public TBackend {
 public:
  using TBackend::TBackend;

 protected:
  const TDBRouteTable& GetRouteTable() const override { return OlderRouteTable(); }
};

// A server that names the route it does not know "not found".
template <class TBackend>
class TNotFoundBackend : public TBackend {
 public:
  using TBackend::TBackend;
  TRef<IPersistentStorage> ProcessRequest(const std::string& iMethod, const std::string& iURL,
                                          const std::string& iStation, TDBUserLevel iUserLevel,
                                          const TRef<IDBPermissions>& iPermissions,
                                          const TRef<IPersistentStorage>& iUploadDocument,
                                          const TRef<IStrings>& iParameters) override {
    if (iURL == "/batch/items/") throw E404("404 - not found");
    return TBackend::ProcessRequest(iMethod, iURL, iStation, iUserLevel, iPermissions, iUploadDocument,
                                    iParameters);
  }
};

template <template <class> class TKind>
TServedTestConnection::TMakeBackend MakeBackendOf(TDBKind iKind) {
  return [iKind](const TRef<IInstanceData>& iInstance, const TRef<ISQLConnection>& iConnection) {
    if (iKind == TDBKind::SQLite)
      return TRef<IDBBackend>(CreateObject<TKind<TSQLiteDBBackend>>(iInstance, iConnection, TDBBackendOptions{}).get());
    return TRef<IDBBackend>(
        CreateObject<TKind<TPostgreSQLDBBackend>>(iInstance, iConnection, TDBBackendOptions{}).get());
  };
}

class DBClientBatchReadTest : public ::testing::TestWithParam<TBatchReadParam> {
 protected:
  void SetUp() override {
    fInstance = TRef<TOwnDBTestInstance>(new TOwnDBTestInstance());
    fInstance->Setup();
    std::string reason;
    fDatabase = TTestDatabase::Create(GetParam().Kind, reason);
    if (!fDatabase) GTEST_SKIP() << reason;
    TServedTestConnection::TMakeBackend make;
    if (GetParam().Server == TServerKind::Older) make = MakeBackendOf<TOlderBackend>(GetParam().Kind);
    if (GetParam().Server == TServerKind::NotFound) make = MakeBackendOf<TNotFoundBackend>(GetParam().Kind);
    fNetwork = std::make_unique<TDBNetworkAccess>(Inst(), *fDatabase, TDBNetworkAccess::LoopbackOptions(), make);
    fWriter = CreateSQLDBBackend(Inst(), fDatabase->NewConnection(), {});
    fClient = CreateObject<TDBClientDatabase>(Inst());
    fClient->SetHost("127.0.0.1");
    fClient->SetPort(fNetwork->Port());
    fClient->SetDatabaseID(fDatabase->Scalar("SELECT value FROM config WHERE name='dbid'"));
    // Reading is all a search needs.
    fClient->SetUser(LevelLogin(ulReadOnly));
    fClient->SetPassword("secret");
    fClient->SetActiveSync();
    ASSERT_EQ(fClient->GetState(), dsConnected) << fClient->GetErrorMessage();
  }
  void TearDown() override {
    if (fClient) fClient->SetActive(false);
    fClient = nullptr;
    fWriter = nullptr;
    fNetwork.reset();
    fDatabase.reset();
    fInstance->TearDown();
  }
  TRef<IInstanceData> Inst() { return TRef<IInstanceData>(fInstance); }

  // Adds an item to the library (not through the server) and answers its ID.
  std::string AddItem(const std::string& iArtist, const std::string& iTitle) {
    TRef<IPersistentStorage> document = PersistentStorageFromJSON(R"({"Class":"Silence","Duration":100})");
    document->AsObject()->SetString("Artist", iArtist);
    document->AsObject()->SetString("Title", iTitle);
    return fWriter->ProcessRequest("POST", "/items/", "1", ulAdmin, nullptr, document, nullptr)
        ->AsString()
        ->GetValue();
  }

  // The requests the server answered so far: batch reads and single item reads.
  struct TReads {
    int Batch = 0;
    int Single = 0;
  };
  TReads Reads() {
    TReads reads;
    TRef<IStrings> log = fNetwork->Slot().GetLog();
    for (int32_t i = 0; i < log->GetCount(); ++i) {
      const std::string line = log->GetItem(i);
      if (line.find("\"GET /db/batch/items/?") != std::string::npos) ++reads.Batch;
      if (line.find("\"GET /db/items/") != std::string::npos) ++reads.Single;
    }
    return reads;
  }

  // Runs a search of the artist to its end.
  TRef<TBatchNotingPlaylist> Search(const std::string& iArtist) {
    auto result = CreateObject<TBatchNotingPlaylist>(Inst());
    TRef<IDatabaseSearchHandler> search =
        fClient->SearchItems(iArtist, TDatabaseSearchFields{dbsfArtist}, TRef<IPlaylist>(result));
    EXPECT_TRUE(TDBMessageCollector::WaitUntil([&] { return !search->IsActive(); }));
    return result;
  }

  static std::string Document(const TRef<IPlaylistItem>& iItem) {
    // Without the "ID" every object draws afresh when it is made.
    return std::regex_replace(iItem->Save(0)->AsJSon(false, true), std::regex(R"(,?"ID":"\{[0-9A-F-]+\}")"), "");
  }

  TRef<TOwnDBTestInstance> fInstance;
  std::unique_ptr<TTestDatabase> fDatabase;
  std::unique_ptr<TDBNetworkAccess> fNetwork;
  TRef<TSQLDBBackend> fWriter;
  TRef<TDBClientDatabase> fClient;
};

TEST_P(DBClientBatchReadTest, FoundItemsAreTheSingleReadsItemsAndComeInFewRequestsWhereTheServerCan) {
  std::vector<std::string> ids;
  // One commit for the library's items, not one each.
  ASSERT_TRUE(fWriter->BeginHeldTransaction());
  for (int i = 0; i < 125; ++i) ids.push_back(AddItem("Searcher", "Song " + std::to_string(1000 + i)));
  AddItem("Someone Else", "Other");
  fWriter->CommitHeldTransaction();
  const bool current = GetParam().Server == TServerKind::Current;

  const TReads before = Reads();
  TRef<TBatchNotingPlaylist> result = Search("Searcher");
  const TReads after = Reads();
  std::vector<int32_t> batches(12, 10);
  batches.push_back(5);
  EXPECT_EQ(result->Batches(), batches);
  // The first ten in one request, then a hundred at a time; a server without
  // the route is asked once, then read item by item.
  EXPECT_EQ(after.Batch - before.Batch, current ? 3 : 1);
  EXPECT_EQ(after.Single - before.Single, current ? 0 : 125);

  // The next search does not ask a server that refused again.
  Search("Searcher");
  const TReads again = Reads();
  EXPECT_EQ(again.Batch - after.Batch, current ? 3 : 0);
  EXPECT_EQ(again.Single - after.Single, current ? 0 : 125);

  // The same items, in the order found, as reading each by itself gives.
  ASSERT_EQ(result->GetCount(), int32_t(ids.size()));
  for (int32_t i = 0; i < result->GetCount(); ++i) {
    TRef<IPlaylistItem> item = Supports<IPlaylistItem>(result->GetItem(i));
    ASSERT_TRUE(item);
    EXPECT_EQ(item->GetDatabaseID(), ids[size_t(i)]);
    EXPECT_EQ(item->GetDatabase(), fClient->GetUniqueID());
    EXPECT_EQ(Document(item), Document(fClient->CreatePlaylistItem(ids[size_t(i)])));
  }

  // A server may have been brought up to date meanwhile: a new connect asks again.
  fClient->SetActive(false);
  fClient->SetActiveSync();
  ASSERT_EQ(fClient->GetState(), dsConnected) << fClient->GetErrorMessage();
  const TReads reconnected = Reads();
  std::vector<std::string> few(ids.begin(), ids.begin() + 3);
  EXPECT_EQ(fClient->CreatePlaylistItems(few).size(), few.size());
  EXPECT_EQ(Reads().Batch - reconnected.Batch, 1);
  EXPECT_EQ(Reads().Single - reconnected.Single, current ? 0 : 3);
}

TEST_P(DBClientBatchReadTest, AHitThatCannotBeReadEndsTheSearchAfterTheBatchesBeforeIt) {
  TRef<IStrings> ids(new TStringsAdapter());
  for (int i = 0; i < 15; ++i) ids->Add(AddItem("Searcher", "Song " + std::to_string(i)));
  // The twelfth hit went away after the search found it.
  ids->Insert(11, "999999");
  auto result = CreateObject<TBatchNotingPlaylist>(Inst());
  TRef<IDatabaseSearchHandler> search = TRef<IDatabaseSearchHandler>(
      CreateObject<TDatabaseSearchHandler>(Inst(), ids, TRef<IDatabase>(fClient), TRef<IPlaylist>(result)).get());
  TDBMessageCollector done{Inst(), TRef<IObservable>(search)};
  ASSERT_TRUE(TDBMessageCollector::WaitUntil([&] { return !search->IsActive(); }));
  ASSERT_TRUE(done.WaitFor("SEARCH_DONE"));
  EXPECT_EQ(result->Batches(), (std::vector<int32_t>{10}));
  ASSERT_EQ(result->GetCount(), 10);
  EXPECT_EQ(result->GetItem(9)->GetDatabaseID(), ids->GetItem(9));
  std::vector<TRef<IBaseMessage>> messages = done.Messages();
  ASSERT_FALSE(messages.empty());
  ASSERT_GT(messages.back()->GetDataCount(), 0);
  const std::string error = messages.back()->GetData(0).AsString();
  // The single read's error, naming its route.
  EXPECT_NE(error.find("Invalid item ID: 999999 - /items/999999"), std::string::npos) << error;
  EXPECT_TRUE(fInstance->WaitLogged("Error searching database " + fClient->GetUniqueID() + ": " + error));
}

INSTANTIATE_TEST_SUITE_P(Servers, DBClientBatchReadTest,
                         ::testing::Values(TBatchReadParam{TDBKind::SQLite, TServerKind::Current},
                                           TBatchReadParam{TDBKind::SQLite, TServerKind::Older},
                                           TBatchReadParam{TDBKind::SQLite, TServerKind::NotFound},
                                           TBatchReadParam{TDBKind::PostgreSQL, TServerKind::Current},
                                           TBatchReadParam{TDBKind::PostgreSQL, TServerKind::Older},
                                           TBatchReadParam{TDBKind::PostgreSQL, TServerKind::NotFound}),
                         ParamName);

}  // namespace
}  // namespace tessaron::test
