// The texts a network stream's server sends and the station does not
// control: the body of a playlist address (".pls", ".m3u"), the ICY header
// block and the ICY meta data block.  Any bytes give a result; nothing here
// throws.
#pragma once

#include <string>
#include <vector>

namespace tessaron::alib::detail {

// The first http://, https:// or ftp:// address a playlist body names (a
// ".pls" "FileN=" value or an address on its own line), without surrounding
// blanks; empty when there is none.
std::string FirstPlaylistEntry(const std::string& iText);

// The non-empty lines of an ICY header block ("icy-name:...\r\n..."),
// without their line breaks.
std::vector<std::string> SplitIcyHeaders(const std::string& iText);

// The title of an ICY meta data block: the shortest text between
// "StreamTitle='" and the next "';".  False when the block has none.
bool ParseStreamTitle(const std::string& iMeta, std::string& oTitle);

}  // namespace tessaron::alib::detail
