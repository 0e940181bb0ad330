/*
 * Turns script text into one flat token list in a single pass, running the preprocessor directives
 * as it meets them. Tokenize seeds a Lexer with lower-cased defines and calls Lex on the main
 * text. Lex hands each directive comment to Directive, which may call Lex again for an include, so
 * the included tokens land at the place of the directive. Both share the token list, the defines
 * and the stack of open conditionals, so their state carries across file borders. Errors are
 * collected without stopping the scan, and an End token closes the list.
 */
#include "scriptengine/Lexer.h"

#include <cctype>
#include <cmath>

namespace tessaron::scriptengine {

namespace {

// The main text runs at depth 0 and each include adds one, so a file at depth 16 is still read but
// its own includes are refused.
constexpr int kMaxIncludeDepth = 16;

std::string LowerAscii(std::string s) {
  // The cast to unsigned char is needed because std::tolower is undefined for negative values,
  // which a plain char can hold for bytes above 127.
  for (char& ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return s;
}

bool IsIdentStart(char ch) { return std::isalpha(static_cast<unsigned char>(ch)) || ch == '_'; }
bool IsIdentChar(char ch) { return std::isalnum(static_cast<unsigned char>(ch)) || ch == '_'; }

// Expects a code of at most 0x10FFFF, which the caller ensures. For 233 (0xE9) the two-byte form
// gives 0xC3 0xA9; for 0x20AC the three-byte form gives 0xE2 0x82 0xAC.
void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x100) {
    // Codes 128..255 are taken as Latin-1, as 8-bit scripts mean them.
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | ((cp >> 18) & 0x07));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

struct Lexer {
  LexResult R;
  std::set<std::string> Defines;
  const Script::IncludeHandler* Includes = nullptr;
  // Conditional parts: for each open {$IFDEF}, whether its branch is taken
  // and whether the enclosing part was active.
  struct Cond {
    bool Active;
    bool ParentActive;
    bool InElse;
  };
  // One stack serves the whole run, not one per file, so a conditional opened in an include still
  // governs the text that follows the include.
  std::vector<Cond> Conds;
  // Full names of the includes being read right now, outermost first. A name is removed when its
  // file ends, so the same file may be included twice in a row but not inside itself.
  std::vector<std::string> OpenFiles;

  // Asking the innermost entry is enough, because each entry already has the state of its
  // enclosing part folded in.
  bool Active() const { return Conds.empty() || Conds.back().Active; }

  void Error(int file, int row, int col, const std::string& text) {
    CompileMessage m;
    // File numbers start at 1 for includes, hence the minus one; the main text is reported with an
    // empty name.
    m.File = file == 0 ? std::string() : R.Files[static_cast<size_t>(file - 1)];
    m.Row = row;
    m.Col = col;
    m.Text = text;
    R.Errors.push_back(std::move(m));
  }

