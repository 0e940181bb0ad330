// Sidecar files next to audio files: found where they are, with and without
// a listing scope, and a folder that is not of this machine is asked through
// the guarded open, so a share that stopped answering costs one time-out per
// import instead of one per file (or a wait without end).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "framework/GuardedFile.h"
#include "model/SidecarFiles.h"
#include "support/HungFiles.h"
#include "support/TestSupport.h"

namespace tessaron::test {
namespace {

TEST(SidecarFiles, AreFoundAndAFolderThatHangsIsGivenUpOnce) {
  TTempDir dir;
  const std::string folder = dir.Path().string();
  if (LookUpLocally(folder) != TLocalLookup::Present) GTEST_SKIP() << "the temporary folder is not on a local file system";
  std::filesystem::create_directory(dir.Path() / "sub");
  std::ofstream(dir.Path() / "a.mp3.qmd") << "<item/>";
  // The same folder by a way that is not looked up directly, as a share's is.
  const std::string far = folder + "/sub/..";
  THungFiles hung(200);
  const std::string hungFile = hung.Add(folder + "/hung.mp3.qmd");
  ASSERT_NE(LookUpLocally(far + "/a.mp3.qmd"), TLocalLookup::Present);

  const struct {
    std::string Path;
    bool Exists;
  } cases[] = {
      {folder + "/a.mp3.qmd", true},       {folder + "/b.mp3.qmd", false}, {folder + "/gone/a.mp3.qmd", false},
      {folder + "/sub", false},            {folder + "/hung.mp3.qmd", false}, {far + "/a.mp3.qmd", true},
      {far + "/b.mp3.qmd", false},
  };
  const auto check = [&](const char* iWhen) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.Path + " " + iWhen);
      EXPECT_EQ(SidecarFileExists(c.Path), c.Exists);
    }
  };
  check("alone");
  {
    TSidecarListingScope scope;
    check("in a scope");
    check("in a scope again");
    // The far way's open waits until its time-out; after that the folder is
    // not asked again while the scope lasts.
    EXPECT_FALSE(SidecarFileExists(far + "/hung.mp3.qmd"));
    EXPECT_FALSE(SidecarFileExists(far + "/a.mp3.qmd"));
    // Its own way is a folder of this machine, listed as before.
    EXPECT_TRUE(SidecarFileExists(folder + "/a.mp3.qmd"));
  }
  EXPECT_TRUE(SidecarFileExists(far + "/a.mp3.qmd")) << "a new scope asks again";
}

}  // namespace
}  // namespace tessaron::test
