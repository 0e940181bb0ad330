// The actions holding one data text: serial sends, text commands, and the
// file and playlist-file actions.
//
// The data is written after the inherited fields as a child element the
// class names ("Data", "Command", "Filename"), always, also when empty; it
// is read from the last child element of that name (none: empty), and
// under the same key in the key/value form.
#pragma once

#include <cstdint>
#include <string>

#include "interfaces/Engine.h"
#include "interfaces/Playlist.h"
#include "model/BaseAction.h"

namespace tessaron {

// The bytes a serial data text stands for: the text in Windows-1252; after a
// leading "$" pairs of hexadecimal digits (a last single digit is dropped, a
// pair that is no number raises EConvertError), after "$$" the rest as it is.
std::string ComPortDataToBytes(const std::string& iData);

class TBaseStringAction : public TBaseAction, public virtual IBaseStringAction {
 public:
  using TBaseAction::TBaseAction;

  // IAction: "%s (%s)" with the description and the data.
  std::string GetCaption() override;

  // IBaseStringAction
  std::string GetData() override { return GetLocked(fData); }
  std::string GetDataCaption() override;
  void SetData(const std::string& iValue) override { WriteLocked(fData, iValue); }

  // The element (and key) of the data.
  virtual std::string GetDataXMLNodeName() const { return "Data"; }

 protected:
  void LoadFieldsFromXML(const TRef<ISXMLNode>& iNode) override;
  void SaveFieldsToXML(const TRef<ISXMLNode>& iNode, uint32_t iFilter) override;
  void LoadFieldsFromStorage(const TRef<IPersistentObject>& iNode) override;
  TRef<IPersistentObject> SaveFieldsToStorage(uint32_t iFilter) override;
  void AssignData(const TRef<ISerializable>& iSource, bool iCopy) override;

  std::string fData;
};

class TComPortAction : public TBaseStringAction, public virtual IComPortAction {
  TESSARON_PERSISTENT_FIELDS(TComPortAction, TBaseStringAction,
                             PersistentField(&TComPortAction::fPort, PersistentStringAttribute("Port", "")));

 public:
  TESSARON_CLASS_ATTRIBUTES(TComPortAction, .ID = "ComPortSend", .Description = "Send data to serial port",
                            .Category = "Miscellaneous");
  using TBaseStringAction::TBaseStringAction;

  // "%s (%s, %s)" with the description, the port and the data.
  std::string GetCaption() override;
  std::string GetPort() override { return GetLocked(fPort); }
  void SetPort(const std::string& iValue) override { WriteLocked(fPort, iValue); }

 protected:
  // Sends the bytes of the data to the port (variables are not expanded).
  void DoExecute(int32_t iPlaylist, int32_t iTimeOffset) override;

 private:
  std::string fPort;
};

class TExecuteCommandAction : public TBaseStringAction, public virtual IExecuteCommandAction {
 public:
  TESSARON_CLASS_ATTRIBUTES(TExecuteCommandAction, .ID = "ExecuteCommand", .Description = "Execute command",
                            .Category = "Miscellaneous");
  using TBaseStringAction::TBaseStringAction;

  std::string GetDataCaption() override;
  std::string GetDataXMLNodeName() const override { return "Command"; }

 protected:
  // The expanded command goes to the remote controller.
  void DoExecute(int32_t iPlaylist, int32_t iTimeOffset) override;
};

class TBaseFileAction : public TBaseStringAction, public virtual IBaseFileAction {
 public:
  using TBaseStringAction::TBaseStringAction;

  std::string GetDataCaption() override;
  std::string GetDataXMLNodeName() const override { return "Filename"; }
  // "All files|*.*".
  std::string GetFilter() override;
};

// Actions that put a file's item into a playback control.
class TFileAction : public TBaseFileAction {
 public:
  using TBaseFileAction::TBaseFileAction;
  // The audio file filter of the instance.
  std::string GetFilter() override;
  // The item of the expanded file name, made with every file import task.
  TRef<IPlaylistItem> CreateFileItem(int32_t iTimeOffset);

