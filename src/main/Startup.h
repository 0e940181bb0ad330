// Program start: the start-up settings file "LocalSettings.ini" beside the
// executable, the command line, the root folder, the application instance
// with its modules, the crash reporter, the choice of the run mode and its
// main-window class.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/InstanceData.h"
#include "interfaces/InstanceData.h"
#include "interfaces/Product.h"
#include "interfaces/Strings.h"

namespace tessaron {

// The translation of the user interface: GNU gettext, text domain
// "Tessaron", bound to iLocaleFolder when it is not empty; the language is
// the environment's.
void SetupTranslation(const std::string& iLocaleFolder);
// Selects the catalogue of iLanguage ("de", "fr_CA") over the environment's
// language; nothing for an empty text.  Called while the instance is made,
// when the configuration names a language ("gui", "General", "Locale").
void ApplyInterfaceLanguage(const std::string& iLanguage);

// Raises the soft limit of open file descriptors to the hard one: a station
// keeps many files, streams, sockets and databases open at once.  Returns the
// soft limit now in force (0 when it cannot be read).
uint64_t RaiseDescriptorLimit();

// What the command line says.
struct TCommandLine {
  std::string RootFolder;  // full path, as given (no trailing delimiter added yet)
  std::string ModeName;
  int32_t SleepSeconds = 0;
  std::vector<std::string> Files;
};

// iArguments without the program.  "-rootfolder", "-mode" and "-sleep"
// (exact, case-sensitive) each take the next argument as their value, even
// one that looks like a switch; in the last position the value is empty; a
// later switch wins.  Everything else is a file argument, in order.
TCommandLine ParseCommandLine(const std::vector<std::string>& iArguments);

// The start-up settings file: sections "Vantor PELLADO", then the computer
// name, then "All"; the first non-empty value wins.  "$RELEASE" (major.minor)
// and "$HOSTNAME" are replaced everywhere in it (case-sensitive), and a
// non-empty result ends with a path delimiter.  Only read, never written; a
// missing file, section or key reads as empty.
class TLocalSettings {
 public:
  TLocalSettings(std::string iFilename, std::string iComputerName, std::string iRelease);
  std::string ReadLocalSetting(const std::string& iKey) const;

 private:
  std::string fFilename;
  std::string fComputerName;
  std::string fRelease;
};

// The root folder with a trailing delimiter: the command line's, else the
// start-up setting, else the executable's folder when it holds a "config"
// folder, else <iCommonDataFolder>/Vantor PELLADO/<major.minor>/.
std::string SettleRootFolder(const std::string& iCommandLineFolder, const std::string& iSettingFolder,
                             const std::string& iExecutableFolder, const std::string& iCommonDataFolder,
                             const std::string& iRelease);

// Without a mode name: "layout" when the category "layout" exists and the
// layout module is loaded, else "playout" with the playout module, else "db"
// with the local database module, else empty.
std::string DefaultModeName(const TRef<IInstanceData>& iInstance);

// Runs the last registered main-window class whose class ID equals iMode
// exactly; false (nothing run) when there is none.
bool RunMainWindowClass(const TRef<IInstanceData>& iInstance, const std::string& iMode, const TRef<IStrings>& iFiles);

// The text of the bug reports' "audio" section: assignments and devices.
std::string GetAudioDeviceReport(const TRef<IInstanceData>& iInstance);

// The whole start; the process's exit code (0 after a run mode ended, 1 after
// a fatal start-up error or an unknown mode).
// The services and modules of the program's instance.
TInstanceServiceCreators ProgramServiceCreators();

int ProgramMain(int argc, char** argv);

}  // namespace tessaron
