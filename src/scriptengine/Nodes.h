// The executable nodes. The compiler picks a node by the static types of its
// operands, so integer, float and string work runs through typed paths;
// only Variants decide at run time.
#pragma once

#include <cmath>
#include <cstring>

#include "scriptengine/Internal.h"

namespace tessaron::scriptengine {

using ExprP = Expr*;
using StmtP = Stmt*;

// The slot's integer field carries a pointer to the caller's Value, so that Value must stay where
// it is for as long as the slot is used.
inline Value* RefSlot(Value& v) { return reinterpret_cast<Value*>(static_cast<intptr_t>(v.i)); }

// The typed reads and the storage of an operand, in place where it is a
// variable of the frame or the globals or a constant.
inline int64_t IntOf(Expr* e, Ctx& c) {
  // Slots are read through i with no look at their kind, so this is meant for operands whose
  // static type is stored as an integer. A float constant is truncated toward zero: -2.7 gives -2.
  switch (e->Dir) {
    case Direct::Local: return c.Cur->Slots[e->DirSlot].i;
    case Direct::Global: return c.Globals->Slots[e->DirSlot].i;
    case Direct::IntConst: return e->DirInt;
    case Direct::FloatConst: return static_cast<int64_t>(e->DirFloat);
    default: return e->EvalInt(c);
  }
}
// Unlike IntOf this checks the kind of a slot, since it may hold an integer where a float is
// wanted; a slot with integer 3 reads as 3.0.
inline double FloatOf(Expr* e, Ctx& c) {
  const Value* v;
  switch (e->Dir) {
    case Direct::Local: v = &c.Cur->Slots[e->DirSlot]; break;
    case Direct::Global: v = &c.Globals->Slots[e->DirSlot]; break;
    case Direct::IntConst: return static_cast<double>(e->DirInt);
    case Direct::FloatConst: return e->DirFloat;
    default: return e->EvalFloat(c);
  }
  return v->k == VK::Float ? v->d : static_cast<double>(v->i);
}
// The address is good only while the storage stays put, so take it after evaluating anything that
// could run script code. For an element of a flat array the default path yields a copy, not the
// cell.
inline Value* RefOf(Expr* e, Ctx& c) {
  switch (e->Dir) {
    case Direct::Local: return &c.Cur->Slots[e->DirSlot];
    case Direct::Global: return &c.Globals->Slots[e->DirSlot];
    default: return e->Ref(c);
  }
}

// ---- Constants and variables ------------------------------------------

struct ConstExpr : Expr {
  Value V;
  // Each kind other than Float is marked IntConst, strings too. Text constants must therefore be
  // read through EvalStr or Eval, as DirInt holds just their integer field.
  explicit ConstExpr(Value v) : V(std::move(v)) {
    IsConst = true;
    if (V.k != VK::Float) {
      Dir = Direct::IntConst;
      DirInt = V.i;
    } else {
      Dir = Direct::FloatConst;
      DirFloat = V.d;
    }
  }
  Value Eval(Ctx&) override { return V; }
  int64_t EvalInt(Ctx&) override { return V.k == VK::Float ? static_cast<int64_t>(V.d) : V.i; }
  double EvalFloat(Ctx&) override { return V.k == VK::Float ? V.d : static_cast<double>(V.i); }
  bool EvalBool(Ctx&) override { return V.i != 0; }
  std::string EvalStr(Ctx&) override { return V.k == VK::Str ? V.s : ToStr(V); }
};

// A variable in the current routine's frame.
struct LocalVar : Expr {
  int Slot;
  // Setting Dir and DirSlot lets IntOf, FloatOf and RefOf reach the slot without a virtual call.
  // Slot and DirSlot must stay equal, or the two paths would read different variables.
  explicit LocalVar(int s) : Slot(s) {
    Dir = Direct::Local;
    DirSlot = s;
  }
  // c.Cur is looked up at each evaluation, so in a recursive routine the same node reads the frame
  // of the call now running.
  Value* Ref(Ctx& c) override { return &c.Cur->Slots[Slot]; }
  bool IsLValue() const override { return true; }
  Value Eval(Ctx& c) override { return c.Cur->Slots[Slot]; }
  int64_t EvalInt(Ctx& c) override { return c.Cur->Slots[Slot].i; }
  double EvalFloat(Ctx& c) override {
    const Value& v = c.Cur->Slots[Slot];
    return v.k == VK::Float ? v.d : static_cast<double>(v.i);
  }
  bool EvalBool(Ctx& c) override { return c.Cur->Slots[Slot].i != 0; }
  std::string EvalStr(Ctx& c) override { return ToStr(c.Cur->Slots[Slot]); }
};

// Works like LocalVar but goes to the globals frame, whichever routine is running.
struct GlobalVar : Expr {
  int Slot;
  explicit GlobalVar(int s) : Slot(s) {
    Dir = Direct::Global;
    DirSlot = s;
  }
  Value* Ref(Ctx& c) override { return &c.Globals->Slots[Slot]; }
  bool IsLValue() const override { return true; }
  Value Eval(Ctx& c) override { return c.Globals->Slots[Slot]; }
  int64_t EvalInt(Ctx& c) override { return c.Globals->Slots[Slot].i; }
  double EvalFloat(Ctx& c) override {
    const Value& v = c.Globals->Slots[Slot];
    return v.k == VK::Float ? v.d : static_cast<double>(v.i);
  }
  bool EvalBool(Ctx& c) override { return c.Globals->Slots[Slot].i != 0; }
  std::string EvalStr(Ctx& c) override { return ToStr(c.Globals->Slots[Slot]); }
};

// A variable of an enclosing routine, or a var parameter (the slot holds
// the address of the caller's storage).
struct FarVar : Expr {
  int Levels;  // frames up the static chain; -1: the globals
  int Slot;
  bool IsRef;
  // Dir is left at its default on purpose of correctness: the direct paths know neither the walk
  // up the frames nor the indirection, so reads must go through the virtual methods.
  FarVar(int l, int s, bool r) : Levels(l), Slot(s), IsRef(r) {}
  // Levels 2 follows Parent twice from the current frame; Levels 0 with IsRef is a var parameter
  // of the running routine itself. For a reference the slot is followed once more to the caller's
  // storage.
  Value* Ref(Ctx& c) override {
    Frame* f = Levels < 0 ? c.Globals : c.Cur;
    for (int l = 0; l < Levels; ++l) f = f->Parent;
    Value* v = &f->Slots[Slot];
    return IsRef ? RefSlot(*v) : v;
  }
  bool IsLValue() const override { return true; }
  Value Eval(Ctx& c) override { return *Ref(c); }
  int64_t EvalInt(Ctx& c) override { return Ref(c)->i; }
  double EvalFloat(Ctx& c) override {
    const Value& v = *Ref(c);
    return v.k == VK::Float ? v.d : static_cast<double>(v.i);
  }
  bool EvalBool(Ctx& c) override { return Ref(c)->i != 0; }
  std::string EvalStr(Ctx& c) override { return ToStr(*Ref(c)); }
};

// An expression whose value is a copy for a record or static array.
struct CloneExpr : Expr {
  ExprP E;
  explicit CloneExpr(ExprP e) : E(e) {}
  Value Eval(Ctx& c) override {
    // A Value holds its record or array through a shared pointer, so a plain copy would let both
    // variables change the same contents. T, the node's static type, must be set for CloneValue.
    if (E->IsLValue()) return CloneValue(*E->Ref(c), T);
    return E->Eval(c);  // a fresh value already
  }
};

// Reads or addresses one field of a record. The field can be written in place only if the record
// itself has storage.
struct FieldExpr : Expr {
  ExprP Base;
  int Index;
  FieldExpr(ExprP b, int i) : Base(b), Index(i) {}
  bool IsLValue() const override { return Base->IsLValue(); }
  Value* Ref(Ctx& c) override {
    Value* b = Base->Ref(c);
    if (!b) return nullptr;
    // Index is used unchecked; it must lie within the fields of the record's object.
    return &static_cast<AggObj*>(b->o.get())->v[static_cast<size_t>(Index)];
  }
  Value Eval(Ctx& c) override {
    if (Base->IsLValue()) return *Ref(c);
    // b keeps a temporary record alive while the field is copied out, which is why the result is a
    // value here and not an address.
    Value b = Base->Eval(c);
    return static_cast<AggObj*>(b.o.get())->v[static_cast<size_t>(Index)];
  }
  int64_t EvalInt(Ctx& c) override {
    if (Base->IsLValue()) return Ref(c)->i;
    return ToInt(Eval(c));
  }
};

struct ArrayIndexExpr : Expr {
  ExprP Base;
  ExprP Index;
  // Asked once at construction, so each access saves a virtual call.
  bool BaseIsLValue;
  ArrayIndexExpr(ExprP b, ExprP i) : Base(b), Index(i), BaseIsLValue(b->IsLValue()) {}
  bool IsLValue() const override { return true; }
  static Value* Elem(Value* b, int64_t i) {
    AggObj* a = static_cast<AggObj*>(b->o.get());
    if (!a) RaiseError("Out Of Range");
    // The unsigned subtraction lets one comparison cover both ends. With low 1, index 3 gives cell
    // 2, while index 0 wraps to the largest 64-bit number and fails the size test.
    uint64_t k = static_cast<uint64_t>(i) - static_cast<uint64_t>(a->low);
    if (k >= a->v.size()) RaiseError("Out Of Range");
    return &a->v[k];
  }
  Value* Ref(Ctx& c) override {
    // The index comes first because it may call script code that resizes the array; an element
    // address taken earlier could then dangle.
    int64_t i = IntOf(Index, c);
    if (BaseIsLValue) return Elem(RefOf(Base, c), i);
    // An element of a function result (a dynamic array shares its storage).
    Tmp = Base->Eval(c);
    // The address points into the array held by Tmp, so it outlives this call but not the next
    // evaluation of the same node.
    return Elem(&Tmp, i);
  }
  Value Eval(Ctx& c) override { return *Ref(c); }
  int64_t EvalInt(Ctx& c) override { return Ref(c)->i; }
  double EvalFloat(Ctx& c) override {
    Value* v = Ref(c);
    return v->k == VK::Float ? v->d : static_cast<double>(v->i);
  }
  std::string EvalStr(Ctx& c) override { return ToStr(*Ref(c)); }
  Value Tmp;
};

// An element of a flat dynamic array.
struct FlatIndexExpr : Expr {
  ExprP Base;
  ExprP Index;
  bool BaseIsLValue;
  // Tells which member of a cell is in use: d for Float, i for the rest. The reads and setters
  // below all choose by it.
  VK Kind;
  int64_t Low;  // the index of cell 0 (a static array's low bound)
  FlatIndexExpr(ExprP b, ExprP i, VK k, int64_t low = 0)
      : Base(b), Index(i), BaseIsLValue(b->IsLValue()), Kind(k), Low(low) {
    // Neither Local nor Global, so the helpers use the virtual reads and the assignments use the
    // setters instead of writing through Ref.
    Dir = Direct::Flat;
  }
  bool IsLValue() const override { return true; }
  // The element's cell; oKeep (when given) holds the array, whose cell k is.
  [[gnu::always_inline]] FlatObj::Cell* Locate(Ctx& c, std::shared_ptr<Obj>* oKeep = nullptr, size_t* oIndex = nullptr) {
    // Evaluated before the array is looked up, since the index may run code that replaces or
    // resizes it. An index below Low wraps to a huge number: Low 1 and index 0 fail the size test.
    const uint64_t i = static_cast<uint64_t>(IntOf(Index, c)) - static_cast<uint64_t>(Low);
    FlatObj* a;
    if (BaseIsLValue) {
      Value* b = RefOf(Base, c);
      a = static_cast<FlatObj*>(b->o.get());
      // Sharing ownership keeps the array alive for the caller even if the variable is given
      // another array meanwhile.
      if (oKeep) *oKeep = b->o;
    } else {
      // Held keeps an array returned by a function alive, as the cell pointer handed back points
      // into it.
      Held = Base->Eval(c);
      a = static_cast<FlatObj*>(Held.o.get());
      if (oKeep) *oKeep = Held.o;
    }
    // An unset array is treated like an empty one: each index is out of range.
    if (!a || i >= a->v.size()) RaiseError("Out Of Range");
    if (oIndex) *oIndex = static_cast<size_t>(i);
    return &a->v[static_cast<size_t>(i)];
  }
  int64_t EvalInt(Ctx& c) override {
    FlatObj::Cell* e = Locate(c);
    return Kind == VK::Float ? static_cast<int64_t>(e->d) : e->i;
  }
  double EvalFloat(Ctx& c) override {
    FlatObj::Cell* e = Locate(c);
    return Kind == VK::Float ? e->d : static_cast<double>(e->i);
  }
  bool EvalBool(Ctx& c) override { return Locate(c)->i != 0; }
  Value Eval(Ctx& c) override {
    FlatObj::Cell* e = Locate(c);
    // Cells carry bare numbers, so the kind is put back here from the node; a Bool cell counts as
    // true for a nonzero i.
    if (Kind == VK::Float) return Value::Float(e->d);
    if (Kind == VK::Bool) return Value::Bool(e->i != 0);
    return Value::Int(e->i);
  }
  std::string EvalStr(Ctx& c) override { return ToStr(Eval(c)); }
  // A copy: writers assign through the setters below.
  Value* Ref(Ctx& c) override {
    Tmp = Eval(c);
    return &Tmp;
  }
  void SetInt(Ctx& c, int64_t v) override {
    FlatObj::Cell* e = Locate(c);
    // An integer stored into a Float array must be converted and put into d; written to i it would
    // be read back wrongly by EvalFloat.
    if (Kind == VK::Float) e->d = static_cast<double>(v);
    else e->i = v;
  }
  void SetFloat(Ctx& c, double v) override {
    FlatObj::Cell* e = Locate(c);
    if (Kind == VK::Float) e->d = v;
    else e->i = static_cast<int64_t>(v);
  }
  void Set(Ctx& c, Value v) override {
    if (Kind == VK::Float) {
      const double d = ToFloat(v);
      Locate(c)->d = d;
    } else {
      // Bools are stored as exactly 0 or 1, whatever the source value was.
      const int64_t i = Kind == VK::Bool ? (ToBool(v) ? 1 : 0) : ToInt(v);
      Locate(c)->i = i;
    }
  }
  Value Held, Tmp;
};

// A variable argument that is an element of a flat array: the callee works
// on a copy, written back to the same element (while the array still has
// it) when the call returns.
struct FlatWriteBack {
  // Owning the array here means it survives the call even if the script assigns another one to the
  // variable; the write-back then goes to the original array.
  std::shared_ptr<Obj> Arr;
  // Cell number counted from 0, with the low bound already taken off.
  size_t K = 0;
  Value V;
  // Must run before the call, and e must be a FlatIndexExpr since the cast is not checked. The
  // index is evaluated just once here, so Store hits the same element even if the callee changed
  // the index variable.
  void Load(Ctx& c, Expr* e) {
    static_cast<FlatIndexExpr*>(e)->Locate(c, &Arr, &K);
    V = static_cast<FlatObj*>(Arr.get())->Get(K);
  }
  void Store() {
    auto* a = static_cast<FlatObj*>(Arr.get());
    // If the callee shortened the array so that the element is gone, the value is dropped without
    // an error.
    if (K < a->v.size()) a->Put(K, V);
  }
};

// An array of simple elements given where an array of const is expected.
struct BoxArrayExpr : Expr {
  ExprP E;
  explicit BoxArrayExpr(ExprP e) : E(e) {}
  Value Eval(Ctx& c) override;
};

int64_t Utf16Length(const std::string& s);
// The character at a 1-based position; UTF-16 positions for Unicode strings.
int64_t StrCharAt(const std::string& s, int64_t i, bool unicode);

struct StrIndexExpr : Expr {
  ExprP Base;
  ExprP Index;
  bool Unicode;
  StrIndexExpr(ExprP b, ExprP i, bool u) : Base(b), Index(i), Unicode(u) {}
  int64_t EvalInt(Ctx& c) override {
    int64_t i = Index->EvalInt(c);
    // A string with storage is read in place, sparing a copy of the whole text for each character.
    if (Base->IsLValue()) return StrCharAt(Base->Ref(c)->s, i, Unicode);
    return StrCharAt(Base->EvalStr(c), i, Unicode);
  }
  // A character travels as an integer code, not as a string.
  Value Eval(Ctx& c) override { return Value::Int(EvalInt(c)); }
};

// ---- Conversions --------------------------------------------------------

std::string CharToString(int64_t code);

struct IntToFloatExpr : Expr {
  ExprP E;
  explicit IntToFloatExpr(ExprP e) : E(e) {}
  // Goes by way of IntOf, so it expects an operand stored as an integer.
  Value Eval(Ctx& c) override { return Value::Float(static_cast<double>(IntOf(E, c))); }
  double EvalFloat(Ctx& c) override { return static_cast<double>(IntOf(E, c)); }
};
// Needed wherever a character meets a string, because a Char is held as its number: 65 becomes
// "A".
struct CharToStrExpr : Expr {
  ExprP E;
  explicit CharToStrExpr(ExprP e) : E(e) {}
  Value Eval(Ctx& c) override { return Value::Str(CharToString(E->EvalInt(c))); }
  std::string EvalStr(Ctx& c) override { return CharToString(E->EvalInt(c)); }
};
// Into a Variant: Chars become strings, everything else keeps its kind.
struct ToVariantExpr : Expr {
  ExprP E;
  // Decided by the compiler, since at run time a Char and an integer look the same: without this
  // flag 'A' would enter the Variant as 65.
  bool FromChar;
  ToVariantExpr(ExprP e, bool ch) : E(e), FromChar(ch) {}
  Value Eval(Ctx& c) override {
    if (FromChar) return Value::Str(CharToString(E->EvalInt(c)));
    return E->Eval(c);
  }
};
// Out of a Variant into a static type.
struct FromVariantExpr : Expr {
  ExprP E;
  TK Target;
  FromVariantExpr(ExprP e, TK t) : E(e), Target(t) {}
  Value Eval(Ctx& c) override {
    Value v = E->Eval(c);
    switch (Target) {
      case TK::Int:
      case TK::Enum:
        return Value::Int(ToInt(v));
      case TK::Char: {
        // Takes the first byte of a string, so "AB" gives 65; an empty string gives 0.
        if (v.k == VK::Str) return Value::Int(v.s.empty() ? 0 : static_cast<unsigned char>(v.s[0]));
        return Value::Int(ToInt(v));
      }
      case TK::Float:
        return Value::Float(ToFloat(v));
      case TK::Bool:
        return Value::Bool(ToBool(v));
      case TK::Str:
        return Value::Str(ToStr(v));
      default:
        return v;
    }
  }
  // Goes through Eval so that the Char case applies: a Variant holding "A" yields its code 65.
  int64_t EvalInt(Ctx& c) override { return Eval(c).i; }
  // Converts straight from the Variant without building the value for Target first.
  double EvalFloat(Ctx& c) override { return ToFloat(E->Eval(c)); }
  std::string EvalStr(Ctx& c) override { return ToStr(E->Eval(c)); }
};

// ---- Operators ----------------------------------------------------------

enum class Op : uint8_t { Add, Sub, Mul, FDiv, IDiv, Mod, And, Or, Xor, Shl, Shr, Eq, Ne, Lt, Le, Gt, Ge, In };

// The width an integer operation computes in: Integer (32-bit signed),
// Cardinal (32-bit unsigned) or Int64, each wrapping around as it does.
enum class IW : uint8_t { S64, S32, U32 };

// Cuts to the low 32 bits and widens again. For S32, 2147483648 becomes -2147483648; for U32, -1
// becomes 4294967295. Values are thus held in 64 bits with the sign their type has.
template <IW W>
inline int64_t WrapInt(int64_t v) {
  if constexpr (W == IW::S32) return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v)));
  if constexpr (W == IW::U32) return static_cast<int64_t>(static_cast<uint32_t>(static_cast<uint64_t>(v)));
  return v;
}

