// Persistent lists from any bytes, read as the object XML form and as the
// key/value form: a load either succeeds or raises the program's error, and
// what loads saves and loads back to the same text.
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>

#include "framework/MessageDispatcher.h"
#include "framework/PersistentList.h"
#include "framework/PersistentListItem.h"
#include "framework/PersistentStorage.h"
#include "framework/SXMLDocument.h"
#include "interfaces/Exceptions.h"
#include "support/TestInstance.h"

namespace tessaron {
namespace {

// Builds a minimal persistent list, with its own item, metadata and factory classes, and puts each
// input through two separate round trips, first as XML and then as JSON. In each, one list loads
// the input and saves it, then a second new list loads that text and has to save the same text
// again. An Exception in the XML half does not stop the JSON half. All lists share one instance,
// whose factory holds the item class under the item interface's GUID.
class IFuzzItem : public virtual IPersistentListItem {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{4B1E7F0A-2C3D-4E5F-8A9B-0C1D2E3F4A51}");
};
class IFuzzList : public virtual IPersistentList {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{4B1E7F0A-2C3D-4E5F-8A9B-0C1D2E3F4A52}");
};

// Has a text, an integer, a float and an on/off field, so a single item takes several attribute
// kinds through loading and saving.
class TFuzzItem : public TPersistentListItem, public virtual IFuzzItem {
 public:
  TESSARON_CLASS_ATTRIBUTES(TFuzzItem, .ID = "Item");
  TESSARON_XML_NODE_NAME("Item")
  TESSARON_PERSISTENT_FIELDS(TFuzzItem, TPersistentListItem,
                             PersistentField(&TFuzzItem::fTitle, PersistentStringAttribute("Title", "")),
                             PersistentField(&TFuzzItem::fValue, PersistentIntegerAttribute("Value", 0)),
                             PersistentField(&TFuzzItem::fSpeed, PersistentFloatAttribute("Speed", 1)),
                             PersistentField(&TFuzzItem::fOn, PersistentOnOffAttribute("On", false),
                                             PersistentXMLAttributeAttribute));

 public:
  using TPersistentListItem::TPersistentListItem;
  std::string fTitle;
  // The initial values from here on equal the defaults declared in the persistent fields above (0,
  // 1 and false); keep both in step.
  int32_t fValue = 0;
  double fSpeed = 1;
  bool fOn = false;
};

class TFuzzMetadata : public TPersistentListItemMetadata {
 public:
  TESSARON_PERSISTENT_FIELDS(TFuzzMetadata, TPersistentListItemMetadata,
                             PersistentField(&TFuzzMetadata::fState, PersistentIntegerAttribute("State", 0)));

 public:
  explicit TFuzzMetadata(const TRef<IInstanceData>& iInstance, TPersistentList* iOwner = nullptr)
      : TPersistentListItemMetadata(iInstance, iOwner) {}
  int32_t fState = 0;
};

class TFuzzList : public TPersistentList, public virtual IFuzzList {
 public:
  TESSARON_XML_NODE_NAME("List")
  TESSARON_PERSISTENT_LIST_GUIDS(IFuzzList, IFuzzItem)
  TESSARON_PERSISTENT_FIELDS(TFuzzList, TPersistentList,
                             PersistentField(&TFuzzList::fName, PersistentStringAttribute("Name", ""),
                                             PersistentXMLAttributeAttribute));

 public:
  using TPersistentList::TPersistentList;
  std::string fName;

 protected:
  // Supplies TFuzzMetadata with this list as its owner. The first argument is ignored, so the
  // metadata is made the same way whatever is passed.
  void CreateMetadata(const TRef<IInterface>&, TRef<IInterface>& oMetadata) override {
    oMetadata = TRef<IInterface>(CreateObject<TFuzzMetadata>(fInstance, this));
  }
};

class TFuzzFactory : public TInterfacedObject, public virtual IFactory {
 public:
  // Looks up with find rather than operator[], so an unknown GUID gives an empty list and adds no
  // entry to the map.
  TFactoryClassList GetClasses(const TGUID& iGUID) override {
    auto it = fClasses.find(iGUID);
    return it == fClasses.end() ? TFactoryClassList{} : it->second;
  }
  // Creates nothing and returns null for every GUID; registered classes can be had only through
  // GetClasses.
  TRef<IInterface> CreateObject(const TGUID&, int32_t) override { return nullptr; }
  // Appends in call order and ignores the number, so registering a class twice keeps both entries.
  void RegisterClass(const TGUID& iGUID, const TRef<IFactoryClass>& iClass, int32_t) override {
    fClasses[iGUID].push_back(iClass);
  }

 private:
  std::map<TGUID, TFactoryClassList> fClasses;
};

// Each call returns a new list, but the instance and factory are built on the first call only and
// reused by later runs.
TRef<TFuzzList> NewList() {
  // The tests' small instance; it lives to the end of the program, with its
  // dispatcher threads.
  static test::TTestInstance* instance = [] {
    auto* i = new test::TTestInstance();
    // This reference is never released, so the count cannot reach zero when the TRefs made from
    // the raw pointer go away.
    i->_AddRef();
    TRef<TFuzzFactory> factory = MakeRef<TFuzzFactory>();
    // Uses the IID of the same interface that TFuzzList names as its item type.
    factory->RegisterClass(IFuzzItem::IID, ClassOf<TFuzzItem>().CreateAdapter(), 0);
    i->SetFactory(TRef<IFactory>(factory.get()));
    return i;
  }();
  return CreateObject<TFuzzList>(TRef<IInstanceData>(instance));
}

}  // namespace
}  // namespace tessaron

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tessaron;
  const std::string text(reinterpret_cast<const char*>(data), size);

  try {
    TRef<ISXMLDocument> doc = CreateXMLDoc();
    doc->SetXMLUTF8(text);
    // A document without a root element is skipped before any list is made.
    if (TRef<ISXMLNode> root = doc->GetDocumentElement()) {
      TRef<TFuzzList> list = NewList();
      list->LoadFromXML(root);
      const std::string saved = list->GetXML(false);
      TRef<TFuzzList> again = NewList();
      again->LoadFromXML(CreateXMLDocFromXML(saved)->GetDocumentElement());
      // Compares the two saved texts, never the input. std::abort throws nothing, so the catch
      // below cannot hide a mismatch.
      if (again->GetXML(false) != saved) std::abort();
    }
  } catch (const Exception&) {
  }

  try {
    TRef<TFuzzList> list = NewList();
    list->Load(PersistentStorageFromJSON(text));
    const std::string saved = list->Save(0)->AsJSon(false, false);
    TRef<TFuzzList> again = NewList();
    again->Load(PersistentStorageFromJSON(saved));
    if (again->Save(0)->AsJSon(false, false) != saved) std::abort();
  } catch (const Exception&) {
  }
  return 0;
}
