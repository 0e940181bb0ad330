#include "audiolib/DecodeChannel.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <system_error>

#include "audiolib/Library.h"
#include "audiolib/StreamText.h"
#include "audiolib/TagReader.h"
#include "interfaces/Clock.h"

namespace tessaron::alib::detail {

namespace {
constexpr uint32_t kFileBufferMs = 2000;  // how far a file's reader decodes ahead
constexpr uint32_t kReadyMs = 100;        // what a seek or start waits for before playing
constexpr uint32_t kReserveMs = 400;      // room kept for the start of a seek
}  // namespace

std::shared_ptr<TDecodeChannel> TDecodeChannel::Create(std::unique_ptr<TInputIO> iInput, const std::string& iURL,
                                                       uint32_t iURLOffset, uint32_t iFlags, int& oError,
                                                       std::shared_ptr<const TScanResult> iScan) {
  std::unique_ptr<TDecoder> decoder =
      TDecoder::Open(std::move(iInput), iURL, iURLOffset, iFlags, oError, std::move(iScan));
  if (!decoder) return nullptr;
  const bool network = decoder->IsNetwork();
  uint32_t bufferMs =
      network ? std::clamp<uint32_t>(TLibrary::Get().Config(CONFIG_NET_BUFFER), 1000, 60000) : kFileBufferMs;
  size_t ringFrames = size_t(uint64_t(decoder->Rate()) * (bufferMs + kReserveMs) / 1000);
  // Tags are read now, while no reader uses the input.
  TTagBlocks blocks;
  if (TInputIO* input = decoder->Input()) ReadTagBlocks(*input, decoder->CType(), blocks);
  std::string icy = network ? decoder->IcyHeaders() : std::string();
  std::shared_ptr<TDecodeChannel> channel(new TDecodeChannel(std::move(decoder), iFlags, ringFrames));
  for (auto& [type, block] : blocks) channel->StoreTag(type, std::move(block));
  if (!icy.empty()) channel->StoreTag(TAG_ICY, MakeStringSeries(SplitIcyHeaders(icy)));
  return channel;
}

TDecodeChannel::TDecodeChannel(std::unique_ptr<TDecoder> iDecoder, uint32_t iFlags, size_t iRingFrames)
    : TChannel(iDecoder->Rate(), iDecoder->Chans(), (iFlags & ~(SAMPLE_8BITS | SAMPLE_MONO)) | SAMPLE_FLOAT,
               iDecoder->CType(), 4),
      fDecoder(std::move(iDecoder)),
      fScan(fDecoder->ScanResult()),
      fNetwork(fDecoder->IsNetwork()),
      fSeekable(fDecoder->Seekable()),
      fInline((iFlags & STREAM_INLINE) && (iFlags & STREAM_DECODE) && !fDecoder->IsNetwork()),
      fNetworkBytes(fDecoder->IsNetwork() ? fDecoder->NetworkBytes() : nullptr),
      fRing(iRingFrames, fDecoder->Chans()),
      fLength(fDecoder->Length()) {
  SetOrigRes(fDecoder->OrigRes());
  const size_t reserve = size_t(uint64_t(Rate()) * kReserveMs / 1000);
  fFillLimit = fRing.Capacity() > 2 * reserve ? fRing.Capacity() - reserve : fRing.Capacity() / 2;
  fChunk = std::min<size_t>(4096, fRing.Capacity() / 4);
  if (fNetwork) {
    uint32_t prebuf = std::min<uint32_t>(100, TLibrary::Get().Config(CONFIG_NET_PREBUF));
    fPrebufFrames = uint64_t(fRing.Capacity()) * prebuf / 100;
    if (fPrebufFrames > fRing.Capacity() - 1) fPrebufFrames = fRing.Capacity() - 1;
  }
}

TDecodeChannel::~TDecodeChannel() { SourceClose(); }

bool TDecodeChannel::Start() {
  std::unique_lock lock(fLock);
  if (fThread.joinable() || fQuit) return true;
  if (fInline) {
    fReaderDone.store(true);
    return true;
  }
  try {
    fThread = std::thread([this] { Execute(); });
  } catch (const std::system_error&) {
    fReaderDone.store(true);
    return false;
  }
  // On a virtual clock the reader waits through it before the caller goes
  // on (a test's clock may move at once and must know the thread); a
  // real-time wait, bounded, for the thread's start only.
  if (Clock().IsVirtual()) fStartedChanged.wait_for(lock, std::chrono::seconds(5), [this] { return fStarted; });
  return true;
}

void TDecodeChannel::NotifyData(bool iAlways) {
  fDataSeq.fetch_add(1, std::memory_order_seq_cst);
  // A consumer waits for an amount of data: wake it when that is there, not
  // for every chunk (each wake-up costs more than copying the chunk).
  if (!iAlways && fRing.WriteIndex() < fWakeAt.load(std::memory_order_seq_cst)) return;
  {
    // Taken so that a waiter between its check and its wait cannot miss it.
    std::lock_guard g(fLock);
  }
  // Through the clock: a virtual one counts the woken waiter as busy until
  // it has run, instead of moving time on under it.
  NotifyAllWaiters(fDataWake);
}

bool TDecodeChannel::PushMarker(uint32_t iKind, uint32_t iGen, uint64_t iIndex) {
  for (;;) {
    if (fMarkers.Push(TMarker{iKind, iGen, iIndex})) return true;
    // The consumer has not caught up with earlier seeks: wait for room.
    std::unique_lock lock(fLock);
    if (fQuit) return false;
    Clock().WaitUntil(lock, fReaderWake, DeadlineAfter(5), [this] { return fQuit || !fMarkers.Full(); });
    if (fQuit) return false;
  }
}

void TDecodeChannel::Execute() {
  pthread_setname_np(pthread_self(), "AudioReader");
  {
    // A wait that ends at once makes the thread one of the clock's: a
    // virtual clock then counts it as busy while it decodes and does not
    // move time on under a consumer still waiting for its first data.
    std::unique_lock lock(fLock);
    Clock().WaitUntil(lock, fReaderWake, GetTickCount64(), [] { return false; });
    fStarted = true;
  }
  fStartedChanged.notify_all();
  const size_t chunk = fChunk;
  uint64_t genStart = 0;
  // How many frames may be written now.  The reader keeps a reserve free for
  // the start of a new seek generation: until the consumer skips to it, the
  // ring still holds the old generation's data.
  auto room = [&]() -> size_t {
    const uint64_t write = fRing.WriteIndex();
    const uint64_t read = fRing.ReadIndexAcquire();
    const uint64_t used = write - read;
    const uint64_t limit = read < genStart ? fRing.Capacity() : fFillLimit;
    return used < limit ? size_t(limit - used) : 0;
  };
  uint32_t handledGen = 0;
  bool atEnd = false;
  bool readSinceSeek = true;
  uint64_t decodedMax = 0;  // the furthest position data was decoded to
  uint64_t seekFrame = 0;   // where the current generation started
  // Real-time consumers take data without signalling.  The reader fills the
  // ring, then sleeps until the consumer has made room for a whole batch at
  // the pace it has been taking data, and refills in one go: a couple of
  // wake-ups a second per stream instead of one per device block.  API calls
  // (seeks, the end) and offline consumers wake it at once.
  const size_t batch = std::max(chunk, std::min<size_t>(fFillLimit / 4, size_t(Rate()) / 2));
  bool refilling = true;  // until the ring is full again
  uint64_t lastRead = fRing.ReadIndexAcquire();
  uint64_t lastTick = GetTickCount64();
  for (;;) {
    bool seek = false;
    uint32_t gen = 0;
    uint64_t frame = 0;
    {
      std::unique_lock lock(fLock);
      auto ready = [&] {
        return fQuit || int32_t(fRequestGen - handledGen) > 0 || fRenderSeeks.Peek() != nullptr ||
               (!atEnd && room() >= (refilling ? chunk : batch));
      };
      if (!ready()) {
        // Full: wait for room for a whole batch (or an API call).
        refilling = false;
        while (!ready()) {
          // An offline consumer wakes the reader once it has made room for
          // a batch, not at every read.
          const size_t free = room();
          fRoomWakeAt.store(atEnd ? UINT64_MAX : fRing.ReadIndexAcquire() + (batch > free ? batch - free : 0),
                            std::memory_order_relaxed);
          std::atomic_thread_fence(std::memory_order_seq_cst);
          Clock().WaitUntil(lock, fReaderWake, DeadlineAfter(RefillSleepMs(room(), batch, lastRead, lastTick)), ready);
        }
        fRoomWakeAt.store(UINT64_MAX, std::memory_order_relaxed);
        refilling = true;
      }
      if (fQuit) break;
      // The newest of the API's request and those of the processing side.
      if (int32_t(fRequestGen - handledGen) > 0) {
        seek = true;
        gen = fRequestGen;
        frame = fRequestFrame;
      }
      while (const TSeekRequest* r = fRenderSeeks.Peek()) {
        if (int32_t(r->Gen - (seek ? gen : handledGen)) > 0) {
          seek = true;
          gen = r->Gen;
          frame = r->Frame;
        }
        fRenderSeeks.Pop();
      }
    }
    if (seek) {
      seekFrame = frame;
      bool ok = fDecoder->Seek(frame);
      handledGen = gen;
      atEnd = false;
      readSinceSeek = false;
      const uint64_t start = fRing.WriteIndex();
      genStart = start;
      if (!PushMarker(kStart, gen, start)) break;
      fGenEnded.store(false, std::memory_order_release);
      fGenStart.store(start, std::memory_order_release);
      fHandledGen.store(gen, std::memory_order_release);
      if (!ok) {
        if (!fNetwork) FindTrueEnd(frame, decodedMax);
        if (!PushMarker(kEnd, gen, start)) break;
        atEnd = true;
        fGenEnded.store(true, std::memory_order_release);
      }
      NotifyData(true);
      continue;
    }
    if (atEnd) continue;
    size_t contiguous = 0;
    float* region = fRing.WriteRegion(contiguous);
    const size_t want = std::min({contiguous, chunk, room()});
    if (want == 0) continue;
    int got = fDecoder->Read(region, int(want));
    if (got > 0) {
      fRing.Commit(size_t(got));
      readSinceSeek = true;
      decodedMax = std::max<uint64_t>(decodedMax, fDecoder->Position());
    }
    std::string meta;
    if (fDecoder->TakeMeta(meta)) {
      {
        std::lock_guard g(fTagsLock);
        fMeta.push_back(meta);
        if (fMeta.size() > 64) fMeta.pop_front();
      }
      TriggerSyncs(SYNC_META, 0);
    }
    if (got < int(want)) {
      // The end of the data: where it lies is now known exactly (before the
      // end is marked, so that the consumer meets the end with its length).
      if (readSinceSeek)
        fLength.store(int64_t(fDecoder->Position()), std::memory_order_release);
      else if (!fNetwork)
        FindTrueEnd(seekFrame, decodedMax);
      if (!PushMarker(kEnd, handledGen, fRing.WriteIndex())) break;
      atEnd = true;
      fGenEnded.store(true, std::memory_order_release);
      if (fNetwork) TriggerSyncs(SYNC_DOWNLOAD, 0);
    }
    NotifyData(atEnd);
  }
  fReaderDone.store(true, std::memory_order_release);
  NotifyData(true);
}

uint32_t TDecodeChannel::RefillSleepMs(size_t iRoom, size_t iBatch, uint64_t& ioLastRead, uint64_t& ioLastTick) const {
  constexpr uint32_t kMinSleepMs = 5;
  constexpr uint32_t kMaxSleepMs = 500;
  const uint64_t read = fRing.ReadIndexAcquire();
  const uint64_t tick = GetTickCount64();
  const uint64_t taken = read - ioLastRead;
  const uint64_t elapsed = tick - ioLastTick;
  ioLastRead = read;
  ioLastTick = tick;
  // The consumer's pace in frames per millisecond, never taken as slower
  // than real time (a consumer that just started or resumed); one that took
  // nothing since the last look sleeps the longest.
  if (taken == 0) return kMaxSleepMs;
  double pace = double(Rate()) / 1000.0;
  if (elapsed > 0) pace = std::max(pace, double(taken) / double(elapsed));
  const size_t missing = iBatch > iRoom ? iBatch - iRoom : 0;
  return std::clamp<uint32_t>(uint32_t(double(missing) / pace), kMinSleepMs, kMaxSleepMs);
}

void TDecodeChannel::FindTrueEnd(uint64_t iAsked, uint64_t iDecodedMax) {
  // A seek found no data where the file's header says there is some (a
  // truncated file): decode on from the furthest point known to hold data
  // until the data ends, so that the length is the truth and the end is
  // met there.
  const int64_t claimed = fLength.load(std::memory_order_acquire);
  if (claimed < 0 || iAsked <= iDecodedMax) return;
  if (!fDecoder->Seek(iDecodedMax)) return;
  std::vector<float> scratch(size_t(4096) * Chans());
  for (;;) {
    const int got = fDecoder->Read(scratch.data(), 4096);
    if (got < 4096) break;
  }
  const uint64_t end = fDecoder->Position();
  if (int64_t(end) < claimed) fLength.store(int64_t(end), std::memory_order_release);
}

int TDecodeChannel::RenderInline(float* oBuffer, int iFrames, bool iMayWait) noexcept {
  // Decoding may wait for the disk: never on a real-time thread.
  if (!iMayWait) return 0;
  uint32_t gen;
  uint64_t frame;
  {
    std::lock_guard g(fLock);
    gen = fRequestGen;
    frame = fRequestFrame;
  }
  // The mailbox holds a newer position: the channel takes it first.
  if (int32_t(gen - fWantGen) > 0) return kSeekPending;
  if (fCurGen != fWantGen) {
    fCurGen = fWantGen;
    fInlineSeekFrame = frame;
    fInlineReadSinceSeek = false;
    fInlineEnded = !fDecoder->Seek(frame);
    if (fInlineEnded) FindTrueEnd(frame, fInlineDecodedMax);
  }
  if (fInlineEnded) return -1;
  const int got = fDecoder->Read(oBuffer, iFrames);
  if (got > 0) {
    fInlineReadSinceSeek = true;
    fInlineDecodedMax = std::max<uint64_t>(fInlineDecodedMax, fDecoder->Position());
    return got;
  }
  // The end of the data: where it lies is now known exactly.
  if (fInlineReadSinceSeek)
    fLength.store(int64_t(fDecoder->Position()), std::memory_order_release);
  else
    FindTrueEnd(fInlineSeekFrame, fInlineDecodedMax);
  fInlineEnded = true;
  return -1;
}

int TDecodeChannel::RenderSource(float* oBuffer, int iFrames, bool iMayWait) noexcept {
  if (fInline) return RenderInline(oBuffer, iFrames, iMayWait);
  if (fReaderWakeOwed) RenderWakeReader();
  for (;;) {
    while (const TMarker* m = fMarkers.Peek()) {
      if (fCurGen != fWantGen) {
        if (m->Kind == kStart && m->Gen == fWantGen) {
          fCurGen = fWantGen;
          fReadIndex = m->Index;
          fEndIndex = -1;
          fRing.SetReadIndex(fReadIndex);
        }
        fMarkers.Pop();  // marks of older generations go
        continue;
      }
      if (m->Gen == fCurGen && m->Kind == kEnd) {
        fEndIndex = int64_t(m->Index);
        fMarkers.Pop();
        continue;
      }
      if (m->Gen == fCurGen) {  // a start of our own generation again (cannot happen): skip
        fMarkers.Pop();
        continue;
      }
      break;  // a newer generation follows our data
    }
    if (fCurGen == fWantGen) {
      uint64_t limit = fRing.PublishedWriteIndex();
      const TMarker* next = fMarkers.Peek();
      if (next) limit = std::min<uint64_t>(limit, next->Index);
      if (fEndIndex >= 0) limit = std::min<uint64_t>(limit, uint64_t(fEndIndex));
      uint64_t available = limit > fReadIndex ? limit - fReadIndex : 0;
      if (fNetwork && !iMayWait && fBuffering) {
        // A real-time consumer of a network stream waits for the pre-buffer.
        if (available < fPrebufFrames && fEndIndex < 0 && !fReaderDone.load(std::memory_order_acquire))
          available = 0;
        else
          fBuffering = false;
      }
      if (available > 0) {
        size_t n = size_t(std::min<uint64_t>(available, uint64_t(iFrames)));
        fRing.CopyOut(fReadIndex, oBuffer, n);
        fReadIndex += n;
        fRing.SetReadIndex(fReadIndex);
        if (iMayWait) {
          // Pairs with the reader's fence: either it sees this read index
          // or this sees where it wants to be woken.
          std::atomic_thread_fence(std::memory_order_seq_cst);
          if (fReadIndex >= fRoomWakeAt.load(std::memory_order_relaxed)) {
            {
              // So that the reader between its check and its wait cannot miss it.
              std::lock_guard g(fLock);
            }
            NotifyAllWaiters(fReaderWake);
          }
        }
        return int(n);
      }
      if (fEndIndex >= 0 && fReadIndex >= uint64_t(fEndIndex)) return -1;
      // Our generation's data is used up and a newer one starts here.
      if (next && fReadIndex >= next->Index) return kSeekPending;
    }
    if (fReaderDone.load(std::memory_order_acquire) && fMarkers.Peek() == nullptr) {
      // The reader stopped (the stream is being freed): nothing more comes.
      if (fCurGen != fWantGen || fReadIndex >= fRing.PublishedWriteIndex()) return -1;
      continue;
    }
    if (fNetwork) {
      fBuffering = true;
      return 0;
    }
    if (!iMayWait) return 0;
    // Offline: wait for the reader, until it has what was asked for (or
    // half a ring) or something else happened.
    const uint64_t wanted =
        fCurGen == fWantGen ? fReadIndex + std::min<uint64_t>(uint64_t(iFrames), fRing.Capacity() / 2) : 0;
    std::unique_lock lock(fLock);
    fWakeAt.store(wanted, std::memory_order_seq_cst);
    Clock().WaitUntil(lock, fDataWake, DeadlineAfter(200), [&] {
      return fQuit || fRing.PublishedWriteIndex() >= wanted || fMarkers.Peek() != nullptr ||
             fReaderDone.load(std::memory_order_acquire);
    });
    fWakeAt.store(UINT64_MAX, std::memory_order_relaxed);
    if (fQuit && fReaderDone.load()) {
      lock.unlock();
      if (fCurGen == fWantGen && fReadIndex < fRing.PublishedWriteIndex()) continue;
      return -1;
    }
  }
}

int TDecodeChannel::SourceCanSeek(uint64_t) const {
  return fSeekable ? ERROR_OK : ERROR_NOTAVAIL;
}

void TDecodeChannel::SourceSeek(uint64_t iFrame, uint32_t iGen) {
  {
    std::lock_guard g(fLock);
    if (fQuit) return;
    fRequestGen = iGen;
    fRequestFrame = iFrame;
  }
  NotifyAllWaiters(fReaderWake);
}

void TDecodeChannel::RenderSourceSeek(uint64_t iFrame, uint32_t iGen) noexcept {
  // Room was checked by RenderSeeksWithoutLock; only this side pushes.
  fRenderSeeks.Push({iFrame, iGen});
  fReaderWakeOwed = true;
  RenderWakeReader();
}

void TDecodeChannel::RenderWakeReader() noexcept {
  // Free now: the reader is not between its check and its wait, so the
  // notice cannot be missed.  Held: it is looked at again next block.
  if (!fLock.try_lock()) return;
  fLock.unlock();
  fReaderWakeOwed = false;
  NotifyAllWaiters(fReaderWake);
}

uint64_t TDecodeChannel::SourceAvailable() const {
  if (fInline) return 0;
  uint64_t write = fRing.PublishedWriteIndex();
  uint64_t read = fRing.ReadIndex();
  return write > read ? write - read : 0;
}

void TDecodeChannel::SourceWaitReady(uint32_t iGen) {
  // An inline stream seeks when it is next read.
  if (fNetwork || fInline) return;
  const uint64_t want = std::min<uint64_t>(uint64_t(Rate()) * kReadyMs / 1000, fRing.Capacity() / 2);
  TInputIO* input = fDecoder ? fDecoder->Input() : nullptr;
  std::unique_lock lock(fLock);
  fWakeAt.store(0, std::memory_order_seq_cst);
  Clock().WaitUntil(lock, fDataWake, DeadlineAfter(2000), [&] {
    if (fQuit || fReaderDone.load()) return true;
    // A reader blocked in the caller's read procedure: do not wait for it.
    if (input && input->InUserRead()) return true;
    // A later seek (from another thread) replaced this one: its data never
    // comes, and that seek's caller waits for its own.
    const uint32_t handled = fHandledGen.load(std::memory_order_acquire);
    if (handled != iGen) return int32_t(handled - iGen) > 0;
    if (fGenEnded.load(std::memory_order_acquire)) return true;
    // A ring full of data the consumer has not skipped yet ends the wait
    // too: the reader decodes on only once it has room for a whole chunk.
    if (fRing.FreeFrames() < fChunk) return true;
    return fRing.PublishedWriteIndex() - fGenStart.load(std::memory_order_acquire) >= want;
  });
  fWakeAt.store(UINT64_MAX, std::memory_order_relaxed);
}

void TDecodeChannel::SourceClose() {
  std::thread thread;
  {
    std::lock_guard g(fLock);
    fQuit = true;
    thread = std::move(fThread);
    if (fDecoder) fDecoder->Abort();
  }
  NotifyAllWaiters(fReaderWake);
  NotifyAllWaiters(fDataWake);
  if (thread.joinable()) thread.join();
  fReaderDone.store(true);
  // Closes the input (the caller's close procedure runs here).
  fDecoder.reset();
}

const char* TDecodeChannel::GetTags(uint32_t iType) {
  if (iType == TAG_META) {
    std::lock_guard g(fTagsLock);
    return fMeta.empty() ? nullptr : fMeta.back().c_str();
  }
  return TChannel::GetTags(iType);
}

}  // namespace tessaron::alib::detail
