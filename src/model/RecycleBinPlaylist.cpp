/*
 * Keeps a playlist within a size limit by deleting entries from its end during the update step.
 * The limit starts from the configuration, or stays at its default when that service is absent.
 */
#include "model/RecycleBinPlaylist.h"

#include "app/InstanceData.h"
#include "interfaces/Configuration.h"

namespace tessaron {

TRecycleBinPlaylist::TRecycleBinPlaylist(const TRef<IInstanceData>& iInstance) : TPlaylist(iInstance) {
  if (TRef<IConfiguration> config = Service<IConfiguration>())
    fMaxSize = config->ReadInteger("Tessaron", "Options", "RecycleBinSize", 100);
}

int32_t TRecycleBinPlaylist::GetMaxSize() {
  return Reading([&] { return fMaxSize; });
}

void TRecycleBinPlaylist::SetMaxSize(int32_t iValue) {
  Updating([&] {
    if (fMaxSize != iValue) {
      fMaxSize = iValue;
      fChanged |= PERSISTENT_CHANGE_ALL;
    }
  });
}

// With a limit of 100 and 103 entries, indexes 102, 101 and 100 go in turn. A limit of zero or
// less turns trimming off, and a refused Delete ends the loop, which would otherwise never finish.
void TRecycleBinPlaylist::IncUpdateState() {
  if (IsDeleting()) return;
  // Trimmed before the time calculation, so that the times and durations
  // reported are those of the entries kept.
  if (fMaxSize > 0)
    while (EntryCount() > fMaxSize)
      if (!Delete(EntryCount() - 1)) break;
  TPlaylist::IncUpdateState();
}

TRef<IRecycleBinPlaylist> CreateRecycleBin(const TRef<IInstanceData>& iInstance) {
  return TRef<IRecycleBinPlaylist>(CreateObject<TRecycleBinPlaylist>(iInstance));
}

void AddRecycleBinServiceCreator(TInstanceServiceCreators& ioCreators) {
  ioCreators.RecycleBin = [](const TRef<IInstanceData>& iInstance) { return CreateRecycleBin(iInstance); };
}

}  // namespace tessaron
