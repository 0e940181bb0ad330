// TBassPeakAnalyzer: the peak values behind an item's waveform display, at
// any zoom, answered at once.
//
// The file is seen as a pyramid: level L divides the decoded audio into 2^L
// chunks of equal byte length, each described by 4096 values, the largest
// absolute sample (all channels) of each 4096th of the chunk.  GetData
// answers from the level that fits the resolution; what is missing there is
// taken from a finer level (means of pairs) or a coarser one, and the chunks
// still missing are marked for the worker thread
// ("PeakAnalyzerWorkerThread <file>"), which decodes them one at a time,
// stores them (and in the peak cache of the graphical cueing module) and
// announces "DATA_READY" to the observers, who then ask again.
//
// Threads: GetData, Initialize, SetCacheData and ClearCache come from the
// display's thread and never decode or wait for the worker; the chunk table
// is guarded by the analyzer's own lock, decoding runs without it.  The item
// and the cache are never called with that lock held.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "framework/FactoryClassAdapter.h"
#include "framework/SimpleThread.h"
#include "framework/UpdateObject.h"
#include "interfaces/AudioTools.h"
#include "interfaces/Factory.h"
#include "interfaces/PlaylistItem.h"

namespace tessaron {

// The peak values of one chunk, or of a run [iFirst, iLast) of its 4096
// values, from its decoded floats (all channels interleaved) fed in order.
// A chunk of Q floats gives value j the largest absolute sample among floats
// floor(j*Q/4096) .. ceil((j+1)*Q/4096)-1: a float that straddles two
// values counts for both.  The loop over a block compares in eight
// lanes, so the compiler vectorises it; a NaN never wins.  Runs of one
// chunk may be scanned on separate threads and give the same values as one
// scan of the whole chunk.
class TPeakValueScanner {
 public:
  TPeakValueScanner(uint64_t iChunkFloats, size_t iFirst, size_t iLast, float* oValues);
  // The first float (from the chunk's start) the run needs, and the end.
  uint64_t FirstFloat() const { return Low(fFirst); }
  uint64_t EndFloat() const { return High(fLast - 1); }
  // The next iCount floats, following those fed before (the first fed float
  // is FirstFloat); true when every value of the run is done.
  bool Feed(const float* iData, size_t iCount);
  // Takes the run on to value iLast, as if it had been made so; only before
  // the floats that complete the run so far are fed.
  void Extend(size_t iLast);
  // At the end of the data: a value begun is closed with what it has.
  void Finish();
  // Every value of the run was complete.
  bool Complete() const { return fComplete; }
  // The values written (complete or closed by Finish), from iFirst on.
  size_t Reached() const { return fNext - fFirst; }

 private:
  uint64_t Low(size_t j) const;   // first float of value j
  uint64_t High(size_t j) const;  // one past its last float
  uint64_t fChunkFloats;
  size_t fFirst, fLast, fNext;
  float* fValues;
  uint64_t fPos = 0;      // the float the next Feed starts with
  float fPeak = 0;        // the peak of value fNext so far
  bool fStarted = false;  // value fNext has seen a float
  bool fComplete = false;
};

class TBassPeakAnalyzer : public TUpdateObject, public virtual IPeakAnalyzer {
 public:
  TESSARON_CLASS_ATTRIBUTES(TBassPeakAnalyzer, .ID = "BassPeakAnalyzer", .Description = "Peak analyzer");
  explicit TBassPeakAnalyzer(const TRef<IInstanceData>& iInstance);
  ~TBassPeakAnalyzer() override;

  // Raises "BassPeakAnalyzer: Invalid item class: %s" for any item but a file.
  void Initialize(const TRef<IPlaylistItem>& iItem) override;
  TPeakAnalyzerState GetState() override;
  bool GetData(TTimeValue iOffset, double iResolution, std::vector<float>& oData) override;
  void SetCacheData(int32_t iLevel, int32_t iIndex, const TPeakData& iData) override;
  void ClearCache() override;

