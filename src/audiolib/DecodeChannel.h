// A stream decoded by FFmpeg: a file, memory, the caller's file procedures
// or a network address.
//
// Its reader thread decodes ahead of playback into a lock-free ring, so that
// a slow disk, a file still downloading or a stalled network never blocks
// the thread that consumes the channel: a real-time consumer gets silence
// and a stall report instead, and the stream continues where it was when
// the data arrives.  Offline consumers (ChannelGetData) of files wait for
// the reader; network streams deliver what has arrived.
//
// Seeks are numbered: the API asks the reader for generation g at a frame;
// the reader seeks its decoder and marks in a marker queue where the data
// of generation g starts (and where a generation's data ends); the consumer,
// once the seek reached its side, skips to that mark.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "audiolib/Channel.h"
#include "audiolib/Decoder.h"
#include "audiolib/LockFree.h"

namespace tessaron::alib::detail {

class TDecodeChannel : public TChannel {
 public:
  // Opens the input; nullptr with the library error in oError.  iScan: a
  // pre-scan of the same input by another stream (TDecoder::Open).
  static std::shared_ptr<TDecodeChannel> Create(std::unique_ptr<TInputIO> iInput, const std::string& iURL,
                                                uint32_t iURLOffset, uint32_t iFlags, int& oError,
                                                std::shared_ptr<const TScanResult> iScan = nullptr);
  ~TDecodeChannel() override;
  // Starts the reader (once the channel has its handle); false when no
  // thread could be made.
  bool Start();
  const char* GetTags(uint32_t iType) override;
  // Network streams: the bytes the connection has delivered (also those
  // that made no audio); 0 for other inputs.
  bool IsNetwork() const { return fNetwork; }
  uint64_t NetworkBytes() const { return fNetworkBytes ? fNetworkBytes->load(std::memory_order_relaxed) : 0; }
  // The pre-scan of the input, or null; fixed at the opening, so any thread
  // may ask.
  const std::shared_ptr<const TScanResult>& ScanResult() const { return fScan; }
  // The part of a file the stream reads, when it was made from a path (set
  // once before the stream is handed out): further streams open it again.
  struct TFilePart {
    std::string Path;
    uint64_t Offset = 0;
    uint64_t Length = 0;  // 0: to the end
  };
  void SetFilePart(TFilePart iPart) { fFilePart = std::move(iPart); }
  const TFilePart& FilePart() const { return fFilePart; }

 protected:
  int RenderSource(float* oBuffer, int iFrames, bool iMayWait) noexcept override;
  int SourceCanSeek(uint64_t iFrame) const override;
  void SourceSeek(uint64_t iFrame, uint32_t iGen) override;
  bool RenderSeeksWithoutLock() const noexcept override { return fSeekable && !fInline && !fRenderSeeks.Full(); }
  void RenderSourceSeek(uint64_t iFrame, uint32_t iGen) noexcept override;
  int64_t SourceLength() const override { return fLength.load(std::memory_order_acquire); }
  uint64_t SourceAvailable() const override;
  void SourceWaitReady(uint32_t iGen) override;
  void SourceClose() override;

 private:
  TDecodeChannel(std::unique_ptr<TDecoder> iDecoder, uint32_t iFlags, size_t iRingFrames);
  void Execute();
  // Reader thread: how long to sleep until the consumer has made room for a
  // refill batch (iBatch frames) when iRoom frames are free now.
  uint32_t RefillSleepMs(size_t iRoom, size_t iBatch, uint64_t& ioLastRead, uint64_t& ioLastTick) const;
  // Reader thread: the real end of a file whose data stops before its header says.
  void FindTrueEnd(uint64_t iAsked, uint64_t iDecodedMax);
  // RenderSource of a stream that decodes in its consumer's thread.
  int RenderInline(float* oBuffer, int iFrames, bool iMayWait) noexcept;
  bool PushMarker(uint32_t iKind, uint32_t iGen, uint64_t iIndex);
  // Consumer side: wakes the reader for a seek asked from the processing
  // side when its lock is free now; else the next RenderSource tries again.
  void RenderWakeReader() noexcept;
  void NotifyData(bool iAlways);

  struct TMarker {
    uint32_t Kind;  // kStart or kEnd
    uint32_t Gen;
    uint64_t Index;
  };
  static constexpr uint32_t kStart = 0;
  static constexpr uint32_t kEnd = 1;

  std::unique_ptr<TDecoder> fDecoder;  // reader thread only, once started
  const std::shared_ptr<const TScanResult> fScan;
  TFilePart fFilePart;
  const bool fNetwork;
  const bool fSeekable;
  // Decodes in the consumer's thread (STREAM_INLINE): no reader, no ring.
  const bool fInline;
  bool fInlineEnded = false;
  bool fInlineReadSinceSeek = true;
  uint64_t fInlineSeekFrame = 0;
  uint64_t fInlineDecodedMax = 0;
  const std::shared_ptr<std::atomic<uint64_t>> fNetworkBytes;
  TSampleRing fRing;
  size_t fFillLimit = 0;  // frames the reader decodes ahead
  size_t fChunk = 0;      // the reader decodes only with room for this many frames
  TSpscQueue<TMarker, 64> fMarkers;
  std::atomic<int64_t> fLength;

  // Reader control.
  std::mutex fLock;
  std::condition_variable fReaderWake;  // the reader waits for room, seeks or the end
  std::condition_variable fDataWake;    // offline consumers and WaitReady wait for data
  std::condition_variable fStartedChanged;
  bool fStarted = false;  // the reader has made itself known to the clock
  bool fQuit = false;
  uint32_t fRequestGen = 0;
  uint64_t fRequestFrame = 0;
  // Seeks asked by the processing side (a loop's sync), without the lock.
  struct TSeekRequest {
    uint64_t Frame;
    uint32_t Gen;
  };
  TSpscQueue<TSeekRequest, 8> fRenderSeeks;
  std::thread fThread;
  std::atomic<bool> fReaderDone{false};
  std::atomic<uint64_t> fDataSeq{0};
  std::atomic<uint64_t> fWakeAt{UINT64_MAX};      // write index a waiting consumer needs
  std::atomic<uint64_t> fRoomWakeAt{UINT64_MAX};  // read index at which the waiting reader has room
  // Published by the reader: the generation it serves, where its data
  // starts, and whether it has ended.
  std::atomic<uint32_t> fHandledGen{0};
  std::atomic<uint64_t> fGenStart{0};
  std::atomic<bool> fGenEnded{false};

  // Consumer side.
  bool fReaderWakeOwed = false;
  uint32_t fCurGen = 0;
  uint64_t fReadIndex = 0;
  int64_t fEndIndex = -1;
  bool fBuffering = true;  // network: wait for the pre-buffer before delivering
  uint64_t fPrebufFrames = 0;

  std::deque<std::string> fMeta;  // under fTagsLock; kept so returned pointers stay valid
};

}  // namespace tessaron::alib::detail
