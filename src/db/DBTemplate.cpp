/*
 * Loads, saves and edits hour templates, including documents in older forms. The template maps an
 * item element's class ID to a current one and creates the item only if a registered class
 * matches, so the item classes must be registered before a document is loaded. Items load their
 * attributes first, then let older child elements override them. Setters work inside an update
 * scope and mark a change only when the value differs. The region mapping is not among the
 * declared persistent fields, so its class clears, stores, loads and copies it by hand.
 */
#include "db/DBTemplate.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "framework/Enum.h"
#include "framework/FastCast.h"
#include "framework/SXMLDocument.h"
#include "framework/StringList.h"
#include "framework/StringsAdapter.h"
#include "framework/UpdateScope.h"
#include "framework/TextHelpers.h"

namespace tessaron {

namespace {

// The last child element of that name; nil when there is none.
TRef<ISXMLNode> LastChildNamed(const TRef<ISXMLNode>& iNode, const std::string& iName) {
  TRef<ISXMLNode> found;
  TRef<ISXMLNodeList> children = iNode->GetChildNodes();
  const int32_t count = children->GetCount();
  for (int32_t i = 0; i < count; ++i) {
    TRef<ISXMLNode> child = children->GetItem(i);
    // The search goes on after a match, so with duplicate elements the last one decides.
    if (child->GetNodeName() == iName) found = child;
  }
  return found;
}

// The older form's options: "1" and "on" are true, every other text false.
bool OlderOptionValue(const std::string& iText) { return iText == "1" || iText == "on"; }

}  // namespace

// ---- items ------------------------------------------------------------------

void TBaseDBTemplateItem::LoadFieldsFromXML(const TRef<ISXMLNode>& iNode) {
  // Must run first: the child elements below overwrite what the attributes gave, and a missing
  // child leaves that value alone.
  TPersistentListItem::LoadFieldsFromXML(iNode);
  if (TRef<ISXMLNode> fixed = LastChildNamed(iNode, "Fixed")) fFixed = OlderOptionValue(fixed->GetNodeText());
  if (TRef<ISXMLNode> optional = LastChildNamed(iNode, "Optional"))
    fOptional = OlderOptionValue(optional->GetNodeText());
}

TRandomDBTemplateItem::TRandomDBTemplateItem(const TRef<IInstanceData>& iInstance) : TBaseDBTemplateItem(iInstance) {
  fAttributes.SetOnBeginUpdate([this](TStringListEx&) { AttributesBeginUpdate(); });
  fAttributes.SetOnEndUpdate([this](TStringListEx&) { AttributesEndUpdate(); });
  // This adapter is a member of the item and gets no reference to it; a counted reference held
  // here would form a cycle that keeps the item alive for good.
  fAttributesAdapter = TRef<IStrings>(new TBatchedStringsAdapter(fAttributes, GetLock(), {}));
}

// The callbacks capture this and use fAttributesBefore, which is destroyed before fAttributes, so
// they are detached while all members still exist.
TRandomDBTemplateItem::~TRandomDBTemplateItem() {
  fAttributes.SetOnBeginUpdate(nullptr);
  fAttributes.SetOnEndUpdate(nullptr);
}

// Makes a new adapter on each call, over the same list and lock as the member adapter, but handed
// a reference to this item.
TRef<IStrings> TRandomDBTemplateItem::GetAttributes() {
  return TRef<IStrings>(
      new TBatchedStringsAdapter(fAttributes, GetLock(), TRef<IInterface>(static_cast<IRandomDBTemplateItem*>(this))));
}

void TRandomDBTemplateItem::AttributesBeginUpdate() {
  BeginUpdate();
  // The text from before the edit, which AttributesEndUpdate compares to tell whether anything
  // really changed.
  fAttributesBefore = fAttributes.Text();
}

void TRandomDBTemplateItem::AttributesEndUpdate() {
  // Has to come before EndUpdate, so that the mark still belongs to the update that
  // AttributesBeginUpdate opened. Writing back the same text marks nothing.
  if (fAttributes.Text() != fAttributesBefore) MarkAllChanged();
  fAttributesBefore.clear();
  EndUpdate();
}

void TRandomDBTemplateItem::LoadFieldsFromXML(const TRef<ISXMLNode>& iNode) {
  TBaseDBTemplateItem::LoadFieldsFromXML(iNode);
  if (TRef<ISXMLNode> folder = LastChildNamed(iNode, "Folder")) fFolder = folder->GetNodeText();
  if (TRef<ISXMLNode> type = LastChildNamed(iNode, "Type"))
    fItemType = TEnum<TPlaylistItemType>::FromKey(type->GetNodeText(), pitUnknown);
  // Comes last because it works on the attribute list that the inherited load has filled.
  KeepWritableAttributes();
}

void TRandomDBTemplateItem::KeepWritableAttributes() {
  TStringList writable;
  const int32_t count = fAttributesAdapter->GetCount();
  for (int32_t i = 0; i < count; ++i) {
    // The name ends at the first "=", so a document entry named "=enre" has an empty name here and
    // is dropped.
    const std::string name = fAttributesAdapter->GetName(i);
    if (!name.empty()) writable.SetValue(name, fAttributesAdapter->GetValueFromIndex(i));
  }
  bool same = writable.Count() == count;
  // The count comparison above guards the index: with different counts no line is read. Equal
  // lists return without touching the stored one.
  for (int32_t i = 0; same && i < count; ++i) same = writable.Get(i) == fAttributesAdapter->GetItem(i);
  if (same) return;
  TWriteScope<IStrings> write(*fAttributesAdapter);
  // writable already holds its own copy of what is kept, so the list it was read from can be
  // emptied.
  fAttributesAdapter->Clear();
  for (int32_t i = 0; i < writable.Count(); ++i) fAttributesAdapter->Add(writable.Get(i));
}

// ---- region container ----------------------------------------------------------

namespace {

void CheckTemplateRegion(uint8_t iRegion) {
  // Only 0 needs refusing: slot 0 of the array is unused, and a uint8_t cannot exceed 255, the
  // highest region.
  if (iRegion < 1) throw ERangeError("Range check error: region " + std::to_string(iRegion));
}

// The whole decimal number of a text; iDefault for any other text.
int64_t TemplateIntegerOr(const std::string& iText, int64_t iDefault) {
  const std::string text = Trim(iText);
  // At most 18 characters, so the number stays below 10^18 and cannot overflow 64 bits.
  if (text.empty() || text.size() > 18) return iDefault;
  size_t i = text[0] == '-' || text[0] == '+' ? 1 : 0;
  // A sign alone is no number. "-5" starts at index 1, collects 5 and is negated at the end, while
  // "12a" gives the default.
  if (i == text.size()) return iDefault;
  int64_t value = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return iDefault;
    value = value * 10 + (text[i] - '0');
  }
  return text[0] == '-' ? -value : value;
}

}  // namespace

