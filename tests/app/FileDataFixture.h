// A test's own temporary folder as the system's (TMPDIR), so the tests see
// exactly the temporary files the file data makes and removes.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/TestSupport.h"

namespace tessaron::test {

class TTempFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* old = getenv("TMPDIR")) fOldTempDir = old;
    fTempDir.emplace();
    setenv("TMPDIR", fTempDir->Path().c_str(), 1);
    // Loopback requests must never go through a proxy of the machine.
    setenv("no_proxy", "127.0.0.1,localhost", 1);
  }
  void TearDown() override {
    if (fOldTempDir)
      setenv("TMPDIR", fOldTempDir->c_str(), 1);
    else
      unsetenv("TMPDIR");
    fTempDir.reset();
  }

  // The file manager's temporary files now in the folder.
  std::vector<std::string> TempFiles() const {
    std::vector<std::string> result;
    for (auto& entry : std::filesystem::directory_iterator(fTempDir->Path()))
      if (entry.path().filename().string().rfind("Tessaron-", 0) == 0) result.push_back(entry.path().string());
    return result;
  }
  const std::filesystem::path& TempFolder() const { return fTempDir->Path(); }

 private:
  std::optional<std::string> fOldTempDir;
  std::optional<TTempDir> fTempDir;
};

}  // namespace tessaron::test
