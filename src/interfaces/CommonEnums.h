// Program-wide enumerations with their keys and captions: cue positions,
// item types, standard action lists, default folders, file import and file
// management options, player commands.
#pragma once

#include "interfaces/EnumTypes.h"

namespace tessaron {

// The thirteen cue positions of a cueable item.
TESSARON_ENUM(TCuePositionType, "pt", ptCueIn, ptFadeIn, ptRamp1, ptRamp2, ptRamp3, ptHookIn, ptHookFade,
              ptHookOut, ptOutro, ptStartNext, ptFadeOut, ptCueOut, ptAnchor);
// Captions carry no enumerator names and match by position, so the thirteen texts must keep the
// order of TCuePositionType: the tenth enumerator, ptStartNext, gets the tenth text, "Start Next".
// An enumerator added in the middle needs its caption at the same place, or every later position
// shows its neighbour's text.
TESSARON_ENUM_CAPTIONS(TCuePositionType, "Cue In", "Fade In", "Ramp 1", "Ramp 2", "Ramp 3", "Hook In",
                       "Hook Fade", "Hook Out", "Outro", "Start Next", "Fade Out", "Cue Out", "Anchor");
using TCuePositionTypes = TSet<TCuePositionType>;

// For scripts: the groups of the cue positions (start, ramps, hook, end,
// anchor), where a file is read from, and which part of a cue position a
// change touched (its value, its alternatives).
TESSARON_ENUM(TCuePositionCategory, "cpc", cpcStart, cpcRamp, cpcHook, cpcEnd, cpcAnchor);
// The quoted prefix is the part of the name that the key leaves out, so fltURL has the key "URL";
// renaming an enumerator therefore changes its key too.
TESSARON_ENUM(TFileLocationType, "flt", fltLocal, fltNetwork, fltURL);
// Used as a set below, so one change can report the value and the alternatives together.
TESSARON_ENUM(TCuePositionChangedDetail, "cpcd", cpcdValue, cpcdAlternatives);
using TCuePositionChangedDetails = TSet<TCuePositionChangedDetail>;

// pitUnknown stands first and so has the value 0: a zero-initialized type reads as not set. It is
// an ordinary member all the same, and a TPlaylistItemTypes set can include it to cover items
// without a type.
TESSARON_ENUM(TPlaylistItemType, "pit", pitUnknown, pitMusic, pitVoice, pitNews, pitWeather, pitTraffic,
              pitAdvertising, pitPackage, pitJingle, pitSound, pitEffect, pitTrailer, pitPromo, pitSponsorship,
              pitSweeper, pitDrop, pitStationID, pitBed, pitInstrumental, pitShow, pitStream, pitContainer,
              pitCommand, pitBreak, pitDummy, pitSilence, pitOther, pitCustom1, pitCustom2, pitCustom3,
              pitCustom4);
// Some captions differ from the names, such as "Voice Track" for pitVoice and "Sound Effect" for
// pitEffect, so a caption can't stand in for a key.
TESSARON_ENUM_CAPTIONS(TPlaylistItemType, "(not set)", "Music", "Voice Track", "News", "Weather", "Traffic",
                       "Advertising", "Package", "Jingle", "Sound", "Sound Effect", "Trailer", "Promo",
                       "Sponsorship", "Sweeper", "Drop", "Station ID", "Bed", "Instrumental", "Show", "Stream",
                       "Container", "Command", "Break", "Dummy", "Silence", "Other", "Custom 1", "Custom 2",
                       "Custom 3", "Custom 4");
using TPlaylistItemTypes = TSet<TPlaylistItemType>;

// salOnAir/salOffAir and salPFLOn/salPFLOff are pairs, one list for each direction of a switch.
TESSARON_ENUM(TStandardActionList, "sal", salMenu, salStartup, salShutdown, salPlaylistEmpty, salOnAir,
              salOffAir, salPFLOn, salPFLOff);
// The captions state when each list applies; salPlaylistEmpty is limited to automation.
TESSARON_ENUM_CAPTIONS(TStandardActionList, "Action Menu", "After Startup", "Before Shutdown",
                       "When playlist runs empty during automation", "When entering ON AIR mode",
                       "When entering OFF AIR mode", "When PFL output is started", "When PFL output is stopped");

// Folders remembered per file dialog.
TESSARON_ENUM(TDefaultDirectory, "dd", ddAddDirectoryBrowser, ddAddPlaylistBrowser, ddCartwallLoad,
              ddCartwallSave, ddExportDatabase, ddImportDatabase, ddInsertFiles, ddLoadHourTemplate,
              ddOpenPlaylist, ddOpenDesktop, ddRunScript, ddSaveDesktop, ddSaveHourTemplate, ddSavePlaylist,
              ddSelectIcon, ddSchedulerLoadList, ddSchedulerSaveList, ddArchiveDBFiles, ddImportCueSheet);

// These are independent members of a set: fmoCacheNetworkFiles and fmoCacheAllFiles can both be
// present, and neither excludes the other.
TESSARON_ENUM(TFileManagementOption, "fmo", fmoCacheNetworkFiles, fmoCacheAllFiles, fmoLockFiles);
TESSARON_ENUM_CAPTIONS(TFileManagementOption, "Cache network files", "Cache all files",
                       "Write-protect files during playback");
using TFileManagementOptions = TSet<TFileManagementOption>;

// The three fioTildeAs options are separate members, so nothing in the type stops a set from
// holding several of them at once. Likewise fioReplayGainAlbum and fioReplayGainPreventClipping
// refine fioImportReplayGain but can be set without it.
TESSARON_ENUM(TFileImportOption, "fio", fioImportComment, fioImportTags, fioImportArtwork, fioVorbisDateAsYear,
              fioMP2OutroAsFadeOut, fioTildeAsStartNext, fioTildeAsOutro, fioTildeAsFadeOut, fioStripWhitespace,
              fioImportReplayGain, fioReplayGainAlbum, fioReplayGainPreventClipping, fioArtistTitleFromFilename,
              fioFilenameAsExternalID);
// Fourteen texts for fourteen options, again matched by position. The last one drops path and
// extension, so a file "music/1234.mp3" would give the External ID "1234".
TESSARON_ENUM_CAPTIONS(TFileImportOption, "Import description from file tags", "Import file tags as attributes",
                       "Import album artwork from file tags", "Import Date field in Vorbis Comments as Year",
                       "Import MusiFile Outro markers as Fade Out", "Import ~ in filename as Start Next",
                       "Import ~ in filename as Outro", "Import ~ in filename as Fade Out",
                       "Strip leading and trailing whitespace from tag data", "Import ReplayGain as Amplification",
                       "Use Album ReplayGain values if available",
                       "Prevent clipping when using ReplayGain amplification",
                       "Import artist/title from filename if no tags exist",
                       "Import filename (without path or extension) as External ID");
using TFileImportOptions = TSet<TFileImportOption>;

// The commands a player deck understands; their captions are the command words.
TESSARON_ENUM(TPlayerCommand, "pc", pcNone, pcStart, pcPause, pcStop, pcFadeOut, pcStartPause, pcPauseStop,
              pcStartPauseStop, pcStartStop, pcStartFadeOut, pcPFLOn, pcPFLOff, pcPFLOnOff, pcReset, pcClose,
              pcNext, pcPrevious);

}  // namespace tessaron
