// The file manager with local files: which data a file gets (in place, in
// memory, a temporary copy), sharing by name, write protection, files over
// 2 GB, the settings of the instance, and the names it refuses.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/CachedFileData.h"
#include "app/FileDataStream.h"
#include "app/FileManager.h"
#include "app/InstanceData.h"
#include "app/Stream.h"
#include "app/VirtualWAVFile.h"
#include "framework/InstanceObject.h"
#include "app/FileDataFixture.h"
#include "app/InstanceFixture.h"
#include "interfaces/Logger.h"
#include "support/HungFiles.h"

using namespace tessaron;
using namespace tessaron::test;

namespace {

std::string ServedPattern(size_t iSize, int iSeed = 0) {
  std::string s(iSize, '\0');
  for (size_t i = 0; i < iSize; ++i) s[i] = char((i * 7 + size_t(iSeed)) & 0xFF);
  return s;
}

std::string ReadAllText(const TRef<IFileData>& iData) {
  std::string result(size_t(iData->GetSize()), '\0');
  int64_t at = 0;
  while (at < int64_t(result.size())) {
    int32_t n = iData->Read(at, result.data() + at, int32_t(std::min<int64_t>(10000, int64_t(result.size()) - at)));
    if (n <= 0) break;
    at += n;
  }
  result.resize(size_t(at));
  return result;
}

// The opens of one file, as the kernel tells them (each is told before the
// open returns, so a request that came back has all of its opens told).
// Closes are watched too: the kernel folds an event into the same one
// unread before it, and a close tells two opens of a request apart.
class TOpenCounter {
 public:
  explicit TOpenCounter(const std::string& iPath) : fFd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    if (fFd >= 0) fWatch = ::inotify_add_watch(fFd, iPath.c_str(), IN_OPEN | IN_CLOSE_NOWRITE);
  }
  ~TOpenCounter() {
    if (fFd >= 0) ::close(fFd);
  }
  TOpenCounter(const TOpenCounter&) = delete;
  TOpenCounter& operator=(const TOpenCounter&) = delete;
  bool Watching() const { return fFd >= 0 && fWatch >= 0; }
  // The opens since the last call.
  int Take() {
    int count = 0;
    alignas(inotify_event) char buffer[4096];
    for (;;) {
      const ssize_t n = ::read(fFd, buffer, sizeof(buffer));
      if (n <= 0) return count;
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        if (event->mask & IN_OPEN) ++count;
        at += ssize_t(sizeof(inotify_event) + event->len);
      }
    }
  }

 private:
  int fFd;
  int fWatch = -1;
};

// The local file data behind what the manager handed out.
TCachedFileData* CachedDataOf(const TRef<IFileData>& iData) {
  auto* shared = dynamic_cast<TFileManagerFileData*>(iData.get());
  IFileData* child = shared ? shared->GetChildFileData().get() : iData.get();
  return dynamic_cast<TCachedFileData*>(child);
}

class FileManagerTest : public TTempFolderTest {
 protected:
  void SetUp() override {
    TTempFolderTest::SetUp();
    fInstance = NewTestInstance();
    fManager = CreateObject<TFileManager>(fInstance);
  }
  void TearDown() override {
    fManager = nullptr;
    fInstance = nullptr;
    TTempFolderTest::TearDown();
  }
  std::string MakeFile(const std::string& iName, const std::string& iBytes) {
    std::string path = fFiles / iName;
    WriteFileBytes(path, iBytes);
    return path;
  }

  TTempDir fFiles;
  TRef<TTestInstance> fInstance;
  TRef<TFileManager> fManager;
};

TEST_F(FileManagerTest, DefaultsWithoutConfiguration) {
  EXPECT_TRUE(fManager->GetEnabled());
  EXPECT_EQ(fManager->GetOptions(), TFileManagementOptions{fmoCacheNetworkFiles});
  EXPECT_EQ(fManager->GetMemoryFileLimit(), 0);
}

