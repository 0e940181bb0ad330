// The playlist generator and its action under test: an own database
// connection on a real SQLite file or on a database of the loopback
// PostgreSQL server (through a login of the admin role), and helpers that
// fill its library: songs, folders, restrictions, templates, assignments
// and hours played before.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "app/DatabaseList.h"
#include "db/DBPlaylistGenerator.h"
#include "db/DBSchema.h"
#include "db/DBTemplate.h"
#include "db/DBTestSupport.h"
#include "db/OwnDatabaseTestSupport.h"
#include "framework/PersistentStorage.h"
#include "framework/StringsAdapter.h"
#include "framework/TimeHelpers.h"
#include "framework/VirtualClock.h"
#include "model/Playlist.h"
#include "model/PlaylistItemFactory.h"

namespace tessaron::test {

// The own database test instance with a list of configured databases, so
// that actions find the connection by its unique ID.
class TGeneratorTestInstance : public TOwnDBTestInstance {
 public:
  TRef<IDatabaseList> GetDatabases() override { return fDatabases; }
  TRef<IDatabaseList> fDatabases;
};

class GeneratorTestBase : public ::testing::TestWithParam<TDBKind> {
 protected:
  void SetUp() override {
    std::string reason;
    fDatabase = TTestDatabase::Create(GetParam(), reason);
    if (!fDatabase) GTEST_SKIP() << reason;
    // Only once the test server runs: its start waits on the program's clock.
    fClock = std::make_unique<TVirtualClockScope>(1000000, Monday(14) + 20 / 1440.0);
    std::string definition = fDatabase->Definition();
    if (GetParam() == TDBKind::PostgreSQL) {
      // A studio login of the admin role: the server's superuser holds no level.
      static std::atomic<int> counter{0};
      GrantDatabasePermissions(*fDatabase->Connection(), TSQLDialect::PostgreSQL);
      fLogin = "generator_" + std::to_string(getpid()) + "_" + std::to_string(++counter);
      fDatabase->Exec("DROP ROLE IF EXISTS " + fLogin);
      fDatabase->Exec("CREATE ROLE " + fLogin + " LOGIN");
      fDatabase->Exec("GRANT tessaron_admin TO " + fLogin);
      definition.replace(definition.find("User_Name=postgres"), std::string("User_Name=postgres").size(),
                         "User_Name=" + fLogin);
    }
    fInstance = TRef<TGeneratorTestInstance>(new TGeneratorTestInstance());
    fInstance->Setup();
    fConnection = CreateObject<TTestServerConnection>(Inst());
    fConnection->fDefinition = definition;
    fConnection->SetDatabaseID(fDatabase->Scalar("SELECT value FROM config WHERE name='dbid'"));
    // Listed before it connects: a list takes its entries' activity over.
    fInstance->fDatabases = TRef<IDatabaseList>(CreateObject<TDatabaseList>(Inst()).get());
    fInstance->fDatabases->Add(TRef<IInterface>(static_cast<IDatabase*>(fConnection.get())));
    fConnection->SetActiveSync();
    ASSERT_EQ(fConnection->GetState(), dsConnected) << fConnection->GetErrorMessage();
    fDB = TRef<IDBConnection>(fConnection);
  }
  void TearDown() override {
    if (!fInstance) return;
    fDB = nullptr;
    fInstance->fDatabases = nullptr;
    if (fConnection) fConnection->SetActive(false);
    fConnection = nullptr;
    fInstance->TearDown();
    fClock.reset();
    if (!fLogin.empty()) {
      fDatabase->Exec("DROP OWNED BY " + fLogin);
      fDatabase->Exec("DROP ROLE IF EXISTS " + fLogin);
    }
  }
  TRef<IInstanceData> Inst() { return TRef<IInstanceData>(fInstance); }

  TRef<IPersistentStorage> Send(const std::string& iMethod, const std::string& iURL, const std::string& iJSON = {}) {
    return fDB->ProcessRequest(iMethod, iURL, iJSON.empty() ? nullptr : PersistentStorageFromJSON(iJSON), nullptr);
  }
  static std::string Quoted(const std::string& iText) { return "\"" + iText + "\""; }

