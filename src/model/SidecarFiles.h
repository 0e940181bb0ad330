// Whether a sidecar file (".qmd", ".cue" next to an audio file) exists,
// answered from one listing per folder while a TSidecarListingScope is open
// on the thread: an import of thousands of files asks a folder once instead
// of calling stat twice per file.  Without a scope every question goes to
// the file system.  A listing shows the folder as it was when first asked
// during the scope; the scope is as long as one import.
#pragma once

#include <memory>
#include <string>

namespace tessaron {

class TSidecarListingScope {
 public:
  TSidecarListingScope();
  ~TSidecarListingScope();
  TSidecarListingScope(const TSidecarListingScope&) = delete;
  TSidecarListingScope& operator=(const TSidecarListingScope&) = delete;

  struct TListings;

 private:
  std::unique_ptr<TListings> fListings;
  TListings* fOuter;
};

// Whether iFilename names a regular file (symbolic links followed).  Never
// waits on a file system that hangs longer than the guarded open's
// time-out: only folders of this machine are listed or looked at directly.
bool SidecarFileExists(const std::string& iFilename);

}  // namespace tessaron
