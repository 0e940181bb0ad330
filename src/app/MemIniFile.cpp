/*
 * Parses ini text into sections of lines, answers lookups and edits through hashed indexes, and
 * turns the result back into text. Loading runs from file bytes through decoding into SetText;
 * saving runs back through GetText and encoding. Two index levels lie over the stored lines:
 * folded section names lead to section objects, and the folded keys of a section lead to positions
 * in its line vector. Edits stay in memory until SaveToFile is called, and code that removes lines
 * or sections has to rebuild the index over them.
 */
#include "app/MemIniFile.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include "framework/FileHelpers.h"
#include "framework/SafeFile.h"
#include "framework/StringList.h"
#include "interfaces/Exceptions.h"

namespace tessaron {

namespace {

bool IsAsciiName(std::string_view s) {
  // The bytes are taken as unsigned: where char is signed, no byte would compare as 0x80 or more
  // and every name would pass as ASCII.
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

std::string SystemError(int iError) { return std::strerror(iError); }

}  // namespace

std::string FoldIniName(std::string_view iName) {
  if (!IsAsciiName(iName)) return FoldCase(iName);
  std::string out(iName);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return out;
}

std::string_view TrimIni(std::string_view iText) {
  // For blank text b and e meet and the result is empty. Without the unsigned casts, bytes from
  // 0x80 up would be negative where char is signed, and UTF-8 letters at the ends would be trimmed
  // away. The result is a view into iText and must not outlive it.
  size_t b = 0, e = iText.size();
  while (b < e && (unsigned char)iText[b] <= ' ') ++b;
  while (e > b && (unsigned char)iText[e - 1] <= ' ') --e;
  return iText.substr(b, e - b);
}

void TMemIniFile::TSection::Reindex() {
  Keys.clear();
  // emplace leaves an existing entry alone, so the lowest position wins: for the lines "X=1",
  // "note", "x=2" the index holds only "x" -> 0.
  for (size_t i = 0; i < Lines.size(); ++i)
    if (Lines[i].HasValue) Keys.emplace(FoldIniName(Lines[i].Name), i);
}

TMemIniFile::TMemIniFile(std::string iFileName) : fFileName(std::move(iFileName)) {}

void TMemIniFile::ReindexSections() {
  fSectionIndex.clear();
  for (auto& s : fSections) fSectionIndex.emplace(FoldIniName(s->Name), s.get());
}

TMemIniFile::TSection* TMemIniFile::FindSection(std::string_view iSection) const {
  auto it = fSectionIndex.find(FoldIniName(iSection));
  return it == fSectionIndex.end() ? nullptr : it->second;
}

TMemIniFile::TSection& TMemIniFile::AddSection(std::string_view iName) {
  // Sections are held by pointer so that their addresses survive growth of the vector;
  // fSectionIndex and the current section in SetText rely on that.
  fSections.push_back(std::make_unique<TSection>());
  TSection& s = *fSections.back();
  s.Name = std::string(iName);
  fSectionIndex.emplace(FoldIniName(iName), &s);
  return s;
}

void TMemIniFile::LoadFromFile() {
  struct stat st;
  if (::stat(fFileName.c_str(), &st) != 0) {
    // ENOTDIR means that a part of the path is not a folder, so the file cannot exist either.
    // Other errors, such as denied access, are thrown so that an unreadable file is not taken for
    // an empty one.
    if (errno == ENOENT || errno == ENOTDIR) {
      SetText({});
      return;
    }
    throw EInOutError("Cannot open configuration file \"" + fFileName + "\": " + SystemError(errno));
  }
  if (!S_ISREG(st.st_mode)) throw EInOutError("Cannot open configuration file \"" + fFileName + "\": not a file");
  // Overlong lines and files are refused before the file is read whole.
  SetBytes(ReadBoundedTextFile(fFileName));
}

void TMemIniFile::SetBytes(std::string_view iBytes) {
  TTextEncoding encoding = TTextEncoding::Utf8;
  std::string text = DecodeText(iBytes, &encoding);
  SetText(text);
  fEncoding = encoding;
}

void TMemIniFile::SetText(std::string_view iText) {
  fSections.clear();
  fSectionIndex.clear();
  TSection* current = nullptr;
  size_t pos = 0;
  while (pos < iText.size()) {
    size_t end = iText.find_first_of("\r\n", pos);
    if (end == std::string_view::npos) end = iText.size();
    std::string_view line = TrimIni(iText.substr(pos, end - pos));
    pos = end + 1;
    if (end < iText.size() && iText[end] == '\r' && pos < iText.size() && iText[pos] == '\n') ++pos;

    if (line.empty() || line[0] == ';') continue;
    if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
      // A repeated "[name]" gets a section object of its own that takes the lines below it.
      // FindSection does not reach it, but GetText still writes it in its place.
      current = &AddSection(TrimIni(line.substr(1, line.size() - 2)));
      continue;
    }
    if (!current) continue;
    TLine l;
    // The first "=" splits the line: "a = b=c" gives the name "a" and the value "b=c".
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) {
      l.Name = std::string(line);
    } else {
      l.Name = std::string(TrimIni(line.substr(0, eq)));
      l.Value = std::string(TrimIni(line.substr(eq + 1)));
      l.HasValue = true;
    }
    current->Lines.push_back(std::move(l));
  }
  // Names repeat rarely; the first occurrence wins, so index only that one.
  fSectionIndex.clear();
  for (auto& s : fSections) {
    s->Reindex();
    fSectionIndex.emplace(FoldIniName(s->Name), s.get());
  }
}

