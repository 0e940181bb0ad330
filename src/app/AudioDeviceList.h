// Lists of audio devices: the instance's playback and record device lists,
// which the audio modules fill at start, and the region device lists of the
// device assignment.  Changes send "LIST_CHANGE" with bit 1.
#pragma once

#include "framework/BaseList.h"
#include "interfaces/AudioDevices.h"

namespace tessaron {

class TAudioDeviceList : public TBaseList, public virtual IAudioDeviceList {
 public:
  using TBaseList::TBaseList;

  int32_t IndexOfID(const std::string& iID) override;
  // The list-index error outside 0 .. count - 1.
  TRef<IAudioDevice> GetAudioDevice(int32_t iIndex) override;
  bool Equals(const TRef<IAudioDeviceList>& iValue) override;
};

class TPlaybackDeviceList : public TAudioDeviceList, public virtual IPlaybackDeviceList {
 public:
  using TAudioDeviceList::TAudioDeviceList;
  TRef<IPlaybackDevice> GetItem(int32_t iIndex) override;
};

class TRecordDeviceList : public TAudioDeviceList, public virtual IRecordDeviceList {
 public:
  using TAudioDeviceList::TAudioDeviceList;
  TRef<IRecordDevice> GetItem(int32_t iIndex) override;
};

}  // namespace tessaron
