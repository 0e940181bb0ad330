// Splits an encoder's command line into its argument vector, so that the
// program is started without a shell: words are separated by blanks and
// tabs; double quotes group (the quotes themselves are dropped); inside
// quotes \" is a quote and \\ a backslash, every other backslash is kept.
// Nothing is expanded.  A quote left open runs to the end of the line.
#pragma once

#include <string>
#include <vector>

namespace tessaron::alib::detail {

std::vector<std::string> SplitCommandLine(const std::string& iLine);

}  // namespace tessaron::alib::detail