int32_t TRegionContainerDBTemplateItem::GetSubPlaylist(uint8_t iRegion) {
  CheckTemplateRegion(iRegion);
  TReadScope read(*this);
  return fSubPlaylist[iRegion];
}

void TRegionContainerDBTemplateItem::SetSubPlaylist(uint8_t iRegion, int32_t iValue) {
  CheckTemplateRegion(iRegion);
  // SetValue supplies the update scope and marks a change only if this region gets a different
  // sub-playlist.
  SetValue(fSubPlaylist[iRegion], iValue);
}

void TRegionContainerDBTemplateItem::ClearFields() {
  TBaseDBTemplateItem::ClearFields();
  fSubPlaylist.fill(0);
}

void TRegionContainerDBTemplateItem::SaveFieldsToXML(const TRef<ISXMLNode>& iNode, uint32_t iFilter) {
  TBaseDBTemplateItem::SaveFieldsToXML(iNode, iFilter);
  TRef<ISXMLDocument> document = iNode->GetOwnerDocument();
  for (int32_t r = 1; r <= MAX_REGIONS; ++r) {
    // Zero means no sub-playlist and is not written; loading restores it by clearing the array
    // first. iFilter reaches only the inherited fields, not the mapping.
    if (fSubPlaylist[size_t(r)] == 0) continue;
    TRef<ISXMLNode> mapping = document->CreateElement("Mapping");
    mapping->SetAttribute("Region", std::to_string(r));
    mapping->SetAttribute("SubPlaylist", std::to_string(fSubPlaylist[size_t(r)]));
    iNode->AppendChild(mapping);
  }
}

