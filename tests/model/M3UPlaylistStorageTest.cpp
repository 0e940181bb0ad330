// M3U playlists: the directives, relative names below the playlist's
// folder, round trips, lines that cannot be handled, playlists that include
// themselves, and the storage classes of the core module.
#include "support/FakeDatabase.h"
#include "model/M3UPlaylistStorage.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <functional>
#include <set>

#include "app/ConfigObject.h"
#include "framework/FastCast.h"
#include "framework/TextHelpers.h"
#include "framework/VirtualClock.h"
#include "model/Playlist.h"
#include "model/PlaylistItemMetadata.h"
#include "model/PlaylistStorageTestSupport.h"

namespace tessaron::test {
namespace {

// Items named after the database and the ID; the ID "bad" raises.  Knows
// the file "known.mp3" when asked for reverse look-ups.
class TFakeM3UDatabase : public test::TFakeDBConnectionBase {
 public:
  TESSARON_CLASS_ATTRIBUTES(TFakeM3UDatabase, .ID = "TestM3UDatabase");
  using TFakeDBConnectionBase::TFakeDBConnectionBase;

  TDatabaseCapabilities GetCapabilities() override { return fCapabilities; }
  // The length is tested first because size() - 10 is unsigned: for a shorter name it would wrap
  // round and substr would throw. "/known.mp3" has exactly ten characters, and the folder before
  // it does not matter.
  TRef<IPlaylistItem> ReverseLookup(const std::string& iFilename) override {
    if (iFilename.size() < 10 || iFilename.substr(iFilename.size() - 10) != "/known.mp3") return {};
    return Item("file");
  }
  TRef<IPlaylist> GetPlaylist(TDateTime, int32_t) override { return {}; }
  TRef<IPlaylistItem> CreatePlaylistItem(const std::string& iID) override {
    if (iID == "bad") throw EMessage("No item bad");
    return Item(iID);
  }
  void SavePlaylistItem(const TRef<IPlaylistItem>&) override {}
  void SetActiveSync() override {}
  std::string GetUniqueID() override { return fID; }
  TRef<IStandardAttributeList> GetStandardAttributes() override { return {}; }
  TDBOptions GetOptions() override { return fOptions; }
  // Puts "external " into the title so that a test can see which of the two creation methods was
  // used. The ID "bad" does not raise here.
  TRef<IPlaylistItem> CreatePlaylistItemEx(const std::string& iID, bool iExternal) override {
    return Item((iExternal ? "external " : "") + iID);
  }
  TRef<IStrings> GetStorages() override { return {}; }
  std::string GetStorageLocation(const std::string&) override { return {}; }
  // Requests of the database's service interface: none here.
  TRef<IPersistentStorage> ProcessRequest(const std::string&, const std::string&, const TRef<IPersistentStorage>&,
                                          const TRef<IStrings>&) override {
    return {};
  }

  // Set by the test after creation. It becomes the front part of the item titles, as in "first:
  // 7", and so tells which database answered.
  std::string fID;
  TDatabaseCapabilities fCapabilities;
  TDBOptions fOptions;

 private:
  TRef<IPlaylistItem> Item(const std::string& iName) {
    TRef<IPlaylistItem> item = CreatePlaylistItemByClassID(fInstance, "Silence");
    item->SetTitle(fID + ": " + iName);
    return item;
  }
};

// Writes playlists into a temporary folder, loads them through the ordinary playlist interface and
// compares items, descriptions or saved bytes. The helpers keep the sequence short: Write puts a
// file in place, Load reads and settles it, and Save returns the bytes it wrote.
class M3UPlaylistStorageTest : public ::testing::Test {
 protected:
  // Declared first, so the virtual clock is in force before the instance is created and is
  // released only after the instance is gone.
  TVirtualClockScope clock{1000000, At(11, 58, 0)};
  TRef<TStorageTestInstance> instance = NewStorageTestInstance();
  TRef<IInstanceData> inst{instance.get()};
  TTempDir dir;

