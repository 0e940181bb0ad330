/*
 * Checks the file helpers against real files in temporary folders: copying, listing by pattern,
 * following links and reading text within bounds. Helpers that only look at the text of a path,
 * such as GetURLKind and RebasePath, are run on plain strings. Two ways of failing recur: copying
 * and reading raise EInOutError, while listing and resolving answer a missing path with an empty
 * list or the path itself.
 */
#include "framework/FileHelpers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>

#include "interfaces/Exceptions.h"
#include "support/TestSupport.h"

using namespace tessaron;
using tessaron::test::ReadFileBytes;
using tessaron::test::TTempDir;
using tessaron::test::WriteFileBytes;

namespace fs = std::filesystem;

namespace {

TEST(CopyFileOrRaise, CopiesAndKeepsAnExistingTargetUnlessAsked) {
  TTempDir dir;
  WriteFileBytes(dir / "a", "one");
  WriteFileBytes(dir / "b", "two");
  CopyFileOrRaise(dir / "a", dir / "c", false);
  EXPECT_EQ(ReadFileBytes(dir / "c"), "one");
  // With the flag off, an existing target raises an error and must keep its content, which the
  // next line verifies.
  EXPECT_THROW(CopyFileOrRaise(dir / "a", dir / "b", false), EInOutError);
  EXPECT_EQ(ReadFileBytes(dir / "b"), "two");
  CopyFileOrRaise(dir / "a", dir / "b", true);
  EXPECT_EQ(ReadFileBytes(dir / "b"), "one");
  try {
    CopyFileOrRaise(dir / "missing", dir / "d", true);
    FAIL() << "no error";
  } catch (const EInOutError& e) {
    // The message is the system's text alone, without the file name.
    EXPECT_STREQ(e.what(), "No such file or directory");
  }
  // A missing target folder is not created on the way.
  EXPECT_THROW(CopyFileOrRaise(dir / "a", dir / "nofolder/x", true), EInOutError);
}

class ListFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // "sub2/x.mp3" is a folder whose name fits "*.mp3", so a listing that did not check for
    // folders would return it.
    for (const char* folder : {"sub", "sub/deeper", "sub2", "sub2/x.mp3"}) fs::create_directories(fDir / folder);
    for (const char* file : {"a.mp3", "B.MP3", ".hidden.mp3", "c.txt", "noext", "sub/d.mp3", "sub/deeper/e.mp3",
                             "sub2/f.mp3"})
      WriteFileBytes(fDir / file, "x");
  }
  // Built as plain text, since ListFiles returns strings and they are compared character by
  // character.
  std::string Path(const std::string& iName) const { return fDir.Path().string() + "/" + iName; }
  TTempDir fDir;
};

TEST_F(ListFilesTest, MatchesNamesWithoutRegardToCaseAndSkipsFolders) {
  const auto files = ListFiles(Path("*.mp3"), false);
  // Compared as sets, because the order of files within one folder is not promised.
  EXPECT_EQ(std::set<std::string>(files.begin(), files.end()),
            (std::set<std::string>{Path("a.mp3"), Path("B.MP3"), Path(".hidden.mp3")}));
  const auto all = ListFiles(Path("*.*"), false);
  EXPECT_EQ(all.size(), 5u);  // "*.*" takes files without an extension too
  EXPECT_EQ(ListFiles(Path("?.txt"), false), std::vector<std::string>{Path("c.txt")});
  EXPECT_TRUE(ListFiles(Path("*.wav"), true).empty());
  // A folder that does not exist gives an empty list, not an error.
  EXPECT_TRUE(ListFiles(Path("missing/*.mp3"), true).empty());
  EXPECT_TRUE(ListFiles(Path(""), true).empty());
}

TEST_F(ListFilesTest, RecursiveVisitsFoldersBreadthFirst) {
  const auto files = ListFiles(Path("*.mp3"), true);
  // Three files at the top plus d, e and f; the folder x.mp3 is not among them.
  ASSERT_EQ(files.size(), 6u);
  // A name that was not listed gets index 6, past the end, so a missing top file fails the
  // comparisons below.
  auto index = [&](const std::string& name) {
    return std::find(files.begin(), files.end(), Path(name)) - files.begin();
  };
  for (const char* top : {"a.mp3", "B.MP3", ".hidden.mp3"}) {
    EXPECT_LT(index(top), index("sub/d.mp3")) << top;
    EXPECT_LT(index(top), index("sub2/f.mp3")) << top;
  }
  EXPECT_LT(index("sub/d.mp3"), index("sub/deeper/e.mp3"));
  // A depth-first walk taking sub before sub2 would list e.mp3 ahead of f.mp3.
  EXPECT_LT(index("sub2/f.mp3"), index("sub/deeper/e.mp3"));
}

TEST(GetURLKind, ByScheme) {
  struct {
    const char* Location;
    TURLKind Kind;
  } cases[] = {{"", ukEmpty},          {"http://x/a.mp3", ukRemoteFile}, {"HTTPS://x", ukRemoteFile},
               {"ftp:x", ukRemoteFile}, {"Ram:1", ukMemory},             {"dbserver:abc", ukDatabaseServer},
               {"/music/a.mp3", ukLocalFile}, {"c:\\x.mp3", ukLocalFile}, {"httpx://x", ukLocalFile}};
  // The scheme must match as a whole but in any case: "httpx" is not "http" and counts as local,
  // as does the drive letter in "c:\x.mp3".
  for (auto& c : cases) EXPECT_EQ(GetURLKind(c.Location), c.Kind) << c.Location;
}

