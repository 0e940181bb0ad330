// The playlist cache of a connection that keeps one (on the virtual clock):
// the coming hours as playlist files, past hours removed, runs every few
// minutes, and the cached hour answering when the database cannot.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "db/OwnDatabaseTestSupport.h"
#include "framework/TimeHelpers.h"
#include "framework/VirtualClock.h"
#include "model/Playlist.h"

namespace tessaron::test {
namespace {

// A library file connection that caches hours as a server connection does.
class TCachingFileConnection : public TDBConnectionLite {
 public:
  TESSARON_CLASS_ATTRIBUTES(TCachingFileConnection, .ID = "TestCachingFileConnection");
  using TDBConnectionLite::TDBConnectionLite;
  TDBCapabilities GetDBCapabilities() override { return {dbcPlaylistCaching, dbcStorageRedirection}; }

 protected:
  void DoDeleteFile(const std::string& iFilename) override {
    if (!std::filesystem::remove(iFilename)) throw EMessage("Error deleting " + iFilename);
  }
};

class PlaylistCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fInstance = TRef<TOwnDBTestInstance>(new TOwnDBTestInstance());
    fInstance->Setup();
    fInstance->fRootFolder = fDir.Path().string() + "/";
    fPath = (fDir.Path() / "library.qxdb").string();
    const std::string id = CreateLibraryFile(fPath);
    fDB = CreateObject<TCachingFileConnection>(TRef<IInstanceData>(fInstance));
    fDB->SetFilename(fPath);
    fDB->SetDatabaseID(id);
    fDB->SetPlaylistCacheHours(3);
    fDB->SetActiveSync();
  }
  void TearDown() override {
    fDB = nullptr;
    fInstance->TearDown();
  }

  // Stores an hour (on the virtual clock's day) holding one dummy titled iTitle.
  void SaveHour(int iHour, const std::string& iTitle) {
    TRef<IPlaylist> hour = CreatePlaylist(TRef<IInstanceData>(fInstance));
    TRef<IPlaylistItem> item = CreatePlaylistItemByClassID(TRef<IInstanceData>(fInstance), "Dummy");
    item->SetTitle(iTitle);
    hour->Add(TRef<IInterface>(item));
    fDB->SavePlaylist(Slot(iHour), 0, hour);
  }
  static TDateTime Slot(int iHour) { return EncodeDateTime(2026, 1, 5, iHour, 0, 0, 0); }
  size_t Runs() {
    size_t count = 0;
    for (const std::string& line : fInstance->SystemLog()) count += line == "Caching playlists for Database";
    return count;
  }

  TVirtualClockScope fClock;
  TTempDir fDir;
  TRef<TOwnDBTestInstance> fInstance;
  std::string fPath;
  TRef<TCachingFileConnection> fDB;
};

TEST_F(PlaylistCacheTest, TheComingHoursAreCachedAndPastOnesRemoved) {
  for (int hour : {12, 13, 14, 15}) SaveHour(hour, "Hour " + std::to_string(hour));
  // The cache thread's first pass (at connect, in real time) has seen the
  // run mode outside the playout: the first run comes with virtual time.
  ASSERT_TRUE(fClock->WaitIdle());
  fInstance->fRunMode = rmPlayout;
  const std::string past = fDB->GetPlaylistCacheFilename(Slot(11));
  EXPECT_EQ(past, fDir.Path().string() + "/PlaylistCache/" + fDB->GetDatabaseID() + "/1/2026-01-05-11.qxp");
  std::filesystem::create_directories(std::filesystem::path(past).parent_path());
  WriteFileBytes(past, "old");
  fClock->Advance(10000);
  ASSERT_EQ(Runs(), 1u);
  for (int hour : {12, 13, 14})
    EXPECT_TRUE(std::filesystem::exists(fDB->GetPlaylistCacheFilename(Slot(hour))))
        << hour << ::testing::PrintToString(fInstance->SystemLog());
  EXPECT_FALSE(std::filesystem::exists(fDB->GetPlaylistCacheFilename(Slot(15))));
  EXPECT_FALSE(std::filesystem::exists(past));
  // The next run comes in the first pass more than five minutes later.
  fClock->Advance(5 * 60000);
  EXPECT_EQ(Runs(), 1u);
  fClock->Advance(10000);
  EXPECT_EQ(Runs(), 2u);

  // A database that cannot answer the hour: its cache file does.
  TRef<ISQLConnection> file = TDBConnectionLite::CreateConnection(fPath, "");
  file->PrepareStatement("DROP TABLE playlist")->ExecuteUpdatePrepared();
  TRef<IPlaylist> cached = fDB->GetPlaylist(Slot(13), 0);
  ASSERT_EQ(cached->GetCount(), 1);
  EXPECT_EQ(cached->GetItem(0)->GetTitle(), "Hour 13");
  EXPECT_TRUE(fInstance->Logged("Using playlist cache file " + fDB->GetPlaylistCacheFilename(Slot(13))));
  // An hour without a cache file raises the request's error.
  EXPECT_ANY_THROW(fDB->GetPlaylist(Slot(20), 0));
}

// The cache is for outages: a connection that is not connected answers a
// cached hour instead of "Not connected.".
TEST_F(PlaylistCacheTest, ACachedHourIsServedWhileNotConnected) {
  for (int hour : {12, 13}) SaveHour(hour, "Hour " + std::to_string(hour));
  ASSERT_TRUE(fClock->WaitIdle());
  fInstance->fRunMode = rmPlayout;
  fClock->Advance(10000);
  ASSERT_EQ(Runs(), 1u);
  fDB->SetActive(false);
  ASSERT_NE(fDB->GetState(), dsConnected);
  TRef<IPlaylist> cached = fDB->GetPlaylist(Slot(13), 0);
  ASSERT_EQ(cached->GetCount(), 1);
  EXPECT_EQ(cached->GetItem(0)->GetTitle(), "Hour 13");
  EXPECT_TRUE(fInstance->Logged("Using playlist cache file " + fDB->GetPlaylistCacheFilename(Slot(13))));
  EXPECT_EQ(fDB->GetCurrentPlaylist(0)->GetItem(0)->GetTitle(), "Hour 12");
  // No cache file, or a sub-playlist (the cache keeps master playlists).
  for (const auto& [hour, sub] : {std::pair{20, 0}, std::pair{13, 1}}) {
    try {
      fDB->GetPlaylist(Slot(hour), sub);
      ADD_FAILURE() << hour << "/" << sub << " answered";
    } catch (const EMessage& e) {
      EXPECT_STREQ(e.what(), "Not connected.") << hour << "/" << sub;
    }
  }
}

TEST_F(PlaylistCacheTest, OutsideThePlayoutNothingIsCached) {
  SaveHour(12, "Hour 12");
  fClock->Advance(60000);
  EXPECT_EQ(Runs(), 0u);
  EXPECT_FALSE(std::filesystem::exists(fDir.Path() / "PlaylistCache"));
}

}  // namespace
}  // namespace tessaron::test