// A variable of the current routine and an integer constant ("n - 1",
// "i < 2"): operands read without asking what they are.
inline bool LocalAndConst(const Expr* a, const Expr* b) { return a->Dir == Direct::Local && b->Dir == Direct::IntConst; }

// With LC set the operands are read straight from DirSlot and DirInt, so such a node may be built
// only where LocalAndConst holds for A and B.
template <Op O, IW W = IW::S64, bool LC = false>
struct IntBin : Expr {
  ExprP A, B;
  IntBin(ExprP a, ExprP b) : A(a), B(b) {}
  int64_t EvalInt(Ctx& c) override {
    int64_t a, b;
    if constexpr (LC) {
      a = c.Cur->Slots[A->DirSlot].i;
      b = B->DirInt;
    } else {
      a = IntOf(A, c);
      b = IntOf(B, c);
    }
    // Sums are made unsigned because signed overflow is undefined in C++. The result is then cut
    // to the width: in S32, 2147483647 + 1 gives -2147483648.
    if constexpr (O == Op::Add) return WrapInt<W>(static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b)));
    if constexpr (O == Op::Sub) return WrapInt<W>(static_cast<int64_t>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b)));
    if constexpr (O == Op::Mul) return WrapInt<W>(static_cast<int64_t>(static_cast<uint64_t>(a) * static_cast<uint64_t>(b)));
    if constexpr (O == Op::IDiv || O == Op::Mod) {
      if constexpr (W == IW::U32) {
        // Both sides are cut to 32 bits first, so -1 counts as 4294967295 and divided by 2 gives
        // 2147483647.
        const uint32_t x = static_cast<uint32_t>(a), y = static_cast<uint32_t>(b);
        if (y == 0) RaiseError("Division by zero");
        return O == Op::IDiv ? x / y : x % y;
      } else {
        if (WrapInt<W>(b) == 0) RaiseError("Division by zero");
        // Taken apart because the smallest 64-bit integer divided by -1 overflows, which is
        // undefined and stops the program on common processors. The unsigned negation wraps
        // instead, and the remainder is 0.
        if (b == -1) return O == Op::IDiv ? WrapInt<W>(static_cast<int64_t>(0 - static_cast<uint64_t>(a))) : 0;
        // Division truncates toward zero and the remainder takes the sign of the dividend: -7
        // gives -3 and -1 for a divisor of 2.
        return O == Op::IDiv ? a / b : a % b;
      }
    }
    if constexpr (O == Op::And) return WrapInt<W>(a & b);
    if constexpr (O == Op::Or) return WrapInt<W>(a | b);
    if constexpr (O == Op::Xor) return WrapInt<W>(a ^ b);
    // Shift counts are taken modulo the width, as the processor does.
    if constexpr (O == Op::Shl) {
      if constexpr (W == IW::S64) return static_cast<int64_t>(static_cast<uint64_t>(a) << (b & 63));
      // In 32 bits, 1 shifted left by 33 is shifted by 33 & 31, that is by 1, and gives 2.
      return WrapInt<W>(static_cast<int64_t>(static_cast<uint64_t>(static_cast<uint32_t>(a) << (b & 31))));
    }
    if constexpr (O == Op::Shr) {
      // Shifting the unsigned value fills with zeros, so negative numbers turn positive: in S64,
      // -1 shifted right by 1 gives 9223372036854775807.
      if constexpr (W == IW::S64) return static_cast<int64_t>(static_cast<uint64_t>(a) >> (b & 63));
      return WrapInt<W>(static_cast<int64_t>(static_cast<uint32_t>(a) >> (b & 31)));
    }
    return 0;
  }
  Value Eval(Ctx& c) override { return Value::Int(EvalInt(c)); }
  double EvalFloat(Ctx& c) override { return static_cast<double>(EvalInt(c)); }
};

