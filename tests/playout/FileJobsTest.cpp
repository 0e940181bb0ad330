// File commands of a playback control on the real clock while automation
// plays: the import of a long file, a named pipe given as an audio file and
// an error check that hangs on a pipe in the list neither delay the next
// item's start nor the control's end.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <thread>

#include "app/BaseModule.h"
#include "devices/AutoCue.h"
#include "model/CorePlaylistStorages.h"
#include "model/Factory.h"
#include "model/FilePlaylistItem.h"
#include "playout/FileJobWorker.h"
#include "playout/PlaybackTestSupport.h"
#include "support/HungFiles.h"

namespace tessaron::test {
namespace {

constexpr uint64_t kJobsRate = 44100;
// One pass of the no-audio pull (100 ms).
constexpr uint64_t kJobsPass = kJobsRate / 10;
// How late B may start on the real clock.  A file job that held up the air
// would make it seconds late (the long file's import, or for ever for the
// pipe); a loaded machine under the thread sanitizer may make the start
// decision miss its pass a few times, which is not what is tested here.
constexpr int64_t kJobsLateness = int64_t(5 * kJobsPass);

class FileJobsTest : public PlaybackFixture {
 protected:
  FileJobsTest() : PlaybackFixture(true) {}
  void SetUp() override {
    PlaybackFixture::SetUp();
    RegisterCorePlaylistStorages(fInstance->GetFactory());
    InstallFileItemCreator(fInstance->GetFactory());
    // The import runs auto cue over the whole file, as in the program.
    fInstance->AddModule(TRef<IModule>(CreateObject<TAutoCueModule>(Inst())));
  }
  void AddCreators(TInstanceServiceCreators& ioCreators) override {
    PlaybackFixture::AddCreators(ioCreators);
    AddModelServiceCreators(ioCreators);
    ioCreators.ModuleList = [](const TRef<IInstanceData>&) { return TRef<IModuleList>(MakeRef<TModuleList>()); };
  }
  std::string Path(const std::string& iName) { return (fDir.Path() / iName).string(); }
  // A named pipe that nobody writes to.
  std::string Pipe(const std::string& iName) {
    const std::string path = Path(iName);
    EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
    return path;
  }
  // Waits (real time) until iDone holds.
  static bool WaitUntil(const std::function<bool()>& iDone, int iSeconds = 20) {
    for (int i = 0; i < iSeconds * 100; ++i) {
      if (iDone()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return iDone();
  }
  bool Logged(TCollector& iLog, const std::string& iStart) {
    for (const std::string& line : LogLines(iLog))
      if (line.rfind(iStart, 0) == 0) return true;
    return false;
  }
};

TEST_F(FileJobsTest, FileCommandsWhileAnItemPlaysLeaveTheNextStartOnItsPointAndTheEndAtOnce) {
  // Four minutes of silence: auto cue reads all of it looking for the cue-in.
  const std::string longFile = Path("long.wav");
  WriteFloatWav(longFile, 44100, 1, 240 * kJobsRate, [](uint64_t, uint32_t) { return 0.0f; });
  const std::string pipeFile = Pipe("pipe.mp3");
  TRef<IPlaylistItem> hung = LevelItem("hung", 1.0, 0.5);
  hung->AsFile()->SetFilename(Pipe("hung.mp3"));

  TCollector log(Inst(), TRef<IObservable>(fInstance->GetLogger().get()));
  TOnsetListener onsets(Mixer());
  // Already played: automation passes it by, the error check does not.
  Add(hung);
  InUpdate([&] { Control().GetMetadata(0)->SetState(pisHistory); });
  Add(LevelItem("A", 3.0, 0.1, {{ptStartNext, 1.5}}));
  Add(LevelItem("B", 2.0, 0.3));
  InUpdate([&] {
    Control().SetAutomation(true);
    Control().AutomationPlay();
  });
  ASSERT_TRUE(WaitUntil([&] { return onsets.Onsets().size() >= 1; }));

  // Right after A began, well before its Start Next point.
  TRef<IRemoteController> remote = fInstance->GetRemoteController();
  remote->ExecuteCommand("PLAYLIST 1 CHECK");
  remote->ExecuteCommand("PLAYLIST 1 ADDFILE " + longFile);
  remote->ExecuteCommand("PLAYLIST 1 ADDFILE " + pipeFile);

  ASSERT_TRUE(WaitUntil([&] { return onsets.Onsets().size() >= 2; }, 10));
  const auto found = onsets.Onsets();
  EXPECT_NEAR(found[1].Rise, 0.3, 0.01);
  // B on A's Start Next point, counted in the frames of the mix.
  const int64_t error = int64_t(found[1].Frame) - int64_t(found[0].Frame) - int64_t(kJobsRate * 3 / 2);
  EXPECT_GE(error, 0);
  EXPECT_LE(error, kJobsLateness);

  // The pipe in the list and the one added are refused at once as no
  // regular files (a read that blocks for good is the worker test's below):
  // every job ends.
  EXPECT_TRUE(WaitUntil([&] { return Control().PendingFileJobs() == 0; }));
  // The log's lines reach the collector through its message queue, after the job.
  EXPECT_TRUE(WaitUntil([&] { return Logged(log, "Added "); }));

  // The control ends at once.
  auto end = std::async(std::launch::async, [&] { fControl = nullptr; });
  EXPECT_EQ(end.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  end.wait();
}

TEST_F(FileJobsTest, AnAudioFileThatIsNoRegularFileIsRefusedAndTheLongOneComesIn) {
  const std::string longFile = Path("long.wav");
  WriteFloatWav(longFile, 44100, 1, 240 * kJobsRate, [](uint64_t, uint32_t) { return 0.0f; });
  const std::string pipeFile = Pipe("pipe.mp3");
  TCollector log(Inst(), TRef<IObservable>(fInstance->GetLogger().get()));
  TOnsetListener onsets(Mixer());
  Add(LevelItem("A", 3.0, 0.1, {{ptStartNext, 1.5}}));
  Add(LevelItem("B", 2.0, 0.3));
  InUpdate([&] {
    Control().SetAutomation(true);
    Control().AutomationPlay();
  });
  ASSERT_TRUE(WaitUntil([&] { return onsets.Onsets().size() >= 1; }));
  TRef<IRemoteController> remote = fInstance->GetRemoteController();
  remote->ExecuteCommand("PLAYLIST 1 ADDFILE " + pipeFile);
  remote->ExecuteCommand("PLAYLIST 1 ADDFILE " + longFile);
  ASSERT_TRUE(WaitUntil([&] { return onsets.Onsets().size() >= 2; }, 10));
  const auto found = onsets.Onsets();
  const int64_t error = int64_t(found[1].Frame) - int64_t(found[0].Frame) - int64_t(kJobsRate * 3 / 2);
  EXPECT_GE(error, 0);
  EXPECT_LE(error, kJobsLateness);

  ASSERT_TRUE(WaitUntil([&] { return Logged(log, "Added "); }));
  EXPECT_TRUE(Logged(log, "Error adding " + pipeFile + ": " + pipeFile + " is not a regular file"));
  EXPECT_EQ(Titles().back(), "long");
  EXPECT_EQ(Control().PendingFileJobs(), 0);
}

// The worker itself: jobs in order; a stop drops what has not begun and
// does not wait for a job blocked in a read.
TEST(FileJobWorkerTest, RunsInOrderAndStopsWithoutWaitingForABlockedRead) {
  TTempDir dir;
  const std::string pipe = (dir.Path() / "blocked").string();
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  auto order = std::make_shared<std::vector<int>>();
  auto blocked = std::make_shared<std::promise<void>>();
  auto finished = std::make_shared<std::promise<void>>();
  auto ran = std::make_shared<std::atomic<bool>>(false);
  {
    TFileJobWorker worker("FileJobs test");
    for (int i = 0; i < 3; ++i) worker.Post([order, i] { order->push_back(i); });
    worker.Post([pipe, blocked, finished] {
      blocked->set_value();
      // Waits for a writer that comes only after the worker is gone.
      const int fd = ::open(pipe.c_str(), O_RDONLY);
      if (fd >= 0) ::close(fd);
      finished->set_value();
    });
    worker.Post([ran] { *ran = true; });
    ASSERT_EQ(blocked->get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(*order, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(worker.Pending(), 2u);
    // Returns at once.
  }
  EXPECT_TRUE(ReleasePipe(pipe));
  EXPECT_EQ(finished->get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_FALSE(*ran);
}

}  // namespace
}  // namespace tessaron::test
