// Actions and action lists: small persistent command objects, run in order
// on the caller's thread or, as a copy, on the instance's asynchronous
// worker.  Items hold two of these lists (start and stop actions); events,
// buttons and the standard occasions of the instance hold others.
#pragma once

#include <cstdint>
#include <string>

#include "interfaces/EnumTypes.h"
#include "interfaces/Lists.h"
#include "interfaces/Types.h"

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

// ---- The core actions ----------------------------------------------------------

// An action holding one data text (serial data, a command, a file name).
class IBaseStringAction : public virtual IInterface {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{67866AC5-55D3-48E8-99BA-894E40B76E41}");
  virtual std::string GetData() = 0;
  // The label editors show for the data (translated).
  virtual std::string GetDataCaption() = 0;
  virtual void SetData(const std::string& iValue) = 0;
};

// Sends its data to a serial port ("ComPortSend").
class IComPortAction : public virtual IBaseStringAction {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{542AE19B-63BA-4754-A048-D0A4B2BAEE89}");
  virtual std::string GetPort() = 0;
  virtual void SetPort(const std::string& iValue) = 0;
};

// Hands its data to the remote controller as a text command ("ExecuteCommand").
class IExecuteCommandAction : public virtual IBaseStringAction {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{2E60CD79-BAF7-4DB0-A5DA-3386332E05F5}");
};

// An action whose data is a file name.
class IBaseFileAction : public virtual IBaseStringAction {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{91C470E8-D1A1-4BB0-9EBC-38701381B3C8}");
  // The filter text of the file dialog editors offer.
  virtual std::string GetFilter() = 0;
};

// An action on a URL with the title of the item it makes.
class IURLAction : public virtual IAction {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{E188EA6F-7D4E-41CF-A616-983BC45C4825}");
  virtual std::string GetURL() = 0;
  virtual void SetURL(const std::string& iValue) = 0;
  virtual std::string GetItemTitle() = 0;
  virtual void SetItemTitle(const std::string& iValue) = 0;
};

// Plays or inserts a stream; a duration of 0 makes an endless stream item.
class IStreamAction : public virtual IURLAction {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{94B686F1-CF49-4F39-8A30-40F5ECE88467}");
  virtual TTimeValue GetDuration() = 0;
  virtual void SetDuration(TTimeValue iValue) = 0;
};

// Runs a nested action list.
class IActionListAction : public virtual IInterface {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{F112044C-B02F-4F02-882B-C21A7BC7FACF}");
  // The nested list itself (not a copy).
  virtual TRef<IActionList> GetActionList() = 0;
};

// The placeholder action that does nothing.
class IDummyAction : public virtual IInterface {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{19B89599-B14A-4547-B476-F56F017FEF55}");
};

// An action on one of the instance's databases.
class IDatabaseAction : public virtual IAction {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{1349B914-CB5D-4795-8D32-2FDDA2457541}");
  // The database's unique ID.
  virtual std::string GetDatabaseID() = 0;
  virtual void SetDatabaseID(const std::string& iValue) = 0;
  virtual int32_t GetSubPlaylist() = 0;
  virtual void SetSubPlaylist(int32_t iValue) = 0;
};

// An action on the program's own music database; no operations of its own.
class IDBAction : public virtual IDatabaseAction {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{7D0C2E11-5A4B-4C83-9E0F-2B61D84A7C35}");
};

// Fills the coming hours of the own database's playlists from the hour
// templates assigned to them.
class IDBGeneratePlaylistsAction : public virtual IDBAction {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{22EA6D74-934C-43C5-B3D0-50F7475FCDA9}");
  virtual int32_t GetHours() = 0;
  virtual void SetHours(int32_t iValue) = 0;
  virtual bool GetIncludeCurrent() = 0;
  virtual void SetIncludeCurrent(bool iValue) = 0;
  virtual bool GetOverwrite() = 0;
  virtual void SetOverwrite(bool iValue) = 0;
};

// How a database hour playlist is fetched and placed.
TESSARON_ENUM(TPlaylistActionOption, "pao", paoNextPlaylist, paoFixedTime, paoSoftFixedTime, paoFixedTimeDummy,
              paoErrorIfEmpty);
TESSARON_ENUM_CAPTIONS(TPlaylistActionOption, "Load the playlist for the next hour (instead of the current hour)",
                       "Set fixed time on first element", "Use soft fixed time",
                       "Use an extra Dummy element for fixed time", "Report an error if the playlist is empty");
using TPlaylistActionOptions = TSet<TPlaylistActionOption>;

class IDatabasePlaylistAction : public virtual IDatabaseAction {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{3F876514-C2B0-4FCF-9687-2EE08132AAD9}");
  virtual TPlaylistActionOptions GetPlaylistOptions() = 0;
  virtual void SetPlaylistOptions(TPlaylistActionOptions iValue) = 0;
};

// Downloads a file by HTTP or FTP.
class IDownloadFileAction : public virtual IAction {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{6F4F14E0-CC8F-4AE8-81F1-D8CB79613B1E}");
  virtual std::string GetURL() = 0;
  virtual void SetURL(const std::string& iValue) = 0;
  virtual std::string GetLocalFilename() = 0;
  virtual void SetLocalFilename(const std::string& iValue) = 0;
  virtual std::string GetUser() = 0;
  virtual void SetUser(const std::string& iValue) = 0;
  virtual std::string GetPassword() = 0;
  virtual void SetPassword(const std::string& iValue) = 0;
};

}  // namespace tessaron
