// Internet radio on 127.0.0.1 for the playback tests, and a trace of the
// mix's level frame by frame.
#pragma once

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "audiolib/AudioLib.h"
#include "support/Gate.h"
#include "support/LoopbackServers.h"

namespace tessaron::test {

// An endless radio stream on 127.0.0.1: a 16-bit stereo WAV at iRate whose
// header promises more data than ever comes, then the constant level iLevel
// for as long as the listener stays, as fast as it reads (so the stream's
// reader never waits for the network while virtual time stands still).
// Cut: the station goes off the air (its connections end, new ones are
// refused at once with 503) until Resume; OffAirAfter: it does so by
// itself once a connection has had iSeconds of audio.  HoldAnswers: the
// connections that come wait, answered by nothing, until ReleaseAnswers
// (at most 30 s), so that a listener's connect can be held half done.
class TLevelRadio {
 public:
  TLevelRadio(float iLevel, uint64_t iRate) : fRate(iRate) {
    auto put32 = [](std::string& s, uint32_t v) {
      for (int i = 0; i < 4; ++i) s += char((v >> (8 * i)) & 0xFF);
    };
    auto put16 = [](std::string& s, uint16_t v) {
      s += char(v & 0xFF);
      s += char(v >> 8);
    };
    fHeader = "RIFF";
    put32(fHeader, 0xFFFFFFFF);
    fHeader += "WAVEfmt ";
    put32(fHeader, 16);
    put16(fHeader, 1);  // PCM
    put16(fHeader, 2);
    put32(fHeader, uint32_t(fRate));
    put32(fHeader, uint32_t(fRate * 4));
    put16(fHeader, 4);
    put16(fHeader, 16);
    fHeader += "data";
    put32(fHeader, 0xFFFFFFFF);
    const auto sample = uint16_t(int16_t(std::lround(iLevel * 32768.0f)));
    for (int i = 0; i < 4096 * 2; ++i) put16(fBlock, sample);
    fServer.Route("/live", [this](THttpConnection& c) { Serve(c); });
  }
  // A held connection is let go before the server stops.
  ~TLevelRadio() { fRelease.Open(); }
  std::string Url() const { return fServer.Url("/live"); }
  // Listeners connected now.
  int Listeners() const { return fListeners.load(); }
  // Connections accepted so far.
  int Connections() const { return fServer.Connections(); }
  void Cut() { fCut = true; }
  void Resume() { fCut = false; }
  void OffAirAfter(double iSeconds) { fBudget = uint64_t(iSeconds * double(fRate)) * 4; }
  void HoldAnswers() { fHold = true; }
  void ReleaseAnswers() { fRelease.Open(); }

 private:
  void Serve(THttpConnection& ioConnection) {
    if (fHold) fRelease.Wait(30);
    if (fCut) {
      ioConnection.SendHeader("503 Service Unavailable", {"Content-Length: 0", "Connection: close"});
      return;
    }
    ++fListeners;
    if (ioConnection.SendHeader("200 OK", {"Content-Type: audio/wav", "Connection: close"}) &&
        ioConnection.Send(fHeader))
      for (uint64_t sent = 0; !fCut && ioConnection.Send(fBlock);) {
        sent += fBlock.size();
        if (sent >= fBudget) fCut = true;
      }
    --fListeners;
  }

  const uint64_t fRate;
  std::atomic<bool> fCut{false};
  std::atomic<bool> fHold{false};
  TGate fRelease;
  std::atomic<uint64_t> fBudget{UINT64_MAX};  // bytes of audio a connection gets
  std::string fHeader, fBlock;
  std::atomic<int> fListeners{0};
  // Last, so that it stops before the rest goes.
  TLoopbackHttpServer fServer;
};

// The mix's left channel, frame by frame from the first pull on (a fixed
// store: the pull thread never allocates).
class TLevelTrace {
 public:
  TLevelTrace(uint32_t iMixer, size_t iFrames) : fMixer(iMixer), fLevels(iFrames, 0.0f) {
    fDSP = alib::ChannelSetDSP(iMixer, &TLevelTrace::Proc, this, 1000);
  }
  ~TLevelTrace() {
    if (fDSP) alib::ChannelRemoveDSP(fMixer, fDSP);
  }
  size_t Frames() const { return std::min(fFrames.load(), fLevels.size()); }
  float At(size_t iFrame) const { return fLevels[iFrame]; }
  // The longest run of silent frames in [iFrom, iTo).
  size_t LongestSilence(size_t iFrom, size_t iTo) const {
    size_t longest = 0, run = 0;
    for (size_t f = iFrom; f < std::min(iTo, Frames()); ++f) {
      run = std::fabs(fLevels[f]) < 0.01f ? run + 1 : 0;
      longest = std::max(longest, run);
    }
    return longest;
  }
  // Whether every frame of [iFrom, iTo) lies within 0.01 of iLevel.
  bool Steady(size_t iFrom, size_t iTo, float iLevel) const {
    if (iTo > Frames()) return false;
    for (size_t f = iFrom; f < iTo; ++f)
      if (std::fabs(fLevels[f] - iLevel) > 0.01f) return false;
    return true;
  }
  // The trace as runs of one level ("frame:level" where each run begins),
  // for failure messages.
  std::string Runs() const {
    std::string runs;
    float last = -1;
    for (size_t f = 0; f < Frames(); ++f) {
      if (std::fabs(fLevels[f] - last) <= 0.005f) continue;
      last = fLevels[f];
      char text[48];
      std::snprintf(text, sizeof text, " %zu:%.3f", f, double(last));
      runs += text;
      if (runs.size() > 2000) return runs + " ...";
    }
    return runs;
  }

 private:
  static void Proc(alib::Handle, alib::Handle, void* iBuffer, uint32_t iLength, void* iUser) {
    auto* self = static_cast<TLevelTrace*>(iUser);
    const float* samples = static_cast<const float*>(iBuffer);
    const uint32_t frames = iLength / (2 * sizeof(float));
    size_t frame = self->fFrames.load();
    for (uint32_t i = 0; i < frames && frame < self->fLevels.size(); ++i, ++frame)
      self->fLevels[frame] = samples[2 * i];
    self->fFrames.store(frame);
  }

  uint32_t fMixer;
  std::vector<float> fLevels;
  std::atomic<size_t> fFrames{0};
  alib::Handle fDSP = 0;
};

}  // namespace tessaron::test
