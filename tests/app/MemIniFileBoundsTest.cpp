// Configuration files with an overlong line are refused before they are read
// whole; the error says which file, which line and how long.
#include <gtest/gtest.h>

#include "app/MemIniFile.h"
#include "interfaces/Exceptions.h"
#include "support/TestSupport.h"

namespace tessaron {
namespace {

TEST(MemIniFileBoundsTest, AnOverlongLineIsRefused) {
  test::TTempDir dir;
  const std::string file = dir / "Tessaron.ini";
  test::WriteFileBytes(file, "[Options]\r\nA=1\r\nB=" + std::string(3 << 20, 'x') + "\r\n");
  TMemIniFile ini(file);
  try {
    ini.LoadFromFile();
    FAIL() << "loaded";
  } catch (const EInOutError& e) {
    EXPECT_EQ(e.Message(), "Line 3 of \"" + file + "\" is too long (3145730 bytes; at most 1048576)");
  }
  // Within the bounds the file reads as always.
  test::WriteFileBytes(file, "[Options]\r\nB=" + std::string(1000, 'x') + "\r\n");
  ini.LoadFromFile();
  std::string value;
  ASSERT_TRUE(ini.FindValue("Options", "B", value));
  EXPECT_EQ(value.size(), 1000u);
}

}  // namespace
}  // namespace tessaron
