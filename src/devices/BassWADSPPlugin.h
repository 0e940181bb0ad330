// The Winamp DSP host of stream chains.
//
// Winamp DSP plug-ins are Windows DLLs written for one player's plug-in
// interface; they cannot be loaded on this system (the audio library's
// Winamp DSP calls answer "not available").  The member keeps its setting
// ("Filename") so configurations move between systems unchanged; when it is
// installed on a channel it writes once to the system log that such
// plug-ins are not available and lets the audio pass unchanged.
//
// The registry of loaded plug-ins (AcquireWADSPPlugin/ReleaseWADSPPlugin)
// keeps one DLL loaded at most once, compared by its lower-cased path, and
// the library's Winamp DSP support initialised while any is loaded; every
// load and free goes through its mutex.
#pragma once

#include <cstdint>
#include <string>

#include "devices/BassFilePlugin.h"

namespace tessaron {

// Raises "Plugin is already in use." for a DLL loaded already, EBassAudio
// when the library refuses.
uint32_t AcquireWADSPPlugin(const std::string& iFilename);
// Raises "ReleaseWADSPPlugin: Invalid handle" for a handle it does not hold.
void ReleaseWADSPPlugin(uint32_t iHandle);

class TBassWADSPPlugin : public TBassFilePlugin<IBassWADSPPlugin> {
 public:
  TESSARON_CLASS_ATTRIBUTES(TBassWADSPPlugin, .ID = "WinampDSP", .Description = "Winamp DSP Plugin");
  explicit TBassWADSPPlugin(const TRef<IInstanceData>& iInstance);

 protected:
  // A new DLL for a running member frees the old one and starts the new one.
  void FilenameChanged() override;
  void DoAttach() override;
  void DoDetach() override;
  // "Winamp DSP Plugin (<file name without folder>)".
  std::string DoGetCaption() override;

 private:
  int32_t fModule = 0;
  uint32_t fDSP = 0;
  bool fUnavailableLogged = false;
};

}  // namespace tessaron
