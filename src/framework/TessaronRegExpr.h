// The program's regular expressions (Perl syntax, on PCRE2).
//
// The behaviour is fixed for every pattern: case-sensitive, "." matches line
// breaks too, greedy repetition (unless SetModifierG(false)), "^" and "$"
// match only at the very start and end of the text ("$" not before a final
// line break), no extended syntax, \d is 0-9 only.  Patterns and texts are
// UTF-8; positions are byte offsets from 0.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "interfaces/Exceptions.h"

namespace tessaron {

// A pattern that does not compile (the message names the position).
TESSARON_DECLARE_EXCEPTION(ERegExpr, Exception);

class TTessaronRegExpr {
 public:
  TTessaronRegExpr();
  explicit TTessaronRegExpr(const std::string& iExpression);
  ~TTessaronRegExpr();
  TTessaronRegExpr(TTessaronRegExpr&&) noexcept;
  TTessaronRegExpr& operator=(TTessaronRegExpr&&) noexcept;
  TTessaronRegExpr(const TTessaronRegExpr&) = delete;
  TTessaronRegExpr& operator=(const TTessaronRegExpr&) = delete;

  // The pattern; compiled on first use, ERegExpr when it is malformed.
  const std::string& GetExpression() const;
  void SetExpression(const std::string& iExpression);
  const std::string& GetInputString() const;
  void SetInputString(const std::string& iInput);
  // Greedy repetition (the default); false makes every quantifier lazy.
  bool GetModifierG() const;
  void SetModifierG(bool iGreedy);

  // Searches the input text from its start.
  bool Exec();
  // Makes iInput the input text and searches it.
  bool Exec(const std::string& iInput);
  // Searches from iOffset (a byte offset) on.
  bool ExecPos(size_t iOffset);
  // The next match after the last one (an empty match moves on by one character).
  bool ExecNext();

  // Sets the expression and searches the current input text.
  bool Matches(const std::string& iPattern);
  // Sets the expression and searches iString, which becomes the input text.
  bool Matches(const std::string& iPattern, const std::string& iString);

  // Number of capturing groups of the expression (compiles it).
  int SubExprCount();
  // After a successful search: the highest group number that took part (0
  // when only the whole match); -1 after a failed search.
  int SubExprMatchCount() const;
  // Group iIndex (0 the whole match); empty when it did not take part.
  std::string Match(int iIndex) const;
  // Byte offset and length of group iIndex; -1 when it did not take part.
  std::ptrdiff_t MatchPos(int iIndex) const;
  std::ptrdiff_t MatchLen(int iIndex) const;

  // Every match in iInput replaced by iReplacement; with iUseSubstitution
  // "$0".."$9", "${n}" and "$&" stand for groups and "\" makes the next
  // character literal.
  std::string Replace(const std::string& iInput, const std::string& iReplacement, bool iUseSubstitution = false);
  // The pieces of iInput between the matches (the text before the first and
  // after the last included, also when empty).
  std::vector<std::string> Split(const std::string& iInput);

 private:
  struct TImpl;
  std::unique_ptr<TImpl> fImpl;
};

// On a match: true and oMatch = the whole match followed by each group in
// order (group n is entry n); else false and oMatch empty.
bool MatchRegExpr(const std::string& iPattern, const std::string& iText, bool iGreedy,
                  std::vector<std::string>& oMatch);
// Whether iPattern matches iText anywhere (greedy).
bool IsRegExprMatch(const std::string& iPattern, const std::string& iText);
// The pieces of iText between the matches of iPattern.
std::vector<std::string> SplitByRegEx(const std::string& iPattern, const std::string& iText);

}  // namespace tessaron
