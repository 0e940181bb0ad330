/*
 * Makes the play logs, their configuration forms and the script plug-ins known to the factory,
 * under the interface each one serves. The two modules do so in Initialize, while the SQL parts
 * are left as callbacks with the databases module, which passes them the factory. The core module
 * also observes the instance through a message queue and turns the configured log interfaces on at
 * the startup message. Both Finalize methods end their own work before calling the base class.
 */
#include "net/NetModules.h"
#include "net/SQLScriptPlugin.h"

#include "db/DBModules.h"
#include "framework/Translation.h"
#include "interfaces/Factory.h"
#include "interfaces/InstanceData.h"
#include "interfaces/Logger.h"
#include "interfaces/Scripting.h"
#include "net/DatabaseLogInterface.h"
#include "net/FileLogInterface.h"
#include "net/HTTPClient.h"
#include "net/LogConfigForms.h"
#include "net/HTTPLogInterfaces.h"
#include "net/HTTPScriptPlugin.h"
#include "net/StreamingLogInterfaces.h"

namespace tessaron {

std::string TCoreLoggingModule::GetDescription() { return Translate("Core Logging Mechanisms"); }

void TCoreLoggingModule::Initialize() {
  TBaseModule::Initialize();
  // Without a factory only the registration is skipped; the queue below is still set up.
  if (TRef<IFactory> factory = Service<IFactory>())
  {
    factory->RegisterClass(ILogInterface::IID, ClassOf<TFileLogInterface>().CreateAdapter(), 0);
    RegisterFileLogForm(factory);
  }
  fInstanceQueue = std::make_unique<TDefaultMessageQueue>(fInstance, GetClassName());
  // Set before BeginObserve, so that no message can arrive without a handler. The handler holds a
  // bare this, so the queue must not outlive the module.
  fInstanceQueue->SetOnMessage([this](const TRef<IBaseMessage>& iMessage) { HandleInstanceMessage(iMessage); });
  fInstanceQueue->BeginObserve(Supports<IObservable>(fInstance));
}

void TCoreLoggingModule::Finalize() {
  // The check covers a Finalize without a queue, as when Initialize has not run. Observing ends
  // before the queue is destroyed.
  if (fInstanceQueue) fInstanceQueue->EndObserve(Supports<IObservable>(fInstance));
  fInstanceQueue.reset();
  TBaseModule::Finalize();
}

void TCoreLoggingModule::HandleInstanceMessage(const TRef<IBaseMessage>& iMessage) {
  if (iMessage->GetMessageType() != "INSTANCE_STARTUP") return;
  // The logger and its list may each be null; then nothing is switched on.
  TRef<ILogger> logger = fInstance ? fInstance->GetLogger() : TRef<ILogger>();
  if (TRef<ILogInterfaceList> interfaces = logger ? logger->GetLogInterfaces() : TRef<ILogInterfaceList>())
    interfaces->SetActive(true);
}

std::string THTTPModule::GetDescription() { return Translate("HTTP-based Communication and Logging"); }

void THTTPModule::Initialize() {
  TBaseModule::Initialize();
  TRef<IFactory> factory = Service<IFactory>();
  // Registration is all this method has left to do, so it can simply leave here.
  if (!factory) return;
  for (const TInstanceObjectClass* c : {&ClassOf<THTTPGetLogInterface>(), &ClassOf<THTTPPostLogInterface>(),
                                        &ClassOf<TShoutcastLogInterface>(), &ClassOf<TIcecast2LogInterface>()})
    factory->RegisterClass(ILogInterface::IID, c->CreateAdapter(), 0);
  RegisterWebLogForms(factory);
  factory->RegisterClass(IScriptPlugin::IID, ClassOf<THTTPScriptPlugin>().CreateAdapter(), 0);
}

void THTTPModule::Finalize() {
  // A request gives up after its time-out; the program's end does not wait
  // longer than one.
  WaitForHTTPRequestThreads(uint32_t(DefaultHTTPTimeout) + 1000);
  TBaseModule::Finalize();
}

void InstallNetRegistrations() {
  // The name also decides the order: "SQL play log" sorts before "SQL script plug-in", so a new
  // name can move a registration.
  TSQLDatabasesModule::AddRegistration("SQL play log", [](const TRef<IFactory>& iFactory) {
    iFactory->RegisterClass(ILogInterface::IID, ClassOf<TDatabaseLogInterface>().CreateAdapter(), 0);
    RegisterDatabaseLogForm(iFactory);
  });
  // Runs after the play log's (the names sort), before the sources' dialog.
  TSQLDatabasesModule::AddRegistration("SQL script plug-in", [](const TRef<IFactory>& iFactory) {
    iFactory->RegisterClass(IScriptPlugin::IID, ClassOf<TSQLDatabasesScriptPlugin>().CreateAdapter(), 0);
  });
}

}  // namespace tessaron