  // Resolves dots in the text only, without touching the disk, so it also works for files that do
  // not exist.
  std::string Path(const std::string& iName) { return (dir.Path() / iName).lexically_normal().string(); }
  void Write(const std::string& iName, const std::string& iText) {
    std::filesystem::create_directories((dir.Path() / iName).parent_path());
    WriteFileBytes(dir.Path() / iName, iText);
  }
  TRef<IPlaylist> Load(const std::string& iName) {
    TRef<IPlaylist> playlist = CreatePlaylist(inst);
    playlist->LoadFromFile(Path(iName));
    // Lets pending change messages be handled, so that checks on offsets and durations see the
    // finished state.
    SettleDispatcher(inst);
    return playlist;
  }
  // Reuses one file name; a second call in the same test overwrites the first text.
  TRef<IPlaylist> LoadText(const std::string& iText) {
    Write("list.m3u", iText);
    return Load("list.m3u");
  }
  std::string Save(const TRef<IPlaylist>& iPlaylist, const std::string& iName) {
    iPlaylist->SaveToFile(Path(iName));
    return ReadFileBytes(dir.Path() / iName);
  }
  static std::string ErrorMessage(const TRef<IPlaylistItem>& iItem) {
    return iItem->GetAttributes()->GetValue("Error Message");
  }
};

// The source uses freer forms than the exporter: comments, blank lines, backslashes, relative
// names, clock-like durations. The first save must give the plain form, and loading and saving
// that must give the same bytes again, which shows that the written form is stable.
TEST_F(M3UPlaylistStorageTest, RoundTrip) {
  const std::string absolute = Path("Ünïcödé Ordner/Café – €.mp3");
  const std::string source = CRLFLines({
      "#EXTM3U",
      "# a comment, and an ordinary info line that is ignored",
      "#EXTINF:123,Artist - Title",
      "music/a.mp3",
      "music\\b.mp3",
      "  ",
      absolute,
      "http://example.org/live.mp3",
      "#Tessaron COLOR #00FF00",
      "#Tessaron TYPE Jingle",
      "#Tessaron FIXTIME 14:00:00",
      "#EXTINF:SPL:\"The Artist\"|Song \"Title\"|185.5|x|1500|12000|180000",
      "../up/música/ñ.mp3",
      "#Tessaron BEGINCONTAINER Morning block",
      "music/d.mp3",
      "#Tessaron STREAM 60 [Radio] http://example.org/stream",
      "#Tessaron BEGINCONTAINER Inner",
      "music/e.mp3",
      "#Tessaron ENDCONTAINER",
      "#Tessaron ENDCONTAINER",
      "#Tessaron BEGINREGIONCONTAINER Regional news",
      "#Tessaron BEGINREGION 1",
      "music/north.mp3",
      "#Tessaron ENDREGION",
      "#Tessaron BEGINREGION 3",
      "music/south.mp3",
      "#Tessaron ENDREGION",
      "#Tessaron ENDREGIONCONTAINER",
      "#Tessaron DUMMY 90 Über top of the hour",
      "#Tessaron SILENCE 2:30 Pause",
      "#Tessaron BREAK News",
      "#Tessaron COMMAND [Lights] LIGHTS ON; FADER 1",
      "#Tessaron STREAM 1:00:00 [Ü-Radio] https://example.org/ü",
  });
  Write("list.m3u", source);
  TRef<IPlaylist> first = Load("list.m3u");
  // Twelve entries at the outer level: five locations, two containers, and the dummy, silence,
  // break, command and stream. What lies inside containers does not count.
  ASSERT_EQ(first->GetCount(), 12);

  // The directives before the fifth entry are applied to it, and only to it.
  TRef<IPlaylistItem> directed = first->GetItem(4);
  EXPECT_EQ(directed->GetArtist(), "The Artist");
  // The info line splits at blanks and quotes as well as at bars, so Song and "Title" are two
  // fields and only Song becomes the title.
  EXPECT_EQ(directed->GetTitle(), "Song");
  EXPECT_TRUE(directed->GetColored());
  EXPECT_EQ(directed->GetColor(), HTMLToColor("#00FF00", 0));
  EXPECT_EQ(directed->GetItemType(), pitJingle);
  EXPECT_EQ(directed->GetTiming(), timHard);
  EXPECT_EQ(Clock(directed->GetFixTime()), "14:00:00");
  EXPECT_FALSE(first->GetItem(5)->GetColored());
  EXPECT_EQ(first->GetItem(5)->GetTiming(), timNormal);

  // "../up" leaves the test's folder, so the expected path is built from the parent.
  const std::string parent = dir.Path().parent_path().string();
  const std::string exported = CRLFLines({
      Path("music/a.mp3"),
      Path("music/b.mp3"),
      absolute,
      "http://example.org/live.mp3",
      parent + "/up/música/ñ.mp3",
      "#Tessaron BEGINCONTAINER Morning block",
      Path("music/d.mp3"),
      "#Tessaron STREAM 60 [Radio] http://example.org/stream",
      "#Tessaron BEGINCONTAINER Inner",
      Path("music/e.mp3"),
      "#Tessaron ENDCONTAINER",
      "#Tessaron ENDCONTAINER",
      "#Tessaron BEGINREGIONCONTAINER Regional news",
      "#Tessaron BEGINREGION 1",
      Path("music/north.mp3"),
      "#Tessaron ENDREGION",
      "#Tessaron BEGINREGION 3",
      Path("music/south.mp3"),
      "#Tessaron ENDREGION",
      "#Tessaron ENDREGIONCONTAINER",
      "#Tessaron DUMMY 90 Über top of the hour",
      "#Tessaron SILENCE 150 Pause",
      "#Tessaron BREAK News",
      "#Tessaron COMMAND [Lights] LIGHTS ON; FADER 1",
      "#Tessaron STREAM 3600 [Ü-Radio] https://example.org/ü",
  });
  // Durations come back in whole seconds: 2:30 as 150 and 1:00:00 as 3600. Names are absolute, and
  // the colour, type, fixed time and info lines do not appear in the export.
  EXPECT_EQ(Save(first, "saved.m3u"), exported);

  TRef<IPlaylist> second = Load("saved.m3u");
  EXPECT_EQ(DescribePlaylist(second), DescribePlaylist(first));
  EXPECT_EQ(Save(second, "again.m3u"), exported);
  // Nothing outside the test's folders was read as a relative name.
  EXPECT_NE(DescribePlaylist(first).find("File | " + Path("music/a.mp3")), std::string::npos);
}

// Titles, commands and addresses that hold brackets come back as they were.
TEST_F(M3UPlaylistStorageTest, BracketsInTitlesCommandsAndAddressesRoundTrip) {
  // The title is written in brackets in front of the command or address, so brackets in either
  // part could move the point where the title ends. The empty title is a case of its own: a
  // command line without a title is read back as "COMMAND", so an empty one must be told apart
  // from it.
  const struct {
    const char* Title;
    const char* Text;  // the command or the stream's address
  } cases[] = {
      {"Lights", "SEND [A] ON"},
      {"[Intro]", "PLAYER 1-1 START"},
      {"a]b", "x"},
      {"]]", "[[ ]] ["},
      {"Jingle] [x", "]"},
      {"end]", "[A] [B]"},
      {"", "CART [1]"},
      {"Title", "PLAYER 1 START"},
      {"[", "http://[::1]:8000/live"},
  };
  // Streams and commands go through the same table, since both write a bracketed title followed by
  // free text.
  for (const bool stream : {false, true}) {
    TRef<IPlaylist> playlist = CreatePlaylist(inst);
    for (const auto& c : cases) {
      if (stream) {
        TRef<IStreamPlaylistItem> item = Supports<IStreamPlaylistItem>(CreatePlaylistItemByClassID(inst, "Stream"));
        item->SetURL(c.Text);
        item->SetTitle(c.Title);
        playlist->Add(TRef<IInterface>(item.get()));
      } else {
        TRef<ICommandPlaylistItem> item = Supports<ICommandPlaylistItem>(CreatePlaylistItemByClassID(inst, "Command"));
        item->SetCommand(c.Text);
        item->SetTitle(c.Title);
        playlist->Add(TRef<IInterface>(item.get()));
      }
    }
    const std::string text = Save(playlist, "brackets.m3u");
    TRef<IPlaylist> loaded = Load("brackets.m3u");
    // The count comes first, as the loop below indexes the case table with the position of the
    // loaded item. The saved text is added to failures to show what was actually parsed.
    ASSERT_EQ(loaded->GetCount(), int32_t(std::size(cases))) << text;
    for (int32_t i = 0; i < loaded->GetCount(); ++i) {
      const auto& c = cases[i];
      TRef<IPlaylistItem> item = loaded->GetItem(i);
      EXPECT_EQ(item->GetTitle(), c.Title) << text;
      if (stream)
        EXPECT_EQ(Supports<IStreamPlaylistItem>(item)->GetURL(), c.Text) << text;
      else
        EXPECT_EQ(Supports<ICommandPlaylistItem>(item)->GetCommand(), c.Text) << text;
    }
  }
}

// Lines of the older form, where a "]" of the title stood single, read as
// they always did unless a bracket of the command made them ambiguous.
TEST_F(M3UPlaylistStorageTest, OlderBracketedTitlesReadAsBefore) {
  // Nested pairs belong to the title, and a "]" directly followed by a letter does not end it, as
  // in "[a]b]". In "[Lights] SEND [A] ON" the title still ends at the first "]", leaving the
  // second pair to the command. Blanks before the command are dropped but those within it stay.
  // Without a closing bracket the whole text is the command and the title falls back to "COMMAND".
  const struct {
    const char* Line;
    const char* Title;
    const char* Command;
  } cases[] = {
      {"#Tessaron COMMAND [Lights] LIGHTS ON; FADER 1", "Lights", "LIGHTS ON; FADER 1"},
      {"#Tessaron COMMAND [a[b]c] cmd", "a[b]c", "cmd"},
      {"#Tessaron COMMAND [a]b] cmd", "a]b", "cmd"},
      {"#Tessaron COMMAND [x [y]z] START", "x [y]z", "START"},
      {"#Tessaron COMMAND  [T]   C  D", "T", "C  D"},
      {"#Tessaron COMMAND [Lights] SEND [A] ON", "Lights", "SEND [A] ON"},
      {"#Tessaron COMMAND [Empty]", "Empty", ""},
      {"#Tessaron COMMAND [no end", "COMMAND", "[no end"},
  };
  for (const auto& c : cases) {
    TRef<IPlaylist> loaded = LoadText(std::string(c.Line) + "\n");
    ASSERT_EQ(loaded->GetCount(), 1) << c.Line;
    EXPECT_EQ(loaded->GetItem(0)->GetTitle(), c.Title) << c.Line;
    EXPECT_EQ(Supports<ICommandPlaylistItem>(loaded->GetItem(0))->GetCommand(), c.Command) << c.Line;
  }
}

// A length in the extended info that is a number but no length is refused
// with its line; the next item keeps what it had.
TEST_F(M3UPlaylistStorageTest, ExtendedInfoLengthsOutOfRangeAreRefused) {
  // Three outcomes: a number that is negative or too large is refused, text that is no number is
  // ignored while artist and title still apply, and a usable length replaces the item's own. "inf"
  // counts as text here, and "12,5" is read with a decimal comma.
  const struct {
    const char* Length;
    bool Refused;
    int Duration;  // of the following item
  } cases[] = {
      {"-5", true, 7},     {"-1e308", true, 7}, {"1e308", true, 7},  {"99999999999", true, 7},
      {"inf", false, 7},   {"x", false, 7},     {"12,5", false, 12}, {"0", false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Length);
    // The trailing bars supply empty cue fields; with too few fields the whole info line would be
    // ignored and no length would be tested.
    const std::string info = std::string("#EXTINF:SPL:A|B|") + c.Length + "||||";
    TRef<IPlaylist> playlist = LoadText(CRLFLines({info, "#Tessaron SILENCE 7 Old"}));
    // A refused line adds an error item in front of the silence; otherwise the silence is the only
    // entry.
    ASSERT_EQ(playlist->GetCount(), c.Refused ? 2 : 1);
    if (c.Refused) {
      EXPECT_EQ(playlist->GetItem(0)->GetTitle(), "M3U IMPORT ERROR: " + info);
      EXPECT_NE(ErrorMessage(playlist->GetItem(0)).find("#EXTINF:SPL:"), std::string::npos);
    }
    TRef<IPlaylistItem> item = playlist->GetItem(playlist->GetCount() - 1);
    // The cast drops the fraction, so 12.5 is compared as 12.
    EXPECT_EQ(int(item->GetDuration()), c.Duration);
    // After a refusal nothing of the info line applies, not even its title, so the item is still
    // called "Old".
    EXPECT_EQ(item->GetTitle(), c.Refused ? "Old" : "B");
  }
}

// An overlong line is refused before the file is read whole, and the error
// says where; the playlist keeps what it had.
TEST_F(M3UPlaylistStorageTest, AnOverlongLineIsRefused) {
  TRef<IPlaylist> playlist = LoadText("#Tessaron BREAK Kept\n");
  // 2 << 20 is 2097152 bytes, twice the limit of 1048576. The long line is the second one, after
  // the header, which is what the message has to report.
  Write("long.m3u", "#EXTM3U\r\n" + std::string(2 << 20, 'a') + "\r\nb.mp3\r\n");
  try {
    playlist->LoadFromFile(Path("long.m3u"));
    FAIL() << "loaded";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Error loading playlist: Error loading " + Path("long.m3u") + ": Line 2 of \"" +
                               Path("long.m3u") + "\" is too long (2097152 bytes; at most 1048576)");
  }
  // The error came from a load into a playlist that already had an entry, and that entry is still
  // there.
  EXPECT_EQ(Titles(playlist), "Kept");
}

// The current folder belongs to the whole process, so relative names must be resolved without
// changing it. The failing include is there so that the error path is covered too.
TEST_F(M3UPlaylistStorageTest, TheCurrentFolderStays) {
  const std::filesystem::path before = std::filesystem::current_path();
  TRef<IPlaylist> playlist = LoadText(CRLFLines({"a.mp3", "#Tessaron INCLUDE missing.m3u"}));
  EXPECT_EQ(std::filesystem::current_path(), before);
  ASSERT_EQ(playlist->GetCount(), 2);
  EXPECT_EQ(playlist->GetItem(0)->AsFile()->GetFilename(), Path("a.mp3"));
}

// Each name, written any way, becomes the one normal path of its file.
TEST_F(M3UPlaylistStorageTest, FileNamesAreNormalPaths) {
  // Backslashes count as separators, and repeated separators and dot segments vanish. A name
  // starting with a separator, of either kind, is absolute and is not put below the playlist's
  // folder. Dots that are part of a name, as in ".hidden" or "..mp3", stay.
  const std::string folder = dir.Path().string();
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain.mp3", folder + "/plain.mp3"},
      {"a/b/c.mp3", folder + "/a/b/c.mp3"},
      {"a\\b.mp3", folder + "/a/b.mp3"},
      {"./a/./b.mp3", folder + "/a/b.mp3"},
      {"a//b.mp3", folder + "/a/b.mp3"},
      {"a/../b.mp3", folder + "/b.mp3"},
      {"../up.mp3", dir.Path().parent_path().string() + "/up.mp3"},
      {"a/b/", folder + "/a/b/"},
      {"/srv/audio/x.mp3", "/srv/audio/x.mp3"},
      {"/srv//audio/./y.mp3", "/srv/audio/y.mp3"},
      {"/srv/audio/../z.mp3", "/srv/z.mp3"},
      {"//srv/w.mp3", "/srv/w.mp3"},
      {"\\srv\\audio\\v.mp3", "/srv/audio/v.mp3"},
      {"/srv/.hidden/..mp3", "/srv/.hidden/..mp3"},
  };
  std::string text;
  for (const auto& [line, expected] : cases) text += line + "\r\n";
  TRef<IPlaylist> playlist = LoadText(text);
  ASSERT_EQ(playlist->GetCount(), int32_t(cases.size()));
  for (size_t i = 0; i < cases.size(); ++i) {
    // The expected path is normalised as well, so the comparison does not depend on how the
    // temporary folder itself is spelled.
    const std::string expected = std::filesystem::path(cases[i].second).lexically_normal().string();
    EXPECT_EQ(playlist->GetItem(int32_t(i))->AsFile()->GetFilename(), expected) << cases[i].first;
  }
}

