// What turns a connection's 16-bit stereo samples into its stream: an
// external encoder program (TEncoderProcess), or, for an Opus command
// whose options the program understands, libavcodec's Opus encoder in the
// program itself (TOggOpusEncoder), whose Ogg pages leave a tenth of a
// second after their sound instead of seconds.
//
// Either takes samples without ever waiting (a bounded queue; what would
// exceed it is dropped and counted), hands every encoded piece to its
// owner on a thread of its own, and tells the owner once when it ends.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tessaron {

class TStreamEncoder {
 public:
  // Encoded bytes, on the encoder's output thread.
  using TOutput = std::function<void(const uint8_t* iData, size_t iLength)>;
  // The encoder ended (its input ended, or it failed), on its output thread.
  using TEnded = std::function<void()>;

  virtual ~TStreamEncoder() = default;
  // Queues interleaved 16-bit stereo samples; never waits.
  virtual void Write(const void* iData, size_t iLength) = 0;
  // Ends the input and waits (bounded) until the encoder has handed out
  // the rest of its output.  Idempotent.
  virtual void Finish() = 0;
  virtual bool Running() const = 0;
  virtual uint64_t DroppedBytes() const = 0;
};

// Starts the encoder for a command line: in the program when the command
// is one it can run itself (OpusSettingsFromCommand), else the program the
// command names.  Raises EMessage as TEncoderProcess does when that
// program cannot be started.
std::unique_ptr<TStreamEncoder> StartStreamEncoder(const std::vector<std::string>& iArgs,
                                                   TStreamEncoder::TOutput iOutput, TStreamEncoder::TEnded iEnded,
                                                   size_t iQueueLimitBytes = 4 * 44100 * 4);

// Pieces of bytes from any thread to one consumer thread, up to a limit.
class TPieceQueue {
 public:
  explicit TPieceQueue(size_t iLimitBytes) : fLimit(iLimitBytes) {}

  // Queues a copy; never waits.  A piece that would pass the limit is
  // dropped and counted; after the end or once abandoned it is ignored.
  void Push(const void* iData, size_t iLength);
  // Waits for the next piece; false once the input has ended and nothing
  // is left, or the queue was abandoned.
  bool Pop(std::vector<uint8_t>& oPiece);
  // No more input: Pop hands out what is queued, then says so.
  void EndInput();
  // The consumer has gone: what is queued is let go and nothing more is taken.
  void Abandon();
  uint64_t Dropped() const;

 private:
  const size_t fLimit;
  mutable std::mutex fLock;
  std::condition_variable fWake;
  std::deque<std::vector<uint8_t>> fPieces;
  size_t fQueued = 0;
  bool fInputEnd = false;
  bool fAbandoned = false;
  uint64_t fDropped = 0;
};

}  // namespace tessaron
