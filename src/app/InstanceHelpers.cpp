/*
 * Supplies free functions that other parts of the program call with the instance or its
 * configuration: file dialog filters, default folders, standard action lists, stored paths, module
 * and class lookup, playlist walks, ramp and end times, and debug reports. They keep no state of
 * their own; what they need is fetched from the instance on each call, through its getters or
 * ServiceOf, and objects are created through the class registry. Lookups usually give none when a
 * service is absent, while the functions that must deliver throw. The filter builders write one
 * text format, description and masks in turn separated by bars, which ParseFileFilter takes apart
 * again.
 */
#include "app/InstanceHelpers.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "app/CrashReporter.h"
#include "framework/TextFormat.h"
#include "framework/Enum.h"
#include "framework/TimeHelpers.h"
#include "framework/Translation.h"
#include "framework/UpdateScope.h"
#include "interfaces/ConfigObjects.h"
#include "interfaces/Exceptions.h"
#include "interfaces/Logger.h"
#include "interfaces/MultiPlaylist.h"
#include "interfaces/Playlist.h"

namespace tessaron {

namespace {

// Reading and writing share these two names; changing either one leaves folders stored under the
// old name unread, and the caller's default is returned instead.
constexpr const char* DefaultDirectoriesCategory = "defaultdirectories";
constexpr const char* DefaultDirectoriesSection = "DefaultDirectories";

// An empty folder stays empty: adding a slash would turn "not set" into the file system root.
// "/srv/data" becomes "/srv/data/", and a folder that already ends in a slash is unchanged.
std::string WithTrailingSlash(std::string iFolder) {
  if (!iFolder.empty() && iFolder.back() != '/') iFolder += '/';
  return iFolder;
}

}  // namespace

// ---- File dialog filters ------------------------------------------------------

std::string GetDesktopFileFilter() {
  // Each entry is a description, a bar and its masks. The masks in parentheses are only text for
  // the user; those after the bar are the ones ParseFileFilter returns, so both must be changed
  // together.
  return Translate("All supported files") + "|*.qxd;*.qxt|" + "PELLADO" + " " + Translate("desktop or template") +
         " (*.qxd;*.qxt)|*.qxd;*.qxt|" + "PELLADO" + " " + Translate("desktop") + " (*.qxd)|*.qxd|" + "PELLADO" +
         " " + Translate("desktop template") + " (*.qxt)|*.qxt|" + Translate("All files") + "|*.*";
}

// Unlike the filter for opening, this one has no combined entries, so apart from "All files" each
// choice stands for exactly one extension.
std::string GetDesktopSaveFilter() {
  return std::string("PELLADO ") + Translate("desktop") + " (*.qxd)|*.qxd|" + "PELLADO" + " " +
         Translate("desktop template") + " (*.qxt)|*.qxt|" + Translate("All files") + "|*.*";
}

std::string GetScriptFileFilter() {
  return std::string("PELLADO ") + Translate("Script files") + " (*.qxs)|*.qxs|" + Translate("All files") + "|*.*";
}

std::string GetActionListFileFilter() {
  return std::string("PELLADO ") + Translate("Action List") + " (*.qxa)|*.qxa|" + Translate("All files") + "|*.*";
}

// Puts "*" straight before each extension, so the list must hold them with their dot: ".wav" and
// ".mp3" give "*.wav;*.mp3". Reading the list can take a while, as the instance may first wait for
// extensions still being found. Without an instance or a list the masks are empty, and the audio
// entry remains with no masks.
std::string GetAudioFileFilter(const TRef<IInstanceData>& iInstance) {
  std::string masks;
  if (TRef<IStrings> extensions = iInstance ? iInstance->GetSupportedFileExtensions() : TRef<IStrings>()) {
    const int32_t count = extensions->GetCount();
    for (int32_t i = 0; i < count; ++i) {
      if (!masks.empty()) masks += ";";
      masks += "*" + extensions->GetItem(i);
    }
  }
  return Translate("Audio files") + " (" + masks + ")|" + masks + "|" + Translate("All files") + "|*.*";
}

// Builds the filter text and, beside it, the list of classes its entries belong to. Classes gets
// one element per filter line, so a class with two lines appears twice. The combined entry comes
// first and has no class: entry 0 is "All supported files", entry 1 belongs to Classes[0], entry 2
// to Classes[1], and the last entry, "All files", has none either.
TImportFileFilter GetImportFileFilter(const TRef<IInstanceData>& iInstance) {
  TImportFileFilter result;
  std::string allMasks, perType;
  TRef<IFactory> factory = ServiceOf<IFactory>(iInstance);
  if (factory)
    for (const TRef<IFactoryClass>& c : factory->GetClasses(IPlaylistImporter::IID)) {
      // A class that does not offer IFileStorageClass has no filter lines to give and is passed
      // over.
      TRef<IFileStorageClass> storage = Supports<IFileStorageClass>(c);
      if (!storage) continue;
      TRef<IStrings> lines = storage->GetFileFilter();
      if (!lines) continue;
      const int32_t count = lines->GetCount();
      for (int32_t i = 0; i < count; ++i) {
        const std::string masks = lines->GetValueFromIndex(i);
        // Must be added in step with perType, once per line, or the entries and Classes no longer
        // match.
        result.Classes.push_back(c);
        perType += lines->GetName(i) + "|" + masks + "|";
        if (!allMasks.empty()) allMasks += ";";
        allMasks += masks;
      }
    }
  result.Filter = Translate("All supported files") + "|" + allMasks + "|" + perType + Translate("All files") + "|*.*";
  return result;
}

// Drops the class list; a caller that must know which importer the chosen entry stands for needs
// GetImportFileFilter.
std::string GetPlaylistFileFilter(const TRef<IInstanceData>& iInstance) { return GetImportFileFilter(iInstance).Filter; }

// Splits at the bars first and then pairs the parts. "Audio|*.wav;*.mp3|All files|*.*" gives four
// parts and two entries, the first with the masks "*.wav" and "*.mp3". An empty filter gives one
// empty part and therefore no entry.
std::vector<TFileFilterEntry> ParseFileFilter(const std::string& iFilter) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    size_t bar = iFilter.find('|', start);
    parts.push_back(iFilter.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
    if (bar == std::string::npos) break;
    start = bar + 1;
  }
  std::vector<TFileFilterEntry> result;
  // Steps over description and masks together; a last part without a partner is dropped.
  for (size_t i = 0; i + 1 < parts.size(); i += 2) {
    TFileFilterEntry entry{parts[i], {}};
    size_t from = 0;
    const std::string& masks = parts[i + 1];
    while (from <= masks.size()) {
      size_t semicolon = masks.find(';', from);
      if (semicolon == std::string::npos) semicolon = masks.size();
      // Skips empty masks, so "*.a;;*.b" gives two masks, and an entry with an empty mask text is
      // kept with none.
      if (semicolon > from) entry.Masks.push_back(masks.substr(from, semicolon - from));
      from = semicolon + 1;
    }
    result.push_back(std::move(entry));
  }
  return result;
}

