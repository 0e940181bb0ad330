// The check every way into a library makes before a file becomes an item:
// the file's content, not its name, must hold audio.
#pragma once

#include <string>

namespace tessaron {

// Throws EMessage "No audio could be read from <file>." when the start of
// the local file iFilename holds no audio stream.  A file that holds audio
// passes even when its length is not known yet; a file that cannot be
// opened, and a network address, pass too (what reads them next tells).
// Reads the file: call it on a worker.
void RequireAudioContent(const std::string& iFilename);

// The text of that error for iFilename.
std::string NoAudioMessage(const std::string& iFilename);

}  // namespace tessaron
