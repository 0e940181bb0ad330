/*
 * Reads, writes and copies a list of factory-made items together with the metadata of its entries,
 * as XML, as a key/value tree or as a file. Saving writes the list's own fields first and then the
 * entries, the metadata's fields going into the node of their item. Loading clears the list and
 * repeats one path per stored entry: create the item by its class ID, load it, add it, load the
 * metadata from the same node, and tell the subclass through InitItem. The public getters work
 * inside a read scope and the changes inside an update, while the DoGet... helpers leave locking
 * to their caller. Metadata reports its changes back through MetadataChange until the list
 * releases it.
 */
#include "framework/PersistentList.h"

#include <set>

#include "framework/FastCast.h"
#include "framework/SXMLDocument.h"
#include "framework/Translation.h"
#include "framework/UpdateScope.h"
#include "interfaces/Exceptions.h"

namespace tessaron {

namespace {


}  // namespace

TPersistentList::TPersistentList(const TRef<IInstanceData>& iInstance) : TObservableList(iInstance) {}

// ---- entries ----

TRef<IPersistentListItem> TPersistentList::DoGetPersistentListItem(int32_t iIndex) const {
  return FastSupports<IPersistentListItem>(ItemAt(iIndex));
}

TRef<IPersistentListItemMetadata> TPersistentList::DoGetPersistentListItemMetadata(int32_t iIndex) const {
  return FastSupports<IPersistentListItemMetadata>(MetadataAt(iIndex));
}

TRef<IPersistentListItem> TPersistentList::GetPersistentListItem(int32_t iIndex) {
  return Reading([&] {
    // Checked inside the read scope, so that the list cannot shrink between the check and the
    // access. The helper below answers nil out of range, which alone would look like an entry of
    // another kind.
    CheckIndex(iIndex, false);
    return DoGetPersistentListItem(iIndex);
  });
}

TRef<IPersistentListItemMetadata> TPersistentList::GetPersistentListItemMetadata(int32_t iIndex) {
  return Reading([&] {
    CheckIndex(iIndex, false);
    return DoGetPersistentListItemMetadata(iIndex);
  });
}

void TPersistentList::BeforeInsert(const TRef<IInterface>& iItem, const TRef<IInterface>& iMetadata, int32_t iIndex) {
  TObservableList::BeforeInsert(iItem, iMetadata, iIndex);
  if (!FastSupports<IPersistentListItem>(iItem))
    throw EInvalidCast("Invalid class typecast: the entries of " + GetClassName() + " are persistent list items");
}

void TPersistentList::AfterDelete(const TRef<IInterface>& iItem, const TRef<IInterface>& iMetadata, bool iClearing,
                                  int32_t iIndex) {
  TObservableList::AfterDelete(iItem, iMetadata, iClearing, iIndex);
  // Only now that the entry is gone: a refused deletion keeps its metadata reporting.
  if (TRef<IPersistentListItemMetadata> metadata = FastSupports<IPersistentListItemMetadata>(iMetadata))
    metadata->ReleaseOwner();
}

// Metadata points to its list without a counted reference. Metadata that someone still holds after
// the list has gone would otherwise report to a list that no longer exists.
void TPersistentList::DetachEntries() {
  for (const TRef<IInterface>& entry : MetadataList())
    if (TRef<IPersistentListItemMetadata> metadata = FastSupports<IPersistentListItemMetadata>(entry))
      metadata->ReleaseOwner();
}

// The change is queued under the object ID of the metadata, not of the item, and inside an update
// of the list. A nil sender is ignored.
void TPersistentList::MetadataChange(const TRef<IPersistentListItemMetadata>& iSender, uint32_t iDetails) {
  if (!iSender) return;
  Updating([&] { QueueMetadataChange(iDetails, iSender->GetObjectID()); });
}

// ---- copies ----

void TPersistentList::AssignMetadata(const TRef<IInterface>& iSource, const TRef<IInterface>& iTarget) {
  TRef<IPersistentListItemMetadata> source = FastSupports<IPersistentListItemMetadata>(iSource);
  TRef<IPersistentListItemMetadata> target = FastSupports<IPersistentListItemMetadata>(iTarget);
  // When either side is missing or of another kind nothing is copied, and the target keeps its
  // values.
  if (source && target) target->Assign(source);
}

void TPersistentList::AssignItems(const TRef<ISerializable>& iSource, bool iCopy) {
  TRef<IPersistentList> source = Supports<IPersistentList>(iSource);
  if (!source)
    throw EInvalidCast("Invalid class typecast: the source of " + GetClassName() + " is no persistent list");
  // Read under the source's lock, then applied under this list's: the two
  // locks are never held together.  Taken before Clear, so that a
  // list copied from itself keeps its entries.
  std::vector<TRef<IInterface>> items, metadata;
  LockedRead(*source, [&] {
    const int32_t count = source->GetCount();
    for (int32_t i = 0; i < count; ++i) {
      items.push_back(source->GetListItem(i));
      metadata.push_back(source->GetListItemMetadata(i));
    }
  });
  // The copies are made, and the items checked, before this list's update:
  // neither asks an item under the list's lock.
  if (iCopy)
    for (TRef<IInterface>& item : items)
      if (TRef<ISerializable> serializable = Supports<ISerializable>(item)) item = serializable->Clone();
  // Stands before Clear, so that a refusal here leaves the old entries in place.
  CheckNewEntries(items);
  Updating([&] {
    Clear();
    // The two vectors run in step: items[i] and metadata[i] were read at the same index of the
    // source, and metadata[i] may be nil.
    for (size_t i = 0; i < items.size(); ++i) AddCheckedWithMetadata(items[i], metadata[i]);
  });
}

// iWithMetadata reaches AssignItems as its iCopy: with true the serialisable items are cloned,
// with false both lists share the same items. The source's metadata is passed on in both cases.
void TPersistentList::Copy(const TRef<IPersistentList>& iValue, bool iWithMetadata) {
  if (!iValue) throw EInvalidPointer("Invalid pointer operation: no list given");
  // AssignItems clears the list first, in one update.
  AssignItems(iValue, iWithMetadata);
}

TRef<IPersistentList> TPersistentList::Clone(bool iWithMetadata) {
  TRef<IPersistentList> list = Supports<IPersistentList>(CreateEmpty());
  if (!list) throw EInvalidCast("Invalid class typecast: " + GetClassName() + " made no persistent list");
  // The new list reads this one under this list's lock and then fills itself under its own.
  list->Copy(TRef<IPersistentList>(this), iWithMetadata);
  return list;
}

// ---- class data ----

void TPersistentList::GetGUIDs(TGUID& oList, TGUID& oItem) const {
  // The base GetPersistentListGUIDs answers false, so a class without the macro raises here, also
  // when it loads a form without entries, because ItemClasses asks for the item GUID first.
  if (!GetPersistentListGUIDs(oList, oItem))
    throw Exception("Cannot determine PersistentList GUIDs for " + GetClassName());
}

TGUID TPersistentList::GetGUID() {
  TGUID list, item;
  GetGUIDs(list, item);
  return list;
}

TGUID TPersistentList::GetItemGUID() {
  TGUID list, item;
  GetGUIDs(list, item);
  return item;
}

std::string TPersistentList::GetClipboardFormatName() { return "Tessaron " + GetXMLNodeName(); }

TFactoryClassList TPersistentList::ItemClasses() {
  const TGUID itemGUID = GetItemGUID();
  TRef<IFactory> factory = Service<IFactory>();
  // Without a factory the class list is empty: a form without entries still loads, while the base
  // CreateItem raises for the first stored entry.
  if (!factory) return {};
  return factory->GetClasses(itemGUID);
}

std::string TPersistentList::DoGetClassNameFromXML(const TRef<ISXMLNode>& iNode) {
  return iNode->GetAttribute("Class");
}

TRef<IPersistentListItem> TPersistentList::CreateItem(const TFactoryClassList& iClasses,
                                                      const std::string& iClassName) {
  // With two classes of the same ID the earlier one wins. An instance without the item interface
  // becomes nil, which the loaders skip.
  for (const TRef<IFactoryClass>& c : iClasses)
    if (c && c->GetClassID() == iClassName) return FastSupports<IPersistentListItem>(c->CreateInstance(fInstance));
  throw Exception("Unknown class: " + iClassName);
}

// ---- stored forms ----

void TPersistentList::SaveFieldsToXML(const TRef<ISXMLNode>& iNode, uint32_t iFilter) {
  TObservableList::SaveFieldsToXML(iNode, iFilter);
  TRef<ISXMLDocument> document = iNode->GetOwnerDocument();
  const int32_t count = EntryCount();
  // The entries follow the list's own fields in index order, the order in which loading meets them
  // again.
  for (int32_t i = 0; i < count; ++i) iNode->AppendChild(EntryAsXML(document, i, iFilter));
}

TRef<ISXMLNode> TPersistentList::EntryAsXML(const TRef<ISXMLDocument>& iDocument, int32_t iIndex, uint32_t iFilter) {
  TRef<IPersistentListItem> item = DoGetPersistentListItem(iIndex);
  if (!item) throw EInvalidCast("Invalid class typecast: an entry of " + GetClassName() + " cannot be saved");
  // The item creates the element, so it has to be saved before the metadata, which merely adds to
  // what is there.
  TRef<ISXMLNode> element = item->SaveAsXML(iDocument, iFilter);
  // The metadata's fields go into the item's element.
  if (TRef<IPersistentListItemMetadata> metadata = DoGetPersistentListItemMetadata(iIndex))
    metadata->SaveXMLData(element, iFilter);
  return element;
}

TRef<ISXMLNode> TPersistentList::SaveOwnFieldsAsXML(const TRef<ISXMLDocument>& iDocument, uint32_t iFilter) {
  return Reading([&] {
    TRef<ISXMLNode> element = iDocument->CreateElement(GetXMLNodeName());
    if (PersistencyUseClassName()) element->SetAttribute("Class", GetObjectClassID());
    // Called by its qualified name, so that this class's SaveFieldsToXML, which would append the
    // entries, does not run.
    TObservableList::SaveFieldsToXML(element, iFilter);
    return element;
  });
}

TRef<ISXMLNode> TPersistentList::SaveEntryAsXML(const TRef<ISXMLDocument>& iDocument, int32_t iIndex,
                                                uint32_t iFilter) {
  return Reading([&] {
    CheckIndex(iIndex, false);
    return EntryAsXML(iDocument, iIndex, iFilter);
  });
}

namespace {
// One counter per thread: a nested list is loaded within the call that loads its parent, so the
// count is the depth on that thread's stack, and loads on other threads do not add to it.
thread_local int tListLoadDepth = 0;
}  // namespace

TListLoadNesting::TListLoadNesting(const char* iMessage) {
  // Raised before the increment, because the destructor does not run for an object whose
  // constructor threw. With kMaxDepth 33, counts 0 to 32 pass and the 34th nested load raises.
  if (tListLoadDepth >= kMaxDepth) throw Exception(Translate(iMessage));
  ++tListLoadDepth;
}

TListLoadNesting::~TListLoadNesting() { --tListLoadDepth; }

void TPersistentList::LoadFieldsFromXML(const TRef<ISXMLNode>& iNode) {
  // Lives to the end of the function and so spans the loading of the items, where a nested list
  // enters this function again.
  TListLoadNesting nesting;
  TObservableList::LoadFieldsFromXML(iNode);
  // Fetched before Clear: if the class names no GUIDs, the exception leaves the old entries in the
  // list.
  const TFactoryClassList classes = ItemClasses();
  Clear();
  // Fields of the list itself stored as child elements are no entries.
  std::set<std::string> ownElements;
  // The names collected here are skipped below, so an item whose element has the name of such a
  // field would not be loaded.
  for (const TFieldInfo& f : GetPersistentFieldList().Fields())
    if (!f.XMLAttribute) ownElements.insert(f.Attribute.Key);
  TRef<ISXMLNodeList> children = iNode->GetChildNodes();
  const int32_t count = children->GetCount();
  for (int32_t i = 0; i < count; ++i) {
    TRef<ISXMLNode> child = children->GetItem(i);
    if (ownElements.count(child->GetNodeName())) continue;
    TRef<IPersistentListItem> item = CreateItem(classes, DoGetClassNameFromXML(child));
    if (!item) continue;
    item->LoadFromXML(child);
    // The item enters the list fully loaded. Its metadata can be read only afterwards, since the
    // list makes it for the entry, and the returned index is where to find it.
    const int32_t index = Add(TRef<IInterface>(item));
    TRef<IPersistentListItemMetadata> metadata = DoGetPersistentListItemMetadata(index);
    if (metadata) metadata->LoadFromXML(child);
    InitItem(item, metadata);
  }
}

TRef<IPersistentObject> TPersistentList::SaveFieldsToStorage(uint32_t iFilter) {
  TRef<IPersistentObject> node = TObservableList::SaveFieldsToStorage(iFilter);
  TRef<IPersistentArray> items = node->CreateArray("Items");
  const int32_t count = EntryCount();
  for (int32_t i = 0; i < count; ++i) {
    TRef<IPersistentListItem> item = DoGetPersistentListItem(i);
    if (!item) throw EInvalidCast("Invalid class typecast: an entry of " + GetClassName() + " cannot be saved");
    TRef<IPersistentObject> object = item->Save(0)->AsObject();
    // Merge refuses a name that the object already has, so an item and its metadata must not store
    // members of the same name.
    if (TRef<IPersistentListItemMetadata> metadata = DoGetPersistentListItemMetadata(i))
      object->Merge(metadata->Save(0)->AsObject());
    items->Add(object);
  }
  return node;
}

void TPersistentList::LoadFieldsFromStorage(const TRef<IPersistentObject>& iNode) {
  TListLoadNesting nesting;
  TObservableList::LoadFieldsFromStorage(iNode);
  const TFactoryClassList classes = ItemClasses();
  Clear();
  TRef<IPersistentArray> items;
  // A missing "Items", or one that is no array, leaves the list empty, as Clear has already run.
  if (!iNode->FindArray("Items", items)) return;
  const int32_t count = items->GetCount();
  for (int32_t i = 0; i < count; ++i) {
    // An element that is no object raises in AsObject and ends the load; the entries added before
    // it stay.
    TRef<IPersistentObject> object = items->GetItem(i)->AsObject();
    TRef<IPersistentListItem> item = CreateItem(classes, object->FindString("Class", ""));
    if (!item) continue;
    item->Load(object);
    const int32_t index = Add(TRef<IInterface>(item));
    TRef<IPersistentListItemMetadata> metadata = DoGetPersistentListItemMetadata(index);
    if (metadata) metadata->Load(object);
    InitItem(item, metadata);
  }
}

// ---- files ----

void TPersistentList::LoadFromFile(const std::string& iFilename) {
  TRef<ISXMLDocument> document = CreateXMLDocFromFile(iFilename);
  TRef<ISXMLNode> root = document->GetDocumentElement();
  // Raised before LoadFromXML is called, so a file without a root element leaves the list as it
  // was.
  if (!root) throw EXMLDocError("The file " + iFilename + " holds no XML element");
  LoadFromXML(root);
}

void TPersistentList::SaveToFile(const std::string& iFilename) {
  // Building the document and writing the file both run in the read scope, so a change to the list
  // waits until the file is written.
  Reading([&] {
    TRef<ISXMLDocument> document = CreateXMLDoc();
    document->SetDocumentElement(SaveAsXML(document, 0));
    document->SaveToFile(iFilename, true);
  });
}

}  // namespace tessaron
