// A plain ordered list of text lines, each with a 32-bit data value beside it,
// with name=value access.  Not thread-safe: TStringsAdapter puts a lock and
// the IStrings interface over it.
//
// The name of a line is the text before its first "=", its value the text
// after it; a line without "=" has an empty name and value.  Names compare
// without regard to case and the first matching line wins.  Setting an empty
// value deletes the line.  A sorted list keeps its lines in case-insensitive
// order, ignores a line equal to one it holds, and refuses to insert or
// replace a line by position (EListError).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/TextHelpers.h"

namespace tessaron {

class TStringList {
 public:
  int32_t Count() const { return int32_t(fLines.size()); }
  const std::string& Get(int32_t iIndex) const;
  void Put(int32_t iIndex, std::string iValue);
  uint32_t GetData(int32_t iIndex) const;
  void PutData(int32_t iIndex, uint32_t iData);

  // The index of the new line (of the equal line already there when sorted).
  int32_t Add(std::string iValue) { return AddObject(std::move(iValue), 0); }
  int32_t AddObject(std::string iValue, uint32_t iData);
  void Insert(int32_t iIndex, std::string iValue, uint32_t iData = 0);
  void Delete(int32_t iIndex);
  void Clear() { fLines.clear(); }

  std::string Name(int32_t iIndex) const;
  std::string ValueFromIndex(int32_t iIndex) const;
  // Value of the first line named iName; empty when none.
  std::string Value(std::string_view iName) const;
  // Replaces the first line named iName or appends one; an empty value deletes it.
  void SetValue(std::string_view iName, std::string_view iValue);
  int32_t IndexOf(std::string_view iValue) const;
  int32_t IndexOfName(std::string_view iName) const;

  bool Sorted() const { return fSorted; }
  void SetSorted(bool iValue);

  // Every line followed by CR LF.
  std::string Text() const;
  // CR LF, LF or CR end a line.
  void SetText(std::string_view iText);
  // Items separated by ","; items with blanks, commas, quotes or control
  // characters in double quotes.
  std::string CommaText() const;
  // Items separated by commas and by unquoted blanks and control characters.
  void SetCommaText(std::string_view iText);
  std::string Join(std::string_view iDelimiter) const;

  // Reads a text file (byte-order mark, else UTF-8, else Windows-1252).
  // EInOutError when it cannot be read.
  void LoadFromFile(const std::string& iFilename);
  // Writes the lines with CR LF in the encoding of the last load (UTF-8 for a
  // list never loaded; UTF-8 with a mark when a Windows-1252 file gained
  // characters that code page lacks).  EInOutError when it cannot be written.
  void SaveToFile(const std::string& iFilename) const;

 private:
  struct TLine {
    std::string Text;
    uint32_t Data = 0;
  };
  void CheckIndex(int32_t iIndex) const;
  // Where iValue belongs in the sorted order; oFound when an equal line is there.
  int32_t FindSorted(std::string_view iValue, bool& oFound) const;

  std::vector<TLine> fLines;
  bool fSorted = false;
  std::optional<TTextEncoding> fEncoding;
};

// Equal without regard to case (ASCII fast path, else full case folding).
bool SameName(std::string_view a, std::string_view b);
// The encoding to write iText in when it was read as iEncoding: a Windows-1252
// file becomes UTF-8 with a mark when its text gained characters outside that
// code page, or when its bytes would now pass for UTF-8 (its only other
// non-ASCII text was removed), so no character is lost or misread.
TTextEncoding WriteEncodingFor(std::string_view iText, TTextEncoding iEncoding);

}  // namespace tessaron
