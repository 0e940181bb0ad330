// The compiler as a whole: the standard scope with the host's
// declarations (shared between compilations), and a compilation of a
// script against it.
#include <mutex>

#include "scriptengine/Compiler.h"

namespace tessaron::scriptengine {
namespace compiler {

// Enters one declaration into the current scope under its lower-case name. Text is resolved
// against what the scope holds at that moment, so a type must be declared before a function, class
// or interface that names it. Text that does not parse is noted in Rejected and the caller goes on
// with the next declaration.
void Compiler::ApplyHostDecl(const HostDecl& d) {
  Token at;
  switch (d.K) {
    case HostDecl::Function: {
      // Slots index Program::HostFunctions, which Run fills with one entry for each function
      // declaration whether it parsed or not. With slots 0, 1 and 2 handed out and the second text
      // rejected, the third routine must still have 2, or its calls would reach the wrong
      // function.
      const int slot = NextHostSlot++;  // a rejected function keeps its place too
      std::string name;
      Signature sig;
      bool ok = WithTokens(d.Text, [&] { ParseHeader(name, sig); });
      if (!ok) {
        Rejected.push_back(d.Text);
        return;
      }
      // The program owns the routine and the symbols hold bare pointers to it. One that is
      // replaced below stays in this list and is merely no longer found by its name.
      P->Routines.push_back(std::make_unique<Routine>());
      Routine* r = P->Routines.back().get();
      r->Name = name;
      r->Low = Lower(name);
      r->Sig = std::move(sig);
      r->Level = 1;
      r->HostSlot = slot;
      r->Defined = true;
      auto it = Cur->Map.find(r->Low);
      // Only a name that already stands for routines can gain an overload. If it stands for
      // something else, such as an intrinsic, the last branch overwrites the whole symbol and the
      // host's routine hides it.
      if (it != Cur->Map.end() && it->second.K == Sym::Routines) {
        // A later declaration with the same parameters replaces the earlier
        // one (the host's own Sleep or FileExists over the standard one);
        // other parameters make an overload.
        auto same = std::find_if(it->second.Rs.begin(), it->second.Rs.end(), [&](const Routine* o) {
          // A function never replaces a procedure, but two functions that differ just in their
          // result type count as the same, and the later one wins.
          if (o->HostSlot < 0 || o->Sig.Params.size() != r->Sig.Params.size() || (o->Sig.Result == nullptr) != (r->Sig.Result == nullptr))
            return false;
          for (size_t i = 0; i < r->Sig.Params.size(); ++i) {
            const Param &x = o->Sig.Params[i], &y = r->Sig.Params[i];
            // Var and out form one group and the other modes another, so a const parameter and a
            // plain one of equal type do not make an overload, while a var and a plain one do.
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
      // Here Text is the name of a type. The string names, unicodestring among them, give tStr,
      // then come the float names and boolean, then whatever the scope knows, and an unknown name
      // gives tInt64.
      std::string base = Lower(d.Text);
      Type* t = base == "string" || base == "ansistring" || base == "unicodestring" ? tStr
                : base == "double" || base == "single" || base == "extended" ? tFloat
                : base == "boolean" ? tBool
                : FindType(base) ? FindType(base)
                : tInt64;
      Value v = d.V;
      // The value is converted to the kind its type calls for, so that a constant registered as an
      // integer under a float type is stored as a float.
      if (t->K == TK::Str) v = Value::Str(ToStr(v));
      else if (t->K == TK::Float) v = Value::Float(ToFloat(v));
      else if (t->K == TK::Bool) v = Value::Bool(ToBool(v));
      else if (t->K == TK::Set && v.k != VK::Set) {
        // A set registered by its bits.
        Value s;
        s.k = VK::Set;
        s.s = EmptySet();
        // Bit i stands for the member with ordinal i: a value of 5, binary 101, gives the set of
        // members 0 and 2. The shift is done unsigned so that a negative value, with bit 63 set,
        // brings in zeros. Members above 63 cannot be given this way.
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
      // Cleared before the result is looked at, so the early return below cannot leave the flag
      // set for the declarations that follow.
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
      // The base class has to be in scope already. Unlike an interface with an unknown parent, a
      // class without a valid one is not declared at all.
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
      // An interface declared again keeps its Type object and is refilled below, so signatures
      // that already point to it see the new parent and methods. A name that stands for another
      // kind of type gets a new object instead.
      if (!t || t->K != TK::Intf) {
        t = NewType(TK::Intf, d.Name);
        Cur->Map[low] = Sym{Sym::TypeName, t, 0, 0, false, Value(), {}, In::Length};
      }
      // IUnknown and IInterface as parents count as none, so the slots of such an interface start
      // at 0.
      Type* parent = d.Parent.empty() || Lower(d.Parent) == "iunknown" || Lower(d.Parent) == "iinterface" ? nullptr : FindType(Lower(d.Parent));
      if (!d.Parent.empty() && Lower(d.Parent) != "iunknown" && Lower(d.Parent) != "iinterface" && (!parent || parent->K != TK::Intf)) {
        // The interface is reported but still declared, without a parent, so texts that name it go
        // on resolving.
        Rejected.push_back(d.Name + " (unknown parent " + d.Parent + ")");
        parent = nullptr;
      }
      t->Parent = parent;
      t->GUID = d.GUID;
      t->Methods.clear();
      // The parent's methods are copied as they are now, and own operations are numbered after
      // them: with three inherited methods in slots 0 to 2, the first own one gets slot 3.
      // Declaring the parent again later does not update this copy.
      if (parent) t->Methods = parent->Methods;
      for (const std::string& op : d.Operations) {
        Method m;
        m.Slot = static_cast<int>(t->Methods.size());
        std::string name;
        bool ok = WithTokens(op, [&] { ParseHeader(name, m.Sig); });
        if (name.empty()) {
          // Keep the position so later operations keep theirs.
          size_t p = op.find_first_of(" (");
          // Recovers the name from a header that could not be read. "procedure Foo(x: TBar)" is
          // cut after its first space to "Foo(x: TBar)", and then at the bracket to "Foo".
          std::string rest = p == std::string::npos ? op : op.substr(p + 1);
          size_t a = rest.find_first_not_of(' ');
          size_t b = rest.find_first_of(" (:;", a == std::string::npos ? 0 : a);
          name = a == std::string::npos ? std::string() : rest.substr(a, b == std::string::npos ? std::string::npos : b - a);
        }
        m.Name = name;
        m.Low = Lower(name);
        // An operation that failed to parse stays in the list, marked unusable, because the slots
        // of the later ones are counted from the list's size.
        m.Usable = ok;
        if (!ok) Rejected.push_back(d.Name + "." + op);
        t->Methods.push_back(std::move(m));
      }
      return;
    }
  }
}

// Fills the current scope and the StdTypes members together. It has to run before any host
// declaration, since ApplyHostDecl relies on tStr, tInt64 and the others being set. A Type entered
// under several names makes those names aliases of one type, which overloads cannot tell apart.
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
  // A float type separate from Double, shared by the three date and time names.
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
  // Like tErr and tVoid, the nil, array of const and general set types are reached through their
  // members only and are not entered in the scope under a name.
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
    // EIntError stands before both of its descendants in the list. Were it moved behind them, the
    // lookup by operator[] would insert an empty entry and leave them with a null parent.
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
    // A member's ordinal is its position here. The names, High and the constants below have to be
    // changed together.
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
  // Several names may share one Id, as Length and GetArrayLength do. These symbols carry no type
  // or routine, only the Id that selects the intrinsic.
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
  // MakeHostSet takes this scope as the first one in ScopeStore, so it must be the first that this
  // compiler pushes.
  PushScope();
  DeclareStandard();
  // These take the slots from 0 upwards, in the order in which Run copies their functions. They
  // are read before the standard classes, so their texts can use only the types of
  // DeclareStandard.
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
    // The type is always found: the interface case enters the name even when its parent is
    // unknown.
    Type* t = FindType(Lower(sc.Name));
    // Inherited properties come first and own ones after. The parent's list is copied as it
    // stands, so a standard class must follow its parent in the table.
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
  // Owns what Standard and Types point to with bare pointers, so the three must live and go
  // together.
  Program Base;  // the types, routines and nodes of the declarations
  std::unique_ptr<Scope> Standard;
  StdTypes Types{};
  std::vector<std::string> Rejected;
  std::vector<HostDecl> Decls;  // what it was made from, without the functions
  size_t Hash = 0;
};

// Equal lists must give equal hashes, so whatever is mixed in here also has to be compared by
// SameDecl. Each step depends on the one before, which makes order count, as it does for slots and
// replacements. A null list hashes like an empty one.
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

// The host's function is left out on purpose: lists with the same texts but other functions share
// one set, and Run gives each program its own functions.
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

// A temporary compiler does the work, with its program pointer set to Base so that the types and
// routines it makes belong to the set and outlive it.
std::shared_ptr<const HostSet> MakeHostSet(const std::vector<HostDecl>* decls, size_t hash) {
  auto set = std::make_shared<HostSet>();
  Compiler c;
  c.P = &set->Base;
  c.DeclareHost(decls);
  set->Standard = std::move(c.ScopeStore.front());
  set->Standard->Parent = nullptr;
  // Copies just the StdTypes part of the compiler, the pointers to the standard types.
  set->Types = c;
  set->Rejected = std::move(c.Rejected);
  set->Hash = hash;
  if (decls) {
    set->Decls.reserve(decls->size());
    for (const HostDecl& d : *decls) {
      set->Decls.push_back(d);
      // A kept set must not hold on to functions that belong to the program which happened to be
      // compiled first.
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
  // Call it with the lock held, as it reorders the list: with A, B, C kept, a hit on C leaves C,
  // A, B.
  const auto find = [&]() -> std::shared_ptr<const HostSet> {
    for (size_t i = 0; i < kept.size(); ++i)
      if (SameDecls(*kept[i], hash, decls)) {
        // A copy of the pointer is taken first, because erasing destroys the element it came from.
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
  // The set was built without the lock so that other threads need not wait for it, which is why
  // the list has to be searched again here.
  std::lock_guard guard(lock);
  if (auto set = find()) return set;
  kept.insert(kept.begin(), made);
  // A ninth set pushes out the one unused for longest. Programs compiled against that one keep it
  // alive through their own pointer.
  if (kept.size() > kKept) kept.pop_back();
  return made;
}

// Compiles one script into P, which the caller must have set. It takes the shared host set, opens
// the script's scope over it, reads the text into tokens and parses them. Errors do not leave this
// method as exceptions; they are found in Msgs.
void Compiler::Run(const CompileInput& in) {
  std::shared_ptr<const HostSet> host = SharedHostSet(in.Decls);
  static_cast<StdTypes&>(*this) = host->Types;
  P->ExceptionClass = host->Base.ExceptionClass;
  P->ObjectClass = host->Base.ObjectClass;
  P->Classes = host->Base.Classes;
  Rejected = host->Rejected;
  // The order has to match the slots given out by DeclareHost: standard functions first, then the
  // host's function declarations. With 100 standard functions, the first host function is entry
  // 100.
  P->HostFunctions.reserve(StandardFunctions().size() + (in.Decls ? in.Decls->size() : 0));
  for (const BuiltinDecl& b : StandardFunctions()) P->HostFunctions.push_back(b.Fn);
  if (in.Decls)
    for (const HostDecl& d : *in.Decls)
      if (d.K == HostDecl::Function) P->HostFunctions.push_back(d.Fn);
  // The program's nodes and classes point to types owned by the set, so the program has to share
  // its ownership even after the set is dropped from the kept list.
  P->Host = host;
  // The script's own global scope, over the shared standard scope (only
  // read from here on), may hide host names.
  PushScope();
  // Linked by hand because the standard scope belongs to the set and not to this compiler's
  // ScopeStore.
  Cur->Parent = host->Standard.get();
  LexResult lx = Tokenize(*in.Source, in.Defines, in.Includes ? *in.Includes : Script::IncludeHandler());
  Files = lx.Files;
  for (CompileMessage& m : lx.Errors) Msgs.push_back(std::move(m));
  // The tokens belong to a local variable, so this pointer is good only until Run returns. It must
  // be set before the first New, which reads the current token for the node's position.
  Toks = &lx.Tokens;
  Pos = 0;
  auto* main = New<Block>();
  P->Main = main;
  try {
    if (AcceptKw("program")) {
      // A malformed program line has its own handler, so that parsing resumes at the next
      // declaration or begin and can report further errors.
      try {
        ExpectIdent();
        ExpectSym(";");
      } catch (const SyntaxError&) {
        SkipTo({"begin", "var", "const", "type", "procedure", "function"});
      }
    }
    ParseDeclarations(false);
    // The main part is optional: a script may consist of declarations alone, or close them with a
    // bare "end.", and then Main stays an empty block.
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
  // Runs after a syntax error too, since it stands outside the try above. P holds only the
  // script's own routines, as the host's belong to the shared set.
  for (auto& r : P->Routines)
    if (r->IsForward && !r->Defined && r->HostSlot < 0) {
      // Message takes its position from a token, so an empty one is made to carry the routine's
      // row and column.
      Token t;
      t.Row = r->Row;
      t.Col = r->Col;
      try {
        Message(t, "Unsatisfied forward declaration '" + r->Name + "'");
      } catch (const FatalError&) {
      }
    }
}

}  // namespace compiler

// The program is returned even when there were errors, so the caller must look at Messages before
// using it. The compiler and the script's scope end here, while the nodes live on in the program.
CompileOutput CompileProgram(const CompileInput& iInput) {
  CompileOutput out;
  out.Prog = std::make_unique<Program>();
  compiler::Compiler c;
  c.P = out.Prog.get();
  c.Run(iInput);
  out.Messages = std::move(c.Msgs);
  out.Rejected = std::move(c.Rejected);
  return out;
}

}  // namespace tessaron::scriptengine