TEST(RebasePath, ReplacesTheLeadingFolder) {
  EXPECT_EQ(RebasePath("/old", "/new", "/old/a/b.mp3"), "/new/a/b.mp3");
  EXPECT_EQ(RebasePath("/old/", "/new/", "/old/a.mp3"), "/new/a.mp3");
  // Only whole folder names match, so "/older" is not under "/old". The folder itself and a
  // different case are left unchanged too.
  EXPECT_EQ(RebasePath("/old", "/new", "/older/a.mp3"), "/older/a.mp3");
  EXPECT_EQ(RebasePath("/old", "/new", "/old"), "/old");
  EXPECT_EQ(RebasePath("/Old", "/new", "/old/a.mp3"), "/old/a.mp3");
}

TEST(ExtractFileNameWithoutExt, CutsFolderAndExtension) {
  EXPECT_EQ(ExtractFileNameWithoutExt("/a/b/song.name.mp3"), "song.name");
  EXPECT_EQ(ExtractFileNameWithoutExt("song"), "song");
  EXPECT_EQ(ExtractFileNameWithoutExt("/a.b/song"), "song");
  // The leading dot counts as the start of the extension, which leaves an empty name.
  EXPECT_EQ(ExtractFileNameWithoutExt(".hidden"), "");
}

TEST(ResolveShortcut, FollowsLinks) {
  TTempDir dir;
  WriteFileBytes(dir / "target.mp3", "x");
  // The link holds a relative target, which has to be resolved against the link's own folder and
  // not the working directory.
  fs::create_symlink("target.mp3", dir / "link.mp3");
  EXPECT_EQ(ResolveShortcut(dir / "link.mp3"), dir / "target.mp3");
  EXPECT_EQ(ResolveShortcut(dir / "target.mp3"), dir / "target.mp3");
  EXPECT_EQ(ResolveShortcut(dir / "missing"), dir / "missing");
}

TEST(Folders, TemporaryApplicationAndNetwork) {
  const std::string temp = GetTempDirectory();
  ASSERT_FALSE(temp.empty());
  // Both folders end in a slash, so a file name can be appended directly.
  EXPECT_EQ(temp.back(), '/');
  EXPECT_TRUE(fs::is_directory(temp));
  const std::string app = GetApplicationDirectory();
  EXPECT_EQ(app.back(), '/');
  EXPECT_TRUE(fs::is_directory(app));
  EXPECT_TRUE(IsNetworkPath("//server/share/a.mp3"));
  EXPECT_TRUE(IsNetworkPath("\\\\server\\share\\a.mp3"));
  EXPECT_FALSE(IsNetworkPath("/proc/self/status"));
  EXPECT_FALSE(IsNetworkPath("/proc/no/such/file"));  // the nearest existing folder decides
}

// Text files read for their lines: a file or a line beyond its bound is
// refused, the error naming the file, the line and how long it is.
TEST(ReadBoundedTextFile, RefusesOverlongFilesAndLines) {
  test::TTempDir dir;
  const std::string file = dir / "text.txt";
  const struct {
    std::string Bytes;
    uint64_t MaxFile;
    uint64_t MaxLine;
    std::string Error;  // empty: read as it is; "$" stands for the quoted file name
  } cases[] = {
      {"ab\ncd\r\nef", 100, 2, ""},
      {"", 0, 0, ""},
      {"ab\r\n\r\nabc\nx", 100, 2, "Line 3 of $ is too long (3 bytes; at most 2)"},
      {"ab\rcd\rabcdef", 100, 4, "Line 3 of $ is too long (6 bytes; at most 4)"},
      {"abcde", 100, 4, "Line 1 of $ is too long (5 bytes; at most 4)"},
      {"0123456789abcdef\r\n0123456789abcde", 100, 16, ""},
      {"0123456789abcdef\n0123456789abcdefg\nx", 100, 16, "Line 2 of $ is too long (17 bytes; at most 16)"},
      {"1234567890", 9, 100, "The file $ is too large to read as text (10 bytes; at most 9)"},
      {"123456789", 9, 100, ""},
      // A line longer than the reader's buffer is measured to its end.
      {"x\n" + std::string(200000, 'y') + "\nz", 1000000, 1000, "Line 2 of $ is too long (200000 bytes; at most 1000)"},
  };
  for (const auto& c : cases) {
    // Cut to 20 characters because one row holds more than 200,000 bytes.
    SCOPED_TRACE(c.Bytes.substr(0, 20));
    test::WriteFileBytes(file, c.Bytes);
    const TTextFileLimits limits{c.MaxFile, c.MaxLine};
    if (c.Error.empty()) {
      // Both bounds are inclusive: 9 bytes pass a limit of 9, and line ends come back unchanged.
      EXPECT_EQ(ReadBoundedTextFile(file, limits), c.Bytes);
      continue;
    }
    std::string expected = c.Error;
    // Every error text in the table needs its "$": without one, find returns npos and replace
    // throws std::out_of_range.
    expected.replace(expected.find('$'), 1, "\"" + file + "\"");
    try {
      ReadBoundedTextFile(file, limits);
      // Records the failure without leaving the test, so the remaining rows still run.
      ADD_FAILURE() << "read";
    } catch (const EInOutError& e) {
      EXPECT_EQ(e.Message(), expected);
    }
  }
  EXPECT_THROW(ReadBoundedTextFile(dir / "missing.txt"), EInOutError);
  // A folder is refused with the same error type as a missing file.
  EXPECT_THROW(ReadBoundedTextFile(dir.Path().string()), EInOutError);
}

}  // namespace
