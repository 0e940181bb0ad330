// Items on a share that stopped answering (named pipes whose open waits,
// see support/HungFiles.h): automation skips such an item with the cause
// once the file time-out has passed and plays the next one, and the
// control ends at once while the reads still wait in the kernel.
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>
#include <thread>

#include "playout/PlaybackTestSupport.h"
#include "support/HungFiles.h"

namespace tessaron::test {
namespace {

class HungShareTest : public PlaybackFixture {
 protected:
  TRef<IPlaylistItem> HungItem(const std::string& iTitle) {
    TRef<TFilePlaylistItem> item = CreateObject<TFilePlaylistItem>(Inst());
    item->SetFilename(fHung.Add((fDir.Path() / (iTitle + ".wav")).string()));
    item->SetTitle(iTitle);
    item->SetDuration(2.0);
    return TRef<IPlaylistItem>(item.get());
  }
  // Runs the program's time on until iDone, for at most 20 s of real time
  // (the time-out is the kernel's, on the real clock).
  template <class F>
  bool RunUntil(F&& iDone) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!iDone()) {
      if (std::chrono::steady_clock::now() > end) return false;
      Run(20);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }

  THungFiles fHung{300};
};

TEST_F(HungShareTest, AnItemWhoseFileHangsIsSkippedWithItsCauseAndTheControlEndsAtOnce) {
  TCollector log(Inst(), TRef<IObservable>(fInstance->GetLogger().get()));
  Add(HungItem("hung"));
  Add(LevelItem("next", 2.0, 0.2));
  InUpdate([&] {
    Control().SetAutomation(true);
    Control().AutomationPlay();
  });
  ASSERT_TRUE(RunUntil([&] { return States() == std::vector<TPlaylistItemState>{pisHistory, pisPlaying}; }));
  bool named = false;
  for (const std::string& line : LogLines(log))
    named = named || line.find("the file system did not answer in time") != std::string::npos;
  EXPECT_TRUE(named);

  // Another item whose file hangs is being opened ahead when the control
  // goes: its end does not wait for the kernel.
  Add(HungItem("also hung"));
  Run(100);
  const auto start = std::chrono::steady_clock::now();
  Timed([&] { fControl = nullptr; });
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

// The control's end cancels the open its threads wait for: with a minute's
// time-out, a prebuffer thread (and a deck's open) inside the open of a file
// that hangs holds the end for no time at all.
TEST_F(HungShareTest, TheControlEndsAtOnceWhileItsThreadsWaitForAFileThatHangs) {
  SetGuardedFileTimeout(60000);  // the fixture's files put the old one back
  struct TCase {
    const char* Name;
    bool Play;  // a deck opens the item (nothing is built ahead)
  };
  for (const TCase& c : {TCase{"prebuffering", false}, TCase{"a deck's open", true}}) {
    SCOPED_TRACE(c.Name);
    // Threads of earlier opens may still wait in the kernel: one of this
    // case's own is waited for.
    const std::set<std::string> before = GuardThreadsInAnOpen();
    if (c.Play) Control().SetPreBufferCount(0);
    Add(HungItem(std::string("hung ") + c.Name));
    Add(LevelItem("next", 2.0, 0.2));
    if (c.Play)
      InUpdate([&] {
        Control().SetAutomation(true);
        Control().AutomationPlay();
      });
    // In real time while the program's time moves on (each step settles
    // only briefly: the thread that waits in the open counts as busy).
    bool inOpen = false;
    Timed([&] {
      const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (!inOpen && std::chrono::steady_clock::now() < end) {
        for (const std::string& thread : GuardThreadsInAnOpen()) inOpen = inOpen || before.count(thread) == 0;
        if (!inOpen) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
    EXPECT_TRUE(inOpen);
    const auto start = std::chrono::steady_clock::now();
    Timed([&] { fControl = nullptr; });
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    // Its threads stay in the kernel until the share answers (the
    // fixture's end lets them go).
  }
}

}  // namespace
}  // namespace tessaron::test
