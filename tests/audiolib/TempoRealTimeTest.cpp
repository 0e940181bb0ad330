// The processing side of tempo streams and encoding taps under the real-time
// rules: once running, rendering in device-sized blocks allocates nothing,
// also while the tempo changes and slides and when the pitch is set; a
// mixer's source hands its plain syncs to the sync thread, and its mixtime
// syncs for the sync thread as soon as the mix takes the data.  Allocations are
// counted per thread by this executable's operator new (by the library's
// checked one in debug builds).
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <string>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "audiolib/AudioFixtures.h"
#include "audiolib/AudioLib.h"
#include "audiolib/Channel.h"
#include "audiolib/Library.h"
#include "audiolib/RealTimeChecks.h"
#include "audiolib/SyncDispatcher.h"
#include "support/Sanitizers.h"
#include "support/TestSupport.h"

namespace {
thread_local uint64_t tAllocations = 0;
}  // namespace

namespace {
#if TESSARON_TEST_SANITIZED || !defined(TESSARON_RT_CHECKS)
uint64_t Allocations() { return tAllocations; }
#else
// The library's checked operator new (debug builds) replaces the program's
// and counts as well.
uint64_t Allocations() { return tessaron::alib::detail::ThreadAllocations(); }
#endif
}  // namespace

#if TESSARON_TEST_SANITIZED
// The sanitizer's allocator serves operator new and malloc alike and tells
// its hooks of each block: every allocation of the thread is counted.
namespace {
void CountAllocation(const volatile void*, size_t) { ++tAllocations; }
void IgnoreRelease(const volatile void*) {}
[[maybe_unused]] const bool kHooked = __sanitizer_install_malloc_and_free_hooks(CountAllocation, IgnoreRelease) != 0;
}  // namespace
#elif !defined(TESSARON_RT_CHECKS)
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
// Kept out of line: inlined into a caller, gcc would take their free() for a
// release of memory from operator new and warn of a mismatch.
[[gnu::noinline]] void operator delete(void* iPointer) noexcept { std::free(iPointer); }
[[gnu::noinline]] void operator delete[](void* iPointer) noexcept { std::free(iPointer); }
[[gnu::noinline]] void operator delete(void* iPointer, std::size_t) noexcept { std::free(iPointer); }
[[gnu::noinline]] void operator delete[](void* iPointer, std::size_t) noexcept { std::free(iPointer); }
[[gnu::noinline]] void operator delete(void* iPointer, const std::nothrow_t&) noexcept { std::free(iPointer); }
[[gnu::noinline]] void operator delete[](void* iPointer, const std::nothrow_t&) noexcept { std::free(iPointer); }
#endif

using namespace tessaron;
using namespace tessaron::test;