std::string TMemIniFile::GetText() const {
  std::string out;
  for (const auto& s : fSections) {
    out += '[';
    out += s->Name;
    out += "]\r\n";
    for (const TLine& l : s->Lines) {
      out += l.Text();
      out += "\r\n";
    }
    out += "\r\n";
  }
  return out;
}

std::string TMemIniFile::GetBytes() const {
  std::string text = GetText();
  return EncodeText(text, WriteEncodingFor(text, fEncoding));
}

void TMemIniFile::SaveToFile() const { WriteFileSafely(fFileName, GetBytes()); }

bool TMemIniFile::FindValue(std::string_view iSection, std::string_view iKey, std::string& oValue) const {
  const TSection* s = FindSection(iSection);
  if (!s) return false;
  auto it = s->Keys.find(FoldIniName(iKey));
  if (it == s->Keys.end()) return false;
  oValue = s->Lines[it->second].Value;
  return true;
}

void TMemIniFile::SetValue(std::string_view iSection, std::string_view iKey, std::string_view iValue) {
  TSection* s = FindSection(iSection);
  if (!s) s = &AddSection(iSection);
  std::string folded = FoldIniName(iKey);
  auto it = s->Keys.find(folded);
  if (it != s->Keys.end()) {
    // The line keeps its position and the spelling of its name.
    s->Lines[it->second].Value = std::string(iValue);
    return;
  }
  s->Lines.push_back({std::string(iKey), std::string(iValue), true});
  s->Keys.emplace(std::move(folded), s->Lines.size() - 1);
}

bool TMemIniFile::RemoveKey(std::string_view iSection, std::string_view iKey) {
  TSection* s = FindSection(iSection);
  if (!s) return false;
  std::string folded = FoldIniName(iKey);
  if (!s->Keys.count(folded)) return false;
  // Repeats of the key go too, otherwise the next one would become its value after the reindexing.
  // Lines without "=" stay, even when their text equals the key.
  std::erase_if(s->Lines, [&](const TLine& l) { return l.HasValue && FoldIniName(l.Name) == folded; });
  // Erasing shifts the later lines, so the stored positions no longer fit.
  s->Reindex();
  return true;
}

bool TMemIniFile::RemoveSection(std::string_view iSection) {
  std::string folded = FoldIniName(iSection);
  size_t before = fSections.size();
  std::erase_if(fSections, [&](const std::unique_ptr<TSection>& s) { return FoldIniName(s->Name) == folded; });
  if (fSections.size() == before) return false;
  // The index still holds raw pointers to the destroyed sections and must be rebuilt before the
  // next lookup.
  ReindexSections();
  return true;
}

bool TMemIniFile::SectionHasLines(std::string_view iSection) const {
  const TSection* s = FindSection(iSection);
  return s && !s->Lines.empty();
}

std::vector<std::string> TMemIniFile::SectionLines(std::string_view iSection) const {
  std::vector<std::string> out;
  if (const TSection* s = FindSection(iSection))
    for (const TLine& l : s->Lines) out.push_back(l.Text());
  return out;
}

std::vector<std::string> TMemIniFile::SectionNames() const {
  std::vector<std::string> out;
  for (const auto& s : fSections) out.push_back(s->Name);
  return out;
}

}  // namespace tessaron
