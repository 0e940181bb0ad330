// Fixtures of the exchange format tests: an instance with a configuration
// store and a database list, a music database held in memory, and a progress
// indicator that records what it is told.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "support/FakeDatabase.h"
#include "app/ConfigObject.h"
#include "app/DatabaseList.h"
#include "app/IniFileConfiguration.h"
#include "framework/DummyProgressIndicator.h"
#include "framework/PersistentStorage.h"
#include "framework/StringsAdapter.h"
#include "framework/VirtualClock.h"
#include "interfaces/Exceptions.h"
#include "model/FilePlaylistItem.h"
#include "model/PlaylistItemFactory.h"
#include "model/PlaylistTestSupport.h"
#include "support/TestSupport.h"

namespace tessaron::test {

// One item of the fake database.
struct TFakeDBItem {
  std::string ID;
  std::string ExternalID;
  std::string Title;
  std::string Artist;
  std::string Filename;  // empty: a dummy item
  TTimeValue Duration = 0;
};

// The program's own music database, as far as the exchange formats use it:
// items by ID or external ID, by file, the storages, the item list request,
// and the saved items.
class TFakeMusicDatabase : public TFakeDBConnectionBase {
 public:
  TESSARON_CLASS_ATTRIBUTES(TFakeMusicDatabase, .ID = "FakeMusicDatabase");
  using TFakeDBConnectionBase::TFakeDBConnectionBase;

  void SetActiveSync() override { SetActive(true); }
  std::string GetUniqueID() override { return "fake-db"; }
  TRef<IStandardAttributeList> GetStandardAttributes() override { return {}; }
  TDatabaseCapabilities GetCapabilities() override { return TDatabaseCapabilities{dcUpdateItem, dcReverseLookup}; }
  TRef<IPlaylist> GetPlaylist(TDateTime, int32_t) override { return {}; }

  TRef<IPlaylistItem> ReverseLookup(const std::string& iFilename) override {
    fLookups.push_back(iFilename);
    for (const TFakeDBItem& item : fItems)
      if (!item.Filename.empty() && item.Filename == iFilename) return Make(item);
    return {};
  }
  TRef<IPlaylistItem> CreatePlaylistItem(const std::string& iID) override {
    for (const TFakeDBItem& item : fItems)
      if (item.ID == iID) return Make(item);
    throw EMessage("Item " + iID + " not found");
  }
  void SavePlaylistItem(const TRef<IPlaylistItem>& iItem) override { fSaved.push_back(iItem); }

  TDBOptions GetOptions() override { return fOptions; }
  TRef<IPlaylistItem> CreatePlaylistItemEx(const std::string& iID, bool iExternal) override {
    if (!iExternal) return CreatePlaylistItem(iID);
    for (const TFakeDBItem& item : fItems)
      if (item.ExternalID == iID) return Make(item);
    throw EMessage("External item " + iID + " not found");
  }
  TRef<IStrings> GetStorages() override {
    TRef<IStrings> list(new TStringsAdapter());
    for (const auto& [name, folder] : fStorages) list->Add(name + "=" + folder);
    return list;
  }
  std::string GetStorageLocation(const std::string& iStorage) override {
    for (const auto& [name, folder] : fStorages)
      if (name == iStorage) return folder;
    throw EMessage("Invalid storage");
  }
  TRef<IPersistentStorage> ProcessRequest(const std::string& iMethod, const std::string& iURL,
                                          const TRef<IPersistentStorage>&, const TRef<IStrings>&) override {
    fRequests.push_back(iMethod + " " + iURL);
    std::string json = "[";
    for (size_t i = 0; i < fItems.size(); ++i) json += (i ? ",{\"_id\":\"" : "{\"_id\":\"") + fItems[i].ID + "\"}";
    return PersistentStorageFromJSON(json + "]");
  }

  std::vector<TFakeDBItem> fItems;
  std::vector<std::pair<std::string, std::string>> fStorages;
  TDBOptions fOptions;
  std::vector<TRef<IPlaylistItem>> fSaved;
  std::vector<std::string> fLookups;
  std::vector<std::string> fRequests;