struct TDirectiveCase {
  const char* Name;
  std::vector<std::string> Lines;
  // The description of the playlist; "$" stands for the test's folder.
  std::string Expected;
};

TEST_F(M3UPlaylistStorageTest, Directives) {
  // Asks a fresh stream item for its default length instead of writing a number into the
  // expectation, so the case holds when that default changes.
  TRef<IPlaylistItem> stream = CreatePlaylistItemByClassID(inst, "Stream");
  const std::string streamDefault = std::to_string(static_cast<long long>(stream->GetDuration()));
  // Durations are described in whole seconds: 1:02:03.5 is 3600 + 120 + 3.5 and appears as 3723.
  // The keyword is case-sensitive and needs a blank or tab after it, so "#tessaron BREAK" and
  // "#TessaronBREAK" are mere comments. An end directive closes the innermost open level whatever
  // its own name says, so ENDREGION also ends a container.
  const std::vector<TDirectiveCase> cases = {
      {"backslashes", {"music\\a.mp3"}, "File | $/music/a.mp3\n"},
      {"dot segments", {"./x/../b.mp3"}, "File | $/b.mp3\n"},
      {"locations with a scheme", {"rtsp://host/live", "ftp://host/a.mp3", "mms+x://h//y"},
       "File | rtsp://host/live\nFile | ftp://host/a.mp3\nFile | mms+x://h//y\n"},
      {"stream without duration", {"#Tessaron STREAM - [Radio] http://x.org/r"},
       "Stream | Radio |  | " + streamDefault + " | http://x.org/r\n"},
      {"stream titled by its URL", {"#Tessaron STREAM 5 http://x.org/r"}, "Stream | http://x.org/r |  | 5 | http://x.org/r\n"},
      {"dummy", {"#Tessaron DUMMY 90 Top"}, "Dummy | Top |  | 90\n"},
      {"bare dummy", {"#Tessaron DUMMY"}, "Dummy | Dummy |  | 0\n"},
      {"dummy with a duration that is no time", {"#Tessaron DUMMY soon Later"}, "Dummy | Later |  | 0\n"},
      {"silence", {"#Tessaron SILENCE 1:02:03.5 Long"}, "Silence | Long |  | 3723\n"},
      {"break", {"#Tessaron BREAK"}, "Break | BREAK |  | 0\n"},
      {"command without title", {"#Tessaron COMMAND PLAYER 1 START"}, "Command | COMMAND |  | 0 | PLAYER 1 START\n"},
      {"blank-split info",
       {"#EXTINF:SPL:The Artist|Title|100|x|0|0|0", "#Tessaron SILENCE 7 Old"},
       "Silence | Artist | The | 7\n"},
      {"info with too few fields", {"#EXTINF:SPL:A|B|100", "#Tessaron SILENCE 7 Old"}, "Silence | Old |  | 7\n"},
      {"info with a length", {"#EXTINF:SPL:A|B|12,5||||", "#Tessaron SILENCE 7 Old"}, "Silence | B | A | 12\n"},
      {"no database",
       {"#Tessaron ID 1234", "#Tessaron ID 99 {DB}", "a.mp3"},
       "Dummy | Invalid database | Error | 0\nDummy | Invalid database | Error | 0\nFile | $/a.mp3\n"},
      {"each end directive ends the innermost level",
       {"#Tessaron BEGINCONTAINER A", "a.mp3", "#Tessaron ENDREGION", "b.mp3",
        "#Tessaron BEGINCONTAINER B", "c.mp3", "#Tessaron ENDREGIONCONTAINER", "d.mp3"},
       "Container | A |  | 0\n  File | $/a.mp3\nFile | $/b.mp3\nContainer | B |  | 0\n  File | $/c.mp3\nFile | $/d.mp3\n"},
      {"unended container", {"#Tessaron BEGINCONTAINER", "a.mp3"}, "Container | Container |  | 0\n  File | $/a.mp3\n"},
      {"blanks before the keyword", {"#Tessaron \t SILENCE 5 Tabbed", "#Tessaron\tBREAK Tab"},
       "Silence | Tabbed |  | 5\nBreak | Tab |  | 0\n"},
      {"other comments", {"#EXTM3U", "#Tessaron", "#Tessaron UNKNOWN thing", "#tessaron BREAK", "#TessaronBREAK"}, ""},
  };
  for (const TDirectiveCase& c : cases) {
    SCOPED_TRACE(c.Name);
    std::string text;
    for (const std::string& line : c.Lines) text += line + "\n";
    std::string expected = c.Expected;
    // Replaces the placeholders one at a time, searching from the start again after each. This
    // relies on the folder's path containing no "$" itself, or the loop would not end.
    for (size_t at; (at = expected.find('$')) != std::string::npos;) expected.replace(at, 1, dir.Path().string());
    EXPECT_EQ(DescribePlaylist(LoadText(text)), expected);
  }
}

