/*
 * Fills a run of consecutive hours of one sub-playlist with generated playlists. A run loads the
 * template names and the weekly template grid once, then walks hour by hour: it skips hours that
 * have a playlist or no template, generates the rest and saves each before going on. Canceling or
 * an exception therefore leaves the hours already saved in place.
 */
#include "db/DBGeneratePlaylistsAction.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "db/DBPlaylistGenerator.h"
#include "db/DBTypes.h"
#include "framework/TextFormat.h"
#include "framework/TimeHelpers.h"
#include "framework/Translation.h"
#include "framework/UpdateScope.h"
#include "interfaces/PersistentStorage.h"

namespace tessaron {

TRef<IDBConnection> TBaseDBAction::GetDBConnection() {
  TRef<IDatabase> database = GetDatabase();
  TRef<IDBConnection> connection = Supports<IDBConnection>(database);
  if (!connection) throw EInvalidCast(Translate("Interface not supported"));
  return connection;
}

void TDBGeneratePlaylistsAction::SetProgress(const TRef<IProgressIndicator>& iProgress) {
  TUpdateScope update(*this);
  fProgress = iProgress;
}

// Gives the start of the first hour to fill. Both settings are copied within one read scope so
// they belong together, and the arithmetic runs after it has ended.
TDateTime TDBGeneratePlaylistsAction::GetFirstSlot(TDateTime iNow, int32_t iTimeOffset) {
  TReadScope read(*this);
  const int32_t ownOffset = fTimeOffset;
  const bool includeCurrent = fIncludeCurrent;
  read.End();
  // Offsets are in seconds and date-times in days, hence the division by 86400.
  const TDateTime time = iNow + (double(ownOffset) + double(iTimeOffset)) / 86400.0;
  // A few microseconds of rounding must not put a full hour into the hour before.
  TDateTime slot = std::floor(time * 24.0 + 1e-9) / 24.0;
  // At 14:20 with no offsets the slot is 14:00 with the current hour included and 15:00 without;
  // an offset of 3600 moves both one hour on.
  if (!includeCurrent) slot += 1.0 / 24.0;
  return slot;
}

void TDBGeneratePlaylistsAction::DoExecute(int32_t /*iPlaylist*/, int32_t iTimeOffset) {
  const int32_t hours = fHours;
  if (hours == 0) return;
  // Held locally so the whole run reports to one indicator, even if SetProgress puts in another
  // meanwhile.
  const TRef<IProgressIndicator> progress = fProgress;
  int32_t saved = 0, warned = 0;
  fSaved = 0;
  fWarnings = 0;
  // Every line goes to the system log and to the window that runs the action.
  const auto Log = [&](TLogCategory iCategory, const std::string& iText) {
    TInstanceObject::Log(iCategory, iText);
    if (iCategory == lcWarning) fWarnings = ++warned;
    if (progress) progress->AddMessage(iCategory == lcWarning ? Translate("Warning: ") + iText : iText);
  };
  if (progress) {
    progress->SetMax(hours);
    progress->SetPosition(0);
  }
  TRef<IDBConnection> database = GetDBConnection();
  const std::string caption = database->GetCaption();
  const int32_t subPlaylistCount = database->GetSubPlaylists()->GetCount();
  // Forces the setting into the existing range: with 3 sub-playlists, 5 becomes 2 and -1 becomes
  // 0.
  const int32_t subPlaylist = std::max(0, std::min(fSubPlaylist, subPlaylistCount - 1));

  // Template ID to name, needed only for the log lines.
  std::map<std::string, std::string> names;
  if (TRef<IPersistentArray> list = database->ProcessRequest("GET", "/hourtemplates/", nullptr, nullptr)->AsArray())
    for (int32_t i = 0; i < list->GetCount(); ++i)
      if (TRef<IPersistentObject> o = list->GetItem(i)->AsObject()) names[o->FindString("_id", "")] = o->FindString("Name", "");
  TTemplateAssignments grid;
  LoadTemplateAssignments(
      database->ProcessRequest("GET", "/hourtemplateassignments/" + std::to_string(subPlaylist), nullptr, nullptr)
          ->AsArray(),
      grid);

  TDateTime slot = GetFirstSlot(fInstance->FakeNow(), iTimeOffset);
  Log(lcInfo, FormatMessageText(Translate("%s: Initializing Mini Scheduler"), {caption}));
  TDBPlaylistGenerator generator(fInstance, database, slot);
  // A seed of 0 counts as not set and leaves the choice to the generator.
  if (fSeed != 0) generator.SetSeed(uint32_t(fSeed));

  // The slot advances in the loop header, so an hour skipped with continue still moves on to the
  // next one.
  for (int32_t n = 0; n < hours; ++n, slot += 1.0 / 24.0) {
    if (progress) progress->SetPosition(n);
    // The hours saved so far stay; the run ends between two hours.
    if (progress && progress->WasCanceled()) {
      Log(lcInfo, FormatMessageText(Translate("%s: Canceled before %s"), {caption, FormatDateTimeEx("ddddd t", slot)}));
      break;
    }
    // Adding 1/24 repeatedly is not exact in floating point. Snapping to the whole day at midnight
    // drops the accumulated error before the date and weekday are taken from the slot.
    if (DecodeDateTime(slot).Hour == 0) slot = std::round(slot);
    const std::string slotText = FormatDateTimeEx("ddddd t", slot);
    const TDateTimeParts parts = DecodeDateTime(slot);
    if (!fOverwrite) {
      char path[96];
      std::snprintf(path, sizeof path, "/playlists/%.4d/%.2d/%.2d/%.2d/%d/count", parts.Year, parts.Month, parts.Day,
                    parts.Hour, subPlaylist);
      TRef<IPersistentStorage> answer = database->ProcessRequest("GET", path, nullptr, nullptr);
      // The count may arrive as a number or as text. A null reply or another type leaves 0, so the
      // hour is treated as free and gets generated.
      double existing = 0;
      if (answer && answer->GetType() == ptNumber) existing = answer->AsNumber()->GetValue();
      if (answer && answer->GetType() == ptString) existing = std::atof(answer->AsString()->GetValue().c_str());
      if (existing > 0) {
        Log(lcInfo, FormatMessageText(Translate("%s: Playlist for %s already exists, skipping"), {caption, slotText}));
        continue;
      }
    }
    // ISO weekdays run from 1 for Monday, the grid from 0: Wednesday 14:00 reads grid[2][14].
    const std::string templateID = grid[size_t(ISODayOfWeek(slot) - 1)][size_t(parts.Hour)];
    if (templateID.empty()) {
      Log(lcInfo, FormatMessageText(Translate("%s: No template set for %s, skipping"), {caption, slotText}));
      continue;
    }
    // An assigned template missing from the list is still used; only its name stays empty in the
    // log.
    auto name = names.find(templateID);
    const std::string templateName = name == names.end() ? std::string() : name->second;
    Log(lcInfo, FormatMessageText(Translate("%s: Generating playlist for %s with template \"%s\""),
                                  {caption, slotText, templateName}));
    TRef<IStrings> warnings;
    const double target = double(database->GetSubPlaylists()->GetData(subPlaylist));
    TRef<IPlaylist> playlist = generator.GenerateSinglePlaylist(templateID, slot, target, warnings);
    Log(lcInfo, FormatMessageText(Translate("%s: Random seed for %s: %s"),
                                   {caption, slotText, std::to_string(generator.GetLastSeed())}));
    for (int32_t i = 0; i < warnings->GetCount(); ++i) Log(lcWarning, warnings->GetItem(i));
    // An empty result with missing entries is not saved, so with overwriting on it cannot replace
    // an existing playlist. An empty playlist with nothing missing is saved like the others.
    if (playlist->GetCount() == 0 && generator.GetMissingCount() > 0) {
      Log(lcError, FormatMessageText(Translate("%s: Playlist for %s not saved: template \"%s\" gave no entry"),
                                     {caption, slotText, templateName}));
      continue;
    }
    // A short hour only adds a warning; the playlist is still saved.
    if (const std::string shortHour = generator.ShortHourWarning(target); !shortHour.empty())
      Log(lcWarning, FormatMessageText(Translate("%s: %s: %s"), {caption, slotText, shortHour}));
    database->SavePlaylist(slot, subPlaylist, playlist);
    // Counted only once SavePlaylist has returned, so an hour whose saving throws is not included.
    fSaved = ++saved;
  }
  // The window that runs the action ends its list with the count.
  if (progress) {
    // Also reached after a cancel: the bar goes to its end and the message gives the hours really
    // saved.
    progress->SetPosition(hours);
    progress->AddMessage(FormatMessageText(Translate("%s: %d playlists saved, %d warnings"),
                                           {caption, std::to_string(saved), std::to_string(warned)}));
  }
}

}  // namespace tessaron
