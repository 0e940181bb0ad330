// Saving, loading and copying of serialisable objects from their field tables.
#include "framework/SerializableObject.h"

#include <cctype>
#include <cmath>
#include <limits>

#include "framework/ConfigStringList.h"
#include "framework/Enum.h"
#include "framework/PersistentStorage.h"
#include "framework/SXMLDocument.h"
#include "framework/StringsAdapter.h"
#include "framework/TextHelpers.h"
#include "framework/TimeHelpers.h"
#include "framework/UpdateScope.h"
#include "interfaces/Exceptions.h"

namespace tessaron {

namespace {

using K = TPersistentKind;

// Copies whose source this thread holds locked, or that no other thread
// knows, run on this thread: an assignment inside one copies directly
// instead of staging the source first.
thread_local int tDirectCopies = 0;
// The count goes back in the destructor, so an exception thrown in the middle of a copy can't
// leave the thread copying directly for good. Scopes may nest, which is why this is a count and
// not a flag. Copying a scope is forbidden because the second destructor would take one too many
// off the count.
struct TDirectCopyScope {
  TDirectCopyScope() { ++tDirectCopies; }
  ~TDirectCopyScope() { --tDirectCopies; }
  TDirectCopyScope(const TDirectCopyScope&) = delete;
  TDirectCopyScope& operator=(const TDirectCopyScope&) = delete;
};

// Ends the accessor defaults and the switches that meet a kind they have no form for. Being
// noreturn, it also lets functions with a result end in it without a return statement.
[[noreturn]] void WrongAccess() {
  throw EInvalidCast("Invalid class typecast: the persistent field does not hold a value of that type");
}

[[noreturn]] void UnknownField(const std::string& iName) { throw Exception("Unknown field: " + iName); }

// ---- text forms --------------------------------------------------------------

bool StartsWithNoCase(const std::string& s, const std::string& prefix) {
  // An empty prefix matches nothing here, unlike the usual meaning of "starts with", so an empty
  // locale marker can't be taken as found.
  if (prefix.empty() || s.size() < prefix.size()) return false;
  // The casts to unsigned char are needed because std::tolower is undefined for negative values,
  // which the bytes of UTF-8 text are where char is signed. Only single bytes are folded, so
  // accented letters must match exactly.
  for (size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(s[i])) != std::tolower(static_cast<unsigned char>(prefix[i]))) return false;
  return true;
}

// Accepts one to four decimal digits and nothing else: no sign, no blank. The largest result is
// 9999, so v can't overflow. oValue is written only on success.
bool ParseUnsigned(const std::string& s, int& oValue) {
  if (s.empty() || s.size() > 4) return false;
  int v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  oValue = v;
  return true;
}

// A time of day in the locale's form: hours, minutes and optional seconds
// (with an optional fraction) separated by the locale's time separator or
// ":", with the locale's AM or PM marker before or after.
// Trims blanks and the no-break spaces that locales put between a time and
// its AM or PM marker (U+00A0, U+202F).
std::string TrimTimeText(const std::string& iText) {
  std::string t = Trim(iText);
  // Repeats until a whole round removes nothing, because taking off one kind of space can uncover
  // the other. With U+00A0 then U+202F at the end, the first round removes U+202F, the second
  // U+00A0, and the third finds nothing and ends the loop.
  for (bool changed = true; changed;) {
    changed = false;
    for (const char* space : {"\xC2\xA0", "\xE2\x80\xAF"}) {
      const std::string s(space);
      if (t.size() >= s.size() && t.compare(t.size() - s.size(), s.size(), s) == 0) {
        t = Trim(t.substr(0, t.size() - s.size()));
        changed = true;
      }
      if (t.compare(0, s.size(), s) == 0) {
        t = Trim(t.substr(s.size()));
        changed = true;
      }
    }
  }
  return t;
}

// Takes the AM or PM marker off, splits the rest at the separators and checks each part. "2:05 PM"
// with the marker "PM" leaves "2:05" and ampm 2; the hour becomes 2 % 12 + 12 = 14, and the result
// is 50700 seconds divided by SecsPerDay. oValue is written only when the answer is true.
bool TryLocaleTime(const std::string& iText, TDateTime& oValue) {
  const TFormatSettings& fs = LocaleFormatSettings();
  std::string t = TrimTimeText(iText);
  int ampm = 0;  // 1 AM, 2 PM
  // AM is tried before PM, and for each the end of the text before its start. The loop stops at
  // the first marker found, so at most one is taken off. An empty marker is skipped, as many
  // locales have none.
  for (int pass = 0; pass < 2 && !ampm; ++pass) {
    const std::string& marker = pass == 0 ? fs.TimeAMString : fs.TimePMString;
    if (marker.empty()) continue;
    if (t.size() >= marker.size() && StartsWithNoCase(t.substr(t.size() - marker.size()), marker)) {
      t = TrimTimeText(t.substr(0, t.size() - marker.size()));
      ampm = pass + 1;
    } else if (StartsWithNoCase(t, marker)) {
      t = TrimTimeText(t.substr(marker.size()));
      ampm = pass + 1;
    }
  }
  std::vector<std::string> parts;
  size_t pos = 0;
  // The condition is <= so that a separator at the very end still yields an empty last part: "12:"
  // gives "12" and "", and ParseUnsigned then refuses the empty one. With < the text would be
  // split into a single part instead.
  while (pos <= t.size()) {
    size_t next = std::string::npos;
    size_t sepLength = 1;
    if (!fs.TimeSeparator.empty()) {
      next = t.find(fs.TimeSeparator, pos);
      sepLength = fs.TimeSeparator.size();
    }
    size_t colon = t.find(':', pos);
    // The nearer of the two separators wins, so a text may mix them. npos is the largest size_t,
    // so a colon that was found also beats a locale separator that was not.
    if (colon < next) {
      next = colon;
      sepLength = 1;
    }
    if (next == std::string::npos) {
      parts.push_back(t.substr(pos));
      break;
    }
    parts.push_back(t.substr(pos, next - pos));
    pos = next + sepLength;
  }
  if (parts.size() < 2 || parts.size() > 3) return false;
  int hour, minute, second = 0, ms = 0;
  std::string secondText = parts.size() == 3 ? parts[2] : "0";
  // The fraction is split off only after the separators have been handled. In a locale whose
  // separator is ".", "12.30.15" is therefore hours, minutes and seconds, and a dot can't also
  // introduce a fraction there.
  size_t dot = secondText.find_first_of(".,");
  if (dot != std::string::npos) {
    std::string frac = secondText.substr(dot + 1);
    secondText.resize(dot);
    // Pads or cuts the fraction to exactly three digits, which makes it milliseconds: "5" becomes
    // "500", "1234" becomes "123" (cut, not rounded), and an empty fraction, as in "7.", becomes
    // "000".
    frac = (frac + "000").substr(0, 3);
    if (!ParseUnsigned(frac, ms)) return false;
  }
  if (!ParseUnsigned(parts[0], hour) || !ParseUnsigned(parts[1], minute) || !ParseUnsigned(secondText, second))
    return false;
  if (ampm) {
    // With a marker the hour must be 1 to 12. The remainder maps 12 to 0 before the PM half day is
    // added, so 12 AM gives 0 and 12 PM gives 12, while 3 PM gives 15.
    if (hour < 1 || hour > 12) return false;
    hour = hour % 12 + (ampm == 2 ? 12 : 0);
  }
  // Only upper limits are tested, since ParseUnsigned never yields a negative number. 24:00 and a
  // leap second of 60 are refused.
  if (hour > 23 || minute > 59 || second > 59) return false;
  oValue = (hour * 3600.0 + minute * 60.0 + second + ms / 1000.0) / SecsPerDay;
  return true;
}

TDateTime ReadTimeOfDay(const std::string& iText, TDateTime iDefault) {
  // NaN serves as the "not readable" answer because every ordinary number, 0 for midnight
  // included, could be a real time. The ISO form is tried first, so the locale's settings matter
  // only for text that is not ISO.
  double v = ParseISOTime(iText, std::numeric_limits<double>::quiet_NaN());
  if (!std::isnan(v)) return v;
  TDateTime t;
  if (TryLocaleTime(iText, t)) return t;
  return iDefault;
}

TTimeValue ReadTimeValue(bool iCompat3x, const std::string& iText, TTimeValue iDefault) {
  try {
    return ParseSerializedDuration(iCompat3x, iText, iDefault);
  } catch (const Exception&) {
    // Oversized numbers: unreadable text gives the default.
    return iDefault;
  }
}

bool ReadBooleanText(const std::string& iText, bool iDefault) {
  if (iText == "true" || iText == "on" || iText == "1") return true;
  if (iText == "false" || iText == "off") return false;
  return iDefault;
}

// Whether the field holds its default.
bool IsAtDefault(const TFieldInfo& f, const TSerializableObject& o) {
  const PersistentAttribute& a = f.Attribute;
  const TFieldAccessor& x = *f.Field;
  // The savers leave out fields for which this is true, and the loaders fill the same default back
  // in, so both must use the same default. Floats are compared exactly: a value that differs only
  // by rounding is still saved. Lists, maps and nested objects answer false, as the savers decide
  // on them by their content.
  switch (a.Kind) {
    case K::String:
    case K::Password: return x.GetText(o) == a.DefaultText;
    case K::Integer: return x.GetInteger(o) == a.DefaultInteger;
    case K::Float:
    case K::DateTime:
    case K::Time:
    case K::TimeValue: return x.GetFloat(o) == a.DefaultFloat;
    case K::Boolean:
    case K::OnOff: return x.GetBoolean(o) == a.DefaultBoolean;
    case K::Enum:
      // DefaultOrdinal is filled by MakeFieldInfoOf only when the default text names a value of
      // the enum. Without it, the key of the current value is compared with the default text
      // instead.
      if (f.DefaultOrdinal >= 0) return x.GetOrdinal(o) == f.DefaultOrdinal;
      return EnumValueToKey(*f.EnumType, x.GetOrdinal(o)) == a.DefaultText;
    case K::EnumSet:
    case K::EnumSetList: return x.GetBits(o) == f.DefaultBits;
    default: return false;
  }
}

// The text form of a single-value field.
std::string FieldText(const TFieldInfo& f, const TSerializableObject& o, bool iCompat3x) {
  const TFieldAccessor& x = *f.Field;
  // Both savers take their text from here, and SetFromText is the way back, so a change to one
  // form needs the matching change there. This is also where a password gets encoded on its way
  // out. EnumSet has no entry, because the savers write its keys one by one; asking for its text
  // raises.
  switch (f.Attribute.Kind) {
    case K::String: return x.GetText(o);
    case K::Password: return EncodeConfigPassword(x.GetText(o));
    case K::Integer: return std::to_string(x.GetInteger(o));
    case K::Float: return FormatGeneralFloat(x.GetFloat(o));
    case K::Boolean: return x.GetBoolean(o) ? "true" : "false";
    case K::OnOff: return OnOffToStr(x.GetBoolean(o));
    case K::Enum: return EnumValueToKey(*f.EnumType, x.GetOrdinal(o));
    case K::EnumSetList: return EnumSetToText(*f.EnumType, x.GetBits(o));
    case K::DateTime: return FormatISODateTime(true, x.GetFloat(o));
    case K::Time: return FormatISOTime(false, x.GetFloat(o));
    case K::TimeValue: return FormatSerializedDuration(iCompat3x, x.GetFloat(o));
    default: WrongAccess();
  }
}

void SetDefault(const TFieldInfo& f, TSerializableObject& o) {
  const PersistentAttribute& a = f.Attribute;
  const TFieldAccessor& x = *f.Field;
  switch (a.Kind) {
    case K::String:
    case K::Password: x.SetText(o, a.DefaultText); break;
    case K::Integer: x.SetInteger(o, a.DefaultInteger); break;
    case K::Float:
    case K::DateTime:
    case K::Time:
    case K::TimeValue: x.SetFloat(o, a.DefaultFloat); break;
    case K::Boolean:
    case K::OnOff: x.SetBoolean(o, a.DefaultBoolean); break;
    case K::Enum:
      // An enum whose default text names no value has nothing to be set to: the field keeps what
      // it holds.
      if (f.DefaultOrdinal >= 0) x.SetOrdinal(o, f.DefaultOrdinal);
      break;
    case K::EnumSet:
    case K::EnumSetList: x.SetBits(o, f.DefaultBits); break;
    default: WrongAccess();
  }
}

// Sets a single-value field from its text form; unreadable text gives the default.
void SetFromText(const TFieldInfo& f, TSerializableObject& o, const std::string& iText, bool iCompat3x) {
  const PersistentAttribute& a = f.Attribute;
  const TFieldAccessor& x = *f.Field;
  switch (a.Kind) {
    case K::String: x.SetText(o, iText); break;
    case K::Password: x.SetText(o, DecodeConfigPassword(iText)); break;
    case K::Integer: x.SetInteger(o, StrToIntOrDefault(iText, a.DefaultInteger)); break;
    case K::Float: x.SetFloat(o, StrToFloatAnySepDef(iText, a.DefaultFloat)); break;
    case K::Boolean: x.SetBoolean(o, ReadBooleanText(iText, a.DefaultBoolean)); break;
    case K::OnOff: x.SetBoolean(o, ParseOnOff(iText, a.DefaultBoolean)); break;
    // There are three outcomes: a known key sets its value, an unknown one sets the default, and
    // an unknown one with no usable default leaves the field as it was. v is read only when the
    // lookup succeeded, so it needs no initial value.
    case K::Enum: {
      int v;
      if (EnumKeyToValue(*f.EnumType, iText, v))
        x.SetOrdinal(o, v);
      else if (f.DefaultOrdinal >= 0)
        x.SetOrdinal(o, f.DefaultOrdinal);
      break;
    }
    case K::EnumSetList: x.SetBits(o, EnumSetFromText(*f.EnumType, iText, f.DefaultBits)); break;
    case K::DateTime: x.SetFloat(o, ParseISODateTime(iText, a.DefaultFloat)); break;
    case K::Time: x.SetFloat(o, ReadTimeOfDay(iText, a.DefaultFloat)); break;
    // The value is checked before the field is set, so if the check raises, the field still holds
    // its former value. The check also gets the key and the original text.
    case K::TimeValue: {
      const TTimeValue value = ReadTimeValue(iCompat3x, iText, a.DefaultFloat);
      CheckStoredTimeValue(a.Key, value, iText, a.NonNegative);
      x.SetFloat(o, value);
      break;
    }
    default: WrongAccess();
  }
}

// The list and nested-object savers need the document that is to own the new elements, which is
// the one of the element they are appended to. An element without a document raises here, under
// its own name, and no null is passed on.
TRef<ISXMLDocument> DocumentOf(const TRef<ISXMLNode>& iNode) {
  TRef<ISXMLDocument> doc = iNode->GetOwnerDocument();
  if (!doc) throw EXMLDocError("The element \"" + iNode->GetNodeName() + "\" belongs to no document");
  return doc;
}

// Has to escape exactly as the node's own GetXML does, because HasContent compares the two texts.
// A difference would make an element with nothing but its "Class" look filled. For example, a tab
// becomes "&#9;" and a double quote "&quot;".
std::string EscapeAttribute(const std::string& s) {
  std::string out;
  // The bytes are taken as unsigned so that those of UTF-8 characters, 128 and up, pass through
  // unchanged. As signed values they would be below 32 and be written as numeric references.
  for (unsigned char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default:
        if (c < 32)
          out += "&#" + std::to_string(c) + ";";
        else
          out += static_cast<char>(c);
    }
  }
  return out;
}

