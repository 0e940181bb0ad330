/*
 * Keeps the voice tracking settings, turns a finished take into a file and a playlist entry, and
 * offers the recorder as a run mode of its own. Initialize loads the configuration and adds the
 * device nodes that the recorder later looks up by name. RunVoiceTracking shows one recorder
 * window and hands its result to SaveVoiceTrack; when writing fails, the same window comes back
 * with its takes. The window count kept by VTStarted and VTStopped decides whether HandleMessage
 * passes "NOVT" commands on.
 */
#include "editors/VoiceTrack.h"

#include <QApplication>
#include <algorithm>
#include <filesystem>
#include <memory>
#include <regex>

#include "app/InstanceHelpers.h"
#include "app/ProcessExitCode.h"
#include "devices/DSPPluginList.h"
#include "framework/BaseList.h"
#include "framework/FileHelpers.h"
#include "framework/MessageQueue.h"
#include "framework/StringsAdapter.h"
#include "framework/TextFormat.h"
#include "framework/TextHelpers.h"
#include "framework/Translation.h"
#include "framework/UpdateScope.h"
#include "gui/GUIApplication.h"
#include "gui/GUIExecutor.h"
#include "gui/MessageDialogEx.h"
#include "gui/PlaylistDialogs.h"
#include "editors/VTConfigPage.h"
#include "editors/VoiceTrackRecorder.h"
#include "interfaces/AudioDevices.h"
#include "interfaces/ConfigObjects.h"
#include "interfaces/Configuration.h"
#include "interfaces/Factory.h"
#include "interfaces/Product.h"
#include "model/Playlist.h"

