// Stream, infinite stream, break, command, dummy, infinite silence and
// live-feed items: creation, stored forms, checks and their sources.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "framework/VirtualClock.h"
#include "interfaces/FileTypeHandler.h"
#include "interfaces/ItemKinds.h"
#include "model/InfiniteSilencePlaylistItem.h"
#include "model/ItemTestSupport.h"
#include "model/LiveFeedPlaylistItem.h"

namespace tessaron::test {
namespace {

// Records what the items ask for.
class TStreamDevice : public TFakePlaybackDevice {
 public:
  using TFakePlaybackDevice::TFakePlaybackDevice;
  // Keeps the URL and time-out of the latest request, so a test can see what an item handed over
  // after any expansion. The source it returns has duration 0, which tells it apart from one that
  // the slave class made.
  TRef<IAudioSource> BuildNetworkStreamSource(const TRef<IPlaylistItem>& iItem, const std::string& iURL,
                                              TTimeValue iDelay, int32_t iTimeout) override {
    fURL = iURL;
    fTimeout = iTimeout;
    TRef<TFakeSource> source = CreateObject<TFakeSource>(fInstance, 0, false);
    source->fItem = iItem;
    return TRef<IAudioSource>(source);
  }
  std::string fURL;
  // -1 is a value that no test sets, so a time-out that was not passed on shows up as a mismatch.
  int32_t fTimeout = -1;
};

// Plays a slave for a set time: a fake source of that duration.
class TSlaveClass : public TInterfacedObject, public virtual ISlaveAudioSourceClass {
 public:
  std::string GetClassID() override { return "Slave"; }
  std::string GetClassDescription() override { return "Slave"; }
  std::string GetClassTypeDescription() override { return "Audio source"; }
  std::string GetClassCategory() override { return {}; }
  int32_t GetClassPriority() override { return 0; }
  void InitializeClass(const TRef<IInstanceData>&) override {}
  // Both general creators return null: sources of this class come from CreateSlaveSource.
  TRef<IInterface> CreateInstance(const TRef<IInstanceData>&) override { return {}; }
  TRef<IInterface> CreateInstanceWithParameters(const TRef<IInstanceData>&, const TVariantArray&) override {
    return {};
  }
  // Returns a source with the requested duration and the item attached, while the first slave is
  // put aside for the test to look at. Further slaves are ignored.
  TRef<IAudioSource> CreateSlaveSource(const TRef<IInstanceData>& iInstance, const TAudioSourceArray& iSlaves,
                                       TTimeValue iDuration, const TRef<IPlaylistItem>& iItem) override {
    // front() of an empty array is undefined, so an empty list is stored as null.
    fSlave = iSlaves.empty() ? TRef<IAudioSource>() : iSlaves.front();
    TRef<TFakeSource> source = CreateObject<TFakeSource>(iInstance, iDuration, true);
    source->fItem = iItem;
    return TRef<IAudioSource>(source);
  }
  TRef<IAudioSource> fSlave;
};

// Gives each test an instance with the live-feed classes, a recording device and a recording slave
// class. Items are created through the instance's factory, so the registrations in SetUp have to
// come before any call of New.
class StreamItemsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A new test instance does not know the live feeds, as LiveFeedModuleRegistersBothFeeds shows;
    // they are registered by hand here.
    RegisterLiveFeedClasses(fInstance->GetFactory());
    // Registered under the interface's IID, where an item with a set duration finds it. The
    // fixture keeps its own reference so that tests can read fSlave.
    fInstance->fFactory->RegisterClass(ISlaveAudioSourceClass::IID, TRef<IFactoryClass>(fSlaveClass.get()), 0);
    fDevice = CreateObject<TStreamDevice>(Instance());
  }
  // The slave class, kept by the instance's factory, holds a source that
  // holds the instance: let go of it.
  void TearDown() override { fSlaveClass->fSlave = nullptr; }
  TRef<IInstanceData> Instance() { return TRef<IInstanceData>(fInstance.get()); }
  // An unknown class ID is recorded as a failure and null is still returned: the ASSERT macros
  // cannot be used in a function that returns a value. Callers that go on to use the item rely on
  // the ID being registered.
  TRef<IPlaylistItem> New(const std::string& iClassID) {
    TRef<IPlaylistItem> item = CreatePlaylistItemByClassID(Instance(), iClassID);
    EXPECT_TRUE(item) << iClassID;
    return item;
  }
  TRef<IPlaybackDevice> Device() { return TRef<IPlaybackDevice>(fDevice.get()); }
  // Copies the messages into a vector, so that one comparison covers their text, order and number.
  std::vector<std::string> Check(const TRef<IPlaylistItem>& iItem) {
    TRef<IStrings> list = iItem->ConsistencyCheck();
    std::vector<std::string> lines;
    for (int32_t i = 0; i < list->GetCount(); ++i) lines.push_back(list->GetItem(i));
    return lines;
  }

