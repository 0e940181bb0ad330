// A push stream: the caller queues data with StreamPutData (any thread; the
// producers are serialised among themselves), the channel's consumer takes it
// without locking.  Queued blocks form a linked list that the consumer walks
// and the producer frees once they are consumed, so the consumer never
// allocates or frees.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>

#include "audiolib/Channel.h"

namespace tessaron::alib::detail {

class TPushChannel : public TChannel {
 public:
  TPushChannel(uint32_t iRate, uint32_t iChans, uint32_t iFlags, uint32_t iBytesPerSample);
  ~TPushChannel() override;
  // Queues data (iLength may carry STREAMPROC_END); returns the bytes queued.
  uint32_t Put(const void* iData, uint32_t iLength, int& oError);

 protected:
  int RenderSource(float* oBuffer, int iFrames, bool iMayWait) noexcept override;
  uint64_t SourceAvailable() const override;

 private:
  struct TBlock {
    std::atomic<TBlock*> Next{nullptr};
    uint32_t Size = 0;
    uint32_t Consumed = 0;  // consumer side
    std::unique_ptr<uint8_t[]> Data;
  };
  void FreeConsumed();

  std::mutex fPutLock;
  TBlock* fTail;                   // producer
  TBlock* fFirst;                  // producer: the oldest block not yet freed
  TBlock* fHead;                   // consumer: the block consumed last (or the stub)
  std::atomic<TBlock*> fHeadPub;   // consumer publishes fHead for the producer
  std::atomic<uint64_t> fQueued{0};
  std::atomic<bool> fEnd{false};
  std::unique_ptr<uint8_t[]> fScratch;  // consumer: raw bytes before conversion
  static constexpr int kScratchFrames = 4096;
};

}  // namespace tessaron::alib::detail
