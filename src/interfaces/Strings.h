// The program's general list of strings (IStrings) with name=value access,
// and the typed configuration values built on it (IConfigValues).
//
// A line's name is the text before its first "=", its value the text after
// it; a line without "=" has an empty name and value.  Names compare without
// regard to case and the first matching line wins.  Setting an empty value
// deletes the line; an empty value is only ever read from a loaded file.
#pragma once

#include <cstdint>
#include <string>

#include "interfaces/Graphics.h"
#include "interfaces/Interface.h"

namespace tessaron {

class IPersistentStorage;
class IPersistentObject;
class ISXMLNode;
class ISXMLDocument;

// An object that saves itself to and loads itself from the key/value tree.
class IPersistent : public virtual IInterface {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{DD106CBF-029C-40A5-A2AE-F512A31C1878}");
  virtual void Load(const TRef<IPersistentStorage>& iSource) = 0;
  virtual TRef<IPersistentStorage> Save() = 0;
};

// Thread-safe string list.  Every read holds the read lock and every change
// the write lock; BeginRead/BeginWrite (re-entrant) bracket several calls that
// must see one state.  Index errors raise EListError.
class IStrings : public virtual IInterface {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{A6212977-E9D0-4D30-BB9F-A4EDDD956125}");

  virtual int32_t GetCount() = 0;
  // The whole line.
  virtual std::string GetItem(int32_t iIndex) = 0;
  virtual void SetItem(int32_t iIndex, const std::string& iValue) = 0;
  virtual void Delete(int32_t iIndex) = 0;
  virtual void Clear() = 0;
  // Clears, then appends every line of iValue with its data value.
  virtual void Assign(const TRef<IStrings>& iValue) = 0;
  // Appends; returns the list itself for chaining.
  virtual TRef<IStrings> Add(const std::string& iValue) = 0;
  // SetValue; returns the list itself.
  virtual TRef<IStrings> AddValue(const std::string& iName, const std::string& iValue) = 0;
  virtual void AddObject(const std::string& iValue, uint32_t iData) = 0;
  virtual void AddStrings(const TRef<IStrings>& iValues) = 0;
  virtual void Insert(int32_t iIndex, const std::string& iValue) = 0;
  // Value of the first line named iKey; empty when there is none.
  virtual std::string GetValue(const std::string& iKey) = 0;
  // Replaces the first line named iKey, or appends one; an empty value deletes it.
  virtual void SetValue(const std::string& iKey, const std::string& iValue) = 0;
  virtual std::string GetValueFromIndex(int32_t iIndex) = 0;
  virtual std::string GetName(int32_t iIndex) = 0;
  // First line equal to iValue without regard to case; -1 when none.
  virtual int32_t IndexOf(const std::string& iValue) = 0;
  // First line named iValue; -1 when none.
  virtual int32_t IndexOfName(const std::string& iValue) = 0;
  // A sorted list keeps its lines in case-insensitive order and ignores duplicates.
  virtual bool GetSorted() = 0;
  virtual void SetSorted(bool iValue) = 0;
  virtual TRef<IStrings> Clone() = 0;
  // Every line followed by CR LF.
  virtual std::string GetText() = 0;
  // CR LF, LF or CR end a line.
  virtual void SetText(const std::string& iValue) = 0;
  virtual std::string GetCommaText() = 0;
  virtual void SetCommaText(const std::string& iValue) = 0;
  virtual std::string Join(const std::string& iDelimiter) = 0;
  virtual uint32_t GetData(int32_t iIndex) = 0;
  virtual void LoadFromFile(const std::string& iFilename) = 0;
  virtual void SaveToFile(const std::string& iFilename) = 0;
  virtual void BeginRead() = 0;
  virtual void EndRead() = 0;
  virtual bool BeginWrite() = 0;
  virtual void EndWrite() = 0;
  // From an array node (its strings) or an object node (its string members as name=value).
  virtual void Load(const TRef<IPersistentStorage>& iSource) = 0;
  // An array node of the lines.
  virtual TRef<IPersistentStorage> Save() = 0;
  // From an object node whose members are all strings.
  virtual void LoadMap(const TRef<IPersistentStorage>& iSource) = 0;
  // An object node with one member per line.
  virtual TRef<IPersistentObject> SaveMap() = 0;
  virtual void LoadFromXML(const TRef<ISXMLNode>& iXML, const std::string& iItemTag) = 0;
  virtual TRef<ISXMLNode> SaveToXML(const TRef<ISXMLDocument>& iDocument, const std::string& iElementName,
                                    const std::string& iItemTag) = 0;
  virtual void LoadMapFromXML(const TRef<ISXMLNode>& iXML, const std::string& iItemTag,
                              const std::string& iNameTag, const std::string& iValueTag, bool iUseAttributes) = 0;
  virtual TRef<ISXMLNode> SaveMapAsXML(const TRef<ISXMLDocument>& iDocument, const std::string& iNodeName,
                                       const std::string& iItemTag, const std::string& iNameTag,
                                       const std::string& iValueTag, bool iUseAttributes) = 0;
};

class IConfigValuesList;

// Typed name=value configuration values in fixed text forms.  Reads never
// fail: a missing key or text that does not convert gives the default.
class IConfigValues : public virtual IStrings {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{06660F55-2040-4B11-A8A7-5BA110A8B1C8}");

