// Sound-card outputs of the audio library.
//
// Every output device the library offers (its numbers 1, 2, ...) becomes one
// physical device (TBassNativePhysicalPlaybackDevice): it owns the settings
// of category "bass" section "Device %d", counts the users of the library
// device (initialised for the first, freed after the last unless "KeepOpen")
// and offers one logical playback device per speaker pair ("BASS:%d:%d";
// pair 0 is the whole device).  The device's "Mode" decides how sources
// become audible:
//
// - "HardwareMixing" (the default, TBassNativeDirectPlaybackDevice): every
//   source is a stream of its own playing on the device and its pair;
// - "SoftwareMixing" (TBassNativeSeparateMixPlaybackDevice): each logical
//   device has a stereo mixer stream routed to its pair;
// - "MultichannelSoftwareMixing" (TBassNativeSharedMixPlaybackDevice): one
//   mixer with every speaker of the device; each logical device places its
//   sources on its pair.
//
// Locks: each physical device and each separate-mix device counts its users
// inside its own update; lock objects, mixer objects and sources hold one use
// each and give it back from any thread when the last reference goes.
#pragma once

#include <cstdint>
#include <string>

#include "audio/BassSource.h"
#include "audiolib/AudioLib.h"
#include "audiolib/BassTypes.h"
#include "devices/BassMixPlaybackDevice.h"

namespace tessaron {

TESSARON_ENUM(TBassNativePlaybackDeviceMode, "bndm", bndmHardwareMixing, bndmSoftwareMixing,
              bndmMultichannelSoftwareMixing);

class TBassNativePhysicalPlaybackDevice : public TUpdateObject {
 public:
  // Reads section "Device %d", asks the library for the device's name, opens
  // it once to read its speakers and adds its logical devices to the
  // instance's playback device list.  Raises EBassAudio when the library
  // does not know the device; a device that does not open is logged
  // ("Initializing audio device %d failed: %s") and gets no logical devices.
  static TRef<TBassNativePhysicalPlaybackDevice> Create(const TRef<IInstanceData>& iInstance, int32_t iDeviceIndex);
  TBassNativePhysicalPlaybackDevice(const TRef<IInstanceData>& iInstance, int32_t iDeviceIndex);
  ~TBassNativePhysicalPlaybackDevice() override;

  int32_t GetDeviceIndex() const { return fDeviceIndex; }
  std::string GetDeviceName() const { return fDeviceName; }
  std::string GetDriverName() const { return fDriverName; }
  // "<name>, SampleRate=%d, BufferSize=%d, MixerBufferSize=%d, Options=<options>".
  std::string GetSummary();
  // The speakers the device reported when it was inspected.
  int32_t GetSpeakerCount() const { return int32_t(fDeviceInfo.Speakers); }
  const alib::TInfo& GetDeviceInfo() const { return fDeviceInfo; }

  TBassNativePlaybackDeviceMode GetMode();
  void SetMode(TBassNativePlaybackDeviceMode iValue);
  int32_t GetSampleRate();
  void SetSampleRate(int32_t iValue);
  int32_t GetBufferSize();
  void SetBufferSize(int32_t iValue);
  int32_t GetMixerBufferSize();
  void SetMixerBufferSize(int32_t iValue);
  TBassNativePlaybackDeviceOptions GetOptions();
  void SetOptions(TBassNativePlaybackDeviceOptions iValue);
  // Whether the library mixes this device in its driver's callback
  // ("DirectRendering", for JACK: lower latency, no render-ahead).
  bool GetDirectRendering();

  // One user of the library device: the first initialises it; raises
  // EBassAudio "BASS_Init(%d,%d): <error>" and leaves the count unchanged.
  void Acquire(uint32_t iExtraFlags);
  void Release();
  int32_t GetUseCount();
  // A lock object holding one use (IDeviceLocker).
  TRef<IInterface> CreateLocker(uint32_t iExtraFlags);

  // The shared multichannel mixer of the device (one use while it exists).
  alib::Handle AcquireMixer();
  void ReleaseMixer();
  alib::Handle GetMixerChannel();

