#include "audio/PeakAnalyzer.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>
#include <mutex>
#include <thread>

#include "app/InstanceHelpers.h"
#include "audio/DecodeStreams.h"
#include "audiolib/AudioLib.h"
#include "audiolib/BassUtils.h"
#include "audiolib/SampleOps.h"
#include "framework/FileHelpers.h"
#include "framework/ParallelRuns.h"
#include "framework/TextFormat.h"
#include "framework/TimeHelpers.h"
#include "framework/Translation.h"
#include "framework/UpdateScope.h"
#include "interfaces/Configuration.h"
#include "interfaces/Exceptions.h"
#include "model/FilePlaylistItem.h"

namespace tessaron {

namespace {

// Beyond this a level's slot table would be larger than any file needs
// (2^24 chunks of 4096 values: a day of audio at 200 values per millisecond).
constexpr int32_t kMaxLevel = 24;
constexpr uint32_t kReadBytes = 40960;
constexpr unsigned kMaxRuns = 16;
// Pieces of a chunk per thread that reads it: enough that the threads end
// close together, few enough that the seek of each costs nothing worth
// counting.
constexpr uint64_t kPiecesPerThread = 8;

// Frees a stream of a thread (when it has one) however the thread ends.
struct TStreamFreer {
  uint32_t Channel;
  ~TStreamFreer() {
    if (Channel) alib::StreamFree(Channel);
  }
};

// The largest absolute value of iCount floats at or above iPeak (a NaN
// never wins).
float PeakOf(const float* iData, size_t iCount, float iPeak) {
  const float peak = alib::detail::Peak(iData, iCount);
  return iPeak < peak ? peak : iPeak;
}

TDateTime FileModificationTime(const std::string& iPath) {
  struct stat info;
  if (stat(iPath.c_str(), &info) != 0) return 0;
  std::tm local{};
  const time_t seconds = info.st_mtim.tv_sec;
  if (!localtime_r(&seconds, &local)) return 0;
  return EncodeDateTime(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                        std::min(local.tm_sec, 59), int(info.st_mtim.tv_nsec / 1000000));
}

}  // namespace

// ---- TPeakValueScanner ----

TPeakValueScanner::TPeakValueScanner(uint64_t iChunkFloats, size_t iFirst, size_t iLast, float* oValues)
    : fChunkFloats(iChunkFloats), fFirst(iFirst), fLast(std::max(iFirst, iLast)), fNext(iFirst), fValues(oValues) {
  fPos = FirstFloat();
}

uint64_t TPeakValueScanner::Low(size_t j) const { return (uint64_t(j) * fChunkFloats) / PEAK_CHUNK_SIZE; }

uint64_t TPeakValueScanner::High(size_t j) const {
  return (uint64_t(j + 1) * fChunkFloats + PEAK_CHUNK_SIZE - 1) / PEAK_CHUNK_SIZE;
}

bool TPeakValueScanner::Feed(const float* iData, size_t iCount) {
  const uint64_t end = fPos + iCount;
  while (fNext < fLast) {
    const uint64_t high = High(fNext);
    const uint64_t from = std::max(Low(fNext), fPos);
    const uint64_t to = std::min(high, end);
    if (from < to) {
      fPeak = PeakOf(iData + (from - fPos), size_t(to - from), fPeak);
      fStarted = true;
    }
    if (high > end) break;
    fValues[fNext++] = fPeak;
    fPeak = 0;
    fStarted = false;
  }
  fPos = end;
  if (fNext >= fLast) fComplete = true;
  return fComplete;
}

void TPeakValueScanner::Extend(size_t iLast) {
  fLast = std::max(fLast, iLast);
  fComplete = fNext >= fLast;
}

void TPeakValueScanner::Finish() {
  if (fNext < fLast && fStarted) fValues[fNext++] = fPeak;
  fPeak = 0;
  fStarted = false;
}

TBassPeakAnalyzer::TBassPeakAnalyzer(const TRef<IInstanceData>& iInstance) : TUpdateObject(iInstance) {
  fModule = FindModule<IGraphicalCueingModule>(iInstance, false);
  int32_t priority = tpLower;
  if (TRef<IConfiguration> config = Service<IConfiguration>())
    priority = std::clamp(config->ReadInteger("bass", "General", "PeakAnalyzerPriority", tpLower), 0, 6);
  fWorkerThread = std::make_unique<TSimpleThread>(
      true, [this](TThreadControl& iControl) { WorkerThreadExecute(iControl); }, "PeakAnalyzerWorkerThread",
      TThreadPriority(priority));
  fWorkerThread->Start();
}

TBassPeakAnalyzer::~TBassPeakAnalyzer() {
  fWorkerThread.reset();
  CloseStream();
}

void TBassPeakAnalyzer::BeforeDestruction() {
  // The worker finishes the chunk it is computing (which is then dropped)
  // before anything of the object goes.
  if (fWorkerThread) {
    fWorkerThread->Terminate();
    fWorkerThread->SignalEvent();
    fWorkerThread->WaitFor();
  }
  TUpdateObject::BeforeDestruction();
}

int32_t TBassPeakAnalyzer::LevelForValueCount(int64_t iValues) {
  int32_t level = 0;
  while (level < kMaxLevel && (int64_t(PEAK_CHUNK_SIZE) << level) < iValues) ++level;
  return level;
}

void TBassPeakAnalyzer::Initialize(const TRef<IPlaylistItem>& iItem) {
  fState = pasUninitialized;
  TRef<IFilePlaylistItem> file = Supports<IFilePlaylistItem>(iItem);
  if (!file) {
    std::string classID = "nil";
    if (auto* object = dynamic_cast<TInstanceObject*>(iItem.get())) classID = object->GetObjectClassID();
    throw Exception(FormatMessageText("BassPeakAnalyzer: Invalid item class: %s", {classID}));
  }
  std::string url = file->GetFilename();
  if (auto* concrete = dynamic_cast<TFilePlaylistItem*>(file.get())) url = concrete->GetExpandedFilename();
  std::string cacheURL;
  TDateTime fileDate = 0;
  switch (GetURLKind(url)) {
    case ukLocalFile:
      cacheURL = "file://" + url;
      fileDate = FileModificationTime(url);
      break;
    case ukRemoteFile:
    case ukDatabaseServer:
      cacheURL = url;
      break;
    default:
      break;
  }
  TRef<IGraphicalCueingModule> module;
  {
    std::lock_guard g(fSetupLock);
    fItem = file;
    fStreamURL = url;
    fCacheURL = cacheURL;
    fFileDate = fileDate;
    module = fModule;
  }
  if (module && !cacheURL.empty()) module->FillCache(cacheURL, fileDate, TRef<IPeakAnalyzer>(this));
  fWorkerThread->SetName("PeakAnalyzerWorkerThread " + url);
}

TPeakAnalyzerState TBassPeakAnalyzer::GetState() { return fState.load(); }

void TBassPeakAnalyzer::SetRunSplit(const TRunSplit& iSplit) {
  std::lock_guard g(fSetupLock);
  fRunSplit = iSplit;
}

std::string TBassPeakAnalyzer::GetCacheURL() {
  std::lock_guard g(fSetupLock);
  return fCacheURL;
}

void TBassPeakAnalyzer::EnsureLevelsLocked(int32_t iLevel) {
  iLevel = std::clamp(iLevel, 0, kMaxLevel);
  const int32_t count = int32_t(fChunks.size());
  const int32_t wanted = std::max(iLevel + 1, std::min(count, iLevel + 2));
  while (int32_t(fChunks.size()) < wanted) fChunks.emplace_back(size_t(1) << fChunks.size());
  if (int32_t(fChunks.size()) > wanted) fChunks.resize(size_t(wanted));
}

TBassPeakAnalyzer::TLookup TBassPeakAnalyzer::ValueFromFinerLevels(int32_t iLevel, int64_t k) const {
  if (iLevel < 0 || iLevel >= int32_t(fChunks.size())) return {0, true};
  const TLevel& level = fChunks[size_t(iLevel)];
  const int64_t chunk = k / PEAK_CHUNK_SIZE;
  if (chunk < 0 || chunk >= int64_t(level.size())) return {0, true};
  if (const auto& data = level[size_t(chunk)]) return {(*data)[size_t(k % PEAK_CHUNK_SIZE)], false};
  const TLookup a = ValueFromFinerLevels(iLevel + 1, 2 * k);
  const TLookup b = ValueFromFinerLevels(iLevel + 1, 2 * k + 1);
  if (a.Missing || b.Missing) return {0, true};
  return {(a.Value + b.Value) / 2, false};
}

float TBassPeakAnalyzer::ValueFromCoarserLevels(int32_t iLevel, int64_t k) const {
  for (; iLevel >= 0; --iLevel, k /= 2) {
    if (iLevel >= int32_t(fChunks.size())) continue;
    const TLevel& level = fChunks[size_t(iLevel)];
    const int64_t chunk = k / PEAK_CHUNK_SIZE;
    if (chunk < int64_t(level.size()) && level[size_t(chunk)]) return (*level[size_t(chunk)])[size_t(k % PEAK_CHUNK_SIZE)];
  }
  return 0;
}

bool TBassPeakAnalyzer::FillChunkValues(int32_t iLevel, int64_t iChunk, std::vector<float>& oValues) {
  oValues.assign(PEAK_CHUNK_SIZE, 0.0f);
  std::lock_guard g(fDataLock);
  EnsureLevelsLocked(iLevel);
  bool complete = true;
  for (int64_t i = 0; i < PEAK_CHUNK_SIZE; ++i) {
    const int64_t k = iChunk * PEAK_CHUNK_SIZE + i;
    const TLookup found = ValueFromFinerLevels(iLevel, k);
    if (found.Missing) {
      complete = false;
      oValues[size_t(i)] = ValueFromCoarserLevels(iLevel - 1, k / 2);
    } else {
      oValues[size_t(i)] = found.Value;
    }
  }
  return complete;
}

bool TBassPeakAnalyzer::GetData(TTimeValue iOffset, double iResolution, std::vector<float>& oData) {
  TRef<IFilePlaylistItem> item;
  {
    std::lock_guard g(fSetupLock);
    item = fItem;
  }
  const double duration = item ? item->GetDuration() : 0;
  const double total = std::ceil(duration * iResolution);
  if (!std::isfinite(total) || total <= 0) return true;
  const int64_t n = int64_t(std::min(total, 9e15));
  const int64_t s = int64_t(std::trunc(iResolution * iOffset));
  const int32_t level = LevelForValueCount(n);
  const int64_t c = int64_t(PEAK_CHUNK_SIZE) << level;
  const int64_t step = std::max<int64_t>(1, (c + n - 1) / n);
  bool result = true;
  std::vector<bool> missing(size_t(1) << level, false);
  std::vector<float> values;
  int64_t current = -1;
  for (size_t i = 0; i < oData.size(); ++i) {
    const int64_t first = int64_t(std::trunc(double(s + int64_t(i)) / double(n) * double(c)));
    const int64_t from = std::max<int64_t>(first, 0);
    const int64_t to = std::min<int64_t>(first + step - 1, c - 1);
    double sum = 0;
    for (int64_t k = from; k <= to; ++k) {
      const int64_t chunk = k / PEAK_CHUNK_SIZE;
      if (chunk != current) {
        current = chunk;
        if (!FillChunkValues(level, chunk, values)) {
          missing[size_t(chunk)] = true;
          result = false;
        }
      }
      sum += values[size_t(k % PEAK_CHUNK_SIZE)];
    }
    oData[i] = float(sum / double(step));
  }
  if (!result) {
    {
      std::lock_guard g(fDataLock);
      fCurrentLevel = level;
      fChunksNeeded = std::move(missing);
    }
    fWorkerThread->SignalEvent();
  }
  return result;
}

void TBassPeakAnalyzer::SetCacheData(int32_t iLevel, int32_t iIndex, const TPeakData& iData) {
  if (iLevel < 0 || iLevel > kMaxLevel || iIndex < 0 || iIndex >= (int64_t(1) << iLevel)) return;
  std::lock_guard g(fDataLock);
  EnsureLevelsLocked(iLevel);
  auto& slot = fChunks[size_t(iLevel)][size_t(iIndex)];
  if (!slot) slot = std::make_unique<TPeakData>();
  *slot = iData;
}

void TBassPeakAnalyzer::ClearCache() {
  TRef<IGraphicalCueingModule> module;
  std::string key;
  {
    std::lock_guard g(fSetupLock);
    module = fModule;
    key = fCacheURL;
  }
  if (module && !key.empty()) module->DeletePeakData(key);
}

void TBassPeakAnalyzer::WorkerThreadExecute(TThreadControl& iControl) {
  while (!iControl.Terminated()) {
    bool computed = false;
    while (!iControl.Terminated()) {
      int32_t level = -1;
      int64_t chunk = -1;
      {
        std::lock_guard g(fDataLock);
        if (fCurrentLevel >= 0) {
          EnsureLevelsLocked(fCurrentLevel);
          level = fCurrentLevel;
          const TLevel& chunks = fChunks[size_t(level)];
          for (size_t i = 0; i < fChunksNeeded.size() && i < chunks.size(); ++i) {
            if (!fChunksNeeded[i]) continue;
            if (chunks[i]) {
              fChunksNeeded[i] = false;
              continue;
            }
            chunk = int64_t(i);
            fChunksNeeded[i] = false;
            break;
          }
        }
      }
      if (chunk < 0) break;
      if (ComputeChunk(level, chunk, iControl)) computed = true;
    }
    if (computed && !iControl.Terminated()) NotifyObservers("DATA_READY");
    iControl.WaitForEvent(30000);
  }
}

void TBassPeakAnalyzer::OpenStream() {
  TRef<IFilePlaylistItem> item;
  std::string url;
  {
    std::lock_guard g(fSetupLock);
    item = fItem;
    url = fStreamURL;
  }
  try {
    if (!item) throw Exception("BassPeakAnalyzer: not initialised");
    // The pre-scan reads the whole file once: a local file's follows beside
    // the decoding of the first chunk (anything else would be fetched twice).
    const bool later = GetURLKind(item->GetFilename()) == ukLocalFile;
    fChannel = OpenItemDecodingStream(
        item, url, alib::SAMPLE_FLOAT | alib::STREAM_INLINE | (later ? 0u : uint32_t(alib::STREAM_PRESCAN)), fStream);
    if (!fChannel)
      throw EBassAudio(FormatMessageText(Translate("BASS_StreamCreateFile: Error %s"),
                                         {BassErrorText(alib::ErrorGetCode())}));
    alib::TChannelInfo info;
    if (!alib::ChannelGetInfo(fChannel, &info) || info.Chans == 0)
      throw EBassAudio(FormatMessageText(Translate("BASS_ChannelGetInfo: Error %s"),
                                         {BassErrorText(alib::ErrorGetCode())}));
    fFrameBytes = info.Chans * 4;
    fLength = alib::ChannelGetLength(fChannel, alib::POS_BYTE);
    if (fLength == alib::NO_POSITION) fLength = 0;
    fPrescanPending = later;
    if (!later && !item->GetOptions().Contains(pioDontUpdateDuration))
      item->SetDuration(alib::ChannelBytes2Seconds(fChannel, fLength));
    fState = pasReady;
  } catch (...) {
    CloseStream();
    fState = pasError;
  }
}

uint32_t TBassPeakAnalyzer::OpenPrescannedStream(TRef<IInterface>& oHolder) {
  TRef<IFilePlaylistItem> item;
  std::string url;
  {
    std::lock_guard g(fSetupLock);
    item = fItem;
    url = fStreamURL;
  }
  return OpenItemDecodingStream(item, url, alib::SAMPLE_FLOAT | alib::STREAM_INLINE | alib::STREAM_PRESCAN, oHolder);
}

bool TBassPeakAnalyzer::TakePrescan(uint32_t iChannel, TRef<IInterface> iHolder) {
  fPrescanPending = false;
  CloseStream();
  fChannel = iChannel;
  fStream = std::move(iHolder);
  if (!fChannel) {
    fState = pasError;
    return false;
  }
  fLength = alib::ChannelGetLength(fChannel, alib::POS_BYTE);
  if (fLength == alib::NO_POSITION) fLength = 0;
  TRef<IFilePlaylistItem> item;
  {
    std::lock_guard g(fSetupLock);
    item = fItem;
  }
  if (item && !item->GetOptions().Contains(pioDontUpdateDuration))
    item->SetDuration(alib::ChannelBytes2Seconds(fChannel, fLength));
  return true;
}

void TBassPeakAnalyzer::CloseStream() {
  if (fChannel) alib::StreamFree(fChannel);
  fChannel = 0;
  fStream = {};
}

bool TBassPeakAnalyzer::DecodeChunk(uint64_t iStartFloat, uint64_t iChunkFloats, float* oValues,
                                    TThreadControl& iControl) {
  const uint32_t chans = std::max<uint32_t>(1, fFrameBytes / 4);
  TRef<IFilePlaylistItem> item;
  uint64_t minRunFloats;
  unsigned maxRuns;
  {
    std::lock_guard g(fSetupLock);
    item = fItem;
    minRunFloats = std::max<uint64_t>(fRunSplit.MinFloats, 1);
    maxRuns = fRunSplit.MaxRuns;
  }
  if (maxRuns == 0) maxRuns = UsableProcessors();
  // Only a local file is opened again for further threads: anything else
  // would be fetched once per thread.
  unsigned threads = 1;
  size_t pieces = 1;
  if (iChunkFloats >= 2 * minRunFloats && item && GetURLKind(item->GetFilename()) == ukLocalFile) {
    threads = unsigned(std::min<uint64_t>({maxRuns, kMaxRuns, iChunkFloats / minRunFloats}));
    pieces = size_t(std::min<uint64_t>({iChunkFloats / minRunFloats, uint64_t(threads) * kPiecesPerThread,
                                        uint64_t(PEAK_CHUNK_SIZE)}));
  }
  // The pre-scan still to come goes beside the first chunk when that starts
  // the file (the worker's stream reads it from there without a seek), and
  // before anything else.
  const bool prescanBeside = fPrescanPending && iStartFloat == 0 && threads > 1;
  if (fPrescanPending && !prescanBeside) {
    TRef<IInterface> holder;
    const uint32_t prescanned = OpenPrescannedStream(holder);
    if (!TakePrescan(prescanned, std::move(holder))) {
      std::fill(oValues, oValues + PEAK_CHUNK_SIZE, 1.0f);
      return false;
    }
  }
  std::vector<float> values(PEAK_CHUNK_SIZE, 1.0f);
  auto bound = [&](size_t iPiece) { return size_t(PEAK_CHUNK_SIZE) * iPiece / pieces; };
  // The pieces not yet taken: [front, back).
  std::mutex claimLock;
  size_t front = 0, back = pieces;
  auto claimFront = [&](size_t& oPiece) {
    std::lock_guard g(claimLock);
    if (front >= back) return false;
    oPiece = front++;
    return true;
  };
  auto claimBack = [&](size_t& oPiece) {
    std::lock_guard g(claimLock);
    if (front >= back) return false;
    oPiece = --back;
    return true;
  };
  // Each piece is taken by one thread, which alone writes its flags.
  std::vector<char> taken(pieces, 0), complete(pieces, 0);
  // Reads piece iPiece on iChannel from its first float on; iOnward: when
  // the floats read reach its end, the next piece from the front (when not
  // taken) is read on without a seek.
  auto scan = [&](uint32_t iChannel, size_t iPiece, bool iOnward) {
    size_t end = iPiece + 1;  // one past the last piece of the run
    TPeakValueScanner scanner(iChunkFloats, bound(iPiece), bound(end), values.data());
    uint64_t at = scanner.FirstFloat();  // the float that is fed next
    const uint64_t from = iStartFloat + at;
    uint64_t skip = from % chans;
    bool ok = alib::ChannelSetPosition(iChannel, (from - skip) * 4, alib::POS_BYTE);
    std::vector<float> buffer(kReadBytes / 4);
    while (ok && !iControl.Terminated()) {
      const uint64_t need = skip + scanner.EndFloat() - at;
      const uint64_t frames = std::min<uint64_t>(buffer.size() / chans, (need + chans - 1) / chans);
      const uint32_t got = alib::ChannelGetData(iChannel, buffer.data(), uint32_t(frames * chans * 4) | alib::DATA_FLOAT);
      // A failed read ends the run; it is never taken for a length.
      if (got == alib::NO_DATA || got == 0) break;
      const float* data = buffer.data();
      uint64_t n = got / 4;
      const uint64_t skipped = std::min(skip, n);
      data += skipped;
      n -= skipped;
      skip -= skipped;
      if (n == 0) continue;
      // The run is taken on before the floats that end it are fed: the last
      // of them may count for the next piece's first value too.
      size_t next;
      if (iOnward && at + n >= scanner.EndFloat() && claimFront(next)) {
        end = next + 1;
        scanner.Extend(bound(end));
      }
      n = std::min<uint64_t>(n, scanner.EndFloat() - at);
      at += n;
      if (scanner.Feed(data, size_t(n))) break;
    }
    const size_t reached = bound(iPiece) + scanner.Reached();
    scanner.Finish();
    for (size_t piece = iPiece; piece < end; ++piece) {
      taken[piece] = 1;
      complete[piece] = scanner.Complete() || bound(piece + 1) <= reached;
    }
  };
  // The threads after the first read from the back, each on a stream of
  // its own that takes over iPrescanned's seek index and goes straight to
  // where each piece starts (the first on iPrescanned itself, when
  // iOnPrescanned).
  auto readBack = [&](uint32_t iPrescanned, unsigned iCount, bool iOnPrescanned) {
    RunInParallel(iCount, 0, [&](unsigned iThread) {
      uint32_t channel = iPrescanned;
      TStreamFreer freer{0};
      if (iThread > 0 || !iOnPrescanned) {
        UseDecodingDevice();
        channel = alib::StreamCreateFileAlike(iPrescanned,
                                              alib::STREAM_DECODE | alib::SAMPLE_FLOAT | alib::STREAM_INLINE);
        if (!channel) return;
        freer.Channel = channel;
      }
      size_t piece;
      while (!iControl.Terminated() && claimBack(piece)) scan(channel, piece, false);
    });
  };
  uint32_t prescanned = 0;
  TRef<IInterface> prescannedHolder;
  RunInParallel(threads > 1 ? 2 : 1, 0, [&](unsigned iRole) {
    size_t piece;
    if (iRole == 0) {
      if (claimFront(piece)) scan(fChannel, piece, true);
      return;
    }
    if (!prescanBeside) {
      readBack(fChannel, threads - 1, false);
      return;
    }
    // Meanwhile the file is pre-scanned here, then read from the back.
    prescanned = OpenPrescannedStream(prescannedHolder);
    if (prescanned) readBack(prescanned, threads - 1, true);
  });
  // The values were placed by the length the file's header told: when the
  // pre-scan found another, the caller computes the chunk again.
  if (prescanBeside && !TakePrescan(prescanned, std::move(prescannedHolder))) {
    std::fill(oValues, oValues + PEAK_CHUNK_SIZE, 1.0f);
    return false;
  }
  // A piece that no thread read (its thread could not be made or ended
  // early) is read on the worker's stream.
  for (size_t piece = 0; piece < pieces && !iControl.Terminated(); ++piece)
    if (!taken[piece]) scan(fChannel, piece, false);
  std::copy(values.begin(), values.end(), oValues);
  return std::all_of(complete.begin(), complete.end(), [](char c) { return c != 0; });
}

bool TBassPeakAnalyzer::ComputeChunk(int32_t iLevel, int64_t iChunk, TThreadControl& iControl) {
  {
    std::lock_guard g(fDataLock);
    if (iLevel < int32_t(fChunks.size()) && iChunk < int64_t(fChunks[size_t(iLevel)].size()) &&
        fChunks[size_t(iLevel)][size_t(iChunk)])
      return false;
  }
  TRef<IGraphicalCueingModule> module;
  std::string key;
  TDateTime fileDate;
  {
    std::lock_guard g(fSetupLock);
    module = fModule;
    key = fCacheURL;
    fileDate = fFileDate;
  }
  auto data = std::make_unique<TPeakData>();
  data->fill(0.0f);
  bool fromCache = module && !key.empty() && module->GetPeakData(key, iLevel, int32_t(iChunk), fileDate, *data);
  bool decoded = false;
  if (!fromCache) {
    if (fState == pasUninitialized) OpenStream();
    if (fState == pasError) {
      data->fill(1.0f);
    } else {
      ++fDecodedChunks;
      // The length the header told is replaced by the pre-scan's while the
      // first chunk is decoded; should they differ, the chunk was placed
      // wrongly and is decoded once more.
      for (int pass = 0; pass < 2 && fState != pasError; ++pass) {
        const uint64_t length = fLength;
        const double bytesPerChunk = double(fLength) / double(int64_t(1) << iLevel);
        const uint64_t chunkFloats = uint64_t(int64_t(bytesPerChunk) / 4);
        uint64_t position = uint64_t(double(iChunk) * bytesPerChunk);
        position -= position % fFrameBytes;
        // A chunk that could not be read whole (a failed seek, a file cut
        // meanwhile) shows full scale where it has no data and never goes
        // into the cache, where it would stand for silence for good.
        decoded = (chunkFloats == 0 && !fPrescanPending) ||
                  (chunkFloats > 0 && DecodeChunk(position / 4, chunkFloats, data->data(), iControl));
        if (chunkFloats == 0 && fPrescanPending) {
          TRef<IInterface> holder;
          const uint32_t prescanned = OpenPrescannedStream(holder);
          TakePrescan(prescanned, std::move(holder));
        } else if (fLength == length) {
          break;
        }
        decoded = false;
        data->fill(0.0f);
      }
      if (fState == pasError) data->fill(1.0f);
    }
  }
  if (iControl.Terminated()) return false;
  TRef<IFilePlaylistItem> item;
  {
    std::lock_guard g(fSetupLock);
    item = fItem;
  }
  const double duration = item ? item->GetDuration() : 0;
  const TPeakData copy = *data;
  {
    std::lock_guard g(fDataLock);
    EnsureLevelsLocked(iLevel);
    fChunks[size_t(iLevel)][size_t(iChunk)] = std::move(data);
  }
  if (decoded && module && !key.empty() &&
      (iLevel == 0 || duration / double(int64_t(1) << iLevel) >= module->GetCacheThreshold()))
    module->SetPeakData(key, iLevel, int32_t(iChunk), copy);
  return true;
}

void RegisterPeakAnalyzer(const TRef<IFactory>& iFactory) {
  if (iFactory) iFactory->RegisterClass(IPeakAnalyzer::IID, ClassOf<TBassPeakAnalyzer>().CreateAdapter(), 0);
}

}  // namespace tessaron
