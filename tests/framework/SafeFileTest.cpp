// The one file writer: links followed, mode kept, leftovers of a crashed
// writer removed, failures leaving the old file and no temporary file.
#include "framework/SafeFile.h"

#include <gtest/gtest.h>

#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "interfaces/Exceptions.h"
#include "support/DiskFaults.h"
#include "support/TestSupport.h"

using namespace tessaron;
using tessaron::test::ReadFileBytes;
using tessaron::test::TTempDir;
using tessaron::test::WriteFileBytes;

namespace fs = std::filesystem;

namespace {

mode_t ModeOf(const std::string& iPath) {
  struct stat st;
  EXPECT_EQ(::stat(iPath.c_str(), &st), 0) << iPath;
  return st.st_mode & 07777;
}

std::vector<std::string> Entries(const TTempDir& iDir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(iDir.Path())) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(WriteFileSafely, ReplacesTheContentAndLeavesNoTemporaryFile) {
  TTempDir dir;
  WriteFileSafely(dir / "list.qxp", "first");
  EXPECT_EQ(ReadFileBytes(dir / "list.qxp"), "first");
  WriteFileSafely(dir / "list.qxp", "second, longer");
  WriteFileSafely(dir / "list.qxp", "3");
  EXPECT_EQ(ReadFileBytes(dir / "list.qxp"), "3");
  EXPECT_EQ(Entries(dir), std::vector<std::string>{"list.qxp"});
}

TEST(WriteFileSafely, NewFileGetsTheUsualModeAndAnExistingFileKeepsItsMode) {
  TTempDir dir;
  mode_t mask = ::umask(022);
  ::umask(mask);
  WriteFileSafely(dir / "new.ini", "x");
  EXPECT_EQ(ModeOf(dir / "new.ini"), 0666 & ~mask);
  for (mode_t mode : {mode_t(0660), mode_t(0600), mode_t(0640), mode_t(0755)}) {
    ASSERT_EQ(::chmod((dir / "new.ini").c_str(), mode), 0);
    WriteFileSafely(dir / "new.ini", "y");
    EXPECT_EQ(ModeOf(dir / "new.ini"), mode) << std::oct << mode;
  }
}

TEST(WriteFileSafely, ASecretFileIsTheOwnersAloneFromItsFirstByteOnEveryWrite) {
  TTempDir dir;
  const mode_t mask = ::umask(0);
  fs::create_directories(dir.Path() / "shared");
  fs::create_symlink("shared/linked.ini", dir.Path() / "linked.ini");
  DeclareSecretFile(dir / "new.ini");
  DeclareSecretFile(dir / "old.ini");
  DeclareSecretFile(dir / "linked.ini");
  WriteFileBytes(dir / "old.ini", "old");
  ::chmod((dir / "old.ini").c_str(), 0666);
  for (const char* name : {"new.ini", "old.ini", "linked.ini"}) {
    SCOPED_TRACE(name);
    for (int round = 0; round < 2; ++round) {
      WriteFileSafely(dir / name, [&](TSafeFileSink& oSink) {
        // The temporary file, while the secret goes in.
        for (const auto& entry : fs::recursive_directory_iterator(dir.Path()))
          if (entry.path().filename().string().find(".~") != std::string::npos) {
            EXPECT_EQ(ModeOf(entry.path().string()), 0600u) << entry.path();
          }
        oSink.Write("Password=secret");
      });
      EXPECT_EQ(ModeOf(dir / name), 0600u);
    }
  }
  EXPECT_TRUE(fs::is_symlink(dir.Path() / "linked.ini"));
  EXPECT_EQ(ModeOf(dir / "shared/linked.ini"), 0600u);
  // Others keep their mode.
  WriteFileSafely(dir / "plain.ini", "x");
  EXPECT_EQ(ModeOf(dir / "plain.ini"), 0666u);
  ::umask(mask);
}

// Links: the link stays a link and its target (through every hop, relative
// targets from the link's folder) gets the content.
TEST(WriteFileSafely, WritesThroughSymbolicLinks) {
  TTempDir dir;
  fs::create_directories(dir.Path() / "shared");
  fs::create_directories(dir.Path() / "station");
  WriteFileBytes(dir / "shared/real.ini", "old");
  ::chmod((dir / "shared/real.ini").c_str(), 0660);
  fs::create_symlink("../shared/real.ini", dir.Path() / "station/relative.ini");
  fs::create_symlink(dir.Path() / "station/relative.ini", dir.Path() / "absolute.ini");
  fs::create_symlink("shared/not-yet.ini", dir.Path() / "dangling.ini");

  struct TCase {
    std::string Link, Target, Content;
  };
  for (const TCase& c : std::vector<TCase>{{"station/relative.ini", "shared/real.ini", "one hop"},
                                           {"absolute.ini", "shared/real.ini", "two hops"},
                                           {"dangling.ini", "shared/not-yet.ini", "created"}}) {
    WriteFileSafely(dir / c.Link, c.Content);
    EXPECT_TRUE(fs::is_symlink(dir.Path() / c.Link)) << c.Link;
    EXPECT_EQ(ReadFileBytes(dir / c.Target), c.Content) << c.Link;
  }
  EXPECT_EQ(ModeOf(dir / "shared/real.ini"), 0660);
  EXPECT_EQ(Entries(dir), (std::vector<std::string>{"absolute.ini", "dangling.ini", "shared", "station"}));
}

TEST(WriteFileSafely, FailureKeepsTheOldFileAndLeavesNoTemporaryFile) {
  TTempDir dir;
  fs::create_directories(dir.Path() / "folder.qxp");
  EXPECT_THROW(WriteFileSafely(dir / "folder.qxp", "x"), EInOutError);
  try {
    WriteFileSafely(dir / "missing/list.qxp", "x");
    FAIL() << "no error";
  } catch (const EInOutError& e) {
    EXPECT_NE(std::string(e.what()).find("Cannot write file \"" + (dir / "missing/list.qxp") + "\""), std::string::npos)
        << e.what();
  }
  if (::geteuid() != 0) {  // root writes into read-only folders
    WriteFileBytes(dir / "ro/list.qxp", "old");
    ::chmod((dir / "ro").c_str(), 0555);
    EXPECT_THROW(WriteFileSafely(dir / "ro/list.qxp", "new"), EInOutError);
    ::chmod((dir / "ro").c_str(), 0755);
    EXPECT_EQ(ReadFileBytes(dir / "ro/list.qxp"), "old");
  }
  EXPECT_THROW(WriteFileSafely("", "x"), EInOutError);
}

// Written in pieces: the pieces make the file; a producer that fails midway
// leaves the old file and no temporary file, and its error is passed on.
TEST(WriteFileSafely, PiecesMakeTheFileAndAFailingProducerChangesNothing) {
  TTempDir dir;
  WriteFileSafely(dir / "list.qxp", [](TSafeFileSink& ioSink) {
    ioSink.Write("one, ");
    ioSink.Write("");
    ioSink.Write(std::string(100000, 'x'));
  });
  EXPECT_EQ(ReadFileBytes(dir / "list.qxp"), "one, " + std::string(100000, 'x'));
  EXPECT_THROW(WriteFileSafely(dir / "list.qxp",
                               [](TSafeFileSink& ioSink) {
                                 ioSink.Write("half of it");
                                 throw EInOutError("the producer failed");
                               }),
               EInOutError);
  EXPECT_EQ(ReadFileBytes(dir / "list.qxp"), "one, " + std::string(100000, 'x'));
  EXPECT_EQ(Entries(dir), std::vector<std::string>{"list.qxp"});
}

// A copy replaces its target whole; a source that is missing or cannot be
// read (a folder) leaves the target as it was and no temporary file.
TEST(CopyFileSafely, TheCopyReplacesTheTargetWholeOrNotAtAll) {
  TTempDir dir;
  std::string song(300000, '\0');
  for (size_t i = 0; i < song.size(); ++i) song[i] = char(i * 7 % 251);
  WriteFileBytes(dir / "song.wav", song);
  WriteFileBytes(dir / "copy.wav", "old copy");
  CopyFileSafely(dir / "song.wav", dir / "copy.wav");
  EXPECT_EQ(ReadFileBytes(dir / "copy.wav"), song);
  WriteFileBytes(dir / "copy.wav", "old copy");
  fs::create_directories(dir.Path() / "folder.wav");
  for (const std::string& source : {dir / "missing.wav", dir / "folder.wav"}) {
    EXPECT_THROW(CopyFileSafely(source, dir / "copy.wav"), EInOutError) << source;
    EXPECT_EQ(ReadFileBytes(dir / "copy.wav"), "old copy") << source;
  }
  std::vector<std::string> names = Entries(dir);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"copy.wav", "folder.wav", "song.wav"}));
}

