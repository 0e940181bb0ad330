// The no-audio devices, the device base and the stream-data buffers.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "audio/BassMixSource.h"
#include "audio/SilenceAudioSource.h"
#include "audiolib/BassUtils.h"
#include "interfaces/MultiPlaylist.h"
#include "devices/DeviceTestSupport.h"

namespace tessaron::test {
namespace {

using NoAudioDeviceTest = NoAudioFixture;

TEST_F(NoAudioDeviceTest, IsOneSharedStereoMixerNamedNoAudio) {
  EXPECT_EQ(fDevice->GetID(), "NOAUDIO");
  EXPECT_EQ(fDevice->GetDisplayName(), "No audio output");
  EXPECT_EQ(fDevice->GetSummary(), "No audio output");
  EXPECT_TRUE(fDevice->GetCapabilities().IsEmpty());
  TRef<IBassMixer> a = fDevice->GetMixer();
  TRef<IBassMixer> b = fDevice->GetMixer();
  // Two calls hand out the same object, and the device's locker is that mixer too. The cast to
  // IInterface makes both sides the same pointer type, so the comparison tests identity.
  EXPECT_EQ(a.get(), b.get());
  EXPECT_EQ(a->GetChannelCount(), 2);
  EXPECT_EQ(a->GetSamplerate(), 44100);
  EXPECT_EQ(fDevice->GetMixerSpeakers(), 0);
  EXPECT_EQ(fDevice->GetLocker().get(), static_cast<IInterface*>(a.get()));
  try {
    // FAIL records the failure and returns from the test; it throws nothing by default, so the
    // catch below sees just the device's own exception.
    fDevice->BuildMultiRegionSource({}, {}, false);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Not supported.");
  }
}

// The threads of this process whose name begins with iPrefix.
int ThreadsNamed(const std::string& iPrefix) {
  int count = 0;
  std::error_code ec;
  // On Linux each entry here is one thread of the process. With the error code, a directory that
  // can't be opened gives an empty loop and a count of 0 instead of an exception.
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    std::ifstream comm(task.path() / "comm");
    // A thread that ends between the listing and the opening of its file leaves the name empty, so
    // it does not match a non-empty prefix. The kernel keeps at most 15 characters of a thread
    // name; "NoAudioPull" has 11 and fits.
    std::string name;
    std::getline(comm, name);
    // Searching backwards from position 0 can match at the very beginning alone, which makes this
    // a prefix test.
    if (name.rfind(iPrefix, 0) == 0) ++count;
  }
  return count;
}

// A device nobody plays on pulls nothing: its thread starts with the first
// use (a deck's lock, a source's mixer) and runs on from there.
TEST_F(NoAudioDeviceTest, ItsThreadRunsFromItsFirstUseOn) {
  // The checks compare with this baseline and not with 0, because another device in the process
  // may have its pull thread running already.
  const int before = ThreadsNamed("NoAudioPull");
  TRef<TBassNoPlaybackDevice> idle = CreateObject<TBassNoPlaybackDevice>(Inst());
  EXPECT_FALSE(idle->MixerStarted());
  EXPECT_EQ(ThreadsNamed("NoAudioPull"), before);
  // Asking for the lock is the first use: it starts the mixer, and with it one more thread. The
  // GetMixer call further down finds the mixer running and must not add a second one.
  TRef<IInterface> locker = idle->GetLocker();
  EXPECT_TRUE(idle->MixerStarted());
  EXPECT_EQ(ThreadsNamed("NoAudioPull"), before + 1);
  EXPECT_EQ(idle->GetMixer().get(), static_cast<IBassMixer*>(idle->Mixer().get()));
  EXPECT_EQ(ThreadsNamed("NoAudioPull"), before + 1);
  // The lock can be the mixer itself, so both references have to go before the thread can be
  // expected to end. The count is read after WaitIdle, since the end of the thread is seen from
  // outside it.
  locker = nullptr;
  idle = nullptr;
  fClock->WaitIdle();
  EXPECT_EQ(ThreadsNamed("NoAudioPull"), before);
}

// Endless silence that plays in the device's mixer.
struct TPlayingSilence {
  static uint32_t Proc(alib::Handle, void* iBuffer, uint32_t iLength, void*) {
    // Zero bytes are 0.0f in a float stream. Returning the full length without an end flag keeps
    // the stream playing for as long as it is pulled.
    std::memset(iBuffer, 0, iLength);
    return iLength;
  }
  explicit TPlayingSilence(uint32_t iMixer)
      : Stream(alib::StreamCreate(44100, 2, alib::STREAM_DECODE | alib::SAMPLE_FLOAT, Proc, nullptr)) {
    // The expectations do not stop the constructor, so a failure here shows up in the running
    // test, which then goes on without a playing source.
    EXPECT_NE(Stream, 0u);
    EXPECT_TRUE(alib::MixerStreamAddChannel(iMixer, Stream, 0));
  }
  // A local of this type is destroyed before the fixture is torn down, so the stream is freed
  // while the audio library and the device's mixer still exist.
  ~TPlayingSilence() { alib::StreamFree(Stream); }
  const alib::Handle Stream;
};

TEST_F(NoAudioDeviceTest, TenVirtualSecondsDeliverTenSecondsOfAudioAtMostOnePassLess) {
  TPlayingSilence playing(fDevice->Mixer()->GetChannel());
  const uint64_t start = fDevice->Mixer()->GetMixerStartTime();
  // Time already gone since the mixer's start is taken off, so the clock stands exactly 10000 ms
  // after that start: 10 x 44100 = 441000 frames are due. One pass is 100 ms or 4410 frames, the
  // most that may still be outstanding, and nothing may be delivered early.
  fClock->Advance(10000 - (GetTickCount64() - start));
  EXPECT_GE(Frames(), 441000u - 4410u);
  EXPECT_LE(Frames(), 441000u);
}

// Nothing plays: the mixer is not pulled, and what is started later plays
// from the mixer's own time on, at the speed of the clock.
TEST_F(NoAudioDeviceTest, AMixerWithNothingPlayingRestsUntilASourceComes) {
  fClock->Advance(1000);
  // The count need not be 0 at this point; what matters is that five more seconds leave it
  // unchanged.
  const uint64_t resting = Frames();
  fClock->Advance(5000);
  EXPECT_EQ(Frames(), resting);
  TPlayingSilence playing(fDevice->Mixer()->GetChannel());
  fClock->Advance(2000);
  EXPECT_GE(Frames(), resting + 2 * 44100 - 4410);
  // The upper bound shows that the rest is not made up for. Catching up on the 5 idle seconds
  // would add 220500 frames, far beyond the 88200 due for 2 s plus one pass.
  EXPECT_LE(Frames(), resting + 2 * 44100 + 4410);
}

// A stream in the mixer whose data procedure holds the pull thread for a
// while of virtual time, as a stalled process would.
struct TStall {
  // Guards Until, which the test sets while the pull thread reads it, and serves as the mutex for
  // the wait on Changed.
  std::mutex Lock;
  std::condition_variable Changed;
  // The virtual tick at which the stall ends; 0 means that no stall is requested.
  uint64_t Until = 0;
  static uint32_t Proc(alib::Handle, void* iBuffer, uint32_t iLength, void* iUser) {
    auto& s = *static_cast<TStall*>(iUser);
    std::unique_lock lock(s.Lock);
    if (s.Until) {
      const uint64_t until = s.Until;
      // Cleared before the wait, so one request stalls one call and the calls after it run
      // through.
      s.Until = 0;
      // The predicate stays false, so nothing but the clock reaching the deadline ends this wait.
      Clock().WaitUntil(lock, s.Changed, until, [] { return false; });
    }
    std::memset(iBuffer, 0, iLength);
    return iLength;
  }
};

TEST_F(NoAudioDeviceTest, AStallOfTwoSecondsIsCaughtUpWithinHalfASecond) {
  // The stream's procedure gets the address of this object, so it has to outlive the stream, which
  // is freed at the end of the test.
  TStall stall;
  const alib::Handle stream = alib::StreamCreate(44100, 2, alib::STREAM_DECODE | alib::SAMPLE_FLOAT, TStall::Proc, &stall);
  ASSERT_NE(stream, 0u);
  ASSERT_TRUE(alib::MixerStreamAddChannel(fDevice->Mixer()->GetChannel(), stream, 0));
  fClock->Advance(1000);
  const uint64_t start = fDevice->Mixer()->GetMixerStartTime();
  {
    // The lock is held just for the assignment. Kept during Advance, it would block the data
    // procedure on the mutex instead of letting it enter its timed wait.
    std::lock_guard g(stall.Lock);
    stall.Until = GetTickCount64() + 2000;
  }
  fClock->Advance(2000);
  // Frames due by the clock since the mixer's start, less the frames delivered. A stall of 2 s is
  // worth 88200 frames; half of that is enough to prove that the mixer fell behind.
  const uint64_t behind = (GetTickCount64() - start) * 44100 / 1000 - Frames();
  EXPECT_GE(behind, 44100u);  // the stall held the mixer back
  fClock->Advance(500);
  // Computed anew after the last 500 ms, so the mixer must deliver the missed 2 s and this half
  // second together: about 110250 frames in 500 ms, five times normal speed.
  const uint64_t due = (GetTickCount64() - start) * 44100 / 1000;
  EXPECT_GE(Frames(), due - 4410);
  EXPECT_LE(Frames(), due);
  alib::StreamFree(stream);
}

TEST_F(NoAudioDeviceTest, TheRecordDeviceDeliversEndlessSilence) {
  TRef<TBassNoRecordDevice> record = CreateObject<TBassNoRecordDevice>(Inst());
  EXPECT_EQ(record->GetID(), "NOAUDIO");
  EXPECT_EQ(record->GetDisplayName(), "No audio input");
  EXPECT_EQ(record->GetSamplerate(), 44100);
  EXPECT_EQ(record->GetChannelCount(), 2);
  EXPECT_EQ(record->GetSampleFormat(), sf16bit);
  const uint32_t stream = record->CreateClientStream();
  ASSERT_NE(stream, 0u);
  // Filled with ones, so the zeros expected below must come from the read. 9000 floats are 4500
  // stereo frames or 36000 bytes, and every read has to return that full length.
  std::vector<float> buffer(9000, 1.0f);
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(alib::ChannelGetData(stream, buffer.data(), uint32_t(buffer.size() * 4)), buffer.size() * 4);
    EXPECT_EQ(buffer, std::vector<float>(9000, 0.0f));
  }
  record->FreeClientStream(stream);
  // The array is longer than the two level channels; GetLevels has to clear all five values, not
  // just the first two.
  TLevelArray levels(5, 0.7f);
  EXPECT_TRUE(record->GetLevels(levels));
  EXPECT_EQ(levels, TLevelArray(5, 0.0f));
  EXPECT_EQ(record->GetLevelChannelCount(), 2);
}

