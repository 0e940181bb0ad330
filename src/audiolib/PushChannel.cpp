/*
 * Passes queued bytes to a channel's renderer through a linked list that begins with an already
 * consumed stub block. Put copies the data into a new block at the tail and adds to the byte
 * count. RenderSource takes whole frames off the front, converts them to float and publishes how
 * far it got. The next Put frees the blocks before that point, and the destructor frees what is
 * left.
 */
#include "audiolib/PushChannel.h"

#include <algorithm>
#include <cstring>

namespace tessaron::alib::detail {

TPushChannel::TPushChannel(uint32_t iRate, uint32_t iChans, uint32_t iFlags, uint32_t iBytesPerSample)
    : TChannel(iRate, iChans, iFlags, CTYPE_STREAM, iBytesPerSample) {
  // The stub keeps the list from being empty, so both sides start with a block whose Next they can
  // follow.
  auto* stub = new TBlock;
  fTail = fFirst = fHead = stub;
  fHeadPub.store(stub);
  fScratch.reset(new uint8_t[size_t(kScratchFrames) * BytesPerFrame()]);
}

TPushChannel::~TPushChannel() {
  TBlock* block = fFirst;
  while (block) {
    TBlock* next = block->Next.load();
    delete block;
    block = next;
  }
}

// Runs under fPutLock. The published head itself stays, because the consumer still reads its Next
// to find the following block.
void TPushChannel::FreeConsumed() {
  TBlock* head = fHeadPub.load(std::memory_order_acquire);
  while (fFirst != head) {
    TBlock* next = fFirst->Next.load(std::memory_order_acquire);
    delete fFirst;
    fFirst = next;
  }
}

uint32_t TPushChannel::Put(const void* iData, uint32_t iLength, int& oError) {
  oError = ERROR_OK;
  const bool end = (iLength & STREAMPROC_END) != 0;
  const uint32_t length = iLength & ~STREAMPROC_END;
  std::lock_guard g(fPutLock);
  FreeConsumed();
  if (fEnd.load()) {
    if (length) {
      oError = ERROR_ENDED;
      return NO_DATA;
    }
    return uint32_t(std::min<uint64_t>(fQueued.load(), 0xFFFFFFFEu));
  }
  if (length) {
    if (!iData) {
      oError = ERROR_ILLPARAM;
      return NO_DATA;
    }
    auto* block = new TBlock;
    block->Size = length;
    block->Data.reset(new uint8_t[length]);
    std::memcpy(block->Data.get(), iData, length);
    fQueued.fetch_add(length, std::memory_order_relaxed);
    fTail->Next.store(block, std::memory_order_release);
    fTail = block;
  }
  if (end) fEnd.store(true, std::memory_order_release);
  return uint32_t(std::min<uint64_t>(fQueued.load(), 0xFFFFFFFEu));
}

uint64_t TPushChannel::SourceAvailable() const { return fQueued.load() / BytesPerFrame(); }

int TPushChannel::RenderSource(float* oBuffer, int iFrames, bool) noexcept {
  const uint32_t frameBytes = BytesPerFrame();
  // Read before the end flag: data queued before the end is never lost.
  const uint64_t queued = fQueued.load(std::memory_order_acquire);
  const bool ended = fEnd.load(std::memory_order_acquire);
  uint64_t frames = std::min<uint64_t>(queued / frameBytes, uint64_t(iFrames));
  frames = std::min<uint64_t>(frames, kScratchFrames);
  if (frames == 0) {
    // The count is read again because data and the end may both have arrived after the first read;
    // that data is left for the next call. A remainder shorter than one frame, such as 3 bytes of
    // a 4-byte frame, does not hold up the end.
    if (ended && fQueued.load(std::memory_order_acquire) < frameBytes) return -1;
    return 0;
  }
  size_t need = size_t(frames) * frameBytes;
  uint8_t* dest = BytesPerSample() == 4 ? reinterpret_cast<uint8_t*>(oBuffer) : fScratch.get();
  size_t copied = 0;
  while (copied < need) {
    TBlock* block = fHead->Next.load(std::memory_order_acquire);
    if (!block) break;  // cannot happen: the bytes were counted
    size_t n = std::min<size_t>(need - copied, block->Size - block->Consumed);
    std::memcpy(dest + copied, block->Data.get() + block->Consumed, n);
    block->Consumed += uint32_t(n);
    copied += n;
    if (block->Consumed == block->Size) {
      fHead = block;
      fHeadPub.store(block, std::memory_order_release);
    }
  }
  fQueued.fetch_sub(copied, std::memory_order_acq_rel);
  if (BytesPerSample() != 4) FormatToFloat(fScratch.get(), oBuffer, size_t(frames) * Chans(), BytesPerSample());
  return int(frames);
}

}  // namespace tessaron::alib::detail
