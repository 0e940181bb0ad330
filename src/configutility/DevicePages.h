// The audio devices page: every device node the modules declared, as a tree
// grouped by the nodes' readable paths, each with the device it really uses
// (its own assignment when that device is present, else what its chain of
// defaults gives, shown grey and in italics).  Clicking a node's device opens
// a drop-down of the devices that fit the node.  The page edits working
// copies of the two assignments: Save hands them to the device
// configuration, SavePermanently writes them as the sections "Playback" and
// "Recording" of category "devices".
#pragma once

#include <array>
#include <string>
#include <vector>

#include "gui/ConfigForms.h"
#include "interfaces/AudioDevices.h"

class QComboBox;
class QTreeWidget;
class QTreeWidgetItem;

namespace tessaron {

class IStrings;

struct TDeviceNode {
  TAudioDeviceType DeviceType = adtPlayback;
  std::string ID;
  std::string DefaultID;
  std::string ReadablePath;
  TGUID FilterGUID;
  bool CacheValid = false;
  std::string CacheDeviceID;
  std::string CacheDeviceName;
  bool CacheDeviceInherited = false;
};

class TAudioDevicesConfigPageForm : public TBaseConfigPageForm {
 public:
  TESSARON_CLASS_ATTRIBUTES(TAudioDevicesConfigPageForm, .ID = "AudioDevicesConfigPage",
                            .Description = "Audio Devices");
  TAudioDevicesConfigPageForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance);

  static std::string GetPath();
  void Save() override;
  void SavePermanently() override;
  void ProcessMessage(const TRef<IBaseMessage>& iMessage) override;

  // The working copy of the assignment (empty: none).
  std::string GetAssignment(TAudioDeviceType iDeviceType, const std::string& iNodeID) const;
  // An empty device ID removes the node's assignment; every node is resolved again.
  void SetAssignment(TAudioDeviceType iDeviceType, const std::string& iNodeID, const std::string& iDeviceID);
  TRef<IAudioDeviceList> GetDeviceList(TAudioDeviceType iDeviceType) const;
  int32_t GetDeviceNodeCount() const noexcept { return int32_t(fDeviceNodes.size()); }
  TDeviceNode GetDeviceNode(int32_t iIndex);
  // The tree item of a node (nil when out of range).
  QTreeWidgetItem* ItemOfNode(int32_t iIndex) const;
  // Starts editing the device of a leaf: the drop-down appears in column 1.
  void EditNode(QTreeWidgetItem* iItem);
  // Ends a running edit.
  void EndEdit();
  QComboBox* GetEditor() const noexcept { return fComboBox; }

  QTreeWidget* vstConfig = nullptr;

 protected:
  void FormCreate() override;
  void FormDestroy() override;

 private:
  void BuildTree();
  void ResolveAll();
  void Resolve(size_t iIndex);
  void Repaint();

  std::vector<TDeviceNode> fDeviceNodes;
  std::array<TRef<IStrings>, 2> fAssignment;
  std::array<TRef<IAudioDeviceList>, 2> fDeviceList;
  TRef<IAudioDeviceConfig> fDeviceConfig;
  // The running edit.
  QComboBox* fComboBox = nullptr;
  QTreeWidgetItem* fEditItem = nullptr;
  std::vector<std::string> fCurrentDevices;
};

// Registers the device, list and serial port pages of the core GUI module.
void RegisterDevicePages(const TRef<IFactory>& iFactory);

}  // namespace tessaron
