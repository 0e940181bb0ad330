// Arrays of simple types are kept unboxed inside the engine, but a host
// hands them in and gets them back as boxed values (AggObj), as before.
#include <gtest/gtest.h>

#include "scriptengine/ScriptHost.h"
#include "support/Sanitizers.h"

namespace tessaron::scriptengine::testing {
namespace {

// Checks that arrays of simple element types behave as declared inside a script and cross to the
// host as AggObj values. BoxedInts builds such a value for an argument and Ints reads one back, so
// the two form the host's ends of the round trip. A test makes its own Script, adds its output
// callback and host functions first, then compiles, and runs the program before it looks at the
// collected text. The parameterised cases put a run-time error into that same text, so one
// comparison covers both normal and failing programs.
Value BoxedInts(std::initializer_list<int64_t> iValues) {
  auto a = std::make_shared<AggObj>();
  for (int64_t v : iValues) a->v.push_back(Value::Int(v));
  Value r;
  r.k = VK::Obj;
  r.o = std::move(a);
  return r;
}

// A value that is not an AggObj gives {-1}, so an array handed over in another form shows up as a
// failed comparison, while an empty array gives an empty vector. Only the integer field of each
// element is read, so this suits integer arrays alone.
std::vector<int64_t> Ints(const Value& iArray) {
  std::vector<int64_t> out;
  auto* a = dynamic_cast<AggObj*>(iArray.o.get());
  if (!a) return {-1};
  for (const Value& v : a->v) out.push_back(v.i);
  return out;
}

TEST(UnboxedArrays, AHostHandsArraysInAndGetsThemBackBoxed) {
  Script script;
  std::string out;
  script.SetOutput([&](const std::string& s) { out += s; });
  // A host function that fills a var array with a boxed array of its own.
  script.AddFunction("Procedure Fill( var a : array of integer)", [](HostCall& c) { c.Arg(0) = BoxedInts({7, 8}); });
  // Fill replaces the empty b with the host's {7, 8}. The script then indexes and changes that
  // array like one of its own: b[1] becomes 9, and the line written is "2 7 9".
  ASSERT_TRUE(script.Compile("function Doubled(a: array of Integer): array of Integer;\n"
                             "var k: Integer;\n"
                             "begin\n"
                             "  SetLength(Result, Length(a));\n"
                             "  for k := 0 to High(a) do Result[k] := a[k] * 2;\n"
                             "end;\n"
                             "var b: array of Integer;\n"
                             "begin\n"
                             "  Fill(b);\n"
                             "  b[1] := b[1] + 1;\n"
                             "  Writeln(Length(b), ' ', b[0], ' ', b[1]);\n"
                             "end."))
      << script.MessageText();
  script.Execute();
  EXPECT_EQ(out, "2 7 9\n");
  // The opposite direction: a boxed {1, 2, 3} goes in as an argument, Doubled sizes its Result
  // from Length(a) and fills it with 2, 4 and 6. Ints gives these numbers only if the result comes
  // back as an AggObj.
  EXPECT_EQ(Ints(script.Call("Doubled", {BoxedInts({1, 2, 3})})), (std::vector<int64_t>{2, 4, 6}));
}

// Static arrays of simple elements are kept unboxed too; each case is a
// program and the lines it writes.
struct StaticArrayCase {
  // Becomes the last part of the test's name, so it must be unique in the list and hold only
  // letters, digits and underscores, as GoogleTest demands.
  const char* Name;
  const char* Source;
  // The whole expected text, line ends included; for a failing program also the "! " line that the
  // test body adds.
  const char* Output;
};

class StaticArrays : public ::testing::TestWithParam<StaticArrayCase> {};

TEST_P(StaticArrays, WorkAsDeclared) {
  Script script;
  std::string out;
  script.SetOutput([&](const std::string& s) { out += s; });
  // A program that does not compile ends the test here with the compiler's messages, so Execute
  // never sees it.
  ASSERT_TRUE(script.Compile(GetParam().Source)) << script.MessageText();
  // Catching the error here keeps what the program wrote before it, and the error's line is added
  // after that text. Exceptions of other types are not caught here and fail the test.
  try {
    script.Execute();
  } catch (const RuntimeError& e) {
    out += std::string("! ") + e.what() + "\n";
  }
  EXPECT_EQ(out, GetParam().Output);
}

// Error places count from 1: a[0] := 1 stands on the third source line after two blanks, hence
// (3,3). For a[3] inside Writeln the column is that of the statement, 3 again.
// NewVariablesHoldZeros calls P twice because the first call leaves 2.5 and True behind, and the
// second must start from zeros again. In VarArgumentsOnElements a[11] goes from 3 to 5 and Inc
// takes a[12] from 0 to 1. Chr(Ord('a') - 32) is Chr(65), an 'A'. The closing lambda names each
// test after its case.
INSTANTIATE_TEST_SUITE_P(
    UnboxedArrays, StaticArrays,
    ::testing::Values(
        StaticArrayCase{"BoundsFromTheDeclaration",
                        "var a: array[1..5] of Integer; i: Integer;\n"
                        "begin\n"
                        "  for i := 1 to 5 do a[i] := i * i;\n"
                        "  Writeln(a[1], ' ', a[5], ' ', Length(a), ' ', Low(a), ' ', High(a));\n"
                        "end.",
                        "1 25 5 1 5\n"},
        StaticArrayCase{"BelowTheLowBound",
                        "var a: array[1..5] of Integer;\nbegin\n  a[0] := 1;\nend.",
                        "! Runtime error: (3,3) Out Of Range\n"},
        StaticArrayCase{"AboveTheHighBound",
                        "var a: array[-2..2] of Double;\nbegin\n  Writeln(a[3]);\nend.",
                        "! Runtime error: (3,3) Out Of Range\n"},
        StaticArrayCase{"NewVariablesHoldZeros",
                        "procedure P;\nvar a: array[0..2] of Double; b: array['a'..'c'] of Boolean; k: Integer;\n"
                        "begin\n  Writeln(a[0] = 0, ' ', b['b']);\n  a[1] := 2.5; b['c'] := True;\n"
                        "  Writeln(Trunc(a[1] * 2), ' ', b['c'], ' ', b['a']);\nend;\n"
                        "begin\n  P;\n  P;\nend.",
                        "True False\n5 True False\nTrue False\n5 True False\n"},
        StaticArrayCase{"AssignmentCopies",
                        "var a, b: array[1..3] of Integer;\n"
                        "begin\n  a[1] := 1;\n  b := a;\n  b[1] := 99;\n  a[2] := 7;\n"
                        "  Writeln(a[1], ' ', a[2], ' ', b[1], ' ', b[2]);\nend.",
                        "1 7 99 0\n"},
        StaticArrayCase{"ValueParametersCopy",
                        "type TA = array[0..1] of Integer;\n"
                        "procedure Change(a: TA);\nbegin\n  a[0] := 5;\n  Writeln(a[0]);\nend;\n"
                        "var x: TA;\nbegin\n  x[0] := 1;\n  Change(x);\n  Writeln(x[0]);\nend.",
                        "5\n1\n"},
        StaticArrayCase{"VarArgumentsOnElements",
                        "procedure AddTwo(var v: Integer);\nbegin\n  v := v + 2;\nend;\n"
                        "var a: array[10..12] of Integer;\nbegin\n  a[11] := 3;\n  AddTwo(a[11]);\n  Inc(a[12]);\n"
                        "  Writeln(a[10], ' ', a[11], ' ', a[12]);\nend.",
                        "0 5 1\n"},
        StaticArrayCase{"InRecordsAndArrays",
                        "type TR = record V: array[-1..1] of Double; N: Integer; end;\n"
                        "var x, y: TR; m: array[0..1] of array[0..1] of Integer;\n"
                        "begin\n  x.V[-1] := 1.5;\n  y := x;\n  y.V[-1] := 4;\n  m[1][0] := 3;\n"
                        "  Writeln(Trunc(x.V[-1] * 2), ' ', Trunc(y.V[-1]), ' ', m[1][0], ' ', m[0][0]);\nend.",
                        "3 4 3 0\n"},
        StaticArrayCase{"TypedConstants",
                        "const P: array[1..3] of Integer = (4, 5, 6);\nQ: array[0..1] of Double = (0.5, 1);\n"
                        "begin\n  Writeln(P[1] + P[3], ' ', Trunc((Q[0] + Q[1]) * 2));\nend.",
                        "10 3\n"},
        StaticArrayCase{"CharactersAsIndexesAndElements",
                        "var c: array['a'..'z'] of Char; ch: Char;\n"
                        "begin\n  for ch := 'a' to 'z' do c[ch] := Chr(Ord(ch) - 32);\n  Writeln(c['a'], c['q'], c['z']);\nend.",
                        "AQZ\n"}),
    [](const ::testing::TestParamInfo<StaticArrayCase>& i) { return std::string(i.param.Name); });

// A const parameter's static array cannot be changed element by element.
TEST(UnboxedArrays, AConstStaticArrayParameterIsReadOnly) {
  // The assignment is refused at compile time, so nothing is executed. The same assignment to a
  // plain value parameter, in ValueParametersCopy, compiles and changes the procedure's copy.
  Script script;
  EXPECT_FALSE(script.Compile("type TA = array[0..1] of Integer;\n"
                              "procedure P(const a: TA);\nbegin\n  a[0] := 1;\nend;\nbegin\nend."));
}

// A static array of a million integers takes 8 bytes an element (boxed, 64).
TEST(UnboxedArrays, AStaticArrayOfIntegersTakesEightBytesAnElement) {
  Script script;
  std::string out;
  script.SetOutput([&](const std::string& s) { out += s; });
  int64_t grownKilobytes = -1;
  int64_t before = 0;
  // Measured from inside the program, after the loop has written every element and while the array
  // is still in use; a reading after Execute could miss memory already given back.
  script.AddFunction("procedure Measure", [&](HostCall&) { grownKilobytes = test::MemoryInUseKilobytes() - before; });
  ASSERT_TRUE(script.Compile("var a: array[0..1048575] of Integer; i: Integer;\n"
                             "begin\n  for i := 0 to 1048575 do a[i] := i;\n  Measure;\n  Writeln(a[1048575]);\nend."))
      << script.MessageText();
  // Taken after Compile, so the compiled program does not count as growth. Measure captured this
  // variable by reference and sees the value set here.
  before = test::MemoryInUseKilobytes();
  script.Execute();
  EXPECT_EQ(out, "1048575\n");
  // 1048576 elements of 8 bytes are 8192 KB. The limit of 24576 KB leaves room for other
  // allocations and still lies far below the 65536 KB of boxed elements.
  EXPECT_LT(grownKilobytes, 24 * 1024) << "boxed, the elements took 64 bytes each: 64 MB";
}

// The host gets a static array a script function returns as a boxed array
// with the array's low bound.
TEST(UnboxedArrays, AHostGetsAStaticArrayResultBoxed) {
  Script script;
  ASSERT_TRUE(script.Compile("type TA = array[3..5] of Integer;\n"
                             "function Squares: TA;\nvar i: Integer;\nbegin\n  for i := 3 to 5 do Result[i] := i * i;\nend;\n"
                             "begin\nend."))
      << script.MessageText();
  script.Execute();
  const Value result = script.Call("Squares", {});
  // Checked on its own before the elements, because the low bound is a field of AggObj and the
  // pointer is used right below.
  auto* a = dynamic_cast<AggObj*>(result.o.get());
  ASSERT_NE(a, nullptr);
  // The elements themselves are stored from position 0, so without low the host could not tell
  // that v[0] is the script's Result[3].
  EXPECT_EQ(a->low, 3);
  // The squares of 3, 4 and 5, in index order.
  EXPECT_EQ(Ints(result), (std::vector<int64_t>{9, 16, 25}));
}

}  // namespace
}  // namespace tessaron::scriptengine::testing
