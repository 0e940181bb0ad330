/*
 * Writes library items as CSV records and brings edited records back onto items that already
 * exist. On export, FormatLine turns each item into a line and widens the shared column list as
 * new attribute names appear; EndExport runs after the last line, pads the shorter ones and puts
 * the header on top. On import, ImportFile reads the whole text, then takes its rows in batches:
 * it finds their items, changes them in memory and registers them with a TDBImportPlan. The
 * database is written in one final step, plan.Apply, so an error in a row leaves it untouched.
 */
#include "db/exchange/CSVLibrary.h"

#include <cmath>
#include <cstdio>
#include <exception>
#include <string>
#include <utility>
#include <vector>
#include <unordered_map>

#include "db/exchange/CSVText.h"
#include "framework/StringsAdapter.h"
#include "framework/TextFormat.h"
#include "framework/TextHelpers.h"
#include "framework/Translation.h"
#include "framework/UpdateScope.h"
#include "interfaces/Exceptions.h"
#include "model/ExchangeHelpers.h"

namespace tessaron {

const std::vector<std::string>& CSVCuePositionKeys() {
  static const std::vector<std::string> keys = {"CueIn",     "FadeIn",  "Ramp1",     "Ramp2",   "Ramp3",
                                                "HookIn",    "HookFade", "HookOut",  "Outro",   "StartNext",
                                                "FadeOut",   "CueOut",  "Anchor"};
  return keys;
}

namespace {

// The columns that find a row's item, in the order they are tried.
constexpr size_t kIDKey = 0;
constexpr size_t kFilenameKey = 1;
constexpr size_t kExternalIDKey = 2;
constexpr size_t kKeyKinds = 3;
// Indexed by the constants above, so the order of the names must match their values; fKeys,
// fHasKey and the arrays in findItems use the same index.
constexpr const char* kKeyColumns[kKeyKinds] = {"ID", "Filename", "ExternalID"};

// Takes the value of a column out of the row's values.
bool TakeCSVValue(std::vector<std::pair<std::string, std::string>>& ioValues, const std::string& iName,
                  std::string& oValue) {
  // Taking a value also removes it, so what is left once the known columns were taken can be
  // treated as attributes. Without a match oValue keeps what it held, so callers test the result
  // before they use it.
  for (auto it = ioValues.begin(); it != ioValues.end(); ++it)
    if (it->first == iName) {
      oValue = std::move(it->second);
      ioValues.erase(it);
      return true;
    }
  return false;
}

// Seconds with three decimals and a point; empty for 0.
std::string SecondsText(double iSeconds) {
  // The empty text reads back as 0 in ReadSeconds, so an unset position survives a round trip.
  // Other values are rounded: 12.3456 becomes "12.346".
  if (iSeconds == 0) return {};
  char text[64];
  std::snprintf(text, sizeof text, "%.3f", iSeconds);
  return text;
}

// Seconds with "." or "," as decimal separator; 0 for an empty value.
double ReadSeconds(const std::string& iColumn, const std::string& iValue) {
  if (Trim(iValue).empty()) return 0;
  // A number may stand between blanks (another program's padded column).
  const double value = StrToFloatAnySepDef(Trim(iValue), NAN);
  // NAN as the default marks unreadable text, since a default of 0 would pass for a real value;
  // isfinite refuses infinite numbers too. ImportFile adds the file and line to this error.
  if (!std::isfinite(value))
    throw EConvertError(
        FormatMessageText(Translate("the value \"%s\" of the column \"%s\" is no number of seconds"), {iValue, iColumn}));
  return value;
}

// The entry has the form "caption=*.csv"; the caption is translated, the pattern is not.
TRef<IStrings> CSVFilter(const std::string& iCaption) {
  TRef<IStrings> filter(new TStringsAdapter());
  filter->Add(Translate(iCaption) + "=*.csv");
  return filter;
}

}  // namespace

// ---- export ----

std::string TBaseCSVDBExporter::FormatLine(const TRef<IDBConnection>&, const TRef<IPlaylistItem>& iItem) {
  // Fixed columns are collected before the attributes, because the order of the first item's pairs
  // becomes the order of the header.
  std::vector<std::pair<std::string, std::string>> pairs;
  const auto add = [&](const std::string& iName, const std::string& iValue) {
    // A name already present is dropped, so an attribute called exactly "Title" cannot replace the
    // item's own title.
    for (const auto& pair : pairs)
      if (pair.first == iName) return;
    pairs.emplace_back(iName, iValue);
  };
  if (WithIDs()) {
    const int64_t id = StrToInt64OrZero(iItem->GetDatabaseID());
    add("ID", IntToStrZeroPad(8, id));
  } else {
    // The column stays, though empty, so both exporters write the same fixed columns.
    add("ID", "");
  }
  add("ExternalID", iItem->GetExternalID());
  TRef<IFilePlaylistItem> file = iItem->AsFile();
  add("Filename", file ? file->GetFilename() : std::string());
  add("Title", iItem->GetTitle());
  add("Artist", iItem->GetArtist());
  add("Comment", iItem->GetComment());
  add("EndType", iItem->GetEndType());
  add("Duration", SecondsText(iItem->GetDuration()));
  const bool cueable = iItem->IsCueable();
  const auto& keys = CSVCuePositionKeys();
  // An item that is not cueable gets these columns too, as empty values; otherwise an attribute of
  // the first item could take a place before them in the header. The index i doubles as the
  // TCuePositionType.
  for (size_t i = 0; i < keys.size(); ++i)
    add(keys[i], cueable ? SecondsText(iItem->GetCuePosition(TCuePositionType(i))) : std::string());
  if (TRef<IStrings> attributes = iItem->GetAttributes())
    for (int32_t i = 0, n = attributes->GetCount(); i < n; ++i)
      add(attributes->GetName(i), attributes->GetValueFromIndex(i));

  // Starts as wide as the columns known so far. fFields and values then grow together, so one
  // column number fits both.
  std::vector<std::string> values(fFields.size());
  for (const auto& [name, value] : pairs) {
    // The index of a new name is fFields.size() before that name is pushed, which is the position
    // it will get. Folding the case sends "Mood" and "mood" to one column, headed by the spelling
    // seen first.
    auto [known, added] = fFieldIndex.try_emplace(FoldCase(name), fFields.size());
    const size_t column = known->second;
    if (added) {
      fFields.push_back(name);
      values.emplace_back();
    }
    // The first value of a column wins (names that differ only in case).
    if (values[column].empty()) values[column] = value;
  }
  // The line may be shorter than later ones: if just the 21 fixed columns are known here and a
  // later item brings an attribute, EndExport adds the 22nd value.
  return JoinCSVLine(values);
}

void TBaseCSVDBExporter::EndExport(std::vector<std::string>& ioLines) {
  // fFields is final only after the last FormatLine, so the padding cannot be done any earlier.
  for (std::string& line : ioLines) {
    std::vector<std::string> values = SplitCSVLine(line);
    // A line of one empty value is written as "" and read back as one.
    if (values.size() < fFields.size()) values.resize(fFields.size());
    line = JoinCSVLine(values);
  }
  // The header goes in after the loop, so it is not handled as a row.
  ioLines.insert(ioLines.begin(), JoinCSVLine(fFields));
}

bool TCSVDBExporter::SupportsExtension(const std::string& iExtension) { return UpperCase(iExtension) == "CSV"; }
TRef<IStrings> TCSVDBExporter::GetFileFilter() { return CSVFilter("CSV files (*.csv)"); }
// Claims the same extension as TCSVDBExporter, so the extension alone does not tell the two
// exporters apart.
bool TCSVNoIDsDBExporter::SupportsExtension(const std::string& iExtension) {
  return UpperCase(iExtension) == "CSV";
}
TRef<IStrings> TCSVNoIDsDBExporter::GetFileFilter() { return CSVFilter("CSV files without IDs (*.csv)"); }

// ---- import ----

bool TCSVDBImporter::SupportsExtension(const std::string& iExtension) { return UpperCase(iExtension) == "CSV"; }
TRef<IStrings> TCSVDBImporter::GetFileFilter() { return CSVFilter("CSV files (*.csv)"); }

void TCSVDBImporter::ImportFile(const TRef<IDBConnection>& iDatabase, const std::string& iFilename,
                                const TRef<IProgressIndicator>& iProgressIndicator) {
  // Checked before StartProgress, so this error needs no matching StopProgress.
  if (!iDatabase) throw EMessage(Translate("Database not available."));
  TRef<IProgressIndicator> progress = ProgressOrSilent(iProgressIndicator);
  fUpdatedRows = 0;
  fUnmatchedRows = 0;
  progress->SetTitle(Translate("Importing..."));
  progress->StartProgress();
  try {
    // The limit bounds a physical line of the file here; a quoted record that spans several lines
    // is measured again by TCSVReader::Next.
    const std::string text = ReadImportText(iFilename, CSVMaxRecordLength);
    std::vector<TCSVRecord> records;
    try {
      records = ReadCSVRecords(text);
    } catch (const ECSVSyntax& e) {
      // ECSVSyntax knows the line but not the file, so the file name is added here.
      throw EInvalidLine(InvalidLineMessage(iFilename, e.GetLine(), e.Message()), e.GetLine());
    }
    size_t first = 0;
    while (first < records.size() && records[first].fValues.empty()) ++first;
    if (first == records.size())
      throw EInvalidLine(InvalidLineMessage(iFilename, 1, Translate("the file has no header line")), 1);
    const TCSVRecord& header = records[first];
    const std::vector<std::string>& fields = header.fValues;
    // Names are compared exactly, case included: a header with "id" does not have the column "ID".
    const auto columnOf = [&](const std::string& iName) -> int32_t {
      for (size_t c = 0; c < fields.size(); ++c)
        if (fields[c] == iName) return int32_t(c);
      return -1;
    };
    if (columnOf("ID") < 0 && columnOf("Filename") < 0 && columnOf("ExternalID") < 0)
      throw EInvalidLine(
          InvalidLineMessage(iFilename, header.fLine,
                             Translate("the header names none of the columns \"ID\", \"Filename\" and \"ExternalID\"")),
          header.fLine);

    TDBImportPlan plan(TRef<IDatabase>(iDatabase), iFilename, fBatchRows);
    // Empty lines count as well, because the loop below steps once per record before it looks at
    // the values.
    progress->SetMax(int32_t(records.size() - first - 1));
    const auto& cueKeys = CSVCuePositionKeys();
    // For errors met before plan.Apply, when nothing has been stored yet; that is what makes the
    // added sentence true.
    const auto lineError = [&](int32_t iLine, const std::exception& iError) {
      return EInvalidLine(InvalidLineMessage(iFilename, iLine, iError.what()) + " " +
                              Translate("Nothing was imported."),
                          iLine);
    };
    // The rows of a batch, read and checked, waiting for their items.
    struct TRow {
      int32_t fLine = 0;
      // Name -> value, without the "-" values (they leave a field alone).
      std::vector<std::pair<std::string, std::string>> fValues;
      std::string fKeys[kKeyKinds];
      // False for a column that is missing or holds "-", true for one that is there but empty. An
      // empty external ID can thus clear the item's, while a missing one leaves it alone.
      bool fHasKey[kKeyKinds] = {};
      TRef<IPlaylistItem> fFound;
      // The external ID was used to find the item, so it is not set on it.
      bool fExternalAsked = false;
    };
    const auto readRow = [&](const TCSVRecord& iRecord, TRow& oRow) {
      // Values belong to names by position, so a row of another length is refused rather than read
      // with shifted columns.
      if (iRecord.fValues.size() != fields.size())
        throw EConvertError(FormatMessageText(Translate("%s values where the header names %s columns"),
                                              {std::to_string(iRecord.fValues.size()), std::to_string(fields.size())}));
      oRow.fLine = iRecord.fLine;
      for (size_t c = 0; c < fields.size(); ++c)
        if (iRecord.fValues[c] != "-") oRow.fValues.emplace_back(fields[c], iRecord.fValues[c]);
      // The keys leave fValues here; otherwise applyRow would store them as attributes.
      for (size_t k = 0; k < kKeyKinds; ++k)
        oRow.fHasKey[k] = TakeCSVValue(oRow.fValues, kKeyColumns[k], oRow.fKeys[k]);
      // A database ID is a number, which may stand between blanks.
      oRow.fKeys[kIDKey] = Trim(oRow.fKeys[kIDKey]);
    };
    // One row's item of one kind of key, asked for alone.
    const auto findOne = [&](size_t iKind, const std::string& iKey) -> TRef<IPlaylistItem> {
      if (iKind == kFilenameKey) return iDatabase->ReverseLookup(iKey);
      try {
        return iKind == kIDKey ? iDatabase->CreatePlaylistItem(iKey) : iDatabase->CreatePlaylistItemEx(iKey, true);
      } catch (const std::exception& e) {
        // An ID or external ID without an item becomes an empty result, so the next kind of key is
        // tried. Other errors go on to findItems, which names the line.
        if (!IsNoSuchItemError(e)) throw;
      }
      return {};
    };
    // The rows' items, by ID, else by file name, else by external ID: one
    // request per kind of key for the whole batch where the database takes
    // it; else, or when it fails, one per row, so a failure names its line.
    const TRef<IDBItemLookup> lookup = Supports<IDBItemLookup>(iDatabase);
    const auto findItems = [&](std::vector<TRow>& ioRows) {
      for (size_t kind = 0; kind < kKeyKinds; ++kind) {
        std::vector<TRow*> asking;
        for (TRow& row : ioRows) {
          // A row leaves the search at its first hit. If its ID is unknown but its file name is
          // found, the external ID is not asked for, and applyRow writes it to the item instead.
          if (row.fFound || !row.fHasKey[kind] || row.fKeys[kind].empty()) continue;
          if (kind == kExternalIDKey) row.fExternalAsked = true;
          asking.push_back(&row);
        }
        if (asking.empty()) continue;
        if (lookup && asking.size() > 1) {
          // The array of the current kind is filled and the other two go in empty. Results are
          // given to the rows by position.
          std::vector<std::string> keys[kKeyKinds];
          for (TRow* row : asking) keys[kind].push_back(row->fKeys[kind]);
          std::vector<TRef<IPlaylistItem>> found[kKeyKinds];
          try {
            lookup->LookupPlaylistItems(keys[kIDKey], keys[kFilenameKey], keys[kExternalIDKey], found[kIDKey],
                                        found[kFilenameKey], found[kExternalIDKey]);
            for (size_t r = 0; r < asking.size(); ++r) asking[r]->fFound = found[kind][r];
            // This kind of key is answered; rows still without an item take part in the next one.
            continue;
          } catch (const std::exception&) {
            // Row by row below: the row that fails is named.
          }
        }
        for (TRow* row : asking) {
          if (progress->WasCanceled()) throw EAbort(ImportCancelledMessage());
          try {
            row->fFound = findOne(kind, row->fKeys[kind]);
          } catch (const EAbort&) {
            // A cancel passes unwrapped, or it would be reported as an error of this row.
            throw;
          } catch (const std::exception& e) {
            throw lineError(row->fLine, e);
          }
        }
      }
    };
    const auto applyRow = [&](TRow& ioRow) {
      if (!ioRow.fFound) {
        // A row without an item is counted but raises no error, and its remaining values are not
        // checked: a bad "Duration" in it goes unreported.
        ++fUnmatchedRows;
        return;
      }
      auto& values = ioRow.fValues;
      TRef<IPlaylistItem> item = plan.Plan(ioRow.fFound, ioRow.fLine);
      TUpdateScope update(*item);
      if (ioRow.fHasKey[kExternalIDKey] && !ioRow.fExternalAsked) item->SetExternalID(ioRow.fKeys[kExternalIDKey]);
      std::string value;
      if (TakeCSVValue(values, "Title", value)) item->SetTitle(value);
      if (TakeCSVValue(values, "Artist", value)) item->SetArtist(value);
      if (TakeCSVValue(values, "Comment", value)) item->SetComment(value);
      if (TakeCSVValue(values, "EndType", value)) item->SetEndType(value);
      if (TakeCSVValue(values, "Duration", value)) item->SetDuration(ReadSeconds("Duration", value));
      const bool cueable = item->IsCueable();
      // TakeCSVValue comes before the test of cueable, so the cue columns are removed for an item
      // that is not cueable too and do not end up as attributes below. Their text is then not read
      // as a number either.
      for (size_t k = 0; k < cueKeys.size(); ++k)
        if (TakeCSVValue(values, cueKeys[k], value) && cueable)
          item->SetCuePosition(TCuePositionType(k), ReadSeconds(cueKeys[k], value));
      // Names that none of the fields above claimed are attributes.
      if (!values.empty()) {
        TRef<IStrings> attributes = item->GetAttributes();
        for (const auto& [name, attribute] : values) attributes->SetValue(name, attribute);
      }
      // Counts rows, not items: two rows with the same database ID add 2 here but share one entry
      // of the plan.
      ++fUpdatedRows;
      progress->SetCurrentItem(item->GetTitle());
    };

    std::vector<TRow> batch;
    for (size_t r = first + 1; r < records.size();) {
      // Read a batch of rows; a row that cannot be read ends it, and is
      // reported after the rows before it, so the first bad line is named.
      batch.clear();
      std::exception_ptr unreadable;
      for (; r < records.size() && batch.size() < fBatchRows; ++r) {
        const TCSVRecord& record = records[r];
        progress->StepIt();
        if (progress->WasCanceled()) throw EAbort(ImportCancelledMessage());
        if (record.fValues.empty()) continue;
        TRow row;
        try {
          readRow(record, row);
        } catch (const std::exception& e) {
          unreadable = std::make_exception_ptr(lineError(record.fLine, e));
          // Ends the outer loop too, so nothing after the bad row is read.
          r = records.size();
          break;
        }
        batch.push_back(std::move(row));
      }
      findItems(batch);
      for (TRow& row : batch) {
        if (progress->WasCanceled()) throw EAbort(ImportCancelledMessage());
        try {
          applyRow(row);
        } catch (const EAbort&) {
          throw;
        } catch (const EInvalidLine&) {
          // It carries its line already; wrapping it would repeat the file and line in the
          // message.
          throw;
        } catch (const std::exception& e) {
          throw lineError(row.fLine, e);
        }
      }
      if (unreadable) std::rethrow_exception(unreadable);
    }
    // Up to here the changes exist in memory alone. Apply sets the progress up anew, since it
    // counts items where the loop above counted records.
    plan.Apply(progress);
    progress->AddMessage(
        FormatMessageText(Translate("%s items stored: %s rows changed them; %s rows refused (no item in the database)"),
                          {std::to_string(plan.Count()), std::to_string(fUpdatedRows), std::to_string(fUnmatchedRows)}));
  } catch (...) {
    // Matches StartProgress when anything was thrown, then lets the error go on unchanged.
    progress->StopProgress();
    throw;
  }
  progress->StopProgress();
}

void RegisterCSVLibraryStorages(const TRef<IFactory>& iFactory) {
  if (!iFactory) return;
  iFactory->RegisterClass(IDBImporter::IID, ClassOf<TCSVDBImporter>().CreateAdapter(), 0);
  iFactory->RegisterClass(IDBExporter::IID, ClassOf<TCSVDBExporter>().CreateAdapter(), 0);
  iFactory->RegisterClass(IDBExporter::IID, ClassOf<TCSVNoIDsDBExporter>().CreateAdapter(), 0);
}

}  // namespace tessaron
