/*
 * Passes one active flag on to the configured objects in a list and converts the whole list to and
 * from sets of values. SetConfig creates each object through the factory, configures it and adds
 * it; the insert and delete handlers then keep its state in line with the list. Passive lists, as
 * made by CreateEmpty, hold objects without switching them.
 */
#include "app/ConfigObjectList.h"

#include "app/InstanceHelpers.h"
#include "framework/TextFormat.h"
#include "framework/ConfigStringList.h"
#include "framework/Translation.h"
#include "interfaces/Exceptions.h"
#include "interfaces/InstanceData.h"
#include "interfaces/Logger.h"

namespace tessaron {

TConfigObjectList::TConfigObjectList(const TRef<IInstanceData>& iInstance) : TPersistentList(iInstance) {}

TRef<IBaseList> TConfigObjectList::CreateEmpty() {
  TRef<IBaseList> list = TPersistentList::CreateEmpty();
  // Putting objects into the new list or taking them out must not start or stop them, as they may
  // still be at work elsewhere.
  if (auto* configList = dynamic_cast<TConfigObjectList*>(list.get())) configList->MakePassive();
  return list;
}

bool TConfigObjectList::GetActive() {
  return Reading([&] { return fActive; });
}

void TConfigObjectList::SetActive(bool iValue) {
  Reading([&] {
    if (iValue == fActive) return;
    fActive = iValue;
    // An object whose hook fails logs the error itself and raises nothing here, so the remaining
    // ones are still switched.
    for (const TRef<IInterface>& item : ItemList())
      if (TRef<IConfigObject> object = Supports<IConfigObject>(item)) object->SetActive(iValue);
  });
}

TRef<IConfigValuesList> TConfigObjectList::GetConfig() {
  return Reading([&] {
    TRef<TConfigStringListList> result = MakeRef<TConfigStringListList>();
    for (const TRef<IInterface>& item : ItemList()) {
      TRef<IConfigObject> object = Supports<IConfigObject>(item);
      if (!object) continue;
      TRef<IConfigValues> values = object->GetConfig();
      // An object without values still gets an entry, so that its type is kept and it can be
      // created again.
      if (!values) values = TRef<IConfigValues>(new TConfigStringList());
      std::string classID = object->GetObjectClassID();
      // This is the key SetConfig reads to choose the class.
      if (!classID.empty()) values->Insert(0, "Type=" + classID);
      result->Add(TRef<IInterface>(static_cast<IConfigValues*>(values.get())));
    }
    return TRef<IConfigValuesList>(result);
  });
}

void TConfigObjectList::SetConfig(const TRef<IConfigValuesList>& iConfig) {
  Updating([&] {
    // The old objects go before any new one is created, so a replacement does not compete with its
    // predecessor for the same resource. A nil configuration leaves the list empty.
    Clear();
    TRef<IFactory> factory = Service<IFactory>();
    TFactoryClassList classes;
    if (factory) classes = factory->GetClasses(GetItemGUID());
    const int32_t count = iConfig ? iConfig->GetCount() : 0;
    for (int32_t i = 0; i < count; ++i) {
      TRef<IConfigValues> values = iConfig->GetItem(i);
      if (!values) continue;
      // An entry without a type is accepted only if exactly one class is registered for the item
      // interface; with none or several the choice would be open, and an error is raised.
      std::string type = values->ReadString("Type", "");
      // Each entry has its own try block: if the second of three fails, it is logged and the list
      // ends up with the other two.
      try {
        TRef<IInterface> created;
        if (!type.empty())
          created = CreateFactoryObject(fInstance, classes, type);
        else if (classes.size() == 1 && classes.front())
          created = classes.front()->CreateInstance(fInstance);
        else
          throw Exception(Translate("Type is not specified."));
        TRef<IConfigObject> object = Supports<IConfigObject>(created);
        if (!object) throw EInvalidCast(FormatMessageText("Class %s makes no configured object", {type}));
        // Must come before Add, since adding to an active list activates the object, which should
        // start with its configured values and not its defaults.
        object->SetConfig(values);
        Add(TRef<IInterface>(object));
      } catch (const std::exception& e) {
        LogError(FormatMessageText(Translate("Error creating object %s: %s"), {type, e.what()}));
      }
    }
  });
}

void TConfigObjectList::AfterInsert(const TRef<IInterface>& iItem, const TRef<IInterface>& iMetadata,
                                    int32_t iIndex) {
  TPersistentList::AfterInsert(iItem, iMetadata, iIndex);
  if (fPassive) return;
  // The object takes on the list's state either way: an active object put into an inactive list is
  // deactivated.
  if (TRef<IConfigObject> object = Supports<IConfigObject>(iItem)) object->SetActive(fActive);
}

void TConfigObjectList::BeforeDelete(const TRef<IInterface>& iItem, const TRef<IInterface>& iMetadata, bool& ioAllow,
                                     bool iClearing, int32_t iIndex) {
  TPersistentList::BeforeDelete(iItem, iMetadata, ioAllow, iClearing, iIndex);
  // Checked after the inherited handler, which may refuse the deletion; an object that stays in
  // the list keeps running.
  if (fPassive || !ioAllow) return;
  if (TRef<IConfigObject> object = Supports<IConfigObject>(iItem)) object->SetActive(false);
}

void TConfigObjectList::LogError(const std::string& iText) {
  Log(lcError, iText);
}

}  // namespace tessaron
