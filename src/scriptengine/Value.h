// The values a running script works with. A value carries its own kind, so a
// Variant is simply a value whose kind is decided at run time; statically
// typed code reads the field of its kind directly.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tessaron::scriptengine {

enum class VK : uint8_t {
  Empty,    // unassigned Variant, nil interface/object/procedure
  Null,     // Variant Null
  Int,      // every ordinal: integers, Char, enumerations
  Float,    // Single, Double, Extended, Currency, TDateTime
  Bool,
  Str,      // strings (s holds UTF-8 / 8-bit text)
  Set,      // s holds a 32-byte bitmap of members 0..255
  Obj,      // records, arrays, interfaces, exception objects (o)
  Routine,  // procedural value: i holds the routine
};

// Heap part of aggregate values.
struct Obj {
  virtual ~Obj() = default;
};

struct Value {
  VK k = VK::Empty;
  union {
    int64_t i = 0;
    double d;
  };
  std::string s;
  std::shared_ptr<Obj> o;

  Value() = default;
  Value(const Value&) = default;
  Value(Value&&) noexcept = default;
  // Assigning a number over a number (the most common case) leaves the
  // empty text and reference alone instead of assigning them.
  Value& operator=(const Value& v) {
    k = v.k;
    i = v.i;
    if (!v.s.empty() || !s.empty()) s = v.s;
    if (v.o || o) o = v.o;
    return *this;
  }
  Value& operator=(Value&& v) noexcept {
    k = v.k;
    i = v.i;
    if (!v.s.empty() || !s.empty()) s = std::move(v.s);
    if (v.o || o) o = std::move(v.o);
    return *this;
  }
  static Value Int(int64_t v) {
    Value r;
    r.k = VK::Int;
    r.i = v;
    return r;
  }
  static Value Float(double v) {
    Value r;
    r.k = VK::Float;
    r.d = v;
    return r;
  }
  static Value Bool(bool v) {
    Value r;
    r.k = VK::Bool;
    r.i = v ? 1 : 0;
    return r;
  }
  static Value Str(std::string v) {
    Value r;
    r.k = VK::Str;
    r.s = std::move(v);
    return r;
  }
  static Value Null() {
    Value r;
    r.k = VK::Null;
    return r;
  }
};

// Records (fields in declaration order) and arrays (elements from Low).
struct AggObj : Obj {
  std::vector<Value> v;
  int64_t low = 0;
};

// A host object reached through interfaces declared to scripts. The script
// calls an operation by its position in the interface's method table
// (parent's operations first), exactly as the declarations list them.
class HostCall;
class ScriptObject : public Obj {
 public:
  // iInterface: the declared interface name (as registered); iSlot: the
  // position in that interface's table including its parents' operations.
  virtual void Invoke(const std::string& iInterface, int iSlot, HostCall& ioCall) = 0;
  // Whether the object also offers the interface (name or GUID as
  // registered); a cast to an interface it lacks is a run-time error.
  virtual bool Supports(const std::string& iInterface, const std::string& iGUID) = 0;
};

// An exception object raised by a script or a host function.
struct ExceptionObj : Obj {
  const struct Type* Class = nullptr;
  std::string Message;
};

}  // namespace tessaron::scriptengine