TEST_F(FileManagerTest, FilesUpToTheMemoryLimitAreCopiedIntoMemory) {
  fManager->SetOptions({});
  fManager->SetMemoryFileLimit(1000);
  struct {
    size_t Size;
    bool InMemory;
  } cases[] = {{1000 * 1024, true}, {1000 * 1024 + 1, false}, {0, true}};
  for (auto& c : cases) {
    std::string bytes = ServedPattern(c.Size, int(c.Size % 13));
    std::string path = MakeFile("f" + std::to_string(c.Size) + ".mp3", bytes);
    TRef<IFileData> data = fManager->CreateStreamDataForFile(path);
    TCachedFileData* cached = CachedDataOf(data);
    ASSERT_NE(cached, nullptr);
    ASSERT_TRUE(cached->WaitForCopy(30000));
    EXPECT_EQ(cached->IsCached(), c.InMemory) << c.Size;
    EXPECT_EQ(cached->GetTempFilename(), "");
    EXPECT_TRUE(TempFiles().empty());
    EXPECT_EQ(data->GetSize(), int64_t(c.Size));
    EXPECT_EQ(ReadAllText(data), bytes);
  }
}

TEST_F(FileManagerTest, CachingAllFilesCopiesToATemporaryFileRemovedOnRelease) {
  fManager->SetOptions({fmoCacheAllFiles});
  std::string bytes = ServedPattern(300000, 3);
  std::string path = MakeFile("song.flac", bytes);
  {
    TRef<IFileData> data = fManager->CreateStreamDataForFile(path);
    TCachedFileData* cached = CachedDataOf(data);
    ASSERT_NE(cached, nullptr);
    ASSERT_TRUE(cached->WaitForCopy(30000));
    EXPECT_TRUE(cached->IsCached());
    ASSERT_EQ(TempFiles().size(), 1u);
    EXPECT_EQ(TempFiles()[0], cached->GetTempFilename());
    EXPECT_EQ(std::filesystem::path(cached->GetTempFilename()).extension(), ".flac");
    // Reads come from the copy: the original may go away.
    std::filesystem::remove(path);
    EXPECT_EQ(ReadAllText(data), bytes);
  }
  EXPECT_TRUE(TempFiles().empty());
}

// Reads from several threads while the copy is made and takes over: each
// read gets the file's bytes, from the file or from the copy, and the
// status queries answer meanwhile (the reads leave the data's lock).  The
// readers and the copy thread meet at the file's guard, which takes one
// call at a time and never hands a caller another's result.
TEST_F(FileManagerTest, ReadersOnSeveralThreadsGetTheSameBytesWhileTheCopyTakesOver) {
  for (bool memory : {true, false}) {
    SCOPED_TRACE(memory ? "memory" : "temporary file");
    const std::string bytes = ServedPattern(4 << 20, 5);
    TRef<TCachedFileData> data = CreateObject<TCachedFileData>(fInstance, MakeFile("big.mp3", bytes), true, memory, false);
    std::vector<std::thread> readers;
    std::vector<int> mismatches(4, 0);
    for (size_t r = 0; r < mismatches.size(); ++r)
      readers.emplace_back([&, r] {
        std::vector<char> buffer(65536);
        // Passes over the file until one that began after the copy ended.
        bool copied = false;
        do {
          copied = data->WaitForCopy(0);
          for (int64_t at = int64_t(r) * 4096; at < int64_t(bytes.size()); at += int64_t(buffer.size()) * 3) {
            int32_t n = 0;
            try {
              n = data->Read(at, buffer.data(), int32_t(buffer.size()));
            } catch (const std::exception&) {
              n = -1;
            }
            if (n <= 0 || bytes.compare(size_t(at), size_t(n), buffer.data(), size_t(n)) != 0) ++mismatches[r];
            data->IsCached();
          }
        } while (!copied);
      });
    for (std::thread& reader : readers) reader.join();
    EXPECT_EQ(mismatches, std::vector<int>(4, 0));
    ASSERT_TRUE(data->WaitForCopy(30000));
    EXPECT_TRUE(data->IsCached());
    EXPECT_EQ(data->GetSize(), int64_t(bytes.size()));
    data = nullptr;
    EXPECT_TRUE(TempFiles().empty());
  }
}

