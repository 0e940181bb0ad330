// Hour templates and their items.  The template XML (element "DBTemplate"
// with "Name" and "Description", one "DBTemplateItem" with "Class" per item)
// is what the database keeps; it also reads the older forms: class IDs of
// the category era, an item without "Class" (a random item), and options
// written as child elements.
#pragma once

#include <array>
#include <string>

#include "framework/PersistentList.h"
#include "framework/PersistentListItem.h"
#include "interfaces/DBTemplate.h"
#include "interfaces/Factory.h"
#include "model/UserDataStringList.h"

namespace tessaron {

class TBaseDBTemplateItem : public TPersistentListItem, public virtual IDBTemplateItem {
  TESSARON_PERSISTENT_FIELDS(
      TBaseDBTemplateItem, TPersistentListItem,
      PersistentField(&TBaseDBTemplateItem::fFixed, PersistentOnOffAttribute("Fixed", false),
                      PersistentXMLAttributeAttribute),
      PersistentField(&TBaseDBTemplateItem::fOptional, PersistentOnOffAttribute("Optional", false),
                      PersistentXMLAttributeAttribute),
      PersistentField(&TBaseDBTemplateItem::fTiming, PersistentEnumAttribute("Timing", "Normal"),
                      PersistentXMLAttributeAttribute),
      PersistentField(&TBaseDBTemplateItem::fOpener, PersistentIntegerAttribute("Opener", 0),
                      PersistentXMLAttributeAttribute),
      PersistentField(&TBaseDBTemplateItem::fCloser, PersistentIntegerAttribute("Closer", 0),
                      PersistentXMLAttributeAttribute),
      PersistentField(&TBaseDBTemplateItem::fOpenerCloserContainer,
                      PersistentOnOffAttribute("OpenerCloserContainer", false), PersistentXMLAttributeAttribute),
      PersistentField(&TBaseDBTemplateItem::fFixTime, PersistentTimeAttribute("FixTime", 0),
                      PersistentXMLAttributeAttribute),
      PersistentField(&TBaseDBTemplateItem::fFixTimeFrame, PersistentIntegerAttribute("FixTimeFrame", 0),
                      PersistentXMLAttributeAttribute));
  TESSARON_XML_NODE_NAME("DBTemplateItem");

 public:
  explicit TBaseDBTemplateItem(const TRef<IInstanceData>& iInstance) : TPersistentListItem(iInstance) {}
  static std::string GetClassTypeDescription(const TInstanceObjectClass&) { return "Hour template item"; }

  bool GetFixed() override { return GetLocked(fFixed); }
  void SetFixed(bool iValue) override { SetValue(fFixed, iValue); }
  bool GetOptional() override { return GetLocked(fOptional); }
  void SetOptional(bool iValue) override { SetValue(fOptional, iValue); }
  TTiming GetTiming() override { return GetLocked(fTiming); }
  void SetTiming(TTiming iValue) override { SetValue(fTiming, iValue); }
  TDateTime GetFixTime() override { return GetLocked(fFixTime); }
  void SetFixTime(TDateTime iValue) override { SetValue(fFixTime, iValue); }
  int32_t GetFixTimeFrame() override { return GetLocked(fFixTimeFrame); }
  void SetFixTimeFrame(int32_t iValue) override { SetValue(fFixTimeFrame, iValue); }
  int32_t GetOpener() override { return GetLocked(fOpener); }
  void SetOpener(int32_t iValue) override { SetValue(fOpener, iValue); }
  int32_t GetCloser() override { return GetLocked(fCloser); }
  void SetCloser(int32_t iValue) override { SetValue(fCloser, iValue); }
  bool GetOpenerCloserContainer() override { return GetLocked(fOpenerCloserContainer); }
  void SetOpenerCloserContainer(bool iValue) override { SetValue(fOpenerCloserContainer, iValue); }

 protected:
  // The attributes, then the older child elements "Fixed" and "Optional"
  // ("1" or "on" sets, any other text clears), which take precedence.
  void LoadFieldsFromXML(const TRef<ISXMLNode>& iNode) override;

  // Inside one update: stores iValue and marks every change bit when it differs.
  template <class V>
  void SetValue(V& ioField, const V& iValue) {
    TUpdateScope update(*this);
    if (ioField == iValue) return;
    ioField = iValue;
    MarkAllChanged();
  }

