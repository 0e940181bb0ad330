// Expressions: operators by precedence, factors, names, arguments and
// what follows a value (fields, elements, calls, properties).
#include "scriptengine/Compiler.h"

namespace tessaron::scriptengine::compiler {

// Turns tokens into typed expression nodes by recursive descent. ParseExpr reads relations over
// ParseSimple's sums, ParseTerm's products and ParseFactor's operands, so the deeper the method,
// the tighter its operators bind: a + b * c = d becomes (a + (b * c)) = d. ParseFactor gives names
// to ParseIdent, which resolves them along the scope chain, and Postfix then wraps the value in
// field, index, property and call nodes. Types are checked while reading: a type mistake is
// reported through Message and replaced by ErrExpr so that reading goes on, while broken syntax
// leaves through Fail, which throws.
Expr* Compiler::ParseExpr() {
  NestGuard guard(*this);
  Expr* a = ParseSimple();
  for (;;) {
    const Token& t = Tk();
    Op op;
    if (t.Type == TT::Sym && t.Text == "=") op = Op::Eq;
    else if (t.Type == TT::Sym && t.Text == "<>") op = Op::Ne;
    else if (t.Type == TT::Sym && t.Text == "<") op = Op::Lt;
    else if (t.Type == TT::Sym && t.Text == "<=") op = Op::Le;
    else if (t.Type == TT::Sym && t.Text == ">") op = Op::Gt;
    else if (t.Type == TT::Sym && t.Text == ">=") op = Op::Ge;
    else if (IsKw("in")) op = Op::In;
    else if (IsKw("is")) {
      // The operator's token is copied before the cursor moves, so that the node carries the
      // position of 'is' and a wrong class name is reported at ct, the name itself.
      Token at = t;
      Next();
      Token ct = Tk();
      Type* cls = FindType(Lower(ExpectIdent()));
      if (!cls || (cls->K != TK::Class && cls->K != TK::Intf)) {
        Message(ct, "Class type expected");
        a = ErrExpr();
        continue;
      }
      a = IsCheck(a, cls, at);
      continue;
    } else
      return a;
    Token at = t;
    Next();
    Expr* b = ParseSimple();
    // The result becomes the left operand of the next round, which makes operators of one level
    // group to the left: a < b = c is read as (a < b) = c.
    a = Binary(op, a, b, at);
  }
}

// A leading sign covers the whole first term and nothing after it: -a * b + c is read as (-(a *
// b)) + c. A sign inside a term, as in a * -b, is taken by ParseFactor instead and covers one
// factor.
Expr* Compiler::ParseSimple() {
  NestGuard guard(*this);
  Expr* a;
  if (IsSym("-") || IsSym("+")) {
    Token at = Tk();
    bool neg = IsSym("-");
    Next();
    a = ParseTerm();
    if (neg) a = Negate(a, at);
    else if (!IsNumeric(a->T) && !IsErr(a->T) && a->T->K != TK::Variant) {
      Message(at, "Type mismatch");
      a = ErrExpr();
    }
  } else {
    a = ParseTerm();
  }
  for (;;) {
    Op op;
    if (IsSym("+")) op = Op::Add;
    else if (IsSym("-")) op = Op::Sub;
    else if (IsKw("or")) op = Op::Or;
    else if (IsKw("xor")) op = Op::Xor;
    else return a;
    Token at = Tk();
    Next();
    Expr* b = ParseTerm();
    // Terms are joined from the left, so 10 - 4 - 3 becomes (10 - 4) - 3. Joining from the right
    // would give 9 instead of 3.
    a = Binary(op, a, b, at);
  }
}

// Works like ParseSimple one level down, with 'and', 'shl' and 'shr' ranking with multiplication.
// That is why a = 1 and b = 2 is read as a = (1 and b) = 2 unless the comparisons stand in
// parentheses.
Expr* Compiler::ParseTerm() {
  NestGuard guard(*this);
  Expr* a = ParseFactor();
  for (;;) {
    Op op;
    if (IsSym("*")) op = Op::Mul;
    else if (IsSym("/")) op = Op::FDiv;
    else if (IsKw("div")) op = Op::IDiv;
    else if (IsKw("mod")) op = Op::Mod;
    else if (IsKw("and")) op = Op::And;
    else if (IsKw("shl")) op = Op::Shl;
    else if (IsKw("shr")) op = Op::Shr;
    else if (IsKw("as")) {
      Token at = Tk();
      Next();
      Token ct = Tk();
      Type* t = FindType(Lower(ExpectIdent()));
      if (!t || (t->K != TK::Intf && t->K != TK::Class)) {
        Message(ct, "Interface or class type expected");
        a = ErrExpr();
        continue;
      }
      a = CastTo(a, t, at);
      continue;
    } else
      return a;
    Token at = Tk();
    Next();
    Expr* b = ParseFactor();
    a = Binary(op, a, b, at);
  }
}

Expr* Compiler::ParseFactor() {
  NestGuard guard(*this);
  // A copy, because the token is still needed for positions and texts after Next has moved on.
  const Token t = Tk();
  switch (t.Type) {
    case TT::IntLit:
      // For example 2147483647 gets tInt, 2147483648 gets tCardinal and 4294967296 gets tInt64.
      Next();
      // A literal is an Integer, a Cardinal or an Int64, the first that holds it.
      return Const(Value::Int(t.IntValue), t.IntValue >= INT32_MIN && t.IntValue <= INT32_MAX ? tInt
                                           : t.IntValue >= 0 && t.IntValue <= int64_t{0xFFFFFFFF} ? tCardinal
                                                                                                 : tInt64);
    case TT::FloatLit:
      Next();
      return Const(Value::Float(t.FloatValue), tFloat);
    case TT::StrLit: {
      Next();
      // One character is a Char constant that also serves as a string.
      if (Utf16Length(t.Text) == 1 && t.Text.size() == 1) return Const(Value::Int(static_cast<unsigned char>(t.Text[0])), tChar);
      return Const(Value::Str(t.Text), tStr);
    }
    case TT::End:
      Fail("Expression expected but end of file found");
    case TT::Sym:
      if (t.Text == "(") {
        Next();
        Expr* e = ParseExpr();
        ExpectSym(")");
        return Postfix(e);
      }
      if (t.Text == "[") {
        Next();
        auto* s = NewAt<BracketLit>(t);
        s->T = tSetAny;
        bool isConst = true;
        if (!IsSym("]")) {
          do {
            Token et = Tk();
            Expr* a = ParseExpr();
            Expr* b = nullptr;
            if (AcceptSym("..")) b = ParseExpr();
            isConst = isConst && a->IsConst && (!b || b->IsConst);
            // A single element has a null second half, a range has both ends: [1, 3..5] gives (1,
            // null) and (3, 5), and [] gives no items.
            s->Items.emplace_back(a, b);
          } while (AcceptSym(","));
        }
        ExpectSym("]");
        (void)isConst;
        return s;
      }
      if (t.Text == "-" || t.Text == "+") {
        // A sign after an operator: "a * -2", "x div +3".
        Next();
        // Reads one factor, with any fields, indexes or calls that follow it, so the sign in a *
        // -b.c applies to b.c and not to the product.
        Expr* a = ParseFactor();
        if (t.Text == "-") return Negate(a, t);
        if (!IsNumeric(a->T) && !IsErr(a->T) && a->T->K != TK::Variant) {
          Message(t, "Type mismatch");
          return ErrExpr();
        }
        return a;
      }
      if (t.Text == "@") {
        Next();
        Token it = Tk();
        std::string name = ExpectIdent();
        const Sym* s = Find(Lower(name));
        if (!s || s->K != Sym::Routines) {
          // '@' before a variable yields the plain variable reference. Before a routine name it
          // yields a routine value made from the first entry of Rs.
          if (s && s->K == Sym::Var) return VarRef(*s, it);
          Message(it, "Routine expected");
          return ErrExpr();
        }
        return RoutineValue(s->Rs[0], it);
      }
      Fail("Expression expected but " + Describe(t) + " found");
    case TT::Ident:
      if (t.Low == "not") {
        Next();
        // 'not' takes one factor only, so not a and b is read as (not a) and b, and not a = b as
        // (not a) = b.
        Expr* a = ParseFactor();
        Expr* r;
        if (a->T->K == TK::Bool) r = NewAt<BoolNot>(t, a), r->T = tBool;
        else if (a->T->K == TK::Int) {
          // Unsigned types below 64 bits get a mask of their own width and keep their type: 8 bits
          // give (1 << 8) - 1 = 255. Width 64 must stay out of this, since shifting a 64-bit one
          // by 64 is undefined. The remaining integers get a full mask and become tInt64 above 32
          // bits, otherwise tInt.
          const bool uns = a->T->Unsigned && a->T->Bits < 64;
          r = NewAt<IntNot>(t, a, uns ? (uint64_t{1} << a->T->Bits) - 1 : ~uint64_t{0});
          r->T = uns ? a->T : a->T->Bits > 32 ? tInt64 : tInt;
        }
        else if (a->T->K == TK::Variant) {
          auto* n = NewAt<Intrinsic>(t);
          n->A = {a};
          n->T = tVariant;
          // Whether a variant holds a Boolean is known only at run time, so the choice between
          // logical and bitwise 'not' is made when the node is evaluated.
          n->Fn = [](Ctx& c, Intrinsic& self) {
            Value v = self.A[0]->Eval(c);
            if (v.k == VK::Bool) return Value::Bool(v.i == 0);
            return Value::Int(~ToInt(v));
          };
          return n;
        } else if (IsErr(a->T)) return a;
        else {
          Message(t, "Type mismatch: 'not' not applicable to " + TypeName(a->T));
          return ErrExpr();
        }
        // The operand's constness is handed on before Fold receives the node.
        r->IsConst = a->IsConst;
        return Fold(r);
      }
      if (t.Low == "nil") {
        Next();
        return Const(Value(), tNil);
      }
      if (t.Low == "inherited") Fail("'inherited' is not supported in scripts");
      // ParseIdent takes the current token without checking it, so reserved words have to be
      // stopped before the call.
      if (Reserved().count(t.Low)) Fail("Expression expected but " + Describe(t) + " found");
      return Postfix(ParseIdent());
  }
  Fail("Expression expected");
}

// Returns each argument with the token it starts at, so that later checks can point to it. A
// missing list and an empty "()" both give an empty result. With a null sig the arguments are
// parsed without knowledge of the parameters, which the error paths use just to move past them.
std::vector<std::pair<Expr*, Token>> Compiler::ParseArgs(const Signature* sig) {
  std::vector<std::pair<Expr*, Token>> args;
  if (!AcceptSym("(")) return args;
  if (AcceptSym(")")) return args;
  do {
    Token at = Tk();
    Expr* e;
    size_t i = args.size();
    // For a parameter of procedure type, a bare routine name is passed as a reference instead of
    // being called. A name followed by "(" is a call whose result is passed, and goes through
    // ParseExpr.
    if (sig && i < sig->Params.size() && sig->Params[i].T->K == TK::Proc && Tk().Type == TT::Ident && !(Peek().Type == TT::Sym && Peek().Text == "(")) {
      const Sym* s = Find(Tk().Low);
      if (s && s->K == Sym::Routines) {
        Next();
        e = RoutineValue(s->Rs[0], at);
        args.emplace_back(e, at);
        // In a do-while loop this jumps to the comma test, so the comma is still consumed.
        continue;
      }
    }
    e = ParseExpr();
    args.emplace_back(e, at);
  } while (AcceptSym(","));
  ExpectSym(")");
  return args;
}

// Looks a name up from the innermost scope outwards, and the first match wins. Calls read their
// argument list here; other suffixes are left to Postfix.
Expr* Compiler::ParseIdent() {
  Token t = Tk();
  Next();
  // Fields and operations of "with" subjects come first.
  for (Scope* s = Cur; s; s = s->Parent) {
    // A 'with' scope offers only the members of its subject, and its Map is skipped. The last
    // subject is the innermost scope, so in "with a, b do" a field found in b hides the same name
    // in a and in the scopes outside.
    if (s->WithType) {
      Type* wt = s->WithType;
      if (wt->K == TK::Record) {
        for (size_t i = 0; i < wt->Fields.size(); ++i)
          if (wt->Fields[i].Low == t.Low) {
            auto* f = NewAt<FieldExpr>(t, s->WithBase, static_cast<int>(i));
            f->T = wt->Fields[i].T;
            return f;
          }
      } else if (wt->K == TK::Intf) {
        for (const Method& m : wt->Methods)
          if (m.Low == t.Low) return IntfCall(s->WithBase, wt, m, t);
      }
      continue;
    }
    auto it = s->Map.find(t.Low);
    if (it == s->Map.end()) continue;
    const Sym& sym = it->second;
    switch (sym.K) {
      case Sym::Var:
        return VarRef(sym, t);
      case Sym::Const: {
        Expr* c = Const(sym.CV, sym.T);
        // The node takes the position of this use, so that messages point here and not at the
        // declaration.
        c->Row = t.Row;
        c->Col = t.Col;
        return c;
      }
      case Sym::TypeName:
        return TypeUse(sym.T, t);
      case Sym::Routines: {
        // Before one of these operators, a function's name inside its own body means its result
        // variable. In F := F + 1 the left F is the result slot, while the right F, followed by
        // "+", is a recursive call.
        if (IsSym(":=") || IsSym("+=") || IsSym("-=")) {
          if (Routine* f = EnclosingFunction(sym.Rs)) {
            Sym rs;
            rs.K = Sym::Var;
            rs.T = f->Sig.Result;
            rs.Level = f->Level;
            rs.Slot = f->ResultSlot;
            return VarRef(rs, t);
          }
        }
        // The first overload's signature guides the reading of procedure arguments; CallRoutine
        // then gets the whole set Rs.
        auto args = ParseArgs(&sym.Rs[0]->Sig);
        return CallRoutine(sym.Rs, args, t);
      }
      case Sym::Intr:
        return ParseIntrinsic(sym.Id, t);
    }
  }
  Message(t, "Unknown identifier '" + t.Text + "'");
  // Read what follows so that one fault is reported once.
  if (IsSym("(")) ParseArgs(nullptr);
  return ErrExpr();
}

// Each round wraps e in one more node and starts again, so a.b[1].c grows from the inside out.
// After an error e becomes ErrExpr and the loop goes on, which consumes the remaining suffixes
// without reporting them again. It returns at the first token that continues nothing.
Expr* Compiler::Postfix(Expr* e) {
  for (;;) {
    Token at = Tk();
    if (AcceptSym(".")) {
      Token ft = Tk();
      std::string name = ExpectIdent();
      std::string low = Lower(name);
      Type* t = e->T;
      if (IsErr(t)) {
        if (IsSym("(")) ParseArgs(nullptr);
        continue;
      }
      if (t->K == TK::Record) {
        bool found = false;
        for (size_t i = 0; i < t->Fields.size(); ++i)
          if (t->Fields[i].Low == low) {
            auto* f = NewAt<FieldExpr>(ft, e, static_cast<int>(i));
            f->T = t->Fields[i].T;
            e = f;
            found = true;
            break;
          }
        if (!found) {
          Message(ft, "Unknown field '" + name + "'");
          e = ErrExpr();
        }
        continue;
      }
      if (t->K == TK::Intf) {
        const Method* found = nullptr;
        for (const Method& m : t->Methods)
          if (m.Low == low) {
            found = &m;
            break;
          }
        // Methods are searched before properties, so a method hides a property of the same name.
        // The built-in "free" comes last and applies only if the type declares neither.
        if (!found) {
          auto prop = std::find_if(t->Props.begin(), t->Props.end(), [&](const Property& p) { return p.Low == low; });
          if (prop != t->Props.end()) {
            e = PropertyRead(e, t, *prop, ft);
            continue;
          }
          if (low == "free" && (t->Construct || !t->Props.empty())) {
            // Objects of the standard classes are freed with their last reference.
            auto* n = NewAt<Intrinsic>(ft);
            n->A = {e};
            n->T = tVoid;
            n->Fn = [](Ctx&, Intrinsic&) { return Value(); };
            e = n;
            continue;
          }
          Message(ft, "Unknown operation '" + name + "' of " + t->Name);
          if (IsSym("(")) ParseArgs(nullptr);
          e = ErrExpr();
          continue;
        }
        e = IntfCall(e, t, *found, ft);
        continue;
      }
      if (t->K == TK::Class) {
        auto* n = NewAt<Intrinsic>(ft);
        n->A = {e};
        if (low == "message") {
          n->T = tStr;
          n->Fn = [](Ctx& c, Intrinsic& self) {
            Value v = self.A[0]->Eval(c);
            // The cast gives null for an empty reference, which raises a script error at run time
            // instead of reading through a null pointer.
            auto* x = dynamic_cast<ExceptionObj*>(v.o.get());
            if (!x) RaiseError("Nil object reference");
            return Value::Str(x->Message);
          };
        } else if (low == "classname") {
          n->T = tStr;
          n->Fn = [](Ctx& c, Intrinsic& self) {
            Value v = self.A[0]->Eval(c);
            auto* x = dynamic_cast<ExceptionObj*>(v.o.get());
            if (!x) RaiseError("Nil object reference");
            return Value::Str(x->Class ? x->Class->Name : std::string("Exception"));
          };
        } else if (low == "free") {
          n->T = tVoid;
          n->Fn = [](Ctx&, Intrinsic&) { return Value(); };
        } else {
          Message(ft, "Unknown member '" + name + "'");
          e = ErrExpr();
          continue;
        }
        e = n;
        continue;
      }
      Message(ft, "Record, interface or object expected before '." + name + "'");
      if (IsSym("(")) ParseArgs(nullptr);
      e = ErrExpr();
      continue;
    }
    // The bracket is only looked at, not consumed: PropertyRead for the default property starts
    // with the cursor still on it. An interface without a default property falls through to the
    // next test.
    if (IsSym("[") && e->T->K == TK::Intf) {
      auto prop = std::find_if(e->T->Props.begin(), e->T->Props.end(), [](const Property& p) { return p.Default; });
      if (prop != e->T->Props.end()) {
        e = PropertyRead(e, e->T, *prop, at);
        continue;
      }
    }
    if (AcceptSym("[")) {
      // Each index applies to the result of the one before, so a[i, j] builds the same nodes as
      // a[i][j]. The type is read afresh every round for that reason, and a 'continue' still goes
      // through the comma test.
      do {
        Token it = Tk();
        Expr* idx = ParseExpr();
        Type* t = e->T;
        if (IsErr(t) || IsErr(idx->T)) {
          e = ErrExpr();
          continue;
        }
        if (t->K == TK::SArray || t->K == TK::DArray) {
          if (!idx->T->IsOrdinal() && idx->T->K != TK::Variant) {
            Message(it, "Ordinal index expected");
            e = ErrExpr();
            continue;
          }
          if (idx->T->K == TK::Variant) idx = Coerce(idx, tInt64, it);
          // Flat arrays get a node that knows the element kind and the lower bound. A static array
          // passes its own Low, a dynamic one 0. Other arrays use the general node.
          Expr* a = IsFlatArray(t) || IsFlatStatic(t)
                        ? static_cast<Expr*>(NewAt<FlatIndexExpr>(it, e, idx, FlatKind(t->Elem), t->K == TK::SArray ? t->Low : 0))
                        : NewAt<ArrayIndexExpr>(it, e, idx);
          a->T = t->Elem;
          e = a;
        } else if (t->K == TK::Str) {
          idx = Coerce(idx, tInt64, it);
          auto* s = NewAt<StrIndexExpr>(it, e, idx, t->Unicode);
          s->T = tChar;
          e = s;
        } else {
          Message(it, "Array or string expected before '['");
          e = ErrExpr();
        }
      } while (AcceptSym(","));
      ExpectSym("]");
      continue;
    }
    // A procedure value is called only when "(" follows. Without it the value stays a reference,
    // which ParseAssignOrCall turns into a call if it stands alone as a statement.
    if (IsSym("(") && e->T->K == TK::Proc) {
      auto args = ParseArgs(&e->T->Sig);
      std::vector<Arg> bound;
      if (!BindArgs(e->T->Sig, args, bound, at, "procedure variable")) {
        e = ErrExpr();
        continue;
      }
      auto* c = NewAt<CallProcVar>(at);
      c->Target = e;
      c->Args = std::move(bound);
      c->T = e->T->Sig.Result ? e->T->Sig.Result : tVoid;
      e = c;
      continue;
    }
    // The mark is consumed and adds no node, so p^.x is read like p.x.
    if (AcceptSym("^")) continue;
    return e;
  }
}

}  // namespace tessaron::scriptengine::compiler
