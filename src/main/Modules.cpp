#include "main/Modules.h"

#include "app/StandardAttributes.h"
#include "framework/Translation.h"
#include "model/CoreActions.h"
#include "model/LiveFeedPlaylistItem.h"
#include "model/PlaylistItemFactory.h"
#include "model/QXPPlaylistStorage.h"

namespace tessaron {

std::string TCoreModule::GetDescription() { return Translate("Core Module"); }

void TCoreModule::Initialize() {
  TBaseModule::Initialize();
  TRef<IFactory> factory = fInstance ? fInstance->GetFactory() : TRef<IFactory>();
  if (!factory) return;
  // Items and cue data entries, playlist files, the action list and the
  // core actions of the item model.
  RegisterItemModelClasses(factory);
  RegisterQXPPlaylistStorages(factory);
  RegisterCoreActionClasses(factory);
  const TInstanceObjectClass& attribute = ClassOf<TStandardAttribute>();
  factory->RegisterClass(IStandardAttribute::IID, attribute.CreateAdapter(), 0);
}

namespace {

template <class T>
TModuleSlot Slot(const char* iClassName) {
  return TModuleSlot{iClassName, [](const TRef<IInstanceData>& iInstance) {
                       return TRef<IModule>(CreateObject<T>(iInstance));
                     }};
}

TModuleSlot ToCome(const char* iClassName) { return TModuleSlot{iClassName, {}}; }

}  // namespace

const std::vector<TModuleSlot>& ModuleSlots() {
  static const std::vector<TModuleSlot> slots = {
      Slot<TCoreModule>("TCoreModule"),
      ToCome("TPlayoutModule"),
      ToCome("TLayoutSkinModule"),
      ToCome("TScriptingModule"),
      ToCome("TCoreGUIModule"),
      ToCome("TCoreRemoteModule"),
      ToCome("TCoreLoggingModule"),
      ToCome("TBassAudioModule"),
      ToCome("TBassVSTModule"),
      ToCome("TAutoCueModule"),
      ToCome("TMixdownModule"),
      ToCome("TBassStreamingModule"),
      ToCome("TSQLDatabasesModule"),
      ToCome("TDBLiteModule"),
      ToCome("TDBProModule"),
      ToCome("TWindowsMidiModule"),
      ToCome("TWindowsJoystickModule"),
      ToCome("TIOWarriorModule"),
      ToCome("TMiscDatabasesModule"),
      ToCome("TDigASModule"),
      ToCome("TSASModule"),
      ToCome("TDMAXModule"),
      ToCome("THTTPModule"),
      ToCome("TAudioFileTypesModule"),
      ToCome("TRegionsModule"),
      ToCome("TPowergoldModule"),
      ToCome("TDHDModule"),
      ToCome("TRESTModule"),
      ToCome("TNorvikModule"),
      ToCome("TDBClientModule"),
      ToCome("TDBServerModule"),
      ToCome("TPlaylistExportModule"),
      ToCome("TGraphicalCueingModule"),
      Slot<TLiveFeedModule>("TLiveFeedModule"),
      ToCome("TVTModule"),
      ToCome("TAxiaModule"),
      ToCome("TQuentaModule"),
      ToCome("TSMTPModule"),
      ToCome("TEventsModule"),
      ToCome("TMixEditorModule"),
      ToCome("TMultiInstanceModule"),
  };
  return slots;
}

void CreateModules(const TRef<IInstanceData>& iInstance) {
  for (const TModuleSlot& slot : ModuleSlots())
    if (slot.Create) iInstance->AddModule(slot.Create(iInstance));
}

}  // namespace tessaron
