// Auto cue on a 20-minute MP3 file whose last 18 minutes are a quiet tail
// (noise around -50 dB: Cue Out is at the very end, Fade Out at -30 dB two
// minutes in), beside `ffmpeg -af silencedetect` over the same file.
#include <benchmark/benchmark.h>

#include "BenchWav.h"
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "audio/DecodeStreams.h"
#include "audiolib/AudioLib.h"
#include "devices/AutoCue.h"

namespace tessaron {
namespace {

constexpr double kTailFileSeconds = 1200.0;

const std::string& QuietTailMP3() {
  static const std::string path = bench::MadeByFFmpeg(
      "tail.mp3",
      "-f lavfi -i \"aevalsrc='if(lt(t,120),0.5*sin(2*PI*220*t),0.003*(random(0)-0.5))':s=44100:d=1200\" -ac 2 "
      "-c:a libmp3lame -b:a 192k");
  return path;
}

// The search as the engine runs it: a pre-scanned stream, further streams
// of the file (with its seek index) for Cue In and the runs of the tail.
void BM_AutoCueQuietTail(benchmark::State& iState) {
  const std::string& path = QuietTailMP3();
  if (path.empty()) {
    iState.SkipWithError("ffmpeg could not make the file");
    return;
  }
  UseDecodingDevice();
  const double cpu = bench::ProcessCpu();
  for (auto _ : iState) {
    const uint32_t channel = alib::StreamCreateFile(
        false, path.c_str(), 0, 0,
        alib::STREAM_DECODE | alib::SAMPLE_FLOAT | alib::STREAM_PRESCAN | alib::STREAM_INLINE);
    TAutoCueSearch search{true, true, true};
    search.OpenChannel = [channel]() -> uint32_t {
      UseDecodingDevice();
      return alib::StreamCreateFileAlike(channel, alib::STREAM_DECODE | alib::SAMPLE_FLOAT | alib::STREAM_INLINE);
    };
    const TAutoCueResult result = SearchAutoCue(channel, search);
    alib::StreamFree(channel);
    if (result.FadeOut < 119 || result.FadeOut > 121 || result.CueOut < kTailFileSeconds - 1) {
      iState.SkipWithError("wrong positions");
      return;
    }
  }
  bench::CountCpu(iState, cpu, kTailFileSeconds * double(iState.iterations()));
  iState.counters["x_realtime"] = benchmark::Counter(kTailFileSeconds * double(iState.iterations()),
                                                     benchmark::Counter::kIsRate);
}
BENCHMARK(BM_AutoCueQuietTail)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// `ffmpeg -af silencedetect=n=-30dB -f null -`, timed by ffmpeg ("rtime").
void BM_FFmpegSilenceDetectQuietTail(benchmark::State& iState) {
  bench::RunTimedFFmpeg(iState, QuietTailMP3(), "-af silencedetect=n=-30dB -f null -", kTailFileSeconds);
}
BENCHMARK(BM_FFmpegSilenceDetectQuietTail)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

}  // namespace
}  // namespace tessaron
