// Storages: where each lives on this computer, the mapping of file names
// between the storage form and the local form, the upload copy that stays
// inside its storage and leaves no partial file, and the local delete.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "db/Storages.h"
#include "framework/FastCast.h"
#include "framework/FileHelpers.h"
#include "framework/PersistentStorage.h"
#include "framework/StringsAdapter.h"
#include "model/Factory.h"
#include "model/PlaylistItemFactory.h"
#include "support/TestInstance.h"
#include "support/TestSupport.h"

namespace tessaron {
namespace {

TRef<IPersistentArray> StorageArray(const std::string& iJSON) { return PersistentStorageFromJSON(iJSON)->AsArray(); }

const char* kStoragesJSON =
    R"([{"_id":"3","Name":"Music","DefaultLocation":"/data/Music","ImportFolder":"","ItemCount":2},)"
    R"({"_id":"5","Name":"Jingles","DefaultLocation":"/data/Music/Jingles/","ImportFolder":"","ItemCount":0},)"
    R"({"_id":"7","Name":"Archive","DefaultLocation":"/archive","ImportFolder":"","ItemCount":0}])";

TEST(DBStorages, LocationsComeFromRedirectionsDatabaseAddressesOrTheDefault) {
  TRef<IStrings> overrides(new TStringsAdapter());
  overrides->Add("StorageLocation7=/mnt/audio");
  struct TCase {
    bool fRedirection, fUseDBUrls;
    const char *f3, *f7;
  };
  for (const TCase& c : {TCase{false, false, "/data/Music/", "/archive/"}, TCase{true, false, "/data/Music/", "/mnt/audio/"},
                         TCase{false, true, "dbserver:ABC:3:", "dbserver:ABC:7:"},
                         TCase{true, true, "dbserver:ABC:3:", "/mnt/audio/"}}) {
    TDBStorages storages;
    storages.Register(StorageArray(kStoragesJSON), {c.fRedirection, overrides, c.fUseDBUrls, "ABC"});
    EXPECT_EQ(storages.GetStorageLocation("3"), c.f3);
    EXPECT_EQ(storages.GetStorageLocation("7"), c.f7);
    EXPECT_EQ(storages.GetStorages()->GetValue("5"), "Jingles");
    EXPECT_EQ(storages.ToLocal("storage:///3/Pop/song.mp3"), std::string(c.f3) + "Pop/song.mp3");
  }
  TDBStorages storages;
  storages.Register(StorageArray(kStoragesJSON), {});
  try {
    storages.GetStorageLocation("9");
    ADD_FAILURE() << "storage 9 has a location";
  } catch (const Exception& e) {
    EXPECT_EQ(std::string(e.what()), "Invalid storage");
  }
}

TEST(DBStorages, FileNamesMapByTheFirstMatchingStorageAndPassOthersUnchanged) {
  TDBStorages storages;
  storages.Register(StorageArray(kStoragesJSON), {});
  struct TCase {
    const char* fName;
    const char* fStorageForm;
  };
  for (const TCase& c : {
           // The first storage of the array wins, though the second fits closer.
           TCase{"/data/Music/Jingles/id.mp3", "storage:///3/Jingles/id.mp3"},
           TCase{"/data/Music/Pop/a b.mp3", "storage:///3/Pop/a b.mp3"},
           // Letter case counts.
           TCase{"/data/music/Pop/a.mp3", "/data/music/Pop/a.mp3"},
           TCase{"http://example.com/live.mp3", "http://example.com/live.mp3"},
           TCase{"storage:///3/x.mp3", "storage:///3/x.mp3"},
       }) {
    EXPECT_EQ(storages.ToStorage(c.fName), c.fStorageForm) << c.fName;
  }
  EXPECT_EQ(storages.ToLocal("storage:///5/id.mp3"), "/data/Music/Jingles/id.mp3");
  EXPECT_EQ(storages.ToLocal("storage:///9/id.mp3"), "storage:///9/id.mp3");
  EXPECT_EQ(storages.ToLocal("/tmp/a.mp3"), "/tmp/a.mp3");
}

TEST(DBStorages, ItemsInsideContainersAndRegionsAreMappedToo) {
  TRef<test::TTestInstance> instance = test::NewTestInstance();
  TRef<TFactory> factory = MakeRef<TFactory>(instance.get());
  instance->SetFactory(TRef<IFactory>(factory.get()));
  RegisterItemModelClasses(TRef<IFactory>(factory.get()));
  const TRef<IInstanceData> inst(instance);
  const auto file = [&](const std::string& iName) {
    TRef<IPlaylistItem> item = CreatePlaylistItemByClassID(inst, "File");
    FastSupports<IFilePlaylistItem>(item)->SetFilename(iName);
    return item;
  };
  const auto name = [](const TRef<IPlaylistItem>& iItem) { return FastSupports<IFilePlaylistItem>(iItem)->GetFilename(); };
  TRef<IContainerPlaylistItem> container =
      Supports<IContainerPlaylistItem>(CreatePlaylistItemByClassID(inst, "Container"));
  container->GetPlaylist()->Add(TRef<IInterface>(file("storage:///3/a.mp3")));
  TRef<IRegionContainerPlaylistItem> regions =
      Supports<IRegionContainerPlaylistItem>(CreatePlaylistItemByClassID(inst, "RegionContainer"));
  regions->SetFiller(file("storage:///5/filler.mp3"));
  regions->GetContent(2)->Add(TRef<IInterface>(file("storage:///3/region2.mp3")));
  container->GetPlaylist()->Add(TRef<IInterface>(regions));

  TDBStorages storages;
  storages.Register(StorageArray(kStoragesJSON), {});
  RemapItemStoragePaths(TRef<IPlaylistItem>(container), storages.GetLookupForward());
  EXPECT_EQ(name(Supports<IPlaylistItem>(container->GetPlaylist()->GetListItem(0))), "/data/Music/a.mp3");
  EXPECT_EQ(name(regions->GetFiller()), "/data/Music/Jingles/filler.mp3");
  EXPECT_EQ(name(Supports<IPlaylistItem>(regions->GetContent(2)->GetListItem(0))), "/data/Music/region2.mp3");
  RemapItemStoragePaths(TRef<IPlaylistItem>(container), storages.GetLookupBackward());
  EXPECT_EQ(name(regions->GetFiller()), "storage:///3/Jingles/filler.mp3");
}

class DBStorageFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    fRoot = fDir / "storage";
    std::filesystem::create_directories(fRoot);
    fSource = fDir / "song.mp3";
    test::WriteFileBytes(fSource, "ID3 and some audio");
  }
  // The storage folder holds nothing but what the test expects.
  std::vector<std::string> StorageFiles() {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(fRoot))
      if (!entry.is_directory()) names.push_back(std::filesystem::relative(entry.path(), fRoot).string());
    std::sort(names.begin(), names.end());
    return names;
  }
  std::string Message(const std::function<void()>& iAction) {
    try {
      iAction();
    } catch (const std::exception& e) {
      return e.what();
    }
    return {};
  }

  test::TTempDir fDir;
  std::string fRoot, fSource;
};