  // The key of the item in the peak cache ("file://<path>" for local files).
  std::string GetCacheURL();
  // Chunks decoded from the audio so far (not taken from the cache).
  int64_t GetDecodedChunkCount() const { return fDecodedChunks.load(); }
  // The level GetData uses for that many values of the whole file.
  static int32_t LevelForValueCount(int64_t iValues);

  // How a long chunk is split into pieces decoded on threads of their own:
  // each piece holds at least MinFloats floats (by default about 45 s of
  // stereo at 44.1 kHz: below that, seeking a further stream costs more
  // than it saves), and at most MaxRuns threads read them (0: one per
  // processor the program may use).  The worker's thread reads the pieces
  // from the front on without seeking between them, the others each take
  // the last piece not yet taken, so a thread slowed down by other work
  // holds up the others by a piece at most.
  struct TRunSplit {
    uint64_t MinFloats = uint64_t(4) << 20;
    unsigned MaxRuns = 0;
  };
  void SetRunSplit(const TRunSplit& iSplit);

 protected:
  void BeforeDestruction() override;

 private:
  using TLevel = std::vector<std::unique_ptr<TPeakData>>;
  struct TLookup {
    float Value = 0;
    bool Missing = false;
  };
  // Call with fDataLock held.
  void EnsureLevelsLocked(int32_t iLevel);
  TLookup ValueFromFinerLevels(int32_t iLevel, int64_t k) const;
  float ValueFromCoarserLevels(int32_t iLevel, int64_t k) const;
  // Fills the 4096 values of a chunk; false when any was missing.
  bool FillChunkValues(int32_t iLevel, int64_t iChunk, std::vector<float>& oValues);

  void WorkerThreadExecute(TThreadControl& iControl);
  // Decodes (or loads from the cache) and stores one chunk.
  bool ComputeChunk(int32_t iLevel, int64_t iChunk, TThreadControl& iControl);
  // Opens the worker's stream: a local file at once without its pre-scan,
  // which follows (TakePrescan) beside the decoding of the first chunk.
  void OpenStream();
  void CloseStream();
  // The item's stream pre-scanned (exact length and seek index), or 0.
  uint32_t OpenPrescannedStream(TRef<IInterface>& oHolder);
  // The worker's stream becomes iChannel (0: the pre-scan failed, the
  // analysis ends in error); its exact length replaces the one the header
  // told.  False on failure.
  bool TakePrescan(uint32_t iChannel, TRef<IInterface> iHolder);
  // Decodes the values of a chunk of iChunkFloats floats from iStartFloat
  // into oValues, in runs on several threads when it is long; false when
  // not all values could be read (the rest is full scale, not to be cached).
  bool DecodeChunk(uint64_t iStartFloat, uint64_t iChunkFloats, float* oValues, TThreadControl& iControl);

  std::mutex fDataLock;
  std::vector<TLevel> fChunks;
  int32_t fCurrentLevel = -1;
  std::vector<bool> fChunksNeeded;
  std::atomic<TPeakAnalyzerState> fState{pasUninitialized};

  // Set by Initialize (display thread) before the worker may use them.
  std::mutex fSetupLock;
  TRef<IFilePlaylistItem> fItem;
  std::string fStreamURL;
  std::string fCacheURL;
  TDateTime fFileDate = 0;
  TRef<IGraphicalCueingModule> fModule;
  TRunSplit fRunSplit;

  // Used by the worker only.
  uint32_t fChannel = 0;
  uint32_t fFrameBytes = 0;
  uint64_t fLength = 0;
  bool fPrescanPending = false;  // fLength is the header's, seeks are not exact
  TRef<IInterface> fStream;
  std::atomic<int64_t> fDecodedChunks{0};

  std::unique_ptr<TSimpleThread> fWorkerThread;
};

void RegisterPeakAnalyzer(const TRef<IFactory>& iFactory);

}  // namespace tessaron
