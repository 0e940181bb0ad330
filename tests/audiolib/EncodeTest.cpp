// Encoding taps: WAV files that decode back bit-exact, external encoders fed
// raw PCM or WAV, the byte limit, freeing with the channel, a missing
// encoder program, and data dropped (and counted) when a real-time consumer
// finds the ring full.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "audiolib/AudioFixtures.h"
#include "audiolib/AudioLib.h"
#include "audiolib/Channel.h"
#include "audiolib/EncoderTap.h"
#include "audiolib/Library.h"
#include "interfaces/Clock.h"
#include "support/TestSupport.h"

using namespace tessaron;
using namespace tessaron::test;

namespace {

// Frames in the WAV fixture: at the 44100 Hz checked below, 220500 frames are 5 seconds, the
// duration the external encoders' files must come back with.
constexpr uint64_t kChirpFrames = 220500;

// Opens a stream that the test pulls itself instead of playing it. A failed open is recorded
// without ending the test and gives 0, so a caller that cannot go on must check the handle.
alib::Handle OpenDecoding(const std::string& iPath, uint32_t iFlags = 0) {
  alib::Handle h = alib::StreamCreateFile(false, iPath.c_str(), 0, 0, alib::STREAM_DECODE | iFlags);
  EXPECT_NE(h, 0u) << iPath << ": " << alib::ErrorGetCode();
  return h;
}

// The samples are interleaved, so the size of the result is frames times channels. A file that
// does not open gives an empty vector, which then fails the caller's size check.
std::vector<float> DecodeFile(const std::string& iPath) {
  alib::Handle h = OpenDecoding(iPath);
  if (!h) return {};
  std::vector<float> data = DecodeAll(h);
  alib::StreamFree(h);
  return data;
}

// Waits (bounded, on the program's clock) until the encoder has stopped.
bool WaitStopped(alib::Handle iEncoder) {
  // At most 500 waits of 10 ms, 5 seconds. A freed handle also reads as stopped, so true does not
  // prove that the encoder still exists.
  for (int i = 0; i < 500; ++i) {
    if (alib::EncodeIsActive(iEncoder) == alib::ACTIVE_STOPPED) return true;
    ClockSleep(10);
  }
  return false;
}

class Encode : public testing::Test {
 protected:
  // Members are destroyed in reverse order: the library closes first, while the folder its
  // encoders write to is still there.
  TTempDir fDir;
  TAudioLibScope fLibrary;
};

TEST_F(Encode, WavFileDecodesBackBitExact) {
  struct TCase {
    uint32_t Flags;
    uint32_t CType;
    uint32_t Bits;
  };
  // With the 16-bit flag the tap converts the float samples. Without a format flag it writes them
  // as they are, and the file must then declare itself as float.
  for (const TCase& c : {TCase{alib::ENCODE_FP_16BIT, alib::CTYPE_STREAM_WAV_PCM, 16},
                         TCase{0, alib::CTYPE_STREAM_WAV_FLOAT, 32}}) {
    SCOPED_TRACE(c.Bits);
    const std::string path = fDir / ("tap" + std::to_string(c.Bits) + ".wav");
    alib::Handle h = OpenDecoding(Fixture("wav"));
    alib::Handle encoder = alib::EncodeStart(h, path, alib::ENCODE_PCM | c.Flags);
    ASSERT_NE(encoder, 0u) << alib::ErrorGetCode();
    EXPECT_EQ(alib::EncodeGetChannel(encoder), h);
    EXPECT_EQ(alib::EncodeIsActive(encoder), alib::ACTIVE_PLAYING);
    const std::vector<float> pulled = DecodeAll(h);
    ASSERT_EQ(pulled.size(), kChirpFrames * 2);
    // The count is in bytes of the encoder's format, not of the pulled floats: 220500 * 2 * 16 / 8
    // = 882000 for 16 bits, and 1764000 for 32.
    EXPECT_EQ(alib::EncodeGetCount(encoder, alib::ENCODE_COUNT_IN), kChirpFrames * 2 * c.Bits / 8);
    ASSERT_TRUE(alib::EncodeStop(encoder));
    EXPECT_EQ(alib::EncodeIsActive(encoder), alib::ACTIVE_STOPPED);
    // Stopping also frees the encoder. The state alone cannot show that, so the error code tells
    // an unknown handle from an encoder that has merely stopped. It must be read right after the
    // call it belongs to.
    EXPECT_EQ(alib::ErrorGetCode(), alib::ERROR_HANDLE);

    // The source stream is still open here: stopping the encoder must be enough to complete the
    // file.
    alib::Handle back = OpenDecoding(path);
    alib::TChannelInfo info;
    ASSERT_TRUE(alib::ChannelGetInfo(back, &info));
    EXPECT_EQ(info.CType, c.CType);
    EXPECT_EQ(info.Freq, 44100u);
    EXPECT_EQ(info.Chans, 2u);
    const std::vector<float> decoded = DecodeAll(back);
    alib::StreamFree(back);
    ASSERT_EQ(decoded.size(), pulled.size());
    // Comparing bytes allows no rounding at all. The 16-bit case can pass because the fixture's
    // samples survive the trip through 16 bits unchanged. The size check above keeps the
    // comparison within both buffers.
    EXPECT_EQ(std::memcmp(decoded.data(), pulled.data(), pulled.size() * sizeof(float)), 0);
    const std::string bytes = ReadFileBytes(path);
    EXPECT_EQ(bytes.substr(0, 4), "RIFF");
    alib::StreamFree(h);
  }
}

TEST_F(Encode, TapSeesTheEffectsButNotTheVolume) {
  const std::string path = fDir / "dsp.wav";
  alib::Handle h = OpenDecoding(Fixture("wav"));
  ASSERT_TRUE(alib::ChannelSetAttribute(h, alib::ATTRIB_VOL, 0.1f));
  // The length arrives in bytes, so a quarter of it is the number of float samples.
  auto halve = [](alib::Handle, alib::Handle, void* iBuffer, uint32_t iLength, void*) {
    auto* s = static_cast<float*>(iBuffer);
    for (uint32_t i = 0; i < iLength / 4; ++i) s[i] *= 0.5f;
  };
  ASSERT_NE(alib::ChannelSetDSP(h, halve, nullptr, 0), 0u);
  // Float output, because halved samples need finer steps than 16 bits have: half of 1/32768 would
  // be rounded and the comparison below would fail.
  alib::Handle encoder = alib::EncodeStart(h, path, alib::ENCODE_PCM);
  ASSERT_NE(encoder, 0u);
  const std::vector<float> pulled = DecodeAll(h);
  ASSERT_TRUE(alib::EncodeStop(encoder));
  const std::vector<float> decoded = DecodeFile(path);
  ASSERT_EQ(decoded.size(), pulled.size());
  // The pulled data has gone through the effect, so equality shows that the tap has too. A volume
  // applied to just one of the two would break it.
  EXPECT_EQ(std::memcmp(decoded.data(), pulled.data(), pulled.size() * sizeof(float)), 0);
  alib::StreamFree(h);
}

TEST_F(Encode, ByteLimitStopsTheTap) {
  const std::string path = fDir / "limit.wav";
  alib::Handle h = OpenDecoding(Fixture("wav"));
  // The limit counts converted bytes, 4 per frame, although the stream itself delivers 8 per frame
  // as floats: 22050 * 4 = 88200.
  const uint32_t limit = 22050 * 4;  // half a second of 16-bit stereo
  alib::Handle encoder = alib::EncodeStart(h, path, alib::ENCODE_PCM | alib::ENCODE_FP_16BIT, limit);
  ASSERT_NE(encoder, 0u);
  DecodeAll(h);
  EXPECT_TRUE(WaitStopped(encoder));
  // An encoder that ended at its limit keeps its handle, so the counts can still be read until
  // EncodeStop. The output count equals the limit too, so the WAV header is not part of it.
  EXPECT_EQ(alib::EncodeGetCount(encoder, alib::ENCODE_COUNT_IN), limit);
  EXPECT_EQ(alib::EncodeGetCount(encoder, alib::ENCODE_COUNT_OUT), limit);
  ASSERT_TRUE(alib::EncodeStop(encoder));
  EXPECT_EQ(DecodeFile(path).size(), 22050u * 2);
  alib::StreamFree(h);
}

TEST_F(Encode, FreedWithTheChannel) {
  // Both runs free the channel with the encoder still attached. They differ in whether the
  // encoder's handle goes with it.
  for (bool autoFree : {true, false}) {
    SCOPED_TRACE(autoFree);
    const std::string path = fDir / (autoFree ? "auto.wav" : "kept.wav");
    alib::Handle h = OpenDecoding(Fixture("wav"));
    alib::Handle encoder =
        alib::EncodeStart(h, path, alib::ENCODE_PCM | alib::ENCODE_FP_16BIT | (autoFree ? alib::ENCODE_AUTOFREE : 0));
    ASSERT_NE(encoder, 0u);
    std::vector<float> second(44100 * 2);
    // One second of float stereo: 88200 samples, 352800 bytes.
    ASSERT_EQ(alib::ChannelGetData(h, second.data(), uint32_t(second.size() * 4)), second.size() * 4);
    ASSERT_TRUE(alib::StreamFree(h));
    // The file is complete once the channel is gone.
    EXPECT_EQ(DecodeFile(path).size(), 44100u * 2);
    if (autoFree) {
      EXPECT_EQ(alib::EncodeIsActive(encoder), alib::ACTIVE_STOPPED);
      EXPECT_EQ(alib::ErrorGetCode(), alib::ERROR_HANDLE);
      EXPECT_FALSE(alib::EncodeStop(encoder));
    } else {
      // Without the flag the encoder is stopped but its handle stays valid, hence no error, and
      // the caller still has to release it with EncodeStop.
      EXPECT_EQ(alib::EncodeIsActive(encoder), alib::ACTIVE_STOPPED);
      EXPECT_EQ(alib::ErrorGetCode(), alib::ERROR_OK);
      EXPECT_TRUE(alib::EncodeStop(encoder));
    }
  }
}

TEST_F(Encode, ExternalEncoderMakesAFileOfTheRightDuration) {
  struct TCase {
    const char* Program;
    // Used as a printf format, so it must hold exactly one %s and no other percent sign.
    const char* Command;  // %s: the output file
    uint32_t Flags;
    const char* Extension;
  };
  const TCase cases[] = {
      {"lame", "lame -m j -r --bitwidth 16 -s 44.1 -b 128 --quiet - \"%s\"",
       alib::ENCODE_NOHEAD | alib::ENCODE_FP_16BIT, "mp3"},
      {"lame", "lame -b 128 --quiet - \"%s\"", alib::ENCODE_FP_16BIT, "mp3"},  // WAV on the input
      {"oggenc", "oggenc -r -C 2 -R 44100 -b 128 -Q -o \"%s\" -", alib::ENCODE_NOHEAD | alib::ENCODE_FP_16BIT, "ogg"},
      {"opusenc", "opusenc --raw --raw-bits 16 --raw-rate 44100 --raw-chan 2 --bitrate 96 --quiet - \"%s\"",
       alib::ENCODE_NOHEAD | alib::ENCODE_FP_16BIT, "opus"},
  };
  int n = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Command);
    // A missing program fails the test, but the loop goes on so that the other encoders are still
    // tried.
    if (!HaveProgram(c.Program)) {
      ADD_FAILURE() << c.Program << " is not installed";
      continue;
    }
    // A name with a blank and a quote tests the argument vector.
    const std::string path = fDir / ("out \"" + std::to_string(++n) + "\" file." + c.Extension);
    // The path goes between double quotes in the command, so its own quotes and backslashes get a
    // backslash: out "1" file.mp3 becomes out \"1\" file.mp3 and must reach the program as one
    // argument.
    std::string quoted;
    for (char ch : path) {
      if (ch == '"' || ch == '\\') quoted.push_back('\\');
      quoted.push_back(ch);
    }
    char command[1024];
    std::snprintf(command, sizeof command, c.Command, quoted.c_str());
    alib::Handle h = OpenDecoding(Fixture("wav"));
    alib::Handle encoder = alib::EncodeStart(h, command, c.Flags);
    ASSERT_NE(encoder, 0u) << alib::ErrorGetCode();
    DecodeAll(h);
    // Must return only after the program has finished its file, since the file is opened right
    // afterwards.
    ASSERT_TRUE(alib::EncodeStop(encoder));
    alib::StreamFree(h);
    alib::Handle back = OpenDecoding(path, alib::STREAM_PRESCAN);
    ASSERT_NE(back, 0u);
    const double seconds = alib::ChannelBytes2Seconds(back, alib::ChannelGetLength(back, alib::POS_BYTE));
    // Lossy formats pad the ends, so the duration is not exact. An MP3 frame of 1152 samples lasts
    // about 26 ms at 44100 Hz, so two extra frames still fit.
    EXPECT_NEAR(seconds, 5.0, 0.06);
    alib::StreamFree(back);
  }
}

