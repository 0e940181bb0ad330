#include "app/LogInterfaceList.h"

#include "app/InstanceHelpers.h"
#include "framework/TextFormat.h"
#include "framework/Translation.h"
#include "interfaces/Exceptions.h"

namespace tessaron {

TRef<ILogInterface> TLogInterfaceList::GetItem(int32_t iIndex) {
  return Reading([&] {
    CheckIndex(iIndex, false);
    return Supports<ILogInterface>(ItemAt(iIndex));
  });
}

template <class F>
void TLogInterfaceList::ForEachInterface(F&& iCall) {
  // A copy of the entries, so an interface that reports an error (and so
  // reaches the system log) never sees the list change under it.
  std::vector<TRef<IInterface>> items = Reading([&] { return ItemList(); });
  for (const TRef<IInterface>& entry : items) {
    TRef<ILogInterface> item = Supports<ILogInterface>(entry);
    if (!item) continue;
    try {
      iCall(item);
    } catch (const std::exception& e) {
      std::string caption;
      try {
        caption = item->GetCaption();
      } catch (...) {
      }
      LogError(FormatMessageText(Translate("Logging error (%s): %s"), {caption, e.what()}));
      // In debug mode the failure also leaves a bug report.
      SaveBugReport(fInstance);
    }
  }
}

void TLogInterfaceList::StartLog(const TRef<IPlaylistItem>& iItem, uint8_t iRegion, const std::string& iUniqueID) {
  ForEachInterface([&](const TRef<ILogInterface>& i) { i->StartLog(iItem, iRegion, iUniqueID); });
}

void TLogInterfaceList::StopLog(const TRef<IPlaylistItem>& iItem, uint8_t iRegion, double iDuration,
                                const std::string& iUniqueID) {
  ForEachInterface([&](const TRef<ILogInterface>& i) { i->StopLog(iItem, iRegion, iDuration, iUniqueID); });
}

}  // namespace tessaron