// Whether a nested object's element carries anything beyond its name and "Class".
bool HasContent(const TRef<ISXMLNode>& iElement, const std::string& iName) {
  // Children settle the matter at once. Otherwise the element's text is compared with what an
  // empty one would give: for the name "Opt" and the class "TFoo" that is <Opt Class="TFoo"/>, and
  // any further attribute or text makes the two differ.
  if (iElement->GetChildNodes()->GetCount() > 0) return true;
  std::string bare = "<" + iName;
  if (iElement->HasAttribute("Class")) bare += " Class=\"" + EscapeAttribute(iElement->GetAttribute("Class")) + "\"";
  bare += "/>";
  return iElement->GetXML(false) != bare;
}

// The first child element of each name.
class TChildIndex {
 public:
  // Up to 16 children are searched one after another, more of them through a hash map. Either way
  // the first element of a name is kept and later ones of the same name are ignored.
  explicit TChildIndex(const TRef<ISXMLNode>& iNode) {
    TRef<ISXMLNodeList> children = iNode->GetChildNodes();
    int32_t n = children->GetCount();
    fItems.reserve(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) {
      TRef<ISXMLNode> child = children->GetItem(i);
      std::string name = child->GetNodeName();
      if (n > 16) {
        // The map stores the position the child is about to take, so the size has to be read
        // before the child is appended. When the name is already there, try_emplace changes
        // nothing and the child is dropped. The name is moved only after the map has made its own
        // copy of it.
        if (fIndex.try_emplace(name, fItems.size()).second) fItems.emplace_back(std::move(name), child);
      } else if (!Find(name)) {
        fItems.emplace_back(std::move(name), child);
      }
    }
  }
  TRef<ISXMLNode> Find(const std::string& iName) const {
    // An empty map here means the short form is in use: with more than 16 children the first one
    // is always entered. A name that is not found gives a null reference in both forms.
    if (!fIndex.empty()) {
      auto it = fIndex.find(iName);
      return it == fIndex.end() ? TRef<ISXMLNode>() : fItems[it->second].second;
    }
    for (const auto& item : fItems)
      if (item.first == iName) return item.second;
    return {};
  }