  // Declared first and therefore released last, after the device and the slave class that were set
  // up with it.
  TRef<TItemTestInstance> fInstance = NewItemTestInstance();
  TRef<TSlaveClass> fSlaveClass{new TSlaveClass()};
  TRef<TStreamDevice> fDevice;
};

// One row of expectations for an item fresh from the factory, before any setter has run.
struct TKindCase {
  const char* ClassID;
  const char* Title;
  TPlaylistItemType Type;
  TPlaylistItemCapabilities Capabilities;
};

// The kinds differ by what can be done with them: items with a length of their own can be cued and
// have their duration edited, the infinite ones can just be played, Break and Command can do
// neither, and Dummy has an editable duration without being playable. File alone adds picAutoCue.
TEST_F(StreamItemsTest, NewItemsOfEachKind) {
  const TPlaylistItemCapabilities cueable = TPlaylistItemCapabilities() + picPlayable + picCueable;
  const TPlaylistItemCapabilities playable = TPlaylistItemCapabilities() + picPlayable;
  const TKindCase cases[] = {
      {"Stream", "Stream", pitStream, cueable + picEditDuration},
      {"InfiniteStream", "Stream (infinite)", pitStream, playable},
      {"InfiniteSilence", "Silence (infinite)", pitSilence, playable},
      {"Break", "BREAK", pitBreak, {}},
      {"Command", "COMMAND", pitCommand, {}},
      {"Dummy", "Dummy", pitDummy, TPlaylistItemCapabilities() + picEditDuration},
      {"LiveFeed", "Live Feed", pitUnknown, cueable + picEditDuration},
      {"InfiniteLiveFeed", "Live Feed (infinite)", pitUnknown, playable},
      {"File", "File", pitUnknown, cueable + picEditDuration + picAutoCue},
  };
  for (const TKindCase& c : cases) {
    SCOPED_TRACE(c.ClassID);
    TRef<IPlaylistItem> item = New(c.ClassID);
    // Ends the test at a class that could not be created, as the next lines dereference the item.
    ASSERT_TRUE(item);
    EXPECT_EQ(item->GetTitle(), c.Title);
    EXPECT_EQ(item->GetItemType(), c.Type);
    EXPECT_EQ(item->GetCapabilities(), c.Capabilities);
  }
  // Break and Command have the same empty capabilities; their timing is what separates them.
  EXPECT_EQ(New("Command")->GetTiming(), timExcluded);
  EXPECT_EQ(New("Break")->GetTiming(), timNormal);
}

