// The waveform peak cache: chunks of 4096 peak values that the peak
// analyzers computed, kept in the SQLite file "peakdata.db" in the root
// folder so that a file is analysed once per machine.  A chunk is valid for
// a file while its last access is not older than the file's modification
// time; chunks unused for 14 days are purged (at most once an hour, on a
// write).
//
// TGraphicalCueingModule here is the cache part of the graphical cueing
// module ("Graphical Cueing"); the cue editor forms of that module belong to
// the GUI, a layer above: the GUI installs their registration
// (SetFormRegistration) and the module runs it when it initializes, so the
// module keeps its class and ID.  The module keeps one connection for the program (write-ahead
// log, its statements prepared once, opened on first use and again after a
// failure or a change of the file); every operation runs inside the
// module's update, so the connection is used by one thread at a time.  Read
// and write failures are logged as warnings and answered as "not cached".
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "app/BaseModule.h"
#include "interfaces/AudioTools.h"

namespace tessaron {

class IFactory;

class TGraphicalCueingModule : public TBaseModule, public virtual IGraphicalCueingModule {
 public:
  using TFormRegistration = std::function<void(const TRef<IFactory>&)>;
  explicit TGraphicalCueingModule(const TRef<IInstanceData>& iInstance);
  ~TGraphicalCueingModule() override;

  // The forms the module brings, registered with the factory in Initialize.
  static void SetFormRegistration(TFormRegistration iRegistration);

  std::string GetDescription() override;
  void Initialize() override;

  double GetCacheThreshold() override;
  void SetCacheThreshold(double iValue) override;
  bool GetPeakData(const std::string& iURL, int32_t iLevel, int32_t iIndex, TDateTime iFileDate,
                   TPeakData& oData) override;
  void SetPeakData(const std::string& iURL, int32_t iLevel, int32_t iIndex, const TPeakData& iData) override;
  void DeletePeakData(const std::string& iURL) override;
  void FillCache(const std::string& iURL, TDateTime iFileDate, const TRef<IPeakAnalyzer>& iAnalyzer) override;

  // The database file ("peakdata.db" in the root folder unless set).
  std::string GetDatabaseFile();
  void SetDatabaseFile(const std::string& iValue);

 private:
  struct TCacheDatabase;
  // The open cache of iFile, opened when absent or of another file; call
  // inside the module's update.
  TCacheDatabase& Database(const std::string& iFile);

  std::unique_ptr<TCacheDatabase> fDatabase;
  double fCacheThreshold = 120.0;
  int32_t fCacheLifetime = 14;
  TDateTime fLastPruneCheck = 0;
  std::string fDatabaseFile;
};

// A chunk as stored: 16384 bytes of little-endian floats, zlib-compressed.
std::string CompressPeakData(const TPeakData& iData);
// Raises "Invalid peak data size: %d" when the data does not inflate to
// exactly 16384 bytes.
void DecompressPeakData(const std::string& iBlob, TPeakData& oData);

}  // namespace tessaron
