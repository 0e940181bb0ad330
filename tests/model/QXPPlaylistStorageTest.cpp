// The ".qxp" playlist file: round trips, older forms, unreadable files and
// the storage classes' answers.
#include "model/QXPPlaylistStorage.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <mutex>
#include <thread>

#include "framework/PersistentList.h"
#include "framework/PersistentStorage.h"
#include "framework/SXMLDocument.h"
#include "framework/VirtualClock.h"
#include "interfaces/PlaylistItem.h"
#include "model/PlaylistItemFactory.h"
#include "model/PlaylistTestSupport.h"
#include "model/QXDPlaylistImporter.h"
#include "support/TestSupport.h"

namespace tessaron {
namespace {

using namespace test;

// Lines joined as the indented writer joins them.
std::string Document(std::initializer_list<const char*> iLines) {
  std::string text;
  // Each line gets its line break, the last one included, so a text built here ends in CR LF. The
  // tests compare saved files byte for byte, which makes that final break part of the expected
  // form.
  for (const char* line : iLines) text += std::string(line) + "\r\n";
  return text;
}

class QXPPlaylistStorageTest : public ::testing::Test {
 protected:
  // Members are built in this order and destroyed in reverse. The virtual clock is therefore in
  // force before the instance exists and until after it is gone.
  TVirtualClockScope clock{1000000, At(11, 58, 0)};
  TRef<TPlaylistTestInstance> instance = NewPlaylistTestInstance();
  TRef<IInstanceData> inst{instance.get()};
  TTempDir dir;

