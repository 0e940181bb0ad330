#include "db/Storages.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

#include "framework/FastCast.h"
#include "framework/FileHelpers.h"
#include "framework/SafeFile.h"
#include "framework/StringsAdapter.h"
#include "framework/TextFormat.h"
#include "framework/Translation.h"
#include "interfaces/Exceptions.h"
#include "interfaces/MultiPlaylist.h"

namespace tessaron {

namespace {

std::string WithDelimiter(const std::string& iFolder) {
  return iFolder.empty() ? iFolder : IncludeTrailingPathDelimiter(iFolder);
}

bool IsLocalPath(const std::string& iName) { return GetURLKind(iName) == ukLocalFile; }

}  // namespace

std::string DBStoragePrefix(const std::string& iStorage) { return "storage:///" + iStorage + "/"; }

TDBStorages::TDBStorages()
    : fStorages(new TStringsAdapter()),
      fLocations(new TStringsAdapter()),
      fLookupForward(new TStringsAdapter()),
      fLookupBackward(new TStringsAdapter()) {}

void TDBStorages::Register(const TRef<IPersistentArray>& iStorages, const TDBStorageLocationSettings& iSettings) {
  fStorages->Clear();
  fLocations->Clear();
  fLookupForward->Clear();
  fLookupBackward->Clear();
  const int32_t count = iStorages ? iStorages->GetCount() : 0;
  for (int32_t i = 0; i < count; ++i) {
    TRef<IPersistentObject> storage = iStorages->GetItem(i)->AsObject();
    const std::string id = storage->FindString("_id", "");
    std::string location;
    const std::string redirection = iSettings.fRedirection && iSettings.fOverrideLocations
                                        ? iSettings.fOverrideLocations->GetValue("StorageLocation" + id)
                                        : std::string();
    if (!redirection.empty())
      location = WithDelimiter(redirection);
    else if (iSettings.fUseDBUrls)
      location = "dbserver:" + iSettings.fDatabaseID + ":" + id + ":";
    else
      location = WithDelimiter(storage->FindString("DefaultLocation", ""));
    fStorages->AddValue(id, storage->FindString("Name", ""));
    fLocations->AddValue(id, location);
    fLookupForward->AddValue(DBStoragePrefix(id), location);
    fLookupBackward->AddValue(location, DBStoragePrefix(id));
  }
}

std::string TDBStorages::GetStorageLocation(const std::string& iStorage) const {
  const int32_t index = fLocations->IndexOfName(iStorage);
  if (index < 0) throw Exception(Translate("Invalid storage"));
  return fLocations->GetValueFromIndex(index);
}

std::string TDBStorages::ToLocal(const std::string& iFilename) const {
  return RemapStoragePath(iFilename, fLookupForward);
}

std::string TDBStorages::ToStorage(const std::string& iFilename) const {
  return RemapStoragePath(iFilename, fLookupBackward);
}

std::string RemapStoragePath(const std::string& iFilename, const TRef<IStrings>& iLookup) {
  const int32_t count = iLookup ? iLookup->GetCount() : 0;
  for (int32_t i = 0; i < count; ++i) {
    const std::string entry = iLookup->GetItem(i);
    // The name is the text before the first "=" (a storage prefix or a
    // location); an empty one matches nothing.
    const size_t equals = entry.find('=');
    if (equals == std::string::npos || equals == 0) continue;
    const std::string name = entry.substr(0, equals);
    if (iFilename.compare(0, name.size(), name) == 0) return entry.substr(equals + 1) + iFilename.substr(name.size());
  }
  return iFilename;
}

void RemapItemStoragePaths(const TRef<IPlaylistItem>& iItem, const TRef<IStrings>& iLookup) {
  if (!iItem) return;
  if (TRef<IFilePlaylistItem> file = FastSupports<IFilePlaylistItem>(iItem))
    file->SetFilename(RemapStoragePath(file->GetFilename(), iLookup));
  const auto remapList = [&](const TRef<IPlaylist>& iList) {
    if (!iList) return;
    std::vector<TRef<IPlaylistItem>> items;
    {
      TReadScope read(*iList);
      for (int32_t i = 0; i < iList->GetCount(); ++i)
        if (TRef<IPlaylistItem> entry = Supports<IPlaylistItem>(iList->GetListItem(i))) items.push_back(entry);
    }
    // Changed outside the list's lock: an item's change reaches the list's
    // observers, which must not run under it.
    for (const TRef<IPlaylistItem>& entry : items) RemapItemStoragePaths(entry, iLookup);
  };
  if (TRef<IContainerPlaylistItem> container = Supports<IContainerPlaylistItem>(iItem)) {
    remapList(container->GetPlaylist());
  } else if (TRef<IRegionContainerPlaylistItem> regions = Supports<IRegionContainerPlaylistItem>(iItem)) {
    RemapItemStoragePaths(regions->GetFiller(), iLookup);
    for (int region = 1; region <= 255; ++region)
      if (regions->HasContent(uint8_t(region))) remapList(regions->GetContent(uint8_t(region)));
  }
}

std::string DBStorageUploadPath(const std::string& iExpandedImportFolder, const std::string& iSourceFilename) {
  const std::string name = ExtractFileName(iSourceFilename);
  return iExpandedImportFolder.empty() ? name : IncludeTrailingPathDelimiter(iExpandedImportFolder) + name;
}

std::string ResolveDBStoragePath(const std::string& iLocation, const std::string& iRelativePath) {
  namespace fs = std::filesystem;
  const auto refuse = [&] {
    return Exception(FormatMessageText(Translate("Invalid path %s in storage %s"), {iRelativePath, iLocation}));
  };
  if (iRelativePath.empty() || iRelativePath.front() == '/' || iRelativePath.find('\0') != std::string::npos)
    throw refuse();
  std::error_code error;
  const fs::path root = fs::weakly_canonical(fs::path(iLocation), error);
  if (error || root.empty()) throw refuse();
  const fs::path target = fs::weakly_canonical(root / fs::path(iRelativePath), error);
  if (error) throw refuse();
  // Inside the root: the root's parts, then at least one more.
  auto r = root.begin(), t = target.begin();
  for (; r != root.end(); ++r, ++t) {
    if (r->empty() && std::next(r) == root.end()) break;  // the trailing "" of "dir/"
    if (t == target.end() || *r != *t) throw refuse();
  }
  if (t == target.end() || target == root) throw refuse();
  return target.string();
}

std::string CopyFileIntoDBStorage(const std::string& iSource, const std::string& iStorage,
                                  const std::string& iLocation, const std::string& iRelativePath) {
  if (!IsLocalPath(iLocation) || iLocation.empty())
    throw Exception(FormatMessageText(Translate("Invalid location for storage %s: %s"), {iStorage, iLocation}));
  const std::string target = ResolveDBStoragePath(iLocation, iRelativePath);
  std::error_code error;
  if (std::filesystem::exists(std::filesystem::symlink_status(target, error)))
    throw Exception(FormatMessageText(Translate("Cannot copy to %s: file exists."), {target}));
  const int source = ::open(iSource.c_str(), O_RDONLY | O_CLOEXEC);
  if (source < 0) throw EInOutError("Cannot open file \"" + iSource + "\": " + std::strerror(errno));
  struct TCloseSource {
    int fHandle;
    ~TCloseSource() { ::close(fHandle); }
  } closeSource{source};
  std::filesystem::create_directories(std::filesystem::path(target).parent_path(), error);
  if (error) throw EInOutError("Cannot create folder for \"" + target + "\": " + error.message());
  WriteFileSafely(target, [&](TSafeFileSink& oSink) {
    std::vector<char> buffer(size_t(1) << 16);
    for (;;) {
      const ssize_t n = ::read(source, buffer.data(), buffer.size());
      if (n == 0) break;
      if (n < 0) {
        if (errno == EINTR) continue;
        throw EInOutError("Cannot read file \"" + iSource + "\": " + std::strerror(errno));
      }
      oSink.Write(std::string_view(buffer.data(), size_t(n)));
    }
  });
  return target;
}

void DeleteLocalDBFile(const std::string& iFilename) {
  if (!IsLocalPath(iFilename))
    throw Exception(FormatMessageText(Translate("The file %s cannot be deleted because it is not a local file."),
                                      {iFilename}));
  std::error_code error;
  const std::string full = std::filesystem::absolute(std::filesystem::path(iFilename), error).string();
  if (::unlink(full.c_str()) != 0)
    throw Exception(FormatMessageText(Translate("Error deleting %s: %s"), {full, std::strerror(errno)}));
}

}  // namespace tessaron
