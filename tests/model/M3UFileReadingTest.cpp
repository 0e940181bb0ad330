// The files of an M3U list on disk: each is read once, on several threads at
// a time, and the entries keep the list's order; the progress indicator
// hears of every file and of the lines read, and its Cancel ends the load.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "framework/DummyProgressIndicator.h"
#include "model/FilePlaylistItem.h"
#include "model/M3UPlaylistStorage.h"
#include "model/PlaybackControlTestSupport.h"
#include "model/PlaylistStorageTestSupport.h"

namespace tessaron::test {
namespace {

// The factory's file reading, watched: which files were read with which
// tasks, and how many reads ran at once.  Each read takes a millisecond at
// least, as a file on a slow share does.  Once a few were read, one read
// waits (bounded) for a second one to begin, so a load that reads one file
// after the other shows as a single read at a time.
class TWatchedFileReads {
 public:
  explicit TWatchedFileReads(const TRef<IInstanceData>& iInstance) : fInstance(iInstance) {
    SetItemFromFileCreator(iInstance->GetFactory(), [this](const TRef<IInstanceData>& i, const std::string& iName,
                                                           TFileImportTasks iTasks) -> TRef<IPlaylistItem> {
      Enter(iName, iTasks);
      TRef<IPlaylistItem> item(CreateFilePlaylistItem(i, iName, iTasks).get());
      Leave();
      return item;
    });
  }
  ~TWatchedFileReads() { InstallFileItemCreator(fInstance->GetFactory()); }

  int MostAtOnce() {
    std::lock_guard g(fLock);
    return fMostAtOnce;
  }
  // Reads per file name, and the tasks of the last read of each.
  std::map<std::string, int> Reads() {
    std::lock_guard g(fLock);
    return fReads;
  }
  TFileImportTasks TasksOf(const std::string& iName) {
    std::lock_guard g(fLock);
    return fTasks[iName];
  }

 private:
  void Enter(const std::string& iName, TFileImportTasks iTasks) {
    std::unique_lock g(fLock);
    ++fReads[iName];
    fTasks[iName] = iTasks;
    fMostAtOnce = std::max(fMostAtOnce, ++fInside);
    fChanged.notify_all();
    g.unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    g.lock();
    if (!fWaited && ++fTotal > 6) {
      fWaited = true;
      fChanged.wait_for(g, std::chrono::seconds(10), [this] { return fMostAtOnce >= 2; });
    }
  }
  void Leave() {
    std::lock_guard g(fLock);
    --fInside;
  }

  TRef<IInstanceData> fInstance;
  std::mutex fLock;
  std::condition_variable fChanged;
  std::map<std::string, int> fReads;
  std::map<std::string, TFileImportTasks> fTasks;
  int fInside = 0;
  int fMostAtOnce = 0;
  int fTotal = 0;
  bool fWaited = false;
};

// Remembers what an import reports; cancels once iCancelAfter files were named.
class TRecordingProgress : public TDummyProgressIndicator {
 public:
  explicit TRecordingProgress(int iCancelAfter = -1) : fCancelAfter(iCancelAfter) {}
  void SetMax(int32_t iValue) override { fMax = iValue; }
  void SetPosition(int32_t iValue) override { fPositions.push_back(iValue); }
  void SetCurrentItem(const std::string& iValue) override {
    fItems.push_back(iValue);
    if (fCancelAfter >= 0 && int(fItems.size()) >= fCancelAfter) Cancel();
  }

  int fCancelAfter;
  int32_t fMax = -1;
  std::vector<int32_t> fPositions;
  std::vector<std::string> fItems;
};

class M3UFileReadingTest : public ::testing::Test {
 protected:
  TRef<TStorageTestInstance> instance = NewStorageTestInstance();
  TRef<IInstanceData> inst{instance.get()};
  TTempDir dir;

