// Items, hour playlists, the reverse lookup, the search and hour templates
// through the request routes, on a SQLite file and on PostgreSQL.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "db/DBRoutesTestSupport.h"
#include "db/DBServerProtocol.h"
#include "db/SQLDBRouteHelpers.h"
#include "framework/Enum.h"
#include "framework/PersistentStorage.h"
#include "interfaces/MultiPlaylist.h"
#include "model/CueData.h"
#include "model/Playlist.h"

namespace tessaron {
namespace {

using test::TDBRoutesTest;

// The tests build items in memory with the program's own model, send them as JSON through the
// routes and build objects again from the answers. Direct SQL is used to look at the stored rows
// or to change them behind the routes.
class SQLDBItemRoutesTest : public TDBRoutesTest {
 protected:
  TRef<IInstanceData> Inst() { return TRef<IInstanceData>(Instance()); }

  // Exists in memory alone and has no database ID until Post gives it one. A container or an hour
  // that holds such an item has to store its content itself, as there is no library item to refer
  // to.
  TRef<IPlaylistItem> NewItem(const std::string& iClass, const std::string& iTitle, double iDuration = 60) {
    TRef<IPlaylistItem> item = CreatePlaylistItemByClassID(Inst(), iClass);
    item->SetTitle(iTitle);
    item->SetDuration(iDuration);
    return item;
  }

  TRef<IPlaylistItem> NewFile(const std::string& iArtist, const std::string& iTitle, const std::string& iFilename) {
    TRef<IPlaylistItem> item = NewItem("File", iTitle, 200);
    item->SetArtist(iArtist);
    item->AsFile()->SetFilename(iFilename);
    return item;
  }

  // Posts the item and gives it its new ID.
  std::string Post(const TRef<IPlaylistItem>& iItem) {
    // Setting the new ID on the object in memory lets it be put into a container or an hour
    // afterwards as a reference to the library item.
    const std::string id = Request("POST", "/items/", Json(iItem))->AsString()->GetValue();
    iItem->SetDatabaseID(id);
    return id;
  }

  // Uses EXPECT because ASSERT cannot be used in a function that returns a value; after a failure
  // the caller gets the null reference.
  TRef<IPlaylistItem> DBItemFromJSON(const std::string& iJSON) {
    TRef<IPlaylistItem> item =
        CreatePlaylistItemFromPersistentObject(Inst(), PersistentStorageFromJSON(iJSON)->AsObject());
    EXPECT_TRUE(item) << iJSON;
    return item;
  }

  // Two overloads with a difference: an item keeps its object IDs, while a playlist loses them, so
  // that its text can also be compared with an answer of Get.
  static std::string Json(const TRef<IPlaylistItem>& iItem) { return iItem->Save(0)->AsJSon(false, true); }
  static std::string Json(const TRef<IPlaylist>& iList) {
    return WithoutObjectIDs(iList->Save(0)->AsJSon(false, true));
  }
  // A document without the "ID" every object draws afresh when it is made.
  static std::string WithoutObjectIDs(const std::string& iJSON) {
    // Matches a value in braces made of hexadecimal digits and dashes under the exact name "ID",
    // so the database ID under "_id" stays in the text and still counts in comparisons.
    return std::regex_replace(iJSON, std::regex(R"(,?"ID":"\{[0-9A-F-]+\}")"), "");
  }
  // A result as JSON text that reads back (line breaks escaped), without object IDs.
  std::string Get(const std::string& iURL, const std::vector<std::string>& iParameters = {}) {
    return WithoutObjectIDs(Request("GET", iURL, "", iParameters)->AsJSon(false, true));
  }

  // As the first storage of a new database it gets ID 1, which the file names in these tests have
  // built in.
  void AddStorage() { Request("POST", "/storages/", R"({"Name":"Music","DefaultLocation":"/srv/music"})"); }
};

// Two items that between them use every kind of detail are posted, read, written back and read
// again. After that the single values, the routes below an item and the deletion are checked on
// the same two items.
TEST_P(SQLDBItemRoutesTest, AnItemWithEverythingRoundTripsThroughPutAndGet) {
  AddStorage();
  // "Rock" becomes folder 1 and "Pop" folder 2; the folder request further down names them by
  // these IDs.
  Request("POST", "/folders/", R"({"Name":"Rock"})");
  Request("POST", "/folders/", R"({"Name":"Pop"})");
  TRef<IPlaylistItem> part = NewFile("Band", "Part", "storage:///1/Pop/part.mp3");
  // Posted before the container is built, so that the container's entry carries a database ID and
  // is stored as a reference.
  const std::string partID = Post(part);

  TRef<IPlaylistItem> song = NewFile("Band", "Song", "storage:///1/Pop/Song (Live).mp3");
  song->SetItemType(pitMusic);
  song->SetComment("Line one\r\nLine two");
  song->SetExternalID("EXT-7");
  song->SetColored(true);
  song->SetColor(0x3366CC);
  song->SetFadeDuration(2.5);
  song->SetAmplification(-3);
  song->SetCuePosition(ptCueIn, 1.25);
  song->SetCuePosition(ptStartNext, 190);
  song->SetCuePosition(ptFadeOut, 195.5);
  // The library keeps attributes ordered by name.
  song->GetAttributes()->Add("BPM=120");
  song->GetAttributes()->Add("Genre=Rock");
  // A cue entry at second 42 with an artist and a title of its own, apart from the cue positions
  // above.
  TRef<TTrackCueDataItem> track = CreateObject<TTrackCueDataItem>(Inst(), 42.0);
  track->SetTitle("Second part");
  track->SetArtist("Band");
  song->GetCueData()->Add(TRef<IInterface>(track));
  song->SetIconFilename("cover.png");
  song->GetIconData()->SetBase64String("iVBORw0KGgo=");
  const std::string songID = Post(song);

  TRef<IPlaylistItem> container = NewItem("Container", "Block", 0);
  container->SetArtist("Station");
  // More attributes than one statement writes.
  for (int i = 0; i < 40; ++i) container->GetAttributes()->Add("A" + std::to_string(100 + i) + "=" + std::to_string(i));
  // The 41st attribute. The names A100 to A139 all have three digits, so their order as text is
  // the order in which they were added, and "Kind" sorts after them.
  container->GetAttributes()->Add("Kind=Block");
  container->SetCuePosition(ptStartNext, 250);
  // This is the container's own list, so what is added here becomes part of the container without
  // being set back.
  TRef<IPlaylist> content = Supports<IContainerPlaylistItem>(container)->GetPlaylist();
  content->Add(TRef<IInterface>(part));
  // Not posted, so it has no library item behind it and must come back from what the container
  // stores.
  content->Add(TRef<IInterface>(NewItem("Silence", "Gap", 2)));
  const std::string containerID = Post(container);

  for (const auto& [item, id] : {std::pair{song, songID}, std::pair{container, containerID}}) {
    SCOPED_TRACE(id);
    // The document as the library keeps it: what a PUT stores, a GET answers.
    const std::string stored = Get("/items/" + id);
    // Writing back what was read must change nothing. A detail that PUT forgets, or adds to the
    // old rows instead of replacing them, would show as a difference in the second read.
    Request("PUT", "/items/" + id, stored);
    EXPECT_EQ(Get("/items/" + id), stored);
    TRef<IPlaylistItem> back = DBItemFromJSON(stored);
    EXPECT_EQ(back->GetTitle(), item->GetTitle());
    EXPECT_EQ(back->GetArtist(), item->GetArtist());
    EXPECT_EQ(back->GetDuration(), item->GetDuration());
    EXPECT_EQ(back->GetAttributes()->GetText(), item->GetAttributes()->GetText());
    EXPECT_EQ(back->GetCuePosition(ptStartNext), item->GetCuePosition(ptStartNext));
  }
  TRef<IPlaylistItem> back = DBItemFromJSON(Get("/items/" + songID));
  EXPECT_EQ(back->AsFile()->GetFilename(), "storage:///1/Pop/Song (Live).mp3");
  EXPECT_EQ(back->GetComment(), "Line one\r\nLine two");
  EXPECT_EQ(back->GetExternalID(), "EXT-7");
  EXPECT_TRUE(back->GetColored());
  EXPECT_EQ(back->GetColor(), TColor(0x3366CC));
  EXPECT_EQ(back->GetFadeDuration(), 2.5);
  EXPECT_EQ(back->GetAmplification(), -3.0f);
  EXPECT_EQ(back->GetCuePosition(ptCueIn), 1.25);
  EXPECT_EQ(back->GetCuePosition(ptFadeOut), 195.5);
  ASSERT_EQ(back->GetCueData()->GetCount(), 1);
  EXPECT_EQ(back->GetCueData()->GetItem(0)->GetPosition(), 42.0);
  // The text is joined from the artist and title of the cue entry, so it shows that both were
  // stored.
  EXPECT_EQ(back->GetCueData()->GetItem(0)->GetParameters(), "Band - Second part");
  EXPECT_EQ(back->GetIconFilename(), "cover.png");
  EXPECT_EQ(back->GetIconData()->GetBase64String(), "iVBORw0KGgo=");
  EXPECT_EQ(RequestJSON("GET", "/items/" + songID + "/attributes"), R"({"BPM":"120","Genre":"Rock"})");
  // With "externalid=1" the last part of the path is taken as the external ID, and the answer must
  // be the same document as under the library ID.
  EXPECT_EQ(Get("/items/EXT-7", {"externalid=1"}), Get("/items/" + songID));

  TRef<IPlaylist> backContent =
      Supports<IContainerPlaylistItem>(DBItemFromJSON(Get("/items/" + containerID)))->GetPlaylist();
  // 40 numbered attributes and "Kind", which shows that none was lost or doubled where the writing
  // is split over several statements, nor by the PUT that followed the POST.
  EXPECT_EQ(fDatabase->Scalar("SELECT COUNT(*) FROM item_attributes WHERE item=" + containerID), "41");
  ASSERT_EQ(backContent->GetCount(), 2);
  // The first entry still names the library item, while the second was stored whole and is
  // recognised by its title.
  EXPECT_EQ(backContent->GetItem(0)->GetDatabaseID(), partID);
  EXPECT_EQ(backContent->GetItem(0)->GetTitle(), "Part");
  EXPECT_EQ(backContent->GetItem(1)->GetTitle(), "Gap");

  // Sent as 2, 1. The order of the answer is left open: the test compares lengths, and the two
  // possible orders of these one-digit IDs are equally long.
  Request("PUT", "/items/" + songID + "/folders", R"(["2","1"])", {}, ulFolderManager);
  EXPECT_EQ(RequestJSON("GET", "/items/" + songID + "/folders").size(), std::string(R"(["1","2"])").size());
  Request("PUT", "/items/" + songID + "/restrictions",
          R"({"Hours":"0011","NotBefore":"2024-01-01T00:00:00","NotAfter":""})");
  // The empty "NotAfter" is not kept as an empty value; it is missing from the answer.
  EXPECT_EQ(RequestJSON("GET", "/items/" + songID + "/restrictions"),
            R"({"Hours":"0011","NotBefore":"2024-01-01T00:00:00"})");
  // Restrictions belong to an item on one station: those written for station 1 do not show for
  // station 2.
  EXPECT_EQ(RequestJSON("GET", "/items/" + songID + "/restrictions", "", {}, ulAdmin, "2"), "{}");
  // A PUT without a document removes the restrictions, and the read after it gives an empty object
  // instead of an error.
  Request("PUT", "/items/" + songID + "/restrictions");
  EXPECT_EQ(RequestJSON("GET", "/items/" + songID + "/restrictions"), "{}");
  EXPECT_EQ(ErrorOf("GET", "/items/999"), "Invalid item ID: 999");

  // Deleting items takes everything that names them along.
  Request("PUT", "/items/" + songID + "/restrictions", R"({"Hours":"1"})");
  // Gives the play log a row for the song, so that the table check after the deletion has
  // something to find if the row were left behind.
  Request("POST", "/playlistlog/start",
          R"({"Time":"2024-05-17T14:00:00","Station":"1","Item":")" + songID + R"(","PlaybackID":"p"})");
  // The deletion answers with the file names of the deleted items. Their order is not promised, so
  // they are sorted first; in byte order the capital "S" of "Song" comes before the "p" of "part".
  TRef<IPersistentArray> files = Request("DELETE", "/items/", "[\"" + songID + "\",\"" + partID + "\"]")->AsArray();
  std::vector<std::string> names;
  for (int32_t i = 0; i < files->GetCount(); ++i) names.push_back(files->GetItem(i)->AsString()->GetValue());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"storage:///1/Pop/Song (Live).mp3", "storage:///1/Pop/part.mp3"}));
  for (const char* table : {"item_folders", "item_attributes", "item_cuemarkers", "item_cuedata", "item_icons",
                            "item_restrictions", "playlistlog"})
    EXPECT_EQ(fDatabase->Scalar(std::string("SELECT COUNT(*) FROM ") + table + " WHERE item IN (" + songID + ", " +
                                partID + ")"),
              "0")
        << table;
  // The container had two entries. The one that referred to the deleted part is gone, and the
  // silence stored within the container is left.
  EXPECT_EQ(fDatabase->Scalar("SELECT COUNT(*) FROM item_containercontent"), "1");
  // The container itself is the one item that remains, although something it contained was
  // deleted.
  EXPECT_EQ(fDatabase->Scalar("SELECT COUNT(*) FROM items"), "1");
}