// Directives are held back until an item takes them and are then used up. Text after the fixed
// time is ignored, and an unknown type is dropped without disturbing the fixed time already
// pending. "red" is no colour in the expected notation, so the last item gets its type but stays
// uncoloured.
TEST_F(M3UPlaylistStorageTest, ColourTypeAndFixedTimeGoToTheNextItemOnly) {
  TRef<IPlaylist> playlist = LoadText(CRLFLines({
      "#Tessaron COLOR #FF0000",
      "#Tessaron BREAK News",
      "#Tessaron FIXTIME 14:00:00 with a note",
      "#Tessaron TYPE Nonsense",
      "a.mp3",
      "b.mp3",
      "#Tessaron COLOR red",
      "#Tessaron TYPE Promo",
      "#Tessaron SILENCE 3",
  }));
  ASSERT_EQ(playlist->GetCount(), 4);
  TRef<IPlaylistItem> news = playlist->GetItem(0);
  EXPECT_EQ(news->GetObjectClassID(), "Break");
  EXPECT_EQ(news->GetTitle(), "News");
  EXPECT_TRUE(news->GetColored());
  EXPECT_EQ(ColorToHTML(news->GetColor()), "#FF0000");
  EXPECT_EQ(playlist->GetItem(1)->GetTiming(), timHard);
  EXPECT_EQ(Clock(playlist->GetItem(1)->GetFixTime()), "14:00:00");
  EXPECT_FALSE(playlist->GetItem(1)->GetColored());
  EXPECT_EQ(playlist->GetItem(2)->GetTiming(), timNormal);
  EXPECT_EQ(playlist->GetItem(3)->GetItemType(), pitPromo);
  EXPECT_FALSE(playlist->GetItem(3)->GetColored());
}

