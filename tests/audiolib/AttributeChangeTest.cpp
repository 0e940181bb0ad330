// An attribute changed by a mixtime sync procedure while its channel's block
// is being processed keeps the data read for that block: nothing is lost or
// skipped, only a new position discards it.
#include <gtest/gtest.h>

#include <vector>

#include "audiolib/AudioFixtures.h"
#include "audiolib/AudioLib.h"

using namespace tessaron;
using namespace tessaron::test;

namespace {

void HalveVolume(alib::Handle, alib::Handle iChannel, uint32_t, void*) {
  alib::ChannelSetAttribute(iChannel, alib::ATTRIB_VOL, 0.5f);
}

void SlideVolume(alib::Handle, alib::Handle iChannel, uint32_t, void*) {
  alib::ChannelSlideAttribute(iChannel, alib::ATTRIB_VOL, 0.0f, 100);
}

TEST(AttributeChange, BySyncProcedureLosesNoData) {
  TAudioLibScope library;
  alib::Handle plain = alib::StreamCreateFile(false, Fixture("wav").c_str(), 0, 0, alib::STREAM_DECODE);
  ASSERT_NE(plain, 0u);
  const std::vector<float> expected = DecodeAll(plain);
  alib::StreamFree(plain);
  for (alib::TSyncProc proc : {&HalveVolume, &SlideVolume}) {
    alib::Handle h = alib::StreamCreateFile(false, Fixture("wav").c_str(), 0, 0, alib::STREAM_DECODE);
    ASSERT_NE(h, 0u);
    ASSERT_NE(alib::ChannelSetSync(h, alib::SYNC_POS | alib::SYNC_MIXTIME, 1000 * 8, proc, nullptr), 0u);
    ASSERT_NE(alib::ChannelSetSync(h, alib::SYNC_POS | alib::SYNC_MIXTIME, 50000 * 8, proc, nullptr), 0u);
    const std::vector<float> data = DecodeAll(h);
    EXPECT_EQ(data, expected);
    EXPECT_EQ(alib::ChannelGetPosition(h, alib::POS_BYTE), expected.size() * 4);
    alib::StreamFree(h);
  }
}

}  // namespace
