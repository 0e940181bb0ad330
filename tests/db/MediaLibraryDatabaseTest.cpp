// A media player's library file as an item source: locations and their
// escapes, path substitution, the tree of artists, albums and genres, hour
// playlists by name, duplicate IDs, and files that are no library.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/OwnDatabaseTestSupport.h"
#include "db/exchange/CSVText.h"
#include "db/sources/MediaLibraryDatabase.h"
#include "framework/TimeHelpers.h"
#include "framework/VirtualClock.h"
#include "model/Factory.h"
#include "model/Playlist.h"

namespace tessaron::test {
namespace {

// Builds one track entry of the library. An empty text or a zero number leaves its key out
// altogether, which is how the tests get tracks without album, genre or track number. The texts go
// in unescaped, so they must not contain XML markup characters. The fixed total time of 180500 is
// read back as 180.5 seconds.
std::string Track(int iID, const std::string& iName, const std::string& iArtist, const std::string& iAlbum,
                  const std::string& iGenre, int iDisc, int iNumber, const std::string& iLocation) {
  std::string text = "<key>" + std::to_string(iID) + "</key><dict><key>Track ID</key><integer>" +
                     std::to_string(iID) + "</integer><key>Name</key><string>" + iName + "</string>";
  if (!iArtist.empty()) text += "<key>Artist</key><string>" + iArtist + "</string>";
  if (!iAlbum.empty()) text += "<key>Album</key><string>" + iAlbum + "</string>";
  if (!iGenre.empty()) text += "<key>Genre</key><string>" + iGenre + "</string>";
  if (iDisc) text += "<key>Disc Number</key><integer>" + std::to_string(iDisc) + "</integer>";
  if (iNumber) text += "<key>Track Number</key><integer>" + std::to_string(iNumber) + "</integer>";
  return text + "<key>Total Time</key><integer>180500</integer><key>Location</key><string>" + iLocation +
         "</string></dict>";
}

// Refers to its tracks by ID, in the order given. That order is what a playlist read from the file
// is expected to keep.
std::string Playlist(int iID, const std::string& iName, const std::vector<int>& iTracks) {
  std::string text = "<dict><key>Playlist ID</key><integer>" + std::to_string(iID) +
                     "</integer><key>Name</key><string>" + iName + "</string><key>Playlist Items</key><array>";
  for (int t : iTracks) text += "<dict><key>Track ID</key><integer>" + std::to_string(t) + "</integer></dict>";
  return text + "</array></dict>";
}

// Writes a small library file and connects a database to it for each test, so the path
// substitution that one test sets cannot reach the next.
class MediaLibraryDatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fInstance = TRef<TOwnDBTestInstance>(new TOwnDBTestInstance());
    fInstance->Setup();
    // Replaces the creation of items from files: the item gets its class and file name and nothing
    // is read from disk. The paths in the library below therefore need not exist.
    dynamic_cast<TFactory*>(fInstance->GetFactory().get())
        ->SetItemFromFileCreator([](const TRef<IInstanceData>& iInstance, const std::string& iFilename,
                                    TFileImportTasks) {
          TRef<IPlaylistItem> item = CreatePlaylistItemByClassID(iInstance, "File");
          item->AsFile()->SetFilename(iFilename);
          return item;
        });
    // Each track carries a case of its own: escaped UTF-8 and a plus sign for a space, no track
    // number, a network share with the artist in capitals, a drive letter with another genre, a
    // stream address, and a second track with ID 1.
    const std::string tracks =
        Track(1, "Caf\xC3\xA9 Song", "Abba", "Gold", "Pop", 1, 2, "file://localhost/home/m/Caf%C3%A9+Song.mp3") +
        Track(2, "Intro", "Abba", "Gold", "Pop", 1, 0, "file://localhost/home/m/intro.mp3") +
        Track(3, "Second Disc", "ABBA", "Gold", "Pop", 2, 1, "file://localhost//server/share/a.mp3") +
        Track(4, "First", "Abba", "Gold", "Rock", 1, 1, "file://localhost/D:/Music/x.mp3") +
        Track(5, "Stream", "Radio", "", "", 0, 0, "http://radio.example/live") +
        Track(1, "Duplicate", "Other", "", "", 0, 0, "file://localhost/home/m/dup.mp3");
    // Two playlists share the name of hour 07 on purpose. The first holds tracks 4, 1 and 5, the
    // second track 2, so the item count tells which one was taken.
    const std::string playlists = Playlist(10, "Vantor PELLADO-2026-12-14-07", {4, 1, 5}) +
                                  Playlist(11, "Vantor PELLADO-2026-12-14-07", {2}) + Playlist(12, "Mix", {3});
    fFile = fDir / "library.xml";
    WriteFileBytes(fFile, "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>"
                          "<key>Tracks</key><dict>" + tracks + "</dict><key>Playlists</key><array>" + playlists +
                              "</array></dict></plist>");
    fDB = CreateObject<TiTunesDatabase>(TRef<IInstanceData>(fInstance));
    fDB->SetFilename(fFile);
    fDB->SetActiveSync();
    // A fatal failure here skips the test body, but TearDown still runs. The error message of the
    // database is added because the state alone would not tell the cause.
    ASSERT_EQ(fDB->GetState(), dsConnected) << fDB->GetErrorMessage();
  }
  void TearDown() override {
    // fDB is still null if SetUp threw before creating it. The database is closed and released
    // before the instance it was created with is torn down.
    if (fDB) fDB->SetActive(false);
    fDB = nullptr;
    fInstance->TearDown();
  }
  // Returns the captions of the nodes below a parent in the order the database delivers them, so
  // comparing the result checks the sorting as well as the content.
  std::vector<std::string> Tree(uint8_t iType, const std::vector<std::string>& iData = {}) {
    TDatabaseNodeData parent;
    parent.NodeType = iType;
    // The values travel as one CSV line, which keeps them apart even if one contains a comma. No
    // values give an empty text.
    parent.Data = iData.empty() ? "" : JoinCSVLine(iData);
    std::vector<std::string> nodes;
    for (const TDatabaseNodeData& n : FilledTreeNodes(*fDB, parent)) nodes.push_back(n.Caption);
    return nodes;
  }

