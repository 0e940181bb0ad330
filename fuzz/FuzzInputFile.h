// For the fuzz targets of readers that take a file name: each input is
// written to a file of one name inside a folder of the process's own, which
// goes away when the process ends.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace tessaron::fuzz {

// The path of iName inside the process's folder, holding iBytes.
inline std::string WriteFuzzInput(const std::string& iName, const std::string& iBytes) {
  static const std::filesystem::path folder = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "tessaron-fuzz-XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    static const std::filesystem::path made = pattern;
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(made, ignored);
    });
    return made;
  }();
  const std::filesystem::path path = folder / iName;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(iBytes.data(), std::streamsize(iBytes.size()));
  out.close();
  if (!out) std::abort();
  return path.string();
}

}  // namespace tessaron::fuzz