// Duration is in seconds but the cue fields are milliseconds: 1500 becomes 1.5 and 190000 becomes
// 190. The negative ramp gives 0, and a field after the last cue position does no harm. In the
// second info line none of the values is a number, so the silence keeps its 7 seconds.
TEST_F(M3UPlaylistStorageTest, ExtendedInfoSetsCuePositions) {
  TRef<IPlaylist> playlist = LoadText(CRLFLines({
      "#EXTINF:SPL:Artist|Title|200.5|unused|1500|-3000|190000|more",
      "#Tessaron SILENCE 7 Old",
      "#EXTINF:SPL:Artist|Title|x|unused|a|b|c",
      "#Tessaron SILENCE 7 Other",
  }));
  ASSERT_EQ(playlist->GetCount(), 2);
  TRef<IPlaylistItem> item = playlist->GetItem(0);
  EXPECT_DOUBLE_EQ(item->GetDuration(), 200.5);
  EXPECT_DOUBLE_EQ(item->GetCuePosition(ptCueIn), 1.5);
  EXPECT_DOUBLE_EQ(item->GetCuePosition(ptRamp1), 0);
  EXPECT_DOUBLE_EQ(item->GetCuePosition(ptFadeOut), 190);
  EXPECT_DOUBLE_EQ(playlist->GetItem(1)->GetDuration(), 7);
  EXPECT_DOUBLE_EQ(playlist->GetItem(1)->GetCuePosition(ptCueIn), 0);
}

// A plain "#EXTINF:" line stands for the next file while that file cannot
// be read: its length and text (artist and title apart at " - "); an
// unknown length (-1) gives nothing, and the line is the next file's only.
TEST_F(M3UPlaylistStorageTest, APlainExtInfLineStandsForAFileThatCannotBeRead) {
  // None of the files below "away" exists, so the info line is the only source for length and
  // text. Without usable info the title is the file name without folder and extension, as for
  // "stream" and "plain". The info before the silence is not applied, since a silence is no file.
  TRef<IPlaylist> playlist = LoadText(CRLFLines({
      "#EXTM3U",
      "#EXTINF:215,Slow",
      "away/slow.wav",
      "#EXTINF:181.5,The Band - A Song",
      "away/song.wav",
      "#EXTINF:-1,Endless",
      "away/stream.wav",
      "away/plain.wav",
      "#EXTINF:60,Not a file",
      "#Tessaron SILENCE 7 Quiet",
  }));
  ASSERT_EQ(playlist->GetCount(), 5);
  struct TCase {
    double Duration;
    const char* Artist;
    const char* Title;
  };
  const TCase cases[] = {{215, "", "Slow"}, {181.5, "The Band", "A Song"}, {0, "", "stream"}, {0, "", "plain"}, {7, "", "Quiet"}};
  for (int i = 0; i < 5; ++i) {
    TRef<IPlaylistItem> item = playlist->GetItem(i);
    // Counts a negative duration as 0, so the check does not depend on how an unknown length is
    // expressed.
    EXPECT_DOUBLE_EQ(std::max<double>(0, item->GetDuration()), cases[i].Duration) << i;
    EXPECT_EQ(item->GetArtist(), cases[i].Artist) << i;
    EXPECT_EQ(item->GetTitle(), cases[i].Title) << i;
  }
}

// A failing line costs only itself: its place is taken by an error item whose title quotes the
// line, and loading goes on. The lines fail for different reasons: a time beyond the day, a length
// out of range, an item its container refuses, and a region number of 0.
TEST_F(M3UPlaylistStorageTest, ALineThatFailsBecomesAnErrorItem) {
  TRef<IPlaylist> playlist = LoadText(CRLFLines({
      "#Tessaron FIXTIME 25:00:00",
      "a.mp3",
      "#Tessaron DUMMY 99999999999 Big",
      "#Tessaron BEGINCONTAINER Box",
      "#Tessaron BREAK Inside",
      "#Tessaron ENDCONTAINER",
      "#Tessaron BEGINREGIONCONTAINER R",
      "#Tessaron BEGINREGION 0",
      "zero.mp3",
      "#Tessaron ENDREGION",
      "#Tessaron ENDREGIONCONTAINER",
      "b.mp3",
  }));
  std::vector<std::string> titles;
  for (int32_t i = 0; i < playlist->GetCount(); ++i) titles.push_back(playlist->GetItem(i)->GetTitle());
  // The report about the break stands before "Box", though the line stood inside it. The file
  // after the refused region does not appear at this level.
  ASSERT_EQ(titles, (std::vector<std::string>{"M3U IMPORT ERROR: #Tessaron FIXTIME 25:00:00", "a",
                                              "M3U IMPORT ERROR: #Tessaron DUMMY 99999999999 Big",
                                              "M3U IMPORT ERROR: #Tessaron BREAK Inside", "Box", "R",
                                              "M3U IMPORT ERROR: #Tessaron BEGINREGION 0", "b"}));
  TRef<IPlaylistItem> error = playlist->GetItem(0);
  EXPECT_EQ(error->GetObjectClassID(), "Dummy");
  EXPECT_FALSE(ErrorMessage(error).empty());
  // The failed fixed time is not kept for the next item.
  EXPECT_EQ(playlist->GetItem(1)->GetTiming(), timNormal);
  EXPECT_FALSE(ErrorMessage(playlist->GetItem(2)).empty());
  // A container takes only cueable items: the report of the refused break
  // goes to the outer playlist rather than being lost.
  EXPECT_NE(ErrorMessage(playlist->GetItem(3)).find("Inside"), std::string::npos);
  // The refused break left nothing behind in the container, neither itself nor its error item.
  EXPECT_EQ(Supports<IContainerPlaylistItem>(playlist->GetItem(4))->GetPlaylist()->GetCount(), 0);
  EXPECT_FALSE(ErrorMessage(playlist->GetItem(6)).empty());
}

