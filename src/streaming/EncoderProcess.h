// An external command-line encoder ("lame", "oggenc", "opusenc", "flac")
// started with posix_spawnp from an argument vector (never a shell).  Its
// standard input takes 16-bit stereo samples from a bounded queue (a
// writer thread feeds it, so a slow program never holds the caller); its
// standard output is read by a reader thread that hands every piece to the
// owner.  When the program ends (its output closes) the owner hears it
// once.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "streaming/StreamEncoder.h"

namespace tessaron {

// TOutput is called on the reader thread; TEnded when the program's output
// ended (it exited or closed it).
class TEncoderProcess final : public TStreamEncoder {
 public:
  // Starts the program.  Raises EMessage "Error starting encoding process
  // "%s": %s" (the command line, then "<program> missing?" when it cannot be
  // found, else the system's reason).
  TEncoderProcess(const std::vector<std::string>& iArgs, TOutput iOutput, TEnded iEnded,
                  size_t iQueueLimitBytes = 4 * 44100 * 4);
  ~TEncoderProcess() override;
  TEncoderProcess(const TEncoderProcess&) = delete;
  TEncoderProcess& operator=(const TEncoderProcess&) = delete;

  // Queues samples for the program; what would exceed the queue's limit is
  // dropped (counted).  Never waits for the program.
  void Write(const void* iData, size_t iLength) override;
  // Ends the input and waits (bounded) for the program to finish its
  // output; a program that does not finish is killed.  Idempotent.
  void Finish() override;
  bool Running() const override { return !fEnded.load(std::memory_order_acquire); }
  uint64_t DroppedBytes() const override { return fQueue.Dropped(); }
  pid_t Pid() const { return fPid; }

  // The command line as a user reads it (arguments joined by blanks).
  static std::string CommandText(const std::vector<std::string>& iArgs);

 private:
  void WriterRun();
  void ReaderRun();

  TOutput fOutput;
  TEnded fEndedProc;
  pid_t fPid = -1;
  int fStdin = -1;  // the writer thread's
  int fStdout = -1;

  TPieceQueue fQueue;
  std::atomic<bool> fEnded{false};
  std::mutex fFinishLock;
  bool fFinished = false;
  std::thread fWriter;
  std::thread fReader;
};

}  // namespace tessaron
