/*
 * Exercises playlist items against a test instance: defaults, XML and key/value forms, older file
 * forms, change messages, error checks, sidecar files, locks and copies. Two local item classes
 * fill special roles: one cannot play, and the other lets the test decide its audio source and
 * errors while it probes the item's lock. Many cases start from one silence item with values in
 * nearly every area, write it out, load or copy it into another item and compare. The fixture
 * registers the local classes with the instance's factory before each test body.
 */
#include "interfaces/InstanceServices.h"
#include "model/PlaylistItem.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "framework/Mutex.h"
#include "framework/PersistentStorage.h"
#include "framework/SXMLDocument.h"
#include "framework/TimeHelpers.h"
#include "model/ItemTestSupport.h"
#include "model/SilencePlaylistItem.h"
#include "model/StreamPlaylistItem.h"
#include "support/TestSupport.h"

namespace tessaron {
namespace {

// An item that cannot play, with a file name field as file items have.
class TPlainTestItem : public TPlaylistItem {
  // The tag ITEM_FILTER_FILENAME lets a save leave this field out. The sidecar test relies on the
  // item's own file name being neither written nor replaced.
  TESSARON_PERSISTENT_FIELDS(TPlainTestItem, TPlaylistItem,
                             PersistentField(&TPlainTestItem::fFilename,
                                             PersistentStringAttribute("Filename", "", ITEM_FILTER_FILENAME)));

 public:
  TESSARON_CLASS_ATTRIBUTES(TPlainTestItem, .ID = "PlainTest", .Description = "Plain test");
  using TPlaylistItem::TPlaylistItem;
  std::string fFilename;
};

// A cueable item whose source the test decides; it notes whether the
// item's lock was free while the source was built.
class TProbeItem : public TCueablePlaylistItem {
 public:
  TESSARON_CLASS_ATTRIBUTES(TProbeItem, .ID = "Probe", .Description = "Probe");
  using TCueablePlaylistItem::TCueablePlaylistItem;

  // Runs inside ErrorCheck. It first tries the item's lock from another thread, then throws or
  // returns a source as the fields tell it, so fLockWasFree is set even when an error follows.
  TRef<IAudioSource> BuildSource(const TRef<IPlaybackDevice>& iDevice, const TRef<IPlaybackDeviceList>&) override {
    fDevice = iDevice;
    // Another thread reads the item while the source is being built.
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> future = done->get_future();
    TRef<IPlaylistItem> self(this);
    // The thread is detached, not joined: were the lock held by the caller, GetTitle could not
    // return before this method does, and a join would hang the test. The shared promise and the
    // reference in self stay valid for a thread that outlasts the wait.
    std::thread([self, done] {
      self->GetTitle();
      done->set_value();
    }).detach();
    // The wait ends as soon as the title is read; running into the 30 seconds means the lock was
    // taken, and the flag becomes false.
    fLockWasFree = future.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    // fError is tested before fStdError, so a test that wants the second kind must leave the first
    // empty.
    if (!fError.empty()) throw EMessage(fError);
    if (fStdError) throw std::runtime_error("not a program error");
    return TRef<IAudioSource>(CreateObject<test::TFakeSource>(fInstance, fSourceDuration, fSourceCueable));
  }

  TTimeValue fSourceDuration = 0;
  bool fSourceCueable = true;
  std::string fError;
  bool fStdError = false;
  bool fLockWasFree = false;
  TRef<IPlaybackDevice> fDevice;
};

// A list of items, as playlists are.
class TTestItemList : public TPersistentList {
  TESSARON_PERSISTENT_LIST_GUIDS(IPersistentList, IPlaylistItem)

 public:
  using TPersistentList::TPersistentList;
};

class PlaylistItemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    instance->fFactory->RegisterClass(IPlaylistItem::IID, ClassOf<TPlainTestItem>().CreateAdapter(), 0);
    instance->fFactory->RegisterClass(IPlaylistItem::IID, ClassOf<TProbeItem>().CreateAdapter(), 0);
  }
  TRef<IInstanceData> Instance() { return TRef<IInstanceData>(instance.get()); }
  TRef<TSilencePlaylistItem> NewSilence() { return CreateObject<TSilencePlaylistItem>(Instance()); }
  TRef<TPlainTestItem> NewPlain() { return CreateObject<TPlainTestItem>(Instance()); }
  TRef<IPlaylistItem> FromXML(const std::string& iXML) { return CreatePlaylistItemFromXMLString(Instance(), iXML); }
  // A silence item with something in every field.
  TRef<TSilencePlaylistItem> FullItem() {
    TRef<TSilencePlaylistItem> item = NewSilence();
    item->BeginUpdate();
    item->SetTitle("Title & <more>");
    item->SetArtist("Artist");
    item->SetItemType(pitJingle);
    item->SetDuration(93.25);
    item->SetEndType("Fade");
    item->SetComment("Line 1\r\nLine 2");
    item->SetDatabase("{DB}");
    item->SetDatabaseID("42");
    item->SetExternalID("EXT-1");
    item->SetTiming(timSoft);
    // 30 December 1899 is day zero, so the value is the time of day alone: 52215 of 86400 seconds,
    // about 0.604.
    item->SetFixTime(EncodeDateTime(1899, 12, 30, 14, 30, 15, 0));
    item->SetFixTimeFrame(20);
    item->SetIconFilename("icon.png");
    item->GetAttributes()->SetValue("Mood", "calm");
    item->GetAttributes()->SetValue("Year", "1999");
    item->GetVolumeEnvelope()->AddPoint(10, -6, "duck");
    item->SetOptions({pioNoLogging, pioLinked, pioErrorCheckIgnore});
    item->SetCustomized(true);
    item->SetColor(0x0080FF);  // orange: red in the low byte
    item->SetColored(true);
    item->GetIconData()->SetBytes(std::string("\x89PNG\r\n", 6));
    item->SetFadeDuration(2.5);
    item->SetAmplification(-3);
    item->SetTempo(1.5f);
    item->SetPitch(-2);
    item->SetCuePosition(ptCueIn, 1.5);
    item->SetCuePosition(ptStartNext, 90);
    // Set out of order; the saved markers are expected as CueIn, Ramp2, StartNext. 12.125 needs
    // exactly the three decimals that positions are written with, so it survives a reload
    // unchanged.
    item->SetCuePosition(ptRamp2, 12.125);
    TRef<TTrackCueDataItem> track = CreateObject<TTrackCueDataItem>(Instance(), 30.0);
    // This title sits in a cue entry, so the item's XML holds two Title elements. The filter test
    // needs it to see that the title filter acts on the item's own field only.
    track->SetTitle("Inner");
    item->GetCueData()->Add(TRef<IInterface>(track));
    TRef<test::TTestAction> action = CreateObject<test::TTestAction>(Instance());
    action->SetCommand("PLAYER 0-0 START");
    item->GetStartActions()->Add(TRef<IInterface>(action));
    item->EndUpdate();
    return item;
  }

