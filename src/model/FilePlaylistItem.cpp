/*
 * Represents one audio file as a playlist item and imports such items from disk. The stored file
 * name steers playback: its URL kind selects memory data, a direct device source or the file
 * manager. A new name discards the cached file type handler, and the next request picks one again
 * from the factory's classes. The item's lock guards name and memory data; the handler has its own
 * lock and a generation counter. Import runs from name over sidecar, tags and duration to cue
 * points, and its failures go to the caller's list, the thread's innermost failure scope or the
 * log.
 */
#include "model/FilePlaylistItem.h"

#include <charconv>
#include <filesystem>
#include <unordered_set>
#include <mutex>

#include "app/Placeholders.h"
#include "framework/FastCast.h"
#include "framework/FileHelpers.h"
#include "framework/GuardedFile.h"
#include "framework/SXMLDocument.h"
#include "framework/TessaronRegExpr.h"
#include "framework/TextFormat.h"
#include "framework/TextHelpers.h"
#include "framework/Translation.h"
#include "framework/UpdateScope.h"
#include "interfaces/Exceptions.h"
#include "interfaces/Factory.h"
#include "interfaces/InstanceServices.h"
#include "interfaces/Logger.h"
#include "model/ModelHelpers.h"
#include "model/Playlist.h"
#include "model/PlaylistItemFactory.h"
#include "model/SidecarFiles.h"