 private:
  std::vector<std::pair<std::string, TRef<ISXMLNode>>> fItems;
  std::unordered_map<std::string, size_t> fIndex;
};

TRef<IStrings> NewStrings() { return MakeRef<TStringsAdapter>(); }

}  // namespace

// ---- accessors and field tables ------------------------------------------------

std::string TFieldAccessor::GetText(const TSerializableObject&) const { WrongAccess(); }
// The base accessors all raise, so an accessor for one value type needs to override only its own
// pair of methods. A field whose kind does not fit its accessor then fails with EInvalidCast when
// it is used, and no value is misread.
void TFieldAccessor::SetText(TSerializableObject&, const std::string&) const { WrongAccess(); }
int32_t TFieldAccessor::GetInteger(const TSerializableObject&) const { WrongAccess(); }
void TFieldAccessor::SetInteger(TSerializableObject&, int32_t) const { WrongAccess(); }
double TFieldAccessor::GetFloat(const TSerializableObject&) const { WrongAccess(); }
void TFieldAccessor::SetFloat(TSerializableObject&, double) const { WrongAccess(); }
bool TFieldAccessor::GetBoolean(const TSerializableObject&) const { WrongAccess(); }
void TFieldAccessor::SetBoolean(TSerializableObject&, bool) const { WrongAccess(); }
int TFieldAccessor::GetOrdinal(const TSerializableObject&) const { WrongAccess(); }
void TFieldAccessor::SetOrdinal(TSerializableObject&, int) const { WrongAccess(); }
uint32_t TFieldAccessor::GetBits(const TSerializableObject&) const { WrongAccess(); }
void TFieldAccessor::SetBits(TSerializableObject&, uint32_t) const { WrongAccess(); }
TRef<IStrings> TFieldAccessor::GetStrings(const TSerializableObject&) const { WrongAccess(); }
TRef<ISerializable> TFieldAccessor::GetObject(const TSerializableObject&) const { WrongAccess(); }

