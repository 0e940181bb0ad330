// The program's application object under a desktop language that writes
// numbers with a decimal comma: the C library keeps reading and writing them
// with a point (scripts, cue sheets, encoder options, stored files).
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <QCoreApplication>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "gui/GUIApplicationObject.h"
#include "support/TestSupport.h"

namespace tessaron::test {
namespace {

// German of Germany compiled from the system's locale sources into iFolder
// (only the C locales come compiled on a plain Debian machine).
bool CompileGermanLocale(const TTempDir& iFolder) {
  if (!HaveProgram("localedef")) return false;
  const std::string command =
      "localedef -i de_DE -f UTF-8 '" + (iFolder / "de_DE.UTF-8") + "' >/dev/null 2>&1";
  const int status = std::system(command.c_str());
  // localedef warns with exit code 1 and still writes the locale.
  return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) <= 1;
}

TEST(ApplicationLocaleTest, NumbersKeepTheirDecimalPointUnderAnyDesktopLanguage) {
  TTempDir locales;
  if (!CompileGermanLocale(locales)) GTEST_SKIP() << "no locale sources to build de_DE (package locales)";
  TEnvScope path("LOCPATH", locales.Path().string());
  TEnvScope language("LC_ALL", "de_DE.UTF-8");
  // A child process of this test program makes its application object
  // under that language, as the program does on a German desktop.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        if (!dynamic_cast<TGUIApplication*>(QCoreApplication::instance())) std::_Exit(2);
        // The language did reach the C library (else the check shows nothing).
        const char* messages = std::setlocale(LC_MESSAGES, nullptr);
        if (!messages || std::strncmp(messages, "de_DE", 5) != 0) std::_Exit(3);
        char written[32];
        std::snprintf(written, sizeof written, "%g", 1.5);
        const bool ok = std::strtod("1.5", nullptr) == 1.5 && std::strcmp(written, "1.5") == 0 &&
                        std::to_string(2.25) == "2.250000";
        std::_Exit(ok ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tessaron::test
