/*
 * Turns day schedules written by other programs into playlists, one for each hour and, in two of
 * the formats, for each minute group within the hour. LoadPlaylists drives the four database
 * importers: it reads a file as lines, LoadFile of the format checks them and queues entries in a
 * TLoad, and PutEntries then finds the items and fills the playlists. StartPlaylist has to run
 * before an entry is queued, because the entry remembers the current playlist. A malformed line
 * ends the whole load with an exception, while an item that cannot be found becomes a placeholder
 * carrying the error. TMusicGenPlaylistImporter works without this frame and builds one single
 * playlist in which hour changes are fixed times.
 */
#include "db/exchange/DayPlaylistImporters.h"

#include <cmath>
#include <filesystem>

#include "db/exchange/CSVText.h"
#include "db/exchange/DBImportFrame.h"
#include "framework/FastCast.h"
#include "framework/FileHelpers.h"
#include "framework/StringsAdapter.h"
#include "framework/TessaronRegExpr.h"
#include "framework/TextFormat.h"
#include "framework/TextHelpers.h"
#include "framework/TimeHelpers.h"
#include "framework/Translation.h"
#include "framework/UpdateScope.h"
#include "interfaces/Exceptions.h"
#include "interfaces/Playlist.h"
#include "model/ExchangeHelpers.h"
#include "model/Playlist.h"

namespace tessaron {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// "hh:nn" at the start of the text (the whole text when iWhole): hour and
// minute, or false.
bool ReadHourMinute(const std::string& iText, bool iWhole, int& oHour, int& oMinute) {
  if (iText.size() < 5 || !IsDigit(iText[0]) || !IsDigit(iText[1]) || iText[2] != ':' || !IsDigit(iText[3]) ||
      !IsDigit(iText[4]))
    return false;
  if (iWhole && iText.size() != 5) return false;
  // Only the form has been checked, not the range: "27:75" gives 27 and 75, so callers test the
  // limits they need. Without iWhole a time with seconds such as "10:15:30" passes too, and its
  // tail is ignored.
  oHour = (iText[0] - '0') * 10 + (iText[1] - '0');
  oMinute = (iText[3] - '0') * 10 + (iText[4] - '0');
  return true;
}

// A database that does not offer IDBConnection counts as one without external IDs, so a true
// answer also means that the connection exists.
bool UsesExternalIDs(const TRef<IDatabase>& iDatabase) {
  TRef<IDBConnection> connection = Supports<IDBConnection>(iDatabase);
  return connection && connection->GetOptions().Contains(dboUseExternalIDs);
}

}  // namespace

std::vector<std::string> SplitTextLines(std::string_view iText) {
  // The views point into iText, which may be a temporary, as in the calls below. The strings
  // returned are copies and outlive it.
  const std::vector<std::string_view> views = SplitLineViews(iText);
  return {views.begin(), views.end()};
}

// ---- the frame ----

std::string TBaseDBPlaylistImporter::GetClassTypeDescription(const TInstanceObjectClass&) {
  return Translate("Database playlist import filter");
}

// The result is all or nothing: an exception from one file drops the playlists of the files before
// it as well. A nil iFilenames counts as an empty list and gives an empty result.
std::vector<TRef<IPlaylist>> TBaseDBPlaylistImporter::LoadPlaylists(const TRef<IStrings>& iFilenames,
                                                                    const TRef<IDBConnection>& iReferenceDatabase,
                                                                    const TRef<IStrings>& oWarnings,
                                                                    const TRef<IProgressIndicator>& iProgressIndicator) {
  if (!iReferenceDatabase) throw EMessage(Translate("Database not available."));
  TRef<IProgressIndicator> progress = ProgressOrSilent(iProgressIndicator);
  std::vector<TRef<IPlaylist>> result;
  const int32_t count = iFilenames ? iFilenames->GetCount() : 0;
  progress->SetMax(count);
  progress->StartProgress();
  try {
    for (int32_t f = 0; f < count; ++f) {
      // Queue, current playlist, sub-playlist count and warned hours start afresh with each file.
      // Only fResult is shared, so a second file for the same day and hour goes on in the playlist
      // the first one made.
      TLoad load;
      load.fFilename = iFilenames->GetItem(f);
      progress->SetCurrentItem(load.fFilename);
      // The line limit is 1 << 20 = 1,048,576 bytes; ReadImportText refuses a file with a longer
      // line.
      load.fLines = SplitTextLines(ReadImportText(load.fFilename, uint64_t(1) << 20));
      load.fDatabase = iReferenceDatabase;
      load.fWarnings = oWarnings;
      load.fResult = &result;
      LoadFile(load);
      // Runs only after LoadFile has accepted every line, so no item is looked up for a file that
      // is refused.
      PutEntries(load);
      progress->StepIt();
    }
  } catch (...) {
    // The progress display has to be closed on the way out too; the exception itself goes on to
    // the caller unchanged.
    progress->StopProgress();
    throw;
  }
  progress->StopProgress();
  return result;
}

