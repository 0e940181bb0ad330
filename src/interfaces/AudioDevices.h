// Audio devices as the application instance and its device assignment see
// them, the instance's device lists, and the device assignment: the tree of
// node IDs ("Player0_0", "Cartwall_PFL", ...) that every place playing or
// recording audio asks for its device by, with the user's assignment and the
// chain of defaults of each node.
#pragma once

#include <cstdint>
#include <string>

#include "interfaces/EnumTypes.h"
#include "interfaces/FileData.h"
#include "interfaces/Lists.h"
#include "interfaces/Objects.h"
#include "interfaces/Strings.h"
#include "interfaces/Types.h"

namespace tessaron {

class IAudioSource;
class IMultiAudioSource;
class IPlaylistItem;
class IFileData;
class IMultiPlaylist;
class IRecordDevice;
class IPlaybackDeviceList;

TESSARON_ENUM(TAudioDeviceType, "adt", adtPlayback, adtRecording);

class IAudioDevice : public virtual IUpdateObject {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{F8608D73-5F98-4A8D-90C4-93E2348BF806}");
  // Identifies the device across runs; stored in the assignment.
  virtual std::string GetID() = 0;
  virtual std::string GetDisplayName() = 0;
  virtual std::string GetSummary() = 0;
  // A lock object: while a reference to it is held the device stays open.
  // Never raises: a device that fails to open logs a warning and hands out
  // an empty lock object.
  virtual TRef<IInterface> GetLocker() = 0;
};

TESSARON_ENUM(TPlaybackDeviceCapability, "pdc", pdcMultiRegion);
using TPlaybackDeviceCapabilities = TSet<TPlaybackDeviceCapability>;

// Builds the audio source of an item; each Build operation raises an
// exception whose message says why the source could not be built.
class IPlaybackDevice : public virtual IAudioDevice {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{08A3010F-D7EC-4229-AF2B-3235C1F103DF}");
  virtual TPlaybackDeviceCapabilities GetCapabilities() = 0;
  // A cueable source for a local file or a remote address.
  virtual TRef<IAudioSource> BuildFileSource(const TRef<IPlaylistItem>& iItem, const std::string& iURL) = 0;
  // A cueable source over file data of the file layer.
  virtual TRef<IAudioSource> BuildFileDataSource(const TRef<IPlaylistItem>& iItem, const TRef<IFileData>& iData) = 0;
  // A live network stream, started iDelay seconds late; iTimeout seconds of
  // stall end it (0: never).
  virtual TRef<IAudioSource> BuildNetworkStreamSource(const TRef<IPlaylistItem>& iItem, const std::string& iURL,
                                                      TTimeValue iDelay, int32_t iTimeout) = 0;
  // Live input of a record device.
  virtual TRef<IAudioSource> BuildRecordDeviceSource(const TRef<IPlaylistItem>& iItem,
                                                     const TRef<IRecordDevice>& iDevice, TTimeValue iDelay) = 0;
  // The entries of iItems in the regions iRegions played as one stream.
  virtual TRef<IMultiAudioSource> BuildMultiSource(const TRef<IPlaylistItem>& iItem, const TRef<IMultiPlaylist>& iItems,
                                                   const TByteSet& iRegions, bool iFailsafe) = 0;
  // Every region of iItems at once (devices with pdcMultiRegion).
  virtual TRef<IMultiAudioSource> BuildMultiRegionSource(const TRef<IPlaylistItem>& iItem,
                                                         const TRef<IMultiPlaylist>& iItems, bool iFailsafe) = 0;
};

// An audio input.  Users hold it with Acquire/Release (the first starts the
// capture, the last stops it) and receive what it captures through client
// streams (IBassRecordDevice) or record streams that it appends to.
class IRecordDevice : public virtual IAudioDevice {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{610A68E8-7665-46E4-86C6-341C19428933}");
  virtual void Acquire() = 0;
  virtual void Release() = 0;
  virtual int32_t GetSamplerate() = 0;
  virtual int32_t GetChannelCount() = 0;
  virtual TSampleFormat GetSampleFormat() = 0;
  // Every captured buffer is appended to the stream until it is removed.
  virtual void StartRecordingToStreamData(const TRef<IWritableFileData>& iStreamData) = 0;
  virtual void StopRecordingToStreamData(const TRef<IWritableFileData>& iStreamData) = 0;
};

// The no-audio device, told from real devices by this interface.
class INoAudioDevice : public virtual IAudioDevice {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{DB1C8F90-E4BA-43E2-AD8F-1C47DA96A98F}");
};

// Narrower device kinds, used only as node filters.
// A record device of the audio library: every consumer gets a push stream
// of its own that the device fills with what it captures.
class IBassRecordDevice : public virtual IRecordDevice {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{A4629EFE-80A2-4B40-9928-79A3DA1FB2CD}");
  // A new decoding push stream of the device's format; raises EBassAudio.
  virtual uint32_t CreateClientStream() = 0;
  virtual void FreeClientStream(uint32_t iStream) = 0;
};

// A mixer stream of the audio library that a device hands to its sources;
// holding the object keeps the stream (and the device's output) alive.
class IBassMixer : public virtual IInterface {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{E72E375A-C483-4E93-9A1C-CB55F97C0C47}");
  virtual uint32_t GetChannel() = 0;
  virtual int32_t GetChannelCount() = 0;
  virtual int32_t GetSamplerate() = 0;
};

// A device whose sources are plugged into a mixer stream.
class IBassMixPlaybackDevice : public virtual IPlaybackDevice {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{66A201E1-2A8D-445C-94B9-E4B40FD4C759}");
  // A new mixer object for one user.
  virtual TRef<IBassMixer> GetMixer() = 0;
  // The speaker pair the device's sources take in the mixer (0: channels 0 and 1).
  virtual int32_t GetMixerSpeakers() = 0;
};

// The lock object of devices that open a physical output.
class IDeviceLocker : public virtual IInterface {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{F37BC7F5-797B-48C7-AC42-C75FB4323186}");
};

// A list of devices (entries IAudioDevice); the audio modules fill the
// instance's lists at start.
class IAudioDeviceList : public virtual IBaseList {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{4FBF5F74-3525-42C1-98A1-EED31545D37A}");
  // The first device whose GetID equals iID exactly; -1 when none.
  virtual int32_t IndexOfID(const std::string& iID) = 0;
  virtual TRef<IAudioDevice> GetAudioDevice(int32_t iIndex) = 0;
  // The very same device objects in the same order.
  virtual bool Equals(const TRef<IAudioDeviceList>& iValue) = 0;
};

class IPlaybackDeviceList : public virtual IAudioDeviceList {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{7581B187-AD10-472D-8B0C-4FFD45DE6DC5}");
  // Nil when the entry is no playback device.
  virtual TRef<IPlaybackDevice> GetItem(int32_t iIndex) = 0;
};

class IRecordDeviceList : public virtual IAudioDeviceList {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{A2B61669-E51F-47FD-A0F3-DD6B23CDC19C}");
  virtual TRef<IRecordDevice> GetItem(int32_t iIndex) = 0;
};

// One node of the device assignment, as GetNode reports it.
struct TDeviceConfigNodeInfo {
  TAudioDeviceType DeviceType = adtPlayback;
  std::string ID;
  std::string DefaultID;
  std::string ReadablePath;
  TGUID FilterGUID;
};

// The device assignment.  Change message "AUDIODEVICECONFIG_CHANGE" with
// bit 1 for nodes and bit 2 for the assignment.
class IAudioDeviceConfig : public virtual IUpdateObject {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{5B61984A-7526-4FD0-A5A6-2785FDA02A0B}");
  // Appends a node; with iAutoAddRegions also one node per configured region
  // ("%s_Region%d").
  virtual void AddNode(TAudioDeviceType iDeviceType, const std::string& iID, const std::string& iDefaultID,
                       const std::string& iReadablePath, const TGUID& iFilterGUID, bool iAutoAddRegions) = 0;
  // Removes the nodes of the type whose ID is iPrefix itself or begins with
  // iPrefix followed by "_" (its own sub-nodes).
  virtual void DeleteNodesByPrefix(TAudioDeviceType iDeviceType, const std::string& iPrefix) = 0;
  virtual int32_t GetNodeCount() = 0;
  virtual TDeviceConfigNodeInfo GetNode(int32_t iIndex) = 0;
  // A copy of the assignment lines (node ID=device ID).
  virtual TRef<IStrings> GetAssignment(TAudioDeviceType iDeviceType) = 0;
  virtual void SetAssignment(TAudioDeviceType iDeviceType, const TRef<IStrings>& iValue) = 0;
  virtual void SetSingleAssignment(TAudioDeviceType iDeviceType, const std::string& iID,
                                   const std::string& iDevice) = 0;
  virtual TRef<IAudioDevice> GetDefaultDevice(TAudioDeviceType iDeviceType) = 0;
  virtual TRef<INoAudioDevice> GetNoAudioDevice(TAudioDeviceType iDeviceType) = 0;
  // Re-resolves every node without announcing a change.
  virtual void UpdateDevices() = 0;
  virtual TRef<IAudioDevice> GetAudioDevice(TAudioDeviceType iDeviceType, const std::string& iID) = 0;
  virtual TRef<IPlaybackDevice> GetPlaybackDevice(const std::string& iID) = 0;
  // One device per configured region (1 .. n) of node iID.
  virtual TRef<IPlaybackDeviceList> GetRegionDevices(const std::string& iID) = 0;
  virtual TRef<IRecordDevice> GetRecordDevice(const std::string& iID) = 0;
};

}  // namespace tessaron
