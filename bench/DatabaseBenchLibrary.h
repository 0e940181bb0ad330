// The music library of the database benchmarks: 100,000 items (fewer with
// TESSARON_DB_BENCH_ITEMS) made through the item route ("POST /items/"),
// one request per item as a connection sends them, on a SQLite file in
// write-ahead mode or on the loopback PostgreSQL server; made once per
// kind and kept for the benchmark run.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "db/DBSchema.h"
#include "db/DBTemplate.h"
#include "db/OwnDatabase.h"
#include "db/SQLDBBackend.h"
#include "framework/FastCast.h"
#include "framework/PersistentStorage.h"
#include "framework/SQLConnection.h"
#include "framework/StringsAdapter.h"
#include "framework/TimeHelpers.h"
#include "model/Factory.h"
#include "model/Playlist.h"
#include "model/PlaylistItemFactory.h"
#include "support/SQLTestServer.h"
#include "support/TestInstance.h"
#include "support/TestSupport.h"

namespace tessaron::dbbench {

// TESSARON_DB_BENCH_ITEMS makes a smaller library for a quick look.
inline int LibrarySize() {
  static const int size = [] {
    const char* text = std::getenv("TESSARON_DB_BENCH_ITEMS");
    const int n = text ? std::atoi(text) : 0;
    return n >= 20000 ? n : 100000;
  }();
  return size;
}
// Artists and title words: every search term below hits about 100 items.
inline constexpr int kArtistCount = 1000;

inline TRef<IInstanceData> DatabaseBenchInstance() {
  static TRef<IInstanceData> instance = [] {
    TRef<test::TTestInstance> created = test::NewTestInstance();
    TRef<IFactory> factory(MakeRef<TFactory>(created.get()).get());
    created->SetFactory(factory);
    RegisterItemModelClasses(factory);
    RegisterDBTemplateClasses(factory);
    return TRef<IInstanceData>(created.get());
  }();
  return instance;
}

// The program's connection to the benchmark's library, on its connection
// definition: a SQL back end on a new connection for every request.
class TBenchDBConnection : public TBaseDBConnection {
 public:
  TESSARON_CLASS_ATTRIBUTES(TBenchDBConnection, .ID = "BenchDBConnection");
  TBenchDBConnection(const TRef<IInstanceData>& iInstance, std::string iDefinition)
      : TBaseDBConnection(iInstance), fDefinition(std::move(iDefinition)) {}
  TDBCapabilities GetDBCapabilities() override { return {dbcLoginCredentials}; }
  TRef<IDBBackend> CreateBackend(const std::string&, const std::string&) override {
    return TRef<IDBBackend>(CreateSQLDBBackend(fInstance, CreateSQLConnection(fDefinition), {}).get());
  }

