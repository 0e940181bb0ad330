#include "model/SidecarFiles.h"

#include <filesystem>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

namespace tessaron {

struct TSidecarListingScope::TListings {
  // Folder -> the names of its regular files (empty when it cannot be read).
  std::unordered_map<std::string, std::unordered_set<std::string>> Folders;
};

namespace {
thread_local TSidecarListingScope::TListings* tListings = nullptr;
}  // namespace

TSidecarListingScope::TSidecarListingScope() : fListings(new TListings()), fOuter(tListings) {
  // An inner scope (an include) shares the outer one's listings.
  if (!fOuter) tListings = fListings.get();
}

TSidecarListingScope::~TSidecarListingScope() {
  if (!fOuter) tListings = nullptr;
}

bool SidecarFileExists(const std::string& iFilename) {
  std::error_code error;
  TSidecarListingScope::TListings* listings = tListings;
  const size_t slash = iFilename.find_last_of('/');
  if (!listings || slash == std::string::npos || slash + 1 >= iFilename.size())
    return std::filesystem::is_regular_file(iFilename, error);
  const std::string folder = iFilename.substr(0, slash + 1);
  auto found = listings->Folders.find(folder);
  if (found == listings->Folders.end()) {
    std::unordered_set<std::string> names;
    std::filesystem::directory_iterator it(folder, error), end;
    for (; !error && it != end; it.increment(error)) {
      std::error_code typeError;
      if (it->is_regular_file(typeError)) names.insert(it->path().filename().string());
    }
    found = listings->Folders.emplace(folder, std::move(names)).first;
  }
  return found->second.count(iFilename.substr(slash + 1)) > 0;
}

}  // namespace tessaron
