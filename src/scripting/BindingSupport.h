// What the generated binding units are made of: program objects as scripts
// hold them, the conversion of arguments and results, and the tables each
// unit describes itself with. Included by the generated units and the few
// plug-ins that hand program objects to scripts, never by headers.
#pragma once

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>

#include "interfaces/EnumTypes.h"
#include "interfaces/Interface.h"
#include "interfaces/Types.h"
#include "interfaces/Variant.h"
#include "scriptengine/ScriptEngine.h"

namespace tessaron::bindings {

using scriptengine::HostCall;
using scriptengine::Value;
using scriptengine::VK;

using TOperationFn = void (*)(IInterface* iObject, HostCall& ioCall);
using TCastFn = IInterface* (*)(IInterface* iObject);

// One interface of a binding unit: its operations in slot order (its own,
// after its parent's). An operation without a function is declared for its
// slot but cannot be called from scripts.
struct TBoundInterface {
  const char* Name;
  const char* Parent;  // "IUnknown" for a root
  const char* GUID;
  int OwnCount;
  const char* const* Operations;
  const TOperationFn* Functions;
  TCastFn Cast;  // nullptr when no program class implements it
};

struct TBindingUnit {
  const char* Name;  // "TessaronInterfaces" for uPSI_TessaronInterfaces
  void (*CompileImport)(scriptengine::Script& ioEngine);
  const TBoundInterface* Interfaces;
  int InterfaceCount;
};

// Every generated unit; nullptr when none has that name.
const TBindingUnit* FindBindingUnit(const std::string& iName);
// The program-wide generated units, ended by nullptr.
const TBindingUnit* const* AllBindingUnits();
// Makes a module's generated units (ended by nullptr) known beside the
// program-wide ones; a unit already known stays as it is.
void RegisterBindingUnits(const TBindingUnit* const* iUnits);
// The interface of that name in any unit (names compare without case).
const TBoundInterface* FindBoundInterface(const std::string& iName);

// A program object as scripts hold it; the engine calls its operations by
// the slot of the declared interface.
class TScriptInterface : public scriptengine::ScriptObject {
 public:
  explicit TScriptInterface(TRef<IInterface> iObject) : fObject(std::move(iObject)) {}
  void Invoke(const std::string& iInterface, int iSlot, HostCall& ioCall) override;
  bool Supports(const std::string& iInterface, const std::string& iGUID) override;
  const TRef<IInterface>& Object() const { return fObject; }

 private:
  TRef<IInterface> fObject;
};

// nil for an empty reference.
Value WrapInterface(const TRef<IInterface>& iObject);
template <class I>
Value WrapInterface(const TRef<I>& iObject) {
  return WrapInterface(TRef<IInterface>(static_cast<IInterface*>(iObject.get())));
}

// The program object a script passed (nullptr for nil); raises when the
// value is no program object.
IInterface* ArgObject(HostCall& ioCall, int iIndex);
[[noreturn]] void RaiseTypeMismatch(int iIndex, const char* iInterface);

template <class I>
TRef<I> ArgIntf(HostCall& ioCall, int iIndex) {
  IInterface* object = ArgObject(ioCall, iIndex);
  if (!object) return {};
  I* typed = dynamic_cast<I*>(object);
  if (!typed) RaiseTypeMismatch(iIndex, "the expected interface");
  return TRef<I>(typed);
}

template <class I>
I* Self(IInterface* iObject) {
  I* typed = dynamic_cast<I*>(iObject);
  if (!typed) throw std::runtime_error("Interface not supported");
  return typed;
}

template <class I>
IInterface* Cast(IInterface* iObject) {
  I* typed = dynamic_cast<I*>(iObject);
  return typed ? static_cast<IInterface*>(typed) : nullptr;
}

[[noreturn]] void RaiseOutOfRange(int iIndex, int64_t iValue);

template <class E>
E ArgEnum(HostCall& ioCall, int iIndex) {
  const int64_t value = ioCall.Int(iIndex);
  if (value < 0 || value >= int64_t(TEnumTraits<E>::Count)) RaiseOutOfRange(iIndex, value);
  return static_cast<E>(value);
}

// A number that must fit the narrow type N; raises outside its range.
template <class N>
N ArgRanged(HostCall& ioCall, int iIndex) {
  const int64_t value = ioCall.Int(iIndex);
  if (value < int64_t(std::numeric_limits<N>::min()) || value > int64_t(std::numeric_limits<N>::max()))
    RaiseOutOfRange(iIndex, value);
  return static_cast<N>(value);
}

uint32_t SetBits(const Value& iValue);
Value SetValue(uint32_t iBits);
template <class S>
S ArgSet(HostCall& ioCall, int iIndex) {
  return S::FromBits(SetBits(ioCall.Arg(iIndex)));
}
TByteSet ArgByteSet(HostCall& ioCall, int iIndex);
Value ByteSetValue(const TByteSet& iSet);

TVariant ToVariant(const Value& iValue);
Value FromVariant(const TVariant& iValue);

}  // namespace tessaron::bindings

namespace tessaron {
class IInstanceData;
}

namespace tessaron::bindings {

// The instance of the script running on this thread (nullptr outside a
// run): operations that create objects create them for it.
IInstanceData* CurrentInstance();
class TRunningInstance {
 public:
  explicit TRunningInstance(IInstanceData* iInstance);
  ~TRunningInstance();
  TRunningInstance(const TRunningInstance&) = delete;
  TRunningInstance& operator=(const TRunningInstance&) = delete;

 private:
  IInstanceData* fPrevious;
};

}  // namespace tessaron::bindings

namespace tessaron::bindings {
// An ordinal of an enumeration of iCount values; raises outside it.
int64_t ArgOrdinal(HostCall& ioCall, int iIndex, int64_t iCount);
}  // namespace tessaron::bindings
