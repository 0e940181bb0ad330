// The browse tree of the own database, filled one level per expansion:
// folders, artists, item types and attributes (date attributes broken down
// by year, month and day), with items as leaves.  Every level costs one or
// two requests; nothing is cached.
#include <regex>
#include <set>

#include "db/OwnDatabase.h"
#include "framework/Enum.h"
#include "framework/StringsAdapter.h"
#include "framework/Translation.h"
#include "interfaces/InstanceData.h"
#include "interfaces/InstanceServices.h"
#include "interfaces/PlaylistItem.h"

namespace tessaron {

namespace {

// Keeps the target tree, parent and database together, so that a call to Add names just what
// differs from node to node.
struct TTreeFiller {
  TRef<IDatabaseTree> Tree;
  uint32_t Parent;
  TRef<IDatabase> Database;

  // What iData and iData2 hold depends on the type: a folder's or item's id, an item type's key,
  // or an attribute name with its value or date prefix. The fill for the expanded node reads them
  // back, so both sides must agree.
  void Add(uint8_t iType, const std::string& iCaption, bool iExpect, const std::string& iData = {},
           const std::string& iData2 = {}, int32_t iSubType = 0, double iDuration = 0) {
    TDatabaseNodeData node;
    node.Database = Database;
    node.NodeType = iType;
    node.Caption = iCaption;
    node.ExpectChildren = iExpect;
    node.Data = iData;
    node.Data2 = iData2;
    node.SubType = iSubType;
    node.Duration = iDuration;
    Tree->AddNode(Parent, node);
  }
};

TRef<IStrings> BrowseParameters(std::initializer_list<std::pair<std::string, std::string>> iValues) {
  TRef<IStrings> list(new TStringsAdapter());
  for (const auto& [name, value] : iValues) list->AddValue(name, value);
  return list;
}

// A missing reply or one of another type gives an empty reference, which the callers treat as a
// level without entries.
TRef<IPersistentArray> AsArrayOrEmpty(const TRef<IPersistentStorage>& iResult) {
  return iResult && iResult->GetType() == ptArray ? iResult->AsArray() : TRef<IPersistentArray>();
}

// Elements that are missing or not strings are left out; the order of the rest is kept.
std::vector<std::string> StringsOf(const TRef<IPersistentStorage>& iResult) {
  std::vector<std::string> values;
  if (TRef<IPersistentArray> array = AsArrayOrEmpty(iResult))
    for (int32_t i = 0; i < array->GetCount(); ++i)
      if (TRef<IPersistentStorage> v = array->GetItem(i); v && v->GetType() == ptString)
        values.push_back(v->AsString()->GetValue());
  return values;
}

// Regular-expression text that matches iText literally.
std::string RegexLiteral(const std::string& iText) {
  static const std::string special = R"(\^$.|?*+()[]{})";
  std::string result;
  for (char c : iText) {
    // A backslash goes before each special character, so "a.b" becomes "a\.b" and the dot no
    // longer matches just any character.
    if (special.find(c) != std::string::npos) result += '\\';
    result += c;
  }
  return result;
}

// Takes the values matching iPattern out of ioValues and adds one node per
// key (the second group): a group node of iNewSubType, or for the leaf
// levels a value node.
void GroupValues(TTreeFiller& ioFiller, std::vector<std::string>& ioValues, const std::string& iPattern,
                 const std::string& iAttribute, int32_t iNewSubType, bool iLeaf) {
  // In the pattern, group 2 is the caption and group 1 the prefix for the next level. With the
  // year pattern, "2024-05-17" gives the key "2024" and the prefix "2024-".
  const std::regex pattern(iPattern);
  std::set<std::string> made;
  std::vector<std::string> rest;
  for (const std::string& value : ioValues) {
    std::smatch m;
    if (!std::regex_match(value, m, pattern)) {
      rest.push_back(value);
      continue;
    }
    const std::string key = m[2].str();
    // Ten values from 2024 make one node: the first creates it, and the others are dropped without
    // going into the rest.
    if (!made.insert(key).second) continue;
    if (iLeaf)
      ioFiller.Add(dbntAttributeValue, key, true, iAttribute, value);
    else
      ioFiller.Add(dbntDateGroup, key, true, iAttribute, m[1].str(), iNewSubType);
  }
  // The caller gets back just the values that did not match, in their old order.
  ioValues = rest;
}

}  // namespace

// Chooses the request by the type of the expanded node and adds the replies below it. Each case
// relies on the Caption, Data, Data2 and SubType that Add stored when the node was made.
void TBaseDBConnection::DoFillDatabaseTree(const TRef<IDatabaseTree>& iTree, uint32_t iParent,
                                           const TDatabaseNodeData& iParentData) {
  TTreeFiller filler{iTree, iParent, TRef<IDatabase>(this)};
  // Adds items as leaves. Below an artist the title alone is the caption, since the artist is
  // already the parent; elsewhere it is "Artist - Title".
  auto addItems = [&](const TRef<IStrings>& iParameters, bool iTitleOnly) {
    TRef<IPersistentArray> items = AsArrayOrEmpty(ProcessRequest("GET", "/items/", nullptr, iParameters));
    if (!items) return;
    for (int32_t i = 0; i < items->GetCount(); ++i) {
      TRef<IPersistentObject> o = items->GetItem(i)->AsObject();
      if (!o) continue;
      const std::string title = o->FindString("Title", "");
      const std::string caption = iTitleOnly ? title : o->FindString("Artist", "") + " - " + title;
      filler.Add(dbntItem, caption, false, o->FindString("_id", ""), {}, 0, o->FindNumber("Duration", 0));
    }
  };
  auto addFolders = [&](const std::string& iParentID) {
    TRef<IPersistentArray> folders = AsArrayOrEmpty(
        ProcessRequest("GET", "/folders/", nullptr, BrowseParameters({{"parent", iParentID}})));
    if (!folders) return;
    for (int32_t i = 0; i < folders->GetCount(); ++i)
      if (TRef<IPersistentObject> o = folders->GetItem(i)->AsObject())
        filler.Add(dbntFolder, o->FindString("Name", ""), true, o->FindString("_id", ""));
  };
  const std::string& data = iParentData.Data;
  switch (iParentData.NodeType) {
    case dbntDatabase:
      filler.Add(dbntFolders, Translate("Folders"), true);
      filler.Add(dbntArtists, Translate("Artists"), true);
      filler.Add(dbntTypes, Translate("Types"), true);
      filler.Add(dbntAttributes, Translate("Attributes"), true);
      break;
    case dbntFolders:
      addFolders("root");
      // A fixed entry after the real folders. Its id "unsorted" goes out as the folder parameter
      // like any other, but no subfolders are asked for.
      filler.Add(dbntFolder, Translate("Unsorted"), true, "unsorted");
      break;
    case dbntFolder:
      if (data != "unsorted") addFolders(data);
      addItems(BrowseParameters({{"folder", data}}), false);
      break;
    case dbntArtists:
      for (const std::string& artist : StringsOf(ProcessRequest("GET", "/artists/", nullptr, nullptr)))
        filler.Add(dbntArtist, artist, true);
      break;
    // Artist nodes carry no Data, so the name is taken from the caption.
    case dbntArtist: addItems(BrowseParameters({{"artist", iParentData.Caption}}), true); break;
    case dbntTypes:
      // Starts at 1, leaving out the first enumeration value. The caption is for display, and the
      // key is what the later request sends as "type".
      for (size_t t = 1; t < TEnumTraits<TPlaylistItemType>::Count; ++t)
        filler.Add(dbntItemType, TEnum<TPlaylistItemType>::ToCaption(TPlaylistItemType(t)), true,
                   TEnum<TPlaylistItemType>::ToKey(TPlaylistItemType(t)));
      break;
    case dbntItemType: addItems(BrowseParameters({{"type", data}}), false); break;
    case dbntAttributes:
      for (const std::string& name : StringsOf(ProcessRequest("GET", "/attributes/", nullptr, nullptr)))
        filler.Add(dbntAttribute, name, true);
      break;
    case dbntAttribute: {
      const std::string& name = iParentData.Caption;
      std::vector<std::string> values = StringsOf(
          ProcessRequest("GET", "/attributevalues/", nullptr, BrowseParameters({{"attribute", name}})));
      // Stays empty without an instance, without a list or for an unknown name; the values are
      // then listed plainly.
      TRef<IStandardAttribute> standard;
      if (fInstance)
        if (TRef<IStandardAttributeList> list = fInstance->GetStandardAttributes()) standard = list->FindByName(name);
      if (standard && standard->GetKind() == akDate)
        GroupValues(filler, values, R"(^((\d\d\d\d)-)\d\d-\d\d$)", name, 0, false);
      else if (standard && standard->GetKind() == akDateTime)
        GroupValues(filler, values, R"(^((\d\d\d\d)-)\d\d-\d\dT\d\d:\d\d:\d\d$)", name, 2, false);
      // For a date attribute these are the values GroupValues could not group; for the others it
      // is the full list.
      for (const std::string& value : values) filler.Add(dbntAttributeValue, value, true, name, value);
      break;
    }
    case dbntAttributeValue:
      addItems(BrowseParameters({{"attribute", data}, {"value", iParentData.Data2}}), false);
      break;
    // Data is the attribute name and Data2 the prefix reached so far. Values that fit the prefix
    // but not the pattern are not added here, as the attribute level already listed them.
    case dbntDateGroup: {
      std::vector<std::string> values = StringsOf(ProcessRequest(
          "GET", "/attributevalues/", nullptr, BrowseParameters({{"attribute", data}, {"prefix", iParentData.Data2}})));
      const std::string p = RegexLiteral(iParentData.Data2);
      // Subtypes 0 and 1 lead a date from year to month to day; 2, 3 and 4 do so for a date with
      // time. From "2024-", subtype 0 turns "2024-05-17" into the group "2024-05" with prefix
      // "2024-05-", and subtype 1 then makes the leaf "2024-05-17". With a time, subtype 3 ends
      // the prefix in "T" and subtype 4 shows just the time.
      switch (iParentData.SubType) {
        case 0: GroupValues(filler, values, "^((" + p + R"(\d\d)-)\d\d$)", data, 1, false); break;
        case 1: GroupValues(filler, values, "^((" + p + R"(\d\d))$)", data, 0, true); break;
        case 2: GroupValues(filler, values, "^((" + p + R"(\d\d)-)\d\dT\d\d:\d\d:\d\d$)", data, 3, false); break;
        case 3: GroupValues(filler, values, "^((" + p + R"(\d\d)T)\d\d:\d\d:\d\d$)", data, 4, false); break;
        case 4: GroupValues(filler, values, "^(" + p + R"()(\d\d:\d\d:\d\d)$)", data, 0, true); break;
        default: break;
      }
      break;
    }
    default: break;
  }
}

}  // namespace tessaron
