// TOrdinaryPlayerControl: a player deck of a playlist.
//
// Deck n of playlist p (both from 0) reads its settings once, when it is
// made, from section "Player<p>_<n>" of the main configuration category,
// takes the text commands "PLAYER <p+1>-<n+1> ...", plays on the devices of
// the assignment node "Player<p>_<n>" and pre-listens on "Player<p>_<n>_PFL"
// (which follows the playback node until it is assigned), and shares the
// lock of its playback control.
#pragma once

#include "playout/PlayerControl.h"

namespace tessaron {

class TOrdinaryPlayerControl : public TPlayerControl, public virtual IPlaylistPlayerControl {
 public:
  // iLock: the playback control's lock (nil: a lock of its own).
  TOrdinaryPlayerControl(const TRef<IInstanceData>& iInstance, int32_t iPlaybackControlIndex, int32_t iIndex,
                         const TRef<IMutex>& iLock);

  std::string GetDeviceConfigID() override;
  TPlaylistItemTypes GetAutoLoadItemTypes() override;
  void SetAutoLoadItemTypes(TPlaylistItemTypes iValue) override;

  // The default caption of deck iIndex: "A".."Z", then the decimal index.
  static std::string DefaultName(int32_t iIndex);
  static TColor DefaultColor(int32_t iIndex);

 protected:
  void RegisterDeviceConfigNodes() override;

 private:
  TPlaylistItemTypes fAutoLoadItemTypes;
};

}  // namespace tessaron
