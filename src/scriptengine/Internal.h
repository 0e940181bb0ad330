// Compiler and runtime internals shared by the engine's files.
#pragma once

#include <atomic>
#include <functional>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "scriptengine/ScriptEngine.h"

namespace tessaron::scriptengine {

enum class TK : uint8_t {
  Error,  // after a compile error: accepted everywhere so one fault is reported once
  Void,
  Int,
  Float,
  Bool,
  Char,
  Str,
  Variant,
  Enum,
  Set,
  Record,
  SArray,
  DArray,
  ConstArray,  // "array of const"
  Proc,
  Intf,
  Class,
  Nil,
  Pointer,
};

struct Type;
struct Routine;

enum class PMode : uint8_t { Value, Var, Out, Const };

struct Param {
  std::string Name;
  Type* T = nullptr;
  PMode Mode = PMode::Value;
  bool HasDefault = false;
  Value Default;
};

struct Signature {
  std::vector<Param> Params;
  Type* Result = nullptr;  // null for a procedure
};

struct Field {
  std::string Low;
  std::string Name;
  Type* T = nullptr;
};

struct Method {
  std::string Low;
  std::string Name;
  int Slot = 0;
  bool Usable = false;
  Signature Sig;
};

// A property of a standard class, read and written through its operations.
struct Property {
  std::string Low, Name;
  std::string Getter, Setter;  // lower-case operation names; empty: none
  bool Indexed = false;        // Strings[i], Values['name']
  bool Default = false;        // list[i] stands for it
};

struct Type {
  TK K = TK::Error;
  std::string Name;
  bool Unicode = false;  // UnicodeString/WideString: lengths count UTF-16 units
  int Bits = 64;         // integer width (8, 16, 32, 64), for wrapping
  bool Unsigned = false;
  Type* Elem = nullptr;  // set member, array element
  int64_t Low = 0, High = 0;  // static array bounds, enumeration/subrange range
  std::vector<std::string> EnumNames;
  std::vector<Field> Fields;
  Signature Sig;  // procedural types
  const Type* Parent = nullptr;
  std::string GUID;
  std::vector<Method> Methods;  // interfaces: own and inherited, by slot
  std::vector<Property> Props;  // standard classes: own and inherited
  std::function<std::shared_ptr<Obj>()> Construct;  // standard classes scripts create
  bool Forward = false;

