// A driver's real-time callback (JACK process callback, WASAPI endpoint
// thread) that pulls a decoding channel with ChannelGetData must not wait
// for the channel's decoder, as a device would not.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <cstring>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "audiolib/AudioFixtures.h"
#include "audiolib/AudioLib.h"
#include "audiolib/Channel.h"
#include "support/TestSupport.h"

using namespace tessaron;
using namespace tessaron::test;

namespace {

// A file whose reading stops after its first bytes until the gate opens.
struct TGatedFile {
  std::string Data;
  size_t Position = 0;
  size_t FreeBytes = 0;
  std::mutex Lock;
  std::condition_variable Opened;
  bool Open = false;
  void Release() {
    std::lock_guard g(Lock);
    Open = true;
    Opened.notify_all();
  }
  static void Close(void*) {}
  static uint64_t Length(void* iUser) { return static_cast<TGatedFile*>(iUser)->Data.size(); }
  static uint32_t Read(void* iBuffer, uint32_t iLength, void* iUser) {
    auto* self = static_cast<TGatedFile*>(iUser);
    std::unique_lock lock(self->Lock);
    if (self->Position + iLength > self->FreeBytes) self->Opened.wait(lock, [&] { return self->Open; });
    const size_t n = std::min<size_t>(iLength, self->Data.size() - self->Position);
    std::memcpy(iBuffer, self->Data.data() + self->Position, n);
    self->Position += n;
    return uint32_t(n);
  }
  static bool Seek(uint64_t iOffset, void* iUser) {
    auto* self = static_cast<TGatedFile*>(iUser);
    std::lock_guard g(self->Lock);
    if (iOffset > self->Data.size()) return false;
    self->Position = size_t(iOffset);
    return true;
  }
};

TEST(DriverPull, ChannelGetDataInADriverCallbackDoesNotWaitForTheDecoder) {
  TAudioLibScope library;
  TGatedFile file;
  file.Data = ReadFileBytesForTest(Fixture("wav"));
  file.FreeBytes = 256 * 1024;  // about 1.5 s
  const alib::TFileProcs procs{&TGatedFile::Close, &TGatedFile::Length, &TGatedFile::Read, &TGatedFile::Seek};
  const alib::Handle stream =
      alib::StreamCreateFileUser(alib::STREAMFILE_NOBUFFER, alib::STREAM_DECODE | alib::SAMPLE_FLOAT, &procs, &file);
  ASSERT_NE(stream, 0u) << alib::ErrorGetCode();

  // Three seconds pulled as a driver would, period by period: the data past
  // the gate is not there, and the pull goes on with silence.
  auto pulled = std::async(std::launch::async, [&] {
    alib::detail::TDriverCallbackScope driver;
    std::vector<float> buffer(1024 * 2);
    uint64_t bytes = 0;
    for (int period = 0; period < 3 * 44100 / 1024; ++period) {
      const uint32_t n = alib::ChannelGetData(stream, buffer.data(), uint32_t(buffer.size() * 4));
      if (n == alib::NO_DATA) return UINT64_MAX;
      bytes += n;
    }
    return bytes;
  });
  const bool returned = pulled.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  file.Release();
  ASSERT_TRUE(returned) << "the pull waited for the decoder";
  // What the decoder had before the gate, at most: never an error.
  const uint64_t bytes = pulled.get();
  EXPECT_NE(bytes, UINT64_MAX) << alib::ErrorGetCode();
  EXPECT_LT(bytes, uint64_t(3 * 44100 / 1024) * 1024 * 2 * 4);
  alib::StreamFree(stream);
}

}  // namespace