// A temporary file whose writer crashed goes with the next save of that
// file; one still being written (locked), another file's, and our own
// process's are kept.
TEST(WriteFileSafely, NextSaveRemovesTheLeftoverOfACrashedWriter) {
  TTempDir dir;
  WriteFileBytes(dir / "list.qxp", "old");
  const std::string prefix = SafeFileTempPrefix(dir / "list.qxp");
  EXPECT_EQ(prefix, dir / ".list.qxp.~");

  // A writer that died after creating its temporary file.
  pid_t child = ::fork();
  if (child == 0) {
    int fd = ::open((prefix + std::to_string(::getpid()) + ".crash").c_str(), O_WRONLY | O_CREAT, 0600);
    (void)::write(fd, "half", 4);
    ::_exit(0);
  }
  ASSERT_GT(child, 0);
  int status = 0;
  ::waitpid(child, &status, 0);
  const std::string crashed = prefix + std::to_string(child) + ".crash";
  ASSERT_TRUE(fs::exists(crashed));

  // A file whose process number is gone but that someone holds locked (a
  // writer in another process namespace), and one of ours.
  const std::string busy = prefix + std::to_string(child) + ".busy";
  WriteFileBytes(busy, "busy");
  int busyFd = ::open(busy.c_str(), O_RDONLY);
  ASSERT_EQ(::flock(busyFd, LOCK_EX), 0);
  const std::string ours = prefix + std::to_string(::getpid()) + ".ours";
  WriteFileBytes(ours, "ours");
  // Ours too by its number, but left two minutes ago by an earlier process
  // of that number (before a restart of the computer).
  const std::string oursBefore = prefix + std::to_string(::getpid()) + ".before";
  WriteFileBytes(oursBefore, "before the restart");
  fs::last_write_time(oursBefore, fs::file_time_type::clock::now() - std::chrono::minutes(2));
  const std::string other = dir / ".other.qxp.~" + std::to_string(child) + ".crash";
  WriteFileBytes(other, "other file's");

  WriteFileSafely(dir / "list.qxp", "new");
  EXPECT_EQ(ReadFileBytes(dir / "list.qxp"), "new");
  EXPECT_FALSE(fs::exists(crashed));
  EXPECT_TRUE(fs::exists(busy));
  EXPECT_TRUE(fs::exists(ours));
  EXPECT_FALSE(fs::exists(oursBefore));
  EXPECT_TRUE(fs::exists(other));
  ::close(busyFd);
}