  TRef<test::TItemTestInstance> instance = test::NewItemTestInstance();
};

TEST_F(PlaylistItemTest, NewItemsAreTitledByTheirClass) {
  EXPECT_EQ(NewSilence()->GetTitle(), "Silence");
  EXPECT_EQ(NewSilence()->GetItemType(), pitSilence);
  // The title of a new item is the Description of its class, not its ID, which is PlainTest here.
  EXPECT_EQ(NewPlain()->GetTitle(), "Plain test");
  EXPECT_EQ(NewPlain()->GetTiming(), timNormal);
  EXPECT_TRUE(NewSilence()->GetStartActions());
  EXPECT_EQ(NewSilence()->GetSummary(), "Silence (Silence)");
}

TEST_F(PlaylistItemTest, XMLRoundTripKeepsEveryField) {
  TRef<TSilencePlaylistItem> item = FullItem();
  const std::string xml = item->GetXML(true);
  TRef<IPlaylistItem> loaded = FromXML(xml);
  // Equal text shows that loading and saving agree, but a field that is never written would go
  // unseen; the getter checks that follow look at the values themselves.
  EXPECT_EQ(loaded->GetXML(true), xml);
  EXPECT_EQ(loaded->GetHash(), item->GetHash());
  EXPECT_EQ(loaded->GetTitle(), "Title & <more>");
  EXPECT_EQ(loaded->GetTiming(), timSoft);
  EXPECT_EQ(FormatISOTime(false, loaded->GetFixTime()), "14:30:15");
  EXPECT_EQ(loaded->GetFixTimeFrame(), 20);
  EXPECT_EQ(loaded->GetColor(), 0x0080FF);
  EXPECT_TRUE(loaded->GetColored());
  EXPECT_EQ(loaded->GetIconData()->GetBytes(), std::string("\x89PNG\r\n", 6));
  EXPECT_EQ(loaded->GetAttributes()->GetValue("Mood"), "calm");
  EXPECT_EQ(loaded->GetVolumeEnvelope()->GetCount(), 1);
  EXPECT_EQ(loaded->GetStartActions()->GetCount(), 1);
  EXPECT_EQ(loaded->GetStopActions()->GetCount(), 0);
  EXPECT_DOUBLE_EQ(loaded->GetCuePosition(ptRamp2), 12.125);
  EXPECT_FLOAT_EQ(loaded->GetTempo(), 1.5f);
  EXPECT_EQ(loaded->GetCueData()->GetCount(), 1);
  EXPECT_EQ(loaded->GetOptions(), (TPlaylistItemOptions{pioNoLogging, pioLinked, pioErrorCheckIgnore}));

  // The written form of the code-written parts.
  EXPECT_NE(xml.find("<Color>#FF8000</Color>"), std::string::npos);
  EXPECT_NE(xml.find("<FixTime>14:30:15</FixTime>"), std::string::npos);
  EXPECT_NE(xml.find("<IconData>iVBORw0K</IconData>"), std::string::npos);
  EXPECT_NE(xml.find("<Marker Type=\"CueIn\" Position=\"1.500\"/>"), std::string::npos);
  EXPECT_LT(xml.find("Type=\"CueIn\""), xml.find("Type=\"Ramp2\""));
  EXPECT_LT(xml.find("Type=\"Ramp2\""), xml.find("Type=\"StartNext\""));
  // Without indentation neighbouring elements touch, so a search text can span several of them.
  const std::string flat = item->GetXML(false);
  EXPECT_NE(flat.find("<Options><NoLogging/><Linked/><ErrorCheckIgnore/></Options>"), std::string::npos);
  EXPECT_NE(flat.find("<Attributes><Item><Name>Mood</Name><Value>calm</Value></Item>"), std::string::npos);
  EXPECT_NE(flat.find("<StartActions><Action Class=\"TestAction\"><Command>PLAYER 0-0 START</Command>"),
            std::string::npos);
  EXPECT_EQ(flat.find("StopActions"), std::string::npos);
}

