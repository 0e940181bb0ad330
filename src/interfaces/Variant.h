// The variant data value that messages, persistent fields and database rows
// carry.  A value keeps its kind (a 16-bit unsigned integer stays one, a
// date-time is not a plain double), converts on request, and compares numbers
// by value (64-bit integers exactly).
#pragma once

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "interfaces/Exceptions.h"
#include "interfaces/Interface.h"
#include "interfaces/Types.h"

namespace tessaron {

// The null value (an SQL NULL, "no value" on purpose), as opposed to empty.
struct TVariantNull {
  // Two nulls count as equal, unlike NULL in an SQL comparison; the equality of TVariant follows
  // the same rule.
  friend constexpr bool operator==(TVariantNull, TVariantNull) { return true; }
};
constexpr TVariantNull VariantNull{};

// Fixed-point money value in units of 1/10000.
struct TCurrency {
  int64_t Value = 0;
  // Rounds to the nearest unit, halves away from zero: 1.23456 becomes 12345.6, is stored as 12346
  // and reads back as 1.2346.
  static TCurrency FromDouble(double iValue) { return TCurrency{int64_t(std::llround(iValue * 10000.0))}; }
  double ToDouble() const { return double(Value) / 10000.0; }
  friend constexpr bool operator==(TCurrency a, TCurrency b) { return a.Value == b.Value; }
};

// A date-time held as a variant of its own kind.
struct TVariantDate {
  // TDateTime is an alias of double, so without this wrapper the constructors and the storage
  // could not tell a date from a plain number.
  TDateTime Value = 0;
  friend constexpr bool operator==(TVariantDate a, TVariantDate b) { return a.Value == b.Value; }
};

// Kinds in the order of TVariant::TStorage.
enum TVariantKind : uint8_t {
  // Kind() casts the storage index straight to this enum, so a new kind needs the same position
  // here, in TStorage and in the names of KindName. The integer kinds must also stay side by side,
  // because IsInteger tests the range from vkInt8 to vkUInt64.
  vkEmpty,
  vkNull,
  vkBoolean,
  vkInt8,
  vkUInt8,
  vkInt16,
  vkUInt16,
  vkInt32,
  vkUInt32,
  vkInt64,
  vkUInt64,
  vkSingle,
  vkDouble,
  vkCurrency,
  vkDate,
  vkString,
  vkInterface,
};

// The kind is not stored apart from the value: it is the index of the active alternative in
// fValue. The conversions switch on it and build on each other: AsInteger and AsCardinal narrow
// the result of AsInt64, while AsInt64 and AsBoolean fall back on AsDouble for the kinds they do
// not handle themselves.
class TVariant {
 public:
  using TStorage = std::variant<std::monostate, TVariantNull, bool, int8_t, uint8_t, int16_t, uint16_t, int32_t,
                                uint32_t, int64_t, uint64_t, float, double, TCurrency, TVariantDate, std::string,
                                TRef<IInterface>>;

  TVariant() noexcept = default;
  TVariant(TVariantNull) noexcept : fValue(TVariantNull{}) {}
  TVariant(bool iValue) noexcept : fValue(iValue) {}
  // bool is an integral type too, so it is excluded here and keeps its own overload. FixedWidth
  // first turns types such as long and long long into an alternative of the storage; passed on as
  // it is, a type that the storage does not list would have no single best match.
  template <class T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>, int> = 0>
  TVariant(T iValue) noexcept : fValue(FixedWidth(iValue)) {}
  TVariant(float iValue) noexcept : fValue(iValue) {}
  TVariant(double iValue) noexcept : fValue(iValue) {}
  TVariant(TCurrency iValue) noexcept : fValue(iValue) {}
  TVariant(TVariantDate iValue) noexcept : fValue(iValue) {}
  TVariant(std::string iValue) noexcept : fValue(std::move(iValue)) {}
  TVariant(std::string_view iValue) : fValue(std::string(iValue)) {}
  // Without this overload a string literal would become a bool, since the language prefers the
  // pointer-to-bool conversion to one through std::string. A null pointer gives an empty text of
  // kind vkString, not the empty variant.
  TVariant(const char* iValue) : fValue(std::string(iValue ? iValue : "")) {}
  // An empty reference is still stored as vkInterface, holding nil, so IsNull() and IsEmpty() both
  // return false for it.
  template <class T>
  TVariant(const TRef<T>& iValue) noexcept
      : fValue(TRef<IInterface>(iValue ? static_cast<IInterface*>(iValue.get()) : nullptr)) {}

