// Host declarations are read once and shared by every script that declares
// the same texts: each script still calls its own functions, a script's own
// names never reach the next one, and scripts compile and run on several
// threads at once. Long concatenation chains compile in linear memory.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "scriptengine/ScriptHost.h"

namespace tessaron::scriptengine::testing {
namespace {

// Compiles and runs iSource with the test bindings; the output, or the
// messages when it did not compile or run.
std::string RunWithTestBindings(const std::string& iSource) {
  Script script;
  std::string out;
  AddTestBindings(script, out);
  if (!script.Compile(iSource)) return script.MessageText();
  try {
    script.Execute();
  } catch (const RuntimeError& e) {
    return e.what();
  }
  return out;
}

TEST(HostDeclarations, ScriptsWithTheSameDeclarationsEachCallTheirOwnFunctions) {
  const char* decl = "Function Which : string";
  auto first = std::make_unique<Script>();
  Script second;
  first->AddFunction(decl, [](HostCall& c) { c.Result = Value::Str("first"); });
  second.AddFunction(decl, [](HostCall& c) { c.Result = Value::Str("second"); });
  std::string firstOut, secondOut;
  first->SetOutput([&](const std::string& s) { firstOut += s; });
  second.SetOutput([&](const std::string& s) { secondOut += s; });
  const char* source = "begin Writeln(Which); end.";
  ASSERT_TRUE(first->Compile(source)) << first->MessageText();
  ASSERT_TRUE(second.Compile(source)) << second.MessageText();
  first->Execute();
  first.reset();  // the declarations the two share outlive the first
  second.Execute();
  EXPECT_EQ(firstOut, "first\n");
  EXPECT_EQ(secondOut, "second\n");
}

TEST(HostDeclarations, EachScriptSeesOnlyWhatItDeclares) {
  struct Case {
    int64_t Value;  // the constant LIMIT, or none for -1
    const char* Expected;
  };
  for (const Case& c : {Case{1, "1\n"}, Case{2, "2\n"}, Case{-1, "Unknown identifier 'LIMIT'"}, Case{1, "1\n"}}) {
    Script script;
    std::string out;
    script.SetOutput([&](const std::string& s) { out += s; });
    if (c.Value >= 0) script.AddConstant("LIMIT", "LongInt", Value::Int(c.Value));
    if (script.Compile("begin Writeln(LIMIT); end.")) {
      script.Execute();
    } else {
      out = script.MessageText();
    }
    EXPECT_NE(out.find(c.Expected), std::string::npos) << out;
  }
}

TEST(HostDeclarations, AScriptsOwnNamesNeverReachTheNextScript) {
  // The first script hides host names with its own; the next sees the host's.
  EXPECT_EQ(RunWithTestBindings("type TTimeValue = Integer; TPlayerState = (psPlaying, psEmpty);\n"
                                "const MAX_REGION = 7;\n"
                                "function GetCount: Integer; begin Result := 1; end;\n"
                                "var t: TTimeValue;\n"
                                "begin t := 5; Writeln(t, ' ', Ord(psPlaying), ' ', MAX_REGION, ' ', GetCount); end."),
            "5 0 7 1\n");
  EXPECT_EQ(RunWithTestBindings("var t: TTimeValue;\n"
                                "begin t := 1.5; Writeln(t, ' ', Ord(psPlaying), ' ', MAX_REGION, ' ', GetCount); end."),
            "1.5 3 255 42\n");
}

TEST(HostDeclarations, RejectedDeclarationsAreReportedToEveryScript) {
  for (int i = 0; i < 2; ++i) {
    Script script;
    script.AddFunction("Function Broken( a : NoSuchType) : integer", [](HostCall&) {});
    script.AddFunction("Function Fine : integer", [](HostCall& c) { c.Result = Value::Int(7); });
    std::string out;
    script.SetOutput([&](const std::string& s) { out += s; });
    ASSERT_TRUE(script.Compile("begin Writeln(Fine); end.")) << script.MessageText();
    EXPECT_EQ(script.RejectedDeclarations(), std::vector<std::string>{"Function Broken( a : NoSuchType) : integer"});
    script.Execute();
    EXPECT_EQ(out, "7\n");
  }
}

TEST(HostDeclarations, ScriptsCompileAndRunOnSeveralThreadsAtOnce) {
  const std::string source =
      "var l: IStringItems; i: Integer; s: TPlayerStates;\n"
      "begin\n"
      "  l := CreateList;\n"
      "  for i := 1 to 3 do l.Add(IntToStr(AddInts(i, 10)));\n"
      "  s := [psLoaded, psPlaying];\n"
      "  SystemLog(l.GetItem(2) + ' ' + IntToStr(l.GetCount) + ' ' + IntToStr(MAX_REGION));\n"
      "  if psPlaying in s then Writeln(ccGUI);\n"
      "end.";
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 10; ++i)
        if (RunWithTestBindings(source) != "LOG: 13 3 255\ngui\n") ++wrong;
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST(HostDeclarations, AChainOfAHundredThousandConcatenationsCompilesAndRuns) {
  // Compiled in n steps; each step once took all parts before it again (a
  // 400 KB script of this kind reached gigabytes).
  constexpr int kTerms = 100000;
  std::string source = "var s, x: string;\nbegin\n  x := 'b';\n  s := 'a'";
  for (int i = 1; i < kTerms; ++i) source += i % 2 ? " + x" : " + 'a'";
  source += ";\n  Writeln(Length(s), ' ', Copy(s, 1, 4), ' ', Copy(s, Length(s) - 1, 2));\nend.";
  EXPECT_EQ(RunWithTestBindings(source), std::to_string(kTerms) + " abab ab\n");
}

}  // namespace
}  // namespace tessaron::scriptengine::testing
