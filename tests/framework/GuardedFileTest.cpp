// File reads through the guard: what a regular file gives, what is refused
// at once, and a file whose open hangs (a named pipe nobody writes into,
// standing in for a share that stopped answering), given up after the
// time-out while the thread that waits in the kernel ends by itself later.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <sys/syscall.h>

#include "framework/GuardedFile.h"
#include "support/HungFiles.h"
#include "support/TestSupport.h"

using namespace tessaron;
using namespace tessaron::test;

namespace {

// The thread ids of the guard's threads of this process now (they carry the
// name "FileRead").
std::set<std::string> GuardThreads() {
  std::set<std::string> threads;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task", error)) {
    std::ifstream comm(entry.path() / "comm");
    std::string name;
    if (std::getline(comm, name) && name == "FileRead") threads.insert(entry.path().filename().string());
  }
  return threads;
}

// Whether the guard thread iThread (an id of /proc/self/task) is inside an
// open in the kernel now.
bool InOpen(const std::string& iThread) {
  std::ifstream syscall("/proc/self/task/" + iThread + "/syscall");
  long number = -1;
  return (syscall >> number) && (number == SYS_openat || number == SYS_open);
}

TEST(GuardedFile, ARegularFileIsReadAndWhatIsNoneIsRefusedAtOnce) {
  TTempDir dir;
  const std::string file = (dir.Path() / "ten.bin").string();
  std::ofstream(file, std::ios::binary) << "0123456789";
  const std::string pipe = (dir.Path() / "pipe.wav").string();
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);

  int error = -1;
  std::unique_ptr<TGuardedFile> guarded = TGuardedFile::Open(file, 5000, error);
  ASSERT_TRUE(guarded);
  EXPECT_EQ(error, 0);
  EXPECT_EQ(guarded->Size(), 10u);
  char buffer[16] = {};
  EXPECT_EQ(guarded->ReadAt(3, buffer, 4, error), 4);
  EXPECT_EQ(std::string(buffer, 4), "3456");
  EXPECT_EQ(guarded->ReadAt(8, buffer, 10, error), 2);
  EXPECT_EQ(std::string(buffer, 2), "89");
  EXPECT_EQ(guarded->ReadAt(10, buffer, 4, error), 0);
  EXPECT_FALSE(guarded->Hung());
  guarded->Abort();
  EXPECT_EQ(guarded->ReadAt(0, buffer, 4, error), -1);
  EXPECT_EQ(error, ECANCELED);

  const struct {
    std::string Path;
    int Errno;
  } refused[] = {{pipe, ENXIO}, {dir.Path().string(), ENXIO}, {(dir.Path() / "missing.wav").string(), ENOENT}};
  for (const auto& c : refused) {
    SCOPED_TRACE(c.Path);
    EXPECT_FALSE(TGuardedFile::Open(c.Path, 60000, error));
    EXPECT_EQ(error, c.Errno);
  }
}

// A local look-up answers only what cannot wait: paths that stay on the
// temporary folder's own file system.  Another mount (the kernel's process
// tree here, as a share would be) is not looked up, named or reached.
TEST(GuardedFile, ALocalLookUpTellsWhatIsNotThereAndLeavesOtherMountsAlone) {
  TTempDir dir;
  if (LookUpLocally(dir.Path().string()) != TLocalLookup::Present)
    GTEST_SKIP() << "the temporary folder is not on a local file system";
  const std::string file = (dir.Path() / "ten.bin").string();
  std::ofstream(file, std::ios::binary) << "0123456789";
  std::filesystem::create_directory(dir.Path() / "sub");
  std::filesystem::create_directory_symlink("/proc/self", dir.Path() / "process");
  const std::string hung = (dir.Path() / "hung.flac").string();
  ASSERT_EQ(::mkfifo(hung.c_str(), 0600), 0);
  const struct {
    std::string Path;
    TLocalLookup Result;
    int Errno;
  } cases[] = {
      {file, TLocalLookup::Present, 0},
      {hung, TLocalLookup::Present, 0},
      {(dir.Path() / "missing.wav").string(), TLocalLookup::Missing, ENOENT},
      {(dir.Path() / "gone" / "missing.wav").string(), TLocalLookup::Missing, ENOENT},
      {file + "/missing.wav", TLocalLookup::Missing, ENOTDIR},
      {(dir.Path() / "sub" / ".." / "missing.wav").string(), TLocalLookup::Unknown, 0},
      {(dir.Path() / "." / "missing.wav").string(), TLocalLookup::Unknown, 0},
      {"ten.bin", TLocalLookup::Unknown, 0},
      {"", TLocalLookup::Unknown, 0},
      {"/proc/self/missing", TLocalLookup::Unknown, 0},
      {(dir.Path() / "process" / "missing").string(), TLocalLookup::Unknown, 0},
      {(dir.Path() / "sub" / "missing.wav").string(), TLocalLookup::Missing, ENOENT},
  };
  const auto check = [&](const char* iWhen) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.Path + " " + iWhen);
      int error = 0;
      EXPECT_EQ(LookUpLocally(c.Path, &error), c.Result);
      EXPECT_EQ(error, c.Errno);
    }
  };
  check("alone");
  {
    // A scope asks once per folder and answers the same, also a second time.
    TLocalLookupScope scope;
    check("in a scope");
    check("in a scope again");
  }
  // Opens answer the same; one of another mount is still guarded, and says so.
  int error = 0;
  EXPECT_FALSE(TGuardedFile::Open(file + "/missing.wav", 60000, error));
  EXPECT_EQ(error, ENOTDIR);
  EXPECT_FALSE(TGuardedFile::Open((dir.Path() / "process" / "missing").string(), 60000, error));
  EXPECT_EQ(error, ENOENT);
}