namespace detail {

// Works out the defaults of enums and sets once, when the table is built, so that loading and
// saving compare numbers and need not parse the default text again. iEnumType must not be null for
// the three enum kinds, which dereference it. The switch reads f.Attribute because iAttribute has
// been moved from by then.
TFieldInfo MakeFieldInfoOf(std::shared_ptr<const TFieldAccessor> iAccessor, PersistentAttribute&& iAttribute,
                           bool iXMLAttribute, const TTypeInfo* iEnumType) {
  TFieldInfo f;
  f.Field = std::move(iAccessor);
  f.Attribute = std::move(iAttribute);
  f.XMLAttribute = iXMLAttribute;
  f.EnumType = iEnumType;
  switch (f.Attribute.Kind) {
    case K::Enum: {
      int v;
      if (EnumKeyToValue(*iEnumType, f.Attribute.DefaultText, v)) f.DefaultOrdinal = v;
      break;
    }
    case K::EnumSet: {
      // Keys separated by the three characters "/,/".
      TRef<IStrings> keys = NewStrings();
      const std::string& text = f.Attribute.DefaultText;
      size_t pos = 0;
      // The text itself does not change; the test only keeps an empty default from yielding one
      // empty key. "Red/,/Blue" adds "Red", moves pos from 0 to 6 (3 letters and 3 separator
      // characters), adds "Blue" and breaks because no further separator is found.
      while (!text.empty()) {
        size_t next = text.find("/,/", pos);
        keys->Add(text.substr(pos, next == std::string::npos ? std::string::npos : next - pos));
        if (next == std::string::npos) break;
        pos = next + 3;
      }
      f.DefaultBits = EnumSetFromStrings(*iEnumType, keys);
      break;
    }
    case K::EnumSetList: f.DefaultBits = EnumSetFromText(*iEnumType, f.Attribute.DefaultText, 0); break;
    default: break;
  }
  return f;
}

}  // namespace detail

TPersistentFieldList::TPersistentFieldList(std::string iClassName, const TPersistentFieldList* iParent,
                                           std::vector<TFieldInfo> iOwn)
    : fClassName(std::move(iClassName)), fParent(iParent), fFields(std::move(iOwn)) {
  // The parent's list already contains its own ancestors' fields, so copying one level brings in
  // the whole ancestry. A class's own fields come first, and that is also the order in which
  // fields are saved and loaded. fParent is kept as a plain pointer, so the parent list has to
  // outlive this one.
  if (fParent) fFields.insert(fFields.end(), fParent->fFields.begin(), fParent->fFields.end());
  for (size_t i = 0; i < fFields.size(); ++i)
    if (!fKeys.emplace(fFields[i].Attribute.Key, i).second)
      throw Exception("Duplicate persistent field \"" + fFields[i].Attribute.Key + "\" in class " + fClassName);
}

// The key must match exactly, and an unknown key gives nullptr. The pointer leads into this list's
// own vector, so it is good only as long as the list lives.
const TFieldInfo* TPersistentFieldList::Find(const std::string& iKey) const {
  auto it = fKeys.find(iKey);
  return it == fKeys.end() ? nullptr : &fFields[it->second];
}

bool TPersistentFieldList::Inherits(const TPersistentFieldList* iList) const noexcept {
  // Lists are compared by address, not by class name, so each class must have a single list object
  // that stays in place. A list counts as inheriting itself, and a null iList gives false.
  for (const TPersistentFieldList* l = this; l; l = l->fParent)
    if (l == iList) return true;
  return false;
}

// ---- TSerializableObject --------------------------------------------------------------

TSerializableObject::TSerializableObject(const TRef<IInstanceData>& iInstance) : TUpdateObject(iInstance) {}

const TPersistentFieldList& TSerializableObject::ClassPersistentFields() {
  // The root of the ancestry: no parent and no fields. A local static is built once, on first use
  // and safely across threads, and its address stays the same, as Inherits requires.
  static const TPersistentFieldList fieldList("TSerializableObject", nullptr, {});
  return fieldList;
}

bool TSerializableObject::UseCompat3xDurations() const {
  // An object without instance data uses the current duration form. Savers and loaders both ask
  // here, so a text is read in the form it was written in only while the option stays the same.
  return fInstance && fInstance->GetOptions().Contains(goCompat3x);
}

std::string TSerializableObject::GetXMLNodeName() const {
  const std::string& name = GetClassName();
  return name.empty() ? ClassNameOf(typeid(*this)) : name;
}

void TSerializableObject::SaveFieldsToXML(const TRef<ISXMLNode>& iNode, uint32_t iFilter) {
  bool compat = UseCompat3xDurations();
  for (const TFieldInfo& f : GetPersistentFieldList().Fields()) {
    const PersistentAttribute& a = f.Attribute;
    // One shared bit is enough to leave a field out: a field filter of 2 is skipped for an iFilter
    // of 3 or 2, but not for 1. An iFilter of 0 skips nothing.
    if (a.Filter & iFilter) continue;
    switch (a.Kind) {
      case K::EnumSet: {
        uint32_t bits = f.Field->GetBits(*this);
        if (bits == f.DefaultBits) break;
        // Also an empty set, so that it does not read back as a non-empty default.
        TRef<ISXMLNode> element = iNode->AddChild(a.Key, "");
        bool all = false;
        TRef<IStrings> keys = EnumSetToStrings(*f.EnumType, bits, all);
        for (int32_t i = 0; i < keys->GetCount(); ++i) {
          // Without an item tag each key becomes an element of that name; with one, each key
          // becomes an element of that tag carrying the key in "Name". LoadFieldsFromXML makes the
          // same choice by the same tag, so changing a field's ItemTag changes the stored format.
          if (a.ItemTag.empty()) {
            element->AddChild(keys->GetItem(i), "");
          } else {
            TRef<ISXMLNode> item = element->AddChild(a.ItemTag, "");
            item->SetAttribute("Name", keys->GetItem(i));
            item->SetAttribute("Value", "on");
          }
        }
        break;
      }
      case K::Strings: {
        TRef<IStrings> list = f.Field->GetStrings(*this);
        if (list && list->GetCount() > 0) iNode->AppendChild(list->SaveToXML(DocumentOf(iNode), a.Key, a.ItemTag));
        break;
      }
      case K::StringsMap: {
        TRef<IStrings> list = f.Field->GetStrings(*this);
        if (list && list->GetCount() > 0)
          iNode->AppendChild(
              list->SaveMapAsXML(DocumentOf(iNode), a.Key, a.ItemTag, a.NameTag, a.ValueTag, a.UseAttributes));
        break;
      }
      case K::Serializable: {
        TRef<ISerializable> nested = f.Field->GetObject(*this);
        // A null nested object is left out, and so is an empty one when the field asks for it.
        // Others are written under the field's key, not under their class name, since loading
        // looks children up by key.
        if (!nested || (a.OmitIfEmpty && nested->IsEmpty())) break;
        TRef<ISXMLNode> element = nested->SaveAsXMLRenamed(DocumentOf(iNode), a.Key, iFilter);
        // Kept also when its only content is XML-attribute fields.
        if (HasContent(element, a.Key)) iNode->AppendChild(element);
        break;
      }
      default: {
        bool skip = IsAtDefault(f, *this);
        // An absent XML attribute reads as the empty text, which gives a text
        // field the empty string, not its default: such a field is left out
        // only when it is empty.
        if (f.XMLAttribute && (a.Kind == K::String || a.Kind == K::Password)) skip = f.Field->GetText(*this).empty();
        if (skip) break;
        if (f.XMLAttribute)
          iNode->SetAttribute(a.Key, FieldText(f, *this, compat));
        else
          iNode->AddChild(a.Key, FieldText(f, *this, compat));
      }
    }
  }
}