TEST_F(FileManagerTest, CopiesOfFilesWithoutExtensionEndInTmp) {
  TRef<TCachedFileData> data = CreateObject<TCachedFileData>(fInstance, MakeFile("noext", "abc"), true, false, false);
  ASSERT_TRUE(data->WaitForCopy(30000));
  EXPECT_EQ(std::filesystem::path(data->GetTempFilename()).extension(), ".tmp");
  std::string temp = data->GetTempFilename();
  data = nullptr;
  EXPECT_FALSE(std::filesystem::exists(temp));
}

TEST_F(FileManagerTest, LocalFilesAreReadInPlaceWithNetworkCachingOnly) {
  std::string path = MakeFile("local.wav", ServedPattern(5000));
  TRef<IFileData> data = fManager->CreateStreamDataForFile(path);
  TCachedFileData* cached = CachedDataOf(data);
  ASSERT_NE(cached, nullptr);
  ASSERT_TRUE(cached->WaitForCopy(0));  // no copy at all
  EXPECT_FALSE(cached->IsCached());
  EXPECT_TRUE(TempFiles().empty());
}

TEST_F(FileManagerTest, TheSameNameSharesItsDataWhileHeld) {
  std::string path = MakeFile("shared.mp3", ServedPattern(100));
  const int32_t before = SharedFileDataCount();
  TRef<IFileData> first = fManager->CreateStreamDataForFile(path);
  EXPECT_EQ(SharedFileDataCount(), before + 1);
  TRef<IFileData> second = fManager->CreateStreamDataForFile(path);
  auto* wrapper = dynamic_cast<TFileManagerFileData*>(first.get());
  ASSERT_NE(wrapper, nullptr);
  EXPECT_TRUE(SameObject(second, wrapper->GetChildFileData()));
  // Another spelling of the same file is another name.
  std::string other = fFiles.Path().string() + "/./shared.mp3";
  TRef<IFileData> third = fManager->CreateStreamDataForFile(other);
  EXPECT_FALSE(SameObject(third, wrapper->GetChildFileData()));
  EXPECT_FALSE(SameObject(third, first));
  third = nullptr;
  // Once the first holder lets go, the name is free for a new object; the
  // second holder keeps its data.
  first = nullptr;
  EXPECT_EQ(SharedFileDataCount(), before);
  TRef<IFileData> fourth = fManager->CreateStreamDataForFile(path);
  EXPECT_FALSE(SameObject(fourth, second));
  EXPECT_EQ(second->GetSize(), 100);
}

TEST_F(FileManagerTest, WriteProtectionHoldsWhileTheDataLives) {
  fManager->SetOptions({fmoLockFiles});
  std::string path = MakeFile("protected.mp3", ServedPattern(1000));
  {
    TRef<IFileData> data = fManager->CreateStreamDataForFile(path);
    EXPECT_THROW(TFileStream(path, fomOpenReadWrite, fsmExclusive), EFOpenError);
    // The lock is the guarded descriptor's: the file is open once.
    EXPECT_EQ(DescriptorsOn(path), 1u);
    EXPECT_EQ(ReadAllText(data), ServedPattern(1000));
  }
  EXPECT_EQ(DescriptorsOn(path), 0u);
  {
    TFileStream writer(path, fomOpenReadWrite, fsmExclusive);
    try {
      fManager->CreateStreamDataForFile(path);
      FAIL() << "a file locked for writing was protected";
    } catch (const EFOpenError& e) {
      EXPECT_EQ(std::string(e.what()), "Cannot open file \"" + path + "\". The file is in use by another process.");
    }
  }
  // Without the option nothing is locked.
  fManager->SetOptions({});
  TRef<IFileData> data = fManager->CreateStreamDataForFile(path);
  EXPECT_NO_THROW(TFileStream(path, fomOpenReadWrite, fsmExclusive));
}