  // Sets the library's buffer length (or lowers the update period) for the
  // stream created next on this device.
  void UseBufferSize(uint32_t iSize);
  // BASS_SetDevice; raises EBassAudio "BASS_SetDevice: error %d (device %d)".
  void MakeCurrent();
  // The stream flags of the device's options.
  uint32_t GetStreamFlags();

 private:
  void CreateLogicalDevices();
  void FreeDevice();

  int32_t fDeviceIndex;
  std::string fDeviceName;
  std::string fDriverName;
  alib::TInfo fDeviceInfo;
  TBassNativePlaybackDeviceMode fMode = bndmHardwareMixing;
  int32_t fSampleRate = 44100;
  int32_t fBufferSize = 500;
  int32_t fMixerBufferSize = 100;
  TBassNativePlaybackDeviceOptions fOptions;
  bool fDirectRendering = false;
  int32_t fUseCount = 0;
  alib::Handle fMixerChannel = 0;
  int32_t fMixerUseCount = 0;
};

// The lock object of a physical device: one use while it lives.
class TBassNativePhysicalPlaybackDeviceLocker : public TInterfacedObject, public virtual IDeviceLocker {
 public:
  TBassNativePhysicalPlaybackDeviceLocker(const TRef<TBassNativePhysicalPlaybackDevice>& iDevice, uint32_t iExtraFlags);
  ~TBassNativePhysicalPlaybackDeviceLocker() override;

 private:
  TRef<TBassNativePhysicalPlaybackDevice> fDevice;
  bool fSuccess = false;
};

// A logical device of the mixing modes.
class TBaseBassNativeMixPlaybackDevice : public TBaseBassMixPlaybackDevice {
 public:
  TBaseBassNativeMixPlaybackDevice(const TRef<IInstanceData>& iInstance,
                                   const TRef<TBassNativePhysicalPlaybackDevice>& iPhysicalDevice, int32_t iSpeakers);

  std::string GetID() override;
  // "DirectSound: <device> - <pair>".
  std::string GetDisplayName() override;
  const TRef<TBassNativePhysicalPlaybackDevice>& GetPhysicalDevice() const { return fPhysicalDevice; }
  int32_t GetSpeakers() const { return fSpeakers; }

 protected:
  TRef<TBassNativePhysicalPlaybackDevice> fPhysicalDevice;
  int32_t fSpeakers;
};

// Its own stereo mixer stream routed to its pair.
class TBassNativeSeparateMixPlaybackDevice : public TBaseBassNativeMixPlaybackDevice {
 public:
  using TBaseBassNativeMixPlaybackDevice::TBaseBassNativeMixPlaybackDevice;
  ~TBassNativeSeparateMixPlaybackDevice() override;

  alib::Handle AcquireMixer();
  void ReleaseMixer();
  alib::Handle GetMixerChannel();
  int32_t GetMixerUseCount();

 protected:
  TRef<IBassMixer> DoGetMixer() override;

 private:
  int32_t fUseCount = 0;
  alib::Handle fMixerChannel = 0;
};

// Its pair of the physical device's multichannel mixer.
class TBassNativeSharedMixPlaybackDevice : public TBaseBassNativeMixPlaybackDevice {
 public:
  using TBaseBassNativeMixPlaybackDevice::TBaseBassNativeMixPlaybackDevice;

