// Enumerations and option sets to and from keys, captions, texts and
// configuration entries, driven by the tables that TESSARON_ENUM keeps with
// each type (interfaces/EnumTypes.h).
//
// TEnum<T> and TEnumSet<S> (S = TSet<T>) hold no data; all operations are
// static.  The type-independent routines below take the type's run-time
// description (TypeInfoOf<T>()) and the value as an ordinal or a bit set; the
// serialisation of fields and the configured objects use them.
//
// Option sets are stored as one on/off key per member, key = prefix + key +
// postfix; reading starts from the default per member, so a missing key keeps
// the member's default state.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "interfaces/CommonEnums.h"
#include "interfaces/Configuration.h"
#include "interfaces/EnumTypes.h"
#include "interfaces/Graphics.h"
#include "interfaces/Strings.h"

namespace tessaron {

// ---- Type-independent routines -------------------------------------------
// Those for enumerations raise Exception("Is not an enumeration") for a set
// type; those for sets raise Exception("Is not a set") for an enumeration.

// The key of ordinal iValue (the name less the prefix); empty outside the type.
std::string EnumValueToKey(const TTypeInfo& iType, int iValue);
// The translated caption of ordinal iValue; the key when the type has none.
std::string EnumValueToCaption(const TTypeInfo& iType, int iValue);
// True and the ordinal whose name equals prefix + iKey without regard to case.
bool EnumKeyToValue(const TTypeInfo& iType, std::string_view iKey, int& oValue);
std::string GetEnumPrefix(const TTypeInfo& iType);

// The members' keys in ordinal order; oAll tells whether every value is a member.
TRef<IStrings> EnumSetToStrings(const TTypeInfo& iType, uint32_t iValue, bool& oAll);
// Member = its key is a line of iStrings (without regard to case).
uint32_t EnumSetFromStrings(const TTypeInfo& iType, const TRef<IStrings>& iStrings);
// "All", "-" or the comma text of the members' keys.
std::string EnumSetToText(const TTypeInfo& iType, uint32_t iValue);
// iDefault for an empty text; else comma text of keys, or "All".
uint32_t EnumSetFromText(const TTypeInfo& iType, const std::string& iText, uint32_t iDefault);
// One on/off key per value (no prefix or postfix).
void EnumSetToConfigValues(const TTypeInfo& iType, uint32_t iValue, const TRef<IConfigValues>& iConfig);
uint32_t EnumSetFromConfigValues(const TTypeInfo& iType, const TRef<IConfigValues>& iConfig, uint32_t iDefault);

namespace detail {
// Building blocks of TEnumSet; iType is the element (enumeration) type.
uint32_t EnumAllBits(const TTypeInfo& iType);
std::string EnumBitsToString(const TTypeInfo& iType, uint32_t iValue);
uint32_t EnumBitsFromString(const TTypeInfo& iType, const std::string& iString, uint32_t iDefault);
void EnumCaptionsToStrings(const TTypeInfo& iType, const TRef<IStrings>& iStrings, uint32_t iFilter);
void EnumBitsToConfigValues(const TTypeInfo& iType, const TRef<IConfigValues>& iConfig, uint32_t iValue,
                            const std::string& iPrefix, const std::string& iPostfix, uint32_t iFilter);
uint32_t EnumBitsFromConfigValues(const TTypeInfo& iType, const TRef<IConfigValues>& iConfig, uint32_t iDefault,
                                  const std::string& iPrefix, const std::string& iPostfix, uint32_t iFilter);
void EnumBitsToConfig(const TTypeInfo& iType, const TRef<IConfiguration>& iConfig, const std::string& iCategory,
                      const std::string& iSection, uint32_t iValue, const std::string& iPrefix,
                      const std::string& iPostfix, uint32_t iFilter);
uint32_t EnumBitsFromConfig(const TTypeInfo& iType, const TRef<IConfiguration>& iConfig, const std::string& iCategory,
                            const std::string& iSection, uint32_t iDefault, const std::string& iPrefix,
                            const std::string& iPostfix, uint32_t iFilter);
}  // namespace detail

// ---- Generic helpers ------------------------------------------------------

template <class T>
class TEnum {
  static_assert(CDescribedEnum<T>, "Is not an enumeration");

 public:
  static std::string ToKey(T iValue) { return EnumValueToKey(TypeInfoOf<T>(), int(iValue)); }
  static std::string ToCaption(T iValue) { return EnumValueToCaption(TypeInfoOf<T>(), int(iValue)); }
  // iDefault for an empty or unknown key.
  static T FromKey(std::string_view iKey, T iDefault) {
    int v;
    return !iKey.empty() && EnumKeyToValue(TypeInfoOf<T>(), iKey, v) ? T(v) : iDefault;
  }
  static std::string GetPrefix() { return std::string(TEnumTraits<T>::Prefix); }
};

template <class S>
class TEnumSet {
  static_assert(CEnumSet<S>, "Is not a set");
  using T = typename S::ElementType;
  static const TTypeInfo& Element() { return TypeInfoOf<T>(); }