// ---- Default directories ------------------------------------------------------------

std::string GetDefaultDirectory(const TRef<IConfiguration>& iConfig, TDefaultDirectory iKind,
                                const std::string& iDefault) {
  // Without a configuration the caller's default stands in, just as it does for a key that is not
  // stored.
  if (!iConfig) return iDefault;
  return iConfig->ReadString(DefaultDirectoriesCategory, DefaultDirectoriesSection, TEnum<TDefaultDirectory>::ToKey(iKind),
                             iDefault);
}

void SetDefaultDirectory(const TRef<IConfiguration>& iConfig, TDefaultDirectory iKind, const std::string& iFolder) {
  if (iConfig)
    iConfig->WriteString(DefaultDirectoriesCategory, DefaultDirectoriesSection, TEnum<TDefaultDirectory>::ToKey(iKind),
                         iFolder);
}

// Changes the working directory of the whole process, so relative paths used on other threads are
// affected too. With no folder configured nothing happens.
void ChangeToDefaultDirectory(const TRef<IInstanceData>& iInstance, TDefaultDirectory iKind) {
  if (!iInstance) return;
  std::string folder = GetDefaultDirectory(iInstance->GetConfig(), iKind, "");
  if (folder.empty()) return;
  std::error_code ec;
  // The error code overload keeps a missing or unreadable folder from throwing; the working
  // directory then stays as it was.
  std::filesystem::current_path(folder, ec);
}

