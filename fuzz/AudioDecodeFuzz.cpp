// Arbitrary bytes as an audio file: opening, decoding, seeking and tags must
// fail cleanly or work, never crash or hang.
#include <cstdint>
#include <cstring>
#include <vector>

#include "audiolib/AudioLib.h"

using namespace tessaron;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool initialised = alib::Init(0, 44100, 0);
  (void)initialised;
  if (size == 0) return 0;
  // The first byte chooses the flags, the rest is the file.
  const uint32_t flags = alib::STREAM_DECODE | ((data[0] & 1) ? alib::STREAM_PRESCAN : 0) |
                         ((data[0] & 2) ? alib::SAMPLE_FLOAT : 0);
  std::vector<uint8_t> file(data + 1, data + size);
  if (file.empty()) return 0;
  alib::Handle h = alib::StreamCreateFile(true, file.data(), 0, file.size(), flags);
  if (!h) return 0;
  alib::TChannelInfo info;
  alib::ChannelGetInfo(h, &info);
  const uint64_t length = alib::ChannelGetLength(h, alib::POS_BYTE);
  for (uint32_t tag : {alib::TAG_OGG, alib::TAG_MP4, alib::TAG_WMA, alib::TAG_RIFF_INFO, alib::TAG_RIFF_BEXT,
                       alib::TAG_RIFF_DISP, alib::TAG_META}) {
    if (const char* block = alib::ChannelGetTags(h, tag)) {
      volatile size_t n = std::strlen(block);
      (void)n;
    }
  }
  // Decode at most a minute of data, with a seek in between.
  std::vector<float> buffer(16384);
  uint64_t total = 0;
  const uint64_t limit = uint64_t(info.Freq) * info.Chans * 4 * 60;
  for (int round = 0; round < 4000 && total < limit; ++round) {
    if (round == 3 && length != alib::NO_POSITION && length > 0)
      alib::ChannelSetPosition(h, (length / 2) / (info.Chans * 4) * (info.Chans * 4), alib::POS_BYTE);
    uint32_t got = alib::ChannelGetData(h, buffer.data(), uint32_t(buffer.size() * 4));
    if (got == alib::NO_DATA) break;
    total += got;
  }
  alib::ChannelGetLevel(h);
  alib::StreamFree(h);
  return 0;
}
