// The compiler's reading of the token stream: expectations, messages,
// recovery after an error, and declaration texts read in between.
#include "scriptengine/Compiler.h"

namespace tessaron::scriptengine::compiler {

// Checks the tokens under the cursor, made of Toks and Pos, and reports what does not fit. Message
// records a fault and returns, while Fail records it and throws SyntaxError, and the Expect
// methods go through Fail. A caller that catches the exception uses SkipTo to find a place to
// resume. WithTokens lends the same cursor to another text for one callback.
void Compiler::Message(const Token& t, const std::string& text) {
  if (Quiet) {
    HostError = true;
    return;
  }
  CompileMessage m;
  // File counts from 1 and 0 stands for no file name, so File 1 is Files[0].
  m.File = t.File == 0 ? std::string() : Files[static_cast<size_t>(t.File - 1)];
  m.Row = t.Row;
  m.Col = t.Col;
  m.Text = text;
  Msgs.push_back(std::move(m));
  // Reaching the limit ends the compilation attempt, since FatalError is not caught by handlers
  // for SyntaxError.
  if (Msgs.size() >= kMaxMessages) throw FatalError{};
}

void Compiler::Fail(const std::string& text) {
  Message(Tk(), text);
  throw SyntaxError{};
}

void Compiler::Fail(const Token& t, const std::string& text) {
  Message(t, text);
  throw SyntaxError{};
}

std::string Compiler::Describe(const Token& t) const {
  switch (t.Type) {
    case TT::End: return "end of file";
    case TT::Ident: return "'" + t.Text + "'";
    case TT::StrLit: return "string";
    case TT::IntLit:
    case TT::FloatLit: return "number";
    case TT::Sym: return "'" + t.Text + "'";
  }
  return "?";
}

void Compiler::ExpectSym(const char* s) {
  if (!AcceptSym(s)) Fail(std::string("'") + s + "' expected but " + Describe(Tk()) + " found");
}

void Compiler::ExpectKw(const char* k) {
  if (!AcceptKw(k)) Fail(std::string("'") + k + "' expected but " + Describe(Tk()) + " found");
}

std::string Compiler::ExpectIdent() {
  if (Tk().Type != TT::Ident || Reserved().count(Tk().Low))
    Fail("Identifier expected but " + Describe(Tk()) + " found");
  std::string s = Tk().Text;
  Next();
  return s;
}

std::vector<std::pair<std::string, Token>> Compiler::ExpectNamesAndColon() {
  std::vector<std::pair<std::string, Token>> names;
  do {
    Token nt = Tk();
    names.emplace_back(ExpectIdent(), nt);
  } while (AcceptSym(","));
  ExpectSym(":");
  return names;
}

void Compiler::SkipTo(std::initializer_list<const char*> stops) {
  size_t start = Pos;
  while (Tk().Type != TT::End) {
    if (IsSym(";")) {
      Next();
      return;
    }
    for (const char* s : stops)
      if (IsKw(s)) {
        // A stop word on which the skip began is stepped over, so that the caller does not fail on
        // the same token again.
        if (Pos == start) Next();
        return;
      }
    Next();
  }
}

bool Compiler::WithTokens(const std::string& text, const std::function<void()>& fn) {
  LexResult lx = Tokenize(text, {}, Script::IncludeHandler());
  if (!lx.Errors.empty()) return false;
  std::vector<Token>* saved = Toks;
  size_t savedPos = Pos;
  Toks = &lx.Tokens;
  Pos = 0;
  bool savedQuiet = Quiet;
  Quiet = true;
  HostError = false;
  bool ok = true;
  try {
    fn();
    if (Tk().Type != TT::End && !IsSym(";")) ok = false;
  } catch (const SyntaxError&) {
    ok = false;
  } catch (const FatalError&) {
    ok = false;
  }
  ok = ok && !HostError;
  // The tokens belong to the local lx, so the old cursor must be back before returning.
  Toks = saved;
  Pos = savedPos;
  Quiet = savedQuiet;
  return ok;
}

}  // namespace tessaron::scriptengine::compiler