// ---- Standard action lists ------------------------------------------------------------

std::string GetDefaultActionListFile(const TRef<IInstanceData>& iInstance, TStandardActionList iKind) {
  // The enum key is part of the file name, so renaming a key makes the existing file unreachable.
  // iInstance must be set; LoadDefaultActionList checks it before coming here.
  return WithTrailingSlash(iInstance->GetRootFolder()) + "config/" + TEnum<TStandardActionList>::ToKey(iKind) +
         "Actions.qxa";
}

// Gives none only when no list object can be made, and leaves oComplete untouched then. A missing
// file is not an error: the list comes back empty and complete. If loading throws, the failure is
// logged, oComplete becomes false and the list is still returned, so a caller about to save it
// should look at oComplete first.
TRef<IActionList> LoadDefaultActionList(const TRef<IInstanceData>& iInstance, TStandardActionList iKind, bool* oComplete) {
  if (!iInstance) return {};
  TRef<IFactory> factory = iInstance->GetFactory();
  if (!factory) return {};
  TRef<IActionList> list;
  for (const TRef<IFactoryClass>& c : factory->GetClasses(IActionList::IID))
    if (c) {
      list = Supports<IActionList>(c->CreateInstance(iInstance));
      // Only the first class present is tried, even if it yields no list.
      break;
    }
  if (!list) return {};
  if (oComplete) *oComplete = true;
  std::string file = GetDefaultActionListFile(iInstance, iKind);
  std::error_code ec;
  if (std::filesystem::exists(file, ec)) {
    try {
      list->LoadFromFile(file);
    } catch (const std::exception& e) {
      if (oComplete) *oComplete = false;
      LogTo(iInstance, lcWarning, FormatMessageText(Translate("Error loading %s: %s"), {file, e.what()}));
    }
  }
  return list;
}

void SaveDefaultActionList(const TRef<IInstanceData>& iInstance, TStandardActionList iKind,
                           const TRef<IActionList>& iList) {
  // Saving errors are not caught here, unlike those of loading; they reach the caller.
  if (!iList) throw EInvalidPointer("No action list to save");
  iList->SaveToFile(GetDefaultActionListFile(iInstance, iKind));
}

// ---- Stored paths ----------------------------------------------------------------------

std::string CollapseDataFolder(const TRef<IInstanceData>& iInstance, const std::string& iPath) {
  if (!iInstance) return iPath;
  // The slash at the end makes the comparison stop at a folder boundary: with the root
  // "/srv/data", "/srv/data/a.wav" is shortened but "/srv/data2/a.wav" is not.
  std::string root = WithTrailingSlash(iInstance->GetRootFolder());
  // A root that is empty or just "/" is never replaced, since it would match nearly every absolute
  // path.
  if (root.size() <= 1 || iPath.compare(0, root.size(), root) != 0) return iPath;
  return DataFolderMarker + iPath.substr(root.size());
}

std::string ExpandDataFolder(const TRef<IInstanceData>& iInstance, const std::string& iPath) {
  // The marker has 11 characters and needs a separator after it, so anything shorter than 12
  // cannot match.
  if (!iInstance || iPath.size() < 12) return iPath;
  // Either kind of slash is accepted after the marker. "$DATAFOLDER/audio/a.wav" becomes the root
  // folder plus "audio/a.wav", while "$DATAFOLDERS/a.wav" stays as it is.
  if (iPath.compare(0, 11, "$DATAFOLDER") != 0 || (iPath[11] != '\\' && iPath[11] != '/')) return iPath;
  return WithTrailingSlash(iInstance->GetRootFolder()) + iPath.substr(12);
}

// ---- Modules and classes --------------------------------------------------------------

