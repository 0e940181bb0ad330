// The actions that put an hour playlist of a database into a playback
// control.
#pragma once

#include <cstdint>
#include <string>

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

  std::string GetDatabaseID() override { return ReadLocked(fDatabaseID); }
  void SetDatabaseID(const std::string& iValue) override { WriteLocked(fDatabaseID, iValue); }
  int32_t GetSubPlaylist() override { return ReadLocked(fSubPlaylist); }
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

  TPlaylistActionOptions GetPlaylistOptions() override { return ReadLocked(fPlaylistOptions); }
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

 protected:
  void DoExecute(int32_t iPlaylist, int32_t iTimeOffset) override;

 private:
  TPlaylistActionOptions fPlaylistOptions;
};

class TDatabaseLoadPlaylistAction : public TBaseDatabasePlaylistAction {
 public:
  TESSARON_CLASS_ATTRIBUTES(TDatabaseLoadPlaylistAction, .ID = "DatabaseLoadPlaylist",
                            .Description = "Load database playlist", .Category = "Database");
  using TBaseDatabasePlaylistAction::TBaseDatabasePlaylistAction;
};

class TDatabaseLoadAndPlayPlaylistAction : public TBaseDatabasePlaylistAction {
 public:
  TESSARON_CLASS_ATTRIBUTES(TDatabaseLoadAndPlayPlaylistAction, .ID = "DatabaseLoadAndPlayPlaylist",
                            .Description = "Load and play database playlist", .Category = "Database");
  using TBaseDatabasePlaylistAction::TBaseDatabasePlaylistAction;
};

class TDatabaseInsertPlaylistAction : public TBaseDatabasePlaylistAction {
 public:
  TESSARON_CLASS_ATTRIBUTES(TDatabaseInsertPlaylistAction, .ID = "DatabaseInsertPlaylist",
                            .Description = "Insert database playlist", .Category = "Database");
  using TBaseDatabasePlaylistAction::TBaseDatabasePlaylistAction;
};

class TDatabaseInsertAndPlayPlaylistAction : public TBaseDatabasePlaylistAction {
 public:
  TESSARON_CLASS_ATTRIBUTES(TDatabaseInsertAndPlayPlaylistAction, .ID = "DatabaseInsertAndPlayPlaylist",
                            .Description = "Insert and play database playlist", .Category = "Database");
  using TBaseDatabasePlaylistAction::TBaseDatabasePlaylistAction;
};

class TDatabaseAppendPlaylistAction : public TBaseDatabasePlaylistAction {
 public:
  TESSARON_CLASS_ATTRIBUTES(TDatabaseAppendPlaylistAction, .ID = "DatabaseAppendPlaylist",
                            .Description = "Append database playlist", .Category = "Database");
  using TBaseDatabasePlaylistAction::TBaseDatabasePlaylistAction;
};

}  // namespace tessaron