// The check has to recognise the file and not its spelling, so the second include takes a detour
// through "sub/..". Both includes become error items, and the entries around them are loaded as
// usual.
TEST_F(M3UPlaylistStorageTest, APlaylistThatIncludesItself) {
  Write("self.m3u", CRLFLines({"x.mp3", "#Tessaron INCLUDE self.m3u", "#Tessaron INCLUDE ./sub/../self.m3u", "y.mp3"}));
  TRef<IPlaylist> self = Load("self.m3u");
  ASSERT_EQ(self->GetCount(), 4);
  EXPECT_EQ(self->GetItem(1)->GetTitle(), "M3U IMPORT ERROR: #Tessaron INCLUDE self.m3u");
  EXPECT_NE(ErrorMessage(self->GetItem(1)).find("includes itself"), std::string::npos);
  EXPECT_EQ(self->GetItem(2)->GetTitle(), "M3U IMPORT ERROR: #Tessaron INCLUDE ./sub/../self.m3u");
  EXPECT_EQ(self->GetItem(3)->GetTitle(), "y");

  // Through a second file: that file's include of the first is the error,
  // and the first takes the second's other entries.
  Write("first.m3u", CRLFLines({"one.mp3", "#Tessaron INCLUDE sub/second.m3u", "three.mp3"}));
  // Names in an included list are relative to that list's own folder: "two.mp3" is found below
  // "sub", and the first list is reached with "../".
  Write("sub/second.m3u", CRLFLines({"two.mp3", "#Tessaron INCLUDE ../first.m3u"}));
  TRef<IPlaylist> first = Load("first.m3u");
  ASSERT_EQ(first->GetCount(), 4);
  EXPECT_EQ(first->GetItem(1)->AsFile()->GetFilename(), Path("sub/two.mp3"));
  EXPECT_EQ(first->GetItem(2)->GetTitle(), "M3U IMPORT ERROR: #Tessaron INCLUDE ../first.m3u");
  EXPECT_NE(ErrorMessage(first->GetItem(2)).find("includes itself"), std::string::npos);
  EXPECT_EQ(first->GetItem(3)->GetTitle(), "three");

  // Loading the second on its own reads the first, whose include of the
  // second is then the error.
  TRef<IPlaylist> second = Load("sub/second.m3u");
  // The same two files entered from the other side: two, one, the refused include of the second
  // list, three.
  ASSERT_EQ(second->GetCount(), 4);
  EXPECT_EQ(second->GetItem(2)->GetTitle(), "M3U IMPORT ERROR: #Tessaron INCLUDE sub/second.m3u");
}

// The inner list is included twice at the outer level and once in a container. This shows that
// includes are read afresh each time and that their entries join whichever list is being filled at
// that point.
TEST_F(M3UPlaylistStorageTest, IncludedEntriesKeepTheirOrderAndBecomeEntriesOfTheIncludingList) {
  Write("inner.m3u", CRLFLines({"#Tessaron SILENCE 60 B", "#Tessaron COLOR #00FF00", "#Tessaron SILENCE 30 C"}));
  Write("outer.m3u", CRLFLines({"#Tessaron SILENCE 10 A", "#Tessaron INCLUDE inner.m3u", "#Tessaron SILENCE 5 D",
                                "#Tessaron INCLUDE inner.m3u", "#Tessaron BEGINCONTAINER Box",
                                "#Tessaron INCLUDE inner.m3u", "#Tessaron ENDCONTAINER"}));
  TRef<IPlaylist> outer = Load("outer.m3u");
  ASSERT_EQ(outer->GetCount(), 7);
  const char* const titles[] = {"A", "B", "C", "D", "B", "C", "Box"};
  std::set<std::string> ids;
  for (int32_t i = 0; i < 7; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(outer->GetItem(i)->GetTitle(), titles[i]);
    TRef<IPlaylistItemMetadata> metadata = outer->GetMetadata(i);
    ASSERT_TRUE(metadata);
    // Looking up metadata by item and by position must give the same object; otherwise the moved
    // entry would still be tied to another list.
    EXPECT_EQ(outer->GetMetadataOfItem(outer->GetItem(i)).get(), metadata.get());
    EXPECT_FALSE(metadata->GetUniqueID().empty());
    ids.insert(metadata->GetUniqueID());
  }
  // The same file included twice gives entries of their own.
  EXPECT_EQ(ids.size(), 7u);
  EXPECT_NE(outer->GetItem(1).get(), outer->GetItem(4).get());
  // The directives of the included file went to its entries only.
  EXPECT_FALSE(outer->GetItem(1)->GetColored());
  EXPECT_TRUE(outer->GetItem(2)->GetColored());
  // The moved entries are timed in the including list.
  const TTimeValue offsets[] = {0, 10, 70, 100, 105, 165, 195};
  for (int32_t i = 0; i < 7; ++i) EXPECT_NEAR(outer->GetMetadata(i)->GetOffset(), offsets[i], 1e-6) << i;
  // The container counts with the length of its content, 60 + 30 = 90, for a total of 285.
  EXPECT_NEAR(outer->GetDuration(), 195 + 90, 1e-6);
  // Inside a container the included entries are the container's.
  TRef<IPlaylist> box = Supports<IContainerPlaylistItem>(outer->GetItem(6))->GetPlaylist();
  ASSERT_EQ(box->GetCount(), 2);
  EXPECT_EQ(box->GetItem(0)->GetTitle(), "B");
  EXPECT_EQ(box->GetItem(1)->GetTitle(), "C");
  EXPECT_TRUE(box->GetMetadata(1));
}

// Loads the same file twice, first with the instance's databases alone and then with a reference
// database as well, so the two descriptions show exactly what the reference changes.
TEST_F(M3UPlaylistStorageTest, DatabaseItems) {
  auto database = [&](const std::string& iID) {
    TRef<TFakeM3UDatabase> db = CreateObject<TFakeM3UDatabase>(inst);
    db->fID = iID;
    return db;
  };
  TRef<TFakeM3UDatabase> first = database("first");
  TRef<TFakeM3UDatabase> second = database("second");
  // With this option set, IDs for this database go through CreatePlaylistItemEx, visible as
  // "external 8" in the description.
  second->fOptions.Include(dboUseExternalIDs);
  TRef<TFakeM3UDatabase> reference = database("reference");
  reference->fCapabilities.Include(dcReverseLookup);
  instance->fDatabases = TRef<IDatabaseList>(CreateObject<TDatabaseList>(inst));
  // The order counts: an ID without a database name is answered by the first one in the list.
  instance->fDatabases->Add(TRef<IInterface>(first.get()));
  instance->fDatabases->Add(TRef<IInterface>(second.get()));

  Write("db.m3u", CRLFLines({
                      "#Tessaron ID 7",
                      "#Tessaron ID 8 second",
                      "#Tessaron ID 9 nowhere",
                      "#Tessaron COLOR #FF0000",
                      "#Tessaron ID bad",
                      "#Tessaron ID 10 first",
                      "known.mp3",
                      "other.mp3",
                  }));
  TRef<IPlaylist> playlist = Load("db.m3u");
  // A database name that is not in the list and an ID that raises both give an error dummy.
  // Without a reference database "known.mp3" is an ordinary file entry.
  EXPECT_EQ(DescribePlaylist(playlist), "Silence | first: 7 |  | 0\n"
                                        "Silence | second: external 8 |  | 0\n"
                                        "Dummy | Invalid database | Error | 0\n"
                                        "Dummy | No item bad | Error | 0\n"
                                        "Silence | first: 10 |  | 0\n"
                                        "File | " + Path("known.mp3") + "\n"
                                        "File | " + Path("other.mp3") + "\n");
  // An error item leaves the pending colour to the next item.
  EXPECT_FALSE(playlist->GetItem(3)->GetColored());
  EXPECT_TRUE(playlist->GetItem(4)->GetColored());

  // A reference database takes the IDs without a database and answers for files it knows.
  playlist->LoadFromFileEx(Path("db.m3u"), TRef<IDatabase>(reference.get()), nullptr);
  // The reference replaces only the default: ID 7 and the known file now come from it, while IDs
  // that name "second" or "first" still go to those databases.
  SettleDispatcher(inst);
  EXPECT_EQ(DescribePlaylist(playlist), "Silence | reference: 7 |  | 0\n"
                                        "Silence | second: external 8 |  | 0\n"
                                        "Dummy | Invalid database | Error | 0\n"
                                        "Dummy | No item bad | Error | 0\n"
                                        "Silence | first: 10 |  | 0\n"
                                        "Silence | reference: file |  | 0\n"
                                        "File | " + Path("other.mp3") + "\n");
}