  static TVariant FromDateTime(TDateTime iValue) { return TVariant(TVariantDate{iValue}); }

  TVariantKind Kind() const noexcept { return TVariantKind(fValue.index()); }
  bool IsEmpty() const noexcept { return Kind() == vkEmpty; }
  bool IsNull() const noexcept { return Kind() == vkNull; }
  bool IsInteger() const noexcept { return Kind() >= vkInt8 && Kind() <= vkUInt64; }
  bool IsFloat() const noexcept { return Kind() == vkSingle || Kind() == vkDouble || Kind() == vkCurrency; }
  // Integer, float, currency or date-time.
  bool IsNumeric() const noexcept { return IsInteger() || IsFloat() || Kind() == vkDate; }
  bool IsString() const noexcept { return Kind() == vkString; }

  // The stored value of exactly kind T, or nullptr.
  template <class T>
  const T* TryGet() const noexcept {
    // Nothing is converted: asking for int64_t while an int32_t is stored returns nullptr. The
    // pointer refers into this variant, so it must not be used after the variant is destroyed or
    // given another value.
    return std::get_if<T>(&fValue);
  }
  const TStorage& Storage() const noexcept { return fValue; }

  // Conversions.  Null and interfaces do not convert to values (EInvalidCast);
  // text that is no number raises EConvertError; out of range raises ERangeError.
  bool AsBoolean() const {
    switch (Kind()) {
      case vkEmpty: return false;
      case vkBoolean: return std::get<bool>(fValue);
      case vkString: {
        const std::string& s = std::get<std::string>(fValue);
        // The two words are tried first; other text has to be a number, so "0,0" is false, "2" is
        // true and "yes" raises EConvertError.
        if (EqualsNoCase(s, "true")) return true;
        if (EqualsNoCase(s, "false")) return false;
        return ParseNumber(s) != 0.0;
      }
      case vkNull:
      case vkInterface: throw EInvalidCast(CastMessage("Boolean"));
      default: return AsDouble() != 0.0;
    }
  }

  int64_t AsInt64() const {
    switch (Kind()) {
      case vkEmpty: return 0;
      case vkBoolean: return std::get<bool>(fValue) ? 1 : 0;
      case vkUInt64: {
        uint64_t v = std::get<uint64_t>(fValue);
        // The upper half of the unsigned range has no int64_t counterpart; a bare cast would turn
        // 18446744073709551615 into -1.
        if (v > uint64_t(std::numeric_limits<int64_t>::max())) throw ERangeError("Range check error");
        return int64_t(v);
      }
      case vkInt8: case vkUInt8: case vkInt16: case vkUInt16: case vkInt32: case vkUInt32: case vkInt64:
        return IntegerValue();
      case vkString: {
        const std::string& s = std::get<std::string>(fValue);
        int64_t v;
        // Integer text is read directly to keep its last digits: 9007199254740993 would become
        // 9007199254740992 on the way through a double. Text such as "2.5" is no integer, goes on
        // to the next line and gives 2.
        if (ParseInteger(s, v)) return v;
        return RoundToInt64(ParseNumber(s));
      }
      case vkNull:
      case vkInterface: throw EInvalidCast(CastMessage("Int64"));
      // Floats, currencies and date-times are rounded, not cut off: a date-time of 1.75 gives 2.
      default: return RoundToInt64(AsDouble());
    }
  }

  int32_t AsInteger() const {
    int64_t v = AsInt64();
    // The test needs the full 64-bit value, so it comes before the cast: 2147483648 raises an
    // error instead of turning negative.
    if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max())
      throw ERangeError("Range check error");
    return int32_t(v);
  }

  uint32_t AsCardinal() const {
    int64_t v = AsInt64();
    // Working on the signed 64-bit value lets negative input be seen: -1 raises an error instead
    // of becoming 4294967295.
    if (v < 0 || v > int64_t(std::numeric_limits<uint32_t>::max())) throw ERangeError("Range check error");
    return uint32_t(v);
  }

