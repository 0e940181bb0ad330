// TActionList: an ordered list of actions (element "ActionList", files
// ".qxa"), run in order on the caller's thread or, as a copy, on the
// instance's asynchronous worker.
//
// Running: before any failure emergency actions (IEmergencyAction) are
// skipped; an action that fails is logged as an error ("Error executing
// action %s: %s") and from then on only emergency actions run.  A failure
// never reaches the caller of Execute.
//
// Loading: an entry element "Action" names its class by the attribute
// "Class"; an element of another name (older files) is an action of the
// class it names.  The encoder classes "EncoderLiveFeedEnable" and
// "EncoderLiveFeedDisable" load as "EncoderMicInputEnable" and
// "EncoderMicInputDisable".
#pragma once

#include <cstdint>
#include <string>

#include "framework/InstanceObject.h"
#include "framework/PersistentList.h"
#include "interfaces/Actions.h"
#include "interfaces/Runnable.h"

namespace tessaron {

class TActionList : public TPersistentList, public virtual IActionList {
  TESSARON_PERSISTENT_LIST_GUIDS(IActionList, IAction)
  TESSARON_XML_NODE_NAME("ActionList");

 public:
  TESSARON_CLASS_ATTRIBUTES(TActionList, .ID = "ActionList", .Description = "Action list");
  using TPersistentList::TPersistentList;

  // IActionList
  TRef<IAction> GetItem(int32_t iIndex) override;
  // Holds the list's read lock until the last action ran.
  void Execute(int32_t iPlaylist, int32_t iTimeOffset) override;
  // Copies the list (with deep copies of its actions) and hands the copy to
  // the instance's asynchronous worker; an empty list hands over nothing.
  void ExecuteAsync(int32_t iDefaultPlaylist, int32_t iTimeOffset) override;

 protected:
  std::string DoGetClassNameFromXML(const TRef<ISXMLNode>& iNode) override;
};

// Runs a copy of an action list on the instance's asynchronous worker.
class TActionRunner : public TInstanceObject, public virtual IRunnable {
 public:
  TActionRunner(const TRef<IInstanceData>& iInstance, const TRef<IActionList>& iActionList,
                int32_t iDefaultPlaylist, int32_t iTimeOffset);
  void Run() override;

 private:
  TRef<IActionList> fActionList;
  int32_t fDefaultPlaylist;
  int32_t fTimeOffset;
};

// The class ID an older file's name maps to (the encoder actions); others unchanged.
std::string MapLegacyActionClassID(const std::string& iClassID);

// A new, empty action list.
TRef<IActionList> CreateActionList(const TRef<IInstanceData>& iInstance);

}  // namespace tessaron
