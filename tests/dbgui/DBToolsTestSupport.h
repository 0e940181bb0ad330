// The world of the library tools (storage synchronisation, file import,
// mass edit): a library as a real SQLite file or on the loopback
// PostgreSQL server, with a storage in a temporary folder, WAV files the
// tests write, file items with durations and auto cue.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/BaseModule.h"
#include "app/FileManager.h"
#include "audio/AudioFileTestSupport.h"
#include "audio/FileEncoder.h"
#include "audio/FileTypeHandlers.h"
#include "db/LocalDBConnection.h"
#include "devices/AutoCue.h"
#include "framework/StringsAdapter.h"
#include "gui/DatabaseBrowserTestSupport.h"
#include "model/FilePlaylistItem.h"

namespace tessaron::test {

class TDBToolsTestInstance : public TDatabaseBrowserTestInstance {
 public:
  TRef<IStrings> GetSupportedFileExtensions() override {
    TRef<IStrings> result(new TStringsAdapter());
    for (const char* extension : {".flac", ".mp3", ".wav"}) result->Add(extension);
    return result;
  }
  TRef<IFileManager> GetFileManager() override { return fFileManager; }
  TRef<IFileManager> fFileManager;
};

// 1 s of silence, then a tone: auto cue puts the cue-in at 1 s.
inline bool WriteSong(const std::filesystem::path& iPath, double iSeconds = 3) {
  constexpr uint32_t kRate = 8000;
  std::filesystem::create_directories(iPath.parent_path());
  return WritePCMWav(iPath.string(), kRate, 1, uint32_t(iSeconds * kRate), [](uint32_t f, uint16_t) {
    return f < kRate ? 0.0 : 0.5 * ((f % 2) ? 1.0 : -1.0);
  });
}

class DBToolsFixture : public ::testing::TestWithParam<TBrowserDBKind> {
 protected:
  void SetUp() override {
    fInstance = TRef<TDBToolsTestInstance>(new TDBToolsTestInstance());
    fInstance->Start();
    RegisterBassFileTypeHandler(fInstance->GetFactory());
    InstallFileItemCreator(fInstance->GetFactory());
    RegisterBassFileEncoder(fInstance->GetFactory());
    RegisterBassFileEncoderSettings(fInstance->GetFactory());
    // Files are read for conversions through the program's file access.
    // Made as the program makes it: a bare new never ends its construction,
    // and the object was never freed.
    TRef<TFileManager> files = CreateObject<TFileManager>(Inst());
    fInstance->fFileManager = TRef<IFileManager>(files.get());
    TRef<TModuleList> modules(new TModuleList());
    fInstance->fModules = TRef<IModuleList>(modules.get());
    fAutoCue = CreateObject<TAutoCueModule>(Inst());
    modules->Add(TRef<IModule>(fAutoCue.get()));
    fAutoCue->Initialize();
    std::string reason;
    fLibrary = TBrowserTestLibrary::Create(GetParam(), Inst(), reason);
    if (!fLibrary) GTEST_SKIP() << reason;
    fDatabases = CreateObject<TDatabaseList>(Inst());
    fInstance->fDatabases = TRef<IDatabaseList>(fDatabases.get());
    fDB = fLibrary->NewConnection("Music Library");
    fDatabases->Add(TRef<IInterface>(static_cast<IDatabase*>(fDB.get())));
    Connect();
    TRef<IPersistentObject> storage = PersistentStorageFromJSON("{}")->AsObject();
    storage->SetString("Name", "Archive");
    storage->SetString("DefaultLocation", Storage().string() + "/");
    fStorageID = fDB->ProcessRequest("POST", "/storages/", TRef<IPersistentStorage>(storage.get()), nullptr)
                     ->AsObject()
                     ->FindString("_id", "");
    // The connection reads the storages' places when it connects.
    fDB->SetActive(false);
    ProcessEventsUntil([&] { return fDB->GetState() == dsDisconnected; });
    Connect();
    fFolder = Folder("New Arrivals");
  }
  void TearDown() override {
    CloseWindows();
    if (fDB) {
      fDB->SetActive(false);
      ProcessEventsUntil([&] { return fDB->GetState() == dsDisconnected; });
    }
    if (fInstance) {
      fInstance->fDatabases = nullptr;
      fInstance->fModules = nullptr;
      fInstance->fFileManager = nullptr;
    }
    fDB = nullptr;
    fDatabases = nullptr;
    fLibrary.reset();
    fAutoCue = nullptr;
  }
  virtual void CloseWindows() {}
  TRef<IInstanceData> Inst() { return TRef<IInstanceData>(fInstance.get()); }
  TRef<ILocalDBConnection> Local() { return Supports<ILocalDBConnection>(fDB); }
  std::filesystem::path Storage() { return fStorageDir.Path(); }
  void Connect() {
    fDB->SetActive(true);
    // Connecting reads the library's places and checks its indices: on a
    // loaded two-core machine with a server of its own per test program that
    // took over twenty seconds once, so it gets two minutes.
    ASSERT_TRUE(ProcessEventsUntil([&] { return fDB->GetState() == dsConnected; }, 120000)) << fDB->GetErrorMessage();
  }
  std::string Folder(const std::string& iName) {
    TRef<IPersistentObject> doc = PersistentStorageFromJSON("{}")->AsObject();
    doc->SetString("Name", iName);
    doc->SetString("Parent", "root");
    return fDB->ProcessRequest("POST", "/folders/", TRef<IPersistentStorage>(doc.get()), nullptr)
        ->AsObject()
        ->FindString("_id", "");
  }
  // An item of the storage for a relative name (the file need not exist).
  std::string StoredItem(const std::string& iRelative, const std::string& iTitle = {}) {
    TRef<IPlaylistItem> item = CreatePlaylistItemByClassID(Inst(), "File");
    item->SetTitle(iTitle.empty() ? iRelative : iTitle);
    item->SetArtist("Archive Artist");
    item->SetDuration(180);
    item->SetItemType(pitMusic);
    item->AsFile()->SetFilename((Storage() / iRelative).string());
    return fDB->SavePlaylistItemEx(item, {soAddItem}, fFolder)->GetDatabaseID();
  }
  // The stored names of the storage, sorted.
  std::vector<std::string> StoredNames() {
    TRef<IStrings> names, ids;
    Local()->GetFilenamesForStorage(fStorageID, names, ids);
    std::vector<std::string> result;
    for (int32_t i = 0; i < names->GetCount(); ++i) result.push_back(names->GetItem(i));
    return result;
  }
  int ItemCount() {
    TRef<IStrings> parameters(new TStringsAdapter());
    parameters->SetValue("limit", "1");
    return int(fDB->ProcessRequest("GET", "/items/", nullptr, parameters)->AsObject()->FindNumber("Count", -1));
  }

  TRef<TDBToolsTestInstance> fInstance;
  TRef<TAutoCueModule> fAutoCue;
  std::unique_ptr<TBrowserTestLibrary> fLibrary;
  TRef<TDatabaseList> fDatabases;
  TRef<IDBConnection> fDB;
  TTempDir fStorageDir;
  std::string fStorageID, fFolder;
};

}  // namespace tessaron::test