  // Makes a new playlist on every call and lets a load error pass to the caller. Tests that check
  // what a refused load leaves behind call LoadFromFile themselves on a playlist that already has
  // contents.
  TRef<IPlaylist> LoadText(const std::string& iName, const std::string& iText) {
    WriteFileBytes(dir / iName, iText);
    TRef<IPlaylist> playlist = CreatePlaylist(inst);
    playlist->LoadFromFile(dir / iName);
    return playlist;
  }
  // Returns the bytes as they stand on disk, so a comparison covers the file writing as well as
  // the XML.
  std::string SaveText(const TRef<IPlaylist>& iPlaylist, const std::string& iName) {
    iPlaylist->SaveToFile(dir / iName);
    return ReadFileBytes(dir / iName);
  }
};

// The three entries cover different parts of the form: a played entry with a marker and a flag, a
// hard-timed one with a fix time, and one with non-ASCII text. This is also the exact output
// expected from a save, so a change to attribute order, indentation, decimals or the leaving out
// of unset fields has to be made here too.
const std::string kModern = Document({
    R"(<?xml version="1.0" encoding="UTF-8"?>)",
    R"(<Playlist Title="Morning &amp; more" BaseTime="1899-12-30T06:00:00" Tag="3">)",
    R"(  <PlaylistItem Class="Silence" ID="{11111111-2222-4333-8444-555555555555}" State="History">)",
    R"(    <Title>Jingle</Title>)",
    R"(    <Artist>Station</Artist>)",
    R"(    <Type>Silence</Type>)",
    R"(    <Duration>12.500</Duration>)",
    R"(    <Markers>)",
    R"(      <Marker Type="CueIn" Position="0.500"/>)",
    R"(    </Markers>)",
    R"(    <Flags>)",
    R"(      <Flag Name="Dummy" Value="on"/>)",
    R"(    </Flags>)",
    R"(  </PlaylistItem>)",
    R"(  <PlaylistItem Class="Silence" ID="{AAAAAAAA-2222-4333-8444-555555555555}">)",
    R"(    <Title>News</Title>)",
    R"(    <Type>Silence</Type>)",
    R"(    <Duration>120.000</Duration>)",
    R"(    <Timing>Hard</Timing>)",
    R"(    <FixTime>12:00:00</FixTime>)",
    R"(  </PlaylistItem>)",
    R"(  <PlaylistItem Class="TestBreak" ID="{BBBBBBBB-2222-4333-8444-555555555555}">)",
    R"(    <Title>Break</Title>)",
    R"(    <Comment>Ü and €</Comment>)",
    R"(  </PlaylistItem>)",
    R"(</Playlist>)",
});

TEST_F(QXPPlaylistStorageTest, SavesBackTheSameXML) {
  TRef<IPlaylist> playlist = LoadText("modern.qxp", kModern);
  ASSERT_EQ(playlist->GetCount(), 3);
  EXPECT_EQ(playlist->GetTitle(), "Morning & more");
  EXPECT_EQ(playlist->GetTag(), 3);
  // The file gives the base time with the date 1899-12-30, and it has to read as the bare time of
  // day 06:00.
  EXPECT_NEAR(playlist->GetBaseTime(), TimeOfDay(6, 0, 0), 1e-9);
  EXPECT_EQ(playlist->GetMetadata(0)->GetState(), pisHistory);
  EXPECT_EQ(playlist->GetMetadata(0)->GetFlags(), TPlaylistItemFlags{pifDummy});
  EXPECT_EQ(playlist->GetMetadata(1)->GetUniqueID(), "{AAAAAAAA-2222-4333-8444-555555555555}");
  EXPECT_EQ(playlist->GetItem(1)->GetTiming(), timHard);
  // A round trip alone would miss a field that is dropped or misread the same way in both
  // directions, so the getters above check the loaded values first.
  EXPECT_EQ(SaveText(playlist, "saved.qxp"), kModern);
}

// The file is the playlist's whole XML document, also for an empty
// playlist and for containers inside.
TEST_F(QXPPlaylistStorageTest, TheFileIsThePlaylistsDocument) {
  TRef<IPlaylist> empty = CreatePlaylist(inst);
  TRef<IPlaylist> nested = LoadText("modern.qxp", kModern);
  TRef<IContainerPlaylistItem> container =
      Supports<IContainerPlaylistItem>(CreatePlaylistItemByClassID(inst, "Container"));
  ASSERT_TRUE(container);
  container->SetTitle("Block");
  // The entry goes into the container's own playlist, not into the outer one, which gives the
  // saved document a playlist inside an item.
  container->GetPlaylist()->Add(TRef<IInterface>(NewItem(inst, "Inside", 5).get()));
  nested->Add(TRef<IInterface>(container.get()));
  // The container takes its content's duration when the content's change
  // reaches it through the dispatch thread.
  SettleDispatcher(inst);
  // Guards the comparison below: each playlist is turned into XML twice, and a duration that
  // arrived between the two would make them differ.
  ASSERT_EQ(container->GetDuration(), 5.0);
  for (const TRef<IPlaylist>& playlist : {empty, nested}) {
    TRef<ISXMLDocument> document = CreateXMLDoc();
    document->SetDocumentElement(playlist->SaveAsXML(document, 0));
    // Both passes write to whole.qxp, so the second save must replace the first one's text
    // completely to match.
    EXPECT_EQ(SaveText(playlist, "whole.qxp"), document->GetXMLUTF8(true));
  }
}

TEST_F(QXPPlaylistStorageTest, OlderForms) {
  // Each entry holds a different older spelling. The class may be the element's own name, and
  // MP3File and WAVFile both become File. Repeated Artist elements are joined with a comma, the
  // NoBacktiming option becomes timExcluded, and a FixTime without a Timing element means timHard.
  const std::string old = Document({
      R"(<?xml version="1.0" encoding="UTF-8"?>)",
      R"(<Playlist Title="Old">)",
      R"(  <MP3File ID="{CCCCCCCC-2222-4333-8444-555555555555}" State="Playing">)",
      R"(    <Title>Old song</Title>)",
      R"(    <Artist>First</Artist>)",
      R"(    <Artist>Second</Artist>)",
      R"(    <Duration>180.000</Duration>)",
      R"(    <Options><NoBacktiming/></Options>)",
      R"(  </MP3File>)",
      R"(  <Silence ID="{CCCCCCCC-2222-4333-8444-555555555555}">)",
      R"(    <Title>Top</Title>)",
      R"(    <FixTime>12:00:00</FixTime>)",
      R"(  </Silence>)",
      R"(  <PlaylistItem Class="WAVFile">)",
      R"(    <Title>Wave</Title>)",
      R"(  </PlaylistItem>)",
      R"(</Playlist>)",
  });
  TRef<IPlaylist> playlist = LoadText("old.qxp", old);
  ASSERT_EQ(playlist->GetCount(), 3);
  EXPECT_EQ(playlist->GetItem(0)->GetObjectClassID(), "File");
  EXPECT_EQ(playlist->GetItem(0)->GetArtist(), "First, Second");
  EXPECT_EQ(playlist->GetItem(0)->GetTiming(), timExcluded);
  // Read from a file, an entry is never on air.
  EXPECT_EQ(playlist->GetMetadata(0)->GetState(), pisNormal);
  // The first entry to use an ID keeps it; the later one with the same ID has to change.
  EXPECT_EQ(playlist->GetMetadata(0)->GetUniqueID(), "{CCCCCCCC-2222-4333-8444-555555555555}");
  EXPECT_EQ(playlist->GetItem(1)->GetObjectClassID(), "Silence");
  EXPECT_EQ(playlist->GetItem(1)->GetTiming(), timHard);
  EXPECT_NEAR(playlist->GetItem(1)->GetFixTime(), TimeOfDay(12, 0, 0), 1e-9);
  // A duplicate ID is replaced, a missing one made.
  const std::string second = playlist->GetMetadata(1)->GetUniqueID();
  const std::string third = playlist->GetMetadata(2)->GetUniqueID();
  EXPECT_NE(second, "{CCCCCCCC-2222-4333-8444-555555555555}");
  // A generated ID has the same form as those in the files: 32 hex digits, 4 hyphens and 2 braces
  // make 38 characters.
  EXPECT_EQ(second.size(), 38u);
  EXPECT_EQ(third.size(), 38u);
  EXPECT_EQ(playlist->GetItem(2)->GetObjectClassID(), "File");

  // Saved in today's form, which reads and saves back unchanged.
  const std::string saved = SaveText(playlist, "new.qxp");
  // The tag closes right after the ID, so this also shows that an entry in the normal state is
  // written without a State attribute.
  EXPECT_NE(saved.find(R"(<PlaylistItem Class="File" ID="{CCCCCCCC-2222-4333-8444-555555555555}">)"),
            std::string::npos);
  EXPECT_EQ(saved.find("MP3File"), std::string::npos);
  TRef<IPlaylist> again = LoadText("again.qxp", saved);
  // The replaced and the newly made ID are now in the file, unique and present, so a second load
  // must keep them. Generating them again would make the two texts differ.
  EXPECT_EQ(SaveText(again, "again2.qxp"), saved);
}

TEST_F(QXPPlaylistStorageTest, AnUnreadableFileChangesNothing) {
  TRef<IPlaylist> playlist = LoadText("modern.qxp", kModern);
  // The items pass on the changes of their parts' loads through the dispatch thread.
  SettleDispatcher(inst);
  // Watching starts only after the dispatcher has settled. Otherwise late changes from the first
  // load would end up in the log that must stay empty.
  TChangeObserver observer(inst);
  observer.Watch(playlist.get());
  struct TCase {
    const char* Name;
    // A std::string with an explicit length, because the binary case starts with a zero byte: 4
    // raw bytes plus the 8 characters of " garbage" give 12. Built from a plain literal it would
    // end at once and merely repeat the empty case.
    std::string Bytes;
    std::string Message;
  };
  const std::vector<TCase> cases = {
      {"broken.qxp", "<Playlist><PlaylistItem Class=\"Silence\">", "Error loading playlist: "},
      {"binary.qxp", std::string("\x00\x01\xff\xfe garbage", 12), "Error loading playlist: "},
      {"empty.qxp", "", "Error loading playlist: "},
      {"unknown.qxp", "<Playlist><PlaylistItem Class=\"Nope\"/></Playlist>", "Error loading playlist: Unknown class: Nope"},
      {"missing.qxp", "", "Error loading playlist: "},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // The missing file is the one that is never written, so its load meets a path that does not
    // exist.
    if (std::string(c.Name) != "missing.qxp") WriteFileBytes(dir / c.Name, c.Bytes);
    try {
      playlist->LoadFromFile(dir / c.Name);
      FAIL() << "loaded";
    } catch (const Exception& e) {
      // rfind with position 0 can match only at the start, so this tests for a prefix. The wording
      // of a parser's error may follow it freely.
      EXPECT_EQ(e.Message().rfind(c.Message, 0), 0u) << e.Message();
      // The fixed prefix alone is not enough; some reason has to come after it.
      EXPECT_GT(e.Message().size(), std::string("Error loading playlist: ").size());
    }
    EXPECT_EQ(playlist->GetTitle(), "Morning & more");
    EXPECT_EQ(Titles(playlist), "Jingle News Break");
  }
  EXPECT_TRUE(observer.Log().Types().empty());
  // Titles alone would not show a lost ID, state or marker, so the whole saved text is compared
  // after all the refused loads.
  EXPECT_EQ(SaveText(playlist, "still.qxp"), kModern);
}

TEST_F(QXPPlaylistStorageTest, LoadingReplacesTheContentsInOneChange) {
  TRef<IPlaylist> playlist = CreatePlaylist(inst);
  playlist->Add(TRef<IInterface>(NewItem(inst, "Gone", 10).get()));
  playlist->SetTitle("Before");
  // Delivers the changes from Add and SetTitle before the observer is attached, so that the first
  // entry in its log belongs to the load.
  SettleDispatcher(inst);
  TChangeObserver observer(inst);
  observer.Watch(playlist.get());
  // The extension is in capitals here, and the load must work all the same.
  WriteFileBytes(dir / "modern.QXP", kModern);
  playlist->LoadFromFile(dir / "modern.QXP");
  EXPECT_EQ(Titles(playlist), "Jingle News Break");
  EXPECT_EQ(playlist->GetTitle(), "Morning & more");
  // One change for the load itself (what the items pass on later is theirs).
  ASSERT_FALSE(observer.Log().Types().empty());
  EXPECT_EQ(observer.Log().Types()[0], "PLAYLIST_CHANGE");
  // The change carries the bits for everything, since title, base time and entries are all
  // replaced at once.
  EXPECT_EQ(observer.Bits("PLAYLIST_CHANGE")[0], PERSISTENT_CHANGE_ALL);
}

// Containers nest as deep as in the M3U form; deeper files, and files that
// nest their elements without end, are refused with a clear error instead of
// exhausting the stack.
TEST_F(QXPPlaylistStorageTest, DeepNestingIsRefused) {
  // Each container adds two element levels, its PlaylistItem and the Playlist inside. 128
  // containers thus take 256 levels by themselves, and the elements around and within them go past
  // the XML limit. 127 take 254, and there the container rule is the one expected to answer.
  auto nested = [](int iContainers) {
    std::string xml = "<Playlist>";
    for (int i = 0; i < iContainers; ++i) xml += "<PlaylistItem Class=\"Container\"><Playlist>";
    xml += "<PlaylistItem Class=\"Silence\"><Title>Inside</Title></PlaylistItem>";
    for (int i = 0; i < iContainers; ++i) xml += "</Playlist></PlaylistItem>";
    return xml + "</Playlist>";
  };
  const struct {
    int Containers;
    const char* Error;  // empty: loads
  } cases[] = {
      {1, ""},
      {32, ""},
      {33, "Error loading playlist: Containers are nested too deeply"},
      {127, "Error loading playlist: Containers are nested too deeply"},
      {128, "Error loading playlist: Invalid XML: elements are nested more than 256 levels deep"},
      {10000, "Error loading playlist: Invalid XML: elements are nested more than 256 levels deep"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Containers);
    const std::string text = nested(c.Containers);
    if (!*c.Error) {
      TRef<IPlaylist> playlist = LoadText("deep.qxp", text);
      int depth = 0;
      // Steps down one playlist at a time, counting a level only when the entry is a container.
      // With one container, the first step raises depth to 1, and the second finds the silence
      // item and leaves by break, which skips the increment.
      for (TRef<IPlaylist> level = playlist; level && level->GetCount() == 1; ++depth) {
        TRef<IContainerPlaylistItem> container = Supports<IContainerPlaylistItem>(level->GetItem(0));
        if (!container) {
          EXPECT_EQ(level->GetItem(0)->GetTitle(), "Inside");
          break;
        }
        level = container->GetPlaylist();
      }
      EXPECT_EQ(depth, c.Containers);
      continue;
    }
    // The playlist keeps what it had.
    TRef<IPlaylist> playlist = LoadText("kept.qxp", kModern);
    WriteFileBytes(dir / "deep.qxp", text);
    try {
      playlist->LoadFromFile(dir / "deep.qxp");
      // ADD_FAILURE records the failure and goes on, so the desktop and single-item checks below
      // still run for this case.
      ADD_FAILURE() << "loaded";
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message().rfind(c.Error, 0), 0u) << e.Message();
    }
    EXPECT_EQ(playlist->GetTitle(), "Morning & more");
    // The same playlist in a desktop file.
    WriteFileBytes(dir / "deep.qxd", "<Tessaron><PlaybackControl>" + text + "</PlaybackControl></Tessaron>");
    TRef<IPlaylistImporter> desktop =
        Supports<IPlaylistImporter>(ClassOf<TQXDPlaylistImporter>().CreateInstance(inst));
    ASSERT_TRUE(desktop);
    try {
      desktop->LoadPlaylist(dir / "deep.qxd", nullptr, nullptr);
      ADD_FAILURE() << "loaded";
    } catch (const Exception& e) {
      // The desktop importer is called directly, not through a playlist's LoadFromFile, so its
      // message is expected without the "Error loading playlist: " prefix.
      const std::string unwrapped = std::string(c.Error).substr(std::string("Error loading playlist: ").size());
      EXPECT_EQ(e.Message().rfind(unwrapped, 0), 0u) << e.Message();
    }
    // The same text as the XML of one item (whose outermost container is
    // no entry of a playlist, so one level more is allowed).
    const std::string item = text.substr(std::string("<Playlist>").size(),
                                         text.size() - std::string("<Playlist></Playlist>").size());
    // The rows that load have already left through continue, so 33 is the smallest count that gets
    // here. The cut above removes just the outer Playlist tags, leaving the outermost container as
    // the root element.
    if (c.Containers > TListLoadNesting::kMaxDepth) {
      EXPECT_THROW(CreatePlaylistItemFromXMLString(inst, item), Exception);
    } else {
      EXPECT_TRUE(CreatePlaylistItemFromXMLString(inst, item));
    }
  }
}

// Times and lengths that no file of the program holds are refused with the
// element's name; the playlist keeps what it had.
TEST_F(QXPPlaylistStorageTest, TimesOutOfRangeAreRefused) {
  // The same digits can mean different lengths: 2147483648 without a decimal point is 214.7483648
  // seconds and loads, while 2147483648.0 is seconds and too long. Marker positions are looser
  // below zero, where -2.000 just means not set, yet -1e300 is still refused. For the nested CueIn
  // form the error names CueIn, not the inner Value element.
  const struct {
    const char* Fields;  // inside a silence item
    const char* Error;   // empty: loads
  } cases[] = {
      {"<Duration>12.500</Duration>", ""},
      {"<Duration>-5</Duration>", "Invalid time value in \"Duration\": -5"},
      {"<Duration>-0.001</Duration>", "Invalid time value in \"Duration\": -0.001"},
      {"<Duration>1e308</Duration>", "Invalid time value in \"Duration\": 1e308"},
      {"<Duration>-1e308</Duration>", "Invalid time value in \"Duration\": -1e308"},
      {"<Duration>2147483648</Duration>", ""},  // a whole number this large counts 100-nanosecond units
      {"<Duration>2147483648.0</Duration>", "Invalid time value in \"Duration\": 2147483648.0"},
      {"<Duration>soon</Duration>", ""},  // unreadable text gives the default, as always
      {"<FadeDuration>-1.000</FadeDuration>", "Invalid time value in \"FadeDuration\": -1.000"},
      {"<Markers><Marker Type=\"CueIn\" Position=\"-2.000\"/></Markers>", ""},  // below 0: not set
      {"<Markers><Marker Type=\"CueIn\" Position=\"1e300\"/></Markers>",
       "Invalid time value in \"Position\": 1e300"},
      {"<CueIn><Value>-1e300</Value></CueIn>", "Invalid time value in \"CueIn\": -1e300"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Fields);
    const std::string text =
        std::string("<Playlist><PlaylistItem Class=\"Silence\"><Title>T</Title>") + c.Fields + "</PlaylistItem></Playlist>";
    TRef<IPlaylist> playlist = LoadText("kept.qxp", kModern);
    WriteFileBytes(dir / "range.qxp", text);
    if (!*c.Error) {
      playlist->LoadFromFile(dir / "range.qxp");
      // One entry in place of the three from kModern shows that the new file really was taken.
      EXPECT_EQ(playlist->GetCount(), 1);
      continue;
    }
    try {
      playlist->LoadFromFile(dir / "range.qxp");
      ADD_FAILURE() << "loaded";
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), std::string("Error loading playlist: ") + c.Error);
    }
    EXPECT_EQ(playlist->GetTitle(), "Morning & more");
  }
  // The key/value form is checked the same way.
  EXPECT_THROW(CreatePlaylistItemFromPersistentObject(
                   inst, PersistentStorageFromJSON(R"({"Class":"Silence","Duration":-1e308})")->AsObject()),
               EConvertError);
}

