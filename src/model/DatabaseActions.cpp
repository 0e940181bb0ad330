#include "model/DatabaseActions.h"

#include <cmath>

#include "app/TextFormat.h"
#include "framework/Translation.h"
#include "interfaces/Exceptions.h"

namespace tessaron {

TRef<IDatabase> TBaseDatabaseAction::GetDatabase() {
  std::string id = ReadLocked(fDatabaseID);
  TRef<IDatabaseList> databases = fInstance ? fInstance->GetDatabases() : TRef<IDatabaseList>();
  TRef<IDatabase> database = databases ? databases->FindByUniqueID(id) : TRef<IDatabase>();
  if (!database) throw Exception(FormatMessageText(Translate("Unknown database: %s"), {id}));
  return database;
}

TDateTime TBaseDatabasePlaylistAction::GetDatabasePlaylistSlot(int32_t iTimeOffset) {
  BeginRead();
  int32_t ownOffset = fTimeOffset;
  TPlaylistActionOptions options = fPlaylistOptions;
  EndRead();
  TDateTime time = fInstance->FakeNow() + (double(iTimeOffset) + double(ownOffset)) / 86400.0;
  // A few microseconds of rounding must not put a full hour into the hour before.
  TDateTime slot = std::trunc(time * 24.0 + 1e-9) / 24.0;
  if (options.Contains(paoNextPlaylist)) slot += 1.0 / 24.0;
  return slot;
}

void TBaseDatabasePlaylistAction::DoExecute(int32_t iPlaylist, int32_t iTimeOffset) {
  GetDatabasePlaylistSlot(iTimeOffset);
  GetDatabase();
  // The hour playlist and the playback control it goes to are not reachable
  // through the database and engine interfaces yet.
  RaiseNoPlaybackControl(iPlaylist);
}

}  // namespace tessaron
