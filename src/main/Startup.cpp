#include "main/Startup.h"

#include <libintl.h>
#include <sys/resource.h>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>

#include "app/AppServices.h"
#include "app/CrashReporter.h"
#include "app/FileManager.h"
#include "app/InstanceHelpers.h"
#include "app/Logger.h"
#include "app/MemIniFile.h"
#include "app/Placeholders.h"
#include "app/TessaronInstance.h"
#include "devices/BassAudioModule.h"
#include "framework/TextFormat.h"
#include "framework/FileHelpers.h"
#include "framework/StringsAdapter.h"
#include "framework/SystemHelpers.h"
#include "framework/TextHelpers.h"
#include "framework/Translation.h"
#include "framework/UpdateScope.h"
#include "gui/BackgroundCall.h"
#include "gui/GUIApplication.h"
#include "gui/TerminationRequests.h"
#include "interfaces/Clock.h"
#include "interfaces/Exceptions.h"
#include "interfaces/Modules.h"
#include "main/Modules.h"
#include "app/ProcessExitCode.h"
#include "model/Factory.h"
#include "model/RecycleBinPlaylist.h"

namespace tessaron {

namespace fs = std::filesystem;

namespace {

constexpr const char* TextDomain = "Tessaron";
// The longest wait "-sleep" asks for: its milliseconds fit 32 bits.
constexpr int32_t MaxSleepSeconds = 2147483;

std::string WithTrailingSlash(std::string iFolder) {
  if (!iFolder.empty() && iFolder.back() != '/') iFolder += '/';
  return iFolder;
}

void ReplaceAll(std::string& ioText, const std::string& iWhat, const std::string& iWith) {
  size_t pos = 0;
  while ((pos = ioText.find(iWhat, pos)) != std::string::npos) {
    ioText.replace(pos, iWhat.size(), iWith);
    pos += iWith.size();
  }
}

std::string TranslateWithGettext(std::string_view iText) {
  std::string text(iText);
  return dgettext(TextDomain, text.c_str());
}

bool CreateFolder(const std::string& iFolder) {
  std::error_code ec;
  fs::create_directories(iFolder, ec);
  return fs::is_directory(iFolder, ec);
}

// A fatal start-up error: there is no instance (or no log) yet.
void ReportFatal(const std::string& iText) { std::fprintf(stderr, "%s\n", iText.c_str()); }

}  // namespace

void SetupTranslation(const std::string& iLocaleFolder) {
  std::setlocale(LC_MESSAGES, "");
  textdomain(TextDomain);
  bind_textdomain_codeset(TextDomain, "UTF-8");
  if (!iLocaleFolder.empty()) bindtextdomain(TextDomain, iLocaleFolder.c_str());
  SetTranslator(TranslateWithGettext);
}

void ApplyInterfaceLanguage(const std::string& iLanguage) {
  if (iLanguage.empty()) return;
  // gettext takes the catalogue of $LANGUAGE before the locale's, but not
  // while the messages are in the "C" locale: then the always present
  // "C.UTF-8" takes its place (it translates nothing by itself).
  ::setenv("LANGUAGE", iLanguage.c_str(), 1);
  const char* current = std::setlocale(LC_MESSAGES, nullptr);
  if (!current || std::strcmp(current, "C") == 0 || std::strcmp(current, "POSIX") == 0)
    std::setlocale(LC_MESSAGES, "C.UTF-8");
  // Setting the domain again makes gettext drop what it looked up so far.
  textdomain(TextDomain);
}

TCommandLine ParseCommandLine(const std::vector<std::string>& iArguments) {
  TCommandLine result;
  auto valueAt = [&](size_t i) { return i < iArguments.size() ? iArguments[i] : std::string(); };
  for (size_t i = 0; i < iArguments.size(); ++i) {
    const std::string& argument = iArguments[i];
    if (argument == "-rootfolder") {
      std::string value = valueAt(++i);
      std::error_code ec;
      result.RootFolder = value.empty() ? std::string() : fs::absolute(value, ec).lexically_normal().string();
    } else if (argument == "-mode") {
      result.ModeName = valueAt(++i);
    } else if (argument == "-sleep") {
      result.SleepSeconds = StrToIntOrDefault(valueAt(++i), 0);
    } else {
      result.Files.push_back(argument);
    }
  }
  return result;
}

TLocalSettings::TLocalSettings(std::string iFilename, std::string iComputerName, std::string iRelease)
    : fFilename(std::move(iFilename)), fComputerName(std::move(iComputerName)), fRelease(std::move(iRelease)) {}

std::string TLocalSettings::ReadLocalSetting(const std::string& iKey) const {
  TMemIniFile ini(fFilename);
  try {
    ini.LoadFromFile();
  } catch (const std::exception&) {
    // An unreadable file reads as empty.
    return {};
  }
  std::string value;
  for (const std::string& section : {std::string(ProductName), fComputerName, std::string("All")}) {
    if (section.empty()) continue;
    std::string found;
    // As the system's profile reading does: one pair of quotes around the
    // whole value is dropped, so a value may keep blanks at its ends.
    if (ini.FindValue(section, iKey, found) && found.size() >= 2 && (found.front() == '"' || found.front() == '\'') &&
        found.back() == found.front())
      found = found.substr(1, found.size() - 2);
    if (!found.empty()) {
      value = found;
      break;
    }
  }
  ReplaceAll(value, "$RELEASE", fRelease);
  ReplaceAll(value, "$HOSTNAME", fComputerName);
  return WithTrailingSlash(value);
}

std::string SettleRootFolder(const std::string& iCommandLineFolder, const std::string& iSettingFolder,
                             const std::string& iExecutableFolder, const std::string& iCommonDataFolder,
                             const std::string& iRelease) {
  std::string root = iCommandLineFolder;
  // A relative setting names a folder beside the program, wherever it was
  // started from.
  if (root.empty() && !iSettingFolder.empty())
    root = fs::path(iSettingFolder).is_absolute()
               ? iSettingFolder
               : (fs::path(WithTrailingSlash(iExecutableFolder)) / iSettingFolder).lexically_normal().string();
  if (root.empty()) {
    root = WithTrailingSlash(iExecutableFolder);
    std::error_code ec;
    if (!fs::is_directory(root + "config", ec))
      root = WithTrailingSlash(iCommonDataFolder) + ProductName + "/" + iRelease;
  }
  return WithTrailingSlash(root);
}

std::string DefaultModeName(const TRef<IInstanceData>& iInstance) {
  TRef<IConfiguration> config = iInstance->GetConfig();
  if (config && config->ConfigExists("layout") && FindModule<ILayoutSkinModule>(iInstance, false)) return "layout";
  if (FindModule<IPlayoutModule>(iInstance, false)) return "playout";
  if (FindModule<IDBLiteModule>(iInstance, false)) return "db";
  return {};
}

bool RunMainWindowClass(const TRef<IInstanceData>& iInstance, const std::string& iMode, const TRef<IStrings>& iFiles) {
  TRef<IFactory> factory = iInstance->GetFactory();
  TRef<IMainWindowClass> chosen;
  if (factory)
    for (const TRef<IFactoryClass>& c : factory->GetClasses(IMainWindowClass::IID))
      if (c && c->GetClassID() == iMode)
        if (TRef<IMainWindowClass> mainWindow = Supports<IMainWindowClass>(c)) chosen = mainWindow;
  if (!chosen) return false;
  chosen->Run(iInstance, iFiles);
  return true;
}

std::string GetAudioDeviceReport(const TRef<IInstanceData>& iInstance) {
  const std::string crlf = "\r\n";
  std::string text;
  TRef<IAudioDeviceConfig> assignment = iInstance->GetDeviceConfig();
  auto addAssignment = [&](TAudioDeviceType iType) {
    std::string id;
    TRef<IStrings> lines;
    if (assignment) {
      if (TRef<IAudioDevice> device = assignment->GetDefaultDevice(iType)) id = device->GetID();
      lines = assignment->GetAssignment(iType);
    }
    text += "default=" + id + crlf;
    if (lines)
      for (int32_t i = 0; i < lines->GetCount(); ++i) text += lines->GetItem(i) + crlf;
  };
  auto addDevices = [&](const TRef<IAudioDeviceList>& iList) {
    if (!iList) return;
    {
      TReadScope read(*iList);
      const int32_t count = iList->GetCount();
      for (int32_t i = 0; i < count; ++i)
        if (TRef<IAudioDevice> device = iList->GetAudioDevice(i))
          text += device->GetID() + ": " + device->GetSummary() + crlf;
    }
  };
  text += "Playback Assignment:" + crlf + crlf;
  addAssignment(adtPlayback);
  text += crlf + crlf + "Playback Devices:" + crlf + crlf;
  addDevices(TRef<IAudioDeviceList>(iInstance->GetPlaybackDevices()));
  text += crlf + crlf + "Record Assignment:" + crlf + crlf;
  addAssignment(adtRecording);
  text += crlf + crlf + "Record Devices:" + crlf + crlf;
  addDevices(TRef<IAudioDeviceList>(iInstance->GetRecordDevices()));
  return text;
}

uint64_t RaiseDescriptorLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  if (limit.rlim_cur < limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  return uint64_t(limit.rlim_cur);
}

TInstanceServiceCreators ProgramServiceCreators() {
  TInstanceServiceCreators creators;
  creators.RegisterServices.push_back(RegisterPlaceholderLogFileNameExpander);
  AddModelServiceCreators(creators);
  AddAppServiceCreators(creators);
  AddFileManagerServiceCreator(creators);
  AddRecycleBinServiceCreator(creators);
  creators.CreateModules = CreateModules;
  creators.ApplyInterfaceLanguage = ApplyInterfaceLanguage;
  return creators;
}

int ProgramMain(int argc, char** argv) {
  InstallCrashReporter();
  RaiseDescriptorLimit();
  KeepFreedHeapMemory();
  const std::string computerName = GetComputerNameString();
  const std::string release = GetVersionString(false, false);
  const std::string executableFolder = GetApplicationDirectory();
  const TLocalSettings settings(executableFolder + "LocalSettings.ini", computerName, release);

  SetupTranslation(settings.ReadLocalSetting("Locale"));

  TCommandLine commandLine = ParseCommandLine(std::vector<std::string>(argv + std::min(argc, 1), argv + argc));
  if (commandLine.SleepSeconds > 0)
    ClockSleep(uint32_t(std::min(commandLine.SleepSeconds, MaxSleepSeconds)) * 1000u);
  // The sound cards are read on a worker from here on, while the instance
  // and its first modules start; the audio module takes that list.  The
  // worker ends before the process does.
  ReadSoundCardsAhead(TTessaronInstance::RunModeFromName(commandLine.ModeName));
  struct TSoundCardRead {
    ~TSoundCardRead() { FinishReadingSoundCards(); }
  } soundCardRead;

  const std::string root = SettleRootFolder(commandLine.RootFolder, settings.ReadLocalSetting("RootFolder"),
                                            executableFolder, GetCommonAppDataFolder(), release);
  if (!CreateFolder(root)) {
    ReportFatal(FormatMessageText("Fatal: Unable to create root folder %s", {root}));
    return 1;
  }
  if (!CreateFolder(root + "config")) {
    ReportFatal(FormatMessageText("Fatal: Unable to create config folder %s", {root + "config"}));
    return 1;
  }
  SetBugReportFile(root + "bugreport.txt");

  TRef<TTessaronInstance> instance = TTessaronInstance::New(root, commandLine.ModeName, ProgramServiceCreators());
  TRef<IInstanceData> data(instance);
  // The playout's window modes make their application object while the
  // sound cards are still being read; a mode that does not take it leaves
  // it before the instance ends.
  struct TPreparedGUIEnd {
    ~TPreparedGUIEnd() { DropPreparedGUI(); }
  } preparedGUIEnd;
  if (instance->GetRunMode() == rmPlayout) PrepareGUIMode();
  instance->Initialize();

  // The crash reporter's settings.
  TRef<IConfiguration> config = instance->GetConfig();
  // A window mode that does not end in time after SIGTERM keeps its settings.
  ArmTerminationDeadline([config] { config->Flush(); });
  SetBugReportFile(config->ReadString(MainConfigCategory, "Options", "BugReportFile", root + "bugreport.txt"));
  SetAutoSaveBugReport(config->ReadOnOff(MainConfigCategory, "Options", "AutoSaveBugReport", false));
  SetAutoSaveBugReportIfNotSent(config->ReadOnOff(MainConfigCategory, "Options", "AutoSaveBugReportIfNotSent", false));
  RegisterBugReportSection("audio", "audio", [data] { return GetAudioDeviceReport(data); });
  // A negative time-out switches freeze detection off.
  int32_t freezeTimeout = config->ReadInteger(MainConfigCategory, "Options", "FreezeTimeout", 60);
  SetFreezeTimeout(freezeTimeout > 0 && freezeTimeout <= MaxSleepSeconds ? freezeTimeout * 1000 : 0);

  std::string mode = commandLine.ModeName.empty() ? DefaultModeName(data) : commandLine.ModeName;
  TRef<IStrings> files(new TStringsAdapter());
  for (const std::string& file : commandLine.Files) files->Add(file);

  int exitCode = 0;
  try {
    SetProcessExitCode(0);
    // A mode may ask for an exit code of its own.
    if (RunMainWindowClass(data, mode, files)) {
      exitCode = GetProcessExitCode();
    } else {
      std::string text = FormatMessageText(Translate("Mode \"%s\" is not available in this version or edition."), {mode});
      if (TRef<ILogger> logger = instance->GetLogger()) logger->SystemLog(lcError, text);
      std::fprintf(stderr, "%s\n", text.c_str());
      exitCode = 2;
    }
  } catch (const std::exception& e) {
    std::string text = e.what();
    if (TRef<ILogger> logger = instance->GetLogger()) logger->SystemLog(lcError, text);
    std::fprintf(stderr, "%s\n", text.c_str());
    exitCode = 1;
  }

  DropPreparedGUI();
  StopFreezeWatchdog();
  UnregisterBugReportSection("audio");
  instance->Finalize();
  // Work a window left on a thread of its own (a request to a server that
  // hangs) ends by its request's deadline; it must not run on while the
  // process's static objects are destroyed.  After a short wait, still
  // under the termination deadline, the process ends without destroying
  // them: everything the program keeps was saved by the shutdown above.
  const bool threadsEnded = WaitForDetachedThreads(1000);
  DisarmTerminationDeadline();
  if (!threadsEnded) {
    std::fflush(nullptr);
    std::_Exit(exitCode);
  }
  return exitCode;
}

}  // namespace tessaron
