// The key/value storage tree: reference-counted nodes of six kinds (null,
// number, string, Boolean, array, object) with typed look-ups that fall back
// to defaults.  Written to and read from JSON; read from XML property lists.
//
// Nodes are shared by reference: adding a node to a container stores the node
// itself, not a copy.  Callers build trees only (no cycles).  Member names
// compare exactly.  Nodes carry no lock: one thread at a time per tree.
#pragma once

#include <cstdint>
#include <string>

#include "interfaces/Interface.h"
#include "interfaces/Types.h"

namespace tessaron {

class IStrings;
class IPersistentNull;
class IPersistentNumber;
class IPersistentString;
class IPersistentBoolean;
class IPersistentArray;
class IPersistentObject;

// Node kind.  ptDateTime is declared for completeness; no node has that kind.
enum TPersistentType { ptNull, ptNumber, ptString, ptBoolean, ptDateTime, ptArray, ptObject };

class IPersistentStorage : public virtual IInterface {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{240C0D27-2664-4308-906C-1940D4C4A01D}");

  virtual TPersistentType GetType() = 0;
  // The node as that kind; a node of another kind raises EInvalidCast.
  virtual TRef<IPersistentNull> AsNull() = 0;
  virtual TRef<IPersistentNumber> AsNumber() = 0;
  virtual TRef<IPersistentString> AsString() = 0;
  virtual TRef<IPersistentBoolean> AsBoolean() = 0;
  virtual TRef<IPersistentArray> AsArray() = 0;
  virtual TRef<IPersistentObject> AsObject() = 0;
  // The node and everything below it as JSON text.
  virtual std::string AsJSon(bool iIndent, bool iEscape) = 0;
  // Writes AsJSon(true, true) into the file, replacing it (pure ASCII, no BOM).
  virtual void Save(const std::string& iFilename) = 0;
};

class IPersistentNull : public virtual IPersistentStorage {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{AFEC53DE-F239-4F87-AA54-131C5E9F5FCC}");
};

class IPersistentNumber : public virtual IPersistentStorage {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{A887CB3C-773C-4A6F-8550-500B4A56A6A6}");
  virtual double GetValue() = 0;
  virtual void SetValue(double iValue) = 0;
};

class IPersistentString : public virtual IPersistentStorage {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{30C4516B-9B8E-4CD9-A1A0-95F30E4F0C6F}");
  virtual std::string GetValue() = 0;
  virtual void SetValue(const std::string& iValue) = 0;
};

class IPersistentBoolean : public virtual IPersistentStorage {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{6CAAE86B-C79B-4F86-A5FD-17789C7D11FA}");
  virtual bool GetValue() = 0;
  virtual void SetValue(bool iValue) = 0;
};

// Declared only: no node of this kind exists.
class IPersistentDateTime : public virtual IPersistentStorage {
 public:
  virtual TDateTime GetValue() = 0;
  virtual void SetValue(TDateTime iValue) = 0;
};

class IPersistentArray : public virtual IPersistentStorage {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{0BACA3FF-80EC-475A-A308-5FF6EDE1BF2A}");

  virtual int32_t GetCount() = 0;
  // Element iIndex (from 0); outside the array an EListError.
  virtual TRef<IPersistentStorage> GetItem(int32_t iIndex) = 0;
  virtual void Add(const TRef<IPersistentStorage>& iItem) = 0;
  virtual TRef<IPersistentNumber> AddNumber(double iValue) = 0;
  virtual TRef<IPersistentString> AddString(const std::string& iValue) = 0;
  virtual TRef<IPersistentBoolean> AddBoolean(bool iValue) = 0;
  virtual TRef<IPersistentObject> AddObject() = 0;
  // Removes element iIndex; later elements move up.  Outside the array an EListError.
  virtual void Delete(int32_t iIndex) = 0;
  virtual void Clear() = 0;
};

class IPersistentObject : public virtual IPersistentStorage {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{E34B6230-386A-48E8-97C3-E0B4D8DC8072}");

  virtual int32_t GetCount() = 0;
  // A new list of the member names, in member order.
  virtual TRef<IStrings> GetNames() = 0;
  // The member's node; a missing member raises "No such item: %s".
  virtual TRef<IPersistentStorage> GetValue(const std::string& iName) = 0;
  // A new array holding the member nodes themselves, in member order.
  virtual TRef<IPersistentArray> GetValues() = 0;
  virtual bool TryGetValue(const std::string& iName, TRef<IPersistentStorage>& oValue) = 0;
  // The node, or nil.
  virtual TRef<IPersistentStorage> FindValue(const std::string& iName) = 0;
  // Typed look-ups: a missing member or one of another kind gives the default.
  virtual double FindNumber(const std::string& iName, double iDefault) = 0;
  // A number member rounded to the nearest integer, halves to even.
  virtual int64_t FindInteger(const std::string& iName, int64_t iDefault) = 0;
  // A string member, or a number member as text.
  virtual std::string FindString(const std::string& iName, const std::string& iDefault) = 0;
  virtual bool FindBoolean(const std::string& iName, bool iDefault) = 0;
  virtual bool FindArray(const std::string& iName, TRef<IPersistentArray>& oResult) = 0;
  virtual bool FindObject(const std::string& iName, TRef<IPersistentObject>& oResult) = 0;
  // Adds a new member; an existing name raises an error and changes nothing.
  virtual void Add(const std::string& iName, const TRef<IPersistentStorage>& iItem) = 0;
  // Adds the member or replaces its node.
  virtual void SetValue(const std::string& iName, const TRef<IPersistentStorage>& iItem) = 0;
  // SetValue with a new node; each returns this object for chaining.
  virtual TRef<IPersistentObject> SetNull(const std::string& iName) = 0;
  virtual TRef<IPersistentObject> SetNumber(const std::string& iName, double iValue) = 0;
  virtual TRef<IPersistentObject> SetString(const std::string& iName, const std::string& iValue) = 0;
  virtual TRef<IPersistentObject> SetBoolean(const std::string& iName, bool iValue) = 0;
  virtual TRef<IPersistentObject> SetArray(const std::string& iName, const TRef<IPersistentArray>& iValue) = 0;
  virtual TRef<IPersistentObject> SetObject(const std::string& iName, const TRef<IPersistentObject>& iValue) = 0;
  // A new empty container added with Add (an existing name raises an error).
  virtual TRef<IPersistentArray> CreateArray(const std::string& iName) = 0;
  virtual TRef<IPersistentObject> CreateObject(const std::string& iName) = 0;
  // Removes the member; a missing member is no error.
  virtual void DeleteValue(const std::string& iName) = 0;
  // Adds every member of iValue (its nodes themselves); a name both have
  // raises an error at that member, after the members before it were added.
  virtual TRef<IPersistentObject> Merge(const TRef<IPersistentObject>& iValue) = 0;
};

}  // namespace tessaron
