/*
 * Loads a shared library on first use, keeps its handle in a process-wide map and resolves the
 * requested entry points on every call, with one lock held throughout.
 */
#include "remotes/VendorLibrary.h"

#include <dlfcn.h>

#include <map>
#include <mutex>

#include "framework/TextFormat.h"
#include "interfaces/Exceptions.h"

namespace tessaron {

namespace {
std::mutex gVendorLibraryLock;
// Loaded libraries by name; never closed (callbacks may still be on their way).
std::map<std::string, void*>& VendorLibraries() {
  static std::map<std::string, void*> libraries;
  return libraries;
}
}  // namespace

std::vector<void*> LoadVendorLibrary(const std::string& iName, const std::vector<std::string>& iEntries) {
  std::lock_guard lock(gVendorLibraryLock);
  void*& handle = VendorLibraries()[iName];
  if (!handle) {
    handle = ::dlopen(iName.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
      const char* error = ::dlerror();
      // The lookup above already inserted a null entry for this name; erasing it also ends the
      // life of handle, which must not be used afterwards.
      VendorLibraries().erase(iName);
      throw EMessage(FormatMessageText("Error loading %s: %s", {iName, error ? error : "unknown error"}));
    }
  }
  std::vector<void*> entries;
  for (const std::string& name : iEntries) {
    void* entry = ::dlsym(handle, name.c_str());
    // The library stays in the map, so a later call goes straight to the lookup.
    if (!entry) throw EMessage(FormatMessageText("%s: entry point \"%s\" is missing", {iName, name}));
    entries.push_back(entry);
  }
  return entries;
}

}  // namespace tessaron
