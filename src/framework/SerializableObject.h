// TSerializableObject: the base of every object the program saves.
//
// A class declares its persistent fields in a table of its own, in
// declaration order, with TESSARON_PERSISTENT_FIELDS; the base class reads
// and writes every form from the tables alone:
//
//   class TMyItem : public TSerializableObject {
//     TESSARON_PERSISTENT_FIELDS(TMyItem, TSerializableObject,
//       PersistentField(&TMyItem::fTitle, PersistentStringAttribute("Title", "")),
//       PersistentField(&TMyItem::fHours, PersistentIntegerAttribute("Hours", 1)),
//       PersistentField(&TMyItem::fID, PersistentStringAttribute("ID", ""), PersistentXMLAttributeAttribute),
//       PersistentProperty<TMyItem>([](const TMyItem& o) { return o.Speed(); },
//                                   [](TMyItem& o, double v) { o.SetSpeed(v); },
//                                   PersistentFloatAttribute("Speed", 1.0)));
//     TESSARON_XML_NODE_NAME("Item");
//     ...
//   };
//
// A field is bound either to a data member (member pointer) or to a getter
// and setter (PersistentProperty).  The member's type must suit the
// attribute's kind: std::string (string, password), int32_t (integer),
// double (float, time value), TDateTime (date-time, time), bool (Boolean,
// on/off), a TESSARON_ENUM type (enumeration), TSet<E> (enumeration set,
// enumeration-set list), TRef<IStrings> (string list, name/value list) or a
// reference to a serialisable object (nested object).  Objects of the last
// three kinds are created by the owner's constructor and kept for its life.
//
// The full field list of a class is its own fields, then its parent's, and so
// on up to the root; keys are unique within it.  The element name
// (TESSARON_XML_NODE_NAME) is inherited; without one it is the class name.
//
// Stored forms (the object XML form and the key/value form):
// - a field at its default is not written; a missing element or member reads
//   as the default, a missing list is cleared, a missing nested object is
//   cleared and its fields take their defaults;
// - an enumeration set differing from its default is always written, an
//   empty one as an empty element (an empty array), so that it does not
//   reload as a non-empty default;
// - a nested object is written when its element has content or any attribute
//   besides "Class";
// - a text field stored as XML attribute is left out only when empty (an
//   absent attribute reads as the empty text, not as the default);
// - a time of day is written "hh:nn:ss" whatever the locale; that form and
//   the locale's time form are read.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <unordered_map>
#include <utility>
#include <vector>

#include "framework/UpdateObject.h"
#include "interfaces/EnumTypes.h"
#include "interfaces/PersistentStorage.h"
#include "interfaces/Serializable.h"
#include "interfaces/Strings.h"
#include "interfaces/XML.h"

