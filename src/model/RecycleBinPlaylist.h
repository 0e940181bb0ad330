// TRecycleBinPlaylist: the playlist that keeps removed and played entries
// for restoring them.  New entries go in at the top; beyond the limit the
// oldest fall off the bottom.
#pragma once

#include "interfaces/InstanceServices.h"
#include "model/Playlist.h"

namespace tessaron {

class TRecycleBinPlaylist : public TPlaylist, public virtual IRecycleBinPlaylist {
 public:
  TESSARON_CLASS_ATTRIBUTES(TRecycleBinPlaylist, .ID = "RecycleBin", .Description = "Recycle bin");
  // The limit from the configuration ("Tessaron", "Options", "RecycleBinSize", 100).
  explicit TRecycleBinPlaylist(const TRef<IInstanceData>& iInstance);

  int32_t GetMaxSize() override;
  // Does not write the configuration.
  void SetMaxSize(int32_t iValue) override;

 protected:
  // The playlist's step, then the entries beyond the limit go.
  void IncUpdateState() override;

 private:
  int32_t fMaxSize = 100;
};

TRef<IRecycleBinPlaylist> CreateRecycleBin(const TRef<IInstanceData>& iInstance);

struct TInstanceServiceCreators;
// Makes the instance create its recycle bin with CreateRecycleBin.
void AddRecycleBinServiceCreator(TInstanceServiceCreators& ioCreators);

}  // namespace tessaron
