/*
 * Hosts a Winamp DSP plug-in as a member of a stream chain. A registry shared by the whole process
 * lets each DLL be loaded by one user at a time, and keeps the library's support initialised only
 * while at least one is loaded. DoAttach acquires the DLL, starts its module and sets it on the
 * channel; DoDetach gives the handle back. Where the system has no such support, the member stays
 * in the chain without effect.
 */
#include "devices/BassWADSPPlugin.h"

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

#include "audiolib/AudioLibPlugins.h"
#include "audiolib/BassUtils.h"
#include "framework/FileHelpers.h"
#include "framework/TextFormat.h"
#include "framework/TextHelpers.h"
#include "framework/Translation.h"
#include "framework/UpdateScope.h"
#include "interfaces/Exceptions.h"

namespace tessaron {

namespace {

// The library has no Winamp DSP support on this system.
TESSARON_DECLARE_EXCEPTION(EWADSPNotAvailable, EBassAudio);

// With the default of -2 the library's last error is read here; a caller that makes other library
// calls first must save the code and pass it in. Missing support gets a type of its own, which
// DoAttach catches.
[[noreturn]] void RaiseWADSPError(const std::string& iContext, int iCode = -2) {
  const int code = iCode == -2 ? alib::ErrorGetCode() : iCode;
  const std::string text = iContext + ": " + BassErrorText(code);
  if (code == alib::ERROR_WADSP_NOTAVAIL) throw EWADSPNotAvailable(text);
  throw EBassAudio(text);
}

class TWADSPRegistry {
 public:
  uint32_t Acquire(const std::string& iFilename) {
    std::lock_guard g(fMutex);
    // Names are compared in lower case, so "Echo.dll" and "echo.DLL" count as the same plug-in.
    // The load itself uses the name as given.
    const std::string name = LowerCase(iFilename);
    for (const auto& entry : fEntries)
      if (entry.first == name) throw EMessage(Translate("Plugin is already in use."));
    if (fEntries.empty() && !alib::WADSPInit(nullptr)) RaiseWADSPError("BASS_WADSP_Init");
    const uint32_t handle = alib::WADSPLoad(iFilename, 5, 5, 100, 100, nullptr);
    if (handle == 0) {
      // Saved now, because WADSPFree could replace the last error.
      const int code = alib::ErrorGetCode();
      // Nothing loaded: the support initialised for this load goes again.
      if (fEntries.empty()) alib::WADSPFree();
      RaiseWADSPError("BASS_WADSP_Load", code);
    }
    fEntries.emplace_back(name, handle);
    return handle;
  }
  void Release(uint32_t iHandle) {
    std::lock_guard g(fMutex);
    auto it = std::find_if(fEntries.begin(), fEntries.end(), [&](const auto& e) { return e.second == iHandle; });
    if (it == fEntries.end()) throw EMessage("ReleaseWADSPPlugin: Invalid handle");
    // If the library refuses, the entry stays, so the name remains in use and the support remains
    // initialised.
    if (!alib::WADSPFreeDSP(iHandle)) RaiseWADSPError("BASS_WADSP_FreeDSP");
    fEntries.erase(it);
    if (fEntries.empty()) alib::WADSPFree();
  }

 private:
  std::mutex fMutex;
  std::vector<std::pair<std::string, uint32_t>> fEntries;
};

TWADSPRegistry& Registry() {
  // Never deleted, so a release late in the shutdown still finds it.
  static TWADSPRegistry* registry = new TWADSPRegistry();  // used until the process ends
  return *registry;
}

}  // namespace

uint32_t AcquireWADSPPlugin(const std::string& iFilename) { return Registry().Acquire(iFilename); }

void ReleaseWADSPPlugin(uint32_t iHandle) { Registry().Release(iHandle); }

TBassWADSPPlugin::TBassWADSPPlugin(const TRef<IInstanceData>& iInstance) : TBassFilePlugin(iInstance) {}

void TBassWADSPPlugin::FilenameChanged() {
  // A running member restarts with the new DLL at the end of the update.
  MarkAllChanged();
}

void TBassWADSPPlugin::DoAttach() {
  try {
    fHandle = AcquireWADSPPlugin(fFilename);
  } catch (const EWADSPNotAvailable& e) {
    // Not an error of this member or its chain: the audio goes on unchanged.
    if (!fUnavailableLogged) {
      // Each member warns once, however often its chain attaches it again.
      fUnavailableLogged = true;
      Log(lcWarning, FormatMessageText(Translate("%s: %s; the audio passes unchanged"), {DoGetCaption(), e.what()}));
    }
    // The acquisition threw before fHandle was assigned, so a later DoDetach finds 0 and has
    // nothing to release.
    return;
  }
  if (!alib::WADSPStart(fHandle, uint32_t(fModule), fAttachedChannel)) RaiseWADSPError("BASS_WADSP_Start");
  fDSP = alib::WADSPChannelSetDSP(fHandle, fAttachedChannel, fAttachedPriority);
  if (fDSP == 0) RaiseWADSPError("WADSP");
}

void TBassWADSPPlugin::DoDetach() {
  if (fHandle == 0) return;
  // If this raises, both fields keep their values, matching the entry that the registry still
  // holds.
  ReleaseWADSPPlugin(fHandle);
  fHandle = 0;
  fDSP = 0;
}

std::string TBassWADSPPlugin::DoGetCaption() {
  return Translate("Winamp DSP Plugin") + " (" + ExtractFileName(fFilename) + ")";
}

}  // namespace tessaron