TEST_F(NoAudioDeviceTest, TheModuleOptionsChooseTheSourceClassAndTheStreamFlags) {
  const std::string file = WriteFloatWav(fDir / "flags.wav", 44100, 2, 4410, [](uint64_t, uint32_t) { return 0.1f; });
  TRef<IPlaylistItem> item = NewCueableItem(Inst(), 0.1);
  EXPECT_EQ(fDevice->GetStreamFlags(item), alib::SAMPLE_FLOAT);
  // The item's option adds the prescan flag to the float flag, which is there without any option.
  item->SetOptions(TPlaylistItemOptions{pioVBR});
  EXPECT_EQ(fDevice->GetStreamFlags(item), alib::SAMPLE_FLOAT | alib::STREAM_PRESCAN);
  fInstance->fManager->fOptions = TBassOptions{boAsyncFileReading, boCacheRemoteFiles};
  // Without an item the module options alone decide. Of the two set here, asynchronous reading
  // adds a flag and caching of remote files does not.
  EXPECT_EQ(fDevice->GetStreamFlags({}), alib::SAMPLE_FLOAT | alib::ASYNCFILE);
  fInstance->fManager->fOptions = {};
  TRef<IAudioSource> plain = fDevice->BuildFileSource(item, file);
  // The options are read at each build: the same device, item and file give the plain class here
  // and the pitching class after boPitching is set, with no new device.
  EXPECT_FALSE(dynamic_cast<TBassFxMixCueableSource*>(plain.get()));
  EXPECT_TRUE(dynamic_cast<TBassMixCueableSource*>(plain.get()));
  fInstance->fManager->fOptions = TBassOptions{boPitching};
  TRef<IAudioSource> pitched = fDevice->BuildFileSource(item, file);
  EXPECT_TRUE(dynamic_cast<TBassFxMixCueableSource*>(pitched.get()));
  EXPECT_NEAR(pitched->GetDuration(), 0.1, 1e-9);
}