namespace tessaron {

// Every change bit: the change mask of every persistent field, and what loads and copies set.
constexpr uint32_t PERSISTENT_CHANGE_ALL = 0xFFFFFFFFu;

enum class TPersistentKind : uint8_t {
  String,
  Integer,
  Float,
  Boolean,
  OnOff,
  Enum,
  EnumSet,
  EnumSetList,
  DateTime,
  Time,
  TimeValue,
  Password,
  Strings,
  StringsMap,
  Serializable,
};

// Kinds whose value is one text in the XML form (may be stored as an XML attribute).
constexpr bool IsSingleValueKind(TPersistentKind iKind) {
  return iKind != TPersistentKind::EnumSet && iKind != TPersistentKind::Strings &&
         iKind != TPersistentKind::StringsMap && iKind != TPersistentKind::Serializable;
}

// The attribute of a persistent field: its key, default and masks.
struct PersistentAttribute {
  TPersistentKind Kind = TPersistentKind::String;
  // Name in both stored forms and for GetField/SetField.
  std::string Key;
  // Not written when it shares a bit with the filter of a save.
  uint32_t Filter = 0;
  // OR-ed into the change bits when SetField changes the field.
  uint32_t Change = PERSISTENT_CHANGE_ALL;
  // Defaults: text (string, password, enumeration key, "/,/"-separated set
  // keys, set-list text), integer, float (float, date-time, time, time
  // value) or Boolean.
  std::string DefaultText;
  int32_t DefaultInteger = 0;
  double DefaultFloat = 0;
  bool DefaultBoolean = false;
  // Enumeration sets and string lists: the element of an item; name/value lists also these.
  std::string ItemTag;
  std::string NameTag;
  std::string ValueTag;
  bool UseAttributes = false;
  // Nested objects: left out when the nested object is empty.
  bool OmitIfEmpty = false;
  // Time values that are lengths: a negative stored value is refused.
  bool NonNegative = false;
};

// An attribute of a known kind (what the attribute functions below return).
template <TPersistentKind K>
struct TPersistentAttributeOf : PersistentAttribute {
  explicit TPersistentAttributeOf(PersistentAttribute iAttribute) : PersistentAttribute(std::move(iAttribute)) {}
};

namespace detail {
template <TPersistentKind K>
TPersistentAttributeOf<K> MakeAttribute(std::string iKey, uint32_t iFilter, uint32_t iChange) {
  PersistentAttribute a;
  a.Kind = K;
  a.Key = std::move(iKey);
  a.Filter = iFilter;
  a.Change = iChange;
  return TPersistentAttributeOf<K>(std::move(a));
}
}  // namespace detail

inline auto PersistentStringAttribute(std::string iKey, std::string iDefaultValue = {}, uint32_t iFilter = 0,
                                      uint32_t iChange = PERSISTENT_CHANGE_ALL) {
  auto a = detail::MakeAttribute<TPersistentKind::String>(std::move(iKey), iFilter, iChange);
  a.DefaultText = std::move(iDefaultValue);
  return a;
}
inline auto PersistentIntegerAttribute(std::string iKey, int32_t iDefaultValue = 0, uint32_t iFilter = 0,
                                       uint32_t iChange = PERSISTENT_CHANGE_ALL) {
  auto a = detail::MakeAttribute<TPersistentKind::Integer>(std::move(iKey), iFilter, iChange);
  a.DefaultInteger = iDefaultValue;
  return a;
}
inline auto PersistentFloatAttribute(std::string iKey, double iDefaultValue = 0, uint32_t iFilter = 0,
                                     uint32_t iChange = PERSISTENT_CHANGE_ALL) {
  auto a = detail::MakeAttribute<TPersistentKind::Float>(std::move(iKey), iFilter, iChange);
  a.DefaultFloat = iDefaultValue;
  return a;
}
inline auto PersistentBooleanAttribute(std::string iKey, bool iDefaultValue = false, uint32_t iFilter = 0,
                                       uint32_t iChange = PERSISTENT_CHANGE_ALL) {
  auto a = detail::MakeAttribute<TPersistentKind::Boolean>(std::move(iKey), iFilter, iChange);
  a.DefaultBoolean = iDefaultValue;
  return a;
}
inline auto PersistentOnOffAttribute(std::string iKey, bool iDefaultValue = false, uint32_t iFilter = 0,
                                     uint32_t iChange = PERSISTENT_CHANGE_ALL) {
  auto a = detail::MakeAttribute<TPersistentKind::OnOff>(std::move(iKey), iFilter, iChange);
  a.DefaultBoolean = iDefaultValue;
  return a;
}
// iDefaultValue: the key of a value.
inline auto PersistentEnumAttribute(std::string iKey, std::string iDefaultValue, uint32_t iFilter = 0,
                                    uint32_t iChange = PERSISTENT_CHANGE_ALL) {
  auto a = detail::MakeAttribute<TPersistentKind::Enum>(std::move(iKey), iFilter, iChange);
  a.DefaultText = std::move(iDefaultValue);
  return a;
}
// iDefaultValue: keys separated by "/,/".  iItemTag empty: one element per member named by its key.
inline auto PersistentEnumSetAttribute(std::string iKey, std::string iItemTag, std::string iDefaultValue,
                                       uint32_t iFilter = 0, uint32_t iChange = PERSISTENT_CHANGE_ALL) {
  auto a = detail::MakeAttribute<TPersistentKind::EnumSet>(std::move(iKey), iFilter, iChange);
  a.ItemTag = std::move(iItemTag);
  a.DefaultText = std::move(iDefaultValue);
  return a;
}
// iDefaultValue: set text ("All", "-" or keys separated by commas).
inline auto PersistentEnumSetListAttribute(std::string iKey, std::string iDefaultValue, uint32_t iFilter = 0,
                                           uint32_t iChange = PERSISTENT_CHANGE_ALL) {
  auto a = detail::MakeAttribute<TPersistentKind::EnumSetList>(std::move(iKey), iFilter, iChange);
  a.DefaultText = std::move(iDefaultValue);
  return a;
}
inline auto PersistentDateTimeAttribute(std::string iKey, TDateTime iDefaultValue = 0, uint32_t iFilter = 0,
                                        uint32_t iChange = PERSISTENT_CHANGE_ALL) {
  auto a = detail::MakeAttribute<TPersistentKind::DateTime>(std::move(iKey), iFilter, iChange);
  a.DefaultFloat = iDefaultValue;
  return a;
}
inline auto PersistentTimeAttribute(std::string iKey, TDateTime iDefaultValue = 0, uint32_t iFilter = 0,
                                    uint32_t iChange = PERSISTENT_CHANGE_ALL) {
  auto a = detail::MakeAttribute<TPersistentKind::Time>(std::move(iKey), iFilter, iChange);
  a.DefaultFloat = iDefaultValue;
  return a;
}
inline auto PersistentTimeValueAttribute(std::string iKey, TTimeValue iDefaultValue = 0, uint32_t iFilter = 0,
                                         uint32_t iChange = PERSISTENT_CHANGE_ALL) {
  auto a = detail::MakeAttribute<TPersistentKind::TimeValue>(std::move(iKey), iFilter, iChange);
  a.DefaultFloat = iDefaultValue;
  return a;
}
// A time value that is a length: loading a negative one fails.
template <class A>
A NonNegativeAttribute(A iAttribute) {
  iAttribute.NonNegative = true;
  return iAttribute;
}
inline auto PersistentPasswordAttribute(std::string iKey, std::string iDefaultValue = {}, uint32_t iFilter = 0,
                                        uint32_t iChange = PERSISTENT_CHANGE_ALL) {
  auto a = detail::MakeAttribute<TPersistentKind::Password>(std::move(iKey), iFilter, iChange);
  a.DefaultText = std::move(iDefaultValue);
  return a;
}
inline auto PersistentStringsAttribute(std::string iKey, std::string iItemTag, uint32_t iFilter = 0,
                                       uint32_t iChange = PERSISTENT_CHANGE_ALL) {
  auto a = detail::MakeAttribute<TPersistentKind::Strings>(std::move(iKey), iFilter, iChange);
  a.ItemTag = std::move(iItemTag);
  return a;
}
inline auto PersistentStringsMapAttribute(std::string iKey, std::string iItemTag, std::string iNameTag,
                                          std::string iValueTag, bool iUseAttributes, uint32_t iFilter = 0,
                                          uint32_t iChange = PERSISTENT_CHANGE_ALL) {
  auto a = detail::MakeAttribute<TPersistentKind::StringsMap>(std::move(iKey), iFilter, iChange);
  a.ItemTag = std::move(iItemTag);
  a.NameTag = std::move(iNameTag);
  a.ValueTag = std::move(iValueTag);
  a.UseAttributes = iUseAttributes;
  return a;
}
inline auto PersistentSerializableAttribute(std::string iKey, uint32_t iFilter = 0,
                                            uint32_t iChange = PERSISTENT_CHANGE_ALL, bool iOmitIfEmpty = false) {
  auto a = detail::MakeAttribute<TPersistentKind::Serializable>(std::move(iKey), iFilter, iChange);
  a.OmitIfEmpty = iOmitIfEmpty;
  return a;
}

// Marker: the field is stored as an XML attribute of the object's element.
struct TPersistentXMLAttributeMarker {};
inline constexpr TPersistentXMLAttributeMarker PersistentXMLAttributeAttribute{};

// Reads and writes one field of an object; each accessor answers the
// operations of its value type only.
class TFieldAccessor {
 public:
  virtual ~TFieldAccessor() = default;
  virtual std::string GetText(const TSerializableObject& iObject) const;
  virtual void SetText(TSerializableObject& iObject, const std::string& iValue) const;
  virtual int32_t GetInteger(const TSerializableObject& iObject) const;
  virtual void SetInteger(TSerializableObject& iObject, int32_t iValue) const;
  virtual double GetFloat(const TSerializableObject& iObject) const;
  virtual void SetFloat(TSerializableObject& iObject, double iValue) const;
  virtual bool GetBoolean(const TSerializableObject& iObject) const;
  virtual void SetBoolean(TSerializableObject& iObject, bool iValue) const;
  // Enumerations: the ordinal; sets: the member bits.
  virtual int GetOrdinal(const TSerializableObject& iObject) const;
  virtual void SetOrdinal(TSerializableObject& iObject, int iValue) const;
  virtual uint32_t GetBits(const TSerializableObject& iObject) const;
  virtual void SetBits(TSerializableObject& iObject, uint32_t iValue) const;
  // Lists and nested objects: the object the field holds (nil when none).
  virtual TRef<IStrings> GetStrings(const TSerializableObject& iObject) const;
  virtual TRef<ISerializable> GetObject(const TSerializableObject& iObject) const;
};

// One persistent field of a class.
struct TFieldInfo {
  std::shared_ptr<const TFieldAccessor> Field;
  PersistentAttribute Attribute;
  bool XMLAttribute = false;
  // Enumerations: the enumeration type; sets: the set type.
  const TTypeInfo* EnumType = nullptr;
  // Resolved defaults: the enumeration's ordinal (-1 when the default key
  // names no value) and a set's member bits.
  int DefaultOrdinal = -1;
  uint32_t DefaultBits = 0;
};

// The persistent fields of a class: its own, then its parent's, up to the root.
class TPersistentFieldList {
 public:
  TPersistentFieldList(std::string iClassName, const TPersistentFieldList* iParent, std::vector<TFieldInfo> iOwn);
  TPersistentFieldList(const TPersistentFieldList&) = delete;
  TPersistentFieldList& operator=(const TPersistentFieldList&) = delete;