// Lengths within the range add up to a finite length however many there are.
TEST_F(QXPPlaylistStorageTest, ContainerLengthsStayFinite) {
  std::string text = "<Playlist><PlaylistItem Class=\"Container\"><Playlist>";
  for (int i = 0; i < 1000; ++i)
    text += "<PlaylistItem Class=\"Silence\"><Duration>2147483647.000</Duration></PlaylistItem>";
  text += "</Playlist></PlaylistItem></Playlist>";
  TRef<IPlaylist> playlist = LoadText("long.qxp", text);
  ASSERT_EQ(playlist->GetCount(), 1);
  const double length = playlist->GetItem(0)->GetDuration();
  EXPECT_TRUE(std::isfinite(length));
  // The sum is 2147483647000, far below 2^53, so a double holds it and every partial sum exactly.
  EXPECT_DOUBLE_EQ(length, 1000 * 2147483647.0);
}

TEST_F(QXPPlaylistStorageTest, StorageClasses) {
  TRef<IFactory> factory = inst->GetFactory();
  TFactoryClassList importers = factory->GetClasses(IPlaylistImporter::IID);
  TFactoryClassList exporters = factory->GetClasses(IPlaylistExporter::IID);
  // Exactly one class of each kind must be registered, which also makes the index 0 used from here
  // on valid.
  ASSERT_EQ(importers.size(), 1u);
  ASSERT_EQ(exporters.size(), 1u);
  // The two IDs are spelled differently, QPXImport here and QXPExport for the exporter. Code that
  // looks a class up by its ID depends on these exact spellings.
  EXPECT_EQ(importers[0]->GetClassID(), "QPXImport");
  EXPECT_EQ(importers[0]->GetClassDescription(), "QXP Import");
  EXPECT_EQ(importers[0]->GetClassTypeDescription(), "Playlist import filter");
  EXPECT_EQ(exporters[0]->GetClassID(), "QXPExport");
  EXPECT_EQ(exporters[0]->GetClassDescription(), "QXP Export");
  EXPECT_EQ(exporters[0]->GetClassTypeDescription(), "Playlist export filter");
  for (const TFactoryClassList* list : {&importers, &exporters}) {
    TRef<IFileStorageClass> storage = Supports<IFileStorageClass>((*list)[0]);
    ASSERT_TRUE(storage);
    EXPECT_TRUE(storage->SupportsExtension("qxp"));
    EXPECT_TRUE(storage->SupportsExtension("QxP"));
    // The extension is passed without its dot, in either case; with the dot it does not match.
    EXPECT_FALSE(storage->SupportsExtension(".qxp"));
    EXPECT_FALSE(storage->SupportsExtension("m3u"));
    TRef<IStrings> filter = storage->GetFileFilter();
    ASSERT_EQ(filter->GetCount(), 1);
    EXPECT_EQ(filter->GetName(0), "Vantor PELLADO single playlist (*.qxp)");
    EXPECT_EQ(filter->GetValueFromIndex(0), "*.qxp");
  }
}