  virtual std::string ReadString(const std::string& iKey, const std::string& iDefault) = 0;
  virtual std::string ReadPassword(const std::string& iKey, const std::string& iDefault) = 0;
  virtual int32_t ReadInteger(const std::string& iKey, int32_t iDefault) = 0;
  virtual float ReadFloat(const std::string& iKey, float iDefault) = 0;
  // True only for "on" and "true".
  virtual bool ReadOnOff(const std::string& iKey, bool iDefault) = 0;
  virtual TColor ReadColor(const std::string& iKey, TColor iDefault) = 0;
  // iFontID + "FontName", "FontSize", "FontStyle", "FontColor", each with the
  // font's current property as default.
  virtual void ReadFont(const std::string& iFontID, TFont& iFont) = 0;
  // The values of iKey + "0", iKey + "1", ... up to the first missing number.
  virtual TRef<IStrings> ReadList(const std::string& iKey) = 0;
  virtual TRef<IStrings> ReadNameValueList(const std::string& iKey1, const std::string& iKey2) = 0;
  // Keys iPrefix + n + "_" + name, grouped by n from 0 up to the first empty group.
  virtual TRef<IConfigValuesList> ReadSubSection(const std::string& iPrefix) = 0;
  virtual void WriteString(const std::string& iKey, const std::string& iValue) = 0;
  virtual void WritePassword(const std::string& iKey, const std::string& iValue) = 0;
  virtual void WriteInteger(const std::string& iKey, int32_t iValue) = 0;
  virtual void WriteFloat(const std::string& iKey, float iValue) = 0;
  virtual void WriteOnOff(const std::string& iKey, bool iValue) = 0;
  virtual void WriteColor(const std::string& iKey, TColor iValue) = 0;
  virtual void WriteFont(const std::string& iFontID, const TFont& iFont) = 0;
  virtual void WriteList(const std::string& iKey, const TRef<IStrings>& iList) = 0;
  virtual void WriteNameValueList(const std::string& iKey1, const std::string& iKey2,
                                  const TRef<IStrings>& iList) = 0;
  virtual void WriteSubSection(const std::string& iPrefix, const TRef<IConfigValuesList>& iValues) = 0;
};

// A thread-safe list of interface references (the class library's
// interface list, as scripts know it): entries may be nil; indices outside
// the list raise EListError "List index out of bounds (%d)".
class IInterfaceList : public virtual IInterface {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{285DEA8A-B865-11D1-AAA7-00C04FB17A72}");

  virtual TRef<IInterface> Get(int32_t iIndex) = 0;
  virtual int32_t GetCapacity() = 0;
  virtual int32_t GetCount() = 0;
  virtual void Put(int32_t iIndex, const TRef<IInterface>& iItem) = 0;
  // Below the count: EListError "List capacity out of bounds (%d)".
  virtual void SetCapacity(int32_t iNewCapacity) = 0;
  // New entries are nil.
  virtual void SetCount(int32_t iNewCount) = 0;
  virtual void Clear() = 0;
  virtual void Delete(int32_t iIndex) = 0;
  virtual void Exchange(int32_t iIndex1, int32_t iIndex2) = 0;
  virtual TRef<IInterface> First() = 0;
  virtual int32_t IndexOf(const TRef<IInterface>& iItem) = 0;
  virtual int32_t Add(const TRef<IInterface>& iItem) = 0;
  virtual void Insert(int32_t iIndex, const TRef<IInterface>& iItem) = 0;
  virtual TRef<IInterface> Last() = 0;
  virtual int32_t Remove(const TRef<IInterface>& iItem) = 0;
  virtual void Lock() = 0;
  virtual void Unlock() = 0;
};

// An interface list whose entries are IConfigValues.
class IConfigValuesList : public virtual IInterfaceList {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{289C63A7-E4B6-4811-BF39-1CCED2BA9B36}");

  // Entry iIndex as IConfigValues; an entry of another kind is an EInvalidCast.
  virtual TRef<IConfigValues> GetItem(int32_t iIndex) = 0;
};

}  // namespace tessaron
