// The items that play nothing: a break stops the automation where it stands
// (class ID "Break"), a command item sends its text command when the
// automation reaches it ("Command"), a dummy stands in for something with a
// duration only ("Dummy").
#pragma once

#include <string>

#include "interfaces/ItemKinds.h"
#include "model/PlaylistItem.h"

namespace tessaron {

class TBreakPlaylistItem : public TPlaylistItem, public virtual IBreakPlaylistItem {
 public:
  TESSARON_CLASS_ATTRIBUTES(TBreakPlaylistItem, .ID = "Break", .Description = "Automation Break Point");
  explicit TBreakPlaylistItem(const TRef<IInstanceData>& iInstance) : TPlaylistItem(iInstance) {
    fTitle = "BREAK";
    fItemType = pitBreak;
  }
};

class TCommandPlaylistItem : public TPlaylistItem, public virtual ICommandPlaylistItem {
  TESSARON_PERSISTENT_FIELDS(TCommandPlaylistItem, TPlaylistItem,
                             PersistentField(&TCommandPlaylistItem::fCommand,
                                             PersistentStringAttribute("Command", "")));

 public:
  TESSARON_CLASS_ATTRIBUTES(TCommandPlaylistItem, .ID = "Command", .Description = "Command");
  explicit TCommandPlaylistItem(const TRef<IInstanceData>& iInstance) : TPlaylistItem(iInstance) {
    fTitle = "COMMAND";
    fItemType = pitCommand;
    // Left out of backtiming.
    fTiming = timExcluded;
  }

  std::string GetCommand() override { return GetLocked(fCommand); }
  void SetCommand(const std::string& iValue) override { SetLocked(fCommand, iValue, ITEM_CHANGE_PROPERTIES); }

 protected:
  std::string fCommand;
};

class TDummyPlaylistItem : public TPlaylistItem, public virtual IDummyPlaylistItem {
 public:
  TESSARON_CLASS_ATTRIBUTES(TDummyPlaylistItem, .ID = "Dummy", .Description = "Dummy");
  explicit TDummyPlaylistItem(const TRef<IInstanceData>& iInstance);
  TPlaylistItemCapabilities GetCapabilities() override { return TPlaylistItemCapabilities() + picEditDuration; }
};

}  // namespace tessaron
