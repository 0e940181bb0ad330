/*
 * Checks how sets of enum options are turned into configuration keys, into text and into check
 * lists, and back again. Many of the calls take a filter, the set of members they may touch:
 * members outside it are neither written nor returned. The configuration tests look at single keys
 * with ReadString or WriteString next to the set functions, so a wrong key name cannot cancel
 * itself out in a round trip. The remaining tests pin down keys, captions and default sets by
 * comparing them with values spelled out here.
 */
#include <QListWidget>
#include <bit>

#include "GUITestSupport.h"
#include "framework/Enum.h"
#include "gui/GUIEnumSet.h"
#include "interfaces/Engine.h"
#include "interfaces/GUITypes.h"

namespace tessaron {
namespace {

// The configuration belongs to the instance, so instance must stay declared first: members are
// initialised in that order.
class OptionSetsTest : public ::testing::Test {
 protected:
  TRef<test::TGUITestInstance> instance = test::NewGUITestInstance();
  TRef<IConfiguration> config = instance->GetConfig();
};

// A key is prefix, member key and suffix joined: "Show" + "Start" + "Button" gives
// "ShowStartButton". A member of the set is written as "on", one that is only in the filter as
// "off", and one outside the filter gets no key at all.
TEST_F(OptionSetsTest, PlayerButtonsRoundTripAsOneOnOffKeyPerMember) {
  const auto filter = TPlayerButtons::FromBits(PlayerButtonFilterBits);
  const TPlayerButtons value{btnStart, btnPFL, btnReset};
  TEnumSet<TPlayerButtons>::ToConfigFiltered(config, "gui", "Player0_0", value, "Show", "Button", filter);
  EXPECT_EQ(config->ReadString("gui", "Player0_0", "ShowStartButton", ""), "on");
  EXPECT_EQ(config->ReadString("gui", "Player0_0", "ShowStopButton", ""), "off");
  EXPECT_EQ(config->ReadString("gui", "Player0_0", "ShowResetButton", ""), "on");
  // Outside the filter: not written.
  EXPECT_EQ(config->ReadString("gui", "Player0_0", "ShowPreviousButton", "missing"), "missing");
  // The flush comes first so that the values are in the file before the store lets go of it.
  config->Flush();
  config->ReleaseAllFiles();
  // Each member of the filter has a key by now, so the default passed here has no say in the
  // result.
  EXPECT_EQ((TEnumSet<TPlayerButtons>::FromConfigFiltered(config, "gui", "Player0_0",
                                                           TPlayerButtons::FromBits(DefaultPlayerButtonBits), "Show",
                                                           "Button", filter)),
            value);
}

// Without any key the default decides, but a filter still cuts it down: poDragging is in the
// cartwall default and missing from the filtered result. The second half adds two keys and shows
// that they win over the default member by member.
TEST_F(OptionSetsTest, MissingSectionGivesTheDefaultRestrictedToTheFilter) {
  const auto defaults = TPlayerOptions::FromBits(DefaultCartwallPlayerOptionBits);  // includes poDragging
  EXPECT_EQ(TEnumSet<TPlayerOptions>::FromConfig(config, "gui", "Cartwall", defaults), defaults);
  const auto filtered = TEnumSet<TPlayerOptions>::FromConfigFiltered(config, "gui", "Player1_2", defaults, "", "",
                                                                     TPlayerOptions::FromBits(PlayerOptionFilterBits));
  EXPECT_EQ(filtered.Bits(), DefaultCartwallPlayerOptionBits & PlayerOptionFilterBits);
  EXPECT_FALSE(filtered.Contains(poDragging));
  // A key that is present overrides its member's default.
  config->WriteString("gui", "Player1_2", "CueMode", "off");
  // "true" is understood as on, although the set functions themselves write "on" and "off".
  config->WriteString("gui", "Player1_2", "SwapArtistTitle", "true");
  const auto read = TEnumSet<TPlayerOptions>::FromConfig(config, "gui", "Player1_2",
                                                         TPlayerOptions::FromBits(DefaultPlayerOptionBits));
  // Three sources in one result: cue mode is off by its key, swapping is on by its key, and
  // poTruncateTime has no key and comes from the default.
  EXPECT_FALSE(read.Contains(poCueMode));
  EXPECT_TRUE(read.Contains(poSwapArtistTitle));
  EXPECT_TRUE(read.Contains(poTruncateTime));
}

// An empty set is written, so each member in the filter becomes "off", as TruncateTime shows.
// "Dragging" belongs to a member outside the filter and "Other" to no member, and both keep their
// values.
TEST_F(OptionSetsTest, WritingThroughAFilterLeavesTheKeysOfOtherMembers) {
  config->WriteString("gui", "Player0_1", "Dragging", "on");
  config->WriteString("gui", "Player0_1", "Other", "kept");
  TEnumSet<TPlayerOptions>::ToConfigFiltered(config, "gui", "Player0_1", TPlayerOptions{}, "", "",
                                             TPlayerOptions::FromBits(PlayerOptionFilterBits));
  EXPECT_EQ(config->ReadString("gui", "Player0_1", "Dragging", ""), "on");
  EXPECT_EQ(config->ReadString("gui", "Player0_1", "Other", ""), "kept");
  EXPECT_EQ(config->ReadString("gui", "Player0_1", "TruncateTime", ""), "off");
}

TEST_F(OptionSetsTest, KeysCaptionsAndDefaultsOfTheTables) {
  // One row checks a key and a caption that need not belong to the same member, or even the same
  // enum: the first takes its key from pboEnabled and its caption from pboSplit.
  struct TCase {
    std::string Key, Caption, WantKey, WantCaption;
  };
  const TCase cases[] = {
      {TEnum<TProgressBarOption>::ToKey(pboEnabled), TEnum<TProgressBarOption>::ToCaption(pboSplit), "Enabled",
       "Split progress bar during ramp"},
      {TEnum<TPlaylistGUIOption>::ToKey(plgoExpandContainers), TEnum<TPlaylistGUIOption>::ToCaption(plgoIcons),
       "ExpandContainers", "Use playlist icons"},
      {TEnum<TPlayerControlOption>::ToKey(poResetHook), TEnum<TPlayerControlOption>::ToCaption(poLogging),
       "ResetHook", "Include in logging"},
      {TEnum<TPlaybackControlOption>::ToKey(plcoLiveBacktiming),
       TEnum<TPlaybackControlOption>::ToCaption(plcoAllowAutomation), "LiveBacktiming", "Allow automation mode"},
      {TEnum<TPlayerState>::ToKey(psPlaying), TEnum<TPlayerState>::ToCaption(psPlaying), "Playing", "Playing"},
      {TEnum<TPlayerOption>::ToKey(poCueMode), TEnum<TPlayerOption>::ToCaption(poCueMode), "CueMode",
       "Use \"stutter\" mode while cueing"},
      {TEnum<TMainFormOption>::ToKey(mfoSmallIcons), TEnum<TButtonState>::ToCaption(bsActiveHover), "SmallIcons",
       "Active+Hover"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.Key, c.WantKey);
    EXPECT_EQ(c.Caption, c.WantCaption);
  }
  // An empty or unknown key gives the second argument. Two different defaults are used, so a fixed
  // fallback value would not pass.
  EXPECT_EQ(TEnum<TPlayerDisplayMode>::FromKey("Remain", dmBoth), dmRemain);
  EXPECT_EQ(TEnum<TPlayerDisplayMode>::FromKey("", dmBoth), dmBoth);
  EXPECT_EQ(TEnum<TPlayerDisplayMode>::FromKey("Sideways", dmBacktime), dmBacktime);
  const auto gui = TPlaylistGUIOptions::FromBits(DefaultPlaylistGUIOptionBits);
  // The default is held as a number of bits; naming its members here reveals a change to either
  // the number or a member's bit. The extra parentheses are needed because the macro would
  // otherwise split its arguments at the commas inside the braces.
  EXPECT_EQ(gui, (TPlaylistGUIOptions{plgoColumnHeaders, plgoExtended, plgoBacktiming, plgoShowPosition,
                                      plgoRampOverlay, plgoCommentButtons, plgoHidePlayedItems,
                                      plgoHidePlayedItemsTop, plgoIcons, plgoIconClickPFL, plgoPlayerColors,
                                      plgoPlayerName, plgoTruncateTime, plgoScrollIntoView, plgoBreakDuration,
                                      plgoUnderruns, plgoExpandContainers}));
  EXPECT_EQ(TPlayerControlOptions::FromBits(DefaultPlayerControlOptionBits),
            (TPlayerControlOptions{poAutoLoad, poAutoUnloadSTOP, poAutoUnloadEOF, poAutoStopOnEOF, poAutoReleasePause,
                                   poUseInAutomation, poHistoryOnClose, poLogging, poIndependentPFLEndMon}));
}

TEST_F(OptionSetsTest, ItemTypeSetsAsText) {
  using S = TEnumSet<TPlaylistItemTypes>;
  // The empty set has a text of its own, "-", because empty text means that no value was given. So
  // "" returns the default {pitNews} below, while "-" returns the empty set even though the
  // default is all values.
  EXPECT_EQ(S::ToString(TPlaylistItemTypes{}), "-");
  EXPECT_EQ(S::ToString(S::AllValues()), "All");
  EXPECT_EQ(S::ToString(TPlaylistItemTypes{pitMusic, pitJingle}), "Music,Jingle");
  EXPECT_EQ(S::FromString("Music,Jingle", {}), (TPlaylistItemTypes{pitMusic, pitJingle}));
  EXPECT_EQ(S::FromString("Music, Jingle", {}), (TPlaylistItemTypes{pitMusic, pitJingle}));
  EXPECT_EQ(S::FromString("", TPlaylistItemTypes{pitNews}), TPlaylistItemTypes{pitNews});
  EXPECT_EQ(S::FromString("-", S::AllValues()), TPlaylistItemTypes{});
}

// The list gets one row for each member of the filter, in the filter's order. woVisible is in the
// value but not in the filter, so it has no row and is missing when the set is read back. Row 2 is
// ticked by hand and joins woLiveUpdate and woTimeline, which were ticked from the value.
TEST_F(OptionSetsTest, CheckListShowsTheFilterAndReadsBackItsMembers) {
  QListWidget box;
  const auto filter = TWaveformOptions::FromBits(CueEditorWaveformOptionFilterBits);  // leaves out woVisible
  const auto value = TWaveformOptions{woLiveUpdate, woTimeline, woVisible};
  TGUIEnumSet<TWaveformOptions>::ToCheckListBoxFiltered(&box, value, filter);
  ASSERT_EQ(box.count(), std::popcount(CueEditorWaveformOptionFilterBits));
  EXPECT_EQ(box.item(0)->text(), "Live update");
  EXPECT_EQ(box.item(0)->checkState(), Qt::Checked);
  EXPECT_EQ(box.item(1)->text(), "Show current position as line");
  EXPECT_EQ(box.item(1)->checkState(), Qt::Unchecked);
  // Ticking row 2 sets the third member of the filter (woCurrentPositionColor).
  box.item(2)->setCheckState(Qt::Checked);
  EXPECT_EQ(TGUIEnumSet<TWaveformOptions>::FromCheckListBoxFiltered(&box, filter),
            (TWaveformOptions{woLiveUpdate, woCurrentPositionColor, woTimeline}));
  // Filled once: a second call only ticks.
  TGUIEnumSet<TWaveformOptions>::ToCheckListBoxFiltered(&box, TWaveformOptions{}, filter);
  // Rows added a second time would double the count. The empty set must also clear the ticks left
  // by the first call and by hand, which the next check shows.
  EXPECT_EQ(box.count(), std::popcount(CueEditorWaveformOptionFilterBits));
  EXPECT_EQ(TGUIEnumSet<TWaveformOptions>::FromCheckListBoxFiltered(&box, filter), TWaveformOptions{});
}

}  // namespace
}  // namespace tessaron