  const std::vector<TFieldInfo>& Fields() const noexcept { return fFields; }
  // The field of that key (compared exactly), or nullptr.
  const TFieldInfo* Find(const std::string& iKey) const;
  const TPersistentFieldList* Parent() const noexcept { return fParent; }
  const std::string& ClassName() const noexcept { return fClassName; }
  // Whether iList is this list or one of its ancestors.
  bool Inherits(const TPersistentFieldList* iList) const noexcept;

 private:
  std::string fClassName;
  const TPersistentFieldList* fParent;
  std::vector<TFieldInfo> fFields;
  std::unordered_map<std::string, size_t> fKeys;
};

namespace detail {

template <class M>
struct TIsRef : std::false_type {};
template <class X>
struct TIsRef<TRef<X>> : std::true_type {
  using Target = X;
};

template <class M>
constexpr bool IsStringsRef() {
  if constexpr (TIsRef<M>::value)
    return std::is_base_of_v<IStrings, typename TIsRef<M>::Target>;
  else
    return false;
}
template <class M>
constexpr bool IsSerializableRef() {
  if constexpr (TIsRef<M>::value)
    return std::is_base_of_v<ISerializable, typename TIsRef<M>::Target>;
  else
    return false;
}
template <class M>
constexpr bool IsDescribedEnum() {
  if constexpr (std::is_enum_v<M>)
    return CDescribedEnum<M>;
  else
    return false;
}

// Whether a value of type V can hold a field of kind K.
template <TPersistentKind K, class V>
constexpr bool KindAccepts() {
  using enum TPersistentKind;
  if constexpr (K == String || K == Password) return std::is_same_v<V, std::string>;
  else if constexpr (K == Integer) return std::is_same_v<V, int32_t>;
  else if constexpr (K == Float || K == DateTime || K == Time || K == TimeValue) return std::is_same_v<V, double>;
  else if constexpr (K == Boolean || K == OnOff) return std::is_same_v<V, bool>;
  else if constexpr (K == Enum) return IsDescribedEnum<V>();
  else if constexpr (K == EnumSet || K == EnumSetList) return CEnumSet<V>;
  else if constexpr (K == Strings || K == StringsMap) return IsStringsRef<V>();
  else return IsSerializableRef<V>();
}

template <class V>
const TTypeInfo* EnumTypeOf() {
  if constexpr (IsDescribedEnum<V>())
    return &TypeInfoOf<V>();
  else if constexpr (CEnumSet<V>)
    return &TypeInfoOf<V>();
  else
    return nullptr;
}

// Access through a getter and a setter of value type V on class T.
template <class T, class V>
class TValueAccessor : public TFieldAccessor {
 public:
  using TGetter = std::function<V(const T&)>;
  using TSetter = std::function<void(T&, V)>;
  TValueAccessor(TGetter iGet, TSetter iSet) : fGet(std::move(iGet)), fSet(std::move(iSet)) {}

