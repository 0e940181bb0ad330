// dynamic_cast for the hot paths of long lists (inserting, loading, the
// time calculation), where the same few classes are cast again and again.
//
// Within every object of one class an interface (or base) sits at the same
// offset from the object's start, so the offset is found by dynamic_cast
// once and then added.  The key is the vtable pointer of the subobject cast
// from (Itanium C++ ABI, as GCC and Clang use): it names the class, the
// subobject and, for an object whose constructor or destructor runs, the
// construction vtable of that stage, whose layout is the one being made
// (the type_info alone would name the class being made, whose complete
// objects may be laid out differently).  The object's start comes from
// dynamic_cast<void*>, which only reads the vtable.  Each thread keeps a
// small cache per cast; a key that collides with another is cast again,
// never wrongly.  Answers exactly what dynamic_cast answers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "interfaces/Interface.h"

namespace tessaron {

template <class T, class U>
T* FastCast(U* iObject) noexcept {
  if (!iObject) return nullptr;
  struct TSlot {
    const void* VTable = nullptr;
    ptrdiff_t Offset = 0;
    bool Supported = false;
  };
  thread_local TSlot tSlots[64];
  const void* vtable = *reinterpret_cast<const void* const*>(iObject);
  char* start = static_cast<char*>(dynamic_cast<void*>(iObject));
  TSlot& slot = tSlots[(reinterpret_cast<uintptr_t>(vtable) >> 3) & 63];
  if (slot.VTable != vtable) {
    T* cast = dynamic_cast<T*>(iObject);
    slot.VTable = vtable;
    slot.Supported = cast != nullptr;
    slot.Offset = cast ? reinterpret_cast<const char*>(cast) - start : 0;
    return cast;
  }
  return slot.Supported ? reinterpret_cast<T*>(start + slot.Offset) : nullptr;
}

// Supports (Interface.h) through FastCast.
template <class T, class U>
TRef<T> FastSupports(U* iObject) noexcept {
  return TRef<T>(FastCast<T>(iObject));
}
template <class T, class U>
TRef<T> FastSupports(const TRef<U>& iObject) noexcept {
  return FastSupports<T>(iObject.get());
}

}  // namespace tessaron
