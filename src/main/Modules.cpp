/*
 * Decides which modules the program has and fills the factory with the core classes. ModuleSlots
 * is a fixed table of class names and creation functions; CreateModules first runs the Install
 * functions and then adds an object to the instance for each slot that can create one. The core
 * and regions modules defined here register their playlist items and related classes when they are
 * initialised, using the factory service of their instance.
 */
#include "main/Modules.h"

#include "app/StandardAttributes.h"
#include "devices/BassAudioModule.h"
#include "devices/BassDeviceModules.h"
#include "devices/BassVSTModule.h"
#include "audio/FileTypeHandlers.h"
#include "audio/PeakDataCache.h"
#include "editors/CueEditor.h"
#include "audio/SilenceAudioSource.h"
#include "devices/AutoCue.h"
#include "db/DBTemplate.h"
#include "framework/Translation.h"
#include "model/CoreActions.h"
#include "net/Email.h"
#include "net/NetModules.h"
#include "net/RESTCommands.h"
#include "model/LiveFeedPlaylistItem.h"
#include "model/BreakPlaylistItem.h"
#include "model/ContainerPlaylistItem.h"
#include "model/CueData.h"
#include "model/FilePlaylistItem.h"
#include "model/InfiniteSilencePlaylistItem.h"
#include "model/RegionContainerPlaylistItem.h"
#include "model/SilencePlaylistItem.h"
#include "model/StreamPlaylistItem.h"
#include "model/QXPPlaylistStorage.h"
#include "model/CorePlaylistStorages.h"
#include "model/VellmarkPlaylistImporter.h"
#include "main/ExchangeModules.h"
#include "editors/MixEditorModule.h"
#include "db/DBClient.h"
#include "db/DBModules.h"
#include "db/DBServer.h"
#include "dbgui/DBClientConfigForm.h"
#include "dbgui/DBActionConfigForms.h"
#include "dbgui/DBProConfigForm.h"
#include "dbgui/DBMainForm.h"
#include "dbgui/DBServerWindow.h"
#include "dbgui/DBSourceConfigForms.h"
#include "playoutwindow/CoreGUIModule.h"
#include "layouts/LayoutSkinModule.h"
#include "remotes/CoreRemoteModule.h"
#include "remotes/ConsoleLibraryModules.h"
#include "remotes/ConsoleRemoteModules.h"
#include "remotes/DHDModule.h"
#include "remotes/SASModule.h"
#include "remotes/DeviceRemoteForms.h"
#include "remotes/MixerActions.h"
#include "scripting/ScriptingModule.h"
#include "scriptgui/ScriptConfigForms.h"
#include "streaming/StreamingModule.h"
#include "streaming/StreamingWindows.h"
#include "toolwindows/MixdownDialog.h"
#include "playoutwindow/PlayoutRunMode.h"
#include "editors/VoiceTrack.h"

