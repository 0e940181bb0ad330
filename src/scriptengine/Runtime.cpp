// Running compiled scripts: calls, exceptions, conversions, the Script API.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include "scriptengine/Program.h"

namespace tessaron::scriptengine {

// ---- Errors -------------------------------------------------------------------

void RaiseError(const std::string& iText) {
  // No position is set here: the innermost Block that the error passes through fills in the row
  // and column. Exc stays empty too, so TryExcept builds the exception object from the text and
  // picks its class by comparing that text.
  ScriptError e;
  e.Text = iText;
  throw e;
}
// TryExcept catches ScriptError only, so an abort cannot be swallowed by a script's except part.
// It still runs finally parts on its way out to Impl::Run.
void RaiseAbort() { throw ScriptAbort{}; }

// what() carries the position in its text, such as "Runtime error: (3,5) Division by zero", while
// Text keeps the bare message. The base class is initialised first, so iText is still whole when
// it is joined there and may be moved into Text afterwards.
RuntimeError::RuntimeError(int iRow, int iCol, std::string iText)
    : std::runtime_error("Runtime error: (" + std::to_string(iRow) + "," + std::to_string(iCol) + ") " + iText),
      Row(iRow),
      Col(iCol),
      Text(std::move(iText)) {}

// Gives, for example, "[Error] main(3:7): " followed by the message text.
std::string CompileMessage::ToString() const {
  return "[Error] " + File + "(" + std::to_string(Row) + ":" + std::to_string(Col) + "): " + Text;
}

// ---- Conversions ----------------------------------------------------------------

namespace {

std::string TrimSpaces(const std::string& s) {
  size_t a = s.find_first_not_of(" \t\r\n");
  // Text of nothing but blanks comes back empty, which both parsers treat as not a number.
  if (a == std::string::npos) return {};
  size_t b = s.find_last_not_of(" \t\r\n");
  return s.substr(a, b - a + 1);
}

// The message must keep its opening words: TryExcept recognises this error by the prefix "Could
// not convert variant" and gives it the class evarianterror.
[[noreturn]] void CannotConvert(const Value& v, const char* to) {
  const char* from = v.k == VK::Null ? "Null" : v.k == VK::Str ? "String" : v.k == VK::Obj ? "Object" : "Unknown";
  RaiseError(std::string("Could not convert variant of type (") + from + ") into type (" + to + ")");
}

// Accepts blanks around the number, one optional sign, then decimal digits or a hexadecimal number
// after $ or 0x. The whole text has to fit this form, and out is written only on success.
bool ParseInt(const std::string& text, int64_t& out) {
  std::string s = TrimSpaces(text);
  if (s.empty()) return false;
  size_t i = 0;
  bool neg = false;
  if (s[0] == '-' || s[0] == '+') {
    neg = s[0] == '-';
    ++i;
  }
  // A sign with nothing behind it is not a number.
  if (i >= s.size()) return false;
  uint64_t v = 0;
  if (s[i] == '$' || (s[i] == '0' && i + 1 < s.size() && (s[i + 1] == 'x' || s[i + 1] == 'X'))) {
    i += s[i] == '$' ? 1 : 2;
    if (i >= s.size()) return false;
    for (; i < s.size(); ++i) {
      char ch = s[i];
      int d = std::isdigit(static_cast<unsigned char>(ch)) ? ch - '0' : (std::isxdigit(static_cast<unsigned char>(ch)) ? std::tolower(ch) - 'a' + 10 : -1);
      // Tests for lost bits before the shift by four. Sixteen significant digits still fit, so
      // $FFFFFFFFFFFFFFFF is accepted and becomes -1 when cast to the signed type; one more digit
      // makes the result false.
      if (d < 0 || v > (UINT64_MAX >> 4)) return false;
      v = v * 16 + static_cast<uint64_t>(d);
    }
  } else {
    for (; i < s.size(); ++i) {
      if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
      uint64_t d = static_cast<uint64_t>(s[i] - '0');
      // Checks the limit before multiplying, so v never wraps. With v = 922337203685477580 a next
      // digit 7 passes and gives INT64_MAX, while 8 lowers the bound to 922337203685477579 and is
      // refused.
      if (v > (static_cast<uint64_t>(INT64_MAX) - d) / 10) return false;
      v = v * 10 + d;
    }
  }
  out = neg ? -static_cast<int64_t>(v) : static_cast<int64_t>(v);
  return true;
}

// Unlike ParseInt, this writes out before the text is judged, so the number may be used only when
// the result is true.
bool ParseFloat(const std::string& text, double& out) {
  std::string s = TrimSpaces(text);
  if (s.empty()) return false;
  char* end = nullptr;
  out = std::strtod(s.c_str(), &end);
  // The parse must reach the end of the text, so "1.5x" fails. The finite test refuses "inf" and
  // "nan" as well as numbers too large for a double, such as "1e999".
  return end && *end == '\0' && std::isfinite(out);
}

}  // namespace

bool TryStrToInt(const std::string& s, int64_t& out) { return ParseInt(s, out); }
bool TryStrToFloat(const std::string& s, double& out) { return ParseFloat(s, out); }

// Floats are rounded, not cut off. In the default rounding mode halves go to the even neighbour,
// so 2.5 gives 2 and 3.5 gives 4. Empty counts as 0, while Null, objects, sets and routines raise
// a conversion error.
int64_t ToInt(const Value& v) {
  switch (v.k) {
    case VK::Int:
    case VK::Bool:
      return v.i;
    case VK::Float: {
      double r = std::nearbyint(v.d);
      // Written as a negated range test so that NaN, for which both comparisons are false, is
      // refused too. The bounds lie a little inside the int64 range, because casting a double
      // outside that range is undefined.
      if (!(r > -9.2e18 && r < 9.2e18)) RaiseError("Invalid floating point operation");
      return static_cast<int64_t>(r);
    }
    case VK::Empty:
      return 0;
    case VK::Str: {
      int64_t r;
      // The integer form is tried first because it is exact for large numbers; a double would lose
      // the low digits. Only then is the text read as a float, so '2.5' gives 2 and '1e3' gives
      // 1000.
      if (ParseInt(v.s, r)) return r;
      double d;
      if (ParseFloat(v.s, d) && d > -9.2e18 && d < 9.2e18) return static_cast<int64_t>(std::nearbyint(d));
      CannotConvert(v, "Integer");
    }
    default:
      CannotConvert(v, "Integer");
  }
}

double ToFloat(const Value& v) {
  switch (v.k) {
    case VK::Int:
    case VK::Bool:
      return static_cast<double>(v.i);
    case VK::Float:
      return v.d;
    case VK::Empty:
      return 0;
    case VK::Str: {
      double d;
      if (ParseFloat(v.s, d)) return d;
      CannotConvert(v, "Double");
    }
    default:
      CannotConvert(v, "Double");
  }
}

// Numbers are true when not zero. Text must be true or false in any letter case, or an integer: '
// TRUE ' and '7' give true, '0' gives false, and '0.5' raises a conversion error.
bool ToBool(const Value& v) {
  switch (v.k) {
    case VK::Int:
    case VK::Bool:
      return v.i != 0;
    case VK::Float:
      return v.d != 0;
    case VK::Empty:
      return false;
    case VK::Str: {
      std::string s = TrimSpaces(v.s);
      // The cast to unsigned char matters: tolower is undefined for negative values, which bytes
      // above 127 can be when char is signed.
      for (char& ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      if (s == "true") return true;
      if (s == "false") return false;
      int64_t i;
      if (ParseInt(s, i)) return i != 0;
      CannotConvert(v, "Boolean");
    }
    default:
      CannotConvert(v, "Boolean");
  }
}

// Uses at most 15 significant digits, so the sum of 0.1 and 0.2 shows as 0.3. Reading the text
// back therefore need not give exactly the same double.
std::string FormatFloat(double d) {
  if (std::isnan(d)) return "NAN";
  if (std::isinf(d)) return d > 0 ? "INF" : "-INF";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.15G", d);
  std::string s = buf;
  size_t e = s.find('E');
  if (e != std::string::npos) {
    // "1.5E+20" -> "1.5E20", "1E-05" -> "1E-5".
    std::string mant = s.substr(0, e), exp = s.substr(e + 1);
    bool neg = !exp.empty() && exp[0] == '-';
    if (!exp.empty() && (exp[0] == '+' || exp[0] == '-')) exp = exp.substr(1);
    // Drops the zeros that pad the exponent to two digits; an exponent made of zeros alone would
    // become a single 0.
    size_t nz = exp.find_first_not_of('0');
    exp = nz == std::string::npos ? "0" : exp.substr(nz);
    s = mant + "E" + (neg ? "-" : "") + exp;
  }
  return s;
}

// Never raises, unlike ToInt, ToFloat and ToBool. Kinds without a text form, among them Null,
// routines and objects other than exceptions, give an empty string.
std::string ToStr(const Value& v) {
  switch (v.k) {
    case VK::Str:
      return v.s;
    case VK::Int:
      return std::to_string(v.i);
    case VK::Float:
      return FormatFloat(v.d);
    case VK::Bool:
      return v.i ? "True" : "False";
    case VK::Empty:
    case VK::Null:
      return {};
    case VK::Set: {
      std::string r = "[";
      // Tests every possible member from 0 to 255 in rising order, so a set of 3 and 1 gives
      // "[1,3]". The comma depends on whether anything follows the opening bracket yet.
      for (int m = 0; m < 256; ++m)
        if (SetHas(v.s, m)) r += (r.size() > 1 ? "," : "") + std::to_string(m);
      return r + "]";
    }
    case VK::Obj:
      // An exception object shows its message; for other objects, or none, the cast gives null and
      // the text is empty.
      if (auto* e = dynamic_cast<ExceptionObj*>(v.o.get())) return e->Message;
      return {};
    case VK::Routine:
      return {};
  }
  return {};
}

std::string ValueToString(const Value& iValue) { return ToStr(iValue); }

// Builds the value a variable holds before its first assignment. Records and static arrays get
// real storage at once, element by element and recursively, while the types left to the default
// case, dynamic arrays among them, start as an Empty value without an object.
Value DefaultValue(const Type* t) {
  switch (t->K) {
    case TK::Int:
    case TK::Char:
    case TK::Enum:
      return Value::Int(0);
    case TK::Float:
      return Value::Float(0);
    case TK::Bool:
      return Value::Bool(false);
    case TK::Str:
      return Value::Str({});
    case TK::Set: {
      Value v;
      v.k = VK::Set;
      v.s = EmptySet();
      return v;
    }
    case TK::Record: {
      auto a = std::make_shared<AggObj>();
      a->v.reserve(t->Fields.size());
      for (const Field& f : t->Fields) a->v.push_back(DefaultValue(f.T));
      Value v;
      v.k = VK::Obj;
      v.o = std::move(a);
      return v;
    }
    case TK::SArray: {
      // Both bounds are included, so an array 1..3 has 3 elements.
      size_t n = static_cast<size_t>(t->High - t->Low + 1);
      // Static arrays come in two forms: flat, with bare numbers and one shared kind, or boxed,
      // with a full Value for each element. CloneValue makes the same test and then casts without
      // checking, so both must agree on the form.
      if (IsFlatStatic(t)) {
        auto f = std::make_shared<FlatObj>();
        f->kind = FlatKind(t->Elem);
        f->v.resize(n);  // 0, 0.0 and False alike
        Value v;
        v.k = VK::Obj;
        v.o = std::move(f);
        return v;
      }
      auto a = std::make_shared<AggObj>();
      // A boxed array carries its lower bound with it; for the range 5..7 low is 5 and the first
      // element still sits at index 0 of v.
      a->low = t->Low;
      a->v.reserve(n);
      for (size_t i = 0; i < n; ++i) a->v.push_back(DefaultValue(t->Elem));
      Value v;
      v.k = VK::Obj;
      v.o = std::move(a);
      return v;
    }
    default:
      return Value();
  }
}

// Copying a Value shares the object behind it, so types with value semantics need this deep copy
// or two variables would change together. The value must already be in the form its type calls
// for, since the casts below are unchecked.
Value CloneValue(const Value& v, const Type* t) {
  if (!t->NeedsClone() || !v.o) return v;
  if (IsFlatStatic(t)) {
    Value r;
    r.k = VK::Obj;
    // The elements of a flat array are plain numbers without nested objects, so copying the
    // FlatObj is already a deep copy.
    r.o = std::make_shared<FlatObj>(*static_cast<const FlatObj*>(v.o.get()));
    return r;
  }
  // Each element is cloned with its own type: a record takes it from the field at the same index,
  // an array uses one element type throughout. Nested records and arrays thus become separate as
  // well.
  auto* src = static_cast<AggObj*>(v.o.get());
  auto a = std::make_shared<AggObj>();
  a->low = src->low;
  a->v.reserve(src->v.size());
  for (size_t i = 0; i < src->v.size(); ++i)
    a->v.push_back(CloneValue(src->v[i], t->K == TK::Record ? t->Fields[i].T : t->Elem));
  Value r;
  r.k = VK::Obj;
  r.o = std::move(a);
  return r;
}

// Converts x to the array's kind before storing it, so a value that does not convert raises an
// error and leaves the element as it was. The index is not tested here; k must be below v.size().
void FlatObj::Put(size_t k, const Value& x) {
  if (kind == VK::Float) v[k].d = ToFloat(x);
  else if (kind == VK::Bool) v[k].i = ToBool(x) ? 1 : 0;
  else v[k].i = ToInt(x);
}

// Works on both array forms. A dynamic array never assigned has no object, so both casts give null
// and its length is 0.
int64_t ArrayLength(const Value& v) {
  if (auto* f = dynamic_cast<const FlatObj*>(v.o.get())) return static_cast<int64_t>(f->v.size());
  if (auto* a = dynamic_cast<const AggObj*>(v.o.get())) return static_cast<int64_t>(a->v.size());
  return 0;
}

namespace {

// The elements of a flat array as a boxed array.
Value BoxedArray(const FlatObj& iFlat) {
  auto out = std::make_shared<AggObj>();
  out->v.reserve(iFlat.v.size());
  // Each element goes through Get, which makes a full Value of the bare number. The lower bound is
  // not set here; Script::Call sets it afterwards for static array results.
  for (size_t k = 0; k < iFlat.v.size(); ++k) out->v.push_back(iFlat.Get(k));
  Value r;
  r.k = VK::Obj;
  r.o = std::move(out);
  return r;
}

}  // namespace

// Brings an array into the form its type requires, flat or boxed. Values of other types, arrays
// without an object and arrays already in the right form are returned as they are, still sharing
// their object; only a change of form builds a new one.
Value ArrayAs(Value v, const Type* t) {
  if (!t || (t->K != TK::DArray && t->K != TK::SArray) || !v.o) return v;
  const bool flat = IsFlatElement(t->Elem);
  auto* f = dynamic_cast<FlatObj*>(v.o.get());
  auto* a = dynamic_cast<AggObj*>(v.o.get());
  Value r;
  r.k = VK::Obj;
  if (flat && !f) {
    auto out = std::make_shared<FlatObj>();
    out->kind = FlatKind(t->Elem);
    // An object that is neither array form leaves out without elements, so the result is an empty
    // flat array.
    if (a) {
      out->v.resize(a->v.size());
      for (size_t k = 0; k < a->v.size(); ++k) out->Put(k, a->v[k]);
    }
    r.o = std::move(out);
    return r;
  }
  if (!flat && f) return BoxedArray(*f);
  return v;
}

Value BoxArrayExpr::Eval(Ctx& c) {
  Value v = E->Eval(c);
  // Boxed arrays and values without an object pass through unchanged; only the flat form is
  // rebuilt.
  auto* f = dynamic_cast<FlatObj*>(v.o.get());
  return f ? BoxedArray(*f) : v;
}

// ---- Strings ------------------------------------------------------------------------

namespace {

// Byte length of the UTF-8 sequence starting with b (1 for stray bytes).
size_t Utf8Len(unsigned char b) {
  if (b < 0x80) return 1;
  if ((b >> 5) == 6) return 2;
  if ((b >> 4) == 14) return 3;
  if ((b >> 3) == 30) return 4;
  return 1;
}

// Byte offset of the 0-based UTF-16 position (clamped to the end).
size_t U16Offset(const std::string& s, int64_t unit) {
  size_t i = 0;
  int64_t u = 0;
  while (i < s.size() && u < unit) {
    size_t n = Utf8Len(static_cast<unsigned char>(s[i]));
    // A sequence cut off by the end of the string is taken as single bytes, so the offset never
    // passes the end. Utf16Length and DecodeAt use the same rule and must keep doing so, or
    // lengths and positions would disagree.
    if (i + n > s.size()) n = 1;
    // Characters of four bytes take two UTF-16 units. A position that falls between the two moves
    // on to the next character: with such a character first, units 1 and 2 both give byte offset
    // 4, so a character is never split.
    u += n == 4 ? 2 : 1;
    i += n;
  }
  return i;
}

uint32_t DecodeAt(const std::string& s, size_t i) {
  unsigned char b = static_cast<unsigned char>(s[i]);
  size_t n = Utf8Len(b);
  if (n == 1 || i + n > s.size()) return b;
  // The mask keeps the payload bits of the lead byte: five for n = 2, four for n = 3, three for n
  // = 4. For the bytes C3 A9 this gives 3, and the loop then makes (3 << 6) | 0x29 = 0xE9.
  uint32_t cp = b & (0x7F >> n);
  for (size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  return cp;
}

}  // namespace

int64_t Utf16Length(const std::string& s) {
  int64_t u = 0;
  for (size_t i = 0; i < s.size();) {
    size_t n = Utf8Len(static_cast<unsigned char>(s[i]));
    if (i + n > s.size()) n = 1;
    u += n == 4 ? 2 : 1;
    i += n;
  }
  return u;
}

// Indexes start at 1. Without unicode the result is the byte at that place; with it, i counts
// UTF-16 units and the result is the whole code point found there. Any index outside the string
// raises an error, so the empty string has no valid index.
int64_t StrCharAt(const std::string& s, int64_t i, bool unicode) {
  if (!unicode) {
    if (i < 1 || i > static_cast<int64_t>(s.size())) RaiseError("Out Of String Range");
    return static_cast<unsigned char>(s[static_cast<size_t>(i - 1)]);
  }
  if (i < 1) RaiseError("Out Of String Range");
  size_t off = U16Offset(s, i - 1);
  if (off >= s.size()) RaiseError("Out Of String Range");
  return DecodeAt(s, off);
}

// Codes below 256 become one raw byte, not a UTF-8 sequence; larger ones are encoded in two to
// four bytes. Negative codes count as 0.
std::string CharToString(int64_t code) {
  if (code < 0) code = 0;
  if (code < 256) return std::string(1, static_cast<char>(code));
  std::string out;
  uint32_t cp = code > 0x10FFFF ? '?' : static_cast<uint32_t>(code);
  if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    // For the code 0x20AC the three lines give E2, 82 and AC: the top four bits, the middle six
    // and the low six.
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
  return out;
}

// A start below 1 counts as 1 and leaves count alone, so start -3 with count 2 gives the first two
// characters. A range past the end is cut to what is there.
std::string StrCopy(const std::string& s, int64_t from, int64_t count, bool unicode) {
  if (from < 1) from = 1;
  if (count <= 0) return {};
  if (!unicode) {
    int64_t len = static_cast<int64_t>(s.size());
    if (from > len) return {};
    if (count > len - from + 1) count = len - from + 1;
    return s.substr(static_cast<size_t>(from - 1), static_cast<size_t>(count));
  }
  const int64_t len = static_cast<int64_t>(s.size());  // UTF-16 units never outnumber bytes
  if (from > len + 1) return {};
  // Also keeps from - 1 + count from overflowing when a script passes a huge count to mean the
  // rest of the string.
  if (count > len) count = len;
  size_t a = U16Offset(s, from - 1);
  size_t b = U16Offset(s, from - 1 + count);
  return s.substr(a, b - a);
}

void StrDelete(std::string& s, int64_t from, int64_t count, bool unicode) {
  // Differs from StrCopy: a start below 1 deletes nothing instead of being moved to 1.
  if (from < 1 || count <= 0) return;
  if (!unicode) {
    int64_t len = static_cast<int64_t>(s.size());
    if (from > len) return;
    if (count > len - from + 1) count = len - from + 1;
    s.erase(static_cast<size_t>(from - 1), static_cast<size_t>(count));
    return;
  }
  const int64_t len = static_cast<int64_t>(s.size());
  if (from > len) return;
  // Cutting count to the byte length is enough, as U16Offset stops at the end of the string
  // anyway. It also keeps the sum below from overflowing.
  if (count > len) count = len;
  size_t a = U16Offset(s, from - 1);
  size_t b = U16Offset(s, from - 1 + count);
  s.erase(a, b - a);
}

void StrInsert(const std::string& src, std::string& s, int64_t at, bool unicode) {
  if (at < 1) at = 1;
  // Positions beyond the end append: U16Offset stops at the end by itself, the byte version needs
  // the min.
  size_t off = unicode ? U16Offset(s, at - 1) : std::min(static_cast<size_t>(at - 1), s.size());
  s.insert(off, src);
}

// Returns a position counted from 1, or 0 when nothing is found, when sub is empty or when from
// lies outside the string. from is such a position too, so passing the last hit plus 1 finds the
// next one.
int64_t StrPos(const std::string& sub, const std::string& s, int64_t from, bool unicode) {
  if (sub.empty() || from < 1) return 0;
  if (from > static_cast<int64_t>(s.size()) + 1) return 0;
  size_t start = unicode ? U16Offset(s, from - 1) : static_cast<size_t>(from - 1);
  if (start > s.size()) return 0;
  size_t p = s.find(sub, start);
  if (p == std::string::npos) return 0;
  if (!unicode) return static_cast<int64_t>(p) + 1;
  // The search runs on bytes, so the hit is turned back into UTF-16 units. If one two-byte
  // character precedes the match, p is 2, the length before it is 1, and the result is 2.
  return Utf16Length(s.substr(0, p)) + 1;
}

Flow AssignStrChar::Exec(Ctx& c) {
  int64_t i = Index->EvalInt(c);
  int64_t code = R->EvalInt(c);
  // The reference is taken last, because evaluating the index or the character may run script code
  // that changes the string or moves its storage.
  Value* v = Str->Ref(c);
  if (!Unicode) {
    if (i < 1 || i > static_cast<int64_t>(v->s.size())) RaiseError("Out Of String Range");
    v->s[static_cast<size_t>(i - 1)] = static_cast<char>(code);
    return Flow::Normal;
  }
  if (i < 1 || i > Utf16Length(v->s)) RaiseError("Out Of String Range");
  // The old and new characters may differ in byte length, so the string is cut and refilled rather
  // than overwritten. Putting code 0x20AC at position 2 of 'abc' removes one byte and inserts
  // three, leaving five.
  StrDelete(v->s, i, 1, true);
  StrInsert(CharToString(code), v->s, i, true);
  return Flow::Normal;
}

// ---- Expressions: defaults --------------------------------------------------------

int64_t Expr::EvalInt(Ctx& c) { return ToInt(Eval(c)); }
double Expr::EvalFloat(Ctx& c) { return ToFloat(Eval(c)); }
bool Expr::EvalBool(Ctx& c) { return ToBool(Eval(c)); }
std::string Expr::EvalStr(Ctx& c) {
  Value v = Eval(c);
  // Moves the text out of the temporary value; ToStr would copy it.
  if (v.k == VK::Str) return std::move(v.s);
  return ToStr(v);
}

// ---- Variants ---------------------------------------------------------------------

Value VariantBinary(Op op, const Value& a, const Value& b) {
  bool isCmp = op == Op::Eq || op == Op::Ne || op == Op::Lt || op == Op::Le || op == Op::Gt || op == Op::Ge;
  if (op == Op::In) return Value::Bool(SetHas(b.s, ToInt(a)));
  // Null equals only Null, and every ordering test with it is false, even Null <= Null. Any other
  // operator passes Null on as its result.
  if (a.k == VK::Null || b.k == VK::Null) {
    if (isCmp) {
      bool eq = a.k == b.k;
      if (op == Op::Eq) return Value::Bool(eq);
      if (op == Op::Ne) return Value::Bool(!eq);
      return Value::Bool(false);
    }
    return Value::Null();
  }
  if (isCmp) {
    int r;
    if (a.k == VK::Str && b.k == VK::Str) {
      r = a.s.compare(b.s);
    } else if ((a.k == VK::Str || a.k == VK::Empty) && (b.k == VK::Str || b.k == VK::Empty)) {
      r = ToStr(a).compare(ToStr(b));
    } else if (a.k == VK::Float || b.k == VK::Float || a.k == VK::Str || b.k == VK::Str) {
      // A string compared with a number is read as a number, so '5' equals 5, and text that is not
      // numeric raises a conversion error instead of being unequal.
      double x = ToFloat(a), y = ToFloat(b);
      r = x < y ? -1 : x > y ? 1 : 0;
    } else if (a.k == VK::Obj || b.k == VK::Obj) {
      // Objects are equal only when they are the same object; their contents are not looked at.
      r = a.o == b.o ? 0 : 1;
    } else {
      int64_t x = ToInt(a), y = ToInt(b);
      r = x < y ? -1 : x > y ? 1 : 0;
    }
    switch (op) {
      case Op::Eq: return Value::Bool(r == 0);
      case Op::Ne: return Value::Bool(r != 0);
      case Op::Lt: return Value::Bool(r < 0);
      case Op::Le: return Value::Bool(r <= 0);
      case Op::Gt: return Value::Bool(r > 0);
      default: return Value::Bool(r >= 0);
    }
  }
  if (op == Op::Add && a.k == VK::Str && b.k == VK::Str) {
    // Runs before the joined string is built. Two strings are always joined here, so '1' + '2' is
    // '12', while 1 + '2' falls through to arithmetic and gives 3.
    CheckStringLength(a.s.size() + b.s.size());
    return Value::Str(a.s + b.s);
  }
  if ((op == Op::And || op == Op::Or || op == Op::Xor) && a.k == VK::Bool && b.k == VK::Bool) {
    bool x = a.i != 0, y = b.i != 0;
    return Value::Bool(op == Op::And ? (x && y) : op == Op::Or ? (x || y) : (x != y));
  }
  bool isFloat = op == Op::FDiv || a.k == VK::Float || b.k == VK::Float;
  // A string operand keeps the sum an integer if it reads as one: 1 + '2' is 3, but 1 + '2.5' is
  // 3.5. The integer operators div and mod are left out, as they round their operands through
  // ToInt.
  if (!isFloat && (a.k == VK::Str || b.k == VK::Str) && op != Op::IDiv && op != Op::Mod) {
    int64_t t;
    if ((a.k == VK::Str && !TryStrToInt(a.s, t)) || (b.k == VK::Str && !TryStrToInt(b.s, t))) isFloat = true;
  }
  // Integer and bit operators go on to the integer part even with float operands: 7.6 div 2 rounds
  // 7.6 to 8 and gives 4.
  if (isFloat && op != Op::IDiv && op != Op::Mod && op != Op::And && op != Op::Or && op != Op::Xor && op != Op::Shl && op != Op::Shr) {
    double x = ToFloat(a), y = ToFloat(b);
    switch (op) {
      case Op::Add: return Value::Float(x + y);
      case Op::Sub: return Value::Float(x - y);
      case Op::Mul: return Value::Float(x * y);
      case Op::FDiv:
        if (y == 0) RaiseError("Division by zero");
        return Value::Float(x / y);
      default: break;
    }
  }
  int64_t x = ToInt(a), y = ToInt(b);
  // Signed overflow is undefined in C++, so sums, differences and products are calculated unsigned
  // and wrap around.
  auto u = [](int64_t v) { return static_cast<uint64_t>(v); };
  switch (op) {
    case Op::Add: return Value::Int(static_cast<int64_t>(u(x) + u(y)));
    case Op::Sub: return Value::Int(static_cast<int64_t>(u(x) - u(y)));
    case Op::Mul: return Value::Int(static_cast<int64_t>(u(x) * u(y)));
    case Op::IDiv:
    case Op::Mod:
      if (y == 0) RaiseError("Division by zero");
      // Dividing the smallest int64 by -1 overflows and can trap, so this case is a negation that
      // wraps, with remainder 0.
      if (y == -1) return Value::Int(op == Op::IDiv ? static_cast<int64_t>(0 - u(x)) : 0);
      return Value::Int(op == Op::IDiv ? x / y : x % y);
    case Op::And: return Value::Int(x & y);
    case Op::Or: return Value::Int(x | y);
    case Op::Xor: return Value::Int(x ^ y);
    case Op::Shl: return Value::Int(y < 0 || y > 63 ? 0 : static_cast<int64_t>(u(x) << y));
    // Shifts in zeros, not the sign, so -1 shr 60 is 15. Counts outside 0 to 63 give 0 here, since
    // C++ leaves them undefined.
    case Op::Shr: return Value::Int(y < 0 || y > 63 ? 0 : static_cast<int64_t>(u(x) >> y));
    default: RaiseError("Invalid variant operation");
  }
}

// ---- Calls ------------------------------------------------------------------------------

namespace {

// Room for a call's values on the native stack; only used entries are built.
template <size_t N>
struct ValueBuf {
  // Raw memory: no Value exists in it until the constructor builds one. Data may point into this
  // array, so the buffer has to stay where it was made.
  alignas(Value) unsigned char Raw[N * sizeof(Value)];
  std::unique_ptr<Value[]> Heap;
  Value* Data = nullptr;
  size_t Built = 0;
  explicit ValueBuf(size_t n) {
    if (n <= N) {
      Data = reinterpret_cast<Value*>(Raw);
      for (; Built < n; ++Built) new (Data + Built) Value();
    } else {
      Heap.reset(new Value[n]);
      Data = Heap.get();
    }
  }
  [[gnu::always_inline]] ~ValueBuf() {
    // Values built in Raw need their destructors called by hand; those on the heap are destroyed
    // by the unique_ptr.
    if (!Heap)
      for (size_t i = 0; i < Built; ++i) Data[i].~Value();
  }
};

[[noreturn, gnu::noinline, gnu::cold]] void RaiseStackOverflow() { RaiseError("Stack overflow"); }

// Before every call: the abort flag, the depth and the native stack left.
inline void CheckDepth(Ctx& c) {
  CheckAbort(c);
  // The address of the current frame stands for the stack pointer. The stack is taken to grow
  // downwards, so falling below StackLimit means that the budget set in Impl::Run is used up, even
  // if the call depth is still small.
  const char* sp = static_cast<const char*>(__builtin_frame_address(0));
  if (c.Depth >= c.MaxDepth || sp < c.StackLimit) RaiseStackOverflow();
}

struct FrameScope {
  Ctx& C;
  Frame* Saved;
  FrameScope(Ctx& c, Frame* f) : C(c), Saved(c.Cur) {
    // The destructor undoes both changes when an exception passes through as well, so an except or
    // finally part further out runs with its own frame and the right depth.
    c.Cur = f;
    ++c.Depth;
  }
  ~FrameScope() {
    C.Cur = Saved;
    --C.Depth;
  }
};

// Runs a script routine; iResult reads the result from its slot (or the
// routine's last state) before the frame goes. Slots of simple types are set
// by their kind, without a Value made and moved for each.
template <class R>
auto RunScriptRoutineWith(Ctx& c, Routine* r, const std::vector<Arg>& args, Frame* parent, R&& iResult) {
  CheckDepth(c);
  // Slots hold the arguments first, in order, then the locals and the result. There must be at
  // least as many slots as arguments, and SlotKinds must be filled, which Script::Compile does.
  const size_t n = r->SlotTypes.size();
  const VK* kinds = r->SlotKinds.data();
  ValueBuf<6> buf(n);
  Value* slots = buf.Data;
  const size_t np = args.size();
  std::unique_ptr<FlatWriteBack[]> backs;  // var arguments that are flat array elements
  // Arguments are evaluated while c.Cur is still the caller's frame, since their expressions name
  // the caller's variables. FrameScope must not be set up before this loop ends.
  for (size_t i = 0; i < np; ++i) {
    const Arg& a = args[i];
    Value& slot = slots[i];
    if (a.ByRef) {
      Value* ref;
      // A flat array has no Value for an element that a reference could point to. The element is
      // loaded into a temporary, the routine works on that, and it is stored back after the body.
      if (a.E->Dir == Direct::Flat) {
        if (!backs) backs.reset(new FlatWriteBack[np]);
        backs[i].Load(c, a.E);
        ref = &backs[i].V;
      } else {
        ref = a.E->Ref(c);
      }
      // A var parameter's slot holds the address of the caller's variable as an integer. The
      // variable has to stay in place until the call returns.
      slot.i = static_cast<int64_t>(reinterpret_cast<intptr_t>(ref));
      continue;
    }
    switch (kinds[i]) {
      case VK::Int:
        slot.i = IntOf(a.E, c);
        slot.k = VK::Int;
        break;
      case VK::Float:
        slot.d = FloatOf(a.E, c);
        slot.k = VK::Float;
        break;
      case VK::Bool:
        slot.i = a.E->EvalBool(c) ? 1 : 0;
        slot.k = VK::Bool;
        break;
      case VK::Str:
        slot.s = a.E->EvalStr(c);
        slot.k = VK::Str;
        break;
      default:
        slot = a.E->Eval(c);
    }
  }
  for (size_t i = np; i < n; ++i) {
    const VK kind = kinds[i];
    // An Empty kind marks a type that is not simple, so its starting value is built from the type
    // itself.
    if (kind == VK::Empty) slots[i] = DefaultValue(r->SlotTypes[i]);
    else slots[i].k = kind;  // 0, 0.0, False or '' as made
  }
  Frame f;
  f.Slots = slots;
  f.Parent = parent;
  FrameScope scope(c, &f);
  // The Flow result is dropped: leaving the body early ends this routine only and does not reach
  // the caller's statements.
  r->Body->Exec(c);
  if (backs)
    for (size_t i = 0; i < np; ++i)
      if (backs[i].Arr) backs[i].Store();
  // Runs while the slots still exist, so iResult has to move or copy what it needs; a pointer kept
  // from here would dangle. Routines without a result slot pass null.
  return iResult(r->ResultSlot >= 0 ? &slots[r->ResultSlot] : nullptr);
}

Value RunScriptRoutine(Ctx& c, Routine* r, const std::vector<Arg>& args, Frame* parent) {
  return RunScriptRoutineWith(c, r, args, parent, [](Value* iResult) { return iResult ? std::move(*iResult) : Value(); });
}

// Makes a value fit its declared type, whatever kind the host supplied: text '12' for an integer
// type becomes 12, and a missing record becomes one with default fields. Without a type the value
// is dropped and Empty returned. Script::Call prepares its arguments with it too.
Value NormalizeResult(Value v, const Type* t) {
  if (!t) return Value();
  switch (t->K) {
    case TK::Int:
    case TK::Char:
    case TK::Enum:
      if (v.k != VK::Int) return Value::Int(ToInt(v));
      return v;
    case TK::Float:
      if (v.k != VK::Float) return Value::Float(ToFloat(v));
      return v;
    case TK::Bool:
      if (v.k != VK::Bool) return Value::Bool(ToBool(v));
      return v;
    case TK::Str:
      if (v.k != VK::Str) return Value::Str(ToStr(v));
      return v;
    case TK::Set:
      if (v.k != VK::Set) {
        v.k = VK::Set;
        v.s = EmptySet();
      }
      return v;
    case TK::Record:
      if (!v.o) return DefaultValue(t);
      return v;
    case TK::SArray:
      if (!v.o) return DefaultValue(t);
      return ArrayAs(std::move(v), t);
    case TK::DArray:
      return ArrayAs(std::move(v), t);
    default:
      return v;
  }
}

// Callable only from inside a catch block, since the bare throw picks up the exception being
// handled. RuntimeError is a std::runtime_error, so its clause has to stay ahead of the one for
// std::exception.
[[noreturn]] void RethrowHost(Ctx& c) {
  try {
    throw;
  } catch (const ScriptError&) {
    throw;
  } catch (const ScriptAbort&) {
    throw;
  } catch (const RuntimeError& e) {
    // A script run by this host call failed: its text goes on as an exception.
    ScriptError err;
    // Only the text is set. It begins with "Runtime error:", so it matches none of the texts
    // TryExcept knows and the outer script sees its general exception class.
    err.Text = e.what();
    throw err;
  } catch (const ScriptException& e) {
    ScriptError err;
    err.Exc = std::make_shared<ExceptionObj>();
    std::string low = e.ClassName;
    for (char& ch : low) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    // Class names are stored in lower case, so the host may use any letter case. A class the
    // program does not know falls back to the general exception class.
    auto it = c.Prog->Classes.find(low);
    err.Exc->Class = it != c.Prog->Classes.end() ? it->second : c.Prog->ExceptionClass;
    err.Exc->Message = e.what();
    err.Text = e.what();
    throw err;
  } catch (const std::bad_alloc&) {
    RaiseError("Out of memory");
  } catch (const std::exception& e) {
    ScriptError err;
    err.Exc = std::make_shared<ExceptionObj>();
    err.Exc->Class = c.Prog->ExceptionClass;
    err.Exc->Message = e.what();
    err.Text = e.what();
    throw err;
  }
}

// Calls a host function; iResult reads its result (Value& as the host set
// it) before the call's values go.
template <class F, class R>
auto RunHostWith(Ctx& c, const std::vector<Arg>& args, F&& invoke, const Signature* sig, R&& iResult) {
  CheckAbort(c);
  const size_t n = args.size();
  ValueBuf<8> vals(n);
  // Up to eight argument pointers stay on the stack; longer lists use the heap. Each pointer leads
  // to an entry of vals, to the script's own variable, or to the temporary copy of a flat array
  // element.
  Value* small[8];
  std::unique_ptr<Value*[]> big;
  Value** ptrs = n <= 8 ? small : (big.reset(new Value*[n]), big.get());
  std::unique_ptr<FlatWriteBack[]> backs;  // var arguments that are flat array elements
  for (size_t i = 0; i < n; ++i) {
    if (args[i].ByRef) {
      if (args[i].E->Dir == Direct::Flat) {
        if (!backs) backs.reset(new FlatWriteBack[n]);
        backs[i].Load(c, args[i].E);
        ptrs[i] = &backs[i].V;
      } else {
        ptrs[i] = args[i].E->Ref(c);
      }
    } else {
      // Arguments of simple parameter types are set by their kind.
      Value& v = vals.Data[i];
      // Without a signature, or for arguments beyond its parameters, TK::Error leads to the
      // default case, and the value keeps the kind its expression gives. Interface calls and calls
      // through procedure variables take this way.
      switch (sig && i < sig->Params.size() ? sig->Params[i].T->K : TK::Error) {
        case TK::Int:
        case TK::Char:
        case TK::Enum:
          v.i = IntOf(args[i].E, c);
          v.k = VK::Int;
          break;
        case TK::Float:
          v.d = FloatOf(args[i].E, c);
          v.k = VK::Float;
          break;
        case TK::Str:
          v.s = args[i].E->EvalStr(c);
          v.k = VK::Str;
          break;
        default:
          v = args[i].E->Eval(c);
      }
      ptrs[i] = &v;
    }
  }
  HostCall hc;
  hc.fArgs = ptrs;
  hc.fCount = static_cast<int>(n);
  hc.fAbort = c.AbortFlag;
  // Only the host function itself runs inside this try, so what it throws is turned into script
  // errors here.
  try {
    invoke(hc);
  } catch (...) {
    RethrowHost(c);
  }
  for (size_t i = 0; i < n; ++i)
    if (args[i].ByRef) {
      // Arrays a host hands back are kept in their type's form.
      if (args[i].E->T && (args[i].E->T->K == TK::DArray || args[i].E->T->K == TK::SArray))
        *ptrs[i] = ArrayAs(std::move(*ptrs[i]), args[i].E->T);
      // Comes after the conversion above, so that the element receives the final value.
      if (backs && backs[i].Arr) backs[i].Store();
    }
  return iResult(hc.Result);
}

template <class F>
Value RunHost(Ctx& c, const std::vector<Arg>& args, const Type* result, F&& invoke, const Signature* sig = nullptr) {
  return RunHostWith(c, args, invoke, sig, [result](Value& r) { return NormalizeResult(std::move(r), result); });
}

}  // namespace

Value& HostCall::Arg(int iIndex) {
  // When this leaves the host function, RethrowHost turns it into a script exception with this
  // message, so a script can catch it.
  if (iIndex < 0 || iIndex >= fCount) throw std::out_of_range("Host call argument out of range");
  return *fArgs[iIndex];
}
int64_t HostCall::Int(int iIndex) { return ToInt(Arg(iIndex)); }
double HostCall::Float(int iIndex) { return ToFloat(Arg(iIndex)); }
bool HostCall::Bool(int iIndex) { return ToBool(Arg(iIndex)); }
std::string HostCall::Str(int iIndex) { return ToStr(Arg(iIndex)); }

Frame* CallScript::ParentFrame(Ctx& c) const {
  // A negative count marks a routine whose parent is the global frame. Otherwise the walk follows
  // the nesting of routines, not the callers: 0 makes the current frame the parent, as for a
  // routine declared inside it, and 1 takes that frame's own parent.
  if (LevelsUp < 0) return c.Globals;
  Frame* parent = c.Cur;
  for (int l = 0; l < LevelsUp; ++l) parent = parent->Parent;
  return parent;
}

Value CallScript::Eval(Ctx& c) { return RunScriptRoutine(c, R, Args, ParentFrame(c)); }

// Typed results are read from the result slot where they lie.
int64_t CallScript::EvalInt(Ctx& c) {
  return RunScriptRoutineWith(c, R, Args, ParentFrame(c), [](Value* iResult) {
    // A routine without a result counts as 0. The integer case skips the conversion, since the
    // slot already has the right kind.
    return !iResult ? int64_t{0} : iResult->k == VK::Int ? iResult->i : ToInt(*iResult);
  });
}
double CallScript::EvalFloat(Ctx& c) {
  return RunScriptRoutineWith(c, R, Args, ParentFrame(c), [](Value* iResult) { return iResult ? ToFloat(*iResult) : 0.0; });
}
bool CallScript::EvalBool(Ctx& c) {
  return RunScriptRoutineWith(c, R, Args, ParentFrame(c), [](Value* iResult) { return iResult && ToBool(*iResult); });
}

Value CallHost::Eval(Ctx& c) {
  const HostFunction& fn = c.Prog->HostFunctions[static_cast<size_t>(R->HostSlot)];
  return RunHost(c, Args, T, [&fn](HostCall& hc) { fn(hc); }, &R->Sig);
}
// An integer or float result is read where the host left it.
int64_t CallHost::EvalInt(Ctx& c) {
  const HostFunction& fn = c.Prog->HostFunctions[static_cast<size_t>(R->HostSlot)];
  // Only a result that already has the declared ordinal type may be read directly. Others pass
  // through the declared type first: if a Boolean function leaves the integer 5, it becomes True
  // before it is turned into an integer.
  const bool ordinal = T && (T->K == TK::Int || T->K == TK::Char || T->K == TK::Enum);
  return RunHostWith(c, Args, [&fn](HostCall& hc) { fn(hc); }, &R->Sig, [this, ordinal](Value& r) {
    return ordinal && r.k == VK::Int ? r.i : ToInt(NormalizeResult(std::move(r), T));
  });
}
double CallHost::EvalFloat(Ctx& c) {
  const HostFunction& fn = c.Prog->HostFunctions[static_cast<size_t>(R->HostSlot)];
  const bool isFloat = T && T->K == TK::Float;
  return RunHostWith(c, Args, [&fn](HostCall& hc) { fn(hc); }, &R->Sig, [this, isFloat](Value& r) {
    return isFloat && r.k == VK::Float ? r.d : ToFloat(NormalizeResult(std::move(r), T));
  });
}

Value CallIntf::Eval(Ctx& c) {
  // self must live until the call ends: it shares ownership of the object, while o is a bare
  // pointer that would dangle if the script dropped its last reference meanwhile.
  Value self = Obj->Eval(c);
  auto* o = dynamic_cast<ScriptObject*>(self.o.get());
  if (!o) RaiseError("Nil interface reference");
  const std::string& name = Interface;
  int slot = Slot;
  return RunHost(c, Args, T, [o, &name, slot](HostCall& hc) { o->Invoke(name, slot, hc); });
}

Value CallProcVar::Eval(Ctx& c) {
  Value v = Target->Eval(c);
  // The value carries the routine's address in its integer field. The pointer is not followed
  // until the next line has checked the kind and ruled out null.
  auto* r = reinterpret_cast<Routine*>(static_cast<intptr_t>(v.i));
  if (v.k != VK::Routine || !r) RaiseError("Nil procedure reference");
  if (r->HostSlot >= 0) {
    const HostFunction& fn = c.Prog->HostFunctions[static_cast<size_t>(r->HostSlot)];
    return RunHost(c, Args, T, [&fn](HostCall& hc) { fn(hc); });
  }
  // A procedure variable stores no enclosing frame, so the routine runs with the global frame as
  // its parent.
  return RunScriptRoutine(c, r, Args, c.Globals);
}

// ---- Statements -------------------------------------------------------------------------

Flow Block::Exec(Ctx& c) {
  // Stops at the first statement whose Flow is not Normal and hands that on, so enclosing loops
  // and routines can act on it.
  for (Stmt* s : List) {
    try {
      Flow f = s->Exec(c);
      if (f != Flow::Normal) return f;
    } catch (ScriptError& e) {
      // The innermost block sees the error first and writes its statement's position; Positioned
      // keeps outer blocks from replacing it with their own. The exception is caught by reference,
      // so the rethrow carries these changes.
      if (!e.Positioned) {
        e.Row = s->Row;
        e.Col = s->Col;
        e.Positioned = true;
      }
      throw;
    } catch (ScriptAbort& a) {
      if (!a.Positioned) {
        a.Row = s->Row;
        a.Col = s->Col;
        a.Positioned = true;
      }
      throw;
    }
  }
  return Flow::Normal;
}

Flow TryFinally::Exec(Ctx& c) {
  Flow f;
  try {
    f = Body->Exec(c);
  } catch (...) {
    // Runs for aborts as well as errors. Its Flow is ignored here, so the pending exception goes
    // on; an exception thrown by the finally part itself takes its place.
    Final->Exec(c);
    throw;
  }
  Flow g = Final->Exec(c);
  // A jump out of the finally part wins over one from the body; a normal end keeps the body's own
  // Flow.
  return g != Flow::Normal ? g : f;
}

Flow TryExcept::Exec(Ctx& c) {
  try {
    return Body->Exec(c);
  } catch (ScriptError& e) {
    std::shared_ptr<ExceptionObj> exc = e.Exc;
    if (!exc) {
      // Errors of the runtime itself get the class Delphi gives them.
      exc = std::make_shared<ExceptionObj>();
      exc->Class = c.Prog->ExceptionClass;
      // These texts must match those given to RaiseError exactly. If one is reworded in one place
      // only, scripts get the general class and their specific handlers no longer match.
      const char* cls = e.Text == "Division by zero"                                          ? "edivbyzero"
                        : e.Text == "Out Of Range" || e.Text == "Out Of String Range"          ? "erangeerror"
                        : e.Text == "Stack overflow"                                           ? "estackoverflow"
                        : e.Text.rfind("Could not convert variant", 0) == 0                    ? "evarianterror"
                        : e.Text == "Invalid floating point operation"                         ? "ematherror"
                                                                                                 : nullptr;
      if (cls) {
        auto it = c.Prog->Classes.find(cls);
        if (it != c.Prog->Classes.end()) exc->Class = it->second;
      }
      exc->Message = e.Text;
    }
    StmtP body = nullptr;
    const Handler* h = nullptr;
    if (HasHandlers) {
      // Handlers are tried in written order, and each accepts its class and the descendants of it.
      // The first match wins, so a handler for a base class hides later ones for its subclasses.
      for (const Handler& hd : Handlers) {
        for (const Type* t = exc->Class; t; t = t->Parent)
          if (t == hd.Class) {
            h = &hd;
            break;
          }
        if (h) break;
      }
      if (h)
        body = h->Body;
      else if (Else)
        body = Else;
      else
        throw;
    } else {
      // Without typed handlers the whole except part is kept in Else and runs for any error.
      body = Else;
    }
    if (h && h->Slot >= 0) {
      // The handler's variable lives in an ordinary slot, either of the global frame or of the
      // current one. c.Cur is right again here because FrameScope restored it while the exception
      // unwound the calls.
      Frame* f = h->Global ? c.Globals : c.Cur;
      Value& v = f->Slots[h->Slot];
      v.k = VK::Obj;
      v.o = exc;
    }
    // A stack, because a handler may contain or call code with handlers of its own. RaiseStmt
    // without an operand takes the top entry, and Pop removes it however the handler ends.
    c.Handling.push_back(exc);
    struct Pop {
      Ctx& C;
      ~Pop() { C.Handling.pop_back(); }
    } pop{c};
    return body ? body->Exec(c) : Flow::Normal;
  }
}

Flow RaiseStmt::Exec(Ctx& c) {
  ScriptError e;
  e.Row = Row;
  e.Col = Col;
  // The raise statement supplies its own position, so enclosing blocks leave it alone.
  e.Positioned = true;
  if (!E) {
    if (c.Handling.empty()) RaiseError("Re-raise outside of an exception handler");
    // Raises the same object again, but the position reported is that of this statement and not of
    // the first raise.
    e.Exc = c.Handling.back();
  } else {
    Value v = E->Eval(c);
    e.Exc = std::dynamic_pointer_cast<ExceptionObj>(v.o);
    if (!e.Exc) RaiseError("Nil exception object");
  }
  // Impl::Run reports only Text, so the message has to be copied out of the object.
  e.Text = e.Exc->Message;
  throw e;
}

// ---- The Script API -------------------------------------------------------------------

struct Script::Impl {
  std::vector<HostDecl> Decls;
  std::set<std::string> Defines;
  IncludeHandler Includes;
  std::function<void(const std::string&)> Output;
  std::unique_ptr<Program> Prog;
  std::vector<CompileMessage> Messages;
  std::vector<std::string> Rejected;
  std::vector<Value> Globals;
  // False makes the next Run build the globals anew. Execute clears it each time, while Call
  // leaves it, so calls made after Execute see the values the script left behind.
  bool GlobalsReady = false;
  std::atomic<bool> AbortFlag{false};
  int MaxDepth = 1000;
  size_t StackBudget = 1024 * 1024;

  void InitGlobals() {
    Globals.clear();
    Globals.reserve(Prog->GlobalTypes.size());
    // All slots get their defaults first, because GlobalInits lists only the typed constants and
    // addresses them by slot.
    for (Type* t : Prog->GlobalTypes) Globals.push_back(DefaultValue(t));
    // Cloned so that writes by the script do not reach the program's stored value; the next
    // Execute then starts from the same contents.
    for (auto& [slot, v] : Prog->GlobalInits)
      Globals[static_cast<size_t>(slot)] = CloneValue(v, Prog->GlobalTypes[static_cast<size_t>(slot)]);
    GlobalsReady = true;
  }

  template <class F>
  Value Run(F&& body) {
    if (!Prog) throw RuntimeError(0, 0, "The script is not compiled");
    if (!GlobalsReady) InitGlobals();
    Frame g;
    // The frame points straight into the vector, so Globals must not grow or be cleared during a
    // run.
    g.Slots = Globals.data();
    Ctx c;
    c.Globals = &g;
    c.Cur = &g;
    // Run does not clear the flag, so an abort stays in force for later runs until ResetAbort.
    c.AbortFlag = &AbortFlag;
    c.MaxDepth = MaxDepth;
    c.StackBase = static_cast<const char*>(__builtin_frame_address(0));
    c.StackBudget = StackBudget;
    // Sets a limit only if the subtraction cannot go below address zero. A budget of 0 turns this
    // assignment off, leaving StackLimit as the context was made with.
    if (StackBudget && reinterpret_cast<uintptr_t>(c.StackBase) > StackBudget) c.StackLimit = c.StackBase - StackBudget;
    c.Out = &Output;
    c.Prog = Prog.get();
    try {
      return body(c);
    } catch (const ScriptError& e) {
      // Script errors end here as RuntimeError, the type callers outside see. The exception object
      // is not passed on, only its position and text.
      throw RuntimeError(e.Row, e.Col, e.Text);
    } catch (const ScriptAbort& a) {
      throw RuntimeError(a.Row, a.Col, "Script aborted");
    }
  }
};

Script::Script() : fImpl(std::make_unique<Impl>()) {}
Script::~Script() = default;

void Script::AddFunction(const std::string& iDeclaration, HostFunction iFunction) {
  HostDecl d;
  d.K = HostDecl::Function;
  d.Text = iDeclaration;
  d.Fn = std::move(iFunction);
  // Declarations are only collected here, in the order added. They take effect at the next
  // Compile, which hands over the whole list; a program already compiled is not changed.
  fImpl->Decls.push_back(std::move(d));
}
void Script::AddConstant(const std::string& iName, const std::string& iBaseType, Value iValue) {
  HostDecl d;
  d.K = HostDecl::Constant;
  d.Name = iName;
  // For a constant, Text carries the name of its base type and V the value.
  d.Text = iBaseType;
  d.V = std::move(iValue);
  fImpl->Decls.push_back(std::move(d));
}
void Script::AddType(const std::string& iName, const std::string& iTypeText) {
  HostDecl d;
  d.K = HostDecl::TypeDecl;
  d.Name = iName;
  d.Text = iTypeText;
  fImpl->Decls.push_back(std::move(d));
}
void Script::AddClass(const std::string& iName, const std::string& iParent) {
  HostDecl d;
  d.K = HostDecl::Class;
  d.Name = iName;
  d.Parent = iParent;
  fImpl->Decls.push_back(std::move(d));
}
void Script::AddInterface(const std::string& iName, const std::string& iParent, const std::string& iGUID,
                          std::vector<std::string> iOperations) {
  HostDecl d;
  d.K = HostDecl::Interface;
  d.Name = iName;
  d.Parent = iParent;
  d.GUID = iGUID;
  d.Operations = std::move(iOperations);
  fImpl->Decls.push_back(std::move(d));
}
void Script::Define(const std::string& iName) { fImpl->Defines.insert(iName); }
void Script::SetIncludeHandler(IncludeHandler iHandler) { fImpl->Includes = std::move(iHandler); }
void Script::SetOutput(std::function<void(const std::string&)> iOutput) { fImpl->Output = std::move(iOutput); }
void Script::SetMaxCallDepth(int iDepth) { fImpl->MaxDepth = iDepth; }
void Script::SetStackBudget(size_t iBytes) { fImpl->StackBudget = iBytes; }

bool Script::Compile(const std::string& iSource) {
  CompileInput in;
  in.Source = &iSource;
  in.Decls = &fImpl->Decls;
  in.Defines = fImpl->Defines;
  in.Includes = &fImpl->Includes;
  CompileOutput out = CompileProgram(in);
  fImpl->Messages = std::move(out.Messages);
  fImpl->Rejected = std::move(out.Rejected);
  fImpl->GlobalsReady = false;
  // The old globals go before the old program is released, since values can hold addresses of its
  // routines.
  fImpl->Globals.clear();
  // Any message counts as failure. The earlier program is dropped too, so Execute then reports
  // that the script is not compiled.
  if (!fImpl->Messages.empty()) {
    fImpl->Prog.reset();
    return false;
  }
  fImpl->Prog = std::move(out.Prog);
  for (const std::unique_ptr<Routine>& r : fImpl->Prog->Routines) {
    // Fills the kinds that RunScriptRoutineWith uses to set slots directly. Empty is the general
    // case, which evaluates the argument as a whole Value or builds the default from the type.
    r->SlotKinds.resize(r->SlotTypes.size(), VK::Empty);
    for (size_t i = 0; i < r->SlotTypes.size(); ++i) {
      // Slots of var parameters hold an address, not a value of their type, so they keep the kind
      // Empty.
      if (i < r->SlotIsRef.size() && r->SlotIsRef[i]) continue;
      switch (r->SlotTypes[i]->K) {
        case TK::Int:
        case TK::Char:
        case TK::Enum: r->SlotKinds[i] = VK::Int; break;
        case TK::Float: r->SlotKinds[i] = VK::Float; break;
        case TK::Bool: r->SlotKinds[i] = VK::Bool; break;
        case TK::Str: r->SlotKinds[i] = VK::Str; break;
        default: break;
      }
    }
  }
  return true;
}

const std::vector<CompileMessage>& Script::Messages() const { return fImpl->Messages; }
std::string Script::MessageText() const {
  std::string r;
  for (const CompileMessage& m : fImpl->Messages) r += m.ToString() + "\n\r";
  return r;
}
std::vector<std::string> Script::RejectedDeclarations() const { return fImpl->Rejected; }

void Script::Execute() {
  // Forces fresh globals, so running a script twice starts both runs from the same state.
  fImpl->GlobalsReady = false;
  fImpl->Run([this](Ctx& c) {
    fImpl->Prog->Main->Exec(c);
    return Value();
  });
}

bool Script::HasRoutine(const std::string& iName) const {
  if (!fImpl->Prog) return false;
  // Routine names are looked up in lower case, which makes them independent of letter case for the
  // host.
  std::string low = iName;
  for (char& ch : low) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  auto it = fImpl->Prog->GlobalRoutines.find(low);
  // A routine that is known but not marked Defined counts as missing, so Call refuses it as well.
  return it != fImpl->Prog->GlobalRoutines.end() && it->second->Defined;
}

Value Script::Call(const std::string& iName, const std::vector<Value>& iArguments) {
  if (!HasRoutine(iName)) throw RuntimeError(0, 0, "Unknown routine '" + iName + "'");
  std::string low = iName;
  for (char& ch : low) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  // The index operator would insert a null entry for an unknown name; the HasRoutine test above
  // has already ruled that out.
  Routine* r = fImpl->Prog->GlobalRoutines[low];
  if (iArguments.size() != r->Sig.Params.size()) throw RuntimeError(0, 0, "Wrong number of arguments for '" + iName + "'");
  return fImpl->Run([&](Ctx& c) {
    // Var parameters get storage of their own, not shared with the caller.
    struct Held : Expr {
      Value V;
      Value Eval(Ctx&) override { return V; }
      Value* Ref(Ctx&) override { return &V; }
      bool IsLValue() const override { return true; }
    };
    // Held through pointers because args stores the address of each Held; the objects must not
    // move when this vector grows.
    std::vector<std::unique_ptr<Held>> held;
    std::vector<Arg> args;
    for (size_t i = 0; i < iArguments.size(); ++i) {
      const Param& p = r->Sig.Params[i];
      held.push_back(std::make_unique<Held>());
      // Converts the argument to the parameter's type first, so the text '12' may be passed for an
      // integer. A value that cannot be converted raises an error, which Run reports as a
      // RuntimeError.
      held.back()->V = NormalizeResult(iArguments[i], p.T);
      args.push_back(Arg{held.back().get(), p.Mode == PMode::Var || p.Mode == PMode::Out});
    }
    // The host sees arrays boxed, whatever form the script keeps them in.
    Value result = RunScriptRoutine(c, r, args, c.Globals);
    if (auto* f = dynamic_cast<FlatObj*>(result.o.get())) {
      Value boxed = BoxedArray(*f);
      // The flat form gives no lower bound to the boxed copy, so it is taken from the declared
      // type: a result of type array 5..7 gets low = 5.
      if (r->Sig.Result && r->Sig.Result->K == TK::SArray) static_cast<AggObj*>(boxed.o.get())->low = r->Sig.Result->Low;
      return boxed;
    }
    return result;
  });
}

// The flag is atomic, so another thread may set it while a script runs. The script notices at its
// next check, for instance before a call.
void Script::Abort() { fImpl->AbortFlag.store(true); }
void Script::ResetAbort() { fImpl->AbortFlag.store(false); }

}  // namespace tessaron::scriptengine
