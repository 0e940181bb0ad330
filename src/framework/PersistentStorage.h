// The node classes of the key/value storage tree (interfaces in
// interfaces/PersistentStorage.h) and its conversions to and from JSON text
// and XML property lists.
//
// JSON text form (AsJSon):
// - null, true, false as those words; numbers in general format
//   (FormatGeneralFloat); strings and member names in double quotes.
// - With escaping: \b \t \n \f \r \" \\ \/ and \u with four lower-case hex
//   digits of the UTF-16 code unit for every other character below 32 or from
//   128 on; the text is then pure ASCII.  Without: only \u0000, \" and \\.
// - Without indentation no white space at all.  With indentation lines end in
//   CR LF and each level indents by one blank: every object member on a line
//   of its own, ": " after the name, the closing brace on a line of its own at
//   the object's level; in an array the first element on a new line at its
//   level, the others after "," only, the bracket right after the last.
//   Empty containers are {} and [] in both layouts.
// - Object members are written in member order, which is the order in which
//   they were first added (a replaced member keeps its place).
//
// JSON reading is strict (RapidJSON beneath, kept out of this header); text
// after the first complete value is ignored; nesting deeper than
// kMaxJSONDepth levels is refused; a member name given twice keeps the last
// value.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "interfaces/PersistentStorage.h"
#include "interfaces/XML.h"

namespace tessaron {

constexpr int kMaxJSONDepth = 512;

// General format with up to 15 significant digits, trailing zeros removed,
// "." as decimal separator, and the exponent form ("1E20", "1.5E-7") when the
// magnitude is below 0.00001 or has more than 15 digits before the point.
// Zero is "0"; not-a-number and infinities give "NAN", "INF" and "-INF".
std::string FormatGeneralFloat(double iValue);

class TPersistentStorage : public TInterfacedObject, public virtual IPersistentStorage {
 public:
  TRef<IPersistentNull> AsNull() override;
  TRef<IPersistentNumber> AsNumber() override;
  TRef<IPersistentString> AsString() override;
  TRef<IPersistentBoolean> AsBoolean() override;
  TRef<IPersistentArray> AsArray() override;
  TRef<IPersistentObject> AsObject() override;
  std::string AsJSon(bool iIndent, bool iEscape) override;
  void Save(const std::string& iFilename) override;
};

class TPersistentNull : public TPersistentStorage, public IPersistentNull {
 public:
  TPersistentType GetType() override { return ptNull; }
  TRef<IPersistentNull> AsNull() override { return this; }
};

class TPersistentNumber : public TPersistentStorage, public IPersistentNumber {
 public:
  explicit TPersistentNumber(double iValue) : fValue(iValue) {}
  TPersistentType GetType() override { return ptNumber; }
  TRef<IPersistentNumber> AsNumber() override { return this; }
  double GetValue() override { return fValue; }
  void SetValue(double iValue) override { fValue = iValue; }

 private:
  double fValue;
};

class TPersistentString : public TPersistentStorage, public IPersistentString {
 public:
  explicit TPersistentString(std::string iValue) : fValue(std::move(iValue)) {}
  TPersistentType GetType() override { return ptString; }
  TRef<IPersistentString> AsString() override { return this; }
  std::string GetValue() override { return fValue; }
  void SetValue(const std::string& iValue) override { fValue = iValue; }
  const std::string& Value() const { return fValue; }

 private:
  std::string fValue;
};

class TPersistentBoolean : public TPersistentStorage, public IPersistentBoolean {
 public:
  explicit TPersistentBoolean(bool iValue) : fValue(iValue) {}
  TPersistentType GetType() override { return ptBoolean; }
  TRef<IPersistentBoolean> AsBoolean() override { return this; }
  bool GetValue() override { return fValue; }
  void SetValue(bool iValue) override { fValue = iValue; }

