// The streaming encoder: the playback device "Encoder" that players and the
// cartwall play on like a sound card.  Its mixers (decoding, non-stop, one
// stereo pair per region), each with the sound-processing chain named:
//
//   player mixer (the device's sources; ducked while the microphone is
//   open; chain "Player")  +  player no-DSP mixer ("Encoder_NoDSP", ducked)
//     -> player/line mixer (+ the line input, chain "Line" on its source)
//        -> pre-DSP master mixer (+ the microphone, chain "Mic")
//           -> master mixer (chain "Master")
//              -> pulled by the no-audio device at the program clock's pace
//              -> tapped by the feed (PcmFeed.h) for every connection.
//
// The local output monitors the master, the pre-DSP master
// (eoPreDSPPlayback) or the player/line mix without the microphone
// (eoNoMicPlayback), through a feed of its own on that mixer.  Switching
// the local output off mutes the monitor only; the master mix that the
// connections carry is never touched by it.  The chains run in the audio
// library's processing of their mixers (installing one swaps the channel's
// effect snapshot: no lock, no allocation there).
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "app/ConfigObjectList.h"
#include "devices/BassMixPlaybackDevice.h"
#include "devices/DSPPluginList.h"
#include "framework/MessageQueue.h"
#include "interfaces/AudioSource.h"
#include "streaming/EncoderConnection.h"
#include "streaming/PcmFeed.h"
#include "streaming/StreamingTypes.h"

namespace tessaron {

class TEncoderConnectionList : public TConfigObjectList, public virtual IEncoderConnectionList {
  TESSARON_PERSISTENT_LIST_GUIDS(IEncoderConnectionList, IEncoderConnection)
  TESSARON_XML_NODE_NAME("EncoderConnections")

 public:
  using TConfigObjectList::TConfigObjectList;
  TRef<IEncoderConnection> GetItem(int32_t iIndex) override;
  void SetStreamTitle(const std::string& iTitle, bool iImmediately) override;
  void ItemStarted(const TRef<IPlaylistItem>& iItem, uint8_t iRegion) override;
  void SetFeed(const std::shared_ptr<TPcmFeed>& iFeed);

 protected:
  void BeforeInsert(const TRef<IInterface>& iItem, const TRef<IInterface>& iMetadata, int32_t iIndex) override;

 private:
  std::vector<TRef<IEncoderConnection>> Items();
  std::shared_ptr<TPcmFeed> fFeed;
};

// A mixer handle the encoder owns, handed to sources (TBaseBassMixPlaybackDevice).
class TBassStreamingEncoderMixer : public TInterfacedObject, public virtual IBassMixer {
 public:
  TBassStreamingEncoderMixer(uint32_t iChannel, int32_t iSampleRate, int32_t iChannelCount)
      : fChannel(iChannel), fChannelCount(iChannelCount), fSampleRate(iSampleRate) {}
  uint32_t GetChannel() override { return fChannel; }
  int32_t GetChannelCount() override { return fChannelCount; }
  int32_t GetSamplerate() override { return fSampleRate; }

 private:
  uint32_t fChannel;
  int32_t fChannelCount;
  int32_t fSampleRate;
};

// A mix device over one of the encoder's mixers: the region devices
// ("Encoder_Region%d") and the inputs' device (the master mixer).
class TBassStreamingMixDevice : public TBaseBassMixPlaybackDevice, public virtual IBassEncoderPlaybackDevice {
 public:
  TBassStreamingMixDevice(const TRef<IInstanceData>& iInstance, std::string iID, std::string iName,
                          TRef<IBassMixer> iMixer, int32_t iSpeakers);
  std::string GetID() override { return fID; }
  std::string GetDisplayName() override { return fName; }

 protected:
  TRef<IBassMixer> DoGetMixer() override { return fMixer; }
  int32_t DoGetMixerSpeakers() override { return fSpeakers; }

