// TStringsAdapter: the thread-safe, reference-counted IStrings over a line
// list.  Reads hold the read lock; changes hold the write lock.  The lock is
// re-entrant, so a caller may bracket several calls with BeginRead/EndRead or
// BeginWrite/EndWrite.  An adapter may share the lock of another object, which
// then locks together with it.
#pragma once

#include <memory>

#include "framework/StringList.h"
#include "framework/UpdateScope.h"
#include "interfaces/Objects.h"
#include "interfaces/Strings.h"

namespace tessaron {

class TStringsAdapter : public TInterfacedObject, public virtual IStrings, public virtual IPersistent {
 public:
  // A new owned, empty list with its own lock.
  TStringsAdapter();
  // Over an existing list that the adapter does not own (it must outlive the
  // adapter), sharing iMutex, or with a new lock when iMutex is nil.
  TStringsAdapter(TStringList& iStrings, const TRef<IMutex>& iMutex);
  // An owned copy of the lines and data of iStrings, with its own lock.
  static TRef<TStringsAdapter> CreateCloned(const TStringList& iStrings);

  int32_t GetCount() override;
  std::string GetItem(int32_t iIndex) override;
  void SetItem(int32_t iIndex, const std::string& iValue) override;
  void Delete(int32_t iIndex) override;
  void Clear() override;
  void Assign(const TRef<IStrings>& iValue) override;
  TRef<IStrings> Add(const std::string& iValue) override;
  TRef<IStrings> AddValue(const std::string& iName, const std::string& iValue) override;
  void AddObject(const std::string& iValue, uint32_t iData) override;
  void AddStrings(const TRef<IStrings>& iValues) override;
  void Insert(int32_t iIndex, const std::string& iValue) override;
  std::string GetValue(const std::string& iKey) override;
  void SetValue(const std::string& iKey, const std::string& iValue) override;
  std::string GetValueFromIndex(int32_t iIndex) override;
  std::string GetName(int32_t iIndex) override;
  int32_t IndexOf(const std::string& iValue) override;
  int32_t IndexOfName(const std::string& iValue) override;
  bool GetSorted() override;
  void SetSorted(bool iValue) override;
  TRef<IStrings> Clone() override;
  std::string GetText() override;
  void SetText(const std::string& iValue) override;
  std::string GetCommaText() override;
  void SetCommaText(const std::string& iValue) override;
  std::string Join(const std::string& iDelimiter) override;
  uint32_t GetData(int32_t iIndex) override;
  void LoadFromFile(const std::string& iFilename) override;
  void SaveToFile(const std::string& iFilename) override;
  void BeginRead() override;
  void EndRead() override;
  bool BeginWrite() override;
  void EndWrite() override;
  void Load(const TRef<IPersistentStorage>& iSource) override;
  TRef<IPersistentStorage> Save() override;
  void LoadMap(const TRef<IPersistentStorage>& iSource) override;
  TRef<IPersistentObject> SaveMap() override;
  void LoadFromXML(const TRef<ISXMLNode>& iXML, const std::string& iItemTag) override;
  TRef<ISXMLNode> SaveToXML(const TRef<ISXMLDocument>& iDocument, const std::string& iElementName,
                            const std::string& iItemTag) override;
  void LoadMapFromXML(const TRef<ISXMLNode>& iXML, const std::string& iItemTag, const std::string& iNameTag,
                      const std::string& iValueTag, bool iUseAttributes) override;
  TRef<ISXMLNode> SaveMapAsXML(const TRef<ISXMLDocument>& iDocument, const std::string& iNodeName,
                               const std::string& iItemTag, const std::string& iNameTag,
                               const std::string& iValueTag, bool iUseAttributes) override;

 protected:
  // Hold the lock (BeginRead/BeginWrite) while using the list.
  TStringList& Lines() { return *fStrings; }

  TRef<IMutex> fMutex;
  TStringList* fStrings;
  std::unique_ptr<TStringList> fStringList;
};

}  // namespace tessaron
