/*
 * Registers the browser classes with the factory, grouped by separators. The order of the calls is
 * the order of registration, so moving a line moves the entry. Some classes are registered a
 * second time under an interface of their own, by which they can be found apart from the general
 * list.
 */
#include "browsers/Browser.h"
#include "browsers/ClockBrowser.h"
#include "browsers/DirectoryBrowser.h"
#include "browsers/PlaylistFileBrowser.h"

namespace tessaron {

void RegisterBrowserClasses(const TRef<IFactory>& iFactory,
                            const std::function<void(const TRef<IFactory>&)>& iDatabaseBrowsers) {
  RegisterBrowserClass<TDirectoryBrowserForm>(iFactory, IBrowser::IID);
  RegisterBrowserClass<TDirectoryTreeBrowserForm>(iFactory, IBrowser::IID);
  RegisterBrowserClass<TPlaylistFileBrowserForm>(iFactory, IBrowser::IID);
  RegisterBrowserSeparator(iFactory);
  // An empty function is skipped, since calling it would throw.
  if (iDatabaseBrowsers) iDatabaseBrowsers(iFactory);
  RegisterBrowserSeparator(iFactory);
  RegisterBrowserClass<TClockBrowserForm>(iFactory, IBrowser::IID);
  RegisterBrowserClass<TLEDClockBrowserForm>(iFactory, IBrowser::IID);
  RegisterBrowserClass<TCommentViewerBrowserForm>(iFactory, IBrowser::IID);
  RegisterBrowserSeparator(iFactory);
  RegisterBrowserClass<TRecycleBinBrowserForm>(iFactory, IBrowser::IID);
  RegisterBrowserClass<TRecycleBinBrowserForm>(iFactory, IRecycleBinBrowser::IID);
  RegisterBrowserClass<TDirectoryBrowserForm>(iFactory, IDirectoryBrowser::IID);
  RegisterBrowserClass<TDirectoryTreeBrowserForm>(iFactory, IDirectoryTreeBrowser::IID);
}

}  // namespace tessaron