TEST_F(NoAudioDeviceTest, BuildFailuresSayWhy) {
  struct TCase {
    const char* Name;
    std::function<void()> Build;
    const char* Message;  // nullptr: any EBassAudio
  };
  TRef<IPlaylistItem> item = NewCueableItem(Inst(), 1);
  // A record device of another kind: it has no client streams to play from.
  struct TForeignRecordDevice : public TBaseAudioDevice, public virtual IRecordDevice {
    using TBaseAudioDevice::TBaseAudioDevice;
    std::string GetID() override { return "OTHER"; }
    std::string GetDisplayName() override { return "Other input"; }
    void Acquire() override {}
    void Release() override {}
    int32_t GetSamplerate() override { return 44100; }
    int32_t GetChannelCount() override { return 2; }
    TSampleFormat GetSampleFormat() override { return sfFloat; }
    void StartRecordingToStreamData(const TRef<IWritableFileData>&) override {}
    void StopRecordingToStreamData(const TRef<IWritableFileData>&) override {}
  };
  TRef<TForeignRecordDevice> foreign = CreateObject<TForeignRecordDevice>(Inst());
  const TCase cases[] = {
      {"missing file", [&] { fDevice->BuildFileSource(item, fDir / "missing.wav"); }, nullptr},
      {"memory location", [&] { fDevice->BuildFileSource(item, "ram:x"); }, "Invalid file location type"},
      {"multi-item source", [&] { fDevice->BuildMultiSource(item, TRef<IMultiPlaylist>(), TByteSet(), false); },
       "Playlist must not be empty."},
      {"record device without client streams",
       [&] { fDevice->BuildRecordDeviceSource(item, TRef<IRecordDevice>(foreign.get()), 0); },
       "The record device is not compatible with this output device"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    try {
      c.Build();
      // ADD_FAILURE lets the loop go on to the remaining cases, where FAIL would leave the test.
      ADD_FAILURE() << "built";
    } catch (const EBassAudio& e) {
      // Only the case without a message may end up here. The library's error text can vary, so
      // just the fixed part of it is compared.
      EXPECT_EQ(c.Message, nullptr) << e.what();
      EXPECT_NE(std::string(e.what()).find("can't open the file"), std::string::npos) << e.what();
    } catch (const Exception& e) {
      // Stops the test if the missing file raised a plain Exception, since that case has no
      // message to compare with.
      ASSERT_NE(c.Message, nullptr) << e.what();
      EXPECT_STREQ(e.what(), c.Message);
    }
  }
}

// The base class's own handling of a failed opening is under test, so DoCreateLocker is the
// override that matters. The build methods return null sources because the test calls none of
// them.
class TFailingDevice : public TBasePlaybackDevice {
 public:
  using TBasePlaybackDevice::TBasePlaybackDevice;
  std::string GetID() override { return "FAIL"; }
  std::string GetDisplayName() override { return "Broken card"; }
  TRef<IAudioSource> BuildFileSource(const TRef<IPlaylistItem>&, const std::string&) override { return {}; }
  TRef<IAudioSource> BuildFileDataSource(const TRef<IPlaylistItem>&, const TRef<IFileData>&) override { return {}; }
  TRef<IAudioSource> BuildNetworkStreamSource(const TRef<IPlaylistItem>&, const std::string&, TTimeValue,
                                              int32_t) override {
    return {};
  }
  TRef<IAudioSource> BuildRecordDeviceSource(const TRef<IPlaylistItem>&, const TRef<IRecordDevice>&,
                                             TTimeValue) override {
    return {};
  }
  TRef<IMultiAudioSource> BuildMultiSource(const TRef<IPlaylistItem>&, const TRef<IMultiPlaylist>&, const TByteSet&,
                                           bool) override {
    return {};
  }

 protected:
  TRef<IInterface> DoCreateLocker() override { throw Exception("device busy"); }
};

TEST_F(NoAudioDeviceTest, ADeviceThatDoesNotOpenStillHandsOutALockAfterAWarning) {
  TRef<TFailingDevice> device = CreateObject<TFailingDevice>(Inst());
  // The exception from DoCreateLocker must not reach the caller: GetLocker turns it into a log
  // entry and returns a lock that is not null.
  EXPECT_TRUE(device->GetLocker());
  EXPECT_EQ(device->GetSummary(), "Broken card");
  auto entries = fInstance->fLogger->Entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].Text, "Error opening audio device Broken card: device busy");
}

