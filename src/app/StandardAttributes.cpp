/*
 * Holds the list of predefined attributes, each with a name, an input kind and a list of values,
 * and moves it between memory and disk. Loading prefers the XML file and reads the older
 * configuration section only when that file is not found. Saving writes the file and then erases
 * the section, so the older form is converted by the first load and save. Changes run inside
 * updates, and lookups inside reads of the list.
 */
#include "app/StandardAttributes.h"

#include <filesystem>
#include <set>

#include "framework/StringsAdapter.h"
#include "framework/TessaronRegExpr.h"
#include "framework/TextHelpers.h"
#include "framework/UpdateScope.h"
#include "interfaces/Configuration.h"
#include "interfaces/Exceptions.h"
#include "interfaces/InstanceData.h"

namespace tessaron {

TStandardAttribute::TStandardAttribute(const TRef<IInstanceData>& iInstance)
    : TPersistentListItem(iInstance), fValues(new TStringsAdapter()) {}

std::string TStandardAttribute::GetName() {
  return LockedRead(*this, [&] { return fName; });
}

void TStandardAttribute::SetName(const std::string& iValue) {
  TUpdateScope update(*this);
  // Setting the same name again marks nothing as changed.
  if (iValue != fName) {
    fName = iValue;
    MarkAllChanged();
  }
}

TAttributeKind TStandardAttribute::GetKind() {
  return LockedRead(*this, [&] { return fKind; });
}

void TStandardAttribute::SetKind(TAttributeKind iValue) {
  TUpdateScope update(*this);
  if (iValue != fKind) {
    fKind = iValue;
    MarkAllChanged();
  }
}

TRef<IStrings> TStandardAttribute::GetValues() {
  // Hands out the held list itself, not a copy: LoadStandardAttributes fills an attribute by
  // adding to this result.
  return LockedRead(*this, [&] { return fValues; });
}

// ---- The list ------------------------------------------------------------------------

TRef<IStandardAttribute> TStandardAttributeList::GetItem(int32_t iIndex) {
  return Reading([&] {
    CheckIndex(iIndex, false);
    return Supports<IStandardAttribute>(ItemAt(iIndex));
  });
}

TRef<IStrings> TStandardAttributeList::GetNames() {
  return Reading([&] {
    TRef<IStrings> names(new TStringsAdapter());
    // Items that are not standard attributes are skipped, so a position in the names need not
    // equal the item's index in the list.
    for (const TRef<IInterface>& item : ItemList())
      if (TRef<IStandardAttribute> attribute = Supports<IStandardAttribute>(item)) names->Add(attribute->GetName());
    return names;
  });
}

TRef<IStandardAttribute> TStandardAttributeList::FindByName(const std::string& iName) {
  return Reading([&] {
    for (const TRef<IInterface>& item : ItemList())
      if (TRef<IStandardAttribute> attribute = Supports<IStandardAttribute>(item))
        if (attribute->GetName() == iName) return attribute;
    return TRef<IStandardAttribute>();
  });
}

void TStandardAttributeList::Merge(const TRef<IStandardAttributeList>& iOtherList) {
  // Merging a list with itself would add nothing, so it ends here before any lock is taken.
  if (!iOtherList || SameObject(iOtherList, TRef<IStandardAttributeList>(this))) return;
  Updating([&] {
    std::set<std::string> names;
    for (const TRef<IInterface>& item : ItemList())
      if (TRef<IStandardAttribute> attribute = Supports<IStandardAttribute>(item))
        names.insert(FoldCase(attribute->GetName()));
    {
      TReadScope read(*iOtherList);
      const int32_t count = iOtherList->GetCount();
      for (int32_t i = 0; i < count; ++i) {
        TRef<IStandardAttribute> attribute = iOtherList->GetItem(i);
        if (!attribute) continue;
        // insert reports false for a name already present, which also catches duplicates within
        // the other list. With "Title" here and "title", "Mood", "mood" there, only "Mood" is
        // added, and existing entries keep their own kind and values.
        if (!names.insert(FoldCase(attribute->GetName())).second) continue;
        // A clone, so the two lists do not share one attribute object.
        Add(TRef<IInterface>(attribute->Clone()));
      }
    }
  });
}

// The node is ignored: every stored item is read as the same class.
std::string TStandardAttributeList::DoGetClassNameFromXML(const TRef<ISXMLNode>&) { return "StandardAttribute"; }

TRef<IPersistentListItem> TStandardAttributeList::CreateItem(const TFactoryClassList& iClasses,
                                                            const std::string& iClassName) {
  for (const TRef<IFactoryClass>& c : iClasses)
    if (c && c->GetClassID() == iClassName) return Supports<IPersistentListItem>(c->CreateInstance(fInstance));
  // Without a registered class of that name the built-in one is used, so an unknown name does not
  // fail.
  return TRef<IPersistentListItem>(CreateObject<TStandardAttribute>(fInstance));
}

// ---- Loading and saving ----------------------------------------------------------------

std::string GetStandardAttributesFile(const TRef<IInstanceData>& iInstance) {
  std::string root = iInstance->GetRootFolder();
  // Avoids a doubled slash: "/data" and "/data/" give the same path. An empty root gives a path
  // relative to the working folder.
  if (!root.empty() && root.back() != '/') root += '/';
  return root + "config/StandardAttributes.xml";
}

// The older form packs kind and values into one text: "select:A;B" is a fixed list with A and B,
// "A;B" a drop-down with the same values, "check:" a check box, and an empty text a single line.
// Only the exact text "check:" counts, so "check:x" becomes a drop-down with the one value
// "check:x".
void ParseLegacyStandardAttribute(const std::string& iValue, TAttributeKind& oKind,
                                  std::vector<std::string>& oValues) {
  oValues.clear();
  if (iValue == "check:") {
    oKind = akCheck;
  } else if (iValue.rfind("select:", 0) == 0) {
    oKind = akDropDownList;
    // 7 is the length of "select:".
    oValues = SplitByRegEx(";", iValue.substr(7));
  } else if (!iValue.empty()) {
    oKind = akDropDown;
    oValues = SplitByRegEx(";", iValue);
  } else {
    oKind = akSingleLine;
  }
}

void LoadStandardAttributes(const TRef<IInstanceData>& iInstance, const TRef<IStandardAttributeList>& iList) {
  if (!iInstance || !iList) return;
  std::string file = GetStandardAttributesFile(iInstance);
  std::error_code ec;
  if (std::filesystem::exists(file, ec)) {
    try {
      iList->LoadFromFile(file);
    } catch (const std::exception&) {
      // A damaged file: the program starts with what was read before the error.
    }
    // An existing file settles the matter even when reading it failed; the older section is not
    // mixed in.
    return;
  }
  TRef<IConfiguration> config = iInstance->GetConfig();
  if (!config) return;
  TRef<IConfigValues> lines = config->ReadSectionValues("gui", "Attributes");
  if (!lines) return;
  {
    // One update around the whole loop, so the list is changed as a single step.
    TUpdateScope update(*iList);
    const int32_t count = lines->GetCount();
    for (int32_t i = 0; i < count; ++i) {
      TRef<TStandardAttribute> attribute = CreateObject<TStandardAttribute>(iInstance);
      TAttributeKind kind = akSingleLine;
      std::vector<std::string> values;
      ParseLegacyStandardAttribute(lines->GetValueFromIndex(i), kind, values);
      attribute->SetName(lines->GetName(i));
      attribute->SetKind(kind);
      for (const std::string& value : values) attribute->GetValues()->Add(value);
      iList->Add(TRef<IInterface>(static_cast<IStandardAttribute*>(attribute.get())));
    }
  }
}

void SaveStandardAttributes(const TRef<IInstanceData>& iInstance, const TRef<IStandardAttributeList>& iList) {
  // The file comes first: if saving throws, the older section is not erased and its entries are
  // still there for the next load.
  iList->SaveToFile(GetStandardAttributesFile(iInstance));
  if (TRef<IConfiguration> config = iInstance->GetConfig()) config->EraseSection("gui", "Attributes");
}

}  // namespace tessaron
