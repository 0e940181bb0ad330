/*
 * Lets the user assign playback and recording devices to the nodes of the device configuration,
 * and registers this page together with the related ones. Nodes are copied from the configuration
 * into a list, shown as a tree, and resolved to the device each ends up with, its own or an
 * inherited one. Picks change working copies of the two assignment lists, and every change
 * resolves and repaints all nodes. Save hands the copies to the running device configuration,
 * while SavePermanently writes them to the configuration's "devices" sections. A change message
 * rebuilds the tree or only resolves again, without touching the copies.
 */
#include "configutility/DevicePages.h"

#include <utility>
#include <vector>

#include <QApplication>
#include <QComboBox>
#include <QFontMetrics>
#include <QHeaderView>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "framework/StringsAdapter.h"
#include "framework/Translation.h"
#include "framework/UpdateScope.h"
#include "framework/BaseList.h"
#include "framework/GUIMessageQueue.h"
#include "interfaces/Configuration.h"
#include "configutility/ObjectListPages.h"
#include "configutility/SerialPortPage.h"
#include "interfaces/Messages.h"

namespace tessaron {

namespace {

// Item data that links the tree to fDeviceNodes: a leaf holds its node's index, a group holds -1.
constexpr int kNodeIndexRole = Qt::UserRole + 1;

// The parts of a readable path, split at every "\".
std::vector<std::string> SplitDevicePath(const std::string& iPath) {
  // The result has at least one part, so back() is valid even for an empty path. "A\B" gives "A"
  // and "B"; a trailing backslash gives an empty last part.
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    const size_t pos = iPath.find('\\', start);
    parts.push_back(iPath.substr(start, pos == std::string::npos ? std::string::npos : pos - start));
    if (pos == std::string::npos) break;
    start = pos + 1;
  }
  return parts;
}

// A null source gives an empty list rather than null, so callers can use the result unchecked.
// Edits to the copy do not reach the source.
TRef<IStrings> CopyOfStrings(const TRef<IStrings>& iSource) {
  TRef<IStrings> copy(new TStringsAdapter());
  if (iSource) copy->Assign(iSource);
  return copy;
}

}  // namespace

TAudioDevicesConfigPageForm::TAudioDevicesConfigPageForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance)
    : TBaseConfigPageForm(iOwner, iInstance) {
  auto* layout = new QVBoxLayout(pnlMain);
  layout->setContentsMargins(0, 0, 0, 0);
  vstConfig = new QTreeWidget(pnlMain);
  vstConfig->setColumnCount(2);
  vstConfig->setHeaderHidden(true);
  vstConfig->header()->setStretchLastSection(true);
  vstConfig->setColumnWidth(0, 200);
  vstConfig->setColumnWidth(1, 361);
  // Room for both columns plus 20 pixels, 581 in all.
  vstConfig->setMinimumWidth(200 + 361 + 20);
  vstConfig->setMinimumHeight(300);
  layout->addWidget(vstConfig);
  // A single click opens the device list: the edit starts after the
  // selection has settled, as a posted call.
  QObject::connect(vstConfig, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* iItem) {
    // The open box belongs to the item being left, so it goes before another one can start.
    EndEdit();
    if (!iItem) return;
    // The check drops the edit if the selection has moved on by the time the call runs. With the
    // page as context object, the call is dropped when the page is destroyed.
    QTimer::singleShot(0, this, [this, iItem] {
      if (vstConfig->currentItem() == iItem) EditNode(iItem);
    });
  });
}

std::string TAudioDevicesConfigPageForm::GetPath() { return Translate("Audio Devices"); }