template <Op O>
struct FloatBin : Expr {
  ExprP A, B;
  FloatBin(ExprP a, ExprP b) : A(a), B(b) {}
  double EvalFloat(Ctx& c) override {
    // FloatOf widens integer operands, so mixed operands need no separate node.
    double a = FloatOf(A, c), b = FloatOf(B, c);
    if constexpr (O == Op::Add) return a + b;
    if constexpr (O == Op::Sub) return a - b;
    if constexpr (O == Op::Mul) return a * b;
    if constexpr (O == Op::FDiv) {
      // Raised as a script error instead of giving infinity or NaN; negative zero is caught too,
      // as it equals 0.
      if (b == 0) RaiseError("Division by zero");
      return a / b;
    }
    return 0;
  }
  Value Eval(Ctx& c) override { return Value::Float(EvalFloat(c)); }
};

// The operator is fixed at compile time, so a node holds no switch. With a NaN on either side all
// of these but Ne give false.
template <Op O, class V>
inline bool Compare(const V& a, const V& b) {
  if constexpr (O == Op::Eq) return a == b;
  if constexpr (O == Op::Ne) return a != b;
  if constexpr (O == Op::Lt) return a < b;
  if constexpr (O == Op::Le) return a <= b;
  if constexpr (O == Op::Gt) return a > b;
  if constexpr (O == Op::Ge) return a >= b;
  return false;
}

