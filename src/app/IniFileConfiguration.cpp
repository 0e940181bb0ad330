/*
 * Keeps settings in one ini file per category, loaded into memory at first use and written back
 * later as whole files. The typed readers and writers convert their values to text and go through
 * ReadString and WriteString, which find the loaded file with IniFile. A write changes memory and
 * signals the background thread, if one was started; that thread or Flush brings the content to
 * disk. fMutex guards the loaded and staged files, fWriteMutex the disk writes, and where both are
 * held fMutex is taken first. Between BeginChanges and EndChanges or CancelChanges the background
 * thread writes nothing.
 */
#include "app/IniFileConfiguration.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "framework/ConfigStringList.h"
#include "framework/SafeFile.h"
#include "framework/StringsAdapter.h"
#include "framework/TextFormat.h"
#include "framework/TextHelpers.h"
#include "framework/Translation.h"
#include "framework/UpdateScope.h"
#include "interfaces/Exceptions.h"

namespace tessaron {

namespace {

// A category names a file in the configuration folder and nothing else.
bool IsValidCategory(const std::string& iCategory) {
  // A slash would lead into another folder and a NUL would cut the name short at the system call.
  // The set is built with an explicit length of 2, since a plain literal would end at its NUL and
  // leave the slash alone.
  return !iCategory.empty() && iCategory != "." && iCategory != ".." &&
         iCategory.find_first_of(std::string("/\0", 2)) == std::string::npos;
}

// Plain ASCII digits, whatever the locale; an empty text is no number. Leading zeros pass, so
// "007" counts as one.
bool AllDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace

// FileNameOf joins folder and category without a separator, so the slash is added here: "/a/conf"
// and "Main" give "/a/conf/Main.ini". An empty folder stays empty and the names are then relative
// to the current directory.
TIniFileConfiguration::TIniFileConfiguration(const std::string& iDirectory) : fDirectory(iDirectory) {
  if (!fDirectory.empty() && fDirectory.back() != '/') fDirectory += '/';
  // The categories that keep passwords (the database connections' and the
  // streaming servers' logins, the SQL log's, the accounts' digests of the
  // database server and the remote control): their files are their
  // owner's alone, on every write.
  for (const char* category : ConfigCategoriesWithSecrets) DeclareSecretFile(FileNameOf(category));
}

// The thread is stopped first because it works on this object's members. No exception may leave a
// destructor, so a failed write ends as a line on stderr.
TIniFileConfiguration::~TIniFileConfiguration() {
  StopWriteBehind();
  // Changed files and staged files go as one write, as at Flush; when that
  // fails, none of them is written.
  try {
    Flush();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    for (auto& [category, file] : fIniFiles) file->Discard();
  }
}

// Does not check the category: callers validate it first, or pass a key of fIniFiles, which was
// checked when it was entered.
std::string TIniFileConfiguration::FileNameOf(const std::string& iCategory) const {
  return fDirectory + iCategory + ".ini";
}

// Finds the loaded file of a category or loads it. The caller holds fMutex and keeps it while
// using the reference, which ends when the entry is replaced by a mended file, erased by
// EraseCategory or dropped by ReleaseAllFiles.
TAutoSaveMemIniFile& TIniFileConfiguration::IniFile(const std::string& iCategory) {
  auto it = fIniFiles.find(iCategory);
  if (it != fIniFiles.end()) {
    if (it->second->ReadError().empty()) return *it->second;
    // A file that could not be read is tried again: the station may have
    // mended it meanwhile.
    try {
      // Built completely before it takes the old object's place: if reading fails again, the
      // exception skips the move and the old object goes on serving.
      auto mended = std::make_unique<TAutoSaveMemIniFile>(FileNameOf(iCategory));
      it->second = std::move(mended);
    } catch (const std::exception&) {
    }
    return *it->second;
  }
  // Checked only for a category not in the map yet, as those in it passed this check before.
  if (!IsValidCategory(iCategory)) throw EInOutError("Invalid configuration category \"" + iCategory + "\"");
  std::unique_ptr<TAutoSaveMemIniFile> file;
  try {
    file = std::make_unique<TAutoSaveMemIniFile>(FileNameOf(iCategory));
  } catch (const std::exception& e) {
    // A file that cannot be read costs its settings, not the program.
    const std::string text = FormatMessageText(
        Translate("The settings of \"%s\" cannot be read (%s): its defaults are used, and the file is kept as it is."),
        {FileNameOf(iCategory), e.what()});
    std::fprintf(stderr, "%s\n", text.c_str());
    fReadErrors.push_back(text);
    file = std::make_unique<TAutoSaveMemIniFile>(FileNameOf(iCategory), e.what());
  }
  // A file first loaded inside a group of changes is remembered as it came from disk, unchanged,
  // so CancelChanges can bring it back too. emplace leaves an existing record alone, so the state
  // from the start of the group wins.
  if (fRemembering) fRemembered.emplace(iCategory, TRemembered{file->GetBytes(), false});
  return *fIniFiles.emplace(iCategory, std::move(file)).first->second;
}

// The swap empties the list, so each message is handed out once.
std::vector<std::string> TIniFileConfiguration::TakeReadErrors() {
  TMutexLock lock(fMutex);
  std::vector<std::string> errors;
  errors.swap(fReadErrors);
  return errors;
}

// Asks the disk, not the loaded files: a category whose settings exist only in memory so far gives
// false. An error of the file system also gives false instead of an exception.
bool TIniFileConfiguration::ConfigExists(const std::string& iCategory) {
  if (!IsValidCategory(iCategory)) return false;
  std::error_code ec;
  return std::filesystem::is_regular_file(FileNameOf(iCategory), ec);
}

bool TIniFileConfiguration::SectionExists(const std::string& iCategory, const std::string& iSection) {
  TMutexLock lock(fMutex);
  return IniFile(iCategory).SectionHasLines(iSection);
}

// ---- Strings -------------------------------------------------------------------

std::string TIniFileConfiguration::ReadString(const std::string& iCategory, const std::string& iSection,
                                              const std::string& iKey, const std::string& iDefault) {
  TMutexLock lock(fMutex);
  return IniFile(iCategory).ReadString(iSection, iKey, iDefault);
}

// The value found in one section is the default for the next, so the last section that has the key
// wins. With the sections "Base" and "Studio", a key in both gives Studio's value, a key in "Base"
// alone gives Base's, and a key in neither gives iDefault.
std::string TIniFileConfiguration::ReadStringEx(const std::string& iCategory, const std::vector<std::string>& iSections,
                                                const std::string& iKey, const std::string& iDefault) {
  // Held over the whole loop so that no write falls between two sections. ReadString locks fMutex
  // again, as do other methods here that call each other, so the mutex has to stay recursive.
  TMutexLock lock(fMutex);
  std::string result = iDefault;
  for (const std::string& section : iSections) result = ReadString(iCategory, section, iKey, result);
  return result;
}

std::string TIniFileConfiguration::ReadStringSafe(const std::string& iCategory, const std::string& iSection,
                                                  const std::string& iKey, const std::string& iDefault) {
  // ReadString already tells a missing key from a stored one.
  return ReadString(iCategory, iSection, iKey, iDefault);
}

// The other typed writers end here. The new value is in memory on return and readers see it at
// once; the disk follows with the background write or a Flush.
void TIniFileConfiguration::WriteString(const std::string& iCategory, const std::string& iSection,
                                        const std::string& iKey, const std::string& iValue) {
  TMutexLock lock(fMutex);
  IniFile(iCategory).WriteString(iSection, iKey, iValue);
  Changed();
}

// ---- Integers ------------------------------------------------------------------

int32_t TIniFileConfiguration::ReadInteger(const std::string& iCategory, const std::string& iSection,
                                           const std::string& iKey, int32_t iDefault) {
  // An empty default is passed so that a missing key and a key stored empty look alike; both give
  // iDefault.
  std::string text = ReadString(iCategory, iSection, iKey, {});
  return text.empty() ? iDefault : StrToIntOrDefault(text, iDefault);
}

// Later sections override earlier ones, as in ReadStringEx, but an empty value does not: 5 in the
// first section and an empty text in the second give 5.
int32_t TIniFileConfiguration::ReadIntegerEx(const std::string& iCategory, const std::vector<std::string>& iSections,
                                             const std::string& iKey, int32_t iDefault) {
  TMutexLock lock(fMutex);
  int32_t result = iDefault;
  for (const std::string& section : iSections) result = ReadInteger(iCategory, section, iKey, result);
  return result;
}

void TIniFileConfiguration::WriteInteger(const std::string& iCategory, const std::string& iSection,
                                         const std::string& iKey, int32_t iValue) {
  WriteString(iCategory, iSection, iKey, std::to_string(iValue));
}

// ---- Passwords -----------------------------------------------------------------

std::string TIniFileConfiguration::ReadPassword(const std::string& iCategory, const std::string& iSection,
                                                const std::string& iKey, const std::string& iDefault) {
  // The decoding is applied to whatever ReadString returns, so iDefault passes through it as well
  // when the key is missing.
  return DecodeConfigPassword(ReadString(iCategory, iSection, iKey, iDefault));
}

// The file is declared secret before the value is stored, so a background write that starts right
// after it already keeps the file to its owner. An invalid category is passed over here and
// refused with an exception by WriteString.
void TIniFileConfiguration::WritePassword(const std::string& iCategory, const std::string& iSection,
                                          const std::string& iKey, const std::string& iValue) {
  // Only the owner may read a file with passwords, from its next write on.
  if (IsValidCategory(iCategory)) DeclareSecretFile(FileNameOf(iCategory));
  WriteString(iCategory, iSection, iKey, EncodeConfigPassword(iValue));
}

// ---- Floats --------------------------------------------------------------------

float TIniFileConfiguration::ReadFloat(const std::string& iCategory, const std::string& iSection,
                                       const std::string& iKey, float iDefault) {
  std::string text = ReadString(iCategory, iSection, iKey, {});
  return text.empty() ? iDefault : float(StrToFloatAnySepDef(text, iDefault));
}

float TIniFileConfiguration::ReadFloatEx(const std::string& iCategory, const std::vector<std::string>& iSections,
                                         const std::string& iKey, float iDefault) {
  TMutexLock lock(fMutex);
  float result = iDefault;
  for (const std::string& section : iSections) result = ReadFloat(iCategory, section, iKey, result);
  return result;
}

void TIniFileConfiguration::WriteFloat(const std::string& iCategory, const std::string& iSection,
                                       const std::string& iKey, float iValue) {
  // Fifteen digits are more than a float holds, so the value survives the way through text: 0.1f
  // is written as 0.100000001490116 and rounds back to the same float.
  WriteString(iCategory, iSection, iKey, FloatToStrInvariant(double(iValue), 15));
}

// ---- On/off --------------------------------------------------------------------

bool TIniFileConfiguration::ReadOnOff(const std::string& iCategory, const std::string& iSection,
                                      const std::string& iKey, bool iDefault) {
  // The default goes in as text, so it counts only when the key is missing. The comparison is
  // exact: a stored "On", "1" or empty text reads as false, even when iDefault is true.
  std::string text = ReadString(iCategory, iSection, iKey, iDefault ? "on" : "off");
  return text == "on" || text == "true";
}

// Unlike the number readers, a later section whose text is neither "on" nor "true" switches the
// result off: "on" in the first section and an empty text in the second give false.
bool TIniFileConfiguration::ReadOnOffEx(const std::string& iCategory, const std::vector<std::string>& iSections,
                                        const std::string& iKey, bool iDefault) {
  TMutexLock lock(fMutex);
  bool result = iDefault;
  for (const std::string& section : iSections) result = ReadOnOff(iCategory, section, iKey, result);
  return result;
}

void TIniFileConfiguration::WriteOnOff(const std::string& iCategory, const std::string& iSection,
                                       const std::string& iKey, bool iValue) {
  WriteString(iCategory, iSection, iKey, OnOffToStr(iValue));
}

// ---- Colours and fonts -------------------------------------------------------------

TColor TIniFileConfiguration::ReadColor(const std::string& iCategory, const std::string& iSection,
                                        const std::string& iKey, TColor iDefault) {
  return HTMLToColor(ReadString(iCategory, iSection, iKey, {}), iDefault);
}

TColor TIniFileConfiguration::ReadColorEx(const std::string& iCategory, const std::vector<std::string>& iSections,
                                          const std::string& iKey, TColor iDefault) {
  TMutexLock lock(fMutex);
  TColor result = iDefault;
  for (const std::string& section : iSections) result = ReadColor(iCategory, section, iKey, result);
  return result;
}

void TIniFileConfiguration::WriteColor(const std::string& iCategory, const std::string& iSection,
                                       const std::string& iKey, TColor iValue) {
  WriteString(iCategory, iSection, iKey, ColorToHTML(iValue));
}

// iFont is both default and result: a part whose key is missing keeps the value it came with. The
// four keys share the prefix iFontID, so "Title" reads "TitleFontName", "TitleFontSize" and so on.
void TIniFileConfiguration::ReadFont(const std::string& iCategory, const std::string& iSection,
                                     const std::string& iFontID, TFont& iFont) {
  TMutexLock lock(fMutex);
  iFont.Name = ReadString(iCategory, iSection, iFontID + "FontName", iFont.Name);
  iFont.Size = ReadInteger(iCategory, iSection, iFontID + "FontSize", iFont.Size);
  // The mask keeps the four lowest bits, whatever number the file holds: a stored 19 (binary
  // 10011) becomes 3.
  iFont.Style = TFontStyles::FromBits(
      uint32_t(ReadInteger(iCategory, iSection, iFontID + "FontStyle", int32_t(iFont.Style.Bits()))) & 0xFu);
  iFont.Color = ReadColor(iCategory, iSection, iFontID + "FontColor", iFont.Color);
}

// iFont carries the result from section to section, so each part of the font comes from the last
// section that sets it; name and size may come from different sections.
void TIniFileConfiguration::ReadFontEx(const std::string& iCategory, const std::vector<std::string>& iSections,
                                       const std::string& iFontID, TFont& iFont) {
  TMutexLock lock(fMutex);
  for (const std::string& section : iSections) ReadFont(iCategory, section, iFontID, iFont);
}

// The lock spans the four writes, since the background thread copies the content under the same
// lock and could otherwise save a font half changed.
void TIniFileConfiguration::WriteFont(const std::string& iCategory, const std::string& iSection,
                                      const std::string& iFontID, const TFont& iFont) {
  TMutexLock lock(fMutex);
  WriteString(iCategory, iSection, iFontID + "FontName", iFont.Name);
  WriteInteger(iCategory, iSection, iFontID + "FontSize", iFont.Size);
  WriteInteger(iCategory, iSection, iFontID + "FontStyle", int32_t(iFont.Style.Bits()));
  WriteColor(iCategory, iSection, iFontID + "FontColor", iFont.Color);
}

// ---- Sections --------------------------------------------------------------------

void TIniFileConfiguration::AppendUnquotedLines(TAutoSaveMemIniFile& iFile, const std::string& iSection,
                                                IStrings& oLines) {
  for (const std::string& line : iFile.SectionLines(iSection)) {
    // Only the first "=" separates: in Cmd=a=b the key is "Cmd" and the value "a=b". A line
    // without "=" is passed on unchanged.
    size_t eq = line.find('=');
    if (eq == std::string::npos)
      oLines.Add(line);
    else
      oLines.Add(line.substr(0, eq + 1) + UnquoteIniValue(std::string_view(line).substr(eq + 1)));
  }
}

TRef<IConfigValues> TIniFileConfiguration::ReadSectionValues(const std::string& iCategory,
                                                             const std::string& iSection) {
  TMutexLock lock(fMutex);
  TRef<TConfigStringList> values = MakeRef<TConfigStringList>();
  AppendUnquotedLines(IniFile(iCategory), iSection, *values);
  return TRef<IConfigValues>(values);
}

// A dry run of WriteEntries, splitting the lines the same way and leaving out those without "=".
// It relies on CheckEntry throwing for an entry it refuses, and is called before the file is
// touched.
void TIniFileConfiguration::CheckEntries(const std::string& iSection, const TRef<IStrings>& iValues) {
  if (!iValues) return;
  {
    TReadScope read(*iValues);
    for (int32_t i = 0; i < iValues->GetCount(); ++i) {
      std::string line = iValues->GetItem(i);
      size_t eq = line.find('=');
      if (eq != std::string::npos)
        TAutoSaveMemIniFile::CheckEntry(iSection, std::string_view(line).substr(0, eq),
                                        std::string_view(line).substr(eq + 1));
    }
  }
}

// A null list writes nothing, so after the erase in WriteSectionValues it leaves the section
// removed. The caller checks the entries first and signals the change afterwards.
void TIniFileConfiguration::WriteEntries(TAutoSaveMemIniFile& iFile, const std::string& iSection,
                                         const TRef<IStrings>& iValues) {
  if (!iValues) return;
  {
    TReadScope read(*iValues);
    // A line without "=" carries no name and value and has no place in a section.
    for (int32_t i = 0; i < iValues->GetCount(); ++i) {
      std::string line = iValues->GetItem(i);
      size_t eq = line.find('=');
      if (eq != std::string::npos)
        iFile.WriteString(iSection, std::string_view(line).substr(0, eq), std::string_view(line).substr(eq + 1));
    }
  }
}

void TIniFileConfiguration::WriteSectionValues(const std::string& iCategory, const std::string& iSection,
                                               const TRef<IStrings>& iValues) {
  TMutexLock lock(fMutex);
  TAutoSaveMemIniFile& file = IniFile(iCategory);
  CheckEntries(iSection, iValues);  // refuse before anything is erased
  file.EraseSection(iSection);
  WriteEntries(file, iSection, iValues);
  Changed();
}

// Adds to the section without erasing it: keys the list does not name keep their values.
void TIniFileConfiguration::AppendSectionValues(const std::string& iCategory, const std::string& iSection,
                                                const TRef<IStrings>& iValues) {
  TMutexLock lock(fMutex);
  TAutoSaveMemIniFile& file = IniFile(iCategory);
  // The whole list is checked first, so a bad third line does not leave the first two written.
  CheckEntries(iSection, iValues);
  WriteEntries(file, iSection, iValues);
  Changed();
}

// The sections' lines are strung together in the order given, not merged: a key present in two
// sections appears twice, unlike in ReadStringEx, where the last one wins.
TRef<IStrings> TIniFileConfiguration::ReadSectionValuesEx(const std::string& iCategory,
                                                          const std::vector<std::string>& iSections) {
  TMutexLock lock(fMutex);
  TRef<TStringsAdapter> values = MakeRef<TStringsAdapter>();
  TAutoSaveMemIniFile& file = IniFile(iCategory);
  for (const std::string& section : iSections) AppendUnquotedLines(file, section, *values);
  return TRef<IStrings>(values);
}

TRef<IStrings> TIniFileConfiguration::GetSections(const std::string& iCategory) {
  TMutexLock lock(fMutex);
  TRef<IStrings> names = MakeRef<TStringsAdapter>();
  for (const std::string& name : IniFile(iCategory).SectionNames()) names->Add(name);
  return names;
}

void TIniFileConfiguration::EraseSection(const std::string& iCategory, const std::string& iSection) {
  TMutexLock lock(fMutex);
  IniFile(iCategory).EraseSection(iSection);
  Changed();
}

// Takes effect on disk at once, without waiting for a write. An invalid category is ignored, and a
// file that does not exist is no error; if the deletion fails, the loaded copy is gone already and
// the next access reads the file again.
void TIniFileConfiguration::EraseCategory(const std::string& iCategory) {
  TMutexLock lock(fMutex);
  auto it = fIniFiles.find(iCategory);
  if (it != fIniFiles.end()) {
    // The file is deleted anyway: its pending changes need no writing.
    it->second->Discard();
    fIniFiles.erase(it);
  }
  if (!IsValidCategory(iCategory)) return;
  std::error_code ec;
  std::filesystem::remove(FileNameOf(iCategory), ec);
  if (ec) throw EInOutError("Cannot delete configuration file \"" + FileNameOf(iCategory) + "\": " + ec.message());
}

void TIniFileConfiguration::DeleteKey(const std::string& iCategory, const std::string& iSection,
                                      const std::string& iKey) {
  TMutexLock lock(fMutex);
  IniFile(iCategory).DeleteKey(iSection, iKey);
  Changed();
}

// ---- Numbered sections -------------------------------------------------------------

TRef<IConfigValuesList> TIniFileConfiguration::ReadMultiSectionValues(const std::string& iCategory,
                                                                      const std::string& iPrefix) {
  TMutexLock lock(fMutex);
  TRef<TConfigStringListList> result = MakeRef<TConfigStringListList>();
  // Counting starts at 0 and ends at the first number whose section has no lines: with sections 0,
  // 1 and 3 the result holds two entries, and 3 is not reached.
  for (int32_t n = 0;; ++n) {
    std::string section = iPrefix + std::to_string(n);
    if (!SectionExists(iCategory, section)) break;
    result->Add(TRef<IInterface>(static_cast<IConfigValues*>(ReadSectionValues(iCategory, section).get())));
  }
  return TRef<IConfigValuesList>(result);
}

void TIniFileConfiguration::WriteMultiSectionValues(const std::string& iCategory, const std::string& iPrefix,
                                                    const TRef<IConfigValuesList>& iValues) {
  TMutexLock lock(fMutex);
  TAutoSaveMemIniFile& file = IniFile(iCategory);
  // A null list counts as empty: the numbered sections are erased and none is written.
  int32_t count = iValues ? iValues->GetCount() : 0;
  // The items are fetched once and held, so the objects written below are the ones checked here.
  // The checks for the whole list come before the first erase, so a refused entry leaves the file
  // as it was.
  std::vector<TRef<IConfigValues>> entries;
  for (int32_t i = 0; i < count; ++i) {
    entries.push_back(iValues->GetItem(i));
    CheckEntries(iPrefix + std::to_string(i), TRef<IStrings>(entries.back()));
  }
  // Every section named by the prefix (taken literally, compared like all
  // section names) and a number goes, so the result is numbered 0, 1, ...
  // without stale sections of an earlier, longer list.
  std::string foldedPrefix = FoldIniName(iPrefix);
  for (const std::string& name : file.SectionNames()) {
    // With the prefix "Server", "Server12" goes, while "Server" (no number) and "ServerA1" (not
    // digits only) stay.
    if (name.size() > iPrefix.size() && AllDigits(std::string_view(name).substr(iPrefix.size())) &&
        FoldIniName(std::string_view(name).substr(0, iPrefix.size())) == foldedPrefix)
      file.EraseSection(name);
  }
  for (int32_t i = 0; i < count; ++i) {
    std::string section = iPrefix + std::to_string(i);
    file.EraseSection(section);
    WriteEntries(file, section, TRef<IStrings>(entries[size_t(i)]));
  }
  Changed();
}

// ---- Writing to disk -----------------------------------------------------------------

void TIniFileConfiguration::Flush() {
  // fMutex is held until the end, so the content cannot change between being taken and being
  // marked as written; readers wait for the disk meanwhile, unlike in WriteChangedFiles.
  TMutexLock lock(fMutex);
  std::vector<std::pair<std::string, std::string>> files;
  std::vector<TAutoSaveMemIniFile*> written;
  for (auto& [category, file] : fIniFiles) {
    if (!file->Changed()) continue;
    // A file may be changed and yet need no writing; it is then left out of the disk write but
    // still marked below.
    if (file->NeedsWriting()) files.emplace_back(file->FileName(), file->GetBytes());
    written.push_back(file.get());
  }
  for (const auto& [name, bytes] : fStagedFiles) files.emplace_back(name, bytes);
  // All or nothing: a configuration half written is worse than an old one.
  if (!files.empty()) {
    // fWriteMutex is taken inside fMutex. WriteChangedFiles lets go of fWriteMutex before it locks
    // fMutex again, and a nesting the other way round could deadlock with this one.
    std::lock_guard write(fWriteMutex);
    WriteFilesSafely(files);
    // Tells a background write that copied its content before this point that its bytes are out of
    // date.
    ++fWriteGeneration;
  }
  // Reached only when the write succeeded. If it throws, the files stay changed and the staged
  // ones stay staged, so the next Flush takes them again.
  for (TAutoSaveMemIniFile* file : written) file->MarkWritten(file->GetBytes());
  fStagedFiles.clear();
}

// Queues a whole file, under its own name rather than a category, to be written together with the
// changed settings. Staging the same name again replaces the earlier bytes, and CancelChanges
// drops them.
void TIniFileConfiguration::StageFile(const std::string& iFileName, const std::string& iBytes) {
  TMutexLock lock(fMutex);
  if (iFileName.empty()) throw EInOutError("No file name");
  fStagedFiles[iFileName] = iBytes;
  Changed();
}

// Copies the content and changed state of the files loaded now; IniFile adds those loaded later.
// Groups do not nest: a second call discards the first snapshot and starts from the present state.
// Only the background thread holds back meanwhile, as an explicit Flush still writes.
void TIniFileConfiguration::BeginChanges() {
  TMutexLock lock(fMutex);
  fRemembered.clear();
  fRemembering = true;
  for (auto& [category, file] : fIniFiles) fRemembered[category] = TRemembered{file->GetBytes(), file->Changed()};
}

void TIniFileConfiguration::CancelChanges() {
  TMutexLock lock(fMutex);
  for (const auto& [category, remembered] : fRemembered) {
    auto it = fIniFiles.find(category);
    // The changed state goes back with the bytes, so edits from before the group still count as
    // unwritten. A category no longer loaded is skipped.
    if (it != fIniFiles.end()) it->second->Restore(remembered.Bytes, remembered.Changed);
  }
  fStagedFiles.clear();
  fRemembered.clear();
  fRemembering = false;
}

void TIniFileConfiguration::EndChanges() {
  TMutexLock lock(fMutex);
  fRemembered.clear();
  fRemembering = false;
  // Signals during the group made the background thread look and leave without writing, so this
  // one gets the group to disk.
  Changed();
}

void TIniFileConfiguration::Changed() {
  // Callers hold fMutex, which guards the thread object.
  if (fWriteBehind) fWriteBehind->SignalEvent();
}

// While a thread is running a further call is ignored, along with its delay and callback. iOnError
// is called on the background thread, without fMutex.
void TIniFileConfiguration::StartWriteBehind(uint32_t iDelayMs, std::function<void(const std::string&)> iOnError) {
  TMutexLock lock(fMutex);
  if (fWriteBehind) return;
  fWriteBehindDelayMs = iDelayMs;
  fOnWriteError = std::move(iOnError);
  // Made after the delay and the callback are set, since the thread reads both without the lock.
  fWriteBehind = std::make_unique<TSimpleThread>(
      true, [this](TThreadControl& iControl) { WriteBehind(iControl); }, "ConfigWriteBehind", tpLower);
  // Counted: a virtual clock waits for it to reach its first wait, so a test
  // that changes a value and moves time sees it written.
  fWriteBehind->StartCounted();
}

// Does not write pending changes; the destructor calls Flush for that. Afterwards fWriteBehind is
// null, so Changed does nothing and StartWriteBehind may start a new thread.
void TIniFileConfiguration::StopWriteBehind() {
  std::unique_ptr<TSimpleThread> thread;
  {
    TMutexLock lock(fMutex);
    thread = std::move(fWriteBehind);
  }
  // Joined without the lock: the thread may be waiting for it.
}

void TIniFileConfiguration::WriteBehind(TThreadControl& iControl) {
  while (!iControl.Terminated()) {
    iControl.WaitForEvent(INFINITE);
    // Changes made meanwhile go with this write.
    const uint64_t due = GetTickCount64() + fWriteBehindDelayMs;
    // The due time is fixed by the first change, so a steady stream of changes cannot put the
    // write off. A signal ends the wait early, hence the loop over the rest: with a delay of 500
    // ms and a change 200 ms in, it waits 300 ms more.
    for (uint64_t now; !iControl.Terminated() && (now = GetTickCount64()) < due;)
      iControl.WaitForEvent(uint32_t(due - now));
    if (iControl.Terminated()) return;
    std::string error;
    try {
      WriteChangedFiles();
    } catch (const std::exception& e) {
      error = e.what();
    }
    // An error is reported when it differs from the last outcome: the same failure three times in
    // a row is reported once. A success stores an empty text, so the same failure after it is
    // reported again. A failed write is tried again at the next signal.
    if (error == fLastWriteError) continue;
    fLastWriteError = error;
    if (!error.empty() && fOnWriteError) fOnWriteError(error);
  }
}

// Works in three steps: copy the content under fMutex, write it under fWriteMutex, then mark under
// fMutex those files that still hold what was written. An exception from the write skips the
// marking, so the files still count as changed.
void TIniFileConfiguration::WriteChangedFiles() {
  // The content is taken under the store's lock and written without it, so
  // readers (the GUI) never wait for the disk.
  std::vector<std::pair<std::string, std::string>> files;
  uint64_t generation = 0;
  {
    TMutexLock lock(fMutex);
    // A group of changes is written when it ends (EndChanges wakes us).
    if (fRemembering) return;
    // Staged whole files belong to a group write: Flush takes them all.
    if (!fStagedFiles.empty()) {
      Flush();
      return;
    }
    for (auto& [category, file] : fIniFiles)
      if (file->NeedsWriting()) files.emplace_back(category, file->GetBytes());
    // Read under the same lock as the content, so the two belong together. Read after the unlock,
    // it could already include a Flush made in between, and the older bytes would then overwrite
    // the newer ones.
    generation = fWriteGeneration.load();
  }
  if (files.empty()) return;
  {
    std::lock_guard write(fWriteMutex);
    // A Flush since then wrote these files as they are now, or newer.
    if (generation != fWriteGeneration.load()) return;
    // The copies are keyed by category because the last step looks the files up again; the disk
    // write needs file names.
    std::vector<std::pair<std::string, std::string>> named;
    for (const auto& [category, bytes] : files) named.emplace_back(FileNameOf(category), bytes);
    WriteFilesSafely(named);
    ++fWriteGeneration;
  }
  TMutexLock lock(fMutex);
  for (const auto& [category, bytes] : files) {
    auto it = fIniFiles.find(category);
    if (it == fIniFiles.end()) {
      // Erased while it was written: it stays deleted.
      std::error_code ignored;
      std::filesystem::remove(FileNameOf(category), ignored);
    } else if (it->second->GetBytes() == bytes) {
      it->second->MarkWritten(bytes);
    }  // else changed meanwhile: that change wakes the next write
  }
}

void TIniFileConfiguration::ReleaseAllFiles() {
  TMutexLock lock(fMutex);
  // Written and dropped under one lock, so no change can slip in between. If Flush throws, the
  // clear is not reached and the changes stay in memory; otherwise the next access loads each file
  // from disk again.
  Flush();
  fIniFiles.clear();
}

}  // namespace tessaron
