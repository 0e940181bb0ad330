#include "main/Startup.h"

#include <gtest/gtest.h>

#include "support/TestSupport.h"

namespace tessaron {
namespace {

TEST(StartupTest, Placeholder) { EXPECT_TRUE(true); }

}  // namespace
}  // namespace tessaron
