// Interfaces of the sources and devices on the audio library: the audio
// module's manager, sources with a library channel, their cue data, and the
// stream-data buffers live sources pull from.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "audiolib/BassTypes.h"
#include "interfaces/AudioSource.h"
#include "interfaces/CueData.h"
#include "interfaces/FileData.h"
#include "interfaces/InstanceData.h"
#include "interfaces/Objects.h"

namespace tessaron {

// The audio module as devices and sources see it; registered by the module
// in the instance's client list.
class IBassManager : public virtual IInterface {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{2805BD70-D4BC-4089-8FD3-8B3365C55DC7}");
  virtual TBassOptions GetOptions() = 0;
  // Use count of a sound-card record device.
  virtual void AcquireRecordDevice(int32_t iDevice) = 0;
  virtual void ReleaseRecordDevice(int32_t iDevice) = 0;
  // The no-audio playback device.
  virtual TRef<IBassMixPlaybackDevice> GetNoPlaybackDevice() = 0;
};

// A source that plays one channel of the audio library.
class IBassAudioSource : public virtual IAudioSource {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{45A36D3F-55E1-4BB9-A1FA-E5DF45CACAB7}");
  virtual uint32_t GetChannel() = 0;
};

// The user data of every sync procedure of a source: where to post, and the
// number of the playback now running.  Messages of the library's threads
// carry that number, so a message of an earlier playback (one stopped and
// started again meanwhile) is recognised and dropped.
struct TBassCallbackInfo {
  IInstanceData* Instance = nullptr;  // kept alive by the source that owns the record
  TMessageHandle MessageHandle = 0;
  std::atomic<uint32_t> Generation{0};
};
using PBassCallbackInfo = TBassCallbackInfo*;

// The cue data of a library source: each entry becomes a position sync on
// the channel.
class IBassCueData : public virtual ICueData {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{E7384873-40D3-4B37-8EA0-FE3877C8BFBA}");
  virtual void SetChannel(uint32_t iValue) = 0;
  virtual void SetExtraFlags(uint32_t iValue) = 0;
  virtual void SetCallbackInfo(PBassCallbackInfo iValue) = 0;
  // The item position that byte 0 of the channel plays.
  virtual void SetStartPos(TTimeValue iValue) = 0;
  // The entry whose sync has that handle; nil when none.
  virtual TRef<ICueDataItem> FindItem(uint32_t iSync) = 0;
};

// What feeds a stream-data buffer: a network stream or a record device.
class IBassStreamDataProvider : public virtual IUpdateObject {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{D7E6453E-42B0-4159-AE94-6CA05B18B293}");
  virtual std::string GetDescription() = 0;
  // A push stream of the library fed by the provider for one consumer.
  virtual uint32_t GetClientStream() = 0;
  virtual void FreeClientStream(uint32_t iHandle) = 0;
  virtual bool HasDynamicTitle() = 0;
  virtual std::string GetDynamicTitle() = 0;
};

// A pull source over a provider's client stream that never blocks: a stall
// gives silence and is reported once with "STREAMDATA_TIMEOUT".
class IBassStreamData : public virtual IObservable {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{F98A92C7-B43F-49E3-A579-12F67EB63146}");
  virtual int32_t GetSamplerate() = 0;
  virtual int32_t GetChannelCount() = 0;
  virtual TSampleFormat GetSampleFormat() = 0;
  // Milliseconds of audio queued in the client stream.
  virtual uint32_t GetDataAvailable() = 0;
  // Fills the whole buffer (silence where data is missing); called on the
  // audio library's processing thread, never waits.
  virtual uint32_t GetData(void* iBuffer, uint32_t iCount) = 0;
  virtual bool HasDynamicTitle() = 0;
  virtual std::string GetDynamicTitle() = 0;
  // The next stall is reported again.
  virtual void ResetTimeout() = 0;
};

}  // namespace tessaron
