// Actions and action lists: small persistent command objects, run in order
// on the caller's thread or, as a copy, on the instance's asynchronous
// worker.  Items hold two of these lists (start and stop actions); events,
// buttons and the standard occasions of the instance hold others.
#pragma once

#include <cstdint>
#include <string>

#include "interfaces/Lists.h"

namespace tessaron {

class IAction : public virtual IPersistentListItem {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{9B7C20A6-80BC-43AB-8508-B1F6ED98E38B}");

  // The class description, followed by the action's data.
  virtual std::string GetCaption() = 0;
  // iPlaylist: the playback control used when the action names none (-1).
  virtual void Execute(int32_t iPlaylist, int32_t iTimeOffset) = 0;
  virtual std::string GetTitle() = 0;
  virtual void SetTitle(const std::string& iValue) = 0;
  // Seconds added to the time used when variables are expanded.
  virtual int32_t GetTimeOffset() = 0;
  virtual void SetTimeOffset(int32_t iValue) = 0;
  virtual bool GetUseVariables() = 0;
  virtual void SetUseVariables(bool iValue) = 0;
  // The target playback control, from 0; -1 for the caller's default.
  virtual int32_t GetPlaylist() = 0;
  virtual void SetPlaylist(int32_t iValue) = 0;
  virtual TRef<IAction> CloneAsAction() = 0;
};

// An action that runs only after an earlier action of the same list failed.
class IEmergencyAction : public virtual IAction {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{C8FE9B7B-898B-4FDA-8A7C-82AEFEBC896E}");
};

// A persistent list of actions (element "ActionList").
class IActionList : public virtual IPersistentList {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{FAD87D2D-108D-4C0F-87EA-B949DB7DB0A6}");

  // Entry iIndex, under the list's read lock.
  virtual TRef<IAction> GetItem(int32_t iIndex) = 0;
  // Runs the actions in order on the calling thread.
  virtual void Execute(int32_t iPlaylist, int32_t iTimeOffset) = 0;
  // Runs a copy of the list on the instance's asynchronous worker.
  virtual void ExecuteAsync(int32_t iDefaultPlaylist, int32_t iTimeOffset) = 0;
};

}  // namespace tessaron
