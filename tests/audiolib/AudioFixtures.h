// Audio files the audio library tests make for themselves: WAV files written
// by our own writer, and the same material encoded with the Debian encoders
// when they are installed.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "audiolib/AudioLib.h"
#include "audiolib/RealTimeChecks.h"
#include "framework/VirtualClock.h"

namespace tessaron::test {

struct TWavChunk {
  std::string Id;    // four characters
  std::string Data;  // the chunk's body
};

// Writes a WAV file: iFrames frames of iChans channels at iRate; the
// generator gives sample iChannel of frame iFrame in -1..1.  iBits 16
// (PCM) or 32 (float).  Extra chunks follow the data chunk.
void WriteWav(const std::string& iPath, uint32_t iRate, uint32_t iChans, uint64_t iFrames,
              const std::function<float(uint64_t iFrame, uint32_t iChannel)>& iGenerator, int iBits = 16,
              const std::vector<TWavChunk>& iExtraChunks = {});

// A rising tone (200 Hz to 2 kHz over 5 s) on both channels, second channel
// at a third of the amplitude: every frame differs from its neighbours.
float Chirp(uint64_t iFrame, uint32_t iChannel, uint32_t iRate);

// The shared material of the tests, made once per test run: "wav", "flac",
// "mp3" (lame, constant bit rate), "mp3vbr" (lame -V2), "ogg" (oggenc),
// "opus" (opusenc); each 5.000 s of the chirp at 44.1 kHz stereo.  Empty
// when the encoder is missing.
std::string Fixture(const std::string& iKind);
// Folder for further files of a test (inside the shared temporary folder).
std::string FixturePath(const std::string& iName);

// The bytes of a file.
std::string ReadFileBytesForTest(const std::string& iPath);

// Runs a command line through the shell; true when it exits with 0.
bool Run(const std::string& iCommand);

// The whole decoded contents of a decoding channel as float frames.
std::vector<float> DecodeAll(alib::Handle iHandle);

// The real-time checks of the processing side switched on for a scope.
class TRealTimeChecksOn {
 public:
  TRealTimeChecksOn() : fBefore(alib::detail::RealTimeChecksOn()) { alib::detail::SetRealTimeChecks(true); }
  ~TRealTimeChecksOn() { alib::detail::SetRealTimeChecks(fBefore); }
  TRealTimeChecksOn(const TRealTimeChecksOn&) = delete;
  TRealTimeChecksOn& operator=(const TRealTimeChecksOn&) = delete;

 private:
  bool fBefore;
};

// Initialises the no-sound device for a test and frees it afterwards.
class TAudioLibScope {
 public:
  TAudioLibScope();
  ~TAudioLibScope();
};

}  // namespace tessaron::test
