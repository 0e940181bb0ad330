// The nodes of operators, calls and properties, picked by the static
// types of their operands; constant operands are folded.
#include "scriptengine/Compiler.h"

namespace tessaron::scriptengine::compiler {

// Stands in for a node that could not be built. Its type tErr lets callers such as BinaryNode and
// BindArgs pass the error on without a second message, and IsConst is cleared so that its empty
// Value is not taken for a constant.
Expr* Compiler::ErrExpr() {
  auto* e = New<ConstExpr>(Value());
  e->T = tErr;
  e->IsConst = false;
  return e;
}

Expr* Compiler::Const(Value v, Type* t) {
  auto* e = New<ConstExpr>(std::move(v));
  e->T = t;
  return e;
}

// Evaluates a constant node once at compile time and puts the result in a ConstExpr of the same
// static type, so 2 + 3 becomes the constant 5. Nodes that are not constant, or are literals
// already, come back unchanged. Code that casts a constant operand to ConstExpr, such as IntWidth,
// depends on this step.
Expr* Compiler::Fold(Expr* e) {
  if (!e->IsConst || dynamic_cast<ConstExpr*>(e)) return e;
  try {
    Ctx c;
    // Evaluation gets a flag that stays false, since there is no running script behind this
    // context that could be aborted.
    static const std::atomic<bool> never{false};
    c.AbortFlag = &never;
    Value v = e->Eval(c);
    return Const(std::move(v), e->T);
  } catch (const ScriptError& err) {
    // A script error during folding, such as the one Round raises for a value out of range,
    // becomes a compile message at the current token.
    Message(Tk(), err.Text);
    return ErrExpr();
  }
}

// Adds to the node from BinaryNode what does not depend on its kind: the position of the operator
// and the constness, which needs both operands constant. For a string chain r can be the left
// operand's own node, so both are then set anew for the longer chain.
Expr* Compiler::Binary(Op op, Expr* a, Expr* b, const Token& at) {
  Expr* r = BinaryNode(op, a, b, at);
  if (r->T->K != TK::Error) {
    r->Row = at.Row;
    r->Col = at.Col;
    r->IsConst = a->IsConst && b->IsConst && r->T->K != TK::Error;
    return Fold(r);
  }
  return r;
}

// Picks the width in which two integers are combined. One side above 32 bits gives S64, and
// Integer and narrower types give S32. With a Cardinal the other side decides: Cardinal + 5 stays
// U32 because the constant fits, while Cardinal + -1 and Cardinal + an Integer variable go to S64,
// as the other value can be negative.
IW Compiler::IntWidth(const Expr* a, const Expr* b) const {
  const Type *ta = a->T, *tb = b->T;
  if (ta->Bits > 32 || tb->Bits > 32) return IW::S64;
  auto isCardinal = [](const Type* t) { return t->Bits == 32 && t->Unsigned; };
  // Unsigned types fit by their width, since more than 32 bits was handled above. The cast holds
  // because a constant integer operand has already been folded to a ConstExpr.
  auto fitsCardinal = [](const Expr* e) {
    if (e->T->Unsigned) return true;
    if (!e->IsConst) return false;
    const int64_t v = static_cast<const ConstExpr*>(e)->V.i;
    return v >= 0 && v <= int64_t{0xFFFFFFFF};
  };
  if (isCardinal(ta) || isCardinal(tb)) return fitsCardinal(a) && fitsCardinal(b) ? IW::U32 : IW::S64;
  return IW::S32;
}

// Chooses the node by the operand types, and the order of the tests matters: errors first, then
// In, then Variant, which takes over whatever the other side is, and last the static kinds.
// Constness is left to Binary.
Expr* Compiler::BinaryNode(Op op, Expr* a, Expr* b, const Token& at) {
  Type *ta = a->T, *tb = b->T;
  if (IsErr(ta) || IsErr(tb)) return ErrExpr();
  auto mismatch = [&]() -> Expr* {
    Message(at, "Type mismatch: operator not applicable to " + TypeName(ta) + " and " + TypeName(tb));
    return ErrExpr();
  };
  bool isCmp = op == Op::Eq || op == Op::Ne || op == Op::Lt || op == Op::Le || op == Op::Gt || op == Op::Ge;
  if (op == Op::In) {
    if (auto* bl = dynamic_cast<BracketLit*>(b)) bl->T = tSetAny;
    if (tb->K == TK::Variant) {
      Expr* r = New<VarBin>(Op::In, a, b);
      r->T = tBool;
      return r;
    }
    if (tb->K != TK::Set || !ta->IsOrdinal()) {
      // A constant string left of In is tried as a Char, so that a literal such as 'a' can be
      // looked up in a set of characters. A string variable remains a mismatch.
      if (tb->K == TK::Set && ta->K == TK::Str && a->IsConst) a = Coerce(a, tChar, at);
      else return mismatch();
    }
    Expr* r = New<InSet>(a, b);
    r->T = tBool;
    return r;
  }
  if (ta->K == TK::Variant || tb->K == TK::Variant) {
    if (ta->K != TK::Variant) a = Coerce(a, tVariant, at);
    if (tb->K != TK::Variant) b = Coerce(b, tVariant, at);
    Expr* r = New<VarBin>(op, a, b);
    r->T = isCmp ? tBool : tVariant;
    return r;
  }
  if (dynamic_cast<BracketLit*>(a)) a->T = tSetAny;
  if (dynamic_cast<BracketLit*>(b)) b->T = tSetAny;
  // The types are read again because a bracket literal has just been given the type tSetAny.
  ta = a->T;
  tb = b->T;
  Expr* r = nullptr;
  if (isCmp) {
    if (ta->K == TK::Int && tb->K == TK::Int) {
      r = MakeIntCmp(op, a, b);
    } else if (IsNumeric(ta) && IsNumeric(tb)) {
      r = MakeCmp<FloatCmp>(op, a, b);
    } else if (IsStrLike(ta) && IsStrLike(tb)) {
      if (ta->K == TK::Char && tb->K == TK::Char)
        r = MakeIntCmp(op, a, b);
      else
        r = MakeCmp<StrCmp>(op, Coerce(a, tStr, at), Coerce(b, tStr, at));
    } else if ((ta->K == TK::Bool && tb->K == TK::Bool) || (ta->K == TK::Enum && CanCoerce(b, ta)) ) {
      r = MakeIntCmp(op, a, b);
    } else if (ta->K == TK::Set && tb->K == TK::Set && op != Op::Lt && op != Op::Gt) {
      // Sets take =, <>, <= and >=; the operators < and > are kept out by the condition and end as
      // a mismatch.
      r = New<SetCmp>(op, a, b);
    } else if ((op == Op::Eq || op == Op::Ne) &&
               (ta->K == TK::Intf || ta->K == TK::Class || ta->K == TK::Nil || ta->K == TK::Proc || ta->K == TK::DArray || ta->K == TK::Pointer) &&
               (tb->K == TK::Intf || tb->K == TK::Class || tb->K == TK::Nil || tb->K == TK::Proc || tb->K == TK::DArray || tb->K == TK::Pointer)) {
      r = New<RefCmp>(op == Op::Eq, a, b);
    } else {
      return mismatch();
    }
    r->T = tBool;
    return r;
  }
  switch (op) {
    case Op::Add:
      if (IsStrLike(ta) && IsStrLike(tb)) {
        // A chain a + b + c + ... is one node that takes each next part
        // (nothing else holds the concatenation on its left), so a chain
        // of n terms costs n, not n * n.
        auto* cat = dynamic_cast<StrConcat*>(a);
        // A left side that is not yet a chain becomes the first part of a new one. A chain on the
        // right is spliced in, so a + (b + c) also ends as one node with three parts.
        if (!cat) {
          cat = New<StrConcat>();
          cat->Parts.push_back(Coerce(a, tStr, at));
        }
        if (auto* inner = dynamic_cast<StrConcat*>(b))
          cat->Parts.insert(cat->Parts.end(), inner->Parts.begin(), inner->Parts.end());
        else
          cat->Parts.push_back(Coerce(b, tStr, at));
        cat->T = ta->K == TK::Str && ta->Unicode ? ta : tStr;
        return cat;
      }
      [[fallthrough]];
    case Op::Sub:
    case Op::Mul:
      if (ta->K == TK::Int && tb->K == TK::Int) {
        const IW w = IntWidth(a, b);
        return op == Op::Add ? NewIntBin<Op::Add>(w, a, b) : op == Op::Sub ? NewIntBin<Op::Sub>(w, a, b) : NewIntBin<Op::Mul>(w, a, b);
      }
      if (IsNumeric(ta) && IsNumeric(tb)) {
        r = op == Op::Add ? static_cast<Expr*>(New<FloatBin<Op::Add>>(a, b)) : op == Op::Sub ? static_cast<Expr*>(New<FloatBin<Op::Sub>>(a, b)) : New<FloatBin<Op::Mul>>(a, b);
        r->T = tFloat;
        return r;
      }
      if (ta->K == TK::Set && tb->K == TK::Set) {
        r = New<SetBin>(op, a, b);
        // The left type wins if it names an element type, so s + [x] keeps the type of s.
        r->T = ta->Elem ? ta : tb;
        return r;
      }
      return mismatch();
    case Op::FDiv:
      if (!IsNumeric(ta) || !IsNumeric(tb)) return mismatch();
      // This division gives a float even for two integers: 7 / 2 is 3.5. IDiv below is the integer
      // one.
      r = New<FloatBin<Op::FDiv>>(a, b);
      r->T = tFloat;
      return r;
    case Op::IDiv:
    case Op::Mod:
    case Op::Shl:
    case Op::Shr:
      if (ta->K != TK::Int || tb->K != TK::Int) return mismatch();
      if (op == Op::IDiv) return NewIntBin<Op::IDiv>(IntWidth(a, b), a, b);
      if (op == Op::Mod) return NewIntBin<Op::Mod>(IntWidth(a, b), a, b);
      // A shift works in the width of the shifted value alone.
      if (op == Op::Shl) return NewIntBin<Op::Shl>(IntWidth(a, a), a, b);
      return NewIntBin<Op::Shr>(IntWidth(a, a), a, b);
    case Op::And:
    case Op::Or:
    case Op::Xor:
      if (ta->K == TK::Bool && tb->K == TK::Bool) {
        if (op == Op::And) r = New<BoolAnd>(a, b);
        else if (op == Op::Or) r = New<BoolOr>(a, b);
        else r = New<BoolXor>(a, b);
        r->T = tBool;
        return r;
      }
      if (ta->K == TK::Int && tb->K == TK::Int) {
        const IW w = IntWidth(a, b);
        if (op == Op::And) return NewIntBin<Op::And>(w, a, b);
        if (op == Op::Or) return NewIntBin<Op::Or>(w, a, b);
        return NewIntBin<Op::Xor>(w, a, b);
      }
      return mismatch();
    default:
      return mismatch();
  }
}

// A constant operand is folded, so -5 ends as one constant. A Variant is computed through Binary
// as 0 - a, because its kind is known only at run time, and an operand that is already an error is
// passed on silently.
Expr* Compiler::Negate(Expr* a, const Token& at) {
  Expr* r;
  if (a->T->K == TK::Int) {
    // Integer and the narrower types negate in 32 bits; a Cardinal's
    // negation needs Int64.
    if (a->T->Bits <= 32 && !(a->T->Bits == 32 && a->T->Unsigned))
      r = NewAt<IntNeg<IW::S32>>(at, a), r->T = tInt;
    else
      r = NewAt<IntNeg<IW::S64>>(at, a), r->T = tInt64;
  }
  else if (a->T->K == TK::Float)
    r = NewAt<FloatNeg>(at, a), r->T = tFloat;
  else if (a->T->K == TK::Variant)
    return Binary(Op::Sub, Const(Value::Int(0), tInt64), a, at);
  else if (IsErr(a->T))
    return a;
  else {
    Message(at, "Type mismatch: '-' not applicable to " + TypeName(a->T));
    return ErrExpr();
  }
  r->IsConst = a->IsConst;
  return Fold(r);
}

// Makes a constant whose number is the address of the Routine, under a new Proc type that carries
// the signature. ParseRoutine holds script routines by unique_ptr, so that address stays the same
// when the list grows.
Expr* Compiler::RoutineValue(Routine* r, const Token& at) {
  Type* pt = NewType(TK::Proc);
  pt->Sig = r->Sig;
  Value v;
  v.k = VK::Routine;
  v.i = static_cast<int64_t>(reinterpret_cast<intptr_t>(r));
  // The value has room for the routine alone and not for the frame of the enclosing routine that a
  // nested one is called with, see LevelsUp in CallRoutine. The constant is still returned so that
  // parsing goes on.
  if (r->Level > 1) Message(at, "Nested routines cannot be used as values");
  return Const(v, pt);
}

// Tests silently whether BindArgs could accept a call, for the choice among overloads. A var
// argument of the error type counts as fitting, so that an error reported earlier does not rule
// out the right overload.
bool Compiler::ArgsFit(const Signature& sig, const std::vector<std::pair<Expr*, Token>>& args) {
  if (args.size() > sig.Params.size()) return false;
  for (size_t i = 0; i < sig.Params.size(); ++i) {
    if (i >= args.size()) {
      if (!sig.Params[i].HasDefault) return false;
      continue;
    }
    const Param& p = sig.Params[i];
    if (p.Mode == PMode::Var || p.Mode == PMode::Out) {
      if ((!args[i].first->IsLValue() || !Writable(args[i].first)) && !IsErr(args[i].first->T)) return false;
      if (p.T->K != TK::Variant && !TypesEqual(args[i].first->T, p.T) && !IsErr(args[i].first->T)) return false;
    } else if (!CanCoerce(args[i].first, p.T)) {
      return false;
    }
  }
  return true;
}

// Fills out with one Arg per parameter in the order of declaration: the given arguments first,
// then the defaults. On the first failure it reports and returns false; out can then hold part of
// the list, so the caller must drop the call.
bool Compiler::BindArgs(const Signature& sig, std::vector<std::pair<Expr*, Token>>& args, std::vector<Arg>& out, const Token& at,
              const std::string& name) {
  if (args.size() > sig.Params.size()) {
    Message(at, "Too many parameters in the call of '" + name + "'");
    return false;
  }
  for (size_t i = 0; i < sig.Params.size(); ++i) {
    const Param& p = sig.Params[i];
    Arg a;
    if (i >= args.size()) {
      if (!p.HasDefault) {
        Message(at, "Not enough parameters in the call of '" + name + "'");
        return false;
      }
      a.E = Const(p.Default, p.T);
      out.push_back(a);
      continue;
    }
    Expr* e = args[i].first;
    const Token& et = args[i].second;
    if (p.Mode == PMode::Var || p.Mode == PMode::Out) {
      if ((!e->IsLValue() || !Writable(e)) && !IsErr(e->T)) {
        Message(et, "Variable expected for the var parameter '" + p.Name + "'");
        return false;
      }
      // No conversion is possible here, since the callee writes straight into the caller's
      // variable; the types have to be equal.
      if (p.T->K != TK::Variant && !TypesEqual(e->T, p.T) && !IsErr(e->T)) {
        Message(et, "Type mismatch: var parameter '" + p.Name + "' needs " + TypeName(p.T));
        return false;
      }
      if (p.T->K == TK::Variant && e->T->K != TK::Variant && !IsErr(e->T)) {
        Message(et, "Type mismatch: var parameter '" + p.Name + "' needs Variant");
        return false;
      }
      a.E = e;
      a.ByRef = true;
    } else {
      Expr* c = Coerce(e, p.T, et);
      // Types that need it are copied for the call, so that a change the callee makes to its
      // parameter does not reach the caller's value.
      if (p.T->NeedsClone()) {
        auto* cl = NewAt<CloneExpr>(et, c);
        cl->T = p.T;
        c = cl;
      }
      a.E = c;
    }
    out.push_back(a);
  }
  return true;
}

Routine* Compiler::CurrentFunctionNamed(const std::string& low) {
  (void)low;
  return nullptr;
}

// Among several overloads the first that fits wins, in the order of rs, which must not be empty.
// If none fits, rs[0] stays chosen and BindArgs reports what is wrong with it.
Expr* Compiler::CallRoutine(const std::vector<Routine*>& rs, std::vector<std::pair<Expr*, Token>>& args, const Token& at) {
  Routine* r = rs[0];
  if (rs.size() > 1)
    for (Routine* c : rs)
      if (ArgsFit(c->Sig, args)) {
        r = c;
        break;
      }
  std::vector<Arg> bound;
  if (!BindArgs(r->Sig, args, bound, at, r->Name)) return ErrExpr();
  Expr* e;
  if (r->HostSlot >= 0) {
    auto* h = NewAt<CallHost>(at);
    h->R = r;
    h->Args = std::move(bound);
    e = h;
  } else {
    auto* s = NewAt<CallScript>(at);
    s->R = r;
    s->Args = std::move(bound);
    // Tells how many frames to go up from the caller to the one that encloses the callee. A
    // routine of level 1 calling its own nested routine of level 2 gives 1 - 1 = 0, its own frame;
    // two nested siblings of level 2 give 2 - 1 = 1. Global routines need no enclosing frame and
    // get -1.
    s->LevelsUp = r->Level <= 1 ? -1 : Level - (r->Level - 1);
    e = s;
  }
  e->T = r->Sig.Result ? r->Sig.Result : tVoid;
  return e;
}

// Looks only at the routine being compiled, not at those around it, and yields null for a
// procedure, which has no result.
Routine* Compiler::EnclosingFunction(const std::vector<Routine*>& rs) {
  for (Routine* r : rs)
    if (r == CurRoutine && r->Sig.Result) return r;
  return nullptr;
}

Expr* Compiler::IntfCall(Expr* obj, Type* it, const Method& m, const Token& at) {
  if (!m.Usable) {
    Message(at, "The operation '" + m.Name + "' of " + it->Name + " cannot be called from scripts");
    // The arguments are parsed and dropped, so that the parser goes on behind the call and does
    // not stumble over the parenthesis.
    if (IsSym("(")) ParseArgs(nullptr);
    return ErrExpr();
  }
  auto args = ParseArgs(&m.Sig);
  std::vector<Arg> bound;
  if (!BindArgs(m.Sig, args, bound, at, m.Name)) return ErrExpr();
  auto* c = NewAt<CallIntf>(at);
  c->Obj = obj;
  c->Interface = it->Name;
  c->Slot = m.Slot;
  c->Args = std::move(bound);
  c->T = m.Sig.Result ? m.Sig.Result : tVoid;
  return c;
}

const Method* Compiler::MethodNamed(const Type* t, const std::string& low) const {
  for (const Method& m : t->Methods)
    if (m.Low == low) return &m;
  return nullptr;
}

// Builds the getter call and also keeps object, owner, property and index in the node, because
// PropertyWrite later makes the setter call from them if the property turns out to be the target
// of an assignment.
Expr* Compiler::PropertyRead(Expr* obj, Type* t, const Property& p, const Token& at) {
  Expr* index = nullptr;
  Token it = Tk();
  if (p.Indexed) {
    ExpectSym("[");
    index = ParseExpr();
    ExpectSym("]");
  }
  auto* g = NewAt<PropGet>(at);
  g->Self = obj;
  g->Owner = t;
  g->P = &p;
  g->Index = index;
  g->At = at;
  g->Obj = obj;
  g->Interface = t->Name;
  g->T = tVoid;
  // Without a getter the node is returned with the type tVoid, which leaves it usable as the
  // target of PropertyWrite.
  if (p.Getter.empty()) return g;  // written only
  const Method* m = MethodNamed(t, p.Getter);
  std::vector<std::pair<Expr*, Token>> args;
  if (index) args.emplace_back(index, it);
  if (!m || !BindArgs(m->Sig, args, g->Args, at, p.Name)) return ErrExpr();
  g->Slot = m->Slot;
  g->T = m->Sig.Result;
  return g;
}

Stmt* Compiler::PropertyWrite(PropGet* g, Expr* rhs, const Token& at, const Token& rt) {
  const Method* m = g->P->Setter.empty() ? nullptr : MethodNamed(g->Owner, g->P->Setter);
  if (!m) {
    Message(at, "Property '" + g->P->Name + "' is read-only");
    return nullptr;
  }
  std::vector<std::pair<Expr*, Token>> args;
  // The setter takes the index first and the new value last.
  if (g->Index) args.emplace_back(g->Index, g->At);
  args.emplace_back(rhs, rt);
  auto* c = NewAt<CallIntf>(at);
  if (!BindArgs(m->Sig, args, c->Args, at, g->P->Name)) return nullptr;
  c->Obj = g->Self;
  c->Interface = g->Owner->Name;
  c->Slot = m->Slot;
  c->T = tVoid;
  return NewAt<ExprStmt>(at, c);
}

}  // namespace tessaron::scriptengine::compiler
