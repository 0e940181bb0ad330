// Questions to the operating system and small process services: computer
// name, program version, process priority, memory, command line, special
// folders (XDG), opening files and addresses with the desktop, resources.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tessaron {

// The computer's host name; empty when the system call fails.
std::string GetComputerNameString();
// The kernel's ID of the calling thread.
int64_t GetCurrentThreadIDValue();

// Shell folder IDs (the numbers the configuration and callers use) and the
// XDG folders they map to.
enum TSpecialFolder : int {
  sfDesktop = 0,             // XDG_DESKTOP_DIR
  sfPersonal = 5,            // XDG_DOCUMENTS_DIR
  sfMyMusic = 13,            // XDG_MUSIC_DIR
  sfMyVideo = 14,            // XDG_VIDEOS_DIR
  sfDesktopDirectory = 16,   // XDG_DESKTOP_DIR
  sfFonts = 20,              // $XDG_DATA_HOME/fonts
  sfAppData = 26,            // $XDG_CONFIG_HOME
  sfLocalAppData = 28,       // $XDG_DATA_HOME
  sfInternetCache = 32,      // $XDG_CACHE_HOME
  sfCommonAppData = 35,      // $XDG_DATA_HOME (the program's data must be writable)
  sfMyPictures = 39,         // XDG_PICTURES_DIR
  sfProfile = 40,            // $HOME
  sfCommonDocuments = 46,    // XDG_DOCUMENTS_DIR
  sfCommonMusic = 53,        // XDG_MUSIC_DIR
  sfCommonPictures = 54,     // XDG_PICTURES_DIR
  sfCommonVideo = 55,        // XDG_VIDEOS_DIR
};
// The folder's path without trailing "/"; empty for an unknown ID.
std::string GetSpecialFolder(int iFolderID);
std::string GetCommonAppDataFolder();

// Process priority by index: 0 realtime, 1 high, 2 above normal, 3 normal,
// 4 below normal, 5 idle (nice -20, -10, -5, 0, 5, 19).  3 when the process
// runs at none of these.
int GetProcessPriority();
// Sets the priority of every thread of the process; ERangeError above 5.
// False when the system refused (raising the priority needs the right to).
bool SetProcessPriority(int iIndex);

// The program's version; false when it has none.
bool GetApplicationVersion(int& oMajor, int& oMinor, int& oRelease, int& oBuild);
// "major.minor", with iWithRelease ".release", with both flags also " Build n";
// "???" without a version.
std::string GetVersionString(bool iWithBuild, bool iWithRelease);

// Available physical memory in bytes.
uint64_t GetAvailablePhysicalMemory();

// Keeps memory the program frees for its next allocations instead of
// handing it back to the system at once (set once, at the start).
void KeepFreedHeapMemory();

// Atomic increment/decrement of a counter; the new value.
int32_t InterlockedIncrementRef(int32_t& ioCounter);
int32_t InterlockedDecrementRef(int32_t& ioCounter);

// Diagnostic traces are dropped.
inline void DebugLog(std::string_view) {}

// Resources: texts built into the program (schema scripts and the like),
// registered at start by the code that carries them.  Names and types
// compare without regard to case.
void RegisterResource(const std::string& iName, const std::string& iType, std::string iBytes);
// Removes a resource; false when there was none.
bool UnregisterResource(const std::string& iName, const std::string& iType);
// The bytes of a registered resource; EInOutError when there is none.
std::string ReadResourceText(const std::string& iName, const std::string& iType);

// A command-line text split into parameters: blanks and control characters
// separate unless quoted; '"' toggles quoting; 2n backslashes before '"' give
// n backslashes, 2n+1 give n and a literal '"'; other backslashes stay.
std::vector<std::string> SplitCommandLine(std::string_view iCommandLine);
// Parameters after the program name.
int GetParamCount();
// Parameter iIndex (from 1); 0 or below: the program file's full path; empty
// beyond the last.
std::string GetParamStr(int iIndex);

// Opens a file, folder or address with the desktop's program for it
// (xdg-open), or runs an executable file, or a program on the PATH named
// without a folder, with iParameters (split as a command line).  Never through a shell; returns once the program is started, and
// false when it could not be.  The hidden form is the same here: no console,
// no error dialog.
bool ShellOpen(const std::string& iFile, const std::string& iParameters = {});
bool ShellOpenHidden(const std::string& iFile, const std::string& iParameters = {});

}  // namespace tessaron