void TAudioDevicesConfigPageForm::FormCreate() {
  TBaseConfigPageForm::FormCreate();
  // The node filters name these interfaces by GUID.
  RegisterInterfaceGUID<IAudioDevice>();
  RegisterInterfaceGUID<IPlaybackDevice>();
  RegisterInterfaceGUID<IRecordDevice>();
  RegisterInterfaceGUID<IBassRecordDevice>();
  RegisterInterfaceGUID<IBassMixPlaybackDevice>();
  // Both lists are held through their common interface, so the rest of the page picks one by
  // device type alone.
  fDeviceList[adtPlayback] = TRef<IAudioDeviceList>(fInstance->GetPlaybackDevices().get());
  fDeviceList[adtRecording] = TRef<IAudioDeviceList>(fInstance->GetRecordDevices().get());
  fDeviceConfig = fInstance->GetDeviceConfig();
  for (TAudioDeviceType type : {adtPlayback, adtRecording})
    fAssignment[type] = CopyOfStrings(fDeviceConfig ? fDeviceConfig->GetAssignment(type) : TRef<IStrings>());
  // Needs the device lists and working copies from above, because building the tree also resolves
  // every node.
  BuildTree();
  if (fDeviceConfig && fMessageQueue) fDeviceConfig->AddObserver(fMessageQueue->GetHandle());
}

void TAudioDevicesConfigPageForm::FormDestroy() {
  EndEdit();
  // Comes before the base class's cleanup, since the message queue's handle is still needed to
  // unregister.
  if (fDeviceConfig && fMessageQueue) fDeviceConfig->RemoveObserver(fMessageQueue->GetHandle());
  vstConfig->clear();
  TBaseConfigPageForm::FormDestroy();
}

void TAudioDevicesConfigPageForm::BuildTree() {
  // The edit must end before the tree is cleared, or fEditItem would point to a deleted item.
  EndEdit();
  vstConfig->clear();
  fDeviceNodes.clear();
  if (!fDeviceConfig) return;
  {
    // Count and nodes are read under one lock so that they match; the copies made here are used
    // after it is released.
    TReadScope read(*fDeviceConfig);
    const int32_t count = fDeviceConfig->GetNodeCount();
    fDeviceNodes.resize(size_t(count));
    for (int32_t i = 0; i < count; ++i) {
      const TDeviceConfigNodeInfo info = fDeviceConfig->GetNode(i);
      TDeviceNode& node = fDeviceNodes[size_t(i)];
      node.DeviceType = info.DeviceType;
      node.ID = info.ID;
      node.DefaultID = info.DefaultID;
      node.ReadablePath = info.ReadablePath;
      node.FilterGUID = info.FilterGUID;
      node.CacheValid = false;
    }
  }
  // The tree is built outside the read lock: the widgets never call back
  // into the device configuration.
  for (size_t i = 0; i < fDeviceNodes.size(); ++i) {
    const std::vector<std::string> parts = SplitDevicePath(fDeviceNodes[i].ReadablePath);
    QTreeWidgetItem* parent = nullptr;
    // All parts but the last are groups, shared by nodes with the same leading parts: "A\B" and
    // "A\C" give one group A with leaves B and C.
    for (size_t p = 0; p + 1 < parts.size(); ++p) {
      const QString caption = QString::fromStdString(parts[p]);
      QTreeWidgetItem* found = nullptr;
      const int children = parent ? parent->childCount() : vstConfig->topLevelItemCount();
      for (int c = 0; c < children && !found; ++c) {
        QTreeWidgetItem* child = parent ? parent->child(c) : vstConfig->topLevelItem(c);
        // Only groups match. A leaf with the same caption is passed over, so a device node never
        // becomes a parent.
        if (child->data(0, kNodeIndexRole).toInt() < 0 && child->text(0) == caption) found = child;
      }
      if (!found) {
        found = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(vstConfig);
        found->setText(0, caption);
        found->setToolTip(0, caption);
        found->setData(0, kNodeIndexRole, -1);
        found->setExpanded(true);
      }
      parent = found;
    }
    auto* leaf = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(vstConfig);
    leaf->setText(0, QString::fromStdString(parts.back()));
    leaf->setToolTip(0, leaf->text(0));
    leaf->setData(0, kNodeIndexRole, int(i));
  }
  vstConfig->expandAll();
  ResolveAll();
}

