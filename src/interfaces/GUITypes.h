// Enumerations and option sets of the windows: player decks, playlist
// windows, the main window, the cartwall and the controls they show.  Each
// option set is stored as one on/off key per member (framework/Enum.h); the
// defaults and filters below are what the configuration screens and the
// other readers pass.
#pragma once

#include <cstdint>

#include "interfaces/EnumTypes.h"

namespace tessaron {

// Declaration order fixes the bit of each option in the set: plgoColumnHeaders is bit 0,
// plgoExpandContainers bit 26. Append new members at the end; one inserted earlier shifts the
// later bits, and DefaultPlaylistGUIOptionBits would then switch on different options.
TESSARON_ENUM(TPlaylistGUIOption, "plgo", plgoColumnHeaders, plgoExtended, plgoSwapArtistTitle, plgoBacktiming,
              plgoShowPosition, plgoRampOverlay, plgoNearestRamp, plgoEOFWarningOverlay, plgoCommentButtons,
              plgoExpandComments, plgoHidePlayedItems, plgoHidePlayedItemsTop, plgoIcons, plgoIconClickPFL,
              plgoPlayerColors, plgoPlayerName, plgoAlwaysShowDuration, plgoAlwaysShowRamp, plgoTruncateTime,
              plgoScrollIntoView, plgoSpacebarAutomationNext, plgoEscapeAutomationBreak, plgoEscapeAutomationStop,
              plgoFixedItemColors, plgoBreakDuration, plgoUnderruns, plgoExpandContainers);
// The captions name no members, so position is their only link to the enumeration: the 24th text
// belongs to plgoFixedItemColors, the 24th member. A new or moved member needs its caption at the
// same place.
TESSARON_ENUM_CAPTIONS(TPlaylistGUIOption, "Show column headers", "Extended display mode",
                       "Swap artist and title in extended display mode", "Backtiming display",
                       "Display remaining time and ramp for playing items", "Show ramp countdown overlay",
                       "Show only nearest ramp", "Show EOF warning countdown overlay",
                       "Show comment expand/collapse buttons", "Always expand comments", "Hide played items",
                       "Hide played items only if item is at top of playlist", "Use playlist icons",
                       "Click on playlist icon toggles Extra PFL", "Use player colors", "Show player name in any state",
                       "Always show duration", "Always show ramp", "Auto-truncate time",
                       "Automatically scroll to playing item", "Spacebar triggers AUTOMATION NEXT",
                       "Escape triggers AUTOMATION BREAK", "Escape triggers AUTOMATION STOP",
                       "Item-specific colors have priority over skin.ini", "Show break duration",
                       "Show underruns as separate rows", "Expandable containers");
using TPlaylistGUIOptions = TSet<TPlaylistGUIOption>;

// cboBottom is a single switch for two positions: a cleared bit means the top, so the bar needs no
// second member for that.
TESSARON_ENUM(TControlBarOption, "cbo", cboVisible, cboBottom, cboSeparateAutomationButtons, cboAssistNextButton,
              cboAutomationFlash, cboShowEvents, cboShowDuration, cboShowPlayedItemsButton, cboShowEditButton,
              cboUpDownButtons);
TESSARON_ENUM_CAPTIONS(TControlBarOption, "Show control bar", "Position at bottom (default is at top)",
                       "Separate ASSIST/AUTO buttons", "Show NEXT button in assist mode",
                       "AUTO button flashes while playing", "Show next event time box",
                       "Show item count and duration boxes", "Show Hide/Show Played Items button", "Show Edit button",
                       "Always show move up/down buttons");
using TControlBarOptions = TSet<TControlBarOption>;

// Deck players and cartwall players share this enumeration but not their defaults and filters, so
// a new member has to be considered in both pairs of constants below.
TESSARON_ENUM(TPlayerOption, "po", poTruncateTime, poCueEditor, poPFLSaveButtons, poFlashEOFWarning,
              poShowRampWhenIdle, poNearestRamp, poSwapArtistTitle, poItemColor, poCueMode, poDragging,
              poVolumeSlider, poTransparentButtons);
TESSARON_ENUM_CAPTIONS(TPlayerOption, "Auto-truncate time", "Show cue editor during PFL",
                       "Show save buttons in PFL cue dialog", "Flash during EOF warning", "Show ramp when idle",
                       "Show only nearest ramp", "Swap artist and title", "Use item color when idle",
                       "Use \"stutter\" mode while cueing", "Allow dragging", "Show volume slider",
                       "Transparent buttons");
using TPlayerOptions = TSet<TPlayerOption>;

// Bits run from btnStart (0) to btnReset (10). Decks and cartwall players use the same members
// with separate masks below.
TESSARON_ENUM(TPlayerButton, "btn", btnStart, btnStop, btnPause, btnClose, btnPFL, btnLoop, btnHook, btnFadeOut,
              btnPrevious, btnNext, btnReset);
TESSARON_ENUM_CAPTIONS(TPlayerButton, "Show Start button", "Show Stop button", "Show Pause button",
                       "Show Close button", "Show PFL button", "Show Loop button", "Show Hook button",
                       "Show Fade Out button", "Show Previous button", "Show Next button", "Show Reset button");
using TPlayerButtons = TSet<TPlayerButton>;

// The order matters to the masks below: the first four members form the filter 0xF, and the last
// two appear only in the global one, 0x3F.
TESSARON_ENUM(TProgressBarOption, "pbo", pboEnabled, pboRamp, pboSplit, pboNearestRamp, pboAutoHide,
              pboIgnoreCartwall);
TESSARON_ENUM_CAPTIONS(TProgressBarOption, "Enable progress bar", "Show ramp in progress bar",
                       "Split progress bar during ramp", "Show only nearest ramp", "Auto-hide when inactive",
                       "Ignore cartwall");
using TProgressBarOptions = TSet<TProgressBarOption>;

// Shared by the player waveform and the cue editor, whose masks differ. woReadOnly, bit 14, is the
// highest member; woTitles, bit 11, is in neither filter.
TESSARON_ENUM(TWaveformOption, "wo", woVisible, woLiveUpdate, woCurrentPositionLine, woCurrentPositionColor,
              woCueData, woCueDataLabel, woCueDataPosition, woCueDataTest, woFadeEnvelope, woVolumeEnvelope,
              woTimeline, woTitles, woScrollbar, woMouseNavigation, woReadOnly);
TESSARON_ENUM_CAPTIONS(TWaveformOption, "Enable waveform display", "Live update", "Show current position as line",
                       "Show segment before current position using a different color", "Show cue markers",
                       "Show cue marker labels", "Show cue marker position",
                       "Immediately test cue markers after modification", "Show fade envelope",
                       "Show volume envelope", "Show timeline", "Show item titles", "Show scrollbar",
                       "Mouse navigation", "Read only");
using TWaveformOptions = TSet<TWaveformOption>;

TESSARON_ENUM(TPeakmeterOption, "pmo", pmoVisible, pmoOverloadIndicator);
TESSARON_ENUM_CAPTIONS(TPeakmeterOption, "Enable peakmeter", "Show overload indicator");
using TPeakmeterOptions = TSet<TPeakmeterOption>;

// The first four members are exactly the ones DefaultMainFormOptionBits sets, so a member inserted
// among them would push mfoCloseConfirmation out of the default.
TESSARON_ENUM(TMainFormOption, "mfo", mfoRememberPosition, mfoStatusBar, mfoSaveConfirmation, mfoCloseConfirmation,
              mfoMinimizeToTray, mfoOpenSavePlaylist, mfoSmallIcons);
TESSARON_ENUM_CAPTIONS(TMainFormOption, "Remember window size and position", "Show status bar",
                       "Show save confirmation", "Show close confirmation if there are active players",
                       "Minimize to tray", "Open and Save buttons apply to first playlist", "Use small icons");
using TMainFormOptions = TSet<TMainFormOption>;

TESSARON_ENUM(TCartwallWindowOption, "cwwo", cwwoOpenAtStartup, cwwoAlwaysOnTop, cwwoRememberPosition);
TESSARON_ENUM_CAPTIONS(TCartwallWindowOption, "Visible at startup", "Always on top",
                       "Remember window position and size");
using TCartwallWindowOptions = TSet<TCartwallWindowOption>;

TESSARON_ENUM(TCartwallEmbeddedOption, "cweo", cweoVisibleAtStartup, cweoAlwaysShowButton, cweoStandaloneStretch);
TESSARON_ENUM_CAPTIONS(TCartwallEmbeddedOption, "Visible at startup", "Show Cartwall button in toolbar",
                       "Automatically stretch if no playlists are configured");
using TCartwallEmbeddedOptions = TSet<TCartwallEmbeddedOption>;

// The cartwall window's own parts, category "gui", section "Cartwall".
TESSARON_ENUM(TCartwallOption, "cwo", cwoToolbar, cwoFavoritesDropDown, cwoFavoritesTabs, cwoFavoritesButtons);
TESSARON_ENUM_CAPTIONS(TCartwallOption, "Show toolbar", "Show favorites as a drop-down", "Show favorites as tabs",
                       "Show favorites as buttons");
using TCartwallOptions = TSet<TCartwallOption>;

// No set type goes with this enumeration: a display has one mode at a time. That is why dmBoth is
// a value of its own (2) and not a combination of dmElapsed (0) and dmRemain (1).
TESSARON_ENUM(TPlayerDisplayMode, "dm", dmElapsed, dmRemain, dmBoth, dmBacktime);
TESSARON_ENUM_CAPTIONS(TPlayerDisplayMode, "Elapsed time", "Remaining time", "Elapsed and remaining time",
                       "Backtiming mode");

// Fields combine in a set. dbsfStandardAttributes and dbsfAllAttributes are separate bits (6 and
// 7), so setting the second does not set the first.
TESSARON_ENUM(TDatabaseSearchField, "dbsf", dbsfArtist, dbsfTitle, dbsfComment, dbsfDuration, dbsfID,
              dbsfExternalID, dbsfStandardAttributes, dbsfAllAttributes);
TESSARON_ENUM_CAPTIONS(TDatabaseSearchField, "Artist", "Title", "Comment", "Duration", "ID", "External ID",
                       "Standard Attributes", "All Attributes");
using TDatabaseSearchFields = TSet<TDatabaseSearchField>;

// Without captions: their keys are what lists show.
TESSARON_ENUM(TPlayerState, "ps", psEmpty, psLoading, psLoaded, psPlaying, psFading, psEOF, psError, psPaused,
              psStopped, psPFL, psFlashEOF, psNext, psHistory, psOverflow, psUnderrun, psRegion);
TESSARON_ENUM(TPlaylistItemCategory, "pic", picFile, picStream, picBreak, picCommand, picContainer, picDummy,
              picOther);
TESSARON_ENUM(TPlaylistFontCategory, "plfc", plfcPlayerName, plfcBacktiming, plfcTitle, plfcArtist, plfcDuration,
              plfcRamp, plfcEnding, plfcComment, plfcWarning);

// The browsers' command words (BrowserCommandToString).
TESSARON_ENUM(TBrowserCommand, "bc", bcFocus, bcPrevious, bcNext, bcCursorUp, bcCursorDown, bcCursorLeft,
              bcCursorRight, bcSelect, bcDeselect, bcToggleSelect, bcShow, bcHide, bcShowHide);

// The five looks of a skinned button.
TESSARON_ENUM(TButtonState, "bs", bsInactive, bsInactiveHover, bsActive, bsActiveHover, bsDisabled);
// bsInactive and bsActive are each followed by their hover look; bsDisabled has none.
TESSARON_ENUM_CAPTIONS(TButtonState, "Inactive", "Hover", "Active", "Active+Hover", "Disabled");
using TButtonStates = TSet<TButtonState>;

// Defaults the readers pass and the filters the check lists show.
constexpr uint32_t DefaultPlaybackControlOptionBits = 0x3CD;
// Bits 0, 1, 3-5, 8, 10-15, 18, 19 and 24-26. Left off are, among others, the three keyboard
// triggers (bits 20-22) and plgoFixedItemColors (23), which make up the zero digit.
constexpr uint32_t DefaultPlaylistGUIOptionBits = 0x70CFD3B;
// Bits 0 and 2-8: everything except cboBottom (1) and cboUpDownButtons (9).
constexpr uint32_t DefaultControlBarOptionBits = 0x1FD;
// pboEnabled, pboRamp and pboSplit.
constexpr uint32_t DefaultProgressBarOptionBits = 0x7;
// Leaves out pboAutoHide (bit 4) and pboIgnoreCartwall (bit 5), which only the global filter
// contains.
constexpr uint32_t ProgressBarOptionFilterBits = 0xF;
// The 0x7 of the plain default plus 0x20, pboIgnoreCartwall.
constexpr uint32_t DefaultGlobalProgressBarOptionBits = 0x27;
constexpr uint32_t GlobalProgressBarOptionFilterBits = 0x3F;
// 0x400 + 0x100 + 0x8 + 0x2 + 0x1: poVolumeSlider, poCueMode, poFlashEOFWarning, poCueEditor and
// poTruncateTime.
constexpr uint32_t DefaultPlayerOptionBits = 0x50B;
// All twelve options but poDragging: 0xFFF less 0x200. The cartwall filter keeps that bit.
constexpr uint32_t PlayerOptionFilterBits = 0xDFF;
// Compared with the deck default this drops poCueEditor (0x2) and adds poItemColor (0x80) and
// poDragging (0x200).
constexpr uint32_t DefaultCartwallPlayerOptionBits = 0x789;
constexpr uint32_t CartwallPlayerOptionFilterBits = 0xFFF;
// Not a TPlayerOption mask: bit 16 is set here, while that enumeration ends at bit 11.
constexpr uint32_t DefaultPlayerControlOptionBits = 0x12C79;
// Bits 0-7 and 10; btnPrevious (8) and btnNext (9) are missing. The filter has the same value, so
// these two are not offered for decks either.
constexpr uint32_t DefaultPlayerButtonBits = 0x4FF;
constexpr uint32_t PlayerButtonFilterBits = 0x4FF;
constexpr uint32_t DefaultCartwallPlayerButtonBits = 0x7FF;
constexpr uint32_t CartwallPlayerButtonFilterBits = 0x7FF;
// woVisible, woCurrentPositionLine, woCurrentPositionColor, woCueData and woMouseNavigation
// (0x2000).
constexpr uint32_t DefaultPlayerWaveformOptionBits = 0x201D;
// Omits woCueDataTest (bit 7) and woTitles (bit 11).
constexpr uint32_t PlayerWaveformOptionFilterBits = 0x777F;
// Bits 2, 4-6, 8-10, 12 and 13. woVisible is in neither this default nor the filter, so code that
// depends on that bit cannot get it from these masks.
constexpr uint32_t DefaultCueEditorWaveformOptionBits = 0x3774;
// Omits woVisible, woTitles and woReadOnly; unlike the player filter it offers woCueDataTest
// (0x80).
constexpr uint32_t CueEditorWaveformOptionFilterBits = 0x37FE;
constexpr uint32_t DefaultPeakmeterOptionBits = 0x3;
constexpr uint32_t PeakmeterOptionFilterBits = 0x3;
constexpr uint32_t DefaultMainFormOptionBits = 0xF;
// Bits 0 and 2, cwwoOpenAtStartup and cwwoRememberPosition; cwwoAlwaysOnTop stays off.
constexpr uint32_t DefaultCartwallWindowOptionBits = 0x5;
// cweoVisibleAtStartup and cweoAlwaysShowButton, without cweoStandaloneStretch (0x4).
constexpr uint32_t DefaultCartwallEmbeddedOptionBits = 0x3;
// Toolbar and FavoritesTabs.
constexpr uint32_t DefaultCartwallOptionBits = 0x5;

}  // namespace tessaron
