/*
 * Moves items between the database and text files, one line each, leaving the line format to
 * subclasses. ExportAll only collects IDs and passes them to ExportIDs, which gathers the lines in
 * memory and touches the file at the very end. ImportFile works the other way round: it reads all
 * lines first and then handles them one after another.
 */
#include "model/LineBasedDBStorage.h"

#include <algorithm>
#include <random>

#include "framework/FileHelpers.h"
#include "framework/SafeFile.h"
#include "framework/StringList.h"
#include "framework/StringsAdapter.h"
#include "framework/Translation.h"
#include "interfaces/Exceptions.h"
#include "interfaces/PersistentStorage.h"
#include "model/ExchangeHelpers.h"

namespace tessaron {

std::vector<std::string> ReadTextFileLines(const std::string& iFilename) {
  TStringList lines;
  lines.LoadFromFile(iFilename);
  std::vector<std::string> result;
  result.reserve(size_t(lines.Count()));
  for (int32_t i = 0; i < lines.Count(); ++i) result.push_back(lines.Get(i));
  return result;
}

// ---- exporters ----

std::string TBaseDBExporter::GetClassTypeDescription(const TInstanceObjectClass&) {
  return Translate("Database content export filter");
}

void TLineBasedDBExporter::ExportAll(const TRef<IDBConnection>& iDatabase, const std::string& iFilename,
                                     const TRef<IProgressIndicator>& iProgressIndicator) {
  if (!iDatabase) throw EMessage(Translate("Database not available."));
  TRef<IProgressIndicator> progress = ProgressOrSilent(iProgressIndicator);
  progress->SetTitle(Translate("Exporting..."));
  progress->StartProgress();
  progress->AddMessage(Translate("Fetching list..."));
  TRef<IStrings> ids(new TStringsAdapter());
  TRef<IPersistentStorage> result = iDatabase->ProcessRequest("GET", "/items/", nullptr, nullptr);
  if (result && result->GetType() == ptArray) {
    TRef<IPersistentArray> items = result->AsArray();
    const int32_t count = items->GetCount();
    for (int32_t i = 0; i < count; ++i) {
      TRef<IPersistentStorage> entry = items->GetItem(i);
      // An entry that is not an object or has no "_id" adds an empty ID instead of being skipped,
      // so the list keeps one ID per entry. An answer that is null or not an array leaves the list
      // empty, and the export still writes its file.
      ids->Add(entry && entry->GetType() == ptObject ? entry->AsObject()->FindString("_id", "") : std::string());
    }
  }
  progress->AddMessage(Translate("Processing items..."));
  ExportIDs(iDatabase, ids, iFilename, progress);
}

void TLineBasedDBExporter::ExportIDs(const TRef<IDBConnection>& iDatabase, const TRef<IStrings>& iIDs,
                                     const std::string& iFilename,
                                     const TRef<IProgressIndicator>& iProgressIndicator) {
  if (!iDatabase) throw EMessage(Translate("Database not available."));
  TRef<IProgressIndicator> progress = ProgressOrSilent(iProgressIndicator);
  std::vector<std::string> ids;
  if (iIDs)
    for (int32_t i = 0, n = iIDs->GetCount(); i < n; ++i) ids.push_back(iIDs->GetItem(i));
  std::vector<std::string> lines;
  BeginExport(int32_t(ids.size()), lines);
  // Shuffled after BeginExport, so header lines already in the list keep their place.
  if (IsShuffled()) std::shuffle(ids.begin(), ids.end(), std::mt19937_64(std::random_device{}()));
  progress->SetMax(int32_t(ids.size()));
  progress->SetTitle(Translate("Exporting..."));
  progress->StartProgress();
  try {
    for (const std::string& id : ids) {
      TRef<IPlaylistItem> item = iDatabase->CreatePlaylistItem(id);
      if (!item) throw EMessage(Translate("Invalid item") + ": " + id);
      progress->SetCurrentItem(item->GetTitle());
      lines.push_back(FormatLine(iDatabase, item));
      progress->StepIt();
      // Tested after each item, the last one included, so a cancel at that point still prevents
      // the file from being written.
      if (progress->WasCanceled()) {
        progress->StopProgress();
        return;
      }
    }
  } catch (...) {
    progress->StopProgress();
    throw;
  }
  progress->StopProgress();
  // The footer is added before EndExport, which therefore sees the complete list of lines.
  const std::string footer = GetFooterLine();
  if (!footer.empty()) lines.push_back(footer);
  EndExport(lines);
  size_t size = 0;
  // The 2 is for CR LF: lines of 10 and 5 bytes need 12 + 7 = 19. Reserving the sum avoids
  // repeated copying while the text grows.
  for (const std::string& line : lines) size += line.size() + 2;
  std::string text;
  text.reserve(size);
  for (const std::string& line : lines) {
    text += line;
    text += "\r\n";
  }
  WriteFileSafely(iFilename, EncodeText(text, GetFileEncoding()));
}

// ---- importers ----

void TLineBasedDBImporter::ImportFile(const TRef<IDBConnection>& iDatabase, const std::string& iFilename,
                                      const TRef<IProgressIndicator>& iProgressIndicator) {
  if (!iDatabase) throw EMessage(Translate("Database not available."));
  TRef<IProgressIndicator> progress = ProgressOrSilent(iProgressIndicator);
  // Read before StartProgress, so a file that cannot be read raises without leaving the progress
  // running.
  const std::vector<std::string> lines = ReadTextFileLines(iFilename);
  progress->SetMax(int32_t(lines.size()));
  progress->StartProgress();
  int32_t number = 0;
  try {
    for (const std::string& line : lines) {
      // Counted before the line is handled, so a failure in the third line reports 3. Blank lines
      // are handed over and counted too.
      ++number;
      progress->StepIt();
      std::string caption;
      try {
        caption = ImportLine(iDatabase, line);
      } catch (const EMessage&) {
        throw;
      } catch (const EAbort&) {
        throw;
      } catch (const EInvalidLine&) {
        throw;
      } catch (const Exception& e) {
        throw EInvalidLine(InvalidLineMessage(iFilename, number, e.Message()), number);
      }
      progress->SetCurrentItem(caption);
    }
  } catch (...) {
    progress->StopProgress();
    throw;
  }
  progress->StopProgress();
}

}  // namespace tessaron
