// The compiler's state and its operations, shared by the files of its
// stages. The text is read into tokens by Lexer.cpp; the compiler makes one
// pass over them, resolving every name as it goes (Pascal declares before
// use) and building typed nodes:
//   CompilerScan.cpp          the token stream: expectations, messages,
//                             recovery after an error, declaration texts
//   CompilerTypes.cpp         types: their declarations, compatibility,
//                             conversions and casts
//   CompilerParse.cpp         expressions
//   CompilerStatements.cpp    statements
//   CompilerDeclarations.cpp  scopes, variables, constants, types and routines
//   CompilerCode.cpp          the nodes of operators, calls and properties
//   CompilerIntrinsics.cpp    the routines the compiler builds in
//   Compiler.cpp              the standard scope, host declarations and the
//                             compilation as a whole
#pragma once

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "scriptengine/Program.h"

namespace tessaron::scriptengine::compiler {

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

inline std::string Lower(std::string s) {
  for (char& ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return s;
}

// Never freed: a script thread may still be compiling while the program's
// static objects go at its end.
inline const std::unordered_set<std::string>& Reserved() {
  static const auto& words = *new std::unordered_set<std::string>{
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

  Type* NewType(TK k, const std::string& name = {});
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

  void Message(const Token& t, const std::string& text);
  [[noreturn]] void Fail(const std::string& text);
  [[noreturn]] void Fail(const Token& t, const std::string& text);
  std::string Describe(const Token& t) const;
  void ExpectSym(const char* s);
  void ExpectKw(const char* k);
  std::string ExpectIdent();
  // "a, b, c :": the names with their tokens, the colon taken.
  std::vector<std::pair<std::string, Token>> ExpectNamesAndColon();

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

  Expr* ErrExpr();
  Expr* Const(Value v, Type* t);

  void PushScope();
  void PopScope() { Cur = Cur->Parent; }

  void Declare(const Token& at, const std::string& name, Sym s);
  const Sym* Find(const std::string& low) const;
  Type* FindType(const std::string& low) const;

  int NewSlot(Type* t, bool isRef = false);

  Expr* VarRef(const Sym& s, const Token& at);

  // Whether the storage an expression names may be changed: not a const
  // parameter, nor a field, static array element or character of one.
  std::unordered_set<const Expr*> ReadOnlyVars;
  bool Writable(const Expr* e) const;

  // ---- Types ------------------------------------------------------------

  static bool IsNumeric(const Type* t) { return t->K == TK::Int || t->K == TK::Float; }
  static bool IsStrLike(const Type* t) { return t->K == TK::Str || t->K == TK::Char; }
  static bool IsErr(const Type* t) { return t->K == TK::Error; }

  bool IntfDerives(const Type* from, const Type* to) const;
  bool SameSignature(const Signature& a, const Signature& b) const;
  bool TypesEqual(const Type* a, const Type* b) const;

  // Whether a value of type `from` can be given where `to` is expected.
  bool CanCoerce(const Expr* e, const Type* to) const;

  Expr* Coerce(Expr* e, Type* to, const Token& at);
  template <class N>
  N* Last() {
    return static_cast<N*>(P->Nodes.back().get());
  }

  Type* ArrayOf(Type* elem);

  std::string TypeName(const Type* t) const;

  // Values a variable of the type holds when it is made.
  static int64_t Cells(const Type* t);

  // A range type "1..10", "'a'..'z'" or an ordinal type name.
  bool OrdinalRange(Type* t, int64_t& lo, int64_t& hi);

  Type* ParseType(const std::string& name = {});

  // "lo..hi" with constant ordinals; the type of the bounds.
  Type* RangeType(const std::string& name);

  Type* ParseRangeOrOrdinal(int64_t& lo, int64_t& hi);

  void ParseParams(Signature& sig);

  // ---- Expressions ------------------------------------------------------

  Expr* Fold(Expr* e);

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

  Expr* Binary(Op op, Expr* a, Expr* b, const Token& at);

  // The width of an integer operation: Int64 when either operand is 64-bit;
  // Cardinal when one operand is a Cardinal and the other unsigned too (a
  // Byte, a Word, another Cardinal or a constant of Cardinal's range); a
  // Cardinal with a signed operand widens to Int64; everything else is
  // Integer, the narrower types included.
  IW IntWidth(const Expr* a, const Expr* b) const;
  Type* IntWidthType(IW w) const { return w == IW::S64 ? tInt64 : w == IW::U32 ? tCardinal : tInt; }
  template <Op O>
  Expr* NewIntBin(IW w, Expr* a, Expr* b) {
    Expr* r;
    if constexpr (O == Op::Add || O == Op::Sub)
      if (LocalAndConst(a, b)) {
        r = w == IW::S32   ? static_cast<Expr*>(New<IntBin<O, IW::S32, true>>(a, b))
            : w == IW::U32 ? static_cast<Expr*>(New<IntBin<O, IW::U32, true>>(a, b))
                           : static_cast<Expr*>(New<IntBin<O, IW::S64, true>>(a, b));
        r->T = IntWidthType(w);
        return r;
      }
    r = w == IW::S32   ? static_cast<Expr*>(New<IntBin<O, IW::S32>>(a, b))
        : w == IW::U32 ? static_cast<Expr*>(New<IntBin<O, IW::U32>>(a, b))
                       : static_cast<Expr*>(New<IntBin<O, IW::S64>>(a, b));
    r->T = IntWidthType(w);
    return r;
  }
  // Integer comparisons, a variable with a constant read in place.
  template <bool LC>
  Expr* NewIntCmp(Op op, Expr* a, Expr* b) {
    switch (op) {
      case Op::Eq: return New<IntCmp<Op::Eq, LC>>(a, b);
      case Op::Ne: return New<IntCmp<Op::Ne, LC>>(a, b);
      case Op::Lt: return New<IntCmp<Op::Lt, LC>>(a, b);
      case Op::Le: return New<IntCmp<Op::Le, LC>>(a, b);
      case Op::Gt: return New<IntCmp<Op::Gt, LC>>(a, b);
      default: return New<IntCmp<Op::Ge, LC>>(a, b);
    }
  }
  Expr* MakeIntCmp(Op op, Expr* a, Expr* b) {
    return LocalAndConst(a, b) ? NewIntCmp<true>(op, a, b) : NewIntCmp<false>(op, a, b);
  }

  Expr* BinaryNode(Op op, Expr* a, Expr* b, const Token& at);

  Expr* ParseExpr();

  Expr* IsCheck(Expr* a, Type* cls, const Token& at);

  Expr* ParseSimple();

  Expr* Negate(Expr* a, const Token& at);

  Expr* ParseTerm();

  Expr* ParseFactor();

  Expr* RoutineValue(Routine* r, const Token& at);

  // Arguments in parentheses, with knowledge of the routine's parameters.
  std::vector<std::pair<Expr*, Token>> ParseArgs(const Signature* sig);

  bool ArgsFit(const Signature& sig, const std::vector<std::pair<Expr*, Token>>& args);

  // Builds the argument list; false (with a message) when it does not fit.
  bool BindArgs(const Signature& sig, std::vector<std::pair<Expr*, Token>>& args, std::vector<Arg>& out, const Token& at,
                const std::string& name);

  Routine* CurrentFunctionNamed(const std::string& low);

  Expr* CallRoutine(const std::vector<Routine*>& rs, std::vector<std::pair<Expr*, Token>>& args, const Token& at);

  // The routine whose result an assignment to its name sets.
  Routine* EnclosingFunction(const std::vector<Routine*>& rs);

  Expr* ParseIdent();

  Expr* TypeUse(Type* t, const Token& at);


  Expr* CastTo(Expr* e, Type* t, const Token& at);

  Expr* IntfCall(Expr* obj, Type* it, const Method& m, const Token& at);

  // A property of a standard class: reading it calls its getter (with the
  // index of an indexed property); an assignment calls its setter.
  struct PropGet : CallIntf {
    Expr* Self = nullptr;
    Type* Owner = nullptr;
    const Property* P = nullptr;
    Expr* Index = nullptr;
    Token At;
  };
  const Method* MethodNamed(const Type* t, const std::string& low) const;
  Expr* PropertyRead(Expr* obj, Type* t, const Property& p, const Token& at);
  Stmt* PropertyWrite(PropGet* g, Expr* rhs, const Token& at, const Token& rt);

  Expr* Postfix(Expr* e);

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

  void SkipTo(std::initializer_list<const char*> stops);

  // ---- Host declarations ------------------------------------------------

  bool WithTokens(const std::string& text, const std::function<void()>& fn);

  // "Function GetCount : integer", "Procedure SetX( iValue : integer)".
  bool ParseHeader(std::string& name, Signature& sig);

  void ApplyHostDecl(const HostDecl& d);
  void DeclareStandard();
  void DeclareHost(const std::vector<HostDecl>* decls);
  void Run(const CompileInput& in);
};

}  // namespace tessaron::scriptengine::compiler