 protected:
  // Whether the item starts playing after it was inserted.
  virtual bool StartsPlayback() const { return false; }
  // Puts the file's item at the target's next index.  The item is made
  // (the file read) before the target's update begins, so that no file is
  // read while the playback control is locked; its next index is read and
  // the item inserted inside that update.
  void DoExecute(int32_t iPlaylist, int32_t iTimeOffset) override;
};

class TPlayFileAction : public TFileAction {
 public:
  TESSARON_CLASS_ATTRIBUTES(TPlayFileAction, .ID = "PlayFile", .Description = "Play file", .Category = "File");
  using TFileAction::TFileAction;

 protected:
  bool StartsPlayback() const override { return true; }
};

class TInsertFileAction : public TFileAction {
 public:
  TESSARON_CLASS_ATTRIBUTES(TInsertFileAction, .ID = "InsertFile", .Description = "Insert file", .Category = "File");
  using TFileAction::TFileAction;
};

// Actions that load a playlist file into a playback control.
class TBasePlaylistAction : public TBaseFileAction {
 public:
  using TBaseFileAction::TBaseFileAction;
  // The playlist file filter of the instance.
  std::string GetFilter() override;
  // The playlist of the file the expanded file name names.
  TRef<IPlaylist> LoadPlaylistFile(int32_t iTimeOffset);
};

class TLoadPlaylistAction : public TBasePlaylistAction {
 public:
  TESSARON_CLASS_ATTRIBUTES(TLoadPlaylistAction, .ID = "LoadPlaylist", .Description = "Load playlist",
                            .Category = "Playlist");
  using TBasePlaylistAction::TBasePlaylistAction;

 protected:
  // The file is loaded first, then the target's entries become a copy of it.
  void DoExecute(int32_t iPlaylist, int32_t iTimeOffset) override;
};

class TLoadAndPlayPlaylistAction : public TBasePlaylistAction {
 public:
  TESSARON_CLASS_ATTRIBUTES(TLoadAndPlayPlaylistAction, .ID = "LoadAndPlayPlaylist",
                            .Description = "Load and play playlist", .Category = "Playlist");
  using TBasePlaylistAction::TBasePlaylistAction;

 protected:
  // Notes whether a player of the target is active, loads and assigns as
  // "LoadPlaylist", then fades to the next item or starts automation playback.
  void DoExecute(int32_t iPlaylist, int32_t iTimeOffset) override;
};

class TInsertPlaylistAction : public TBasePlaylistAction {
 public:
  TESSARON_CLASS_ATTRIBUTES(TInsertPlaylistAction, .ID = "InsertPlaylist", .Description = "Insert playlist",
                            .Category = "Playlist");
  using TBasePlaylistAction::TBasePlaylistAction;

 protected:
  // Inserts the file's entries with their metadata at the target's next
  // index, inside one update of the target.
  void DoExecute(int32_t iPlaylist, int32_t iTimeOffset) override;
};

class TInsertAndPlayPlaylistAction : public TBasePlaylistAction {
 public:
  TESSARON_CLASS_ATTRIBUTES(TInsertAndPlayPlaylistAction, .ID = "InsertAndPlayPlaylist",
                            .Description = "Insert and play playlist", .Category = "Playlist");
  using TBasePlaylistAction::TBasePlaylistAction;

 protected:
  // As "InsertPlaylist", then, still inside the update, fades to the next
  // item or starts automation playback.
  void DoExecute(int32_t iPlaylist, int32_t iTimeOffset) override;
};

class TAppendPlaylistAction : public TBasePlaylistAction {
 public:
  TESSARON_CLASS_ATTRIBUTES(TAppendPlaylistAction, .ID = "AppendPlaylist", .Description = "Append playlist",
                            .Category = "Playlist");
  using TBasePlaylistAction::TBasePlaylistAction;

 protected:
  // Appends the file's entries with their metadata to the target.
  void DoExecute(int32_t iPlaylist, int32_t iTimeOffset) override;
};

}  // namespace tessaron