// Builds the exception and leaves the throw to the caller. An index beyond the last line gives an
// empty text instead of a read out of range.
EMessage TBaseDBPlaylistImporter::InvalidInput(const TLoad& iLoad, size_t iIndex) {
  const std::string text = iIndex < iLoad.fLines.size() ? iLoad.fLines[iIndex] : std::string();
  return EMessage(FormatMessageText(Translate("%s, line %s: Invalid input: %s"),
                                    {iLoad.fFilename, std::to_string(iIndex), text}));
}

TDateTime TBaseDBPlaylistImporter::DayOfFilename(const std::string& iFilename) {
  const std::string name = ExtractFileName(iFilename);
  const auto digits = [&](size_t iCount) {
    for (size_t i = 0; i < iCount; ++i)
      if (i >= name.size() || !IsDigit(name[i])) return false;
    return true;
  };
  size_t at = std::string::npos;
  // Two forms are taken, both directly followed by the extension: "20240315.txt" sets at to 2 and
  // "240315.txt" sets it to 0. From there both read as yymmdd, giving 15 March 2024. The
  // eight-digit form has to begin with "20", since the century is added as a constant below.
  if (digits(8) && name.size() > 8 && name[8] == '.' && name.compare(0, 2, "20") == 0) at = 2;
  else if (digits(6) && name.size() > 6 && name[6] == '.') at = 0;
  if (at == std::string::npos)
    throw EMessage(FormatMessageText(Translate("Cannot determine date from filename: %s"), {iFilename}));
  const auto two = [&](size_t i) { return (name[at + i] - '0') * 10 + (name[at + i + 1] - '0'); };
  TDateTime day = 0;
  // Six digits need not be a date: "240231.txt" gets this far and is refused here, because
  // February has no 31st day.
  if (!TryEncodeDate(2000 + two(0), two(2), two(4), day))
    throw EMessage(FormatMessageText(Translate("Cannot determine date from filename: %s"), {iFilename}));
  return day;
}

// Makes the playlist of this base time and sub-playlist number the current one. The number is kept
// in the playlist's tag, and the pair of both identifies a playlist within the result. Base times
// are fractions of a day, so they are compared with a tolerance of half a second (0.5 / 86400)
// rather than for equality.
void TBaseDBPlaylistImporter::StartPlaylist(TLoad& ioLoad, TDateTime iBaseTime, int32_t iSubPlaylist) {
  // An hour (and sub-playlist) that comes back later in the file goes on
  // where it stopped: a second playlist of it would replace the first when
  // they are saved.
  for (const TRef<IPlaylist>& known : *ioLoad.fResult)
    if (known->GetTag() == iSubPlaylist && std::abs(known->GetBaseTime() - iBaseTime) < 0.5 / 86400) {
      ioLoad.fCurrent = known;
      return;
    }
  TRef<IPlaylist> playlist = CreatePlaylist(fInstance);
  playlist->SetBaseTime(iBaseTime);
  playlist->SetTag(iSubPlaylist);
  ioLoad.fResult->push_back(playlist);
  ioLoad.fCurrent = playlist;
}

// Entries are queued in file order and tied to the playlist that is current now; a later
// StartPlaylist does not move them.
void TBaseDBPlaylistImporter::PushEntry(TLoad& ioLoad, TEntry::TKind iKind, std::string iText,
                                        TRef<IPlaylistItem> iItem) {
  TEntry entry;
  entry.fKind = iKind;
  entry.fPlaylist = ioLoad.fCurrent;
  entry.fItem = std::move(iItem);
  entry.fText = std::move(iText);
  ioLoad.fEntries.push_back(std::move(entry));
}

void TBaseDBPlaylistImporter::AddErrorItem(TLoad& ioLoad, const std::string& iMessage) {
  PushEntry(ioLoad, TEntry::kError, iMessage);
}