TEST_F(DBStorageFiles, AnUploadMakesItsFoldersAndNeverReplacesAFile) {
  const std::string path = DBStorageUploadPath("Pop/2024", fSource);
  EXPECT_EQ(path, "Pop/2024/song.mp3");
  EXPECT_EQ(DBStorageUploadPath("", fSource), "song.mp3");
  const std::string target = CopyFileIntoDBStorage(fSource, "1", fRoot, path);
  EXPECT_EQ(target, fRoot + "/Pop/2024/song.mp3");
  EXPECT_EQ(test::ReadFileBytes(target), "ID3 and some audio");
  test::WriteFileBytes(fSource, "other bytes");
  EXPECT_EQ(Message([&] { CopyFileIntoDBStorage(fSource, "1", fRoot + "/", path); }),
            "Cannot copy to " + target + ": file exists.");
  EXPECT_EQ(test::ReadFileBytes(target), "ID3 and some audio");
  EXPECT_EQ(Message([&] { CopyFileIntoDBStorage(fSource, "4", "dbserver:ABC:4:", "a.mp3"); }),
            "Invalid location for storage 4: dbserver:ABC:4:");
}

TEST_F(DBStorageFiles, PathsThatLeaveTheStorageAreRefused) {
  std::filesystem::create_directories(fDir / "outside");
  std::filesystem::create_directory_symlink(fDir / "outside", fRoot + "/link");
  for (const char* relative : {"../song.mp3", "Pop/../../song.mp3", "/etc/passwd", "link/song.mp3", "", "."}) {
    EXPECT_EQ(Message([&] { CopyFileIntoDBStorage(fSource, "1", fRoot, relative); }),
              std::string("Invalid path ") + relative + " in storage " + fRoot)
        << relative;
  }
  EXPECT_TRUE(std::filesystem::is_empty(fDir / "outside"));
  // Inside the storage, ".." that stays inside is fine.
  EXPECT_EQ(CopyFileIntoDBStorage(fSource, "1", fRoot, "Pop/../Rock/song.mp3"), fRoot + "/Rock/song.mp3");
  EXPECT_EQ(StorageFiles(), (std::vector<std::string>{"Rock/song.mp3"}));
}

TEST_F(DBStorageFiles, ACopyThatFailsLeavesNoFileBehind) {
  // A source that opens but cannot be read (a folder) fails in the copy loop.
  const std::string unreadable = fDir / "folder.mp3";
  std::filesystem::create_directory(unreadable);
  EXPECT_NE(Message([&] { CopyFileIntoDBStorage(unreadable, "1", fRoot, "Pop/folder.mp3"); }), "");
  EXPECT_EQ(Message([&] { CopyFileIntoDBStorage(fDir / "missing.mp3", "1", fRoot, "Pop/missing.mp3"); })
                .rfind("Cannot open file", 0),
            0u);
  EXPECT_EQ(StorageFiles(), std::vector<std::string>{});
}

TEST_F(DBStorageFiles, DeletingTakesLocalFilesOnly) {
  EXPECT_EQ(Message([&] { DeleteLocalDBFile("http://example.com/a.mp3"); }),
            "The file http://example.com/a.mp3 cannot be deleted because it is not a local file.");
  const std::string missing = fDir / "missing.mp3";
  EXPECT_EQ(Message([&] { DeleteLocalDBFile(missing); }), "Error deleting " + missing + ": No such file or directory");
  DeleteLocalDBFile(fSource);
  EXPECT_FALSE(std::filesystem::exists(fSource));
}

}  // namespace
}  // namespace tessaron