TEST_F(PlaylistItemTest, ItemsAtTheirDefaultsWriteOnlyTheirClass) {
  TRef<TSilencePlaylistItem> item = NewSilence();
  // A new silence item already has a title and a type, which differ from the saved defaults and
  // would be written.
  item->SetTitle("");
  item->SetItemType(pitUnknown);
  EXPECT_EQ(item->GetFilteredXML(0), "<PlaylistItem Class=\"Silence\"/>");
}

TEST_F(PlaylistItemTest, SaveFiltersLeaveOutTheirFields) {
  TRef<TSilencePlaylistItem> item = FullItem();
  struct TCase {
    uint32_t Filter;
    std::vector<std::string> Gone;
  };
  // The title is searched with its text, since the cue entry's Title stays in the output. The
  // timing filter takes FixTime but leaves FixTimeFrame; the closing bracket in the search text
  // keeps the two apart.
  const std::vector<TCase> cases = {
      {ITEM_FILTER_ARTIST, {"<Artist>"}},
      {ITEM_FILTER_TITLE, {"<Title>Title"}},
      {ITEM_FILTER_DURATION, {"<Duration>"}},
      {ITEM_FILTER_TYPE, {"<Type>"}},
      {ITEM_FILTER_ATTRIBUTES, {"<Attributes>"}},
      {ITEM_FILTER_DATABASE, {"<Database>", "<DatabaseID>"}},
      {ITEM_FILTER_COMMENT, {"<Comment>"}},
      {ITEM_FILTER_CUEDATA, {"<CueData>"}},
      {ITEM_FILTER_CUEPOSITIONS, {"<Markers>"}},
      {ITEM_FILTER_FADEDURATION, {"<FadeDuration>"}},
      {ITEM_FILTER_AMPLIFICATION, {"<Amplification>"}},
      {ITEM_FILTER_ENDTYPE, {"<EndType>"}},
      {ITEM_FILTER_COLOR, {"<Color>"}},
      {ITEM_FILTER_ICON, {"<IconFilename>", "<IconData>"}},
      {ITEM_FILTER_EXTERNALID, {"<ExternalID>"}},
      {ITEM_FILTER_TIMING, {"<Timing>", "<FixTime>"}},
      {ITEM_FILTER_CUSTOMIZED, {"<Customized>"}},
  };
  const std::vector<std::string> all = {"<Artist>",    "<Title>Title",   "<Duration>",      "<Type>",
                                        "<Attributes>", "<Database>",     "<DatabaseID>",    "<Comment>",
                                        "<CueData>",    "<Markers>",      "<FadeDuration>",  "<Amplification>",
                                        "<EndType>",    "<Color>",        "<IconFilename>",  "<IconData>",
                                        "<ExternalID>", "<Timing>",       "<FixTime>",       "<Customized>",
                                        "<Options>",    "<FixTimeFrame>", "<VolumeEnvelope>", "<StartActions>",
                                        "<Tempo>",      "<Pitch>"};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Filter);
    const std::string xml = item->GetFilteredXML(c.Filter);
    for (const std::string& element : all) {
      const bool gone = std::find(c.Gone.begin(), c.Gone.end(), element) != c.Gone.end();
      // Checks both directions: the listed elements are gone and each of the others is still
      // there, so a filter that removes too much fails as well.
      EXPECT_EQ(xml.find(element) == std::string::npos, gone) << element;
    }
  }
  // Filters are bits and can be joined; this value holds those of the artist and the title.
  const std::string both = item->GetFilteredXML(0x00000003);
  EXPECT_EQ(both.find("<Title>Title"), std::string::npos);
  EXPECT_NE(both.find("<Title>Inner"), std::string::npos);  // the cue data's own fields stay
  EXPECT_EQ(both.find("<Artist>"), std::string::npos);
  EXPECT_NE(both.find("<Comment>"), std::string::npos);
}

