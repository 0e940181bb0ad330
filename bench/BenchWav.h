// A 16-bit stereo PCM WAV file for the audio benchmarks' material.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace tessaron::bench {

// iData: interleaved left/right samples.
inline void WriteStereoWav16(const std::string& iPath, uint32_t iRate, const std::vector<int16_t>& iData) {
  auto put32 = [](std::ofstream& o, uint32_t v) { o.write(reinterpret_cast<const char*>(&v), 4); };
  auto put16 = [](std::ofstream& o, uint16_t v) { o.write(reinterpret_cast<const char*>(&v), 2); };
  std::ofstream out(iPath, std::ios::binary);
  const uint32_t bytes = uint32_t(iData.size() * 2);
  out.write("RIFF", 4);
  put32(out, 36 + bytes);
  out.write("WAVEfmt ", 8);
  put32(out, 16);
  put16(out, 1);
  put16(out, 2);
  put32(out, iRate);
  put32(out, iRate * 4);
  put16(out, 4);
  put16(out, 16);
  out.write("data", 4);
  put32(out, bytes);
  out.write(reinterpret_cast<const char*>(iData.data()), bytes);
}

}  // namespace tessaron::bench
