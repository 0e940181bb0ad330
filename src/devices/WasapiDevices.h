// Endpoint outputs and inputs through the library's WASAPI calls (on ALSA:
// an endpoint is a PCM, its ID the PCM's name).
//
// Every enabled endpoint becomes a physical device, configured in category
// "bass" section "WASAPI Playback Device %s" or "WASAPI Record Device %s"
// (the endpoint ID).  Shared mode goes through ALSA's conversions (and the
// sound server's PCMs); exclusive mode opens the PCM (a "hw:" device is the
// card itself) at exactly the configured format.  An output endpoint has
// one decoding mixer for all its channels, pulled by the endpoint's thread,
// and offers one playback device per channel pair ("WASAPI:%s" for the
// first, "WASAPI:%s:%d/%d" for the others); an input endpoint offers one
// record device ("WASAPI:%s").  Endpoints are opened while used.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "audiolib/AudioLibWASAPI.h"
#include "devices/BassMixPlaybackDevice.h"
#include "devices/RecordDevice.h"

namespace tessaron {

TESSARON_ENUM(TWASAPIMode, "wm", wmShared, wmExclusive);
TESSARON_ENUM(TWASAPIOption, "wo", woEventDrivenBuffering);
using TWASAPIOptions = TSet<TWASAPIOption>;

class TBaseBassWASAPIPhysicalDevice : public TUpdateObject {
 public:
  // Raises EBassAudio "BASS_WASAPI_GetDeviceInfo: ..." for an unknown endpoint.
  TBaseBassWASAPIPhysicalDevice(const TRef<IInstanceData>& iInstance, bool iIsOutput, int32_t iDeviceIndex);

  int32_t GetDeviceIndex() const { return fDeviceIndex; }
  std::string GetDeviceName() const { return fDeviceName; }
  std::string GetDeviceID() const { return fDeviceID; }
  // "WASAPI Playback Device %s" or "WASAPI Record Device %s".
  std::string GetConfigSectionName() const;
  // "<name>, Mode=%s, SampleRate=%d, Channels=%d, BufferSize=%d, Options=<options>".
  std::string GetSummary();
  // The settings.  Mode, sample rate and channels take effect at the next
  // start of the program (the logical devices are made for them), buffer,
  // update period and options at the next opening of the endpoint.
  TWASAPIMode GetMode();
  void SetMode(TWASAPIMode iValue);
  int32_t GetSampleRate();
  void SetSampleRate(int32_t iValue);
  int32_t GetChannels();
  void SetChannels(int32_t iValue);
  int32_t GetBufferSize();
  void SetBufferSize(int32_t iValue);
  int32_t GetUpdatePeriod();
  void SetUpdatePeriod(int32_t iValue);
  TWASAPIOptions GetOptions();
  void SetOptions(TWASAPIOptions iValue);
  // The format the endpoint has in shared mode.
  int32_t GetSharedSampleRate() const { return fSharedSampleRate; }
  int32_t GetSharedChannels() const { return fSharedChannels; }
  int32_t GetEffectiveChannels() const { return fEffectiveChannels; }
  int32_t GetEffectiveSampleRate() const { return fEffectiveSampleRate; }

 protected:
  // The flags, rate and channels of WASAPIInit.
  uint32_t InitFlags(uint32_t& oRate, uint32_t& oChannels);

  bool fIsOutput;
  int32_t fDeviceIndex;
  std::string fDeviceName;
  std::string fDeviceID;
  int32_t fSharedSampleRate = 0;
  int32_t fSharedChannels = 0;
  TWASAPIMode fMode = wmShared;
  int32_t fSampleRate = 0;
  int32_t fChannels = 0;
  int32_t fBufferSize = 50;
  int32_t fUpdatePeriod = 0;
  TWASAPIOptions fOptions;
  TWASAPIMode fEffectiveMode = wmShared;
  int32_t fEffectiveChannels = 0;
  int32_t fEffectiveSampleRate = 0;
};

class TBassWASAPIPhysicalPlaybackDevice : public TBaseBassWASAPIPhysicalDevice {
 public:
  TBassWASAPIPhysicalPlaybackDevice(const TRef<IInstanceData>& iInstance, int32_t iDeviceIndex);
  ~TBassWASAPIPhysicalPlaybackDevice() override;
  // Adds a playback device per complete channel pair to the instance's list.
  void CreateLogicalDevices();

