// Storage files: the upload copy that stays inside its storage and leaves
// no partial file, and the local delete.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <thread>

#include "db/Storages.h"
#include "framework/FileHelpers.h"
#include "support/TestSupport.h"

namespace tessaron {
namespace {

class DBStorageFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    fRoot = fDir / "storage";
    std::filesystem::create_directories(fRoot);
    fSource = fDir / "song.mp3";
    test::WriteFileBytes(fSource, "ID3 and some audio");
  }
  // The storage folder holds nothing but what the test expects.
  std::vector<std::string> StorageFiles() {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(fRoot))
      if (!entry.is_directory()) names.push_back(std::filesystem::relative(entry.path(), fRoot).string());
    std::sort(names.begin(), names.end());
    return names;
  }
  std::string Message(const std::function<void()>& iAction) {
    try {
      iAction();
    } catch (const std::exception& e) {
      return e.what();
    }
    return {};
  }

  test::TTempDir fDir;
  std::string fRoot, fSource;
};

TEST_F(DBStorageFiles, AnUploadMakesItsFoldersAndNeverReplacesAFile) {
  const std::string path = DBStorageUploadPath("Pop/2024", fSource);
  EXPECT_EQ(path, "Pop/2024/song.mp3");
  EXPECT_EQ(DBStorageUploadPath("", fSource), "song.mp3");
  const std::string target = CopyFileIntoDBStorage(fSource, "1", fRoot, path);
  EXPECT_EQ(target, fRoot + "/Pop/2024/song.mp3");
  EXPECT_EQ(test::ReadFileBytes(target), "ID3 and some audio");
  test::WriteFileBytes(fSource, "other bytes");
  EXPECT_EQ(Message([&] { CopyFileIntoDBStorage(fSource, "1", fRoot + "/", path); }),
            "Cannot copy to " + target + ": file exists.");
  EXPECT_EQ(test::ReadFileBytes(target), "ID3 and some audio");
  EXPECT_EQ(Message([&] { CopyFileIntoDBStorage(fSource, "4", "dbserver:ABC:4:", "a.mp3"); }),
            "Invalid location for storage 4: dbserver:ABC:4:");
}

// Two uploads of files with the same name: the second one made its file
// while the first was still copying (after the first had looked for it).
// The first must not replace it.
TEST_F(DBStorageFiles, AFileMadeWhileAnUploadCopiesIsNotReplaced) {
  // The source is a pipe, so the copy waits inside its read loop, past the
  // look for an existing target, until the test writes.
  const std::string pipe = fDir / "live.mp3";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  const std::string target = fRoot + "/Pop/song.mp3";
  std::string message = "not run";
  std::thread upload([&] { message = Message([&] { CopyFileIntoDBStorage(pipe, "1", fRoot, "Pop/song.mp3"); }); });
  // Opening the pipe's writing end returns once the copy opened its reading
  // end, which it does after the look.
  const int writer = ::open(pipe.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  std::filesystem::create_directories(fRoot + "/Pop");
  test::WriteFileBytes(target, "the other upload");
  const std::string bytes = "bytes of the first upload";
  EXPECT_EQ(::write(writer, bytes.data(), bytes.size()), ssize_t(bytes.size()));
  ::close(writer);
  upload.join();
  EXPECT_EQ(message, "Cannot copy to " + target + ": file exists.");
  EXPECT_EQ(test::ReadFileBytes(target), "the other upload");
  // Nothing of the refused copy stays behind.
  EXPECT_EQ(StorageFiles(), std::vector<std::string>{"Pop/song.mp3"});
}

TEST_F(DBStorageFiles, PathsThatLeaveTheStorageAreRefused) {
  std::filesystem::create_directories(fDir / "outside");
  std::filesystem::create_directory_symlink(fDir / "outside", fRoot + "/link");
  for (const char* relative : {"../song.mp3", "Pop/../../song.mp3", "/etc/passwd", "link/song.mp3", "", "."}) {
    EXPECT_EQ(Message([&] { CopyFileIntoDBStorage(fSource, "1", fRoot, relative); }),
              std::string("Invalid path ") + relative + " in storage " + fRoot)
        << relative;
  }
  EXPECT_TRUE(std::filesystem::is_empty(fDir / "outside"));
  // Inside the storage, ".." that stays inside is fine.
  EXPECT_EQ(CopyFileIntoDBStorage(fSource, "1", fRoot, "Pop/../Rock/song.mp3"), fRoot + "/Rock/song.mp3");
  EXPECT_EQ(StorageFiles(), (std::vector<std::string>{"Rock/song.mp3"}));
}

TEST_F(DBStorageFiles, ACopyThatFailsLeavesNoFileBehind) {
  // A source that opens but cannot be read (a folder) fails in the copy loop.
  const std::string unreadable = fDir / "folder.mp3";
  std::filesystem::create_directory(unreadable);
  EXPECT_NE(Message([&] { CopyFileIntoDBStorage(unreadable, "1", fRoot, "Pop/folder.mp3"); }), "");
  EXPECT_EQ(Message([&] { CopyFileIntoDBStorage(fDir / "missing.mp3", "1", fRoot, "Pop/missing.mp3"); })
                .rfind("Cannot open file", 0),
            0u);
  EXPECT_EQ(StorageFiles(), std::vector<std::string>{});
}

TEST_F(DBStorageFiles, DeletingTakesLocalFilesOnly) {
  EXPECT_EQ(Message([&] { DeleteLocalDBFile("http://example.com/a.mp3"); }),
            "The file http://example.com/a.mp3 cannot be deleted because it is not a local file.");
  const std::string missing = fDir / "missing.mp3";
  EXPECT_EQ(Message([&] { DeleteLocalDBFile(missing); }), "Error deleting " + missing + ": No such file or directory");
  DeleteLocalDBFile(fSource);
  EXPECT_FALSE(std::filesystem::exists(fSource));
}

}  // namespace
}  // namespace tessaron