// The lock of write protection is asked for within the guarded open: on a
// share that stops answering just then, the open fails after the file
// time-out, and a cancel of the opening thread's file calls ends its wait
// at once (the time-out a minute).
TEST_F(FileManagerTest, AProtectedOpenOfAFileThatHangsEndsAfterTheTimeOutOrACancel) {
  THungFiles hung(300);
  const std::string hanging = hung.Add(fFiles / "hung.wav");
  const auto protectedOpen = [&]() -> std::string {
    try {
      CreateObject<TCachedFileData>(TRef<IInstanceData>(fInstance.get()), hanging, false, false, true);
      return "opened";
    } catch (const EFOpenError& e) {
      return e.what();
    }
  };
  const std::string timedOut = protectedOpen();
  EXPECT_NE(timedOut.find("did not answer within 300 ms"), std::string::npos) << timedOut;

  SetGuardedFileTimeout(60000);  // put back by the hung files' end
  const std::set<std::string> before = GuardThreadsInAnOpen();
  TGuardedCancel cancel;
  std::string cancelled;
  std::chrono::steady_clock::time_point returned;
  std::thread opener([&] {
    TGuardedCancelScope scope(cancel);
    cancelled = protectedOpen();
    returned = std::chrono::steady_clock::now();
  });
  bool inOpen = false;
  for (int i = 0; i < 2000 && !inOpen; ++i) {
    for (const std::string& thread : GuardThreadsInAnOpen()) inOpen = inOpen || before.count(thread) == 0;
    if (!inOpen) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(inOpen);
  const auto cancelledAt = std::chrono::steady_clock::now();
  cancel.Cancel();
  opener.join();
  EXPECT_LT(returned - cancelledAt, std::chrono::seconds(2));
  EXPECT_EQ(cancelled, "Cannot open file \"" + hanging + "\". the read was cancelled");
}

TEST_F(FileManagerTest, NamesThatCannotBeOpenedAreRefusedClearly) {
  struct {
    std::string Name;
    std::string Message;
  } cases[] = {
      {"", "No filename given"},
      {"ram:12345", "Cannot access RAM data from here."},
      {"dbserver://studio/file/42", "Cannot resolve URL: dbserver://studio/file/42"},
  };
  for (auto& c : cases) {
    try {
      fManager->CreateStreamDataForFile(c.Name);
      FAIL() << c.Name;
    } catch (const EMessage& e) {
      EXPECT_EQ(std::string(e.what()), c.Message);
    }
  }
  EXPECT_THROW(fManager->CreateStreamDataForFile(fFiles / "missing.mp3"), EFOpenError);
  // A failed open leaves the name free.
  std::string later = fFiles / "missing.mp3";
  WriteFileBytes(later, "now here");
  EXPECT_EQ(fManager->CreateStreamDataForFile(later)->GetSize(), 8);
}

// A pipe is refused at once; a file on a share that stopped answering (a
// pipe whose open waits) after the file time-out, with the cause, and a
// second opener of the same name waits no longer than the first.
TEST_F(FileManagerTest, APipeOrAFileThatHangsIsRefusedWithItsCause) {
  const std::string pipe = fFiles / "pipe.wav";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  try {
    fManager->CreateStreamDataForFile(pipe);
    FAIL() << "a pipe was opened";
  } catch (const EFOpenError& e) {
    EXPECT_NE(std::string(e.what()).find("not a regular file"), std::string::npos) << e.what();
  }
  THungFiles hung(300);
  const std::string hanging = hung.Add(fFiles / "hung.wav");
  for (int attempt = 0; attempt < 2; ++attempt) {
    try {
      fManager->CreateStreamDataForFile(hanging);
      FAIL() << "a file that hangs was opened";
    } catch (const EFOpenError& e) {
      EXPECT_NE(std::string(e.what()).find("did not answer within 300 ms"), std::string::npos) << e.what();
    }
  }
}

// A request opens a local file once, whatever it does with it: the size
// that decides between memory and the file comes from the open the data
// reads through, which also holds the lock of write protection.  So a file
// on a share that stops answering fails the request after one file
// time-out, with one open left waiting on the share.
TEST_F(FileManagerTest, ARequestOpensALocalFileOnce) {
  struct {
    const char* Name;
    TFileManagementOptions Options;
    int32_t MemoryLimit;
    bool Copied;
  } cases[] = {
      {"inplace.wav", {}, 0, false},
      {"network.wav", {fmoCacheNetworkFiles}, 0, false},
      {"protected.wav", {fmoLockFiles}, 0, false},
      {"copied.wav", {fmoCacheAllFiles}, 0, true},
      {"memory.wav", {}, 1000, true},
      {"protectedmemory.wav", {fmoCacheNetworkFiles, fmoLockFiles}, 1000, true},
      {"protectedcopy.wav", {fmoCacheAllFiles, fmoLockFiles}, 0, true},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.Name);
    fManager->SetOptions(c.Options);
    fManager->SetMemoryFileLimit(c.MemoryLimit);
    const std::string bytes = ServedPattern(20000, int(std::string(c.Name).size()));
    const std::string path = MakeFile(c.Name, bytes);
    TOpenCounter opens(path);
    ASSERT_TRUE(opens.Watching());
    {
      TRef<IFileData> data = fManager->CreateStreamDataForFile(path);
      TCachedFileData* cached = CachedDataOf(data);
      ASSERT_NE(cached, nullptr);
      ASSERT_TRUE(cached->WaitForCopy(30000));
      EXPECT_EQ(cached->IsCached(), c.Copied);
      EXPECT_EQ(data->GetSize(), int64_t(bytes.size()));
      EXPECT_EQ(ReadAllText(data), bytes);
      EXPECT_EQ(opens.Take(), 1);
      if (c.Options.Contains(fmoLockFiles)) {
        EXPECT_THROW(TFileStream(path, fomOpenReadWrite, fsmExclusive), EFOpenError);
        EXPECT_EQ(opens.Take(), 1);  // the writer's
      }
    }
    EXPECT_EQ(DescriptorsOn(path), 0u);

    THungFiles hung(300);
    const std::string hanging = hung.Add(fFiles / ("hung-" + std::string(c.Name)));
    const std::set<std::string> before = GuardThreadsInAnOpen();
    try {
      fManager->CreateStreamDataForFile(hanging);
      ADD_FAILURE() << "a file that hangs was opened";
    } catch (const EFOpenTimeout& e) {
      EXPECT_EQ(std::string(e.what()),
                "Cannot open file \"" + hanging + "\". " + TGuardedFile::ErrorText(ETIMEDOUT, 300));
    }
    size_t left = 0;
    for (const std::string& thread : GuardThreadsInAnOpen()) left += before.count(thread) == 0 ? 1 : 0;
    EXPECT_EQ(left, 1u);
  }
}