 private:
  // A new item (made in an editor) is fixed; a loaded one without "Fixed" is not.
  bool fFixed = true;
  bool fOptional = false;
  TTiming fTiming = timNormal;
  int32_t fOpener = 0;
  int32_t fCloser = 0;
  bool fOpenerCloserContainer = false;
  double fFixTime = 0;
  int32_t fFixTimeFrame = 0;
};

class TRandomDBTemplateItem : public TBaseDBTemplateItem, public virtual IRandomDBTemplateItem {
  TESSARON_PERSISTENT_FIELDS(
      TRandomDBTemplateItem, TBaseDBTemplateItem,
      PersistentField(&TRandomDBTemplateItem::fFolder, PersistentStringAttribute("Folder", ""),
                      PersistentXMLAttributeAttribute),
      PersistentField(&TRandomDBTemplateItem::fItemType, PersistentEnumAttribute("ItemType", "Unknown"),
                      PersistentXMLAttributeAttribute),
      PersistentField(&TRandomDBTemplateItem::fAttributesAdapter,
                      PersistentStringsMapAttribute("Attributes", "Item", "Name", "Value", false)));

 public:
  TESSARON_CLASS_ATTRIBUTES(TRandomDBTemplateItem, .ID = "Random", .Description = "Random item from folder");
  explicit TRandomDBTemplateItem(const TRef<IInstanceData>& iInstance);
  ~TRandomDBTemplateItem() override;

  std::string GetFolder() override { return GetLocked(fFolder); }
  void SetFolder(const std::string& iValue) override { SetValue(fFolder, iValue); }
  TPlaylistItemType GetItemType() override { return GetLocked(fItemType); }
  void SetItemType(TPlaylistItemType iValue) override { SetValue(fItemType, iValue); }
  TRef<IStrings> GetAttributes() override;

 protected:
  // Further older child elements: "Folder" (a folder ID) and "Type" (an item
  // type key; an unknown key gives the unknown type).
  void LoadFieldsFromXML(const TRef<ISXMLNode>& iNode) override;

 private:
  // The filters are written as name (the text before a line's first "=")
  // and value, a line without a name not at all.  A document can hold names
  // that the list cannot give back ("=enre", "a=b"): the loaded list becomes
  // what reading its own writing gives, so that a template written and read
  // again stays the same.  The filters of a well-formed document are kept
  // as they are.
  void KeepWritableAttributes();
  void AttributesBeginUpdate();
  void AttributesEndUpdate();

  std::string fFolder;
  TPlaylistItemType fItemType = pitUnknown;
  TUserDataStringList fAttributes;
  std::string fAttributesBefore;
  TRef<IStrings> fAttributesAdapter;
};

class TSpecificDBTemplateItem : public TBaseDBTemplateItem, public virtual ISpecificDBTemplateItem {
  TESSARON_PERSISTENT_FIELDS(TSpecificDBTemplateItem, TBaseDBTemplateItem,
                             PersistentField(&TSpecificDBTemplateItem::fItem, PersistentStringAttribute("Item", ""),
                                             PersistentXMLAttributeAttribute));

 public:
  TESSARON_CLASS_ATTRIBUTES(TSpecificDBTemplateItem, .ID = "Specific", .Description = "Specific item");
  using TBaseDBTemplateItem::TBaseDBTemplateItem;
  std::string GetItem() override { return GetLocked(fItem); }
  void SetItem(const std::string& iValue) override { SetValue(fItem, iValue); }

 private:
  std::string fItem;
};

class TBaseSubPlaylistDBTemplateItem : public TBaseDBTemplateItem, public virtual ISubPlaylistDBTemplateItem {
  TESSARON_PERSISTENT_FIELDS(TBaseSubPlaylistDBTemplateItem, TBaseDBTemplateItem,
                             PersistentField(&TBaseSubPlaylistDBTemplateItem::fSubPlaylist,
                                             PersistentIntegerAttribute("SubPlaylist", 0),
                                             PersistentXMLAttributeAttribute));

 public:
  using TBaseDBTemplateItem::TBaseDBTemplateItem;
  int32_t GetSubPlaylist() override { return GetLocked(fSubPlaylist); }
  void SetSubPlaylist(int32_t iValue) override { SetValue(fSubPlaylist, iValue); }

