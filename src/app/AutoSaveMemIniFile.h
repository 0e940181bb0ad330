// One category file of the configuration store: an in-memory ini file that
// remembers whether it changed and keeps values with surrounding blanks or
// surrounding double quotes intact through double quotes of its own.
#pragma once

#include <string>
#include <string_view>

#include "app/MemIniFile.h"

namespace tessaron {

class TAutoSaveMemIniFile : public TMemIniFile {
 public:
  // Loads iFileName when it exists; EInOutError when it exists but cannot be read.
  explicit TAutoSaveMemIniFile(std::string iFileName);
  // A file that could not be read (iReadError says why): empty, and never
  // written, so what the file holds stays for the station to mend.
  TAutoSaveMemIniFile(std::string iFileName, std::string iReadError);
  // Writes the file when it changed; a failure can only be reported on stderr
  // here, so owners write changed files before they let go of them.
  ~TAutoSaveMemIniFile() override;

  bool Changed() const { return fChanged; }

  // The stored value, unquoted; iDefault when the key is missing.
  std::string ReadString(std::string_view iSection, std::string_view iKey, const std::string& iDefault) const;
  // Stores the value, quoted where needed; marks the file changed.  Names and
  // values that would not read back as written are refused with EConvertError:
  // line breaks anywhere, blanks around a section or key name, "=" in a key or
  // ";" at its start.
  void WriteString(std::string_view iSection, std::string_view iKey, std::string_view iValue);
  void EraseSection(std::string_view iSection);
  void DeleteKey(std::string_view iSection, std::string_view iKey);
  // Writes the file when it changed and clears the mark; EInOutError (mark kept) on failure.
  void Flush();
  // Forgets the changes: nothing is written when the object goes.
  void Discard() { fChanged = false; }
  // Whether Flush would write: changed, and the content differs from what
  // the file held when read or last written (a value written again as it
  // was leaves the file alone).
  bool NeedsWriting() const { return fChanged && fReadError.empty() && GetBytes() != fStoredBytes; }
  // Why the file could not be read; empty when it was.
  const std::string& ReadError() const { return fReadError; }
  // The content now reached the disk by other means (a group write).
  void MarkWritten(std::string iBytes);
  // Puts back content and mark as they were (a cancelled group of changes).
  void Restore(std::string_view iBytes, bool iChanged);

  // EConvertError when WriteString would refuse the entry.
  static void CheckEntry(std::string_view iSection, std::string_view iKey, std::string_view iValue);

 private:
  bool fChanged = false;
  std::string fReadError;
  // The content as read or last written, in the written form.
  std::string fStoredBytes;
};

// One pair of surrounding double quotes removed, when there is one.
std::string UnquoteIniValue(std::string_view iValue);
// In double quotes when trimming would change the value or it is itself in double quotes.
std::string QuoteIniValue(std::string_view iValue);

}  // namespace tessaron
