// The script engine beside Debian's Lua 5.4 interpreter running the same
// programs: integer loops, string building, record and array work and calls
// of host (C++) functions; and compiling a script of 5,000 lines. Lua runs as
// the "lua5.4" program (its start, about a millisecond, is in its times).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "scriptengine/ScriptEngine.h"

namespace tessaron {
namespace {

using namespace scriptengine;

struct BenchProgram {
  const char* Pascal;
  const char* Lua;
};

const BenchProgram kIntegerLoop = {
    "var i, s: Integer;\n"
    "begin\n"
    "  s := 0;\n"
    "  for i := 1 to 3000000 do\n"
    "    s := (s + i * 7) mod 1000003;\n"
    "  Check(s);\n"
    "end.",
    "local s = 0\n"
    "for i = 1, 3000000 do\n"
    "  s = (s + i * 7) % 1000003\n"
    "end\n"
    "assert(s >= 0)\n"};

const BenchProgram kStringBuilding = {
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
    "assert(total > 0)\n"};

const BenchProgram kRecordsArrays = {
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
    "for i = 0, 999 do a[i] = {x = 0, y = 0} end\n"
    "local s = 0\n"
    "for j = 1, 300 do\n"
    "  for i = 0, 999 do\n"
    "    a[i].x = i + j\n"
    "    a[i].y = a[i].x * 2\n"
    "    s = (s + a[i].y) % 1000003\n"
    "  end\n"
    "end\n"
    "assert(s >= 0)\n"};

const BenchProgram kHostCalls = {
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
    "assert(s > 0)\n"};

void AddBenchHost(Script& ioScript) {
  ioScript.AddFunction("procedure Check( iValue : Int64)", [](HostCall& c) { benchmark::DoNotOptimize(c.Int(0)); });
  ioScript.AddFunction("function HostMax( a, b : Int64) : Int64", [](HostCall& c) {
    int64_t a = c.Arg(0).i, b = c.Arg(1).i;
    c.Result = Value::Int(a > b ? a : b);
  });
}

void RunPascal(benchmark::State& state, const BenchProgram& iProgram) {
  Script script;
  AddBenchHost(script);
  if (!script.Compile(iProgram.Pascal)) {
    state.SkipWithError(script.MessageText().c_str());
    return;
  }
  for (auto _ : state) script.Execute();
}

void RunLua(benchmark::State& state, const BenchProgram& iProgram) {
  if (std::system("command -v lua5.4 >/dev/null 2>&1") != 0) {
    state.SkipWithError("lua5.4 is not installed");
    return;
  }
  const std::filesystem::path file =
      std::filesystem::temp_directory_path() / ("tessaron-bench-" + std::to_string(getpid()) + ".lua");
  std::ofstream(file) << iProgram.Lua;
  const std::string command = "lua5.4 " + file.string();
  for (auto _ : state)
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError("lua5.4 failed");
      break;
    }
  std::filesystem::remove(file);
}

void BM_ScriptIntegerLoop(benchmark::State& state) { RunPascal(state, kIntegerLoop); }
void BM_LuaIntegerLoop(benchmark::State& state) { RunLua(state, kIntegerLoop); }
void BM_ScriptStringBuilding(benchmark::State& state) { RunPascal(state, kStringBuilding); }
void BM_LuaStringBuilding(benchmark::State& state) { RunLua(state, kStringBuilding); }
void BM_ScriptRecordsArrays(benchmark::State& state) { RunPascal(state, kRecordsArrays); }
void BM_LuaRecordsArrays(benchmark::State& state) { RunLua(state, kRecordsArrays); }
void BM_ScriptHostCalls(benchmark::State& state) { RunPascal(state, kHostCalls); }
void BM_LuaHostCalls(benchmark::State& state) { RunLua(state, kHostCalls); }

BENCHMARK(BM_ScriptIntegerLoop)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LuaIntegerLoop)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ScriptStringBuilding)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LuaStringBuilding)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ScriptRecordsArrays)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LuaRecordsArrays)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ScriptHostCalls)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LuaHostCalls)->Unit(benchmark::kMillisecond)->UseRealTime();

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