// Many items read in one request are the documents the single reads give,
// in the order asked, for every level that may read; a list that is no
// list of item IDs, or too long, is refused, and an ID without an item
// fails as the single read fails.
TEST_P(SQLDBItemRoutesTest, ManyItemsReadAtOnceAreTheSingleReadsDocuments) {
  // A song with details, a container with content and a plain item take different ways through the
  // reading code, so the batch is tried with one of each.
  AddStorage();
  TRef<IPlaylistItem> song = NewFile("Band", "Song", "storage:///1/Pop/song.mp3");
  song->GetAttributes()->Add("Genre=Rock");
  song->SetCuePosition(ptStartNext, 170);
  const std::string songID = Post(song);
  TRef<IPlaylistItem> container = NewItem("Container", "Block", 0);
  Supports<IContainerPlaylistItem>(container)->GetPlaylist()->Add(TRef<IInterface>(NewItem("Silence", "Gap", 2)));
  const std::string containerID = Post(container);
  const std::string silenceID = Post(NewItem("Silence", "Pause", 3));

  // Out of order, and one of them twice.
  const std::vector<std::string> ids = {containerID, songID, silenceID, songID};
  std::string list;
  for (const std::string& id : ids) list += (list.empty() ? "" : ",") + id;
  // The lowest and the highest level must get the same documents.
  for (TDBUserLevel level : {ulReadOnly, ulAdmin}) {
    SCOPED_TRACE(TEnum<TDBUserLevel>::ToKey(level));
    TRef<IPersistentStorage> read = Request("GET", "/batch/items/", "", {"ids=" + list}, level);
    ASSERT_EQ(read->GetType(), ptArray);
    ASSERT_EQ(read->AsArray()->GetCount(), int32_t(ids.size()));
    // Compared position by position, so an answer sorted by ID, or one that gives the repeated
    // song once, would fail here.
    for (size_t i = 0; i < ids.size(); ++i)
      EXPECT_EQ(WithoutObjectIDs(read->AsArray()->GetItem(int32_t(i))->AsJSon(false, true)), Get("/items/" + ids[i]))
          << ids[i];
  }
  // As many as one request may name.
  std::string most = songID;
  // Starts at 1 because the list already holds one ID. The same ID is named 100 times, so repeated
  // IDs count towards the limit and are still answered one by one.
  for (size_t i = 1; i < DBBatchReadMaxItems; ++i) most += "," + songID;
  EXPECT_EQ(Request("GET", "/batch/items/", "", {"ids=" + most})->AsArray()->GetCount(),
            int32_t(DBBatchReadMaxItems));

  // Taken once before the failing requests and compared after every one of them, since a refused
  // read must not change the database.
  const std::string before = Snapshot();
  // The error expected for a missing item is taken from the single read, so both ways must fail
  // alike. 2147483648 is one more than a signed 32-bit number holds, and an entry of 40 digits is
  // cut to 32 in the message.
  struct TCase {
    const char* fName;
    std::vector<std::string> fParameters;
    std::string fError;
  } cases[] = {
      {"an ID without an item", {"ids=" + songID + ",999"}, ErrorOf("GET", "/items/999")},
      {"no list", {}, "Missing item IDs"},
      {"an empty list", {"ids="}, "Missing item IDs"},
      {"one too many", {"ids=" + most + "," + songID}, "Too many item IDs: 101 (at most 100)"},
      {"an empty entry", {"ids=" + songID + ",," + songID}, "Invalid item ID list: \"\""},
      {"a trailing separator", {"ids=" + songID + ","}, "Invalid item ID list: \"\""},
      {"a word", {"ids=" + songID + ",abc"}, "Invalid item ID list: \"abc\""},
      {"a sign", {"ids=-" + songID}, "Invalid item ID list: \"-" + songID + "\""},
      {"a blank", {"ids= " + songID}, "Invalid item ID list: \" " + songID + "\""},
      {"beyond 32 bits", {"ids=2147483648"}, "Invalid item ID list: \"2147483648\""},
      {"another separator", {"ids=" + songID + ";" + songID}, "Invalid item ID list: \"" + songID + ";" + songID + "\""},
      {"a long entry", {"ids=" + std::string(40, '7')}, "Invalid item ID list: \"" + std::string(32, '7') + "...\""},
  };
  // Fixes the text of the single read's error. Otherwise two empty texts would count as equal if
  // neither request failed.
  EXPECT_EQ(cases[0].fError, "Invalid item ID: 999");
  for (const TCase& c : cases) {
    // One bad entry refuses the whole list, even when the entries before it are valid.
    EXPECT_EQ(ErrorOf("GET", "/batch/items/", "", c.fParameters, ulReadOnly), c.fError) << c.fName;
    EXPECT_EQ(Snapshot(), before) << c.fName;
  }
}

