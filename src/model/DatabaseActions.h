// The actions that put an hour playlist of a database into a playback
// control.
#pragma once

#include <cstdint>
#include <string>

#include "interfaces/Engine.h"
#include "interfaces/Playlist.h"
#include "model/BaseAction.h"

namespace tessaron {

class TBaseDatabaseAction : public TBaseAction, public virtual IDatabaseAction {
  TESSARON_PERSISTENT_FIELDS(TBaseDatabaseAction, TBaseAction,
                             PersistentField(&TBaseDatabaseAction::fDatabaseID,
                                             PersistentStringAttribute("DatabaseID", "")),
                             PersistentField(&TBaseDatabaseAction::fSubPlaylist,
                                             PersistentIntegerAttribute("SubPlaylist", 0)));

 public:
  using TBaseAction::TBaseAction;

  std::string GetDatabaseID() override { return GetLocked(fDatabaseID); }
  void SetDatabaseID(const std::string& iValue) override { WriteLocked(fDatabaseID, iValue); }
  int32_t GetSubPlaylist() override { return GetLocked(fSubPlaylist); }
  void SetSubPlaylist(int32_t iValue) override { WriteLocked(fSubPlaylist, iValue); }

  // The instance's database with the unique ID "DatabaseID"; "Unknown
  // database: %s" when there is none.
  TRef<IDatabase> GetDatabase();

 protected:
  std::string fDatabaseID;
  int32_t fSubPlaylist = 0;
};

class TBaseDatabasePlaylistAction : public TBaseDatabaseAction, public virtual IDatabasePlaylistAction {
  TESSARON_PERSISTENT_FIELDS(TBaseDatabasePlaylistAction, TBaseDatabaseAction,
                             PersistentField(&TBaseDatabasePlaylistAction::fPlaylistOptions,
                                             PersistentEnumSetAttribute("PlaylistOptions", "PlaylistOption", "")));

 public:
  using TBaseDatabaseAction::TBaseDatabaseAction;

  TPlaylistActionOptions GetPlaylistOptions() override { return GetLocked(fPlaylistOptions); }
  void SetPlaylistOptions(TPlaylistActionOptions iValue) override { WriteLocked(fPlaylistOptions, iValue); }

  // The start of the hour whose playlist is fetched: the hour of the
  // instance's corrected time plus iTimeOffset + "TimeOffset" seconds, one
  // hour later with paoNextPlaylist.
  TDateTime GetDatabasePlaylistSlot(int32_t iTimeOffset);
  // What the options do to a fetched hour playlist: with paoErrorIfEmpty an
  // empty one raises EMessage "The retrieved database playlist is empty.";
  // with paoFixedTime a non-empty one gets (after a dummy item at its top
  // with paoFixedTimeDummy, titled "FixTimeDummyTitle" of section "Options",
  // default "Top of the hour") a first entry fixed at the slot's time of
  // day, soft with paoSoftFixedTime, else hard.
  void FinishDatabasePlaylist(const TRef<IPlaylist>& iPlaylist, TDateTime iSlot);
  // The database's playlist for the slot's hour and "SubPlaylist", finished
  // as the options say.  A database that answers no playlist has an empty hour.
  TRef<IPlaylist> GetDatabasePlaylist(int32_t iTimeOffset);

 private:
  TPlaylistActionOptions fPlaylistOptions;
};

class TDatabaseLoadPlaylistAction : public TBaseDatabasePlaylistAction {
 public:
  TESSARON_CLASS_ATTRIBUTES(TDatabaseLoadPlaylistAction, .ID = "DatabaseLoadPlaylist",
                            .Description = "Load database playlist", .Category = "Database");
  using TBaseDatabasePlaylistAction::TBaseDatabasePlaylistAction;

 protected:
  // Fetches the hour, then the target's entries become a copy of it.
  void DoExecute(int32_t iPlaylist, int32_t iTimeOffset) override;
};

class TDatabaseLoadAndPlayPlaylistAction : public TBaseDatabasePlaylistAction {
 public:
  TESSARON_CLASS_ATTRIBUTES(TDatabaseLoadAndPlayPlaylistAction, .ID = "DatabaseLoadAndPlayPlaylist",
                            .Description = "Load and play database playlist", .Category = "Database");
  using TBaseDatabasePlaylistAction::TBaseDatabasePlaylistAction;

 protected:
  // Notes whether a player of the target is active, fetches and assigns,
  // then fades to the next item or starts automation playback.
  void DoExecute(int32_t iPlaylist, int32_t iTimeOffset) override;
};

class TDatabaseInsertPlaylistAction : public TBaseDatabasePlaylistAction {
 public:
  TESSARON_CLASS_ATTRIBUTES(TDatabaseInsertPlaylistAction, .ID = "DatabaseInsertPlaylist",
                            .Description = "Insert database playlist", .Category = "Database");
  using TBaseDatabasePlaylistAction::TBaseDatabasePlaylistAction;

 protected:
  // Fetches the hour and inserts its entries with their metadata at the
  // target's next index, inside one update of the target.
  void DoExecute(int32_t iPlaylist, int32_t iTimeOffset) override;
};

class TDatabaseInsertAndPlayPlaylistAction : public TBaseDatabasePlaylistAction {
 public:
  TESSARON_CLASS_ATTRIBUTES(TDatabaseInsertAndPlayPlaylistAction, .ID = "DatabaseInsertAndPlayPlaylist",
                            .Description = "Insert and play database playlist", .Category = "Database");
  using TBaseDatabasePlaylistAction::TBaseDatabasePlaylistAction;

 protected:
  // As the insert, then, still inside the update, fades to the next item or
  // starts automation playback.
  void DoExecute(int32_t iPlaylist, int32_t iTimeOffset) override;
};

class TDatabaseAppendPlaylistAction : public TBaseDatabasePlaylistAction {
 public:
  TESSARON_CLASS_ATTRIBUTES(TDatabaseAppendPlaylistAction, .ID = "DatabaseAppendPlaylist",
                            .Description = "Append database playlist", .Category = "Database");
  using TBaseDatabasePlaylistAction::TBaseDatabasePlaylistAction;

 protected:
  // Fetches the hour and appends its entries with their metadata.
  void DoExecute(int32_t iPlaylist, int32_t iTimeOffset) override;
};

}  // namespace tessaron
