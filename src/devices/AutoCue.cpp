#include "devices/AutoCue.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <thread>
#include <vector>

#include "app/InstanceHelpers.h"
#include "audio/DecodeStreams.h"
#include "audiolib/AudioLib.h"
#include "audiolib/BassUtils.h"
#include "audiolib/SampleOps.h"
#include "framework/FileHelpers.h"
#include "framework/ParallelRuns.h"
#include "framework/TextHelpers.h"
#include "framework/Translation.h"
#include "framework/UpdateScope.h"
#include "model/FilePlaylistItem.h"

namespace tessaron {

namespace {

constexpr const char* kCategory = "autocue";
constexpr TCuePositionType kTypes[3] = {ptCueIn, ptFadeOut, ptCueOut};
constexpr const char* kKeys[3] = {"CueIn", "FadeOut", "CueOut"};

float Factor(int32_t iDecibel) { return float(std::pow(10.0, iDecibel / 20.0)); }

// Reads up to iBytes bytes; fewer at the end of the stream.
uint32_t ReadFully(uint32_t iChannel, float* oBuffer, uint32_t iBytes) {
  uint32_t done = 0;
  while (done < iBytes) {
    const uint32_t got =
        alib::ChannelGetData(iChannel, reinterpret_cast<char*>(oBuffer) + done, (iBytes - done) | alib::DATA_FLOAT);
    if (got == alib::NO_DATA || got == 0) break;
    done += got;
  }
  return done - done % 4;
}

constexpr unsigned kMaxTailRuns = 16;
constexpr uint64_t kPiecesPerThread = 8;
constexpr uint32_t kStretchSamples = 4096;

// What one run of the backward pass found: the byte position just after the
// last sample above each factor (0 when none), and whether anything was read.
struct TTailHits {
  uint64_t Fade = 0;
  uint64_t Out = 0;
  bool Read = false;
};

// Reads [iStart, iEnd) (bytes, whole frames) and finds the last samples
// above the factors, each buffer scanned from its end.  iStop, asked after
// each buffer, ends the read early when what it finds no longer matters.
template <class TStop>
TTailHits ScanTail(uint32_t iChannel, uint64_t iStart, uint64_t iEnd, bool iWantFade, float iFadeFactor,
                   bool iWantOut, float iOutFactor, std::vector<float>& ioBuffer, TStop&& iStop) {
  TTailHits hits;
  if (iStart >= iEnd || !alib::ChannelSetPosition(iChannel, iStart, alib::POS_BYTE)) return hits;
  std::vector<float>& buffer = ioBuffer;
  const uint32_t pieceBytes = uint32_t(buffer.size() * 4);
  uint64_t at = iStart;
  while (at < iEnd && !(hits.Read && iStop())) {
    const uint32_t got = ReadFully(iChannel, buffer.data(), uint32_t(std::min<uint64_t>(iEnd - at, pieceBytes)));
    if (got == 0) break;
    hits.Read = true;
    bool fade = iWantFade, out = iWantOut;
    // Stretches from the end: one whose peak is above no wanted factor (a
    // quiet tail, most of the time) is passed over after a comparison in
    // eight lanes; the first other one is searched sample by sample.
    for (uint32_t end = got / 4; end > 0 && (fade || out);) {
      const uint32_t begin = end > kStretchSamples ? end - kStretchSamples : 0;
      const float peak = alib::detail::Peak(buffer.data() + begin, end - begin);
      if ((fade && peak > iFadeFactor) || (out && peak > iOutFactor)) {
        uint64_t p = at + uint64_t(end) * 4;
        for (uint32_t i = end; i-- > begin && (fade || out);) {
          const float level = std::fabs(buffer[i]);
          if (fade && level > iFadeFactor) {
            hits.Fade = p;
            fade = false;
          }
          if (out && level > iOutFactor) {
            hits.Out = p;
            out = false;
          }
          p -= 4;
        }
      }
      end = begin;
    }
    at += got;
  }
  return hits;
}

// Frees the front stream of a search however the search ends.
struct TFrontStreamFreer {
  uint32_t Channel;
  ~TFrontStreamFreer() { alib::StreamFree(Channel); }
};

// The time of the first sample above iFactor, read forward from the
// channel's position (the start); 0 when there is none.
TTimeValue SearchCueIn(uint32_t iChannel, float iFactor, uint32_t iBufferSamples) {
  std::vector<float> buffer(iBufferSamples);
  uint64_t p = 0;
  while (alib::ChannelIsActive(iChannel) != alib::ACTIVE_STOPPED) {
    const uint32_t got = ReadFully(iChannel, buffer.data(), iBufferSamples * 4);
    if (got == 0) break;
    for (uint32_t i = 0; i < got / 4; ++i) {
      if (std::fabs(buffer[i]) > iFactor) return alib::ChannelBytes2Seconds(iChannel, p);
      p += 4;
    }
  }
  return 0;
}

// Fade Out and Cue Out (those wanted), read backward from the end of the
// channel in blocks, and the limit of the fade's length.
void SearchTailPositions(uint32_t iChannel, const TAutoCueSearch& iSearch, uint32_t iSamples,
                         TAutoCueResult& ioResult) {
  alib::TChannelInfo info;
  if (!alib::ChannelGetInfo(iChannel, &info) || info.Chans == 0) throw EBassAudio("BASS_ChannelGetInfo: invalid stream");
  const uint32_t frameBytes = info.Chans * 4;
  const uint32_t bufferBytes = iSamples * 4;
  bool wantFade = iSearch.WantFadeOut;
  bool wantOut = iSearch.WantCueOut;
  bool foundFade = false, foundOut = false;
  if (wantFade || wantOut) {
    const float fadeFactor = Factor(iSearch.FadeOutThreshold);
    const float outFactor = Factor(iSearch.CueOutThreshold);
    uint64_t length = alib::ChannelGetLength(iChannel, alib::POS_BYTE);
    if (length == alib::NO_POSITION) length = 0;
    length -= length % frameBytes;
    // Blocks back from the end, each four times the one before: the end of
    // most files is found in the first, and a long quiet tail costs a few
    // long reads (split across the cores) instead of a seek per buffer.
    uint64_t end = length;
    uint64_t blockBytes = bufferBytes;
    // The further streams stay open from block to block: a stream that has
    // sought far once seeks back again without reading up to its target.
    std::vector<uint32_t> pool;
    struct TPoolFreer {
      std::vector<uint32_t>& Pool;
      ~TPoolFreer() {
        for (uint32_t channel : Pool)
          if (channel) alib::StreamFree(channel);
      }
    } poolFreer{pool};
    while ((wantFade || wantOut) && end > 0) {
      const uint64_t size = std::min<uint64_t>(end, blockBytes);
      const uint64_t start = end - size;
      // A long block is cut into pieces that the threads take from the end
      // backwards.  A piece before one where every wanted position was found
      // cannot change the result: it is not begun, and a piece being read
      // stops, so the decoding ends soon after the positions are known
      // instead of at the start of the block.
      unsigned threads = 1;
      uint64_t pieces = 1;
      const uint64_t minRun = std::max<uint64_t>(iSearch.MinRunBytes, bufferBytes);
      if (iSearch.OpenChannel && size >= 2 * minRun) {
        threads = unsigned(std::min<uint64_t>({UsableProcessors(), kMaxTailRuns, size / minRun}));
        // Enough pieces that little is read in vain past the positions, few
        // enough that the seek of each piece costs nothing worth counting.
        pieces = std::min<uint64_t>(size / minRun, uint64_t(threads) * kPiecesPerThread);
      }
      const uint64_t frames = size / frameBytes;
      auto bound = [&](uint64_t iPiece) { return start + frames * iPiece / pieces * frameBytes; };
      std::vector<TTailHits> hits(pieces);
      std::vector<char> scanned(pieces, 0);
      // The last piece (counted from the start) with a sample above each
      // factor so far; -1 while none.
      std::atomic<int64_t> fadeIn{-1}, outIn{-1};
      std::atomic<int64_t> next{int64_t(pieces) - 1};
      const bool blockFade = wantFade, blockOut = wantOut;
      auto settled = [&](int64_t iPiece) {
        return (!blockFade || fadeIn.load(std::memory_order_acquire) > iPiece) &&
               (!blockOut || outIn.load(std::memory_order_acquire) > iPiece);
      };
      auto raise = [](std::atomic<int64_t>& ioAt, int64_t iPiece) {
        int64_t seen = ioAt.load(std::memory_order_relaxed);
        while (seen < iPiece && !ioAt.compare_exchange_weak(seen, iPiece, std::memory_order_acq_rel)) {
        }
      };
      auto scanPiece = [&](uint32_t iOn, int64_t iPiece, std::vector<float>& ioBuffer) {
        TTailHits found = ScanTail(iOn, bound(uint64_t(iPiece)), bound(uint64_t(iPiece) + 1), blockFade, fadeFactor,
                                   blockOut, outFactor, ioBuffer, [&] { return settled(iPiece); });
        if (found.Fade) raise(fadeIn, iPiece);
        if (found.Out) raise(outIn, iPiece);
        hits[size_t(iPiece)] = found;
        scanned[size_t(iPiece)] = 1;
      };
      if (pool.size() + 1 < threads) pool.resize(threads - 1, 0);
      // The last thread reads on the caller's channel.
      RunInParallel(threads, threads - 1, [&](unsigned iThread) {
        uint32_t channel = iChannel;
        if (iThread != threads - 1) {
          uint32_t& own = pool[iThread];
          if (!own) own = iSearch.OpenChannel();
          if (!own) return;
          channel = own;
        }
        std::vector<float> buffer(bufferBytes / 4);
        for (;;) {
          const int64_t piece = next.fetch_sub(1, std::memory_order_acq_rel);
          if (piece < 0 || settled(piece)) return;
          scanPiece(channel, piece, buffer);
        }
      });
      // A piece that had no stream or thread of its own (or could not be
      // read on it) and still matters is read on the caller's stream.
      {
        std::vector<float> buffer(bufferBytes / 4);
        for (int64_t piece = int64_t(pieces) - 1; piece >= 0 && !settled(piece); --piece)
          if (!scanned[size_t(piece)] || !hits[size_t(piece)].Read) scanPiece(iChannel, piece, buffer);
      }
      // Nothing at all where the block ends: the stream is shorter than it
      // said, or cannot seek; no position comes from guessing.
      if (!hits[pieces - 1].Read) break;
      uint64_t fade = 0, out = 0;
      for (const TTailHits& h : hits) {
        fade = std::max(fade, h.Fade);
        out = std::max(out, h.Out);
      }
      if (wantFade && fade > 0) {
        ioResult.FadeOut = alib::ChannelBytes2Seconds(iChannel, fade);
        wantFade = false;
        foundFade = true;
      }
      if (wantOut && out > 0) {
        ioResult.CueOut = alib::ChannelBytes2Seconds(iChannel, out);
        wantOut = false;
        foundOut = true;
      }
      end = start;
      blockBytes = std::min<uint64_t>(blockBytes * 4, uint64_t(1) << 40);
    }
  }
  if (iSearch.WantFadeOut && iSearch.WantCueOut && foundFade && foundOut && iSearch.MaxFadeLength > 0 &&
      ioResult.CueOut - ioResult.FadeOut > iSearch.MaxFadeLength)
    ioResult.CueOut = ioResult.FadeOut + iSearch.MaxFadeLength;
}

}  // namespace

TAutoCueResult SearchAutoCue(uint32_t iChannel, const TAutoCueSearch& iSearch) {
  TAutoCueResult result;
  if (!iSearch.WantCueIn && !iSearch.WantFadeOut && !iSearch.WantCueOut) return result;
  alib::TChannelInfo info;
  if (!alib::ChannelGetInfo(iChannel, &info) || info.Chans == 0) throw EBassAudio("BASS_ChannelGetInfo: invalid stream");
  // Whole frames per block, so a backward block starts on a frame.
  uint32_t samples = std::max<uint32_t>(iSearch.BufferSamples, info.Chans);
  samples = std::min<uint32_t>(samples, 1u << 26);
  samples -= samples % info.Chans;
  const bool tail = iSearch.WantFadeOut || iSearch.WantCueOut;
  if (!tail) {
    if (iSearch.WantCueIn) result.CueIn = SearchCueIn(iChannel, Factor(iSearch.CueInThreshold), samples);
    return result;
  }
  // Both ends at once: Cue In from the front on a stream of its own while
  // the caller's stream reads the tail; the middle of a file whose ends are
  // not silent is never decoded.
  bool cueInDone = !iSearch.WantCueIn;
  std::exception_ptr tailError;
  auto searchTail = [&] {
    try {
      SearchTailPositions(iChannel, iSearch, samples, result);
    } catch (...) {
      tailError = std::current_exception();
    }
  };
  if (!cueInDone && iSearch.OpenChannel) {
    const uint32_t front = iSearch.OpenChannel();
    if (front) {
      const TFrontStreamFreer freer{front};
      TTimeValue cueIn = 0;
      const std::vector<char> ran = RunInParallel(2, 1, [&](unsigned iRun) {
        if (iRun == 0)
          cueIn = SearchCueIn(front, Factor(iSearch.CueInThreshold), samples);
        else
          searchTail();
      });
      if (ran[0]) {
        result.CueIn = cueIn;
        cueInDone = true;
      }
    } else {
      searchTail();
    }
  } else {
    searchTail();
  }
  if (tailError) std::rethrow_exception(tailError);
  // Without a second stream (or its thread) Cue In is read on the caller's
  // stream, from its start again.
  if (!cueInDone && alib::ChannelSetPosition(iChannel, 0, alib::POS_BYTE))
    result.CueIn = SearchCueIn(iChannel, Factor(iSearch.CueInThreshold), samples);
  return result;
}

// ---- TAutoCueModule ----

TAutoCueModule::TAutoCueModule(const TRef<IInstanceData>& iInstance) : TBaseModule(iInstance) {}

std::string TAutoCueModule::GetDescription() { return Translate("Auto Cue"); }

int TAutoCueModule::Slot(TCuePositionType iType) {
  for (int i = 0; i < 3; ++i)
    if (kTypes[i] == iType) return i;
  return -1;
}

void TAutoCueModule::Initialize() {
  TBaseModule::Initialize();
  if (TRef<IConfiguration> config = Service<IConfiguration>()) {
    TUpdateScope update(*this);
    for (int i = 0; i < 3; ++i) {
      fEnabled[i] = config->ReadOnOff(kCategory, "Enabled", kKeys[i], true);
      const std::string text = config->ReadString(kCategory, "Threshold", kKeys[i], std::to_string(fThreshold[i]));
      const double value = StrToFloatAnySepDef(Trim(text), fThreshold[i]);
      fThreshold[i] = std::isfinite(value) ? int32_t(std::clamp(std::trunc(value), -1000.0, 0.0)) : fThreshold[i];
    }
    fMaxFadeLength = std::max(0, config->ReadInteger(kCategory, "Options", "MaxFadeLength", 0));
  }
  if (TRef<IFactory> factory = Service<IFactory>())
    factory->RegisterClass(IAutoCueEngine::IID, ClassOf<TBassAutoCueEngine>().CreateAdapter(), 0);
}

bool TAutoCueModule::GetEnabled(TCuePositionType iType) {
  const int slot = Slot(iType);
  return slot >= 0 && LockedRead(*this, [&] { return fEnabled[slot]; });
}

void TAutoCueModule::SetEnabled(TCuePositionType iType, bool iValue) {
  const int slot = Slot(iType);
  if (slot < 0) return;
  LockedUpdate(*this, [&] {
    if (fEnabled[slot] == iValue) return;
    fEnabled[slot] = iValue;
    fChanged |= 1;
  });
}

int32_t TAutoCueModule::GetThreshold(TCuePositionType iType) {
  const int slot = Slot(iType);
  return slot < 0 ? 0 : LockedRead(*this, [&] { return fThreshold[slot]; });
}

void TAutoCueModule::SetThreshold(TCuePositionType iType, int32_t iValue) {
  const int slot = Slot(iType);
  if (slot < 0) return;
  LockedUpdate(*this, [&] {
    if (fThreshold[slot] == iValue) return;
    fThreshold[slot] = iValue;
    fChanged |= 1;
  });
}

double TAutoCueModule::GetMaxFadeLength() {
  return LockedRead(*this, [&] { return fMaxFadeLength; });
}

void TAutoCueModule::SetMaxFadeLength(double iValue) {
  LockedUpdate(*this, [&] {
    if (fMaxFadeLength == iValue) return;
    fMaxFadeLength = iValue;
    fChanged |= 1;
  });
}

// ---- TBassAutoCueEngine ----

TBassAutoCueEngine::TBassAutoCueEngine(const TRef<IInstanceData>& iInstance) : TInstanceObject(iInstance) {
  fModule = FindModule<IAutoCueModule>(iInstance, true);
  if (TRef<IConfiguration> config = Service<IConfiguration>()) {
    const int32_t size = config->ReadInteger(kCategory, "Options", "AutoCueBufferSize", 0x40000);
    fSearchBufferSize = uint32_t(std::clamp<int32_t>(size, 1024, 1 << 26));
    fSetPos = config->ReadOnOff(kCategory, "Options", "SetPos", true);
  }
}

void TBassAutoCueEngine::PerformAutoCue(const TRef<IPlaylistItem>& iItem) {
  PerformAutoCueSelective(iItem, TCuePositionTypes() + ptCueIn + ptFadeOut + ptCueOut);
}

void TBassAutoCueEngine::PerformAutoCueSelective(const TRef<IPlaylistItem>& iItem, TCuePositionTypes iTypes) {
  TRef<IFilePlaylistItem> file = Supports<IFilePlaylistItem>(iItem);
  if (!file) return;
  TAutoCueSearch search;
  search.WantCueIn = iTypes.Contains(ptCueIn) && fModule->GetEnabled(ptCueIn);
  search.WantFadeOut = iTypes.Contains(ptFadeOut) && fModule->GetEnabled(ptFadeOut);
  search.WantCueOut = iTypes.Contains(ptCueOut) && fModule->GetEnabled(ptCueOut);
  search.CueInThreshold = fModule->GetThreshold(ptCueIn);
  search.FadeOutThreshold = fModule->GetThreshold(ptFadeOut);
  search.CueOutThreshold = fModule->GetThreshold(ptCueOut);
  search.MaxFadeLength = fModule->GetMaxFadeLength();
  search.BufferSamples = fSearchBufferSize;
  TAutoCueResult result;
  if (search.WantCueIn || search.WantFadeOut || search.WantCueOut) {
    std::string name = file->GetFilename();
    if (auto* concrete = dynamic_cast<TFilePlaylistItem*>(file.get())) name = concrete->GetExpandedFilename();
    TRef<IInterface> holder;
    const uint32_t channel = OpenItemDecodingStream(
        file, name, alib::SAMPLE_FLOAT | alib::STREAM_INLINE | (fSetPos ? alib::STREAM_PRESCAN : 0u), holder);
    if (!channel) RaiseBassError("BASS_StreamCreateFile");
    // Further streams of a local file for Cue In and the runs of a long
    // tail, opened on the search's threads from the first stream alone (the
    // item may be locked by the caller while the search runs, and a thread
    // of the search that asked it would wait for the caller, which waits
    // for that thread); a pre-scanned first stream hands them its seek
    // index, so each goes straight to where its run starts.
    if (GetURLKind(file->GetFilename()) == ukLocalFile)
      search.OpenChannel = [channel]() -> uint32_t {
        UseDecodingDevice();
        return alib::StreamCreateFileAlike(channel, alib::STREAM_DECODE | alib::SAMPLE_FLOAT | alib::STREAM_INLINE);
      };
    try {
      result = SearchAutoCue(channel, search);
    } catch (...) {
      alib::StreamFree(channel);
      throw;
    }
    alib::StreamFree(channel);
  }
  // The item is touched only now, in one update.
  TUpdateScope update(*iItem);
  if (iTypes.Contains(ptCueIn)) iItem->SetCuePosition(ptCueIn, result.CueIn);
  if (iTypes.Contains(ptFadeOut)) iItem->SetCuePosition(ptFadeOut, result.FadeOut);
  if (iTypes.Contains(ptCueOut)) iItem->SetCuePosition(ptCueOut, result.CueOut);
}

}  // namespace tessaron
