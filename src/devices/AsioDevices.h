// Professional multichannel outputs and inputs through the library's ASIO
// calls (on JACK: a driver is a JACK server, a channel one of our ports).
//
// Every driver becomes a physical device (TBassASIOPhysicalDevice, category
// "bass" section "ASIO Device %d").  Its output and input channels are cut
// into groups by "OutputChannelGroupSize%d" and "InputChannelGroupSize%d"
// (default: stereo pairs); each output group is a playback device and each
// input group a record device, both "BASSASIO:%d:%d" (driver, first
// channel).  The driver is opened while anything uses it.
//
// Threads: an output group's mixer is a decoding mixer pulled by the
// driver's process callback (the JACK process thread), which the library
// renders without waiting: no lock, no allocation there.  Input groups copy
// each period into a ring in that callback; the record device's own thread
// ("ASIORecord") hands the buffers on to the client and record streams.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "audiolib/AudioLibASIO.h"
#include "audiolib/LockFree.h"
#include "devices/BassMixPlaybackDevice.h"
#include "devices/RecordDevice.h"

namespace tessaron {

TESSARON_ENUM(TBassASIODeviceOption, "bado", badoIgnoreDevice, badoSampleFloat, badoSeparateThread);
using TBassASIODeviceOptions = TSet<TBassASIODeviceOption>;

// The groups of a driver's channels: for each channel the size of the group
// it starts (0: not a group's first channel).  A group reaches at most to
// the last channel, and a group starting at a lower channel overrides every
// group that starts inside it.
std::vector<int32_t> ResolveChannelGroups(const std::vector<int32_t>& iConfiguredSizes);

// The callback an input group delivers each period to.
struct TBassASIORecordingCallback {
  alib::TASIOProc Proc = nullptr;
  void* User = nullptr;
};

class TBassASIOPhysicalDevice : public TUpdateObject {
 public:
  // Reads its section; probes the driver and adds its playback and record
  // devices to the instance's lists.  A probe that fails is logged ("Error
  // initializing ASIO device %d: %s"); the device then has what was built
  // before the error.
  static TRef<TBassASIOPhysicalDevice> Create(const TRef<IInstanceData>& iInstance, int32_t iDeviceIndex);
  TBassASIOPhysicalDevice(const TRef<IInstanceData>& iInstance, int32_t iDeviceIndex);
  ~TBassASIOPhysicalDevice() override;

  int32_t GetDeviceIndex() const { return fDeviceIndex; }
  std::string GetDeviceName() const { return fDeviceName; }
  // "<name>, SampleRate=%d, Channels=%d, BufferSize=%d, Options=<options>".
  std::string GetSummary();
  int32_t GetSampleRate();
  void SetSampleRate(int32_t iValue);
  int32_t GetBufferSize();
  void SetBufferSize(int32_t iValue);
  TBassASIODeviceOptions GetOptions();
  void SetOptions(TBassASIODeviceOptions iValue);
  int32_t GetEffectiveOutputGroupSize(int32_t iChannel);
  int32_t GetEffectiveInputGroupSize(int32_t iChannel);
  int32_t GetUseCount();

  // One user of the driver: the first opens it (EBassAudio "BASS_ASIO_Init: ...").
  void Acquire();
  void Release();
  // The decoding mixer of the output group starting at iChannel, made and
  // started with the group's first user; every call is one use of the
  // driver.  A failure gives the use back.
  alib::Handle AcquireMixer(int32_t iChannel);
  void ReleaseMixer(int32_t iChannel);
  // Starts delivering the input group at iChannel to iCallback (one use).
  void StartRecording(int32_t iChannel, const TBassASIORecordingCallback& iCallback);
  void StopRecording(int32_t iChannel);

 private:
  void Probe();
  void Close();
  static uint32_t ASIOOutputProc(bool iInput, uint32_t iChannel, void* iBuffer, uint32_t iLength, void* iUser);
  static uint32_t ASIOInputProc(bool iInput, uint32_t iChannel, void* iBuffer, uint32_t iLength, void* iUser);

  int32_t fDeviceIndex;
  std::string fDeviceName;
  std::string fDriverName;
  alib::TASIOInfo fDeviceInfo;
  int32_t fSampleRate = 44100;
  int32_t fBufferSize = 0;
  TBassASIODeviceOptions fOptions;
  std::vector<int32_t> fEffectiveOutputGroupSize;
  std::vector<int32_t> fEffectiveInputGroupSize;
  int32_t fUseCount = 0;
  std::vector<alib::Handle> fMixers;
  // One per input channel; lives as long as the device (the driver's
  // callback reads the entry of its group).
  std::unique_ptr<TBassASIORecordingCallback[]> fRecordingCallbacks;
};

class TBassASIOPlaybackDevice : public TBaseBassMixPlaybackDevice {
 public:
  TBassASIOPlaybackDevice(const TRef<IInstanceData>& iInstance, const std::string& iName, int32_t iChannel,
                          const TRef<TBassASIOPhysicalDevice>& iPhysicalDevice);
  std::string GetID() override;
  // "ASIO: <channel names>".
  std::string GetDisplayName() override { return "JACK: " + fDeviceName; }
  std::string GetSummary() override { return fPhysicalDevice->GetSummary(); }
  const TRef<TBassASIOPhysicalDevice>& GetPhysicalDevice() const { return fPhysicalDevice; }
  int32_t GetChannel() const { return fChannel; }

 protected:
  TRef<IBassMixer> DoGetMixer() override;

 private:
  TRef<TBassASIOPhysicalDevice> fPhysicalDevice;
  int32_t fChannel;
  std::string fDeviceName;
};

class TBassASIORecordDevice : public TBaseBassRecordDevice {
 public:
  TBassASIORecordDevice(const TRef<IInstanceData>& iInstance, const std::string& iName, int32_t iChannel,
                        const TRef<TBassASIOPhysicalDevice>& iPhysicalDevice);
  ~TBassASIORecordDevice() override;
  std::string GetID() override;
  std::string GetDisplayName() override { return "JACK: " + fDeviceName; }
  std::string GetSummary() override { return fPhysicalDevice->GetSummary(); }

 protected:
  void StartCapture() override;
  void StopCapture() override;

 private:
  // On the driver's thread: into the ring, nothing else.
  static uint32_t ASIORecordingProc(bool iInput, uint32_t iChannel, void* iBuffer, uint32_t iLength, void* iUser);
  void Deliver();

  TRef<TBassASIOPhysicalDevice> fPhysicalDevice;
  int32_t fChannel;
  std::string fDeviceName;
  alib::detail::TSampleRing fRing;
  std::atomic<bool> fRunning{false};
  std::atomic<uint64_t> fOverruns{0};
  std::thread fThread;
};

// A physical device for every driver the library lists, in driver order
// (the audio module keeps them; their devices follow the no-audio devices).
std::vector<TRef<TBassASIOPhysicalDevice>> CreateASIODevices(const TRef<IInstanceData>& iInstance);

}  // namespace tessaron