void TSerializableObject::LoadFieldsFromXML(const TRef<ISXMLNode>& iNode) {
  bool compat = UseCompat3xDurations();
  // Loading goes through the field table and not through the document: elements that no field
  // claims are ignored, and fields without an element get their default. A load thus replaces the
  // earlier state and does not merge into it. The index saves searching all children again for
  // every field.
  TChildIndex children(iNode);
  for (const TFieldInfo& f : GetPersistentFieldList().Fields()) {
    const PersistentAttribute& a = f.Attribute;
    switch (a.Kind) {
      case K::EnumSet: {
        TRef<ISXMLNode> element = children.Find(a.Key);
        // A missing element means the default set, whereas an element that is present but has no
        // items means the empty set. The saver relies on this difference when it writes an empty
        // set as an element of its own.
        if (!element) {
          f.Field->SetBits(*this, f.DefaultBits);
          break;
        }
        TRef<IStrings> keys = NewStrings();
        TRef<ISXMLNodeList> items = element->GetChildNodes();
        for (int32_t i = 0; i < items->GetCount(); ++i) {
          TRef<ISXMLNode> item = items->GetItem(i);
          if (a.ItemTag.empty()) {
            keys->Add(item->GetNodeName());
          } else if (item->GetNodeName() == a.ItemTag) {
            std::string name = item->GetAttribute("Name");
            if (!name.empty()) keys->Add(name);
          }
        }
        f.Field->SetBits(*this, EnumSetFromStrings(*f.EnumType, keys));
        break;
      }
      case K::Strings: {
        TRef<IStrings> list = f.Field->GetStrings(*this);
        if (!list) break;
        if (TRef<ISXMLNode> element = children.Find(a.Key))
          list->LoadFromXML(element, a.ItemTag);
        else
          list->Clear();
        break;
      }
      case K::StringsMap: {
        TRef<IStrings> list = f.Field->GetStrings(*this);
        if (!list) break;
        if (TRef<ISXMLNode> element = children.Find(a.Key))
          list->LoadMapFromXML(element, a.ItemTag, a.NameTag, a.ValueTag, a.UseAttributes);
        else
          list->Clear();
        break;
      }
      case K::Serializable: {
        TRef<ISerializable> nested = f.Field->GetObject(*this);
        TRef<ISXMLNode> element = children.Find(a.Key);
        // A nested object that does not exist yet is made only when the document has something for
        // it, so loading an old or sparse document creates no needless parts.
        if (!nested && element) nested = CreateNestedObject(f);
        if (!nested) break;
        if (element) {
          nested->LoadFromXML(element);
        } else {
          // With no element the part goes back to its defaults: Clear first, then the values of
          // the field table. LoadFieldDefaults takes no lock itself, hence the LockedUpdate around
          // it. A part that is not a TSerializableObject has no implementor and is only cleared.
          nested->Clear();
          if (TSerializableObject* impl = nested->GetImplementor())
            LockedUpdate(*impl, [impl] { impl->LoadFieldDefaults(); });
        }
        break;
      }
      default: {
        if (f.XMLAttribute) {
          // An absent attribute reads as the empty text.
          SetFromText(f, *this, iNode->GetAttribute(a.Key), compat);
        } else if (TRef<ISXMLNode> element = children.Find(a.Key)) {
          std::string text = element->GetNodeText();
          // A Boolean element without text, such as <Key/>, counts as true by its mere presence.
          // OnOff fields and XML attributes do not get this treatment.
          if (text.empty() && a.Kind == K::Boolean) text = "true";
          SetFromText(f, *this, text, compat);
        } else {
          SetDefault(f, *this);
        }
      }
    }
  }
}

// The counterpart of SaveFieldsToXML for the storage tree. Integers, floats, durations and
// Booleans keep their own type there; the remaining single values go through FieldText as strings.
// Fields at their default are left out, and LoadFieldsFromStorage fills them in again.
TRef<IPersistentObject> TSerializableObject::SaveFieldsToStorage(uint32_t iFilter) {
  bool compat = UseCompat3xDurations();
  TRef<IPersistentObject> node = MakeRef<TPersistentObject>();
  for (const TFieldInfo& f : GetPersistentFieldList().Fields()) {
    const PersistentAttribute& a = f.Attribute;
    if (a.Filter & iFilter) continue;
    switch (a.Kind) {
      case K::Integer:
        if (!IsAtDefault(f, *this)) node->SetNumber(a.Key, f.Field->GetInteger(*this));
        break;
      case K::Float:
      case K::TimeValue:
        if (!IsAtDefault(f, *this)) node->SetNumber(a.Key, f.Field->GetFloat(*this));
        break;
      case K::Boolean:
      case K::OnOff:
        if (!IsAtDefault(f, *this)) node->SetBoolean(a.Key, f.Field->GetBoolean(*this));
        break;
      case K::EnumSet: {
        uint32_t bits = f.Field->GetBits(*this);
        if (bits == f.DefaultBits) break;
        bool all = false;
        TRef<IStrings> keys = EnumSetToStrings(*f.EnumType, bits, all);
        // The array is made even when the set is empty. Without it, an empty set would read back
        // as the default, which at this point is known to be a different set.
        TRef<IPersistentArray> array = node->CreateArray(a.Key);
        for (int32_t i = 0; i < keys->GetCount(); ++i) array->AddString(keys->GetItem(i));
        break;
      }
      case K::Strings: {
        TRef<IStrings> list = f.Field->GetStrings(*this);
        if (list && list->GetCount() > 0) node->SetValue(a.Key, list->Save());
        break;
      }
      case K::StringsMap: {
        TRef<IStrings> list = f.Field->GetStrings(*this);
        if (list && list->GetCount() > 0) node->SetValue(a.Key, list->SaveMap());
        break;
      }
      case K::Serializable: {
        TRef<ISerializable> nested = f.Field->GetObject(*this);
        // Unlike in the XML form, a nested object that has nothing to save still gets its member
        // here, unless the field sets OmitIfEmpty and the object says it is empty.
        if (!nested || (a.OmitIfEmpty && nested->IsEmpty())) break;
        node->SetValue(a.Key, nested->Save(0));
        break;
      }
      default:
        if (!IsAtDefault(f, *this)) node->SetString(a.Key, FieldText(f, *this, compat));
    }
  }
  return node;
}

