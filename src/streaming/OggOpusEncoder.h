// An Ogg Opus stream encoded in the program: libavcodec's Opus encoder
// (libopus) and libavformat's Ogg muxer, on a thread of its own
// ("EncoderOpus") that takes the samples from a bounded queue.
//
// It stands in for the "opusenc" program of an Opus connection, with the
// settings of its command line.  The program holds its first audio page
// for two seconds or more and then writes a page a second, so a listener of
// a fresh mount waited seconds for sound; here a page leaves every tenth of
// a second of sound (sooner with a shorter "--max-delay"), the first one a
// tenth of a second after the start.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "streaming/StreamEncoder.h"

namespace tessaron {

struct TOpusEncoderSettings {
  enum TRateControl { rcVBR, rcConstrainedVBR, rcCBR };

  uint32_t InputRate = 48000;  // of the 16-bit stereo samples given
  uint32_t Channels = 2;       // of the stream (1: downmixed)
  int32_t Bitrate = 0;         // bit/s; 0: the encoder's choice for the channels
  TRateControl RateControl = rcVBR;
  int32_t Complexity = 10;      // 0..10
  double FrameMs = 20;          // 2.5, 5, 10, 20, 40 or 60
  int32_t ExpectedLoss = 0;     // percent of packets
  int32_t MaxDelayMs = 1000;    // the longest a page may hold sound
  bool PhaseInversion = true;
  std::vector<std::pair<std::string, std::string>> Tags;  // comment name, value

  bool operator==(const TOpusEncoderSettings&) const = default;

  // The sound one page holds at most: a tenth of a second, less when the
  // command asks for less, never less than one frame (ms).
  double PageMs() const;
};

// The settings of an "opusenc" command line that reads raw 16-bit stereo
// from its standard input and writes the stream to its standard output,
// when the program understands every option of it (opusenc's own defaults
// for what is not given); none for any other command, which then runs as
// the program it names.
std::optional<TOpusEncoderSettings> OpusSettingsFromCommand(const std::vector<std::string>& iArgs);

class TOggOpusEncoder final : public TStreamEncoder {
 public:
  // Whether libavcodec has the Opus encoder and libavformat the Ogg muxer.
  static bool Available();

  // Opens the encoder (EMessage when it cannot) and starts the thread,
  // which writes the stream's header pages first.
  TOggOpusEncoder(const TOpusEncoderSettings& iSettings, TOutput iOutput, TEnded iEnded,
                  size_t iQueueLimitBytes = 4 * 44100 * 4);
  ~TOggOpusEncoder() override;
  TOggOpusEncoder(const TOggOpusEncoder&) = delete;
  TOggOpusEncoder& operator=(const TOggOpusEncoder&) = delete;

  void Write(const void* iData, size_t iLength) override;
  // Encodes what is queued, ends the stream (its last page) and stops.
  void Finish() override;
  bool Running() const override { return !fEnded.load(std::memory_order_acquire); }
  uint64_t DroppedBytes() const override { return fQueue.Dropped(); }
  // The reason the encoder stopped by itself; empty while it works.
  std::string Failure() const;

 private:
  struct TCodec;
  void Run();

  TOutput fOutput;
  TEnded fEndedProc;
  TPieceQueue fQueue;
  std::unique_ptr<TCodec> fCodec;  // the thread's alone once it runs
  std::atomic<bool> fEnded{false};
  mutable std::mutex fFailureLock;
  std::string fFailure;
  std::mutex fFinishLock;
  bool fFinished = false;
  std::thread fThread;
};

}  // namespace tessaron