TRef<IModule> FindModule(const TRef<IInstanceData>& iInstance, const TGUID& iGUID, bool iMustExist) {
  if (TRef<IModuleList> modules = ServiceOf<IModuleList>(iInstance)) {
    const int32_t count = modules->GetCount();
    for (int32_t i = 0; i < count; ++i) {
      TRef<IModule> module = modules->GetItem(i);
      // The first module in list order that supports the interface wins.
      if (module && SupportsGUID(module.get(), iGUID)) return module;
    }
  }
  if (iMustExist) throw Exception("Module not found");
  return {};
}

// Picks the class with the highest priority. Only a strictly higher value replaces the current
// choice, so among equals the first one listed stays: priorities 1, 3, 3 give the second class.
// Testing for no choice yet lets a class with a zero or negative priority be chosen as well.
TRef<IFactoryClass> FindBestFactoryClass(const TRef<IInstanceData>& iInstance, const TGUID& iGUID) {
  TRef<IFactory> factory = ServiceOf<IFactory>(iInstance);
  if (!factory) return {};
  TRef<IFactoryClass> best;
  int32_t bestPriority = 0;
  for (const TRef<IFactoryClass>& c : factory->GetClasses(iGUID)) {
    if (!c) continue;
    int32_t priority = c->GetClassPriority();
    if (!best || priority > bestPriority) {
      best = c;
      bestPriority = priority;
    }
  }
  return best;
}

TRef<IInterface> CreateFactoryObject(const TRef<IInstanceData>& iInstance, const TFactoryClassList& iClasses,
                                     const std::string& iClassID) {
  for (const TRef<IFactoryClass>& c : iClasses)
    if (c && c->GetClassID() == iClassID) return c->CreateInstance(iInstance);
  // An unknown ID throws instead of giving none, so callers need not test for a missing class.
  throw Exception(FormatMessageText("Unknown class: %s", {iClassID}));
}

void RunScriptFile(const TRef<IInstanceData>& iInstance, const std::string& iFilename,
                   const std::string& iParameters) {
  TRef<IScriptingModule> scripting = FindModule<IScriptingModule>(iInstance, true);
  if (!scripting) throw Exception("Module not found");
  scripting->RunScript(iFilename, iParameters);
}

TRef<IStandardAttributeList> GetMergedStandardAttributes(const TRef<IInstanceData>& iInstance) {
  TRef<IStandardAttributeList> own = ServiceOf<IStandardAttributeList>(iInstance);
  if (!own) return {};
  // Merging works on a clone, so the attributes of the databases do not end up in the instance's
  // own list.
  TRef<IStandardAttributeList> result = Supports<IStandardAttributeList>(own->Clone(true));
  if (!result) return {};
  TRef<IDatabaseList> databases = iInstance->GetDatabases();
  if (!databases) return result;
  {
    // Held over the count and the whole loop, so that the indexes stay valid while the databases
    // are read.
    TReadScope read(*databases);
    const int32_t count = databases->GetCount();
    for (int32_t i = 0; i < count; ++i) {
      TRef<IDatabase> database = databases->GetItem(i);
      if (!database) continue;
      if (TRef<IStandardAttributeList> attributes = database->GetStandardAttributes()) result->Merge(attributes);
    }
  }
  return result;
}

// ---- Playlists --------------------------------------------------------------------

TRef<IContainerPlaylistItem> CreateContainerFromPlaylist(const TRef<IInstanceData>& iInstance,
                                                         const TRef<IPlaylist>& iPlaylist, bool iCopy) {
  TRef<IFactory> factory = ServiceOf<IFactory>(iInstance);
  if (!factory) return {};
  TRef<IContainerPlaylistItem> container;
  for (const TRef<IFactoryClass>& c : factory->GetClasses(IPlaylistItem::IID))
    if (c && c->GetClassID() == "Container") {
      container = Supports<IContainerPlaylistItem>(c->CreateInstance(iInstance));
      break;
    }
  // Without a registry, or without a class whose ID is "Container", the result is none. Without a
  // playlist the container is returned with just its title.
  if (!container) return {};
  container->SetTitle(Translate("Container"));
  if (iPlaylist) {
    TRef<IPlaylist> content = container->GetPlaylist();
    if (iCopy)
      content->Copy(TRef<IPersistentList>(iPlaylist), false);
    else
      content->Assign(TRef<ISerializable>(iPlaylist));
  }
  return container;
}