  std::string GetText(const TSerializableObject& o) const override {
    if constexpr (std::is_same_v<V, std::string>) return fGet(Of(o));
    else return TFieldAccessor::GetText(o);
  }
  void SetText(TSerializableObject& o, const std::string& v) const override {
    if constexpr (std::is_same_v<V, std::string>) Set(o, v);
    else TFieldAccessor::SetText(o, v);
  }
  int32_t GetInteger(const TSerializableObject& o) const override {
    if constexpr (std::is_same_v<V, int32_t>) return fGet(Of(o));
    else return TFieldAccessor::GetInteger(o);
  }
  void SetInteger(TSerializableObject& o, int32_t v) const override {
    if constexpr (std::is_same_v<V, int32_t>) Set(o, v);
    else TFieldAccessor::SetInteger(o, v);
  }
  double GetFloat(const TSerializableObject& o) const override {
    if constexpr (std::is_same_v<V, double>) return fGet(Of(o));
    else return TFieldAccessor::GetFloat(o);
  }
  void SetFloat(TSerializableObject& o, double v) const override {
    if constexpr (std::is_same_v<V, double>) Set(o, v);
    else TFieldAccessor::SetFloat(o, v);
  }
  bool GetBoolean(const TSerializableObject& o) const override {
    if constexpr (std::is_same_v<V, bool>) return fGet(Of(o));
    else return TFieldAccessor::GetBoolean(o);
  }
  void SetBoolean(TSerializableObject& o, bool v) const override {
    if constexpr (std::is_same_v<V, bool>) Set(o, v);
    else TFieldAccessor::SetBoolean(o, v);
  }
  int GetOrdinal(const TSerializableObject& o) const override {
    if constexpr (IsDescribedEnum<V>()) return int(fGet(Of(o)));
    else return TFieldAccessor::GetOrdinal(o);
  }
  void SetOrdinal(TSerializableObject& o, int v) const override {
    if constexpr (IsDescribedEnum<V>()) Set(o, V(v));
    else TFieldAccessor::SetOrdinal(o, v);
  }
  uint32_t GetBits(const TSerializableObject& o) const override {
    if constexpr (CEnumSet<V>) return fGet(Of(o)).Bits();
    else return TFieldAccessor::GetBits(o);
  }
  void SetBits(TSerializableObject& o, uint32_t v) const override {
    if constexpr (CEnumSet<V>) Set(o, V::FromBits(v));
    else TFieldAccessor::SetBits(o, v);
  }
  TRef<IStrings> GetStrings(const TSerializableObject& o) const override {
    if constexpr (IsStringsRef<V>()) return TRef<IStrings>(fGet(Of(o)).get());
    else return TFieldAccessor::GetStrings(o);
  }
  TRef<ISerializable> GetObject(const TSerializableObject& o) const override {
    if constexpr (IsSerializableRef<V>()) return TRef<ISerializable>(fGet(Of(o)).get());
    else return TFieldAccessor::GetObject(o);
  }

