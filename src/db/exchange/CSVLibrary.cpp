#include "db/exchange/CSVLibrary.h"

#include <cmath>
#include <cstdio>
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

// Seconds with three decimals and a point; empty for 0.
std::string SecondsText(double iSeconds) {
  if (iSeconds == 0) return {};
  char text[64];
  std::snprintf(text, sizeof text, "%.3f", iSeconds);
  return text;
}

// Seconds with "." or "," as decimal separator; 0 for an empty value.
double ReadSeconds(const std::string& iColumn, const std::string& iValue) {
  if (Trim(iValue).empty()) return 0;
  const double value = StrToFloatAnySepDef(iValue, NAN);
  if (!std::isfinite(value))
    throw EConvertError(
        FormatMessageText(Translate("the value \"%s\" of the column \"%s\" is no number of seconds"), {iValue, iColumn}));
  return value;
}

TRef<IStrings> CSVFilter(const std::string& iCaption) {
  TRef<IStrings> filter(new TStringsAdapter());
  filter->Add(Translate(iCaption) + "=*.csv");
  return filter;
}

}  // namespace

// ---- export ----

std::string TBaseCSVDBExporter::FormatLine(const TRef<IDBConnection>&, const TRef<IPlaylistItem>& iItem) {
  std::vector<std::pair<std::string, std::string>> pairs;
  const auto add = [&](const std::string& iName, const std::string& iValue) {
    for (const auto& pair : pairs)
      if (pair.first == iName) return;
    pairs.emplace_back(iName, iValue);
  };
  if (WithIDs()) {
    const int64_t id = StrToInt64OrZero(iItem->GetDatabaseID());
    add("ID", IntToStrZeroPad(8, id));
  } else {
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
  for (size_t i = 0; i < keys.size(); ++i)
    add(keys[i], cueable ? SecondsText(iItem->GetCuePosition(TCuePositionType(i))) : std::string());
  if (TRef<IStrings> attributes = iItem->GetAttributes())
    for (int32_t i = 0, n = attributes->GetCount(); i < n; ++i)
      add(attributes->GetName(i), attributes->GetValueFromIndex(i));

  std::vector<std::string> values(fFields.size());
  for (const auto& [name, value] : pairs) {
    auto [known, added] = fFieldIndex.try_emplace(FoldCase(name), fFields.size());
    const size_t column = known->second;
    if (added) {
      fFields.push_back(name);
      values.emplace_back();
    }
    // The first value of a column wins (names that differ only in case).
    if (values[column].empty()) values[column] = value;
  }
  return JoinCSVLine(values);
}

void TBaseCSVDBExporter::EndExport(std::vector<std::string>& ioLines) {
  for (std::string& line : ioLines) {
    std::vector<std::string> values = SplitCSVLine(line);
    // A line of one empty value is written as "" and read back as one.
    if (values.size() < fFields.size()) values.resize(fFields.size());
    line = JoinCSVLine(values);
  }
  ioLines.insert(ioLines.begin(), JoinCSVLine(fFields));
}

bool TCSVDBExporter::SupportsExtension(const std::string& iExtension) { return UpperCase(iExtension) == "CSV"; }
TRef<IStrings> TCSVDBExporter::GetFileFilter() { return CSVFilter("CSV files (*.csv)"); }
bool TCSVNoIDsDBExporter::SupportsExtension(const std::string& iExtension) {
  return UpperCase(iExtension) == "CSV";
}
TRef<IStrings> TCSVNoIDsDBExporter::GetFileFilter() { return CSVFilter("CSV files without IDs (*.csv)"); }

// ---- import ----

bool TCSVDBImporter::SupportsExtension(const std::string& iExtension) { return UpperCase(iExtension) == "CSV"; }
TRef<IStrings> TCSVDBImporter::GetFileFilter() { return CSVFilter("CSV files (*.csv)"); }

void TCSVDBImporter::ImportFile(const TRef<IDBConnection>& iDatabase, const std::string& iFilename,
                                const TRef<IProgressIndicator>& iProgressIndicator) {
  if (!iDatabase) throw EMessage(Translate("Database not available."));
  TRef<IProgressIndicator> progress = ProgressOrSilent(iProgressIndicator);
  fUpdatedRows = 0;
  fUnmatchedRows = 0;
  progress->SetTitle(Translate("Importing..."));
  progress->StartProgress();
  try {
    const std::string text = ReadImportText(iFilename, CSVMaxRecordLength);
    std::vector<TCSVRecord> records;
    try {
      records = ReadCSVRecords(text);
    } catch (const ECSVSyntax& e) {
      throw EInvalidLine(InvalidLineMessage(iFilename, e.GetLine(), e.Message()), e.GetLine());
    }
    size_t first = 0;
    while (first < records.size() && records[first].fValues.empty()) ++first;
    if (first == records.size())
      throw EInvalidLine(InvalidLineMessage(iFilename, 1, Translate("the file has no header line")), 1);
    const TCSVRecord& header = records[first];
    const std::vector<std::string>& fields = header.fValues;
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

    TDBImportPlan plan(TRef<IDatabase>(iDatabase), iFilename);
    progress->SetMax(int32_t(records.size() - first - 1));
    const auto& cueKeys = CSVCuePositionKeys();
    for (size_t r = first + 1; r < records.size(); ++r) {
      const TCSVRecord& record = records[r];
      progress->StepIt();
      if (progress->WasCanceled()) throw EAbort(ImportCancelledMessage());
      if (record.fValues.empty()) continue;
      try {
        if (record.fValues.size() != fields.size())
          throw EConvertError(FormatMessageText(Translate("%s values where the header names %s columns"),
                                                {std::to_string(record.fValues.size()), std::to_string(fields.size())}));
        // Name -> value, without the "-" values (they leave a field alone).
        std::vector<std::pair<std::string, std::string>> values;
        for (size_t c = 0; c < fields.size(); ++c)
          if (record.fValues[c] != "-") values.emplace_back(fields[c], record.fValues[c]);
        const auto take = [&](const std::string& iName, std::string& oValue) {
          for (auto it = values.begin(); it != values.end(); ++it)
            if (it->first == iName) {
              oValue = std::move(it->second);
              values.erase(it);
              return true;
            }
          return false;
        };
        std::string id, filename, externalID;
        const bool hasID = take("ID", id);
        const bool hasFilename = take("Filename", filename);
        const bool hasExternalID = take("ExternalID", externalID);
        TRef<IPlaylistItem> found;
        if (hasID && !id.empty()) {
          try {
            found = iDatabase->CreatePlaylistItem(id);
          } catch (const std::exception& e) {
            if (!IsNoSuchItemError(e)) throw;
          }
        }
        if (!found && hasFilename && !filename.empty()) found = iDatabase->ReverseLookup(filename);
        bool setExternal = hasExternalID;
        if (!found && hasExternalID && !externalID.empty()) {
          try {
            found = iDatabase->CreatePlaylistItemEx(externalID, true);
          } catch (const std::exception& e) {
            if (!IsNoSuchItemError(e)) throw;
          }
          setExternal = false;
        }
        if (!found) {
          ++fUnmatchedRows;
          continue;
        }
        TRef<IPlaylistItem> item = plan.Plan(found, record.fLine);
        TUpdateScope update(*item);
        if (setExternal) item->SetExternalID(externalID);
        std::string value;
        if (take("Title", value)) item->SetTitle(value);
        if (take("Artist", value)) item->SetArtist(value);
        if (take("Comment", value)) item->SetComment(value);
        if (take("EndType", value)) item->SetEndType(value);
        if (take("Duration", value)) item->SetDuration(ReadSeconds("Duration", value));
        const bool cueable = item->IsCueable();
        for (size_t k = 0; k < cueKeys.size(); ++k)
          if (take(cueKeys[k], value) && cueable)
            item->SetCuePosition(TCuePositionType(k), ReadSeconds(cueKeys[k], value));
        if (!values.empty()) {
          TRef<IStrings> attributes = item->GetAttributes();
          for (const auto& [name, attribute] : values) attributes->SetValue(name, attribute);
        }
        ++fUpdatedRows;
        progress->SetCurrentItem(item->GetTitle());
      } catch (const EAbort&) {
        throw;
      } catch (const EInvalidLine&) {
        throw;
      } catch (const std::exception& e) {
        throw EInvalidLine(InvalidLineMessage(iFilename, record.fLine, e.what()) + " " +
                               Translate("Nothing was imported."),
                           record.fLine);
      }
    }
    plan.Apply(progress);
    progress->AddMessage(FormatMessageText(Translate("%s rows imported, %s rows without item in the database"),
                                           {std::to_string(fUpdatedRows), std::to_string(fUnmatchedRows)}));
  } catch (...) {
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
