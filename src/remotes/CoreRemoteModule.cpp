/*
 * Gives the factory service the classes of two modules: each Initialize runs the base class first,
 * fetches the factory and then registers remotes under IRemote, script plugins under their plugin
 * interfaces and dialogs under IConfigFormAdapter, so several classes can share one interface
 * identifier.
 */
#include "remotes/CoreRemoteModule.h"

#include "framework/Translation.h"
#include "interfaces/Factory.h"
#include "remotes/HotkeyRemote.h"
#include "remotes/MidiRemote.h"
#include "remotes/RemoteConfigForms.h"
#include "remotes/RemoteScriptPlugins.h"
#include "remotes/SerialRemote.h"

namespace tessaron {

std::string TWindowsMidiModule::GetDescription() { return Translate("ALSA MIDI Interface"); }

void TWindowsMidiModule::Initialize() {
  TBaseModule::Initialize();
  TRef<IFactory> factory = Service<IFactory>();
  // Without a factory service the method returns quietly: the base initialisation has run, but no
  // class of this module is registered and no error is raised.
  if (!factory) return;
  factory->RegisterClass(IRemote::IID, ClassOf<TMidiRemote>().CreateAdapter(), 0);
  RegisterFormClass<TMidiRemoteConfigForm>(factory, IConfigFormAdapter::IID);
  factory->RegisterClass(IScriptPlugin::IID, ClassOf<TMidiScriptPlugin>().CreateAdapter(), 0);
  factory->RegisterClass(INotificationScriptPlugin::IID, ClassOf<TMidiNotificationScriptPlugin>().CreateAdapter(), 0);
}

std::string TCoreRemoteModule::GetDescription() { return Translate("Core Remote Mechanisms"); }

void TCoreRemoteModule::Initialize() {
  TBaseModule::Initialize();
  TRef<IFactory> factory = Service<IFactory>();
  if (!factory) return;
  factory->RegisterClass(IRemote::IID, ClassOf<THotkeyRemote>().CreateAdapter(), 0);
  // The same identifier is used three times in a row; the registrations differ only in the class
  // adapter.
  factory->RegisterClass(IRemote::IID, ClassOf<TSystemHotkeyRemote>().CreateAdapter(), 0);
  factory->RegisterClass(IRemote::IID, ClassOf<TSerialRemote>().CreateAdapter(), 0);
  RegisterFormClass<TBaseComPortRemoteConfigForm>(factory, IConfigFormAdapter::IID);
  RegisterFormClass<TBaseHotkeyRemoteConfigForm>(factory, IConfigFormAdapter::IID);
}

}  // namespace tessaron
