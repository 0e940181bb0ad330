// Decoding streams of a file item's audio for the tools that read it whole
// (file type handlers, the peak analyzer, auto cue): no playback, only
// ChannelGetData.
#pragma once

#include <cstdint>
#include <string>

#include "interfaces/PlaylistItem.h"

namespace tessaron {

// Selects the no-sound device (0) for the calling thread, initialising it
// when nobody has: decoding streams are made on it.
void UseDecodingDevice();

// A decoding stream (STREAM_DECODE added to iFlags) of the item's audio: a
// local file directly, anything else through the item's file data, kept in
// oStreamHolder for the stream's life.  0 when it cannot be opened (the
// library's error code stays set); errors of the file data raise.
uint32_t OpenItemDecodingStream(const TRef<IFilePlaylistItem>& iItem, const std::string& iFilename,
                                uint32_t iFlags, TRef<IInterface>& oStreamHolder);

}  // namespace tessaron
