/*
 * Holds lines of text, each with a data value, in a vector and turns them into CR LF text, comma
 * text and files and back. The reading paths empty the list and pass each piece through Add, so a
 * list whose sorted flag is set puts them in order and drops equal ones on the way in. That flag
 * also decides how a whole line is found: by binary search in FindSorted, or by a scan from the
 * front. LoadFromFile remembers the encoding it met, and SaveToFile starts from it when choosing
 * the one to write.
 */
#include "framework/StringList.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include "framework/FileHelpers.h"
#include "framework/SafeFile.h"
#include "interfaces/Exceptions.h"

namespace tessaron {

namespace {

bool IsAsciiText(std::string_view s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

// Two ASCII texts compare by lower-cased bytes and then by length, so "ab" comes before "ABC".
// With any other character in either text the whole comparison goes to CompareText; callers look
// only at the sign.
int CompareLines(std::string_view a, std::string_view b) {
  if (IsAsciiText(a) && IsAsciiText(b)) {
    size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
      char x = AsciiLower(a[i]), y = AsciiLower(b[i]);
      if (x != y) return (unsigned char)x < (unsigned char)y ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
  }
  return CompareText(a, b);
}

bool IsCommaBlank(char c) { return (unsigned char)c >= 1 && (unsigned char)c <= ' '; }

}  // namespace

bool SameName(std::string_view a, std::string_view b) {
  if (IsAsciiText(a) && IsAsciiText(b)) {
    // Length may decide only on the ASCII path: outside it, two texts equal but for case can
    // differ in their number of bytes.
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
      if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
    return true;
  }
  return SameText(a, b);
}

TTextEncoding WriteEncodingFor(std::string_view iText, TTextEncoding iEncoding) {
  if (iEncoding != TTextEncoding::Windows1252 || IsAsciiText(iText)) return iEncoding;
  // Keep Windows-1252 only when the bytes say exactly this text and a reader
  // (which takes valid UTF-8 first) will take them as Windows-1252 again.
  std::string bytes = UnicodeToCodePage(iText, 1252);
  // The text "Ã©" becomes the bytes C3 A9, which are also valid UTF-8 for "é", so it is written as
  // UTF-8 with a mark instead. A character the code page lacks fails the first test, as it does
  // not come back the same.
  if (CodePageToUnicode(bytes, 1252) == iText && !IsValidUtf8(bytes)) return iEncoding;
  return TTextEncoding::Utf8Bom;
}

// Must run before an index is cast to size_t, where a negative one would turn into a huge
// position.
void TStringList::CheckIndex(int32_t iIndex) const {
  if (iIndex < 0 || iIndex >= Count()) throw EListError("List index out of bounds (" + std::to_string(iIndex) + ")");
}

// The reference points into fLines, so it holds only until the list is changed.
const std::string& TStringList::Get(int32_t iIndex) const {
  CheckIndex(iIndex);
  return fLines[size_t(iIndex)].Text;
}

void TStringList::Put(int32_t iIndex, std::string iValue) {
  if (fSorted) throw EListError("Operation not allowed on sorted list");
  CheckIndex(iIndex);
  fLines[size_t(iIndex)].Text = std::move(iValue);
}

uint32_t TStringList::GetData(int32_t iIndex) const {
  CheckIndex(iIndex);
  return fLines[size_t(iIndex)].Data;
}

void TStringList::PutData(int32_t iIndex, uint32_t iData) {
  CheckIndex(iIndex);
  fLines[size_t(iIndex)].Data = iData;
}

// Relies on fLines being in CompareLines order. In "a", "b", "b", "c" a search for "B" meets index
// 1, notes the match, goes left past "a" and returns 1, the first equal line. Without a match the
// result is the place to insert at, 0 for an empty list.
int32_t TStringList::FindSorted(std::string_view iValue, bool& oFound) const {
  int32_t lo = 0, hi = Count() - 1;
  oFound = false;
  while (lo <= hi) {
    int32_t mid = (lo + hi) / 2;
    int c = CompareLines(fLines[size_t(mid)].Text, iValue);
    if (c < 0) {
      lo = mid + 1;
    } else {
      hi = mid - 1;
      if (c == 0) oFound = true;  // keep going left: the first equal line
    }
  }
  return lo;
}

int32_t TStringList::AddObject(std::string iValue, uint32_t iData) {
  if (!fSorted) {
    fLines.push_back({std::move(iValue), iData});
    return Count() - 1;
  }
  bool found;
  int32_t at = FindSorted(iValue, found);
  // The line already there keeps its own text and data; iData is dropped.
  if (found) return at;
  fLines.insert(fLines.begin() + at, {std::move(iValue), iData});
  return at;
}

void TStringList::Insert(int32_t iIndex, std::string iValue, uint32_t iData) {
  if (fSorted) throw EListError("Operation not allowed on sorted list");
  // CheckIndex would not do here: an index equal to Count() is allowed and appends.
  if (iIndex < 0 || iIndex > Count()) throw EListError("List index out of bounds (" + std::to_string(iIndex) + ")");
  fLines.insert(fLines.begin() + iIndex, {std::move(iValue), iData});
}

void TStringList::Delete(int32_t iIndex) {
  CheckIndex(iIndex);
  fLines.erase(fLines.begin() + iIndex);
}

// Splits at the first "=" only: "a=b=c" has the name "a" and the value "b=c".
std::string TStringList::Name(int32_t iIndex) const {
  const std::string& s = Get(iIndex);
  size_t eq = s.find('=');
  return eq == std::string::npos ? std::string() : s.substr(0, eq);
}

std::string TStringList::ValueFromIndex(int32_t iIndex) const {
  const std::string& s = Get(iIndex);
  size_t eq = s.find('=');
  return eq == std::string::npos ? std::string() : s.substr(eq + 1);
}

std::string TStringList::Value(std::string_view iName) const {
  int32_t i = IndexOfName(iName);
  return i < 0 ? std::string() : ValueFromIndex(i);
}

void TStringList::SetValue(std::string_view iName, std::string_view iValue) {
  int32_t i = IndexOfName(iName);
  if (iValue.empty()) {
    if (i >= 0) Delete(i);
    return;
  }
  std::string line;
  line.reserve(iName.size() + 1 + iValue.size());
  line.append(iName).append("=").append(iValue);
  // Overwriting in place keeps the line's position and data.
  if (i >= 0 && !fSorted) {
    fLines[size_t(i)].Text = std::move(line);
    return;
  }
  // A sorted list places the new line by its order instead.
  uint32_t data = 0;
  // The old line has to go before the new one is added: if "a=x" were still there, AddObject would
  // take "a=X" for equal and keep the old text. Its data moves over to the new line.
  if (i >= 0) {
    data = fLines[size_t(i)].Data;
    Delete(i);
  }
  AddObject(std::move(line), data);
}

int32_t TStringList::IndexOf(std::string_view iValue) const {
  if (fSorted) {
    bool found;
    int32_t at = FindSorted(iValue, found);
    return found ? at : -1;
  }
  for (size_t i = 0; i < fLines.size(); ++i)
    if (SameName(fLines[i].Text, iValue)) return int32_t(i);
  return -1;
}

// Scans from the front even in a sorted list, since the order is that of whole lines and not of
// names. A line without "=" is passed over, even when iName is empty.
int32_t TStringList::IndexOfName(std::string_view iName) const {
  for (size_t i = 0; i < fLines.size(); ++i) {
    std::string_view s = fLines[i].Text;
    size_t eq = s.find('=');
    if (eq != std::string_view::npos && SameName(s.substr(0, eq), iName)) return int32_t(i);
  }
  return -1;
}

// Equal lines already in the list all stay, in their earlier order; only later additions are
// checked against them. Switching sorting off leaves the lines where they are.
void TStringList::SetSorted(bool iValue) {
  if (iValue && !fSorted)
    std::stable_sort(fLines.begin(), fLines.end(),
                     [](const TLine& a, const TLine& b) { return CompareLines(a.Text, b.Text) < 0; });
  fSorted = iValue;
}

std::string TStringList::Text() const {
  std::string out;
  for (const TLine& l : fLines) {
    out += l.Text;
    out += "\r\n";
  }
  return out;
}

// iText must not point into a line of this list, because Clear destroys those first. A line end at
// the very end adds no empty line, so the result of Text() reads back as the same lines.
void TStringList::SetText(std::string_view iText) {
  Clear();
  size_t pos = 0;
  while (pos < iText.size()) {
    size_t end = iText.find_first_of("\r\n", pos);
    if (end == std::string_view::npos) {
      Add(std::string(iText.substr(pos)));
      break;
    }
    Add(std::string(iText.substr(pos, end - pos)));
    pos = end + 1;
    // Takes CR LF as one line end; otherwise the LF would add an empty line after each.
    if (iText[end] == '\r' && pos < iText.size() && iText[pos] == '\n') ++pos;
  }
}

std::string TStringList::CommaText() const {
  // One empty line would otherwise give an empty result, which reads back as no lines at all.
  if (fLines.size() == 1 && fLines[0].Text.empty()) return "\"\"";
  std::string out;
  for (size_t i = 0; i < fLines.size(); ++i) {
    if (i) out += ',';
    const std::string& s = fLines[i].Text;
    bool quote = false;
    for (char c : s)
      if ((unsigned char)c <= ' ' || c == ',' || c == '"') quote = true;
    if (!quote) {
      out += s;
      continue;
    }
    // A quote inside is doubled, so the line say "hi" is written as "say ""hi""".
    out += '"';
    for (char c : s) {
      if (c == '"') out += '"';
      out += c;
    }
    out += '"';
  }
  return out;
}

// The text a b,"c ""d""", gives four items: a, b, c "d" and an empty one for the comma at the end.
void TStringList::SetCommaText(std::string_view iText) {
  Clear();
  // The text ends at a NUL character, as comma texts always have; beyond it
  // the scanner below would find neither a separator nor an item.
  iText = iText.substr(0, iText.find('\0'));
  size_t p = 0, n = iText.size();
  while (p < n && IsCommaBlank(iText[p])) ++p;
  while (p < n) {
    std::string item;
    if (iText[p] == '"') {
      ++p;
      // Runs to the closing quote, or to the end of the text when there is none.
      while (p < n) {
        if (iText[p] == '"') {
          if (p + 1 < n && iText[p + 1] == '"') {
            item += '"';
            p += 2;
            continue;
          }
          ++p;
          break;
        }
        item += iText[p++];
      }
    } else {
      // A quote after the first character is plain text here, so a"b stays one item.
      size_t start = p;
      while (p < n && (unsigned char)iText[p] > ' ' && iText[p] != ',') ++p;
      item.assign(iText.substr(start, p - start));
    }
    Add(std::move(item));
    while (p < n && IsCommaBlank(iText[p])) ++p;
    if (p < n && iText[p] == ',') {
      // A comma as the last character stands for one more, empty item, which the loop would not
      // reach.
      if (p + 1 == n) Add(std::string());
      do ++p;
      while (p < n && IsCommaBlank(iText[p]));
    }
  }
}

std::string TStringList::Join(std::string_view iDelimiter) const {
  std::string out;
  for (size_t i = 0; i < fLines.size(); ++i) {
    if (i) out += iDelimiter;
    out += fLines[i].Text;
  }
  return out;
}

void TStringList::LoadFromFile(const std::string& iFilename) {
  // Overlong lines and files are refused before the file is read whole.
  const std::string bytes = ReadBoundedTextFile(iFilename);
  // SetText clears the old lines only after reading and decoding are done, so an exception from
  // either leaves the list and its encoding as they were.
  TTextEncoding encoding;
  std::string text = DecodeText(bytes, &encoding);
  SetText(text);
  fEncoding = encoding;
}

void TStringList::SaveToFile(const std::string& iFilename) const {
  std::string text = Text();
  // The choice is made anew at each save and fEncoding stays unchanged, so a list that had to
  // switch to UTF-8 can return to Windows-1252 once its text allows it.
  TTextEncoding encoding = WriteEncodingFor(text, fEncoding.value_or(TTextEncoding::Utf8));
  std::string bytes = EncodeText(text, encoding);
  WriteFileSafely(iFilename, bytes);
}

}  // namespace tessaron
