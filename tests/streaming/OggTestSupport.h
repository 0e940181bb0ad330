// Ogg streams as a listener gets them: their pages, what a new listener
// must find in them, and their sound as ffmpeg decodes it.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "audio/AudioFileTestSupport.h"

namespace tessaron::test {

// The pages of an Ogg stream as a listener got them: whole pages chained
// from the first byte (a cut-off last page is left out).
struct TOggPage {
  int64_t Granule = 0;
  uint32_t Serial = 0;
  uint32_t Sequence = 0;
  uint8_t Flags = 0;  // 1 continued, 2 first, 4 last page of the stream
  std::string Body;
  size_t End = 0;  // offset just past the page
};

inline std::vector<TOggPage> OggPages(const std::string& iData, bool* oChained = nullptr) {
  std::vector<TOggPage> pages;
  size_t at = 0;
  bool chained = true;
  auto u32 = [&](size_t p) {
    return uint32_t(uint8_t(iData[p])) | uint32_t(uint8_t(iData[p + 1])) << 8 | uint32_t(uint8_t(iData[p + 2])) << 16 |
           uint32_t(uint8_t(iData[p + 3])) << 24;
  };
  while (at + 27 <= iData.size()) {
    if (iData.compare(at, 4, "OggS") != 0) {
      chained = false;
      break;
    }
    const size_t segments = uint8_t(iData[at + 26]);
    if (at + 27 + segments > iData.size()) break;
    size_t length = 0;
    for (size_t i = 0; i < segments; ++i) length += uint8_t(iData[at + 27 + i]);
    if (at + 27 + segments + length > iData.size()) break;
    TOggPage page;
    page.Granule = int64_t(uint64_t(u32(at + 6)) | uint64_t(u32(at + 10)) << 32);
    page.Serial = u32(at + 14);
    page.Sequence = u32(at + 18);
    page.Flags = uint8_t(iData[at + 5]);
    page.Body = iData.substr(at + 27 + segments, length);
    at += 27 + segments + length;
    page.End = at;
    pages.push_back(std::move(page));
  }
  if (oChained) *oChained = chained;
  return pages;
}

// What a new listener of an Ogg mount must get: the stream's header pages
// first, then audio pages that follow each other without a gap.
inline std::string OggListenerFault(const std::string& iBody, const std::string& iCodecMagic) {
  bool chained = false;
  const std::vector<TOggPage> pages = OggPages(iBody, &chained);
  if (!chained) return "not a chain of Ogg pages";
  if (pages.size() < 4) return std::to_string(iBody.size()) + " bytes, " + std::to_string(pages.size()) + " pages";
  if (pages[0].Body.compare(0, iCodecMagic.size(), iCodecMagic) != 0) return "the first page is no header";
  size_t audio = 0;
  while (audio < pages.size() && pages[audio].Granule == 0) ++audio;
  if (audio < 2) return "the header pages are missing";
  for (size_t i = audio + 1; i < pages.size(); ++i)
    if (pages[i].Serial == pages[i - 1].Serial && pages[i].Sequence != pages[i - 1].Sequence + 1)
      return "a gap after page " + std::to_string(pages[i - 1].Sequence);
  return "";
}

// The samples of an Ogg Opus stream as ffmpeg decodes it, mono at 48 kHz;
// empty when ffmpeg fails.
inline std::vector<float> DecodeWithFFmpeg(const std::string& iData, const std::filesystem::path& iDir) {
  const std::string opus = (iDir / "heard.opus").string();
  const std::string raw = (iDir / "heard.f32").string();
  std::ofstream(opus, std::ios::binary) << iData;
  if (RunProgram({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", opus, "-f", "f32le", "-ac", "1", "-ar", "48000",
                  raw}) != 0)
    return {};
  std::ifstream in(raw, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<float> samples(bytes.size() / sizeof(float));
  std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
  return samples;
}

// How many blocks of iBlock samples, past iSkip samples at either end,
// are quieter (RMS) than iLevel: a tone with a gap has some.
inline size_t QuietBlocks(const std::vector<float>& iSamples, size_t iBlock, size_t iSkip, double iLevel) {
  size_t quiet = 0;
  for (size_t at = iSkip; at + iBlock + iSkip <= iSamples.size(); at += iBlock) {
    double sum = 0;
    for (size_t i = at; i < at + iBlock; ++i) sum += double(iSamples[i]) * iSamples[i];
    if (std::sqrt(sum / double(iBlock)) < iLevel) ++quiet;
  }
  return quiet;
}

// The frequency of a tone by its zero crossings past iSkip samples.
inline double ToneFrequency(const std::vector<float>& iSamples, uint32_t iRate, size_t iSkip) {
  if (iSamples.size() <= iSkip + 1) return 0;
  int crossings = 0;
  for (size_t i = iSkip + 1; i < iSamples.size(); ++i)
    if ((iSamples[i - 1] < 0) != (iSamples[i] < 0)) ++crossings;
  return crossings / 2.0 / (double(iSamples.size() - iSkip) / iRate);
}

}  // namespace tessaron::test
