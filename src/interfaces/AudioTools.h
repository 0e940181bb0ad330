// Interfaces of the audio tools that read whole files: the auto cue module
// (its settings; the engine itself is IAutoCueEngine in FileTypeHandler.h),
// the peak analyzer behind waveform displays, and the peak cache of the
// graphical cueing module.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "interfaces/CommonEnums.h"
#include "interfaces/Modules.h"
#include "interfaces/Objects.h"
#include "interfaces/Types.h"

namespace tessaron {

class IPlaylistItem;

// The settings of automatic cue detection: which of Cue In, Fade Out and
// Cue Out new items get, each with its level threshold in dB, and the
// longest time from Fade Out to Cue Out (0: no limit).
class IAutoCueModule : public virtual IModule {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{6A0D2C7E-41B9-4F83-9E25-0C7B3D18A4F6}");
  virtual bool GetEnabled(TCuePositionType iType) = 0;
  virtual void SetEnabled(TCuePositionType iType, bool iValue) = 0;
  virtual int32_t GetThreshold(TCuePositionType iType) = 0;
  virtual void SetThreshold(TCuePositionType iType, int32_t iValue) = 0;
  virtual double GetMaxFadeLength() = 0;
  virtual void SetMaxFadeLength(double iValue) = 0;
};

// One chunk of peak values: 4096 single-precision values.
constexpr int32_t PEAK_CHUNK_SIZE = 4096;
using TPeakData = std::array<float, PEAK_CHUNK_SIZE>;

TESSARON_ENUM(TPeakAnalyzerState, "pas", pasUninitialized, pasReady, pasError);

// Peak values of an item's audio at any resolution, answered at once from
// what is computed so far; a worker computes the rest and announces
// "DATA_READY" to the observers.
class IPeakAnalyzer : public virtual IUpdateObject {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{1793D83B-F6FD-4C4D-B292-2D87FF06950D}");
  virtual void Initialize(const TRef<IPlaylistItem>& iItem) = 0;
  virtual TPeakAnalyzerState GetState() = 0;
  // iResolution values per second from iOffset seconds, as many as oData
  // holds; true when every value came from computed data.
  virtual bool GetData(TTimeValue iOffset, double iResolution, std::vector<float>& oData) = 0;
  virtual void SetCacheData(int32_t iLevel, int32_t iIndex, const TPeakData& iData) = 0;
  virtual void ClearCache() = 0;
};

// The peak cache ("peakdata.db") that the graphical cueing module keeps.
class IGraphicalCueingModule : public virtual IModule {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{E246851E-198F-4CBB-8CF1-844E25814553}");
  // The shortest time in seconds a cached chunk of a level above 0 covers.
  virtual double GetCacheThreshold() = 0;
  virtual void SetCacheThreshold(double iValue) = 0;
  // True when a chunk not older than iFileDate is cached; errors are logged
  // and answer false.
  virtual bool GetPeakData(const std::string& iURL, int32_t iLevel, int32_t iIndex, TDateTime iFileDate,
                           TPeakData& oData) = 0;
  virtual void SetPeakData(const std::string& iURL, int32_t iLevel, int32_t iIndex, const TPeakData& iData) = 0;
  virtual void DeletePeakData(const std::string& iURL) = 0;
  // Hands every valid chunk of the URL to the analyzer's SetCacheData.
  virtual void FillCache(const std::string& iURL, TDateTime iFileDate, const TRef<IPeakAnalyzer>& iAnalyzer) = 0;
};

}  // namespace tessaron