// The older item forms, written as files the way earlier versions did.
TEST_F(PlaylistItemTest, OlderItemFormsLoad) {
  test::TTempDir dir;
  auto load = [&](const std::string& iName, const std::string& iXML) {
    test::WriteFileBytes(dir.Path() / iName, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n" + iXML);
    return CreatePlaylistItemFromXML(Instance(), CreateXMLDocFromFile(dir / iName)->GetDocumentElement());
  };

  // Several Artist elements become one text joined with a comma and a space, and are saved as a
  // single element from then on. A colour of 0 counts as no colour.
  TRef<IPlaylistItem> artists = load("artists.xml",
                                     "<PlaylistItem Class=\"Silence\"><Artist>A</Artist><Artist>B</Artist>"
                                     "<Artist>C</Artist><Color>0</Color></PlaylistItem>");
  EXPECT_EQ(artists->GetArtist(), "A, B, C");
  EXPECT_FALSE(artists->GetColored());
  const std::string written = artists->GetFilteredXML(0);
  EXPECT_NE(written.find("<Artist>A, B, C</Artist>"), std::string::npos);
  EXPECT_EQ(written.find("<Artist>B</Artist>"), std::string::npos);

  // The option turns into the timing value timExcluded and does not stay among the options.
  TRef<IPlaylistItem> excluded =
      load("nobacktiming.xml", "<PlaylistItem Class=\"Silence\"><Options><NoBacktiming/></Options></PlaylistItem>");
  EXPECT_EQ(excluded->GetTiming(), timExcluded);
  EXPECT_TRUE(excluded->GetOptions().IsEmpty());

  // SoftFixedTime makes the timing soft and is dropped, while Linked remains an option. 6 of 24
  // hours give 0.25.
  TRef<IPlaylistItem> soft = load("soft.xml",
                                  "<PlaylistItem Class=\"Silence\"><Options><SoftFixedTime/><Linked/></Options>"
                                  "<FixTime>06:00:00</FixTime></PlaylistItem>");
  EXPECT_EQ(soft->GetTiming(), timSoft);
  EXPECT_EQ(soft->GetOptions(), TPlaylistItemOptions{pioLinked});
  EXPECT_NEAR(soft->GetFixTime(), 0.25, 1e-9);

  // A FixTime with no timing stated means hard timing. The short form is accepted: 7:15 is 7 * 60
  // + 15 = 435 minutes.
  TRef<IPlaylistItem> hard = load("hard.xml", "<PlaylistItem Class=\"Silence\"><FixTime>7:15</FixTime></PlaylistItem>");
  EXPECT_EQ(hard->GetTiming(), timHard);
  EXPECT_NEAR(hard->GetFixTime() * 24 * 60, 7 * 60 + 15, 1e-6);
  // An unreadable time still makes the item hard-timed, with the time at 0.
  TRef<IPlaylistItem> badTime =
      load("badtime.xml", "<PlaylistItem Class=\"Silence\"><FixTime>soon</FixTime></PlaylistItem>");
  EXPECT_EQ(badTime->GetTiming(), timHard);
  EXPECT_EQ(badTime->GetFixTime(), 0);

  TRef<IPlaylistItem> userData = load("userdata.xml",
                                      "<PlaylistItem Class=\"Silence\"><UserData><Item><Name>Genre</Name>"
                                      "<Value>Jazz</Value></Item></UserData></PlaylistItem>");
  EXPECT_EQ(userData->GetAttributes()->GetValue("Genre"), "Jazz");

  // Without a file name in the picture the icon is called unknown plus the extension, and the
  // Base64 data is kept: aGVsbG8= decodes to hello.
  TRef<IPlaylistItem> picture = load("picture.xml",
                                     "<PlaylistItem Class=\"Silence\"><Picture><Extension>.png</Extension>"
                                     "<Data>aGVsbG8=</Data></Picture></PlaylistItem>");
  EXPECT_EQ(picture->GetIconFilename(), "unknown.png");
  EXPECT_EQ(picture->GetIconData()->GetBytes(), "hello");
  // With a file name, that name is used as it stands; the extension and the embedded data are left
  // aside.
  TRef<IPlaylistItem> pictureFile = load("picturefile.xml",
                                         "<PlaylistItem Class=\"Silence\"><Picture><Filename>logo.bmp</Filename>"
                                         "<Extension>png</Extension><Data>aGVsbG8=</Data></Picture></PlaylistItem>");
  EXPECT_EQ(pictureFile->GetIconFilename(), "logo.bmp");
  EXPECT_FALSE(pictureFile->GetIconData()->HasData());

  // Older cue positions: one element per position, and markers inside the cue data.
  TRef<IPlaylistItem> cues = load("cues.xml",
                                  "<Silence><Ramp><Value>12.5</Value></Ramp><CueOut><Value>1</Value>"
                                  "<Value>190</Value></CueOut><CueData><CueDataItem Class=\"Marker\" "
                                  "Type=\"FadeOut\" Position=\"180\"/></CueData><Markers><Marker Type=\"Nonsense\" "
                                  "Position=\"3\"/><Marker Type=\"cuein\" Position=\"4\"/></Markers></Silence>");
  // Here the element name itself gives the class. Ramp fills ptRamp1, and of the two CueOut values
  // the last, 190, wins. The FadeOut marker moves from the cue data to the positions, so the cue
  // data ends up empty. The Nonsense marker is passed over without an error, and so is cuein in
  // small letters, which leaves CueIn at 0.
  EXPECT_DOUBLE_EQ(cues->GetCuePosition(ptRamp1), 12.5);
  EXPECT_DOUBLE_EQ(cues->GetCuePosition(ptCueOut), 190);
  EXPECT_DOUBLE_EQ(cues->GetCuePosition(ptFadeOut), 180);
  EXPECT_DOUBLE_EQ(cues->GetCuePosition(ptCueIn), 0);  // types compare exactly
  EXPECT_EQ(cues->GetCueData()->GetCount(), 0);

  // A colour of another shape leaves the item uncoloured and the rest loads.
  TRef<IPlaylistItem> badColor =
      load("badcolor.xml", "<PlaylistItem Class=\"Silence\"><Color>red</Color><Title>T</Title></PlaylistItem>");
  EXPECT_FALSE(badColor->GetColored());
  EXPECT_EQ(badColor->GetTitle(), "T");
  TRef<IPlaylistItem> red =
      load("red.xml", "<PlaylistItem Class=\"Silence\"><Color>#FF0000</Color></PlaylistItem>");
  // The file has red first and the number has it in the low byte, so #FF0000 becomes 0x0000FF and
  // is turned round again on saving.
  EXPECT_EQ(red->GetColor(), 0x0000FF);
  EXPECT_NE(red->GetFilteredXML(0).find("<Color>#FF0000</Color>"), std::string::npos);
}

TEST_F(PlaylistItemTest, UnknownAndLegacyClassesGiveClearErrors) {
  // MP3File is mapped to the class File before the item is created. The mapping compares exactly,
  // so flacfile in small letters comes back as it went in.
  EXPECT_EQ(FromXML("<PlaylistItem Class=\"MP3File\"/>")->GetObjectClassID(), "File");
  try {
    FromXML("<Gadget/>");
    FAIL();
  } catch (const Exception& e) {
    // With no Class attribute the element name is taken as the class, and the error names it.
    EXPECT_EQ(e.Message(), "Invalid PlaylistItem Class: Gadget");
  }
  EXPECT_EQ(MapLegacyItemClassID("FLACFile"), "File");
  EXPECT_EQ(MapLegacyItemClassID("flacfile"), "flacfile");
  TRef<IPersistentObject> unknown = MakeRef<TPersistentObject>();
  unknown->SetString("Class", "Gadget");
  // The key/value loader answers an unknown class with an empty reference where the XML loader
  // throws, so its callers must test the result.
  EXPECT_FALSE(CreatePlaylistItemFromPersistentObject(Instance(), unknown));
}

TEST_F(PlaylistItemTest, LoadingReplacesEverything) {
  TRef<TSilencePlaylistItem> item = FullItem();
  // A load replaces and does not merge: what the XML lacks goes back to its default, and the lists
  // are emptied.
  item->LoadFromXML(CreateXMLDocFromXML("<PlaylistItem Class=\"Silence\"><Title>Only</Title></PlaylistItem>")
                        ->GetDocumentElement());
  EXPECT_EQ(item->GetTitle(), "Only");
  EXPECT_TRUE(item->GetOptions().IsEmpty());
  EXPECT_FALSE(item->GetColored());
  EXPECT_EQ(item->GetAttributes()->GetCount(), 0);
  EXPECT_EQ(item->GetVolumeEnvelope()->GetCount(), 0);
  EXPECT_EQ(item->GetStartActions()->GetCount(), 0);
  EXPECT_FALSE(item->GetIconData()->HasData());
  EXPECT_EQ(item->GetIconFilename(), "");
  EXPECT_EQ(item->GetCuePosition(ptCueIn), 0);
  EXPECT_EQ(item->GetCueData()->GetCount(), 0);
  EXPECT_EQ(item->GetTiming(), timNormal);
}

TEST_F(PlaylistItemTest, KeyValueFormRoundTrip) {
  TRef<TSilencePlaylistItem> item = FullItem();
  TRef<IPersistentObject> saved = item->Save(0)->AsObject();
  EXPECT_EQ(saved->FindString("Color", ""), "#FF8000");
  EXPECT_EQ(saved->FindString("FixTime", ""), "14:30:15");
  EXPECT_EQ(saved->FindInteger("FixTimeFrame", 0), 20);
  TRef<IPersistentObject> markers;
  ASSERT_TRUE(saved->FindObject("Markers", markers));
  EXPECT_DOUBLE_EQ(markers->FindNumber("Ramp2", 0), 12.125);
  // CueOut was not set on the item, so it has no entry at all rather than one with 0.
  EXPECT_FALSE(markers->FindValue("CueOut"));
  TRef<IPlaylistItem> loaded = CreatePlaylistItemFromPersistentObject(Instance(), saved);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->GetXML(false), item->GetXML(false));

  // An unreadable colour keeps the current one; a missing one uncolours.
  saved->SetString("Color", "not a colour");
  loaded->Load(TRef<IPersistentStorage>(saved));
  EXPECT_TRUE(loaded->GetColored());
  EXPECT_EQ(loaded->GetColor(), 0x0080FF);
  saved->DeleteValue("Color");
  saved->DeleteValue("Markers");
  loaded->Load(TRef<IPersistentStorage>(saved));
  EXPECT_FALSE(loaded->GetColored());
  EXPECT_EQ(loaded->GetCuePosition(ptRamp2), 0);
  // 1e12 lies far above 2147483647, the largest 32-bit integer. The load must throw here, not cut
  // the number to size.
  saved->SetNumber("FixTimeFrame", 1e12);
  EXPECT_THROW(loaded->Load(TRef<IPersistentStorage>(saved)), ERangeError);
}

