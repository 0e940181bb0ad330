/*
 * Registers a separator, then the database browsers if a callback is given, then two more
 * separators, in that order.
 */
#include "gui/Browser.h"

namespace tessaron {

void RegisterBrowserClasses(const TRef<IFactory>& iFactory,
                            const std::function<void(const TRef<IFactory>&)>& iDatabaseBrowsers) {
  RegisterBrowserSeparator(iFactory);
  if (iDatabaseBrowsers) iDatabaseBrowsers(iFactory);
  RegisterBrowserSeparator(iFactory);
  RegisterBrowserSeparator(iFactory);
}

}  // namespace tessaron
