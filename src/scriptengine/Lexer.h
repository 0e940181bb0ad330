// Tokens of a script text, with the preprocessor applied: includes are read
// in place, conditional parts left out.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "scriptengine/ScriptEngine.h"

namespace tessaron::scriptengine {

enum class TT : uint8_t {
  End,
  Ident,
  IntLit,
  FloatLit,
  StrLit,  // also character codes (#13) and their runs with quoted parts
  Sym,     // operators and punctuation in Text: ":=", "..", "<=", "(", ...
};

struct Token {
  TT Type = TT::End;
  std::string Text;  // identifier as written, string value, symbol
  std::string Low;   // identifier in lower case
  int64_t IntValue = 0;
  double FloatValue = 0;
  int Row = 0, Col = 0;
  int File = 0;  // 0: the main text, else 1 + index into the include names
};

struct LexResult {
  std::vector<Token> Tokens;
  std::vector<std::string> Files;  // include names by File - 1
  std::vector<CompileMessage> Errors;
};

LexResult Tokenize(const std::string& iText, std::set<std::string> iDefines, const Script::IncludeHandler& iIncludes);

}  // namespace tessaron::scriptengine
