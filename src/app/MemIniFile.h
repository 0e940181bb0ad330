// An ini file held in memory: sections of lines, looked up by name without
// regard to case through hashed indexes.
//
// Reading: the text encoding comes from a byte-order mark (UTF-8, UTF-16 LE
// or BE); without one the bytes are UTF-8 when valid, else Windows-1252.
// Each line is trimmed; empty lines and lines beginning with ";" are skipped;
// "[name]" opens a section (name trimmed); any other line belongs to the
// current section (lines before the first section are dropped): with "=" it
// is stored as trimmed name, "=", trimmed value, without "=" unchanged.
// Sections and keys keep their order; a new key goes to the end of its
// section, a new section to the end of the file.  When a name occurs twice,
// the first occurrence is the one read and written.
//
// Writing: each section as "[name]", its lines, one empty line; lines end
// with CR LF; in the encoding the file was read in (UTF-8 without a mark for
// a new file; UTF-8 with a mark for a Windows-1252 file that gained
// characters outside that code page).  The file is replaced through a
// temporary file in the same folder, so a crash never leaves it half written.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "framework/TextHelpers.h"

namespace tessaron {

class TMemIniFile {
 public:
  // An empty ini file that SaveToFile writes to iFileName.
  explicit TMemIniFile(std::string iFileName = {});
  virtual ~TMemIniFile() = default;
  TMemIniFile(const TMemIniFile&) = delete;
  TMemIniFile& operator=(const TMemIniFile&) = delete;

  const std::string& FileName() const { return fFileName; }
  TTextEncoding Encoding() const { return fEncoding; }

  // Reads the file when it exists (a missing file leaves the object empty);
  // EInOutError when it exists but cannot be read.
  void LoadFromFile();
  // Replaces the content by the file bytes iBytes (any encoding, see above).
  void SetBytes(std::string_view iBytes);
  // Replaces the content by the lines of iText (UTF-8).
  void SetText(std::string_view iText);
  // The whole file as UTF-8 text in the written form.
  std::string GetText() const;
  // The file bytes in the file's encoding.
  std::string GetBytes() const;
  // Writes the file (temporary file, then rename); EInOutError on failure.
  void SaveToFile() const;

  // True and the stored value when the section holds the key.
  bool FindValue(std::string_view iSection, std::string_view iKey, std::string& oValue) const;
  // Replaces the first line of the key or appends one; creates the section.
  void SetValue(std::string_view iSection, std::string_view iKey, std::string_view iValue);
  // Removes every line of the key in the section; true when there was one.
  bool RemoveKey(std::string_view iSection, std::string_view iKey);
  // Removes every section of that name; true when there was one.
  bool RemoveSection(std::string_view iSection);
  // Whether the section exists with at least one line.
  bool SectionHasLines(std::string_view iSection) const;
  // The section's lines as stored (name=value, or the line unchanged).
  std::vector<std::string> SectionLines(std::string_view iSection) const;
  // Every section name in file order.
  std::vector<std::string> SectionNames() const;

 private:
  struct TLine {
    std::string Name;  // the whole line when it holds no "="
    std::string Value;
    bool HasValue = false;
    std::string Text() const { return HasValue ? Name + "=" + Value : Name; }
  };
  struct TSection {
    std::string Name;
    std::vector<TLine> Lines;
    std::unordered_map<std::string, size_t> Keys;  // folded name -> first line
    void Reindex();
  };

  TSection* FindSection(std::string_view iSection) const;
  TSection& AddSection(std::string_view iName);
  void ReindexSections();

  std::string fFileName;
  TTextEncoding fEncoding = TTextEncoding::Utf8;
  std::vector<std::unique_ptr<TSection>> fSections;
  std::unordered_map<std::string, TSection*> fSectionIndex;  // folded name -> first section
};

// The form names are compared and hashed in: case folded.
std::string FoldIniName(std::string_view iName);
// iText without the characters up to " " (blanks and control characters) at both ends.
std::string_view TrimIni(std::string_view iText);

}  // namespace tessaron
