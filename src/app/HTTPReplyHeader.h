// The header lines of an HTTP reply as they arrive one by one: a redirect
// or an interim reply ("100 Continue") brings several headers in turn, each
// begun by its status line and ended by an empty line.  Any bytes are
// taken; nothing here throws.
#pragma once

#include <string>
#include <string_view>

namespace tessaron {

struct THTTPReplyHeader {
  // The reason phrase of the latest status line ("Not Found" of
  // "HTTP/1.1 404 Not Found\r\n"); empty when it has none.
  std::string StatusText;
  // Whether the current header named a "Location:".
  bool LocationSeen = false;

  // Takes one line with its line break; true when it is the empty line
  // that ends a header.
  bool TakeLine(std::string_view iLine);
};

}  // namespace tessaron