// Compares as signed 64-bit numbers. As unsigned 32-bit results are held non-negative, -1 is less
// than 4294967295 here, as the numbers suggest. LC has the same condition as in IntBin.
template <Op O, bool LC = false>
struct IntCmp : Expr {
  ExprP A, B;
  IntCmp(ExprP a, ExprP b) : A(a), B(b) {}
  bool EvalBool(Ctx& c) override {
    if constexpr (LC) return Compare<O>(c.Cur->Slots[A->DirSlot].i, B->DirInt);
    return Compare<O>(IntOf(A, c), IntOf(B, c));
  }
  Value Eval(Ctx& c) override { return Value::Bool(EvalBool(c)); }
  int64_t EvalInt(Ctx& c) override { return EvalBool(c); }
};
template <Op O>
struct FloatCmp : Expr {
  ExprP A, B;
  FloatCmp(ExprP a, ExprP b) : A(a), B(b) {}
  bool EvalBool(Ctx& c) override { return Compare<O>(FloatOf(A, c), FloatOf(B, c)); }
  Value Eval(Ctx& c) override { return Value::Bool(EvalBool(c)); }
  int64_t EvalInt(Ctx& c) override { return EvalBool(c); }
};
template <Op O>
struct StrCmp : Expr {
  ExprP A, B;
  StrCmp(ExprP a, ExprP b) : A(a), B(b) {}
  bool EvalBool(Ctx& c) override {
    // Compare in place where both sides are variables.
    if (A->IsLValue() && B->IsLValue()) return Compare<O>(A->Ref(c)->s, B->Ref(c)->s);
    // std::string compares byte by byte, so case matters and "Z" comes before "a".
    return Compare<O>(A->EvalStr(c), B->EvalStr(c));
  }
  Value Eval(Ctx& c) override { return Value::Bool(EvalBool(c)); }
  int64_t EvalInt(Ctx& c) override { return EvalBool(c); }
};

