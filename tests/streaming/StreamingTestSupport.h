// What the streaming tests share: an instance with the audio module and
// the streaming module on the real clock (the servers and encoder programs
// run in real time), tone files, and reading back what a listener got.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "audio/SourceTestSupport.h"
#include "devices/AudioModuleSupport.h"
#include "streaming/StreamingModule.h"
#include "support/IcecastServer.h"

namespace tessaron::test {

// Polls iDone (every 20 ms) until it holds or iTimeoutMs of real time pass.
inline bool WaitFor(const std::function<bool()>& iDone, int iTimeoutMs = 15000) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(iTimeoutMs);
  while (!iDone()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// Count of MPEG-1 layer III frame headers that chain (each header followed
// by the next at its frame length) in iData.
inline int CountMP3Frames(const std::string& iData) {
  static const int kBitrates[] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0};
  static const int kRates[] = {44100, 48000, 32000, 0};
  int best = 0;
  for (size_t start = 0; start + 4 < iData.size() && start < 4096; ++start) {
    int count = 0;
    size_t at = start;
    while (at + 4 <= iData.size()) {
      const auto* b = reinterpret_cast<const unsigned char*>(iData.data() + at);
      if (b[0] != 0xFF || (b[1] & 0xFE) != 0xFA) break;
      const int bitrate = kBitrates[b[2] >> 4];
      const int rate = kRates[(b[2] >> 2) & 3];
      if (!bitrate || !rate) break;
      at += size_t(144 * bitrate * 1000 / rate + ((b[2] >> 1) & 1));
      ++count;
    }
    best = std::max(best, count);
    if (best > 10) break;
  }
  return best;
}

// The frequency of the tone in a compressed file (the audio library decodes
// it), counted by zero crossings of the left channel past its first second.
inline double DominantFrequency(const std::string& iPath) {
  const alib::Handle stream =
      alib::StreamCreateFile(false, iPath.c_str(), 0, 0, alib::STREAM_DECODE | alib::SAMPLE_FLOAT);
  if (!stream) return 0;
  alib::TChannelInfo info;
  alib::ChannelGetInfo(stream, &info);
  std::vector<float> samples;
  std::vector<float> buffer(8192);
  for (;;) {
    const uint32_t got = alib::ChannelGetData(stream, buffer.data(), uint32_t(buffer.size() * sizeof(float)));
    if (got == 0 || got == alib::NO_DATA) break;
    samples.insert(samples.end(), buffer.begin(), buffer.begin() + got / sizeof(float));
  }
  alib::StreamFree(stream);
  const size_t chans = std::max<uint32_t>(1, info.Chans);
  const size_t frames = samples.size() / chans;
  const size_t from = std::min<size_t>(frames, info.Freq);
  if (frames <= from + info.Freq / 2) return 0;
  int crossings = 0;
  for (size_t f = from + 1; f < frames; ++f)
    if ((samples[(f - 1) * chans] < 0) != (samples[f * chans] < 0)) ++crossings;
  return crossings / 2.0 / (double(frames - from) / info.Freq);
}

// An instance with the audio and streaming modules.
class TStreamingInstance {
 public:
  // iVirtualClock: the program's clock is a virtual one the test advances
  // (the encoder programs and servers still run in real time).
  explicit TStreamingInstance(bool iVirtualClock = false) : fClock(iVirtualClock) {
    fInstance.MoreModules = [](const TRef<IInstanceData>& iInstance) {
      iInstance->AddModule(TRef<IModule>(CreateObject<TBassStreamingModule>(iInstance)));
    };
  }
  TRef<TTessaronInstance>& Start() { return fInstance.Start(false); }
  TAudioModuleInstance& Audio() { return fInstance; }
  TRef<IInstanceData> Inst() { return TRef<IInstanceData>(fInstance.Instance().get()); }
  TRef<IBassStreamingEncoder> Encoder() { return FindStreamingEncoder(Inst()); }
  TRef<TBassStreamingEncoder> EncoderObject() {
    return TRef<TBassStreamingEncoder>(dynamic_cast<TBassStreamingEncoder*>(Encoder().get()));
  }
  std::string Tone(const std::string& iName, double iSeconds, double iHz) {
    return WriteFloatWav((fDir.Path() / iName).string(), 44100, 2, uint64_t(iSeconds * 44100),
                         [&](uint64_t f, uint32_t) { return Sine(f, iHz, 0.5); });
  }
  // Plays a tone on the encoder device; the source plays until it is freed.
  TRef<IAudioSource> Play(const std::string& iFile, double iSeconds, const std::string& iArtist = "",
                          const std::string& iTitle = "") {
    TRef<IPlaylistItem> item = NewCueableItem(Inst(), iSeconds);
    item->SetArtist(iArtist);
    item->SetTitle(iTitle);
    TRef<IAudioSource> source = Encoder()->BuildFileSource(item, iFile);
    source->Start();
    return source;
  }
  const std::filesystem::path& Dir() const { return fDir.Path(); }
  TTestClock& Clock() { return fClock; }
  // Messages of a category in the system log that hold iText.
  int LogCount(TLogCategory iCategory, const std::string& iText) {
    int n = 0;
    for (const std::string& line : fInstance.Log(iCategory))
      if (line.find(iText) != std::string::npos) ++n;
    return n;
  }

 private:
  TTestClock fClock;
  TAudioModuleEnvironment fEnvironment;
  TTempDir fDir;
  TAudioModuleInstance fInstance;
};

}  // namespace tessaron::test
