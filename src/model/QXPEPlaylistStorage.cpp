#include "model/QXPEPlaylistStorage.h"

#include <filesystem>
#include <map>
#include <set>
#include <vector>

#include "app/InstanceHelpers.h"
#include "framework/TextFormat.h"
#include "framework/FileHelpers.h"
#include "framework/SXMLDocument.h"
#include "framework/StringsAdapter.h"
#include "framework/TextHelpers.h"
#include "framework/Translation.h"
#include "framework/UpdateScope.h"
#include "interfaces/Exceptions.h"
#include "model/ExchangeHelpers.h"
#include "model/Playlist.h"

namespace tessaron {

namespace fs = std::filesystem;

namespace {

TRef<IStrings> QXPEFilter() {
  TRef<IStrings> filter(new TStringsAdapter());
  filter->Add(EditionFilterPrefix() + Translate("exported playlist") + " (*.qxpe)=*.qxpe");
  return filter;
}

// The folder of a file, absolute, with a "/" at its end.
std::string FolderOfFile(const std::string& iFilename) {
  std::error_code error;
  fs::path path = fs::absolute(fs::path(iFilename), error);
  if (error) path = fs::path(iFilename);
  return IncludeTrailingPathDelimiter(path.lexically_normal().parent_path().string());
}

// The text up to and including the last "/" (empty without one).
std::string FolderPart(const std::string& iFilename) {
  const size_t slash = iFilename.find_last_of('/');
  return slash == std::string::npos ? std::string() : iFilename.substr(0, slash + 1);
}

std::string NamePart(const std::string& iFilename) {
  const size_t slash = iFilename.find_last_of('/');
  return slash == std::string::npos ? iFilename : iFilename.substr(slash + 1);
}

// Every item of the playlist, containers and their content and the content
// of each region included, in order.  Collected first, so that no list's
// lock is held while the items change.
std::vector<TRef<IPlaylistItem>> AllItems(const TRef<IPlaylist>& iPlaylist) {
  std::vector<TRef<IPlaylistItem>> items;
  ForEachPlaylistItem(
      iPlaylist, [&](const TRef<IPlaylistItem>& iItem, const TRef<IStrings>&) { items.push_back(iItem); }, nullptr);
  return items;
}

void ClearDatabaseBinding(const TRef<IPlaylistItem>& iItem) {
  TUpdateScope update(*iItem);
  iItem->SetDatabase("");
  iItem->SetDatabaseID("");
}

bool IsLocalFile(const std::string& iFilename) { return GetURLKind(iFilename) == ukLocalFile; }

// Bare names given out in the export folder, compared without regard to case
// (the folder may end up on a file system that does not tell them apart).
class TNameRegister {
 public:
  bool Taken(const std::string& iName) const { return fNames.count(FoldCase(iName)) > 0; }
  void Take(const std::string& iName) { fNames.insert(FoldCase(iName)); }
  // iName, or the first free "stem (n).ext" from n = 2 on.
  std::string Unique(const std::string& iName) const {
    if (!Taken(iName)) return iName;
    const size_t dot = iName.find_last_of('.');
    const std::string stem = dot != std::string::npos && dot > 0 ? iName.substr(0, dot) : iName;
    const std::string extension = dot != std::string::npos && dot > 0 ? iName.substr(dot) : std::string();
    for (int n = 2;; ++n) {
      const std::string candidate = stem + " (" + std::to_string(n) + ")" + extension;
      if (!Taken(candidate)) return candidate;
    }
  }