void TRegionContainerDBTemplateItem::LoadFieldsFromXML(const TRef<ISXMLNode>& iNode) {
  TBaseDBTemplateItem::LoadFieldsFromXML(iNode);
  fSubPlaylist.fill(0);
  TRef<ISXMLNodeList> children = iNode->GetChildNodes();
  const int32_t count = children ? children->GetCount() : 0;
  // Reads one element form into fSubPlaylist and tells whether any such element was there, even
  // one with unreadable values. If a region occurs twice, the later element wins.
  const auto read = [&](const char* iElement, const char* iValueAttribute) {
    bool found = false;
    for (int32_t i = 0; i < count; ++i) {
      TRef<ISXMLNode> child = children->GetItem(i);
      if (!child || child->GetNodeName() != iElement) continue;
      found = true;
      const int64_t value = TemplateIntegerOr(child->GetAttribute(iValueAttribute), 0);
      // A missing or unreadable region counts as 1, and one out of range moves to the nearest end,
      // so the index is valid: "0" gives 1.
      const int64_t region = std::clamp<int64_t>(TemplateIntegerOr(child->GetAttribute("Region"), 1), 1, MAX_REGIONS);
      // Clamped before narrowing: 3000000000 becomes 2147483647 instead of wrapping to a negative
      // ID.
      fSubPlaylist[size_t(region)] = int32_t(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
    }
    return found;
  };
  // The older elements are looked at only if there is no "Mapping" at all, so the two forms never
  // mix.
  if (!read("Mapping", "SubPlaylist")) read("CategoryMapping", "Category");
}

TRef<IPersistentObject> TRegionContainerDBTemplateItem::SaveFieldsToStorage(uint32_t iFilter) {
  TRef<IPersistentObject> node = TBaseDBTemplateItem::SaveFieldsToStorage(iFilter);
  // Created even when all regions are zero; the object is then empty and loads as a cleared
  // mapping.
  TRef<IPersistentObject> mapping = node->CreateObject("Mapping");
  for (int32_t r = 1; r <= MAX_REGIONS; ++r)
    if (fSubPlaylist[size_t(r)] != 0) mapping->SetNumber(std::to_string(r), fSubPlaylist[size_t(r)]);
  return node;
}

void TRegionContainerDBTemplateItem::LoadFieldsFromStorage(const TRef<IPersistentObject>& iNode) {
  TBaseDBTemplateItem::LoadFieldsFromStorage(iNode);
  fSubPlaylist.fill(0);
  TRef<IPersistentObject> mapping;
  // Without the object the mapping stays all zero from the fill above.
  if (!iNode->FindObject("Mapping", mapping)) return;
  for (int32_t r = 1; r <= MAX_REGIONS; ++r) {
    const double value = mapping->FindNumber(std::to_string(r), 0);
    // NaN would pass through clamp, and converting it to an integer is undefined, so non-finite
    // numbers become 0. Fractions are cut off: 7.9 gives 7.
    fSubPlaylist[size_t(r)] = std::isfinite(value) ? int32_t(std::clamp<double>(value, INT32_MIN, INT32_MAX)) : 0;
  }
}

void TRegionContainerDBTemplateItem::AssignData(const TRef<ISerializable>& iSource, bool iCopy) {
  TBaseDBTemplateItem::AssignData(iSource, iCopy);
  auto* source = dynamic_cast<TRegionContainerDBTemplateItem*>(iSource.get());
  // A source of another class has no mapping to copy, so this item keeps its own.
  if (!source || source == this) return;
  fSubPlaylist = source->fSubPlaylist;
  MarkAllChanged();
}

// ---- template ------------------------------------------------------------------

TRef<IDBTemplateItem> TDBTemplate::GetItem(int32_t iIndex) {
  TReadScope read(*this);
  return FastSupports<IDBTemplateItem>(DoGetPersistentListItem(iIndex));
}

void TDBTemplate::SetText(std::string& ioField, const std::string& iValue) {
  TUpdateScope update(*this);
  if (ioField == iValue) return;
  ioField = iValue;
  MarkAllChanged();
}

std::string TDBTemplate::MapTemplateItemClassID(const std::string& iClassID) {
  if (iClassID.empty()) return "Random";
  if (iClassID == "AllFromCategory") return "AllFromSubPlaylist";
  if (iClassID == "NextFromCategory") return "NextFromSubPlaylist";
  if (iClassID == "CategoryContainer") return "SubPlaylistContainer";
  // Any other ID passes unchanged, such as "Specific" or "RegionContainer"; whether it exists is
  // decided in CreateItem.
  return iClassID;
}

std::string TDBTemplate::DoGetClassNameFromXML(const TRef<ISXMLNode>& iNode) {
  return MapTemplateItemClassID(iNode->GetAttribute("Class"));
}

TRef<IPersistentListItem> TDBTemplate::CreateItem(const TFactoryClassList& iClasses, const std::string& iClassName) {
  // iClassName is already mapped: an old "NextFromCategory" arrives as "NextFromSubPlaylist" and
  // is found only if the network classes are registered.
  for (const TRef<IFactoryClass>& c : iClasses)
    if (c && c->GetClassID() == iClassName) return TPersistentList::CreateItem(iClasses, iClassName);
  return {};
}

// Leaves out the region container, which needs its own call to RegisterRegionDBTemplateClass.
void RegisterDBTemplateClasses(const TRef<IFactory>& iFactory) {
  RegisterLocalDBTemplateClasses(iFactory);
  RegisterNetworkDBTemplateClasses(iFactory);
}

void RegisterLocalDBTemplateClasses(const TRef<IFactory>& iFactory) {
  iFactory->RegisterClass(IDBTemplateItem::IID, ClassOf<TRandomDBTemplateItem>().CreateAdapter(), 0);
  iFactory->RegisterClass(IDBTemplateItem::IID, ClassOf<TSpecificDBTemplateItem>().CreateAdapter(), 0);
  iFactory->RegisterClass(IDBTemplate::IID, ClassOf<TDBTemplate>().CreateAdapter(), 0);
}

void RegisterNetworkDBTemplateClasses(const TRef<IFactory>& iFactory) {
  iFactory->RegisterClass(IDBTemplateItem::IID, ClassOf<TSubPlaylistContainerDBTemplateItem>().CreateAdapter(), 0);
  iFactory->RegisterClass(IDBTemplateItem::IID, ClassOf<TNextFromSubPlaylistDBTemplateItem>().CreateAdapter(), 0);
  iFactory->RegisterClass(IDBTemplateItem::IID, ClassOf<TAllFromSubPlaylistDBTemplateItem>().CreateAdapter(), 0);
}

void RegisterRegionDBTemplateClass(const TRef<IFactory>& iFactory) {
  iFactory->RegisterClass(IDBTemplateItem::IID, ClassOf<TRegionContainerDBTemplateItem>().CreateAdapter(), 0);
}

TRef<IDBTemplate> LoadDBTemplateFromXML(const TRef<IInstanceData>& iInstance, const std::string& iXML) {
  // The template object is created directly, without looking up its class in a factory.
  TRef<TDBTemplate> result = CreateObject<TDBTemplate>(iInstance);
  TRef<ISXMLDocument> document = CreateXMLDocFromXML(iXML);
  result->LoadFromXML(document->GetDocumentElement());
  return TRef<IDBTemplate>(result);
}

std::string GetDBTemplateXML(const TRef<IDBTemplate>& iTemplate) { return iTemplate->GetXML(false); }

}  // namespace tessaron
