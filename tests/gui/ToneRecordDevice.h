// A microphone the test speaks into: a record device whose capture the test
// feeds with a known tone (HandleInput stands for the capture thread).
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "devices/RecordDevice.h"

namespace tessaron::test {

inline constexpr int32_t ToneRate = 44100;

class TToneRecordDevice : public TBaseBassRecordDevice {
 public:
  explicit TToneRecordDevice(const TRef<IInstanceData>& iInstance) : TBaseBassRecordDevice(iInstance) {
    fSamplerate = ToneRate;
    fChannels = 2;
    fSampleFormat = sf16bit;
    CreateLevelChannel();
  }
  std::string GetID() override { return "TONE"; }
  std::string GetDisplayName() override { return "Tone input"; }
  // iSeconds of a 440 Hz tone at half scale, 16-bit stereo.
  void Speak(double iSeconds) {
    const size_t frames = size_t(iSeconds * ToneRate);
    std::vector<int16_t> block(frames * 2);
    for (size_t f = 0; f < frames; ++f, ++fPhase)
      block[2 * f] = block[2 * f + 1] = int16_t(16384 * std::sin(2 * M_PI * 440 * double(fPhase) / ToneRate));
    HandleInput(block.data(), uint32_t(block.size() * sizeof(int16_t)));
  }

 protected:
  // The input runs at once: one empty buffer says so.
  void StartCapture() override {
    int16_t silence[2] = {0, 0};
    TBaseRecordDevice::HandleInput(silence, 0);
  }
  void StopCapture() override {}

 private:
  uint64_t fPhase = 0;
};

}  // namespace tessaron::test