// Visits depth first: a container is handed to the callback before its content, and iList is
// passed on unchanged at each level. The callback runs inside the read scope of the playlist, and
// for nested items inside those of the outer playlists too, so it should not change the lists
// being walked.
void ForEachPlaylistItem(const TRef<IPlaylist>& iPlaylist, const TPlaylistItemCallback& iCallback,
                         const TRef<IStrings>& iList) {
  if (!iPlaylist) return;
  {
    TReadScope read(*iPlaylist);
    const int32_t count = iPlaylist->GetCount();
    for (int32_t i = 0; i < count; ++i) {
      TRef<IPlaylistItem> item = Supports<IPlaylistItem>(iPlaylist->GetListItem(i));
      if (!item) continue;
      iCallback(item, iList);
      if (TRef<IContainerPlaylistItem> container = Supports<IContainerPlaylistItem>(item)) {
        ForEachPlaylistItem(container->GetPlaylist(), iCallback, iList);
      } else if (TRef<IRegionContainerPlaylistItem> regions = Supports<IRegionContainerPlaylistItem>(item)) {
        // The counter is an int because a uint8_t would wrap from 255 to 0 and the loop would
        // never end.
        for (int region = 1; region <= 255; ++region)
          if (regions->HasContent(uint8_t(region)))
            ForEachPlaylistItem(regions->GetContent(uint8_t(region)), iCallback, iList);
      }
    }
  }
}

// ---- Item positions -------------------------------------------------------------------

TTimeValue GetEffectiveEndPosition(const TRef<IInstanceData>& iInstance, const TCuePositions& iCuePositions,
                                   TTimeValue iFadeDuration, TTimeValue iDuration) {
  // A position of 0 or less counts as not set. Without a fade-out point the item ends at cue-out,
  // or at its full duration if that is not set either.
  const TTimeValue fadeOut = iCuePositions[size_t(ptFadeOut)];
  const TTimeValue cueOut = iCuePositions[size_t(ptCueOut)];
  if (fadeOut > 0) {
    const bool toCueOut = iInstance && iInstance->GetOptions().Contains(goFadeOutToCueOut);
    // With this option the fade lasts until cue-out, whatever the fade duration. A cue-out at or
    // before the fade-out point falls through to the rules below.
    if (toCueOut && cueOut > fadeOut) return cueOut;
    TTimeValue fade = iFadeDuration > 0 ? iFadeDuration : (iInstance ? iInstance->GetDefaultFadeDuration() : 0);
    TTimeValue end = std::min(fadeOut + fade, iDuration);
    // Cue-out can cut the fade short but never ends the item before the fade-out point. With
    // fade-out 100, a fade of 5 and a duration of 103, end is 103; a cue-out of 102 gives 102, and
    // one of 90 gives 100.
    if (cueOut > 0) return cueOut <= fadeOut ? fadeOut : std::min(end, cueOut);
    return end;
  }
  return cueOut > 0 ? cueOut : iDuration;
}

