// Fixtures of the item model tests: an instance with the class registry and
// the settings items read, a test action list, fake audio services, and an
// observer that records change messages.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "framework/PersistentList.h"
#include "framework/PersistentListItem.h"
#include "framework/StringsAdapter.h"
#include "framework/UpdateObject.h"
#include "interfaces/InstanceServices.h"
#include "interfaces/PlaylistItem.h"
#include "model/Factory.h"
#include "model/PlaylistItemFactory.h"
#include "support/FakeAudio.h"
#include "support/TestInstance.h"

namespace tessaron::test {

// A minimal action: its class ID and one text field.
class TTestAction : public TPersistentListItem, public virtual IAction {
  TESSARON_PERSISTENT_FIELDS(TTestAction, TPersistentListItem,
                             PersistentField(&TTestAction::fCommand, PersistentStringAttribute("Command", "")));
  TESSARON_XML_NODE_NAME("Action");

 public:
  TESSARON_CLASS_ATTRIBUTES(TTestAction, .ID = "TestAction", .Description = "Test action");
  using TPersistentListItem::TPersistentListItem;
  std::string GetCaption() override { return "Test action"; }
  void Execute(int32_t, int32_t) override {}
  std::string GetTitle() override { return {}; }
  void SetTitle(const std::string&) override {}
  int32_t GetTimeOffset() override { return 0; }
  void SetTimeOffset(int32_t) override {}
  bool GetUseVariables() override { return false; }
  void SetUseVariables(bool) override {}
  int32_t GetPlaylist() override { return -1; }
  void SetPlaylist(int32_t) override {}
  // The copy is made by the inherited Clone, and its result is then asked for IAction, so the
  // caller gets a new object and not this one.
  TRef<IAction> CloneAsAction() override { return Supports<IAction>(Clone()); }
  // Sets the change bits inside the update bracket, so they are in place when EndUpdate closes it.
  // The old text is not compared: setting the same command twice marks a change twice, and the
  // mark covers everything rather than this one field.
  void SetCommand(const std::string& iValue) {
    BeginUpdate();
    fCommand = iValue;
    fChanged |= PERSISTENT_CHANGE_ALL;
    EndUpdate();
  }

 private:
  std::string fCommand;
};

class TTestActionList : public TPersistentList, public virtual IActionList {
  TESSARON_PERSISTENT_LIST_GUIDS(IActionList, IAction)
  TESSARON_XML_NODE_NAME("ActionList");

 public:
  using TPersistentList::TPersistentList;
  TRef<IAction> GetItem(int32_t iIndex) override { return Supports<IAction>(GetListItem(iIndex)); }
  // Running the list does nothing, so a test can trigger it without its actions being executed.
  void Execute(int32_t, int32_t) override {}
  void ExecuteAsync(int32_t, int32_t) override {}
};

// Silence data of a given length (no bytes: the fake device only reads the length).
class TFakeFileData : public TInterfacedObject, public virtual IFileData {
 public:
  explicit TFakeFileData(TTimeValue iDuration) : fDuration(iDuration) {}
  int64_t GetSize() override { return 0; }
  int64_t GetDownloadPosition() override { return 0; }
  void WaitForPosition(int64_t) override {}
  int32_t Read(int64_t, void*, int32_t) override { return 0; }
  // Public because TFakePlaybackDevice reads it straight from the object; the size of 0 says
  // nothing about the length.
  TTimeValue fDuration;
};

// One object stands for both interfaces, so code that holds the instance's IFileManager can ask
// the same object for ISilenceDataProvider.
class TFakeFileManager : public TInterfacedObject, public virtual IFileManager, public virtual ISilenceDataProvider {
 public:
  // Makes a fresh data object on each call. The duration given here travels on unchanged: data
  // made for 5 seconds becomes a source whose GetDuration returns 5.
  TRef<IFileData> CreateSilenceData(TTimeValue iDuration) override {
    return TRef<IFileData>(new TFakeFileData(iDuration));
  }
};

// A source of a fixed length.
class TFakeSource : public TUpdateObject, public TFakeSourceOps {
 public:
  TFakeSource(const TRef<IInstanceData>& iInstance, TTimeValue iDuration, bool iCueable)
      : TUpdateObject(iInstance), fDuration(iDuration), fCueable(iCueable) {}
  TRef<IPlaylistItem> GetItem() override { return fItem; }
  TTimeValue GetDuration() override { return fDuration; }
  bool IsCueable() override { return fCueable; }
  // Empty until BuildFileDataSource fills it in after construction, since the constructor takes
  // only length and cueability.
  TRef<IPlaylistItem> fItem;