namespace tessaron {

namespace {

// May return none, for example without an instance service; callers test the result before they
// use it.
TRef<IFactory> FactoryOf(const TRef<IInstanceData>& iInstance) {
  return ServiceOf<IFactory>(iInstance);
}

}  // namespace

TFilePlaylistItem::TFilePlaylistItem(const TRef<IInstanceData>& iInstance) : TCueablePlaylistItem(iInstance) {
  fTitle = Translate(ClassOf<TFilePlaylistItem>().GetClassDescription());
}

TRef<IFactoryClass> TFilePlaylistItem::CreateAdapter(const TInstanceObjectClass& iClass) {
  return TRef<IFactoryClass>(new TFilePlaylistItemClassAdapter(iClass, &TFilePlaylistItem::SupportsExtension));
}

std::string TFilePlaylistItem::GetFilename() { return GetLocked(fFilename); }

void TFilePlaylistItem::SetFilename(const std::string& iValue) {
  LockedUpdate(*this, [&] {
    // An unchanged name keeps the chosen handler and raises no change flag.
    if (fFilename == iValue) return;
    DropHandler();
    fFilename = iValue;
    fChanged |= ITEM_CHANGE_PROPERTIES;
  });
}

// Clearing and counting happen under one lock, so a search already under way notices the change.
// If it started at generation 4 and a rename makes it 5, its handler still goes to its caller but
// is not stored.
void TFilePlaylistItem::DropHandler() {
  std::lock_guard g(fHandlerLock);
  fFileTypeHandler = {};
  ++fHandlerGeneration;
}

TRef<IFileData> TFilePlaylistItem::GetRAMFileData() { return GetLocked(fRAMFileData); }

void TFilePlaylistItem::SetRAMFileData(const TRef<IFileData>& iValue) {
  LockedUpdate(*this, [&] {
    // Compares the object, not its content: setting the same data object again after altering its
    // bytes reports no change.
    if (fRAMFileData.get() == iValue.get()) return;
    fRAMFileData = iValue;
    fChanged |= ITEM_CHANGE_PROPERTIES;
  });
}

std::string TFilePlaylistItem::GetFileTagData(const std::string& iTag) {
  TRef<IFileTypeHandler> handler = GetFileTypeHandler();
  if (handler && handler->GetCapabilities().Contains(fthcGetTagData)) return handler->GetTagData(iTag);
  return {};
}

// Returns the cached handler, or asks each registered handler class for a score and creates one
// from the best. The handler lock is not held during the search, because classes and handlers may
// call back into the item; two threads can therefore search at once, each getting a handler of its
// own.
TRef<IFileTypeHandler> TFilePlaylistItem::GetFileTypeHandler() {
  uint64_t generation;
  {
    std::lock_guard g(fHandlerLock);
    if (fFileTypeHandler) return fFileTypeHandler;
    generation = fHandlerGeneration;
  }
  TRef<IFilePlaylistItem> self(this);
  TRef<IFileTypeHandlerClass> best;
  int32_t bestScore = 0;
  if (TRef<IFactory> factory = FactoryOf(fInstance)) {
    for (const TRef<IFactoryClass>& c : factory->GetClasses(IFileTypeHandler::IID)) {
      TRef<IFileTypeHandlerClass> handlerClass = FastSupports<IFileTypeHandlerClass>(c);
      if (!handlerClass) continue;
      const int32_t score = handlerClass->SupportsItem(self);
      // Only a score above 0 counts, and a tie keeps the earlier class. Scores of 0, 5 and 5
      // select the second class, so the registry's priority order decides between equals.
      if (score > bestScore) {
        bestScore = score;
        best = handlerClass;
      }
    }
  }
  if (best) {
    TRef<IFileTypeHandler> handler = Supports<IFileTypeHandler>(best->CreateInstance(fInstance));
    if (handler) {
      // The item is set before the handler is stored, so no other thread can fetch a handler that
      // has no item yet.
      handler->SetItem(self);
      std::lock_guard g(fHandlerLock);
      if (generation == fHandlerGeneration) fFileTypeHandler = handler;
      return handler;
    }
  }
  // The fallback is not stored: the next call searches again and can find a handler class
  // registered in the meantime.
  TRef<IFileTypeHandler> plain(new TBaseFileTypeHandler());
  plain->SetItem(self);
  return plain;
}

std::string TFilePlaylistItem::ExpandedFilenameLocked() {
  if (!fOptions.Contains(pioExpandVariables)) return fFilename;
  return ExpandPlaceholders(fFilename, fInstance, TRef<IPlaylistItem>(this), "", fInstance ? fInstance->FakeNow() : 0,
                            0);
}

std::string TFilePlaylistItem::GetExpandedFilename() {
  TReadScope read(*this);
  return ExpandedFilenameLocked();
}

// Copies what it needs under the read lock and opens the file after releasing it, so slow file
// access does not block the item. Memory data may be none, which the caller has to check. The kind
// is judged on the name as stored, before placeholders are expanded.
TRef<IFileData> TFilePlaylistItem::CreateFileData() {
  TURLKind kind;
  std::string name;
  TRef<IFileData> ram;
  {
    TReadScope read(*this);
    kind = GetURLKind(fFilename);
    if (kind == ukMemory)
      ram = fRAMFileData;
    else
      name = ExpandedFilenameLocked();
  }
  if (kind == ukMemory) return ram;
  TRef<IFileManager> manager = Service<IFileManager>();
  if (!manager) throw Exception("No file manager to read " + name);
  return manager->CreateStreamDataForFile(name);
}

TRef<IAudioSource> TFilePlaylistItem::BuildSource(const TRef<IPlaybackDevice>& iDevice,
                                                   const TRef<IPlaybackDeviceList>& iRegionDevices) {
  TURLKind kind;
  std::string name;
  bool noFileManager;
  {
    TReadScope read(*this);
    kind = GetURLKind(fFilename);
    name = ExpandedFilenameLocked();
    noFileManager = fOptions.Contains(pioNoFileManager);
  }
  const TRef<IPlaybackDevice>& builder = iDevice;
  if (!builder) throw Exception("No playback device to play the item");
  TRef<IPlaylistItem> self(this);
  // A local file goes straight to the device when the item opts out of the file manager, or when
  // the manager is absent or disabled. Other locations need CreateFileData, which throws if there
  // is no manager to read them.
  if (kind == ukLocalFile) {
    TRef<IFileManager> manager = Service<IFileManager>();
    if (noFileManager || !manager || !manager->GetEnabled()) return builder->BuildFileSource(self, name);
  }
  TRef<IFileData> data = CreateFileData();
  if (!data) throw Exception("No audio data for the item " + name);
  return builder->BuildFileDataSource(self, data);
}

// Uses the first engine class, the one with the highest priority, and asks it for this one
// position only. A missing engine is an error here, whereas the import simply skips the step.
void TFilePlaylistItem::AutoSearchPosition(TCuePositionType iType) {
  TRef<IFactory> factory = FactoryOf(fInstance);
  TFactoryClassList classes = factory ? factory->GetClasses(IAutoCueEngine::IID) : TFactoryClassList();
  if (classes.empty() || !classes.front()) throw Exception(Translate("Auto Cue is not available."));
  TRef<IAutoCueEngine> engine = Supports<IAutoCueEngine>(classes.front()->CreateInstance(fInstance));
  if (!engine) throw Exception(Translate("Auto Cue is not available."));
  TCuePositionTypes types;
  types.Include(iType);
  engine->PerformAutoCueSelective(TRef<IPlaylistItem>(this), types);
}

// Returns true only if a sidecar was loaded; the import then skips its remaining steps. Loading
// runs inside one locked update, and SetFilename and the item's other setters nest in it on the
// same thread.
bool TFilePlaylistItem::LoadQMD() {
  bool result = false;
  LockedUpdate(*this, [&] {
    if (GetURLKind(fFilename) != ukLocalFile) return;
    // Loading can overwrite the file name with the one stored in the sidecar, which is wrong once
    // the files have been moved or renamed together. The item's own name is therefore put back on
    // each way out, including a failed load.
    const std::string own = fFilename;
    try {
      // The sidecar never holds a database identity: a loaded one leaves none.
      result = LoadItemQMD(TRef<IPlaylistItem>(this), fInstance, own);
    } catch (const Exception& e) {
      result = false;
      // The sidecar's name is needed only to tell of its failure.
      std::string sidecar;
      // Finding the sidecar's name can fail for the same reason as the load; the warning is then
      // written with an empty name.
      try {
        sidecar = GetQMDFilenameForReading(fInstance, own);
      } catch (const Exception&) {
      }
      Log(lcWarning, FormatMessageText(Translate("Error loading QMD file %s: %s"), {sidecar, e.what()}));
    } catch (...) {
      // Exceptions of other types are passed on to the caller, but not before the name is
      // restored.
      SetFilename(own);
      throw;
    }
    SetFilename(own);
  });
  return result;
}

void TFilePlaylistItem::SaveQMD() {
  // Only the name is copied under the lock; the sidecar is written after it is released. Unlike in
  // LoadQMD, exceptions reach the caller.
  const std::string name = LockedRead(*this, [&] { return fFilename; });
  if (GetURLKind(name) != ukLocalFile) return;
  SaveItemQMD(TRef<IPlaylistItem>(this), fInstance, name);
}

// Leaves oSeconds untouched when it returns false. "song~12.5.mp3" loses ".mp3", the pattern
// matches "~12.5" at the end, and the result is 12.5.
bool ParseTildeSuffix(const std::string& iFilename, TTimeValue& oSeconds) {
  // Most names have no "~" at all: nothing to take apart.
  if (iFilename.find('~') == std::string::npos) return false;
  // The whole path up to the last extension.
  std::string base = iFilename;
  const size_t dot = base.find_last_of('.');
  const size_t slash = base.find_last_of("/\\");
  // A dot counts as the start of an extension only behind the last slash: "dir.v2/song~8" stays
  // whole and gives 8.
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) base.erase(dot);
  // Compiled once per thread, not for every file.
  thread_local TTessaronRegExpr tilde("~(\\d+(\\.(\\d+))?)$");
  if (!tilde.Exec(base)) return false;
  double value = 0;
  const std::string text = tilde.Match(1);
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars expects a decimal point whatever the locale. The number must use up the whole
  // match, and an out-of-range value is refused.
  if (error != std::errc() || end != text.data() + text.size()) return false;
  oSeconds = value;
  return true;
}

