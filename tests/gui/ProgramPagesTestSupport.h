// An instance with the running objects the program's own configuration
// pages edit, and a snapshot of the configuration files to compare.
#pragma once

#include <QListWidget>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "GUITestSupport.h"
#include "app/AudioDeviceConfig.h"
#include "interfaces/Engine.h"
#include "interfaces/InstanceServices.h"
#include "interfaces/Modules.h"

namespace tessaron::test {

// Keeps the size limit as a plain value without a range check. The field is public, so a test can
// preset it or read back what was set through the interface.
class TPagesRecycleBin : public TInterfacedObject, public virtual IRecycleBinPlaylist {
 public:
  int32_t GetMaxSize() override { return fMaxSize; }
  void SetMaxSize(int32_t iValue) override { fMaxSize = iValue; }
  int32_t fMaxSize = 1000;
};

// Each setter only stores its value and each getter returns it; no file is touched. What a page
// sets can therefore be read straight from the fields.
class TPagesFileManager : public TInterfacedObject, public virtual IFileManager {
 public:
  bool GetEnabled() override { return fEnabled; }
  void SetEnabled(bool iValue) override { fEnabled = iValue; }
  TFileManagementOptions GetOptions() override { return fOptions; }
  void SetOptions(TFileManagementOptions iValue) override { fOptions = iValue; }
  int32_t GetMemoryFileLimit() override { return fLimit; }
  void SetMemoryFileLimit(int32_t iValue) override { fLimit = iValue; }
  bool fEnabled = true;
  TFileManagementOptions fOptions;
  int32_t fLimit = 1024;
};

class TPagesEngineInfo : public TInterfacedObject, public virtual IEngineInfo {
 public:
  int32_t GetPlaybackControlCount() override { return 1; }
  // The index is ignored: any playback control reports two players.
  int32_t GetPlayerCount(int32_t) override { return 2; }
  int32_t GetCartPlayerCount() override { return fCartPlayers; }
  void SetCartPlayerCount(int32_t iValue) override { fCartPlayers = iValue; }
  int32_t fCartPlayers = -1;
};

// Getters hand out the same member objects on each call, so a change made through an interface
// shows up in the fields the test reads.
class TPagesTestInstance : public TGUITestInstance {
 public:
  void EndOfTest() override {
    // Must come before the base class's teardown: the instance and its device configuration hold
    // each other, and this breaks the cycle.
    fDevices = nullptr;
    TGUITestInstance::EndOfTest();
  }
  ~TPagesTestInstance() override { fDevices = nullptr; }
  TRef<IEngineInfo> GetEngineInfo() override { return TRef<IEngineInfo>(fEngineInfo.get()); }
  // Made on first use: the device configuration holds the instance.
  TRef<IAudioDeviceConfig> GetDeviceConfig() override {
    // After a release, the next call builds a new configuration object, so a reference kept from
    // before no longer refers to the current one.
    if (!fDevices) fDevices = TRef<IAudioDeviceConfig>(CreateObject<TAudioDeviceConfig>(TRef<IInstanceData>(this)));
    return fDevices;
  }
  // Releases the device configuration (and its reference to the instance).
  void ReleaseDevices() { fDevices = nullptr; }
  TRef<TPagesEngineInfo> fEngineInfo{new TPagesEngineInfo()};
  TRef<IAudioDeviceConfig> fDevices;
  TTimeValue GetDefaultFadeDuration() override { return fFade; }
  void SetDefaultFadeDuration(TTimeValue iValue) override { fFade = iValue; }
  TTimeValue GetEndMonDuration() override { return fEndMon; }
  void SetEndMonDuration(TTimeValue iValue) override { fEndMon = iValue; }
  void SetOptions(TGlobalOptions iValue) override { fOptions = iValue; }
  TRef<IRecycleBinPlaylist> GetRecycleBin() override { return TRef<IRecycleBinPlaylist>(fBin.get()); }
  TRef<IFileManager> GetFileManager() override { return TRef<IFileManager>(fFileManager.get()); }
  // The trailing slash lets a caller append a file name directly.
  std::string GetRootFolder() override { return Folder().string() + "/"; }

  TTimeValue fFade = 2.5;
  TTimeValue fEndMon = 20;
  TRef<TPagesRecycleBin> fBin{new TPagesRecycleBin()};
  TRef<TPagesFileManager> fFileManager{new TPagesFileManager()};
};

// Every configuration file below iFolder with its text, after the store
// has written what it holds.
inline std::map<std::string, std::string> ConfigSnapshot(const TRef<IInstanceData>& iInstance,
                                                         const std::filesystem::path& iFolder) {
  iInstance->GetConfig()->Flush();
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(iFolder)) {
    // The extension must match exactly, including its case; directories and other files are left
    // out.
    if (!entry.is_regular_file() || entry.path().extension() != ".ini") continue;
    // Binary mode keeps line endings as they are on disk, which is why NewConfigLines strips a
    // trailing '\r' itself.
    std::ifstream in(entry.path(), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    // Keys are relative to iFolder, so snapshots taken of different folders can still be compared
    // file by file.
    files[entry.path().lexically_relative(iFolder).string()] = text.str();
  }
  return files;
}

// The "[section]" and "key=value" lines that iAfter has and iBefore has
// not, per file, sorted: what a save wrote.
inline std::string NewConfigLines(const std::map<std::string, std::string>& iBefore,
                                  const std::map<std::string, std::string>& iAfter) {
  std::string result;
  for (const auto& [file, text] : iAfter) {
    // A file missing from iBefore has no old text, so all its keys count as new.
    auto old = iBefore.find(file);
    std::string section;
    std::istringstream lines(text);
    std::string line;
    std::vector<std::string> added;
    while (std::getline(lines, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.empty()) continue;
      if (line.front() == '[') {
        // The header is only remembered as a prefix. A new section without keys adds nothing to
        // the result, and neither do removed lines.
        section = line;
        continue;
      }
      // With section "[gui]" and line "Width=5" this gives "[gui]Width=5", so the same key and
      // value under another section still count as new.
      const std::string full = section + line;
      bool known = false;
      if (old != iBefore.end()) {
        std::istringstream oldLines(old->second);
        std::string oldSection, oldLine;
        while (!known && std::getline(oldLines, oldLine)) {
          if (!oldLine.empty() && oldLine.back() == '\r') oldLine.pop_back();
          if (!oldLine.empty() && oldLine.front() == '[') oldSection = oldLine;
          else known = (oldSection + oldLine) == full;
        }
      }
      // A changed value appears as its new line only: "Width=4" turned into "Width=5" in a.ini
      // gives "a.ini:[gui]Width=5". Files follow the map's key order, lines their order in the
      // file.
      if (!known) added.push_back(file + ":" + full);
    }
    for (const std::string& entry : added) result += entry + "\n";
  }
  return result;
}

// Ticks or clears the row of a check list whose text is iCaption.
inline void SetChecked(QListWidget* iBox, const QString& iCaption, bool iChecked) {
  // Goes through all rows, so duplicates of the caption all change; if none matches, nothing
  // happens and no failure is reported.
  for (int i = 0; i < iBox->count(); ++i)
    if (iBox->item(i)->text() == iCaption) iBox->item(i)->setCheckState(iChecked ? Qt::Checked : Qt::Unchecked);
}

}  // namespace tessaron::test