 private:
  std::set<std::string> fNames;
};

// Copies one file, asking the indicator what to do when that fails.
void CopyWithRetry(const std::string& iSource, const std::string& iTarget,
                   const TRef<IProgressIndicator>& iProgressIndicator) {
  for (;;) {
    try {
      std::error_code error;
      // A file reached under another name is already where it belongs.
      if (fs::exists(iTarget, error) && fs::equivalent(iSource, iTarget, error) && !error) return;
      CopyFileOrRaise(iSource, iTarget, true);
      return;
    } catch (const Exception& e) {
      switch (iProgressIndicator->SkipRetryAbort(
          FormatMessageText(Translate("Error copying %s to %s: %s"), {iSource, iTarget, e.Message()}))) {
        case srtSkip:
          return;
        case srtRetry:
          continue;
        case srtAbort:
          throw EAbort(Translate("Process aborted."));
      }
    }
  }
}

}  // namespace

std::string QXPEStoredFileName(const std::string& iStoredName) {
  const std::string name = ExtractFileName(iStoredName);
  if (name == "." || name == "..") return {};
  return name;
}

// ---- export ----

bool TQXPEPlaylistExporter::SupportsExtension(const std::string& iExtension) {
  return UpperCase(iExtension) == "QXPE";
}

TRef<IStrings> TQXPEPlaylistExporter::GetFileFilter() { return QXPEFilter(); }

void TQXPEPlaylistExporter::SavePlaylist(const TRef<IPlaylist>& iPlaylist, const std::string& iFilename,
                                         const TRef<IProgressIndicator>& iProgressIndicator) {
  if (!iPlaylist) throw EInvalidPointer("Invalid pointer operation: no playlist to save");
  TRef<IProgressIndicator> progress = ProgressOrSilent(iProgressIndicator);
  const std::string targetFolder = FolderOfFile(iFilename);
  // Fields, entries and their metadata, with every item cloned: the given
  // playlist's items are shared with the lists the user sees.
  TRef<IPlaylist> copy = Supports<IPlaylist>(iPlaylist->Clone());
  if (!copy) throw EInvalidCast("Invalid class typecast: the playlist made no playlist copy");

  struct TFileEntry {
    TRef<IFilePlaylistItem> Item;
    std::string Source;
  };
  std::vector<TFileEntry> files;
  for (const TRef<IPlaylistItem>& item : AllItems(copy)) {
    ClearDatabaseBinding(item);
    TRef<IFilePlaylistItem> file = item->AsFile();
    if (!file) continue;
    const std::string name = file->GetFilename();
    if (IsLocalFile(name)) files.push_back({file, name});
  }

  // Files already in the folder keep their names; the others get free ones.
  TNameRegister names;
  std::map<std::string, std::string> targetNames;  // source -> bare name in the folder
  std::map<std::string, std::string> copyList;     // the files to copy, sorted, each once
  for (const TFileEntry& entry : files)
    if (FolderPart(entry.Source) == targetFolder) {
      targetNames[entry.Source] = NamePart(entry.Source);
      names.Take(NamePart(entry.Source));
    }
  for (const TFileEntry& entry : files) {
    if (targetNames.count(entry.Source)) continue;
    const std::string name = names.Unique(NamePart(entry.Source));
    names.Take(name);
    targetNames[entry.Source] = name;
    copyList[entry.Source] = name;
  }
  for (const TFileEntry& entry : files) entry.Item->SetFilename(targetNames[entry.Source]);

  progress->SetMax(int32_t(copyList.size()));
  progress->SetTitle(Translate("Copy files..."));
  progress->StartProgress();
  try {
    for (const auto& [source, name] : copyList) {
      progress->SetCurrentItem(source);
      CopyWithRetry(source, targetFolder + name, progress);
      progress->StepIt();
    }
  } catch (...) {
    progress->StopProgress();
    throw;
  }
  progress->StopProgress();

  TRef<ISXMLDocument> document = CreateXMLDoc();
  document->SetDocumentElement(copy->SaveAsXML(document, 0));
  document->SaveToFile(iFilename, true);
}

// ---- import ----

bool TQXPEPlaylistImporter::SupportsExtension(const std::string& iExtension) {
  return UpperCase(iExtension) == "QXPE";
}

TRef<IStrings> TQXPEPlaylistImporter::GetFileFilter() { return QXPEFilter(); }

TRef<IPlaylist> TQXPEPlaylistImporter::LoadPlaylist(const std::string& iFilename, const TRef<IDatabase>&,
                                                    const TRef<IProgressIndicator>&) {
  TRef<ISXMLDocument> document = CreateXMLDocFromFile(iFilename);
  TRef<ISXMLNode> root = document->GetDocumentElement();
  if (!root) throw EXMLDocError("The file " + iFilename + " holds no XML element");
  TRef<IPlaylist> playlist = CreatePlaylist(fInstance);
  playlist->LoadFromXML(root);
  const std::string folder = FolderOfFile(iFilename);
  for (const TRef<IPlaylistItem>& item : AllItems(playlist)) {
    ClearDatabaseBinding(item);
    TRef<IFilePlaylistItem> file = item->AsFile();
    if (!file || !IsLocalFile(file->GetFilename())) continue;
    const std::string stored = file->GetFilename();
    const std::string name = QXPEStoredFileName(stored);
    if (!name.empty()) {
      file->SetFilename(folder + name);
      continue;
    }
    // ".", ".." and the like would name the folder itself: the item keeps no
    // file and says why.
    file->SetFilename("");
    file->GetAttributes()->SetValue("Error Message",
                                    FormatMessageText(Translate("No file is named by \"%s\""), {stored}));
  }
  return playlist;
}

void RegisterQXPEPlaylistStorages(const TRef<IFactory>& iFactory) {
  if (!iFactory) return;
  iFactory->RegisterClass(IPlaylistExporter::IID, ClassOf<TQXPEPlaylistExporter>().CreateAdapter(), 0);
  iFactory->RegisterClass(IPlaylistImporter::IID, ClassOf<TQXPEPlaylistImporter>().CreateAdapter(), 0);
}

}  // namespace tessaron