namespace {

// Renders a channel in 10 ms blocks the way a sound card's callback does: in
// real time, only when the render lock is free at once.
struct TRealTimeRender {
  explicit TRealTimeRender(alib::Handle iHandle) : Channel(alib::detail::TLibrary::Get().Channels.Find(iHandle)) {
    Context.RealTime = true;
  }
  // The frames rendered; -1 when the render lock was taken.
  int Render() {
    std::unique_lock lock = Channel->TryLockRender();
    if (!lock.owns_lock()) return -1;
    return Channel->Render(Block.data(), 441, Context);
  }
  std::shared_ptr<alib::detail::TChannel> Channel;
  alib::detail::TRenderContext Context;
  std::vector<float> Block = std::vector<float>(441 * 2);
};

TEST(TempoRealTime, RenderingAllocatesNothing) {
  {
    // The count sees an allocation, in either kind of build.
    const uint64_t before = Allocations();
    auto block = std::make_unique<std::string>(100, 'x');
    ASSERT_GT(Allocations(), before) << *block;
  }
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

  TRealTimeRender renderer(tempo);
  ASSERT_TRUE(renderer.Channel);
  auto render = [&] {
    const uint64_t before = Allocations();
    const int got = renderer.Render();
    EXPECT_EQ(Allocations(), before) << "allocated while rendering";
    EXPECT_EQ(got, 441);
  };
  // The first blocks may still grow buffers; after that nothing.
  for (int i = 0; i < 20; ++i) renderer.Render();
  for (int i = 0; i < 300; ++i) {
    if (i == 50) alib::ChannelSetAttribute(tempo, alib::ATTRIB_TEMPO, -30);
    if (i == 100) alib::ChannelSlideAttribute(tempo, alib::ATTRIB_TEMPO, 40, 500);
    if (i == 200) alib::ChannelSetAttribute(tempo, alib::ATTRIB_VOL, 0.5f);
    // A set pitch is given to SoundTouch on the API side.
    if (i == 250) alib::ChannelSetAttribute(tempo, alib::ATTRIB_TEMPO_PITCH, 2);
    render();
  }
  renderer.Channel.reset();
  ASSERT_TRUE(alib::EncodeStop(encoder));
  alib::StreamFree(tempo);
}

// A plain position sync on a mixer's source, met while the mixer renders in
// real time: its procedure (which allocates, as posting a message does) runs
// on the library's sync thread, and the mixing step allocates nothing.
TEST(TempoRealTime, AMixerSourcesPositionSyncRunsOffTheMixingStep) {
  TAudioLibScope library;
  alib::Handle source =
      alib::StreamCreate(44100, 2, alib::STREAM_DECODE | alib::SAMPLE_FLOAT, alib::StreamProcPush(), nullptr);
  ASSERT_NE(source, 0u);
  std::vector<float> material(44100 * 2 * 2, 0.25f);
  alib::StreamPutData(source, material.data(), uint32_t(material.size() * 4));
  alib::Handle mixer = alib::MixerStreamCreate(44100, 2, alib::STREAM_DECODE | alib::SAMPLE_FLOAT);
  ASSERT_NE(mixer, 0u);
  ASSERT_TRUE(alib::MixerStreamAddChannel(mixer, source, 0));

  struct TFired {
    std::mutex Lock;
    std::condition_variable Changed;
    std::vector<std::thread::id> Threads;
  } fired;
  auto proc = [](alib::Handle, alib::Handle, uint32_t, void* iUser) {
    auto* f = static_cast<TFired*>(iUser);
    std::lock_guard g(f->Lock);
    f->Threads.push_back(std::this_thread::get_id());
    f->Changed.notify_all();
  };
  ASSERT_NE(alib::MixerChannelSetSync(source, alib::SYNC_POS, 30000 * 8, proc, &fired), 0u);

  TRealTimeRender renderer(mixer);
  ASSERT_TRUE(renderer.Channel);
  auto render = [&] { return renderer.Render(); };
  // The first blocks may still grow buffers; the sync is met in block 68.
  for (int i = 0; i < 20; ++i) render();
  const uint64_t before = Allocations();
  for (int i = 0; i < 100; ++i) EXPECT_EQ(render(), 441);
  EXPECT_EQ(Allocations(), before) << "allocated while mixing";

  std::unique_lock lock(fired.Lock);
  ASSERT_TRUE(fired.Changed.wait_for(lock, std::chrono::seconds(10), [&] { return !fired.Threads.empty(); }));
  EXPECT_EQ(fired.Threads.size(), 1u);
  EXPECT_NE(fired.Threads[0], std::this_thread::get_id()) << "the sync ran inside the mixing step";
  lock.unlock();
  renderer.Channel.reset();
  alib::StreamFree(mixer);
  alib::StreamFree(source);
}

// A mixtime sync for the sync thread on a mixer's source: the mixing step
// meets it at its frame and only queues a record (no allocation, no lock:
// the real-time checks abort on a wait); the sync thread runs the procedure
// at once, while a plain sync at the same position still waits for the
// device to play its frame.
TEST(TempoRealTime, AMixtimeSyncForTheSyncThreadFiresWhenMixedNotWhenHeard) {
  TAudioLibScope library;
  // The real-time checks on for this test only.
  struct TTempoChecksOn {
    const bool Before = alib::detail::RealTimeChecksOn();
    TTempoChecksOn() { alib::detail::SetRealTimeChecks(true); }
    ~TTempoChecksOn() { alib::detail::SetRealTimeChecks(Before); }
  } checks;
  alib::Handle source =
      alib::StreamCreate(44100, 2, alib::STREAM_DECODE | alib::SAMPLE_FLOAT, alib::StreamProcPush(), nullptr);
  ASSERT_NE(source, 0u);
  std::vector<float> material(44100 * 2 * 2, 0.25f);
  alib::StreamPutData(source, material.data(), uint32_t(material.size() * 4));
  alib::Handle mixer = alib::MixerStreamCreate(44100, 2, alib::STREAM_DECODE | alib::SAMPLE_FLOAT);
  ASSERT_NE(mixer, 0u);
  ASSERT_TRUE(alib::MixerStreamAddChannel(mixer, source, 0));

  struct TFired {
    std::mutex Lock;
    std::condition_variable Changed;
    std::vector<std::pair<alib::Handle, std::thread::id>> Syncs;
  } fired;
  auto proc = [](alib::Handle iSync, alib::Handle, uint32_t, void* iUser) {
    auto* f = static_cast<TFired*>(iUser);
    std::lock_guard g(f->Lock);
    f->Syncs.emplace_back(iSync, std::this_thread::get_id());
    f->Changed.notify_all();
  };
  const alib::Handle mixtime = alib::ChannelSetSync(
      source, alib::SYNC_POS | alib::SYNC_MIXTIME | alib::SYNC_THREAD | alib::SYNC_ONETIME, 30000 * 8, proc, &fired);
  ASSERT_NE(mixtime, 0u) << alib::ErrorGetCode();
  ASSERT_NE(alib::ChannelSetSync(source, alib::SYNC_POS, 30000 * 8, proc, &fired), 0u);

  // Rendered for the no-sound device, far ahead of what it has played.
  TRealTimeRender renderer(mixer);
  ASSERT_TRUE(renderer.Channel);
  renderer.Context.Device = 0;
  renderer.Context.OutputFrame = uint64_t(1) << 40;
  for (int i = 0; i < 20; ++i) renderer.Render();
  const uint64_t before = Allocations();
  for (int i = 0; i < 60; ++i) EXPECT_EQ(renderer.Render(), 441);
  EXPECT_EQ(Allocations(), before) << "allocated while mixing";

  std::unique_lock lock(fired.Lock);
  ASSERT_TRUE(fired.Changed.wait_for(lock, std::chrono::seconds(10), [&] { return !fired.Syncs.empty(); }));
  // The sync thread's next rounds keep the plain one back as well.
  lock.unlock();
  auto& syncs = alib::detail::TLibrary::Get().Syncs();
  const uint64_t rounds = syncs.Rounds();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // Woken again and again: a wake given while a round ends is not lost.
  while (syncs.Rounds() < rounds + 3 && std::chrono::steady_clock::now() < deadline) {
    syncs.Wake(true);
    std::this_thread::yield();
  }
  lock.lock();
  ASSERT_EQ(fired.Syncs.size(), 1u) << "the plain sync fired before its frame was heard";
  EXPECT_EQ(fired.Syncs[0].first, mixtime);
  EXPECT_NE(fired.Syncs[0].second, std::this_thread::get_id()) << "the sync ran inside the mixing step";
  lock.unlock();
  renderer.Channel.reset();
  alib::StreamFree(mixer);
  alib::StreamFree(source);
}

}  // namespace
