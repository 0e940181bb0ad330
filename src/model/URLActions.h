// The actions on a URL: streams and network files put into a playback
// control, with the title of the item they make.
#pragma once

#include <cstdint>
#include <string>

#include "interfaces/PlaylistItem.h"
#include "model/BaseAction.h"

namespace tessaron {

class TBaseURLAction : public TBaseAction, public virtual IURLAction {
  TESSARON_PERSISTENT_FIELDS(TBaseURLAction, TBaseAction,
                             PersistentField(&TBaseURLAction::fURL, PersistentStringAttribute("URL", "")),
                             PersistentField(&TBaseURLAction::fItemTitle, PersistentStringAttribute("ItemTitle", "")));

 public:
  using TBaseAction::TBaseAction;

  std::string GetURL() override { return GetLocked(fURL); }
  void SetURL(const std::string& iValue) override { WriteLocked(fURL, iValue); }
  std::string GetItemTitle() override { return GetLocked(fItemTitle); }
  void SetItemTitle(const std::string& iValue) override { WriteLocked(fItemTitle, iValue); }

 protected:
  virtual bool StartsPlayback() const { return false; }
  // The item the action puts into the playback control.
  virtual TRef<IPlaylistItem> CreateURLItem(int32_t iTimeOffset) = 0;
  // Puts the item at the target's next index, inside one update of the
  // target; the play actions then fade to the next item when a player was
  // active, else start automation playback.
  void DoExecute(int32_t iPlaylist, int32_t iTimeOffset) override;

  std::string fURL;
  std::string fItemTitle;
};

class TBaseStreamAction : public TBaseURLAction, public virtual IStreamAction {
  TESSARON_PERSISTENT_FIELDS(TBaseStreamAction, TBaseURLAction,
                             PersistentField(&TBaseStreamAction::fDuration,
                                             PersistentTimeValueAttribute("Duration", 0)));

 public:
  using TBaseURLAction::TBaseURLAction;

  // "%s (%s)": the description and the item title, else the URL.
  std::string GetCaption() override;
  // A stream item of "Duration" (an endless one for 0) on the expanded URL,
  // titled "ItemTitle".
  TRef<IPlaylistItem> CreateStreamItem(int32_t iTimeOffset);
  TTimeValue GetDuration() override { return GetLocked(fDuration); }
  void SetDuration(TTimeValue iValue) override { WriteLocked(fDuration, iValue); }

 protected:
  TRef<IPlaylistItem> CreateURLItem(int32_t iTimeOffset) override { return CreateStreamItem(iTimeOffset); }

 private:
  double fDuration = 0;
};

class TPlayStreamAction : public TBaseStreamAction {
 public:
  TESSARON_CLASS_ATTRIBUTES(TPlayStreamAction, .ID = "PlayStream", .Description = "Play stream",
                            .Category = "Stream");
  using TBaseStreamAction::TBaseStreamAction;

 protected:
  bool StartsPlayback() const override { return true; }
};

class TInsertStreamAction : public TBaseStreamAction {
 public:
  TESSARON_CLASS_ATTRIBUTES(TInsertStreamAction, .ID = "InsertStream", .Description = "Insert stream",
                            .Category = "Stream");
  using TBaseStreamAction::TBaseStreamAction;
};

class TBaseNetworkFileAction : public TBaseURLAction {
 public:
  using TBaseURLAction::TBaseURLAction;
  // A file item (no import steps: the file manager fetches the file when it
  // plays) on the expanded URL, titled "ItemTitle".
  TRef<IPlaylistItem> DoGetItem(int32_t iTimeOffset);

 protected:
  TRef<IPlaylistItem> CreateURLItem(int32_t iTimeOffset) override { return DoGetItem(iTimeOffset); }
};

class TPlayNetworkFileAction : public TBaseNetworkFileAction {
 public:
  TESSARON_CLASS_ATTRIBUTES(TPlayNetworkFileAction, .ID = "PlayNetworkFile", .Description = "Play network file",
                            .Category = "Network file");
  using TBaseNetworkFileAction::TBaseNetworkFileAction;

 protected:
  bool StartsPlayback() const override { return true; }
};

class TInsertNetworkFileAction : public TBaseNetworkFileAction {
 public:
  TESSARON_CLASS_ATTRIBUTES(TInsertNetworkFileAction, .ID = "InsertNetworkFile",
                            .Description = "Insert network file", .Category = "Network file");
  using TBaseNetworkFileAction::TBaseNetworkFileAction;
};

}  // namespace tessaron
