#include "net/NetModules.h"

#include "db/DBModules.h"
#include "framework/Translation.h"
#include "interfaces/Factory.h"
#include "interfaces/InstanceData.h"
#include "interfaces/Logger.h"
#include "net/DatabaseLogInterface.h"
#include "net/FileLogInterface.h"

namespace tessaron {

std::string TCoreLoggingModule::GetDescription() { return Translate("Core Logging Mechanisms"); }

void TCoreLoggingModule::Initialize() {
  TBaseModule::Initialize();
  if (TRef<IFactory> factory = Service<IFactory>())
    factory->RegisterClass(ILogInterface::IID, ClassOf<TFileLogInterface>().CreateAdapter(), 0);
  fInstanceQueue = std::make_unique<TDefaultMessageQueue>(fInstance, GetClassName());
  fInstanceQueue->SetOnMessage([this](const TRef<IBaseMessage>& iMessage) { HandleInstanceMessage(iMessage); });
  fInstanceQueue->BeginObserve(Supports<IObservable>(fInstance));
}

void TCoreLoggingModule::Finalize() {
  if (fInstanceQueue) fInstanceQueue->EndObserve(Supports<IObservable>(fInstance));
  fInstanceQueue.reset();
  TBaseModule::Finalize();
}

void TCoreLoggingModule::HandleInstanceMessage(const TRef<IBaseMessage>& iMessage) {
  if (iMessage->GetMessageType() != "INSTANCE_STARTUP") return;
  TRef<ILogger> logger = fInstance ? fInstance->GetLogger() : TRef<ILogger>();
  if (TRef<ILogInterfaceList> interfaces = logger ? logger->GetLogInterfaces() : TRef<ILogInterfaceList>())
    interfaces->SetActive(true);
}

void InstallNetRegistrations() {
  TSQLDatabasesModule::AddRegistration("SQL play log", [](const TRef<IFactory>& iFactory) {
    iFactory->RegisterClass(ILogInterface::IID, ClassOf<TDatabaseLogInterface>().CreateAdapter(), 0);
  });
}

}  // namespace tessaron