  void Directive(const std::string& body, int file, int row, int col, int depth) {
    // body: the text after "{$" up to "}".
    size_t p = 0;
    while (p < body.size() && (IsIdentChar(body[p]))) ++p;
    std::string name = LowerAscii(body.substr(0, p));
    std::string arg = body.substr(p);
    size_t a = arg.find_first_not_of(" \t\r\n");
    arg = a == std::string::npos ? std::string() : arg.substr(a);
    while (!arg.empty() && std::isspace(static_cast<unsigned char>(arg.back()))) arg.pop_back();
    // word is the leading identifier of the argument in lower case, used for define names; arg
    // keeps its case and full text for file names.
    std::string word = arg;
    size_t w = 0;
    while (w < word.size() && IsIdentChar(word[w])) ++w;
    word = LowerAscii(word.substr(0, w));
    if (name == "ifdef" || name == "ifndef") {
      bool parent = Active();
      bool has = Defines.count(word) > 0;
      // Inside an inactive part the new entry is inactive whatever the define says. The entry is
      // pushed even then, so that its own {$ENDIF} pops it and not the outer one.
      Conds.push_back({parent && (name == "ifdef" ? has : !has), parent, false});
    } else if (name == "else") {
      if (Conds.empty() || Conds.back().InElse) {
        Error(file, row, col, "{$ELSE} without {$IFDEF}");
        return;
      }
      Cond& c = Conds.back();
      // ParentActive keeps an {$ELSE} in a skipped part from switching text on: with the parent
      // inactive, Active is false and stays false instead of flipping to true.
      c.Active = c.ParentActive && !c.Active;
      c.InElse = true;
    } else if (name == "endif") {
      if (Conds.empty())
        Error(file, row, col, "{$ENDIF} without {$IFDEF}");
      else
        Conds.pop_back();
    } else if (!Active()) {
      // The conditional directives above must run in skipped text to keep the stack balanced; from
      // here on, directives count only in active text.
      return;
    } else if (name == "define") {
      if (!word.empty()) Defines.insert(word);
    } else if (name == "undef") {
      Defines.erase(word);
    } else if (name == "i" || name == "include") {
      std::string inc = arg;
      // Quotes allow names with special characters. The size test keeps a lone quote from being
      // taken as both the opening and the closing one.
      if (inc.size() >= 2 && inc.front() == '\'' && inc.back() == '\'') inc = inc.substr(1, inc.size() - 2);
      if (inc.empty()) {
        Error(file, row, col, "Include file name expected");
        return;
      }
      std::string fullName, text;
      // The handler fills in the full name and the text. It runs before the depth and recursion
      // tests, and the recursion test needs the full name it returns.
      if (!Includes || !*Includes || !(*Includes)(inc, fullName, text)) {
        Error(file, row, col, "Unable to find file '" + inc + "'");
        return;
      }
      if (depth >= kMaxIncludeDepth) {
        Error(file, row, col, "Includes nested too deep: '" + inc + "'");
        return;
      }
      // Compares full names, not names as written, so two spellings that the handler resolves to
      // the same full name are still caught.
      for (const std::string& open : OpenFiles)
        if (open == fullName) {
          Error(file, row, col, "Recursive include of '" + inc + "'");
          return;
        }
      // Must come before the Lex call: the size after the push is the file's number, and errors
      // inside the include look up their name by it.
      R.Files.push_back(inc);
      OpenFiles.push_back(fullName);
      Lex(text, static_cast<int>(R.Files.size()), depth + 1);
      OpenFiles.pop_back();
    }
    // Other directives ({$R+}, {$H+}, ...) change nothing here.
  }

