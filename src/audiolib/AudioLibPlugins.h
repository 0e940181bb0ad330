// Effect plug-ins on channels: LV2 plug-ins through lilv (the calls the
// program makes for effect plug-ins of the Windows world keep their names:
// VSTChannelSetDSP, VSTGetParam, ...), and the Winamp DSP calls, which only
// answer that such plug-ins do not exist here.
//
// An LV2 plug-in is named by its URI ("http://plugin.org.uk/swh-plugins/amp")
// or by the path of its bundle (a folder "*.lv2"; the bundle's first
// plug-in).  It runs in the channel's DSP chain at the priority given, like
// an effect (ChannelRemoveFX removes it too), on 32-bit float data.  A
// plug-in with one audio input and one output runs once per channel of a
// multichannel stream; any other gets the channel's channels on its audio
// inputs in order (silence on inputs beyond them) and gives its outputs back
// on the same channels (channels beyond its outputs pass unchanged).
//
// Parameters are the plug-in's control input ports in port order, as values
// 0..1 mapped onto each port's range (integer ports rounded, toggles at 0.5,
// logarithmic ports logarithmically).  There is no plug-in window: the editor
// is a generic one that the GUI draws from the parameters (VSTGetParamInfo),
// and VSTEmbedEditor only records the window the GUI gives it.
//
// The plug-in's processing is real-time safe as far as the plug-in is (the
// host allocates nothing per block); parameters reach it through atomics.
// Ports marked lv2:sampleRate have their range and default scaled by the
// channel's rate; side-chain inputs get silence.  The host offers the URID
// map, the options (sample rate, minimum, maximum and nominal block length)
// and bounded block lengths (no run is longer than 1024 frames).  What a
// plug-in puts out is checked before it reaches the channel: samples that
// are not numbers or above +24 dBFS bypass the plug-in (VST_BYPASSED).
#pragma once

#include <cstdint>
#include <string>

#include "audiolib/AudioLib.h"

namespace tessaron::alib {

// Our own error code: Winamp DSP plug-ins do not exist on this system.
constexpr int ERROR_WADSP_NOTAVAIL = 5000;

struct TVSTInfo {
  Handle ChannelHandle = 0;
  uint32_t UniqueID = 0;        // a hash of the plug-in's URI
  std::string EffectName;       // the plug-in's name
  uint32_t EffectVersion = 0;   // lv2:minorVersion << 16 | lv2:microVersion
  uint32_t EffectVstVersion = 0;
  uint32_t HostVstVersion = 0;
  std::string ProductName;      // the plug-in's name (what the program shows)
  std::string VendorName;       // the plug-in's author or project
  uint32_t VendorVersion = 0;
  uint32_t ChansIn = 0;         // audio inputs of the plug-in
  uint32_t ChansOut = 0;        // audio outputs
  uint32_t InitialDelay = 0;
  bool HasEditor = false;       // the generic editor: there are parameters
  uint32_t EditorWidth = 0;     // the generic editor's size in pixels
  uint32_t EditorHeight = 0;
  bool IsInstrument = false;
  Handle DspHandle = 0;
  std::string URI;
  std::string BundlePath;
};

struct TVSTParamInfo {
  std::string Name;
  std::string Symbol;
  std::string Unit;        // the port's unit symbol when it declares one
  std::string Display;     // the current value as text
  float DefaultValue = 0;  // 0..1
  float Min = 0;           // the port's own range
  float Max = 1;
  bool Integer = false;
  bool Toggled = false;
  bool Logarithmic = false;
};

// Host callback actions.
constexpr uint32_t VST_PARAM_CHANGED = 1;
constexpr uint32_t VST_EDITOR_RESIZED = 2;
// The plug-in put out samples that are not numbers or above +24 dBFS: it is
// bypassed (its input passes unchanged) from that block on.  Called once,
// on the library's sync thread.
constexpr uint32_t VST_BYPASSED = 3;
using TVSTCallback = uint32_t (*)(Handle iVST, uint32_t iAction, uint32_t iParam1, uint32_t iParam2, void* iUser);

// Installs the plug-in on a channel; 0 on failure: ERROR_HANDLE (channel),
// ERROR_FILEOPEN (no such plug-in or bundle), ERROR_FILEFORM (the bundle
// holds no plug-in), ERROR_CREATE (the plug-in needs a feature we do not
// offer, or would not start), ERROR_FORMAT (ports we cannot connect).
// VSTGetErrorText then says which.
Handle VSTChannelSetDSP(Handle iChannel, const std::string& iPlugin, uint32_t iFlags, int iPriority);
bool VSTChannelRemoveDSP(Handle iChannel, Handle iVST);
// The detail of the calling thread's last failed VSTChannelSetDSP.
std::string VSTGetErrorText();
bool VSTGetInfo(Handle iVST, TVSTInfo* oInfo);
int VSTGetParamCount(Handle iVST);  // -1 on failure
float VSTGetParam(Handle iVST, int iIndex);  // -1 on failure
bool VSTSetParam(Handle iVST, int iIndex, float iValue);
bool VSTGetParamInfo(Handle iVST, int iIndex, TVSTParamInfo* oInfo);
// iParentWindow: the GUI's window that shows the generic editor; nullptr
// takes it away.
bool VSTEmbedEditor(Handle iVST, void* iParentWindow);
bool VSTSetCallback(Handle iVST, TVSTCallback iProc, void* iUser);

// ---- Winamp DSP plug-ins: every call fails with ERROR_WADSP_NOTAVAIL and
// nothing touches any channel's audio.
bool WADSPInit(void* iWindow);
Handle WADSPLoad(const std::string& iFile, int iX, int iY, int iWidth, int iHeight, void* iProc);
bool WADSPStart(Handle iPlugin, uint32_t iModule, Handle iChannel);
Handle WADSPChannelSetDSP(Handle iPlugin, Handle iChannel, int iPriority);
bool WADSPConfig(Handle iPlugin);
bool WADSPFreeDSP(Handle iPlugin);
bool WADSPFree();

}  // namespace tessaron::alib