 private:
  static const T& Of(const TSerializableObject& o) { return static_cast<const T&>(o); }
  template <class X>
  void Set(TSerializableObject& o, X&& v) const {
    if (!fSet) throw EInvalidCast("The persistent field has no setter");
    fSet(static_cast<T&>(o), V(std::forward<X>(v)));
  }

  TGetter fGet;
  TSetter fSet;
};

// Completes a field: its enumeration type and resolved defaults.
TFieldInfo MakeFieldInfoOf(std::shared_ptr<const TFieldAccessor> iAccessor, PersistentAttribute&& iAttribute,
                           bool iXMLAttribute, const TTypeInfo* iEnumType);

template <class V, TPersistentKind K>
TFieldInfo MakeFieldInfo(std::shared_ptr<const TFieldAccessor> iAccessor, TPersistentAttributeOf<K>&& iAttribute,
                         bool iXMLAttribute) {
  return MakeFieldInfoOf(std::move(iAccessor), std::move(iAttribute), iXMLAttribute, EnumTypeOf<V>());
}

}  // namespace detail

// A persistent field bound to the data member iMember of class T.
template <class T, class M, TPersistentKind K>
TFieldInfo PersistentField(M T::*iMember, TPersistentAttributeOf<K> iAttribute) {
  static_assert(detail::KindAccepts<K, M>(), "the member's type does not suit the attribute's kind");
  auto accessor = std::make_shared<detail::TValueAccessor<T, M>>(
      [iMember](const T& o) -> M { return o.*iMember; }, [iMember](T& o, M v) { o.*iMember = std::move(v); });
  return detail::MakeFieldInfo<M>(std::move(accessor), std::move(iAttribute), false);
}
template <class T, class M, TPersistentKind K>
TFieldInfo PersistentField(M T::*iMember, TPersistentAttributeOf<K> iAttribute, TPersistentXMLAttributeMarker) {
  static_assert(detail::KindAccepts<K, M>(), "the member's type does not suit the attribute's kind");
  static_assert(IsSingleValueKind(K), "only single-value fields can be XML attributes");
  auto accessor = std::make_shared<detail::TValueAccessor<T, M>>(
      [iMember](const T& o) -> M { return o.*iMember; }, [iMember](T& o, M v) { o.*iMember = std::move(v); });
  return detail::MakeFieldInfo<M>(std::move(accessor), std::move(iAttribute), true);
}

// A persistent field of class T read by iGetter (const T&) -> V and written by
// iSetter (T&, V); lists and nested objects need only the getter (pass nullptr).
template <class T, class G, class S, TPersistentKind K>
TFieldInfo PersistentProperty(G iGetter, S iSetter, TPersistentAttributeOf<K> iAttribute, bool iXMLAttribute = false) {
  using V = std::decay_t<std::invoke_result_t<G, const T&>>;
  static_assert(detail::KindAccepts<K, V>(), "the getter's type does not suit the attribute's kind");
  if (iXMLAttribute && !IsSingleValueKind(K)) throw EInvalidCast("only single-value fields can be XML attributes");
  typename detail::TValueAccessor<T, V>::TSetter setter;
  if constexpr (!std::is_same_v<S, std::nullptr_t>) setter = iSetter;
  auto accessor = std::make_shared<detail::TValueAccessor<T, V>>(std::move(iGetter), std::move(setter));
  return detail::MakeFieldInfo<V>(std::move(accessor), std::move(iAttribute), iXMLAttribute);
}

// Declares the persistent fields of Class (whose parent class is Parent), in
// declaration order.  Put it in the class body.
#define TESSARON_PERSISTENT_FIELDS(Class, Parent, ...)                                                  \
 public:                                                                                                \
  static const ::tessaron::TPersistentFieldList& ClassPersistentFields() {                              \
    static const ::tessaron::TPersistentFieldList fieldList_(                                           \
        ::tessaron::ClassNameOf(typeid(Class)), &Parent::ClassPersistentFields(),                      \
        std::vector<::tessaron::TFieldInfo>{__VA_ARGS__});                                              \
    return fieldList_;                                                                                  \
  }                                                                                                     \
  const ::tessaron::TPersistentFieldList& GetPersistentFieldList() const override {                     \
    return ClassPersistentFields();                                                                     \
  }                                                                                                     \
                                                                                                        \
 private:

// The element name of the class's objects (inherited by subclasses).
#define TESSARON_XML_NODE_NAME(Name) \
 public:                             \
  std::string GetXMLNodeName() const override { return Name; }

class TSerializableObject : public TUpdateObject, public virtual ISerializable {
 public:
  explicit TSerializableObject(const TRef<IInstanceData>& iInstance);