  // Scans one text from start to end. Position and row are local, so a nested call for an include
  // leaves those of the outer text untouched.
  void Lex(const std::string& s, int file, int depth) {
    size_t i = 0;
    int row = 1;
    size_t lineStart = 0;
    const size_t n = s.size();
    // Columns count bytes from 1, so a tab or each byte of a multi-byte character counts as one.
    auto col = [&](size_t at) { return static_cast<int>(at - lineStart) + 1; };
    auto newline = [&](size_t at) {
      ++row;
      lineStart = at + 1;
    };
    while (i < n) {
      char ch = s[i];
      if (ch == '\n') {
        newline(i);
        ++i;
        continue;
      }
      if (ch == ' ' || ch == '\t' || ch == '\r' || ch == '\f' || ch == '\v') {
        ++i;
        continue;
      }
      // Taken before scanning on, since a comment may span lines and move row and lineStart, while
      // messages should point to its start.
      int tokRow = row, tokCol = col(i);
      // Comments and directives.
      if (ch == '{' || (ch == '(' && i + 1 < n && s[i + 1] == '*')) {
        bool paren = ch == '(';
        size_t start = i + (paren ? 2 : 1);
        size_t j = start;
        while (j < n) {
          if (!paren && s[j] == '}') break;
          if (paren && s[j] == '*' && j + 1 < n && s[j + 1] == ')') break;
          // Line ends inside a comment must be counted here, or all later rows would be too small.
          if (s[j] == '\n') newline(j);
          ++j;
        }
        if (j >= n) {
          Error(file, tokRow, tokCol, "Unterminated comment");
          i = n;
          break;
        }
        // Both comment forms can carry a directive. An include read by this call adds its tokens
        // before the scan goes on behind the closing mark.
        if (start < n && s[start] == '$') Directive(s.substr(start + 1, j - start - 1), file, tokRow, tokCol, depth);
        i = j + (paren ? 2 : 1);
        continue;
      }
      // Stops at the line end without consuming it, so the main loop counts the row. A directive
      // written after // is passed over, even in a skipped part.
      if (ch == '/' && i + 1 < n && s[i + 1] == '/') {
        while (i < n && s[i] != '\n') ++i;
        continue;
      }
      if (!Active()) {
        // Skip the token's text (strings may hold braces).
        if (ch == '\'') {
          ++i;
          while (i < n && s[i] != '\'' && s[i] != '\n') ++i;
          if (i < n && s[i] == '\'') ++i;
        } else {
          ++i;
        }
        continue;
      }
      Token t;
      t.Row = tokRow;
      t.Col = tokCol;
      t.File = file;
      if (IsIdentStart(ch)) {
        size_t j = i;
        while (j < n && IsIdentChar(s[j])) ++j;
        t.Type = TT::Ident;
        t.Text = s.substr(i, j - i);
        t.Low = LowerAscii(t.Text);
        i = j;
      } else if (std::isdigit(static_cast<unsigned char>(ch)) || (ch == '$' && i + 1 < n && std::isxdigit(static_cast<unsigned char>(s[i + 1])))) {
        if (ch == '$') {
          size_t j = i + 1;
          uint64_t v = 0;
          while (j < n && std::isxdigit(static_cast<unsigned char>(s[j]))) {
            int d = std::isdigit(static_cast<unsigned char>(s[j])) ? s[j] - '0' : (std::tolower(static_cast<unsigned char>(s[j])) - 'a' + 10);
            v = v * 16 + static_cast<uint64_t>(d);
            ++j;
          }
          t.Type = TT::IntLit;
          // The top bit becomes the sign, so $FFFFFFFFFFFFFFFF yields -1. Digits beyond sixteen
          // push the highest ones out.
          t.IntValue = static_cast<int64_t>(v);
          i = j;
        } else {
          size_t j = i;
          while (j < n && std::isdigit(static_cast<unsigned char>(s[j]))) ++j;
          bool isFloat = false;
          // Needs a digit after the point, so that the range 1..5 is read as 1, then "..", then 5,
          // and not as a float "1." first.
          if (j + 1 < n && s[j] == '.' && std::isdigit(static_cast<unsigned char>(s[j + 1]))) {
            isFloat = true;
            ++j;
            while (j < n && std::isdigit(static_cast<unsigned char>(s[j]))) ++j;
          }
          if (j < n && (s[j] == 'e' || s[j] == 'E')) {
            // Looks ahead with k and moves j only once a digit is found; in "2e" the number ends
            // at 2 and the e starts an identifier.
            size_t k = j + 1;
            if (k < n && (s[k] == '+' || s[k] == '-')) ++k;
            if (k < n && std::isdigit(static_cast<unsigned char>(s[k]))) {
              isFloat = true;
              j = k;
              while (j < n && std::isdigit(static_cast<unsigned char>(s[j]))) ++j;
            }
          }
          std::string num = s.substr(i, j - i);
          if (isFloat) {
            t.Type = TT::FloatLit;
            t.FloatValue = std::strtod(num.c_str(), nullptr);
          } else {
            t.Type = TT::IntLit;
            // strtoull sets errno on overflow but does not clear it on success, so an old ERANGE
            // would be mistaken for one of this number.
            errno = 0;
            unsigned long long v = std::strtoull(num.c_str(), nullptr, 10);
            // A whole number beyond 64 unsigned bits becomes a float literal instead of an error.
            if (errno == ERANGE) {
              t.Type = TT::FloatLit;
              t.FloatValue = std::strtod(num.c_str(), nullptr);
            } else {
              t.IntValue = static_cast<int64_t>(v);
            }
          }
          i = j;
        }
      } else if (ch == '\'' || ch == '#') {
        t.Type = TT::StrLit;
        bool ok = true;
        // Quoted parts and character codes that touch form one token: 'a'#13'b' gives a
        // three-character string.
        while (i < n && (s[i] == '\'' || s[i] == '#')) {
          if (s[i] == '\'') {
            ++i;
            for (;;) {
              // The line end is not consumed, so the main loop still counts it and scanning
              // resumes on the next line.
              if (i >= n || s[i] == '\n') {
                Error(file, tokRow, tokCol, "Unterminated string");
                ok = false;
                break;
              }
              if (s[i] == '\'') {
                // A doubled quote stands for one quote inside the string: 'it''s' gives it's.
                if (i + 1 < n && s[i + 1] == '\'') {
                  t.Text += '\'';
                  i += 2;
                  continue;
                }
                ++i;
                break;
              }
              t.Text += s[i++];
            }
            if (!ok) break;
          } else {
            ++i;
            uint32_t v = 0;
            bool any = false;
            if (i < n && s[i] == '$') {
              ++i;
              while (i < n && std::isxdigit(static_cast<unsigned char>(s[i]))) {
                int d = std::isdigit(static_cast<unsigned char>(s[i])) ? s[i] - '0' : (std::tolower(static_cast<unsigned char>(s[i])) - 'a' + 10);
                // The mask keeps v within 21 bits, so a long run of digits cannot overflow the
                // 32-bit sum.
                v = (v * 16 + static_cast<uint32_t>(d)) & 0x1FFFFF;
                ++i;
                any = true;
              }
            } else {
              while (i < n && std::isdigit(static_cast<unsigned char>(s[i]))) {
                v = (v * 10 + static_cast<uint32_t>(s[i] - '0')) & 0x1FFFFF;
                ++i;
                any = true;
              }
            }
            if (!any) {
              Error(file, tokRow, tokCol, "Character code expected");
              ok = false;
              break;
            }
            if (v > 0x10FFFF) v = '?';
            AppendUtf8(t.Text, v);
          }
        }
        // A faulty string yields no token, only its error.
        if (!ok) continue;
      } else {
        t.Type = TT::Sym;
        static const char* two[] = {":=", "..", "<=", ">=", "<>", "+=", "-=", "*=", "/="};
        bool found = false;
        // Pairs are tried before single characters; otherwise ":=" would come out as ":" and "=".
        if (i + 1 < n)
          for (const char* op : two)
            if (s[i] == op[0] && s[i + 1] == op[1]) {
              t.Text = op;
              i += 2;
              found = true;
              break;
            }
        if (!found) {
          static constexpr std::string_view one = "()[],;:.+-*/=<>@^";
          if (one.find(ch) == std::string::npos) {
            // Unprintable bytes are shown by number, such as #7. One byte is skipped, so each bad
            // byte gets its own message.
            Error(file, tokRow, tokCol, std::string("Invalid character '") + (std::isprint(static_cast<unsigned char>(ch)) ? std::string(1, ch) : "#" + std::to_string(static_cast<unsigned char>(ch))) + "'");
            ++i;
            continue;
          }
          t.Text = std::string(1, ch);
          ++i;
        }
      }
      R.Tokens.push_back(std::move(t));
    }
  }
};

}  // namespace

LexResult Tokenize(const std::string& iText, std::set<std::string> iDefines, const Script::IncludeHandler& iIncludes) {
  Lexer lx;
  for (const std::string& d : iDefines) lx.Defines.insert(LowerAscii(d));
  // Only the address is kept; the handler outlives lx, which is local to this call.
  lx.Includes = &iIncludes;
  lx.Lex(iText, 0, 0);
  if (!lx.Conds.empty()) lx.Error(0, 0, 0, "{$IFDEF} without {$ENDIF}");
  Token end;
  end.Type = TT::End;
  // The End token takes the place of the last real token, so an error about a missing end points
  // at text that exists.
  if (!lx.R.Tokens.empty()) {
    end.Row = lx.R.Tokens.back().Row;
    end.Col = lx.R.Tokens.back().Col;
    end.File = lx.R.Tokens.back().File;
  }
  lx.R.Tokens.push_back(end);
  // The move is spelled out because a member of a local object is not moved implicitly on return.
  return std::move(lx.R);
}

}  // namespace tessaron::scriptengine
