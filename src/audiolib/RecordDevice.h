// Sound-card input: record devices are PortAudio's input devices, numbered
// from 0 in enumeration order.  A recording is a channel: the PortAudio
// callback only copies the captured frames into a lock-free ring; the
// recording's capture thread ("AudioCapture <n>") takes them every period,
// converts channel count and rate to what the caller asked for, runs the
// channel's DSP chain over them (Render), measures the level and hands the
// buffer to the record procedure.  The procedure therefore never runs on the
// driver's callback.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "audiolib/AudioLib.h"
#include "audiolib/Channel.h"
#include "audiolib/LockFree.h"
#include "audiolib/PortAudioSystem.h"
#include "audiolib/Resampler.h"

namespace tessaron::alib::detail {

class TRecordChannel : public TChannel {
 public:
  // iFreq, iChans: the format handed to the procedure; iBytesPerSample 4, 2
  // or 1.  iPeriodMs: how often the capture thread delivers.
  TRecordChannel(int iRecordDevice, const TPaDevice& iPaDevice, uint32_t iFreq, uint32_t iChans, uint32_t iFlags,
                 uint32_t iBytesPerSample, uint32_t iPeriodMs, TRecordProc iProc, void* iUser);
  ~TRecordChannel() override;

  int RecordDevice() const noexcept { return fRecordDevice; }
  // Opens the input and starts the capture thread (paused with iPaused);
  // an error code.
  int Open(bool iPaused);
  // PortAudio's text of a failed Open.
  const std::string& OpenErrorText() const noexcept { return fOpenError; }
  int Pause() override;
  int Resume();
  uint32_t ActiveState() const noexcept;
  // The channel calls of a recording: play resumes the capture, the state
  // and the level are the capture's, and a stop frees it.
  int Play(bool) override { return Resume(); }
  uint32_t IsActive() const noexcept override { return ActiveState(); }
  uint32_t GetLevel(int& oError) override {
    oError = ERROR_OK;
    return Level();
  }
  bool StopFrees() const noexcept override { return true; }
  // Left in the low word, right in the high word: the peaks of the last
  // 20 ms captured (0 while paused or stopped).
  uint32_t Level() const noexcept;
  // The rate the input runs at (the procedure's rate may differ).
  uint32_t InputRate() const noexcept { return fInputRate; }
  uint64_t CallbackCount() const noexcept { return fCallbacks.load(std::memory_order_relaxed); }

 protected:
  int RenderSource(float* oBuffer, int iFrames, bool iMayWait) noexcept override;
  void SourceClose() override;

 private:
  static int PaCallback(const void* iInput, void* oOutput, unsigned long iFrames, const void* iTimeInfo,
                        unsigned long iStatus, void* iUser);
  void CaptureThread(std::shared_ptr<TChannel> iSelf);
  // Takes what the ring holds and delivers it; false when the procedure
  // asked to stop.
  bool Deliver();
  void CloseStream();

  const int fRecordDevice;
  const TPaDevice fPaDevice;
  const uint32_t fPeriodMs;
  const TRecordProc fProc;
  void* const fUser;
  uint32_t fInputRate = 0;
  uint32_t fInputChans = 0;

  std::mutex fStreamLock;
  void* fStream = nullptr;  // PaStream
  bool fStarted = false;
  std::string fOpenError;
  std::unique_ptr<TSampleRing> fRing;  // callback -> capture thread, input format
  std::atomic<uint64_t> fCallbacks{0};
  std::atomic<uint64_t> fOverruns{0};

  // Capture thread.
  std::mutex fThreadLock;
  std::condition_variable fCondition;
  bool fQuit = false;
  std::thread fThread;
  std::atomic<bool> fPaused{false};
  std::atomic<bool> fStopped{false};
  std::atomic<uint32_t> fLevel{0};
  std::unique_ptr<TResampler> fResampler;  // when the input's rate differs
  std::vector<float> fInput;               // one chunk of input frames in the output's channels
  std::vector<float> fOutput;              // one chunk at the output rate
  std::vector<uint8_t> fBytes;             // one chunk in the procedure's format
  const float* fBlock = nullptr;           // RenderSource: the frames Render takes now
  int fBlockFrames = 0;
  int fBlockTaken = 0;
};

// The record procedure's channel, when iHandle is a recording.
std::shared_ptr<TRecordChannel> FindRecordChannel(Handle iHandle);
// Stops a recording and frees its handle.
bool StopRecording(Handle iHandle);

}  // namespace tessaron::alib::detail
