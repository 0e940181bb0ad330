// Statements.
#include "scriptengine/Compiler.h"

namespace tessaron::scriptengine::compiler {

// Builds statement nodes from tokens. ParseStatementList collects statements up to one of its
// enders and leaves that word for the caller to consume; it is also where syntax errors are caught
// and reading resumes. ParseStatement chooses by keyword and calls itself or the list for nested
// bodies, and what starts with no keyword goes to ParseAssignOrCall. A null statement stands for
// an empty one or for one whose fault is already reported, and lists drop it. Bodies of 'with' and
// exception handlers are read inside scopes pushed on Cur and popped afterwards.
Block* Compiler::ParseStatementList(std::initializer_list<const char*> enders) {
  NestGuard guard(*this);
  auto* b = New<Block>();
  for (;;) {
    bool atEnd = Tk().Type == TT::End;
    for (const char* e : enders)
      if (IsKw(e)) atEnd = true;
    if (atEnd) break;
    try {
      Stmt* s = ParseStatement();
      if (s) b->List.push_back(s);
      if (AcceptSym(";")) continue;
      bool end = Tk().Type == TT::End;
      for (const char* e : enders)
        if (IsKw(e)) end = true;
      // The last statement before an ender needs no ";".
      if (end) break;
      Fail("';' expected but " + Describe(Tk()) + " found");
    } catch (const SyntaxError&) {
      // SkipTo either passes a ";" so that the next statement can be read, or halts at a block
      // word. If that word is one of this list's enders, the list is finished normally and the
      // enclosing construct can still close.
      SkipTo({"end", "until", "except", "finally", "else"});
      bool stop = Tk().Type == TT::End;
      for (const char* e : enders)
        if (IsKw(e)) stop = true;
      if (stop) break;
      if (IsKw("end") || IsKw("until") || IsKw("except") || IsKw("finally") || IsKw("else")) {
        // A stray ender of another construct: report it once and go on.
        Message(Tk(), "Unexpected " + Describe(Tk()));
        Next();
      }
    }
  }
  return b;
}

Stmt* Compiler::ParseStatement() {
  NestGuard guard(*this);
  const Token t = Tk();
  // The ";" is left for the caller, so "if c then ;" gets a null Then and the list consumes the
  // separator.
  if (t.Type == TT::Sym && t.Text == ";") return nullptr;
  if (t.Type != TT::Ident) Fail("Statement expected but " + Describe(t) + " found");
  const std::string& k = t.Low;
  if (k == "begin") return ParseCompound();
  if (k == "if") {
    // An "else if" chain is read in a loop, so a long chain nests no deeper.
    IfStmt* first = nullptr;
    IfStmt* prev = nullptr;
    for (;;) {
      const Token it = Tk();
      Next();
      auto* s = NewAt<IfStmt>(it);
      Token ct = Tk();
      s->Cond = Coerce(ParseExpr(), tBool, ct);
      ExpectKw("then");
      // "if a then else b" is allowed and leaves Then null.
      if (!IsKw("else")) s->Then = ParseStatement();
      if (prev)
        prev->ElseIf = s;
      else
        first = s;
      prev = s;
      // An 'else' goes to the nearest 'if', because a nested 'if' read as the Then part takes it
      // first. In "if a then x else if b then y else z" the first node links to the second through
      // ElseIf, and z is the Else of the second.
      if (!AcceptKw("else")) break;
      if (!IsKw("if")) {
        s->Else = ParseStatement();
        break;
      }
    }
    return first;
  }
  if (k == "while") {
    Next();
    auto* s = NewAt<WhileStmt>(t);
    Token ct = Tk();
    s->Cond = Coerce(ParseExpr(), tBool, ct);
    ExpectKw("do");
    s->Body = ParseStatement();
    return s;
  }
  if (k == "repeat") {
    Next();
    auto* s = NewAt<RepeatStmt>(t);
    // The list ends at 'until', so the body needs no 'begin' and 'end' around it.
    s->Body = ParseStatementList({"until"});
    ExpectKw("until");
    Token ct = Tk();
    s->Cond = Coerce(ParseExpr(), tBool, ct);
    return s;
  }
  if (k == "for") {
    Next();
    auto* s = NewAt<ForStmt>(t);
    Token vt = Tk();
    // Only a name is read, without Postfix, so a suffix such as ".x" makes the following ":="
    // check fail.
    Expr* v = ParseIdent();
    if ((!v->IsLValue() || !Writable(v)) && !IsErr(v->T)) Message(vt, "Variable expected");
    if (!IsErr(v->T) && !v->T->IsOrdinal()) Message(vt, "Ordinal variable expected");
    ExpectSym(":=");
    Token ft = Tk();
    Type* vtT = IsErr(v->T) ? tErr : v->T;
    s->Var = v;
    // Both bounds are converted to the type of the loop variable.
    s->From = Coerce(ParseExpr(), vtT, ft);
    if (AcceptKw("downto"))
      s->Down = true;
    else
      ExpectKw("to");
    Token tt = Tk();
    s->To = Coerce(ParseExpr(), vtT, tt);
    ExpectKw("do");
    s->Body = ParseStatement();
    return s;
  }
  if (k == "case") {
    Next();
    auto* s = NewAt<CaseStmt>(t);
    Token st = Tk();
    s->Sel = ParseExpr();
    Type* selT = s->Sel->T;
    if (!IsErr(selT) && !selT->IsOrdinal() && selT->K != TK::Str) Message(st, "Ordinal or string expression expected");
    s->IsString = selT->K == TK::Str;
    if (selT->K == TK::Variant) {
      s->Sel = Coerce(s->Sel, tStr, st);
      s->IsString = true;
      selT = tStr;
    }
    ExpectKw("of");
    while (!IsKw("else") && !IsKw("end")) {
      CaseStmt::Branch br;
      do {
        Token lt = Tk();
        Expr* a = ParseExpr();
        // A single label is stored as a range with equal ends: 3 gives (3, 3) and 3..5 gives (3,
        // 5).
        Expr* b = AcceptSym("..") ? ParseExpr() : a;
        if (!a->IsConst || !b->IsConst) {
          Message(lt, "Constant expression expected");
          continue;
        }
        a = Coerce(a, s->IsString ? tStr : (IsErr(selT) ? tErr : selT), lt);
        b = Coerce(b, s->IsString ? tStr : (IsErr(selT) ? tErr : selT), lt);
        // Constness is tested again after the conversion, because the casts to ConstExpr rely on
        // it. A label that is no longer constant is dropped.
        if (a->IsConst && b->IsConst) br.Labels.emplace_back(static_cast<ConstExpr*>(a)->V, static_cast<ConstExpr*>(b)->V);
      } while (AcceptSym(","));
      ExpectSym(":");
      br.Body = ParseStatement();
      s->Branches.push_back(std::move(br));
      // Without ";" this must be the last branch, so "1: a else b end" goes straight on to the
      // 'else' part.
      if (!AcceptSym(";")) break;
    }
    if (AcceptKw("else")) s->Else = ParseStatementList({"end"});
    ExpectKw("end");
    return s;
  }
  if (k == "try") {
    Next();
    Block* body = ParseStatementList({"except", "finally"});
    if (AcceptKw("finally")) {
      auto* s = NewAt<TryFinally>(t);
      s->Body = body;
      s->Final = ParseStatementList({"end"});
      ExpectKw("end");
      return s;
    }
    ExpectKw("except");
    auto* s = NewAt<TryExcept>(t);
    s->Body = body;
    if (IsKw("on")) {
      s->HasHandlers = true;
      while (AcceptKw("on")) {
        TryExcept::Handler h;
        std::string var;
        Token vt = Tk();
        // Looks one token ahead to tell "on E: EFoo do", which declares a variable, from "on EFoo
        // do", which names only the class.
        if (Peek().Type == TT::Sym && Peek().Text == ":") {
          var = ExpectIdent();
          Next();
        }
        Token ct = Tk();
        std::string cname = ExpectIdent();
        Type* cls = FindType(Lower(cname));
        if (!cls || cls->K != TK::Class) {
          Message(ct, "Exception class expected");
          // A wrong class is replaced by tException, so the handler's body is still read and
          // checked.
          cls = tException;
        }
        h.Class = cls;
        ExpectKw("do");
        // The scope limits the exception variable to this handler, so several handlers can use the
        // same name.
        PushScope();
        if (!var.empty()) {
          Sym sv;
          sv.K = Sym::Var;
          sv.T = cls;
          sv.Level = Level;
          sv.Slot = NewSlot(cls);
          h.Slot = sv.Slot;
          // Slots taken at level 0 are marked as global, so the handler records where its variable
          // lives.
          h.Global = Level == 0;
          Declare(vt, var, sv);
        }
        h.Body = ParseStatement();
        PopScope();
        s->Handlers.push_back(h);
        if (!AcceptSym(";")) break;
      }
      if (AcceptKw("else")) s->Else = ParseStatementList({"end"});
    } else {
      // Without 'on' the whole section is stored in Else and HasHandlers is not set.
      s->Else = ParseStatementList({"end"});
    }
    ExpectKw("end");
    return s;
  }
  if (k == "raise") {
    Next();
    auto* s = NewAt<RaiseStmt>(t);
    // These tokens can follow a bare 'raise', which leaves E unset. Anything else has to be the
    // exception to raise.
    if (!IsSym(";") && !IsKw("end") && !IsKw("else") && !IsKw("except") && !IsKw("finally") && !IsKw("until")) {
      Token et = Tk();
      Expr* e = ParseExpr();
      if (!IsErr(e->T) && e->T->K != TK::Class) Message(et, "Exception object expected");
      s->E = e;
    }
    return s;
  }
  if (k == "with") {
    Next();
    std::vector<Token> ats;
    int pushed = 0;
    do {
      Token wt = Tk();
      Expr* e = ParseExpr();
      if (!IsErr(e->T) && e->T->K != TK::Record && e->T->K != TK::Intf) {
        Message(wt, "Record or interface expected in 'with'");
      } else if (!IsErr(e->T)) {
        if (e->T->K == TK::Record && !e->IsLValue()) Message(wt, "Variable expected in 'with'");
        // The scope opens before the next subject is read, so in "with a, b do" the name b may
        // already be a field of a.
        PushScope();
        Cur->WithBase = e;
        Cur->WithType = e->T;
        ++pushed;
      }
    } while (AcceptSym(","));
    ExpectKw("do");
    Stmt* body = nullptr;
    try {
      body = ParseStatement();
    } catch (...) {
      // ParseStatementList catches syntax errors further out and reads on, so the scopes must be
      // closed here too. Otherwise later statements would still find the members of these
      // subjects.
      for (int i = 0; i < pushed; ++i) PopScope();
      throw;
    }
    for (int i = 0; i < pushed; ++i) PopScope();
    // No node is made for 'with' itself, since ParseIdent has already tied each member used in the
    // body to its subject.
    return body;
  }
  if (k == "break" || k == "continue") {
    Next();
    return NewAt<FlowStmt>(t, k == "break" ? Flow::Break : Flow::Continue);
  }
  if (k == "exit") {
    // "exit" is an ordinary name and gets its built-in meaning only if no declaration is found.
    // Otherwise it is handled below like any other identifier.
    const Sym* s = Find("exit");
    if (!s) {
      Next();
      if (AcceptSym("(")) {
        Token et = Tk();
        Expr* v = ParseExpr();
        ExpectSym(")");
        if (!CurRoutine || !CurRoutine->Sig.Result) {
          Message(et, "Exit with a value outside of a function");
          return NewAt<FlowStmt>(t, Flow::Exit);
        }
        // Exit(v) becomes two statements: v is assigned to the function's result slot, then the
        // flow leaves the routine.
        auto* b = NewAt<Block>(t);
        Sym rs;
        rs.K = Sym::Var;
        rs.T = CurRoutine->Sig.Result;
        rs.Level = CurRoutine->Level;
        rs.Slot = CurRoutine->ResultSlot;
        Expr* target = VarRef(rs, t);
        b->List.push_back(NewAt<AssignStmt>(t, target, Coerce(v, rs.T, et)));
        b->List.push_back(NewAt<FlowStmt>(t, Flow::Exit));
        return b;
      }
      return NewAt<FlowStmt>(t, Flow::Exit);
    }
  }
  if (k == "goto") Fail("'goto' is not supported");
  if (Reserved().count(k) && k != "inherited") Fail("Statement expected but " + Describe(t) + " found");
  return ParseAssignOrCall();
}

struct StrCharAssign : AssignStrChar {};

// Reads the left side as an ordinary expression first, since only the token after it tells an
// assignment from a call. The order of the tests for an assignment matters: properties and string
// characters have their own ways of being written and are taken out before the general check for a
// variable.
Stmt* Compiler::ParseAssignOrCall() {
  const Token t = Tk();
  Expr* lhs = ParseIdent();
  lhs = Postfix(lhs);
  if (IsSym(":=") || IsSym("+=") || IsSym("-=") || IsSym("*=") || IsSym("/=")) {
    std::string op = Tk().Text;
    Token at = Tk();
    Next();
    Type* lt = lhs->T;
    // A procedure variable receives the routine itself if a bare routine name stands on the right.
    // A "(" or "." after the name means that the routine is called and its result used.
    bool expectProc = lt->K == TK::Proc && Tk().Type == TT::Ident && !(Peek().Type == TT::Sym && (Peek().Text == "(" || Peek().Text == "."));
    Expr* rhs = nullptr;
    if (expectProc) {
      const Sym* s = Find(Tk().Low);
      if (s && s->K == Sym::Routines) {
        Token rt = Tk();
        Next();
        rhs = RoutineValue(s->Rs[0], rt);
      }
    }
    Token rt = Tk();
    if (!rhs) rhs = ParseExpr();
    if (op != ":=") {
      Op o = op == "+=" ? Op::Add : op == "-=" ? Op::Sub : op == "*=" ? Op::Mul : Op::FDiv;
      // x += y is built as x := x + y, with the same node for x on both sides. The sum is then
      // converted to the type of x like any other right side.
      rhs = Binary(o, lhs, rhs, at);
    }
    if (auto* g = dynamic_cast<PropGet*>(lhs)) {
      if (IsErr(rhs->T)) return nullptr;
      return PropertyWrite(g, rhs, t, rt);
    }
    if (IsErr(lt) || IsErr(rhs->T)) return nullptr;
    if (!Writable(lhs)) {
      Message(t, "Left side cannot be assigned to: a const parameter");
      return nullptr;
    }
    if (auto* si = dynamic_cast<StrIndexExpr*>(lhs)) {
      if (!si->Base->IsLValue()) {
        Message(t, "Variable expected");
        return nullptr;
      }
      // One character of a string is not a variable of its own, so the node keeps the string and
      // the index, and the string has to be assignable.
      auto* s = NewAt<AssignStrChar>(t);
      s->Str = si->Base;
      s->Index = si->Index;
      s->R = Coerce(rhs, tChar, rt);
      s->Unicode = si->Unicode;
      return s;
    }
    if (!lhs->IsLValue()) {
      Message(t, "Left side cannot be assigned to");
      return nullptr;
    }
    rhs = Coerce(rhs, lt, rt);
    if (IsErr(rhs->T)) return nullptr;
    switch (lt->K) {
      case TK::Int:
        return NewAt<AssignInt>(t, lhs, rhs, lt->Bits, lt->Unsigned);
      case TK::Char:
      case TK::Enum:
        // Characters and enumerations are stored through the integer node with the full width of
        // 64 bits.
        return NewAt<AssignInt>(t, lhs, rhs, 64, false);
      case TK::Float:
        return NewAt<AssignFloat>(t, lhs, rhs);
      case TK::Str: {
        // An assignment such as s := s + a becomes an append if the first part is the target
        // variable itself: with the parts s, a and t, only a and t are handed to AppendStr.
        if (auto* cat = dynamic_cast<StrConcat*>(rhs)) {
          Expr* first = cat->Parts[0];
          bool same = false;
          // Only plain variables are compared, by kind and slot, and for FarVar also by Levels and
          // IsRef, because equal slots at different levels are different variables. Fields and
          // elements take the general path.
          if (auto* a = dynamic_cast<LocalVar*>(first)) {
            auto* b = dynamic_cast<LocalVar*>(lhs);
            same = b && a->Slot == b->Slot;
          } else if (auto* a2 = dynamic_cast<GlobalVar*>(first)) {
            auto* b = dynamic_cast<GlobalVar*>(lhs);
            same = b && a2->Slot == b->Slot;
          } else if (auto* a3 = dynamic_cast<FarVar*>(first)) {
            auto* b = dynamic_cast<FarVar*>(lhs);
            same = b && a3->Slot == b->Slot && a3->Levels == b->Levels && a3->IsRef == b->IsRef;
          }
          if (same) {
            auto* s = NewAt<AppendStr>(t);
            s->L = lhs;
            s->Parts.assign(cat->Parts.begin() + 1, cat->Parts.end());
            return s;
          }
        }
        return NewAt<AssignStr>(t, lhs, rhs);
      }
      case TK::Record:
      case TK::SArray: {
        // Records and static arrays are values, so the right side is cloned and a later change to
        // one variable does not show in the other.
        auto* cl = NewAt<CloneExpr>(rt, rhs);
        cl->T = lt;
        return NewAt<AssignStmt>(t, lhs, cl);
      }
      default:
        return NewAt<AssignStmt>(t, lhs, rhs);
    }
  }
  if (IsErr(lhs->T)) return nullptr;
  // A call may stand alone as a statement, and its result, if there is one, is dropped. Other
  // expressions, such as a lone variable that is not a procedure, reach the Fail at the end.
  if (dynamic_cast<CallScript*>(lhs) || dynamic_cast<CallHost*>(lhs) || dynamic_cast<CallIntf*>(lhs) ||
      dynamic_cast<CallProcVar*>(lhs) || (dynamic_cast<Intrinsic*>(lhs) && lhs->T == tVoid)) {
    return NewAt<ExprStmt>(t, lhs);
  }
  if (lhs->T->K == TK::Proc) {
    // A procedure variable named without arguments is called.
    auto* c = NewAt<CallProcVar>(t);
    c->Target = lhs;
    // The name stands without arguments, so a procedure type with any parameters is refused.
    if (!lhs->T->Sig.Params.empty()) {
      Message(t, "Not enough parameters");
      return nullptr;
    }
    c->T = tVoid;
    return NewAt<ExprStmt>(t, c);
  }
  if (dynamic_cast<Intrinsic*>(lhs)) return NewAt<ExprStmt>(t, lhs);
  // Reported at the first token of the statement and not at the cursor, which is already past the
  // expression.
  Fail(t, "Statement expected: ':=' or a call");
}

}  // namespace tessaron::scriptengine::compiler