void TSerializableObject::LoadFieldsFromStorage(const TRef<IPersistentObject>& iNode) {
  bool compat = UseCompat3xDurations();
  for (const TFieldInfo& f : GetPersistentFieldList().Fields()) {
    const PersistentAttribute& a = f.Attribute;
    const TFieldAccessor& x = *f.Field;
    switch (a.Kind) {
      case K::String: x.SetText(*this, iNode->FindString(a.Key, a.DefaultText)); break;
      case K::Password: x.SetText(*this, DecodeConfigPassword(iNode->FindString(a.Key, a.DefaultText))); break;
      case K::Integer: {
        // The number is read as 64 bits and checked before it is narrowed, so 3000000000 raises
        // ERangeError where a plain cast would turn it into a negative number. Fields earlier in
        // the table have already been loaded when this happens.
        int64_t v = iNode->FindInteger(a.Key, a.DefaultInteger);
        if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max())
          throw ERangeError("Range check error: member \"" + a.Key + "\" is outside the integer range");
        x.SetInteger(*this, static_cast<int32_t>(v));
        break;
      }
      case K::Float: x.SetFloat(*this, iNode->FindNumber(a.Key, a.DefaultFloat)); break;
      case K::Boolean:
      case K::OnOff: x.SetBoolean(*this, iNode->FindBoolean(a.Key, a.DefaultBoolean)); break;
      case K::Enum: SetFromText(f, *this, iNode->FindString(a.Key, a.DefaultText), compat); break;
      case K::EnumSet: {
        TRef<IPersistentArray> array;
        if (iNode->FindArray(a.Key, array)) {
          TRef<IStrings> keys = NewStrings();
          keys->Load(array);
          x.SetBits(*this, EnumSetFromStrings(*f.EnumType, keys));
        } else {
          x.SetBits(*this, f.DefaultBits);
        }
        break;
      }
      case K::EnumSetList: SetFromText(f, *this, iNode->FindString(a.Key, a.DefaultText), compat); break;
      case K::DateTime:
      case K::Time: SetFromText(f, *this, iNode->FindString(a.Key, ""), compat); break;
      case K::TimeValue: {
        // Durations are accepted in two forms: as a number, which is what SaveFieldsToStorage
        // writes, and as text, which is parsed as in XML. Both pass CheckStoredTimeValue before
        // the field is set; the number is turned into text only to give that check its text
        // argument.
        TRef<IPersistentStorage> v = iNode->FindValue(a.Key);
        if (v && v->GetType() == ptNumber) {
          const double value = v->AsNumber()->GetValue();
          CheckStoredTimeValue(a.Key, value, FormatFloatInvariant(value), a.NonNegative);
          x.SetFloat(*this, value);
        } else
          SetFromText(f, *this, iNode->FindString(a.Key, ""), compat);
        break;
      }
      case K::Strings: {
        TRef<IStrings> list = x.GetStrings(*this);
        if (!list) break;
        TRef<IPersistentStorage> v = iNode->FindValue(a.Key);
        // A member of another type is treated like a missing one: the list is emptied and no error
        // is raised. The same holds for maps, which need an object.
        if (v && v->GetType() == ptArray)
          list->Load(v);
        else
          list->Clear();
        break;
      }
      case K::StringsMap: {
        TRef<IStrings> list = x.GetStrings(*this);
        if (!list) break;
        TRef<IPersistentStorage> v = iNode->FindValue(a.Key);
        if (v && v->GetType() == ptObject)
          list->LoadMap(v);
        else
          list->Clear();
        break;
      }
      case K::Serializable: {
        TRef<ISerializable> nested = x.GetObject(*this);
        TRef<IPersistentObject> o;
        const bool found = iNode->FindObject(a.Key, o);
        if (!nested && found) nested = CreateNestedObject(f);
        if (!nested) break;
        if (found) {
          // The part's own Load runs under its own lock and marks it as changed. When the member
          // is missing, the part is reset to defaults, so nothing of its earlier content survives.
          nested->Load(o);
        } else {
          nested->Clear();
          if (TSerializableObject* impl = nested->GetImplementor())
            LockedUpdate(*impl, [impl] { impl->LoadFieldDefaults(); });
        }
        break;
      }
    }
  }
}

// Sets the fields of the table to their defaults, going down into nested objects. Lists and parts
// that do not exist are not created. The method takes no lock of its own; the calls in this code
// wrap it in LockedUpdate on the object concerned.
void TSerializableObject::LoadFieldDefaults() {
  for (const TFieldInfo& f : GetPersistentFieldList().Fields()) {
    switch (f.Attribute.Kind) {
      case K::Strings:
      case K::StringsMap:
        if (TRef<IStrings> list = f.Field->GetStrings(*this)) list->Clear();
        break;
      case K::Serializable:
        if (TRef<ISerializable> nested = f.Field->GetObject(*this)) {
          nested->Clear();
          if (TSerializableObject* impl = nested->GetImplementor())
            LockedUpdate(*impl, [impl] { impl->LoadFieldDefaults(); });
        }
        break;
      default: SetDefault(f, *this);
    }
  }
  MarkAllChanged();
}

// ---- ISerializable ------------------------------------------------------------------

void TSerializableObject::Load(const TRef<IPersistentStorage>& iSource) {
  // A null source leaves the object as it is and marks nothing. Assign calls this while already
  // inside a LockedUpdate on the same object, so the lock must allow its own thread to enter
  // again.
  LockedUpdate(*this, [&] {
    if (!iSource) return;
    LoadFieldsFromStorage(iSource->AsObject());
    MarkAllChanged();
  });
}

TRef<IPersistentStorage> TSerializableObject::Save(uint32_t iFilter) {
  return LockedRead(*this, [&] {
    TRef<IPersistentObject> node = SaveFieldsToStorage(iFilter);
    if (PersistencyUseClassName()) node->SetString("Class", GetObjectClassID());
    return TRef<IPersistentStorage>(node);
  });
}

// Writes the fields straight into an element the caller already has, without creating one and
// without a "Class" attribute. SaveAsXML is the form that makes its own element.
void TSerializableObject::SaveXMLData(const TRef<ISXMLNode>& iParent, uint32_t iFilter) {
  LockedRead(*this, [&] { SaveFieldsToXML(iParent, iFilter); });
}

TRef<ISXMLNode> TSerializableObject::SaveAsXML(const TRef<ISXMLDocument>& iDocument, uint32_t iFilter) {
  return SaveAsXMLRenamed(iDocument, GetXMLNodeName(), iFilter);
}

TRef<ISXMLNode> TSerializableObject::SaveAsXMLRenamed(const TRef<ISXMLDocument>& iDocument, const std::string& iTagName,
                                                      uint32_t iFilter) {
  // Creating the element and reading all fields happen under one read lock, so the element shows a
  // single state of the object and no mixture of before and after a change.
  return LockedRead(*this, [&] {
    TRef<ISXMLNode> element = iDocument->CreateElement(iTagName);
    if (PersistencyUseClassName()) element->SetAttribute("Class", GetObjectClassID());
    SaveFieldsToXML(element, iFilter);
    return element;
  });
}