struct StrConcat : Expr {
  std::vector<ExprP> Parts;
  std::string EvalStr(Ctx& c) override {
    // Parts must hold at least one entry; the parts are evaluated from left to right.
    std::string r = Parts[0]->EvalStr(c);
    for (size_t i = 1; i < Parts.size(); ++i) {
      std::string part = Parts[i]->EvalStr(c);
      // Checked before appending, so a result over the limit is turned down before it is built.
      CheckStringLength(r.size() + part.size());
      r += part;
    }
    return r;
  }
  Value Eval(Ctx& c) override { return Value::Str(EvalStr(c)); }
};

struct BoolAnd : Expr {
  ExprP A, B;
  BoolAnd(ExprP a, ExprP b) : A(a), B(b) {}
  // B is left unevaluated when A is false, so scripts can guard the right side with the left, such
  // as a length test before an index.
  bool EvalBool(Ctx& c) override { return A->EvalBool(c) && B->EvalBool(c); }
  Value Eval(Ctx& c) override { return Value::Bool(EvalBool(c)); }
  int64_t EvalInt(Ctx& c) override { return EvalBool(c); }
};
struct BoolOr : Expr {
  ExprP A, B;
  BoolOr(ExprP a, ExprP b) : A(a), B(b) {}
  // B is evaluated only when A is false.
  bool EvalBool(Ctx& c) override { return A->EvalBool(c) || B->EvalBool(c); }
  Value Eval(Ctx& c) override { return Value::Bool(EvalBool(c)); }
  int64_t EvalInt(Ctx& c) override { return EvalBool(c); }
};
struct BoolXor : Expr {
  ExprP A, B;
  BoolXor(ExprP a, ExprP b) : A(a), B(b) {}
  // The result depends on both sides, so unlike the two operators above it evaluates both each
  // time.
  bool EvalBool(Ctx& c) override { return A->EvalBool(c) != B->EvalBool(c); }
  Value Eval(Ctx& c) override { return Value::Bool(EvalBool(c)); }
  int64_t EvalInt(Ctx& c) override { return EvalBool(c); }
};
struct BoolNot : Expr {
  ExprP A;
  explicit BoolNot(ExprP a) : A(a) {}
  bool EvalBool(Ctx& c) override { return !A->EvalBool(c); }
  Value Eval(Ctx& c) override { return Value::Bool(EvalBool(c)); }
  int64_t EvalInt(Ctx& c) override { return EvalBool(c); }
};
// "not" keeps the operand's width: unsigned operands stay unsigned.
struct IntNot : Expr {
  ExprP A;
  uint64_t Mask;  // all ones for signed operands
  IntNot(ExprP a, uint64_t m) : A(a), Mask(m) {}
  // With a mask of 0xFFFFFFFF, not 0 gives 4294967295; with all ones it gives -1.
  int64_t EvalInt(Ctx& c) override { return static_cast<int64_t>(~static_cast<uint64_t>(A->EvalInt(c)) & Mask); }
  Value Eval(Ctx& c) override { return Value::Int(EvalInt(c)); }
};
template <IW W = IW::S64>
struct IntNeg : Expr {
  ExprP A;
  explicit IntNeg(ExprP a) : A(a) {}
  // Negating the smallest value wraps back to itself: in S32, -2147483648 stays as it is.
  int64_t EvalInt(Ctx& c) override { return WrapInt<W>(static_cast<int64_t>(0 - static_cast<uint64_t>(A->EvalInt(c)))); }
  Value Eval(Ctx& c) override { return Value::Int(EvalInt(c)); }
  double EvalFloat(Ctx& c) override { return static_cast<double>(EvalInt(c)); }
};
struct FloatNeg : Expr {
  ExprP A;
  explicit FloatNeg(ExprP a) : A(a) {}
  double EvalFloat(Ctx& c) override { return -A->EvalFloat(c); }
  Value Eval(Ctx& c) override { return Value::Float(EvalFloat(c)); }
};

