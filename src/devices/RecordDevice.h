// Record devices: the audio inputs of the machine.
//
// - TBaseRecordDevice counts its users (the first Acquire starts the
//   capture and waits up to a second for the first buffer, the last Release
//   stops it) and appends every captured buffer to its record streams.
// - TBaseBassRecordDevice adds the client push streams of the audio
//   library, one per consumer, and the input levels (the absolute peak of
//   the latest buffer per channel).
// - TBassNativeRecordDevice is a sound-card input of the library ("BASS:%d",
//   category "bass" section "Record Device %d").
//
// Threads: HandleInput runs on the thread that delivers captured buffers
// (the library's capture thread, or an endpoint's or driver's thread).  It
// never takes the device's own lock: only the short lock of the client
// stream list and the read side of the record stream list, so Acquire may
// wait for the first buffer while it holds the device's update lock.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "audio/BassInterfaces.h"
#include "audiolib/AudioLib.h"
#include "devices/BaseAudioDevice.h"
#include "interfaces/EnumTypes.h"
#include "interfaces/LevelInfo.h"

namespace tessaron {

class TBaseRecordDevice : public TBaseAudioDevice, public virtual IRecordDevice {
 public:
  using TBaseAudioDevice::TBaseAudioDevice;

  // The first user starts the capture and waits (on the program's clock) up
  // to one second for the first buffer; a failing start raises and leaves
  // the count unchanged.
  void Acquire() override;
  // The last user stops the capture; a Release without a user does nothing.
  void Release() override;
  void StartRecordingToStreamData(const TRef<IWritableFileData>& iStreamData) override;
  void StopRecordingToStreamData(const TRef<IWritableFileData>& iStreamData) override;

  int32_t GetAcquireCount();

  // Every captured buffer: levels, client streams, record streams.
  virtual void HandleInput(const void* iBuffer, uint32_t iLength);

 protected:
  // Open the input and deliver buffers to HandleInput.
  virtual void StartCapture() = 0;
  // Stop delivering and close the input.
  virtual void StopCapture() = 0;

  int32_t fAcquireCount = 0;
  std::atomic<bool> fDataAvailable{false};
  std::shared_mutex fClientMutex;  // guards fRecordStreams
  std::vector<TRef<IWritableFileData>> fRecordStreams;
};

class TBaseBassRecordDevice : public TBaseRecordDevice,
                              public virtual IBassRecordDevice,
                              public virtual ILevelInfo {
 public:
  static constexpr int kMaxLevelChannels = 32;

  using TBaseRecordDevice::TBaseRecordDevice;
  ~TBaseBassRecordDevice() override;

  int32_t GetSamplerate() override { return fSamplerate; }
  int32_t GetChannelCount() override { return fChannels; }
  TSampleFormat GetSampleFormat() override { return fSampleFormat; }

  // A push stream of the device's format; raises EBassAudio "BASS_StreamCreate
  // for client stream failed: <error>".
  uint32_t CreateClientStream() override;
  void FreeClientStream(uint32_t iStream) override;

  // ILevelInfo: the peaks of the latest buffer, one per channel.
  int32_t GetLevelChannelCount() override { return fChannels; }
  bool GetLevels(TLevelArray& oLevels) override;
  // IObservable, one implementation for every base.
  void AddObserver(TMessageHandle iHandle) override { TUpdateObject::AddObserver(iHandle); }
  void RemoveObserver(TMessageHandle iHandle) override { TUpdateObject::RemoveObserver(iHandle); }
  TObjectID GetObjectID() override { return TUpdateObject::GetObjectID(); }

  void HandleInput(const void* iBuffer, uint32_t iLength) override;

 protected:
  // Called once by the concrete device after the format is set.
  void CreateLevelChannel();
  void MeasureLevels(const void* iBuffer, uint32_t iLength);

  int32_t fSamplerate = 44100;
  int32_t fChannels = 2;
  TSampleFormat fSampleFormat = sfFloat;
  // The format fixed for the levels when the device was made.
  int32_t fLevelChannels = 0;
  TSampleFormat fLevelFormat = sfFloat;
  std::mutex fClientStreamLock;  // guards fClientStreams
  std::vector<uint32_t> fClientStreams;
  std::array<std::atomic<float>, kMaxLevelChannels> fLevels{};
};

TESSARON_ENUM(TBassNativeRecordDeviceOption, "bnrdo", bnrdoSampleFloat);
using TBassNativeRecordDeviceOptions = TSet<TBassNativeRecordDeviceOption>;

// A sound-card input of the audio library.
class TBassNativeRecordDevice : public TBaseBassRecordDevice {
 public:
  // Reads "Samplerate" (44100), "Channels" (2) and "SampleFloat" (on) of
  // section "Record Device %d"; raises EBassAudio "BASS_RecordDeviceInfo(%d):
  // <error>" for a device the library does not know.
  TBassNativeRecordDevice(const TRef<IInstanceData>& iInstance, int32_t iDevice);
  ~TBassNativeRecordDevice() override;

  std::string GetID() override { return "BASS:" + std::to_string(fDevice); }
  // "DirectSound: <name>", the kind of device the configuration has always
  // called a sound-card input.
  std::string GetDisplayName() override;
  std::string GetSummary() override;
  std::string GetDeviceName() { return fDeviceName; }
  int32_t GetDeviceIndex() const { return fDevice; }

  int32_t GetSampleRate();
  void SetSampleRate(int32_t iValue);
  int32_t GetChannels();
  void SetChannels(int32_t iValue);
  TBassNativeRecordDeviceOptions GetOptions();
  void SetOptions(TBassNativeRecordDeviceOptions iValue);

 protected:
  void StartCapture() override;
  void StopCapture() override;

 private:
  static bool NativeRecordProc(alib::Handle iHandle, const void* iBuffer, uint32_t iLength, void* iUser);

  int32_t fDevice;
  std::string fDeviceName;
  TBassNativeRecordDeviceOptions fOptions;
  alib::Handle fRecordChannel = 0;
};

// Live input of a record device for one consumer: it holds the device (one
// Acquire) and one client stream of it while it lives.
class TBassRecordStreamDataProvider : public TUpdateObject, public virtual IBassStreamDataProvider {
 public:
  // Raises what Acquire or CreateClientStream raise; nothing is held then.
  TBassRecordStreamDataProvider(const TRef<IInstanceData>& iInstance, const TRef<IBassRecordDevice>& iDevice);
  ~TBassRecordStreamDataProvider() override;

  std::string GetDescription() override;
  uint32_t GetClientStream() override { return fClientStream; }
  // The stream is freed with the provider.
  void FreeClientStream(uint32_t) override {}
  bool HasDynamicTitle() override { return false; }
  std::string GetDynamicTitle() override { return {}; }

 private:
  TRef<IBassRecordDevice> fDevice;
  bool fSuccess = false;
  uint32_t fClientStream = 0;
};

}  // namespace tessaron