  // Members are destroyed in reverse order: the database goes before the instance, the directory
  // with the library file after both, and the clock last.
  TVirtualClockScope fClock;
  TTempDir fDir;
  std::string fFile;
  TRef<TOwnDBTestInstance> fInstance;
  TRef<TiTunesDatabase> fDB;
};

TEST_F(MediaLibraryDatabaseTest, LocationsBecomeFileNames) {
  struct TCase {
    const char* fID;
    const char* fFile;
  } cases[] = {
      {"1", "/home/m/Caf\xC3\xA9 Song.mp3"},  // two escaped UTF-8 bytes: one letter
      {"3", "//server/share/a.mp3"},
      {"4", "D:/Music/x.mp3"},
  };
  // A new item is created for each ID. For track 1, %C3%A9 becomes the two bytes of one letter and
  // the plus sign a space.
  for (const TCase& c : cases) EXPECT_EQ(fDB->CreatePlaylistItem(c.fID)->AsFile()->GetFilename(), c.fFile) << c.fID;
  TRef<IPlaylistItem> item = fDB->CreatePlaylistItem("1");
  EXPECT_EQ(item->GetTitle(), "Caf\xC3\xA9 Song");
  EXPECT_DOUBLE_EQ(item->GetDuration(), 180.5);
  EXPECT_EQ(item->GetDatabase(), "iTunes:" + fFile);
  // The stream is no local file; the duplicate ID kept its first track.
  EXPECT_THROW(fDB->CreatePlaylistItem("5"), Exception);
  EXPECT_TRUE(fInstance->Logged("iTunes: duplicate track ID: 1"));
  // A library from another computer: its drive path maps to this one's.
  fDB->SetSubstPathFrom("D:\\Music");
  // The prefix is given with a backslash while the location has forward slashes, and it must match
  // all the same: "D:/Music/x.mp3" becomes "/mnt/music/x.mp3".
  fDB->SetSubstPathTo("/mnt/music");
  EXPECT_EQ(fDB->CreatePlaylistItem("4")->AsFile()->GetFilename(), "/mnt/music/x.mp3");
  TRef<IPlaylist> hits = CreateTemporaryPlaylist(TRef<IInstanceData>(fInstance));
  fDB->SearchItems("abba", {}, hits);
  // Tracks 1 to 4 have the artist "Abba" or "ABBA", so the search ignores case. The stream and the
  // duplicate have other artists and are no hits.
  EXPECT_EQ(hits->GetCount(), 4);
}