 private:
  int32_t fSubPlaylist = 0;
};

class TNextFromSubPlaylistDBTemplateItem : public TBaseSubPlaylistDBTemplateItem,
                                           public virtual INextFromSubPlaylistDBTemplateItem {
 public:
  TESSARON_CLASS_ATTRIBUTES(TNextFromSubPlaylistDBTemplateItem, .ID = "NextFromSubPlaylist",
                            .Description = "Next from sub-playlist");
  using TBaseSubPlaylistDBTemplateItem::TBaseSubPlaylistDBTemplateItem;
};

class TAllFromSubPlaylistDBTemplateItem : public TBaseSubPlaylistDBTemplateItem,
                                          public virtual IAllFromSubPlaylistDBTemplateItem {
 public:
  TESSARON_CLASS_ATTRIBUTES(TAllFromSubPlaylistDBTemplateItem, .ID = "AllFromSubPlaylist",
                            .Description = "All from sub-playlist");
  using TBaseSubPlaylistDBTemplateItem::TBaseSubPlaylistDBTemplateItem;
};

class TSubPlaylistContainerDBTemplateItem : public TBaseSubPlaylistDBTemplateItem,
                                            public virtual ISubPlaylistContainerDBTemplateItem {
  TESSARON_PERSISTENT_FIELDS(
      TSubPlaylistContainerDBTemplateItem, TBaseSubPlaylistDBTemplateItem,
      PersistentField(&TSubPlaylistContainerDBTemplateItem::fTitle, PersistentStringAttribute("Title", ""),
                      PersistentXMLAttributeAttribute),
      PersistentField(&TSubPlaylistContainerDBTemplateItem::fArtist, PersistentStringAttribute("Artist", ""),
                      PersistentXMLAttributeAttribute),
      PersistentField(&TSubPlaylistContainerDBTemplateItem::fItemType,
                      PersistentEnumAttribute("ItemType", "Unknown"), PersistentXMLAttributeAttribute));

 public:
  TESSARON_CLASS_ATTRIBUTES(TSubPlaylistContainerDBTemplateItem, .ID = "SubPlaylistContainer",
                            .Description = "Sub-playlist as container");
  using TBaseSubPlaylistDBTemplateItem::TBaseSubPlaylistDBTemplateItem;
  std::string GetTitle() override { return GetLocked(fTitle); }
  void SetTitle(const std::string& iValue) override { SetValue(fTitle, iValue); }
  std::string GetArtist() override { return GetLocked(fArtist); }
  void SetArtist(const std::string& iValue) override { SetValue(fArtist, iValue); }
  TPlaylistItemType GetItemType() override { return GetLocked(fItemType); }
  void SetItemType(TPlaylistItemType iValue) override { SetValue(fItemType, iValue); }

 private:
  std::string fTitle;
  std::string fArtist;
  TPlaylistItemType fItemType = pitUnknown;
};

// The regions module's template item: a region container whose region r
// gets the content of the sub-playlist mapped to r.  The mapping is stored
// as "Mapping" child elements (attributes "Region" and "SubPlaylist", only
// non-zero entries); it still reads the older "CategoryMapping" elements
// (attribute "Category") when no "Mapping" is present.  Its key/value form
// is an object "Mapping" with members "1" to "255".
class TRegionContainerDBTemplateItem : public TBaseDBTemplateItem, public virtual IRegionContainerDBTemplateItem {
  TESSARON_PERSISTENT_FIELDS(
      TRegionContainerDBTemplateItem, TBaseDBTemplateItem,
      PersistentField(&TRegionContainerDBTemplateItem::fTitle, PersistentStringAttribute("Title", ""),
                      PersistentXMLAttributeAttribute),
      PersistentField(&TRegionContainerDBTemplateItem::fArtist, PersistentStringAttribute("Artist", ""),
                      PersistentXMLAttributeAttribute),
      PersistentField(&TRegionContainerDBTemplateItem::fItemType, PersistentEnumAttribute("ItemType", "Unknown"),
                      PersistentXMLAttributeAttribute),
      PersistentField(&TRegionContainerDBTemplateItem::fAutoFillMethod,
                      PersistentEnumAttribute("AutoFill", "Silence")));

 public:
  TESSARON_CLASS_ATTRIBUTES(TRegionContainerDBTemplateItem, .ID = "RegionContainer", .Description = "Region Container");
  using TBaseDBTemplateItem::TBaseDBTemplateItem;

