/*
 * Makes the audio files the tests decode and reads decoding channels back into memory. WriteWav
 * builds a complete WAV image in strings before it touches the disk; Fixture uses it for the chirp
 * and hands that file to command line encoders for the other kinds. The results lie in one
 * temporary folder, and a map behind a mutex remembers their paths, so a kind is made at the first
 * request and looked up afterwards.
 */
#include "audiolib/AudioFixtures.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>

#include "support/TestSupport.h"

namespace tessaron::test {

namespace {
void Put16(std::string& s, uint16_t v) {
  s.push_back(char(v & 0xFF));
  s.push_back(char(v >> 8));
}
void Put32(std::string& s, uint32_t v) {
  for (int i = 0; i < 4; ++i) s.push_back(char((v >> (8 * i)) & 0xFF));
}

// Created at the first use and kept until the process ends, so paths handed out to one test stay
// valid for the next.
TTempDir& SharedDir() {
  static TTempDir dir;
  return dir;
}
}  // namespace

void WriteWav(const std::string& iPath, uint32_t iRate, uint32_t iChans, uint64_t iFrames,
              const std::function<float(uint64_t, uint32_t)>& iGenerator, int iBits,
              const std::vector<TWavChunk>& iExtraChunks) {
  const uint32_t bytes = uint32_t(iBits / 8);
  std::string data;
  data.reserve(size_t(iFrames) * iChans * bytes);
  for (uint64_t f = 0; f < iFrames; ++f)
    for (uint32_t c = 0; c < iChans; ++c) {
      float v = iGenerator(f, c);
      if (iBits == 16) {
        long s = std::lrint(std::clamp(v, -1.0f, 1.0f) * 32767.0f);
        // The step through int16_t keeps the two's complement bits of negative samples: -1.0
        // becomes -32767, stored as 0x8001.
        Put16(data, uint16_t(int16_t(s)));
      } else {
        uint32_t u;
        std::memcpy(&u, &v, 4);
        Put32(data, u);
      }
    }
  std::string body = "WAVE";
  body += "fmt ";
  Put32(body, 16);
  // Format tag 3 is IEEE float, 1 is PCM.
  Put16(body, iBits == 32 ? 3 : 1);
  Put16(body, uint16_t(iChans));
  Put32(body, iRate);
  Put32(body, iRate * iChans * bytes);
  Put16(body, uint16_t(iChans * bytes));
  Put16(body, uint16_t(iBits));
  body += "data";
  Put32(body, uint32_t(data.size()));
  body += data;
  if (data.size() & 1) body.push_back('\0');
  for (const TWavChunk& chunk : iExtraChunks) {
    body += chunk.Id;
    Put32(body, uint32_t(chunk.Data.size()));
    body += chunk.Data;
    // Chunks start at even offsets, but the padding is not part of the stored size: 5 bytes are
    // recorded as 5 and take up 6.
    if (chunk.Data.size() & 1) body.push_back('\0');
  }
  std::string file = "RIFF";
  // The size counts from "WAVE" on, so it is the file's length less 8.
  Put32(file, uint32_t(body.size()));
  file += body;
  WriteFileBytes(iPath, file);
}

float Chirp(uint64_t iFrame, uint32_t iChannel, uint32_t iRate) {
  const double t = double(iFrame) / iRate;
  // Instantaneous frequency 200 + 360 t Hz.
  const double phase = 2 * M_PI * (200 * t + 180 * t * t);
  // Adding the channel number shifts the second channel by one radian, so it is not just a quieter
  // copy of the first.
  return float((iChannel == 0 ? 0.5 : 0.17) * std::sin(phase + iChannel));
}

std::string ReadFileBytesForTest(const std::string& iPath) { return ReadFileBytes(iPath); }

bool Run(const std::string& iCommand) { return std::system((iCommand + " >/dev/null 2>&1").c_str()) == 0; }

std::string FixturePath(const std::string& iName) { return SharedDir() / iName; }

std::string Fixture(const std::string& iKind) {
  static std::mutex lock;
  static std::map<std::string, std::string> made;
  std::lock_guard g(lock);
  if (auto it = made.find(iKind); it != made.end()) return it->second;
  const std::string wav = FixturePath("chirp.wav");
  // Made for whatever kind is asked first, since the encoders need it as their input.
  if (!made.count("wav")) {
    WriteWav(wav, 44100, 2, 220500, [](uint64_t f, uint32_t c) { return Chirp(f, c, 44100); });
    made["wav"] = wav;
  }
  std::string path;
  if (iKind == "wav") {
    path = wav;
  } else if (iKind == "flac" && HaveProgram("flac")) {
    path = FixturePath("chirp.flac");
    if (!Run("flac -s -f -o '" + path + "' '" + wav + "'")) path.clear();
  } else if (iKind == "mp3" && HaveProgram("lame")) {
    path = FixturePath("chirp.mp3");
    if (!Run("lame --quiet -b 128 '" + wav + "' '" + path + "'")) path.clear();
  } else if (iKind == "mp3vbr" && HaveProgram("lame")) {
    path = FixturePath("chirpvbr.mp3");
    if (!Run("lame --quiet -V2 '" + wav + "' '" + path + "'")) path.clear();
  } else if (iKind == "ogg" && HaveProgram("oggenc")) {
    path = FixturePath("chirp.ogg");
    if (!Run("oggenc -Q -o '" + path + "' '" + wav + "'")) path.clear();
  } else if (iKind == "opus" && HaveProgram("opusenc")) {
    path = FixturePath("chirp.opus");
    if (!Run("opusenc --quiet '" + wav + "' '" + path + "'")) path.clear();
  }
  // An empty path is remembered too, so a missing or failing encoder is not tried again.
  made[iKind] = path;
  return path;
}

std::vector<float> DecodeAll(alib::Handle iHandle) {
  alib::TChannelInfo info;
  alib::ChannelGetInfo(iHandle, &info);
  std::vector<float> all;
  std::vector<float> buffer(8192 * info.Chans);
  for (;;) {
    // The request and the result are in bytes, hence the factor 4 here and the division below. The
    // format flag shares the word with the length.
    uint32_t got = alib::ChannelGetData(iHandle, buffer.data(), uint32_t(buffer.size() * 4) | alib::DATA_FLOAT);
    if (got == alib::NO_DATA) break;
    all.insert(all.end(), buffer.begin(), buffer.begin() + got / 4);
  }
  return all;
}

TAudioLibScope::TAudioLibScope() { alib::Init(0, 44100, 0); }
TAudioLibScope::~TAudioLibScope() { alib::Free(); }

}  // namespace tessaron::test