namespace {
// Objects being loaded from XML on this thread, one inside the other.
thread_local int tXMLLoadDepth = 0;
}  // namespace

void TSerializableObject::LoadFromXML(const TRef<ISXMLNode>& iXML) {
  // The outermost load checks the nesting of the whole element once, before
  // any reader recurses into it.
  if (tXMLLoadDepth == 0 && iXML) CheckXMLNesting(iXML);
  // Raised only after the nesting check, so a check that raises leaves the count as it was. Nested
  // objects are loaded through this same method and see a count above 0, which keeps them from
  // checking their part of the tree again.
  ++tXMLLoadDepth;
  struct TDepthScope {
    ~TDepthScope() { --tXMLLoadDepth; }
  } scope;
  LockedUpdate(*this, [&] {
    LoadFieldsFromXML(iXML);
    MarkAllChanged();
  });
}

TRef<ISXMLDocument> TSerializableObject::GetXMLDoc() {
  TRef<ISXMLDocument> doc = CreateXMLDoc();
  doc->SetDocumentElement(SaveAsXML(doc, 0));
  return doc;
}

std::string TSerializableObject::GetXML(bool iIndent) { return GetXMLDoc()->GetXML(iIndent); }

TVariant TSerializableObject::GetField(const std::string& iName) {
  return LockedRead(*this, [&]() -> TVariant {
    // Strings come back as text, enums as their key and sets as their key list. A list or nested
    // object comes back as a reference to the object's own part and not as a copy, so what the
    // caller does with it later happens outside this lock.
    const TFieldInfo* f = GetPersistentFieldList().Find(iName);
    if (!f) UnknownField(iName);
    const TFieldAccessor& x = *f->Field;
    switch (f->Attribute.Kind) {
      case K::String:
      case K::Password: return TVariant(x.GetText(*this));
      case K::Integer: return TVariant(x.GetInteger(*this));
      case K::Float:
      case K::TimeValue: return TVariant(x.GetFloat(*this));
      case K::DateTime:
      case K::Time: return TVariant::FromDateTime(x.GetFloat(*this));
      case K::Boolean:
      case K::OnOff: return TVariant(x.GetBoolean(*this));
      case K::Enum: return TVariant(EnumValueToKey(*f->EnumType, x.GetOrdinal(*this)));
      case K::EnumSet:
      case K::EnumSetList: return TVariant(EnumSetToText(*f->EnumType, x.GetBits(*this)));
      case K::Strings:
      case K::StringsMap: return TVariant(x.GetStrings(*this));
      case K::Serializable: return TVariant(x.GetObject(*this));
    }
    return {};
  });
}

void TSerializableObject::SetField(const std::string& iName, const TVariant& iValue) {
  // An object given for a nested object field is copied under its own lock
  // before this object's lock is taken: the two are never held together.
  TRef<ISerializable> given;
  // This lookup only decides whether a copy is wanted; an unknown name is passed over here and
  // reported under the lock below. The field table belongs to the class and not to the object, so
  // reading it needs no lock.
  if (const TFieldInfo* f = GetPersistentFieldList().Find(iName);
      f && f->Attribute.Kind == K::Serializable && iValue.Kind() == vkInterface)
    if (TRef<ISerializable> source = Supports<ISerializable>(iValue.AsInterface())) {
      try {
        given = source->Clone();
      } catch (const EInvalidCast&) {
        // A class that makes no copy is assigned directly below.
      }
    }
  LockedUpdate(*this, [&] {
    const TFieldInfo* f = GetPersistentFieldList().Find(iName);
    if (!f) UnknownField(iName);
    // An equal value ends the call before fChanged is touched, so setting the same value again
    // reports no change. GetField takes the read lock while the update lock is held by the same
    // thread.
    if (GetField(iName) == iValue) return;
    const TFieldAccessor& x = *f->Field;
    switch (f->Attribute.Kind) {
      case K::String:
      case K::Password: x.SetText(*this, iValue.AsString()); break;
      case K::Integer: x.SetInteger(*this, iValue.AsInteger()); break;
      case K::Float:
      case K::TimeValue:
      case K::DateTime:
      case K::Time: x.SetFloat(*this, iValue.AsDouble()); break;
      case K::Boolean:
      case K::OnOff: x.SetBoolean(*this, iValue.AsBoolean()); break;
      // An enum may be given by key or by ordinal. For an enum of 3 values the ordinals 0 to 2
      // pass and 3 raises ERangeError. Both checks come before SetOrdinal, so a refused value
      // leaves the field unchanged.
      case K::Enum: {
        int v = -1;
        if (iValue.IsString()) {
          if (!EnumKeyToValue(*f->EnumType, iValue.AsString(), v))
            throw EConvertError("'" + iValue.AsString() + "' is not a value of " + std::string(f->EnumType->Name));
        } else {
          v = iValue.AsInteger();
          if (v < 0 || static_cast<size_t>(v) >= f->EnumType->Count)
            throw ERangeError("Range check error: " + std::to_string(v) + " is not a value of " +
                              std::string(f->EnumType->Name));
        }
        x.SetOrdinal(*this, v);
        break;
      }
      case K::EnumSet:
      case K::EnumSetList:
        if (iValue.IsString())
          x.SetBits(*this, EnumSetFromText(*f->EnumType, iValue.AsString(), 0));
        else
          x.SetBits(*this, iValue.AsCardinal());
        break;
      case K::Strings:
      case K::StringsMap: {
        TRef<IStrings> list = x.GetStrings(*this);
        // A missing list is an error here, whereas the loaders pass over it: the caller has named
        // this field, and a value silently dropped would look as if it had been stored.
        if (!list) WrongAccess();
        if (iValue.IsString()) {
          list->SetText(iValue.AsString());
        } else {
          TRef<IStrings> source = Supports<IStrings>(iValue.AsInterface());
          if (!source) WrongAccess();
          list->Assign(source);
        }
        break;
      }
      case K::Serializable: {
        TRef<ISerializable> nested = x.GetObject(*this);
        // The copy is used when one could be made; otherwise the given object itself is the
        // source. A value that offers no ISerializable leaves source null and raises just below.
        TRef<ISerializable> source = given ? given : Supports<ISerializable>(iValue.AsInterface());
        if (!nested && source) nested = CreateNestedObject(*f);
        if (!nested || !source) WrongAccess();
        if (given) {
          // The copy made above is known to no other thread: taken directly.
          TDirectCopyScope direct;
          nested->Assign(source);
        } else {
          nested->Assign(source);
        }
        break;
      }
    }
    // Only the change bits of this one field are added, where the loading and assigning methods
    // mark everything. A call that raises or finds an equal value does not get here.
    fChanged |= f->Attribute.Change;
  });
}

void TSerializableObject::Clear() {
  LockedUpdate(*this, [&] { ClearFields(); });
}

