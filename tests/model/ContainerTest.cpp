// Container and region container items: their duration and start-next
// point, their refusal to contain themselves, their content per region,
// their stored forms and how they lay their content out for playing.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <latch>
#include <mutex>
#include <thread>

#include "framework/SXMLDocument.h"
#include "framework/UpdateScope.h"
#include "interfaces/Exceptions.h"
#include "model/ContainerPlaylistItem.h"
#include "model/MultiPlaylist.h"
#include "model/PlaylistTestSupport.h"
#include "model/RegionContainerPlaylistItem.h"

namespace tessaron::test {
namespace {

// Fixture that gives a test its own instance and small factories for what it needs. The tests
// build a tree of items through the interfaces, change it, and then read back durations, cue
// points or the stored form.
class ContainerTest : public ::testing::Test {
 protected:
  TRef<TPlaylistTestInstance> fInstanceObject = NewPlaylistTestInstance();
  // A second reference to the same object under its interface. It has to stay below
  // fInstanceObject, because members are initialized in the order of their declaration and this
  // one reads the other.
  TRef<IInstanceData> fInstance{fInstanceObject.get()};

  TRef<IContainerPlaylistItem> NewContainer() {
    return TRef<IContainerPlaylistItem>(CreateObject<TContainerPlaylistItem>(fInstance).get());
  }
  TRef<IRegionContainerPlaylistItem> NewRegionContainer() {
    return TRef<IRegionContainerPlaylistItem>(CreateObject<TRegionContainerPlaylistItem>(fInstance).get());
  }
  // A silence item of iDuration seconds whose next item starts at iStartNext (0: at its end).
  TRef<IPlaylistItem> Item(const std::string& iTitle, TTimeValue iDuration, TTimeValue iStartNext = 0) {
    TRef<IPlaylistItem> item = NewItem(fInstance, iTitle, iDuration);
    // With 0 the cue point is not touched, so the item keeps whatever start-next point a new item
    // has.
    if (iStartNext > 0) item->SetCuePosition(ptStartNext, iStartNext);
    return item;
  }
};

// These are the values a container has before anything is set. Other tests build on them: the XML
// test picks a fade duration other than 2.0, and containers can be nested because a container is
// itself cueable.
TEST_F(ContainerTest, NewContainerIsAnEmptyContainerOfItsType) {
  TRef<IContainerPlaylistItem> c = NewContainer();
  EXPECT_EQ(c->GetItemType(), pitContainer);
  EXPECT_EQ(c->GetTitle(), "Container");
  EXPECT_EQ(c->GetPlaylist()->GetCount(), 0);
  EXPECT_DOUBLE_EQ(c->GetInnerFadeDuration(), 2.0);
  EXPECT_TRUE(c->IsCueable());
}

// The first two values go into the third item of the inner playlist; the last two are what the
// container around it must report.
struct TDurationCase {
  TTimeValue LastDuration;
  TTimeValue LastStartNext;
  TTimeValue Duration;
  TTimeValue StartNext;
};

// Items A and B take up 10 + 20 = 30 s, so C starts at 30. With a C of 33 s and a start-next point
// at 30, the container ends at 30 + 33 = 63 and starts its next item at 30 + 30 = 60. With a C of
// 30 s and no such point, it ends at 60 and reports 0, meaning no start-next point of its own.
TEST_F(ContainerTest, DurationAndStartNextFollowTheInnerPlaylist) {
  // Effective lengths 10, 20, 30; the last is heard for its whole length.
  for (const TDurationCase& c : {TDurationCase{33, 30, 63, 60}, TDurationCase{30, 0, 60, 0}}) {
    TRef<IContainerPlaylistItem> container = NewContainer();
    TRef<IPlaylist> inner = container->GetPlaylist();
    inner->Add(TRef<IInterface>(Item("A", 10)));
    inner->Add(TRef<IInterface>(Item("B", 20)));
    inner->Add(TRef<IInterface>(Item("C", c.LastDuration, c.LastStartNext)));
    // The values are read after the dispatcher has settled, so the checks hold whether the
    // container updates itself at once or through a dispatched call.
    SettleDispatcher(fInstance);
    EXPECT_DOUBLE_EQ(container->GetDuration(), c.Duration);
    EXPECT_DOUBLE_EQ(container->GetCuePosition(ptStartNext), c.StartNext);
    // The 3 is the tail of C behind its start-next point, 33 - 30. Both cases therefore come to 60
    // s: 63 - 3 in the first, 60 - 0 in the second.
    EXPECT_DOUBLE_EQ(container->GetEffectivePlaybackDuration(), c.Duration - (c.StartNext ? 3 : 0));
  }
}

// Three kinds of change must arrive: an added entry (10), an entry that changes its own length
// (25) and a deleted entry (back to 0).
TEST_F(ContainerTest, ContentChangesReachTheContainer) {
  TRef<IContainerPlaylistItem> container = NewContainer();
  TRef<IPlaylistItem> a = Item("A", 10);
  container->GetPlaylist()->Add(TRef<IInterface>(a));
  SettleDispatcher(fInstance);
  EXPECT_DOUBLE_EQ(container->GetDuration(), 10);
  // The change is made on the item and not through the playlist. The playlist holds this same
  // object, and the container has to learn from its content that the length is now different.
  a->SetDuration(25);
  SettleDispatcher(fInstance);
  EXPECT_DOUBLE_EQ(container->GetDuration(), 25);
  container->GetPlaylist()->Delete(0);
  SettleDispatcher(fInstance);
  EXPECT_DOUBLE_EQ(container->GetDuration(), 0);
}

// The refusal is tried at growing depth: the container itself, a container one level down, and a
// chain with a region container in the middle. After a refusal the list must be as it was, which
// the counts check.
TEST_F(ContainerTest, ContainerNeverContainsItself) {
  TRef<IContainerPlaylistItem> outer = NewContainer();
  TRef<IContainerPlaylistItem> inner = NewContainer();
  // Directly.
  EXPECT_THROW(outer->GetPlaylist()->Add(TRef<IInterface>(outer)), EMessage);
  EXPECT_EQ(outer->GetPlaylist()->GetCount(), 0);
  // One level deeper: outer holds inner, so inner cannot take outer.
  outer->GetPlaylist()->Add(TRef<IInterface>(inner));
  try {
    // Caught by hand because the text is checked too. Another EMessage, such as the one for an
    // item that is not cueable, would otherwise pass for the nesting refusal.
    inner->GetPlaylist()->Add(TRef<IInterface>(outer));
    ADD_FAILURE() << "a container inside itself was accepted";
  } catch (const EMessage& e) {
    EXPECT_NE(std::string(e.what()).find("contains this container"), std::string::npos) << e.what();
  }
  EXPECT_EQ(inner->GetPlaylist()->GetCount(), 0);
  // The relation has one direction: outer holds inner, and the refused attempt has not added the
  // reverse.
  EXPECT_TRUE(outer->ContainsItem(TRef<IPlaylistItem>(inner)));
  EXPECT_FALSE(inner->ContainsItem(TRef<IPlaylistItem>(outer)));
  // Through a region container in between.
  TRef<IRegionContainerPlaylistItem> regions = NewRegionContainer();
  inner->GetPlaylist()->Add(TRef<IInterface>(regions));
  // The chain is now outer, inner, regions. Putting outer into region 3 would close the circle two
  // levels up, so the check has to climb through both kinds of container.
  EXPECT_THROW(regions->GetContent(3)->Add(TRef<IInterface>(outer)), EMessage);
  EXPECT_THROW(regions->GetContent(1)->Add(TRef<IInterface>(regions)), EMessage);
  // GetContent(3) was called above, yet the region counts as having no content: what matters is
  // whether there are entries, not whether the list has been asked for.
  EXPECT_FALSE(regions->HasContent(3));
}

// A thread inside the update of a container's content (it holds the
// container's lock, and may go on to read the items inside) does not hold up
// another thread's refused attempt to put that container into one of them:
// the nesting check and its refusal take no lock of the containers they
// look at.  Before, the refusing thread held the inner content's lock and
// waited for the outer one's: with the first thread then reading the inner
// container, the two waited for each other for good.
TEST_F(ContainerTest, ARefusalWaitsForNoLockOfTheContainersItLooksAt) {
  TRef<IContainerPlaylistItem> outer = NewContainer();
  TRef<IContainerPlaylistItem> inner = NewContainer();
  TRef<IPlaylist> outerContent = outer->GetPlaylist();
  outerContent->Add(TRef<IInterface>(inner));
  std::mutex m;
  std::condition_variable changed;
  // The mutex m guards these three flags. held says that the update is open, done that the refusal
  // is over, and gaveUp that the holder ran out of time waiting for done.
  bool held = false, done = false, gaveUp = false;
  std::thread holder([&] {
    // Declared before the lock on m, so it is destroyed after it: the update stays open for the
    // whole wait and ends when the thread function returns.
    TUpdateScope<IPlaylist> update(*outerContent);
    std::unique_lock lock(m);
    held = true;
    changed.notify_all();
    // Waiting releases m but not the update. If the other thread is stuck on the container's lock,
    // done stays false, the wait ends after 20 s with false, and gaveUp becomes true. The scope
    // then closes and frees the other thread, so the test fails instead of hanging.
    gaveUp = !changed.wait_for(lock, std::chrono::seconds(20), [&] { return done; });
  });
  {
    std::unique_lock lock(m);
    // The attempt below means something only while the update is open, so the test first waits for
    // the holder to report it.
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(20), [&] { return held; }));
  }
  EXPECT_THROW(inner->GetPlaylist()->Add(TRef<IInterface>(outer)), EMessage);
  {
    std::lock_guard lock(m);
    // Set under m, so the change cannot slip in between the holder's look at done and its going to
    // sleep, where the notification would be lost.
    done = true;
  }
  changed.notify_all();
  // After the join the holder no longer writes gaveUp, so it can be read without the mutex.
  holder.join();
  EXPECT_FALSE(gaveUp) << "the refusal waited for the outer container's lock";
  EXPECT_EQ(inner->GetPlaylist()->GetCount(), 0);
}