namespace {

constexpr TCuePositionType RampTypes[] = {ptRamp1, ptRamp2, ptRamp3};

// The times left to the ramps from iPosition; a ramp not set or passed gives
// a negative value with iShowPassed (shown as 0), and is left out otherwise.
std::vector<TTimeValue> RampTimesLeft(const TRef<IPlaylistItem>& iItem, bool iNextOnly, TTimeValue iPosition,
                                      bool iShowPassed) {
  std::vector<TTimeValue> result;
  const TTimeValue displayEnd = iItem->GetEffectiveDisplayEnd();
  const TTimeValue cueIn = iItem->GetCuePosition(ptCueIn);
  // Limits the ramp to the part that is played before subtracting. With cue-in 2, display end 10
  // and position 4, a ramp at 12 counts as 10 and leaves 6.
  auto timeLeft = [&](TTimeValue iRamp) { return std::max(std::min(iRamp, displayEnd), cueIn) - iPosition; };
  if (iNextOnly) {
    bool found = false;
    TTimeValue nearest = 0;
    for (TCuePositionType type : RampTypes) {
      TTimeValue ramp = iItem->GetCuePosition(type);
      // Compares positions, not ramp order: ramps at 20, 8 and 15 with the position at 10 give 15.
      if (ramp > 0 && ramp > iPosition && (!found || ramp < nearest)) {
        nearest = ramp;
        found = true;
      }
    }
    if (found)
      result.push_back(timeLeft(nearest));
    else if (iShowPassed)
      result.push_back(0);
    return result;
  }
  // With iShowPassed there is one value per ramp, so the place in the result tells which ramp it
  // is. Ramps at 5 and 12 and an unset third, seen from 8, give 0, 4, 0 if nothing is limited;
  // without iShowPassed only the 4 is left.
  for (TCuePositionType type : RampTypes) {
    TTimeValue ramp = iItem->GetCuePosition(type);
    if (ramp > 0 && ramp > iPosition)
      result.push_back(timeLeft(ramp));
    else if (iShowPassed)
      result.push_back(0);
  }
  return result;
}

// Follows the source while it is cueable; otherwise times are counted from the item's cue-in, as
// if it had not started.
TTimeValue ReferencePosition(const TRef<IPlaylistItem>& iItem, const TRef<IAudioSource>& iSource) {
  if (iSource && iSource->IsCueable()) return iSource->GetPosition();
  return iItem->GetCuePosition(ptCueIn);
}

}  // namespace

// Ramps that are passed or not set are left out, so the text can be empty and its parts do not
// show which ramp they belong to.
std::string FormatRampTimes(const TRef<IPlaylistItem>& iItem, bool iNextOnly, const std::string& iPattern,
                            const std::string& iSeparator, TTimeValue iPosition) {
  if (!iItem || !iItem->IsCueable()) return {};
  std::string text;
  for (TTimeValue left : RampTimesLeft(iItem, iNextOnly, iPosition, false)) {
    if (!text.empty()) text += iSeparator;
    text += FormatDateTimeEx(iPattern, SecondsToDateTime(left));
  }
  return text;
}

std::string FormatRampTimesAt(const TRef<IPlaylistItem>& iItem, const TRef<IAudioSource>& iSource, bool iNextOnly,
                              const std::string& iPattern, const std::string& iSeparator) {
  // Tested here as well as in FormatRampTimes, because ReferencePosition uses the item before that
  // call is made.
  if (!iItem || !iItem->IsCueable()) return {};
  return FormatRampTimes(iItem, iNextOnly, iPattern, iSeparator, ReferencePosition(iItem, iSource));
}

std::string FormatRampDurations(const TRef<IPlaylistItem>& iItem, const TRef<IAudioSource>& iSource,
                                const std::string& iPattern, const std::string& iSeparator, bool iShowPassed,
                                bool iStrip, bool iNextOnly) {
  if (!iItem || !iItem->IsCueable()) return {};
  std::string text;
  for (TTimeValue left : RampTimesLeft(iItem, iNextOnly, ReferencePosition(iItem, iSource), iShowPassed)) {
    if (!text.empty()) text += iSeparator;
    text += FormatDuration(iPattern, iStrip, left);
  }
  return text;
}

// ---- Bug reports ----------------------------------------------------------------------

void SaveBugReport(const TRef<IInstanceData>& iInstance) {
  // Does nothing outside debug mode.
  if (!iInstance || !iInstance->GetOptions().Contains(goDebugMode)) return;
  std::string file = GetBugReportFile();
  LogTo(iInstance, lcError, FormatMessageText("Bug report saved as %s", {file}));
  std::string reason = "Debug mode report";
  // Set only while an exception is being handled, so calling from within a catch block puts its
  // message in the report; anywhere else the general reason is kept. Rethrowing is the way to get
  // at the exception's type and text.
  if (std::exception_ptr current = std::current_exception()) {
    try {
      std::rethrow_exception(current);
    } catch (const std::exception& e) {
      reason = e.what();
    } catch (...) {
      reason = "Unknown exception";
    }
  }
  SaveCurrentBugReport(reason);
}

}  // namespace tessaron
