// The shared vocabulary of the database: level and search field texts, role
// names, template assignments and the generator's switches.
#include <gtest/gtest.h>

#include "support/FakeDatabase.h"
#include "app/ConfigObject.h"
#include "db/DBTestSupport.h"
#include "db/DBTypes.h"
#include "framework/Enum.h"
#include "framework/PersistentStorage.h"

namespace tessaron {
namespace {

// Checks how database settings turn into values and back: enum and set texts, role names, a
// template grid read from JSON, and scheduler options read from the config table. The first tests
// call plain functions. The last runs against a real test database, where rows written by SQL come
// back through a connection that forwards its requests to the test's back end.
TEST(DBTypes, SearchFieldSetsAsText) {
  using F = TDatabaseSearchFields;
  EXPECT_EQ(DatabaseSearchFieldsToString(TEnumSet<F>::AllValues()), "All");
  EXPECT_EQ(DatabaseSearchFieldsToString(F{}), "-");
  EXPECT_EQ(DatabaseSearchFieldsToString(F{dbsfArtist, dbsfTitle}), "Artist,Title");
  EXPECT_EQ(DatabaseSearchFieldsFromString("All", F{}), TEnumSet<F>::AllValues());
  EXPECT_EQ(DatabaseSearchFieldsFromString("-", F{dbsfID}), F{});
  EXPECT_EQ(DatabaseSearchFieldsFromString("Title, Artist", F{}), (F{dbsfArtist, dbsfTitle}));
  EXPECT_EQ(DatabaseSearchFieldsFromString("", F{dbsfComment}), F{dbsfComment});
}

TEST(DBTypes, UserLevelKeysCaptionsAndRoles) {
  EXPECT_EQ(TEnum<TDBUserLevel>::FromKey("FolderManager", ulAdmin), ulFolderManager);
  // The second argument is the fallback for an unknown or empty key; it differs between these
  // calls, so a fixed result could not pass them all.
  EXPECT_EQ(TEnum<TDBUserLevel>::FromKey("Nobody", ulStudio), ulStudio);
  EXPECT_EQ(TEnum<TDBUserLevel>::FromKey("", ulDJ), ulDJ);
  EXPECT_EQ(TEnum<TDBUserLevel>::ToCaption(ulReadOnly), "read-only");
  EXPECT_EQ(TEnum<TDBUserLevel>::ToCaption(ulAdmin), "Administrator");
  EXPECT_EQ(DBUserLevelRoleName(ulFolderManager), "tessaron_foldermanager");
  EXPECT_EQ(DBUserLevelRoleName(ulReadOnly), "tessaron_readonly");
  EXPECT_EQ(MinUserLevel(ulAdmin, ulDJ), ulDJ);
  EXPECT_EQ(TEnum<TDBOption>::ToKey(dboImportVoiceTracksPlayout), "ImportVoiceTracksPlayout");
}

TEST(DBTypes, TemplateAssignmentsFillOnlyValidCells) {
  TTemplateAssignments grid;
  // No entry below addresses this cell, so the count of one filled cell holds only if loading
  // clears the grid first.
  grid[3][3] = "stale";
  // Day 1, hour 0 comes twice and the later "5" replaces "7". Day 8, hour 24, the bare text and
  // the entry without a day are passed over without an exception.
  LoadTemplateAssignments(
      PersistentStorageFromJSON("[{\"Day\":1,\"Hour\":0,\"Template\":\"7\"},{\"Day\":8,\"Hour\":1,\"Template\":\"8\"},"
                                "{\"Day\":2,\"Hour\":24,\"Template\":\"9\"},{\"Day\":1,\"Hour\":0,\"Template\":\"5\"},"
                                "\"text\",{\"Hour\":3,\"Template\":\"6\"}]")
          ->AsArray(),
      grid);
  int filled = 0;
  for (const auto& day : grid)
    for (const std::string& cell : day) filled += !cell.empty();
  EXPECT_EQ(filled, 1);
  // Days count from 1 and hours from 0, so day 1, hour 0 lands in grid[0][0].
  EXPECT_EQ(grid[0][0], "5");
  // A day of 8 is merely skipped, but 1e12 is beyond a 32-bit integer and raises ERangeError.
  EXPECT_THROW(LoadTemplateAssignments(PersistentStorageFromJSON("[{\"Day\":1e12,\"Hour\":0}]")->AsArray(), grid),
               ERangeError);
}

// A connection that hands its requests to the test's back end.
class TBackendConnection : public test::TFakeDBConnectionBase {
 public:
  TESSARON_CLASS_ATTRIBUTES(TBackendConnection, .ID = "BackendConnection");
  TBackendConnection(const TRef<IInstanceData>& iInstance, TSQLDBBackend& iBackend)
      : test::TFakeDBConnectionBase(iInstance), fBackend(iBackend) {}

  void SetActiveSync() override {}
  std::string GetUniqueID() override { return {}; }
  TRef<IStandardAttributeList> GetStandardAttributes() override { return {}; }
  TDatabaseCapabilities GetCapabilities() override { return {}; }
  TRef<IPlaylist> GetPlaylist(TDateTime, int32_t) override { return {}; }
  TRef<IPlaylistItem> ReverseLookup(const std::string&) override { return {}; }
  TRef<IPlaylistItem> CreatePlaylistItem(const std::string&) override { return {}; }
  void SavePlaylistItem(const TRef<IPlaylistItem>&) override {}
  TDBOptions GetOptions() override { return {}; }
  TRef<IPlaylistItem> CreatePlaylistItemEx(const std::string&, bool) override { return {}; }
  TRef<IStrings> GetStorages() override { return {}; }
  std::string GetStorageLocation(const std::string&) override { return {}; }
  TRef<IPersistentStorage> ProcessRequest(const std::string& iMethod, const std::string& iURL,
                                          const TRef<IPersistentStorage>& iUpload,
                                          const TRef<IStrings>& iParameters) override {
    // Each request runs at level ulAdmin, with method, URL, upload and parameters passed on
    // unchanged.
    return fBackend.ProcessRequest(iMethod, iURL, "1", ulAdmin, nullptr, iUpload, iParameters);
  }

 private:
  // Held by reference and not owned: the back end must outlive the connection.
  TSQLDBBackend& fBackend;
};

class DBSchedulerOptionsTest : public test::TDBTest {};

TEST_P(DBSchedulerOptionsTest, OnlyAnEntryOfExactlyOnSetsItsOption) {
  TRef<IDBConnection> connection =
      CreateObject<TBackendConnection>(TRef<IInstanceData>(fInstance), Backend());
  const TDBSchedulerOptions both{dbsoErrorWhenMissing, dbsoNoErrorsIfOptional};
  // Without config rows the result is empty although both options are passed in, so the second
  // argument is no fallback.
  EXPECT_EQ(GetDBSchedulerOptions(connection, both), TDBSchedulerOptions{});
  fDatabase->Exec("INSERT INTO config (name, value) VALUES ('dbsoErrorWhenMissing', 'on')");
  fDatabase->Exec("INSERT INTO config (name, value) VALUES ('dbsoNoErrorsIfOptional', 'ON')");
  // The value is compared with case: 'ON' does not count as 'on'.
  EXPECT_EQ(GetDBSchedulerOptions(connection, both), TDBSchedulerOptions{dbsoErrorWhenMissing});
  EXPECT_EQ(GetDBSchedulerOptions(connection, {}), TDBSchedulerOptions{dbsoErrorWhenMissing});
}

TESSARON_DB_TEST_SUITE(DBSchedulerOptionsTest);

}  // namespace
}  // namespace tessaron
