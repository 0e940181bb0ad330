/*
 * Fills the factory with the GUI's classes and builds the list of text commands for playlists,
 * players and the browser. Three of the registrations can be replaced through process-wide hooks,
 * which the static setters store and Initialize looks up when it reaches their place in the order.
 * A hook therefore has to be set before Initialize runs, since nothing registers again later. The
 * command list does not depend on the factory: it is worked out from the player counts and the
 * enumerations' keys on each call.
 */
#include "playoutwindow/CoreGUIModule.h"

#include <mutex>

#include "framework/Enum.h"
#include "framework/Translation.h"
#include "framework/StringsAdapter.h"
#include "framework/UpdateScope.h"
#include "configutility/ActionSettingsForms.h"
#include "toolwindows/AdjustTimeDialog.h"
#include "configutility/AudioGUIClasses.h"
#include "browsers/Browser.h"
#include "configutility/CartwallPages.h"
#include "gui/ConfigForms.h"
#include "configutility/ConfigUtility.h"
#include "playoutwindow/ControlPanel.h"
#include "editors/CueEditor.h"
#include "browsers/DatabaseBrowser.h"
#include "configutility/DevicePages.h"
#include "toolwindows/EventSchedulerEditor.h"
#include "editors/EditPlaylistItemPage.h"
#include "configutility/FilePages.h"
#include "configutility/FileTagger.h"
#include "configutility/GUIPages.h"
#include "editors/ItemPages.h"
#include "gui/Menus.h"
#include "playoutwindow/NotificationScriptPlugin.h"
#include "configutility/ObjectListPages.h"
#include "playoutwindow/PlaybackTreeView.h"
#include "configutility/SerialPortPage.h"
#include "configutility/SettingsPages.h"
#include "toolwindows/StatusToolWindows.h"
#include "toolwindows/TimeToolWindows.h"
#include "gui/ToolWindow.h"
#include "interfaces/AudioDevices.h"
#include "interfaces/Engine.h"
#include "interfaces/GUITypes.h"

