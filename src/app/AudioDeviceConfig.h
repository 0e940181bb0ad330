// TAudioDeviceConfig: the device assignment.
//
// Every place that plays or records audio asks for its device by a node ID.
// A node the user assigned to a present device gets that device; otherwise
// it follows its default chain: "NOAUDIO" gives the type's no-audio device,
// another node's ID that node's device, and the end of the chain the type's
// default device (the first real device of the instance's list, never the
// streaming encoder or one of its devices).  A pre-listen node (PFL, the
// editors, monitors) that is not assigned to an encoder device itself never
// follows its chain onto one: it gets the default device.  Every node
// is resolved ahead of time, at the end of each change, and lookups are
// answered from that cache.
//
// The assignment is stored in category "devices", sections "Playback" and
// "Recording", one key per assigned node ID holding the device ID.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "framework/UpdateObject.h"
#include "interfaces/AudioDevices.h"

namespace tessaron {

// Change bits of the assignment.
constexpr uint32_t DEVICECONFIG_CHANGE_NODES = 1;
constexpr uint32_t DEVICECONFIG_CHANGE_ASSIGNMENT = 2;

class TAudioDeviceConfig : public TUpdateObject, public virtual IAudioDeviceConfig {
 public:
  // Reads both assignment sections and adds the two "Default" nodes.
  explicit TAudioDeviceConfig(const TRef<IInstanceData>& iInstance);

  void AddNode(TAudioDeviceType iDeviceType, const std::string& iID, const std::string& iDefaultID,
               const std::string& iReadablePath, const TGUID& iFilterGUID, bool iAutoAddRegions) override;
  void DeleteNodesByPrefix(TAudioDeviceType iDeviceType, const std::string& iPrefix) override;
  int32_t GetNodeCount() override;
  TDeviceConfigNodeInfo GetNode(int32_t iIndex) override;
  TRef<IStrings> GetAssignment(TAudioDeviceType iDeviceType) override;
  void SetAssignment(TAudioDeviceType iDeviceType, const TRef<IStrings>& iValue) override;
  void SetSingleAssignment(TAudioDeviceType iDeviceType, const std::string& iID, const std::string& iDevice) override;
  TRef<IAudioDevice> GetDefaultDevice(TAudioDeviceType iDeviceType) override;
  TRef<INoAudioDevice> GetNoAudioDevice(TAudioDeviceType iDeviceType) override;
  void UpdateDevices() override;
  TRef<IAudioDevice> GetAudioDevice(TAudioDeviceType iDeviceType, const std::string& iID) override;
  TRef<IPlaybackDevice> GetPlaybackDevice(const std::string& iID) override;
  TRef<IPlaybackDeviceList> GetRegionDevices(const std::string& iID) override;
  TRef<IRecordDevice> GetRecordDevice(const std::string& iID) override;

  // Whether iID is iPrefix itself or one of its sub-nodes (iPrefix + "_...").
  static bool NodeMatchesPrefix(const std::string& iID, const std::string& iPrefix);
  // Whether a node is heard by the operator only (PFL, the cue and mix
  // editors, the database window, the voice tracker's microphone monitor).
  static bool IsPreListenNode(TAudioDeviceType iDeviceType, const std::string& iID, const std::string& iDefaultID);

 protected:
  // Re-resolves the cache when the update changed something, before the
  // change message leaves.
  void UpdateEnding() override;

 private:
  struct TDeviceConfigNode {
    TAudioDeviceType DeviceType = adtPlayback;
    std::string ID;
    std::string DefaultID;
    std::string ReadablePath;
    TGUID FilterGUID;
    bool CacheValid = false;
    bool Resolving = false;
    TRef<IAudioDevice> CacheDevice;
  };

  static TDeviceConfigNode MakeNode(TAudioDeviceType iDeviceType, const std::string& iID, const std::string& iDefaultID,
                                    const std::string& iReadablePath, const TGUID& iFilterGUID);
  TRef<IAudioDeviceList> DeviceList(TAudioDeviceType iDeviceType);
  TRef<IStrings> Regions();
  void ResolveCache();
  TRef<IAudioDevice> ResolveNode(size_t iIndex, const std::array<TRef<IAudioDevice>, 2>& iDefaults);
  int32_t FindNode(TAudioDeviceType iDeviceType, const std::string& iID) const;

  std::vector<TDeviceConfigNode> fNodes;
  std::array<TRef<IConfigValues>, 2> fAssignment;
};

}  // namespace tessaron