// Variant operators, decided by the kinds the values have at run time.
Value VariantBinary(Op op, const Value& a, const Value& b);
struct VarBin : Expr {
  Op O;
  ExprP A, B;
  VarBin(Op o, ExprP a, ExprP b) : O(o), A(a), B(b) {}
  // Both sides are evaluated before the operator is looked at, so "and" and "or" on Variants do
  // not skip the right side.
  Value Eval(Ctx& c) override { return VariantBinary(O, A->Eval(c), B->Eval(c)); }
  bool EvalBool(Ctx& c) override { return ToBool(Eval(c)); }
};

// Sets (bitmaps of 256 members).
struct SetLiteral : Expr {
  std::vector<std::pair<ExprP, ExprP>> Items;  // second: range end or null
  // Built anew at each evaluation, since the members may be variables.
  Value Eval(Ctx& c) override {
    Value r;
    r.k = VK::Set;
    r.s = EmptySet();
    for (auto& [a, b] : Items) {
      int64_t lo = a->EvalInt(c);
      int64_t hi = b ? b->EvalInt(c) : lo;
      // A range with its end below its start adds nothing: 5..3 leaves the set as it was.
      for (int64_t m = lo; m <= hi; ++m) SetAdd(r.s, m);
    }
    return r;
  }
};
struct SetBin : Expr {
  Op O;
  ExprP A, B;
  SetBin(Op o, ExprP a, ExprP b) : O(o), A(a), B(b) {}
  Value Eval(Ctx& c) override {
    Value a = A->Eval(c), b = B->Eval(c);
    // 256 members take 32 bytes. A set that was not given a value has another length; it counts as
    // empty, and the loop below may then index all 32 bytes.
    if (a.s.size() != 32) a.s = EmptySet();
    if (b.s.size() != 32) b.s = EmptySet();
    Value r;
    r.k = VK::Set;
    r.s = EmptySet();
    for (size_t i = 0; i < 32; ++i) {
      unsigned char x = static_cast<unsigned char>(a.s[i]), y = static_cast<unsigned char>(b.s[i]);
      // An operator other than Add and Sub means intersection. For the bytes 0110 and 0011, Add
      // gives 0111, Sub gives 0100 and the last case 0010.
      unsigned char z = O == Op::Add ? (x | y) : O == Op::Sub ? (x & ~y) : (x & y);
      r.s[i] = static_cast<char>(z);
    }
    return r;
  }
};
struct SetCmp : Expr {
  Op O;
  ExprP A, B;
  SetCmp(Op o, ExprP a, ExprP b) : O(o), A(a), B(b) {}
  bool EvalBool(Ctx& c) override {
    Value a = A->Eval(c), b = B->Eval(c);
    if (a.s.size() != 32) a.s = EmptySet();
    if (b.s.size() != 32) b.s = EmptySet();
    // sub stays true while a has no member missing from b, sup the other way round. For [1] and
    // [1, 2], sub is true and sup false, so Le holds while Ge and Eq do not.
    bool sub = true, sup = true;
    for (size_t i = 0; i < 32; ++i) {
      unsigned char x = static_cast<unsigned char>(a.s[i]), y = static_cast<unsigned char>(b.s[i]);
      if (x & ~y) sub = false;
      if (y & ~x) sup = false;
    }
    switch (O) {
      case Op::Eq: return sub && sup;
      case Op::Ne: return !(sub && sup);
      case Op::Le: return sub;
      case Op::Ge: return sup;
      default: return false;
    }
  }
  Value Eval(Ctx& c) override { return Value::Bool(EvalBool(c)); }
  int64_t EvalInt(Ctx& c) override { return EvalBool(c); }
};
struct InSet : Expr {
  ExprP M, S;
  InSet(ExprP m, ExprP s) : M(m), S(s) {}
  bool EvalBool(Ctx& c) override {
    // The member is evaluated before the set is touched, so a call inside it cannot invalidate the
    // reference taken next.
    int64_t m = M->EvalInt(c);
    if (S->IsLValue()) return SetHas(S->Ref(c)->s, m);
    return SetHas(S->Eval(c).s, m);
  }
  Value Eval(Ctx& c) override { return Value::Bool(EvalBool(c)); }
  int64_t EvalInt(Ctx& c) override { return EvalBool(c); }
};

// Compares interfaces, objects, procedural values and nil by identity.
struct RefCmp : Expr {
  bool Equal;
  ExprP A, B;
  RefCmp(bool eq, ExprP a, ExprP b) : Equal(eq), A(a), B(b) {}
  bool EvalBool(Ctx& c) override {
    Value a = A->Eval(c), b = B->Eval(c);
    // Procedural values are told apart by their number in i, the others by the object they point
    // to. A routine compared with nil differs by kind, and two nil references are equal as both
    // pointers are null.
    bool same = a.k == VK::Routine || b.k == VK::Routine ? (a.k == b.k && a.i == b.i) : a.o.get() == b.o.get();
    return same == Equal;
  }
  Value Eval(Ctx& c) override { return Value::Bool(EvalBool(c)); }
  int64_t EvalInt(Ctx& c) override { return EvalBool(c); }
};