TEST_F(MediaLibraryDatabaseTest, TheTreeGroupsByArtistAlbumAndGenre) {
  EXPECT_EQ(Tree(0), (std::vector<std::string>{"Playlists", "Artists", "Albums", "Songs", "Genres"}));
  EXPECT_EQ(Tree(mlnPlaylists), (std::vector<std::string>{"Vantor PELLADO-2026-12-14-07",
                                                          "Vantor PELLADO-2026-12-14-07", "Mix"}));
  // Artists differing only in case: one folder; its tracks as spelled.
  EXPECT_EQ(Tree(mlnArtists), (std::vector<std::string>{"All", "Abba"}));
  // Sorted by name, without numbers in the captions. "Second Disc" is missing because its artist
  // is spelled "ABBA".
  EXPECT_EQ(Tree(mlnArtistAll, {"Abba"}), (std::vector<std::string>{"Caf\xC3\xA9 Song", "First", "Intro"}));
  // Disc, then number; a track without number by its name first.
  EXPECT_EQ(Tree(mlnAlbum, {"Gold"}),
            (std::vector<std::string>{"Intro", "1 - First", "2 - Caf\xC3\xA9 Song", "1 - Second Disc"}));
  EXPECT_EQ(Tree(mlnGenres), (std::vector<std::string>{"All", "Pop", "Rock"}));
  EXPECT_EQ(Tree(mlnGenreArtist, {"Pop", "ABBA"}), (std::vector<std::string>{"All", "Gold"}));
  // All three values narrow the list: "First" is left out by its genre Rock, "Second Disc" by the
  // spelling of its artist.
  EXPECT_EQ(Tree(mlnGenreArtistAlbum, {"Pop", "Abba", "Gold"}),
            (std::vector<std::string>{"Intro", "2 - Caf\xC3\xA9 Song"}));
  // One value where the node type needs three gives no nodes instead of an error.
  EXPECT_TRUE(Tree(mlnGenreArtistAlbum, {"Pop"}).empty());
}

TEST_F(MediaLibraryDatabaseTest, APlaylistNamedByThePatternIsTheHour) {
  // The hour is found by the date and hour at the end of the playlist's name, "2026-12-14-07". Of
  // the two playlists with that name the first one counts: tracks 4 and 1 remain after the stream
  // is dropped, whereas the second would give one item.
  TRef<IPlaylist> hour = fDB->GetPlaylist(EncodeDateTime(2026, 12, 14, 7, 0, 0, 0), 0);
  ASSERT_EQ(hour->GetCount(), 2);  // the stream is not in the source
  // Track 4 stands first in the playlist, so the items keep the playlist's order and are not
  // sorted by name.
  EXPECT_EQ(hour->GetItem(0)->GetTitle(), "First");
  // An hour without a playlist is an empty playlist, while the unknown ID below is an exception.
  EXPECT_EQ(fDB->GetPlaylist(EncodeDateTime(2026, 12, 14, 8, 0, 0, 0), 0)->GetCount(), 0);
  EXPECT_EQ(fDB->GetPlaylistByID("12")->GetCount(), 1);
  EXPECT_THROW(fDB->GetPlaylistByID("99"), Exception);
  // Files that are no library do not connect.
  for (const std::string& text : {std::string("<html/>"), std::string("<plist/>"),
                                  std::string("<plist><dict><key>Playlists</key><array/></dict></plist>")}) {
    // The three texts have a foreign root element, a plist without its dictionary, and a
    // dictionary without tracks. Each round overwrites the same file and opens it with a new
    // database object.
    WriteFileBytes(fDir / "bad.xml", text);
    auto bad = CreateObject<TiTunesDatabase>(TRef<IInstanceData>(fInstance));
    bad->SetFilename(fDir / "bad.xml");
    EXPECT_THROW(bad->SetActiveSync(), Exception) << text;
    // Besides throwing, the failed attempt must not leave the object in the connected state.
    EXPECT_NE(bad->GetState(), dsConnected);
  }
}

}  // namespace
}  // namespace tessaron::test
