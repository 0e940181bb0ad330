// The channel groups of the multichannel interface layer (AudioLibASIO.h),
// apart from JACK: the configuration of every channel (API side) and, built
// from it when the driver starts or the configuration changes, a plan of
// groups that the process callback runs once per period.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "audiolib/AudioLibASIO.h"
#include "audiolib/LockFree.h"

struct SwrContext;

namespace tessaron::alib::detail {

class TAsioEngine {
 public:
  // The most frames of one period that the groups are prepared for.
  static constexpr uint32_t kMaxPeriod = 8192;

  TAsioEngine(uint32_t iOutputs, uint32_t iInputs, uint32_t iRate);
  ~TAsioEngine();
  TAsioEngine(const TAsioEngine&) = delete;
  TAsioEngine& operator=(const TAsioEngine&) = delete;

  uint32_t Outputs() const { return uint32_t(fOut.size()); }
  uint32_t Inputs() const { return uint32_t(fIn.size()); }
  uint32_t Rate() const { return fRate; }

  // ---- API side; each returns an error code.
  int Enable(bool iInput, uint32_t iChannel, TASIOProc iProc, void* iUser);
  int Join(bool iInput, uint32_t iChannel, int iMaster);
  int SetFormat(bool iInput, uint32_t iChannel, uint32_t iFormat);
  int SetRate(bool iInput, uint32_t iChannel, double iRate);
  int Reset(bool iInput, int iChannel, uint32_t iFlags);
  int GetInfo(bool iInput, uint32_t iChannel, TASIOChannelInfo& oInfo) const;
  // Starts (the plan runs from the next period) and stops; Stop waits until
  // no period runs the old plan any more.
  int Start();
  void Stop();
  bool Started() const;

  // ---- Processing side: one period.  oOutputs[c] and iInputs[c] are the
  // ports' buffers of iFrames samples each (nullptr: the port has none).
  void RunPeriod(float* const* oOutputs, const float* const* iInputs, uint32_t iFrames) noexcept;

 private:
  struct TChannelConfig {
    TASIOProc Proc = nullptr;
    void* User = nullptr;
    int Master = -1;  // joined to that channel's group
    uint32_t JoinOrder = 0;
    uint32_t Format = ASIO_FORMAT_FLOAT;
    double Rate = 0;
  };
  struct TGroup;
  struct TPlan;

  std::vector<TChannelConfig>& List(bool iInput) { return iInput ? fIn : fOut; }
  const std::vector<TChannelConfig>& List(bool iInput) const { return iInput ? fIn : fOut; }
  // The master of a channel's group (itself when enabled); -1 when none.
  int MasterOf(bool iInput, uint32_t iChannel) const;
  std::unique_ptr<TPlan> BuildPlan() const;
  // Publishes a new plan while started (under fLock).
  void Replan();
  // Waits until the processing side has left the section it is in.
  void AwaitReaders() const;

  const uint32_t fRate;
  mutable std::mutex fLock;
  std::vector<TChannelConfig> fOut;
  std::vector<TChannelConfig> fIn;
  uint32_t fJoins = 0;
  bool fStarted = false;
  mutable TReadSide fReaders;
  std::unique_ptr<TSnapshot<TPlan>> fPlan;  // made in the constructor, where TPlan is complete
};

}  // namespace tessaron::alib::detail
