// The library exchange tests' world: the own database as a SQLite file or on
// the loopback PostgreSQL server (as a studio's administrator login), with
// songs added through the connection, a database that fails to store chosen
// items (a full disk), and a progress indicator that records and cancels.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <functional>
#include <utility>
#include <memory>
#include <string>
#include <vector>

#include "db/DBTestSupport.h"
#include "db/LocalDatabaseFile.h"
#include "db/OwnDatabaseTestSupport.h"
#include "framework/DummyProgressIndicator.h"
#include "framework/VirtualClock.h"
#include "support/SQLTestServer.h"

namespace tessaron::test {

// Stores like its base, except items whose title is in fFailTitles: those
// fail as a full disk does (a batch holding one fails whole, as its
// transaction would).
template <class Base>
class TFailingStoreConnection : public Base {
 public:
  using Base::Base;
  std::vector<std::string> fFailTitles;
  // Batch lookups asked for; with fNoItemLookup they fail as on a server
  // that does not know the request.
  int32_t fItemLookups = 0;
  bool fNoItemLookup = false;

  void LookupPlaylistItems(const std::vector<std::string>& iIDs, const std::vector<std::string>& iFilenames,
                           const std::vector<std::string>& iExternalIDs, std::vector<TRef<IPlaylistItem>>& oByID,
                           std::vector<TRef<IPlaylistItem>>& oByFilename,
                           std::vector<TRef<IPlaylistItem>>& oByExternalID) override {
    ++fItemLookups;
    if (fNoItemLookup) throw EInvalidRequest("Invalid document: /batch/items/lookup");
    Base::LookupPlaylistItems(iIDs, iFilenames, iExternalIDs, oByID, oByFilename, oByExternalID);
  }

  // Batch stores asked for; with fNoItemBatch they fail as on a server that
  // does not know the request, and the import stores item by item.
  int32_t fItemBatches = 0;
  bool fNoItemBatch = false;

  void SavePlaylistItems(const std::vector<TRef<IPlaylistItem>>& iItems) override {
    ++fItemBatches;
    if (fNoItemBatch) throw EInvalidRequest("Invalid document: /batch/items/");
    for (const TRef<IPlaylistItem>& item : iItems)
      for (const std::string& title : fFailTitles)
        if (item->GetTitle() == title) throw EInOutError("No space left on device");
    Base::SavePlaylistItems(iItems);
  }