void TBaseDBPlaylistImporter::AddItem(TLoad& ioLoad, const TRef<IPlaylistItem>& iItem) {
  PushEntry(ioLoad, TEntry::kItem, {}, iItem);
}

int32_t TBaseDBPlaylistImporter::MinuteGroup(TLoad& ioLoad, int32_t iGroup, int iHour, size_t iIndex) {
  // A negative count means that the database has not been asked yet. It is asked once per file,
  // and at least one sub-playlist is assumed even when it names none.
  if (ioLoad.fSubPlaylistCount < 0) {
    const TRef<IStrings> subPlaylists = ioLoad.fDatabase ? ioLoad.fDatabase->GetSubPlaylists() : nullptr;
    ioLoad.fSubPlaylistCount = std::max<int32_t>(1, subPlaylists ? subPlaylists->GetCount() : 1);
  }
  // With two sub-playlists, groups 0 and 1 are returned as they are, and group 2 becomes 1. The
  // caller continues from the returned number, so the next group asks for 2 again and also ends in
  // 1, where StartPlaylist finds the existing playlist.
  if (iGroup < ioLoad.fSubPlaylistCount) return iGroup;
  // Kept in the last sub-playlist, and said once per hour.
  if (ioLoad.fWarnings && ioLoad.fOverfullHours.insert(iHour).second)
    ioLoad.fWarnings->Add(FormatMessageText(
        Translate("%s, line %d: the hour %s has more minute groups than the database has sub-playlists (%d); the "
                  "further entries are put into the last one"),
        {ioLoad.fFilename, std::to_string(iIndex), IntToStrZeroPad(2, iHour),
         std::to_string(ioLoad.fSubPlaylistCount)}));
  return ioLoad.fSubPlaylistCount - 1;
}

// Only the text is noted here. Whether the item exists shows in PutEntries, so an unknown
// reference never stops the reading of the file.
void TBaseDBPlaylistImporter::AddReference(TLoad& ioLoad, const std::string& iReference, bool iExternal) {
  PushEntry(ioLoad, iExternal ? TEntry::kExternalID : TEntry::kID, iReference);
}

void TBaseDBPlaylistImporter::AddFile(TLoad& ioLoad, const std::string& iPath) {
  PushEntry(ioLoad, TEntry::kFile, iPath);
}

namespace {

// A reference the batch lookup answers as its single request does: an ID
// of digits that fits the database's IDs, an external ID of letters,
// digits, "-", "_" and "."; other references (which the single request
// may take apart or refuse) are asked alone.
bool AskedAtOnce(const std::string& iReference, bool iExternal) {
  // Nine digits reach at most 999,999,999, which stays below the 32-bit limit of 2,147,483,647. A
  // longer number is left to the single request.
  if (iReference.empty() || iReference.size() > (iExternal ? 64 : 9)) return false;
  for (char c : iReference) {
    if (c >= '0' && c <= '9') continue;
    if (!iExternal) return false;
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-' || c == '_' || c == '.')) return false;
  }
  return true;
}

}  // namespace