// Two threads putting two containers into each other at the same moment:
// one of them always gets in and the other is refused, never both (which
// would make a container that holds itself) and never a standstill.
TEST_F(ContainerTest, TwoContainersPutIntoEachOtherAtOnceNestOneWay) {
  // Which thread gets in first depends on timing, so the race is run again and again with fresh
  // containers. The trace below names the round in which a check failed.
  for (int round = 0; round < 100; ++round) {
    SCOPED_TRACE(round);
    TRef<IContainerPlaylistItem> a = NewContainer();
    TRef<IContainerPlaylistItem> b = NewContainer();
    // Holds back whichever thread comes first until the other has arrived, so that both call Add
    // at nearly the same moment. A latch cannot be reset, hence a new one per round.
    std::latch start(2);
    std::atomic<int> accepted{0}, refused{0};
    // Runs on both threads, which is why the counters are atomic. An EMessage counts as a refusal;
    // an exception of another type would leave the thread function and end the program.
    const auto put = [&](const TRef<IContainerPlaylistItem>& iInto, const TRef<IContainerPlaylistItem>& iItem) {
      start.arrive_and_wait();
      try {
        iInto->GetPlaylist()->Add(TRef<IInterface>(iItem));
        ++accepted;
      } catch (const EMessage&) {
        ++refused;
      }
    };
    // The references to a and b stay valid because both threads are joined before the round ends.
    std::thread first(put, std::cref(a), std::cref(b));
    std::thread second(put, std::cref(b), std::cref(a));
    first.join();
    second.join();
    ASSERT_EQ(accepted.load(), 1);
    ASSERT_EQ(refused.load(), 1);
    // Exactly one of the two answers must be true. Equal answers would mean that both containers
    // nested or that neither did.
    EXPECT_NE(a->ContainsItem(TRef<IPlaylistItem>(b)), b->ContainsItem(TRef<IPlaylistItem>(a)));
  }
}

