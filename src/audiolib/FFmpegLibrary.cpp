/*
 * Opens FFmpeg's shared libraries at run time and fills the table of function pointers that the
 * ff:: wrappers call through. The first wrapper call finds gFunctions null and enters Load, which
 * publishes the table for later calls or ends the program.
 */
#include "audiolib/FFmpegLibrary.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>

namespace tessaron::ff {

namespace detail {

std::atomic<const TFunctions*> gFunctions{nullptr};

namespace {

#define TESSARON_FFMPEG_STRING(x) #x
// The extra macro step expands the version macro to its number; # applied directly would give the
// macro's name.
#define TESSARON_FFMPEG_SONAME(lib, major) "lib" lib ".so." TESSARON_FFMPEG_STRING(major)

// The libraries of the headers the program was built with, the ones the
// others need first.  They stay open for the program's life.
const char* const kLibraries[] = {
    TESSARON_FFMPEG_SONAME("avutil", LIBAVUTIL_VERSION_MAJOR),
    TESSARON_FFMPEG_SONAME("swresample", LIBSWRESAMPLE_VERSION_MAJOR),
    TESSARON_FFMPEG_SONAME("avcodec", LIBAVCODEC_VERSION_MAJOR),
    TESSARON_FFMPEG_SONAME("avformat", LIBAVFORMAT_VERSION_MAJOR),
};

// The table is complete only if Error is empty.
struct TLoaded {
  TFunctions Functions;
  std::string Error;
};

TLoaded Open() {
  TLoaded result;
  void* handles[std::size(kLibraries)] = {};
  for (size_t i = 0; i < std::size(kLibraries); ++i) {
    handles[i] = ::dlopen(kLibraries[i], RTLD_NOW | RTLD_LOCAL);
    if (!handles[i]) {
      const char* error = ::dlerror();
      result.Error = error ? error : kLibraries[i];
      return result;
    }
  }
  auto find = [&](const char* iName) -> void* {
    // Searches the libraries in order; only the first missing name is kept for the message.
    for (void* handle : handles)
      if (void* symbol = ::dlsym(handle, iName)) return symbol;
    if (result.Error.empty()) result.Error = std::string("FFmpeg has no function ") + iName;
    return nullptr;
  };
#define TESSARON_FFMPEG_FIND(name) result.Functions.name = reinterpret_cast<decltype(&::name)>(find(#name));
  TESSARON_FFMPEG_FUNCTIONS(TESSARON_FFMPEG_FIND)
#undef TESSARON_FFMPEG_FIND
  return result;
}

const TLoaded& Loaded() {
  // A static local is initialised once, and other threads wait meanwhile.
  static const TLoaded loaded = Open();
  return loaded;
}

}  // namespace

const TFunctions& Load() {
  const TLoaded& loaded = Loaded();
  if (!loaded.Error.empty()) {
    std::fprintf(stderr, "tessaron: FFmpeg's libraries could not be loaded: %s\n", loaded.Error.c_str());
    std::abort();
  }
  // Pairs with the acquire load in Functions.
  gFunctions.store(&loaded.Functions, std::memory_order_release);
  return loaded.Functions;
}

}  // namespace detail

}  // namespace tessaron::ff
