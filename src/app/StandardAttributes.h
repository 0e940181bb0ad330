// Standard attributes: the attribute names a station defines in advance, each
// with the kind of editor the item dialog offers and, for the list kinds, the
// values to choose from.
//
// The instance holds one list, loaded at start from "StandardAttributes.xml"
// in the "config" folder (root element "StandardAttributes", one element
// "StandardAttribute" per attribute with the attributes "Name" and "Kind" and
// the values as "Values"/"Value").  Without that file the older form is read:
// section "Attributes" of the category "gui", one line per attribute.
#pragma once

#include <cstdint>
#include <string>

#include "framework/PersistentList.h"
#include "framework/PersistentListItem.h"
#include "interfaces/InstanceServices.h"

namespace tessaron {

class TStandardAttribute : public TPersistentListItem, public virtual IStandardAttribute {
  TESSARON_PERSISTENT_FIELDS(
      TStandardAttribute, TPersistentListItem,
      PersistentField(&TStandardAttribute::fName, PersistentStringAttribute("Name", ""), PersistentXMLAttributeAttribute),
      PersistentField(&TStandardAttribute::fKind, PersistentEnumAttribute("Kind", "SingleLine"),
                      PersistentXMLAttributeAttribute),
      PersistentField(&TStandardAttribute::fValues, PersistentStringsAttribute("Values", "Value")));
  TESSARON_XML_NODE_NAME("StandardAttribute")

 public:
  TESSARON_CLASS_ATTRIBUTES(TStandardAttribute, .ID = "StandardAttribute", .Description = "Standard Attribute");
  explicit TStandardAttribute(const TRef<IInstanceData>& iInstance);

  // The element carries no "Class".
  bool PersistencyUseClassName() const override { return false; }

  std::string GetName() override;
  void SetName(const std::string& iValue) override;
  TAttributeKind GetKind() override;
  void SetKind(TAttributeKind iValue) override;
  TRef<IStrings> GetValues() override;

 private:
  std::string fName;
  TAttributeKind fKind = akSingleLine;
  TRef<IStrings> fValues;
};

class TStandardAttributeList : public TPersistentList, public virtual IStandardAttributeList {
  TESSARON_PERSISTENT_LIST_GUIDS(IStandardAttributeList, IStandardAttribute)
  TESSARON_XML_NODE_NAME("StandardAttributes")

 public:
  using TPersistentList::TPersistentList;

  TRef<IStandardAttribute> GetItem(int32_t iIndex) override;
  TRef<IStrings> GetNames() override;
  TRef<IStandardAttribute> FindByName(const std::string& iName) override;
  void Merge(const TRef<IStandardAttributeList>& iOtherList) override;

 protected:
  // Every element is a standard attribute, whatever it holds.
  std::string DoGetClassNameFromXML(const TRef<ISXMLNode>& iNode) override;
  // The registered class; the list's own class when none is registered.
  TRef<IPersistentListItem> CreateItem(const TFactoryClassList& iClasses, const std::string& iClassName) override;
};

// root folder + "config/StandardAttributes.xml".
std::string GetStandardAttributesFile(const TRef<IInstanceData>& iInstance);
// Fills iList at start: from the file when it exists (an error while reading
// keeps what was read), else from the older form in "gui"/"Attributes".
void LoadStandardAttributes(const TRef<IInstanceData>& iInstance, const TRef<IStandardAttributeList>& iList);
// Saves iList to the file and erases the older form, so it is never read again.
void SaveStandardAttributes(const TRef<IInstanceData>& iInstance, const TRef<IStandardAttributeList>& iList);
// One attribute of the older form: "check:" a check box, "select:a;b" a fixed
// list, other text a drop-down with suggestions, empty a line of text.
void ParseLegacyStandardAttribute(const std::string& iValue, TAttributeKind& oKind, std::vector<std::string>& oValues);

}  // namespace tessaron