TEST_F(QXPPlaylistStorageTest, LoadFromText) {
  TRef<IPlaylist> playlist = LoadQXPPlaylistFromXML(inst, kModern);
  EXPECT_EQ(Titles(playlist), "Jingle News Break");
  // An XML declaration with no root element holds no playlist and has to throw, not give an empty
  // one.
  EXPECT_THROW(LoadQXPPlaylistFromXML(inst, "<?xml version=\"1.0\"?>"), Exception);
}

}  // namespace
}  // namespace tessaron

namespace tessaron {
namespace {

using namespace test;

// Saving a playlist file: two saves of one file at once leave one whole
// version, a linked file is written through its link, and the file keeps
// its mode.
class QXPPlaylistSaveTest : public ::testing::Test {
 protected:
  TVirtualClockScope clock{1000000, At(11, 58, 0)};
  TRef<TPlaylistTestInstance> instance = NewPlaylistTestInstance();
  TRef<IInstanceData> inst{instance.get()};
  TTempDir dir;

  // Entries are named after the title and their index, so Playlist("Day", 3) holds Day0, Day1 and
  // Day2.
  TRef<IPlaylist> Playlist(const std::string& iTitle, int iItems) {
    TRef<IPlaylist> playlist = CreatePlaylist(inst);
    playlist->SetTitle(iTitle);
    for (int i = 0; i < iItems; ++i) playlist->Add(TRef<IInterface>(NewItem(inst, iTitle + std::to_string(i), 10).get()));
    return playlist;
  }
  std::string Saved(const TRef<IPlaylist>& iPlaylist, const std::string& iName) {
    iPlaylist->SaveToFile(dir / iName);
    return ReadFileBytes(dir / iName);
  }
};

TEST_F(QXPPlaylistSaveTest, TwoThreadsSavingOneFileLeaveOneOfTheTwoVersions) {
  TRef<IPlaylist> morning = Playlist("Morning", 40), evening = Playlist("Evening", 25);
  // Each playlist is saved once on its own to get the two valid texts. They differ in entry count
  // as well as in titles, so a mixture or a cut-off file equals neither.
  const std::string one = Saved(morning, "one.qxp"), two = Saved(evening, "two.qxp");
  ASSERT_NE(one, two);
  int bad = 0;
  std::mutex badLock;
  auto saveMany = [&](const TRef<IPlaylist>& iPlaylist) {
    for (int round = 0; round < 300; ++round) {
      iPlaylist->SaveToFile(dir / "shared.qxp");
      // The file may hold the other thread's version by now, which is fine; it must only be one of
      // the two in full.
      std::string now = ReadFileBytes(dir / "shared.qxp");
      if (now != one && now != two) {
        std::lock_guard<std::mutex> guard(badLock);
        ++bad;
      }
    }
  };
  std::thread first(saveMany, morning), second(saveMany, evening);
  // Both threads use the lambda and, through it, the counter and the mutex by reference, so they
  // must end before the count is read and the locals go.
  first.join();
  second.join();
  EXPECT_EQ(bad, 0);
  std::string last = ReadFileBytes(dir / "shared.qxp");
  EXPECT_TRUE(last == one || last == two);
  // The three files are one.qxp, two.qxp and shared.qxp. A temporary file left behind by any of
  // the saves would raise the count.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), std::filesystem::directory_iterator()), 3);
}

TEST_F(QXPPlaylistSaveTest, LinkedFileIsWrittenThroughItsLinkAndKeepsItsMode) {
  std::filesystem::create_directories(dir.Path() / "shared");
  WriteFileBytes(dir / "shared/day.qxp", "old");
  // Set explicitly after the file exists, because the process's umask could take bits away from
  // the mode at creation.
  ASSERT_EQ(::chmod((dir / "shared/day.qxp").c_str(), 0660), 0);
  // The link's target is relative, so it counts from the folder holding the link and not from the
  // working directory.
  std::filesystem::create_symlink("shared/day.qxp", dir.Path() / "day.qxp");
  TRef<IPlaylist> playlist = Playlist("Day", 3);
  const std::string bytes = Saved(playlist, "day.qxp");
  // Renaming a new file onto the link's own name would put a regular file in its place and leave
  // the target with its old text.
  EXPECT_TRUE(std::filesystem::is_symlink(dir.Path() / "day.qxp"));
  EXPECT_EQ(ReadFileBytes(dir / "shared/day.qxp"), bytes);
  // Without this, a save that wrote nothing would pass, since both reads would return "old".
  EXPECT_NE(bytes.find("Day2"), std::string::npos);
  struct stat st;
  ASSERT_EQ(::stat((dir / "shared/day.qxp").c_str(), &st), 0);
  // The mask drops the file type from st_mode and keeps the permission, set-ID and sticky bits.
  EXPECT_EQ(st.st_mode & 07777, 0660u);
}

}  // namespace
}  // namespace tessaron