// A scope shows each folder as it was when first asked: a file put into a
// folder that was not there is seen by the next scope.
TEST(GuardedFile, ALookUpScopeKeepsWhatItFoundUntilItEnds) {
  TTempDir dir;
  if (LookUpLocally(dir.Path().string()) != TLocalLookup::Present)
    GTEST_SKIP() << "the temporary folder is not on a local file system";
  const std::string file = (dir.Path() / "later" / "song.mp3").string();
  {
    TLocalLookupScope scope;
    EXPECT_EQ(LookUpLocally(file), TLocalLookup::Missing);
    std::filesystem::create_directory(dir.Path() / "later");
    std::ofstream(file, std::ios::binary) << "0123456789";
    TLocalLookupScope inner;
    EXPECT_EQ(LookUpLocally(file), TLocalLookup::Missing);
  }
  EXPECT_EQ(LookUpLocally(file), TLocalLookup::Present);
  TLocalLookupScope scope;
  EXPECT_EQ(LookUpLocally(file), TLocalLookup::Present);
  EXPECT_EQ(LookUpLocally((dir.Path() / "later" / "other.mp3").string()), TLocalLookup::Missing);
}

TEST(GuardedFile, AnOpenThatHangsIsGivenUpAfterTheTimeOutAndItsThreadEndsByItself) {
  TTempDir dir;
  std::string pipe;
  // Guard threads of earlier tests (ending, or hung on files of their own)
  // are not this test's.
  const std::set<std::string> before = GuardThreads();
  const auto ours = [&] {
    size_t count = 0;
    for (const std::string& thread : GuardThreads()) count += before.count(thread) == 0;
    return count;
  };
  {
    THungFiles hung(300);
    pipe = hung.Add((dir.Path() / "hung.flac").string());
    int error = 0;
    EXPECT_FALSE(TGuardedFile::Open(pipe, 300, error));
    EXPECT_EQ(error, ETIMEDOUT);
    EXPECT_EQ(TGuardedFile::ErrorText(error, 300), "the file system did not answer within 300 ms");
    EXPECT_FALSE(TGuardedFile::Open(pipe, 300, error));
    // The share answers again: the threads still in the kernel go on, find
    // no regular file and close what they opened.
    EXPECT_TRUE(ReleasePipe(pipe));
  }
  // A thread that took its open before the time-out but had not reached the
  // kernel when the pipe was let go waits there for a writer of its own: a
  // writer's open lets each reader waiting now go.  Done once the threads
  // are gone; nothing of theirs may be left then.
  const auto anyReader = [&] {
    const int fd = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd < 0) return false;
    ::close(fd);
    return true;
  };
  for (int i = 0; i < 6000 && ours() > 0; ++i) {
    anyReader();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(ours(), 0u);
  EXPECT_FALSE(anyReader());
  EXPECT_EQ(DescriptorsOn(pipe), 0u);
}