  // ISerializable
  bool IsEmpty() override { return false; }
  void Load(const TRef<IPersistentStorage>& iSource) override;
  TRef<IPersistentStorage> Save(uint32_t iFilter) override;
  void SaveXMLData(const TRef<ISXMLNode>& iParent, uint32_t iFilter) override;
  TRef<ISXMLNode> SaveAsXML(const TRef<ISXMLDocument>& iDocument, uint32_t iFilter) override;
  TRef<ISXMLNode> SaveAsXMLRenamed(const TRef<ISXMLDocument>& iDocument, const std::string& iTagName,
                                   uint32_t iFilter) override;
  void LoadFromXML(const TRef<ISXMLNode>& iXML) override;
  TRef<ISXMLDocument> GetXMLDoc() override;
  std::string GetXML(bool iIndent) override;
  TVariant GetField(const std::string& iName) override;
  void SetField(const std::string& iName, const TVariant& iValue) override;
  void Clear() override;
  void Assign(const TRef<ISerializable>& iItem) override;
  void AssignCopy(const TRef<ISerializable>& iSource) override;
  TRef<ISerializable> Clone() override;
  TSerializableObject* GetImplementor() override { return this; }

  // Whether saves write the class ID as "Class" (true here).
  virtual bool PersistencyUseClassName() const { return true; }
  // The element name (TESSARON_XML_NODE_NAME, else the class name).
  virtual std::string GetXMLNodeName() const;
  // The persistent fields of the object's class.
  virtual const TPersistentFieldList& GetPersistentFieldList() const { return ClassPersistentFields(); }
  static const TPersistentFieldList& ClassPersistentFields();