// Sets the positions the import options assign to the tilde and returns their types, so that the
// import can keep auto cue away from them. The suffix counts back from the end, so the duration
// must be known first: 200 seconds with "~12.5" gives 187.5.
TCuePositionTypes TFilePlaylistItem::UpdateTilde() {
  TCuePositionTypes result;
  TTimeValue seconds = 0;
  if (!ParseTildeSuffix(GetFilename(), seconds)) return result;
  TFileImportOptions options;
  if (TRef<IFileImportSettings> settings = Supports<IFileImportSettings>(FactoryOf(fInstance)))
    options = settings->GetFileImportOptions();
  LockedUpdate(*this, [&] {
    const TTimeValue position = GetDuration() - seconds;
    const std::pair<TFileImportOption, TCuePositionType> map[] = {
        {fioTildeAsStartNext, ptStartNext}, {fioTildeAsOutro, ptOutro}, {fioTildeAsFadeOut, ptFadeOut}};
    // Several options may be on at once; their positions then all get the same value.
    for (auto [option, type] : map) {
      if (!options.Contains(option)) continue;
      SetCuePosition(type, position);
      result.Include(type);
    }
  });
  return result;
}

std::string TFilePlaylistItem::GetSummary() { return GetFilename(); }

void TFilePlaylistItem::DoConsistencyCheck(TRef<IStrings>& ioList) {
  TCueablePlaylistItem::DoConsistencyCheck(ioList);
  // Checks only that a name is given, not that the file exists.
  if (fFilename.empty()) ioList->Add(Translate("Filename/URL must not be empty."));
}