  int32_t GetSubPlaylist(uint8_t iRegion) override;
  void SetSubPlaylist(uint8_t iRegion, int32_t iValue) override;
  std::string GetTitle() override { return GetLocked(fTitle); }
  void SetTitle(const std::string& iValue) override { SetValue(fTitle, iValue); }
  std::string GetArtist() override { return GetLocked(fArtist); }
  void SetArtist(const std::string& iValue) override { SetValue(fArtist, iValue); }
  TPlaylistItemType GetItemType() override { return GetLocked(fItemType); }
  void SetItemType(TPlaylistItemType iValue) override { SetValue(fItemType, iValue); }
  TAutoFillMethod GetAutoFillMethod() override { return GetLocked(fAutoFillMethod); }
  void SetAutoFillMethod(TAutoFillMethod iValue) override { SetValue(fAutoFillMethod, iValue); }

 protected:
  void LoadFieldsFromXML(const TRef<ISXMLNode>& iNode) override;
  void SaveFieldsToXML(const TRef<ISXMLNode>& iNode, uint32_t iFilter) override;
  void LoadFieldsFromStorage(const TRef<IPersistentObject>& iNode) override;
  TRef<IPersistentObject> SaveFieldsToStorage(uint32_t iFilter) override;
  void ClearFields() override;
  void AssignData(const TRef<ISerializable>& iSource, bool iCopy) override;

 private:
  std::string fTitle;
  std::string fArtist;
  TPlaylistItemType fItemType = pitUnknown;
  TAutoFillMethod fAutoFillMethod = afmSilence;
  // Index 0 unused.
  std::array<int32_t, MAX_REGIONS + 1> fSubPlaylist{};
};

class TDBTemplate : public TPersistentList, public virtual IDBTemplate {
  TESSARON_PERSISTENT_LIST_GUIDS(IDBTemplate, IDBTemplateItem)
  TESSARON_PERSISTENT_FIELDS(TDBTemplate, TPersistentList,
                             PersistentField(&TDBTemplate::fName, PersistentStringAttribute("Name", ""),
                                             PersistentXMLAttributeAttribute),
                             PersistentField(&TDBTemplate::fDescription,
                                             PersistentStringAttribute("Description", ""),
                                             PersistentXMLAttributeAttribute));
  TESSARON_XML_NODE_NAME("DBTemplate");

 public:
  explicit TDBTemplate(const TRef<IInstanceData>& iInstance) : TPersistentList(iInstance) {}

  std::string GetID() override { return GetLocked(fID); }
  void SetID(const std::string& iValue) override { SetText(fID, iValue); }
  std::string GetName() override { return GetLocked(fName); }
  void SetName(const std::string& iValue) override { SetText(fName, iValue); }
  std::string GetDescription() override { return GetLocked(fDescription); }
  void SetDescription(const std::string& iValue) override { SetText(fDescription, iValue); }
  TRef<IDBTemplateItem> GetItem(int32_t iIndex) override;

  // The class ID an item element stands for: an empty or missing "Class" is
  // "Random"; the category-era IDs become the sub-playlist ones.
  static std::string MapTemplateItemClassID(const std::string& iClassID);

 protected:
  std::string DoGetClassNameFromXML(const TRef<ISXMLNode>& iNode) override;
  // A class nobody registered: the element is skipped, the rest loads.
  TRef<IPersistentListItem> CreateItem(const TFactoryClassList& iClasses, const std::string& iClassName) override;

 private:
  void SetText(std::string& ioField, const std::string& iValue);

  std::string fID;
  std::string fName;
  std::string fDescription;
};

// Registers the template item classes of the local database and of the
// network mode (random, specific and the three sub-playlist kinds) and the
// template class itself.
void RegisterDBTemplateClasses(const TRef<IFactory>& iFactory);
// The local database's part: random, specific and the template class.
void RegisterLocalDBTemplateClasses(const TRef<IFactory>& iFactory);
// The network mode's part: sub-playlist container, next from and all from
// a sub-playlist.
void RegisterNetworkDBTemplateClasses(const TRef<IFactory>& iFactory);
// Registers the regions module's template item (the region container).
void RegisterRegionDBTemplateClass(const TRef<IFactory>& iFactory);

// A template read from its XML text; raises on text that is no XML.
TRef<IDBTemplate> LoadDBTemplateFromXML(const TRef<IInstanceData>& iInstance, const std::string& iXML);
// The template XML of a template.
std::string GetDBTemplateXML(const TRef<IDBTemplate>& iTemplate);

}  // namespace tessaron
