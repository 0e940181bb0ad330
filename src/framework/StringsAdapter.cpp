/*
 * Puts a read/write lock and the IStrings interface over a TStringList, and moves its lines to and
 * from key/value trees and XML. Operations open a read or write scope on the adapter itself and
 * then work through fStrings, which points either to a list the adapter owns or to one handed in
 * from outside. Where another IStrings is the source, its lines are copied out before this
 * adapter's lock is taken. The loaders empty the list first and fill it under one write scope, so
 * other users of the lock don't see it half filled.
 */
#include "framework/StringsAdapter.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "framework/Mutex.h"
#include "framework/PersistentStorage.h"
#include "framework/UpdateScope.h"
#include "interfaces/Exceptions.h"
#include "interfaces/PersistentStorage.h"
#include "interfaces/XML.h"

namespace tessaron {

// fStringList owns the list and fStrings points to it, so the other methods need not care whose
// list it is. The pointer is set in the body, once the list exists.
TStringsAdapter::TStringsAdapter()
    : fMutex(MakeRef<TMutex>()), fStrings(nullptr), fStringList(std::make_unique<TStringList>()) {
  fStrings = fStringList.get();
}

// The list is not owned and must outlive the adapter. fStringList stays empty, which is how
// GetSorted and SetSorted recognise this case. Code that uses iStrings directly is kept apart from
// the adapter only if it locks the same iMutex; a mutex made here guards just the calls that come
// through the adapter.
TStringsAdapter::TStringsAdapter(TStringList& iStrings, const TRef<IMutex>& iMutex)
    : fMutex(iMutex ? iMutex : TRef<IMutex>(MakeRef<TMutex>())), fStrings(&iStrings) {}

// The copy takes over lines, data, sorted flag and remembered encoding, but gets a mutex of its
// own. No lock is taken on iStrings here, so the caller must keep it from changing, as Clone does
// with its read scope.
TRef<TStringsAdapter> TStringsAdapter::CreateCloned(const TStringList& iStrings) {
  TRef<TStringsAdapter> result = MakeRef<TStringsAdapter>();
  *result->fStringList = iStrings;
  return result;
}

void TStringsAdapter::BeginRead() { fMutex->BeginRead(); }
void TStringsAdapter::EndRead() { fMutex->EndRead(); }
// Waits for the lock and has no refusal to report, so the result is always true.
bool TStringsAdapter::BeginWrite() {
  fMutex->BeginWrite();
  return true;
}
void TStringsAdapter::EndWrite() { fMutex->EndWrite(); }

int32_t TStringsAdapter::GetCount() {
  TReadScope lock(*this);
  return fStrings->Count();
}

// Returns a copy made while the lock is held; a reference into the list could be changed by
// another thread right after.
std::string TStringsAdapter::GetItem(int32_t iIndex) {
  TReadScope lock(*this);
  return fStrings->Get(iIndex);
}

void TStringsAdapter::SetItem(int32_t iIndex, const std::string& iValue) {
  TWriteScope lock(*this);
  fStrings->Put(iIndex, iValue);
}

void TStringsAdapter::Delete(int32_t iIndex) {
  TWriteScope lock(*this);
  fStrings->Delete(iIndex);
}

void TStringsAdapter::Clear() {
  TWriteScope lock(*this);
  fStrings->Clear();
}

namespace {

// The lines of a list and their data, read under the list's own lock.
std::vector<std::pair<std::string, uint32_t>> LinesOf(const TRef<IStrings>& iValues) {
  std::vector<std::pair<std::string, uint32_t>> lines;
  if (!iValues) return lines;
  // One scope around the count and the reads keeps them in step: without it a line could be
  // deleted in between and the last index fail. GetItem and GetData of a TStringsAdapter open read
  // scopes of their own inside this one, so the mutex must let a thread nest its reads.
  TReadScope read(*iValues);
  const int32_t n = iValues->GetCount();
  // A negative count would become a huge size_t and make reserve throw.
  lines.reserve(size_t(std::max(n, 0)));
  for (int32_t i = 0; i < n; ++i) lines.emplace_back(iValues->GetItem(i), iValues->GetData(i));
  return lines;
}

}  // namespace

void TStringsAdapter::Assign(const TRef<IStrings>& iValue) {
  // Assigning a list to itself leaves it as it is.
  if (iValue && static_cast<IInterface*>(iValue.get()) == static_cast<IInterface*>(static_cast<IStrings*>(this)))
    return;
  // The other list is read under its lock first, then this one changed under
  // its own: the two locks are never held together.
  const auto lines = LinesOf(iValue);
  // The sorted flag of this list survives Clear, so a sorted target puts the lines into its own
  // order and drops equal ones. A nil iValue just empties the list.
  TWriteScope lock(*this);
  fStrings->Clear();
  for (const auto& [text, data] : lines) fStrings->AddObject(text, data);
}

TRef<IStrings> TStringsAdapter::Add(const std::string& iValue) {
  {
    // The inner block gives the lock back before the reference for chained calls is made.
    TWriteScope lock(*this);
    fStrings->Add(iValue);
  }
  return TRef<IStrings>(this);
}

// Works by name and does not simply append: an existing line of that name is replaced, and an
// empty iValue deletes it. SetValue does the locking.
TRef<IStrings> TStringsAdapter::AddValue(const std::string& iName, const std::string& iValue) {
  SetValue(iName, iValue);
  return TRef<IStrings>(this);
}

void TStringsAdapter::AddObject(const std::string& iValue, uint32_t iData) {
  TWriteScope lock(*this);
  fStrings->AddObject(iValue, iData);
}

void TStringsAdapter::AddStrings(const TRef<IStrings>& iValues) {
  if (!iValues) return;
  // Because the lines are copied first, an unsorted list can be added to itself: three lines
  // become six.
  const auto lines = LinesOf(iValues);
  TWriteScope lock(*this);
  for (const auto& [text, data] : lines) fStrings->AddObject(text, data);
}

void TStringsAdapter::Insert(int32_t iIndex, const std::string& iValue) {
  TWriteScope lock(*this);
  fStrings->Insert(iIndex, iValue);
}

std::string TStringsAdapter::GetValue(const std::string& iKey) {
  TReadScope lock(*this);
  return fStrings->Value(iKey);
}

void TStringsAdapter::SetValue(const std::string& iKey, const std::string& iValue) {
  TWriteScope lock(*this);
  fStrings->SetValue(iKey, iValue);
}

std::string TStringsAdapter::GetValueFromIndex(int32_t iIndex) {
  TReadScope lock(*this);
  return fStrings->ValueFromIndex(iIndex);
}

std::string TStringsAdapter::GetName(int32_t iIndex) {
  TReadScope lock(*this);
  return fStrings->Name(iIndex);
}

int32_t TStringsAdapter::IndexOf(const std::string& iValue) {
  TReadScope lock(*this);
  return fStrings->IndexOf(iValue);
}

int32_t TStringsAdapter::IndexOfName(const std::string& iValue) {
  TReadScope lock(*this);
  return fStrings->IndexOfName(iValue);
}

// Reports the flag of an owned list only. For a list handed in from outside the answer is false
// whatever its own flag says, and SetSorted leaves such a list alone.
bool TStringsAdapter::GetSorted() {
  TReadScope lock(*this);
  return fStringList && fStrings->Sorted();
}

void TStringsAdapter::SetSorted(bool iValue) {
  TWriteScope lock(*this);
  if (fStringList) fStrings->SetSorted(iValue);
}

// The read scope lasts until the copy is complete; afterwards the clone shares neither lines nor
// lock with this list.
TRef<IStrings> TStringsAdapter::Clone() {
  TReadScope lock(*this);
  return TRef<IStrings>(CreateCloned(*fStrings));
}

std::string TStringsAdapter::GetText() {
  TReadScope lock(*this);
  return fStrings->Text();
}

void TStringsAdapter::SetText(const std::string& iValue) {
  TWriteScope lock(*this);
  fStrings->SetText(iValue);
}

std::string TStringsAdapter::GetCommaText() {
  TReadScope lock(*this);
  return fStrings->CommaText();
}

void TStringsAdapter::SetCommaText(const std::string& iValue) {
  TWriteScope lock(*this);
  fStrings->SetCommaText(iValue);
}

std::string TStringsAdapter::Join(const std::string& iDelimiter) {
  TReadScope lock(*this);
  return fStrings->Join(iDelimiter);
}

uint32_t TStringsAdapter::GetData(int32_t iIndex) {
  TReadScope lock(*this);
  return fStrings->GetData(iIndex);
}

void TStringsAdapter::LoadFromFile(const std::string& iFilename) {
  // The write lock is held while the file is read, so other users of the list wait for the disk.
  // If the read throws, the old lines are still there.
  TWriteScope lock(*this);
  fStrings->LoadFromFile(iFilename);
}

void TStringsAdapter::SaveToFile(const std::string& iFilename) {
  TReadScope lock(*this);
  fStrings->SaveToFile(iFilename);
}

// ---- Key/value tree -------------------------------------------------------

void TStringsAdapter::Load(const TRef<IPersistentStorage>& iSource) {
  // The list is emptied before the source is looked at, so nil or a node that is neither array nor
  // object leaves it empty.
  TWriteScope lock(*this);
  fStrings->Clear();
  if (!iSource) return;
  switch (iSource->GetType()) {
    case ptArray: {
      TRef<IPersistentArray> array = iSource->AsArray();
      int32_t n = array->GetCount();
      // Array items become whole lines, the counterpart of Save; an item "a=1" is a name and value
      // again without further work.
      for (int32_t i = 0; i < n; ++i) fStrings->Add(array->GetItem(i)->AsString()->GetValue());
      break;
    }
    case ptObject: {
      TRef<IPersistentObject> object = iSource->AsObject();
      TRef<IStrings> names = object->GetNames();
      int32_t n = names->GetCount();
      for (int32_t i = 0; i < n; ++i) {
        std::string name = names->GetItem(i);
        TRef<IPersistentStorage> member = object->GetValue(name);
        // Members that are not strings are skipped. Since SetValue treats an empty value as a
        // deletion, a member with an empty string leaves no line.
        if (member && member->GetType() == ptString) fStrings->SetValue(name, member->AsString()->GetValue());
      }
      break;
    }
    default:
      break;
  }
}

// Writes whole lines as an array of strings, which keeps their order and also lines without "=";
// the data values are not stored.
TRef<IPersistentStorage> TStringsAdapter::Save() {
  TReadScope lock(*this);
  TRef<TPersistentArray> array = MakeRef<TPersistentArray>();
  for (int32_t i = 0; i < fStrings->Count(); ++i) array->AddString(fStrings->Get(i));
  return TRef<IPersistentStorage>(array);
}

void TStringsAdapter::LoadMap(const TRef<IPersistentStorage>& iSource) {
  TWriteScope lock(*this);
  fStrings->Clear();
  // Unlike Load, a missing node is an error here, and the list is already empty when the exception
  // leaves.
  if (!iSource) throw EInvalidCast("Invalid class typecast: no object node");
  TRef<IPersistentObject> object = iSource->AsObject();
  TRef<IStrings> names = object->GetNames();
  int32_t n = names->GetCount();
  for (int32_t i = 0; i < n; ++i) {
    std::string name = names->GetItem(i);
    fStrings->SetValue(name, object->GetValue(name)->AsString()->GetValue());
  }
}

TRef<IPersistentObject> TStringsAdapter::SaveMap() {
  TReadScope lock(*this);
  TRef<TPersistentObject> object = MakeRef<TPersistentObject>();
  // Each line is split at its first "=", so "a=b=c" is stored as "b=c" under "a".
  for (int32_t i = 0; i < fStrings->Count(); ++i) object->SetString(fStrings->Name(i), fStrings->ValueFromIndex(i));
  return TRef<IPersistentObject>(object);
}

// ---- XML -------------------------------------------------------------------

void TStringsAdapter::LoadFromXML(const TRef<ISXMLNode>& iXML, const std::string& iItemTag) {
  TWriteScope lock(*this);
  fStrings->Clear();
  if (!iXML) return;
  TRef<ISXMLNodeList> children = iXML->GetChildNodes();
  int32_t n = children->GetCount();
  for (int32_t i = 0; i < n; ++i) {
    TRef<ISXMLNode> child = children->GetItem(i);
    // An empty iItemTag accepts every child, whatever its name.
    if (!iItemTag.empty() && child->GetNodeName() != iItemTag) continue;
    fStrings->Add(child->GetNodeText());
  }
}

// The element is created but not attached to the document; placing it is up to the caller.
// iDocument is used without a nil test, so it must be there.
TRef<ISXMLNode> TStringsAdapter::SaveToXML(const TRef<ISXMLDocument>& iDocument, const std::string& iElementName,
                                           const std::string& iItemTag) {
  TReadScope lock(*this);
  TRef<ISXMLNode> element = iDocument->CreateElement(iElementName);
  for (int32_t i = 0; i < fStrings->Count(); ++i) element->AddChild(iItemTag, fStrings->Get(i));
  return element;
}

void TStringsAdapter::LoadMapFromXML(const TRef<ISXMLNode>& iXML, const std::string& iItemTag,
                                     const std::string& iNameTag, const std::string& iValueTag,
                                     bool iUseAttributes) {
  // Reads two layouts: name and value as attributes of the item, or as child elements of it.
  // Either way SetValue joins them, so a later item of the same name, in any case, replaces the
  // earlier one: "a" with 1 and then "A" with 2 leaves the single line "A=2".
  TWriteScope lock(*this);
  fStrings->Clear();
  if (!iXML) return;
  TRef<ISXMLNodeList> items = iXML->GetChildNodes();
  int32_t n = items->GetCount();
  for (int32_t i = 0; i < n; ++i) {
    TRef<ISXMLNode> item = items->GetItem(i);
    if (item->GetNodeName() != iItemTag) continue;
    if (iUseAttributes) {
      std::string name = item->GetAttribute(iNameTag);
      // Without this test an item lacking a name would become a line that starts with "=".
      if (!name.empty()) fStrings->SetValue(name, item->GetAttribute(iValueTag));
      continue;
    }
    // Declared inside the loop so that each item starts with neither part and cannot pick up one
    // from the item before.
    TRef<ISXMLNode> nameNode, valueNode;
    TRef<ISXMLNodeList> parts = item->GetChildNodes();
    int32_t m = parts->GetCount();
    for (int32_t j = 0; j < m; ++j) {
      TRef<ISXMLNode> part = parts->GetItem(j);
      std::string partName = part->GetNodeName();
      // No break and no else: the last part of each name counts, and one part serves as both when
      // the two tags are the same.
      if (partName == iNameTag) nameNode = part;
      if (partName == iValueTag) valueNode = part;
    }
    // An item needs both elements; one with only a name or only a value is passed over.
    if (!nameNode || !valueNode) continue;
    std::string name = nameNode->GetNodeText();
    if (!name.empty()) fStrings->SetValue(name, valueNode->GetNodeText());
  }
}

TRef<ISXMLNode> TStringsAdapter::SaveMapAsXML(const TRef<ISXMLDocument>& iDocument, const std::string& iNodeName,
                                              const std::string& iItemTag, const std::string& iNameTag,
                                              const std::string& iValueTag, bool iUseAttributes) {
  TReadScope lock(*this);
  TRef<ISXMLNode> result = iDocument->CreateElement(iNodeName);
  for (int32_t i = 0; i < fStrings->Count(); ++i) {
    std::string name = fStrings->Name(i);
    // Leaves out lines without "=" and lines that start with it, which LoadMapFromXML would not
    // accept back either.
    if (name.empty()) continue;
    TRef<ISXMLNode> item = iDocument->CreateElement(iItemTag);
    if (iUseAttributes) {
      item->SetAttribute(iNameTag, name);
      item->SetAttribute(iValueTag, fStrings->ValueFromIndex(i));
    } else {
      item->AddChild(iNameTag, name);
      item->AddChild(iValueTag, fStrings->ValueFromIndex(i));
    }
    // The item joins the result only when its name and value are both in place, and the finished
    // element is returned unattached, as in SaveToXML.
    result->AppendChild(item);
  }
  return result;
}

}  // namespace tessaron
