#include "db/DBTemplate.h"

#include "framework/Enum.h"
#include "framework/FastCast.h"
#include "framework/SXMLDocument.h"
#include "framework/StringsAdapter.h"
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
    if (child->GetNodeName() == iName) found = child;
  }
  return found;
}

// The older form's options: "1" and "on" are true, every other text false.
bool OlderOptionValue(const std::string& iText) { return iText == "1" || iText == "on"; }

}  // namespace

// ---- items ------------------------------------------------------------------

void TBaseDBTemplateItem::LoadFieldsFromXML(const TRef<ISXMLNode>& iNode) {
  TPersistentListItem::LoadFieldsFromXML(iNode);
  if (TRef<ISXMLNode> fixed = LastChildNamed(iNode, "Fixed")) fFixed = OlderOptionValue(fixed->GetNodeText());
  if (TRef<ISXMLNode> optional = LastChildNamed(iNode, "Optional"))
    fOptional = OlderOptionValue(optional->GetNodeText());
}

TRandomDBTemplateItem::TRandomDBTemplateItem(const TRef<IInstanceData>& iInstance) : TBaseDBTemplateItem(iInstance) {
  fAttributes.SetOnBeginUpdate([this](TStringListEx&) { AttributesBeginUpdate(); });
  fAttributes.SetOnEndUpdate([this](TStringListEx&) { AttributesEndUpdate(); });
  fAttributesAdapter = TRef<IStrings>(new TBatchedStringsAdapter(fAttributes, GetLock(), {}));
}

TRandomDBTemplateItem::~TRandomDBTemplateItem() {
  fAttributes.SetOnBeginUpdate(nullptr);
  fAttributes.SetOnEndUpdate(nullptr);
}

TRef<IStrings> TRandomDBTemplateItem::GetAttributes() {
  return TRef<IStrings>(
      new TBatchedStringsAdapter(fAttributes, GetLock(), TRef<IInterface>(static_cast<IRandomDBTemplateItem*>(this))));
}

void TRandomDBTemplateItem::AttributesBeginUpdate() {
  BeginUpdate();
  fAttributesBefore = fAttributes.Text();
}

void TRandomDBTemplateItem::AttributesEndUpdate() {
  if (fAttributes.Text() != fAttributesBefore) MarkAllChanged();
  fAttributesBefore.clear();
  EndUpdate();
}

void TRandomDBTemplateItem::LoadFieldsFromXML(const TRef<ISXMLNode>& iNode) {
  TBaseDBTemplateItem::LoadFieldsFromXML(iNode);
  if (TRef<ISXMLNode> folder = LastChildNamed(iNode, "Folder")) fFolder = folder->GetNodeText();
  if (TRef<ISXMLNode> type = LastChildNamed(iNode, "Type"))
    fItemType = TEnum<TPlaylistItemType>::FromKey(type->GetNodeText(), pitUnknown);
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
  return iClassID;
}

std::string TDBTemplate::DoGetClassNameFromXML(const TRef<ISXMLNode>& iNode) {
  return MapTemplateItemClassID(iNode->GetAttribute("Class"));
}

TRef<IPersistentListItem> TDBTemplate::CreateItem(const TFactoryClassList& iClasses, const std::string& iClassName) {
  for (const TRef<IFactoryClass>& c : iClasses)
    if (c && c->GetClassID() == iClassName) return TPersistentList::CreateItem(iClasses, iClassName);
  return {};
}

void RegisterDBTemplateClasses(const TRef<IFactory>& iFactory) {
  iFactory->RegisterClass(IDBTemplateItem::IID, ClassOf<TRandomDBTemplateItem>().CreateAdapter(), 0);
  iFactory->RegisterClass(IDBTemplateItem::IID, ClassOf<TSpecificDBTemplateItem>().CreateAdapter(), 0);
  iFactory->RegisterClass(IDBTemplateItem::IID, ClassOf<TNextFromSubPlaylistDBTemplateItem>().CreateAdapter(), 0);
  iFactory->RegisterClass(IDBTemplateItem::IID, ClassOf<TAllFromSubPlaylistDBTemplateItem>().CreateAdapter(), 0);
  iFactory->RegisterClass(IDBTemplateItem::IID, ClassOf<TSubPlaylistContainerDBTemplateItem>().CreateAdapter(), 0);
  iFactory->RegisterClass(IDBTemplate::IID, ClassOf<TDBTemplate>().CreateAdapter(), 0);
}

TRef<IDBTemplate> LoadDBTemplateFromXML(const TRef<IInstanceData>& iInstance, const std::string& iXML) {
  TRef<TDBTemplate> result = CreateObject<TDBTemplate>(iInstance);
  TRef<ISXMLDocument> document = CreateXMLDocFromXML(iXML);
  result->LoadFromXML(document->GetDocumentElement());
  return TRef<IDBTemplate>(result);
}

std::string GetDBTemplateXML(const TRef<IDBTemplate>& iTemplate) { return iTemplate->GetXML(false); }

}  // namespace tessaron
