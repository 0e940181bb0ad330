// Arrays of simple types are kept unboxed inside the engine, but a host
// hands them in and gets them back as boxed values (AggObj), as before.
#include <gtest/gtest.h>

#include "scriptengine/ScriptHost.h"

namespace tessaron::scriptengine::testing {
namespace {

Value BoxedInts(std::initializer_list<int64_t> iValues) {
  auto a = std::make_shared<AggObj>();
  for (int64_t v : iValues) a->v.push_back(Value::Int(v));
  Value r;
  r.k = VK::Obj;
  r.o = std::move(a);
  return r;
}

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
  EXPECT_EQ(Ints(script.Call("Doubled", {BoxedInts({1, 2, 3})})), (std::vector<int64_t>{2, 4, 6}));
}

}  // namespace
}  // namespace tessaron::scriptengine::testing