// Many items in one request, each document naming its item by "_id": one
// that cannot be stored leaves every item of the request as it was.
TEST_P(SQLDBItemRoutesTest, ABatchOfItemsIsStoredWholeOrNotAtAll) {
  // Three items are enough: the good request changes two and must leave the middle one alone, and
  // each bad request puts its fault last.
  AddStorage();
  std::vector<std::string> ids;
  for (int i = 0; i < 3; ++i)
    ids.push_back(Post(NewFile("Band", "Song " + std::to_string(i), "storage:///1/Pop/" + std::to_string(i) + ".mp3")));
  // The stored document of iID with a new title, under the "_id" iNamedID.
  const auto doc = [&](const std::string& iID, const std::string& iTitle, const std::string& iNamedID) {
    // Starts from what the library holds now, so the document differs from the stored one in its
    // title alone.
    TRef<IPlaylistItem> item = DBItemFromJSON(Get("/items/" + iID));
    item->SetTitle(iTitle);
    TRef<IPersistentObject> document = item->Save(0)->AsObject();
    // The batch has no ID in its path, so this member is what tells it which item to write. An
    // empty iNamedID leaves it out, and the request then fails with an empty ID in its message.
    if (!iNamedID.empty()) document->SetString("_id", iNamedID);
    return document->AsJSon(false, true);
  };
  const auto title = [&](const std::string& iID) { return DBItemFromJSON(Get("/items/" + iID))->GetTitle(); };
  // Leaves out the second item, whose title is then checked to be the old one. The level is
  // ulManager, so a batch needs no more than that.
  Request("PUT", "/batch/items/", "[" + doc(ids[0], "One", ids[0]) + "," + doc(ids[2], "Three", ids[2]) + "]", {},
          ulManager);
  EXPECT_EQ(title(ids[0]), "One");
  EXPECT_EQ(title(ids[1]), "Song 1");
  EXPECT_EQ(title(ids[2]), "Three");
  EXPECT_EQ(DBItemFromJSON(Get("/items/" + ids[2]))->AsFile()->GetFilename(), "storage:///1/Pop/2.mp3");

  const std::string before = Snapshot();
  // Two documents that could be stored stand before the faulty one. A batch that wrote as it went
  // along and stopped at the fault would leave "Changed" behind.
  const std::string first = doc(ids[0], "Changed", ids[0]) + "," + doc(ids[1], "Changed", ids[1]);
  struct TCase {
    const char* fName;
    std::string fUpload;
    std::string fError;
  } cases[] = {
      {"an item that is not there", "[" + first + "," + doc(ids[2], "Changed", "999") + "]", "Invalid item ID: 999"},
      {"a document without ID", "[" + first + "," + doc(ids[2], "Changed", "") + "]", "Invalid item ID: "},
      {"a value that is no document", "[" + first + ",\"text\"]", "Invalid document: /batch/items/"},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(ErrorOf("PUT", "/batch/items/", c.fUpload), c.fError) << c.fName;
    // Compares the whole library and not just the titles, so a detail row written before the
    // failure would be noticed too.
    EXPECT_EQ(Snapshot(), before) << c.fName;
  }
}