  // A song of the library; answers its ID.
  std::string AddSong(const std::string& iArtist, const std::string& iTitle, double iDuration = 180,
                      TPlaylistItemType iType = pitMusic, const std::vector<std::string>& iAttributes = {}) {
    TRef<IPlaylistItem> item = CreatePlaylistItemByClassID(Inst(), "File");
    item->SetArtist(iArtist);
    item->SetTitle(iTitle);
    item->SetDuration(iDuration);
    item->SetItemType(iType);
    for (const std::string& a : iAttributes) item->GetAttributes()->Add(a);
    item->AsFile()->SetFilename("http://radio.example/" + std::to_string(++fSongCounter) + ".mp3");
    return fDB->SavePlaylistItemEx(item, {soAddItem}, "")->GetDatabaseID();
  }
  // A new top-level folder holding the items; answers its ID.
  std::string AddFolder(const std::string& iName, const std::vector<std::string>& iItems) {
    const std::string id =
        Send("POST", "/folders/", "{\"Name\":" + Quoted(iName) + "}")->AsObject()->FindString("_id", "");
    if (!iItems.empty()) {
      std::string array;
      for (const std::string& item : iItems) array += (array.empty() ? "" : ",") + Quoted(item);
      Send("POST", "/folders/" + id + "/items/", "[" + array + "]");
    }
    return id;
  }
  // Stores a template; answers its ID (the newest of the list: the
  // template's own document carries none).
  std::string AddTemplate(const TRef<IDBTemplate>& iTemplate) {
    Send("POST", "/hourtemplates/", iTemplate->Save(0)->AsJSon(false, false));
    TRef<IPersistentArray> list = Send("GET", "/hourtemplates/")->AsArray();
    int64_t newest = 0;
    for (int32_t i = 0; i < list->GetCount(); ++i)
      newest = std::max<int64_t>(newest, std::stoll(list->GetItem(i)->AsObject()->FindString("_id", "0")));
    return std::to_string(newest);
  }
  TRef<TDBTemplate> NewTemplate(const std::string& iName) {
    TRef<TDBTemplate> t = CreateObject<TDBTemplate>(Inst());
    t->SetName(iName);
    return t;
  }
  TRef<IRandomDBTemplateItem> AddRandom(const TRef<TDBTemplate>& iTemplate, const std::string& iFolder, bool iFixed,
                                        bool iOptional = false) {
    TRef<TRandomDBTemplateItem> item = CreateObject<TRandomDBTemplateItem>(Inst());
    item->SetFolder(iFolder);
    item->SetFixed(iFixed);
    item->SetOptional(iOptional);
    iTemplate->Add(TRef<IInterface>(static_cast<IRandomDBTemplateItem*>(item.get())));
    return TRef<IRandomDBTemplateItem>(item);
  }
  TRef<ISpecificDBTemplateItem> AddSpecific(const TRef<TDBTemplate>& iTemplate, const std::string& iItem,
                                            bool iFixed = true) {
    TRef<TSpecificDBTemplateItem> item = CreateObject<TSpecificDBTemplateItem>(Inst());
    item->SetItem(iItem);
    item->SetFixed(iFixed);
    iTemplate->Add(TRef<IInterface>(static_cast<ISpecificDBTemplateItem*>(item.get())));
    return TRef<ISpecificDBTemplateItem>(item);
  }
  template <class T>
  TRef<T> AddItemOf(const TRef<TDBTemplate>& iTemplate, bool iFixed = true) {
    TRef<T> item = CreateObject<T>(Inst());
    item->SetFixed(iFixed);
    iTemplate->Add(TRef<IInterface>(static_cast<IDBTemplateItem*>(item.get())));
    return item;
  }
  // The hour of iSlot holds these items (so they count as played then).
  void SaveHour(TDateTime iSlot, const std::vector<std::string>& iItems, int32_t iSubPlaylist = 0) {
    TRef<IPlaylist> playlist = CreatePlaylist(Inst());
    for (const std::string& id : iItems) playlist->Add(TRef<IInterface>(fDB->CreatePlaylistItem(id)));
    fDB->SavePlaylist(iSlot, iSubPlaylist, playlist);
  }
  // "artist - title" of every entry.
  static std::vector<std::string> Entries(const TRef<IPlaylist>& iPlaylist) {
    std::vector<std::string> result;
    for (int32_t i = 0; i < iPlaylist->GetCount(); ++i)
      result.push_back(iPlaylist->GetItem(i)->GetArtist() + " - " + iPlaylist->GetItem(i)->GetTitle());
    return result;
  }
  static std::vector<std::string> IDs(const TRef<IPlaylist>& iPlaylist) {
    std::vector<std::string> result;
    for (int32_t i = 0; i < iPlaylist->GetCount(); ++i) result.push_back(iPlaylist->GetItem(i)->GetDatabaseID());
    return result;
  }
  static std::vector<std::string> Lines(const TRef<IStrings>& iList) {
    std::vector<std::string> result;
    for (int32_t i = 0; i < iList->GetCount(); ++i) result.push_back(iList->GetItem(i));
    return result;
  }
  // Monday, 14 December 2026, at iHour.
  static TDateTime Monday(int iHour) { return EncodeDateTime(2026, 12, 14, 0, 0, 0, 0) + iHour / 24.0; }

  // Monday, 14 December 2026, 14:20.
  std::unique_ptr<TVirtualClockScope> fClock;
  std::unique_ptr<TTestDatabase> fDatabase;
  std::string fLogin;
  TRef<TGeneratorTestInstance> fInstance;
  TRef<TTestServerConnection> fConnection;
  TRef<IDBConnection> fDB;
  int fSongCounter = 0;
};

}  // namespace tessaron::test
