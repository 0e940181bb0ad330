// The root of the object model: intrusive, atomic reference counting.
//
// Every interface derives virtually from IInterface; a class implements
// _AddRef/_Release once (usually through TInterfacedObject or the framework's
// TInstanceObject) and the last release destroys the object.  An interface is
// asked of an object with dynamic_cast (Supports); the GUID constants stay on
// the interfaces (static constexpr TGUID IID) for the class registry.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>
#include <type_traits>
#include <utility>

namespace tessaron {

// A 128-bit interface identifier, written "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}".
struct TGUID {
  uint32_t D1 = 0;
  uint16_t D2 = 0;
  uint16_t D3 = 0;
  uint8_t D4[8] = {};

  friend constexpr bool operator==(const TGUID& a, const TGUID& b) {
    if (a.D1 != b.D1 || a.D2 != b.D2 || a.D3 != b.D3) return false;
    for (int i = 0; i < 8; ++i)
      if (a.D4[i] != b.D4[i]) return false;
    return true;
  }
  friend constexpr bool operator<(const TGUID& a, const TGUID& b) {
    if (a.D1 != b.D1) return a.D1 < b.D1;
    if (a.D2 != b.D2) return a.D2 < b.D2;
    if (a.D3 != b.D3) return a.D3 < b.D3;
    for (int i = 0; i < 8; ++i)
      if (a.D4[i] != b.D4[i]) return a.D4[i] < b.D4[i];
    return false;
  }
  constexpr bool IsNull() const { return *this == TGUID{}; }

  // Parses the braced form at compile time; a malformed literal does not compile.
  static constexpr TGUID Parse(const char* s) {
    TGUID g;
    auto hex = [](char c) -> uint32_t {
      if (c >= '0' && c <= '9') return uint32_t(c - '0');
      if (c >= 'a' && c <= 'f') return uint32_t(c - 'a' + 10);
      if (c >= 'A' && c <= 'F') return uint32_t(c - 'A' + 10);
      throw "invalid GUID digit";
    };
    auto take = [&](int& pos, int digits) -> uint32_t {
      uint32_t v = 0;
      for (int i = 0; i < digits; ++i) v = (v << 4) | hex(s[pos++]);
      return v;
    };
    auto expect = [&](int& pos, char c) {
      if (s[pos++] != c) throw "invalid GUID";
    };
    int p = 0;
    expect(p, '{');
    g.D1 = take(p, 8);
    expect(p, '-');
    g.D2 = uint16_t(take(p, 4));
    expect(p, '-');
    g.D3 = uint16_t(take(p, 4));
    expect(p, '-');
    g.D4[0] = uint8_t(take(p, 2));
    g.D4[1] = uint8_t(take(p, 2));
    expect(p, '-');
    for (int i = 2; i < 8; ++i) g.D4[i] = uint8_t(take(p, 2));
    expect(p, '}');
    if (s[p] != 0) throw "invalid GUID";
    return g;
  }

  std::string ToString() const {
    char buf[40];
    std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", D1, D2, D3,
                  D4[0], D4[1], D4[2], D4[3], D4[4], D4[5], D4[6], D4[7]);
    return buf;
  }
};

#define TESSARON_GUID(text) (::tessaron::TGUID::Parse(text))

class IInterface {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{00000000-0000-0000-C000-000000000046}");
  virtual int32_t _AddRef() noexcept = 0;
  virtual int32_t _Release() noexcept = 0;

 protected:
  virtual ~IInterface() = default;
};

// Smart pointer for interface references: adds a reference on copy, releases on
// destruction.  Works with any class that derives (virtually) from IInterface.
template <class T>
class TRef {
 public:
  TRef() noexcept = default;
  TRef(std::nullptr_t) noexcept {}
  TRef(T* p) noexcept : fPtr(p) {
    if (fPtr) AsInterface(fPtr)->_AddRef();
  }
  TRef(const TRef& o) noexcept : TRef(o.fPtr) {}
  TRef(TRef&& o) noexcept : fPtr(std::exchange(o.fPtr, nullptr)) {}
  template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
  TRef(const TRef<U>& o) noexcept : TRef(static_cast<T*>(o.get())) {}
  template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
  TRef(TRef<U>&& o) noexcept : fPtr(static_cast<T*>(o.detach())) {}
  ~TRef() { reset(); }