 protected:
  void DoSavePlaylistItem(const TRef<IPlaylistItem>& iItem) override {
    for (const std::string& title : fFailTitles)
      if (iItem->GetTitle() == title) throw EInOutError("No space left on device");
    Base::DoSavePlaylistItem(iItem);
  }
};

class TExchangeLiteConnection : public TFailingStoreConnection<TDBConnectionLite> {
 public:
  TESSARON_CLASS_ATTRIBUTES(TExchangeLiteConnection, .ID = "ExchangeLiteConnection");
  using TFailingStoreConnection::TFailingStoreConnection;
};

class TExchangeServerConnection : public TFailingStoreConnection<TTestServerConnection> {
 public:
  TESSARON_CLASS_ATTRIBUTES(TExchangeServerConnection, .ID = "ExchangeServerConnection");
  using TFailingStoreConnection::TFailingStoreConnection;
};

// Counts steps, keeps the texts, and cancels at a chosen step.
class TRecordingProgress : public TDummyProgressIndicator {
 public:
  void StepIt() override {
    ++fSteps;
    if (fCancelAtStep > 0 && fSteps >= fCancelAtStep) Cancel();
  }
  void SetMax(int32_t iValue) override { fMaxima.push_back(iValue); }
  void SetCurrentItem(const std::string& iValue) override { fItems.push_back(iValue); }
  void AddMessage(const std::string& iValue) override { fMessages.push_back(iValue); }
  int32_t fSteps = 0;
  int32_t fCancelAtStep = 0;
  std::vector<int32_t> fMaxima;
  std::vector<std::string> fItems;
  std::vector<std::string> fMessages;
};

class ExchangeDBTest : public ::testing::TestWithParam<TDBKind> {
 protected:
  void SetUp() override {
    // The test server starts on the real clock; the connection runs on the
    // virtual one.
    if (GetParam() == TDBKind::PostgreSQL && !TPostgresTestServer::Get())
      GTEST_SKIP() << TPostgresTestServer::SkipReason();
    fClock = std::make_unique<TVirtualClockScope>();
    fInstance = TRef<TOwnDBTestInstance>(new TOwnDBTestInstance());
    fInstance->Setup();
    if (GetParam() == TDBKind::SQLite) {
      const std::string path = fLibraryFolder.empty() ? fDir / "library.qxdb" : fLibraryFolder + "/library.qxdb";
      const std::string id = CreateLibraryFile(path);
      auto db = CreateObject<TExchangeLiteConnection>(Inst());
      db->SetFilename(path);
      db->SetSynchronousMode("OFF");
      db->SetDatabaseID(id);
      fFailTitles = &db->fFailTitles;
      fItemLookups = &db->fItemLookups;
      fNoItemLookup = &db->fNoItemLookup;
      fItemBatches = &db->fItemBatches;
      fNoItemBatch = &db->fNoItemBatch;
      fDB = TRef<IDBConnection>(db.get());
    } else {
      std::string reason;
      fServerDatabase = TTestDatabase::Create(TDBKind::PostgreSQL, reason);
      ASSERT_TRUE(fServerDatabase) << reason;
      const std::string id = fServerDatabase->Scalar("SELECT value FROM config WHERE name='dbid'");
      GrantDatabasePermissions(*fServerDatabase->Connection(), TSQLDialect::PostgreSQL);
      {
        // The storage of the songs, as on the file.
        TRef<TTestInstance> setup = NewTestInstance();
        TRef<TSQLDBBackend> backend = CreateSQLDBBackend(TRef<IInstanceData>(setup), fServerDatabase->NewConnection(), {});
        backend->ProcessRequest("POST", "/storages/", "1", ulAdmin, nullptr,
                                PersistentStorageFromJSON(R"({"Name":"Music","DefaultLocation":"/srv/music"})"),
                                nullptr);
      }
      const std::string login = "exchange_" + std::to_string(getpid());
      fServerDatabase->Exec("DROP ROLE IF EXISTS " + login);
      fServerDatabase->Exec("CREATE ROLE " + login + " LOGIN");
      fServerDatabase->Exec("GRANT tessaron_admin TO " + login);
      std::string definition = fServerDatabase->Definition();
      definition.replace(definition.find("User_Name=postgres"), std::string("User_Name=postgres").size(),
                         "User_Name=" + login);
      auto db = CreateObject<TExchangeServerConnection>(Inst());
      db->fDefinition = definition;
      db->SetDatabaseID(id);
      fFailTitles = &db->fFailTitles;
      fItemLookups = &db->fItemLookups;
      fNoItemLookup = &db->fNoItemLookup;
      fItemBatches = &db->fItemBatches;
      fNoItemBatch = &db->fNoItemBatch;
      fDB = TRef<IDBConnection>(db.get());
    }
    fDB->SetActiveSync();
    ASSERT_EQ(fDB->GetState(), dsConnected) << fDB->GetErrorMessage();
  }
  void TearDown() override {
    if (fDB) fDB->SetActive(false);
    fDB = nullptr;
    fServerDatabase.reset();
    if (fInstance) fInstance->TearDown();
  }
  TRef<IInstanceData> Inst() { return TRef<IInstanceData>(fInstance); }