// The files include one another in a row without any cycle, so the check for lists that include
// themselves does not apply and only the depth limit can stop the load.
TEST_F(M3UPlaylistStorageTest, IncludesEndAtALimitedDepth) {
  const int files = 40;
  for (int i = 0; i < files; ++i)
    Write("chain" + std::to_string(i) + ".m3u",
          CRLFLines({"file" + std::to_string(i) + ".mp3", "#Tessaron INCLUDE chain" + std::to_string(i + 1) + ".m3u"}));
  TRef<IPlaylist> playlist = Load("chain0.m3u");
  ASSERT_GT(playlist->GetCount(), 2);
  // Without a limit there would be at least one entry for each of the 40 files, so a smaller count
  // proves that the chain was cut.
  ASSERT_LT(playlist->GetCount(), files);
  // Each file names its song first and its include second, so the refused include is the last
  // entry of the flattened list.
  TRef<IPlaylistItem> last = playlist->GetItem(playlist->GetCount() - 1);
  // Searching backwards from position 0 can only match at the start, so this is a test for the
  // prefix.
  EXPECT_EQ(last->GetTitle().rfind("M3U IMPORT ERROR: #Tessaron INCLUDE chain", 0), 0u);
  EXPECT_NE(ErrorMessage(last).find("too deeply"), std::string::npos);
}

TEST_F(M3UPlaylistStorageTest, ContainersEndAtALimitedDepth) {
  std::string text;
  for (int i = 0; i < 100; ++i) text += "#Tessaron BEGINCONTAINER\n";
  text += "a.mp3\n";
  TRef<IPlaylist> playlist = LoadText(text);
  // 32 containers inside each other; each deeper one is an error item.
  int depth = 0;
  // Walks down through the last entry of each level. At the outer level the container stands
  // behind the error items, and in the innermost one the last entry is the song, which is no
  // container and ends the walk.
  for (TRef<IPlaylist> level = playlist; level->GetCount() > 0;) {
    TRef<IContainerPlaylistItem> container = Supports<IContainerPlaylistItem>(level->GetItem(level->GetCount() - 1));
    if (!container) break;
    ++depth;
    level = container->GetPlaylist();
  }
  EXPECT_EQ(depth, 32);
  // One outermost container plus an error item for each of the 68 that were too deep: 69 entries.
  // The reports gather in the outer list and not in the container being filled.
  EXPECT_EQ(playlist->GetCount(), 1 + 100 - 32);
  EXPECT_NE(ErrorMessage(playlist->GetItem(0)).find("nested too deeply"), std::string::npos);
}

