// The one fuzz program: every fuzz target is compiled into it, and the name
// it is started by (fuzz/<target>, a link to it) chooses the target. libFuzzer
// starts itself again by that name for -merge and -fork, so the choice holds
// in its child processes too.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "FuzzTargets.h"

namespace {

int (*gTarget)(const uint8_t* data, size_t size) = nullptr;

const char* BaseName(const char* iPath) {
  const char* slash = std::strrchr(iPath, '/');
  return slash ? slash + 1 : iPath;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  const char* name = *argc > 0 ? BaseName((*argv)[0]) : "";
  for (const auto& target : tessaron::fuzz::kFuzzTargets)
    if (std::strcmp(target.Name, name) == 0) gTarget = target.Run;
  if (!gTarget) {
    std::fprintf(stderr, "Unknown fuzz target \"%s\": start this program by one of its links:\n", name);
    for (const auto& target : tessaron::fuzz::kFuzzTargets) std::fprintf(stderr, "  %s\n", target.Name);
    std::exit(2);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return gTarget(data, size); }
