/*
 * Checks the helpers that talk to the operating system: command line splitting, process and host
 * questions, atomic counters, resources, special folders, starting programs and heap tuning.
 * Expected values come from the system itself where they vary by machine, such as the host name
 * and thread id. Tests that change the environment put it back through EnvironmentGuard, because
 * variables belong to the whole process and would leak into later tests.
 */
#include "framework/SystemHelpers.h"

#include <gtest/gtest.h>
#include <malloc.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "interfaces/Exceptions.h"
#include "support/Sanitizers.h"
#include "support/TestSupport.h"

using namespace tessaron;
using tessaron::test::TTempDir;
using tessaron::test::WriteFileBytes;

namespace fs = std::filesystem;

namespace {

// One raw command line and the parameters it must split into.
struct CommandLineCase {
  const char* Line;
  std::vector<std::string> Parameters;
};

class SplitCommandLineTest : public ::testing::TestWithParam<CommandLineCase> {};

TEST_P(SplitCommandLineTest, Splits) { EXPECT_EQ(SplitCommandLine(GetParam().Line), GetParam().Parameters); }

// The C++ literals double each backslash. The case written a\\\\\"b c\" is really a, two
// backslashes, a quote, b c and a quote: the pair becomes one backslash and the quote opens a
// quoted stretch. An empty pair of quotes still gives a parameter, and quotes in the middle of a
// word join their content to it.
INSTANTIATE_TEST_SUITE_P(
    Cases, SplitCommandLineTest,
    ::testing::Values(
        CommandLineCase{"prog \"C:\\My Music\\x.mp3\" -mode db", {"prog", "C:\\My Music\\x.mp3", "-mode", "db"}},
        CommandLineCase{"  x\t y  ", {"x", "y"}}, CommandLineCase{"", {}},
        CommandLineCase{"a\\\\b", {"a\\\\b"}},         // backslashes not before a quote stay
        CommandLineCase{"a\\\\\"b c\"", {"a\\b c"}},   // 2n backslashes + quote: n, quote toggles
        CommandLineCase{"a\\\"b", {"a\"b"}},           // 2n+1: n and a literal quote
        CommandLineCase{"a\\\\\\\"b", {"a\\\"b"}},
        CommandLineCase{"\"\" x", {"", "x"}}, CommandLineCase{"ab\"c d\"e f", {"abc de", "f"}}));

// Index 0 and negative indexes give the program's full path, and an index past the last parameter
// gives an empty text instead of an error. The count leaves out the program itself.
TEST(CommandLine, ParametersOfThisProcess) {
  const std::string program = GetParamStr(0);
  EXPECT_TRUE(fs::path(program).is_absolute());
  EXPECT_TRUE(fs::exists(program));
  EXPECT_EQ(GetParamStr(-3), program);
  EXPECT_GE(GetParamCount(), 0);
  EXPECT_EQ(GetParamStr(GetParamCount() + 1), "");
}

TEST(System, Questions) {
  // Zeroed and filled to one byte less than its size, so the name ends with a NUL even if
  // gethostname had to cut it.
  char host[256] = {};
  gethostname(host, sizeof host - 1);
  EXPECT_EQ(GetComputerNameString(), host);  // not cut to 15 characters
  EXPECT_GT(GetAvailablePhysicalMemory(), 0u);
  EXPECT_EQ(GetCurrentThreadIDValue(), int64_t(gettid()));
  // Priorities run from 0 to 5; the values just outside on both sides must raise.
  const int priority = GetProcessPriority();
  EXPECT_GE(priority, 0);
  EXPECT_LE(priority, 5);
  EXPECT_THROW(SetProcessPriority(6), ERangeError);
  EXPECT_THROW(SetProcessPriority(-1), ERangeError);
  int major, minor, release, build;
  // Whether version data exists depends on how the test program was built, so both outcomes are
  // accepted. The first flag of GetVersionString adds the " Build n" suffix.
  if (GetApplicationVersion(major, minor, release, build)) {
    EXPECT_EQ(GetVersionString(false, false), std::to_string(major) + "." + std::to_string(minor));
    EXPECT_EQ(GetVersionString(true, true), GetVersionString(false, true) + " Build " + std::to_string(build));
  } else {
    EXPECT_EQ(GetVersionString(true, true), "???");
  }
}

TEST(System, InterlockedCounters) {
  int32_t counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 10000; ++i) {
        // Two steps up and one down give a net 1 per pass, so 4 threads of 10000 passes end at
        // 40000. Lost updates from a plain read and write would very likely miss that number.
        InterlockedIncrementRef(counter);
        InterlockedIncrementRef(counter);
        InterlockedDecrementRef(counter);
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter, 40000);
  // Both calls return the value after the change, which a reference count needs to notice reaching
  // zero.
  EXPECT_EQ(InterlockedIncrementRef(counter), 40001);
  EXPECT_EQ(InterlockedDecrementRef(counter), 40000);
}

