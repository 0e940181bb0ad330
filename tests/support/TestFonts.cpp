#include "support/TestFonts.h"

#include <cstdlib>

namespace tessaron::test {

std::string TestFontSet() {
  const char* set = std::getenv("TESSARON_TEST_FONTS");
  return set && std::string(set) == "metric" ? "metric" : "dejavu";
}

void UseTestFonts() {
  const std::string file = std::string(TESSARON_TEST_FONTS_DIR) + "/" + TestFontSet() + ".conf";
  setenv("FONTCONFIG_FILE", file.c_str(), 1);
}

namespace {
// Before main: every program linking the test support, and every program it
// starts, sees only the tests' fonts.
[[maybe_unused]] const bool gTestFonts = (UseTestFonts(), true);
}  // namespace

}  // namespace tessaron::test