class EncodePlayback : public testing::Test {
 protected:
  // Declared before the library, so that the library starts and ends under the virtual clock. Time
  // then moves by Advance, which makes exact positions testable.
  TVirtualClockScope fClock;
  TAudioLibScope fLibrary;
};

TEST_F(EncodePlayback, MissingEncoderProgramFailsAtStartAndTheChannelPlaysOn) {
  alib::Handle h = alib::StreamCreateFile(false, Fixture("wav").c_str(), 0, 0, 0);
  ASSERT_NE(h, 0u);
  ASSERT_TRUE(alib::ChannelPlay(h, false));
  // Each way to fail has its own error code, read before the next call can replace it: no such
  // program, an empty command, a file that cannot be created, and no channel.
  EXPECT_EQ(alib::EncodeStart(h, "tessaron-no-such-encoder -r - \"out.mp3\"", alib::ENCODE_NOHEAD | alib::ENCODE_FP_16BIT),
            0u);
  EXPECT_EQ(alib::ErrorGetCode(), alib::ERROR_FILEOPEN);
  EXPECT_EQ(alib::EncodeStart(h, "", alib::ENCODE_FP_16BIT), 0u);
  EXPECT_EQ(alib::ErrorGetCode(), alib::ERROR_ILLPARAM);
  EXPECT_EQ(alib::EncodeStart(h, "/nonexistent-folder/x.wav", alib::ENCODE_PCM), 0u);
  EXPECT_EQ(alib::ErrorGetCode(), alib::ERROR_CREATE);
  EXPECT_EQ(alib::EncodeStart(0, "x.wav", alib::ENCODE_PCM), 0u);
  EXPECT_EQ(alib::ErrorGetCode(), alib::ERROR_HANDLE);
  fClock->Advance(500);
  EXPECT_EQ(alib::ChannelIsActive(h), alib::ACTIVE_PLAYING);
  // A frame is 8 bytes of float stereo, and 500 ms at 44100 Hz are 22050 frames. The failed starts
  // must not have cost the playing channel a single one.
  EXPECT_EQ(alib::ChannelGetPosition(h, alib::POS_BYTE) / 8, 22050u);
  alib::StreamFree(h);
}