TEST_F(PlaylistItemTest, SettersMarkTheirChangeBits) {
  TRef<TSilencePlaylistItem> item = NewSilence();
  test::TChangeObserver observer(Instance());
  observer.Watch(item.get());
  item->SetTitle("A");
  item->SetTitle("A");  // equal: no message
  item->SetComment("c");
  item->SetDuration(5);
  item->SetCuePosition(ptCueIn, 1);
  item->SetCuePosition(ptCueIn, 1);
  item->SetColor(255);
  item->SetIconFilename("x.png");
  item->SetCustomized(true);
  item->SetTempo(2);
  item->SetPitch(1);
  item->SetFixTime(0.5);
  item->GetAttributes()->SetValue("K", "V");
  item->GetAttributes()->SetValue("K", "V");  // unchanged attributes
  item->GetIconData()->SetBytes("x");
  // One message per real change: fifteen calls, three of them repeats, give twelve entries in the
  // order of the calls. The attribute reports the same bit 0x8 as the title, and the icon data the
  // same 0x10000 as the icon's file name, while a new fix time reports all bits.
  EXPECT_EQ(observer.Bits("PLAYLISTITEM_CHANGE"),
            (std::vector<uint32_t>{0x8, 0x400, 0x1, 0x2, 0x1000, 0x10000, 0x40000, 0x80, 0x100, 0xFFFFFFFF, 0x8,
                                   0x10000}));
}