 private:
  std::string fDefinition;
};

// Words of syllables, one per number: made-up names share no accidental
// substrings with the search terms below.
inline std::string SyllableWord(int iNumber) {
  static const char* kSyllables[] = {"ka", "ro", "mi", "ten", "su", "vel", "do", "ran", "li", "por"};
  std::string word;
  for (int v = iNumber; v > 0; v /= 10) word += kSyllables[v % 10];
  word[0] = char(word[0] - 'a' + 'A');
  return word;
}

inline std::string ArtistName(int iIndex) { return SyllableWord(iIndex + 1000) + " Ensemble"; }

// A word of its own for every thousandth item and one of 100 more.
inline std::string TitleText(int iIndex) {
  return "Song of " + SyllableWord(5000 + iIndex % 1000) + " and " + SyllableWord(7000 + (iIndex / 1000) % 100);
}

// The item document of library item iIndex: a file with cue positions, a
// cue marker and three attributes.
inline TRef<IPersistentStorage> LibraryItemDocument(int iIndex) {
  TRef<IPlaylistItem> item = CreatePlaylistItemByClassID(DatabaseBenchInstance(), "File");
  item->SetTitle(TitleText(iIndex));
  item->SetArtist(ArtistName(iIndex % kArtistCount));
  item->SetDuration(180 + iIndex % 120);
  item->SetItemType(pitMusic);
  item->SetCuePosition(ptCueIn, 0.5);
  item->SetCuePosition(ptStartNext, 170.25);
  item->SetCuePosition(ptFadeOut, 172.75);
  TRef<IStrings> attributes = item->GetAttributes();
  attributes->SetValue("Genre", iIndex % 3 ? "Pop" : "Rock");
  attributes->SetValue("Year", std::to_string(1960 + iIndex % 60));
  attributes->SetValue("Mood", iIndex % 2 ? "Calm" : "Lively");
  FastSupports<IFilePlaylistItem>(item)->SetFilename("storage:///1/music/" + std::to_string(iIndex % 100) + "/" +
                                                     std::to_string(iIndex) + ".mp3");
  return item->Save(0);
}

enum TBenchDB { kBenchSQLite = 0, kBenchPostgreSQL = 1 };

// One library per kind of database, made by the import benchmark (or on
// first use) and kept for the run.
struct TBenchLibrary {
  std::unique_ptr<test::TTempDir> fDir;
  std::string fDatabaseName;
  TRef<ISQLConnection> fConnection;
  TRef<TSQLDBBackend> fBackend;
  std::vector<std::string> fIDs;
  // The SQLite file (empty on the server) and the database ID.
  std::string fFilename;
  std::string fDatabaseID;
  // The connection definition (further connections to the same database).
  std::string fDefinition;
  double fImportSeconds = 0;
  std::string fError;
};

inline std::map<int, std::unique_ptr<TBenchLibrary>>& Libraries() {
  static std::map<int, std::unique_ptr<TBenchLibrary>> libraries;
  return libraries;
}

// Stops the test server with the benchmarks, so its folder goes too.
struct TStopServerAtExit {
  ~TStopServerAtExit() {
    Libraries().clear();
    test::TPostgresTestServer::StopShared();
  }
};

inline TRef<IPersistentStorage> Send(TBenchLibrary& ioLibrary, const std::string& iMethod, const std::string& iURL,
                              const TRef<IPersistentStorage>& iUpload = nullptr,
                              const std::vector<std::string>& iParameters = {}) {
  TRef<IStrings> parameters;
  if (!iParameters.empty()) {
    parameters = TRef<IStrings>(new TStringsAdapter());
    for (const std::string& p : iParameters) parameters->Add(p);
  }
  return ioLibrary.fBackend->ProcessRequest(iMethod, iURL, "1", ulAdmin, nullptr, iUpload, parameters);
}

// A new, empty database of the kind; nullptr and oError when unavailable.
// On the server iName names the database (made anew).
inline std::unique_ptr<TBenchLibrary> OpenDatabase(int iKind, std::string& oError,
                                                   const std::string& iName = "tessaron_bench") {
  static TStopServerAtExit stopServer;
  auto library = std::make_unique<TBenchLibrary>();
  std::string definition;
  if (iKind == kBenchSQLite) {
    library->fDir = std::make_unique<test::TTempDir>();
    library->fFilename = *library->fDir / "library.qxdb";
    definition = "DriverID=SQLite;Database=\"" + library->fFilename + "\";Synchronous=Normal";
  } else {
    test::TPostgresTestServer* server = test::TPostgresTestServer::Get();
    if (!server) {
      oError = "PostgreSQL is not available: " + test::TPostgresTestServer::SkipReason();
      return nullptr;
    }
    const std::string base = "DriverID=PG;Server=127.0.0.1;Port=" + std::to_string(server->Port()) + ";User_Name=postgres";
    library->fDatabaseName = iName;
    TRef<ISQLConnection> admin = CreateSQLConnection(base + ";Database=postgres");
    admin->PrepareStatement("DROP DATABASE IF EXISTS " + library->fDatabaseName)->ExecuteUpdatePrepared();
    admin->PrepareStatement("CREATE DATABASE " + library->fDatabaseName)->ExecuteUpdatePrepared();
    definition = base + ";Database=" + library->fDatabaseName;
  }
  library->fDefinition = definition;
  library->fConnection = CreateSQLConnection(definition);
  if (iKind == kBenchSQLite)
    library->fConnection->PrepareStatement("PRAGMA journal_mode=WAL")->ExecuteQueryPrepared();
  library->fDatabaseID = CreateDatabaseSchema(*library->fConnection, iKind == kBenchSQLite ? TSQLDialect::SQLite : TSQLDialect::PostgreSQL);
  library->fBackend = CreateSQLDBBackend(DatabaseBenchInstance(), library->fConnection, {});
  return library;
}

inline TBenchLibrary* Library(int iKind, std::string& oError) {
  auto& libraries = Libraries();
  auto it = libraries.find(iKind);
  if (it != libraries.end()) {
    oError = it->second->fError;
    return oError.empty() ? it->second.get() : nullptr;
  }
  std::unique_ptr<TBenchLibrary> library;
  try {
    library = OpenDatabase(iKind, oError);
    if (!library) return nullptr;
    std::vector<TRef<IPersistentStorage>> documents;
    documents.reserve(size_t(LibrarySize()));
    for (int i = 0; i < LibrarySize(); ++i) documents.push_back(LibraryItemDocument(i));
    const uint64_t start = TickCount64();
    for (const TRef<IPersistentStorage>& document : documents) {
      TRef<IPersistentStorage> id = Send(*library, "POST", "/items/", document);
      library->fIDs.push_back(id->AsString()->GetValue());
    }
    library->fImportSeconds = double(TickCount64() - start) / 1000.0;
    // The server's own clean-up after 100,000 new rows (its autovacuum
    // sets hint bits and visibility, gathers statistics) otherwise runs
    // under whichever benchmark comes first, tripling its searches.
    if (iKind == kBenchPostgreSQL) library->fConnection->PrepareStatement("VACUUM ANALYZE")->ExecuteUpdatePrepared();
  } catch (const std::exception& e) {
    oError = e.what();
    if (!library) library = std::make_unique<TBenchLibrary>();
    library->fError = oError.empty() ? "failed" : oError;
  }
  TBenchLibrary* result = library.get();
  libraries[iKind] = std::move(library);
  return oError.empty() ? result : nullptr;
}

inline const char* KindName(int iKind) { return iKind == kBenchSQLite ? "SQLite" : "PostgreSQL"; }

}  // namespace tessaron::dbbench