  // One user of the endpoint's mixer: the first opens and starts the
  // endpoint.  A failure gives the use back and raises EBassAudio.
  alib::Handle AcquireMixer();
  void ReleaseMixer();
  int32_t GetMixerUseCount();

 private:
  void Close();
  static uint32_t WASAPIOutputProc(void* iBuffer, uint32_t iLength, void* iUser);

  int32_t fMixerUseCount = 0;
  std::atomic<alib::Handle> fMixerChannel{0};
};

class TBassWASAPIPhysicalRecordDevice : public TBaseBassWASAPIPhysicalDevice {
 public:
  TBassWASAPIPhysicalRecordDevice(const TRef<IInstanceData>& iInstance, int32_t iDeviceIndex);
  ~TBassWASAPIPhysicalRecordDevice() override;
  void CreateLogicalDevices();

  // The first callback opens and starts the endpoint.
  void StartRecording(int32_t iSpeakers, alib::TWASAPIProc iProc, void* iUser);
  // The last callback removed closes it; an unknown procedure does nothing.
  void StopRecording(alib::TWASAPIProc iProc);

 private:
  struct TCallback {
    int32_t Speakers;
    alib::TWASAPIProc Proc;
    void* User;
  };
  void Close();
  static uint32_t WASAPIInputProc(void* iBuffer, uint32_t iLength, void* iUser);

  std::mutex fCallbackLock;  // guards fCallbacks; taken on the endpoint's thread too
  std::vector<TCallback> fCallbacks;
  bool fOpen = false;
};

class TBassWASAPIPlaybackDevice : public TBaseBassMixPlaybackDevice {
 public:
  TBassWASAPIPlaybackDevice(const TRef<IInstanceData>& iInstance,
                            const TRef<TBassWASAPIPhysicalPlaybackDevice>& iPhysicalDevice, int32_t iTotalChannels,
                            int32_t iSpeakers);
  std::string GetID() override;
  std::string GetDisplayName() override;
  std::string GetSummary() override { return fPhysicalDevice->GetSummary(); }
  int32_t GetSpeakers() const { return fSpeakers; }

 protected:
  TRef<IBassMixer> DoGetMixer() override;
  int32_t DoGetMixerSpeakers() override { return fSpeakers; }

 private:
  TRef<TBassWASAPIPhysicalPlaybackDevice> fPhysicalDevice;
  int32_t fTotalChannels;
  int32_t fSpeakers;
};

class TBassWASAPIRecordDevice : public TBaseBassRecordDevice {
 public:
  TBassWASAPIRecordDevice(const TRef<IInstanceData>& iInstance,
                          const TRef<TBassWASAPIPhysicalRecordDevice>& iPhysicalDevice);
  std::string GetID() override { return "WASAPI:" + fPhysicalDevice->GetDeviceID(); }
  std::string GetDisplayName() override;
  std::string GetSummary() override { return fPhysicalDevice->GetSummary(); }

 protected:
  void StartCapture() override;
  void StopCapture() override;

 private:
  static uint32_t WASAPIRecordingProc(void* iBuffer, uint32_t iLength, void* iUser);
  TRef<TBassWASAPIPhysicalRecordDevice> fPhysicalDevice;
};

struct TWASAPIDevices {
  std::vector<TRef<TBassWASAPIPhysicalPlaybackDevice>> Playback;
  std::vector<TRef<TBassWASAPIPhysicalRecordDevice>> Record;
};

// A physical device for every enabled endpoint (but ALSA's discarding
// "null" PCM), in the library's order; an
// endpoint that fails is logged ("Error initializing WASAPI device %d: %s")
// and left out.
TWASAPIDevices CreateWASAPIDevices(const TRef<IInstanceData>& iInstance);

}  // namespace tessaron