TEST_F(ContainerTest, ContentTakesOnlyCueableItems) {
  TRef<IContainerPlaylistItem> container = NewContainer();
  // A stream is turned away with the same exception type as a container put into itself, and at
  // the moment of adding, not later at playing.
  EXPECT_THROW(container->GetPlaylist()->Add(TRef<IInterface>(NewStream(fInstance, "S", 10))), EMessage);
}

// Only the entry with an error shows up in the result, as its summary, a colon and its own error
// text. The good entry adds nothing, not even a separator.
TEST_F(ContainerTest, ErrorCheckNamesTheFailingEntries) {
  TRef<IContainerPlaylistItem> container = NewContainer();
  TRef<TTestCheckItem> good = CreateObject<TTestCheckItem>(fInstance);
  TRef<TTestCheckItem> bad = CreateObject<TTestCheckItem>(fInstance);
  bad->SetTitle("Bad");
  bad->fError = "broken";
  container->GetPlaylist()->Add(TRef<IInterface>(TRef<IPlaylistItem>(good.get())));
  container->GetPlaylist()->Add(TRef<IInterface>(TRef<IPlaylistItem>(bad.get())));
  EXPECT_EQ(container->ErrorCheck(), bad->GetSummary() + ": broken");
}

TEST_F(ContainerTest, ContainerXMLKeepsItsContent) {
  TRef<IContainerPlaylistItem> container = NewContainer();
  container->GetPlaylist()->Add(TRef<IInterface>(Item("A", 10)));
  container->GetPlaylist()->Add(TRef<IInterface>(Item("B", 20)));
  // Differs from the 2.0 of a new container, so the value read after loading must come from the
  // XML.
  container->SetInnerFadeDuration(1.5);
  TRef<IPlaylistItem> copy = CreatePlaylistItemFromXMLString(fInstance, container->GetXML(false));
  TRef<IContainerPlaylistItem> loaded = Supports<IContainerPlaylistItem>(copy);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(Titles(loaded->GetPlaylist()), "A B");
  EXPECT_DOUBLE_EQ(loaded->GetInnerFadeDuration(), 1.5);
  // The length 10 + 20 is there right after loading, without settling the dispatcher first.
  EXPECT_DOUBLE_EQ(loaded->GetDuration(), 30);
  // The filter leaves the content out.
  EXPECT_EQ(container->GetFilteredXML(ITEM_FILTER_CONTAINER_PLAYLIST).find("<PlaylistItem"), 0u);
  // Together with the check before it: what is written still begins with the container's own
  // element, but the entries are gone.
  EXPECT_EQ(container->GetFilteredXML(ITEM_FILTER_CONTAINER_PLAYLIST).find("Title=\"A\""), std::string::npos);
}

