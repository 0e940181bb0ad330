// The built program, run as a user runs it: folders, start-up settings,
// the mode-not-available message and exit codes.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <utility>

#include "framework/SystemHelpers.h"
#include "ProgramSpawn.h"
#include "support/TestSupport.h"

extern char** environ;

namespace tessaron {
namespace {

namespace fs = std::filesystem;

struct TResult {
  int ExitCode = -1;
  std::string Output;  // standard output and standard error
};

// Runs iProgram with iArguments, the environment changed by iEnvironment.
TResult RunChild(const std::string& iProgram, const std::vector<std::string>& iArguments, const fs::path& iOutputFile,
            const std::map<std::string, std::string>& iEnvironment = {}) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    if (!iEnvironment.count(entry.substr(0, entry.find('=')))) env.push_back(entry);
  }
  for (const auto& [name, value] : iEnvironment) env.push_back(name + "=" + value);
  TResult result;
  const pid_t pid = test::SpawnWithOutput(iProgram, iArguments, std::move(env), iOutputFile);
  if (pid < 0) return result;
  int status = 0;
  waitpid(pid, &status, 0);
  result.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.Output = test::ReadFileBytes(iOutputFile);
  return result;
}

const std::string NotAvailable = "Mode \"nosuchmode\" is not available in this version or edition.";

class EndToEndTest : public ::testing::Test {
 protected:
  TResult RunProgram(const std::vector<std::string>& iArguments, const std::map<std::string, std::string>& iEnv = {},
                     const std::string& iProgram = TESSARON_EXECUTABLE) {
    return RunChild(iProgram, iArguments, dir.Path() / "output.txt", iEnv);
  }
  // The program in a folder of its own: a hard link, which the program sees
  // as its own path, or a copy where the folders are on different file
  // systems (the sanitizer build's program is a few hundred megabytes).
  std::string CopyProgram(const std::string& iFolder) {
    fs::create_directories(dir.Path() / iFolder);
    fs::path copy = dir.Path() / iFolder / "tessaron";
    std::error_code linkError;
    fs::create_hard_link(TESSARON_EXECUTABLE, copy, linkError);
    if (linkError) fs::copy_file(TESSARON_EXECUTABLE, copy);
    return copy.string();
  }
  test::TTempDir dir;
};

TEST_F(EndToEndTest, AnUnknownModeCreatesTheFoldersLogsAndFails) {
  const std::string root = dir / "root";
  TResult result = RunProgram({"-rootfolder", root, "-mode", "nosuchmode"});
  EXPECT_NE(result.ExitCode, 0);
  EXPECT_EQ(result.Output, NotAvailable + "\n");
  EXPECT_TRUE(fs::is_directory(root + "/config"));

  // With a system log file configured, the message is its last line.
  const std::string log = dir / "system.log";
  test::WriteFileBytes(root + "/config/Tessaron.ini", "[SystemLogFile]\nFilename=" + log + "\n");
  result = RunProgram({"-rootfolder", root, "-mode", "nosuchmode", "some.qxp"});
  EXPECT_NE(result.ExitCode, 0);
  std::string lines = test::ReadFileBytes(log);
  EXPECT_NE(lines.find("\tStatus\tLoading module Core...\r\n"), std::string::npos) << lines;
  EXPECT_NE(lines.find("\tError\t" + NotAvailable + "\r\n"), std::string::npos) << lines;
}

// The program answers --version, and starts without FFmpeg's libraries and
// the many they load: they are opened when something is first decoded.
TEST_F(EndToEndTest, TheVersionAnswersAndFFmpegIsLoadedOnFirstUse) {
  TResult version = RunProgram({"--version"});
  EXPECT_EQ(version.ExitCode, 0);
  EXPECT_EQ(version.Output.rfind("Tessaron ", 0), 0u) << version.Output;
  // The dynamic loader lists what it loads before main, and stops there.
  TResult loaded = RunProgram({"--version"}, {{"LD_TRACE_LOADED_OBJECTS", "1"}});
  EXPECT_EQ(loaded.ExitCode, 0) << loaded.Output;
  EXPECT_NE(loaded.Output.find("libQt6Core"), std::string::npos) << loaded.Output;
  for (const char* library : {"libavformat", "libavcodec", "libavutil", "libswresample"})
    EXPECT_EQ(loaded.Output.find(library), std::string::npos) << library << " in:\n" << loaded.Output;
}

TEST_F(EndToEndTest, WithoutAModeThePlayoutWindowIsTheOneToOpen) {
  // Without a display the playout window says so: that mode was chosen.
  TResult result = RunProgram({"-rootfolder", dir / "root"}, {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}, {"QT_QPA_PLATFORM", ""}});
  EXPECT_EQ(result.ExitCode, 1);
  EXPECT_NE(result.Output.find("WAYLAND_DISPLAY"), std::string::npos) << result.Output;
  EXPECT_EQ(result.Output.find("is not available"), std::string::npos) << result.Output;
}

TEST_F(EndToEndTest, TheStartUpSettingsBesideTheProgramNameTheRootFolder) {
  const std::string program = CopyProgram("bin");
  test::WriteFileBytes(dir.Path() / "bin/LocalSettings.ini",
                       "[All]\r\nRootFolder=" + (dir / "stations") + "/$HOSTNAME\r\n");
  TResult result = RunProgram({"-mode", "nosuchmode"}, {}, program);
  EXPECT_EQ(result.Output, NotAvailable + "\n");
  EXPECT_TRUE(fs::is_directory(dir.Path() / "stations" / GetComputerNameString() / "config"));
  // The command line wins over the setting.
  RunProgram({"-rootfolder", dir / "cmd", "-mode", "nosuchmode"}, {}, program);
  EXPECT_TRUE(fs::is_directory(dir.Path() / "cmd/config"));
}

TEST_F(EndToEndTest, TheDefaultRootFolderIsInTheUsersDataFolder) {
  const std::string program = CopyProgram("plain");
  RunProgram({"-mode", "nosuchmode"}, {{"XDG_DATA_HOME", dir / "xdg"}}, program);
  EXPECT_TRUE(fs::is_directory(dir.Path() / "xdg/Vantor PELLADO" / GetVersionString(false, false) / "config"));
  // A "config" folder beside the program makes the program's folder the root.
  fs::create_directories(dir.Path() / "portable/config");
  const std::string portable = CopyProgram("portable");
  RunProgram({"-mode", "nosuchmode"}, {{"XDG_DATA_HOME", dir / "xdg2"}}, portable);
  EXPECT_FALSE(fs::exists(dir.Path() / "xdg2"));
}

TEST_F(EndToEndTest, ARootFolderThatCannotBeCreatedIsFatal) {
  test::WriteFileBytes(dir.Path() / "file", "x");
  const std::string root = dir / "file/root";
  TResult result = RunProgram({"-rootfolder", root, "-mode", "nosuchmode"});
  EXPECT_EQ(result.ExitCode, 1);
  EXPECT_EQ(result.Output, "Fatal: Unable to create root folder " + root + "/\n");
}

TEST_F(EndToEndTest, SleepWaitsBeforeAnythingElse) {
  auto start = std::chrono::steady_clock::now();
  TResult result = RunProgram({"-sleep", "1", "-rootfolder", dir / "root", "-mode", "nosuchmode"});
  auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(result.Output, NotAvailable + "\n");
  EXPECT_GE(elapsed, std::chrono::milliseconds(950));
}

}  // namespace
}  // namespace tessaron
