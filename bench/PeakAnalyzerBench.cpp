// The waveform of a one-hour MP3 file: the peak analyzer's first complete
// answer (the whole file decoded once by its worker), beside the audio
// library decoding the file alone and `ffmpeg -i FILE -f null -`.
#include <benchmark/benchmark.h>

#include "BenchWav.h"
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "audio/DecodeStreams.h"
#include "audio/PeakAnalyzer.h"
#include "audiolib/AudioLib.h"
#include "framework/MessageDispatcher.h"
#include "model/Factory.h"
#include "model/PlaylistItemFactory.h"
#include "support/TestInstance.h"

namespace tessaron {
namespace {

constexpr double kAnalyzedSeconds = 3600.0;

TRef<IInstanceData> AnalyzerBenchInstance() {
  static TRef<IInstanceData> instance = [] {
    TRef<test::TTestInstance> created = test::NewTestInstance();
    TRef<TFactory> factory = MakeRef<TFactory>(created.get());
    RegisterItemModelClasses(TRef<IFactory>(factory.get()));
    created->SetFactory(TRef<IFactory>(factory.get()));
    return TRef<IInstanceData>(created.get());
  }();
  return instance;
}

// One hour of stereo music-like material at 44.1 kHz, 192 kbit/s, made once.
const std::string& OneHourMP3() {
  static const std::string path = bench::MadeByFFmpeg(
      "hour.mp3",
      "-f lavfi -i 'sine=frequency=220:duration=3600' -f lavfi -i 'anoisesrc=duration=3600:amplitude=0.1' "
      "-filter_complex amix=inputs=2 -ac 2 -ar 44100 -c:a libmp3lame -b:a 192k");
  return path;
}

// From a new analyzer to the first complete answer at level 0.
void BM_PeaksOneHourMP3(benchmark::State& iState) {
  const std::string& path = OneHourMP3();
  if (path.empty()) {
    iState.SkipWithError("ffmpeg could not make the file");
    return;
  }
  TRef<IFilePlaylistItem> item =
      Supports<IFilePlaylistItem>(CreatePlaylistItemByClassID(AnalyzerBenchInstance(), "File"));
  item->SetFilename(path);
  item->SetDuration(kAnalyzedSeconds);
  std::vector<float> data(1000);
  const double cpu = bench::ProcessCpu();
  for (auto _ : iState) {
    TRef<TBassPeakAnalyzer> analyzer = CreateObject<TBassPeakAnalyzer>(AnalyzerBenchInstance());
    analyzer->Initialize(TRef<IPlaylistItem>(item.get()));
    // 1000 values over the hour: level 0.
    while (!analyzer->GetData(0, 1000.0 / kAnalyzedSeconds, data)) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  bench::CountCpu(iState, cpu, kAnalyzedSeconds * double(iState.iterations()));
  iState.counters["x_realtime"] = benchmark::Counter(kAnalyzedSeconds * double(iState.iterations()),
                                                     benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PeaksOneHourMP3)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The library decoding the same file alone.
void BM_DecodeOneHourMP3(benchmark::State& iState) {
  const std::string& path = OneHourMP3();
  if (path.empty()) {
    iState.SkipWithError("ffmpeg could not make the file");
    return;
  }
  UseDecodingDevice();
  std::vector<float> buffer(10240);
  const double cpu = bench::ProcessCpu();
  for (auto _ : iState) {
    alib::Handle h = alib::StreamCreateFile(false, path.c_str(), 0, 0, alib::STREAM_DECODE | alib::SAMPLE_FLOAT);
    while (alib::ChannelGetData(h, buffer.data(), uint32_t(buffer.size() * 4)) != alib::NO_DATA) {
    }
    alib::StreamFree(h);
  }
  bench::CountCpu(iState, cpu, kAnalyzedSeconds * double(iState.iterations()));
  iState.counters["x_realtime"] = benchmark::Counter(kAnalyzedSeconds * double(iState.iterations()),
                                                     benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DecodeOneHourMP3)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// `ffmpeg -i FILE -f null -`, timed by ffmpeg itself ("rtime").
void BM_FFmpegDecodeOneHourMP3(benchmark::State& iState) {
  bench::RunTimedFFmpeg(iState, OneHourMP3(), "-f null -", kAnalyzedSeconds);
}
BENCHMARK(BM_FFmpegDecodeOneHourMP3)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

}  // namespace
}  // namespace tessaron
