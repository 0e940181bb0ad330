// The base of every audio device (TBaseAudioDevice: the lock object that
// keeps the device open) and of every playback device
// (TBasePlaybackDevice: no capabilities, no multi-region source).
#pragma once

#include <string>

#include "framework/UpdateObject.h"
#include "interfaces/AudioSource.h"
#include "interfaces/PlaylistItem.h"

namespace tessaron {

// A lock object that holds nothing.
class TEmptyLocker : public TInterfacedObject {};

class TBaseAudioDevice : public TUpdateObject, public virtual IAudioDevice {
 public:
  using TUpdateObject::TUpdateObject;

  // Under the device's read lock, DoCreateLocker; a device that fails to
  // open logs "Error opening audio device %s: %s" as a warning and hands
  // out a lock object that holds nothing.
  TRef<IInterface> GetLocker() override;
  // The display name.
  std::string GetSummary() override { return GetDisplayName(); }

 protected:
  // A new lock object; base: one that holds nothing.
  virtual TRef<IInterface> DoCreateLocker();
};

class TBasePlaybackDevice : public TBaseAudioDevice, public virtual IPlaybackDevice {
 public:
  using TBaseAudioDevice::TBaseAudioDevice;

  TPlaybackDeviceCapabilities GetCapabilities() override { return {}; }
  // Raises "Not supported.".
  TRef<IMultiAudioSource> BuildMultiRegionSource(const TRef<IPlaylistItem>& iItem, const TRef<IMultiPlaylist>& iItems,
                                                 bool iFailsafe) override;
};

}  // namespace tessaron