void TAudioDevicesConfigPageForm::ResolveAll() {
  // All caches are dropped before the first node is resolved; otherwise a node could copy an
  // outdated device from one later in the list.
  for (TDeviceNode& node : fDeviceNodes) node.CacheValid = false;
  for (size_t i = 0; i < fDeviceNodes.size(); ++i) Resolve(i);
  Repaint();
}

// Finds the device in effect for a node: its own assignment, then the node named by DefaultID,
// then the configuration's default device. Example: A has no assignment and defaults to B, which
// is assigned D7; A gets D7 too, but stays marked as inherited.
void TAudioDevicesConfigPageForm::Resolve(size_t iIndex) {
  TDeviceNode& node = fDeviceNodes[iIndex];
  if (node.CacheValid) return;
  // Marked valid first: a chain that leads back here ends instead of looping.
  node.CacheValid = true;
  node.CacheDeviceID.clear();
  node.CacheDeviceName.clear();
  node.CacheDeviceInherited = true;
  const std::string assigned = GetAssignment(node.DeviceType, node.ID);
  TRef<IAudioDeviceList> list = fDeviceList[node.DeviceType];
  // An assigned device that is not in the list is treated here like no assignment, though the
  // entry stays in the working copy.
  if (!assigned.empty() && list) {
    const int32_t index = list->IndexOfID(assigned);
    if (index >= 0) {
      node.CacheDeviceID = assigned;
      if (TRef<IAudioDevice> device = list->GetAudioDevice(index)) node.CacheDeviceName = device->GetDisplayName();
      node.CacheDeviceInherited = false;
      return;
    }
  }
  // This default ends the search even when no such device is returned; the name then stays empty
  // instead of falling back to the default device. fDeviceConfig needs no check, as nodes exist
  // only when it is set.
  if (node.DefaultID == "NOAUDIO") {
    if (TRef<INoAudioDevice> device = fDeviceConfig->GetNoAudioDevice(node.DeviceType)) {
      node.CacheDeviceID = device->GetID();
      node.CacheDeviceName = device->GetDisplayName();
    }
    return;
  }
  if (!node.DefaultID.empty()) {
    for (size_t i = 0; i < fDeviceNodes.size(); ++i) {
      // The type must match as well as the ID, so a playback node never inherits from a recording
      // node.
      if (fDeviceNodes[i].DeviceType != node.DeviceType || fDeviceNodes[i].ID != node.DefaultID) continue;
      // Resolves the default first if its turn has not come yet, which makes the order of the
      // nodes irrelevant here.
      Resolve(i);
      node.CacheDeviceID = fDeviceNodes[i].CacheDeviceID;
      node.CacheDeviceName = fDeviceNodes[i].CacheDeviceName;
      return;
    }
  }
  // Reached with an empty DefaultID, or with one that names no node of this type.
  if (TRef<IAudioDevice> device = fDeviceConfig->GetDefaultDevice(node.DeviceType)) {
    node.CacheDeviceID = device->GetID();
    node.CacheDeviceName = device->GetDisplayName();
  }
}

void TAudioDevicesConfigPageForm::Repaint() {
  QFont inherited = vstConfig->font();
  inherited.setItalic(true);
  for (size_t i = 0; i < fDeviceNodes.size(); ++i) {
    QTreeWidgetItem* item = ItemOfNode(int32_t(i));
    if (!item) continue;
    const TDeviceNode& node = fDeviceNodes[i];
    item->setText(1, QString::fromStdString(node.CacheDeviceName));
    item->setToolTip(1, item->text(1));
    item->setFont(1, node.CacheDeviceInherited ? inherited : vstConfig->font());
    item->setForeground(1, node.CacheDeviceInherited ? QBrush(QColor(128, 128, 128)) : vstConfig->palette().text());
  }
  vstConfig->viewport()->update();
}

QTreeWidgetItem* TAudioDevicesConfigPageForm::ItemOfNode(int32_t iIndex) const {
  // The index must not be negative: -1 would match the first group.
  for (QTreeWidgetItemIterator it(vstConfig); *it; ++it)
    if ((*it)->data(0, kNodeIndexRole).toInt() == iIndex && iIndex >= 0) return *it;
  return nullptr;
}

