// TBaseAction: the base of every action class.
//
// An action is a persistent list item (element "Action", attribute "Class"
// with the class ID) with the fields "Title", "TimeOffset" (seconds),
// "UseVariables" and "Playlist" (the target playback control from 0; -1:
// the caller's default).  Execute runs the subclass's DoExecute inside one
// update of the action; errors pass on to the caller.  Every action class
// has the class type description "Action".
#pragma once

#include <cstdint>
#include <string>

#include "framework/PersistentListItem.h"
#include "framework/UpdateScope.h"
#include "interfaces/Actions.h"
#include "interfaces/Engine.h"
#include "interfaces/InstanceData.h"

namespace tessaron {

class TBaseAction : public TPersistentListItem, public virtual IAction {
  TESSARON_PERSISTENT_FIELDS(TBaseAction, TPersistentListItem,
                             PersistentField(&TBaseAction::fTitle, PersistentStringAttribute("Title", "")),
                             PersistentField(&TBaseAction::fTimeOffset, PersistentIntegerAttribute("TimeOffset", 0)),
                             PersistentField(&TBaseAction::fUseVariables,
                                             PersistentBooleanAttribute("UseVariables", false)),
                             PersistentField(&TBaseAction::fPlaylist, PersistentIntegerAttribute("Playlist", -1)));
  TESSARON_XML_NODE_NAME("Action");

 public:
  explicit TBaseAction(const TRef<IInstanceData>& iInstance);

  static std::string GetClassTypeDescription(const TInstanceObjectClass& iClass);

  // IAction
  // The class description; subclasses add their data.
  std::string GetCaption() override;
  void Execute(int32_t iPlaylist, int32_t iTimeOffset) override;
  std::string GetTitle() override;
  void SetTitle(const std::string& iValue) override;
  int32_t GetTimeOffset() override;
  void SetTimeOffset(int32_t iValue) override;
  bool GetUseVariables() override;
  void SetUseVariables(bool iValue) override;
  int32_t GetPlaylist() override;
  void SetPlaylist(int32_t iValue) override;
  TRef<IAction> CloneAsAction() override;

  // The number of the playback control the action targets: "Playlist", or
  // iDefaultPlaylist when that is -1.  Raises "No engine attached to
  // instance." without an engine and "Invalid playlist %d" for a number at or
  // beyond the engine's playback-control count.
  int32_t GetPlaybackControlNumber(int32_t iDefaultPlaylist);
  // With "UseVariables" set: iText with its placeholders expanded for no
  // item at the instance's corrected time plus iTimeOffset + "TimeOffset"
  // seconds; else iText unchanged.
  std::string ExpandVariables(const std::string& iText, int32_t iTimeOffset);

 protected:
  virtual void DoExecute(int32_t iPlaylist, int32_t iTimeOffset) = 0;

  // The instance's engine; "No engine attached to instance." without one.
  TRef<IEngine> GetEngine();
  // The playback control the action targets (numbered as
  // GetPlaybackControlNumber says).  An engine that answers no control for a
  // valid number fails the action with "Playlist %d cannot be controlled",
  // so that it never passes as done.
  TRef<IPlaybackControl> GetPlaybackControl(int32_t iDefaultPlaylist);
  // Puts iItem into the target at its next index (0 when that is negative),
  // reading the index and inserting inside one update of the target, so the
  // position cannot move in between; with iPlay it then fades to the next
  // item when a player was active, else starts automation playback, still
  // inside the update.
  static void InsertIntoPlaybackControl(const TRef<IPlaybackControl>& iTarget, const TRef<IPlaylistItem>& iItem,
                                        bool iPlay);
  // The same for every entry of iPlaylist, with their metadata.
  static void InsertListIntoPlaybackControl(const TRef<IPlaybackControl>& iTarget, const TRef<IPlaylist>& iPlaylist,
                                            bool iPlay);
  // Fades to the next item when a player was active, else starts automation playback.
  static void StartAutomationPlayback(const TRef<IPlaybackControl>& iTarget, bool iWasPlayerActive);

  // Inside one update: stores iValue with all change bits when it differs.
  template <class V>
  void WriteLocked(V& ioField, const V& iValue) {
    TUpdateScope update(*this);
    if (!(ioField == iValue)) {
      ioField = iValue;
      MarkAllChanged();
    }
  }

  std::string fTitle;
  int32_t fTimeOffset = 0;
  bool fUseVariables = false;
  int32_t fPlaylist = -1;
};

}  // namespace tessaron