TEST(SharedMixerUse, AFailedOpeningGivesItsUseBack) {
  TAudioLibInit library;
  int opens = 0;
  bool fail = true;
  TSharedMixerUse use(
      [&]() -> alib::Handle {
        ++opens;
        // A handle of 0 tells TSharedMixerUse that the opening failed, and Acquire turns that into
        // EBassAudio.
        return fail ? 0 : alib::MixerStreamCreate(44100, 2, alib::STREAM_DECODE | alib::SAMPLE_FLOAT);
      },
      [](alib::Handle h) { alib::StreamFree(h); });
  EXPECT_THROW(use.Acquire(), EBassAudio);
  // Had the failed attempt kept its use, the next Acquire would count as a second user and the
  // last Release would come one too early to close the mixer.
  EXPECT_EQ(use.GetUseCount(), 0);
  fail = false;
  const alib::Handle mixer = use.Acquire();
  EXPECT_NE(mixer, 0u);
  EXPECT_EQ(use.Acquire(), mixer);
  EXPECT_EQ(use.GetUseCount(), 2);
  // One failed and one successful opening; the second successful Acquire shares the open mixer and
  // just raises the count.
  EXPECT_EQ(opens, 2);
  use.Release();
  // The first Release leaves one use; this one brings the count to 0, after which the channel
  // reads 0 again.
  use.Release();
  EXPECT_EQ(use.GetUseCount(), 0);
  EXPECT_EQ(use.GetChannel(), 0u);
}