std::string TAudioDevicesConfigPageForm::GetAssignment(TAudioDeviceType iDeviceType, const std::string& iNodeID) const {
  const TRef<IStrings>& list = fAssignment[iDeviceType];
  if (!list) return {};
  // A node without an entry gives an empty string, which callers read as not assigned.
  const int32_t index = list->IndexOfName(iNodeID);
  return index < 0 ? std::string() : list->GetValueFromIndex(index);
}

void TAudioDevicesConfigPageForm::SetAssignment(TAudioDeviceType iDeviceType, const std::string& iNodeID,
                                                const std::string& iDeviceID) {
  TRef<IStrings>& list = fAssignment[iDeviceType];
  if (!list) list = CopyOfStrings({});
  const int32_t index = list->IndexOfName(iNodeID);
  // An empty device ID means "not set" and removes the line, so the node inherits again. Otherwise
  // the line has the form node=device: node P1 with device D7 is kept as "P1=D7".
  if (iDeviceID.empty()) {
    if (index >= 0) list->Delete(index);
  } else if (index >= 0) {
    list->SetItem(index, iNodeID + "=" + iDeviceID);
  } else {
    list->AddValue(iNodeID, iDeviceID);
  }
  // Every node is resolved, not just this one, because others may inherit from it.
  ResolveAll();
}

TRef<IAudioDeviceList> TAudioDevicesConfigPageForm::GetDeviceList(TAudioDeviceType iDeviceType) const {
  return fDeviceList[iDeviceType];
}

// Throws std::out_of_range for an index outside the node list.
TDeviceNode TAudioDevicesConfigPageForm::GetDeviceNode(int32_t iIndex) { return fDeviceNodes.at(size_t(iIndex)); }

void TAudioDevicesConfigPageForm::EditNode(QTreeWidgetItem* iItem) {
  EndEdit();
  const int index = iItem ? iItem->data(0, kNodeIndexRole).toInt() : -1;
  if (index < 0 || size_t(index) >= fDeviceNodes.size()) return;  // groups are not edited
  const TDeviceNode node = fDeviceNodes[size_t(index)];
  fComboBox = new QComboBox(vstConfig);
  fComboBox->setEditable(false);
  fComboBox->setMaxVisibleItems(24);
  // Runs parallel to the box's entries, starting with an empty ID for "(not set)". Both must grow
  // together, as the picked entry number is used as an index here.
  fCurrentDevices.assign(1, std::string());
  fComboBox->addItem(QString::fromStdString(Translate("(not set)")));
  const std::string current = GetAssignment(node.DeviceType, node.ID);
  int selected = 0;
  if (TRef<IAudioDeviceList> list = fDeviceList[node.DeviceType]) {
    TReadScope read(*list);
    for (int32_t i = 0; i < list->GetCount(); ++i) {
      TRef<IAudioDevice> device = list->GetAudioDevice(i);
      // Skipped devices take no entry number: if the first device fails the filter and the second
      // passes, the second becomes entry 1.
      if (!device || !SupportsGUID(device.get(), node.FilterGUID)) continue;
      fComboBox->addItem(QString::fromStdString(device->GetDisplayName()));
      fCurrentDevices.push_back(device->GetID());
      if (!current.empty() && fCurrentDevices.back() == current) selected = fComboBox->count() - 1;
    }
  }
  fComboBox->setCurrentIndex(selected);
  int width = 0;
  const QFontMetrics metrics(fComboBox->font());
  for (int i = 0; i < fComboBox->count(); ++i) width = std::max(width, metrics.horizontalAdvance(fComboBox->itemText(i)));
  // Makes the popup as wide as its longest name, which may not fit in the column.
  fComboBox->view()->setMinimumWidth(width + 8);
  fEditItem = iItem;
  const TAudioDeviceType type = node.DeviceType;
  const std::string id = node.ID;
  // The signal comes only from a user's choice, not from setting the index in code. Type and ID
  // are captured by value, so they do not depend on fDeviceNodes, which a rebuild replaces.
  QObject::connect(fComboBox, &QComboBox::activated, this, [this, type, id](int iEntry) {
    if (iEntry < 0 || size_t(iEntry) >= fCurrentDevices.size()) return;
    SetAssignment(type, id, fCurrentDevices[size_t(iEntry)]);
  });
  // The tree takes ownership of the box; EndEdit gives it up again through the tree.
  vstConfig->setItemWidget(iItem, 1, fComboBox);
  fComboBox->setFocus();
}