TEST_F(M3UPlaylistStorageTest, EncodingsAndLineEnds) {
  struct TCase {
    const char* Name;
    std::string Bytes;
  };
  // The first line ends with a lone CR and the second with LF, so both kinds of line end are
  // tested together with the encodings.
  const std::string utf8 = "#Tessaron BREAK Grüße\r#Tessaron BREAK €\n";
  // The last case holds bytes that are not valid UTF-8 and has no byte order mark, so it must be
  // read as Windows-1252, where 0x80 is the euro sign. Its literal is split before the "e" because
  // a hexadecimal escape would otherwise swallow that letter as another digit.
  const std::vector<TCase> cases = {
      {"UTF-8", utf8},
      {"UTF-8 with BOM", "\xEF\xBB\xBF" + utf8},
      {"UTF-16", EncodeText(utf8, TTextEncoding::Utf16LE)},
      {"Windows-1252", "#Tessaron BREAK Gr\xFC\xDF" "e\r\n#Tessaron BREAK \x80"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(Titles(LoadText(c.Bytes)), "Grüße €");
  }
}

TEST_F(M3UPlaylistStorageTest, AFileThatCannotBeReadKeepsThePlaylist) {
  TRef<IPlaylist> playlist = LoadText("#Tessaron BREAK Kept\n");
  // A folder with a playlist's name exists but cannot be read as a file, which is a different
  // failure from a missing one.
  std::filesystem::create_directories(dir.Path() / "folder.m3u");
  for (const std::string& name : {Path("missing.m3u"), Path("folder.m3u")}) {
    SCOPED_TRACE(name);
    try {
      playlist->LoadFromFile(name);
      FAIL() << "loaded";
    } catch (const Exception& e) {
      // Only the beginning is compared, as the reason after it depends on the kind of failure.
      EXPECT_EQ(e.Message().rfind("Error loading playlist: Error loading " + name + ": ", 0), 0u) << e.Message();
    }
    EXPECT_EQ(Titles(playlist), "Kept");
  }
}

// Whichever playlist loads the list, the entries become its own: their
// metadata is its and shares its lock, each has an ID of its own, and the
// playlist times them and follows their items' changes.
TEST_F(M3UPlaylistStorageTest, LoadedEntriesBecomeTheLoadingPlaylistsOwn) {
  Write("list.m3u", CRLFLines({"#Tessaron SILENCE 60 A", "#Tessaron SILENCE 30 B", "#Tessaron SILENCE 15 C"}));
  // Keeps the container items alive while the test works with their content playlists; the last
  // case returns only the inner playlist.
  std::vector<TRef<IPlaylistItem>> containers;
  struct TCase {
    const char* Name;
    std::function<TRef<IPlaylist>()> Make;
  };
  // Each entry builds its playlist only when its turn comes. The two playlists that already hold
  // entries show that loading replaces what was there: the titles afterwards are just "A B C".
  const std::vector<TCase> cases = {
      {"a new playlist", [&] { return CreatePlaylist(inst); }},
      {"a playlist with entries",
       [&] {
         TRef<IPlaylist> playlist = CreatePlaylist(inst);
         playlist->Add(TRef<IInterface>(NewItem(inst, "Old", 5)));
         return playlist;
       }},
      {"a playlist that loaded the list before",
       [&] {
         TRef<IPlaylist> playlist = CreatePlaylist(inst);
         playlist->LoadFromFile(Path("list.m3u"));
         return playlist;
       }},
      {"a playlist of cueable items only",
       [&] { return TRef<IPlaylist>(CreateObject<TOnlyCueablePlaylist>(inst).get()); }},
      {"a temporary playlist", [&] { return CreateTemporaryPlaylist(inst); }},
      {"a container's content",
       [&] {
         containers.push_back(CreatePlaylistItemByClassID(inst, "Container"));
         return Supports<IContainerPlaylistItem>(containers.back())->GetPlaylist();
       }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TRef<IPlaylist> playlist = c.Make();
    ASSERT_TRUE(playlist);
    playlist->LoadFromFile(Path("list.m3u"));
    SettleDispatcher(inst);
    ASSERT_EQ(Titles(playlist), "A B C");
    auto* list = dynamic_cast<TPlaylist*>(playlist.get());
    ASSERT_TRUE(list);
    // A temporary playlist is not checked for offsets and durations; ownership, locks and IDs are
    // checked for every kind.
    const bool timed = dynamic_cast<TTemporaryPlaylist*>(list) == nullptr;
    std::set<std::string> ids;
    const TTimeValue offsets[] = {0, 60, 90};
    for (int32_t i = 0; i < 3; ++i) {
      SCOPED_TRACE(i);
      TRef<IPlaylistItemMetadata> metadata = playlist->GetMetadata(i);
      auto* own = FastCast<TPlaylistItemMetadata>(metadata.get());
      ASSERT_TRUE(own);
      // The owner is compared as a TPersistentList, so the playlist pointer is converted to that
      // base class first.
      EXPECT_EQ(own->GetOwner(), static_cast<TPersistentList*>(list));
      EXPECT_TRUE(SameObject(own->GetLock(), list->GetLock()));
      EXPECT_EQ(playlist->GetMetadataOfItem(playlist->GetItem(i)).get(), metadata.get());
      // 38 characters is the length of a GUID in text form with its braces: 36 and 2.
      EXPECT_EQ(metadata->GetUniqueID().size(), 38u) << metadata->GetUniqueID();
      ids.insert(metadata->GetUniqueID());
      if (timed) { EXPECT_NEAR(metadata->GetOffset(), offsets[i], 1e-6); }
    }
    EXPECT_EQ(ids.size(), 3u);
    if (!timed) continue;
    // 60 + 30 + 15 is 105. Once A is shortened to 10, B starts at 10 and the total falls to 55.
    EXPECT_NEAR(playlist->GetDuration(), 105, 1e-6);
    // The playlist follows its items.
    playlist->GetItem(0)->SetDuration(10);
    // The change reaches the playlist as a message, so the new offsets can be relied on only after
    // the dispatcher has settled.
    SettleDispatcher(inst);
    EXPECT_NEAR(playlist->GetMetadata(1)->GetOffset(), 10, 1e-6);
    EXPECT_NEAR(playlist->GetDuration(), 55, 1e-6);
  }
}

// An entry must stay on one line, so CR and LF in the title each become a blank, which is why two
// stand between the words. The length 12.9 is cut to 12. The infinite silence gets no line, and an
// empty playlist gives an empty file without a header.
TEST_F(M3UPlaylistStorageTest, ExportWritesOneLinePerEntry) {
  TRef<IPlaylist> playlist = CreatePlaylist(inst);
  TRef<IPlaylistItem> silence = NewItem(inst, "Two\r\nlines", 12.9);
  playlist->Add(TRef<IInterface>(silence));
  TRef<IPlaylistItem> live = CreatePlaylistItemByClassID(inst, "InfiniteSilence");
  // The item is added only if the factory could make one; the expected text is the same either
  // way.
  if (live) playlist->Add(TRef<IInterface>(live));
  EXPECT_EQ(Save(playlist, "out.m3u"), CRLFLines({"#Tessaron SILENCE 12 Two  lines"}));
  EXPECT_EQ(Save(CreatePlaylist(inst), "empty.m3u"), "");
}

TEST_F(M3UPlaylistStorageTest, StorageClasses) {
  TRef<IFactory> factory = inst->GetFactory();
  std::vector<std::string> importers, exporters;
  for (auto& c : factory->GetClasses(IPlaylistImporter::IID)) importers.push_back(c->GetClassID());
  for (auto& c : factory->GetClasses(IPlaylistExporter::IID)) exporters.push_back(c->GetClassID());
  // Compared as ordered lists, so this fixes the order in which the factory returns the classes as
  // well as the set of them.
  EXPECT_EQ(importers, (std::vector<std::string>{"QPXImport", "QXDImport", "M3UImport"}));
  EXPECT_EQ(exporters, (std::vector<std::string>{"QXPExport", "M3UExport", "HTMLExport", "CustomTextExport"}));

  struct TCase {
    const TGUID* Role;
    const char* ID;
    const char* Description;
    std::vector<std::string> Accepts;
    std::string Filter;
  };
  const std::vector<TCase> cases = {
      {&IPlaylistImporter::IID, "QXDImport", "QXD Import", {"qxd", "QXT"},
       "Vantor PELLADO desktop (*.qxd)=*.qxd\nVantor PELLADO desktop template (*.qxt)=*.qxt"},
      {&IPlaylistImporter::IID, "M3UImport", "M3U Import", {"m3u", "M3U"}, "M3U playlist (*.m3u)=*.m3u"},
      {&IPlaylistExporter::IID, "M3UExport", "M3U Export", {"m3u"}, "M3U playlist (*.m3u)=*.m3u"},
      {&IPlaylistExporter::IID, "HTMLExport", "HTML Export", {"html", "Html"},
       "Printable HTML File (*.html)=*.html"},
      {&IPlaylistExporter::IID, "CustomTextExport", "Custom Text File Export", {"txt", "TXT"},
       "Custom Text File (*.txt)=*.txt"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.ID);
    TRef<IFileStorageClass> storage = Supports<IFileStorageClass>(FindFactoryClass(factory, *c.Role, c.ID));
    ASSERT_TRUE(storage);
    EXPECT_EQ(storage->GetClassDescription(), c.Description);
    for (const std::string& extension : c.Accepts) EXPECT_TRUE(storage->SupportsExtension(extension));
    // "qxp" belongs to another format, and extensions are given without the dot, so ".m3u" is
    // refused even by the M3U classes.
    EXPECT_FALSE(storage->SupportsExtension("qxp"));
    EXPECT_FALSE(storage->SupportsExtension(".m3u"));
    TRef<IStrings> filter = storage->GetFileFilter();
    std::string lines;
    // Joins the filter entries with line breaks, none at the end, so a class with two patterns can
    // be compared with a single string.
    for (int32_t i = 0; i < filter->GetCount(); ++i) lines += (i ? "\n" : "") + filter->GetItem(i);
    EXPECT_EQ(lines, c.Filter);
  }
}

}  // namespace
}  // namespace tessaron::test