TEST_F(ContainerTest, CloneHoldsCopiesOfTheContent) {
  TRef<IContainerPlaylistItem> container = NewContainer();
  TRef<IPlaylistItem> a = Item("A", 10);
  container->GetPlaylist()->Add(TRef<IInterface>(a));
  TRef<IContainerPlaylistItem> clone = Supports<IContainerPlaylistItem>(container->Clone());
  ASSERT_TRUE(clone);
  ASSERT_EQ(clone->GetPlaylist()->GetCount(), 1);
  // The entry is a copy as well. If it were shared, changing an item in the clone would change the
  // original container too.
  EXPECT_FALSE(SameObject(clone->GetPlaylist()->GetItem(0), a));
  EXPECT_DOUBLE_EQ(clone->GetDuration(), 10);
  // The clone's content refuses the clone itself.
  EXPECT_THROW(clone->GetPlaylist()->Add(TRef<IInterface>(clone)), EMessage);
}

// ---- region containers ----

TEST_F(ContainerTest, RegionsRunFromOneTo255) {
  TRef<IRegionContainerPlaylistItem> rc = NewRegionContainer();
  // Region 0 is refused even for a plain question, and not answered with false as an empty region
  // is.
  EXPECT_THROW(rc->HasContent(0), ERangeError);
  EXPECT_THROW(rc->GetContent(0), ERangeError);
  EXPECT_FALSE(rc->HasContent(255));
  rc->GetContent(255)->Add(TRef<IInterface>(Item("Last", 5)));
  rc->GetContent(1)->Add(TRef<IInterface>(Item("First", 7)));
  EXPECT_TRUE(rc->HasContent(255));
  EXPECT_TRUE(rc->HasContent(1));
  EXPECT_FALSE(rc->HasContent(2));
  // The bit number is the region number, so regions 1 and 255 set bits 1 and 255, and the count of
  // 2 rules out stray bits.
  TByteSet regions = rc->GetRegions(0);
  EXPECT_TRUE(regions.test(1));
  EXPECT_TRUE(regions.test(255));
  EXPECT_EQ(regions.count(), 2u);
  SettleDispatcher(fInstance);
  // Regions play side by side, so the longest one counts: 7 s in region 1 against 5 s in region
  // 255 gives 7, not 12.
  EXPECT_DOUBLE_EQ(rc->GetDuration(), 7);
  // Differs from the plain container, which reports 0 if its last entry has no start-next point.
  // Here it is the whole duration.
  EXPECT_DOUBLE_EQ(rc->GetCuePosition(ptStartNext), 7);
}