 private:
  TTimeValue fDuration;
  bool fCueable;
};

// A playback device that plays file data as a source of the data's length.
class TFakePlaybackDevice : public TUpdateObject, public TFakeLockerOps, public TFakeBuildOps {
 public:
  using TUpdateObject::TUpdateObject;
  std::string GetID() override { return "Fake"; }
  std::string GetDisplayName() override { return "Fake"; }
  std::string GetSummary() override { return "Fake device"; }
  // Turns fake data into a cueable source of the same length that refers back to its item.
  // IFileData has no length to ask for, so the data is cast to its concrete class, and data of
  // another class raises an exception instead of playing with a made-up length.
  TRef<IAudioSource> BuildFileDataSource(const TRef<IPlaylistItem>& iItem, const TRef<IFileData>& iData) override {
    auto* data = dynamic_cast<TFakeFileData*>(iData.get());
    if (!data) throw Exception("Unknown data");
    TRef<TFakeSource> source = CreateObject<TFakeSource>(fInstance, data->fDuration, true);
    source->fItem = iItem;
    return TRef<IAudioSource>(source);
  }
};

// A device assignment that knows one device for every node.
class TFakeDeviceConfig : public TUpdateObject, public virtual IAudioDeviceConfig {
 public:
  TFakeDeviceConfig(const TRef<IInstanceData>& iInstance, const TRef<IPlaybackDevice>& iDevice)
      : TUpdateObject(iInstance), fDevice(iDevice) {}
  void AddNode(TAudioDeviceType, const std::string&, const std::string&, const std::string&, const TGUID&,
               bool) override {}
  void DeleteNodesByPrefix(TAudioDeviceType, const std::string&) override {}
  int32_t GetNodeCount() override { return 0; }
  TDeviceConfigNodeInfo GetNode(int32_t) override { return {}; }
  // A new empty list each time: what a caller writes into it is not kept, and SetAssignment drops
  // its input as well.
  TRef<IStrings> GetAssignment(TAudioDeviceType) override { return TRef<IStrings>(new TStringsAdapter()); }
  void SetAssignment(TAudioDeviceType, const TRef<IStrings>&) override {}
  void SetSingleAssignment(TAudioDeviceType, const std::string&, const std::string&) override {}
  TRef<IAudioDevice> GetDefaultDevice(TAudioDeviceType) override { return TRef<IAudioDevice>(fDevice.get()); }
  TRef<INoAudioDevice> GetNoAudioDevice(TAudioDeviceType) override { return {}; }
  void UpdateDevices() override {}
  // Ignores the requested ID and leaves no trace in fAskedNodes; only GetPlaybackDevice records
  // its requests.
  TRef<IAudioDevice> GetAudioDevice(TAudioDeviceType, const std::string&) override {
    return TRef<IAudioDevice>(fDevice.get());
  }
  // Notes the ID before answering, so a test can check afterwards which nodes were asked for, in
  // order and with repeats. The answer is the same device whatever the ID, and an empty reference
  // if the fixture was built without one.
  TRef<IPlaybackDevice> GetPlaybackDevice(const std::string& iID) override {
    fAskedNodes.push_back(iID);
    return fDevice;
  }
  TRef<IPlaybackDeviceList> GetRegionDevices(const std::string&) override { return {}; }
  TRef<IRecordDevice> GetRecordDevice(const std::string&) override { return {}; }
  std::vector<std::string> fAskedNodes;