  bool IsOrdinal() const { return K == TK::Int || K == TK::Char || K == TK::Enum || K == TK::Bool; }
  bool NeedsClone() const { return K == TK::Record || K == TK::SArray; }
};

// Where the execution is; frames of routines hold their slots.
struct Frame {
  Value* Slots = nullptr;
  Frame* Parent = nullptr;  // the frame of the lexically enclosing routine
};

struct ScriptError {
  std::string Text;
  std::shared_ptr<ExceptionObj> Exc;  // the raised object, when the script can catch it
  int Row = 0, Col = 0;
  bool Positioned = false;
};
// Not catchable by scripts.
struct ScriptAbort {
  int Row = 0, Col = 0;
  bool Positioned = false;
};

struct Ctx {
  Frame* Globals = nullptr;
  Frame* Cur = nullptr;
  const std::atomic<bool>* AbortFlag = nullptr;
  int Depth = 0;
  int MaxDepth = 1000;
  const char* StackBase = nullptr;
  size_t StackBudget = 0;
  const char* StackLimit = nullptr;  // StackBase less StackBudget: lower is too deep
  std::vector<std::shared_ptr<ExceptionObj>> Handling;  // exceptions being handled (innermost last)
  std::function<void(const std::string&)>* Out = nullptr;
  struct Program* Prog = nullptr;
  int Row = 0, Col = 0;
};

[[noreturn]] void RaiseError(const std::string& iText);
[[noreturn]] void RaiseAbort();
inline void CheckAbort(Ctx& c) {
  if (c.AbortFlag->load(std::memory_order_relaxed)) RaiseAbort();
}
// The longest string a script may build (64 MiB; SetLength too): a script that
// doubles a string for ever ends with an error, not with the machine's memory.
constexpr size_t kMaxStringLength = size_t{1} << 26;
inline void CheckStringLength(size_t iLength) {
  if (iLength > kMaxStringLength) RaiseError("Out of memory");
}

struct Node {
  int Row = 0, Col = 0;
  virtual ~Node() = default;
};

// Operands the typed nodes read in place, without a virtual call: a slot
// of the current frame or of the globals, or an ordinal constant.
// Flat: an element of an unboxed array, whose Ref is a copy (it is
// assigned through SetInt, SetFloat and Set).
enum class Direct : uint8_t { No, Local, Global, IntConst, FloatConst, Flat };

struct Expr : Node {
  Type* T = nullptr;
  bool IsConst = false;
  Direct Dir = Direct::No;
  int DirSlot = 0;
  int64_t DirInt = 0;
  double DirFloat = 0;
  virtual Value Eval(Ctx& c) = 0;
  virtual int64_t EvalInt(Ctx& c);
  virtual double EvalFloat(Ctx& c);
  virtual bool EvalBool(Ctx& c);
  virtual std::string EvalStr(Ctx& c);
  // The storage of a variable, field or element; null when not assignable.
  virtual Value* Ref(Ctx& c) { return nullptr; }
  virtual bool IsLValue() const { return false; }
  // Assigns to the variable, field or element.
  virtual void SetInt(Ctx& c, int64_t v) {
    Value* t = Ref(c);
    t->k = VK::Int;
    t->i = v;
  }
  virtual void SetFloat(Ctx& c, double v) {
    Value* t = Ref(c);
    t->k = VK::Float;
    t->d = v;
  }
  virtual void Set(Ctx& c, Value v) { *Ref(c) = std::move(v); }
};

// Dynamic arrays of ordinals, Booleans or floats hold their elements
// unboxed, 8 bytes each; the array's kind says what they are.
struct FlatObj final : Obj {
  union Cell {
    int64_t i;
    double d;
  };
  std::vector<Cell> v;
  VK kind = VK::Int;  // Int, Bool or Float
  Value Get(size_t k) const {
    if (kind == VK::Float) return Value::Float(v[k].d);
    if (kind == VK::Bool) return Value::Bool(v[k].i != 0);
    return Value::Int(v[k].i);
  }
  void Put(size_t k, const Value& x);
};
inline bool IsFlatElement(const Type* t) {
  return t->K == TK::Int || t->K == TK::Char || t->K == TK::Enum || t->K == TK::Bool || t->K == TK::Float;
}
inline VK FlatKind(const Type* t) { return t->K == TK::Float ? VK::Float : t->K == TK::Bool ? VK::Bool : VK::Int; }
inline bool IsFlatArray(const Type* t) { return t->K == TK::DArray && IsFlatElement(t->Elem); }
// Static arrays of simple elements are flat too; their first element is
// cell 0 whatever the array's low bound.
inline bool IsFlatStatic(const Type* t) { return t->K == TK::SArray && IsFlatElement(t->Elem); }
// The number of elements of a dynamic array value (boxed or flat).
int64_t ArrayLength(const Value& v);
// An array value in the form its type keeps: flat for simple elements
// (hosts may hand boxed ones), boxed otherwise.
Value ArrayAs(Value v, const Type* t);

enum class Flow : uint8_t { Normal, Break, Continue, Exit };

struct Stmt : Node {
  virtual Flow Exec(Ctx& c) = 0;
};

struct Routine {
  std::string Name;
  std::string Low;
  Signature Sig;
  int Level = 0;  // 1 for global routines, +1 per nesting
  std::vector<Type*> SlotTypes;  // params, Result, locals
  // By slot, the kind a call sets directly (Int, Float, Bool, Str), or
  // Empty where the slot takes its type's default value; made after the
  // compilation.
  std::vector<VK> SlotKinds;
  std::vector<bool> SlotIsRef;   // var/out parameters hold pointers
  int ResultSlot = -1;
  Stmt* Body = nullptr;
  int HostSlot = -1;  // a host function: its place in Program::HostFunctions
  bool Defined = false;
  bool IsForward = false;
  int Row = 0, Col = 0;
};

// Value conversions shared by the nodes and the builtins.
int64_t ToInt(const Value& v);
double ToFloat(const Value& v);
bool ToBool(const Value& v);
std::string ToStr(const Value& v);
Value DefaultValue(const Type* t);
Value CloneValue(const Value& v, const Type* t);
std::string FormatFloat(double d);
// Delphi's Format over an array of values ("%d %s %.2f %x %%").
std::string FormatText(const std::string& iFormat, const Value& iArgs);
double RandomFloat();

// Strings: byte positions for AnsiString, UTF-16 positions for Unicode
// strings (the text itself is always stored as UTF-8).
int64_t Utf16Length(const std::string& s);
int64_t StrCharAt(const std::string& s, int64_t i, bool unicode);
std::string CharToString(int64_t code);
std::string StrCopy(const std::string& s, int64_t from, int64_t count, bool unicode);
void StrDelete(std::string& s, int64_t from, int64_t count, bool unicode);
void StrInsert(const std::string& src, std::string& s, int64_t at, bool unicode);
int64_t StrPos(const std::string& sub, const std::string& s, int64_t from, bool unicode);

inline bool SetHas(const std::string& s, int64_t m) {
  return m >= 0 && m < 256 && s.size() == 32 && ((static_cast<unsigned char>(s[static_cast<size_t>(m >> 3)]) >> (m & 7)) & 1);
}
inline void SetAdd(std::string& s, int64_t m) {
  if (s.size() != 32) s.assign(32, '\0');
  if (m < 0 || m > 255) RaiseError("Out Of Range");
  s[static_cast<size_t>(m >> 3)] = static_cast<char>(s[static_cast<size_t>(m >> 3)] | (1 << (m & 7)));
}
inline std::string EmptySet() { return std::string(32, '\0'); }

// Host functions of the standard library: declared with text like the
// host's own, registered in every script before the host's declarations.
struct BuiltinDecl {
  const char* Decl;
  HostFunction Fn;
};
const std::vector<BuiltinDecl>& StandardFunctions();
// Classes scripts create with Create (TStringList), declared as interfaces
// whose properties name their operations.
struct StandardClass {
  const char* Name;
  const char* Parent;
  const char* GUID;
  std::vector<std::string> Operations;
  std::vector<Property> Props;
  std::function<std::shared_ptr<Obj>()> Construct;  // null: not created by scripts
};
const std::vector<StandardClass>& StandardClasses();
// "Exception", "TObject" and the standard types/constants are made by the compiler.

}  // namespace tessaron::scriptengine
