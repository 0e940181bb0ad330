/*
 * Prints the version if any argument is exactly "--version", else returns ProgramMain's exit code.
 */
#include <cstdio>
#include <cstring>

#include "main/Startup.h"

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("Tessaron %s\n", TESSARON_VERSION);
      return 0;
    }
  return tessaron::ProgramMain(argc, argv);
}
