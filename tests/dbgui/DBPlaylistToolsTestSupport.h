// The database window's tools for many hours under test: the GUI test
// instance with the playlist classes, the templates, the day-playlist
// importers and the playlist exporters registered, and the own database
// on a real SQLite file or on a database of the loopback PostgreSQL server
// (through a login of the admin role), with helpers that fill its library,
// its templates, their hour assignments and its hours.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "db/DBSchema.h"
#include "db/DBTemplate.h"
#include "db/DBTestSupport.h"
#include "db/OwnDatabaseTestSupport.h"
#include "db/exchange/DayPlaylistImporters.h"
#include "dbgui/DBGUITestSupport.h"
#include "framework/PersistentStorage.h"
#include "framework/StringsAdapter.h"
#include "framework/TimeHelpers.h"
#include "framework/VirtualClock.h"
#include "model/Playlist.h"
#include "model/PlaylistItemFactory.h"
#include "model/QXPPlaylistStorage.h"

namespace tessaron::test {

// The test server's connection, at a user level the test chooses.
class TLevelTestConnection : public TTestServerConnection {
 public:
  using TTestServerConnection::TTestServerConnection;
  TDBUserLevel GetUserLevel() override { return fLevel ? *fLevel : TTestServerConnection::GetUserLevel(); }
  std::optional<TDBUserLevel> fLevel;
};

class DBPlaylistToolsTest : public ::testing::TestWithParam<TDBKind> {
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
      fLogin = "tools_" + std::to_string(getpid()) + "_" + std::to_string(++counter);
      fDatabase->Exec("DROP ROLE IF EXISTS " + fLogin);
      fDatabase->Exec("CREATE ROLE " + fLogin + " LOGIN");
      fDatabase->Exec("GRANT tessaron_admin TO " + fLogin);
      definition.replace(definition.find("User_Name=postgres"), std::string("User_Name=postgres").size(),
                         "User_Name=" + fLogin);
    }
    fInstance = NewGUITestInstance();
    TRef<IFactory> factory = fInstance->GetFactory();
    RegisterItemModelClasses(factory);
    RegisterDBTemplateClasses(factory);
    RegisterQXPPlaylistStorages(factory);
    RegisterDayPlaylistImporters(factory);
    fConnection = CreateObject<TLevelTestConnection>(Inst());
    fConnection->fDefinition = definition;
    fConnection->SetDatabaseID(fDatabase->Scalar("SELECT value FROM config WHERE name='dbid'"));
    fConnection->SetActiveSync();
    ASSERT_EQ(fConnection->GetState(), dsConnected) << fConnection->GetErrorMessage();
    fDB = TRef<IDBConnection>(fConnection);
  }
  void TearDown() override {
    if (!fInstance) return;
    fDB = nullptr;
    if (fConnection) fConnection->SetActive(false);
    fConnection = nullptr;
    fInstance = nullptr;
    fClock.reset();
    if (!fLogin.empty()) {
      fDatabase->Exec("DROP OWNED BY " + fLogin);
      fDatabase->Exec("DROP ROLE IF EXISTS " + fLogin);
    }
  }
  TRef<IInstanceData> Inst() { return TRef<IInstanceData>(fInstance); }
  TRef<IConfiguration> Config() { return fInstance->GetConfig(); }

  TRef<IPersistentStorage> Send(const std::string& iMethod, const std::string& iURL, const std::string& iJSON = {}) {
    return fDB->ProcessRequest(iMethod, iURL, iJSON.empty() ? nullptr : PersistentStorageFromJSON(iJSON), nullptr);
  }
  static std::string Quoted(const std::string& iText) { return "\"" + iText + "\""; }

  // Sub-playlists named with their target durations in seconds.
  void SubPlaylists(const std::vector<std::pair<std::string, int>>& iList, const std::string& iGroup = {}) {
    std::string array;
    for (const auto& [name, target] : iList)
      array += std::string(array.empty() ? "" : ",") + "{\"Name\":" + Quoted(name) +
               ",\"TargetDuration\":" + std::to_string(target) +
               (iGroup.empty() || name == iList.front().first ? "" : ",\"Group\":" + Quoted(iGroup)) + "}";
    Send("PUT", "/subplaylists/", "[" + array + "]");
  }
  // A song of the library; answers its ID.
  std::string AddSong(const std::string& iArtist, const std::string& iTitle, double iDuration = 180) {
    TRef<IPlaylistItem> item = CreatePlaylistItemByClassID(Inst(), "File");
    item->SetArtist(iArtist);
    item->SetTitle(iTitle);
    item->SetDuration(iDuration);
    item->SetItemType(pitMusic);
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
  // A template of iCount random picks from a folder; answers its ID.
  std::string AddTemplate(const std::string& iName, const std::string& iFolder, int iCount = 3) {
    TRef<TDBTemplate> t = CreateObject<TDBTemplate>(Inst());
    t->SetName(iName);
    for (int i = 0; i < iCount; ++i) {
      TRef<TRandomDBTemplateItem> item = CreateObject<TRandomDBTemplateItem>(Inst());
      item->SetFolder(iFolder);
      item->SetFixed(true);
      t->Add(TRef<IInterface>(static_cast<IRandomDBTemplateItem*>(item.get())));
    }
    Send("POST", "/hourtemplates/", t->Save(0)->AsJSon(false, false));
    TRef<IPersistentArray> list = Send("GET", "/hourtemplates/")->AsArray();
    for (int32_t i = 0; i < list->GetCount(); ++i)
      if (list->GetItem(i)->AsObject()->FindString("Name", "") == iName)
        return list->GetItem(i)->AsObject()->FindString("_id", "");
    return {};
  }
  struct TAssignment {
    int Day;
    int Hour;
    std::string Template;
  };
  void Assign(int32_t iSubPlaylist, const std::vector<TAssignment>& iPlan) {
    std::string array;
    for (const TAssignment& a : iPlan)
      array += std::string(array.empty() ? "" : ",") + "{\"Day\":" + std::to_string(a.Day) +
               ",\"Hour\":" + std::to_string(a.Hour) + ",\"Template\":" + Quoted(a.Template) + "}";
    Send("PUT", "/hourtemplateassignments/" + std::to_string(iSubPlaylist), "[" + array + "]");
  }
  // The hour of iSlot holds these items.
  void SaveHour(TDateTime iSlot, const std::vector<std::string>& iItems, int32_t iSubPlaylist = 0) {
    TRef<IPlaylist> playlist = CreatePlaylist(Inst());
    for (const std::string& id : iItems) playlist->Add(TRef<IInterface>(fDB->CreatePlaylistItem(id)));
    fDB->SavePlaylist(iSlot, iSubPlaylist, playlist);
  }
  int32_t HourCount(TDateTime iSlot, int32_t iSubPlaylist = 0) {
    TRef<IPlaylist> hour = fDB->GetPlaylistEx(iSlot, fDB->GetStation(), iSubPlaylist);
    return hour ? hour->GetCount() : 0;
  }
  // Monday, 14 December 2026 (ISO week 51), at iHour.
  static TDateTime Monday(double iHour) { return EncodeDateTime(2026, 12, 14, 0, 0, 0, 0) + iHour / 24.0; }

  std::unique_ptr<TVirtualClockScope> fClock;
  std::unique_ptr<TTestDatabase> fDatabase;
  std::string fLogin;
  TRef<TGUITestInstance> fInstance;
  TRef<TLevelTestConnection> fConnection;
  TRef<IDBConnection> fDB;
  int fSongCounter = 0;
};

}  // namespace tessaron::test
