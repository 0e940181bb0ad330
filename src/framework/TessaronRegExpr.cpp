/*
 * Compiles a Perl-style pattern with PCRE2 and steps through its matches in a stored input, for
 * tests, group access, replacing and splitting. The setters only store a value and drop what it
 * makes stale; the first search or group count compiles the pattern, so a bad one throws ERegExpr
 * there. Exec or ExecPos starts a search, ExecNext goes on from the current match, and Match,
 * MatchPos and MatchLen read that match by byte offsets into the input. Replace and Split run the
 * same loop and so overwrite the object's input and match.
 */
#include "framework/TessaronRegExpr.h"

// Must come before pcre2.h: it binds the unsuffixed pcre2 names to the 8-bit library, so lengths
// and offsets count bytes.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <utility>

namespace tessaron {

struct TTessaronRegExpr::TImpl {
  std::string Expression;
  std::string Input;
  bool Greedy = true;
  pcre2_code* Code = nullptr;
  pcre2_match_data* Data = nullptr;
  bool Compiled = false;
  int Pairs = -1;  // ovector pairs set by the last match, -1 after a failed one

  ~TImpl() { Release(); }

  // Also ends the current match, whose offsets live in Data. The pointers are nulled, so repeated
  // calls do nothing more.
  void Release() {
    if (Data) pcre2_match_data_free(Data);
    if (Code) pcre2_code_free(Code);
    Data = nullptr;
    Code = nullptr;
    Compiled = false;
    Pairs = -1;
  }

  void Compile() {
    if (Compiled) return;
    Release();
    // Invalid UTF-8 in the input does not fail the search, "." also matches line breaks, and "$"
    // matches only at the very end, not before a final line break. PCRE2_UNGREEDY swaps the
    // quantifiers: "a+" turns lazy and "a+?" greedy.
    const uint32_t options = PCRE2_UTF | PCRE2_MATCH_INVALID_UTF | PCRE2_DOTALL | PCRE2_DOLLAR_ENDONLY |
                             (Greedy ? 0u : PCRE2_UNGREEDY);
    int error = 0;
    PCRE2_SIZE offset = 0;
    Code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(Expression.data()), Expression.size(), options, &error,
                         &offset, nullptr);
    if (!Code) {
      PCRE2_UCHAR message[256];
      pcre2_get_error_message(error, message, sizeof message);
      throw ERegExpr("Invalid regular expression \"" + Expression + "\" at position " + std::to_string(offset) +
                     ": " + reinterpret_cast<const char*>(message));
    }
    // No JIT: PCRE2 10.42's JIT code with PCRE2_MATCH_INVALID_UTF lets "\S",
    // "\D" and "\W" match no character beyond ASCII; the interpreter is right.
    Data = pcre2_match_data_create_from_pattern(Code, nullptr);
    Compiled = true;
  }

  bool Search(size_t iOffset, uint32_t iOptions) {
    Compile();
    // Cleared first, so that no match, an offset past the end or a thrown error leaves no old
    // groups readable. An offset equal to the size is still searched, as an empty match can lie
    // there.
    Pairs = -1;
    if (iOffset > Input.size()) return false;
    const int rc = pcre2_match(Code, reinterpret_cast<PCRE2_SPTR>(Input.data()), Input.size(), iOffset, iOptions,
                               Data, nullptr);
    if (rc == PCRE2_ERROR_NOMATCH) return false;
    if (rc < 0) {
      PCRE2_UCHAR message[256];
      pcre2_get_error_message(rc, message, sizeof message);
      throw ERegExpr("Regular expression \"" + Expression + "\" failed: " + reinterpret_cast<const char*>(message));
    }
    // rc is the highest group set plus one: "(a)|(b)" on "a" gives 2, which puts group 2 out of
    // range.
    Pairs = rc == 0 ? int(pcre2_get_ovector_count(Data)) : rc;
    return true;
  }

  bool Group(int iIndex, size_t& oStart, size_t& oEnd) const {
    if (Pairs < 0 || iIndex < 0 || iIndex >= Pairs) return false;
    const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(Data);
    // A group below Pairs can still be unset: "(a)|(b)" on "b" sets group 2 but not group 1.
    if (ov[2 * iIndex] == PCRE2_UNSET || ov[2 * iIndex + 1] > Input.size()) return false;
    oStart = ov[2 * iIndex];
    oEnd = ov[2 * iIndex + 1];
    return oStart <= oEnd;
  }

