// Threads: the names the system shows, and priorities that stay relative to
// the process's priority whenever that is set.
#include "framework/SimpleThread.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <string>

#include "framework/SystemHelpers.h"

namespace tessaron {
namespace {

TEST(SimpleThreadTest, SystemNamesShowTheOwner) {
  struct TCase {
    const char* Name;
    const char* Shown;
  };
  for (const TCase& c : {TCase{"DispatchThread", "DispatchThread"}, TCase{"AudioRender 12", "AudioRender 12"},
                         TCase{"MessageThread TLogger", "MT TLogger"},
                         TCase{"MessageThread TInstanceData", "MT InstanceData"},
                         TCase{"MessageThread TComPortAdapter", "MT ComPortAdapt"},
                         TCase{"EventList ExecuteThread", "EL ExecuteThrea"},
                         TCase{"CacheThread /music/a.mp3", "CT /music/a.mp3"},
                         TCase{"downloadthread x", "d x"},
                         TCase{"AVeryLongNameWithoutBlanks", "AVeryLongNameWi"},
                         TCase{"MessageThread Tönender Kanal", "MTT Kanal"},
                         TCase{"MessageThread TÄrger", "MT TÄrger"}}) {
    EXPECT_EQ(OSThreadName(c.Name), c.Shown) << c.Name;
    EXPECT_LE(OSThreadName(c.Name).size(), 15u);
  }
}

TEST(SimpleThreadTest, TheSystemShowsTheShortNameAndTheProgramTheFullOne) {
  std::string full, shown;
  TSimpleThread thread(
      false,
      [&] {
        full = CurrentThreadName();
        char name[32] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        shown = name;
      },
      "MessageThread TPlaylistItem");
  thread.WaitFor();
  EXPECT_EQ(full, "MessageThread TPlaylistItem");
  EXPECT_EQ(shown, "MT PlaylistItem");
}

int NiceOf(pid_t iThread) {
  errno = 0;
  return getpriority(PRIO_PROCESS, id_t(iThread));
}

// In a child process (the nice values are the process's own): threads made
// before and after the process priority is set keep their distance to it.
void PrioritiesFollowTheProcess() {
  std::atomic<pid_t> lowerID{0};
  std::atomic<bool> stop{false};
  TSimpleThread lower(
      false,
      [&] {
        lowerID = CurrentThreadID();
        while (!stop) usleep(1000);
      },
      "Lower", tpLower);
  while (lowerID == 0) usleep(1000);
  const bool root = geteuid() == 0;
  // Below normal (nice 5): the thread made before goes to 10.
  if (!SetProcessPriority(4)) _exit(10);
  if (NiceOf(CurrentThreadID()) != 5) _exit(11);
  if (NiceOf(lowerID) != 10) _exit(12);
  // A thread made after: also five steps below the process.
  std::atomic<int> lowestNice{-100};
  TSimpleThread later(false, [&] { lowestNice = NiceOf(CurrentThreadID()); }, "Later", tpLowest);
  later.WaitFor();
  if (lowestNice != 15) _exit(13);
  // Idle (19): nothing goes beyond 19.
  if (!SetProcessPriority(5) || NiceOf(lowerID) != 19) _exit(14);
  // Higher process priorities need rights.
  if (root) {
    if (!SetProcessPriority(2) || NiceOf(lowerID) != 0 || NiceOf(CurrentThreadID()) != -5) _exit(15);
    TSimpleThread higher(false, [&] { lowestNice = NiceOf(CurrentThreadID()); }, "Higher", tpHigher);
    higher.WaitFor();
    if (lowestNice != -10) _exit(16);
  }
  stop = true;
  lower.WaitFor();
  std::fflush(nullptr);
  _exit(0);
}

TEST(SimpleThreadTest, ThreadPrioritiesStayRelativeToTheProcessPriority) {
  // Below normal (nice 5) is the first step; a process started lower than
  // that may not rise to it without the right to.
  if (geteuid() != 0 && getpriority(PRIO_PROCESS, 0) > 5)
    GTEST_SKIP() << "runs at nice " << getpriority(PRIO_PROCESS, 0) << " and may not rise to 5";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(PrioritiesFollowTheProcess(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tessaron