// Writes each item as XML, builds a second item from that text and writes it again. Equal texts
// show that reading loses nothing that was written; a field that is missing from the XML
// altogether would go unnoticed, so the values set here are also read back one by one.
TEST_F(StreamItemsTest, XMLRoundTrips) {
  TRef<IStreamPlaylistItem> stream = Supports<IStreamPlaylistItem>(New("Stream"));
  stream->SetURL("http://radio.invalid/live");
  stream->SetStreamTimeout(7);
  stream->SetDuration(30);
  TRef<IStreamPlaylistItem> infinite = Supports<IStreamPlaylistItem>(New("InfiniteStream"));
  infinite->SetURL("http://radio.invalid/other");
  infinite->SetStreamTimeout(3);
  TRef<ICommandPlaylistItem> command = Supports<ICommandPlaylistItem>(New("Command"));
  command->SetCommand("PLAYER 1 START");
  TRef<ILiveFeedPlaylistItem> feed = Supports<ILiveFeedPlaylistItem>(New("LiveFeed"));
  feed->SetRecordDevice("line-in");
  feed->SetDelay(1.25);
  TRef<ILiveFeedPlaylistItem> infiniteFeed = Supports<ILiveFeedPlaylistItem>(New("InfiniteLiveFeed"));
  infiniteFeed->SetRecordDevice("mic");
  TRef<IPlaylistItem> dummy = New("Dummy");
  dummy->SetDuration(90);
  const std::vector<TRef<IPlaylistItem>> items = {stream, infinite, command, feed, infiniteFeed, dummy,
                                                  New("Break"), New("InfiniteSilence")};
  for (const TRef<IPlaylistItem>& item : items) {
    // The text is taken once and serves as input, as expectation and as the trace shown on
    // failure.
    const std::string xml = item->GetFilteredXML(0);
    SCOPED_TRACE(xml);
    TRef<IPlaylistItem> copy = CreatePlaylistItemFromXMLString(Instance(), xml);
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->GetObjectClassID(), item->GetObjectClassID());
    EXPECT_EQ(copy->GetFilteredXML(0), xml);
  }
  // From here on the copies are asked for the values that the setters were given.
  TRef<IStreamPlaylistItem> streamCopy =
      Supports<IStreamPlaylistItem>(CreatePlaylistItemFromXMLString(Instance(), stream->GetFilteredXML(0)));
  EXPECT_EQ(streamCopy->GetURL(), "http://radio.invalid/live");
  EXPECT_EQ(streamCopy->GetStreamTimeout(), 7);
  TRef<ILiveFeedPlaylistItem> feedCopy =
      Supports<ILiveFeedPlaylistItem>(CreatePlaylistItemFromXMLString(Instance(), feed->GetFilteredXML(0)));
  EXPECT_EQ(feedCopy->GetRecordDevice(), "line-in");
  // 1.25 is exact in binary, so a difference here comes from the stored text and not from
  // rounding.
  EXPECT_DOUBLE_EQ(feedCopy->GetDelay(), 1.25);
  // Pins the element's name. The round trip alone would still pass if writer and reader changed
  // the name together.
  EXPECT_NE(feed->GetFilteredXML(0).find("<RecordDelay>"), std::string::npos);
  EXPECT_EQ(Supports<ICommandPlaylistItem>(CreatePlaylistItemFromXMLString(Instance(), command->GetFilteredXML(0)))
                ->GetCommand(),
            "PLAYER 1 START");
  // The copy has to be left out of the timing just as a new Command is.
  EXPECT_EQ(CreatePlaylistItemFromXMLString(Instance(), command->GetFilteredXML(0))->GetTiming(), timExcluded);
}

