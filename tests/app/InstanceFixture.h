// Shared pieces of the application instance tests: an instance on a
// temporary root folder, message collectors, and small fakes of the services
// of other subsystems (factory, log interfaces, audio devices, clients).
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/ConfigObject.h"
#include "app/TessaronInstance.h"
#include "framework/ConfigStringList.h"
#include "framework/MessageQueue.h"
#include "framework/UpdateObject.h"
#include "interfaces/Exceptions.h"
#include "interfaces/Factory.h"
#include "interfaces/Logger.h"
#include "interfaces/PlaylistItem.h"
#include "support/FakeAudio.h"
#include "support/TestInstance.h"
#include "support/TestSupport.h"

namespace tessaron::test {

// A root folder with a "config" folder; ini files are written before the
// instance is made.
class TInstanceFixture {
 public:
  TInstanceFixture() { std::filesystem::create_directories(fRoot.Path() / "config"); }
  ~TInstanceFixture() { Release(); }

  std::string Root() const { return fRoot.Path().string(); }
  std::filesystem::path Path(const std::string& iName) const { return fRoot.Path() / iName; }
  // Writes config/<iCategory>.ini.
  void WriteConfig(const std::string& iCategory, const std::string& iText) {
    WriteFileBytes(fRoot.Path() / "config" / (iCategory + ".ini"), iText);
  }

  TRef<TTessaronInstance>& New(TInstanceServiceCreators iCreators = {}, const std::string& iMode = "") {
    Release();
    fInstance = TTessaronInstance::New(Root(), iMode, std::move(iCreators));
    return fInstance;
  }
  TRef<TTessaronInstance>& Instance() { return fInstance; }
  void Release() {
    if (fInstance) fInstance->Finalize();
    fInstance = nullptr;
  }

