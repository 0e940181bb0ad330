// Sound-processing plug-ins (effects) and their chains.
//
// An effect processes the audio of one audio-library channel.  It never
// chooses its channel: the chain that owns it attaches it at a priority and
// detaches it again; it is installed on the channel exactly while it is
// attached and switched on (active and enabled).  Stream chains run on a
// live channel; file chains process a file offline (ProcessFile).  The
// factory lists the classes offered for stream chains under
// IBassStreamDSPPlugin and those for file chains under IBassFileDSPPlugin.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "interfaces/ConfigObjects.h"
#include "interfaces/EnumTypes.h"
#include "interfaces/FileData.h"
#include "interfaces/LevelInfo.h"
#include "interfaces/Lists.h"
#include "interfaces/Variant.h"

namespace tessaron {

TESSARON_ENUM(TBassDSPPluginCapability, "pc", pcHandleFile, pcHandleStream, pcNeedsPreprocessing);
using TBassDSPPluginCapabilities = TSet<TBassDSPPluginCapability>;

// How a parameter's value reaches the audio library: unchanged (its own unit,
// or dB), or shown and stored in dB and handed over as the factor 10^(dB/20).
TESSARON_ENUM(TDSPParameterType, "pt", ptLinear, ptDB, ptDBAsLinear);

struct TDSPParameter {
  std::string Name;         // identifier and configuration key
  std::string Description;  // label of the configuration dialog
  TDSPParameterType ParamType = ptLinear;
  TVariant MinValue;
  TVariant MaxValue;
  TVariant DefaultValue;
};
using TDSPParameterList = std::vector<TDSPParameter>;
using TDSPParameterValues = std::vector<TVariant>;

// Entry [k][n] (from 0): source channel n+1 is mixed into output channel k+1.
constexpr int kDownmixChannels = 30;
using TDownmixMatrix = std::array<std::array<bool, kDownmixChannels>, kDownmixChannels>;

class IBassDSPPlugin : public virtual IConfigObject {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{7DA02831-C8E6-4142-A96D-AA83C1E196E6}");
  virtual TBassDSPPluginCapabilities GetCapabilities() = 0;
  // Removes the processing from the channel it had (when installed), stores
  // channel and priority and installs it there when switched on; channel 0
  // leaves it detached.  Raises EBassAudio when the library refuses.
  virtual void Attach(uint32_t iChannel, int32_t iPriority) = 0;
  virtual void Detach() = 0;
  // New meters (owned by the caller) just before / just after the effect:
  // at its priority +1 / -1; nil while it is not attached.
  virtual TRef<ILevelInfo> GetLevelBefore() = 0;
  virtual TRef<ILevelInfo> GetLevelAfter() = 0;
};

// An effect that may run in a stream chain.
class IBassStreamDSPPlugin : public virtual IBassDSPPlugin {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{1CF6FBBF-7D5B-4EB8-BDB7-766269F7D394}");
};

// An effect that may run in a file chain.
class IBassFileDSPPlugin : public virtual IBassDSPPlugin {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{E177318B-22D4-408C-A828-97A6213359C8}");
  // The analysis pass over a decoding channel before the file is processed
  // (effects with pcNeedsPreprocessing); it leaves the channel at its start.
  virtual void Preprocess(uint32_t iChannel, const TRef<IProgressIndicator>& iProgressIndicator) = 0;
};

// An effect described by a fixed table of numeric parameters.
class IParameterizedDSPPlugin : public virtual IBassDSPPlugin {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{60AB62B7-CB5C-4C3C-92B7-F5DA2F5C4EB4}");
  virtual TDSPParameterList GetParameterList() = 0;
  // ERangeError for an index outside the table.
  virtual TVariant GetParameter(int32_t iIndex) = 0;
  // Not clamped to the range (the dialogs clamp); an equal value changes nothing.
  virtual void SetParameter(int32_t iIndex, const TVariant& iValue) = 0;
  virtual TDSPParameterValues GetAllParameters() = 0;
  // iValues holds at least one value per parameter.
  virtual void SetAllParameters(const TDSPParameterValues& iValues) = 0;
};

// An effect that is one effect type of the audio library's effects.
class IBassFXDSPPlugin : public virtual IParameterizedDSPPlugin {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{66FAD1E4-6E39-4228-B261-C69772C04B93}");
};

// The freely configured channel matrix.
class ICustomDownmixDSPPlugin : public virtual IInterface {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{6C75C323-E3E7-4889-9896-D7810401FC0A}");
  virtual TDownmixMatrix GetMatrix() = 0;
  // Always hands the matrix to an installed effect, changed or not.
  virtual void SetMatrix(const TDownmixMatrix& iValue) = 0;
};

// An LV2 plug-in in a stream chain (the program's VST host): the file name
// setting names the plug-in by its URI or by its bundle folder.
class IBassVSTPlugin : public virtual IBassDSPPlugin {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{2D810B70-3239-4210-967F-62BCA6F5364B}");
  virtual std::string GetFilename() = 0;
  virtual void SetFilename(const std::string& iValue) = 0;
  // The library's handle of the installed plug-in; 0 when not installed.
  virtual uint32_t GetHandle() = 0;
};

// A Winamp DSP plug-in in a stream chain (such plug-ins cannot be loaded on
// this system: the member passes the audio through).
class IBassWADSPPlugin : public virtual IBassDSPPlugin {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{988755BD-A1A9-4323-96EE-EA52C976254C}");
  virtual std::string GetFilename() = 0;
  virtual void SetFilename(const std::string& iValue) = 0;
  virtual uint32_t GetHandle() = 0;
};

// An effect chain: the first member is applied first.
class IBassDSPPluginList : public virtual IConfigObjectList {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{CDD04EBA-691D-4C11-B5A1-D5C884C5939B}");
  // Attaching to the channel the chain has changes nothing.
  virtual void Attach(uint32_t iChannel) = 0;
  virtual void Detach() = 0;
  // New meters before the first member / after the last; nil when not attached.
  virtual TRef<ILevelInfo> GetLevelBefore() = 0;
  virtual TRef<ILevelInfo> GetLevelAfter() = 0;
};

class IBassStreamDSPPluginList : public virtual IBassDSPPluginList {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{B57C2414-87BF-4B8F-8270-DE22B9B69039}");
  virtual TRef<IBassStreamDSPPlugin> GetItem(int32_t iIndex) = 0;
};

class IBassFileDSPPluginList : public virtual IBassDSPPluginList {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{5425EFA3-FB6F-4374-9470-B560A9582768}");
  virtual TRef<IBassFileDSPPlugin> GetItem(int32_t iIndex) = 0;
  // The file run through copies of the enabled members: a new in-memory
  // 32-bit float WAV file with the file's channels and rate (the file itself
  // when no member is enabled).  A cancel on the indicator raises EAbort and
  // returns nothing.
  virtual TRef<IFileData> ProcessFile(const TRef<IFileData>& iFile,
                                      const TRef<IProgressIndicator>& iProgressIndicator) = 0;
};

}  // namespace tessaron
