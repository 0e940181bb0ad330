// The tag blocks of a file, read when its stream opens: Vorbis comments
// (Ogg Vorbis, Opus, FLAC) and MP4 and WMA tags through TagLib; RIFF INFO,
// "bext" and "DISP" chunks of WAV files through our own RIFF chunk reader.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "audiolib/InputIO.h"

namespace tessaron::alib::detail {

using TTagBlocks = std::vector<std::pair<uint32_t, std::string>>;

// Reads the blocks that a stream of channel type iCType offers.
void ReadTagBlocks(TInputIO& iInput, uint32_t iCType, TTagBlocks& oBlocks);

// The RIFF part alone (also used by tests and the fuzz target).
void ReadRiffBlocks(TInputIO& iInput, TTagBlocks& oBlocks);

// Builds a block of zero-terminated strings ended by an empty one.
std::string MakeStringSeries(const std::vector<std::string>& iItems);

}  // namespace tessaron::alib::detail
