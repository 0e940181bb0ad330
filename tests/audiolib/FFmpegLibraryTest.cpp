#include "audiolib/FFmpegLibrary.h"

#include <gtest/gtest.h>

namespace tessaron {

// The first call opens FFmpeg's libraries; every function the program calls
// is found in them.
TEST(FFmpegLibraryTest, EveryFunctionIsFoundAndCalls) {
  EXPECT_EQ(ff::av_get_bytes_per_sample(AV_SAMPLE_FMT_S16), 2);
  EXPECT_EQ(ff::av_rescale_rnd(10, 3, 4, AV_ROUND_UP), 8);
  const ff::TFunctions& functions = ff::Functions();
#define TESSARON_EXPECT_FOUND(name) EXPECT_NE(functions.name, nullptr) << #name;
  TESSARON_FFMPEG_FUNCTIONS(TESSARON_EXPECT_FOUND)
#undef TESSARON_EXPECT_FOUND
}

}  // namespace tessaron