void TFilePlaylistItem::LoadFieldsFromXML(const TRef<ISXMLNode>& iNode) {
  TCueablePlaylistItem::LoadFieldsFromXML(iNode);
  // The loaded file name may differ from the one the handler was chosen for.
  DropHandler();
  TRef<ISXMLNodeList> children = iNode ? iNode->GetChildNodes() : TRef<ISXMLNodeList>();
  if (!children) return;
  // A "URL" child replaces the name the base class loaded from the attribute. The loop does not
  // stop at the first one, so the last of several wins.
  for (int32_t i = 0; i < children->GetCount(); ++i) {
    TRef<ISXMLNode> child = children->GetItem(i);
    if (child && child->GetNodeName() == "URL") {
      DropHandler();
      fFilename = child->GetNodeText();
    }
  }
}

void TFilePlaylistItem::AssignData(const TRef<ISerializable>& iSource, bool iCopy) {
  TCueablePlaylistItem::AssignData(iSource, iCopy);
  // The file name may have changed with the copied fields.
  DropHandler();
  TRef<IFilePlaylistItem> source = Supports<IFilePlaylistItem>(iSource);
  if (!source || SameObject(source, TRef<IFilePlaylistItem>(this))) return;
  // Memory data is not among the persistent fields, so it is taken over here. Only the reference
  // is assigned, not a copy of the bytes.
  fRAMFileData = source->GetRAMFileData();
}

// ---- making file items from files ----