// Two writers of one file: every state a reader sees is one whole version.
TEST(WriteFileSafely, ConcurrentSavesLeaveOneWholeVersion) {
  TTempDir dir;
  const std::string a(100000, 'a'), b(70000, 'b');
  WriteFileSafely(dir / "f", a);
  std::atomic<bool> stop{false};
  int mixed = 0;
  std::thread reader([&] {
    while (!stop) {
      std::string now = ReadFileBytes(dir / "f");
      if (now != a && now != b) ++mixed;
    }
  });
  std::thread one([&] {
    for (int i = 0; i < 300; ++i) WriteFileSafely(dir / "f", a);
  });
  std::thread two([&] {
    for (int i = 0; i < 300; ++i) WriteFileSafely(dir / "f", b);
  });
  one.join();
  two.join();
  stop = true;
  reader.join();
  EXPECT_EQ(mixed, 0);
  EXPECT_EQ(Entries(dir), std::vector<std::string>{"f"});
}

}  // namespace

// A file that another writer fills by its name (an encoder program): the
// reserved temporary file is a safe writer's, so a save of the same file
// meanwhile leaves it alone; it takes the target's place when complete and
// goes when the producer fails.
// A group whose one file may not be replaced changes none: files replaced
// before it (one through a link, one with a mode of its own) get their old
// content and mode back, new files go again, no temporary file stays; what
// a reader held open is the old file throughout.
TEST(WriteFilesSafely, AFileThatCannotBeReplacedLeavesEveryFileAsItWas) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a file immutable";
  TTempDir dir;
  fs::create_directories(dir.Path() / "real");
  WriteFileBytes(dir / "real/Tessaron.ini", "PlaylistCount=2");
  fs::create_symlink("real", dir.Path() / "config");
  WriteFileBytes(dir / "real/passwords.ini", "Config=old");
  ::chmod((dir / "real/passwords.ini").c_str(), 0600);
  WriteFileBytes(dir / "real/gui.ini", "gui");
  test::TImmutableFile locked(dir.Path() / "real/gui.ini");
  if (!locked.Set()) GTEST_SKIP() << "the file system cannot make a file immutable";
  const int reader = ::open((dir / "real/Tessaron.ini").c_str(), O_RDONLY);
  try {
    WriteFilesSafely({{dir / "config/Tessaron.ini", "PlaylistCount=3"},
                      {dir / "config/passwords.ini", "Config=new"},
                      {dir / "config/bass.ini", "new"},
                      {dir / "config/gui.ini", "changed"},
                      {dir / "config/serial.ini", "new"}});
    FAIL() << "no error";
  } catch (const EInOutError& e) {
    EXPECT_NE(std::string(e.what()).find("gui.ini"), std::string::npos) << e.what();
  }
  EXPECT_EQ(ReadFileBytes(dir / "config/Tessaron.ini"), "PlaylistCount=2");
  EXPECT_EQ(ReadFileBytes(dir / "config/passwords.ini"), "Config=old");
  EXPECT_EQ(ModeOf(dir / "config/passwords.ini"), 0600);
  EXPECT_EQ(ReadFileBytes(dir / "config/gui.ini"), "gui");
  EXPECT_TRUE(fs::is_symlink(dir.Path() / "config"));
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir.Path() / "real")) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Tessaron.ini", "gui.ini", "passwords.ini"}));
  char held[32] = {};
  EXPECT_EQ(::pread(reader, held, sizeof held - 1, 0), 15);
  EXPECT_STREQ(held, "PlaylistCount=2");
  ::close(reader);
}