 private:
  TRef<IPlaybackDevice> fDevice;
};

class TItemTestInstance : public TTestInstance {
 public:
  // After construction: the registration hands out references to the instance.
  void Setup() {
    // The factory has to exist before the registrations below, which add classes to it; until
    // Setup has run, GetFactory returns an empty reference.
    fFactory = MakeRef<TFactory>(this);
    RegisterItemModelClasses(TRef<IFactory>(fFactory.get()));
    // The item classes come from the model, but the action list and its entries are the test
    // versions above, so items that create actions through the factory get objects without side
    // effects.
    fFactory->RegisterClass(IActionList::IID, ClassOf<TTestActionList>().CreateAdapter(), 0);
    fFactory->RegisterClass(IAction::IID, ClassOf<TTestAction>().CreateAdapter(), 0);
  }
  TRef<IFactory> GetFactory() override { return TRef<IFactory>(fFactory.get()); }
  TGlobalOptions GetOptions() override { return fOptions; }
  TTimeValue GetDefaultFadeDuration() override { return fDefaultFadeDuration; }
  std::string GetQMDFolder() override { return fQMDFolder; }
  TRef<IFileManager> GetFileManager() override { return fFileManager; }
  TRef<IAudioDeviceConfig> GetDeviceConfig() override { return fDeviceConfig; }
  // Looks up with find rather than the index operator, so asking for an unset repository item
  // gives an empty reference and adds no entry to the map.
  TRef<IPlaylistItem> GetRepositoryItem(TRepositoryItem iItem) override {
    auto it = fRepository.find(iItem);
    return it == fRepository.end() ? TRef<IPlaylistItem>() : it->second;
  }

  TRef<TFactory> fFactory;
  TGlobalOptions fOptions;  // none set unless a test sets them
  // Tests that count on a default fade get 3 unless they assign another value before the item
  // reads it.
  TTimeValue fDefaultFadeDuration = 3.0;
  std::string fQMDFolder;
  // Empty until a test assigns one, as is the device configuration below; items that need audio
  // services want both set first.
  TRef<IFileManager> fFileManager;
  TRef<IAudioDeviceConfig> fDeviceConfig;
  std::map<TRepositoryItem, TRef<IPlaylistItem>> fRepository;
};

inline TRef<TItemTestInstance> NewItemTestInstance() {
  // The reference is taken before Setup runs. Setup hands out further references to the instance,
  // and if none were held here, releasing the last of those could destroy the object in the middle
  // of its own setup.
  TRef<TItemTestInstance> instance(new TItemTestInstance());
  instance->Setup();
  return instance;
}

// A queue served on the posting thread that records what arrives.
class TChangeObserver {
 public:
  explicit TChangeObserver(const TRef<IInstanceData>& iInstance) : fDispatcher(iInstance->GetMessageDispatcher()) {
    // The callback captures this observer by address, so the observer has to stay where it is for
    // as long as the queue exists.
    fHandle = fDispatcher->CreateQueue([this](const TRef<IBaseMessage>& m) { fLog.Add(m); }, true);
  }
  // Deletes the queue while fLog still exists: members are destroyed only after this body, so the
  // callback's target outlives the queue.
  ~TChangeObserver() { fDispatcher->DeleteQueue(fHandle); }
  void Watch(IObservable* iObject) { iObject->AddObserver(fHandle); }
  TMessageLog& Log() { return fLog; }
  // The change bits of every message of that type, in order.
  std::vector<uint32_t> Bits(const std::string& iType) {
    std::vector<uint32_t> bits;
    for (auto& m : fLog.Messages())
      if (m->GetMessageType() == iType && m->GetDataCount() > 0) bits.push_back(m->GetData(0).AsCardinal());
    return bits;
  }

 private:
  TRef<IMessageDispatcher> fDispatcher;
  TMessageHandle fHandle = 0;
  TMessageLog fLog;
};

}  // namespace tessaron::test
