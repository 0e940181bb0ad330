// Modules: the objects that contribute everything beyond the framework and
// the instance by registering their classes with the factory; run modes.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "interfaces/Objects.h"
#include "interfaces/Strings.h"

namespace tessaron {

class INotificationScriptList;

class IModule : public virtual IUpdateObject {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{A55141AF-ED0A-4E0A-92EE-5803B5914C9F}");
  virtual std::string GetID() = 0;
  virtual std::string GetDescription() = 0;
  virtual std::string GetAuthor() = 0;
  virtual std::string GetVersion() = 0;
  // Text commands the module adds to the instance's command list.
  virtual TRef<IStrings> GetCommandList() = 0;
  // Registers the module's classes.
  virtual void Initialize() = 0;
  // Releases the module's hold on the instance.
  virtual void Finalize() = 0;
};

// The loaded modules in load order.
class IModuleList : public virtual IInterface {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{B97E6630-934F-4051-8847-5CA9FF2DEA95}");
  virtual void Add(const TRef<IModule>& iModule) = 0;
  virtual int32_t GetCount() = 0;
  virtual TRef<IModule> GetItem(int32_t iIndex) = 0;
};

// A run mode: its class ID is the mode name ("playout", "config", "db", ...).
// Registered with the factory under this interface; Run starts the mode and
// returns when it has ended.
class IMainWindowClass : public virtual IFactoryClass {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{F76F9028-2470-45B2-B210-94EC08C6B319}");
  // iFiles: the command line's file arguments, in order.
  virtual void Run(const TRef<IInstanceData>& iInstance, const TRef<IStrings>& iFiles) = 0;
};

// Module interfaces: other parts ask whether the module is loaded
// (FindModule) or reach its operations.  Markers without operations first.

// A module that is not listed among the missing ones when an installation
// goes without it (the database server and its network client).
class IHiddenModule : public virtual IModule {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{5D0C7E41-9B2F-4A63-8E1D-37C4B0A9F261}");
};
class IPlayoutModule : public virtual IModule {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{38BAEF03-145A-43F0-B2E6-B28059201154}");
};
class ILayoutSkinModule : public virtual IModule {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{8FFBF1ED-587B-4C25-84DB-00AE314ED34C}");
};
class IDBLiteModule : public virtual IModule {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{83A65DE0-A37E-4CC3-B041-26B58D22B933}");
};
class IDBServerModule : public virtual IModule {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{61EFA099-2707-47E0-B953-914EAAF41491}");
};
class IEventsModule : public virtual IModule {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{C22C9568-263C-4903-A53D-A5751DBE5B14}");
};
class IMultiInstanceModule : public virtual IModule {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{D6328BD3-06A8-4B24-940A-36DC3B4427F4}");
};
class IMixEditorModule : public virtual IInterface {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{653C59D7-F562-4CFC-81A4-9E954104E0B8}");
};
class IPlaylist;
// The mixdown module.
class IMixdownModule : public virtual IInterface {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{C61C8EFD-7535-48E3-A971-3A62A1599B66}");
  // Asks the user for the mixdown settings and mixes the playlist down to a file.
  virtual void MixdownPlaylistInteractive(const TRef<IPlaylist>& iPlaylist) = 0;
};

// Renders a playlist into one audio file with the settings the mixdown
// dialog keeps (category "preferences", section "Mixdown").
class IMixdownEngine : public virtual IInterface {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{FCE10939-25CB-4A92-8173-8941CE9A0FBA}");
  // Runs on the calling thread until the file is complete; raises when it
  // fails or is cancelled (nothing is left under the file's name then), or
  // while another mixdown of this engine runs.
  virtual void Mixdown(const TRef<IPlaylist>& iPlaylist, const std::string& iFilename) = 0;
  // Ends the running mixdown (from any thread); nothing when none runs.
  virtual void Cancel() = 0;
  // Percent of the time line rendered by the running or the last mixdown.
  virtual int32_t GetProgress() = 0;
};

// The scripting module.
class IScriptingModule : public virtual IInterface {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{18C5E1CB-273C-44EE-B9E9-02779A6EF0B9}");
  // Runs a script file synchronously on the calling thread; compile and run
  // errors pass to the caller. Never on the GUI thread: see StartScript.
  virtual void RunScript(const std::string& iFilename, const std::string& iParameters) = 0;
  // Hands a script file to the module's thread for scripts run on demand and
  // returns at once; the scripts run there one after another. A failure is
  // written to the system log and handed to iDone (on that thread), which
  // gets an empty text when the script ran through.
  virtual void StartScript(const std::string& iFilename, std::function<void(const std::string& iError)> iDone) = 0;
  // Stops every script run on demand: those running (on any thread) and
  // those waiting for their turn.
  virtual void StopScripts() = 0;
  // The configured notification scripts.
  virtual TRef<INotificationScriptList> GetNotificationScripts() = 0;
};

}  // namespace tessaron
