// The folder source: a scan in name order, IDs that are paths below the
// folder (kept when other files come and go), the cache file and its
// rescan option, the artist tree and the search.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "audio/AudioFileTestSupport.h"
#include "db/OwnDatabaseTestSupport.h"
#include "db/sources/FolderDatabase.h"
#include "framework/StringsAdapter.h"
#include "framework/VirtualClock.h"
#include "model/Factory.h"
#include "model/Playlist.h"

namespace tessaron::test {
namespace {

// A short tone: the content of every audio file of the folder.
std::string FolderTone() {
  std::string pcm;
  for (int i = 0; i < 800; ++i) pcm += (i % 2) ? std::string("\x00\x40", 2) : std::string("\x00\xC0", 2);
  return WavHeader(8000, 1, 1, uint32_t(pcm.size())) + pcm;
}

class TFolderTestInstance : public TOwnDBTestInstance {
 public:
  TRef<IStrings> GetSupportedFileExtensions() override {
    TRef<IStrings> list(new TStringsAdapter());
    list->Add(".mp3");
    return list;
  }
};

// Collects the nodes a fill adds.
class FolderDatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fInstance = TRef<TFolderTestInstance>(new TFolderTestInstance());
    fInstance->Setup();
    // Files become file items titled after their names; "Artist - Title"
    // names give the artist.
    dynamic_cast<TFactory*>(fInstance->GetFactory().get())
        ->SetItemFromFileCreator([](const TRef<IInstanceData>& iInstance, const std::string& iFilename,
                                    TFileImportTasks) {
          TRef<IPlaylistItem> item = CreatePlaylistItemByClassID(iInstance, "File");
          item->AsFile()->SetFilename(iFilename);
          std::string name = std::filesystem::path(iFilename).stem().string();
          const size_t dash = name.find(" - ");
          if (dash != std::string::npos) {
            item->SetArtist(name.substr(0, dash));
            name = name.substr(dash + 3);
          }
          item->SetTitle(name);
          return item;
        });
    fFolder = fDir / "music";
    std::filesystem::create_directories(fFolder + "/a");
    for (const char* file : {"b.mp3", "C.mp3", "a/z.mp3"}) WriteFileBytes(fFolder + "/" + file, FolderTone());
    WriteFileBytes(fFolder + "/notes.txt", "x");
  }
  void TearDown() override {
    fDB = nullptr;
    fInstance->TearDown();
  }
  void Connect(bool iCached, bool iAutoRescan) {
    if (fDB) fDB->SetActive(false);
    fDB = CreateObject<TOnTheFlyDatabase>(TRef<IInstanceData>(fInstance));
    fDB->SetDirectory(fFolder);
    fDB->SetCached(iCached);
    fDB->SetAutoRescan(iAutoRescan);
    fDB->SetActiveSync();
    ASSERT_EQ(fDB->GetState(), dsConnected) << fDB->GetErrorMessage();
  }
  // "ID=title" of every search hit.
  std::vector<std::string> Search(const std::string& iText) {
    TRef<IPlaylist> result = CreateTemporaryPlaylist(TRef<IInstanceData>(fInstance));
    fDB->SearchItems(iText, {}, result);
    std::vector<std::string> hits;
    for (int32_t i = 0; i < result->GetCount(); ++i)
      hits.push_back(result->GetItem(i)->GetDatabaseID() + "=" + result->GetItem(i)->GetTitle());
    return hits;
  }
  std::vector<std::string> Tree(uint8_t iType, const std::string& iCaption = {}) {
    TDatabaseNodeData parent;
    parent.NodeType = iType;
    parent.Caption = iCaption;
    std::vector<std::string> captions;
    for (const TDatabaseNodeData& node : FilledTreeNodes(*fDB, parent))
      captions.push_back(node.Caption + "|" + node.Data);
    return captions;
  }

  TVirtualClockScope fClock;
  TTempDir fDir;
  std::string fFolder;
  TRef<TFolderTestInstance> fInstance;
  TRef<TOnTheFlyDatabase> fDB;
};

