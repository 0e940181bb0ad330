// Whether a local file holds audio, told by its content rather than by its
// name: a text file named "x.mp3" holds none.  Reads the start of the file
// (the demuxer's probe and stream analysis), so it belongs on a worker, not
// on a window's thread.
#pragma once

#include <string>

namespace tessaron::alib {

enum class TFileContent {
  Audio,       // an audio stream with a rate and channels (its length may be unknown)
  NoAudio,     // no audio format the library reads, or a container without audio
  Unreadable,  // the file cannot be opened
};

TFileContent ProbeFileContent(const std::string& iPath);

}  // namespace tessaron::alib