void TBaseDBPlaylistImporter::PutEntries(TLoad& ioLoad) {
  // The items of the references and files, a thousand keys of a kind per
  // request; a key the batch does not answer with an item is asked alone,
  // which gives the same item, or the error the entry shows.
  std::vector<TRef<IPlaylistItem>> found(ioLoad.fEntries.size());
  // One request takes keys of one kind only, hence a pass over the queue for each kind. The
  // results go into found at the entry's own index, so the order of the file survives the
  // grouping.
  for (TEntry::TKind kind : {TEntry::kID, TEntry::kExternalID, TEntry::kFile}) {
    std::vector<size_t> asking;
    std::vector<std::string> keys;
    const auto ask = [&] {
      std::vector<TRef<IPlaylistItem>> items;
      const TDBItemKey key = kind == TEntry::kID           ? TDBItemKey::ID
                             : kind == TEntry::kExternalID ? TDBItemKey::ExternalID
                                                           : TDBItemKey::Filename;
      // The k-th answer belongs to the k-th key, and asking[k] leads back to its entry. If the
      // request fails, found stays nil for these entries and the loop below asks for each one
      // alone.
      if (LookupItemsAtOnce(ioLoad.fDatabase, key, keys, items))
        for (size_t k = 0; k < asking.size(); ++k) found[asking[k]] = items[k];
      asking.clear();
      keys.clear();
    };
    for (size_t i = 0; i < ioLoad.fEntries.size(); ++i) {
      const TEntry& entry = ioLoad.fEntries[i];
      if (entry.fKind != kind) continue;
      if (kind != TEntry::kFile && !AskedAtOnce(entry.fText, kind == TEntry::kExternalID)) continue;
      asking.push_back(i);
      keys.push_back(entry.fText);
      if (keys.size() == DBImportLookupRows) ask();
    }
    // Sends the rest: 2500 IDs go out as 1000 and 1000 from within the loop and 500 from here. It
    // also has to empty both lists before the next kind starts.
    ask();
  }
  // This pass adds to the playlists in queue order, and each entry yields exactly one item, either
  // the real one or a placeholder.
  for (size_t i = 0; i < ioLoad.fEntries.size(); ++i) {
    TEntry& entry = ioLoad.fEntries[i];
    TRef<IPlaylistItem> item = entry.fKind == TEntry::kItem ? entry.fItem : found[i];
    std::string error = entry.fKind == TEntry::kError ? entry.fText : std::string();
    if (!item && error.empty()) {
      if (entry.fKind == TEntry::kID || entry.fKind == TEntry::kExternalID) {
        try {
          item = ioLoad.fDatabase->CreatePlaylistItemEx(entry.fText, entry.fKind == TEntry::kExternalID);
          if (!item) error = Translate("Invalid item.");
        } catch (const std::exception& e) {
          error = e.what();
        }
      } else if (entry.fKind == TEntry::kFile) {
        try {
          // The database is asked first, so a file it knows becomes its library item. Only a file
          // it does not know is loaded from disk further down.
          item = ioLoad.fDatabase->ReverseLookup(entry.fText);
          std::error_code missing;
          // A file that is not there would play as an item of no length.
          if (!item && !std::filesystem::is_regular_file(entry.fText, missing))
            throw EMessage(FormatMessageText(Translate("File not found: %s"), {entry.fText}));
          if (!item) item = CreatePlaylistItemFromFile(fInstance, entry.fText, AllFileImportTasks);
          if (!item) error = FormatMessageText(Translate("Cannot load file %s"), {entry.fText});
        } catch (const EMessage& e) {
          error = e.what();
        }
      }
    }
    if (item) {
      entry.fPlaylist->Add(item);
      continue;
    }
    if (ioLoad.fWarnings) ioLoad.fWarnings->Add(error);
    // The placeholder keeps the position in the playlist and shows the error there, even when the
    // caller passed no list for warnings.
    entry.fPlaylist->Add(CreateExchangeDummyItem(fInstance, error, Translate("Error")));
  }
  ioLoad.fEntries.clear();
}

// ---- MusicMaster ----

bool TMusicMasterDBPlaylistImporter::SupportsExtension(const std::string& iExtension) {
  // The extension is expected without its dot, in upper or lower case. TUkimediaDBPlaylistImporter
  // answers to "TXT" as well, so the extension alone does not tell the two formats apart.
  return UpperCase(iExtension) == "TXT";
}
TRef<IStrings> TMusicMasterDBPlaylistImporter::GetFileFilter() {
  return ExchangeFileFilter(Translate("MusicMaster Playlist File") + " (*.txt)", "*.txt");
}

void TMusicMasterDBPlaylistImporter::LoadFile(TLoad& ioLoad) {
  const TDateTime day = DayOfFilename(ioLoad.fFilename);
  const bool external = ioLoad.fDatabase->GetOptions().Contains(dboUseExternalIDs);
  int lastHour = -1;
  for (size_t i = 0; i < ioLoad.fLines.size(); ++i) {
    const std::vector<std::string> values = SplitBlankSeparated(ioLoad.fLines[i], '\t');
    int hour = 0, minute = 0;
    if (values.size() < 2 || !ReadHourMinute(values[0], false, hour, minute) || hour > 23)
      throw InvalidInput(ioLoad, i);
    // Only a change of hour matters here; the minute has to be present but is not used. A line at
    // "13:05" goes into the playlist at day + 13 / 24, and lastHour = -1 makes the first line open
    // one.
    if (hour != lastHour) StartPlaylist(ioLoad, day + hour / 24.0, 0);
    lastHour = hour;
    AddReference(ioLoad, values[1], external);
  }
}

