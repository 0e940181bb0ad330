// Enumerations that know their own value names, and sets of them.
//
// Every enumeration that is written to files, configuration or scripts by
// name is declared with TESSARON_ENUM, which keeps the value names (ptCueIn,
// ptFadeIn, ...) and the prefix ("pt") as compile-time tables beside the
// type.  Captions shown to users are added with TESSARON_ENUM_CAPTIONS (in
// English; translated on use).  The key of a value is its name less as many
// characters as the prefix has (ptCueIn gives CueIn).
//
// TSet<T> is a set of such an enumeration: bit i for ordinal i.  Only
// ordinals 0 to 31 can be members; a larger ordinal is never a member and
// adding it does nothing.
#pragma once

#include <array>
#include <bitset>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <string_view>
#include <type_traits>

namespace tessaron {

// Run-time description of an enumeration or a set type, for code that handles
// any such type (serialisation of fields, configured objects).
enum class TTypeKind : uint8_t { tkEnumeration, tkSet };

struct TTypeInfo {
  TTypeKind Kind;
  std::string_view Name;
  // Enumerations: the prefix (empty when the type has none), the value names
  // and the captions in ordinal order.  There may be fewer captions than values.
  std::string_view Prefix;
  const std::string_view* Names;
  size_t Count;
  const std::string_view* Captions;
  size_t CaptionCount;
  // Sets: the element type.
  const TTypeInfo* ElementType;
};

// Specialised for each enumeration by TESSARON_ENUM.
template <class T>
struct TEnumTraits;

// Specialised by TESSARON_ENUM_CAPTIONS; a type without captions has none.
template <class T>
struct TEnumCaptions {
  static constexpr std::array<std::string_view, 0> Captions{};
};

template <class T>
concept CDescribedEnum = std::is_enum_v<T> && requires {
  { TEnumTraits<T>::Count } -> std::convertible_to<size_t>;
  TEnumTraits<T>::Names;
  TEnumTraits<T>::Prefix;
};

namespace detail {

constexpr bool IsNameBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

constexpr size_t CountEnumNames(std::string_view iList) {
  bool any = false;
  size_t commas = 0;
  for (char c : iList) {
    if (c == ',') ++commas;
    else if (!IsNameBlank(c)) any = true;
  }
  return any ? commas + 1 : 0;
}

template <size_t N>
constexpr std::array<std::string_view, N> SplitEnumNames(std::string_view iList) {
  std::array<std::string_view, N> result{};
  size_t index = 0, pos = 0;
  while (index < N) {
    size_t end = iList.find(',', pos);
    if (end == std::string_view::npos) end = iList.size();
    size_t b = pos, e = end;
    while (b < e && IsNameBlank(iList[b])) ++b;
    while (e > b && IsNameBlank(iList[e - 1])) --e;
    result[index++] = iList.substr(b, e - b);
    pos = end + 1;
  }
  return result;
}

}  // namespace detail

// Declares `enum Type : uint8_t { values... }` with its name table.  The values
// take the ordinals 0, 1, 2, ... in order (no explicit initialisers).
#define TESSARON_ENUM(Type, PrefixText, ...)                                                        \
  enum Type : uint8_t { __VA_ARGS__ };                                                              \
  template <>                                                                                       \
  struct TEnumTraits<Type> {                                                                        \
    static constexpr std::string_view Name = #Type;                                                 \
    static constexpr std::string_view Prefix = PrefixText;                                          \
    static constexpr size_t Count = ::tessaron::detail::CountEnumNames(#__VA_ARGS__);               \
    static constexpr std::array<std::string_view, Count> Names =                                    \
        ::tessaron::detail::SplitEnumNames<Count>(#__VA_ARGS__);                                    \
  }

// The English captions of an enumeration declared with TESSARON_ENUM, in ordinal order.
#define TESSARON_ENUM_CAPTIONS(Type, ...)                                                           \
  template <>                                                                                       \
  struct TEnumCaptions<Type> {                                                                      \
    static constexpr std::string_view List[] = {__VA_ARGS__};                                       \
    static constexpr std::array<std::string_view, std::size(List)> Captions = std::to_array(List);  \
    static_assert(std::size(List) <= TEnumTraits<Type>::Count, "more captions than values");        \
  }

// A set of an enumeration declared with TESSARON_ENUM.
template <class T>
class TSet {
  static_assert(CDescribedEnum<T>, "Is not a set of an enumeration");

 public:
  using ElementType = T;
  static constexpr size_t MaxOrdinal = 31;

  constexpr TSet() noexcept = default;
  constexpr TSet(std::initializer_list<T> iValues) noexcept {
    for (T v : iValues) Include(v);
  }
  static constexpr TSet FromBits(uint32_t iBits) noexcept {
    TSet s;
    s.fBits = iBits;
    return s;
  }
  constexpr uint32_t Bits() const noexcept { return fBits; }

  constexpr bool Contains(T iValue) const noexcept {
    size_t o = size_t(iValue);
    return o <= MaxOrdinal && (fBits >> o) & 1u;
  }
  constexpr TSet& Include(T iValue) noexcept {
    size_t o = size_t(iValue);
    if (o <= MaxOrdinal) fBits |= 1u << o;
    return *this;
  }
  constexpr TSet& Exclude(T iValue) noexcept {
    size_t o = size_t(iValue);
    if (o <= MaxOrdinal) fBits &= ~(1u << o);
    return *this;
  }
  constexpr bool IsEmpty() const noexcept { return fBits == 0; }

  // Union, difference, intersection.
  friend constexpr TSet operator+(TSet a, TSet b) noexcept { return FromBits(a.fBits | b.fBits); }
  friend constexpr TSet operator-(TSet a, TSet b) noexcept { return FromBits(a.fBits & ~b.fBits); }
  friend constexpr TSet operator*(TSet a, TSet b) noexcept { return FromBits(a.fBits & b.fBits); }
  friend constexpr TSet operator+(TSet a, T b) noexcept { return a.Include(b); }
  friend constexpr TSet operator-(TSet a, T b) noexcept { return a.Exclude(b); }
  TSet& operator+=(TSet b) noexcept { return *this = *this + b; }
  TSet& operator-=(TSet b) noexcept { return *this = *this - b; }
  TSet& operator*=(TSet b) noexcept { return *this = *this * b; }
  TSet& operator+=(T b) noexcept { return Include(b); }
  TSet& operator-=(T b) noexcept { return Exclude(b); }
  friend constexpr bool operator==(TSet a, TSet b) noexcept { return a.fBits == b.fBits; }

 private:
  uint32_t fBits = 0;
};

template <class S>
concept CEnumSet = requires { typename S::ElementType; } && std::is_same_v<S, TSet<typename S::ElementType>>;

namespace detail {

template <class T>
struct TEnumTypeInfoHolder {
  static constexpr TTypeInfo Info{TTypeKind::tkEnumeration,
                                  TEnumTraits<T>::Name,
                                  TEnumTraits<T>::Prefix,
                                  TEnumTraits<T>::Names.data(),
                                  TEnumTraits<T>::Count,
                                  TEnumCaptions<T>::Captions.data(),
                                  TEnumCaptions<T>::Captions.size(),
                                  nullptr};
};

template <class S>
struct TSetTypeInfoHolder {
  static constexpr TTypeInfo Info{TTypeKind::tkSet, TEnumTraits<typename S::ElementType>::Name,
                                  {}, nullptr, 0, nullptr, 0,
                                  &TEnumTypeInfoHolder<typename S::ElementType>::Info};
};

}  // namespace detail

// The run-time description of an enumeration or a set of one.
template <class T>
constexpr const TTypeInfo& TypeInfoOf() noexcept {
  if constexpr (CEnumSet<T>)
    return detail::TSetTypeInfoHolder<T>::Info;
  else {
    static_assert(CDescribedEnum<T>, "Is not an enumeration");
    return detail::TEnumTypeInfoHolder<T>::Info;
  }
}

// A set of the numbers 0 to 255 (event scheduler patterns).
using TByteSet = std::bitset<256>;

}  // namespace tessaron
