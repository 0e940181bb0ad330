/*
 * Keeps an ini file's content in memory and writes it back on Flush or destruction. Changes set
 * fChanged, and both paths then compare the content with fStoredBytes, so a write needs the mark
 * and a real difference. Values are quoted on the way in and unquoted on the way out. An object
 * that carries a read error is written by neither path.
 */
#include "app/AutoSaveMemIniFile.h"

#include <cstdio>

#include "framework/SafeFile.h"
#include "interfaces/Exceptions.h"

namespace tessaron {

namespace {

bool IsQuoted(std::string_view v) { return v.size() >= 2 && v.front() == '"' && v.back() == '"'; }

// Names that the file could not give back as written: line breaks, blanks at
// either end, and in keys "=" and a leading ";" (a comment).
void CheckName(std::string_view iWhat, std::string_view iName, bool iKey) {
  bool bad = iName.find_first_of("\r\n") != std::string_view::npos || TrimIni(iName).size() != iName.size();
  if (iKey) bad = bad || iName.find('=') != std::string_view::npos || (!iName.empty() && iName[0] == ';');
  if (bad)
    throw EConvertError("Invalid configuration " + std::string(iWhat) + " name \"" + std::string(iName) + "\"");
}

}  // namespace

std::string UnquoteIniValue(std::string_view iValue) {
  return std::string(IsQuoted(iValue) ? iValue.substr(1, iValue.size() - 2) : iValue);
}

// A value already in quotes gets a second pair, because reading takes one pair off: "a" with its
// quotes is stored as ""a"" and comes back unchanged. A lone quote character is too short to be a
// pair and is stored as it is.
std::string QuoteIniValue(std::string_view iValue) {
  if (TrimIni(iValue).size() != iValue.size() || IsQuoted(iValue)) return "\"" + std::string(iValue) + "\"";
  return std::string(iValue);
}

TAutoSaveMemIniFile::TAutoSaveMemIniFile(std::string iFileName) : TMemIniFile(std::move(iFileName)) {
  LoadFromFile();
  // Taken from GetBytes and not from the raw file, so a difference in mere layout does not count
  // as a change.
  fStoredBytes = GetBytes();
}

TAutoSaveMemIniFile::TAutoSaveMemIniFile(std::string iFileName, std::string iReadError)
    : TMemIniFile(std::move(iFileName)), fReadError(std::move(iReadError)) {
  fStoredBytes = GetBytes();
}

TAutoSaveMemIniFile::~TAutoSaveMemIniFile() {
  if (!NeedsWriting()) return;
  try {
    SaveToFile();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
  }
}

std::string TAutoSaveMemIniFile::ReadString(std::string_view iSection, std::string_view iKey,
                                            const std::string& iDefault) const {
  std::string value;
  return FindValue(iSection, iKey, value) ? UnquoteIniValue(value) : iDefault;
}

void TAutoSaveMemIniFile::CheckEntry(std::string_view iSection, std::string_view iKey, std::string_view iValue) {
  CheckName("section", iSection, false);
  CheckName("key", iKey, true);
  if (iValue.find_first_of("\r\n") != std::string_view::npos)
    throw EConvertError("The value of the configuration key \"" + std::string(iKey) + "\" holds a line break");
}

void TAutoSaveMemIniFile::WriteString(std::string_view iSection, std::string_view iKey, std::string_view iValue) {
  CheckEntry(iSection, iKey, iValue);
  SetValue(iSection, iKey, QuoteIniValue(iValue));
  fChanged = true;
}

void TAutoSaveMemIniFile::EraseSection(std::string_view iSection) {
  RemoveSection(iSection);
  fChanged = true;
}

void TAutoSaveMemIniFile::DeleteKey(std::string_view iSection, std::string_view iKey) {
  RemoveKey(iSection, iKey);
  fChanged = true;
}

void TAutoSaveMemIniFile::Flush() {
  if (!fChanged || !fReadError.empty()) return;
  std::string bytes = GetBytes();
  // A failed write throws past MarkWritten, so the mark and the old fStoredBytes stay and a later
  // Flush tries again.
  if (bytes != fStoredBytes) WriteFileSafely(FileName(), bytes);
  MarkWritten(std::move(bytes));
}

void TAutoSaveMemIniFile::MarkWritten(std::string iBytes) {
  fStoredBytes = std::move(iBytes);
  fChanged = false;
}

void TAutoSaveMemIniFile::Restore(std::string_view iBytes, bool iChanged) {
  // fStoredBytes is left alone, since it describes the file on disk, which putting back the memory
  // content does not alter.
  SetBytes(iBytes);
  fChanged = iChanged;
}

}  // namespace tessaron
