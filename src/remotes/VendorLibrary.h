// The consoles' vendor libraries, loaded at run time by the name the
// configuration gives (dlopen).  A library is loaded once per process and
// stays loaded; every entry point the remote calls is looked up at load, and
// a library without one of them is refused with a clear error, so no call
// ever goes through a null pointer.
#pragma once

#include <string>
#include <vector>

namespace tessaron {

// The addresses of iEntries in the library iName (a path or a name the
// dynamic loader finds), in their order.  Raises EMessage "Error loading
// %s: %s" when the library cannot be loaded and "%s: entry point "%s" is
// missing" when one is not there.
std::vector<void*> LoadVendorLibrary(const std::string& iName, const std::vector<std::string>& iEntries);

}  // namespace tessaron