TEST_F(PlaylistItemTest, EnvelopeAndCueDataChangesReachTheItem) {
  TRef<TSilencePlaylistItem> item = NewSilence();
  test::TChangeObserver observer(Instance());
  observer.Watch(item.get());
  TRef<TTrackCueDataItem> track = CreateObject<TTrackCueDataItem>(Instance(), 5.0);
  item->GetCueData()->Add(TRef<IInterface>(track));
  ASSERT_EQ(observer.Bits("PLAYLISTITEM_CHANGE"), std::vector<uint32_t>{ITEM_CHANGE_CUEDATA});
  item->GetVolumeEnvelope()->AddPoint(1, -3, "");
  // The number is the total of messages so far, counting the one for the cue entry added above;
  // reading the bits without waiting could come too early.
  ASSERT_TRUE(observer.Log().WaitFor(2));
  EXPECT_EQ(observer.Bits("PLAYLISTITEM_CHANGE").back(), ITEM_CHANGE_ENVELOPE);
  // A change of a cue data entry reaches the item through the list.
  track->SetTitle("Renamed");
  ASSERT_TRUE(observer.Log().WaitFor(3));
  EXPECT_EQ(observer.Bits("PLAYLISTITEM_CHANGE").back(), ITEM_CHANGE_CUEDATA);
}

TEST_F(PlaylistItemTest, TimeoutFromTheAttributes) {
  TRef<TPlainTestItem> item = NewPlain();
  EXPECT_EQ(item->GetTimeout(), 10);
  item->GetAttributes()->SetValue("$TIMEOUT", "30");
  EXPECT_EQ(item->GetTimeout(), 30);
  // An unreadable number falls back to the default of 10 and does not keep the earlier 30.
  item->GetAttributes()->SetValue("$TIMEOUT", "soon");
  EXPECT_EQ(item->GetTimeout(), 10);
}

// A stream item's own "Timeout" is its time-out; without one (0) the
// attribute's, as for every item.
TEST_F(PlaylistItemTest, AStreamTakesItsOwnTimeout) {
  TRef<TStreamPlaylistItem> timed = CreateObject<TStreamPlaylistItem>(Instance());
  TRef<TInfiniteStreamPlaylistItem> endless = CreateObject<TInfiniteStreamPlaylistItem>(Instance());
  // Both stream classes go through the same steps. The attribute must work first and then yield:
  // after SetStreamTimeout(4) the result is 4, although the attribute still says 30.
  for (IStreamPlaylistItem* stream : {static_cast<IStreamPlaylistItem*>(timed.get()),
                                      static_cast<IStreamPlaylistItem*>(endless.get())}) {
    TRef<IPlaylistItem> item = Supports<IPlaylistItem>(TRef<IInterface>(stream));
    ASSERT_TRUE(item);
    EXPECT_EQ(item->GetTimeout(), 10);
    item->GetAttributes()->SetValue("$TIMEOUT", "30");
    EXPECT_EQ(item->GetTimeout(), 30);
    stream->SetStreamTimeout(4);
    EXPECT_EQ(item->GetTimeout(), 4);
  }
}

TEST_F(PlaylistItemTest, ItemsThatCannotPlayOrCueSayWhy) {
  TRef<TPlainTestItem> item = NewPlain();
  // Turns a thrown Exception into its text. A call that throws nothing gives "no error", so a
  // missing exception shows as a plain mismatch. The return is spelled as std::string because both
  // returns of the lambda must deduce one type.
  auto message = [](auto&& iCall) {
    try {
      iCall();
    } catch (const Exception& e) {
      return e.Message();
    }
    return std::string("no error");
  };
  EXPECT_EQ(message([&] { item->GetFadeDuration(); }), "Item is not playable");
  EXPECT_EQ(message([&] { item->BuildSource({}, {}); }), "Item is not playable");
  EXPECT_EQ(message([&] { item->GetCueData(); }), "Item is not cueable");
  EXPECT_EQ(message([&] { item->SetCuePosition(ptCueIn, 1); }), "Item is not cueable");
  EXPECT_EQ(message([&] { item->AutoSearchPosition(ptCueIn); }), "Item does not support auto cue");
  EXPECT_EQ(message([&] { NewSilence()->SetVolumeEnvelope({}); }), "Item is not cueable");
  EXPECT_FALSE(item->IsPlayable());
  EXPECT_TRUE(NewSilence()->IsCueable());
  EXPECT_FALSE(NewSilence()->IsFile());
  // For a playable item the region asked about comes back as the only one in the set; for an item
  // that cannot play the set is empty.
  EXPECT_TRUE(NewSilence()->GetRegions(3).test(3));
  EXPECT_EQ(NewSilence()->GetRegions(3).count(), 1u);
  EXPECT_EQ(item->GetRegions(3).count(), 0u);
}

