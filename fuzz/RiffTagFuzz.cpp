// Arbitrary bytes as a WAV file: the RIFF chunk reader of the audio library
// and the broadcast-wave and INFO map behind it must work or stop cleanly.
#include <cstdint>
#include <string>

#include "audio/FileTypeTags.h"
#include "audiolib/AudioLib.h"
#include "audiolib/InputIO.h"
#include "audiolib/TagReader.h"

using namespace tessaron;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Real files start with the RIFF header; the fuzzer need not find it.
  std::string file = "RIFF\0\0\0\0WAVE";
  file.resize(12);
  file.append(reinterpret_cast<const char*>(data), size);
  auto input = alib::detail::TInputIO::OpenMemory(file.data(), 0, file.size());
  if (!input) return 0;
  alib::detail::TTagBlocks blocks;
  alib::detail::ReadRiffBlocks(*input, blocks);
  std::string bext, disp;
  TTagPairs info;
  for (const auto& [type, block] : blocks) {
    if (type == alib::TAG_RIFF_BEXT) bext = block.substr(0, 288);
    if (type == alib::TAG_RIFF_DISP) disp = block.c_str();
    if (type == alib::TAG_RIFF_INFO) info = SplitTagSeries(block.c_str());
  }
  TFileImportOptions options;
  options.Include(fioImportTags);
  TTagImport import;
  MapRiffTags(bext, disp, info, 60, options, import);
  return 0;
}
