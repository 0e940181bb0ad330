#include "remotes/CoreRemoteModule.h"

#include "framework/Translation.h"
#include "interfaces/Factory.h"
#include "remotes/RemoteConfigForms.h"
#include "remotes/SerialRemote.h"

namespace tessaron {

std::string TCoreRemoteModule::GetDescription() { return Translate("Core Remote Mechanisms"); }

void TCoreRemoteModule::Initialize() {
  TBaseModule::Initialize();
  TRef<IFactory> factory = Service<IFactory>();
  if (!factory) return;
  factory->RegisterClass(IRemote::IID, ClassOf<TSerialRemote>().CreateAdapter(), 0);
  RegisterFormClass<TBaseComPortRemoteConfigForm>(factory, IConfigFormAdapter::IID);
}

}  // namespace tessaron