  double AsDouble() const {
    switch (Kind()) {
      case vkEmpty: return 0.0;
      case vkBoolean: return std::get<bool>(fValue) ? 1.0 : 0.0;
      case vkUInt64: return double(std::get<uint64_t>(fValue));
      case vkInt8: case vkUInt8: case vkInt16: case vkUInt16: case vkInt32: case vkUInt32: case vkInt64:
        // Beyond 2^53 neighbouring integers can fall on the same double, which is why two integer
        // kinds are not compared through this method.
        return double(IntegerValue());
      case vkSingle: return double(std::get<float>(fValue));
      case vkDouble: return std::get<double>(fValue);
      case vkCurrency: return std::get<TCurrency>(fValue).ToDouble();
      case vkDate: return std::get<TVariantDate>(fValue).Value;
      case vkString: return ParseNumber(std::get<std::string>(fValue));
      default: throw EInvalidCast(CastMessage("Double"));
    }
  }

  // The number is taken as the day count. Text must hold such a number too: the "yyyy-mm-dd
  // hh:nn:ss" form written by AsString raises EConvertError here.
  TDateTime AsDateTime() const { return AsDouble(); }

  // Text form: integers in decimal, floats with "." (shortest exact form),
  // Booleans "True"/"False", date-times "yyyy-mm-dd hh:nn:ss"; empty and null give "".
  std::string AsString() const {
    switch (Kind()) {
      case vkEmpty:
      case vkNull: return std::string();
      case vkBoolean: return std::get<bool>(fValue) ? "True" : "False";
      case vkUInt64: return std::to_string(std::get<uint64_t>(fValue));
      case vkInt8: case vkUInt8: case vkInt16: case vkUInt16: case vkInt32: case vkUInt32: case vkInt64:
        return std::to_string(IntegerValue());
      // The float is widened before it is written, so a Single of 0.1 reads 0.10000000149011612.
      case vkSingle: return FloatText(double(std::get<float>(fValue)));
      case vkDouble: return FloatText(std::get<double>(fValue));
      case vkCurrency: return FloatText(std::get<TCurrency>(fValue).ToDouble());
      case vkDate: {
        int y, m, d, hh, nn, ss;
        DecodeDateTime(std::get<TVariantDate>(fValue).Value, y, m, d, hh, nn, ss);
        char buf[40];
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", y, m, d, hh, nn, ss);
        return buf;
      }
      case vkString: return std::get<std::string>(fValue);
      default: throw EInvalidCast(CastMessage("String"));
    }
  }

  // Empty and null both stand for "no object" and give a nil reference, whereas the numeric
  // conversions raise an error on null.
  TRef<IInterface> AsInterface() const {
    switch (Kind()) {
      case vkEmpty:
      case vkNull: return {};
      case vkInterface: return std::get<TRef<IInterface>>(fValue);
      default: throw EInvalidCast(CastMessage("Interface"));
    }
  }

  // Equal kinds compare their values; integers of any kind compare exactly by
  // value, and numbers of different kinds by their double value.  Text never
  // equals a number; interfaces compare by object identity.
  friend bool operator==(const TVariant& a, const TVariant& b) {
    // Has to come before the numeric test, which integers would also pass and which compares them
    // as doubles.
    if (a.IsInteger() && b.IsInteger()) return a.IntegerEquals(b);
    if (a.IsNumeric() && b.IsNumeric()) {
      // Two currencies compare their unit counts exactly. Other mixes go through double, so a
      // date-time of 2.0 equals the integer 2.
      if (a.Kind() == vkCurrency && b.Kind() == vkCurrency)
        return std::get<TCurrency>(a.fValue) == std::get<TCurrency>(b.fValue);
      return a.AsDouble() == b.AsDouble();
    }
    // Empty and null are different kinds and therefore unequal. A Boolean is not numeric, so True
    // does not equal 1 either.
    if (a.Kind() != b.Kind()) return false;
    switch (a.Kind()) {
      case vkEmpty:
      case vkNull: return true;
      case vkBoolean: return std::get<bool>(a.fValue) == std::get<bool>(b.fValue);
      case vkString: return std::get<std::string>(a.fValue) == std::get<std::string>(b.fValue);
      case vkInterface:
        return SameObject(std::get<TRef<IInterface>>(a.fValue), std::get<TRef<IInterface>>(b.fValue));
      default: return false;
    }
  }

