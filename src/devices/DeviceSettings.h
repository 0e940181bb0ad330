// Small helpers of the device classes: option sets stored as one on/off key
// per member (the member's name without its prefix), their summary text, and
// settings clamped to values that work.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>

#include "interfaces/Configuration.h"
#include "interfaces/EnumTypes.h"

namespace tessaron {

// The key of an option: its name without the enumeration's prefix.
template <class T>
std::string OptionKey(T iValue) {
  const std::string_view name = TEnumTraits<T>::Names[size_t(iValue)];
  const std::string_view prefix = TEnumTraits<T>::Prefix;
  return std::string(name.substr(name.rfind(prefix, 0) == 0 ? prefix.size() : 0));
}

// Reads each member's on/off key; a missing key keeps the member of iDefault.
template <class T>
TSet<T> ReadOptionSet(const TRef<IConfiguration>& iConfig, const std::string& iCategory, const std::string& iSection,
                      TSet<T> iDefault) {
  if (!iConfig) return iDefault;
  TSet<T> result;
  for (size_t i = 0; i < TEnumTraits<T>::Count; ++i) {
    const T value = T(i);
    if (iConfig->ReadOnOff(iCategory, iSection, OptionKey(value), iDefault.Contains(value))) result.Include(value);
  }
  return result;
}

// "-" for none, "All" for every member, else the keys joined by ",".
template <class T>
std::string OptionSetText(TSet<T> iValue) {
  std::string text;
  size_t count = 0;
  for (size_t i = 0; i < TEnumTraits<T>::Count; ++i)
    if (iValue.Contains(T(i))) {
      if (!text.empty()) text += ",";
      text += OptionKey(T(i));
      ++count;
    }
  if (count == 0) return "-";
  if (count == TEnumTraits<T>::Count && count > 1) return "All";
  return text;
}

// A stored sample rate outside 8 kHz .. 384 kHz (0 included) is iDefault.
inline int32_t WorkingSampleRate(int32_t iValue, int32_t iDefault) {
  return (iValue >= 8000 && iValue <= 384000) ? iValue : iDefault;
}

// A stored buffer length of at most 0 is iDefault; others are kept within
// 10 ms .. 5 s, the lengths the library works with.
inline int32_t WorkingBufferMs(int32_t iValue, int32_t iDefault) {
  if (iValue <= 0) return iDefault;
  return std::clamp<int32_t>(iValue, 10, 5000);
}

}  // namespace tessaron