// A batch stores exactly what its documents store one after the other
// (PostgreSQL stores a batch with one statement per table, SQLite from 20
// items on without its search triggers): every column of every table,
// for items with and without each kind of detail, texts a statement could
// misread, and an item named twice, whose last document wins.  A batch that
// fails fails with the error of the first document that fails alone.
TEST_P(SQLDBItemRoutesTest, ABatchStoresWhatItsDocumentsStoreOneByOne) {
  // The same documents are stored twice from the same starting point, first with single requests
  // and then as one batch, and the rows after both are compared. The last part repeats the
  // comparison with batches that must fail.
  AddStorage();
  const std::string partID = Post(NewFile("Band", "Part", "storage:///1/Pop/part.mp3"));
  TRef<IPlaylistItem> part = DBItemFromJSON(Get("/items/" + partID));
  // The positions matter, since the changes and the failing cases below name items by them: 0
  // song, 1 icon, 2 stream, 3 container, 4 region container, 5 silence and 6 to 25 plain files.
  std::vector<TRef<IPlaylistItem>> items;
  TRef<IPlaylistItem> song = NewFile("Band", "Song", "storage:///1/Pop/song.mp3");
  song->SetItemType(pitMusic);
  song->SetExternalID("EXT-1");
  song->SetColored(true);
  song->SetColor(0x3366CC);
  song->SetFadeDuration(2.5);
  song->SetAmplification(-3);
  song->SetCuePosition(ptCueIn, 1.25);
  song->SetCuePosition(ptFadeOut, 195.5);
  song->GetAttributes()->Add("Genre=Rock");
  // An attribute with an empty value, which must stay apart from an attribute that is missing.
  song->GetAttributes()->Add("Mood=");
  TRef<TTrackCueDataItem> track = CreateObject<TTrackCueDataItem>(Inst(), 42.0);
  track->SetTitle("Second part");
  song->GetCueData()->Add(TRef<IInterface>(track));
  song->SetIconFilename("cover.png");
  song->GetIconData()->SetBase64String("iVBORw0KGgo=");
  items.push_back(song);
  // An icon with a name and no data; the change for position 1 adds the data later.
  TRef<IPlaylistItem> iconOnly = NewFile("", "Icon without data", "storage:///1/Pop/icon.mp3");
  iconOnly->SetIconFilename("plain.png");
  items.push_back(iconOnly);
  items.push_back(NewFile("Band", "Stream", "http://radio.example/stream.mp3"));
  TRef<IPlaylistItem> container = NewItem("Container", "Block", 0);
  Supports<IContainerPlaylistItem>(container)->GetPlaylist()->Add(TRef<IInterface>(part));
  Supports<IContainerPlaylistItem>(container)->GetPlaylist()->Add(TRef<IInterface>(NewItem("Silence", "Gap", 2)));
  items.push_back(container);
  TRef<IPlaylistItem> split = NewItem("RegionContainer", "Split", 0);
  Supports<IRegionContainerPlaylistItem>(split)->SetFiller(NewItem("Silence", "Filler", 5));
  // Region 1 stays empty at first and is filled by the change for position 4, so a region is also
  // added to a stored container.
  Supports<IRegionContainerPlaylistItem>(split)->GetContent(2)->Add(TRef<IInterface>(NewItem("Silence", "Right", 6)));
  items.push_back(split);
  items.push_back(NewItem("Silence", "Pause", 3));
  // Enough items for SQLite's batch path.
  for (int i = 0; i < 20; ++i)
    items.push_back(NewFile("Artist " + std::to_string(i), "Plain " + std::to_string(i),
                            "storage:///1/Plain/" + std::to_string(i) + ".mp3"));
  // Runs parallel to items: ids[i] is the library ID of items[i].
  std::vector<std::string> ids;
  for (const TRef<IPlaylistItem>& item : items) ids.push_back(Post(item));

  // The changes: every kind of detail added, changed and taken away.
  const auto changed = [&](size_t iIndex, const std::string& iTitle) {
    // Builds the changed document from the stored item and returns it without writing anything.
    // Because it reads the database, its result depends on when it is called.
    TRef<IPlaylistItem> item = DBItemFromJSON(Get("/items/" + ids[iIndex]));
    item->SetTitle(iTitle);
    switch (iIndex) {
      case 0:
        // Quotes, backslashes, line breaks and a tab are the characters that go wrong when a text
        // is put into a statement or into JSON without escaping. The last two characters take two
        // and four bytes in UTF-8.
        item->SetComment("Quotes \" and \\ back\\slash,\r\nline two\twith a tab, \xC3\xBC and \xF0\x9D\x84\x9E");
        item->SetArtist("B\xC3\xA4nd");
        item->GetAttributes()->SetValue("Genre", "Jazz");
        item->GetAttributes()->Add("Category=Evening");
        // Removes the one cue entry, so its stored row has to disappear and not just be left
        // unchanged.
        item->GetCueData()->Clear();
        item->SetCuePosition(ptCueIn, 0);
        item->SetCuePosition(ptStartNext, 190.125);
        item->SetIconFilename("");
        item->SetColored(false);
        item->SetPitch(1.5f);
        item->SetTempo(-2.25f);
        item->SetExternalID("");
        break;
      case 1: {
        item->GetIconData()->SetBase64String("R0lGODlh");
        TRef<TTrackCueDataItem> added = CreateObject<TTrackCueDataItem>(Inst(), 7.5);
        added->SetArtist("Guest");
        item->GetCueData()->Add(TRef<IInterface>(added));
        // One third has no exact decimal form, so a batch that passes numbers on with fewer digits
        // than the single request would store another value.
        item->SetDuration(1.0 / 3.0);
        break;
      }
      case 3: {
        TRef<IPlaylist> content = Supports<IContainerPlaylistItem>(item)->GetPlaylist();
        // Takes out the silence at position 1 and puts a new one in its place; the reference to
        // the library part at position 0 stays.
        content->Delete(1);
        content->Add(TRef<IInterface>(NewItem("Silence", "Longer gap", 4)));
        item->SetCustomized(true);
        break;
      }
      case 4:
        Supports<IRegionContainerPlaylistItem>(item)->GetContent(1)->Add(
            TRef<IInterface>(NewItem("Silence", "Left", 1)));
        break;
      default:
        // Reached by position 2 and by 5 to 25. The value is the new title, so the attribute
        // differs from item to item and also between the two documents of position 2.
        item->GetAttributes()->SetValue("Round", iTitle);
    }
    TRef<IPersistentObject> document = item->Save(0)->AsObject();
    // The batch needs this to find the item. The single requests below send the same text, so both
    // ways start from equal documents.
    document->SetString("_id", ids[iIndex]);
    return document->AsJSon(false, true);
  };
  // 27 documents for 26 items, which is above the 20 from which SQLite takes its batch path.
  std::vector<std::pair<std::string, std::string>> documents;  // item ID, document
  documents.emplace_back(ids[2], changed(2, "Named first"));
  // All documents are built before the first one is stored, since each is made from the item as it
  // is at that moment. Position 2 occurs a second time here with "Changed 2", which must win over
  // "Named first".
  for (size_t i = 0; i < ids.size(); ++i) documents.emplace_back(ids[i], changed(i, "Changed " + std::to_string(i)));
  std::vector<std::string> originals;
  // Also read before any change; these are the documents putBack writes to restore the items.
  for (const std::string& id : ids) originals.push_back(Get("/items/" + id));
  // The library's rows without the time of the last change.
  const auto rows = [&] {
    fDatabase->Exec("UPDATE items SET updated=NULL");
    return Snapshot(true);
  };
  // Restores through single requests and not through the batch under test, so a fault in the batch
  // cannot hide in the restoring.
  const auto putBack = [&] {
    for (size_t i = 0; i < ids.size(); ++i) Request("PUT", "/items/" + ids[i], originals[i]);
  };
  const std::string before = rows();
  for (const auto& [id, document] : documents) Request("PUT", "/items/" + id, document);
  const std::string oneByOne = rows();
  std::vector<std::string> read;
  for (const std::string& id : ids) read.push_back(Get("/items/" + id));
  // Without a real change the comparison with the batch would succeed even if the batch stored
  // nothing.
  EXPECT_NE(oneByOne, before);
  putBack();
  // Fatal, because the batch has to start from the very rows the single requests started from;
  // otherwise the later comparison says nothing.
  ASSERT_EQ(rows(), before);

  std::string batch;
  for (const auto& [id, document] : documents) batch += (batch.empty() ? "[" : ",") + document;
  Request("PUT", "/batch/items/", batch + "]", {}, ulManager);
  // The main check: the rows of the batch against those of the single requests. The reads after it
  // make sure that the answers agree as well.
  EXPECT_EQ(rows(), oneByOne);
  for (size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(Get("/items/" + ids[i]), read[i]) << i;
  // Checked by name as well, since the comparison above would also hold if both ways let the first
  // document win.
  EXPECT_EQ(DBItemFromJSON(Get("/items/" + ids[2]))->GetTitle(), "Changed 2");
  EXPECT_EQ(DBItemFromJSON(Get("/items/" + ids[0]))->GetComment(),
            "Quotes \" and \\ back\\slash,\r\nline two\twith a tab, \xC3\xBC and \xF0\x9D\x84\x9E");

  // Failing batches: the first failing document's error, nothing stored.
  putBack();
  // Builds a document with one fault at a time: iNamedID may name another item than the one at
  // iIndex, and a given iFilename replaces the stored one. Both are valid when the item's own ID
  // is passed without a file name.
  const auto withID = [&](size_t iIndex, const std::string& iNamedID, const std::string& iFilename = {}) {
    TRef<IPlaylistItem> item = DBItemFromJSON(Get("/items/" + ids[iIndex]));
    item->SetTitle("Failing");
    if (!iFilename.empty()) item->AsFile()->SetFilename(iFilename);
    TRef<IPersistentObject> document = item->Save(0)->AsObject();
    document->SetString("_id", iNamedID);
    return document->AsJSon(false, true);
  };
  // Two valid documents at the head of each failing batch, so there is something that could
  // wrongly be stored.
  const std::string good = withID(6, ids[6]) + "," + withID(7, ids[7]);
  // The last two cases hold the same two faults in opposite order. The error must follow the order
  // of the documents, whichever of the two checks the batch makes first for all of them.
  struct TCase {
    const char* fName;
    std::string fUpload;
    std::string fError;
  } cases[] = {
      {"a name outside the storages", "[" + good + "," + withID(8, ids[8], "storage:///x/a.mp3") + "]",
       "Invalid filename: storage:///x/a.mp3"},
      {"an item that is not there before a bad name",
       "[" + good + "," + withID(9, "999") + "," + withID(8, ids[8], "storage:///x/a.mp3") + "]",
       "Invalid item ID: 999"},
      {"a bad name before an item that is not there",
       "[" + good + "," + withID(8, ids[8], "storage:///x/a.mp3") + "," + withID(9, "999") + "]",
       "Invalid filename: storage:///x/a.mp3"},
  };
  const std::string restored = rows();
  // Confirms that putBack has undone the batch too, so the failing cases start from the original
  // rows.
  EXPECT_EQ(restored, before);
  for (const TCase& c : cases) {
    EXPECT_EQ(ErrorOf("PUT", "/batch/items/", c.fUpload), c.fError) << c.fName;
    EXPECT_EQ(rows(), restored) << c.fName;
  }
}

TEST_P(SQLDBItemRoutesTest, ARegionContainerKeepsItsFillerAndRegions) {
  TRef<IPlaylistItem> item = NewItem("RegionContainer", "Split", 0);
  // Supports gives null when the item lacks the interface, so the result is checked before the
  // regions are filled.
  TRef<IRegionContainerPlaylistItem> regions = Supports<IRegionContainerPlaylistItem>(item);
  ASSERT_TRUE(regions);
  regions->SetFiller(NewItem("Silence", "Filler", 5));
  regions->GetContent(1)->Add(TRef<IInterface>(NewItem("Silence", "Left A", 3)));
  regions->GetContent(1)->Add(TRef<IInterface>(NewItem("Silence", "Left B", 4)));
  regions->GetContent(2)->Add(TRef<IInterface>(NewItem("Silence", "Right", 6)));
  const std::string id = Post(item);
  // The position tells where an entry belongs: 0 is the filler, and region n starts at n times
  // 1000000. The two entries of region 1 lie at 1000000 and 1000001 and the one of region 2 at
  // 2000000, which makes four rows.
  EXPECT_EQ(fDatabase->Scalar("SELECT COUNT(*) FROM item_containercontent WHERE pos IN (0, 1000000, 1000001, 2000000)"),
            "4");
  TRef<IRegionContainerPlaylistItem> back = Supports<IRegionContainerPlaylistItem>(DBItemFromJSON(Get("/items/" + id)));
  ASSERT_TRUE(back);
  // Fatal checks stand before each access, since a missing filler or a short region would
  // otherwise be used in the next line.
  ASSERT_TRUE(back->GetFiller());
  EXPECT_EQ(back->GetFiller()->GetTitle(), "Filler");
  ASSERT_EQ(back->GetContent(1)->GetCount(), 2);
  // The second entry is checked because it shows that the order within a region is kept.
  EXPECT_EQ(back->GetContent(1)->GetItem(1)->GetTitle(), "Left B");
  ASSERT_EQ(back->GetContent(2)->GetCount(), 1);
  EXPECT_EQ(back->GetContent(2)->GetItem(0)->GetTitle(), "Right");
}

// Three kinds of entry are compared: a plain reference to a library item, an entry without a
// library item, and a customised copy of a library item. What follows a later change of the
// library depends on that kind.
TEST_P(SQLDBItemRoutesTest, AnHourKeepsItsHardFixedTimesAndReadsLibraryItemsFresh) {
  AddStorage();
  TRef<IPlaylistItem> song = NewFile("Band", "Song", "storage:///1/Pop/song.mp3");
  const std::string songID = Post(song);
  TRef<IPlaylist> hour = CreatePlaylist(Inst());
  TRef<IPlaylistItem> libraryEntry = NewFile("Band", "Song", "storage:///1/Pop/song.mp3");
  // The ID without the customised flag makes this a plain reference, of which the hour stores no
  // document.
  libraryEntry->SetDatabaseID(songID);
  TRef<IPlaylistItem> news = NewItem("Silence", "News", 120);
  news->SetTiming(timHard);
  // A time of day is a fraction of a day: 14:30 is 52200 seconds, divided by 86400 about 0.604.
  news->SetFixTime((14 * 3600 + 30 * 60) / 86400.0);
  TRef<IPlaylistItem> custom = NewFile("Band", "Song (radio edit)", "storage:///1/Pop/song.mp3");
  custom->SetDatabaseID(songID);
  // The flag makes the hour keep this entry's own document beside the item ID, and so its title,
  // although it names the same song as the first entry.
  custom->SetCustomized(true);
  custom->SetTiming(timSoft);
  custom->SetFixTime((14 * 3600 + 45 * 60) / 86400.0);
  for (const TRef<IPlaylistItem>& entry : {libraryEntry, news, custom}) hour->Add(TRef<IInterface>(entry));
  Request("PUT", "/playlists/2024/5/17/14", Json(hour), {}, ulDJ);

  // The plain reference is the one row with an item and no document. The silence has no item, and
  // the customised entry has both.
  EXPECT_EQ(fDatabase->Scalar("SELECT COUNT(*) FROM playlist WHERE item IS NOT NULL AND xmldata IS NULL"), "1");
  EXPECT_EQ(fDatabase->Scalar("SELECT timing FROM playlist WHERE pos=1"), "Hard");
  // An entry without timing stores NULL in both columns and not a default value or a time of zero.
  EXPECT_EQ(fDatabase->Scalar("SELECT COUNT(*) FROM playlist WHERE pos=0 AND timing IS NULL AND fixtime IS NULL"), "1");
  TRef<IPlaylist> back = CreatePlaylist(Inst());
  // Reads sub-playlist 0 by name, although the hour was written without one: a path without that
  // part means 0.
  back->Load(Request("GET", "/playlists/2024/5/17/14/0"));
  ASSERT_EQ(back->GetCount(), 3);
  EXPECT_EQ(back->GetItem(1)->GetTiming(), timHard);
  // Compared in seconds with a tolerance of a millisecond, because the fraction of a day cannot be
  // held exactly.
  EXPECT_NEAR(back->GetItem(1)->GetFixTime() * 86400, 14 * 3600 + 30 * 60, 0.001);
  EXPECT_EQ(back->GetItem(2)->GetTiming(), timSoft);
  EXPECT_NEAR(back->GetItem(2)->GetFixTime() * 86400, 14 * 3600 + 45 * 60, 0.001);
  EXPECT_EQ(back->GetItem(2)->GetTitle(), "Song (radio edit)");
  EXPECT_EQ(Get("/playlists/2024/5/17/14"), Json(back));

  // The library moves the file and renames the song: the plain entry shows
  // both, the customised one keeps its title and follows the file.
  song->SetTitle("Song (remastered)");
  song->AsFile()->SetFilename("storage:///1/Archive/song.mp3");
  // Changes the library item and not the hour; the hour is read again without having been written.
  Request("PUT", "/items/" + songID, Json(song));
  back = CreatePlaylist(Inst());
  back->Load(Request("GET", "/playlists/2024/5/17/14"));
  EXPECT_EQ(back->GetItem(0)->GetTitle(), "Song (remastered)");
  EXPECT_EQ(back->GetItem(2)->GetTitle(), "Song (radio edit)");
  EXPECT_EQ(back->GetItem(2)->AsFile()->GetFilename(), "storage:///1/Archive/song.mp3");
  // A sub-playlist that was not written reads as an empty list and not as an error.
  EXPECT_EQ(Get("/playlists/2024/5/17/14/3"), Json(CreatePlaylist(Inst())));

  // Deleting the item takes its hour entries along and names its file.
  EXPECT_EQ(RequestJSON("DELETE", "/items/", "[\"" + songID + "\"]"), R"(["storage:///1/Archive/song.mp3"])");
  // Both entries that named the song are gone, the customised one too, and the silence with the
  // news is left.
  EXPECT_EQ(RequestJSON("GET", "/playlists/2024/5/17/14/0/count"), "1");
}

// Enough entries to need more than a handful of rows, written to sub-playlist 1. The titles are
// checked by position, and an order by text would fail, since "Entry 10" would come before "Entry
// 2".
TEST_P(SQLDBItemRoutesTest, AnHourOfManyEntriesKeepsTheirOrder) {
  TRef<IPlaylist> hour = CreatePlaylist(Inst());
  for (int i = 0; i < 70; ++i) hour->Add(TRef<IInterface>(NewItem("Silence", "Entry " + std::to_string(i), 10)));
  Request("PUT", "/playlists/2024/5/17/14/1", Json(hour), {}, ulDJ);
  EXPECT_EQ(RequestJSON("GET", "/playlists/2024/5/17/14/1/count"), "70");
  TRef<IPlaylist> back = CreatePlaylist(Inst());
  back->Load(Request("GET", "/playlists/2024/5/17/14/1"));
  ASSERT_EQ(back->GetCount(), 70);
  for (int i = 0; i < 70; ++i) EXPECT_EQ(back->GetItem(i)->GetTitle(), "Entry " + std::to_string(i));
}

// File names are whole names without regard to case; "_" and "%" in them
// are plain characters.
TEST_P(SQLDBItemRoutesTest, TheReverseLookupComparesWholeNamesWithoutRegardToCase) {
  // The first item is a decoy: taken as a LIKE pattern, "A_b%.mp3" would match "AXb_yy.mp3" as
  // well, with "_" for the X and "%" for "_yy".
  AddStorage();
  Post(NewFile("A", "Wild", "storage:///1/Pop/AXb_yy.mp3"));
  const std::string exact = Post(NewFile("A", "Exact", "storage:///1/Pop/A_b%.mp3"));
  // Gives "" when nothing was found and "?" for an answer without an ID, so the two cannot be
  // confused.
  const auto lookup = [&](const std::string& iName, const std::string& iStorage = "1") {
    TRef<IPersistentStorage> result =
        Request("GET", "/reverselookup", "", {"storage=" + iStorage, "filename=" + iName});
    return result->GetType() == ptNull ? std::string() : result->AsObject()->FindString("DatabaseID", "?");
  };
  EXPECT_EQ(lookup("Pop/A_b%.mp3"), exact);
  EXPECT_EQ(lookup("pop/a_B%.MP3"), exact);
  // The beginning of a name is not enough; the same holds for "Pop/A%", which as a pattern would
  // match both files.
  EXPECT_EQ(lookup("Pop/A_b%"), "");
  EXPECT_EQ(lookup("Pop/AXb%.mp3"), "");
  // The same path in another storage is another file.
  EXPECT_EQ(lookup("Pop/A_b%.mp3", "2"), "");
  EXPECT_EQ(lookup("Pop/A%"), "");
}

// A library import asks for the items of a thousand rows at once: each
// answer is the document the single request for that key answers.
TEST_P(SQLDBItemRoutesTest, TheBatchLookupAnswersWhatTheSingleLookupsAnswer) {
  // The library gets an item of each kind the reading code treats differently: a plain file, one
  // with every sort of detail, a container and a region container.
  AddStorage();
  TRef<IPlaylistItem> part = NewFile("Band", "Part", "storage:///1/Pop/part.mp3");
  const std::string partID = Post(part);
  TRef<IPlaylistItem> song = NewFile("Band", "Song", "storage:///1/Pop/Song (Live).mp3");
  song->SetExternalID("EXT-7");
  song->SetCuePosition(ptCueIn, 1.25);
  song->SetCuePosition(ptFadeOut, 195.5);
  song->GetAttributes()->Add("Genre=Rock");
  song->GetAttributes()->Add("BPM=120");
  TRef<TTrackCueDataItem> track = CreateObject<TTrackCueDataItem>(Inst(), 42.0);
  track->SetTitle("Second part");
  song->GetCueData()->Add(TRef<IInterface>(track));
  song->SetIconFilename("cover.png");
  song->GetIconData()->SetBase64String("iVBORw0KGgo=");
  const std::string songID = Post(song);
  TRef<IPlaylistItem> container = NewItem("Container", "Block", 0);
  container->SetExternalID("BLOCK");
  container->GetAttributes()->Add("Kind=Block");
  Supports<IContainerPlaylistItem>(container)->GetPlaylist()->Add(TRef<IInterface>(part));
  const std::string containerID = Post(container);
  TRef<IPlaylistItem> regions = NewItem("RegionContainer", "Split", 0);
  Supports<IRegionContainerPlaylistItem>(regions)->SetFiller(NewItem("Silence", "Filler", 5));
  Supports<IRegionContainerPlaylistItem>(regions)->GetContent(1)->Add(TRef<IInterface>(NewItem("Silence", "L", 3)));
  const std::string regionsID = Post(regions);

  // Holds an unknown ID in the middle and the song twice. The answers must stay at the positions
  // of their keys, so the unknown one leaves a null and does not move the others up.
  const std::vector<std::string> ids = {songID, "999", partID, containerID, regionsID, songID};
  // A name in other capitals, a name that does not exist, an existing name in the wrong storage,
  // and an exact one.
  const std::vector<std::pair<std::string, std::string>> files = {
      {"1", "pop/song (LIVE).MP3"}, {"1", "Pop/none.mp3"}, {"2", "Pop/part.mp3"}, {"1", "Pop/part.mp3"}};
  // For "ext-7" the test does not say whether case matters; it demands that the batch answers as
  // the single request does.
  const std::vector<std::string> externalIDs = {"BLOCK", "nope", "EXT-7", "ext-7"};
  // The request has three lists. IDs and external IDs are plain texts, and each file is an array
  // of its own with the storage first and the name second.
  TRef<IPersistentObject> request = DBNewObject();
  TRef<IPersistentArray> idArray = request->CreateArray("IDs");
  for (const std::string& id : ids) idArray->AddString(id);
  TRef<IPersistentArray> fileArray = request->CreateArray("Files");
  for (const auto& [storage, name] : files) {
    TRef<IPersistentArray> pair = DBNewArray();
    pair->AddString(storage);
    pair->AddString(name);
    fileArray->Add(pair);
  }
  TRef<IPersistentArray> externalArray = request->CreateArray("ExternalIDs");
  for (const std::string& id : externalIDs) externalArray->AddString(id);

  // Read-only logins may ask.
  TRef<IPersistentObject> answer =
      Request("POST", "/batch/items/lookup", request->AsJSon(false, true), {}, ulReadOnly)->AsObject();
  ASSERT_TRUE(answer);
  // Fetches one list of the answer and compares it entry by entry with iSingle(k). A null in the
  // batch becomes an empty text, which is also what the helper below gives for a key without an
  // item.
  const auto compare = [&](const char* iName, size_t iCount, const std::function<std::string(size_t)>& iSingle) {
    TRef<IPersistentArray> found;
    ASSERT_TRUE(answer->FindArray(iName, found)) << iName;
    ASSERT_EQ(found->GetCount(), int32_t(iCount)) << iName;
    for (size_t k = 0; k < iCount; ++k) {
      TRef<IPersistentStorage> node = found->GetItem(int32_t(k));
      const std::string batch =
          node->GetType() == ptNull ? std::string() : WithoutObjectIDs(node->AsJSon(false, true));
      EXPECT_EQ(batch, iSingle(k)) << iName << " " << k;
    }
  };
  // Asks for the error first, because an unknown ID fails as a single request while an unknown
  // file name answers null. Both become an empty text here, to match the batch, which has null for
  // either.
  const auto single = [&](const std::string& iURL, const std::vector<std::string>& iParameters) {
    if (!ErrorOf("GET", iURL, "", iParameters).empty()) return std::string();
    TRef<IPersistentStorage> result = Request("GET", iURL, "", iParameters);
    return result->GetType() == ptNull ? std::string() : WithoutObjectIDs(result->AsJSon(false, true));
  };
  compare("IDs", ids.size(), [&](size_t k) { return single("/items/" + ids[k], {}); });
  compare("Files", files.size(), [&](size_t k) {
    return single("/reverselookup", {"storage=" + files[k].first, "filename=" + files[k].second});
  });
  compare("ExternalIDs", externalIDs.size(),
          [&](size_t k) { return single("/items/" + externalIDs[k], {"externalid=1"}); });
  // The answers are no empty documents: the keys that exist were found.
  EXPECT_NE(WithoutObjectIDs(answer->AsJSon(false, true)).find("Second part"), std::string::npos);
  // Guards the comparisons above: had both ways failed for the song, two empty texts would have
  // counted as equal.
  EXPECT_EQ(single("/items/" + songID, {}).empty(), false);

  // Missing members are empty lists; an ID that is no number fails the
  // request, as its single request fails.
  EXPECT_EQ(RequestJSON("POST", "/batch/items/lookup", "{}"), R"({"IDs":[],"Files":[],"ExternalIDs":[]})");
  EXPECT_NE(ErrorOf("POST", "/batch/items/lookup", R"({"IDs":["1","abc"]})"), "");
  EXPECT_NE(ErrorOf("GET", "/items/abc"), "");
  // A file given as a bare text instead of a pair of storage and name fails the request; it is not
  // passed over as unknown.
  EXPECT_NE(ErrorOf("POST", "/batch/items/lookup", R"({"Files":["Pop/part.mp3"]})"), "");
}

// The substring index gives what LIKE "%term%" gives on the table itself.
TEST_P(SQLDBItemRoutesTest, TheSearchFindsSubstringsOfArtistsAndTitles) {
  // The items get IDs 1 to 7 in this order, on which the searches within one item and the changes
  // further down rely.
  const std::vector<std::pair<std::string, std::string>> library = {
      {"Abcde", "One"}, {"XABCy", "Two"}, {"Zed", "fooabc"}, {"Zed", "nothing"}, {"Wa_c", "Wild"}, {"Björk", "Jóga"}, {R"(Say "Hi" Now)", "Quoted"}};
  for (const auto& [artist, title] : library) {
    TRef<IPlaylistItem> item = NewItem("Silence", title, 100);
    item->SetArtist(artist);
    Post(item);
  }
  // Joins the titles in the order of the answer, each followed by a comma, so a check covers both
  // the hits and their order, which is by artist and then by title.
  const auto titles = [&](const std::string& iTerm, const std::string& iFields, const std::string& iPath = "/search") {
    std::string text;
    TRef<IPersistentArray> list = Request("GET", iPath, "", {"term=" + iTerm, "fields=" + iFields})->AsArray();
    for (int32_t i = 0; i < list->GetCount(); ++i) text += list->GetItem(i)->AsObject()->FindString("Title", "") + ",";
    return text;
  };
  EXPECT_EQ(titles("abc", "Artist,Title"), "One,Two,fooabc,");
  EXPECT_EQ(titles("ABC", "Artist"), "One,Two,");
  EXPECT_EQ(titles("bc", "Title"), "fooabc,");
  // Unlike in the reverse lookup, "_" stands for any character here: "a_c" finds "Abcde" and
  // "XABCy" as well as "Wa_c".
  EXPECT_EQ(titles("a_c", "Artist"), "One,Wild,Two,");
  EXPECT_EQ(titles("jörk", "Artist"), "Jóga,");
  // The match ignores case in every script, on every kind of database.
  EXPECT_EQ(titles("JÖRK", "Artist"), "Jóga,");
  EXPECT_EQ(titles(R"("hi")", "Artist"), "Quoted,");
  // The term runs across a blank and a quote, so it must be treated as one piece of text and not
  // as words or as search syntax.
  EXPECT_EQ(titles(R"(y "H)", "Artist,Title"), "Quoted,");
  EXPECT_EQ(titles("nothing", "Comment"), "");
  // 1:40 is the 100 seconds every item here was given, so all seven are hits and show the full
  // order by artist. The comparison ">=2:00" after it finds none.
  EXPECT_EQ(titles("1:40", "Duration"), "One,Jóga,Quoted,Wild,Two,fooabc,nothing,");
  EXPECT_EQ(titles(">=2:00", "Duration"), "");
  // Compares lengths only: "All" must find as much as artist and title do, since no other field
  // holds the term.
  EXPECT_EQ(titles("abc", "Artist,Title").size(), titles("abc", "All").size());
  // A search restricted to one item: that item when it is a hit, else none.
  EXPECT_EQ(titles("abc", "Artist,Title", "/search/2"), "Two,");
  // Item 4 exists but does not contain the term, and item 99 does not exist. Both give an empty
  // list and no error.
  EXPECT_EQ(titles("abc", "Artist,Title", "/search/4"), "");
  EXPECT_EQ(titles("abc", "Artist,Title", "/search/99"), "");
  // Hits carry their attributes.
  fDatabase->Exec("INSERT INTO item_attributes (item, name, value) VALUES (2, 'Mood', 'Calm')");
  // "xab" occurs in "XABCy" alone, so the one hit is item 2, the item that was just given the
  // attribute.
  TRef<IPersistentArray> withAttributes =
      Request("GET", "/search", "", {"term=xab", "fields=Artist"})->AsArray();
  ASSERT_EQ(withAttributes->GetCount(), 1);
  TRef<IPersistentObject> attributes;
  ASSERT_TRUE(withAttributes->GetItem(0)->AsObject()->FindObject("Attributes", attributes));
  EXPECT_EQ(attributes->FindString("Mood", ""), "Calm");
  // The old artist "Abcde" has to leave the index with the change, or item 1 would still be found
  // by "abc".
  Request("PUT", "/items/1", R"({"Class":"Silence","Title":"Renamed","Artist":"Plain","Duration":100})");
  EXPECT_EQ(titles("abc", "Artist,Title"), "Two,fooabc,");
  EXPECT_EQ(titles("abc", "Artist,Title").size(), std::string("Two,fooabc,").size());
  // A deleted item must leave the index too; a stale entry would bring back "Two".
  Request("DELETE", "/items/", R"(["2"])");
  EXPECT_EQ(titles("abc", "Artist,Title"), "fooabc,");
}

TEST_P(SQLDBItemRoutesTest, ATemplateSavedAndReadIsTheSameTemplate) {
  TRef<TDBTemplate> tmpl = CreateObject<TDBTemplate>(Inst());
  tmpl->SetName("Morning");
  tmpl->SetDescription("Weekdays");
  // Looks up the three template item classes by ID among the classes the factory lists for the
  // interface. An unknown ID leaves entry null, which the check after the loop reports with the
  // name.
  for (const char* cls : {"Random", "Specific", "NextFromSubPlaylist"}) {
    TRef<IDBTemplateItem> entry;
    for (const TRef<IFactoryClass>& c : Instance()->GetFactory()->GetClasses(IDBTemplateItem::IID))
      if (c->GetClassID() == cls) entry = Supports<IDBTemplateItem>(c->CreateInstance(Inst()));
    ASSERT_TRUE(entry) << cls;
    entry->SetTiming(timHard);
    // Half an hour as a fraction of a day, 1800 / 86400.
    entry->SetFixTime(30 * 60 / 86400.0);
    tmpl->Add(TRef<IInterface>(entry));
  }
  TRef<IPersistentStorage> posted =
      Request("POST", "/hourtemplates/", tmpl->Save(0)->AsJSon(false, false), {}, ulManager);
  // The answer to the POST already carries the new ID. The template in memory gets the same one,
  // so that the two documents can be compared as text.
  tmpl->SetID("1");
  EXPECT_EQ(posted->AsJSon(false, false), tmpl->Save(0)->AsJSon(false, false));
  EXPECT_EQ(RequestJSON("GET", "/hourtemplates/1"), tmpl->Save(0)->AsJSon(false, false));
  // The list names the templates without their entries.
  EXPECT_EQ(RequestJSON("GET", "/hourtemplates/"), R"([{"_id":"1","Name":"Morning","Description":"Weekdays"}])");
  // Changes the column behind the routes. The read after it must show "Early", so the name comes
  // from the table's column and not from a stored document.
  fDatabase->Exec("UPDATE templates SET name='Early' WHERE idx=1");
  tmpl->SetName("Early");
  EXPECT_EQ(RequestJSON("GET", "/hourtemplates/1"), tmpl->Save(0)->AsJSon(false, false));
  EXPECT_EQ(ErrorOf("GET", "/hourtemplates/9"), "Invalid ID: 9");

  // The number in the path separates the sets of assignments: what is written to 0 and to 1 must
  // not mix.
  Request("PUT", "/hourtemplateassignments/0",
          R"([{"Day":1,"Hour":7,"Template":"1"},{"Day":2,"Hour":7,"Template":"1"}])");
  Request("PUT", "/hourtemplateassignments/1", R"([{"Day":3,"Hour":8,"Template":"1"}])");
  EXPECT_EQ(RequestJSON("GET", "/hourtemplateassignments/0", "", {"day=2"}), R"([{"Day":2,"Hour":7,"Template":"1"}])");
  EXPECT_EQ(RequestJSON("GET", "/hourtemplateassignments/0"),
            R"([{"Day":1,"Hour":7,"Template":"1"},{"Day":2,"Hour":7,"Template":"1"}])");
  // A PUT replaces the whole set, so an empty list removes it.
  Request("PUT", "/hourtemplateassignments/1", "[]");
  EXPECT_EQ(RequestJSON("GET", "/hourtemplateassignments/1"), "[]");
  // Both assignments at hour 7 are expected, which also shows that emptying set 1 left set 0
  // alone. The order is left open by comparing lengths.
  EXPECT_EQ(RequestJSON("GET", "/hourtemplateassignments/0", "", {"hour=7"}).size(),
            std::string(R"([{"Day":1,"Hour":7,"Template":"1"},{"Day":2,"Hour":7,"Template":"1"}])").size());
}

// A window over a large library reads it a page at a time, sorted by the
// server: the pages of one order put together are the whole list in that
// order, whatever the selection, and every page says how long the list is.
TEST_P(SQLDBItemRoutesTest, ListsComeInPagesInTheOrderAsked) {
  // No multiple of the page size 4, so the last page is a short one: five full pages and one of
  // three rows.
  const int kItems = 23;
  const std::string folder = Request("POST", "/folders/", R"({"Name":"Hits"})")->AsObject()->FindString("_id", "");
  std::vector<std::string> ids;
  for (int i = 1; i <= kItems; ++i) {
    // Mixed capitals, numbers of one and two digits and many equal values are there for the
    // sorting: durations run from 100 to 104, and years repeat after 11 items, so the ID often has
    // to decide.
    TRef<IPlaylistItem> item = NewItem("Silence", (i % 2 ? "track " : "Track ") + std::to_string(i), 100 + i % 5);
    item->SetArtist(i % 3 ? "Beta" : "alpha");
    item->SetItemType(i % 4 == 0 ? pitJingle : pitMusic);
    item->GetAttributes()->SetValue("Year", std::to_string(2000 + (i * 7) % 11));
    ids.push_back(Post(item));
  }
  std::string folderItems = "[";
  // The first 15 items go into the folder, whose own count is checked further down.
  for (int i = 0; i < 15; ++i) folderItems += (i ? ",\"" : "\"") + ids[size_t(i)] + "\"";
  Request("POST", "/folders/" + folder + "/items/", folderItems + "]");

  // Every page of a list in one order, joined; the counts of every page.
  const auto pages = [&](const std::string& iURL, std::vector<std::string> iParameters, const char* iField,
                         std::set<double>* oCounts = nullptr) {
    std::vector<std::string> values;
    // Reads pages until one has fewer than 4 rows. A list whose length is a multiple of 4 ends
    // with an empty page.
    for (int offset = 0;; offset += 4) {
      std::vector<std::string> parameters = iParameters;
      parameters.push_back("limit=4");
      parameters.push_back("offset=" + std::to_string(offset));
      TRef<IPersistentObject> page = Request("GET", iURL, "", parameters)->AsObject();
      // A set, so a page that reports another length adds a second value and breaks the comparison
      // with a single one. The value -1 would show that the count is missing.
      if (oCounts) oCounts->insert(page->FindNumber("Count", -1));
      EXPECT_EQ(page->FindNumber("Offset", -1), offset);
      TRef<IPersistentArray> items;
      EXPECT_TRUE(page->FindArray("Items", items));
      for (int32_t i = 0; i < items->GetCount(); ++i) {
        TRef<IPersistentObject> o = items->GetItem(i)->AsObject();
        std::string value = o->FindString(iField, "");
        // Durations are numbers in the document and years sit in the nested attributes, so both
        // need another way to their value than the plain text fields.
        if (std::string(iField) == "Duration") value = std::to_string(int(o->FindNumber(iField, 0)));
        if (std::string(iField) == "Year") {
          TRef<IPersistentObject> attributes;
          if (o->FindObject("Attributes", attributes)) value = attributes->FindString("Year", "");
        }
        // The ID is joined to the value, so that rows with equal keys can be told apart and their
        // order is checked too.
        values.push_back(value + "#" + o->FindString("_id", ""));
      }
      if (items->GetCount() < 4) break;
    }
    return values;
  };
  // The expected order: the key (texts without regard to case, runs of
  // digits by their value: "Track 2" before "Track 10"), then the ID.
  const auto natural = [](std::string a, std::string b) {
    std::transform(a.begin(), a.end(), a.begin(), ::tolower);
    std::transform(b.begin(), b.end(), b.begin(), ::tolower);
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
      // The cast keeps bytes above 127 from reaching isdigit as negative numbers, for which its
      // behaviour is undefined.
      if (std::isdigit(static_cast<unsigned char>(a[i])) && std::isdigit(static_cast<unsigned char>(b[j]))) {
        size_t ei = i, ej = j;
        while (ei < a.size() && std::isdigit(static_cast<unsigned char>(a[ei]))) ++ei;
        while (ej < b.size() && std::isdigit(static_cast<unsigned char>(b[ej]))) ++ej;
        // Runs of digits are compared by value: "track 2" against "track 10" compares 2 with 10
        // and not "2" with "1". Equal numbers move both positions on, and the comparison continues
        // behind them.
        const long na = std::stol(a.substr(i, ei - i)), nb = std::stol(b.substr(j, ej - j));
        if (na != nb) return na < nb ? -1 : 1;
        i = ei;
        j = ej;
      } else {
        if (a[i] != b[j]) return a[i] < b[j] ? -1 : 1;
        ++i;
        ++j;
      }
    }
    // When one text is the beginning of the other, the longer one comes later; 0 means equal apart
    // from case.
    return i < a.size() ? 1 : j < b.size() ? -1 : 0;
  };
  // Works out the order independently of the server. With iNumeric the keys are compared as
  // numbers, and equal keys fall through to the ID.
  const auto expected = [&](std::vector<std::pair<std::string, int>> iRows, bool iDescending, bool iNumeric) {
    std::stable_sort(iRows.begin(), iRows.end(), [&](const auto& a, const auto& b) {
      if (iNumeric && a.first != b.first)
        return iDescending ? std::stod(a.first) > std::stod(b.first) : std::stod(a.first) < std::stod(b.first);
      const int c = natural(a.first, b.first);
      if (c != 0) return iDescending ? c > 0 : c < 0;
      // Descending turns the order of the IDs around as well, so a descending list is the exact
      // reverse of the ascending one.
      return iDescending ? a.second > b.second : a.second < b.second;
    });
    std::vector<std::string> result;
    for (const auto& [key, id] : iRows) result.push_back(key + "#" + std::to_string(id));
    return result;
  };
  // Filled with the same formulas as the items above, with i as the ID. This relies on a new
  // database numbering its items from 1.
  std::vector<std::pair<std::string, int>> titles, artists, durations, years;
  for (int i = 1; i <= kItems; ++i) {
    titles.emplace_back((i % 2 ? "track " : "Track ") + std::to_string(i), i);
    artists.emplace_back(i % 3 ? "Beta" : "alpha", i);
    durations.emplace_back(std::to_string(100 + i % 5), i);
    years.emplace_back(std::to_string(2000 + (i * 7) % 11), i);
  }
  std::set<double> counts;
  // No sort is named, so this also fixes the title as the default order of a paged list.
  EXPECT_EQ(pages("/items/", {}, "Title", &counts), expected(titles, false, false));
  EXPECT_EQ(counts, std::set<double>{double(kItems)});
  EXPECT_EQ(pages("/items/", {"sort=Artist", "descending=1"}, "Artist"), expected(artists, true, false));
  EXPECT_EQ(pages("/items/", {"sort=Duration"}, "Duration"), expected(durations, false, true));
  // The key is an attribute, named after the colon, and comes from the nested attributes and not
  // from a field of the item.
  EXPECT_EQ(pages("/items/", {"sort=Attribute:Year", "descending=1"}, "Year"), expected(years, true, true));
  // IDs as numbers: 9 before 10.
  std::vector<std::string> byID = pages("/items/", {"sort=ID"}, "_id");
  ASSERT_EQ(byID.size(), size_t(kItems));
  // The field asked for is the ID itself, so a value looks like "9#9". Sorted as text, "10" would
  // come before "9" and positions 8 and 9 would hold other items.
  EXPECT_EQ(byID[8], ids[8] + "#" + ids[8]);
  EXPECT_EQ(byID[9], ids[9] + "#" + ids[9]);
  // Types by their order in the program (music before jingle), not by name.
  std::vector<std::string> byType = pages("/items/", {"sort=Type"}, "Type");
  EXPECT_EQ(byType.front().substr(0, byType.front().find('#')), TEnum<TPlaylistItemType>::ToKey(pitMusic));
  EXPECT_EQ(byType.back().substr(0, byType.back().find('#')), TEnum<TPlaylistItemType>::ToKey(pitJingle));
  // A folder and a search: their own counts.
  counts.clear();
  EXPECT_EQ(pages("/items/", {"folder=" + folder, "sort=ID"}, "_id", &counts).size(), 15u);
  EXPECT_EQ(counts, std::set<double>{15.0});
  counts.clear();
  // Every third of the 23 items has the artist "alpha", which integer division gives as 7. The
  // count must be that of the hits and not that of the library.
  EXPECT_EQ(pages("/search", {"term=alpha", "fields=Artist"}, "Artist", &counts).size(), size_t(kItems / 3));
  EXPECT_EQ(counts, std::set<double>{double(kItems / 3)});
  // Past the end: the count and no rows.
  TRef<IPersistentObject> beyond = Request("GET", "/items/", "", {"limit=10", "offset=500"})->AsObject();
  // The count stays right beyond the end, so a window that has scrolled too far can still learn
  // the length of the list.
  EXPECT_EQ(beyond->FindNumber("Count", -1), kItems);
  TRef<IPersistentArray> none;
  ASSERT_TRUE(beyond->FindArray("Items", none));
  EXPECT_EQ(none->GetCount(), 0);
  // Without "limit" a list is the whole array, as before.
  EXPECT_EQ(Request("GET", "/items/", "", {"folder=" + folder})->AsArray()->GetCount(), 15);
  // A limit that is no number is refused and not read as 0 or as no limit.
  EXPECT_NE(ErrorOf("GET", "/items/", "", {"limit=many"}), "");
  // The whole order at once, and rows read back by their IDs in any order.
  TRef<IPersistentObject> withIDs =
      Request("GET", "/items/", "", {"limit=2", "sort=ID", "descending=1", "allids=1", "folder=" + folder})->AsObject();
  // The folder holds ids[0] to ids[14], and descending by ID this is 14 down to 0. "IDs" must name
  // all 15, although the limit gives two rows.
  std::string expectedIDs;
  for (int i = 14; i >= 0; --i) expectedIDs += ids[size_t(i)] + (i ? "," : "");
  EXPECT_EQ(withIDs->FindString("IDs", ""), expectedIDs);
  EXPECT_EQ(withIDs->FindNumber("Count", -1), 15);
  TRef<IPersistentArray> firstTwo;
  ASSERT_TRUE(withIDs->FindArray("Items", firstTwo));
  ASSERT_EQ(firstTwo->GetCount(), 2);
  // The second row is the second ID of the whole order, so the rows and the ID list agree.
  EXPECT_EQ(firstTwo->GetItem(1)->AsObject()->FindString("_id", ""), ids[13]);
  TRef<IPersistentArray> byIDs =
      Request("GET", "/items/", "", {"ids=" + ids[4] + "," + ids[1] + ",99999," + ids[2]})->AsArray();
  // Four IDs are asked for and three rows come back in the order asked. The unknown 99999 is left
  // out here, whereas "/batch/items/" fails on such an ID.
  ASSERT_EQ(byIDs->GetCount(), 3);
  EXPECT_EQ(byIDs->GetItem(0)->AsObject()->FindString("_id", ""), ids[4]);
  EXPECT_EQ(byIDs->GetItem(1)->AsObject()->FindString("_id", ""), ids[1]);
  // ids[2] belongs to i = 3, an odd number, hence the title with a small "t".
  EXPECT_EQ(byIDs->GetItem(2)->AsObject()->FindString("Title", ""), "track 3");
  // An ID that does not exist is passed over, but one that is no number fails the request.
  EXPECT_NE(ErrorOf("GET", "/items/", "", {"ids=1,x"}), "");
}

TESSARON_DB_NETWORK_TEST_SUITE(SQLDBItemRoutesTest);

}  // namespace
}  // namespace tessaron
