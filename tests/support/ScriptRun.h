// A script text run as a test's whole program: compiled, executed and
// closed; its error as "error: <text>", or nothing when it ran through.
// (Only for tests that link the scripting module.)
#pragma once

#include <exception>
#include <string>

#include "scripting/TessaronScript.h"

namespace tessaron::test {

inline std::string RunScriptText(TTessaronScript& ioScript, const std::string& iText) {
  std::string error;
  ioScript.SetText(iText);
  try {
    ioScript.Compile();
    ioScript.Execute();
  } catch (const std::exception& e) {
    error = std::string("error: ") + e.what();
  }
  ioScript.Close();
  return error;
}

}  // namespace tessaron::test