namespace {

// The innermost live scope of this thread. Scopes form a stack through fOuter, so they must end on
// the thread that made them, in reverse order of their creation.
thread_local TFileImportFailureScope* tFailureScope = nullptr;

// The warnings' formats, each kept once for the program's run (there are a
// few, one per kind and language).
const std::string* KeptFormat(const std::string& iFormat) {
  static std::mutex lock;
  static auto* formats = new std::unordered_set<std::string>();
  std::lock_guard g(lock);
  // Elements of an unordered_set keep their address when it grows, and the set is never destroyed,
  // so the returned pointer stays valid until the program ends. Pass only formats, never filled-in
  // texts, or the set grows with every failure.
  return &*formats->insert(iFormat).first;
}

// Writes a failure to the system log as a warning (kept by the thread's
// failure scope when there is one); a failing log loses only the line.
void LogImportError(const TRef<IInstanceData>& iInstance, const std::string& iFormat, const std::string& iName,
                    const char* iReason, std::vector<std::string>* oFailures) noexcept {
  // The function is noexcept and is called from catch blocks, so even a failure to build the
  // message must end here.
  try {
    std::string reason = iReason ? iReason : "Unknown exception";
    if (oFailures)
      oFailures->push_back(FormatMessageText(iFormat, {iName, reason}));
    else
      TFileImportFailureScope::Add(iInstance, TFileImportFailure{iName, std::move(reason), KeptFormat(iFormat)});
  } catch (...) {
  }
}

}  // namespace

TFileImportFailureScope::TFileImportFailureScope(TRef<IInstanceData> iInstance)
    : fInstance(std::move(iInstance)), fOuter(tFailureScope) {
  tFailureScope = this;
}

TFileImportFailureScope::~TFileImportFailureScope() {
  // Unlinked first, so that a failure added while this scope is reporting goes to the outer scope
  // or the log, not into the list being read.
  tFailureScope = fOuter;
  // Without an instance, failures nobody has taken are dropped. After Take the list is empty and
  // nothing is told twice.
  if (!fInstance || fFailures.empty()) return;
  try {
    // The outer scope takes them even if it has no instance itself; they then wait there for its
    // owner. The try is needed because an exception must not leave a destructor.
    if (fOuter)
      fOuter->fFailures.insert(fOuter->fFailures.end(), std::make_move_iterator(fFailures.begin()),
                               std::make_move_iterator(fFailures.end()));
    else
      ReportFileImportFailures(fInstance, fFailures);
  } catch (...) {
    // Only the warnings are lost.
  }
}

void TFileImportFailureScope::Add(const TRef<IInstanceData>& iInstance, TFileImportFailure&& iFailure) {
  if (TFileImportFailureScope* scope = tFailureScope)
    scope->fFailures.push_back(std::move(iFailure));
  else
    LogTo(iInstance, lcWarning, iFailure.Text());
}

void TFileImportFailureScope::Add(const TRef<IInstanceData>& iInstance, std::vector<TFileImportFailure> iFailures) {
  if (TFileImportFailureScope* scope = tFailureScope) {
    scope->fFailures.insert(scope->fFailures.end(), std::make_move_iterator(iFailures.begin()),
                            std::make_move_iterator(iFailures.end()));
    return;
  }
  // Without a scope each failure gets its own line, however many there are; only
  // ReportFileImportFailures sums them up.
  for (const TFileImportFailure& failure : iFailures) LogTo(iInstance, lcWarning, failure.Text());
}

std::string TFileImportFailure::Text() const {
  // Without a format the text is the bare reason and does not name the file.
  return Format ? FormatMessageText(*Format, {Filename, Reason}) : Reason;
}

void ReportFileImportFailures(const TRef<IInstanceData>& iInstance, const std::vector<TFileImportFailure>& iFailures) {
  constexpr size_t kNamed = 3;
  if (iFailures.size() <= kNamed) {
    for (const TFileImportFailure& failure : iFailures) LogTo(iInstance, lcWarning, failure.Text());
    return;
  }
  std::string names;
  // Reached with at least four failures, so three names exist and the remainder is at least 1.
  // Five failures on a, b, c, d and e read "5 files (a, b, c and 2 more)".
  for (size_t i = 0; i < kNamed; ++i) names += (i ? ", " : "") + iFailures[i].Filename;
  LogTo(iInstance, lcWarning,
        FormatMessageText(Translate("Error importing %d files (%s and %d more), the first: %s"),
                          {std::to_string(iFailures.size()), names, std::to_string(iFailures.size() - kNamed),
                           iFailures.front().Reason}));
}