void TAudioDevicesConfigPageForm::EndEdit() {
  if (!fComboBox) return;
  QComboBox* box = fComboBox;
  // Cleared before the box is removed, so a nested call returns at once.
  fComboBox = nullptr;
  if (fEditItem) vstConfig->removeItemWidget(fEditItem, 1);  // deletes the box
  else box->deleteLater();
  fEditItem = nullptr;
}

void TAudioDevicesConfigPageForm::Save() {
  EndEdit();
  if (!fDeviceConfig) return;
  // Copies are handed over, so later picks on this page do not alter the lists already passed on.
  fDeviceConfig->SetAssignment(adtPlayback, CopyOfStrings(fAssignment[adtPlayback]));
  fDeviceConfig->SetAssignment(adtRecording, CopyOfStrings(fAssignment[adtRecording]));
}

// Writes from the working copies, not from the device configuration, so the result does not depend
// on Save having run.
void TAudioDevicesConfigPageForm::SavePermanently() {
  TRef<IConfiguration> config = fInstance->GetConfig();
  if (!config) return;
  // A section is written only when its lines changed: an assignment left
  // alone stays as the file has it.
  auto lines = [](const TRef<IStrings>& iStrings) {
    // A null list counts as empty. The comparison includes the order, so the same lines in another
    // order count as a change.
    std::vector<std::string> result;
    for (int32_t i = 0; iStrings && i < iStrings->GetCount(); ++i) result.push_back(iStrings->GetItem(i));
    return result;
  };
  for (const auto& [type, section] : {std::pair{adtPlayback, "Playback"}, std::pair{adtRecording, "Recording"}}) {
    const TRef<IStrings> assignment = CopyOfStrings(fAssignment[type]);
    if (lines(assignment) != lines(TRef<IStrings>(config->ReadSectionValues("devices", section).get())))
      config->WriteSectionValues("devices", section, assignment);
  }
}

void TAudioDevicesConfigPageForm::ProcessMessage(const TRef<IBaseMessage>& iMessage) {
  TBaseConfigPageForm::ProcessMessage(iMessage);
  if (!iMessage || iMessage->GetMessageType() != "AUDIODEVICECONFIG_CHANGE") return;
  // Bit 0 of the first value means the nodes themselves changed: 1 or 3 rebuilds the tree, while 2
  // or a message without data only resolves again.
  const bool nodesChanged = iMessage->GetDataCount() > 0 && (iMessage->GetData(0).AsInteger() & 1) != 0;
  // The working copies stay: assignments picked so far survive a rebuild.
  if (nodesChanged)
    BuildTree();
  else
    ResolveAll();
}

void RegisterDevicePages(const TRef<IFactory>& iFactory) {
  // The second argument: also shown by the control panel of the running program.
  RegisterConfigPage<TAudioDevicesConfigPageForm>(iFactory, true);
  RegisterConfigPage<TDatabasesConfigPageForm>(iFactory, true);
  RegisterConfigPage<TRemotesConfigPageForm>(iFactory, true);
  RegisterConfigPage<TLogInterfacesConfigPageForm>(iFactory, true);
  // With false, this page is left out of the control panel, as is the serial port page below.
  RegisterConfigPage<TScreenObjectsConfigPageForm>(iFactory, false);
  RegisterConfigPage<TStandardActionsConfigPageForm>(iFactory, true);
  RegisterConfigPage<TStandardAttributesConfigPageForm>(iFactory, true);
  RegisterConfigPage<TSerialPortsConfigPageForm>(iFactory, false);
}

}  // namespace tessaron
