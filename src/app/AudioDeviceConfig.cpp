/*
 * Decides which audio device each playing or recording place gets. The nodes and the two
 * assignment lists are the shared state; a change to either sets bits in fChanged, and
 * UpdateEnding then has ResolveCache work out a device for every node. Lookups take the cached
 * answer under a read scope, and GetPlaybackDevice, GetRecordDevice and GetRegionDevices build on
 * GetAudioDevice. A change in the device lists themselves sets no bit here, so UpdateDevices has
 * to be called to resolve again.
 */
#include "app/AudioDeviceConfig.h"

#include <exception>

#include "app/AudioDeviceList.h"
#include "framework/ConfigStringList.h"
#include "framework/Translation.h"
#include "framework/UpdateScope.h"
#include "interfaces/Configuration.h"
#include "interfaces/Exceptions.h"
#include "interfaces/InstanceData.h"
#include "interfaces/Streaming.h"

namespace tessaron {

namespace {

// The order must match TypeIndex: 0 is playback, 1 is recording. The same index selects the
// assignment list and the default device.
const char* const AssignmentSection[2] = {"Playback", "Recording"};
constexpr int32_t MaxRegion = 255;

size_t TypeIndex(TAudioDeviceType iDeviceType) { return iDeviceType == adtRecording ? 1 : 0; }

// The streaming encoder and its region devices feed the air: only a node the
// user assigned to one of them plays there.
bool IsEncoderDevice(const TRef<IAudioDevice>& iDevice) {
  return iDevice && Supports<IBassEncoderPlaybackDevice>(TRef<IInterface>(iDevice.get()));
}

bool HasPFLPart(const std::string& iID) {
  return iID.rfind("PFL", 0) == 0 || iID.find("_PFL") != std::string::npos;
}

}  // namespace

bool TAudioDeviceConfig::IsPreListenNode(TAudioDeviceType iDeviceType, const std::string& iID,
                                         const std::string& iDefaultID) {
  if (iDeviceType != adtPlayback) return false;
  // The default ID is tested too, so a node that directly follows a PFL node counts as pre-listen
  // whatever its own name is.
  if (HasPFLPart(iID) || HasPFLPart(iDefaultID)) return true;
  // The editors, the database window and the voice tracker's microphone
  // monitor are heard by the operator alone.
  for (const char* node : {"CueEditor", "MixEditor", "TessaronDB", "VT_Mic"})
    if (NodeMatchesPrefix(iID, node)) return true;
  return false;
}

TAudioDeviceConfig::TAudioDeviceConfig(const TRef<IInstanceData>& iInstance) : TUpdateObject(iInstance) {
  fChangeMessage = "AUDIODEVICECONFIG_CHANGE";
  TRef<IConfiguration> config = ServiceOf<IConfiguration>(iInstance);
  for (size_t t = 0; t < 2; ++t) {
    // The list exists even without a configuration service or a stored section, so the other
    // methods use fAssignment without a null check.
    fAssignment[t] = TRef<IConfigValues>(new TConfigStringList());
    if (config) {
      TRef<IConfigValues> stored = config->ReadSectionValues("devices", AssignmentSection[t]);
      if (stored) fAssignment[t]->Assign(TRef<IStrings>(stored));
    }
  }
  {
    TUpdateScope update(*this);
    try {
      AddNode(adtPlayback, "Default", "", Translate("Default devices") + "\\" + Translate("Default playback device"),
              IPlaybackDevice::IID, true);
    } catch (const ERangeError& e) {
      // Too many regions: the node is there without its region nodes; the
      // program goes on.
      Log(lcError, e.Message());
    }
    AddNode(adtRecording, "Default", "", Translate("Default devices") + "\\" + Translate("Default record device"),
            IRecordDevice::IID, false);
  }
  UpdateDevices();
}

TRef<IAudioDeviceList> TAudioDeviceConfig::DeviceList(TAudioDeviceType iDeviceType) {
  if (!fInstance) return {};
  if (iDeviceType == adtRecording) return TRef<IAudioDeviceList>(fInstance->GetRecordDevices());
  return TRef<IAudioDeviceList>(fInstance->GetPlaybackDevices());
}

TRef<IStrings> TAudioDeviceConfig::Regions() { return fInstance ? fInstance->GetRegions() : TRef<IStrings>(); }

TAudioDeviceConfig::TDeviceConfigNode TAudioDeviceConfig::MakeNode(TAudioDeviceType iDeviceType, const std::string& iID,
                                                                  const std::string& iDefaultID,
                                                                  const std::string& iReadablePath,
                                                                  const TGUID& iFilterGUID) {
  TDeviceConfigNode node;
  node.DeviceType = iDeviceType;
  node.ID = iID;
  node.DefaultID = iDefaultID;
  node.ReadablePath = iReadablePath;
  node.FilterGUID = iFilterGUID;
  return node;
}

// With an empty prefix every ID matches, so DeleteNodesByPrefix then removes all nodes of the
// given type.
bool TAudioDeviceConfig::NodeMatchesPrefix(const std::string& iID, const std::string& iPrefix) {
  if (iID.compare(0, iPrefix.size(), iPrefix) != 0) return false;
  // "Player0_1" owns "Player0_1_PFL" and "Player0_1_Region2", never "Player0_10".
  return iID.size() == iPrefix.size() || iPrefix.empty() || iID[iPrefix.size()] == '_';
}

void TAudioDeviceConfig::AddNode(TAudioDeviceType iDeviceType, const std::string& iID, const std::string& iDefaultID,
                                 const std::string& iReadablePath, const TGUID& iFilterGUID, bool iAutoAddRegions) {
  TUpdateScope update(*this);
  // The node itself goes in before the region check, so it stays in the list when ERangeError is
  // thrown; the constructor relies on this for its playback node.
  fNodes.push_back(MakeNode(iDeviceType, iID, iDefaultID, iReadablePath, iFilterGUID));
  fChanged |= DEVICECONFIG_CHANGE_NODES;
  if (!iAutoAddRegions) return;
  TRef<IStrings> regions = Regions();
  if (!regions) return;
  {
    TReadScope read(*regions);
    // Entry 0 gets no region node, so the highest region number is the count minus one: 256
    // entries give last = 255, which is still accepted, and 257 are refused.
    int32_t last = regions->GetCount() - 1;
    if (last > MaxRegion)
      throw ERangeError("Too many regions (" + std::to_string(last) + "); at most " + std::to_string(MaxRegion));
    for (int32_t r = 1; r <= last; ++r) {
      std::string suffix = "_Region" + std::to_string(r);
      // A region node follows the same region of its default, or its own base node when that has
      // no default. With base "Player0_1" and default "Default", region 2 becomes
      // "Player0_1_Region2" following "Default_Region2", which in turn follows "Default".
      fNodes.push_back(MakeNode(iDeviceType, iID + suffix, iDefaultID.empty() ? iID : iDefaultID + suffix,
                                iReadablePath + "\\" + regions->GetItem(r), iFilterGUID));
    }
  }
}

void TAudioDeviceConfig::DeleteNodesByPrefix(TAudioDeviceType iDeviceType, const std::string& iPrefix) {
  TUpdateScope update(*this);
  size_t before = fNodes.size();
  std::erase_if(fNodes, [&](const TDeviceConfigNode& n) {
    return n.DeviceType == iDeviceType && NodeMatchesPrefix(n.ID, iPrefix);
  });
  if (fNodes.size() != before) fChanged |= DEVICECONFIG_CHANGE_NODES;
}

int32_t TAudioDeviceConfig::GetNodeCount() {
  TReadScope read(*this);
  int32_t result = int32_t(fNodes.size());
  read.End();
  return result;
}

TDeviceConfigNodeInfo TAudioDeviceConfig::GetNode(int32_t iIndex) {
  TReadScope read(*this);
  if (iIndex < 0 || size_t(iIndex) >= fNodes.size())
    throw ERangeError("List index out of bounds (" + std::to_string(iIndex) + ")");
  const TDeviceConfigNode& n = fNodes[size_t(iIndex)];
  return TDeviceConfigNodeInfo{n.DeviceType, n.ID, n.DefaultID, n.ReadablePath, n.FilterGUID};
}

TRef<IStrings> TAudioDeviceConfig::GetAssignment(TAudioDeviceType iDeviceType) {
  TReadScope read(*this);
  return fAssignment[TypeIndex(iDeviceType)]->Clone();
}

void TAudioDeviceConfig::SetAssignment(TAudioDeviceType iDeviceType, const TRef<IStrings>& iValue) {
  TUpdateScope update(*this);
  auto& assignment = fAssignment[TypeIndex(iDeviceType)];
  if (iValue)
    assignment->Assign(iValue);
  else
    assignment->Clear();
  fChanged |= DEVICECONFIG_CHANGE_ASSIGNMENT;
}

void TAudioDeviceConfig::SetSingleAssignment(TAudioDeviceType iDeviceType, const std::string& iID,
                                             const std::string& iDevice) {
  TUpdateScope update(*this);
  auto& assignment = fAssignment[TypeIndex(iDeviceType)];
  // An empty device takes the node's line out (configuration values would
  // keep "ID="): the node follows its default again.
  if (iDevice.empty()) {
    if (int32_t index = assignment->IndexOfName(iID); index >= 0) assignment->Delete(index);
  } else {
    assignment->SetValue(iID, iDevice);
  }
  fChanged |= DEVICECONFIG_CHANGE_ASSIGNMENT;
}

// Takes the first device that is neither an encoder device nor a no-audio device. A list of
// encoder, no-audio device and sound card gives the sound card; without the card the no-audio
// device is returned, and with the encoder alone the result is null.
TRef<IAudioDevice> TAudioDeviceConfig::GetDefaultDevice(TAudioDeviceType iDeviceType) {
  TReadScope read(*this);
  TRef<IAudioDeviceList> list = DeviceList(iDeviceType);
  if (!list) return {};
  TReadScope listRead(*list);
  int32_t count = list->GetCount();
  TRef<IAudioDevice> noAudio;
  for (int32_t i = 0; i < count; ++i) {
    TRef<IAudioDevice> device = list->GetAudioDevice(i);
    if (!device || IsEncoderDevice(device)) continue;
    if (!Supports<INoAudioDevice>(device)) return device;
    noAudio = device;
  }
  // Only no-audio devices (or none): the last one.
  return noAudio;
}

TRef<INoAudioDevice> TAudioDeviceConfig::GetNoAudioDevice(TAudioDeviceType iDeviceType) {
  TRef<IAudioDeviceList> list = DeviceList(iDeviceType);
  if (!list) return {};
  TReadScope listRead(*list);
  int32_t count = list->GetCount();
  for (int32_t i = 0; i < count; ++i)
    if (TRef<INoAudioDevice> device = Supports<INoAudioDevice>(list->GetAudioDevice(i))) return device;
  return {};
}

// Resolves without looking at fChanged, because a device that came or went leaves nodes and
// assignments as they were.
void TAudioDeviceConfig::UpdateDevices() {
  TUpdateScope update(*this);
  ResolveCache();
}

void TAudioDeviceConfig::UpdateEnding() {
  TUpdateObject::UpdateEnding();
  if (fChanged != 0) ResolveCache();
}

int32_t TAudioDeviceConfig::FindNode(TAudioDeviceType iDeviceType, const std::string& iID) const {
  for (size_t i = 0; i < fNodes.size(); ++i)
    if (fNodes[i].DeviceType == iDeviceType && fNodes[i].ID == iID) return int32_t(i);
  return -1;
}

void TAudioDeviceConfig::ResolveCache() {
  // All entries are cleared before the first is resolved: ResolveNode relies on CacheValid, and a
  // chain that met an old entry would take over its outdated device.
  for (auto& node : fNodes) {
    node.CacheValid = false;
    node.Resolving = false;
    node.CacheDevice = nullptr;
  }
  std::array<TRef<IAudioDevice>, 2> defaults{GetDefaultDevice(adtPlayback), GetDefaultDevice(adtRecording)};
  for (size_t i = 0; i < fNodes.size(); ++i) ResolveNode(i, defaults);
}

// Tries in order the node's own assignment, "NOAUDIO", the node named by DefaultID, and the type's
// default device. Nodes met on the way are cached as well, so a default shared by many nodes is
// worked out once per pass.
TRef<IAudioDevice> TAudioDeviceConfig::ResolveNode(size_t iIndex, const std::array<TRef<IAudioDevice>, 2>& iDefaults) {
  TDeviceConfigNode& node = fNodes[iIndex];
  if (node.CacheValid) return node.CacheDevice;
  size_t t = TypeIndex(node.DeviceType);
  TRef<IAudioDevice> device;
  bool found = false;
  bool ownAssignment = false;
  std::string assigned = fAssignment[t]->GetValue(node.ID);
  if (!assigned.empty()) {
    if (TRef<IAudioDeviceList> list = DeviceList(node.DeviceType)) {
      TReadScope listRead(*list);
      int32_t index = list->IndexOfID(assigned);
      // An assigned device that is not in the list leaves found false, and the node follows its
      // default chain. The assignment stays stored and applies again once the device is back and
      // the nodes are resolved anew.
      if (index >= 0) {
        device = list->GetAudioDevice(index);
        found = true;
        ownAssignment = true;
      }
    }
  }
  if (!found && node.DefaultID == "NOAUDIO") {
    device = TRef<IAudioDevice>(GetNoAudioDevice(node.DeviceType));
    // Set even when the type has no such device: the node then resolves to null and does not fall
    // through to the default device.
    found = true;
  }
  if (!found && !node.DefaultID.empty()) {
    int32_t target = FindNode(node.DeviceType, node.DefaultID);
    // A chain that comes back to a node being resolved ends at the default device.
    if (target >= 0 && !fNodes[size_t(target)].Resolving) {
      // Marks this node for the duration of the descent. With A following B, B following A and
      // neither assigned, resolving A reaches B, which finds A marked and takes the default
      // device; A then gets the same one.
      node.Resolving = true;
      device = ResolveNode(size_t(target), iDefaults);
      node.Resolving = false;
      found = true;
    }
  }
  if (!found) device = iDefaults[t];
  // Pre-listen reaches the air only where the user sent that node itself:
  // following a player that plays on the encoder it goes to the default
  // device instead.
  if (!ownAssignment && IsEncoderDevice(device) && IsPreListenNode(node.DeviceType, node.ID, node.DefaultID))
    device = iDefaults[t];
  // The recursion may not have moved the vector (no insertion happens), so
  // the reference is still good.
  node.CacheDevice = device;
  node.CacheValid = true;
  return device;
}

// A resolved node may hold null, and that null is returned as it is. The default device is looked
// up afresh only for an ID that has no node or is not yet resolved.
TRef<IAudioDevice> TAudioDeviceConfig::GetAudioDevice(TAudioDeviceType iDeviceType, const std::string& iID) {
  TReadScope read(*this);
  int32_t index = FindNode(iDeviceType, iID);
  if (index >= 0 && fNodes[size_t(index)].CacheValid) return fNodes[size_t(index)].CacheDevice;
  return GetDefaultDevice(iDeviceType);
}

TRef<IPlaybackDevice> TAudioDeviceConfig::GetPlaybackDevice(const std::string& iID) {
  return Supports<IPlaybackDevice>(GetAudioDevice(adtPlayback, iID));
}

TRef<IRecordDevice> TAudioDeviceConfig::GetRecordDevice(const std::string& iID) {
  return Supports<IRecordDevice>(GetAudioDevice(adtRecording, iID));
}

TRef<IPlaybackDeviceList> TAudioDeviceConfig::GetRegionDevices(const std::string& iID) {
  TRef<TPlaybackDeviceList> result = CreateObject<TPlaybackDeviceList>(fInstance);
  TRef<IStrings> regions = Regions();
  // Region numbers start at 1, as in AddNode: three entries ask for "_Region1" and "_Region2".
  // Without a region list the value 0 skips the loop and the result stays empty.
  int32_t last = regions ? regions->GetCount() - 1 : 0;
  for (int32_t r = 1; r <= last; ++r) {
    // Lists hold no empty entries: without any playback device there is
    // nothing to list.
    if (TRef<IPlaybackDevice> device = GetPlaybackDevice(iID + "_Region" + std::to_string(r)))
      result->Add(TRef<IInterface>(device));
  }
  return TRef<IPlaybackDeviceList>(result);
}

}  // namespace tessaron
