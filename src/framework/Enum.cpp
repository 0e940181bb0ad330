#include "framework/Enum.h"

#include <charconv>

#include "framework/ConfigStringList.h"
#include "framework/StringsAdapter.h"
#include "framework/TextHelpers.h"
#include "framework/Translation.h"
#include "framework/UpdateScope.h"
#include "interfaces/Exceptions.h"

namespace tessaron {

namespace {

constexpr int kMaxSetOrdinal = 31;

void RequireEnumeration(const TTypeInfo& iType) {
  if (iType.Kind != TTypeKind::tkEnumeration) throw Exception("Is not an enumeration");
}

const TTypeInfo& RequireSet(const TTypeInfo& iType) {
  if (iType.Kind != TTypeKind::tkSet || !iType.ElementType) throw Exception("Is not a set");
  return *iType.ElementType;
}

bool IsAscii(std::string_view s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

char FoldAscii(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

// Value names are ASCII; a key with other characters is compared by its
// Unicode case-insensitive form.
bool SameEnumName(std::string_view iName, std::string_view iPrefix, std::string_view iKey) {
  if (!IsAscii(iKey)) return SameText(iName, std::string(iPrefix) + std::string(iKey));
  if (iName.size() != iPrefix.size() + iKey.size()) return false;
  for (size_t i = 0; i < iName.size(); ++i) {
    char c = i < iPrefix.size() ? iPrefix[i] : iKey[i - iPrefix.size()];
    if (FoldAscii(iName[i]) != FoldAscii(c)) return false;
  }
  return true;
}

std::string_view KeyOf(const TTypeInfo& iType, size_t iOrdinal) {
  std::string_view name = iType.Names[iOrdinal];
  return name.substr(std::min(iType.Prefix.size(), name.size()));
}

int SetOrdinalLimit(const TTypeInfo& iType) { return std::min<int>(int(iType.Count), kMaxSetOrdinal + 1); }

bool IsMember(uint32_t iBits, int iOrdinal) { return iOrdinal <= kMaxSetOrdinal && (iBits >> iOrdinal) & 1u; }

}  // namespace

// ---- Type-independent routines -------------------------------------------

std::string EnumValueToKey(const TTypeInfo& iType, int iValue) {
  RequireEnumeration(iType);
  if (iValue < 0 || size_t(iValue) >= iType.Count) return {};
  return std::string(KeyOf(iType, size_t(iValue)));
}

std::string EnumValueToCaption(const TTypeInfo& iType, int iValue) {
  RequireEnumeration(iType);
  if (iValue < 0 || size_t(iValue) >= iType.Count) return {};
  if (size_t(iValue) < iType.CaptionCount) return Translate(iType.Captions[iValue]);
  return std::string(KeyOf(iType, size_t(iValue)));
}

bool EnumKeyToValue(const TTypeInfo& iType, std::string_view iKey, int& oValue) {
  RequireEnumeration(iType);
  for (size_t i = 0; i < iType.Count; ++i) {
    if (SameEnumName(iType.Names[i], iType.Prefix, iKey)) {
      oValue = int(i);
      return true;
    }
  }
  return false;
}

std::string GetEnumPrefix(const TTypeInfo& iType) {
  RequireEnumeration(iType);
  return std::string(iType.Prefix);
}

TRef<IStrings> EnumSetToStrings(const TTypeInfo& iType, uint32_t iValue, bool& oAll) {
  const TTypeInfo& element = RequireSet(iType);
  TRef<IStrings> result = MakeRef<TStringsAdapter>();
  uint32_t all = detail::EnumAllBits(element);
  for (int i = 0; i < SetOrdinalLimit(element); ++i)
    if (IsMember(iValue, i)) result->Add(std::string(KeyOf(element, size_t(i))));
  oAll = (iValue & all) == all;
  return result;
}

uint32_t EnumSetFromStrings(const TTypeInfo& iType, const TRef<IStrings>& iStrings) {
  const TTypeInfo& element = RequireSet(iType);
  uint32_t result = 0;
  for (int i = 0; i < SetOrdinalLimit(element); ++i)
    if (iStrings && iStrings->IndexOf(std::string(KeyOf(element, size_t(i)))) >= 0) result |= 1u << i;
  return result;
}

std::string EnumSetToText(const TTypeInfo& iType, uint32_t iValue) {
  bool all = false;
  TRef<IStrings> keys = EnumSetToStrings(iType, iValue, all);
  if (all) return "All";
  if (keys->GetCount() == 0) return "-";
  return keys->GetCommaText();
}

uint32_t EnumSetFromText(const TTypeInfo& iType, const std::string& iText, uint32_t iDefault) {
  const TTypeInfo& element = RequireSet(iType);
  if (iText.empty()) return iDefault;
  if (iText == "All") return detail::EnumAllBits(element);
  TRef<IStrings> items = MakeRef<TStringsAdapter>();
  items->SetCommaText(iText);
  return EnumSetFromStrings(iType, items);
}

void EnumSetToConfigValues(const TTypeInfo& iType, uint32_t iValue, const TRef<IConfigValues>& iConfig) {
  const TTypeInfo& element = RequireSet(iType);
  for (size_t i = 0; i < element.Count; ++i)
    iConfig->WriteOnOff(std::string(KeyOf(element, i)), IsMember(iValue, int(i)));
}

uint32_t EnumSetFromConfigValues(const TTypeInfo& iType, const TRef<IConfigValues>& iConfig, uint32_t iDefault) {
  const TTypeInfo& element = RequireSet(iType);
  uint32_t result = 0;
  for (int i = 0; i < SetOrdinalLimit(element); ++i)
    if (iConfig->ReadOnOff(std::string(KeyOf(element, size_t(i))), IsMember(iDefault, i))) result |= 1u << i;
  return result;
}

// ---- Building blocks of TEnumSet -------------------------------------------

namespace detail {

uint32_t EnumAllBits(const TTypeInfo& iType) {
  int n = SetOrdinalLimit(iType);
  return n >= 32 ? 0xFFFFFFFFu : (1u << n) - 1u;
}

std::string EnumBitsToString(const TTypeInfo& iType, uint32_t iValue) {
  uint32_t all = EnumAllBits(iType);
  iValue &= all;
  if (iValue == 0) return "-";
  if (iValue == all) return "All";
  std::string result;
  for (int i = 0; i < SetOrdinalLimit(iType); ++i) {
    if (!IsMember(iValue, i)) continue;
    if (!result.empty()) result += ',';
    result += KeyOf(iType, size_t(i));
  }
  return result;
}

uint32_t EnumBitsFromString(const TTypeInfo& iType, const std::string& iString, uint32_t iDefault) {
  if (iString.empty()) return iDefault;
  if (iString == "All") return EnumAllBits(iType);
  if (iString == "-") return 0;
  // Parts are separated by "," and the white space after it.
  std::vector<std::string_view> parts;
  std::string_view rest = iString;
  for (;;) {
    size_t comma = rest.find(',');
    parts.push_back(rest.substr(0, comma));
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
    while (!rest.empty() && (rest[0] == ' ' || rest[0] == '\t' || rest[0] == '\n' || rest[0] == '\r' ||
                             rest[0] == '\v' || rest[0] == '\f'))
      rest.remove_prefix(1);
  }
  uint32_t result = 0;
  for (int i = 0; i < SetOrdinalLimit(iType); ++i) {
    std::string_view key = KeyOf(iType, size_t(i));
    for (std::string_view part : parts) {
      if (SameEnumName(key, {}, part)) {
        result |= 1u << i;
        break;
      }
    }
  }
  return result;
}

void EnumCaptionsToStrings(const TTypeInfo& iType, const TRef<IStrings>& iStrings, uint32_t iFilter) {
  TWriteScope write(*iStrings);
  iStrings->Clear();
  for (int i = 0; i < SetOrdinalLimit(iType); ++i)
    if (IsMember(iFilter, i)) iStrings->AddObject(EnumValueToCaption(iType, i), uint32_t(i));
}

void EnumBitsToConfigValues(const TTypeInfo& iType, const TRef<IConfigValues>& iConfig, uint32_t iValue,
                            const std::string& iPrefix, const std::string& iPostfix, uint32_t iFilter) {
  for (int i = 0; i < SetOrdinalLimit(iType); ++i)
    if (IsMember(iFilter, i))
      iConfig->WriteOnOff(iPrefix + std::string(KeyOf(iType, size_t(i))) + iPostfix, IsMember(iValue, i));
}

uint32_t EnumBitsFromConfigValues(const TTypeInfo& iType, const TRef<IConfigValues>& iConfig, uint32_t iDefault,
                                  const std::string& iPrefix, const std::string& iPostfix, uint32_t iFilter) {
  uint32_t result = 0;
  for (int i = 0; i < SetOrdinalLimit(iType); ++i)
    if (IsMember(iFilter, i) &&
        iConfig->ReadOnOff(iPrefix + std::string(KeyOf(iType, size_t(i))) + iPostfix, IsMember(iDefault, i)))
      result |= 1u << i;
  return result;
}

void EnumBitsToConfig(const TTypeInfo& iType, const TRef<IConfiguration>& iConfig, const std::string& iCategory,
                      const std::string& iSection, uint32_t iValue, const std::string& iPrefix,
                      const std::string& iPostfix, uint32_t iFilter) {
  TRef<IConfigValues> values = MakeRef<TConfigStringList>();
  EnumBitsToConfigValues(iType, values, iValue, iPrefix, iPostfix, iFilter);
  iConfig->AppendSectionValues(iCategory, iSection, values);
}

uint32_t EnumBitsFromConfig(const TTypeInfo& iType, const TRef<IConfiguration>& iConfig,
                            const std::string& iCategory, const std::string& iSection, uint32_t iDefault,
                            const std::string& iPrefix, const std::string& iPostfix, uint32_t iFilter) {
  TRef<IConfigValues> values = iConfig->ReadSectionValues(iCategory, iSection);
  return EnumBitsFromConfigValues(iType, values, iDefault, iPrefix, iPostfix, iFilter);
}

}  // namespace detail

// ---- Fixed tables ----------------------------------------------------------

int GetCuePositionGroup(TCuePositionType iType) {
  switch (iType) {
    case ptCueIn: return 0;
    case ptRamp1:
    case ptRamp2:
    case ptRamp3: return 1;
    case ptHookIn:
    case ptHookFade:
    case ptHookOut: return 2;
    case ptOutro: return 3;
    case ptStartNext: return 4;
    case ptFadeIn:
    case ptFadeOut: return 5;
    case ptCueOut: return 6;
    case ptAnchor: return 7;
  }
  return 0;
}

TColor GetCueGroupColor(int iGroup) {
  // Red in the low byte.
  static constexpr TColor kColors[8] = {0x00FF00, 0x00FFFF, 0xFF00FF, 0x008080,
                                        0xC0DCC0, 0xF0CAA6, 0x0000FF, 0x4080FF};
  return iGroup >= 0 && iGroup < 8 ? kColors[iGroup] : 0;
}

std::string CuePositionTypeToUpperKey(TCuePositionType iType) {
  std::string key = TEnum<TCuePositionType>::ToKey(iType);
  for (char& c : key)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return key;
}

std::string PlayerCommandToCaption(TPlayerCommand iCommand) {
  static constexpr std::string_view kWords[] = {
      "",         "START",       "PAUSE",  "STOP",       "FADEOUT",     "START/PAUSE",
      "PAUSE/STOP", "START/PAUSE/STOP", "START/STOP", "START/FADEOUT", "PFL ON",   "PFL OFF",
      "PFL ON/OFF", "RESET",     "CLOSE",  "NEXT",       "PREVIOUS"};
  static_assert(std::size(kWords) == TEnumTraits<TPlayerCommand>::Count);
  if (iCommand == pcNone) return Translate("(none)");
  size_t i = size_t(iCommand);
  return i < std::size(kWords) ? std::string(kWords[i]) : std::string();
}

// ---- Sets of 0-255 ---------------------------------------------------------

std::string ByteSetToString(const TByteSet& iSet) {
  std::string result;
  int i = 0;
  while (i < 256) {
    if (!iSet.test(size_t(i))) {
      ++i;
      continue;
    }
    int last = i;
    while (last + 1 < 256 && iSet.test(size_t(last + 1))) ++last;
    if (!result.empty()) result += ", ";
    result += std::to_string(i);
    if (last > i) result += "-" + std::to_string(last);
    i = last + 1;
  }
  return result;
}

namespace {

bool AllDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// The decimal number, or 256 for anything larger than 255.
int SmallNumber(std::string_view s) {
  while (s.size() > 1 && s[0] == '0') s.remove_prefix(1);
  if (s.size() > 3) return 256;
  int v = 0;
  std::from_chars(s.data(), s.data() + s.size(), v);
  return v > 255 ? 256 : v;
}

}  // namespace

TByteSet ByteSetFromString(std::string_view iText, const TByteSet& iAllowed) {
  std::string text;
  for (char c : iText)
    if (c != ' ') text += c;
  TByteSet result;
  std::string_view rest = text;
  for (;;) {
    size_t comma = rest.find(',');
    std::string_view part = rest.substr(0, comma);
    size_t dash = part.find('-');
    if (AllDigits(part)) {
      int v = SmallNumber(part);
      if (v > 255) throw ERangeError("Range check error: " + std::string(part));
      result.set(size_t(v));
    } else if (dash != std::string_view::npos && AllDigits(part.substr(0, dash)) &&
               AllDigits(part.substr(dash + 1))) {
      int first = SmallNumber(part.substr(0, dash)), second = SmallNumber(part.substr(dash + 1));
      if (first < second && second <= 255) {
        for (int v = first; v <= second; ++v) result.set(size_t(v));
      } else {
        result.reset();
      }
    } else {
      result.reset();
    }
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return result & iAllowed;
}

uint8_t ByteSetNext(const TByteSet& iSet, uint8_t iStart) {
  if (iSet.none()) throw Exception("Set is empty");
  for (int i = iStart; i < 256; ++i)
    if (iSet.test(size_t(i))) return uint8_t(i);
  return 0;
}

uint8_t ByteSetFirst(const TByteSet& iSet) {
  if (iSet.none()) throw Exception("Set is empty");
  for (int i = 0; i < 256; ++i)
    if (iSet.test(size_t(i))) return uint8_t(i);
  return 0;
}

uint8_t ByteSetLast(const TByteSet& iSet) {
  if (iSet.none()) throw Exception("Set is empty");
  for (int i = 255; i >= 0; --i)
    if (iSet.test(size_t(i))) return uint8_t(i);
  return 0;
}

}  // namespace tessaron