// ---- MusicGen/NexGen ----

bool TMusicGenDBPlaylistImporter::SupportsExtension(const std::string& iExtension) {
  return UpperCase(iExtension) == "LOG";
}
TRef<IStrings> TMusicGenDBPlaylistImporter::GetFileFilter() {
  return ExchangeFileFilter("MusicGen/NexGen Log (*.log)", "*.log");
}

void TMusicGenDBPlaylistImporter::LoadFile(TLoad& ioLoad) {
  const bool external = ioLoad.fDatabase->GetOptions().Contains(dboUseExternalIDs);
  TDateTime lastSlot = -1;
  for (size_t i = 0; i < ioLoad.fLines.size(); ++i) {
    const std::string& line = ioLoad.fLines[i];
    // The fields sit at fixed character positions, both ends included. Blank or unreadable text
    // becomes -1, which the range checks below refuse, so a short line is reported as invalid
    // input.
    const auto number = [&](size_t iFrom, size_t iTo) {
      return StrToIntOrDefault(Trim(CopyChars(line, iFrom, iTo - iFrom + 1)), -1);
    };
    const int month = number(45, 46), dayOfMonth = number(48, 49), year = number(51, 52), hour = number(54, 55);
    if (month < 1 || month > 12 || dayOfMonth < 1 || dayOfMonth > 31 || hour < 0 || hour > 23 || year < 0)
      throw InvalidInput(ioLoad, i);
    TDateTime day = 0;
    // The checks above let a day such as 30 February through, and this one catches it. The year
    // has two digits: 24 means 2024.
    if (!TryEncodeDate(2000 + year, month, dayOfMonth, day))
      throw EMessage(FormatMessageText(Translate("%s, line %s: Invalid date"),
                                       {ioLoad.fFilename, std::to_string(i)}));
    const TDateTime slot = day + hour / 24.0;
    // Comparing exactly is enough here, since equal date and hour fields go through the same
    // arithmetic and give the same value.
    if (slot != lastSlot) StartPlaylist(ioLoad, slot, 0);
    lastSlot = slot;
    // Converting to a number and back drops padding, so "00001234" is asked for as "1234". Zero,
    // blank or unreadable text means that the line names no item.
    const int item = StrToIntOrDefault(Trim(CopyChars(line, 4, 8)), 0);
    if (item >= 1) {
      AddReference(ioLoad, std::to_string(item), external);
    } else {
      // A line without an item still takes its place, as a placeholder with the text and duration
      // from the line. It is ready made, so PutEntries adds it without a lookup.
      TRef<IPlaylistItem> dummy = CreateExchangeDummyItem(fInstance, Trim(CopyChars(line, 13, 24)), "");
      dummy->SetDuration(StrToIntOrDefault(Trim(CopyChars(line, 38, 4)), 0));
      AddItem(ioLoad, dummy);
    }
  }
}

// ---- CSV playlist ----

bool TCSVDBPlaylistImporter::SupportsExtension(const std::string& iExtension) {
  return UpperCase(iExtension) == "CSV";
}
TRef<IStrings> TCSVDBPlaylistImporter::GetFileFilter() {
  return ExchangeFileFilter(Translate("CSV Playlist Import File") + " (*.csv)", "*.csv");
}