 private:
  TTempDir fRoot;
  TRef<TTessaronInstance> fInstance;
};

// A queue of the instance (served by the dispatch thread) that keeps what it
// receives from the object it observes.
class TCollector {
 public:
  TCollector(const TRef<IInstanceData>& iInstance, const TRef<IObservable>& iObserved)
      : fQueue(std::make_unique<TDefaultMessageQueue>(iInstance, "TCollector")), fObserved(iObserved) {
    fQueue->SetOnMessage([this](const TRef<IBaseMessage>& m) { fLog.Add(m); });
    if (fObserved) fObserved->AddObserver(fQueue->GetHandle());
  }
  ~TCollector() {
    if (fObserved) fObserved->RemoveObserver(fQueue->GetHandle());
  }
  TMessageLog& Log() { return fLog; }
  TMessageHandle Handle() const { return fQueue->GetHandle(); }
  // The types received, leaving out those in iIgnore.
  std::vector<std::string> Types(const std::vector<std::string>& iIgnore = {}) {
    std::vector<std::string> result;
    for (auto& t : fLog.Types())
      if (std::find(iIgnore.begin(), iIgnore.end(), t) == iIgnore.end()) result.push_back(t);
    return result;
  }
  // Waits until a message of that type came (real time, generously).
  bool WaitForType(const std::string& iType, int iSeconds = 20) {
    for (int i = 0; i < iSeconds * 100; ++i) {
      for (auto& t : fLog.Types())
        if (t == iType) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

 private:
  TMessageLog fLog;
  std::unique_ptr<TMessageQueue> fQueue;
  TRef<IObservable> fObserved;
};

// A registry that answers from a fixed table (the real one belongs to the
// item model).
class TFakeFactory : public TInterfacedObject, public virtual IFactory {
 public:
  explicit TFakeFactory(IInstanceData* iInstance) : fInstance(iInstance) {}
  TFactoryClassList GetClasses(const TGUID& iGUID) override {
    std::lock_guard g(fLock);
    auto it = fClasses.find(iGUID);
    return it == fClasses.end() ? TFactoryClassList() : it->second;
  }
  TRef<IInterface> CreateObject(const TGUID& iGUID, int32_t iIndex) override {
    return GetClasses(iGUID).at(size_t(iIndex))->CreateInstance(TRef<IInstanceData>(fInstance));
  }
  void RegisterClass(const TGUID& iGUID, const TRef<IFactoryClass>& iClass, int32_t iPriority) override {
    std::lock_guard g(fLock);
    fClasses[iGUID].push_back(iClass);
  }

 private:
  IInstanceData* fInstance;
  std::mutex fLock;
  std::map<TGUID, TFactoryClassList> fClasses;
};

// A class adapter made of a class ID and a constructor.
class TFakeClass : public TInterfacedObject, public virtual IFactoryClass {
 public:
  using TMake = std::function<TRef<IInterface>(const TRef<IInstanceData>&)>;
  TFakeClass(std::string iClassID, TMake iMake) : fClassID(std::move(iClassID)), fMake(std::move(iMake)) {}
  std::string GetClassID() override { return fClassID; }
  std::string GetClassDescription() override { return fClassID; }
  std::string GetClassTypeDescription() override { return {}; }
  std::string GetClassCategory() override { return {}; }
  int32_t GetClassPriority() override { return 0; }
  void InitializeClass(const TRef<IInstanceData>&) override {}
  TRef<IInterface> CreateInstance(const TRef<IInstanceData>& iInstance) override { return fMake(iInstance); }
  TRef<IInterface> CreateInstanceWithParameters(const TRef<IInstanceData>& iInstance, const TVariantArray&) override {
    return fMake(iInstance);
  }

 private:
  std::string fClassID;
  TMake fMake;
};

// Records the calls of every fake log interface, from any thread.
struct TLogCalls {
  std::mutex Lock;
  std::vector<std::string> Calls;
  void Add(const std::string& iCall) {
    std::lock_guard g(Lock);
    Calls.push_back(iCall);
  }
  std::vector<std::string> Get() {
    std::lock_guard g(Lock);
    return Calls;
  }
};

// A log interface that records its calls ("Name start <id>") and raises
// when its configuration says "Fail=on".
class TFakeLogInterface : public TConfigObject, public virtual ILogInterface {
  TESSARON_PERSISTENT_FIELDS(TFakeLogInterface, TConfigObject,
                             PersistentField(&TFakeLogInterface::fName, PersistentStringAttribute("Name", "Fake")),
                             PersistentField(&TFakeLogInterface::fFail, PersistentOnOffAttribute("Fail", false)));

 public:
  TFakeLogInterface(const TRef<IInstanceData>& iInstance, std::shared_ptr<TLogCalls> iCalls)
      : TConfigObject(iInstance), fCalls(std::move(iCalls)) {}
  void StartLog(const TRef<IPlaylistItem>&, uint8_t iRegion, const std::string& iUniqueID) override {
    fCalls->Add(Name() + " start " + iUniqueID + " " + std::to_string(iRegion));
    if (Fails()) throw EMessage("cannot write");
  }
  void StopLog(const TRef<IPlaylistItem>&, uint8_t iRegion, double iDuration, const std::string& iUniqueID) override {
    fCalls->Add(Name() + " stop " + iUniqueID + " " + std::to_string(iRegion) + " " +
                std::to_string(int(iDuration * 10 + 0.5)));
    if (Fails()) throw EMessage("cannot write");
  }

 protected:
  std::string DoGetCaption() override { return fName; }

 private:
  std::string Name() {
    BeginRead();
    std::string name = fName;
    EndRead();
    return name;
  }
  bool Fails() {
    BeginRead();
    bool fail = fFail;
    EndRead();
    return fail;
  }

  std::shared_ptr<TLogCalls> fCalls;
  std::string fName = "Fake";
  bool fFail = false;
};

// Audio devices: real playback and record devices and the no-audio devices.
class TFakeDevice : public TUpdateObject, public TFakeLockerOps {
 public:
  TFakeDevice(const TRef<IInstanceData>& iInstance, std::string iID) : TUpdateObject(iInstance), fID(std::move(iID)) {}
  std::string GetID() override { return fID; }
  std::string GetDisplayName() override { return fID; }
  std::string GetSummary() override { return fID; }

 private:
  std::string fID;
};

class TFakeCardPlaybackDevice : public TFakeDevice, public TFakeBuildOps {
 public:
  using TFakeDevice::TFakeDevice;
};
// The record operations of the fakes: nothing is captured.
class TFakeRecordOps : public virtual IRecordDevice {
 public:
  void Acquire() override {}
  void Release() override {}
  int32_t GetSamplerate() override { return 44100; }
  int32_t GetChannelCount() override { return 2; }
  TSampleFormat GetSampleFormat() override { return sfFloat; }
  void StartRecordingToStreamData(const TRef<IWritableFileData>&) override {}
  void StopRecordingToStreamData(const TRef<IWritableFileData>&) override {}
};
class TFakeRecordDevice : public TFakeDevice, public TFakeRecordOps {
 public:
  using TFakeDevice::TFakeDevice;
};
class TFakeNoAudioPlaybackDevice : public TFakeDevice, public TFakeBuildOps, public virtual INoAudioDevice {
 public:
  using TFakeDevice::TFakeDevice;
};
class TFakeNoAudioRecordDevice : public TFakeDevice, public TFakeRecordOps, public virtual INoAudioDevice {
 public:
  using TFakeDevice::TFakeDevice;
};

// The messages of the instance's log entries, oldest first.
inline std::vector<std::string> LogMessages(const TRef<IInstanceData>& iInstance) {
  std::vector<std::string> result;
  TRef<ILogEntryList> entries = iInstance->GetLogger()->GetEntries();
  for (int32_t i = 0; i < entries->GetCount(); ++i) result.push_back(entries->GetItem(i)->GetMessage());
  return result;
}

}  // namespace tessaron::test