  // Copies the persistent fields that the classes of this object and iSource
  // share (through their nearest common class), then AssignData; inside one
  // update; all change bits set.  iSource is first copied under its own lock
  // into a fresh object that is then applied under this object's lock, so the
  // two locks are never held together.
  void InternalAssign(TSerializableObject& iSource, bool iCopy);

 protected:
  virtual void LoadFieldsFromXML(const TRef<ISXMLNode>& iNode);
  virtual void SaveFieldsToXML(const TRef<ISXMLNode>& iNode, uint32_t iFilter);
  virtual void LoadFieldsFromStorage(const TRef<IPersistentObject>& iNode);
  virtual TRef<IPersistentObject> SaveFieldsToStorage(uint32_t iFilter);
  virtual void ClearFields() {}
  // State that no persistent field holds (lists copy their entries here).
  virtual void AssignData(const TRef<ISerializable>& iSource, bool iCopy) {}
  // A nested object field may stay nil until it is first used (a class
  // makes it then): saving skips it as an empty one, clearing leaves it.
  // When a load, an assignment or SetField has content for it, this makes
  // it (stores it in the field, under the object's update) and answers it;
  // nil (the base): the content is skipped.
  virtual TRef<ISerializable> CreateNestedObject(const TFieldInfo& iField) { return {}; }
  // Whether time values are written in the 3.x form (whole 100-nanosecond
  // units): the instance option goCompat3x.
  virtual bool UseCompat3xDurations() const;
  // Every persistent field takes its default; lists are cleared, nested
  // objects cleared and defaulted in turn.
  void LoadFieldDefaults();
  // Marks every change bit (inside an update).
  void MarkAllChanged() { fChanged = PERSISTENT_CHANGE_ALL; }
};

}  // namespace tessaron