TEST_F(FileManagerTest, FilesOver2GBAreReadAtTheirFullOffsets) {
  std::string path = fFiles / "big.wav";
  const int64_t size = int64_t(3) << 30;
  const int64_t marker = (int64_t(5) << 29) + 3;  // 2.5 GiB + 3
  {
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    bool ok = ::ftruncate(fd, size) == 0 && ::pwrite(fd, "MARK", 4, marker) == 4 &&
              ::pwrite(fd, "END!", 4, size - 4) == 4;
    ::close(fd);
    if (!ok) GTEST_SKIP() << "the temporary folder cannot hold a sparse 3 GB file";
  }
  fManager->SetOptions({});
  TRef<IFileData> data = fManager->CreateStreamDataForFile(path);
  EXPECT_EQ(data->GetSize(), size);
  char buffer[8] = {};
  ASSERT_EQ(data->Read(marker, buffer, 4), 4);
  EXPECT_EQ(std::string(buffer, 4), "MARK");
  // The stream view seeks and reads there too.
  TRef<IStream> stream(new TFileDataStream(data));
  EXPECT_EQ(stream->Seek(-4, soFromEnd), size - 4);
  ASSERT_EQ(stream->Read(buffer, 8), 4);
  EXPECT_EQ(std::string(buffer, 4), "END!");
  EXPECT_EQ(stream->Seek(marker, soFromBeginning), marker);
  ASSERT_EQ(stream->Read(buffer, 4), 4);
  EXPECT_EQ(std::string(buffer, 4), "MARK");
}