TEST(SpeakerMatrix, PlacesASourceOnOnePairOfTheMixer) {
  TAudioLibInit library;
  struct TCase {
    const char* Name;
    uint32_t MixerChannels;
    uint32_t SourceChannels;
    int Pair;
    bool Result;
    std::vector<float> Matrix;  // mixer channels x source channels
  };
  // Rows are mixer channels, and pair p covers rows 2p and 2p + 1. Stereo on pair 1 of six puts
  // left at row 2 (index 2 x 2 + 0 = 4) and right at row 3 (index 3 x 2 + 1 = 7). Pair 3 would
  // need rows 6 and 7, which six channels lack, so the matrix is all zeros and the source is
  // silent. False means that no matrix of its own is needed.
  const TCase cases[] = {
      {"mono on pair 1 of six", 6, 1, 1, true, {0, 0, 1, 1, 0, 0}},
      {"stereo on pair 0", 6, 2, 0, false, {}},
      {"stereo on pair 1 of six", 6, 2, 1, true, {0, 0, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0}},
      {"stereo on pair 3 of six", 6, 2, 3, true, std::vector<float>(12, 0.0f)},
      {"mono on pair 0 of two", 2, 1, 0, true, {1, 1}},
      {"six channels on pair 1", 6, 6, 1, true, std::vector<float>(36, 0.0f)},
      // A one-channel mixer (a mono mixdown): its channel is pair 0.
      {"mono on a one-channel mixer", 1, 1, 0, true, {1}},
      {"stereo on a one-channel mixer: folded", 1, 2, 0, false, {}},
      {"mono on pair 1 of one channel", 1, 1, 1, true, {0}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const alib::Handle mixer = alib::MixerStreamCreate(44100, c.MixerChannels, alib::STREAM_DECODE | alib::SAMPLE_FLOAT);
    const alib::Handle source = alib::StreamCreate(44100, c.SourceChannels, alib::STREAM_DECODE | alib::SAMPLE_FLOAT,
                                                   alib::StreamProcDummy(), nullptr);
    std::vector<float> matrix;
    EXPECT_EQ(BuildSpeakerMatrix(mixer, source, c.Pair, matrix), c.Result);
    // After a false result the matrix has no defined content to compare, so the empty lists in the
    // table are placeholders.
    if (c.Result) {
      EXPECT_EQ(matrix, c.Matrix);
    }
    alib::StreamFree(source);
    alib::StreamFree(mixer);
  }
}

// A provider whose client stream is a push stream the test feeds.
class TPushProvider : public TUpdateObject, public virtual IBassStreamDataProvider {
 public:
  using TUpdateObject::TUpdateObject;
  std::string GetDescription() override { return "Test stream"; }
  uint32_t GetClientStream() override {
    // The handle is kept because Feed writes to it: the client stream must have been requested
    // before the first Feed.
    fStream = alib::StreamCreate(44100, 2, alib::STREAM_DECODE | alib::SAMPLE_FLOAT, alib::StreamProcPush(), nullptr);
    return fStream;
  }
  void FreeClientStream(uint32_t iHandle) override { alib::StreamFree(iHandle); }
  bool HasDynamicTitle() override { return false; }
  std::string GetDynamicTitle() override { return {}; }
  void Feed(double iSeconds) {
    // The cast cuts to whole frames before doubling for two channels, so no half frame is pushed.
    // 0.01 s gives 441 frames, 882 floats or 3528 bytes.
    std::vector<float> data(size_t(iSeconds * 44100) * 2, 0.25f);
    alib::StreamPutData(fStream, data.data(), uint32_t(data.size() * 4));
  }
  uint32_t fStream = 0;
};

TEST_F(NoAudioDeviceTest, AStalledStreamIsReportedOnceAndTheMixerGoesOn) {
  TRef<TPushProvider> provider = CreateObject<TPushProvider>(Inst());
  TRef<TBassStreamData> data =
      CreateObject<TBassStreamData>(Inst(), TRef<IBassStreamDataProvider>(provider.get()), 0u, 2);
  provider->Feed(1.0);
  TSourceWatcher watcher(Inst(), FrameReader());
  watcher.Watch(TRef<IObservable>(static_cast<IBassStreamData*>(data.get())));
  TRef<IAudioSource> source =
      fDevice->BuildStreamDataSource(NewCueableItem(Inst(), 0), TRef<IBassStreamData>(data.get()), 0);
  watcher.Watch(Observable(source));
  EXPECT_FALSE(source->IsCueable());
  const uint64_t before = Frames();
  source->Start();
  // One second of data is there and six seconds pass, so the stream runs dry with plenty of time
  // left in which a repeated report would show.
  fClock->Advance(6000);
  EXPECT_EQ(watcher.WaitFor("STREAMDATA_TIMEOUT", 1).size(), 1u);
  EXPECT_EQ(watcher.WaitFor("AUDIOSOURCE_EOF", 1).size(), 1u);
  // The mixer must deliver its 6 x 44100 = 264600 frames, less at most one pass, although its
  // source has stalled.
  EXPECT_GE(Frames() - before, 6u * 44100 - 4410);
  EXPECT_EQ(fInstance->fLogger->WaitCount("log", 1), 1u);
  auto logs = fInstance->fLogger->Entries();
  ASSERT_FALSE(logs.empty());
  // Only the beginning is compared, as the text goes on with a value after it.
  EXPECT_EQ(logs.back().Text.rfind("Test stream: timeout waiting for data after ", 0), 0u) << logs.back().Text;
  // Data again, then a new stall after a restart: reported again.
  provider->Feed(0.5);
  source->Start();
  fClock->Advance(4000);
  // The watcher's count includes the report from the first stall, so 2 means exactly one more.
  EXPECT_EQ(watcher.WaitFor("STREAMDATA_TIMEOUT", 2).size(), 2u);
  source = nullptr;
}

TEST_F(NoAudioDeviceTest, StreamDataPadsAShortReadWithSilence) {
  TRef<TPushProvider> provider = CreateObject<TPushProvider>(Inst());
  TRef<TBassStreamData> data =
      CreateObject<TBassStreamData>(Inst(), TRef<IBassStreamDataProvider>(provider.get()), 0u, 0);
  EXPECT_EQ(data->GetSamplerate(), 44100);
  EXPECT_EQ(data->GetChannelCount(), 2);
  EXPECT_EQ(data->GetSampleFormat(), sfFloat);
  provider->Feed(0.01);  // 441 frames
  // The amount is in milliseconds: 441 frames at 44100 per second are 10 ms.
  EXPECT_EQ(data->GetDataAvailable(), 10u);
  // 2000 floats are 8000 bytes or 1000 stereo frames, more than the 441 frames fed. The value 9
  // would show up wherever the read left the buffer untouched.
  std::vector<float> buffer(2000, 9.0f);
  EXPECT_EQ(data->GetData(buffer.data(), 8000), 8000u);
  EXPECT_EQ(buffer[0], 0.25f);
  EXPECT_EQ(buffer[881], 0.25f);
  // 441 frames fill indexes 0 to 881, so 882 is the first padded value.
  EXPECT_EQ(buffer[882], 0.0f);
  EXPECT_EQ(buffer[1999], 0.0f);
  // With nothing left the read still reports the full length and gives pure silence, so a reader
  // does not take a gap in the data for the end.
  EXPECT_EQ(data->GetData(buffer.data(), 8000), 8000u);
  EXPECT_EQ(buffer, std::vector<float>(2000, 0.0f));
}

}  // namespace
}  // namespace tessaron::test
