/*
 * Checks how an item works out its playback, display and fade ends from its duration, cue
 * positions, fade length and the global options, and how cue positions are stored. A silence item
 * stands in for cueable items, since it can be given a length without an audio file. The main test
 * runs a table of such inputs against six computed values. The others write items to XML and read
 * them back, in seconds or, with the compatibility option, in ticks. Options live on the shared
 * instance, so a test sets them there before it makes the item.
 */
#include "model/CueablePlaylistItem.h"

#include <gtest/gtest.h>

#include <map>

#include "model/ItemTestSupport.h"
#include "model/SilencePlaylistItem.h"

namespace tessaron {
namespace {

class CueableItemTest : public ::testing::Test {
 protected:
  TRef<test::TItemTestInstance> instance = test::NewItemTestInstance();
  // Positions go in after the duration and in the order of the map's keys, whatever order the
  // caller lists them in. A fade of 0 means that the item has no fade length of its own.
  TRef<TSilencePlaylistItem> NewItem(TTimeValue iDuration, const std::map<TCuePositionType, TTimeValue>& iPositions,
                                     TTimeValue iFade = 0) {
    TRef<TSilencePlaylistItem> item = CreateObject<TSilencePlaylistItem>(TRef<IInstanceData>(instance.get()));
    item->SetDuration(iDuration);
    item->SetFadeDuration(iFade);
    for (auto& [type, position] : iPositions) item->SetCuePosition(type, position);
    return item;
  }
};

TEST_F(CueableItemTest, EffectiveEnds) {
  // The ends are positions in the item, while the durations are counted from the cue in point and
  // do not go below 0.
  struct TCase {
    const char* Name;
    TTimeValue Duration;
    std::map<TCuePositionType, TTimeValue> Positions;
    TGlobalOptions Options;
    TTimeValue Fade;
    TTimeValue PlaybackEnd, PlaybackDuration, DisplayEnd, DisplayDuration, FadeEnd, Hearable;
  };
  // With these points and a fade of 3, playback ends at start next, 185, and lasts 185 - 5 = 180.
  // The fade would run to 188 + 3 = 191 but stops at cue out, 190, so 190 - 5 = 185 seconds can be
  // heard.
  const std::map<TCuePositionType, TTimeValue> full = {
      {ptCueIn, 5}, {ptCueOut, 190}, {ptStartNext, 185}, {ptFadeOut, 188}};
  // Without a fade length 3 seconds are used: 180 + 3 = 183. A start next of 250 is cut to the
  // duration of 200 and still wins over the fade out at 180, but one before cue in is dropped and
  // the fade out decides. A cue out before cue in is ignored for the playback end, yet it still
  // sets the display end, where 150 - 160 gives a duration of 0.
  const std::vector<TCase> cases = {
      {"no cue points", 200, {}, {}, 0, 200, 200, 200, 200, 200, 200},
      {"all points", 200, full, {}, 3, 185, 180, 190, 185, 190, 185},
      {"start next counts as the end", 200, full, {goStartNextEffectiveEnd}, 3, 185, 180, 185, 180, 190, 185},
      {"fade out counts as the end", 200, full, {goFadeOutEffectiveEnd}, 3, 185, 180, 188, 183, 190, 185},
      {"fade to cue out", 200, {{ptFadeOut, 150}, {ptCueOut, 190}}, {goFadeOutToCueOut}, 3, 150, 150, 190, 190, 190,
       190},
      {"default fade length", 200, {{ptFadeOut, 180}}, {}, 0, 180, 180, 200, 200, 183, 183},
      {"fade cut by cue out", 200, {{ptFadeOut, 180}, {ptCueOut, 181}}, {}, 0, 180, 180, 181, 181, 181, 181},
      {"cue out before fade out", 200, {{ptFadeOut, 180}, {ptCueOut, 170}}, {}, 0, 170, 170, 170, 170, 180, 180},
      {"fade cut by the duration", 200, {{ptFadeOut, 199}}, {}, 5, 199, 199, 200, 200, 200, 200},
      {"cue out before cue in is ignored", 200, {{ptCueIn, 160}, {ptCueOut, 150}}, {}, 0, 200, 40, 150, 0, 150, 0},
      {"start next beyond the duration", 200, {{ptStartNext, 250}, {ptFadeOut, 180}}, {}, 0, 200, 200, 200, 200, 183,
       183},
      {"start next before cue in falls back to fade out", 200, {{ptCueIn, 20}, {ptStartNext, 10}, {ptFadeOut, 150}},
       {}, 0, 150, 130, 200, 180, 153, 133},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    instance->fOptions = c.Options;
    TRef<TSilencePlaylistItem> item = NewItem(c.Duration, c.Positions, c.Fade);
    EXPECT_DOUBLE_EQ(item->GetEffectivePlaybackEnd(), c.PlaybackEnd);
    EXPECT_DOUBLE_EQ(item->GetEffectivePlaybackDuration(), c.PlaybackDuration);
    EXPECT_DOUBLE_EQ(item->GetEffectiveDisplayEnd(), c.DisplayEnd);
    EXPECT_DOUBLE_EQ(item->GetEffectiveDisplayDuration(), c.DisplayDuration);
    EXPECT_DOUBLE_EQ(item->GetFadeEnd(), c.FadeEnd);
    EXPECT_DOUBLE_EQ(item->GetHearableDuration(), c.Hearable);
  }
}

TEST_F(CueableItemTest, PositionsOfZeroOrBelowAreNotWritten) {
  // Both a negative and a zero position are given, so the whole Markers element has to be missing,
  // not just one entry.
  TRef<TSilencePlaylistItem> item = NewItem(10, {{ptCueIn, -1}, {ptAnchor, 0}});
  EXPECT_EQ(item->GetXML(false).find("Markers"), std::string::npos);
  item->SetCuePosition(ptAnchor, 2);
  EXPECT_NE(item->GetXML(false).find("<Markers><Marker Type=\"Anchor\" Position=\"2.000\"/></Markers>"),
            std::string::npos);
}

// A stored position below 0 is not set, as it would be written: the item
// reads back with the lengths its saved form gives.
TEST_F(CueableItemTest, StoredPositionsBelowZeroReadAsNotSet) {
  const TRef<IInstanceData> inst(instance.get());
  // A position can be stored as a Marker entry or as an element named after its type; both forms
  // must follow the same rule.
  for (const char* marker : {"<Markers><Marker Type=\"CueIn\" Position=\"-1.000\"/></Markers>",
                             "<CueIn><Value>-1.000</Value></CueIn>"}) {
    SCOPED_TRACE(marker);
    TRef<IPlaylistItem> item = CreatePlaylistItemFromXMLString(
        inst, std::string("<PlaylistItem Class=\"Silence\"><Duration>1.000</Duration>") + marker + "</PlaylistItem>");
    EXPECT_DOUBLE_EQ(item->GetCuePosition(ptCueIn), 0);
    // Had the -1 been kept, the length would be 1 - (-1) = 2 seconds here and 1 after saving and
    // loading.
    const TTimeValue duration = item->GetEffectivePlaybackDuration();
    EXPECT_DOUBLE_EQ(duration, 1);
    EXPECT_DOUBLE_EQ(CreatePlaylistItemFromXMLString(inst, item->GetXML(false))->GetEffectivePlaybackDuration(),
                     duration);
  }
}

TEST_F(CueableItemTest, CompatibilityModeWritesTicks) {
  instance->fOptions = {goCompat3x};
  TRef<TSilencePlaylistItem> item = NewItem(1.5, {{ptCueIn, 0.25}});
  const std::string xml = item->GetXML(false);
  // One second is 10,000,000 ticks, so 1.5 becomes 15000000 and 0.25 becomes 2500000. The option
  // stays on while the text is read back.
  EXPECT_NE(xml.find("<Duration>15000000</Duration>"), std::string::npos) << xml;
  EXPECT_NE(xml.find("Position=\"2500000\""), std::string::npos) << xml;
  TRef<IPlaylistItem> loaded = CreatePlaylistItemFromXMLString(TRef<IInstanceData>(instance.get()), xml);
  EXPECT_DOUBLE_EQ(loaded->GetCuePosition(ptCueIn), 0.25);
  EXPECT_DOUBLE_EQ(loaded->GetDuration(), 1.5);
}

}  // namespace
}  // namespace tessaron