  // Length of the UTF-8 character at iPos (1 for a stray byte).
  size_t CharLength(size_t iPos) const {
    if (iPos >= Input.size()) return 1;
    const unsigned char c = (unsigned char)Input[iPos];
    size_t len = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 1;
    for (size_t k = 1; k < len; ++k)
      if (iPos + k >= Input.size() || ((unsigned char)Input[iPos + k] & 0xC0) != 0x80) return 1;
    return len;
  }

  // Searching again from the end of an empty match would find it forever, hence the two steps
  // below. "a*" on "baa" gives an empty match at 0, then "aa" at 1, then an empty match at 3, and
  // then ends. Without a current match it returns false.
  bool Next() {
    size_t start, end;
    if (!Group(0, start, end)) return false;
    if (end != start) return Search(end, 0);
    // After an empty match: a non-empty match at the same place, else move on.
    if (end >= Input.size()) {
      Pairs = -1;
      return false;
    }
    if (Search(end, PCRE2_NOTEMPTY_ATSTART | PCRE2_ANCHORED)) return true;
    // Skips a whole character, so the search does not start inside a UTF-8 sequence.
    return Search(end + CharLength(end), 0);
  }
};

TTessaronRegExpr::TTessaronRegExpr() : fImpl(std::make_unique<TImpl>()) {}

TTessaronRegExpr::TTessaronRegExpr(const std::string& iExpression) : TTessaronRegExpr() {
  fImpl->Expression = iExpression;
}

TTessaronRegExpr::~TTessaronRegExpr() = default;
TTessaronRegExpr::TTessaronRegExpr(TTessaronRegExpr&&) noexcept = default;
TTessaronRegExpr& TTessaronRegExpr::operator=(TTessaronRegExpr&&) noexcept = default;

const std::string& TTessaronRegExpr::GetExpression() const { return fImpl->Expression; }

void TTessaronRegExpr::SetExpression(const std::string& iExpression) {
  // An unchanged, compiled pattern keeps its code, which spares a compilation when Matches is
  // called in a loop.
  if (fImpl->Compiled && iExpression == fImpl->Expression) return;
  fImpl->Release();
  fImpl->Expression = iExpression;
}

const std::string& TTessaronRegExpr::GetInputString() const { return fImpl->Input; }

void TTessaronRegExpr::SetInputString(const std::string& iInput) {
  fImpl->Input = iInput;
  // The old offsets would point into the replaced text.
  fImpl->Pairs = -1;
}

bool TTessaronRegExpr::GetModifierG() const { return fImpl->Greedy; }

void TTessaronRegExpr::SetModifierG(bool iGreedy) {
  // Greediness is fixed at compilation, so a change discards the code and the current match.
  if (iGreedy == fImpl->Greedy) return;
  fImpl->Release();
  fImpl->Greedy = iGreedy;
}

bool TTessaronRegExpr::Exec() { return fImpl->Search(0, 0); }

bool TTessaronRegExpr::Exec(const std::string& iInput) {
  SetInputString(iInput);
  return Exec();
}

bool TTessaronRegExpr::ExecPos(size_t iOffset) { return fImpl->Search(iOffset, 0); }

bool TTessaronRegExpr::ExecNext() { return fImpl->Next(); }

bool TTessaronRegExpr::Matches(const std::string& iPattern) {
  SetExpression(iPattern);
  return Exec();
}

bool TTessaronRegExpr::Matches(const std::string& iPattern, const std::string& iString) {
  SetExpression(iPattern);
  return Exec(iString);
}

int TTessaronRegExpr::SubExprCount() {
  fImpl->Compile();
  uint32_t count = 0;
  pcre2_pattern_info(fImpl->Code, PCRE2_INFO_CAPTURECOUNT, &count);
  return int(count);
}

// Counts up to the last group that was set, so it can be less than SubExprCount; 0 means a match
// without groups, -1 no match.
int TTessaronRegExpr::SubExprMatchCount() const { return fImpl->Pairs < 0 ? -1 : fImpl->Pairs - 1; }

