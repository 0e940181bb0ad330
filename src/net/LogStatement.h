// The texts of the SQL play log: placeholders of a statement turned into
// numbered parameters, and passwords of connection texts masked for the
// system log.  Plain text work, apart from the rest so that a fuzz target
// takes it alone.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tessaron {

// One placeholder of a text: "%", the "+" signs after it (Plus), one code
// character that is no white space (UTF-8) and an optional parameter in
// braces (up to the first "}", on the same line).
struct TLogPlaceholder {
  size_t Start = 0;
  size_t Length = 0;
  int Plus = 0;
  std::string Code;
  std::string Parameter;
};
// The first placeholder at or after iFrom; false when there is none.
bool FindLogPlaceholder(std::string_view iText, size_t iFrom, TLogPlaceholder& oPlaceholder);

// iStatement with its placeholders replaced by ":p1", ":p2", ... from the
// left; oCodes gets each placeholder in order.
std::string ParameterizeLogStatement(const std::string& iStatement, std::vector<TLogPlaceholder>& oCodes);

// A connection definition (or any text holding one) with the values of its
// password settings ("Password", "PWD", any case) replaced by "***".
std::string MaskConnectionPasswords(const std::string& iText);
// An edited masked text with each password still "***" given back the value
// the original had in that place (the first password setting the first, and
// so on); one typed anew stays as typed.
std::string RestoreConnectionPasswords(const std::string& iEdited, const std::string& iOriginal);

}  // namespace tessaron