 protected:
  TRef<IBassMixer> DoGetMixer() override;
  // The 0-based pair inside the device's mixer (pair 0, the whole device,
  // places sources like pair 1).
  int32_t DoGetMixerSpeakers() override { return fSpeakers > 0 ? fSpeakers - 1 : 0; }
};

// Direct mode: sources are streams of their own on the device.
class IBassNativeDirectPlaybackDevice : public virtual IPlaybackDevice {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{8D549B05-5541-411D-A697-8BF3CDDB35A9}");
  virtual TRef<TBassNativePhysicalPlaybackDevice> GetPhysicalDevice() = 0;
  virtual int32_t GetSpeakers() = 0;
};

class TBassNativeDirectPlaybackDevice : public TBasePlaybackDevice,
                                        public virtual IBassNativeDirectPlaybackDevice,
                                        public virtual IBassMixPlaybackDevice {
 public:
  TBassNativeDirectPlaybackDevice(const TRef<IInstanceData>& iInstance,
                                  const TRef<TBassNativePhysicalPlaybackDevice>& iPhysicalDevice, int32_t iSpeakers);

  std::string GetID() override;
  std::string GetDisplayName() override;
  std::string GetSummary() override { return fPhysicalDevice->GetSummary(); }

  TRef<TBassNativePhysicalPlaybackDevice> GetPhysicalDevice() override { return fPhysicalDevice; }
  int32_t GetSpeakers() override { return fSpeakers; }
  // A new stand-alone stereo mixer stream playing on the device's pair.
  TRef<IBassMixer> GetMixer() override;
  int32_t GetMixerSpeakers() override { return 0; }

  TRef<IAudioSource> BuildFileSource(const TRef<IPlaylistItem>& iItem, const std::string& iURL) override;
  TRef<IAudioSource> BuildFileDataSource(const TRef<IPlaylistItem>& iItem, const TRef<IFileData>& iData) override;
  TRef<IAudioSource> BuildNetworkStreamSource(const TRef<IPlaylistItem>& iItem, const std::string& iURL,
                                              TTimeValue iDelay, int32_t iTimeout) override;
  TRef<IAudioSource> BuildRecordDeviceSource(const TRef<IPlaylistItem>& iItem, const TRef<IRecordDevice>& iDevice,
                                             TTimeValue iDelay) override;
  TRef<IMultiAudioSource> BuildMultiSource(const TRef<IPlaylistItem>& iItem, const TRef<IMultiPlaylist>& iItems,
                                           const TByteSet& iRegions, bool iFailsafe) override;

  // A live source over a stream-data buffer, a stream of its own.
  TRef<IAudioSource> BuildStreamDataSource(const TRef<IPlaylistItem>& iItem, const TRef<IBassStreamData>& iStreamData,
                                           TTimeValue iDelay);
  // The module's flags and the device's.
  uint32_t GetModuleAndDeviceFlags();

 protected:
  TRef<IInterface> DoCreateLocker() override { return fPhysicalDevice->CreateLocker(0); }

 private:
  TRef<TBassNativePhysicalPlaybackDevice> fPhysicalDevice;
  TRef<IBassManager> fManager;
  int32_t fSpeakers;
};

// A cueable file source playing as its own stream on a physical device.
// Its start can be placed on the device's output frames (the time line of
// every stream of that device), as a mixer source's on its mixer's.
class TBassNativeDirectCueableSource : public TBaseBassCueableSource, public virtual IPlacedStartSource {
 public:
  static TRef<TBassNativeDirectCueableSource> Create(const TRef<IInstanceData>& iInstance,
                                                     const TRef<IPlaylistItem>& iItem, const TOpen& iOpen,
                                                     const TRef<TBassNativePhysicalPlaybackDevice>& iDevice,
                                                     int32_t iSpeakers, uint32_t iFlags, bool iTempo);
  TBassNativeDirectCueableSource(const TRef<IInstanceData>& iInstance, const TRef<IPlaylistItem>& iItem,
                                 const TOpen& iOpen, const TRef<TBassNativePhysicalPlaybackDevice>& iDevice,
                                 int32_t iSpeakers, uint32_t iFlags, bool iTempo);