// Empty for an unset group as well as for one that matched nothing; MatchPos tells them apart with
// -1.
std::string TTessaronRegExpr::Match(int iIndex) const {
  size_t start, end;
  if (!fImpl->Group(iIndex, start, end)) return {};
  return fImpl->Input.substr(start, end - start);
}

std::ptrdiff_t TTessaronRegExpr::MatchPos(int iIndex) const {
  size_t start, end;
  return fImpl->Group(iIndex, start, end) ? std::ptrdiff_t(start) : -1;
}

std::ptrdiff_t TTessaronRegExpr::MatchLen(int iIndex) const {
  size_t start, end;
  return fImpl->Group(iIndex, start, end) ? std::ptrdiff_t(end - start) : -1;
}

std::string TTessaronRegExpr::Replace(const std::string& iInput, const std::string& iReplacement,
                                      bool iUseSubstitution) {
  SetInputString(iInput);
  std::string out;
  size_t copied = 0;
  for (bool found = Exec(); found; found = ExecNext()) {
    const size_t start = size_t(MatchPos(0));
    out.append(fImpl->Input, copied, start - copied);
    copied = start + size_t(MatchLen(0));
    if (!iUseSubstitution) {
      out += iReplacement;
      continue;
    }
    const std::string& r = iReplacement;
    for (size_t i = 0; i < r.size(); ++i) {
      const char c = r[i];
      // A backslash makes the next character literal, so "\$1" yields "$1"; one at the very end
      // stands for itself.
      if (c == '\\' && i + 1 < r.size()) {
        out += r[++i];
      } else if (c == '$' && i + 1 < r.size() && r[i + 1] >= '0' && r[i + 1] <= '9') {
        // Takes a single digit: "$12" is group 1 followed by "2", while "${12}" is group 12.
        out += Match(r[++i] - '0');
      } else if (c == '$' && i + 1 < r.size() && r[i + 1] == '&') {
        out += Match(0);
        ++i;
      } else if (c == '$' && i + 1 < r.size() && r[i + 1] == '{') {
        const size_t close = r.find('}', i + 2);
        int group = 0;
        bool digits = close != std::string::npos && close > i + 2;
        for (size_t k = i + 2; digits && k < close; ++k) {
          // The limit stops the number before it can overflow an int.
          if (r[k] < '0' || r[k] > '9' || group > 10000)
            digits = false;
          else
            group = group * 10 + (r[k] - '0');
        }
        if (digits) {
          out += Match(group);
          i = close;
        } else {
          // Not a group number: only the "$" is copied here, and the following passes copy the
          // rest as text.
          out += c;
        }
      } else {
        out += c;
      }
    }
  }
  out.append(fImpl->Input, copied, std::string::npos);
  return out;
}

// Gives one piece more than there are matches, empty ones included: "," splits "a,,b" into "a", ""
// and "b", and an empty input gives one empty piece.
std::vector<std::string> TTessaronRegExpr::Split(const std::string& iInput) {
  SetInputString(iInput);
  std::vector<std::string> pieces;
  size_t previous = 0;
  for (bool found = Exec(); found; found = ExecNext()) {
    const size_t start = size_t(MatchPos(0));
    pieces.push_back(fImpl->Input.substr(previous, start - previous));
    previous = start + size_t(MatchLen(0));
  }
  pieces.push_back(fImpl->Input.substr(previous));
  return pieces;
}

bool MatchRegExpr(const std::string& iPattern, const std::string& iText, bool iGreedy,
                  std::vector<std::string>& oMatch) {
  oMatch.clear();
  TTessaronRegExpr r(iPattern);
  r.SetModifierG(iGreedy);
  if (!r.Exec(iText)) return false;
  const int groups = r.SubExprCount();
  // Runs to the pattern's group count, so unset groups still get an empty entry: "(a)|(b)" on "a"
  // gives "a", "a", "".
  for (int i = 0; i <= groups; ++i) oMatch.push_back(r.Match(i));
  return true;
}

bool IsRegExprMatch(const std::string& iPattern, const std::string& iText) {
  TTessaronRegExpr r(iPattern);
  return r.Exec(iText);
}

std::vector<std::string> SplitByRegEx(const std::string& iPattern, const std::string& iText) {
  TTessaronRegExpr r(iPattern);
  return r.Split(iText);
}

}  // namespace tessaron
