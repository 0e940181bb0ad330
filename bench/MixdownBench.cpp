// Mixdown speed: a one-hour playlist (twenty 3-minute items, each
// overlapping the next by 2 s and fading out over its last 2 s) rendered
// into a 16-bit WAV file, in multiples of real time.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "BenchWav.h"
#include "app/DatabaseList.h"
#include "app/Stream.h"
#include "app/StreamFileData.h"
#include "audio/BassInterfaces.h"
#include "devices/Mixdown.h"
#include "framework/MessageDispatcher.h"
#include "model/FilePlaylistItem.h"
#include "model/MultiPlaylist.h"
#include "model/Playlist.h"
#include "support/TestInstance.h"

namespace tessaron {
namespace {

// Renders a generated playlist to a WAV file and reports how many seconds of audio are made per
// second of wall time. One stereo tone file serves as the source of all items; they go into a
// playlist, that into a multi-playlist, and a mixdown job renders the result. The audio library is
// initialised before any of these exist.
void BM_MixdownOneHourPlaylist(benchmark::State& iState) {
  constexpr uint32_t kRate = 44100;
  constexpr double kItemSeconds = 180;
  constexpr int kItems = 20;
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("tessaron-mixdown-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string source = (dir / "item.wav").string();
  {
    std::vector<int16_t> data(size_t(kItemSeconds * kRate) * 2);
    for (size_t f = 0; f < data.size() / 2; ++f) {
      const double t = double(f) / kRate;
      // At an amplitude of 8000, two overlapping items add up to at most 16000, well inside the
      // 16-bit range.
      data[f * 2] = int16_t(8000 * std::sin(2 * M_PI * 440 * t));
      data[f * 2 + 1] = int16_t(8000 * std::sin(2 * M_PI * 554 * t));
    }
    bench::WriteStereoWav16(source, kRate, data);
  }
  alib::Init(0, kRate, 0);
  TRef<IInstanceData> instance(test::NewTestInstance().get());
  TRef<IPlaylist> list = CreatePlaylist(instance);
  for (int i = 0; i < kItems; ++i) {
    TRef<TFilePlaylistItem> item = CreateObject<TFilePlaylistItem>(instance);
    item->SetFilename("ram:item" + std::to_string(i));
    // Each item opens its own stream on the shared file, so overlapping items do not disturb each
    // other's read position.
    item->SetRAMFileData(
        TRef<IFileData>(new TStreamFileData(std::make_unique<TFileStream>(source, fomOpenRead))));
    item->SetDuration(kItemSeconds);
    item->SetFadeDuration(2.0);
    item->SetCuePosition(ptFadeOut, kItemSeconds - 2.0);
    // The next item starts just as this one begins to fade, so starts lie 178 s apart and the last
    // item ends at 19 x 178 + 180 = 3562 s.
    item->SetCuePosition(ptStartNext, kItemSeconds - 2.0);
    list->Add(TRef<IInterface>(static_cast<IPlaylistItem*>(item.get())));
  }
  TRef<IMultiPlaylist> multi = CreateMultiPlaylist(instance);
  multi->AddPlaylist(list, 0, false, 0, 0, 0);
  const double seconds = multi->GetDuration();
  TRef<TBassFileEncoderSettings> settings = CreateObject<TBassFileEncoderSettings>(instance);
  settings->SetAudioFormat(effWAV16);
  double wall = 0;
  for (auto _ : iState) {
    TMixdownOptions options;
    options.Encoder = TRef<IFileEncoderSettings>(settings.get());
    TMixdownJob job(instance, multi, (dir / "mix.wav").string(), options);
    const auto start = std::chrono::steady_clock::now();
    job.Execute();
    // Only Execute counts towards x_realtime; creating the job and deleting its file do not. A
    // render of 3562 s that took 10 s would give 356.2.
    wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::filesystem::remove(job.GetFilename());
  }
  iState.counters["audio_s"] = seconds;
  iState.counters["x_realtime"] = wall > 0 ? seconds * double(iState.iterations()) / wall : 0;
  // The playlists are let go before the library is freed, and the folder with the source file goes
  // last.
  list = nullptr;
  multi = nullptr;
  alib::Free();
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_MixdownOneHourPlaylist)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace
}  // namespace tessaron
