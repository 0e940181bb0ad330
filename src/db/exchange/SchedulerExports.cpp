/*
 * Turns library items into the text lines that MusicMaster, MusicGen and Raduga read, one line for
 * each item given to FormatLine. Where a format has a header, BeginExport pushes it and must run
 * before the first FormatLine, because the rotation format also restarts its numbering there. For
 * MusicMaster and MusicGen the helpers at the top keep a record whole by blanking control
 * characters and, for fixed columns, fitting text to a width in bytes. The shuffled exporters
 * format exactly as their plain counterparts and differ in IsShuffled, ID, description and file
 * filter.
 */
#include "db/exchange/SchedulerExports.h"

#include <cmath>

#include "db/exchange/DBImportFrame.h"
#include "framework/StringsAdapter.h"
#include "framework/TextFormat.h"
#include "framework/TextHelpers.h"
#include "framework/Translation.h"
#include "interfaces/Exceptions.h"
#include "model/ExchangeHelpers.h"

namespace tessaron {

namespace {

std::string TwoDigits(int64_t iValue) { return IntToStrZeroPad(2, iValue); }

// A value on one line of a record: line breaks, tabs and other control
// characters become blanks, so that a record never splits across lines or
// gains a field.
std::string OneLine(std::string iText) {
  // The cast matters where char is signed: the bytes of a UTF-8 letter are negative there, would
  // count as below 0x20 and be blanked.
  for (char& c : iText)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  return iText;
}

// iText on one line, cut at a character's boundary or padded with iPad to
// iWidth bytes: the file is UTF-8, and its readers count a column's width in
// bytes, so a letter of two bytes must not push the next column on.
std::string Fit(const std::string& iText, size_t iWidth, char iPad = ' ') {
  std::string text = OneLine(iText);
  if (text.size() > iWidth) {
    // text[cut] is the first byte dropped; while it is a continuation byte (10xxxxxx) the cut
    // would split a letter, so it moves back. "Bär" is 42 C3 A4 72: at width 2 the cut falls on
    // A4, moves back to C3, and leaves "B" plus one pad byte.
    size_t cut = iWidth;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    text.resize(cut);
  }
  // The text is at most iWidth bytes here, so the unsigned difference cannot wrap.
  text.append(iWidth - text.size(), iPad);
  return text;
}

// Empty for an item that is no file, so MusicMaster and MusicGen still export it, with an empty
// name; the Raduga formats use RadugaFileName, which throws.
std::string FileNameOf(const TRef<IPlaylistItem>& iItem) {
  TRef<IFilePlaylistItem> file = iItem->AsFile();
  return file ? file->GetFilename() : std::string();
}

std::string RadugaFileName(const TRef<IPlaylistItem>& iItem) {
  TRef<IFilePlaylistItem> file = iItem->AsFile();
  if (!file)
    throw EMessage(FormatMessageText(Translate("Error: Cannot export the item \"%s\" - only files are supported."),
                                     {iItem->GetTitle()}));
  return file->GetFilename();
}

// fWidth counts bytes, without the blank between columns; a title longer than it would be cut in
// the header.
struct TMusicGenColumn {
  const char* fTitle;
  size_t fWidth;
};
// Header and records both take their widths from this table, so a width is changed here alone. A
// change of order or number must be repeated in the values of FormatLine. The widths add up to
// 434, and 15 blanks make the 449 bytes of a record.
constexpr TMusicGenColumn kMusicGenColumns[] = {
    {"IDENT", 10}, {"TITEL", 40}, {"INTERPRET", 40}, {"KATEGORIE", 20}, {"RAMP", 5},
    {"IC-EOM", 8}, {"FILENAME", 255}, {"TT", 8}, {"EOM_MS", 8}, {"CHAR", 4},
    {"I-CH", 4}, {"O-CH", 4}, {"SP", 2}, {"PR", 2}, {"AUX", 24},
};

}  // namespace

// Without a connection the database ID is used. An empty external ID is returned as it is, with no
// fallback to the database ID.
std::string SchedulerItemID(const TRef<IDBConnection>& iDatabase, const TRef<IPlaylistItem>& iItem) {
  if (iDatabase && iDatabase->GetOptions().Contains(dboUseExternalIDs)) return iItem->GetExternalID();
  return iItem->GetDatabaseID();
}

// Negative, infinite and NaN times show as zero. 59.9996 s rounds to 60000 ms and gives "01:00",
// while 59.9994 s stays at "00:59".
std::string SchedulerTimeText(double iSeconds, bool iWithHours) {
  if (!std::isfinite(iSeconds) || iSeconds < 0) iSeconds = 0;
  // As a clock shows the time: milliseconds rounded, then whole seconds.
  const int64_t total = int64_t(std::llround(iSeconds * 1000) / 1000);
  // 3725 s is 1 h, 2 min and 5 s: "01:02:05" with hours, "02:05" without.
  const int64_t seconds = total % 60, minutes = (total / 60) % 60, hours = (total / 3600) % 24;
  std::string text = TwoDigits(minutes) + ":" + TwoDigits(seconds);
  return iWithHours ? TwoDigits(hours) + ":" + text : text;
}

// ---- MusicMaster ----

bool TMusicMasterDBExporter::SupportsExtension(const std::string& iExtension) {
  return UpperCase(iExtension) == "TXT";
}
TRef<IStrings> TMusicMasterDBExporter::GetFileFilter() { return ExchangeFileFilter(Translate("MusicMaster Import Files (*.txt)"), "*.txt"); }

std::string TMusicMasterDBExporter::FormatLine(const TRef<IDBConnection>& iDatabase, const TRef<IPlaylistItem>& iItem) {
  const bool cueable = iItem->IsCueable();
  // Unset ramps and items without cue positions give an empty text, but the tabs around it stay,
  // so the later fields keep their places. A ramp of 0.3 s counts as set and shows "00:00".
  const auto ramp = [&](TCuePositionType iType) {
    if (!cueable) return std::string();
    const double value = iItem->GetCuePosition(iType);
    return value > 0 ? SchedulerTimeText(value, false) : std::string();
  };
  return OneLine(SchedulerItemID(iDatabase, iItem)) + "\t" + OneLine(iItem->GetArtist()) + "\t" +
         OneLine(iItem->GetTitle()) + "\t" + SchedulerTimeText(iItem->GetDuration(), false) + "\t" +
         SchedulerTimeText(iItem->GetEffectivePlaybackDuration(), false) + "\t" + ramp(ptRamp1) + "\t" +
         ramp(ptRamp2) + "\t" + ramp(ptRamp3) + "\t" + OneLine(FileNameOf(iItem));
}

// ---- MusicGen ----

bool TMusicGenDBExporter::SupportsExtension(const std::string& iExtension) { return UpperCase(iExtension) == "TXT"; }
TRef<IStrings> TMusicGenDBExporter::GetFileFilter() { return ExchangeFileFilter(Translate("MusicGen Import Files (*.txt)"), "*.txt"); }

std::string TMusicGenDBExporter::HeaderLine() {
  std::string line;
  for (const TMusicGenColumn& column : kMusicGenColumns) {
    // The blank goes between titles only, so the header ends without the trailing blank that a
    // record has.
    if (!line.empty()) line += ' ';
    line += Fit(column.fTitle, column.fWidth, '_');
  }
  return line;
}

void TMusicGenDBExporter::BeginExport(int32_t, std::vector<std::string>& ioLines) { ioLines.push_back(HeaderLine()); }

std::string TMusicGenDBExporter::FormatLine(const TRef<IDBConnection>& iDatabase, const TRef<IPlaylistItem>& iItem) {
  const double playback = iItem->GetEffectivePlaybackDuration();
  std::string ramp;
  if (iItem->IsCueable()) ramp = std::to_string(int64_t(std::trunc(iItem->GetCuePosition(ptRamp1))) * 1000);
  // One value per entry of kMusicGenColumns, in the same order; {} leaves a column blank. The
  // ninth is the playback duration in whole milliseconds, cut and not rounded: 187.4567 s becomes
  // "00187456".
  const std::string values[] = {SchedulerItemID(iDatabase, iItem),
                                iItem->GetTitle(),
                                iItem->GetArtist(),
                                {},
                                ramp,
                                SchedulerTimeText(playback, true),
                                FileNameOf(iItem),
                                SchedulerTimeText(iItem->GetDuration(), true),
                                IntToStrZeroPad(8, int64_t(std::trunc(playback * 1000))),
                                {},
                                {},
                                {},
                                {},
                                {},
                                {}};
  std::string line;
  // The loop is bounded by the column table, so a column added there without a value here would
  // read past the end of values.
  for (size_t i = 0; i < std::size(kMusicGenColumns); ++i) line += Fit(values[i], kMusicGenColumns[i].fWidth) + ' ';
  return line;
}

// ---- Raduga ----

bool TBaseRadugaAlbumDBExporter::SupportsExtension(const std::string& iExtension) {
  return UpperCase(iExtension) == "ALB";
}
TRef<IStrings> TRadugaAlbumDBExporter::GetFileFilter() { return ExchangeFileFilter(Translate("Raduga Album (*.alb)"), "*.alb"); }
TRef<IStrings> TShuffledRadugaAlbumDBExporter::GetFileFilter() {
  return ExchangeFileFilter(Translate("Raduga Album - shuffled (*.alb)"), "*.alb");
}

std::string TBaseRadugaAlbumDBExporter::FormatLine(const TRef<IDBConnection>&, const TRef<IPlaylistItem>& iItem) {
  return RadugaFileName(iItem);
}

// Any case of the extension: "rotation" as the file dialogs write it.
bool TBaseRadugaRotationDBExporter::SupportsExtension(const std::string& iExtension) {
  return UpperCase(iExtension) == "ROTATION";
}
TRef<IStrings> TRadugaRotationDBExporter::GetFileFilter() {
  return ExchangeFileFilter(Translate("Raduga Rotation (*.rotation)"), "*.rotation");
}
TRef<IStrings> TShuffledRadugaRotationDBExporter::GetFileFilter() {
  return ExchangeFileFilter(Translate("Raduga Rotation - shuffled (*.rotation)"), "*.rotation");
}

void TBaseRadugaRotationDBExporter::BeginExport(int32_t iCount, std::vector<std::string>& ioLines) {
  // Restarts the numbering, so that a second export with the same object begins at File1 again.
  fIndex = 0;
  ioLines.push_back("[playlist]");
  // The count is written before any File line exists, so iCount must equal the number of items
  // that follow.
  ioLines.push_back("NumberOfEntries=" + std::to_string(iCount));
  ioLines.push_back("NextIndex=1");
}

std::string TBaseRadugaRotationDBExporter::FormatLine(const TRef<IDBConnection>&, const TRef<IPlaylistItem>& iItem) {
  // The name is fetched first: an item that is no file throws before a number is used up.
  const std::string name = RadugaFileName(iItem);
  return "File" + std::to_string(++fIndex) + "=" + name;
}

void RegisterSchedulerExporters(const TRef<IFactory>& iFactory) {
  if (!iFactory) return;
  // A new exporter has to be added to this list to be registered here; the two Raduga base classes
  // stay out because they have no class attributes of their own.
  for (const TInstanceObjectClass* c :
       {&ClassOf<TMusicMasterDBExporter>(), &ClassOf<TRadugaAlbumDBExporter>(),
        &ClassOf<TShuffledRadugaAlbumDBExporter>(), &ClassOf<TRadugaRotationDBExporter>(),
        &ClassOf<TShuffledRadugaRotationDBExporter>(), &ClassOf<TMusicGenDBExporter>()})
    iFactory->RegisterClass(IDBExporter::IID, c->CreateAdapter(), 0);
}

}  // namespace tessaron
