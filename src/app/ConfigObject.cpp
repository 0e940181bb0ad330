/*
 * Ties the enabled and active flags to the activation hooks and converts the persistent fields to
 * and from key/value text. Both setters change their flag inside an update and leave the hook call
 * to RunStateHook, which turns an exception into a false result. XML, storage and copying share
 * the two conversion methods, so a new field kind needs a case in both switches.
 */
#include "app/ConfigObject.h"

#include "app/InstanceHelpers.h"
#include "framework/TextFormat.h"
#include "framework/ConfigStringList.h"
#include "framework/Enum.h"
#include "framework/PersistentStorage.h"
#include "framework/TimeHelpers.h"
#include "framework/UpdateScope.h"
#include "interfaces/Exceptions.h"
#include "interfaces/InstanceData.h"

namespace tessaron {

namespace {

using K = TPersistentKind;

}  // namespace

TConfigObject::TConfigObject(const TRef<IInstanceData>& iInstance) : TPersistentListItem(iInstance) {}

bool TConfigObject::GetEnabled() {
  return LockedRead(*this, [&] { return fEnabled; });
}

bool TConfigObject::GetActive() {
  return LockedRead(*this, [&] { return fActive; });
}

bool TConfigObject::IsWorking() {
  return LockedRead(*this, [&] { return fActive && fEnabled; });
}

// Callers that change a flag do so before this call, so the hook already sees the new state, and
// they restore it when the result is false.
bool TConfigObject::RunStateHook(bool iActivate) {
  try {
    if (iActivate) {
      DoActivate();
      fFailure.clear();
    } else {
      DoDeactivate();
    }
    return true;
  } catch (const std::exception& e) {
    std::string caption;
    // DoGetCaption is virtual and may raise as well; the error is then logged with an empty name
    // instead of the original message being lost.
    try {
      caption = DoGetCaption();
    } catch (...) {
    }
    // Only a failed activation is remembered for GetFailure; a failed deactivation shows up in the
    // log and the return value alone.
    if (iActivate) fFailure = e.what();
    std::string text = FormatMessageText("Error (de-)activating object \"%s\": %s", {caption, std::string(e.what())});
    // An object without an instance has nowhere to log to, so the text is dropped there.
    if (fInstance) {
      Log(lcError, text);
      if (fInstance->GetOptions().Contains(goDebugMode)) SaveBugReport(fInstance);
    }
    return false;
  }
}

void TConfigObject::SetActive(bool iValue) {
  LockedUpdate(*this, [&] {
    if (iValue == fActive) return;
    fActive = iValue;
    // The hook runs only if the other flag is already set. With fEnabled false, SetActive(true)
    // just stores the flag, and a later SetEnabled(true) calls DoActivate. On failure the method
    // returns before the change bit is set, because the state is the same as before.
    if (fEnabled && !RunStateHook(iValue)) {
      fActive = !iValue;
      return;
    }
    fChanged |= CONFIG_CHANGE_STATE;
  });
}

void TConfigObject::SetEnabled(bool iValue) {
  LockedUpdate(*this, [&] {
    if (iValue == fEnabled) return;
    fEnabled = iValue;
    // The rollback works in both directions: if DoDeactivate raises while disabling, fEnabled
    // returns to true and the object still counts as working.
    if (fActive && !RunStateHook(iValue)) {
      fEnabled = !iValue;
      return;
    }
    fChanged |= CONFIG_CHANGE_STATE;
  });
}

TRef<IConfigValues> TConfigObject::GetConfig() {
  return LockedRead(*this, [&] { return SaveToConfigValues(); });
}

void TConfigObject::SetConfig(const TRef<IConfigValues>& iConfig) {
  LockedUpdate(*this, [&] {
    // A nil configuration changes nothing.
    if (iConfig) LoadFromConfigValues(iConfig);
  });
}

std::string TConfigObject::GetCaption() {
  return LockedRead(*this, [&] { return DoGetCaption(); });
}

std::string TConfigObject::GetFailure() {
  return LockedRead(*this, [&] { return fFailure; });
}

std::string TConfigObject::DoGetCaption() { return GetObjectClassDescription(); }

TRef<IConfigValues> TConfigObject::SaveToConfigValues() {
  TRef<IConfigValues> values(new TConfigStringList());
  // Asked once per pass, so all durations of one set of values are written in the same form;
  // LoadFromConfigValues asks the same question before parsing them.
  const bool compat = UseCompat3xDurations();
  for (const TFieldInfo& f : GetPersistentFieldList().Fields()) {
    const PersistentAttribute& a = f.Attribute;
    const TFieldAccessor& x = *f.Field;
    switch (a.Kind) {
      case K::String: values->WriteString(a.Key, x.GetText(*this)); break;
      case K::Integer: values->WriteInteger(a.Key, x.GetInteger(*this)); break;
      // The cast to float limits the stored value to about seven significant digits, even if the
      // field holds a double.
      case K::Float: values->WriteFloat(a.Key, float(x.GetFloat(*this))); break;
      case K::Boolean:
      case K::OnOff: values->WriteOnOff(a.Key, x.GetBoolean(*this)); break;
      case K::Enum: values->WriteString(a.Key, EnumValueToKey(*f.EnumType, x.GetOrdinal(*this))); break;
      // This kind gets the whole value list and no key of its own, as the helper writes the
      // entries itself; EnumSetList below packs the set into one text under a.Key.
      case K::EnumSet: EnumSetToConfigValues(*f.EnumType, x.GetBits(*this), values); break;
      case K::EnumSetList: values->WriteString(a.Key, EnumSetToText(*f.EnumType, x.GetBits(*this))); break;
      case K::DateTime: values->WriteString(a.Key, FormatISODateTime(true, x.GetFloat(*this))); break;
      case K::Time: values->WriteString(a.Key, FormatDateTimeEx("hh:nn:ss", x.GetFloat(*this))); break;
      case K::TimeValue: values->WriteString(a.Key, FormatSerializedDuration(compat, x.GetFloat(*this))); break;
      case K::Password: values->WritePassword(a.Key, x.GetText(*this)); break;
      // These kinds have no form as a single value and are skipped here and when loading, so they
      // do not travel with GetConfig or the stored forms built on it.
      case K::Strings:
      case K::StringsMap:
      case K::Serializable: break;
    }
  }
  return values;
}

void TConfigObject::LoadFromConfigValues(const TRef<IConfigValues>& iValues) {
  const bool compat = UseCompat3xDurations();
  for (const TFieldInfo& f : GetPersistentFieldList().Fields()) {
    const PersistentAttribute& a = f.Attribute;
    const TFieldAccessor& x = *f.Field;
    switch (a.Kind) {
      case K::String: x.SetText(*this, iValues->ReadString(a.Key, x.GetText(*this))); break;
      // The present value serves as the fallback, so a missing key writes the same number back.
      case K::Integer: x.SetInteger(*this, iValues->ReadInteger(a.Key, x.GetInteger(*this))); break;
      case K::Float: x.SetFloat(*this, iValues->ReadFloat(a.Key, float(x.GetFloat(*this)))); break;
      case K::Boolean:
      case K::OnOff: x.SetBoolean(*this, iValues->ReadOnOff(a.Key, x.GetBoolean(*this))); break;
      case K::Enum: {
        int ordinal = 0;
        if (EnumKeyToValue(*f.EnumType, iValues->ReadString(a.Key, a.DefaultText), ordinal))
          x.SetOrdinal(*this, ordinal);
        break;
      }
      case K::EnumSet: x.SetBits(*this, EnumSetFromConfigValues(*f.EnumType, iValues, x.GetBits(*this))); break;
      case K::EnumSetList: {
        std::string text = iValues->ReadString(a.Key, "");
        x.SetBits(*this, EnumSetFromText(*f.EnumType, text, x.GetBits(*this)));
        break;
      }
      case K::DateTime:
        // A missing key reads as empty text; the parser is given the present value to fall back
        // on.
        x.SetFloat(*this, ParseISODateTime(iValues->ReadString(a.Key, ""), x.GetFloat(*this)));
        break;
      case K::Time:
        x.SetFloat(*this, ParseISOTime(iValues->ReadString(a.Key, ""), x.GetFloat(*this)));
        break;
      case K::TimeValue:
        x.SetFloat(*this, ParseSerializedDuration(compat, iValues->ReadString(a.Key, ""), x.GetFloat(*this)));
        break;
      case K::Password: x.SetText(*this, iValues->ReadPassword(a.Key, x.GetText(*this))); break;
      case K::Strings:
      case K::StringsMap:
      case K::Serializable: break;
    }
  }
}

void TConfigObject::SaveFieldsToXML(const TRef<ISXMLNode>& iNode, uint32_t iFilter) {
  TRef<IConfigValues> values = SaveToConfigValues();
  const int32_t count = values->GetCount();
  // Each value becomes a child element named after its key, which is the shape LoadFieldsFromXML
  // reads back.
  for (int32_t i = 0; i < count; ++i) iNode->AddChild(values->GetName(i), values->GetValueFromIndex(i));
}

void TConfigObject::LoadFieldsFromXML(const TRef<ISXMLNode>& iNode) {
  // Collects the elements as "name=text" lines first, so that XML goes through the same
  // conversions as SetConfig.
  TRef<IConfigValues> values(new TConfigStringList());
  TRef<ISXMLNodeList> children = iNode->GetChildNodes();
  const int32_t count = children->GetCount();
  for (int32_t i = 0; i < count; ++i) {
    TRef<ISXMLNode> child = children->GetItem(i);
    std::string text;
    try {
      text = child->GetNodeText();
    } catch (const Exception&) {
      // An element with nested content is no configuration value.
      continue;
    }
    values->Add(child->GetNodeName() + "=" + text);
  }
  LoadFromConfigValues(values);
}

TRef<IPersistentObject> TConfigObject::SaveFieldsToStorage(uint32_t iFilter) {
  TRef<IPersistentObject> node = MakeRef<TPersistentObject>();
  std::string classID = GetObjectClassID();
  // Records the class beside the values. When loading, "Type" arrives as one more key and has no
  // effect unless a persistent field uses that key.
  if (!classID.empty()) node->SetString("Type", classID);
  TRef<IConfigValues> values = SaveToConfigValues();
  const int32_t count = values->GetCount();
  for (int32_t i = 0; i < count; ++i) node->SetString(values->GetName(i), values->GetValueFromIndex(i));
  return node;
}

void TConfigObject::LoadFieldsFromStorage(const TRef<IPersistentObject>& iNode) {
  TRef<IConfigValues> values(new TConfigStringList());
  if (iNode) {
    TRef<IStrings> names = iNode->GetNames();
    const int32_t count = names->GetCount();
    for (int32_t i = 0; i < count; ++i) {
      std::string name = names->GetItem(i);
      TRef<IPersistentStorage> value = iNode->GetValue(name);
      // Only string entries can be configuration values; nested objects and other types are left
      // out.
      if (value && value->GetType() == ptString) values->Add(name + "=" + value->AsString()->GetValue());
    }
  }
  LoadFromConfigValues(values);
}

void TConfigObject::AssignData(const TRef<ISerializable>& iSource, bool iCopy) {
  TPersistentListItem::AssignData(iSource, iCopy);
  // The copy goes by key through text, so the source may be of another class: keys unknown to this
  // object are ignored. The identity check keeps an object from being reloaded from itself.
  if (TRef<IConfigObject> source = Supports<IConfigObject>(iSource))
    if (!SameObject(source, TRef<IConfigObject>(this))) LoadFromConfigValues(source->GetConfig());
}

void TConfigObject::IncUpdateState() {
  TPersistentListItem::IncUpdateState();
  // The restart calls the hooks directly and leaves both flags alone, so it marks no state change.
  // DoActivate runs only if DoDeactivate succeeded, which avoids starting on top of something half
  // stopped.
  if (fActive && fEnabled && (fChanged & CONFIG_CHANGE_VALUES) != 0) {
    // A restart that fails leaves the object as the failing hook left it;
    // the error is in the system log.
    if (RunStateHook(false)) RunStateHook(true);
  }
}

void TConfigObject::BeforeDestruction() {
  // Done here and not in the destructor, because by the time a base class destructor runs, the
  // virtual call would no longer reach a descendant's DoDeactivate. An error from the hook is
  // logged and destruction goes on.
  if (fActive && fEnabled) {
    fActive = false;
    RunStateHook(false);
  }
  TPersistentListItem::BeforeDestruction();
}

}  // namespace tessaron