// Sends one container through its three ways of being copied: XML, key/value storage and Clone.
// Region 7 has two entries so that their order is checked too, and 1 and 255 are the ends of the
// range.
TEST_F(ContainerTest, RegionContainerXMLRoundTrip) {
  TRef<IRegionContainerPlaylistItem> rc = NewRegionContainer();
  rc->GetContent(1)->Add(TRef<IInterface>(Item("One", 10)));
  rc->GetContent(7)->Add(TRef<IInterface>(Item("Seven", 20)));
  rc->GetContent(7)->Add(TRef<IInterface>(Item("Seven b", 5)));
  rc->GetContent(255)->Add(TRef<IInterface>(Item("Top", 3)));
  rc->GetContent(9);  // made, but empty: not written
  rc->SetFiller(Item("Filler", 4));
  rc->SetAutoFillMethod(afmFillerFadeIn);
  const std::string xml = rc->GetXML(false);
  TRef<IRegionContainerPlaylistItem> loaded =
      Supports<IRegionContainerPlaylistItem>(CreatePlaylistItemFromXMLString(fInstance, xml));
  ASSERT_TRUE(loaded) << xml;
  EXPECT_EQ(Titles(loaded->GetContent(1)), "One");
  EXPECT_EQ(Titles(loaded->GetContent(7)), "Seven Seven b");
  EXPECT_EQ(Titles(loaded->GetContent(255)), "Top");
  EXPECT_FALSE(loaded->HasContent(9));
  ASSERT_TRUE(loaded->GetFiller());
  EXPECT_EQ(loaded->GetFiller()->GetTitle(), "Filler");
  EXPECT_EQ(loaded->GetAutoFillMethod(), afmFillerFadeIn);

  // The key/value form keeps the same.
  TRef<IRegionContainerPlaylistItem> viaStorage =
      Supports<IRegionContainerPlaylistItem>(CreatePlaylistItemByClassID(fInstance, "RegionContainer"));
  viaStorage->Load(rc->Save(0));
  EXPECT_EQ(Titles(viaStorage->GetContent(7)), "Seven Seven b");
  EXPECT_EQ(Titles(viaStorage->GetContent(255)), "Top");
  ASSERT_TRUE(viaStorage->GetFiller());
  EXPECT_EQ(viaStorage->GetFiller()->GetTitle(), "Filler");

  // A copy holds copies of the entries and of the filler.
  TRef<IRegionContainerPlaylistItem> clone = Supports<IRegionContainerPlaylistItem>(rc->Clone());
  ASSERT_TRUE(clone);
  EXPECT_EQ(Titles(clone->GetContent(7)), "Seven Seven b");
  // The filler is held apart from the regions' content, so copying the entries alone would leave
  // it shared between the two containers.
  EXPECT_FALSE(SameObject(clone->GetFiller(), rc->GetFiller()));
}

TEST_F(ContainerTest, RegionContentOfRegionZeroIsIgnoredAndAbove255Refused) {
  // Region 0 and the region that is no number are skipped, and loading goes on to region 2 behind
  // them.
  const std::string item = "<PlaylistItem Class=\"RegionContainer\">"
                           "<RegionContent Region=\"0\"><PlaylistItem Class=\"Silence\"><Title>Zero</Title>"
                           "</PlaylistItem></RegionContent>"
                           "<RegionContent Region=\"x\"/>"
                           "<RegionContent Region=\"2\"><PlaylistItem Class=\"Silence\"><Title>Two</Title>"
                           "</PlaylistItem></RegionContent></PlaylistItem>";
  TRef<IRegionContainerPlaylistItem> rc =
      Supports<IRegionContainerPlaylistItem>(CreatePlaylistItemFromXMLString(fInstance, item));
  ASSERT_TRUE(rc);
  EXPECT_EQ(Titles(rc->GetContent(2)), "Two");
  // The entry of region 0 must not have ended up in the first valid region instead.
  EXPECT_FALSE(rc->HasContent(1));

  // The element is empty, yet its number alone makes the whole load fail, unlike region 0, which
  // is passed over.
  const std::string tooHigh = "<PlaylistItem Class=\"RegionContainer\"><RegionContent Region=\"256\"/></PlaylistItem>";
  EXPECT_ANY_THROW(CreatePlaylistItemFromXMLString(fInstance, tooHigh));
}

// Region 1: 60 s; region 2: 20 s + 25 s.
class RegionFillTest : public ContainerTest {
 protected:
  TRef<IRegionContainerPlaylistItem> fRC = NewRegionContainer();
  // Region 2 is 20 + 25 = 45 s long and so falls 15 s short of region 1. The fill tests below all
  // work with these 15 s.
  void SetUp() override {
    fRC->GetContent(1)->Add(TRef<IInterface>(Item("Long", 60)));
    fRC->GetContent(2)->Add(TRef<IInterface>(Item("Short a", 20)));
    fRC->GetContent(2)->Add(TRef<IInterface>(Item("Short b", 25)));
  }
  // BuildMultiPlaylist is called on the implementation class, so the test has to step down from
  // the interface to reach it. Call it after setting the fill method and filler, since these shape
  // the result.
  TRef<IMultiPlaylist> Build() {
    return dynamic_cast<TAggregatedPlaylistItem*>(fRC.get())->BuildMultiPlaylist();
  }
};

