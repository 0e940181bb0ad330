// An encoding tap on a channel: the channel's processing side copies the
// float data that passes its effect chain into a lock-free ring (never
// waiting, never doing I/O; what does not fit is counted as dropped), and a
// writer thread converts it to the encoder's sample format and writes it to
// a WAV file or to an external encoder's standard input.  Offline consumers
// (ChannelGetData) wait for room instead of dropping.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "audiolib/AudioLib.h"
#include "audiolib/LockFree.h"
#include "audiolib/WavWriter.h"

namespace tessaron::alib::detail {

class TChannel;

// How long a running encoder program may refuse input, or take to exit once
// its input has ended, before it is taken for hung and killed (real time:
// it guards against a stuck process, not a schedule).  Tests shorten it.
void SetEncoderHangTimeout(uint32_t iMs) noexcept;

class TEncoderTap : public std::enable_shared_from_this<TEncoderTap> {
 public:
  // The sample format an encoder receives from a channel of iBytesPerSample
  // with the given ENCODE_ flags.
  static TWavFormat EncoderFormat(uint32_t iRate, uint32_t iChans, uint32_t iBytesPerSample, uint32_t iFlags);

  // Opens the file (ENCODE_PCM: iArgs[0] is its name) or starts the
  // program; nullptr with the library error in oError.
  static std::shared_ptr<TEncoderTap> Create(const TChannel& iChannel, const std::vector<std::string>& iArgs,
                                             uint32_t iFlags, uint32_t iLimit, int& oError);
  ~TEncoderTap();
  TEncoderTap(const TEncoderTap&) = delete;
  TEncoderTap& operator=(const TEncoderTap&) = delete;

  // Processing side: the channel's data passing.
  void Take(const float* iSamples, int iFrames) noexcept;

  // API side.  Stops taking data, writes what the ring holds, finishes the
  // file or the program and joins the writer.  Idempotent.
  void Finish();
  bool Active() const noexcept { return !fDone.load(std::memory_order_acquire); }
  uint64_t Count(uint32_t iCount) const noexcept;
  uint32_t Flags() const noexcept { return fFlags; }

 private:
  TEncoderTap(const TWavFormat& iFormat, uint32_t iFlags, uint32_t iLimit, size_t iRingFrames);
  bool StartProgram(const std::vector<std::string>& iArgs, int& oError);
  void Execute();
  // Writes converted bytes to the file or the pipe; false on failure.
  bool Output(const void* iData, size_t iLength);
  void Drain(std::vector<float>& ioScratch, std::vector<uint8_t>& ioBytes);
  void CloseOutput();

  const TWavFormat fFormat;
  const uint32_t fFlags;
  const uint32_t fBytesPerFrame;     // encoder format
  const uint64_t fLimitFrames;       // 0: none
  const bool fToFile;
  TSampleRing fRing;

  TWavWriter fWav;        // writer thread (and creation)
  int fPipe = -1;         // the program's standard input
  pid_t fChild = -1;
  int fChildFd = -1;      // pidfd of the program: waits with a bound, kills without pid reuse

  // Processing side (serialised by the channel's processing).
  uint64_t fTaken = 0;
  std::atomic<uint64_t> fTakenPub{0};
  std::atomic<uint64_t> fDropped{0};  // bytes
  std::atomic<bool> fAccepting{true};
  std::atomic<bool> fLimitReached{false};

  // Writer control.
  std::mutex fLock;
  std::condition_variable fWriterWake;
  std::condition_variable fRoomWake;
  bool fWake = false;
  std::atomic<bool> fStop{false};
  std::atomic<bool> fFailed{false};
  std::atomic<bool> fDone{false};
  std::atomic<uint64_t> fWritten{0};  // bytes
  std::mutex fFinishLock;
  std::thread fThread;
};

}  // namespace tessaron::alib::detail