  TRef& operator=(const TRef& o) noexcept {
    TRef(o).swap(*this);
    return *this;
  }
  TRef& operator=(TRef&& o) noexcept {
    TRef(std::move(o)).swap(*this);
    return *this;
  }
  TRef& operator=(std::nullptr_t) noexcept {
    reset();
    return *this;
  }

  void reset() noexcept {
    if (T* p = std::exchange(fPtr, nullptr)) AsInterface(p)->_Release();
  }
  void swap(TRef& o) noexcept { std::swap(fPtr, o.fPtr); }
  // Hands the reference over to the caller without releasing it.
  T* detach() noexcept { return std::exchange(fPtr, nullptr); }
  // Takes over a reference the caller already owns.
  static TRef Adopt(T* p) noexcept {
    TRef r;
    r.fPtr = p;
    return r;
  }

  T* get() const noexcept { return fPtr; }
  T* operator->() const noexcept { return fPtr; }
  T& operator*() const noexcept { return *fPtr; }
  explicit operator bool() const noexcept { return fPtr != nullptr; }

  friend bool operator==(const TRef& a, const TRef& b) noexcept { return a.fPtr == b.fPtr; }
  friend bool operator==(const TRef& a, std::nullptr_t) noexcept { return a.fPtr == nullptr; }

 private:
  static IInterface* AsInterface(T* p) noexcept { return static_cast<IInterface*>(p); }
  T* fPtr = nullptr;
};

// The interface T of an object, or nil when the object does not implement it.
template <class T, class U>
TRef<T> Supports(U* p) noexcept {
  if (!p) return {};
  return TRef<T>(dynamic_cast<T*>(static_cast<IInterface*>(p)));
}
template <class T, class U>
TRef<T> Supports(const TRef<U>& p) noexcept {
  return Supports<T>(p.get());
}
template <class T, class U>
bool Supports(const TRef<U>& p, TRef<T>& out) noexcept {
  out = Supports<T>(p.get());
  return bool(out);
}

// Same identity test as comparing IInterface pointers of two references.
template <class A, class B>
bool SameObject(const TRef<A>& a, const TRef<B>& b) noexcept {
  const void* pa = a ? dynamic_cast<const void*>(static_cast<const IInterface*>(a.get())) : nullptr;
  const void* pb = b ? dynamic_cast<const void*>(static_cast<const IInterface*>(b.get())) : nullptr;
  return pa == pb;
}

// A plain reference-counted implementation of IInterface for small helper
// classes.  Domain objects derive from the framework's TInstanceObject instead.
class TInterfacedObject : public virtual IInterface {
 public:
  int32_t _AddRef() noexcept override { return fRefCount.fetch_add(1, std::memory_order_relaxed) + 1; }
  int32_t _Release() noexcept override {
    int32_t n = fRefCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (n == 0) delete this;
    return n;
  }
  int32_t RefCount() const noexcept { return fRefCount.load(std::memory_order_relaxed); }
  // Adds a reference unless the count has already fallen to 0 (the object is
  // being destroyed): for registries that know objects without holding them.
  bool TryAddRef() noexcept {
    int32_t n = fRefCount.load(std::memory_order_relaxed);
    while (n > 0)
      if (fRefCount.compare_exchange_weak(n, n + 1, std::memory_order_acquire, std::memory_order_relaxed)) return true;
    return false;
  }

 protected:
  TInterfacedObject() = default;
  TInterfacedObject(const TInterfacedObject&) : IInterface() {}
  TInterfacedObject& operator=(const TInterfacedObject&) { return *this; }
  ~TInterfacedObject() override = default;

 private:
  std::atomic<int32_t> fRefCount{0};
};

// new T(args...) held by a reference.
template <class T, class... A>
TRef<T> MakeRef(A&&... args) {
  return TRef<T>(new T(std::forward<A>(args)...));
}

}  // namespace tessaron
