// The request routes of the music database on a SQLite file and on
// PostgreSQL: the lowest user level of every route, the shape of the
// results, and requests that are refused without changing anything.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/DBRoutesTestSupport.h"
#include "framework/Enum.h"
#include "framework/InstanceObject.h"
#include "model/Playlist.h"

namespace tessaron {
namespace {

using test::TDBRoutesTest;

// A file item of the library as the item routes take it.
std::string FileItemJSON(IInstanceData* iInstance, const std::string& iArtist, const std::string& iTitle,
                         const std::string& iFilename, double iDuration,
                         const std::vector<std::string>& iAttributes = {}) {
  // The item is built and saved through its own class, so the upload has the form that Save
  // writes. No database id is set, which is why the same text can serve for creating an item and
  // for overwriting one.
  TRef<IPlaylistItem> item = CreatePlaylistItemByClassID(TRef<IInstanceData>(iInstance), "File");
  item->SetArtist(iArtist);
  item->SetTitle(iTitle);
  item->SetDuration(iDuration);
  item->SetItemType(pitMusic);
  item->AsFile()->SetFilename(iFilename);
  // Each entry is one string of the form Name=Value. "Genre=Rock" comes back from the attribute
  // route as the member "Genre" with the value "Rock".
  for (const std::string& attribute : iAttributes) item->GetAttributes()->Add(attribute);
  return item->Save(0)->AsJSon(false, false);
}

// Only the name is filled in, so one text can be posted as a new template and also put over an
// existing one.
std::string TemplateJSON(IInstanceData* iInstance, const std::string& iName) {
  TRef<TDBTemplate> tmpl = CreateObject<TDBTemplate>(TRef<IInstanceData>(iInstance));
  tmpl->SetName(iName);
  return tmpl->Save(0)->AsJSon(false, false);
}

// An hour of two entries: a library item and a silence of 120 s.
std::string HourJSON(IInstanceData* iInstance, const std::string& iItemID) {
  // The expected sums of the hour tests rest on these two entries: 180 s of song and 120 s of
  // silence give an ItemCount of 2 and a Duration of 300.
  TRef<IInstanceData> instance(iInstance);
  TRef<IPlaylist> playlist = CreatePlaylist(instance);
  TRef<IPlaylistItem> song = CreatePlaylistItemByClassID(instance, "File");
  // This id ties the entry to the library item. The LastUse results for items, artists and titles
  // depend on it, so the item has to be in the library for those tests.
  song->SetDatabaseID(iItemID);
  song->SetDuration(180);
  song->AsFile()->SetFilename("storage:///1/Pop/a.mp3");
  TRef<IPlaylistItem> silence = CreatePlaylistItemByClassID(instance, "Silence");
  silence->SetDuration(120);
  playlist->Add(TRef<IInterface>(song));
  playlist->Add(TRef<IInterface>(silence));
  return playlist->Save(0)->AsJSon(false, false);
}

// The tests write ids such as "1" or "3" as literals, so they rely on a database that starts out
// the same for each test and numbers new rows in the order of the requests. Another request in
// Seed() would shift the ids that the tests expect.
class SQLDBRoutesTest : public TDBRoutesTest {
 protected:
  // Station 2, storages 1 and 2, folder 1, item 1 in storage 1 with the
  // attribute Genre=Rock, template 1.
  void Seed() {
    // Station 1, named Default, is already there, so this one gets id 2. The storages have no such
    // first row and start at 1.
    Request("POST", "/stations/", R"({"Name":"Two"})");
    Request("POST", "/storages/",
            R"({"Name":"Music","Description":"","DefaultLocation":"/srv/music","ImportFolder":""})");
    Request("POST", "/storages/", R"({"Name":"Spare"})");
    Request("POST", "/folders/", R"({"Name":"Rock","Parent":"root"})");
    // The number after the three slashes is the storage id and the rest is the path inside it:
    // storage 1, file Pop/a.mp3. The storage therefore has to be posted before the item.
    Request("POST", "/items/", FileItemJSON(Instance(), "Artist", "Song", "storage:///1/Pop/a.mp3", 180));
    Request("POST", "/hourtemplates/", TemplateJSON(Instance(), "Morning"));
  }
};

// This one needs no database, so it is a plain TEST outside the fixture. The message names method
// and pattern, because a failed comparison with nullptr would not tell which route it was.
TEST(SQLDBRouteTable, EveryPatternHasItsRoute) {
  for (const TDBRoute& route : TSQLDBBackend::RouteTable().Routes())
    EXPECT_NE(route.fHandler, nullptr) << route.fMethod << " " << route.fPattern;
}

// One request and the lowest level at which it must succeed. Upload is a std::string because some
// rows assemble their text at run time.
struct TLevelCase {
  const char* Method;
  const char* Path;
  std::string Upload;
  std::vector<std::string> Parameters;
  TDBUserLevel Level;
};

// Rows above ulReadOnly are sent twice: first one level too low, where they must fail and leave
// the data alone, then at their own level, where they must succeed. The second run really changes
// the database, so moving a row can break those after it.
TEST_P(SQLDBRoutesTest, EveryRouteRefusesTheLevelBelowItsOwnAndRunsAtItsOwn) {
  Seed();
  const std::string item = FileItemJSON(Instance(), "Artist", "Song 2", "storage:///1/Pop/b.mp3", 200);
  const std::string hour = HourJSON(Instance(), "1");
  const std::string tmpl = TemplateJSON(Instance(), "Evening");
  const std::vector<std::string> day = {"from=2024-05-17T00:00:00", "to=2024-05-18T00:00:00"};
  // In order: later rows use what earlier ones made (station 3, folder 2,
  // item 2, template 2), the deletes come last.
  const std::vector<TLevelCase> cases = {
      {"GET", "/ping", "", {}, ulReadOnly},
      {"GET", "/config/", "", {}, ulReadOnly},
      {"GET", "/config/dbid", "", {}, ulReadOnly},
      {"POST", "/config", R"({"Key":"Value"})", {}, ulAdmin},
      {"GET", "/stations/", "", {}, ulReadOnly},
      {"PUT", "/stations/2", R"({"Name":"Second"})", {}, ulAdmin},
      {"POST", "/stations/", R"({"Name":"Third"})", {}, ulAdmin},
      {"GET", "/storages/", "", {}, ulReadOnly},
      {"GET", "/storages/1", "", {}, ulReadOnly},
      {"PUT", "/storages/1", R"({"Name":"Songs"})", {}, ulAdmin},
      {"POST", "/storages/", R"({"Name":"Third"})", {}, ulAdmin},
      {"GET", "/artists/", "", {}, ulReadOnly},
      {"GET", "/titles/", "", {"get=lastuse"}, ulReadOnly},
      {"GET", "/artistgroups/", "", {}, ulReadOnly},
      {"PUT", "/artistgroups/", R"([["A","B"]])", {}, ulManager},
      {"GET", "/attributes/", "", {}, ulReadOnly},
      {"GET", "/attributevalues/", "", {"attribute=Genre"}, ulReadOnly},
      {"GET", "/subplaylists/", "", {}, ulReadOnly},
      {"PUT",
       "/subplaylists/",
       R"([{"TargetDuration":3600},{"Name":"News","Group":"","TargetDuration":600}])",
       {},
       ulAdmin},
      {"GET", "/items/1", "", {}, ulReadOnly},
      {"GET", "/items/1/attributes", "", {}, ulReadOnly},
      {"GET", "/items/1/folders", "", {}, ulReadOnly},
      {"GET", "/items/1/restrictions", "", {}, ulReadOnly},
      {"GET", "/batch/items/", "", {"ids=1,1"}, ulReadOnly},
      {"POST", "/batch/items/lookup", R"({"IDs":["1"],"Files":[["1","Pop/a.mp3"]],"ExternalIDs":["x"]})", {}, ulReadOnly},
      {"GET", "/items/", "", {"folder=unsorted"}, ulReadOnly},
      {"GET", "/search", "", {"term=Song"}, ulReadOnly},
      {"GET", "/reverselookup", "", {"storage=1", "filename=Pop/a.mp3"}, ulReadOnly},
      {"PUT", "/items/1", item, {}, ulManager},
      {"POST", "/items/", item, {}, ulManager},
      {"PUT", "/items/1/folders", R"(["1"])", {}, ulFolderManager},
      {"PUT", "/items/1/restrictions", R"({"Hours":"1"})", {}, ulManager},
      {"PUT", "/batch/items/type", R"({"Type":"Jingle","Items":["1"]})", {}, ulManager},
      {"PUT", "/batch/items/", "[{\"_id\":\"1\"," + item.substr(1) + "]", {}, ulManager},
      {"GET", "/folders/", "", {}, ulReadOnly},
      {"GET", "/folders/1/config/", "", {}, ulReadOnly},
      {"GET", "/folders/1/items/", "", {}, ulReadOnly},
      {"PUT", "/folders/1/config/", R"({"Color":"red"})", {}, ulManager},
      {"PUT", "/folders/1", R"({"Name":"Pop"})", {}, ulFolderManager},
      {"POST", "/folders/", R"({"Name":"Jazz"})", {}, ulFolderManager},
      {"POST", "/folders/2/items/", R"(["1"])", {}, ulFolderManager},
      {"GET", "/playlists/2024/5/17/14/0/count", "", {}, ulReadOnly},
      {"GET", "/playlists/2024/5/17/14/0/attributes", "", {}, ulReadOnly},
      {"GET", "/playlists/2024/5/17/14", "", {}, ulReadOnly},
      {"GET", "/playlists/", "", day, ulReadOnly},
      {"PUT", "/playlists/2024/5/17/14/0/attributes", R"({"Host":"Kim"})", {}, ulDJ},
      {"PUT", "/playlists/2024/5/17/14", hour, {}, ulDJ},
      {"GET", "/playlistlog/", "", {"item=1"}, ulReadOnly},
      {"POST",
       "/playlistlog/start",
       R"({"Time":"2024-05-17T14:00:00","Station":"1","Item":"1","PlaybackID":"p"})",
       {},
       ulStudio},
      {"POST", "/playlistlog/stop", R"({"Item":"1","PlaybackID":"p","Duration":10})", {}, ulReadOnly},
      {"GET", "/hourtemplates/", "", {}, ulReadOnly},
      {"GET", "/hourtemplates/1", "", {}, ulReadOnly},
      {"PUT", "/hourtemplates/1", tmpl, {}, ulManager},
      {"POST", "/hourtemplates/", tmpl, {}, ulManager},
      {"GET", "/hourtemplateassignments/0", "", {}, ulReadOnly},
      {"PUT", "/hourtemplateassignments/0", R"([{"Day":1,"Hour":0,"Template":"1"}])", {}, ulManager},
      {"DELETE", "/folders/2/items/", R"(["1"])", {}, ulFolderManager},
      {"DELETE", "/folders/all/items/", R"(["1"])", {}, ulFolderManager},
      {"DELETE", "/folders/1/items/all", "", {}, ulFolderManager},
      {"DELETE", "/folders/2", "", {}, ulFolderManager},
      {"DELETE", "/playlists/", "", day, ulDJ},
      {"DELETE", "/hourtemplates/2", "", {}, ulManager},
      {"DELETE", "/items/", R"(["2"])", {}, ulManager},
      {"DELETE", "/storages/3", "", {}, ulAdmin},
      {"DELETE", "/stations/3", "", {}, ulAdmin},
  };
  for (const TLevelCase& c : cases) {
    SCOPED_TRACE(std::string(c.Method) + " " + c.Path);
    // Rows at ulReadOnly have no refusal to check and go straight to the run at their own level.
    if (c.Level > ulReadOnly) {
      // Taken anew for each row, since the successful run of the row before may have changed the
      // data.
      const std::string before = Snapshot();
      // Relies on the levels being consecutive numbers in ascending order. A gap in the
      // enumeration would make this a value without a name.
      const TDBUserLevel below = TDBUserLevel(int(c.Level) - 1);
      // The message names the level that the route asks for, not the one the caller has.
      EXPECT_EQ(ErrorOf(c.Method, c.Path, c.Upload, c.Parameters, below),
                "You must be " + TEnum<TDBUserLevel>::ToCaption(c.Level) + " to perform this operation");
      EXPECT_EQ(Snapshot(), before);
    }
    // An empty text means that the request succeeded. This must come after the refusal check: a
    // delete that had already run would leave nothing for the refused one to spare.
    EXPECT_EQ(ErrorOf(c.Method, c.Path, c.Upload, c.Parameters, c.Level), "");
  }
}

// Results are compared as text, so the order of the members counts as much as their values.
TEST_P(SQLDBRoutesTest, StationsAndStoragesHaveTheirDocumentShapes) {
  Seed();
  EXPECT_EQ(RequestJSON("GET", "/stations/"), R"([{"_id":"1","Name":"Default"},{"_id":"2","Name":"Two"}])");
  EXPECT_EQ(RequestJSON("POST", "/stations/", R"({"Name":"News"})"), R"({"_id":"3","Name":"News"})");
  // ItemCount is not part of what was uploaded. It is 1 here because the seeded item has its file
  // in this storage.
  EXPECT_EQ(RequestJSON("GET", "/storages/1"),
            R"({"_id":"1","Name":"Music","Description":"","DefaultLocation":"/srv/music","ImportFolder":"",)"
            R"("ItemCount":1})");
  // The answer repeats the uploaded members and puts the new id last. Members that were not sent,
  // such as Description, are not filled in. A new station, by contrast, has its id first.
  EXPECT_EQ(RequestJSON("POST", "/storages/", R"({"Name":"Jingles","DefaultLocation":"/srv/jingles"})"),
            R"({"Name":"Jingles","DefaultLocation":"/srv/jingles","_id":"3"})");
  EXPECT_EQ(ErrorOf("GET", "/storages/9"), "Invalid storage ID");
  // The file of item 1 lies in this storage, which is what keeps it from being removed.
  EXPECT_EQ(ErrorOf("DELETE", "/storages/1"), "The storage cannot be removed because it is in use.");
  // An unknown key gives an empty JSON string and not an error.
  EXPECT_EQ(RequestJSON("GET", "/config/nosuch"), R"("")");
  // The schema version is pinned as a string, so a database that reports another number fails
  // here.
  EXPECT_EQ(RequestJSON("GET", "/config/schemaversion"), R"("20")");
}

// The ids run against the sort order on purpose of the check: 1 is Artist/Song, 2 Zed/Alpha, 3
// Abba/Waterloo and 4 Abba/Chiquitita. By artist and then title that gives 4, 3, 1, 2, which
// neither the order of creation nor its reverse would produce.
TEST_P(SQLDBRoutesTest, AnItemListIsSortedByArtistAndTitle) {
  Seed();
  Request("POST", "/items/", FileItemJSON(Instance(), "Zed", "Alpha", "storage:///1/Z/alpha.mp3", 200));
  Request("POST", "/items/", FileItemJSON(Instance(), "Abba", "Waterloo", "storage:///1/A/waterloo.mp3", 165));
  Request("POST", "/items/", FileItemJSON(Instance(), "Abba", "Chiquitita", "http://radio.example/c.mp3", 320));
  // Being in a folder takes item 3 out of the unsorted list below, which then holds 4, 1 and 2.
  Request("PUT", "/items/3/folders", R"(["1"])");
  // A storage address is split into Storage "1" and the path within it, while the http address of
  // item 4 stays whole in Filename and leaves Storage empty.
  EXPECT_EQ(RequestJSON("GET", "/items/", "", {"folder=unsorted"}),
            R"([{"_id":"4","ExternalID":"","Title":"Chiquitita","Artist":"Abba","Type":"Music","Duration":320,)"
            R"("Color":"","Storage":"","Filename":"http://radio.example/c.mp3","Class":"File","LastUse":"",)"
            R"("NextUse":"","Attributes":{}},)"
            R"({"_id":"1","ExternalID":"","Title":"Song","Artist":"Artist","Type":"Music","Duration":180,)"
            R"("Color":"","Storage":"1","Filename":"Pop/a.mp3","Class":"File","LastUse":"","NextUse":"",)"
            R"("Attributes":{}},)"
            R"({"_id":"2","ExternalID":"","Title":"Alpha","Artist":"Zed","Type":"Music","Duration":200,)"
            R"("Color":"","Storage":"1","Filename":"Z/alpha.mp3","Class":"File","LastUse":"","NextUse":"",)"
            R"("Attributes":{}}])");
  // Joins the ids of a list with a comma after each, so that one comparison covers members, order
  // and count. An empty list gives an empty text, and an entry without an id would show as a lone
  // comma.
  const auto ids = [&](const std::string& iPath, const std::vector<std::string>& iParameters) {
    std::string text;
    TRef<IPersistentArray> list = Request("GET", iPath, "", iParameters)->AsArray();
    for (int32_t i = 0; i < list->GetCount(); ++i) text += list->GetItem(i)->AsObject()->FindString("_id", "") + ",";
    return text;
  };
  EXPECT_EQ(ids("/items/", {"folder=1"}), "3,");
  // An id in the path does not switch the filter off: item 3 is in folder 1 and is found, item 1
  // is not and gives an empty list.
  EXPECT_EQ(ids("/items/3", {"folder=1"}), "3,");
  EXPECT_EQ(ids("/items/1", {"folder=1"}), "");
  EXPECT_EQ(ids("/items/2", {"sort=name"}), "2,");
  EXPECT_EQ(ids("/items/", {"artist=Abba"}), "4,3,");
  // Item 4 is missing because its http address belongs to no storage.
  EXPECT_EQ(ids("/items/", {"storage=1"}), "3,1,2,");
  EXPECT_EQ(ids("/items/", {"type=Music"}), "4,3,1,2,");
  // An unknown type name is not an error. It finds nothing at this point because all four items
  // have the type Music.
  EXPECT_EQ(ids("/items/", {"type=NoSuchType"}), "");
  // With the type of items 2 and 4 cleared, the same unknown name now finds exactly these two. The
  // filter treats a name it does not know like an empty type.
  Request("PUT", "/batch/items/type", R"({"Type":"","Items":["2","4"]})");
  EXPECT_EQ(ids("/items/", {"type=NoSuchType"}), "4,2,");
  // From here item 3 has Genre=Rock and Mood=Up and item 1 has Genre=Roots. The prefix "Ro" fits
  // both genres, the value "Rock" only the first, so the two filters can be told apart.
  Request("PUT", "/items/3",
          FileItemJSON(Instance(), "Abba", "Waterloo", "storage:///1/A/waterloo.mp3", 165, {"Genre=Rock", "Mood=Up"}));
  Request("PUT", "/items/1",
          FileItemJSON(Instance(), "Artist", "Song", "storage:///1/Pop/a.mp3", 180, {"Genre=Roots"}));
  EXPECT_EQ(ids("/items/", {"attribute=Genre", "prefix=Ro"}), "3,1,");
  EXPECT_EQ(ids("/items/", {"attribute=Genre", "value=Rock"}), "3,");
  EXPECT_EQ(ids("/items/", {"attribute=Mood"}), "3,");
  EXPECT_EQ(RequestJSON("GET", "/attributevalues/", "", {"attribute=Genre", "prefix=Ro"}), R"(["Rock","Roots"])");
  EXPECT_EQ(RequestJSON("GET", "/attributes/"), R"(["Genre","Mood"])");
  EXPECT_EQ(RequestJSON("GET", "/items/3/attributes"), R"({"Genre":"Rock","Mood":"Up"})");
}

TEST_P(SQLDBRoutesTest, TheFolderTreeNestsEachLevelByName) {
  // Both "root" and an empty Parent put a folder at the top. Rock gets id 1, Jazz 2, Hard 3 and
  // Classic 4, so sorting by name reverses the order of the ids on both levels.
  Request("POST", "/folders/", R"({"Name":"Rock","Parent":"root"})");
  EXPECT_EQ(RequestJSON("POST", "/folders/", R"({"Name":"Jazz","Parent":""})"),
            R"({"_id":"2","Parent":"","Name":"Jazz"})");
  Request("POST", "/folders/", R"({"Name":"Hard","Parent":"1"})");
  Request("POST", "/folders/", R"({"Name":"Classic","Parent":"1"})");
  EXPECT_EQ(RequestJSON("GET", "/folders/"),
            R"([{"_id":"2","Name":"Jazz","Subfolders":[]},{"_id":"1","Name":"Rock","Subfolders":[)"
            R"({"_id":"4","Name":"Classic","Subfolders":[]},{"_id":"3","Name":"Hard","Subfolders":[]}]}])");
  // With a parent given, the route returns one level only and a count in place of the nested
  // lists. Rock reports 2 for Hard and Classic.
  EXPECT_EQ(RequestJSON("GET", "/folders/", "", {"parent=root"}),
            R"([{"_id":"2","Name":"Jazz","SubfolderCount":0},{"_id":"1","Name":"Rock","SubfolderCount":2}])");
  EXPECT_EQ(RequestJSON("GET", "/folders/", "", {"parent=1"}),
            R"([{"_id":"4","Name":"Classic","SubfolderCount":0},{"_id":"3","Name":"Hard","SubfolderCount":0}])");
}

TEST_P(SQLDBRoutesTest, FolderSettingsAndFolderItems) {
  Seed();
  // Rows whose station is NULL hold for stations without a value of their own. They go in by SQL
  // so that both the default and the station's own value exist for Color.
  fDatabase->Exec("INSERT INTO folder_config (folder, station, name, value) VALUES (1, NULL, 'Color', 'blue')");
  fDatabase->Exec("INSERT INTO folder_config (folder, station, name, value) VALUES (1, NULL, 'Rotation', 'A')");
  // Of the three settings only Color is kept; the empty text and the number do not appear
  // afterwards. The value belongs to the requesting station: station 2 still reads the default
  // "blue", and Rotation stays "A" for both.
  Request("PUT", "/folders/1/config/", R"({"Color":"red","Empty":"","Number":5})");
  EXPECT_EQ(RequestJSON("GET", "/folders/1/config/"), R"({"Color":"red","Rotation":"A"})");
  EXPECT_EQ(RequestJSON("GET", "/folders/1/config/", "", {}, ulAdmin, "2"), R"({"Color":"blue","Rotation":"A"})");
  EXPECT_EQ(RequestJSON("GET", "/folders/0/config/"), "{}");

  Request("POST", "/folders/1/items/", R"(["1"])");
  Request("PUT", "/items/1/restrictions", R"({"Hours":"0101","NotAfter":"2024-12-31T23:00:00"})");
  // Two uses, at 14:00 and 18:00, lie on either side of the reference time 16:00. LastUse must be
  // the earlier one, because the later hour has not yet come at that time.
  Request("PUT", "/playlists/2024/5/17/14", HourJSON(Instance(), "1"));
  Request("PUT", "/playlists/2024/5/17/18", HourJSON(Instance(), "1"));
  EXPECT_EQ(RequestJSON("GET", "/folders/1/items/", "", {"reference=2024-05-17T16:00:00"}),
            R"([{"_id":"1","Type":"Music","Artist":"Artist","Title":"Song","LastUse":"2024-05-17T14:00:00",)"
            R"("Restrictions":{"Hours":"0101","NotAfter":"2024-12-31T23:00:00"}}])");
  // A folder id that is not a number gives an empty list here, whereas the folder filter of the
  // item list refuses it with an error.
  EXPECT_EQ(RequestJSON("GET", "/folders/x/items/"), "[]");
  // Taking the item out of its only folder makes it appear under folder 0, which lists the
  // unsorted items. Its restrictions remain, as they belong to the item and not to its place in a
  // folder.
  Request("DELETE", "/folders/1/items/all");
  EXPECT_EQ(RequestJSON("GET", "/folders/0/items/"),
            R"([{"_id":"1","Type":"Music","Artist":"Artist","Title":"Song","LastUse":"",)"
            R"("Restrictions":{"Hours":"0101","NotAfter":"2024-12-31T23:00:00"}}])");
}

// No folder may be left without its parent.
TEST_P(SQLDBRoutesTest, AFolderWithSubFoldersStaysUntilTheyAreGone) {
  Request("POST", "/folders/", R"({"Name":"Rock","Parent":"root"})");
  Request("POST", "/folders/", R"({"Name":"Hard","Parent":"1"})");
  const std::string before = Snapshot();
  // Makes sure that the snapshot really contains the folder table. Without this, the comparison
  // after the refused delete could pass without having looked at any folder.
  EXPECT_NE(before.find("folders:1||Rock|"), std::string::npos) << before;
  EXPECT_EQ(ErrorOf("DELETE", "/folders/1"), "The folder cannot be removed because it has sub-folders.");
  EXPECT_EQ(Snapshot(), before);
  // The order matters: once Hard is gone, Rock has no sub-folder left and can be removed too.
  Request("DELETE", "/folders/2");
  Request("DELETE", "/folders/1");
  EXPECT_EQ(RequestJSON("GET", "/folders/"), "[]");
}

// A folder moved into its own subtree or below a folder that does not exist
// would drop out of the tree with everything below it.
TEST_P(SQLDBRoutesTest, AFolderIsNeverMovedOutOfTheTree) {
  // The three folders form a chain, Rock (1) above Hard (2) above Heavy (3), so a move can be
  // tried below the folder itself, its child and its grandchild.
  Request("POST", "/folders/", R"({"Name":"Rock","Parent":"root"})");
  Request("POST", "/folders/", R"({"Name":"Hard","Parent":"1"})");
  Request("POST", "/folders/", R"({"Name":"Heavy","Parent":"2"})");
  const std::string tree = RequestJSON("GET", "/folders/");
  const std::string before = Snapshot();
  // The row that also renames folder 2 checks that a refused move does not store the new name
  // either. The last row shows that "0" is not another way to write the root when it is given as a
  // parent.
  const struct {
    const char* fURL;
    const char* fUpload;
    const char* fError;
  } refused[] = {
      {"/folders/1", R"({"Parent":"1"})", "A folder cannot be moved below itself or one of its sub-folders."},
      {"/folders/1", R"({"Parent":"2"})", "A folder cannot be moved below itself or one of its sub-folders."},
      {"/folders/1", R"({"Parent":"3"})", "A folder cannot be moved below itself or one of its sub-folders."},
      {"/folders/2", R"({"Name":"Metal","Parent":"3"})",
       "A folder cannot be moved below itself or one of its sub-folders."},
      {"/folders/2", R"({"Parent":"99"})", "Folder 99 does not exist."},
      {"/folders/3", R"({"Parent":"0"})", "Folder 0 does not exist."},
  };
  for (const auto& c : refused) {
    EXPECT_EQ(ErrorOf("PUT", c.fURL, c.fUpload), c.fError) << c.fURL << " " << c.fUpload;
    EXPECT_EQ(Snapshot(), before) << c.fURL << " " << c.fUpload;
  }
  // Creating a folder checks the parent as well, not just moving one.
  EXPECT_EQ(ErrorOf("POST", "/folders/", R"({"Name":"Lost","Parent":"42"})"), "Folder 42 does not exist.");
  EXPECT_EQ(RequestJSON("GET", "/folders/"), tree);
  // Moves that keep the tree whole still go through.
  Request("PUT", "/folders/3", R"({"Parent":"1"})");
  Request("PUT", "/folders/1", R"({"Parent":"root"})");
  // The same move was refused above, when 3 was still below 2. Now that 3 hangs directly under 1,
  // it is allowed and turns the chain into 1, 3, 2.
  Request("PUT", "/folders/2", R"({"Parent":"3"})");
  EXPECT_EQ(RequestJSON("GET", "/folders/"),
            R"([{"_id":"1","Name":"Rock","Subfolders":[{"_id":"3","Name":"Heavy","Subfolders":[)"
            R"({"_id":"2","Name":"Hard","Subfolders":[]}]}]}])");
  // The deletes follow the new chain from its end upwards, since a folder with sub-folders cannot
  // be removed.
  Request("DELETE", "/folders/2");
  Request("DELETE", "/folders/3");
  Request("DELETE", "/folders/1");
  EXPECT_EQ(RequestJSON("GET", "/folders/"), "[]");
}

TEST_P(SQLDBRoutesTest, HourSummariesCountAndSumTheFilledHoursOfTheSubPlaylist) {
  Seed();
  // The last part of the path is the sub-playlist, and leaving it out means 0. So the hours 14 and
  // 16 belong together, while 15 is in sub-playlist 2 and the hour on the 18th lies outside the
  // requested range. Two summaries remain, each with 2 entries and 180 + 120 = 300 s.
  Request("PUT", "/playlists/2024/5/17/14", HourJSON(Instance(), "1"));
  Request("PUT", "/playlists/2024/5/17/16/0", HourJSON(Instance(), "1"));
  Request("PUT", "/playlists/2024/5/17/15/2", HourJSON(Instance(), "1"));
  Request("PUT", "/playlists/2024/5/18/9", HourJSON(Instance(), "1"));
  EXPECT_EQ(RequestJSON("GET", "/playlists/", "", {"from=2024-05-17T00:00:00", "to=2024-05-18T00:00:00"}),
            R"([{"Time":"2024-05-17T14:00:00","ItemCount":2,"Duration":300},)"
            R"({"Time":"2024-05-17T16:00:00","ItemCount":2,"Duration":300}])");
  // Shows that the hour missing from the summaries was stored after all, and only under its own
  // sub-playlist.
  EXPECT_EQ(RequestJSON("GET", "/playlists/2024/5/17/15/2/count"), "2");
  EXPECT_EQ(RequestJSON("GET", "/playlists/2024/5/17/15/0/count"), "0");
}

TEST_P(SQLDBRoutesTest, ThePlayLogListsTheStartsOfAnItemWithTheirStops) {
  Seed();
  // The later start is logged first, so the list below is in order only if the route sorts by
  // time.
  Request("POST", "/playlistlog/start",
          R"({"Time":"2024-05-17T14:03:10","Station":"1","Studio":"Studio A","Item":"1","PlaybackID":"p1"})", {},
          ulStudio);
  Request("POST", "/playlistlog/start",
          R"({"Time":"2024-05-17T09:00:00","Station":"1","Studio":"Studio B","Item":"1","PlaybackID":"p0"})", {},
          ulStudio);
  // Same item but station 2: it must stay out of the first list and be the only entry in the
  // second.
  Request("POST", "/playlistlog/start",
          R"({"Time":"2024-05-17T10:00:00","Station":"2","Studio":"Studio B","Item":"1","PlaybackID":"p2"})", {},
          ulStudio);
  // A stop names no time or station. It finds its start by item and PlaybackID and adds the
  // duration to that entry, so p0, which is not stopped, is listed without a Duration.
  Request("POST", "/playlistlog/stop", R"({"Item":"1","PlaybackID":"p1","Duration":177.5})", {}, ulReadOnly);
  // No start has this PlaybackID, and the stop leaves no trace in the lists below. The extra part
  // in front of the path does not keep the request from its route.
  Request("POST", "/x/playlistlog/stop", R"({"Item":"1","PlaybackID":"none","Duration":3})", {}, ulReadOnly);
  EXPECT_EQ(RequestJSON("GET", "/playlistlog/", "", {"item=1"}),
            R"([{"Time":"2024-05-17T09:00:00","Studio":"Studio B","PlaybackID":"p0"},)"
            R"({"Time":"2024-05-17T14:03:10","Studio":"Studio A","PlaybackID":"p1","Duration":177.5}])");
  EXPECT_EQ(RequestJSON("GET", "/playlistlog/", "", {"item=1"}, ulAdmin, "2"),
            R"([{"Time":"2024-05-17T10:00:00","Studio":"Studio B","PlaybackID":"p2"}])");
  EXPECT_EQ(ErrorOf("GET", "/playlistlog/"), "Invalid filter");
}

// One request that must fail. Error is the exact message, or "*" where any message will do.
struct TBadRequest {
  const char* Method;
  const char* Path;
  const char* Upload;
  std::vector<std::string> Parameters;
  std::string Error;
};

TEST_P(SQLDBRoutesTest, BadRequestsAreRefusedAndChangeNothing) {
  Seed();
  // Gives the playlist rows an hour with entries that a wrongly accepted request could overwrite.
  Request("PUT", "/playlists/2024/5/17/14", HourJSON(Instance(), "1"));
  // Several uploads begin with valid data and go wrong later, such as the groups ["A","B"] and
  // ["C",5]; they must be refused as a whole and not stored up to the error. Others hold values of
  // the right type that cannot exist: the 30th of February, hour 24, or two templates for the same
  // day and hour. The last row checks that no attribute is stored for an item that does not exist.
  const std::vector<TBadRequest> cases = {
      {"GET", "/nosuch/", "", {}, "Invalid document: /nosuch/"},
      {"get", "/stations/", "", {}, "Invalid method: get"},
      {"PATCH", "/stations/1", R"({"Name":"X"})", {}, "Invalid method: PATCH"},
      {"POST", "/items/1", "{}", {}, "Invalid document: /items/1"},
      {"PUT", "/stations/1", "", {}, "Missing upload document"},
      {"PUT", "/stations/1", R"(["X"])", {}, "Invalid upload document type"},
      {"DELETE", "/items/", R"({"1":"1"})", {}, "Invalid upload document type"},
      {"PUT", "/artistgroups/", R"([["A","B"],["C",5]])", {}, "*"},
      {"PUT", "/artistgroups/", R"(["A"])", {}, "*"},
      {"POST", "/config", R"({"Key":5})", {}, "*"},
      {"PUT", "/items/1/folders", R"(["1","x"])", {}, "*"},
      {"PUT", "/items/1/folders", R"([1])", {}, "*"},
      {"DELETE", "/items/", R"(["1",2])", {}, "*"},
      {"POST", "/items/", R"({"Class":"NoSuchClass","Title":"X"})", {}, "Invalid PlaylistItem Class: NoSuchClass"},
      {"POST", "/items/", R"({"Class":"File","Filename":"C:\\a.mp3"})", {}, "Invalid filename: C:\\a.mp3"},
      {"PUT", "/playlists/2024/5/17/14/0/attributes", R"({"Host":"Kim","Guests":3})", {}, "*"},
      {"PUT", "/playlists/2024/2/30/10", R"({})", {}, "*"},
      {"GET", "/playlists/2024/5/17/24", "", {}, "*"},
      {"PUT", "/subplaylists/", "[]", {}, "Invalid parameters"},
      {"PUT", "/hourtemplateassignments/0", R"([{"Day":1,"Hour":0,"Template":"one"}])", {}, "*"},
      {"PUT",
       "/hourtemplateassignments/0",
       R"([{"Day":1,"Hour":0,"Template":"1"},{"Day":1,"Hour":0,"Template":"1"}])",
       {},
       "*"},
      {"GET", "/titles/", "", {}, "Invalid parameters"},
      {"GET", "/items/", "", {"folder=x"}, "*"},
      {"POST", "/playlistlog/start", R"({"Item":"x"})", {}, "*"},
      {"PUT", "/items/99", R"({"Class":"Silence","Title":"Nobody","Attributes":{"A":"1"}})", {}, "Invalid item ID: 99"},
  };
  for (const TBadRequest& c : cases) {
    SCOPED_TRACE(std::string(c.Method) + " " + c.Path + " " + c.Upload);
    // Taken for each row, so that a change is reported for the request that caused it and not for
    // all that follow.
    const std::string before = Snapshot();
    const std::string error = ErrorOf(c.Method, c.Path, c.Upload, c.Parameters);
    if (c.Error == "*")
      EXPECT_NE(error, "");
    else
      EXPECT_EQ(error, c.Error);
    EXPECT_EQ(Snapshot(), before);
  }
}

// Removing the hours of a day takes their attributes along or leaves both.
TEST_P(SQLDBRoutesTest, DeletingHoursIsAllOrNothing) {
  Seed();
  Request("PUT", "/playlists/2024/5/17/14", HourJSON(Instance(), "1"));
  // The trigger below acts on deleted attribute rows, so without this row the delete would have
  // nothing to fail on.
  Request("PUT", "/playlists/2024/5/17/14/0/attributes", R"({"Host":"Kim"})");
  // The trigger makes the second half of the work fail on demand. SQLite takes the RAISE in the
  // trigger body itself, while PostgreSQL needs a function for the trigger to call.
  if (GetParam() == test::TDBKind::SQLite) {
    fDatabase->Exec(
        "CREATE TRIGGER refuse BEFORE DELETE ON playlist_attributes BEGIN SELECT RAISE(ABORT, 'refused'); END");
  } else {
    fDatabase->Exec(
        "CREATE FUNCTION refuse() RETURNS trigger AS $$ BEGIN RAISE EXCEPTION 'refused'; END $$ LANGUAGE plpgsql");
    fDatabase->Exec(
        "CREATE TRIGGER refuse BEFORE DELETE ON playlist_attributes FOR EACH ROW EXECUTE FUNCTION refuse()");
  }
  const std::vector<std::string> day = {"from=2024-05-17T00:00:00", "to=2024-05-18T00:00:00"};
  const std::string before = Snapshot();
  EXPECT_NE(ErrorOf("DELETE", "/playlists/", "", day), "");
  EXPECT_EQ(Snapshot(), before);
  // The trigger guards only the attributes, not the entries of the hour. That both entries are
  // still there shows that the failure undid or prevented their removal too.
  EXPECT_EQ(RequestJSON("GET", "/playlists/2024/5/17/14/0/count"), "2");
  // PostgreSQL wants the table in DROP TRIGGER, and SQLite does not accept it. The PostgreSQL
  // function may stay, as it does nothing without its trigger.
  fDatabase->Exec("DROP TRIGGER refuse" +
                  std::string(GetParam() == test::TDBKind::SQLite ? "" : " ON playlist_attributes"));
  // The same request now succeeds and removes entries and attributes, so nothing but the trigger
  // had stopped it.
  Request("DELETE", "/playlists/", "", day);
  EXPECT_EQ(RequestJSON("GET", "/playlists/2024/5/17/14/0/count"), "0");
  EXPECT_EQ(RequestJSON("GET", "/playlists/2024/5/17/14/0/attributes"), "{}");
}

TEST_P(SQLDBRoutesTest, ConfigurationAndReferenceLists) {
  Seed();
  Request("POST", "/config", R"({"First":"1","Second":"2"})");
  EXPECT_EQ(RequestJSON("GET", "/config/First"), R"("1")");
  // Only the first member of the upload is stored, so the second key reads like an unknown one.
  // Several keys need a request each.
  EXPECT_EQ(RequestJSON("GET", "/config/Second"), R"("")");
  Request("PUT", "/artistgroups/", R"([["A","B"],["C"]])");
  EXPECT_EQ(RequestJSON("GET", "/artistgroups/"), R"([["A","B"],["C"]])");
  EXPECT_EQ(RequestJSON("GET", "/subplaylists/"), R"([{"Name":"Master Playlist","Group":"","TargetDuration":3600}])");
  // The first entry has no name and stands for the master playlist, which keeps its name and takes
  // the new duration. The others come back in the order sent, News before Ads, and a missing Group
  // is returned as an empty text.
  Request(
      "PUT", "/subplaylists/",
      R"([{"TargetDuration":3000},{"Name":"News","Group":"G","TargetDuration":600},{"Name":"Ads","TargetDuration":0}])");
  EXPECT_EQ(RequestJSON("GET", "/subplaylists/"),
            R"([{"Name":"Master Playlist","Group":"","TargetDuration":3000},)"
            R"({"Name":"News","Group":"G","TargetDuration":600},{"Name":"Ads","Group":"","TargetDuration":0}])");
  EXPECT_EQ(RequestJSON("GET", "/artists/"), R"(["Artist"])");
  Request("PUT", "/playlists/2024/5/17/14", HourJSON(Instance(), "1"));
  // The hours are written in the order 14, 9, 18. For the reference 16:00 the answer must be
  // 14:00, which is neither the first, the last written nor the latest hour of the day.
  Request("PUT", "/playlists/2024/5/17/9", HourJSON(Instance(), "1"));
  Request("PUT", "/playlists/2024/5/17/18", HourJSON(Instance(), "1"));
  const std::vector<std::string> lastUse = {"get=lastuse", "reference=2024-05-17T16:00:00"};
  EXPECT_EQ(RequestJSON("GET", "/artists/", "", lastUse), R"([{"Name":"Artist","LastUse":"2024-05-17T14:00:00"}])");
  EXPECT_EQ(RequestJSON("GET", "/titles/", "", lastUse), R"([{"Name":"Song","LastUse":"2024-05-17T14:00:00"}])");
  // A use at exactly the reference time does not count: the hour at 9:00 is left out, and the
  // other two are later, so the list is empty.
  EXPECT_EQ(RequestJSON("GET", "/titles/", "", {"get=lastuse", "reference=2024-05-17T09:00:00"}), "[]");
  // The hours were stored for the default station of the requests, so station 2 has no use to
  // report.
  EXPECT_EQ(RequestJSON("GET", "/titles/", "", lastUse, ulAdmin, "2"), "[]");
  Request("DELETE", "/stations/2");
  EXPECT_EQ(RequestJSON("GET", "/stations/"), R"([{"_id":"1","Name":"Default"}])");
}

// A TEST_P body runs only for the parameters that its suite is instantiated with. The parameter
// here is the test::TDBKind that DeletingHoursIsAllOrNothing reads to choose its SQL.
TESSARON_DB_NETWORK_TEST_SUITE(SQLDBRoutesTest);

}  // namespace
}  // namespace tessaron
