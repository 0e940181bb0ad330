/*
 * Turns Powergold automation files into playlists and formats library items as lines for
 * Powergold's import. On import, LoadPlaylist settles the database and reads the lines, then
 * ImportPowergoldPlaylist sends each through ParsePowergoldLine, fetches the item by its ID and
 * appends it to a new playlist. Whether IDs are external or internal is decided by UsesExternalIDs
 * for both directions, so an exported ID can be found again when the schedule comes back.
 * RegisterPowergoldStorages makes both classes known to the factory.
 */
#include "model/PowergoldStorage.h"

#include <cmath>

#include "app/CrashReporter.h"
#include "framework/StringList.h"
#include "framework/StringsAdapter.h"
#include "framework/TessaronRegExpr.h"
#include "framework/TextHelpers.h"
#include "framework/TimeHelpers.h"
#include "framework/Translation.h"
#include "interfaces/Exceptions.h"
#include "interfaces/InstanceData.h"
#include "model/ExchangeHelpers.h"
#include "model/ModelHelpers.h"
#include "model/Playlist.h"

namespace tessaron {

namespace {

// The reference database, else the first of the instance's databases.
TRef<IDatabase> ChooseDatabase(const TRef<IInstanceData>& iInstance, const TRef<IDatabase>& iReferenceDatabase) {
  if (iReferenceDatabase) return iReferenceDatabase;
  TRef<IDatabaseList> databases = ServiceOf<IDatabaseList>(iInstance);
  if (!databases) return {};
  // The count and the fetch share one read lock, so the list cannot become empty between them. An
  // empty list gives a null reference, which LoadPlaylist turns into its error.
  return LockedRead(*databases, [&] { return databases->GetCount() > 0 ? databases->GetItem(0) : TRef<IDatabase>(); });
}

// False also for a database without IDBConnection. A true result therefore guarantees a
// connection, and the import relies on that when it calls CreatePlaylistItemEx without a null
// check.
bool UsesExternalIDs(const TRef<IDatabase>& iDatabase) {
  TRef<IDBConnection> connection = Supports<IDBConnection>(iDatabase);
  return connection && connection->GetOptions().Contains(dboUseExternalIDs);
}

}  // namespace

bool ParsePowergoldLine(const std::string& iLine, int32_t& oHour, std::string& oID) {
  // Thread-local because Exec leaves its match in the object, where Match reads it. "14:03:20
  // 00123" gives hour 14 and ID "00123", leading zeros kept. The digits are not range-checked
  // here: "99:00:00 5" matches too, and the caller rejects the hour.
  thread_local TTessaronRegExpr expression(R"((\d\d):\d\d:\d\d\s+(\d+))");
  if (!expression.Exec(iLine)) return false;
  oHour = StrToIntOrDefault(expression.Match(1), 0);
  oID = expression.Match(2);
  return true;
}

TRef<IPlaylist> ImportPowergoldPlaylist(const TRef<IInstanceData>& iInstance, const TRef<IDatabase>& iDatabase,
                                        const std::vector<std::string>& iLines, const std::string& iSource,
                                        const TRef<IProgressIndicator>& iProgressIndicator) {
  if (!iDatabase) throw EMessage(Translate("Database not available."));
  TRef<IProgressIndicator> progress = ProgressOrSilent(iProgressIndicator);
  TRef<IDBConnection> connection = Supports<IDBConnection>(iDatabase);
  const bool external = UsesExternalIDs(iDatabase);
  TRef<IPlaylist> playlist = CreatePlaylist(iInstance);
  progress->SetMax(int32_t(iLines.size()));
  progress->StartProgress();
  try {
    // The entries go in inside one update, so the times are calculated once at its end.
    LockedUpdate(*playlist, [&] {
      // No parsed hour can be -1, so the first matching line counts as a new hour.
      int32_t lastHour = -1;
      int32_t number = 0;
      for (const std::string& line : iLines) {
        // Counted before the skip below, so an error names the line's 1-based position in the
        // file, not among the matching lines.
        ++number;
        int32_t hour = 0;
        std::string id;
        if (!ParsePowergoldLine(line, hour, id)) continue;
        TDateTime fixTime = 0;
        // Compared with the previous matching line only: hours 9, 9, 10, 9 give hard times to the
        // first, third and fourth items. A repeated hour needs no second check, as it has already
        // passed TryEncodeTime.
        const bool newHour = hour != lastHour;
        if (newHour && !TryEncodeTime(hour, 0, 0, 0, fixTime))
          throw EInvalidLine(InvalidLineMessage(iSource, number, "'" + std::to_string(hour) + "' is not a valid hour"),
                             number);
        lastHour = hour;
        TRef<IPlaylistItem> item;
        try {
          item = external ? connection->CreatePlaylistItemEx(id, true) : iDatabase->CreatePlaylistItem(id);
          if (!item) throw EMessage(Translate("Invalid item") + ": " + id);
        } catch (const std::exception& e) {
          // The dummy keeps the failed item's place in the list, and when it opens an hour it also
          // takes the hard time set below.
          item = CreateExchangeDummyItem(iInstance, e.what(), Translate("Error"));
        }
        if (newHour) {
          item->SetTiming(timHard);
          item->SetFixTime(fixTime);
        }
        playlist->Add(TRef<IInterface>(item.get()));
        progress->SetCurrentItem(item->GetTitle());
        progress->StepIt();
        // A long import is no freeze.
        FreezeWatchdogHeartbeat();
        // Tested after the item was added, so the item in hand stays in the returned playlist.
        if (progress->WasCanceled()) break;
      }
    });
  } catch (...) {
    progress->StopProgress();
    throw;
  }
  progress->StopProgress();
  return playlist;
}

// ---- the playlist importer ----

bool TPowergoldPlaylistImporter::SupportsExtension(const std::string& iExtension) {
  return UpperCase(iExtension) == "PTM";
}

TRef<IStrings> TPowergoldPlaylistImporter::GetFileFilter() {
  TRef<IStrings> filter(new TStringsAdapter());
  filter->Add(Translate("Powergold Automation File") + " (*.ptm)=*.ptm");
  return filter;
}

TRef<IPlaylist> TPowergoldPlaylistImporter::LoadPlaylist(const std::string& iFilename,
                                                         const TRef<IDatabase>& iReferenceDatabase,
                                                         const TRef<IProgressIndicator>& iProgressIndicator) {
  TRef<IDatabase> database = ChooseDatabase(fInstance, iReferenceDatabase);
  // Checked before the file is read, so a missing database is reported first.
  if (!database) throw EMessage(Translate("Database not available."));
  return ImportPowergoldPlaylist(fInstance, database, ReadTextFileLines(iFilename), iFilename, iProgressIndicator);
}

// ---- the library exporter ----

bool TPowergoldDBExporter::SupportsExtension(const std::string& iExtension) {
  return UpperCase(iExtension) == "TXT";
}

TRef<IStrings> TPowergoldDBExporter::GetFileFilter() {
  TRef<IStrings> filter(new TStringsAdapter());
  filter->Add("Powergold import files (*.txt)=*.txt");
  return filter;
}

std::string TPowergoldDBExporter::FormatLine(const TRef<IDBConnection>& iDatabase, const TRef<IPlaylistItem>& iItem) {
  TStringList fields;
  if (UsesExternalIDs(TRef<IDatabase>(iDatabase.get())))
    fields.Add(iItem->GetExternalID());
  else
    fields.Add(IntToStrZeroPad(8, StrToInt64OrZero(iItem->GetDatabaseID())));
  fields.Add(iItem->GetTitle());
  fields.Add(iItem->GetArtist());
  TRef<IFilePlaylistItem> file = iItem->AsFile();
  // Items without a file still add an empty field, so the duration stays in fifth place.
  fields.Add(file ? file->GetFilename() : std::string());
  // Stored durations have three decimals: 4.35 s are 4350 ms, not 4349.
  const TTimeValue duration = iItem->GetDuration();
  // The nudge follows the sign and the cut goes toward zero: 1.2345 s gives 1234, -1.2345 s gives
  // -1234. The test for empty looks at the duration itself, so 0.0004 s is written as "0".
  const double milliSeconds = std::trunc(duration * 1000.0 + (duration >= 0 ? 1e-6 : -1e-6));
  fields.Add(duration != 0 ? std::to_string(int64_t(milliSeconds)) : std::string());
  return fields.CommaText();
}

void RegisterPowergoldStorages(const TRef<IFactory>& iFactory) {
  if (!iFactory) return;
  iFactory->RegisterClass(IPlaylistImporter::IID, ClassOf<TPowergoldPlaylistImporter>().CreateAdapter(), 0);
  iFactory->RegisterClass(IDBExporter::IID, ClassOf<TPowergoldDBExporter>().CreateAdapter(), 0);
}

}  // namespace tessaron
