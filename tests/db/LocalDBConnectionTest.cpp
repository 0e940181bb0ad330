// Uploading a local file into a storage of the own database: refused
// before anything is copied or stored when the item is there already or is
// no local file; a copy onto an existing file stores nothing, and a copy
// whose item cannot be stored does not stay.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "db/LocalDBConnection.h"
#include "db/OwnDatabaseTestSupport.h"
#include "framework/StringsAdapter.h"

namespace tessaron::test {
namespace {

class TTestLocalConnection : public TBaseLocalDBConnection {
 public:
  TESSARON_CLASS_ATTRIBUTES(TTestLocalConnection, .ID = "TestLocalConnection");
  using TBaseLocalDBConnection::TBaseLocalDBConnection;
  TDBCapabilities GetDBCapabilities() override { return {dbcStorageRedirection}; }
  TRef<IDBBackend> CreateBackend(const std::string&, const std::string&) override {
    return TRef<IDBBackend>(CreateSQLDBBackend(fInstance, TDBConnectionLite::CreateConnection(fFile, "FULL"), {}).get());
  }
  std::string fFile;
};

TEST(LocalDBConnectionTest, AnUploadCopiesIntoTheStorageAndStoresTheItemOnce) {
  TTempDir dir;
  const std::string file = dir / "library.qxdb";
  const std::string id = CreateLibraryFile(file);
  const std::string storage = dir / "storage";
  std::filesystem::create_directories(storage);
  const std::string source = dir / "song.mp3";
  WriteFileBytes(source, "audio bytes");

  TRef<TOwnDBTestInstance> instance(new TOwnDBTestInstance());
  instance->Setup();
  {
    auto db = CreateObject<TTestLocalConnection>(TRef<IInstanceData>(instance));
    db->fFile = file;
    db->SetDatabaseID(id);
    TRef<IStrings> overrides(new TStringsAdapter());
    overrides->AddValue("1", storage);
    db->SetOverrideLocations(overrides);
    db->SetActiveSync();
    ASSERT_EQ(db->GetState(), dsConnected);
    const auto message = [&](const TRef<IFilePlaylistItem>& iItem, const std::string& iReplaces = "") {
      try {
        db->UploadFile(iItem, "1", "", iReplaces, nullptr);
      } catch (const std::exception& e) {
        return std::string(e.what());
      }
      return std::string();
    };
    const auto count = [&] { return db->ProcessRequest("GET", "/items/", nullptr, nullptr)->AsArray()->GetCount(); };

    TRef<IPlaylistItem> item = CreatePlaylistItemByClassID(TRef<IInstanceData>(instance), "File");
    item->SetTitle("Song");
    item->AsFile()->SetFilename(source);
    TRef<IFilePlaylistItem> stored = db->UploadFile(item->AsFile(), "1", "", "", nullptr);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->GetFilename(), storage + "/song.mp3");
    EXPECT_EQ(ReadFileBytes(storage + "/song.mp3"), "audio bytes");
    EXPECT_FALSE(stored->GetDatabaseID().empty());
    EXPECT_EQ(count(), 1);
    // The original is left as it was.
    EXPECT_EQ(item->AsFile()->GetFilename(), source);

    EXPECT_EQ(message(stored), "Item is already registered in this database.");
    TRef<IPlaylistItem> again = CreatePlaylistItemByClassID(TRef<IInstanceData>(instance), "File");
    again->AsFile()->SetFilename(storage + "/song.mp3");
    EXPECT_EQ(message(again->AsFile()), "Item is already registered in this database");
    again->AsFile()->SetFilename("http://radio.example/live.mp3");
    EXPECT_EQ(message(again->AsFile()), "Cannot upload http://radio.example/live.mp3");
    // A copy whose item cannot be stored (it replaces an item that is not
    // there) is removed again: no file without its item.
    const std::string take = dir / "take2.mp3";
    WriteFileBytes(take, "second take");
    TRef<IPlaylistItem> replacing = CreatePlaylistItemByClassID(TRef<IInstanceData>(instance), "File");
    replacing->AsFile()->SetFilename(take);
    EXPECT_NE(message(replacing->AsFile(), "999"), "");
    EXPECT_FALSE(std::filesystem::exists(storage + "/take2.mp3"));
    EXPECT_EQ(count(), 1);
    // The same file name again: the copy finds it and nothing is stored.
    EXPECT_EQ(message(item->AsFile()), "Cannot copy to " + storage + "/song.mp3: file exists.");
    EXPECT_EQ(count(), 1);
    EXPECT_EQ(ReadFileBytes(storage + "/song.mp3"), "audio bytes");

    // The database window's storage synchronisation: the stored names of
    // a storage, paths inside it, with their item IDs.
    TRef<IStrings> names, ids;
    Supports<ILocalDBConnection>(db)->GetFilenamesForStorage("1", names, ids);
    ASSERT_TRUE(names && ids);
    ASSERT_EQ(names->GetCount(), 1);
    ASSERT_EQ(ids->GetCount(), 1);
    EXPECT_EQ(names->GetItem(0), "song.mp3");
    EXPECT_EQ(ids->GetItem(0), stored->GetDatabaseID());
    db->GetFilenamesForStorage("2", names, ids);
    EXPECT_EQ(names->GetCount(), 0);
    EXPECT_EQ(ids->GetCount(), 0);
    // The connection is a permission marker.
    EXPECT_TRUE(Supports<IDBPermissions>(db));

    // Deleting goes to local files only.
    db->DeleteFile(storage + "/song.mp3");
    EXPECT_FALSE(std::filesystem::exists(storage + "/song.mp3"));
    EXPECT_THROW(db->DeleteFile("http://radio.example/live.mp3"), Exception);
    db->SetActive(false);
    try {
      db->GetFilenamesForStorage("1", names, ids);
      ADD_FAILURE() << "listed while not connected";
    } catch (const EMessage& e) {
      EXPECT_STREQ(e.what(), "Not connected.");
    }
    EXPECT_EQ(names->GetCount(), 0);
  }
  instance->TearDown();
}

}  // namespace
}  // namespace tessaron::test

namespace tessaron::test {
namespace {

// A login (the database server's start, the login dialog) connects while the
// connect thread may be connecting the same activated database.
TEST(LocalDBConnectionTest, LoginsAndTheConnectThreadConnectOneAtATime) {
  TTempDir dir;
  const std::string file = dir / "library.qxdb";
  const std::string id = CreateLibraryFile(file);
  TRef<TOwnDBTestInstance> instance(new TOwnDBTestInstance());
  instance->Setup();
  auto db = CreateObject<TTestLocalConnection>(TRef<IInstanceData>(instance));
  db->fFile = file;
  db->SetDatabaseID(id);
  db->SetActive(true);
  std::vector<std::string> failures(4);
  std::vector<std::thread> logins;
  for (size_t t = 0; t < failures.size(); ++t)
    logins.emplace_back([&, t] {
      for (int i = 0; i < 10; ++i) try {
          db->ConnectWithLogin("", "");
        } catch (const std::exception& e) {
          failures[t] = e.what();
        }
    });
  for (auto& login : logins) login.join();
  EXPECT_EQ(failures, std::vector<std::string>(4));
  EXPECT_EQ(db->GetState(), dsConnected);
  db->SetActive(false);
}

}  // namespace
}  // namespace tessaron::test