 public:
  static S AllValues() { return S::FromBits(detail::EnumAllBits(Element())); }
  static S NoValues() { return S(); }

  // Clears iStrings and adds the caption of each value (with its ordinal as data).
  static void CaptionsToStrings(const TRef<IStrings>& iStrings) { CaptionsToStringsFiltered(iStrings, AllValues()); }
  static void CaptionsToStringsFiltered(const TRef<IStrings>& iStrings, S iFilter) {
    detail::EnumCaptionsToStrings(Element(), iStrings, iFilter.Bits());
  }

  // "-" when empty, "All" when every value is a member, else "Key1,Key2".
  static std::string ToString(S iValue) { return detail::EnumBitsToString(Element(), iValue.Bits()); }
  static S FromString(const std::string& iString, S iDefault) {
    return S::FromBits(detail::EnumBitsFromString(Element(), iString, iDefault.Bits()));
  }

  static void ToConfig(const TRef<IConfiguration>& iConfig, const std::string& iCategory, const std::string& iSection,
                       S iValue, const std::string& iPrefix = {}, const std::string& iPostfix = {}) {
    ToConfigFiltered(iConfig, iCategory, iSection, iValue, iPrefix, iPostfix, AllValues());
  }
  static void ToConfigFiltered(const TRef<IConfiguration>& iConfig, const std::string& iCategory, const std::string& iSection,
                               S iValue, const std::string& iPrefix, const std::string& iPostfix, S iFilter) {
    detail::EnumBitsToConfig(Element(), iConfig, iCategory, iSection, iValue.Bits(), iPrefix, iPostfix,
                             iFilter.Bits());
  }
  static S FromConfig(const TRef<IConfiguration>& iConfig, const std::string& iCategory, const std::string& iSection,
                      S iDefault, const std::string& iPrefix = {}, const std::string& iPostfix = {}) {
    return FromConfigFiltered(iConfig, iCategory, iSection, iDefault, iPrefix, iPostfix, AllValues());
  }
  static S FromConfigFiltered(const TRef<IConfiguration>& iConfig, const std::string& iCategory, const std::string& iSection,
                              S iDefault, const std::string& iPrefix, const std::string& iPostfix, S iFilter) {
    return S::FromBits(detail::EnumBitsFromConfig(Element(), iConfig, iCategory, iSection, iDefault.Bits(),
                                                  iPrefix, iPostfix, iFilter.Bits()));
  }

  static void ToConfigValues(const TRef<IConfigValues>& iConfig, S iValue, const std::string& iPrefix = {},
                             const std::string& iPostfix = {}) {
    ToConfigValuesFiltered(iConfig, iValue, iPrefix, iPostfix, AllValues());
  }
  static void ToConfigValuesFiltered(const TRef<IConfigValues>& iConfig, S iValue, const std::string& iPrefix,
                                     const std::string& iPostfix, S iFilter) {
    detail::EnumBitsToConfigValues(Element(), iConfig, iValue.Bits(), iPrefix, iPostfix, iFilter.Bits());
  }
  static S FromConfigValues(const TRef<IConfigValues>& iConfig, S iDefault, const std::string& iPrefix = {},
                            const std::string& iPostfix = {}) {
    return FromConfigValuesFiltered(iConfig, iDefault, iPrefix, iPostfix, AllValues());
  }
  // Values outside iFilter are never members of the result, whatever iDefault holds.
  static S FromConfigValuesFiltered(const TRef<IConfigValues>& iConfig, S iDefault, const std::string& iPrefix,
                                    const std::string& iPostfix, S iFilter) {
    return S::FromBits(
        detail::EnumBitsFromConfigValues(Element(), iConfig, iDefault.Bits(), iPrefix, iPostfix, iFilter.Bits()));
  }
};

// ---- Fixed tables ----------------------------------------------------------

// Marker group 0-7 of a cue position.
int GetCuePositionGroup(TCuePositionType iType);
// Marker colour of a group; 0 for another number.
TColor GetCueGroupColor(int iGroup);
// CUEIN, STARTNEXT, ...
std::string CuePositionTypeToUpperKey(TCuePositionType iType);
// The command word ("START/PAUSE"); pcNone gives the translated "(none)".
std::string PlayerCommandToCaption(TPlayerCommand iCommand);

// ---- Sets of 0-255 ---------------------------------------------------------

// Runs written as "1, 3-5, 7".
std::string ByteSetToString(const TByteSet& iSet);
// Numbers and ranges separated by commas (blanks ignored), intersected with
// iAllowed.  A single number above 255 raises ERangeError; any other part that
// is not a number or an ascending range empties the result built so far.
TByteSet ByteSetFromString(std::string_view iText, const TByteSet& iAllowed);
// The first member at or after iStart, 0 when none; Exception("Set is empty") for an empty set.
uint8_t ByteSetNext(const TByteSet& iSet, uint8_t iStart);
uint8_t ByteSetFirst(const TByteSet& iSet);
uint8_t ByteSetLast(const TByteSet& iSet);

}  // namespace tessaron