TEST(System, Resources) {
  RegisterResource("Schema20", "SQL", "CREATE TABLE x;");
  // Resource name and type are both looked up without regard to case.
  EXPECT_EQ(ReadResourceText("SCHEMA20", "sql"), "CREATE TABLE x;");
  EXPECT_THROW(ReadResourceText("Schema21", "SQL"), EInOutError);
}

// Remembers one environment variable and restores it when the scope ends, also when a failed
// assertion leaves the test early.
class EnvironmentGuard {
 public:
  explicit EnvironmentGuard(const char* iName) : fName(iName) {
    // The value is copied because a later setenv may invalidate the pointer from getenv.
    if (const char* v = std::getenv(iName)) fSaved = v, fHad = true;
  }
  ~EnvironmentGuard() {
    if (fHad)
      setenv(fName, fSaved.c_str(), 1);
    else
      unsetenv(fName);
  }

 private:
  // Holds only the pointer, so the name must outlive the guard; string literals do.
  const char* fName;
  std::string fSaved;
  // Tells a variable that was unset from one set to an empty text, since the two are restored
  // differently.
  bool fHad = false;
};

TEST(SpecialFolders, FollowXdg) {
  TTempDir dir;
  EnvironmentGuard home("HOME"), data("XDG_DATA_HOME"), config("XDG_CONFIG_HOME");
  setenv("HOME", dir.Path().c_str(), 1);
  // The slash at the end is there on purpose: the folder must come back without it.
  setenv("XDG_DATA_HOME", (dir / "data/").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
  fs::create_directories(dir / "config");
  // Only the music folder is listed, with $HOME to be expanded. Documents has no entry, so it
  // falls back to a folder of that name below HOME.
  WriteFileBytes(dir / "config/user-dirs.dirs", "# comment\nXDG_MUSIC_DIR=\"$HOME/Musik\"\n");
  EXPECT_EQ(GetCommonAppDataFolder(), dir / "data");
  EXPECT_EQ(GetSpecialFolder(sfAppData), dir / "config");
  EXPECT_EQ(GetSpecialFolder(sfMyMusic), dir / "Musik");
  EXPECT_EQ(GetSpecialFolder(sfPersonal), dir / "Documents");
  EXPECT_EQ(GetSpecialFolder(sfProfile), dir.Path().string());
  EXPECT_EQ(GetSpecialFolder(9999), "");
  unsetenv("XDG_DATA_HOME");
  EXPECT_EQ(GetCommonAppDataFolder(), dir / ".local/share");
  setenv("XDG_DATA_HOME", "relative/data", 1);  // not an absolute path: ignored
  EXPECT_EQ(GetCommonAppDataFolder(), dir / ".local/share");
}

TEST(ShellOpen, RunsAProgramWithItsParametersWithoutAShell) {
  TTempDir dir;
  const std::string script = dir / "touch-it";
  WriteFileBytes(script, "#!/bin/sh\nprintf '%s|' \"$@\" > \"$1.out\"\n");
  fs::permissions(script, fs::perms::owner_all);
  // A shell would split this name at the blank and the semicolon and run x. It must reach the
  // script as one argument, with just the quotes of the parameter text removed.
  const std::string marker = dir / "a b;$(x)";
  ASSERT_TRUE(ShellOpen(script, "\"" + marker + "\" second"));
  const std::string out = marker + ".out";
  // The program runs on its own; give it ample time on a loaded machine.
  for (int i = 0; i < 1000 && test::ReadFileBytes(out).empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(test::ReadFileBytes(out), marker + "|second|");
  EXPECT_FALSE(ShellOpen(""));
}

// 8 MB in blocks of 8 KB, made and freed twice: the second time reuses the
// heap of the first instead of asking the system again.
TEST(KeepFreedHeapMemory, FreedBlocksStayWithTheHeap) {
  // The blocks of 8 KB lie well below glibc's usual limit for separate mappings, so they come from
  // the heap that mallinfo2().arena measures.
  if (TESSARON_TEST_SANITIZED) GTEST_SKIP() << "the sanitizer's allocator keeps its own heap";
  KeepFreedHeapMemory();
  size_t heapBefore = 0;
  for (int round = 0; round < 2; ++round) {
    std::vector<std::unique_ptr<char[]>> blocks;
    for (int i = 0; i < 1024; ++i) {
      blocks.emplace_back(new char[8192]);
      blocks.back()[0] = char(i);
    }
    const size_t heapInUse = mallinfo2().arena;
    if (round == 0) heapBefore = heapInUse;
    blocks.clear();
    // Still there after the free (the top of the heap was not cut back).
    EXPECT_GE(mallinfo2().arena + 1024 * 1024, heapInUse) << "round " << round;
  }
  EXPECT_LE(mallinfo2().arena, heapBefore + 1024 * 1024);
}

}  // namespace
