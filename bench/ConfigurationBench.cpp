// The configuration store: parsing a category file and serving typed reads
// from memory.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <filesystem>
#include <string>

#include "app/IniFileConfiguration.h"
#include "app/MemIniFile.h"

namespace {

using namespace tessaron;

// 50 sections of 40 keys, the size of a large category file.
std::string LargeIniText() {
  std::string text;
  for (int s = 0; s < 50; ++s) {
    text += "[Section" + std::to_string(s) + "]\r\n";
    // Numbers run on across the sections, so no two keys share a value: section 37, key 21 holds
    // 37 * 40 + 21 = 1501.
    for (int k = 0; k < 40; ++k) text += "Key" + std::to_string(k) + " = value " + std::to_string(s * 40 + k) + "\r\n";
    text += "\r\n";
  }
  return text;
}

void BM_ParseIniFile(benchmark::State& state) {
  std::string bytes = LargeIniText();
  for (auto _ : state) {
    // A new object each round, so its construction and destruction are timed along with the parse.
    TMemIniFile ini;
    ini.SetBytes(bytes);
    benchmark::DoNotOptimize(ini.SectionNames().size());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}
BENCHMARK(BM_ParseIniFile);

void BM_ConfigurationReadInteger(benchmark::State& state) {
  // mkdtemp overwrites the six X's in place, so the path has to be a writable string.
  std::string folder = (std::filesystem::temp_directory_path() / "tessaron-bench-XXXXXX").string();
  if (!mkdtemp(folder.data())) {
    state.SkipWithError("no temporary folder");
    return;
  }
  {
    // The inner block drops this reference before the folder is deleted.
    TRef<TIniFileConfiguration> config = MakeRef<TIniFileConfiguration>(folder);
    for (int s = 0; s < 50; ++s)
      for (int k = 0; k < 40; ++k)
        config->WriteInteger("bench", "Section" + std::to_string(s), "Key" + std::to_string(k), s * 40 + k);
    // Section and key are asked for in another letter case than they were written in.
    for (auto _ : state) benchmark::DoNotOptimize(config->ReadInteger("bench", "section37", "KEY21", 0));
  }
  std::filesystem::remove_all(folder);
}
BENCHMARK(BM_ConfigurationReadInteger);

}  // namespace