TEST_F(FileManagerTest, SilenceComesAsAWAVFile) {
  TRef<ISilenceDataProvider> provider = Supports<ISilenceDataProvider>(fManager);
  ASSERT_TRUE(provider);
  TRef<IFileData> silence = provider->CreateSilenceData(2.0);
  EXPECT_EQ(silence->GetSize(), 84 + 2 * 176400);
}

TEST_F(FileManagerTest, SettingsChangeInsideAnUpdate) {
  int32_t state = fManager->GetUpdateState();
  fManager->SetMemoryFileLimit(0);  // unchanged: no update counted
  EXPECT_EQ(fManager->GetUpdateState(), state);
  fManager->SetMemoryFileLimit(64);
  fManager->SetEnabled(false);
  fManager->SetOptions({fmoCacheAllFiles, fmoLockFiles});
  EXPECT_EQ(fManager->GetUpdateState(), state + 3);
  EXPECT_EQ(fManager->GetMemoryFileLimit(), 64);
  EXPECT_FALSE(fManager->GetEnabled());
  EXPECT_EQ(fManager->GetOptions(), (TFileManagementOptions{fmoCacheAllFiles, fmoLockFiles}));
}

TEST(FileManagerInstanceTest, TheInstanceMakesTheManagerFromItsSettings) {
  TInstanceFixture fixture;
  fixture.WriteConfig("Tessaron",
                      "[FileManagement]\r\nEnabled=off\r\nCacheNetworkFiles=off\r\nCacheAllFiles=on\r\n"
                      "LockFiles=on\r\nMemoryFileLimit=512\r\n");
  TInstanceServiceCreators creators;
  AddFileManagerServiceCreator(creators);
  TRef<TTessaronInstance>& instance = fixture.New(creators);
  TRef<IFileManager> manager = instance->GetFileManager();
  ASSERT_TRUE(manager);
  EXPECT_FALSE(manager->GetEnabled());
  EXPECT_EQ(manager->GetOptions(), (TFileManagementOptions{fmoCacheAllFiles, fmoLockFiles}));
  EXPECT_EQ(manager->GetMemoryFileLimit(), 512);
  EXPECT_TRUE(Supports<IUpdateObject>(manager));
  EXPECT_TRUE(Supports<ISilenceDataProvider>(manager));
}

TEST(FileManagerInstanceTest, ACopyThatCannotBeMadeIsLoggedAndTheFileReadInPlace) {
  TInstanceFixture fixture;
  fixture.WriteConfig("Tessaron", "[FileManagement]\r\nCacheAllFiles=on\r\n");
  TInstanceServiceCreators creators;
  AddFileManagerServiceCreator(creators);
  TRef<TTessaronInstance>& instance = fixture.New(creators);
  // A copy named after the file's very long extension would exceed the
  // longest file name the system allows.
  std::string file = fixture.Path("a." + std::string(240, 'x')).string();
  WriteFileBytes(file, "abcdef");
  TRef<IFileData> data = instance->GetFileManager()->CreateStreamDataForFile(file);
  ASSERT_TRUE(data);
  char buffer[6];
  EXPECT_EQ(data->Read(0, buffer, 6), 6);
  EXPECT_EQ(std::string(buffer, 6), "abcdef");
  TRef<ILogEntryList> entries = instance->GetLogger()->GetEntries();
  bool logged = false;
  for (int32_t i = 0; i < entries->GetCount(); ++i) {
    TRef<ILogEntry> entry = entries->GetItem(i);
    if (entry->GetCategory() == lcWarning && entry->GetMessage().rfind("Error caching " + file + ": ", 0) == 0)
      logged = true;
  }
  EXPECT_TRUE(logged);
}

}  // namespace
