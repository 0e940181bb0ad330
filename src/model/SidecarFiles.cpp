#include "model/SidecarFiles.h"

#include <cerrno>
#include <filesystem>
#include <functional>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

#include "framework/GuardedFile.h"

namespace tessaron {

namespace {

// Folders and names are looked up by parts of a path, without a copy.
struct TNameHash {
  using is_transparent = void;
  size_t operator()(std::string_view iText) const noexcept { return std::hash<std::string_view>()(iText); }
};

}  // namespace

struct TSidecarListingScope::TListings {
  struct TFolder {
    // Listed: Names holds the folder's regular files (none when it is not
    // there).  Otherwise the folder is not of this machine and each file is
    // asked with the guarded open's time-out, until one times out (Hung).
    bool Listed = false;
    bool Hung = false;
    std::unordered_set<std::string, TNameHash, std::equal_to<>> Names;
  };
  std::unordered_map<std::string, TFolder, TNameHash, std::equal_to<>> Folders;
};

namespace {

thread_local TSidecarListingScope::TListings* tListings = nullptr;

// Whether iFilename names a regular file, asked without waiting on a file
// system that may hang: a path of this machine is looked at directly, any
// other through a guarded open, which gives up after its time-out (oHung).
bool RegularFileExists(const std::string& iFilename, bool* oHung = nullptr) {
  switch (LookUpLocally(iFilename)) {
    case TLocalLookup::Missing:
      return false;
    case TLocalLookup::Present: {
      std::error_code error;
      return std::filesystem::is_regular_file(iFilename, error);
    }
    case TLocalLookup::Unknown:
      break;
  }
  int error = 0;
  const bool opened = TGuardedFile::Open(iFilename, GuardedFileTimeout(), error) != nullptr;
  if (oHung) *oHung = !opened && error == ETIMEDOUT;
  return opened;
}

}  // namespace

TSidecarListingScope::TSidecarListingScope() : fListings(new TListings()), fOuter(tListings) {
  // An inner scope (an include) shares the outer one's listings.
  if (!fOuter) tListings = fListings.get();
}

TSidecarListingScope::~TSidecarListingScope() {
  if (!fOuter) tListings = nullptr;
}

bool SidecarFileExists(const std::string& iFilename) {
  TSidecarListingScope::TListings* listings = tListings;
  const size_t slash = iFilename.find_last_of('/');
  if (!listings || slash == std::string::npos || slash + 1 >= iFilename.size()) return RegularFileExists(iFilename);
  const std::string_view path(iFilename);
  auto found = listings->Folders.find(path.substr(0, slash + 1));
  if (found == listings->Folders.end()) {
    const std::string folder(path.substr(0, slash + 1));
    TSidecarListingScope::TListings::TFolder entry;
    // Only a folder of this machine is listed: a listing on a share that
    // hangs would never come back.
    switch (LookUpLocally(slash == 0 ? folder : folder.substr(0, slash))) {
      case TLocalLookup::Missing:
        entry.Listed = true;
        break;
      case TLocalLookup::Present: {
        entry.Listed = true;
        std::error_code error;
        std::filesystem::directory_iterator it(folder, error), end;
        for (; !error && it != end; it.increment(error)) {
          std::error_code typeError;
          if (it->is_regular_file(typeError)) entry.Names.insert(it->path().filename().string());
        }
        break;
      }
      case TLocalLookup::Unknown:
        break;
    }
    found = listings->Folders.emplace(folder, std::move(entry)).first;
  }
  TSidecarListingScope::TListings::TFolder& entry = found->second;
  if (entry.Listed) return entry.Names.find(path.substr(slash + 1)) != entry.Names.end();
  // A folder that stopped answering is not asked again during the scope:
  // thousands of files would each wait the whole time-out.
  if (entry.Hung) return false;
  bool hung = false;
  const bool exists = RegularFileExists(iFilename, &hung);
  entry.Hung = hung;
  return exists;
}

}  // namespace tessaron