  // Name of the kind, for messages.
  static const char* KindName(TVariantKind iKind) {
    static const char* const names[] = {"Empty",    "Null",     "Boolean", "ShortInt", "Byte",     "SmallInt",
                                        "Word",     "Integer",  "LongWord", "Int64",   "UInt64",   "Single",
                                        "Double",   "Currency", "Date",    "String",   "Interface"};
    // The bound keeps a value past the last kind from reading beyond the table.
    return iKind <= vkInterface ? names[iKind] : "Unknown";
  }

  // Days since 1899-12-30 (time as fraction) split into its parts.
  static void DecodeDateTime(TDateTime iValue, int& oYear, int& oMonth, int& oDay, int& oHour, int& oMinute,
                             int& oSecond) {
    double whole = std::trunc(iValue);
    // The time of day counts forward even before the base date, hence the absolute value: -1.25 is
    // 29 December 1899, 06:00.
    int64_t ms = int64_t(std::llround(std::fabs(iValue - whole) * MSecsPerDay));
    // Rounding to milliseconds can fill up the day. For 1.999999999999 it gives 86400000, which
    // becomes day 2 at 00:00:00 instead of hour 24.
    if (ms >= int64_t(MSecsPerDay)) {
      ms -= int64_t(MSecsPerDay);
      whole += iValue < 0 ? -1 : 1;
    }
    // Civil date from the day count (1970-01-01 is day 25569).
    int64_t z = int64_t(whole) - 25569 + 719468;
    // Division truncates towards zero, so negative day counts are shifted first to round down: z =
    // -1 belongs to era -1, not 0. An era is 400 years or 146097 days, and doe is the day within
    // it, from 0.
    int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    int64_t doe = z - era * 146097;
    // Takes the leap days out before dividing by 365. Day 25569 gives z = 719468, era 4, doe
    // 135080, yoe 369 and doy 306, which ends as 1 January 1970.
    int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Years are counted from 1 March, which puts the leap day at the end of the year; from there
    // each run of five months has 153 days. mp is 0 for March and 11 for February.
    int64_t mp = (5 * doy + 2) / 153;
    oDay = int(doy - (153 * mp + 2) / 5 + 1);
    oMonth = int(mp < 10 ? mp + 3 : mp - 9);
    // January and February close the March-based year, so they belong to the next calendar year:
    // 369 + 1600 + 1 = 1970.
    oYear = int(yoe + era * 400 + (oMonth <= 2 ? 1 : 0));
    // Milliseconds are dropped, not rounded, so 59.9 seconds show as 59.
    int64_t secs = ms / 1000;
    oHour = int(secs / 3600);
    oMinute = int(secs / 60 % 60);
    oSecond = int(secs % 60);
  }

 private:
  template <class T>
  static auto FixedWidth(T iValue) noexcept {
    // The branches must be if constexpr: each instance then has a single return type to deduce,
    // where plain ifs would mix several and not compile.
    if constexpr (std::is_signed_v<T>) {
      if constexpr (sizeof(T) == 1) return int8_t(iValue);
      else if constexpr (sizeof(T) == 2) return int16_t(iValue);
      else if constexpr (sizeof(T) == 4) return int32_t(iValue);
      else return int64_t(iValue);
    } else {
      if constexpr (sizeof(T) == 1) return uint8_t(iValue);
      else if constexpr (sizeof(T) == 2) return uint16_t(iValue);
      else if constexpr (sizeof(T) == 4) return uint32_t(iValue);
      else return uint64_t(iValue);
    }
  }

  // Value of any integer kind but vkUInt64.
  int64_t IntegerValue() const noexcept {
    switch (Kind()) {
      case vkInt8: return std::get<int8_t>(fValue);
      case vkUInt8: return std::get<uint8_t>(fValue);
      case vkInt16: return std::get<int16_t>(fValue);
      case vkUInt16: return std::get<uint16_t>(fValue);
      case vkInt32: return std::get<int32_t>(fValue);
      case vkUInt32: return std::get<uint32_t>(fValue);
      case vkInt64: return std::get<int64_t>(fValue);
      // vkUInt64 ends up here as well and would read as 0, so callers have to handle that kind
      // first.
      default: return 0;
    }
  }