TEST_F(RegionFillTest, SilenceSpreadsTheShortfallBetweenEntries) {
  fRC->SetAutoFillMethod(afmSilence);
  TRef<IMultiPlaylist> multi = Build();
  // Silence adds no entries: the three items are the same in number, and the pause exists just as
  // a later offset.
  ASSERT_EQ(multi->GetCount(), 3);
  EXPECT_EQ(multi->GetMetadata(0)->GetRegion(), 1);
  EXPECT_EQ(multi->GetItem(2)->GetTitle(), "Short b");
  EXPECT_EQ(multi->GetMetadata(2)->GetRegion(), 2);
  EXPECT_DOUBLE_EQ(multi->GetMetadata(1)->GetOffset(), 0);
  EXPECT_DOUBLE_EQ(multi->GetMetadata(2)->GetOffset(), 35);  // 20 s, then a pause of 15 s
  EXPECT_DOUBLE_EQ(multi->GetDuration(), 60);
}

// The gap from 45 to 60 takes two copies of the 10 s filler. The first fits whole, from 45 to 55.
// The second starts at 55 and would run to 65, so it has to fade out at 60, which is 60 - 55 = 5 s
// into the item.
TEST_F(RegionFillTest, FillerFadesOutAtTheEndOfTheLongestRegion) {
  fRC->SetAutoFillMethod(afmFillerFadeOut);
  fRC->SetFiller(Item("Filler", 10));
  TRef<IMultiPlaylist> multi = Build();
  ASSERT_EQ(multi->GetCount(), 5);
  EXPECT_EQ(multi->GetItem(3)->GetTitle(), "Filler");
  EXPECT_DOUBLE_EQ(multi->GetMetadata(3)->GetOffset(), 45);
  // 0 stands for no fade-out point: this copy is heard to its end.
  EXPECT_DOUBLE_EQ(multi->GetItem(3)->GetCuePosition(ptFadeOut), 0);
  EXPECT_DOUBLE_EQ(multi->GetMetadata(4)->GetOffset(), 55);
  EXPECT_DOUBLE_EQ(multi->GetItem(4)->GetCuePosition(ptFadeOut), 5);
  // The filler itself is not touched: clones are placed.
  EXPECT_FALSE(SameObject(multi->GetItem(3), fRC->GetFiller()));
  EXPECT_DOUBLE_EQ(fRC->GetFiller()->GetCuePosition(ptFadeOut), 0);
}

// The same 15 s filled so that the end of the filler is kept: one copy of 10 s and one that enters
// 5 s into itself and plays its last 5 s. Its fade-in point lies 2 s behind the cue-in, at 7.
TEST_F(RegionFillTest, FillerFadesInAndPlaysToTheEnd) {
  fRC->SetAutoFillMethod(afmFillerFadeIn);
  fRC->SetFiller(Item("Filler", 10));
  TRef<IMultiPlaylist> multi = Build();
  ASSERT_EQ(multi->GetCount(), 5);
  EXPECT_DOUBLE_EQ(multi->GetItem(4)->GetCuePosition(ptCueIn), 5);
  EXPECT_DOUBLE_EQ(multi->GetItem(4)->GetCuePosition(ptFadeIn), 7);
  EXPECT_DOUBLE_EQ(multi->GetDuration(), 60);
}

TEST_F(RegionFillTest, FillerMethodsNeedACueableFiller) {
  fRC->SetAutoFillMethod(afmFillerFadeOut);
  try {
    Build();
    ADD_FAILURE() << "built without a filler";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Filler item is not set.");
  }
  // Setting a stream as the filler is accepted; the complaint comes when the content is built. The
  // earlier failed build leaves the container usable for this second try.
  fRC->SetFiller(NewStream(fInstance, "Stream", 10));
  try {
    Build();
    ADD_FAILURE() << "built with a stream filler";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Invalid filler item (not a file).");
  }
}

TEST_F(ContainerTest, EmptyContainerCannotBuildASource) {
  try {
    // Both arguments are left at their empty values; the message checked below is the one about
    // missing content.
    NewContainer()->BuildSource({}, {});
    ADD_FAILURE() << "an empty container built a source";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Container is empty.");
  }
}

}  // namespace
}  // namespace tessaron::test
