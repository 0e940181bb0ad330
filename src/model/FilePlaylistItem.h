// TFilePlaylistItem: one audio file (class ID "File"), given by a local path
// or a location with a scheme.  It finds the file type handler that reads
// the file's tags and duration, keeps its properties in a ".qmd" sidecar,
// reads cue positions from a "~seconds" suffix of the file name, and builds
// its audio source straight from the file or through the file manager.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "framework/FactoryClassAdapter.h"
#include "interfaces/FileTypeHandler.h"
#include "model/CueablePlaylistItem.h"

namespace tessaron {

// The factory face of a file item class.
class TFilePlaylistItemClassAdapter : public TFactoryClassAdapter, public virtual IFilePlaylistItemClass {
 public:
  using TSupportsExtension = bool (*)(const std::string&);
  TFilePlaylistItemClassAdapter(const TInstanceObjectClass& iClass, TSupportsExtension iSupports)
      : TFactoryClassAdapter(iClass), fSupports(iSupports) {}
  bool SupportsExtension(const std::string& iExtension) override { return fSupports(iExtension); }

 private:
  TSupportsExtension fSupports;
};

class TFilePlaylistItem : public TCueablePlaylistItem, public virtual IFilePlaylistItem {
  TESSARON_PERSISTENT_FIELDS(TFilePlaylistItem, TCueablePlaylistItem,
                             PersistentField(&TFilePlaylistItem::fFilename,
                                             PersistentStringAttribute("Filename", "", ITEM_FILTER_FILENAME)));

 public:
  TESSARON_CLASS_ATTRIBUTES(TFilePlaylistItem, .ID = "File", .Description = "File");
  explicit TFilePlaylistItem(const TRef<IInstanceData>& iInstance);

  // Every extension; classes derived in other modules may restrict it.
  static bool SupportsExtension(const std::string& iExtension) { return true; }
  // The class face answers SupportsExtension; derived classes that restrict
  // the extensions redeclare this with their own operation.
  static TRef<IFactoryClass> CreateAdapter(const TInstanceObjectClass& iClass);

  // IFilePlaylistItem
  std::string GetFilename() override;
  void SetFilename(const std::string& iValue) override;
  TRef<IFileData> GetRAMFileData() override;
  void SetRAMFileData(const TRef<IFileData>& iValue) override;
  std::string GetFileTagData(const std::string& iTag) override;
  bool LoadQMD() override;
  void SaveQMD() override;
  TCuePositionTypes UpdateTilde() override;
  TRef<IFileTypeHandler> GetFileTypeHandler() override;
  TRef<IFileData> CreateFileData() override;

  // IPlaylistItem
  std::string GetSummary() override;
  TRef<IAudioSource> BuildSource(const TRef<IPlaybackDevice>& iDevice,
                                 const TRef<IPlaybackDeviceList>& iRegionDevices) override;
  void AutoSearchPosition(TCuePositionType iType) override;
  TPlaylistItemCapabilities GetCapabilities() override {
    return TCueablePlaylistItem::GetCapabilities() + picEditDuration + picAutoCue;
  }

  // The file name with its placeholders expanded when pioExpandVariables is set.
  std::string GetExpandedFilename();

 protected:
  void DoConsistencyCheck(TRef<IStrings>& ioList) override;
  void LoadFieldsFromXML(const TRef<ISXMLNode>& iNode) override;
  void AssignData(const TRef<ISerializable>& iSource, bool iCopy) override;

  std::string fFilename;
  TRef<IFileData> fRAMFileData;

 private:
  // Call with the read lock held.
  std::string ExpandedFilenameLocked();

  // The chosen handler lives under its own small lock: it is read and
  // replaced by any thread without the item's lock (a handler may call back
  // into the item).
  std::mutex fHandlerLock;
  TRef<IFileTypeHandler> fFileTypeHandler;
  // Counts name changes: a handler chosen for an older name is not kept.
  uint64_t fHandlerGeneration = 0;
  void DropHandler();
};

// The plain handler a file item falls back to: it reads nothing.
class TBaseFileTypeHandler : public TInterfacedObject, public virtual IFileTypeHandler {
 public:
  void SetItem(const TRef<IFilePlaylistItem>& iItem) override { fItem = iItem; }
  TFileTypeHandlerCapabilities GetCapabilities() override { return {}; }
  void ReadDuration() override {}
  bool ReadTags() override { return false; }
  void WriteTags() override {}
  void ReadNativeTags() override {}
  void ReadNativeTagsEx(bool& oCueMarkersFound) override { oCueMarkersFound = false; }
  std::string GetTagData(const std::string& iTag) override { return {}; }

 protected:
  TRef<IFilePlaylistItem> fItem;
};

// The positions of a "~seconds" suffix: the number after the tilde at the end
// of the name without its extension; false when there is none.
bool ParseTildeSuffix(const std::string& iFilename, TTimeValue& oSeconds);

// A file item made from a file with the import steps of iTasks: file name,
// title (and artist) from the name, sidecar, tags, duration, tilde, auto cue
// and a ".cue" sheet beside the file.  Failures of the optional steps leave
// the item as built so far; they are logged (kept by the thread's
// TFileImportFailureScope when there is one), or with oFailures (a look at a
// file that imports nothing, such as a folder view's) added there instead.
TRef<IFilePlaylistItem> CreateFilePlaylistItem(const TRef<IInstanceData>& iInstance, const std::string& iFilename,
                                               TFileImportTasks iTasks, std::vector<std::string>* oFailures = nullptr);

// One failure of an optional import step: the file it concerns (the audio
// file, its cue sheet), the reason and the whole warning's format ("%s" for
// the file, then the reason; kept once for all failures of its kind).  The
// warning's text is made only when it is told: a list of thousands of
// missing files tells a few.
struct TFileImportFailure {
  std::string Filename;
  std::string Reason;
  const std::string* Format = nullptr;
  std::string Text() const;
};

// While a scope lives on a thread, the failures CreateFilePlaylistItem would
// log on that thread are kept in it instead, to be told at once: a list of
// thousands of files that are not there would otherwise fill the system log
// with a line each.  Scopes nest: an inner one given an instance hands its
// failures to the outer one at its end.
class TFileImportFailureScope {
 public:
  // iInstance: the failures are told there at the scope's end (when no outer
  // scope takes them, see ReportFileImportFailures); nil: they stay for the
  // owner to Take.
  explicit TFileImportFailureScope(TRef<IInstanceData> iInstance = {});
  ~TFileImportFailureScope();
  TFileImportFailureScope(const TFileImportFailureScope&) = delete;
  TFileImportFailureScope& operator=(const TFileImportFailureScope&) = delete;

  std::vector<TFileImportFailure> Take() { return std::move(fFailures); }
  // Into the innermost scope of this thread; logged as they come when there
  // is none.
  static void Add(const TRef<IInstanceData>& iInstance, TFileImportFailure&& iFailure);
  static void Add(const TRef<IInstanceData>& iInstance, std::vector<TFileImportFailure> iFailures);

 private:
  TRef<IInstanceData> fInstance;
  std::vector<TFileImportFailure> fFailures;
  TFileImportFailureScope* fOuter;
};

// Writes the failures to the system log as warnings: up to three each on a
// line of its own, more as one line with their count, the first names and
// the first reason.
void ReportFileImportFailures(const TRef<IInstanceData>& iInstance, const std::vector<TFileImportFailure>& iFailures);

// Makes files that are no playlist files into items: description files
// (".txt") become dummy items, other files file items.
void InstallFileItemCreator(const TRef<IFactory>& iFactory);

}  // namespace tessaron
