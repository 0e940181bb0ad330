/*
 * Connects scripts to program objects: it finds interfaces by name, routes a slot number to the
 * bound function, and converts values both ways. A process-wide index, filled from the built-in
 * units and extended by RegisterBindingUnits, serves the lookups under a shared lock.
 * TScriptInterface::Invoke uses it to walk from the declared interface up to the one owning the
 * slot. A separate thread-local pointer, set by TRunningInstance for a scope, tells creating
 * operations which instance they work for.
 */
#include "scripting/BindingSupport.h"

#include <cctype>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

namespace tessaron::bindings {

extern const TBindingUnit* const kAllUnits[];

namespace {

std::string Lower(std::string iText) {
  for (char& ch : iText) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return iText;
}

// The units by name and their interfaces by name. The modules add theirs
// while scripts may be looking names up on other threads.
struct TInterfaceIndex {
  std::shared_mutex Lock;
  // The maps hold pointers into the units' own tables, so registered tables must stay alive and in
  // place as long as the index.
  std::unordered_map<std::string, const TBoundInterface*> ByName;  // under Lock
  std::unordered_map<std::string, const TBindingUnit*> Units;      // under Lock
  // Needs no lock: the index is a function-local static, so other threads wait until its
  // construction is done.
  TInterfaceIndex() { Add(kAllUnits); }
  void Add(const TBindingUnit* const* iUnits) {
    for (const TBindingUnit* const* unit = iUnits; unit && *unit; ++unit) {
      // The first unit of a name wins, and a repeated one is skipped with its interfaces. The
      // emplace below likewise keeps the first interface of a name.
      if (!Units.emplace(Lower((*unit)->Name), *unit).second) continue;
      for (int i = 0; i < (*unit)->InterfaceCount; ++i) {
        const TBoundInterface& bound = (*unit)->Interfaces[i];
        if (bound.Name) ByName.emplace(Lower(bound.Name), &bound);
      }
    }
  }
};

TInterfaceIndex& Index() {
  static TInterfaceIndex index;
  return index;
}

// Operations of the interface's parents, which come first in its slots.
int InheritedCount(const TBoundInterface& iInterface) {
  int count = 0;
  const TBoundInterface* parent = FindBoundInterface(iInterface.Parent ? iInterface.Parent : "");
  // A root's parent is normally not in the index, which ends the walk; the limit of 64 stops a
  // chain of parents that loops. Each lookup takes the lock itself, so callers must not hold it.
  for (int depth = 0; parent && depth < 64; ++depth) {
    count += parent->OwnCount;
    parent = FindBoundInterface(parent->Parent ? parent->Parent : "");
  }
  return count;
}

}  // namespace

const TBindingUnit* FindBindingUnit(const std::string& iName) {
  TInterfaceIndex& index = Index();
  std::shared_lock lock(index.Lock);
  // The pointer stays usable after the lock is released, since it leads to the unit and not into
  // the map.
  auto it = index.Units.find(Lower(iName));
  return it == index.Units.end() ? nullptr : it->second;
}

const TBindingUnit* const* AllBindingUnits() { return kAllUnits; }

void RegisterBindingUnits(const TBindingUnit* const* iUnits) {
  TInterfaceIndex& index = Index();
  std::unique_lock lock(index.Lock);
  index.Add(iUnits);
}

const TBoundInterface* FindBoundInterface(const std::string& iName) {
  TInterfaceIndex& index = Index();
  std::shared_lock lock(index.Lock);
  auto it = index.ByName.find(Lower(iName));
  return it == index.ByName.end() ? nullptr : it->second;
}

void TScriptInterface::Invoke(const std::string& iInterface, int iSlot, HostCall& ioCall) {
  const TBoundInterface* bound = FindBoundInterface(iInterface);
  if (!bound) throw std::runtime_error("Interface " + iInterface + " is not available to scripts");
  // Walk up to the interface that owns the slot.
  for (int depth = 0; bound && depth < 64; ++depth) {
    // Example: A has 3 operations and B, its child, has 2. Slot 4 of B gives 4 - 3 = 1, B's second
    // operation. Slot 1 is below 3, so the walk moves to A, which inherits none, and calls A's
    // second. Slot 5 gives 2, past B's count, and ends in the error below.
    const int inherited = InheritedCount(*bound);
    if (iSlot >= inherited) {
      const int own = iSlot - inherited;
      if (own >= bound->OwnCount) break;
      TOperationFn fn = bound->Functions[own];
      if (!fn)
        throw std::runtime_error(std::string(bound->Name) + "." + bound->Operations[own] +
                                 " is not available to scripts");
      fn(fObject.get(), ioCall);
      return;
    }
    bound = FindBoundInterface(bound->Parent ? bound->Parent : "");
  }
  throw std::runtime_error("Interface " + iInterface + " has no operation " + std::to_string(iSlot));
}

bool TScriptInterface::Supports(const std::string& iInterface, const std::string&) {
  if (!fObject) return false;
  const TBoundInterface* bound = FindBoundInterface(iInterface);
  // Names without a binding are refused except the two root names, which any held object
  // satisfies. The GUID plays no part.
  if (!bound) return Lower(iInterface) == "iunknown" || Lower(iInterface) == "iinterface";
  return bound->Cast && bound->Cast(fObject.get()) != nullptr;
}

Value WrapInterface(const TRef<IInterface>& iObject) {
  Value value;
  if (!iObject) return value;
  value.k = VK::Obj;
  value.o = std::make_shared<TScriptInterface>(iObject);
  return value;
}

IInterface* ArgObject(HostCall& ioCall, int iIndex) {
  Value& value = ioCall.Arg(iIndex);
  // Nil gives nullptr, but Variant Null raises like a string or a foreign object does. The
  // returned pointer is borrowed from the argument's value.
  if (value.k == VK::Empty || (value.k == VK::Obj && !value.o)) return nullptr;
  auto* object = value.k == VK::Obj ? dynamic_cast<TScriptInterface*>(value.o.get()) : nullptr;
  if (!object) RaiseTypeMismatch(iIndex, "a program object");
  return object->Object().get();
}

void RaiseTypeMismatch(int iIndex, const char* iInterface) {
  throw std::invalid_argument("Type mismatch: argument " + std::to_string(iIndex + 1) + " is not " + iInterface);
}

void RaiseOutOfRange(int iIndex, int64_t iValue) {
  throw std::out_of_range("Argument " + std::to_string(iIndex + 1) + " out of range (" + std::to_string(iValue) + ")");
}

uint32_t SetBits(const Value& iValue) {
  // An integer is taken as the bitmap itself, its low 32 bits. From a real set, members 0 to 31
  // count: member 10 is byte 1, bit 2. A value of another kind gives the empty set.
  if (iValue.k == VK::Int) return static_cast<uint32_t>(iValue.i);
  if (iValue.k != VK::Set || iValue.s.size() != 32) return 0;
  uint32_t bits = 0;
  for (int m = 0; m < 32; ++m)
    if ((static_cast<unsigned char>(iValue.s[static_cast<size_t>(m >> 3)]) >> (m & 7)) & 1) bits |= 1u << m;
  return bits;
}

Value SetValue(uint32_t iBits) {
  Value value;
  value.k = VK::Set;
  // The full 32 bytes are needed even for small sets, as the readers here reject other sizes. Bits
  // 0x401 become 1 in byte 0 and 4 in byte 1.
  value.s.assign(32, '\0');
  for (int m = 0; m < 32; ++m)
    if ((iBits >> m) & 1u) value.s[static_cast<size_t>(m >> 3)] = static_cast<char>(value.s[static_cast<size_t>(m >> 3)] | (1 << (m & 7)));
  return value;
}

TByteSet ArgByteSet(HostCall& ioCall, int iIndex) {
  const Value& value = ioCall.Arg(iIndex);
  TByteSet set;
  // Unlike SetBits, this takes no integer: anything but a 32-byte set gives an empty result.
  if (value.k != VK::Set || value.s.size() != 32) return set;
  for (size_t m = 0; m < 256; ++m)
    if ((static_cast<unsigned char>(value.s[m >> 3]) >> (m & 7)) & 1) set.set(m);
  return set;
}

Value ByteSetValue(const TByteSet& iSet) {
  Value value;
  value.k = VK::Set;
  value.s.assign(32, '\0');
  for (size_t m = 0; m < 256; ++m)
    if (iSet.test(m)) value.s[m >> 3] = static_cast<char>(value.s[m >> 3] | (1 << (m & 7)));
  return value;
}

TVariant ToVariant(const Value& iValue) {
  switch (iValue.k) {
    case VK::Null: return TVariant(TVariantNull{});
    case VK::Int: return TVariant(int64_t(iValue.i));
    case VK::Float: return TVariant(iValue.d);
    case VK::Bool: return TVariant(iValue.i != 0);
    case VK::Str: return TVariant(iValue.s);
    // Sets, objects and routines have no counterpart here and become an empty variant, like an
    // unassigned value.
    default: return TVariant();
  }
}

Value FromVariant(const TVariant& iValue) {
  if (iValue.IsNull()) return Value::Null();
  if (iValue.IsEmpty()) return Value();
  // Order matters: Boolean is settled before the number tests, and integers before the general
  // numeric case, since a double cannot hold every 64-bit integer exactly.
  if (iValue.Kind() == vkBoolean) return Value::Bool(iValue.AsBoolean());
  if (iValue.IsInteger()) return Value::Int(iValue.AsInt64());
  if (iValue.IsNumeric()) return Value::Float(iValue.AsDouble());
  return Value::Str(iValue.AsString());
}

}  // namespace tessaron::bindings

namespace tessaron::bindings {

namespace {
thread_local IInstanceData* tRunningInstance = nullptr;
}

IInstanceData* CurrentInstance() { return tRunningInstance; }

// Saves the outer instance before replacing it, so a nested script run gives it back at its end.
// The scope must end on the thread that opened it, in reverse order of opening.
TRunningInstance::TRunningInstance(IInstanceData* iInstance) : fPrevious(tRunningInstance) {
  tRunningInstance = iInstance;
}

TRunningInstance::~TRunningInstance() { tRunningInstance = fPrevious; }

}  // namespace tessaron::bindings

namespace tessaron::bindings {
int64_t ArgOrdinal(HostCall& ioCall, int iIndex, int64_t iCount) {
  const int64_t value = ioCall.Int(iIndex);
  // With iCount 3 the values 0 to 2 pass; 3 in the first argument raises "Argument 1 out of range
  // (3)".
  if (value < 0 || value >= iCount) RaiseOutOfRange(iIndex, value);
  return value;
}
}  // namespace tessaron::bindings