  void PrepareChannel() override;
  bool CanChangeDevice(const TRef<IPlaybackDevice>& iDevice, const TRef<IPlaybackDeviceList>& iRegionDevices) override;
  void ChangeDevice(const TRef<IPlaybackDevice>& iDevice, const TRef<IPlaybackDeviceList>& iRegionDevices) override;
  int32_t GetSpeakers();
  // IPlacedStartSource: the time line is the library device's output.
  uint64_t GetTimeLine() override;
  bool GetFrameAt(TTimeValue iPosition, uint64_t& oFrame) override;
  bool GetPlacedFrameAt(TTimeValue iPosition, uint64_t& oFrame) override;
  bool PlaceStart(uint64_t iFrame) override;
  void CancelStart() override;
  bool TakeBackStart() override;
  bool GetPlacedStart(uint64_t& oFrame, bool& oBegun) override;
  bool GetCutPoint(uint32_t iMarginMs, TCutPoint& oPoint) override;
  // A device begins each of its channels on its own, as it renders it (or
  // has rendered it ahead), and fades a channel on a position it holds
  // rendered by cutting what it holds: no one step of its processing
  // decides a channel's start together with another channel's fade.  So a
  // cut's start is placed at once, not held, and the fade follows it: the
  // nearest the device allows, which the caller completes by taking the
  // start back when the fade fails (unless the device has begun it).
  bool FadeOutAt(const TCutPoint& iPoint, TTimeValue iDuration, const TRef<IPlacedStartSource>& iCutFor) override;
  bool PlaceCut(uint64_t iFrame) override;
  // Each channel begins on its own: the two are not decided as one.
  bool PlaceCutInsteadOf(uint64_t iFrame, const TRef<IPlacedStartSource>&) override { return PlaceCut(iFrame); }
  // Placed at once: it begins as placed while the placement stands.
  bool ReleaseCut() override;

 protected:
  void ApplyTempo(float iValue) override;
  void ApplyPitch(float iValue) override;
  void DoStart() override;
  void DoPause() override;
  void DoStop() override;
  void DoTakeBackPlacement() override;
  bool PlacedAhead() const override { return fPlacedAt != kNotPlaced; }
  void DoSetPosition(TTimeValue iValue) override;

 private:
  // Under the lock: takes a placement back (see CancelStart).
  void CancelPlacement();
  TRef<TBassNativePhysicalPlaybackDevice> fPhysicalDevice;
  uint32_t fFlags;
  int32_t fSpeakers;
  bool fTempo;
  // A placed start: the device frame, and the channel position it begins from.
  static constexpr uint64_t kNotPlaced = UINT64_MAX;
  uint64_t fPlacedAt = kNotPlaced;
  uint64_t fPlacedFrom = 0;
  // Placed for a cut: Start keeps it before its frame.
  bool fPlacedForCut = false;
};

// Live input (a record device, a network stream) as its own stream.
class TBassNativeStreamDataSource : public TBaseBassStreamDataSource {
 public:
  static TRef<TBassNativeStreamDataSource> Create(const TRef<IInstanceData>& iInstance,
                                                  const TRef<IPlaylistItem>& iItem,
                                                  const TRef<IBassStreamData>& iStreamData, TTimeValue iDelay,
                                                  const TRef<TBassNativePhysicalPlaybackDevice>& iDevice,
                                                  int32_t iSpeakers, uint32_t iFlags);
  TBassNativeStreamDataSource(const TRef<IInstanceData>& iInstance, const TRef<IPlaylistItem>& iItem,
                              const TRef<IBassStreamData>& iStreamData, TTimeValue iDelay,
                              const TRef<TBassNativePhysicalPlaybackDevice>& iDevice, int32_t iSpeakers,
                              uint32_t iFlags);

  bool CanChangeDevice(const TRef<IPlaybackDevice>& iDevice, const TRef<IPlaybackDeviceList>& iRegionDevices) override;
  void ChangeDevice(const TRef<IPlaybackDevice>& iDevice, const TRef<IPlaybackDeviceList>& iRegionDevices) override;

 private:
  TRef<TBassNativePhysicalPlaybackDevice> fPhysicalDevice;
  int32_t fSpeakers;
};

// Moves a direct channel to another device or pair; shared by the direct
// sources.  ioLocker and ioDevice are replaced on success.
void MoveDirectChannel(alib::Handle iChannel, const TRef<IPlaybackDevice>& iTarget,
                       TRef<TBassNativePhysicalPlaybackDevice>& ioDevice, int32_t& ioSpeakers,
                       TRef<IInterface>& ioLocker);

}  // namespace tessaron
