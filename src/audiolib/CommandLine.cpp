/*
 * Walks the line once, character by character, and carries only the word being built and two flags
 * between steps.
 */
#include "audiolib/CommandLine.h"

namespace tessaron::alib::detail {

std::vector<std::string> SplitCommandLine(const std::string& iLine) {
  std::vector<std::string> args;
  std::string word;
  bool inWord = false;   // a word has begun (an empty "" is a word too)
  bool quoted = false;
  for (size_t i = 0; i < iLine.size(); ++i) {
    const char c = iLine[i];
    if (quoted) {
      if (c == '\\' && i + 1 < iLine.size() && (iLine[i + 1] == '"' || iLine[i + 1] == '\\')) {
        word.push_back(iLine[++i]);
      } else if (c == '"') {
        quoted = false;
      } else {
        word.push_back(c);
      }
      continue;
    }
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      if (inWord) {
        args.push_back(std::move(word));
        // A moved-from string has an unspecified value, so it is emptied before the next word is
        // built in it.
        word.clear();
        inWord = false;
      }
      continue;
    }
    inWord = true;
    // A quote does not end a word: a"b c"d gives the one argument ab cd.
    if (c == '"')
      quoted = true;
    else
      word.push_back(c);
  }
  if (inWord) args.push_back(std::move(word));
  return args;
}

}  // namespace tessaron::alib::detail
