// Playback devices whose sources are channels of a mixer stream
// (TBaseBassMixPlaybackDevice, with every Build operation), the
// stream-data buffer live sources pull from (TBassStreamData), and the use
// count of a mixer that devices share between their users
// (TSharedMixerUse).
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>

#include "audio/BassInterfaces.h"
#include "audiolib/AudioLib.h"
#include "devices/BaseAudioDevice.h"
#include "interfaces/PlaylistItem.h"

namespace tessaron {

class TBaseBassMixPlaybackDevice : public TBasePlaybackDevice, public virtual IBassMixPlaybackDevice {
 public:
  // Raises "BassManager module not found" without an audio module.
  explicit TBaseBassMixPlaybackDevice(const TRef<IInstanceData>& iInstance);

  // IBassMixPlaybackDevice: each call a new mixer object (one more user).
  TRef<IBassMixer> GetMixer() override;
  int32_t GetMixerSpeakers() override;

  // IPlaybackDevice
  TRef<IAudioSource> BuildFileSource(const TRef<IPlaylistItem>& iItem, const std::string& iURL) override;
  TRef<IAudioSource> BuildFileDataSource(const TRef<IPlaylistItem>& iItem, const TRef<IFileData>& iData) override;
  TRef<IAudioSource> BuildNetworkStreamSource(const TRef<IPlaylistItem>& iItem, const std::string& iURL,
                                              TTimeValue iDelay, int32_t iTimeout) override;
  TRef<IAudioSource> BuildRecordDeviceSource(const TRef<IPlaylistItem>& iItem, const TRef<IRecordDevice>& iDevice,
                                             TTimeValue iDelay) override;
  TRef<IMultiAudioSource> BuildMultiSource(const TRef<IPlaylistItem>& iItem, const TRef<IMultiPlaylist>& iItems,
                                           const TByteSet& iRegions, bool iFailsafe) override;

  // A live source over a stream-data buffer on this device's mixer.
  TRef<IAudioSource> BuildStreamDataSource(const TRef<IPlaylistItem>& iItem, const TRef<IBassStreamData>& iStreamData,
                                           TTimeValue iDelay);

  // The flags of file streams: the module's options, float samples, and a
  // pre-scan for items marked VBR.
  uint32_t GetStreamFlags(const TRef<IPlaylistItem>& iItem);

 protected:
  // A new mixer object; its creation makes the device's mixer stream exist.
  virtual TRef<IBassMixer> DoGetMixer() = 0;
  virtual int32_t DoGetMixerSpeakers() { return 0; }
  // The lock of a mix device is a mixer object.
  TRef<IInterface> DoCreateLocker() override { return TRef<IInterface>(DoGetMixer().get()); }

  // Under one update: a mixer, the speakers and the stream flags.
  void TakeMixer(const TRef<IPlaylistItem>& iItem, TRef<IBassMixer>& oMixer, int32_t& oSpeakers, uint32_t& oFlags);

  TRef<IBassManager> fManager;
};

// Counts the users of a mixer stream that a device opens for its first user
// and closes after its last: Acquire makes the stream when the count goes
// from 0 to 1, Release frees it when it returns to 0.  An acquisition whose
// opening fails gives its count back, so the next one tries again.
class TSharedMixerUse {
 public:
  using TOpen = std::function<alib::Handle()>;  // 0: failed (may raise)
  using TClose = std::function<void(alib::Handle)>;
  TSharedMixerUse(TOpen iOpen, TClose iClose) : fOpen(std::move(iOpen)), fClose(std::move(iClose)) {}
  ~TSharedMixerUse();

  // The stream; raises when it cannot be opened.
  alib::Handle Acquire();
  void Release();
  int32_t GetUseCount();
  alib::Handle GetChannel();

 private:
  TOpen fOpen;
  TClose fClose;
  std::mutex fLock;
  int32_t fUseCount = 0;
  alib::Handle fChannel = 0;
};

// A pull source over a provider's client stream that never blocks.  A read
// that gets less than asked is padded with silence; a stall of the item's
// timeout is reported once ("STREAMDATA_TIMEOUT" to the observers and a
// warning in the system log).  The processing thread that reads only marks
// the stall and posts to the object's own queue; the report is made there.
class TBassStreamData : public TUpdateObject, public virtual IBassStreamData {
 public:
  // Raises EBassAudio when the client stream's information cannot be read,
  // and "Cannot handle 8-bit streams" for 8-bit samples.
  TBassStreamData(const TRef<IInstanceData>& iInstance, const TRef<IBassStreamDataProvider>& iProvider,
                  uint32_t iTargetBufferLevel, int32_t iTimeout);
  ~TBassStreamData() override;

  // IObservable, one implementation for both bases.
  void AddObserver(TMessageHandle iHandle) override { TUpdateObject::AddObserver(iHandle); }
  void RemoveObserver(TMessageHandle iHandle) override { TUpdateObject::RemoveObserver(iHandle); }
  TObjectID GetObjectID() override { return TUpdateObject::GetObjectID(); }

  int32_t GetSamplerate() override { return int32_t(fChannelInfo.Freq); }
  int32_t GetChannelCount() override { return int32_t(fChannelInfo.Chans); }
  TSampleFormat GetSampleFormat() override;
  uint32_t GetDataAvailable() override;
  uint32_t GetData(void* iBuffer, uint32_t iCount) override;
  bool HasDynamicTitle() override { return fProvider && fProvider->HasDynamicTitle(); }
  std::string GetDynamicTitle() override { return fProvider ? fProvider->GetDynamicTitle() : std::string(); }
  // A source's start: the next stall is reported again, and the quiet of a
  // stream that waited (prebuffered) for its start counts only from now.
  void ResetTimeout() override {
    fLastGoodBuffer.store(GetTickCount64(), std::memory_order_release);
    fTimeoutSent.store(false, std::memory_order_release);
  }
  void ProcessMessage(const TRef<IBaseMessage>& iMessage) override;

 protected:
  void CreateMessageQueue() override;
  void AfterConstruction() override;
  void BeforeDestruction() override;
  void HandleMessage(const TRef<IBaseMessage>& iMessage) override;

 private:
  alib::Handle fSourceStream = 0;
  alib::TChannelInfo fChannelInfo;
  TRef<IBassStreamDataProvider> fProvider;
  std::string fProviderDescription;
  uint32_t fTargetBufferLevel;
  int32_t fTimeout;
  // Touched by GetData (the processing thread) and ResetTimeout.
  std::atomic<uint64_t> fLastGoodBuffer{0};
  std::atomic<bool> fTimeoutSent{false};
  std::atomic<TMessageHandle> fOwnHandle{0};
  // Only on the dispatch thread that handles the object's messages.
  std::string fPendingWarning;
};

}  // namespace tessaron
