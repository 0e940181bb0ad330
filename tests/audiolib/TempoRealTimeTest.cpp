// The processing side of tempo streams and encoding taps under the real-time
// rules: once running, rendering in device-sized blocks allocates nothing,
// also while the tempo changes and slides and when the pitch is set.  Allocations are counted per
// thread by this executable's operator new.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <vector>

#include "audiolib/AudioFixtures.h"
#include "audiolib/AudioLib.h"
#include "audiolib/Channel.h"
#include "audiolib/Library.h"
#include "support/TestSupport.h"

namespace {
thread_local uint64_t tAllocations = 0;
}  // namespace

// Sanitizers bring their own allocator; there the count is not taken.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TESSARON_COUNT_ALLOCATIONS 0
#else
#define TESSARON_COUNT_ALLOCATIONS 1
void* operator new(std::size_t iSize) {
  ++tAllocations;
  if (void* p = std::malloc(iSize ? iSize : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t iSize) { return operator new(iSize); }
void* operator new(std::size_t iSize, const std::nothrow_t&) noexcept {
  ++tAllocations;
  return std::malloc(iSize ? iSize : 1);
}
void* operator new[](std::size_t iSize, const std::nothrow_t&) noexcept {
  ++tAllocations;
  return std::malloc(iSize ? iSize : 1);
}
void operator delete(void* iPointer) noexcept { std::free(iPointer); }
void operator delete[](void* iPointer) noexcept { std::free(iPointer); }
void operator delete(void* iPointer, std::size_t) noexcept { std::free(iPointer); }
void operator delete[](void* iPointer, std::size_t) noexcept { std::free(iPointer); }
void operator delete(void* iPointer, const std::nothrow_t&) noexcept { std::free(iPointer); }
void operator delete[](void* iPointer, const std::nothrow_t&) noexcept { std::free(iPointer); }
#endif

using namespace tessaron;
using namespace tessaron::test;

namespace {

TEST(TempoRealTime, RenderingAllocatesNothing) {
  if (!TESSARON_COUNT_ALLOCATIONS) GTEST_SKIP() << "allocations are not counted under a sanitizer";
  TAudioLibScope library;
  TTempDir dir;
  alib::Handle source =
      alib::StreamCreate(44100, 2, alib::STREAM_DECODE | alib::SAMPLE_FLOAT, alib::StreamProcPush(), nullptr);
  ASSERT_NE(source, 0u);
  std::vector<float> material(44100 * 2 * 8);
  for (size_t i = 0; i < material.size(); ++i) material[i] = float(int(i % 300) - 150) / 300.0f;
  alib::StreamPutData(source, material.data(), uint32_t(material.size() * 4));
  alib::Handle tempo = alib::TempoCreate(source, alib::STREAM_DECODE | alib::FX_FREESOURCE);
  ASSERT_NE(tempo, 0u);
  ASSERT_TRUE(alib::ChannelSetAttribute(tempo, alib::ATTRIB_TEMPO, 10));
  alib::Handle encoder = alib::EncodeStart(tempo, dir / "tap.wav", alib::ENCODE_PCM | alib::ENCODE_FP_16BIT);
  ASSERT_NE(encoder, 0u);
  ASSERT_TRUE(alib::ChannelSetSync(tempo, alib::SYNC_POS | alib::SYNC_MIXTIME, 3 * 44100 * 8,
                                   [](alib::Handle, alib::Handle, uint32_t, void*) {}, nullptr));

  std::shared_ptr<alib::detail::TChannel> channel = alib::detail::TLibrary::Get().Channels.Find(tempo);
  ASSERT_TRUE(channel);
  alib::detail::TRenderContext context;
  context.RealTime = true;
  std::vector<float> block(441 * 2);
  auto render = [&] {
    std::unique_lock lock = channel->TryLockRender();
    ASSERT_TRUE(lock.owns_lock());
    const uint64_t before = tAllocations;
    const int got = channel->Render(block.data(), 441, context);
    EXPECT_EQ(tAllocations, before) << "allocated while rendering";
    EXPECT_EQ(got, 441);
  };
  // The first blocks may still grow buffers; after that nothing.
  for (int i = 0; i < 20; ++i) {
    std::unique_lock lock = channel->TryLockRender();
    channel->Render(block.data(), 441, context);
  }
  for (int i = 0; i < 300; ++i) {
    if (i == 50) alib::ChannelSetAttribute(tempo, alib::ATTRIB_TEMPO, -30);
    if (i == 100) alib::ChannelSlideAttribute(tempo, alib::ATTRIB_TEMPO, 40, 500);
    if (i == 200) alib::ChannelSetAttribute(tempo, alib::ATTRIB_VOL, 0.5f);
    // A set pitch is given to SoundTouch on the API side.
    if (i == 250) alib::ChannelSetAttribute(tempo, alib::ATTRIB_TEMPO_PITCH, 2);
    render();
  }
  channel.reset();
  ASSERT_TRUE(alib::EncodeStop(encoder));
  alib::StreamFree(tempo);
}

}  // namespace