  // Adds a file item and answers its ID.
  std::string AddSong(const std::string& iArtist, const std::string& iTitle, const std::string& iFile = {},
                      const std::function<void(IPlaylistItem&)>& iMore = {}) {
    TRef<IPlaylistItem> item = CreatePlaylistItemByClassID(Inst(), "File");
    item->SetArtist(iArtist);
    item->SetTitle(iTitle);
    item->SetDuration(180);
    item->AsFile()->SetFilename(iFile.empty() ? "/srv/music/" + iTitle + ".mp3" : iFile);
    if (iMore) iMore(*item);
    return fDB->SavePlaylistItemEx(item, {soAddItem}, "")->GetDatabaseID();
  }
  // Runs iWork (filling the library) in one transaction: one commit for all
  // its items instead of one each.
  void InOneTransaction(const std::function<void()>& iWork) {
    const TRef<IDBItemTransaction> transaction = Supports<IDBItemTransaction>(fDB);
    ASSERT_TRUE(transaction);
    ASSERT_TRUE(transaction->RunInOneTransaction(iWork));
  }
  TRef<IPlaylistItem> Item(const std::string& iID) { return fDB->CreatePlaylistItem(iID); }
  // Every item as its document's JSON, in ID order: the library's state.
  std::vector<std::string> Snapshot() {
    std::vector<std::string> items;
    TRef<IPersistentArray> list = fDB->ProcessRequest("GET", "/items/", nullptr, nullptr)->AsArray();
    for (int32_t i = 0; i < list->GetCount(); ++i) {
      const std::string id = list->GetItem(i)->AsObject()->FindString("_id", "");
      items.push_back(id + ":" + Item(id)->Save(0)->AsJSon(false, false));
    }
    return items;
  }
  // Every row of the item tables as stored, NULLs marked, without the time
  // of the last change: what two ways of storing must both leave.
  std::vector<std::string> StoredRows() {
    TRef<ISQLConnection> sql = GetParam() == TDBKind::SQLite
                                   ? TDBConnectionLite::CreateConnection(fDir / "library.qxdb", "OFF")
                                   : fServerDatabase->Connection();
    const std::pair<const char*, int> tables[] = {
        {"idx, externalid, title, artist, type, duration, totalduration, fadeduration, amplification, pitch, tempo, "
         "comment, endtype, color, storage, filename, xmltype, xmldata, created FROM items",
         19},
        {"item, name, value FROM item_attributes", 3},
        {"item, type, value FROM item_cuemarkers", 3},
        {"item, class, xmldata FROM item_cuedata", 3},
        {"item, pos, subitem, xmldata FROM item_containercontent", 4},
        {"item, filename, data FROM item_icons", 3},
        {"item, folder FROM item_folders", 2},
    };
    std::vector<std::string> result;
    for (const auto& [query, columns] : tables) {
      TRef<ISQLResultSet> rows = sql->PrepareStatement(std::string("SELECT ") + query)->ExecuteQueryPrepared();
      std::vector<std::string> lines;
      while (rows->Next()) {
        std::string line = query;
        for (int c = 1; c <= columns; ++c) line += "|" + (rows->IsNull(c) ? std::string("<NULL>") : rows->GetString(c));
        lines.push_back(line);
      }
      std::sort(lines.begin(), lines.end());
      result.insert(result.end(), lines.begin(), lines.end());
    }
    return result;
  }
  std::string Path(const std::string& iName) { return fDir / iName; }
  // Makes the database itself refuse to store an item with this title (a
  // trigger), as a full disk would, inside whatever transaction stores it.
  void RefuseTitleInDatabase(const std::string& iTitle) {
    if (GetParam() == TDBKind::SQLite) {
      TRef<ISQLConnection> sql = TDBConnectionLite::CreateConnection(fDir / "library.qxdb", "OFF");
      sql->PrepareStatement("CREATE TRIGGER refuse_title BEFORE UPDATE ON items WHEN NEW.title = '" + iTitle +
                            "' BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END")
          ->ExecuteUpdatePrepared();
    } else {
      fServerDatabase->Exec(
          "CREATE FUNCTION refuse_title() RETURNS trigger AS $$ BEGIN IF NEW.title = '" + iTitle +
          "' THEN RAISE EXCEPTION 'could not extend file: No space left on device'; END IF; RETURN NEW; END $$ "
          "LANGUAGE plpgsql");
      fServerDatabase->Exec(
          "CREATE TRIGGER refuse_title BEFORE UPDATE ON items FOR EACH ROW EXECUTE FUNCTION refuse_title()");
    }
  }

  std::unique_ptr<TVirtualClockScope> fClock;
  TTempDir fDir;
  // Where the library file is made ("": in fDir); set before SetUp.
  std::string fLibraryFolder;
  TRef<TOwnDBTestInstance> fInstance;
  std::unique_ptr<TTestDatabase> fServerDatabase;
  TRef<IDBConnection> fDB;
  std::vector<std::string>* fFailTitles = nullptr;
  int32_t* fItemLookups = nullptr;
  bool* fNoItemLookup = nullptr;
  int32_t* fItemBatches = nullptr;
  bool* fNoItemBatch = nullptr;
};

#define TESSARON_EXCHANGE_TEST_SUITE(Suite)                                                              \
  INSTANTIATE_TEST_SUITE_P(Kinds, Suite, ::testing::Values(TDBKind::SQLite, TDBKind::PostgreSQL), \
                           DBKindName)

}  // namespace tessaron::test
