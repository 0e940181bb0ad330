// The fonts the tests draw with: a fontconfig of the test support's own, so
// that no font or alias the machine has installed changes a measure.
#pragma once

#include <string>

namespace tessaron::test {

// The font set of this run, from TESSARON_TEST_FONTS: "dejavu" (DejaVu
// alone, also when the variable is unset) or "metric" (the URW fonts that
// are metric-compatible with "Arial", "Helvetica", "Times New Roman" and
// "Courier New" stand for them, DejaVu for the rest).
std::string TestFontSet();

// Points fontconfig at the set's configuration file; called before the
// first application object is made (fontconfig reads it once). Programs
// the test starts inherit it. An unknown set name keeps DejaVu.
void UseTestFonts();

}  // namespace tessaron::test