 private:
  bool fValue;
};

class TPersistentArray : public TPersistentStorage, public IPersistentArray {
 public:
  TPersistentType GetType() override { return ptArray; }
  TRef<IPersistentArray> AsArray() override { return this; }
  int32_t GetCount() override { return static_cast<int32_t>(fItems.size()); }
  TRef<IPersistentStorage> GetItem(int32_t iIndex) override;
  void Add(const TRef<IPersistentStorage>& iItem) override;
  TRef<IPersistentNumber> AddNumber(double iValue) override;
  TRef<IPersistentString> AddString(const std::string& iValue) override;
  TRef<IPersistentBoolean> AddBoolean(bool iValue) override;
  TRef<IPersistentObject> AddObject() override;
  void Delete(int32_t iIndex) override;
  void Clear() override { fItems.clear(); }

  const std::vector<TRef<IPersistentStorage>>& Items() const { return fItems; }

 private:
  std::vector<TRef<IPersistentStorage>> fItems;
};

class TPersistentObject : public TPersistentStorage, public IPersistentObject {
 public:
  using TMember = std::pair<std::string, TRef<IPersistentStorage>>;

  TPersistentType GetType() override { return ptObject; }
  TRef<IPersistentObject> AsObject() override { return this; }
  int32_t GetCount() override { return static_cast<int32_t>(fItems.size()); }
  TRef<IStrings> GetNames() override;
  TRef<IPersistentStorage> GetValue(const std::string& iName) override;
  TRef<IPersistentArray> GetValues() override;
  bool TryGetValue(const std::string& iName, TRef<IPersistentStorage>& oValue) override;
  TRef<IPersistentStorage> FindValue(const std::string& iName) override;
  double FindNumber(const std::string& iName, double iDefault) override;
  int64_t FindInteger(const std::string& iName, int64_t iDefault) override;
  std::string FindString(const std::string& iName, const std::string& iDefault) override;
  bool FindBoolean(const std::string& iName, bool iDefault) override;
  bool FindArray(const std::string& iName, TRef<IPersistentArray>& oResult) override;
  bool FindObject(const std::string& iName, TRef<IPersistentObject>& oResult) override;
  void Add(const std::string& iName, const TRef<IPersistentStorage>& iItem) override;
  void SetValue(const std::string& iName, const TRef<IPersistentStorage>& iItem) override;
  TRef<IPersistentObject> SetNull(const std::string& iName) override;
  TRef<IPersistentObject> SetNumber(const std::string& iName, double iValue) override;
  TRef<IPersistentObject> SetString(const std::string& iName, const std::string& iValue) override;
  TRef<IPersistentObject> SetBoolean(const std::string& iName, bool iValue) override;
  TRef<IPersistentObject> SetArray(const std::string& iName, const TRef<IPersistentArray>& iValue) override;
  TRef<IPersistentObject> SetObject(const std::string& iName, const TRef<IPersistentObject>& iValue) override;
  TRef<IPersistentArray> CreateArray(const std::string& iName) override;
  TRef<IPersistentObject> CreateObject(const std::string& iName) override;
  void DeleteValue(const std::string& iName) override;
  TRef<IPersistentObject> Merge(const TRef<IPersistentObject>& iValue) override;

  // The members in member order.
  const std::vector<TMember>& Members() const { return fItems; }
  // The member's node, or nullptr; no reference is taken.
  IPersistentStorage* Find(const std::string& iName) const;

 private:
  // Up to this many members a name is looked up by walking them: cheaper
  // than an index made for each object (a library list's entries have
  // thirteen, and a search's list has thousands of entries).
  static constexpr size_t kIndexThreshold = 16;
  ptrdiff_t IndexOf(const std::string& iName) const;
  void Append(const std::string& iName, const TRef<IPersistentStorage>& iItem);
  void Reindex();

  std::vector<TMember> fItems;
  // Name to position; kept only for objects with many members.
  std::unordered_map<std::string, size_t> fIndex;
};

// Parses strict JSON; "Not a valid JSON object" (EJSONError) when the text
// does not begin with a valid JSON value.
TRef<IPersistentStorage> PersistentStorageFromJSON(const std::string& iJSON);

// Converts a property-list value element ("dict", "array", "string", ...).
TRef<IPersistentStorage> PersistentStorageFromPropertyList(const TRef<ISXMLNode>& iNode);

}  // namespace tessaron