TEST_F(EncodePlayback, WavTapOnAPlayingChannel) {
  TTempDir dir;
  const std::string path = dir / "played.wav";
  alib::Handle h = alib::StreamCreateFile(false, Fixture("wav").c_str(), 0, 0, 0);
  ASSERT_NE(h, 0u);
  // Attached before playback starts, so that the tap gets the very first frame and the file holds
  // exactly the 1000 ms played.
  alib::Handle encoder = alib::EncodeStart(h, path, alib::ENCODE_PCM | alib::ENCODE_FP_16BIT);
  ASSERT_NE(encoder, 0u);
  ASSERT_TRUE(alib::ChannelPlay(h, false));
  fClock->Advance(1000);
  ASSERT_TRUE(alib::ChannelPause(h));
  ASSERT_TRUE(alib::EncodeStop(encoder));
  const std::vector<float> decoded = DecodeFile(path);
  EXPECT_EQ(decoded.size(), 44100u * 2);
  alib::StreamFree(h);
}

// Ends a program by the process ID it left in a file (waiting, in real time
// and generously, for the file), and puts the encoder's usual hang time back.
class TProgramEnd {
 public:
  explicit TProgramEnd(std::string iPidFile) : fPidFile(std::move(iPidFile)) {}
  // Also runs when an assertion leaves the test early, so the program does not live on. The hang
  // time is shared by the whole library and would otherwise carry over into later tests.
  ~TProgramEnd() {
    End();
    alib::detail::SetEncoderHangTimeout(20000);
  }
  bool End() {
    pid_t program = 0;
    // Up to 6000 waits of 10 ms, one minute. Text without a number reads as 0 and counts as not
    // there yet.
    for (int i = 0; i < 6000 && program <= 0; ++i) {
      program = pid_t(std::atoi(ReadFileBytes(fPidFile).c_str()));
      if (program <= 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Zero or a negative number must not reach kill, where it would address a whole group of
    // processes. After the first signal the ID may belong to another process, so a second call
    // sends nothing.
    if (program <= 0 || fEnded) return false;
    fEnded = true;
    return ::kill(program, SIGTERM) == 0;
  }

 private:
  std::string fPidFile;
  bool fEnded = false;
};

TEST(EncodeRealTime, AFullRingDropsAndCountsInsteadOfWaiting) {
  if (!HaveProgram("sleep") || !HaveProgram("sh")) GTEST_SKIP() << "no sleep or sh program";
  TAudioLibScope library;
  alib::Handle h = alib::StreamCreate(44100, 2, alib::STREAM_DECODE | alib::SAMPLE_FLOAT, alib::StreamProcPush(), nullptr);
  ASSERT_NE(h, 0u);
  // A program that never reads: the pipe and then the ring fill up. The
  // writer must not give it up as hung while the blocks are rendered, however
  // slow the machine (or a sanitizer) makes that (a given-up tap takes
  // nothing, so it would drop nothing either): the hang time is far longer
  // than the test, and the program is ended by the process ID it leaves in a
  // file once the rendering is done.
  TTempDir dir;
  const std::string pidFile = dir / "encoder.pid";
  // Declared after the library and the folder, so it is destroyed before them: the ID file can
  // still be read, and the program is gone before the library closes.
  TProgramEnd programEnd(pidFile);
  alib::detail::SetEncoderHangTimeout(600000);
  // The ID is written under another name and then renamed, so a reader never meets a half-written
  // file. The exec keeps the shell's process ID, so the signal reaches the sleep program itself.
  alib::Handle encoder = alib::EncodeStartArgs(
      h, {"sh", "-c", "echo $$ > '" + pidFile + ".new' && mv '" + pidFile + ".new' '" + pidFile + "' && exec sleep 600"},
      alib::ENCODE_NOHEAD);
  ASSERT_NE(encoder, 0u) << alib::ErrorGetCode();
  std::vector<float> second(44100 * 2, 0.25f);
  // Six seconds of data, 264600 frames, exactly what the 600 blocks of 441 frames below take. No
  // block comes up short.
  for (int i = 0; i < 6; ++i) alib::StreamPutData(h, second.data(), uint32_t(second.size() * 4));
  std::shared_ptr<alib::detail::TChannel> channel = alib::detail::TLibrary::Get().Channels.Find(h);
  ASSERT_TRUE(channel);
  alib::detail::TRenderContext context;
  // Marks the rendering as real-time, which makes the tap drop data when its ring is full. The
  // test renders the channel directly to set this itself.
  context.RealTime = true;
  std::vector<float> block(441 * 2);
  uint64_t rendered = 0;
  for (int i = 0; i < 600; ++i) {
    std::unique_lock lock = channel->TryLockRender();
    ASSERT_TRUE(lock.owns_lock());
    const int got = channel->Render(block.data(), 441, context);
    ASSERT_EQ(got, 441);
    // The encoder has no format flag and takes floats, so the rendered bytes, 8 per frame, compare
    // directly with its counts.
    rendered += uint64_t(got) * 8;
  }
  const uint64_t in = alib::EncodeGetCount(encoder, alib::ENCODE_COUNT_IN);
  const uint64_t dropped = alib::EncodeGetCount(encoder, alib::ENCODE_COUNT_DROPPED);
  EXPECT_GT(dropped, 0u);
  // Nothing may go missing uncounted: taken and dropped bytes add up to 264600 * 8 = 2116800.
  EXPECT_EQ(in + dropped, rendered);
  // Lets go of the test's own reference before the stream is freed below.
  channel.reset();
  // The program gone, the writer's wait for room in the pipe ends at once.
  ASSERT_TRUE(programEnd.End());
  ASSERT_TRUE(alib::EncodeStop(encoder));
  alib::StreamFree(h);
}

TEST(EncodeRealTime, AProgramThatNeitherReadsNorExitsIsKilledWhenTheTapStops) {
  if (!HaveProgram("sleep")) GTEST_SKIP() << "no sleep program";
  TAudioLibScope library;
  // Short, so that the writer soon gives up on a program that does not read.
  alib::detail::SetEncoderHangTimeout(200);
  alib::Handle h = alib::StreamCreate(44100, 2, alib::STREAM_DECODE | alib::SAMPLE_FLOAT, alib::StreamProcPush(), nullptr);
  ASSERT_NE(h, 0u);
  // More than the pipe holds, so the writer finds it full.
  alib::Handle encoder = alib::EncodeStart(h, "sleep 600", alib::ENCODE_NOHEAD);
  ASSERT_NE(encoder, 0u) << alib::ErrorGetCode();
  std::vector<float> second(44100 * 2, 0.25f);
  alib::StreamPutData(h, second.data(), uint32_t(second.size() * 4));
  std::vector<float> out(second.size());
  // The pull must deliver all 352800 bytes even though the encoder is stuck.
  EXPECT_EQ(alib::ChannelGetData(h, out.data(), uint32_t(out.size() * 4)), out.size() * 4);
  // The program reads nothing, so no more can leave than the pipe holds, by default 64 KiB on
  // Linux.
  EXPECT_LT(alib::EncodeGetCount(encoder, alib::ENCODE_COUNT_OUT), uint64_t(second.size() * 4));
  // Stopping returns: a hang would keep the channel's release waiting for ever.
  ASSERT_TRUE(alib::EncodeStop(encoder));
  alib::StreamFree(h);
  // Puts the usual hang time back for the tests that follow in this process.
  alib::detail::SetEncoderHangTimeout(20000);
}

}  // namespace
