// The script engine beside Debian's Lua 5.4 interpreter running the same
// programs, measured alike: the CPU time of the run alone. For the engine
// that is Script::Execute (the script compiled before); for Lua it is the
// loaded chunk's call, timed with os.clock() inside the interpreter, so
// neither the process's start nor the compilation counts. Each program runs
// several times on each side; the least times and their ratio (engine time
// over Lua time) are the counters "engine_ms", "lua_ms" and "ratio" of one
// line per program. Then: compiling a script of 5,000 lines.
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "framework/SystemHelpers.h"
#include "scriptengine/ScriptEngine.h"

namespace tessaron {
namespace {

using namespace scriptengine;

struct BenchProgram {
  const char* Name;
  const char* Pascal;
  const char* Lua;
};

const BenchProgram kPrograms[] = {
    {"Fib27",
     "function Fib(n: Integer): Integer;\n"
     "begin\n"
     "  if n < 2 then Result := n else Result := Fib(n - 1) + Fib(n - 2);\n"
     "end;\n"
     "begin\n"
     "  Check(Fib(27));\n"
     "end.",
     "local function fib(n)\n"
     "  if n < 2 then return n end\n"
     "  return fib(n - 1) + fib(n - 2)\n"
     "end\n"
     "assert(fib(27) == 196418)\n"},
    {"Loop10M",
     "var i, s: Integer;\n"
     "begin\n"
     "  s := 0;\n"
     "  for i := 1 to 10000000 do\n"
     "    s := (s + i * 7) mod 1000003;\n"
     "  Check(s);\n"
     "end.",
     "local s = 0\n"
     "for i = 1, 10000000 do\n"
     "  s = (s + i * 7) % 1000003\n"
     "end\n"
     "assert(s >= 0)\n"},
    {"QuickSort200k",
     "var a: array of Integer; i, seed: Integer;\n"
     "procedure Sort(lo, hi: Integer);\n"
     "var i, j, p, t: Integer;\n"
     "begin\n"
     "  i := lo; j := hi; p := a[(lo + hi) div 2];\n"
     "  repeat\n"
     "    while a[i] < p do i := i + 1;\n"
     "    while a[j] > p do j := j - 1;\n"
     "    if i <= j then\n"
     "    begin\n"
     "      t := a[i]; a[i] := a[j]; a[j] := t;\n"
     "      i := i + 1; j := j - 1;\n"
     "    end;\n"
     "  until i > j;\n"
     "  if lo < j then Sort(lo, j);\n"
     "  if i < hi then Sort(i, hi);\n"
     "end;\n"
     "begin\n"
     "  SetLength(a, 200000);\n"
     "  seed := 12345;\n"
     "  for i := 0 to 199999 do\n"
     "  begin\n"
     "    seed := (seed * 1103 + 12345) mod 1000003;\n"
     "    a[i] := seed;\n"
     "  end;\n"
     "  Sort(0, 199999);\n"
     "  for i := 1 to 199999 do\n"
     "    if a[i - 1] > a[i] then Check(-1);\n"
     "  Check(a[0]);\n"
     "end.",
     "local a = {}\n"
     "local seed = 12345\n"
     "for i = 1, 200000 do\n"
     "  seed = (seed * 1103 + 12345) % 1000003\n"
     "  a[i] = seed\n"
     "end\n"
     "local function sort(lo, hi)\n"
     "  local i, j = lo, hi\n"
     "  local p = a[(lo + hi) // 2]\n"
     "  repeat\n"
     "    while a[i] < p do i = i + 1 end\n"
     "    while a[j] > p do j = j - 1 end\n"
     "    if i <= j then\n"
     "      a[i], a[j] = a[j], a[i]\n"
     "      i = i + 1; j = j - 1\n"
     "    end\n"
     "  until i > j\n"
     "  if lo < j then sort(lo, j) end\n"
     "  if i < hi then sort(i, hi) end\n"
     "end\n"
     "sort(1, 200000)\n"
     "for i = 2, 200000 do assert(a[i - 1] <= a[i]) end\n"},
    {"StringBuilding",
     "var i, j, total: Integer; s: string;\n"
     "begin\n"
     "  total := 0;\n"
     "  for j := 1 to 3000 do\n"
     "  begin\n"
     "    s := '';\n"
     "    for i := 1 to 100 do\n"
     "      s := s + IntToStr(i) + ',';\n"
     "    total := total + Length(s) + Pos('99,', s);\n"
     "  end;\n"
     "  Check(total);\n"
     "end.",
     "local total = 0\n"
     "for j = 1, 3000 do\n"
     "  local s = ''\n"
     "  for i = 1, 100 do\n"
     "    s = s .. tostring(i) .. ','\n"
     "  end\n"
     "  total = total + #s + string.find(s, '99,', 1, true)\n"
     "end\n"
     "assert(total > 0)\n"},
    {"FloatArray1000x1000",
     "var a: array of array of Double; i, j: Integer; sum: Double;\n"
     "begin\n"
     "  SetLength(a, 1000);\n"
     "  for i := 0 to 999 do\n"
     "  begin\n"
     "    SetLength(a[i], 1000);\n"
     "    for j := 0 to 999 do\n"
     "      a[i][j] := i * 0.5 + j;\n"
     "  end;\n"
     "  sum := 0;\n"
     "  for i := 0 to 999 do\n"
     "    for j := 0 to 999 do\n"
     "      sum := sum + a[i][j];\n"
     "  Check(Round(sum));\n"
     "end.",
     "local a = {}\n"
     "for i = 1, 1000 do\n"
     "  local row = {}\n"
     "  for j = 1, 1000 do row[j] = (i - 1) * 0.5 + (j - 1) end\n"
     "  a[i] = row\n"
     "end\n"
     "local sum = 0.0\n"
     "for i = 1, 1000 do\n"
     "  for j = 1, 1000 do sum = sum + a[i][j] end\n"
     "end\n"
     "assert(sum > 0)\n"},
    {"RecordsArrays",
     "type TPoint = record X, Y: Integer; end;\n"
     "var a: array of TPoint; i, j, s: Integer;\n"
     "begin\n"
     "  SetLength(a, 1000);\n"
     "  s := 0;\n"
     "  for j := 1 to 300 do\n"
     "    for i := 0 to 999 do\n"
     "    begin\n"
     "      a[i].X := i + j;\n"
     "      a[i].Y := a[i].X * 2;\n"
     "      s := (s + a[i].Y) mod 1000003;\n"
     "    end;\n"
     "  Check(s);\n"
     "end.",
     "local a = {}\n"
     "for i = 1, 1000 do a[i] = {x = 0, y = 0} end\n"
     "local s = 0\n"
     "for j = 1, 300 do\n"
     "  for i = 1, 1000 do\n"
     "    a[i].x = i - 1 + j\n"
     "    a[i].y = a[i].x * 2\n"
     "    s = (s + a[i].y) % 1000003\n"
     "  end\n"
     "end\n"
     "assert(s >= 0)\n"},
    {"HostCalls1M",
     "var i, s: Integer;\n"
     "begin\n"
     "  s := 0;\n"
     "  for i := 1 to 1000000 do\n"
     "    s := s + HostMax(i, 500000);\n"
     "  Check(s);\n"
     "end.",
     "local s = 0\n"
     "local max = math.max\n"
     "for i = 1, 1000000 do\n"
     "  s = s + max(i, 500000)\n"
     "end\n"
     "assert(s > 0)\n"},
};

constexpr int kRuns = 7;

double ThreadCPUSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

void AddBenchHost(Script& ioScript) {
  ioScript.AddFunction("procedure Check( iValue : Int64)", [](HostCall& c) { benchmark::DoNotOptimize(c.Int(0)); });
  ioScript.AddFunction("function HostMax( a, b : Int64) : Int64", [](HostCall& c) {
    int64_t a = c.Arg(0).i, b = c.Arg(1).i;
    c.Result = Value::Int(a > b ? a : b);
  });
}

// Lua's CPU time of each of kRuns calls of the program's loaded chunk, in
// one interpreter, measured by the interpreter itself (its start and the
// chunk's compilation are not in it); empty with oError when lua5.4 is not
// there or failed.
std::vector<double> LuaRunTimes(const BenchProgram& iProgram, std::string& oError) {
  if (std::system("command -v lua5.4 >/dev/null 2>&1") != 0) {
    oError = "lua5.4 is not installed";
    return {};
  }
  const auto folder = std::filesystem::temp_directory_path();
  const std::string stem = "tessaron-bench-" + std::to_string(getpid()) + "-" + iProgram.Name;
  const auto chunk = folder / (stem + ".lua");
  const auto driver = folder / (stem + "-driver.lua");
  std::ofstream(chunk) << iProgram.Lua;
  std::ofstream(driver) << "local f = assert(loadfile(arg[1]))\n"
                           "for r = 1, tonumber(arg[2]) do\n"
                           "  collectgarbage()\n"
                           "  local t0 = os.clock()\n"
                           "  f()\n"
                           "  io.write(string.format('%.9f\\n', os.clock() - t0))\n"
                           "end\n";
  const std::string command = "lua5.4 " + driver.string() + " " + chunk.string() + " " + std::to_string(kRuns);
  std::vector<double> times;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    std::array<char, 128> line{};
    while (fgets(line.data(), static_cast<int>(line.size()), pipe)) times.push_back(std::strtod(line.data(), nullptr));
    if (pclose(pipe) != 0) times.clear();
  }
  std::error_code ec;
  std::filesystem::remove(chunk, ec);
  std::filesystem::remove(driver, ec);
  if (times.size() != static_cast<size_t>(kRuns)) {
    oError = "lua5.4 failed";
    times.clear();
  }
  return times;
}

// One line per program: the engine's runs are the benchmark's iterations
// (manual time: CPU time of Execute), Lua's runs follow in one interpreter;
// both sides run warm, each run after the first on memory the earlier runs
// left. The counters are the least time of each side over its runs (the run
// the machine's load added least to) and their ratio.
void BM_ScriptBesideLua(benchmark::State& state, const BenchProgram* iProgram) {
  // Lua starts each program in a fresh process: the engine starts it on a
  // heap whose free memory the programs before have given back.
  malloc_trim(0);
  Script script;
  AddBenchHost(script);
  if (!script.Compile(iProgram->Pascal)) {
    state.SkipWithError(script.MessageText().c_str());
    return;
  }
  double engineBest = 1e9;
  for (auto _ : state) {
    const double t0 = ThreadCPUSeconds();
    script.Execute();
    const double t = ThreadCPUSeconds() - t0;
    state.SetIterationTime(t);
    engineBest = std::min(engineBest, t);
  }
  state.counters["engine_ms"] = engineBest * 1000;
  std::string error;
  const std::vector<double> lua = LuaRunTimes(*iProgram, error);
  if (lua.empty()) {
    state.SetLabel(error);
    return;
  }
  const double luaBest = *std::min_element(lua.begin(), lua.end());
  state.counters["lua_ms"] = luaBest * 1000;
  state.counters["ratio"] = luaBest > 0 ? engineBest / luaBest : 0;
}

const bool kRegistered = [] {
  // The heap behaves as in the program, which sets this at its start.
  KeepFreedHeapMemory();
  for (const BenchProgram& program : kPrograms)
    benchmark::RegisterBenchmark((std::string("BM_ScriptBesideLua/") + program.Name).c_str(), BM_ScriptBesideLua, &program)
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime()
        ->Iterations(kRuns);
  return true;
}();

// A script of 5,000 lines: types, constants, 250 routines with loops, cases
// and exception handling, and a main block calling them.
std::string FiveThousandLines() {
  std::string s = "program Large;\ntype\n  TRec = record Name: string; Count: Integer; end;\n";
  s += "const\n  LIMIT = 10;\nvar\n  Total: Integer;\n  Names: array of string;\n";
  int lines = 8;
  int n = 0;
  while (lines < 4980) {
    s += "function Work" + std::to_string(n) + "(a, b: Integer; const s: string): Integer;\n";
    s += "var\n  i: Integer;\n  r: TRec;\nbegin\n";
    s += "  Result := 0;\n  r.Name := s + IntToStr(a);\n";
    s += "  for i := 1 to LIMIT do\n  begin\n    if (i mod 2 = 0) and (a > b) then\n";
    s += "      Result := Result + i * a\n    else\n      Result := Result - b;\n  end;\n";
    s += "  case a of\n    0: Result := 1;\n    1..5: Result := Result + 2;\n  else\n    Inc(Result);\n  end;\n";
    s += "  try\n    r.Count := Result div (b + 1);\n  except\n    r.Count := 0;\n  end;\n";
    s += "end;\n\n";
    lines += 27;
    ++n;
  }
  s += "begin\n  Total := 0;\n";
  for (int i = 0; i < n && lines < 4998; ++i, ++lines) s += "  Total := Total + Work" + std::to_string(i) + "(1, 2, 'x');\n";
  s += "end.\n";
  return s;
}

void BM_ScriptCompile5000Lines(benchmark::State& state) {
  const std::string text = FiveThousandLines();
  int64_t lines = 0;
  for (char ch : text) lines += ch == '\n';
  for (auto _ : state) {
    Script script;
    if (!script.Compile(text)) {
      state.SkipWithError(script.MessageText().c_str());
      break;
    }
  }
  state.counters["lines"] = static_cast<double>(lines);
}
BENCHMARK(BM_ScriptCompile5000Lines)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace tessaron
