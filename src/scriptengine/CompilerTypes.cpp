// Types: their declarations, compatibility, conversions, casts and
// checks.
#include "scriptengine/Compiler.h"

namespace tessaron::scriptengine::compiler {

// Turns type syntax into Type objects and decides which values may go where. ParseType and its
// helpers read declarations from the token stream, and NewType stores each new type in the program
// being compiled. TypesEqual, SameSignature and IntfDerives compare types, and CanCoerce builds on
// them to answer whether an implicit conversion is allowed. Coerce then rewrites the expression,
// so callers must go on with the node it returns. CastTo, IsCheck and TypeUse build the nodes for
// explicit casts, type tests and constructor calls. After a reported error the code mostly carries
// on with an error type or error expression.
int NextHostSlot = 0;  // while the host's declarations are read

// ---- Helpers ----------------------------------------------------------

Type* Compiler::NewType(TK k, const std::string& name) {
  // The program owns the type through a unique_ptr, so the raw pointer handed out stays valid when
  // the vector grows.
  P->Types.push_back(std::make_unique<Type>());
  Type* t = P->Types.back().get();
  t->K = k;
  t->Name = name;
  return t;
}

// The chain may match by identity, by GUID or by name without regard to case, so a type declared
// twice is still recognised. CanCoerce uses the same walk for classes.
bool Compiler::IntfDerives(const Type* from, const Type* to) const {
  // Every interface is an IUnknown (a root's parent is left empty).
  if (Lower(to->Name) == "iunknown" || Lower(to->Name) == "iinterface") return true;
  // The walk starts at the type itself, so a type derives from itself. An empty GUID is skipped,
  // as two types without one would otherwise count as the same.
  for (const Type* t = from; t; t = t->Parent)
    if (t == to || (!t->GUID.empty() && t->GUID == to->GUID) || Lower(t->Name) == Lower(to->Name)) return true;
  return false;
}

// Parameters must agree in number, passing mode and type; their names and default values play no
// part.
bool Compiler::SameSignature(const Signature& a, const Signature& b) const {
  if (a.Params.size() != b.Params.size() || (a.Result == nullptr) != (b.Result == nullptr)) return false;
  for (size_t i = 0; i < a.Params.size(); ++i)
    if (a.Params[i].Mode != b.Params[i].Mode || !TypesEqual(a.Params[i].T, b.Params[i].T)) return false;
  return true;
}

// Simple kinds are equal whatever their width or range, so a Byte equals an Integer here. Records,
// static arrays, enumerations and classes are equal only when they are the same Type object.
bool Compiler::TypesEqual(const Type* a, const Type* b) const {
  if (a == b) return true;
  if (a->K != b->K) return false;
  switch (a->K) {
    case TK::Int:
    case TK::Float:
    case TK::Bool:
    case TK::Char:
    case TK::Str:
    case TK::Variant:
      return true;
    case TK::DArray:
      return TypesEqual(a->Elem, b->Elem);
    case TK::Set:
      // A set type without an element type matches any other set.
      return !a->Elem || !b->Elem || TypesEqual(a->Elem, b->Elem);
    case TK::Intf:
      // This case has a direction: a may descend from b, but not the reverse, so the order of the
      // arguments matters.
      return IntfDerives(a, b);
    case TK::Proc:
      return SameSignature(a->Sig, b->Sig);
    default:
      return false;
  }
}

// Answers without building nodes or reporting anything. Coerce relies on its checks for the
// static_casts it makes later, so a rule loosened here needs a matching conversion there.
bool Compiler::CanCoerce(const Expr* e, const Type* to) const {
  const Type* from = e->T;
  if (IsErr(from) || IsErr(to) || from == to) return true;
  if (to->K == TK::Variant) return from->K != TK::Void;
  // A Variant converts implicitly to simple kinds and interfaces; records, sets, arrays and
  // classes are refused.
  if (from->K == TK::Variant)
    return to->K == TK::Int || to->K == TK::Float || to->K == TK::Bool || to->K == TK::Char || to->K == TK::Str || to->K == TK::Enum || to->K == TK::Intf;
  switch (to->K) {
    case TK::Int:
      return from->K == TK::Int;
    case TK::Float:
      return IsNumeric(from);
    case TK::Str:
      return IsStrLike(from);
    case TK::Char:
      // The length counts UTF-16 units, not bytes: 'é' takes two bytes in UTF-8 but is one unit,
      // so it passes, while 'ab' has two units and fails.
      return from->K == TK::Char || (from->K == TK::Str && e->IsConst && Utf16Length(static_cast<const ConstExpr*>(e)->V.s) == 1);
    case TK::Bool:
      return from->K == TK::Bool;
    case TK::Enum:
      // RangeType copies EnumNames into a subrange, so comparing the names lets a subrange and its
      // base enumeration mix in both directions.
      return from == to || (from->K == TK::Enum && from->EnumNames == to->EnumNames);
    case TK::Set:
      return from->K == TK::Set;
    case TK::DArray:
      // A bracket literal is accepted here whatever it holds; Coerce checks its items one by one
      // against the element type.
      return (from->K == TK::DArray && TypesEqual(from->Elem, to->Elem)) || dynamic_cast<const BracketLit*>(e) || from->K == TK::Nil;
    case TK::ConstArray:
      return dynamic_cast<const BracketLit*>(e) || from->K == TK::DArray;
    case TK::Intf:
      return from->K == TK::Nil || (from->K == TK::Intf && IntfDerives(from, to));
    case TK::Class:
      return from->K == TK::Nil || (from->K == TK::Class && IntfDerives(from, to));
    case TK::Proc:
      return from->K == TK::Nil || (from->K == TK::Proc && SameSignature(from->Sig, to->Sig));
    case TK::Pointer:
      return true;
    default:
      return TypesEqual(from, to);
  }
}

// Returns e itself where the value needs no change of form, a new node where it does, and an error
// expression after reporting a mismatch.
Expr* Compiler::Coerce(Expr* e, Type* to, const Token& at) {
  Type* from = e->T;
  if (IsErr(from) || IsErr(to) || from == to) return e;
  if (!CanCoerce(e, to)) {
    Message(at, "Type mismatch: " + TypeName(from) + " given where " + TypeName(to) + " is expected");
    return ErrExpr();
  }
  Expr* r = e;
  if (to->K == TK::Variant) {
    // A bracket literal has no target set type when it goes into a Variant, so it is given the
    // general one first.
    if (auto* b = dynamic_cast<BracketLit*>(e)) b->T = tSetAny;
    r = NewAt<ToVariantExpr>(at, e, from->K == TK::Char);
    r->T = to;
    return r;
  }
  if (from->K == TK::Variant) {
    r = NewAt<FromVariantExpr>(at, e, to->K);
    r->T = to;
    return r;
  }
  switch (to->K) {
    case TK::Float:
      if (from->K == TK::Int) {
        // A constant is converted at once instead of being wrapped, so the result is still a
        // ConstExpr. ParseParams depends on this for a default such as 3 on a Float parameter,
        // which is stored as 3.0.
        if (e->IsConst) return Const(Value::Float(static_cast<double>(static_cast<ConstExpr*>(e)->V.i)), to);
        r = NewAt<IntToFloatExpr>(at, e);
        r->T = to;
      }
      return r;
    case TK::Str:
      if (from->K == TK::Char) {
        if (e->IsConst) return Const(Value::Str(CharToString(static_cast<ConstExpr*>(e)->V.i)), to);
        r = NewAt<CharToStrExpr>(at, e);
        r->T = to;
      }
      return r;
    case TK::Char:
      // CanCoerce lets a string through only if it is a constant of one UTF-16 unit, so both the
      // cast to ConstExpr and reading position 1 hold.
      if (from->K == TK::Str) return Const(Value::Int(StrCharAt(static_cast<ConstExpr*>(e)->V.s, 1, true)), tChar);
      return r;
    case TK::DArray:
    case TK::ConstArray:
      if (auto* b = dynamic_cast<BracketLit*>(e)) {
        auto* a = NewAt<ArrayLiteral>(at);
        // Items of an "array of const" each become a Variant, so [1, 'a'] may mix types; for
        // another array each item must convert to its element type.
        Type* elem = to->K == TK::ConstArray ? tVariant : to->Elem;
        for (auto& [x, y] : b->Items) {
          if (y) Message(at, "Ranges are not allowed in an array");
          a->Items.push_back(Coerce(x, elem, at));
        }
        a->T = to->K == TK::ConstArray ? ArrayOf(tVariant) : to;
        return a;
      }
      if (from->K == TK::Nil) return Const(Value(), to);
      // A flat array keeps bare 8-byte cells, while an "array of const" is typed as an array of
      // Variant, so the elements have to be boxed first.
      if (to->K == TK::ConstArray && IsFlatArray(from)) {
        r = NewAt<BoxArrayExpr>(at, e);
        r->T = ArrayOf(tVariant);
      }
      return r;
    case TK::Set:
      // The literal takes over the set type it is assigned to; its storage needs no conversion
      // node.
      if (auto* b = dynamic_cast<BracketLit*>(e)) b->T = to;
      return r;
    default:
      return r;
  }
}

// Makes a new type on each call, so two results for the same element differ as pointers and must
// be compared with TypesEqual.
Type* Compiler::ArrayOf(Type* elem) {
  Type* t = NewType(TK::DArray, "array of " + elem->Name);
  t->Elem = elem;
  return t;
}

// Gives messages a word for types without a name, such as those written inline or the inner
// dimensions of an array.
std::string Compiler::TypeName(const Type* t) const {
  if (!t->Name.empty()) return t->Name;
  switch (t->K) {
    case TK::Set: return "set";
    case TK::Record: return "record";
    case TK::SArray:
    case TK::DArray: return "array";
    case TK::Proc: return "procedure type";
    case TK::Enum: return "enumeration";
    default: return "type";
  }
}

// Measures a type against the static array limit. A record counts one for itself plus its fields,
// so ten records of two integers make 10 * (1 + 1 + 1) = 30.
int64_t Compiler::Cells(const Type* t) {
  if (t->K == TK::SArray) return (t->High - t->Low + 1) * Cells(t->Elem);
  if (t->K == TK::Record) {
    int64_t n = 1;
    // The running sum stops one above the limit: enough to be seen as too large, without growing
    // further.
    for (const Field& f : t->Fields) n = std::min<int64_t>(n + Cells(f.T), kMaxStaticElements + 1);
    return n;
  }
  return 1;
}

// Returns false, leaving lo and hi as they were, for types that are not ordinal and for integers
// wider than 8 bits without a subrange. That is what refuses an Integer as a set base or array
// index.
bool Compiler::OrdinalRange(Type* t, int64_t& lo, int64_t& hi) {
  switch (t->K) {
    case TK::Enum:
      lo = t->Low;
      hi = t->High;
      return true;
    case TK::Bool:
      lo = 0;
      hi = 1;
      return true;
    case TK::Char:
      lo = t->High > t->Low ? t->Low : 0;
      hi = t->High > t->Low ? t->High : 255;
      return true;
    case TK::Int:
      // Low and High are both 0 on a plain type, so High above Low marks a subrange.
      if (t->High > t->Low) {
        lo = t->Low;
        hi = t->High;
        return true;
      }
      if (t->Bits == 8) {
        lo = t->Unsigned ? 0 : -128;
        hi = t->Unsigned ? 255 : 127;
        return true;
      }
      return false;
    default:
      return false;
  }
}

// Reads one type and leaves the stream after it. A new type takes the given name; a name that is
// already a type returns that same Type object, so an alias is not a separate type.
Type* Compiler::ParseType(const std::string& name) {
  NestGuard guard(*this);
  const Token& at = Tk();
  if (IsSym("(")) {
    // Enumeration: its values become constants of the type.
    Next();
    Type* t = NewType(TK::Enum, name);
    // The tokens are kept because the constants are declared after the whole list is read, and a
    // duplicate must be reported at its own position.
    std::vector<std::pair<std::string, Token>> names;
    do {
      Token nt = Tk();
      std::string n = ExpectIdent();
      if (AcceptSym("=")) {
        Message(nt, "Enumeration values with explicit ordinals are not supported");
        ParseExpr();
      }
      t->EnumNames.push_back(n);
      names.emplace_back(n, nt);
    } while (AcceptSym(","));
    ExpectSym(")");
    // Ordinals run from 0 in order of writing: (Red, Green, Blue) gets the range 0..2.
    t->Low = 0;
    t->High = static_cast<int64_t>(t->EnumNames.size()) - 1;
    for (size_t i = 0; i < names.size(); ++i) {
      // Host declarations may repeat an enumeration. If a constant with the same ordinal and the
      // same list of names exists, it is kept instead of being declared twice; CanCoerce accepts
      // it for the new type because the names agree.
      if (HostTypes) {
        auto it = Cur->Map.find(Lower(names[i].first));
        if (it != Cur->Map.end() && it->second.K == Sym::Const && it->second.T && it->second.T->K == TK::Enum &&
            it->second.T->EnumNames == t->EnumNames && it->second.CV.k == VK::Int &&
            it->second.CV.i == static_cast<int64_t>(i))
          continue;
      }
      Sym s;
      s.K = Sym::Const;
      s.T = t;
      s.CV = Value::Int(static_cast<int64_t>(i));
      Declare(names[i].second, names[i].first, s);
    }
    return t;
  }
  if (AcceptSym("^")) {
    // The target type is read to move past it and then dropped: all typed pointers share one type.
    ParseType();
    return tPointer;
  }
  if (Tk().Type == TT::Ident) {
    const std::string low = Tk().Low;
    if (low == "set") {
      Next();
      ExpectKw("of");
      Type* elem = ParseType();
      int64_t lo = 0, hi = 0;
      // A set value is 32 bytes with one bit per member, so members must lie in 0..255. Byte fits;
      // a signed 8-bit type fails because it starts at -128.
      if (!IsErr(elem) && (!OrdinalRange(elem, lo, hi) || lo < 0 || hi > 255)) Message(at, "Set base type out of range");
      Type* t = NewType(TK::Set, name);
      t->Elem = elem;
      return t;
    }
    if (low == "array") {
      Next();
      if (AcceptSym("[")) {
        std::vector<std::pair<int64_t, int64_t>> dims;
        int64_t elements = 1;
        do {
          int64_t lo = 0, hi = 0;
          Token dt = Tk();
          // If this fails, lo and hi keep their 0, which makes a one-element dimension and avoids
          // a second message about the bounds.
          Type* it = ParseRangeOrOrdinal(lo, hi);
          if (!it) Message(dt, "Array bounds expected");
          // The distance is taken unsigned, as hi - lo could overflow for extreme bounds. The
          // multiplication comes last, so it runs only with a dimension already known to be within
          // the limit.
          if (hi < lo || static_cast<uint64_t>(hi) - static_cast<uint64_t>(lo) >= static_cast<uint64_t>(kMaxStaticElements) ||
              (elements *= hi - lo + 1) > kMaxStaticElements) {
            Message(dt, hi < lo ? "Invalid array bounds" : "Array too large");
            hi = lo;
            elements = 1;
          }
          dims.emplace_back(lo, hi);
        } while (AcceptSym(","));
        ExpectSym("]");
        ExpectKw("of");
        Type* elem = ParseType();
        // The loop above limits the index count alone; this adds the size of the elements, so
        // nested arrays and records count in full.
        if (elements * Cells(elem) > kMaxStaticElements) {
          Message(at, "Array too large");
          dims.assign(dims.size(), {0, 0});
        }
        // Built from the last dimension outwards: array[1..2, 1..3] of T becomes 1..2 of (1..3 of
        // T). Only the outermost array carries the declared name.
        for (size_t i = dims.size(); i-- > 0;) {
          Type* t = NewType(TK::SArray, i == 0 ? name : std::string());
          t->Elem = elem;
          t->Low = dims[i].first;
          t->High = dims[i].second;
          elem = t;
        }
        return elem;
      }
      ExpectKw("of");
      if (AcceptKw("const")) return tConstArr;
      Type* elem = ParseType();
      Type* t = NewType(TK::DArray, name);
      t->Elem = elem;
      return t;
    }
    if (low == "record" || low == "packed") {
      if (low == "packed") {
        Next();
        // "packed" has no effect; before anything but a record it is skipped and the type is read
        // as usual.
        if (!IsKw("record")) return ParseType(name);
      }
      Next();
      Type* t = NewType(TK::Record, name);
      while (!IsKw("end")) {
        if (Tk().Type == TT::End) Fail("'end' expected");
        std::vector<std::pair<std::string, Token>> names = ExpectNamesAndColon();
        Type* ft = ParseType();
        for (auto& [n, nt] : names) {
          // Names are compared in lower case, since a field is found without regard to case.
          for (const Field& f : t->Fields)
            if (f.Low == Lower(n)) Message(nt, "Duplicate identifier '" + n + "'");
          t->Fields.push_back({Lower(n), n, ft});
        }
        // The semicolon after the last field is optional.
        if (!AcceptSym(";")) break;
      }
      ExpectKw("end");
      return t;
    }
    if (low == "procedure" || low == "function") {
      bool isFunc = low == "function";
      Next();
      Type* t = NewType(TK::Proc, name);
      ParseParams(t->Sig);
      if (isFunc) {
        ExpectSym(":");
        t->Sig.Result = ParseType();
      }
      // "of object" is accepted but not recorded, so method types and plain procedural types are
      // the same.
      if (AcceptKw("of")) ExpectKw("object");
      return t;
    }
    if (low == "class" || low == "interface" || low == "object") {
      Fail("Class and interface declarations in scripts are not supported");
    }
    if (low == "string" && Peek().Type == TT::Sym && Peek().Text == "[") {
      Next();
      Next();
      // The declared length is read and dropped; string[20] is an ordinary string.
      ParseExpr();
      ExpectSym("]");
      return tStr;
    }
    if (Type* t = FindType(low)) {
      if (Peek().Type == TT::Sym && Peek().Text == "..") return RangeType(name);
      Next();
      return t;
    }
    const Sym* s = Find(low);
    // A constant's name can start a subrange, as in First..Last.
    if (s && s->K == Sym::Const) return RangeType(name);
    if (!s) {
      Message(at, "Unknown type '" + Tk().Text + "'");
      Next();
      return tErr;
    }
  }
  return RangeType(name);
}

Type* Compiler::RangeType(const std::string& name) {
  int64_t lo = 0, hi = 0;
  Type* base = ParseRangeOrOrdinal(lo, hi);
  if (!base) return tErr;
  // Copying the base keeps its width, sign and enumeration names. The copy also overwrites the
  // name and range, so these must be set after it: 1..10 becomes an integer type with Low 1 and
  // High 10.
  Type* t = NewType(base->K, name);
  *t = *base;
  t->Name = name;
  t->Low = lo;
  t->High = hi;
  return t;
}

// Accepts the name of an ordinal type, which gives its full range, or two constants joined by
// "..". On failure it reports the error, returns null and leaves lo and hi untouched.
Type* Compiler::ParseRangeOrOrdinal(int64_t& lo, int64_t& hi) {
  if (Tk().Type == TT::Ident && Peek().Type != TT::Sym) {
    // fallthrough to expression
  }
  if (Tk().Type == TT::Ident) {
    if (Type* t = FindType(Tk().Low)) {
      if (!(Peek().Type == TT::Sym && Peek().Text == "..")) {
        Next();
        if (!OrdinalRange(t, lo, hi)) {
          Message(Tk(), "Ordinal type expected");
          return nullptr;
        }
        return t;
      }
    }
  }
  Token at = Tk();
  Expr* a = ParseSimple();
  ExpectSym("..");
  Expr* b = ParseSimple();
  if (!a->IsConst || !b->IsConst || !a->T->IsOrdinal()) {
    Message(at, "Constant expression expected");
    return nullptr;
  }
  lo = static_cast<ConstExpr*>(a)->V.i;
  hi = static_cast<ConstExpr*>(b)->V.i;
  if (a->T->K == TK::Str) return tChar;
  return a->T;
}

void Compiler::ParseParams(Signature& sig) {
  if (!AcceptSym("(")) return;
  if (AcceptSym(")")) return;
  do {
    PMode mode = PMode::Value;
    // "out" is a mode only when another name follows; in (out: Integer) it is the parameter's own
    // name.
    if (AcceptKw("var"))
      mode = PMode::Var;
    else if (AcceptKw("const"))
      mode = PMode::Const;
    else if (IsKw("out") && Peek().Type == TT::Ident)
      Next(), mode = PMode::Out;
    std::vector<std::string> names;
    do names.push_back(ExpectIdent());
    while (AcceptSym(","));
    // A var, const or out parameter may leave out its type and is then a Variant; a value
    // parameter must have one.
    Type* t = tVariant;
    if (AcceptSym(":")) {
      if (IsKw("array") && Peek().Type == TT::Ident && Peek().Low == "of") {
        Next();
        Next();
        if (AcceptKw("const"))
          t = tConstArr;
        else
          t = ArrayOf(ParseType());
      } else {
        t = ParseType();
      }
    } else if (mode == PMode::Value) {
      Fail("':' expected but " + Describe(Tk()) + " found");
    }
    // One prototype serves all names of the group, so in "a, b: Integer = 5" both get the type,
    // the mode and the default.
    Param proto;
    proto.T = t;
    proto.Mode = mode;
    if (AcceptSym("=")) {
      Token dt = Tk();
      Expr* d = ParseExpr();
      if (!d->IsConst)
        Message(dt, "Constant expression expected");
      else {
        proto.HasDefault = true;
        proto.Default = static_cast<ConstExpr*>(Coerce(d, t, dt))->V;
      }
    }
    for (std::string& n : names) {
      Param p = proto;
      p.Name = n;
      sig.Params.push_back(std::move(p));
    }
  } while (AcceptSym(";"));
  ExpectSym(")");
}

Expr* Compiler::IsCheck(Expr* a, Type* cls, const Token& at) {
  auto* n = NewAt<Intrinsic>(at);
  n->A = {a};
  n->T = tBool;
  if (cls->K == TK::Class) {
    // The raised object's class chain is compared by pointer. Nil, or an object that is not an
    // exception, gives false.
    n->Fn = [cls](Ctx& c, Intrinsic& self) {
      Value v = self.A[0]->Eval(c);
      auto* e = dynamic_cast<ExceptionObj*>(v.o.get());
      for (const Type* t = e ? e->Class : nullptr; t; t = t->Parent)
        if (t == cls) return Value::Bool(true);
      return Value::Bool(false);
    };
  } else {
    std::string name = cls->Name, guid = cls->GUID;
    n->Fn = [name, guid](Ctx& c, Intrinsic& self) {
      Value v = self.A[0]->Eval(c);
      auto* o = dynamic_cast<ScriptObject*>(v.o.get());
      return Value::Bool(o && o->Supports(name, guid));
    };
  }
  return n;
}

// Handles a type name used within an expression, with the name already read: creating an object,
// casting with T(x), or constructing an exception. Anything else is an error.
Expr* Compiler::TypeUse(Type* t, const Token& at) {
  if (t->K == TK::Intf && t->Construct && IsSym(".")) {
    Next();
    Token mt = Tk();
    if (Lower(ExpectIdent()) != "create") {
      Message(mt, "Unknown class method '" + mt.Text + "'");
      return ErrExpr();
    }
    if (AcceptSym("(")) ExpectSym(")");
    auto* n = NewAt<Intrinsic>(at);
    n->T = t;
    auto make = t->Construct;
    // The factory runs on each evaluation, so a Create inside a loop makes a new object every time
    // round.
    n->Fn = [make](Ctx&, Intrinsic&) {
      Value v;
      v.k = VK::Obj;
      v.o = make();
      return v;
    };
    return n;
  }
  if (IsSym("(")) {
    Next();
    Expr* e = ParseExpr();
    ExpectSym(")");
    return CastTo(e, t, at);
  }
  if (t->K == TK::Class && IsSym(".")) {
    Next();
    Token mt = Tk();
    std::string m = Lower(ExpectIdent());
    if (m == "create" || m == "createfmt") {
      auto args = ParseArgs(nullptr);
      const Type* cls = t;
      auto* n = NewAt<Intrinsic>(at);
      for (auto& [e, et] : args) n->A.push_back(e);
      if (m == "create") {
        if (args.size() > 1) Message(mt, "Too many parameters");
        if (!args.empty()) n->A[0] = Coerce(n->A[0], tStr, args[0].second);
      } else {
        if (args.size() != 2) {
          Message(mt, "CreateFmt needs a format and an argument list");
          return ErrExpr();
        }
        n->A[0] = Coerce(n->A[0], tStr, args[0].second);
        n->A[1] = Coerce(n->A[1], tConstArr, args[1].second);
      }
      // The number of arguments tells the forms apart at run time: none leaves the message empty,
      // one is the message itself, two are a format and its values.
      n->Fn = [cls](Ctx& c, Intrinsic& self) {
        auto e = std::make_shared<ExceptionObj>();
        e->Class = cls;
        if (self.A.size() == 1) e->Message = self.A[0]->EvalStr(c);
        if (self.A.size() == 2) e->Message = FormatText(self.A[0]->EvalStr(c), self.A[1]->Eval(c));
        Value v;
        v.k = VK::Obj;
        v.o = std::move(e);
        return v;
      };
      n->T = t;
      return n;
    }
    Message(mt, "Unknown class method '" + mt.Text + "'");
    return ErrExpr();
  }
  Message(at, "Type '" + at.Text + "' cannot be used as a value");
  return ErrExpr();
}

// Some conversions return the operand or the result of Coerce instead of the node prepared here,
// so callers must use what is returned.
Expr* Compiler::CastTo(Expr* e, Type* t, const Token& at) {
  Type* from = e->T;
  if (IsErr(from) || IsErr(t)) return ErrExpr();
  auto* n = NewAt<Intrinsic>(at);
  n->A = {e};
  n->T = t;
  // A cast of a constant stays constant so that it can be folded; the interface and class branches
  // clear this because they check the object at run time.
  n->IsConst = e->IsConst;
  if (t->IsOrdinal() && (from->IsOrdinal() || from->K == TK::Variant)) {
    if (t->K == TK::Bool)
      n->Fn = [](Ctx& c, Intrinsic& self) { return Value::Bool(self.A[0]->EvalInt(c) != 0); };
    else if (from->K == TK::Variant)
      n->Fn = [](Ctx& c, Intrinsic& self) { return Value::Int(ToInt(self.A[0]->Eval(c))); };
    else {
      int bits = t->K == TK::Int ? t->Bits : 64;
      bool uns = t->Unsigned;
      n->Fn = [bits, uns](Ctx& c, Intrinsic& self) {
        int64_t v = self.A[0]->EvalInt(c);
        // Keeps the low bits and extends the sign: 300 to an unsigned 8-bit type gives 44, and 200
        // to a signed one has bit 7 set and becomes -56. Full width is left out because shifting
        // by 64 is undefined.
        if (bits < 64) {
          uint64_t mask = (uint64_t{1} << bits) - 1;
          uint64_t u = static_cast<uint64_t>(v) & mask;
          if (!uns && ((u >> (bits - 1)) & 1)) u |= ~mask;
          v = static_cast<int64_t>(u);
        }
        return Value::Int(v);
      };
    }
    return Fold(n);
  }
  if (t->K == TK::Float && (IsNumeric(from) || from->K == TK::Variant)) {
    n->Fn = [](Ctx& c, Intrinsic& self) { return Value::Float(self.A[0]->EvalFloat(c)); };
    return Fold(n);
  }
  if (t->K == TK::Str && (IsStrLike(from) || from->K == TK::Variant)) {
    Expr* c = Coerce(e, t, at);
    return c;
  }
  if (t->K == TK::Variant) return Coerce(e, t, at);
  if (t->K == TK::Intf && (from->K == TK::Intf || from->K == TK::Variant || from->K == TK::Nil)) {
    std::string name = t->Name, guid = t->GUID;
    n->IsConst = false;
    n->Fn = [name, guid](Ctx& c, Intrinsic& self) {
      Value v = self.A[0]->Eval(c);
      // Nil passes through a cast without an error; only an actual object is asked whether it
      // supports the interface.
      if (!v.o) return Value();
      auto* o = dynamic_cast<ScriptObject*>(v.o.get());
      if (!o || !o->Supports(name, guid)) RaiseError("Interface not supported");
      return v;
    };
    return n;
  }
  if (t->K == TK::Class && (from->K == TK::Class || from->K == TK::Nil)) {
    n->IsConst = false;
    const Type* cls = t;
    n->Fn = [cls](Ctx& c, Intrinsic& self) {
      Value v = self.A[0]->Eval(c);
      if (!v.o) return v;
      auto* e = dynamic_cast<ExceptionObj*>(v.o.get());
      for (const Type* k = e ? e->Class : nullptr; k; k = k->Parent)
        if (k == cls) return v;
      RaiseError("Invalid class typecast");
    };
    return n;
  }
  // No conversion is needed, so the operand itself is given the new type. Procedural types may be
  // cast to each other even if their signatures differ.
  if (TypesEqual(from, t) || (from->K == TK::Proc && t->K == TK::Proc)) {
    e->T = t;
    return e;
  }
  Message(at, "Invalid type cast from " + TypeName(from) + " to " + TypeName(t));
  return ErrExpr();
}

// Reads the heading up to its result type and leaves what follows to the caller. For a procedure
// Result stays null, which is how the two are told apart later.
bool Compiler::ParseHeader(std::string& name, Signature& sig) {
  bool isFunc;
  if (AcceptKw("function")) isFunc = true;
  else if (AcceptKw("procedure")) isFunc = false;
  else Fail("'procedure' or 'function' expected");
  name = ExpectIdent();
  ParseParams(sig);
  if (isFunc) {
    ExpectSym(":");
    sig.Result = ParseType();
  }
  return true;
}

}  // namespace tessaron::scriptengine::compiler