// The group in place: each file new, the modes of existing files kept, a
// new file that holds secrets made 0600, nothing else left behind.
TEST(WriteFilesSafely, TheWholeGroupTakesItsPlaceWithItsModes) {
  TTempDir dir;
  WriteFileBytes(dir / "shared.ini", "old");
  ::chmod((dir / "shared.ini").c_str(), 0664);
  DeclareSecretFile(dir / "passwords.ini");
  WriteFilesSafely({{dir / "shared.ini", "new shared"}, {dir / "passwords.ini", "secret"}, {dir / "plain.ini", "p"}});
  EXPECT_EQ(ReadFileBytes(dir / "shared.ini"), "new shared");
  EXPECT_EQ(ModeOf(dir / "shared.ini"), 0664);
  EXPECT_EQ(ReadFileBytes(dir / "passwords.ini"), "secret");
  EXPECT_EQ(ModeOf(dir / "passwords.ini"), 0600);
  EXPECT_EQ(ModeOf(dir / "plain.ini") & 0600, 0600);
  EXPECT_EQ(Entries(dir), (std::vector<std::string>{"passwords.ini", "plain.ini", "shared.ini"}));
}

TEST(WriteFileByName, AFileWrittenByNameTakesItsPlaceOnlyWhenComplete) {
  TTempDir dir;
  const std::string target = dir / "mix.wav";
  WriteFileBytes(target, "old");
  std::string reserved;
  WriteFileByName(target, [&](const std::string& iPath) {
    reserved = iPath;
    EXPECT_EQ(fs::path(iPath).parent_path(), fs::path(dir.Path()));
    EXPECT_EQ(fs::path(iPath).filename().string().rfind(".mix.wav.~" + std::to_string(::getpid()) + ".", 0), 0u);
    EXPECT_TRUE(fs::exists(iPath));  // reserved before the producer runs
    // Another save of the same name while this one writes keeps it.
    WriteFileSafely(target, std::string("between"));
    EXPECT_TRUE(fs::exists(iPath));
    // Written the way a program writes a file it was given by name.
    const int fd = ::open(iPath.c_str(), O_WRONLY | O_TRUNC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "new", 3), 3);
    ::close(fd);
  });
  EXPECT_EQ(ReadFileBytes(target), "new");
  EXPECT_FALSE(fs::exists(reserved));
  EXPECT_EQ(Entries(dir), std::vector<std::string>{"mix.wav"});

  EXPECT_THROW(WriteFileByName(target,
                               [&](const std::string& iPath) {
                                 WriteFileBytes(iPath, "half");
                                 throw EInOutError("the encoder ended early");
                               }),
               EInOutError);
  EXPECT_EQ(ReadFileBytes(target), "new");
  EXPECT_EQ(Entries(dir), std::vector<std::string>{"mix.wav"});
}