TEST_F(FolderDatabaseTest, EntriesAreScannedInNameOrderAndKeepTheirIDs) {
  Connect(false, false);
  EXPECT_EQ(Search(""), (std::vector<std::string>{"a/z.mp3=z", "b.mp3=b", "C.mp3=C"}));
  EXPECT_EQ(fDB->CreatePlaylistItem("b.mp3")->GetTitle(), "b");
  EXPECT_EQ(fDB->CreatePlaylistItem("b.mp3")->GetDatabase(), "OnTheFly: " + fFolder);
  // A file removed and one added: the others keep their IDs.
  std::filesystem::remove(fFolder + "/a/z.mp3");
  WriteFileBytes(fFolder + "/a0.mp3", FolderTone());
  Connect(false, false);
  EXPECT_EQ(Search(""), (std::vector<std::string>{"a0.mp3=a0", "b.mp3=b", "C.mp3=C"}));
  EXPECT_EQ(fDB->CreatePlaylistItem("C.mp3")->GetTitle(), "C");
  EXPECT_THROW(fDB->CreatePlaylistItem("a/z.mp3"), Exception);
  EXPECT_EQ(fDB->GetCaption(), fFolder + " (on the fly)");
}

// A file whose content is no audio never becomes an entry, whatever its
// name says; the log names it.
TEST_F(FolderDatabaseTest, AFileHoldingNoAudioIsLeftOutAndNamedInTheLog) {
  WriteFileBytes(fFolder + "/x.mp3", "these are words, not audio\n");
  Connect(false, false);
  EXPECT_EQ(Search(""), (std::vector<std::string>{"a/z.mp3=z", "b.mp3=b", "C.mp3=C"}));
  const std::string expected = "No audio could be read from " + fFolder + "/x.mp3.";
  bool named = false;
  for (const std::string& line : fInstance->SystemLog()) named = named || line.find(expected) != std::string::npos;
  EXPECT_TRUE(named) << expected;
}

// Links to folders are followed, but a folder is scanned once: a link back
// up the tree (a/loop -> ..) adds nothing, and neither does a second link
// to a folder already scanned.
TEST_F(FolderDatabaseTest, ALinkLoopAddsNoEntries) {
  std::filesystem::create_directory_symlink("..", fFolder + "/a/loop");
  std::filesystem::create_directory_symlink(fFolder + "/a", fFolder + "/also-a");
  Connect(false, false);
  EXPECT_EQ(Search(""), (std::vector<std::string>{"a/z.mp3=z", "b.mp3=b", "C.mp3=C"}));
}

TEST_F(FolderDatabaseTest, TheCacheKeepsTheScanUntilARescan) {
  Connect(true, false);
  EXPECT_TRUE(std::filesystem::exists(fFolder + "/OnTheFlyCache.qxp"));
  EXPECT_TRUE(fDB->GetCapabilities().Contains(dcUpdateItem));
  // A change to an entry is kept in the cache file.
  TRef<IPlaylistItem> item = fDB->CreatePlaylistItem("b.mp3");
  item->SetTitle("Better B");
  fDB->SavePlaylistItem(item);
  WriteFileBytes(fFolder + "/new.mp3", FolderTone());
  Connect(true, false);
  EXPECT_EQ(Search(""), (std::vector<std::string>{"a/z.mp3=z", "b.mp3=Better B", "C.mp3=C"}));
  Connect(true, true);
  EXPECT_EQ(Search(""), (std::vector<std::string>{"a/z.mp3=z", "b.mp3=Better B", "C.mp3=C", "new.mp3=new"}));
  // Without a folder the source does not connect.
  auto none = CreateObject<TOnTheFlyDatabase>(TRef<IInstanceData>(fInstance));
  EXPECT_THROW(none->SetActiveSync(), Exception);
  EXPECT_EQ(none->GetErrorMessage(), "Directory not set.");
}

TEST_F(FolderDatabaseTest, ArtistsDifferingInCaseShareAFolder) {
  WriteFileBytes(fFolder + "/Abba - One.mp3", FolderTone());
  WriteFileBytes(fFolder + "/ABBA - Two.mp3", FolderTone());
  Connect(false, false);
  EXPECT_EQ(Tree(0), (std::vector<std::string>{"Artists|", "All Files|"}));
  EXPECT_EQ(Tree(ntListArtists), (std::vector<std::string>{"(no artist)|", "Abba|"}));
  EXPECT_EQ(Tree(ntListArtist, "Abba"), (std::vector<std::string>{"One|Abba - One.mp3", "Two|ABBA - Two.mp3"}));
  EXPECT_EQ(Tree(ntListArtist, "(no artist)").size(), 3u);
  EXPECT_EQ(Tree(ntListAllFiles).front(), "Abba - One|Abba - One.mp3");
  EXPECT_EQ(Search("abba"), (std::vector<std::string>{"Abba - One.mp3=One", "ABBA - Two.mp3=Two"}));
}

}  // namespace
}  // namespace tessaron::test
