// Every script of the corpus runs and writes exactly its expected output
// (compile messages and run-time errors are part of the output).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "scriptengine/ScriptHost.h"

namespace tessaron::scriptengine::testing {
namespace {

namespace fs = std::filesystem;

// Turns each .pas file of the corpus directory into a test of its own. The names are collected
// when the tests are registered; each script is then compiled and run with the test bindings, and
// all it writes, errors included, gathers in one string. That string must equal the .out file byte
// for byte, so files are read in binary mode.
std::string ReadAll(const fs::path& iPath) {
  std::ifstream in(iPath, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> CorpusScripts() {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(TESSARON_SCRIPT_CORPUS))
    if (e.path().extension() == ".pas") names.push_back(e.path().stem().string());
  // Directory order is unspecified; sorting keeps the test order stable.
  std::sort(names.begin(), names.end());
  return names;
}

std::string RunCorpusScript(const std::string& iName) {
  const fs::path dir = TESSARON_SCRIPT_CORPUS;
  std::string output;
  Script script;
  AddTestBindings(script, output);
  script.Define("TESSARON");
  script.SetIncludeHandler([dir](const std::string& iName, std::string& oFull, std::string& oText) {
    fs::path p = dir / "include" / iName;
    // Returning false makes a missing include a compile error of the script.
    if (!fs::is_regular_file(p)) return false;
    oFull = p.string();
    oText = ReadAll(p);
    return true;
  });
  if (!script.Compile(ReadAll(dir / (iName + ".pas")))) {
    for (const CompileMessage& m : script.Messages()) output += m.ToString() + "\n";
    return output;
  }
  try {
    script.Execute();
  } catch (const RuntimeError& e) {
    // Appended, so output written before the error is kept.
    output += std::string(e.what()) + "\n";
  }
  return output;
}

class ScriptCorpus : public ::testing::TestWithParam<std::string> {};

TEST_P(ScriptCorpus, WritesItsExpectedOutput) {
  const fs::path expected = fs::path(TESSARON_SCRIPT_CORPUS) / (GetParam() + ".out");
  const std::string actual = RunCorpusScript(GetParam());
  if (!fs::exists(expected)) {
    // A new script: its output is written beside it for review.
    std::ofstream(fs::path(TESSARON_SCRIPT_CORPUS) / (GetParam() + ".actual"), std::ios::binary) << actual;
    FAIL() << "no expected output " << expected;
  }
  EXPECT_EQ(actual, ReadAll(expected));
}

// Script names become test names and may therefore hold just letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Corpus, ScriptCorpus, ::testing::ValuesIn(CorpusScripts()),
                         [](const ::testing::TestParamInfo<std::string>& i) { return i.param; });

}  // namespace
}  // namespace tessaron::scriptengine::testing
