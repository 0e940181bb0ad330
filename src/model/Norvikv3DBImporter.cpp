/*
 * Updates items the music database already holds from the lines of a text file; a line whose file
 * is unknown there creates nothing. ImportFile sets the field flags first, because ImportLine
 * consults them for each line that the inherited import hands it. ImportLine finds the item by
 * path, changes it and saves it, taking cue positions through NorvikTimeToSeconds.
 */
#include "model/Norvikv3DBImporter.h"

#include "framework/StringsAdapter.h"
#include "framework/TextHelpers.h"
#include "framework/Translation.h"
#include "framework/UpdateScope.h"
#include "interfaces/Configuration.h"
#include "interfaces/Exceptions.h"
#include "model/ExchangeHelpers.h"

namespace tessaron {

double NorvikTimeToSeconds(const std::string& iText) {
  TDateTime value = 0;
  if (!TryStrToTimeOfDay(iText, value)) return 0;
  // The parsed time is a fraction of a day: 0:01:30 is 90/86400, which gives 90 seconds.
  return value * SecsPerDay;
}

bool TNorvikv3DBImporter::SupportsExtension(const std::string& iExtension) {
  // The extension is expected without its dot: "txt" matches, ".txt" does not.
  return UpperCase(iExtension) == "TXT";
}

TRef<IStrings> TNorvikv3DBImporter::GetFileFilter() {
  TRef<IStrings> filter(new TStringsAdapter());
  filter->Add("Norvikv3 HRDat.txt (*.txt)=*.txt");
  return filter;
}

void TNorvikv3DBImporter::ImportFile(const TRef<IDBConnection>& iDatabase, const std::string& iFilename,
                                     const TRef<IProgressIndicator>& iProgressIndicator) {
  // Without a configuration service the flags keep their present values, which are true in a new
  // importer.
  if (TRef<IConfiguration> config = Service<IConfiguration>()) {
    auto read = [&](const char* iKey) { return config->ReadOnOff(MainConfigCategory, "NorvikImport", iKey, true); };
    fImportArtist = read("ImportArtist");
    fImportTitle = read("ImportTitle");
    fImportAlbum = read("ImportAlbum");
    fImportYear = read("ImportYear");
    fImportComment = read("ImportComment");
    fImportEndType = read("ImportEndType");
    fImportRamp = read("ImportRamp");
    fImportFadeOut = read("ImportFadeOut");
    fImportCategory = read("ImportCategory");
  }
  TLineBasedDBImporter::ImportFile(iDatabase, iFilename, iProgressIndicator);
}

std::string TNorvikv3DBImporter::ImportLine(const TRef<IDBConnection>& iDatabase, const std::string& iLine) {
  std::string location;
  TRef<IStrings> storages = iDatabase->GetStorages();
  if (storages && storages->GetCount() > 0) location = iDatabase->GetStorageLocation(storages->GetName(0));
  if (location.empty()) throw EMessage(Translate("Cannot determine storage."));
  const std::vector<std::string> fields = SplitCommaFields(iLine);
  // Exactly 15 fields also keeps every field(n) below within range, as n runs from 1 to 15.
  if (fields.size() != 15) return "?";
  auto field = [&](size_t iNumber) { return fields[iNumber - 1]; };
  // Location and field 5 are joined as they stand, so any separator must come from one of them.
  TRef<IPlaylistItem> item = iDatabase->ReverseLookup(location + field(5));
  if (!item) return {};
  {
    // The scope groups the changes into one update, which ends before the item is saved.
    TUpdateScope update(*item);
    if (fImportArtist) item->SetArtist(field(1));
    if (fImportTitle) item->SetTitle(field(2));
    TRef<IStrings> attributes = item->GetAttributes();
    if (fImportCategory) attributes->SetValue("Norvik Category", field(4));
    if (fImportAlbum) attributes->SetValue(Translate("Album"), field(6));
    if (fImportYear) attributes->SetValue(Translate("Year"), field(7));
    if (fImportComment) item->SetComment(field(15));
    if (fImportEndType) item->SetEndType(field(9));
    // Only cueable items have positions; others keep their other fields.
    if (item->IsCueable()) {
      // Text that is no time sets the position to 0 instead of leaving the old one.
      if (fImportRamp) item->SetCuePosition(ptRamp1, NorvikTimeToSeconds(field(10)));
      if (fImportFadeOut) item->SetCuePosition(ptFadeOut, NorvikTimeToSeconds(field(13)));
    }
  }
  iDatabase->SavePlaylistItem(item);
  // The title comes from the line, even when fImportTitle is off and the item keeps its own.
  return field(2);
}

void RegisterNorvikv3DBImporter(const TRef<IFactory>& iFactory) {
  if (!iFactory) return;
  iFactory->RegisterClass(IDBImporter::IID, ClassOf<TNorvikv3DBImporter>().CreateAdapter(), 0);
}

}  // namespace tessaron