namespace tessaron {

namespace {

// Written with a backslash like the stored setting; VTFolderPath turns it into a usable path.
constexpr const char* VTDefaultFolder = "$DATAFOLDER\\VoiceTracks";

const std::vector<std::string>& VTCommandTexts() {
  static const std::vector<std::string> commands = {
      "VT PLAYER A START", "VT PLAYER A FADEOUT", "VT PLAYER A STOP",  "VT PLAYER A VOLUME", "VT PLAYER B START",
      "VT PLAYER B FADEOUT", "VT PLAYER B STOP", "VT PLAYER B VOLUME", "VT RECORD START",    "VT RECORD STOP",
      "VT RECORD CANCEL",  "VT OPEN",           "VT SAVE",           "VT CANCEL",          "VT EDIT"};
  return commands;
}

// The "$DATAFOLDER\..." setting as a path of this system.
std::string VTFolderPath(const TRef<IInstanceData>& iInstance, std::string iFolder) {
  // The separators change before the variable is expanded, so "$DATAFOLDER\VoiceTracks" reaches
  // ExpandDataFolder as "$DATAFOLDER/VoiceTracks".
  std::replace(iFolder.begin(), iFolder.end(), '\\', '/');
  return ExpandDataFolder(iInstance, iFolder);
}

}  // namespace

TVTModule::TVTModule(const TRef<IInstanceData>& iInstance) : TBaseModule(iInstance) {
  // FindModule asks the module list by interface GUID.
  RegisterInterfaceGUID<IVTModule>();
}

std::string TVTModule::GetDescription() { return Translate("Voice Tracking"); }

// Builds a new list on each call, so a caller that changes its list leaves the shared table alone.
TRef<IStrings> TVTModule::GetCommandList() {
  TRef<IStrings> list(new TStringsAdapter());
  for (const std::string& command : VTCommandTexts()) list->Add(command);
  return list;
}

void TVTModule::CreateMessageQueue() { fMessageQueue = std::make_unique<TDefaultMessageQueue>(fInstance, "TVTModule"); }

// Reads every setting into locals first and assigns the fields together in one short update scope.
// Registration and device nodes follow after that, when the settings are already in place.
void TVTModule::Initialize() {
  TBaseModule::Initialize();
  TRef<IFactory> factory = Service<IFactory>();
  TRef<IConfiguration> config = fInstance ? fInstance->GetConfig() : TRef<IConfiguration>();
  TRef<IFileEncoderSettings> settings;
  if (factory) settings = Supports<IFileEncoderSettings>(factory->CreateObject(IFileEncoderSettings::IID, 0));
  if (settings) {
    // The preference is set before the stored section is applied, so that stored values win over
    // it. With no "Output" section it stays as the default.
    settings->PreferLinear();
    if (config && config->SectionExists(VTConfigCategory, "Output"))
      settings->SetConfig(config->ReadSectionValues(VTConfigCategory, "Output"));
  }
  TRef<IBassFileDSPPluginList> effects(CreateObject<TBassFileDSPPluginList>(fInstance).get());
  if (config) effects->SetConfig(config->ReadMultiSectionValues(VTConfigCategory, "DefaultEffect"));
  TVTOptions options;
  TProgressBarOptions progress;
  std::string folder = VTDefaultFolder;
  // The defaults given to ReadOnOff match the sets used without a configuration below. A default
  // changed here has to be changed there as well.
  if (config) {
    if (config->ReadOnOff(VTConfigCategory, "Options", "ShowTitle", true)) options.Include(vtoShowTitle);
    if (config->ReadOnOff(VTConfigCategory, "Options", "AdjustPlayerVolume", true)) options.Include(vtoAdjustPlayerVolume);
    if (config->ReadOnOff(VTConfigCategory, "Options", "AutoFadeOutPlayerA", false)) options.Include(vtoAutoFadeOutPlayerA);
    if (config->ReadOnOff(VTConfigCategory, "ProgressBar", "Enabled", true)) progress.Include(pboEnabled);
    if (config->ReadOnOff(VTConfigCategory, "ProgressBar", "Ramp", true)) progress.Include(pboRamp);
    if (config->ReadOnOff(VTConfigCategory, "ProgressBar", "Split", true)) progress.Include(pboSplit);
    if (config->ReadOnOff(VTConfigCategory, "ProgressBar", "NearestRamp", false)) progress.Include(pboNearestRamp);
    folder = config->ReadString(VTConfigCategory, "Output", "Folder", VTDefaultFolder);
  } else {
    options = {vtoShowTitle, vtoAdjustPlayerVolume};
    progress = {pboEnabled, pboRamp, pboSplit};
  }
  {
    TUpdateScope update(*this);
    fFileEncoderSettings = settings;
    fDefaultEffects = effects;
    fOptions = options;
    fProgressBarOptions = progress;
    // Expanded once at loading, so GetOutputFolder returns a real path rather than the
    // "$DATAFOLDER" text.
    fOutputFolder = VTFolderPath(fInstance, folder);
  }
  if (factory) {
    factory->RegisterClass(INotificationScriptPlugin::IID, ClassOf<TVTNotificationScriptPlugin>().CreateAdapter(), 0);
    RegisterConfigPage<TVTConfigPageForm>(factory, true);
    factory->RegisterClass(IMainWindowClass::IID, TRef<IFactoryClass>(new TVTMainWindowClass()), 0);
  }
  if (TRef<IAudioDeviceConfig> devices = fInstance->GetDeviceConfig()) {
    const std::string group = Translate("Voice Tracking") + "\\";
    devices->AddNode(adtPlayback, VTPlayerANode, "Default", group + Translate("Player A"), IPlaybackDevice::IID, true);
    devices->AddNode(adtPlayback, VTPlayerBNode, "Default", group + Translate("Player B"), IPlaybackDevice::IID, true);
    // The microphone node is added twice under one name, as a recording device and as a playback
    // device. The recorder asks for both: the first supplies the take, the second plays the
    // monitor signal.
    devices->AddNode(adtRecording, VTMicNode, "Default", group + Translate("Mic Input"), IBassRecordDevice::IID, false);
    devices->AddNode(adtPlayback, VTMicNode, "Default", group + Translate("Mic Monitor"), IBassMixPlaybackDevice::IID,
                     false);
  }
  if (TRef<IRemoteController> remote = fInstance->GetRemoteController()) {
    remote->AddObserver(GetMessageHandle());
    fObserving = true;
  }
}

void TVTModule::Finalize() {
  // fObserving makes this the exact counterpart of the AddObserver call in Initialize. A module
  // that never observed, or is finalized a second time, removes nothing.
  if (fObserving && fInstance)
    if (TRef<IRemoteController> remote = fInstance->GetRemoteController()) remote->RemoveObserver(GetMessageHandle());
  fObserving = false;
  TBaseModule::Finalize();
}

void TVTModule::HandleMessage(const TRef<IBaseMessage>& iMessage) {
  if (iMessage->GetMessageType() != "EXECUTE" || iMessage->GetDataCount() < 1) return;
  if (IsStarted()) return;
  const std::string command = iMessage->GetData(0).AsString();
  // rfind with position 0 tests for a prefix only. "NOVT PLAYER 1 START" passes, and substr(5)
  // below cuts off "NOVT " with its blank, leaving "PLAYER 1 START" for the remote controller.
  // Anything without the prefix is ignored here; an open recorder observes the remote controller
  // itself.
  if (command.rfind("NOVT ", 0) != 0) return;
  TRef<IInstanceData> instance = fInstance;
  if (!instance) return;
  if (TRef<IRemoteController> remote = instance->GetRemoteController()) remote->ExecuteCommand(command.substr(5));
}

TVTOptions TVTModule::GetOptions() { return GetLocked(fOptions); }

// An equal value returns before fChanged is touched, so writing back unedited settings does not
// count as a change. The other setters keep the same rule.
void TVTModule::SetOptions(TVTOptions iValue) {
  TUpdateScope update(*this);
  if (fOptions == iValue) return;
  fOptions = iValue;
  fChanged |= 1;
}

std::string TVTModule::GetOutputFolder() { return GetLocked(fOutputFolder); }

// Stores the text as given, unlike Initialize, which expands it. SaveVoiceTrack therefore runs the
// folder through VTFolderPath once more before using it.
void TVTModule::SetOutputFolder(const std::string& iValue) {
  TUpdateScope update(*this);
  if (fOutputFolder == iValue) return;
  fOutputFolder = iValue;
  fChanged |= 1;
}

// The lock covers fetching the reference, not what the caller then does with the object. The same
// holds for GetDefaultEffects, whose chain the recorder runs over each take.
TRef<IFileEncoderSettings> TVTModule::GetFileEncoderSettings() { return GetLocked(fFileEncoderSettings); }

TRef<IBassFileDSPPluginList> TVTModule::GetDefaultEffects() { return GetLocked(fDefaultEffects); }

TProgressBarOptions TVTModule::GetProgressBarOptions() { return GetLocked(fProgressBarOptions); }

void TVTModule::SetProgressBarOptions(TProgressBarOptions iValue) {
  TUpdateScope update(*this);
  if (fProgressBarOptions == iValue) return;
  fProgressBarOptions = iValue;
  fChanged |= 1;
}

// With two windows the count goes 0, 1, 2, 1, 0: "VT_START" goes out at the first step and
// "VT_STOP" at the last, while the steps between stay silent. Each call needs one matching
// VTStopped, or "NOVT" commands remain blocked.
void TVTModule::VTStarted() {
  TUpdateScope update(*this);
  if (fVTCount++ == 0) NotifyObservers("VT_START");
}

void TVTModule::VTStopped() {
  TUpdateScope update(*this);
  // A surplus call is ignored, so the count cannot become negative and swallow the next
  // "VT_START".
  if (fVTCount <= 0) return;
  if (fVTCount-- == 1) NotifyObservers("VT_STOP");
}

bool TVTModule::IsStarted() { return GetLocked(fVTCount) > 0; }

// Runs after each compilation and replaces the procedure held from the previous one. With a null
// script the function becomes empty, which ProcessMessage takes as nothing to call.
void TVTNotificationScriptPlugin::AfterCompile(const TRef<IScript>& iScript) {
  // The script engine gives its procedures upper-case names.
  fOnVTVolume = iScript ? iScript->GetProcMethodWithParameters("ONVTVOLUME")
                        : std::function<void(const TVariantArray&)>();
}

void TVTNotificationScriptPlugin::ProcessMessage(const TRef<IBaseMessage>& iMessage) {
  TInstanceObject::ProcessMessage(iMessage);
  // At least three values are needed because the call below passes exactly three: player letter,
  // volume and source, in the order in which the recorder's SetPlayerVolume broadcasts them.
  if (!iMessage || !fOnVTVolume || iMessage->GetMessageType() != "VT_VOLUME" || iMessage->GetDataCount() < 3) return;
  fOnVTVolume(TVariantArray{iMessage->GetData(0), iMessage->GetData(1), iMessage->GetData(2)});
}

// Tries the decibel form first, then the fraction. "VT PLAYER A VOLUME -6,5" gives 'A' and -6.5;
// "VT PLAYER B VOLUME 3/4" gives 'B' and the decibel value of fader position 0.75. The patterns
// must match the whole text, upper case included. When false is returned the outputs have not been
// written.
bool ParseVTVolumeCommand(const std::string& iCommand, char& oPlayer, float& oDecibel) {
  // A decibel value may be written with either decimal mark.
  static const std::regex decibel(R"(^VT PLAYER (A|B) VOLUME\s+(-?\d+([.,]\d+)?)$)");
  static const std::regex fraction(R"(^VT PLAYER (A|B) VOLUME\s+(\d+)/(\d+)$)");
  std::smatch match;
  if (std::regex_match(iCommand, match, decibel)) {
    oPlayer = match[1].str()[0];
    oDecibel = float(StrToFloatAnySep(match[2].str()));
    return true;
  }
  if (std::regex_match(iCommand, match, fraction)) {
    const double denominator = std::stod(match[3].str());
    // Tested before any output is set, so "3/0" is refused like an unknown text and the caller's
    // variables keep their values.
    if (denominator == 0) return false;
    oPlayer = match[1].str()[0];
    oDecibel = FaderPositionToDecibel(0, float(std::stod(match[2].str()) / denominator));
    return true;
  }
  return false;
}

TRef<IFilePlaylistItem> SaveVoiceTrack(const TRef<IInstanceData>& iInstance, const TRef<IPlaylist>& iPlaylist,
                                       const TRef<IPlaylistItem>& iItemA, const TRef<IPlaylistItem>& iItemB,
                                       const TVTResult& iTake) {
  TRef<IVTModule> module = FindModule<IVTModule>(iInstance, true);
  TRef<IFilePlaylistItem> voice = iTake.ItemMic;
  if (!voice) throw EMessage("No voice track recorded");
  const std::string ramName = voice->GetFilename();
  // Checked before a folder or file is created. The "ram:" prefix, given by the recorder's
  // MakeTake, marks a voice item whose audio is still in memory.
  if (ramName.rfind("ram:", 0) != 0) throw EMessage(FormatMessageText(Translate("Unexpected filename: %s"), {ramName}));
  TRef<IFileEncoder> encoder = Supports<IFileEncoder>(iInstance->GetFactory()->CreateObject(IFileEncoder::IID, 0));
  if (!encoder) throw EMessage(Translate("No file encoder available"));
  std::string folder = VTFolderPath(iInstance, module->GetOutputFolder());
  folder = RebasePath("$ROOTFOLDER", iInstance->GetRootFolder(), folder);
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error)
    throw EInOutError(FormatMessageText(Translate("Cannot create folder %s: %s"), {folder, error.message()}));
  // Drops the four characters of "ram:" and the extension: "ram:VoiceTrack-X.wav" becomes
  // "VoiceTrack-X" inside the output folder.
  std::string filename = IncludeTrailingPathDelimiter(folder) + ExtractFileNameWithoutExt(ramName.substr(4));
  // The file comes first: until it is written nothing of the playlist changes.
  encoder->EncodeFileData(module->GetFileEncoderSettings(), voice->CreateFileData(), filename, TRef<IProgressIndicator>());
  {
    TUpdateScope update(*voice);
    // From here the item refers to the written file, so the audio in memory can be let go. Doing
    // this before the encoder has succeeded would lose the take on a failed write.
    voice->SetFilename(filename);
    voice->SetRAMFileData(TRef<IFileData>());
  }
  if (iItemA && iTake.ItemA) iItemA->Assign(TRef<ISerializable>(iTake.ItemA.get()));
  if (iItemB && iTake.ItemB) iItemB->Assign(TRef<ISerializable>(iTake.ItemB.get()));
  if (iPlaylist) {
    TUpdateScope update(*iPlaylist);
    // The voice goes directly behind A: with A at index 2 it is inserted at 3. Without A the index
    // is 0, the top of the list, and the max below keeps a negative result there too.
    const int32_t index = iItemA ? iPlaylist->IndexOf(TRef<IInterface>(iItemA.get())) + 1 : 0;
    iPlaylist->Insert(std::max(index, 0), TRef<IInterface>(voice.get()));
  }
  return voice;
}

