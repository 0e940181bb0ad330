/*
 * Fetches the playlist a database holds for one hour and puts it into a playback control.
 * GetDatabasePlaylist works out the hour slot, asks the database for it and applies the options to
 * the answer; the DoExecute methods differ in whether they assign, insert or append the result and
 * whether playback follows. Each fetches before it alters the target, so an exception during the
 * fetch leaves the target's entries as they were.
 */
#include "model/DatabaseActions.h"

#include <cmath>

#include "framework/TextFormat.h"
#include "framework/Translation.h"
#include "framework/UpdateScope.h"
#include "interfaces/Configuration.h"
#include "interfaces/Exceptions.h"
#include "model/BreakPlaylistItem.h"
#include "model/Playlist.h"

namespace tessaron {

// A missing database list service and an unknown ID end in the same exception, so callers need no
// null check.
TRef<IDatabase> TBaseDatabaseAction::GetDatabase() {
  std::string id = GetLocked(fDatabaseID);
  TRef<IDatabaseList> databases = Service<IDatabaseList>();
  TRef<IDatabase> database = databases ? databases->FindByUniqueID(id) : TRef<IDatabase>();
  if (!database) throw Exception(FormatMessageText(Translate("Unknown database: %s"), {id}));
  return database;
}

TDateTime TBaseDatabasePlaylistAction::GetDatabasePlaylistSlot(int32_t iTimeOffset) {
  // Both fields are copied under one read scope, so the offset and the options belong to the same
  // state.
  TReadScope read(*this);
  int32_t ownOffset = fTimeOffset;
  TPlaylistActionOptions options = fPlaylistOptions;
  read.End();
  // A TDateTime counts days, hence the division. At 13:55 with offsets of 600 and 0 seconds the
  // time is 14:05 and the slot 14:00, or 15:00 with paoNextPlaylist.
  TDateTime time = fInstance->FakeNow() + (double(iTimeOffset) + double(ownOffset)) / 86400.0;
  // A few microseconds of rounding must not put a full hour into the hour before.
  TDateTime slot = std::trunc(time * 24.0 + 1e-9) / 24.0;
  if (options.Contains(paoNextPlaylist)) slot += 1.0 / 24.0;
  return slot;
}

void TBaseDatabasePlaylistAction::FinishDatabasePlaylist(const TRef<IPlaylist>& iPlaylist, TDateTime iSlot) {
  const TPlaylistActionOptions options = GetPlaylistOptions();
  // Tested before the dummy goes in, so the dummy cannot hide an empty hour.
  if (options.Contains(paoErrorIfEmpty) && iPlaylist->GetCount() == 0)
    throw EMessage(Translate("The retrieved database playlist is empty."));
  if (!options.Contains(paoFixedTime) || iPlaylist->GetCount() == 0) return;
  if (options.Contains(paoFixedTimeDummy)) {
    TRef<IPlaylistItem> dummy(CreateObject<TDummyPlaylistItem>(fInstance));
    TRef<IConfiguration> config = Service<IConfiguration>();
    std::string title = Translate("Top of the hour");
    if (config) title = config->ReadString(MainConfigCategory, "Options", "FixTimeDummyTitle", title);
    dummy->SetTitle(title);
    iPlaylist->Insert(0, TRef<IInterface>(dummy));
  }
  // Read after the insertion: the dummy, if there is one, gets the fixed time.
  TRef<IPlaylistItem> first = Supports<IPlaylistItem>(iPlaylist->GetListItem(0));
  if (!first) return;
  {
    TUpdateScope update(*first);
    first->SetTiming(options.Contains(paoSoftFixedTime) ? timSoft : timHard);
    first->SetFixTime(iSlot - std::floor(iSlot));
  }
}

TRef<IPlaylist> TBaseDatabasePlaylistAction::GetDatabasePlaylist(int32_t iTimeOffset) {
  TDateTime slot = GetDatabasePlaylistSlot(iTimeOffset);
  TRef<IPlaylist> playlist = GetDatabase()->GetPlaylist(slot, GetSubPlaylist());
  if (!playlist) playlist = CreatePlaylist(fInstance);
  FinishDatabasePlaylist(playlist, slot);
  return playlist;
}

void TDatabaseLoadPlaylistAction::DoExecute(int32_t iPlaylist, int32_t iTimeOffset) {
  TRef<IPlaylist> playlist = GetDatabasePlaylist(iTimeOffset);
  GetPlaybackControl(iPlaylist)->Assign(TRef<ISerializable>(playlist));
}

void TDatabaseLoadAndPlayPlaylistAction::DoExecute(int32_t iPlaylist, int32_t iTimeOffset) {
  TRef<IPlaybackControl> target = GetPlaybackControl(iPlaylist);
  // Asked before Assign, so the answer describes the player state before the entries are replaced.
  bool active = target->IsAnyPlayerActive();
  target->Assign(TRef<ISerializable>(GetDatabasePlaylist(iTimeOffset)));
  StartAutomationPlayback(target, active);
}

void TDatabaseInsertPlaylistAction::DoExecute(int32_t iPlaylist, int32_t iTimeOffset) {
  TRef<IPlaylist> playlist = GetDatabasePlaylist(iTimeOffset);
  InsertListIntoPlaybackControl(GetPlaybackControl(iPlaylist), playlist, false);
}

void TDatabaseInsertAndPlayPlaylistAction::DoExecute(int32_t iPlaylist, int32_t iTimeOffset) {
  TRef<IPlaylist> playlist = GetDatabasePlaylist(iTimeOffset);
  InsertListIntoPlaybackControl(GetPlaybackControl(iPlaylist), playlist, true);
}

void TDatabaseAppendPlaylistAction::DoExecute(int32_t iPlaylist, int32_t iTimeOffset) {
  TRef<IPlaylist> playlist = GetDatabasePlaylist(iTimeOffset);
  GetPlaybackControl(iPlaylist)->Append(TRef<IBaseList>(playlist), true);
}

}  // namespace tessaron