  bool IntegerEquals(const TVariant& b) const noexcept {
    bool au = Kind() == vkUInt64, bu = b.Kind() == vkUInt64;
    if (au && bu) return std::get<uint64_t>(fValue) == std::get<uint64_t>(b.fValue);
    // The sign is tested before the cast, because -1 converted to uint64_t would equal
    // 18446744073709551615.
    if (au) return b.IntegerValue() >= 0 && std::get<uint64_t>(fValue) == uint64_t(b.IntegerValue());
    if (bu) return IntegerValue() >= 0 && std::get<uint64_t>(b.fValue) == uint64_t(IntegerValue());
    return IntegerValue() == b.IntegerValue();
  }

  // A null asked for an integer, for instance, reads "Could not convert variant of type (Null)
  // into type (Int64)".
  std::string CastMessage(const char* iTarget) const {
    return std::string("Could not convert variant of type (") + KindName(Kind()) + ") into type (" + iTarget + ")";
  }

  // Only a is folded, and only its ASCII letters, so b must be passed in lower case.
  static bool EqualsNoCase(const std::string& a, const char* b) {
    size_t n = std::char_traits<char>::length(b);
    if (a.size() != n) return false;
    for (size_t i = 0; i < n; ++i) {
      char c = a[i];
      if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
      if (c != b[i]) return false;
    }
    return true;
  }

  // Strips blanks and tabs, not line breaks. The result is a view into s and must not outlive it.
  static std::string_view Trimmed(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
    return std::string_view(s).substr(b, e - b);
  }

  static bool ParseInteger(const std::string& s, int64_t& oValue) {
    std::string_view t = Trimmed(s);
    // from_chars accepts a minus sign but no plus sign.
    if (!t.empty() && t.front() == '+') t.remove_prefix(1);
    if (t.empty()) return false;
    auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), oValue);
    // Too many digits are a range error at once; returning false would send the text on to be
    // parsed as a double.
    if (ec == std::errc::result_out_of_range) throw ERangeError("Range check error");
    // The whole text must be used up: "12abc" stops after 12 and is rejected.
    return ec == std::errc() && p == t.data() + t.size();
  }

  // A number written with "." or "," as decimal separator.
  static double ParseNumber(const std::string& s) {
    std::string t(Trimmed(s));
    // Works on a copy, as the error message quotes the text as given. Thousands separators are not
    // supported: "1,234" reads as 1.234, and "1,234.5" turns into "1.234.5" and fails.
    for (char& c : t)
      if (c == ',') c = '.';
    const char* b = t.c_str();
    if (*b == '+') ++b;
    double v = 0;
    auto [p, ec] = std::from_chars(b, t.c_str() + t.size(), v);
    if (t.empty() || ec != std::errc() || p != t.c_str() + t.size())
      throw EConvertError("'" + s + "' is not a valid floating point value");
    return v;
  }

  static int64_t RoundToInt64(double v) {
    // Halves go to the even neighbour, as numeric conversions of the program do.
    double r = std::nearbyint(v);
    // The upper bound is exclusive, since 2^63 itself does not fit and the largest int64_t has no
    // exact double. Written as a negated condition, the test also catches NaN, for which both
    // comparisons are false.
    if (!(r >= -9223372036854775808.0 && r < 9223372036854775808.0)) throw ERangeError("Range check error");
    return int64_t(r);
  }

  static std::string FloatText(double v) {
    char buf[64];
    // Without a format argument to_chars picks the shorter notation, so 100000.0 becomes "1e+05";
    // ParseNumber reads that form back.
    auto [p, ec] = std::to_chars(buf, buf + sizeof buf, v);
    return ec == std::errc() ? std::string(buf, p) : std::string("0");
  }

  // Starts as std::monostate, which is what makes a default-constructed variant vkEmpty.
  TStorage fValue;
};

using TVariantArray = std::vector<TVariant>;

}  // namespace tessaron