namespace tessaron {

namespace {

// Lock guards the three registrations. An empty one means that the program's own registration runs
// in its place.
struct TCoreGUIHooks {
  std::mutex Lock;
  TCoreGUIModule::TRegistration ActionConfigForms;
  TCoreGUIModule::TRegistration Browsers;
  TCoreGUIModule::TRegistration ConfigPages;
};

// The function-local static is built on first use, so a setter may be called before Initialize,
// even during static initialisation, and still find the hooks constructed.
TCoreGUIHooks& CoreGUIHooks() {
  static TCoreGUIHooks hooks;
  return hooks;
}

// The pointer to member picks the hook, so the three setters share one locked assignment. Storing
// an empty function brings the default back.
void SetCoreGUIHook(TCoreGUIModule::TRegistration TCoreGUIHooks::*iHook, TCoreGUIModule::TRegistration iValue) {
  TCoreGUIHooks& hooks = CoreGUIHooks();
  std::lock_guard lock(hooks.Lock);
  hooks.*iHook = std::move(iValue);
}

// Runs the registration set for iHook, or the program's own (iDefault) when
// none was set.
void RunCoreGUIHook(TCoreGUIModule::TRegistration TCoreGUIHooks::*iHook, const TRef<IFactory>& iFactory,
                    void (*iDefault)(const TRef<IFactory>&) = nullptr) {
  // A local copy, so that the lock is released before the registration runs. The mutex is not
  // recursive: a registration that called one of the setters while the lock was held would block
  // itself.
  TCoreGUIModule::TRegistration hook;
  {
    TCoreGUIHooks& hooks = CoreGUIHooks();
    std::lock_guard lock(hooks.Lock);
    hook = hooks.*iHook;
  }
  // With neither a hook nor a default nothing is registered, and that is no error.
  if (hook)
    hook(iFactory);
  else if (iDefault)
    iDefault(iFactory);
}

// Gives the browser registration the one-argument form a default needs, and hands it the database
// browser's registration as a callback.
void RegisterOwnBrowserClasses(const TRef<IFactory>& iFactory) {
  RegisterBrowserClasses(iFactory, &RegisterDatabaseBrowserClasses);
}

// The fold over the comma operator runs from left to right, so the order of the template arguments
// is the order of registration. Sorting such a list changes what the user sees.
template <class... T>
void RegisterPages(const TRef<IFactory>& iFactory, const TGUID& iKey) {
  (iFactory->RegisterClass(iKey, FormClassOf<T>().CreateAdapter(), 0), ...);
}

// The core configuration pages in the utility's order, then the control
// panel's subset in its own order (standard actions before logging there).
void RegisterCorePages(const TRef<IFactory>& iFactory) {
  // The key decides which host finds a page, so one form class can be registered under both keys.
  RegisterPages<TAudioDevicesConfigPageForm, TDatabasesConfigPageForm, TRemotesConfigPageForm,
                TLogInterfacesConfigPageForm, TStandardActionsConfigPageForm, TSerialPortsConfigPageForm,
                TPasswordsConfigPageForm, TGlobalProgressBarConfigPageForm, TSystemLogConfigPageForm,
                TDataFoldersConfigPageForm, TFileImportConfigPageForm, TFileManagementConfigPageForm,
                TSettingsConfigPageForm, TFileExtensionsConfigPageForm, TCartwallGeneralConfigPageForm,
                TCartwallOptionsConfigPageForm, TCartwallWindowConfigPageForm, TCartwallFavoritesConfigPageForm,
                TGUIConfigPageForm, TBrowserConfigPageForm, TOptionsConfigPageForm, TFeaturesConfigPageForm,
                TModulesConfigPageForm, TRepositoryConfigPageForm, TScreenObjectsConfigPageForm,
                TCueEditorConfigPageForm, TDefaultDirectoriesConfigPageForm, TStandardAttributesConfigPageForm>(
      iFactory, IConfigPageAdapter::IID);
  // These thirteen pages all appear in the list above as well. A new page that belongs in both
  // places has to be added to both lists.
  RegisterPages<TAudioDevicesConfigPageForm, TDatabasesConfigPageForm, TRemotesConfigPageForm,
                TStandardActionsConfigPageForm, TLogInterfacesConfigPageForm, TDataFoldersConfigPageForm,
                TFileImportConfigPageForm, TFileManagementConfigPageForm, TSettingsConfigPageForm,
                TFileExtensionsConfigPageForm, TOptionsConfigPageForm, TModulesConfigPageForm,
                TStandardAttributesConfigPageForm>(iFactory, IControlPanelPageAdapter::IID);
}

// Registers a single form under a key the caller chooses, with the same priority 0 as the pages.
template <class T>
void RegisterCoreGUIForm(const TRef<IFactory>& iFactory, const TGUID& iKey) {
  iFactory->RegisterClass(iKey, FormClassOf<T>().CreateAdapter(), 0);
}

// The three forms "ON", "OFF" and "ON/OFF" of iPrefix + each key of T's
// values whose ordinal is below iCount (all when negative).
template <class T>
void AddCoreGUIOptionCommands(TStringsAdapter& ioList, const std::string& iPrefix, int iCount = -1) {
  // With a negative iCount only the empty key ends the loop. With iCount 4 the values 0 to 3 are
  // taken, or fewer if the keys run out first.
  for (int v = 0; iCount < 0 || v < iCount; ++v) {
    const std::string key = TEnum<T>::ToKey(T(v));
    // An empty key marks the end of the enumeration, so the values must run from 0 without a gap:
    // those behind a gap would get no commands.
    if (key.empty()) break;
    // The prefix brings its own trailing blank and the state its leading one. For the prefix
    // "PLAYLIST 1 GUIOPTION " and a key K the first entry is "PLAYLIST 1 GUIOPTION K ON".
    for (const char* state : {" ON", " OFF", " ON/OFF"}) ioList.Add(iPrefix + key + state);
  }
}

// Only these four progress bar values take commands.
constexpr int kCommandProgressBarOptions = 4;

}  // namespace

std::string TCoreGUIModule::GetDescription() { return Translate("Core GUI Module"); }

// The default that an empty function restores is RegisterActionConfigForms.
void TCoreGUIModule::SetActionConfigFormRegistration(TRegistration iRegistration) {
  SetCoreGUIHook(&TCoreGUIHooks::ActionConfigForms, std::move(iRegistration));
}
// The default here is RegisterOwnBrowserClasses, so a replacement also has to bring the database
// browser if it is still wanted.
void TCoreGUIModule::SetBrowserRegistration(TRegistration iRegistration) {
  SetCoreGUIHook(&TCoreGUIHooks::Browsers, std::move(iRegistration));
}
// A replacement stands for the whole of RegisterCorePages, both the utility's pages and the
// control panel's subset.
void TCoreGUIModule::SetConfigPageRegistration(TRegistration iRegistration) {
  SetCoreGUIHook(&TCoreGUIHooks::ConfigPages, std::move(iRegistration));
}

// Works from top to bottom without collecting anything first, so moving a line moves the entry in
// the hosts' lists. The control panel is installed before the factory is asked for, and so also
// when there is none.
void TCoreGUIModule::Initialize() {
  // The playout window's Control Panel command opens the control panel.
  InstallControlPanel();
  TBaseModule::Initialize();
  TRef<IFactory> factory = Service<IFactory>();
  // Without a factory the rest is left out, the two device nodes at the end included.
  if (!factory) return;
  // Every registration has priority 0, so the factory keeps this order.
  // The configuration forms of the actions and cue data items.
  RunCoreGUIHook(&TCoreGUIHooks::ActionConfigForms, factory, &RegisterActionConfigForms);
  // The run modes; one registered later under the same name wins.
  factory->RegisterClass(IMainWindowClass::IID, TRef<IFactoryClass>(new TConfigMainWindowClass()), 0);
  factory->RegisterClass(IMainWindowClass::IID, TRef<IFactoryClass>(new TTagMainWindowClass()), 0);
  // The tool-window kinds in the order hosts offer them.
  RegisterToolWindowClass<TTimeToolWindowForm>(factory);
  RegisterToolWindowClass<TLEDClockToolWindowForm>(factory);
  RegisterToolWindowClass<THourCountdownToolWindowForm>(factory);
  RegisterToolWindowClass<TEventCountdownToolWindowForm>(factory);
  RegisterToolWindowClass<TPlayerCountdownToolWindowForm>(factory);
  RegisterToolWindowClass<TCommentViewerToolWindowForm>(factory);
  RegisterToolWindowClass<TOnAirStatusToolWindowForm>(factory);
  RegisterToolWindowClass<TOnAirSwitchToolWindowForm>(factory);
  RegisterToolWindowClass<TButtonToolWindowForm>(factory);
  RegisterToolWindowClass<TALButtonToolWindowForm>(factory);
  RegisterToolWindowClass<TStaticTextToolWindowForm>(factory);
  RegisterToolWindowClass<TImageToolWindowForm>(factory);
  RegisterToolWindowClass<TPFLToolWindowForm>(factory);
  RegisterToolWindowClass<TTalkTimerToolWindowForm>(factory);
  // Their dialogs.
  RegisterCoreGUIForm<TBaseTimeToolWindowConfigForm>(factory, IConfigFormAdapter::IID);
  RegisterCoreGUIForm<TBaseTextToolWindowConfigForm>(factory, IConfigFormAdapter::IID);
  RegisterCoreGUIForm<TCommentViewerToolWindowConfigForm>(factory, IConfigFormAdapter::IID);
  RegisterCoreGUIForm<TImageToolWindowConfigForm>(factory, IConfigFormAdapter::IID);
  RegisterCoreGUIForm<TLEDClockToolWindowConfigForm>(factory, IConfigFormAdapter::IID);
  RegisterCoreGUIForm<TOnAirStatusToolWindowConfigForm>(factory, IConfigFormAdapter::IID);
  RegisterCoreGUIForm<TPlayerCountdownToolWindowConfigForm>(factory, IConfigFormAdapter::IID);
  RegisterCoreGUIForm<TStaticTextToolWindowConfigForm>(factory, IConfigFormAdapter::IID);
  RegisterCoreGUIForm<TButtonToolWindowConfigForm>(factory, IConfigFormAdapter::IID);
  RegisterCoreGUIForm<TALButtonToolWindowConfigForm>(factory, IConfigFormAdapter::IID);
  RegisterStandardAttributeConfigForm(factory);
  // The browser kinds, then the keys by which the host opens a quick folder.
  RunCoreGUIHook(&TCoreGUIHooks::Browsers, factory, &RegisterOwnBrowserClasses);
  // The core configuration pages and the control panel's subset.
  RunCoreGUIHook(&TCoreGUIHooks::ConfigPages, factory, &RegisterCorePages);
  // The item dialog's pages (it sorts them by priority; this order settles ties).
  RegisterItemPages(factory);
  RegisterCoreGUINotificationScriptPlugin(factory);
  // Registered under the cue editor's key and not under IConfigFormAdapter like the dialogs above,
  // so a search for cue editors finds it.
  RegisterCoreGUIForm<TTextCueEditorForm>(factory, ICueEditor::IID);
  // The audio pages and dialogs: the audio module, which starts after this
  // module, registers them in its own class groups.
  AddAudioGUIClassRegistrations();

  // Without an instance, or without a device configuration, the nodes are left out and the
  // registrations above stay.
  if (TRef<IAudioDeviceConfig> devices = GetInstance() ? GetInstance()->GetDeviceConfig() : nullptr) {
    // Only the displayed path is translated, its levels joined by a backslash, as in "PFL\Cue
    // Editor". The names "CueEditor", "PFLScreenObject" and "PFL" stay the same in every language.
    const std::string pfl = Translate("PFL");
    devices->AddNode(adtPlayback, "CueEditor", "PFL", pfl + "\\" + Translate("Cue Editor"), IPlaybackDevice::IID,
                     true);
    devices->AddNode(adtPlayback, "PFLScreenObject", "PFL", pfl + "\\" + Translate("PFL Player Screen Object"),
                     IPlaybackDevice::IID, true);
  }
}

// Builds the list from the counts alone and needs no engine. Playlists and players count from 0
// here but from 1 in the commands: the counts {2, 1} give the players 1-1, 1-2 and 2-1. An empty
// vector leaves just the browser commands.
TRef<IStrings> CoreGUICommandList(const std::vector<int32_t>& iPlaylistPlayers) {
  TRef<TStringsAdapter> list(new TStringsAdapter());
  for (size_t i = 0; i < iPlaylistPlayers.size(); ++i) {
    const std::string playlist = "PLAYLIST " + std::to_string(i + 1);
    AddCoreGUIOptionCommands<TPlaylistGUIOption>(*list, playlist + " GUIOPTION ");
    AddCoreGUIOptionCommands<TProgressBarOption>(*list, playlist + " PROGRESSBAR ", kCommandProgressBarOptions);
    // A playlist with no players still gets its own GUIOPTION and PROGRESSBAR commands, as those
    // are added before this loop.
    for (int32_t j = 0; j < iPlaylistPlayers[i]; ++j) {
      const std::string player = "PLAYER " + std::to_string(i + 1) + "-" + std::to_string(j + 1);
      list->Add(player + " LOAD");
      for (const char* state : {" ON", " OFF", " ON/OFF"}) list->Add(player + " EXTRAPFL" + state);
      AddCoreGUIOptionCommands<TPlayerOption>(*list, player + " GUIOPTION ");
      AddCoreGUIOptionCommands<TProgressBarOption>(*list, player + " PROGRESSBAR ", kCommandProgressBarOptions);
    }
  }
  // The key serves only to find the end of the enumeration; the word in the command comes from
  // BrowserCommandToString, which may spell it differently.
  for (int v = 0;; ++v) {
    std::string key = TEnum<TBrowserCommand>::ToKey(TBrowserCommand(v));
    if (key.empty()) break;
    std::string word;
    BrowserCommandToString(TBrowserCommand(v), word);
    list->Add("BROWSER " + word);
  }
  return TRef<IStrings>(list);
}

// Without an instance or engine information the vector stays empty, and the list holds the browser
// commands only.
TRef<IStrings> TCoreGUIModule::GetCommandList() {
  std::vector<int32_t> players;
  if (TRef<IEngineInfo> info = GetInstance() ? GetInstance()->GetEngineInfo() : nullptr) {
    const int32_t count = info->GetPlaybackControlCount();
    // The position in the vector is the playlist's index, so a playlist without players must still
    // add its 0, or the later ones would be numbered wrongly.
    for (int32_t i = 0; i < count; ++i) players.push_back(info->GetPlayerCount(i));
  }
  return CoreGUICommandList(players);
}

}  // namespace tessaron
