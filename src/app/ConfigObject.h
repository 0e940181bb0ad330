// TConfigObject: the base of every object the user configures as one of
// several of its kind (remote controls, databases, log interfaces, encoder
// connections, plug-ins, tool windows, ...).
//
// - Enabled by the user (persistent on/off key "Enabled", default on),
//   activated by the program (not persistent).  It works only while both are
//   true: DoActivate runs on every step into working, DoDeactivate on every
//   step out of it.  A hook that raises rolls the flag back and is logged
//   ("Error (de-)activating object "%s": %s"); the caller never sees it,
//   and GetFailure tells it until a later step into working succeeds.
// - Its settings travel as configuration values built from its persistent
//   fields (GetConfig/SetConfig); the XML, key/value and copy forms all go
//   through them.
// - A change of a configured value (change bit CONFIG_CHANGE_VALUES) while it
//   works restarts it once, at the end of the outermost update.
// - Destroying a working object deactivates it first.
#pragma once

#include <cstdint>
#include <string>

#include "framework/PersistentListItem.h"
#include "interfaces/ConfigObjects.h"

namespace tessaron {

// Change bits of a configured object: the enabled/active state, and the
// values its setters change (the bit that restarts a working object).
constexpr uint32_t CONFIG_CHANGE_STATE = 0x00000002u;
constexpr uint32_t CONFIG_CHANGE_VALUES = 0x00000004u;

class TConfigObject : public TPersistentListItem,
                      public virtual IConfigObject,
                      public virtual IConfigObjectFailure {
  TESSARON_PERSISTENT_FIELDS(TConfigObject, TPersistentListItem,
                             PersistentField(&TConfigObject::fEnabled, PersistentOnOffAttribute("Enabled", true)));

 public:
  explicit TConfigObject(const TRef<IInstanceData>& iInstance);

  // IConfigObject
  bool GetEnabled() override;
  void SetEnabled(bool iValue) override;
  bool GetActive() override;
  void SetActive(bool iValue) override;
  TRef<IConfigValues> GetConfig() override;
  void SetConfig(const TRef<IConfigValues>& iConfig) override;
  std::string GetCaption() override;
  // IConfigObjectFailure
  std::string GetFailure() override;

  // Whether the object works now (active and enabled).
  bool IsWorking();

 protected:
  // The persistent fields as configuration values, in field order.
  virtual TRef<IConfigValues> SaveToConfigValues();
  // Sets the persistent fields from iValues; a missing key or a text that
  // does not convert leaves the field as it is.
  virtual void LoadFromConfigValues(const TRef<IConfigValues>& iValues);
  virtual void DoActivate() {}
  virtual void DoDeactivate() {}
  // The class description; descendants give a configured name.
  virtual std::string DoGetCaption();

  // The stored forms, through the configuration values.
  void LoadFieldsFromXML(const TRef<ISXMLNode>& iNode) override;
  void SaveFieldsToXML(const TRef<ISXMLNode>& iNode, uint32_t iFilter) override;
  void LoadFieldsFromStorage(const TRef<IPersistentObject>& iNode) override;
  TRef<IPersistentObject> SaveFieldsToStorage(uint32_t iFilter) override;
  // Copies another configured object's configuration values.
  void AssignData(const TRef<ISerializable>& iSource, bool iCopy) override;
  // The restart of a working object whose configured values changed.
  void IncUpdateState() override;
  void BeforeDestruction() override;

  // Marks CONFIG_CHANGE_VALUES (for setters of configured values, inside an update).
  void ConfigValuesChanged() { fChanged |= CONFIG_CHANGE_VALUES; }

  bool fEnabled = true;
  bool fActive = false;

 private:
  std::string fFailure;
  // Runs the hook for a step into or out of working; false when it raised
  // (then logged).
  bool RunStateHook(bool iActivate);
};

}  // namespace tessaron