 private:
  TRef<IPlaylistItem> Make(const TFakeDBItem& iItem) {
    const TRef<IInstanceData> instance = fInstance;
    TRef<IPlaylistItem> item = iItem.Filename.empty()
                                   ? CreatePlaylistItemByClassID(instance, "Dummy")
                                   : TRef<IPlaylistItem>(CreateFilePlaylistItem(instance, iItem.Filename, {}).get());
    item->SetTitle(iItem.Title);
    item->SetArtist(iItem.Artist);
    item->SetDuration(iItem.Duration);
    item->SetExternalID(iItem.ExternalID);
    item->SetDatabase(GetUniqueID());
    item->SetDatabaseID(iItem.ID);
    return item;
  }
};

class TExchangeTestInstance : public TPlaylistTestInstance {
 public:
  void Setup() {
    TPlaylistTestInstance::Setup();
    std::filesystem::create_directories(fRoot.Path() / "config");
    fConfig = MakeRef<TIniFileConfiguration>((fRoot.Path() / "config").string());
  }
  // Before the instance goes: the services hold it.
  void TearDown() {
    fDatabases = nullptr;
    fConfig = nullptr;
  }
  TRef<IConfiguration> GetConfig() override { return fConfig; }
  TRef<IDatabaseList> GetDatabases() override { return fDatabases; }

  TTempDir fRoot;
  TRef<IConfiguration> fConfig;
  TRef<IDatabaseList> fDatabases;
};

// Records titles, current items and steps; answers SkipRetryAbort through
// fAnswer and cancels itself after fCancelAfter steps (when above 0).
class TRecordingProgress : public TDummyProgressIndicator {
 public:
  void SetMax(int32_t iValue) override { fMax = iValue; }
  void StepIt() override {
    ++fSteps;
    if (fCancelAfter > 0 && fSteps >= fCancelAfter) Cancel();
  }
  void StartProgress() override { ++fStarts; }
  void StopProgress() override { ++fStops; }
  void SetTitle(const std::string& iValue) override { fTitles.push_back(iValue); }
  void SetCurrentItem(const std::string& iValue) override { fCurrentItems.push_back(iValue); }
  TSkipRetryAbort SkipRetryAbort(const std::string& iMessage) override {
    fQuestions.push_back(iMessage);
    return fAnswer ? fAnswer(iMessage) : srtSkip;
  }

  int32_t fMax = -1;
  int32_t fSteps = 0;
  int32_t fStarts = 0;
  int32_t fStops = 0;
  int32_t fCancelAfter = 0;
  std::vector<std::string> fTitles;
  std::vector<std::string> fCurrentItems;
  std::vector<std::string> fQuestions;
  std::function<TSkipRetryAbort(const std::string&)> fAnswer;
};

// The fixture: an exchange instance, a virtual clock at 11:58 on the test
// day and a temporary folder.
class ExchangeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fInstance = TRef<TExchangeTestInstance>(new TExchangeTestInstance());
    fInstance->Setup();
    InstallFileItemCreator(fInstance->GetFactory());
  }
  void TearDown() override {
    fInstance->TearDown();
    fInstance = nullptr;
  }
  TRef<IInstanceData> Instance() { return TRef<IInstanceData>(fInstance.get()); }
  // A new fake database; with iListed it is also the instance's only configured database.
  TRef<TFakeMusicDatabase> NewDatabase(bool iListed = false) {
    TRef<TFakeMusicDatabase> database = CreateObject<TFakeMusicDatabase>(Instance());
    if (iListed) {
      fInstance->fDatabases = TRef<IDatabaseList>(CreateObject<TDatabaseList>(Instance()).get());
      fInstance->fDatabases->Add(TRef<IInterface>(static_cast<IDatabase*>(database.get())));
    }
    return database;
  }
  TRef<TRecordingProgress> NewProgress() { return TRef<TRecordingProgress>(new TRecordingProgress()); }
  std::string Write(const std::string& iName, const std::string& iBytes) {
    const std::string path = fDir / iName;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    WriteFileBytes(path, iBytes);
    return path;
  }

  TVirtualClockScope fClock{1000000, At(11, 58, 0)};
  TRef<TExchangeTestInstance> fInstance;
  TTempDir fDir;
};

// Lines joined with CR LF, the last one too.
inline std::string Lines(std::initializer_list<std::string> iLines) {
  std::string text;
  for (const std::string& line : iLines) text += line + "\r\n";
  return text;
}

}  // namespace tessaron::test