// ---- Calls --------------------------------------------------------------

struct Arg {
  ExprP E = nullptr;
  bool ByRef = false;
};

// Calls a routine written in the script.
struct CallScript : Expr {
  Routine* R = nullptr;
  std::vector<Arg> Args;
  int LevelsUp = 0;  // static chain walk from the caller's frame; -1: globals
  Frame* ParentFrame(Ctx& c) const;
  Value Eval(Ctx& c) override;
  int64_t EvalInt(Ctx& c) override;
  double EvalFloat(Ctx& c) override;
  bool EvalBool(Ctx& c) override;
  std::string EvalStr(Ctx& c) override { return ToStr(Eval(c)); }
};

// Calls a host function, an interface operation or a procedural value.
struct CallHost : Expr {
  Routine* R = nullptr;
  std::vector<Arg> Args;
  Value Eval(Ctx& c) override;
  int64_t EvalInt(Ctx& c) override;
  double EvalFloat(Ctx& c) override;
};
struct CallIntf : Expr {
  ExprP Obj = nullptr;
  std::string Interface;
  int Slot = 0;
  std::vector<Arg> Args;
  Value Eval(Ctx& c) override;
};
struct CallProcVar : Expr {
  ExprP Target = nullptr;
  std::vector<Arg> Args;
  Value Eval(Ctx& c) override;
};

// A native helper built in by the compiler (Length, Copy, Inc, ...).
struct Intrinsic : Expr {
  // Handed to Fn unevaluated, so each helper decides which arguments to read as values and which
  // to take as storage.
  std::vector<ExprP> A;
  // Gets the node itself in order to reach A. It must be set before the node runs: calling an
  // empty std::function throws.
  std::function<Value(Ctx&, Intrinsic&)> Fn;
  Value Eval(Ctx& c) override { return Fn(c, *this); }
};

// ---- Statements -----------------------------------------------------------

struct ExprStmt : Stmt {
  ExprP E;
  explicit ExprStmt(ExprP e) : E(e) {}
  Flow Exec(Ctx& c) override {
    // Evaluated for its effects; the value is dropped.
    E->Eval(c);
    return Flow::Normal;
  }
};

struct AssignStmt : Stmt {
  ExprP L, R;
  AssignStmt(ExprP l, ExprP r) : L(l), R(r) {}
  Flow Exec(Ctx& c) override {
    // The right side comes first, as it may run code that moves or replaces the storage the left
    // side names.
    Value v = R->Eval(c);
    L->Set(c, std::move(v));
    return Flow::Normal;
  }
};
// Integer targets keep the width of their type.
struct AssignInt : Stmt {
  ExprP L, R;
  // Width of the target, from 1 to 64. A full 64-bit target needs no cutting.
  int Bits;
  bool Unsigned;
  AssignInt(ExprP l, ExprP r, int b, bool u) : L(l), R(r), Bits(b), Unsigned(u) {}
  Flow Exec(Ctx& c) override {
    int64_t v = IntOf(R, c);
    if (Bits < 64) {
      // Only reached below 64 bits, since shifting by the full width is undefined. With 8 bits,
      // 300 becomes 44 for an unsigned target; 200 has bit 7 set, so a signed one fills the upper
      // bits and gets -56.
      uint64_t mask = (uint64_t{1} << Bits) - 1;
      uint64_t u = static_cast<uint64_t>(v) & mask;
      if (!Unsigned && (u >> (Bits - 1)) & 1) u |= ~mask;
      v = static_cast<int64_t>(u);
    }
    if (L->Dir == Direct::Local || L->Dir == Direct::Global) {
      Value* t = RefOf(L, c);
      // The kind is written along with the number, so later readers that ask for it see an integer
      // whatever the slot held before.
      t->k = VK::Int;
      t->i = v;
    } else {
      // Other targets go through the setter, because a cell of a flat array cannot be written
      // through Ref.
      L->SetInt(c, v);
    }
    return Flow::Normal;
  }
};
struct AssignFloat : Stmt {
  ExprP L, R;
  AssignFloat(ExprP l, ExprP r) : L(l), R(r) {}
  Flow Exec(Ctx& c) override {
    double v = FloatOf(R, c);
    // Same split as in AssignInt: plain variables are written in place, the rest through their
    // setter.
    if (L->Dir == Direct::Local || L->Dir == Direct::Global) {
      Value* t = RefOf(L, c);
      t->k = VK::Float;
      t->d = v;
    } else {
      L->SetFloat(c, v);
    }
    return Flow::Normal;
  }
};
struct AssignStr : Stmt {
  ExprP L, R;
  AssignStr(ExprP l, ExprP r) : L(l), R(r) {}
  Flow Exec(Ctx& c) override {
    // The text is finished before the target is located, so s := f(s) still reads the old s and
    // the address is fresh when used. L must have real storage; the copy that a flat element's Ref
    // returns would lose the text.
    std::string v = R->EvalStr(c);
    Value* t = L->Ref(c);
    t->k = VK::Str;
    t->s = std::move(v);
    return Flow::Normal;
  }
};
// s := s + a + b: appended in place.
struct AppendStr : Stmt {
  ExprP L;
  std::vector<ExprP> Parts;
  Flow Exec(Ctx& c) override {
    if (Parts.size() == 1) {
      // v is a separate copy, so s := s + s appends the old text once and does not read from the
      // string being grown.
      std::string v = Parts[0]->EvalStr(c);
      Value* target = L->Ref(c);
      CheckStringLength(target->s.size() + v.size());
      target->s += v;
      return Flow::Normal;
    }
    // All parts are gathered before s changes. With s "x" and a "y", s := s + a + s gives "xyx";
    // appending part by part would read the grown s and give "xyxy".
    std::string v;
    for (ExprP p : Parts) {
      v += p->EvalStr(c);
      CheckStringLength(v.size());
    }
    Value* target = L->Ref(c);
    // Comes before the append, so if it raises, the target keeps its old text.
    CheckStringLength(target->s.size() + v.size());
    target->s += v;
    return Flow::Normal;
  }
};
struct AssignStrChar : Stmt {
  ExprP Str, Index, R;
  bool Unicode;
  Flow Exec(Ctx& c) override;
};