// A thread in a cancel scope that waits for an open of a hung file: the
// cancel ends the wait at once (the time-out is a minute), each later call
// of that thread fails at once, other threads still open and read, and the
// thread left in the kernel ends by itself once the file answers.
TEST(GuardedFile, ACancelEndsAThreadsWaitingOpenAtOnceAndLeavesOtherOpensAlone) {
  TTempDir dir;
  const std::string regular = (dir.Path() / "song.wav").string();
  WriteFileBytes(regular, "RIFF and more");
  const std::set<std::string> before = GuardThreads();
  const auto ours = [&] {
    std::vector<std::string> threads;
    for (const std::string& thread : GuardThreads())
      if (before.count(thread) == 0) threads.push_back(thread);
    return threads;
  };
  std::string pipe;
  {
    THungFiles hung(60000);
    pipe = hung.Add((dir.Path() / "hung.flac").string());
    TGuardedCancel cancel;
    struct TResult {
      bool Opened = true;
      int Error = 0;
    };
    TResult hungOpen, laterOpen;
    int64_t laterRead = 0;
    int laterReadError = 0;
    std::unique_ptr<TGuardedFile> shared;
    {
      int error = 0;
      shared = TGuardedFile::Open(regular, 60000, error);
      ASSERT_TRUE(shared) << error;
    }
    std::chrono::steady_clock::time_point returned;
    std::thread waiter([&] {
      TGuardedCancelScope scope(cancel);
      hungOpen.Opened = TGuardedFile::Open(pipe, 60000, hungOpen.Error) != nullptr;
      returned = std::chrono::steady_clock::now();
      laterOpen.Opened = TGuardedFile::Open(regular, 60000, laterOpen.Error) != nullptr;
      char buffer[4];
      laterRead = shared->ReadAt(0, buffer, sizeof buffer, laterReadError);
    });
    // The guard's thread is in the kernel's open of the pipe.
    bool inOpen = false;
    for (int i = 0; i < 2000 && !inOpen; ++i) {
      for (const std::string& thread : ours()) inOpen = inOpen || InOpen(thread);
      if (!inOpen) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(inOpen);
    EXPECT_FALSE(cancel.Cancelled());
    const auto cancelled = std::chrono::steady_clock::now();
    cancel.Cancel();
    waiter.join();
    EXPECT_TRUE(cancel.Cancelled());
    EXPECT_LT(returned - cancelled, std::chrono::seconds(2));
    EXPECT_FALSE(hungOpen.Opened);
    EXPECT_EQ(hungOpen.Error, ECANCELED);
    EXPECT_FALSE(laterOpen.Opened);
    EXPECT_EQ(laterOpen.Error, ECANCELED);
    EXPECT_EQ(laterRead, -1);
    EXPECT_EQ(laterReadError, ECANCELED);

    // Outside the scope, and in the scope of another cancel, files open and
    // read as ever; the shared file was not aborted.
    char buffer[4] = {};
    int error = 0;
    EXPECT_EQ(shared->ReadAt(0, buffer, sizeof buffer, error), 4);
    EXPECT_EQ(std::string(buffer, 4), "RIFF");
    EXPECT_FALSE(shared->Hung());
    TGuardedCancel other;
    TGuardedCancelScope scope(other);
    std::unique_ptr<TGuardedFile> again = TGuardedFile::Open(regular, 60000, error);
    ASSERT_TRUE(again) << error;
    EXPECT_EQ(again->Size(), 13u);
    EXPECT_EQ(again->ReadAt(4, buffer, sizeof buffer, error), 4);
    EXPECT_EQ(std::string(buffer, 4), " and");
    EXPECT_TRUE(ReleasePipe(pipe));
  }
  // The thread left in the kernel's open ends by itself now that the pipe
  // answered, and closes what it opened.
  for (int i = 0; i < 2000 && !ours().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(ours().empty());
  EXPECT_EQ(DescriptorsOn(pipe), 0u);
}

// A shared lock asked of an open is taken on the file's own descriptor
// within the open's call: no second descriptor, readers share it, another's
// exclusive lock is refused while the file is open and refuses the open
// (EBUSY), and on a file that hangs the open is given up after the time-out.
TEST(GuardedFile, ASharedLockIsTakenByTheOpenAndHeldUntilTheFileCloses) {
  TTempDir dir;
  const std::string file = (dir.Path() / "song.wav").string();
  WriteFileBytes(file, "RIFF and more");
  const int other = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(other, 0);
  const auto exclusive = [&] { return ::flock(other, LOCK_EX | LOCK_NB) == 0; };
  {
    int error = -1;
    std::unique_ptr<TGuardedFile> first = TGuardedFile::Open(file, 5000, error, TGuardedLock::Shared);
    ASSERT_TRUE(first) << error;
    EXPECT_EQ(DescriptorsOn(file), 2u);  // the guard's and the test's
    std::unique_ptr<TGuardedFile> second = TGuardedFile::Open(file, 5000, error, TGuardedLock::Shared);
    ASSERT_TRUE(second) << error;
    char buffer[4] = {};
    EXPECT_EQ(second->ReadAt(0, buffer, sizeof buffer, error), 4);
    EXPECT_EQ(std::string(buffer, 4), "RIFF");
    first.reset();
    EXPECT_FALSE(exclusive());
  }
  ASSERT_TRUE(exclusive());
  int error = 0;
  EXPECT_FALSE(TGuardedFile::Open(file, 5000, error, TGuardedLock::Shared));
  EXPECT_EQ(error, EBUSY);
  EXPECT_EQ(TGuardedFile::ErrorText(error, 5000), "The file is in use by another process.");
  // An open without a lock does not care.
  EXPECT_TRUE(TGuardedFile::Open(file, 5000, error));
  ::close(other);

  THungFiles hung(300);
  const std::string pipe = hung.Add((dir.Path() / "hung.flac").string());
  EXPECT_FALSE(TGuardedFile::Open(pipe, 300, error, TGuardedLock::Shared));
  EXPECT_EQ(error, ETIMEDOUT);
  EXPECT_TRUE(ReleasePipe(pipe));
}

}  // namespace
