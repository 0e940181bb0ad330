// Commands to other instances over their HTTP remote control (POST
// "/execute" with "command"): the action "RESTExecuteCommand", the text
// command "RPC <url> <command>" and the script function RESTExecuteCommand.
//
// The RPC command is heard on the dispatcher's thread but sent from a
// request thread, so the dispatcher never waits for another computer.  The
// commands to one target are sent one after another in the order they were
// given, by one thread per target that ends when its queue is empty (a
// target that does not answer holds up only its own commands); its
// failure goes to the system log ("Error executing REST command to %s:
// %s", the URL without password).  The action and the script function wait
// for the answer on their own threads and raise its failure.
//
// TRESTModule ("REST Remote Control") registers the REST remote, the
// command, status and playlist plug-ins, the action and the script function.
#pragma once

#include <memory>
#include <string>

#include "app/BaseModule.h"
#include "framework/MessageQueue.h"
#include "model/BaseAction.h"
#include "scripting/ScriptingModule.h"

namespace tessaron {

// Posts "command" = iCommand to "/execute" of iURL's host and port (user
// information of iURL answers Basic authentication); waits for the answer.
// Raises EHTTPError (no answer, 401, 404, 500, ...) or EMessage (an address
// that is no web address).
void SendRESTCommand(const TRef<IInstanceData>& iInstance, const std::string& iURL, const std::string& iCommand);

class IRESTAction : public virtual IAction {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{32416ABE-A7B6-4A13-95FC-E2DFDBD6B03D}");
  virtual std::string GetHostname() = 0;
  virtual void SetHostname(const std::string& iValue) = 0;
  virtual int32_t GetPort() = 0;
  virtual void SetPort(int32_t iValue) = 0;
  virtual std::string GetUser() = 0;
  virtual void SetUser(const std::string& iValue) = 0;
  virtual std::string GetPassword() = 0;
  virtual void SetPassword(const std::string& iValue) = 0;
};

class IRESTExecuteCommandAction : public virtual IRESTAction {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{72CF5262-D1D9-4CF2-B546-ABD7837393A6}");
  virtual std::string GetCommand() = 0;
  virtual void SetCommand(const std::string& iValue) = 0;
};

class TBaseRESTAction : public TBaseAction, public virtual IRESTAction {
  TESSARON_PERSISTENT_FIELDS(TBaseRESTAction, TBaseAction,
                             PersistentField(&TBaseRESTAction::fHostname, PersistentStringAttribute("Host", "")),
                             PersistentField(&TBaseRESTAction::fPort, PersistentIntegerAttribute("Port", 9300)),
                             PersistentField(&TBaseRESTAction::fUser, PersistentStringAttribute("User", "")),
                             PersistentField(&TBaseRESTAction::fPassword, PersistentPasswordAttribute("Password", "")));

 public:
  using TBaseAction::TBaseAction;
  std::string GetHostname() override { return GetLocked(fHostname); }
  void SetHostname(const std::string& iValue) override { WriteLocked(fHostname, iValue); }
  int32_t GetPort() override { return GetLocked(fPort); }
  void SetPort(int32_t iValue) override { WriteLocked(fPort, iValue); }
  std::string GetUser() override { return GetLocked(fUser); }
  void SetUser(const std::string& iValue) override { WriteLocked(fUser, iValue); }
  std::string GetPassword() override { return GetLocked(fPassword); }
  void SetPassword(const std::string& iValue) override { WriteLocked(fPassword, iValue); }

 protected:
  // "http://user:password@host:port" (user information percent-encoded).
  std::string ServerURL();

  std::string fHostname;
  int32_t fPort = 9300;
  std::string fUser;
  std::string fPassword;
};

class TRESTExecuteCommandAction : public TBaseRESTAction, public virtual IRESTExecuteCommandAction {
  TESSARON_PERSISTENT_FIELDS(TRESTExecuteCommandAction, TBaseRESTAction,
                             PersistentField(&TRESTExecuteCommandAction::fCommand, PersistentStringAttribute("Command", "")));

 public:
  TESSARON_CLASS_ATTRIBUTES(TRESTExecuteCommandAction, .ID = "RESTExecuteCommand",
                            .Description = "Execute command via REST", .Category = "REST");
  using TBaseRESTAction::TBaseRESTAction;
  std::string GetCommand() override { return GetLocked(fCommand); }
  void SetCommand(const std::string& iValue) override { WriteLocked(fCommand, iValue); }

 protected:
  void DoExecute(int32_t iPlaylist, int32_t iTimeOffset) override;

  std::string fCommand;
};

class TRESTScriptPlugin : public TBaseScriptPlugin {
 public:
  using TBaseScriptPlugin::TBaseScriptPlugin;
  void OnCreate(const TRef<IScript>&) override {}
  // "procedure RESTExecuteCommand(iURL, iCommand: string);".
  void OnCompile(const TRef<IScript>& iScript) override;
  void Finalize() override {}
};

class TRESTModule : public TBaseModule {
 public:
  using TBaseModule::TBaseModule;
  std::string GetDescription() override;
  void Initialize() override;
  void Finalize() override;

 private:
  void HandleControllerMessage(const TRef<IBaseMessage>& iMessage);
  struct TRPCQueues;
  std::shared_ptr<TRPCQueues> fRPC;
  std::unique_ptr<TMessageQueue> fControllerQueue;
  TRef<IObservable> fController;
};

}  // namespace tessaron