// Walks from an untouched item to a valid one. A new Stream reports its URL first and its duration
// second, and both messages go away once a URL and 10 seconds are set. The infinite kinds are not
// asked for a duration.
TEST_F(StreamItemsTest, ConsistencyChecks) {
  TRef<IPlaylistItem> stream = New("Stream");
  EXPECT_EQ(Check(stream), (std::vector<std::string>{"URL must not be empty.",
                                                     "Duration should be greater than 0 seconds."}));
  Supports<IURLPlaylistItem>(stream)->SetURL("http://x.invalid/");
  stream->SetDuration(10);
  EXPECT_TRUE(Check(stream).empty());
  EXPECT_EQ(Check(New("InfiniteStream")), std::vector<std::string>{"URL must not be empty."});
  // The feed has no record device either, yet the duration is the one thing reported: a missing
  // device comes up when the source is built.
  TRef<IPlaylistItem> feed = New("LiveFeed");
  feed->SetDuration(-1);
  EXPECT_EQ(Check(feed), std::vector<std::string>{"Duration should be greater than 0 seconds."});
  EXPECT_TRUE(Check(New("InfiniteLiveFeed")).empty());
  EXPECT_TRUE(Check(New("Dummy")).empty());
}

// A stream with a duration gets its network source from the device and passes it to the slave
// class, which limits the time. "%a" in the URL is replaced by the artist when the item has
// pioExpandVariables, and is handed over as it stands otherwise.
TEST_F(StreamItemsTest, StreamSourcesAndPlaceholders) {
  TRef<IPlaylistItem> stream = New("Stream");
  Supports<IStreamPlaylistItem>(stream)->SetURL("http://x.invalid/%a");
  stream->SetArtist("one");
  Supports<IStreamPlaylistItem>(stream)->SetStreamTimeout(5);
  stream->SetDuration(60);
  TRef<IAudioSource> source = stream->BuildSource(Device(), {});
  EXPECT_EQ(fDevice->fURL, "http://x.invalid/%a");
  EXPECT_EQ(fDevice->fTimeout, 5);
  // The 60 comes from the slave class, since the device's own source has duration 0.
  EXPECT_DOUBLE_EQ(source->GetDuration(), 60);
  // The device's source has arrived at the slave class as its slave.
  EXPECT_TRUE(fSlaveClass->fSlave);

  stream->SetOptions(TPlaylistItemOptions() + pioExpandVariables);
  // The same item is built again with the option set: "%a" now becomes "one", and the device's
  // record is overwritten.
  stream->BuildSource(Device(), {});
  EXPECT_EQ(fDevice->fURL, "http://x.invalid/one");

  TRef<IPlaylistItem> infinite = New("InfiniteStream");
  Supports<IStreamPlaylistItem>(infinite)->SetURL("http://y.invalid/%a");
  infinite->SetArtist("two");
  infinite->SetOptions(TPlaylistItemOptions() + pioExpandVariables);
  TRef<IAudioSource> direct = infinite->BuildSource(Device(), {});
  EXPECT_EQ(fDevice->fURL, "http://y.invalid/two");
  // Matches the kind's capabilities, which have picPlayable without picCueable.
  EXPECT_FALSE(direct->IsCueable());
  // Expansion works on a copy of the text: after two builds the item still shows the URL with its
  // placeholder.
  EXPECT_EQ(stream->GetSummary(), "http://x.invalid/%a");
}

// The three kinds without picPlayable have to refuse BuildSource with an exception rather than
// return a null source.
TEST_F(StreamItemsTest, ItemsThatPlayNothing) {
  for (const char* id : {"Break", "Command", "Dummy"}) {
    SCOPED_TRACE(id);
    try {
      New(id)->BuildSource(Device(), {});
      // Reached when nothing was thrown. FAIL returns from the test body, so the remaining kinds
      // are not tried.
      FAIL();
    } catch (const Exception& e) {
      EXPECT_STREQ(e.what(), "Item is not playable");
    }
  }
}

// The record device is looked up when the source is built. SetRecordDevice therefore accepts the
// name "gone", and the two failures have messages of their own: no name at all, and a name that
// matches no device.
TEST_F(StreamItemsTest, LiveFeedWithoutOrWithAnUnknownRecordDevice) {
  TRef<IPlaylistItem> feed = New("InfiniteLiveFeed");
  try {
    feed->BuildSource(Device(), {});
    FAIL();
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Record device is not set.");
  }
  Supports<ILiveFeedPlaylistItem>(feed)->SetRecordDevice("gone");
  try {
    feed->BuildSource(Device(), {});
    FAIL();
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Invalid record device: gone");
  }
}