// One form lives through the whole loop, which is what preserves the takes between attempts. The
// loop ends when the operator cancels or when SaveVoiceTrack returns without an exception.
bool RunVoiceTracking(const TRef<IInstanceData>& iInstance, const TRef<IPlaylist>& iPlaylist,
                      const TRef<IPlaylistItem>& iItemA, TRef<IPlaylistItem>& oNewItem,
                      const TRef<IPlaylistItem>& iItemB, bool* oSaveFailed) {
  oNewItem = nullptr;
  if (oSaveFailed) *oSaveFailed = false;
  FindModule<IVTModule>(iInstance, true);
  std::unique_ptr<TVTRecorderForm> form(TVTRecorderForm::Create(nullptr, iInstance, iItemA, iItemB));
  // A take that cannot be written is not lost with the window: the error is
  // shown and the recorder comes back with its takes.
  for (;;) {
    if (form->exec() != QDialog::Accepted) return false;
    try {
      oNewItem = TRef<IPlaylistItem>(SaveVoiceTrack(iInstance, iPlaylist, iItemA, iItemB, form->GetResult()).get());
      return true;
    } catch (const std::exception& e) {
      // Stays set even if a later attempt succeeds, so it has a meaning only together with a false
      // return; Run reads it in that case alone.
      if (oSaveFailed) *oSaveFailed = true;
      ShowErrorMessage(FormatMessageText(Translate("The voice track could not be saved: %s"), {e.what()}));
    }
  }
}