TEST_F(PlaylistItemTest, ErrorCheckTexts) {
  TRef<TPlainTestItem> plain = NewPlain();
  EXPECT_EQ(plain->ErrorCheck(), "");
  // An empty text means no error. The ignore option beats the error option when both are set.
  plain->SetOptions({pioErrorCheckError});
  EXPECT_EQ(plain->ErrorCheck(), "Item marked as erroneous in options");
  plain->SetOptions({pioErrorCheckError, pioErrorCheckIgnore});
  EXPECT_EQ(plain->ErrorCheck(), "");

  TRef<TSilencePlaylistItem> silence = NewSilence();
  silence->SetDuration(10);
  // The check reports the first thing it lacks: the file manager, then the playback device.
  // Supplying them one by one, in this order, shows each message in turn.
  EXPECT_EQ(silence->ErrorCheck(), "No file manager to make silence data");
  instance->fFileManager = TRef<IFileManager>(new test::TFakeFileManager());
  EXPECT_EQ(silence->ErrorCheck(), "No playback device to play the item");
  TRef<test::TFakePlaybackDevice> device = CreateObject<test::TFakePlaybackDevice>(Instance());
  TRef<test::TFakeDeviceConfig> config = CreateObject<test::TFakeDeviceConfig>(Instance(), TRef<IPlaybackDevice>(device.get()));
  instance->fDeviceConfig = TRef<IAudioDeviceConfig>(config.get());
  EXPECT_EQ(silence->ErrorCheck(), "");
  EXPECT_EQ(config->fAskedNodes, std::vector<std::string>{"ErrorCheck"});
  EXPECT_DOUBLE_EQ(silence->GetDuration(), 10);
  // The device configuration holds the instance that holds it.
  instance->fDeviceConfig = nullptr;
}

TEST_F(PlaylistItemTest, ErrorCheckMeasuresWithoutHoldingTheItem) {
  TRef<TProbeItem> probe = CreateObject<TProbeItem>(Instance());
  probe->SetDuration(100);
  // The item says 100 seconds and the source 123.5; the check takes over the measured value and
  // reports it in one message with ITEM_CHANGE_ALL.
  probe->fSourceDuration = 123.5;
  test::TChangeObserver observer(Instance());
  observer.Watch(probe.get());
  EXPECT_EQ(probe->ErrorCheck(), "");
  EXPECT_TRUE(probe->fLockWasFree);
  EXPECT_DOUBLE_EQ(probe->GetDuration(), 123.5);
  EXPECT_EQ(observer.Bits("PLAYLISTITEM_CHANGE"), std::vector<uint32_t>{ITEM_CHANGE_ALL});

  probe->fSourceDuration = 50;
  // Now the source says 50. The option keeps the duration at 123.5, and once the option is
  // cleared, a source that cannot be cued keeps it there too.
  probe->SetOptions({pioDontUpdateDuration});
  EXPECT_EQ(probe->ErrorCheck(), "");
  EXPECT_DOUBLE_EQ(probe->GetDuration(), 123.5);
  probe->SetOptions({});
  probe->fSourceCueable = false;
  EXPECT_EQ(probe->ErrorCheck(), "");
  EXPECT_DOUBLE_EQ(probe->GetDuration(), 123.5);

  probe->fError = "Cannot open stream";
  EXPECT_EQ(probe->ErrorCheck(), "Cannot open stream");
  // Cleared first, as otherwise the EMessage would be thrown before the standard exception.
  // ErrorCheck turns an EMessage into its text but lets a std::runtime_error pass to the caller.
  probe->fError.clear();
  probe->fStdError = true;
  EXPECT_THROW(probe->ErrorCheck(), std::runtime_error);
}

TEST_F(PlaylistItemTest, ConsistencyCheckOfSilence) {
  for (TTimeValue duration : {0.0, -5.0, 10.0}) {
    SCOPED_TRACE(duration);
    TRef<TSilencePlaylistItem> item = NewSilence();
    item->SetDuration(duration);
    TRef<IStrings> findings = item->ConsistencyCheck();
    if (duration > 0)
      EXPECT_EQ(findings->GetCount(), 0);
    else
      EXPECT_EQ(findings->GetText(), "Duration should be greater than 0 seconds.\r\n");
  }
}

