// The routines the compiler builds in: they take arguments of several types
// or variables of any type, so no declaration text can describe them.
#include "scriptengine/Compiler.h"

namespace tessaron::scriptengine::compiler {

// Builds an Intrinsic node with the arguments in A and the run-time work in the lambda Fn; what
// can be decided from the types alone becomes a constant at once. The routines with unusual syntax
// are handled first, as ParseArgs would not accept a type name or a missing argument list. T stays
// tVoid for those that give no value.
Expr* Compiler::ParseIntrinsic(In id, const Token& at) {
  auto* n = NewAt<Intrinsic>(at);
  n->T = tVoid;
  // High, Low and SizeOf also take a type.
  if (id == In::High || id == In::Low || id == In::SizeOf) {
    ExpectSym("(");
    Type* typeArg = nullptr;
    Expr* e = nullptr;
    // A lone identifier before the closing parenthesis can be a type, as in High(TColor). It is
    // looked up before ParseExpr sees it; a variable falls through to the expression.
    if (Tk().Type == TT::Ident && Peek().Type == TT::Sym && Peek().Text == ")") {
      const Sym* s = Find(Tk().Low);
      if (s && s->K == Sym::TypeName) {
        typeArg = s->T;
        Next();
      }
    }
    if (!typeArg) e = ParseExpr();
    ExpectSym(")");
    Type* t = typeArg ? typeArg : e->T;
    if (IsErr(t)) return ErrExpr();
    if (id == In::SizeOf) {
      int64_t size = t->K == TK::Int ? t->Bits / 8 : t->K == TK::Float ? 8 : t->K == TK::Char ? 1 : t->K == TK::Bool ? 1 : 4;
      return Const(Value::Int(size), tInt64);
    }
    bool high = id == In::High;
    int64_t lo = 0, hi = 0;
    if (t->K == TK::SArray) return Const(Value::Int(high ? t->High : t->Low), tInt64);
    // Types with a range of their own come before the general integer case, so their declared
    // bounds are used and not those of the storage width.
    if (OrdinalRange(t, lo, hi)) return Const(Value::Int(high ? hi : lo), t);
    if (t->K == TK::Int) {
      // Handled apart because the shifts below would leave the range of int64_t at this width.
      if (t->Bits == 64) return Const(Value::Int(high ? INT64_MAX : INT64_MIN), t);
      // Unsigned 8 bits give 256 - 1 = 255 and 0; signed 16 bits give 32767 and -32768.
      int64_t h = t->Unsigned ? (int64_t{1} << t->Bits) - 1 : (int64_t{1} << (t->Bits - 1)) - 1;
      int64_t l = t->Unsigned ? 0 : -(int64_t{1} << (t->Bits - 1));
      return Const(Value::Int(high ? h : l), t);
    }
    // The length of dynamic arrays and strings belongs to a value, so from here on a bare type
    // name is not enough.
    if (!e || (t->K != TK::DArray && t->K != TK::Str)) {
      Message(at, "Array, string or ordinal type expected");
      return ErrExpr();
    }
    n->A = {e};
    n->T = tInt64;
    if (t->K == TK::Str) {
      bool uni = t->Unicode;
      if (high)
        n->Fn = [uni](Ctx& c, Intrinsic& self) {
          std::string s = self.A[0]->EvalStr(c);
          return Value::Int(uni ? Utf16Length(s) : static_cast<int64_t>(s.size()));
        };
      else
        return Const(Value::Int(1), tInt64);
      return n;
    }
    if (!high) return Const(Value::Int(0), tInt64);
    // An array of length 0 gives -1, so a loop from 0 to High does not run.
    n->Fn = [](Ctx& c, Intrinsic& self) { return Value::Int(ArrayLength(self.A[0]->Eval(c)) - 1); };
    return n;
  }

  if (id == In::ExceptionMessage || id == In::ExceptionClassName) {
    // The parentheses may be left out or be empty.
    if (AcceptSym("(")) ExpectSym(")");
    n->T = tStr;
    bool cls = id == In::ExceptionClassName;
    n->Fn = [cls](Ctx& c, Intrinsic&) {
      // Outside an exception handler both give an empty string; inside, the last entry of Handling
      // is the innermost exception.
      if (c.Handling.empty()) return Value::Str("");
      const ExceptionObj& e = *c.Handling.back();
      return Value::Str(cls ? (e.Class ? e.Class->Name : std::string("Exception")) : e.Message);
    };
    return n;
  }
  // Random without parentheses gives a float; the form with a range is in the switch below.
  if (id == In::Random && !IsSym("(")) {
    n->T = tFloat;
    n->Fn = [](Ctx&, Intrinsic&) { return Value::Float(RandomFloat()); };
    return n;
  }

  auto args = ParseArgs(nullptr);
  for (auto& [e, et] : args) {
    // The faulty argument has been reported already, so the call turns into an error without
    // another message.
    if (IsErr(e->T)) return ErrExpr();
    n->A.push_back(e);
  }
  auto count = [&](size_t lo, size_t hi) {
    if (args.size() < lo || args.size() > hi) {
      Message(at, "Wrong number of parameters for '" + at.Text + "'");
      return false;
    }
    return true;
  };
  // Checks the argument as it was parsed. Such an argument must not be coerced, because Fn needs
  // the variable itself through Ref.
  auto needVar = [&](size_t i) {
    if (!args[i].first->IsLValue() || !Writable(args[i].first)) {
      Message(args[i].second, "Variable expected");
      return false;
    }
    return true;
  };
  // Replaces the argument in n->A by its converted form; args keeps the parsed expression and the
  // token for messages.
  auto arg = [&](size_t i, Type* t) { n->A[i] = Coerce(n->A[i], t, args[i].second); };
  auto stringVar = [&](const Type* t) {
    if (t->K == TK::Str) return true;
    Message(at, "String variable expected");
    return false;
  };

  switch (id) {
    case In::Length: {
      if (!count(1, 1)) return ErrExpr();
      Type* t = n->A[0]->T;
      n->T = tInt64;
      if (t->K == TK::Str) {
        if (t->Unicode)
          n->Fn = [](Ctx& c, Intrinsic& self) { return Value::Int(Utf16Length(self.A[0]->EvalStr(c))); };
        else
          n->Fn = [](Ctx& c, Intrinsic& self) {
            // A variable is measured in place, which spares a copy of its text.
            if (self.A[0]->IsLValue()) return Value::Int(static_cast<int64_t>(self.A[0]->Ref(c)->s.size()));
            return Value::Int(static_cast<int64_t>(self.A[0]->EvalStr(c).size()));
          };
      } else if (t->K == TK::Char) {
        // Here and for static arrays the type alone gives the length, so the argument is not
        // evaluated.
        return Const(Value::Int(1), tInt64);
      } else if (t->K == TK::SArray) {
        return Const(Value::Int(t->High - t->Low + 1), tInt64);
      } else if (t->K == TK::DArray || t->K == TK::Variant) {
        n->Fn = [](Ctx& c, Intrinsic& self) {
          Value v = self.A[0]->Eval(c);
          if (v.k == VK::Str) return Value::Int(static_cast<int64_t>(v.s.size()));
          return Value::Int(ArrayLength(v));
        };
      } else {
        Message(at, "String or array expected");
        return ErrExpr();
      }
      // With a constant argument the call is folded: Length('abc') becomes 3.
      n->IsConst = n->A[0]->IsConst;
      return Fold(n);
    }
    case In::SetLength: {
      if (!count(2, 2) || !needVar(0)) return ErrExpr();
      arg(1, tInt64);
      Type* t = n->A[0]->T;
      if (t->K == TK::Str) {
        n->Fn = [](Ctx& c, Intrinsic& self) {
          // The length is evaluated before Ref is called, as the expression can call script code
          // that changes the variable; the pointer is taken afterwards. The other variants and
          // Delete and Insert keep the same order.
          int64_t len = self.A[1]->EvalInt(c);
          if (len < 0) len = 0;
          if (len > int64_t(kMaxStringLength)) RaiseError("Out of memory");
          Value* v = self.A[0]->Ref(c);
          v->k = VK::Str;
          v->s.resize(static_cast<size_t>(len), ' ');
          return Value();
        };
      } else if (IsFlatArray(t)) {
        const VK kind = FlatKind(t->Elem);
        n->Fn = [kind](Ctx& c, Intrinsic& self) {
          int64_t len = self.A[1]->EvalInt(c);
          if (len < 0) len = 0;
          // Allows at most 4194304 elements. The check comes before the resize, so an excessive
          // length ends as a script error and leaves the array as it was.
          if (len > (int64_t{1} << 22)) RaiseError("Out of memory");
          Value* v = self.A[0]->Ref(c);
          std::shared_ptr<FlatObj> a = std::static_pointer_cast<FlatObj>(v->o);
          if (!a) {
            a = std::make_shared<FlatObj>();
            a->kind = kind;
          } else if (v->o.use_count() > 1) {
            // Another variable shares the array: this one gets its own copy.
            auto copy = std::make_shared<FlatObj>();
            copy->kind = kind;
            copy->v = a->v;
            a = copy;
          }
          a->v.resize(static_cast<size_t>(len), FlatObj::Cell{0});
          v->k = VK::Obj;
          v->o = std::move(a);
          return Value();
        };
      } else if (t->K == TK::DArray) {
        Type* elem = t->Elem;
        n->Fn = [elem](Ctx& c, Intrinsic& self) {
          int64_t len = self.A[1]->EvalInt(c);
          if (len < 0) len = 0;
          if (len > (int64_t{1} << 22)) RaiseError("Out of memory");
          Value* v = self.A[0]->Ref(c);
          std::shared_ptr<AggObj> a = std::static_pointer_cast<AggObj>(v->o);
          if (!a) {
            a = std::make_shared<AggObj>();
          } else if (v->o.use_count() > 1) {
            // Another variable shares the array: this one gets its own copy.
            auto copy = std::make_shared<AggObj>();
            copy->v = a->v;
            a = copy;
          }
          size_t old = a->v.size();
          a->v.resize(static_cast<size_t>(len));
          // Only the added elements are initialised: growing from 2 to 5 fills 2, 3 and 4.
          // DefaultValue is called anew for each, as the elements must start with a value that
          // suits their type.
          for (size_t i = old; i < a->v.size(); ++i) a->v[i] = DefaultValue(elem);
          v->k = VK::Obj;
          v->o = std::move(a);
          return Value();
        };
      } else {
        Message(at, "String or dynamic array expected");
        return ErrExpr();
      }
      return n;
    }
    case In::Inc:
    case In::Dec: {
      if (!count(1, 2) || !needVar(0)) return ErrExpr();
      if (!n->A[0]->T->IsOrdinal()) {
        Message(args[0].second, "Ordinal variable expected");
        return ErrExpr();
      }
      if (n->A.size() == 2) arg(1, tInt64);
      bool dec = id == In::Dec;
      Type* t = n->A[0]->T;
      // Booleans, characters and enums count as 64 bits, which leaves out the wrap below.
      int bits = t->K == TK::Int ? t->Bits : 64;
      bool uns = t->Unsigned;
      n->Fn = [dec, bits, uns](Ctx& c, Intrinsic& self) {
        int64_t by = self.A.size() == 2 ? self.A[1]->EvalInt(c) : 1;
        // An element of a flat array changes in its cell.
        int64_t* target = self.A[0]->Dir == Direct::Flat ? &static_cast<FlatIndexExpr*>(self.A[0])->Locate(c)->i
                                                          : &self.A[0]->Ref(c)->i;
        // Computed unsigned, where overflow wraps by definition; Dec adds the two's complement of
        // the step.
        uint64_t u = static_cast<uint64_t>(*target) + (dec ? 0 - static_cast<uint64_t>(by) : static_cast<uint64_t>(by));
        if (bits < 64) {
          // Cuts the sum to the width of the variable and extends the sign. Unsigned 8 bits: 255 +
          // 1 = 256 becomes 0. Signed 8 bits: 127 + 1 = 128 has bit 7 set, so the upper bits are
          // filled and the result is -128.
          uint64_t mask = (uint64_t{1} << bits) - 1;
          u &= mask;
          if (!uns && ((u >> (bits - 1)) & 1)) u |= ~mask;
        }
        *target = static_cast<int64_t>(u);
        return Value();
      };
      return n;
    }
    case In::Ord: {
      if (!count(1, 1)) return ErrExpr();
      Type* t = n->A[0]->T;
      // A constant string is taken as a character, so that Ord('A') works and folds to 65.
      if (t->K == TK::Str && n->A[0]->IsConst) n->A[0] = Coerce(n->A[0], tChar, args[0].second), t = tChar;
      if (!t->IsOrdinal() && t->K != TK::Variant) {
        Message(at, "Ordinal expression expected");
        return ErrExpr();
      }
      if (t->K == TK::Variant) n->A[0] = Coerce(n->A[0], tInt64, args[0].second);
      n->T = tInt64;
      n->Fn = [](Ctx& c, Intrinsic& self) { return Value::Int(self.A[0]->EvalInt(c)); };
      n->IsConst = n->A[0]->IsConst;
      return Fold(n);
    }
    case In::Chr: {
      if (!count(1, 1)) return ErrExpr();
      arg(0, tInt64);
      n->T = tChar;
      // Characters are held as their number, so the value passes through and just the static type
      // changes: Chr(65) folds to a Char constant.
      n->Fn = [](Ctx& c, Intrinsic& self) { return Value::Int(self.A[0]->EvalInt(c)); };
      n->IsConst = n->A[0]->IsConst;
      return Fold(n);
    }
    case In::Succ:
    case In::Pred: {
      if (!count(1, 1)) return ErrExpr();
      Type* t = n->A[0]->T;
      if (!t->IsOrdinal()) {
        Message(at, "Ordinal expression expected");
        return ErrExpr();
      }
      int64_t d = id == In::Succ ? 1 : -1;
      // The result keeps the type of the operand, so the successor of an enum value is of that
      // enum again.
      n->T = t;
      n->Fn = [d](Ctx& c, Intrinsic& self) { return Value::Int(self.A[0]->EvalInt(c) + d); };
      n->IsConst = n->A[0]->IsConst;
      return Fold(n);
    }
    case In::Copy: {
      if (!count(2, 3)) return ErrExpr();
      Type* t = n->A[0]->T;
      arg(1, tInt64);
      if (n->A.size() == 3) arg(2, tInt64);
      if (IsFlatArray(t)) {
        n->T = t;
        const VK kind = FlatKind(t->Elem);
        n->Fn = [kind](Ctx& c, Intrinsic& self) {
          // The local Value shares ownership of the array, which keeps the raw pointer valid while
          // the index and count expressions run.
          Value v = self.A[0]->Eval(c);
          auto* a = static_cast<FlatObj*>(v.o.get());
          int64_t len = a ? static_cast<int64_t>(a->v.size()) : 0;
          int64_t from = self.A[1]->EvalInt(c);
          int64_t cnt = self.A.size() == 3 ? self.A[2]->EvalInt(c) : len;
          // The start counts from 0 and is clamped first, so that len - from cannot be negative.
          // Comparing cnt with the remainder avoids the sum from + cnt, which could overflow. With
          // 5 elements, start 3 and count 10 the count becomes 2; without a count it starts as len
          // and is cut the same way. An array that was never allocated yields a new empty one.
          if (from < 0) from = 0;
          if (from > len) from = len;
          if (cnt > len - from) cnt = len - from;
          if (cnt < 0) cnt = 0;
          auto r = std::make_shared<FlatObj>();
          r->kind = kind;
          if (a) r->v.assign(a->v.begin() + from, a->v.begin() + from + cnt);
          Value out;
          out.k = VK::Obj;
          out.o = std::move(r);
          return out;
        };
        return n;
      }
      if (t->K == TK::DArray) {
        n->T = t;
        n->Fn = [](Ctx& c, Intrinsic& self) {
          Value v = self.A[0]->Eval(c);
          auto* a = static_cast<AggObj*>(v.o.get());
          int64_t len = a ? static_cast<int64_t>(a->v.size()) : 0;
          int64_t from = self.A[1]->EvalInt(c);
          int64_t cnt = self.A.size() == 3 ? self.A[2]->EvalInt(c) : len;
          if (from < 0) from = 0;
          if (from > len) from = len;
          if (cnt > len - from) cnt = len - from;
          if (cnt < 0) cnt = 0;
          auto r = std::make_shared<AggObj>();
          if (a) r->v.assign(a->v.begin() + from, a->v.begin() + from + cnt);
          Value out;
          out.k = VK::Obj;
          out.o = std::move(r);
          return out;
        };
        return n;
      }
      arg(0, t->K == TK::Str ? t : tStr);
      bool uni = t->Unicode;
      n->T = t->K == TK::Str ? t : tStr;
      n->Fn = [uni](Ctx& c, Intrinsic& self) {
        int64_t from = self.A[1]->EvalInt(c);
        // A missing count means the whole rest. Half of the maximum leaves room for adding the
        // start position without overflow.
        int64_t cnt = self.A.size() == 3 ? self.A[2]->EvalInt(c) : INT64_MAX / 2;
        // Asked of the converted argument at run time: if it is still a variable, its text is read
        // in place and not copied first.
        if (self.A[0]->IsLValue()) return Value::Str(StrCopy(self.A[0]->Ref(c)->s, from, cnt, uni));
        return Value::Str(StrCopy(self.A[0]->EvalStr(c), from, cnt, uni));
      };
      n->IsConst = n->A[0]->IsConst && n->A[1]->IsConst && (n->A.size() < 3 || n->A[2]->IsConst);
      return Fold(n);
    }
    case In::Delete: {
      if (!count(3, 3) || !needVar(0)) return ErrExpr();
      Type* t = n->A[0]->T;
      if (!stringVar(t)) return ErrExpr();
      arg(1, tInt64);
      arg(2, tInt64);
      bool uni = t->Unicode;
      n->Fn = [uni](Ctx& c, Intrinsic& self) {
        int64_t from = self.A[1]->EvalInt(c), cnt = self.A[2]->EvalInt(c);
        Value* v = self.A[0]->Ref(c);
        StrDelete(v->s, from, cnt, uni);
        return Value();
      };
      return n;
    }
    case In::Insert: {
      // Unlike in Delete, the variable is the second argument here.
      if (!count(3, 3) || !needVar(1)) return ErrExpr();
      Type* t = n->A[1]->T;
      if (!stringVar(t)) return ErrExpr();
      arg(0, tStr);
      arg(2, tInt64);
      bool uni = t->Unicode;
      n->Fn = [uni](Ctx& c, Intrinsic& self) {
        // The source is a copy of its own, so Insert(s, s, 1) does not read from the string it is
        // changing.
        std::string src = self.A[0]->EvalStr(c);
        int64_t at1 = self.A[2]->EvalInt(c);
        Value* v = self.A[1]->Ref(c);
        StrInsert(src, v->s, at1, uni);
        return Value();
      };
      return n;
    }
    case In::Pos: {
      if (!count(2, 3)) return ErrExpr();
      // Has to be read before the conversion below, which replaces the argument and with it the
      // type that says whether the string is Unicode.
      bool uni = n->A[1]->T->K == TK::Str && n->A[1]->T->Unicode;
      arg(0, tStr);
      arg(1, tStr);
      if (n->A.size() == 3) arg(2, tInt64);
      n->T = tInt64;
      n->Fn = [uni](Ctx& c, Intrinsic& self) {
        std::string sub = self.A[0]->EvalStr(c);
        int64_t from = self.A.size() == 3 ? self.A[2]->EvalInt(c) : 1;
        if (self.A[1]->IsLValue()) return Value::Int(StrPos(sub, self.A[1]->Ref(c)->s, from, uni));
        return Value::Int(StrPos(sub, self.A[1]->EvalStr(c), from, uni));
      };
      n->IsConst = n->A[0]->IsConst && n->A[1]->IsConst && (n->A.size() < 3 || n->A[2]->IsConst);
      return Fold(n);
    }
    case In::Assigned: {
      if (!count(1, 1)) return ErrExpr();
      n->T = tBool;
      n->Fn = [](Ctx& c, Intrinsic& self) {
        Value v = self.A[0]->Eval(c);
        // A routine value holds its address in i; the other kinds hold their object in o.
        if (v.k == VK::Routine) return Value::Bool(v.i != 0);
        return Value::Bool(v.o != nullptr);
      };
      return n;
    }
    case In::Abs:
    case In::Sqr: {
      if (!count(1, 1)) return ErrExpr();
      Type* t = n->A[0]->T;
      bool abs = id == In::Abs;
      if (t->K == TK::Int) {
        n->T = tInt64;
        n->Fn = [abs](Ctx& c, Intrinsic& self) {
          int64_t v = self.A[0]->EvalInt(c);
          // Works unsigned so that overflow is defined: the absolute value of the smallest Int64
          // is that value again, and a square keeps its low 64 bits.
          uint64_t u = static_cast<uint64_t>(v);
          return Value::Int(static_cast<int64_t>(abs ? (v < 0 ? 0 - u : u) : u * u));
        };
      } else if (t->K == TK::Float || t->K == TK::Variant) {
        arg(0, tFloat);
        n->T = tFloat;
        n->Fn = [abs](Ctx& c, Intrinsic& self) {
          double v = self.A[0]->EvalFloat(c);
          return Value::Float(abs ? std::fabs(v) : v * v);
        };
      } else {
        Message(at, "Number expected");
        return ErrExpr();
      }
      n->IsConst = n->A[0]->IsConst;
      return Fold(n);
    }
    case In::Min:
    case In::Max: {
      if (!count(2, 2)) return ErrExpr();
      bool mx = id == In::Max;
      // Two integers stay integers and compare exactly. Otherwise both sides become floats, so
      // Min(1, 2.5) gives 1.0.
      if (n->A[0]->T->K == TK::Int && n->A[1]->T->K == TK::Int) {
        n->T = tInt64;
        n->Fn = [mx](Ctx& c, Intrinsic& self) {
          int64_t a = self.A[0]->EvalInt(c), b = self.A[1]->EvalInt(c);
          return Value::Int(mx ? std::max(a, b) : std::min(a, b));
        };
      } else {
        arg(0, tFloat);
        arg(1, tFloat);
        n->T = tFloat;
        n->Fn = [mx](Ctx& c, Intrinsic& self) {
          double a = self.A[0]->EvalFloat(c), b = self.A[1]->EvalFloat(c);
          return Value::Float(mx ? std::max(a, b) : std::min(a, b));
        };
      }
      n->IsConst = n->A[0]->IsConst && n->A[1]->IsConst;
      return Fold(n);
    }
    case In::Write:
    case In::Writeln: {
      for (size_t i = 0; i < n->A.size(); ++i) {
        Type* t = n->A[i]->T;
        // Strings pass as they are and a Char becomes a string. The remaining types go through
        // Variant, so that EvalStr in Fn can turn them into text.
        if (t->K == TK::Char) arg(i, tStr);
        else if (t->K != TK::Str) n->A[i] = Coerce(n->A[i], tVariant, args[i].second);
      }
      bool line = id == In::Writeln;
      n->Fn = [line](Ctx& c, Intrinsic& self) {
        std::string text;
        for (ExprP e : self.A) text += e->EvalStr(c);
        if (line) text += '\n';
        // The arguments have been evaluated by now, so their side effects happen even if no output
        // is connected. The text goes out in one call, line end included.
        if (c.Out && *c.Out) (*c.Out)(text);
        return Value();
      };
      return n;
    }
    case In::Include:
    case In::Exclude: {
      if (!count(2, 2) || !needVar(0)) return ErrExpr();
      if (n->A[0]->T->K != TK::Set || !n->A[1]->T->IsOrdinal()) {
        Message(at, "Set variable and member expected");
        return ErrExpr();
      }
      bool inc = id == In::Include;
      n->Fn = [inc](Ctx& c, Intrinsic& self) {
        int64_t m = self.A[1]->EvalInt(c);
        Value* v = self.A[0]->Ref(c);
        v->k = VK::Set;
        if (inc) {
          // A set is a string of 32 bytes with one bit for each member from 0 to 255: member 10 is
          // bit 2 of byte 1. Excluding from a set without that storage, or a number outside the
          // range, changes nothing.
          SetAdd(v->s, m);
        } else if (v->s.size() == 32 && m >= 0 && m < 256) {
          v->s[static_cast<size_t>(m >> 3)] = static_cast<char>(v->s[static_cast<size_t>(m >> 3)] & ~(1 << (m & 7)));
        }
        return Value();
      };
      return n;
    }
    case In::Trunc:
    case In::Round: {
      if (!count(1, 1)) return ErrExpr();
      arg(0, tFloat);
      n->T = tInt64;
      bool round = id == In::Round;
      n->Fn = [round](Ctx& c, Intrinsic& self) {
        double v = self.A[0]->EvalFloat(c);
        // In the default rounding mode nearbyint takes halves to the even neighbour: 2.5 gives 2
        // and 3.5 gives 4.
        double r = round ? std::nearbyint(v) : std::trunc(v);
        // Written as a negation so that NaN, for which both comparisons are false, is refused too.
        // The limits lie just inside the range of int64_t, beyond which the cast below would be
        // undefined.
        if (!(r > -9.2e18 && r < 9.2e18)) RaiseError("Invalid floating point operation");
        return Value::Int(static_cast<int64_t>(r));
      };
      n->IsConst = n->A[0]->IsConst;
      return Fold(n);
    }
    case In::RaiseException: {
      if (!count(1, 2)) return ErrExpr();
      if (n->A.size() == 2) arg(1, tStr);
      const Type* cls = tException;
      // The return type is spelled out because the body only throws; it would otherwise be deduced
      // as void and not fit Fn.
      n->Fn = [cls](Ctx& c, Intrinsic& self) -> Value {
        ScriptError e;
        e.Exc = std::make_shared<ExceptionObj>();
        e.Exc->Class = cls;
        e.Exc->Message = self.A.size() == 2 ? self.A[1]->EvalStr(c) : std::string("Custom error");
        // The message is also put in Text, which is where code that catches the error without
        // looking at Exc, such as Fold, reads it.
        e.Text = e.Exc->Message;
        throw e;
      };
      return n;
    }
    case In::Random: {
      if (!count(1, 1)) return ErrExpr();
      arg(0, tInt64);
      n->T = tInt64;
      n->Fn = [](Ctx& c, Intrinsic& self) {
        int64_t range = self.A[0]->EvalInt(c);
        // Scales the random fraction and cuts it off: 0.57 with a range of 10 gives 5. A range of
        // zero or less gives 0. The call is not folded even for a constant range, as the number
        // must be drawn at run time.
        return Value::Int(range <= 0 ? 0 : static_cast<int64_t>(RandomFloat() * static_cast<double>(range)));
      };
      return n;
    }
    default:
      Message(at, "Unsupported routine '" + at.Text + "'");
      return ErrExpr();
  }
}

}  // namespace tessaron::scriptengine::compiler