struct Block : Stmt {
  std::vector<StmtP> List;
  Flow Exec(Ctx& c) override;
};

struct IfStmt : Stmt {
  ExprP Cond;
  StmtP Then = nullptr, Else = nullptr;
  IfStmt* ElseIf = nullptr;  // the next link of an "else if" chain (Else is then empty)
  Flow Exec(Ctx& c) override {
    // The chain is walked in a loop, so a long run of "else if" does not deepen the native stack.
    // An empty branch has a null statement and counts as normal completion.
    for (IfStmt* s = this;; s = s->ElseIf) {
      if (s->Cond->EvalBool(c)) return s->Then ? s->Then->Exec(c) : Flow::Normal;
      if (!s->ElseIf) return s->Else ? s->Else->Exec(c) : Flow::Normal;
    }
  }
};

struct WhileStmt : Stmt {
  ExprP Cond;
  StmtP Body = nullptr;
  Flow Exec(Ctx& c) override {
    while (Cond->EvalBool(c)) {
      // Checked on each turn, even with an empty body, so that an endless script loop can be
      // stopped.
      CheckAbort(c);
      if (Body) {
        Flow f = Body->Exec(c);
        // Break ends here and does not reach the enclosing statement, whereas Exit is passed up.
        // Other results simply lead to the next test.
        if (f == Flow::Break) break;
        if (f == Flow::Exit) return f;
      }
    }
    return Flow::Normal;
  }
};

struct RepeatStmt : Stmt {
  ExprP Cond;
  StmtP Body = nullptr;
  Flow Exec(Ctx& c) override {
    for (;;) {
      CheckAbort(c);
      // Body is called without a null test, so it must be set even for an empty loop.
      Flow f = Body->Exec(c);
      if (f == Flow::Break) break;
      if (f == Flow::Exit) return f;
      // Tested after the body, so the body runs at least once, and a true condition ends the loop.
      if (Cond->EvalBool(c)) break;
    }
    return Flow::Normal;
  }
};

struct ForStmt : Stmt {
  ExprP Var, From, To;
  StmtP Body = nullptr;
  bool Down = false;
  Flow Exec(Ctx& c) override {
    // Both bounds are read once before the first turn; changing their variables in the body does
    // not alter the number of turns.
    int64_t a = IntOf(From, c), b = IntOf(To, c);
    // An empty range leaves the loop variable untouched.
    if (Down ? a < b : a > b) return Flow::Normal;
    // The count lives in i, apart from the script's variable. An assignment to that variable in
    // the body is overwritten on the next turn and does not change the course of the loop.
    for (int64_t i = a;; Down ? --i : ++i) {
      if (Var->Dir == Direct::Local || Var->Dir == Direct::Global) {
        Value* v = RefOf(Var, c);
        v->k = VK::Int;
        v->i = i;
      } else {
        Var->SetInt(c, i);
      }
      if (Body) {
        Flow f = Body->Exec(c);
        if (f == Flow::Break) break;
        if (f == Flow::Exit) return f;
      }
      // Tested before stepping, so a bound at the end of the 64-bit range does not overflow i.
      // Unless the body changes it, the variable keeps the last value: from 1 to 3 it ends as 3,
      // not 4.
      if (i == b) break;
      CheckAbort(c);
    }
    return Flow::Normal;
  }
};

struct CaseStmt : Stmt {
  ExprP Sel;
  bool IsString = false;
  struct Branch {
    // For string selectors the ends are compared as text, so the range 'a' to 'c' also takes in
    // "bzz".
    std::vector<std::pair<Value, Value>> Labels;  // ranges; equal ends for one value
    StmtP Body = nullptr;
  };
  std::vector<Branch> Branches;
  StmtP Else = nullptr;
  Flow Exec(Ctx& c) override {
    if (IsString) {
      // The selector is evaluated once, and branches are tried in order, so the first matching
      // label wins if ranges overlap.
      std::string s = Sel->EvalStr(c);
      for (Branch& b : Branches)
        for (auto& [lo, hi] : b.Labels)
          if (s >= lo.s && s <= hi.s) return b.Body ? b.Body->Exec(c) : Flow::Normal;
    } else {
      int64_t v = Sel->EvalInt(c);
      for (Branch& b : Branches)
        for (auto& [lo, hi] : b.Labels)
          if (v >= lo.i && v <= hi.i) return b.Body ? b.Body->Exec(c) : Flow::Normal;
    }
    return Else ? Else->Exec(c) : Flow::Normal;
  }
};

struct FlowStmt : Stmt {
  Flow F;
  explicit FlowStmt(Flow f) : F(f) {}
  // Does nothing itself: the enclosing loops and blocks act on the value it returns.
  Flow Exec(Ctx&) override { return F; }
};

struct TryFinally : Stmt {
  StmtP Body = nullptr, Final = nullptr;
  Flow Exec(Ctx& c) override;
};
struct TryExcept : Stmt {
  StmtP Body = nullptr;
  struct Handler {
    const Type* Class = nullptr;
    int Slot = -1;  // the variable of "on E: Class do", in the current frame
    bool Global = false;
    StmtP Body = nullptr;
  };
  std::vector<Handler> Handlers;
  StmtP Else = nullptr;  // plain handler block or "else" of the handlers
  bool HasHandlers = false;
  Flow Exec(Ctx& c) override;
};
struct RaiseStmt : Stmt {
  ExprP E = nullptr;  // null: raise the exception being handled again
  Flow Exec(Ctx& c) override;
};

}  // namespace tessaron::scriptengine