TEST_F(StreamItemsTest, LiveFeedModuleRegistersBothFeeds) {
  // A separate instance is needed, because SetUp has already registered the feeds with the
  // fixture's own.
  TRef<TItemTestInstance> instance = NewItemTestInstance();
  TRef<TLiveFeedModule> module = CreateObject<TLiveFeedModule>(TRef<IInstanceData>(instance.get()));
  EXPECT_EQ(module->GetID(), "LiveFeed");
  EXPECT_EQ(module->GetDescription(), "Live feed relaying");
  // Calls the factory function directly: New would record the expected null as a failure.
  EXPECT_FALSE(CreatePlaylistItemByClassID(TRef<IInstanceData>(instance.get()), "LiveFeed"));
  module->Initialize();
  EXPECT_TRUE(CreatePlaylistItemByClassID(TRef<IInstanceData>(instance.get()), "LiveFeed"));
  TFactoryClassList dbAddable = instance->fFactory->GetClasses(IDBAddablePlaylistItem::IID);
  ASSERT_FALSE(dbAddable.empty());
  // Being last in this list, the infinite feed is the entry that back() returns; a class listed
  // after it would break the check.
  EXPECT_EQ(dbAddable.back()->GetClassID(), "InfiniteLiveFeed");
}

// A second FadeOut replaces the first one's wait. The first fade starts at 0 ms and would end at
// 2500; the second starts at 1000 and ends at 3500. The source must still play at 2500 and stop at
// 3500.
TEST_F(StreamItemsTest, InfiniteSilenceFadesInExactlyItsFadeTime) {
  // Declared before the instance, so the virtual time is in place when the instance is made and is
  // removed after it. The fixture's instance was made earlier and is not used here.
  TVirtualClockScope clock;
  TRef<TItemTestInstance> instance = NewItemTestInstance();
  TRef<IPlaylistItem> item = CreatePlaylistItemByClassID(TRef<IInstanceData>(instance.get()), "InfiniteSilence");
  // Silence needs no playback device, so a null one will do.
  TRef<IAudioSource> source = item->BuildSource({}, {});
  auto* silence = dynamic_cast<TInfiniteSilenceAudioSource*>(source.get());
  ASSERT_TRUE(silence);
  TChangeObserver observer(TRef<IInstanceData>(instance.get()));
  observer.Watch(source.get());
  silence->FadeOut(1);  // not playing: nothing happens
  silence->Play();
  silence->FadeOut(2.5);
  clock->Advance(1000);
  silence->FadeOut(2.5);  // restarts the wait: only this fade ends the source
  // Brings the time to 1000 + 1500 = 2500 ms, the moment at which the replaced fade would have
  // ended.
  clock->Advance(1500);
  // Without this wait the next check could pass simply because a fade that ended too early had not
  // taken effect yet.
  clock->WaitIdle();
  EXPECT_TRUE(silence->IsPlaying());
  clock->Advance(1000);
  // Polls in real time, because the virtual clock does not say when the source has reacted. The
  // limit is 2000 rounds of 5 ms, about 10 seconds.
  for (int i = 0; i < 2000 && silence->IsPlaying(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_FALSE(silence->IsPlaying());
  // The notification may arrive after IsPlaying has changed, so it is waited for before the log's
  // last entry is read.
  ASSERT_TRUE(observer.Log().WaitFor(1));
  EXPECT_EQ(observer.Log().Types().back(), "AUDIOSOURCE_ENDOFFADE");
  // 3e6 seconds are 3,000,000,000 ms, more than a signed 32-bit number holds (2,147,483,647). The
  // range is checked although the source has stopped, where a valid fade would do nothing.
  EXPECT_THROW(silence->FadeOut(3e6), ERangeError);
}

}  // namespace
}  // namespace tessaron::test