void TCSVDBPlaylistImporter::LoadFile(TLoad& ioLoad) {
  const TDateTime day = DayOfFilename(ioLoad.fFilename);
  std::string text;
  // The CSV reader needs the whole text, as a quoted value may contain a line break. One "\n" per
  // line keeps its line numbers in step with fLines.
  for (const std::string& line : ioLoad.fLines) text += line + "\n";
  std::vector<TCSVRecord> records;
  try {
    records = ReadCSVRecords(text);
  } catch (const ECSVSyntax& e) {
    throw InvalidInput(ioLoad, size_t(e.GetLine() - 1));
  }
  int lastHour = -1, lastMinute = -1;
  int32_t sub = 0;
  for (const TCSVRecord& record : records) {
    const size_t index = size_t(record.fLine - 1);
    // Times, IDs and file names: blanks around them are padding.
    std::vector<std::string> values = record.fValues;
    for (std::string& v : values) v = Trim(v);
    int hour = 0, minute = 0;
    if (values.size() < 2 || !ReadHourMinute(values[0], false, hour, minute) || hour > 23 || minute > 59)
      throw InvalidInput(ioLoad, index);
    if (hour != lastHour) {
      // Each change of hour starts again at sub-playlist 0. Times of 10:00, 10:00, 10:20 and 11:00
      // give the sub-playlists 0, 0, 1 and 0, the last one under the next hour.
      sub = 0;
      StartPlaylist(ioLoad, day + hour / 24.0, sub);
    } else if (minute != lastMinute) {
      sub = MinuteGroup(ioLoad, sub + 1, hour, index);
      StartPlaylist(ioLoad, day + hour / 24.0, sub);
    }
    lastHour = hour;
    lastMinute = minute;
    // The exception for a missing column is caught below and becomes an error entry, so a short
    // record costs one entry and not the import. For "10:00," column 1 is empty and column 2 does
    // not exist, which gives such an entry.
    const auto value = [&](size_t iIndex) -> const std::string& {
      if (iIndex >= values.size())
        throw EMessage(FormatMessageText(Translate("Line %s has no value %s"),
                                         {std::to_string(index), std::to_string(iIndex)}));
      return values[iIndex];
    };
    try {
      // The first filled column wins: ID, then external ID, then file name. The column decides the
      // kind of reference, whatever the database's option for external IDs says. A record with all
      // three empty adds nothing.
      if (!value(1).empty()) {
        AddReference(ioLoad, value(1), false);
      } else if (!value(2).empty()) {
        AddReference(ioLoad, value(2), true);
      } else if (!value(3).empty()) {
        std::error_code error;
        // A relative path is resolved against the working directory of the process, and parts such
        // as "a/../" are folded away before the file is looked up.
        AddFile(ioLoad, std::filesystem::absolute(value(3), error).lexically_normal().string());
      }
    } catch (const EMessage& e) {
      AddErrorItem(ioLoad, e.what());
    }
  }
}

// ---- uki.dispo ----

bool TUkimediaDBPlaylistImporter::SupportsExtension(const std::string& iExtension) {
  return UpperCase(iExtension) == "TXT";
}
TRef<IStrings> TUkimediaDBPlaylistImporter::GetFileFilter() {
  return ExchangeFileFilter(Translate("uki.dispo Export File") + " (*.txt)", "*.txt");
}

void TUkimediaDBPlaylistImporter::LoadFile(TLoad& ioLoad) {
  const TDateTime day = DayOfFilename(ioLoad.fFilename);
  int lastHour = -1, lastMinute = -1;
  int32_t sub = 0;
  for (size_t i = 0; i < ioLoad.fLines.size(); ++i) {
    const std::vector<std::string> values = SplitBlankSeparated(ioLoad.fLines[i], '|');
    int hour = 0, minute = 0;
    // Here the time field has to be exactly "hh:nn"; one with seconds is refused, unlike in the
    // other formats. At least six fields are required although only the first and the third are
    // used.
    if (values.size() < 6 || !ReadHourMinute(values[0], true, hour, minute) || hour > 23 || minute > 59)
      throw InvalidInput(ioLoad, i);
    if (hour != lastHour) {
      sub = 0;
      StartPlaylist(ioLoad, day + hour / 24.0, sub);
    } else if (minute != lastMinute) {
      sub = MinuteGroup(ioLoad, sub + 1, hour, i);
      StartPlaylist(ioLoad, day + hour / 24.0, sub);
    }
    lastHour = hour;
    lastMinute = minute;
    // The third field is taken as an external ID regardless of the database's options.
    AddReference(ioLoad, values[2], true);
  }
}

// ---- MusicGen into the playout ----

bool TMusicGenPlaylistImporter::SupportsExtension(const std::string& iExtension) {
  return UpperCase(iExtension) == "LOG";
}
TRef<IStrings> TMusicGenPlaylistImporter::GetFileFilter() {
  return ExchangeFileFilter(Translate("MusicGen Log File") + " (*.log)", "*.log");
}