// Failures in the optional steps are recorded and the item is still returned. The order matters: a
// loaded sidecar ends the import, then successfully read tags do, and only a file with neither
// goes on to duration, native tags, tilde, file name cue numbers, auto cue and cue sheet.
TRef<IFilePlaylistItem> CreateFilePlaylistItem(const TRef<IInstanceData>& iInstance, const std::string& iLocation,
                                               TFileImportTasks iTasks, std::vector<std::string>* oFailures) {
  // A shortcut file stands for its target (any other name is taken as it is, not copied).
  std::string target;
  const bool shortcut = UpperCase(ExtractFileExtension(iLocation)) == "LNK";
  if (shortcut) target = ResolveShortcut(iLocation);
  const std::string& iFilename = shortcut ? target : iLocation;
  TRef<TFilePlaylistItem> item = CreateObject<TFilePlaylistItem>(iInstance);
  TRef<IFactory> factory = FactoryOf(iInstance);
  TRef<IFileImportSettings> settings = FastSupports<IFileImportSettings>(factory);
  const TFileImportOptions options = settings ? settings->GetFileImportOptions() : TFileImportOptions();
  {
    TUpdateScope update(*item);
    const std::string name = ExtractFileNameWithoutExt(iFilename);
    item->SetFilename(iFilename);
    item->SetTitle(name);
    // Declared outside the option's block because the cue numbers parsed along with artist and
    // title are used much further down.
    TFilenameArtistTitle parsed;
    if (options.Contains(fioArtistTitleFromFilename)) {
      parsed = ParseFilenameArtistTitle(name);
      item->SetTitle(parsed.Title);
      if (!parsed.Artist.empty()) item->SetArtist(parsed.Artist);
    }
    if (options.Contains(fioFilenameAsExternalID)) item->SetExternalID(name);
    bool loaded = false;
    // Comes after the values taken from the name, so that the sidecar's values can replace them.
    if (iTasks.Contains(fitQMD)) loaded = item->LoadQMD();
    if (!loaded) {
      try {
        // The lambda lets a return end the optional steps alone; the item is still returned below.
        [&] {
          TRef<IFileTypeHandler> handler = item->GetFileTypeHandler();
          // Without a handler the capabilities stay empty, and each handler call below is guarded
          // by one of them.
          const TFileTypeHandlerCapabilities caps = handler ? handler->GetCapabilities() : TFileTypeHandlerCapabilities();
          if (iTasks.Contains(fitTags) && caps.Contains(fthcReadTags)) {
            // The tags are read from the file: a file of this machine that
            // is not there fails here, as the handler's open would, but at
            // once (a list of thousands of moved files would pay a failing
            // read for each).
            const std::string name = item->GetExpandedFilename();
            if (GetURLKind(name) == ukLocalFile && LookUpLocally(name) == TLocalLookup::Missing) {
              const std::string reason = FormatMessageText(Translate("Cannot open file %s"), {name});
              LogImportError(iInstance, Translate("Error importing file %s: %s"), iFilename, reason.c_str(), oFailures);
              return;
            }
            if (handler->ReadTags()) return;
          }
          if (settings) item->SetItemType(settings->GetDefaultItemType());
          if (iTasks.Contains(fitDuration) && caps.Contains(fthcReadDuration)) handler->ReadDuration();
          // The positions auto cue still has to find. Each source that supplies positions takes
          // them out: a tilde used as fade-out leaves cue in and cue out.
          TCuePositionTypes selection;
          selection.Include(ptCueIn);
          selection.Include(ptFadeOut);
          selection.Include(ptCueOut);
          if (iTasks.Contains(fitNativeTags) && caps.Contains(fthcReadNativeTags)) {
            bool found = false;
            handler->ReadNativeTagsEx(found);
            if (found) selection = {};
          }
          // Must follow ReadDuration, since the tilde position is counted back from the end.
          if (iTasks.Contains(fitTilde)) selection = selection - item->UpdateTilde();
          if (parsed.HasCueNumbers) {
            // Cue numbers are tenths of a second: 5 means 0.5 seconds.
            item->SetCuePosition(ptCueIn, parsed.CueNumbers[0] / 10.0);
            item->SetCuePosition(ptRamp1, parsed.CueNumbers[1] / 10.0);
            const TTimeValue duration = item->GetDuration();
            if (duration > 0 && parsed.CueNumbers[2] > 0) {
              // The third number counts back from the end: with a duration of 180 and a number of
              // 25 the position is 177.5. A number longer than the file gives 0 instead of a
              // negative position. The fourth number chooses which marker gets it, and values
              // outside 0 to 10 set none.
              const TTimeValue p = std::max<TTimeValue>(0, duration - parsed.CueNumbers[2] / 10.0);
              const int32_t mode = parsed.CueNumbers[3];
              if (mode >= 1 && mode <= 9)
                item->SetCuePosition(ptFadeOut, p);
              else if (mode == 0)
                item->SetCuePosition(ptStartNext, p);
              else if (mode == 10)
                item->SetCuePosition(ptCueOut, p);
            }
            // Cue numbers leave nothing for auto cue to find, even when an unknown duration kept
            // the end marker from being set.
            selection = {};
          }
          if (iTasks.Contains(fitAutoCue) && item->GetCapabilities().Contains(picAutoCue) && factory) {
            TFactoryClassList engines = factory->GetClasses(IAutoCueEngine::IID);
            if (!engines.empty() && engines.front())
              if (TRef<IAutoCueEngine> engine = Supports<IAutoCueEngine>(engines.front()->CreateInstance(iInstance)))
                engine->PerformAutoCueSelective(TRef<IPlaylistItem>(item.get()), selection);
          }
          // The extension is added to the full name, so "song.mp3" looks for "song.mp3.cue", not
          // "song.cue". The sheet is loaded last, after the other sources have set their
          // positions.
          std::string cueSheet;
          cueSheet.reserve(iFilename.size() + 4);
          cueSheet.append(iFilename).append(".cue");
          if (SidecarFileExists(cueSheet)) {
            // Caught separately so that the warning names the sheet and not the audio file.
            try {
              if (TRef<ICueData> cueData = item->GetCueData()) cueData->LoadFromCueSheet(cueSheet);
            } catch (const std::exception& e) {
              // The item goes on without the sheet's cue points.
              LogImportError(iInstance, Translate("Error loading cue sheet %s: %s"), cueSheet, e.what(), oFailures);
            } catch (...) {
              LogImportError(iInstance, Translate("Error loading cue sheet %s: %s"), cueSheet, nullptr, oFailures);
            }
          }
        }();
      } catch (const std::exception& e) {
        // Optional import steps: the item keeps what was set so far.
        LogImportError(iInstance, Translate("Error importing file %s: %s"), iFilename, e.what(), oFailures);
      } catch (...) {
        LogImportError(iInstance, Translate("Error importing file %s: %s"), iFilename, nullptr, oFailures);
      }
    }
  }
  return TRef<IFilePlaylistItem>(item.get());
}

void InstallFileItemCreator(const TRef<IFactory>& iFactory) {
  SetItemFromFileCreator(iFactory, [](const TRef<IInstanceData>& iInstance, const std::string& iFilename,
                            TFileImportTasks iTasks) -> TRef<IPlaylistItem> {
    // The import tasks apply to file items only; a description file is read without them.
    if (IsItemDescriptionFile(iFilename)) return CreateItemFromDescriptionFile(iInstance, iFilename);
    return TRef<IPlaylistItem>(CreateFilePlaylistItem(iInstance, iFilename, iTasks).get());
  });
}

}  // namespace tessaron
