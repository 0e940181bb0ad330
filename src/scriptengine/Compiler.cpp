// The compiler: one pass over the tokens, resolving every name as it goes
// (Pascal declares before use), building typed nodes.
#include <algorithm>
#include <cstring>
#include <mutex>
#include <unordered_set>

#include "scriptengine/Program.h"

namespace tessaron::scriptengine {

namespace {

// Parentheses, statements and blocks nest at most this deep: deeper text is
// a compile error, never a native stack overflow.
constexpr int kMaxNesting = 200;
constexpr size_t kMaxMessages = 100;
// Static arrays are made whole when their variable is: at most this many elements.
constexpr int64_t kMaxStaticElements = int64_t{1} << 20;

struct SyntaxError {};
struct FatalError {};

enum class In : int {
  Length = 1, SetLength, High, Low, Inc, Dec, Ord, Chr, Succ, Pred, Copy, Delete, Insert, Pos, Assigned,
  Abs, Sqr, Min, Max, Write, Writeln, Include, Exclude, Trunc, Round, ExceptionMessage, RaiseException,
  Random, SizeOf, ExceptionClassName
};

struct Sym {
  enum Kind { Var, Const, TypeName, Routines, Intr } K = Var;
  Type* T = nullptr;
  int Level = 0;
  int Slot = 0;
  bool IsRef = false;
  Value CV;
  std::vector<Routine*> Rs;
  In Id = In::Length;
  bool ReadOnly = false;  // a const parameter
};

struct Scope {
  std::unordered_map<std::string, Sym> Map;
  Scope* Parent = nullptr;
  Expr* WithBase = nullptr;
  Type* WithType = nullptr;
};

std::string Lower(std::string s) {
  for (char& ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return s;
}

const std::unordered_set<std::string>& Reserved() {
  static const std::unordered_set<std::string> words = {
      "and", "array", "as", "begin", "case", "class", "const", "div", "do", "downto", "else", "end", "except",
      "finally", "for", "function", "goto", "if", "in", "interface", "is", "label", "mod", "nil", "not", "of",
      "or", "procedure", "program", "raise", "record", "repeat", "set", "shl", "shr", "then", "to", "try",
      "type", "until", "uses", "var", "while", "with", "xor", "unit", "implementation", "initialization",
      "finalization", "inherited", "constructor", "destructor", "object", "property"};
  return words;
}

// A bracketed list before it is known whether it is a set or an array.
struct BracketLit : SetLiteral {};

struct ArrayLiteral : Expr {
  std::vector<ExprP> Items;
  Value Eval(Ctx& c) override {
    if (T && IsFlatArray(T)) {
      auto f = std::make_shared<FlatObj>();
      f->kind = FlatKind(T->Elem);
      f->v.resize(Items.size());
      for (size_t k = 0; k < Items.size(); ++k) f->Put(k, Items[k]->Eval(c));
      Value r;
      r.k = VK::Obj;
      r.o = std::move(f);
      return r;
    }
    auto a = std::make_shared<AggObj>();
    a->v.reserve(Items.size());
    for (ExprP e : Items) a->v.push_back(e->Eval(c));
    Value r;
    r.k = VK::Obj;
    r.o = std::move(a);
    return r;
  }
};

// The standard types, made once with the standard scope.
struct StdTypes {
  Type *tErr, *tVoid, *tInt, *tInt64, *tByte, *tShortInt, *tWord, *tSmallInt, *tCardinal, *tFloat, *tBool,
      *tChar, *tStr, *tUStr, *tVariant, *tNil, *tConstArr, *tSetAny, *tPointer, *tObject, *tException,
      *tTDateTime;
};

struct HostSet;

struct Compiler : StdTypes {
  Program* P = nullptr;
  std::vector<Token>* Toks = nullptr;
  size_t Pos = 0;
  std::vector<std::string> Files;
  std::vector<CompileMessage> Msgs;
  std::vector<std::string> Rejected;
  // While the program's own type declarations are read: two units may each
  // declare an enumeration with the same values (two consoles' player
  // options); the values, which are the same constants, are declared once.
  bool HostTypes = false;
  Scope* Cur = nullptr;
  std::vector<std::unique_ptr<Scope>> ScopeStore;
  int Level = 0;
  Routine* CurRoutine = nullptr;
  int Nesting = 0;
  bool Quiet = false;  // while reading host declarations: errors reject them
  bool HostError = false;

  int NextHostSlot = 0;  // while the host's declarations are read

  // ---- Helpers ----------------------------------------------------------

  Type* NewType(TK k, const std::string& name = {}) {
    P->Types.push_back(std::make_unique<Type>());
    Type* t = P->Types.back().get();
    t->K = k;
    t->Name = name;
    return t;
  }
  template <class N, class... A>
  N* New(A&&... a) {
    auto n = std::make_unique<N>(std::forward<A>(a)...);
    N* r = n.get();
    const Token& t = Tk();
    r->Row = t.Row;
    r->Col = t.Col;
    P->Nodes.push_back(std::move(n));
    return r;
  }
  template <class N, class... A>
  N* NewAt(const Token& t, A&&... a) {
    N* r = New<N>(std::forward<A>(a)...);
    r->Row = t.Row;
    r->Col = t.Col;
    return r;
  }

  const Token& Tk() const { return (*Toks)[Pos]; }
  const Token& Peek(size_t k = 1) const {
    size_t i = std::min(Pos + k, Toks->size() - 1);
    return (*Toks)[i];
  }
  void Next() {
    if (Pos + 1 < Toks->size()) ++Pos;
  }
  bool IsSym(const char* s) const { return Tk().Type == TT::Sym && Tk().Text == s; }
  bool IsKw(const char* k) const { return Tk().Type == TT::Ident && Tk().Low == k; }
  bool AcceptSym(const char* s) {
    if (!IsSym(s)) return false;
    Next();
    return true;
  }
  bool AcceptKw(const char* k) {
    if (!IsKw(k)) return false;
    Next();
    return true;
  }

  void Message(const Token& t, const std::string& text) {
    if (Quiet) {
      HostError = true;
      return;
    }
    CompileMessage m;
    m.File = t.File == 0 ? std::string() : Files[static_cast<size_t>(t.File - 1)];
    m.Row = t.Row;
    m.Col = t.Col;
    m.Text = text;
    Msgs.push_back(std::move(m));
    if (Msgs.size() >= kMaxMessages) throw FatalError{};
  }
  [[noreturn]] void Fail(const std::string& text) {
    Message(Tk(), text);
    throw SyntaxError{};
  }
  [[noreturn]] void Fail(const Token& t, const std::string& text) {
    Message(t, text);
    throw SyntaxError{};
  }
  std::string Describe(const Token& t) const {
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
  void ExpectSym(const char* s) {
    if (!AcceptSym(s)) Fail(std::string("'") + s + "' expected but " + Describe(Tk()) + " found");
  }
  void ExpectKw(const char* k) {
    if (!AcceptKw(k)) Fail(std::string("'") + k + "' expected but " + Describe(Tk()) + " found");
  }
  std::string ExpectIdent() {
    if (Tk().Type != TT::Ident || Reserved().count(Tk().Low))
      Fail("Identifier expected but " + Describe(Tk()) + " found");
    std::string s = Tk().Text;
    Next();
    return s;
  }

  struct NestGuard {
    Compiler& C;
    explicit NestGuard(Compiler& c) : C(c) {
      if (++C.Nesting > kMaxNesting) {
        C.Message(C.Tk(), "Nesting too deep (more than " + std::to_string(kMaxNesting) + " levels)");
        throw FatalError{};
      }
    }
    ~NestGuard() { --C.Nesting; }
  };

  Expr* ErrExpr() {
    auto* e = New<ConstExpr>(Value());
    e->T = tErr;
    e->IsConst = false;
    return e;
  }
  Expr* Const(Value v, Type* t) {
    auto* e = New<ConstExpr>(std::move(v));
    e->T = t;
    return e;
  }

  void PushScope() {
    ScopeStore.push_back(std::make_unique<Scope>());
    Scope* s = ScopeStore.back().get();
    s->Parent = Cur;
    Cur = s;
  }
  void PopScope() { Cur = Cur->Parent; }

  void Declare(const Token& at, const std::string& name, Sym s) {
    std::string low = Lower(name);
    auto [it, inserted] = Cur->Map.emplace(low, std::move(s));
    if (!inserted) Message(at, "Duplicate identifier '" + name + "'");
  }
  const Sym* Find(const std::string& low) const {
    for (Scope* s = Cur; s; s = s->Parent) {
      if (s->WithType) continue;
      auto it = s->Map.find(low);
      if (it != s->Map.end()) return &it->second;
    }
    return nullptr;
  }
  Type* FindType(const std::string& low) const {
    const Sym* s = Find(low);
    return s && s->K == Sym::TypeName ? s->T : nullptr;
  }

  int NewSlot(Type* t, bool isRef = false) {
    if (Level == 0) {
      P->GlobalTypes.push_back(t);
      return static_cast<int>(P->GlobalTypes.size()) - 1;
    }
    CurRoutine->SlotTypes.push_back(t);
    CurRoutine->SlotIsRef.push_back(isRef);
    return static_cast<int>(CurRoutine->SlotTypes.size()) - 1;
  }

  Expr* VarRef(const Sym& s, const Token& at) {
    Expr* e;
    if (s.Level == 0 && !s.IsRef)
      e = NewAt<GlobalVar>(at, s.Slot);
    else if (s.Level == Level && !s.IsRef)
      e = NewAt<LocalVar>(at, s.Slot);
    else
      e = NewAt<FarVar>(at, s.Level == 0 ? -1 : Level - s.Level, s.Slot, s.IsRef);
    e->T = s.T;
    if (s.ReadOnly) ReadOnlyVars.insert(e);
    return e;
  }

  // Whether the storage an expression names may be changed: not a const
  // parameter, nor a field, static array element or character of one.
  std::unordered_set<const Expr*> ReadOnlyVars;
  bool Writable(const Expr* e) const {
    for (;;) {
      if (ReadOnlyVars.count(e)) return false;
      if (auto* f = dynamic_cast<const FieldExpr*>(e)) e = f->Base;
      else if (auto* x = dynamic_cast<const ArrayIndexExpr*>(e); x && x->Base->T->K == TK::SArray) e = x->Base;
      else if (auto* si = dynamic_cast<const StrIndexExpr*>(e)) e = si->Base;
      else return true;
    }
  }

  // ---- Types ------------------------------------------------------------

  static bool IsNumeric(const Type* t) { return t->K == TK::Int || t->K == TK::Float; }
  static bool IsStrLike(const Type* t) { return t->K == TK::Str || t->K == TK::Char; }
  static bool IsErr(const Type* t) { return t->K == TK::Error; }

  bool IntfDerives(const Type* from, const Type* to) const {
    // Every interface is an IUnknown (a root's parent is left empty).
    if (Lower(to->Name) == "iunknown" || Lower(to->Name) == "iinterface") return true;
    for (const Type* t = from; t; t = t->Parent)
      if (t == to || (!t->GUID.empty() && t->GUID == to->GUID) || Lower(t->Name) == Lower(to->Name)) return true;
    return false;
  }
  bool SameSignature(const Signature& a, const Signature& b) const {
    if (a.Params.size() != b.Params.size() || (a.Result == nullptr) != (b.Result == nullptr)) return false;
    for (size_t i = 0; i < a.Params.size(); ++i)
      if (a.Params[i].Mode != b.Params[i].Mode || !TypesEqual(a.Params[i].T, b.Params[i].T)) return false;
    return true;
  }
  bool TypesEqual(const Type* a, const Type* b) const {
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
        return !a->Elem || !b->Elem || TypesEqual(a->Elem, b->Elem);
      case TK::Intf:
        return IntfDerives(a, b);
      case TK::Proc:
        return SameSignature(a->Sig, b->Sig);
      default:
        return false;
    }
  }

  // Whether a value of type `from` can be given where `to` is expected.
  bool CanCoerce(const Expr* e, const Type* to) const {
    const Type* from = e->T;
    if (IsErr(from) || IsErr(to) || from == to) return true;
    if (to->K == TK::Variant) return from->K != TK::Void;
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
        return from->K == TK::Char || (from->K == TK::Str && e->IsConst && Utf16Length(static_cast<const ConstExpr*>(e)->V.s) == 1);
      case TK::Bool:
        return from->K == TK::Bool;
      case TK::Enum:
        return from == to || (from->K == TK::Enum && from->EnumNames == to->EnumNames);
      case TK::Set:
        return from->K == TK::Set;
      case TK::DArray:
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

  Expr* Coerce(Expr* e, Type* to, const Token& at) {
    Type* from = e->T;
    if (IsErr(from) || IsErr(to) || from == to) return e;
    if (!CanCoerce(e, to)) {
      Message(at, "Type mismatch: " + TypeName(from) + " given where " + TypeName(to) + " is expected");
      return ErrExpr();
    }
    Expr* r = e;
    if (to->K == TK::Variant) {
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
        if (from->K == TK::Str) return Const(Value::Int(StrCharAt(static_cast<ConstExpr*>(e)->V.s, 1, true)), tChar);
        return r;
      case TK::DArray:
      case TK::ConstArray:
        if (auto* b = dynamic_cast<BracketLit*>(e)) {
          auto* a = NewAt<ArrayLiteral>(at);
          Type* elem = to->K == TK::ConstArray ? tVariant : to->Elem;
          for (auto& [x, y] : b->Items) {
            if (y) Message(at, "Ranges are not allowed in an array");
            a->Items.push_back(Coerce(x, elem, at));
          }
          a->T = to->K == TK::ConstArray ? ArrayOf(tVariant) : to;
          return a;
        }
        if (from->K == TK::Nil) return Const(Value(), to);
        if (to->K == TK::ConstArray && IsFlatArray(from)) {
          r = NewAt<BoxArrayExpr>(at, e);
          r->T = ArrayOf(tVariant);
        }
        return r;
      case TK::Set:
        if (auto* b = dynamic_cast<BracketLit*>(e)) b->T = to;
        return r;
      default:
        return r;
    }
  }
  template <class N>
  N* Last() {
    return static_cast<N*>(P->Nodes.back().get());
  }

  Type* ArrayOf(Type* elem) {
    Type* t = NewType(TK::DArray, "array of " + elem->Name);
    t->Elem = elem;
    return t;
  }

  std::string TypeName(const Type* t) const {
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

  // Values a variable of the type holds when it is made.
  static int64_t Cells(const Type* t) {
    if (t->K == TK::SArray) return (t->High - t->Low + 1) * Cells(t->Elem);
    if (t->K == TK::Record) {
      int64_t n = 1;
      for (const Field& f : t->Fields) n = std::min<int64_t>(n + Cells(f.T), kMaxStaticElements + 1);
      return n;
    }
    return 1;
  }

  // A range type "1..10", "'a'..'z'" or an ordinal type name.
  bool OrdinalRange(Type* t, int64_t& lo, int64_t& hi) {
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

  Type* ParseType(const std::string& name = {}) {
    NestGuard guard(*this);
    const Token& at = Tk();
    if (IsSym("(")) {
      // Enumeration: its values become constants of the type.
      Next();
      Type* t = NewType(TK::Enum, name);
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
      t->Low = 0;
      t->High = static_cast<int64_t>(t->EnumNames.size()) - 1;
      for (size_t i = 0; i < names.size(); ++i) {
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
            Type* it = ParseRangeOrOrdinal(lo, hi);
            if (!it) Message(dt, "Array bounds expected");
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
          if (elements * Cells(elem) > kMaxStaticElements) {
            Message(at, "Array too large");
            dims.assign(dims.size(), {0, 0});
          }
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
          if (!IsKw("record")) return ParseType(name);
        }
        Next();
        Type* t = NewType(TK::Record, name);
        while (!IsKw("end")) {
          if (Tk().Type == TT::End) Fail("'end' expected");
          std::vector<std::pair<std::string, Token>> names;
          do {
            Token nt = Tk();
            names.emplace_back(ExpectIdent(), nt);
          } while (AcceptSym(","));
          ExpectSym(":");
          Type* ft = ParseType();
          for (auto& [n, nt] : names) {
            for (const Field& f : t->Fields)
              if (f.Low == Lower(n)) Message(nt, "Duplicate identifier '" + n + "'");
            t->Fields.push_back({Lower(n), n, ft});
          }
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
        if (AcceptKw("of")) ExpectKw("object");
        return t;
      }
      if (low == "class" || low == "interface" || low == "object") {
        Fail("Class and interface declarations in scripts are not supported");
      }
      if (low == "string" && Peek().Type == TT::Sym && Peek().Text == "[") {
        Next();
        Next();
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
      if (s && s->K == Sym::Const) return RangeType(name);
      if (!s) {
        Message(at, "Unknown type '" + Tk().Text + "'");
        Next();
        return tErr;
      }
    }
    return RangeType(name);
  }

  // "lo..hi" with constant ordinals; the type of the bounds.
  Type* RangeType(const std::string& name) {
    int64_t lo = 0, hi = 0;
    Type* base = ParseRangeOrOrdinal(lo, hi);
    if (!base) return tErr;
    Type* t = NewType(base->K, name);
    *t = *base;
    t->Name = name;
    t->Low = lo;
    t->High = hi;
    return t;
  }

  Type* ParseRangeOrOrdinal(int64_t& lo, int64_t& hi) {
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

  void ParseParams(Signature& sig) {
    if (!AcceptSym("(")) return;
    if (AcceptSym(")")) return;
    do {
      PMode mode = PMode::Value;
      if (AcceptKw("var"))
        mode = PMode::Var;
      else if (AcceptKw("const"))
        mode = PMode::Const;
      else if (IsKw("out") && Peek().Type == TT::Ident)
        Next(), mode = PMode::Out;
      std::vector<std::string> names;
      do names.push_back(ExpectIdent());
      while (AcceptSym(","));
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

  // ---- Expressions ------------------------------------------------------

  Expr* Fold(Expr* e) {
    if (!e->IsConst || dynamic_cast<ConstExpr*>(e)) return e;
    try {
      Ctx c;
      static const std::atomic<bool> never{false};
      c.AbortFlag = &never;
      Value v = e->Eval(c);
      return Const(std::move(v), e->T);
    } catch (const ScriptError& err) {
      Message(Tk(), err.Text);
      return ErrExpr();
    }
  }

  template <template <Op> class N>
  Expr* MakeCmp(Op op, Expr* a, Expr* b) {
    switch (op) {
      case Op::Eq: return New<N<Op::Eq>>(a, b);
      case Op::Ne: return New<N<Op::Ne>>(a, b);
      case Op::Lt: return New<N<Op::Lt>>(a, b);
      case Op::Le: return New<N<Op::Le>>(a, b);
      case Op::Gt: return New<N<Op::Gt>>(a, b);
      default: return New<N<Op::Ge>>(a, b);
    }
  }

  Expr* Binary(Op op, Expr* a, Expr* b, const Token& at) {
    Expr* r = BinaryNode(op, a, b, at);
    if (r->T->K != TK::Error) {
      r->Row = at.Row;
      r->Col = at.Col;
      r->IsConst = a->IsConst && b->IsConst && r->T->K != TK::Error;
      return Fold(r);
    }
    return r;
  }

  // The width of an integer operation: Int64 when either operand is 64-bit;
  // Cardinal when one operand is a Cardinal and the other unsigned too (a
  // Byte, a Word, another Cardinal or a constant of Cardinal's range); a
  // Cardinal with a signed operand widens to Int64; everything else is
  // Integer, the narrower types included.
  IW IntWidth(const Expr* a, const Expr* b) const {
    const Type *ta = a->T, *tb = b->T;
    if (ta->Bits > 32 || tb->Bits > 32) return IW::S64;
    auto isCardinal = [](const Type* t) { return t->Bits == 32 && t->Unsigned; };
    auto fitsCardinal = [](const Expr* e) {
      if (e->T->Unsigned) return true;
      if (!e->IsConst) return false;
      const int64_t v = static_cast<const ConstExpr*>(e)->V.i;
      return v >= 0 && v <= int64_t{0xFFFFFFFF};
    };
    if (isCardinal(ta) || isCardinal(tb)) return fitsCardinal(a) && fitsCardinal(b) ? IW::U32 : IW::S64;
    return IW::S32;
  }
  Type* IntWidthType(IW w) const { return w == IW::S64 ? tInt64 : w == IW::U32 ? tCardinal : tInt; }
  template <Op O>
  Expr* NewIntBin(IW w, Expr* a, Expr* b) {
    Expr* r = w == IW::S32   ? static_cast<Expr*>(New<IntBin<O, IW::S32>>(a, b))
              : w == IW::U32 ? static_cast<Expr*>(New<IntBin<O, IW::U32>>(a, b))
                             : static_cast<Expr*>(New<IntBin<O, IW::S64>>(a, b));
    r->T = IntWidthType(w);
    return r;
  }

  Expr* BinaryNode(Op op, Expr* a, Expr* b, const Token& at) {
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
    ta = a->T;
    tb = b->T;
    Expr* r = nullptr;
    if (isCmp) {
      if (ta->K == TK::Int && tb->K == TK::Int) {
        r = MakeCmp<IntCmp>(op, a, b);
      } else if (IsNumeric(ta) && IsNumeric(tb)) {
        r = MakeCmp<FloatCmp>(op, a, b);
      } else if (IsStrLike(ta) && IsStrLike(tb)) {
        if (ta->K == TK::Char && tb->K == TK::Char)
          r = MakeCmp<IntCmp>(op, a, b);
        else
          r = MakeCmp<StrCmp>(op, Coerce(a, tStr, at), Coerce(b, tStr, at));
      } else if ((ta->K == TK::Bool && tb->K == TK::Bool) || (ta->K == TK::Enum && CanCoerce(b, ta)) ) {
        r = MakeCmp<IntCmp>(op, a, b);
      } else if (ta->K == TK::Set && tb->K == TK::Set && op != Op::Lt && op != Op::Gt) {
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
          r->T = ta->Elem ? ta : tb;
          return r;
        }
        return mismatch();
      case Op::FDiv:
        if (!IsNumeric(ta) || !IsNumeric(tb)) return mismatch();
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

  Expr* ParseExpr() {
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
      a = Binary(op, a, b, at);
    }
  }

  Expr* IsCheck(Expr* a, Type* cls, const Token& at) {
    auto* n = NewAt<Intrinsic>(at);
    n->A = {a};
    n->T = tBool;
    if (cls->K == TK::Class) {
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

  Expr* ParseSimple() {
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
      a = Binary(op, a, b, at);
    }
  }

  Expr* Negate(Expr* a, const Token& at) {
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

  Expr* ParseTerm() {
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

  Expr* ParseFactor() {
    NestGuard guard(*this);
    const Token t = Tk();
    switch (t.Type) {
      case TT::IntLit:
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
          Expr* a = ParseFactor();
          Expr* r;
          if (a->T->K == TK::Bool) r = NewAt<BoolNot>(t, a), r->T = tBool;
          else if (a->T->K == TK::Int) {
            const bool uns = a->T->Unsigned && a->T->Bits < 64;
            r = NewAt<IntNot>(t, a, uns ? (uint64_t{1} << a->T->Bits) - 1 : ~uint64_t{0});
            r->T = uns ? a->T : a->T->Bits > 32 ? tInt64 : tInt;
          }
          else if (a->T->K == TK::Variant) {
            auto* n = NewAt<Intrinsic>(t);
            n->A = {a};
            n->T = tVariant;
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
          r->IsConst = a->IsConst;
          return Fold(r);
        }
        if (t.Low == "nil") {
          Next();
          return Const(Value(), tNil);
        }
        if (t.Low == "inherited") Fail("'inherited' is not supported in scripts");
        if (Reserved().count(t.Low)) Fail("Expression expected but " + Describe(t) + " found");
        return Postfix(ParseIdent());
    }
    Fail("Expression expected");
  }

  Expr* RoutineValue(Routine* r, const Token& at) {
    Type* pt = NewType(TK::Proc);
    pt->Sig = r->Sig;
    Value v;
    v.k = VK::Routine;
    v.i = static_cast<int64_t>(reinterpret_cast<intptr_t>(r));
    if (r->Level > 1) Message(at, "Nested routines cannot be used as values");
    return Const(v, pt);
  }

  // Arguments in parentheses, with knowledge of the routine's parameters.
  std::vector<std::pair<Expr*, Token>> ParseArgs(const Signature* sig) {
    std::vector<std::pair<Expr*, Token>> args;
    if (!AcceptSym("(")) return args;
    if (AcceptSym(")")) return args;
    do {
      Token at = Tk();
      Expr* e;
      size_t i = args.size();
      if (sig && i < sig->Params.size() && sig->Params[i].T->K == TK::Proc && Tk().Type == TT::Ident && !(Peek().Type == TT::Sym && Peek().Text == "(")) {
        const Sym* s = Find(Tk().Low);
        if (s && s->K == Sym::Routines) {
          Next();
          e = RoutineValue(s->Rs[0], at);
          args.emplace_back(e, at);
          continue;
        }
      }
      e = ParseExpr();
      args.emplace_back(e, at);
    } while (AcceptSym(","));
    ExpectSym(")");
    return args;
  }

  bool ArgsFit(const Signature& sig, const std::vector<std::pair<Expr*, Token>>& args) {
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

  // Builds the argument list; false (with a message) when it does not fit.
  bool BindArgs(const Signature& sig, std::vector<std::pair<Expr*, Token>>& args, std::vector<Arg>& out, const Token& at,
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

  Routine* CurrentFunctionNamed(const std::string& low) {
    (void)low;
    return nullptr;
  }

  Expr* CallRoutine(const std::vector<Routine*>& rs, std::vector<std::pair<Expr*, Token>>& args, const Token& at) {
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
      s->LevelsUp = r->Level <= 1 ? -1 : Level - (r->Level - 1);
      e = s;
    }
    e->T = r->Sig.Result ? r->Sig.Result : tVoid;
    return e;
  }

  // The routine whose result an assignment to its name sets.
  Routine* EnclosingFunction(const std::vector<Routine*>& rs) {
    for (Routine* r : rs)
      if (r == CurRoutine && r->Sig.Result) return r;
    return nullptr;
  }

  Expr* ParseIdent() {
    Token t = Tk();
    Next();
    // Fields and operations of "with" subjects come first.
    for (Scope* s = Cur; s; s = s->Parent) {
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
          c->Row = t.Row;
          c->Col = t.Col;
          return c;
        }
        case Sym::TypeName:
          return TypeUse(sym.T, t);
        case Sym::Routines: {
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

  Expr* TypeUse(Type* t, const Token& at) {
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


  Expr* CastTo(Expr* e, Type* t, const Token& at) {
    Type* from = e->T;
    if (IsErr(from) || IsErr(t)) return ErrExpr();
    auto* n = NewAt<Intrinsic>(at);
    n->A = {e};
    n->T = t;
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
    if (TypesEqual(from, t) || (from->K == TK::Proc && t->K == TK::Proc)) {
      e->T = t;
      return e;
    }
    Message(at, "Invalid type cast from " + TypeName(from) + " to " + TypeName(t));
    return ErrExpr();
  }

  Expr* IntfCall(Expr* obj, Type* it, const Method& m, const Token& at) {
    if (!m.Usable) {
      Message(at, "The operation '" + m.Name + "' of " + it->Name + " cannot be called from scripts");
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

  // A property of a standard class: reading it calls its getter (with the
  // index of an indexed property); an assignment calls its setter.
  struct PropGet : CallIntf {
    Expr* Self = nullptr;
    Type* Owner = nullptr;
    const Property* P = nullptr;
    Expr* Index = nullptr;
    Token At;
  };
  const Method* MethodNamed(const Type* t, const std::string& low) const {
    for (const Method& m : t->Methods)
      if (m.Low == low) return &m;
    return nullptr;
  }
  Expr* PropertyRead(Expr* obj, Type* t, const Property& p, const Token& at) {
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
    if (p.Getter.empty()) return g;  // written only
    const Method* m = MethodNamed(t, p.Getter);
    std::vector<std::pair<Expr*, Token>> args;
    if (index) args.emplace_back(index, it);
    if (!m || !BindArgs(m->Sig, args, g->Args, at, p.Name)) return ErrExpr();
    g->Slot = m->Slot;
    g->T = m->Sig.Result;
    return g;
  }
  Stmt* PropertyWrite(PropGet* g, Expr* rhs, const Token& at, const Token& rt) {
    const Method* m = g->P->Setter.empty() ? nullptr : MethodNamed(g->Owner, g->P->Setter);
    if (!m) {
      Message(at, "Property '" + g->P->Name + "' is read-only");
      return nullptr;
    }
    std::vector<std::pair<Expr*, Token>> args;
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

  Expr* Postfix(Expr* e) {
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
      if (IsSym("[") && e->T->K == TK::Intf) {
        auto prop = std::find_if(e->T->Props.begin(), e->T->Props.end(), [](const Property& p) { return p.Default; });
        if (prop != e->T->Props.end()) {
          e = PropertyRead(e, e->T, *prop, at);
          continue;
        }
      }
      if (AcceptSym("[")) {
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
            Expr* a = IsFlatArray(t) ? static_cast<Expr*>(NewAt<FlatIndexExpr>(it, e, idx, FlatKind(t->Elem)))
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
      if (AcceptSym("^")) continue;
      return e;
    }
  }

  // ---- Intrinsics -------------------------------------------------------

  Expr* ParseIntrinsic(In id, const Token& at);

  // ---- Statements -------------------------------------------------------

  Stmt* ParseStatement();
  Block* ParseStatementList(std::initializer_list<const char*> enders);
  Stmt* ParseAssignOrCall();
  Stmt* ParseCompound() {
    ExpectKw("begin");
    Block* b = ParseStatementList({"end"});
    ExpectKw("end");
    return b;
  }

  // ---- Declarations -----------------------------------------------------

  void ParseDeclarations(bool inRoutine);
  void ParseVarSection();
  void ParseConstSection();
  void ParseTypeSection();
  void ParseRoutine(bool isFunc);

  void SkipTo(std::initializer_list<const char*> stops) {
    size_t start = Pos;
    while (Tk().Type != TT::End) {
      if (IsSym(";")) {
        Next();
        return;
      }
      for (const char* s : stops)
        if (IsKw(s)) {
          if (Pos == start) Next();
          return;
        }
      Next();
    }
  }

  // ---- Host declarations ------------------------------------------------

  bool WithTokens(const std::string& text, const std::function<void()>& fn) {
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
    Toks = saved;
    Pos = savedPos;
    Quiet = savedQuiet;
    return ok;
  }

  // "Function GetCount : integer", "Procedure SetX( iValue : integer)".
  bool ParseHeader(std::string& name, Signature& sig) {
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

  void ApplyHostDecl(const HostDecl& d);
  void DeclareStandard();
  void DeclareHost(const std::vector<HostDecl>* decls);
  void Run(const CompileInput& in);
};

// ---- Statements ------------------------------------------------------------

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
      if (end) break;
      Fail("';' expected but " + Describe(Tk()) + " found");
    } catch (const SyntaxError&) {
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
      if (!IsKw("else")) s->Then = ParseStatement();
      if (prev)
        prev->ElseIf = s;
      else
        first = s;
      prev = s;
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
    Expr* v = ParseIdent();
    if ((!v->IsLValue() || !Writable(v)) && !IsErr(v->T)) Message(vt, "Variable expected");
    if (!IsErr(v->T) && !v->T->IsOrdinal()) Message(vt, "Ordinal variable expected");
    ExpectSym(":=");
    Token ft = Tk();
    Type* vtT = IsErr(v->T) ? tErr : v->T;
    s->Var = v;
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
        Expr* b = AcceptSym("..") ? ParseExpr() : a;
        if (!a->IsConst || !b->IsConst) {
          Message(lt, "Constant expression expected");
          continue;
        }
        a = Coerce(a, s->IsString ? tStr : (IsErr(selT) ? tErr : selT), lt);
        b = Coerce(b, s->IsString ? tStr : (IsErr(selT) ? tErr : selT), lt);
        if (a->IsConst && b->IsConst) br.Labels.emplace_back(static_cast<ConstExpr*>(a)->V, static_cast<ConstExpr*>(b)->V);
      } while (AcceptSym(","));
      ExpectSym(":");
      br.Body = ParseStatement();
      s->Branches.push_back(std::move(br));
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
        if (Peek().Type == TT::Sym && Peek().Text == ":") {
          var = ExpectIdent();
          Next();
        }
        Token ct = Tk();
        std::string cname = ExpectIdent();
        Type* cls = FindType(Lower(cname));
        if (!cls || cls->K != TK::Class) {
          Message(ct, "Exception class expected");
          cls = tException;
        }
        h.Class = cls;
        ExpectKw("do");
        PushScope();
        if (!var.empty()) {
          Sym sv;
          sv.K = Sym::Var;
          sv.T = cls;
          sv.Level = Level;
          sv.Slot = NewSlot(cls);
          h.Slot = sv.Slot;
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
      s->Else = ParseStatementList({"end"});
    }
    ExpectKw("end");
    return s;
  }
  if (k == "raise") {
    Next();
    auto* s = NewAt<RaiseStmt>(t);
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
      for (int i = 0; i < pushed; ++i) PopScope();
      throw;
    }
    for (int i = 0; i < pushed; ++i) PopScope();
    return body;
  }
  if (k == "break" || k == "continue") {
    Next();
    return NewAt<FlowStmt>(t, k == "break" ? Flow::Break : Flow::Continue);
  }
  if (k == "exit") {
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

Stmt* Compiler::ParseAssignOrCall() {
  const Token t = Tk();
  Expr* lhs = ParseIdent();
  lhs = Postfix(lhs);
  if (IsSym(":=") || IsSym("+=") || IsSym("-=") || IsSym("*=") || IsSym("/=")) {
    std::string op = Tk().Text;
    Token at = Tk();
    Next();
    Type* lt = lhs->T;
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
        return NewAt<AssignInt>(t, lhs, rhs, 64, false);
      case TK::Float:
        return NewAt<AssignFloat>(t, lhs, rhs);
      case TK::Str: {
        if (auto* cat = dynamic_cast<StrConcat*>(rhs)) {
          Expr* first = cat->Parts[0];
          bool same = false;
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
        auto* cl = NewAt<CloneExpr>(rt, rhs);
        cl->T = lt;
        return NewAt<AssignStmt>(t, lhs, cl);
      }
      default:
        return NewAt<AssignStmt>(t, lhs, rhs);
    }
  }
  if (IsErr(lhs->T)) return nullptr;
  if (dynamic_cast<CallScript*>(lhs) || dynamic_cast<CallHost*>(lhs) || dynamic_cast<CallIntf*>(lhs) ||
      dynamic_cast<CallProcVar*>(lhs) || (dynamic_cast<Intrinsic*>(lhs) && lhs->T == tVoid)) {
    return NewAt<ExprStmt>(t, lhs);
  }
  if (lhs->T->K == TK::Proc) {
    // A procedure variable named without arguments is called.
    auto* c = NewAt<CallProcVar>(t);
    c->Target = lhs;
    if (!lhs->T->Sig.Params.empty()) {
      Message(t, "Not enough parameters");
      return nullptr;
    }
    c->T = tVoid;
    return NewAt<ExprStmt>(t, c);
  }
  if (dynamic_cast<Intrinsic*>(lhs)) return NewAt<ExprStmt>(t, lhs);
  Fail(t, "Statement expected: ':=' or a call");
}

// ---- Declarations -----------------------------------------------------------

void Compiler::ParseVarSection() {
  while (Tk().Type == TT::Ident && !Reserved().count(Tk().Low)) {
    try {
      std::vector<std::pair<std::string, Token>> names;
      do {
        Token nt = Tk();
        names.emplace_back(ExpectIdent(), nt);
      } while (AcceptSym(","));
      ExpectSym(":");
      Type* t = ParseType();
      if (AcceptSym("=")) {
        Token it = Tk();
        Expr* init = ParseExpr();
        if (names.size() != 1 || Level != 0) Message(it, "Only one global variable can be initialised");
        else {
          init = Coerce(init, t, it);
          if (!init->IsConst) Message(it, "Constant expression expected");
          Sym s;
          s.K = Sym::Var;
          s.T = t;
          s.Level = Level;
          s.Slot = NewSlot(t);
          if (init->IsConst) P->GlobalInits.emplace_back(s.Slot, static_cast<ConstExpr*>(init)->V);
          Declare(names[0].second, names[0].first, s);
          ExpectSym(";");
          continue;
        }
      }
      for (auto& [n, nt] : names) {
        Sym s;
        s.K = Sym::Var;
        s.T = t;
        s.Level = Level;
        s.Slot = NewSlot(t);
        Declare(nt, n, s);
      }
      ExpectSym(";");
    } catch (const SyntaxError&) {
      SkipTo({"begin", "var", "const", "type", "procedure", "function"});
    }
  }
}

void Compiler::ParseConstSection() {
  while (Tk().Type == TT::Ident && !Reserved().count(Tk().Low)) {
    try {
      Token nt = Tk();
      std::string name = ExpectIdent();
      Type* typed = nullptr;
      if (AcceptSym(":")) typed = ParseType();
      ExpectSym("=");
      Token vt = Tk();
      if (typed && (typed->K == TK::SArray || typed->K == TK::Record)) {
        // Typed array constants: (a, b, c).
        if (Level != 0) Fail(vt, "Structured constants are supported only globally");
        Sym s;
        s.K = Sym::Var;
        s.T = typed;
        s.Level = 0;
        s.Slot = NewSlot(typed);
        Value v = DefaultValue(typed);
        if (typed->K == TK::SArray) {
          ExpectSym("(");
          auto* agg = static_cast<AggObj*>(v.o.get());
          size_t i = 0;
          do {
            Token et = Tk();
            Expr* e = Coerce(ParseExpr(), typed->Elem, et);
            if (!e->IsConst) Message(et, "Constant expression expected");
            else if (i < agg->v.size()) agg->v[i] = static_cast<ConstExpr*>(e)->V;
            ++i;
          } while (AcceptSym(","));
          ExpectSym(")");
          if (i != agg->v.size()) Message(vt, "Number of elements differs from the declaration");
        } else {
          Fail(vt, "Record constants are not supported");
        }
        P->GlobalInits.emplace_back(s.Slot, v);
        Declare(nt, name, s);
        ExpectSym(";");
        continue;
      }
      Expr* e = ParseExpr();
      if (typed) e = Coerce(e, typed, vt);
      if (auto* b = dynamic_cast<BracketLit*>(e)) {
        // A set constant.
        b->IsConst = true;
        for (auto& [x, y] : b->Items)
          if (!x->IsConst || (y && !y->IsConst)) b->IsConst = false;
        e = Fold(b);
      }
      if (!e->IsConst) {
        Message(vt, "Constant expression expected");
      } else {
        Sym s;
        s.K = Sym::Const;
        s.T = e->T;
        s.CV = static_cast<ConstExpr*>(e)->V;
        Declare(nt, name, s);
      }
      ExpectSym(";");
    } catch (const SyntaxError&) {
      SkipTo({"begin", "var", "const", "type", "procedure", "function"});
    }
  }
}

void Compiler::ParseTypeSection() {
  while (Tk().Type == TT::Ident && !Reserved().count(Tk().Low)) {
    try {
      Token nt = Tk();
      std::string name = ExpectIdent();
      ExpectSym("=");
      AcceptKw("type");
      Type* t = ParseType(name);
      if (t->Name.empty()) t->Name = name;
      Sym s;
      s.K = Sym::TypeName;
      s.T = t;
      Declare(nt, name, s);
      ExpectSym(";");
    } catch (const SyntaxError&) {
      SkipTo({"begin", "var", "const", "type", "procedure", "function"});
    }
  }
}

void Compiler::ParseRoutine(bool isFunc) {
  Token kt = Tk();
  Next();
  Token nt = Tk();
  std::string name = ExpectIdent();
  if (IsSym(".")) Fail("Methods of classes are not supported in scripts");
  Signature sig;
  ParseParams(sig);
  if (isFunc) {
    ExpectSym(":");
    sig.Result = ParseType();
  }
  ExpectSym(";");
  bool forward = false;
  for (;;) {
    if (AcceptKw("forward")) {
      forward = true;
      ExpectSym(";");
    } else if (IsKw("external")) {
      Fail("External DLL imports are not available on this system; '" + name + "' cannot be declared external");
    } else if (IsKw("overload") || IsKw("stdcall") || IsKw("register") || IsKw("cdecl") || IsKw("pascal") ||
               IsKw("safecall") || IsKw("inline")) {
      Next();
      ExpectSym(";");
    } else {
      break;
    }
  }
  std::string low = Lower(name);
  Routine* r = nullptr;
  auto it = Cur->Map.find(low);
  if (it != Cur->Map.end() && it->second.K == Sym::Routines && it->second.Rs[0]->IsForward && !it->second.Rs[0]->Defined &&
      it->second.Rs[0]->HostSlot < 0) {
    r = it->second.Rs[0];
    if (!sig.Params.empty() || sig.Result) {
      if (!SameSignature(sig, r->Sig)) Message(nt, "Declaration of '" + name + "' differs from its forward declaration");
    }
    if (forward) Message(nt, "'" + name + "' is already declared forward");
  } else {
    P->Routines.push_back(std::make_unique<Routine>());
    r = P->Routines.back().get();
    r->Name = name;
    r->Low = low;
    r->Sig = sig;
    r->Level = Level + 1;
    r->Row = kt.Row;
    r->Col = kt.Col;
    Sym s;
    s.K = Sym::Routines;
    s.Rs = {r};
    Declare(nt, name, s);
    if (Level == 0) P->GlobalRoutines[low] = r;
  }
  if (forward) {
    r->IsForward = true;
    return;
  }
  r->Defined = true;
  // The body: parameters, Result, locals.
  Routine* savedRoutine = CurRoutine;
  int savedLevel = Level;
  CurRoutine = r;
  Level = r->Level;
  PushScope();
  for (const Param& p : r->Sig.Params) {
    bool ref = p.Mode == PMode::Var || p.Mode == PMode::Out;
    Sym s;
    s.K = Sym::Var;
    s.T = p.T;
    s.Level = Level;
    s.IsRef = ref;
    s.ReadOnly = p.Mode == PMode::Const;
    s.Slot = NewSlot(p.T, ref);
    Declare(nt, p.Name, s);
  }
  if (r->Sig.Result) {
    r->ResultSlot = NewSlot(r->Sig.Result);
    Sym s;
    s.K = Sym::Var;
    s.T = r->Sig.Result;
    s.Level = Level;
    s.Slot = r->ResultSlot;
    Cur->Map.emplace("result", s);
  }
  try {
    ParseDeclarations(true);
    r->Body = ParseCompound();
    ExpectSym(";");
  } catch (...) {
    PopScope();
    CurRoutine = savedRoutine;
    Level = savedLevel;
    throw;
  }
  PopScope();
  CurRoutine = savedRoutine;
  Level = savedLevel;
}

void Compiler::ParseDeclarations(bool inRoutine) {
  for (;;) {
    try {
      if (AcceptKw("var")) ParseVarSection();
      else if (AcceptKw("const")) ParseConstSection();
      else if (AcceptKw("type")) ParseTypeSection();
      else if (IsKw("procedure")) ParseRoutine(false);
      else if (IsKw("function")) ParseRoutine(true);
      else if (IsKw("label")) Fail("Labels are not supported");
      else if (!inRoutine && AcceptKw("uses")) {
        do ExpectIdent();
        while (AcceptSym(","));
        ExpectSym(";");
      } else
        return;
    } catch (const SyntaxError&) {
      SkipTo({"begin", "var", "const", "type", "procedure", "function"});
    }
  }
}

// ---- Host declarations and the standard scope -----------------------------

void Compiler::ApplyHostDecl(const HostDecl& d) {
  Token at;
  switch (d.K) {
    case HostDecl::Function: {
      const int slot = NextHostSlot++;  // a rejected function keeps its place too
      std::string name;
      Signature sig;
      bool ok = WithTokens(d.Text, [&] { ParseHeader(name, sig); });
      if (!ok) {
        Rejected.push_back(d.Text);
        return;
      }
      P->Routines.push_back(std::make_unique<Routine>());
      Routine* r = P->Routines.back().get();
      r->Name = name;
      r->Low = Lower(name);
      r->Sig = std::move(sig);
      r->Level = 1;
      r->HostSlot = slot;
      r->Defined = true;
      auto it = Cur->Map.find(r->Low);
      if (it != Cur->Map.end() && it->second.K == Sym::Routines) {
        // A later declaration with the same parameters replaces the earlier
        // one (the host's own Sleep or FileExists over the standard one);
        // other parameters make an overload.
        auto same = std::find_if(it->second.Rs.begin(), it->second.Rs.end(), [&](const Routine* o) {
          if (o->HostSlot < 0 || o->Sig.Params.size() != r->Sig.Params.size() || (o->Sig.Result == nullptr) != (r->Sig.Result == nullptr))
            return false;
          for (size_t i = 0; i < r->Sig.Params.size(); ++i) {
            const Param &x = o->Sig.Params[i], &y = r->Sig.Params[i];
            const bool xRef = x.Mode == PMode::Var || x.Mode == PMode::Out, yRef = y.Mode == PMode::Var || y.Mode == PMode::Out;
            if (xRef != yRef || !TypesEqual(x.T, y.T)) return false;
          }
          return true;
        });
        if (same != it->second.Rs.end())
          *same = r;
        else
          it->second.Rs.push_back(r);  // an overload
      } else
        Cur->Map[r->Low] = Sym{Sym::Routines, nullptr, 0, 0, false, Value(), {r}, In::Length};
      return;
    }
    case HostDecl::Constant: {
      std::string base = Lower(d.Text);
      Type* t = base == "string" || base == "ansistring" || base == "unicodestring" ? tStr
                : base == "double" || base == "single" || base == "extended" ? tFloat
                : base == "boolean" ? tBool
                : FindType(base) ? FindType(base)
                : tInt64;
      Value v = d.V;
      if (t->K == TK::Str) v = Value::Str(ToStr(v));
      else if (t->K == TK::Float) v = Value::Float(ToFloat(v));
      else if (t->K == TK::Bool) v = Value::Bool(ToBool(v));
      else if (t->K == TK::Set && v.k != VK::Set) {
        // A set registered by its bits.
        Value s;
        s.k = VK::Set;
        s.s = EmptySet();
        int64_t bits = ToInt(v);
        for (int i = 0; i < 64; ++i)
          if ((static_cast<uint64_t>(bits) >> i) & 1) SetAdd(s.s, i);
        v = s;
      } else if (v.k != VK::Set) v = Value::Int(ToInt(v));
      Cur->Map[Lower(d.Name)] = Sym{Sym::Const, t, 0, 0, false, v, {}, In::Length};
      return;
    }
    case HostDecl::TypeDecl: {
      Type* t = nullptr;
      HostTypes = true;
      bool ok = WithTokens(d.Text, [&] { t = ParseType(d.Name); });
      HostTypes = false;
      if (!ok || !t) {
        Rejected.push_back(d.Name + " = " + d.Text);
        return;
      }
      Cur->Map[Lower(d.Name)] = Sym{Sym::TypeName, t, 0, 0, false, Value(), {}, In::Length};
      return;
    }
    case HostDecl::Class: {
      Type* parent = FindType(Lower(d.Parent));
      if (!parent || parent->K != TK::Class) {
        Rejected.push_back(d.Name);
        return;
      }
      Type* t = NewType(TK::Class, d.Name);
      t->Parent = parent;
      Cur->Map[Lower(d.Name)] = Sym{Sym::TypeName, t, 0, 0, false, Value(), {}, In::Length};
      P->Classes[Lower(d.Name)] = t;
      return;
    }
    case HostDecl::Interface: {
      std::string low = Lower(d.Name);
      Type* t = FindType(low);
      if (!t || t->K != TK::Intf) {
        t = NewType(TK::Intf, d.Name);
        Cur->Map[low] = Sym{Sym::TypeName, t, 0, 0, false, Value(), {}, In::Length};
      }
      Type* parent = d.Parent.empty() || Lower(d.Parent) == "iunknown" || Lower(d.Parent) == "iinterface" ? nullptr : FindType(Lower(d.Parent));
      if (!d.Parent.empty() && Lower(d.Parent) != "iunknown" && Lower(d.Parent) != "iinterface" && (!parent || parent->K != TK::Intf)) {
        Rejected.push_back(d.Name + " (unknown parent " + d.Parent + ")");
        parent = nullptr;
      }
      t->Parent = parent;
      t->GUID = d.GUID;
      t->Methods.clear();
      if (parent) t->Methods = parent->Methods;
      for (const std::string& op : d.Operations) {
        Method m;
        m.Slot = static_cast<int>(t->Methods.size());
        std::string name;
        bool ok = WithTokens(op, [&] { ParseHeader(name, m.Sig); });
        if (name.empty()) {
          // Keep the position so later operations keep theirs.
          size_t p = op.find_first_of(" (");
          std::string rest = p == std::string::npos ? op : op.substr(p + 1);
          size_t a = rest.find_first_not_of(' ');
          size_t b = rest.find_first_of(" (:;", a == std::string::npos ? 0 : a);
          name = a == std::string::npos ? std::string() : rest.substr(a, b == std::string::npos ? std::string::npos : b - a);
        }
        m.Name = name;
        m.Low = Lower(name);
        m.Usable = ok;
        if (!ok) Rejected.push_back(d.Name + "." + op);
        t->Methods.push_back(std::move(m));
      }
      return;
    }
  }
}

void Compiler::DeclareStandard() {
  auto type = [&](const char* name, Type* t) {
    Cur->Map[Lower(name)] = Sym{Sym::TypeName, t, 0, 0, false, Value(), {}, In::Length};
  };
  auto intType = [&](const char* name, int bits, bool uns) {
    Type* t = NewType(TK::Int, name);
    t->Bits = bits;
    t->Unsigned = uns;
    type(name, t);
    return t;
  };
  tErr = NewType(TK::Error, "error");
  tVoid = NewType(TK::Void, "no value");
  tInt = intType("Integer", 32, false);
  type("LongInt", tInt);
  tInt64 = intType("Int64", 64, false);
  tByte = intType("Byte", 8, true);
  tShortInt = intType("ShortInt", 8, false);
  tWord = intType("Word", 16, true);
  tSmallInt = intType("SmallInt", 16, false);
  tCardinal = intType("Cardinal", 32, true);
  type("LongWord", tCardinal);
  type("DWORD", tCardinal);
  intType("UInt64", 64, false);
  type("NativeInt", tInt64);
  type("NativeUInt", tInt64);
  type("THandle", tCardinal);
  tFloat = NewType(TK::Float, "Double");
  for (const char* n : {"Double", "Single", "Extended", "Real", "Currency", "Comp"}) type(n, tFloat);
  tTDateTime = NewType(TK::Float, "TDateTime");
  type("TDateTime", tTDateTime);
  type("TDate", tTDateTime);
  type("TTime", tTDateTime);
  tBool = NewType(TK::Bool, "Boolean");
  type("Boolean", tBool);
  type("ByteBool", tBool);
  type("WordBool", tBool);
  type("LongBool", tBool);
  tChar = NewType(TK::Char, "Char");
  for (const char* n : {"Char", "AnsiChar", "WideChar"}) type(n, tChar);
  tStr = NewType(TK::Str, "String");
  for (const char* n : {"String", "AnsiString", "RawByteString", "ShortString", "PChar", "PAnsiChar"}) type(n, tStr);
  tUStr = NewType(TK::Str, "UnicodeString");
  tUStr->Unicode = true;
  type("UnicodeString", tUStr);
  // GUIDs are written as text: '{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}'.
  type("TGUID", tStr);
  type("WideString", tUStr);
  type("PWideChar", tUStr);
  tVariant = NewType(TK::Variant, "Variant");
  type("Variant", tVariant);
  type("OleVariant", tVariant);
  tNil = NewType(TK::Nil, "nil");
  tConstArr = NewType(TK::ConstArray, "array of const");
  tSetAny = NewType(TK::Set, "set");
  tPointer = NewType(TK::Pointer, "Pointer");
  type("Pointer", tPointer);
  tObject = NewType(TK::Class, "TObject");
  type("TObject", tObject);
  tException = NewType(TK::Class, "Exception");
  tException->Parent = tObject;
  type("Exception", tException);
  P->ObjectClass = tObject;
  P->ExceptionClass = tException;
  P->Classes["tobject"] = tObject;
  P->Classes["exception"] = tException;
  for (const char* n : {"EConvertError", "EAbort", "EInOutError", "EMathError", "EIntError", "EDivByZero",
                        "ERangeError", "EStackOverflow", "EVariantError", "EStringListError", "EFOpenError",
                        "EFCreateError"}) {
    Type* t = NewType(TK::Class, n);
    // Division and range errors are integer errors, as in Delphi.
    std::string low = Lower(n);
    t->Parent = low == "edivbyzero" || low == "erangeerror" ? P->Classes["einterror"] : tException;
    type(n, t);
    P->Classes[Lower(n)] = t;
  }
  Type* iunk = NewType(TK::Intf, "IUnknown");
  type("IUnknown", iunk);
  type("IInterface", iunk);
  // Standard constants.
  auto cnst = [&](const char* name, Type* t, Value v) { Cur->Map[Lower(name)] = Sym{Sym::Const, t, 0, 0, false, std::move(v), {}, In::Length}; };
  cnst("True", tBool, Value::Bool(true));
  cnst("False", tBool, Value::Bool(false));
  cnst("MaxInt", tInt, Value::Int(2147483647));
  cnst("MaxLongInt", tInt, Value::Int(2147483647));
  cnst("Pi", tFloat, Value::Float(3.14159265358979323846));
  cnst("erCustomError", tInt, Value::Int(19));
  Value nullV = Value::Null();
  cnst("Null", tVariant, nullV);
  cnst("Unassigned", tVariant, Value());
  {
    // TReplaceFlags for StringReplace.
    Type* e = NewType(TK::Enum, "TReplaceFlag");
    e->EnumNames = {"rfReplaceAll", "rfIgnoreCase"};
    e->High = 1;
    type("TReplaceFlag", e);
    cnst("rfReplaceAll", e, Value::Int(0));
    cnst("rfIgnoreCase", e, Value::Int(1));
    Type* s = NewType(TK::Set, "TReplaceFlags");
    s->Elem = e;
    type("TReplaceFlags", s);
    // TStringList.Duplicates.
    Type* d = NewType(TK::Enum, "TDuplicates");
    d->EnumNames = {"dupIgnore", "dupAccept", "dupError"};
    d->High = 2;
    type("TDuplicates", d);
    for (int64_t i = 0; i < 3; ++i) cnst(d->EnumNames[static_cast<size_t>(i)].c_str(), d, Value::Int(i));
  }
  struct I {
    const char* N;
    In Id;
  };
  for (const I& i : {I{"Length", In::Length}, I{"SetLength", In::SetLength}, I{"GetArrayLength", In::Length},
                     I{"SetArrayLength", In::SetLength}, I{"High", In::High}, I{"Low", In::Low}, I{"Inc", In::Inc},
                     I{"Dec", In::Dec}, I{"Ord", In::Ord}, I{"Chr", In::Chr}, I{"Succ", In::Succ}, I{"Pred", In::Pred},
                     I{"Copy", In::Copy}, I{"Delete", In::Delete}, I{"Insert", In::Insert}, I{"Pos", In::Pos},
                     I{"Assigned", In::Assigned}, I{"Abs", In::Abs}, I{"Sqr", In::Sqr}, I{"Min", In::Min},
                     I{"Max", In::Max}, I{"Write", In::Write}, I{"Writeln", In::Writeln}, I{"Include", In::Include},
                     I{"Exclude", In::Exclude}, I{"Trunc", In::Trunc}, I{"Round", In::Round},
                     I{"ExceptionMessage", In::ExceptionMessage}, I{"GetExceptionMessage", In::ExceptionMessage},
                     I{"ExceptionParam", In::ExceptionMessage}, I{"RaiseException", In::RaiseException},
                     I{"Random", In::Random}, I{"SizeOf", In::SizeOf}, I{"ExceptionClassName", In::ExceptionClassName}})
    Cur->Map[Lower(i.N)] = Sym{Sym::Intr, nullptr, 0, 0, false, Value(), {}, i.Id};
}

// The standard scope with the host's declarations applied (the standard
// functions first, then the host's, in their order).
void Compiler::DeclareHost(const std::vector<HostDecl>* decls) {
  PushScope();
  DeclareStandard();
  for (const BuiltinDecl& b : StandardFunctions()) {
    HostDecl d;
    d.K = HostDecl::Function;
    d.Text = b.Decl;
    ApplyHostDecl(d);
  }
  for (const StandardClass& sc : StandardClasses()) {
    HostDecl d;
    d.K = HostDecl::Interface;
    d.Name = sc.Name;
    d.Parent = sc.Parent;
    d.GUID = sc.GUID;
    d.Operations = sc.Operations;
    ApplyHostDecl(d);
    Type* t = FindType(Lower(sc.Name));
    if (t->Parent) t->Props = t->Parent->Props;
    t->Props.insert(t->Props.end(), sc.Props.begin(), sc.Props.end());
    t->Construct = sc.Construct;
  }
  if (decls)
    for (const HostDecl& d : *decls) ApplyHostDecl(d);
}

// The standard scope and the host's declarations, read once for every
// distinct list of declarations and then shared by the programs compiled
// against it, on any thread: nothing changes it after it is made. Programs
// reach their host functions through Program::HostFunctions, so one set
// serves every script that declares the same texts.
struct HostSet {
  Program Base;  // the types, routines and nodes of the declarations
  std::unique_ptr<Scope> Standard;
  StdTypes Types{};
  std::vector<std::string> Rejected;
  std::vector<HostDecl> Decls;  // what it was made from, without the functions
  size_t Hash = 0;
};

size_t HashDecls(const std::vector<HostDecl>* decls) {
  size_t h = 0;
  const auto mix = [&h](size_t v) { h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
  const std::hash<std::string> text;
  if (!decls) return h;
  for (const HostDecl& d : *decls) {
    mix(static_cast<size_t>(d.K));
    mix(text(d.Name));
    mix(text(d.Text));
    mix(text(d.Parent));
    mix(text(d.GUID));
    for (const std::string& op : d.Operations) mix(text(op));
    mix(static_cast<size_t>(d.V.k));
    mix(static_cast<size_t>(d.V.i));
    mix(text(d.V.s));
  }
  return h;
}

bool SameDecl(const HostDecl& a, const HostDecl& b) {
  return a.K == b.K && a.Name == b.Name && a.Text == b.Text && a.Parent == b.Parent && a.GUID == b.GUID &&
         a.Operations == b.Operations && a.V.k == b.V.k && a.V.i == b.V.i && a.V.s == b.V.s && a.V.o == b.V.o;
}

bool SameDecls(const HostSet& set, size_t hash, const std::vector<HostDecl>* decls) {
  const size_t n = decls ? decls->size() : 0;
  if (set.Hash != hash || set.Decls.size() != n) return false;
  for (size_t i = 0; i < n; ++i)
    if (!SameDecl(set.Decls[i], (*decls)[i])) return false;
  return true;
}

std::shared_ptr<const HostSet> MakeHostSet(const std::vector<HostDecl>* decls, size_t hash) {
  auto set = std::make_shared<HostSet>();
  Compiler c;
  c.P = &set->Base;
  c.DeclareHost(decls);
  set->Standard = std::move(c.ScopeStore.front());
  set->Standard->Parent = nullptr;
  set->Types = c;
  set->Rejected = std::move(c.Rejected);
  set->Hash = hash;
  if (decls) {
    set->Decls.reserve(decls->size());
    for (const HostDecl& d : *decls) {
      set->Decls.push_back(d);
      set->Decls.back().Fn = nullptr;
    }
  }
  return set;
}

// The few latest sets are kept: the program's scripts all declare the same.
std::shared_ptr<const HostSet> SharedHostSet(const std::vector<HostDecl>* decls) {
  constexpr size_t kKept = 8;
  // Never destroyed: a script thread may still compile at the program's end.
  static std::mutex& lock = *new std::mutex;
  static std::vector<std::shared_ptr<const HostSet>>& kept =
      *new std::vector<std::shared_ptr<const HostSet>>;  // the latest used first
  const size_t hash = HashDecls(decls);
  const auto find = [&]() -> std::shared_ptr<const HostSet> {
    for (size_t i = 0; i < kept.size(); ++i)
      if (SameDecls(*kept[i], hash, decls)) {
        std::shared_ptr<const HostSet> set = kept[i];
        kept.erase(kept.begin() + static_cast<std::ptrdiff_t>(i));
        kept.insert(kept.begin(), set);
        return set;
      }
    return nullptr;
  };
  {
    std::lock_guard guard(lock);
    if (auto set = find()) return set;
  }
  // Made outside the lock; when another thread made the same meanwhile,
  // theirs is kept and used.
  std::shared_ptr<const HostSet> made = MakeHostSet(decls, hash);
  std::lock_guard guard(lock);
  if (auto set = find()) return set;
  kept.insert(kept.begin(), made);
  if (kept.size() > kKept) kept.pop_back();
  return made;
}

void Compiler::Run(const CompileInput& in) {
  std::shared_ptr<const HostSet> host = SharedHostSet(in.Decls);
  static_cast<StdTypes&>(*this) = host->Types;
  P->ExceptionClass = host->Base.ExceptionClass;
  P->ObjectClass = host->Base.ObjectClass;
  P->Classes = host->Base.Classes;
  Rejected = host->Rejected;
  P->HostFunctions.reserve(StandardFunctions().size() + (in.Decls ? in.Decls->size() : 0));
  for (const BuiltinDecl& b : StandardFunctions()) P->HostFunctions.push_back(b.Fn);
  if (in.Decls)
    for (const HostDecl& d : *in.Decls)
      if (d.K == HostDecl::Function) P->HostFunctions.push_back(d.Fn);
  P->Host = host;
  // The script's own global scope, over the shared standard scope (only
  // read from here on), may hide host names.
  PushScope();
  Cur->Parent = host->Standard.get();
  LexResult lx = Tokenize(*in.Source, in.Defines, in.Includes ? *in.Includes : Script::IncludeHandler());
  Files = lx.Files;
  for (CompileMessage& m : lx.Errors) Msgs.push_back(std::move(m));
  Toks = &lx.Tokens;
  Pos = 0;
  auto* main = New<Block>();
  P->Main = main;
  try {
    if (AcceptKw("program")) {
      try {
        ExpectIdent();
        ExpectSym(";");
      } catch (const SyntaxError&) {
        SkipTo({"begin", "var", "const", "type", "procedure", "function"});
      }
    }
    ParseDeclarations(false);
    if (IsKw("begin")) {
      Next();
      Block* b = ParseStatementList({"end"});
      main->List = b->List;
      ExpectKw("end");
      if (!AcceptSym(".")) Fail("'.' expected but " + Describe(Tk()) + " found");
    } else if (AcceptKw("end")) {
      if (!AcceptSym(".")) Fail("'.' expected but " + Describe(Tk()) + " found");
    }
    if (Tk().Type != TT::End) Fail("Unexpected " + Describe(Tk()) + " after the end of the script");
  } catch (const SyntaxError&) {
  } catch (const FatalError&) {
  }
  for (auto& r : P->Routines)
    if (r->IsForward && !r->Defined && r->HostSlot < 0) {
      Token t;
      t.Row = r->Row;
      t.Col = r->Col;
      try {
        Message(t, "Unsatisfied forward declaration '" + r->Name + "'");
      } catch (const FatalError&) {
      }
    }
}

#include "scriptengine/Intrinsics.inc"

}  // namespace

CompileOutput CompileProgram(const CompileInput& iInput) {
  CompileOutput out;
  out.Prog = std::make_unique<Program>();
  Compiler c;
  c.P = out.Prog.get();
  c.Run(iInput);
  out.Messages = std::move(c.Msgs);
  out.Rejected = std::move(c.Rejected);
  return out;
}

}  // namespace tessaron::scriptengine
