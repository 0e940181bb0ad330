// The script compiler: any text compiles or gives messages, never a crash;
// a compiled script runs with a small budget (an abort after a few host
// calls ends endless loops) and ends normally or with a run-time error.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "scriptengine/ScriptEngine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tessaron::scriptengine;
  std::string text(reinterpret_cast<const char*>(data), size);
  Script script;
  script.SetMaxCallDepth(200);
  script.AddType("TState", "( stOne, stTwo )");
  script.AddInterface("IThing", "IUnknown", "{00000000-0000-0000-0000-000000000001}", {"Function GetCount : integer"});
  script.AddFunction("Function GetThing : IThing", [](HostCall&) {});
  script.SetIncludeHandler([](const std::string& iName, std::string& oFull, std::string& oText) {
    if (iName != "lib.inc") return false;
    oFull = iName;
    oText = "const LIB = 1;";
    return true;
  });
  if (!script.Compile(text)) {
    if (script.Messages().empty()) std::abort();
    return 0;
  }
  // Loops and calls check the abort flag: asked before the run, the script
  // ends at its first loop turn or call.
  script.Abort();
  try {
    script.Execute();
  } catch (const RuntimeError&) {
  }
  return 0;
}
