// A stream's title names the items automation plays next ("%+a"): the
// connection takes them from the playback control that holds the started
// item, with its own item-type filter.
#include <gtest/gtest.h>

#include "model/ActionTestSupport.h"
#include "model/PlaybackControlTestSupport.h"
#include "streaming/OutputConnections.h"
#include "streaming/StreamingTestSupport.h"

namespace tessaron::test {
namespace {

// Titles are sent while the station is on air.
class TOnAirInstance : public TActionTestInstance {
 public:
  // Overrides the test instance's answer so that the connection under test sees a station on air.
  bool GetOnAir() override { return true; }
};

// One fake control holds One, Two, Jingle and Three. The test starts item 0 while the control's
// next index is already 1, so the upcoming items are counted from Two.
class UpcomingTitleTest : public TActionTest {
 protected:
  void SetUp() override {
    TActionRecorder::Get().Clear();
    fInstance = TRef<TActionTestInstance>(new TOnAirInstance());
    fInstance->Setup();
    fEngine = TRef<TFakeControlEngine>(new TFakeControlEngine(Instance(), 1));
    fInstance->fEngine = TRef<IEngine>(fEngine);
    for (const char* title : {"One", "Two", "Jingle", "Three"}) {
      TRef<IPlaylistItem> item = CreatePlaylistItemByClassID(Instance(), "Silence");
      item->SetTitle(title);
      item->SetArtist(std::string("By ") + title);
      // Only Jingle gets another type, so a music-only filter has exactly one item to skip between
      // Two and Three.
      item->SetItemType(std::string(title) == "Jingle" ? pitJingle : pitMusic);
      fEngine->fControls[0]->Add(TRef<IInterface>(item));
    }
    fEngine->fControls[0]->fNextIndex = 1;
  }
  void TearDown() override {
    // The engine was built on the instance, so the fixture drops its own reference before the base
    // class tears down.
    fEngine = nullptr;
    TActionTest::TearDown();
  }
  TRef<TFakeControlEngine> fEngine;
};

TEST_F(UpcomingTitleTest, TheTitleNamesTheFollowingItemsOfTheCarriedTypes) {
  // Each plus looks one carried item further. With both types %++b is Jingle and %+++b is Three;
  // with music alone %++b is already Three and %+++b finds nothing, which the brackets make
  // visible as [].
  struct TCase {
    std::string Format;
    TPlaylistItemTypes Types;
    std::string Title;
  } cases[] = {
      {"%b, next %+b by %+a", TPlaylistItemTypes{pitMusic, pitJingle}, "One, next Two by By Two"},
      {"%b; %+b; %++b; %+++b", TPlaylistItemTypes{pitMusic, pitJingle}, "One; Two; Jingle; Three"},
      {"%b; %+b; %++b; [%+++b]", TPlaylistItemTypes{pitMusic}, "One; Two; Three; []"},
      {"%a - %b", TPlaylistItemTypes{pitMusic}, "By One - One"},
  };
  for (const TCase& c : cases) {
    TRef<TIcecastEncoderConnection> connection = CreateObject<TIcecastEncoderConnection>(Instance());
    connection->SetLogFormat(c.Format);
    connection->SetIncludeItemTypes(c.Types);
    // The connection is handed only the item, not its control.
    connection->ItemStarted(fEngine->fControls[0]->GetItem(0), 0);
    EXPECT_EQ(connection->GetMetadata(), c.Title) << c.Format;
  }
}

}  // namespace
}  // namespace tessaron::test
