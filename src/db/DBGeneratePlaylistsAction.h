// The generate-playlists action: fills the coming hours of the own
// database's playlists (one sub-playlist) from the hour templates assigned
// to their weekday and hour, one playlist generator for the whole run, so
// each hour's picks count as played for the hours after it.
//
// Settings (child elements of the action, written when not the default):
// "Hours" (1; 0 does nothing), "IncludeCurrent" (start with the current
// hour instead of the next), "Overwrite" (regenerate hours that have
// entries) and "Seed" (0: a new seed every hour; else every hour is drawn
// from this seed, so a run can be repeated).
//
// A run logs its steps to the system log, every item it could not generate
// and every separation it could not keep as warnings.  A window that runs
// the action gives it a progress indicator (SetProgress): it hears of each
// hour and each line, then of the count of playlists saved and warnings,
// and its Cancel stops the run between two hours.  An hour for which
// nothing could be generated at all is not saved (an error line says why),
// so a broken template never empties a stored hour.  Any other error ends
// the run at its hour and reaches the caller; earlier hours stay saved.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "interfaces/Actions.h"
#include "interfaces/ConfigObjects.h"
#include "interfaces/Lists.h"
#include "model/DatabaseActions.h"

namespace tessaron {

class TBaseDBAction : public TBaseDatabaseAction, public virtual IDBAction {
 public:
  using TBaseDatabaseAction::TBaseDatabaseAction;

 protected:
  // The configured database as the own database; "Unknown database: %s"
  // when there is none, EInvalidCast when it is of another kind.
  TRef<IDBConnection> GetDBConnection();
};

class TDBGeneratePlaylistsAction : public TBaseDBAction, public virtual IDBGeneratePlaylistsAction {
  TESSARON_PERSISTENT_FIELDS(
      TDBGeneratePlaylistsAction, TBaseDBAction,
      PersistentField(&TDBGeneratePlaylistsAction::fHours, PersistentIntegerAttribute("Hours", 1)),
      PersistentField(&TDBGeneratePlaylistsAction::fIncludeCurrent, PersistentBooleanAttribute("IncludeCurrent", false)),
      PersistentField(&TDBGeneratePlaylistsAction::fOverwrite, PersistentBooleanAttribute("Overwrite", false)),
      PersistentField(&TDBGeneratePlaylistsAction::fSeed, PersistentIntegerAttribute("Seed", 0)));

 public:
  TESSARON_CLASS_ATTRIBUTES(TDBGeneratePlaylistsAction, .ID = "DatabaseGeneratePlaylists",
                            .Description = "Generate playlists", .Category = "Database");
  using TBaseDBAction::TBaseDBAction;

  int32_t GetHours() override { return GetLocked(fHours); }
  void SetHours(int32_t iValue) override { WriteLocked(fHours, iValue); }
  bool GetIncludeCurrent() override { return GetLocked(fIncludeCurrent); }
  void SetIncludeCurrent(bool iValue) override { WriteLocked(fIncludeCurrent, iValue); }
  bool GetOverwrite() override { return GetLocked(fOverwrite); }
  void SetOverwrite(bool iValue) override { WriteLocked(fOverwrite, iValue); }
  // 0: a new seed for every hour.
  int32_t GetSeed() { return GetLocked(fSeed); }
  void SetSeed(int32_t iValue) { WriteLocked(fSeed, iValue); }

  // The indicator of the window that runs the action (nil: none).
  void SetProgress(const TRef<IProgressIndicator>& iProgress);
  // What the last run saved and warned of.
  int32_t GetSavedCount() const noexcept { return fSaved.load(); }
  int32_t GetWarningCount() const noexcept { return fWarnings.load(); }

  // The first hour a run at iNow would generate (iNow plus the offsets, cut
  // to its hour, one hour later without IncludeCurrent).
  TDateTime GetFirstSlot(TDateTime iNow, int32_t iTimeOffset);

 protected:
  void DoExecute(int32_t iPlaylist, int32_t iTimeOffset) override;

 private:
  int32_t fHours = 1;
  bool fIncludeCurrent = false;
  bool fOverwrite = false;
  int32_t fSeed = 0;
  TRef<IProgressIndicator> fProgress;  // under the object's lock; not saved
  std::atomic<int32_t> fSaved{0};
  std::atomic<int32_t> fWarnings{0};
};

}  // namespace tessaron