// A null item is ignored. Between two TSerializableObjects the fields are copied one by one
// through their accessors; any other implementation goes through its storage form, saved with
// filter 0 so that no field is left out on purpose.
void TSerializableObject::Assign(const TRef<ISerializable>& iItem) {
  if (!iItem) return;
  if (TSerializableObject* source = iItem->GetImplementor()) {
    InternalAssign(*source, false);
    return;
  }
  LockedUpdate(*this, [&] {
    Load(iItem->Save(0));
    MarkAllChanged();
  });
}

// Chooses its way as Assign does, but passes iCopy as true. That flag travels down through the
// nested parts and reaches AssignData on every level, where a class can treat a true copy
// differently from an assignment.
void TSerializableObject::AssignCopy(const TRef<ISerializable>& iSource) {
  if (!iSource) return;
  if (TSerializableObject* source = iSource->GetImplementor()) {
    InternalAssign(*source, true);
    return;
  }
  LockedUpdate(*this, [&] {
    Load(iSource->Save(0));
    MarkAllChanged();
  });
}

void TSerializableObject::InternalAssign(TSerializableObject& iSource, bool iCopy) {
  // For A assigned from B, the first call makes a stage S of B's class, fills S from B under B's
  // read lock, then applies S to A. Both inner calls run with the count above 0 and so skip this
  // block. Assigning an object to itself skips it too.
  if (tDirectCopies == 0 && &iSource != this) {
    // The source's state is taken under the source's lock into a copy that
    // no other thread knows, then applied under this object's lock: the two
    // objects' locks are never held together, so two objects assigned to
    // each other from different threads cannot wait for each other.  (A
    // class that makes no instance here is copied directly, below.)
    TRef<ISerializable> staged;
    // A class that can't create an instance is an expected case, not an error: staged stays null
    // and control falls through to the direct copy. The stage has the source's class, not this
    // object's, so that it can hold all of the source's table fields.
    try {
      staged = Supports<ISerializable>(iSource.GetClass().CreateInstance(fInstance));
    } catch (const std::exception&) {
    }
    TSerializableObject* stage = staged ? staged->GetImplementor() : nullptr;
    // The second test guards against a class that hands out an existing object: filling the source
    // from itself would be no copy, and clearing or changing it would harm the original.
    if (stage && stage != &iSource) {
      LockedRead(iSource, [&] {
        TDirectCopyScope direct;
        stage->InternalAssign(iSource, iCopy);
      });
      // Without this scope the call below would find the count at 0 again and a source other than
      // itself, make another stage, and recurse without end. The staged reference keeps the copy
      // alive until the call is done.
      TDirectCopyScope direct;
      InternalAssign(*stage, iCopy);
      return;
    }
  }
  LockedUpdate(*this, [&] {
    if (&iSource != this) {
      // The nearest class of the source's ancestry that this object's class also has.
      const TPersistentFieldList* common = &iSource.GetPersistentFieldList();
      const TPersistentFieldList& own = GetPersistentFieldList();
      while (common && !own.Inherits(common)) common = common->Parent();
      // If the source's class C and this object's class B both derive from A, the search steps
      // from C to A and copies only A's fields. An accessor of a shared class works on both
      // objects, which is what makes the plain get and set below valid. With no shared list, no
      // table field is copied.
      if (common) {
        for (const TFieldInfo& f : common->Fields()) {
          const TFieldAccessor& x = *f.Field;
          switch (f.Attribute.Kind) {
            case K::String:
            case K::Password: x.SetText(*this, x.GetText(iSource)); break;
            case K::Integer: x.SetInteger(*this, x.GetInteger(iSource)); break;
            case K::Float:
            case K::DateTime:
            case K::Time:
            case K::TimeValue: x.SetFloat(*this, x.GetFloat(iSource)); break;
            case K::Boolean:
            case K::OnOff: x.SetBoolean(*this, x.GetBoolean(iSource)); break;
            case K::Enum: x.SetOrdinal(*this, x.GetOrdinal(iSource)); break;
            case K::EnumSet:
            case K::EnumSetList: x.SetBits(*this, x.GetBits(iSource)); break;
            case K::Strings:
            case K::StringsMap: {
              TRef<IStrings> target = x.GetStrings(*this), source = x.GetStrings(iSource);
              // Both objects may refer to the same list. Assigning it to itself is pointless at
              // best, so it is skipped.
              if (target && source && !SameObject(target, source)) target->Assign(source);
              break;
            }
            case K::Serializable: {
              TRef<ISerializable> target = x.GetObject(*this), source = x.GetObject(iSource);
              // A part the target has not made yet is made when the source has one; a
              // part the source never made is an empty one.
              if (!target && source) target = CreateNestedObject(f);
              // The target keeps its part, reset to defaults, and references to that part held
              // elsewhere stay valid. The loaders do the same when a part is missing from the
              // data.
              if (target && !source) {
                target->Clear();
                if (TSerializableObject* impl = target->GetImplementor())
                  LockedUpdate(*impl, [impl] { impl->LoadFieldDefaults(); });
                break;
              }
              if (!target || !source || SameObject(target, source)) break;
              // When the direct copy was taken because no stage could be made, the count may still
              // be 0 here; each part then tries to stage itself, so a part whose class can make an
              // instance still gets its own copy.
              TSerializableObject* targetImpl = target->GetImplementor();
              TSerializableObject* sourceImpl = source->GetImplementor();
              // A part of the source (or of the staged copy) into a part of
              // this object: both are held under their owners' locks.
              if (targetImpl && sourceImpl)
                targetImpl->InternalAssign(*sourceImpl, iCopy);
              else if (iCopy)
                target->AssignCopy(source);
              else
                target->Assign(source);
              break;
            }
          }
        }
      }
      // Runs after the table fields, so a class can rely on them already being copied when it
      // takes over data its table does not list. It is called even when the two classes share no
      // list, so the source may be of an unrelated class.
      AssignData(TRef<ISerializable>(&iSource), iCopy);
    }
    MarkAllChanged();
  });
}

TRef<ISerializable> TSerializableObject::Clone() {
  // The copy gets the same class and the same instance data as this object. If the class yields
  // nothing serialisable, the EInvalidCast below tells the caller so; SetField catches it and
  // assigns the object directly.
  TRef<ISerializable> copy = Supports<ISerializable>(GetClass().CreateInstance(fInstance));
  if (!copy) throw EInvalidCast("Invalid class typecast: " + GetClassName() + " made no serialisable object");
  // The copy is new and known to no other thread: it is filled directly,
  // under this object's read lock.
  LockedRead(*this, [&] {
    // Without this scope AssignCopy would first build a staged copy of this object and then copy
    // that into the new one, doing the work twice for an object nobody else can reach yet.
    TDirectCopyScope direct;
    copy->AssignCopy(TRef<ISerializable>(this));
  });
  return copy;
}

}  // namespace tessaron