  std::string Song(int i) { return (dir.Path() / "music" / ("song" + std::to_string(i) + ".wav")).string(); }
  void WriteSongs(int iCount) {
    std::filesystem::create_directories(dir.Path() / "music");
    for (int i = 0; i < iCount; ++i) WriteSilentWAV(Song(i), 200);
  }
};

TEST_F(M3UFileReadingTest, EachFileIsReadOnceOnSeveralThreadsAndTheEntriesKeepTheListsOrder) {
  constexpr int kSongs = 24;
  WriteSongs(kSongs);
  TWatchedFileReads reads(inst);
  // Relative and absolute names, a file twice, one with the list's own
  // details (read without Auto Cue), files inside a container, a missing one.
  std::vector<std::string> lines = {"#EXTM3U", "#Tessaron SILENCE 5 Opening"};
  std::string expected = "Silence | Opening |  | 5\n";
  for (int i = 0; i < kSongs; ++i) {
    if (i == 7) {
      lines.push_back("#Tessaron BEGINCONTAINER Block");
      expected += "Container | Block |  | 0\n";
    }
    if (i == 11) lines.push_back("#EXTINF:SPL:Artist|Title|200|x|0|0|0");
    lines.push_back(i % 2 ? Song(i) : "music/song" + std::to_string(i) + ".wav");
    expected += std::string(i >= 7 && i < 10 ? "  " : "") + "File | " + Song(i) + "\n";
    if (i == 9) lines.push_back("#Tessaron ENDCONTAINER");
  }
  lines.push_back(Song(3));
  expected += "File | " + Song(3) + "\n";
  lines.push_back("music/missing.wav");
  const std::string missing = (dir.Path() / "music" / "missing.wav").string();
  expected += "File | " + missing + "\n";
  WriteFileBytes(dir.Path() / "list.m3u", [&] {
    std::string text;
    for (const std::string& line : lines) text += line + "\r\n";
    return text;
  }());

  TRef<IPlaylist> playlist = CreatePlaylist(inst);
  playlist->LoadFromFile((dir.Path() / "list.m3u").string());
  EXPECT_EQ(DescribePlaylist(playlist), expected);

  EXPECT_GE(reads.MostAtOnce(), 2) << "the files were read one after the other";
  std::map<std::string, int> wanted;
  for (int i = 0; i < kSongs; ++i) wanted[Song(i)] = 1;
  wanted[Song(3)] = 2;
  wanted[missing] = 1;
  EXPECT_EQ(reads.Reads(), wanted);
  // The list's details stand for what Auto Cue would find.
  EXPECT_FALSE(reads.TasksOf(Song(11)).Contains(fitAutoCue));
  EXPECT_TRUE(reads.TasksOf(Song(12)).Contains(fitAutoCue));
  EXPECT_EQ(reads.TasksOf(Song(12)), AllFileImportTasks);
}

// The first read of a list may be slow for reasons of its own (what a
// process sets up once): the reads after it decide whether workers read
// ahead, by the middle one of the times.
TEST(M3UFirstReads, TheMiddleReadDecidesWhetherWorkersReadAhead) {
  using std::chrono::microseconds;
  const struct {
    std::vector<int> Micros;
    bool Slow;
  } cases[] = {
      {{5000, 10, 12, 9, 11}, false},
      {{10, 10, 10, 10, 10}, false},
      {{199, 199, 199, 5000, 5000}, false},
      {{200, 200, 200, 10, 10}, true},
      {{1000, 1200, 900, 1100, 950}, true},
      {{10, 10, 300, 300, 300}, true},
      {{}, false},
  };
  for (const auto& c : cases) {
    std::vector<std::chrono::steady_clock::duration> times;
    for (int us : c.Micros) times.push_back(microseconds(us));
    EXPECT_EQ(M3UFirstReadsAreSlow(times), c.Slow) << ::testing::PrintToString(c.Micros);
  }
}

TEST_F(M3UFileReadingTest, TheProgressHearsOfEveryFileAndOfTheLinesRead) {
  constexpr int kSongs = 12;
  WriteSongs(kSongs);
  std::vector<std::string> lines, names;
  for (int i = 0; i < kSongs; ++i) {
    lines.push_back("#EXTINF:1,Song " + std::to_string(i));
    lines.push_back("music/song" + std::to_string(i) + ".wav");
    names.push_back(Song(i));
  }
  TRef<TRecordingProgress> progress(new TRecordingProgress());
  TRef<IPlaylist> playlist = CreatePlaylist(inst);
  LoadFromM3UData(inst, playlist, lines, dir.Path().string(), {}, {}, TRef<IProgressIndicator>(progress.get()));
  EXPECT_EQ(playlist->GetCount(), kSongs);
  EXPECT_EQ(progress->fMax, int32_t(lines.size()));
  EXPECT_EQ(progress->fItems, names);
  // The bar moves with each file and ends full.
  ASSERT_GE(progress->fPositions.size(), size_t(kSongs));
  EXPECT_TRUE(std::is_sorted(progress->fPositions.begin(), progress->fPositions.end()));
  EXPECT_GT(progress->fPositions.front(), 0);
  EXPECT_LT(progress->fPositions.front(), int32_t(lines.size()));
  EXPECT_EQ(progress->fPositions.back(), int32_t(lines.size()));
}

TEST_F(M3UFileReadingTest, ACancelEndsTheLoadWithTheFilesReadSoFar) {
  constexpr int kSongs = 40;
  WriteSongs(kSongs);
  std::vector<std::string> lines;
  for (int i = 0; i < kSongs; ++i) lines.push_back(Song(i));
  TRef<TRecordingProgress> progress(new TRecordingProgress(5));
  TRef<IPlaylist> playlist = CreatePlaylist(inst);
  LoadFromM3UData(inst, playlist, lines, dir.Path().string(), {}, {}, TRef<IProgressIndicator>(progress.get()));
  EXPECT_TRUE(progress->WasCanceled());
  EXPECT_EQ(playlist->GetCount(), 5);
  for (int32_t i = 0; i < playlist->GetCount(); ++i)
    EXPECT_EQ(Supports<IFilePlaylistItem>(playlist->GetItem(i))->GetFilename(), Song(i)) << i;
}

}  // namespace
}  // namespace tessaron::test