void TVTMainWindowClass::Run(const TRef<IInstanceData>& iInstance, const TRef<IStrings>& iFiles) {
  SetProcessExitCode(0);
  // The program may start without a GUI: this mode brings its own.
  RunGUIMode(std::string(ProductName) + " " + Translate("Voice Track Recorder"), [&] {
    if (!iFiles || iFiles->GetCount() != 1) {
      ShowErrorMessage(Translate("Usage: -mode vt <playlist filename>"));
      return;
    }
    const std::string filename = iFiles->GetItem(0);
    TRef<IPlaylist> playlist;
    try {
      playlist = CreatePlaylistFromFile(iInstance, filename);
    } catch (const std::exception& e) {
      ShowErrorMessage(FormatMessageText(Translate("Error loading %s: %s"), {filename, e.what()}));
      return;
    }
    // A playlist with fewer than two items leaves the missing slots null, which the recorder
    // accepts. With an empty playlist the voice becomes its first item.
    TRef<IPlaylistItem> itemA = playlist->GetCount() > 0 ? playlist->GetItem(0) : TRef<IPlaylistItem>();
    TRef<IPlaylistItem> itemB = playlist->GetCount() > 1 ? playlist->GetItem(1) : TRef<IPlaylistItem>();
    TRef<IPlaylistItem> voice;
    bool saveFailed = false;
    if (!RunVoiceTracking(iInstance, playlist, itemA, voice, itemB, &saveFailed)) {
      // Given up after the take could not be written: not the code of a
      // cancel (0) nor of a saved take (1).
      if (saveFailed) SetProcessExitCode(VTSaveFailedExitCode);
      return;
    }
    // The take is written and the playlist holds it with the mix in its
    // place: when the playlist's file cannot be written, the presenter
    // saves it elsewhere, as often as it takes, or gives up.
    std::string target = filename + "-vt.qxp";
    bool saved = true;
    // Only the first round writes straight to the target; each later one asks through the dialog.
    // The loop is left after a write that raised nothing or when the dialog returns false, which
    // then sets the exit code to VTSaveFailedExitCode.
    for (bool first = true;; first = false) {
      try {
        if (first)
          playlist->SaveToFile(target);
        else
          saved = SavePlaylistWithDialog(iInstance, playlist, Translate("Save Playlist"), target, {});
        break;
      } catch (const std::exception& e) {
        ShowErrorMessage(FormatMessageText(Translate("Error saving %s: %s"), {target, e.what()}));
      }
    }
    SetProcessExitCode(saved ? 1 : VTSaveFailedExitCode);
  });
}

}  // namespace tessaron