 private:
  std::string fID;
  std::string fName;
  TRef<IBassMixer> fMixer;
  int32_t fSpeakers;
};

class TBassStreamingEncoder : public TBaseBassMixPlaybackDevice,
                              public virtual IBassStreamingEncoder,
                              public virtual IBassEncoderPlaybackDevice,
                              public virtual ILevelInfo {
 public:
  explicit TBassStreamingEncoder(const TRef<IInstanceData>& iInstance);
  ~TBassStreamingEncoder() override;

  std::string GetID() override { return "Encoder"; }
  std::string GetDisplayName() override;

  // IBassStreamingEncoder
  int32_t GetSamplerate() override;
  void SetSamplerate(int32_t iValue) override;
  int32_t GetDuckLevel() override;
  void SetDuckLevel(int32_t iValue) override;
  int32_t GetDuckSpeed() override;
  void SetDuckSpeed(int32_t iValue) override;
  bool GetMicInputEnabled() override;
  void SetMicInputEnabled(bool iValue) override;
  bool GetLineInputEnabled() override;
  void SetLineInputEnabled(bool iValue) override;
  bool GetLocalOutputEnabled() override;
  void SetLocalOutputEnabled(bool iValue) override;
  TEncoderOptions GetOptions() override;
  void SetOptions(TEncoderOptions iValue) override;
  TEncoderState GetState() override;
  void Connect(bool iAsync) override;
  void Disconnect() override;
  TRef<IEncoderConnectionList> GetConnections() override;
  TRef<IBassDSPPluginList> GetDSPPlugins(TEncoderDSPHook iHook) override;
  TRef<IBassMixer> GetPlayerNoDSPMixer() override { return fPlayerNoDSPMixerInterface; }
  int32_t GetListeners() override;
  float GetPlayerGain() override;

  // ILevelInfo: the master mix's peaks since the last call.
  int32_t GetLevelChannelCount() override;
  bool GetLevels(TLevelArray& oLevels) override;

  // The commands the encoder obeys, in the order users see them.
  static const std::vector<std::string>& Commands();
  // The regions (1..255) and the feed of the master mix.
  int32_t GetRegionCount() const { return fRegions; }
  const std::shared_ptr<TPcmFeed>& Feed() const { return fFeed; }
  // Where the master mix goes for monitoring, and the monitor's gain.
  std::string GetMonitorDeviceID();
  float GetMonitorGain();
  // The device that plays on the encoder's master (region devices of one
  // region, the microphone and the line input).
  TRef<IBassMixer> PlayerMixer() const { return fPlayerMixerInterface; }
  uint32_t MasterChannel() const { return fMasterMixer; }
  uint32_t PlayerChannel() const { return fPlayerMixer; }
  uint32_t PlayerLineChannel() const { return fPlayerLineMixer; }
  uint32_t MasterPreDSPChannel() const { return fMasterPreDSPMixer; }
  // The mixer the local output monitors now (0 while nothing is monitored).
  uint32_t GetMonitorTap();
  // Stops the connections and frees the mixers (the module's end; also on
  // destruction).  Idempotent.
  void Shutdown();

 protected:
  TRef<IBassMixer> DoGetMixer() override { return fPlayerMixerInterface; }
  void CreateMessageQueue() override;
  void AfterConstruction() override;
  void BeforeDestruction() override;
  void HandleMessage(const TRef<IBaseMessage>& iMessage) override;
  void IncUpdateState() override;

 public:
  // Ends the update; the outermost end then does what the update asked of
  // the devices (see ApplyDeviceWork).
  void EndUpdate() override;
  // Handles the message inside an update, then does outside our lock what
  // calls the connections or the instance.
  void ProcessMessage(const TRef<IBaseMessage>& iMessage) override;

 private:
  // What an update asks of the devices (fDeviceWork): the monitor and the
  // inputs follow the device assignment, the inputs run or stop.
  enum : uint32_t {
    dwOutput = 0x01,
    dwMic = 0x02,
    dwLine = 0x04,
    dwInputs = 0x08,
    dwForceOutput = 0x10,
  };
  // What the work reads of the settings, taken under the lock.
  struct TDeviceSettings {
    TEncoderOptions Options;
    int32_t Samplerate = 44100;
    bool InputEnabled[2] = {false, false};
  };
  void ApplyDucking(bool iSlide);
  // Opening and closing the monitor and the inputs asks the device
  // assignment and the devices, and stopping an input can wait for its
  // capture: done after the update, never under our lock.  One thread at
  // a time does it (fDeviceWorkBusy); a thread that finds it busy leaves
  // its work to that one, which looks again before it lets go, so nobody
  // waits for another's work.  Calls from inside our lock do nothing: the
  // end of the outermost update does it (or, under a read of ours, the end
  // of the next update).
  void ApplyDeviceWork();
  bool LockHeldHere() const;
  // Inside the device work, outside our lock.
  void ApplyPlaybackOutput(const TRef<IAudioDeviceConfig>& iConfig, const TDeviceSettings& iSettings, bool iForce);
  void StopMonitor();
  void OpenInput(const TRef<IAudioDeviceConfig>& iConfig, bool iMic);
  void RunInput(int iIndex, bool iOn);
  void ReadConfig();
  bool HandleCommand(const std::string& iCommand);

  int32_t fSamplerate = 44100;
  int32_t fDuckLevel = -12;
  int32_t fDuckSpeed = 200;
  int32_t fRegions = 1;
  uint32_t fPlayerMixer = 0;
  uint32_t fPlayerNoDSPMixer = 0;
  uint32_t fPlayerLineMixer = 0;
  uint32_t fMasterPreDSPMixer = 0;
  uint32_t fMasterMixer = 0;
  TEncoderState fState = esDisconnected;
  bool fMicInputEnabled = false;
  bool fLineInputEnabled = false;
  bool fLocalOutputEnabled = true;
  TEncoderOptions fOptions;
  float fPlayerGain = 1.0f;
  TRef<IBassMixer> fPlayerMixerInterface;
  TRef<IBassMixer> fPlayerNoDSPMixerInterface;
  TRef<IBassMixer> fPullMixer;  // the no-audio device's mixer, which pulls the master
  // The inputs join there: the microphone the pre-DSP master, the line
  // input the player/line mixer.
  TRef<TBassStreamingMixDevice> fInputDevice[2];
  TRef<TBassStreamDSPPluginList> fDSPPlugins[4];
  // The inputs as the device work left them (its own: while fDeviceWorkBusy).
  TRef<IRecordDevice> fLastInputDevice[2];
  TRef<IAudioSource> fInputSource[2];
  bool fInputRunning[2] = {false, false};
  TRef<TEncoderConnectionList> fConnections;
  std::shared_ptr<TPcmFeed> fFeed;
  // The monitor: a push stream on the local output device, fed from the
  // feed.  Made and freed by the device work; its device and tap are
  // written under our lock too (the getters read them there), the stream
  // is handed out under our lock with its volume set there.
  std::string fMonitorDeviceID;
  uint32_t fMonitorTap = 0;
  std::shared_ptr<TPcmFeed> fMonitorFeed;  // a tap other than the master's
  TRef<IBassMixer> fMonitorMixer;
  std::atomic<uint32_t> fMonitorStream{0};
  int fMonitorSink = 0;
  // The device work asked for and not done yet (dw* bits).
  std::atomic<uint32_t> fDeviceWork{0};
  // One device work at a time: fDeviceWorkBusy, under fDeviceWorkLock
  // (held only to look at it), is set while a thread does it; Shutdown
  // waits for it with a deadline.  Never taken while our lock is held.
  std::mutex fDeviceWorkLock;
  std::condition_variable fDeviceWorkDone;
  bool fDeviceWorkBusy = false;
  // Work of a message done after its update (message thread only).
  int fPendingConnect = 0;
  std::atomic<bool> fShutDown{false};
  std::vector<std::pair<TRef<IPlaylistItem>, uint8_t>> fPendingStarts;
};

}  // namespace tessaron