namespace tessaron {

std::string TCoreModule::GetDescription() { return Translate("Core Module"); }

// Without a factory nothing is registered and the module stays without effect. The order of the
// calls matters because equal priorities keep the order of registration. TFilePlaylistItem is
// registered here as a playlist item but not in the two addable roles, unlike the other eight item
// classes.
void TCoreModule::Initialize() {
  TBaseModule::Initialize();
  TRef<IFactory> factory = Service<IFactory>();
  if (!factory) return;
  // Asks the class for an adapter at each registration, so a class with several roles, such as
  // TBreakPlaylistItem with three, goes through CreateAdapter once for each.
  auto add = [&](const TGUID& iGUID, const TInstanceObjectClass& iClass) {
    factory->RegisterClass(iGUID, iClass.CreateAdapter(), 0);
  };
  // Every registration has priority 0, so the factory keeps this order.
  for (const TInstanceObjectClass* c :
       {&ClassOf<TBreakPlaylistItem>(), &ClassOf<TCommandPlaylistItem>(), &ClassOf<TContainerPlaylistItem>(),
        &ClassOf<TDummyPlaylistItem>(), &ClassOf<TSilencePlaylistItem>(), &ClassOf<TInfiniteSilencePlaylistItem>(),
        &ClassOf<TStreamPlaylistItem>(), &ClassOf<TInfiniteStreamPlaylistItem>(), &ClassOf<TFilePlaylistItem>()})
    add(IPlaylistItem::IID, *c);
  // The items a user may add by hand, and those a database may take.
  for (const TGUID& role : {IAddablePlaylistItem::IID, IDBAddablePlaylistItem::IID})
    for (const TInstanceObjectClass* c :
         {&ClassOf<TStreamPlaylistItem>(), &ClassOf<TInfiniteStreamPlaylistItem>(), &ClassOf<TBreakPlaylistItem>(),
          &ClassOf<TDummyPlaylistItem>(), &ClassOf<TCommandPlaylistItem>(), &ClassOf<TSilencePlaylistItem>(),
          &ClassOf<TInfiniteSilencePlaylistItem>(), &ClassOf<TContainerPlaylistItem>()})
      add(role, *c);
  // Files that are no playlists become items.
  InstallFileItemCreator(factory);
  // The ".qxp" importer and exporter; the action list and the core actions.
  RegisterQXPPlaylistStorages(factory);
  // The desktop, M3U, HTML and custom text storages follow them.
  RegisterCorePlaylistStorages(factory);
  // The ".pl1" importer comes last among the core storages.
  RegisterVellmarkPlaylistImporter(factory);
  RegisterCoreActionClasses(factory);
  // One class fills both roles: as a known kind of cue data and as one that can be added.
  for (const TGUID& role : {ICueDataItem::IID, IAddableCueDataItem::IID}) add(role, ClassOf<TTrackCueDataItem>());
  add(IStandardAttribute::IID, ClassOf<TStandardAttribute>());
  // Streams and live feeds with a set time, and containers over several
  // regions, play through a source that runs others for a set time.
  RegisterSlaveAudioSourceClass(factory);
}

std::string TRegionsModule::GetDescription() { return Translate("Regionalization support"); }

// Region containers exist in the factory only when this module has been initialised; the core
// module does not register them.
void TRegionsModule::Initialize() {
  TBaseModule::Initialize();
  TRef<IFactory> factory = Service<IFactory>();
  if (!factory) return;
  const TInstanceObjectClass& regionContainer = ClassOf<TRegionContainerPlaylistItem>();
  // The same three roles that the core module gives its addable items, so a region container can
  // be used, added by hand and taken into a database.
  for (const TGUID& role : {IPlaylistItem::IID, IAddablePlaylistItem::IID, IDBAddablePlaylistItem::IID})
    factory->RegisterClass(role, regionContainer.CreateAdapter(), 0);
  RegisterRegionDBTemplateClass(factory);
}

namespace {

// Pairs a class name with a function that creates the module. Nothing ties the text to the type,
// so a renamed class needs both changed in the table.
template <class T>
TModuleSlot Slot(const char* iClassName) {
  // Building the table creates no module; the object is made when the function is called, for the
  // instance passed to it. The conversion to TRef<IModule> gives all slots the same function type.
  return TModuleSlot{iClassName, [](const TRef<IInstanceData>& iInstance) {
                       return TRef<IModule>(CreateObject<T>(iInstance));
                     }};
}

// The empty function marks a slot that has a name but no module. CreateModules tests for it and
// passes over the slot, while the name still appears in ModuleSlots.
TModuleSlot ToCome(const char* iClassName) { return TModuleSlot{iClassName, {}}; }

}  // namespace

const std::vector<TModuleSlot>& ModuleSlots() {
  // Built on the first call and kept until the program ends, so the returned reference stays valid
  // and every caller sees the same table. The order of the entries is the order in which
  // CreateModules adds the modules; TCoreModule stands first, so its object is added before the
  // others.
  static const std::vector<TModuleSlot> moduleSlots = {
      Slot<TCoreModule>("TCoreModule"),
      Slot<TPlayoutModule>("TPlayoutModule"),
      Slot<TLayoutSkinModule>("TLayoutSkinModule"),
      Slot<TScriptingModule>("TScriptingModule"),
      Slot<TCoreGUIModule>("TCoreGUIModule"),
      Slot<TCoreRemoteModule>("TCoreRemoteModule"),
      Slot<TCoreLoggingModule>("TCoreLoggingModule"),
      Slot<TBassAudioModule>("TBassAudioModule"),
      Slot<TBassASIOModule>("TBassASIOModule"),
      Slot<TBassVSTModule>("TBassVSTModule"),
      Slot<TBassWASAPIModule>("TBassWASAPIModule"),
      Slot<TAutoCueModule>("TAutoCueModule"),
      Slot<TMixdownModule>("TMixdownModule"),
      Slot<TBassStreamingModule>("TBassStreamingModule"),
      Slot<TSQLDatabasesModule>("TSQLDatabasesModule"),
      Slot<TDBLiteModule>("TDBLiteModule"),
      Slot<TDBProModule>("TDBProModule"),
      Slot<TWindowsMixerModule>("TWindowsMixerModule"),
      Slot<TWindowsMidiModule>("TWindowsMidiModule"),
      Slot<TWindowsJoystickModule>("TWindowsJoystickModule"),
      Slot<TIOWarriorModule>("TIOWarriorModule"),
      Slot<TMiscDatabasesModule>("TMiscDatabasesModule"),
      Slot<TDigASModule>("TDigASModule"),
      Slot<TSASModule>("TSASModule"),
      Slot<TWMClientModule>("TWMClientModule"),
      Slot<TDMAXModule>("TDMAXModule"),
      Slot<THTTPModule>("THTTPModule"),
      Slot<TAudioFileTypesModule>("TAudioFileTypesModule"),
      Slot<TRegionsModule>("TRegionsModule"),
      Slot<TPowergoldModule>("TPowergoldModule"),
      Slot<TDHDModule>("TDHDModule"),
      Slot<TRESTModule>("TRESTModule"),
      Slot<TNorvikModule>("TNorvikModule"),
      Slot<TDBClientModule>("TDBClientModule"),
      Slot<TDBServerModule>("TDBServerModule"),
      Slot<TPlaylistExportModule>("TPlaylistExportModule"),
      Slot<TGraphicalCueingModule>("TGraphicalCueingModule"),
      Slot<TLiveFeedModule>("TLiveFeedModule"),
      Slot<TVTModule>("TVTModule"),
      Slot<TAxiaModule>("TAxiaModule"),
      Slot<TLorvaneModule>("TLorvaneModule"),
      Slot<TQuentaModule>("TQuentaModule"),
      Slot<TCorvelaModule>("TCorvelaModule"),
      Slot<TVellemanModule>("TVellemanModule"),
      Slot<TSMTPModule>("TSMTPModule"),
      ToCome("TEventsModule"),
      Slot<TMixEditorModule>("TMixEditorModule"),
      ToCome("TMultiInstanceModule"),
  };
  return moduleSlots;
}

// The Install functions run before any module is created, so what they set up is in place when the
// modules are made and later initialised. They take no instance and run again on each call of this
// function, so one added here must bear being repeated.
void CreateModules(const TRef<IInstanceData>& iInstance) {
  // The database module's dialogs live in the GUI: they join it here.
  InstallDBProConfigForms();
  InstallDBServerWindow();
  InstallDBClientConfigForm();
  InstallDBLiteConfigForms();
  // The playout window opens the database window through it.
  InstallDBMainWindow();
  InstallNetRegistrations();
  // The streaming module's windows join its registrations.
  InstallStreamingWindows();
  InstallGraphicalCueEditor();
  InstallDBSourceConfigForms();
  // The scripting module's dialogs and its page of notification scripts.
  InstallScriptingConfigForms();
  // Goes through the table in order and creates each module for this instance just before adding
  // it. The two slots made by ToCome, TEventsModule and TMultiInstanceModule, are skipped, as
  // calling an empty std::function would throw.
  for (const TModuleSlot& slot : ModuleSlots())
    if (slot.Create) iInstance->AddModule(slot.Create(iInstance));
}

}  // namespace tessaron
