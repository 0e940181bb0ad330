/*
 * Chooses between the built-in Opus encoder and an external program, and carries byte pieces from
 * any thread to one consumer through a bounded queue. The queue's changing fields are touched only
 * under fLock, and whatever can release a waiting Pop notifies after the lock is let go.
 */
#include "streaming/StreamEncoder.h"

#include <optional>

#include "streaming/EncoderProcess.h"
#include "streaming/OggOpusEncoder.h"

namespace tessaron {

std::unique_ptr<TStreamEncoder> StartStreamEncoder(const std::vector<std::string>& iArgs,
                                                   TStreamEncoder::TOutput iOutput, TStreamEncoder::TEnded iEnded,
                                                   size_t iQueueLimitBytes) {
  if (const std::optional<TOpusEncoderSettings> opus = OpusSettingsFromCommand(iArgs)) {
    // A library without the Opus encoder, or one that will not open it,
    // leaves the stream to the program.
    if (TOggOpusEncoder::Available()) {
      try {
        // The callbacks are copied here, not moved, so they are still whole for the external
        // program when this constructor throws.
        return std::make_unique<TOggOpusEncoder>(*opus, iOutput, iEnded, iQueueLimitBytes);
      } catch (const std::exception&) {
      }
    }
  }
  return std::make_unique<TEncoderProcess>(iArgs, std::move(iOutput), std::move(iEnded), iQueueLimitBytes);
}

void TPieceQueue::Push(const void* iData, size_t iLength) {
  if (iLength == 0) return;
  {
    std::lock_guard lock(fLock);
    if (fInputEnd || fAbandoned) return;
    // With a limit of 100 and 80 queued, a piece of 30 is dropped whole, while a later one of 20
    // still fits.
    if (fQueued + iLength > fLimit) {
      fDropped += iLength;
      return;
    }
    const auto* bytes = static_cast<const uint8_t*>(iData);
    fPieces.emplace_back(bytes, bytes + iLength);
    fQueued += iLength;
  }
  fWake.notify_all();
}

bool TPieceQueue::Pop(std::vector<uint8_t>& oPiece) {
  std::unique_lock lock(fLock);
  fWake.wait(lock, [this] { return !fPieces.empty() || fInputEnd || fAbandoned; });
  // Ended input still hands out the queued pieces first; abandonment does not.
  if (fPieces.empty() || fAbandoned) return false;
  oPiece = std::move(fPieces.front());
  fPieces.pop_front();
  fQueued -= oPiece.size();
  return true;
}

void TPieceQueue::EndInput() {
  {
    std::lock_guard lock(fLock);
    fInputEnd = true;
  }
  fWake.notify_all();
}

void TPieceQueue::Abandon() {
  {
    std::lock_guard lock(fLock);
    fAbandoned = true;
    fPieces.clear();
    fQueued = 0;
  }
  fWake.notify_all();
}

uint64_t TPieceQueue::Dropped() const {
  std::lock_guard lock(fLock);
  return fDropped;
}

}  // namespace tessaron
