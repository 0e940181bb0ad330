// A script file run through the program's RunScript, in an instance with
// the program's own modules (so every script plug-in declares its bindings
// and functions, about 1,300 declarations): a trivial script, where the
// compilation's set-up is nearly all, and one of 2,000 lines.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "BenchGUI.h"
#include "app/InstanceHelpers.h"
#include "app/TessaronInstance.h"
#include "main/Startup.h"
#include "support/TestSupport.h"

namespace tessaron {
namespace {

std::string TwoThousandLineScript() {
  std::string s = "var Total: Integer;\n";
  int lines = 1, n = 0;
  while (lines < 1990) {
    s += "function Step" + std::to_string(n) + "(a: Integer): Integer;\nbegin\n";
    s += "  if a > 10 then Result := a - 1 else Result := a + " + std::to_string(n) + ";\nend;\n";
    lines += 4;
    ++n;
  }
  s += "begin\n  Total := 0;\n";
  for (int i = 0; i < 6; ++i) s += "  Total := Total + Step" + std::to_string(i) + "(Total);\n";
  s += "end.\n";
  return s;
}

void RunScriptBench(benchmark::State& state, const std::string& iText) {
  bench::BenchApplication();
  test::TTempDir dir;
  std::filesystem::create_directories(dir.Path() / "config");
  const std::string file = (dir.Path() / "bench.qxs").string();
  std::ofstream(file) << iText;
  TRef<TTessaronInstance> instance = TTessaronInstance::New(dir.Path().string() + "/", "playout", ProgramServiceCreators());
  instance->Initialize();
  const TRef<IInstanceData> data(instance);
  RunScriptFile(data, file, "");  // the first run reads the declarations
  for (auto _ : state) RunScriptFile(data, file, "");
  instance->Finalize();
}

void BM_RunScriptFileTrivial(benchmark::State& state) { RunScriptBench(state, "begin\nend.\n"); }
void BM_RunScriptFile2000Lines(benchmark::State& state) { RunScriptBench(state, TwoThousandLineScript()); }
BENCHMARK(BM_RunScriptFileTrivial)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RunScriptFile2000Lines)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace tessaron
