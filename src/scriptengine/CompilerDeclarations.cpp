// Scopes and the declarations of variables, constants, types and
// routines.
#include "scriptengine/Compiler.h"

namespace tessaron::scriptengine::compiler {

// ScopeStore owns the scopes through unique_ptr, so Cur and the Parent links stay valid when the
// vector grows.
void Compiler::PushScope() {
  ScopeStore.push_back(std::make_unique<Scope>());
  Scope* s = ScopeStore.back().get();
  s->Parent = Cur;
  Cur = s;
}

// Names are stored in lower case, which makes them independent of case, while the message keeps
// the spelling. On a duplicate the first declaration stays. The check covers the current scope
// alone, so an inner name can hide an outer one.
void Compiler::Declare(const Token& at, const std::string& name, Sym s) {
  std::string low = Lower(name);
  auto [it, inserted] = Cur->Map.emplace(low, std::move(s));
  if (!inserted) Message(at, "Duplicate identifier '" + name + "'");
}

// Searches from the innermost scope outwards, so the nearest declaration wins; low must be in
// lower case already. Scopes with a WithType are passed over.
const Sym* Compiler::Find(const std::string& low) const {
  for (Scope* s = Cur; s; s = s->Parent) {
    if (s->WithType) continue;
    auto it = s->Map.find(low);
    if (it != s->Map.end()) return &it->second;
  }
  return nullptr;
}

// The nearest symbol decides: if a variable hides a type of the same name, the result is null and
// not the outer type.
Type* Compiler::FindType(const std::string& low) const {
  const Sym* s = Find(low);
  return s && s->K == Sym::TypeName ? s->T : nullptr;
}

// Slots are numbered in the order of the calls, globally on level 0 and per routine otherwise.
// SlotTypes and SlotIsRef must grow together, as both are indexed by the slot.
int Compiler::NewSlot(Type* t, bool isRef) {
  if (Level == 0) {
    P->GlobalTypes.push_back(t);
    return static_cast<int>(P->GlobalTypes.size()) - 1;
  }
  CurRoutine->SlotTypes.push_back(t);
  CurRoutine->SlotIsRef.push_back(isRef);
  return static_cast<int>(CurRoutine->SlotTypes.size()) - 1;
}

// Globals and the routine's own variables get direct nodes. The rest, including var parameters of
// the routine itself, go through FarVar with the number of levels to climb: a variable of level 1
// used on level 3 gives 2, a var parameter in its own routine 0. Nodes of read-only symbols are
// remembered for Writable.
Expr* Compiler::VarRef(const Sym& s, const Token& at) {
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

// Walks from a field or element down to the variable that holds it, so a field of a const record
// parameter is refused as well. The walk passes static arrays and strings, but stops at an element
// of a dynamic array, which stays writable even if the variable is read-only. Whether e is an
// lvalue at all is checked by the callers.
bool Compiler::Writable(const Expr* e) const {
  for (;;) {
    if (ReadOnlyVars.count(e)) return false;
    if (auto* f = dynamic_cast<const FieldExpr*>(e)) e = f->Base;
    else if (auto* x = dynamic_cast<const ArrayIndexExpr*>(e); x && x->Base->T->K == TK::SArray) e = x->Base;
    else if (auto* fx = dynamic_cast<const FlatIndexExpr*>(e); fx && fx->Base->T->K == TK::SArray) e = fx->Base;
    else if (auto* si = dynamic_cast<const StrIndexExpr*>(e)) e = si->Base;
    else return true;
  }
}

void Compiler::ParseVarSection() {
  while (Tk().Type == TT::Ident && !Reserved().count(Tk().Low)) {
    try {
      std::vector<std::pair<std::string, Token>> names = ExpectNamesAndColon();
      Type* t = ParseType();
      if (AcceptSym("=")) {
        Token it = Tk();
        Expr* init = ParseExpr();
        // After this message the names are still declared below, so that later uses do not cause
        // further errors.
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
        // The array gets a global slot and is declared as a variable; its contents are set through
        // GlobalInits. Simple constants below take no slot, as their value lives in the symbol.
        s.K = Sym::Var;
        s.T = typed;
        s.Level = 0;
        s.Slot = NewSlot(typed);
        Value v = DefaultValue(typed);
        if (typed->K == TK::SArray) {
          ExpectSym("(");
          // The bounds are inclusive: 1..3 gives 3 elements.
          const size_t n = static_cast<size_t>(typed->High - typed->Low + 1);
          auto* flat = IsFlatStatic(typed) ? static_cast<FlatObj*>(v.o.get()) : nullptr;
          auto* agg = flat ? nullptr : static_cast<AggObj*>(v.o.get());
          size_t i = 0;
          do {
            Token et = Tk();
            Expr* e = Coerce(ParseExpr(), typed->Elem, et);
            if (!e->IsConst) Message(et, "Constant expression expected");
            else if (i < n && flat) flat->Put(i, static_cast<ConstExpr*>(e)->V);
            else if (i < n) agg->v[i] = static_cast<ConstExpr*>(e)->V;
            // Surplus elements are counted but not stored, so the comparison with n after the list
            // finds both too few and too many.
            ++i;
          } while (AcceptSym(","));
          ExpectSym(")");
          if (i != n) Message(vt, "Number of elements differs from the declaration");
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
        // The literal is constant if both ends of its ranges and its single members are; y is null
        // where an item has no second value. Fold then turns it into a ConstExpr, which the cast
        // below needs.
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
      // A type that already has a name keeps it, so an alias shares the Type object and is shown
      // under the first name.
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

// Parses the header and its directives, finds or creates the Routine, and then compiles the body
// with CurRoutine, Level and the scope switched to it.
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
  // A header completes an earlier one only if that was declared forward in the same scope and has
  // no body yet.
  if (it != Cur->Map.end() && it->second.K == Sym::Routines && it->second.Rs[0]->IsForward && !it->second.Rs[0]->Defined &&
      it->second.Rs[0]->HostSlot < 0) {
    r = it->second.Rs[0];
    // The body's header may leave out parameters and result; those of the forward declaration then
    // apply. If it gives them, they must match.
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
    // Declared before the body is parsed, so that the routine can call itself.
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
  // Parameters take the first slots in their order, then comes Result, then the locals: for f(a,
  // b) these are 0, 1 and 2 for Result. A forward header returns above and allocates none.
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
    // The state is restored before the error goes on, because ParseDeclarations catches it further
    // out and continues. Otherwise the declarations that follow would land in the scope and slots
    // of the broken routine.
    PopScope();
    CurRoutine = savedRoutine;
    Level = savedLevel;
    throw;
  }
  PopScope();
  CurRoutine = savedRoutine;
  Level = savedLevel;
}

// Takes sections in whatever order they come and returns at the first token that starts none.
// After a syntax error it resumes at the next section keyword or begin. The names after uses are
// read without being looked up.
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

}  // namespace tessaron::scriptengine::compiler
