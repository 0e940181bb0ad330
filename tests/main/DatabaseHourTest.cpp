// The program's own music database in the running program: a library file
// configured as a database connects at start, its hour playlist is fetched
// the way the hour actions fetch it, and the items made from database IDs
// play on the output without audio.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "app/AppServices.h"
#include "app/AudioDeviceList.h"
#include "app/InstanceFixture.h"
#include "audio/SourceTestSupport.h"
#include "db/DBSchema.h"
#include "db/LocalDatabaseFile.h"
#include "framework/TimeHelpers.h"
#include "main/Modules.h"
#include "model/Factory.h"
#include "model/FilePlaylistItem.h"
#include "model/Playlist.h"

namespace tessaron::test {
namespace {

class DatabaseHourTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(fFiles.Path() / "music");
    fSine = WriteFloatWav((fFiles.Path() / "music" / "sine.wav").string(), 48000, 2, 48000 * 10,
                          [](uint64_t f, uint32_t) { return Sine(f, 1000, 0.5, 48000); });
    const std::string library = (fFiles.Path() / "library.qxdb").string();
    {
      TRef<ISQLConnection> file = TDBConnectionLite::CreateConnection(library, "FULL");
      fID = CreateDatabaseSchema(*file, TSQLDialect::SQLite);
      file->PrepareStatement("INSERT INTO storages (name, defaultlocation) VALUES ('Music', '" +
                             (fFiles.Path() / "music").string() + "')")
          ->ExecuteUpdatePrepared();
    }
    fixture.WriteConfig("database", "[Database0]\nType=TessaronDBLite\nFilename=" + library +
                                        "\nDatabaseID=" + fID + "\n");
    TInstanceServiceCreators creators;
    AddModelServiceCreators(creators);
    AddAppServiceCreators(creators);
    creators.CreateModules = CreateModules;
    fixture.New(creators)->Initialize();
    instance = TRef<IInstanceData>(fixture.Instance());
  }
  void TearDown() override {
    instance = nullptr;
    fixture.Release();
  }

  TTempDir fFiles;
  std::string fSine;
  std::string fID;
  TInstanceFixture fixture;
  TRef<IInstanceData> instance;
};

TEST_F(DatabaseHourTest, AnHourOfTheLibraryIsFetchedAndItsItemsPlayWithoutAudio) {
  TRef<IDatabaseList> databases = instance->GetDatabases();
  ASSERT_EQ(databases->GetCount(), 1);
  databases->ConnectAllSync();
  TRef<IDBConnection> db = Supports<IDBConnection>(databases->FindByUniqueID("TessaronDB:" + fID));
  ASSERT_TRUE(db);
  ASSERT_EQ(db->GetState(), dsConnected) << db->GetErrorMessage();
  EXPECT_EQ(db->GetCaption(), "Database");

  // A file of the storage becomes an item of the library and the item of
  // the current hour.
  TRef<TFilePlaylistItem> file = CreateObject<TFilePlaylistItem>(instance);
  file->SetFilename(fSine);
  file->SetTitle("Sine");
  file->SetDuration(10);
  const std::string id = db->SavePlaylistItemEx(TRef<IPlaylistItem>(file.get()), {soAddItem}, "")->GetDatabaseID();
  TRef<IPlaylist> hour = CreatePlaylist(instance);
  hour->Add(TRef<IInterface>(db->CreatePlaylistItem(id)));
  db->SavePlaylist(instance->FakeNow(), 0, hour);

  // As the hour actions fetch it: the database by its unique ID.
  TRef<IPlaylist> fetched = databases->FindByUniqueID("TessaronDB:" + fID)->GetCurrentPlaylist(0);
  ASSERT_EQ(fetched->GetCount(), 1);
  TRef<IPlaylistItem> item = fetched->GetItem(0);
  EXPECT_EQ(item->GetDatabaseID(), id);
  EXPECT_EQ(item->AsFile()->GetFilename(), fSine);

  TRef<IPlaybackDeviceList> devices = instance->GetPlaybackDevices();
  const int32_t index = devices->IndexOfID("NOAUDIO");
  ASSERT_GE(index, 0);
  TRef<IPlaybackDevice> device = devices->GetItem(index);
  TRef<TPlaybackDeviceList> regions = CreateObject<TPlaybackDeviceList>(instance);
  for (int r = 0; r < 2; ++r) regions->Add(TRef<IInterface>(static_cast<IAudioDevice*>(device.get())));
  TRef<IAudioSource> source = item->BuildSource(device, TRef<IPlaybackDeviceList>(regions.get()));
  source->Start();
  double position = 0;
  for (int i = 0; i < 750 && position < 0.5; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    position = source->GetPosition();
  }
  source->Stop();
  EXPECT_GE(position, 0.5);
  source = nullptr;
  db->SetActive(false);
}

}  // namespace
}  // namespace tessaron::test