TRef<IPlaylist> TMusicGenPlaylistImporter::LoadPlaylist(const std::string& iFilename,
                                                        const TRef<IDatabase>& iReferenceDatabase,
                                                        const TRef<IProgressIndicator>& iProgressIndicator) {
  TRef<IDatabase> database = iReferenceDatabase;
  // Without a reference database the first one in the application's list is used. Count and item
  // are read under one lock, so the list cannot change between the two.
  if (!database) {
    if (TRef<IDatabaseList> databases = ServiceOf<IDatabaseList>(fInstance))
      database = LockedRead(*databases,
                            [&] { return databases->GetCount() > 0 ? databases->GetItem(0) : TRef<IDatabase>(); });
  }
  if (!database) throw EMessage(Translate("Database not available."));
  TRef<IDBConnection> connection = Supports<IDBConnection>(database);
  const bool external = UsesExternalIDs(database);
  TRef<IProgressIndicator> progress = ProgressOrSilent(iProgressIndicator);
  TRef<IPlaylist> playlist = CreatePlaylist(fInstance);
  const std::vector<std::string> lines = SplitTextLines(ReadImportText(iFilename, uint64_t(1) << 20));
  progress->SetMax(int32_t(lines.size()));
  progress->StartProgress();
  // Group 1 is the reference and group 2 the hour: "4711 14:05:30 Title" gives "4711" and 14.
  // Lines of any other form, such as headings, are skipped without an error.
  TTessaronRegExpr pattern("^(\\d+)\\s+(\\d\\d)(:|\\s)\\d\\d(:|\\s)\\d\\d\\s*");
  // The item lines' references and hours.
  std::vector<std::pair<std::string, int>> entries;
  for (const std::string& line : lines)
    if (pattern.Exec(line)) entries.emplace_back(pattern.Match(1), StrToIntOrDefault(pattern.Match(2), 0));
  // Their items a thousand at a time with one request where the database
  // takes it; a reference the batch does not answer with an item is asked
  // alone, which gives the same item or the same error.
  std::vector<TRef<IPlaylistItem>> found;
  size_t foundFrom = 0;
  int lastHour = -1;
  for (size_t e = 0; e < entries.size(); ++e) {
    const auto& [reference, hour] = entries[e];
    // At each multiple of 1000 the next block of keys is looked up, and found holds that block
    // alone. Entry 1499 is therefore found[499], with foundFrom at 1000.
    if (e % DBImportLookupRows == 0) {
      std::vector<std::string> keys;
      for (size_t k = e; k < entries.size() && keys.size() < DBImportLookupRows; ++k) keys.push_back(entries[k].first);
      if (!connection ||
          !LookupItemsAtOnce(connection, external ? TDBItemKey::ExternalID : TDBItemKey::ID, keys, found))
        found.clear();
      foundFrom = e;
    }
    TRef<IPlaylistItem> item = e - foundFrom < found.size() ? found[e - foundFrom] : TRef<IPlaylistItem>();
    if (!item) {
      try {
        item = external && connection ? connection->CreatePlaylistItemEx(reference, true)
                                      : database->CreatePlaylistItem(reference);
        if (!item) throw EMessage(Translate("Invalid item."));
      } catch (const std::exception& error) {
        item = CreateExchangeDummyItem(fInstance, error.what(), Translate("Error"));
      }
    }
    // The first item of each run of the same hour gets a hard start at the full hour, for 14 that
    // is 14 / 24 of a day; the minutes in the file are not used. A placeholder gets it too, so a
    // missing item does not lose the hour's fixed time.
    if (hour != lastHour) {
      TUpdateScope update(*item);
      item->SetTiming(timHard);
      item->SetFixTime(hour / 24.0);
    }
    lastHour = hour;
    playlist->Add(item);
    progress->SetCurrentItem(item->GetTitle());
    progress->StepIt();
    // A cancel is not an error here: the playlist is returned with the items added so far,
    // including the current one.
    if (progress->WasCanceled()) break;
  }
  progress->StopProgress();
  return playlist;
}

// The four importers built on the database frame are registered under IDBPlaylistImporter, and the
// one for the playout under IPlaylistImporter. That keeps the two classes that answer to "LOG"
// apart.
void RegisterDayPlaylistImporters(const TRef<IFactory>& iFactory) {
  if (!iFactory) return;
  for (const TInstanceObjectClass* c :
       {&ClassOf<TCSVDBPlaylistImporter>(), &ClassOf<TUkimediaDBPlaylistImporter>(),
        &ClassOf<TMusicMasterDBPlaylistImporter>(), &ClassOf<TMusicGenDBPlaylistImporter>()})
    iFactory->RegisterClass(IDBPlaylistImporter::IID, c->CreateAdapter(), 0);
  iFactory->RegisterClass(IPlaylistImporter::IID, ClassOf<TMusicGenPlaylistImporter>().CreateAdapter(), 0);
}

}  // namespace tessaron
