// Small recurring jobs on the application instance, its factory, its
// configuration and its modules: the filters of the file dialogs, the
// remembered folder of each kind of file dialog, the standard action list
// files, module and class look-ups, scripts, "$DATAFOLDER" paths, the merged
// standard attributes, the end position of an item, the texts of ramp
// markers and the bug report of debug mode.  They hold no state.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "framework/BaseList.h"
#include "interfaces/Actions.h"
#include "interfaces/AudioSource.h"
#include "interfaces/CommonEnums.h"
#include "interfaces/Configuration.h"
#include "interfaces/Factory.h"
#include "interfaces/InstanceData.h"
#include "interfaces/InstanceServices.h"
#include "interfaces/Modules.h"
#include "interfaces/PlaylistItem.h"

namespace tessaron {

// ---- File dialog filters ------------------------------------------------------
// A filter text is pairs of a description and its masks, each followed by
// "|" but the last (masks separated by ";"), as the file dialogs take them.

std::string GetDesktopFileFilter();
std::string GetDesktopSaveFilter();
std::string GetScriptFileFilter();
std::string GetActionListFileFilter();
// "Audio files (*.mp3;*.ogg)|*.mp3;*.ogg|All files|*.*" from the instance's
// supported file extensions.
std::string GetAudioFileFilter(const TRef<IInstanceData>& iInstance);

// The filter of the playlist importers: "All supported files" with every
// mask first, then one entry per filter line of each importer class (classes
// under IPlaylistImporter, as IFileStorageClass), then "All files".  Classes
// holds the class of each such entry: filter entry k + 2 (counting from 1)
// belongs to Classes[k].
struct TImportFileFilter {
  std::string Filter;
  TFactoryClassList Classes;
};
TImportFileFilter GetImportFileFilter(const TRef<IInstanceData>& iInstance);
std::string GetPlaylistFileFilter(const TRef<IInstanceData>& iInstance);

// One entry of a filter text.
struct TFileFilterEntry {
  std::string Description;
  std::vector<std::string> Masks;
};
// The entries of a filter text, in order (a dangling description without
// masks is left out).
std::vector<TFileFilterEntry> ParseFileFilter(const std::string& iFilter);

// ---- Default directories ------------------------------------------------------------

// Category "defaultdirectories", section "DefaultDirectories", key of the kind.
std::string GetDefaultDirectory(const TRef<IConfiguration>& iConfig, TDefaultDirectory iKind,
                                const std::string& iDefault);
void SetDefaultDirectory(const TRef<IConfiguration>& iConfig, TDefaultDirectory iKind, const std::string& iFolder);
// Makes the remembered folder of the kind the current folder when there is
// one; a folder that cannot be entered is ignored.
void ChangeToDefaultDirectory(const TRef<IInstanceData>& iInstance, TDefaultDirectory iKind);

// ---- Standard action lists ------------------------------------------------------------

// root folder + "config/" + key + "Actions.qxa" (StartupActions.qxa, ...).
std::string GetDefaultActionListFile(const TRef<IInstanceData>& iInstance, TStandardActionList iKind);
// A new action list (the first class registered under IActionList; nil when
// none is), loaded from the kind's file when that exists.  A load error is
// logged as a warning ("Error loading %s: %s") and never reaches the caller.
// oComplete (when given): false when the file exists but could not be read
// whole, so that what was loaded is not all there is.
TRef<IActionList> LoadDefaultActionList(const TRef<IInstanceData>& iInstance, TStandardActionList iKind,
                                        bool* oComplete = nullptr);
// Saves the list to the kind's file; errors reach the caller.
void SaveDefaultActionList(const TRef<IInstanceData>& iInstance, TStandardActionList iKind,
                           const TRef<IActionList>& iList);

// ---- Stored paths ----------------------------------------------------------------------

// The marker that stands for the root folder at the start of stored paths.
inline constexpr const char* DataFolderMarker = "$DATAFOLDER\\";
// A path inside the root folder as "$DATAFOLDER\" + the rest; others unchanged.
std::string CollapseDataFolder(const TRef<IInstanceData>& iInstance, const std::string& iPath);
// "$DATAFOLDER\" (or "$DATAFOLDER/") at the start replaced by the root folder.
std::string ExpandDataFolder(const TRef<IInstanceData>& iInstance, const std::string& iPath);

// ---- Modules and classes --------------------------------------------------------------

// The first module of the instance's module list that supports iGUID (an
// interface registered with RegisterInterfaceGUID); nil when none, or the
// error "Module not found" with iMustExist.
TRef<IModule> FindModule(const TRef<IInstanceData>& iInstance, const TGUID& iGUID, bool iMustExist);
template <class T>
TRef<T> FindModule(const TRef<IInstanceData>& iInstance, bool iMustExist) {
  RegisterInterfaceGUID<T>();
  return Supports<T>(FindModule(iInstance, T::IID, iMustExist));
}
// The class of iGUID with the highest class priority (the first of equal
// ones); nil when none.
TRef<IFactoryClass> FindBestFactoryClass(const TRef<IInstanceData>& iInstance, const TGUID& iGUID);
// An object of the first class of iClasses whose class ID equals iClassID
// (case matters); "Unknown class: %s" when none has it.
TRef<IInterface> CreateFactoryObject(const TRef<IInstanceData>& iInstance, const TFactoryClassList& iClasses,
                                     const std::string& iClassID);
// Runs a script file through the scripting module ("Module not found" without one).
void RunScriptFile(const TRef<IInstanceData>& iInstance, const std::string& iFilename,
                   const std::string& iParameters);

// A copy of the instance's standard attributes with those of every database
// merged in, in list order; nil when the instance has none.
TRef<IStandardAttributeList> GetMergedStandardAttributes(const TRef<IInstanceData>& iInstance);

// ---- Playlists --------------------------------------------------------------------

class IPlaylist;
// A new container item (class "Container" of the factory) titled "Container"
// (translated) holding the playlist's entries: with iCopy the same items
// without their metadata (Copy), else an Assign of the playlist.  Nil when no
// container class is registered.
TRef<IContainerPlaylistItem> CreateContainerFromPlaylist(const TRef<IInstanceData>& iInstance,
                                                         const TRef<IPlaylist>& iPlaylist, bool iCopy);
// Calls iCallback for every item of the playlist in order, under its read
// lock, descending into containers and into the content of each region (1
// to 255) of region containers.
using TPlaylistItemCallback = std::function<void(const TRef<IPlaylistItem>& iItem, const TRef<IStrings>& iList)>;
void ForEachPlaylistItem(const TRef<IPlaylist>& iPlaylist, const TPlaylistItemCallback& iCallback,
                         const TRef<IStrings>& iList);

// ---- Item positions -------------------------------------------------------------------

// Where the playback of an item ends, from its fade-out (FO) and cue-out (CO)
// markers: CO when FO is set, goFadeOutToCueOut is on and CO > FO; with FO
// set otherwise FO + fade (iFadeDuration, or the instance's default when not
// above 0) cut to the duration, then cut at CO when CO is set beyond FO (FO
// when CO is set at or before it); without FO, CO when set, else the duration.
TTimeValue GetEffectiveEndPosition(const TRef<IInstanceData>& iInstance, const TCuePositions& iCuePositions,
                                   TTimeValue iFadeDuration, TTimeValue iDuration);

// Texts of the ramp markers (Ramp 1 to 3) of a cueable item seen from
// position iPosition: the time left to each ramp (cut to the item's display
// end, at least cue-in), only the nearest ahead with iNextOnly; each written
// with FormatDateTimeEx of iPattern and joined by iSeparator.  Empty for an
// item that is not cueable.
std::string FormatRampTimes(const TRef<IPlaylistItem>& iItem, bool iNextOnly, const std::string& iPattern,
                            const std::string& iSeparator, TTimeValue iPosition);
// The same from the source's position when a cueable source is given, else from cue-in.
std::string FormatRampTimesAt(const TRef<IPlaylistItem>& iItem, const TRef<IAudioSource>& iSource, bool iNextOnly,
                              const std::string& iPattern, const std::string& iSeparator);
// As durations (FormatDuration of iPattern, stripped with iStrip); with
// iShowPassed a ramp not set or already passed shows as 0.
std::string FormatRampDurations(const TRef<IPlaylistItem>& iItem, const TRef<IAudioSource>& iSource,
                                const std::string& iPattern, const std::string& iSeparator, bool iShowPassed,
                                bool iStrip, bool iNextOnly);

// ---- Bug reports ----------------------------------------------------------------------

// In debug mode (goDebugMode) only: logs "Bug report saved as %s" as an error
// and saves a report of the current state to the crash reporter's file.
void SaveBugReport(const TRef<IInstanceData>& iInstance);

}  // namespace tessaron