TEST_F(PlaylistItemTest, QMDSidecarRoundTrip) {
  test::TTempDir dir;
  // The audio file itself is never created: the sidecar functions work from its path and add .qmd
  // to the full name.
  const std::string audio = dir / "song.mp3";
  TRef<TPlainTestItem> item = NewPlain();
  item->fFilename = audio;
  item->SetTitle("Song");
  item->SetArtist("Band");
  item->SetDatabase("{DB}");
  item->SetDatabaseID("7");
  item->GetAttributes()->SetValue("Mood", "calm");
  SaveItemQMD(TRef<IPlaylistItem>(item.get()), Instance(), audio);
  const std::string sidecar = test::ReadFileBytes(dir.Path() / "song.mp3.qmd");
  EXPECT_NE(sidecar.find("\r\n  <Title>Song</Title>\r\n"), std::string::npos);  // indented
  EXPECT_EQ(sidecar.find("Filename"), std::string::npos);
  // The search for Database also covers DatabaseID, as it is the beginning of that name.
  EXPECT_EQ(sidecar.find("Database"), std::string::npos);

  TRef<TPlainTestItem> other = NewPlain();
  // The second item starts with a file name and database keys of its own, so the checks show that
  // loading a sidecar keeps the file name but clears the database and its ID.
  other->fFilename = "/elsewhere/own.mp3";
  other->SetDatabase("{OTHER}");
  other->SetDatabaseID("9");
  ASSERT_TRUE(LoadItemQMD(TRef<IPlaylistItem>(other.get()), Instance(), audio));
  EXPECT_EQ(other->GetTitle(), "Song");
  EXPECT_EQ(other->GetArtist(), "Band");
  EXPECT_EQ(other->GetAttributes()->GetValue("Mood"), "calm");
  EXPECT_EQ(other->fFilename, "/elsewhere/own.mp3");
  EXPECT_EQ(other->GetDatabase(), "");
  EXPECT_EQ(other->GetDatabaseID(), "");
  EXPECT_FALSE(LoadItemQMD(TRef<IPlaylistItem>(other.get()), Instance(), dir / "none.mp3"));

  // With a folder: written there, read from there first, else beside the file.
  instance->fQMDFolder = (dir.Path() / "meta").string();
  std::filesystem::create_directories(dir.Path() / "meta");
  EXPECT_EQ(GetQMDFilenameForWriting(Instance(), audio), (dir.Path() / "meta" / "song.mp3.qmd").string());
  // The folder has no sidecar for this song yet, so reading still finds the one beside the audio
  // file, while writing already points to the folder.
  EXPECT_EQ(GetQMDFilenameForReading(Instance(), audio), audio + ".qmd");
  // A new title tells the folder's sidecar from the one beside the audio file, which still says
  // Song.
  item->SetTitle("From folder");
  SaveItemQMD(TRef<IPlaylistItem>(item.get()), Instance(), audio);
  EXPECT_EQ(GetQMDFilenameForReading(Instance(), audio), (dir.Path() / "meta" / "song.mp3.qmd").string());
  ASSERT_TRUE(LoadItemQMD(TRef<IPlaylistItem>(other.get()), Instance(), audio));
  EXPECT_EQ(other->GetTitle(), "From folder");
}

TEST_F(PlaylistItemTest, ItemsKeepTheirOwnLock) {
  TRef<TSilencePlaylistItem> item = NewSilence();
  TRef<IMutex> own = item->GetLock();
  // An item ignores a lock offered from outside; the next check still finds its own.
  item->SetSharedLock(TRef<IMutex>(new TMutex()));
  EXPECT_TRUE(SameObject(item->GetLock(), own));
  // Cue data and icon share the item's lock, so holding it covers them too. The envelope has a
  // lock of its own, so code that holds the item's lock does not thereby hold the envelope's.
  auto* cueData = dynamic_cast<TBaseMutexInstanceObject*>(item->GetCueData().get());
  ASSERT_TRUE(cueData);
  EXPECT_TRUE(SameObject(cueData->GetLock(), own));
  auto* icon = dynamic_cast<TBaseMutexInstanceObject*>(item->GetIconData().get());
  ASSERT_TRUE(icon);
  EXPECT_TRUE(SameObject(icon->GetLock(), own));
  auto* envelope = dynamic_cast<TBaseMutexInstanceObject*>(item->GetVolumeEnvelope().get());
  ASSERT_TRUE(envelope);
  EXPECT_FALSE(SameObject(envelope->GetLock(), own));

  // One item in two lists.
  TRef<TTestItemList> a = CreateObject<TTestItemList>(Instance());
  TRef<TTestItemList> b = CreateObject<TTestItemList>(Instance());
  a->Add(TRef<IInterface>(static_cast<IPlaylistItem*>(item.get())));
  b->Add(TRef<IInterface>(static_cast<IPlaylistItem*>(item.get())));
  // Adding the item to a list must not swap its lock: in two lists at once it could follow only
  // one of them.
  EXPECT_TRUE(SameObject(item->GetLock(), own));
}

TEST_F(PlaylistItemTest, CopiesTakeCuePositionsOnlyFromCueableItems) {
  TRef<TSilencePlaylistItem> source = FullItem();
  TRef<TSilencePlaylistItem> target = NewSilence();
  target->AssignCopy(TRef<ISerializable>(source.get()));
  EXPECT_EQ(target->GetXML(false), source->GetXML(false));
  EXPECT_DOUBLE_EQ(target->GetCuePosition(ptStartNext), 90);
  EXPECT_EQ(target->GetIconData()->GetBytes(), source->GetIconData()->GetBytes());
  // The copy's lists are its own.
  target->GetVolumeEnvelope()->AddPoint(50, 0, "");
  EXPECT_EQ(source->GetVolumeEnvelope()->GetCount(), 1);

  TRef<TPlainTestItem> plain = NewPlain();
  plain->SetTitle("Plain");
  // The title is copied, but a source without cue positions leaves those of the target alone:
  // StartNext keeps the 90 from the first copy.
  target->AssignCopy(TRef<ISerializable>(plain.get()));
  EXPECT_EQ(target->GetTitle(), "Plain");
  EXPECT_DOUBLE_EQ(target->GetCuePosition(ptStartNext), 90);

  TRef<ISerializable> clone = source->Clone();
  EXPECT_EQ(clone->GetXML(false), source->GetXML(false));
}

TEST_F(PlaylistItemTest, AnItemContainsItselfOnly) {
  TRef<TSilencePlaylistItem> item = NewSilence();
  EXPECT_TRUE(item->ContainsItem(TRef<IPlaylistItem>(item.get())));
  // This item has the same content as the first, so the answer rests on identity and not on equal
  // fields. An empty reference counts as not contained.
  EXPECT_FALSE(item->ContainsItem(TRef<IPlaylistItem>(NewSilence().get())));
  EXPECT_FALSE(item->ContainsItem({}));
}

}  // namespace
}  // namespace tessaron
