// The streaming encoder as the rest of the program sees it: the encoder
// device ("Encoder"), its connections (streaming servers, the built-in
// server, recordings, extra local outputs) and the streaming module.
#pragma once

#include <cstdint>
#include <string>

#include "interfaces/AudioDevices.h"
#include "interfaces/ConfigObjects.h"
#include "interfaces/DSPPlugins.h"
#include "interfaces/EnumTypes.h"
#include "interfaces/Modules.h"
#include "interfaces/PlaylistItem.h"
#include "interfaces/Types.h"

namespace tessaron {

// Two values for the encoder as a whole; connecting and failing exist only for a single connection
// (TEncoderConnectionState). As in the enums below, the quoted text is the prefix that the
// enumerators' names share.
TESSARON_ENUM(TEncoderState, "es", esConnected, esDisconnected);
// These are combined in a TEncoderOptions set, so the type itself does not stop eoLinkOnAir and
// eoLinkOnAirReverse from being set together.
TESSARON_ENUM(TEncoderOption, "eo", eoLinkOnAir, eoLinkOnAirReverse, eoDuckPlayerVolumeMic, eoNoMicPlayback,
              eoPreDSPPlayback);
// Captions go by position: the third text, about ducking, belongs to the third option,
// eoDuckPlayerVolumeMic. A new option needs its caption at the same place in this list.
TESSARON_ENUM_CAPTIONS(TEncoderOption, "Connect/disconnect encoder when switching ON AIR mode",
                       "Switch ON AIR mode when connecting/disconnecting encoder",
                       "Duck player volume while microphone is active", "Filter microphone signal from local playback",
                       "Local playback is pre-DSP");
using TEncoderOptions = TSet<TEncoderOption>;
// The encoder's four sound-processing chains (their configuration sections
// are the key followed by "DSPPlugin").
TESSARON_ENUM(TEncoderDSPHook, "dsp", dspMaster, dspPlayer, dspMic, dspLine);
// Same order as the hooks: dspMaster is "Master", dspLine is "Line Input".
TESSARON_ENUM_CAPTIONS(TEncoderDSPHook, "Master", "Player Input", "Mic Input", "Line Input");

// State of one connection. It is finer than TEncoderState: an attempt in progress and a failure
// have values of their own, so code that only tests for ecsDisconnected misses ecsError.
TESSARON_ENUM(TEncoderConnectionState, "ecs", ecsConnected, ecsConnecting, ecsDisconnected, ecsError);
// The order matters to the captions that follow, which are matched by position.
TESSARON_ENUM(TBassStreamingFormat, "sf", sfMP3, sfOggVorbis, sfOpus, sfCustom);
TESSARON_ENUM_CAPTIONS(TBassStreamingFormat, "MP3", "Ogg Vorbis", "Opus", "Custom");
using TBassStreamingFormats = TSet<TBassStreamingFormat>;
TESSARON_ENUM(TAudioMode, "am", amMono, amStereo, amJointStereo);

// Change bits of a connection.
constexpr uint32_t ECC_CAPTION = 0x1000;
// A single bit that overlaps none of the other ECC_ values.
constexpr uint32_t ECC_STATE = 0x2000;
// Two bits, 0x4000 and 0x0004. The low bit is shared with ECC_METADATA, so a plain "bits &
// ECC_SETTINGS" is also nonzero for a pure metadata change: 0x8004 & 0x4004 = 0x0004. To tell the
// two apart, test 0x4000 or compare the masked result with the whole constant.
constexpr uint32_t ECC_SETTINGS = 0x4004;
// 0x8000 plus the shared 0x0004; only 0x8000 distinguishes it from ECC_SETTINGS.
constexpr uint32_t ECC_METADATA = 0x8004;
// Has no 0x0004 bit, so a changed listener count does not match a test for that shared bit.
constexpr uint32_t ECC_LISTENERS = 0x10000;

// One output of the encoder.
class IEncoderConnection : public virtual IConfigObject {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{FA54A2F5-EB50-43D1-ABCE-91782E7DD920}");
  virtual std::string GetCustomCaption() = 0;
  virtual void SetCustomCaption(const std::string& iValue) = 0;
  // A set of byte values, the same range as the iRegion that ItemStarted receives.
  virtual TByteSet GetRegions() = 0;
  virtual void SetRegions(const TByteSet& iValue) = 0;
  // The connection's own sound processing, on its stereo downmix.
  virtual TRef<IBassDSPPluginList> GetDSPPlugins() = 0;
  // Read-only here, like GetListeners: callers observe the state of a connection but cannot set it
  // through this interface.
  virtual TEncoderConnectionState GetState() = 0;
  virtual int32_t GetListeners() = 0;
  // iImmediately is chosen by the caller for each call, unlike the title delay, which is a setting
  // of the connection (GetTitleUpdateDelay).
  virtual void SetStreamTitle(const std::string& iTitle, bool iImmediately) = 0;
  virtual void ItemStarted(const TRef<IPlaylistItem>& iItem, uint8_t iRegion) = 0;
};

// Repeats SetStreamTitle and ItemStarted of the single connection with the same parameters, so a
// caller can address the list without walking through its items.
class IEncoderConnectionList : public virtual IConfigObjectList {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{61DA99D4-48CF-4F25-BF6A-8E632F637FD7}");
  // Returns the common interface only. Settings of one kind, such as a mount or a directory, need
  // a cast to that kind's interface, which not every entry supports.
  virtual TRef<IEncoderConnection> GetItem(int32_t iIndex) = 0;
  virtual void SetStreamTitle(const std::string& iTitle, bool iImmediately) = 0;
  virtual void ItemStarted(const TRef<IPlaylistItem>& iItem, uint8_t iRegion) = 0;
};

// A connection that runs an external command-line encoder.
class IBassEncEncoderConnection : public virtual IEncoderConnection {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{CC741C76-F7DB-45F0-92FB-2901DA6968EC}");
  virtual std::string GetHostname() = 0;
  virtual void SetHostname(const std::string& iValue) = 0;
  // The 32-bit type does not limit the value to the valid TCP range of 0 to 65535.
  virtual int32_t GetPort() = 0;
  virtual void SetPort(int32_t iValue) = 0;
  virtual TBassStreamingFormat GetAudioFormat() = 0;
  virtual void SetAudioFormat(TBassStreamingFormat iValue) = 0;
  virtual int32_t GetBitrate() = 0;
  virtual void SetBitrate(int32_t iValue) = 0;
  virtual TAudioMode GetMode() = 0;
  virtual void SetMode(TAudioMode iValue) = 0;
  virtual std::string GetMimeType() = 0;
  virtual void SetMimeType(const std::string& iValue) = 0;
  virtual std::string GetEncoderOptions() = 0;
  virtual void SetEncoderOptions(const std::string& iValue) = 0;
  virtual bool GetCountListeners() = 0;
  virtual void SetCountListeners(bool iValue) = 0;
  // Has no setter: the formats offered are up to the connection. It is a set of the same enum that
  // SetAudioFormat takes, so a choice can be checked against it first.
  virtual TBassStreamingFormats GetAllowedAudioFormats() = 0;
};

// What the Shoutcast and Icecast connections share: login, stream description, title updates,
// delays and listener polling. The two interfaces derived from it add only how the stream is
// addressed on the server.
class IBaseShoutcastEncoderConnection : public virtual IBassEncEncoderConnection {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{BBF70F7E-308E-4480-ADA8-3F9EF34382DA}");
  virtual std::string GetUser() = 0;
  virtual void SetUser(const std::string& iValue) = 0;
  virtual std::string GetPassword() = 0;
  virtual void SetPassword(const std::string& iValue) = 0;
  virtual std::string GetTitle() = 0;
  virtual void SetTitle(const std::string& iValue) = 0;
  virtual std::string GetURL() = 0;
  virtual void SetURL(const std::string& iValue) = 0;
  virtual std::string GetGenre() = 0;
  virtual void SetGenre(const std::string& iValue) = 0;
  virtual std::string GetIRC() = 0;
  virtual void SetIRC(const std::string& iValue) = 0;
  virtual std::string GetICQ() = 0;
  virtual void SetICQ(const std::string& iValue) = 0;
  virtual std::string GetAIM() = 0;
  virtual void SetAIM(const std::string& iValue) = 0;
  virtual std::string GetDescription() = 0;
  virtual void SetDescription(const std::string& iValue) = 0;
  virtual std::string GetLogFormat() = 0;
  virtual void SetLogFormat(const std::string& iValue) = 0;
  virtual int32_t GetTitleUpdateDelay() = 0;
  virtual void SetTitleUpdateDelay(int32_t iValue) = 0;
  // The item types whose start updates the title.
  virtual TPlaylistItemTypes GetIncludeItemTypes() = 0;
  // Takes the whole set and not one type: to add a type, read the current set, extend it and pass
  // it back.
  virtual void SetIncludeItemTypes(TPlaylistItemTypes iValue) = 0;
  virtual bool GetPublic() = 0;
  virtual void SetPublic(bool iValue) = 0;
  virtual bool GetNoStreaming() = 0;
  virtual void SetNoStreaming(bool iValue) = 0;
  virtual int32_t GetConnectDelay() = 0;
  virtual void SetConnectDelay(int32_t iValue) = 0;
  virtual int32_t GetReconnectDelay() = 0;
  virtual void SetReconnectDelay(int32_t iValue) = 0;
  virtual int32_t GetFetchListenersInterval() = 0;
  virtual void SetFetchListenersInterval(int32_t iValue) = 0;
  // Server text as messages show it ("host:port/mount").
  virtual std::string GetServer() = 0;
  virtual std::string GetListenersURL() = 0;
};

class IShoutcastEncoderConnection : public virtual IBaseShoutcastEncoderConnection {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{1CF51524-B20E-41D1-9FC9-E2870E470311}");
  // Text, not a number, so a caller that counts streams has to convert it.
  virtual std::string GetStreamID() = 0;
  virtual void SetStreamID(const std::string& iValue) = 0;
};

class IIcecastEncoderConnection : public virtual IBaseShoutcastEncoderConnection {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{6DE960F5-9A89-448C-88CE-47C2A2BDA1F7}");
  virtual std::string GetMount() = 0;
  virtual void SetMount(const std::string& iValue) = 0;
};

// Derives from the command-line encoder connection directly, so it has format, bitrate and port
// settings but no login, genre or title delay. The inherited GetPort is the setting, while
// GetListeningPort tells what is in effect: with 8000 configured and the server not listening,
// they give 8000 and 0.
class IInternalServerEncoderConnection : public virtual IBassEncEncoderConnection {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{87AF6923-7651-46DF-89F7-4E9F5438DBDF}");
  // The port the server listens on now (0 while it does not).
  virtual int32_t GetListeningPort() = 0;
};

// Not an IBassEncEncoderConnection, which is why format and bitrate are declared again here. Code
// that casts to that interface to reach the format does not get recordings this way.
class IAircheckEncoderConnection : public virtual IEncoderConnection {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{5DB3EEFC-A63E-42D3-9CD6-2C11C3528DB9}");
  virtual std::string GetDirectory() = 0;
  virtual void SetDirectory(const std::string& iValue) = 0;
  virtual std::string GetFilenameFormat() = 0;
  virtual void SetFilenameFormat(const std::string& iValue) = 0;
  virtual int32_t GetSplitDuration() = 0;
  virtual void SetSplitDuration(int32_t iValue) = 0;
  virtual TBassStreamingFormat GetAudioFormat() = 0;
  virtual void SetAudioFormat(TBassStreamingFormat iValue) = 0;
  virtual int32_t GetBitrate() = 0;
  virtual void SetBitrate(int32_t iValue) = 0;
  // The file being written now (empty while none).
  virtual std::string GetCurrentFile() = 0;
};

// Has no format or bitrate: the output is chosen by a device name alone.
class ILocalAudioEncoderConnection : public virtual IEncoderConnection {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{E5B7E65D-867B-4BC6-82E7-1C92040C7D22}");
  virtual std::string GetPlaybackDevice() = 0;
  virtual void SetPlaybackDevice(const std::string& iValue) = 0;
};

// Marker: the encoder and its region devices (kept out of the local output choice).
class IBassEncoderPlaybackDevice : public virtual IPlaybackDevice {
 public:
  // Declares no methods; support for this ID is the whole information.
  static constexpr TGUID IID = TESSARON_GUID("{75DC2E4D-917D-4996-B4F7-E3A0B6C6B3F9}");
};

// The encoder is itself a playback device, with inputs, options and connections added. This
// interface does not derive from the marker IBassEncoderPlaybackDevice, so an implementing class
// has to list both to be recognised by it.
class IBassStreamingEncoder : public virtual IBassMixPlaybackDevice {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{E761031C-4833-41C7-918A-858FF6194692}");
  virtual int32_t GetSamplerate() = 0;
  virtual void SetSamplerate(int32_t iValue) = 0;
  virtual int32_t GetDuckLevel() = 0;
  virtual void SetDuckLevel(int32_t iValue) = 0;
  virtual int32_t GetDuckSpeed() = 0;
  virtual void SetDuckSpeed(int32_t iValue) = 0;
  virtual bool GetMicInputEnabled() = 0;
  virtual void SetMicInputEnabled(bool iValue) = 0;
  virtual bool GetLineInputEnabled() = 0;
  virtual void SetLineInputEnabled(bool iValue) = 0;
  virtual bool GetLocalOutputEnabled() = 0;
  virtual void SetLocalOutputEnabled(bool iValue) = 0;
  virtual TEncoderOptions GetOptions() = 0;
  // Replaces all options at once. To switch one, start from GetOptions, otherwise the others are
  // lost.
  virtual void SetOptions(TEncoderOptions iValue) = 0;
  virtual TEncoderState GetState() = 0;
  // With iAsync the caller asks not to wait, so GetState read straight afterwards need not be
  // esConnected yet.
  virtual void Connect(bool iAsync) = 0;
  virtual void Disconnect() = 0;
  virtual TRef<IEncoderConnectionList> GetConnections() = 0;
  // One chain for each hook. These belong to the encoder and are separate from the chain that each
  // connection has for its own output (IEncoderConnection::GetDSPPlugins).
  virtual TRef<IBassDSPPluginList> GetDSPPlugins(TEncoderDSPHook iHook) = 0;
  // The mixer of the sources that skip the player chain ("Encoder_NoDSP").
  virtual TRef<IBassMixer> GetPlayerNoDSPMixer() = 0;
  virtual int32_t GetListeners() = 0;
  // The gain the players get now (1.0 unducked).
  virtual float GetPlayerGain() = 0;
};

// The way in for other modules: from here GetEncoder leads to the encoder, its GetConnections to
// the list and GetItem to a single connection.
class IBassStreamingModule : public virtual IModule {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{B8F6249C-A028-4401-8486-967B42DC0645}");
  virtual TRef<IBassStreamingEncoder> GetEncoder() = 0;
};

}  // namespace tessaron