// A recording cut off by the end of its process keeps what was written: it
// takes its own name (or a recovered one beside a file of that name), after
// its header is mended, also when its writer's number runs again; live
// writers' files, our own process's new ones and empty ones stay where they
// are.
TEST(RecoverInterruptedFiles, ARecordingCutOffByACrashTakesItsName) {
  TTempDir dir;
  // Writers that died while filling their files.
  pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ASSERT_GT(child, 0);
  int status = 0;
  ::waitpid(child, &status, 0);
  const std::string dead = std::to_string(child);
  WriteFileBytes(SafeFileTempPrefix(dir / "2026-12-14 13-00.mp3") + dead + ".a", "frames");
  WriteFileBytes(SafeFileTempPrefix(dir / "taken.wav") + dead + ".b", "half a take");
  WriteFileBytes(dir / "taken.wav", "a finished take");
  WriteFileBytes(SafeFileTempPrefix(dir / "empty.mp3") + dead + ".c", "");
  // A live writer in another process namespace (its number is gone, its lock
  // is held), and a writer of this process.
  const std::string busy = SafeFileTempPrefix(dir / "busy.mp3") + dead + ".d";
  WriteFileBytes(busy, "busy");
  const int busyFd = ::open(busy.c_str(), O_RDONLY);
  ASSERT_EQ(::flock(busyFd, LOCK_EX), 0);
  const std::string ours = SafeFileTempPrefix(dir / "ours.mp3") + std::to_string(::getpid()) + ".e";
  WriteFileBytes(ours, "ours");
  // Writers whose numbers run now (this process, its parent: after a
  // restart of the computer), unlocked, not written for two minutes.
  for (const std::string& before : {SafeFileTempPrefix(dir / "reused.mp3") + std::to_string(::getppid()) + ".f",
                                    SafeFileTempPrefix(dir / "ours before.mp3") + std::to_string(::getpid()) + ".g"}) {
    WriteFileBytes(before, "before the restart");
    fs::last_write_time(before, fs::file_time_type::clock::now() - std::chrono::minutes(2));
  }

  std::vector<std::string> repaired;
  std::vector<std::string> recovered =
      RecoverInterruptedFiles(dir.Path().string(), [&](const std::string& iPath) { repaired.push_back(iPath); });
  std::sort(recovered.begin(), recovered.end());
  EXPECT_EQ(recovered, (std::vector<std::string>{dir / "2026-12-14 13-00.mp3", dir / "ours before.mp3",
                                                 dir / "reused.mp3", dir / "taken (recovered).wav"}));
  EXPECT_EQ(repaired.size(), 4u);
  EXPECT_EQ(ReadFileBytes(dir / "reused.mp3"), "before the restart");
  EXPECT_EQ(ReadFileBytes(dir / "2026-12-14 13-00.mp3"), "frames");
  EXPECT_EQ(ReadFileBytes(dir / "taken (recovered).wav"), "half a take");
  EXPECT_EQ(ReadFileBytes(dir / "taken.wav"), "a finished take");
  EXPECT_TRUE(fs::exists(busy));
  EXPECT_TRUE(fs::exists(ours));
  // Nothing is recovered twice; a missing folder has nothing to recover.
  EXPECT_TRUE(RecoverInterruptedFiles(dir.Path().string()).empty());
  EXPECT_TRUE(RecoverInterruptedFiles(dir / "missing").empty());
  // The live writer's file once it lets go is one of a writer that is gone.
  ::close(busyFd);
  EXPECT_EQ(RecoverInterruptedFiles(dir.Path().string()), std::vector<std::string>{dir / "busy.mp3"});
}
