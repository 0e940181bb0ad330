#include "net/RESTCommands.h"

#include <deque>
#include <map>
#include <mutex>
#include <regex>

#include "framework/TextFormat.h"
#include "framework/TextHelpers.h"
#include "framework/Translation.h"
#include "interfaces/ConfigObjects.h"
#include "interfaces/Factory.h"
#include "interfaces/Scripting.h"
#include "net/ActionConfigForms.h"
#include "net/HTTPClient.h"
#include "net/RESTConfigForms.h"
#include "net/RESTPlugins.h"
#include "net/RESTRemote.h"
#include "scriptengine/ScriptEngine.h"

namespace tessaron {

void SendRESTCommand(const TRef<IInstanceData>& iInstance, const std::string& iURL, const std::string& iCommand) {
  const TURLParts parts = SplitURLCredentials(iURL);
  THTTPClientRequest request;
  request.Method = "POST";
  request.URL = URLWithQuery(URLWithPath(parts.URL, "/execute"), "");
  request.User = parts.User;
  request.Password = parts.Password;
  request.ContentType = "application/x-www-form-urlencoded";
  request.Body = iCommand.empty() ? std::string() : "command=" + PercentEncode(iCommand);
  SendHTTPRequest(iInstance, std::move(request));
}

std::string TBaseRESTAction::ServerURL() {
  std::string host, user, password;
  int32_t port;
  {
    TReadScope read(*this);
    host = fHostname;
    user = fUser;
    password = fPassword;
    port = fPort;
  }
  const std::string login = user.empty() ? std::string() : PercentEncode(user) + ":" + PercentEncode(password) + "@";
  return "http://" + login + host + ":" + std::to_string(port);
}

void TRESTExecuteCommandAction::DoExecute(int32_t, int32_t iTimeOffset) {
  SendRESTCommand(fInstance, ServerURL(), ExpandVariables(GetCommand(), iTimeOffset));
}

void TRESTScriptPlugin::OnCompile(const TRef<IScript>& iScript) {
  TRef<IInstanceData> instance = fInstance;
  iScript->AddFunction("procedure RESTExecuteCommand(iURL, iCommand: string);",
                       [instance](scriptengine::HostCall& c) { SendRESTCommand(instance, c.Str(0), c.Str(1)); });
}

// The RPC commands waiting for their target, per target address.
struct TRESTModule::TRPCQueues {
  // Commands waiting for one target beyond this are dropped (and reported):
  // a target that never answers must not gather commands without end.
  static constexpr size_t kLimit = 1000;
  std::mutex Lock;  // guards what follows; nothing is called under it
  std::map<std::string, std::deque<std::pair<std::string, std::string>>> Waiting;
  bool Closed = false;
};

std::string TRESTModule::GetDescription() { return Translate("REST Remote Control"); }

void TRESTModule::Initialize() {
  TBaseModule::Initialize();
  if (TRef<IFactory> factory = Service<IFactory>()) {
    factory->RegisterClass(IRemote::IID, ClassOf<TRESTRemote>().CreateAdapter(), 0);
    RegisterRESTForms(factory);
    RegisterRESTActionForm(factory);
    for (const TInstanceObjectClass* c : {&ClassOf<TExecuteCommandRESTPlugin>(), &ClassOf<TGeneralReadRESTPlugin>(),
                                          &ClassOf<TPlaylistReadRESTPlugin>()})
      factory->RegisterClass(IRESTPlugin::IID, c->CreateAdapter(), 0);
    factory->RegisterClass(IScriptPlugin::IID, ClassOf<TRESTScriptPlugin>().CreateAdapter(), 0);
    factory->RegisterClass(IAction::IID, ClassOf<TRESTExecuteCommandAction>().CreateAdapter(), 0);
  }
  fRPC = std::make_shared<TRPCQueues>();
  fController = Supports<IObservable>(fInstance ? fInstance->GetRemoteController() : TRef<IRemoteController>());
  fControllerQueue = std::make_unique<TDefaultMessageQueue>(fInstance, GetClassName());
  fControllerQueue->SetOnMessage([this](const TRef<IBaseMessage>& iMessage) { HandleControllerMessage(iMessage); });
  fControllerQueue->BeginObserve(fController);
}

void TRESTModule::Finalize() {
  if (fControllerQueue) fControllerQueue->EndObserve(fController);
  fControllerQueue.reset();
  fController = nullptr;
  if (fRPC) {
    // Commands not yet sent are not sent any more.
    std::lock_guard guard(fRPC->Lock);
    fRPC->Closed = true;
    for (auto& [target, commands] : fRPC->Waiting)
      while (commands.size() > 1) commands.pop_back();
  }
  // Commands still on their way end within their time-out.
  WaitForHTTPRequestThreads(uint32_t(DefaultHTTPTimeout) + 1000);
  TBaseModule::Finalize();
}

void TRESTModule::HandleControllerMessage(const TRef<IBaseMessage>& iMessage) {
  if (iMessage->GetMessageType() != "EXECUTE") return;
  static const std::regex rpcPattern("^RPC\\s+(\\S+)\\s+(.*)$");
  const std::string text = iMessage->GetData(0).AsString();
  std::smatch match;
  if (!std::regex_match(text, match, rpcPattern)) return;
  const std::string url = match[1].str(), command = match[2].str();
  // The target: the server's address, whatever login it is given.
  std::string target = url;
  try {
    target = SplitURLCredentials(url).URL;
  } catch (const std::exception&) {
    // Not a web address: sending it reports that.
  }
  std::shared_ptr<TRPCQueues> rpc = fRPC;
  if (!rpc) return;
  bool start = false, full = false;
  {
    std::lock_guard guard(rpc->Lock);
    if (rpc->Closed) return;
    auto& commands = rpc->Waiting[target];
    full = commands.size() >= TRPCQueues::kLimit;
    if (!full) {
      // The first command of an empty queue starts the target's thread; the
      // entry stays at the front while it is being sent.
      start = commands.empty();
      commands.emplace_back(url, command);
    }
  }
  // Told after the lock: the system log writes its file.
  if (full)
    LogTo(fInstance, lcError, FormatMessageText(Translate("Error executing REST command to %s: %s"),
                                                {URLForLog(url), std::string("too many commands waiting")}));
  if (!start) return;
  // Another computer may take its time to answer: the dispatcher's thread
  // hands the command to a request thread and goes on with its messages.
  TRef<IInstanceData> instance = fInstance;
  StartWorkThread(instance, "TRESTCommandThread", [instance, rpc, target] {
    for (;;) {
      std::pair<std::string, std::string> next;
      {
        std::lock_guard guard(rpc->Lock);
        auto& commands = rpc->Waiting[target];
        if (commands.empty()) {
          rpc->Waiting.erase(target);
          return;
        }
        next = commands.front();
      }
      try {
        SendRESTCommand(instance, next.first, next.second);
      } catch (const std::exception& e) {
        LogTo(instance, lcError, FormatMessageText(Translate("Error executing REST command to %s: %s"),
                                                   {URLForLog(next.first), std::string(e.what())}));
      }
      std::lock_guard guard(rpc->Lock);
      auto& commands = rpc->Waiting[target];
      if (!commands.empty()) commands.pop_front();
      if (commands.empty()) {
        rpc->Waiting.erase(target);
        return;
      }
    }
  });
}

}  // namespace tessaron
