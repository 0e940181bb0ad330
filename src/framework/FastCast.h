// dynamic_cast for the hot paths of long lists (inserting, loading, the
// time calculation), where the same few classes are cast again and again.
//
// Within every object of one class an interface (or base) sits at the same
// offset from the object's start, so the offset is found by dynamic_cast
// once per class and then added: a class is known by its type_info, the
// start by dynamic_cast<void*> (both read the object's vtable, no search of
// the class hierarchy).  The offset of the pointer cast from is part of the
// key: an object still being constructed (or destroyed) answers the
// type_info of the class whose constructor runs, with the layout of the
// class being made.  Each thread keeps a small cache per cast; a class
// that collides with another in the cache is cast again, never wrongly.
// Answers exactly what dynamic_cast answers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <typeinfo>

#include "interfaces/Interface.h"

namespace tessaron {

template <class T, class U>
T* FastCast(U* iObject) noexcept {
  if (!iObject) return nullptr;
  struct TSlot {
    const std::type_info* Type = nullptr;
    ptrdiff_t From = 0;
    ptrdiff_t Offset = 0;
    bool Supported = false;
  };
  thread_local TSlot tSlots[64];
  const std::type_info* type = &typeid(*iObject);
  char* start = static_cast<char*>(dynamic_cast<void*>(iObject));
  const ptrdiff_t from = reinterpret_cast<const char*>(iObject) - start;
  TSlot& slot = tSlots[(reinterpret_cast<uintptr_t>(type) >> 4) & 63];
  if (slot.Type != type || slot.From != from) {
    T* cast = dynamic_cast<T*>(iObject);
    slot.Type = type;
    slot.From = from;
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
